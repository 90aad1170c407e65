#pragma once
// The "Values types setup" dialog: the types of ValTypes.ini and the *.vrt
// files in a list of names and units, the selected type's formula below it.
// Names and units are edited in place (Insert or "Add" appends a row, Enter
// edits the name, Right the unit, a double click the cell; Enter or leaving
// the field keeps the text, Escape drops it). OK writes every row into
// ValTypes.ini.
#include <QDialog>
#include <QPointer>

#include <string>
#include <vector>

#include "valuetypes/ValueTypes.h"

#include <QLineEdit>
class QPushButton;
class QTableWidget;

namespace tarvex {

class DocumentUi;

class CValueTypesDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr unsigned kDialogId = 183;
    enum Control : unsigned { kList = 1170, kFormula = 1171, kAdd = 4, kDelete = 3 };

    CValueTypesDialog(DocumentUi& ui, ValueTypeFolders folders, QWidget* parent = nullptr);
    ~CValueTypesDialog() override;

    QTableWidget* List() const { return list_; }
    QLineEdit* FormulaEdit() const { return formula_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* DeleteButton() const { return delete_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }
    // The in-place editor while a cell is edited, else null.
    QLineEdit* CellEditor() const { return editor_; }
    int EditedColumn() const { return editColumn_; }

    // The rows as they stand (the formula field not yet committed).
    std::vector<ValueType> Rows() const;

    // Appends an empty row and edits its name ("Add", Insert).
    void AddRow();
    // Asks, then removes the selected row ("Delete", the Delete key).
    void DeleteRow();
    // Edits a cell in place: column 0 the name, 1 the unit.
    void EditCell(int row, int column);
    // Saves as OK does; the dialog closes unless the save was refused or
    // failed.
    void Save();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void Fill();
    void AppendRow(const ValueType& t);
    void SelectionChanged();
    // Puts a changed formula field into the row it belongs to; false (and a
    // message) when the text cannot be stored.
    bool CommitFormula();
    void CommitEditor(bool keep);
    void SizeColumns();
    // A text for a field that cannot be stored: the message, and false.
    bool Acceptable(TypeField field, const QString& text);

    DocumentUi& ui_;
    ValueTypeFolders folders_;
    QTableWidget* list_ = nullptr;
    QLineEdit* formula_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPointer<QLineEdit> editor_;
    int editRow_ = -1, editColumn_ = -1;
    bool committing_ = false;
    int selected_ = -1;          // the row whose formula the field shows
    bool formulaChanged_ = false; // edited since that row was selected
};

} // namespace tarvex
