// The scope object's setting access, persistence and live processing, with
// raw data fed by hand in place of the reader thread.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "acquisition/ScopeWnd.h"
#include "platform/Settings.h"
#include "support/LiveFeed.h"

using namespace tarvex;
using tarvex::test::Pack12;

namespace {

// Exercises the scope object through its public calls: settings are written and read by numeric
// access code, loaded from and saved to an in-memory store, and raw bytes are fed by hand through
// live processing. A live test starts a mode, feeds packed samples, then checks the store, the
// counters and what the view recorded at its last paint. Plug-in tests attach their procedures
// before starting the mode and use globals to steer them and collect results, so each test resets
// the globals it relies on. A mode that uses buffers local to a test must be ended before those
// buffers go away.
class CountingView : public ScopeView {
public:
    // Records the arguments of the latest paint under the mutex; tests take the same mutex before
    // reading them.
    void PaintSweep(const SweepRing& ring, int32_t start, uint32_t count) override {
        std::lock_guard<std::mutex> lock(m);
        ++paints;
        lastStart = start;
        lastCount = count;
        lastRing = ring.ringLength;
        lastPoints = ring.points;
    }
    // Default trace positions are derived from this height on loading: channel index 3 lands at (3
    // + 1) x 50 = 200. Changing 474 shifts the positions expected in the settings tests.
    int ClientHeight() const override { return 474; } // step (474 - 24) / 9 = 50
    std::mutex m;
    int paints = 0;
    // Begins at 0, so a test that expects -1 also proves that a paint took place. -1 stands for no
    // fixed start, with the newest points shown.
    int32_t lastStart = 0;
    uint32_t lastCount = 0, lastRing = 0;
    const uint8_t* lastPoints = nullptr;
};

// The offset is in bytes, not samples: with two channels, frame i has channel 0 at 4 x i and
// channel 1 at 4 x i + 2. Extremes are read by adding the store size to the offset.
int16_t StoreSample(const CScopeWnd& s, uint32_t byteOffset) {
    int16_t v;
    std::memcpy(&v, s.Store() + byteOffset, 2);
    return v;
}

// The scope is given pointers to the profile and the view, so both are declared before it: members
// are destroyed in reverse order, and the scope must go first.
class LiveFixture : public ::testing::Test {
protected:
    MemorySettingsStore profile;
    CountingView view;
    CScopeWnd scope{&profile, &view};
    test::LiveFeed feed;

    // sweepBytes covers all channels at two bytes per analog sample, so 5000 frames of two
    // channels are 5000 x 4. Calling it again while live changes the mode without an explicit
    // stop.
    void StartLive(int format, uint32_t channels, uint32_t sweepBytes, uint32_t decimation) {
        feed.Start(scope, format, channels, sweepBytes, 45, decimation);
    }
    // Expectations follow this call with no wait, so the batch must be fully processed by the time
    // it returns.
    void Feed(const std::vector<uint8_t>& bytes) { feed.Feed(scope, bytes); }
};

} // namespace

TEST(ScopeAccess, ChannelSettings) {
    MemorySettingsStore profile;
    CScopeWnd s(&profile, nullptr);

    s.Access(1, 2, 5 + 8); // input 5, off
    EXPECT_EQ(s.Access(0, 2, 0), 13) << "an off channel reports its input with 8 added";
    s.Access(1, 2, 5);
    EXPECT_EQ(s.Access(0, 2, 0), 5);

    // The setter answers -1 on success too, the same as for a bad index, so only reading the value
    // back shows whether it was stored.
    EXPECT_EQ(s.Access(3, 1, -200), -1);
    EXPECT_EQ(s.Access(2, 1, 0), -200);
    EXPECT_EQ(s.settingsDirty.load(), 1);

    // COLORREF keeps red in the low byte while the palette keeps it in the high one, so 0x0000FF
    // is stored as 0xFF0000 and swapped back when read.
    s.Access(8, 0, 0x0000FF); // COLORREF red
    EXPECT_EQ(s.palette[0], 0xFF0000u);
    EXPECT_EQ(s.Access(7, 0, 0), 0x0000FF);

    std::string longName(100, 'x');
    // Strings travel through the integer argument as pointers, in both directions.
    s.Access(10, 4, reinterpret_cast<intptr_t>(longName.c_str()));
    const char* name = reinterpret_cast<const char*>(s.Access(9, 4, 0));
    EXPECT_EQ(std::strlen(name), 64u) << "names are cut at 64 characters";

    // Indexes come from messages: outside 0..7 they change nothing.
    for (int bad : {-1, 8, 1000}) {
        EXPECT_EQ(s.Access(3, bad, 77), -1);
        EXPECT_EQ(s.Access(0, bad, 0), -1);
        EXPECT_EQ(s.Access(10, bad, reinterpret_cast<intptr_t>("x")), -1);
    }
    // Catches an index that is reduced instead of refused: 8 & 7 would have put 77 into channel 0.
    for (int i = 0; i < 8; ++i) EXPECT_NE(s.channelPosition[i], 77);
}

TEST(ScopeAccess, SynchronizationAndCalibration) {
    MemorySettingsStore profile;
    CScopeWnd s(&profile, nullptr);
    // Names the section that calibration values are saved to; the null tables mean that no factory
    // values are supplied.
    s.SetCalibrationSource("Scope V 2.0", nullptr, nullptr);
    s.syncControl = 0x80000030u | 2;
    s.Access(12, 0, 5);
    EXPECT_EQ(s.syncControl.load(), 0x80000035u) << "bits 4-7 and 31 are kept";
    EXPECT_EQ(s.Access(11, 0, 0), 5);
    s.Access(16, 0, 0);
    EXPECT_EQ(s.Access(15, 0, 0), 0);

    s.Access(14, 0, 300);
    s.syncDirty = 0;
    // Channel 5 was selected for synchronization above, so inverting it must mirror the trigger as
    // well: the level goes from 300 to -300 and the setting read by code 15 flips from 0 to 1.
    s.Access(28, 5, 1); // invert the synchronization channel
    EXPECT_EQ(s.syncLevel.load(), -300);
    EXPECT_EQ(s.Access(15, 0, 0), 1);
    EXPECT_EQ(s.Access(27, 5, 0), 1);
    // The same argument again undoes the first call, so code 28 toggles the inversion here instead
    // of setting it to the value passed.
    s.Access(28, 5, 1);
    EXPECT_EQ(s.syncLevel.load(), 300);
    EXPECT_EQ(s.Access(15, 0, 0), 0);
    s.Access(28, 3, 1); // not the synchronization channel
    EXPECT_EQ(s.syncLevel.load(), 300);

    // One above the largest accepted divider: the value stays 1 and nothing reaches the profile.
    // Loading treats excess differently and clamps it to 10000.
    s.Access(26, 3, 10001);
    EXPECT_EQ(s.Access(25, 3, 0), 1);
    EXPECT_FALSE(profile.Has("Scope V 2.0", "Chan3_InDevider"));
    s.Access(26, 3 + 8, 10000); // "& 7" codes reduce the index
    EXPECT_EQ(s.Access(25, 3, 0), 10000);
    EXPECT_EQ(profile.GetInt("Scope V 2.0", "Chan3_InDevider", 0), 10000);

    // Code 23 saves the multiplier at once, whereas code 20 below changes only the value in
    // memory, so the profile still holds 3052 after 4000 is set.
    s.Access(23, 1, 3052);
    EXPECT_EQ(s.Access(19, 1, 0), 3052);
    EXPECT_EQ(profile.GetInt("Scope V 2.0", "Chan1_Vmultiplier", 0), 3052);
    s.Access(20, 1, 4000); // without saving
    EXPECT_EQ(s.Access(19, 1, 0), 4000);
    EXPECT_EQ(profile.GetInt("Scope V 2.0", "Chan1_Vmultiplier", 0), 3052);
    s.Access(24, 1, -12);
    EXPECT_EQ(s.Access(21, 1, 0), -12);
}

TEST(ScopeAccess, TimeBaseCodes) {
    CScopeWnd s(nullptr, nullptr);
    std::vector<uint8_t> raw(1000);
    s.sampleFormat = FORMAT_ANALOG12;
    // A raw size with no sweep length selects a stored recording. The low bits of the last field
    // are the time-base index (3 gives divisor 10) and 0x80 turns averaging on; code 29 reports
    // the index without that bit.
    s.SetMode({raw.data(), 1000, 0, 45, 3 | 0x80});
    EXPECT_EQ(s.timeDivisor.load(), 10u);
    EXPECT_EQ(s.averaging.load(), 1);
    EXPECT_EQ(s.Access(29, 0, 0), 3);
    s.Access(30, 0, 9);
    EXPECT_EQ(s.Access(31, 0, 0), 200) << "index above 7 selects the last divisor";
    // A negative index falls to the first divisor, 1, which is also the value still seen after the
    // live mode is set below.
    s.Access(30, 0, -4);
    EXPECT_EQ(s.Access(31, 0, 0), 1);

    std::atomic<uint32_t> wrap{1500000};
    std::vector<uint8_t> live(1500000);
    s.AttachRawWrap(&wrap);
    // Here the raw size is 0 and the sweep length is set, which makes the mode live. The wrap
    // matches the length of the buffer.
    s.SetMode({live.data(), 0, 302560, 45, 5});
    EXPECT_EQ(s.Access(30, 0, 2), -1) << "no divisor change while live";
    EXPECT_EQ(s.Access(31, 0, 0), 1) << "until the thread takes the mode";
    // The wrap and the buffer are declared after the scope and so are destroyed before it; ending
    // the mode first keeps the scope from holding pointers to them.
    s.SetMode({});
}

TEST(ScopeSettings, LoadClampsAndSections) {
    MemorySettingsStore p;
    // Values sit just outside or exactly on the limits. Channel=11 is 8 + 3: input 3, switched
    // off. Offsets, gains and dividers are pulled to the nearest limit, while a synchronization
    // level of 1501 or a delay of -50001 falls back to 0. The digital section's -1500 and 50000
    // are accepted, so those limits are inclusive.
    p.ParseIni(
        "[Channel preset0]\nChannel=11\nOffset=40000\nAmplifier=9\nName=Probe A\n"
        "[Channel preset1]\nAmplifier=-2\n"
        "[DChannel preset0]\nAmplifier=9\nChannel=5\n"
        "[Synchro preset]\nChannel=-4\nLevel=1501\nDelay=-50001\n"
        "[DSynchro preset]\nChannel=2\nLevel=-1500\nDelay=50000\n"
        "[Scope V 2.0]\nChan0_InDevider=0\nChan1_InDevider=12000\nChan2_Offset=70000\n");
    CountingView view;
    CScopeWnd s(&p, &view);
    // Factory values apply only where the profile has no key: channel 3 gets offset 4 and channel
    // 5 multiplier 3005, but channel 2 takes its stored offset.
    const int16_t offsets[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint16_t mults[8] = {3000, 3001, 3002, 3003, 3004, 3005, 3006, 3007};
    s.SetCalibrationSource("Scope V 2.0", offsets, mults);

    // The format chooses which sections are read, so it must be set before loading.
    s.sampleFormat = FORMAT_ANALOG12;
    s.LoadSettings();
    EXPECT_EQ(s.channelInput[0].load(), 3);
    EXPECT_EQ(s.channelOn[0].load(), 0);
    EXPECT_EQ(s.channelPosition[0], 32767);
    EXPECT_EQ(s.channelGain[0], 6);
    EXPECT_EQ(s.channelGain[1], 0);
    EXPECT_STREQ(s.channelName[0].data(), "Probe A");
    EXPECT_STREQ(s.channelName[1].data(), "None");
    EXPECT_EQ(s.channelPosition[3], 4 * 50) << "default (i + 1) x step";
    EXPECT_EQ(s.syncControl.load(), 0u);
    EXPECT_EQ(s.syncLevel.load(), 0);
    EXPECT_EQ(s.syncDelay.load(), 0);
    EXPECT_EQ(s.inputDivider[0].load(), 1);
    EXPECT_EQ(s.inputDivider[1].load(), 10000);
    // 70000 does not fit in 16 bits and wraps to 70000 - 65536 = 4464; it is not clamped.
    EXPECT_EQ(s.zeroOffset[2].load(), int16_t(70000 & 0xFFFF)) << "stored into 16 bits";
    EXPECT_EQ(s.zeroOffset[3].load(), 4) << "factory value when absent";
    EXPECT_EQ(s.Access(19, 5, 0), 3005);

    s.sampleFormat = FORMAT_LOGIC8;
    s.LoadSettings();
    // The same stored gain of 9 is limited to 3 for digital formats, against 6 for analog ones.
    EXPECT_EQ(s.channelGain[0], 3);
    EXPECT_EQ(s.channelInput[0].load(), 0) << "digital channels show their own line";
    EXPECT_EQ(s.channelPosition[2], 12 * 50);
    EXPECT_EQ(s.syncControl.load(), 2u);
    EXPECT_EQ(s.syncLevel.load(), -1500);
    EXPECT_EQ(s.syncDelay.load(), 50000);
    EXPECT_FLOAT_EQ(s.stepMillivolts[4].load(), 1.0f);
}

TEST(ScopeSettings, SaveGoesToTheFormatsSection) {
    MemorySettingsStore p;
    CScopeWnd s(&p, nullptr);
    s.sampleFormat = FORMAT_ANALOG12;
    s.Access(14, 0, 250);
    s.Access(18, 0, -700);
    s.SaveSettings();
    EXPECT_EQ(p.GetInt("Synchro preset", "Level", 0), 250);
    EXPECT_FALSE(p.Has("DSynchro preset", "Level"));
    // Cleared so that the 250 expected below can only come from the profile.
    s.syncLevel = 0;
    s.LoadSettings();
    EXPECT_EQ(s.syncLevel.load(), 250);
    EXPECT_EQ(s.syncDelay.load(), -700);
}

TEST(ScopeSettings, ChannelColoursDifferButStoredOnesAreKept) {
    MemorySettingsStore p;
    p.ParseIni("[Colors]\nColor2=65280\n"); // a user's own colour for channel 3
    CScopeWnd s(&p, nullptr);
    // A set drops duplicates, so its size equals the number of channels only if no two share a
    // colour. These are the defaults, taken before anything is loaded.
    std::set<uint32_t> fresh;
    for (int i = 0; i < 8; ++i) fresh.insert(s.palette[i] & 0xFFFFFF);
    EXPECT_EQ(fresh.size(), 8u) << "each channel starts with a colour of its own";
    EXPECT_EQ(fresh.count(0u), 0u) << "no channel is drawn black on the black plot";

    s.sampleFormat = FORMAT_ANALOG12;
    s.LoadSettings();
    EXPECT_EQ(s.palette[2], 65280u) << "a stored colour is kept";
    std::set<uint32_t> loaded;
    for (int i = 0; i < 8; ++i)
        if (i != 2) loaded.insert(s.palette[i] & 0xFFFFFF);
    EXPECT_EQ(loaded.size(), 7u) << "unstored channels keep distinct defaults";
}

TEST(ScopeGeometry, PointsFromBytes) {
    struct Case {
        int format;
        uint32_t channels;
        uint32_t bytes;
        uint32_t points;
    };
    // Incomplete groups are dropped. Four 10-bit samples take 5 bytes, so 7 bytes give 4 points on
    // one channel. Two 12-bit samples take 3 bytes, so 10 bytes give 6 samples, or 2 points on
    // three channels. Four-line logic packs two points into a byte.
    const Case cases[] = {
        {FORMAT_ANALOG10, 1, 7, 4}, {FORMAT_ANALOG10, 8, 100, 10}, {FORMAT_ANALOG12, 2, 9, 3},
        {FORMAT_ANALOG12, 3, 10, 2}, {FORMAT_RAW, 1, 5, 5}, {FORMAT_LOGIC4, 4, 5, 10}, {FORMAT_LOGIC8, 8, 5, 5},
    };
    CScopeWnd s(nullptr, nullptr);
    for (const auto& c : cases) {
        s.sampleFormat = c.format;
        s.channelCount = c.channels;
        EXPECT_EQ(s.PointsFromBytes(c.bytes), c.points) << c.format << "/" << c.channels;
    }
}

TEST_F(LiveFixture, UndecimatedAnalogFillsTheRingAndRunsFree) {
    StartLive(FORMAT_ANALOG12, 2, 302560 * 2, 1);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 100; ++i) Pack12(bytes, int16_t(i * 16), int16_t(-i * 16));
    Feed(bytes);
    // The fill counts samples over both channels (100 x 2) and the write position counts bytes
    // (200 x 2), while the view is given points per channel.
    EXPECT_EQ(scope.sweepFill.load(), 200u);
    EXPECT_EQ(scope.storeWritePos.load(), 400u);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(StoreSample(scope, 4 * i), i * 16);
        ASSERT_EQ(StoreSample(scope, 4 * i + 2), -i * 16);
    }
    std::lock_guard<std::mutex> lock(view.m);
    EXPECT_EQ(view.lastStart, -1);
    EXPECT_EQ(view.lastCount, 100u) << "the newest points of each channel";
    EXPECT_EQ(view.lastRing, scope.storeSize.load());
}

TEST_F(LiveFixture, DecimatedAnalogWritesAveragesAndExtremes) {
    // Each point averages four samples: (16 + 80 + 32 + 48) / 4 = 44. Its two extremes are stored
    // in the order they occurred, not as minimum then maximum. Both points have the same average,
    // so only the extremes tell them apart.
    StartLive(FORMAT_ANALOG12, 1, 302560, 4);
    // 1, 5, 2, 3 then 5, 1, 2, 3 (in steps of 16: the converter's unit)
    std::vector<uint8_t> bytes;
    Pack12(bytes, 16, 80);
    Pack12(bytes, 32, 48);
    Pack12(bytes, 80, 16);
    // Six samples complete the first point and leave two of the second, which must be carried over
    // to the next batch.
    Feed(bytes); // one point and a half
    Pack12(bytes = {}, 32, 48);
    Feed(bytes);
    const uint32_t size = scope.storeSize.load();
    ASSERT_EQ(scope.storeWritePos.load(), 4u);
    EXPECT_EQ(StoreSample(scope, 0), 176 / 4);
    EXPECT_EQ(StoreSample(scope, size + 0), 16) << "the minimum came first";
    EXPECT_EQ(StoreSample(scope, size + 2), 80);
    EXPECT_EQ(StoreSample(scope, 2), 176 / 4);
    EXPECT_EQ(StoreSample(scope, size + 4), 80) << "the maximum came first";
    EXPECT_EQ(StoreSample(scope, size + 6), 16);
    EXPECT_EQ(scope.sweepFill.load(), 2u);
}

TEST_F(LiveFixture, ModeChangeWhileLiveRestartsThePositions) {
    StartLive(FORMAT_ANALOG12, 1, 302560, 1);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 10; ++i) Pack12(bytes, 16, 16);
    Feed(bytes);
    EXPECT_EQ(scope.sweepFill.load(), 20u);
    StartLive(FORMAT_LOGIC8, 8, 301280, 2);
    Feed({0x01, 0x03, 0x03, 0x02});
    EXPECT_EQ(scope.sweepFill.load(), 2u);
    EXPECT_EQ(scope.Store()[0], 0x03) << "line 0 high twice of two, line 1 once of two";
    EXPECT_EQ(scope.Store()[1], 0x03);
}

TEST_F(LiveFixture, LargeBatchesNeverOverrunTheUnpackRing) {
    // A batch much longer than the unpack ring is decoded in pieces.
    StartLive(FORMAT_ANALOG12, 1, 302560, 2);
    std::vector<uint8_t> bytes;
    // Both samples of a pair are equal, so averaging by two returns the value itself. 800000
    // samples become 400000 points, and the last pair has i % 100 = 99.
    for (int i = 0; i < 400000; ++i) Pack12(bytes, int16_t((i % 100) * 16), int16_t((i % 100) * 16));
    Feed(bytes);
    EXPECT_EQ(scope.PointsProduced(), 400000u);
    EXPECT_EQ(scope.BytesDecoded(), bytes.size());
    const uint32_t size = scope.storeSize.load();
    // The newest point: samples 98 and 99 of the pattern, both at value (i % 100) * 16.
    const uint32_t last = (scope.storeWritePos.load() + size - 2) % size;
    EXPECT_EQ(StoreSample(scope, last), int16_t(99 * 16));
}

namespace {
// Plug-in procedures are attached as plain function pointers, so their results go through globals.
// These outlive the fixture and keep values from earlier tests unless cleared.
int32_t g_frames = 0;
std::vector<uint32_t> g_resets;
int32_t TestPluginProc(uint32_t code, uint32_t param, void*) {
    if (code == PLUGIN_RESET) g_resets.push_back(param);
    return 0;
}
int32_t TestPluginData(int32_t, PluginDataBlock* b) {
    // The difference is negative once the writer has wrapped: in a ring of 5000, reading at 4900
    // and writing at 100 gives -4800 + 5000 = 200 frames. Equal positions count as nothing new.
    int32_t n = b->writePos - b->readPos;
    if (n < 0) n += b->inputFrames;
    g_frames += n;
    b->readPos = b->writePos;
    return 0;
}
} // namespace

TEST_F(LiveFixture, PluginPathStaysInsideTheStore) {
    g_frames = 0;
    g_resets.clear();
    scope.AttachPlugin(&TestPluginProc, &TestPluginData);
    // While recording the wrap is the record length, so a late batch can hold
    // more samples than the scratch area after the plug-in ring.
    feed.raw.assign(12000000, 0);
    feed.wrap = 12000000;
    // Eight channels at two bytes give a ring of 1500 + 1280 = 2780 frames. One raw frame is 12
    // bytes, so at decimation 100 an averaged frame takes 1200.
    StartLive(FORMAT_ANALOG12, 8, (600000 / 400 + 1280) * 8 * 2, 100);
    std::vector<uint8_t> small(12 * 100 * 100); // 100 averaged frames
    for (size_t i = 0; i < small.size(); ++i) small[i] = uint8_t(i);
    Feed(small);
    EXPECT_EQ(g_frames, 100);
    EXPECT_EQ(g_resets, std::vector<uint32_t>{PLUGIN_RESET_CHANGED}) << "parameters before the first data";

    // Brings the total to 120 bytes below the wrap. About 9900 averaged frames arrive at once, far
    // more than the 2780 the ring holds.
    std::vector<uint8_t> bytes(11999880 - small.size());
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 3);
    Feed(bytes);
    EXPECT_EQ(g_frames, 100) << "more than a ring behind: the input is dropped";
    EXPECT_EQ(g_resets, (std::vector<uint32_t>{PLUGIN_RESET_CHANGED, PLUGIN_RESET_DROPPED}));
    // Dropped input still counts as produced: 11999880 / 1200 gives 9999 whole points.
    EXPECT_EQ(scope.PointsProduced(), 11999880u / 12 / 100);
    scope.SetMode({});
    EXPECT_EQ(g_resets.back(), PLUGIN_RESET_ENDED) << "the end of the acquisition is announced";
}

namespace {
// A data procedure that hands back what the test tells it to.
struct HostileAnswer {
    int32_t readPos;  // INT32_MIN: consume everything; INT32_MAX: leave it alone
    int32_t start;
};
HostileAnswer g_answer{INT32_MIN, -1};
int32_t g_calls = 0;
// Besides giving the chosen answer, it overwrites fields owned by the host, so a host that trusted
// them on the next call would work with a ring of one frame.
int32_t HostileData(int32_t, PluginDataBlock* b) {
    ++g_calls;
    if (g_answer.readPos != INT32_MAX) b->readPos = g_answer.readPos == INT32_MIN ? b->writePos : g_answer.readPos;
    b->inputFrames = 1;      // the host's own fields are restored before each call
    b->output = nullptr;
    return g_answer.start;
}
} // namespace

TEST_F(LiveFixture, DataProcedureAnswersAreChecked) {
    g_resets.clear();
    g_calls = 0;
    scope.AttachPlugin(&TestPluginProc, &HostileData);
    // 2 channels, a ring of 5000 frames.
    StartLive(FORMAT_ANALOG12, 2, 5000 * 4, 1);
    const auto feedFrames = [&](int frames) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < frames; ++i) Pack12(bytes, int16_t(i * 16), int16_t(-i * 16));
        Feed(bytes);
    };
    // One past the last valid start, as a frame of two channels takes 4 bytes.
    const int32_t outFrames = int32_t(scope.storeSize.load() / 4);
    struct Case {
        const char* what;
        HostileAnswer answer;
        bool overrun;        // counted as dropped input
        int32_t drawnStart;  // the start the view draws from afterwards
    };
    // The order matters, because a refused answer leaves the start from an earlier case in use.
    // Seven batches of 200 write at most 1400 frames, so 4000 lies inside the ring but ahead of
    // the data, and 5000 is the first index outside it. The start of 7 that comes with a bad read
    // position must not be drawn.
    const Case cases[] = {
        {"a good start is taken", {INT32_MIN, 100}, false, 100},
        {"a start past the display buffer keeps the previous", {INT32_MIN, outFrames}, false, 100},
        {"a negative start keeps the previous", {INT32_MIN, -5}, false, 100},
        {"a read position past the ring is an overrun", {5000, 7}, true, 100},
        {"a negative read position is an overrun", {-1, 7}, true, 100},
        {"a read position beyond what was written is an overrun", {4000, 7}, true, 100},
        {"after an overrun good answers count again", {INT32_MIN, 9}, false, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_answer = c.answer;
        const size_t resetsBefore = g_resets.size();
        const int callsBefore = g_calls;
        feedFrames(200);
        EXPECT_EQ(g_calls, callsBefore + 1);
        // The list also holds resets from earlier cases, so a drop counts only if this batch added
        // an entry.
        const bool dropped = g_resets.size() > resetsBefore && g_resets.back() == PLUGIN_RESET_DROPPED;
        EXPECT_EQ(dropped, c.overrun);
        std::lock_guard<std::mutex> lock(view.m);
        EXPECT_EQ(view.lastStart, c.drawnStart);
    }
    scope.SetMode({});
}

TEST_F(LiveFixture, HoldCopyCountsFramesLeftUnread) {
    g_calls = 0;
    scope.AttachPlugin(&TestPluginProc, &HostileData);
    StartLive(FORMAT_ANALOG12, 2, 5000 * 4, 1);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 1500; ++i) Pack12(bytes, int16_t(i * 16), int16_t(-i * 16));
    // The plug-in consumes everything and shows nothing: nothing is held.
    g_answer = {INT32_MIN, -1};
    // The three batches of this test total 4500 frames, which fits the ring of 5000, so no overrun
    // interferes.
    Feed(bytes);
    {
        std::lock_guard<std::mutex> lock(view.m);
        EXPECT_EQ(view.lastStart, -1);
    }
    // It leaves the next 1500 frames unread: the oldest 1280 of them are
    // held at the start of the display buffer.
    g_answer = {INT32_MAX, -1};
    std::vector<uint8_t> more;
    for (int i = 0; i < 1500; ++i) Pack12(more, int16_t(i * 16), int16_t(0));
    Feed(more);
    {
        std::lock_guard<std::mutex> lock(view.m);
        EXPECT_EQ(view.lastStart, 0);
    }
    // Had the newest 1280 of the 1500 frames been held instead, the first would be frame 220, with
    // the value 3520.
    EXPECT_EQ(StoreSample(scope, 0), int16_t(0)) << "the oldest unread frame";
    EXPECT_EQ(StoreSample(scope, 1279 * 4), int16_t(1279 * 16));

    // The next plug-in of the same run has no draw start of its own: the
    // previous one's start is not shown for it.
    scope.AttachPlugin(&TestPluginProc, &HostileData);
    g_answer = {INT32_MIN, -1};
    Feed(bytes);
    {
        std::lock_guard<std::mutex> lock(view.m);
        EXPECT_EQ(view.lastStart, -1);
    }
    scope.SetMode({});
}
