// The report view: appending, the error marking, the printed lines.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTextCursor>

#include <cmath>
#include <map>

#include "output/qt/JobProgress.h"
#include "platform/Strings.h"
#include "platform/Language.h"
#include "scripting/qt/ConfigureDialog.h"
#include "scripting/qt/ReportView.h"
#include "support/PdfWords.h"

namespace tarvex::test {
namespace {

TEST(ReportView, TextIsAppendedAndTheErrorLineMarked) {
    CAnalyzerReportView view;
    view.AppendText("one\ntwo");
    // No line break is added between calls, so the second text continues the last line.
    view.AppendText(" more");
    EXPECT_EQ(view.Text(), "one\ntwo more");
    view.Clear();
    EXPECT_FALSE(view.HasText());

    view.ShowError(1, "a\nb();\nc");
    EXPECT_EQ(view.Text(), "a\nERROR>>b();\nc");
    // The line is zero-based and the mark becomes part of the selection. selectedText() gives a
    // line's end as U+2029 and not as a newline; the last line, below, has none.
    EXPECT_EQ(view.Edit()->textCursor().selectedText(), QString("ERROR>>b();") + QChar(0x2029));
    view.ShowError(5, "a\nb");
    EXPECT_EQ(view.Text(), "a\nb"); // no such line: nothing inserted
    view.ShowError(1, "a\nlast");
    EXPECT_EQ(view.Edit()->textCursor().selectedText(), "ERROR>>last");
}

TEST(ReportView, LongLinesWrapAtSpacesAndPagesRoundUp) {
    // WrapReportLines measures through this function, so the widths below are plain character
    // counts.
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
    // A line breaks after the last space that fits, and the space stays on it: "aaaa bbbb " fills
    // 10 exactly. A word with no space is cut at the width. An empty line is kept, but a final
    // newline adds none.
    for (const Case& c : cases) EXPECT_EQ(WrapReportLines(c.text, c.width, width), c.lines) << c.text.toStdString();
    EXPECT_EQ(ReportPageCount(60, 60), 1); // exactly one page
    EXPECT_EQ(ReportPageCount(61, 60), 2);
    EXPECT_EQ(ReportPageCount(0, 60), 0);
}


class QuietProgress : public JobProgress {
public:
    void Begin(unsigned, int total) override { pages = total; }
    bool Step(int, int) override { return true; }
    void End() override {}
    int pages = 0;
};

class NoNotice : public UserNotice {
public:
    void ShowMessage(unsigned id, const std::string&, MessageIcon) override { shown.push_back(id); }
    std::vector<unsigned> shown;
};

// A printed report read back from the PDF: every word on its page, the
// lines of a page one font height apart, and as many lines to a page as
// the page's height holds.
TEST(ReportView, PrintedLinesAreOneLineHeightApartAndStayOnThePage) {
    QString text;
    std::vector<std::string> expected;
    for (int i = 1; i <= 200; ++i) {
        text += QStringLiteral("line %1\n").arg(i);
        expected.push_back("line");
        expected.push_back(std::to_string(i));
    }
    for (int i = 0; i < 60; ++i) { // one line of 300 characters
        text += QStringLiteral("w%1xy ").arg(i, 2, 10, QLatin1Char('0'));
        expected.push_back("w" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "xy");
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
    QuietProgress progress;
    NoNotice notice;
    ASSERT_EQ(PrintReport(text, QFont(QStringLiteral("DejaVu Sans"), 10), printer, progress, notice),
              ReportPrintResult::Printed);
    EXPECT_TRUE(notice.shown.empty());

    test::PdfText pdf;
    ASSERT_TRUE(test::ReadPdfWords(path.toStdString(), pdf)) << "pdftotext (poppler-utils) is needed";
    EXPECT_LT(pdf.pageWidth, pdf.pageHeight) << "portrait";
    std::vector<std::string> words;
    std::map<int, std::vector<double>> tops; // page: the distinct tops of its lines
    for (const test::PdfWord& w : pdf.words) {
        words.push_back(w.text);
        EXPECT_TRUE(w.x0 >= 0 && w.y0 >= 0 && w.x1 <= pdf.pageWidth && w.y1 <= pdf.pageHeight)
            << w.text << " at " << w.x0 << ", " << w.y0 << " - " << w.x1 << ", " << w.y1;
        std::vector<double>& t = tops[w.page];
        if (t.empty() || std::fabs(t.back() - w.y0) > 0.5) t.push_back(w.y0);
    }
    EXPECT_EQ(words, expected) << "every word printed, in order";
    // 10 pt of DejaVu Sans is about 11.6 pt high: about 58 lines on the
    // 277 mm of the page, so 202 lines take four pages.
    EXPECT_EQ(pdf.pages, progress.pages);
    EXPECT_EQ(pdf.pages, 4);
    double step = 0;
    for (const auto& [page, t] : tops)
        for (size_t i = 1; i < t.size(); ++i) {
            if (step == 0) step = t[i] - t[i - 1];
            EXPECT_NEAR(t[i] - t[i - 1], step, 0.3) << "page " << page << ", line " << i;
        }
    EXPECT_GT(step, 10.0);
    EXPECT_LT(step, 13.0);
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
