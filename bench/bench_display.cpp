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
//   BM_ViewFrameRatio/s   the same for a whole live frame of the view:
//                         COscillogramView::PaintSweep with synchronization
//                         marks, markers and cursor, RGB32 conversion and
//                         publication, against the memcpy
//   BM_StoredBand/a       a stored repaint of a 1920-column band of a 1 GB
//                         recording (sparse file in /tmp, 8 channels, 12
//                         bits) at 200 points a column, averaging a = 1/0;
//                         "ratio" is the best repaint over the best memcpy
//   BM_StoredExtentRatio  that band with averaging, drawn with the extent of
//                         each column's points behind the averages and as
//                         before (averages only), alternately; "ratio" is
//                         the best time with extents over the best without
//   BM_StoredFitRepaint   the whole recording zoomed to fit the plot: the
//                         first full repaint ("first_ms", "first_ratio"
//                         over the memcpy), which decodes the recording, and
//                         the repaints after it ("ratio"), which draw the
//                         columns kept from it
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "acquisition/ScopeWnd.h"
#include "display/Oscillogram.h"
#include "display/Render.h"
#include "platform/Settings.h"
#include "storage/MwfFormat.h"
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

// A scope of eight analog channels whose live ring is the scene's ring.
struct ViewScene {
    MemorySettingsStore profile;
    COscillogramView view{kScreenWidth, kScreenHeight};
    CScopeWnd scope{&profile, &view};
    std::vector<uint32_t> taken;
    uint64_t sequence = 0;

    ViewScene() {
        view.SetClientSize(kClientWidth, kClientHeight);
        scope.sampleFormat = FORMAT_ANALOG12;
        scope.channelCount = kChannels;
        scope.sampleRate = 1000000;
        scope.syncControl = 0;
        scope.syncLevel = 50;
        scope.syncDelay = 20;
        for (size_t c = 0; c < kChannels; ++c) {
            scope.channelOn[c] = 1;
            scope.channelInput[c] = uint8_t(c);
            scope.channelGain[c] = 4;
            scope.channelPosition[c] = int32_t(100 + 120 * c);
            scope.stepMillivolts[c] = 0.3f;
        }
        view.Attach(&scope);
        ViewOverlay o;
        o.marker2 = 300;
        o.marker1 = 700;
        o.cursorMode = 1;
        o.cursorX = 1000;
        view.SetOverlay(o);
    }
    void Frame(Scene& s, int samplesPerColumn) {
        SweepRing ring{s.ring.data(), samplesPerColumn == 2 ? s.ring.data() : nullptr, uint32_t(s.ring.size() / 2)};
        scope.averaging = samplesPerColumn == 1 ? 1 : 0;
        view.PaintSweep(ring, 1000, kColumns + 1);
    }
};

ViewScene& TheViewScene() {
    static ViewScene scene;
    return scene;
}

// Alternates a body with the memcpy and reports the best times and ratio.
template <typename Body>
void Alternate(benchmark::State& state, Scene& s, Body body) {
    using Clock = std::chrono::steady_clock;
    double best = 1e30, bestCopy = 1e30;
    for (auto _ : state) {
        for (int round = 0; round < 15; ++round) {
            auto t0 = Clock::now();
            body();
            benchmark::ClobberMemory();
            auto t1 = Clock::now();
            s.Memcpy();
            benchmark::ClobberMemory();
            auto t2 = Clock::now();
            best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
            bestCopy = std::min(bestCopy, std::chrono::duration<double>(t2 - t1).count());
        }
    }
    state.counters["ratio"] = best / bestCopy;
    state.counters["best_us"] = best * 1e6;
    state.counters["memcpy_us"] = bestCopy * 1e6;
}

void BM_ViewFrameRatio(benchmark::State& state) {
    Scene& s = TheScene();
    ViewScene& v = TheViewScene();
    const int spc = int(state.range(0));
    Alternate(state, s, [&] { v.Frame(s, spc); });
}
BENCHMARK(BM_ViewFrameRatio)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

// A 1 GB wave file with a valid head whose data is all zero except the
// stretch the band reads (noise around a sine), mapped read-only.
struct StoredScene {
    static constexpr uint32_t kDataBytes = 1u << 30;
    static constexpr uint32_t kFrameBytes = 12; // 8 channels of 12 bits
    static constexpr uint32_t kZoom = 200;
    static constexpr int32_t kFirst = 40000000; // time point of the band
    static constexpr int kBand = 1920;
    std::string path = "/tmp/tarvex-bench-1g.mwf";
    MemorySettingsStore profile;
    COscillogramView view{kScreenWidth, kScreenHeight};
    CScopeWnd scope{&profile, &view};
    uint8_t* map = nullptr;
    size_t mapped = 0;
    uint64_t head = 0;

    StoredScene() {
        MwfHeader h;
        h.dataSize = kDataBytes;
        h.format = FORMAT_ANALOG12;
        h.sampleRate = 1000000;
        h.channels = uint8_t(kChannels | (7u << 4));
        head = h.HeadBytes();
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return;
        uint8_t bytes[MWF_HEADER_BYTES + MWF_CHANNEL_BYTES * 8];
        EncodeHeader(h, bytes);
        for (uint32_t c = 0; c < kChannels; ++c) {
            MwfChannelRecord r;
            r.stepMillivolts = 0.3f;
            r.gain = 4;
            r.position = int32_t(100 + 120 * c);
            r.colour = 0x00FF00;
            r.input = uint8_t(8 | c);
            EncodeChannel(r, bytes + MWF_HEADER_BYTES + MWF_CHANNEL_BYTES * c);
        }
        bool ok = pwrite(fd, bytes, size_t(head), 0) == ssize_t(head) && ftruncate(fd, off_t(head + kDataBytes)) == 0;
        // The read stretch: 1922 columns of 200 points, 12 bytes a frame.
        const size_t stretch = size_t(kBand + 2) * kZoom * kFrameBytes;
        std::vector<uint8_t> data(stretch);
        uint64_t seed = 0x2545F4914F6CDD1Dull;
        for (size_t i = 0; i < stretch; ++i) data[i] = uint8_t(Next(seed));
        ok = ok && pwrite(fd, data.data(), stretch, off_t(head + uint64_t(kFirst) / 2 * 2 * kFrameBytes)) ==
                       ssize_t(stretch);
        if (ok) {
            mapped = size_t(head + kDataBytes);
            void* p = mmap(nullptr, mapped, PROT_READ, MAP_SHARED, fd, 0);
            map = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        }
        close(fd);
        if (!map) return;
        // A plot of 1920 columns: the client as wide as the surfaces.
        view.SetClientSize(kPlotLeft + kBand, kClientHeight);
        scope.sampleFormat = FORMAT_ANALOG12;
        scope.channelCount = kChannels;
        scope.sampleRate = h.sampleRate;
        for (size_t c = 0; c < kChannels; ++c) {
            scope.channelOn[c] = 1;
            scope.channelGain[c] = 4;
            scope.channelPosition[c] = int32_t(100 + 120 * c);
            scope.stepMillivolts[c] = 0.3f;
        }
        view.Attach(&scope);
        scope.SetMode({map + head, kDataBytes, 0, 37, 7 | 0x80});
        view.SetFirstVisible(kFirst);
    }
    ~StoredScene() {
        if (map) munmap(map, mapped);
        unlink(path.c_str());
    }
    void Band(bool averaging) {
        scope.averaging = averaging ? 1 : 0;
        view.PaintStored({kPlotLeft, 0, kPlotLeft + kBand, kClientHeight});
    }
};

StoredScene& TheStoredScene() {
    static StoredScene stored;
    return stored;
}

void BM_StoredBand(benchmark::State& state) {
    Scene& s = TheScene();
    StoredScene& stored = TheStoredScene();
    if (!stored.map) {
        state.SkipWithError("cannot make the 1 GB file in /tmp");
        return;
    }
    const bool averaging = state.range(0) != 0;
    stored.Band(averaging); // the first repaint draws the whole client
    Alternate(state, s, [&] { stored.Band(averaging); });
}
BENCHMARK(BM_StoredBand)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StoredExtentRatio(benchmark::State& state) {
    StoredScene& stored = TheStoredScene();
    if (!stored.map) {
        state.SkipWithError("cannot make the 1 GB file in /tmp");
        return;
    }
    stored.Band(true);
    const auto time = [&](bool extents) {
        stored.view.SetAverageExtents(extents);
        const auto t0 = std::chrono::steady_clock::now();
        stored.Band(true);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    double ratio = 0;
    for (auto _ : state) {
        double with = 1e30, without = 1e30;
        for (int round = 0; round < 7; ++round) {
            with = std::min(with, time(true));
            without = std::min(without, time(false));
        }
        ratio = with / without;
    }
    stored.view.SetAverageExtents(true);
    state.counters["ratio"] = ratio;
}
BENCHMARK(BM_StoredExtentRatio)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole 1 GB recording in the plot (Zoom to fit: 50 000 points a
// column over 1920 columns), the repaint of the full plot with averaging and
// extents; "ratio" against the memcpy as for the band.
void BM_StoredFitRepaint(benchmark::State& state) {
    Scene& s = TheScene();
    StoredScene& stored = TheStoredScene();
    if (!stored.map) {
        state.SkipWithError("cannot make the 1 GB file in /tmp");
        return;
    }
    stored.scope.timeDivisor = 50000;
    stored.view.SetFirstVisible(0);
    const auto t0 = std::chrono::steady_clock::now();
    stored.Band(true); // the first repaint decodes the recording
    const double first = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Alternate(state, s, [&] { stored.Band(true); });
    state.counters["first_ms"] = first * 1e3;
    state.counters["first_ratio"] = first / (state.counters["memcpy_us"] * 1e-6);
    stored.scope.timeDivisor = StoredScene::kZoom;
    stored.view.SetFirstVisible(StoredScene::kFirst);
}
BENCHMARK(BM_StoredFitRepaint)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace tarvex
