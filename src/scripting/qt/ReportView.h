#pragma once
// The analyzer report: read-only text that scripts append to, where the line
// at which a script failed is marked, with Copy / Select all and printing.
#include <QWidget>

#include <functional>
#include <vector>

class QPlainTextEdit;
class QPagedPaintDevice;
class QPrinter;
class QFont;
class QAction;
class QMenu;

namespace tarvex {

class JobProgress;
class UserNotice;

class CAnalyzerReportView : public QWidget {
    Q_OBJECT
public:
    explicit CAnalyzerReportView(QWidget* parent = nullptr);

    // Appends at the end; "\n" breaks lines, none is added.
    void AppendText(const QString& text);
    void Clear();
    // The script's text with "ERROR>>" at the start of `line` (zero-based),
    // that line selected and focused; without such a line only the text.
    void ShowError(int line, const QString& script);
    QString Text() const;
    bool HasText() const;
    QPlainTextEdit* Edit() const { return edit_; }
    void Copy();
    void SelectAll();
    // The context menu's items (menu 171 of the language files): Copy,
    // Select all; Copy enabled with a selection.
    struct MenuItems {
        QAction* copy;
        QAction* selectAll;
    };
    MenuItems FillContextMenu(QMenu& menu) const;

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    QPlainTextEdit* edit_;
};

// The report's lines as printed: each text line cut at whitespace (or,
// without any, anywhere) so that no piece is wider than `width` by `advance`
// (the width of a piece of text, tabs expanded); empty lines stay.
std::vector<QString> WrapReportLines(const QString& text, int width, const std::function<int(const QString&)>& advance);
// Pages for `lines` lines at `linesPerPage` a page (at least 1 a page).
int ReportPageCount(int lines, int linesPerPage);

enum class ReportPrintResult { Printed, Empty, Cancelled, PageFailed };

// Prints `text` in portrait as the document "Analyzer report" in `font`,
// inside the printable rectangle, long lines wrapped; progress 61228, a
// page that cannot be started 61229.
ReportPrintResult PrintReport(const QString& text, const QFont& font, QPrinter& printer, JobProgress& progress,
                              UserNotice& notice);

} // namespace tarvex
