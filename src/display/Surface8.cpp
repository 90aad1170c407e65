/*
 * Keeps a bottom-up 8-bit picture with its colour table and turns it into 32-bit pixels for the
 * client area. A frame usually starts with CopyRaised laying a template one row up, and ToRgb32
 * later reads the result top down. The two offsets belong together: ToRgb32 shows surface row 1 on
 * the lowest client line, so template row 0 lands there and surface row 0 is not shown.
 */
#include "display/Surface8.h"

#include "display/SurfaceSimd.h"

#include <algorithm>
#include <cstring>

namespace tarvex {

namespace {

constexpr int kMaxSide = 32768;

constexpr uint32_t kSystemColours[8] = {0x800000, 0x008000, 0x000080, 0x808080,
                                        0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

} // namespace

Palette256 MakePalette(const ViewColours& colours) {
    Palette256 p{};
    for (int i = 0; i < 10; ++i) p[size_t(i) + 1] = colours[size_t(i)] & 0xFFFFFF;
    // Halving works on all three bytes at once, and the mask in DimColour drops bits shifted in
    // from the neighbouring byte: 0xFF8040 becomes 0x7F4020.
    for (int i = 0; i < 8; ++i) p[size_t(kDimChannelIndex + i)] = DimColour(colours[size_t(i)]);
    for (int i = 0; i < 8; ++i) p[size_t(248 + i)] = kSystemColours[i];
    return p;
}

// Bytes() reads stride_ and height_, so both must stay declared before bits_ in the class.
Surface8::Surface8(int width, int height)
    : width_(std::clamp(width, 0, kMaxSide)), height_(std::clamp(height, 0, kMaxSide)),
      stride_(StrideFor(width_)), bits_(new uint8_t[Bytes()]()) {}

Surface8 Surface8::ForScreen(int screenWidth, int screenHeight) {
    return Surface8(std::max(0, screenWidth) + kPlotLeft, std::max(0, screenHeight) + kSurfaceMargin);
}

// The 64-bit argument lets a row beyond int range be compared before it is narrowed.
int Surface8::ClampRow(int64_t r) const {
    if (height_ <= 0 || r < 0) return 0;
    return r >= height_ ? height_ - 1 : int(r);
}

void Surface8::SetChannelColours(const ViewColours& colours) {
    for (int i = 0; i < 8; ++i) {
        palette_[size_t(i) + 1] = colours[size_t(i)] & 0xFFFFFF;
        palette_[size_t(kDimChannelIndex + i)] = DimColour(colours[size_t(i)]);
    }
}

void Surface8::Fill(uint8_t index) {
    if (Bytes() > 0) std::memset(bits_.get(), index, Bytes());
}

void Surface8::CopyRaised(const Surface8& tmpl, int rows) {
    // One row is lost to the raise: with both heights 100, at most 99 rows are copied, into rows 1
    // to 99.
    rows = std::min({rows, tmpl.height_, height_ - 1});
    if (rows <= 0) return;
    if (tmpl.stride_ == stride_) {
        // Contiguous rows: one copy.
        std::memcpy(Row(1), tmpl.Row(0), size_t(rows) * size_t(stride_));
        return;
    }
    const size_t bytes = size_t(std::min(tmpl.stride_, stride_));
    for (int r = 0; r < rows; ++r) std::memcpy(Row(r + 1), tmpl.Row(r), bytes);
}

void Surface8::CopyRaised(const Surface8& tmpl, int rows, int fromColumn, int toColumn, int columns) {
    rows = std::min({rows, tmpl.height_, height_ - 1});
    // Clip the column range against both surfaces.
    if (fromColumn < 0) {
        // Cutting columns off one side moves the other side equally: from -5, to 10, 20 columns
        // becomes from 0, to 15, 15 columns.
        columns += fromColumn;
        toColumn -= fromColumn;
        fromColumn = 0;
    }
    if (toColumn < 0) {
        columns += toColumn;
        fromColumn -= toColumn;
        toColumn = 0;
    }
    columns = std::min({columns, tmpl.width_ - fromColumn, width_ - toColumn});
    if (rows <= 0 || columns <= 0) return;
    for (int r = 0; r < rows; ++r) std::memcpy(Row(r + 1) + toColumn, tmpl.Row(r) + fromColumn, size_t(columns));
}

void Surface8::ToRgb32(uint32_t* dest, int destStride, int clientWidth, int clientHeight, int sourceLeft) const {
    if (!dest || clientWidth <= 0 || clientHeight <= 0) return;
    uint32_t lut[256];
    for (int i = 0; i < 256; ++i) lut[i] = 0xFF000000u | palette_[size_t(i)];
    const uint32_t black = 0xFF000000u;
    const surface_detail::ConvertRowFn convert = surface_detail::ActiveConvertRow();

    // Columns of the client that have a surface column behind them.
    const int64_t first = std::clamp<int64_t>(-int64_t(sourceLeft), 0, clientWidth);
    // With sourceLeft -10, width 60 and a client of 100, columns 10 to 69 are converted and the
    // rest is black.
    const int64_t last = std::clamp<int64_t>(int64_t(width_) - sourceLeft, first, clientWidth);
    for (int y = 0; y < clientHeight; ++y) {
        uint32_t* out = dest + size_t(y) * size_t(destStride);
        const int row = clientHeight - y;
        if (row < 0 || row >= height_ || first == last) {
            std::fill(out, out + clientWidth, black);
            continue;
        }
        std::fill(out, out + first, black);
        convert(Row(row) + (sourceLeft + first), out + first, size_t(last - first), lut);
        std::fill(out + last, out + clientWidth, black);
    }
}

} // namespace tarvex
