/*
 * Builds a small form with a name field and an editable location list, and lets it close with OK
 * only when both texts pass the preset name check. The constructor fills the fields from the
 * caller's values; the caller reads Name() and Location() back from the same widgets, so they give
 * the current text even after a cancel.
 */
#include "app/dialogs/PresetNameDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/base/DialogTexts.h"
#include "storage/Presets.h"

namespace tarvex {

namespace {
constexpr unsigned kDialog = 156;
}

CPresetNameDlg::CPresetNameDlg(QWidget* parent, const std::string& name, const std::string& location,
                               const std::vector<std::string>& locations)
    : QDialog(parent) {
    setWindowTitle(DialogText(kDialog, 0, "Please enter name of preset file"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    name_ = new QLineEdit(QString::fromStdString(name), this);
    name_->selectAll();
    location_ = new QComboBox(this);
    location_->setEditable(true);
    // Return in an editable combo box would otherwise add the typed text to the list; the list
    // stays as the caller supplied it.
    location_->setInsertPolicy(QComboBox::NoInsert);
    location_->addItem(QString()); // the presets folder itself
    for (const std::string& l : locations) location_->addItem(QString::fromStdString(l));
    // With an editable box this sets the edit text itself, so a location missing from the list is
    // still shown.
    location_->setCurrentText(QString::fromStdString(location));

    auto* form = new QFormLayout;
    form->addRow(DialogText(kDialog, 1013, "File name:"), name_);
    form->addRow(DialogText(kDialog, 1154, "Located in:"), location_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(DialogText(kDialog, 1, "OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(DialogText(kDialog, 2, "Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CPresetNameDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPresetNameDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    name_->setFocus();
    FitTitleWidth(this);
}

std::string CPresetNameDlg::Name() const { return name_->text().toStdString(); }

std::string CPresetNameDlg::Location() const { return location_->currentText().toStdString(); }

void CPresetNameDlg::accept() {
    const std::string location = Location();
    // An empty location skips the name check, which is for real folder names.
    if (!IsValidPresetName(Name()) || (!location.empty() && !IsValidPresetName(location))) {
        QApplication::beep();
        name_->setFocus();
        return;
    }
    QDialog::accept();
}

} // namespace tarvex
