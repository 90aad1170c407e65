#pragma once
// The "Find" dialog of the front search: edge, direction, channel and level;
// "Find Next" keeps it open and asks the window to search.
#include <QDialog>
#include <functional>

#include "acquisition/FrontSearch.h"

class QComboBox;
class QLabel;
class QRadioButton;
class QSpinBox;

namespace tarvex {

class CFindFrontDlg : public QDialog {
    Q_OBJECT
public:
    // `levelText` names a level of a channel for the label beside the spin
    // (the voltage at the probe); `digital` disables the level.
    CFindFrontDlg(const FindSettings& settings, uint32_t channelCount, bool digital,
                  std::function<QString(int channel, int level)> levelText, QWidget* parent = nullptr);
    FindSettings Settings() const;
    QRadioButton* RisingButton() const { return rising_; }
    QRadioButton* FallingButton() const { return falling_; }
    QRadioButton* ForwardButton() const { return forward_; }
    QRadioButton* BackwardButton() const { return backward_; }
    QComboBox* ChannelBox() const { return channel_; }
    QSpinBox* LevelSpin() const { return level_; }
    QString LevelText() const;

signals:
    // "Find Next": search with these settings.
    void FindNext(const tarvex::FindSettings& settings);
    // The level mark of the view follows the dialog (channel -1: none).
    void LevelPreview(int channel, int level);

private:
    void UpdateLevelText();
    QRadioButton* rising_;
    QRadioButton* falling_;
    QRadioButton* forward_;
    QRadioButton* backward_;
    QComboBox* channel_;
    QSpinBox* level_;
    QLabel* levelText_;
    bool digital_;
    std::function<QString(int, int)> text_;
};

} // namespace tarvex
