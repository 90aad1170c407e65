// The scope view widget over stored data (extents from time points and zoom,
// scrolling, resizing, the spectrum bar, mode changes) and over a live
// acquisition on the simulated instrument.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

// The simulated instrument names a field `slots`: it comes before Qt's
// keyword macros.
#include "support/LiveFeed.h"
#include "support/SimChain.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "acquisition/ScopeWnd.h"
#include "acquisition/TimeBase.h"
#include "display/Oscillogram.h"
#include "display/Render.h"
#include "display/qt/PainterText.h"
#include "display/qt/ScopeViewWidget.h"
#include "platform/Settings.h"

using namespace tarvex;
using namespace tarvex::test;

namespace {

constexpr int kScreenW = 640, kScreenH = 480;
constexpr uint32_t kGrid45 = 45; // 25 pixels a division, as files are shown
constexpr int64_t kPpd = 25;

template <typename Pred>
bool WaitFor(Pred pred, int ms = 20000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Each of the first `lines` channels draws trace pixels in its colour right
// of the tags, and all of them lie inside the plot (above the bottom strip).
void ExpectTracesInsidePlot(const QImage& picture, const CScopeWnd& scope, uint32_t lines) {
    for (uint32_t c = 0; c < lines; ++c) {
        const uint32_t colour = scope.palette[c] & 0xFFFFFF;
        int inside = 0, below = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = kPlotLeft; x < picture.width(); ++x)
                if ((picture.pixel(x, y) & 0xFFFFFF) == colour) ++(y < picture.height() - 24 ? inside : below);
        EXPECT_GT(inside, 0) << "line " << c + 1 << " is not in the plot";
        EXPECT_EQ(below, 0) << "line " << c + 1 << " runs below the plot";
    }
}

// A widget showing a scope object that views in-memory recordings.
class StoredView : public ::testing::Test {
protected:
    MemorySettingsStore profile;
    CScopeViewWidget widget{kScreenW, kScreenH};
    CScopeWnd scope{&profile, widget.View()};
    std::vector<uint8_t> raw;

    void SetUp() override {
        widget.resize(420, 320);
        widget.show();
        QApplication::processEvents();
        scope.channelCount = 1;
        scope.channelOn[0] = 1;
        scope.channelPosition[0] = 150;
        scope.channelGain[0] = 3;
        scope.stepMillivolts[0] = 3.125f;
        widget.Attach(&scope);
    }
    // One channel of 12-bit samples, two slow sines that never repeat within
    // the recording, so that every window of it looks different.
    void Store(size_t points, uint32_t modeByte) {
        scope.sampleFormat = FORMAT_ANALOG12;
        raw.clear();
        for (size_t i = 0; i + 1 < points; i += 2) {
            auto v = [](size_t k) {
                return int16_t(16 * std::lround(25 * std::sin(double(k) * 0.013) + 15 * std::sin(double(k) * 0.00071)));
            };
            Pack12(raw, v(i), v(i + 1));
        }
        scope.SetMode({raw.data(), uint32_t(raw.size()), 0, kGrid45, modeByte});
    }
    QSize Client() const { return widget.viewport()->size(); }
    // Eight logic lines of a fresh set-up (their default places lie below
    // the plot), every line switching between its levels.
    void StoreLogic(size_t points) {
        scope.sampleFormat = FORMAT_LOGIC8;
        scope.channelCount = 8;
        scope.LoadSettings();
        raw.resize(points);
        for (size_t i = 0; i < points; ++i) raw[i] = (i / 40) % 2 ? 0xFF : 0x00;
        scope.SetMode({raw.data(), uint32_t(raw.size()), 0, kGrid45, 0});
    }
    // The widget's picture against a view of its own drawing the same state.
    void ExpectPictureAsDrawnByAView() {
        widget.viewport()->repaint();
        const QImage shown = widget.ShownPicture();
        ASSERT_EQ(shown.size(), Client());
        COscillogramView reference{kScreenW, kScreenH};
        PainterOverlayText text;
        reference.SetOverlayText(&text);
        reference.SetLegend(true);
        reference.SetClientSize(Client().width(), Client().height());
        reference.Attach(&scope);
        reference.BuildGrid(widget.Oscillogram().GridCode());
        reference.SetFirstVisible(widget.Oscillogram().FirstVisible());
        reference.SetVerticalShift(widget.Oscillogram().VerticalShift());
        reference.SetSpectrumPosition(widget.Oscillogram().SpectrumPosition());
        if (scope.timeView.load() == 0) reference.SpectrumChanged(1u << (scope.spectrumPoints.load() - 1));
        reference.PaintStored();
        const std::vector<uint32_t>& want = reference.BackBuffer();
        ASSERT_EQ(want.size(), size_t(shown.width()) * size_t(shown.height()));
        EXPECT_EQ(std::memcmp(shown.constBits(), want.data(), want.size() * 4), 0);

    }
};

} // namespace

TEST_F(StoredView, ExtentsScrollingZoomAndResize) {
    int scrolled = 0;
    int64_t lastScrolled = -1;
    QObject::connect(&widget, &CScopeViewWidget::HorizontalScrolled, [&](qint64 first) {
        ++scrolled;
        lastScrolled = first;
    });
    Store(200000, 0x81); // zoom 2, averaging
    const int surfaceWidth = widget.Oscillogram().Working().Width();
    ASSERT_EQ(surfaceWidth, kScreenW + 24);
    EXPECT_TRUE(widget.ViewTimerActive());
    EXPECT_EQ(widget.TotalPoints(), 200000);
    EXPECT_EQ(scope.decimation.load(), 2u);
    EXPECT_EQ(widget.Oscillogram().ClientWidth(), Client().width());
    EXPECT_EQ(widget.Oscillogram().ClientHeight(), Client().height());

    // Columns of the recording at the zoom, plus the surface's width; a page
    // of whole divisions within 640 pixels.
    const LargeScrollAxis& h = widget.Axis(Qt::Horizontal);
    EXPECT_EQ(h.Total(), 100000 + surfaceWidth);
    EXPECT_EQ(h.Page(), 625);
    EXPECT_EQ(h.Line(), 1);
    // Vertically: 1.5 x 600 divisions' worth for one channel, starting in the middle.
    const LargeScrollAxis& v = widget.Axis(Qt::Vertical);
    EXPECT_EQ(v.Total(), 22500);
    EXPECT_EQ(widget.VerticalMiddle(), 11250);
    EXPECT_EQ(v.Position(), 11250);
    EXPECT_EQ(widget.Oscillogram().VerticalShift(), 0);
    ExpectPictureAsDrawnByAView();

    // A page of columns moves the first visible point by page x zoom.
    QScrollBar* bar = widget.horizontalScrollBar();
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(widget.Oscillogram().FirstVisible(), 1250);
    EXPECT_EQ(scrolled, 1);
    EXPECT_EQ(lastScrolled, 1250);
    ExpectPictureAsDrawnByAView();
    // The thumb at the bar's end: the last position, the client's width
    // before the end of the extent.
    bar->setValue(bar->maximum());
    EXPECT_EQ(widget.Oscillogram().FirstVisible(), (h.Total() - Client().width()) * 2);
    EXPECT_GE(widget.Oscillogram().FirstVisible(), 200000 - 2) << "the last column reaches the plot's left edge";

    // A zoom change keeps the first visible time point.
    widget.ScrollBy(1000 - h.Position(), 0);
    ASSERT_EQ(widget.Oscillogram().FirstVisible(), 2000);
    scope.Access(30, 0, 3); // zoom 10
    QApplication::processEvents();
    EXPECT_EQ(scope.decimation.load(), 10u);
    EXPECT_EQ(h.Total(), 20000 + surfaceWidth);
    EXPECT_EQ(h.Position(), 200);
    EXPECT_EQ(widget.Oscillogram().FirstVisible(), 2000);
    ExpectPictureAsDrawnByAView();

    // Vertical moves land on whole divisions and set the view's shift.
    struct Step {
        int64_t dy, position;
    };
    const Step steps[] = {{120, 11375}, {-12, 11375}, {-13, 11350}, {-100000, 0}, {100000, v.MaxPosition() / kPpd * kPpd}};
    for (const Step& s : steps) {
        widget.ScrollBy(0, s.dy);
        EXPECT_EQ(v.Position(), s.position) << s.dy;
        EXPECT_EQ(widget.Oscillogram().VerticalShift(), s.position - 11250) << s.dy;
    }
    ExpectPictureAsDrawnByAView();

    // A resize reaches the view and the extents; the picture follows.
    widget.resize(560, 380);
    QApplication::processEvents();
    EXPECT_EQ(widget.Oscillogram().ClientWidth(), Client().width());
    EXPECT_EQ(widget.Oscillogram().ClientHeight(), Client().height());
    EXPECT_EQ(h.Client(), Client().width());
    ExpectPictureAsDrawnByAView();
}

TEST_F(StoredView, NewRecordingStartsAtItsBeginningAndNoDataShowsTheSplash) {
    Store(100000, 0x80);
    widget.ScrollBy(5000, 0);
    ASSERT_EQ(widget.Oscillogram().FirstVisible(), 5000);
    Store(50000, 0x83); // zoom 10
    EXPECT_EQ(widget.ScrollPosition(Qt::Horizontal), 0);
    EXPECT_EQ(widget.Oscillogram().FirstVisible(), 0);
    EXPECT_EQ(widget.Axis(Qt::Horizontal).Total(), 5000 + widget.Oscillogram().Working().Width());

    scope.SetMode({});
    EXPECT_FALSE(widget.ViewTimerActive());
    EXPECT_EQ(widget.Axis(Qt::Horizontal).Total(), 0);
    EXPECT_FALSE(widget.horizontalScrollBar()->isVisible());
    widget.viewport()->repaint();
    const QImage shown = widget.ShownPicture();
    ASSERT_EQ(shown.size(), Client());
    EXPECT_EQ(shown.pixel(0, 0) & 0xFFFFFF, kDesktopColour);
}

TEST_F(StoredView, SpectrumBarCoversTheLines) {
    Store(100000, 0x80);
    scope.spectrumPoints = 11; // 1024 lines
    ASSERT_TRUE(widget.SetTimeView(false));
    QScrollBar* bar = widget.SpectrumBar();
    const int plotWidth = Client().width() - 24;
    ASSERT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->maximum(), 1024 - plotWidth);
    ExpectPictureAsDrawnByAView();

    bar->triggerAction(QAbstractSlider::SliderPageStepAdd); // one division
    EXPECT_EQ(widget.Oscillogram().SpectrumPosition(), kPpd);
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(widget.Oscillogram().SpectrumPosition(), kPpd + 1);
    widget.ScrollSpectrum(ScrollRequest::ToEnd);
    EXPECT_EQ(widget.Oscillogram().SpectrumPosition(), 1024 - plotWidth);
    ExpectPictureAsDrawnByAView();

    // Scrolling the recording takes the spectrum from the new first point.
    const std::vector<uint8_t> before(scope.Store(), scope.Store() + 1024 * 2);
    widget.ScrollBy(3000, 0);
    const std::vector<uint8_t> after(scope.Store(), scope.Store() + 1024 * 2);
    EXPECT_NE(before, after);
    scope.StoredSpectrum(3000, 0);
    EXPECT_EQ(std::memcmp(after.data(), scope.Store(), after.size()), 0);

    // Back to the waveform: the bar goes away and its position is cleared.
    ASSERT_TRUE(widget.SetTimeView(true));
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(widget.Oscillogram().SpectrumPosition(), 0);
}

TEST_F(StoredView, LogicLinesStayInTheWaveform) {
    scope.sampleFormat = FORMAT_LOGIC8;
    scope.channelCount = 8;
    raw.assign(50000, 0x55);
    scope.SetMode({raw.data(), uint32_t(raw.size()), 0, kGrid45, 0});
    EXPECT_FALSE(widget.CanShowSpectrum());
    EXPECT_FALSE(widget.SetTimeView(false));
    EXPECT_EQ(scope.timeView.load(), 1);
    EXPECT_TRUE(widget.SpectrumBar()->isHidden());
    EXPECT_EQ(widget.TotalPoints(), 50000);
}

TEST_F(StoredView, OpenedLogicRecordingShowsEveryLineInThePlot) {
    // Room for eight lanes of two divisions, and a window too low for them
    // (lanes of what height there is).
    for (int height : {560, 400}) {
        SCOPED_TRACE(height);
        widget.resize(420, height);
        QApplication::processEvents();
        StoreLogic(20000);
        EXPECT_TRUE(widget.LogicLinesInsidePlot());
        EXPECT_EQ(scope.settingsDirty.load(), 0) << "placing the lines does not change the document";
        widget.viewport()->repaint();
        ExpectTracesInsidePlot(widget.ShownPicture(), scope, 8);
    }

    // Lines the user placed on screen stay where they are at the next open.
    scope.Access(3, 0, 100);
    scope.SetMode({raw.data(), uint32_t(raw.size()), 0, kGrid45, 0});
    EXPECT_EQ(scope.channelPosition[0], 100);
}

TEST_F(StoredView, EndAndPageDownStopWhereTheLastSampleHasPassedTheLeftEdge) {
    Store(100000, 0x81); // zoom 2: 50 000 columns
    const int surfaceWidth = widget.Oscillogram().Working().Width();
    auto key = [&](int k) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(&widget, &e);
    };
    key(Qt::Key_End);
    // The range's end: the columns and the surface's width, less the client.
    EXPECT_EQ(widget.FirstVisiblePoint(), (50000 + surfaceWidth - Client().width()) * 2);
    EXPECT_GE(widget.FirstVisiblePoint(), 100000 - 2);
    const int64_t end = widget.FirstVisiblePoint();
    key(Qt::Key_Home);
    for (int i = 0; i < 200; ++i) key(Qt::Key_PageDown);
    EXPECT_EQ(widget.FirstVisiblePoint(), end);
    // The last column one division from the plot's left edge.
    widget.ScrollBy(49999 - kPpd - widget.ScrollPosition(Qt::Horizontal), 0);
    EXPECT_EQ(widget.FirstVisiblePoint(), (49999 - kPpd) * 2);
    widget.viewport()->repaint();
    const QImage picture = widget.ShownPicture();
    const uint32_t colour = scope.palette[0] & 0xFFFFFF;
    const auto traced = [&](int x) {
        bool found = false;
        for (int y = 0; y < picture.height() - 24; ++y) found |= (picture.pixel(x, y) & 0xFFFFFF) == colour;
        return found;
    };
    EXPECT_TRUE(traced(kPlotLeft + kPpd - 1));
    EXPECT_FALSE(traced(kPlotLeft + kPpd + 3)) << "nothing drawn after the last sample";
}

namespace {
void Wheel(QWidget* viewport, int x, int y, int delta, Qt::KeyboardModifiers m) {
    QWheelEvent e(QPointF(x, y), viewport->mapToGlobal(QPointF(x, y)), QPoint(), QPoint(0, delta), Qt::NoButton, m,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &e);
}
void Mouse(QWidget* viewport, QEvent::Type type, int x, int y, Qt::MouseButton button) {
    QMouseEvent e(type, QPointF(x, y), viewport->mapToGlobal(QPointF(x, y)), button,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QApplication::sendEvent(viewport, &e);
}
} // namespace

// Ctrl + wheel zooms around the mouse through the zoom path (the scope's
// divisor, the extents, ZoomChanged), Shift + wheel scrolls in time, the
// plain wheel vertically, the middle button pans both ways.
TEST_F(StoredView, WheelZoomScrollAndMiddleButtonPan) {
    Store(200000, 0x80);
    std::vector<int> zooms;
    QObject::connect(&widget, &CScopeViewWidget::ZoomChanged, [&](int index) { zooms.push_back(index); });
    widget.ScrollBy(3000, 0);
    QWidget* vp = widget.viewport();
    const int x = kPlotLeft + 150;
    struct Step {
        int delta;
        uint32_t zoom;
    } steps[] = {{-120, 2}, {-120, 5}, {-240, 20}, {120, 10}, {360, 1}};
    for (const Step& st : steps) {
        const int64_t under = widget.FirstVisiblePoint() + 150 * int64_t(scope.timeDivisor.load());
        Wheel(vp, x, 100, st.delta, Qt::ControlModifier);
        ASSERT_EQ(scope.timeDivisor.load(), st.zoom) << st.delta;
        EXPECT_EQ(scope.decimation.load(), st.zoom) << "extents follow";
        // The time point under the mouse stays there (to a column's width).
        const int64_t now = widget.FirstVisiblePoint() + 150 * int64_t(st.zoom);
        EXPECT_LE(std::abs(now - under), int64_t(st.zoom)) << st.delta;
    }
    EXPECT_EQ(zooms, (std::vector<int>{1, 2, 4, 3, 0}));
    EXPECT_EQ(scope.Access(31, 0, 0), 1) << "the zoom read-out of the frame follows";

    const int64_t plotWidth = Client().width() - kPlotLeft;
    const int64_t h = widget.ScrollPosition(Qt::Horizontal), v = widget.ScrollPosition(Qt::Vertical);
    Wheel(vp, x, 100, -120, Qt::ShiftModifier);
    EXPECT_EQ(widget.ScrollPosition(Qt::Horizontal), h + plotWidth / 10);
    EXPECT_EQ(widget.ScrollPosition(Qt::Vertical), v);
    Wheel(vp, x, 100, -120, Qt::NoModifier);
    EXPECT_EQ(widget.ScrollPosition(Qt::Horizontal), h + plotWidth / 10) << "the plain wheel stays vertical";
    EXPECT_NE(widget.ScrollPosition(Qt::Vertical), v);

    const int64_t h2 = widget.ScrollPosition(Qt::Horizontal), v2 = widget.ScrollPosition(Qt::Vertical);
    Mouse(vp, QEvent::MouseButtonPress, 200, 150, Qt::MiddleButton);
    Mouse(vp, QEvent::MouseMove, 140, 100, Qt::MiddleButton);
    Mouse(vp, QEvent::MouseButtonRelease, 140, 100, Qt::MiddleButton);
    EXPECT_EQ(widget.ScrollPosition(Qt::Horizontal), h2 + 60);
    EXPECT_EQ(widget.ScrollPosition(Qt::Vertical), v2 + 2 * kPpd) << "50 pixels: two divisions";
    EXPECT_EQ(widget.DragTarget(), -1) << "no selection was started";
    Mouse(vp, QEvent::MouseMove, 100, 100, Qt::NoButton);
    EXPECT_EQ(widget.ScrollPosition(Qt::Horizontal), h2 + 60) << "the pan ends with the button";
}

// Zoom to fit shows the whole recording from its start, going past 1:200
// where it has to; far out, the columns come from the store in pieces.
TEST_F(StoredView, ZoomToFitShowsTheWholeRecording) {
    const int64_t plotWidth = Client().width() - kPlotLeft;
    struct Case {
        size_t points;
        uint32_t zoom;
    } cases[] = {{size_t(plotWidth) / 2 * 2, 1}, {100000, 0}, {6000000, 0}};
    for (Case c : cases) {
        Store(c.points, 0x80);
        widget.ScrollBy(100, 0);
        const int index = widget.ZoomToFit();
        const int64_t zoom = scope.timeDivisor.load();
        EXPECT_EQ(uint32_t(zoom), ZoomDivisor(index));
        if (c.zoom) {
            EXPECT_EQ(zoom, c.zoom);
        }
        EXPECT_LE((int64_t(c.points) + zoom - 1) / zoom, plotWidth) << c.points;
        if (index > 0) {
            const int64_t before = ZoomDivisor(index - 1);
            EXPECT_GT((int64_t(c.points) + before - 1) / before, plotWidth) << "the step before would not fit";
        }
        EXPECT_EQ(widget.FirstVisiblePoint(), 0);
        EXPECT_EQ(widget.Axis(Qt::Horizontal).Total(),
                  (int64_t(c.points) + zoom - 1) / zoom + widget.Oscillogram().Working().Width());
        ExpectPictureAsDrawnByAView();
    }
    EXPECT_GT(scope.timeDivisor.load(), 200u) << "six million points need more than 1:200";
    // The picture reaches the last columns of the recording although the
    // store holds fewer samples than the recording has.
    ASSERT_GT(6000000u * 2, STORE_BYTES);
    const QImage picture = widget.ShownPicture();
    const int lastColumn = kPlotLeft + int((6000000 + scope.timeDivisor.load() - 1) / scope.timeDivisor.load()) - 2;
    bool traced = false;
    for (int y = 0; y < picture.height() - 24; ++y)
        traced |= (picture.pixel(lastColumn, y) & 0xFFFFFF) == (scope.palette[0] & 0xFFFFFF) ||
                  (picture.pixel(lastColumn, y) & 0xFFFFFF) == DimColour(scope.palette[0]);
    EXPECT_TRUE(traced) << "column " << lastColumn;
}

// With averaging on and several samples a column, the extent of the samples
// is drawn dimmed behind the averaged trace; with one sample a column there
// is none.
TEST_F(StoredView, AveragedColumnsShowTheExtentOfTheirSamples) {
    scope.sampleFormat = FORMAT_ANALOG12;
    raw.clear();
    for (int i = 0; i < 20000; ++i) Pack12(raw, int16_t(16 * 600), int16_t(-16 * 600)); // averages 0, extent +-600
    auto dimPixels = [&](uint32_t modeByte) {
        scope.SetMode({raw.data(), uint32_t(raw.size()), 0, kGrid45, modeByte});
        widget.viewport()->repaint();
        const QImage picture = widget.ShownPicture();
        int dim = 0, rows = 0;
        // Right of the read-outs beside the tag and below the time's.
        for (int y = 16; y < picture.height() - 24; ++y) {
            int here = 0;
            for (int x = kPlotLeft + 100; x < picture.width(); ++x)
                here += (picture.pixel(x, y) & 0xFFFFFF) == DimColour(scope.palette[0]);
            dim += here;
            rows += here > 0;
        }
        return std::pair<int, int>(dim, rows);
    };
    const auto averaged = dimPixels(0x81); // zoom 2, averaging
    EXPECT_GT(averaged.second, 10) << "the extent spans rows around the flat average";
    EXPECT_EQ(dimPixels(0x80).first, 0) << "zoom 1: one sample a column";
    EXPECT_EQ(dimPixels(0x01).first, 0) << "averaging off draws the extremes themselves";
}

TEST(ScopeViewLive, TimerDeliversSweepsFromTheSimulatedInstrument) {
    CScopeViewWidget widget{kScreenW, kScreenH};
    widget.resize(420, 320);
    widget.show();
    QApplication::processEvents();
    SimChain chain(SimConfig{}, widget.View());
    widget.Attach(&chain.scope);
    int shown = 0;
    QObject::connect(&widget, &CScopeViewWidget::LivePictureShown, [&] { ++shown; });

    ASSERT_TRUE(chain.run.StartAcquisition({false, 1}, 5, chain.buffer.get(), LIVE_WINDOW_BYTES));
    ASSERT_EQ(chain.scope.State(), ScopeState::Live);
    EXPECT_TRUE(widget.ViewTimerActive());
    EXPECT_EQ(widget.Axis(Qt::Horizontal).Total(), 0); // no horizontal scrolling while live
    const uint64_t before = widget.LiveSequence();
    // Two pictures: at least one drawn from the stream.
    ASSERT_TRUE(WaitFor([&] { return widget.LiveSequence() >= before + 2; }));
    EXPECT_GE(shown, 1);

    const QImage picture = widget.ShownPicture();
    ASSERT_EQ(picture.size(), widget.viewport()->size());
    // The 1 kHz sine of input 1 is drawn in its colour inside the plot.
    const uint32_t colour = chain.scope.palette[0] & 0xFFFFFF;
    int traced = 0;
    for (int y = 0; y < picture.height() - 24; ++y)
        for (int x = 24; x < picture.width(); ++x) traced += (picture.pixel(x, y) & 0xFFFFFF) == colour;
    EXPECT_GT(traced, picture.width() / 2);

    chain.run.StopAcquisition();
}

TEST(ScopeViewLive, StartedLogicAnalyzerShowsEveryLineInThePlot) {
    CScopeViewWidget widget{kScreenW, kScreenH};
    widget.resize(420, 560); // room for eight lanes of two divisions
    widget.show();
    QApplication::processEvents();
    SimChain chain(SimConfig{}, widget.View());
    widget.Attach(&chain.scope);
    ASSERT_TRUE(chain.run.StartAcquisition({true, 8}, 3, chain.buffer.get(), LIVE_WINDOW_BYTES));
    ASSERT_EQ(chain.scope.State(), ScopeState::Live);
    EXPECT_TRUE(widget.LogicLinesInsidePlot());
    const uint64_t before = widget.LiveSequence();
    ASSERT_TRUE(WaitFor([&] { return widget.LiveSequence() >= before + 2; }));
    ExpectTracesInsidePlot(widget.ShownPicture(), chain.scope, 8);
    chain.run.StopAcquisition();
}

// Markers, their handles and the selection with the mouse over stored data.
TEST_F(StoredView, MarkersAndSelectionWithTheMouse) {
    Store(200000, 2); // zoom index 2: five points a column
    widget.ScrollBy(200 - widget.ScrollPosition(Qt::Horizontal), 0);
    const int64_t first = widget.FirstVisiblePoint();
    const int64_t zoom = scope.timeDivisor.load();
    ASSERT_EQ(zoom, 5);
    std::vector<std::pair<int, MarkerValues>> posted;
    QObject::connect(&widget, &CScopeViewWidget::MarkerValuesReady,
                     [&](const MarkerValues& v, int source) { posted.push_back({source, v}); });
    auto mouse = [&](QEvent::Type type, int x, int y, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QMouseEvent e(type, QPointF(x, y), widget.viewport()->mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, m);
        QApplication::sendEvent(widget.viewport(), &e);
    };

    // Ctrl places marker 2 as a time point, Shift marker 1 as a plot column.
    mouse(QEvent::MouseButtonPress, 24 + 10, 50, Qt::ControlModifier);
    mouse(QEvent::MouseButtonRelease, 24 + 10, 50, Qt::ControlModifier);
    EXPECT_EQ(widget.Oscillogram().Overlay().marker2, first + 50);
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().first, 1);
    EXPECT_EQ(posted.back().second.marker2Position, first + 50);
    mouse(QEvent::MouseButtonPress, 24 + 30, 50, Qt::ShiftModifier);
    mouse(QEvent::MouseButtonRelease, 24 + 30, 50, Qt::ShiftModifier);
    EXPECT_EQ(widget.Oscillogram().Overlay().marker1, 30);
    EXPECT_EQ(posted.back().second.marker1Position, first + 30 * zoom);

    // Marker 1's handle (columns +17 .. +31 in the bottom 15 rows) drags it.
    const int bottom = widget.viewport()->height();
    mouse(QEvent::MouseButtonPress, 30 + 20, bottom - 5);
    EXPECT_EQ(widget.DragTarget(), 1);
    mouse(QEvent::MouseMove, 30 + 20 + 40, bottom - 5);
    mouse(QEvent::MouseButtonRelease, 30 + 20 + 40, bottom - 5);
    EXPECT_EQ(widget.Oscillogram().Overlay().marker1, 70);

    // A drag elsewhere selects, stored forward after a backward drag.
    mouse(QEvent::MouseButtonPress, 24 + 100, 60);
    mouse(QEvent::MouseMove, 24 + 40, 60);
    mouse(QEvent::MouseButtonRelease, 24 + 40, 60);
    const ViewOverlay o = widget.Oscillogram().Overlay();
    EXPECT_EQ(o.selectionStart, first + 40 * zoom);
    EXPECT_EQ(o.selectionEnd, first + 100 * zoom);
    EXPECT_EQ(o.marker1, 70) << "the markers stay";

    // Keys: Ctrl moves marker 2 by the zoom (a time point), Shift marker 1
    // by a column; never left of the first one.
    auto key = [&](int k, Qt::KeyboardModifiers m) {
        QKeyEvent e(QEvent::KeyPress, k, m);
        QApplication::sendEvent(&widget, &e);
    };
    const int32_t m2 = widget.Oscillogram().Overlay().marker2;
    key(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(widget.Oscillogram().Overlay().marker2, m2 + zoom);
    key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(widget.Oscillogram().Overlay().marker1, 69);
    ViewOverlay at0 = widget.Oscillogram().Overlay();
    at0.marker1 = 0;
    widget.Oscillogram().SetOverlay(at0);
    key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(widget.Oscillogram().Overlay().marker1, 0);
}

// Between waveform and spectrum: cursor mode ends, marker 2 changes between a
// time point and a column, and a selection holds the stopped spectrum (the
// horizontal bar is disabled). Centring a channel lands on a division.
TEST_F(StoredView, ViewSwitchMarkersAndCentring) {
    Store(200000, 2); // five points a column
    widget.ScrollBy(100 - widget.ScrollPosition(Qt::Horizontal), 0);
    const int64_t first = widget.FirstVisiblePoint();
    ViewOverlay o = widget.Oscillogram().Overlay();
    o.marker2 = int32_t(first + 5 * 40);
    o.cursorMode = 1;
    o.selectionStart = int32_t(first);
    o.selectionEnd = int32_t(first + 4096 * 5);
    widget.Oscillogram().SetOverlay(o);
    ASSERT_TRUE(widget.SetTimeView(false));
    EXPECT_EQ(widget.Oscillogram().Overlay().marker2, 40);
    EXPECT_EQ(widget.Oscillogram().Overlay().cursorMode, 0);
    EXPECT_FALSE(widget.horizontalScrollBar()->isEnabled()) << "the selection holds the spectrum";
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(50, 50), QPointF(50, 50), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget.viewport(), &release);
    ASSERT_TRUE(widget.SetTimeView(true));
    EXPECT_EQ(widget.Oscillogram().Overlay().marker2, first + 5 * 40);
    EXPECT_TRUE(widget.horizontalScrollBar()->isEnabled());

    const int64_t before = widget.ScrollPosition(Qt::Vertical);
    scope.channelPosition[0] = 150 + 60;
    widget.ScrollToChannel(0);
    const int64_t after = widget.ScrollPosition(Qt::Vertical);
    const int64_t ppd = PixelsPerDivision(widget.Oscillogram().GridCode());
    EXPECT_EQ(after % ppd, 0) << "on a division of " << ppd;
    EXPECT_NE(after, before) << "the channel moved down, so does the view";
}
