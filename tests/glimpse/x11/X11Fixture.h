#pragma once
// The snapshot frame on a real X server with windows of its own: target
// windows that show a known pattern, helpers that wait for the server with
// deadlines, and the frame's keys and mouse.
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "glimpse/PhotoForm.h"
#include "glimpse/ScreenShot.h"
#include "glimpse/x11/XSupport.h"

namespace glimpse::test {

extern bool g_compositor;

constexpr int kDeadlineMs = 15000;

// A colour of its own for every pixel of a window smaller than 4096 x 4096.
inline QRgb Pattern(int x, int y) {
    return qRgb(x & 0xFF, y & 0xFF, (((x >> 8) & 0x0F) << 4) | ((y >> 8) & 0x0F));
}

class PatternWindow : public QWidget {
public:
    explicit PatternWindow(const QString& title) {
        setWindowTitle(title);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.size() != size()) {
            image_ = QImage(size(), QImage::Format_RGB32);
            for (int y = 0; y < image_.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(image_.scanLine(y));
                for (int x = 0; x < image_.width(); ++x) line[x] = Pattern(x, y);
            }
        }
        QPainter(this).drawImage(0, 0, image_);
    }

private:
    QImage image_;
};

// A window as the server lists it, with its own corner in root pixels.
struct Listed {
    WindowRecord record;
    int clientX = 0;
    int clientY = 0;
};

class GlimpseX11 : public ::testing::Test {
protected:
    void SetUp() override {
        errorsBefore_ = UntrappedErrors();
        lister_ = std::make_unique<TTarvexScreenShot>(0, nullptr);
        ASSERT_TRUE(lister_->Connected());
        form_ = std::make_unique<TForm1>();
        form_->show();
        const bool shown = QTest::qWaitFor([&] { return form_->ScreenShot()->FrameRect().HasArea(); }, kDeadlineMs);
        ASSERT_TRUE(shown);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->KeepingNormal(); }, kDeadlineMs));
    }
    void TearDown() override {
        form_.reset();
        windows_.clear();
        QTest::qWait(0);
        EXPECT_EQ(UntrappedErrors(), errorsBefore_) << "X errors no trap of the program caught";
    }

    std::optional<Listed> Find(unsigned long id) const {
        std::vector<GrabSource> sources;
        const std::vector<WindowRecord> list = lister_->ListWindows(&sources);
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].id == id) return Listed{list[i], sources[i].clientX, sources[i].clientY};
        }
        return std::nullopt;
    }

    // Shows a pattern window and waits until the server shows its pattern.
    PatternWindow* Show(const QString& title, const QRect& geometry) {
        auto window = std::make_unique<PatternWindow>(title);
        window->setGeometry(geometry);
        window->show();
        PatternWindow* w = window.get();
        windows_.push_back(std::move(window));
        const bool shown = QTest::qWaitFor(
            [&] {
                const auto listed = Find(w->winId());
                return listed && listed->record.viewable &&
                       ScreenPixel(listed->clientX + 5, listed->clientY + 5) == (Pattern(5, 5) & 0xFFFFFFu);
            },
            kDeadlineMs);
        if (!shown) {
            const auto listed = Find(w->winId());
            ADD_FAILURE() << "the window " << title.toStdString() << " did not appear: "
                          << (listed ? "listed" : "not listed") << " viewable " << (listed && listed->record.viewable)
                          << " at " << (listed ? listed->clientX : -1) << ", " << (listed ? listed->clientY : -1)
                          << " pixel " << std::hex
                          << (listed ? ScreenPixel(listed->clientX + 5, listed->clientY + 5) : 0u);
        }
        return w;
    }

    // Puts the frame at the rectangle (root pixels) and waits until it is there.
    void PlaceFrame(const QRect& r) {
        form_->setGeometry(r);
        ASSERT_TRUE(WaitForFrame({r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}));
    }
    bool WaitForFrame(const ScreenRect& r) {
        return QTest::qWaitFor([&] { return form_->ScreenShot()->FrameRect() == r; }, kDeadlineMs);
    }

    // A key as the user types it into the active frame.
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Active as the server sees it: an activation still on its way to
        // the window manager would undo a minimisation.
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return FocusedWindow() == form_->winId(); }, kDeadlineMs));
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get(), kDeadlineMs));
        QTest::keyClick(form_.get(), key, modifiers);
    }

    // Ctrl+C, and the outcome once the frame has one.
    bool CaptureByKey() {
        QSignalSpy finished(form_.get(), &TForm1::CaptureFinished);
        Key(Qt::Key_C, Qt::ControlModifier);
        if (finished.isEmpty() && !finished.wait(kDeadlineMs)) {
            ADD_FAILURE() << "the capture never finished";
            return false;
        }
        return finished.first().first().toBool();
    }

    // The picture shows the pattern of the window wherever it lies over the
    // window's own area; returns the number of pixels that differ.
    int PictureMismatches(const Listed& target, const ScreenRect& capture) const {
        const QImage& picture = form_->Picture();
        EXPECT_EQ(picture.width(), capture.Width());
        EXPECT_EQ(picture.height(), capture.Height());
        const QWidget* client = nullptr;
        for (const auto& w : windows_) {
            if (w->winId() == target.record.id) client = w.get();
        }
        const ScreenRect own{target.clientX, target.clientY, target.clientX + client->width(),
                             target.clientY + client->height()};
        const ScreenRect checked = Intersect(capture, own);
        EXPECT_TRUE(checked.HasArea());
        int bad = 0;
        for (int y = checked.top; y < checked.bottom && y - capture.top < picture.height(); ++y) {
            for (int x = checked.left; x < checked.right && x - capture.left < picture.width(); ++x) {
                const QRgb got = picture.pixel(x - capture.left, y - capture.top);
                const QRgb want = Pattern(x - target.clientX, y - target.clientY);
                if ((got & 0xFFFFFFu) != (want & 0xFFFFFFu) && bad++ == 0) {
                    ADD_FAILURE() << "first difference at (" << x << ", " << y << "): " << std::hex << got
                                  << " instead of " << want;
                }
            }
        }
        return bad;
    }

    void Mouse(QEvent::Type type, QPoint local, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(form_.get(), &event);
    }
    void Hover(QPoint local) {
        Mouse(QEvent::MouseMove, local, form_->mapToGlobal(local), Qt::NoButton, Qt::NoButton);
    }
    // A left-button drag from a point of the frame (hovered first) by an
    // offset, in steps.
    void Drag(QPoint from, QPoint by) {
        Hover(from);
        const QPoint global = form_->mapToGlobal(from);
        Mouse(QEvent::MouseButtonPress, from, global, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= 4; ++i) {
            const QPoint step = by * i / 4;
            Mouse(QEvent::MouseMove, from + step, global + step, Qt::NoButton, Qt::LeftButton);
        }
        Mouse(QEvent::MouseButtonRelease, from + by, global + by, Qt::LeftButton, Qt::NoButton);
    }

    int errorsBefore_ = 0;
    std::unique_ptr<TTarvexScreenShot> lister_;
    std::unique_ptr<TForm1> form_;
    std::vector<std::unique_ptr<QWidget>> windows_;
};

} // namespace glimpse::test
