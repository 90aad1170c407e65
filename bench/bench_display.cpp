// One live frame of the oscillogram's byte layer at 1920 x 1080 with eight
// analog channels, against copying the finished RGB32 picture once:
//   BM_MemcpyFrame        the reference: one memcpy of 1920 x 1080 x 4 bytes
//   BM_GridCopy           the grid template into the working surface
//   BM_Rasterize/s        RasterizeTraces of 1896 columns, s frames a column
//   BM_ToRgb32            the client picture through the palette
//   BM_Frame/s            grid copy + rasterize + ToRgb32
//   BM_FrameRatio/s       BM_Frame and the memcpy alternately, 15 rounds a
//                         pass; the counter "ratio" is the best frame time
//                         over the best memcpy time (alternating keeps the
//                         ratio steady on a machine whose speed drifts)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "display/Render.h"
#include "display/Surface8.h"
#include "platform/Bytes.h"

namespace tarvex {
namespace {

constexpr int kScreenWidth = 1920, kScreenHeight = 1080;
constexpr int kClientWidth = 1920, kClientHeight = 1080;
constexpr int kColumns = kClientWidth - kPlotLeft; // 1896
constexpr uint32_t kChannels = 8;
constexpr uint32_t kRingFrames = 1u << 16;

uint64_t Next(uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

struct Scene {
    Surface8 grid = Surface8::ForScreen(kScreenWidth, kScreenHeight);
    Surface8 work = Surface8::ForScreen(kScreenWidth, kScreenHeight);
    std::vector<uint8_t> ring = std::vector<uint8_t>(size_t(kRingFrames) * kChannels * 2);
    std::vector<uint32_t> picture = std::vector<uint32_t>(size_t(kClientWidth) * kClientHeight);
    std::vector<uint32_t> copy = std::vector<uint32_t>(size_t(kClientWidth) * kClientHeight);
    TraceSetup setup;

    Scene() {
        BuildGrid(grid, 37);
        // Sines of several periods plus noise, 12-bit codes left-aligned.
        uint64_t seed = 0x9E3779B97F4A7C15ull;
        for (uint32_t k = 0; k < kRingFrames; ++k)
            for (uint32_t c = 0; c < kChannels; ++c) {
                const double wave = std::sin(k * (0.004 + 0.003 * c)) * 1500.0;
                const int noise = int(Next(seed) % 61) - 30;
                PutU16(ring.data() + (size_t(k) * kChannels + c) * 2, uint16_t(int16_t((int(wave) + noise) * 16)));
            }
        setup.channelCount = kChannels;
        setup.running = true;
        setup.clientHeight = kClientHeight;
        setup.pixelsPerDivision = 20;
        for (size_t c = 0; c < kChannels; ++c) {
            setup.on[c] = true;
            setup.ampIndex[c] = 4;
            setup.input[c] = uint8_t(c);
            setup.gain[c] = 0.3f; // 12-bit steps of about 5 mV
            setup.offset[c] = int32_t(100 + 120 * c);
        }
    }

    // What a live sweep does with the byte layer.
    void Frame(int samplesPerColumn) {
        setup.samplesPerColumn = samplesPerColumn;
        work.CopyRaised(grid, work.Height() - 15);
        RasterizeTraces(work, setup, ring.data(), uint32_t(ring.size()), 1000, kColumns, 0);
        work.ToRgb32(picture.data(), kClientWidth, kClientWidth, kClientHeight, 0);
    }
    void Memcpy() { std::memcpy(copy.data(), picture.data(), picture.size() * 4); }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

constexpr int64_t kFrameBytes = int64_t(kClientWidth) * kClientHeight * 4;

void BM_MemcpyFrame(benchmark::State& state) {
    Scene& s = TheScene();
    for (auto _ : state) {
        s.Memcpy();
        benchmark::DoNotOptimize(s.copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);

void BM_GridCopy(benchmark::State& state) {
    Scene& s = TheScene();
    for (auto _ : state) {
        s.work.CopyRaised(s.grid, s.work.Height() - 15);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GridCopy)->Unit(benchmark::kMicrosecond);

void BM_Rasterize(benchmark::State& state) {
    Scene& s = TheScene();
    s.setup.samplesPerColumn = int(state.range(0));
    for (auto _ : state) {
        RasterizeTraces(s.work, s.setup, s.ring.data(), uint32_t(s.ring.size()), 1000, kColumns, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Rasterize)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_ToRgb32(benchmark::State& state) {
    Scene& s = TheScene();
    for (auto _ : state) {
        s.work.ToRgb32(s.picture.data(), kClientWidth, kClientWidth, kClientHeight, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_ToRgb32)->Unit(benchmark::kMicrosecond);

void BM_Frame(benchmark::State& state) {
    Scene& s = TheScene();
    for (auto _ : state) {
        s.Frame(int(state.range(0)));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Frame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_FrameRatio(benchmark::State& state) {
    Scene& s = TheScene();
    using Clock = std::chrono::steady_clock;
    double bestFrame = 1e30, bestCopy = 1e30;
    for (auto _ : state) {
        for (int round = 0; round < 15; ++round) {
            auto t0 = Clock::now();
            s.Frame(int(state.range(0)));
            benchmark::ClobberMemory();
            auto t1 = Clock::now();
            s.Memcpy();
            benchmark::ClobberMemory();
            auto t2 = Clock::now();
            bestFrame = std::min(bestFrame, std::chrono::duration<double>(t1 - t0).count());
            bestCopy = std::min(bestCopy, std::chrono::duration<double>(t2 - t1).count());
        }
    }
    state.counters["ratio"] = bestFrame / bestCopy;
    state.counters["frame_us"] = bestFrame * 1e6;
    state.counters["memcpy_us"] = bestCopy * 1e6;
}
BENCHMARK(BM_FrameRatio)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace tarvex
