#include "sparkcheck/IgnitionAnalysis.h"

#include "platform/Json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sparkcheck {

namespace {

constexpr int32_t kEnded = INT32_MIN; // the measuring step ended the call early

// The falling edge of an inverted sensor must drop this many steps times
// |steepness| between two samples.
constexpr int32_t kFallFactor = 16;

} // namespace

// A two-channel ring of interleaved frames (the input ring or the display
// buffer), walked in place with wrap-around.
struct IgnitionAnalysis::Ring {
    int16_t* data;
    int32_t frames;

    int16_t At(int32_t frame, int channel) const { return data[2 * size_t(frame) + size_t(channel)]; }
    int32_t Wrap(int64_t pos) const {
        const int64_t r = pos % frames;
        return int32_t(r < 0 ? r + frames : r);
    }
    int32_t Next(int32_t pos) const { return pos + 1 == frames ? 0 : pos + 1; }
    // Frames from `from` up to (not including) `to`, going forward.
    int32_t Distance(int32_t from, int32_t to) const { return Wrap(int64_t(to) - from); }

    // The first frame after `start`, within `count` - 1 frames, whose sample
    // crosses `level` against the sample before it: rising for a positive
    // steepness, falling by at least 16 x |steepness| steps for a negative one.
    int32_t FindEdge(int32_t start, int32_t count, int channel, int32_t level, int steepness) const {
        count = std::min(count, frames);
        int32_t pos = start;
        int32_t p = At(pos, channel);
        if (steepness > 0) {
            for (int32_t i = 1; i < count; ++i) {
                pos = Next(pos);
                const int32_t c = At(pos, channel);
                if (p <= level && level <= c) return pos;
                p = c;
            }
        } else {
            const int32_t drop = kFallFactor * std::abs(steepness);
            for (int32_t i = 1; i < count; ++i) {
                pos = Next(pos);
                const int32_t c = At(pos, channel);
                if (p >= level && level >= c && p - c >= drop) return pos;
                p = c;
            }
        }
        return -1;
    }

    // The largest (or smallest) sample of `n` frames from `position`; the
    // first of equal extremes wins and `position` moves to it.
    int32_t FindExtreme(int32_t& position, int32_t n, int channel, bool maximum) const {
        n = std::min(n, frames);
        int32_t pos = position, best = At(pos, channel), bestPos = pos;
        for (int32_t i = 1; i < n; ++i) {
            pos = Next(pos);
            const int32_t s = At(pos, channel);
            if (maximum ? s > best : s < best) {
                best = s;
                bestPos = pos;
            }
        }
        position = bestPos;
        return best;
    }

    // The larger magnitude of the extremes of the sample at `start` and the
    // `n` frames after it.
    int32_t PeakAmplitude(int32_t start, int32_t n, int channel) const {
        n = std::min(n, frames - 1);
        int32_t lo = At(start, channel), hi = lo, pos = start;
        for (int32_t i = 0; i < n; ++i) {
            pos = Next(pos);
            const int32_t s = At(pos, channel);
            lo = std::min(lo, s);
            hi = std::max(hi, s);
        }
        return std::max(std::abs(lo), std::abs(hi));
    }
};

void CopySlot(const int16_t* input, int32_t inputFrames, int16_t* output, int32_t outputFrames, int32_t source,
              int32_t destination, int32_t count, int32_t decimation) {
    if (!input || !output || inputFrames <= 0 || outputFrames <= 0 || count <= 0 || decimation <= 0) return;
    auto wrap = [](int64_t pos, int32_t n) {
        const int64_t r = pos % n;
        return int32_t(r < 0 ? r + n : r);
    };
    count = std::min(count, outputFrames);
    count = std::min(count, inputFrames / decimation);
    source = wrap(source, inputFrames);
    destination = wrap(destination, outputFrames);
    for (int ch = 0; ch < 2; ++ch) {
        int32_t src = source, dst = destination;
        int32_t m = input[2 * size_t(src) + size_t(ch)];
        for (int32_t j = 0; j < count; ++j) {
            // The first of the group, then any later one that differs more.
            int32_t best = input[2 * size_t(src) + size_t(ch)];
            int32_t bestDiff = std::abs(best - m);
            src = src + 1 == inputFrames ? 0 : src + 1;
            for (int32_t k = 1; k < decimation; ++k) {
                const int32_t v = input[2 * size_t(src) + size_t(ch)];
                if (std::abs(v - m) > bestDiff) {
                    best = v;
                    bestDiff = std::abs(v - m);
                }
                src = src + 1 == inputFrames ? 0 : src + 1;
            }
            output[2 * size_t(dst) + size_t(ch)] = int16_t(best);
            m = best;
            dst = dst + 1 == outputFrames ? 0 : dst + 1;
        }
    }
}

IgnitionAnalysis::IgnitionAnalysis() {
    stats_.zoomCylinder = -1;
    stats_.slotWidth = -1;
    stats_.slotDecimation = 1;
    ResetAnalysis(0, nullptr);
}

// ------------------------------------------------------------------ settings

void IgnitionAnalysis::SetSettings(const IgnitionSettings& s) {
    std::lock_guard lock(mutex_);
    settings_ = Clamped(s);
}

IgnitionSettings IgnitionAnalysis::Settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void IgnitionAnalysis::SelectFiringOrder(std::string_view order) {
    std::lock_guard lock(mutex_);
    selectedOrder_ = IsFiringOrder(order) ? std::string(order) : std::string();
}

void IgnitionAnalysis::SetDisplayMask(bool on) {
    std::lock_guard lock(mutex_);
    displayMask_ = on;
}

void IgnitionAnalysis::SetDisplaySignalParameters(bool on) {
    std::lock_guard lock(mutex_);
    displaySignalParameters_ = on;
}

bool IgnitionAnalysis::DisplayMask() const {
    std::lock_guard lock(mutex_);
    return displayMask_;
}

bool IgnitionAnalysis::DisplaySignalParameters() const {
    std::lock_guard lock(mutex_);
    return displaySignalParameters_;
}

void IgnitionAnalysis::SetInfoWindowOpen(bool open) {
    std::lock_guard lock(mutex_);
    infoWindowOpen_ = open;
}

void IgnitionAnalysis::RequestShift(int direction) {
    std::lock_guard lock(mutex_);
    shiftRequest_ = direction < 0 ? -1 : direction > 0 ? 1 : 0;
}

void IgnitionAnalysis::SetZoomCylinder(int cylinder) {
    std::lock_guard lock(mutex_);
    stats_.zoomCylinder = cylinder < 0 ? -1 : std::min(cylinder, stats_.cylinderCount - 1);
}

int IgnitionAnalysis::ZoomCylinder() const {
    std::lock_guard lock(mutex_);
    return stats_.zoomCylinder;
}

int IgnitionAnalysis::CylinderCount() const {
    std::lock_guard lock(mutex_);
    return stats_.cylinderCount;
}

IgnitionStats IgnitionAnalysis::Snapshot() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

IgnitionView IgnitionAnalysis::View() const {
    std::lock_guard lock(mutex_);
    IgnitionView v;
    v.settings = settings_;
    v.displayMask = displayMask_;
    v.displaySignalParameters = displaySignalParameters_;
    v.stats = stats_;
    return v;
}

int32_t IgnitionAnalysis::SlotDecimation() const {
    std::lock_guard lock(mutex_);
    return stats_.slotDecimation;
}

// --------------------------------------------------------------------- reset

void IgnitionAnalysis::Reset(int32_t param, const PluginDataBlock* block) {
    std::lock_guard lock(mutex_);
    ResetAnalysis(param, block);
}

void IgnitionAnalysis::ResetAnalysis(int32_t param, const PluginDataBlock* block) {
    stats_.phase = -1;
    lastFiring_ = -1;
    skip_ = 0;
    minAvailable_ = 2;
    shiftRequest_ = 0;
    missedCount_ = 0;
    syncTries_ = 3;
    if (param == 0) stats_.slotWidth = -1;
    if (block) {
        stats_.channelCount = block->channelCount;
        rate_ = std::max(block->frameRate, 0);
        if (block->channelScale) stats_.syncScale = block->channelScale[settings_.syncChannel];
        samplesPer01ms_ = rate_ / 10000;
        samplesPer05ms_ = int32_t(int64_t(rate_) * 5 / 10000);
    }
    if (rate_ > 0) slotSamples_ = int32_t(int64_t(rate_) * (settings_.maxFiringTime + 5) / 10000);
    stats_.frameRate = rate_;

    stats_.periods.Clear();
    stats_.disruption.Clear();
    stats_.burnVoltage.Clear();
    stats_.burnTime.Clear();
    stats_.recentDisruption.Clear();
    stats_.recentBurnVoltage.Clear();
    stats_.recentBurnTime.Clear();

    const std::string order = selectedOrder_.empty() ? kBuiltInOrders[0] : selectedOrder_;
    std::memset(stats_.firingOrder, 0, sizeof stats_.firingOrder);
    std::memcpy(stats_.firingOrder, order.data(), order.size());
    stats_.cylinderCount = int(order.size());
    if (stats_.zoomCylinder >= stats_.cylinderCount) stats_.zoomCylinder = stats_.cylinderCount - 1;
}

// ----------------------------------------------------------- data procedure

int32_t IgnitionAnalysis::FramesAfterFiring() const {
    // A firing is measured once its slot, its burn scan and its copy into the
    // display buffer are all in the ring.
    return std::max(stats_.slotDecimation * stats_.slotWidth, slotSamples_);
}

int32_t IgnitionAnalysis::Process(PluginDataBlock* b) {
    std::lock_guard lock(mutex_);
    if (b) stats_.channelCount = b->channelCount;
    if (!b || b->frameRate < 125000 || b->channelCount != 2) return -1;
    if (!b->inputRing || b->inputFrames < 2 || !b->output || b->outputFrames <= 0 || b->frameBytes != 4 ||
        !b->channelScale)
        return -1;
    if (b->readPos < 0 || b->readPos >= b->inputFrames || b->writePos < 0 || b->writePos >= b->inputFrames)
        return -1;
    if (rate_ <= 0 || slotSamples_ <= 0 || samplesPer01ms_ <= 0) return -1; // no reset with a block yet
    const int cylinders = stats_.cylinderCount;

    // The level in ADC steps of the synchronization input.
    const ChannelScale scale = b->channelScale[settings_.syncChannel];
    if (!std::isfinite(scale.voltsPerStep) || scale.voltsPerStep == 0.0) return -1;
    stats_.syncScale = scale;
    const double steps = std::clamp(std::trunc(settings_.syncLevel * 100.0 / scale.voltsPerStep + 0.5), -1e6, 1e6);
    const int32_t level = int32_t(steps) - scale.zeroOffset;
    const int steepness = settings_.syncLevel > 0 ? 4 : -4;

    // Slot geometry: one slot per cylinder across the plot, or one slot of
    // the input's own resolution when the time zoom is on.
    if (b->plotWidth <= 0 || b->plotWidth < cylinders) return -1;
    if (stats_.zoomCylinder < 0) {
        stats_.slotWidth = b->plotWidth / cylinders;
        stats_.slotDecimation = std::max(1, (slotSamples_ + (3 * stats_.slotWidth) / 4) / stats_.slotWidth);
    } else {
        stats_.slotWidth = slotSamples_;
        stats_.slotDecimation = 1;
    }

    const Ring ring{static_cast<int16_t*>(b->inputRing), b->inputFrames};
    const Ring out{static_cast<int16_t*>(b->output), b->outputFrames};
    int32_t available = ring.Distance(b->readPos, b->writePos);
    int32_t result = -1;
    for (;;) {
        available -= skip_;
        if (available < 0) {
            // Everything unread lies inside the skip: consume it and skip
            // the rest next time.
            skip_ = -available;
            b->readPos = b->writePos;
            return result;
        }
        if (skip_ != 0) {
            b->readPos = ring.Wrap(int64_t(b->readPos) + skip_);
            skip_ = 0;
        }
        if (available < minAvailable_) return result;
        if (stats_.phase < 0) {
            Synchronize(b, ring, available, level, steepness);
            return -1;
        }
        const int32_t r = Measure(b, ring, out, level, steepness);
        if (r == kEnded) return result;
        if (r >= 0) result = r;
        available = ring.Distance(b->readPos, b->writePos);
        if (available < ring.frames / 2) return result;
    }
}

void IgnitionAnalysis::Synchronize(PluginDataBlock* b, const Ring& ring, int32_t available, int32_t level,
                                   int steepness) {
    const int channel = settings_.syncChannel;
    const int32_t edge = ring.FindEdge(b->readPos, available, channel, level, steepness);
    if (edge < 0) {
        // The last frame stays unread, so that an edge between it and the
        // next frame to arrive is seen.
        b->readPos = ring.Wrap(int64_t(b->writePos) - 1);
        return;
    }
    const int32_t peakWindow = rate_ / 5000; // 0.2 ms
    if (stats_.phase == -1 && edge < 10) {
        // The window before the first firing lies outside the ring: the
        // firing is not counted.
        lastFiring_ = edge;
        b->readPos = edge;
        skip_ = peakWindow;
        return;
    }
    // The amplitude on the other input covers 10 frames before the edge to
    // the end of the peak window. Until all of it has arrived nothing
    // changes, and the same edge is found again.
    const int32_t windowStart = ring.Wrap(int64_t(edge) - 10);
    const int32_t needed = ring.Distance(b->readPos, edge) + peakWindow - 10 + 1;
    if (available < needed) {
        minAvailable_ = needed;
        return;
    }
    minAvailable_ = 2;
    if (stats_.phase != -1) period_ = ring.Distance(lastFiring_, edge);
    lastFiring_ = edge;
    const int32_t index = -stats_.phase - 1;
    const int32_t amplitude = ring.PeakAmplitude(windowStart, peakWindow, 1 - channel);
    peakAmplitude_[size_t(index)] = amplitude;

    // Pass over the tail of this firing (its burn and ringing) before the
    // next search: the slot length, at most 10 ms.
    b->readPos = lastFiring_;
    skip_ = std::min(slotSamples_, int32_t(int64_t(rate_) * 10 / 1000));

    if (stats_.phase == -1) {
        stats_.phase = -2;
        return;
    }
    if (stats_.phase == -2) {
        expectedPeriod_ = period_;
        stats_.phase = -3;
        return;
    }
    // Period checks: the first two are strict and restart the interval
    // measurement from this firing; later ones accept any interval not much
    // longer than the reference.
    const double q = period_ > 0 ? double(expectedPeriod_) / double(period_) : 0.0;
    --syncTries_;
    if (syncTries_ > 0) {
        if (q < 0.75 || q > 1.2) {
            stats_.phase = -2;
            peakAmplitude_[0] = amplitude; // the new chain starts from this firing
            return;
        }
        expectedPeriod_ = period_;
    } else if (q >= 0.75) {
        expectedPeriod_ = period_;
    }
    const int cylinders = stats_.cylinderCount;
    if (stats_.phase > -cylinders) {
        --stats_.phase;
        return;
    }

    // Cylinder 1 is the collected firing with the largest amplitude on the
    // pick-up; the firing after the last collected one follows from it.
    const int collected = -stats_.phase;
    int first = 0;
    for (int i = 1; i < collected; ++i)
        if (peakAmplitude_[size_t(i)] > peakAmplitude_[size_t(first)]) first = i;
    const int32_t e = expectedPeriod_;
    stats_.phase = (collected - first) % cylinders;
    periodHistory_ = {e, e};
    periodHistoryIndex_ = 0;
    period_ = e;
    rpmCount_ = 0;
    rpmSum_ = 0;
    skip_ = int32_t(0.75 * e);
    minAvailable_ = int32_t(0.45 * e + 0.5) + FramesAfterFiring();
    expectedPeriod_ = 2 * e;
    ++stats_.synchronizations;
}

void IgnitionAnalysis::AdvancePhase() {
    if (++stats_.phase < stats_.cylinderCount) return;
    if (displaySignalParameters_) {
        stats_.recentDisruption.Advance();
        stats_.recentBurnVoltage.Advance();
        stats_.recentBurnTime.Advance();
    }
    stats_.phase = 0;
}

int32_t IgnitionAnalysis::Measure(PluginDataBlock* b, const Ring& ring, const Ring& out, int32_t level,
                                  int steepness) {
    const int cylinders = stats_.cylinderCount;
    // Together with the skip of 0.75 periods the search covers 0.75 to 1.2
    // periods after the last firing.
    int32_t edge = ring.FindEdge(b->readPos, int32_t(0.45 * period_ + 0.5), settings_.syncChannel, level, steepness);
    if (shiftRequest_ != 0) {
        stats_.phase = (stats_.phase + shiftRequest_ + cylinders) % cylinders;
        shiftRequest_ = 0;
    }
    const int32_t need = FramesAfterFiring();
    if (edge < 0) {
        ++stats_.missedFirings;
        if (++missedCount_ >= cylinders - 1) {
            ResetAnalysis(0, nullptr);
            return kEnded;
        }
        edge = ring.Wrap(int64_t(lastFiring_) + period_); // bridged at the expected place
    } else {
        const int32_t after = ring.Distance(edge, b->writePos);
        if (after < need) {
            // Wait until the firing's slot has arrived; the edge is found again.
            minAvailable_ = std::max(minAvailable_, ring.Distance(b->readPos, edge) + need);
            skip_ = 0;
            return kEnded;
        }
        missedCount_ = 0;
    }
    b->readPos = edge;
    int32_t raw = ring.Distance(lastFiring_, edge);

    // An interval of more than 1.5 mean intervals spans two firings, one of
    // them missing: each half counts as an interval.
    if (SpansTwoFirings(raw, expectedPeriod_)) {
        raw /= 2;
        ++stats_.missedFirings;
        stats_.periods.Write(stats_.phase, raw);
        AdvancePhase();
    }
    stats_.periods.Write(stats_.phase, raw);
    lastFiring_ = edge;
    // Every slot starts 0.5 ms before its firing.
    CopySlot(ring.data, ring.frames, out.data, out.frames, ring.Wrap(int64_t(edge) - samplesPer05ms_),
             stats_.phase * stats_.slotWidth, stats_.slotWidth, stats_.slotDecimation);

    // Smoothing: the last two intervals are the reference, the period leans
    // on the newest.
    periodHistory_[size_t(periodHistoryIndex_)] = raw;
    periodHistoryIndex_ ^= 1;
    expectedPeriod_ = periodHistory_[0] + periodHistory_[1];
    period_ = (expectedPeriod_ / 2 + 2 * raw) / 3;
    if (period_ <= 0) {
        ResetAnalysis(0, nullptr);
        return kEnded;
    }

    // Engine speed from every ten periods.
    rpmSum_ += period_;
    if (++rpmCount_ == 10) {
        const int64_t frames = (period_ + (2 * rpmSum_) / 10) / 3;
        if (frames > 0) {
            stats_.speed = uint32_t(int64_t(120) * rate_ / (int64_t(cylinders) * frames));
            stats_.lowRpmCount = stats_.speed >= 600 ? 0 : stats_.lowRpmCount + 1;
            ++stats_.speedReadings;
        }
        rpmSum_ = 0;
        rpmCount_ = 0;
    }

    if (displaySignalParameters_ || infoWindowOpen_) {
        MeasureSignal(ring, level);
        if (stats_.phase == cylinders - 1) {
            stats_.disruption.Advance();
            stats_.burnVoltage.Advance();
            stats_.burnTime.Advance();
        }
    }

    skip_ = int32_t(0.75 * period_);
    minAvailable_ = int32_t(0.45 * period_ + 0.5) + need;
    int32_t result = -1;
    if (stats_.phase + 1 >= cylinders) {
        // A full parade of slots is in the display buffer; what lies to the
        // right of it is cleared.
        const int32_t from = cylinders * stats_.slotWidth;
        const int32_t clear = std::min(b->plotWidth - stats_.slotWidth, out.frames - from);
        if (clear > 0) std::memset(out.data + 2 * size_t(from), 0, size_t(clear) * 4);
        AdvancePhase();
        result = 0;
    } else {
        ++stats_.phase;
    }
    if (stats_.zoomCylinder >= 0) return stats_.zoomCylinder * stats_.slotWidth;
    return result;
}

void IgnitionAnalysis::MeasureSignal(const Ring& ring, int32_t level) {
    const int channel = settings_.syncChannel;
    const int c = stats_.phase;
    const int32_t offset = stats_.syncScale.zeroOffset;

    // Firing voltage: the extreme within 0.1 ms of the edge.
    int32_t position = lastFiring_;
    const int32_t u = ring.FindExtreme(position, samplesPer01ms_, channel, settings_.syncLevel >= 0);
    stats_.disruption.Write(c, std::abs(u + offset));
    stats_.recentDisruption.Record(c, u);

    // End of the burn: the first of 4 consecutive samples back beyond the
    // level, between 0.2 ms after the firing and the end of the slot.
    const int32_t burnStart = ring.Wrap(int64_t(lastFiring_) + 2 * samplesPer01ms_);
    const int32_t scanLength = slotSamples_ - samplesPer05ms_ - 2 * samplesPer01ms_;
    const bool positive = settings_.syncLevel > 0;
    int32_t run = 0, end = -1, pos = burnStart;
    for (int32_t i = 0; i < scanLength; ++i, pos = ring.Next(pos)) {
        const int32_t s = ring.At(pos, channel);
        if (positive ? s < level : s > level) {
            if (++run == 4) {
                end = ring.Wrap(int64_t(pos) - 3);
                break;
            }
        } else {
            run = 0;
        }
    }
    if (end < 0) return;
    const int32_t burnFrames = ring.Distance(lastFiring_, end);
    stats_.burnTime.Write(c, burnFrames);
    stats_.recentBurnTime.Record(c, burnFrames);

    // Burn voltage: the mean from burnStart to 0.2 ms before the end.
    const int32_t y = ring.Wrap(int64_t(end) - 2 * samplesPer01ms_);
    const int32_t j = ring.Distance(burnStart, y);
    if (j <= 0 || j >= slotSamples_) return;
    int64_t sum = 0;
    pos = burnStart;
    for (int32_t i = 0; i < j; ++i, pos = ring.Next(pos)) sum += ring.At(pos, channel);
    const auto k = int32_t(sum / j);
    stats_.burnVoltage.Write(c, std::abs(k + offset));
    stats_.recentBurnVoltage.Record(c, k);
}

// -------------------------------------------------------------------- report

bool FiguresOf(const IgnitionStats& s, int c, CylinderFigures& f) {
    if (c < 0 || c >= s.cylinderCount || s.frameRate <= 0) return false;
    f = CylinderFigures{};
    f.label = s.firingOrder[c];
    const double kvPerStep = s.syncScale.voltsPerStep * 0.001;
    double avg;
    if ((f.hasFiring = s.disruption.Average(c, avg))) f.firingKv = avg * kvPerStep;
    if ((f.hasBurnVoltage = s.burnVoltage.Average(c, avg))) f.burnKv = avg * kvPerStep;
    if ((f.hasBurnTime = s.burnTime.Average(c, avg))) f.burnMs = avg * 1000.0 / s.frameRate;
    double total = 0, own = 0;
    bool all = true;
    for (int i = 0; i < s.cylinderCount; ++i) {
        double a;
        if (!s.periods.Average(i, a)) {
            all = false;
            break;
        }
        total += a;
        if (i == c) own = a;
    }
    if ((f.hasShare = all && total > 0)) f.sharePercent = own * 100.0 / total;
    return true;
}

std::string ReportJson(const IgnitionStats& s) {
    bool measured = false;
    for (int c = 0; c < s.cylinderCount; ++c) measured = measured || s.periods.Count(c) > 0;
    if (!measured) return {}; // nothing since the last reset
    tarvex::JsonWriter j(tarvex::JsonWriter::Style::Spaced);
    j.BeginObject().Key("rpm").Number(s.speed).Key("cylinders").BeginArray();
    // A figure not measured is null, as are NaN and infinities.
    const auto figure = [&](const char* key, bool has, double v, int decimals) {
        j.Key(key);
        if (has)
            j.Fixed(v, decimals);
        else
            j.Null();
    };
    for (int c = 0; c < s.cylinderCount; ++c) {
        CylinderFigures f;
        if (!FiguresOf(s, c, f)) break;
        j.BeginObject().Key("cylinder").String(std::string_view(&f.label, 1));
        figure("firingKv", f.hasFiring, f.firingKv, 3);
        figure("burnKv", f.hasBurnVoltage, f.burnKv, 3);
        figure("burnMs", f.hasBurnTime, f.burnMs, 4);
        figure("sharePercent", f.hasShare, f.sharePercent, 2);
        j.EndObject();
    }
    j.EndArray().EndObject();
    return j.Take();
}

} // namespace sparkcheck
