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
// Analog samples are signed 16-bit in host byte order, the converter code
// left-aligned. A position at or past its length is taken modulo the length;
// a zero length unpacks nothing.
uint32_t Unpack(int format, uint32_t channelCount, const uint8_t* raw, uint32_t& readPos,
                uint32_t rawCount, uint32_t rawWrapLen, uint8_t* ring, uint32_t& writePos,
                uint32_t ringLen);

// The live decimation: combines `decimation` hardware frames into one point,
// kept between batches. Each point is written as one frame of averages (analog:
// per-channel sum / decimation; digital: a line is set when its high count is at
// least (decimation + 1) / 2) into the decoded ring, and as two frames of
// extremes into the extremes ring at twice the decoded position. Formats other
// than 0 and 1 are decimated as one-byte frames of eight lines.
class LiveDecimator {
public:
    LiveDecimator() { ClearPoint(); }
    void Reset(int format, uint32_t channelCount, uint32_t decimation);

    // Consumes `samples` samples (one per channel per frame; digital: one
    // byte per frame) from the unpack ring at readPos (wrapping at ringLen).
    // Writes points at storeWritePos (bytes, wrapping at storeSize) of
    // `decoded`, and their extremes at 2 * storeWritePos of `extremes`.
    // Returns the points written. A frame that would not fit before storeSize
    // starts over at 0; with storeSize below one frame nothing is consumed.
    uint32_t Run(const uint8_t* unpackRing, uint32_t& readPos, uint32_t samples, uint32_t ringLen,
                 uint8_t* decoded, uint8_t* extremes, uint32_t& storeWritePos, uint32_t storeSize);

    // Hardware frames still missing from the current point (the live
    // timeDivisor countdown) and samples left in the current frame.
    uint32_t TimeDivisor() const { return timeDivisor_; }
    uint32_t FrameCountdown() const { return frameCountdown_; }

private:
    bool Analog() const { return IsAnalogFormat(format_); }
    uint32_t FrameBytes() const { return Analog() ? channels_ * 2 : 1; }
    void ClearPoint();
    // One sample of the current frame; true when it completed a point.
    bool TakeAnalog(int16_t value);
    bool TakeDigital(uint8_t value);
    void WritePoint(uint8_t* decoded, uint8_t* extremes, uint32_t storePos) const;

    int format_ = FORMAT_ANALOG12;
    uint32_t channels_ = 1;
    uint32_t decimation_ = 1;
    uint32_t timeDivisor_ = 1;
    uint32_t frameCountdown_ = 1;
    // analog
    int64_t sum_[8] = {};
    int16_t min_[8] = {}, max_[8] = {};
    uint32_t minAt_[8] = {}, maxAt_[8] = {};
    // digital, per line
    uint32_t highs_[8] = {};
    uint32_t lowAt_[8] = {}, highAt_[8] = {};
    bool seenLow_[8] = {}, seenHigh_[8] = {};
};

// Stored data: decodes the raw bytes behind a view into `store`
// (STORE_BYTES long) and decimates in place by `divisor` (below 1 taken as 1),
// as averages or extremes (two frames a point). `start` is the first point on
// entry and the skipped samples on return; `count` the points wanted. The
// points begin at the start of the store. Returns the whole points produced
// (twice as many with extremes); `truncated` is set when the raw data ended
// before the range did. Format 2 frames are channelCount unsigned bytes,
// decimated like analog channels.
uint32_t FetchColumnsRaw(int format, uint32_t channelCount, const uint8_t* raw, uint32_t rawLength,
                         uint8_t* store, int32_t& start, int32_t count, bool average,
                         int32_t divisor, bool& truncated);

// The code paths of the decoder. The fastest one the processor supports is
// chosen on first use; tests and benchmarks switch to compare them (the
// choice is process-wide).
enum class DecodePath { Portable, Avx2 };
DecodePath ActiveDecodePath();
// False (and nothing changes) when the processor or the build lacks the path.
bool SetDecodePath(DecodePath path);

namespace decode_detail {
// Whole-group and whole-point kernels behind Unpack, LiveDecimator and
// FetchColumnsRaw. Sources and destinations are contiguous and do not
// overlap, except that a point kernel may write over the points it has read.
struct Kernels {
    // `groups` groups of format 0 (5 bytes), 1 (3 bytes) or 3 (1 byte).
    void (*unpack10)(const uint8_t* src, uint32_t groups, uint8_t* dst);
    void (*unpack12)(const uint8_t* src, uint32_t groups, uint8_t* dst);
    void (*unpackLogic4)(const uint8_t* src, uint32_t groups, uint8_t* dst);
    // `points` points of `decimation` frames, one after another; each gives a
    // frame of averages at `avg` and two frames of extremes at `ext` (either
    // may be null). Analog extremes: per channel the minimum and maximum (first
    // occurrence), the earlier one in the first frame, the maximum first when
    // both are the same sample.
    void (*analogPoints)(const uint8_t* src, uint32_t channels, uint32_t decimation,
                         uint32_t points, uint8_t* avg, uint8_t* ext);
    void (*digitalPoints)(const uint8_t* src, uint32_t decimation, uint32_t points, uint8_t* avg,
                          uint8_t* ext);
};
const Kernels& PortableKernels();
// Null unless the build targets x86-64 and the processor has AVX2.
const Kernels* Avx2Kernels();
} // namespace decode_detail

} // namespace tarvex
