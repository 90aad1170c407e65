// Packing and unpacking of wave files against plain zlib on the same 256 MB,
// in one run:
//   BM_ZlibDeflate/level/data   the reference: one raw deflate stream, one call
//   BM_Pack/level/data          CompressToFile into a file (parallel packer)
//   BM_ZlibInflate/level/data   the reference: one raw inflate call of the
//                               stream BM_Pack wrote
//   BM_Unpack/level/data        DecompressFromFile into a view (CRC checked)
//   BM_UnpackRatio/level/data   both of the above alternately, 15 rounds; the
//                               counter "ratio" is the best inflate time over
//                               the best unpack time. Alternating keeps the
//                               ratio steady on a machine whose speed drifts.
//   BM_PackRatio/level/data     the same for BM_ZlibDeflate and BM_Pack (3
//                               rounds of the slow 12-bit data, 9 of logic).
//                               The counter "ceiling" is what this machine
//                               allows any packer on two threads: one zlib
//                               stream of all the data over two independent
//                               streams of one half each, run at once.
// data 0: four channels of sine plus noise, 12-bit (two samples in 3 bytes);
// data 1: 8 logic lines, a binary counter with two random lines.
// Bytes/s count the uncompressed bytes; the counter "stream" is the stream
// size in bytes (BM_Pack: trailer included).
#include "storage/MwfFormat.h"
#include "storage/PackedFile.h"
#include "storage/WaveStream.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarvex {
namespace {

constexpr size_t DATA_BYTES = 256u << 20;

uint64_t Next(uint64_t& s)
{
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

std::vector<uint8_t> Analog()
{
    std::vector<uint8_t> v(DATA_BYTES);
    const double step[4] = {2 * M_PI / 1000, 2 * M_PI / 2730, 2 * M_PI / 377, 2 * M_PI / 9100};
    const double amplitude[4] = {1800, 900, 1200, 400};
    double re[4], im[4], cr[4], ci[4];
    for (int c = 0; c < 4; ++c) {
        re[c] = std::cos(c);
        im[c] = std::sin(c);
        cr[c] = std::cos(step[c]);
        ci[c] = std::sin(step[c]);
    }
    uint64_t rng = 88172645463325252ull;
    int s[4];
    for (size_t i = 0; i + 6 <= v.size(); i += 6) {
        for (int c = 0; c < 4; ++c) {
            const double r = re[c] * cr[c] - im[c] * ci[c];
            im[c] = re[c] * ci[c] + im[c] * cr[c];
            re[c] = r;
            const uint64_t x = Next(rng);
            // Noise of a few steps: the sum of four small uniform values.
            const int noise = int((x & 7) + (x >> 8 & 7) + (x >> 16 & 7) + (x >> 24 & 7)) - 14;
            s[c] = std::clamp(int(2048 + amplitude[c] * im[c]) + noise / 2, 0, 4095);
        }
        for (int c = 0; c < 4; c += 2) {
            uint8_t* g = &v[i + size_t(c) / 2 * 3];
            g[0] = uint8_t(s[c] >> 4);
            g[1] = uint8_t(s[c + 1] >> 4);
            g[2] = uint8_t((s[c] & 15) << 4 | (s[c + 1] & 15));
        }
    }
    return v;
}

std::vector<uint8_t> Logic()
{
    std::vector<uint8_t> v(DATA_BYTES);
    uint64_t rng = 0x9E3779B97F4A7C15ull;
    uint8_t random = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if ((i & 63) == 0)
            random = uint8_t(Next(rng) & 0xC0); // lines 6 and 7 change every 64 samples
        v[i] = uint8_t((i >> 2) & 0x3F) | random;
    }
    return v;
}

const std::vector<uint8_t>& Data(int which)
{
    static const std::vector<uint8_t> analog = Analog();
    static const std::vector<uint8_t> logic = Logic();
    return which == 0 ? analog : logic;
}

std::vector<uint8_t> Head(int which)
{
    MwfHeader h;
    h.dataSize = uint32_t(DATA_BYTES);
    h.format = which == 0 ? 1 : 4;
    h.sampleRate = 1000000;
    h.channels = which == 0 ? 4 : 1;
    std::vector<uint8_t> head(h.HeadBytes());
    EncodeHeader(h, head.data());
    for (unsigned c = 0; c < h.ChannelCount(); ++c) {
        MwfChannelRecord r;
        r.input = uint8_t(8 | c);
        EncodeChannel(r, head.data() + MWF_HEADER_BYTES + MWF_CHANNEL_BYTES * c);
    }
    return head;
}

int LevelChoice(int level)
{
    return level == 1 ? 0 : level == 9 ? 2 : 1;
}

struct Folder {
    std::string path;
    Folder()
    {
        char tmpl[] = "/tmp/bench_pack_XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "/tmp";
    }
    ~Folder()
    {
        for (int d = 0; d < 2; ++d)
            for (int level : {1, 6, 9})
                std::remove(File(level, d).c_str());
        ::rmdir(path.c_str());
    }
    std::string File(int level, int data) const
    {
        return path + "/pack_" + std::to_string(level) + "_" + std::to_string(data) + ".mwf";
    }
};

Folder& Files()
{
    static Folder folder;
    return folder;
}

// The packed file for level and data, written once outside any timing.
const std::string& PackedFile(int level, int which)
{
    static std::map<std::pair<int, int>, std::string> made;
    auto& path = made[{level, which}];
    if (path.empty()) {
        path = Files().File(level, which);
        const auto head = Head(which);
        CompressToFile(path, head.data(), head.size(), Data(which).data(), 0, DATA_BYTES, LevelChoice(level), nullptr);
    }
    return path;
}

// Room for the uncompressed data behind a header, every page touched once.
std::vector<uint8_t>& View()
{
    static std::vector<uint8_t> view(DATA_BYTES + 4096, 1);
    return view;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// A raw deflate state at `level` and room for the whole stream of n bytes.
z_stream StartDeflate(int level, size_t n, std::vector<uint8_t>& out)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    out.resize(deflateBound(&z, uLong(n)), 1);
    return z;
}

// One complete raw deflate stream of data[0, n) into `out`, in one call.
bool DeflateAll(z_stream& z, const uint8_t* data, size_t n, std::vector<uint8_t>& out)
{
    deflateReset(&z);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(n);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    return deflate(&z, Z_FINISH) == Z_STREAM_END;
}

// The raw deflate stream[0, n) into DATA_BYTES at `out`, in one call.
bool InflateAll(z_stream& z, const uint8_t* stream, size_t n, uint8_t* out)
{
    inflateReset(&z);
    z.next_in = const_cast<Bytef*>(stream);
    z.avail_in = uInt(n);
    z.next_out = out;
    z.avail_out = uInt(DATA_BYTES);
    return inflate(&z, Z_FINISH) == Z_STREAM_END;
}

void BM_ZlibDeflate(benchmark::State& state)
{
    const int level = int(state.range(0));
    const auto& data = Data(int(state.range(1)));
    std::vector<uint8_t> out;
    z_stream z = StartDeflate(level, DATA_BYTES, out);
    uLong size = 0;
    for (auto _ : state) {
        if (!DeflateAll(z, data.data(), DATA_BYTES, out))
            state.SkipWithError("deflate");
        size = z.total_out;
        benchmark::DoNotOptimize(out.data());
    }
    deflateEnd(&z);
    state.counters["stream"] = double(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DATA_BYTES));
}

void BM_Pack(benchmark::State& state)
{
    const int level = int(state.range(0));
    const int which = int(state.range(1));
    const auto& data = Data(which);
    const auto head = Head(which);
    const std::string target = Files().File(level, which);
    for (auto _ : state) {
        if (CompressToFile(target, head.data(), head.size(), data.data(), 0, DATA_BYTES, LevelChoice(level),
                           nullptr) == 0)
            state.SkipWithError("CompressToFile");
    }
    std::ifstream in(target, std::ios::binary | std::ios::ate);
    state.counters["stream"] = double(uint64_t(in.tellg()) - head.size() - MWF_PACKED_BLOCK_BYTES);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DATA_BYTES));
}

void BM_ZlibInflate(benchmark::State& state)
{
    const int level = int(state.range(0));
    const int which = int(state.range(1));
    const auto head = Head(which);
    std::ifstream in(PackedFile(level, which), std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    const size_t at = head.size() + MWF_PACKED_BLOCK_BYTES;
    const size_t streamBytes = file.size() - at - 8; // the deflate data without the trailer
    uint8_t* out = View().data();
    z_stream z{};
    inflateInit2(&z, -15);
    for (auto _ : state) {
        if (!InflateAll(z, file.data() + at, streamBytes, out))
            state.SkipWithError("inflate");
        benchmark::DoNotOptimize(out);
    }
    inflateEnd(&z);
    state.counters["stream"] = double(streamBytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DATA_BYTES));
}

void BM_Unpack(benchmark::State& state)
{
    const int level = int(state.range(0));
    const int which = int(state.range(1));
    const std::string& path = PackedFile(level, which);
    const auto head = Head(which);
    auto& view = View();
    uint32_t ratio = 0;
    for (auto _ : state) {
        if (DecompressFromFile(path, view.data(), head.size() + DATA_BYTES, ratio, nullptr) == 0)
            state.SkipWithError("DecompressFromFile");
    }
    if (std::memcmp(view.data() + head.size(), Data(which).data(), DATA_BYTES) != 0)
        state.SkipWithError("data differ");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DATA_BYTES));
}

void BM_UnpackRatio(benchmark::State& state)
{
    const int level = int(state.range(0));
    const int which = int(state.range(1));
    const std::string& path = PackedFile(level, which);
    const auto head = Head(which);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    const size_t at = head.size() + MWF_PACKED_BLOCK_BYTES;
    auto& view = View();
    z_stream z{};
    inflateInit2(&z, -15);
    double bestInflate = 1e30, bestUnpack = 1e30;
    for (auto _ : state) {
        for (int round = 0; round < 15; ++round) {
            auto t0 = Clock::now();
            if (!InflateAll(z, file.data() + at, file.size() - at - 8, view.data() + head.size()))
                state.SkipWithError("inflate");
            auto t1 = Clock::now();
            uint32_t ratio = 0;
            if (DecompressFromFile(path, view.data(), head.size() + DATA_BYTES, ratio, nullptr) == 0)
                state.SkipWithError("DecompressFromFile");
            auto t2 = Clock::now();
            bestInflate = std::min(bestInflate, Seconds(t0, t1));
            bestUnpack = std::min(bestUnpack, Seconds(t1, t2));
        }
    }
    inflateEnd(&z);
    state.counters["inflate_ms"] = bestInflate * 1e3;
    state.counters["unpack_ms"] = bestUnpack * 1e3;
    state.counters["ratio"] = bestInflate / bestUnpack;
}

// One raw deflate stream of DATA_BYTES / 2 bytes into `out`.
void DeflateHalf(const uint8_t* data, int level, std::vector<uint8_t>& out)
{
    z_stream z = StartDeflate(level, DATA_BYTES / 2, out);
    DeflateAll(z, data, DATA_BYTES / 2, out);
    deflateEnd(&z);
}

void BM_PackRatio(benchmark::State& state)
{
    const int level = int(state.range(0));
    const int which = int(state.range(1));
    const auto& data = Data(which);
    const auto head = Head(which);
    const std::string target = Files().File(level, which);
    std::vector<uint8_t> out, half[2];
    z_stream z = StartDeflate(level, DATA_BYTES, out);
    double bestDeflate = 1e30, bestPack = 1e30, bestHalves = 1e30;
    for (auto _ : state) {
        for (int round = 0; round < (which == 0 ? 3 : 9); ++round) {
            auto t0 = Clock::now();
            if (!DeflateAll(z, data.data(), DATA_BYTES, out))
                state.SkipWithError("deflate");
            auto t1 = Clock::now();
            if (CompressToFile(target, head.data(), head.size(), data.data(), 0, DATA_BYTES, LevelChoice(level),
                               nullptr) == 0)
                state.SkipWithError("CompressToFile");
            auto t2 = Clock::now();
            std::thread other([&] { DeflateHalf(data.data() + DATA_BYTES / 2, level, half[1]); });
            DeflateHalf(data.data(), level, half[0]);
            other.join();
            auto t3 = Clock::now();
            bestDeflate = std::min(bestDeflate, Seconds(t0, t1));
            bestPack = std::min(bestPack, Seconds(t1, t2));
            bestHalves = std::min(bestHalves, Seconds(t2, t3));
        }
    }
    deflateEnd(&z);
    state.counters["deflate_ms"] = bestDeflate * 1e3;
    state.counters["pack_ms"] = bestPack * 1e3;
    state.counters["ratio"] = bestDeflate / bestPack;
    state.counters["ceiling"] = bestDeflate / bestHalves;
}

void Args(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"level", "data"});
    for (int data : {0, 1})
        for (int level : {1, 6, 9})
            b->Args({level, data});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
}

BENCHMARK(BM_ZlibDeflate)->Apply(Args);
BENCHMARK(BM_Pack)->Apply(Args);
BENCHMARK(BM_ZlibInflate)->Apply(Args);
BENCHMARK(BM_Unpack)->Apply(Args);
BENCHMARK(BM_PackRatio)
    ->ArgNames({"level", "data"})
    ->ArgsProduct({{1, 6, 9}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_UnpackRatio)
    ->ArgNames({"level", "data"})
    ->ArgsProduct({{1, 6, 9}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace
} // namespace tarvex
