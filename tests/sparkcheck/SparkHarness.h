#pragma once
// Plays the host for the ignition plug-in as the processing thread does: a
// ring of interleaved signed 16-bit frames of two channels filled batch by
// batch, read and write positions that wrap, the channel scale table with
// volts per step and zero offset, PLUGIN_RESET with parameter 0 (the
// synchronization fields filled) before the first data, and PLUGIN_RESET
// with parameter 1 when unread input would be overwritten. The frames come
// from the simulated instrument's signal generators (input 0: the secondary
// ignition signal, input 1: the pick-up on cylinder 1's lead), converted with
// the simulator's calibration as the instrument would.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/sim/SignalGenerator.h"
#include "plugins/PluginContract.h"

namespace sparkcheck::test {

// The fastest two-channel time base of each instrument generation: its frame
// rate, the plug-in ring the host makes of its sweep bytes, and the frames of
// one notification (50 ms).
struct HostTiming {
    int32_t rate, ringFrames, batchFrames;
};
inline HostTiming TimingFor(int32_t rate) {
    const int32_t periodMicros = 1000000 / rate;                // 4 or 8 us
    const int32_t sweepBytes = (600000 / periodMicros + 1280) * 2 * 2;
    return {rate, sweepBytes / 4, rate / 20};
}

// An engine whose truth the test knows. Lists are per cylinder in firing
// order, cylinder 1 first.
struct Engine {
    int cylinders = 4;
    double rpm = 800;
    int polarity = 1;
    std::vector<double> firingKv, burnKv, burnMs;
    double burnSlope = 0.0;
    double noiseVolts = 0.0; // at the probe
    double startDegrees = 0.0;
    int dropEvery = 0;
    int64_t dropFirst = -1;
    int dropCount = 0;
    // The spark's shape (the simulator's default is 5, 0, 5), misfires, and
    // the "Max firing time" setting (tenths of a ms) the engine is measured with.
    double riseUs = 4, holdUs = 20, decayUs = 8;
    int misfireEvery = 0;
    int32_t maxFiringTime = 20;

    tarvex::AnalogSignalSpec Input(int pickupCylinder) const {
        tarvex::AnalogSignalSpec s;
        s.kind = tarvex::SignalKind::Ignition;
        s.divider = 10000;
        s.noise = noiseVolts;
        tarvex::IgnitionSpec& g = s.ignition;
        g.rpm = rpm;
        g.cylinders = cylinders;
        g.spread = 0;
        g.polarity = polarity;
        g.riseUs = riseUs;
        g.holdUs = holdUs;
        g.decayUs = decayUs;
        g.misfireEvery = misfireEvery;
        g.burnSlope = burnSlope;
        g.firingKvList = firingKv;
        g.burnKvList = burnKv;
        g.burnMsList = burnMs;
        g.dropEvery = dropEvery;
        g.dropFirst = dropFirst;
        g.dropCount = dropCount;
        g.startDegrees = startDegrees;
        g.cylinder = pickupCylinder;
        return s;
    }
};

class Host {
public:
    using DataFn = std::function<int32_t(PluginDataBlock*)>;
    using ResetFn = std::function<void(uint32_t, PluginDataBlock*)>;
    // Writes frame `index` (from the start) as two samples.
    using Source = std::function<void(int64_t index, int16_t* frame)>;

    // Calibration of the two inputs (the simulator's defaults) behind a x10000 probe.
    static constexpr tarvex::CalibrationEntry kCal[2] = {{12, 3052}, {-9, 3047}};
    static constexpr double kDivider = 10000;

    Host(int32_t rate, DataFn data, ResetFn reset, int32_t plotWidth = 1000)
        : timing(TimingFor(rate)), data_(std::move(data)), reset_(std::move(reset)) {
        ring.assign(size_t(timing.ringFrames) * 2, 0);
        output.assign(size_t(timing.ringFrames) * 2, 0);
        for (int i = 0; i < 8; ++i) {
            const tarvex::CalibrationEntry& c = kCal[i % 2];
            scale[size_t(i)] = ChannelScale{kDivider * c.multiplier * 1e-4 * 0.001, c.zeroOffset, 0};
        }
        block.inputRing = ring.data();
        block.inputFrames = timing.ringFrames;
        block.output = output.data();
        block.outputFrames = timing.ringFrames;
        block.plotWidth = plotWidth;
        block.pixelsPerDivision = 25;
        block.frameRate = rate;
        block.channelCount = 2;
        block.frameBytes = 4;
        block.channelScale = scale.data();
    }

    // The engine on inputs 0 and 1, each with its own seed as the instrument derives them.
    void Attach(const Engine& e, uint64_t seed = 1) {
        auto hv = std::make_shared<tarvex::SignalGenerator>(e.Input(0), tarvex::DeriveSeed(seed, 0));
        auto pickup = std::make_shared<tarvex::SignalGenerator>(e.Input(1), tarvex::DeriveSeed(seed, 1));
        const double rate = timing.rate;
        source = [hv, pickup, rate](int64_t i, int16_t* f) {
            const double t = double(i) / rate;
            f[0] = tarvex::SampleFromVolts(hv->ConverterVolts(t), kCal[0]);
            f[1] = tarvex::SampleFromVolts(pickup->ConverterVolts(t), kCal[1]);
        };
    }

    // One pass of the processing thread with `frames` new frames. Returns the
    // data procedure's result, or INT32_MIN when it was not called because
    // the unread input was dropped.
    int32_t Pass(int32_t frames) {
        if (first_) {
            block.averaging = 0;
            block.syncChannel = 8;
            block.syncLevel = 0;
            block.syncEdge = 1;
            block.syncDelay = 0;
            reset_(PLUGIN_RESET_CHANGED, &block);
            block.readPos = block.writePos = write_;
            first_ = false;
        }
        for (int32_t i = 0; i < frames; ++i) {
            source(generated++, &ring[2 * size_t(write_)]);
            if (++write_ == timing.ringFrames) write_ = 0;
        }
        int32_t pending = block.writePos - block.readPos;
        if (pending < 0) pending += timing.ringFrames;
        block.writePos = write_;
        if (pending + frames < timing.ringFrames) return lastResult = data_(&block);
        block.readPos = block.writePos;
        reset_(PLUGIN_RESET_DROPPED, &block);
        ++drops;
        return INT32_MIN;
    }

    // Passes of one notification each until `done` or `seconds` of signal.
    bool RunUntil(double seconds, const std::function<bool()>& done) {
        const int64_t limit = int64_t(seconds * timing.rate);
        while (generated < limit) {
            Pass(timing.batchFrames);
            if (done()) return true;
        }
        return false;
    }

    double Seconds() const { return double(generated) / timing.rate; }
    // A sample of the display buffer.
    int16_t Output(int32_t frame, int channel) const { return output[2 * size_t(frame) + size_t(channel)]; }

    HostTiming timing;
    PluginDataBlock block{};
    std::vector<int16_t> ring, output;
    std::array<ChannelScale, 8> scale{};
    Source source;
    int64_t generated = 0;
    int drops = 0;
    int32_t lastResult = -1;

private:
    DataFn data_;
    ResetFn reset_;
    bool first_ = true;
    int32_t write_ = 0;
};

} // namespace sparkcheck::test
