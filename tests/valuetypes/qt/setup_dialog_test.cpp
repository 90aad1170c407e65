// The "Values types setup" dialog driven with keys and the mouse in the
// offscreen window: in-place editing, refusals, deleting, and saving.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <sys/stat.h>

#include "platform/Strings.h"
#include "valuetypes/qt/ValueTypesDialog.h"
#include "valuetypes/qt/ValueTypesTestSupport.h"

using namespace tarvex;
using namespace tarvex::test;

namespace {

struct SetupDialog : ::testing::Test {
    void Open(const std::string& types) {
        if (!types.empty()) folder.Write(kValueTypesFile, types);
        dlg = std::make_unique<CValueTypesDialog>(ui, folder.Folders());
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        list = dlg->List();
    }
    QString Cell(int row, int column) const { return list->item(row, column)->text(); }
    void Select(int row) {
        list->setFocus();
        list->setCurrentCell(row, 0);
    }
    // Types into the cell editor and ends with `key`.
    void Type(const QString& text, Qt::Key key) {
        QLineEdit* e = dlg->CellEditor();
        ASSERT_NE(e, nullptr);
        e->selectAll();
        QTest::keyClicks(e, text);
        QTest::keyClick(e, key);
    }

    TypeFolder folder;
    ScriptedUi ui;
    std::unique_ptr<CValueTypesDialog> dlg;
    QTableWidget* list = nullptr;
};

} // namespace

TEST_F(SetupDialog, EditsInPlaceWithTheKeys) {
    Open("[Pressure]\nUnit=bar\nFormula=x*0.25-1\n");
    EXPECT_EQ(dlg->windowTitle(), "Values types setup");
    EXPECT_TRUE(list->showGrid());
    EXPECT_EQ(list->horizontalHeaderItem(0)->text(), "Settings name");
    EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "Unit");
    EXPECT_FALSE(list->horizontalHeader()->sectionsClickable());
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_FALSE(dlg->FormulaEdit()->isEnabled()) << "nothing selected";

    // Insert: a new row with its name edited; Enter keeps the name.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Insert);
    ASSERT_EQ(list->rowCount(), 2);
    ASSERT_EQ(dlg->EditedColumn(), 0);
    Type("Temp", Qt::Key_Return);
    EXPECT_EQ(Cell(1, 0), "Temp");
    EXPECT_EQ(dlg->CellEditor(), nullptr);
    // Right edits the unit; Escape drops the text, Enter keeps it.
    QTest::keyClick(list, Qt::Key_Right);
    ASSERT_EQ(dlg->EditedColumn(), 1);
    Type("K", Qt::Key_Escape);
    EXPECT_EQ(Cell(1, 1), "");
    EXPECT_TRUE(dlg->isVisible()) << "Escape in the field does not close the dialog";
    QTest::keyClick(list, Qt::Key_Right);
    Type("\xC2\xB0""C", Qt::Key_Return);
    EXPECT_EQ(Cell(1, 1), QString::fromUtf8("\xC2\xB0""C"));
    // The formula field belongs to the selected row and is kept when another
    // row is selected.
    ASSERT_TRUE(dlg->FormulaEdit()->isEnabled());
    QTest::keyClicks(dlg->FormulaEdit(), "sqrt(x)");
    Select(0);
    EXPECT_EQ(dlg->FormulaEdit()->text(), "x*0.25-1");
    Select(1);
    EXPECT_EQ(dlg->FormulaEdit()->text(), "sqrt(x)");

    // Enter edits the name; an empty name leaves the old one on a row that
    // has a unit; leaving the field keeps the text.
    QTest::keyClick(list, Qt::Key_Return);
    Type("", Qt::Key_Return);
    EXPECT_EQ(Cell(1, 0), "Temp");
    dlg->EditCell(1, 0);
    dlg->CellEditor()->setText("Temperature");
    dlg->FormulaEdit()->setFocus();
    EXPECT_EQ(dlg->CellEditor(), nullptr);
    EXPECT_EQ(Cell(1, 0), "Temperature");

    // An abandoned new row goes; a double click on empty space adds one.
    dlg->AddRow();
    ASSERT_EQ(list->rowCount(), 3);
    Type("", Qt::Key_Return);
    EXPECT_EQ(list->rowCount(), 2);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, list->viewport()->height() - 5));
    EXPECT_EQ(list->rowCount(), 3);
    EXPECT_EQ(dlg->EditedColumn(), 0);
    Type("", Qt::Key_Escape);
    EXPECT_EQ(list->rowCount(), 2);
    // A double click on a cell edits it.
    const QRect unit = list->visualItemRect(list->item(0, 1));
    // As a mouse sends it: a click, then the double click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, unit.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, unit.center());
    EXPECT_EQ(dlg->EditedColumn(), 1);
    Type("psi", Qt::Key_Return);
    EXPECT_EQ(Cell(0, 1), "psi");
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(SetupDialog, RefusesWhatCannotBeStored) {
    Open("[Pressure]\nUnit=bar\nFormula=x*0.25-1\n");
    dlg->EditCell(0, 0);
    Type("Pres]sure", Qt::Key_Return);
    EXPECT_EQ(Cell(0, 0), "Pressure");
    dlg->EditCell(0, 1);
    dlg->CellEditor()->setText(QString(64, QLatin1Char('u')));
    QTest::keyClick(dlg->CellEditor(), Qt::Key_Return);
    EXPECT_EQ(Cell(0, 1), "bar");
    EXPECT_EQ(ui.shown, (std::vector<unsigned>{IDS_TYPE_TEXT_REFUSED, IDS_TYPE_TEXT_TOO_LONG}));

    // A formula past 1023 characters is refused and the old one kept; OK
    // does not save then.
    Select(0);
    dlg->FormulaEdit()->setText(QString(1024, QLatin1Char('x')));
    QTest::keyClicks(dlg->FormulaEdit(), "1"); // an edit, as the user makes it
    dlg->OkButton()->click();
    EXPECT_EQ(ui.shown.back(), unsigned(IDS_TYPE_TEXT_TOO_LONG));
    EXPECT_TRUE(ui.asked.empty()) << "not saved";
    EXPECT_EQ(dlg->Rows()[0].formula, "x*0.25-1");
    EXPECT_NE(ui.texts.back().find("1023"), std::string::npos);
}

TEST_F(SetupDialog, ALongFormulaFromAFileIsShownAndSavedWhole) {
    const std::string formula = "x" + std::string(1600, '+') + "1";
    Open("[Long]\nUnit=u\nFormula=" + formula + "\n");
    Select(0);
    EXPECT_EQ(dlg->FormulaEdit()->text().toStdString(), formula);
    ui.answers = {Answer::Yes};
    dlg->OkButton()->click();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(ReadValueTypes(folder.Folders())[0].formula, formula);
}

TEST_F(SetupDialog, DeletesAndSaves) {
    folder.Write("shipped.vrt", "[Flow]\nUnit=l/min\nFormula=x*3\n[pressure]\nUnit=psi\nFormula=x*14.5\n");
    Open("[Pressure]\nUnit=bar\nFormula=x*0.25-1\n[Level]\nUnit=mm\nFormula=\n[Gone]\nUnit=g\nFormula=x\n");
    ASSERT_EQ(list->rowCount(), 5);

    Select(2);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(list->rowCount(), 5) << "answered No";
    ui.answers = {Answer::Yes};
    dlg->DeleteButton()->click();
    ASSERT_EQ(list->rowCount(), 4);
    EXPECT_EQ(ui.asked, (std::vector<unsigned>{IDS_DELETE_ITEM_QUESTION, IDS_DELETE_ITEM_QUESTION}));
    ui.asked.clear();

    // OK: warnings for the row without formula and the repeated name, then
    // the question; Yes writes every row, the shipped ones too.
    ui.answers = {Answer::Yes};
    dlg->OkButton()->click();
    EXPECT_EQ(ui.shown, (std::vector<unsigned>{IDS_ITEM_NO_FORMULA, IDS_DUPLICATE_TYPE_NAME}));
    EXPECT_NE(ui.texts[0].find("item number: 1"), std::string::npos) << ui.texts[0];
    EXPECT_NE(ui.texts[1].find("number: 3"), std::string::npos) << ui.texts[1];
    EXPECT_EQ(ui.asked, std::vector<unsigned>{IDS_OVERWRITE_SETTINGS_QUESTION});
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    const std::vector<ValueType> saved = ReadValueTypes({folder.user.path, ""});
    // ValTypes.ini now holds Pressure (with the later row's values), Level
    // and Flow; the shipped file is untouched and still read after it.
    ASSERT_GE(saved.size(), 3u);
    EXPECT_EQ(saved[0].name, "Pressure");
    EXPECT_EQ(saved[0].unit, "psi");
    EXPECT_EQ(saved[1].name, "Level");
    EXPECT_EQ(saved[2].name, "Flow");
    EXPECT_EQ(saved[2].file, folder.user.path + kValueTypesFile);
    EXPECT_EQ(folder.user.Read("shipped.vrt"), "[Flow]\nUnit=l/min\nFormula=x*3\n[pressure]\nUnit=psi\nFormula=x*14.5\n");
}

TEST_F(SetupDialog, NoAndAFailedSaveKeepTheFile) {
    const std::string old = "[Pressure]\nUnit=bar\nFormula=x*0.25-1\n";
    Open(old);
    dlg->EditCell(0, 1);
    Type("psi", Qt::Key_Return);
    dlg->OkButton()->click(); // No
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(folder.user.Read(kValueTypesFile), old);

    // ValTypes.ini cannot be replaced: the user is told and the dialog stays.
    TypeFolder other;
    mkdir((other.user.path + kValueTypesFile).c_str(), 0700);
    other.Write("mine.vrt", old);
    CValueTypesDialog second(ui, other.Folders());
    second.show();
    ui.answers = {Answer::Yes};
    second.OkButton()->click();
    EXPECT_EQ(ui.shown.back(), unsigned(IDS_TYPE_SAVE_FAILED));
    EXPECT_TRUE(second.isVisible());
    EXPECT_EQ(second.List()->rowCount(), 1);

    // An empty list saves nothing and the dialog stays.
    TypeFolder empty;
    CValueTypesDialog third(ui, empty.Folders());
    third.show();
    const size_t asked = ui.asked.size();
    third.OkButton()->click();
    EXPECT_TRUE(third.isVisible());
    EXPECT_EQ(ui.asked.size(), asked);
}
