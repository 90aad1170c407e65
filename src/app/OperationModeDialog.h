#pragma once
// The "Operation mode" dialog of the start command: analog with 1, 2, 4 or 8
// channels, or the logic analyzer with 4 or 8 lines.
#include <QDialog>

#include "acquisition/RunControl.h"

class QComboBox;
class QRadioButton;

namespace tarvex {

class COperationModeDlg : public QDialog {
    Q_OBJECT
public:
    explicit COperationModeDlg(QWidget* parent = nullptr);
    // The chosen set-up; a channel text outside 1..8 counts as 4.
    ChannelSetup Result() const;
    QRadioButton* AnalogButton() const { return analog_; }
    QRadioButton* DigitalButton() const { return digital_; }
    QComboBox* Channels() const { return channels_; }

private:
    void FillChannels();
    QRadioButton* analog_;
    QRadioButton* digital_;
    QComboBox* channels_;
};

} // namespace tarvex
