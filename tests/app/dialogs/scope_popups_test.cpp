// The channel and synchronization pop-ups against a real scope object: every
// control changes the scope through the request, the limits hold, and the
// texts follow.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

#include <string>
#include <vector>

#include "acquisition/ScopeWnd.h"
#include "app/base/Formatting.h"
#include "app/dialogs/DialogTestSupport.h"
#include "app/dialogs/ScopePopups.h"
#include "platform/Settings.h"

using namespace tarvex;

namespace {

// Each test owns a scope, and its pop-ups reach it through Request(). The tests set the scope's
// fields before constructing a pop-up, which takes its first display from them; after changing a
// field directly they construct a new one.
class Popups : public ::testing::Test {
protected:
    void SetUp() override {
        scope.channelCount = 4;
        // All eight entries are filled although only four channels are counted. Gain 4 with
        // divider 1 reads as 1V per division, the base for the amplitude texts below.
        for (int i = 0; i < 8; ++i) {
            scope.channelInput[size_t(i)] = uint8_t(i);
            scope.channelOn[size_t(i)] = 1;
            scope.channelGain[size_t(i)] = 4;
            scope.inputDivider[size_t(i)] = 1;
        }
    }
    // As the frame's request: straight to the scope; the scale text (code
    // 32) is the frame's, as it is while live.
    ScopeRequestFn Request() {
        // The lambda captures the fixture, so a pop-up must not outlive it. The code is in the low
        // 16 bits of wParam and the channel in the high 16: code 8 for channel 2 is 0x00020008.
        return [this](uint32_t wParam, intptr_t lParam) -> intptr_t {
            const int code = int(wParam & 0xFFFF), channel = int(wParam >> 16);
            if (code == ACCESS_GET_SCALE_TEXT) {
                // The text is kept in a member so that the returned pointer stays valid after the
                // call; the next such request overwrites it.
                scaleText = VoltsPerDivisionText(scope, channel, true);
                return reinterpret_cast<intptr_t>(scaleText.c_str());
            }
            // Logs every forwarded code, reads included. Scale text requests have already returned
            // and are not listed.
            changes.push_back(code);
            return scope.Access(code, channel, lParam);
        };
    }

    // Declared before scope, whose initializer takes its address, so it is constructed first and
    // destroyed last.
    MemorySettingsStore profile;
    CScopeWnd scope{&profile, nullptr};
    std::string scaleText;
    std::vector<int> changes;
};

TEST_F(Popups, ChannelPopupShowsTheChannelAndChangesItsInput) {
    scope.channelInput[1] = 5;
    scope.channelPosition[1] = 120;
    // The divider goes by input, not by channel: channel 1 reads input 5, so entry 5 is the one
    // that counts.
    scope.inputDivider[5] = 10;
    // One bit per channel, here channel 1.
    scope.invertMask = 0b10;
    std::strcpy(scope.channelName[1].data(), "Crank");
    CChannelPopup popup(Request(), 1, 0);

    EXPECT_TRUE(popup.InputButton(5)->isChecked());
    EXPECT_TRUE(popup.InverseBox()->isChecked());
    EXPECT_EQ(popup.PositionText()->text(), "120");
    EXPECT_EQ(popup.AmplitudeText()->text(), "10V"); // 1000 mV x 10
    ASSERT_NE(popup.NameEdit(), nullptr);
    EXPECT_EQ(popup.NameCombo(), nullptr); // no value types: a plain edit
    EXPECT_EQ(popup.NameEdit()->text(), "Crank");

    // Input 2 has divider 1, so the same gain now gives 1000 mV x 1.
    popup.InputButton(2)->click();
    EXPECT_EQ(scope.channelInput[1], 2);
    EXPECT_EQ(popup.AmplitudeText()->text(), "1V");

    // Off keeps the input; switching back on restores it.
    popup.OffButton()->click();
    EXPECT_EQ(scope.channelOn[1], 0);
    // Code 0 returns the input, plus 8 while the channel is off: 10 means off with input 2
    // remembered.
    EXPECT_EQ(scope.Access(0, 1, 0), 2 + 8);
    popup.InputButton(2)->click();
    EXPECT_EQ(scope.channelOn[1], 1);
    EXPECT_EQ(scope.channelInput[1], 2);

    popup.InverseBox()->click();
    EXPECT_EQ(scope.invertMask.load(), 0);
}

TEST_F(Popups, ChannelPopupSpinsHoldTheirLimits) {
    // One step below the limit, so the first step is accepted and the second refused.
    scope.channelPosition[0] = 32766;
    scope.channelGain[0] = 5;
    CChannelPopup popup(Request(), 0, 0);

    popup.PositionSpin()->Step(1);
    popup.PositionSpin()->Step(1); // refused beyond 32767
    EXPECT_EQ(scope.channelPosition[0], 32767);
    EXPECT_EQ(popup.PositionSpin()->Position(), 32767);
    EXPECT_EQ(popup.PositionText()->text(), "32767");

    popup.AmplitudeSpin()->Step(1);
    popup.AmplitudeSpin()->Step(1); // 6 is the analog maximum
    EXPECT_EQ(scope.channelGain[0], 6);
    EXPECT_EQ(popup.AmplitudeText()->text(), "5V");
    // Six steps lead from 6 to 0; the two extra ones have to be refused.
    for (int i = 0; i < 8; ++i) popup.AmplitudeSpin()->Step(-1);
    EXPECT_EQ(scope.channelGain[0], 0);
    EXPECT_EQ(popup.AmplitudeText()->text(), "50 mV");
}

TEST_F(Popups, DigitalChannelPopups) {
    scope.sampleFormat = FORMAT_LOGIC4;
    scope.channelGain[2] = 9; // shown limited to the digital range
    CChannelPopup four(Request(), 2, ChannelPopupKind(FORMAT_LOGIC4, false));
    EXPECT_EQ(four.Kind(), 1);
    // The four-bit format offers only the first four inputs; the other buttons exist but are
    // disabled.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(four.InputButton(i)->isEnabled(), i < 4) << i;
    EXPECT_EQ(four.AmplitudeSpin()->Maximum(), 3);
    EXPECT_EQ(four.AmplitudeSpin()->Position(), 3);
    // The step counts from the limited position 3, not from the stored 9, so the scope receives 2.
    four.AmplitudeSpin()->Step(-1);
    EXPECT_EQ(scope.channelGain[2], 2);
    EXPECT_EQ(four.AmplitudeText()->text(), "3dt.");

    scope.sampleFormat = FORMAT_LOGIC8;
    CChannelPopup eight(Request(), 2, ChannelPopupKind(FORMAT_LOGIC8, false));
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(eight.InputButton(i)->isEnabled()) << i;
}

TEST_F(Popups, FileBarPopupSwitchesOnAndOffOnly) {
    scope.channelInput[3] = 6;
    // The true argument selects kind 3 here even though the format is analog.
    CChannelPopup popup(Request(), 3, ChannelPopupKind(FORMAT_ANALOG12, true));
    EXPECT_EQ(popup.Kind(), 3);
    // This kind has no input buttons at all, so the accessor returns null instead of a disabled
    // button.
    EXPECT_EQ(popup.InputButton(0), nullptr);
    EXPECT_TRUE(popup.OnButton()->isChecked());
    EXPECT_EQ(popup.AmplitudeSpin()->Maximum(), 6);
    popup.OffButton()->click();
    // 14: off, with input 6 kept for switching back on.
    EXPECT_EQ(scope.Access(0, 3, 0), 6 + 8);
    popup.OnButton()->click();
    EXPECT_EQ(scope.Access(0, 3, 0), 6);
}

TEST_F(Popups, ColourNameAndCentring) {
    CChannelPopup popup(Request(), 0, 0);
    QColor offered;
    // Stands in for the colour dialog, so the click returns without user input. An empty optional
    // means the user cancelled.
    popup.SetColorChooser([&](const QColor& initial, QWidget*) -> std::optional<QColor> {
        offered = initial;
        return QColor(0x12, 0x34, 0x56);
    });
    scope.Access(8, 0, 0x00FF8000); // COLORREF: blue 0xFF, green 0x80
    popup.ColorButton()->click();
    EXPECT_EQ(offered, QColor(0x00, 0x80, 0xFF));
    // Code 7 reads back what code 8 sets. Red is the lowest byte, so 0x12, 0x34, 0x56 comes back
    // as 0x563412.
    EXPECT_EQ(scope.Access(7, 0, 0), 0x563412);
    popup.SetColorChooser([](const QColor&, QWidget*) { return std::optional<QColor>(); });
    popup.ColorButton()->click(); // cancelled: unchanged
    EXPECT_EQ(scope.Access(7, 0, 0), 0x563412);

    const QString longName = QString(70, QChar(u'x'));
    popup.NameEdit()->setText(longName); // the edit keeps 64
    EXPECT_EQ(std::string(scope.channelName[0].data()), std::string(64, 'x'));
    // The name is stored as UTF-8, where the ü takes two bytes, so it has to be decoded before
    // comparing.
    popup.NameEdit()->setText(QStringLiteral("Zündung"));
    EXPECT_EQ(QString::fromUtf8(scope.channelName[0].data()), "Zündung");

    // The edits above were logged too; clearing leaves only what the next click sends.
    changes.clear();
    popup.ScrollButton()->click();
    EXPECT_EQ(changes, std::vector<int>{ACCESS_CENTRE_CHANNEL});
}

// The colour dialog of a pop-up opened as the frame opens it (deleted once
// closed): the pop-up closing under the running dialog, as a click outside
// it does, neither frees the dialog nor loses the choice.
TEST_F(Popups, ColourDialogSurvivesThePopupClosingUnderIt) {
    QWidget window;
    window.resize(400, 300);
    window.show();
    // QPointer turns null when its object is destroyed, which lets the test see whether and when
    // the pop-up and the dialog go.
    QPointer<CChannelPopup> popup = new CChannelPopup(Request(), 0, 0, {}, &window);
    // deleteLater only queues the deletion, so closing does not free the pop-up while its click
    // handler is still on the stack.
    QObject::connect(popup, &CScopePopup::Closed, popup, &QObject::deleteLater);
    popup->OpenAt(window.mapToGlobal(QPoint(20, 20)));

    QPointer<QColorDialog> dialog;
    QWidget* dialogParent = nullptr;
    bool closedUnder = false;
    QTimer poll;
    // The click below does not return until the dialog is finished, so the timer has to drive
    // everything in between. The first tick that finds the dialog closes the pop-up; the next one
    // chooses a colour and accepts.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!dialog) {
            // The pop-up gives no access to its dialog, so it is looked up among the application's
            // top-level widgets.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QColorDialog*>(w); d && d->isVisible()) dialog = d;
            if (!dialog) return;
            dialogParent = dialog->parentWidget();
            if (popup) popup->close(); // the pop-up goes while the dialog runs
            closedUnder = true;
            return;
        }
        // A few turns of the dialog's own loop later: choose and accept.
        poll.stop();
        dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
        dialog->accept();
    });
    poll.start(20);
    popup->ColorButton()->click();
    // If the dialog never showed, the timer would still be running and could fire during the event
    // processing below.
    poll.stop();

    ASSERT_TRUE(closedUnder) << "the dialog never showed";
    // Qt deletes children with their parent, so a dialog owned by the pop-up would be destroyed
    // along with it.
    EXPECT_EQ(dialogParent, &window) << "parented to the window, not to the pop-up";
    EXPECT_EQ(scope.Access(7, 0, 0), 0x563412) << "the choice is applied";
    QApplication::processEvents();
    // processEvents does not carry out deferred deletions by itself here, so they are flushed
    // explicitly before the pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialog) << "the dialog does not outlive the choice";
    EXPECT_FALSE(popup) << "closed while the dialog ran, the pop-up goes afterwards";
}

TEST_F(Popups, ValueTypesMakeTheNameADropDown) {
    CChannelPopup analog(Request(), 0, 0, {"Pressure", "Temperature"});
    ASSERT_NE(analog.NameCombo(), nullptr);
    EXPECT_EQ(analog.NameEdit(), nullptr);
    EXPECT_EQ(analog.NameCombo()->count(), 2);
    // The count above is two, so "None" is text shown while nothing is chosen, not an entry of the
    // list.
    EXPECT_EQ(analog.NameCombo()->currentText(), "None");
    analog.NameCombo()->setCurrentIndex(1);
    // Qt emits textActivated only for a choice by the user, not for setCurrentIndex, so the test
    // emits it itself.
    emit analog.NameCombo()->textActivated(analog.NameCombo()->currentText());
    EXPECT_EQ(std::string(scope.channelName[0].data()), "Temperature");

    scope.sampleFormat = FORMAT_LOGIC8;
    // A digital channel ignores the value types and gets no drop-down.
    CChannelPopup digital(Request(), 0, 2, {"Pressure"});
    EXPECT_EQ(digital.NameCombo(), nullptr);
}

TEST_F(Popups, SyncPopupChannelEdgeAndLevel) {
    // Source channel 1 with the rising edge.
    scope.syncControl = 1;
    scope.syncLevel = 50;
    scope.inputDivider[1] = 10;
    CSyncPopup popup(Request(), true, 3);

    EXPECT_TRUE(popup.ChannelButton(1)->isChecked());
    EXPECT_TRUE(popup.RisingButton()->isChecked());
    EXPECT_EQ(popup.LevelText()->text(), "5V"); // 50 x 10 mV x 10
    // With three channels, buttons 0 to 2 are enabled; button 8 is a separate source that does not
    // depend on the channel count.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(popup.ChannelButton(i)->isEnabled(), i < 3 || i == 8) << i;

    popup.ChannelButton(0)->click();
    EXPECT_EQ(scope.Access(11, 0, 0), 0);
    // Input 0 has divider 1: 50 x 10 mV x 1.
    EXPECT_EQ(popup.LevelText()->text(), "0.5V");
    popup.ChannelButton(8)->click();
    EXPECT_EQ(scope.Access(11, 0, 0), 8);
    // Source 8 has no voltage scale, so the level shows as dots. The test then returns to channel
    // 0 to get a readable level for the last step.
    EXPECT_EQ(popup.LevelText()->text(), "...");
    popup.ChannelButton(0)->click();

    popup.FallingButton()->click();
    // Code 15 reads the edge: 1 for falling, 0 for rising.
    EXPECT_EQ(scope.Access(15, 0, 0), 1);
    popup.RisingButton()->click();
    EXPECT_EQ(scope.Access(15, 0, 0), 0);

    popup.LevelSpin()->Step(-1);
    EXPECT_EQ(scope.syncLevel.load(), 49);
    EXPECT_EQ(popup.LevelText()->text(), "0.49V");
}

TEST_F(Popups, SyncLevelLimitsAndDigitalFormats) {
    scope.syncControl = 0;
    // One below the upper limit of 1500, which at 10 mV a step is 15V.
    scope.syncLevel = 1499;
    CSyncPopup popup(Request(), true, 4);
    popup.LevelSpin()->Step(1);
    popup.LevelSpin()->Step(1);
    EXPECT_EQ(scope.syncLevel.load(), 1500);
    EXPECT_EQ(popup.LevelText()->text(), "15V");

    scope.syncLevel = -1500;
    // A new pop-up, because the level was changed directly in the scope and not through the first
    // one.
    CSyncPopup low(Request(), true, 4);
    low.LevelSpin()->Step(-1);
    EXPECT_EQ(scope.syncLevel.load(), -1500);

    // Logic signals have no level to set, so the level controls are disabled while the channel
    // choice stays available.
    CSyncPopup digital(Request(), false, 8);
    EXPECT_FALSE(digital.LevelSpin()->isEnabled());
    EXPECT_FALSE(digital.LevelText()->isEnabled());
    EXPECT_TRUE(digital.ChannelButton(7)->isEnabled());
}

TEST_F(Popups, InvertingTheSyncChannelFlipsTheLevelText) {
    scope.syncControl = 2;
    scope.syncLevel = 30;
    CSyncPopup before(Request(), true, 4);
    EXPECT_EQ(before.LevelText()->text(), "0.3V");

    CChannelPopup channel(Request(), 2, 0);
    channel.InverseBox()->click();
    CSyncPopup after(Request(), true, 4);
    // Turned upside down, a rise through 0.3V becomes a fall through -0.3V, so both the sign and
    // the edge change.
    EXPECT_EQ(after.LevelText()->text(), "-0.3V");
    EXPECT_TRUE(after.FallingButton()->isChecked());
}

// The delay is step x divisor, with 0 counted as 1. At divisor 1, steps beyond 1000 add 100 units
// each, one millisecond: 1001 gives 1000 + 100 = 1100, and 1490 gives 1000 + 490 x 100 = 50000.
// The same holds for negative steps.
TEST(DelaySteps, BeyondNineHundredNinetyNineStepsEachCountsAMillisecond) {
    struct Case {
        int divisor, step;
        int32_t delay;
        // False when the step would pass 50000 either way; the delay is still set to the limit, as
        // for 100 x 501.
        bool moves;
    } const cases[] = {
        {1, 999, 999, true},      {1, 1000, 1000, true},     {1, 1001, 1100, true},
        {1, 1490, 50000, true},   {1, -999, -999, true},     {1, -1000, -1000, true},
        {1, -1490, -50000, true}, {5, 7, 35, true},          {100, 500, 50000, true},
        {100, 501, 50000, false}, {100, -501, -50000, false}, {0, 3, 3, true},
    };
    for (const Case& c : cases) {
        int32_t delay = 0;
        EXPECT_EQ(DelayForStep(c.divisor, c.step, delay), c.moves) << c.divisor << " x " << c.step;
        EXPECT_EQ(delay, c.delay) << c.divisor << " x " << c.step;
    }
}

TEST_F(Popups, SyncDelaySpin) {
    scope.syncDelay = 999;
    CSyncPopup popup(Request(), true, 1); // stored data: divisor 1
    EXPECT_EQ(popup.DelaySpin()->Position(), 999);
    EXPECT_EQ(popup.DelayText()->text(), "9.99ms");
    // A unit is 0.01 ms, so 1000 reads 10ms. The next step is the first coarse one and adds 100
    // units.
    popup.DelaySpin()->Step(1);
    EXPECT_EQ(scope.syncDelay.load(), 1000);
    EXPECT_EQ(popup.DelayText()->text(), "10ms");
    popup.DelaySpin()->Step(1);
    EXPECT_EQ(scope.syncDelay.load(), 1100);
    EXPECT_EQ(popup.DelayText()->text(), "11ms");

    // With a larger divisor the limit is reached inside the spin's range:
    // the delay holds at 50000 and the spin stays.
    scope.timeDivisor = 100;
    scope.syncDelay = 50000;
    CSyncPopup coarse(Request(), true, 1);
    // 50000 / 100 = 500, far below the 1490 steps needed at divisor 1.
    EXPECT_EQ(coarse.DelaySpin()->Position(), 500);
    coarse.DelaySpin()->Step(1);
    EXPECT_EQ(coarse.DelaySpin()->Position(), 500);
    EXPECT_EQ(scope.syncDelay.load(), 50000);
    EXPECT_EQ(coarse.DelayText()->text(), "500ms");
    coarse.DelaySpin()->Step(-1);
    // 499 x 100, so the spin really stayed at 500 after the refused step.
    EXPECT_EQ(scope.syncDelay.load(), 49900);
}

TEST_F(Popups, ClosedByEscapeAndByTheCloseButton) {
    // Runs the same open and close check for either pop-up; closeIt supplies the way of closing.
    // Closed has to arrive exactly once, since the owner may delete the pop-up on it.
    auto check = [](CScopePopup& popup, auto closeIt) {
        int closed = 0;
        QObject::connect(&popup, &CScopePopup::Closed, [&] { ++closed; });
        popup.OpenAt(QPoint(40, 50));
        // ASSERT needs a function returning void, and a failure leaves only this lambda, not the
        // whole test.
        ASSERT_TRUE(popup.isVisible());
        closeIt(popup);
        EXPECT_FALSE(popup.isVisible());
        EXPECT_EQ(closed, 1);
    };
    CChannelPopup channel(Request(), 0, 0);
    check(channel, [](CScopePopup& p) {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&p, &esc);
    });
    CSyncPopup sync(Request(), true, 4);
    check(sync, [](CScopePopup& p) { p.CloseButton()->click(); });
}

TEST(PopupPlacement, RightOfTheButtonTwoPixelsAboveIt) {
    QWidget bar;
    bar.setGeometry(100, 200, 80, 400);
    QWidget button(&bar);
    button.setGeometry(5, 30, 40, 20);
    bar.show();
    // Taken after show, so the check holds wherever the window system has put the bar.
    const QPoint barOrigin = bar.mapToGlobal(QPoint(0, 0));
    // x is the button's right edge, 5 + 40 = 45; y is its top less two, 30 - 2 = 28.
    EXPECT_EQ(PopupPosition(&bar, &button), barOrigin + QPoint(45, 28));
}

} // namespace
