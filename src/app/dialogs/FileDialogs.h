#pragma once
// The file dialogs of the wave documents: the save dialog with its
// compression choices below the file list, and the open dialog.
#include <QFileDialog>
#include <QStringList>

#include <string>

#include "storage/DocumentUi.h"

class QCheckBox;
class QComboBox;

namespace tarvex {

// A filter of the string table ("desc|*.a;*.b|desc2|*.c||") in Qt's form
// ("desc (*.a *.b)", "desc2 (*.c)"). A description that already ends with
// its patterns in parentheses is not given them twice. An empty or malformed
// text gives "*.mwf".
QStringList QtFilters(const std::string& windowsFilter);

// File names between the file system and the engine.
QString PathToQt(const std::string& path);
std::string PathFromQt(const QString& path);

// The save dialog of Save As and Save selection. It proposes the caller's
// SaveChoice (folder, name, "Save compressed", the level) and, when the user
// confirms a name, appends ".mwf" as the save does, refuses an empty name and
// asks 61220 through `notice` before overwriting an existing file; No keeps
// the dialog open.
class CSaveDialog : public QFileDialog {
    Q_OBJECT
public:
    // `defaultFolder` is used when the proposal has no folder of its own.
    CSaveDialog(QWidget* parent, const SaveChoice& proposal, UserNotice& notice,
                const QString& defaultFolder = QString());

    // The answer after the dialog was accepted: the path with ".mwf", the
    // check box and the list entry (0, 1 or 2).
    SaveChoice Choice() const;

    QCheckBox* CompressBox() const { return compress_; }
    QComboBox* LevelBox() const { return level_; }

    void accept() override;

private:
    UserNotice& notice_;
    QCheckBox* compress_ = nullptr;
    QComboBox* level_ = nullptr;
    std::string chosen_;
};

// Runs the save dialog; false when the user cancels. `choice` is the
// proposal and receives the answer.
bool RunSaveDialog(QWidget* parent, SaveChoice& choice, UserNotice& notice,
                   const QString& defaultFolder = QString());

// Sets up a dialog for opening a wave file: existing files only, filter
// 61223, starting in `folder` (when not empty).
void ConfigureOpenDialog(QFileDialog& dialog, const QString& folder);

// The open dialog; the chosen file or an empty string when cancelled.
QString AskOpenPath(QWidget* parent, const QString& folder);

} // namespace tarvex
