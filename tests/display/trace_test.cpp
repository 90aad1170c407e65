// The trace rasterizer: scales, joining rules, digital lines, clamping,
// wrapping, and the set-up taken from the scope object.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Golden.h"
#include "acquisition/ScopeWnd.h"
#include "display/Glyphs.h"
#include "display/Render.h"
#include "platform/Bytes.h"
#include "platform/Settings.h"

using namespace tarvex;

namespace {

constexpr int kWidth = 160, kHeight = 120, kClient = 100;
constexpr int kColumns = kWidth - kPlotLeft; // 136
constexpr int kTopRow = kHeight - 15;

// Analog frames: channel-interleaved little-endian 16-bit samples.
std::vector<uint8_t> Frames(const std::vector<std::vector<int>>& channels) {
    const size_t n = channels.size(), count = channels[0].size();
    std::vector<uint8_t> out(count * n * 2);
    for (size_t k = 0; k < count; ++k)
        for (size_t c = 0; c < n; ++c) PutU16(out.data() + (k * n + c) * 2, uint16_t(int16_t(channels[c][k])));
    return out;
}

// Gain 50 mV a step at 1000 mV per division and 20 pixels per division:
// the scale is exactly 2^30, one pixel a step.
TraceSetup Traces(uint32_t channels) {
    TraceSetup s;
    s.channelCount = channels;
    s.clientHeight = kClient;
    s.pixelsPerDivision = 20;
    for (size_t c = 0; c < 8; ++c) {
        s.on[c] = true;
        s.ampIndex[c] = 4;
        s.input[c] = uint8_t(c);
        s.gain[c] = 50.0f;
        s.offset[c] = 50;
    }
    return s;
}

int Sine(int k, int amplitude, int period) {
    return int(std::lround(amplitude * std::sin(2 * 3.14159265358979 * k / period)));
}

// Rows of surface column x that hold `index`, as one [low, high] range;
// {-1, -1} when none, {-2, -2} when they are not contiguous.
std::pair<int, int> ColumnRange(const Surface8& s, int x, uint8_t index) {
    int low = -1, high = -1;
    for (int r = 0; r < s.Height(); ++r) {
        if (s.Row(r)[x] != index) continue;
        if (low < 0) low = r;
        else if (r != high + 1) return {-2, -2};
        high = r;
    }
    return {low, high};
}

bool Blank(const Surface8& s) {
    for (int r = 0; r < s.Height(); ++r)
        for (int x = 0; x < s.Width(); ++x)
            if (s.Row(r)[x] != 0) return false;
    return true;
}

TEST(TraceScale, RoundsHalfAwayFromZeroAndLimits) {
    const float half = std::ldexp(1.0f, -31); // 2^-31 * 2^30 / (50 / 50) = 0.5
    const float tiny = std::ldexp(1.0f, -32); // 0.25
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float gain;
        int amp, ppd;
        bool inverted;
        double spectrum;
        int64_t scale;
    } cases[] = {
        {50.0f, 4, 20, false, 1.0, 1073741824},
        {1.0f, 4, 20, false, 1.0, 21474836}, // 21474836.48
        {half, 0, 50, false, 1.0, 1},
        {half, 0, 50, true, 1.0, -1},
        {3 * half, 0, 50, false, 1.0, 2},    // 1.5
        {tiny, 0, 50, false, 1.0, 0},        // rounds to 0
        {1.0f, 4, 0, false, 1.0, 0},         // no pixels per division
        {nan, 4, 20, false, 1.0, 0},
        {1e6f, 0, 100, false, 1.0, 2147483647},
        {1e6f, 0, 100, true, 1.0, -2147483647},
        {1.0f, 9, 20, false, 1.0, 4294967},  // gain step past the table: 5000 mV
        {-1.0f, 4, 20, false, 1.0, -21474836},
        {50.0f, 4, 20, false, 1.5, 1610612736},
        {50.0f, 4, 20, false, 4.0, 2147483647}, // the product overflows
        {50.0f, 4, 20, true, 4.0, -2147483647},
        {tiny, 0, 50, false, 8.0, 0},        // rounded to 0 before the factor
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnalogTraceScale(c.gain, c.amp, c.ppd, c.inverted, c.spectrum), c.scale)
            << c.gain << " " << c.amp << " " << c.ppd << " " << c.inverted << " " << c.spectrum;
}

TEST(TraceScale, SamplesPerColumn) {
    struct Case {
        bool running, averaging, waveform;
        uint32_t zoom, decimation;
        int s;
    } cases[] = {
        {false, false, true, 2, 1, 2},  {false, false, true, 1, 1, 1},  {false, true, true, 5, 1, 1},
        {false, false, false, 5, 1, 1}, {true, false, true, 1, 10, 2},  {true, false, true, 5, 1, 1},
        {true, true, true, 1, 10, 1},   {true, false, false, 1, 10, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SamplesPerColumn(c.running, c.averaging, c.waveform, c.zoom, c.decimation), c.s)
            << c.running << c.averaging << c.waveform << " " << c.zoom << " " << c.decimation;
}

// A change of row is split: half of the run (rounded down) in the column of
// the old sample, the rest in the next; an unchanged row fills both.
TEST(RasterizeTraces, SplitsRunsBetweenColumns) {
    const std::vector<uint8_t> frames = Frames({{0, 0, 10, 10, -5}});
    for (int columnOffset : {0, -1, 133}) {
        Surface8 s(kWidth, kHeight);
        RasterizeTraces(s, Traces(1), frames.data(), uint32_t(frames.size()), 0, 5, columnOffset);
        const int x = kPlotLeft + columnOffset;
        const std::pair<int, int> want[] = {{50, 50}, {50, 54}, {55, 60}, {53, 60}, {45, 52}};
        for (int k = 0; k < 5; ++k) {
            if (x + k >= kWidth) continue; // clipped at the surface's right edge
            EXPECT_EQ(ColumnRange(s, x + k, 1), want[k]) << "offset " << columnOffset << ", column " << k;
        }
        if (x > 0) {
            EXPECT_EQ(ColumnRange(s, x - 1, 1), std::make_pair(-1, -1));
        }
        if (x + 5 < kWidth) {
            EXPECT_EQ(ColumnRange(s, x + 5, 1), std::make_pair(-1, -1));
        }
    }

    // One column draws nothing; so does an empty ring.
    Surface8 s(kWidth, kHeight);
    RasterizeTraces(s, Traces(1), frames.data(), uint32_t(frames.size()), 0, 1, 0);
    RasterizeTraces(s, Traces(1), frames.data(), 1, 0, 5, 0);
    EXPECT_TRUE(Blank(s));
}

// With pairs, each column holds the run between its two samples and the run
// joining it to the column before.
TEST(RasterizeTraces, EnvelopePairsAreRunsInsideTheColumn) {
    // (min, max) pairs; the third column has its maximum first.
    const std::vector<uint8_t> frames = Frames({{-3, 4, 2, 6, 9, -1, 0, 0}});
    TraceSetup setup = Traces(1);
    setup.samplesPerColumn = 2;
    Surface8 s(kWidth, kHeight);
    RasterizeTraces(s, setup, frames.data(), uint32_t(frames.size()), 0, 4, 0);
    const std::pair<int, int> want[] = {{47, 54}, {52, 56}, {49, 59}, {49, 50}};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(ColumnRange(s, kPlotLeft + k, 1), want[k]) << k;
    EXPECT_EQ(ColumnRange(s, kPlotLeft + 4, 1), std::make_pair(-1, -1));
}

TEST(RasterizeTraces, AnalogTracesGolden) {
    std::vector<std::vector<int>> data(5, std::vector<int>(kColumns));
    for (int k = 0; k < kColumns; ++k) {
        data[0][k] = Sine(k, 15, 40);
        data[1][k] = (k / 15) % 2 ? 12 : -12;      // square: long split runs
        data[2][k] = k % 32 < 16 ? k % 16 : 16 - k % 16; // triangle, drawn inverted
        data[3][k] = 0;                               // hidden
        data[4][k] = Sine(k, 30, 25);                 // scale rounds to 0
    }
    TraceSetup setup = Traces(5);
    setup.offset = {20, 50, 75, 60, 40};
    setup.inverted[2] = true;
    setup.on[3] = false;
    setup.gain[4] = 1e-9f;
    const std::vector<uint8_t> frames = Frames(data);
    Surface8 s(kWidth, kHeight);
    RasterizeTraces(s, setup, frames.data(), uint32_t(frames.size()), 0, kColumns, 0);
    EXPECT_TRUE(test::MatchesGolden(s, "analog_s1"));
    for (int r = 0; r < kHeight; ++r)
        for (int x = 0; x < kWidth; ++x) {
            ASSERT_NE(s.Row(r)[x], 4) << "hidden channel drawn";
            ASSERT_NE(s.Row(r)[x], 5) << "channel of scale 0 drawn";
        }
    // The inverted triangle goes down from its zero line.
    EXPECT_EQ(ColumnRange(s, kPlotLeft + 8, 3), std::make_pair(17, 17));
}

TEST(RasterizeTraces, EnvelopeGolden) {
    std::vector<std::vector<int>> data(2, std::vector<int>(2 * kColumns));
    for (int k = 0; k < kColumns; ++k) {
        const int centre = Sine(k, 14, 60), spread = 2 + (k * 7) % 5;
        const bool maxFirst = k % 3 == 0;
        data[0][2 * k] = maxFirst ? centre + spread : centre - spread;
        data[0][2 * k + 1] = maxFirst ? centre - spread : centre + spread;
        // A square whose edges fall inside a column: both levels in one pair.
        const int phase = k % 20;
        data[1][2 * k] = phase < 10 ? -10 : 10;
        data[1][2 * k + 1] = phase == 9 ? 10 : phase == 19 ? -10 : data[1][2 * k];
    }
    TraceSetup setup = Traces(2);
    setup.samplesPerColumn = 2;
    setup.offset = {30, 75};
    const std::vector<uint8_t> frames = Frames(data);
    Surface8 s(kWidth, kHeight);
    RasterizeTraces(s, setup, frames.data(), uint32_t(frames.size()), 0, kColumns, 0);
    EXPECT_TRUE(test::MatchesGolden(s, "analog_envelope"));
    // The square's rising edge lies inside column 9.
    EXPECT_EQ(ColumnRange(s, kPlotLeft + 9, 2), std::make_pair(15, 35));
    EXPECT_EQ(ColumnRange(s, kPlotLeft + 10, 2), std::make_pair(35, 35));
}

TEST(RasterizeTraces, ClampsToTheSurfaceEdges) {
    std::vector<int> wave(kColumns);
    for (int k = 0; k < kColumns; ++k) wave[size_t(k)] = Sine(k, 200, 68);
    const std::vector<uint8_t> frames = Frames({wave});
    Surface8 s(kWidth, kHeight);
    RasterizeTraces(s, Traces(1), frames.data(), uint32_t(frames.size()), 0, kColumns, 0);
    EXPECT_TRUE(test::MatchesGolden(s, "clamped"));
    // Flat at row surfaceHeight - 15 around the crest, at row 0 around the trough.
    EXPECT_EQ(ColumnRange(s, kPlotLeft + 17, 1), std::make_pair(kTopRow, kTopRow));
    EXPECT_EQ(ColumnRange(s, kPlotLeft + 51, 1), std::make_pair(0, 0));
    for (int r = kTopRow + 1; r < kHeight; ++r)
        for (int x = 0; x < kWidth; ++x) ASSERT_EQ(s.Row(r)[x], 0) << x << "," << r;

    // Zero lines far outside any surface, and extreme samples with extreme
    // calibration offsets.
    const std::vector<uint8_t> extremes = Frames({{32767, -32768, 32767, -32768}});
    for (int offset : {-32767, 32767}) {
        TraceSetup setup = Traces(1);
        setup.offset[0] = offset;
        setup.verticalShift = -offset;
        setup.calOffset[0] = int16_t(offset > 0 ? -32768 : 32767);
        Surface8 small(40, 20);
        RasterizeTraces(small, setup, extremes.data(), uint32_t(extremes.size()), 0, 4, 0);
        // One step a pixel: every sample lies tens of thousands of rows
        // beyond an edge, so the trace is flat at the top row (20 - 15) or
        // at row 0, and nothing else is drawn.
        const int row = offset < 0 ? 20 - 15 : 0;
        for (int x = 0; x < small.Width(); ++x) {
            const bool plotted = x >= kPlotLeft && x < kPlotLeft + 4;
            EXPECT_EQ(ColumnRange(small, x, 1), plotted ? std::make_pair(row, row) : std::make_pair(-1, -1))
                << offset << " column " << x;
        }
    }
}

// On a view's surface nothing a frame draws for a client as tall as the
// screen reaches the marker handle kept in the top rows.
TEST(RasterizeTraces, ScreenSurfaceKeepsTheHandleRows) {
    constexpr int kScreenHeight = 80;
    Surface8 grid = Surface8::ForScreen(100, kScreenHeight), work = Surface8::ForScreen(100, kScreenHeight);
    const int h = work.Height();
    BuildGrid(grid, 37);
    ASSERT_TRUE(GlyphAt(work, kPlotLeft, h - 1, kMarkerHandle));
    std::vector<std::vector<uint8_t>> handle;
    for (int r = h - 14; r < h; ++r) handle.emplace_back(work.Row(r), work.Row(r) + work.Width());

    work.CopyRaised(grid, h - 15);
    const std::vector<uint8_t> high = Frames({std::vector<int>(200, 32767)});
    TraceSetup setup = Traces(1);
    setup.clientHeight = kScreenHeight;
    setup.offset[0] = -1000;
    RasterizeTraces(work, setup, high.data(), uint32_t(high.size()), 0, 100, 0);
    EXPECT_EQ(work.Row(h - 15)[kPlotLeft + 3], 1); // the trace's top row
    for (int x = -24; x < 100; ++x) ColumnLine(work, x, kMarkerIndex, true, kScreenHeight);
    EXPECT_EQ(work.Row(h - 15)[kPlotLeft + 3], 1 ^ kMarkerIndex); // and the column lines' top row
    for (int r = h - 14; r < h; ++r)
        EXPECT_EQ(std::vector<uint8_t>(work.Row(r), work.Row(r) + work.Width()), handle[size_t(r - (h - 14))]) << r;
}

// A scroll bar over the client's top: traces end below it.
TEST(RasterizeTraces, PlotTopKeepsTheCoveredRowsFree) {
    Surface8 s(kWidth, kHeight);
    const std::vector<uint8_t> high = Frames({std::vector<int>(40, 200)});
    TraceSetup setup = Traces(1);
    setup.plotTop = 17;
    RasterizeTraces(s, setup, high.data(), uint32_t(high.size()), 0, 40, 0);
    EXPECT_EQ(ColumnRange(s, kPlotLeft + 1, 1), std::make_pair(kClient - 17, kClient - 17));
    setup.plotTop = 0;
    Surface8 t(kWidth, kHeight);
    RasterizeTraces(t, setup, high.data(), uint32_t(high.size()), 0, 40, 0);
    EXPECT_EQ(ColumnRange(t, kPlotLeft + 1, 1), std::make_pair(kTopRow, kTopRow)) << "without it, the surface's top";
}

TEST(RasterizeTraces, WrapsAtTheRingEnd) {
    // A 100-frame ring read from frame 70 looks like the same frames laid
    // out from 70 onward without a break.
    constexpr int kRing = 100;
    std::vector<std::vector<int>> ring(2, std::vector<int>(kRing)), flat(2, std::vector<int>(kColumns));
    for (int k = 0; k < kRing; ++k) {
        ring[0][size_t(k)] = Sine(k, 20, kRing);
        ring[1][size_t(k)] = (k % 25) - 12;
    }
    for (int k = 0; k < kColumns; ++k)
        for (int c = 0; c < 2; ++c) flat[size_t(c)][size_t(k)] = ring[size_t(c)][size_t((70 + k) % kRing)];
    TraceSetup setup = Traces(2);
    setup.offset = {30, 70};
    const std::vector<uint8_t> ringFrames = Frames(ring), flatFrames = Frames(flat);

    Surface8 wrapped(kWidth, kHeight), straight(kWidth, kHeight);
    RasterizeTraces(wrapped, setup, ringFrames.data(), uint32_t(ringFrames.size()), 70, kColumns, 0);
    RasterizeTraces(straight, setup, flatFrames.data(), uint32_t(flatFrames.size()), 0, kColumns, 0);
    EXPECT_TRUE(test::MatchesGolden(wrapped, "wrapped"));
    for (int r = 0; r < kHeight; ++r)
        for (int x = 0; x < kWidth; ++x) ASSERT_EQ(wrapped.Row(r)[x], straight.Row(r)[x]) << x << "," << r;

    // Start frames outside the ring count modulo its length; a ring length
    // that is not a whole number of frames wraps at its last whole frame.
    Surface8 modulo(kWidth, kHeight), ragged(kWidth, kHeight);
    RasterizeTraces(modulo, setup, ringFrames.data(), uint32_t(ringFrames.size()), 70 - 3 * kRing, kColumns, 0);
    RasterizeTraces(ragged, setup, ringFrames.data(), uint32_t(ringFrames.size()) + 3, 70, kColumns, 0);
    for (int r = 0; r < kHeight; ++r)
        for (int x = 0; x < kWidth; ++x) {
            ASSERT_EQ(modulo.Row(r)[x], straight.Row(r)[x]) << x << "," << r;
            ASSERT_EQ(ragged.Row(r)[x], straight.Row(r)[x]) << x << "," << r;
        }
}

// Digital lines: height ((gain & 3) + 1) divisions above the zero line,
// inverted lines hang from the top of that height.
TEST(RasterizeTraces, DigitalLinesGolden) {
    constexpr int kTall = 260, kTallClient = 240;
    TraceSetup setup = Traces(8);
    setup.digital = true;
    setup.clientHeight = kTallClient;
    setup.pixelsPerDivision = 10;
    int offset = 0;
    for (size_t c = 0; c < 8; ++c) {
        setup.ampIndex[c] = int(c % 4) + (c == 3 ? 4 : 0); // line 3: step 7, height 4
        setup.inverted[c] = c >= 4;
        offset += int(c % 4 + 1) * 10 + 5;
        setup.offset[c] = offset;
    }
    std::vector<uint8_t> frames(kColumns);
    for (int k = 0; k < kColumns; ++k)
        for (int line = 0; line < 8; ++line)
            if ((k / (3 + 2 * line)) % 2) frames[size_t(k)] |= uint8_t(1u << line);

    Surface8 s(kWidth, kTall);
    RasterizeTraces(s, setup, frames.data(), uint32_t(frames.size()), 0, kColumns, 0);
    EXPECT_TRUE(test::MatchesGolden(s, "digital"));
    for (size_t c = 0; c < 8; ++c) {
        const int base = kTallClient - setup.offset[c];
        const int h = int(c % 4 + 1) * 10;
        const int low = setup.inverted[c] ? base + h : base, high = setup.inverted[c] ? base : base + h;
        // Column 1 is low for every line (all bits clear), a long stretch of
        // high is flat at its high row.
        EXPECT_EQ(ColumnRange(s, kPlotLeft + 1, uint8_t(c + 1)), std::make_pair(low, low)) << c;
        const int period = 3 + 2 * int(c);
        EXPECT_EQ(ColumnRange(s, kPlotLeft + period + 1, uint8_t(c + 1)), std::make_pair(high, high)) << c;
    }
}

TEST(RasterizeTraces, DigitalLinesStayInsideTheSurface) {
    struct Case {
        int r0, amp;
        bool inverted;
        int low, high;
    } cases[] = {
        {30, 1, false, 30, 70},                // 2 divisions of 20
        {30, 1, true, 70, 30},
        {-5, 3, false, 0, 75},                 // below the bottom: the height shrinks
        {-100, 3, false, 0, 0},
        {90, 1, false, 90, kTopRow},           // the top cuts the height
        {500, 0, false, kTopRow, kTopRow},
        {500, 0, true, kTopRow, kTopRow},
    };
    const std::vector<uint8_t> frames = {0, 0, 0, 1, 1, 1};
    for (const Case& c : cases) {
        TraceSetup setup = Traces(1);
        setup.digital = true;
        setup.offset[0] = kClient - c.r0;
        setup.ampIndex[0] = c.amp;
        setup.inverted[0] = c.inverted;
        Surface8 s(kWidth, kHeight);
        RasterizeTraces(s, setup, frames.data(), uint32_t(frames.size()), 0, 6, 0);
        EXPECT_EQ(ColumnRange(s, kPlotLeft + 0, 1), std::make_pair(c.low, c.low)) << c.r0;
        EXPECT_EQ(ColumnRange(s, kPlotLeft + 4, 1), std::make_pair(c.high, c.high)) << c.r0;
    }
    // A hidden line, or one whose input is not a line, draws nothing.
    for (int which : {0, 1}) {
        TraceSetup setup = Traces(1);
        setup.digital = true;
        if (which == 0) setup.on[0] = false;
        else setup.input[0] = 8;
        Surface8 s(kWidth, kHeight);
        RasterizeTraces(s, setup, frames.data(), uint32_t(frames.size()), 0, 6, 0);
        EXPECT_TRUE(Blank(s)) << which;
    }
}

// Live traces take the calibration of the channel's input, stored ones that
// of the channel; raw-byte frames are unsigned.
TEST(RasterizeTraces, CalibrationSourceAndRawBytes) {
    const std::vector<uint8_t> frames = Frames({{0, 0, 0}, {0, 0, 0}});
    for (bool running : {true, false}) {
        TraceSetup setup = Traces(2);
        setup.running = running;
        setup.input[0] = 1;
        setup.gain[0] = 0.0f;     // channel 0's own entry: no scale
        setup.calOffset[1] = 7;   // input 1: moves the line up 7 rows
        setup.on[1] = false;
        Surface8 s(kWidth, kHeight);
        RasterizeTraces(s, setup, frames.data(), uint32_t(frames.size()), 0, 3, 0);
        EXPECT_EQ(ColumnRange(s, kPlotLeft, 1), running ? std::make_pair(57, 57) : std::make_pair(-1, -1));
    }
    const std::vector<uint8_t> raw = {200, 10, 200, 10};
    TraceSetup setup = Traces(2);
    setup.sampleBytes = 1;
    setup.offset = {90, 50};
    Surface8 s(kWidth, kHeight);
    RasterizeTraces(s, setup, raw.data(), uint32_t(raw.size()), 0, 2, 0);
    EXPECT_EQ(ColumnRange(s, kPlotLeft, 1), std::make_pair(kTopRow, kTopRow)); // 10 + 200, clamped
    EXPECT_EQ(ColumnRange(s, kPlotLeft, 2), std::make_pair(60, 60));
}

TEST(TraceSetupFrom, ReadsTheScopeSettings) {
    MemorySettingsStore profile;
    CScopeWnd scope(&profile, nullptr);
    scope.sampleFormat = FORMAT_ANALOG12;
    scope.channelCount = 3;
    scope.channelPosition[1] = 123;
    scope.channelGain[1] = 2;
    scope.channelOn[2] = 0;
    scope.channelOn[1] = 1;
    scope.channelInput[1] = 5;
    scope.invertMask = 0x02;
    scope.stepMillivolts[5] = 0.25f;
    scope.zeroOffset[5] = -17;
    scope.averaging = 0;
    scope.timeDivisor = 5;
    scope.timeView = 1;
    scope.pointsPerColumn = 2.5;

    TraceSetup s = TraceSetupFrom(scope, 700, -40, 45);
    EXPECT_EQ(s.channelCount, 3u);
    EXPECT_FALSE(s.digital);
    EXPECT_EQ(s.sampleBytes, 2);
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.samplesPerColumn, 2); // stopped, extremes, zoom 5
    EXPECT_EQ(s.clientHeight, 700);
    EXPECT_EQ(s.verticalShift, -40);
    EXPECT_EQ(s.pixelsPerDivision, 25);
    EXPECT_EQ(s.spectrumScale, 1.0);
    EXPECT_EQ(s.offset[1], 123);
    EXPECT_EQ(s.ampIndex[1], 2);
    EXPECT_TRUE(s.on[1]);
    EXPECT_FALSE(s.on[2]);
    EXPECT_TRUE(s.inverted[1]);
    EXPECT_FALSE(s.inverted[0]);
    EXPECT_EQ(s.input[1], 5);
    EXPECT_EQ(s.gain[5], 0.25f);
    EXPECT_EQ(s.calOffset[5], -17);

    scope.timeView = 0; // stopped spectrum: normalised, one line a column
    s = TraceSetupFrom(scope, 700, 0, 37);
    EXPECT_EQ(s.spectrumScale, 2.5);
    EXPECT_EQ(s.samplesPerColumn, 1);

    scope.sampleFormat = FORMAT_LOGIC4;
    scope.channelCount = 4;
    EXPECT_TRUE(TraceSetupFrom(scope, 700, 0, 37).digital);
    scope.sampleFormat = FORMAT_RAW;
    EXPECT_EQ(TraceSetupFrom(scope, 700, 0, 37).sampleBytes, 1);
}

} // namespace
