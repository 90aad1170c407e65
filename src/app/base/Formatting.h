#pragma once
// Texts of the frame's read-outs: values with units, the time/div text.
#include <cstdint>
#include <string>

namespace tarvex {

struct UnitNames {
    const char* small; // may be null
    const char* base;
    const char* large; // may be null
};
inline constexpr UnitNames kTimeUnits{"ms", "s", nullptr};
inline constexpr UnitNames kFrequencyUnits{nullptr, "Hz", "kHz"};
inline constexpr UnitNames kVoltUnits{"mV", "V", "kV"};

// "%.2f %s" and friends: the value in the small, base or large unit.
std::string FormatValueWithUnit(double v, const UnitNames& units);

// The live bar's time/div text for a screen time per division in
// microseconds (already multiplied by the plug-in's time factor).
std::string FormatTimePerDivision(int64_t microseconds);

class CScopeWnd;

// A voltage from whole millivolts: "%d mV" below 100 mV, else volts or
// kilovolts with two decimals, trailing zeros and point removed ("0.2V",
// "1V", "50V", "1.5kV").
std::string VoltageText(int64_t millivolts);

// The V/div text of a channel: the amplitude of its gain times the input
// divider (of its input while live, of the channel itself for stored data);
// logic lines show their height "1dt." .. "4dt.".
std::string VoltsPerDivisionText(const CScopeWnd& scope, int channel, bool live);

} // namespace tarvex
