#pragma once
// Pages of a job as JPEG pictures, rendered and encoded on two threads and
// handed over in page order: the core of the picture series (the picture
// dialog and tarvex-cli pictures write them as "%s%04d.jpg").
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output/PageModel.h"

namespace tarvex {

enum class SeriesStatus {
    Done,
    Stopped,     // the sink asked to stop (cancel, or a picture it could not save)
    NoResources, // the pictures (over 1 GiB each, or not granted) or the sample buffers could not be allocated (61234)
    RenderFailed // a page could not be drawn or encoded (61235)
};

// Renders pages [first, first + count) of a laid-out job (job.width x
// job.height pixels) and calls `sink` with each page's JPEG bytes, in page
// order, on the calling thread; a sink that returns false stops the series
// (pages after it are not handed over). `threads` renderers work at once.
SeriesStatus RenderPictureSeries(const PrintJob& job, int first, int count, int quality,
                                 const std::function<bool(int page, std::vector<uint8_t>& jpeg)>& sink,
                                 int threads = 2);

// "%s%04d.jpg"; and the prefix a chosen path stands for (the extension of
// its last component dropped).
std::string PictureName(const std::string& prefix, int index);
std::string SeriesPrefix(const std::string& path);

} // namespace tarvex
