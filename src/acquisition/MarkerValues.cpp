/*
 * Works out the mean, maximum and minimum of each channel at the two markers, for stored and live
 * data, and packs them into a fixed byte block. UpdateMarkerValues turns a marker's column into a
 * position and lets ValuesAtPosition read the store there; LiveMarkerValues reads the sweep ring
 * directly. Both end in SampleVolts or LogicValues, and SpectrumView decides whether a column
 * means time or a spectrum line. In the time view ValuesAtPosition decodes into the scope's own
 * store, so its earlier contents are gone afterwards.
 */
#include "acquisition/MarkerValues.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "acquisition/ScopeWnd.h"
#include "platform/Bytes.h"

namespace tarvex {

namespace {

// The 192 bytes between these offsets hold eight channels of three 8-byte doubles. The three
// 32-bit positions follow the second set.
constexpr size_t kMarker1Offset = 8;
constexpr size_t kMarker2Offset = 200;
constexpr size_t kPositionsOffset = 392;

// Stores the exact bit pattern, low half first, so GetDouble restores the same value without
// rounding.
void PutDouble(uint8_t* p, double v) {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    PutU32(p, uint32_t(bits));
    PutU32(p + 4, uint32_t(bits >> 32));
}

double GetDouble(const uint8_t* p) { return std::bit_cast<double>(uint64_t(GetU32(p)) | uint64_t(GetU32(p + 4)) << 32); }

void PutSet(uint8_t* p, const MarkerChannelSet& set) {
    for (const MarkerChannelValues& v : set) {
        PutDouble(p, v.mean);
        PutDouble(p + 8, v.maximum);
        PutDouble(p + 16, v.minimum);
        p += 24;
    }
}

void GetSet(const uint8_t* p, MarkerChannelSet& set) {
    for (MarkerChannelValues& v : set) {
        v.mean = GetDouble(p);
        v.maximum = GetDouble(p + 8);
        v.minimum = GetDouble(p + 16);
        p += 24;
    }
}

// memcpy also works where the sample is not aligned for an int16_t.
int16_t Sample16(const uint8_t* p) {
    int16_t v;
    std::memcpy(&v, p, 2); // the store keeps samples in host order
    return v;
}

// -1 stands for no position, so a value that does not fit in 32 bits is dropped, not truncated.
int32_t ToPosition(int64_t v) { return v >= 0 && v <= INT32_MAX ? int32_t(v) : -1; }

// The lower limit of 1 matters as well: frame sizes are computed from this count and used as
// divisors.
uint32_t Channels(const CScopeWnd& scope) { return std::clamp(scope.channelCount.load(), 1u, 8u); }

// A logic line's value: 1.0 when set, the other way round for an inverted
// channel.
void LogicValues(const CScopeWnd& scope, uint8_t sample, MarkerChannelSet& out) {
    const uint32_t n = Channels(scope);
    const uint8_t invert = scope.invertMask.load();
    for (uint32_t c = 0; c < n; ++c) {
        // The bit is chosen by the input assigned to the channel, while inversion goes by the
        // channel itself. With input 2, sample 0b0100 gives 1.0, or 0.0 if inverted.
        const bool set = ((sample >> (scope.channelInput[c].load() & 7)) & 1) != 0;
        const bool inverted = ((invert >> c) & 1) != 0;
        const double v = set != inverted ? 1.0 : 0.0;
        out[c] = {v, v, v};
    }
}

bool SpectrumView(const CScopeWnd& scope) {
    return scope.timeView.load() == 0 && !IsDigitalFormat(scope.sampleFormat.load());
}

} // namespace

void SerializeMarkerValues(const MarkerValues& values, uint8_t out[MARKER_VALUES_BYTES]) {
    // Clearing first gives the bytes that no field covers, such as the first eight, a fixed value.
    std::memset(out, 0, MARKER_VALUES_BYTES);
    PutSet(out + kMarker1Offset, values.marker1);
    PutSet(out + kMarker2Offset, values.marker2);
    PutU32(out + kPositionsOffset, uint32_t(values.marker1Position));
    PutU32(out + kPositionsOffset + 4, uint32_t(values.marker2Position));
    PutU32(out + kPositionsOffset + 8, uint32_t(values.cursorPosition));
}

// Fills a local copy first, so a null or short block leaves `out` unchanged. Extra bytes at the
// end are ignored.
bool ParseMarkerValues(const uint8_t* data, size_t size, MarkerValues& out) {
    if (!data || size < MARKER_VALUES_BYTES) return false;
    MarkerValues v;
    GetSet(data + kMarker1Offset, v.marker1);
    GetSet(data + kMarker2Offset, v.marker2);
    v.marker1Position = int32_t(GetU32(data + kPositionsOffset));
    v.marker2Position = int32_t(GetU32(data + kPositionsOffset + 4));
    v.cursorPosition = int32_t(GetU32(data + kPositionsOffset + 8));
    out = v;
    return true;
}

double SampleVolts(const CScopeWnd& scope, int channel, int32_t sample, bool live) {
    const size_t c = size_t(channel & 7);
    // Live samples take the calibration of the input feeding the channel, stored ones that of the
    // channel number. Inversion follows the channel in both cases.
    const size_t k = live ? size_t(scope.channelInput[c].load() & 7) : c;
    const double v = (double(sample) + scope.zeroOffset[k].load()) * double(scope.inputDivider[k].load()) *
                     double(scope.stepMillivolts[k].load()) * 0.001;
    return ((scope.invertMask.load() >> c) & 1) ? -v : v;
}

// Clears `out` before any check, so a false return leaves zeros and no values from an earlier
// position.
bool ValuesAtPosition(CScopeWnd& scope, int64_t position, uint32_t spectrumLines, MarkerChannelSet& out) {
    out = {};
    if (scope.State() != ScopeState::Stored || position < 0 || position > INT32_MAX) return false;
    const int format = scope.sampleFormat.load();
    const uint32_t n = Channels(scope);
    const uint8_t* store = scope.Store();

    if (SpectrumView(scope)) {
        // The store holds the lines the view draws, one frame each; there are
        // never more than half the transform length, whatever the caller says.
        if (!HasSpectrum(format)) return false;
        const int order = std::clamp(scope.spectrumOrder.load(), 0, SPECTRUM_MAX_ORDER);
        uint64_t lines = std::min<uint64_t>(spectrumLines, (uint64_t(1) << order) / 2);
        // Keeps the whole frame of 2 x n bytes inside the store. For order 10 the limit above is
        // 512 lines, so position 512 is refused.
        lines = std::min<uint64_t>(lines, STORE_BYTES / (2 * n));
        if (uint64_t(position) >= lines) return false;
        const uint8_t* frame = store + size_t(position) * 2 * n;
        for (uint32_t c = 0; c < n; ++c) {
            const double v = SampleVolts(scope, int(c), Sample16(frame + 2 * c), false);
            out[c] = {v, v, v};
        }
        return true;
    }

    const bool digital = IsDigitalFormat(format);
    // The whole column, however far out the view is zoomed (the fetch keeps
    // within the store).
    const int32_t zoom = int32_t(std::clamp<uint32_t>(scope.timeDivisor.load(), 1, INT32_MAX));
    int32_t start = int32_t(position);
    bool truncated = false;
    // One column, sample by sample: decoded into the store, which the next
    // paint fetches again.
    const uint32_t frames = scope.FetchColumns(start, digital ? 1 : zoom, true, 1, truncated);
    // This check also protects the division by `frames` when the mean is taken.
    if (frames == 0) return false;
    if (digital) {
        LogicValues(scope, store[0], out);
        return true;
    }
    const uint32_t sampleBytes = format == FORMAT_RAW ? 1 : 2;
    const uint32_t frameBytes = n * sampleBytes;
    for (uint32_t c = 0; c < n; ++c) {
        double sum = 0.0;
        // The start values lie far outside the expected voltages, so the first sample replaces
        // both.
        double maximum = -2147483648.0, minimum = 2147483647.0;
        for (uint32_t f = 0; f < frames; ++f) {
            const uint8_t* p = store + size_t(f) * frameBytes + c * sampleBytes;
            const double v = SampleVolts(scope, int(c), sampleBytes == 2 ? Sample16(p) : *p, false);
            sum += v;
            maximum = std::max(maximum, v);
            minimum = std::min(minimum, v);
        }
        // Samples of 1, 2 and 6 volts in one column give a mean of 3, a maximum of 6 and a minimum
        // of 1.
        out[c] = {sum / frames, maximum, minimum};
    }
    return true;
}

void UpdateMarkerValues(CScopeWnd& scope, const StoredMarkerState& state, int which, MarkerValues& block) {
    const bool waveform = !SpectrumView(scope);
    const int64_t zoom = std::max<uint32_t>(1, scope.timeDivisor.load());
    // In the time view a column spans `zoom` time points: first visible point 5000, zoom 4 and
    // column 100 give 5400. In the spectrum a column is one line.
    const auto fromColumn = [&](int32_t column) -> int64_t {
        if (column < 0) return -1;
        return waveform ? state.firstVisible + zoom * column : int64_t(state.spectrumPosition) + column;
    };

    // `position` is what the block reports and `at` is where the values are read; they differ only
    // for marker 1 in cursor mode.
    int64_t position = -1, at = -1;
    if (which == 2) {
        if (state.marker2 >= 0)
            position = waveform ? int64_t(state.marker2) : int64_t(state.spectrumPosition) + state.marker2;
        at = position;
    } else {
        // In cursor mode the time view's marker 1 is already a time point, otherwise it is a
        // column that still has to be converted.
        position = waveform && state.cursorMode ? (state.marker1 >= 0 ? state.marker1 : -1) : fromColumn(state.marker1);
        at = position;
        if (waveform) {
            block.cursorPosition = ToPosition(fromColumn(state.cursorColumn));
            if (state.cursorMode) at = fromColumn(state.cursorColumn);
        } else {
            block.cursorPosition = -1;
        }
    }
    MarkerChannelSet& values = which == 2 ? block.marker2 : block.marker1;
    int32_t& stored = which == 2 ? block.marker2Position : block.marker1Position;
    const bool ok = at >= 0 && ValuesAtPosition(scope, at, state.spectrumLines, values);
    // A negative `at` skips ValuesAtPosition, which would have cleared the old values, so that is
    // done here.
    if (at < 0) values = {};
    stored = ok ? ToPosition(position) : -1;
}

void LiveMarkerValues(const CScopeWnd& scope, const SweepRing& ring, int32_t startFrame, uint32_t count,
                      uint32_t spectrumLines, const LiveMarkerColumns& columns, MarkerValues& block) {
    const int format = scope.sampleFormat.load();
    const bool digital = IsDigitalFormat(format);
    const bool spectrum = SpectrumView(scope);
    const uint32_t n = Channels(scope);
    const uint32_t frameBytes = digital ? 1 : 2 * n;
    const int64_t frames = ring.ringLength / frameBytes;
    int64_t first = startFrame;
    if (first == -1 && frames > 0) {
        // Without a given start, the window is the last `count` frames before the write position.
        // With write frame 100, count 300 and a ring of 1000 this gives -200, and the next line
        // moves it to 800.
        first = (int64_t(scope.storeWritePos.load(std::memory_order_acquire) / frameBytes) - count) % frames;
        if (first < 0) first += frames;
    }
    const int64_t decimation = std::max<uint32_t>(1, scope.decimation.load());

    const auto positionOf = [&](int32_t column) -> int32_t {
        if (column < 0) return -1;
        return ToPosition(spectrum ? first + column : int64_t(column) * decimation);
    };
    const auto valuesAt = [&](int32_t column, MarkerChannelSet& out) -> bool {
        out = {};
        if (column < 0 || uint32_t(column) >= count || frames <= 0 || first < 0 || !ring.points) return false;
        int64_t frame = first + column;
        if (spectrum) {
            // Only the lines the transform produced; the ring goes on beyond.
            if (frame >= int64_t(spectrumLines) || frame >= frames) return false;
        } else {
            // A window may run over the end of the ring: start 800 plus column 250 is frame 50 of
            // 1000.
            frame %= frames;
        }
        const uint8_t* p = ring.points + size_t(frame) * frameBytes;
        if (digital) {
            LogicValues(scope, *p, out);
            return true;
        }
        // Each point has two extreme frames, at 2 x frame and the one after it. They are ordered
        // only after conversion to volts, because inversion swaps the larger and the smaller.
        const uint8_t* pair = !spectrum && ring.extremes ? ring.extremes + size_t(2 * frame) * frameBytes : nullptr;
        for (uint32_t c = 0; c < n; ++c) {
            const double v = SampleVolts(scope, int(c), Sample16(p + 2 * c), true);
            out[c] = {v, v, v};
            if (pair) {
                const double a = SampleVolts(scope, int(c), Sample16(pair + 2 * c), true);
                const double b = SampleVolts(scope, int(c), Sample16(pair + frameBytes + 2 * c), true);
                out[c].maximum = std::max(a, b);
                out[c].minimum = std::min(a, b);
            }
        }
        return true;
    };

    block.marker2Position = valuesAt(columns.marker2, block.marker2) ? positionOf(columns.marker2) : -1;
    // In cursor mode marker 1 shows the values under the cursor but keeps its own position, which
    // turns to -1 if the cursor has no values.
    const int32_t at = columns.cursorMode ? columns.cursor : columns.marker1;
    block.marker1Position = valuesAt(at, block.marker1) ? positionOf(columns.marker1) : -1;
    block.cursorPosition = positionOf(columns.cursor);
}

MarkerViewInfo MarkerViewInfoOf(const CScopeWnd& scope) {
    MarkerViewInfo info;
    const bool live = scope.State() == ScopeState::Live;
    const bool digital = IsDigitalFormat(scope.sampleFormat.load());
    const bool spectrum = SpectrumView(scope);
    info.channelCount = int(std::min(scope.channelCount.load(), 8u));
    info.viewKind = digital ? 1 : spectrum ? 2 : 0;
    // Detail exists only where one column stands for more than one sample, which a spectrum view
    // does not offer.
    info.detailAvailable = !spectrum && (live ? scope.decimation.load() > 1 : scope.timeDivisor.load() > 1);
    const double rate = double(scope.sampleRate.load());
    if (spectrum) {
        const double divisor = live ? double(std::max(1u, scope.decimation.load())) : double(std::max(1, scope.zoomStep));
        const int order = std::clamp(scope.spectrumOrder.load(), 0, 31);
        // The rate becomes the distance between spectrum lines: 1000000 samples per second with
        // divisor 1 and order 10 give 1000000 / 1024 = 976.5625.
        info.rate = rate / (divisor * double(uint64_t(1) << order));
    } else {
        info.rate = rate;
    }
    return info;
}

} // namespace tarvex
