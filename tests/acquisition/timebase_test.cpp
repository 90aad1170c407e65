/*
 * Checks the time-base arithmetic, the device error text and the zoom steps against numbers worked
 * out by hand. TimeBaseRow turns a channel or line count into a table row, TimeBaseLookup picks
 * the entry for a step, and DeriveTimeBase computes rate, sweep size and time per division from
 * it. StoreSizeFor then takes the sweep size and decimation, and the last time-base test runs this
 * whole chain for each table entry. The tests share no state and can run in any order.
 */
#include "acquisition/TimeBase.h"
#include "acquisition/RunControl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tarvex {
namespace {

constexpr uint32_t STORE_TOTAL = 9819200;

// A channel count that selects each row.
uint32_t ChannelsOfRow(int row) {
    // The index is not checked, so row must be 0 to 5. Rows 4 and 5 are the digital ones; on
    // generation 1 their line count enters the sample rate, so a wrong number here would change
    // the time per division that TableShape compares.
    constexpr uint32_t counts[TIMEBASE_ROWS] = {1, 2, 4, 8, 4, 8};
    return counts[row];
}

TEST(TimeBase, RowOfChannelSetUp) {
    struct Case {
        bool digital;
        uint32_t n;
        int row;
    };
    // Analog counts go up to the next row that holds them: 3 shares row 2 with 4, and 5 to 8 share
    // row 3. Counts outside 1 to 8 still get a row (0 gives row 0, 9 gives row 3); it is
    // DeriveTimeBase that turns them down.
    const Case cases[] = {
        {false, 1, 0}, {false, 2, 1}, {false, 3, 2}, {false, 4, 2}, {false, 5, 3},
        {false, 8, 3}, {false, 0, 0}, {false, 9, 3}, {true, 4, 4},  {true, 8, 5},
        {true, 2, 5}, // anything but 4 lines is the 8-line set-up
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeBaseRow(c.digital, c.n), c.row) << c.digital << " " << c.n;
}

// Transcription checks of the four tables: entry counts per row, the grid,
// time per division rising along every row, identical digital rows on
// generation 2, and the limiting of the step.
TEST(TimeBase, TableShape) {
    // Indexed by generation - 1, then row. The sw flag has no place in it because both settings
    // must have the same number of entries.
    constexpr int counts[2][TIMEBASE_ROWS] = {{13, 12, 11, 10, 14, 13}, {14, 13, 12, 11, 14, 14}};
    for (int gen = 1; gen <= 2; ++gen) {
        for (bool sw : {false, true}) {
            for (int row = 0; row < TIMEBASE_ROWS; ++row) {
                SCOPED_TRACE("generation " + std::to_string(gen) + " sw " + std::to_string(sw) +
                             " row " + std::to_string(row));
                const int count = TimeBaseEntryCount(gen, sw, row);
                EXPECT_EQ(count, counts[gen - 1][row]);
                // Fatal on purpose: with an empty row, count - 1 below would no longer name a last
                // entry.
                ASSERT_GT(count, 0);
                const bool digital = row >= 4;
                // Starting at 0 also makes the first step prove that its time per division is not
                // zero.
                uint32_t lastMicros = 0;
                for (int step = 0; step < count; ++step) {
                    const TimeBaseEntry e = TimeBaseLookup(gen, sw, row, step);
                    EXPECT_EQ(e.gridCode, 45);
                    EXPECT_GT(e.decimation, 0);
                    const uint32_t micros =
                        DeriveTimeBase(gen, digital, ChannelsOfRow(row), e).microsPerDivision;
                    EXPECT_GT(micros, lastMicros) << "step " << step;
                    lastMicros = micros;
                }
                const TimeBaseEntry first = TimeBaseLookup(gen, sw, row, 0);
                const TimeBaseEntry last = TimeBaseLookup(gen, sw, row, count - 1);
                // The first step past the end, the one after it and a far one must all give the
                // last entry; a negative step gives the first.
                for (int step : {count, count + 1, 1000}) {
                    const TimeBaseEntry e = TimeBaseLookup(gen, sw, row, step);
                    EXPECT_EQ(e.period, last.period);
                    EXPECT_EQ(e.decimation, last.decimation);
                }
                EXPECT_EQ(TimeBaseLookup(gen, sw, row, -1).period, first.period);
                EXPECT_EQ(TimeBaseLookup(gen, sw, row, -1).decimation, first.decimation);
                // Comparing with the same step of row 4 is meaningful because both digital rows of
                // generation 2 have 14 entries. Generation 1 has 14 and 13, so its rows cannot
                // match.
                if (gen == 2 && row == 5) {
                    for (int step = 0; step < count; ++step) {
                        EXPECT_EQ(TimeBaseLookup(gen, sw, 5, step).period,
                                  TimeBaseLookup(gen, sw, 4, step).period);
                        EXPECT_EQ(TimeBaseLookup(gen, sw, 5, step).decimation,
                                  TimeBaseLookup(gen, sw, 4, step).decimation);
                    }
                }
            }
        }
    }
    // Any generation other than 2 (0 = not identified) reads the generation 1 tables.
    EXPECT_EQ(TimeBaseLookup(0, false, 0, 0).period, 4);
    EXPECT_EQ(TimeBaseEntryCount(0, true, 0), 13);
    // Rows outside the tables.
    EXPECT_EQ(TimeBaseEntryCount(1, false, 6), 0);
    EXPECT_EQ(TimeBaseEntryCount(2, false, -1), 0);
    // A row outside the tables yields period 0, which DeriveTimeBase answers with zeros, so a bad
    // row ends in empty results and not in a division by zero.
    EXPECT_EQ(TimeBaseLookup(1, false, 6, 0).period, 0);
}

TEST(TimeBase, DerivedValues) {
    struct Case {
        int gen;
        bool sw;
        bool digital;
        uint32_t n;
        // The step as requested, which may lie beyond the row; period and decimation below are
        // those of the entry really used.
        int step;
        uint16_t period;
        uint8_t decimation;
        // The analog rate is 1000000 / period, whatever the channel count: period 4 gives 250000.
        // Decimation leaves the rate alone but stretches micros, which is 25 * decimation sample
        // intervals: 400/100 gives 2500 samples a second, 400 us each, and 25 * 100 * 400 =
        // 1000000. On generation 1 the digital rate is 2000000 / (period * lines), so period 200
        // gives 2500 with 4 lines and 1250 with 8.
        uint32_t sampleRate, sweepBytes, quantum, periodSent, micros;
    };
    const Case cases[] = {
        // Generation 1, one analog channel, fastest step: the period sent is 0.
        {1, false, false, 1, 0, 4, 1, 250000, 302560, 18750, 0, 100},
        // A step beyond the row is limited to its last entry (400/100).
        {1, false, false, 1, 99, 400, 100, 2500, 5560, 187, 396, 1000000},
        // Three analog channels use row 2.
        {1, false, false, 3, 0, 20, 1, 50000, 187680, 11250, 8, 500},
        {1, false, false, 3, 10, 400, 100, 2500, 16680, 562, 388, 1000000},
        {1, true, false, 2, 1, 10, 2, 100000, 245120, 15000, 2, 500},
        // Generation 1 digital: the rate is shared by the lines.
        {1, false, true, 4, 0, 1, 1, 500000, 302560, 12500, 1, 50},
        {1, false, true, 4, 8, 200, 2, 2500, 4060, 62, 200, 20000},
        {1, false, true, 8, 8, 250, 2, 1000, 1880, 50, 250, 50000},
        {1, false, true, 8, 11, 200, 25, 1250, 2030, 62, 200, 500000},
        // Generation 2.
        {2, false, true, 8, 0, 2, 1, 500000, 301280, 12500, 2, 50},
        {2, false, true, 4, 13, 400, 100, 2500, 4060, 62, 400, 1000000},
        {2, true, false, 8, 2, 20, 4, 50000, 500480, 30000, 20, 2000},
        {2, true, false, 5, 1, 20, 2, 50000, 312800, 18750, 20, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("generation " + std::to_string(c.gen) + " sw " + std::to_string(c.sw) +
                     " digital " + std::to_string(c.digital) + " n " + std::to_string(c.n) +
                     " step " + std::to_string(c.step));
        const TimeBaseEntry e =
            TimeBaseLookup(c.gen, c.sw, TimeBaseRow(c.digital, c.n), c.step);
        const TimeBaseDerived d = DeriveTimeBase(c.gen, c.digital, c.n, e);
        EXPECT_EQ(d.period, c.period);
        EXPECT_EQ(d.decimation, c.decimation);
        EXPECT_EQ(d.gridCode, 45);
        EXPECT_EQ(d.sampleRate, c.sampleRate);
        // The analog sizes follow channels * (rate * 6 / 5 + 2560): three channels at 50000 give 3
        // * (60000 + 2560) = 187680. The digital ones are rate * 3 / 5 plus 2560 for 4 lines or
        // 1280 for 8, so 8 lines at 1000 give 600 + 1280 = 1880.
        EXPECT_EQ(d.sweepBytes, c.sweepBytes);
        // Analog quanta are channels * rate * 3 / 40 with the fraction dropped: 2500 * 3 / 40 =
        // 187.5 becomes 187.
        EXPECT_EQ(d.quantum, c.quantum);
        // Generation 1 analog sends the period less 4 for each channel: 20 with three channels is
        // sent as 8. Digital set-ups and generation 2 send it unchanged.
        EXPECT_EQ(d.periodSent, c.periodSent);
        EXPECT_EQ(d.microsPerDivision, c.micros);
    }
}

TEST(TimeBase, DeriveRejectsImpossibleInput) {
    // The rate divides by the period, so 0 has to be caught first, on both generations and for
    // analog and digital alike.
    const TimeBaseEntry zeroPeriod{0, 1, 45};
    for (int gen : {1, 2}) {
        for (bool digital : {false, true}) {
            const TimeBaseDerived d = DeriveTimeBase(gen, digital, digital ? 8 : 1, zeroPeriod);
            EXPECT_EQ(d.sampleRate, 0u);
            EXPECT_EQ(d.sweepBytes, 0u);
            EXPECT_EQ(d.quantum, 0u);
            EXPECT_EQ(d.microsPerDivision, 0u);
        }
    }
    const TimeBaseEntry e{40, 1, 45};
    EXPECT_EQ(DeriveTimeBase(1, false, 0, e).sweepBytes, 0u);
    EXPECT_EQ(DeriveTimeBase(1, false, 9, e).sweepBytes, 0u);
    // More channels than the period allows: the period sent stops at 0.
    EXPECT_EQ(DeriveTimeBase(1, false, 8, TimeBaseEntry{4, 1, 45}).periodSent, 0u);
}

TEST(TimeBase, StoreSize) {
    struct Case {
        int format;
        uint32_t n, sweepBytes, decimation, storeSize;
    };
    // The expected sizes keep a fixed part whole, 2560 bytes a channel for formats 0 and 1 and
    // 1280 bytes for 3 and 4, and divide only the rest by the decimation. For {3, 4, 4060, 2} that
    // is (4060 - 1280) / 2 + 1280 = 2670. A sweep shorter than its fixed part, such as 5000 bytes
    // for two channels (5120), gives 0, as do format 5 and a count of 0.
    const Case cases[] = {
        {1, 1, 302560, 1, 302560},
        {1, 1, 302560, 10, 32560},
        {1, 3, 16680, 100, 7770}, // 9000 / 100 + 7685 = 7775, down to a multiple of 6
        {0, 2, 245120, 2, 125120},
        {3, 4, 4060, 2, 2670},
        {4, 8, 1880, 0, 1880}, // decimation 0 counts as 1
        {4, 8, 2030, 25, 1310},
        {5, 1, 302560, 1, 0},
        {1, 0, 302560, 1, 0},
        {1, 2, 5000, 1, 0},
        {3, 4, 1000, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StoreSizeFor(c.format, c.n, c.sweepBytes, c.decimation), c.storeSize)
            << c.format << " " << c.n << " " << c.sweepBytes << " " << c.decimation;
}

// Decoded ring, extremes ring and unpack ring of every entry fit the store.
TEST(TimeBase, EveryEntryFitsTheStore) {
    for (int gen = 1; gen <= 2; ++gen) {
        for (bool sw : {false, true}) {
            for (int row = 0; row < TIMEBASE_ROWS; ++row) {
                const bool digital = row >= 4;
                for (uint32_t n = 1; n <= 8; ++n) {
                    // Several counts share a row but differ in sweep size, so each one is tried.
                    // Digital counts other than 4 and 8 are skipped because TimeBaseRow would send
                    // them to the 8-line row.
                    if (TimeBaseRow(digital, n) != row || (digital && n != 4 && n != 8))
                        continue;
                    const int format = !digital ? 1 : (n == 4 ? 3 : 4);
                    for (int step = 0; step < TimeBaseEntryCount(gen, sw, row); ++step) {
                        const TimeBaseDerived d =
                            DeriveTimeBase(gen, digital, n, TimeBaseLookup(gen, sw, row, step));
                        const uint32_t store =
                            StoreSizeFor(format, n, d.sweepBytes, d.decimation);
                        // StoreSizeFor reports bad input as 0, which would pass the upper limit
                        // below unnoticed.
                        EXPECT_GT(store, 0u);
                        EXPECT_LT(3 * store + d.sweepBytes, STORE_TOTAL)
                            << "generation " << gen << " sw " << sw << " row " << row << " n "
                            << n << " step " << step;
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace tarvex

// Device errors without a message of their own.
TEST(RunControl, SystemErrorText) {
    // Only the positive errno value goes through strerror. The others are printed as eight hex
    // digits of the 32-bit pattern, so -5 reads FFFFFFFB, and 0 is not shown as a success text.
    EXPECT_EQ(tarvex::SystemErrorText(2), std::strerror(2)) << "an error number keeps the system's text";
    EXPECT_EQ(tarvex::SystemErrorText(0xC0000001), "Error 0xC0000001");
    EXPECT_EQ(tarvex::SystemErrorText(-5), "Error 0xFFFFFFFB");
    EXPECT_EQ(tarvex::SystemErrorText(0), "Error 0x00000000");
}

namespace tarvex {

// Index i stands for 1, 2 or 5 times 10 to the power i / 3: index 7 is 2 * 100 = 200. Indexes
// outside the range are limited to its ends, and ZoomIndexOf goes up to the next step when a
// divisor lies between two, so 201 gives the index of 500.
TEST(ZoomSteps, SpinStepsContinueInTheSameRhythm) {
    const uint32_t want[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(ZoomDivisor(i), want[i]) << i;
    EXPECT_EQ(ZoomDivisor(-3), 1u);
    EXPECT_EQ(ZoomDivisor(ZOOM_STEP_LAST + 5), ZoomDivisor(ZOOM_STEP_LAST));
    EXPECT_EQ(ZoomIndexOf(200), 7);
    EXPECT_EQ(ZoomIndexOf(201), 8);
    EXPECT_EQ(ZoomIndexOf(0), 0);
}

TEST(ZoomSteps, FitIsTheFirstStepWhoseColumnsFit) {
    struct Case {
        // 64 bits, as one case has 10000000000 points, more than 32 bits hold.
        int64_t points, columns;
        int last, want;
    } cases[] = {
        {100, 400, ZOOM_STEP_LAST, 0},        // shorter than the plot: 1:1
        {400, 400, ZOOM_STEP_LAST, 0},        // exactly the plot
        {401, 400, ZOOM_STEP_LAST, 1},        // one more point: two a column
        {80001, 400, ZOOM_STEP_LAST, 8},      // just past 1:200 -> 1:500
        {10000000000, 400, ZOOM_STEP_LAST, 20}, // beyond every step: the last one
        {80001, 400, 10, 8},
        {10000000, 400, 10, 10},               // the caller's last step limits it
        {5000, 0, ZOOM_STEP_LAST, ZOOM_STEP_LAST},
    };
    // A partly filled column counts as a whole one: 80001 points at 1:200 need 401 columns, one
    // too many for 400, hence step 8. With 0 columns nothing can fit and the last step is
    // returned.
    for (const Case& c : cases)
        EXPECT_EQ(FitZoomIndex(c.points, c.columns, c.last), c.want) << c.points << " / " << c.columns;
}

} // namespace tarvex
