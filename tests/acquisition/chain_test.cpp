// The whole acquisition chain on the simulated instrument: run control, device
// link, reader thread and processing thread together.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "acquisition/RunControl.h"
#include "device/sim/SimInstrument.h"
#include "platform/Settings.h"
#include "support/FakePort.h"
#include "support/SimChain.h"

using namespace tarvex;
using namespace tarvex::test;

namespace {

class SweepCounter : public ScopeView {
public:
    void PaintSweep(const SweepRing&, int32_t, uint32_t) override { paints.fetch_add(1); }
    std::atomic<int> paints{0};
};

// The view comes first so that it exists before the scope object uses it.
struct ViewHolder {
    SweepCounter view;
};

struct Chain : ViewHolder, SimChain {
    explicit Chain(SimConfig config) : ViewHolder(), SimChain(std::move(config), &view) {}
    bool Start(ChannelSetup setup, int step) {
        return run.StartAcquisition(setup, step, buffer.get(), LIVE_WINDOW_BYTES);
    }
    // Waits until the processing thread has produced at least `points`
    // more points than before.
    bool WaitPoints(uint64_t points, int ms = kWaitMs) {
        const uint64_t base = scope.PointsProduced();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (scope.PointsProduced() < base + points) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    int16_t Sample(uint32_t frame, uint32_t channel) {
        int16_t v;
        std::memcpy(&v, scope.Store() + 2 * (frame * scope.channelCount.load() + channel), 2);
        return v;
    }
};

SimConfig DcInputs(double in1, double in2) {
    SimConfig c;
    c.inputs[0].kind = SignalKind::Dc;
    c.inputs[0].offset = in1;
    c.inputs[1].kind = SignalKind::Dc;
    c.inputs[1].offset = in2;
    return c;
}

double Volts(CScopeWnd& s, int16_t sample, int input) {
    return (sample + s.zeroOffset[input].load()) * double(s.stepMillivolts[input].load()) * 0.001;
}

} // namespace

TEST(Chain, StartStreamStepChangeAndStop) {
    Chain c(DcInputs(1.5, -2.25));
    ASSERT_TRUE(c.Start({false, 2}, 5)); // 200 us
    EXPECT_EQ(c.run.DeviceGeneration(), 2);
    EXPECT_EQ(c.run.Entry().period, 200);
    EXPECT_EQ(c.scope.sampleRate.load(), 1000000u / 200);
    ASSERT_TRUE(c.WaitPoints(2000));
    // Decoded with the instrument's own calibration, the inputs read back.
    EXPECT_NEAR(Volts(c.scope, c.Sample(10, 0), 0), 1.5, 0.01);
    EXPECT_NEAR(Volts(c.scope, c.Sample(10, 1), 1), -2.25, 0.01);

    // A step change restarts the device; the scope stays live.
    ASSERT_TRUE(c.run.ApplyTimeBase(9));
    EXPECT_EQ(c.scope.State(), ScopeState::Live);
    ASSERT_TRUE(c.WaitPoints(200));
    EXPECT_EQ(c.scope.decimation.load(), c.run.Entry().decimation);
    EXPECT_GT(c.run.Entry().decimation, 1);
    EXPECT_NEAR(Volts(c.scope, c.Sample(3, 0), 0), 1.5, 0.01);
    EXPECT_GT(c.view.paints.load(), 0);

    c.run.StopAcquisition();
    EXPECT_FALSE(c.device.running.load());
    EXPECT_TRUE(c.sink.FailureNotes().empty());
    EXPECT_TRUE(c.notice.ids.empty());
}

TEST(Chain, DigitalLinesArrive) {
    SimConfig config;
    config.logic = DefaultSimLogic(20000.0);
    Chain c(config);
    ASSERT_TRUE(c.Start({true, 8}, 0));
    ASSERT_TRUE(c.WaitPoints(50000));
    // Line 0 of the counter toggles at every other sample period of its own;
    // over many points it is high half of the time.
    uint64_t highs = 0;
    const uint32_t n = 40000;
    for (uint32_t i = 0; i < n; ++i) highs += c.scope.Store()[i] & 1;
    EXPECT_NEAR(double(highs) / n, 0.5, 0.05);
}

TEST(Chain, LostPacketsArriveAsZeros) {
    SimConfig config = DcInputs(2.0, 2.0);
    config.firmware = "1.7";
    config.faults.losePacketEvery = 50;
    Chain c(config);
    ASSERT_TRUE(c.Start({false, 1}, 3));
    ASSERT_TRUE(c.WaitPoints(20000));
    c.run.StopAcquisition();
    EXPECT_EQ(c.run.DeviceGeneration(), 1);
    const int lost = c.device.lostPackets.load();
    EXPECT_GT(lost, 0);
    // Every lost packet left a run of 63 zero bytes in the stream; a 2 V input
    // never packs into zero bytes.
    const uint32_t written = c.scope.rawWritePos.load();
    ASSERT_GT(written, 0u);
    int runs = 0, zeros = 0;
    for (uint32_t i = 0; i < written; ++i) {
        if (c.buffer[i] == 0) {
            if (++zeros == 63) ++runs;
        } else {
            zeros = 0;
        }
    }
    EXPECT_EQ(runs, lost);
    EXPECT_TRUE(c.sink.FailureNotes().empty());
}

TEST(Chain, EndOfStreamMidAcquisition) {
    SimConfig config;
    config.faults.endAfterBytes = 20000;
    config.faults.unplug = true;
    Chain c(config);
    ASSERT_TRUE(c.Start({false, 1}, 0));
    ASSERT_TRUE(c.sink.WaitNotes(1));
    EXPECT_EQ(c.sink.FailureNotes(),
              (std::vector<RecordingSink::Note>{{false, FRAME_STREAM_FAILURE, NOTIFY_STREAM_ENDED}}));
    EXPECT_TRUE(c.run.HandleFrameNotify(FRAME_STREAM_FAILURE, NOTIFY_STREAM_ENDED));
    EXPECT_EQ(c.run.DeviceGeneration(), 0) << "the next start identifies the instrument again";
    EXPECT_FALSE(c.device.running.load());
    EXPECT_TRUE(c.notice.ids.empty()) << "an ended stream shows no message";
    // Unplugged: the next start cannot open the device.
    EXPECT_FALSE(c.Start({false, 1}, 0));
    EXPECT_EQ(c.notice.ids, std::vector<unsigned>{IDS_CANNOT_OPEN_DEVICE});
}

TEST(Chain, NoInstrument) {
    AbsentDriverPort port;
    MemorySettingsStore profile;
    RecordingNotice notice;
    RecordingSink sink;
    CScopeWnd scope(&profile, nullptr);
    CUsbDevice device(port, &sink, &scope, &notice);
    CRunControl run(device, scope, &notice);
    std::vector<uint8_t> buffer(LIVE_WINDOW_BYTES);
    EXPECT_FALSE(run.StartAcquisition({false, 1}, 0, buffer.data(), LIVE_WINDOW_BYTES));
    EXPECT_EQ(notice.ids, std::vector<unsigned>{IDS_CANNOT_OPEN_DEVICE});
    EXPECT_EQ(LoadText(IDS_CANNOT_OPEN_DEVICE),
              "Cannot open the device.\nIt can be disconnected or used by another process.");
    EXPECT_EQ(scope.State(), ScopeState::NoData);
}
