/*
 * Turns numbers into short texts, choosing the unit and the number of decimals by size. The
 * formatters for plain values and times work from their arguments alone. The volts-per-division
 * text reads gain, divider and sample format from the scope, and passes the product in millivolts
 * on to the voltage formatter.
 */
#include "app/base/Formatting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "acquisition/ScopeWnd.h"

namespace tarvex {

namespace {
std::string Format(const char* pattern, double v, const char* unit) {
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, v, unit ? unit : "");
    return buf;
}
} // namespace

std::string FormatValueWithUnit(double v, const UnitNames& units) {
    const double a = std::fabs(v);
    // 1500 Hz gives "1.50 kHz" and 12345 Hz "12.3 kHz"; without a large unit, 2500 s falls through
    // to the whole number "2500 s".
    if (a >= 1000 && units.large) {
        return Format(a >= 10000 ? "%.1f %s" : "%.2f %s", v * 0.001, units.large);
    }
    if (a >= 1 || v == 0 || !units.small) {
        if (a >= 1000) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%d %s", int(v), units.base ? units.base : "");
            return buf;
        }
        return Format(a >= 100 ? "%.1f %s" : a >= 10 ? "%.2f %s" : "%.3f %s", v, units.base);
    }
    // Reached only for nonzero values below 1 that have a small unit: 0.25 V gives "250.0 mV",
    // 0.005 V "5.00 mV".
    const double m = v * 1000;
    return Format(a >= 0.1 ? "%.1f %s" : a >= 0.001 ? "%.2f %s" : "%.3f %s", m, units.small);
}

std::string FormatTimePerDivision(int64_t value) {
    char buf[64];
    // 50 gives "50us", 200 "0.2ms", 50000 "50ms", 500000 "0.5s" and 2000000 "2s".
    if (value < 100)
        std::snprintf(buf, sizeof buf, "%dus", int(value));
    else if (value < 1000)
        std::snprintf(buf, sizeof buf, "%.1fms", double(value) * 0.001);
    else if (value <= 99999)
        std::snprintf(buf, sizeof buf, "%dms", int(value / 1000));
    else if (value > 999999)
        std::snprintf(buf, sizeof buf, "%ds", int(value / 1000000));
    else
        std::snprintf(buf, sizeof buf, "%.1fs", double(value) * 0.000001);
    return buf;
}

namespace {
std::string Trimmed(double v, const char* unit) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string t = buf;
    if (t.find('.') != std::string::npos) {
        while (!t.empty() && t.back() == '0') t.pop_back();
        // The loop above stops at the point, so "10.00" becomes "10." and then "10", keeping its
        // own zero.
        if (!t.empty() && t.back() == '.') t.pop_back();
    }
    return t + unit;
}
} // namespace

std::string VoltageText(int64_t m) {
    const int64_t a = m < 0 ? -m : m;
    if (a < 100) return std::to_string(m) + " mV";
    if (a < 1000000) return Trimmed(double(m) * 0.001, "V");
    return Trimmed(double(m) * 0.000001, "kV");
}

std::string VoltsPerDivisionText(const CScopeWnd& scope, int channel, bool live) {
    static const int kAmplitudes[7] = {50, 100, 200, 500, 1000, 2000, 5000};
    const size_t c = size_t(channel & 7);
    const int gain = scope.channelGain[c];
    if (IsDigitalFormat(scope.sampleFormat.load())) return std::to_string(std::clamp(gain, 0, 3) + 1) + "dt.";
    // Live data uses the divider of the input wired to the channel. Gain 3 with divider 10 is 500
    // * 10 = 5000 mV, shown as "5V".
    const size_t source = live ? size_t(scope.channelInput[c] & 7) : c;
    const int64_t divider = std::max<int64_t>(1, scope.inputDivider[source].load());
    return VoltageText(int64_t(kAmplitudes[std::clamp(gain, 0, 6)]) * divider);
}

} // namespace tarvex
