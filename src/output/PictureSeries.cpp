/*
 * Draws a run of pages of a laid-out job into pictures in memory, encodes them as JPEG on a small
 * pool of threads and gives the bytes to the caller's sink. A worker takes the next page number
 * from a shared counter and leaves its result in that page's slot; the calling thread empties the
 * slots in page order. One mutex guards the counters, the slots and the stop flag, and one
 * condition variable announces their changes. The job is read by several threads at once, so it
 * must not change until the call returns.
 */
#include "output/PictureSeries.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "display/Jpeg.h"

namespace tarvex {

std::string PictureName(const std::string& prefix, int index) {
    char number[16];
    std::snprintf(number, sizeof number, "%04d", index);
    return prefix + number + ".jpg";
}

// The dot must lie behind the first character of the last component: "out/run.jpg" gives
// "out/run", while "a.b/run" and "out/.run" stay whole.
std::string SeriesPrefix(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= name) return path;
    return path.substr(0, dot);
}

SeriesStatus RenderPictureSeries(const PrintJob& job, int first, int count, int quality,
                                 const std::function<bool(int, std::vector<uint8_t>&)>& sink, int threads) {
    if (count <= 0) return SeriesStatus::Done;
    threads = std::clamp(threads, 1, 8);
    if (!PageImageFits(job.width, job.height)) return SeriesStatus::NoResources;
    struct Worker {
        PageRenderer renderer;
        QImage image;
    };
    // The pictures and renderers exist before the first thread starts, so a failed allocation can
    // return with nothing to join.
    std::vector<std::unique_ptr<Worker>> workers;
    for (int w = 0; w < threads; ++w) {
        auto worker = std::make_unique<Worker>();
        worker->image = QImage(job.width, job.height, QImage::Format_RGB32);
        if (worker->image.isNull() || !worker->renderer.Ready()) return SeriesStatus::NoResources;
        workers.push_back(std::move(worker));
    }

    // Workers claim pages in order; at most `ahead` pages wait for their turn.
    const int ahead = 2 * threads;
    struct Result {
        bool ok = false;
        std::vector<uint8_t> jpeg;
    };
    std::mutex mutex;
    std::condition_variable changed;
    int next = 0, handed = 0;
    bool stop = false;
    std::vector<std::optional<Result>> results(static_cast<size_t>(count));

    auto work = [&](Worker& w) {
        for (;;) {
            int i;
            {
                std::unique_lock lock(mutex);
                // With two threads `ahead` is 4: pages 0 to 3 may be claimed at once, page 4 only
                // after page 0 went through the sink. This bounds the JPEGs kept in memory when
                // the sink is slow.
                changed.wait(lock, [&] { return stop || next >= count || next < handed + ahead; });
                if (stop || next >= count) return;
                i = next++;
            }
            Result r;
            {
                // The inner block ends the painter before the pixels are read for encoding.
                QPainter painter(&w.image);
                r.ok = w.renderer.Render(job, first + i, painter);
            }
            if (r.ok) {
                r.jpeg = EncodeRgbJpeg(job.width, job.height, reinterpret_cast<const uint32_t*>(w.image.constBits()),
                                       size_t(w.image.bytesPerLine() / 4), quality);
                r.ok = !r.jpeg.empty();
            }
            std::lock_guard lock(mutex);
            results[size_t(i)] = std::move(r);
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (auto& w : workers) pool.emplace_back(work, std::ref(*w));

    SeriesStatus status = SeriesStatus::Done;
    for (int i = 0; i < count; ++i) {
        Result r;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return results[size_t(i)].has_value(); });
            r = std::move(*results[size_t(i)]);
            results[size_t(i)].reset();
        }
        if (!r.ok) {
            status = SeriesStatus::RenderFailed;
            break;
        }
        // The sink runs without the lock, so workers go on drawing while a picture is saved.
        if (!sink(first + i, r.jpeg)) {
            status = SeriesStatus::Stopped;
            break;
        }
        std::lock_guard lock(mutex);
        handed = i + 1;
        changed.notify_all();
    }
    {
        // The normal end passes here too. The threads use locals of this function and must be
        // joined before it returns.
        std::lock_guard lock(mutex);
        stop = true;
        changed.notify_all();
    }
    for (auto& t : pool) t.join();
    return status;
}

} // namespace tarvex
