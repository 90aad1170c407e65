#pragma once
// The values at the two markers: the block the oscillogram view hands to the
// main frame after every live sweep and after every marker change while
// stopped, its 408-byte little-endian record, and its computation from the
// scope object's store (stored data) or from the ring a sweep was drawn from
// (live).
//
// Marker 1 is the measuring marker (in cursor mode its values are taken at
// the cursor), marker 2 the reference.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvex {

class CScopeWnd;
struct SweepRing;

constexpr size_t MARKER_VALUES_BYTES = 408;

// Per channel, in volts at the probe (logic lines: 0.0 or 1.0).
struct MarkerChannelValues {
    double mean = 0.0;
    double maximum = 0.0;
    double minimum = 0.0;
    bool operator==(const MarkerChannelValues&) const = default;
};
using MarkerChannelSet = std::array<MarkerChannelValues, 8>;

struct MarkerValues {
    MarkerChannelSet marker1{};
    MarkerChannelSet marker2{};
    // Time points (waveform views) or spectrum lines (spectrum view); -1 when
    // the marker is not set or its values could not be computed.
    int32_t marker1Position = -1;
    int32_t marker2Position = -1;
    int32_t cursorPosition = -1;
    bool operator==(const MarkerValues&) const = default;
};

// The record: bytes 0..7 and 404..407 are not ours and are written as zeros;
// the marker 1 triples (mean, maximum, minimum per channel) from byte 8, the
// marker 2 triples from byte 200, then the marker 1, marker 2 and cursor
// positions at 392, 396 and 400. Doubles are IEEE-754, all little-endian.
void SerializeMarkerValues(const MarkerValues& values, uint8_t out[MARKER_VALUES_BYTES]);
// False (out untouched) when fewer than 408 bytes are given.
bool ParseMarkerValues(const uint8_t* data, size_t size, MarkerValues& out);

// Where a finished block goes: the window queues it to the user-interface
// thread, the command-line tool and the tests keep it. `source` is
// MARKER_VALUES_LIVE after a live sweep (processing thread) or
// MARKER_VALUES_USER after a marker, cursor or scroll change while stopped
// (user-interface thread); a null block clears the read-outs. The block is
// only valid during the call.
constexpr int MARKER_VALUES_LIVE = 0;
constexpr int MARKER_VALUES_USER = 1;
class MarkerValuesSink {
public:
    virtual ~MarkerValuesSink() = default;
    virtual void PostMarkerValues(int source, const MarkerValues* values) = 0;
};

// One sample in volts at the probe: (sample + zero offset) x input divider x
// millivolts per step x 0.001, negated for an inverted channel. The
// calibration is the input's while live and the channel's own in stored data.
double SampleVolts(const CScopeWnd& scope, int channel, int32_t sample, bool live);

// Stored data: the values of every channel in use at `position`, a time
// point in the waveform view or a spectrum line in the spectrum view.
// Waveform view: the `timeDivisor` samples of the column starting there,
// decoded into the store (mean, maximum, minimum; logic lines: the one
// sample, 0 or 1). Spectrum view: the line of the spectrum the store holds,
// mean = maximum = minimum; only lines below `spectrumLines` (and below half
// the transform length) exist. False when nothing is there; out is then all
// zeros.
bool ValuesAtPosition(CScopeWnd& scope, int64_t position, uint32_t spectrumLines, MarkerChannelSet& out);

// The view's marker state while stopped.
struct StoredMarkerState {
    int32_t marker1 = -1;      // plot column; a time point in cursor mode (waveform view)
    int32_t marker2 = -1;      // time point (waveform view) or plot column (spectrum view)
    int32_t cursorColumn = -1; // plot column of the cursor, -1 outside the plot
    bool cursorMode = false;
    int64_t firstVisible = 0;     // first time point shown (waveform view)
    int32_t spectrumPosition = 0; // first line shown (spectrum view)
    uint32_t spectrumLines = 0;   // lines of the stored spectrum
};
// Recomputes marker `which` (1 or 2) of `block` from stored data: its
// position (a plot column becomes first visible + zoom x column, or line
// spectrumPosition + column) and its values there; marker 1 takes its values
// at the cursor in cursor mode and also sets the cursor position. A marker
// that is not set, or whose values cannot be computed, gets position -1.
void UpdateMarkerValues(CScopeWnd& scope, const StoredMarkerState& state, int which, MarkerValues& block);

// The live sweep's markers, in plot columns (-1 = not set).
struct LiveMarkerColumns {
    int32_t marker1 = -1;
    int32_t marker2 = -1;
    int32_t cursor = -1;
    bool cursorMode = false;
};
// Fills `block` from the ring a live sweep was just drawn from: column x shows
// frame startFrame + x of the ring (startFrame -1: the sweep ends at the
// ring's write position, as for PaintSweep), for x below `count`. Analog:
// the averaged point as mean, and where the ring keeps extremes the larger
// and smaller of the point's pair as maximum and minimum; logic lines 0 or 1.
// Spectrum view (`timeView` 0): the ring holds the spectrum lines from
// startFrame on, and only lines below `spectrumLines` count. Positions are
// time points from the sweep's start (column x `decimation`) in the waveform
// view and lines in the spectrum view.
void LiveMarkerValues(const CScopeWnd& scope, const SweepRing& ring, int32_t startFrame, uint32_t count,
                      uint32_t spectrumLines, const LiveMarkerColumns& columns, MarkerValues& block);

// What the measurement read-outs need to know about the view besides the
// block.
struct MarkerViewInfo {
    int channelCount = 0;
    int viewKind = 0;             // 0 analog waveform, 1 logic lines, 2 spectrum
    bool detailAvailable = false; // waveform view with more than one sample per column
    // Waveform views: `sampleRate` in samples per second; spectrum view: the
    // frequency step of one line, sampleRate / (divisor x 2^spectrumOrder).
    double rate = 0.0;
};
MarkerViewInfo MarkerViewInfoOf(const CScopeWnd& scope);

} // namespace tarvex
