#pragma once
// Sample decoding: unpacking of the instrument's packed formats into frames of
// samples, the live decimation into averages and extremes, and the decoding
// of stored raw data for a view range.
#include <cstdint>

namespace tarvex {

enum SampleFormat : int {
    FORMAT_ANALOG10 = 0, // four 10-bit samples in 5 bytes
    FORMAT_ANALOG12 = 1, // two 12-bit samples in 3 bytes
    FORMAT_RAW = 2,      // bytes copied unchanged
    FORMAT_LOGIC4 = 3,   // two 4-line samples a byte
    FORMAT_LOGIC8 = 4,   // one 8-line sample a byte
};

constexpr uint32_t STORE_BYTES = 9819200;

inline bool IsAnalogFormat(int format) { return format == FORMAT_ANALOG10 || format == FORMAT_ANALOG12; }
inline bool IsDigitalFormat(int format) { return format == FORMAT_LOGIC4 || format == FORMAT_LOGIC8; }

// Reads up to rawCount bytes of `raw` from readPos (wrapping at rawWrapLen)
// and writes samples into `ring` (ringLen bytes, wrapping) from writePos;
// both positions advance in bytes. Formats 0 and 1 take whole groups only,
// and with more than 4 (format 0) or 2 (format 1) channels a group count
// rounded down to a multiple of channelCount / 4 (resp. / 2). Returns the
// samples produced for formats 0, 1 and 3, the bytes copied otherwise.
// Analog samples are signed 16-bit, the converter code left-aligned.
uint32_t Unpack(int format, uint32_t channelCount, const uint8_t* raw, uint32_t& readPos,
                uint32_t rawCount, uint32_t rawWrapLen, uint8_t* ring, uint32_t& writePos,
                uint32_t ringLen);

// The live decimation: combines `decimation` hardware frames into one point,
// kept between batches. Each point is written as one frame of averages (analog:
// per-channel sum / decimation; digital: a line is set when its high count is at
// least (decimation + 1) / 2) into the decoded ring, and as two frames of
// extremes into the extremes ring at twice the decoded position.
class LiveDecimator {
public:
    void Reset(int format, uint32_t channelCount, uint32_t decimation);

    // Consumes `samples` samples (one per channel per frame; digital: one
    // byte per frame) from the unpack ring at readPos (wrapping at ringLen).
    // Writes points at storeWritePos (bytes, wrapping at storeSize) of
    // `decoded`, and their extremes at 2 * storeWritePos of `extremes`.
    // Returns the points written.
    uint32_t Run(const uint8_t* unpackRing, uint32_t& readPos, uint32_t samples, uint32_t ringLen,
                 uint8_t* decoded, uint8_t* extremes, uint32_t& storeWritePos, uint32_t storeSize);

    // Hardware frames still missing from the current point (the live
    // timeDivisor countdown) and samples left in the current frame.
    uint32_t TimeDivisor() const { return timeDivisor_; }
    uint32_t FrameCountdown() const { return frameCountdown_; }

private:
    int format_ = FORMAT_ANALOG12;
    uint32_t channels_ = 1;
    uint32_t decimation_ = 1;
    uint32_t timeDivisor_ = 1;
    uint32_t frameCountdown_ = 1;
    // analog
    int32_t sum_[8] = {};
    int16_t min_[8] = {}, max_[8] = {};
    uint32_t minAt_[8] = {}, maxAt_[8] = {};
    // digital, per line
    uint32_t highs_[8] = {};
    uint32_t lowAt_[8] = {}, highAt_[8] = {};
    bool seenLow_[8] = {}, seenHigh_[8] = {};
};

// Stored data: decodes the raw bytes behind a view into `store`
// (STORE_BYTES long) and decimates in place by `divisor` (>= 1), as averages or
// extremes (two frames a point). `start` is the first point on entry and the
// skipped samples on return; `count` the points wanted. Returns the points
// produced (twice as many with extremes); `truncated` is set when the raw data
// ended before the range did.
uint32_t FetchColumnsRaw(int format, uint32_t channelCount, const uint8_t* raw, uint32_t rawLength,
                         uint8_t* store, int32_t& start, int32_t count, bool average,
                         int32_t divisor, bool& truncated);

} // namespace tarvex
