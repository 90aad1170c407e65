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
    syncCount_ = 0;
    if (param == 0) stats_.slotWidth = -1;
    if (block) {
        stats_.channelCount = block->channelCount;
        if (std::max(block->frameRate, 0) != rate_) {
            // Another rate: intervals in frames of the old one mean nothing.
            slotLimit_ = 0;
            stallLimit_ = 0;
        }
        rate_ = std::max(block->frameRate, 0);
        if (block->channelScale) stats_.syncScale = block->channelScale[settings_.syncChannel];
        samplesPer01ms_ = rate_ / 10000;
        samplesPer05ms_ = int32_t(int64_t(rate_) * 5 / 10000);
    }
    if (rate_ > 0) slotSamples_ = int32_t(int64_t(rate_) * (settings_.maxFiringTime + 5) / 10000);
    stats_.frameRate = rate_;
    if (param == 0 || param == 2) {
        // A new set-up or detection: what was followed before is no measure.
        stats_.stalled = false;
        stats_.lost = false;
        stallLimit_ = 0;
        framesSinceFiring_ = 0;
        framesSinceMeasured_ = 0;
        lastWrite_ = -1;
    }

    stats_.periods.Clear();
    stats_.disruption.Clear();
    stats_.burnVoltage.Clear();
    stats_.burnTime.Clear();
    stats_.recentDisruption.Clear();
    stats_.recentBurnVoltage.Clear();
    stats_.recentBurnTime.Clear();
    stats_.missedInRow.fill(0);

    const std::string order = selectedOrder_.empty() ? kBuiltInOrders[0] : selectedOrder_;
    std::memset(stats_.firingOrder, 0, sizeof stats_.firingOrder);
    std::memcpy(stats_.firingOrder, order.data(), order.size());
    stats_.cylinderCount = int(order.size());
    if (stats_.zoomCylinder >= stats_.cylinderCount) stats_.zoomCylinder = stats_.cylinderCount - 1;
}

// ----------------------------------------------------------- data procedure

int32_t IgnitionAnalysis::SlotLength() const {
    // A slot never reaches into the next firing's: at high speeds and long
    // allowed burn times it is shortened to the firing interval.
    return slotLimit_ > 0 ? std::min(slotSamples_, slotLimit_) : slotSamples_;
}

int64_t IgnitionAnalysis::StallLimit() const {
    // Two expected intervals (each the sum of the last two firing intervals)
    // and a quarter of one: a stumble that synchronization bridges is not a
    // stall.
    return 2 * int64_t(expectedPeriod_) + expectedPeriod_ / 4;
}

int32_t IgnitionAnalysis::FramesAfterFiring() const {
    // A firing is measured once its slot, its burn scan and its copy into the
    // display buffer are all in the ring.
    return std::max(stats_.slotDecimation * stats_.slotWidth, SlotLength());
}

void IgnitionAnalysis::Stall(PluginDataBlock* b) {
    // The engine stopped: the speed is 0, the parade is cleared, and the
    // analysis waits for the next firing to synchronize afresh.
    stats_.stalled = true;
    stats_.lost = false;
    stats_.speed = 0;
    stats_.lowRpmCount = 0;
    const int32_t slotWidth = stats_.slotWidth;
    ResetAnalysis(1, nullptr);
    stats_.slotWidth = slotWidth;
    // The plot, or every slot when the time zoom shows one of them.
    const int64_t shown = std::max<int64_t>(b->plotWidth, int64_t(stats_.cylinderCount) * std::max(slotWidth, 0));
    const auto clear = int32_t(std::min<int64_t>(shown, b->outputFrames));
    if (clear > 0) std::memset(b->output, 0, size_t(clear) * 4);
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
        stats_.slotDecimation = std::max(1, (SlotLength() + (3 * stats_.slotWidth) / 4) / stats_.slotWidth);
        // Rounded up, a slot shortened to the interval would show the next firing.
        if (slotLimit_ > 0 && stats_.slotDecimation * stats_.slotWidth > slotLimit_)
            stats_.slotDecimation = std::max(1, SlotLength() / stats_.slotWidth);
    } else {
        stats_.slotWidth = SlotLength();
        stats_.slotDecimation = 1;
    }

    const Ring ring{static_cast<int16_t*>(b->inputRing), b->inputFrames};
    const Ring out{static_cast<int16_t*>(b->output), b->outputFrames};
    // The frames that arrived since the last call count towards a stall.
    if (lastWrite_ >= 0 && lastWrite_ < ring.frames) {
        const int32_t arrived = ring.Distance(lastWrite_, b->writePos);
        framesSinceFiring_ += arrived;
        framesSinceMeasured_ += arrived;
    }
    lastWrite_ = b->writePos;

    const auto finish = [&](int32_t result) {
        // Counted up to the read position: what is still unread may hold
        // the next firing.
        const int32_t unread = ring.Distance(b->readPos, b->writePos);
        const int64_t quiet = framesSinceFiring_ - unread;
        if (stallLimit_ > 0 && quiet > stallLimit_ && !stats_.stalled) {
            Stall(b);
            return int32_t(0); // the cleared slots
        }
        // Firings come, but none is measured: the analysis cannot follow.
        stats_.lost = !stats_.stalled && stats_.phase < 0 && framesSinceMeasured_ - unread > rate_ &&
                      framesSinceFiring_ < framesSinceMeasured_;
        return result;
    };

    int32_t available = ring.Distance(b->readPos, b->writePos);
    int32_t result = -1;
    for (;;) {
        available -= skip_;
        if (available < 0) {
            // Everything unread lies inside the skip: consume it and skip
            // the rest next time.
            skip_ = -available;
            b->readPos = b->writePos;
            return finish(result);
        }
        if (skip_ != 0) {
            b->readPos = ring.Wrap(int64_t(b->readPos) + skip_);
            skip_ = 0;
        }
        if (available < minAvailable_) return finish(result);
        if (stats_.phase < 0) {
            // Synchronizing takes two engine cycles: as many firings as have
            // arrived are collected in one call, so the input never piles up.
            if (!Synchronize(b, ring, available, level, steepness)) return finish(result);
            available = ring.Distance(b->readPos, b->writePos);
            continue;
        }
        const int32_t r = Measure(b, ring, out, level, steepness);
        if (r == kEnded) return finish(result);
        if (r >= 0) result = r;
        available = ring.Distance(b->readPos, b->writePos);
        if (available < ring.frames / 2) return finish(result);
    }
}

int32_t IgnitionAnalysis::TailEnd(const Ring& ring, int32_t edge, int32_t level, int32_t limit) const {
    // The firing's tail (burn and ringing) is over once no sample has been
    // on the firing's side of the level for 0.2 ms; 0.2 ms after the edge at
    // the earliest, `limit` frames at the latest.
    const bool positive = settings_.syncLevel > 0;
    const int32_t quiet = 2 * samplesPer01ms_;
    int32_t run = 0, pos = ring.Wrap(int64_t(edge) + quiet);
    for (int32_t i = quiet; i < limit; ++i, pos = ring.Next(pos)) {
        const int32_t s = ring.At(pos, settings_.syncChannel);
        if (positive ? s < level : s > level) {
            if (++run >= quiet) return std::max(quiet, i - quiet + 1);
        } else {
            run = 0;
        }
    }
    return limit;
}

bool IgnitionAnalysis::Synchronize(PluginDataBlock* b, const Ring& ring, int32_t available, int32_t level,
                                   int steepness) {
    const int channel = settings_.syncChannel;
    const int32_t edge = ring.FindEdge(b->readPos, available, channel, level, steepness);
    if (edge < 0) {
        // The last frame stays unread, so that an edge between it and the
        // next frame to arrive is seen.
        b->readPos = ring.Wrap(int64_t(b->writePos) - 1);
        return false;
    }
    const int32_t peakWindow = rate_ / 5000; // 0.2 ms
    if (stats_.phase == -1 && edge < 10) {
        // The window before the first firing lies outside the ring: the
        // firing is not counted.
        lastFiring_ = edge;
        b->readPos = edge;
        skip_ = peakWindow;
        return true;
    }
    // The amplitude on the other input covers 10 frames before the edge to
    // the end of the peak window, and the firing's tail is looked at up to
    // the slot's length (at most 10 ms). Until all of it has arrived nothing
    // changes, and the same edge is found again.
    const int32_t tailLimit = std::min(slotSamples_, int32_t(int64_t(rate_) * 10 / 1000));
    const int32_t windowStart = ring.Wrap(int64_t(edge) - 10);
    const int32_t needed = ring.Distance(b->readPos, edge) + std::max(peakWindow - 10, tailLimit) + 1;
    if (available < needed) {
        minAvailable_ = needed;
        return false;
    }
    minAvailable_ = 2;
    framesSinceFiring_ = ring.Distance(edge, b->writePos);
    const int32_t amplitude = ring.PeakAmplitude(windowStart, peakWindow, 1 - channel);
    // Pass over the tail of this firing before the next search, but never
    // over the next firing: the skip ends where the signal has calmed down.
    b->readPos = edge;
    skip_ = TailEnd(ring, edge, level, tailLimit);
    // A spark overshoots the level by far; a slow crossing of a burn line or
    // its ringing near the level is none.
    int32_t top = edge;
    const int32_t offset = stats_.syncScale.zeroOffset;
    const int64_t peak = std::abs(int64_t(ring.FindExtreme(top, samplesPer01ms_, channel, settings_.syncLevel > 0)) + offset);
    if (peak < 2 * std::abs(int64_t(level) + offset)) return true;

    const int cylinders = stats_.cylinderCount;
    const auto startChain = [&] {
        syncPosition_[0] = 0;
        syncAmplitude_[0] = amplitude;
        syncCount_ = 1;
        stats_.phase = -2;
    };
    if (syncCount_ == 0 || lastFiring_ < 0 || stats_.phase == -1) {
        lastFiring_ = edge;
        startChain();
        return true;
    }
    period_ = ring.Distance(lastFiring_, edge);
    lastFiring_ = edge;
    if (syncCount_ == 1) {
        // The first interval is the reference.
        expectedPeriod_ = period_;
        syncPosition_[1] = 1;
        syncAmplitude_[1] = amplitude;
        syncCount_ = 2;
        stats_.phase = -3;
        return true;
    }
    // Every later interval is a whole number of reference intervals: one
    // firing, or a gap of missing firings whose places count as positions.
    // Anything else (a spurious pulse, a wrong reference) starts the chain
    // afresh from this firing.
    const double ratio = expectedPeriod_ > 0 ? double(period_) / double(expectedPeriod_) : 0.0;
    // An interval a whole number of times shorter than the reference: the
    // reference spanned missing firings, and the positions so far are scaled.
    const double inverse = period_ > 0 ? double(expectedPeriod_) / double(period_) : 0.0;
    const int parts = int(std::floor(inverse + 0.5));
    if (parts >= 2 && std::abs(inverse - parts) <= 0.2 &&
        syncPosition_[size_t(syncCount_ - 1)] * parts < 2 * cylinders) {
        for (int i = 0; i < syncCount_; ++i) syncPosition_[size_t(i)] *= parts;
        expectedPeriod_ = period_;
        syncPosition_[size_t(syncCount_)] = syncPosition_[size_t(syncCount_ - 1)] + 1;
        syncAmplitude_[size_t(syncCount_)] = amplitude;
        ++syncCount_;
        stats_.phase = -syncCount_ - 1;
        return true;
    }
    const int steps = int(std::floor(ratio + 0.5));
    if (steps < 1 || steps >= cylinders || std::abs(ratio - steps) > 0.2) {
        startChain();
        return true;
    }
    expectedPeriod_ = period_ / steps;
    syncPosition_[size_t(syncCount_)] = syncPosition_[size_t(syncCount_ - 1)] + steps;
    syncAmplitude_[size_t(syncCount_)] = amplitude;
    ++syncCount_;
    stats_.phase = -syncCount_ - 1;
    // Two cycles of positions, so that cylinder 1 shows on the pick-up twice.
    if (syncPosition_[size_t(syncCount_ - 1)] < 2 * cylinders && syncCount_ < kSyncFirings) return true;
    Synchronized();
    return true;
}

void IgnitionAnalysis::Synchronized() {
    const int cylinders = stats_.cylinderCount;
    const int n = syncCount_;
    const int span = syncPosition_[size_t(n - 1)];

    // Cylinder 1 is where the pick-up stands out: firings of at least half
    // the largest amplitude, at equal distances d that divide the cylinders,
    // and every firing at those places among them. A distance below the
    // number of cylinders means the reference was d / cylinders of a cycle:
    // every other firing (or more) is missing, and the positions are scaled.
    int32_t top = 0;
    for (int i = 0; i < n; ++i) top = std::max(top, syncAmplitude_[size_t(i)]);
    int first = -1, distance = 0, scale = 1;
    bool standsOut = top >= 64;
    for (int i = 0; i < n && standsOut; ++i) {
        if (2 * syncAmplitude_[size_t(i)] < top) continue;
        if (first < 0) {
            first = i;
        } else if (distance == 0) {
            distance = syncPosition_[size_t(i)] - syncPosition_[size_t(first)];
        }
    }
    // Some firings must be the others' (the pick-up sees them small).
    bool others = false;
    for (int i = 0; i < n; ++i) others = others || 2 * syncAmplitude_[size_t(i)] < top;
    if (!others || first < 0 || distance <= 0) standsOut = false;
    for (int i = 0; i < n && standsOut; ++i) {
        const int offset = syncPosition_[size_t(i)] - syncPosition_[size_t(first)];
        const bool there = ((offset % distance) + distance) % distance == 0;
        if (there != (2 * syncAmplitude_[size_t(i)] >= top)) standsOut = false;
    }
    if (standsOut && cylinders % distance != 0) {
        // The pick-up marks a cycle of another number of firings than the
        // engine type has (a wrong type): no speed or cylinder is believable,
        // so the analysis keeps looking, and says after a while that it
        // cannot follow.
        syncCount_ = 0;
        stats_.phase = -1;
        return;
    }
    int cylinderOne = 0; // the position of cylinder 1, in reference intervals
    if (standsOut) {
        scale = cylinders / distance;
        cylinderOne = syncPosition_[size_t(first)];
    } else {
        // No firing stands out on the pick-up. If exactly one place of the
        // cycle never fired, that is cylinder 1 (the pick-up's own cylinder
        // is dead); otherwise the largest amplitude decides.
        std::array<bool, kMaxCylinders> fired{};
        for (int i = 0; i < n; ++i) fired[size_t(syncPosition_[size_t(i)] % cylinders)] = true;
        int dead = -1, deadCount = 0;
        for (int c = 0; c < cylinders; ++c)
            if (!fired[size_t(c)]) {
                dead = c;
                ++deadCount;
            }
        if (deadCount == 1 && span >= 2 * cylinders) {
            cylinderOne = dead;
        } else {
            int best = 0;
            for (int i = 1; i < n; ++i)
                if (syncAmplitude_[size_t(i)] > syncAmplitude_[size_t(best)]) best = i;
            cylinderOne = syncPosition_[size_t(best)];
        }
    }
    const int32_t e = std::max(1, expectedPeriod_ / scale);
    // The last collected firing is at firing-order position
    // (its position - cylinder 1's) mod cylinders; the next one follows it.
    const int last = (span - cylinderOne) * scale;
    stats_.phase = ((last + 1) % cylinders + cylinders) % cylinders;
    periodHistory_ = {e, e};
    periodHistoryIndex_ = 0;
    period_ = e;
    rpmCount_ = 0;
    rpmSum_ = 0;
    slotLimit_ = e;
    // The search after the skip covers up to 1.2 intervals after the firing.
    skip_ = int32_t(0.75 * e);
    minAvailable_ = int32_t(0.45 * e + 0.5) + FramesAfterFiring();
    expectedPeriod_ = 2 * e;
    stallLimit_ = StallLimit();
    syncCount_ = 0;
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
    bool fired = true;
    if (edge < 0) {
        ++stats_.missedFirings;
        if (++missedCount_ >= cylinders - 1) {
            ResetAnalysis(1, nullptr);
            return kEnded;
        }
        edge = ring.Wrap(int64_t(lastFiring_) + period_); // bridged at the expected place
        fired = false;
    } else {
        const int32_t after = ring.Distance(edge, b->writePos);
        if (after < need) {
            // Wait until the firing's slot has arrived; the edge is found again.
            minAvailable_ = std::max(minAvailable_, ring.Distance(b->readPos, edge) + need);
            skip_ = 0;
            return kEnded;
        }
        missedCount_ = 0;
        framesSinceFiring_ = after;
        framesSinceMeasured_ = after;
        stats_.stalled = false;
        stats_.lost = false;
    }
    b->readPos = edge;
    int32_t raw = ring.Distance(lastFiring_, edge);

    // An interval of more than 1.5 mean intervals spans two firings, one of
    // them missing: each half counts as an interval.
    if (SpansTwoFirings(raw, expectedPeriod_)) {
        raw /= 2;
        ++stats_.missedFirings;
        stats_.periods.Write(stats_.phase, raw);
        ++stats_.missedInRow[size_t(stats_.phase)];
        if (stats_.phase == cylinders - 1) {
            stats_.disruption.Advance();
            stats_.burnVoltage.Advance();
            stats_.burnTime.Advance();
        }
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
        ResetAnalysis(1, nullptr);
        return kEnded;
    }
    stallLimit_ = StallLimit();
    if (std::abs(period_ - slotLimit_) * 20 > slotLimit_) slotLimit_ = period_;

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

    // The signal's figures are measured always (the report and the
    // information window need them), shown on the picture as the display
    // switches say. A cylinder that did not fire has none.
    if (fired) {
        stats_.missedInRow[size_t(stats_.phase)] = 0;
        MeasureSignal(ring, level);
    } else {
        ++stats_.missedInRow[size_t(stats_.phase)];
    }
    if (stats_.phase == cylinders - 1) {
        stats_.disruption.Advance();
        stats_.burnVoltage.Advance();
        stats_.burnTime.Advance();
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

double SparkPeak(const std::array<double, 6>& s) {
    // s[0], s[1] before the top s[2]; s[3], s[4], s[5] after it.
    const double m = s[2];
    if (!(m > 0)) return m;
    if (s[1] >= 0.995 * m || s[3] >= 0.995 * m) return m; // two samples on a flat top
    // An exponential towards the burn line through three falling samples
    // d1 > d2 > d3 one step apart: d(t) = B + (d1 - B) r^t.
    struct Decay {
        double d1 = 0, r = 0, base = 0;
        bool ok = false;
        double At(double t) const { return base + (d1 - base) * std::pow(r, t); }
    };
    const auto fit = [](double d1, double d2, double d3) {
        Decay d;
        if (!(d1 > d2 && d2 > d3)) return d;
        d.d1 = d1;
        d.r = (d2 - d3) / (d1 - d2);
        if (!(d.r > 0 && d.r < 1)) return d;
        d.base = d1 - (d1 - d2) / (1 - d.r);
        d.ok = true;
        return d;
    };
    // Where the rising line y0 + slope t (t in steps from the sample at y0)
    // meets a decay that passes its d1 one step later: bisection on [0, 1].
    const auto meet = [](double y0, double slope, const Decay& d, double& out) {
        const auto g = [&](double t) { return y0 + slope * t - d.At(t - 1); };
        double lo = 0, hi = 1;
        if (!(slope > 0) || g(lo) > 0 || g(hi) < 0) return false;
        for (int i = 0; i < 24; ++i) {
            const double mid = (lo + hi) / 2;
            (g(mid) < 0 ? lo : hi) = mid;
        }
        out = y0 + slope * lo;
        return true;
    };
    double peak = m;
    // The top lies on the decay when the exponential through it and the two
    // samples after it also predicts the third; the peak is then between the
    // sample before it and it. Otherwise it lies on the rising edge and the
    // peak between it and the next sample.
    const Decay through = fit(s[2], s[3], s[4]);
    if (through.ok && std::fabs(through.At(3) - s[5]) <= 0.02 * m) {
        double v;
        if (meet(s[1], s[1] - s[0], through, v)) peak = v;
    } else {
        const Decay after = fit(s[3], s[4], s[5]);
        double v;
        if (after.ok && meet(m, m - s[1], after, v)) peak = v;
    }
    return std::clamp(peak, m, 1.25 * m);
}

void IgnitionAnalysis::MeasureSignal(const Ring& ring, int32_t level) {
    (void)level;
    const int channel = settings_.syncChannel;
    const int c = stats_.phase;
    const int32_t offset = stats_.syncScale.zeroOffset;
    const bool positive = settings_.syncLevel >= 0;
    const int sign = positive ? 1 : -1;
    // Magnitudes in the firing's direction, in steps from zero.
    const auto x = [&](int32_t pos) { return double(sign * (ring.At(pos, channel) + offset)); };

    // Firing voltage: the extreme within 0.1 ms of the edge, refined from
    // the samples around it (the top of a narrow spark lies between samples).
    int32_t position = lastFiring_;
    ring.FindExtreme(position, samplesPer01ms_, channel, positive);
    std::array<double, 6> around{};
    for (int k = 0; k < 6; ++k) around[size_t(k)] = x(ring.Wrap(int64_t(position) + k - 2));
    const double peak = SparkPeak(around);
    const auto u = int32_t(std::lround(peak));
    stats_.disruption.Write(c, std::abs(u));
    stats_.recentDisruption.Record(c, sign * u - offset);

    // The burn line: its level 0.2 to 0.3 ms after the firing. The burn has
    // ended at the first of 4 consecutive samples below half of it, between
    // 0.2 ms after the firing and the end of the slot. A line below 0.2 kV
    // is no burn: the burn time is then 0.
    const int32_t burnStart = ring.Wrap(int64_t(lastFiring_) + 2 * samplesPer01ms_);
    const int32_t scanLength = SlotLength() - samplesPer05ms_ - 2 * samplesPer01ms_;
    double line = 0;
    int32_t pos = burnStart;
    for (int32_t i = 0; i < samplesPer01ms_; ++i, pos = ring.Next(pos)) line += x(pos);
    line /= std::max(1, samplesPer01ms_);
    const double floor = 200.0 / std::fabs(stats_.syncScale.voltsPerStep);
    if (!(line >= floor)) {
        stats_.burnTime.Write(c, 0);
        stats_.recentBurnTime.Record(c, 0);
        return;
    }
    const double threshold = line / 2;
    int32_t run = 0, end = -1;
    pos = burnStart;
    for (int32_t i = 0; i < scanLength; ++i, pos = ring.Next(pos)) {
        if (x(pos) < threshold) {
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
    f.fires = s.missedInRow[size_t(c)] == 0;
    const double kvPerStep = s.syncScale.voltsPerStep * 0.001;
    double avg;
    if ((f.hasFiring = f.fires && s.disruption.Average(c, avg))) f.firingKv = avg * kvPerStep;
    if ((f.hasBurnVoltage = f.fires && s.burnVoltage.Average(c, avg))) f.burnKv = avg * kvPerStep;
    if ((f.hasBurnTime = f.fires && s.burnTime.Average(c, avg))) f.burnMs = avg * 1000.0 / s.frameRate;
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
    if (!measured && !s.stalled && !s.lost) return {}; // nothing since the last reset
    const bool following = s.phase >= 0 && !s.stalled && !s.lost;
    tarvex::JsonWriter j(tarvex::JsonWriter::Style::Spaced);
    j.BeginObject().Key("rpm");
    if (s.stalled)
        j.Int(0);
    else if (s.lost)
        j.Null();
    else
        j.Number(s.speed);
    j.Key("synchronized").Bool(following).Key("cylinders").BeginArray();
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
        j.BeginObject().Key("cylinder").String(std::string_view(&f.label, 1)).Key("fires").Bool(f.fires);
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
