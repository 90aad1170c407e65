#pragma once
// The ignition tester's settings: the eight values of its 32-byte settings
// blob, their ranges, and the firing orders it knows.
// Units: voltages in tenths of a kilovolt, times in tenths of a millisecond.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sparkcheck {

struct IgnitionSettings {
    int32_t syncChannel = 0;         // input with the high-voltage signal: 0 or 1
    int32_t syncLevel = -10;         // detection level; negative = inverted sensor (falling edges)
    int32_t strobePolarity = 1;      // kept and reported only
    int32_t disruptionVoltage = 100; // highest allowed firing voltage
    int32_t minFiringVoltage = 10;   // lowest allowed burn voltage
    int32_t maxFiringVoltage = 50;   // highest allowed burn voltage
    int32_t minFiringTime = 5;       // shortest allowed burn time
    int32_t maxFiringTime = 20;      // longest allowed burn time; also sets the slot length

    bool operator==(const IgnitionSettings&) const = default;
};

constexpr size_t kSettingsBlobBytes = 32;

// The accepted range of a limit, in its tenths.
struct LimitRange {
    int32_t lo, hi;
};
constexpr LimitRange kDisruptionVoltageRange{20, 150};
constexpr LimitRange kFiringVoltageRange{5, 50};
constexpr LimitRange kMinFiringTimeRange{2, 25};
constexpr LimitRange kMaxFiringTimeRange{2, 100};
constexpr LimitRange kSyncLevelRange{5, 100}; // of the magnitude

// Brings every value into its range: a channel above 1 (or below 0) becomes
// 0; the level keeps its sign with a magnitude of 5..100 (0 becomes 5); the
// limits are clamped to their nearer end.
IgnitionSettings Clamped(IgnitionSettings s);

// A limit as the user types it, in kV or ms: decimal digits with at most one
// '.' or ',' as the separator (a Czech user types a comma), blanks around
// it allowed; only the first 9 characters count. Signs, exponents, "nan" and
// "inf" are not numbers here.
bool ParseLimitText(std::string_view text, double& value);
// The setting of a typed limit: its tenths, clamped to `range` before the
// conversion to an integer and then truncated; text that is not a number
// gives the lower end.
int32_t LimitFromText(std::string_view text, LimitRange range);
// The limits as the Setup dialog stores them: clamped, and a minimum above
// its maximum raises the maximum.
IgnitionSettings WithOrderedLimits(IgnitionSettings s);

// The blob: eight signed 32-bit little-endian values in field order.
std::array<uint8_t, kSettingsBlobBytes> ToBlob(const IgnitionSettings& s);
IgnitionSettings FromBlob(const uint8_t* blob); // kSettingsBlobBytes bytes

// The per-cylinder tables have 8 entries, so a firing order has 2..8
// characters; each labels one cylinder and is an ASCII letter or digit.
constexpr int kMaxCylinders = 8;
bool IsFiringOrder(std::string_view text);

// The built-in firing orders, shown after the user's own ones.
constexpr int kBuiltInOrderCount = 28;
extern const char* const kBuiltInOrders[kBuiltInOrderCount];

// A firing order as the engine list shows it: "1342" as "1-3-4-2".
std::string Hyphenated(std::string_view order);

} // namespace sparkcheck
