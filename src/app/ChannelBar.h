#pragma once
// The live and the file channel bars docked at the window's left: channel
// buttons with the input and V/div texts of every channel, the sync button
// and text, the averaging button, and the time/div spin (live) or the zoom
// spin with its texts (file).
#include <QColor>
#include <QWidget>
#include <array>

class QLabel;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace tarvex {

class CChannelBar : public QWidget {
    Q_OBJECT
public:
    // `fileBar`: the file bar (149) with the zoom spin, else the live bar
    // (148) with the time/div spin.
    CChannelBar(bool fileBar, QWidget* parent = nullptr);

    bool IsFileBar() const { return fileBar_; }
    // Captions, button texts and tips in the current language.
    void Retranslate();
    QString SpinCaption() const;
    void SetInputText(int channel, const QString& text);
    void SetVoltsText(int channel, const QString& text);
    void SetSyncText(const QString& text);
    // The channel's trace colour, shown on its button (invalid: none).
    void SetChannelColour(int channel, const QColor& colour);
    QColor ChannelColour(int channel) const { return colours_[size_t(channel & 7)]; }
    QString InputText(int channel) const;
    QString VoltsText(int channel) const;
    QString SyncText() const;
    void SetAveraging(bool on);
    // Live bar: the time/div spin's range and position, and its text.
    void SetStepRange(int steps, int step);
    void SetTimeDivText(const QString& text);
    QString TimeDivText() const;
    // File bar: zoom index, "1:%d" text and the time-division text.
    void SetZoom(int index);
    void SetZoomText(const QString& text);
    void SetDivisionText(const QString& text);
    QString ZoomText() const;
    QString DivisionText() const;

    QPushButton* ChannelButton(int channel) const { return channelButtons_[size_t(channel)]; }
    QPushButton* SyncButton() const { return syncButton_; }
    QToolButton* AveragingButton() const { return averaging_; }
    QSpinBox* Spin() const { return spin_; }

signals:
    // The spin moved to a new step (live) or zoom index (file).
    void SpinChanged(int value);
    void AveragingClicked();
    void ChannelClicked(int channel);
    void SyncClicked();

private:
    bool fileBar_;
    std::array<QPushButton*, 8> channelButtons_{};
    std::array<QColor, 8> colours_{};
    std::array<QLabel*, 8> inputTexts_{};
    std::array<QLabel*, 8> voltsTexts_{};
    QPushButton* syncButton_ = nullptr;
    QLabel* syncText_ = nullptr;
    QToolButton* averaging_ = nullptr;
    QSpinBox* spin_ = nullptr;
    QLabel* spinText_ = nullptr;     // 101 (live) or 1102 (file)
    QLabel* divisionText_ = nullptr; // 1091 (file)
    QLabel* spinCaption_ = nullptr;
    QLabel* divisionCaption_ = nullptr;
    bool updating_ = false;
};

} // namespace tarvex
