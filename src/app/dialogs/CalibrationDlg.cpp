#include "app/dialogs/CalibrationDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

#include "acquisition/ScopeWnd.h"

namespace tarvex {

namespace {
constexpr int kMinMultiplier = 1000; // 100.0 µV per step
constexpr int kMaxMultiplier = 6000; // 600.0 µV per step
constexpr int kOffsetRange = 1024;
} // namespace

ScopeAccessFn AccessOf(CScopeWnd& scope) {
    return [&scope](int code, int index, intptr_t value) { return scope.Access(code, index, value); };
}

intptr_t MicrovoltsToMultiplier(double microvolts) { return intptr_t(std::lround(microvolts * 10.0)); }

CCalibrationDlg::CCalibrationDlg(ScopeAccessFn access, int input, QWidget* parent)
    : QDialog(parent), access_(std::move(access)), input_(input) {
    setWindowTitle(QStringLiteral("Adjusting of analog input:%1").arg(input + 1));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    originalMultiplier_ = access_(ACCESS_GET_MULTIPLIER, input_, 0);
    originalOffset_ = access_(ACCESS_GET_OFFSET, input_, 0);
    const intptr_t divider = access_(ACCESS_GET_DIVIDER, input_, 0);

    voltage_ = new QDoubleSpinBox(this);
    voltage_->setDecimals(1);
    voltage_->setSingleStep(0.1);
    voltage_->setRange(MultiplierToMicrovolts(kMinMultiplier), MultiplierToMicrovolts(kMaxMultiplier));
    voltage_->setValue(MultiplierToMicrovolts(originalMultiplier_));
    // Typed text reaches the scope when it is complete (Enter, focus change),
    // not digit by digit; the arrows apply each step at once.
    voltage_->setKeyboardTracking(false);
    offset_ = new QSpinBox(this);
    offset_->setRange(-kOffsetRange, kOffsetRange);
    offset_->setValue(int(originalOffset_));
    offset_->setKeyboardTracking(false);
    divider_ = new QComboBox(this);
    for (int d : kDividerChoices) divider_->addItem(QStringLiteral("1:%1").arg(d), d);
    divider_->setCurrentIndex(divider_->findData(int(divider)));

    connect(voltage_, &QDoubleSpinBox::valueChanged, this, &CCalibrationDlg::VoltageChanged);
    connect(offset_, &QSpinBox::valueChanged, this, &CCalibrationDlg::OffsetChanged);
    connect(divider_, &QComboBox::activated, this, &CCalibrationDlg::DividerChosen);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Voltage [ mkV/ADC step ] :"), voltage_);
    form->addRow(QStringLiteral("Offset [ ADC steps ] :"), offset_);
    form->addRow(QStringLiteral("Iput devider :"), divider_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CCalibrationDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CCalibrationDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void CCalibrationDlg::VoltageChanged(double microvolts) {
    voltageChanged_ = true;
    access_(ACCESS_SET_MULTIPLIER, input_, MicrovoltsToMultiplier(microvolts));
}

void CCalibrationDlg::OffsetChanged(int steps) {
    offsetChanged_ = true;
    access_(ACCESS_SET_OFFSET, input_, steps);
}

void CCalibrationDlg::DividerChosen(int index) {
    if (index >= 0 && index < int(std::size(kDividerChoices)))
        access_(ACCESS_SAVE_DIVIDER, input_, kDividerChoices[index]);
}

void CCalibrationDlg::accept() {
    // A value typed but not yet taken by the spin box counts as shown.
    voltage_->interpretText();
    offset_->interpretText();
    // The spins show a value outside their ranges clamped (a factory block
    // never read has a multiplier of 0): only what the user changed is
    // saved, the rest stays exactly as it was.
    if (voltageChanged_) access_(ACCESS_SAVE_MULTIPLIER, input_, MicrovoltsToMultiplier(voltage_->value()));
    if (offsetChanged_) access_(ACCESS_SAVE_OFFSET, input_, offset_->value());
    QDialog::accept();
}

void CCalibrationDlg::reject() {
    access_(ACCESS_SET_MULTIPLIER, input_, originalMultiplier_);
    access_(ACCESS_SET_OFFSET, input_, originalOffset_);
    QDialog::reject();
}

} // namespace tarvex
