/*
 * Runs the frame window: shortcuts start or clear a capture, and the mouse moves or sizes the
 * window according to the cursor last set. Capture has TTarvexScreenShot find the target, then
 * either grabs at once or, without a compositor and with the target recently covered, uncovers it
 * and polls until it has redrawn or the time is up. Both ways end in Finish, which stops the wait,
 * places the picture and emits the result. pictureShown_ and translucent_ decide the window mask
 * together, so a change to either is followed by UpdateMask.
 */
#include "glimpse/PhotoForm.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QStyle>
#include <QWindow>

namespace glimpse {

namespace {

// The opacity of the frame: 127 of 255.
constexpr qreal kOpacity = 127.0 / 255.0;
// How long a capture waits at most for the target to draw what the picture
// covered, and for it to draw what the frame's border covered before it was
// moved or sized (the border is thin and the target quick: a short while
// after the frame came to rest nothing is left to wait for).
constexpr qint64 kPictureWaitMs = 500;
constexpr qint64 kBorderWaitMs = 150;
constexpr Qt::WindowStates kNotNormal = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;

Qt::CursorShape ToQt(FrameCursor shape) {
    switch (shape) {
    case FrameCursor::SizeVertical: return Qt::SizeVerCursor;
    case FrameCursor::SizeHorizontal: return Qt::SizeHorCursor;
    case FrameCursor::SizeDiagonal: return Qt::SizeFDiagCursor;
    case FrameCursor::Move: return Qt::SizeAllCursor;
    case FrameCursor::Restore: break;
    }
    return Qt::ArrowCursor;
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Photo"));
    // Without tracking, Qt sends move events only while a button is held, and the hover cursor
    // would not change.
    setMouseTracking(true);
    // Tells Qt not to erase the background, which obliges paintEvent to cover the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowOpacity(kOpacity);
    // A quarter of the screen each way, in its middle.
    const QRect screenArea = screen() ? screen()->geometry() : QRect(0, 0, 640, 480);
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter,
                                    QSize(screenArea.width() / 4, screenArea.height() / 4), screenArea));

    copyItem_ = new QAction(this);
    copyItem_->setObjectName(QStringLiteral("WinCopyItem"));
    copyItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    connect(copyItem_, &QAction::triggered, this, &TForm1::Capture);
    addAction(copyItem_);
    cleanItem_ = new QAction(this);
    cleanItem_->setObjectName(QStringLiteral("CleanItem"));
    cleanItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    connect(cleanItem_, &QAction::triggered, this, &TForm1::Clear);
    addAction(cleanItem_);

    normalTimer_.setInterval(10);
    connect(&normalTimer_, &QTimer::timeout, this, &TForm1::KeepNormal);
    normalTimer_.start();
    waitTimer_.setInterval(5);
    connect(&waitTimer_, &QTimer::timeout, this, &TForm1::WaitForTarget);
    compositorTimer_.setInterval(1000);
    connect(&compositorTimer_, &QTimer::timeout, this, &TForm1::UpdateTranslucency);
    compositorTimer_.start();

    // On another platform, or when the connection fails, shot_ stays null and each capture reports
    // false.
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
        shot_ = std::make_unique<TTarvexScreenShot>(winId(), x11->display());
        if (!shot_->Connected()) shot_.reset();
    }
    translucent_ = shot_ && shot_->CompositorRunning();
    UpdateMask();
}

TForm1::~TForm1() = default;

void TForm1::Capture() {
    // A second request during a wait is dropped; the capture already running still reports its
    // result.
    if (waitTimer_.isActive()) return;
    UpdateTranslucency();
    if (!shot_ || !shot_->Search()) {
        Finish({});
        return;
    }
    // Without a compositor the screen holds what the frame showed until the
    // target draws the uncovered part again.
    const qint64 sinceCovered = coverChanged_.isValid() ? coverChanged_.elapsed() : kBorderWaitMs;
    if (!translucent_ && (pictureShown_ || sinceCovered < kBorderWaitMs)) {
        // An uncovered picture gets the full 500 ms. For an empty frame that last moved 40 ms ago,
        // only the remaining 150 - 40 = 110 ms are allowed.
        waitLimitMs_ = pictureShown_ ? kPictureWaitMs : kBorderWaitMs - sinceCovered;
        // Watching starts before the mask is cut, so that the exposure caused by uncovering the
        // target is not missed.
        shot_->Watch();
        pictureShown_ = false;
        UpdateMask();
        update();
        waitStarted_.start();
        waitTimer_.start();
        return;
    }
    Finish(shot_->Grab());
}

// Runs every 5 ms during a wait. If Watch could not start, TargetRepainted stays false and the
// time limit alone ends the wait.
void TForm1::WaitForTarget() {
    if (shot_->TargetRepainted() || waitStarted_.elapsed() >= waitLimitMs_) Finish(shot_->Grab());
}

void TForm1::Finish(QImage image) {
    waitTimer_.stop();
    // StopWatching leaves the search result alone, so captureRect can still be read below.
    if (shot_) shot_->StopWatching();
    // A null image means failure: any earlier picture is hidden and the frame can be sized again.
    if (image.isNull()) {
        resizable_ = true;
        pictureShown_ = false;
        UpdateMask();
        update();
        emit CaptureFinished(false);
        return;
    }
    // The frame goes where the picture came from: the picture inside the
    // border, over the very pixels it shows.
    const qreal ratio = devicePixelRatioF();
    // The picture keeps its device pixels; the ratio makes drawImage show it at the logical size
    // used for the geometry below.
    image.setDevicePixelRatio(ratio);
    picture_ = std::move(image);
    const ScreenRect c = shot_->Result().captureRect;
    // The capture rectangle is in device pixels, the widget geometry in logical ones. With ratio 2
    // and a capture from 200 to 600, the frame starts at 100 - 2 = 98 and is 200 + 4 = 204 wide.
    setGeometry(qRound(c.left / ratio) - kBorder, qRound(c.top / ratio) - kBorder,
                qRound(c.Width() / ratio) + 2 * kBorder, qRound(c.Height() / ratio) + 2 * kBorder);
    resizable_ = false;
    pictureShown_ = true;
    UpdateMask();
    update();
    emit CaptureFinished(true);
}

void TForm1::Clear() {
    // A waiting capture is ended as failed first, so that listeners still get their
    // CaptureFinished.
    if (waitTimer_.isActive()) Finish({});
    pictureShown_ = false;
    resizable_ = true;
    UpdateMask();
    update();
}

// Called once a second and before each capture, because a compositor can start or stop while the
// frame is open.
void TForm1::UpdateTranslucency() {
    const bool translucent = shot_ && shot_->CompositorRunning();
    if (translucent == translucent_) return;
    translucent_ = translucent;
    UpdateMask();
}

void TForm1::UpdateMask() {
    const bool whole = translucent_ || pictureShown_;
    if (whole) {
        // An empty mask means that none is set. Testing for it keeps repeated calls from
        // restarting coverChanged_ and lengthening the next capture's wait.
        if (!mask().isEmpty()) {
            clearMask();
            coverChanged_.restart();
        }
        return;
    }
    // A 100 by 80 frame becomes a 2-pixel ring around a 96 by 76 hole. A masked widget gets mouse
    // events only on its visible part, so the empty frame is then dragged by its border.
    QRegion ring(rect());
    ring -= QRegion(rect().adjusted(kBorder, kBorder, -kBorder, -kBorder));
    if (ring != mask()) {
        setMask(ring);
        coverChanged_.restart();
    }
}

void TForm1::KeepNormal() {
    // The timer keeps running after showNormal, because the window manager may carry out the
    // change later or not at all.
    if (windowState() & kNotNormal) {
        showNormal();
        return;
    }
    // Normal once the window system shows it so.
    if (windowHandle() && windowHandle()->isExposed()) normalTimer_.stop();
}

void TForm1::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int w = width(), h = height();
    painter.fillRect(rect(), Qt::white);
    if (pictureShown_) {
        painter.setClipRect(rect().adjusted(kBorder, kBorder, -kBorder, -kBorder));
        painter.drawImage(QPoint(kBorder, kBorder), picture_);
        painter.setClipping(false);
    }
    painter.fillRect(0, 0, w, kBorder, Qt::red);
    painter.fillRect(0, h - kBorder, w, kBorder, Qt::red);
    painter.fillRect(0, 0, kBorder, h, Qt::red);
    painter.fillRect(w - kBorder, 0, kBorder, h, Qt::red);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        showMinimized();
        return;
    }
    QWidget::keyPressEvent(event);
}

FrameCursor TForm1::ShownCursor() const {
    switch (cursor().shape()) {
    case Qt::SizeVerCursor: return FrameCursor::SizeVertical;
    case Qt::SizeHorCursor: return FrameCursor::SizeHorizontal;
    case Qt::SizeFDiagCursor: return FrameCursor::SizeDiagonal;
    case Qt::SizeAllCursor: return FrameCursor::Move;
    default: break;
    }
    return FrameCursor::Restore;
}

void TForm1::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Sizing works with window coordinates. Moving uses global ones, since the window shifts under
    // the mouse and local coordinates would shift with it.
    dragStart_ = event->position().toPoint();
    pressGlobal_ = event->globalPosition().toPoint();
    pressPosition_ = pos();
    // The drag follows from the cursor on show, so the user gets the action that the last hover
    // announced.
    drag_ = DragModeFor(ShownCursor());
    if (drag_ == DragMode::Moving) setCursor(ToQt(FrameCursor::Move));
}

void TForm1::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    switch (drag_) {
    case DragMode::None:
        setCursor(ToQt(HoverCursor(at.x(), at.y(), width(), height(), resizable_)));
        return;
    case DragMode::Moving:
        move(pressPosition_ + event->globalPosition().toPoint() - pressGlobal_);
        return;
    case DragMode::SizingVertically:
    case DragMode::SizingHorizontally:
    case DragMode::SizingBoth:
        break;
    }
    // A capture may finish in the middle of a drag and fix the size; the rest of that drag then
    // does nothing.
    if (!resizable_) return;
    QSize size = this->size();
    // Each of the two tests rules out only the other axis, so SizingBoth passes through both
    // blocks.
    if (drag_ != DragMode::SizingHorizontally) {
        const EdgeStep step = DragEdge(size.height(), dragStart_.y(), at.y());
        size.setHeight(step.size);
        dragStart_.setY(step.anchor);
    }
    if (drag_ != DragMode::SizingVertically) {
        const EdgeStep step = DragEdge(size.width(), dragStart_.x(), at.x());
        size.setWidth(step.size);
        dragStart_.setX(step.anchor);
    }
    resize(size);
}

void TForm1::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    drag_ = DragMode::None;
    setCursor(ToQt(FrameCursor::Restore));
}

void TForm1::moveEvent(QMoveEvent* event) {
    // Moving uncovers parts of the target, so the border wait is counted from the latest move.
    coverChanged_.restart();
    QWidget::moveEvent(event);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    coverChanged_.restart();
    // The ring is built from the current size and would no longer fit after a resize.
    UpdateMask();
    QWidget::resizeEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
    // Shown minimised or maximised (by whoever started the program): back to
    // the normal state, and say so.
    if (!event->spontaneous() && (windowState() & kNotNormal)) {
        setWindowState(windowState() & ~kNotNormal);
        // The message box blocks until it is answered, so it is put off to the event loop to let
        // this show event finish first.
        QTimer::singleShot(0, this, [this] {
            QMessageBox::warning(this, windowTitle(), QStringLiteral("Form1->WindowState != wsNormal"));
        });
    }
    coverChanged_.restart();
    QWidget::showEvent(event);
}

} // namespace glimpse
