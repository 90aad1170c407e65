/*
 * Shows an oscillogram in a scrolling Qt widget and turns mouse, wheel and key input into
 * scrolling, zooming, marker moves and a selection. The scope talks to a nested view object, which
 * hands redraws, mode changes and marker values to the widget's thread. During a live run a timer
 * takes finished pictures from that view and painting copies them out; for stored data, painting
 * has the view compose the picture first. Extents are set from the scope's state and zoom before
 * positions, and the first visible point is then passed to the view. Markers, cursor and selection
 * sit in one overlay value that handlers read, change and write back.
 */
#include "display/qt/ScopeViewWidget.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <algorithm>
#include <array>
#include <vector>
#include <climits>
#include <cmath>

#include "acquisition/TimeBase.h"
#include "acquisition/TimeText.h"
#include "display/LogicLanes.h"
#include "display/Render.h"
#include "display/qt/QueuedCall.h"

namespace tarvex {

namespace {
// Rounds towards minus infinity, where C++ division rounds towards zero: -7 by 5 gives -1 - 1 =
// -2. ScrollToChannel needs this because its target can lie above position 0. The divisor must not
// be zero.
int64_t FloorDivide(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
} // namespace

// The oscillogram view as the scope object sees it, telling the widget what
// the scope asks of the display. The scope calls Redraw from any thread and
// SpectrumChanged from the processing thread: both reach the widget queued.
class CScopeViewWidget::Bridge : public COscillogramView {
public:
    Bridge(CScopeViewWidget* owner, int screenWidth, int screenHeight)
        : COscillogramView(screenWidth, screenHeight), owner_(owner), calls_(new QueuedCallReceiver(owner)) {}

    // Collapses a burst of requests into one queued call: the caller that turns the flag from
    // false to true posts, the others return at once until that call has started.
    void Redraw() override {
        if (redrawPosted_.exchange(true, std::memory_order_acq_rel)) return;
        calls_->Post([w = owner_] {
            // Cleared before the redraw, not after it: a request that arrives while ScopeRedraw
            // runs then posts a new call instead of being swallowed with its change not yet drawn.
            w->view_->redrawPosted_.store(false, std::memory_order_release);
            w->ScopeRedraw();
        });
    }
    // The line count is stored before the bar is updated, because UpdateSpectrumBar reads it back
    // through Lines(). On the widget's own thread the update is a direct call, so after
    // RefreshStoredSpectrum the bar already fits the new spectrum.
    void SpectrumChanged(uint32_t lines) override {
        COscillogramView::SpectrumChanged(lines);
        lines_.store(lines, std::memory_order_release);
        if (OnOwnerThread())
            owner_->UpdateSpectrumBar();
        else
            calls_->Post([w = owner_] { w->UpdateSpectrumBar(); });
    }
    // A queued change carries no state with it: the widget reads the scope's state when the call
    // runs, so two quick changes may both see the later one.
    void ModeChanged() override {
        if (OnOwnerThread())
            owner_->ModeChanged();
        else
            calls_->Post([w = owner_] { w->ModeChanged(); });
    }

    uint32_t Lines() const { return lines_.load(std::memory_order_acquire); }

    // After each live sweep with a marker set, the values at the markers
    // from the ring; handed to the window's thread.
    void PaintSweep(const SweepRing& ring, int32_t startFrame, uint32_t count) override {
        // The base paints the sweep first; the values are an addition for the window. Without a
        // scope or with both markers unset (negative) it stops here, so that no event is posted
        // for the sweep.
        COscillogramView::PaintSweep(ring, startFrame, count);
        const CScopeWnd* scope = scope_.load(std::memory_order_acquire);
        const ViewOverlay o = Overlay();
        if (!scope || (o.marker1 < 0 && o.marker2 < 0)) return;
        const uint32_t plotWidth = uint32_t(std::max(0, ClientWidth() - kPlotLeft));
        MarkerValues v;
        // The sweep is cut to one frame more than the plot has columns, so a longer sweep adds no
        // work here. With a plot 800 wide, at most 801 frames are looked at.
        LiveMarkerValues(*scope, ring, startFrame, std::min(count, plotWidth + 1), Lines(),
                         {o.marker1, o.marker2, o.cursorX, o.cursorMode != 0}, v);
        // The values are captured by copy, since the call runs after this function has returned.
        // The 0 marks values of a live sweep; RecalcMarker sends 1 with those of stored data.
        calls_->Post([w = owner_, v] { emit w->MarkerValuesReady(v, 0); });
    }
    void SetScope(const CScopeWnd* scope) { scope_.store(scope, std::memory_order_release); }

private:
    bool OnOwnerThread() const { return QThread::currentThread() == owner_->thread(); }

    CScopeViewWidget* owner_;
    QueuedCallReceiver* calls_; // a child of the owner: pending calls go with it
    // Set by Attach on the widget's thread and read by PaintSweep on whichever thread delivers the
    // sweep, hence a separate atomic copy of the widget's own pointer.
    std::atomic<const CScopeWnd*> scope_{nullptr};
    std::atomic<bool> redrawPosted_{false};
    std::atomic<uint32_t> lines_{0};
};

namespace {

// Without a primary screen, or with one of empty size, 1024 x 768 stands in, so the view is given
// a usable size in either case.
QSize PrimaryScreenSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen ? screen->size() : QSize();
    return size.isValid() && !size.isEmpty() ? size : QSize(1024, 768);
}

// The nearest whole division inside 0 .. max.
int64_t RoundToDivision(int64_t position, int64_t ppd, int64_t max) {
    // With 50 pixels a division, 130 becomes (130 + 25) / 50 = 3 divisions, or 150; if max is 140
    // it drops to 100. One step back is enough as long as the position itself is not above max,
    // because rounding up adds at most half a division. ppd must be at least 1.
    int64_t p = ppd * ((position + ppd / 2) / ppd);
    if (p > max) p -= ppd;
    return std::max<int64_t>(0, p);
}

} // namespace

CScopeViewWidget::CScopeViewWidget(QWidget* parent) : CLargeScrollWnd(parent) {
    const QSize screen = PrimaryScreenSize();
    Init(screen.width(), screen.height());
}

CScopeViewWidget::CScopeViewWidget(int screenWidth, int screenHeight, QWidget* parent) : CLargeScrollWnd(parent) {
    Init(screenWidth, screenHeight);
}

// The view is made first, since the calls below and the connected slots go through it. It also
// gets the present viewport size by hand; later sizes arrive through OnClientResized.
void CScopeViewWidget::Init(int screenWidth, int screenHeight) {
    view_ = std::make_unique<Bridge>(this, screenWidth, screenHeight);
    view_->SetOverlayText(&text_);
    view_->SetLegend(true);
    view_->SetClientSize(viewport()->width(), viewport()->height());
    // The cursor of cursor mode follows the mouse without a button held.
    viewport()->setMouseTracking(true);
    viewTimer_.setInterval(kViewTimerMs);
    connect(&viewTimer_, &QTimer::timeout, this, &CScopeViewWidget::TimerTick);

    // A child of the viewport, so it lies over the picture instead of taking a place among the
    // scroll area's own bars. UpdateSpectrumBar places it and tells the view its height; it stays
    // hidden until a spectrum has more lines than the plot has columns.
    spectrumBar_ = new QScrollBar(Qt::Horizontal, viewport());
    spectrumBar_->hide();
    connect(spectrumBar_, &QAbstractSlider::actionTriggered, this, &CScopeViewWidget::SpectrumBarAction);
    connect(spectrumBar_, &QAbstractSlider::valueChanged, this, &CScopeViewWidget::SpectrumBarValue);
}

CScopeViewWidget::~CScopeViewWidget() {
    viewTimer_.stop();
    // The view holds the address of text_, a member of this object. Dropping it here, while both
    // exist, makes the order in which the members are destroyed unimportant.
    view_->SetOverlayText(nullptr);
}

ScopeView* CScopeViewWidget::View() { return view_.get(); }

COscillogramView& CScopeViewWidget::Oscillogram() { return *view_; }

// previousState_ is reset so that ModeChanged treats the scope's present state as newly entered: a
// scope already live starts in the vertical middle, not where the last one was scrolled. With a
// null scope ModeChanged returns at once.
void CScopeViewWidget::Attach(CScopeWnd* scope) {
    scope_ = scope;
    previousState_ = ScopeState::NoData;
    view_->Attach(scope);
    view_->SetScope(scope);
    ModeChanged();
}

// ---------------------------------------------------------------------------
// Markers, cursor and selection

// Waveform positions over stored data are time points, except marker 1
// outside cursor mode, which stays a plot column anchored to the screen.
bool CScopeViewWidget::MarkerInSamples(int which) const {
    // `which` is 0 for marker 2 and 1 for marker 1, here and in dragTarget_ and the key handler.
    // RecalcMarker counts differently: 1 and 2 are the marker numbers and 0 means both, so calls
    // to it translate.
    if (!Stored() || scope_->timeView.load() == 0) return false;
    return which == 0 || view_->Overlay().cursorMode != 0;
}

// The way back from a sample to its plot column, rounded up. With the first visible point 100 and
// zoom 10, sample 125 gives (125 + 10 - 100 - 1) / 10 = 3. An unset marker gives -1, and samples
// well left of the view give negative columns too, which the caller skips.
int64_t CScopeViewWidget::ColumnOf(int32_t position, bool samples) const {
    if (position < 0) return -1;
    if (!samples) return position;
    const int64_t zoom = std::max<int64_t>(1, scope_->timeDivisor.load());
    return (int64_t(position) + zoom - FirstVisiblePoint() - 1) / zoom;
}

// A left press starts at most one drag, kept in dragTarget_: 0 is marker 2, 1 is marker 1, 2 is
// the selection, and negative means none. Panning with the middle button has its own flag and does
// not start during such a drag.
void CScopeViewWidget::mousePressEvent(QMouseEvent* e) {
    setFocus();
    if (!scope_ || scope_->State() == ScopeState::NoData) return;
    if (e->button() == Qt::MiddleButton && dragTarget_ < 0) {
        panning_ = true;
        panStart_ = e->position().toPoint();
        panHorizontal_ = ScrollPosition(Qt::Horizontal);
        panVertical_ = ScrollPosition(Qt::Vertical);
        return;
    }
    if (e->button() != Qt::LeftButton) return;
    const int x = int(e->position().x()), y = int(e->position().y());
    const bool running = Live();
    const bool waveform = scope_->timeView.load() != 0;
    const int64_t first = FirstVisiblePoint();
    const int64_t zoom = std::max<int64_t>(1, scope_->timeDivisor.load());
    ViewOverlay o = view_->Overlay();
    const Qt::KeyboardModifiers m = e->modifiers();
    if (!running && (m & (Qt::ControlModifier | Qt::ShiftModifier))) {
        // Ctrl places marker 2, Shift marker 1.
        const int which = (m & Qt::ControlModifier) ? 0 : 1;
        // The column under the mouse, turned into a sample where the marker is kept in samples:
        // first point 1000, zoom 10 and column 25 give 1250. A press in the strip left of the plot
        // gives a negative column, which ends up at the first visible point or at column 0.
        int64_t value = x - kPlotLeft;
        if (MarkerInSamples(which)) value = std::max(first, first + zoom * value);
        (which == 0 ? o.marker2 : o.marker1) = int32_t(std::clamp<int64_t>(value, 0, INT32_MAX));
        dragTarget_ = which;
        // The move handler subtracts grab_ from the mouse position to get a plot column. The
        // marker was put under the pointer itself, so the offset is just the plot's left edge.
        grab_ = kPlotLeft;
    } else {
        // A marker's handle in the bottom strip, marker 1 first.
        const int bottom = viewport()->height();
        for (int which : {1, 0}) {
            const int64_t c = ColumnOf(which == 0 ? o.marker2 : o.marker1, MarkerInSamples(which));
            if (c < 0) continue;
            const int top = which == 1 ? bottom - 15 : bottom - 27;
            // The box belonging to marker 1 covers the rows from bottom - 15 down, that of marker
            // 2 the rows from bottom - 27 to bottom - 12. They share a few rows, and there the
            // order of the loop decides.
            if (x >= c + 17 && x <= c + 31 && y >= top && y <= top + 15) {
                dragTarget_ = which;
                // Remembers where in the handle the press landed, so x - grab_ in the move handler
                // gives the marker's own column again and the marker does not jump on the first
                // move.
                grab_ = int(x - c);
                break;
            }
        }
        if (dragTarget_ < 0 && waveform && !running && x > kPlotLeft - 1) {
            const int64_t start = std::min<int64_t>(first + int64_t(x - kPlotLeft) * zoom, INT32_MAX);
            // Both ends begin on the same sample, which RefreshStoredSpectrum,
            // UpdateHorizontalBarState and AutoZoomSelection take as no selection.
            o.selectionStart = o.selectionEnd = int32_t(start);
            dragTarget_ = 2;
        }
    }
    // The hover column is dropped for the length of the drag; the move handler sets it again when
    // no drag is active.
    if (dragTarget_ >= 0) o.cursorX = -1;
    view_->SetOverlay(o);
    viewport()->update();
    if (dragTarget_ == 0 || dragTarget_ == 1) RecalcMarker(dragTarget_ == 0 ? 2 : 1);
}

void CScopeViewWidget::mouseMoveEvent(QMouseEvent* e) {
    if (!scope_ || scope_->State() == ScopeState::NoData) return;
    if (panning_) {
        // The picture follows the mouse: one column and one pixel per pixel
        // (vertical positions land on whole divisions).
        const QPoint d = e->position().toPoint() - panStart_;
        // Measured from the press, not from the last event. Vertical positions are rounded to
        // divisions, so with 50 pixels a division a string of 3-pixel moves would each round back
        // to nothing; counted from the start they add up and cross the half division.
        ScrollBy(panHorizontal_ - d.x() - ScrollPosition(Qt::Horizontal),
                 panVertical_ - d.y() - ScrollPosition(Qt::Vertical));
        return;
    }
    const int x = int(e->position().x());
    const int plotWidth = std::max(1, view_->ClientWidth() - kPlotLeft);
    const int64_t first = FirstVisiblePoint();
    const int64_t zoom = std::max<int64_t>(1, scope_->timeDivisor.load());
    ViewOverlay o = view_->Overlay();
    if (dragTarget_ < 0) {
        // The column is stored outside cursor mode too, but a repaint and new values for marker 1
        // follow in cursor mode alone, where its values depend on the cursor.
        o.cursorX = std::max(0, x - kPlotLeft);
        view_->SetOverlay(o);
        if (o.cursorMode) {
            viewport()->update();
            if (!Live()) RecalcMarker(1);
        }
        return;
    }
    if (dragTarget_ == 2) {
        // The clamp includes plotWidth itself, one column more than a marker may reach, so that
        // the end can lie behind the last visible column: first point 100, zoom 10 and a plot of
        // 500 allow up to 5100.
        const int64_t end = first + zoom * std::clamp(x - kPlotLeft, 0, plotWidth);
        o.selectionEnd = int32_t(std::min<int64_t>(end, INT32_MAX));
        view_->SetOverlay(o);
        viewport()->update();
        return;
    }
    int64_t a = std::clamp(x - grab_, 0, plotWidth - 1);
    if (MarkerInSamples(dragTarget_)) a = first + zoom * a;
    (dragTarget_ == 0 ? o.marker2 : o.marker1) = int32_t(std::min<int64_t>(a, INT32_MAX));
    view_->SetOverlay(o);
    // During a live run nothing is computed here: the timer repaints when it takes a new picture,
    // and PaintSweep posts the marker values after the sweep.
    if (!Live()) {
        viewport()->update();
        RecalcMarker(dragTarget_ == 0 ? 2 : 1);
    }
}

void CScopeViewWidget::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::MiddleButton) {
        panning_ = false;
        return;
    }
    // Also reached when no drag is active; EndDrag then finds a target other than the selection
    // and changes nothing in the overlay.
    EndDrag();
}

void CScopeViewWidget::wheelEvent(QWheelEvent* e) {
    const Qt::KeyboardModifiers m = e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    // Some platforms turn Shift + wheel into a horizontal wheel.
    const int delta = e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
    // Accepted before the conditions are checked, so a Ctrl wheel that cannot zoom does not scroll
    // the picture instead.
    if (m == Qt::ControlModifier) {
        e->accept();
        if (!Stored() || scope_->timeView.load() == 0 || delta == 0) return;
        // A notch (120) is one zoom step; towards the user zooms out.
        wheelZoomRest_ += delta;
        // Wheels with fine steps send less than 120 at a time, so the remainder is carried over:
        // three deltas of 40 make one step, and -150 makes one step out with -30 left. A positive
        // delta lowers the index, which is a finer zoom, and the column under the pointer is the
        // anchor.
        const int steps = wheelZoomRest_ / 120;
        if (steps == 0) return;
        wheelZoomRest_ -= steps * 120;
        const int column = int(e->position().x()) - kPlotLeft;
        ZoomTo(std::max(0, ZoomIndex() - steps), std::max(0, column));
        return;
    }
    if (m == Qt::ShiftModifier) {
        e->accept();
        if (!Stored() || delta == 0) return;
        // A notch moves a tenth of the plot; towards the user is forward.
        const int64_t plotWidth = std::max(10, view_->ClientWidth() - kPlotLeft);
        // With a plot 800 wide a full notch away from the user gives -120 * 80 / 120 = -80
        // columns. Multiplying before dividing keeps part of a notch from being lost, and the
        // minimum width of 10 keeps the tenth at 1 or more.
        ScrollBy(-int64_t(delta) * (plotWidth / 10) / 120, 0);
        return;
    }
    CLargeScrollWnd::wheelEvent(e);
}

// Tried in order: Ctrl + Shift moves the spectrum bar, Ctrl or Shift with an arrow moves a marker,
// and the rest goes to the base class for scrolling. Keys without a use here are ignored, which
// lets the parent have them.
void CScopeViewWidget::keyPressEvent(QKeyEvent* e) {
    const Qt::KeyboardModifiers m = e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    const int key = e->key();
    if (!scope_ || scope_->State() == ScopeState::NoData) {
        e->ignore();
        return;
    }
    const bool waveform = scope_->timeView.load() != 0;
    if (m == (Qt::ControlModifier | Qt::ShiftModifier)) {
        if (waveform || spectrumBar_->isHidden()) return e->ignore();
        switch (key) {
        case Qt::Key_Home: ScrollSpectrum(ScrollRequest::ToStart); break;
        case Qt::Key_End: ScrollSpectrum(ScrollRequest::ToEnd); break;
        case Qt::Key_Left: ScrollSpectrum(ScrollRequest::LineBack); break;
        case Qt::Key_Right: ScrollSpectrum(ScrollRequest::LineForward); break;
        default: return e->ignore();
        }
        return;
    }
    if ((m == Qt::ControlModifier || m == Qt::ShiftModifier) && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        const int which = m == Qt::ControlModifier ? 0 : 1; // marker 2 or marker 1
        ViewOverlay o = view_->Overlay();
        int32_t& marker = which == 0 ? o.marker2 : o.marker1;
        if (marker < 0) return;
        const bool samples = MarkerInSamples(which);
        // One key press is one screen column: a full zoom step for a marker kept in samples,
        // otherwise 1. The limit is then the last sample or the last plot column.
        const int64_t d = samples ? std::max<int64_t>(1, scope_->timeDivisor.load()) : 1;
        const int64_t last = samples ? TotalPoints() - 1 : std::max(0, view_->ClientWidth() - kPlotLeft - 1);
        // A step left that would pass 0 is refused rather than cut, as a negative marker means
        // unset: at zoom 10 a marker on 7 stays. A step right is cut to the last position instead.
        if (key == Qt::Key_Left && marker >= d)
            marker = int32_t(marker - d);
        else if (key == Qt::Key_Right && marker < last)
            marker = int32_t(std::min<int64_t>(marker + d, last));
        else
            return;
        view_->SetOverlay(o);
        if (!Live()) {
            viewport()->update();
            RecalcMarker(which == 0 ? 2 : 1);
        }
        return;
    }
    // In a live run the plain keys go to the parent; keys with modifiers still reach the base
    // class.
    if (Live() && m == Qt::NoModifier) return e->ignore();
    CLargeScrollWnd::keyPressEvent(e);
}

// The target is cleared before anything can return, so the drag is over whatever it was. The rest
// applies to a selection, whose ends may have been dragged in either order.
void CScopeViewWidget::EndDrag() {
    const int target = dragTarget_;
    dragTarget_ = -1;
    if (target != 2 || !scope_) return;
    // The selection runs forward, inside the data, on whole groups of the
    // packed samples.
    ViewOverlay o = view_->Overlay();
    int64_t a = std::min(o.selectionStart, o.selectionEnd), b = std::max(o.selectionStart, o.selectionEnd);
    const int64_t total = TotalPoints();
    a = std::clamp<int64_t>(a, 0, std::max<int64_t>(0, total - 1));
    b = std::clamp<int64_t>(b, 0, std::max<int64_t>(0, total - 1));
    const int64_t n = std::clamp<int64_t>(scope_->channelCount.load(), 1, 8);
    const int format = scope_->sampleFormat.load();
    // Time points in one packed group. Ten-bit samples come four to a group: one channel gives 4
    // points, two give 2, and four or more give 1. Twelve-bit samples come in pairs: one channel
    // gives 2 points, two or more give 1. Other formats need no rounding.
    const int64_t g = format == FORMAT_ANALOG10 ? ((n + 3) & ~3) / n : format == FORMAT_ANALOG12 ? ((n + 1) & ~1) / n : 1;
    // Start down and end up, so the chosen samples stay inside: with g = 4, a selection from 5 to
    // 10 becomes 4 to 12.
    a = a / g * g;
    b = (b + g - 1) / g * g;
    o.selectionStart = int32_t(std::min<int64_t>(a, INT32_MAX));
    o.selectionEnd = int32_t(std::min<int64_t>(b, INT32_MAX));
    view_->SetOverlay(o);
    // Puts the edge scrolling back to its slowest speed for the next selection.
    autoScrollCountdown_ = 10;
    autoScrollStep_ = 1;
    UpdateHorizontalBarState();
    viewport()->update();
}

// Places the visible channels in lanes from top to bottom. With baseLines set, a channel's zero
// position goes to the middle of its lane; otherwise the middle of its wave does, which takes the
// extra offset g worked out for the channel.
void CScopeViewWidget::ArrangeChannels(bool baseLines) {
    if (!scope_ || scope_->State() == ScopeState::NoData) return;
    const uint32_t n = std::clamp(scope_->channelCount.load(), 1u, 8u);
    std::vector<int> visible;
    for (uint32_t c = 0; c < n; ++c)
        if (scope_->channelOn[c]) visible.push_back(int(c));
    if (visible.empty()) return; // nothing to arrange, nothing to divide by
    const int64_t ppd = PixelsPerDivisionNow();
    const int64_t avail = std::max<int64_t>(1, view_->ClientHeight() - 24);
    // A lane is a whole number of divisions, at least two. With 500 pixels, 50 a division and
    // three channels, 500 / 3 / 50 = 3 divisions, or 150 pixels; the lanes are then centred at 74,
    // 224 and 374. With many channels the minimum can make them taller than the client together.
    const int64_t lane = ppd * std::max<int64_t>(avail / int64_t(visible.size()) / ppd, 2);
    int64_t y = avail % ppd + lane / 2 - 1;
    const bool digital = IsDigitalFormat(scope_->sampleFormat.load());
    const bool live = Live();

    // The middle of each channel's samples on screen (analog waves only).
    bool valid = false;
    std::array<int32_t, 8> middle{};
    if (!baseLines && !digital) middle = ShownMiddles(valid);
    for (int c : visible) {
        const bool inverted = scope_->Access(27, c, 0) == 1;
        int64_t g = 0;
        if (!baseLines) {
            if (digital) {
                g = ppd * ((scope_->channelGain[size_t(c)] & 3) + 1) / 2;
            } else if (valid) {
                // A live channel may be fed from another input, so the millivolts of a step are
                // taken from that input; for stored data the channel's own index is used.
                const size_t source = live ? size_t(scope_->channelInput[size_t(c)] & 7) : size_t(c);
                const double amplitude = kAmplitudeTable[std::clamp(scope_->channelGain[size_t(c)].load(), 0, 6)];
                // Pixels for one sample step. The gain is clamped to 0..6 before it indexes the
                // amplitude table.
                const double k = double(scope_->stepMillivolts[source].load()) * double(ppd) / amplitude;
                // To the nearest division: a middle of 1200 at 0.1 pixels a step is 120 pixels,
                // and floor((120 + 25) / 50) = 2 divisions, or 100.
                g = ppd * int64_t(std::floor((k * middle[size_t(c)] + double(ppd) / 2) / double(ppd)));
            }
        }
        // The offset cancels the distance of the wave's middle from its zero. On an inverted
        // channel that distance points the other way, so the sign changes.
        const int64_t position = baseLines ? y : inverted ? y - g : y + g;
        scope_->Access(3, c, intptr_t(std::clamp<int64_t>(position, -32767, 32767)));
        y += lane;
    }
    // The lanes were laid out for the vertical middle, so the view has to go there for them to be
    // seen as computed.
    ScrollBy(0, verticalMiddle_ - ScrollPosition(Qt::Vertical));
    viewport()->update();
}

// Gives (lowest + highest) / 2 for the channels over the samples in view: a wave between -100 and
// 300 has its middle at 100. Callers must check `valid`; while it is false the entries are zeros
// that say nothing about a signal.
std::array<int32_t, 8> CScopeViewWidget::ShownMiddles(bool& valid) {
    std::array<int32_t, 8> low, high, middle{};
    low.fill(32767);
    high.fill(-32768);
    valid = false;
    if (!scope_ || !HasSpectrum(scope_->sampleFormat.load())) return middle;
    const uint32_t n = std::clamp(scope_->channelCount.load(), 1u, 8u);
    const int plotWidth = std::max(1, view_->ClientWidth() - kPlotLeft);
    // Walks frames of n interleaved 16-bit samples, low byte first, wrapping at ringFrames. The
    // cast to int16_t restores the sign: the bytes 0x00 0x80 give -32768.
    auto scan = [&](const uint8_t* frames, uint32_t frameCount, uint32_t firstFrame, uint32_t ringFrames) {
        for (uint32_t k = 0; k < frameCount; ++k) {
            const uint8_t* f = frames + size_t((firstFrame + k) % ringFrames) * n * 2;
            for (uint32_t c = 0; c < n; ++c) {
                const int32_t v = int16_t(uint16_t(f[2 * c] | f[2 * c + 1] << 8));
                low[c] = std::min(low[c], v);
                high[c] = std::max(high[c], v);
            }
        }
        valid = frameCount > 0;
    };
    if (Live()) {
        // Size, write position and samples are read under one hold of the store's mutex, so that
        // they belong together.
        std::lock_guard<std::mutex> lock(scope_->storeMutex);
        const uint32_t ringFrames = scope_->storeSize.load() / (2 * n);
        const uint32_t write = scope_->storeWritePos.load() / (2 * n);
        const uint32_t count = std::min<uint32_t>(uint32_t(plotWidth), ringFrames);
        // The newest frames, ending just before the write position: a ring of 1000 with the write
        // position at 100 and 300 frames wanted starts at (100 + 1000 - 300) % 1000 = 800 and
        // wraps to 99.
        if (ringFrames > 0) scan(scope_->Store(), count, (write + ringFrames - count) % ringFrames, ringFrames);
    } else if (Stored()) {
        int32_t start = int32_t(std::min<int64_t>(FirstVisiblePoint(), INT32_MAX));
        bool truncated = false;
        const uint32_t points = scope_->FetchColumns(start, plotWidth, false, -1, truncated);
        // Two frames are scanned for a fetched point. The ring length equals the frame count, so
        // the index does not wrap here.
        if (points > 0) scan(scope_->Store(), 2 * points, 0, 2 * points);
        viewport()->update(); // the store now holds these columns
    }
    for (uint32_t c = 0; c < n; ++c) middle[c] = (low[c] + high[c]) / 2;
    return middle;
}

// Finds the wave's middle as ArrangeChannels does, but moves the view and leaves the channel where
// it is. If no samples could be scanned, the centre stays 0 and the channel's zero position is
// used.
void CScopeViewWidget::ScrollToChannel(int channel) {
    if (!scope_ || scope_->State() == ScopeState::NoData || channel < 0 || channel > 7) return;
    const int64_t ppd = PixelsPerDivisionNow();
    const size_t c = size_t(channel);
    int64_t centre = 0;
    if (IsDigitalFormat(scope_->sampleFormat.load())) {
        centre = ppd * ((scope_->channelGain[c] & 3) + 1) / 2;
    } else {
        bool valid = false;
        const std::array<int32_t, 8> middle = ShownMiddles(valid);
        if (valid) {
            const size_t source = Live() ? size_t(scope_->channelInput[c] & 7) : c;
            const double amplitude = kAmplitudeTable[std::clamp(scope_->channelGain[c].load(), 0, 6)];
            const double k = double(scope_->stepMillivolts[source].load()) * double(ppd) / amplitude;
            // Rounded down to a division, where ArrangeChannels rounds to the nearest: 140 pixels
            // at 50 a division give 100.
            centre = ppd * int64_t(std::floor(k * middle[c] / double(ppd)));
        }
    }
    if (scope_->Access(27, channel, 0) == 1) centre = -centre;
    // With channel position 200, middle 16350, 50 pixels a division, client height 524 and centre
    // 0: 200 + 16350 + 50 - 250 = 16350, which is 327 whole divisions. The result may lie outside
    // the extent; OnScrollBy clamps it.
    const int64_t target = ppd * FloorDivide(int64_t(scope_->channelPosition[c]) + verticalMiddle_ + ppd -
                                                 (view_->ClientHeight() - 24) / 2 - centre,
                                             ppd);
    ScrollBy(0, target - ScrollPosition(Qt::Vertical));
    viewport()->update();
}

void CScopeViewWidget::OnViewTimer() {
    // A selection dragged past the plot's edges scrolls the view, faster the
    // longer the mouse stays outside.
    if (dragTarget_ != 2 || !Stored() || !(QGuiApplication::mouseButtons() & Qt::LeftButton)) return;
    // The pointer is asked for, since a mouse held still outside the plot sends no move events and
    // the scrolling has to go on.
    const int x = viewport()->mapFromGlobal(QCursor::pos()).x();
    const int plotRight = view_->ClientWidth();
    if (x > kPlotLeft - 1 && x < plotRight) {
        autoScrollCountdown_ = 10;
        autoScrollStep_ = 1;
        return;
    }
    ScrollBy(x >= plotRight ? autoScrollStep_ : -autoScrollStep_, 0);
    ViewOverlay o = view_->Overlay();
    const int64_t zoom = std::max<int64_t>(1, scope_->timeDivisor.load());
    // The loose end follows the edge that is being scrolled: the last sample in view on the right,
    // the first visible one on the left.
    const int64_t end = x >= plotRight ? FirstVisiblePoint() + zoom * std::max(0, plotRight - kPlotLeft) - 1
                                       : FirstVisiblePoint();
    o.selectionEnd = int32_t(std::clamp<int64_t>(end, 0, INT32_MAX));
    view_->SetOverlay(o);
    viewport()->update();
    // The step doubles after ten ticks outside the plot, from 1 column through 2, 4 and so on up
    // to 128.
    if (--autoScrollCountdown_ <= 0) {
        autoScrollCountdown_ = 10;
        if (autoScrollStep_ < 128) autoScrollStep_ *= 2;
    }
}

void CScopeViewWidget::UpdateHorizontalBarState() {
    // In the stopped spectrum view the selection fixes what is shown.
    const ViewOverlay o = view_->Overlay();
    const bool selection = o.selectionStart >= 0 && o.selectionEnd >= 0 && o.selectionStart != o.selectionEnd;
    horizontalScrollBar()->setEnabled(!(Stored() && scope_->timeView.load() == 0 && selection));
}

// Zooms to the finest of the eight table steps that shows the whole selection and centres it.
// Returns that step's index, or -1 when there is no stored data or no selection.
int CScopeViewWidget::AutoZoomSelection() {
    if (!Stored()) return -1;
    const ViewOverlay o = view_->Overlay();
    const int64_t a = std::min(o.selectionStart, o.selectionEnd), b = std::max(o.selectionStart, o.selectionEnd);
    if (a < 0 || a == b) return -1;
    const int64_t plotWidth = std::max(1, view_->ClientWidth() - kPlotLeft);
    // Samples a column must hold, rounded up: 5000 samples on 800 columns need 7. If no entry is
    // large enough, index 7 stays and the selection is wider than the plot.
    const int64_t needed = (b - a + plotWidth - 1) / plotWidth;
    int index = 7;
    for (int i = 0; i < 8; ++i)
        if (kTimeDivisors[i] >= needed) {
            index = i;
            break;
        }
    scope_->Access(30, 0, index); // the zoom and, queued, the new extents
    // The extents come before the move, because scroll positions count columns of the new zoom
    // from here on.
    RecalcScrollSizes(false);
    const int64_t zoom = kTimeDivisors[index];
    // Half of the free columns go to the left: a selection from 100000 to 105000 at zoom 10 fills
    // 500 of 800 columns, so the position is 10000 - 150 = 9850. Near the start of the data it is
    // cut to 0.
    const int64_t position = std::max<int64_t>(0, a / zoom - (plotWidth - (b - a) / zoom) / 2);
    ScrollBy(position - ScrollPosition(Qt::Horizontal), 0);
    viewport()->update();
    RecalcMarker(0);
    return index;
}

int CScopeViewWidget::ZoomIndex() const {
    return scope_ ? ZoomIndexOf(std::max(1u, scope_->timeDivisor.load())) : 0;
}

int CScopeViewWidget::LastZoomIndex() const {
    if (!scope_) return ZOOM_SPIN_LAST;
    // A column's samples are unpacked into the store before they are
    // combined: at least two columns have to fit it.
    const int format = scope_->sampleFormat.load();
    const uint64_t n = std::clamp(scope_->channelCount.load(), 1u, 8u);
    // Bytes one time point takes when unpacked: three analog channels need 6.
    const uint64_t columnBytes = format == FORMAT_LOGIC4 ? 2 : IsDigitalFormat(format) ? 1 : n * 2;
    // The steps up to ZOOM_SPIN_LAST are granted without a test; the ones above it are added as
    // long as two of their columns fit the store.
    int last = ZOOM_SPIN_LAST;
    while (last < ZOOM_STEP_LAST && 2 * columnBytes * ZoomDivisor(last + 1) <= STORE_BYTES) ++last;
    return last;
}

// Changes the zoom so that the sample under anchorColumn stays in that column. The index is
// clamped first; false means that nothing changed, and no signal is sent then.
bool CScopeViewWidget::ZoomTo(int index, int anchorColumn) {
    if (!Stored()) return false;
    index = std::clamp(index, 0, LastZoomIndex());
    const int64_t oldZoom = std::max(1u, scope_->timeDivisor.load());
    const int64_t zoom = ZoomDivisor(index);
    if (zoom == oldZoom) return false;
    const int64_t plotWidth = std::max(1, view_->ClientWidth() - kPlotLeft);
    const int64_t column = std::clamp<int64_t>(anchorColumn, 0, plotWidth);
    // With first point 1000, old zoom 10 and column 100 the anchor is sample 2000. At zoom 5 the
    // position becomes (2000 - 500) / 5 = 300, so the first point is 1500 and column 100 shows
    // 1500 + 500 = 2000 again.
    const int64_t anchor = FirstVisiblePoint() + column * oldZoom;
    if (index <= ZOOM_SPIN_LAST) {
        scope_->Access(30, 0, index);
    } else {
        scope_->timeDivisor = uint32_t(zoom);
        scope_->zoomStep = int32_t(zoom);
    }
    // Has to run before ScrollBy: it converts the position and sets the decimation to the new
    // zoom. A ScopeRedraw still queued then finds the two equal and does not work out the extents
    // again.
    Extents(false); // the markers and the scroll signal follow below
    ScrollBy(std::max<int64_t>(0, anchor - column * zoom) / zoom - ScrollPosition(Qt::Horizontal), 0);
    if (scope_->timeView.load() == 0) RefreshStoredSpectrum();
    // An estimate in bytes, two for a sample: 1000 columns at zoom 10000 with four channels are
    // 80,000,000, above the 64 MiB limit.
    const int64_t decoded = int64_t(std::max(0, view_->ClientWidth() - kPlotLeft)) * zoom *
                            int64_t(scope_->channelCount.load()) * 2;
    if (zoom > 200 && decoded > (int64_t(64) << 20) && isVisible()) {
        // Far out over a long recording the first picture decodes much of
        // it: drawn now, under the wait cursor; later repaints draw the
        // columns kept from it.
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        // repaint() draws before it returns, so the wait cursor covers the work; update() would
        // merely queue it and the cursor would be back too early.
        viewport()->repaint();
        QGuiApplication::restoreOverrideCursor();
    } else {
        viewport()->update();
    }
    RecalcMarker(0);
    // Sent even when ScrollBy found nothing to move, because the zoom alone changes the range in
    // view.
    emit HorizontalScrolled(FirstVisiblePoint());
    emit ZoomChanged(index);
    return true;
}

int CScopeViewWidget::ZoomToFit() {
    if (!Stored()) return -1;
    const int64_t plotWidth = std::max(1, view_->ClientWidth() - kPlotLeft);
    const int index = FitZoomIndex(TotalPoints(), plotWidth, LastZoomIndex());
    // May return false when the fitting zoom is already set; the move to the start below is wanted
    // in that case too.
    ZoomTo(index);
    ScrollBy(-ScrollPosition(Qt::Horizontal), 0);
    return index;
}

// Computes the values of marker 1, marker 2 or, with 0, both, for stored data. storedBlock_ is a
// member, so updating one marker sends the other's last values along with it.
void CScopeViewWidget::RecalcMarker(int which) {
    if (!Stored()) return;
    const ViewOverlay o = view_->Overlay();
    StoredMarkerState state;
    state.marker1 = o.marker1;
    state.marker2 = o.marker2;
    state.cursorColumn = o.cursorX;
    state.cursorMode = o.cursorMode != 0;
    state.firstVisible = FirstVisiblePoint();
    state.spectrumPosition = view_->SpectrumPosition();
    state.spectrumLines = view_->Lines();
    if (which == 0 || which == 1) UpdateMarkerValues(*scope_, state, 1, storedBlock_);
    if (which == 0 || which == 2) UpdateMarkerValues(*scope_, state, 2, storedBlock_);
    // The waveform values were decoded into the store: the picture is drawn
    // again from the data.
    if (scope_->timeView.load() != 0) viewport()->update();
    emit MarkerValuesReady(storedBlock_, 1);
}

// Both markers one division from the plot's left edge. In the stored waveform view marker 2 is a
// sample, so it is converted: first point 1000, zoom 10 and 50 pixels a division give 1500. Marker
// 1 remains a column.
ViewOverlay CScopeViewWidget::FreshOverlay() const {
    ViewOverlay o;
    if (!scope_) return o;
    const int64_t ppd = PixelsPerDivisionNow();
    o.marker1 = int32_t(ppd);
    o.marker2 = int32_t(ppd);
    if (Stored() && scope_->timeView.load() != 0) {
        const int64_t zoom = std::max<int64_t>(1, scope_->timeDivisor.load());
        o.marker2 = int32_t(std::clamp<int64_t>(FirstVisiblePoint() + zoom * ppd, 0, INT32_MAX));
    }
    return o;
}

bool CScopeViewWidget::ShowsFrozenPicture() const {
    return frozen_ && scope_ && scope_->State() == ScopeState::NoData;
}

bool CScopeViewWidget::Live() const { return scope_ && scope_->State() == ScopeState::Live; }

bool CScopeViewWidget::Stored() const { return scope_ && scope_->State() == ScopeState::Stored; }

int64_t CScopeViewWidget::PixelsPerDivisionNow() const {
    // At least 1, because callers divide by it.
    return std::max<int64_t>(1, PixelsPerDivision(view_->GridCode()));
}

int64_t CScopeViewWidget::TotalPoints() const {
    if (!Stored()) return 0;
    return int64_t(TimePointsFromBytes(scope_->rawLength, scope_->sampleFormat.load(), scope_->channelCount.load()));
}

int64_t CScopeViewWidget::FirstVisiblePoint() const {
    if (!Stored()) return 0;
    // Uses the decimation, the zoom the scroll position was counted in, and not timeDivisor.
    // Between a zoom change and the next Extents call the two differ, and the position is still in
    // the old columns.
    return ScrollPosition(Qt::Horizontal) * int64_t(std::max(1u, scope_->decimation.load()));
}

void CScopeViewWidget::ApplyFirstVisible() {
    view_->SetFirstVisible(int32_t(std::min<int64_t>(FirstVisiblePoint(), INT32_MAX)));
}

// ---------------------------------------------------------------------------
// Modes and extents

void CScopeViewWidget::ModeChanged() {
    if (!scope_) return;
    spectrumValid_ = false;
    // Every mode starts at the beginning of its data.
    SetScrollPosition(Qt::Horizontal, 0);
    view_->SetFirstVisible(0);
    view_->SetSpectrumPosition(0);
    // The raised counter makes SpectrumBarValue ignore the bar's change; the view's position has
    // already been set to 0 above.
    ++spectrumSyncing_;
    spectrumBar_->setValue(0);
    --spectrumSyncing_;
    switch (scope_->State()) {
    case ScopeState::NoData: {
        viewTimer_.stop();
        // A stopped live run leaves its last picture on screen, frozen,
        // instead of the splash picture (a repeated change to no data keeps
        // it; a file closed brings the splash picture back).
        if (previousState_ == ScopeState::Stored) frozen_ = false;
        // The last live picture may not have been taken by the timer yet, so it is fetched once
        // more. It counts as frozen if the buffer really holds width times height pixels, as
        // ShownPicture requires.
        if (previousState_ == ScopeState::Live) {
            int w = 0, h = 0;
            if (view_->TakePicture(live_, w, h, liveSequence_)) {
                liveWidth_ = w;
                liveHeight_ = h;
            }
            frozen_ = liveWidth_ > 0 && liveHeight_ > 0 &&
                      live_.size() >= size_t(liveWidth_) * size_t(liveHeight_);
        }
        SetScrollSizes(Qt::Horizontal, 0);
        SetScrollSizes(Qt::Vertical, 0);
        verticalMiddle_ = 0;
        view_->SetVerticalShift(0);
        break;
    }
    case ScopeState::Stored:
        // Extents comes first, since the stored spectrum starts at the first visible point, which
        // depends on the scroll position and decimation set there.
        Extents(true);
        if (scope_->timeView.load() == 0) RefreshStoredSpectrum();
        viewTimer_.start();
        break;
    case ScopeState::Live: {
        // Whatever was published before stays on screen until the first sweep.
        int w = 0, h = 0;
        if (view_->TakePicture(live_, w, h, liveSequence_)) {
            liveWidth_ = w;
            liveHeight_ = h;
        }
        // A new run starts in the middle; a time-base step of a running one
        // (live to live) keeps where the user scrolled.
        Extents(previousState_ != ScopeState::Live);
        viewTimer_.start();
        break;
    }
    }
    // Updated after the switch, whose cases compare with the old state. FitLogicLines follows
    // because it scrolls to the vertical middle that Extents has just worked out.
    previousState_ = scope_->State();
    FitLogicLines();
    UpdateSpectrumBar();
    viewport()->update();
    emit ModeSwitched();
}

bool CScopeViewWidget::LogicLinesInsidePlot() const {
    // The qualifier picks the free function; the member of the same name would hide it. A scope
    // must be attached, as the pointer is used without a test.
    return tarvex::LogicLinesInsidePlot(*scope_, int64_t(view_->ClientHeight()) - 24, PixelsPerDivisionNow(),
                                        view_->VerticalShift());
}

void CScopeViewWidget::FitLogicLines() {
    if (!scope_ || scope_->State() == ScopeState::NoData || !IsDigitalFormat(scope_->sampleFormat.load())) return;
    if (view_->ClientHeight() <= 24) return;
    // The lanes are made for the vertical middle.
    if (!FitLogicLanes(*scope_, int64_t(view_->ClientHeight()) - 24, PixelsPerDivisionNow(), view_->VerticalShift()))
        return;
    ScrollBy(0, verticalMiddle_ - ScrollPosition(Qt::Vertical));
    viewport()->update();
}

void CScopeViewWidget::RecalcScrollSizes(bool resetVertical) {
    if (!scope_) return;
    Extents(resetVertical);
    if (Stored()) {
        // Other samples lie under the markers now, and another bookmark may
        // be the first one visible.
        RecalcMarker(0);
        emit HorizontalScrolled(FirstVisiblePoint());
    }
}

void CScopeViewWidget::Extents(bool resetVertical) {
    const int64_t ppd = PixelsPerDivisionNow();
    const int64_t n = std::clamp<int64_t>(scope_->channelCount.load(), 1, 8);

    // At 50 pixels a division one channel would give 900 divisions, or 45000 pixels, cut to 32767.
    // Up to that limit a scroll bar step equals one pixel. The middle is then 327 whole divisions,
    // 16350, and serves as the zero of the vertical shift.
    const int64_t verticalTotal = std::min<int64_t>(32767, ppd * std::llround((double(n) * 0.5 + 1.0) * 600.0));
    verticalMiddle_ = ppd * (verticalTotal / 2 / ppd);
    const int64_t vertical = resetVertical ? verticalMiddle_ : ScrollPosition(Qt::Vertical);
    SetScrollSizes(Qt::Vertical, verticalTotal, ppd * 10, ppd);
    // Set after the sizes, because the largest position comes from the new extent and the client
    // size.
    SetScrollPosition(Qt::Vertical, RoundToDivision(vertical, ppd, Axis(Qt::Vertical).MaxPosition()));
    view_->SetVerticalShift(int(ScrollPosition(Qt::Vertical) - verticalMiddle_));

    if (Stored()) {
        const int64_t oldDecimation = std::max(1u, scope_->decimation.load());
        const int64_t zoom = std::max(1u, scope_->timeDivisor.load());
        // Converts the position to columns of the new zoom: 300 columns at 10 are sample 3000, or
        // column 600 at 5. It has to be read before the decimation is overwritten and before
        // SetScrollSizes clamps the position.
        const int64_t horizontal = ScrollPosition(Qt::Horizontal) * oldDecimation / zoom;
        scope_->decimation = uint32_t(zoom);
        // The surface's width (the screen's and the strip left of the plot)
        // added to the columns of the recording: the last column can be
        // scrolled to the plot's left edge, so that a front or a bookmark
        // near the end can be centred or put one division from the left.
        const int64_t total = (TotalPoints() + zoom - 1) / zoom + view_->Working().Width();
        SetScrollSizes(Qt::Horizontal, total, ppd * (640 / ppd), 1);
        SetScrollPosition(Qt::Horizontal, horizontal);
        ApplyFirstVisible();
    } else {
        SetScrollSizes(Qt::Horizontal, 0);
    }
    viewport()->update();
}

// The scope asked for a redraw (a setting changed, the zoom among them).
void CScopeViewWidget::ScopeRedraw() {
    if (!scope_) return;
    if (Stored()) {
        // The decimation still holds the zoom of the last Extents call, so a difference shows that
        // the zoom has changed since then.
        if (scope_->timeDivisor.load() != scope_->decimation.load()) RecalcScrollSizes(false);
        if (scope_->timeView.load() == 0) RefreshStoredSpectrum();
    }
    viewport()->update();
}

// ---------------------------------------------------------------------------
// Spectrum view

bool CScopeViewWidget::CanShowSpectrum() const {
    if (!scope_ || scope_->State() == ScopeState::NoData) return false;
    if (!HasSpectrum(scope_->sampleFormat.load()) || scope_->pluginData) return false;
    const uint64_t n = std::clamp(scope_->channelCount.load(), 1u, 8u);
    const int order = std::clamp(scope_->spectrumPoints.load(), 0, 31);
    // The store must hold as many frames as the transform has points: order 10 with two channels
    // needs 1024 frames, or 4096 bytes.
    return scope_->storeSize.load() / (2 * n) >= (uint64_t(1) << order);
}

void CScopeViewWidget::SpectrumOrderChanged() {
    if (!scope_ || !Stored() || scope_->timeView.load() != 0) return;
    spectrumValid_ = false;
    RefreshStoredSpectrum();
    UpdateSpectrumBar();
    viewport()->update();
    RecalcMarker(0);
}

// Returns true if the wanted view is shown afterwards, also when it was already, and false if it
// cannot be shown.
bool CScopeViewWidget::SetTimeView(bool waveform) {
    if (!scope_) return false;
    if (waveform == (scope_->timeView.load() != 0)) return true;
    if (scope_->pluginData) return false;
    if (!waveform && !CanShowSpectrum()) return false;
    {
        // Cursor mode ends; marker 2 changes between a time point and a column.
        ViewOverlay o = view_->Overlay();
        o.cursorMode = 0;
        if (Stored() && o.marker2 >= 0) {
            const int64_t first = FirstVisiblePoint();
            const int64_t zoom = std::max<int64_t>(1, scope_->timeDivisor.load());
            const int64_t plotWidth = std::max(1, view_->ClientWidth() - kPlotLeft);
            // Marker 2 keeps its place on screen: first point 1000 and zoom 10 turn column 50 into
            // sample 1500 and back. A sample outside the view goes to the nearer edge of the plot.
            const int64_t converted = waveform ? first + zoom * o.marker2
                                               : std::clamp<int64_t>((o.marker2 - first) / zoom, 0, plotWidth - 1);
            o.marker2 = int32_t(std::clamp<int64_t>(converted, 0, INT32_MAX));
        }
        view_->SetOverlay(o);
    }
    // Must be set before RefreshStoredSpectrum, which returns at once in the waveform view, and
    // before UpdateSpectrumBar, which hides the bar there.
    scope_->timeView = waveform ? 1 : 0;
    spectrumValid_ = false;
    view_->SetSpectrumPosition(0);
    ++spectrumSyncing_;
    spectrumBar_->setValue(0);
    --spectrumSyncing_;
    if (!waveform && Stored()) RefreshStoredSpectrum();
    UpdateSpectrumBar();
    UpdateHorizontalBarState();
    viewport()->update();
    RecalcMarker(0);
    emit TimeViewChanged(waveform);
    return true;
}

// The spectrum of stored data, from the selection when there is one, else
// from the first visible point at the zoom; computed again only when one of
// those changed.
void CScopeViewWidget::RefreshStoredSpectrum() {
    if (!Stored() || scope_->timeView.load() != 0 || !HasSpectrum(scope_->sampleFormat.load())) return;
    const ViewOverlay o = view_->Overlay();
    SpectrumKey key;
    if (o.selectionStart >= 0 && o.selectionEnd >= 0 && o.selectionStart != o.selectionEnd) {
        key.start = std::min(o.selectionStart, o.selectionEnd);
        key.width = std::abs(int64_t(o.selectionEnd) - o.selectionStart);
    } else {
        key.start = std::min<int64_t>(FirstVisiblePoint(), INT32_MAX);
    }
    key.divisor = scope_->timeDivisor.load();
    key.points = scope_->spectrumPoints.load();
    if (spectrumValid_ && key == spectrumKey_) return;
    spectrumKey_ = key;
    spectrumValid_ = true;
    // StoredSpectrum's result is passed on as the line count. This runs on the widget's thread, so
    // the bar is brought up to date within the call.
    view_->SpectrumChanged(scope_->StoredSpectrum(int32_t(key.start), int32_t(key.width)));
}

void CScopeViewWidget::UpdateSpectrumBar() {
    const int64_t lines = view_->Lines();
    const int plotWidth = std::max(0, view_->ClientWidth() - kPlotLeft);
    const bool shown = scope_ && scope_->State() != ScopeState::NoData && scope_->timeView.load() == 0 &&
                       lines > plotWidth;
    // Changing the range can make Qt change the value and signal it. Such changes are held back
    // while the counter is raised, and a position that differs is passed on by hand after it is
    // lowered; earlier, SpectrumBarValue would return without effect.
    ++spectrumSyncing_;
    if (!shown) {
        spectrumBar_->hide();
        spectrumBar_->setRange(0, 0);
        view_->SetSpectrumBarHeight(0);
        --spectrumSyncing_;
        if (view_->SpectrumPosition() != 0) SpectrumBarValue(0);
        return;
    }
    spectrumBar_->setGeometry(0, 0, viewport()->width(), spectrumBar_->sizeHint().height());
    // With 2048 lines on 800 columns the bar runs from 0 to 1248, where the last line stands at
    // the plot's right edge.
    spectrumBar_->setRange(0, int(std::min<int64_t>(lines - plotWidth, INT_MAX)));
    spectrumBar_->setPageStep(std::max(1, plotWidth));
    spectrumBar_->setSingleStep(1);
    spectrumBar_->show();
    view_->SetSpectrumBarHeight(spectrumBar_->height());
    const int value = spectrumBar_->value();
    --spectrumSyncing_;
    // The range may have cut the position back.
    if (value != view_->SpectrumPosition()) SpectrumBarValue(value);
}

// Goes through the bar's own actions, so a page passes through SpectrumBarAction as it does with
// the mouse. A thumb request carries no value here and does nothing.
void CScopeViewWidget::ScrollSpectrum(ScrollRequest request) {
    if (spectrumBar_->isHidden()) return;
    switch (request) {
    case ScrollRequest::LineBack: spectrumBar_->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case ScrollRequest::LineForward: spectrumBar_->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case ScrollRequest::PageBack: spectrumBar_->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case ScrollRequest::PageForward: spectrumBar_->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    case ScrollRequest::ToStart: spectrumBar_->triggerAction(QAbstractSlider::SliderToMinimum); break;
    case ScrollRequest::ToEnd: spectrumBar_->triggerAction(QAbstractSlider::SliderToMaximum); break;
    case ScrollRequest::Thumb: break;
    }
}

void CScopeViewWidget::SpectrumBarAction(int action) {
    // A page of the spectrum bar is one division; its thumb spans the plot.
    const int ppd = int(PixelsPerDivisionNow());
    // Qt sends actionTriggered before it takes over the slider position as the value, so the
    // position set here replaces the full page step.
    if (action == QAbstractSlider::SliderPageStepAdd)
        spectrumBar_->setSliderPosition(spectrumBar_->value() + ppd);
    else if (action == QAbstractSlider::SliderPageStepSub)
        spectrumBar_->setSliderPosition(spectrumBar_->value() - ppd);
}

void CScopeViewWidget::SpectrumBarValue(int value) {
    if (spectrumSyncing_) return;
    if (value == view_->SpectrumPosition()) return;
    view_->SetSpectrumPosition(value);
    if (!Live()) viewport()->update();
    RecalcMarker(0); // other lines lie under both markers
    emit SpectrumScrolled(value);
}

// ---------------------------------------------------------------------------
// Scrolling, painting, resizing, the view timer

bool CScopeViewWidget::OnScrollBy(int64_t dx, int64_t dy) {
    if (!scope_) return false;
    bool moved = false;
    // Horizontal moves need stored data; in a live run dx has no effect. The new position is set
    // before the first visible point, the spectrum and the markers, which are derived from it in
    // turn.
    if (dx != 0 && Stored()) {
        const LargeScrollAxis& h = Axis(Qt::Horizontal);
        const int64_t target = h.Clamp(h.Position() + dx);
        if (target != h.Position()) {
            SetScrollPosition(Qt::Horizontal, target);
            ApplyFirstVisible();
            if (scope_->timeView.load() == 0) RefreshStoredSpectrum();
            viewport()->update();
            moved = true;
            // Marker 2 stays on its sample, marker 1 on its column: both
            // are computed again.
            RecalcMarker(0);
            emit HorizontalScrolled(FirstVisiblePoint());
        }
    }
    if (dy != 0 && scope_->State() != ScopeState::NoData) {
        // Vertical positions land on whole divisions.
        const LargeScrollAxis& v = Axis(Qt::Vertical);
        // Clamped first, as RoundToDivision steps back one division at most. A move of less than
        // half a division rounds back to the old position and counts as not moved.
        const int64_t target = RoundToDivision(v.Clamp(v.Position() + dy), PixelsPerDivisionNow(), v.MaxPosition());
        if (target != v.Position()) {
            SetScrollPosition(Qt::Vertical, target);
            view_->SetVerticalShift(int(target - verticalMiddle_));
            if (!Live()) viewport()->update();
            moved = true;
        }
    }
    return moved;
}

void CScopeViewWidget::OnClientResized(const QSize& size) {
    // The view gets its size first, since UpdateSpectrumBar compares the line count with the
    // view's client width.
    view_->SetClientSize(size.width(), size.height());
    UpdateSpectrumBar();
}

void CScopeViewWidget::OnDraw(QPainter& painter, const QRect& rect) {
    if (!scope_) {
        painter.fillRect(rect, Qt::black);
        return;
    }
    if (Live() || ShowsFrozenPicture()) {
        // The last picture taken; what it does not cover (a larger client
        // before the next sweep) stays black.
        const QImage picture = ShownPicture();
        const QRect covered = rect & picture.rect();
        if (!covered.isEmpty()) painter.drawImage(covered.topLeft(), picture, covered);
        const QRegion rest = QRegion(rect) - QRegion(covered);
        for (const QRect& r : rest) painter.fillRect(r, Qt::black);
        return;
    }
    // Composes the rectangle into the back buffer, so it has to run before ShownPicture wraps that
    // buffer. QRect's right and bottom are the last pixels inside, hence the + 1 for exclusive
    // edges.
    view_->PaintStored({rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1});
    const QImage picture = ShownPicture();
    const QRect covered = rect & picture.rect();
    if (!covered.isEmpty()) painter.drawImage(covered.topLeft(), picture, covered);
}

QImage CScopeViewWidget::ShownPicture() const {
    // The images wrap the pixels; nothing is copied.
    if (Live() || ShowsFrozenPicture()) {
        // QImage would read past a buffer that is too short, so the size is checked before
        // wrapping. The image is valid until live_ is changed or filled again, and callers should
        // use it up at once.
        if (liveWidth_ <= 0 || liveHeight_ <= 0 || live_.size() < size_t(liveWidth_) * size_t(liveHeight_))
            return {};
        return QImage(reinterpret_cast<const uchar*>(live_.data()), liveWidth_, liveHeight_, liveWidth_ * 4,
                      QImage::Format_RGB32);
    }
    const std::vector<uint32_t>& back = view_->BackBuffer();
    const int w = view_->ClientWidth(), h = view_->ClientHeight();
    if (w <= 0 || h <= 0 || back.size() != size_t(w) * size_t(h)) return {};
    return QImage(reinterpret_cast<const uchar*>(back.data()), w, h, w * 4, QImage::Format_RGB32);
}

void CScopeViewWidget::TimerTick() {
    if (Live()) {
        int w = 0, h = 0;
        // The size is taken over together with the pixels, as ShownPicture needs both to match. If
        // no picture was taken, the last one stays and no repaint is asked for.
        if (view_->TakePicture(live_, w, h, liveSequence_)) {
            liveWidth_ = w;
            liveHeight_ = h;
            viewport()->update();
            emit LivePictureShown();
        }
    }
    OnViewTimer();
}

} // namespace tarvex
