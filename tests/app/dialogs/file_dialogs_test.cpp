// The save dialog (proposal, compression choices, ".mwf", the overwrite
// question), the open dialog's set-up, the filter conversion and the
// message boxes of the window's DocumentUi.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

#include "app/dialogs/FileDialogs.h"
#include "app/dialogs/PresetNameDlg.h"
#include "app/dialogs/QtDocumentUi.h"
#include "app/dialogs/DialogTestSupport.h"

using namespace tarvex;
using tarvex::test::YesUi;

namespace {

// Runs `act` on the modal dialog of type T once the caller's exec() is up.
template <class T>
void WhenModal(std::function<void(T*)> act) {
    // A zero-delay timer fires on the next pass of an event loop, and here that loop is the one
    // the dialog's own exec() starts. WhenModal must therefore be called before the blocking call
    // it serves, and once for each dialog. The lambda holds a copy of act because WhenModal has
    // returned by the time it runs.
    QTimer::singleShot(0, [act] {
        T* w = qobject_cast<T*>(QApplication::activeModalWidget());
        // ASSERT_NE returns from this lambda alone, which keeps act from getting a null pointer
        // when the active modal widget is missing or of another type.
        ASSERT_NE(w, nullptr) << "no modal dialog of the expected kind";
        act(w);
    });
}

// The file is created empty and closed when f goes out of scope. The dialogs look at its
// existence, not its content.
void Touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// The input is a list of description|pattern pairs. Semicolons between patterns become spaces, and
// the patterns are appended in parentheses unless the description already carries them:
// "Waves|*.mwf;*.MWF" gives "Waves (*.mwf *.MWF)", while "All (*.*)|*.*" stays "All (*.*)". The
// closing "||" may be missing. Without a complete pair the result falls back to "*.mwf".
TEST(FileFilter, WindowsFormBecomesQtForm) {
    struct Case {
        const char* in;
        QStringList out;
    } cases[] = {
        {"Oscilloscope Files (*.mwf)|*.mwf||", {"Oscilloscope Files (*.mwf)"}},
        {"Waves|*.mwf;*.MWF|All (*.*)|*.*||", {"Waves (*.mwf *.MWF)", "All (*.*)"}},
        {"Soubory|*.mwf", {"Soubory (*.mwf)"}},
        {"", {"*.mwf"}},
        {"only a description||", {"*.mwf"}},
    };
    for (const Case& c : cases) EXPECT_EQ(QtFilters(c.in), c.out) << c.in;
}

// Each test gets a new temporary folder, removed with the fixture, so a file exists there only if
// the test made it. The scripted ui answers in place of a message box and collects the string id
// of each question in asked.
class SaveDialog : public ::testing::Test {
protected:
    QString Dir() const { return dir.path(); }
    std::string In(const char* name) const { return PathFromQt(dir.filePath(QString::fromUtf8(name))); }
    QTemporaryDir dir;
    YesUi ui;
};

TEST_F(SaveDialog, ProposalInAnswerOut) {
    SaveChoice proposal{In("rec.mwf"), true, 2};
    CSaveDialog dlg(nullptr, proposal, ui);
    dlg.show();
    // Both sides are made canonical because the temporary folder may be reached through a symbolic
    // link, and the plain paths could then differ for the same folder.
    EXPECT_EQ(QDir(dlg.directory()).canonicalPath(), QDir(Dir()).canonicalPath());
    EXPECT_TRUE(dlg.CompressBox()->isChecked());
    EXPECT_EQ(dlg.CompressBox()->text(), "Save compressed");
    ASSERT_EQ(dlg.LevelBox()->count(), 3);
    EXPECT_EQ(dlg.LevelBox()->itemText(0), "Fast/low compression");
    EXPECT_EQ(dlg.LevelBox()->itemText(2), "Slow/high compression");
    EXPECT_EQ(dlg.LevelBox()->currentIndex(), 2);
    EXPECT_EQ(dlg.nameFilters(), QStringList{"Oscilloscope Files (*.mwf)"});
    // Qt reports a child as visible only when its ancestors are shown too, so this check depends
    // on the show() above.
    EXPECT_TRUE(dlg.CompressBox()->isVisible()); // laid out inside the dialog

    // A name without extension gets ".mwf"; the choices come back as set.
    dlg.selectFile("trace");
    dlg.LevelBox()->setCurrentIndex(0);
    // accept() is called directly, without exec(), so the outcome is read from result() and
    // Choice() afterwards.
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    const SaveChoice c = dlg.Choice();
    EXPECT_EQ(QDir(QFileInfo(PathToQt(c.path)).absolutePath()).canonicalPath(), QDir(Dir()).canonicalPath());
    EXPECT_EQ(QFileInfo(PathToQt(c.path)).fileName(), "trace.mwf");
    EXPECT_TRUE(c.compressed);
    EXPECT_EQ(c.level, 0);
    EXPECT_TRUE(ui.asked.empty());
}

TEST_F(SaveDialog, PlainChoiceAndOddLevelProposal) {
    CSaveDialog dlg(nullptr, SaveChoice{In("x.MWF"), false, 7}, ui);
    EXPECT_FALSE(dlg.CompressBox()->isChecked());
    EXPECT_EQ(dlg.LevelBox()->currentIndex(), 1); // any other value is the medium level
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    // The extension is matched without regard to case; otherwise the name would come back as
    // "x.MWF.mwf".
    EXPECT_EQ(QFileInfo(PathToQt(dlg.Choice().path)).fileName(), "x.MWF");
    EXPECT_FALSE(dlg.Choice().compressed);
}

TEST_F(SaveDialog, OverwriteIsAskedWithTheExtendedName) {
    // The file on disk is "old.mwf" while the proposal is "old", so the question can come up only
    // if the extension is added before the check for an existing file.
    Touch(dir.filePath("old.mwf"));
    for (Answer a : {Answer::No, Answer::Yes}) {
        ui.answer = a;
        // asked accumulates over the rounds, and the comparison below expects exactly one question
        // in each.
        ui.asked.clear();
        CSaveDialog dlg(nullptr, SaveChoice{In("old"), false, 1}, ui);
        dlg.show();
        dlg.accept();
        ASSERT_EQ(ui.asked, std::vector<unsigned>{IDS_PRESET_EXISTS});
        if (a == Answer::No) {
            // Refused: the dialog stays open for another name.
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_NE(dlg.result(), QDialog::Accepted);
            // The choice has no path until the dialog is accepted, so a refused overwrite cannot
            // hand out a file name.
            EXPECT_TRUE(dlg.Choice().path.empty());
        } else {
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            EXPECT_EQ(QFileInfo(PathToQt(dlg.Choice().path)).fileName(), "old.mwf");
        }
    }
    // A name that exists only without ".mwf" is not asked about.
    Touch(dir.filePath("bare"));
    ui.asked.clear();
    CSaveDialog dlg(nullptr, SaveChoice{In("bare"), false, 1}, ui);
    dlg.accept();
    EXPECT_TRUE(ui.asked.empty());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(SaveDialog, AskSavePathRunsTheDialog) {
    QtDocumentUi qui;
    SaveChoice choice{In("first.mwf"), false, 1};
    WhenModal<CSaveDialog>([](CSaveDialog* d) {
        d->CompressBox()->setChecked(true);
        d->LevelBox()->setCurrentIndex(2);
        d->selectFile("second");
        d->accept();
    });
    // choice goes in as the proposal and comes back with the user's answer; the call blocks until
    // the queued lambda accepts the dialog.
    ASSERT_TRUE(qui.AskSavePath(choice));
    EXPECT_EQ(QFileInfo(PathToQt(choice.path)).fileName(), "second.mwf");
    EXPECT_TRUE(choice.compressed);
    EXPECT_EQ(choice.level, 2);

    WhenModal<CSaveDialog>([](CSaveDialog* d) { d->reject(); });
    EXPECT_FALSE(qui.AskSavePath(choice));
}

TEST(OpenDialog, ExistingWaveFilesFromTheFolder) {
    QTemporaryDir dir;
    QFileDialog dlg;
    ConfigureOpenDialog(dlg, dir.path());
    EXPECT_EQ(dlg.fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dlg.acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_TRUE(dlg.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dlg.nameFilters(), QStringList{"Oscilloscope Files (*.mwf)"});
    EXPECT_EQ(QDir(dlg.directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
}

TEST(Questions, ButtonsAndTheCloseBox) {
    // Closing the box (Escape, the close box) answers No to a Yes/No question
    // and Cancel to a Yes/No/Cancel one.
    struct Case {
        bool withCancel;
        QMessageBox::StandardButton click; // NoButton = close the box
        Answer expected;
    } cases[] = {
        {false, QMessageBox::Yes, Answer::Yes},
        {false, QMessageBox::No, Answer::No},
        {false, QMessageBox::NoButton, Answer::No},
        {true, QMessageBox::No, Answer::No},
        {true, QMessageBox::Cancel, Answer::Cancel},
        {true, QMessageBox::NoButton, Answer::Cancel},
    };
    QtDocumentUi qui;
    for (const Case& c : cases) {
        QString title, text;
        // title and text can be captured by reference because Ask() blocks until the box is
        // finished, so they outlive the callback. They are read while the box is still up.
        WhenModal<QMessageBox>([&title, &text, c](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            // Closing a QMessageBox counts as pressing its escape button, which is Cancel when
            // there is one and No otherwise.
            if (c.click == QMessageBox::NoButton)
                box->close();
            else
                box->button(c.click)->click();
        });
        EXPECT_EQ(qui.Ask(IDS_SAVE_FILE_QUESTION, "Do you want to save file?", c.withCancel), c.expected)
            << c.withCancel << " " << c.click;
        EXPECT_EQ(title, "Tarvex");
        EXPECT_EQ(text, "Do you want to save file?");
    }
}

TEST(Messages, IconFollowsTheKind) {
    struct Case {
        MessageIcon icon;
        QMessageBox::Icon expected;
    } cases[] = {
        {MessageIcon::Information, QMessageBox::Information},
        {MessageIcon::Warning, QMessageBox::Warning},
        {MessageIcon::Error, QMessageBox::Critical},
    };
    QtDocumentUi qui;
    for (const Case& c : cases) {
        // Starting from NoIcon, which no case expects, makes the comparison fail if the callback
        // did not run.
        QMessageBox::Icon shown = QMessageBox::NoIcon;
        WhenModal<QMessageBox>([&shown](QMessageBox* box) {
            shown = box->icon();
            box->close();
        });
        qui.ShowMessage(IDS_SAVE_FAILED, "Failure to save the file.", c.icon);
        EXPECT_EQ(shown, c.expected);
    }
}

TEST(PresetName, ProposalLocationsAndRefusedNames) {
    CPresetNameDlg dlg(nullptr, "Idle", "Cars", {"Bikes", "Cars"});
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Please enter name of preset file");
    EXPECT_EQ(dlg.NameEdit()->text(), "Idle");
    EXPECT_EQ(dlg.LocationBox()->currentText(), "Cars");
    EXPECT_NE(dlg.LocationBox()->findText("Bikes"), -1);

    // Empty names and names that would leave the presets folder keep the
    // dialog open.
    for (const char* bad : {"", "a/b", ".hidden"}) {
        dlg.NameEdit()->setText(bad);
        dlg.accept();
        EXPECT_TRUE(dlg.isVisible()) << bad;
    }
    dlg.NameEdit()->setText("Engine");
    // The name is valid by now, so this refusal comes from the location alone. The box is
    // editable, which lets setCurrentText() enter text that is not in its list.
    dlg.LocationBox()->setCurrentText("../up");
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());

    // A location of one's own may be typed; an empty one is the folder itself.
    dlg.LocationBox()->setCurrentText("Trucks");
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Name(), "Engine");
    EXPECT_EQ(dlg.Location(), "Trucks");
}

TEST(PresetName, AskPresetNameRunsTheDialog) {
    QtDocumentUi qui;
    std::string name = "Old", location;
    WhenModal<CPresetNameDlg>([](CPresetNameDlg* d) {
        d->NameEdit()->setText("New");
        d->LocationBox()->setCurrentText("Bikes");
        d->accept();
    });
    ASSERT_TRUE(qui.AskPresetName(name, location, {"Bikes"}));
    EXPECT_EQ(name, "New");
    EXPECT_EQ(location, "Bikes");

    WhenModal<CPresetNameDlg>([](CPresetNameDlg* d) { d->reject(); });
    EXPECT_FALSE(qui.AskPresetName(name, location, {}));
    // Cancelling leaves the caller's string alone: it still holds "New" from the accepted round.
    EXPECT_EQ(name, "New");
}

} // namespace
