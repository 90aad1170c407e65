#pragma once
// The snapshot frame "Photo": a borderless, half-transparent window that
// stays on top of the others with a red border. Ctrl+C copies what the
// oscilloscope program's window shows under the frame into it, Ctrl+Z
// clears it, Esc minimises it; the mouse moves it and, while it is empty,
// sizes it at its bottom and right edges.
//
// Without a compositing manager a window cannot be translucent: the inside
// of the empty frame is then cut out, so that only the red border lies over
// the program, and the picture is shown opaque.
#include <QAction>
#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "glimpse/FrameGeometry.h"
#include "glimpse/ScreenShot.h"

namespace glimpse {

class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Ctrl+C: looks for the target under the frame and copies it. Without a
    // compositor, when the frame covered the target a moment ago, the copy
    // waits (briefly) for the target to draw itself there again; the
    // result arrives by CaptureFinished.
    void Capture();
    // Ctrl+Z: hides the picture; the frame may be sized again.
    void Clear();

    bool PictureShown() const { return pictureShown_; }
    bool Resizable() const { return resizable_; }
    bool Capturing() const { return waitTimer_.isActive(); }
    bool Translucent() const { return translucent_; }
    // True until the start-up timer has found the window in its normal state.
    bool KeepingNormal() const { return normalTimer_.isActive(); }
    // The picture last captured (device pixels).
    const QImage& Picture() const { return picture_; }
    const TTarvexScreenShot* ScreenShot() const { return shot_.get(); }

signals:
    void CaptureFinished(bool captured);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void KeepNormal();
    void WaitForTarget();
    void Finish(QImage image);
    void UpdateTranslucency();
    void UpdateMask();
    FrameCursor ShownCursor() const;

    std::unique_ptr<TTarvexScreenShot> shot_;
    QAction* copyItem_;
    QAction* cleanItem_;
    QTimer normalTimer_;  // brings the window back to its normal state at start
    QTimer waitTimer_;    // a capture waiting for the target to draw
    QTimer compositorTimer_;
    QElapsedTimer waitStarted_;
    qint64 waitLimitMs_ = 0;
    QElapsedTimer coverChanged_; // since the frame last changed what it covers
    QImage picture_;
    bool pictureShown_ = false;
    bool resizable_ = true;
    bool translucent_ = false;
    DragMode drag_ = DragMode::None;
    QPoint dragStart_;     // the mouse at the press or the last sizing step (form coordinates)
    QPoint pressGlobal_;   // the mouse at the press, and the form's position then
    QPoint pressPosition_;
};

} // namespace glimpse
