// Spectra of all eight channels of a store of 12-bit samples, as the live
// view computes them each batch (load a channel, transform, write its N / 2
// amplitudes into the frame layout), at orders 10 and 13:
//   BM_ReferenceFft/<order>   the reference: a textbook complex radix-2 FFT
//                             in double precision over the same samples
//   BM_Fixed/<order>          the fixed-point routine
//   BM_Float/<order>          the floating-point routine (vector code on x86)
//   BM_FloatPortable/<order>  its portable scalar code
// Items/s count transformed samples.
#include "acquisition/Spectrum.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace tarvex {
namespace {

constexpr uint32_t CHANNELS = 8;
constexpr uint32_t FRAME_BYTES = 2 * CHANNELS;
constexpr uint32_t MAX_POINTS = 1u << 13;

// Eight channels of tones and noise, left-aligned 12-bit samples.
const std::vector<uint8_t>& Store()
{
    static const std::vector<uint8_t> store = [] {
        std::vector<uint8_t> s(size_t{MAX_POINTS} * FRAME_BYTES);
        std::mt19937 rng(1);
        std::normal_distribution<double> noise(0, 100);
        for (uint32_t j = 0; j < MAX_POINTS; ++j)
            for (uint32_t c = 0; c < CHANNELS; ++c) {
                const double v = 20000 * std::sin(0.01 * (c + 1) * j) + 5000 * std::sin(0.37 * j + c) + noise(rng);
                const int16_t sample = int16_t(int(std::clamp(v, -32768.0, 32767.0)) & ~15);
                std::memcpy(&s[size_t{j} * FRAME_BYTES + c * 2], &sample, 2);
            }
        return s;
    }();
    return store;
}

enum class Variant { Fixed, Float, FloatPortable };

void RunTransform(benchmark::State& state, Variant variant)
{
    const int order = int(state.range(0));
    SpectrumTransform t(variant == Variant::Fixed ? SpectrumRoutineKind::FixedPoint : SpectrumRoutineKind::Float);
    t.PrepareSpectrum(order);
    const uint32_t n = t.Points();
    const std::vector<uint8_t>& store = Store();
    std::vector<uint8_t> out(size_t{n / 2} * FRAME_BYTES);
    for (auto _ : state) {
        for (uint32_t c = 0; c < CHANNELS; ++c) {
            t.LoadChannel(store.data(), 0, uint32_t(store.size()), c, FRAME_BYTES);
            if (variant == Variant::Fixed)
                t.RunFixed(out.data(), c, FRAME_BYTES);
            else
                t.RunFloat(out.data(), c, FRAME_BYTES, variant == Variant::FloatPortable);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n * CHANNELS);
}

void BM_Fixed(benchmark::State& state) { RunTransform(state, Variant::Fixed); }
void BM_Float(benchmark::State& state) { RunTransform(state, Variant::Float); }
void BM_FloatPortable(benchmark::State& state) { RunTransform(state, Variant::FloatPortable); }

// The textbook iterative transform: bit-reversed copy, stages with a
// twiddle factor advanced by multiplication, magnitudes scaled by 2 / N.
void BM_ReferenceFft(benchmark::State& state)
{
    const int order = int(state.range(0));
    const uint32_t n = 1u << order;
    std::vector<uint32_t> reverse(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t r = 0;
        for (int b = 0; b < order; ++b) r |= ((i >> b) & 1u) << (order - 1 - b);
        reverse[i] = r;
    }
    const std::vector<uint8_t>& store = Store();
    std::vector<std::complex<double>> x(n);
    std::vector<uint8_t> out(size_t{n / 2} * FRAME_BYTES);
    for (auto _ : state) {
        for (uint32_t c = 0; c < CHANNELS; ++c) {
            for (uint32_t j = 0; j < n; ++j) {
                int16_t v;
                std::memcpy(&v, &store[size_t{j} * FRAME_BYTES + c * 2], 2);
                x[reverse[j]] = double(v);
            }
            for (uint32_t len = 2; len <= n; len *= 2) {
                const std::complex<double> wm = std::polar(1.0, -2 * std::numbers::pi / len);
                for (uint32_t block = 0; block < n; block += len) {
                    std::complex<double> w = 1;
                    for (uint32_t k = 0; k < len / 2; ++k, w *= wm) {
                        const std::complex<double> a = x[block + k], b = w * x[block + k + len / 2];
                        x[block + k] = a + b;
                        x[block + k + len / 2] = a - b;
                    }
                }
            }
            for (uint32_t m = 0; m < n / 2; ++m) {
                const int16_t a = int16_t(std::min(std::lround(std::abs(x[m + 1]) * 2 / n), 32767L));
                std::memcpy(&out[size_t{m} * FRAME_BYTES + c * 2], &a, 2);
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n * CHANNELS);
}

BENCHMARK(BM_ReferenceFft)->Arg(10)->Arg(13);
BENCHMARK(BM_Fixed)->Arg(10)->Arg(13);
BENCHMARK(BM_Float)->Arg(10)->Arg(13);
BENCHMARK(BM_FloatPortable)->Arg(10)->Arg(13);

} // namespace
} // namespace tarvex
