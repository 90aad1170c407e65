// The large scroll window: 64-bit logical extents on 16-bit scroll bars, and
// bar actions, keys and the wheel moving the logical position.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include "display/qt/LargeScrollWnd.h"

using namespace tarvex;

TEST(LargeScrollAxis, ExtentsMapOntoSixteenBitBars) {
    struct Case {
        int64_t total, client;
        int64_t scale;
        int barMaximum;
    };
    const Case cases[] = {
        {1000, 300, 1, 700},                                   // fits: one unit per step
        {70000, 500, 3, 23166},                                // above 2^16
        {(int64_t(1) << 31) + 5000, 1000, 65539, 32766},       // above 2^31 columns
        {int64_t(1) << 40, 1920, 33555457, 32766},             // far beyond
        {500, 800, 1, 0},                                      // smaller than the client
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        LargeScrollAxis a;
        a.SetClient(c.client);
        a.SetSizes(c.total, 0, 0);
        const int64_t max = std::max<int64_t>(0, c.total - c.client);
        EXPECT_EQ(a.Scale(), c.scale);
        EXPECT_EQ(a.MaxPosition(), max);
        EXPECT_EQ(a.BarMaximum(), c.barMaximum);
        EXPECT_LE(a.BarMaximum(), LargeScrollAxis::kBarRange);
        EXPECT_EQ(a.BarShown(), c.total > c.client);
        // Both ends map exactly, either way.
        EXPECT_EQ(a.ToBar(0), 0);
        EXPECT_EQ(a.FromBar(0), 0);
        EXPECT_EQ(a.ToBar(max), c.barMaximum);
        EXPECT_EQ(a.FromBar(c.barMaximum), max);
        // Positions beyond the ends are clamped.
        EXPECT_EQ(a.ToBar(-5), 0);
        EXPECT_EQ(a.ToBar(max + 12345), c.barMaximum);
        // Inside: monotonic, and a round trip lands within one bar step.
        int previous = 0;
        for (int64_t p = 0; p <= max; p += std::max<int64_t>(1, max / 997)) {
            const int bar = a.ToBar(p);
            EXPECT_GE(bar, previous);
            previous = bar;
            EXPECT_LT(std::abs(a.FromBar(bar) - p), a.Scale()) << p;
        }
    }
}

TEST(LargeScrollAxis, SizesAndRequests) {
    struct Case {
        int64_t total, page, line;
        int64_t wantTotal, wantPage, wantLine;
    };
    const Case sizes[] = {
        {1000, 0, 0, 1000, 100, 10},    // zero page: a tenth of the total; zero line: a tenth of the page
        {-1000, -50, -5, 1000, 50, 5},  // negative sizes count as positive
        {5, 0, 0, 5, 0, 1},             // something to scroll keeps a line of 1
        {0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : sizes) {
        LargeScrollAxis a;
        a.SetSizes(c.total, c.page, c.line);
        EXPECT_EQ(a.Total(), c.wantTotal);
        EXPECT_EQ(a.Page(), c.wantPage) << c.total;
        EXPECT_EQ(a.Line(), c.wantLine) << c.total;
    }

    LargeScrollAxis a;
    a.SetClient(1000);
    a.SetSizes(int64_t(1) << 33, 640, 1);
    const int64_t max = a.MaxPosition();
    EXPECT_EQ(a.Target(ScrollRequest::LineForward, 10), 11);
    EXPECT_EQ(a.Target(ScrollRequest::LineBack, 10), 9);
    EXPECT_EQ(a.Target(ScrollRequest::PageForward, 10), 650);
    EXPECT_EQ(a.Target(ScrollRequest::PageBack, 10), -630);
    EXPECT_EQ(a.Target(ScrollRequest::ToStart, 10), 0);
    EXPECT_EQ(a.Target(ScrollRequest::ToEnd, 10), max);
    EXPECT_EQ(a.Target(ScrollRequest::Thumb, 10, 100), 100 * a.Scale());
    // A shorter extent pulls the position back to its end.
    a.SetPosition(max);
    a.SetSizes(5000, 640, 1);
    EXPECT_EQ(a.Position(), 4000);
}

namespace {

class TestScroll : public CLargeScrollWnd {
public:
    int draws = 0;

protected:
    void OnDraw(QPainter& painter, const QRect& rect) override {
        ++draws;
        painter.fillRect(rect, Qt::black);
    }
};

void Key(QWidget& w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(&w, &press);
}

} // namespace

TEST(LargeScrollWnd, BarActionsKeysAndWheelMoveLogicalPositions) {
    TestScroll w;
    w.resize(400, 300);
    w.show();
    QApplication::processEvents();
    w.SetScrollSizes(Qt::Horizontal, int64_t(1) << 33, 1000, 1);
    w.SetScrollSizes(Qt::Vertical, 5000, 200, 20);
    QScrollBar* bar = w.horizontalScrollBar();
    const LargeScrollAxis& h = w.Axis(Qt::Horizontal);
    ASSERT_GT(h.Scale(), 1);
    EXPECT_EQ(h.Client(), w.viewport()->width());
    EXPECT_EQ(bar->maximum(), h.BarMaximum());

    // A line is one logical unit although the bar cannot show the move.
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(w.ScrollPosition(Qt::Horizontal), 1);
    EXPECT_EQ(bar->value(), 0);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(w.ScrollPosition(Qt::Horizontal), 1001);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(w.ScrollPosition(Qt::Horizontal), 1000);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(w.ScrollPosition(Qt::Horizontal), h.MaxPosition());
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd); // at the end already
    EXPECT_EQ(w.ScrollPosition(Qt::Horizontal), h.MaxPosition());
    // Dragging the thumb: bar steps times the scale.
    bar->setValue(1000);
    EXPECT_EQ(w.ScrollPosition(Qt::Horizontal), 1000 * h.Scale());
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(w.ScrollPosition(Qt::Horizontal), 0);

    // Keys without modifiers; others pass.
    Key(w, Qt::Key_End);
    EXPECT_EQ(w.ScrollPosition(Qt::Horizontal), h.MaxPosition());
    Key(w, Qt::Key_Home);
    EXPECT_EQ(w.ScrollPosition(Qt::Horizontal), 0);
    Key(w, Qt::Key_PageDown);
    Key(w, Qt::Key_Right);
    EXPECT_EQ(w.ScrollPosition(Qt::Horizontal), 1001);
    Key(w, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(w.ScrollPosition(Qt::Horizontal), 1001);
    Key(w, Qt::Key_Down);
    EXPECT_EQ(w.ScrollPosition(Qt::Vertical), 20);

    // The wheel scrolls down by its delta.
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w.viewport(), &wheel);
    EXPECT_EQ(w.ScrollPosition(Qt::Vertical), 140);
    EXPECT_EQ(w.verticalScrollBar()->value(), 140);
}

TEST(LargeScrollWnd, LargerClientPullsThePositionBack) {
    TestScroll w;
    w.resize(400, 300);
    w.show();
    QApplication::processEvents();
    w.SetScrollSizes(Qt::Horizontal, 1000);
    w.Scroll(Qt::Horizontal, ScrollRequest::ToEnd);
    const int64_t end = w.ScrollPosition(Qt::Horizontal);
    EXPECT_EQ(end, 1000 - w.viewport()->width());
    w.resize(600, 300);
    QApplication::processEvents();
    EXPECT_EQ(w.ScrollPosition(Qt::Horizontal), 1000 - w.viewport()->width());
    EXPECT_EQ(w.horizontalScrollBar()->value(), int(w.ScrollPosition(Qt::Horizontal)));
}
