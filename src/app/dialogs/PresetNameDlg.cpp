#include "app/dialogs/PresetNameDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "storage/Presets.h"

namespace tarvex {

CPresetNameDlg::CPresetNameDlg(QWidget* parent, const std::string& name, const std::string& location,
                               const std::vector<std::string>& locations)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Please enter name of preset file"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    name_ = new QLineEdit(QString::fromStdString(name), this);
    name_->selectAll();
    location_ = new QComboBox(this);
    location_->setEditable(true);
    location_->setInsertPolicy(QComboBox::NoInsert);
    location_->addItem(QString()); // the presets folder itself
    for (const std::string& l : locations) location_->addItem(QString::fromStdString(l));
    location_->setCurrentText(QString::fromStdString(location));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("File name:"), name_);
    form->addRow(QStringLiteral("Located in:"), location_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CPresetNameDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPresetNameDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    name_->setFocus();
}

std::string CPresetNameDlg::Name() const { return name_->text().toStdString(); }

std::string CPresetNameDlg::Location() const { return location_->currentText().toStdString(); }

void CPresetNameDlg::accept() {
    const std::string location = Location();
    if (!IsValidPresetName(Name()) || (!location.empty() && !IsValidPresetName(location))) {
        QApplication::beep();
        name_->setFocus();
        return;
    }
    QDialog::accept();
}

} // namespace tarvex
