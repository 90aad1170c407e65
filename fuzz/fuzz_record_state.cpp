// A record file as an ended run may have left it: its progress slots read
// as they are, and a file built around a state taken from the input (so that
// its checksum holds) recovered by the next start.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "storage/RecordState.h"
#include "storage/WaveDocument.h"

namespace {

std::string Folder() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/tarvex-fuzz-XXXXXX";
        return std::string(mkdtemp(tmpl)) + "/";
    }();
    return dir;
}

void Clear(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') unlink((dir + e->d_name).c_str());
    closedir(d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)tarvex::NewestRecordState(data, size);
    if (size < 24) return 0;

    // A state from the input's first bytes; the rest is the data area.
    tarvex::RecordState s;
    const uint32_t flags = data[0];
    s.recording = flags & 1;
    s.circular = flags & 2;
    s.wrapped = flags & 4;
    s.turning = flags & 8;
    const size_t headBytes = std::min<size_t>(data[1], 12 + 8 * 88);
    s.writePos = tarvex::GetU32(data + 2) % 65536;
    s.wrapBytes = tarvex::GetU32(data + 6) % 65536;
    s.stepBytes = tarvex::GetU32(data + 10);
    const size_t extra = tarvex::GetU16(data + 14) % 4096;
    const uint8_t* rest = data + 16;
    const size_t restBytes = size - 16;
    s.head.assign(rest, rest + std::min(headBytes, restBytes));
    s.mappedBytes = s.head.size() + s.wrapBytes + extra;
    std::vector<uint8_t> file(s.mappedBytes + tarvex::RECORD_STATE_BYTES, 0);
    for (size_t i = 0; i < s.mappedBytes; ++i) file[i] = rest[i % restBytes];
    s.sequence = 2;
    if (!tarvex::EncodeRecordState(s, file.data() + s.mappedBytes)) return 0;

    const std::string dir = Folder();
    const std::string path = dir + "Noname.tmp";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 0;
    const bool written = write(fd, file.data(), file.size()) == ssize_t(file.size());
    close(fd);
    if (written) (void)tarvex::RecoverLeftRecordFile(dir);
    Clear(dir);
    return 0;
}
