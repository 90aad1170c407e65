/*
 * Finds level crossings in a recording by turning samples into bits, one per stream position, and
 * comparing each bit with the one a time point earlier. Prepare must succeed first: it works out
 * which sample values or which line level lie on the earlier side and builds the lane masks the
 * searches apply. Scan and ForEachFront clip the requested time points, then have BuildWords
 * decode the raw bytes chunk by chunk, with AVX2 or portable builders. FindFront wraps Scan for
 * the view, turning a screen position into a start point and a hit back into a scroll position.
 */
#include "acquisition/FrontSearch.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "acquisition/Decode.h"
#include "acquisition/ScopeWnd.h"
#include "acquisition/TimeText.h"
#include "platform/Strings.h"

#if defined(__x86_64__)
#include <immintrin.h>
// The target attribute permits AVX2 instructions in single functions without enabling them for the
// whole file, so these functions may run only where UseAvx2 has returned true.
#define TARVEX_FRONT_AVX2 __attribute__((target("avx2")))
#define TARVEX_FRONT_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#endif

namespace tarvex {

namespace {

// A stretch of 64 words: 4096 stream positions, 8 KB of samples (plus the
// word before it), small enough to stay in the first-level cache.
constexpr int64_t kChunkWords = 64;

struct AnalogGroup {
    uint32_t bytes;   // raw bytes of a group
    uint32_t samples; // samples it holds
};

// Four 10-bit samples fill 5 bytes and two 12-bit samples fill 3, so a group starts and ends on a
// byte boundary. Any format other than FORMAT_ANALOG10 gets the 3-byte group, so the caller must
// already know that the format is analog.
AnalogGroup GroupOf(int format) { return format == FORMAT_ANALOG10 ? AnalogGroup{5, 4} : AnalogGroup{3, 2}; }

// Follows the decoder's active path instead of asking the processor, so the bit builders here
// switch together with that choice.
bool UseAvx2() {
#if defined(__x86_64__)
    return ActiveDecodePath() == DecodePath::Avx2;
#else
    return false;
#endif
}

const decode_detail::Kernels& Kernels() {
    // Avx2Kernels may return null even on the AVX2 path; unpacking then falls back to the portable
    // kernels.
    if (UseAvx2())
        if (const decode_detail::Kernels* k = decode_detail::Avx2Kernels()) return *k;
    return decode_detail::PortableKernels();
}

// Words whose bits at and past `valid` are cleared.
void ClearFrom(uint64_t* out, int64_t words, int64_t valid) {
    for (int64_t w = valid / 64; w < words; ++w) {
        // With valid = 70 the loop starts at word 1, where keep = 6 leaves bits 0 to 5. A keep of
        // 0 must be caught separately, because shifting a 64-bit value by 64 is undefined.
        const int64_t keep = valid - w * 64;
        out[w] = keep <= 0 ? 0 : out[w] & (~uint64_t{0} >> (64 - keep));
    }
}

// ---------------------------------------------------------------------------
// Portable bit builders: one bit per stream position.

void AnalogBitsPortable(const int16_t* s, int64_t words, const uint8_t* table, uint64_t* out) {
    for (int64_t w = 0; w < words; ++w, s += 64) {
        uint64_t word = 0;
        // The cast to uint16_t sends negative samples to the upper half of the table, so -1 reads
        // entry 65535. Entries must be 0 or 1, since a larger value would spill into neighbouring
        // bits.
        for (int k = 0; k < 64; ++k) word |= uint64_t{table[uint16_t(s[k])]} << k;
        out[w] = word;
    }
}

// Format 4: bit `line` of each byte; format 3: of each nibble, low one first.
bool LogicBit(const uint8_t* raw, int format, int64_t position, uint32_t line) {
    if (format == FORMAT_LOGIC8) return (raw[position] >> line) & 1;
    const uint8_t b = raw[position >> 1];
    return ((position & 1 ? b >> 4 : b) >> line) & 1;
}

// Packs positions into words with the earliest in bit 0. A partly filled last word keeps zeros in
// its upper bits, and a count of 0 writes nothing.
void LogicBitsPortable(const uint8_t* raw, int format, int64_t first, int64_t count, uint32_t line, uint64_t* out) {
    for (int64_t i = 0; i < count; i += 64) {
        uint64_t word = 0;
        const int64_t n = std::min<int64_t>(64, count - i);
        for (int64_t k = 0; k < n; ++k) word |= uint64_t{LogicBit(raw, format, first + i + k, line)} << k;
        out[i / 64] = word;
    }
}

// ---------------------------------------------------------------------------
// AVX2 bit builders (whole words only).

#if defined(__x86_64__)

// 32 bits: the samples outside [lo, hi]. packs interleaves the 128-bit
// halves of its two sources; the permutation puts the bytes back in order.
TARVEX_FRONT_AVX2_INLINE uint32_t Outside32(const int16_t* p, __m256i lo, __m256i hi) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
    // Both comparisons are strict, so samples equal to lo or hi count as inside. Each result is 0
    // or -1, which the signed saturation of packs carries over into a byte of 0x00 or 0xFF for the
    // mask.
    const __m256i oa = _mm256_or_si256(_mm256_cmpgt_epi16(lo, a), _mm256_cmpgt_epi16(a, hi));
    const __m256i ob = _mm256_or_si256(_mm256_cmpgt_epi16(lo, b), _mm256_cmpgt_epi16(b, hi));
    return uint32_t(_mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(oa, ob), 0xD8)));
}

// Bits of the samples inside [lo, hi].
TARVEX_FRONT_AVX2 void AnalogBitsAvx2(const int16_t* s, int64_t words, int16_t lo, int16_t hi, uint64_t* out) {
    const __m256i vlo = _mm256_set1_epi16(lo);
    const __m256i vhi = _mm256_set1_epi16(hi);
    for (int64_t w = 0; w < words; ++w, s += 64)
        out[w] = ~(uint64_t{Outside32(s, vlo, vhi)} | uint64_t{Outside32(s + 32, vlo, vhi)} << 32);
}

// Format 4: bit `line` of 64 bytes a word.
TARVEX_FRONT_AVX2 void Logic8BitsAvx2(const uint8_t* raw, int64_t words, uint32_t line, uint64_t* out) {
    // Shifting left by 7 - line brings the wanted bit of each byte to bit 7, where movemask
    // collects it. The shift works on 16-bit units, but bits crossing from the lower byte reach at
    // most bit 6 of the upper one, so they cannot disturb the result.
    const __m128i shift = _mm_cvtsi32_si128(int(7 - line));
    for (int64_t w = 0; w < words; ++w, raw += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + 32));
        const uint32_t ma = uint32_t(_mm256_movemask_epi8(_mm256_sll_epi16(a, shift)));
        const uint32_t mb = uint32_t(_mm256_movemask_epi8(_mm256_sll_epi16(b, shift)));
        out[w] = uint64_t{ma} | uint64_t{mb} << 32;
    }
}

// Puts a zero bit after each of the 32 bits.
inline uint64_t Spread(uint32_t v) {
    // Each step moves the upper half of every block up and masks off the copies left behind, with
    // blocks half as large each time. For example, 0b1011 becomes 0b1000101.
    uint64_t x = v;
    x = (x | x << 16) & 0x0000FFFF0000FFFFull;
    x = (x | x << 8) & 0x00FF00FF00FF00FFull;
    x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Full;
    x = (x | x << 2) & 0x3333333333333333ull;
    x = (x | x << 1) & 0x5555555555555555ull;
    return x;
}

// Format 3: 32 bytes a word, the low nibble's line in the even bits.
TARVEX_FRONT_AVX2 void Logic4BitsAvx2(const uint8_t* raw, int64_t words, uint32_t line, uint64_t* out) {
    // The line is bit `line` of the low nibble and bit 4 + line of the byte for the high nibble,
    // hence the two shift counts to reach bit 7. Line must be below 4, which Prepare enforces for
    // this format.
    const __m128i low = _mm_cvtsi32_si128(int(7 - line));
    const __m128i high = _mm_cvtsi32_si128(int(3 - line));
    for (int64_t w = 0; w < words; ++w, raw += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw));
        const uint32_t even = uint32_t(_mm256_movemask_epi8(_mm256_sll_epi16(x, low)));
        const uint32_t odd = uint32_t(_mm256_movemask_epi8(_mm256_sll_epi16(x, high)));
        out[w] = Spread(even) | Spread(odd) << 1;
    }
}

#endif

// Clamps at the int64_t limits, since signed overflow is undefined. Scan needs this so that a huge
// n simply reaches the end or the start of the data.
int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

} // namespace

// ---------------------------------------------------------------------------

bool FrontSourceOf(const CScopeWnd& scope, uint32_t channel, FrontSource& out) {
    uint8_t* raw = scope.rawData.load(std::memory_order_acquire);
    // A false return leaves `out` untouched. Channels from 8 up are refused before they index the
    // calibration; whether the channel exists in this recording is checked later, in Prepare.
    if (scope.State() != ScopeState::Stored || !raw || channel >= 8) return false;
    out.format = scope.sampleFormat.load();
    out.channelCount = scope.channelCount.load();
    out.raw = raw;
    out.rawLength = scope.rawLength;
    out.channel = channel;
    out.stepMillivolts = scope.stepMillivolts[channel].load();
    out.zeroOffset = scope.zeroOffset[channel].load();
    out.inputDivider = scope.inputDivider[channel].load();
    out.inverted = ((scope.invertMask.load() >> channel) & 1) != 0;
    return true;
}

double FrontSampleVolts(int32_t sample, const FrontSource& s) {
    // The zero offset is in sample steps, so it is added before scaling. Sample 90 with offset 10,
    // a step of 2 mV and divider 10 gives 100 x 2 x 10 x 0.001 = 2.0 volts.
    const double v = (double(sample) + double(s.zeroOffset)) * double(s.stepMillivolts) * double(s.inputDivider) * 0.001;
    return s.inverted ? -v : v;
}

double FrontThreshold(const FrontSource& s, int32_t edge, int32_t level) {
    // A line reads only 0.0 or 1.0, so the strict comparisons in Prepare put 0.0 before a rising
    // front and 1.0 before a falling one. An analog level of 150 with divider 10 means 15 volts.
    if (IsDigitalFormat(s.format)) return edge == 0 ? 1.0 : 0.0;
    return double(s.inputDivider) * double(level) * 0.01;
}

// ---------------------------------------------------------------------------

bool CFrontScanner::Prepare(const CScopeWnd& scope, const FindSettings& settings) {
    FrontSource source;
    // The sign is tested before the cast, which would turn a negative channel into a large
    // unsigned one. On failure the scanner is reset, so it cannot go on searching the previous
    // recording.
    if (settings.channel < 0 || !FrontSourceOf(scope, uint32_t(settings.channel), source)) {
        *this = CFrontScanner();
        return false;
    }
    return Prepare(source, settings.edge, settings.level);
}

// Starts from a default scanner, whose never_ flag and zero points_ make the searches report
// nothing until this succeeds. Only the pointer to the raw bytes is kept, not a copy of them.
bool CFrontScanner::Prepare(const FrontSource& source, int32_t edge, int32_t level) {
    *this = CFrontScanner();
    const uint32_t n = source.channelCount;
    if (!source.raw || n < 1 || n > 8 || source.channel >= n) return false;
    source_ = source;
    const bool rising = edge == 0;
    const double threshold = FrontThreshold(source, edge, level);
    if (IsAnalogFormat(source.format)) {
        analog_ = true;
        lanes_ = n;
        lane_ = source.channel;
        const AnalogGroup g = GroupOf(source.format);
        // Dividing first drops an incomplete group at the end: 13 bytes of 5-byte groups give 2 x
        // 4 = 8 samples.
        streamBits_ = source.rawLength / g.bytes * g.samples;
        // The samples on the earlier side of a front, for every sample value.
        table_.assign(65536, 0);
        int32_t count = 0;
        lo_ = 0;
        hi_ = -1;
        for (int32_t s = -32768; s <= 32767; ++s) {
            const double v = FrontSampleVolts(s, source);
            const bool q = rising ? v < threshold : v > threshold;
            table_[uint16_t(s)] = q ? 1 : 0;
            if (!q) continue;
            if (count++ == 0) lo_ = s;
            hi_ = s;
        }
        // The count equals the span only if the range has no gaps. Samples -32768 to 99 give 32868
        // on both sides; otherwise the range test would accept wrong samples and BuildAnalog uses
        // the table.
        contiguous_ = count == hi_ - lo_ + 1;
        never_ = count == 0 || count == 65536;
    } else if (IsDigitalFormat(source.format)) {
        const uint32_t lines = source.format == FORMAT_LOGIC4 ? 4 : 8;
        if (source.channel >= lines) {
            *this = CFrontScanner();
            return false;
        }
        lanes_ = 1;
        lane_ = 0;
        streamBits_ = source.format == FORMAT_LOGIC4 ? source.rawLength * 2 : source.rawLength;
        // A line reads 1.0 when set (0.0 when inverted).
        bool earlier[2];
        for (int bit = 0; bit < 2; ++bit) {
            const double v = (bit != 0) != source.inverted ? 1.0 : 0.0;
            earlier[bit] = rising ? v < threshold : v > threshold;
        }
        // For a rising front on a line that is not inverted, a clear bit is the earlier side, so
        // this is 0; inverting the channel or choosing the falling edge swaps it.
        earlierLevel_ = earlier[1] ? 1 : 0;
        never_ = earlier[0] == earlier[1];
    } else {
        *this = CFrontScanner();
        return false; // raw bytes have no level
    }
    points_ = TimePointsFromBytes(source.rawLength, source.format, n);
    // Stream position 64 w + k belongs to the channel when it is lane_
    // modulo lanes_; the word's start decides which bits those are.
    for (uint32_t r = 0; r < lanes_; ++r) {
        laneMasks_[r] = 0;
        // The first k is the distance from the word's start to the next position of the lane. With
        // 3 lanes, lane 1 and r = 2 it is 2, since position 2 + 2 = 4 is again 1 modulo 3.
        for (uint32_t k = (lane_ + lanes_ - r) % lanes_; k < 64; k += lanes_) laneMasks_[r] |= uint64_t{1} << k;
    }
    return true;
}

void CFrontScanner::BuildWords(int64_t firstWord, int64_t words, uint64_t* out) const {
    if (analog_)
        BuildAnalog(firstWord * 64, words * 64, out);
    else
        BuildLogic(firstWord * 64, words * 64, out);
}

void CFrontScanner::BuildAnalog(int64_t first, int64_t count, uint64_t* out) const {
    // Holds a full chunk plus the word before it, so callers must not ask for more than
    // kChunkWords + 1 words at once.
    alignas(32) int16_t samples[(kChunkWords + 1) * 64];
    const int64_t words = count / 64;
    const AnalogGroup g = GroupOf(source_.format);
    // `first` is a multiple of 64, so it starts a group.
    const int64_t avail = std::clamp<int64_t>(int64_t(streamBits_) - first, 0, count);
    const decode_detail::Kernels& k = Kernels();
    const auto unpack = source_.format == FORMAT_ANALOG10 ? k.unpack10 : k.unpack12;
    unpack(source_.raw + first / g.samples * g.bytes, uint32_t(avail / g.samples), reinterpret_cast<uint8_t*>(samples));
    // Zeros keep the builders from reading uninitialised samples; the bits they produce are
    // cleared by ClearFrom below.
    std::fill(samples + avail, samples + count, int16_t{0});
#if defined(__x86_64__)
    // The AVX2 builder can only test one unbroken range, while the table handles any set of sample
    // values.
    if (UseAvx2() && contiguous_)
        AnalogBitsAvx2(samples, words, int16_t(lo_), int16_t(hi_), out);
    else
#endif
        AnalogBitsPortable(samples, words, table_.data(), out);
    ClearFrom(out, words, avail);
}

void CFrontScanner::BuildLogic(int64_t first, int64_t count, uint64_t* out) const {
    const int64_t words = count / 64;
    const int64_t avail = std::clamp<int64_t>(int64_t(streamBits_) - first, 0, count);
    const uint32_t line = source_.channel;
    int64_t done = 0;
#if defined(__x86_64__)
    if (UseAvx2()) {
        // Whole words of bytes that exist.
        done = avail / 64;
        if (source_.format == FORMAT_LOGIC8)
            Logic8BitsAvx2(source_.raw + first, done, line, out);
        else
            Logic4BitsAvx2(source_.raw + first / 2, done, line, out);
        done *= 64;
    }
#endif
    // Takes the remaining positions, or all available ones when the AVX2 branch did not run.
    // `done` is a multiple of 64 by now, so the output continues at a word boundary.
    LogicBitsPortable(source_.raw, source_.format, first + done, avail - done, line, out + done / 64);
    for (int64_t w = (avail + 63) / 64; w < words; ++w) out[w] = 0;
    // The builders deliver the raw line level, so it is flipped when a clear line marks the
    // earlier side. ClearFrom has to follow, because the flip also sets the bits past the end of
    // the data.
    if (earlierLevel_ == 0)
        for (int64_t w = 0; w < words; ++w) out[w] = ~out[w];
    ClearFrom(out, words, avail);
}

uint64_t CFrontScanner::LaneMask(int64_t word) const {
    return lanes_ == 1 ? ~uint64_t{0} : laneMasks_[(uint64_t(word) * 64) % lanes_];
}

namespace {
// Bits of the word inside stream positions [lo, hi].
uint64_t RangeMask(int64_t word, int64_t lo, int64_t hi) {
    uint64_t m = ~uint64_t{0};
    // With lo = 70, word 1 loses bits 0 to 5; with hi = 70 it keeps bits 0 to 6. Words between the
    // two ends stay whole.
    if (word == lo / 64) m &= ~uint64_t{0} << (lo % 64);
    if (word == hi / 64) m &= ~uint64_t{0} >> (63 - hi % 64);
    return m;
}
} // namespace

// Walks the chunks upwards and returns at the lowest matching bit. t0 must be at least 1, because
// time point 0 has nothing before it to compare with.
int64_t CFrontScanner::FindFirst(Pair pair, int64_t t0, int64_t t1) const {
    uint64_t words[kChunkWords + 1];
    const int64_t lo = t0 * lanes_ + lane_, hi = t1 * lanes_ + lane_;
    for (int64_t cw = lo / 64; cw <= hi / 64; cw += kChunkWords) {
        const int64_t ce = std::min(cw + kChunkWords, hi / 64 + 1);
        if (cw > 0) {
            BuildWords(cw - 1, ce - cw + 1, words);
        } else {
            // There is no word before the first one. The zero put in its place cannot create a
            // front, since RangeMask drops the positions before t0.
            words[0] = 0;
            BuildWords(0, ce, words + 1);
        }
        for (int64_t w = cw; w < ce; ++w) {
            const uint64_t cur = words[w - cw + 1];
            // Shifting by lanes_ lines each bit up with the same channel one time point earlier,
            // the lowest bits coming from the top of the previous word. With 3 lanes, bit 1 is
            // compared with bit 62 of the word before.
            const uint64_t before = cur << lanes_ | words[w - cw] >> (64 - lanes_);
            const uint64_t m = (pair == Pair::Forward ? before & ~cur : ~before & cur) & LaneMask(w) & RangeMask(w, lo, hi);
            // Converts the stream position back to a time point: bit 6 of word 1 with 3 lanes and
            // lane 1 gives (70 - 1) / 3 = 23.
            if (m) return (w * 64 + __builtin_ctzll(m) - lane_) / lanes_;
        }
    }
    return -1;
}

// Mirrors FindFirst from the end: chunks and words run downwards and the highest matching bit
// wins. `ce` is exclusive and becomes the start of the chunk just searched.
int64_t CFrontScanner::FindLast(Pair pair, int64_t t0, int64_t t1) const {
    uint64_t words[kChunkWords + 1];
    const int64_t lo = t0 * lanes_ + lane_, hi = t1 * lanes_ + lane_;
    for (int64_t ce = hi / 64 + 1; ce > lo / 64;) {
        const int64_t cw = std::max(lo / 64, ce - kChunkWords);
        if (cw > 0) {
            BuildWords(cw - 1, ce - cw + 1, words);
        } else {
            words[0] = 0;
            BuildWords(0, ce, words + 1);
        }
        for (int64_t w = ce - 1; w >= cw; --w) {
            const uint64_t cur = words[w - cw + 1];
            const uint64_t before = cur << lanes_ | words[w - cw] >> (64 - lanes_);
            const uint64_t m = (pair == Pair::Forward ? before & ~cur : ~before & cur) & LaneMask(w) & RangeMask(w, lo, hi);
            if (m) return (w * 64 + 63 - __builtin_clzll(m) - lane_) / lanes_;
        }
        ce = cw;
    }
    return -1;
}

int64_t CFrontScanner::Scan(int64_t h, int64_t n, int d) const {
    if (never_ || n <= 0 || points_ == 0) return -1;
    const int64_t last = int64_t(points_) - 1;
    if (d >= 0) {
        // Scanned: h .. h + n - 1; a front completes at the later point of a pair.
        const int64_t a = std::max<int64_t>(h, 0), b = std::min(SaturatingAdd(h, n - 1), last);
        // One point alone forms no pair. For h = 100 and n = 50 the range is 100 to 149, and
        // fronts are looked for at 101 to 149.
        if (a >= b) return -1;
        return FindFirst(Pair::Forward, a + 1, b);
    }
    // Scanned: h down to h - n + 1. A front is still one in time order
    // (a rising front rises towards later points) and is reported at its
    // later point, as the forward scan reports it; the latest one wins.
    const int64_t b = std::min(h, last), a = std::max<int64_t>(SaturatingAdd(h, -(n - 1)), 0);
    // For h = 100 and n = 50 the range is 51 to 100, so a front at 51 is left out because its
    // earlier point 50 was not scanned.
    if (a >= b) return -1;
    return FindLast(Pair::Forward, a + 1, b);
}

uint64_t CFrontScanner::ForEachFront(int64_t first, int64_t last, const std::function<bool(int64_t)>& found) const {
    if (never_ || points_ == 0) return 0;
    const int64_t t0 = std::max<int64_t>(first, 1), t1 = std::min<int64_t>(last, int64_t(points_) - 1);
    if (t0 > t1) return 0;
    uint64_t reported = 0;
    uint64_t words[kChunkWords + 1];
    const int64_t lo = t0 * lanes_ + lane_, hi = t1 * lanes_ + lane_;
    for (int64_t cw = lo / 64; cw <= hi / 64; cw += kChunkWords) {
        const int64_t ce = std::min(cw + kChunkWords, hi / 64 + 1);
        if (cw > 0) {
            BuildWords(cw - 1, ce - cw + 1, words);
        } else {
            words[0] = 0;
            BuildWords(0, ce, words + 1);
        }
        for (int64_t w = cw; w < ce; ++w) {
            const uint64_t cur = words[w - cw + 1];
            const uint64_t before = cur << lanes_ | words[w - cw] >> (64 - lanes_);
            uint64_t m = before & ~cur & LaneMask(w) & RangeMask(w, lo, hi);
            // Clearing the lowest set bit each round yields the fronts in ascending order. The
            // front at which `found` returns false is included in the count.
            for (; m; m &= m - 1) {
                ++reported;
                if (!found((w * 64 + __builtin_ctzll(m) - lane_) / lanes_)) return reported;
            }
        }
    }
    return reported;
}

// ---------------------------------------------------------------------------

FindFrontResult FindFront(const CFrontScanner& scanner, int32_t direction, const ViewPlacement& view,
                          bool fromFarEnd) {
    FindFrontResult r;
    const int64_t points = int64_t(scanner.TimePoints());
    const int d = direction == 0 ? 1 : -1;
    // Lower limits of 1 keep the divisions and multiplications below valid for a view that has no
    // usable scale yet.
    const int64_t g = std::max(view.pixelsPerDivision, 1);
    const int64_t divisor = std::max<int64_t>(view.timeDivisor, 1);
    const int64_t decimation = std::max<int64_t>(view.decimation, 1);
    // The grid division nearest the centre of the screen.
    const int64_t centre = g * ((g + view.plotWidth) / 2 / g);
    // The centre just computed is a pixel column: with g = 50 and a plot 640 wide it is 50 x (690
    // / 2 / 50) = 300.
    int64_t h, n;
    if (fromFarEnd) {
        n = points;
        h = d > 0 ? 0 : points - 1;
    } else {
        // Starts one pixel column beside the centre, so a front already centred is not found
        // again. With left edge 1000, centre 300 and divisor 4, forward starts at 2204 and
        // backward at 2196.
        h = view.LeftEdge() + (centre + d) * divisor;
        if (d < 0) {
            if (view.scrollPosition <= 0) {
                r.status = FindFrontStatus::BeginningReached;
                return r;
            }
            h = std::min(h, points - 1);
            n = h;
        } else {
            n = points - h;
            if (n <= 1) {
                r.status = FindFrontStatus::EndReached;
                return r;
            }
        }
    }
    const int64_t found = scanner.Scan(h, n, d);
    if (found < 0) return r;
    r.status = FindFrontStatus::Found;
    r.position = found;
    // Puts the front on the centre column and rounds to the nearest scroll unit. A front at 10010
    // with centre 300, divisor 4 and decimation 16 gives (8810 + 8) / 16 = 551; one too near the
    // start is held at scroll position 0.
    r.scrollPosition = (std::max<int64_t>(found - centre * divisor, 0) + decimation / 2) / decimation;
    return r;
}

unsigned FindFrontMessage(FindFrontStatus status) {
    switch (status) {
    case FindFrontStatus::BeginningReached: return IDS_FILE_BEGIN_REACHED;
    case FindFrontStatus::EndReached: return IDS_FILE_END_REACHED;
    case FindFrontStatus::NotFound: return IDS_FRONT_NOT_FOUND;
    default: return 0;
    }
}

} // namespace tarvex
