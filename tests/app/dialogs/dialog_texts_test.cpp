// The dialogs and pop-ups in the active language: captions, labels, menus and
// the tips from the string table; dialogs wide enough for their titles; the
// bookmark table's time column as wide as its texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <memory>
#include <vector>

#include "acquisition/ScopeWnd.h"
#include "app/dialogs/BookmarksTable.h"
#include "app/dialogs/DialogTestSupport.h"
#include "app/dialogs/FindFrontDlg.h"
#include "app/dialogs/PresetNameDlg.h"
#include "app/dialogs/ScopePopups.h"
#include "platform/Language.h"
#include "platform/Settings.h"

using namespace tarvex;

namespace {

// findChildren searches all levels, so labels inside nested group boxes or panels count too.
QStringList LabelTexts(const QWidget& w) {
    QStringList out;
    for (const QLabel* l : w.findChildren<QLabel*>()) out << l->text();
    return out;
}

class Translated : public ::testing::Test {
protected:
    // Dialog texts are keyed by dialog and control number, with control 0 for the title. A string
    // holds the status bar's text before the line break and the tool tip after it. The pack is
    // incomplete on purpose of the tests: texts it lacks must fall back to the built-in ones.
    void SetUp() override {
        auto pack = std::make_shared<LanguagePack>();
        pack->dialogs[{156, 0}] = "Vorgabe benennen";
        pack->dialogs[{156, 1154}] = "Ablageort:";
        pack->dialogs[{1540, 0}] = "Suchen";
        pack->dialogs[{1540, 1065}] = "&Vorwärts";
        pack->dialogs[{131, 1010}] = "Invertieren";
        pack->dialogs[{131, 1014}] = "Lage:";
        pack->dialogs[{150, 1009}] = "EIN";
        pack->dialogs[{132, 1092}] = "Verz.:";
        pack->strings[1010] = "Den Kanal umkehren\nInvertieren";
        pack->strings[1098] = "Fenster schließen\nSchließen";
        pack->strings[1100] = "Pegel ändern\nPegel";
        pack->menus["menu171.32820"] = "Kommentar ändern";
        SetActiveLanguage(pack);
    }
    // The active language is global to the program; left set, it would change the texts that later
    // tests expect in their built-in form.
    void TearDown() override { SetActiveLanguage(nullptr); }

    ScopeRequestFn Request() { return RequestOf(scope); }
    MemorySettingsStore profile;
    CScopeWnd scope{&profile, nullptr};
};

} // namespace

TEST_F(Translated, DialogsAndPopupsTakeTheirTextsFromTheLanguage) {
    CPresetNameDlg name(nullptr, "Engine", "", {"Cars"});
    EXPECT_EQ(name.windowTitle(), "Vorgabe benennen");
    EXPECT_TRUE(LabelTexts(name).contains("Ablageort:"));
    EXPECT_TRUE(LabelTexts(name).contains("File name:")) << "untranslated: the built-in text";

    CFindFrontDlg find(FindSettings{}, 2, false, nullptr);
    EXPECT_EQ(find.windowTitle(), "Suchen");
    // The pack translates only control 1065 of dialog 1540, so the two directions show in
    // different languages side by side.
    EXPECT_EQ(find.BackwardButton()->text(), "&Backward");
    QStringList radios;
    for (const QRadioButton* r : find.findChildren<QRadioButton*>()) radios << r->text();
    EXPECT_TRUE(radios.contains("&Vorwärts"));

    scope.channelCount = 2;
    CChannelPopup channel(Request(), 0, 0);
    EXPECT_EQ(channel.InverseBox()->text(), "Invertieren");
    // String 1010 is split at its line break: "Invertieren" becomes the tool tip and "Den Kanal
    // umkehren" the status tip.
    EXPECT_EQ(channel.InverseBox()->toolTip(), "Invertieren");
    EXPECT_EQ(channel.InverseBox()->statusTip(), "Den Kanal umkehren");
    EXPECT_EQ(channel.CloseButton()->toolTip(), "Schließen");
    EXPECT_EQ(channel.InputButton(0)->toolTip(), "IN 1") << "built-in tips where the language has none";
    EXPECT_TRUE(LabelTexts(channel).contains("Lage:"));

    // The last argument, 3 instead of 0, leads to dialog 150. The pack has only "EIN" for it, and
    // "Lage:" belongs to dialog 131, so it must not turn up here.
    CChannelPopup onOff(Request(), 0, 3);
    EXPECT_EQ(onOff.OnButton()->text(), "EIN");
    EXPECT_FALSE(LabelTexts(onOff).contains("Lage:")) << "dialog 150 has texts of its own";

    CSyncPopup sync(Request(), true, 2);
    EXPECT_TRUE(LabelTexts(sync).contains("Verz.:"));
    EXPECT_EQ(sync.LevelSpin()->toolTip(), "Pegel");
    // The pack has no string for this button, so its tip is the built-in one, next to the
    // translated "Pegel".
    EXPECT_EQ(sync.FallingButton()->toolTip(), "Falling edge");
}

TEST_F(Translated, BookmarkMenuSpeaksTheLanguage) {
    std::vector<CBookmark> marks{{100, "a"}};
    std::atomic<int32_t> dirty{0};
    CBookmarkList list(marks, dirty);
    CBookmarksTable table(list, 1000);
    table.ShowOver(QRect(0, 0, 600, 400));
    QStringList texts;
    // The timer has to be set before the event is sent: it fires in the event loop of the open
    // menu, while sendEvent below has not yet returned. Closing the menu is what lets the test go
    // on.
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (const QAction* a : menu->actions()) texts << a->text();
            menu->close();
        }
    });
    // A context menu event carries both the local and the global position. It goes to the
    // viewport, the part of a scrolling widget that receives the mouse's events.
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(10, 10), table.mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(table.viewport(), &e);
    // Only menu171.32820 is in the pack, so one entry is translated and three are built in. An
    // empty list here would mean that no menu was open when the timer fired.
    EXPECT_EQ(texts, (QStringList{"Delete\t (Del)", "Kommentar ändern", "Move to ..\t(Enter)", "Delete all"}));
}

// The title bar shows the whole title: the dialog is at least as wide as
// the title's text.
TEST(DialogTitles, DialogsFitTheirTitles) {
    CPresetNameDlg name(nullptr, "", "", {});
    CFindFrontDlg find(FindSettings{}, 1, false, nullptr);
    for (QWidget* w : std::initializer_list<QWidget*>{&name, &find}) {
        w->show();
        const int title = QFontMetrics(w->font()).horizontalAdvance(w->windowTitle());
        // The minimum width keeps the user from shrinking the dialog below its title; the check of
        // the actual width below covers the size it opens with.
        EXPECT_GT(w->minimumWidth(), title) << w->windowTitle().toStdString();
        EXPECT_GT(w->width(), title) << w->windowTitle().toStdString();
    }
}

// The time column fits its texts whatever the font, after the first fill and
// after a delete.
TEST(BookmarkColumns, TheTimeColumnFitsItsTexts) {
    // The positions are a hundred times apart from row to row, so the times differ widely and the
    // column has to fit the longest, not just the first.
    std::vector<CBookmark> marks{{48000, ""}, {4800000, "x"}, {480000000, "y"}};
    std::atomic<int32_t> dirty{0};
    CBookmarkList list(marks, dirty);
    CBookmarksTable table(list, 48000);
    QFont big = table.font();
    // Three times the size makes a width that was fixed or measured in the original font too
    // small.
    big.setPointSize(big.pointSize() * 3);
    table.setFont(big);
    // Measures with the enlarged font directly, so a table that ignored setFont when sizing its
    // column would still be caught.
    auto fits = [&] {
        for (int r = 0; r < table.rowCount(); ++r)
            if (table.columnWidth(0) < QFontMetrics(big).horizontalAdvance(table.item(r, 0)->text())) return false;
        return true;
    };
    // Fills the table again now that the new font is set, so that the width is worked out from it.
    table.Reload();
    EXPECT_TRUE(fits());
    table.ShowOver(QRect(0, 0, 600, 400));
    table.setCurrentCell(0, 0);
    table.DeleteSelected();
    // Stops the test if the delete did nothing; it also keeps fits() from passing over an empty
    // table.
    ASSERT_EQ(table.rowCount(), 2);
    EXPECT_TRUE(fits());
}
