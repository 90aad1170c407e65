#pragma once
// The 8-bit palette surfaces the oscillogram is drawn on: rows stored bottom
// up (row 0 is the bottom row, at byte offset 0), each row padded to a
// multiple of four bytes, and a 256-entry colour table.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "acquisition/ChannelColours.h"

namespace tarvex {

// Colour table entries are 0x00RRGGBB.
using Palette256 = std::array<uint32_t, 256>;

// Palette indices with a fixed meaning.
constexpr uint8_t kBlackIndex = 0;
constexpr uint8_t kGridIndex = 9;
constexpr uint8_t kMarkerIndex = 10;
// 11..18: the channel colours at half intensity, for the extent (min..max) of
// the samples behind an averaged trace.
constexpr uint8_t kDimChannelIndex = 11;
constexpr uint32_t DimColour(uint32_t rgb) { return (rgb >> 1) & 0x7F7F7Fu; }

// The ten entries kept by the scope object: channel colours 1..8, grid, marker.
using ViewColours = std::array<uint32_t, 10>;
// Defaults of the "Colors" settings: a colour of its own for each channel,
// grey grid, green marker.
constexpr ViewColours kDefaultViewColours = {
    kDefaultChannelColours[0], kDefaultChannelColours[1], kDefaultChannelColours[2], kDefaultChannelColours[3],
    kDefaultChannelColours[4], kDefaultChannelColours[5], kDefaultChannelColours[6], kDefaultChannelColours[7],
    0x808080,                  0x00FF00};

// Index 0 black, 1..10 from `colours`, 11..18 the dim channel colours,
// 19..247 black, 248..255 the eight fixed system colours.
Palette256 MakePalette(const ViewColours& colours = kDefaultViewColours);

// Extra rows above the screen height of a view's surfaces. The top 14 rows
// hold the marker handle picture (glyph 10 stamped at row Height() - 1);
// traces reach row Height() - 15 at most and column lines 25 rows above the
// client area, so with 40 rows nothing drawn for a client as tall as the
// screen touches the handle, and a frame refreshes everything it may have
// drawn with CopyRaised(grid, Height() - 15). Taller clients (a screen
// change) are still drawn safely: every write is clamped into the surface.
constexpr int kSurfaceMargin = 40;
// Width of the left strip that holds the channel tags; the plot starts here.
constexpr int kPlotLeft = 24;

class Surface8 {
public:
    Surface8() = default;
    // Sizes are limited to 0 .. 32768. The pixels start as index 0.
    Surface8(int width, int height);
    // The surfaces of a view on a screen of this size: screen width + 24
    // columns, screen height + kSurfaceMargin rows.
    static Surface8 ForScreen(int screenWidth, int screenHeight);

    Surface8(Surface8&&) noexcept = default;
    Surface8& operator=(Surface8&&) noexcept = default;
    Surface8(const Surface8&) = delete;
    Surface8& operator=(const Surface8&) = delete;

    static int StrideFor(int width) { return ((width * 8 + 31) / 32) * 4; }

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Stride() const { return stride_; }
    size_t Bytes() const { return size_t(stride_) * size_t(height_); }
    uint8_t* Bits() { return bits_.get(); }
    const uint8_t* Bits() const { return bits_.get(); }
    // Row r (0 <= r < Height()).
    uint8_t* Row(int r) { return bits_.get() + size_t(r) * size_t(stride_); }
    const uint8_t* Row(int r) const { return bits_.get() + size_t(r) * size_t(stride_); }
    // The row nearest to r inside the surface (0 for an empty surface).
    int ClampRow(int64_t r) const;

    Palette256& Palette() { return palette_; }
    const Palette256& Palette() const { return palette_; }
    // Reloads entries 1..8 (the channel colours) from colours[0..7].
    void SetChannelColours(const ViewColours& colours);

    void Fill(uint8_t index);

    // Copies template rows 0 .. rows - 1 into rows 1 .. rows of this surface
    // (one row higher), clipped to both surfaces.
    void CopyRaised(const Surface8& tmpl, int rows);
    // The same for `columns` columns only, from template column fromColumn
    // to column toColumn of this surface (clipped).
    void CopyRaised(const Surface8& tmpl, int rows, int fromColumn, int toColumn, int columns);

    // The client picture, top down, through the palette as 0xFFRRGGBB:
    // client row y shows surface row clientHeight - y, client column x shows
    // surface column sourceLeft + x. Whatever falls outside the surface is
    // black. destStride counts pixels (at least clientWidth).
    void ToRgb32(uint32_t* dest, int destStride, int clientWidth, int clientHeight, int sourceLeft) const;

private:
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
    std::unique_ptr<uint8_t[]> bits_;
    Palette256 palette_ = MakePalette();
};

} // namespace tarvex
