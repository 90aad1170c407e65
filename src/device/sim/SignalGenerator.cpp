/*
 * Turns signal descriptions into sample values: probe volts as a function of time, logic bytes as
 * a function of the sample index, and calibrated converter codes packed two samples to three
 * bytes. The ignition waveform follows from the crank angle at time t, with StartAngle and
 * FirstSlot tying angle, firing number and cylinder together. Random state is what changes between
 * calls: the constructor draws the spread factors first and noisy samples then advance the
 * sequence, so values depend on the order of calls.
 */
#include "device/sim/SignalGenerator.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <strings.h>

namespace tarvex {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The lengths must match first: the view need not end in a zero byte, and the bounded compare
// alone would take "sinewave" for "sine".
bool Is(std::string_view text, const char* name) {
    const size_t n = std::char_traits<char>::length(name);
    return text.size() == n && strncasecmp(text.data(), name, n) == 0;
}

double Frac(double x) { return x - std::floor(x); }

// Ringing after the burn.
constexpr double kRingDecay = 0.4e-3;
constexpr double kRingHz = 5000.0;

// A short list repeats: with two entries, cylinder index 2 takes entry 0 again. The index must not
// be negative, because the cast would turn it into a huge one.
double ListOr(const std::vector<double>& list, int c, double value) {
    return list.empty() ? value : list[size_t(c) % list.size()];
}

} // namespace

uint64_t DeriveSeed(uint64_t seed, unsigned index) {
    SimRandom r(seed ^ (0xD1B54A32D192ED03ull * (uint64_t(index) + 1)));
    return r.Next();
}

bool ParseSignalKind(std::string_view text, SignalKind& out) {
    static const struct {
        const char* name;
        SignalKind kind;
    } kinds[] = {{"dc", SignalKind::Dc},         {"sine", SignalKind::Sine},
                 {"square", SignalKind::Square}, {"triangle", SignalKind::Triangle},
                 {"noise", SignalKind::Noise},   {"ignition", SignalKind::Ignition}};
    for (const auto& k : kinds) {
        if (Is(text, k.name)) {
            out = k.kind;
            return true;
        }
    }
    return false;
}

const char* SignalKindName(SignalKind kind) {
    switch (kind) {
    case SignalKind::Dc: return "dc";
    case SignalKind::Sine: return "sine";
    case SignalKind::Square: return "square";
    case SignalKind::Triangle: return "triangle";
    case SignalKind::Noise: return "noise";
    case SignalKind::Ignition: return "ignition";
    }
    return "?";
}

SignalGenerator::SignalGenerator(const AnalogSignalSpec& spec, uint64_t seed)
    : spec_(spec), divider_(spec.divider > 0 ? spec.divider : 1.0), random_(seed) {
    // Eight draws happen here for any signal kind, so noise starts with the ninth. Moving them
    // would change the values a given seed produces.
    for (double& f : cylinderFactor_) f = 1.0 + spec_.ignition.spread * random_.Symmetric();
}

double SignalGenerator::ProbeVolts(double t) {
    const double x = spec_.frequency * t + spec_.phase / 360.0;
    double v = 0.0;
    switch (spec_.kind) {
    case SignalKind::Dc: break;
    case SignalKind::Sine: v = spec_.amplitude * std::sin(kTwoPi * x); break;
    case SignalKind::Square: v = Frac(x) < spec_.duty ? spec_.amplitude : -spec_.amplitude; break;
    case SignalKind::Triangle: {
        // In step with the sine: 0 rising at the start, peaks at 1/4 and 3/4.
        const double f = Frac(x);
        const double a = spec_.amplitude;
        v = f < 0.25 ? 4 * a * f : f < 0.75 ? 2 * a - 4 * a * f : 4 * a * f - 4 * a;
        break;
    }
    case SignalKind::Noise: v = spec_.amplitude * random_.Symmetric(); break;
    case SignalKind::Ignition: v = Ignition(t); break;
    }
    v += spec_.offset;
    if (spec_.noise > 0) v += spec_.noise * random_.Symmetric();
    return v;
}

double IgnitionSpec::IntervalSeconds() const {
    return rpm > 0 && cylinders > 0 ? 120.0 / (rpm * cylinders) : 0.0;
}

namespace {
// Position in the 720-degree cycle at t = 0, and the firing slot (720 / n
// degrees) of the first firing at or after t = 0.
double StartAngle(const IgnitionSpec& g) {
    const double a = std::fmod(g.startDegrees, 720.0);
    return a < 0 ? a + 720.0 : a;
}
int64_t FirstSlot(const IgnitionSpec& g) {
    // The tolerance keeps an angle on a slot boundary, but rounded slightly above it, from moving
    // to the next slot. With 4 cylinders, 90 degrees is half a slot and gives 1. Callers check
    // that cylinders is positive.
    return int64_t(std::ceil(StartAngle(g) / (720.0 / g.cylinders) - 1e-9));
}
} // namespace

double IgnitionSpec::FiringTime(int64_t n) const {
    if (IntervalSeconds() <= 0) return 0.0;
    // The crank turns 6 * rpm degrees a second. From 90 degrees at 800 rpm with 4 cylinders,
    // firing 0 comes at (180 - 90) / 4800 = 0.01875 s.
    return (double(n + FirstSlot(*this)) * (720.0 / cylinders) - StartAngle(*this)) / (6.0 * rpm);
}

int IgnitionSpec::CylinderOf(int64_t n) const {
    if (cylinders <= 0) return 0;
    const int64_t k = (n + FirstSlot(*this)) % cylinders;
    return int(k < 0 ? k + cylinders : k);
}

bool IgnitionSpec::Dropped(int64_t n) const {
    if (n < 0) return false;
    // Numbers start at 0, so dropEvery = 3 leaves out firings 2, 5, 8.
    return (dropEvery > 0 && (n + 1) % dropEvery == 0) || (dropFirst >= 0 && n >= dropFirst && n < dropFirst + dropCount);
}

bool IgnitionSpec::Misfires(int64_t n) const { return n >= 0 && misfireEvery > 0 && (n + 1) % misfireEvery == 0; }

double IgnitionSpec::FiringKvOf(int c, double factor) const { return ListOr(firingKvList, c, firingKv * factor); }
double IgnitionSpec::BurnKvOf(int c, double factor) const { return ListOr(burnKvList, c, burnKv * factor); }
double IgnitionSpec::BurnMsOf(int c) const { return ListOr(burnMsList, c, burnMs); }

double SignalGenerator::Ignition(double t) const {
    const IgnitionSpec& g = spec_.ignition;
    const double interval = g.IntervalSeconds();
    if (interval <= 0 || t < 0) return 0.0;
    // Four-stroke: every cylinder fires once in two revolutions.
    const double angle = StartAngle(g) + 6.0 * g.rpm * t;
    const double slotDegrees = 720.0 / g.cylinders;
    // Slots are counted from cycle angle 0, not from t = 0. The range test that follows is negated
    // so that a NaN also returns before the cast to int64_t.
    const double slot = std::floor(angle / slotDegrees);
    // Firings are counted in 64 bits: an engine that would fire more often
    // than that (an rpm far beyond any engine) shows nothing.
    if (!(slot < 0x1p62)) return 0.0;
    // Seconds since this firing began. At t = 0.04 s, 800 rpm, 4 cylinders and start 0, the angle
    // is 192, the slot 1 and tau 12 / 4800 = 0.0025 s.
    const double tau = (angle - slot * slotDegrees) / (6.0 * g.rpm);
    const int64_t n = int64_t(slot) - FirstSlot(g);
    if (g.Dropped(n)) return 0.0;
    const int cylinder = g.CylinderOf(n);
    const bool misfire = g.Misfires(n);

    const double factor = cylinderFactor_[size_t(cylinder) % cylinderFactor_.size()];
    double peak = g.FiringKvOf(cylinder, factor) * 1000.0;
    double burn = g.BurnKvOf(cylinder, factor) * 1000.0;
    // Capped at 60 % of the interval, which leaves the ringing room before the next firing.
    double burnTime = std::min(g.BurnMsOf(cylinder) * 1e-3, 0.6 * interval);
    if (misfire) {
        // No spark gap breakdown into a burn: a higher spike and no burn line.
        peak *= 1.6;
        burn = 0.0;
        burnTime = std::min(0.1e-3, 0.6 * interval);
    }
    const double rise = std::max(g.riseUs, 0.0) * 1e-6;
    const double held = rise + std::max(g.holdUs, 0.0) * 1e-6;
    // Called only while tau < burnTime, so the divisor is above zero. A burn of 1500 V with slope
    // 0.2 runs from 1350 to 1650 V.
    auto line = [&](double x) { return burn * (1.0 + g.burnSlope * (x / burnTime - 0.5)); };
    double v;
    if (tau < rise) {
        v = peak * tau / rise;
    } else if (tau < held) {
        v = peak;
    } else if (tau < burnTime) {
        const double decay = g.decayUs > 0 ? std::exp(-(tau - held) / (g.decayUs * 1e-6)) : 0.0;
        // At tau = held the exponential is 1 and the sum equals peak, so the fall joins the spark
        // without a step; a decayUs of 0 drops straight to the burn line.
        v = line(tau) + (peak - line(held)) * decay;
    } else {
        const double u = tau - burnTime;
        const double ring = g.ringing * (burn > 0 ? burn : 0.1 * peak);
        v = -ring * std::exp(-u / kRingDecay) * std::cos(kTwoPi * kRingHz * u);
    }
    if (g.cylinder > 0 && cylinder != g.cylinder - 1) v *= 0.1;
    return g.polarity < 0 ? -v : v;
}

double SignalGenerator::PeriodSeconds() const {
    if (spec_.noise > 0) return 0.0;
    switch (spec_.kind) {
    case SignalKind::Dc:
    case SignalKind::Noise: return 0.0;
    case SignalKind::Sine:
    case SignalKind::Square:
    case SignalKind::Triangle: return spec_.frequency > 0 ? 1.0 / spec_.frequency : 0.0;
    case SignalKind::Ignition: {
        const IgnitionSpec& g = spec_.ignition;
        if (g.IntervalSeconds() <= 0 || g.dropFirst >= 0) return 0.0;
        long firings = g.cylinders;
        // The pattern repeats when the cylinder order and the every-Nth rules line up: 4 cylinders
        // with every 6th firing misfiring take 12 firings.
        if (g.misfireEvery > 0) firings = std::lcm(firings, long(g.misfireEvery));
        if (g.dropEvery > 0) firings = std::lcm(firings, long(g.dropEvery));
        return double(firings) * g.IntervalSeconds();
    }
    }
    return 0.0;
}

bool ParseLogicKind(std::string_view text, LogicKind& out) {
    if (Is(text, "square")) out = LogicKind::Square;
    else if (Is(text, "constant")) out = LogicKind::Constant;
    else if (Is(text, "random")) out = LogicKind::Random;
    else return false;
    return true;
}

LogicGenerator::LogicGenerator(const std::array<LogicLineSpec, 8>& lines, uint64_t seed)
    : lines_(lines), random_(seed) {}

uint8_t LogicGenerator::Sample(uint64_t index, double samplesPerSecond) {
    uint8_t out = 0;
    uint64_t randomBits = 0;
    bool drawn = false;
    for (unsigned i = 0; i < 8; ++i) {
        const LogicLineSpec& l = lines_[i];
        bool high = false;
        switch (l.kind) {
        case LogicKind::Square:
            if (l.frequency > 0 && samplesPerSecond > 0) {
                // The small bias keeps exact edges (a counter) from rounding low.
                const double x = double(index) * l.frequency / samplesPerSecond +
                                 l.phase / 360.0 + 1e-9;
                // At 1000 Hz, 8000 samples per second and duty 0.5, samples 0 to 3 are low and 4
                // to 7 high.
                high = Frac(x) >= 1.0 - l.duty;
            }
            break;
        case LogicKind::Constant: high = l.level != 0; break;
        case LogicKind::Random:
            // One draw per sample serves all random lines, each taking its own bit.
            if (!drawn) {
                randomBits = random_.Next();
                drawn = true;
            }
            high = (randomBits >> i) & 1;
            break;
        }
        if (high) out |= uint8_t(1u << i);
    }
    return out;
}

double LogicGenerator::PeriodSeconds() const {
    double period = 0.0;
    for (const LogicLineSpec& l : lines_)
        if (l.kind == LogicKind::Square && l.frequency > 0) period = std::max(period, 1.0 / l.frequency);
    return period;
}

int16_t SampleFromVolts(double converterVolts, const CalibrationEntry& cal) {
    // A multiplier of 0 would divide by zero below, and NaN would pass through the clamp into the
    // integer cast.
    if (cal.multiplier == 0 || std::isnan(converterVolts)) return 0;
    const double stepMillivolts = cal.multiplier * 1e-4;
    const double s = converterVolts * 1000.0 / stepMillivolts - cal.zeroOffset;
    // 1 V with offset 12 and multiplier 3052 gives s = 3264.5, code 204 and sample 3264. Clamping
    // before the casts keeps the result within -32768..32752.
    const double code = std::clamp(std::floor(s / 16.0 + 0.5), -2048.0, 2047.0);
    return static_cast<int16_t>(static_cast<int>(code) * 16);
}

double VoltsFromSample(int16_t sample, const CalibrationEntry& cal) {
    return (double(sample) + cal.zeroOffset) * (cal.multiplier * 1e-4) * 0.001;
}

void PackAnalog12(int16_t first, int16_t second, uint8_t out[3]) {
    const auto a = static_cast<uint16_t>(first);
    const auto b = static_cast<uint16_t>(second);
    out[0] = uint8_t(a >> 8);
    out[1] = uint8_t(b >> 8);
    // The low four bits of each sample are dropped; they are zero in SampleFromVolts results.
    // 0x0CC0 and 0xFFF0 pack to 0C FF CF.
    out[2] = uint8_t((a & 0xF0) | ((b & 0xF0) >> 4));
}

} // namespace tarvex
