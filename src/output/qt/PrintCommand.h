#pragma once
// Printing: the print dialog with our zoom choice and Preview button, and the
// pages of a job sent to a printer (or a PDF file) with a progress dialog.
#include <QPrintDialog>

#include <functional>

#include "output/PageModel.h"

class QComboBox;
class QPrinter;
class QPushButton;

namespace tarvex {

class JobProgress;
class UserNotice;

// The standard print dialog with "Current zoom" (x1..x4) and "Preview" on an
// options tab; "Selection" offered (and preselected) only with a selection.
class CPrintDialog : public QPrintDialog {
    Q_OBJECT
public:
    CPrintDialog(QPrinter* printer, bool hasSelection, int printZoom, QWidget* parent = nullptr);
    int PrintZoom() const;
    bool SelectionOnly() const;
    QComboBox* ZoomBox() const { return zoom_; }
    QPushButton* PreviewButton() const { return preview_; }
    void setVisible(bool visible) override;
    // Writes the choices now in the dialog's controls (printer, paper, range,
    // colour mode) into its printer as OK does, and keeps the dialog open;
    // false when the dialog refused them (it told the user why).
    bool ApplyChoices();
    void done(int result) override;

signals:
    void PreviewRequested();

private:
    QComboBox* zoom_ = nullptr;
    QPushButton* preview_ = nullptr;
    bool applying_ = false;
    bool applied_ = false;
};

// W and H of the printer's page in 0.1 mm, the longer side as the width.
void PrinterPageSize(const QPrinter& printer, int& width, int& height);

// Prepares a job for `printer`: landscape, white background, printer pens,
// monochrome when the printer prints grey only.
void SetUpPrinterJob(PrintJob& job, QPrinter& printer);

enum class PrintResult { Printed, Empty, TooSmall, NoMemory, Cancelled, DocumentFailed, PageFailed };

// Lays the job out, then (with pages to print) starts the document
// "Oscilloscope" and prints page after page, stepping `progress` (61228).
// Failures are shown through `notice` (61230, 61229); nothing is started
// when there is nothing to print.
PrintResult PrintJobPages(PrintJob& job, QPrinter& printer, JobProgress& progress, UserNotice& notice);

} // namespace tarvex
