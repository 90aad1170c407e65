// The measurement panel: its texts for known marker values in every view,
// the selected channel's extremes, duty cycle and phase, the ten-block
// average of live values with its 500 ms refresh, selection by command and
// mouse, the degrees list, and the prompts and tool tips of its rows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMouseEvent>

#include <vector>

#include "app/dialogs/DialogTestSupport.h"
#include "app/dialogs/MeasurementPanel.h"

// The program's value formatter lives in the frame's library, which this
// test program does not link; its definition is compiled in here.
#include "app/base/Formatting.h"

using namespace tarvex;

namespace {

// The second field is the view: 0 analog, 1 logic lines, 2 spectrum. The last is the sample rate,
// or in the spectrum the width of a line in hertz.
MarkerViewInfo Analog(double rate = 1e6, int channels = 2, bool detail = true) {
    return {channels, 0, detail, rate};
}

// A position of -1 means not set, which is the cursor's default here.
MarkerValues Block(int32_t m1, int32_t m2, int32_t cursor = -1) {
    MarkerValues v;
    v.marker1Position = m1;
    v.marker2Position = m2;
    v.cursorPosition = cursor;
    return v;
}

// sendEvent delivers the event before it returns, so a test can check the result on the next line.
void Click(QWidget& w, QPoint p, QEvent::Type type = QEvent::MouseButtonPress) {
    QMouseEvent e(type, QPointF(p), QPointF(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

struct MeasurementPanelTest : ::testing::Test {
    CMeasurementPanel panel{FormatValueWithUnit};
    // The click and tip tests use fixed pixel positions, so the panel's size must not depend on a
    // layout or screen.
    MeasurementPanelTest() { panel.resize(120, 302); }
};

TEST_F(MeasurementPanelTest, TextsForKnownValues) {
    struct Case {
        const char* what;
        MarkerViewInfo info;
        MarkerValues values;
        std::vector<const char*> channelTexts; // value, delta of channels 1, 2, 3
        const char* time;
        const char* frequency;
    };
    // Marker 1 is the later one here. The difference is always later minus earlier: 0.0 - 1.5 =
    // -1.5 V, and 0.05 - (-0.05) = 100.0 mV on the second channel.
    MarkerValues apart = Block(100, 0);
    apart.marker1[0].mean = 0.0;
    apart.marker2[0].mean = 1.5;
    apart.marker1[1].mean = 0.05;
    apart.marker2[1].mean = -0.05;
    // Now marker 2 is later and 0.5 - 2.0 gives -1.5 V again. The 30 samples at 1 MHz last 0.030
    // ms, which is 33.3 kHz.
    MarkerValues marker2Later = Block(50, 80);
    marker2Later.marker1[0].mean = 2.0;
    marker2Later.marker2[0].mean = 0.5;
    // A distance of zero has no frequency; the panel shows 0.000 Hz instead of dividing by it.
    MarkerValues same = Block(7, 7);
    MarkerValues onlyMarker1 = Block(7, -1);
    onlyMarker1.marker1[0].mean = 12.5;
    // Logic lines show a change as earlier > later, so with marker 2 first the second line reads 0
    // > 1, and equal levels read "---". Five samples at 1000 per second make 5.00 ms.
    MarkerValues logic = Block(10, 5); // marker 2 is the earlier one
    logic.marker1[0].mean = 1; logic.marker2[0].mean = 1;
    logic.marker1[1].mean = 1; logic.marker2[1].mean = 0;
    logic.marker1[2].mean = 0; logic.marker2[2].mean = 1;
    MarkerValues lines = Block(99, 149);

    const Case cases[] = {
        // 100 samples at 1 MHz: no microsecond unit, 0.100 ms and 10.0 kHz.
        {"markers 100 samples apart", Analog(), apart,
         {"0.000 V", "-1.500 V", "50.00 mV", "100.0 mV", "--.--", "--.--"}, "0.100 ms", "10.0 kHz"},
        {"marker 2 later: later minus earlier", Analog(), marker2Later,
         {"2.000 V", "-1.500 V", "0.000 V", "0.000 V", "--.--", "--.--"}, "0.030 ms", "33.3 kHz"},
        {"markers at the same position", Analog(1000), same,
         {"0.000 V", "0.000 V", "0.000 V", "0.000 V", "--.--", "--.--"}, "0.000 s", "0.000 Hz"},
        {"marker 2 not set", Analog(), onlyMarker1,
         {"12.50 V", "--.--", "0.000 V", "--.--", "--.--", "--.--"}, "--.--", "--.--"},
        {"logic lines", {4, 1, false, 1000}, logic,
         {"< 1 >", "---", "< 1 >", "0 > 1", "< 0 >", "1 > 0"}, "5.00 ms", "200.0 Hz"},
        {"logic lines beyond the channel count", {2, 1, false, 1000}, logic,
         {"< 1 >", "---", "< 1 >", "0 > 1", "--", "--"}, "5.00 ms", "200.0 Hz"},
        // Spectrum at 10 Hz a line: marker 1 on line 99 is 1000 Hz.
        {"spectrum lines", {3, 2, false, 10.0}, lines,
         {"0.000 V", "0.000 V", "0.000 V", "0.000 V", "0.000 V", "0.000 V"}, "1.00 kHz", "500.0 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One panel serves all rows, so each view must replace every text the row before it left.
        // The view comes first, as the values are turned into texts according to it.
        panel.SetViewInfo(c.info);
        panel.ShowMarkerValues(c.values);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(panel.ValueText(ch), c.channelTexts[size_t(2 * ch)]) << ch;
            EXPECT_EQ(panel.DeltaText(ch), c.channelTexts[size_t(2 * ch + 1)]) << ch;
        }
        EXPECT_EQ(panel.TimeText(), c.time);
        EXPECT_EQ(panel.FrequencyText(), c.frequency);
    }

    panel.ClearValues();
    for (int ch = 0; ch < 8; ++ch) EXPECT_EQ(panel.ValueText(ch), "--.--");
    EXPECT_EQ(panel.TimeText(), "--.--");
    EXPECT_EQ(panel.FrequencyText(), "--.--");
}

TEST_F(MeasurementPanelTest, ExtremesOfTheSelectedChannel) {
    panel.SetViewInfo(Analog());
    MarkerValues v = Block(10, 20);
    // The order is mean, maximum, minimum. The peak is maximum minus minimum: 1.2 - (-0.3) = 1.5
    // V.
    v.marker1[1] = {0.4, 1.2, -0.3};
    v.marker2[1] = {1.0, 2.0, 0.5};
    panel.ShowMarkerValues(v);
    panel.SelectChannel(1);
    EXPECT_EQ(panel.Detail(), CMeasurementPanel::DetailMode::Empty) << "only with the plug-in's bit 3";
    // The value 8 is bit 3 alone; the detail area changes at once, without new marker values.
    panel.SetPluginFlags(8);
    ASSERT_EQ(panel.Detail(), CMeasurementPanel::DetailMode::Extremes);
    EXPECT_EQ(panel.MaximumText(), "1.200 V");
    EXPECT_EQ(panel.MinimumText(), "-300.0 mV");
    EXPECT_EQ(panel.PeakText(), "1.500 V");
    // A = 2.0 - (-0.3) = 2.3, B = 0.5 - 1.2 = -0.7: the larger magnitude.
    EXPECT_EQ(panel.MaximumDeltaText(), "2.300 V");

    v.marker1Position = 30; // marker 2 before marker 1: both negated
    panel.ShowMarkerValues(v);
    EXPECT_EQ(panel.MaximumDeltaText(), "-2.300 V");

    // Quarters are exact in binary, so A = 0.75 - (-0.25) and B = 0.0 - 1.0 have exactly the same
    // magnitude and the tie is a real one.
    v.marker1Position = 10;
    v.marker1[1] = {0.0, 1.0, -0.25};
    v.marker2[1] = {0.0, 0.75, 0.0}; // A = 1.0, B = -1.0: B on a tie
    panel.ShowMarkerValues(v);
    EXPECT_EQ(panel.MaximumDeltaText(), "-1.000 V");

    panel.SetViewInfo(Analog(1e6, 2, false));
    EXPECT_EQ(panel.Detail(), CMeasurementPanel::DetailMode::Empty) << "one sample per column";
}

TEST_F(MeasurementPanelTest, DutyCycleAndPhaseWithTheCursor) {
    panel.SetViewInfo(Analog());
    std::vector<bool> cursorMode;
    QObject::connect(&panel, &CMeasurementPanel::CursorModeChanged, [&](bool on) { cursorMode.push_back(on); });
    // -1 selects no channel but the cursor's measurements, and the signal reports true.
    panel.SelectChannel(-1);
    ASSERT_EQ(panel.Detail(), CMeasurementPanel::DetailMode::DutyPhase);
    struct Case {
        // The period is the distance between the markers and the cursor counts from marker 1.
        // Cursor 125 between 100 and 200 is 25 / 100 = 0.250, times 360 is 90 degrees. With the
        // markers swapped it is -75 / 100: the duty cycle drops the sign, the phase keeps it, and
        // 720 degrees a cycle give -540.
        int32_t m1, m2, cursor;
        int degrees;
        const char* duty;
        const char* phase;
    } cases[] = {
        {100, 200, 125, 360, "0.250", "90.00°"},
        {100, 200, 50, 360, "0.500", "-180.00°"},
        {200, 100, 125, 720, "0.750", "-540.00°"},
        {100, 200, 200, 360, "--.--", "--.--"}, // a whole period away
        {100, 100, 100, 360, "--.--", "--.--"},
        {100, 200, -1, 360, "--.--", "--.--"},
        {-1, 200, 150, 360, "--.--", "--.--"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m1 << " " << c.m2 << " " << c.cursor);
        panel.SetDegreesPerCycle(c.degrees);
        panel.ShowMarkerValues(Block(c.m1, c.m2, c.cursor));
        EXPECT_EQ(panel.DutyCycleText(), QString::fromUtf8(c.duty));
        EXPECT_EQ(panel.PhaseText(), QString::fromUtf8(c.phase));
    }
    // Selecting -1 a second time switches back to channel 0, so the signal has come exactly twice:
    // on, then off.
    panel.SelectChannel(-1);
    EXPECT_EQ(panel.SelectedChannel(), 0);
    EXPECT_EQ(cursorMode, (std::vector<bool>{true, false}));
}

TEST_F(MeasurementPanelTest, LiveValuesAreAveragedOverTenBlocks) {
    panel.SetViewInfo(Analog());
    panel.SetPluginFlags(8);
    std::vector<MarkerValues> shown;
    QObject::connect(&panel, &CMeasurementPanel::LiveValuesRefreshed,
                     [&](const MarkerValues& v) { shown.push_back(v); });
    // Block k has mean k and extremes half a volt either side, so each text tells which blocks
    // went into it.
    const auto block = [](int k) {
        MarkerValues v = Block(0, -1);
        v.marker1[0] = {double(k), k + 0.5, k - 0.5};
        v.marker2[0] = {100.0, 100.0, 100.0}; // marker 2 not set: never averaged
        return v;
    };

    panel.AddMarkerValues(block(1));
    EXPECT_EQ(panel.ValueText(0), "1.000 V") << "the first block shows at once";
    EXPECT_TRUE(panel.RefreshTimerActive());
    // No events are processed in this loop, so the refresh timer cannot fire however long it
    // takes.
    for (int k = 2; k <= 12; ++k) panel.AddMarkerValues(block(k));
    EXPECT_EQ(panel.ValueText(0), "1.000 V") << "values wait for the refresh";

    panel.RefreshNow();
    // Twelve blocks have come but only the last ten count: (3 + ... + 12) / 10 = 7.5. The extremes
    // reach further back, to block 2, whose minimum is 1.5; block 1 was shown already and its 0.5
    // is left out.
    EXPECT_EQ(panel.ValueText(0), "7.500 V") << "mean of blocks 3..12";
    EXPECT_EQ(panel.MaximumText(), "12.50 V") << "extremes since the last refresh";
    EXPECT_EQ(panel.MinimumText(), "1.500 V");
    // One signal for the first block, shown at once, and one for RefreshNow.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_DOUBLE_EQ(shown.back().marker1[0].mean, 7.5);

    // The timer shows the next block within 500 ms; the extremes start over.
    panel.AddMarkerValues(block(13));
    EXPECT_EQ(panel.ValueText(0), "7.500 V");
    // The wait ends with the third refresh; the long limit only keeps a slow machine from failing
    // the test.
    QElapsedTimer clock;
    clock.start();
    while (shown.size() < 3 && clock.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(panel.ValueText(0), "8.500 V");
    EXPECT_EQ(panel.MaximumText(), "13.50 V");
    EXPECT_EQ(panel.MinimumText(), "12.50 V");

    // A block of a user action is shown as it is and ends the smoothing.
    panel.ShowMarkerValues(block(40));
    EXPECT_EQ(panel.ValueText(0), "40.00 V");
    EXPECT_FALSE(panel.RefreshTimerActive());
    // Averaged with any earlier block this would not read 2.000, so the old ones are gone.
    panel.AddMarkerValues(block(2));
    EXPECT_EQ(panel.ValueText(0), "2.000 V") << "a new run averages afresh";
}

TEST_F(MeasurementPanelTest, SelectionByCommandAndMouse) {
    panel.SetViewInfo(Analog(1e6, 4, false));
    panel.SelectChannel(2);
    EXPECT_EQ(panel.SelectedChannel(), 0) << "no detail: no channel selection";
    panel.SetViewInfo(Analog(1e6, 4, true));
    panel.SelectChannel(2);
    EXPECT_EQ(panel.SelectedChannel(), 2);
    panel.SelectChannel(4);
    EXPECT_EQ(panel.SelectedChannel(), 2) << "outside the channel count";

    // Channel rows are 27 pixels high, so y = 101 lies in row 3. At x = 5 the click is in the
    // strip that selects.
    Click(panel, {5, 27 * 3 + 20});
    EXPECT_EQ(panel.SelectedChannel(), 3);
    Click(panel, {30, 27 * 1 + 5});
    EXPECT_EQ(panel.SelectedChannel(), 3) << "only the left strip selects";
    // Below the eight rows, which end at y = 216, the strip selects the cursor's measurements
    // instead of a channel.
    Click(panel, {5, 230});
    EXPECT_EQ(panel.SelectedChannel(), -1);
    panel.NextMeasurement();
    EXPECT_EQ(panel.SelectedChannel(), 0);

    panel.SelectChannel(-1);
    // The spectrum has no cursor measurements, so the selection -1 cannot stay.
    panel.SetViewInfo({4, 2, false, 1.0});
    EXPECT_EQ(panel.SelectedChannel(), 1) << "entering the spectrum view with none selected";
    panel.ResetSelection();
    EXPECT_EQ(panel.SelectedChannel(), 0);

    std::vector<int> toggled;
    QObject::connect(&panel, &CMeasurementPanel::IndicatorToggled, [&](int c) { toggled.push_back(c); });
    // A double click works outside the strip too, and on row 5 although the view has four
    // channels.
    Click(panel, {60, 27 * 5 + 3}, QEvent::MouseButtonDblClick);
    EXPECT_EQ(toggled, std::vector<int>{5});
}

TEST_F(MeasurementPanelTest, DegreesListChoosesTheCycle) {
    panel.show();
    panel.SetViewInfo(Analog());
    // Channel 0 is still selected here, so the same click as below opens nothing.
    Click(panel, {30, 280});
    EXPECT_EQ(panel.DegreesList(), nullptr) << "only without a selected channel";
    panel.SelectChannel(-1);
    Click(panel, {30, 280});
    QListWidget* list = panel.DegreesList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->objectName(), "112");
    EXPECT_EQ(list->geometry(), QRect(20, 274, 33, 32));
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), QString::fromUtf8("360°"));
    EXPECT_EQ(list->item(1)->text(), QString::fromUtf8("720°"));
    // Sends the list's signal directly instead of working out where the entry lies. The panel
    // gives up the list on this choice, so the pointer is not used again.
    emit list->itemClicked(list->item(1));
    EXPECT_EQ(panel.DegreesPerCycle(), 720);
    EXPECT_EQ(panel.DegreesList(), nullptr) << "closed on choice";
}

TEST_F(MeasurementPanelTest, PromptsAndToolTipsOfTheRows) {
    panel.SetViewInfo(Analog());
    struct Case {
        QPoint at;
        // The tip's number depends on the column as well as the row: x = 5 and x = 60 differ.
        // Channels are reported from 1, with 0 for rows that belong to none, and row 8 has its tip
        // even in a two-channel view.
        unsigned id;
        int channel;
    } cases[] = {
        {{5, 5}, 61238, 1},        {{60, 27 * 7 + 20}, 61237, 8}, {{60, 220}, 1086, 0},
        {{60, 240}, 1087, 0},      {{60, 255}, 61255, 0},         {{60, 265}, 61256, 0},
        {{60, 280}, 61257, 0},     {{60, 295}, 0, 0},
    };
    panel.SelectChannel(-1);
    for (const Case& c : cases) {
        // Starts at -1, which no row expects, so a TipAt that left it unset would fail.
        int channel = -1;
        EXPECT_EQ(panel.TipAt(c.at, &channel), c.id) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(channel, c.channel) << c.at.x() << "," << c.at.y();
    }
    EXPECT_EQ(panel.StatusTextAt({5, 5}), "Voltage for channel:1");
    EXPECT_EQ(panel.ToolTipAt({5, 5}), "Channel:1 voltage");
    EXPECT_EQ(panel.StatusTextAt({60, 295}), "Ready");
    EXPECT_EQ(panel.ToolTipAt({60, 295}), "");

    // The same spot has another meaning in the spectrum: y = 220 gave 1086 before and gives 1089
    // now.
    panel.SetViewInfo({2, 2, false, 1.0});
    EXPECT_EQ(panel.TipAt({60, 220}), 1089u);
    EXPECT_EQ(panel.ToolTipAt({60, 240}), "Marker 1-2 time delta frequency");

    panel.SetViewInfo(Analog());
    panel.SetPluginFlags(8);
    // With a channel selected the lower rows hold its extremes, so their tips name channel 2,
    // where they described the cursor's measurements before.
    panel.SelectChannel(1);
    int channel = 0;
    EXPECT_EQ(panel.TipAt({60, 262}, &channel), 61240u);
    EXPECT_EQ(channel, 2);
    EXPECT_EQ(panel.ToolTipAt({60, 290}), "Channel:2 peak amplitude");
}

TEST_F(MeasurementPanelTest, PaintsEveryDetailMode) {
    panel.SetViewInfo(Analog());
    panel.SetPluginFlags(8);
    panel.ShowMarkerValues(Block(1, 2, 1));
    // The order matters: extremes first, then the cursor's measurements, and the change to the
    // spectrum last, since it replaces the analog view for good.
    for (int selected : {1, -1, 0}) {
        if (selected == 1) panel.SelectChannel(1);
        if (selected == -1) panel.SelectChannel(-1);
        if (selected == 0) panel.SetViewInfo({2, 2, false, 1.0});
        // grab() paints the panel into a picture without it being shown on the screen.
        QImage picture = panel.grab().toImage();
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.pixelColor(23, 80), QColor(226, 255, 217)) << "the panel's background";
    }
}

} // namespace
