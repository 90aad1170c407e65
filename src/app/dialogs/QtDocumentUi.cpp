/*
 * Answers the notices and questions of document operations with modal Qt boxes and dialogs owned
 * by window_. The boxes are built by MakeMessageBox and MakeQuestionBox and run with exec(), so a
 * call returns only after the user has answered. Override cursors are application-wide and
 * stacked; waitCursor_ records whether this object has pushed one, and ShowMessage and Ask lift it
 * while their box is open.
 */
#include "app/dialogs/QtDocumentUi.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>

#include "app/dialogs/FileDialogs.h"
#include "app/dialogs/PresetNameDlg.h"

namespace tarvex {

namespace {

QMessageBox::Icon BoxIcon(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

} // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const std::string& text, MessageIcon icon) {
    auto box = std::make_unique<QMessageBox>(BoxIcon(icon), QStringLiteral("Tarvex"), QString::fromStdString(text),
                                             QMessageBox::Ok, parent);
    box->setEscapeButton(QMessageBox::Ok);
    return box;
}

std::unique_ptr<QMessageBox> MakeQuestionBox(QWidget* parent, const std::string& text, bool withCancel) {
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (withCancel) buttons |= QMessageBox::Cancel;
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, QStringLiteral("Tarvex"),
                                             QString::fromStdString(text), buttons, parent);
    // Enter answers Yes unless the focus has been moved to another button.
    box->setDefaultButton(QMessageBox::Yes);
    box->setEscapeButton(withCancel ? QMessageBox::Cancel : QMessageBox::No);
    return box;
}

QtDocumentUi::QtDocumentUi(QWidget* window) : window_(window), progress_(window) {}

QtDocumentUi::~QtDocumentUi() {
    // An entry left on the cursor stack would outlast this object.
    if (waitCursor_) QApplication::restoreOverrideCursor();
}

void QtDocumentUi::SetWindow(QWidget* window) {
    window_ = window;
    // The progress sink keeps its own pointer to the window, so both have to change together.
    progress_.SetFocusBack(window);
}

void QtDocumentUi::ShowMessage(unsigned, const std::string& text, MessageIcon icon) {
    // A box shown under the wait cursor gets the ordinary arrow.
    const bool wait = waitCursor_;
    SetWaitCursor(false);
    MakeMessageBox(window_, text, icon)->exec();
    SetWaitCursor(wait);
}

void QtDocumentUi::SetWaitCursor(bool on) {
    // Keeps pushes and pops paired: a second push would need a second restore, and the wait cursor
    // would stay after the first.
    if (on == waitCursor_) return;
    waitCursor_ = on;
    if (on)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::restoreOverrideCursor();
}

bool QtDocumentUi::AskYesNo(unsigned id, const std::string& text) { return Ask(id, text, false) == Answer::Yes; }

Answer QtDocumentUi::Ask(unsigned, const std::string& text, bool withCancel) {
    const bool wait = waitCursor_;
    SetWaitCursor(false);
    auto box = MakeQuestionBox(window_, text, withCancel);
    box->exec();
    SetWaitCursor(wait);
    const QMessageBox::StandardButton clicked = box->standardButton(box->clickedButton());
    if (clicked == QMessageBox::Yes) return Answer::Yes;
    if (clicked == QMessageBox::No) return Answer::No;
    // Reached by Cancel or when no standard button was clicked. A question without Cancel then
    // counts as No, so its caller never sees Answer::Cancel.
    return withCancel ? Answer::Cancel : Answer::No;
}

bool QtDocumentUi::AskSavePath(SaveChoice& choice) {
    return RunSaveDialog(window_, choice, *this, defaultFolder_);
}

// Both strings serve as proposal and result; they are assigned here only after the dialog was
// accepted.
bool QtDocumentUi::AskPresetName(std::string& name, std::string& location,
                                 const std::vector<std::string>& locations) {
    CPresetNameDlg dialog(window_, name, location, locations);
    if (dialog.exec() != QDialog::Accepted) return false;
    name = dialog.Name();
    location = dialog.Location();
    return true;
}

} // namespace tarvex
