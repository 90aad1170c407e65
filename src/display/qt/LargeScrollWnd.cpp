/*
 * Scrolls over 64-bit extents although Qt's scroll bars hold only int values. The logical position
 * in each axis object is the authority, and the bars show a scaled, coarser copy of it. Keys, bar
 * actions and thumb moves become a ScrollRequest, which Scroll turns into a clamped distance for
 * OnScrollBy; that stores the position, updates the bar and repaints. Writes to a bar are made
 * with syncing_ raised, so that BarValue does not take them for user input.
 */
#include "display/qt/LargeScrollWnd.h"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

namespace tarvex {

namespace {
int64_t Magnitude(int64_t v) { return std::min(v < 0 ? -v : v, LargeScrollAxis::kMaxTotal); }
} // namespace

void LargeScrollAxis::SetSizes(int64_t total, int64_t page, int64_t line) {
    total_ = Magnitude(total);
    page_ = Magnitude(page);
    line_ = Magnitude(line);
    if (page_ == 0) page_ = total_ / 10;
    if (line_ == 0) line_ = page_ / 10;
    if (line_ == 0 && total_ > 0) line_ = 1;
    // A smaller total can leave the old position past the new end.
    position_ = Clamp(position_);
}

void LargeScrollAxis::SetClient(int64_t client) {
    client_ = std::clamp<int64_t>(client, 0, kMaxTotal);
    position_ = Clamp(position_);
}

int64_t LargeScrollAxis::Clamp(int64_t position) const { return std::clamp<int64_t>(position, 0, MaxPosition()); }

// The lower bound keeps the bar's step usable when the scale exceeds the client: 800 / 1000 would
// give 0.
int LargeScrollAxis::BarPage() const { return int(std::clamp<int64_t>(client_ / Scale(), 1, kBarRange)); }

int LargeScrollAxis::BarLine() const { return int(std::clamp<int64_t>(line_ / Scale(), 1, kBarRange)); }

int LargeScrollAxis::ToBar(int64_t position) const {
    position = Clamp(position);
    // The division truncates, so the end is mapped explicitly; otherwise the thumb could stop
    // short of the bar's end while the view is at its last position.
    if (position >= MaxPosition()) return BarMaximum();
    return int(position / Scale());
}

int64_t LargeScrollAxis::FromBar(int value) const {
    if (value <= 0) return 0;
    // The counterpart of the end case in ToBar: the bar's last value gives the exact last
    // position, which a multiple of the scale may miss. In between, precision is lost: at scale
    // 1000, position 2500 shows as 2, and 2 reads back as 2000.
    if (value >= BarMaximum()) return MaxPosition();
    return int64_t(value) * Scale();
}

// The result may lie outside the valid range; Scroll clamps it.
int64_t LargeScrollAxis::Target(ScrollRequest request, int64_t position, int thumb) const {
    switch (request) {
    case ScrollRequest::LineBack: return position - line_;
    case ScrollRequest::LineForward: return position + line_;
    case ScrollRequest::PageBack: return position - page_;
    case ScrollRequest::PageForward: return position + page_;
    case ScrollRequest::Thumb: return FromBar(thumb);
    case ScrollRequest::ToStart: return 0;
    case ScrollRequest::ToEnd: return MaxPosition();
    }
    return position;
}

// ---------------------------------------------------------------------------

CLargeScrollWnd::CLargeScrollWnd(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The draw operation covers every pixel of what it is asked to paint.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_NoSystemBackground);
    axes_[0].SetClient(viewport()->width());
    axes_[1].SetClient(viewport()->height());
    for (Qt::Orientation axis : {Qt::Horizontal, Qt::Vertical}) {
        QScrollBar* bar = Bar(axis);
        // Qt emits actionTriggered after adjusting the slider position but before changing the
        // value, which lets BarAction replace the bar's own step.
        connect(bar, &QAbstractSlider::actionTriggered, this, [this, axis](int action) { BarAction(axis, action); });
        connect(bar, &QAbstractSlider::valueChanged, this, [this, axis](int value) { BarValue(axis, value); });
        UpdateBar(axis);
    }
}

CLargeScrollWnd::~CLargeScrollWnd() = default;

QScrollBar* CLargeScrollWnd::Bar(Qt::Orientation axis) const {
    return axis == Qt::Horizontal ? horizontalScrollBar() : verticalScrollBar();
}

void CLargeScrollWnd::SetScrollSizes(Qt::Orientation axis, int64_t total, int64_t page, int64_t line) {
    MutableAxis(axis).SetSizes(total, page, line);
    UpdateBar(axis);
}

void CLargeScrollWnd::SetScrollPosition(Qt::Orientation axis, int64_t position) {
    MutableAxis(axis).SetPosition(position);
    UpdateBar(axis);
}

void CLargeScrollWnd::UpdateBar(Qt::Orientation axis) {
    const LargeScrollAxis& a = Axis(axis);
    QScrollBar* bar = Bar(axis);
    // Both setRange, when it bounds the old value, and setValue can emit valueChanged. The range
    // has to be set first, because setValue is bounded by it.
    ++syncing_;
    bar->setRange(0, a.BarMaximum());
    bar->setPageStep(a.BarPage());
    bar->setSingleStep(a.BarLine());
    // A thumb held by the mouse stays where the mouse put it.
    if (!bar->isSliderDown()) bar->setValue(a.ToBar(a.Position()));
    --syncing_;
}

void CLargeScrollWnd::Scroll(Qt::Orientation axis, ScrollRequest request, int thumb) {
    const LargeScrollAxis& a = Axis(axis);
    const int64_t position = a.Position();
    const int64_t delta = std::clamp<int64_t>(a.Target(request, position, thumb), 0, a.MaxPosition()) - position;
    if (delta == 0) return;
    if (axis == Qt::Horizontal)
        OnScrollBy(delta, 0);
    else
        OnScrollBy(0, delta);
}

bool CLargeScrollWnd::OnScrollBy(int64_t dx, int64_t dy) {
    bool moved = false;
    const int64_t d[2] = {dx, dy};
    for (Qt::Orientation axis : {Qt::Horizontal, Qt::Vertical}) {
        const int i = axis == Qt::Horizontal ? 0 : 1;
        const LargeScrollAxis& a = axes_[i];
        // Clamped here too, since callers other than Scroll pass distances of their own. An axis
        // that does not move is left alone, and the return value tells whether either did.
        const int64_t target = a.Clamp(a.Position() + d[i]);
        if (target == a.Position()) continue;
        SetScrollPosition(axis, target);
        moved = true;
    }
    if (moved) viewport()->update();
    return moved;
}

void CLargeScrollWnd::BarAction(Qt::Orientation axis, int action) {
    ScrollRequest request;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: request = ScrollRequest::LineForward; break;
    case QAbstractSlider::SliderSingleStepSub: request = ScrollRequest::LineBack; break;
    case QAbstractSlider::SliderPageStepAdd: request = ScrollRequest::PageForward; break;
    case QAbstractSlider::SliderPageStepSub: request = ScrollRequest::PageBack; break;
    case QAbstractSlider::SliderToMinimum: request = ScrollRequest::ToStart; break;
    case QAbstractSlider::SliderToMaximum: request = ScrollRequest::ToEnd; break;
    default: return; // thumb moves arrive as value changes
    }
    Scroll(axis, request);
    // The bar takes the position the logical move ended at, not its own step.
    ++syncing_;
    // This is also needed when Scroll found nothing to move and returned before UpdateBar, as the
    // bar has already advanced its slider position by then.
    Bar(axis)->setSliderPosition(Axis(axis).ToBar(Axis(axis).Position()));
    --syncing_;
}

void CLargeScrollWnd::BarValue(Qt::Orientation axis, int value) {
    if (syncing_) return;
    const LargeScrollAxis& a = Axis(axis);
    // The comparison is made in bar units because a bar value is coarser than a position. Without
    // it, an echo of value 2 at scale 1000 would pull position 2500 back to 2000.
    if (value == a.ToBar(a.Position())) return; // the bar shows the logical position already
    Scroll(axis, ScrollRequest::Thumb, value);
    // Brings the bar back in line if the move ended elsewhere than the thumb asked.
    UpdateBar(axis);
}

void CLargeScrollWnd::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    OnDraw(painter, event->rect());
}

void CLargeScrollWnd::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const QSize size = viewport()->size();
    OnClientResized(size);
    // A larger client may leave less to scroll: a position past the new end
    // moves back through OnScrollBy (inside the old extent) so that the view
    // follows, then the new client size is taken.
    LargeScrollAxis h = axes_[0], v = axes_[1];
    h.SetClient(size.width());
    v.SetClient(size.height());
    const int64_t dx = h.Position() - axes_[0].Position(), dy = v.Position() - axes_[1].Position();
    if (dx != 0 || dy != 0) OnScrollBy(dx, dy);
    axes_[0].SetClient(size.width());
    axes_[1].SetClient(size.height());
    // Range and page step depend on the client size, so the bars are refreshed even if no position
    // changed.
    UpdateBar(Qt::Horizontal);
    UpdateBar(Qt::Vertical);
}

void CLargeScrollWnd::keyPressEvent(QKeyEvent* event) {
    // The keypad modifier is not in the mask, so keypad arrows and paging keys still scroll.
    if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        event->ignore();
        return;
    }
    switch (event->key()) {
    case Qt::Key_PageUp: Scroll(Qt::Horizontal, ScrollRequest::PageBack); break;
    case Qt::Key_PageDown: Scroll(Qt::Horizontal, ScrollRequest::PageForward); break;
    case Qt::Key_Home: Scroll(Qt::Horizontal, ScrollRequest::ToStart); break;
    case Qt::Key_End: Scroll(Qt::Horizontal, ScrollRequest::ToEnd); break;
    case Qt::Key_Left: Scroll(Qt::Horizontal, ScrollRequest::LineBack); break;
    case Qt::Key_Right: Scroll(Qt::Horizontal, ScrollRequest::LineForward); break;
    case Qt::Key_Up: Scroll(Qt::Vertical, ScrollRequest::LineBack); break;
    case Qt::Key_Down: Scroll(Qt::Vertical, ScrollRequest::LineForward); break;
    // Ignored keys go on to the parent widget. Handled ones are accepted below even when the view
    // is already at its end.
    default: event->ignore(); return;
    }
    event->accept();
}

void CLargeScrollWnd::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // The raw angle is used as the distance, not the line step: a usual notch of 120 away from the
    // user asks for -120, towards the start.
    if (delta != 0) ScrollBy(0, -int64_t(delta));
    event->accept();
}

} // namespace tarvex
