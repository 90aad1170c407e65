#pragma once
// The byte layer of the oscillogram: the grid template, column lines and the
// trace rasterizer, all plain writes of palette indices into a Surface8.
#include <array>
#include <cstdint>

#include "display/Surface8.h"

namespace tarvex {

class CScopeWnd;

// Millivolts per division for the analog gain steps 0..6; the digital
// channels use steps 0..3 as a trace height of 1..4 divisions.
constexpr int kAmplitudeTable[7] = {50, 100, 200, 500, 1000, 2000, 5000};

// Grid code: low 3 bits = pixels between dots d, the rest = dots per division n.
inline int GridDotSpacing(uint32_t gridCode) { return int(gridCode & 7); }
inline int64_t GridDotsPerDivision(uint32_t gridCode) { return int64_t(gridCode >> 3); }
inline int64_t PixelsPerDivision(uint32_t gridCode) {
    return GridDotSpacing(gridCode) * GridDotsPerDivision(gridCode);
}

// Renders the grid template: a dotted lattice of square divisions whose
// bottom-left corner is at column 24, row 24. Code 0 leaves the template as
// it is (the caller only stores the code); a code with no dot spacing or no
// dots per division leaves it blank.
void BuildGrid(Surface8& tmpl, uint32_t gridCode);

// Sets (or XORs) `index` into the surface column of plot column x (surface
// column x + 24, at most the last column) over rows clientHeight + 25 down to
// 26, clamped into the surface.
void ColumnLine(Surface8& surface, int plotColumn, uint8_t index, bool xorMode, int clientHeight);

// Frames per pixel column: 2 when a column shows the (min, max) pair of its
// samples, that is with averaging off in the waveform view, stopped at a zoom
// above 1 or running with a decimation other than 1; 1 otherwise. A live
// ring without extremes (plug-in output, spectra) is always drawn with 1.
int SamplesPerColumn(bool running, bool averaging, bool waveformView, uint32_t zoom, uint32_t decimation);

// Everything the rasterizer reads, copied out of the scope object so that a
// drawing pass sees one consistent set.
struct TraceSetup {
    uint32_t channelCount = 1; // 1..8
    bool digital = false;      // one byte a frame, one line a bit
    int sampleBytes = 2;       // analog: 2 = signed 16-bit samples, 1 = unsigned bytes (raw format)
    bool running = false;      // live: calibration by input, else by channel
    int samplesPerColumn = 1;  // 1 or 2 (see SamplesPerColumn)
    int clientHeight = 0;
    int verticalShift = 0;
    int pixelsPerDivision = 20;
    double spectrumScale = 1.0; // stopped spectrum view: points fetched per line
    int plotTop = 0;            // client rows above it stay free (a scroll bar lies there)
    uint8_t colourBase = 1;     // channel c is drawn in palette index colourBase + c
    // Per display channel.
    std::array<int32_t, 8> offset{};   // zero line, pixels from the client top
    std::array<int32_t, 8> ampIndex{}; // gain step
    std::array<bool, 8> on{};
    std::array<bool, 8> inverted{};
    std::array<uint8_t, 8> input{};
    // Per input (per channel for stored data).
    std::array<float, 8> gain{}; // millivolts per step
    std::array<int16_t, 8> calOffset{};
};

// Reads the scope's settings for one drawing pass; s from SamplesPerColumn
// (set it to 1 where the ring has no extremes).
TraceSetup TraceSetupFrom(const CScopeWnd& scope, int clientHeight, int verticalShift, uint32_t gridCode);

// The fixed-point scale of an analog trace (rows = 4 * sample * scale / 2^32):
// gain * 2^30 / (amplitude / ppd) rounded half away from zero, multiplied by
// spectrumScale (truncated) when that is not 1, at most 2^31 - 1 in
// magnitude, negated for an inverted channel; 0 when it cannot be formed.
int64_t AnalogTraceScale(float gain, int ampIndex, int pixelsPerDivision, bool inverted, double spectrumScale);

// Draws every channel of `columns` pixel columns into the surface, from
// frame startFrame of the ring at `buffer` (ringLength bytes; the frames wrap
// at the last whole frame), into plot columns columnOffset, columnOffset + 1,
// ... (surface column 24 + plot column; columns outside the surface are
// skipped). A frame is channelCount samples (analog) or one byte (digital).
// With two samples per column a column takes two frames: live, the caller
// passes the extremes ring (twice the points ring's length) and twice the
// first point. Fewer than 2 columns draw nothing.
void RasterizeTraces(Surface8& surface, const TraceSetup& setup, const uint8_t* buffer, uint32_t ringLength,
                     int32_t startFrame, int columns, int columnOffset);

} // namespace tarvex
