// The whole acquisition chain on the simulated instrument: run control, device
// link, reader thread and processing thread together.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "acquisition/RunControl.h"
#include "device/sim/SimInstrument.h"
#include "platform/Settings.h"
#include "support/FakePort.h"
#include "support/LiveFeed.h"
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

namespace {

// Holds the processing thread inside its drawing while closed, as a busy
// processing thread is held, so that the reader moves on without it.
class GateView : public ScopeView {
public:
    void PaintSweep(const SweepRing&, int32_t, uint32_t) override {
        std::unique_lock<std::mutex> lock(m_);
        ++inside_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    void Close() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = false;
        inside_ = 0;
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool WaitInside() {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(3), [&] { return inside_ > 0; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = true;
    int inside_ = 0;
};

} // namespace

TEST(Chain, RecordingStartedJustAfterALiveWrapDecodesInStep) {
    // Three channels: the live window wraps at 1 499 994 bytes (whole groups
    // of 9), a plain recording at the end of the 2 000 000-byte record area.
    constexpr uint32_t kDest = 2000000;
    constexpr uint32_t kLiveWrap = LIVE_WINDOW_BYTES - LIVE_WINDOW_BYTES % 9;
    const int16_t kLevels[3] = {1600, 3200, -4800};
    GateView view;
    MemorySettingsStore profile;
    FakePort port;
    port.ringLengthReply = 90000;
    RecordingSink sink;
    std::vector<uint8_t> buffer(kDest, 0x5A);
    CScopeWnd scope(&profile, &view);
    CUsbDevice device(port, &sink, &scope, nullptr);
    scope.AttachRawWrap(&device.rawWrap);

    ASSERT_TRUE(device.Start(buffer.data(), kDest, 100));
    const uint8_t inputs[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    ASSERT_TRUE(device.ConfigureAnalog(3, inputs, 2));
    scope.sampleFormat = FORMAT_ANALOG12;
    scope.channelCount = 3;
    scope.sampleRate = 100000;
    scope.SetMode({buffer.data(), 0, 302400, 45, 1});

    // Two frames of the three channels in 9 bytes.
    std::vector<uint8_t> group;
    for (int k = 0; k < 3; ++k) Pack12(group, kLevels[(2 * k) % 3], kLevels[(2 * k + 1) % 3]);
    uint64_t streamed = 0;
    uint32_t pos = 0;
    auto stream = [&](uint32_t bytes) {
        std::vector<uint8_t> chunk;
        for (uint32_t i = 0; i < bytes; i += 9) chunk.insert(chunk.end(), group.begin(), group.end());
        for (uint32_t done = 0; done < bytes;) {
            const uint32_t piece = std::min<uint32_t>(bytes - done, 45000);
            port.Write(chunk.data() + done, piece);
            done += piece;
            const uint32_t wrap = device.rawWrap.load();
            pos = (pos + piece) % wrap;
            for (int i = 0; i < 3000 && scope.rawWritePos.load() != pos; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(scope.rawWritePos.load(), pos);
        }
        streamed += bytes;
    };

    stream(kLiveWrap - 900); // the live window nearly full, all decoded
    ASSERT_TRUE(scope.WaitIdle(std::chrono::milliseconds(3000)));
    view.Close();
    stream(90); // the processing thread takes this batch and is held drawing it
    ASSERT_TRUE(view.WaitInside());
    stream(810 + 1800); // meanwhile the live window wraps to 1800
    device.recording = 1;
    stream(900); // and the recording begins there
    view.Open();
    ASSERT_TRUE(scope.WaitIdle(std::chrono::milliseconds(3000)));
    device.Stop();

    EXPECT_EQ(scope.BytesDecoded(), streamed) << "only the streamed bytes are decoded";
    const uint32_t size = scope.storeSize.load();
    const uint32_t end = scope.storeWritePos.load();
    for (uint32_t f = 1; f <= 1000; ++f) {
        const uint32_t at = (end + size - 6 * f) % size;
        for (int ch = 0; ch < 3; ++ch) {
            int16_t v;
            std::memcpy(&v, scope.Store() + at + 2 * ch, 2);
            ASSERT_EQ(v, kLevels[ch]) << "frame " << f << " from the newest, channel " << ch;
        }
    }
}
