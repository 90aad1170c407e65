/*
 * Checks the amplitudes that SpectrumTransform computes with its fixed-point routine, its
 * floating-point routine and the portable path of the latter. Each run keeps one order:
 * PrepareSpectrum sets the size N, LoadChannel takes one channel's 16-bit samples out of a byte
 * ring, and a run call writes N / 2 amplitudes at a chosen stride. Output m holds bin m + 1, so
 * the constant part of a signal has no line. Small orders are compared with a direct DFT, whose
 * cost grows with N squared, and larger ones between the routines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "acquisition/Spectrum.h"

using namespace tarvex;

namespace {

// The three ways to compute a spectrum: the fixed-point routine, the
// floating-point one, and the latter's portable code (the vector code is the
// default on x86).
enum class Routine { Fixed, Float, FloatPortable };
constexpr Routine ROUTINES[] = {Routine::Fixed, Routine::Float, Routine::FloatPortable};

std::string Name(Routine r)
{
    return r == Routine::Fixed ? "fixed" : r == Routine::Float ? "float" : "float portable";
}

// Transforms one channel laid out as consecutive 16-bit samples and returns
// the N / 2 amplitudes.
std::vector<int16_t> Spectrum(Routine routine, int order, const std::vector<int16_t>& samples)
{
    // The portable path is not a kind of its own: it uses the same tables as the float routine and
    // is chosen by the last argument of RunFloat.
    SpectrumTransform t(routine == Routine::Fixed ? SpectrumRoutineKind::FixedPoint : SpectrumRoutineKind::Float);
    EXPECT_TRUE(t.PrepareSpectrum(order));
    const uint32_t n = t.Points();
    EXPECT_EQ(samples.size(), n);
    // The vector is presented as a ring of one-channel frames: start 0, n * 2 bytes long, channel
    // 0, 2 bytes a frame.
    t.LoadChannel(reinterpret_cast<const uint8_t*>(samples.data()), 0, n * 2, 0, 2);
    // Amplitudes are not negative, so a slot that the routine failed to write would stand out as
    // -1.
    std::vector<int16_t> out(n / 2, -1);
    uint8_t* outBase = reinterpret_cast<uint8_t*>(out.data());
    if (routine == Routine::Fixed)
        t.RunFixed(outBase, 0, 2);
    else
        t.RunFloat(outBase, 0, 2, routine == Routine::FloatPortable);
    return out;
}

// Limits before narrowing, since a value past the 16-bit range would otherwise change sign. The
// long literals match the result of lround, as std::clamp needs one common type.
int16_t Clamp16(double v) { return int16_t(std::clamp(std::lround(v), -32768L, 32767L)); }

std::vector<int16_t> Sine(uint32_t n, double amplitude, uint32_t bin, double phase = 0)
{
    std::vector<int16_t> s(n);
    for (uint32_t j = 0; j < n; ++j)
        s[j] = Clamp16(amplitude * std::sin(2 * std::numbers::pi * bin * j / n + phase));
    return s;
}

std::vector<int16_t> Noise(uint32_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<int16_t> s(n);
    for (int16_t& v : s) v = int16_t(d(rng));
    return s;
}

// Several tones on and between bins, with an offset and a little noise.
std::vector<int16_t> MultiTone(uint32_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 200);
    std::vector<int16_t> s(n);
    for (uint32_t j = 0; j < n; ++j) {
        const double t = 2 * std::numbers::pi * j / n;
        // The offset and the tone amplitudes add up to at most 28700, so even with the noise the
        // sum stays clear of the clamp in practice. The tone at 17.5 lies between two bins and
        // spreads over many lines.
        s[j] = Clamp16(-3000 + 12000 * std::sin(3 * t) + 9000 * std::cos(17.5 * t + 1) +
                       4000 * std::sin(n / 4.0 * t + 0.3) + 700 * std::sin((n / 2.0 - 1) * t) + noise(rng));
    }
    return s;
}

// |X[m + 1]| * 2 / N from a plain double-precision DFT.
std::vector<double> ReferenceAmplitudes(const std::vector<int16_t>& x)
{
    const size_t n = x.size();
    std::vector<std::complex<double>> w(n);
    for (size_t k = 0; k < n; ++k) w[k] = std::polar(1.0, -2 * std::numbers::pi * double(k) / double(n));
    std::vector<double> a(n / 2);
    for (size_t m = 0; m < n / 2; ++m) {
        std::complex<double> sum = 0;
        // Reducing the index modulo n keeps each angle within one turn and takes every factor from
        // the table, so no rounding error builds up over the sum.
        for (size_t j = 0; j < n; ++j) sum += double(x[j]) * w[(j * (m + 1)) % n];
        // The scale turns a sine of amplitude A into a line of height A. The last line, bin n / 2,
        // gets twice the amplitude of an alternating signal.
        a[m] = std::abs(sum) * 2 / double(n);
    }
    return a;
}

int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    int d = 0;
    // The samples are promoted to int before the subtraction, so opposite extremes do not
    // overflow. The second vector must be at least as long as the first.
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

} // namespace

TEST(Spectrum, PrepareSizesAndReleases) {
    SpectrumTransform t(SpectrumRoutineKind::FixedPoint);
    EXPECT_EQ(t.Points(), 0u);
    for (int order = 1; order <= 13; ++order) {
        EXPECT_TRUE(t.PrepareSpectrum(order));
        EXPECT_EQ(t.Points(), 1u << order);
        EXPECT_EQ(t.Order(), order);
    }
    EXPECT_TRUE(t.PrepareSpectrum(13)) << "same N: kept";
    // A valid size is prepared before each refused order, so the zero points afterwards show that
    // a refusal also releases the earlier size.
    for (int refused : {14, 31, -1}) {
        ASSERT_TRUE(t.PrepareSpectrum(10));
        EXPECT_FALSE(t.PrepareSpectrum(refused)) << refused;
        EXPECT_EQ(t.Points(), 0u) << refused;
    }
    ASSERT_TRUE(t.PrepareSpectrum(10));
    // Order 0 releases as well, but reports success, unlike the refused orders.
    EXPECT_TRUE(t.PrepareSpectrum(0));
    EXPECT_EQ(t.Points(), 0u);

    // Nothing prepared: loading and running touch nothing.
    std::vector<uint8_t> ring(64, 0x55), out(64, 0xAA);
    t.LoadChannel(ring.data(), 0, 64, 0, 2);
    t.Run(out.data(), 0, 2);
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xAA));
}

TEST(Spectrum, FullScaleSineOnBinFiveAndConstants) {
    for (Routine r : ROUTINES) {
        for (int order : {4, 10, 13}) {
            const uint32_t n = 1u << order;
            const std::vector<int16_t> out = Spectrum(r, order, Sine(n, 32767, 5));
            const std::string what = Name(r) + " order " + std::to_string(order);
            // Bin 5 is written to index 4. The other lines may hold 1 from rounding.
            EXPECT_NEAR(out[4], 32767, 1) << what;
            for (uint32_t m = 0; m < n / 2; ++m)
                if (m != 4) {
                    EXPECT_LE(out[m], 1) << what << " m " << m;
                }
        }
        // Constants have to give exact zeros, including at -32768, the largest magnitude a sample
        // can have.
        for (int16_t level : {int16_t(0), int16_t(12345), int16_t(-32768)}) {
            const std::vector<int16_t> out = Spectrum(r, 12, std::vector<int16_t>(4096, level));
            EXPECT_EQ(out, std::vector<int16_t>(2048, 0)) << Name(r) << " level " << level;
        }
    }
}

TEST(Spectrum, AmplitudesAboveFullScaleSaturate) {
    const uint32_t n = 1024;
    std::vector<int16_t> square(n), nyquist(n);
    for (uint32_t j = 0; j < n; ++j) {
        // 64 samples for each half period make 8 periods in 1024 points. The fundamental would be
        // about 41720 and has to stop at 32767, while its third harmonic, near 13900 at index 23,
        // fits and must stay accurate.
        square[j] = (j / 64) % 2 ? -32768 : 32767; // bin 8, fundamental about 4/pi * 32767
        nyquist[j] = j % 2 ? -32768 : 32767;       // bin N/2, 2 * 32767
    }
    for (Routine r : ROUTINES) {
        const std::vector<int16_t> s = Spectrum(r, 10, square);
        EXPECT_EQ(s[7], 32767) << Name(r);
        EXPECT_NEAR(s[23], ReferenceAmplitudes(square)[23], 1) << Name(r) << ": third harmonic";
        EXPECT_EQ(Spectrum(r, 10, nyquist)[n / 2 - 1], 32767) << Name(r);
        // A result that wrapped instead of saturating would be negative: 41720 stored in 16 bits
        // reads -23816.
        EXPECT_GE(*std::min_element(s.begin(), s.end()), 0) << Name(r);
    }
}

// Both routines against an exact DFT (small orders, including the shortest
// transforms), and against each other up to the largest order.
TEST(Spectrum, AgreesWithDoubleDftAndAcrossRoutines) {
    for (int order = 1; order <= 10; ++order) {
        const uint32_t n = 1u << order;
        for (const auto& input : {Noise(n, order), MultiTone(n, order)}) {
            const std::vector<double> ref = ReferenceAmplitudes(input);
            for (Routine r : ROUTINES) {
                const std::vector<int16_t> out = Spectrum(r, order, input);
                // The reference is capped at full scale because the routines saturate there. Order
                // 1 leaves a single line to compare.
                for (uint32_t m = 0; m < n / 2; ++m)
                    ASSERT_NEAR(out[m], std::min(ref[m], 32767.0), 1.5)
                        << Name(r) << " order " << order << " m " << m;
            }
        }
    }
    for (int order = 9; order <= 13; ++order) {
        const uint32_t n = 1u << order;
        for (const auto& input : {Noise(n, 100 + order), MultiTone(n, 100 + order), Sine(n, 20000, n / 3, 0.7)}) {
            const std::vector<int16_t> fixed = Spectrum(Routine::Fixed, order, input);
            const std::vector<int16_t> vector = Spectrum(Routine::Float, order, input);
            // Fixed and floating point may round differently by one step, but the portable code
            // has to match the default float code exactly.
            EXPECT_LE(MaxDifference(fixed, vector), 1) << "order " << order;
            EXPECT_EQ(Spectrum(Routine::FloatPortable, order, input), vector) << "order " << order;
        }
    }
}

// Frames of three channels in a ring whose length is no multiple of the
// frame: frames straddle the end and one sample is split across it.
TEST(Spectrum, LoadsOneChannelFromAWrappingRingAndWritesItsSlots) {
    constexpr uint32_t channels = 3, frameBytes = 2 * channels, channel = 1;
    // The ring is 121 bytes long and reading starts at 112. Channel 1 then lies at 114 and next at
    // 120, the last byte, so the high byte of that second sample comes from position 0.
    constexpr uint32_t ringBytes = frameBytes * 20 + 1, start = ringBytes - 9;
    constexpr int order = 4;
    constexpr uint32_t n = 1u << order;
    std::vector<uint8_t> ring(ringBytes);
    std::mt19937 rng(7);
    for (uint8_t& b : ring) b = uint8_t(rng());

    std::vector<int16_t> expected(n);
    bool split = false;
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t at = (start + channel * 2 + j * frameBytes) % ringBytes;
        split |= at == ringBytes - 1;
        // Samples are stored low byte first, and the second byte wraps separately from the first.
        expected[j] = int16_t(ring[at] | ring[(at + 1) % ringBytes] << 8);
    }
    ASSERT_TRUE(split) << "the fixture must split a sample";

    for (SpectrumRoutineKind kind : {SpectrumRoutineKind::FixedPoint, SpectrumRoutineKind::Float}) {
        SpectrumTransform t(kind);
        ASSERT_TRUE(t.PrepareSpectrum(order));
        t.LoadChannel(ring.data(), start, ringBytes, channel, frameBytes);
        // The 8 bytes behind the last frame act as a guard: like the slots of the other channels,
        // they must keep their fill.
        std::vector<uint8_t> out(n / 2 * frameBytes + 8, 0xEE);
        t.Run(out.data(), channel, frameBytes);

        // The same samples laid out without gaps or wrapping go through the same routine, so the
        // results must be equal, not merely close.
        const std::vector<int16_t> want =
            Spectrum(kind == SpectrumRoutineKind::FixedPoint ? Routine::Fixed : Routine::Float, order, expected);
        for (uint32_t m = 0; m < n / 2; ++m) {
            int16_t got;
            std::memcpy(&got, &out[m * frameBytes + channel * 2], 2);
            EXPECT_EQ(got, want[m]) << "m " << m;
        }
        for (size_t i = 0; i < out.size(); ++i) {
            // Of each 6-byte frame, i % 6 / 2 == 1 holds for bytes 2 and 3, the slot of channel 1.
            const bool slot = i < n / 2 * frameBytes && i % frameBytes / 2 == channel;
            if (!slot) {
                EXPECT_EQ(out[i], 0xEE) << "byte " << i << " is not this channel's";
            }
        }
    }
}
