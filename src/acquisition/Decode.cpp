/*
 * Turns packed instrument bytes into samples and reduces runs of frames to averages or pairs of
 * extremes. Live data goes through Unpack into a ring and from there through LiveDecimator::Run,
 * which keeps a part-finished point between batches; stored data goes through FetchColumnsRaw,
 * which unpacks into the caller's store and reduces it in place. Both routes take their inner
 * loops from one process-wide kernel table, picked on first use and replaceable through
 * SetDecodePath. The sample-by-sample code in LiveDecimator must order extremes and round as the
 * point kernels do, because one live stream can pass through both.
 */
#include "acquisition/Decode.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

namespace tarvex {

using decode_detail::Kernels;

namespace {

int16_t Load16(const uint8_t* p)
{
    // memcpy lets p have any alignment, which byte positions in the rings and the store do not
    // promise.
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void Store16(uint8_t* p, int32_t value)
{
    // The narrowing keeps the low 16 bits, so codes with the top bit set come out negative: 0xFFC0
    // is stored as -64.
    const int16_t v = static_cast<int16_t>(value);
    std::memcpy(p, &v, 2);
}

// ---------------------------------------------------------------------------
// Portable kernels: the reference for the vector paths.

void Unpack10Portable(const uint8_t* src, uint32_t groups, uint8_t* dst)
{
    for (; groups > 0; --groups, src += 5, dst += 8) {
        // The fifth byte carries the two low bits of each sample: bits 1-0
        // belong to the first, then 7-6, 5-4 and 3-2.
        const uint32_t low = src[4];
        // The ten bits end up at the top of the 16-bit word. With src[0] = 0xFF and low = 0x03 the
        // sample is 0xFF00 | 0xC0 = 0xFFC0.
        Store16(dst + 0, src[0] << 8 | (low & 0x03) << 6);
        Store16(dst + 2, src[1] << 8 | (low & 0xC0));
        Store16(dst + 4, src[2] << 8 | (low & 0x30) << 2);
        Store16(dst + 6, src[3] << 8 | (low & 0x0C) << 4);
    }
}

void Unpack12Portable(const uint8_t* src, uint32_t groups, uint8_t* dst)
{
    for (; groups > 0; --groups, src += 3, dst += 4) {
        // The third byte holds the low four bits of both samples, the first sample's in its high
        // half: bytes 12 34 56 (hex) give 0x1250 and 0x3460.
        Store16(dst + 0, src[0] << 8 | (src[2] & 0xF0));
        Store16(dst + 2, src[1] << 8 | (src[2] & 0x0F) << 4);
    }
}

void UnpackLogic4Portable(const uint8_t* src, uint32_t groups, uint8_t* dst)
{
    for (; groups > 0; --groups, ++src, dst += 2) {
        // The low half is the earlier sample: 0xA5 gives 0x05, then 0x0A.
        dst[0] = *src & 0x0F;
        dst[1] = *src >> 4;
    }
}

// Formats 2 and 4 have one-byte groups, so the group count is also the byte count.
void CopyBytes(const uint8_t* src, uint32_t groups, uint8_t* dst) { std::memcpy(dst, src, groups); }

using UnpackFn = void (*)(const uint8_t* src, uint32_t groups, uint8_t* dst);

UnpackFn UnpackerOf(int format, const Kernels& k)
{
    switch (format) {
    case FORMAT_ANALOG10: return k.unpack10;
    case FORMAT_ANALOG12: return k.unpack12;
    case FORMAT_LOGIC4: return k.unpackLogic4;
    default: return CopyBytes;
    }
}

// Averages and extremes of points made of `decimation` frames of `channels`
// values each. Sample is int16_t for the analog formats, uint8_t for raw bytes.
template <class Sample>
void ValuePoints(const uint8_t* src, uint32_t channels, uint32_t decimation, uint32_t points,
                 uint8_t* avg, uint8_t* ext)
{
    // Needs 1 to 8 channels, the size of the arrays below, and a decimation of at least 1, which
    // is the divisor of the average.
    const size_t frameBytes = size_t{channels} * sizeof(Sample);
    const auto load = [](const uint8_t* p) {
        Sample v;
        std::memcpy(&v, p, sizeof v);
        return int32_t{v};
    };
    const auto store = [](uint8_t* p, int64_t value) {
        const Sample v = static_cast<Sample>(value);
        std::memcpy(p, &v, sizeof v);
    };
    for (uint32_t p = 0; p < points; ++p) {
        int64_t sum[8] = {};
        int32_t lo[8], hi[8];
        uint32_t loAt[8] = {}, hiAt[8] = {};
        // The starting limits lie outside the range of either Sample type, so frame 0 always sets
        // both extremes and both positions.
        std::fill_n(lo, 8, std::numeric_limits<int32_t>::max());
        std::fill_n(hi, 8, std::numeric_limits<int32_t>::min());
        for (uint32_t f = 0; f < decimation; ++f, src += frameBytes) {
            for (uint32_t c = 0; c < channels; ++c) {
                const int32_t v = load(src + c * sizeof(Sample));
                sum[c] += v;
                // The strict comparison keeps the first frame in which the extreme occurred; a
                // later equal value does not move it.
                if (v > hi[c]) {
                    hi[c] = v;
                    hiAt[c] = f;
                }
                if (v < lo[c]) {
                    lo[c] = v;
                    loAt[c] = f;
                }
            }
        }
        // Every value of the point has been read: the output may now overwrite it.
        for (uint32_t c = 0; c < channels; ++c) {
            const size_t at = c * sizeof(Sample);
            // Integer division truncates toward zero: a sum of -3 over 2 frames gives -1. The
            // result lies between the lowest and highest sample, so it fits Sample.
            if (avg)
                store(avg + at, sum[c] / int64_t{decimation});
            if (ext) {
                // For 5, 9, 2, 9 the maximum is at frame 1 and the minimum at frame 2, so 9 is
                // stored before 2. The positions are equal only when all values are the same.
                const bool maxFirst = hiAt[c] <= loAt[c];
                store(ext + at, maxFirst ? hi[c] : lo[c]);
                store(ext + frameBytes + at, maxFirst ? lo[c] : hi[c]);
            }
        }
        if (avg)
            avg += frameBytes;
        // Two frames are written for each `decimation` frames read. In-place use therefore needs a
        // decimation of at least 2; otherwise the output would overrun points still to be read.
        if (ext)
            ext += 2 * frameBytes;
    }
}

void AnalogPointsPortable(const uint8_t* src, uint32_t channels, uint32_t decimation,
                          uint32_t points, uint8_t* avg, uint8_t* ext)
{
    ValuePoints<int16_t>(src, channels, decimation, points, avg, ext);
}

void DigitalPointsPortable(const uint8_t* src, uint32_t decimation, uint32_t points,
                           uint8_t* avg, uint8_t* ext)
{
    for (uint32_t p = 0; p < points; ++p) {
        uint32_t highs[8] = {};
        // Holds the last frame in which the line was low or high; -1 means it never was.
        int64_t lastLow[8], lastHigh[8];
        std::fill_n(lastLow, 8, -1);
        std::fill_n(lastHigh, 8, -1);
        for (uint32_t f = 0; f < decimation; ++f, ++src) {
            for (int line = 0; line < 8; ++line) {
                if (*src >> line & 1) {
                    ++highs[line];
                    lastHigh[line] = f;
                } else {
                    lastLow[line] = f;
                }
            }
        }
        uint8_t mean = 0, first = 0, second = 0;
        for (int line = 0; line < 8; ++line) {
            const uint8_t bit = uint8_t(1u << line);
            // Half the frames are enough to count as high: 2 of 4 sets the bit, 1 of 3 does not.
            if (uint64_t{highs[line]} * 2 >= decimation)
                mean |= bit;
            // The second byte shows the level the line ended on, and the first shows the opposite
            // level if it occurred at all. A line reading 0, 1, 1, 0 gives 1 then 0; one that
            // stays high gives 1 and 1.
            if (lastLow[line] < lastHigh[line]) {
                first |= lastLow[line] < 0 ? bit : 0;
                second |= bit;
            } else {
                first |= lastHigh[line] < 0 ? 0 : bit;
            }
        }
        if (avg)
            *avg++ = mean;
        if (ext) {
            *ext++ = first;
            *ext++ = second;
        }
    }
}

const Kernels kPortable = {Unpack10Portable, Unpack12Portable, UnpackLogic4Portable,
                           AnalogPointsPortable, DigitalPointsPortable};

// Null until the first use or a SetDecodePath call. The release store and acquire load make the
// table's contents visible to a thread that sees the pointer.
std::atomic<const Kernels*> g_active{nullptr};

const Kernels& Active()
{
    const Kernels* k = g_active.load(std::memory_order_acquire);
    if (!k) {
        // Racing first calls all store the same choice.
        k = decode_detail::Avx2Kernels();
        if (!k)
            k = &kPortable;
        g_active.store(k, std::memory_order_release);
    }
    return *k;
}

// Format geometry: raw bytes and samples of one group, bytes of one sample.
struct Group {
    uint32_t rawBytes;
    uint32_t samples;
    uint32_t sampleBytes;
    // Format 0 has the largest group, 5 raw bytes to 8 output bytes; the local buffers in Unpack
    // are sized for it.
    uint32_t OutBytes() const { return samples * sampleBytes; }
};

// Returns false for an unknown format and leaves g unset, so callers must stop there.
bool GroupOf(int format, Group& g)
{
    switch (format) {
    case FORMAT_ANALOG10: g = {5, 4, 2}; return true;
    case FORMAT_ANALOG12: g = {3, 2, 2}; return true;
    case FORMAT_LOGIC4: g = {1, 2, 1}; return true;
    case FORMAT_RAW:
    case FORMAT_LOGIC8: g = {1, 1, 1}; return true;
    default: return false;
    }
}

} // namespace

namespace decode_detail {
const Kernels& PortableKernels() { return kPortable; }
} // namespace decode_detail

DecodePath ActiveDecodePath()
{
    // Asking for the path also makes the first choice if none has been made yet. Tables are told
    // apart by address.
    return &Active() == &kPortable ? DecodePath::Portable : DecodePath::Avx2;
}

bool SetDecodePath(DecodePath path)
{
    const Kernels* k = path == DecodePath::Portable ? &kPortable : decode_detail::Avx2Kernels();
    if (!k)
        return false;
    // Unpack, Run and FetchColumnsRaw fetch their table once per call, so a call already past that
    // point finishes with the kernels it started with.
    g_active.store(k, std::memory_order_release);
    return true;
}

// ---------------------------------------------------------------------------

uint32_t Unpack(int format, uint32_t channelCount, const uint8_t* raw, uint32_t& readPos,
                uint32_t rawCount, uint32_t rawWrapLen, uint8_t* ring, uint32_t& writePos,
                uint32_t ringLen)
{
    // Checked first because both lengths are used as a modulus below.
    if (rawWrapLen == 0 || ringLen == 0)
        return 0;
    readPos %= rawWrapLen;
    writePos %= ringLen;
    Group g;
    if (!GroupOf(format, g))
        return 0;

    // Bytes of an incomplete group stay unread: 13 bytes of format 0 make 2 groups, and readPos
    // advances by 10, leaving 3 for a later call.
    uint32_t groups = rawCount / g.rawBytes;
    // With more channels than a group carries, only whole frames' worth of groups.
    uint32_t multiple = 1;
    if (format == FORMAT_ANALOG10 && channelCount > 4)
        multiple = channelCount / 4;
    else if (format == FORMAT_ANALOG12 && channelCount > 2)
        multiple = channelCount / 2;
    // With 8 channels in format 0 the multiple is 2, so 5 available groups become 4: 16 samples,
    // or two whole frames.
    groups -= groups % multiple;

    const UnpackFn fast = UnpackerOf(format, Active());
    const UnpackFn slow = UnpackerOf(format, kPortable);

    for (uint32_t left = groups; left > 0;) {
        // The fast run ends at whichever comes first: the groups left, the last whole group before
        // the raw wrap, or the last whole group before the ring wrap.
        const uint32_t n = std::min({left, (rawWrapLen - readPos) / g.rawBytes,
                                     (ringLen - writePos) / g.OutBytes()});
        if (n > 0) {
            fast(raw + readPos, n, ring + writePos);
            readPos += n * g.rawBytes;
            writePos += n * g.OutBytes();
            // Both positions must stay below their lengths, or the unsigned subtractions above
            // would wrap or give no progress.
            if (readPos == rawWrapLen)
                readPos = 0;
            if (writePos == ringLen)
                writePos = 0;
            left -= n;
            continue;
        }
        // A group that straddles either wrap point goes byte by byte.
        uint8_t in[5], out[8];
        for (uint32_t i = 0; i < g.rawBytes; ++i) {
            in[i] = raw[readPos];
            if (++readPos == rawWrapLen)
                readPos = 0;
        }
        // The group is gathered into a contiguous buffer, unpacked there, then scattered, since
        // kernels know nothing of wrapping.
        slow(in, 1, out);
        for (uint32_t i = 0; i < g.OutBytes(); ++i) {
            ring[writePos] = out[i];
            if (++writePos == ringLen)
                writePos = 0;
        }
        --left;
    }
    return groups * g.samples;
}

// ---------------------------------------------------------------------------

void LiveDecimator::Reset(int format, uint32_t channelCount, uint32_t decimation)
{
    format_ = format;
    // The clamp keeps channel indices inside the eight-element arrays, and decimation of at least
    // 1 keeps the average's division valid. Any part-finished point is discarded.
    channels_ = std::clamp<uint32_t>(channelCount, 1, 8);
    decimation_ = std::max<uint32_t>(decimation, 1);
    ClearPoint();
}

void LiveDecimator::ClearPoint()
{
    // Counts the frames still to come, and its value also serves as the time stamp of a sample, so
    // larger stamps are earlier.
    timeDivisor_ = decimation_;
    frameCountdown_ = Analog() ? channels_ : 1;
    std::fill_n(sum_, 8, 0);
    // A real sample can equal these limits. If all are 32767, none passes the strict test, but
    // min_ already holds the right value.
    std::fill_n(min_, 8, int16_t{32767});
    std::fill_n(max_, 8, int16_t{-32768});
    std::fill_n(minAt_, 8, 0u);
    std::fill_n(maxAt_, 8, 0u);
    std::fill_n(highs_, 8, 0u);
    std::fill_n(lowAt_, 8, 0u);
    std::fill_n(highAt_, 8, 0u);
    std::fill_n(seenLow_, 8, false);
    std::fill_n(seenHigh_, 8, false);
}

bool LiveDecimator::TakeAnalog(int16_t value)
{
    // The countdown runs from the frame's size to 1, so this keeps channel order.
    const uint32_t ch = channels_ - frameCountdown_;
    sum_[ch] += value;
    if (value > max_[ch]) {
        max_[ch] = value;
        maxAt_[ch] = timeDivisor_;
    }
    if (value < min_[ch]) {
        min_[ch] = value;
        minAt_[ch] = timeDivisor_;
    }
    // The time divisor steps only after the last channel of a frame, so all channels of one frame
    // share a stamp.
    if (--frameCountdown_ > 0)
        return false;
    frameCountdown_ = channels_;
    // On true the divisor is at 0, and the caller must run ClearPoint before the next sample, or
    // the unsigned countdown would wrap.
    return --timeDivisor_ == 0;
}

bool LiveDecimator::TakeDigital(uint8_t value)
{
    for (int line = 0; line < 8; ++line) {
        if (value >> line & 1) {
            ++highs_[line];
            // Overwritten each time, so this ends as the stamp of the last high frame, unlike the
            // analog stamps, which mark the first occurrence.
            highAt_[line] = timeDivisor_;
            seenHigh_[line] = true;
        } else {
            lowAt_[line] = timeDivisor_;
            seenLow_[line] = true;
        }
    }
    return --timeDivisor_ == 0;
}

void LiveDecimator::WritePoint(uint8_t* decoded, uint8_t* extremes, uint32_t storePos) const
{
    uint8_t* avg = decoded + storePos;
    // Each point has one frame of averages but two of extremes, hence the doubled offset.
    uint8_t* ext = extremes + size_t{storePos} * 2;
    if (Analog()) {
        const uint32_t frameBytes = FrameBytes();
        for (uint32_t c = 0; c < channels_; ++c) {
            Store16(avg + 2 * c, static_cast<int32_t>(sum_[c] / int64_t{decimation_}));
            // A smaller countdown is later: the minimum improved after the maximum.
            const bool maxFirst = minAt_[c] < maxAt_[c];
            Store16(ext + 2 * c, maxFirst ? max_[c] : min_[c]);
            Store16(ext + frameBytes + 2 * c, maxFirst ? min_[c] : max_[c]);
        }
        return;
    }
    uint8_t mean = 0, first = 0, second = 0;
    for (int line = 0; line < 8; ++line) {
        const uint8_t bit = uint8_t(1u << line);
        // Rounding the half upwards gives the same rule as the kernel's doubled comparison: 2
        // highs are needed for both 3 and 4 frames.
        if (highs_[line] >= (uint64_t{decimation_} + 1) / 2)
            mean |= bit;
        // A smaller stamp is later, so this means the line was seen at both levels and ended low,
        // which is written as high then low. Otherwise it ended high or never changed.
        const bool lowLater = seenLow_[line] && seenHigh_[line] && lowAt_[line] < highAt_[line];
        if (lowLater) {
            first |= seenHigh_[line] ? bit : 0;
            second |= seenLow_[line] ? 0 : bit;
        } else {
            first |= seenLow_[line] ? 0 : bit;
            second |= seenHigh_[line] ? bit : 0;
        }
    }
    avg[0] = mean;
    ext[0] = first;
    ext[1] = second;
}

uint32_t LiveDecimator::Run(const uint8_t* unpackRing, uint32_t& readPos, uint32_t samples,
                            uint32_t ringLen, uint8_t* decoded, uint8_t* extremes,
                            uint32_t& storeWritePos, uint32_t storeSize)
{
    const uint32_t frameBytes = FrameBytes();
    // Also protects the subtraction in fitFrame, which would wrap if the store were smaller than
    // one frame.
    if (ringLen == 0 || storeSize < frameBytes)
        return 0;
    readPos %= ringLen;
    const auto fitFrame = [&] {
        // Frames are never split across the end. With a 10-byte store and 4-byte frames they start
        // at 0 and 4; position 8 is beyond 6 and returns to 0.
        if (storeWritePos > storeSize - frameBytes)
            storeWritePos = 0;
    };
    fitFrame();

    // Whole points that lie in one piece in the unpack ring go to the vector
    // kernels; the portable path stays sample by sample.
    const Kernels& k = Active();
    const bool usePoints = &k != &kPortable;
    const uint32_t sampleBytes = Analog() ? 2 : 1;
    // Kept in 64 bits because a large decimation times eight channels can exceed 32.
    const uint64_t pointSamples = uint64_t{decimation_} * (Analog() ? channels_ : 1);
    const uint32_t frameStart = Analog() ? channels_ : 1;

    uint32_t points = 0;
    while (samples > 0) {
        // Kernels cannot continue a point begun earlier, so one carried over from the last batch
        // is first finished sample by sample.
        if (usePoints && timeDivisor_ == decimation_ && frameCountdown_ == frameStart) {
            // With 4 channels and a decimation of 10 a point is 40 samples, so 100 samples allow 2
            // points if ring and store have room. The other 20 go through TakeAnalog and wait for
            // the next batch.
            const uint64_t n = std::min({samples / pointSamples,
                                         (ringLen - readPos) / (pointSamples * sampleBytes),
                                         uint64_t{(storeSize - storeWritePos) / frameBytes}});
            if (n > 0) {
                uint8_t* avg = decoded + storeWritePos;
                uint8_t* ext = extremes + size_t{storeWritePos} * 2;
                if (Analog())
                    k.analogPoints(unpackRing + readPos, channels_, decimation_, uint32_t(n), avg, ext);
                else
                    k.digitalPoints(unpackRing + readPos, decimation_, uint32_t(n), avg, ext);
                readPos += uint32_t(n * pointSamples * sampleBytes);
                if (readPos == ringLen)
                    readPos = 0;
                samples -= uint32_t(n * pointSamples);
                storeWritePos += uint32_t(n * frameBytes);
                fitFrame();
                points += uint32_t(n);
                continue;
            }
        }
        bool complete;
        if (Analog()) {
            uint8_t bytes[2];
            // Read bytewise because a sample's two bytes may lie on either side of the ring's end.
            for (uint8_t& b : bytes) {
                b = unpackRing[readPos];
                if (++readPos == ringLen)
                    readPos = 0;
            }
            complete = TakeAnalog(Load16(bytes));
        } else {
            const uint8_t b = unpackRing[readPos];
            if (++readPos == ringLen)
                readPos = 0;
            complete = TakeDigital(b);
        }
        --samples;
        if (complete) {
            // The point must be written before ClearPoint wipes its sums and extremes.
            WritePoint(decoded, extremes, storeWritePos);
            ClearPoint();
            storeWritePos += frameBytes;
            fitFrame();
            ++points;
        }
    }
    return points;
}

// ---------------------------------------------------------------------------

uint32_t FetchColumnsRaw(int format, uint32_t channelCount, const uint8_t* raw, uint32_t rawLength,
                         uint8_t* store, int32_t& start, int32_t count, bool average,
                         int32_t divisor, bool& truncated)
{
    truncated = false;
    Group g;
    if (!GroupOf(format, g)) {
        start = 0;
        return 0;
    }
    const bool analog = IsAnalogFormat(format);
    const bool digital = IsDigitalFormat(format);
    const uint64_t channels = std::clamp<uint32_t>(channelCount, 1, 8);
    const uint64_t frameSamples = digital ? 1 : channels;
    const uint64_t frameBytes = frameSamples * g.sampleBytes;
    const uint64_t d = uint64_t(std::max(divisor, 1));

    // Points to samples (formats 0 and 1), negative starts from 0.
    const uint64_t first = uint64_t(std::max(start, 0)) * (analog ? channels : 1);

    // The expanded range has to fit the store: a count of `unit`-byte points
    // that does not is cut to capacity / unit - 1.
    uint64_t n = uint64_t(std::max(count, 0));
    const auto limit = [&n](uint64_t unit, uint64_t capacity) {
        // For 4 analog channels and a divisor of 10 a point takes 80 bytes, and 122740 fit. A
        // request for 200000 is cut to 9819195 / 80 - 1 = 122738. The inner maximum keeps the
        // result at 0 or more.
        if (n > STORE_BYTES / unit)
            n = std::max<uint64_t>(capacity / unit, 1) - 1;
    };
    if (format == FORMAT_LOGIC4)
        limit(d * 2, STORE_BYTES);
    else if (format == FORMAT_LOGIC8)
        limit(d, STORE_BYTES);
    else
        limit(frameBytes * d, 9819195);

    // Raw range: whole groups from the one holding the first sample to the one
    // holding the last, cut back to the whole groups that exist.
    const uint64_t skip = first % g.samples;
    const uint64_t rawFirst = first / g.samples * g.rawBytes;
    const uint64_t endSample = first + n * d * frameSamples;
    uint64_t rawEnd = (endSample + g.samples - 1) / g.samples * g.rawBytes;
    if (rawEnd > rawLength) {
        rawEnd = rawLength / g.rawBytes * g.rawBytes;
        truncated = true;
    }
    start = int32_t(skip);
    // Catches a start beyond the data before the unsigned subtraction below could wrap.
    if (rawEnd <= rawFirst)
        return 0;
    // A range that fits by the count rule may still overrun by the skip and
    // the rounding to groups: never unpack past the store.
    const uint64_t groups = std::min((rawEnd - rawFirst) / g.rawBytes, uint64_t{STORE_BYTES / g.OutBytes()});

    // Unpack is used here without wrapping: the range lies within rawLength, and the group limit
    // keeps the output within the store.
    uint32_t readPos = uint32_t(rawFirst), writePos = 0;
    const uint64_t produced = Unpack(format, uint32_t(channels), raw, readPos, uint32_t(groups * g.rawBytes),
                                     rawLength, store, writePos, STORE_BYTES);
    // Unpack may round the group count down again for many channels, so the yield is checked
    // rather than assumed.
    if (produced <= skip)
        return 0;
    const uint64_t frames = (produced - skip) / frameSamples;
    const uint8_t* src = store + skip * g.sampleBytes;
    // Without decimation a point is a single frame whether averages or extremes were asked for,
    // and the count is not doubled. memmove is needed because the shifted ranges can overlap.
    if (d == 1) {
        const uint64_t points = std::min(frames, n);
        if (src != store)
            std::memmove(store, src, points * frameBytes);
        return uint32_t(points);
    }

    // Frames that do not fill a whole point are dropped: 25 frames at a divisor of 10 give 2
    // points.
    const uint32_t points = uint32_t(std::min(frames / d, n));
    // Exactly one output is used, at the start of the store. The divisor is at least 2 here, so
    // even two frames of extremes per point stay behind the reading position.
    uint8_t* avg = average ? store : nullptr;
    uint8_t* ext = average ? nullptr : store;
    const Kernels& k = Active();
    if (analog)
        k.analogPoints(src, uint32_t(channels), uint32_t(d), points, avg, ext);
    else if (digital)
        k.digitalPoints(src, uint32_t(d), points, avg, ext);
    else
        ValuePoints<uint8_t>(src, uint32_t(channels), uint32_t(d), points, avg, ext);
    return average ? points : points * 2;
}

} // namespace tarvex
