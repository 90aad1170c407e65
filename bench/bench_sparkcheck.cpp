// The ignition tester's data procedure: the cost of one second of two-channel
// signal at 250 000 frames/s, beside a memcpy of the same bytes (1 MB) in the
// same run.
//   BM_Memcpy_1s                the reference: the second's frames copied in 50 ms batches
//   BM_IgnitionDataProc/<engine> the analysis measuring an engine (0: 4 cylinders at
//                               800/min, 1: 4 at 3000/min, 2: 6 at 6000/min), its input
//                               ring filled beforehand and handed over in 50 ms batches
// Time per iteration is the time for one second of signal, so it divided by
// 1 s is the fraction of one core the plug-in takes. Bytes/s count the
// signal's bytes.
#include <benchmark/benchmark.h>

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
};
const char* const kOrders[] = {"1342", "1342", "153624"};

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
BENCHMARK(BM_IgnitionDataProc)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
