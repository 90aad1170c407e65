/*
 * Builds the simulated instrument's settings by laying the entries of one settings section over
 * built-in defaults. Reads start from the value already in place, so defaults have to be set
 * first. Order carries meaning elsewhere too: the signal kind picks the default divider, the
 * cylinder count limits the selected cylinder, and the logic base frequency and pattern come
 * before the entries of single lines. Range limits are applied right after the read they belong
 * to. The finished configuration derives its firmware number and calibration bytes on request.
 */
#include "device/sim/SimConfig.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <strings.h>

#include "platform/Numbers.h"
#include "platform/Settings.h"

namespace tarvex {

std::array<AnalogSignalSpec, 8> DefaultSimInputs() {
    std::array<AnalogSignalSpec, 8> in{};
    auto set = [&](int i, SignalKind kind, double amplitude, double frequency) {
        in[i].kind = kind;
        in[i].amplitude = amplitude;
        in[i].frequency = frequency;
    };
    set(0, SignalKind::Sine, 1.0, 1000.0);
    set(1, SignalKind::Square, 2.0, 500.0);
    set(2, SignalKind::Triangle, 1.5, 200.0);
    set(3, SignalKind::Sine, 0.5, 5000.0);
    in[3].noise = 0.05;
    set(4, SignalKind::Dc, 0.0, 0.0);
    // A dc signal ignores the amplitude; its 1 V comes from the offset.
    in[4].offset = 1.0;
    set(5, SignalKind::Noise, 0.2, 0.0);
    set(6, SignalKind::Sine, 3.0, 50.0);
    set(7, SignalKind::Square, 1.0, 10000.0);
    in[7].duty = 0.25;
    return in;
}

std::array<CalibrationEntry, 8> DefaultSimCalibration() {
    // Slightly different per input, as a factory calibration comes out.
    static constexpr int16_t offsets[8] = {12, -9, 6, -4, 15, -7, 3, -11};
    // 3052 means 0.3052 mV per 16-bit step, which puts full scale near 10 V.
    static constexpr uint16_t multipliers[8] = {3052, 3047, 3058, 3050, 3055, 3044, 3061, 3049};
    std::array<CalibrationEntry, 8> cal{};
    for (int i = 0; i < 8; ++i) cal[i] = {offsets[i], multipliers[i]};
    return cal;
}

std::array<LogicLineSpec, 8> DefaultSimLogic(double baseFrequency) {
    std::array<LogicLineSpec, 8> lines{};
    for (int i = 0; i < 8; ++i) {
        lines[i].kind = LogicKind::Square;
        // Each line runs at half the rate of the one before: from a base of 1000 Hz down to 7.8125
        // Hz, so the count repeats after 128 ms.
        lines[i].frequency = baseFrequency / double(1u << i);
    }
    return lines;
}

int SimConfig::FirmwareVersion() const {
    const size_t dot = firmware.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= firmware.size()) return 20;
    const int major = static_cast<unsigned char>(firmware[dot - 1]);
    const int minor = static_cast<unsigned char>(firmware[dot + 1]);
    // Uses the one character on each side of the dot, as character codes. The code of '0' is 48,
    // so the two zeros add 528; after subtracting 16 the remaining 512 vanishes in the mask. "2.5"
    // gives 537 & 0xFF = 25.
    return (10 * major + minor - 16) & 0xFF;
}

std::string SimConfig::IdentificationText() const {
    if (!identification.empty()) return identification;
    return "Tarvex USB Oscilloscope V " + firmware;
}

std::array<uint8_t, 32> SimConfig::CalibrationBlock() const {
    std::array<uint8_t, 32> b{};
    for (int i = 0; i < 8; ++i) {
        // Low byte first, four bytes per input. Input index 1 with offset -9 and multiplier 3047
        // becomes F7 FF E7 0B.
        const auto zero = static_cast<uint16_t>(calibration[i].zeroOffset);
        const uint16_t mult = calibration[i].multiplier;
        b[4 * i + 0] = uint8_t(zero);
        b[4 * i + 1] = uint8_t(zero >> 8);
        b[4 * i + 2] = uint8_t(mult);
        b[4 * i + 3] = uint8_t(mult >> 8);
    }
    return b;
}

namespace {

// Holds a reference to the store and a view of the section name, so both must outlive it.
class Reader {
public:
    Reader(const SettingsStore& s, std::string_view section) : s_(s), section_(section) {}

    bool Has(const std::string& key) const { return s_.Has(section_, key); }
    void Int(const std::string& key, int& v) const { v = s_.GetInt(section_, key, v); }
    void Bool(const std::string& key, bool& v) const { v = s_.GetInt(section_, key, v ? 1 : 0) != 0; }
    void Double(const std::string& key, double& v) const { v = s_.GetDouble(section_, key, v); }
    void Text(const std::string& key, std::string& v) const { v = s_.GetString(section_, key, v); }
    // Byte counts and packet numbers: may pass 2^31; negative = never.
    void Count(const std::string& key, int64_t& v) const {
        const double d = s_.GetDouble(section_, key, double(v));
        // The limit lies below 2^63, which keeps the cast defined and leaves room for dropFirst +
        // dropCount.
        v = (d < 0 || !std::isfinite(d)) ? -1 : static_cast<int64_t>(std::min(d, 9.0e18));
    }
    // Numbers separated by commas, at most 16; a list with anything else in
    // it keeps the default.
    void List(const std::string& key, std::vector<double>& v) const {
        if (!Has(key)) return;
        const std::string text = s_.GetString(section_, key, "");
        std::vector<double> out;
        size_t pos = 0;
        // Up to 17 items are read so that a list that is too long shows itself and is refused
        // whole, not cut to 16.
        while (pos <= text.size() && out.size() <= 16) {
            const size_t comma = std::min(text.find(',', pos), text.size());
            const std::string item = text.substr(pos, comma - pos);
            double d = 0;
            if (!ReadNumber(item, d) || !std::isfinite(d)) return;
            out.push_back(d);
            pos = comma + 1;
        }
        if (out.size() > 16) return;
        v = std::move(out);
    }
    void Unsigned(const std::string& key, uint32_t& v) const {
        const double d = s_.GetDouble(section_, key, double(v));
        // Zero, negative and non-finite entries give 0; the upper limit keeps the cast in range.
        v = (d <= 0 || !std::isfinite(d)) ? 0 : static_cast<uint32_t>(std::min(d, 4294967295.0));
    }

private:
    const SettingsStore& s_;
    std::string_view section_;
};

void ReadInput(const Reader& r, int n, AnalogSignalSpec& in) {
    const std::string p = "In" + std::to_string(n) + "_";
    std::string kind;
    r.Text(p + "Signal", kind);
    // The result is not needed: on an unknown name the default kind stays.
    ParseSignalKind(kind, in.kind);
    r.Double(p + "Amplitude", in.amplitude);
    r.Double(p + "Offset", in.offset);
    r.Double(p + "Frequency", in.frequency);
    r.Double(p + "Duty", in.duty);
    in.duty = std::clamp(in.duty, 0.0, 1.0);
    r.Double(p + "Phase", in.phase);
    // A capacitive ignition pick-up divides by about 10 000 (10 kV -> 1 V).
    if (in.kind == SignalKind::Ignition && !r.Has(p + "Divider")) in.divider = 10000.0;
    // The ignition default is in place before this read, so an explicit divider wins.
    r.Double(p + "Divider", in.divider);
    if (!(in.divider > 0)) in.divider = 1.0;
    r.Double(p + "Noise", in.noise);
    IgnitionSpec& g = in.ignition;
    r.Double(p + "Rpm", g.rpm);
    r.Int(p + "Cylinders", g.cylinders);
    // At least one cylinder, since the slot width divides by this count.
    g.cylinders = std::clamp(g.cylinders, 1, 16);
    r.Double(p + "FiringKv", g.firingKv);
    r.Double(p + "BurnKv", g.burnKv);
    r.Double(p + "BurnMs", g.burnMs);
    r.Double(p + "Spread", g.spread);
    r.Int(p + "MisfireEvery", g.misfireEvery);
    g.misfireEvery = std::max(g.misfireEvery, 0);
    r.Int(p + "Cylinder", g.cylinder);
    // Needs the final cylinder count: with 4 cylinders an entry of 6 becomes 4.
    g.cylinder = std::clamp(g.cylinder, 0, g.cylinders);
    r.Int(p + "Polarity", g.polarity);
    g.polarity = g.polarity < 0 ? -1 : 1;
    r.Double(p + "RiseUs", g.riseUs);
    r.Double(p + "HoldUs", g.holdUs);
    r.Double(p + "DecayUs", g.decayUs);
    r.Double(p + "BurnSlope", g.burnSlope);
    r.Double(p + "Ringing", g.ringing);
    r.List(p + "FiringKvList", g.firingKvList);
    r.List(p + "BurnKvList", g.burnKvList);
    r.List(p + "BurnMsList", g.burnMsList);
    r.Int(p + "DropEvery", g.dropEvery);
    g.dropEvery = std::max(g.dropEvery, 0);
    // -1 means no dropped run; from 0 on the signal counts as not repeating, so PeriodSeconds
    // gives 0.
    r.Count(p + "DropFirst", g.dropFirst);
    r.Int(p + "DropCount", g.dropCount);
    g.dropCount = std::max(g.dropCount, 0);
    r.Double(p + "StartDegrees", g.startDegrees);
}

} // namespace

SimConfig SimConfigFromSettings(const SettingsStore& store, std::string_view section) {
    SimConfig c;
    const Reader r(store, section);
    r.Bool("Present", c.present);
    r.Text("Firmware", c.firmware);
    r.Text("Identification", c.identification);
    r.Bool("Fast", c.fast);
    r.Unsigned("FastChunk", c.fastChunk);
    int seed = int(c.seed);
    r.Int("Seed", seed);
    // A negative seed wraps: -1 becomes 4294967295.
    c.seed = static_cast<uint32_t>(seed);

    for (int n = 1; n <= 8; ++n) {
        ReadInput(r, n, c.inputs[n - 1]);
        const std::string p = "Cal" + std::to_string(n) + "_";
        int zero = c.calibration[n - 1].zeroOffset;
        int mult = c.calibration[n - 1].multiplier;
        r.Int(p + "Offset", zero);
        r.Int(p + "Multiplier", mult);
        // Clamped before narrowing: 40000 becomes 32767 rather than wrapping to -25536.
        c.calibration[n - 1].zeroOffset = int16_t(std::clamp(zero, -32768, 32767));
        c.calibration[n - 1].multiplier = uint16_t(std::clamp(mult, 0, 65535));
    }

    double base = 1000.0;
    r.Double("LogicFrequency", base);
    // Replaces all eight lines, so it has to come before the loop that reads entries of single
    // lines.
    c.logic = DefaultSimLogic(base);
    std::string pattern;
    r.Text("LogicPattern", pattern);
    int value = 0;
    r.Int("LogicValue", value);
    for (int i = 0; i < 8; ++i) {
        LogicLineSpec& l = c.logic[i];
        if (strcasecmp(pattern.c_str(), "random") == 0) l.kind = LogicKind::Random;
        if (strcasecmp(pattern.c_str(), "constant") == 0) l.kind = LogicKind::Constant;
        l.level = (value >> i) & 1;
        const std::string p = "Logic" + std::to_string(i) + "_";
        std::string kind;
        r.Text(p + "Signal", kind);
        ParseLogicKind(kind, l.kind);
        r.Double(p + "Frequency", l.frequency);
        r.Double(p + "Duty", l.duty);
        l.duty = std::clamp(l.duty, 0.0, 1.0);
        r.Double(p + "Phase", l.phase);
        r.Int(p + "Level", l.level);
    }

    SimFaults& f = c.faults;
    r.Unsigned("LosePacketEvery", f.losePacketEvery);
    r.Unsigned("LosePacketCount", f.losePacketCount);
    f.losePacketCount = std::max<uint32_t>(f.losePacketCount, 1);
    // For positions 0 is a value of its own, so never is -1 here and not 0.
    r.Count("GapAtPacket", f.gapAtPacket);
    r.Unsigned("GapSize", f.gapSize);
    f.gapSize = std::max<uint32_t>(f.gapSize, 1);
    r.Count("FailAfterBytes", f.failAfterBytes);
    r.Count("StallAfterBytes", f.stallAfterBytes);
    r.Count("EndAfterBytes", f.endAfterBytes);
    r.Bool("Unplug", f.unplug);
    r.Int("ReplugAfterMs", f.replugAfterMs);
    f.replugAfterMs = std::max(f.replugAfterMs, 0);
    r.Bool("ShortStartReply", f.shortStartReply);
    r.Count("RingLengthReply", f.ringLengthReply);
    return c;
}

} // namespace tarvex
