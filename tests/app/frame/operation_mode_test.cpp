// The "Operation mode" dialog keeps the last accepted choice and fits its
// title; the channel bars take their texts and tips from the language.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <memory>

#include "app/ChannelBar.h"
#include "app/OperationModeDialog.h"
#include "platform/Language.h"
#include "platform/Settings.h"

using namespace tarvex;

// Three dialogs in turn are given the same store, so whatever a later one opens with can only have
// come through it. The first accepts digital with 8 channels, the second reads that back and
// cancels a different choice, and the third proves that the cancelled choice never reached the
// store.
TEST(OperationMode, OpensWithTheLastAcceptedChoice) {
    MemorySettingsStore settings;
    {
        COperationModeDlg first(&settings);
        EXPECT_TRUE(first.AnalogButton()->isChecked()) << "nothing chosen yet: the first entries";
        EXPECT_EQ(first.Channels()->currentText(), "1");
        first.DigitalButton()->setChecked(true);
        // The list is searched by text, not by a fixed index. findText gives -1 for a missing
        // entry, which would clear the selection, and the second dialog's text check would then
        // fail.
        first.Channels()->setCurrentIndex(first.Channels()->findText("8"));
        first.accept();
    }
    {
        COperationModeDlg second(&settings);
        EXPECT_TRUE(second.DigitalButton()->isChecked());
        EXPECT_EQ(second.Channels()->currentText(), "8");
        ChannelSetup s = second.Result();
        EXPECT_TRUE(s.digital);
        EXPECT_EQ(s.channels, 8u);
        second.AnalogButton()->setChecked(true);
        second.Channels()->setCurrentIndex(second.Channels()->findText("2"));
        second.reject(); // a cancelled choice is not kept
    }
    COperationModeDlg third(&settings);
    EXPECT_TRUE(third.DigitalButton()->isChecked());
    EXPECT_EQ(third.Channels()->currentText(), "8");
}

TEST(OperationMode, FitsItsTitle) {
    // No settings store is passed here, so the dialog must also work without one. It is shown
    // before measuring so that its layout has been applied.
    COperationModeDlg dlg;
    dlg.show();
    const int title = QFontMetrics(dlg.font()).horizontalAdvance(dlg.windowTitle());
    EXPECT_GT(dlg.minimumWidth(), title);
    EXPECT_GT(dlg.width(), title);
}

TEST(ChannelBarTexts, FromTheLanguageAndTheStringTable) {
    auto pack = std::make_shared<LanguagePack>();
    pack->dialogs[{148, 101}] = "Zeit/Teil";
    pack->dialogs[{149, 1102}] = "Zoom!";
    // Two texts share one entry, parted by the line break: the part before it becomes the status
    // tip, the part after it the tool tip.
    pack->strings[1040] = "Einstellungen von Kanal 2\nBedienelemente von Kanal 2";
    SetActiveLanguage(pack);
    // The bars are built while the pack is active and the pack is taken away again before the
    // checks, so the German texts must have been fetched during construction.
    CChannelBar live(false), file(true);
    SetActiveLanguage(nullptr);
    auto labels = [](const QWidget& w) {
        QStringList out;
        for (const QLabel* l : w.findChildren<QLabel*>()) out << l->text();
        return out;
    };
    EXPECT_TRUE(labels(live).contains("Zeit/Teil"));
    EXPECT_TRUE(labels(file).contains("Zoom!"));
    // Buttons count from 0, so index 1 is channel 2, which the pack translates. Index 0 has no
    // entry in the pack and keeps its English text.
    EXPECT_EQ(live.ChannelButton(1)->toolTip(), "Bedienelemente von Kanal 2");
    EXPECT_EQ(live.ChannelButton(1)->statusTip(), "Einstellungen von Kanal 2");
    EXPECT_EQ(live.ChannelButton(0)->toolTip(), "Controls of channel 1");
    EXPECT_EQ(live.SyncButton()->toolTip(), "Synchronization controls");
    live.SetAveraging(true);
    EXPECT_EQ(live.AveragingButton()->toolTip(), "Averaging");
}
