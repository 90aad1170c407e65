#pragma once
// Pictures of a recording: dialog 1539 "Picture" (file name prefix,
// background, resolution, range, preview) and the series written from it,
// "<prefix>0000.jpg" on.
#include <QDialog>

#include <functional>
#include <string>

#include "output/PageModel.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tarvex {

class DocumentUi;
class JobProgress;
class SettingsStore;

struct PictureChoice {
    std::string prefix;
    int width = 2048, height = 1536;
    uint32_t background = 0; // 0x00RRGGBB
    bool selectionOnly = false;
};

class CPictureDialog : public QDialog {
    Q_OBJECT
public:
    // `prefix`: the proposal (the document's path without its extension).
    // The background choice is read from and (on OK) written to `profile`.
    CPictureDialog(SettingsStore& profile, const QString& prefix, bool hasSelection, QWidget* parent = nullptr);

    // The dialog's values; false when the resolution is not "W x H" with
    // both in 1..32767.
    bool Choice(PictureChoice& choice) const;

    QLineEdit* FileName() const { return fileName_; }
    QComboBox* Background() const { return background_; }
    QComboBox* Resolution() const { return resolution_; }
    QRadioButton* AllButton() const { return all_; }
    QRadioButton* SelectionButton() const { return selection_; }
    QPushButton* PreviewButton() const { return preview_; }
    QPushButton* BrowseButton() const { return browse_; }

    void accept() override;

signals:
    void PreviewRequested();

private:
    void Browse();
    SettingsStore& profile_;
    QLineEdit* fileName_ = nullptr;
    QComboBox* background_ = nullptr;
    QComboBox* resolution_ = nullptr;
    QRadioButton* all_ = nullptr;
    QRadioButton* selection_ = nullptr;
    QPushButton* preview_ = nullptr;
    QPushButton* browse_ = nullptr;
};

// The files of an earlier series with this prefix ("<prefix>NNNN.jpg").
std::vector<std::string> ExistingSeries(const std::string& prefix);

enum class SeriesResult { Saved, Empty, Declined, Cancelled, NoResources, SaveFailed };

// Lays the job out with the choice (picture size, background, range), asks
// once (61220-like question through `ui`) before an earlier series of the same
// prefix is overwritten, then writes every page as a JPEG under a temporary
// name renamed when complete, stepping `progress` (61232). A picture that
// cannot be written is removed, 61235 is shown and the series stops.
SeriesResult SavePictureSeries(PrintJob& job, const PictureChoice& choice, JobProgress& progress, DocumentUi& ui);

} // namespace tarvex
