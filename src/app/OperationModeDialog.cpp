/*
 * Asks for analog or digital acquisition and a channel count, and turns the controls into a
 * ChannelSetup. The channel list depends on the checked button, so each change of mode refills it
 * through FillChannels. With a settings store, the constructor restores the last choice and done()
 * saves an accepted one. Both saving and the caller read the controls through Result().
 */
#include "app/OperationModeDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/base/DialogTexts.h"
#include "platform/Settings.h"

namespace tarvex {

namespace {
constexpr char kSection[] = "Operation mode";
constexpr char kDigitalKey[] = "Digital";
constexpr char kChannelsKey[] = "Channels";
} // namespace

COperationModeDlg::COperationModeDlg(SettingsStore* settings, QWidget* parent) : QDialog(parent), settings_(settings) {
    setWindowTitle(DialogText(144, 0, "Operation mode"));
    auto* layout = new QVBoxLayout(this);
    analog_ = new QRadioButton(DialogText(144, 1, "Analog"), this);
    digital_ = new QRadioButton(DialogText(144, 2, "Digital analyzer"), this);
    analog_->setChecked(true);
    channels_ = new QComboBox(this);
    channels_->setEditable(true);
    auto* form = new QFormLayout;
    form->addRow(analog_);
    form->addRow(digital_);
    form->addRow(DialogText(144, 3, "Channels:"), channels_);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The two buttons exclude each other, so watching the analog one covers both directions.
    connect(analog_, &QRadioButton::toggled, this, [this] { FillChannels(); });
    FillChannels();
    // The mode is restored before the count, because checking digital refills the list and would
    // drop a selection made earlier. A stored count that the list lacks leaves the first entry
    // selected.
    if (settings_ && settings_->Has(kSection, kDigitalKey)) {
        (settings_->GetInt(kSection, kDigitalKey, 0) ? digital_ : analog_)->setChecked(true);
        const QString channels = QString::number(settings_->GetInt(kSection, kChannelsKey, 0));
        const int index = channels_->findText(channels);
        if (index >= 0) channels_->setCurrentIndex(index);
    }
    FitTitleWidth(this);
}

// Accept and reject both end here, so the result decides whether the choice is stored.
void COperationModeDlg::done(int result) {
    if (result == QDialog::Accepted && settings_) {
        const ChannelSetup s = Result();
        settings_->WriteInt(kSection, kDigitalKey, s.digital ? 1 : 0);
        settings_->WriteInt(kSection, kChannelsKey, int(s.channels));
    }
    QDialog::done(result);
}

void COperationModeDlg::FillChannels() {
    channels_->clear();
    if (analog_->isChecked())
        channels_->addItems({"1", "2", "4", "8"});
    else
        channels_->addItems({"4", "8"});
    channels_->setCurrentIndex(0); // the first entry is preselected
}

ChannelSetup COperationModeDlg::Result() const {
    ChannelSetup s;
    s.digital = digital_->isChecked();
    bool ok = false;
    const int n = channels_->currentText().trimmed().toInt(&ok);
    // The box is editable, so any text can arrive: analog " 3 " gives 3, while "0", "12" or "abc"
    // gives 4.
    s.channels = ok && n >= 1 && n <= 8 ? uint32_t(n) : 4u;
    // Digital knows two counts: 8 stays 8, and a typed 6 becomes 4.
    if (s.digital) s.channels = s.channels == 8 ? 8 : 4;
    return s;
}

} // namespace tarvex
