#include "sparkcheck/IgnitionSettings.h"

#include <algorithm>
#include <cstdlib>

namespace sparkcheck {

const char* const kBuiltInOrders[kBuiltInOrderCount] = {
    "1342",     "1243",     "1234",     "1324",     "1423",     "1432",     "12453",
    "123456",   "153624",   "142635",   "153642",   "143625",   "142536",   "162435",
    "162534",   "163524",   "165432",   "13627845", "13726548", "15374826", "15426378",
    "15486372", "15487263", "18427365", "18436572", "12",       "123",      "132"};

IgnitionSettings Clamped(IgnitionSettings s) {
    if (s.syncChannel < 0 || s.syncChannel > 1) s.syncChannel = 0;
    const int64_t magnitude = std::clamp<int64_t>(std::llabs(int64_t(s.syncLevel)), 5, 100);
    s.syncLevel = int32_t(s.syncLevel < 0 ? -magnitude : magnitude);
    s.disruptionVoltage = std::clamp(s.disruptionVoltage, 20, 150);
    s.minFiringVoltage = std::clamp(s.minFiringVoltage, 5, 50);
    s.maxFiringVoltage = std::clamp(s.maxFiringVoltage, 5, 50);
    s.minFiringTime = std::clamp(s.minFiringTime, 2, 25);
    s.maxFiringTime = std::clamp(s.maxFiringTime, 2, 100);
    return s;
}

namespace {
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
        for (int k = 0; k < 4; ++k) b[size_t(4 * i + k)] = uint8_t(v >> (8 * k));
    }
    return b;
}

IgnitionSettings FromBlob(const uint8_t* blob) {
    IgnitionSettings s;
    for (int i = 0; i < 8; ++i) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= uint32_t(blob[4 * i + k]) << (8 * k);
        s.*kFields[i] = static_cast<int32_t>(v);
    }
    return s;
}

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
