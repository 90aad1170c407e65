// The report view: appending, the error marking, the printed lines.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextCursor>

#include "platform/Language.h"
#include "scripting/qt/ConfigureDialog.h"
#include "scripting/qt/ReportView.h"

namespace tarvex::test {
namespace {

TEST(ReportView, TextIsAppendedAndTheErrorLineMarked) {
    CAnalyzerReportView view;
    view.AppendText("one\ntwo");
    view.AppendText(" more");
    EXPECT_EQ(view.Text(), "one\ntwo more");
    view.Clear();
    EXPECT_FALSE(view.HasText());

    view.ShowError(1, "a\nb();\nc");
    EXPECT_EQ(view.Text(), "a\nERROR>>b();\nc");
    EXPECT_EQ(view.Edit()->textCursor().selectedText(), QString("ERROR>>b();") + QChar(0x2029));
    view.ShowError(5, "a\nb");
    EXPECT_EQ(view.Text(), "a\nb"); // no such line: nothing inserted
    view.ShowError(1, "a\nlast");
    EXPECT_EQ(view.Edit()->textCursor().selectedText(), "ERROR>>last");
}

TEST(ReportView, LongLinesWrapAtSpacesAndPagesRoundUp) {
    const auto width = [](const QString& s) { return int(s.size()); }; // one unit a character
    struct Case {
        QString text;
        int width;
        std::vector<QString> lines;
    } cases[] = {
        {"short\n\nline\n", 10, {"short", "", "line"}},
        {"aaaa bbbb cccc", 10, {"aaaa bbbb ", "cccc"}},
        {"abcdefghijkl", 5, {"abcde", "fghij", "kl"}},
        {"", 5, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(WrapReportLines(c.text, c.width, width), c.lines) << c.text.toStdString();
    EXPECT_EQ(ReportPageCount(60, 60), 1); // exactly one page
    EXPECT_EQ(ReportPageCount(61, 60), 2);
    EXPECT_EQ(ReportPageCount(0, 60), 0);
}

// The report's menu and the Configure dialog's caption come from the active
// language file, in English without one.
TEST(ReportView, MenuAndDialogTextsFollowTheLanguage) {
    auto german = std::make_shared<LanguagePack>();
    std::string error;
    ASSERT_TRUE(LoadLanguageFile(std::string(TARVEX_RESOURCES_DIR) + "/lang/Deutsch.lng", *german, &error)) << error;
    struct Case {
        std::shared_ptr<const LanguagePack> language;
        QString copy, selectAll, caption;
    } cases[] = {
        {nullptr, "Copy", "Select all", "Plese enter value(s)"},
        {german, "Kopieren", "Alles auswählen", "Bitte Wert(e) eingeben"},
    };
    for (const Case& c : cases) {
        SetActiveLanguage(c.language);
        CAnalyzerReportView view;
        view.AppendText("some text");
        QMenu menu;
        const CAnalyzerReportView::MenuItems items = view.FillContextMenu(menu);
        EXPECT_EQ(items.copy->text(), c.copy);
        EXPECT_EQ(items.selectAll->text(), c.selectAll);
        EXPECT_FALSE(items.copy->isEnabled()); // nothing selected
        ConfigItem item;
        item.name = "a";
        item.kind = ConfigItem::Kind::Integer;
        CScrConfigureDlg dialog({item});
        EXPECT_EQ(dialog.windowTitle(), c.caption);
    }
    SetActiveLanguage(nullptr);
}

} // namespace
} // namespace tarvex::test
