// Surfaces, the grid template, glyphs and column lines.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "Golden.h"
#include "display/Glyphs.h"
#include "display/Render.h"
#include "display/Surface8.h"
#include "display/SurfaceSimd.h"

using namespace tarvex;

namespace {

// Every pixel of a surface holds the low byte of (row * 7 + column).
void Pattern(Surface8& s) {
    for (int r = 0; r < s.Height(); ++r)
        for (int x = 0; x < s.Width(); ++x) s.Row(r)[x] = uint8_t(r * 7 + x);
}

TEST(Surface8, StrideSizeAndPalette) {
    for (auto [width, stride] : std::vector<std::pair<int, int>>{{1, 4}, {4, 4}, {5, 8}, {1923, 1924}, {1944, 1944}})
        EXPECT_EQ(Surface8::StrideFor(width), stride) << width;
    Surface8 s(5, 3);
    EXPECT_EQ(s.Stride(), 8);
    EXPECT_EQ(s.Bytes(), 24u);

    const Surface8 screen = Surface8::ForScreen(1920, 1080);
    EXPECT_EQ(screen.Width(), 1944);
    EXPECT_EQ(screen.Height(), 1080 + kSurfaceMargin);

    const Palette256& p = s.Palette();
    EXPECT_EQ(p[0], 0u);
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(p[size_t(i)], kDefaultViewColours[size_t(i - 1)]);
    EXPECT_EQ(p[9], 0x808080u);
    EXPECT_EQ(p[10], 0x00FF00u);
    // 11..18: the channel colours at half intensity (envelopes behind averages).
    for (int i = 11; i <= 18; ++i) EXPECT_EQ(p[size_t(i)], (kDefaultViewColours[size_t(i - 11)] >> 1) & 0x7F7F7Fu) << i;
    for (int i = 19; i < 248; ++i) EXPECT_EQ(p[size_t(i)], 0u) << i;
    const uint32_t fixed[8] = {0x800000, 0x008000, 0x000080, 0x808080, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p[size_t(248 + i)], fixed[i]);

    ViewColours colours = kDefaultViewColours;
    colours[2] = 0x123456;
    colours[8] = 0xABCDEF; // the grid entry is not a channel colour
    s.SetChannelColours(colours);
    EXPECT_EQ(s.Palette()[3], 0x123456u);
    EXPECT_EQ(s.Palette()[13], 0x091A2Bu) << "the dim entry follows its channel";
    EXPECT_EQ(s.Palette()[9], 0x808080u);
}

TEST(Surface8, CopyRaisedMovesRowsUpAndClips) {
    Surface8 tmpl(30, 10);
    Pattern(tmpl);
    // Same stride: rows 0..3 go to rows 1..4, the rest stays.
    Surface8 same(30, 10);
    same.Fill(200);
    same.CopyRaised(tmpl, 4);
    for (int x = 0; x < 30; ++x) {
        EXPECT_EQ(same.Row(0)[x], 200);
        for (int r = 1; r <= 4; ++r) EXPECT_EQ(same.Row(r)[x], tmpl.Row(r - 1)[x]);
        EXPECT_EQ(same.Row(5)[x], 200);
    }
    // More rows than either surface has, into a narrower and shorter one.
    Surface8 small(9, 6);
    small.CopyRaised(tmpl, 1000);
    for (int r = 1; r < 6; ++r)
        for (int x = 0; x < 9; ++x) EXPECT_EQ(small.Row(r)[x], tmpl.Row(r - 1)[x]);
    // Column band, clipped on the right of the destination and left of the source.
    Surface8 band(12, 10);
    band.Fill(200);
    band.CopyRaised(tmpl, 3, 20, 8, 10);
    for (int x = 0; x < 12; ++x) {
        EXPECT_EQ(band.Row(2)[x], x < 8 ? 200 : tmpl.Row(1)[20 + x - 8]) << x;
        EXPECT_EQ(band.Row(4)[x], 200);
    }
    band.Fill(200);
    band.CopyRaised(tmpl, 3, -2, 0, 5);
    EXPECT_EQ(band.Row(1)[0], 200);
    EXPECT_EQ(band.Row(1)[1], 200);
    EXPECT_EQ(band.Row(1)[2], tmpl.Row(0)[0]);
    EXPECT_EQ(band.Row(1)[4], tmpl.Row(0)[2]);
    EXPECT_EQ(band.Row(1)[5], 200);
}

TEST(Surface8, ToRgb32ShowsRowsFromTheClientBottomUp) {
    Surface8 s(8, 6);
    ViewColours colours = kDefaultViewColours;
    for (int i = 0; i < 8; ++i) colours[size_t(i)] = 0x010000u * uint32_t(i + 1);
    s.SetChannelColours(colours);
    for (int r = 0; r < 6; ++r) std::fill(s.Row(r), s.Row(r) + 8, uint8_t(r + 1));
    s.Row(3)[2] = 255;

    // Client of 4 rows, 6 columns from surface column 2: y 0 shows row 4.
    std::vector<uint32_t> out(7 * 4, 0xDEADBEEF);
    s.ToRgb32(out.data(), 7, 6, 4, 2);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            const int row = 4 - y;
            const uint32_t want = (row == 3 && x == 0) ? 0xFFFFFFFFu : 0xFF000000u | 0x010000u * uint32_t(row + 1);
            EXPECT_EQ(out[size_t(y) * 7 + x], want) << x << "," << y;
        }
        EXPECT_EQ(out[size_t(y) * 7 + 6], 0xDEADBEEFu); // beyond the client width
    }

    // A client taller and wider than the surface, and a source left of it:
    // everything without a surface pixel behind it is black.
    std::vector<uint32_t> big(12 * 9);
    s.ToRgb32(big.data(), 12, 12, 9, -3);
    for (int y = 0; y < 9; ++y) {
        const int row = 9 - y;
        for (int x = 0; x < 12; ++x) {
            const int column = x - 3;
            const bool inside = row < 6 && column >= 0 && column < 8;
            const uint32_t want = inside ? 0xFF000000u | s.Palette()[s.Row(row)[column]] : 0xFF000000u;
            EXPECT_EQ(big[size_t(y) * 12 + x], want) << x << "," << y;
        }
    }
}

// The vector converter against the plain one: rows of black, of low indices
// and of any index, at every length around the 32-pixel steps.
TEST(Surface8, RowConvertersAgree) {
    const surface_detail::ConvertRowFn avx2 = surface_detail::ConvertRowAvx2();
    if (!avx2) GTEST_SKIP() << "no AVX2";
    uint32_t lut[256];
    for (uint32_t i = 0; i < 256; ++i) lut[i] = 0xFF000000u | (i * 0x010203u + 0x405060u);
    uint64_t seed = 12345;
    for (int kind = 0; kind < 3; ++kind) {
        for (size_t n = 0; n <= 100; ++n) {
            std::vector<uint8_t> src(n);
            for (uint8_t& b : src) {
                seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                const uint8_t v = uint8_t(seed >> 56);
                b = kind == 0 ? 0 : kind == 1 ? uint8_t(v % 16 < 12 ? 0 : v % 16) : v;
            }
            if (kind == 1 && n > 40) src[n - 37] = 200; // one high index in a step
            std::vector<uint32_t> a(n + 1, 7), b(n + 1, 7);
            surface_detail::ConvertRowPortable(src.data(), a.data(), n, lut);
            avx2(src.data(), b.data(), n, lut);
            ASSERT_EQ(a, b) << "kind " << kind << ", " << n << " pixels";
            ASSERT_EQ(b[n], 7u);
        }
    }
}

// The two grid codes the view uses, and the rules of the lattice.
TEST(Grid, TemplatesForCodes37And45) {
    Surface8 grid(160, 120);
    BuildGrid(grid, 37);
    EXPECT_TRUE(test::MatchesGolden(grid, "grid_37"));
    // Bottom edge: a dot every 5 pixels from column 24.
    EXPECT_EQ(grid.Row(24)[24], kGridIndex);
    EXPECT_EQ(grid.Row(24)[29], kGridIndex);
    EXPECT_EQ(grid.Row(24)[27], 0);
    EXPECT_EQ(grid.Row(24)[23], 0);
    // Division line at column 44: dots at rows 29, 34, 39, the next edge at 44.
    for (int r = 25; r < 44; ++r) EXPECT_EQ(grid.Row(r)[44], (r % 5 == 4) ? kGridIndex : 0) << r;
    EXPECT_EQ(grid.Row(44)[29], kGridIndex);
    EXPECT_EQ(grid.Row(23)[24], 0);

    BuildGrid(grid, 45);
    EXPECT_TRUE(test::MatchesGolden(grid, "grid_45"));
    EXPECT_EQ(grid.Row(49)[24], kGridIndex); // ppd 25: the next edge
    EXPECT_EQ(grid.Row(44)[24], kGridIndex);
    EXPECT_EQ(grid.Row(44)[29], 0);
}

TEST(Grid, DegenerateCodesAndSizes) {
    Surface8 grid(60, 60);
    grid.Fill(7);
    BuildGrid(grid, 0); // only stored by the caller
    EXPECT_EQ(grid.Row(30)[30], 7);
    for (uint32_t code : {8u, 5u, 0xFFFFFFF8u}) { // no spacing, no dots, no spacing
        BuildGrid(grid, code);
        for (int r = 0; r < 60; ++r)
            for (int x = 0; x < 60; ++x) ASSERT_EQ(grid.Row(r)[x], 0) << code;
    }
    // Huge divisions, one-pixel spacing and surfaces around the plot corner.
    for (uint32_t code : {0xFFFFFFFFu, 9u, 17u}) {
        for (auto [w, h] : std::vector<std::pair<int, int>>{{60, 60}, {24, 24}, {25, 25}, {200, 26}, {0, 0}}) {
            Surface8 s(w, h);
            BuildGrid(s, code);
        }
    }
    Surface8 solid(40, 40);
    BuildGrid(solid, 9); // d 1, n 1: a solid bottom edge and nothing above it
    EXPECT_EQ(solid.Row(24)[30], kGridIndex);
    EXPECT_EQ(solid.Row(24)[39], kGridIndex);
    EXPECT_EQ(solid.Row(25)[30], 0);
}

TEST(Glyphs, StripHoldsOnlyTheirOwnColours) {
    const std::vector<uint8_t>& strip = GlyphStrip();
    ASSERT_EQ(strip.size(), size_t(kGlyphCount) * kGlyphBytes);
    const int rows = int(strip.size()) / kGlyphWidth;
    auto pixel = [&](int b, int i, int x) { return strip[size_t(rows - b * 12 - i) * kGlyphWidth + size_t(x)]; };
    for (int b = 0; b < kGlyphCount; ++b) {
        std::set<int> used;
        for (int i = 1; i <= 12; ++i)
            for (int x = 0; x < kGlyphWidth; ++x) used.insert(pixel(b, i, x));
        const int colour = b < 8 ? b + 1 : b < 10 ? kGridIndex : kMarkerIndex;
        EXPECT_EQ(used, (std::set<int>{0, colour})) << "glyph " << b;
    }
    // The arrows mirror each other; a tag's tip points at its zero line (row 6).
    for (int i = 1; i <= 12; ++i)
        for (int x = 0; x < kGlyphWidth; ++x) EXPECT_EQ(pixel(8, i, x), pixel(9, i, 19 - x));
    for (int b = 0; b < 8; ++b)
        for (int i = 1; i <= 12; ++i) EXPECT_EQ(pixel(b, i, 19) != 0, i == 6) << b << " " << i;
}

TEST(Glyphs, StampsTwelveRowsDownFromTheRowAbove) {
    Surface8 s(60, 40);
    s.Fill(200);
    ASSERT_TRUE(GlyphAt(s, 24, 39, kMarkerHandle)); // as the view does at creation
    const std::vector<uint8_t>& strip = GlyphStrip();
    const int rows = int(strip.size()) / kGlyphWidth;
    for (int i = 1; i <= 12; ++i)
        for (int x = 0; x < 20; ++x)
            EXPECT_EQ(s.Row(39 - i)[24 + x], strip[size_t(rows - 10 * 12 - i) * 20 + size_t(x)]) << i << "," << x;
    for (int x = 0; x < 60; ++x) {
        EXPECT_EQ(s.Row(39)[x], 200);
        EXPECT_EQ(s.Row(26)[x], 200);
    }
    EXPECT_EQ(s.Row(30)[23], 200);
    EXPECT_EQ(s.Row(30)[44], 200);

    // Rows below the surface are skipped, and so are rows above it.
    s.Fill(200);
    EXPECT_TRUE(GlyphAt(s, 0, 3, 0));
    EXPECT_EQ(s.Row(2)[0], 1);
    EXPECT_TRUE(GlyphAt(s, 0, 45, 1));
    EXPECT_EQ(s.Row(39)[0], 2); // glyph row 6 of tag 2
    EXPECT_EQ(s.Row(33)[0], 0); // its last row
    EXPECT_EQ(s.Row(32)[0], 200);
}

TEST(Glyphs, RefusesWhatWouldLeaveSurfaceOrStrip) {
    const std::vector<uint8_t>& full = GlyphStrip();
    // A strip one byte short of a twelfth glyph: the count is still 11.
    std::vector<uint8_t> longer(full);
    longer.resize(full.size() + kGlyphBytes - 1, 5);
    struct Case {
        const char* what;
        int x, b;
        const std::vector<uint8_t>* strip;
        size_t size;
        bool drawn;
    } cases[] = {
        {"inside", 10, 3, &full, full.size(), true},
        {"last column left free", 39, 10, &full, full.size(), true},
        {"negative x", -1, 0, &full, full.size(), false},
        {"touches the right edge", 40, 0, &full, full.size(), false},
        {"no strip", 10, 0, nullptr, 0, false},
        {"empty strip", 10, 0, &full, 0, false},
        {"strip shorter than a glyph", 10, 0, &full, kGlyphBytes - 1, false},
        {"one past the last glyph", 10, kGlyphCount, &full, full.size(), false},
        {"one past the last glyph, ragged strip", 10, kGlyphCount, &longer, longer.size(), false},
        {"negative glyph", 10, -1, &full, full.size(), false},
        {"last glyph of a shorter strip", 10, 1, &full, 2 * kGlyphBytes, true},
        {"beyond a shorter strip", 10, 2, &full, 2 * kGlyphBytes, false},
    };
    for (const Case& c : cases) {
        Surface8 s(60, 40);
        s.Fill(200);
        const uint8_t* data = c.strip ? c.strip->data() : nullptr;
        EXPECT_EQ(GlyphAt(s, data, c.size, c.x, 20, c.b), c.drawn) << c.what;
        bool touched = false;
        for (int r = 0; r < 40; ++r)
            for (int x = 0; x < 60; ++x) touched |= s.Row(r)[x] != 200;
        EXPECT_EQ(touched, c.drawn) << c.what;
    }
}

TEST(ColumnLine, SetsOrXorsTheColumnAboveTheBottomStrip) {
    Surface8 s(60, 140);
    Pattern(s);
    Surface8 before(60, 140);
    Pattern(before);
    ColumnLine(s, 10, kGridIndex, false, 100);
    for (int r = 0; r < 140; ++r) {
        for (int x = 0; x < 60; ++x) {
            const bool line = x == 34 && r >= 26 && r <= 125;
            ASSERT_EQ(s.Row(r)[x], line ? kGridIndex : before.Row(r)[x]) << x << "," << r;
        }
    }
    // XOR twice gives the picture back.
    Pattern(s);
    ColumnLine(s, 10, kMarkerIndex, true, 100);
    EXPECT_EQ(s.Row(50)[34], uint8_t(before.Row(50)[34] ^ kMarkerIndex));
    ColumnLine(s, 10, kMarkerIndex, true, 100);
    for (int r = 0; r < 140; ++r) EXPECT_EQ(s.Row(r)[34], before.Row(r)[34]);
}

TEST(ColumnLine, StaysInsideTheSurface) {
    struct Case {
        int x, clientHeight;
        int column, top; // -1: nothing drawn
    } cases[] = {
        {500, 100, 59, 125},     // past the right edge: the last column
        {-24, 100, 0, 125},      // the left strip's first column
        {-25, 100, -1, -1},      // left of the surface
        {10, 140, 34, 139},      // a client as tall as the surface
        {10, 100000, 34, 139},   // taller than any screen
        {10, 0, -1, -1},         // rows 25 .. 26: none
        {10, 1, 34, 26},
    };
    for (const Case& c : cases) {
        Surface8 s(60, 140);
        ColumnLine(s, c.x, 3, false, c.clientHeight);
        for (int r = 0; r < 140; ++r)
            for (int x = 0; x < 60; ++x) {
                const bool line = x == c.column && r >= 26 && r <= c.top;
                ASSERT_EQ(s.Row(r)[x], line ? 3 : 0) << c.x << " " << c.clientHeight << ": " << x << "," << r;
            }
    }
    // Column 0 is past the right edge of a 3-column surface, whose 10 rows
    // all lie in the bottom strip: nothing is drawn.
    Surface8 tiny(3, 10);
    ColumnLine(tiny, 0, 3, false, 100);
    for (int r = 0; r < 10; ++r)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(tiny.Row(r)[x], 0) << x << "," << r;
}

} // namespace
