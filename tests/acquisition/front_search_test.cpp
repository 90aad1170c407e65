#include "acquisition/FrontSearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "acquisition/Decode.h"
#include "acquisition/ScopeWnd.h"
#include "acquisition/TimeText.h"
#include "platform/Settings.h"
#include "platform/Strings.h"
#include "support/DecodePaths.h"

namespace tarvex {
namespace {

using Bytes = std::vector<uint8_t>;

std::vector<DecodePath> Paths() { return test::AvailableDecodePaths(); }
using test::UsePath;

// 12-bit codes, two to three bytes.
Bytes Pack12(const std::vector<int>& codes) {
    Bytes b;
    for (size_t i = 0; i + 1 < codes.size() + 1; i += 2) {
        const int c0 = codes[i], c1 = i + 1 < codes.size() ? codes[i + 1] : 0;
        b.push_back(uint8_t(c0 >> 4));
        b.push_back(uint8_t(c1 >> 4));
        b.push_back(uint8_t((c0 & 15) << 4 | (c1 & 15)));
    }
    return b;
}

// One format-1 channel whose codes read as volts: 62.5 mV a step, a step
// being 16 units of the left-aligned sample.
FrontSource VoltsChannel(const Bytes& raw) {
    FrontSource s;
    s.format = FORMAT_ANALOG12;
    s.channelCount = 1;
    s.raw = raw.data();
    s.rawLength = raw.size();
    s.stepMillivolts = 62.5f;
    return s;
}

// The find command's scan as written, value by value, in volts, over the
// values decoded by the stored-data fetch. Time points outside the data are
// not visited.
std::vector<double> Values(const FrontSource& s) {
    const uint64_t points = TimePointsFromBytes(s.rawLength, s.format, s.channelCount);
    std::vector<double> v;
    std::unique_ptr<uint8_t[]> store(new uint8_t[STORE_BYTES]);
    while (v.size() < points) {
        int32_t start = int32_t(v.size());
        bool truncated;
        const uint32_t got = FetchColumnsRaw(s.format, s.channelCount, s.raw, uint32_t(s.rawLength), store.get(),
                                             start, 100000, true, 1, truncated);
        if (got == 0) break;
        for (uint32_t k = 0; k < got && v.size() < points; ++k) {
            if (IsDigitalFormat(s.format)) {
                const bool set = (store[k] >> s.channel) & 1;
                v.push_back(set != s.inverted ? 1.0 : 0.0);
            } else {
                int16_t x;
                std::memcpy(&x, store.get() + (size_t(k) * s.channelCount + s.channel) * 2, 2);
                const double volts = (x + s.zeroOffset) * double(s.inputDivider) * double(s.stepMillivolts) * 0.001;
                v.push_back(s.inverted ? -volts : volts);
            }
        }
    }
    return v;
}

bool IsFront(int edge, double previous, double current, double threshold) {
    return edge == 0 ? previous < threshold && threshold <= current : previous > threshold && threshold >= current;
}

double Threshold(const FrontSource& s, int edge, int level) {
    if (IsDigitalFormat(s.format)) return edge == 0 ? 1.0 : 0.0;
    return s.inputDivider * level * 0.01;
}

int64_t ReferenceScan(const std::vector<double>& v, int edge, double threshold, int64_t h, int64_t n, int d) {
    bool have = false;
    double previous = 0;
    for (int64_t i = 0; i < n; ++i, h += d) {
        if (h < 0 || h >= int64_t(v.size())) {
            if (have) break;
            continue;
        }
        // In time order: backward, the point visited now is the earlier one.
        if (have && d >= 0 && IsFront(edge, previous, v[size_t(h)], threshold)) return h;
        if (have && d < 0 && IsFront(edge, v[size_t(h)], previous, threshold)) return h - d;
        previous = v[size_t(h)];
        have = true;
    }
    return -1;
}

int64_t Scan(const FrontSource& s, int edge, int level, int64_t h, int64_t n, int d) {
    CFrontScanner scanner;
    EXPECT_TRUE(scanner.Prepare(s, edge, level));
    return scanner.Scan(h, n, d);
}

// Codes by time point: 0 0 2 2 0 0 3 3 1 0 (volts).
const std::vector<int> kSteps = {0, 0, 2, 2, 0, 0, 3, 3, 1, 0};

TEST(FrontSearch, AnalogScanBothEdgesAndDirections) {
    const Bytes raw = Pack12(kSteps);
    struct Case {
        int edge, level;
        int64_t h, n;
        int d;
        int64_t expected;
    };
    const Case cases[] = {
        {0, 150, 0, 10, 1, 2},    // 0 -> 2 V
        {0, 150, 2, 8, 1, 6},     // the start point is only the first "previous"
        {0, 150, 6, 4, 1, -1},
        {0, 150, 0, 2, 1, -1},    // n limits the scan: 0, 1
        {0, 150, 0, 3, 1, 2},
        {1, 150, 0, 10, 1, 4},    // 2 -> 0 V
        {1, 150, 4, 6, 1, 8},     // 3 -> 1 V
        {0, 200, 0, 10, 1, 2},    // reaching the level counts for a rising front ...
        {1, 200, 0, 10, 1, 8},    // ... and starting on it does not for a falling one
        {0, 300, 0, 10, 1, 6},
        {0, 301, 0, 10, 1, -1},
        {0, -50, 0, 10, 1, -1},   // never below the level
        // Backward: the latest front of that edge in time order, at its later
        // point, within the points visited.
        {0, 150, 9, 9, -1, 6},    // v(5) = 0 < 1.5 <= v(6) = 3
        {0, 150, 5, 5, -1, 2},
        {0, 150, 2, 2, -1, 2},    // points 2 and 1 visited
        {0, 150, 1, 1, -1, -1},   // one point: no pair
        {1, 150, 9, 9, -1, 8},    // v(7) = 3 > 1.5 >= v(8) = 1
        {1, 150, 7, 7, -1, 4},
        {1, 150, 3, 3, -1, -1},
        {1, 150, 9, 10, -1, 8},
        // Past the end the scan starts at the last time point.
        {0, 150, 100, 100, -1, 6},
        {0, 150, 10, 10, -1, 6},
        {0, 150, 100, 100, 1, -1},
    };
    for (const DecodePath path : Paths()) {
        UsePath use(path);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "edge " << c.edge << " level " << c.level << " h " << c.h << " n "
                                            << c.n << " d " << c.d);
            EXPECT_EQ(Scan(VoltsChannel(raw), c.edge, c.level, c.h, c.n, c.d), c.expected);
        }
    }
}

TEST(FrontSearch, CalibrationInversionAndDivider) {
    const Bytes raw = Pack12(kSteps);
    FrontSource s = VoltsChannel(raw);
    s.inverted = true; // -0 -0 -2 -2 -0 -0 -3 -3 -1 -0 V
    EXPECT_EQ(Scan(s, 0, -150, 0, 10, 1), 4);
    EXPECT_EQ(Scan(s, 1, -150, 0, 10, 1), 2);
    s.inverted = false;
    s.inputDivider = 10; // volts and threshold both grow ten times
    EXPECT_EQ(Scan(s, 0, 150, 0, 10, 1), 2);
    s.zeroOffset = 16;   // one step: every value 1 V higher (x 10): 10 10 30 30 10 10 40 40 20 10
    EXPECT_EQ(Scan(s, 0, 350, 0, 10, 1), 6);
    EXPECT_DOUBLE_EQ(FrontThreshold(s, 0, 350), 35.0);
}

TEST(FrontSearch, LogicLinesBothFormats) {
    // Line 2 by time point: 0 1 1 0 0 1 0 0; the other lines noise.
    const std::vector<int> line = {0, 1, 1, 0, 0, 1, 0, 0};
    Bytes logic8, logic4((line.size() + 1) / 2);
    std::mt19937 rng(5);
    for (size_t t = 0; t < line.size(); ++t) {
        logic8.push_back(uint8_t((rng() & ~4u) | unsigned(line[t]) << 2));
        const uint8_t nibble = uint8_t((rng() & 0xB) | unsigned(line[t]) << 2);
        logic4[t / 2] |= uint8_t(t % 2 ? nibble << 4 : nibble);
    }
    struct Case {
        int edge;
        bool inverted;
        int64_t h, n;
        int d;
        int64_t expected;
    };
    const Case cases[] = {
        {0, false, 0, 8, 1, 1}, {0, false, 1, 7, 1, 5}, {1, false, 0, 8, 1, 3}, {1, false, 3, 5, 1, 6},
        {0, true, 0, 8, 1, 3},  {1, true, 0, 8, 1, 1},
        {0, false, 7, 7, -1, 5}, // v(4) = 0 < 1 <= v(5) = 1
        {1, false, 7, 7, -1, 6}, // v(5) = 1 > 0 >= v(6) = 0
        {0, false, 50, 50, -1, 5},
    };
    for (const DecodePath path : Paths()) {
        UsePath use(path);
        for (const Bytes* raw : {&logic8, &logic4}) {
            FrontSource s;
            s.format = raw == &logic8 ? FORMAT_LOGIC8 : FORMAT_LOGIC4;
            s.channelCount = raw == &logic8 ? 8 : 4;
            s.raw = raw->data();
            s.rawLength = raw->size();
            s.channel = 2;
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << "format " << s.format << " edge " << c.edge << " inverted "
                                                << c.inverted << " h " << c.h << " d " << c.d);
                s.inverted = c.inverted;
                EXPECT_EQ(Scan(s, c.edge, 0, c.h, c.n, c.d), c.expected);
            }
        }
    }
}

TEST(FrontSearch, RefusesWhatHasNoFronts) {
    const Bytes raw(30, 0x55);
    FrontSource s = VoltsChannel(raw);
    CFrontScanner scanner;
    s.format = FORMAT_RAW;
    EXPECT_FALSE(scanner.Prepare(s, 0, 0));
    s.format = FORMAT_ANALOG12;
    s.channel = 1; // one channel only
    EXPECT_FALSE(scanner.Prepare(s, 0, 0));
    s.format = FORMAT_LOGIC4;
    s.channelCount = 8;
    s.channel = 5; // four lines in a nibble
    EXPECT_FALSE(scanner.Prepare(s, 0, 0));
    s.raw = nullptr;
    s.channel = 0;
    EXPECT_FALSE(scanner.Prepare(s, 0, 0));
    EXPECT_EQ(scanner.Scan(0, 10, 1), -1);
}

// Random recordings of every format with fronts that are sometimes dense and
// sometimes thousands of time points apart, against the value-by-value scan.
TEST(FrontSearch, MatchesTheReferenceOnRandomData) {
    std::mt19937 rng(11);
    for (int round = 0; round < 60; ++round) {
        const int format = std::vector<int>{0, 1, 3, 4}[size_t(round % 4)];
        const bool digital = IsDigitalFormat(format);
        const uint32_t n = digital ? (format == FORMAT_LOGIC4 ? 4 : 8) : 1 + rng() % 8;
        // Mostly still data: a value holds for a random stretch.
        Bytes raw(2000 + rng() % 40000);
        const uint32_t hold = round % 3 == 0 ? 1 : 1 + rng() % 3000;
        uint8_t value = uint8_t(rng());
        for (size_t i = 0; i < raw.size(); ++i) {
            if (rng() % hold == 0) value = uint8_t(digital ? rng() : value + int(rng() % 9) - 4);
            raw[i] = digital ? value : uint8_t(value + (i % 5 == 4 || i % 3 == 2 ? rng() : 0));
        }
        FrontSource s;
        s.format = format;
        s.channelCount = n;
        s.raw = raw.data();
        s.rawLength = raw.size();
        s.channel = rng() % n;
        s.stepMillivolts = rng() % 2 ? 62.5f : 0.1f + float(rng() % 3000) / 1000.0f;
        s.zeroOffset = int16_t(int(rng() % 41) - 20);
        s.inputDivider = std::vector<int>{1, 10, 100}[rng() % 3];
        s.inverted = rng() % 2;
        const std::vector<double> v = Values(s);
        ASSERT_FALSE(v.empty());
        for (int probe = 0; probe < 12; ++probe) {
            const int edge = int(rng() % 2);
            // A level near a value of the data, sometimes exactly on it.
            const double near = v[rng() % v.size()];
            const int level = int(std::lround(near / s.inputDivider * 100.0)) + int(rng() % 3) - 1;
            const double threshold = Threshold(s, edge, level);
            const int64_t points = int64_t(v.size());
            const int64_t h = int64_t(rng() % uint64_t(points + 20)) - 5;
            const int64_t steps = rng() % 4 ? points : int64_t(rng() % 5000);
            const int d = rng() % 2 ? 1 : -1;
            CFrontScanner scanner;
            ASSERT_TRUE(scanner.Prepare(s, edge, level));
            ASSERT_EQ(scanner.TimePoints(), uint64_t(points));
            std::vector<int64_t> all;
            for (int64_t t = 1; t < points; ++t)
                if (IsFront(edge, v[size_t(t - 1)], v[size_t(t)], threshold)) all.push_back(t);
            for (const DecodePath path : Paths()) {
                UsePath use(path);
                SCOPED_TRACE(testing::Message() << "round " << round << " format " << format << " channels " << n
                                                << " channel " << s.channel << " edge " << edge << " level " << level
                                                << " h " << h << " n " << steps << " d " << d << " path "
                                                << int(path));
                EXPECT_EQ(scanner.Scan(h, steps, d), ReferenceScan(v, edge, threshold, h, steps, d));
                std::vector<int64_t> got;
                scanner.ForEachFront(0, points, [&](int64_t t) {
                    got.push_back(t);
                    return true;
                });
                EXPECT_EQ(got, all);
            }
        }
    }
}

TEST(FrontSearch, ForEachFrontKeepsToItsRangeAndStops) {
    // A square wave: rising fronts at 10, 30, 50, ...
    std::vector<int> codes(200);
    for (size_t t = 0; t < codes.size(); ++t) codes[t] = (t / 10) % 2 ? 2 : 0;
    const Bytes raw = Pack12(codes);
    CFrontScanner scanner;
    ASSERT_TRUE(scanner.Prepare(VoltsChannel(raw), 0, 100));
    std::vector<int64_t> got;
    const auto collect = [&](int64_t t) {
        got.push_back(t);
        return got.size() < 3;
    };
    EXPECT_EQ(scanner.ForEachFront(30, 1000, collect), 3u);
    EXPECT_EQ(got, (std::vector<int64_t>{30, 50, 70}));
    got.clear();
    EXPECT_EQ(scanner.ForEachFront(31, 69, [&](int64_t t) {
        got.push_back(t);
        return true;
    }), 1u);
    EXPECT_EQ(got, (std::vector<int64_t>{50}));
}

// The find-next command: start beside the centre division, messages, the
// repeat from the far end and the scroll position that centres the front.
TEST(FrontSearch, FindFrontCommand) {
    // Line 0 of a logic-8 recording: high in [1000, 2000), [3000, 4000), ...
    Bytes raw(10000);
    for (size_t t = 0; t < raw.size(); ++t) raw[t] = (t / 1000) % 2 ? 1 : 0;
    MemorySettingsStore profile;
    CScopeWnd scope(&profile, nullptr);
    scope.sampleFormat = FORMAT_LOGIC8;
    scope.channelCount = 8;
    scope.SetMode({raw.data(), uint32_t(raw.size()), 0, 45, 0});
    CFrontScanner scanner;
    ASSERT_TRUE(scanner.Prepare(scope, FindSettings{0, 0, 0, 0}));

    // Plot 1000 columns, 20 pixels a division: the centre division is 500.
    ViewPlacement view;
    struct Case {
        int64_t scroll;
        uint32_t zoom;
        int direction;
        bool farEnd;
        FindFrontStatus status;
        int64_t position, scrollPosition;
    };
    const Case cases[] = {
        {0, 1, 0, false, FindFrontStatus::Found, 1000, 500},
        {500, 1, 0, false, FindFrontStatus::Found, 3000, 2500}, // h = 1001
        {0, 1, 1, false, FindFrontStatus::BeginningReached, -1, 0},
        {2600, 1, 1, false, FindFrontStatus::Found, 3000, 2500}, // h = 3099: the latest rising front
        {9499, 1, 0, false, FindFrontStatus::EndReached, -1, 0},   // h = 10000
        {9498, 1, 0, false, FindFrontStatus::EndReached, -1, 0},   // h = 9999: one point left
        {9000, 1, 0, false, FindFrontStatus::NotFound, -1, 0},
        {9000, 1, 0, true, FindFrontStatus::Found, 1000, 500},
        {100000, 1, 1, false, FindFrontStatus::Found, 9000, 8500}, // starts at the last time point
        {1, 1, 1, false, FindFrontStatus::NotFound, -1, 0},
        {1, 1, 1, true, FindFrontStatus::Found, 9000, 8500},
        {30, 10, 0, false, FindFrontStatus::Found, 7000, 200},     // h = 300 + 5010; (7000 - 5000 + 5) / 10
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scroll " << c.scroll << " zoom " << c.zoom << " direction "
                                        << c.direction << " far end " << c.farEnd);
        view.scrollPosition = c.scroll;
        view.decimation = view.timeDivisor = c.zoom;
        const FindFrontResult r = FindFront(scanner, c.direction, view, c.farEnd);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.position, c.position);
        if (r.status == FindFrontStatus::Found) {
            EXPECT_EQ(r.scrollPosition, c.scrollPosition);
        }
    }
    EXPECT_EQ(FindFrontMessage(FindFrontStatus::BeginningReached), 61274u);
    EXPECT_EQ(LoadText(FindFrontMessage(FindFrontStatus::EndReached)), "End of the file has reached");
    EXPECT_EQ(FindFrontMessage(FindFrontStatus::NotFound), 61276u);
    EXPECT_EQ(FindFrontMessage(FindFrontStatus::Found), 0u);
}

// The calibration of a viewed file belongs to the channel index.
TEST(FrontSearch, SourceOfTheScopesStoredData) {
    const Bytes raw = Pack12({0, 0, 0, 0, 0, 4, 0, 4}); // channel 1: 0 0 4 4
    MemorySettingsStore profile;
    CScopeWnd scope(&profile, nullptr);
    FrontSource s;
    EXPECT_FALSE(FrontSourceOf(scope, 0, s)) << "no stored data";
    scope.sampleFormat = FORMAT_ANALOG12;
    scope.channelCount = 2;
    scope.stepMillivolts[1] = 62.5f;
    scope.inputDivider[1] = 10;
    scope.zeroOffset[1] = -16;
    scope.invertMask = 2;
    scope.SetMode({const_cast<uint8_t*>(raw.data()), uint32_t(raw.size()), 0, 45, 0});
    ASSERT_TRUE(FrontSourceOf(scope, 1, s));
    EXPECT_EQ(s.inputDivider, 10);
    EXPECT_TRUE(s.inverted);
    // Channel 1 reads -(4 - 1) x 10 = -30 V at time point 2.
    EXPECT_DOUBLE_EQ(FrontSampleVolts(4 * 16, s), -30.0);
    CFrontScanner scanner;
    ASSERT_TRUE(scanner.Prepare(scope, FindSettings{1, 0, 1, -200})); // falling through -20 V
    EXPECT_EQ(scanner.Scan(0, 4, 1), 2);
    EXPECT_FALSE(scanner.Prepare(scope, FindSettings{1, 0, 2, 0}));
}

} // namespace
} // namespace tarvex
