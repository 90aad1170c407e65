// Decoding throughput against memcpy of the same 256 MB, in one run:
//   BM_Memcpy_256MB        the reference
//   BM_Unpack/<format>     Unpack of 256 MB of raw bytes (formats 0, 1, 3, 4)
//   BM_Decimate200/<n>     live decimation by 200 of 256 MB of 16-bit samples, n channels
//   BM_DecimateBy/<n>/<factor>  the same with every factor of the time base
//   BM_DecimateDigital/<factor>  live decimation of 256 MB of one-byte logic frames
//   BM_UnpackIntoRing/<format>  the same 256 MB into a 2 MB ring that stays in
//                          the cache, as the live unpack ring does
// The *Portable variants run the portable code path for comparison. Bytes/s
// count the input bytes.
#include "DecodePathScope.h"
#include "acquisition/Decode.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace tarvex {
namespace {

constexpr uint32_t SOURCE_BYTES = 256u << 20;

// Random bytes, written (so every page is touched) before any timing.
const std::vector<uint8_t>& Source()
{
    static const std::vector<uint8_t> source = [] {
        std::vector<uint8_t> v(SOURCE_BYTES);
        std::mt19937_64 rng(1);
        for (size_t i = 0; i < v.size(); i += 8) {
            const uint64_t x = rng();
            std::memcpy(&v[i], &x, 8);
        }
        return v;
    }();
    return source;
}

// Room for the largest output (format 3 doubles the bytes), touched once.
std::vector<uint8_t>& Destination()
{
    static std::vector<uint8_t> destination(2 * size_t{SOURCE_BYTES}, 1);
    return destination;
}

void BM_Memcpy_256MB(benchmark::State& state)
{
    const uint8_t* src = Source().data();
    uint8_t* dst = Destination().data();
    for (auto _ : state) {
        std::memcpy(dst, src, SOURCE_BYTES);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * SOURCE_BYTES);
}

void RunUnpack(benchmark::State& state, uint32_t ringLen)
{
    const int format = int(state.range(0));
    const uint8_t* src = Source().data();
    uint8_t* dst = Destination().data();
    for (auto _ : state) {
        uint32_t readPos = 0, writePos = 0;
        benchmark::DoNotOptimize(Unpack(format, 1, src, readPos, SOURCE_BYTES, SOURCE_BYTES, dst, writePos, ringLen));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * SOURCE_BYTES);
}

void RunDecimate(benchmark::State& state, uint32_t factor)
{
    const uint32_t channels = uint32_t(state.range(0));
    const uint32_t frameBytes = 2 * channels;
    // A decoded ring of about 2 MB (wraps a few times), extremes after it.
    const uint32_t storeSize = (2u << 20) / frameBytes * frameBytes;
    std::vector<uint8_t> store(3 * size_t{storeSize}, 0);
    LiveDecimator decimator;
    decimator.Reset(FORMAT_ANALOG12, channels, factor);
    uint32_t readPos = 0, storePos = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decimator.Run(Source().data(), readPos, SOURCE_BYTES / 2, SOURCE_BYTES,
                                               store.data(), store.data() + storeSize, storePos, storeSize));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * SOURCE_BYTES);
}

// One-byte frames of eight lines, in input bytes per second.
void RunDecimateDigital(benchmark::State& state)
{
    const uint32_t storeSize = 2u << 20;
    std::vector<uint8_t> store(3 * size_t{storeSize}, 0);
    LiveDecimator decimator;
    decimator.Reset(FORMAT_LOGIC8, 8, uint32_t(state.range(0)));
    uint32_t readPos = 0, storePos = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decimator.Run(Source().data(), readPos, SOURCE_BYTES, SOURCE_BYTES, store.data(),
                                               store.data() + storeSize, storePos, storeSize));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * SOURCE_BYTES);
}

void BM_DecimateDigital(benchmark::State& state) { RunDecimateDigital(state); }

void BM_Unpack(benchmark::State& state) { RunUnpack(state, uint32_t(Destination().size())); }
void BM_UnpackIntoRing(benchmark::State& state) { RunUnpack(state, 2u << 20); }
void BM_Decimate200(benchmark::State& state) { RunDecimate(state, 200); }
// Small factors (the software divider's steps): many short points.
void BM_DecimateBy(benchmark::State& state) { RunDecimate(state, uint32_t(state.range(1))); }

void BM_UnpackPortable(benchmark::State& state)
{
    PathScope portable(DecodePath::Portable);
    RunUnpack(state, uint32_t(Destination().size()));
}

void BM_Decimate200Portable(benchmark::State& state)
{
    PathScope portable(DecodePath::Portable);
    RunDecimate(state, 200);
}

BENCHMARK(BM_Memcpy_256MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack)->Arg(0)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decimate200)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecimateBy)
    ->ArgsProduct({{1, 2, 4, 8}, {2, 4, 5, 10, 20, 25, 50, 100, 200}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecimateDigital)->Arg(2)->Arg(4)->Arg(5)->Arg(10)->Arg(20)->Arg(25)->Arg(50)->Arg(100)->Arg(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackIntoRing)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackPortable)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decimate200Portable)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tarvex
