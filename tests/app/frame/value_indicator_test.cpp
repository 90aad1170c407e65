// Current value indicators in the main window: the commands and keys that
// open them, their values at the markers against the same formulas computed
// here, live (simulated DC inputs) and on the recording, renaming a channel,
// the channel pop-up's value types and the setup command.
#include <QKeyEvent>
#include <QLineEdit>
#include <QComboBox>
#include <QTableWidget>

#include <cmath>
#include <fstream>

#include "app/ChannelBar.h"
#include "app/dialogs/MeasurementPanel.h"
#include "app/dialogs/ScopePopups.h"
#include "app/frame/FrameFixture.h"
#include "display/qt/ScopeViewWidget.h"
#include "valuetypes/Formula.h"
#include "valuetypes/qt/ValueIndicator.h"
#include "valuetypes/qt/ValueTypesDialog.h"

namespace tarvex::test {
namespace {

class Indicators : public FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        // IN 1 a constant 2 V, IN 2 a slow triangle between -2 V and 2 V.
        profile.WriteString("Simulator", "In1_Signal", "dc");
        profile.WriteString("Simulator", "In1_Offset", "2");
        profile.WriteString("Simulator", "In2_Signal", "triangle");
        profile.WriteString("Simulator", "In2_Amplitude", "2");
        profile.WriteString("Simulator", "In2_Frequency", "5");
        fs::create_directories(dir / "XDG_DATA_HOME" / "Tarvex");
        std::ofstream(dir / "XDG_DATA_HOME" / "Tarvex" / "ValTypes.ini")
            << "[Pressure]\nUnit=bar\nFormula=x*0.25-1\n[Flow]\nUnit=l/min\nFormula=sqrt(x*x)*3\n"
               "[Draft]\nUnit=\nFormula=x\n";
        frame.reset();
        Make();
    }
    void PlaceMarkers(int32_t m1, int32_t m2) {
        COscillogramView& picture = frame->View()->Oscillogram();
        ViewOverlay o = picture.Overlay();
        o.marker1 = m1;
        o.marker2 = m2;
        picture.SetOverlay(o);
        frame->View()->RecalcMarker(0);
    }
    void Key(int key, QEvent::Type type) {
        QKeyEvent e(type, key, Qt::NoModifier);
        QApplication::sendEvent(frame->View(), &e);
    }
    void DigitKey(int digit, int key) {
        Key(Qt::Key_0 + digit, QEvent::KeyPress);
        Key(key, QEvent::KeyPress);
        Key(key, QEvent::KeyRelease);
        Key(Qt::Key_0 + digit, QEvent::KeyRelease);
    }
    // The texts the indicator must show for marker values a and b converted
    // by `f` (none: volts).
    static std::pair<QString, QString> Expected(double a, bool hasB, double b, double (*f)(double),
                                                const char* unit) {
        const double fa = f ? f(a) : a;
        const QString va = QString::fromStdString(FormatIndicatorValue(fa, unit, "Error"));
        if (!hasB) return {va, QString()};
        const double fb = f ? f(b) : b;
        return {va, QString::fromStdString(FormatIndicatorValue(fa - fb, unit, "Error"))};
    }
    static double Pressure(double x) { return x * 0.25 - 1; }
    static double Flow(double x) { return std::sqrt(x * x) * 3; }
};

TEST_F(Indicators, LiveAndOnTheRecording) {
    frame->RefreshUi();
    EXPECT_FALSE(frame->Action(cmd::ValueIndicator1)->isEnabled()) << "no data";
    EXPECT_TRUE(frame->Action(cmd::ValueTypes)->isEnabled());
    frame->OnCommand(cmd::ValueIndicator1);
    EXPECT_EQ(frame->Indicator(0), nullptr);

    frame->OnCommand(cmd::StartStop);
    ASSERT_TRUE(Live());
    frame->RefreshUi();
    EXPECT_TRUE(frame->Action(cmd::ValueIndicator1)->isEnabled());
    EXPECT_TRUE(frame->Action((cmd::ValueIndicator1 + 1))->isEnabled());
    EXPECT_FALSE(frame->Action((cmd::ValueIndicator1 + 2))->isEnabled()) << "two channels";
    PlaceMarkers(40, 300);

    frame->OnCommand(cmd::ValueIndicator1);
    DigitKey(2, Qt::Key_V);
    CValueIndicator* one = frame->Indicator(0);
    CValueIndicator* two = frame->Indicator(1);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr) << "digit 2 + V";
    // They open one below the other and leave the plot's read-out line free.
    const QPoint viewTop = frame->View()->mapToGlobal(QPoint(0, 0));
    EXPECT_GE(one->frameGeometry().top(), viewTop.y() + kIndicatorTop);
    EXPECT_GT(two->frameGeometry().top(), one->frameGeometry().bottom());
    frame->RefreshUi();
    EXPECT_TRUE(frame->Action(cmd::ValueIndicator1)->isChecked());
    QStringList types;
    for (int i = 0; i < one->TypeList()->count(); ++i) types << one->TypeList()->item(i)->text();
    EXPECT_EQ(types, (QStringList{"Voltage", "Pressure", "Flow"}));
    one->ApplyEntry(1); // Pressure

    // Every shown live refresh reaches the indicators with the panel's
    // smoothed means.
    int checked = 0;
    QObject::connect(frame->Panel(), &CMeasurementPanel::LiveValuesRefreshed, frame.get(),
                     [&](const MarkerValues& v) {
                         if (v.marker1Position < 0 || v.marker2Position < 0) return;
                         const auto [a1, d1] = Expected(v.marker1[0].mean, true, v.marker2[0].mean, &Pressure, "bar");
                         EXPECT_EQ(one->ValueText(), a1);
                         EXPECT_EQ(one->DeltaText(), d1);
                         const auto [a2, d2] = Expected(v.marker1[1].mean, true, v.marker2[1].mean, nullptr, "V");
                         EXPECT_EQ(two->ValueText(), a2);
                         EXPECT_EQ(two->DeltaText(), d2);
                         // The DC input, by hand: 2 V is -0.5 bar.
                         EXPECT_NEAR(v.marker1[0].mean, 2.0, 0.02);
                         ++checked;
                     });
    ASSERT_TRUE(WaitFor([&] { return checked >= 2; }, kDeadlineMs));
    EXPECT_NEAR(one->ValueText().section(' ', 0, 0).toDouble(), -0.5, 0.006);

    // Record, stop: the recording is shown and the indicators stay.
    frame->OnCommand(cmd::Record);
    ASSERT_TRUE(WaitRecorded(0.3));
    frame->OnCommand(cmd::Record);
    ASSERT_EQ(frame->ViewMode(), 2);
    ASSERT_EQ(frame->Indicator(0), one);
    ASSERT_EQ(frame->Indicator(1), two);
    two->ApplyEntry(2); // Flow

    // Markers moved on the recording: the values at them, converted.
    CMeasurementPanel* panel = frame->Panel();
    for (const auto& [m1, m2] : {std::pair{40, 900}, std::pair{700, 30}, std::pair{120, -1}}) {
        SCOPED_TRACE(m1);
        PlaceMarkers(m1, m2);
        const MarkerValues& v = panel->Values();
        ASSERT_GE(v.marker1Position, 0);
        const auto [a1, d1] = Expected(v.marker1[0].mean, m2 >= 0, v.marker2[0].mean, &Pressure, "bar");
        EXPECT_EQ(one->ValueText(), a1);
        EXPECT_EQ(one->DeltaText(), d1);
        const auto [a2, d2] = Expected(v.marker1[1].mean, m2 >= 0, v.marker2[1].mean, &Flow, "l/min");
        EXPECT_EQ(two->ValueText(), a2);
        EXPECT_EQ(two->DeltaText(), d2);
        if (m2 < 0) {
            EXPECT_EQ(two->DeltaText(), "");
        }
    }

    // Renaming channel 2 selects the type its name begins.
    QByteArray name("pres");
    name.resize(65);
    frame->ForwardChannelRequest(ScopeParam(1, ACCESS_SET_NAME), reinterpret_cast<intptr_t>(name.data()));
    EXPECT_EQ(two->CaptionText(), "pres");
    EXPECT_EQ(two->TypeName(), "Pressure");

    // The command, the key and the panel's double click close them again.
    frame->OnCommand(cmd::ValueIndicator1);
    ASSERT_TRUE(WaitFor([&] { return frame->Indicator(0) == nullptr; }, kDeadlineMs));
    emit panel->IndicatorToggled(1);
    ASSERT_TRUE(WaitFor([&] { return frame->Indicator(1) == nullptr; }, kDeadlineMs));
    DigitKey(1, Qt::Key_V);
    ASSERT_NE(frame->Indicator(0), nullptr) << "digit 1 + V opens it";
    EXPECT_EQ(frame->Indicator(0)->TypeName(), "Voltage");
    frame->RefreshUi();
    EXPECT_FALSE(frame->Action((cmd::ValueIndicator1 + 1))->isChecked());
}

TEST_F(Indicators, PopUpOffersTypesAndTheSetupCommandReloads) {
    ASSERT_TRUE(RecordDocument());
    // The channel pop-up offers the types with a unit and a formula.
    emit frame->FileBar()->ChannelClicked(0);
    auto* popup = frame->findChild<CChannelPopup*>();
    ASSERT_NE(popup, nullptr);
    ASSERT_NE(popup->NameCombo(), nullptr);
    QStringList offered;
    for (int i = 0; i < popup->NameCombo()->count(); ++i) offered << popup->NameCombo()->itemText(i);
    EXPECT_EQ(offered, (QStringList{"Pressure", "Flow"}));
    popup->close();

    frame->OnCommand(cmd::ValueIndicator1);
    CValueIndicator* one = frame->Indicator(0);
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(one->TypeList()->count(), 3);
    // Ctrl+V's dialog: a new type saved; the open indicator offers it.
    frame->SetDialogRunner([&](QDialog& d) {
        auto* dlg = dynamic_cast<CValueTypesDialog*>(&d);
        if (!dlg) return int(QDialog::Rejected);
        dlg->AddRow();
        dlg->CellEditor()->setText("Speed");
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(dlg->CellEditor(), &enter);
        dlg->EditCell(dlg->List()->rowCount() - 1, 1);
        dlg->CellEditor()->setText("km/h");
        QApplication::sendEvent(dlg->CellEditor(), &enter);
        dlg->FormulaEdit()->setText("x*36");
        QKeyEvent key(QEvent::KeyPress, Qt::Key_6, Qt::NoModifier, "6");
        QApplication::sendEvent(dlg->FormulaEdit(), &key); // an edit by the user
        ui->answers = {Answer::Yes};
        dlg->Save();
        return dlg->result();
    });
    frame->OnCommand(cmd::ValueTypes);
    EXPECT_EQ(ui->asked.back(), unsigned(IDS_OVERWRITE_SETTINGS_QUESTION));
    ASSERT_EQ(one->TypeList()->count(), 4);
    one->ApplyEntry(3);
    EXPECT_EQ(one->Formula(), "x*366");

    // Closing the document closes the indicators.
    ui->answer = Answer::No;
    frame->OnCommand(cmd::StartStop);
    ASSERT_TRUE(Live());
    frame->OnCommand(cmd::StartStop);
    ASSERT_TRUE(WaitFor([&] { return frame->ViewMode() == 0; }, kDeadlineMs));
    EXPECT_TRUE(WaitFor([&] { return frame->Indicator(0) == nullptr; }, kDeadlineMs));
}

} // namespace
} // namespace tarvex::test
