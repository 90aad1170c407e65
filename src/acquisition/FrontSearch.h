#pragma once
// The search for a signal front in stored data: the next point where a
// channel crosses a level in a chosen direction. The scan reads the raw
// bytes of the recording through the decoder's unpack kernels, a stretch at
// a time, turns each time point of the channel into one bit ("the earlier
// side of the front": below the level for a rising front, above it for a
// falling one) and finds fronts with word operations on those bits.
#include <cstdint>
#include <functional>
#include <vector>

#include "acquisition/ViewPlacement.h"

namespace tarvex {

class CScopeWnd;

constexpr int32_t FIND_LEVEL_LIMIT = 1500; // the level runs from -1500 to 1500

// The find-front dialog's settings, kept for the whole run of the program.
struct FindSettings {
    int32_t edge = 0;      // 0 rising, 1 falling
    int32_t direction = 0; // 0 forward, 1 backward
    int32_t channel = 0;   // channel index
    int32_t level = 0;     // threshold in volts = level x 0.01 x the channel's input divider
};

// One channel of a recording's raw bytes, as the search reads it.
struct FrontSource {
    int format = 1;
    uint32_t channelCount = 1;
    const uint8_t* raw = nullptr;
    uint64_t rawLength = 0;
    uint32_t channel = 0; // analog channel, or logic line
    // Calibration of the channel (analog formats).
    float stepMillivolts = 1.0f;
    int16_t zeroOffset = 0;
    int32_t inputDivider = 1;
    bool inverted = false;
};

// The scope's stored data on `channel` (calibration per channel, as a viewed
// file keeps it). False when the scope shows no stored data.
bool FrontSourceOf(const CScopeWnd& scope, uint32_t channel, FrontSource& out);

// A sample of an analog channel in volts at the probe:
// (sample + zero offset) x step millivolts x divider x 0.001, negated when inverted.
double FrontSampleVolts(int32_t sample, const FrontSource& source);
// The level a search crosses: analog, divider x level x 0.01 volts; logic
// lines, 1.0 for a rising front and 0.0 for a falling one.
double FrontThreshold(const FrontSource& source, int32_t edge, int32_t level);

class CFrontScanner {
public:
    // False when the data has no fronts to search: no data, raw bytes
    // (format 2), or a channel outside the recording. `source.raw` must stay
    // valid while the scanner is used.
    bool Prepare(const FrontSource& source, int32_t edge, int32_t level);
    bool Prepare(const CScopeWnd& scope, const FindSettings& settings);

    uint64_t TimePoints() const { return points_; }

    // The scan of the find command: from time point h, n time points in
    // direction d (+1 or -1), each compared with the one scanned before it.
    // Returns the first time point at which the front is complete (the
    // value there reaches the level), -1 when there is none. Only time points
    // of the data are read: a scan that starts past the end starts at the
    // last time point.
    int64_t Scan(int64_t h, int64_t n, int d) const;

    // Every front met by a forward scan whose time point lies in
    // [first, last], in ascending order; `found` returns false to stop.
    // Returns the number reported.
    uint64_t ForEachFront(int64_t first, int64_t last, const std::function<bool(int64_t)>& found) const;

private:
    enum class Pair { Forward, Backward };
    // The bits of time points: word w holds stream positions 64w .. 64w+63.
    void BuildWords(int64_t firstWord, int64_t words, uint64_t* out) const;
    void BuildAnalog(int64_t firstSample, int64_t samples, uint64_t* out) const;
    void BuildLogic(int64_t firstSample, int64_t samples, uint64_t* out) const;
    uint64_t LaneMask(int64_t word) const;
    // The first / last time point t in [t0, t1] whose pair (t - 1, t) is a
    // front: t - 1 on the earlier side and t not (Forward), or the reverse
    // (Backward, the scan running towards the start).
    int64_t FindFirst(Pair pair, int64_t t0, int64_t t1) const;
    int64_t FindLast(Pair pair, int64_t t0, int64_t t1) const;

    FrontSource source_;
    uint64_t points_ = 0;      // time points of the data
    uint64_t streamBits_ = 0;  // stream positions that can be decoded
    uint32_t lanes_ = 1;       // stream positions per time point
    uint32_t lane_ = 0;        // the channel's position among them
    uint64_t laneMasks_[8] = {}; // the channel's bits in a word starting at position r (mod lanes_)
    bool analog_ = false;
    bool never_ = true;        // every time point lies on the same side: there is no front
    // Analog: the samples on the earlier side of a front are those in
    // [lo_, hi_] (one stretch, since volts grow or fall with the sample).
    int32_t lo_ = 0, hi_ = -1;
    bool contiguous_ = true;
    std::vector<uint8_t> table_; // the same per sample value, 65536 entries
    // Logic: a time point is on the earlier side when its line equals this.
    uint8_t earlierLevel_ = 0;
};

enum class FindFrontStatus {
    Found,
    BeginningReached, // a backward search with the view at its very start
    EndReached,       // a forward search with nothing after its start point
    NotFound,
};

struct FindFrontResult {
    FindFrontStatus status = FindFrontStatus::NotFound;
    int64_t position = -1;      // the front's time point
    int64_t scrollPosition = 0; // the view's horizontal position that centres it
};

// The find-next command on a prepared scanner: starts one step beside the
// grid division nearest the screen centre and scans forward (direction 0)
// or backward (1). `fromFarEnd` is the repeat after "not found": the whole
// recording from its start (forward) or from its last time point (backward).
FindFrontResult FindFront(const CFrontScanner& scanner, int32_t direction, const ViewPlacement& view,
                          bool fromFarEnd = false);
// The message of a status: 61274, 61275, 61276 (the question to repeat), 0
// when found.
unsigned FindFrontMessage(FindFrontStatus status);

} // namespace tarvex
