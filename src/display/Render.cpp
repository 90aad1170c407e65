#include "display/Render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "acquisition/ScopeWnd.h"
#include "platform/Bytes.h"

namespace tarvex {

void BuildGrid(Surface8& tmpl, uint32_t gridCode) {
    if (gridCode == 0) return;
    tmpl.Fill(kBlackIndex);
    const int64_t d = GridDotSpacing(gridCode);
    const int64_t n = GridDotsPerDivision(gridCode);
    const int64_t ppd = d * n;
    const int64_t width = tmpl.Width(), height = tmpl.Height();
    if (d == 0 || n == 0 || width <= kPlotLeft || height <= kPlotLeft) return;

    // The plot's bottom edge: a dot every d pixels.
    uint8_t* edge = tmpl.Row(kPlotLeft);
    const int64_t dots = (width - kPlotLeft) / d;
    for (int64_t k = 0; k < dots; ++k) edge[kPlotLeft + k * d] = kGridIndex;

    // The dots of the division lines above it, up to the next edge.
    for (int64_t k = 0; k <= (width - kPlotLeft) / ppd; ++k) {
        const int64_t column = kPlotLeft + k * ppd;
        if (column >= width) break;
        for (int64_t i = 1; i < n; ++i) {
            const int64_t row = kPlotLeft + i * d;
            if (row >= height) break;
            tmpl.Row(int(row))[column] = kGridIndex;
        }
    }

    // One division's rows (all but its top one), repeated upward.
    const int64_t blockRows = ppd - 1;
    if (blockRows <= 0) return;
    const size_t blockBytes = size_t(blockRows) * size_t(tmpl.Stride());
    for (int64_t j = 1; j < (height - kPlotLeft) / ppd; ++j)
        std::memcpy(tmpl.Row(int(kPlotLeft + j * ppd)), tmpl.Row(kPlotLeft), blockBytes);
}

void ColumnLine(Surface8& surface, int plotColumn, uint8_t index, bool xorMode, int clientHeight) {
    if (surface.Width() <= 0 || surface.Height() <= 0) return;
    const int64_t column = std::min<int64_t>(int64_t(plotColumn) + kPlotLeft, surface.Width() - 1);
    if (column < 0) return;
    const int64_t top = std::min<int64_t>(int64_t(clientHeight) + 25, surface.Height() - 1);
    const int64_t bottom = 26;
    for (int64_t r = bottom; r <= top; ++r) {
        uint8_t& px = surface.Row(int(r))[column];
        px = xorMode ? uint8_t(px ^ index) : index;
    }
}

int SamplesPerColumn(bool running, bool averaging, bool waveformView, uint32_t zoom, uint32_t decimation) {
    if (averaging || !waveformView) return 1;
    return (running ? decimation != 1 : zoom > 1) ? 2 : 1;
}

TraceSetup TraceSetupFrom(const CScopeWnd& scope, int clientHeight, int verticalShift, uint32_t gridCode) {
    TraceSetup s;
    const int format = scope.sampleFormat.load();
    s.channelCount = std::clamp(scope.channelCount.load(), 1u, 8u);
    s.digital = IsDigitalFormat(format);
    s.sampleBytes = format == FORMAT_RAW ? 1 : 2;
    s.running = scope.State() == ScopeState::Live;
    const bool waveform = scope.timeView.load() != 0;
    s.samplesPerColumn = SamplesPerColumn(s.running, scope.averaging.load() != 0, waveform,
                                          scope.timeDivisor.load(), scope.decimation.load());
    s.clientHeight = clientHeight;
    s.verticalShift = verticalShift;
    s.pixelsPerDivision = int(std::min<int64_t>(PixelsPerDivision(gridCode), INT32_MAX));
    s.spectrumScale = !s.running && !waveform ? scope.pointsPerColumn : 1.0;
    const uint8_t invert = scope.invertMask.load();
    for (size_t c = 0; c < 8; ++c) {
        s.offset[c] = scope.channelPosition[c];
        s.ampIndex[c] = scope.channelGain[c];
        s.on[c] = scope.channelOn[c].load() != 0;
        s.inverted[c] = ((invert >> c) & 1) != 0;
        s.input[c] = scope.channelInput[c].load();
        s.gain[c] = scope.stepMillivolts[c].load();
        s.calOffset[c] = scope.zeroOffset[c].load();
    }
    return s;
}

int64_t AnalogTraceScale(float gain, int ampIndex, int pixelsPerDivision, bool inverted, double spectrumScale) {
    constexpr double kLimit = 2147483647.0;
    const int amplitude = kAmplitudeTable[std::clamp(ampIndex, 0, 6)];
    double scale = std::round(double(gain) * 1073741824.0 / (double(amplitude) / pixelsPerDivision));
    if (std::isnan(scale)) return 0;
    scale = std::clamp(scale, -kLimit, kLimit);
    if (spectrumScale != 1.0) {
        const double product = std::trunc(scale * spectrumScale);
        if (std::isnan(product)) return 0;
        scale = std::fabs(product) > kLimit ? std::copysign(kLimit, product) : product;
    }
    const int64_t s = int64_t(scale);
    return inverted ? -s : s;
}

namespace {

// Frames of the ring, read one after another from a start frame, wrapping
// at the ring's last whole frame.
class FrameReader {
public:
    FrameReader(const uint8_t* buffer, uint32_t frames, uint32_t frameBytes, int32_t startFrame, uint32_t at)
        : buffer_(buffer), frames_(frames), frameBytes_(frameBytes), at_(at) {
        int64_t f = int64_t(startFrame) % int64_t(frames);
        if (f < 0) f += frames;
        frame_ = uint32_t(f);
    }
    // The bytes of the current frame at the reader's offset; then the next frame.
    const uint8_t* Next() {
        const uint8_t* p = buffer_ + size_t(frame_) * frameBytes_ + at_;
        if (++frame_ == frames_) frame_ = 0;
        return p;
    }

private:
    const uint8_t* buffer_;
    uint32_t frames_, frameBytes_, at_, frame_;
};

// Draws vertical runs of one channel into a surface.
class TracePen {
public:
    TracePen(Surface8& surface, int columnOffset, uint8_t index)
        : bits_(surface.Bits()), stride_(size_t(surface.Stride())), width_(surface.Width()),
          first_(int64_t(kPlotLeft) + columnOffset), index_(index) {}

    // Rows low .. high (both inside the surface) of plot column `column`
    // relative to the column offset.
    void Run(int64_t column, int64_t low, int64_t high) {
        const int64_t x = first_ + column;
        if (x < 0 || x >= width_) return;
        uint8_t* p = bits_ + size_t(low) * stride_ + size_t(x);
        uint8_t* const last = bits_ + size_t(high) * stride_ + size_t(x);
        for (; p <= last; p += stride_) *p = index_;
    }

private:
    uint8_t* bits_;
    size_t stride_;
    int64_t width_;
    int64_t first_;
    uint8_t index_;
};

// Every column of a trace gets one vertical run: the pieces the joining
// rules give it all contain the column's own sample row, so they make up
// one run from their lowest to their highest row.
template <typename RowOf>
void DrawChannel(TracePen& pen, FrameReader& frames, int samplesPerColumn, int columns, RowOf rowOf) {
    int64_t previous = rowOf(frames.Next());
    if (samplesPerColumn == 2) {
        // Both frames of a column, joined to each other and to the last
        // frame of the column before.
        int64_t a = previous;
        for (int64_t k = 0; k < columns; ++k) {
            if (k > 0) a = rowOf(frames.Next());
            const int64_t b = rowOf(frames.Next());
            pen.Run(k, std::min({previous, a, b}), std::max({previous, a, b}));
            previous = b;
        }
        return;
    }
    // One sample a column. An unchanged row puts a pixel into this column
    // and the next; a change splits the rows from the old to the new one,
    // half (rounded down) into this column and the rest into the next.
    int64_t low = INT64_MAX, high = INT64_MIN; // what the column before left in this one
    for (int64_t k = 1; k < columns; ++k) {
        const int64_t row = rowOf(frames.Next());
        const int64_t dir = row >= previous ? 1 : -1;
        const int64_t half = ((row - previous) * dir + 1) / 2; // 0 when unchanged
        const int64_t end = previous + dir * std::max<int64_t>(half - 1, 0);
        pen.Run(k - 1, std::min({low, previous, end}), std::max({high, previous, end}));
        const int64_t rest = previous + dir * half;
        low = std::min(rest, row);
        high = std::max(rest, row);
        previous = row;
    }
    pen.Run(columns - 1, low, high);
}

} // namespace

void RasterizeTraces(Surface8& surface, const TraceSetup& setup, const uint8_t* buffer, uint32_t ringLength,
                     int32_t startFrame, int columns, int columnOffset) {
    // Traces stay below the top 14 rows of the surface, and below the plot
    // top when something covers the client's top rows.
    int64_t topRow = int64_t(surface.Height()) - 15;
    if (setup.plotTop > 0) topRow = std::min<int64_t>(topRow, int64_t(setup.clientHeight) - setup.plotTop);
    if (!buffer || columns < 2 || topRow < 0 || surface.Width() <= 0) return;
    const uint32_t channels = std::clamp(setup.channelCount, 1u, 8u);
    const uint32_t sampleBytes = setup.sampleBytes == 1 ? 1 : 2;
    const uint32_t frameBytes = setup.digital ? 1 : channels * sampleBytes;
    const uint32_t frames = ringLength / frameBytes;
    if (frames == 0) return;
    const int samplesPerColumn = setup.samplesPerColumn == 2 ? 2 : 1;
    const auto clampRow = [topRow](int64_t r) { return std::clamp<int64_t>(r, 0, topRow); };

    for (uint32_t c = 0; c < channels; ++c) {
        const int64_t r0 = int64_t(setup.clientHeight) - setup.offset[c] + setup.verticalShift;
        TracePen pen(surface, columnOffset, uint8_t(setup.colourBase + c));

        if (setup.digital) {
            const uint32_t line = setup.input[c];
            if (!setup.on[c] || line >= 8) continue;
            int64_t h = int64_t((setup.ampIndex[c] & 3) + 1) * setup.pixelsPerDivision;
            int64_t base = r0;
            if (base < 0) {
                h = std::max<int64_t>(0, h + base);
                base = 0;
            }
            if (base >= topRow) base = topRow;
            if (base + h >= topRow) h = topRow - base;
            if (setup.inverted[c]) {
                base += h;
                h = -h;
            }
            const int64_t low = clampRow(base), high = clampRow(base + h);
            FrameReader reader(buffer, frames, frameBytes, startFrame, 0);
            DrawChannel(pen, reader, samplesPerColumn, columns,
                        [&](const uint8_t* p) { return ((*p >> line) & 1) ? high : low; });
            continue;
        }

        if (!setup.on[c]) continue;
        const size_t i = setup.running ? size_t(setup.input[c] & 7) : size_t(c);
        const int64_t scale = AnalogTraceScale(setup.gain[i], setup.ampIndex[c], setup.pixelsPerDivision,
                                               setup.inverted[c], setup.spectrumScale);
        if (scale == 0) continue;
        const int64_t cal = setup.calOffset[i];
        FrameReader reader(buffer, frames, frameBytes, startFrame, c * sampleBytes);
        // 4 * (v + cal) * scale stays below 2^51 in magnitude.
        const auto rowOf = [&](int64_t v) { return clampRow(r0 + ((4 * (v + cal) * scale) >> 32)); };
        if (sampleBytes == 2)
            DrawChannel(pen, reader, samplesPerColumn, columns,
                        [&](const uint8_t* p) { return rowOf(int16_t(GetU16(p))); });
        else
            DrawChannel(pen, reader, samplesPerColumn, columns, [&](const uint8_t* p) { return rowOf(*p); });
    }
}

} // namespace tarvex
