#pragma once
// The window's answers to the document and preset operations: message boxes
// titled "Tarvex" with the string-table texts, Yes/No(/Cancel) questions, the
// save dialog, the preset name dialog, the progress window and the wait
// cursor.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

#include "app/dialogs/ProgressWindow.h"
#include "storage/DocumentUi.h"

class QMessageBox;

namespace tarvex {

// A message box as the window shows it; `withCancel` adds Cancel to a
// question. Escape answers No to a Yes/No question and Cancel otherwise.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const std::string& text, MessageIcon icon);
std::unique_ptr<QMessageBox> MakeQuestionBox(QWidget* parent, const std::string& text, bool withCancel);

class QtDocumentUi : public DocumentUi {
public:
    // `window`: owner of the boxes and dialogs, and the widget that gets the
    // focus back after a progress window.
    explicit QtDocumentUi(QWidget* window = nullptr);
    ~QtDocumentUi() override;

    void SetWindow(QWidget* window);
    // The save dialog's folder when the proposal has none (a new recording).
    void SetDefaultFolder(const QString& folder) { defaultFolder_ = folder; }

    void ShowMessage(unsigned id, const std::string& text, MessageIcon icon) override;
    void SetWaitCursor(bool on) override;
    bool AskYesNo(unsigned id, const std::string& text) override;
    Answer Ask(unsigned id, const std::string& text, bool withCancel) override;
    bool AskSavePath(SaveChoice& choice) override;
    bool AskPresetName(std::string& name, std::string& location,
                       const std::vector<std::string>& locations) override;
    ProgressSink& Progress() override { return progress_; }

private:
    QPointer<QWidget> window_;
    QString defaultFolder_;
    QtProgress progress_;
    bool waitCursor_ = false;
};

} // namespace tarvex
