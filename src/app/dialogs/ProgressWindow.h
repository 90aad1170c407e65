#pragma once
// The progress window of long file work (packing, unpacking, copying). It is
// modal to the whole application and runs without a worker thread: between
// two 64 KB pieces the waiting events are processed, so the window repaints
// and its Cancel button (or the application quitting) can end the work.
#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "storage/Progress.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tarvex {

// The progress text with the percentage: "%d" becomes the number and "%%" a
// percent sign; everything else is kept as written (the text may come from a
// language file, so it is never used as a printf format).
// The %d of a text replaced by the values in order (a %d beyond them takes
// the last one), "%%" by "%".
std::string FormatIntegers(const std::string& text, std::initializer_list<int> values);
std::string FormatPercentText(const std::string& text, int percent);

class CProgressWindow : public QDialog {
    Q_OBJECT
public:
    explicit CProgressWindow(QWidget* parent = nullptr);
    ~CProgressWindow() override;

    // `text` holds "%d" for the percentage; `steps` is the number of pieces.
    void Start(const std::string& text, uint64_t steps);
    // Shows the percentage, advances the bar by one piece and lets the
    // waiting events through. False once the user cancelled or the
    // application is quitting.
    bool Advance(int percent);
    bool Cancelled() const { return cancelled_; }
    // A new text for the next Advance ("%d" still the percentage, "%%" a
    // percent sign).
    void SetFormat(const std::string& text) { format_ = text; }

    QLabel* TextLabel() const { return text_; }
    QProgressBar* Bar() const { return bar_; }
    QPushButton* CancelButton() const { return cancel_; }

    void reject() override; // Cancel, Escape and the close box

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string format_;
    QLabel* text_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool cancelled_ = false;
};

// The window's ProgressSink: Begin opens a progress window, Step updates it,
// End closes it and gives the focus back to `focusBack` (the scope view).
class QtProgress : public ProgressSink {
public:
    explicit QtProgress(QWidget* focusBack = nullptr);
    ~QtProgress() override;
    QtProgress(const QtProgress&) = delete;
    QtProgress& operator=(const QtProgress&) = delete;

    void SetFocusBack(QWidget* widget) { focusBack_ = widget; }

    void Begin(unsigned textId, uint64_t steps) override;
    bool Step(int percent) override;
    void End() override;

    // The open window between Begin and End, else null.
    CProgressWindow* Window() const { return window_.get(); }

private:
    QPointer<QWidget> focusBack_;
    std::unique_ptr<CProgressWindow> window_;
};

} // namespace tarvex
