// Picture series of a 1 GB recording (sparse file in /tmp, 8 channels of 12
// bits, 1 MS/s; a 168 MB stretch of noise around sines is where the pages
// are read) at 2048 x 1536, against copying one finished RGB32 picture:
//   BM_MemcpyPicture        the reference: one memcpy of 2048 x 1536 x 4 bytes
//   BM_RenderPage/z         one page drawn on one thread (z points a column;
//                           200 with minimum-maximum envelopes)
//   BM_EncodePage           one page encoded as JPEG on one thread
//   BM_PictureSeries/z      32 pictures rendered and encoded on two threads,
//                           handed over in order (what tarvex-cli pictures
//                           does, without the file writes); counters:
//                           "pictures_per_s", and "ratio", the time a picture
//                           takes over the memcpy (both measured alternately
//                           in the same run, best of the rounds)
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "acquisition/Decode.h"
#include "display/Jpeg.h"
#include "output/PageModel.h"
#include "output/PictureSeries.h"
#include "storage/MwfFormat.h"

namespace tarvex {
namespace {

// Measures how fast pages of a large recording become pictures, using a sparse file that is built
// once, mapped read-only and shared by the page benchmarks. Job turns the mapping into a print job
// and finds the first page that starts inside the written stretch; the benchmarks then draw,
// encode or do both from that page on. A failed build leaves the map null, so they check it before
// they call Job. The series also times a picture-sized copy in the same rounds, so that its ratio
// depends less on the speed of the machine.
constexpr int kWidth = 2048, kHeight = 1536;
constexpr uint32_t kChannels = 8;
constexpr uint32_t kDataBytes = 1u << 30;
// A frame is 8 samples of 12 bits, so 12 bytes, and 300 MB are 26214400 frames. Off a frame
// boundary the samples would be read under the wrong channels.
constexpr uint64_t kStretchAt = 300u << 20; // bytes into the data, a multiple of 12
// One block holds 1048576 time points; the 14 copies end at 468 MB, inside the gigabyte.
constexpr size_t kBlockBytes = 12u << 20; // whole frames, written 14 times: a 168 MB stretch
constexpr int kBlocks = 14;
constexpr int kSeries = 32;

// Xorshift: the state is both input and result, and a state of zero would stay zero for ever. The
// fixed seed gives the same noise in every run.
uint64_t Next(uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

// Owns the file and its mapping. Jobs only borrow the mapped bytes, so this object must outlive
// them.
struct Recording {
    std::string path = "/tmp/tarvex-bench-print-1g.mwf";
    uint8_t* map = nullptr;
    size_t mapped = 0;
    uint64_t head = 0;

    Recording() {
        MwfHeader h;
        h.dataSize = kDataBytes;
        h.format = FORMAT_ANALOG12;
        h.sampleRate = 1000000;
        h.channels = uint8_t(kChannels | (7u << 4));
        head = h.HeadBytes();
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return;
        std::vector<uint8_t> bytes(head);
        EncodeHeader(h, bytes.data());
        for (uint32_t c = 0; c < kChannels; ++c) {
            MwfChannelRecord r;
            r.stepMillivolts = 0.3f;
            r.gain = 4;
            r.position = int32_t(100 + 160 * c);
            r.colour = 0x00FF00;
            r.input = uint8_t(8 | c);
            EncodeChannel(r, bytes.data() + MWF_HEADER_BYTES + MWF_CHANNEL_BYTES * c);
        }
        // ftruncate extends the file without writing, so all data outside the stretch is a hole
        // that reads as zeros.
        bool ok = pwrite(fd, bytes.data(), head, 0) == ssize_t(head) && ftruncate(fd, off_t(head + kDataBytes)) == 0;
        // Sines of different periods with noise, packed two samples in three bytes.
        std::vector<uint8_t> data(kBlockBytes);
        uint64_t seed = 0x2545F4914F6CDD1Dull;
        size_t at = 0;
        for (uint64_t t = 0; at + 12 <= data.size(); ++t) {
            uint16_t s[kChannels];
            for (uint32_t c = 0; c < kChannels; ++c) {
                const double v = 6000 * std::sin(double(t) * 2 * M_PI / (500.0 * (c + 1)));
                // The sum stays within 6400 either way and fits 16 bits; clearing the low four
                // bits leaves the 12 that the packing keeps.
                s[c] = uint16_t(int16_t(int(v) + int(Next(seed) % 801) - 400) & ~0xF);
            }
            for (uint32_t c = 0; c < kChannels; c += 2) {
                // The two high bytes come first, then both low nibbles: 0x1230 and 0xFED0 become
                // 0x12, 0xFE, 0x3D.
                data[at++] = uint8_t(s[c] >> 8);
                data[at++] = uint8_t(s[c + 1] >> 8);
                data[at++] = uint8_t((s[c] & 0xF0) | ((s[c + 1] >> 4) & 0x0F));
            }
        }
        // Each copy starts the sines at phase zero again. After one failed write, ok skips the
        // remaining ones and the mapping.
        for (int b = 0; b < kBlocks; ++b)
            ok = ok && pwrite(fd, data.data(), data.size(), off_t(head + kStretchAt + uint64_t(b) * kBlockBytes)) ==
                           ssize_t(data.size());
        if (ok) {
            mapped = size_t(head + kDataBytes);
            // The mapping stays valid after the descriptor is closed below.
            void* p = mmap(nullptr, mapped, PROT_READ, MAP_SHARED, fd, 0);
            map = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        }
        close(fd);
    }
    ~Recording() {
        if (map) munmap(map, mapped);
        unlink(path.c_str());
    }

    // The series over the whole recording, and the first page inside the stretch.
    PrintJob Job(uint32_t zoom, int& firstPage) const {
        PrintJob job;
        PrintSource& s = job.source;
        // The data start behind the header and channel records, so the job takes its steps,
        // positions and colours from the values set here, not from the records.
        s.raw = map + head;
        s.rawLength = kDataBytes;
        s.format = FORMAT_ANALOG12;
        s.channelCount = kChannels;
        s.sampleRate = 1000000;
        s.gridCode = 45;
        s.zoom = zoom;
        s.averaging = zoom == 1;
        for (uint32_t c = 0; c < kChannels; ++c) {
            s.on[c] = true;
            s.input[c] = uint8_t(c);
            s.stepMillivolts[c] = 0.3f;
            s.divider[c] = 1;
            s.names[c] = "IN " + std::to_string(c + 1);
            // The XOR gives each trace its own colour: channel 0 keeps 0x00FF00, channel 1 gets
            // 0x20CF40.
            job.channels[c] = {4, int(100 + 175 * c), 0x00FF00u ^ (c * 0x203040u)};
        }
        job.width = kWidth;
        job.height = kHeight;
        LayoutPages(job);
        const int64_t stretchPoint = int64_t(kStretchAt / 12 * 8 / kChannels);
        // Rounds up, so the page starts at or after the stretch. With 1000 points a page, point
        // 26214400 gives page 26215; rounding down would give 26214, whose first 400 points are
        // still zeros.
        firstPage = int((stretchPoint + job.perPage - 1) / job.perPage);
        return job;
    }
};

// Built on the first call, which the benchmarks make before their timing loops.
const Recording& TheRecording() {
    static Recording r;
    return r;
}

struct Copy {
    std::vector<uint32_t> from = std::vector<uint32_t>(size_t(kWidth) * kHeight, 0x123456);
    // Filled with zeros here, so its memory is already in place when the first timed copy runs.
    std::vector<uint32_t> to = std::vector<uint32_t>(size_t(kWidth) * kHeight);
    void Run() { std::memcpy(to.data(), from.data(), from.size() * 4); }
};

void BM_MemcpyPicture(benchmark::State& state) {
    Copy c;
    for (auto _ : state) {
        c.Run();
        benchmark::DoNotOptimize(c.to.data());
        // Makes the compiler assume the copied bytes are read, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 4);
}
BENCHMARK(BM_MemcpyPicture)->Unit(benchmark::kMicrosecond);

void BM_RenderPage(benchmark::State& state) {
    const Recording& r = TheRecording();
    if (!r.map) return state.SkipWithError("cannot build the recording in /tmp");
    int first = 0;
    const PrintJob job = r.Job(uint32_t(state.range(0)), first);
    PageRenderer renderer;
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    int i = 0;
    for (auto _ : state) {
        // The painter lives for one iteration, so its setup and end are part of the measured time.
        QPainter painter(&image);
        // Cycles through the same 32 pages as the series, so no single page decides the result.
        renderer.Render(job, first + (i++ % kSeries), painter);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderPage)->Arg(1)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_EncodePage(benchmark::State& state) {
    const Recording& r = TheRecording();
    if (!r.map) return state.SkipWithError("cannot build the recording in /tmp");
    int first = 0;
    const PrintJob job = r.Job(1, first);
    PageRenderer renderer;
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    {
        // The inner scope ends this painter before the pixels are read below.
        QPainter painter(&image);
        renderer.Render(job, first, painter);
    }
    for (auto _ : state) {
        // RGB32 rows have no padding, so the pixels can be passed as one array of 32-bit values,
        // kWidth to a row.
        std::vector<uint8_t> jpeg = EncodeRgbJpeg(kWidth, kHeight, reinterpret_cast<const uint32_t*>(image.constBits()),
                                                  kWidth, 75);
        benchmark::DoNotOptimize(jpeg.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodePage)->Unit(benchmark::kMillisecond);

void BM_PictureSeries(benchmark::State& state) {
    const Recording& r = TheRecording();
    if (!r.map) return state.SkipWithError("cannot build the recording in /tmp");
    int first = 0;
    const PrintJob job = r.Job(uint32_t(state.range(0)), first);
    Copy copy;
    using Clock = std::chrono::steady_clock;
    // Kept across the iterations: 3 iterations of 3 rounds give the best of nine.
    double bestSeries = 1e30, bestCopy = 1e30;
    size_t bytes = 0;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            const auto t0 = Clock::now();
            RenderPictureSeries(job, first, kSeries, 75, [&](int, std::vector<uint8_t>& jpeg) {
                bytes += jpeg.size();
                return true;
            });
            const auto t1 = Clock::now();
            copy.Run();
            benchmark::ClobberMemory();
            const auto t2 = Clock::now();
            bestSeries = std::min(bestSeries, std::chrono::duration<double>(t1 - t0).count());
            bestCopy = std::min(bestCopy, std::chrono::duration<double>(t2 - t1).count());
        }
    }
    benchmark::DoNotOptimize(bytes);
    // If the best series takes 0.32 s, a picture takes 10 ms, which is 100 pictures per second;
    // against a copy of 2 ms the ratio is 5.
    const double perPicture = bestSeries / kSeries;
    state.counters["pictures_per_s"] = 1.0 / perPicture;
    state.counters["picture_ms"] = perPicture * 1e3;
    state.counters["memcpy_us"] = bestCopy * 1e6;
    state.counters["ratio"] = perPicture / bestCopy;
}
// One iteration already makes 96 pictures, so the count is fixed. The reported time also includes
// the copies; the counters separate the two.
BENCHMARK(BM_PictureSeries)->Arg(1)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace tarvex

int main(int argc, char** argv) {
    // Must precede the application object, which chooses its platform plugin when constructed. The
    // final 0 keeps a value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
