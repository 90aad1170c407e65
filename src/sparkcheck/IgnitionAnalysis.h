#pragma once
// The ignition analysis: synchronizes on the secondary ignition signal and the
// cylinder-1 pick-up, then measures every firing (interval, engine speed,
// firing voltage, burn voltage, burn time), keeps per-cylinder statistics and
// arranges the display buffer as one slot per cylinder in firing order.
//
// Threads: the data procedure and resets come from the host's processing
// thread, settings and snapshots from the GUI thread. Every public member
// takes the analysis' own lock, so the windows read consistent statistics
// while the processing thread measures.
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "plugins/PluginContract.h"
#include "sparkcheck/IgnitionSettings.h"

namespace sparkcheck {

// Per-cylinder rings of N values with one write index shared by all
// cylinders. Each cylinder's sum covers the entries recorded for it; the
// average divides by their number, so it is right from the first entries
// after a reset.
template <int N>
struct CylinderRing {
    static constexpr int kEntries = N;
    int32_t value[kMaxCylinders][N];
    int64_t sum[kMaxCylinders];
    uint32_t filled[kMaxCylinders]; // bit i: entry i holds a value of this cylinder
    int index;

    void Clear() {
        for (int c = 0; c < kMaxCylinders; ++c) {
            for (int i = 0; i < N; ++i) value[c][i] = 0;
            sum[c] = 0;
            filled[c] = 0;
        }
        index = 0;
    }
    void Record(int c, int32_t v) {
        if (c < 0 || c >= kMaxCylinders) return;
        const uint32_t bit = 1u << index;
        if (filled[c] & bit) sum[c] -= value[c][index];
        filled[c] |= bit;
        value[c][index] = v;
        sum[c] += v;
    }
    int Count(int c) const { return c >= 0 && c < kMaxCylinders ? std::popcount(filled[c]) : 0; }
    // Sum / count; false when nothing is recorded for the cylinder.
    bool Average(int c, double& out) const {
        const int n = Count(c);
        if (n == 0) return false;
        out = double(sum[c]) / n;
        return true;
    }
};

// Firing intervals in frames: the index advances after every write.
struct PeriodRing : CylinderRing<20> {
    void Write(int c, int32_t v) {
        Record(c, v);
        index = (index + 1) % kEntries;
    }
};

// Firing voltage, burn voltage (|raw + offset| in ADC steps) or burn time
// (frames) over the last 30 to 60 engine cycles: the index advances once per
// cycle; minimum and maximum are kept in two halves, and each time the index
// wraps the other half becomes current and starts afresh.
struct CylinderStats : CylinderRing<30> {
    int32_t minimum[2][kMaxCylinders];
    int32_t maximum[2][kMaxCylinders];
    int half;

    void Clear() {
        CylinderRing<30>::Clear();
        for (int h = 0; h < 2; ++h) ResetHalf(h);
        half = 0;
    }
    void Write(int c, int32_t v) {
        if (c < 0 || c >= kMaxCylinders) return;
        Record(c, v);
        if (v < minimum[half][c]) minimum[half][c] = v;
        if (v > maximum[half][c]) maximum[half][c] = v;
    }
    void Advance() {
        if (++index < kEntries) return;
        index = 0;
        half ^= 1;
        ResetHalf(half);
    }
    void ResetHalf(int h) {
        for (int c = 0; c < kMaxCylinders; ++c) {
            minimum[h][c] = INT32_MAX;
            maximum[h][c] = 0;
        }
    }
};

// The same three quantities for the read-outs on the oscillogram: raw
// samples (offset not added) and frames, index advanced once per cycle while
// the signal parameters are shown.
struct RecentAverages : CylinderRing<20> {
    void Advance() { index = (index + 1) % kEntries; }
};

// What the windows, the tool bar and the report show; copied out under the
// analysis' lock.
struct IgnitionStats {
    char firingOrder[kMaxCylinders + 1];
    int cylinderCount;
    int32_t frameRate;       // R of the last reset with a block
    int32_t channelCount;    // of the last data block (0 before the first)
    ChannelScale syncScale;  // of the synchronization input, from the last data call
    int32_t phase;           // < 0 while synchronizing
    uint32_t speed;          // engine speed of the last reading, 1/min
    uint64_t speedReadings;  // readings since the plug-in started
    int32_t lowRpmCount;     // 0 while the speed is at least 600, else readings below
    uint64_t missedFirings;  // firings that were not found and bridged, since start
    uint64_t synchronizations;
    // Not following the engine: synchronizing for more than a second while
    // firings come (the read-out shows "---"), or no firing for two expected
    // intervals (stalled: the speed is 0 and the slots are cleared).
    bool lost;
    bool stalled;
    // Per cylinder: its expected firings in a row that were not there (0 =
    // it fired last time). A cylinder that does not fire has no values.
    std::array<int32_t, kMaxCylinders> missedInRow;
    int32_t slotWidth, slotDecimation, zoomCylinder;
    PeriodRing periods;
    CylinderStats disruption, burnVoltage, burnTime;
    RecentAverages recentDisruption, recentBurnVoltage, recentBurnTime;
};

// What the overlay needs, copied out under one lock: the settings, the
// display switches and the statistics.
struct IgnitionView {
    IgnitionSettings settings;
    bool displayMask = true;
    bool displaySignalParameters = true;
    IgnitionStats stats{};
};

// The measured figures per cylinder, in firing order, as the report and the
// windows state them.
struct CylinderFigures {
    char label;
    bool fires; // its last expected firing was there
    bool hasFiring, hasBurnVoltage, hasBurnTime, hasShare;
    double firingKv, burnKv, burnMs, sharePercent;
};
// false when no statistics are there (no scale or rate known yet).
bool FiguresOf(const IgnitionStats& s, int cylinder, CylinderFigures& out);
// {"rpm": N, "synchronized": true, "cylinders": [{"cylinder": "1", "fires":
// true, "firingKv": x, "burnKv": x, "burnMs": x, "sharePercent": x}, ...]} in
// firing order; values not measured (or of a cylinder that does not fire)
// are null. "synchronized" is false while the analysis does not follow the
// engine ("rpm" is then null, or 0 for a stalled engine). Empty when nothing
// has been measured since the last reset and the engine is neither lost nor
// stalled.
std::string ReportJson(const IgnitionStats& s);

// Copies `count` display frames of two interleaved channels from the input
// ring at frame `source` into the display buffer at frame `destination`,
// both wrapping at their ends. With a decimation above 1, each display
// sample is, per channel, the one of the next `decimation` input samples that
// differs most from the display sample before it (the first of equals; the
// first display sample is compared with the first input sample), so the
// slot keeps spikes instead of averaging them away. At most the output's
// length and the input ring's length are covered.
void CopySlot(const int16_t* input, int32_t inputFrames, int16_t* output, int32_t outputFrames, int32_t source,
              int32_t destination, int32_t count, int32_t decimation);

// The firing voltage of a spark whose largest sample is `samples[2]`:
// `samples` holds the two samples before it and the three after it, as
// magnitudes in the firing's direction. The peak between two samples is
// estimated where the rising edge (extended) meets the decay (an exponential
// towards the burn line through the samples after the peak); a flat top is
// its own value. Never below the largest sample, never above 1.25 times it.
double SparkPeak(const std::array<double, 6>& samples);

// Whether an interval of `raw` frames spans two firings: more than 1.5 mean
// intervals, the mean being half the sum of the last two (no truncation of
// the ratio).
inline bool SpansTwoFirings(int32_t raw, int32_t lastTwoIntervals) {
    return 2 * int64_t(raw) > 3 * int64_t(lastTwoIntervals / 2);
}

class IgnitionAnalysis {
public:
    IgnitionAnalysis();

    // ---- GUI thread
    void SetSettings(const IgnitionSettings& s); // clamped; detection follows at the next reset
    IgnitionSettings Settings() const;
    // The selected entry of the engine list; taken at the next reset. An
    // invalid text selects the first built-in order.
    void SelectFiringOrder(std::string_view order);
    void SetDisplayMask(bool on);
    void SetDisplaySignalParameters(bool on);
    bool DisplayMask() const;
    bool DisplaySignalParameters() const;
    void SetInfoWindowOpen(bool open);
    void RequestShift(int direction); // -1 / +1: relabel the cylinders at the next firing
    void SetZoomCylinder(int cylinder); // -1 = time zoom off
    int ZoomCylinder() const;
    int CylinderCount() const;
    IgnitionStats Snapshot() const;
    IgnitionView View() const;

    // ---- the contract (processing thread, or the GUI thread for `param` 2)
    // PLUGIN_RESET: 0 parameters changed, 1 input dropped, -1 acquisition
    // ended (no block), 2 a detection setting changed (no block).
    void Reset(int32_t param, const PluginDataBlock* block);
    // The data procedure: consumes input by advancing block->readPos and
    // returns the output frame to draw from, or -1.
    int32_t Process(PluginDataBlock* block);
    int32_t SlotDecimation() const;

private:
    struct Ring;
    void ResetAnalysis(int32_t param, const PluginDataBlock* block);
    // false when it needs more input.
    bool Synchronize(PluginDataBlock* b, const Ring& ring, int32_t available, int32_t level, int steepness);
    void Synchronized();
    int32_t Measure(PluginDataBlock* b, const Ring& ring, const Ring& out, int32_t level, int steepness);
    void MeasureSignal(const Ring& ring, int32_t level);
    int32_t TailEnd(const Ring& ring, int32_t edge, int32_t level, int32_t limit) const;
    void AdvancePhase(); // past the last cylinder: a new cycle
    int32_t FramesAfterFiring() const;
    int64_t StallLimit() const;
    int32_t SlotLength() const; // the slot, shortened to the firing interval
    void Stall(PluginDataBlock* b);

    mutable std::mutex mutex_;

    IgnitionSettings settings_;
    std::string selectedOrder_;
    bool displayMask_ = true;
    bool displaySignalParameters_ = true;
    bool infoWindowOpen_ = false;

    // Derived at resets.
    int32_t rate_ = 0;
    int32_t samplesPer01ms_ = 0;
    int32_t samplesPer05ms_ = 0;
    int32_t slotSamples_ = 0;

    // State.
    int32_t lastFiring_ = -1;
    int32_t period_ = 0;
    int32_t expectedPeriod_ = 0;
    std::array<int32_t, 2> periodHistory_{};
    int periodHistoryIndex_ = 0;
    int32_t skip_ = 0;
    int32_t minAvailable_ = 2;
    int missedCount_ = 0;
    int shiftRequest_ = 0;
    int64_t rpmSum_ = 0;
    int rpmCount_ = 0;

    // Synchronizing: the firings collected so far, each with its position
    // in intervals from the first one and its amplitude on the pick-up.
    static constexpr int kSyncFirings = 2 * kMaxCylinders + 2;
    std::array<int32_t, kSyncFirings> syncPosition_{};
    std::array<int32_t, kSyncFirings> syncAmplitude_{};
    int syncCount_ = 0;

    // The interval the slots are limited to (updated when the engine's
    // interval changes by more than 5 %), 0 = none.
    int32_t slotLimit_ = 0;
    // Following the engine: frames since the last firing found, since the
    // last firing measured, and the stall limit (two expected intervals).
    int32_t lastWrite_ = -1;
    int64_t framesSinceFiring_ = 0;
    int64_t framesSinceMeasured_ = 0;
    int64_t stallLimit_ = 0;

    IgnitionStats stats_{};
};

} // namespace sparkcheck
