/*
 * Draws live sweeps and stored recordings as pictures for a window. A paint copies the grid from
 * template_ into the 8-bit working_ surface, rasterizes traces there, converts the result to
 * 32-bit pixels in back_, adds overlays and text, and publishes it to front_, from which
 * TakePicture hands it out. Surface rows count upward and picture rows downward, so vertical
 * formulas come in two mirrored forms. Painting needs an attached scope and the process-wide
 * render guard; a paint that cannot get the guard is dropped, not queued. pictureMutex_ covers the
 * front buffer and overlayMutex_ the overlay settings.
 */
#include "display/Oscillogram.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "display/Glyphs.h"
#include "display/Jpeg.h"
#include "display/Render.h"
#include "display/SurfaceSimd.h"

namespace tarvex {

extern const uint8_t kSplashJpeg[];
extern const size_t kSplashJpegSize;

namespace {

// Only one sweep renderer in the whole process at a time.
std::atomic<bool> gRendering{false};

// Tries to take gRendering without waiting: exchange returns the old value, so just the caller
// that found false owns it, and only that owner clears it again. The guard does not nest, so code
// holding one must not call a function that takes another, or the inner call finds it taken and
// does nothing.
class RenderGuard {
public:
    RenderGuard() : owned_(!gRendering.exchange(true, std::memory_order_acquire)) {}
    ~RenderGuard() {
        if (owned_) gRendering.store(false, std::memory_order_release);
    }
    RenderGuard(const RenderGuard&) = delete;
    RenderGuard& operator=(const RenderGuard&) = delete;
    bool Owned() const { return owned_; }

private:
    bool owned_;
};

// Rounds symmetrically about zero: 2.5 gives 3 and -2.5 gives -3. Using floor(v + 0.5) for both
// signs would give -2 for the latter.
int64_t RoundHalfAway(double v) { return int64_t(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5)); }

// Division rounding toward minus infinity.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    // C++ division truncates toward zero, so the quotient is one too high when there is a
    // remainder and the signs differ: -7 / 4 is -1 and becomes -2.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
// Uses that the ceiling of x is minus the floor of -x: for 7 and 4, FloorDiv(-7, 4) is -2 and the
// result 2.
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// The no-sync icon: a red disc with a white ring, a broken trace across it.
std::array<uint32_t, kNoSyncIconSize * kNoSyncIconSize> MakeIcon() {
    std::array<uint32_t, kNoSyncIconSize * kNoSyncIconSize> icon{};
    const double c = (kNoSyncIconSize - 1) / 2.0;
    for (int y = 0; y < kNoSyncIconSize; ++y)
        for (int x = 0; x < kNoSyncIconSize; ++x) {
            const double r = std::hypot(x - c, y - c);
            uint32_t px = 0;
            // The white disc is set first and the smaller red one over it, which leaves the ring.
            // Pixels outside both stay 0, and their zero top byte is how the painter recognizes
            // transparent ones.
            if (r <= 23.5) px = 0xFFFFFFFF;
            if (r <= 21.0) px = 0xFFC81E1E;
            icon[size_t(y) * kNoSyncIconSize + size_t(x)] = px;
        }
    // A sine trace broken in the middle: the sweep that found no edge.
    for (int x = 8; x < 40; ++x) {
        if (x >= 21 && x <= 26) continue;
        // The curve swings 9 rows around row 24: x = 8 gives row 24, and x = 16, a quarter period
        // on, gives row 15. The loop below makes it three pixels thick.
        const int y = int(std::lround(24 - 9 * std::sin((x - 8) * 6.2832 / 32)));
        for (int d = -1; d <= 1; ++d) icon[size_t(y + d) * kNoSyncIconSize + size_t(x)] = 0xFFFFFFFF;
    }
    return icon;
}

// Palette-converted copy of surface columns into a picture rectangle:
// picture row y shows surface row clientHeight - y, picture column x shows
// surface column x - shift. What lies outside the surface is black.
void ConvertRect(const Surface8& s, uint32_t* picture, int pictureWidth, const ClientRect& r, int clientHeight,
                 int shift) {
    uint32_t lut[256];
    for (int i = 0; i < 256; ++i) lut[i] = 0xFF000000u | s.Palette()[size_t(i)];
    const surface_detail::ConvertRowFn convert = surface_detail::ActiveConvertRow();
    // Clamps in surface coordinates and shifts back to picture coordinates, so that columns
    // between x0 and x1 have a source and the strips on either side are filled black. The clamp
    // also stops the row pointer from running outside the surface.
    const int x0 = std::clamp(r.left - shift, 0, s.Width()) + shift;
    const int x1 = std::clamp(r.right - shift, 0, s.Width()) + shift;
    for (int y = r.top; y < r.bottom; ++y) {
        uint32_t* out = picture + size_t(y) * size_t(pictureWidth);
        const int row = clientHeight - y;
        // The mirrored mapping can leave the surface at both ends: picture row 0 asks for surface
        // row clientHeight, which exists only if the surface is taller than the client.
        if (row < 0 || row >= s.Height() || x0 >= x1) {
            std::fill(out + r.left, out + r.right, 0xFF000000u);
            continue;
        }
        std::fill(out + r.left, out + x0, 0xFF000000u);
        convert(s.Row(row) + (x0 - shift), out + x0, size_t(x1 - x0), lut);
        std::fill(out + x1, out + r.right, 0xFF000000u);
    }
}

// Pixel operations on the client picture, clipped to a rectangle.
class PicturePainter {
public:
    PicturePainter(uint32_t* pixels, int width, const ClientRect& clip) : px_(pixels), width_(width), clip_(clip) {}

    void XorPixel(int x, int y, uint32_t rgb) {
        // The mask keeps the alpha byte out of the XOR, so pixels stay opaque. Applying the same
        // XOR twice restores the old pixel, which is why callers avoid drawing a line twice in one
        // column.
        if (Inside(x, y)) px_[size_t(y) * size_t(width_) + size_t(x)] ^= rgb & 0xFFFFFF;
    }
    void SetPixel(int x, int y, uint32_t rgb) {
        if (Inside(x, y)) px_[size_t(y) * size_t(width_) + size_t(x)] = 0xFF000000u | rgb;
    }
    // Rows y0 .. y1 - 1 of column x.
    void XorColumn(int x, int y0, int y1, uint32_t rgb) {
        if (x < clip_.left || x >= clip_.right) return;
        y0 = std::max(y0, clip_.top);
        y1 = std::min(y1, clip_.bottom);
        for (int y = y0; y < y1; ++y) px_[size_t(y) * size_t(width_) + size_t(x)] ^= rgb & 0xFFFFFF;
    }
    // Columns x0 .. x1 - 1 of row y.
    void SetRow(int y, int x0, int x1, uint32_t rgb) {
        if (y < clip_.top || y >= clip_.bottom) return;
        x0 = std::max(x0, clip_.left);
        x1 = std::min(x1, clip_.right);
        for (int x = x0; x < x1; ++x) px_[size_t(y) * size_t(width_) + size_t(x)] = 0xFF000000u | rgb;
    }
    void XorRow(int y, int x0, int x1, uint32_t rgb) {
        if (y < clip_.top || y >= clip_.bottom) return;
        x0 = std::max(x0, clip_.left);
        x1 = std::min(x1, clip_.right);
        for (int x = x0; x < x1; ++x) px_[size_t(y) * size_t(width_) + size_t(x)] ^= rgb & 0xFFFFFF;
    }
    void InvertRect(int x0, int y0, int x1, int y1) {
        x0 = std::max(x0, clip_.left);
        x1 = std::min(x1, clip_.right);
        y0 = std::max(y0, clip_.top);
        y1 = std::min(y1, clip_.bottom);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) px_[size_t(y) * size_t(width_) + size_t(x)] ^= 0xFFFFFF;
    }

private:
    bool Inside(int x, int y) const {
        return x >= clip_.left && x < clip_.right && y >= clip_.top && y < clip_.bottom;
    }
    uint32_t* px_;
    int width_;
    ClientRect clip_;
};

} // namespace

// The delay counts steps of 10 microseconds: 5 gives "50us" and 150 gives "1.50ms". From 1000
// steps on, integer division drops the fraction, so 1234 gives "12ms".
std::string FormatDelayText(int32_t delay) {
    char text[32];
    if (delay >= -9 && delay <= 9)
        std::snprintf(text, sizeof text, "%dus", delay * 10);
    else if (delay >= -999 && delay <= 999)
        std::snprintf(text, sizeof text, "%.2fms", delay * 0.01);
    else
        std::snprintf(text, sizeof text, "%dms", delay / 100);
    return text;
}

// The unit is chosen by magnitude, so negative values keep their sign and scale alike. %g drops
// trailing zeros: 2500 gives "2.5V" and 1e6 millivolts give "1kV".
std::string LegendVoltage(double millivolts) {
    char text[32];
    const double a = std::fabs(millivolts);
    if (a >= 1e6)
        std::snprintf(text, sizeof text, "%gkV", millivolts / 1e6);
    else if (a >= 1000)
        std::snprintf(text, sizeof text, "%gV", millivolts / 1000);
    else
        std::snprintf(text, sizeof text, "%gmV", millivolts);
    return text;
}

std::string LegendTime(double seconds) {
    char text[32];
    const double a = std::fabs(seconds);
    // Zero is caught here so that it reads "0s" and not "0us". Other values below one go to
    // smaller units: 0.00025 gives "250us".
    if (a >= 1 || a == 0)
        std::snprintf(text, sizeof text, "%.4gs", seconds);
    else if (a >= 1e-3)
        std::snprintf(text, sizeof text, "%.4gms", seconds * 1e3);
    else
        std::snprintf(text, sizeof text, "%.4gus", seconds * 1e6);
    return text;
}

const uint32_t* NoSyncIcon() {
    // The static is built on the first call, with initialization that is thread-safe in C++, and
    // the returned pointer stays valid while the program runs.
    static const std::array<uint32_t, kNoSyncIconSize * kNoSyncIconSize> icon = MakeIcon();
    return icon.data();
}

COscillogramView::COscillogramView(int screenWidth, int screenHeight)
    : template_(Surface8::ForScreen(screenWidth, screenHeight)),
      working_(Surface8::ForScreen(screenWidth, screenHeight)), clientWidth_(std::max(0, screenWidth)),
      clientHeight_(std::max(0, screenHeight)) {
    RebuildGridIfPending();
    // The marker handle's source, above every row a frame redraws.
    GlyphAt(working_, kPlotLeft, working_.Height() - 1, kMarkerHandle);
    // The result may be ignored: after a failed decode splash_ is empty, and PaintStored then
    // shows the plain desktop colour.
    LoadSplash(kSplashJpeg, kSplashJpegSize);
}

COscillogramView::~COscillogramView() = default;

void COscillogramView::Attach(CScopeWnd* scope) {
    scope_ = scope;
    LoadColours(false);
}

void COscillogramView::LoadColours(bool channelsOnly) {
    if (!scope_) return;
    ViewColours colours;
    // The top byte is dropped because ConvertRect ORs its own opaque alpha into the palette
    // entries.
    for (size_t i = 0; i < colours.size(); ++i) colours[i] = scope_->palette[i] & 0xFFFFFF;
    if (channelsOnly) {
        working_.SetChannelColours(colours);
        template_.SetChannelColours(colours);
    } else {
        working_.Palette() = MakePalette(colours);
        template_.Palette() = MakePalette(colours);
    }
}

bool COscillogramView::LoadSplash(const uint8_t* jpeg, size_t size) {
    if (!DecodeJpeg(jpeg, size, splash_, splashWidth_, splashHeight_)) {
        splash_.clear();
        splashWidth_ = splashHeight_ = 0;
        return false;
    }
    return true;
}

void COscillogramView::BuildGrid(uint32_t gridCode) {
    // Code 0 is ignored, so the previous grid stays in force.
    if (gridCode == 0) return;
    gridCode_.store(gridCode, std::memory_order_release);
    // The flag is set after the code. A renderer that finds the flag through its acquiring
    // exchange therefore also sees this code or a later one.
    gridPending_.store(true, std::memory_order_release);
    // While a sweep is drawn from the template, that renderer rebuilds it.
    RenderGuard guard;
    // Without the guard the flag simply stays set, and the next paint that owns the guard rebuilds
    // the grid before it copies the template.
    if (guard.Owned()) RebuildGridIfPending();
}

void COscillogramView::RebuildGridIfPending() {
    // The flag is cleared before the build, so a request arriving meanwhile sets it again and is
    // not lost. Callers hold the guard, apart from the constructor. The tarvex:: prefix is needed
    // because the member BuildGrid hides the free function.
    if (gridPending_.exchange(false, std::memory_order_acq_rel)) tarvex::BuildGrid(template_, GridCode());
}

void COscillogramView::SetClientSize(int width, int height) {
    // Negative sizes become zero, so the buffer sizes computed from them stay meaningful. Width
    // and height are separate atomics; each paint reads them once into locals and uses those
    // throughout.
    clientWidth_.store(std::max(0, width), std::memory_order_release);
    clientHeight_.store(std::max(0, height), std::memory_order_release);
}

ViewOverlay COscillogramView::Overlay() const {
    // Returns a copy made under the lock, so a paint works with one consistent set of markers and
    // selection even if SetOverlay runs meanwhile.
    std::lock_guard<std::mutex> lock(overlayMutex_);
    return overlay_;
}

void COscillogramView::SetOverlay(const ViewOverlay& overlay) {
    std::lock_guard<std::mutex> lock(overlayMutex_);
    overlay_ = overlay;
}

int32_t COscillogramView::BlinkCounter() const { return scope_ ? scope_->redrawCountdown.load() : -1; }

void COscillogramView::EnsureBackBuffer(int width, int height) {
    // The vector's size is tested besides the remembered dimensions because Publish may have
    // swapped in a buffer of another size, such as the still empty front_ after the first sweep. A
    // new buffer is marked stale, which makes PaintStored redraw the whole client.
    if (width != backWidth_ || height != backHeight_ || back_.size() != size_t(width) * size_t(height)) {
        back_.assign(size_t(width) * size_t(height), 0xFF000000u);
        backWidth_ = width;
        backHeight_ = height;
        backStale_ = true;
    }
}

void COscillogramView::StampTags(int clientHeight, int shift) {
    const uint32_t n = std::clamp(scope_->channelCount.load(), 1u, 8u);
    for (uint32_t c = 0; c < n; ++c) {
        if (scope_->channelOn[c].load() == 0) continue;
        // A surface row, counted upward: with height 400, position 100 and shift 0 it is 306, six
        // rows above the channel's zero line at row 300. The sum is 64-bit so that extreme
        // positions cannot overflow before the range test skips them.
        const int64_t row = int64_t(clientHeight) - scope_->channelPosition[c] + shift + 6;
        if (row < INT32_MIN || row > INT32_MAX) continue;
        GlyphAt(working_, 0, int(row), int(c));
    }
}

void COscillogramView::Publish(bool wholePicture) {
    std::lock_guard<std::mutex> lock(pictureMutex_);
    if (wholePicture) {
        // Every pixel is drawn again next time: the buffers change places.
        front_.swap(back_);
        // After the swap back_ holds an older picture. The flag stops PaintStored from repainting
        // just its rectangle on top of that.
        backStale_ = true;
    } else {
        // A partial repaint relies on back_ keeping the rest of the picture, so it is copied and
        // not swapped. front_ may have another size, because TakePicture exchanges it for the
        // caller's vector.
        if (front_.size() != back_.size()) front_.resize(back_.size());
        std::memcpy(front_.data(), back_.data(), back_.size() * sizeof(uint32_t));
    }
    frontWidth_ = backWidth_;
    frontHeight_ = backHeight_;
    ++frontSequence_;
}

bool COscillogramView::TakePicture(std::vector<uint32_t>& out, int& width, int& height, uint64_t& sequence) {
    std::lock_guard<std::mutex> lock(pictureMutex_);
    // The caller passes the sequence of the last picture it took. If nothing newer was published,
    // the outputs stay as they are and the call returns false.
    if (frontSequence_ <= sequence) return false;
    // The swap avoids copying a picture under the lock. front_ is left with the caller's previous
    // vector, whose storage the next publication can use again.
    out.swap(front_);
    width = frontWidth_;
    height = frontHeight_;
    sequence = frontSequence_;
    // The next publication copies a whole picture into front_ again.
    return true;
}

// ---------------------------------------------------------------------------
// Live sweeps

void COscillogramView::PaintSweep(const SweepRing& ring, int32_t startFrame, uint32_t count) {
    RenderGuard guard;
    // A sweep that arrives while another paint runs is skipped; the data stay with the caller.
    if (!guard.Owned() || !scope_) return;
    RebuildGridIfPending();
    PaintSweepLocked(ring, startFrame, count);
}

void COscillogramView::PaintSweepLocked(const SweepRing& ring, int32_t startFrame, uint32_t count) {
    CScopeWnd& s = *scope_;
    const int width = ClientWidth(), height = ClientHeight();
    const int shift = VerticalShift();
    const uint32_t gridCode = GridCode();
    const int64_t ppd = PixelsPerDivision(gridCode);
    const int plotWidth = std::max(0, width - kPlotLeft);
    const bool waveform = s.timeView.load() != 0;
    const bool hook = s.pluginProc != nullptr;
    const uint32_t n = std::clamp(s.channelCount.load(), 1u, 8u);
    const int format = s.sampleFormat.load();
    const bool digital = IsDigitalFormat(format);
    const uint32_t syncChannel = s.syncControl.load() & 0x0F;
    const bool syncOn = syncChannel < 8 && syncChannel < n;
    // Synchronization marks need the waveform view and a valid synchronization channel, and give
    // way to a running plug-in. The flag also governs the delay text further down.
    const bool marks = waveform && syncOn && !hook;
    EnsureBackBuffer(width, height);

    // Everything a frame may draw lies below the marker handle's rows.
    working_.CopyRaised(template_, working_.Height() - 15);

    // One point more than there are plot columns lets the last segment reach the right edge. A
    // count of zero is valid and paints grid, markers and cursor without traces.
    count = std::min<uint32_t>(count, uint32_t(plotWidth) + 1);
    // The synchronization point sits four divisions into the plot: at 50 pixels a division, in
    // plot column 200.
    const int64_t m = 4 * ppd;
    int32_t delay = 0;
    if (count > 0) {
        if (marks) {
            const uint32_t c = syncChannel;
            if (!digital) {
                const int amplitude = kAmplitudeTable[std::clamp(s.channelGain[c].load(), 0, 6)];
                // The level in surface rows, which count upward. With height 400, shift 0,
                // position 200, level 50, 32 pixels a division and amplitude 1000 the offset is 10
                // * 50 * 32 / 1000 = 16, giving row 216. DrawLegend computes the same place in
                // picture rows, where the offset is subtracted.
                const int64_t r = int64_t(height) + shift - s.channelPosition[c] +
                                  RoundHalfAway(10.0 * s.syncLevel.load() * double(ppd) / amplitude);
                if (r >= 0 && r < working_.Height()) {
                    uint8_t* row = working_.Row(int(r));
                    const int x1 = std::min(working_.Width(), kPlotLeft + plotWidth);
                    for (int x = kPlotLeft; x < x1; ++x) row[x] = kGridIndex;
                }
            }
            ColumnLine(working_, int(std::min<int64_t>(m, INT32_MAX)), kGridIndex, false, height);
            delay = s.syncDelay.load();
            const double rate = double(s.sampleRate.load() / std::max(1u, s.decimation.load()));
            // The delay in columns, from steps of 10 microseconds: at 1,000,000 samples a second
            // without decimation, a delay of 5 is 50 samples, so v is -50 and the second line
            // stands 50 columns left of the synchronization point. The sign also picks the arrow.
            const int64_t v = -RoundHalfAway(rate * delay / 100000.0);
            if (v != 0) {
                if (v < 1)
                    GlyphAt(working_, int(m - 12), 19, kDelayArrowLeft);
                else
                    GlyphAt(working_, int(m + 40), 19, kDelayArrowRight);
            }
            if (v + m >= 0 && v + m < plotWidth) ColumnLine(working_, int(v + m), kGridIndex, false, height);
        }

        const uint32_t frameBytes = digital ? 1 : 2 * n;
        // A start of -1 asks for the newest frames, the count of them that end at the write
        // position. The testing of ringLength keeps the modulo below from dividing by zero.
        if (startFrame == -1 && ring.ringLength > 0) {
            const uint32_t write = s.storeWritePos.load(std::memory_order_acquire);
            if (digital) {
                const int64_t frames = ring.ringLength;
                int64_t f = (int64_t(write) - count) % frames;
                // The C++ remainder keeps the sign of the dividend, so a start before the ring's
                // beginning is wrapped by hand: 1000 frames, write position 100 and count 300 give
                // -200, hence 800.
                startFrame = int32_t(f < 0 ? f + frames : f);
            } else {
                const int64_t points = ring.ringLength / 2 / n;
                // The write position counts bytes and is first turned into frames of two bytes per
                // channel. With two channels, byte 400 is frame 100.
                int64_t f = points > 0 ? (int64_t(write) / (n * 2) - count) % points : 0;
                if (f < 0) f += points;
                // The rasterizer counts frames of all channels.
                startFrame = int32_t(f);
            }
        }
        TraceSetup setup = TraceSetupFrom(s, height, shift, gridCode);
        if (!waveform) setup.plotTop = spectrumBarHeight_.load(std::memory_order_acquire);
        // Two samples a column need the extremes ring. Without it the sweep falls back to single
        // points.
        if (!ring.extremes) setup.samplesPerColumn = 1;
        if (setup.samplesPerColumn == 2) {
            // The extremes ring holds two entries for each one in the points ring, so both its
            // length and the start are doubled.
            RasterizeTraces(working_, setup, ring.extremes, 2 * ring.ringLength, 2 * startFrame, int(count), 0);
        } else if (ring.points) {
            // The length is cut to whole frames so that wrapping around keeps the channels in
            // step: three channels make 6-byte frames, and 1000 bytes are used as 996.
            RasterizeTraces(working_, setup, ring.points, ring.ringLength - ring.ringLength % frameBytes,
                            startFrame, int(count), 0);
        }
        // Tags are stamped after the traces so that they lie on top.
        StampTags(height, shift);
    }

    // Markers and cursor, XOR on the surface.
    const ViewOverlay o = Overlay();
    if (o.marker2 >= 0 && o.marker2 <= plotWidth) {
        ColumnLine(working_, o.marker2, kMarkerIndex, true, height);
        GlyphAt(working_, o.marker2 + 13, 24, kMarkerHandle);
    }
    if (o.marker1 >= 0 && o.marker1 <= plotWidth) {
        // Two XOR lines in one column would cancel out, so markers that coincide share a single
        // line while each still gets its handle.
        if (o.marker1 != o.marker2) ColumnLine(working_, o.marker1, kMarkerIndex, true, height);
        GlyphAt(working_, o.marker1 + 13, 12, kMarkerHandle);
    }
    if (o.cursorMode && o.cursorX >= 0 && o.cursorX < plotWidth)
        ColumnLine(working_, o.cursorX, kMarkerIndex, true, height);

    // The exchange consumes the request, so one change is loaded once, whichever paint comes
    // first. It has to precede the conversion, which looks colours up in the palette.
    if (s.repaintBackground.exchange(0, std::memory_order_acq_rel)) LoadColours(true);
    working_.ToRgb32(back_.data(), width, width, height, 0);
    backStale_ = false;

    PicturePainter painter(back_.data(), width, {0, 0, width, height});
    OverlayText* const text = text_.load(std::memory_order_acquire);
    if (count > 0 && marks && text) {
        text->DrawText(back_.data(), width, height, {0, 0, width, height}, int(m - 4), height - 24, 54, 24, FormatDelayText(delay), s.palette[8] & 0xFFFFFF,
                        OverlayText::kCentre);
    }
    if (count > 0 && legend_.load(std::memory_order_acquire)) DrawLegend({0, 0, width, height}, width, height, true);
    if (waveform) {
        // The blink counter is the scope's redrawCountdown: the engine sets
        // it back to 60 after every synchronized sweep (and on mode changes,
        // synchronization changes and free-running sweeps); every drawn sweep
        // counts it down here.
        if (count > 0) {
            int32_t b = s.redrawCountdown.load(std::memory_order_acquire) - 1;
            // When the low byte runs out, the XOR flips the 0x800 bit that shows the icon and
            // reloads the byte with 20. From 60, the sixtieth sweep reaches 0 and stores 0x814;
            // the icon then shows for 20 sweeps until 0x800 turns into 0x014, and stays hidden for
            // the next 20. Resets to 60 in time keep it from appearing.
            if ((b & 0xFF) == 0) b ^= 0x814;
            s.redrawCountdown.store(b, std::memory_order_release);
        }
        if (s.redrawCountdown.load(std::memory_order_acquire) & 0x800) {
            const uint32_t* icon = NoSyncIcon();
            for (int y = 0; y < kNoSyncIconSize && y < height; ++y)
                for (int x = 0; x < kNoSyncIconSize && x < width; ++x) {
                    const uint32_t px = icon[size_t(y) * kNoSyncIconSize + size_t(x)];
                    if (px >> 24) painter.SetPixel(x, y, px & 0xFFFFFF);
                }
        }
    }
    PluginDrawHook* const pluginHook = pluginHook_.load(std::memory_order_acquire);
    if (hook && pluginHook) {
        // The plot, the channels' zero lines and scales in volts per pixel,
        // then the plug-in's overlay; a changed time factor goes to the main
        // frame.
        const double ppd = double(std::max<int64_t>(1, PixelsPerDivision(gridCode_.load())));
        PluginDrawInfo info{};
        info.plotLeft = kPlotLeft;
        info.plotTop = 0;
        info.plotRight = width;
        info.plotBottom = std::max(0, height - 24);
        for (uint32_t c = 0; c < n; ++c) {
            const int input = s.channelInput[c] & 7;
            const int amp = kAmplitudeTable[std::clamp(s.channelGain[c].load(), 0, 6)];
            info.zeroLine[c] = s.channelPosition[c];
            // Divider times amplitude is millivolts per division; 0.001 and the division by ppd
            // turn it into volts per pixel. Divider 1, amplitude 1000 and 50 pixels a division
            // give 0.02. An inverted channel gets a negative scale.
            info.voltsPerPixel[c] = double(s.inputDivider[input].load()) * amp * 0.001 / ppd;
            if ((s.invertMask.load() >> c) & 1) info.voltsPerPixel[c] = -info.voltsPerPixel[c];
        }
        info.scrollOffset = shift;
        info.pictureWidth = width;
        info.pictureHeight = height;
        const int32_t factor = PluginTimeFactor(pluginHook->Draw(back_.data(), width, height, info));
        if (factor != s.pluginTimeFactor.load()) {
            // The new factor is stored before the notification, so a handler that reads it back
            // sees the new value.
            s.pluginTimeFactor = factor;
            pluginHook->TimeFactorChanged(factor);
        }
    }
    Publish(true);
}

// ---------------------------------------------------------------------------
// Stored data

void COscillogramView::PaintStored(const ClientRect& rect) {
    if (!scope_) return;
    CScopeWnd& s = *scope_;
    if (s.State() == ScopeState::Live) {
        // A live view keeps no traces to redraw, so a repaint is a sweep with zero points, which
        // ignores the rectangle and renews the whole client. It must run before this function
        // takes the guard, since PaintSweep takes its own.
        PaintSweep({s.Store(), nullptr, s.storeSize.load()}, 0, 0);
        return;
    }
    RenderGuard guard;
    if (!guard.Owned()) return;
    RebuildGridIfPending();
    const int width = ClientWidth(), height = ClientHeight();
    EnsureBackBuffer(width, height);
    // A stale back buffer cannot be patched, so the request is widened to the whole client. The
    // clamps keep right and bottom from falling below left and top, even for rectangles outside
    // the client.
    ClientRect r = backStale_ ? ClientRect{0, 0, width, height} : rect;
    r.left = std::clamp(r.left, 0, width);
    r.right = std::clamp(r.right, r.left, width);
    r.top = std::clamp(r.top, 0, height);
    r.bottom = std::clamp(r.bottom, r.top, height);
    if (r.left == r.right || r.top == r.bottom) return;
    // Cleared only once something will be drawn: an empty rectangle returns above and leaves the
    // buffer marked stale.
    backStale_ = false;

    if (s.repaintBackground.exchange(0, std::memory_order_acq_rel)) LoadColours(true);

    if (s.State() == ScopeState::NoData || !s.rawData.load(std::memory_order_acquire)) {
        PicturePainter painter(back_.data(), width, r);
        for (int y = r.top; y < r.bottom; ++y) painter.SetRow(y, r.left, r.right, kDesktopColour);
        if (!splash_.empty()) {
            // Centres the splash. A picture larger than the client gets negative offsets, and the
            // painter's clipping cuts off what sticks out.
            const int x0 = (width - splashWidth_) / 2, y0 = (height - splashHeight_) / 2;
            for (int y = 0; y < splashHeight_; ++y)
                for (int x = 0; x < splashWidth_; ++x)
                    painter.SetPixel(x0 + x, y0 + y, splash_[size_t(y) * size_t(splashWidth_) + size_t(x)] & 0xFFFFFF);
        }
        Publish(false);
        return;
    }

    const int shift = VerticalShift();
    const uint32_t gridCode = GridCode();
    const int rows = working_.Height() - 15;
    // Left of the plot whole rows are copied; inside it the working surface
    // is a band buffer whose column 24 is the rectangle's left edge.
    const int sourceLeft = std::min(r.left, kPlotLeft);
    if (r.left < kPlotLeft)
        working_.CopyRaised(template_, rows);
    else
        working_.CopyRaised(template_, rows, r.left, kPlotLeft, r.right - r.left);
    StampTags(height, shift);

    // The band in plot columns: a rectangle from 100 to 200 gives bandLeft 76 and bandWidth 100,
    // one from 10 to 124 gives 0 and 100. A rectangle wholly left of the plot yields no positive
    // width, and trace drawing is skipped.
    const int bandLeft = std::max(r.left, kPlotLeft) - kPlotLeft;
    const int bandWidth = r.right - kPlotLeft - bandLeft;
    const bool waveform = s.timeView.load() != 0;
    const uint32_t n = std::clamp(s.channelCount.load(), 1u, 8u);
    const uint32_t frameBytes = IsDigitalFormat(s.sampleFormat.load()) ? 1 : 2 * n;
    if (bandWidth > 0) {
        TraceSetup setup = TraceSetupFrom(s, height, shift, gridCode);
        if (waveform) {
            const int64_t zoom = std::max<int64_t>(1, s.timeDivisor.load());
            int64_t first = int64_t(firstVisible_) + int64_t(bandLeft) * zoom;
            int extra = 0;
            // At one sample a column the sample before the band is drawn too, at column -1, so
            // that the line entering from the left is complete. The additional column on the right
            // does the same for the line leaving the band.
            if (first > 0 && zoom == 1) {
                first -= 1;
                extra = 1;
            }
            const bool average = s.averaging.load() != 0;
            if (averageExtents_ && average && zoom > 1 && !IsDigitalFormat(s.sampleFormat.load())) {
                // Averages hide how far the samples of a column spread: their
                // extent goes behind the averaged trace, dimmed.
                TraceSetup extent = setup;
                extent.samplesPerColumn = 2;
                extent.colourBase = kDimChannelIndex;
                // Drawn before the average, which then covers it.
                DrawStoredColumns(extent, first, bandWidth + 1 + extra, -extra, false);
            }
            DrawStoredColumns(setup, first, bandWidth + 1 + extra, -extra, average);
        } else {
            const int64_t lines = spectrumLines_.load(std::memory_order_acquire);
            int64_t first = int64_t(SpectrumPosition()) + bandLeft;
            const int mm = first > 0 ? 1 : 0;
            first -= mm;
            if (first < lines) {
                // Reading stops at the last spectrum line: with 1024 lines and first at 1000, at
                // most 24 points are drawn however wide the band is.
                const int64_t count = std::min<int64_t>(mm + bandWidth + 1, lines - first);
                setup.samplesPerColumn = 1;
                RasterizeTraces(working_, setup, s.Store(), uint32_t(lines) * frameBytes, int32_t(first),
                                int(count), -mm);
            }
        }
    }

    // Converting rewrites the whole rectangle in back_, wiping its old overlays. Overlays and
    // legend must therefore follow, and in the picture, not on the surface.
    ConvertRect(working_, back_.data(), width, r, height, r.left - sourceLeft);
    StoredOverlays(r, width, height);
    if (legend_.load(std::memory_order_acquire)) DrawLegend(r, width, height, false);
    Publish(false);
}

void COscillogramView::DrawStoredColumns(const TraceSetup& setup, int64_t first, int columns, int columnOffset,
                                         bool average) {
    CScopeWnd& s = *scope_;
    const int64_t zoom = std::max<int64_t>(1, s.timeDivisor.load());
    const uint32_t n = std::clamp(s.channelCount.load(), 1u, 8u);
    const uint32_t frameBytes = IsDigitalFormat(s.sampleFormat.load()) ? 1 : 2 * n;
    const uint32_t perColumn = uint32_t(std::max(1, setup.samplesPerColumn));
    // A byte count in spite of its name: the store's size cut down to whole frames.
    const uint32_t storeFrames = STORE_BYTES - STORE_BYTES % frameBytes;

    // Beyond 1:200 a repaint of the same stretch draws what was decoded.
    ColumnCache key;
    // The serial and the raw data pointer tie an entry to one recording; the remaining fields
    // describe the stretch and how it was decoded.
    key.serial = s.storedSerial.load(std::memory_order_acquire);
    key.raw = s.rawData.load(std::memory_order_acquire);
    key.first = first;
    key.zoom = zoom;
    key.columns = columns;
    key.columnOffset = columnOffset;
    key.perColumn = int(perColumn);
    key.average = average;
    const bool cached = zoom > 200;
    if (cached)
        for (const ColumnCache& c : columnCache_)
            if (c.Matches(key)) {
                // Pieces hold decoded samples, not pixels, so a hit is still rasterized with the
                // setup passed to this call and only the decoding is saved.
                for (const ColumnPiece& piece : c.pieces)
                    RasterizeTraces(working_, setup, piece.frames.data(), uint32_t(piece.frames.size()), 0, piece.got,
                                    piece.columnOffset);
                return;
            }

    // The store takes only so many samples at once: far zoomed out, the
    // columns come in pieces, each starting at its predecessor's last column
    // so that the trace runs on across the seam.
    while (columns >= 2 && first <= INT32_MAX) {
        int32_t start = int32_t(first);
        bool truncated = false;
        const uint32_t frames = s.FetchColumns(start, columns, average, int32_t(std::min<int64_t>(zoom, INT32_MAX)),
                                               truncated);
        const int got = int(frames / perColumn);
        // One column makes no line, and since the step below is got - 1, it would also leave the
        // loop standing still.
        if (got < 2) break;
        RasterizeTraces(working_, setup, s.Store(), storeFrames, 0, got, columnOffset);
        if (cached) {
            const size_t bytes = size_t(got) * perColumn * frameBytes;
            // The samples are copied because the next FetchColumns fills the same store again.
            key.pieces.push_back({std::vector<uint8_t>(s.Store(), s.Store() + bytes), got, columnOffset});
        }
        if (got >= columns || truncated) break;
        // Advances by one column less than was drawn, so the seam column is fetched twice. With
        // 1000 columns wanted and 400 received, first moves by 399 * zoom, the offset grows by 399
        // and 601 columns remain.
        first += int64_t(got - 1) * zoom;
        columnOffset += got - 1;
        columns -= got - 1;
    }
    if (cached && !key.pieces.empty()) {
        // Entries are replaced in turn, the oldest first. Stretches that gave no piece are not
        // stored and are tried again next time.
        columnCache_[size_t(nextCache_)] = std::move(key);
        nextCache_ = (nextCache_ + 1) % int(columnCache_.size());
    }
}

void COscillogramView::DrawLegend(const ClientRect& clip, int width, int height, bool live) {
    OverlayText* const text = text_.load(std::memory_order_acquire);
    if (!text) return;
    CScopeWnd& s = *scope_;
    const bool waveform = s.timeView.load() != 0;
    const bool digital = IsDigitalFormat(s.sampleFormat.load());
    const int shift = VerticalShift();
    const int64_t ppd = std::max<int64_t>(1, PixelsPerDivision(GridCode()));
    const uint32_t n = std::clamp(s.channelCount.load(), 1u, 8u);
    const uint32_t grid = s.palette[8] & 0xFFFFFF;
    // Volts per division beside each shown channel's tag, in its colour.
    if (waveform && !digital) {
        for (uint32_t c = 0; c < n; ++c) {
            if (!s.channelOn[c].load()) continue;
            // Live channels take the divider of the input they are connected to, stored ones that
            // of their own index.
            const size_t source = live ? size_t(s.channelInput[c] & 7) : c;
            // Amplitude times divider is millivolts per division: 500 with a divider of 10 is
            // 5000, shown as "5V/div".
            const double mv = double(kAmplitudeTable[std::clamp(s.channelGain[c].load(), 0, 6)]) *
                              double(std::max(1, s.inputDivider[source].load()));
            const int64_t y = int64_t(s.channelPosition[c]) - shift;
            // Skips labels that would stick out at the top or run into the 24-row strip at the
            // bottom.
            if (y < 12 || y > height - 24) continue;
            text->DrawText(back_.data(), width, height, clip, kPlotLeft + 2, int(y) - 13, 90, 12,
                           LegendVoltage(mv) + "/div", s.palette[c] & 0xFFFFFF, OverlayText::kLeftBottom);
        }
    }
    // Time per division and the time at the left edge, top right.
    const double rate = double(std::max(1u, s.sampleRate.load()));
    if (waveform) {
        const double divisor = double(std::max(1u, live ? s.decimation.load() : s.timeDivisor.load()));
        // A running plug-in's pictures may span more time a division: its
        // time factor (1 without one), as the live bar's read-out shows it.
        const double factor = live ? double(std::max(1, s.pluginTimeFactor.load())) : 1.0;
        // Pixels a division times samples a pixel, over the sample rate: 50 pixels, divisor 20 and
        // 1,000,000 samples a second give 0.001 s, shown as "1ms/div".
        std::string line = LegendTime(double(ppd) * divisor * factor / rate) + "/div";
        if (!live) line += "  at " + LegendTime(double(firstVisible_) / rate);
        text->DrawText(back_.data(), width, height, clip, std::max(kPlotLeft, width - 200), 2, 196, 12, line, grid,
                       OverlayText::kLeftBottom);
    }
    // The synchronization level at the right end of its mark.
    const uint32_t sync = s.syncControl.load() & 0x0F;
    // As n is at most 8, the test against n also keeps the index inside the channel arrays.
    if (live && waveform && !digital && sync < n && s.pluginProc == nullptr) {
        const int amplitude = kAmplitudeTable[std::clamp(s.channelGain[sync].load(), 0, 6)];
        const int64_t y = int64_t(s.channelPosition[sync]) - shift -
                          RoundHalfAway(10.0 * s.syncLevel.load() * double(ppd) / amplitude);
        // The level counts 10 millivolts at the input before the divider: level 25 with a divider
        // of 10 is 2500, shown as "2.5V".
        const double mv = 10.0 * s.syncLevel.load() * double(std::max(1, s.inputDivider[s.channelInput[sync] & 7].load()));
        if (y >= 12 && y < height - 24)
            text->DrawText(back_.data(), width, height, clip, std::max(kPlotLeft, width - 80), int(y) - 13, 78, 12,
                           LegendVoltage(mv), grid, OverlayText::kLeftBottom);
    }
}

void COscillogramView::StoredOverlays(const ClientRect& r, int width, int height) {
    CScopeWnd& s = *scope_;
    // Clipping to r is essential for the XOR drawing: just these pixels were converted anew, and
    // XORing a line again outside them would erase it there.
    PicturePainter painter(back_.data(), width, r);
    const ViewOverlay o = Overlay();
    const int shift = VerticalShift();
    const int64_t ppd = PixelsPerDivision(GridCode());
    const bool waveform = s.timeView.load() != 0;
    const int64_t zoom = std::max<int64_t>(1, s.timeDivisor.load());
    const int64_t first = waveform ? firstVisible_ : SpectrumPosition();
    const int plotWidth = std::max(0, width - kPlotLeft);
    const int stripTop = height - 24;

    // 1. Level preview.
    if (o.levelPreviewChannel >= 0 && o.levelPreviewChannel < 8) {
        const size_t ch = size_t(o.levelPreviewChannel);
        const int amplitude = kAmplitudeTable[std::clamp(s.channelGain[ch].load(), 0, 6)];
        const int64_t y = int64_t(s.channelPosition[ch]) - shift -
                          RoundHalfAway(10.0 * o.levelPreview * double(ppd) / amplitude);
        if (y >= 0 && y < height) painter.SetRow(int(y), kPlotLeft, width, kLevelPreviewColour);
    }

    // 2. Selection.
    if (waveform && o.selectionStart >= 0 && o.selectionEnd >= 0 && o.selectionStart != o.selectionEnd) {
        const int64_t lo = std::min(o.selectionStart, o.selectionEnd) - first;
        const int64_t hi = std::max(o.selectionStart, o.selectionEnd) - first;
        // The start rounds down and the end up, so partly covered columns count as selected. At
        // zoom 10, samples 15 to 32 from the left edge cover columns 1 to 3, with c1 = 4
        // exclusive. FloorDiv matters for a start left of the view, and the clamp then moves it to
        // the edge.
        const int64_t c0 = std::clamp<int64_t>(FloorDiv(lo, zoom), 0, plotWidth);
        const int64_t c1 = std::clamp<int64_t>(CeilDiv(hi, zoom), 0, plotWidth);
        if (c1 > c0) painter.InvertRect(int(c0) + kPlotLeft, r.top, int(c1) + kPlotLeft, r.bottom);
    }

    // 3. Cursor and markers, XOR.
    int previous = -1;
    if (o.cursorMode && o.cursorX >= 0) {
        previous = o.cursorX + kPlotLeft;
        painter.XorColumn(previous, 0, stripTop, kMarkerPenColour);
    }
    const int cursorLine = previous;
    // Waveform positions are time points, except marker 1 without cursor mode.
    auto column = [&](int32_t pos, bool samples) -> int64_t {
        if (pos < 0) return -1;
        if (!samples) return pos;
        // Rounds up to the first column at or after the position: with first 100 and zoom 10,
        // position 105 gives 14 / 10 = 1. Other positions are already columns.
        return (int64_t(pos) + zoom - first - 1) / zoom;
    };
    const int64_t markers[2] = {column(o.marker2, waveform), column(o.marker1, waveform && o.cursorMode)};
    for (int k = 0; k < 2; ++k) {
        const int64_t c = markers[k];
        if (c < 0 || c > plotWidth) continue;
        const int x = int(c) + kPlotLeft;
        // A column already drawn by the cursor or the other marker is left out, as a second XOR
        // would remove the line. The handle is drawn regardless, 12 rows lower for marker 1.
        if (x != previous && x != cursorLine) painter.XorColumn(x, 0, stripTop, kMarkerPenColour);
        previous = x;
        // The handle: the 14 x 14 block at the surface's top, from column 27.
        const int hx = int(c) + 16, hy = height - 25 + 12 * k;
        for (int j = 0; j < 14; ++j) {
            // Surface rows count upward, so the handle is read from the top row down. The
            // constructor put it there, and paints copy the grid only below the top 15 rows, which
            // keeps it intact.
            const int row = working_.Height() - 1 - j;
            if (row < 0) break;
            const uint8_t* src = working_.Row(row);
            for (int i = 0; i < 14 && 27 + i < working_.Width(); ++i)
                painter.XorPixel(hx + i, hy + j, working_.Palette()[src[27 + i]]);
        }
    }

    // 4. Bookmarks.
    if (!waveform) return;
    int previousMark = INT32_MIN;
    for (size_t b = 0; b < bookmarks_.size(); ++b) {
        const int64_t p = bookmarks_[b].position;
        if (p < first || p >= first + int64_t(plotWidth) * zoom) continue;
        // Rounds to the nearest column, unlike the markers: at zoom 10, a distance of 4 samples
        // gives column 0 and 5 gives column 1.
        const int64_t t = (zoom / 2 + p - first) / zoom;
        const int x = int(t) + kPlotLeft;
        // Neighbours in the list that share a column get one line, since two would cancel out.
        if (x != previousMark) painter.XorColumn(x, 0, stripTop, kBookmarkColour);
        previousMark = x;
        if (int64_t(b) != o.currentBookmark) continue;
        // The flag: a point at (t + 23 .. t + 24, H - 24) widening to the
        // block t + 18 .. t + 29 from H - 19 down to the client bottom.
        const int tt = int(t), H = height;
        for (int y = H - 24; y < H; ++y) {
            const int k = std::min(5, y - (H - 24));
            painter.XorRow(y, tt + 23 - k, tt + 25 + k, kBookmarkColour);
        }
        OverlayText* const text = text_.load(std::memory_order_acquire);
        // The comment stands right of the flag and gets the width left over, which is zero when
        // the flag is at the edge.
        if (text && !bookmarks_[b].comment.empty())
            text->DrawText(back_.data(), width, height, r, tt + 31, H - 24, std::max(0, width - tt - 31), 24, bookmarks_[b].comment, kBookmarkColour,
                            OverlayText::kLeftBottom);
    }
}

} // namespace tarvex
