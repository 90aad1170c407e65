/*
 * Turns the tester's settings between their forms: typed limit text to tenths, the in-memory
 * struct to a 32-byte blob and back, and a firing order to its hyphenated display text. Clamping
 * is the common base, since ordering the limits starts from clamped values. The blob functions
 * share one field table, so writing and reading agree on the layout. All functions work on their
 * arguments alone and keep no state between calls.
 */
#include "sparkcheck/IgnitionSettings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace sparkcheck {

const char* const kBuiltInOrders[kBuiltInOrderCount] = {
    "1342",     "1243",     "1234",     "1324",     "1423",     "1432",     "12453",
    "123456",   "153624",   "142635",   "153642",   "143625",   "142536",   "162435",
    "162534",   "163524",   "165432",   "13627845", "13726548", "15374826", "15426378",
    "15486372", "15487263", "18427365", "18436572", "12",       "123",      "132"};

IgnitionSettings Clamped(IgnitionSettings s) {
    if (s.syncChannel < 0 || s.syncChannel > 1) s.syncChannel = 0;
    // Widened to 64 bits before taking the magnitude, because the magnitude of INT32_MIN does not
    // fit in 32 bits.
    const int64_t magnitude =
        std::clamp<int64_t>(std::llabs(int64_t(s.syncLevel)), kSyncLevelRange.lo, kSyncLevelRange.hi);
    s.syncLevel = int32_t(s.syncLevel < 0 ? -magnitude : magnitude);
    const auto clamp = [](int32_t v, LimitRange r) { return std::clamp(v, r.lo, r.hi); };
    s.disruptionVoltage = clamp(s.disruptionVoltage, kDisruptionVoltageRange);
    s.minFiringVoltage = clamp(s.minFiringVoltage, kFiringVoltageRange);
    s.maxFiringVoltage = clamp(s.maxFiringVoltage, kFiringVoltageRange);
    s.minFiringTime = clamp(s.minFiringTime, kMinFiringTimeRange);
    s.maxFiringTime = clamp(s.maxFiringTime, kMaxFiringTimeRange);
    return s;
}

bool ParseLimitText(std::string_view text, double& value) {
    // The cut comes before the trimming, so leading blanks use up some of the nine characters.
    text = text.substr(0, 9);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // Checked by hand, then read with '.' whatever the locale says.
    std::string plain;
    int digits = 0;
    bool separator = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
            plain.push_back(c);
        } else if ((c == '.' || c == ',') && !separator) {
            separator = true;
            plain.push_back('.');
        } else {
            return false;
        }
    }
    // Rejects empty text and a lone separator, which also guarantees that front() and back() below
    // have a character to look at.
    if (digits == 0) return false;
    // Completes short forms before the conversion: ",5" becomes "0.5" and "5," becomes "5".
    if (plain.front() == '.') plain.insert(plain.begin(), '0');
    if (plain.back() == '.') plain.pop_back();
    double v = 0;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), v);
    if (error != std::errc() || end != plain.data() + plain.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

int32_t LimitFromText(std::string_view text, LimitRange range) {
    double v = 0;
    if (!ParseLimitText(text, v)) return range.lo;
    // Tenths, rounded away from binary fractions just below a whole tenth
    // ("1.3" is 12.999... tenths in binary), then truncated.
    const double tenths = std::clamp(v * 10.0 + 1e-9, double(range.lo), double(range.hi));
    return int32_t(std::trunc(tenths));
}

// Raising a maximum cannot push it out of its range: both voltages share one range, and the
// shortest time ends at 25 while the longest may reach 100. Times of 30 and 20 are first clamped
// to 25 and 20, then stored as 25 and 25.
IgnitionSettings WithOrderedLimits(IgnitionSettings s) {
    s = Clamped(s);
    if (s.minFiringVoltage > s.maxFiringVoltage) s.maxFiringVoltage = s.minFiringVoltage;
    if (s.minFiringTime > s.maxFiringTime) s.maxFiringTime = s.minFiringTime;
    return s;
}

namespace {
// The position in this table is the position in the blob, so reordering entries would make
// existing blobs load into the wrong fields.
int32_t IgnitionSettings::*const kFields[8] = {
    &IgnitionSettings::syncChannel,       &IgnitionSettings::syncLevel,
    &IgnitionSettings::strobePolarity,    &IgnitionSettings::disruptionVoltage,
    &IgnitionSettings::minFiringVoltage,  &IgnitionSettings::maxFiringVoltage,
    &IgnitionSettings::minFiringTime,     &IgnitionSettings::maxFiringTime};
} // namespace

std::array<uint8_t, kSettingsBlobBytes> ToBlob(const IgnitionSettings& s) {
    std::array<uint8_t, kSettingsBlobBytes> b{};
    for (int i = 0; i < 8; ++i) {
        const auto v = static_cast<uint32_t>(s.*kFields[i]);
        // Shifting the unsigned value fixes the byte order on any host; -10 is stored as F6 FF FF
        // FF.
        for (int k = 0; k < 4; ++k) b[size_t(4 * i + k)] = uint8_t(v >> (8 * k));
    }
    return b;
}

// Values come back exactly as stored, with no range check here; Clamped is the step that limits
// them.
IgnitionSettings FromBlob(const uint8_t* blob) {
    IgnitionSettings s;
    for (int i = 0; i < 8; ++i) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= uint32_t(blob[4 * i + k]) << (8 * k);
        s.*kFields[i] = static_cast<int32_t>(v);
    }
    return s;
}

// Only length and characters are tested, so repeated labels pass.
bool IsFiringOrder(std::string_view text) {
    if (text.size() < 2 || text.size() > size_t(kMaxCylinders)) return false;
    for (char c : text) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alnum) return false;
    }
    return true;
}

std::string Hyphenated(std::string_view order) {
    std::string out;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i) out.push_back('-');
        out.push_back(order[i]);
    }
    return out;
}

} // namespace sparkcheck
