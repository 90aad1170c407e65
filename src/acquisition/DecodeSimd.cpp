// AVX2 kernels of the decoder, chosen at run time. The build targets plain
// x86-64, so each function carries its own target attribute; every kernel
// leaves the groups or points it cannot take whole to the portable one.
#include "acquisition/Decode.h"

#if defined(__x86_64__)

#include <algorithm>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <numeric>

#define TARVEX_AVX2 __attribute__((target("avx2,popcnt")))
// Helpers of the kernels: inlined, so that their vectors stay in registers.
#define TARVEX_AVX2_INLINE __attribute__((target("avx2,popcnt"), always_inline)) inline

namespace tarvex::decode_detail {
namespace {

TARVEX_AVX2_INLINE __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
TARVEX_AVX2_INLINE void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
TARVEX_AVX2_INLINE __m128i Low(__m256i v) { return _mm256_castsi256_si128(v); }
TARVEX_AVX2_INLINE __m128i High(__m256i v) { return _mm256_extracti128_si256(v, 1); }

// Four 5-byte groups a step: the second 128-bit lane starts at byte 8 and
// finds its groups at 2 and 7. The high byte of each sample is a plain
// shuffle; the low one takes the fifth byte, moves the sample's two bits to
// 7-6 by a multiply (shifts of 6, 0, 2, 4) and masks them.
TARVEX_AVX2 void Unpack10Avx2(const uint8_t* src, uint32_t groups, uint8_t* dst)
{
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 2, 3, 4, 5);
    const __m256i high = _mm256_setr_epi8(-1, 0, -1, 1, -1, 2, -1, 3, -1, 5, -1, 6, -1, 7, -1, 8,
                                          -1, 2, -1, 3, -1, 4, -1, 5, -1, 7, -1, 8, -1, 9, -1, 10);
    const __m256i low = _mm256_setr_epi8(4, -1, 4, -1, 4, -1, 4, -1, 9, -1, 9, -1, 9, -1, 9, -1,
                                         6, -1, 6, -1, 6, -1, 6, -1, 11, -1, 11, -1, 11, -1, 11, -1);
    const __m256i shifts = _mm256_setr_epi16(64, 1, 4, 16, 64, 1, 4, 16, 64, 1, 4, 16, 64, 1, 4, 16);
    const __m256i lowBits = _mm256_set1_epi16(0x00C0);
    // A step loads 32 bytes: keep 7 groups (35 bytes) ahead.
    for (; groups >= 7; groups -= 4, src += 20, dst += 32) {
        const __m256i x = _mm256_permutevar8x32_epi32(Load(src), spread);
        const __m256i l = _mm256_and_si256(_mm256_mullo_epi16(_mm256_shuffle_epi8(x, low), shifts), lowBits);
        Store(dst, _mm256_or_si256(_mm256_shuffle_epi8(x, high), l));
    }
    PortableKernels().unpack10(src, groups, dst);
}

// Eight 3-byte groups a step, four in each 128-bit lane (the second lane
// starts at byte 12). A shuffle makes words b0:b2 and b1:b2; the first keeps
// b2's high nibble, the second gets b2's low nibble shifted up.
TARVEX_AVX2 void Unpack12Avx2(const uint8_t* src, uint32_t groups, uint8_t* dst)
{
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i words = _mm256_setr_epi8(2, 0, 2, 1, 5, 3, 5, 4, 8, 6, 8, 7, 11, 9, 11, 10,
                                           2, 0, 2, 1, 5, 3, 5, 4, 8, 6, 8, 7, 11, 9, 11, 10);
    const __m256i keep = _mm256_set1_epi32(int32_t(0xFF00FFF0));
    const __m256i moved = _mm256_set1_epi32(0x00F00000);
    // A step loads 32 bytes: keep 11 groups (33 bytes) ahead.
    for (; groups >= 11; groups -= 8, src += 24, dst += 32) {
        const __m256i w = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(Load(src), spread), words);
        Store(dst, _mm256_or_si256(_mm256_and_si256(w, keep),
                                   _mm256_and_si256(_mm256_slli_epi16(w, 4), moved)));
    }
    PortableKernels().unpack12(src, groups, dst);
}

TARVEX_AVX2 void UnpackLogic4Avx2(const uint8_t* src, uint32_t groups, uint8_t* dst)
{
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    for (; groups >= 32; groups -= 32, src += 32, dst += 64) {
        const __m256i x = Load(src);
        const __m256i lo = _mm256_and_si256(x, nibble);
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
        const __m256i a = _mm256_unpacklo_epi8(lo, hi); // bytes 0-7 | 16-23
        const __m256i b = _mm256_unpackhi_epi8(lo, hi); // bytes 8-15 | 24-31
        Store(dst, _mm256_permute2x128_si256(a, b, 0x20));
        Store(dst + 32, _mm256_permute2x128_si256(a, b, 0x31));
    }
    PortableKernels().unpackLogic4(src, groups, dst);
}

// ---------------------------------------------------------------------------
// Analog points. Each 16-bit lane keeps the minimum and maximum it has seen
// and the sample index (within the point) of their first occurrence, which
// works because the index only grows: a strict improvement takes max(index,
// new index). The lanes are then merged per channel through 32-bit keys
// value:index (maximum: value:~index), so that one signed max/min picks the
// extreme and, among equal values, the earliest sample.

struct PointResult {
    int32_t maxKey[8], minKey[8];
    int64_t sum[8];
};

struct LaneState {
    __m256i index, hi, hiAt, lo, loAt, pairs, odd;
};

TARVEX_AVX2 LaneState StartLanes(const uint8_t* src, uint32_t firstSample)
{
    const __m256i x = Load(src);
    const __m256i index = _mm256_add_epi16(_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                           _mm256_set1_epi16(int16_t(firstSample)));
    return {index, x, index, x, index, _mm256_madd_epi16(x, _mm256_set1_epi16(1)), _mm256_srai_epi32(x, 16)};
}

TARVEX_AVX2 inline void TakeLanes(LaneState& s, __m256i x, __m256i step)
{
    s.index = _mm256_add_epi16(s.index, step);
    const __m256i up = _mm256_cmpgt_epi16(x, s.hi);
    const __m256i down = _mm256_cmpgt_epi16(s.lo, x);
    s.hi = _mm256_max_epi16(s.hi, x);
    s.lo = _mm256_min_epi16(s.lo, x);
    s.hiAt = _mm256_max_epu16(s.hiAt, _mm256_and_si256(up, s.index));
    s.loAt = _mm256_max_epu16(s.loAt, _mm256_and_si256(down, s.index));
    // 32-bit lanes: pairs = both samples, odd = the upper one alone.
    s.pairs = _mm256_add_epi32(s.pairs, _mm256_madd_epi16(x, _mm256_set1_epi16(1)));
    s.odd = _mm256_add_epi32(s.odd, _mm256_srai_epi32(x, 16));
}

// Keys of the lanes, 32-bit: hiLo/loLo hold samples 0-3 and 8-11 of the
// vector, hiHi/loHi samples 4-7 and 12-15; sums: even[j] is sample 2j, odd[j] 2j+1.
struct LaneKeys {
    __m256i hiLo, hiHi, loLo, loHi, even, odd;
};

TARVEX_AVX2 LaneKeys KeysOf(const LaneState& s)
{
    const __m256i hiAtInverse = _mm256_xor_si256(s.hiAt, _mm256_set1_epi32(-1));
    return {_mm256_unpacklo_epi16(hiAtInverse, s.hi), _mm256_unpackhi_epi16(hiAtInverse, s.hi),
            _mm256_unpacklo_epi16(s.loAt, s.lo), _mm256_unpackhi_epi16(s.loAt, s.lo),
            _mm256_sub_epi32(s.pairs, s.odd), s.odd};
}

int32_t KeyOfMax(int16_t value, uint32_t index) { return int32_t(uint32_t(uint16_t(value)) << 16 | (0xFFFF - index)); }
int32_t KeyOfMin(int16_t value, uint32_t index) { return int32_t(uint32_t(uint16_t(value)) << 16 | index); }

// Channel counts that divide 16: every vector sees channel l % C in lane l.
// The point's last partial vector is loaded ending at the point's end (still
// lane l = channel l % C) with the lanes already taken masked out.
template <uint32_t C>
TARVEX_AVX2 void PointAligned(const uint8_t* src, uint32_t n, PointResult& r)
{
    static_assert(16 % C == 0);
    const __m256i step = _mm256_set1_epi16(16);
    LaneState s = StartLanes(src, 0);
    uint32_t i = 16;
    for (; i + 16 <= n; i += 16)
        TakeLanes(s, Load(src + 2 * i), step);
    if (i < n) {
        const __m256i fresh = _mm256_cmpgt_epi16(_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                                 _mm256_set1_epi16(int16_t(15 - (n - i))));
        const __m256i x = Load(src + 2 * (n - 16));
        const __m256i index = _mm256_add_epi16(s.index, _mm256_set1_epi16(int16_t(n - i)));
        const __m256i up = _mm256_and_si256(_mm256_cmpgt_epi16(x, s.hi), fresh);
        const __m256i down = _mm256_and_si256(_mm256_cmpgt_epi16(s.lo, x), fresh);
        s.hi = _mm256_blendv_epi8(s.hi, x, up);
        s.hiAt = _mm256_blendv_epi8(s.hiAt, index, up);
        s.lo = _mm256_blendv_epi8(s.lo, x, down);
        s.loAt = _mm256_blendv_epi8(s.loAt, index, down);
        const __m256i xs = _mm256_and_si256(x, fresh);
        s.pairs = _mm256_add_epi32(s.pairs, _mm256_madd_epi16(xs, _mm256_set1_epi16(1)));
        s.odd = _mm256_add_epi32(s.odd, _mm256_srai_epi32(xs, 16));
    }
    const LaneKeys k = KeysOf(s);
    // Lanes 8 samples apart hold the same channel.
    __m128i hi0 = _mm_max_epi32(Low(k.hiLo), High(k.hiLo)), hi4 = _mm_max_epi32(Low(k.hiHi), High(k.hiHi));
    __m128i lo0 = _mm_min_epi32(Low(k.loLo), High(k.loLo)), lo4 = _mm_min_epi32(Low(k.loHi), High(k.loHi));
    if constexpr (C == 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.maxKey), hi0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.maxKey + 4), hi4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.minKey), lo0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.minKey + 4), lo4);
    } else {
        // Lanes 4, then 2, then 1 sample apart.
        hi0 = _mm_max_epi32(hi0, hi4);
        lo0 = _mm_min_epi32(lo0, lo4);
        if constexpr (C <= 2) {
            hi0 = _mm_max_epi32(hi0, _mm_shuffle_epi32(hi0, 0x4E));
            lo0 = _mm_min_epi32(lo0, _mm_shuffle_epi32(lo0, 0x4E));
        }
        if constexpr (C == 1) {
            hi0 = _mm_max_epi32(hi0, _mm_shuffle_epi32(hi0, 0xB1));
            lo0 = _mm_min_epi32(lo0, _mm_shuffle_epi32(lo0, 0xB1));
        }
        int32_t hi[4], lo[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(hi), hi0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lo), lo0);
        std::copy_n(hi, C, r.maxKey);
        std::copy_n(lo, C, r.minKey);
    }
    int32_t even[4], odd[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(even), _mm_add_epi32(Low(k.even), High(k.even)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(odd), _mm_add_epi32(Low(k.odd), High(k.odd)));
    std::fill_n(r.sum, C, 0);
    for (uint32_t j = 0; j < 4; ++j) {
        r.sum[(2 * j) % C] += even[j];
        r.sum[(2 * j + 1) % C] += odd[j];
    }
}

// Other channel counts: vector k sees channel (16k + l) % C in lane l, which
// repeats every C / gcd(C, 16) vectors. Each phase of that cycle gets a pass
// of its own; the lanes are merged by index and the tail is taken one by one.
template <uint32_t C>
TARVEX_AVX2 void PointCycled(const uint8_t* src, uint32_t n, PointResult& r)
{
    constexpr uint32_t cycle = C / std::gcd(C, 16u);
    const __m256i step = _mm256_set1_epi16(int16_t(16 * cycle));
    std::fill_n(r.maxKey, C, std::numeric_limits<int32_t>::min());
    std::fill_n(r.minKey, C, std::numeric_limits<int32_t>::max());
    std::fill_n(r.sum, C, 0);
    const uint32_t vectors = n / 16;
    for (uint32_t phase = 0; phase < cycle && phase < vectors; ++phase) {
        LaneState s = StartLanes(src + 32 * phase, 16 * phase);
        for (uint32_t v = phase + cycle; v < vectors; v += cycle)
            TakeLanes(s, Load(src + 32 * v), step);
        const LaneKeys k = KeysOf(s);
        int32_t hiLo[8], hiHi[8], loLo[8], loHi[8], even[8], odd[8];
        Store(reinterpret_cast<uint8_t*>(hiLo), k.hiLo);
        Store(reinterpret_cast<uint8_t*>(hiHi), k.hiHi);
        Store(reinterpret_cast<uint8_t*>(loLo), k.loLo);
        Store(reinterpret_cast<uint8_t*>(loHi), k.loHi);
        Store(reinterpret_cast<uint8_t*>(even), k.even);
        Store(reinterpret_cast<uint8_t*>(odd), k.odd);
        const uint32_t base = 16 * phase;
        for (uint32_t j = 0; j < 8; ++j) {
            const uint32_t lane = j < 4 ? j : j + 4; // hiLo/loLo; hiHi/loHi are 4 further
            const uint32_t a = (base + lane) % C, b = (base + lane + 4) % C;
            r.maxKey[a] = std::max(r.maxKey[a], hiLo[j]);
            r.maxKey[b] = std::max(r.maxKey[b], hiHi[j]);
            r.minKey[a] = std::min(r.minKey[a], loLo[j]);
            r.minKey[b] = std::min(r.minKey[b], loHi[j]);
            r.sum[(base + 2 * j) % C] += even[j];
            r.sum[(base + 2 * j + 1) % C] += odd[j];
        }
    }
    for (uint32_t i = vectors * 16; i < n; ++i) {
        int16_t x;
        std::memcpy(&x, src + 2 * i, 2);
        const uint32_t c = i % C;
        r.maxKey[c] = std::max(r.maxKey[c], KeyOfMax(x, i));
        r.minKey[c] = std::min(r.minKey[c], KeyOfMin(x, i));
        r.sum[c] += x;
    }
}

template <uint32_t C>
TARVEX_AVX2 void AnalogPointsFor(const uint8_t* src, uint32_t decimation, uint32_t points,
                                 uint8_t* avg, uint8_t* ext)
{
    const uint32_t n = decimation * C;
    for (uint32_t p = 0; p < points; ++p, src += 2 * n) {
        PointResult r;
        if constexpr (16 % C == 0)
            PointAligned<C>(src, n, r);
        else
            PointCycled<C>(src, n, r);
        int16_t mean[C], first[C], second[C];
        for (uint32_t c = 0; c < C; ++c) {
            mean[c] = int16_t(r.sum[c] / int64_t{decimation});
            const int16_t hi = int16_t(r.maxKey[c] >> 16), lo = int16_t(r.minKey[c] >> 16);
            const uint32_t hiAt = 0xFFFF - (uint32_t(r.maxKey[c]) & 0xFFFF);
            const uint32_t loAt = uint32_t(r.minKey[c]) & 0xFFFF;
            first[c] = hiAt <= loAt ? hi : lo;
            second[c] = hiAt <= loAt ? lo : hi;
        }
        if (avg) {
            std::memcpy(avg, mean, sizeof mean);
            avg += sizeof mean;
        }
        if (ext) {
            std::memcpy(ext, first, sizeof first);
            std::memcpy(ext + sizeof first, second, sizeof second);
            ext += 2 * sizeof first;
        }
    }
}

// ---------------------------------------------------------------------------
// Short points, vertically. An analog frame of C channels (1, 2, 4 or 8) is 2C
// bytes, so a vector holds M = 16 / C frames; a digital frame is a byte, M = 32.
// A chunk of M * M points is cut into M segments of M points each (d vectors,
// d = decimation); block b is the b-th vector of every segment, and transposing
// it as an M x M matrix of frames gives M vectors in which lane group s holds
// frame bM + j of segment s. Every lane then sees the samples of one channel
// of one point in time order, so a point needs no reduction across lanes: one
// vector carries a point of each of the M segments. The points' averages and
// extremes are transposed back into the segments' order before they are stored.

template <int Bits> TARVEX_AVX2_INLINE __m256i UnpackLo(__m256i a, __m256i b)
{
    if constexpr (Bits == 8)
        return _mm256_unpacklo_epi8(a, b);
    else if constexpr (Bits == 16)
        return _mm256_unpacklo_epi16(a, b);
    else if constexpr (Bits == 32)
        return _mm256_unpacklo_epi32(a, b);
    else
        return _mm256_unpacklo_epi64(a, b);
}

template <int Bits> TARVEX_AVX2_INLINE __m256i UnpackHi(__m256i a, __m256i b)
{
    if constexpr (Bits == 8)
        return _mm256_unpackhi_epi8(a, b);
    else if constexpr (Bits == 16)
        return _mm256_unpackhi_epi16(a, b);
    else if constexpr (Bits == 32)
        return _mm256_unpackhi_epi32(a, b);
    else
        return _mm256_unpackhi_epi64(a, b);
}

// Transposes K rows of K elements inside each 128-bit lane (K = 128 / Bits):
// each stage interleaves rows D apart at twice the element size of the last.
template <uint32_t K, uint32_t D, int Bits> TARVEX_AVX2_INLINE void TransposeInLanes(__m256i* x)
{
    if constexpr (D < K) {
        __m256i y[K];
#pragma GCC unroll 32
        for (uint32_t g = 0; g < K; g += 2 * D) {
#pragma GCC unroll 32
            for (uint32_t i = 0; i < D; ++i) {
                y[g + 2 * i] = UnpackLo<Bits>(x[g + i], x[g + i + D]);
                y[g + 2 * i + 1] = UnpackHi<Bits>(x[g + i], x[g + i + D]);
            }
        }
#pragma GCC unroll 32
        for (uint32_t i = 0; i < K; ++i)
            x[i] = y[i];
        TransposeInLanes<K, 2 * D, 2 * Bits>(x);
    }
}

// Transposes M rows of M elements of 256 / M bits (M = 2 ... 32) in place.
template <uint32_t M> TARVEX_AVX2_INLINE void Transpose(__m256i* r)
{
    constexpr uint32_t K = M / 2;
    constexpr int Bits = 256 / M;
    TransposeInLanes<K, 1, Bits>(r);
    TransposeInLanes<K, 1, Bits>(r + K);
    __m256i out[M];
#pragma GCC unroll 32
    for (uint32_t j = 0; j < K; ++j) {
        out[j] = _mm256_permute2x128_si256(r[j], r[K + j], 0x20);
        out[j + K] = _mm256_permute2x128_si256(r[j], r[K + j], 0x31);
    }
#pragma GCC unroll 32
    for (uint32_t j = 0; j < M; ++j)
        r[j] = out[j];
}

constexpr uint32_t kVerticalMaxDecimation = 255;

// Sum / d, rounded toward zero. A power of two shifts; otherwise the quotient
// is taken in double precision with a reciprocal enlarged by 2^-40: for sums of
// at most 2^24 in magnitude that keeps an exact quotient from falling below its
// integer and a fractional one from reaching the next, so truncation is exact.
struct Divider {
    int shift;
    __m256d inverse;
};

TARVEX_AVX2_INLINE Divider DividerOf(uint32_t d)
{
    int shift = -1;
    if ((d & (d - 1)) == 0)
        shift = __builtin_ctz(d);
    return {shift, _mm256_set1_pd(1.0 / d * (1.0 + 0x1p-40))};
}

TARVEX_AVX2_INLINE __m256i Quotient(__m256i sum, const Divider& div)
{
    if (div.shift >= 0) {
        const __m256i bias = _mm256_srl_epi32(_mm256_srai_epi32(sum, 31), _mm_cvtsi32_si128(32 - div.shift));
        return _mm256_sra_epi32(_mm256_add_epi32(sum, bias), _mm_cvtsi32_si128(div.shift));
    }
    const __m128i lo = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(Low(sum)), div.inverse));
    const __m128i hi = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(High(sum)), div.inverse));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

TARVEX_AVX2_INLINE __m256i SumOf(__m128i high, __m128i low)
{
    return _mm256_add_epi32(_mm256_slli_epi32(_mm256_cvtepi16_epi32(high), 8), _mm256_cvtepu16_epi32(low));
}

// The running analog point of every 16-bit lane. `maxFirst` is set in a lane
// whose latest strict improvement was of the minimum: the maximum then came
// first. (Where the minimum and maximum are equal the order does not show.)
// Sums are kept as the sum of the high bytes (signed) and of the low bytes
// (unsigned), each of which fits 16 bits for up to 256 samples.
struct AnalogPoint {
    Divider div;
    __m256i hi, lo, maxFirst, sumHigh, sumLow;

    TARVEX_AVX2_INLINE void Start(__m256i x)
    {
        hi = x;
        lo = x;
        maxFirst = _mm256_setzero_si256();
        sumHigh = _mm256_srai_epi16(x, 8);
        sumLow = _mm256_and_si256(x, _mm256_set1_epi16(0xFF));
    }

    TARVEX_AVX2_INLINE void Take(__m256i x)
    {
        const __m256i up = _mm256_cmpgt_epi16(x, hi);
        const __m256i down = _mm256_cmpgt_epi16(lo, x);
        hi = _mm256_max_epi16(hi, x);
        lo = _mm256_min_epi16(lo, x);
        maxFirst = _mm256_or_si256(_mm256_andnot_si256(up, maxFirst), down);
        sumHigh = _mm256_add_epi16(sumHigh, _mm256_srai_epi16(x, 8));
        sumLow = _mm256_add_epi16(sumLow, _mm256_and_si256(x, _mm256_set1_epi16(0xFF)));
    }

    TARVEX_AVX2_INLINE void Finish(__m256i& mean, __m256i& first, __m256i& second) const
    {
        const __m256i a = Quotient(SumOf(Low(sumHigh), Low(sumLow)), div);
        const __m256i b = Quotient(SumOf(High(sumHigh), High(sumLow)), div);
        // packs works per 128-bit lane: 64-bit blocks a0 b0 a1 b1 back to a0 a1 b0 b1.
        mean = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
        first = _mm256_blendv_epi8(lo, hi, maxFirst);
        second = _mm256_blendv_epi8(hi, lo, maxFirst);
    }
};

// The running digital point of every byte lane: which lines were ever high,
// which always, the latest byte, and the count of highs of each line in B bit
// planes (plane i holds bit i of the count of every line of every lane). The
// extremes follow from the latest byte as in the horizontal kernel below.
template <uint32_t B> struct DigitalPoint {
    uint32_t threshold; // highs that set the mean: (d + 1) / 2, below 2^B
    __m256i any, all, last, count[B];

    TARVEX_AVX2_INLINE void Start(__m256i x)
    {
        any = x;
        all = x;
        last = x;
        count[0] = x;
#pragma GCC unroll 8
        for (uint32_t i = 1; i < B; ++i)
            count[i] = _mm256_setzero_si256();
    }

    TARVEX_AVX2_INLINE void Take(__m256i x)
    {
        any = _mm256_or_si256(any, x);
        all = _mm256_and_si256(all, x);
        last = x;
        __m256i carry = x;
#pragma GCC unroll 8
        for (uint32_t i = 0; i < B; ++i) {
            const __m256i next = _mm256_and_si256(count[i], carry);
            count[i] = _mm256_xor_si256(count[i], carry);
            carry = next;
        }
    }

    TARVEX_AVX2_INLINE void Finish(__m256i& mean, __m256i& first, __m256i& second) const
    {
        // count >= threshold, plane by plane from the top.
        const __m256i ones = _mm256_set1_epi8(-1);
        __m256i above = _mm256_setzero_si256(), equal = ones;
#pragma GCC unroll 8
        for (int i = int(B) - 1; i >= 0; --i) {
            if (threshold >> i & 1) {
                equal = _mm256_and_si256(equal, count[i]);
            } else {
                above = _mm256_or_si256(above, _mm256_and_si256(equal, count[i]));
                equal = _mm256_andnot_si256(count[i], equal);
            }
        }
        mean = _mm256_or_si256(above, equal);
        first = _mm256_or_si256(_mm256_and_si256(last, all), _mm256_andnot_si256(last, any));
        second = last;
    }
};

constexpr uint32_t PowerOfTwoAtLeast(uint32_t n)
{
    uint32_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// `chunks` chunks of M * M points of decimation d (2 ... 255) in frames of
// 32 / M bytes; D is d when fixed at compile time, else 0. The transposed
// frames pass through a ring of vectors: a block is transposed as soon as the
// next point needs it, so that each point reads its d frames in one run.
template <uint32_t M, uint32_t D, class Point>
TARVEX_AVX2 void ChunksVertical(const uint8_t* src, uint32_t d, uint32_t chunks, uint8_t* avg, uint8_t* ext,
                                const Point& initial)
{
    constexpr uint32_t R = PowerOfTwoAtLeast((D ? D : kVerticalMaxDecimation) + M);
    if constexpr (D != 0)
        d = D;
    const size_t segmentBytes = size_t{32} * d;
    alignas(32) __m256i ring[R];
    for (uint32_t chunk = 0; chunk < chunks; ++chunk) {
        __m256i means[M], extremes[2 * M];
        const uint8_t* next = src;
        uint32_t produced = 0, consumed = 0;
        for (uint32_t j = 0; j < M; ++j) {
            while (produced < consumed + d) {
                // M streams would defeat the hardware prefetcher: fetch the
                // next chunk in order, a block's worth at a time.
                const uint8_t* ahead = src + M * segmentBytes + (next - src) * M;
#pragma GCC unroll 32
                for (uint32_t i = 0; i < M; i += 2)
                    _mm_prefetch(reinterpret_cast<const char*>(ahead + 32 * i), _MM_HINT_T0);
                __m256i block[M];
#pragma GCC unroll 32
                for (uint32_t s = 0; s < M; ++s)
                    block[s] = Load(next + s * segmentBytes);
                Transpose<M>(block);
                __m256i* to = ring + produced % R;
#pragma GCC unroll 32
                for (uint32_t s = 0; s < M; ++s)
                    to[s] = block[s];
                next += 32;
                produced += M;
            }
            Point p = initial;
            p.Start(ring[consumed % R]);
            for (uint32_t k = 1; k < d; ++k)
                p.Take(ring[(consumed + k) % R]);
            consumed += d;
            p.Finish(means[j], extremes[2 * j], extremes[2 * j + 1]);
        }
        // Every input of the chunk has been read: the output may overwrite it.
        if (avg) {
            Transpose<M>(means);
#pragma GCC unroll 32
            for (uint32_t s = 0; s < M; ++s)
                Store(avg + 32 * s, means[s]);
            avg += 32 * M;
        }
        if (ext) {
            Transpose<M>(extremes);
            Transpose<M>(extremes + M);
#pragma GCC unroll 32
            for (uint32_t s = 0; s < M; ++s) {
                Store(ext + 64 * s, extremes[s]);
                Store(ext + 64 * s + 32, extremes[M + s]);
            }
            ext += 64 * M;
        }
        src += M * segmentBytes;
    }
}

// The smallest factors of the time base get loops of their own.
template <uint32_t M, class Point>
TARVEX_AVX2 void ChunksVerticalFor(const uint8_t* src, uint32_t d, uint32_t chunks, uint8_t* avg, uint8_t* ext,
                                   const Point& initial)
{
    switch (d) {
    case 2: return ChunksVertical<M, 2>(src, d, chunks, avg, ext, initial);
    case 4: return ChunksVertical<M, 4>(src, d, chunks, avg, ext, initial);
    case 5: return ChunksVertical<M, 5>(src, d, chunks, avg, ext, initial);
    default: return ChunksVertical<M, 0>(src, d, chunks, avg, ext, initial);
    }
}

// Both take the whole chunks they can and return the points done.
TARVEX_AVX2 uint32_t AnalogPointsVertical(const uint8_t* src, uint32_t channels, uint32_t decimation,
                                          uint32_t points, uint8_t* avg, uint8_t* ext)
{
    if (decimation < 2 || decimation > kVerticalMaxDecimation || channels == 0 || 16 % channels != 0)
        return 0;
    const uint32_t M = 16 / channels;
    const uint32_t chunks = points / (M * M);
    AnalogPoint initial;
    initial.div = DividerOf(decimation);
    switch (channels) {
    case 1: ChunksVerticalFor<16>(src, decimation, chunks, avg, ext, initial); break;
    case 2: ChunksVerticalFor<8>(src, decimation, chunks, avg, ext, initial); break;
    case 4: ChunksVerticalFor<4>(src, decimation, chunks, avg, ext, initial); break;
    case 8: ChunksVerticalFor<2>(src, decimation, chunks, avg, ext, initial); break;
    default: return 0;
    }
    return chunks * M * M;
}

template <uint32_t B>
TARVEX_AVX2 void DigitalChunksVertical(const uint8_t* src, uint32_t d, uint32_t chunks, uint8_t* avg, uint8_t* ext)
{
    DigitalPoint<B> initial;
    initial.threshold = (d + 1) / 2;
    ChunksVerticalFor<32>(src, d, chunks, avg, ext, initial);
}

TARVEX_AVX2 uint32_t DigitalPointsVertical(const uint8_t* src, uint32_t decimation, uint32_t points, uint8_t* avg,
                                           uint8_t* ext)
{
    if (decimation < 2 || decimation > kVerticalMaxDecimation)
        return 0;
    const uint32_t chunks = points / (32 * 32);
    // Planes enough for a count of `decimation`.
    switch (32 - __builtin_clz(decimation)) {
    case 2: DigitalChunksVertical<2>(src, decimation, chunks, avg, ext); break;
    case 3: DigitalChunksVertical<3>(src, decimation, chunks, avg, ext); break;
    case 4: DigitalChunksVertical<4>(src, decimation, chunks, avg, ext); break;
    case 5: DigitalChunksVertical<5>(src, decimation, chunks, avg, ext); break;
    case 6: DigitalChunksVertical<6>(src, decimation, chunks, avg, ext); break;
    case 7: DigitalChunksVertical<7>(src, decimation, chunks, avg, ext); break;
    default: DigitalChunksVertical<8>(src, decimation, chunks, avg, ext); break;
    }
    return chunks * 32 * 32;
}

TARVEX_AVX2 void AnalogPointsAvx2(const uint8_t* src, uint32_t channels, uint32_t decimation,
                                  uint32_t points, uint8_t* avg, uint8_t* ext)
{
    const uint32_t vertical = AnalogPointsVertical(src, channels, decimation, points, avg, ext);
    if (vertical > 0) {
        const size_t frameBytes = size_t{2} * channels;
        src += size_t{vertical} * decimation * frameBytes;
        if (avg)
            avg += size_t{vertical} * frameBytes;
        if (ext)
            ext += size_t{vertical} * 2 * frameBytes;
        points -= vertical;
    }
    // Sample indices within a point are 16-bit lanes.
    const uint64_t n = uint64_t{decimation} * channels;
    if (n < 16 || n > 0xFFFF) {
        PortableKernels().analogPoints(src, channels, decimation, points, avg, ext);
        return;
    }
    switch (channels) {
    case 1: return AnalogPointsFor<1>(src, decimation, points, avg, ext);
    case 2: return AnalogPointsFor<2>(src, decimation, points, avg, ext);
    case 3: return AnalogPointsFor<3>(src, decimation, points, avg, ext);
    case 4: return AnalogPointsFor<4>(src, decimation, points, avg, ext);
    case 5: return AnalogPointsFor<5>(src, decimation, points, avg, ext);
    case 6: return AnalogPointsFor<6>(src, decimation, points, avg, ext);
    case 7: return AnalogPointsFor<7>(src, decimation, points, avg, ext);
    case 8: return AnalogPointsFor<8>(src, decimation, points, avg, ext);
    default: PortableKernels().analogPoints(src, channels, decimation, points, avg, ext);
    }
}

// ---------------------------------------------------------------------------
// Digital points. A line's last sample decides the extremes: low last means
// the last low came after the last high, so the first byte says whether the
// line was ever high and the second is 0; high last gives 1 second and, first,
// 0 unless the line never was low. Highs are counted a bit plane at a time:
// doubling the bytes brings each bit in turn to the top, where movemask finds it.

TARVEX_AVX2 void DigitalPointsAvx2(const uint8_t* src, uint32_t decimation, uint32_t points,
                                   uint8_t* avg, uint8_t* ext)
{
    const uint32_t vertical = DigitalPointsVertical(src, decimation, points, avg, ext);
    src += size_t{vertical} * decimation;
    if (avg)
        avg += vertical;
    if (ext)
        ext += size_t{vertical} * 2;
    points -= vertical;
    if (decimation < 32) {
        PortableKernels().digitalPoints(src, decimation, points, avg, ext);
        return;
    }
    for (uint32_t p = 0; p < points; ++p, src += decimation) {
        __m256i any = _mm256_setzero_si256(), all = _mm256_set1_epi8(-1);
        uint64_t highs[8] = {};
        uint32_t i = 0;
        for (; i + 32 <= decimation; i += 32) {
            __m256i x = Load(src + i);
            any = _mm256_or_si256(any, x);
            all = _mm256_and_si256(all, x);
            for (int line = 7; line >= 0; --line) {
                highs[line] += uint32_t(__builtin_popcount(uint32_t(_mm256_movemask_epi8(x))));
                x = _mm256_add_epi8(x, x);
            }
        }
        uint8_t bytesAny[32], bytesAll[32];
        Store(bytesAny, any);
        Store(bytesAll, all);
        uint8_t seenHigh = 0, allHigh = 0xFF;
        for (int j = 0; j < 32; ++j) {
            seenHigh |= bytesAny[j];
            allHigh &= bytesAll[j];
        }
        for (; i < decimation; ++i) {
            seenHigh |= src[i];
            allHigh &= src[i];
            for (int line = 0; line < 8; ++line)
                highs[line] += src[i] >> line & 1;
        }
        const uint8_t last = src[decimation - 1];
        uint8_t mean = 0;
        for (int line = 0; line < 8; ++line)
            mean |= highs[line] * 2 >= decimation ? uint8_t(1u << line) : 0;
        if (avg)
            *avg++ = mean;
        if (ext) {
            *ext++ = uint8_t((last & allHigh) | (~last & seenHigh));
            *ext++ = last;
        }
    }
}

const Kernels kAvx2 = {Unpack10Avx2, Unpack12Avx2, UnpackLogic4Avx2, AnalogPointsAvx2, DigitalPointsAvx2};

} // namespace

const Kernels* Avx2Kernels()
{
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    }();
    return supported ? &kAvx2 : nullptr;
}

} // namespace tarvex::decode_detail

#else

namespace tarvex::decode_detail {
const Kernels* Avx2Kernels() { return nullptr; }
} // namespace tarvex::decode_detail

#endif
