// The oscillogram view: stored repaints of an in-memory wave (tags, traces,
// the band rule, overlays), live sweeps (trigger marks, the single-renderer
// guard, the no-sync blink), colours, clamping and the splash picture.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "acquisition/ScopeWnd.h"
#include "display/Glyphs.h"
#include "display/Jpeg.h"
#include "display/Oscillogram.h"
#include "display/Render.h"
#include "platform/Bytes.h"
#include "platform/Settings.h"

using namespace tarvex;

namespace {

constexpr int kScreenW = 200, kScreenH = 120;
constexpr int kW = 200, kH = 100;
constexpr uint32_t kRed = 0xFF0000, kGrey = 0x808080;

// One channel of 12-bit samples, two to three bytes.
std::vector<uint8_t> Pack12(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        const uint16_t a = uint16_t(samples[i]), b = uint16_t(samples[i + 1]);
        out.push_back(uint8_t(a >> 8));
        out.push_back(uint8_t(b >> 8));
        out.push_back(uint8_t((a & 0xF0) | ((b >> 4) & 0x0F)));
    }
    return out;
}

class Texts : public OverlayText {
public:
    struct Call {
        int x, y, w, h;
        std::string text;
        uint32_t rgb;
        int align;
    };
    void DrawText(uint32_t*, int, int, const ClientRect&, int x, int y, int w, int h, const std::string& text, uint32_t rgb,
                  int align) override {
        calls.push_back({x, y, w, h, text, rgb, align});
        if (during) during();
    }
    std::vector<Call> calls;
    std::function<void()> during;
};

// A view of 200 x 100 on a 200 x 120 screen, 20 pixels a division, with one
// channel whose trace rises one pixel per 16 sample steps from a zero line
// at client y 50, drawn in red. Channel 2 is hidden.
class ViewFixture : public ::testing::Test {
protected:
    MemorySettingsStore profile;
    COscillogramView view{kScreenW, kScreenH};
    CScopeWnd scope{&profile, &view};
    std::vector<uint8_t> raw;

    void SetUp() override {
        view.SetClientSize(kW, kH);
        scope.sampleFormat = FORMAT_ANALOG12;
        scope.channelCount = 1;
        scope.palette[0] = kRed;
        scope.channelOn[0] = 1;
        scope.channelPosition[0] = 50;
        scope.channelGain[0] = 4; // 1000 mV a division
        scope.stepMillivolts[0] = 3.125f;
        scope.zeroOffset[0] = 0;
        scope.channelOn[1] = 0;
        scope.channelPosition[1] = 80;
        view.Attach(&scope);
    }
    // A triangle: 0 at point 0, rising 16 steps (one pixel) a point for 20
    // points, then falling again, period 40.
    // Further channels hold 0.
    void Store(size_t points, uint32_t modeByte = 0x80) {
        const uint32_t n = scope.channelCount.load();
        std::vector<int16_t> v(points * n);
        for (size_t i = 0; i < points; ++i) {
            const int k = int(i % 40);
            v[i * n] = int16_t(16 * (k < 20 ? k : 40 - k));
        }
        raw = Pack12(v);
        scope.SetMode({raw.data(), uint32_t(raw.size()), 0, 37, modeByte});
    }
    uint32_t Px(int x, int y) const { return view.BackBuffer()[size_t(y) * kW + size_t(x)] & 0xFFFFFF; }
    std::vector<uint32_t> Picture() const { return view.BackBuffer(); }
};

} // namespace

TEST(DelayText, Formats) {
    const std::pair<int32_t, const char*> cases[] = {
        {5, "50us"}, {150, "1.50ms"}, {1500, "15ms"}, {-5, "-50us"}, {0, "0us"},
        {9, "90us"}, {10, "0.10ms"}, {-999, "-9.99ms"}, {1000, "10ms"}, {-1550, "-15ms"}};
    for (const auto& [d, text] : cases) EXPECT_EQ(FormatDelayText(d), text) << d;
}

TEST(LegendText, VoltsAndTimes) {
    const std::pair<double, const char*> volts[] = {{50, "50mV"}, {1000, "1V"}, {5000, "5V"}, {500000, "500V"},
                                                    {2000000, "2kV"}, {-200, "-200mV"}};
    for (const auto& [mv, text] : volts) EXPECT_EQ(LegendVoltage(mv), text) << mv;
    const std::pair<double, const char*> times[] = {{0.0001, "100us"}, {0.0015, "1.5ms"}, {2, "2s"}, {0, "0s"}};
    for (const auto& [sec, text] : times) EXPECT_EQ(LegendTime(sec), text) << sec;
}

// The read-outs go through the view's text drawer: volts per division beside
// each shown channel's tag (its input divider included) in its colour, the
// time per division and the time at the left edge in the grid colour. Off,
// nothing is written.
TEST_F(ViewFixture, LegendReadOuts) {
    Texts texts;
    view.SetOverlayText(&texts);
    scope.channelCount = 2;
    scope.inputDivider[0] = 10;
    scope.sampleRate = 100000;
    Store(20000, 0x82); // zoom 5
    view.SetFirstVisible(1000);
    view.PaintStored();
    EXPECT_TRUE(texts.calls.empty()) << "off unless asked for";
    view.SetLegend(true);
    view.PaintStored();
    bool volts = false, time = false;
    for (const Texts::Call& c : texts.calls) {
        if (c.text == "10V/div") {
            volts = true;
            EXPECT_EQ(c.rgb, kRed);
            EXPECT_LE(c.y + c.h, 50) << "above the zero line, beside the tag";
            EXPECT_EQ(c.x, 26);
        }
        EXPECT_EQ(c.text.find("V/div") != std::string::npos && c.rgb != kRed, false) << "hidden channel 2: " << c.text;
        // 20 pixels a division x 5 points a column / 100 kHz; point 1000 is 10 ms.
        if (c.text == "1ms/div  at 10ms") time = true;
    }
    EXPECT_TRUE(volts);
    EXPECT_TRUE(time);
}

TEST_F(ViewFixture, StoredTagsTraceAndHiddenChannel) {
    scope.channelCount = 2;
    Store(1000);
    view.PaintStored();
    // Tag 1 spans client y 45..56 at the left edge; its bottom row is blank.
    EXPECT_EQ(Px(0, 45), kRed);
    EXPECT_EQ(Px(0, 56), 0u);
    // The hidden channel has no tag.
    for (int y = 70; y < 90; ++y) EXPECT_EQ(Px(0, y), 0u) << y;
    // Point k sits in column k: rows 50 - k on the rising slope.
    EXPECT_EQ(Px(24 + 0, 50), kRed);
    EXPECT_EQ(Px(24 + 10, 40), kRed);
    EXPECT_EQ(Px(24 + 20, 30), kRed);
    EXPECT_EQ(Px(24 + 40, 50), kRed);
    EXPECT_EQ(Px(24 + 10, 50), 0u);
    // The grid: a dot on the plot's bottom edge (client y clientHeight - 25).
    EXPECT_EQ(Px(24, kH - 25), kGrey);
}

TEST_F(ViewFixture, BandRepaintMatchesAFullRepaint) {
    Store(4000);
    COscillogramView reference{kScreenW, kScreenH};
    reference.SetClientSize(kW, kH);
    reference.Attach(&scope);
    struct Case {
        ClientRect rect;
        int32_t first;
    };
    // Bands inside the plot (band buffer) and from the left strip (whole rows).
    const Case cases[] = {{{100, 0, 140, kH}, 5}, {{10, 0, 60, kH}, 7}, {{24, 0, 25, kH}, 3}, {{150, 0, kW, kH}, 0}};
    // Waveform: the first visible point; spectrum: the first line.
    auto check = [&](auto setFirst) {
        for (const Case& c : cases) {
            setFirst(view, 0);
            view.PaintStored();
            const std::vector<uint32_t> before = Picture();
            setFirst(view, c.first);
            view.PaintStored(c.rect);
            setFirst(reference, c.first);
            reference.PaintStored();
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const size_t i = size_t(y) * kW + size_t(x);
                    const bool inside = x >= c.rect.left && x < c.rect.right;
                    ASSERT_EQ(view.BackBuffer()[i], inside ? reference.BackBuffer()[i] : before[i])
                        << "rect " << c.rect.left << ".." << c.rect.right << " at " << x << "," << y;
                }
        }
    };
    check([](COscillogramView& v, int32_t first) { v.SetFirstVisible(first); });

    // The spectrum of 512 points: 256 lines, more than the plot shows.
    scope.spectrumPoints = 9;
    scope.timeView = 0;
    const uint32_t lines = scope.StoredSpectrum(0, 0);
    ASSERT_EQ(lines, 256u);
    view.SpectrumChanged(lines);
    reference.SpectrumChanged(lines);
    check([](COscillogramView& v, int32_t first) { v.SetSpectrumPosition(first); });
    // Past the last line nothing is drawn: the band shows the grid alone.
    view.SetSpectrumPosition(250);
    view.PaintStored();
    for (int y = 0; y < 50; ++y) EXPECT_NE(Px(24 + 20, y), kRed) << y;
}

TEST_F(ViewFixture, ZoomedEnvelopeDrawsEveryColumn) {
    Store(4000, 0x01); // averaging off, time-base index 1: two points a column
    view.PaintStored();
    // Column c holds points 2c and 2c + 1: the triangle at half the width.
    EXPECT_EQ(Px(24 + 5, 40), kRed);
    EXPECT_EQ(Px(24 + 10, 30), kRed);
    EXPECT_EQ(Px(24 + 20, 50), kRed);
}

// Far zoomed out the decoded columns are kept for the next repaint; a repaint
// draws the same picture as a view of its own, and another recording set in
// the same buffer is decoded anew, never drawn from the columns kept.
TEST_F(ViewFixture, FarOutColumnsKeptOnlyForTheirRecording) {
    Store(400000);
    scope.timeDivisor = 500;
    COscillogramView reference{kScreenW, kScreenH};
    reference.SetClientSize(kW, kH);
    reference.Attach(&scope);
    view.PaintStored();
    const std::vector<uint32_t> first = Picture();
    view.PaintStored(); // from the columns kept
    EXPECT_EQ(Picture(), first);
    reference.PaintStored();
    EXPECT_EQ(reference.BackBuffer(), first);

    // Half the signal's height, written into the same buffer.
    const uint8_t* before = raw.data();
    std::vector<int16_t> v(400000);
    for (size_t i = 0; i < v.size(); ++i) {
        const int k = int(i % 40);
        v[i] = int16_t(8 * (k < 20 ? k : 40 - k));
    }
    const std::vector<uint8_t> half = Pack12(v);
    std::copy(half.begin(), half.end(), raw.begin());
    ASSERT_EQ(raw.data(), before);
    scope.SetMode({raw.data(), uint32_t(raw.size()), 0, 37, 0x80});
    scope.timeDivisor = 500;
    view.PaintStored();
    reference.PaintStored();
    EXPECT_NE(Picture(), first);
    EXPECT_EQ(Picture(), reference.BackBuffer());
}

TEST_F(ViewFixture, SelectionMarkersAndBookmarks) {
    Store(1000);
    Texts texts;
    view.SetOverlayText(&texts);
    view.PaintStored();
    const std::vector<uint32_t> plain = Picture();
    auto old = [&](int x, int y) { return plain[size_t(y) * kW + size_t(x)] & 0xFFFFFF; };

    // Selection 30..50 inverts plot columns 30..49 over the full height.
    ViewOverlay o;
    o.selectionStart = 50;
    o.selectionEnd = 30;
    view.SetOverlay(o);
    view.PaintStored();
    for (int y : {0, 40, kH - 1}) {
        EXPECT_EQ(Px(24 + 30, y), old(24 + 30, y) ^ 0xFFFFFF);
        EXPECT_EQ(Px(24 + 49, y), old(24 + 49, y) ^ 0xFFFFFF);
        EXPECT_EQ(Px(24 + 29, y), old(24 + 29, y));
        EXPECT_EQ(Px(24 + 50, y), old(24 + 50, y));
    }
    o.selectionStart = o.selectionEnd = -1;

    // Marker 2 at point 40 (column 40, first visible 0), XOR green above the
    // bottom strip, with its handle from the surface's top block.
    o.marker2 = 40;
    view.SetOverlay(o);
    view.PaintStored();
    EXPECT_EQ(Px(64, 0), old(64, 0) ^ 0x00FF00);
    EXPECT_EQ(Px(64, kH - 25), old(64, kH - 25) ^ 0x00FF00);
    bool handle = false;
    for (int j = 0; j < 14; ++j)
        for (int i = 0; i < 14; ++i) {
            const uint32_t src = view.Working().Palette()[view.Working().Row(view.Working().Height() - 1 - j)[27 + i]];
            if (56 + i == 64 && kH - 25 + j < kH - 24) continue; // under the line
            EXPECT_EQ(Px(56 + i, kH - 25 + j), old(56 + i, kH - 25 + j) ^ src) << i << "," << j;
            handle |= src != 0;
        }
    EXPECT_TRUE(handle) << "the handle block holds the marker glyph";
    // Marker 1 on the same column draws no second line.
    o.marker1 = 40;
    o.cursorMode = 1;
    view.SetOverlay(o);
    view.PaintStored();
    EXPECT_EQ(Px(64, 10), old(64, 10) ^ 0x00FF00);
    o.marker1 = o.marker2 = -1;
    o.cursorMode = 0;

    // Bookmarks: one outside the view, the current one at point 80 with its
    // flag and comment; zoom 1 puts it in column 80.
    view.SetBookmarks({{5000, "far"}, {80, "here"}});
    o.currentBookmark = 1;
    view.SetOverlay(o);
    texts.calls.clear();
    view.PaintStored();
    EXPECT_EQ(Px(104, 0), old(104, 0) ^ 0x00FFFF);
    EXPECT_EQ(Px(103, kH - 24), old(103, kH - 24) ^ 0x00FFFF) << "flag tip";
    EXPECT_EQ(Px(98, kH - 1), old(98, kH - 1) ^ 0x00FFFF) << "flag block, left";
    EXPECT_EQ(Px(109, kH - 1), old(109, kH - 1) ^ 0x00FFFF) << "flag block, right";
    EXPECT_EQ(Px(97, kH - 1), old(97, kH - 1));
    EXPECT_EQ(Px(110, kH - 1), old(110, kH - 1));
    ASSERT_EQ(texts.calls.size(), 1u);
    EXPECT_EQ(texts.calls[0].text, "here");
    EXPECT_EQ(texts.calls[0].x, 80 + 31);
    EXPECT_EQ(texts.calls[0].y + texts.calls[0].h, kH) << "bottom-aligned with the client";
}

TEST_F(ViewFixture, LevelPreviewLine) {
    Store(1000);
    ViewOverlay o;
    o.levelPreviewChannel = 0;
    o.levelPreview = 50; // 0.5 V at 1 V a division, 20 pixels: 10 up
    view.SetOverlay(o);
    view.PaintStored();
    EXPECT_EQ(Px(24, 40), 0x00FF00u);
    EXPECT_EQ(Px(kW - 1, 40), 0x00FF00u);
    EXPECT_NE(Px(23, 40), 0x00FF00u);
}

TEST_F(ViewFixture, PaletteReloadedOnRepaintBackground) {
    Store(1000);
    view.PaintStored();
    ASSERT_EQ(Px(24 + 10, 40), kRed);
    scope.palette[0] = 0x0000FF;
    view.PaintStored();
    EXPECT_EQ(Px(24 + 10, 40), kRed) << "colours reload only when asked";
    scope.repaintBackground = 1;
    view.PaintStored();
    EXPECT_EQ(Px(24 + 10, 40), 0x0000FFu);
    EXPECT_EQ(scope.repaintBackground.load(), 0);
}

TEST_F(ViewFixture, ClientTallerThanTheScreen) {
    Store(1000);
    const int tall = 300;
    view.SetClientSize(kW, tall);
    scope.channelPosition[0] = -100000; // far above the window: clamped
    view.PaintStored();
    const auto& p = view.BackBuffer();
    ASSERT_EQ(p.size(), size_t(kW) * tall);
    // Surface rows reach 159; the clamped trace sits on row 145.
    EXPECT_EQ(p[size_t(tall - 145) * kW + 24 + 10] & 0xFFFFFF, kRed);
    EXPECT_EQ(p[size_t(10) * kW + 30] & 0xFFFFFF, 0u) << "no surface behind the top rows";
}

TEST_F(ViewFixture, SplashWhenEmptyAndNothingWhenDamaged) {
    std::vector<uint32_t> solid(40 * 20, 0xFFFF0000u);
    const std::vector<uint8_t> jpeg = EncodeRgbJpeg(40, 20, solid.data(), 40, 90);
    ASSERT_FALSE(jpeg.empty());
    ASSERT_TRUE(view.LoadSplash(jpeg.data(), jpeg.size()));
    view.PaintStored();
    EXPECT_EQ(Px(0, 0), kDesktopColour);
    const uint32_t centre = Px(kW / 2, kH / 2);
    EXPECT_GT(centre >> 16, 0xF0u) << "the splash centred";
    EXPECT_LT(centre & 0xFFFF, 0x1010u);
    EXPECT_EQ(Px((kW - 40) / 2 - 1, kH / 2), kDesktopColour);

    const std::vector<uint8_t> damaged(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2));
    EXPECT_FALSE(view.LoadSplash(damaged.data(), damaged.size()));
    EXPECT_FALSE(view.HasSplash());
    view.PaintStored();
    EXPECT_EQ(Px(kW / 2, kH / 2), kDesktopColour);
}

TEST(Splash, BuiltInPictureDecodes) {
    COscillogramView view{320, 240};
    EXPECT_TRUE(view.HasSplash());
}

// ---------------------------------------------------------------------------
// Live sweeps, drawn straight from a ring of frames.

namespace {

class SweepFixture : public ViewFixture {
protected:
    std::vector<uint8_t> ring = std::vector<uint8_t>(2 * 400); // 400 frames of one channel, all 0
    uint64_t seq = 0;
    std::vector<uint32_t> pic;

    void SetUp() override {
        ViewFixture::SetUp();
        scope.sampleRate = 100000;
        scope.syncControl = 0; // channel 1
        scope.syncLevel = 100; // 1 V: one division above the zero line
        scope.syncDelay = 10;  // 100 us = 10 points to the right
        scope.redrawCountdown = 60;
    }
    bool Sweep(uint32_t count = 300) {
        view.PaintSweep({ring.data(), nullptr, uint32_t(ring.size())}, 0, count);
        int w = 0, h = 0;
        return view.TakePicture(pic, w, h, seq) && w == kW && h == kH;
    }
    uint32_t P(int x, int y) const { return pic[size_t(y) * kW + size_t(x)] & 0xFFFFFF; }
};

} // namespace

TEST_F(SweepFixture, TriggerLevelColumnAndDelayArrow) {
    Texts texts;
    view.SetOverlayText(&texts);
    ASSERT_TRUE(Sweep());
    // Level row: client y = offset - 20 = 30 across the plot.
    for (int x : {25, 101, kW - 1}) EXPECT_EQ(P(x, 30), kGrey) << x;
    EXPECT_NE(P(10, 30), kGrey);
    // Trigger column at 4 divisions (plot column 80), delay column 10 left.
    for (int y : {0, 20, 70, 74}) {
        EXPECT_EQ(P(24 + 80, y), kGrey) << y;
        EXPECT_EQ(P(24 + 70, y), kGrey) << y;
    }
    EXPECT_NE(P(24 + 80, 80), kGrey) << "the column stops above the bottom strip";
    // The left arrow (glyph 8) at x = 80 - 12, rows 18 .. 7.
    Surface8 ref(kScreenW + 24, kScreenH + 40);
    GlyphAt(ref, 68, 19, kDelayArrowLeft);
    bool drawn = false;
    for (int j = 0; j < kGlyphHeight; ++j)
        for (int i = 0; i < kGlyphWidth; ++i) {
            const uint8_t idx = ref.Row(18 - j)[68 + i];
            EXPECT_EQ(P(68 + i, kH - 18 + j), view.Working().Palette()[idx]) << i << "," << j;
            drawn |= idx != 0;
        }
    EXPECT_TRUE(drawn);
    // The trace on its zero line, the tag beside it.
    EXPECT_EQ(P(24 + 150, 50), kRed);
    EXPECT_EQ(P(0, 45), kRed);
    ASSERT_EQ(texts.calls.size(), 1u);
    EXPECT_EQ(texts.calls[0].text, "0.10ms");
    EXPECT_EQ(texts.calls[0].x, 80 - 4);
    EXPECT_EQ(texts.calls[0].w, 54);

    // A positive delay: the right arrow at m + 40, no second column inside
    // the plot when m + v falls outside it.
    scope.syncDelay = -200;
    ASSERT_TRUE(Sweep());
    GlyphAt(ref, 120, 19, kDelayArrowRight);
    for (int i = 0; i < kGlyphWidth; ++i)
        EXPECT_EQ(P(120 + i, kH - 18), view.Working().Palette()[ref.Row(18)[120 + i]]);
    for (int x = 24; x < kW; ++x)
        if (x != 104) {
            EXPECT_NE(P(x, 7), kGrey) << x;
        }
}

TEST_F(SweepFixture, SynchronizationOffDrawsNoMarks) {
    scope.syncControl = 8;
    ASSERT_TRUE(Sweep());
    EXPECT_NE(P(24 + 101, 30), kGrey);
    EXPECT_NE(P(24 + 80, 7), kGrey);
}

TEST_F(SweepFixture, NestedAndConcurrentCallsDrawNothing) {
    COscillogramView other{kScreenW, kScreenH};
    other.SetClientSize(kW, kH);
    other.Attach(&scope);
    Texts texts;
    uint64_t otherSeq = 0;
    std::vector<uint32_t> otherPic;
    int nested = 0;
    texts.during = [&] {
        ++nested;
        view.PaintSweep({ring.data(), nullptr, uint32_t(ring.size())}, 0, 300);
        other.PaintSweep({ring.data(), nullptr, uint32_t(ring.size())}, 0, 300);
        other.PaintStored();
        std::thread([&] { other.PaintSweep({ring.data(), nullptr, uint32_t(ring.size())}, 0, 300); }).join();
    };
    view.SetOverlayText(&texts);
    ASSERT_TRUE(Sweep());
    EXPECT_EQ(nested, 1) << "the nested sweep returned before drawing its text";
    EXPECT_EQ(seq, 1u) << "one picture published";
    int w, h;
    EXPECT_FALSE(other.TakePicture(otherPic, w, h, otherSeq)) << "the other view drew nothing";
    // Once the first sweep is done, the other view draws.
    other.PaintSweep({ring.data(), nullptr, uint32_t(ring.size())}, 0, 300);
    EXPECT_TRUE(other.TakePicture(otherPic, w, h, otherSeq));
}

TEST_F(SweepFixture, NoSyncIconBlinksAfterSixtySweeps) {
    const uint32_t iconRed = NoSyncIcon()[4 * kNoSyncIconSize + 24] & 0xFFFFFF;
    for (int k = 1; k < 60; ++k) {
        ASSERT_TRUE(Sweep());
        ASSERT_NE(P(24, 4), iconRed) << k;
    }
    ASSERT_TRUE(Sweep());
    EXPECT_EQ(P(24, 4), iconRed);
    EXPECT_EQ(view.BlinkCounter(), 0x814);
    for (int k = 1; k < 20; ++k) ASSERT_TRUE(Sweep());
    EXPECT_EQ(P(24, 4), iconRed) << "shown for 20 sweeps";
    ASSERT_TRUE(Sweep());
    EXPECT_NE(P(24, 4), iconRed) << "then hidden";
    // A synchronized sweep re-arms the counter: no icon for another 59.
    scope.redrawCountdown = 60;
    for (int k = 1; k < 60; ++k) {
        ASSERT_TRUE(Sweep());
        ASSERT_NE(P(24, 4), iconRed) << k;
    }
    // A repaint without new samples does not count.
    const int32_t before = view.BlinkCounter();
    ASSERT_TRUE(Sweep(0));
    EXPECT_EQ(view.BlinkCounter(), before);
}

TEST_F(SweepFixture, MarkersOnTheSurface) {
    ASSERT_TRUE(Sweep());
    const std::vector<uint32_t> plain = pic;
    ViewOverlay o;
    o.marker2 = 30;
    o.marker1 = 60;
    view.SetOverlay(o);
    ASSERT_TRUE(Sweep());
    // XOR of index 10 into the palette indices: black becomes the marker
    // green, a grid dot (9) index 3.
    EXPECT_EQ(P(24 + 30, 10), 0x00FF00u);
    EXPECT_EQ(P(24 + 60, 10), scope.palette[(kGridIndex ^ kMarkerIndex) - 1] & 0xFFFFFF);
    EXPECT_EQ(P(24 + 45, 10), plain[10 * kW + 69] & 0xFFFFFF);
}

namespace {
int32_t NoPlugin(uint32_t, uint32_t, void*) { return 0; }

struct RecordingHook : PluginDrawHook {
    int32_t result = 3;
    int draws = 0;
    std::vector<int32_t> factors;
    PluginDrawInfo seen{};
    int32_t Draw(uint32_t* picture, int width, int, PluginDrawInfo& info) override {
        ++draws;
        seen = info;
        picture[size_t(10) * width + 200] = 0xFF123456; // the plug-in's overlay
        return result;
    }
    void TimeFactorChanged(int32_t factor) override { factors.push_back(factor); }
};
} // namespace

TEST_F(SweepFixture, PluginDrawsOverTheLivePicture) {
    RecordingHook hook;
    view.SetPluginDrawHook(&hook);
    ASSERT_TRUE(Sweep());
    EXPECT_EQ(hook.draws, 0) << "no plug-in running";

    scope.pluginProc = NoPlugin;
    scope.inputDivider[0] = 10;
    scope.Access(28, 0, 1); // channel 1 inverted
    ASSERT_TRUE(Sweep());
    EXPECT_EQ(hook.draws, 1);
    EXPECT_EQ(P(200, 10), 0x123456u);
    EXPECT_EQ(hook.seen.plotLeft, 24);
    EXPECT_EQ(hook.seen.plotRight, kW);
    EXPECT_EQ(hook.seen.plotBottom, kH - 24);
    EXPECT_EQ(hook.seen.pictureWidth, kW);
    const double ppd = double(PixelsPerDivision(view.GridCode()));
    const int input0 = scope.channelInput[0] & 7;
    EXPECT_DOUBLE_EQ(-hook.seen.voltsPerPixel[0], double(scope.inputDivider[input0].load()) *
                                                     kAmplitudeTable[scope.channelGain[0]] * 0.001 / ppd);
    EXPECT_EQ(hook.seen.zeroLine[0], scope.channelPosition[0].load());
    EXPECT_EQ(hook.seen.voltsPerPixel[1], 0.0) << "only the channels in use are filled";
    EXPECT_EQ(hook.seen.scrollOffset, view.VerticalShift());
    EXPECT_EQ(scope.pluginTimeFactor.load(), 3);
    EXPECT_EQ(hook.factors, std::vector<int32_t>{3});
    EXPECT_NE(P(24 + 80, 7), kGrey) << "no trigger marks while a plug-in draws";
    EXPECT_NE(P(24 + 101, 30), kGrey);

    // The plot's time read-out says what a division spans with the factor.
    Texts texts;
    view.SetOverlayText(&texts);
    view.SetLegend(true);
    ASSERT_TRUE(Sweep()); // the same factor again: nothing to tell
    const double perDivision = double(PixelsPerDivision(view.GridCode())) *
                               double(std::max(1u, scope.decimation.load())) / double(scope.sampleRate.load());
    bool legend = false;
    for (const Texts::Call& c : texts.calls) legend |= c.text == LegendTime(3 * perDivision) + "/div";
    EXPECT_TRUE(legend);
    view.SetLegend(false);
    view.SetOverlayText(nullptr);
    hook.result = -1;     // counts as 1
    ASSERT_TRUE(Sweep());
    EXPECT_EQ(hook.factors, (std::vector<int32_t>{3, 1}));
    EXPECT_EQ(scope.pluginTimeFactor.load(), 1);
    hook.result = -7;     // so does any other result below 1
    ASSERT_TRUE(Sweep());
    hook.result = INT32_MAX; // and a huge one is capped
    ASSERT_TRUE(Sweep());
    EXPECT_EQ(hook.factors, (std::vector<int32_t>{3, 1, kMaxPluginTimeFactor}));
    scope.pluginProc = nullptr;
    view.SetPluginDrawHook(nullptr);
}
