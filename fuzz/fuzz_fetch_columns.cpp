// Decoding of outside data: stored raw bytes from a wave file (FetchColumnsRaw)
// and the stream's bytes at arbitrary ring positions (Unpack, then the live
// decimation). Input: a 24-byte header of parameters, then the raw bytes.
// Every call runs on each code path the processor has; the paths must agree.
#include "acquisition/Decode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarvex {
namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    template <class T>
    T Take()
    {
        T v{};
        const size_t n = std::min(sizeof v, size);
        std::memcpy(&v, data, n);
        data += n;
        size -= n;
        return v;
    }
};

// The portable path and every vector path the processor has.
std::vector<DecodePath> Paths()
{
    const DecodePath saved = ActiveDecodePath();
    std::vector<DecodePath> paths{DecodePath::Portable};
    if (SetDecodePath(DecodePath::Avx2))
        paths.push_back(DecodePath::Avx2);
    SetDecodePath(saved);
    return paths;
}

void Check(bool same)
{
    if (!same)
        __builtin_trap();
}

struct Fetched {
    uint32_t points;
    int32_t start;
    bool truncated;
};

void FuzzFetch(int format, uint32_t channels, const uint8_t* raw, uint32_t rawLength, int32_t start, int32_t count,
               bool average, int32_t divisor)
{
    // Exactly STORE_BYTES each, so that any write past the end is caught.
    static uint8_t* const stores[2] = {new uint8_t[STORE_BYTES], new uint8_t[STORE_BYTES]};
    static const std::vector<DecodePath> paths = Paths();
    Fetched f[2] = {};
    for (size_t p = 0; p < paths.size(); ++p) {
        SetDecodePath(paths[p]);
        f[p].start = start;
        f[p].points = FetchColumnsRaw(format, channels, raw, rawLength, stores[p], f[p].start, count, average,
                                      divisor, f[p].truncated);
        Check(f[p].points <= STORE_BYTES);
    }
    if (paths.size() < 2)
        return;
    Check(f[0].points == f[1].points && f[0].start == f[1].start && f[0].truncated == f[1].truncated);
    const size_t frameBytes = IsAnalogFormat(format) ? 2 * std::clamp(channels, 1u, 8u)
                              : IsDigitalFormat(format) ? 1
                                                        : std::clamp(channels, 1u, 8u);
    Check(std::memcmp(stores[0], stores[1], f[0].points * frameBytes) == 0);
}

void FuzzLive(int format, uint32_t channels, const uint8_t* raw, uint32_t rawLength, uint32_t readPos,
              uint32_t rawCount, uint32_t ringLen, uint32_t writePos, uint32_t decimation)
{
    if (rawLength == 0)
        return;
    // A caller never asks for more than the raw ring holds.
    rawCount %= rawLength + 1;
    static const std::vector<DecodePath> paths = Paths();
    struct Result {
        std::vector<uint8_t> ring, store;
        uint32_t samples, readPos, writePos, points, decodeRead, storePos;
    } r[2];
    const uint32_t storeSize = ringLen / 2 + 1;
    for (size_t p = 0; p < paths.size(); ++p) {
        SetDecodePath(paths[p]);
        Result& x = r[p];
        x.ring.assign(ringLen, 0);
        x.store.assign(3 * size_t{storeSize}, 0);
        x.readPos = readPos;
        x.writePos = writePos;
        const uint32_t startWrite = writePos % ringLen;
        x.samples = Unpack(format, channels, raw, x.readPos, rawCount, rawLength, x.ring.data(), x.writePos, ringLen);
        Check(x.readPos < rawLength && x.writePos < ringLen);
        // Decimate what was written, at most one ring's worth.
        const uint32_t sampleBytes = IsAnalogFormat(format) ? 2 : 1;
        const uint32_t samples = std::min(x.samples, ringLen / sampleBytes);
        LiveDecimator d;
        d.Reset(format, channels, decimation);
        x.decodeRead = startWrite;
        x.storePos = writePos % storeSize;
        x.points = d.Run(x.ring.data(), x.decodeRead, samples, ringLen, x.store.data(), x.store.data() + storeSize,
                         x.storePos, storeSize);
        Check(x.decodeRead < ringLen && x.storePos < storeSize);
    }
    if (paths.size() < 2)
        return;
    Check(r[0].samples == r[1].samples && r[0].readPos == r[1].readPos && r[0].writePos == r[1].writePos);
    Check(r[0].points == r[1].points && r[0].decodeRead == r[1].decodeRead && r[0].storePos == r[1].storePos);
    Check(r[0].ring == r[1].ring && r[0].store == r[1].store);
}

} // namespace
} // namespace tarvex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tarvex;
    Input in{data, size};
    const uint8_t mode = in.Take<uint8_t>();
    const int format = mode % 6; // 5: not a format
    const bool average = mode & 0x80;
    const uint32_t channels = in.Take<uint8_t>() & 15;
    const int32_t start = in.Take<int32_t>();
    const int32_t count = in.Take<int32_t>();
    const int32_t divisor = in.Take<int32_t>();
    const uint32_t readPos = in.Take<uint16_t>();
    const uint32_t rawCount = in.Take<uint16_t>();
    const uint32_t ringLen = in.Take<uint16_t>() % 8192 + 1;
    const uint32_t writePos = in.Take<uint16_t>();
    const uint32_t decimation = in.Take<uint16_t>() % 512;
    // The rest is the raw data, in libFuzzer's own exactly sized buffer.
    const uint32_t rawLength = uint32_t(std::min<size_t>(in.size, UINT32_MAX));
    FuzzFetch(format, channels, in.data, rawLength, start, count, average, divisor);
    FuzzLive(format, channels, in.data, rawLength, readPos, rawCount, ringLen, writePos, decimation);
    return 0;
}
