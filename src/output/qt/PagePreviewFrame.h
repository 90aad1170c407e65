#pragma once
// The page preview of printing and picture series: one page of a job at a
// time, shrunk to fit the window, with the page bar (first, previous, page
// numbers, next, last, zoom) and the channel bar whose buttons open the print
// channel pop-up. Every edit goes to the job's own channel settings, never to
// the view's. The window closes on Escape and when another window (not its
// own pop-up or a dialog it opened) becomes active.
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "output/PageModel.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QToolButton;

namespace tarvex {

class UserNotice;

// The volts (or logic lines) per division of amplitude index `index` for a
// channel of the job, as on the page: "50 mV", "1V", "2dt.".
QString PrintAmplitudeText(const PrintJob& job, int channel, int index);

// Runs a colour dialog parented to `owner`; nullopt when cancelled.
using ColourChooser = std::function<std::optional<QColor>(const QColor& initial, QWidget* owner)>;
ColourChooser DefaultColourChooser();

// The page surface, shrunk by a whole factor.
class CPageCanvas : public QWidget {
    Q_OBJECT
public:
    explicit CPageCanvas(QWidget* parent = nullptr);
    void SetPage(const QImage* page, int factor);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    const QImage* page_ = nullptr;
    int factor_ = 1;
};

// Dialog 1542: position in whole divisions, amplitude, colour of one
// channel of the job.
class CPrintChannelPopup : public QWidget {
    Q_OBJECT
public:
    // `amplitudeText` names an amplitude index as the page header does
    // ("1V", "2dt.").
    CPrintChannelPopup(ChannelPrintSettings& settings, int pixelsPerDivision, bool digital, bool monochrome,
                       std::function<QString(int)> amplitudeText, QWidget* parent);
    QSpinBox* PositionSpin() const { return position_; }
    QSpinBox* AmplitudeSpin() const { return amplitude_; }
    QToolButton* ColourButton() const { return colour_; }
    // The colour button's dialog runs beside the pop-up (hidden meanwhile),
    // parented to the preview window, which outlives it.
    void ChooseColour();
    ColourChooser chooseColour;

signals:
    void Changed();

private:
    void ShowColour();
    ChannelPrintSettings& settings_;
    int ppd_;
    QSpinBox* position_ = nullptr;
    QSpinBox* amplitude_ = nullptr;
    QToolButton* colour_ = nullptr;
};

class CPagePreviewFrame : public QWidget {
    Q_OBJECT
public:
    // `job` has its source, channels, size, zoom and range set; the preview
    // lays it out and changes only job.channels (and the layout fields).
    CPagePreviewFrame(PrintJob& job, const QString& title, UserNotice& notice, QWidget* parent = nullptr);
    ~CPagePreviewFrame() override;

    // Shows the window maximised and returns when it has closed.
    void Run();

    int Page() const { return page_; } // 0-based
    int Pages() const { return job_.pages; }
    int Factor() const { return factor_; }
    int FitFactor() const { return fit_; }
    const QImage& Surface() const { return surface_; }
    QPushButton* BarButton(const char* name) const;
    CPrintChannelPopup* Popup() const { return popup_; }

    void GoTo(int page);
    void ZoomIn();
    void ZoomOut();
    void OpenChannel(int channel);
    void Arrange(bool baseLines);
    // Renders the current page again (after a change of the settings).
    void Render();
    ColourChooser chooseColour;

signals:
    void Closed();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void UpdateFit();
    void UpdateBars();
    bool OwnWindow(const QWidget* w) const;
    bool Digital() const;
    int Ppd() const;
    void MovePosition(int channel, int divisions);
    void ChangeAmplitude(int channel, int delta);

    PrintJob& job_;
    UserNotice& notice_;
    std::unique_ptr<PageRenderer> renderer_; // its sample buffer is kept between pages

    QImage surface_;
    int page_ = 0;
    int factor_ = 1;
    int fit_ = 1;
    bool closeOnDeactivate_ = false;
    std::set<int> heldDigits_;
    QScrollArea* scroll_ = nullptr;
    CPageCanvas* canvas_ = nullptr;
    QLabel* current_ = nullptr;
    QLabel* total_ = nullptr;
    QWidget* pageBar_ = nullptr;
    QWidget* channelBar_ = nullptr;
    std::array<QPushButton*, 8> channelButtons_{};
    QPointer<CPrintChannelPopup> popup_;
};

} // namespace tarvex
