/*
 * Collects the settings for a series of page pictures and writes that series as numbered JPEG
 * files. The dialog turns its widgets into a PictureChoice, which serves both as the validity
 * check before OK or Preview and as the input of the save. Saving copies the choice into the job,
 * lays the pages out, asks about files already there, and then lets the renderer hand over one
 * encoded page at a time to be stored. The layout must come first, because the page count it
 * leaves in the job drives both the progress and the rendering.
 */
#include "output/qt/PictureDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "app/DialogTexts.h"
#include "app/dialogs/FileDialogs.h"
#include "output/qt/JobProgress.h"
#include "platform/OutputFile.h"
#include "platform/Settings.h"
#include "output/PictureSeries.h"
#include "storage/DocumentUi.h"

namespace tarvex {

namespace {

constexpr unsigned kPictureDialog = 1539;
constexpr const char* kPictureFilter = "Picture Files (*.bmp; *.jpg)|*.bmp; *.jpg||";
constexpr int kJpegQuality = 75;

// Loops because write may take only part of the buffer: if 4096 of 10000 bytes go out, the next
// call starts at offset 4096 with 5904 left. An empty buffer succeeds without a call.
bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, otherwise a descriptor that accepts nothing would keep the
        // loop running forever.
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

CPictureDialog::CPictureDialog(SettingsStore& profile, const QString& prefix, bool hasSelection, QWidget* parent)
    : QDialog(parent), profile_(profile) {
    setWindowTitle(DialogText(kPictureDialog, 0, "Picture"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(DialogText(kPictureDialog, 1141, "File name:"), this), 0, 0);
    fileName_ = new QLineEdit(prefix, this);
    fileName_->setObjectName("fileName");
    fileName_->setMinimumWidth(320);
    grid->addWidget(fileName_, 0, 1);
    browse_ = new QPushButton(DialogText(kPictureDialog, 1032, "&Browse..."), this);
    // Push buttons in a dialog are auto-default, so without this Enter in the name field could
    // open the file dialog instead of confirming.
    browse_->setAutoDefault(false);
    grid->addWidget(browse_, 0, 2);
    grid->addWidget(new QLabel(DialogText(kPictureDialog, 1145, "Background:"), this), 1, 0);
    background_ = new QComboBox(this);
    background_->setObjectName("background");
    background_->addItems({QStringLiteral("black"), QStringLiteral("wite")});
    // The stored number is clamped to the two entries, so a profile value of 5 selects index 1 and
    // a negative one index 0.
    background_->setCurrentIndex(std::clamp(profile_.GetInt("Program", "Fone type", 0), 0, 1));
    grid->addWidget(background_, 1, 1);
    grid->addWidget(new QLabel(DialogText(kPictureDialog, 1146, "Resolution:"), this), 2, 0);
    resolution_ = new QComboBox(this);
    resolution_->setObjectName("resolution");
    resolution_->addItems({QStringLiteral("1280 x 960"), QStringLiteral("1600 x 1200"), QStringLiteral("2048 x 1536")});
    resolution_->setCurrentIndex(2);
    grid->addWidget(resolution_, 2, 1);

    auto* range = new QGroupBox(DialogText(kPictureDialog, 1147, "Print range"), this);
    auto* rangeRow = new QHBoxLayout(range);
    all_ = new QRadioButton(DialogText(kPictureDialog, 1067, "&All"), range);
    selection_ = new QRadioButton(DialogText(kPictureDialog, 1068, "&Selection"), range);
    selection_->setEnabled(hasSelection);
    (hasSelection ? selection_ : all_)->setChecked(true);
    rangeRow->addWidget(all_);
    rangeRow->addWidget(selection_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    preview_ = buttons->addButton(DialogText(kPictureDialog, 1124, "Preview"), QDialogButtonBox::ActionRole);
    preview_->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(preview_, &QPushButton::clicked, this, [this] {
        // Choice serves only as a check here. The signal carries no values, so c is dropped, and
        // an empty file name does not prevent a preview.
        PictureChoice c;
        if (Choice(c)) emit PreviewRequested();
    });
    connect(browse_, &QPushButton::clicked, this, &CPictureDialog::Browse);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(range);
    layout->addWidget(buttons);
}

// Parses the visible resolution text, so "2048 x 1536" gives w = 2048 and h = 1536. Both checks
// come before the first assignment, which leaves the caller's choice untouched when false is
// returned. The file name is not checked here; accept does that.
bool CPictureDialog::Choice(PictureChoice& choice) const {
    int w = 0, h = 0;
    if (std::sscanf(resolution_->currentText().toStdString().c_str(), "%d x %d", &w, &h) != 2) return false;
    if (w < 1 || w > 32767 || h < 1 || h > 32767) return false;
    choice.width = w;
    choice.height = h;
    choice.prefix = PathFromQt(fileName_->text());
    choice.background = background_->currentIndex() == 1 ? 0xFFFFFF : 0;
    choice.selectionOnly = selection_->isEnabled() && selection_->isChecked();
    return true;
}

// With an unusable resolution or an empty prefix the dialog stays open. The background is
// remembered only past that check, so Cancel and a refused OK leave the profile as it was.
void CPictureDialog::accept() {
    PictureChoice c;
    if (!Choice(c) || c.prefix.empty()) return;
    profile_.WriteInt("Program", "Fone type", background_->currentIndex());
    QDialog::accept();
}

void CPictureDialog::Browse() {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(QtFilters(kPictureFilter));
    const QString current = fileName_->text();
    if (!current.isEmpty()) dialog.selectFile(current);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    // The field holds a series prefix, not a file name, so the picked path goes through
    // SeriesPrefix first.
    fileName_->setText(PathToQt(SeriesPrefix(PathFromQt(dialog.selectedFiles().front()))));
}

std::vector<std::string> ExistingSeries(const std::string& prefix) {
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    const fs::path p(prefix);
    // A bare prefix such as "shot" has no parent path, so the current directory is searched and
    // the results read "./shot0000.jpg".
    const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
    const std::string stem = p.filename().string();
    std::error_code ec;
    // The error_code overloads keep directory errors from throwing: a folder that cannot be opened
    // yields an empty list, and an error midway ends the search with what was found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The suffix is exactly eight characters, four digits and ".jpg": with the stem "shot",
        // "shot0000.jpg" has 4 + 8 = 12 and passes, "shot1.jpg" does not. This length test also
        // keeps the offsets from the end in the next two checks within the name.
        if (name.size() != stem.size() + 8 || name.compare(0, stem.size(), stem) != 0) continue;
        if (name.compare(name.size() - 4, 4, ".jpg") != 0) continue;
        if (!std::all_of(name.begin() + long(stem.size()), name.end() - 4, [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        found.push_back((folder / name).string());
    }
    // Directory order is unspecified. With equal lengths and fixed-width digits, text order is
    // page order, so front and back are the lowest and highest page.
    std::sort(found.begin(), found.end());
    return found;
}

SeriesResult SavePictureSeries(PrintJob& job, const PictureChoice& choice, JobProgress& progress, DocumentUi& ui) {
    job.width = choice.width;
    job.height = choice.height;
    job.background = choice.background;
    job.selectionOnly = choice.selectionOnly;
    // A job may arrive with printer settings, so zoom, colour and printer mode are set explicitly
    // before the layout reads the job.
    job.printZoom = 1;
    job.monochrome = false;
    job.printer = false;
    switch (LayoutPages(job)) {
    case LayoutStatus::Ok: break;
    case LayoutStatus::Empty: return SeriesResult::Empty;
    case LayoutStatus::PageTooSmall:
        ui.ShowMessage(0, PageTooSmallText().toStdString(), MessageIcon::Warning);
        return SeriesResult::Empty;
    case LayoutStatus::NoMemory:
        ui.ShowMessage(IDS_NOT_ENOUGH_RESOURCES, LoadText(IDS_NOT_ENOUGH_RESOURCES), MessageIcon::Error);
        return SeriesResult::NoResources;
    }

    // One question for the whole earlier series, before anything is written.
    const std::vector<std::string> existing = ExistingSeries(choice.prefix);
    if (!existing.empty()) {
        // One file is shown by name, two as "a0000.jpg, a0001.jpg (2)", and twelve as "a0000.jpg
        // ... a0011.jpg (12)".
        std::string names = existing.front();
        if (existing.size() > 1)
            names += (existing.size() > 2 ? " ... " : ", ") + existing.back() + " (" +
                     std::to_string(existing.size()) + ")";
        if (ui.Ask(IDS_PRESET_EXISTS, names + "\n" + LoadText(IDS_PRESET_EXISTS), false) != Answer::Yes)
            return SeriesResult::Declined;
    }

    // The sink can only answer false to stop the series, so these flags record which of the two
    // reasons it was.
    bool saveFailed = false, cancelled = false;
    progress.Begin(IDS_IMAGE_PROGRESS, job.pages);
    const auto sink = [&](int page, std::vector<uint8_t>& jpeg) {
        OutputFile out;
        const std::string target = PictureName(choice.prefix, page);
        // The order matters: the target gets its final name in Commit, which is reached only after
        // every byte was written. A failure at any of the three steps discards this page, while
        // pages committed earlier stay.
        if (!out.Create(target) || !WriteAll(out.Fd(), jpeg) || !out.Commit()) {
            out.Discard();
            saveFailed = true;
            return false;
        }
        // Pages count from 0 and progress from 1. The step follows the commit, so cancelling keeps
        // the page just written.
        if (!progress.Step(page + 1, job.pages)) {
            cancelled = true;
            return false;
        }
        return true;
    };
    const SeriesStatus status = RenderPictureSeries(job, 0, job.pages, kJpegQuality, sink);
    progress.End();
    // A failed save is tested ahead of the other outcomes, so it is reported as such whatever
    // status the stopped renderer returns.
    if (saveFailed || status == SeriesStatus::RenderFailed) {
        ui.ShowMessage(IDS_IMAGE_SAVE_FAILED, LoadText(IDS_IMAGE_SAVE_FAILED), MessageIcon::Error);
        return SeriesResult::SaveFailed;
    }
    if (status == SeriesStatus::NoResources) {
        ui.ShowMessage(IDS_NOT_ENOUGH_RESOURCES, LoadText(IDS_NOT_ENOUGH_RESOURCES), MessageIcon::Error);
        return SeriesResult::NoResources;
    }
    return cancelled ? SeriesResult::Cancelled : SeriesResult::Saved;
}

} // namespace tarvex
