/*
 * Turns a channel set-up and a time-base step into sampling parameters by table lookup and integer
 * arithmetic, with no state kept between calls. A caller gets a row from TimeBaseRow, an entry
 * from TimeBaseLookup, and passes that entry to DeriveTimeBase; the sweepBytes and decimation
 * found there are inputs of StoreSizeFor. The zoom functions stand apart: they map indices to a
 * 1-2-5 series of divisors and back, and pick the index at which a recording fits a width.
 */
#include "acquisition/TimeBase.h"

namespace tarvex {

namespace {

// period / decimation; unused slots at the end of a row are {0, 0}.
struct Step {
    uint16_t period;
    uint8_t decimation;
};

using Row = Step[TIMEBASE_MAX_ENTRIES];

// Indexed [generation 1, 2][divider off, on][row]. With the software divider
// the fast end of a row keeps the fastest hardware period and divides in
// software instead.
constexpr Row TABLES[2][2][TIMEBASE_ROWS] = {
    // Generation 1, software divider off.
    {{
         {{4, 1}, {8, 1}, {20, 1}, {40, 1}, {80, 1}, {200, 1}, {400, 1}, {400, 2}, {400, 5},
          {400, 10}, {400, 20}, {400, 50}, {400, 100}},
         {{8, 1}, {20, 1}, {40, 1}, {80, 1}, {200, 1}, {400, 1}, {400, 2}, {400, 5}, {400, 10},
          {400, 20}, {400, 50}, {400, 100}},
         {{20, 1}, {40, 1}, {80, 1}, {200, 1}, {400, 1}, {400, 2}, {400, 5}, {400, 10}, {400, 20},
          {400, 50}, {400, 100}},
         {{40, 1}, {80, 1}, {200, 1}, {400, 1}, {400, 2}, {400, 5}, {400, 10}, {400, 20},
          {400, 50}, {400, 100}},
         {{1, 1}, {2, 1}, {4, 1}, {10, 1}, {20, 1}, {40, 1}, {100, 1}, {200, 1}, {200, 2},
          {200, 5}, {200, 10}, {200, 20}, {200, 50}, {200, 100}},
         {{1, 1}, {2, 1}, {5, 1}, {10, 1}, {20, 1}, {50, 1}, {100, 1}, {200, 1}, {250, 2},
          {200, 5}, {200, 10}, {200, 25}, {200, 50}},
     },
     // Generation 1, software divider on.
     {
         {{4, 1}, {4, 2}, {4, 5}, {4, 10}, {8, 10}, {20, 10}, {40, 10}, {80, 10}, {200, 10},
          {400, 10}, {400, 20}, {400, 50}, {400, 100}},
         {{8, 1}, {10, 2}, {8, 5}, {8, 10}, {20, 10}, {40, 10}, {80, 10}, {200, 10}, {400, 10},
          {400, 20}, {400, 50}, {400, 100}},
         {{20, 1}, {20, 2}, {20, 4}, {20, 10}, {40, 10}, {80, 10}, {200, 10}, {400, 10},
          {400, 20}, {400, 50}, {400, 100}},
         {{40, 1}, {40, 2}, {40, 5}, {40, 10}, {80, 10}, {200, 10}, {400, 10}, {400, 20},
          {400, 50}, {400, 100}},
         {{1, 1}, {1, 2}, {1, 4}, {1, 10}, {2, 10}, {4, 10}, {10, 10}, {20, 10}, {40, 10},
          {100, 10}, {200, 10}, {200, 20}, {200, 50}, {200, 100}},
         {{1, 1}, {1, 2}, {1, 5}, {1, 10}, {2, 10}, {5, 10}, {10, 10}, {20, 10}, {25, 10},
          {50, 10}, {100, 10}, {200, 25}, {200, 50}},
     }},
    // Generation 2, software divider off. Both digital rows are the same.
    {{
         {{2, 1}, {4, 1}, {8, 1}, {20, 1}, {40, 1}, {80, 1}, {200, 1}, {400, 1}, {400, 2},
          {400, 5}, {400, 10}, {400, 20}, {400, 50}, {400, 100}},
         {{4, 1}, {8, 1}, {20, 1}, {40, 1}, {80, 1}, {200, 1}, {400, 1}, {400, 2}, {400, 5},
          {400, 10}, {400, 20}, {400, 50}, {400, 100}},
         {{8, 1}, {20, 1}, {40, 1}, {80, 1}, {200, 1}, {400, 1}, {400, 2}, {400, 5}, {400, 10},
          {400, 20}, {400, 50}, {400, 100}},
         {{20, 1}, {40, 1}, {80, 1}, {200, 1}, {400, 1}, {400, 2}, {400, 5}, {400, 10}, {400, 20},
          {400, 50}, {400, 100}},
         {{2, 1}, {4, 1}, {8, 1}, {20, 1}, {40, 1}, {80, 1}, {200, 1}, {400, 1}, {400, 2},
          {400, 5}, {400, 10}, {400, 20}, {400, 50}, {400, 100}},
         {{2, 1}, {4, 1}, {8, 1}, {20, 1}, {40, 1}, {80, 1}, {200, 1}, {400, 1}, {400, 2},
          {400, 5}, {400, 10}, {400, 20}, {400, 50}, {400, 100}},
     },
     // Generation 2, software divider on. Both digital rows are the same.
     {
         {{2, 1}, {2, 2}, {2, 4}, {2, 10}, {4, 10}, {8, 10}, {20, 10}, {40, 10}, {80, 10},
          {200, 10}, {400, 10}, {400, 20}, {400, 50}, {400, 100}},
         {{4, 1}, {4, 2}, {4, 5}, {4, 10}, {8, 10}, {20, 10}, {40, 10}, {80, 10}, {200, 10},
          {400, 10}, {400, 20}, {400, 50}, {400, 100}},
         {{8, 1}, {10, 2}, {8, 5}, {8, 10}, {20, 10}, {40, 10}, {80, 10}, {200, 10}, {400, 10},
          {400, 20}, {400, 50}, {400, 100}},
         {{20, 1}, {20, 2}, {20, 4}, {20, 10}, {40, 10}, {80, 10}, {200, 10}, {400, 10},
          {400, 20}, {400, 50}, {400, 100}},
         {{2, 1}, {2, 2}, {2, 4}, {2, 10}, {4, 10}, {8, 10}, {20, 10}, {40, 10}, {80, 10},
          {200, 10}, {400, 10}, {400, 20}, {400, 50}, {400, 100}},
         {{2, 1}, {2, 2}, {2, 4}, {2, 10}, {4, 10}, {8, 10}, {20, 10}, {40, 10}, {80, 10},
          {200, 10}, {400, 10}, {400, 20}, {400, 50}, {400, 100}},
     }},
};

// Counts up to the first zero period, so a gap inside a row would hide the entries after it. The
// bound covers rows with all 14 slots used, which have no terminating zero.
constexpr int CountOf(const Row& row) {
    int n = 0;
    while (n < TIMEBASE_MAX_ENTRIES && row[n].period != 0)
        ++n;
    return n;
}

const Row* FindRow(int generation, bool swDivider, int row) {
    if (row < 0 || row >= TIMEBASE_ROWS)
        return nullptr;
    return &TABLES[generation == 2 ? 1 : 0][swDivider ? 1 : 0][row];
}

} // namespace

int TimeBaseRow(bool digital, uint32_t channelCount) {
    if (digital)
        return channelCount == 4 ? 4 : 5;
    // Looks for the exponent: 3 channels pass 1 and 2 and stop at 4, giving row 2. The r < 3 bound
    // keeps 9 or more channels in row 3, and 0 channels stay in row 0.
    int r = 0;
    while (r < 3 && (1u << r) < channelCount)
        ++r;
    return r;
}

int TimeBaseEntryCount(int generation, bool swDivider, int row) {
    const Row* r = FindRow(generation, swDivider, row);
    return r ? CountOf(*r) : 0;
}

TimeBaseEntry TimeBaseLookup(int generation, bool swDivider, int row, int step) {
    const Row* r = FindRow(generation, swDivider, row);
    if (!r)
        return TimeBaseEntry{0, 0, 0};
    // The upper limit comes first and the lower one second, so that a row without entries (last =
    // -1) would still end at index 0. Generation 1 row 3 has 10 entries: step 12 becomes 9 and
    // gives {400, 100}.
    const int last = CountOf(*r) - 1;
    if (step > last)
        step = last;
    if (step < 0)
        step = 0;
    const Step& s = (*r)[step];
    return TimeBaseEntry{s.period, s.decimation, TIMEBASE_GRID_CODE};
}

TimeBaseDerived DeriveTimeBase(int generation, bool digital, uint32_t channelCount,
                               const TimeBaseEntry& e) {
    // Zero-filled here, so both early returns hand back all zeros; they must stay ahead of the
    // first assignment to d. The period check also keeps the divisions below from dividing by
    // zero.
    TimeBaseDerived d{};
    const uint32_t p = e.period;
    const bool gen2 = generation == 2;
    if (p == 0)
        return d;
    if (digital) {
        const bool fourLines = channelCount == 4;
        const uint32_t n = fourLines ? 4 : 8;
        if (gen2) {
            d.sampleRate = 1000000 / p;
            d.sweepBytes = fourLines ? (300000 / p) * 2 + 2560 : 600000 / p + 1280;
            d.quantum = 25000 / p;
        } else {
            d.sampleRate = (500000 / p * 4) / n;
            d.sweepBytes = fourLines ? (150000 / p) * 2 + 2560 : 150000 / p + 1280;
            d.quantum = 12500 / p;
        }
        d.periodSent = p;
    } else {
        const uint32_t n = channelCount;
        if (n < 1 || n > 8)
            return d;
        d.sampleRate = 1000000 / p;
        // The 1280 extra samples per channel, at 2 bytes each, make up the 2560 n fixed part that
        // StoreSizeFor takes off again. One channel at period 4 gives (150000 + 1280) * 1 * 2 =
        // 302560 bytes.
        d.sweepBytes = (600000 / p + 1280) * n * 2;
        d.quantum = n * 75000 / p;
        // The comparison guards an unsigned subtraction: 8 channels at period 40 send 40 - 32 = 8,
        // while 2 channels at period 8 send 0 instead of wrapping.
        d.periodSent = gen2 ? p : (p > 4 * n ? p - 4 * n : 0);
    }
    // 25 samples make a division, stretched by the decimation: analog period 4 is 250000 samples
    // per second, so 100 us, and with decimation 10 it is 1000 us.
    d.microsPerDivision = d.sampleRate ? e.decimation * (25 * 1000000 / d.sampleRate) : 0;
    d.decimation = e.decimation;
    d.gridCode = e.gridCode;
    d.period = e.period;
    return d;
}

uint32_t StoreSizeFor(int format, uint32_t channelCount, uint32_t sweepBytes,
                      uint32_t decimation) {
    const uint32_t k = decimation ? decimation : 1;
    if (format >= 0 && format <= 2) {
        const uint32_t n = channelCount;
        if (n == 0 || n > 8 || sweepBytes < 2560 * n)
            return 0;
        // Only the part beyond the fixed 2560 n is decimated; adding 2 n - 1 before the division
        // rounds the sum up to a whole multiple of 2 n bytes. With 3 channels, 16680 bytes and
        // decimation 7: 9000 / 7 = 1285, plus 7680 is 8965, rounded up to 8970.
        return ((sweepBytes - 2560 * n) / k + 2562 * n - 1) / (2 * n) * (2 * n);
    }
    if (format == 3 || format == 4) {
        if (sweepBytes < 1280)
            return 0;
        return (sweepBytes - 1280) / k + 1280;
    }
    return 0;
}

uint32_t ZoomDivisor(int index) {
    index = index < 0 ? 0 : index > ZOOM_STEP_LAST ? ZOOM_STEP_LAST : index;
    static constexpr uint32_t kMantissa[3] = {1, 2, 5};
    uint32_t d = kMantissa[index % 3];
    for (int decade = index / 3; decade > 0; --decade) d *= 10;
    return d;
}

int ZoomIndexOf(uint32_t divisor) {
    for (int i = 0; i < ZOOM_STEP_LAST; ++i)
        if (ZoomDivisor(i) >= divisor) return i;
    return ZOOM_STEP_LAST;
}

int FitZoomIndex(int64_t points, int64_t columns, int lastIndex) {
    if (lastIndex > ZOOM_STEP_LAST) lastIndex = ZOOM_STEP_LAST;
    if (columns < 1) return lastIndex < 0 ? 0 : lastIndex;
    // Rounds the column count up so that a partly filled last column counts: 10000 points in 976
    // columns need 1000 at divisor 10, too many, and 500 at 20, so index 4 is returned. The last
    // index is not tested, being the answer when no earlier one fits.
    for (int i = 0; i < lastIndex; ++i)
        if ((points + ZoomDivisor(i) - 1) / ZoomDivisor(i) <= columns) return i;
    return lastIndex < 0 ? 0 : lastIndex;
}

} // namespace tarvex
