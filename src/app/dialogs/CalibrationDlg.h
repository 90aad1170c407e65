#pragma once
// The adjustment dialog of one analog input: its step size (the multiplier,
// shown in microvolts per converter step), its zero offset and its input
// divider. Spin changes reach the scope at once without being saved, so the
// live trace follows; a divider choice is applied and saved at once; OK saves
// the values the user changed (an untouched one keeps its original exactly,
// even when the spin range could not show it), Cancel puts the values back
// that the input had when the dialog opened.
#include <QDialog>

#include <cstdint>
#include <functional>

class QComboBox;
class QDoubleSpinBox;
class QSpinBox;

namespace tarvex {

class CScopeWnd;

// The scope's setting access (code, index, value) as the dialog reaches it:
// through the frame's scope-parameter call.
using ScopeAccessFn = std::function<intptr_t(int code, int index, intptr_t value)>;
// Straight to the scope object.
ScopeAccessFn AccessOf(CScopeWnd& scope);

// The divider choices, shown as "1:1" … "1:10000".
inline constexpr int kDividerChoices[5] = {1, 10, 100, 1000, 10000};

// Setting access codes of the calibration.
enum CalibrationAccess : int {
    ACCESS_GET_MULTIPLIER = 19,
    ACCESS_SET_MULTIPLIER = 20,
    ACCESS_GET_OFFSET = 21,
    ACCESS_SET_OFFSET = 22,
    ACCESS_SAVE_MULTIPLIER = 23,
    ACCESS_SAVE_OFFSET = 24,
    ACCESS_GET_DIVIDER = 25,
    ACCESS_SAVE_DIVIDER = 26,
};

// Multiplier (ten-thousandths of a millivolt per step) and the microvolts the
// voltage field shows.
inline double MultiplierToMicrovolts(intptr_t multiplier) { return double(multiplier) * 0.1; }
intptr_t MicrovoltsToMultiplier(double microvolts);

class CCalibrationDlg : public QDialog {
    Q_OBJECT
public:
    // `input`: 0..7.
    CCalibrationDlg(ScopeAccessFn access, int input, QWidget* parent = nullptr);

    int Input() const { return input_; }
    // The values the input had when the dialog opened.
    intptr_t OriginalMultiplier() const { return originalMultiplier_; }
    intptr_t OriginalOffset() const { return originalOffset_; }

    QDoubleSpinBox* VoltageSpin() const { return voltage_; }
    QSpinBox* OffsetSpin() const { return offset_; }
    QComboBox* DividerBox() const { return divider_; }

    void accept() override; // saves the values the user changed
    void reject() override; // restores the original ones, unsaved

private:
    void VoltageChanged(double microvolts);
    void OffsetChanged(int steps);
    void DividerChosen(int index);

    ScopeAccessFn access_;
    int input_;
    intptr_t originalMultiplier_ = 0;
    intptr_t originalOffset_ = 0;
    // The user changed the value: the shown one is saved on OK.
    bool voltageChanged_ = false;
    bool offsetChanged_ = false;
    QDoubleSpinBox* voltage_ = nullptr;
    QSpinBox* offset_ = nullptr;
    QComboBox* divider_ = nullptr;
};

} // namespace tarvex
