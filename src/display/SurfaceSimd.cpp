// The AVX2 row converter. The build targets plain x86-64, so the kernel
// carries its own target attribute and is chosen at run time.
#include "display/SurfaceSimd.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarvex::surface_detail {

void ConvertRowPortable(const uint8_t* src, uint32_t* dst, size_t count, const uint32_t* lut) {
    size_t x = 0;
    for (; x + 4 <= count; x += 4) {
        const uint32_t a = lut[src[x]], b = lut[src[x + 1]], c = lut[src[x + 2]], d = lut[src[x + 3]];
        dst[x] = a;
        dst[x + 1] = b;
        dst[x + 2] = c;
        dst[x + 3] = d;
    }
    for (; x < count; ++x) dst[x] = lut[src[x]];
}

#if defined(__x86_64__)

namespace {

#define TARVEX_AVX2 __attribute__((target("avx2")))

// 32 pixels a step. The oscillogram uses the first 16 palette entries almost
// everywhere, so those are four byte-wise table look-ups (blue, green, red,
// alpha) interleaved into pixels; a step holding a higher index, and the
// tail of the row, go through the table one pixel at a time.
TARVEX_AVX2 void ConvertRowAvx2Kernel(const uint8_t* src, uint32_t* dst, size_t count, const uint32_t* lut) {
    alignas(32) uint8_t planes[4][32];
    for (int i = 0; i < 16; ++i)
        for (int p = 0; p < 4; ++p) planes[p][i] = planes[p][i + 16] = uint8_t(lut[i] >> (8 * p));
    const __m256i tb = _mm256_load_si256(reinterpret_cast<const __m256i*>(planes[0]));
    const __m256i tg = _mm256_load_si256(reinterpret_cast<const __m256i*>(planes[1]));
    const __m256i tr = _mm256_load_si256(reinterpret_cast<const __m256i*>(planes[2]));
    const __m256i ta = _mm256_load_si256(reinterpret_cast<const __m256i*>(planes[3]));
    const __m256i high = _mm256_set1_epi8(char(0xF0));
    const __m256i zero = _mm256_set1_epi32(int(lut[0]));
    size_t x = 0;
    for (; x + 32 <= count; x += 32) {
        const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
        __m256i* out = reinterpret_cast<__m256i*>(dst + x);
        if (_mm256_testz_si256(idx, idx)) {
            _mm256_storeu_si256(out, zero);
            _mm256_storeu_si256(out + 1, zero);
            _mm256_storeu_si256(out + 2, zero);
            _mm256_storeu_si256(out + 3, zero);
            continue;
        }
        if (!_mm256_testz_si256(idx, high)) {
            ConvertRowPortable(src + x, dst + x, 32, lut);
            continue;
        }
        const __m256i b = _mm256_shuffle_epi8(tb, idx), g = _mm256_shuffle_epi8(tg, idx);
        const __m256i r = _mm256_shuffle_epi8(tr, idx), a = _mm256_shuffle_epi8(ta, idx);
        // Within each 128-bit lane: pixels 0-7 of the lane in lo, 8-15 in hi.
        const __m256i bgLo = _mm256_unpacklo_epi8(b, g), bgHi = _mm256_unpackhi_epi8(b, g);
        const __m256i raLo = _mm256_unpacklo_epi8(r, a), raHi = _mm256_unpackhi_epi8(r, a);
        const __m256i p0 = _mm256_unpacklo_epi16(bgLo, raLo); // pixels 0-3 | 16-19
        const __m256i p1 = _mm256_unpackhi_epi16(bgLo, raLo); // 4-7 | 20-23
        const __m256i p2 = _mm256_unpacklo_epi16(bgHi, raHi); // 8-11 | 24-27
        const __m256i p3 = _mm256_unpackhi_epi16(bgHi, raHi); // 12-15 | 28-31
        _mm256_storeu_si256(out, _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
    }
    ConvertRowPortable(src + x, dst + x, count - x, lut);
}

} // namespace

ConvertRowFn ConvertRowAvx2() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported ? &ConvertRowAvx2Kernel : nullptr;
}

#else

ConvertRowFn ConvertRowAvx2() { return nullptr; }

#endif

ConvertRowFn ActiveConvertRow() {
    static const ConvertRowFn chosen = ConvertRowAvx2() ? ConvertRowAvx2() : &ConvertRowPortable;
    return chosen;
}

} // namespace tarvex::surface_detail
