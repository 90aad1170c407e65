#pragma once
// The measurement panel of the main frame's side bar: for every channel the
// value at marker 1 and the difference between the markers, the time and
// frequency between the markers (spectrum view: the frequency at marker 1
// and between the markers), and at the bottom either the extremes of the
// selected channel or the duty cycle and phase shift measured with the
// cursor.
//
// Its numbers come from the marker-values blocks of the view. Live blocks
// are smoothed here: each marker's mean is averaged over the last ten blocks
// and the extremes are gathered, and the value texts are redrawn at most
// every 500 ms; blocks of user actions while stopped are shown as they are.
#include <QColor>
#include <QListWidget>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <string>

#include "acquisition/MarkerValues.h"
#include "app/base/Formatting.h"

namespace tarvex {

class CMeasurementPanel : public QWidget {
    Q_OBJECT
public:
    // The program's value formatter (FormatValueWithUnit); without one the
    // values read "--.--".
    using ValueFormatter = std::string (*)(double value, const UnitNames& units);
    static constexpr int kRefreshMs = 500;
    static constexpr int kAveragedBlocks = 10;
    static constexpr int kDegreesListId = 112;

    enum class DetailMode { Extremes, DutyPhase, Empty };

    explicit CMeasurementPanel(ValueFormatter format, QWidget* parent = nullptr);
    ~CMeasurementPanel() override;

    // Channel count, view kind, detail availability and rate of the view;
    // entering the spectrum view with no channel selected selects channel
    // index 1.
    void SetViewInfo(const MarkerViewInfo& info);
    // Capability bits of the running plug-in (0 without one): bit 3 shows
    // the selected channel's extremes.
    void SetPluginFlags(uint32_t flags);
    // The channels' trace colours, shown behind the row digits (an invalid
    // colour: none).
    void SetChannelColours(const std::array<QColor, 8>& colours);
    QColor ChannelColour(int channel) const { return colours_[size_t(channel & 7)]; }

    // A block of a live sweep: averaged, its extremes gathered; the value
    // texts follow every kRefreshMs (the first block of a run at once).
    void AddMarkerValues(const MarkerValues& values);
    // A block of a user action while stopped: shown as it is. Ends any live
    // smoothing.
    void ShowMarkerValues(const MarkerValues& values);
    // No block: the channel, time and frequency texts read "--.--".
    void ClearValues();
    // Shows the smoothed live values now (what the refresh timer does).
    void RefreshNow();
    // Recomputes the texts (the value texts only when valuesChanged; with
    // clear, sets them to "--.--") and repaints.
    void Refresh(bool valuesChanged, bool clear);

    // An index inside the channel count selects that channel (only while
    // detail is available); -1 toggles between a channel and none (none:
    // duty cycle and phase with the cursor).
    void SelectChannel(int index);
    // The "next measurement" command.
    void NextMeasurement() { SelectChannel(-1); }
    // A new recording or file: channel index 0 is selected.
    void ResetSelection();
    void SetDegreesPerCycle(int degrees);

    int SelectedChannel() const { return selected_; }
    int DegreesPerCycle() const { return degrees_; }
    const MarkerValues& Values() const { return values_; }
    DetailMode Detail() const;
    QString ValueText(int channel) const { return valueText_[size_t(channel & 7)]; }
    QString DeltaText(int channel) const { return deltaText_[size_t(channel & 7)]; }
    QString TimeText() const { return timeText_; }
    QString FrequencyText() const { return frequencyText_; }
    QString MaximumText() const { return maximumText_; }
    QString MaximumDeltaText() const { return maximumDeltaText_; }
    QString MinimumText() const { return minimumText_; }
    QString PeakText() const { return peakText_; }
    QString DutyCycleText() const { return dutyText_; }
    QString PhaseText() const { return phaseText_; }
    QListWidget* DegreesList() const { return degreesList_; }
    bool RefreshTimerActive() const { return timer_.isActive(); }

    // The string-table entry whose status prompt and tool tip belong to a
    // point of the panel (0: none, the status bar says "Ready"), with the
    // channel number its "%d" stands for.
    unsigned TipAt(QPoint point, int* channel = nullptr) const;
    QString StatusTextAt(QPoint point) const;
    QString ToolTipAt(QPoint point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Cursor mode of the view: on exactly when no channel is selected.
    void CursorModeChanged(bool on);
    // Double click on a channel row: open or close its value indicator.
    void IndicatorToggled(int channel);
    // The smoothed live values were shown: marker 1's and marker 2's means
    // and their positions go to the open value indicators.
    void LiveValuesRefreshed(const tarvex::MarkerValues& values);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    struct MeanRing {
        std::array<double, kAveragedBlocks> values{};
        int next = 0;
        int filled = 0;
        double Add(double v);
    };

    void TimerTick();
    void ResetSmoothing();
    void ValueTexts();
    void PositionTexts();
    QString Volts(double v) const;
    QString Format(double v, const UnitNames& units) const;
    void OpenDegreesList();
    void CloseDegreesList();
    void ShowStatus(unsigned id, int channel);

    ValueFormatter format_;
    int channelCount_ = 0;
    int selected_ = 0;
    int viewKind_ = 0;
    bool detailAvailable_ = false;
    double rate_ = 0.0;
    int degrees_ = 360;
    uint32_t pluginFlags_ = 0;
    MarkerValues values_;

    std::array<QString, 8> valueText_, deltaText_;
    QString timeText_, frequencyText_;
    QString maximumText_, minimumText_, maximumDeltaText_, peakText_, dutyText_, phaseText_;

    // Live smoothing: per marker and channel the last ten means, and the
    // extremes since the last shown refresh.
    std::array<std::array<MeanRing, 8>, 2> means_{};
    std::array<std::array<double, 8>, 2> liveMaximum_{}, liveMinimum_{};
    bool pending_ = false;
    QTimer timer_;

    std::array<QColor, 8> colours_{};
    QPointer<QListWidget> degreesList_;
    unsigned statusId_ = ~0u;
};

} // namespace tarvex
