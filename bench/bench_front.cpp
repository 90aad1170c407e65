// The front search over 1 GB of 12-bit samples (two in 3 bytes) against
// memcpy of the same bytes, in one run:
//   BM_Memcpy_1GB              the reference
//   BM_FrontAll/<n>            every rising front of channel 1 of n channels (a 1 kHz-like
//                              sine of 1000 time points a period, so about a million
//                              fronts a gigabyte for one channel)
//   BM_FrontNone/<n>           a forward scan through the whole recording that finds nothing
// The *Portable variants run the portable decoder path. Bytes/s count the raw bytes.
#include "DecodePathScope.h"
#include "acquisition/Decode.h"
#include "acquisition/FrontSearch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace tarvex {
namespace {

constexpr uint64_t SOURCE_BYTES = 1ull << 30;

// A sine of 1000 time points a period on every channel, with noise in the
// low bits, packed two samples to three bytes; written before any timing.
const std::vector<uint8_t>& Source() {
    static const std::vector<uint8_t> source = [] {
        // One period of 8 channels x 1000 time points = 8000 samples, 12000
        // bytes, repeated.
        std::vector<uint8_t> period(12000);
        std::mt19937 rng(1);
        for (size_t i = 0; i < period.size(); i += 3) {
            int codes[2];
            for (int k = 0; k < 2; ++k) {
                const size_t sample = i / 3 * 2 + size_t(k);
                codes[k] = int(std::lround(1500.0 * std::sin(2 * M_PI * double(sample % 1000) / 1000.0))) +
                           int(rng() % 5) - 2;
            }
            period[i] = uint8_t(codes[0] >> 4);
            period[i + 1] = uint8_t(codes[1] >> 4);
            period[i + 2] = uint8_t((codes[0] & 15) << 4 | (codes[1] & 15));
        }
        std::vector<uint8_t> v(SOURCE_BYTES);
        for (size_t i = 0; i < v.size(); i += period.size())
            std::memcpy(&v[i], period.data(), std::min(period.size(), v.size() - i));
        return v;
    }();
    return source;
}

std::vector<uint8_t>& Destination() {
    static std::vector<uint8_t> destination(SOURCE_BYTES, 1);
    return destination;
}

FrontSource Channel(uint32_t channels) {
    FrontSource s;
    s.format = FORMAT_ANALOG12;
    s.channelCount = channels;
    s.raw = Source().data();
    s.rawLength = SOURCE_BYTES;
    s.stepMillivolts = 5.0f;
    return s;
}

void BM_Memcpy_1GB(benchmark::State& state) {
    const uint8_t* src = Source().data();
    uint8_t* dst = Destination().data();
    for (auto _ : state) {
        std::memcpy(dst, src, SOURCE_BYTES);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SOURCE_BYTES));
}

void RunAll(benchmark::State& state) {
    CFrontScanner scanner;
    if (!scanner.Prepare(Channel(uint32_t(state.range(0))), 0, 0)) state.SkipWithError("prepare");
    uint64_t fronts = 0;
    for (auto _ : state) {
        fronts = scanner.ForEachFront(0, int64_t(scanner.TimePoints()), [](int64_t t) {
            benchmark::DoNotOptimize(t);
            return true;
        });
    }
    state.counters["fronts"] = double(fronts);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SOURCE_BYTES));
}

void RunNone(benchmark::State& state) {
    CFrontScanner scanner;
    // 144 V (code 1800) lies inside the converter's range, above the sine.
    if (!scanner.Prepare(Channel(uint32_t(state.range(0))), 0, 14400)) state.SkipWithError("prepare");
    for (auto _ : state) benchmark::DoNotOptimize(scanner.Scan(0, int64_t(scanner.TimePoints()), 1));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SOURCE_BYTES));
}

void BM_FrontAll(benchmark::State& state) { RunAll(state); }
void BM_FrontNone(benchmark::State& state) { RunNone(state); }
void BM_FrontAllPortable(benchmark::State& state) {
    PathScope path(DecodePath::Portable);
    RunAll(state);
}

BENCHMARK(BM_Memcpy_1GB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrontAll)->Arg(1)->Arg(2)->Arg(3)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrontNone)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrontAllPortable)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tarvex
