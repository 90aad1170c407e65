// Arbitrary bytes read as a compressed wave stream (members of raw deflate
// data, CRC-32 and length) through WaveStream from an in-memory file, in
// uneven pieces, once with the CRC on the reading thread and once beside it.
// Whatever the input, reading ends, and the bytes delivered are the same.
#include "storage/WaveStream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::vector<uint8_t> ReadAll(const uint8_t* data, size_t size, bool overlap, uint64_t limit, bool& failed)
{
    std::vector<uint8_t> out;
    const int fd = memfd_create("wave_stream", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, data, size) != ssize_t(size) || ::lseek(fd, 0, SEEK_SET) != 0) {
        if (fd >= 0)
            ::close(fd);
        failed = true;
        return out;
    }
    auto stream = tarvex::WaveStream::OpenReader(fd, limit);
    if (!stream)
        __builtin_trap();
    if (overlap)
        stream->OverlapCrc();
    // One buffer that stays put, as OverlapCrc requires; pieces of odd sizes.
    constexpr size_t room = 1u << 20;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[room]);
    size_t have = 0;
    for (size_t piece = 1; have < room; piece = piece * 3 + 1) {
        const size_t want = std::min(piece % 100000 + 1, room - have);
        const size_t got = stream->Read(buffer.get() + have, want);
        have += got;
        if (got < want)
            break;
    }
    failed = stream->Failed();
    stream->Close();
    out.assign(buffer.get(), buffer.get() + have);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint64_t limit = UINT64_MAX;
    if (size > 0 && (data[0] & 1)) {
        limit = data[0] >> 1; // sometimes a stored length shorter than the input
        limit = size > limit ? size - limit : 0;
    }
    bool failedInLine = false, failedBeside = false;
    const auto inLine = ReadAll(data, size, false, limit, failedInLine);
    const auto beside = ReadAll(data, size, true, limit, failedBeside);
    if (inLine != beside || failedInLine != failedBeside)
        __builtin_trap();
    return 0;
}
