// The ignition analysis against simulated engines whose true figures are
// known: speed, per-cylinder firing voltage, burn voltage and burn time,
// cylinder identification, the phase diagram, missing firings and
// resynchronization, and the refusals that keep it from dividing by zero.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "sparkcheck/IgnitionAnalysis.h"
#include "sparkcheck/SparkHarness.h"

using namespace sparkcheck;
using sparkcheck::test::Engine;
using sparkcheck::test::Host;

namespace {

// An analysis behind a host.
struct Rig {
    explicit Rig(int32_t rate, int32_t plotWidth = 1000)
        : host(
              rate, [this](PluginDataBlock* b) { return analysis.Process(b); },
              [this](uint32_t p, PluginDataBlock* b) {
                  analysis.Reset(p == PLUGIN_RESET_ENDED ? -1 : int32_t(p), b);
              },
              plotWidth) {}

    void Use(const Engine& e, const char* order) {
        IgnitionSettings s;
        s.syncLevel = e.polarity > 0 ? 10 : -10;
        s.maxFiringTime = e.maxFiringTime;
        analysis.SetSettings(s);
        analysis.SelectFiringOrder(order);
        host.Attach(e);
    }

    IgnitionAnalysis analysis;
    Host host;
};

// Every cylinder has at least `n` entries of every measured quantity.
bool Recorded(const IgnitionStats& s, int n) {
    if (s.phase < 0) return false;
    for (int c = 0; c < s.cylinderCount; ++c)
        if (s.periods.Count(c) < n || s.disruption.Count(c) < n || s.burnVoltage.Count(c) < n ||
            s.burnTime.Count(c) < n)
            return false;
    return true;
}

double TrueRpm(const Engine& e) { return e.rpm; }

void ExpectWithin(double measured, double truth, double fraction, const std::string& what) {
    EXPECT_NEAR(measured, truth, std::abs(truth) * fraction) << what;
}

// Firing voltage, burn voltage and burn time of every cylinder within 2 % of
// the truth, and (with `evenShares`) each cylinder's share of the cycle
// within 1 % of its even part.
void ExpectTruth(const IgnitionStats& s, const Engine& e, bool evenShares = true) {
    ASSERT_EQ(s.cylinderCount, e.cylinders);
    for (int c = 0; c < e.cylinders; ++c) {
        CylinderFigures f;
        ASSERT_TRUE(FiguresOf(s, c, f));
        const std::string cyl = "cylinder " + std::to_string(c + 1);
        ASSERT_TRUE(f.hasFiring && f.hasBurnVoltage && f.hasBurnTime && f.hasShare) << cyl;
        ExpectWithin(f.firingKv, e.firingKv[size_t(c)], 0.02, cyl + " firing kV");
        // The burn line is centred on its voltage, so its mean over the
        // measuring window (0.2 ms after the firing to 0.2 ms before the end)
        // is the burn voltage for a sloped line as for a flat one.
        ExpectWithin(f.burnKv, e.burnKv[size_t(c)], 0.02, cyl + " burn kV");
        ExpectWithin(f.burnMs, e.burnMs[size_t(c)], 0.02, cyl + " burn ms");
        if (evenShares) {
            ExpectWithin(f.sharePercent, 100.0 / e.cylinders, 0.01, cyl + " share");
        }
    }
}

// The display buffer holds one slot per cylinder in firing order: the
// pick-up's firing (cylinder 1) in slot 0, and every slot starting 0.5 ms
// before its firing.
void ExpectParade(const Host& host, const IgnitionStats& s, int cylinderOneSlot = 0) {
    const int32_t w = s.slotWidth, d = s.slotDecimation;
    ASSERT_GT(w, 0);
    std::vector<int> pickup(size_t(s.cylinderCount));
    for (int c = 0; c < s.cylinderCount; ++c) {
        int hvMax = 0, hvAt = 0;
        for (int32_t f = 0; f < w; ++f) {
            pickup[size_t(c)] = std::max(pickup[size_t(c)], std::abs(int(host.Output(c * w + f, 1))));
            const int hv = std::abs(int(host.Output(c * w + f, 0)));
            if (hv > hvMax) {
                hvMax = hv;
                hvAt = f;
            }
        }
        EXPECT_NEAR(hvAt, host.timing.rate * 5 / 10000 / d, 2) << "firing of slot " << c;
    }
    for (int c = 0; c < s.cylinderCount; ++c) {
        if (c != cylinderOneSlot) {
            EXPECT_GT(pickup[size_t(cylinderOneSlot)], 5 * pickup[size_t(c)]) << "slot " << c;
        }
    }
}

struct EngineCase {
    const char* name;
    int32_t rate;
    const char* order;
    Engine engine;
};

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

class Engines : public ::testing::TestWithParam<EngineCase> {};

// The engine measured with another "Max firing time" (tenths of a ms).
Engine WithMaxFiringTime(Engine e, int32_t maxFiringTime) {
    e.maxFiringTime = maxFiringTime;
    return e;
}

} // namespace

TEST_P(Engines, MeasuresTheTruth) {
    const EngineCase& c = GetParam();
    const Engine& e = c.engine;
    Rig rig(c.rate);
    rig.Use(e, c.order);

    // Every speed reading, from the first one on, is within 1 %. Until the
    // first three have been seen the batches are at most one firing long, so
    // that no reading passes unseen inside one call; then they are the host's.
    const int32_t interval = int32_t(c.rate * 120.0 / (e.rpm * e.cylinders));
    uint64_t readings = 0;
    IgnitionStats s{};
    bool settled = false;
    while (!settled && rig.host.Seconds() < 3.0) {
        rig.host.Pass(readings < 3 ? std::min(interval, rig.host.timing.batchFrames) : rig.host.timing.batchFrames);
        s = rig.analysis.Snapshot();
        if (s.speedReadings != readings) {
            EXPECT_EQ(s.speedReadings - readings, readings < 3 ? 1u : s.speedReadings - readings);
            readings = s.speedReadings;
            ExpectWithin(s.speed, TrueRpm(e), 0.01, "reading " + std::to_string(readings));
        }
        settled = readings >= 3 && Recorded(s, 3);
    }
    ASSERT_TRUE(settled) << "not measuring after " << rig.host.Seconds() << " s: " << ReportJson(s);
    EXPECT_EQ(s.synchronizations, 1u);
    EXPECT_EQ(s.missedFirings, 0u);
    EXPECT_EQ(rig.host.drops, 0);
    EXPECT_EQ(std::string(s.firingOrder), c.order);
    ExpectTruth(s, e);
    ExpectParade(rig.host, s);
}

// Firing voltages 8-14 kV, burn voltages 1.8-3.2 kV (the level is 1 kV),
// burn times 0.8-1.8 ms (the slot allows 2 ms); sloped, flat and noisy burn
// lines; engines started at various crank positions.
INSTANTIATE_TEST_SUITE_P(
    Table, Engines,
    ::testing::Values(
        EngineCase{"I4_800rpm_positive_250k", 250000, "1342",
                   {4, 800, +1, {10, 12, 9, 11}, {2.0, 2.4, 1.8, 2.8}, {1.5, 1.2, 1.8, 1.0}, 0.2, 0, 130}},
        EngineCase{"I4_800rpm_negative_125k", 125000, "1342",
                   {4, 800, -1, {11, 9, 13, 10}, {2.2, 3.0, 2.6, 1.9}, {1.0, 1.4, 1.7, 1.2}, 0.0, 20, 600}},
        EngineCase{"I4_3000rpm_negative_125k", 125000, "1342",
                   {4, 3000, -1, {12, 9, 14, 10}, {2.5, 1.9, 2.2, 3.0}, {1.1, 1.6, 0.9, 1.3}, 0.0, 20, 300}},
        EngineCase{"I4_6000rpm_positive_250k", 250000, "1243",
                   {4, 6000, +1, {9, 11, 13, 10}, {2.2, 2.6, 1.8, 2.0}, {0.9, 1.2, 1.0, 1.4}, 0.3, 20, 500}},
        EngineCase{"V6_800rpm_negative_250k", 250000, "153624",
                   {6, 800, -1, {10, 11, 12, 13, 9, 14}, {1.8, 2.0, 2.2, 2.4, 2.6, 2.8},
                    {1.8, 1.6, 1.4, 1.2, 1.0, 0.8}, 0.2, 0, 0}},
        EngineCase{"V6_3000rpm_positive_125k", 125000, "142536",
                   {6, 3000, +1, {13, 8, 11, 9, 12, 10}, {3.2, 2.0, 2.4, 1.9, 2.7, 2.2},
                    {1.2, 0.8, 1.5, 1.0, 1.3, 1.7}, 0.0, 20, 410}},
        EngineCase{"V6_6000rpm_negative_250k", 250000, "123456",
                   {6, 6000, -1, {10, 12, 9, 14, 11, 13}, {2.0, 2.3, 2.6, 2.9, 3.1, 1.9},
                    {1.0, 1.2, 1.4, 0.9, 1.1, 1.3}, 0.2, 20, 200}},
        EngineCase{"V6_6000rpm_positive_125k", 125000, "153624",
                   {6, 6000, +1, {11, 10, 12, 9, 13, 14}, {2.4, 2.0, 2.8, 3.0, 1.9, 2.2},
                    {1.3, 0.9, 1.1, 1.5, 1.0, 1.2}, 0.0, 20, 650}},
        EngineCase{"V8_3000rpm_positive_250k", 250000, "15426378",
                   {8, 3000, +1, {10, 12, 9, 11, 13, 8, 14, 10.5}, {2.0, 2.2, 2.4, 2.6, 2.8, 3.0, 1.9, 2.1},
                    {1.0, 1.2, 1.4, 1.6, 0.8, 1.1, 1.3, 1.5}, 0.2, 0, 330}},
        // A firing every 2.5 ms: the slot (2.5 ms) is as long as the interval.
        EngineCase{"V8_6000rpm_positive_250k", 250000, "15426378",
                   {8, 6000, +1, {10, 12, 9, 11, 13, 8, 14, 10.5}, {2.0, 2.2, 2.4, 2.6, 2.8, 3.0, 1.9, 2.1},
                    {0.8, 1.0, 1.2, 0.9, 1.1, 0.8, 1.0, 1.2}, 0.2, 0, 330}},
        EngineCase{"V8_6000rpm_negative_125k", 125000, "13726548",
                   {8, 6000, -1, {12, 9, 11, 10, 14, 8, 13, 10}, {2.4, 2.0, 2.8, 2.2, 3.0, 1.9, 2.6, 2.1},
                    {1.0, 0.9, 1.2, 0.8, 1.1, 1.0, 0.9, 1.2}, 0.0, 20, 100}},
        // "Max firing time" 5.0 ms: slots of 5.5 ms, firings every 5 ms.
        EngineCase{"I4_6000rpm_long_slots_250k", 250000, "1342",
                   WithMaxFiringTime({4, 6000, +1, {10, 12, 9, 11}, {2.0, 2.4, 1.8, 2.8}, {0.9, 1.2, 1.4, 1.0},
                                      0.2, 0, 130},
                                     50)},
        EngineCase{"V8_3000rpm_long_slots_125k", 125000, "15426378",
                   WithMaxFiringTime({8, 3000, -1, {10, 12, 9, 11, 13, 8, 14, 10.5},
                                      {2.0, 2.2, 2.4, 2.6, 2.8, 3.0, 1.9, 2.1}, {1.0, 1.2, 1.4, 1.6, 0.8, 1.1, 1.3, 1.5},
                                      0.2, 20, 500},
                                     50)},
        // Burn lines below the detection level (1 kV) and far above it.
        EngineCase{"I6_1500rpm_low_burn_positive_250k", 250000, "153624",
                   {6, 1500, +1, {10, 11, 12, 13, 9, 14}, {0.5, 0.8, 0.9, 1.5, 3.0, 5.0},
                    {1.6, 1.4, 1.2, 1.0, 1.3, 1.5}, 0.2, 0, 70}},
        EngineCase{"I6_1500rpm_low_burn_negative_125k", 125000, "142635",
                   {6, 1500, -1, {13, 8, 11, 9, 12, 10}, {5.0, 0.9, 3.0, 0.5, 1.5, 0.8},
                    {1.2, 1.6, 1.0, 1.4, 1.1, 1.3}, 0.2, 20, 260}}),
    [](const ::testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.name); });

// Firings that are not there: one or cylinders - 2 in a row are bridged at
// their expected place and the cylinders stay in step; cylinders - 1 in a
// row start the synchronization afresh, after which the figures are right
// again.
TEST(IgnitionAnalysis, MissingFiringsAreBridgedOrResynchronized) {
    const struct {
        const char* name;
        Engine engine;
        const char* order;
        int dropped;
        uint64_t synchronizations;
    } cases[] = {
        {"I4, one missing", {4, 1500, +1, {10, 12, 9, 11}, {2.0, 2.4, 1.8, 2.8}, {1.5, 1.2, 1.8, 1.0}}, "1342", 1, 1},
        {"I4, two missing", {4, 1500, +1, {10, 12, 9, 11}, {2.0, 2.4, 1.8, 2.8}, {1.5, 1.2, 1.8, 1.0}}, "1342", 2, 1},
        {"I4, three missing", {4, 1500, -1, {10, 12, 9, 11}, {2.0, 2.4, 1.8, 2.8}, {1.5, 1.2, 1.8, 1.0}}, "1342", 3, 2},
        {"V6, five missing",
         {6, 1000, +1, {10, 11, 12, 13, 9, 14}, {1.8, 2.0, 2.2, 2.4, 2.6, 2.8}, {1.8, 1.6, 1.4, 1.2, 1.0, 0.8}},
         "153624", 5, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e = c.engine;
        e.dropFirst = 41; // well after the first speed readings
        e.dropCount = c.dropped;
        Rig rig(250000);
        rig.Use(e, c.order);
        IgnitionStats s{};
        uint64_t readingsAfter = 0;
        const bool done = rig.host.RunUntil(4.0, [&] {
            s = rig.analysis.Snapshot();
            if (s.missedFirings < uint64_t(c.dropped)) return false;
            if (!readingsAfter) readingsAfter = s.speedReadings + 3;
            return s.speedReadings >= readingsAfter && Recorded(s, 3);
        });
        ASSERT_TRUE(done) << "missed " << s.missedFirings << " after " << rig.host.Seconds() << " s";
        EXPECT_EQ(s.missedFirings, uint64_t(c.dropped));
        EXPECT_EQ(s.synchronizations, c.synchronizations);
        ExpectParade(rig.host, s);
        if (c.synchronizations > 1) {
            ExpectTruth(s, e); // the statistics start afresh with the new synchronization
        } else {
            // The bridged firings enter the statistics of their cylinders, but
            // each cylinder's largest firing voltage is still its own.
            for (int cyl = 0; cyl < e.cylinders; ++cyl) {
                const int32_t top = std::max(s.disruption.maximum[0][cyl], s.disruption.maximum[1][cyl]);
                ExpectWithin(top * s.syncScale.voltsPerStep * 0.001, e.firingKv[size_t(cyl)], 0.02,
                             "largest firing kV of cylinder " + std::to_string(cyl + 1));
            }
        }
    }
}

// The same engine in batches of a few frames: the firing is often found
// before the peak window or the slot behind it has arrived. The analysis
// waits for them (without taking the repeated edge for a new firing) and
// ends with the figures of the large batches.
TEST(IgnitionAnalysis, SmallBatchesWaitForWholeWindows) {
    const Engine e{4, 3000, +1, {10, 12, 9, 11}, {2.0, 2.4, 1.8, 2.8}, {1.5, 1.2, 1.8, 1.0}, 0.2, 0, 130};
    Rig rig(250000);
    rig.Use(e, "1342");
    static const int32_t kBatches[] = {7, 1, 13, 3, 11, 2, 29};
    IgnitionStats s{};
    for (size_t i = 0; rig.host.Seconds() < 1.0; ++i) {
        rig.host.Pass(kBatches[i % std::size(kBatches)]);
        if (i % 512 == 0) {
            s = rig.analysis.Snapshot();
            if (s.speedReadings >= 2 && Recorded(s, 3)) break;
        }
    }
    s = rig.analysis.Snapshot();
    ASSERT_TRUE(Recorded(s, 3));
    EXPECT_EQ(s.synchronizations, 1u);
    EXPECT_EQ(s.missedFirings, 0u);
    ExpectWithin(s.speed, e.rpm, 0.01, "speed");
    ExpectTruth(s, e);
}

// A spurious pulse breaks the chain of intervals twice while synchronizing;
// each restart begins with the firing it starts from, amplitude included, so
// cylinder 1 is the firing the pick-up saw largest in the new chain and not
// one remembered from the broken one.
TEST(IgnitionAnalysis, RestartedSynchronizationKeepsItsFirstAmplitude) {
    // 4 cylinders every 2500 frames (3000 rpm at 250 000 frames/s), each with
    // its own firing voltage; the pick-up shows cylinder 1 at 5 kV, the
    // others at 0.5 kV. A pulse without burn at frame 5000 comes 1500 frames
    // after cylinder 2 and 1000 before cylinder 3.
    struct Pulse {
        int64_t frame;
        double kv, pickupKv;
        bool burn;
    };
    std::vector<Pulse> pulses = {{5000, 8, 0.5, false}};
    const double kv[4] = {10, 11, 12, 13};
    constexpr int64_t kFrames = 402000;
    for (int n = 0; n < 160; ++n) pulses.push_back({1000 + 2500 * n, kv[n % 4], n % 4 == 0 ? 5.0 : 0.5, true});
    std::vector<int16_t> signal(2 * kFrames, 0);
    auto sample = [](double kilovolts, int input) {
        return tarvex::SampleFromVolts(kilovolts * 1000 / Host::kDivider, Host::kCal[input]);
    };
    for (const Pulse& p : pulses) {
        for (int64_t f = p.frame; f < p.frame + (p.burn ? 300 : 5); ++f) {
            signal[2 * size_t(f)] = sample(f < p.frame + 5 ? p.kv : 2.0, 0);
            if (f < p.frame + 5) signal[2 * size_t(f) + 1] = sample(p.pickupKv, 1);
        }
    }
    Rig rig(250000);
    IgnitionSettings settings;
    settings.syncLevel = 10;
    rig.analysis.SetSettings(settings);
    rig.analysis.SelectFiringOrder("1342");
    rig.host.source = [&](int64_t i, int16_t* f) {
        f[0] = i < kFrames ? signal[2 * size_t(i)] : 0;
        f[1] = i < kFrames ? signal[2 * size_t(i) + 1] : 0;
    };
    ASSERT_TRUE(rig.host.RunUntil(double(kFrames - 12500) / 250000, [&] { return Recorded(rig.analysis.Snapshot(), 2); }));
    const IgnitionStats s = rig.analysis.Snapshot();
    EXPECT_EQ(s.synchronizations, 1u);
    for (int c = 0; c < 4; ++c) {
        CylinderFigures f;
        ASSERT_TRUE(FiguresOf(s, c, f));
        ExpectWithin(f.firingKv, kv[c], 0.02, "cylinder " + std::to_string(c + 1));
    }
}

// Relabelling: a step forward moves every cylinder one slot on from the next
// firing.
TEST(IgnitionAnalysis, ShiftRequestRelabelsTheCylinders) {
    const Engine e{4, 3000, +1, {10, 12, 9, 11}, {2.0, 2.4, 1.8, 2.8}, {1.5, 1.2, 1.8, 1.0}};
    Rig rig(250000);
    rig.Use(e, "1342");
    ASSERT_TRUE(rig.host.RunUntil(2.0, [&] { return Recorded(rig.analysis.Snapshot(), 1); }));
    rig.analysis.RequestShift(+1);
    const uint64_t readings = rig.analysis.Snapshot().speedReadings;
    ASSERT_TRUE(rig.host.RunUntil(4.0, [&] { return rig.analysis.Snapshot().speedReadings >= readings + 2; }));
    ExpectParade(rig.host, rig.analysis.Snapshot(), 1);
}

// The host's resets: dropped input and the end of an acquisition restart the
// synchronization with cleared statistics; the new one measures right again.
TEST(IgnitionAnalysis, ResetsRestartTheSynchronization) {
    const Engine e{6, 3000, -1, {13, 8, 11, 9, 12, 10}, {3.2, 2.0, 2.4, 1.9, 2.7, 2.2},
                   {1.2, 0.8, 1.5, 1.0, 1.3, 1.7}, 0.1, 20, 410};
    Rig rig(125000);
    rig.Use(e, "142536");
    auto settle = [&] { return rig.host.RunUntil(rig.host.Seconds() + 3.0, [&] {
                            const IgnitionStats s = rig.analysis.Snapshot();
                            return s.speedReadings >= 1 && Recorded(s, 3);
                        }); };
    ASSERT_TRUE(settle());

    // The processing thread fell behind by more than the ring.
    EXPECT_EQ(rig.host.Pass(rig.host.timing.ringFrames), INT32_MIN);
    IgnitionStats s = rig.analysis.Snapshot();
    EXPECT_EQ(s.phase, -1);
    EXPECT_GT(s.slotWidth, 0) << "kept after dropped input";
    EXPECT_EQ(s.disruption.Count(0), 0) << "statistics cleared";
    EXPECT_EQ(s.periods.Count(0), 0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(rig.analysis.Snapshot().synchronizations, 2u);

    // The acquisition ended (no block); the rate is kept for data that comes
    // without a new block (here: from the newest frame on).
    rig.analysis.Reset(-1, nullptr);
    EXPECT_EQ(rig.analysis.Snapshot().phase, -1);
    rig.host.block.readPos = rig.host.block.writePos;
    ASSERT_TRUE(settle());
    s = rig.analysis.Snapshot();
    EXPECT_EQ(s.synchronizations, 3u);
    ExpectTruth(s, e);

    // A setting that affects detection (here the firing order) restarts it.
    rig.analysis.SelectFiringOrder("12");
    rig.analysis.Reset(2, nullptr);
    s = rig.analysis.Snapshot();
    EXPECT_EQ(s.cylinderCount, 2);
    EXPECT_EQ(std::string(s.firingOrder), "12");
    rig.analysis.SelectFiringOrder("1x-");
    rig.analysis.Reset(2, nullptr);
    EXPECT_EQ(std::string(rig.analysis.Snapshot().firingOrder), "1342") << "an invalid order: the first built-in";
}

// Blocks the data procedure cannot work with are refused with -1 before
// anything is read, written or divided: input stays unread, the display
// buffer untouched; a good block afterwards is measured as usual.
TEST(IgnitionAnalysis, RefusesBlocksItCannotWorkWith) {
    const Engine e{4, 3000, +1, {10, 12, 9, 11}, {2.0, 2.4, 1.8, 2.8}, {1.5, 1.2, 1.8, 1.0}};
    const struct {
        const char* name;
        void (*spoil)(PluginDataBlock&, std::array<ChannelScale, 8>&);
    } cases[] = {
        {"plot narrower than the cylinders", [](PluginDataBlock& b, auto&) { b.plotWidth = 3; }},
        {"plot width 0", [](PluginDataBlock& b, auto&) { b.plotWidth = 0; }},
        {"negative plot width", [](PluginDataBlock& b, auto&) { b.plotWidth = -24; }},
        {"0 volts per step", [](PluginDataBlock&, auto& s) { s[0].voltsPerStep = 0; }},
        {"volts per step not a number", [](PluginDataBlock&, auto& s) { s[0].voltsPerStep = std::nan(""); }},
        {"rate below 125 000", [](PluginDataBlock& b, auto&) { b.frameRate = 100000; }},
        {"three channels", [](PluginDataBlock& b, auto&) { b.channelCount = 3; }},
        {"no channel scale", [](PluginDataBlock& b, auto&) { b.channelScale = nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(250000);
        rig.Use(e, "1342");
        rig.host.Pass(rig.host.timing.batchFrames); // the reset with the block, then data
        const PluginDataBlock good = rig.host.block;
        const auto goodScale = rig.host.scale;
        c.spoil(rig.host.block, rig.host.scale);
        for (int i = 0; i < 3; ++i) {
            const int32_t before = rig.host.block.readPos;
            EXPECT_EQ(rig.host.Pass(rig.host.timing.batchFrames), -1);
            EXPECT_EQ(rig.host.block.readPos, before);
        }
        for (int16_t v : rig.host.output) ASSERT_EQ(v, 0);
        rig.host.block.plotWidth = good.plotWidth;
        rig.host.block.frameRate = good.frameRate;
        rig.host.block.channelCount = good.channelCount;
        rig.host.block.channelScale = rig.host.scale.data();
        rig.host.scale = goodScale;
        EXPECT_TRUE(rig.host.RunUntil(3.0, [&] { return Recorded(rig.analysis.Snapshot(), 2); }));
    }
}

TEST(IgnitionAnalysis, AnIntervalSpansTwoFiringsAboveOneAndAHalfMeans) {
    const struct {
        int32_t raw, lastTwo;
        bool spans;
    } cases[] = {
        {150, 200, false}, {151, 200, true}, // exactly 1.5 means is not more
        {19, 20, true},                      // 1.9: an integer ratio would say 1
        {15, 20, false},   {16, 21, true},   // the mean is 10 frames (half of 21, truncated)
        {1500000, 2000000, false}, {2000000000, 2000000000, true}, // no overflow
    };
    for (const auto& c : cases) EXPECT_EQ(SpansTwoFirings(c.raw, c.lastTwo), c.spans) << c.raw << " / " << c.lastTwo;
}

// A slot of the display buffer keeps the spikes of the input: each display
// sample is the input sample of its group that differs most from the one
// before it. Both rings wrap.
TEST(IgnitionAnalysis, SlotsKeepSpikesWhenDecimated) {
    // Channel 0 rises by one per frame; channel 1 is quiet but for three spikes.
    std::vector<int16_t> in(2 * 12);
    const int16_t spikes[12] = {0, 0, 0, 90, 0, 0, 0, 0, -50, 0, 10, 0};
    for (int f = 0; f < 12; ++f) {
        in[2 * size_t(f)] = int16_t(f);
        in[2 * size_t(f) + 1] = spikes[f];
    }
    auto copy = [&](int32_t outFrames, int32_t source, int32_t destination, int32_t count, int32_t decimation) {
        std::vector<int16_t> out(2 * size_t(outFrames), 7777);
        CopySlot(in.data(), 12, out.data(), outFrames, source, destination, count, decimation);
        return out;
    };
    EXPECT_EQ(copy(3, 0, 0, 3, 4), (std::vector<int16_t>{3, 90, 7, 0, 11, -50})) << "averages would be 22, 0, -10";
    // Groups of frames 10, 11, 0, 1 and 2 ... 5 into display frames 3 and 0:
    // against 10, the wrapped ramp's 0 differs most; against 0, the spike.
    EXPECT_EQ(copy(4, 10, 3, 2, 4), (std::vector<int16_t>{5, 90, 7777, 7777, 7777, 7777, 0, 0}));
    EXPECT_EQ(copy(4, 11, 0, 3, 1), (std::vector<int16_t>{11, 0, 0, 0, 1, 0, 7777, 7777}));
    EXPECT_EQ(copy(2, 0, 0, 9, 4), (std::vector<int16_t>{3, 90, 7, 0})) << "no more than the output holds";
    EXPECT_EQ(copy(4, 0, 0, 9, 5), (std::vector<int16_t>{4, 90, 9, -50, 7777, 7777, 7777, 7777}))
        << "no more than the input ring holds (2 groups of 5)";
}

// Cylinders that never fire, at every crank position the engine may start
// in: each dead cylinder is shown without firing in its own slot, the others
// with their own figures, and the speed is the engine's.
TEST(IgnitionAnalysis, DeadCylindersAreShownInTheirOwnSlots) {
    struct Case {
        std::string name;
        Engine engine;
        const char* order;
    };
    std::vector<Case> cases;
    const Engine i4{4, 3000, +1, {10, 12, 9, 11}, {2.0, 2.4, 1.8, 2.8}, {1.5, 1.2, 1.8, 1.0}, 0.2};
    for (int k = 0; k < 15; ++k) {
        Engine e = i4;
        e.dropEvery = 4; // one cylinder, which one depends on the start
        e.startDegrees = 48.0 * k;
        cases.push_back({"I4 one dead, start " + std::to_string(48 * k) + " degrees", e, "1342"});
    }
    for (double start : {0.0, 130.0}) {
        Engine e{6, 2000, -1, {10, 11, 12, 13, 9, 14}, {1.8, 2.0, 2.2, 2.4, 2.6, 2.8}, {1.2, 1.0, 1.4, 1.1, 1.3, 0.9}, 0.2};
        e.dropEvery = 3; // two cylinders opposite each other
        e.startDegrees = start;
        cases.push_back({"V6 two dead, start " + std::to_string(int(start)), e, "153624"});
    }
    for (double start : {0.0, 130.0, 250.0}) {
        Engine e{8, 2000, -1, {10, 12, 9, 11, 13, 8, 14, 10.5}, {2.0, 2.2, 2.4, 2.6, 2.8, 3.0, 1.9, 2.1},
                 {1.0, 1.2, 1.4, 1.6, 0.8, 1.1, 1.3, 1.5}, 0.2};
        e.dropEvery = 4; // two cylinders opposite each other
        e.startDegrees = start;
        cases.push_back({"V8 two dead, start " + std::to_string(int(start)), e, "15426378"});
    }
    for (const char* order : {"1342", "15426378"}) {
        // Every other cylinder dead: the firings come at even intervals of
        // twice the engine's, which only the pick-up tells apart.
        Engine e = i4;
        if (order[1] == '5') e = {8, 2500, +1, {10, 12, 9, 11, 13, 8, 14, 10.5}, {2.0, 2.2, 2.4, 2.6, 2.8, 3.0, 1.9, 2.1},
                                  {1.0, 1.2, 1.4, 1.6, 0.8, 1.1, 1.3, 1.5}, 0.2};
        e.dropEvery = 2;
        cases.push_back({std::string("every other dead, ") + order, e, order});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Engine& e = c.engine;
        const tarvex::IgnitionSpec truth = e.Input(0).ignition;
        std::vector<bool> dead(size_t(e.cylinders), false);
        for (int64_t n = 0; n < 2 * e.cylinders; ++n)
            if (truth.Dropped(n)) dead[size_t(truth.CylinderOf(n))] = true;
        Rig rig(250000);
        rig.Use(e, c.order);
        IgnitionStats s{};
        ASSERT_TRUE(rig.host.RunUntil(3.0, [&] {
            s = rig.analysis.Snapshot();
            if (s.phase < 0 || s.speedReadings < 2) return false;
            for (int cyl = 0; cyl < e.cylinders; ++cyl)
                if (!dead[size_t(cyl)] && s.disruption.Count(cyl) < 3) return false;
            return true;
        })) << ReportJson(s);
        EXPECT_EQ(s.synchronizations, 1u);
        ExpectWithin(s.speed, e.rpm, 0.01, "speed");
        const int32_t w = s.slotWidth;
        for (int cyl = 0; cyl < e.cylinders; ++cyl) {
            SCOPED_TRACE("cylinder " + std::to_string(cyl + 1));
            CylinderFigures f;
            ASSERT_TRUE(FiguresOf(s, cyl, f));
            EXPECT_EQ(f.fires, !dead[size_t(cyl)]) << ReportJson(s);
            int spark = 0;
            for (int32_t x = 0; x < w; ++x) spark = std::max(spark, std::abs(int(rig.host.Output(cyl * w + x, 0))));
            const double slotKv = spark * s.syncScale.voltsPerStep * 0.001;
            if (dead[size_t(cyl)]) {
                EXPECT_FALSE(f.hasFiring);
                EXPECT_LT(slotKv, 1.0) << "no firing in the slot";
            } else {
                ASSERT_TRUE(f.hasFiring);
                ExpectWithin(f.firingKv, e.firingKv[size_t(cyl)], 0.02, "firing kV");
                EXPECT_GT(slotKv, 5.0) << "its firing in its slot";
            }
        }
    }
}

// An engine that stops: after two expected intervals without a firing the
// speed is 0, the slots are cleared and the report says so; it synchronizes
// again when the engine runs again.
TEST(IgnitionAnalysis, AStalledEngineReadsZero) {
    Engine e{4, 3000, +1, {10, 12, 9, 11}, {2.0, 2.4, 1.8, 2.8}, {1.5, 1.2, 1.8, 1.0}, 0.2};
    e.dropFirst = 100; // firings every 10 ms: after 1 s, nothing for 0.5 s
    e.dropCount = 50;
    Rig rig(250000);
    rig.Use(e, "1342");
    ASSERT_TRUE(rig.host.RunUntil(1.0, [&] { return Recorded(rig.analysis.Snapshot(), 3); }));
    EXPECT_NEAR(rig.analysis.Snapshot().speed, 3000, 30);
    EXPECT_FALSE(rig.analysis.Snapshot().stalled);
    // The last firing is at 1.0 s; four intervals (40 ms) and a little later
    // the engine counts as stalled (the analysis may lag the input by up to
    // half its ring).
    rig.host.RunUntil(1.45, [] { return false; });
    IgnitionStats s = rig.analysis.Snapshot();
    EXPECT_TRUE(s.stalled);
    EXPECT_EQ(s.speed, 0u);
    EXPECT_NE(ReportJson(s).find("\"rpm\": 0, \"synchronized\": false"), std::string::npos) << ReportJson(s);
    for (int32_t x = 0; x < rig.host.block.plotWidth; ++x) ASSERT_EQ(rig.host.Output(x, 0), 0) << "slots cleared at " << x;
    ASSERT_TRUE(rig.host.RunUntil(3.5, [&] {
        const IgnitionStats now = rig.analysis.Snapshot();
        return !now.stalled && now.speedReadings > s.speedReadings && Recorded(now, 2);
    }));
    EXPECT_NEAR(rig.analysis.Snapshot().speed, 3000, 30);
}

// A cylinder that misfires (no burn, a higher spike) shows it: a firing
// voltage above the others' and a burn time below the shortest allowed,
// while the others keep their own figures.
TEST(IgnitionAnalysis, AMisfiringCylinderShowsIt) {
    for (int polarity : {+1, -1}) {
        SCOPED_TRACE(polarity);
        Engine e{4, 2000, polarity, {10, 10, 10, 10}, {2.0, 2.4, 1.8, 2.8}, {1.5, 1.2, 1.8, 1.0}, 0.2, 0, 0};
        e.misfireEvery = 4; // always the fourth firing: cylinder 2 of 1-3-4-2
        Rig rig(250000);
        rig.Use(e, "1342");
        ASSERT_TRUE(rig.host.RunUntil(3.0, [&] {
            const IgnitionStats now = rig.analysis.Snapshot();
            for (int c = 0; c < 4; ++c)
                if (now.phase < 0 || now.disruption.Count(c) < 3 || now.burnTime.Count(c) < 3) return false;
            return true;
        }));
        const IgnitionStats s = rig.analysis.Snapshot();
        for (int c = 0; c < 4; ++c) {
            CylinderFigures f;
            ASSERT_TRUE(FiguresOf(s, c, f));
            if (c == 3) {
                EXPECT_GT(f.firingKv, 14.0) << "the misfire's spike";
                EXPECT_LT(f.burnMs, 0.5) << "shorter than allowed";
            } else {
                ExpectWithin(f.firingKv, 10, 0.02, "cylinder " + std::to_string(c + 1));
                ExpectWithin(f.burnMs, e.burnMs[size_t(c)], 0.02, "cylinder " + std::to_string(c + 1));
            }
        }
    }
}

// Sparks of several shapes at both frame rates: the firing voltage of each
// cylinder of an I6 within 5 % and the cylinders in the right order where the
// samples show the top: a flat top of two sample periods or more (at any
// sampling phase), and a 10 us rise at 250 000 frames/s at these two start
// positions (other phases of it can read lower, see the README).
TEST(IgnitionAnalysis, SparkShapes) {
    const struct {
        int32_t rate;
        double riseUs, holdUs, decayUs;
    } cases[] = {
        {250000, 10, 0, 10}, {250000, 10, 0, 5}, {250000, 5, 10, 5}, {250000, 3, 20, 3}, {250000, 10, 20, 10},
        {125000, 3, 20, 3},  {125000, 10, 20, 10}, {125000, 5, 20, 5},
    };
    for (const auto& c : cases) {
        for (double start : {7.0, 100.0}) {
            SCOPED_TRACE(std::to_string(c.rate) + " frames/s, spark " + std::to_string(int(c.riseUs)) + "/" +
                         std::to_string(int(c.holdUs)) + "/" + std::to_string(int(c.decayUs)) + " us, start " +
                         std::to_string(int(start)));
            Engine e{6, 3000, +1, {8, 13, 9.5, 12, 10.5, 11}, {2.0, 2.2, 2.4, 2.6, 2.8, 3.0},
                     {1.2, 1.0, 1.4, 1.1, 1.3, 0.9}, 0.2, 0, start};
            e.riseUs = c.riseUs;
            e.holdUs = c.holdUs;
            e.decayUs = c.decayUs;
            Rig rig(c.rate);
            rig.Use(e, "153624");
            ASSERT_TRUE(rig.host.RunUntil(2.0, [&] { return Recorded(rig.analysis.Snapshot(), 5); }));
            const IgnitionStats s = rig.analysis.Snapshot();
            std::vector<std::pair<double, int>> measured;
            for (int cyl = 0; cyl < 6; ++cyl) {
                CylinderFigures f;
                ASSERT_TRUE(FiguresOf(s, cyl, f));
                ExpectWithin(f.firingKv, e.firingKv[size_t(cyl)], 0.05, "cylinder " + std::to_string(cyl + 1));
                measured.emplace_back(f.firingKv, cyl);
            }
            std::sort(measured.begin(), measured.end());
            for (size_t k = 1; k < measured.size(); ++k)
                EXPECT_LT(e.firingKv[size_t(measured[k - 1].second)], e.firingKv[size_t(measured[k].second)])
                    << "ranked wrongly";
        }
    }
}

TEST(IgnitionAnalysis, SparkPeakStaysBetweenTheHighestSampleAndAQuarterMore) {
    // A spark of 10 kV on a 2 kV burn line: linear rise, flat top,
    // exponential decay, sampled at every phase of both frame rates.
    const auto spark = [](double t, double rise, double hold, double decay) {
        if (t < 0) return 0.0;
        if (t < rise) return 10.0 * t / rise;
        if (t < rise + hold) return 10.0;
        return 2.0 + 8.0 * std::exp(-(t - rise - hold) / decay);
    };
    for (double step : {4.0, 8.0})
        for (double rise : {3.0, 5.0, 10.0})
            for (double hold : {0.0, 2.0, 5.0, 20.0})
                for (double decay : {3.0, 5.0, 10.0})
                    for (int phase = 0; phase < 16; ++phase) {
                        std::vector<double> v;
                        for (int k = 0; k < 14; ++k) v.push_back(spark((k - 3 + phase / 16.0) * step, rise, hold, decay));
                        const size_t top = size_t(std::max_element(v.begin() + 2, v.end() - 4) - v.begin());
                        std::array<double, 6> around{};
                        for (size_t k = 0; k < 6; ++k) around[k] = v[top - 2 + k];
                        const double peak = SparkPeak(around);
                        ASSERT_GE(peak, v[top]) << step << " " << rise << " " << hold << " " << decay << " " << phase;
                        ASSERT_LE(peak, 1.25 * v[top]);
                        if (hold >= 2 * step) {
                            EXPECT_DOUBLE_EQ(peak, v[top]) << "a flat top is its own value";
                        }
                    }
}

// The engine type does not fit the engine: the pick-up marks cylinder 1 every
// fourth firing, but six cylinders were chosen. No speed is made up; after a
// second of firings the analysis says it cannot follow.
TEST(IgnitionAnalysis, AWrongEngineTypeIsNotFollowed) {
    const Engine e{4, 3000, +1, {10, 12, 9, 11}, {2.0, 2.4, 1.8, 2.8}, {1.5, 1.2, 1.8, 1.0}, 0.2};
    Rig rig(250000);
    rig.Use(e, "153624");
    rig.host.RunUntil(2.0, [] { return false; });
    const IgnitionStats s = rig.analysis.Snapshot();
    EXPECT_EQ(s.synchronizations, 0u);
    EXPECT_EQ(s.speedReadings, 0u);
    EXPECT_TRUE(s.lost);
    EXPECT_NE(ReportJson(s).find("\"rpm\": null, \"synchronized\": false"), std::string::npos) << ReportJson(s);
}
