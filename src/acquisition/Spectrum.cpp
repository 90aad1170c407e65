// The transform is decimation in time over inputs placed in bit-reversed
// order, without scaling between stages. The first two stages run together on
// groups of four real inputs (their twiddle factors are 1 and -i, so they need
// no products); every later stage doubles the butterfly span and halves the
// step through the sine table, whose entries i = sin(2*pi*i / 8192) run a
// quarter period past the full one so that the cosine is the entry 2048
// further on.
//
// Fixed point: the table holds round(sin * 2^30) (halves away from zero) and
// a product is (value * entry) >> 30 in 64 bits, the shift being arithmetic
// (rounds towards minus infinity). Values grow by at most one bit a stage: 16
// bits of input and 13 stages stay below 2^29, well inside 32 bits.
#include "acquisition/Spectrum.h"

#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#include "platform/Bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#define TARVEX_SPECTRUM_SSE 1
#else
#define TARVEX_SPECTRUM_SSE 0
#endif

namespace tarvex {
namespace {

constexpr uint32_t SINE_PERIOD = 8192;
constexpr uint32_t SINE_ENTRIES = 10240;
constexpr uint32_t COSINE_OFFSET = 2048;
constexpr int32_t AMPLITUDE_MAX = 32767;

double SineAt(uint32_t i) { return std::sin(2.0 * std::numbers::pi * double(i) / double(SINE_PERIOD)); }

const int32_t* FixedSine()
{
    static const std::array<int32_t, SINE_ENTRIES> table = [] {
        std::array<int32_t, SINE_ENTRIES> t{};
        for (uint32_t i = 0; i < SINE_ENTRIES; ++i) t[i] = int32_t(std::lround(SineAt(i) * 1073741824.0));
        return t;
    }();
    return table.data();
}

const float* FloatSine()
{
    alignas(16) static const std::array<float, SINE_ENTRIES> table = [] {
        std::array<float, SINE_ENTRIES> t{};
        for (uint32_t i = 0; i < SINE_ENTRIES; ++i) t[i] = float(SineAt(i));
        return t;
    }();
    return table.data();
}

inline int32_t MulQ30(int32_t value, int32_t entry) { return int32_t((int64_t(value) * entry) >> 30); }

void StoreAmplitude(uint8_t* p, int32_t value) { PutU16(p, uint16_t(int16_t(value))); }

// Nearest integer square root of a 64-bit value.
uint32_t RoundedSqrt(uint64_t v)
{
    uint64_t r = uint64_t(std::sqrt(double(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    // (r + 1/2)^2 = r^2 + r + 1/4: round up when v - r^2 exceeds r.
    if (v - r * r > r) ++r;
    return uint32_t(r);
}

// The stages run depth first: each stretch of STRETCH_POINTS inputs goes
// through all the stages that stay inside it while it sits in the first-level
// cache, then the remaining stages run over the whole buffer. Every butterfly
// computes the same as in stage order. `first` does the first two stages of
// a stretch, `stage` one later stage with span h on a stretch.
constexpr uint32_t STRETCH_POINTS = 2048; // 16 KB of real and imaginary parts

template <class First, class Stage>
void RunStages(uint32_t n, First first, Stage stage)
{
    const uint32_t stretch = n < STRETCH_POINTS ? n : STRETCH_POINTS;
    for (uint32_t base = 0; base < n; base += stretch) {
        first(base, stretch);
        for (uint32_t h = 4; h < stretch; h *= 2) stage(base, stretch, h);
    }
    for (uint32_t h = stretch; h < n; h *= 2) stage(0, n, h);
}

// The step through the sine table for span h: 1024 at span 4, 1 at 4096.
inline uint32_t SineStep(uint32_t h) { return SINE_PERIOD / (2 * h); }

// ---- fixed point -------------------------------------------------------

void FixedStages(int32_t* re, int32_t* im, uint32_t n, const int32_t* sine)
{
    if (n == 2) {
        const int32_t x0 = re[0], x1 = re[1];
        re[0] = x0 + x1;
        re[1] = x0 - x1;
        im[0] = im[1] = 0;
        return;
    }
    auto first = [re, im](uint32_t base, uint32_t count) {
        for (uint32_t g = base; g < base + count; g += 4) {
            const int32_t a0 = re[g] + re[g + 1], a1 = re[g] - re[g + 1];
            const int32_t a2 = re[g + 2] + re[g + 3], a3 = re[g + 2] - re[g + 3];
            re[g] = a0 + a2;
            re[g + 1] = a1;
            re[g + 2] = a0 - a2;
            re[g + 3] = a1;
            im[g] = 0;
            im[g + 1] = -a3;
            im[g + 2] = 0;
            im[g + 3] = a3;
        }
    };
    auto stage = [re, im, sine](uint32_t base, uint32_t count, uint32_t h) {
        const uint32_t step = SineStep(h);
        for (uint32_t block = base; block < base + count; block += 2 * h) {
            int32_t* ar = re + block;
            int32_t* ai = im + block;
            int32_t* br = ar + h;
            int32_t* bi = ai + h;
            for (uint32_t k = 0; k < h; ++k) {
                const int32_t s = sine[k * step], c = sine[k * step + COSINE_OFFSET];
                const int32_t tr = MulQ30(br[k], c) + MulQ30(bi[k], s);
                const int32_t ti = MulQ30(bi[k], c) - MulQ30(br[k], s);
                br[k] = ar[k] - tr;
                bi[k] = ai[k] - ti;
                ar[k] += tr;
                ai[k] += ti;
            }
        }
    };
    RunStages(n, first, stage);
}

// ---- floating point ----------------------------------------------------
// The portable and the vector code perform the same operations in the same
// order, so they agree to the bit.

void FloatStagesPortable(float* re, float* im, uint32_t n, const float* sine)
{
    // The work buffer arrives holding 32-bit integer samples.
    auto sample = [re](uint32_t i) {
        int32_t v;
        std::memcpy(&v, re + i, sizeof v);
        return float(v);
    };
    if (n == 2) {
        const float x0 = sample(0), x1 = sample(1);
        re[0] = x0 + x1;
        re[1] = x0 - x1;
        im[0] = im[1] = 0.0f;
        return;
    }
    auto first = [re, im, sample](uint32_t base, uint32_t count) {
        for (uint32_t g = base; g < base + count; g += 4) {
            const float x0 = sample(g), x1 = sample(g + 1), x2 = sample(g + 2), x3 = sample(g + 3);
            const float a0 = x0 + x1, a1 = x0 - x1, a2 = x2 + x3, a3 = x2 - x3;
            re[g] = a0 + a2;
            re[g + 1] = a1;
            re[g + 2] = a0 - a2;
            re[g + 3] = a1;
            im[g] = 0.0f;
            im[g + 1] = -a3;
            im[g + 2] = 0.0f;
            im[g + 3] = a3;
        }
    };
    auto stage = [re, im, sine](uint32_t base, uint32_t count, uint32_t h) {
        const uint32_t step = SineStep(h);
        for (uint32_t block = base; block < base + count; block += 2 * h) {
            float* ar = re + block;
            float* ai = im + block;
            float* br = ar + h;
            float* bi = ai + h;
            for (uint32_t k = 0; k < h; ++k) {
                const float s = sine[k * step], c = sine[k * step + COSINE_OFFSET];
                const float tr = br[k] * c + bi[k] * s;
                const float ti = bi[k] * c - br[k] * s;
                br[k] = ar[k] - tr;
                bi[k] = ai[k] - ti;
                ar[k] = ar[k] + tr;
                ai[k] = ai[k] + ti;
            }
        }
    };
    RunStages(n, first, stage);
}

int32_t FloatAmplitude(float re, float im, int shift)
{
    const int32_t v = int32_t(std::nearbyint(std::sqrt(re * re + im * im))) >> shift;
    return v > AMPLITUDE_MAX ? AMPLITUDE_MAX : v;
}

void FloatOutputPortable(const float* re, const float* im, uint32_t half, int shift, uint8_t* out,
                         size_t frameBytes, uint32_t from)
{
    for (uint32_t m = from; m < half; ++m)
        StoreAmplitude(out + m * frameBytes, FloatAmplitude(re[m + 1], im[m + 1], shift));
}

#if TARVEX_SPECTRUM_SSE

// Needs n >= 16.
void FloatStagesSse(float* re, float* im, uint32_t n, const float* sine)
{
    // Four groups of four at a time, transposed so that each vector holds
    // the same input of four groups.
    auto first = [re, im](uint32_t base, uint32_t count) {
        const __m128 sign = _mm_set1_ps(-0.0f);
        const __m128 zero = _mm_setzero_ps();
        for (uint32_t g = base; g < base + count; g += 16) {
            __m128 x0 = _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(re + g)));
            __m128 x1 = _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(re + g + 4)));
            __m128 x2 = _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(re + g + 8)));
            __m128 x3 = _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(re + g + 12)));
            _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
            const __m128 a0 = _mm_add_ps(x0, x1), a1 = _mm_sub_ps(x0, x1);
            const __m128 a2 = _mm_add_ps(x2, x3), a3 = _mm_sub_ps(x2, x3);
            __m128 r0 = _mm_add_ps(a0, a2), r1 = a1, r2 = _mm_sub_ps(a0, a2), r3 = a1;
            __m128 i0 = zero, i1 = _mm_xor_ps(a3, sign), i2 = zero, i3 = a3;
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _MM_TRANSPOSE4_PS(i0, i1, i2, i3);
            _mm_store_ps(re + g, r0);
            _mm_store_ps(re + g + 4, r1);
            _mm_store_ps(re + g + 8, r2);
            _mm_store_ps(re + g + 12, r3);
            _mm_store_ps(im + g, i0);
            _mm_store_ps(im + g + 4, i1);
            _mm_store_ps(im + g + 8, i2);
            _mm_store_ps(im + g + 12, i3);
        }
    };
    auto stage = [re, im, sine](uint32_t base, uint32_t count, uint32_t h) {
        const uint32_t step = SineStep(h);
        // Four twiddle factors at a time.
        auto twiddles = [sine, step](uint32_t k, __m128& s, __m128& c) {
            if (step == 1) {
                s = _mm_loadu_ps(sine + k);
                c = _mm_loadu_ps(sine + k + COSINE_OFFSET);
            } else {
                const float* p = sine + k * step;
                s = _mm_setr_ps(p[0], p[step], p[2 * step], p[3 * step]);
                p += COSINE_OFFSET;
                c = _mm_setr_ps(p[0], p[step], p[2 * step], p[3 * step]);
            }
        };
        auto butterflies = [re, im, h](uint32_t j, __m128 s, __m128 c) {
            const __m128 ar = _mm_load_ps(re + j), ai = _mm_load_ps(im + j);
            const __m128 br = _mm_load_ps(re + j + h), bi = _mm_load_ps(im + j + h);
            const __m128 tr = _mm_add_ps(_mm_mul_ps(br, c), _mm_mul_ps(bi, s));
            const __m128 ti = _mm_sub_ps(_mm_mul_ps(bi, c), _mm_mul_ps(br, s));
            _mm_store_ps(re + j + h, _mm_sub_ps(ar, tr));
            _mm_store_ps(im + j + h, _mm_sub_ps(ai, ti));
            _mm_store_ps(re + j, _mm_add_ps(ar, tr));
            _mm_store_ps(im + j, _mm_add_ps(ai, ti));
        };
        __m128 s, c;
        if (h < 512) {
            // Short spans: the factors stay in registers over all blocks.
            for (uint32_t k = 0; k < h; k += 4) {
                twiddles(k, s, c);
                for (uint32_t j = base + k; j < base + count; j += 2 * h) butterflies(j, s, c);
            }
        } else {
            // Blocks 4 KB or more apart would make each load wait on the
            // store to the same address modulo 4096 in the block before:
            // walk a block at a time.
            for (uint32_t block = base; block < base + count; block += 2 * h)
                for (uint32_t k = 0; k < h; k += 4) {
                    twiddles(k, s, c);
                    butterflies(block + k, s, c);
                }
        }
    };
    RunStages(n, first, stage);
}

void FloatOutputSse(const float* re, const float* im, uint32_t half, int shift, uint8_t* out, size_t frameBytes)
{
    const __m128i count = _mm_cvtsi32_si128(shift);
    uint32_t m = 0;
    for (; m + 8 <= half; m += 8) {
        const __m128 r0 = _mm_loadu_ps(re + m + 1), i0 = _mm_loadu_ps(im + m + 1);
        const __m128 r1 = _mm_loadu_ps(re + m + 5), i1 = _mm_loadu_ps(im + m + 5);
        const __m128 q0 = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(r0, r0), _mm_mul_ps(i0, i0)));
        const __m128 q1 = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(r1, r1), _mm_mul_ps(i1, i1)));
        const __m128i v0 = _mm_sra_epi32(_mm_cvtps_epi32(q0), count);
        const __m128i v1 = _mm_sra_epi32(_mm_cvtps_epi32(q1), count);
        // Amplitudes are never negative: the signed pack saturates at 32767.
        alignas(16) int16_t a[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(a), _mm_packs_epi32(v0, v1));
        uint8_t* p = out + m * frameBytes;
        for (int i = 0; i < 8; ++i, p += frameBytes) StoreAmplitude(p, a[i]);
    }
    FloatOutputPortable(re, im, half, shift, out, frameBytes, m);
}

#endif

} // namespace

void SpectrumTransform::AlignedFree::operator()(void* p) const { ::operator delete(p, std::align_val_t(16)); }

SpectrumTransform::SpectrumTransform(SpectrumRoutineKind kind) : kind_(kind) {}

SpectrumTransform::~SpectrumTransform() = default;

void SpectrumTransform::Release()
{
    work_.reset();
    bitReverse_.reset();
    points_ = 0;
    order_ = 0;
}

bool SpectrumTransform::PrepareSpectrum(int order)
{
    if (order < 1 || order > SPECTRUM_MAX_ORDER) {
        Release();
        return order == 0;
    }
    if (kind_ == SpectrumRoutineKind::Float)
        FloatSine();
    else
        FixedSine();
    const uint32_t n = 1u << order;
    if (n == points_) return true;
    Release();
    std::unique_ptr<uint16_t[]> reverse(new (std::nothrow) uint16_t[n]);
    std::unique_ptr<void, AlignedFree> work(::operator new(size_t{n} * 8, std::align_val_t(16), std::nothrow));
    if (!reverse || !work) return false;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t r = 0;
        for (int b = 0; b < order; ++b) r |= ((i >> b) & 1u) << (order - 1 - b);
        reverse[i] = uint16_t(r);
    }
    std::memset(work.get(), 0, size_t{n} * 8);
    bitReverse_ = std::move(reverse);
    work_ = std::move(work);
    points_ = n;
    order_ = order;
    return true;
}

void SpectrumTransform::LoadChannel(const uint8_t* ringBase, uint32_t startByte, uint32_t ringBytes,
                                    uint32_t channel, uint32_t frameBytes)
{
    const uint32_t n = points_;
    if (n == 0) return;
    int32_t* samples = static_cast<int32_t*>(work_.get());
    if (!ringBase || ringBytes == 0) {
        std::memset(samples, 0, size_t{n} * 4);
        return;
    }
    const uint16_t* reverse = bitReverse_.get();
    uint32_t pos = uint32_t((uint64_t{startByte} + uint64_t{channel} * 2) % ringBytes);
    if (pos + uint64_t{n - 1} * frameBytes + 2 <= ringBytes) {
        // No sample reaches the end of the ring.
        const uint8_t* p = ringBase + pos;
        for (uint32_t j = 0; j < n; ++j, p += frameBytes) samples[reverse[j]] = int16_t(GetU16(p));
        return;
    }
    const uint32_t step = frameBytes % ringBytes;
    const uint32_t last = ringBytes - 1;
    for (uint32_t j = 0; j < n; ++j) {
        const uint16_t v = pos < last ? GetU16(ringBase + pos) : uint16_t(ringBase[pos] | ringBase[0] << 8);
        samples[reverse[j]] = int16_t(v);
        pos += step;
        if (pos >= ringBytes) pos -= ringBytes;
    }
}

void SpectrumTransform::Run(uint8_t* outBase, uint32_t channel, uint32_t frameBytes)
{
    if (kind_ == SpectrumRoutineKind::Float)
        RunFloat(outBase, channel, frameBytes);
    else
        RunFixed(outBase, channel, frameBytes);
}

void SpectrumTransform::RunFixed(uint8_t* outBase, uint32_t channel, uint32_t frameBytes)
{
    const uint32_t n = points_;
    if (n == 0 || !outBase) return;
    int32_t* re = static_cast<int32_t*>(work_.get());
    int32_t* im = re + n;
    FixedStages(re, im, n, FixedSine());

    const int shift = 2 * order_ - 2;
    uint8_t* out = outBase + size_t{channel} * 2;
    for (uint32_t m = 0; m < n / 2; ++m) {
        const int64_t r = re[m + 1], i = im[m + 1];
        const uint64_t sum = (uint64_t(r * r) >> shift) + (uint64_t(i * i) >> shift);
        const uint32_t a = RoundedSqrt(sum);
        StoreAmplitude(out + size_t{m} * frameBytes, a > uint32_t(AMPLITUDE_MAX) ? AMPLITUDE_MAX : int32_t(a));
    }
}

void SpectrumTransform::RunFloat(uint8_t* outBase, uint32_t channel, uint32_t frameBytes, bool portable)
{
    const uint32_t n = points_;
    if (n == 0 || !outBase) return;
    float* re = static_cast<float*>(work_.get());
    float* im = re + n;
    const int shift = order_ - 1;
    uint8_t* out = outBase + size_t{channel} * 2;
#if TARVEX_SPECTRUM_SSE
    if (!portable && n >= 16) {
        FloatStagesSse(re, im, n, FloatSine());
        FloatOutputSse(re, im, n / 2, shift, out, frameBytes);
        return;
    }
#else
    (void)portable;
#endif
    FloatStagesPortable(re, im, n, FloatSine());
    FloatOutputPortable(re, im, n / 2, shift, out, frameBytes, 0);
}

} // namespace tarvex
