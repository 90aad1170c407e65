/*
 * Shows report text in a read-only editor, marks the failing line of a script in it, and prints a
 * report page by page. The widget wraps a QPlainTextEdit and supplies its own context menu, whose
 * choices end in Copy() and SelectAll(). Printing is separate from the widget: PrintReport()
 * measures with the printer's font, has WrapReportLines() cut the text to the page width, and gets
 * the page count from ReportPageCount() before it draws.
 */
#include "scripting/qt/ReportView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QTextBlock>

#include "output/PageModel.h"
#include "output/qt/JobProgress.h"
#include "platform/Language.h"
#include "platform/Strings.h"

namespace tarvex {

CAnalyzerReportView::CAnalyzerReportView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 0, 0);
    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName(QStringLiteral("reportEdit"));
    edit_->setReadOnly(true);
    // Comes after setReadOnly(), which sets these flags itself and would drop selection by
    // keyboard.
    edit_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit_->setUndoRedoEnabled(false);
    // With this policy the editor leaves the event to its parent, so contextMenuEvent() of this
    // class receives it.
    edit_->setContextMenuPolicy(Qt::NoContextMenu); // ours, below
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    edit_->setFont(mono);
    layout->addWidget(edit_);
    setAutoFillBackground(true);
    QPalette p = palette();
    // The left margin is painted in the editor's background colour, so it looks like part of the
    // text area.
    p.setColor(QPalette::Window, p.color(QPalette::Base));
    setPalette(p);
}

// Inserts through a cursor, which works although the editor is read-only for the user. No line
// break is added, so text continues the last line unless it brings its own. Moving the cursor to
// the end drops the user's selection.
void CAnalyzerReportView::AppendText(const QString& text) {
    QTextCursor c = edit_->textCursor();
    c.movePosition(QTextCursor::End);
    c.insertText(text);
    edit_->setTextCursor(c);
    edit_->ensureCursorVisible();
}

void CAnalyzerReportView::Clear() { edit_->clear(); }

// Replaces the report with the script; line counts from 0, so 2 marks the third line. A line
// outside the script leaves it shown without a mark.
void CAnalyzerReportView::ShowError(int line, const QString& script) {
    edit_->setPlainText(script);
    QTextBlock block = edit_->document()->findBlockByNumber(line);
    if (line < 0 || !block.isValid()) return;
    QTextCursor c(block);
    c.movePosition(QTextCursor::StartOfBlock);
    c.insertText(QStringLiteral("ERROR>>"));
    block = edit_->document()->findBlockByNumber(line);
    c = QTextCursor(block);
    c.movePosition(QTextCursor::StartOfBlock);
    // Selects the line with its marker up to the start of the next one. The last line has no next
    // block, so there the selection stops at its end.
    if (!c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor)) c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    edit_->setTextCursor(c);
    edit_->ensureCursorVisible();
    edit_->setFocus();
}

QString CAnalyzerReportView::Text() const { return edit_->toPlainText(); }
bool CAnalyzerReportView::HasText() const { return !edit_->document()->isEmpty(); }

void CAnalyzerReportView::Copy() { edit_->copy(); }

void CAnalyzerReportView::SelectAll() {
    edit_->selectAll();
    edit_->ensureCursorVisible();
}

CAnalyzerReportView::MenuItems CAnalyzerReportView::FillContextMenu(QMenu& menu) const {
    MenuItems items;
    items.copy = menu.addAction(QString::fromStdString(MenuText("menu171.57634", "Copy")));
    items.selectAll = menu.addAction(QString::fromStdString(MenuText("menu171.57642", "Select all")));
    items.copy->setEnabled(edit_->textCursor().hasSelection());
    return items;
}

void CAnalyzerReportView::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    const MenuItems items = FillContextMenu(menu);
    QAction* chosen = menu.exec(e->globalPos());
    // A dismissed menu returns null, which matches neither action.
    if (chosen == items.copy) Copy();
    if (chosen == items.selectAll) SelectAll();
}

// ---------------------------------------------------------------------------
// Printing

std::vector<QString> WrapReportLines(const QString& text, int width,
                                     const std::function<int(const QString&)>& advance) {
    std::vector<QString> out;
    if (text.isEmpty()) return out;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int k = 0; k < lines.size(); ++k) {
        QString rest = lines[k];
        // "a\n" gives one line, while "a\n\n" gives two, the second one empty.
        if (k == lines.size() - 1 && rest.isEmpty()) break; // the text ended with a line break
        while (!rest.isEmpty() && advance(rest) > width) {
            // The longest head that fits, cut after whitespace where possible.
            int lo = 1, hi = int(rest.size());
            // Binary search, assuming that a longer head is never narrower. The middle is rounded
            // up so that lo = mid makes progress when the two are neighbours. A head of one
            // character is accepted unmeasured, so the outer loop advances even when nothing fits.
            while (lo < hi) {
                const int mid = (lo + hi + 1) / 2;
                if (advance(rest.left(mid)) <= width)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            int cut = lo;
            // The whitespace stays at the end of the head, so no character is lost. With one unit
            // per character and width 8, "alpha beta gamma" fits 8 characters, goes back to 6, and
            // ends as "alpha ", "beta " and "gamma". A head without whitespace is cut inside the
            // word.
            for (int i = lo; i > 0; --i)
                if (rest[i - 1].isSpace()) {
                    cut = i;
                    break;
                }
            out.push_back(rest.left(cut));
            rest = rest.mid(cut);
        }
        out.push_back(rest);
    }
    return out;
}

int ReportPageCount(int lines, int linesPerPage) {
    if (lines <= 0) return 0;
    linesPerPage = std::max(1, linesPerPage);
    // Rounds up: 100 lines at 50 per page give 2 pages, 120 give 3.
    return (lines + linesPerPage - 1) / linesPerPage;
}

namespace {
constexpr int kReportLeft = 10; // 1 mm
} // namespace

ReportPrintResult PrintReport(const QString& text, const QFont& font, QPrinter& printer, JobProgress& progress,
                              UserNotice& notice) {
    if (text.isEmpty()) return ReportPrintResult::Empty;
    // Set before begin(), which starts the print job with these settings.
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setDocName(QStringLiteral("Analyzer report"));
    QPainter painter;
    if (!painter.begin(&printer)) {
        notice.ShowMessage(61229, LoadText(61229), MessageIcon::Error);
        return ReportPrintResult::PageFailed;
    }
    int width = 0, height = 0;
    SetTenthMillimetreUnits(painter, printer, width, height);
    // The font in tenths of a millimetre: its point size times 254 / 72. A
    // font sized in pixels measures in the painter's own units, so heights,
    // widths and the page are all in 0.1 mm.
    QFont f = font;
    // A font sized in pixels reports no positive point size and is printed at 10 points, which
    // makes 35 units.
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    f.setPixelSize(std::max(1, int(std::lround(points * 254.0 / 72.0))));
    painter.setFont(f);
    const QFontMetricsF fm(painter.font(), painter.device());
    // A tab counts as eight spaces wherever it stands. Measuring and drawing both use this
    // expansion, otherwise lines with tabs would run past the width they were wrapped to.
    const auto expanded = [](QString s) { return s.replace(QLatin1Char('\t'), QString(8, QLatin1Char(' '))); };
    auto advance = [&](const QString& s) { return int(std::ceil(fm.horizontalAdvance(expanded(s)))); };
    const int lineHeight = std::max(1, int(std::ceil(fm.height())));
    const std::vector<QString> lines = WrapReportLines(text, width - kReportLeft, advance);
    const int perPage = std::max(1, height / lineHeight);
    const int pages = ReportPageCount(int(lines.size()), perPage);
    progress.Begin(61228, pages);
    ReportPrintResult result = ReportPrintResult::Printed;
    for (int p = 1; p <= pages; ++p) {
        if (!progress.Step(p, pages)) {
            result = ReportPrintResult::Cancelled;
            break;
        }
        // begin() already opened the first page, so a new one is asked for only from the second
        // on.
        if (p > 1 && !printer.newPage()) {
            notice.ShowMessage(61229, LoadText(61229), MessageIcon::Error);
            result = ReportPrintResult::PageFailed;
            break;
        }
        // With 50 lines per page and 120 lines, page 3 draws indexes 100 to 119.
        const int first = (p - 1) * perPage;
        const int last = std::min(int(lines.size()), first + perPage);
        // drawText() takes the baseline, so the ascent is added to keep the first line below the
        // top edge. The limit of 1024 characters applies before tabs are expanded.
        for (int i = first; i < last; ++i)
            painter.drawText(QPointF(kReportLeft, (i - first) * lineHeight + fm.ascent()),
                             expanded(lines[size_t(i)].left(1024)));
    }
    progress.End();
    // Must come before painter.end(), which would otherwise complete the job and hand over the
    // pages drawn so far.
    if (result != ReportPrintResult::Printed) printer.abort();
    painter.end();
    return result;
}

} // namespace tarvex
