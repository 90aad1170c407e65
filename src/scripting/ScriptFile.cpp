/*
 * Loads an analyzer script from a path or an open descriptor and yields UTF-8 text with its
 * language. The extension picks the route: ajs and abs are read whole as text, and other names go
 * through LoadPacked, which checks a six-byte head and unpacks the stream behind it. Both routes
 * end in DecodeScriptText, and on failure the result is reset to its defaults.
 */
#include "scripting/ScriptFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/FileIo.h"
#include "platform/Strings.h"
#include "storage/WaveStream.h"

namespace tarvex {

namespace {

ScriptLoadStatus LoadPacked(int fd, uint64_t fileSize, LoadedScript& out) {
    uint8_t head[6];
    if (fileSize < 6) return ScriptLoadStatus::BadLength;
    if (lseek(fd, 0, SEEK_SET) != 0 || !ReadFull(fd, head, 6)) return ScriptLoadStatus::Unreadable;
    // Little-endian, so the bytes 'J' (4A) and 'C' (43) read as 0x434A.
    const uint16_t tag = uint16_t(head[0] | head[1] << 8);
    if (tag == 0x434A)
        out.language = ScriptLanguage::JScript;
    else if (tag == 0x4342)
        out.language = ScriptLanguage::VBScript;
    else
        return ScriptLoadStatus::BadTag;
    const uint32_t length = uint32_t(head[2]) | uint32_t(head[3]) << 8 | uint32_t(head[4]) << 16 | uint32_t(head[5]) << 24;
    // Checked before the buffer is allocated, so a damaged head cannot ask for up to 4 GB.
    if (length == 0 || length > kMaxScriptBytes) return ScriptLoadStatus::BadLength;
    // The reader owns its descriptor; ours stays open.
    const int copy = dup(fd);
    // A duplicate shares its file offset with the original, so reading the stream also moves the
    // position of fd.
    if (copy < 0) return ScriptLoadStatus::Unreadable;
    if (lseek(copy, 6, SEEK_SET) != 6) {
        close(copy);
        return ScriptLoadStatus::Unreadable;
    }
    std::unique_ptr<WaveStream> stream = WaveStream::OpenReader(copy, fileSize - 6);
    if (!stream) return ScriptLoadStatus::Unreadable;
    // One byte more than announced: the stream must end (its CRC checked)
    // exactly at L bytes.
    std::vector<uint8_t> text(size_t(length) + 1);
    // For L = 65536 the buffer holds 65537 bytes: the first read asks for 65536 and the second for
    // 1. The second must return 0; if it delivers a byte, got no longer equals L and the stream is
    // refused.
    size_t got = 0;
    while (got < text.size()) {
        const size_t piece = std::min<size_t>(65536, text.size() - got);
        const size_t r = stream->Read(text.data() + got, piece);
        got += r;
        if (r < piece) break;
    }
    const bool failed = stream->Failed();
    const bool closed = stream->Close() == 0;
    if (got != length || failed || !closed) return ScriptLoadStatus::BadStream;
    out.text = DecodeScriptText(text.data(), length);
    out.packed = true;
    return ScriptLoadStatus::Loaded;
}

} // namespace

std::string DecodeScriptText(const uint8_t* data, size_t size) {
    // UTF-8 when valid, else Windows-1252 converted; then without its byte
    // order mark, and with CR and CRLF as LF.
    const std::string text = TextFromFile({reinterpret_cast<const char*>(data), size});
    // The mark is three bytes long in UTF-8; compare copes with shorter text, which simply does
    // not match.
    size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::string out;
    out.reserve(text.size() - i);
    for (; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        // The LF after a CR is skipped, so CRLF gives one line end, while CR CR LF gives two.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

std::string ScriptExtension(const std::string& path) {
    // The directory part is cut off first, so "a.d/run" has no extension, whereas "a.b.ajs" has
    // "ajs".
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

ScriptLoadStatus LoadScriptFd(int fd, const std::string& name, LoadedScript& out) {
    out = LoadedScript{};
    struct stat st;
    // Only a regular file has an st_size that tells how many bytes can be read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ScriptLoadStatus::Unreadable;
    const uint64_t size = uint64_t(st.st_size);
    if (size == 0) return ScriptLoadStatus::Empty;
    const std::string ext = ScriptExtension(name);
    ScriptLoadStatus status;
    if (ext == "ajs" || ext == "abs") {
        // A packed script of L bytes can be little larger; a plain one has the same cap.
        if (size > kMaxScriptBytes) return ScriptLoadStatus::TooLarge;
        std::vector<uint8_t> bytes(size);
        if (lseek(fd, 0, SEEK_SET) != 0 || !ReadFull(fd, bytes.data(), bytes.size())) return ScriptLoadStatus::Unreadable;
        out.text = DecodeScriptText(bytes.data(), bytes.size());
        out.language = ext == "ajs" ? ScriptLanguage::JScript : ScriptLanguage::VBScript;
        status = ScriptLoadStatus::Loaded;
    } else {
        // The size cap above is not applied here; LoadPacked limits the unpacked length instead.
        status = LoadPacked(fd, size, out);
    }
    // LoadPacked sets the language before it can still fail, so a partial result is wiped here.
    if (status != ScriptLoadStatus::Loaded) out = LoadedScript{};
    return status;
}

ScriptLoadStatus LoadScriptFile(const std::string& path, LoadedScript& out) {
    out = LoadedScript{};
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ScriptLoadStatus::Unreadable;
    const ScriptLoadStatus s = LoadScriptFd(fd, path, out);
    // LoadScriptFd leaves the descriptor open on every path, so it is closed here whatever the
    // status.
    close(fd);
    return s;
}

} // namespace tarvex
