#pragma once
// The window of the scope object: shows the oscillogram view's picture,
// scrolls stored data and spectra, and keeps the view's client size, vertical
// shift and positions in step with the widget.
//
// Live sweeps are drawn by the processing thread into the view's published
// picture; the 100 ms view timer takes the newest one and repaints when it
// changed. Stored data is drawn here, on the user-interface thread, for the
// invalidated band only. Without data the splash picture is shown.
//
// Order of construction: the widget first, then the scope object with
// View() as its display, then Attach(). The scope must be destroyed (or
// left in no-data mode with its processing thread stopped) before the widget.
#include <QImage>
#include <QTimer>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "acquisition/MarkerValues.h"
#include "display/Oscillogram.h"
#include "display/qt/LargeScrollWnd.h"
#include "display/qt/PainterText.h"

class QScrollBar;

namespace tarvex {

class CScopeViewWidget : public CLargeScrollWnd {
    Q_OBJECT
public:
    static constexpr int kViewTimerMs = 100;

    // Surfaces for the primary screen.
    explicit CScopeViewWidget(QWidget* parent = nullptr);
    // Surfaces for a screen of this size.
    CScopeViewWidget(int screenWidth, int screenHeight, QWidget* parent = nullptr);
    ~CScopeViewWidget() override;

    // The display handed to the scope object's constructor.
    ScopeView* View();
    COscillogramView& Oscillogram();
    // Attaches the scope drawn and takes over its current mode; nullptr
    // detaches it (the widget then shows black).
    void Attach(CScopeWnd* scope);
    CScopeWnd* Scope() const { return scope_; }

    // The view side of a mode change: positions reset, extents rebuilt, the
    // view timer started (live, stored data) or stopped (no data). Runs by
    // itself at the end of every SetMode of the attached scope.
    void ModeChanged();
    // Extents from the stored data's time points and the zoom (`timeDivisor`)
    // and, in every mode with data, the vertical extents for the grid; the
    // horizontal position keeps its time point across a zoom change.
    void RecalcScrollSizes(bool resetVertical);
    // Waveform (true) or spectrum view. Refused (false) while a plug-in takes
    // the data, and for spectra of logic lines or of a ring shorter than the
    // transform.
    bool SetTimeView(bool waveform);
    bool CanShowSpectrum() const;
    // The number of spectrum points changed: a stored spectrum on screen is
    // computed again (a live one follows by itself).
    void SpectrumOrderChanged();
    // One request on the spectrum scroll bar (lines; a page is one division).
    void ScrollSpectrum(ScrollRequest request);

    // Time points of the stored data (0 without).
    int64_t TotalPoints() const;
    // The first time point shown: horizontal position x `decimation`.
    int64_t FirstVisiblePoint() const;
    int64_t VerticalMiddle() const { return verticalMiddle_; }
    QScrollBar* SpectrumBar() const { return spectrumBar_; }
    bool ViewTimerActive() const { return viewTimer_.isActive(); }
    // The picture shown (client width x height, wrapping the view's pixels;
    // valid until the next repaint or timer tick) and the sequence number of
    // the last live picture taken.
    QImage ShownPicture() const;
    uint64_t LiveSequence() const { return liveSequence_; }
    // Without data after a live run: its last picture stays on screen.
    bool ShowsFrozenPicture() const;

signals:
    // Stored data scrolled horizontally; the bookmark choice, the marker
    // values and the status-bar time follow it.
    void HorizontalScrolled(qint64 firstVisible);
    // The spectrum scroll bar moved (marker values follow it).
    void SpectrumScrolled(int line);
    void TimeViewChanged(bool waveform);
    // After the view side of a mode change (markers, cursor and selection
    // are reset by their owner).
    void ModeSwitched();
    // A new live picture is shown.
    void LivePictureShown();
    // Values at the markers: source 0 from a live sweep, 1 after the user
    // moved a marker or the view over stored data.
    void MarkerValuesReady(const tarvex::MarkerValues& values, int source);
    // The zoom of stored data changed through ZoomTo (the wheel, the zoom
    // commands): bars and status panes follow it.
    void ZoomChanged(int index);

public:
    // Markers over stored data: values computed again for marker 1 (which
    // 1), marker 2 (2) or both (0) and handed out.
    void RecalcMarker(int which);
    // The overlay of new data (a start, a finished recording, an opened
    // file): cursor mode off, no selection, both markers one division into
    // the plot (ppd columns; marker 2 over stored waveforms as the time point
    // under that column).
    ViewOverlay FreshOverlay() const;
    int DragTarget() const { return dragTarget_; }
    // "Arrange waves" (each visible channel's signal centred in a lane of
    // its own) or "Arrange base lines" (the zero lines in the lanes' middle).
    // Nothing happens without a visible channel.
    void ArrangeChannels(bool baseLines);
    // The zoom that fits the selection into the plot; the selection is
    // centred. Returns the zoom index, or -1 when there is no selection.
    int AutoZoomSelection();
    // Scrolls vertically so that the channel's signal lies in the middle.
    void ScrollToChannel(int channel);
    // Zoom of stored data by step (see ZoomDivisor): the steps of the zoom
    // spin go through the scope's setting access (code 30), the steps beyond
    // 1:200 set the divisor directly. The time point at plot column
    // `anchorColumn` stays in that column (-1: the left edge keeps its time
    // point). The step is limited to LastZoomIndex(). Emits ZoomChanged;
    // false when nothing changed.
    bool ZoomTo(int index, int anchorColumn = -1);
    // The step shown, and the last step a column of this recording can have.
    int ZoomIndex() const;
    int LastZoomIndex() const;
    // "Zoom to fit": the smallest step that shows the whole recording, from
    // its start. Returns the step, -1 without stored data.
    int ZoomToFit();
    // Logic lines: true when every shown line lies inside the plot.
    bool LogicLinesInsidePlot() const;
    // Runs after every mode change: logic lines that would lie (partly)
    // outside the plot are arranged as "Arrange waves" does, a line taller
    // than its lane made lower. Lines already on screen stay where they are.
    void FitLogicLines();

protected:
    // Markers, cursor and selection with the mouse.
    void mousePressEvent(QMouseEvent* e) override;
    // Markers with Ctrl/Shift + Left/Right, the spectrum bar with
    // Shift + Ctrl, the scroll keys otherwise (not while live).
    void keyPressEvent(QKeyEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    // Ctrl + wheel zooms time around the mouse, Shift + wheel scrolls in
    // time, the plain wheel scrolls vertically.
    void wheelEvent(QWheelEvent* e) override;
    bool OnScrollBy(int64_t dx, int64_t dy) override;
    void OnDraw(QPainter& painter, const QRect& rect) override;
    void OnClientResized(const QSize& size) override;
    // Every tick of the view timer, after a new live picture was taken (the
    // auto-scroll of a selection drag belongs here).
    virtual void OnViewTimer();

private:
    class Bridge;
    struct SpectrumKey {
        int64_t start = -1, width = 0;
        uint32_t divisor = 0;
        int32_t points = 0;
        bool operator==(const SpectrumKey&) const = default;
    };

    void Init(int screenWidth, int screenHeight);
    // The extents of RecalcScrollSizes without the marker values and the
    // scroll signal (a mode change resets the markers anyway).
    void Extents(bool resetVertical);
    void TimerTick();
    void ScopeRedraw();
    void UpdateSpectrumBar();
    void SpectrumBarAction(int action);
    void SpectrumBarValue(int value);
    void ApplyFirstVisible();
    void RefreshStoredSpectrum();
    int64_t PixelsPerDivisionNow() const;
    bool Live() const;
    bool Stored() const;

    int64_t ColumnOf(int32_t position, bool samples) const;
    bool MarkerInSamples(int which) const; // 0 marker 2, 1 marker 1
    void EndDrag();

    // The middle of each shown channel's samples (for arranging, centring).
    std::array<int32_t, 8> ShownMiddles(bool& valid);
    void UpdateHorizontalBarState();

    ScopeState previousState_ = ScopeState::NoData; // at the last mode change
    int dragTarget_ = -1; // 0 marker 2, 1 marker 1, 2 selection
    // Panning with the middle button: where it was pressed and the
    // positions at that moment.
    bool panning_ = false;
    QPoint panStart_;
    int64_t panHorizontal_ = 0, panVertical_ = 0;
    int wheelZoomRest_ = 0; // wheel delta not yet turned into zoom steps
    int autoScrollCountdown_ = 10;
    int autoScrollStep_ = 1;
    int grab_ = 0;
    MarkerValues storedBlock_;
    PainterOverlayText text_;
    std::unique_ptr<Bridge> view_;
    CScopeWnd* scope_ = nullptr;
    QTimer viewTimer_;
    QScrollBar* spectrumBar_ = nullptr;
    int spectrumSyncing_ = 0;
    int64_t verticalMiddle_ = 0;
    bool spectrumValid_ = false;
    SpectrumKey spectrumKey_;

    // The live picture taken from the view.
    std::vector<uint32_t> live_;
    int liveWidth_ = 0, liveHeight_ = 0;
    uint64_t liveSequence_ = 0;
    bool frozen_ = false; // the last live picture is kept after a stop
};

} // namespace tarvex
