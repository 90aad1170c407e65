#include "scripting/ScriptFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "storage/WaveStream.h"

namespace tarvex {

namespace {

// Windows-1252 code points of the bytes 0x80..0x9F (the undefined ones as
// their C1 control codes).
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

bool ValidUtf8(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        const uint8_t c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

bool ReadAll(int fd, uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t r = read(fd, out + done, count - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

ScriptLoadStatus LoadPacked(int fd, uint64_t fileSize, LoadedScript& out) {
    uint8_t head[6];
    if (fileSize < 6) return ScriptLoadStatus::BadLength;
    if (lseek(fd, 0, SEEK_SET) != 0 || !ReadAll(fd, head, 6)) return ScriptLoadStatus::Unreadable;
    const uint16_t tag = uint16_t(head[0] | head[1] << 8);
    if (tag == 0x434A)
        out.language = ScriptLanguage::JScript;
    else if (tag == 0x4342)
        out.language = ScriptLanguage::VBScript;
    else
        return ScriptLoadStatus::BadTag;
    const uint32_t length = uint32_t(head[2]) | uint32_t(head[3]) << 8 | uint32_t(head[4]) << 16 | uint32_t(head[5]) << 24;
    if (length == 0 || length > kMaxScriptBytes) return ScriptLoadStatus::BadLength;
    // The reader owns its descriptor; ours stays open.
    const int copy = dup(fd);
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
    std::string out;
    out.reserve(size + size / 8);
    const bool utf8 = ValidUtf8(data, size);
    size_t i = 0;
    if (utf8 && size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) i = 3;
    for (; i < size; ++i) {
        const uint8_t c = data[i];
        if (c == '\r') {
            out += '\n';
            if (i + 1 < size && data[i + 1] == '\n') ++i;
        } else if (utf8 || c < 0x80) {
            out += char(c);
        } else if (c < 0xA0) {
            AppendUtf8(out, kCp1252High[c - 0x80]);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::string ScriptExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

ScriptLoadStatus LoadScriptFd(int fd, const std::string& name, LoadedScript& out) {
    out = LoadedScript{};
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ScriptLoadStatus::Unreadable;
    const uint64_t size = uint64_t(st.st_size);
    if (size == 0) return ScriptLoadStatus::Empty;
    const std::string ext = ScriptExtension(name);
    ScriptLoadStatus status;
    if (ext == "ajs" || ext == "abs") {
        // A packed script of L bytes can be little larger; a plain one has the same cap.
        if (size > kMaxScriptBytes) return ScriptLoadStatus::TooLarge;
        std::vector<uint8_t> bytes(size);
        if (lseek(fd, 0, SEEK_SET) != 0 || !ReadAll(fd, bytes.data(), bytes.size())) return ScriptLoadStatus::Unreadable;
        out.text = DecodeScriptText(bytes.data(), bytes.size());
        out.language = ext == "ajs" ? ScriptLanguage::JScript : ScriptLanguage::VBScript;
        status = ScriptLoadStatus::Loaded;
    } else {
        status = LoadPacked(fd, size, out);
    }
    if (status != ScriptLoadStatus::Loaded) out = LoadedScript{};
    return status;
}

ScriptLoadStatus LoadScriptFile(const std::string& path, LoadedScript& out) {
    out = LoadedScript{};
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ScriptLoadStatus::Unreadable;
    const ScriptLoadStatus s = LoadScriptFd(fd, path, out);
    close(fd);
    return s;
}

} // namespace tarvex
