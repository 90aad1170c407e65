// The marker-values block: its record against hand-written bytes, and the
// values at the markers computed from a small stored recording, from a
// stored spectrum and from a live ring, against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "acquisition/MarkerValues.h"
#include "acquisition/ScopeWnd.h"
#include "support/LiveFeed.h"

using namespace tarvex;
using tarvex::test::Pack12;

namespace {

void PutBytes(std::vector<uint8_t>& v, size_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) v[at++] = b;
}

TEST(MarkerValuesRecord, LayoutMatchesTheFixture) {
    MarkerValues m;
    m.marker1[0] = {1.5, 2.0, -0.25};
    m.marker2[7] = {0.5, 1.0, -1.0};
    m.marker1Position = 0x01020304;
    m.marker2Position = -1;
    m.cursorPosition = 7;

    std::vector<uint8_t> expected(MARKER_VALUES_BYTES, 0);
    PutBytes(expected, 8, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F});   // 1.5
    PutBytes(expected, 16, {0, 0, 0, 0, 0, 0, 0x00, 0x40});  // 2.0
    PutBytes(expected, 24, {0, 0, 0, 0, 0, 0, 0xD0, 0xBF});  // -0.25
    PutBytes(expected, 368, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}); // marker 2, channel 8: 0.5
    PutBytes(expected, 376, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}); // 1.0
    PutBytes(expected, 384, {0, 0, 0, 0, 0, 0, 0xF0, 0xBF}); // -1.0
    PutBytes(expected, 392, {0x04, 0x03, 0x02, 0x01});
    PutBytes(expected, 396, {0xFF, 0xFF, 0xFF, 0xFF});
    PutBytes(expected, 400, {0x07, 0, 0, 0});

    std::vector<uint8_t> bytes(MARKER_VALUES_BYTES, 0xAA);
    SerializeMarkerValues(m, bytes.data());
    EXPECT_EQ(bytes, expected);

    // The bytes that are not ours are ignored when read.
    PutBytes(expected, 0, {1, 2, 3, 4, 5, 6, 7, 8});
    PutBytes(expected, 404, {9, 9, 9, 9});
    MarkerValues back;
    ASSERT_TRUE(ParseMarkerValues(expected.data(), expected.size(), back));
    EXPECT_EQ(back, m);

    MarkerValues untouched;
    untouched.cursorPosition = 42;
    EXPECT_FALSE(ParseMarkerValues(expected.data(), MARKER_VALUES_BYTES - 1, untouched));
    EXPECT_FALSE(ParseMarkerValues(nullptr, MARKER_VALUES_BYTES, untouched));
    EXPECT_EQ(untouched.cursorPosition, 42);
}

// Twenty frames of two 12-bit channels. Channel 0: step 0.5 mV, divider 10,
// zero offset 16, so v = (s + 16) x 0.005 V. Channel 1: step 1 mV, inverted,
// so v = -s x 0.001 V.
class StoredFixture : public ::testing::Test {
protected:
    CScopeWnd scope{nullptr, nullptr};
    std::vector<uint8_t> raw;
    static constexpr int16_t kChannel0[20] = {160, 320, 480, -160, 0,  16, 32, 48, 64,  80,
                                              0,   0,   0,   0,    0,  0,  0,  0,  320, 640};

    void SetUp() override {
        scope.sampleFormat = FORMAT_ANALOG12;
        scope.channelCount = 2;
        for (int f = 0; f < 20; ++f) Pack12(raw, kChannel0[f], int16_t(1600 + 16 * f));
        scope.SetMode({raw.data(), uint32_t(raw.size()), 0, 37, 2}); // time-base index 2: zoom 5
        scope.stepMillivolts[0] = 0.5f;
        scope.inputDivider[0] = 10;
        scope.zeroOffset[0] = 16;
        scope.stepMillivolts[1] = 1.0f;
        scope.invertMask = 0x02;
    }
};

TEST_F(StoredFixture, ValuesOfOneColumnAtTheMarkers) {
    ASSERT_EQ(scope.State(), ScopeState::Stored);
    ASSERT_EQ(scope.timeDivisor.load(), 5u);
    struct Case {
        const char* what;
        StoredMarkerState state;
        int which;
        int32_t position, cursor;
        MarkerChannelValues channel0, channel1;
    } cases[] = {
        // Samples 0..4 of channel 0: 0.88, 1.68, 2.48, -0.72, 0.08 V. Channel
        // 1 is inverted: its largest sample (1664) gives its minimum.
        {"marker 2 is a time point", {.marker2 = 0}, 2, 0, -1, {0.88, 2.48, -0.72}, {-1.632, -1.600, -1.664}},
        // Marker 1 is a plot column: 2 + 5 x 1 = time point 7, samples 7..11.
        {"marker 1 is a column", {.marker1 = 1, .firstVisible = 2}, 1, 7, -1,
         {(0.32 + 0.40 + 0.48 + 0.08 + 0.08) / 5, 0.48, 0.08}, {-1.744, -1.712, -1.776}},
        // Cursor mode: marker 1 keeps its time point, the values come from
        // the cursor's column (time point 5, samples 5..9).
        {"cursor mode", {.marker1 = 0, .cursorColumn = 1, .cursorMode = true}, 1, 0, 5,
         {(0.16 + 0.24 + 0.32 + 0.40 + 0.48) / 5, 0.48, 0.16}, {-1.712, -1.680, -1.744}},
        // Only two samples left at time point 18: their mean, not a fifth of
        // their sum.
        {"the last, short column", {.marker2 = 18}, 2, 18, -1, {(1.68 + 3.28) / 2, 3.28, 1.68},
         {-1.896, -1.888, -1.904}},
        {"past the end", {.marker2 = 20}, 2, -1, -1, {}, {}},
        {"not set", {.marker2 = -1}, 2, -1, -1, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MarkerValues block;
        UpdateMarkerValues(scope, c.state, c.which, block);
        const int32_t position = c.which == 1 ? block.marker1Position : block.marker2Position;
        const MarkerChannelSet& v = c.which == 1 ? block.marker1 : block.marker2;
        EXPECT_EQ(position, c.position);
        EXPECT_EQ(block.cursorPosition, c.cursor);
        if (position < 0) continue;
        const MarkerChannelValues* expected[2] = {&c.channel0, &c.channel1};
        for (size_t ch = 0; ch < 2; ++ch) {
            EXPECT_NEAR(v[ch].mean, expected[ch]->mean, 1e-9) << ch;
            EXPECT_NEAR(v[ch].maximum, expected[ch]->maximum, 1e-9) << ch;
            EXPECT_NEAR(v[ch].minimum, expected[ch]->minimum, 1e-9) << ch;
        }
        for (size_t ch = 2; ch < 8; ++ch) EXPECT_EQ(v[ch], MarkerChannelValues{}) << "channels not in use";
    }
}

// Zoomed out beyond 1:200 (Zoom to fit) a marker still covers its whole
// column: 500 samples, of which only the last 300 are raised.
TEST(StoredMarkerValues, AColumnBeyondTwoHundredSamples) {
    CScopeWnd scope{nullptr, nullptr};
    scope.sampleFormat = FORMAT_ANALOG12;
    scope.channelCount = 1;
    std::vector<uint8_t> raw;
    for (int f = 0; f < 1000; f += 2) Pack12(raw, int16_t(f < 200 ? 0 : 1600), int16_t(f + 1 < 200 ? 0 : 1600));
    scope.SetMode({raw.data(), uint32_t(raw.size()), 0, 37, 0});
    scope.stepMillivolts[0] = 1.0f;
    scope.inputDivider[0] = 1;
    scope.zeroOffset[0] = 0;
    scope.timeDivisor = 500;
    MarkerValues block;
    UpdateMarkerValues(scope, {.marker2 = 0}, 2, block);
    ASSERT_EQ(block.marker2Position, 0);
    EXPECT_NEAR(block.marker2[0].maximum, 1.6, 1e-9);
    EXPECT_NEAR(block.marker2[0].mean, 0.96, 1e-9);
}

TEST(StoredMarkerValues, LogicLinesAreZeroOrOne) {
    CScopeWnd scope{nullptr, nullptr};
    scope.sampleFormat = FORMAT_LOGIC8;
    scope.channelCount = 4;
    std::vector<uint8_t> raw = {0x00, 0x05, 0x0F};
    scope.SetMode({raw.data(), uint32_t(raw.size()), 0, 37, 0});
    scope.channelInput[3] = 7;   // channel 4 shows line 8
    scope.invertMask = 0x04;     // channel 3 inverted
    MarkerValues block;
    UpdateMarkerValues(scope, {.marker2 = 1}, 2, block);
    ASSERT_EQ(block.marker2Position, 1);
    const double expected[4] = {1.0, 0.0, 0.0, 0.0}; // lines 1, 2, 3 (inverted), 8 of 0x05
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(block.marker2[size_t(c)].mean, expected[c]) << c;
        EXPECT_EQ(block.marker2[size_t(c)].maximum, expected[c]) << c;
    }
}

// A stored spectrum of 1024 points has 512 lines; a marker beyond them has
// no values, however many lines the caller believes in, and reading a line
// leaves the spectrum in the store.
TEST(StoredMarkerValues, SpectrumLinesEndAtHalfTheTransform) {
    CScopeWnd scope{nullptr, nullptr};
    scope.sampleFormat = FORMAT_ANALOG12;
    scope.channelCount = 1;
    scope.spectrumPoints = 10;
    std::vector<uint8_t> raw;
    std::vector<int16_t> samples(2048);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(std::lround(16000.0 * std::sin(2 * 3.14159265358979 * 5.0 * double(i) / 1024)));
    for (size_t i = 0; i < samples.size(); i += 2) Pack12(raw, samples[i], samples[i + 1]);
    scope.SetMode({raw.data(), uint32_t(raw.size()), 0, 37, 0});
    scope.timeView = 0;
    scope.inputDivider[0] = 10;
    ASSERT_EQ(scope.StoredSpectrum(0, 0), 512u);

    MarkerChannelSet v;
    for (uint32_t claimed : {512u, 5000u}) {
        SCOPED_TRACE(claimed);
        ASSERT_TRUE(ValuesAtPosition(scope, 4, claimed, v)); // bin 5
        EXPECT_NEAR(v[0].mean, 16000 * 10 * 0.001, 1.0);
        EXPECT_EQ(v[0].maximum, v[0].mean);
        EXPECT_EQ(v[0].minimum, v[0].mean);
        EXPECT_TRUE(ValuesAtPosition(scope, 511, claimed, v));
        EXPECT_FALSE(ValuesAtPosition(scope, 512, claimed, v));
        EXPECT_FALSE(ValuesAtPosition(scope, 100000, claimed, v));
    }
    EXPECT_FALSE(ValuesAtPosition(scope, 0, 0, v)) << "no spectrum computed";

    // Markers are columns from the spectrum scroll position.
    MarkerValues block;
    StoredMarkerState state{.marker1 = 1, .marker2 = 10, .spectrumPosition = 502, .spectrumLines = 512};
    UpdateMarkerValues(scope, state, 1, block);
    UpdateMarkerValues(scope, state, 2, block);
    EXPECT_EQ(block.marker1Position, 503);
    EXPECT_EQ(block.marker2Position, -1) << "line 512 does not exist";
    ASSERT_TRUE(ValuesAtPosition(scope, 4, 512, v));
    EXPECT_NEAR(v[0].mean, 160.0, 1.0) << "the spectrum is still in the store";
}

// Live: channel 0 shows input 3 (step 2 mV), channel 1 input 0 (step 1 mV,
// zero offset -100); a ring of four points with their extremes.
TEST(LiveMarkerValues, FromTheRingWithItsExtremes) {
    CScopeWnd scope{nullptr, nullptr};
    scope.sampleFormat = FORMAT_ANALOG12;
    scope.channelCount = 2;
    scope.decimation = 10;
    scope.channelInput[0] = 3;
    scope.channelInput[1] = 0;
    scope.stepMillivolts[3] = 2.0f;
    scope.stepMillivolts[0] = 1.0f;
    scope.zeroOffset[0] = -100;
    const int16_t points[4][2] = {{100, 1100}, {200, 1200}, {300, 1300}, {400, 1400}};
    const int16_t extremes[8][2] = {{90, 1000}, {110, 1150}, {150, 1100}, {250, 1300},
                                    {320, 1350}, {280, 1250}, {400, 1400}, {400, 1400}};
    std::vector<uint8_t> ring(4 * 4 + 8 * 4);
    std::memcpy(ring.data(), points, sizeof points);
    std::memcpy(ring.data() + 16, extremes, sizeof extremes);
    const SweepRing sweep{ring.data(), ring.data() + 16, 16};

    MarkerValues block;
    // Columns 0..3 show points 2, 3, 0, 1.
    LiveMarkerValues(scope, sweep, 2, 4, 0, {.marker1 = 3, .marker2 = 0, .cursor = 1}, block);
    EXPECT_EQ(block.marker1Position, 30) << "time points: column x decimation";
    EXPECT_EQ(block.marker2Position, 0);
    EXPECT_EQ(block.cursorPosition, 10);
    // Marker 1 on point 1: 200 x 2 mV; pair 150/250.
    EXPECT_NEAR(block.marker1[0].mean, 0.4, 1e-9);
    EXPECT_NEAR(block.marker1[0].maximum, 0.5, 1e-9);
    EXPECT_NEAR(block.marker1[0].minimum, 0.3, 1e-9);
    EXPECT_NEAR(block.marker1[1].mean, 1.1, 1e-9);
    EXPECT_NEAR(block.marker1[1].maximum, 1.2, 1e-9);
    EXPECT_NEAR(block.marker1[1].minimum, 1.0, 1e-9);
    // Marker 2 on point 2: pair 320/280 in time order.
    EXPECT_NEAR(block.marker2[0].maximum, 0.64, 1e-9);
    EXPECT_NEAR(block.marker2[0].minimum, 0.56, 1e-9);

    // Cursor mode: values at the cursor, marker 1's position kept; columns
    // beyond the sweep have none.
    LiveMarkerValues(scope, sweep, 2, 4, 0, {.marker1 = 3, .marker2 = 4, .cursor = 0, .cursorMode = true}, block);
    EXPECT_EQ(block.marker1Position, 30);
    EXPECT_NEAR(block.marker1[0].mean, 0.6, 1e-9);
    EXPECT_EQ(block.marker2Position, -1);

    // Without extremes all three are the point.
    LiveMarkerValues(scope, {ring.data(), nullptr, 16}, 0, 4, 0, {.marker2 = 1}, block);
    EXPECT_NEAR(block.marker2[0].maximum, 0.4, 1e-9);
    EXPECT_NEAR(block.marker2[0].minimum, 0.4, 1e-9);
}

TEST(LiveMarkerValues, SpectrumLinesOnlyUpToHalfTheTransform) {
    CScopeWnd scope{nullptr, nullptr};
    scope.sampleFormat = FORMAT_ANALOG12;
    scope.channelCount = 1;
    scope.timeView = 0;
    scope.decimation = 4;
    // A long ring of lines whose values are their index.
    std::vector<uint8_t> ring(2 * 1000);
    for (int16_t i = 0; i < 1000; ++i) std::memcpy(ring.data() + 2 * i, &i, 2);
    MarkerValues block;
    // Shown from line 100, 20 columns, but the transform made only 110 lines.
    LiveMarkerValues(scope, {ring.data(), nullptr, uint32_t(ring.size())}, 100, 20, 110,
                     {.marker1 = 9, .marker2 = 10}, block);
    EXPECT_EQ(block.marker1Position, 109) << "spectrum positions are lines";
    EXPECT_NEAR(block.marker1[0].mean, 0.109, 1e-9);
    EXPECT_EQ(block.marker2Position, -1);
}

TEST(MarkerViewInfo, RateAndDetailFollowTheView) {
    CScopeWnd scope{nullptr, nullptr};
    scope.sampleFormat = FORMAT_ANALOG12;
    scope.channelCount = 3;
    scope.sampleRate = 1000000;
    std::vector<uint8_t> raw(3000);
    scope.SetMode({raw.data(), uint32_t(raw.size()), 0, 37, 1}); // zoom 2
    MarkerViewInfo info = MarkerViewInfoOf(scope);
    EXPECT_EQ(info.channelCount, 3);
    EXPECT_EQ(info.viewKind, 0);
    EXPECT_TRUE(info.detailAvailable);
    EXPECT_DOUBLE_EQ(info.rate, 1e6);

    scope.timeView = 0;
    scope.spectrumOrder = 12;
    scope.zoomStep = 5;
    info = MarkerViewInfoOf(scope);
    EXPECT_EQ(info.viewKind, 2);
    EXPECT_FALSE(info.detailAvailable);
    EXPECT_DOUBLE_EQ(info.rate, 1e6 / (5 * 4096.0));

    scope.timeDivisor = 1;
    scope.timeView = 1;
    scope.sampleFormat = FORMAT_LOGIC4;
    info = MarkerViewInfoOf(scope);
    EXPECT_EQ(info.viewKind, 1);
    EXPECT_FALSE(info.detailAvailable) << "one sample per column";
}

} // namespace
