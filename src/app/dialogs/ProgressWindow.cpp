/*
 * Reports the progress of work that runs on the GUI thread and turns a cancel into a return value
 * the work can poll. QtProgress creates a CProgressWindow on Begin, forwards Step to Advance and
 * destroys the window on End. The text template stays in format_ and is filled in again on
 * Advance, while the bar counts calls, so percentage and bar move independently. Cancelling only
 * sets cancelled_; the work learns of it from the false that Step returns and has to stop by
 * itself.
 */
#include "app/dialogs/ProgressWindow.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "platform/Strings.h"

namespace tarvex {

// Scans the text once, so inserted digits are not looked at again. With the values 5 and 7, "%d of
// %d, %d%%" gives "5 of 7, 7%". With no values a %d becomes 0, and a % before another character or
// at the very end is copied unchanged.
std::string FormatIntegers(const std::string& text, std::initializer_list<int> values) {
    std::string out;
    out.reserve(text.size() + 8 * values.size());
    size_t next = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size()) {
            if (text[i + 1] == 'd') {
                // A %d beyond the values repeats the last one.
                const int v = values.size() == 0 ? 0 : *(values.begin() + std::min(next, values.size() - 1));
                out += std::to_string(v);
                ++next;
                ++i;
                continue;
            }
            if (text[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string FormatPercentText(const std::string& text, int percent) { return FormatIntegers(text, {percent}); }

CProgressWindow::CProgressWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Tarvex"));
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* icon = new QLabel(this);
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon, nullptr, this).pixmap(side, side));
    text_ = new QLabel(this);
    text_->setMinimumWidth(300);
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    connect(cancel_, &QPushButton::clicked, this, &CProgressWindow::reject);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* right = new QVBoxLayout;
    right->addWidget(text_);
    right->addWidget(bar_);
    top->addLayout(right, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);

    // The application's quit request while the work runs ends the work, as
    // the quit message does between two pieces.
    qApp->installEventFilter(this);
}

CProgressWindow::~CProgressWindow() {
    // qApp is null if the application object has already been destroyed.
    if (qApp) qApp->removeEventFilter(this);
}

void CProgressWindow::Start(const std::string& text, uint64_t steps) {
    format_ = text;
    cancelled_ = false;
    // At least 1, because a QProgressBar with the range 0 to 0 shows a busy indicator; the upper
    // cap keeps the 64-bit count within int.
    bar_->setRange(0, int(std::min<uint64_t>(std::max<uint64_t>(steps, 1), INT_MAX)));
    bar_->setValue(0);
    text_->setText(QString::fromStdString(FormatPercentText(format_, 0)));
    text_->setVisible(!format_.empty());
    show();
    raise();
    activateWindow();
    // Lets the window paint before the first piece of work begins.
    QCoreApplication::processEvents();
}

bool CProgressWindow::Advance(int percent) {
    if (!cancelled_) {
        text_->setText(QString::fromStdString(FormatPercentText(format_, percent)));
        if (bar_->value() < bar_->maximum()) bar_->setValue(bar_->value() + 1);
        // A click on Cancel or a quit request is handled inside this call, so cancelled_ has to be
        // read again for the result.
        QCoreApplication::processEvents();
    }
    return !cancelled_;
}

void CProgressWindow::reject() {
    // The window stays until the work has stopped; the owner closes it.
    cancelled_ = true;
    cancel_->setEnabled(false);
}

bool CProgressWindow::eventFilter(QObject* watched, QEvent* event) {
    // The request is only noted here and then passed on, not swallowed.
    if (watched == qApp && event->type() == QEvent::Quit) cancelled_ = true;
    return QDialog::eventFilter(watched, event);
}

QtProgress::QtProgress(QWidget* focusBack) : focusBack_(focusBack) {}

QtProgress::~QtProgress() = default;

void QtProgress::Begin(unsigned textId, uint64_t steps) {
    if (!window_) window_ = std::make_unique<CProgressWindow>();
    window_->Start(textId ? LoadText(textId) : std::string(), steps);
}

bool QtProgress::Step(int percent) {
    // Without a Begin there is nothing to show and nothing to cancel.
    return window_ ? window_->Advance(percent) : true;
}

void QtProgress::End() {
    if (!window_) return;
    window_->hide();
    // Window() is null again from here on, and the next Begin builds a fresh window.
    window_.reset();
    if (focusBack_) {
        focusBack_->activateWindow();
        focusBack_->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace tarvex
