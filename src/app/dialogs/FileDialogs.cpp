/*
 * Builds the save and open dialogs on Qt's own widget-based file dialog and converts names and
 * filters between the engine's strings and Qt's. RunSaveDialog shows a CSaveDialog filled from the
 * caller's proposal; its accept() checks the name and stores the final path, and Choice() then
 * combines that path with the compression controls. Choice() is therefore meaningful only after
 * the dialog was accepted. Both dialogs take their filters from the same string table entry
 * through QtFilters.
 */
#include "app/dialogs/FileDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>

#include "platform/Strings.h"
#include "storage/WaveDocument.h"

namespace tarvex {

namespace {

// Three entries whatever a language file gives: the level is an index.
QStringList CompressionChoices() {
    // One entry per line of the text. Surplus lines are cut, and missing ones are filled with
    // their number, so a text of two lines gets "3" as its third entry.
    QStringList lines = QString::fromStdString(LoadText(IDS_COMPRESSION_CHOICES)).split(QLatin1Char('\n'));
    while (lines.size() > 3) lines.removeLast();
    while (lines.size() < 3) lines.append(QString::number(lines.size() + 1));
    return lines;
}

// A level outside 0..2 becomes 1, the middle entry. This also covers the -1 that a combo box
// reports when it has no current entry.
int LevelIndex(int level) { return level >= 0 && level <= 2 ? level : 1; }

} // namespace

QStringList QtFilters(const std::string& windowsFilter) {
    // The closing "||" leaves empty parts that must go before the pairing: "a|*.x||" splits into
    // four parts, of which two remain.
    QStringList parts = QString::fromStdString(windowsFilter).split(QLatin1Char('|'));
    while (!parts.isEmpty() && parts.last().isEmpty()) parts.removeLast();
    QStringList out;
    static const QRegularExpression trailingPatterns(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
    // Parts are read in pairs of description and patterns; a last description without patterns is
    // left out.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
        if (patterns.trimmed().isEmpty()) continue;
        QString desc = parts[i];
        // "Wave (*.mwf)" is cut to "Wave" here and gets its patterns back below, so they appear
        // once.
        desc.remove(trailingPatterns);
        out << (desc.isEmpty() ? QString() : desc + QLatin1Char(' ')) + QLatin1Char('(') + patterns.trimmed() +
                   QLatin1Char(')');
    }
    if (out.isEmpty()) out << QStringLiteral("*.mwf");
    return out;
}

// QFile's conversion treats the bytes as a file name; PathFromQt uses its counterpart, so a path
// makes the round trip with the same rules.
QString PathToQt(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

std::string PathFromQt(const QString& path) { return QFile::encodeName(path).toStdString(); }

CSaveDialog::CSaveDialog(QWidget* parent, const SaveChoice& proposal, UserNotice& notice,
                         const QString& defaultFolder)
    : QFileDialog(parent), notice_(notice) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    // The overwrite question is ours: it must see the name with ".mwf".
    setOption(QFileDialog::DontConfirmOverwrite, true);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setNameFilters(QtFilters(LoadText(IDS_FILE_FILTER)));

    const QFileInfo proposed(PathToQt(proposal.path));
    // Only a path with a slash names a folder. For a bare name absolutePath() would give the
    // working directory, which would wrongly win over `defaultFolder`.
    if (!proposal.path.empty() && proposal.path.find('/') != std::string::npos)
        setDirectory(proposed.absolutePath());
    else if (!defaultFolder.isEmpty())
        setDirectory(defaultFolder);
    if (!proposal.path.empty()) selectFile(proposed.fileName());

    compress_ = new QCheckBox(QStringLiteral("Save compressed"), this);
    compress_->setChecked(proposal.compressed);
    level_ = new QComboBox(this);
    level_->addItems(CompressionChoices());
    level_->setCurrentIndex(LevelIndex(proposal.level));
    auto* levelLabel = new QLabel(QStringLiteral("Compression/speed:"), this);
    levelLabel->setBuddy(level_);

    // Below the file list: the widget-based dialog lays itself out on a grid.
    auto* row = new QHBoxLayout;
    row->addWidget(compress_);
    row->addSpacing(16);
    row->addWidget(levelLabel);
    row->addWidget(level_, 1);
    // Adding the row hands it to the dialog's layout, which then owns it. Without a layout nothing
    // would own it, so it is deleted; the controls in it stay children of the dialog.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addLayout(row, grid->rowCount(), 0, 1, grid->columnCount());
    else if (layout())
        layout()->addItem(row);
    else
        delete row;
}

SaveChoice CSaveDialog::Choice() const {
    SaveChoice c;
    c.path = chosen_;
    c.compressed = compress_->isChecked();
    c.level = LevelIndex(level_->currentIndex());
    return c;
}

void CSaveDialog::accept() {
    const QStringList files = selectedFiles();
    if (files.isEmpty()) return;
    const QFileInfo selected(files.first());
    // A folder typed or chosen is opened, as the dialog always does.
    if (selected.isDir()) {
        QFileDialog::accept();
        return;
    }
    if (selected.fileName().isEmpty()) {
        QApplication::beep();
        return;
    }
    // The extension is added before the existence test, so the question concerns the file that
    // will really be written: for "a" it is "a.mwf" that is looked for.
    const std::string target = WithMwfExtension(PathFromQt(selected.absoluteFilePath()));
    if (QFileInfo::exists(PathToQt(target)) &&
        !notice_.AskYesNo(IDS_PRESET_EXISTS, LoadText(IDS_PRESET_EXISTS)))
        return;
    // Stored only once the overwrite question is settled; a No returns earlier and leaves the
    // previous value.
    chosen_ = target;
    QFileDialog::accept();
}

bool RunSaveDialog(QWidget* parent, SaveChoice& choice, UserNotice& notice, const QString& defaultFolder) {
    CSaveDialog dialog(parent, choice, notice, defaultFolder);
    // On cancel `choice` keeps what the caller passed in.
    if (dialog.exec() != QDialog::Accepted) return false;
    choice = dialog.Choice();
    return !choice.path.empty();
}

void ConfigureOpenDialog(QFileDialog& dialog, const QString& folder) {
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(QtFilters(LoadText(IDS_FILE_FILTER)));
    if (!folder.isEmpty()) dialog.setDirectory(folder);
}

QString AskOpenPath(QWidget* parent, const QString& folder) {
    QFileDialog dialog(parent);
    ConfigureOpenDialog(dialog, folder);
    if (dialog.exec() != QDialog::Accepted) return QString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

} // namespace tarvex
