// The whole acquisition chain in fast mode: simulated stream -> reader thread
// -> processing thread (decoding and decimation, no drawing). Reported per
// run: bytes/s decoded, the ratio to the instrument's fastest stream (one
// channel at 2 us: 750 000 bytes/s) measured as a constant of the instrument,
// and the largest backlog seen between the bytes the instrument wrote and the
// bytes decoded; below the live window (1 500 000 bytes) nothing can have been
// overwritten before it was decoded. memcpy of 1.5 MB pieces is the machine's
// reference in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "acquisition/RunControl.h"
#include "device/sim/SimInstrument.h"
#include "platform/Settings.h"

namespace tarvex {
namespace {

constexpr double kFastestStreamBytesPerSecond = 750000.0;

class NullView : public ScopeView {
public:
    void PaintSweep(const SweepRing&, int32_t, uint32_t) override {}
};

class NullSink : public FrameNotifySink {
public:
    void SendFrameNotify(uint32_t, int64_t) override {}
    void PostFrameNotify(uint32_t code, int64_t) override {
        if (code == FRAME_STREAM_FAILURE) failures.fetch_add(1);
    }
    std::atomic<int> failures{0};
};

// Passes the reader's positions on to the scope object, and holds the reader
// while the processing thread is more than half the live window behind: the
// fast instrument in turn waits for the reader, so the chain runs at the pace
// of its slowest stage and no byte is overwritten before it is decoded.
class PacedScope : public DataArrivedSink {
public:
    PacedScope(CScopeWnd& scope, CUsbDevice*& device) : scope_(scope), device_(device) {}
    void Reset() {
        last_ = 0;
        forwarded_ = 0;
        base_ = scope_.BytesDecoded();
    }
    void DataArrived(uint32_t pos) override {
        const uint32_t wrap = device_->rawWrap.load(std::memory_order_acquire);
        forwarded_ += pos >= last_ ? pos - last_ : pos + wrap - last_;
        last_ = pos;
        scope_.DataArrived(pos);
        while (forwarded_ - (scope_.BytesDecoded() - base_) > LIVE_WINDOW_BYTES / 2 &&
               device_->running.load(std::memory_order_acquire))
            std::this_thread::yield();
    }

private:
    CScopeWnd& scope_;
    CUsbDevice*& device_;
    uint32_t last_ = 0;
    uint64_t forwarded_ = 0;
    uint64_t base_ = 0;
};

void BM_Memcpy_1500KB(benchmark::State& state) {
    std::vector<uint8_t> a(LIVE_WINDOW_BYTES, 1), b(LIVE_WINDOW_BYTES, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
BENCHMARK(BM_Memcpy_1500KB);

// range(0): analog channels; range(1): time-base step (0 = no decimation)
void BM_ChainFast(benchmark::State& state) {
    SimConfig config;
    config.fast = true;
    SimInstrument port(config);
    MemorySettingsStore profile;
    NullView view;
    NullSink sink;
    CScopeWnd scope(&profile, &view);
    CUsbDevice* devicePtr = nullptr;
    PacedScope paced(scope, devicePtr);
    CUsbDevice device(port, &sink, &paced, nullptr);
    devicePtr = &device;
    CRunControl run(device, scope, nullptr);
    device.SetScope(&paced); // the run control attached the scope object itself
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[LIVE_WINDOW_BYTES]());

    uint64_t decodedTotal = 0, generatedTotal = 0, maxLag = 0;
    int lost = 0;
    for (auto _ : state) {
        const uint64_t decodedBefore = scope.BytesDecoded();
        paced.Reset();
        const auto t0 = std::chrono::steady_clock::now();
        if (!run.StartAcquisition({false, uint32_t(state.range(0))}, int(state.range(1)), buffer.get(),
                                  LIVE_WINDOW_BYTES)) {
            state.SkipWithError("start failed");
            return;
        }
        // Watch the backlog for one second (it includes the ring in flight).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < until) {
            const uint64_t gen = port.BytesGenerated();
            const uint64_t dec = scope.BytesDecoded() - decodedBefore;
            if (gen > dec) maxLag = std::max(maxLag, gen - dec);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        run.StopAcquisition();
        scope.WaitIdle(std::chrono::milliseconds(1000));
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        generatedTotal += port.BytesGenerated();
        decodedTotal += scope.BytesDecoded() - decodedBefore;
        lost += device.lostPackets.load();
    }
    scope.SetMode({});
    state.SetBytesProcessed(int64_t(decodedTotal));
    state.counters["generatedMB"] = double(generatedTotal) / 1e6;
    state.counters["decodedMB"] = double(decodedTotal) / 1e6;
    state.counters["undecodedBytes"] = double(generatedTotal - std::min(generatedTotal, decodedTotal));
    state.counters["maxBacklogMB"] = double(maxLag) / 1e6;
    state.counters["lostPackets"] = lost;
    state.counters["streamFailures"] = sink.failures.load();
    state.counters["xFastestStream"] = benchmark::Counter(
        double(decodedTotal) / kFastestStreamBytesPerSecond, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChainFast)
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({1, 9})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tarvex
