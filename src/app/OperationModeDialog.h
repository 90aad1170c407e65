#pragma once
// The "Operation mode" dialog of the start command: analog with 1, 2, 4 or 8
// channels, or the logic analyzer with 4 or 8 lines.
#include <QDialog>

#include "acquisition/RunControl.h"

class QComboBox;
class QRadioButton;

namespace tarvex {

class SettingsStore;

class COperationModeDlg : public QDialog {
    Q_OBJECT
public:
    // With `settings`, the dialog opens with the choice made last time and
    // keeps an accepted choice for the next time (section "Operation mode").
    explicit COperationModeDlg(SettingsStore* settings = nullptr, QWidget* parent = nullptr);
    // The chosen set-up; a channel text outside 1..8 counts as 4.
    ChannelSetup Result() const;
    void done(int result) override;
    QRadioButton* AnalogButton() const { return analog_; }
    QRadioButton* DigitalButton() const { return digital_; }
    QComboBox* Channels() const { return channels_; }

private:
    void FillChannels();
    QRadioButton* analog_;
    QRadioButton* digital_;
    QComboBox* channels_;
    SettingsStore* settings_;
};

} // namespace tarvex
