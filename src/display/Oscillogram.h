#pragma once
// The oscillogram view of a scope object: composes the grid, the traces, the
// tags and the overlays on the 8-bit working surface and converts the client
// area into an RGB32 picture. Live sweeps are drawn on the processing thread
// and published through a locked double buffer; stored data is drawn on the
// user-interface thread, one invalidated band at a time.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "acquisition/ScopeWnd.h"
#include "display/Surface8.h"

namespace tarvex {

struct ClientRect;
struct TraceSetup;

// Text drawn over the picture (the delay text, bookmark comments). The
// window and tarvex-cli implement it with a painter; without one no text is
// drawn.
class OverlayText {
public:
    enum Align { kCentre = 0, kLeftBottom = 1 };
    virtual ~OverlayText() = default;
    // Text inside the rectangle (x, y, w, h) of the client picture
    // (`width` x `height` pixels 0xFFRRGGBB, top down), colour 0x00RRGGBB,
    // aligned as `align` says, nothing outside `clip`. Called on the drawing
    // thread.
    virtual void DrawText(uint32_t* picture, int width, int height, const ClientRect& clip, int x, int y, int w, int h,
                          const std::string& text, uint32_t rgb, int align) = 0;
};

// Where a running plug-in draws its overlay: the plug-in host installs it.
// Both calls come on the drawing thread (the processing thread while live),
// inside the scope's storeMutex.
class PluginDrawHook {
public:
    virtual ~PluginDrawHook() = default;
    // Draws over the composed client picture (width x height pixels, top
    // down, 0xFFRRGGBB); `info` holds the plot rectangle, the channels' zero
    // lines, volts per pixel (negative for inverted channels) and the
    // vertical scroll offset; the hook adds its painter. Returns the
    // plug-in's time factor.
    virtual int32_t Draw(uint32_t* picture, int width, int height, PluginDrawInfo& info) = 0;
    // The time factor changed: the main frame's time/div read-out follows it.
    virtual void TimeFactorChanged(int32_t factor) = 0;
};

// What a plug-in's drawing result means: below 1 counts as 1, and a factor
// is at most this large.
constexpr int32_t kMaxPluginTimeFactor = 1000000;
inline int32_t PluginTimeFactor(int32_t result) {
    return result < 1 ? 1 : result > kMaxPluginTimeFactor ? kMaxPluginTimeFactor : result;
}

struct ViewBookmark {
    int64_t position = 0; // time point
    std::string comment;
};

// Overlay positions; -1 = unset.
struct ViewOverlay {
    int32_t marker2 = -1;
    int32_t marker1 = -1;
    int32_t cursorX = -1;
    int32_t cursorMode = 0;
    int32_t selectionStart = -1;
    int32_t selectionEnd = -1;
    int32_t currentBookmark = -1;
    int32_t levelPreview = 0;          // 10 mV units
    int32_t levelPreviewChannel = -1;
};

struct ClientRect {
    int left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
};

// Colours of the pixel overlays (0x00RRGGBB).
constexpr uint32_t kLevelPreviewColour = 0x00FF00;
constexpr uint32_t kMarkerPenColour = 0x00FF00;
constexpr uint32_t kBookmarkColour = 0x00FFFF;
constexpr uint32_t kDesktopColour = 0x3A6EA5;
constexpr int kNoSyncIconSize = 48;

// "%dus", "%.2fms" or "%dms" for a delay in 10 us units.
std::string FormatDelayText(int32_t delay);
// Read-outs on the plot: "500mV", "2V", "1.5kV" for millivolts; "20us",
// "1.5ms", "2s" for seconds.
std::string LegendVoltage(double millivolts);
std::string LegendTime(double seconds);

// The no-sync icon, 48 x 48 pixels 0xAARRGGBB top down (alpha 0 =
// transparent).
const uint32_t* NoSyncIcon();

class COscillogramView : public ScopeView {
public:
    // Surfaces for a screen of this size (clients may be larger; what falls
    // outside the surfaces stays black).
    COscillogramView(int screenWidth, int screenHeight);
    ~COscillogramView() override;
    COscillogramView(const COscillogramView&) = delete;
    COscillogramView& operator=(const COscillogramView&) = delete;

    // The scope drawn; its colours are taken over at once.
    void Attach(CScopeWnd* scope);

    // ScopeView
    void PaintSweep(const SweepRing& ring, int32_t startFrame, uint32_t count) override;
    void BuildGrid(uint32_t gridCode) override;
    void SpectrumChanged(uint32_t lines) override { spectrumLines_.store(lines, std::memory_order_release); }
    int32_t SpectrumPosition() const override { return spectrumPosition_.load(std::memory_order_acquire); }
    int ClientWidth() const override { return clientWidth_.load(std::memory_order_acquire); }
    int ClientHeight() const override { return clientHeight_.load(std::memory_order_acquire); }

    // Stored data: renders the rectangle of the client picture (UI thread).
    void PaintStored(const ClientRect& rect);
    void PaintStored() { PaintStored({0, 0, ClientWidth(), ClientHeight()}); }

    // Settings of the view (UI thread).
    void SetClientSize(int width, int height);
    void SetVerticalShift(int shift) { verticalShift_.store(shift, std::memory_order_release); }
    int VerticalShift() const { return verticalShift_.load(std::memory_order_acquire); }
    void SetFirstVisible(int32_t point) { firstVisible_ = point; }
    int32_t FirstVisible() const { return firstVisible_; }
    void SetSpectrumPosition(int32_t line) { spectrumPosition_.store(line, std::memory_order_release); }
    // Height of the spectrum scroll bar over the client's top while it shows
    // (0 when hidden): live spectrum lines end below it.
    void SetSpectrumBarHeight(int height) { spectrumBarHeight_.store(std::max(0, height), std::memory_order_release); }
    uint32_t GridCode() const { return gridCode_.load(std::memory_order_acquire); }
    // Overlay positions, read by the renderer of either thread.
    ViewOverlay Overlay() const;
    void SetOverlay(const ViewOverlay& overlay);
    void SetBookmarks(std::vector<ViewBookmark> bookmarks) { bookmarks_ = std::move(bookmarks); }
    void SetOverlayText(OverlayText* text) { text_.store(text, std::memory_order_release); }
    // Scale read-outs on the plot: volts per division beside each channel's
    // tag, time per division and the time at the left edge, the
    // synchronization level on its mark. Off unless asked for.
    void SetLegend(bool on) { legend_.store(on, std::memory_order_release); }
    // Stored analog data with averaging on and several points a column: the
    // extent (minimum to maximum) of each column's points is drawn dimmed
    // behind the averaged trace. On by default.
    void SetAverageExtents(bool on) { averageExtents_ = on; }
    // Called after every live picture while the scope has a plug-in.
    void SetPluginDrawHook(PluginDrawHook* hook) { pluginHook_.store(hook, std::memory_order_release); }
    // The no-sync blink counter (the scope's redrawCountdown).
    int32_t BlinkCounter() const;

    // The picture of the last stored repaint (UI thread, not while live
    // sweeps are drawn).
    const std::vector<uint32_t>& BackBuffer() const { return back_; }
    // The newest published picture: when its sequence number is above
    // `sequence`, it is swapped into `out` (client width x height pixels,
    // top down, 0xFFRRGGBB), `sequence` is updated and true returned.
    bool TakePicture(std::vector<uint32_t>& out, int& width, int& height, uint64_t& sequence);

    const Surface8& Working() const { return working_; }
    const Surface8& Template() const { return template_; }
    bool HasSplash() const { return !splash_.empty(); }
    // Replaces the splash picture by a JPEG file's contents; false (and no
    // splash picture) when it cannot be decoded.
    bool LoadSplash(const uint8_t* jpeg, size_t size);

private:
    void EnsureBackBuffer(int width, int height);
    void RebuildGridIfPending();
    void LoadColours(bool channelsOnly);
    void StampTags(int clientHeight, int shift);
    void PaintSweepLocked(const SweepRing& ring, int32_t startFrame, uint32_t count);
    // Stored data: `columns` pixel columns from time point `first` at plot
    // column columnOffset, averages or extremes as the setup's samples per
    // column say.
    void DrawStoredColumns(const TraceSetup& setup, int64_t first, int columns, int columnOffset, bool average);

    // Columns decoded far zoomed out (each one many thousands of samples),
    // kept for the next repaint of the same stretch: a marker moved over a
    // whole recording must not decode all of it again.
    struct ColumnPiece {
        std::vector<uint8_t> frames;
        int got = 0;
        int columnOffset = 0;
    };
    struct ColumnCache {
        uint64_t serial = 0;
        const uint8_t* raw = nullptr;
        int64_t first = -1, zoom = 0;
        int columns = 0, columnOffset = 0, perColumn = 0;
        bool average = false;
        std::vector<ColumnPiece> pieces;
        bool Matches(const ColumnCache& k) const {
            return serial == k.serial && raw == k.raw && first == k.first && zoom == k.zoom && columns == k.columns &&
                   columnOffset == k.columnOffset && perColumn == k.perColumn && average == k.average;
        }
    };
    std::array<ColumnCache, 2> columnCache_{};
    int nextCache_ = 0;
    void StoredOverlays(const ClientRect& r, int clientWidth, int clientHeight);
    void DrawLegend(const ClientRect& clip, int width, int height, bool live);
    void Publish(bool wholePicture);

    CScopeWnd* scope_ = nullptr;
    Surface8 template_;
    Surface8 working_;
    std::atomic<uint32_t> gridCode_{37};
    std::atomic<bool> gridPending_{true};
    std::atomic<int> clientWidth_;
    std::atomic<int> clientHeight_;
    std::atomic<int> verticalShift_{0};
    std::atomic<int32_t> spectrumPosition_{0};
    std::atomic<int> spectrumBarHeight_{0};
    std::atomic<uint32_t> spectrumLines_{0};
    int32_t firstVisible_ = 0;
    mutable std::mutex overlayMutex_;
    ViewOverlay overlay_;
    std::vector<ViewBookmark> bookmarks_;
    std::atomic<OverlayText*> text_{nullptr};
    std::atomic<PluginDrawHook*> pluginHook_{nullptr};
    std::atomic<bool> legend_{false};
    bool averageExtents_ = true;

    // The renderer's picture (owned by whoever holds the render guard).
    std::vector<uint32_t> back_;
    int backWidth_ = 0, backHeight_ = 0;
    bool backStale_ = true; // its content is not the last picture drawn

    // The published picture.
    std::mutex pictureMutex_;
    std::vector<uint32_t> front_;
    int frontWidth_ = 0, frontHeight_ = 0;
    uint64_t frontSequence_ = 0;

    std::vector<uint32_t> splash_;
    int splashWidth_ = 0, splashHeight_ = 0;
};

} // namespace tarvex
