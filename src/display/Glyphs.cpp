/*
 * Turns the character pictures below into one block of palette indices and copies single glyphs
 * from it onto an 8-bit surface. The text is converted on the first call to GlyphStrip and the
 * result is kept for later calls. The strip is stored upside down: glyph 0 takes the highest strip
 * rows and the last glyph the lowest, and within a glyph the top row has the highest row number.
 * The surface is addressed in the same direction, so a copy steps both row numbers down together.
 * The longer GlyphAt does the checking and copying for any strip in this layout, and the shorter
 * one hands it the built-in strip.
 */
#include "display/Glyphs.h"

#include <cstring>

#include "display/Surface8.h"

namespace tarvex {

namespace {

// The pictures, top row first. '.' is index 0 (black), '1'..'8' the channel
// colours, 'G' the grid colour (9), 'M' the marker colour (10).
constexpr const char* kGlyphArt[kGlyphCount * kGlyphHeight] = {
    // channel tag 1
    "111111111111111.....",
    "1111111111111111....",
    "1111111.111111111...",
    "111111..1111111111..",
    "1111111.11111111111.",
    "1111111.111111111111",
    "1111111.11111111111.",
    "1111111.1111111111..",
    "111111...11111111...",
    "1111111111111111....",
    "111111111111111.....",
    "....................",
    // channel tag 2
    "222222222222222.....",
    "2222222222222222....",
    "222222...22222222...",
    "22222.222.22222222..",
    "222222222.222222222.",
    "22222222.22222222222",
    "2222222.22222222222.",
    "222222.22222222222..",
    "22222.....2222222...",
    "2222222222222222....",
    "222222222222222.....",
    "....................",
    // channel tag 3
    "333333333333333.....",
    "3333333333333333....",
    "33333.....3333333...",
    "33333333.333333333..",
    "3333333.33333333333.",
    "33333333.33333333333",
    "333333333.333333333.",
    "33333.333.33333333..",
    "333333...33333333...",
    "3333333333333333....",
    "333333333333333.....",
    "....................",
    // channel tag 4
    "444444444444444.....",
    "4444444444444444....",
    "44444444.44444444...",
    "4444444..444444444..",
    "444444.4.4444444444.",
    "44444.44.44444444444",
    "44444.....444444444.",
    "44444444.444444444..",
    "44444444.44444444...",
    "4444444444444444....",
    "444444444444444.....",
    "....................",
    // channel tag 5
    "555555555555555.....",
    "5555555555555555....",
    "55555.....5555555...",
    "55555.555555555555..",
    "55555....5555555555.",
    "555555555.5555555555",
    "555555555.555555555.",
    "55555.555.55555555..",
    "555555...55555555...",
    "5555555555555555....",
    "555555555555555.....",
    "....................",
    // channel tag 6
    "666666666666666.....",
    "6666666666666666....",
    "6666666..66666666...",
    "666666.66666666666..",
    "66666.6666666666666.",
    "66666....66666666666",
    "66666.666.666666666.",
    "66666.666.66666666..",
    "666666...66666666...",
    "6666666666666666....",
    "666666666666666.....",
    "....................",
    // channel tag 7
    "777777777777777.....",
    "7777777777777777....",
    "77777.....7777777...",
    "777777777.77777777..",
    "77777777.7777777777.",
    "7777777.777777777777",
    "777777.777777777777.",
    "777777.77777777777..",
    "777777.7777777777...",
    "7777777777777777....",
    "777777777777777.....",
    "....................",
    // channel tag 8
    "888888888888888.....",
    "8888888888888888....",
    "888888...88888888...",
    "88888.888.88888888..",
    "88888.888.888888888.",
    "888888...88888888888",
    "88888.888.888888888.",
    "88888.888.88888888..",
    "888888...88888888...",
    "8888888888888888....",
    "888888888888888.....",
    "....................",
    // delay arrow pointing left
    ".....G..............",
    "....GG..............",
    "...GGG..............",
    "..GGGG..............",
    ".GGGGGGGGGGGGGGGGGG.",
    "GGGGGGGGGGGGGGGGGGG.",
    ".GGGGGGGGGGGGGGGGGG.",
    "..GGGG..............",
    "...GGG..............",
    "....GG..............",
    ".....G..............",
    "....................",
    // delay arrow pointing right
    "..............G.....",
    "..............GG....",
    "..............GGG...",
    "..............GGGG..",
    ".GGGGGGGGGGGGGGGGGG.",
    ".GGGGGGGGGGGGGGGGGGG",
    ".GGGGGGGGGGGGGGGGGG.",
    "..............GGGG..",
    "..............GGG...",
    "..............GG....",
    "..............G.....",
    "....................",
    // marker handle
    "...........M........",
    "..........MMM.......",
    ".........MMMMM......",
    "........MMMMMMM.....",
    ".......MMMMMMMMM....",
    "......MMMMMMMMMMM...",
    "......MMMMMMMMMMM...",
    "......MMMMMMMMMMM...",
    "......MMMMMMMMMMM...",
    "......MMMMMMMMMMM...",
    "......MMMMMMMMMMM...",
    "....................",
};

// Digits map straight to their value, so '3' gives index 3. Any character without a meaning of its
// own becomes black like '.', so a mistyped picture shows a black pixel and raises no error.
uint8_t ArtIndex(char ch) {
    if (ch >= '1' && ch <= '8') return uint8_t(ch - '0');
    if (ch == 'G') return kGridIndex;
    if (ch == 'M') return kMarkerIndex;
    return kBlackIndex;
}

std::vector<uint8_t> BuildStrip() {
    // Starts zero-filled, so a picture row shorter than 20 characters leaves index 0 in its
    // remaining columns.
    std::vector<uint8_t> strip(size_t(kGlyphCount) * kGlyphBytes);
    const int rows = int(strip.size()) / kGlyphWidth;
    for (int b = 0; b < kGlyphCount; ++b) {
        for (int i = 1; i <= kGlyphHeight; ++i) {
            // The table needs twelve strings for each glyph: if kGlyphCount grew without new art,
            // the missing entries would be null pointers and the loop below would read through
            // them.
            const char* art = kGlyphArt[b * kGlyphHeight + (i - 1)];
            // With 132 rows in all, the top row of glyph 8 (i = 1) lands at strip row 132 - 96 - 1
            // = 35, byte 700, and the bottom row of glyph 10 at row 0. GlyphAt uses the same
            // formula, so the two must change together.
            uint8_t* out = strip.data() + size_t(rows - b * kGlyphHeight - i) * kGlyphWidth;
            for (int x = 0; x < kGlyphWidth && art[x]; ++x) out[x] = ArtIndex(art[x]);
        }
    }
    return strip;
}

} // namespace

const std::vector<uint8_t>& GlyphStrip() {
    // A function-local static is initialised once even if several threads make the first call
    // together, and the returned reference stays valid until static destruction at program exit.
    static const std::vector<uint8_t> strip = BuildStrip();
    return strip;
}

bool GlyphAt(Surface8& surface, const uint8_t* strip, size_t stripSize, int x, int row, int b) {
    // The sum is 64-bit so that an x near the int limit cannot overflow and pass. On a surface 100
    // wide the largest accepted x is 79, which fills columns 79 to 98.
    if (x < 0 || int64_t(x) + kGlyphWidth >= surface.Width()) return false;
    if (!strip || stripSize == 0) return false;
    // Every row of glyph b lies inside the strip exactly when b is below
    // the glyph count.
    if (b < 0 || uint64_t(b) >= stripSize / kGlyphBytes) return false;
    // Rows count from the end of the strip, so glyph 0 is found at the top whatever the strip's
    // length; bytes beyond the last whole row are ignored.
    const int64_t stripRows = int64_t(stripSize / kGlyphWidth);
    for (int i = 1; i <= kGlyphHeight; ++i) {
        const int64_t r = int64_t(row) - i;
        // Clipping is per row: with row = 5, the top five picture rows go to surface rows 4 to 0
        // and the other seven are skipped.
        if (r < 0 || r >= surface.Height()) continue;
        const uint8_t* src = strip + size_t(stripRows - int64_t(b) * kGlyphHeight - i) * kGlyphWidth;
        std::memcpy(surface.Row(int(r)) + x, src, kGlyphWidth);
    }
    // True means the arguments were accepted, not that pixels changed: with row = 0 every row is
    // skipped and the result is still true.
    return true;
}

bool GlyphAt(Surface8& surface, int x, int row, int b) {
    const std::vector<uint8_t>& strip = GlyphStrip();
    return GlyphAt(surface, strip.data(), strip.size(), x, row, b);
}

} // namespace tarvex
