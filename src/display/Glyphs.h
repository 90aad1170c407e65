#pragma once
// The small pictures stamped onto the surface: the channel tags 1..8 (glyphs
// 0..7), the delay arrows pointing left (8) and right (9) and the marker
// handle (10), each 20 x 12 palette indices.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvex {

class Surface8;

constexpr int kGlyphWidth = 20;
constexpr int kGlyphHeight = 12;
constexpr int kGlyphBytes = kGlyphWidth * kGlyphHeight;
constexpr int kGlyphCount = 11;
constexpr int kDelayArrowLeft = 8;
constexpr int kDelayArrowRight = 9;
constexpr int kMarkerHandle = 10;

// The glyph strip: rows of 20 bytes, glyph b's row i (1..12, top to bottom)
// at strip row stripSize / 20 - b * 12 - i. Built once, on first use.
const std::vector<uint8_t>& GlyphStrip();

// Copies glyph b of the strip into the surface: its top row at surface row
// `row` - 1, then downward for 12 rows, columns x .. x + 19; rows outside the
// surface are skipped and index 0 is copied too (the glyphs are opaque).
// Refused (false, nothing drawn) when x < 0, x + 20 >= the surface width,
// the strip is missing, or b is not a glyph of the strip (b < 0 or
// b >= stripSize / 240).
bool GlyphAt(Surface8& surface, const uint8_t* strip, size_t stripSize, int x, int row, int b);
// The same with the built-in strip.
bool GlyphAt(Surface8& surface, int x, int row, int b);

} // namespace tarvex
