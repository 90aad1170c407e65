// Synchronization of live sweeps, the calibration store and the spectrum of
// live and stored data, with raw data fed by hand in place of the reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "acquisition/RunControl.h"
#include "acquisition/ScopeWnd.h"
#include "platform/Settings.h"
#include "support/FakePort.h"
#include "support/LiveFeed.h"

using namespace tarvex;
using tarvex::test::Pack12;

namespace {

class SweepView : public ScopeView {
public:
    void PaintSweep(const SweepRing& ring, int32_t start, uint32_t count) override {
        std::lock_guard<std::mutex> lock(m);
        ++paints;
        lastStart = start;
        lastCount = count;
        lastRing = ring;
        const uint8_t* first = ring.points + (start > 0 ? size_t(start) * frameBytes : 0);
        lastPixels.assign(first, first + std::min<size_t>(64, ring.ringLength));
    }
    void Synchronized(uint64_t frame) override {
        std::lock_guard<std::mutex> lock(m);
        syncFrames.push_back(frame);
    }
    std::mutex m;
    uint32_t frameBytes = 2;
    int paints = 0;
    int32_t lastStart = 0;
    uint32_t lastCount = 0;
    SweepRing lastRing;
    std::vector<uint8_t> lastPixels;
    std::vector<uint64_t> syncFrames;
};

// One channel of 12-bit samples, packed two to three bytes.
std::vector<uint8_t> Pack12(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) test::Pack12(out, samples[i], samples[i + 1]);
    return out;
}

// A square wave of period 100 points: low (-1600) for the first half.
std::vector<int16_t> Square(size_t count, size_t phase = 0, int16_t low = -1600, int16_t high = 1600) {
    std::vector<int16_t> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = ((i + phase) % 100) < 50 ? low : high;
    return v;
}

// A live scope of one channel (or eight logic lines) whose decoded ring
// holds 2000 points; the drawing is 1000 wide, 25 pixels a division, so the
// synchronization point sits 101 points into the sweep.
class SyncFixture : public ::testing::Test {
protected:
    MemorySettingsStore profile;
    SweepView view;
    CScopeWnd scope{&profile, &view};
    test::LiveFeed feed;

    void StartAnalog(uint32_t channels = 1) {
        scope.stepMillivolts[0] = 1.0f;
        scope.zeroOffset[0] = 0;
        view.frameBytes = 2 * channels;
        feed.Start(scope, FORMAT_ANALOG12, channels, 4000 * channels, 45, 1);
    }
    void StartLogic() {
        view.frameBytes = 1;
        feed.Start(scope, FORMAT_LOGIC8, 8, 2000, 45, 1);
    }
    void Feed(const std::vector<uint8_t>& bytes) { feed.Feed(scope, bytes); }
    void Sync(uint32_t control, int32_t level, int32_t delay) {
        scope.syncControl = control;
        scope.syncLevel = level;
        scope.syncDelay = delay;
    }
};

} // namespace

TEST(SyncConversion, PlacementOfTheSweep) {
    struct Case {
        int64_t rate;
        int32_t delay;
        int64_t dp, after, search;
    };
    // Drawing 1000 wide, 25 pixels a division (P = 101), ring of 2000 points.
    const Case cases[] = {
        {100000, 0, 0, 899, 1101},
        {100000, 1, 1, 900, 1100},        // one point to the left
        {100000, -1, -1, 898, 1898},      // -1.5 truncates to -1
        {150000, 1, 2, 901, 1099},        // 1.5 rounds away from zero
        {150000, -1, -2, 897, 1897},
        {149999, 1, 1, 900, 1100},
        {100000, -2000, -2000, 1, 1001},  // raised to at least one point after
        {100000000, 50000, 50000000, 50000899, 2000 - 50000899},
    };
    for (const Case& c : cases) {
        const SyncGeometry g = SyncPlacement(c.rate, c.delay, 25, 1000, 2000);
        EXPECT_EQ(g.delayPoints, c.dp) << c.rate << " " << c.delay;
        EXPECT_EQ(g.before, 101);
        EXPECT_EQ(g.after, c.after) << c.rate << " " << c.delay;
        EXPECT_EQ(g.searchLength, c.search) << c.rate << " " << c.delay;
    }
}

TEST(SyncConversion, LevelInSteps) {
    struct Case {
        int32_t level;
        float step;
        int16_t zero;
        bool ok;
        int64_t steps;
    };
    const Case cases[] = {
        {100, 1.0f, 0, true, 1000},
        {-100, 1.0f, 0, true, -999},   // -999.5 truncates toward zero
        {150, 0.25f, 12, true, 5988},  // zero offset subtracted
        {1, 0.0001f, 0, true, 100000},
        {2147483647, 0.0001f, 0, true, 2147483647}, // clamped, never undefined
        {100, 0.0f, 5, false, 0},      // a factory block of zeros: no conversion
    };
    for (const Case& c : cases) {
        int64_t steps = 0;
        EXPECT_EQ(SyncLevelSteps(c.level, c.step, c.zero, steps), c.ok) << c.level;
        if (c.ok) {
            EXPECT_EQ(steps, c.steps) << c.level << " " << c.step;
        }
    }
}

TEST_F(SyncFixture, AnalogEdgePlacedFourDivisionsIn) {
    StartAnalog();
    Sync(0, 0, 0); // channel 0, rising, level 0
    Feed(Pack12(Square(2000)));
    // The write position is back at frame 0; the search starts 899 frames
    // before it (frame 1101) and the last rising edge at or before it is at
    // frame 1050, drawn 101 points from the left.
    std::lock_guard<std::mutex> lock(view.m);
    EXPECT_EQ(view.lastStart, 1050 - 101);
    EXPECT_EQ(view.lastCount, 2000u);
    EXPECT_EQ(view.lastRing.points, scope.Store());
    EXPECT_EQ(view.lastRing.ringLength, scope.storeSize.load());
    EXPECT_EQ(scope.redrawCountdown.load(), 60);
    ASSERT_EQ(view.syncFrames.size(), 1u);
    EXPECT_EQ(view.syncFrames[0], 1050u);
}

TEST_F(SyncFixture, EdgeDelayAndInversionMoveTheSweep) {
    struct Case {
        uint32_t control;
        int32_t level;
        int32_t delay;
        bool invert;
        int32_t start;
    };
    const Case cases[] = {
        {0, 0, 0, false, 949},
        {0x80000000u, 0, 0, false, 1100 - 101},   // falling edge at frame 1100
        {0, 0, 1, false, 950},                     // one point later at 100 000/s
        {0, 0, 0, true, 949},                      // inverted twice: same edge
        {0, 2000, 0, false, -1},                   // above the signal: no edge, free sweep kept
    };
    for (const Case& c : cases) {
        StartAnalog();
        Sync(c.control, c.level, c.delay);
        if (c.invert) scope.Access(28, 0, 1);
        Feed(Pack12(Square(1000))); // runs free: the ring has not filled yet
        Feed(Pack12(Square(1000, 1000)));
        std::lock_guard<std::mutex> lock(view.m);
        if (c.start >= 0) {
            EXPECT_EQ(view.lastStart, c.start) << c.control << " " << c.delay << " " << c.invert;
        } else {
            // The free-run sweep of the first batch was frozen and is shown.
            EXPECT_NE(view.lastRing.points, scope.Store());
            EXPECT_EQ(view.lastStart, 0);
        }
        if (c.invert) scope.Access(28, 0, 0);
    }
}

TEST_F(SyncFixture, StepOf64SynchronizesAndSmallerDoesNot) {
    for (int16_t high : {int16_t(48), int16_t(64)}) {
        StartAnalog();
        Sync(0, 0, 0);
        scope.zeroOffset[0] = 0;
        scope.stepMillivolts[0] = 1.0f;
        std::vector<int16_t> v = Square(2000, 0, 0, high);
        Feed(Pack12(v));
        std::lock_guard<std::mutex> lock(view.m);
        EXPECT_EQ(view.syncFrames.size(), high == 64 ? 1u : 0u) << high;
        view.syncFrames.clear();
    }
}

TEST_F(SyncFixture, RunsFreeUntilTheRingFilledAndForChannelsNotAcquired) {
    StartAnalog();
    Sync(0, 0, 0);
    Feed(Pack12(Square(1000)));
    {
        std::lock_guard<std::mutex> lock(view.m);
        EXPECT_EQ(view.lastStart, -1) << "the ring has not filled once";
        EXPECT_TRUE(view.syncFrames.empty());
    }
    Sync(1, 0, 0); // channel 1 of a one-channel acquisition
    Feed(Pack12(Square(2000)));
    {
        std::lock_guard<std::mutex> lock(view.m);
        EXPECT_EQ(view.lastStart, -1);
        EXPECT_TRUE(view.syncFrames.empty());
    }
    Sync(0, 0, 0);
    scope.stepMillivolts[0] = 0.0f; // no calibration to convert the level with
    Feed(Pack12(Square(200)));
    std::lock_guard<std::mutex> lock(view.m);
    EXPECT_EQ(view.lastStart, -1);
}

TEST_F(SyncFixture, LostSynchronizationFreezesTheLastSweep) {
    StartAnalog();
    Sync(0, 0, 0);
    Feed(Pack12(Square(2000)));
    std::vector<uint8_t> synced;
    {
        std::lock_guard<std::mutex> lock(view.m);
        ASSERT_EQ(view.lastStart, 949);
        synced = view.lastPixels;
    }
    // A flat signal pushes the edges out of the search range batch by batch.
    for (int i = 0; i < 20; ++i) Feed(Pack12(std::vector<int16_t>(100, 800)));
    std::vector<uint8_t> frozen;
    {
        std::lock_guard<std::mutex> lock(view.m);
        ASSERT_NE(view.lastRing.points, scope.Store()) << "the frozen sweep lives outside the store";
        EXPECT_EQ(view.lastStart, 0);
        EXPECT_EQ(view.lastCount, 2000u);
        EXPECT_EQ(view.lastRing.ringLength % 2, 0u);
        frozen = view.lastPixels;
    }
    for (int i = 0; i < 25; ++i) Feed(Pack12(std::vector<int16_t>(100, -300)));
    std::lock_guard<std::mutex> lock(view.m);
    EXPECT_EQ(view.lastPixels, frozen) << "new data never reaches the frozen sweep";
    EXPECT_NE(view.lastRing.points, scope.Store());
}

TEST_F(SyncFixture, DigitalRisingEdgeIsTheFrameAfterTheChange) {
    StartLogic();
    Sync(0, 0, 0);
    std::vector<uint8_t> bytes(2000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i % 100) < 50 ? 0x00 : 0x01;
    Feed(bytes);
    std::lock_guard<std::mutex> lock(view.m);
    // The change lies between frames 1049 and 1050: the newer frame of the
    // pair is 1050 and the point after it 1051.
    EXPECT_EQ(view.lastStart, 1051 - 101);
    EXPECT_EQ(view.lastCount, 2000u);
}

TEST_F(SyncFixture, SuccessivePointsOnePeriodApart) {
    StartAnalog();
    Sync(0, 0, 0);
    Feed(Pack12(Square(2000)));
    for (int i = 0; i < 10; ++i) Feed(Pack12(Square(100)));
    std::lock_guard<std::mutex> lock(view.m);
    ASSERT_EQ(view.syncFrames.size(), 11u);
    for (size_t i = 1; i < view.syncFrames.size(); ++i)
        EXPECT_EQ(view.syncFrames[i] - view.syncFrames[i - 1], 100u);
}

// ---------------------------------------------------------------------------
// Calibration

TEST(Calibration, EachInstrumentKeepsItsOwn) {
    MemorySettingsStore profile;
    CScopeWnd s(&profile, nullptr);
    const int16_t offsets[8] = {3, 3, 3, 3, 3, 3, 3, 3};
    const uint16_t mults[8] = {3000, 3000, 3000, 3000, 3000, 3000, 3000, 3000};
    s.sampleFormat = FORMAT_ANALOG12;
    s.SetCalibrationSource("Scope V 2.0 A", offsets, mults);
    s.LoadSettings();
    s.Access(23, 2, 3333);
    s.Access(24, 2, -7);
    s.SetCalibrationSource("Scope V 2.0 B", offsets, mults);
    s.LoadSettings();
    EXPECT_EQ(s.Access(19, 2, 0), 3000) << "the second instrument starts from its factory values";
    EXPECT_EQ(s.Access(21, 2, 0), 3);
    s.SetCalibrationSource("Scope V 2.0 A", offsets, mults);
    s.LoadSettings();
    EXPECT_EQ(s.Access(19, 2, 0), 3333);
    EXPECT_EQ(s.Access(21, 2, 0), -7);
}

TEST(Calibration, IdentificationCannotReachAnotherSection) {
    MemorySettingsStore profile;
    CScopeWnd s(&profile, nullptr);
    s.SetCalibrationSource("X]\n[Synchro preset", nullptr, nullptr);
    s.Access(23, 0, 4321);
    MemorySettingsStore reread;
    reread.ParseIni(profile.ToIni());
    EXPECT_FALSE(reread.Has("Synchro preset", "Chan0_Vmultiplier"));
    EXPECT_EQ(reread.GetInt(EscapeSectionName("X]\n[Synchro preset"), "Chan0_Vmultiplier", 0), 4321);
}

TEST(Calibration, SectionNamesEscaped) {
    const std::pair<const char*, const char*> cases[] = {
        {"Scope V 2.0 SN 12", "Scope V 2.0 SN 12"},
        {"a]b", "a\\x5Db"},
        {"a[b", "a\\x5Bb"},
        {"a\nb\r", "a\\x0Ab\\x0D"},
        {"a\\b", "a\\x5Cb"},
        {" a b ", "\\x20a b\\x20"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(EscapeSectionName(in), out) << in;
}

namespace {
struct RunFixture {
    test::FakePort port;
    test::RecordingSink sink;
    test::RecordingNotice notice;
    MemorySettingsStore profile;
    CScopeWnd scope{&profile, nullptr};
    std::unique_ptr<CUsbDevice> device;
    std::unique_ptr<CRunControl> run;
    RunFixture() {
        port.identification = "Test Scope V 2.0";
        port.calibration[0] = 0xFE; // input 0: offset -2, multiplier 3100
        port.calibration[1] = 0xFF;
        port.calibration[2] = 3100 & 0xFF;
        port.calibration[3] = 3100 >> 8;
        device = std::make_unique<CUsbDevice>(port, &sink, &scope, &notice);
        run = std::make_unique<CRunControl>(*device, scope, &notice);
        scope.SetCalibrationSource("Test Scope V 2.0", nullptr, nullptr);
        scope.Access(23, 0, 4000);
        scope.Access(24, 0, 9);
        scope.Access(26, 0, 100);
    }
};
} // namespace

TEST(Calibration, LoadDefaultValues) {
    {
        RunFixture f; // unplugged: message, nothing changes
        f.port.present = false;
        EXPECT_FALSE(f.run->LoadDefaultValues());
        EXPECT_EQ(f.notice.ids, std::vector<unsigned>{IDS_CANNOT_OPEN_DEVICE});
        EXPECT_TRUE(f.notice.asked.empty());
        EXPECT_EQ(f.profile.GetInt("Test Scope V 2.0", "Chan0_Vmultiplier", 0), 4000);
    }
    {
        RunFixture f; // a calibration block cut short counts as unreadable
        f.port.calibrationReplyBytes = 8;
        EXPECT_FALSE(f.run->LoadDefaultValues());
        EXPECT_EQ(f.notice.ids, std::vector<unsigned>{IDS_CANNOT_OPEN_DEVICE});
    }
    {
        RunFixture f; // No
        EXPECT_FALSE(f.run->LoadDefaultValues());
        EXPECT_EQ(f.notice.asked, std::vector<unsigned>{IDS_CALIBRATION_RESET_ASK});
        EXPECT_EQ(f.scope.Access(19, 0, 0), 4000);
    }
    {
        RunFixture f; // Yes
        f.notice.answer = true;
        EXPECT_TRUE(f.run->LoadDefaultValues());
        EXPECT_EQ(f.scope.Access(19, 0, 0), 3100);
        EXPECT_EQ(f.scope.Access(21, 0, 0), -2);
        EXPECT_EQ(f.profile.GetInt("Test Scope V 2.0", "Chan0_Vmultiplier", 0), 3100);
        EXPECT_EQ(f.profile.GetInt("Test Scope V 2.0", "Chan0_Offset", 0), -2);
        EXPECT_EQ(f.profile.GetInt("Test Scope V 2.0", "Chan0_InDevider", 0), 100) << "dividers stay";
        EXPECT_EQ(f.scope.Access(25, 0, 0), 100);
    }
}

// ---------------------------------------------------------------------------
// Spectrum

namespace {
std::vector<int16_t> Sine(size_t count, double amplitude, double cyclesPerPoint) {
    std::vector<int16_t> v(count);
    for (size_t i = 0; i < count; ++i)
        v[i] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * cyclesPerPoint * double(i))) & ~0xF);
    return v;
}
int16_t At(const uint8_t* p, size_t byte) {
    int16_t v;
    std::memcpy(&v, p + byte, 2);
    return v;
}
} // namespace

TEST_F(SyncFixture, LiveSpectrumOfTheNewestPoints) {
    // 512 points, 256 lines; the sweep of 2000 points is long enough for it,
    // so the mode change keeps the spectrum view.
    scope.spectrumPoints = 9;
    scope.spectrumOrder = 9;
    scope.timeView = 0;
    StartAnalog();
    // The first batch adopts the new order and draws nothing.
    Feed(Pack12(Sine(2000, 16000, 8.0 / 512)));
    {
        std::lock_guard<std::mutex> lock(view.m);
        EXPECT_EQ(view.paints, 0);
    }
    Feed(Pack12(Sine(600, 16000, 8.0 / 512)));
    std::lock_guard<std::mutex> lock(view.m);
    const uint32_t size = scope.storeSize.load();
    EXPECT_EQ(view.lastRing.points, scope.Store() + size);
    EXPECT_EQ(view.lastCount, 256u);
    const int16_t line8 = At(scope.Store() + size, 7 * 2);
    EXPECT_NEAR(line8, 16000, 200);
    EXPECT_LT(std::abs(At(scope.Store() + size, 20 * 2)), 200);
}

TEST(StoredSpectrum, SpectrumPointsFromTheProfile) {
    const std::pair<int, int> cases[] = {{8, 9}, {9, 9}, {11, 11}, {13, 13}, {14, 13}, {-3, 9}};
    for (const auto& [stored, loaded] : cases) {
        MemorySettingsStore profile;
        profile.WriteInt("View", "Spector points", stored);
        {
            CScopeWnd s(&profile, nullptr);
            EXPECT_EQ(s.spectrumPoints.load(), loaded) << stored;
            EXPECT_EQ(s.Transform().Points(), 1u << loaded) << "tables prepared at construction";
            s.spectrumPoints = 10;
        }
        EXPECT_EQ(profile.GetInt("View", "Spector points", 0), 10) << "written back at the end";
    }
}

TEST(StoredSpectrum, LinesAndZeroFill) {
    MemorySettingsStore profile;
    CScopeWnd s(&profile, nullptr);
    s.sampleFormat = FORMAT_ANALOG12;
    s.channelCount = 2;
    s.spectrumPoints = 10; // 1024 points
    // Channel 0: a sine on bin 5; channel 1: a constant.
    std::vector<uint8_t> raw;
    const std::vector<int16_t> sine = Sine(1024, 20000, 5.0 / 1024);
    for (size_t i = 0; i < sine.size(); ++i) Pack12(raw, sine[i], 4000);
    s.SetMode({raw.data(), uint32_t(raw.size()), 0, 45, 0});
    s.timeView = 0;
    EXPECT_EQ(s.StoredSpectrum(0, 0), 512u);
    EXPECT_DOUBLE_EQ(s.pointsPerColumn, 1.0);
    EXPECT_NEAR(At(s.Store(), 4 * 4), 20000, 50) << "bin 5 at line index 4";
    EXPECT_LT(std::abs(At(s.Store(), 4 * 10)), 50);
    for (int m = 0; m < 512; ++m) ASSERT_EQ(At(s.Store(), 4 * m + 2), 0) << "a constant has no lines";

    // Half the points left: the rest is zero-filled and the scale doubles.
    EXPECT_EQ(s.StoredSpectrum(512, 0), 512u);
    EXPECT_DOUBLE_EQ(s.pointsPerColumn, 2.0);
    // Past the end nothing is fetched and nothing is drawn.
    EXPECT_EQ(s.StoredSpectrum(5000, 0), 0u);

    s.sampleFormat = FORMAT_LOGIC8;
    EXPECT_EQ(s.StoredSpectrum(0, 0), 0u) << "logic lines have no spectrum";
}
