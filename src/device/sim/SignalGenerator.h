#pragma once
// Signals of the simulated instrument in physical units: analog inputs in
// volts at the probe as functions of time, logic lines as functions of the
// sample index, and the conversion of volts into the instrument's 12-bit
// converter codes with its factory calibration. All noise is seeded, so a
// generator with the same settings and seed always gives the same values.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarvex {

// Small deterministic generator (SplitMix64) used for all simulated noise.
class SimRandom {
public:
    explicit SimRandom(uint64_t seed = 0) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double Unit() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }
    // Uniform in [-1, 1).
    double Symmetric() { return 2.0 * Unit() - 1.0; }

private:
    uint64_t state_;
};

// The seed of input or line `index` derived from the instrument's seed.
uint64_t DeriveSeed(uint64_t seed, unsigned index);

enum class SignalKind { Dc, Sine, Square, Triangle, Noise, Ignition };

// Accepts "dc", "sine", "square", "triangle", "noise", "ignition" (any case).
bool ParseSignalKind(std::string_view text, SignalKind& out);
const char* SignalKindName(SignalKind kind);

// Secondary ignition voltage of a four-stroke engine with one coil per
// cylinder, seen by a capacitive pick-up: per firing a spark that rises to the
// firing voltage, holds it and decays to the burn line, the burn line for the
// burn time, then a decaying ringing whose first swing goes down.
// Cylinders are counted in firing order: cylinder 1 fires first in the cycle
// (index 0 of the lists). Firings are numbered from the first one at or after
// t = 0 (number 0).
struct IgnitionSpec {
    double rpm = 800.0;
    int cylinders = 4;
    double firingKv = 10.0;
    double burnKv = 1.5; // the mean of the burn line
    double burnMs = 1.5;
    double spread = 0.05; // +- fraction by which cylinders differ (seeded); not applied to listed values
    int misfireEvery = 0; // every Nth firing misfires: a higher spike and no burn (0 = never)
    int cylinder = 0;     // 0 = all cylinders; k = only cylinder k at full size (others 10 %)

    int polarity = 1;        // +1 positive-going firings, -1 negative-going (the whole signal negated)
    double riseUs = 5.0;     // spark: rise from 0 to the firing voltage
    double holdUs = 0.0;     //        time at the firing voltage
    double decayUs = 5.0;    //        time constant of the fall to the burn line
    double burnSlope = 0.2;  // burn line: change over the burn time as a fraction of the burn voltage,
                             // centred on burnKv (0 = flat)
    double ringing = 0.8;    // ringing after the burn: fraction of the burn voltage (misfire: of a
                             // tenth of the firing voltage)
    // Values per cylinder (cylinder 1 first); an entry replaces the value
    // above for that cylinder, the list repeating when shorter.
    std::vector<double> firingKvList, burnKvList, burnMsList;
    // Firings left out entirely (nothing at all in their interval): every Nth
    // firing (0 = none), and dropCount firings from number dropFirst on.
    int dropEvery = 0;
    int64_t dropFirst = -1;
    int dropCount = 0;
    // Crank position at t = 0 in degrees of the 720-degree cycle; cylinder 1
    // fires at 0, so the first firing after t = 0 is usually another one.
    double startDegrees = 0.0;

    // Firing interval in seconds (0 when rpm or cylinders are not positive).
    double IntervalSeconds() const;
    // Time of firing number n (from t = 0) and the cylinder (0 = cylinder 1)
    // it belongs to.
    double FiringTime(int64_t n) const;
    int CylinderOf(int64_t n) const;
    bool Dropped(int64_t n) const;
    bool Misfires(int64_t n) const;
    // The values cylinder c (0 = cylinder 1) fires with, before the spread.
    double FiringKvOf(int c, double factor = 1.0) const;
    double BurnKvOf(int c, double factor = 1.0) const;
    double BurnMsOf(int c) const;
};

struct AnalogSignalSpec {
    SignalKind kind = SignalKind::Sine;
    double amplitude = 1.0;    // volts at the probe, peak (sine, square, triangle, noise)
    double offset = 0.0;       // volts at the probe added to the signal; the level of "dc"
    double frequency = 1000.0; // Hz (sine, square, triangle)
    double duty = 0.5;         // square: fraction of the period at +amplitude
    double phase = 0.0;        // degrees
    double divider = 1.0;      // probe divider: volts at the converter = probe volts / divider
    double noise = 0.0;        // volts peak of uniform noise added to any kind
    IgnitionSpec ignition;
};

class SignalGenerator {
public:
    SignalGenerator() = default;
    SignalGenerator(const AnalogSignalSpec& spec, uint64_t seed);

    // Volts at the probe at time t (seconds). Noise draws advance the
    // generator, so calls are made in time order.
    double ProbeVolts(double t);
    double ConverterVolts(double t) { return ProbeVolts(t) / divider_; }
    // Seconds after which the signal repeats; 0 when it does not (dc, noise).
    double PeriodSeconds() const;
    const AnalogSignalSpec& Spec() const { return spec_; }

private:
    double Ignition(double t) const;

    AnalogSignalSpec spec_;
    double divider_ = 1.0;
    SimRandom random_;
    std::array<double, 8> cylinderFactor_{1, 1, 1, 1, 1, 1, 1, 1};
};

enum class LogicKind { Square, Constant, Random };

// Accepts "square", "constant", "random" (any case).
bool ParseLogicKind(std::string_view text, LogicKind& out);

struct LogicLineSpec {
    LogicKind kind = LogicKind::Square;
    double frequency = 1000.0; // Hz
    double duty = 0.5;         // fraction of the period the line is high (at its end)
    double phase = 0.0;        // degrees
    int level = 0;             // constant: 0 or 1
};

// The eight logic lines. A square line is low for the first (1 - duty) of
// each period and high for the rest, so lines at f, f/2, f/4 ... with duty
// 0.5 form a binary counter.
class LogicGenerator {
public:
    LogicGenerator() = default;
    LogicGenerator(const std::array<LogicLineSpec, 8>& lines, uint64_t seed);

    // Bit i = line i of sample `index` at `samplesPerSecond`.
    uint8_t Sample(uint64_t index, double samplesPerSecond);
    // Seconds after which the square lines repeat together (the longest
    // period among them); 0 when there are none.
    double PeriodSeconds() const;

private:
    std::array<LogicLineSpec, 8> lines_{};
    SimRandom random_;
};

// Factory calibration of one input as the instrument reports it.
struct CalibrationEntry {
    int16_t zeroOffset = 0;     // in steps of the 16-bit sample
    uint16_t multiplier = 3052; // millivolts per step x 10000
};

// The left-aligned 16-bit sample (12-bit code << 4) that the program turns
// back into `converterVolts` with (s + zeroOffset) x multiplier x 1e-7 volts:
// the nearest code, limited to -2048..2047.
int16_t SampleFromVolts(double converterVolts, const CalibrationEntry& cal);
// The program's conversion of a stored sample into volts at the converter.
double VoltsFromSample(int16_t sample, const CalibrationEntry& cal);
// Two left-aligned samples into the 3-byte group of the 12-bit format.
void PackAnalog12(int16_t first, int16_t second, uint8_t out[3]);

} // namespace tarvex
