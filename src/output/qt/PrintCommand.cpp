/*
 * Extends Qt's print dialog with a zoom and preview tab, and sends the pages of a job to a printer
 * or a PDF file. The dialog can hand its choices to the printer while staying open: ApplyChoices()
 * runs the normal accept path and done() swallows the close at its end. Printing goes in a fixed
 * order: the printer and the job's page size are set up, the job is laid out, the document is
 * started, and the pages are rendered one by one. Checks that can fail without a document come
 * before it is started.
 */
#include "output/qt/PrintCommand.h"

#include <QComboBox>
#include <QFormLayout>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/DialogTexts.h"
#include "output/qt/JobProgress.h"
#include "platform/Strings.h"

namespace tarvex {

namespace {
constexpr unsigned kPrintDialog = 1538;
}

CPrintDialog::CPrintDialog(QPrinter* printer, bool hasSelection, int printZoom, QWidget* parent)
    : QPrintDialog(printer, parent) {
    setOption(QAbstractPrintDialog::PrintSelection, hasSelection);
    setOption(QAbstractPrintDialog::PrintPageRange, false);
    setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    setOption(QAbstractPrintDialog::PrintToFile, true);
    setPrintRange(hasSelection ? QAbstractPrintDialog::Selection : QAbstractPrintDialog::AllPages);

    // The tab needs no parent here, since setOptionTabs() below passes it to the print dialog,
    // which then owns it; its window title becomes the tab's label.
    auto* tab = new QWidget;
    tab->setWindowTitle(DialogText(kPrintDialog, 0, "Oscillogram"));
    auto* form = new QFormLayout(tab);
    zoom_ = new QComboBox(tab);
    zoom_->setObjectName("zoom");
    for (int i = 1; i <= 4; ++i) zoom_->addItem(QStringLiteral("x%1").arg(i));
    // The box index is the zoom less one: a stored 3 selects index 2 (x3), while 0 gives x1 and 9
    // gives x4.
    zoom_->setCurrentIndex(std::clamp(printZoom, 1, 4) - 1);
    form->addRow(DialogText(kPrintDialog, 2001, "Current zoom"), zoom_);
    preview_ = new QPushButton(DialogText(kPrintDialog, 1124, "Preview"), tab);
    preview_->setObjectName("preview");
    // Without this, Enter in the dialog could press Preview instead of the dialog's default
    // button.
    preview_->setAutoDefault(false);
    form->addRow(QString(), preview_);
    connect(preview_, &QPushButton::clicked, this, &CPrintDialog::PreviewRequested);
    setOptionTabs({tab});
}

void CPrintDialog::setVisible(bool visible) {
    QPrintDialog::setVisible(visible);
    if (!visible) return;
    // A page of the oscillogram is not chosen by number: the platform dialog
    // keeps offering its page range whatever the options say, so it goes.
    for (const char* name : {"printRange", "pagesRadioButton", "printCurrentPage"})
        if (auto* b = findChild<QRadioButton*>(QString::fromLatin1(name))) b->setVisible(false);
    for (const char* name : {"from", "to", "pageRangeEdit"})
        if (auto* w = findChild<QWidget*>(QString::fromLatin1(name))) w->setVisible(false);
}

bool CPrintDialog::ApplyChoices() {
    // The platform dialog hands its choices to the printer only on OK: OK is
    // run, and the close it ends with is kept from happening.
    applying_ = true;
    // Stays false when accept() returns without calling done(), which is how a refusal by the
    // dialog is told from success.
    applied_ = false;
    accept();
    applying_ = false;
    return applied_;
}

void CPrintDialog::done(int result) {
    if (applying_) {
        applied_ = result == QDialog::Accepted;
        return;
    }
    QPrintDialog::done(result);
}

int CPrintDialog::PrintZoom() const { return zoom_->currentIndex() + 1; }

// The range follows the dialog's buttons only after OK or ApplyChoices(), whereas PrintZoom()
// reads its box directly.
bool CPrintDialog::SelectionOnly() const { return printRange() == QAbstractPrintDialog::Selection; }

void PrinterPageSize(const QPrinter& printer, int& width, int& height) {
    const QRectF mm = printer.pageLayout().paintRect(QPageLayout::Millimeter);
    // A printable area of 190 x 277 mm becomes 1900 x 2770 and, after the swap, a width of 2770
    // and a height of 1900.
    width = int(std::lround(mm.width() * 10));
    height = int(std::lround(mm.height() * 10));
    if (height > width) std::swap(width, height);
}

void SetUpPrinterJob(PrintJob& job, QPrinter& printer) {
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setDocName(QStringLiteral("Oscilloscope"));
    if (!printer.outputFileName().isEmpty()) {
        // A PDF has no hardware margins: those of tarvex-cli print.
        printer.setOutputFormat(QPrinter::PdfFormat);
        const double m = kPdfMarginMillimetres;
        printer.setPageMargins(QMarginsF(m, m, m, m), QPageLayout::Millimeter);
    }
    job.printer = true;
    job.monochrome = printer.colorMode() == QPrinter::GrayScale;
    job.background = 0xFFFFFF;
    // Measured last, because the orientation and margins set above change the printable area.
    PrinterPageSize(printer, job.width, job.height);
}

PrintResult PrintJobPages(PrintJob& job, QPrinter& printer, JobProgress& progress, UserNotice& notice) {
    SetUpPrinterJob(job, printer);
    switch (LayoutPages(job)) {
    case LayoutStatus::Ok: break;
    case LayoutStatus::Empty:
        notice.ShowMessage(0, "The selection holds no time points: nothing was printed.", MessageIcon::Information);
        return PrintResult::Empty;
    case LayoutStatus::PageTooSmall:
        notice.ShowMessage(0, PageTooSmallText().toStdString(), MessageIcon::Warning);
        return PrintResult::TooSmall;
    case LayoutStatus::NoMemory:
        notice.ShowMessage(IDS_NOT_ENOUGH_RESOURCES, LoadText(IDS_NOT_ENOUGH_RESOURCES), MessageIcon::Error);
        return PrintResult::NoMemory;
    }
    PageRenderer renderer;
    if (!renderer.Ready()) {
        notice.ShowMessage(IDS_NOT_ENOUGH_RESOURCES, LoadText(IDS_NOT_ENOUGH_RESOURCES), MessageIcon::Error);
        return PrintResult::NoMemory;
    }
    QPainter painter;
    // begin() starts the document, so an empty or unfit job has already returned by now.
    if (!printer.isValid() || !painter.begin(&printer)) {
        notice.ShowMessage(IDS_PRINT_DOCUMENT_FAILED, LoadText(IDS_PRINT_DOCUMENT_FAILED), MessageIcon::Error);
        return PrintResult::DocumentFailed;
    }
    int w = 0, h = 0;
    SetTenthMillimetreUnits(painter, printer, w, h);
    PrintResult result = PrintResult::Printed;
    progress.Begin(IDS_PRINT_PROGRESS, job.pages);
    for (int page = 0; page < job.pages; ++page) {
        if (!progress.Step(page + 1, job.pages)) {
            result = PrintResult::Cancelled;
            break;
        }
        // The first page exists once the painter has begun; asking for one at page 0 would put out
        // a blank sheet.
        if (page > 0 && !printer.newPage()) {
            notice.ShowMessage(IDS_PRINT_PAGE_FAILED, LoadText(IDS_PRINT_PAGE_FAILED), MessageIcon::Error);
            result = PrintResult::PageFailed;
            break;
        }
        renderer.Render(job, page, painter);
    }
    progress.End();
    // The abort has to come before end(), which would otherwise complete the document with the
    // pages drawn so far.
    if (result != PrintResult::Printed) printer.abort();
    painter.end();
    return result;
}

} // namespace tarvex
