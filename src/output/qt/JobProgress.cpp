#include "output/qt/JobProgress.h"

#include <QLabel>
#include <QWidget>

#include <algorithm>

#include "app/dialogs/ProgressWindow.h"
#include "platform/Strings.h"

namespace tarvex {

std::string FormatJobProgress(const std::string& text, int item, int total) {
    const int percent = total > 0 ? int(100LL * item / total) : 100;
    return FormatIntegers(text, {item, total, percent});
}

QtJobProgress::QtJobProgress(QWidget* owner) : owner_(owner) {}
QtJobProgress::~QtJobProgress() = default;

void QtJobProgress::Begin(unsigned textId, int total) {
    text_ = LoadText(textId);
    window_ = std::make_unique<CProgressWindow>(owner_);
    window_->Start(std::string(), uint64_t(std::max(total, 1)));
    // Wide enough for the longest text of the job from the start.
    window_->TextLabel()->setVisible(true);
    window_->TextLabel()->setText(QString::fromStdString(FormatJobProgress(text_, total, total)));
    window_->TextLabel()->setMinimumWidth(window_->TextLabel()->sizeHint().width());
    window_->adjustSize();
    if (owner_) window_->move(owner_->window()->geometry().center() - window_->rect().center());
}

bool QtJobProgress::Step(int item, int total) {
    if (!window_) return true;
    // The window formats its own text with the percentage only; ours has the
    // item and the total too, so the text is set here and kept as written.
    std::string escaped;
    for (char c : FormatJobProgress(text_, item, total)) {
        escaped += c;
        if (c == '%') escaped += '%';
    }
    window_->SetFormat(escaped);
    return window_->Advance(0);
}

void QtJobProgress::End() {
    if (!window_) return;
    window_->hide();
    window_.reset();
}

} // namespace tarvex
