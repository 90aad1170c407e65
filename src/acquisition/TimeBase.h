#pragma once
// The time-base tables and the values derived from one entry: the hardware
// sample period, the software decimation, the grid, the live ring sizes and
// the notification quantum of the stream request.
//
// Four tables of six rows: generation 1 or 2 instrument, software sampling
// divider off or on. The row follows from the channel set-up; the step picks
// an entry in the row. Everything here is a pure function.
#include <cstdint>

namespace tarvex {

// One step of the time base: period in microseconds between hardware samples
// of one channel, software decimation, grid code (45 everywhere: dots 5 pixels
// apart, 5 dots per division, 25 pixels per division).
struct TimeBaseEntry {
    uint16_t period;
    uint8_t decimation;
    int16_t gridCode;
};

constexpr int TIMEBASE_ROWS = 6;
constexpr int TIMEBASE_MAX_ENTRIES = 14;
constexpr int16_t TIMEBASE_GRID_CODE = 45;

// Row of a channel set-up. Analog n channels: the smallest r with 2^r >= n
// (n is first limited to 1..8, giving rows 0..3). Digital: 4 lines -> row 4,
// any other count means 8 lines -> row 5.
int TimeBaseRow(bool digital, uint32_t channelCount);

// Entries in a row. generation 2 selects the generation 2 tables, any other
// value the generation 1 tables. 0 for a row outside 0..5.
int TimeBaseEntryCount(int generation, bool swDivider, int row);

// The entry at `step` of a row; step is first limited to 0..count-1.
// A row outside 0..5 gives an all-zero entry.
TimeBaseEntry TimeBaseLookup(int generation, bool swDivider, int row, int step);

struct TimeBaseDerived {
    uint32_t sampleRate;        // per channel, samples per second
    uint32_t sweepBytes;        // for the scope mode record
    uint32_t quantum;           // notification quantum of the stream request
    uint32_t periodSent;        // period value sent to the instrument
    uint32_t microsPerDivision; // time per division shown
    uint32_t decimation;
    int16_t gridCode;
    uint16_t period;
};

// Values for an entry with the given channel set-up (integer arithmetic,
// truncating divisions in a fixed order). Digital channel counts other than 4
// mean 8 lines. A period of 0, or an analog count outside 1..8, gives all
// zeros. On generation 1 the analog period sent is the period less 4 per
// channel (0 for one channel at 4 us), never below 0.
TimeBaseDerived DeriveTimeBase(int generation, bool digital, uint32_t channelCount,
                               const TimeBaseEntry& e);

// Length in bytes of the decoded live ring (`storeSize`) for a sample format
// (0-4), channel count, sweep bytes and decimation (0 counts as 1):
//   formats 0-2: ((sweepBytes - 2560 n) / decimation + 2562 n - 1) / (2 n) * 2 n
//   formats 3-4: (sweepBytes - 1280) / decimation + 1280
// 0 for an unknown format, formats 0-2 with a channel count outside 1..8, or
// sweep bytes below the fixed part (2560 n, respectively 1280).
uint32_t StoreSizeFor(int format, uint32_t channelCount, uint32_t sweepBytes,
                      uint32_t decimation);

// Zoom steps of stored data (time points per pixel column): the steps of the
// zoom spin 1, 2, 5, 10, 20, 50, 100, 200 (indices 0..7), continued in the
// same 1-2-5 rhythm (500, 1000, 2000, ...) for views that show more of a
// recording than 1:200 can. Indices below 0 count as 0, above
// ZOOM_STEP_LAST as ZOOM_STEP_LAST.
constexpr int ZOOM_SPIN_LAST = 7;
constexpr int ZOOM_STEP_LAST = 20; // 5 000 000 points a column
uint32_t ZoomDivisor(int index);
// The first step whose divisor is at least `divisor` (ZOOM_STEP_LAST when
// none is).
int ZoomIndexOf(uint32_t divisor);
// The smallest step, not beyond `lastIndex`, at which `points` time points
// fit into `columns` pixel columns; lastIndex when none does.
int FitZoomIndex(int64_t points, int64_t columns, int lastIndex);

} // namespace tarvex
