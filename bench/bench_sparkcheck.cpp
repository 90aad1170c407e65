// The ignition tester's data procedure: the cost of one second of two-channel
// signal at 250 000 frames/s, beside a memcpy of the same bytes (1 MB) in the
// same run.
//   BM_Memcpy_1s                the reference: the second's frames copied in 50 ms batches
//   BM_IgnitionDataProc/<engine> the analysis measuring an engine (0: 4 cylinders at
//                               800/min, 1: 4 at 3000/min, 2: 6 at 6000/min, 3: 8 at
//                               6000/min), its input ring filled beforehand and handed
//                               over in 50 ms batches
//   BM_FiringEstimates_V8_6000  what a second of a V8 at 6000/min (400 firings) costs in
//                               the firing-voltage estimate from the spark's edges and the
//                               burn line's level, the per-firing work beyond the slot copy,
//                               searches and statistics
// Time per iteration is the time for one second of signal, so it divided by
// 1 s is the fraction of one core the plug-in takes. Bytes/s count the
// signal's bytes.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "sparkcheck/IgnitionAnalysis.h"
#include "sparkcheck/SparkHarness.h"

namespace {

using sparkcheck::test::Engine;

constexpr int32_t kRate = 250000;
constexpr int32_t kBatch = kRate / 20;
// 0.6 s, a whole number of cycles of every engine below, so the ring repeats
// seamlessly.
constexpr int32_t kRingFrames = 150000;
constexpr int64_t kSecondBytes = int64_t(kRate) * 4;

const Engine kEngines[] = {
    {4, 800, -1, {10, 12, 9, 11}, {2.0, 2.4, 1.8, 2.8}, {1.5, 1.2, 1.8, 1.0}, 0.2, 20, 130},
    {4, 3000, -1, {10, 12, 9, 11}, {2.0, 2.4, 1.8, 2.8}, {1.5, 1.2, 1.8, 1.0}, 0.2, 20, 130},
    {6, 6000, -1, {10, 12, 9, 14, 11, 13}, {2.0, 2.3, 2.6, 2.9, 3.1, 1.9}, {1.0, 1.2, 1.4, 0.9, 1.1, 1.3}, 0.2, 20, 200},
    {8, 6000, -1, {10, 12, 9, 11, 13, 8, 14, 10.5}, {2.0, 2.2, 2.4, 2.6, 2.8, 3.0, 1.9, 2.1},
     {0.8, 1.0, 1.2, 0.9, 1.1, 0.8, 1.0, 1.2}, 0.2, 20, 330, 0, -1, 0, 5, 0, 5},
};
const char* const kOrders[] = {"1342", "1342", "153624", "15426378"};

void BM_Memcpy_1s(benchmark::State& state) {
    std::vector<int16_t> source(size_t(kRingFrames) * 2, 3), ring(size_t(kRingFrames) * 2);
    for (auto _ : state) {
        int32_t pos = 0;
        for (int b = 0; b < kRate / kBatch; ++b) {
            const int32_t n = std::min(kBatch, kRingFrames - pos);
            std::memcpy(ring.data() + 2 * size_t(pos), source.data() + 2 * size_t(pos), size_t(n) * 4);
            if (n < kBatch) std::memcpy(ring.data(), source.data(), size_t(kBatch - n) * 4);
            pos = (pos + kBatch) % kRingFrames;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSecondBytes);
}
BENCHMARK(BM_Memcpy_1s)->Unit(benchmark::kMicrosecond);

void BM_IgnitionDataProc(benchmark::State& state) {
    const Engine& e = kEngines[state.range(0)];
    // The ring holds 0.6 s of the engine before anything is timed.
    sparkcheck::test::Host host(
        kRate, [](PluginDataBlock*) { return -1; }, [](uint32_t, PluginDataBlock*) {});
    host.Attach(e);
    std::vector<int16_t> ring(size_t(kRingFrames) * 2);
    for (int32_t f = 0; f < kRingFrames; ++f) host.source(f, &ring[2 * size_t(f)]);
    std::vector<int16_t> output(size_t(kRingFrames) * 2);

    PluginDataBlock block = host.block;
    block.inputRing = ring.data();
    block.inputFrames = kRingFrames;
    block.output = output.data();
    block.outputFrames = kRingFrames;
    block.readPos = block.writePos = 0;

    sparkcheck::IgnitionAnalysis analysis;
    sparkcheck::IgnitionSettings settings;
    settings.syncLevel = e.polarity > 0 ? 10 : -10;
    analysis.SetSettings(settings);
    analysis.SelectFiringOrder(kOrders[state.range(0)]);
    analysis.Reset(PLUGIN_RESET_CHANGED, &block);
    auto second = [&] {
        for (int b = 0; b < kRate / kBatch; ++b) {
            block.writePos = (block.writePos + kBatch) % kRingFrames;
            benchmark::DoNotOptimize(analysis.Process(&block));
        }
    };
    second(); // synchronized and measuring before the timing starts
    second();
    if (analysis.Snapshot().phase < 0) state.SkipWithError("not measuring");
    for (auto _ : state) second();
    state.SetBytesProcessed(int64_t(state.iterations()) * kSecondBytes);
    state.counters["speed"] = analysis.Snapshot().speed;
}
BENCHMARK(BM_IgnitionDataProc)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_FiringEstimates_V8_6000(benchmark::State& state) {
    // The V8's signal (the simulator's narrow default spark); each firing's
    // estimate starts at its largest sample, its burn line 0.2 ms after it.
    const Engine& e = kEngines[3];
    sparkcheck::test::Host host(
        kRate, [](PluginDataBlock*) { return -1; }, [](uint32_t, PluginDataBlock*) {});
    host.Attach(e);
    constexpr int kFirings = 400;
    const int32_t interval = kRate * 120 / (6000 * 8);
    std::vector<int16_t> ring(size_t(kFirings + 1) * size_t(interval) * 2);
    for (size_t f = 0; f < ring.size() / 2; ++f) host.source(int64_t(f), &ring[2 * f]);
    std::vector<int32_t> tops;
    for (int n = 0; n < kFirings; ++n) {
        int32_t best = n * interval + 2;
        for (int32_t f = best; f < n * interval + 40; ++f)
            if (-ring[2 * size_t(f)] > -ring[2 * size_t(best)]) best = f;
        tops.push_back(best);
    }
    for (auto _ : state) {
        double sum = 0;
        for (int32_t top : tops) {
            std::array<double, 6> around{};
            for (int k = 0; k < 6; ++k) around[size_t(k)] = -ring[2 * size_t(top + k - 2)];
            sum += sparkcheck::SparkPeak(around);
            double line = 0;
            for (int32_t f = top + 50; f < top + 75; ++f) line += -ring[2 * size_t(f)];
            sum += line / 25;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSecondBytes);
}
BENCHMARK(BM_FiringEstimates_V8_6000)->Unit(benchmark::kMicrosecond);

} // namespace
