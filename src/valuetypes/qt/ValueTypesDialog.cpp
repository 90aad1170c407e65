/*
 * Lets the user edit the value types in a table of names and units, with one field below for the
 * selected row's formula. The table items are the working copy: Fill loads them, the cell editor
 * and the formula field write into them, and Save reads them back through Rows and has them
 * written. selected_ is the row the formula field belongs to and formulaChanged_ tells that it
 * holds typed text not yet stored, so both must be brought up to date before rows go or are read.
 * One cell editor exists at a time, opened by EditCell and closed by CommitEditor.
 */
#include "valuetypes/qt/ValueTypesDialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/base/DialogTexts.h"
#include "platform/IniFile.h"
#include "platform/Strings.h"
#include "storage/DocumentUi.h"

namespace tarvex {

namespace {

// The formula has no column of its own: it hangs on the name item under this role, and an item
// without the data has no formula.
constexpr int kFormulaRole = Qt::UserRole;

QString Line(unsigned id, int line) { return QString::fromStdString(TextLine(LoadText(id), line)); }

} // namespace

CValueTypesDialog::CValueTypesDialog(DocumentUi& ui, ValueTypeFolders folders, QWidget* parent)
    : QDialog(parent), ui_(ui), folders_(std::move(folders)) {
    setWindowTitle(DialogText(kDialogId, 0, "Values types setup"));
    auto* layout = new QVBoxLayout(this);

    list_ = new QTableWidget(0, 2, this);
    list_->setObjectName(QStringLiteral("list"));
    list_->setHorizontalHeaderLabels({Line(IDS_VALUE_TYPE_COLUMNS, 0), Line(IDS_VALUE_TYPE_COLUMNS, 1)});
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setShowGrid(true);
    list_->setWordWrap(false);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
    list_->horizontalHeader()->setSectionsClickable(false);
    list_->horizontalHeader()->setHighlightSections(false);
    list_->horizontalHeader()->setStretchLastSection(false);
    // The bar is permanently there, so SizeColumns can subtract its width without asking whether
    // it shows.
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The selection stays visible while another control has the focus.
    QPalette p = list_->palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    list_->setPalette(p);
    list_->installEventFilter(this);
    // Keys arrive at the table itself but mouse events at its viewport, so both are watched.
    list_->viewport()->installEventFilter(this);
    connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) { EditCell(row, column); });
    connect(list_, &QTableWidget::itemSelectionChanged, this, &CValueTypesDialog::SelectionChanged);
    layout->addWidget(list_, 1);

    layout->addWidget(new QLabel(DialogText(kDialogId, 65535, "Formula:"), this));
    formula_ = new QLineEdit(this);
    formula_->setObjectName(QStringLiteral("formula"));
    formula_->setEnabled(false);
    // textEdited comes from the user's typing and not from setText, so loading another row's
    // formula does not count as a change.
    connect(formula_, &QLineEdit::textEdited, this, [this] { formulaChanged_ = true; });
    layout->addWidget(formula_);

    auto* buttons = new QHBoxLayout;
    add_ = new QPushButton(DialogText(kDialogId, kAdd, "Add"), this);
    delete_ = new QPushButton(DialogText(kDialogId, kDelete, "Delete"), this);
    ok_ = new QPushButton(DialogText(kDialogId, 1, "OK"), this);
    cancel_ = new QPushButton(DialogText(kDialogId, 2, "Cancel"), this);
    for (QPushButton* b : {add_, delete_, ok_, cancel_}) {
        // Otherwise a button with the focus would become the default one and take Enter from OK.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    ok_->setDefault(true);
    connect(add_, &QPushButton::clicked, this, &CValueTypesDialog::AddRow);
    connect(delete_, &QPushButton::clicked, this, &CValueTypesDialog::DeleteRow);
    connect(ok_, &QPushButton::clicked, this, &CValueTypesDialog::Save);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    layout->addLayout(buttons);

    // 227 x 142 dialog units.
    resize(qMax(340, sizeHint().width()), 250);
    FitTitleWidth(this);
    // Comes last, because it ends in SelectionChanged, which needs the formula field.
    Fill();
}

CValueTypesDialog::~CValueTypesDialog() = default;

void CValueTypesDialog::Fill() {
    // Types that lack a unit or formula are listed too, so that they can be completed here.
    for (const ValueType& t : ReadValueTypes(folders_)) AppendRow(t);
    list_->clearSelection();
    list_->setCurrentCell(-1, -1);
    // Called directly, since clearing a selection that is already empty sends no signal.
    SelectionChanged();
}

void CValueTypesDialog::AppendRow(const ValueType& t) {
    const int row = list_->rowCount();
    list_->insertRow(row);
    auto* name = new QTableWidgetItem(QString::fromStdString(t.name));
    // An empty formula is left unset rather than stored as an empty text, because CommitEditor
    // asks whether the data is valid.
    if (!t.formula.empty()) name->setData(kFormulaRole, QString::fromStdString(t.formula));
    list_->setItem(row, 0, name);
    list_->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(t.unit)));
}

std::vector<ValueType> CValueTypesDialog::Rows() const {
    std::vector<ValueType> rows;
    for (int r = 0; r < list_->rowCount(); ++r) {
        ValueType t;
        // A name of nothing but spaces becomes empty here, which Save refuses. The unit is taken
        // as it stands.
        t.name = list_->item(r, 0)->text().trimmed().toStdString();
        t.unit = list_->item(r, 1)->text().toStdString();
        t.formula = list_->item(r, 0)->data(kFormulaRole).toString().toStdString();
        rows.push_back(std::move(t));
    }
    return rows;
}

void CValueTypesDialog::SizeColumns() {
    // The unit column as wide as its caption and 14 pixels, the name column
    // the rest of the client width.
    const int unit = list_->horizontalHeader()->fontMetrics().horizontalAdvance(Line(IDS_VALUE_TYPE_COLUMNS, 1)) + 14;
    // What is left inside the frame and beside the scroll bar: a list 340 wide with a frame of 1
    // and a bar of 16 has 322 pixels. A unit caption of 30 gives that column 44 and the name
    // column 278.
    const int width = list_->width() - 2 * list_->frameWidth() - style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    list_->setColumnWidth(1, unit);
    list_->setColumnWidth(0, qMax(20, width - unit));
}

void CValueTypesDialog::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    SizeColumns();
}

void CValueTypesDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    SizeColumns();
}

bool CValueTypesDialog::Acceptable(TypeField field, const QString& text) {
    const std::string bytes = text.toStdString();
    // The length passed on is that of the QString, in UTF-16 units and not UTF-8 bytes: a "µ"
    // counts as 1 though it takes two bytes.
    switch (CheckTypeText(field, bytes, size_t(text.size()))) {
    case TypeTextFault::None:
    // An empty text passes, since a unit or formula may be missing; empty names are dealt with by
    // CommitEditor and Save.
    case TypeTextFault::Empty:
        return true;
    case TypeTextFault::TooLong:
        ui_.ShowMessage(IDS_TYPE_TEXT_TOO_LONG,
                        FormatText(IDS_TYPE_TEXT_TOO_LONG,
                                   (long long)(field == TypeField::Unit ? kMaxUnitChars : kMaxFormulaChars))
                            .toStdString(),
                        MessageIcon::Warning);
        return false;
    // A "]" or a line break, which the file format cannot hold.
    default:
        ui_.ShowMessage(IDS_TYPE_TEXT_REFUSED, LoadText(IDS_TYPE_TEXT_REFUSED), MessageIcon::Warning);
        return false;
    }
}

bool CValueTypesDialog::CommitFormula() {
    if (!formulaChanged_) return true;
    // Cleared before the check, so a refused text is reported once and not again at the next
    // change of selection.
    formulaChanged_ = false;
    if (selected_ < 0 || selected_ >= list_->rowCount()) return true;
    const QString text = formula_->text();
    // The row keeps the formula it had, and the caller learns that the typed one was not taken.
    if (!Acceptable(TypeField::Formula, text)) return false;
    // An emptied field removes the data altogether, so that the row counts as one without a
    // formula.
    list_->item(selected_, 0)->setData(kFormulaRole, text.isEmpty() ? QVariant() : QVariant(text));
    return true;
}

void CValueTypesDialog::SelectionChanged() {
    const int row = list_->selectionModel()->selectedRows().isEmpty() ? -1 : list_->currentRow();
    // Called again for the same row, it must not reload the field, which would wipe out what is
    // being typed.
    if (row == selected_ && formula_->isEnabled() == (row >= 0)) return;
    // The field still holds the former row's text at this point, so it is stored under the old
    // selected_ before that changes.
    if (selected_ >= 0 && selected_ < list_->rowCount()) CommitFormula();
    formulaChanged_ = false;
    selected_ = row;
    if (row < 0) {
        formula_->clear();
        formula_->setEnabled(false);
        return;
    }
    const QString text = list_->item(row, 0)->data(kFormulaRole).toString();
    // A formula from a file is shown whole, however long it is.
    formula_->setMaxLength(std::max<int>(32767, int(text.size())));
    formula_->setText(text);
    formula_->setEnabled(true);
}

void CValueTypesDialog::AddRow() {
    // Closing the open editor can remove a row that was left blank, so it is done before the new
    // row's number is taken.
    if (editor_) CommitEditor(true);
    AppendRow(ValueType{});
    const int row = list_->rowCount() - 1;
    list_->setCurrentCell(row, 0);
    // Straight into the name: a new row closed without one is removed again by CommitEditor.
    EditCell(row, 0);
}

void CValueTypesDialog::DeleteRow() {
    // What was being typed is given up. selected_ is read afterwards, because a blank new row may
    // go in this call.
    if (editor_) CommitEditor(false);
    const int row = selected_;
    if (row < 0 || row >= list_->rowCount()) return;
    if (ui_.Ask(IDS_DELETE_ITEM_QUESTION, LoadText(IDS_DELETE_ITEM_QUESTION), false) != Answer::Yes) return;
    // Both are reset before the removal, which can itself set off SelectionChanged. If row 2 goes,
    // the old row 3 becomes row 2, and a pending formula of the deleted type would be stored
    // there.
    formulaChanged_ = false;
    selected_ = -1;
    list_->removeRow(row);
    // The rows below have moved up by one, so the formula field is matched to the selection once
    // more.
    SelectionChanged();
}

void CValueTypesDialog::EditCell(int row, int column) {
    if (row < 0 || row >= list_->rowCount() || column < 0 || column > 1) return;
    if (editor_) CommitEditor(true);
    QTableWidgetItem* item = list_->item(row, column);
    // Scrolling comes first, because the editor is placed by where the cell is on the viewport at
    // that moment.
    list_->scrollToItem(item);
    editRow_ = row;
    editColumn_ = column;
    editor_ = new QLineEdit(item->text(), list_->viewport());
    editor_->setObjectName(QStringLiteral("cellEditor"));
    editor_->setFont(font());
    editor_->setFrame(true);
    // Two pixels more above and below make room for the editor's frame: a cell 20 high gets an
    // editor of 24.
    editor_->setGeometry(list_->visualItemRect(item).adjusted(0, -2, 0, 2));
    editor_->installEventFilter(this);
    editor_->show();
    editor_->setFocus();
    editor_->selectAll();
}

// Closes the cell editor, storing its text if `keep` is set. Moving the focus and hiding the field
// can lead back here through FocusOut; committing_ and the early reset of editor_ stop a second
// pass.
void CValueTypesDialog::CommitEditor(bool keep) {
    if (!editor_ || committing_) return;
    committing_ = true;
    QLineEdit* editor = editor_;
    const QString text = editor->text();
    const int row = editRow_, column = editColumn_;
    editor_ = nullptr;
    editRow_ = editColumn_ = -1;
    editor->removeEventFilter(this);
    // The focus goes back to the list before the field goes, so that it
    // does not wander (and move the list's current row) on its way.
    if (editor->hasFocus()) list_->setFocus(Qt::OtherFocusReason);
    editor->hide();
    // Not deleted at once, because this may be running inside the editor's own key or focus event.
    editor->deleteLater();
    if (keep && row >= 0 && row < list_->rowCount()) {
        // A unit may be emptied, while a blank name leaves the cell's former name in place.
        if (column == 1) {
            if (Acceptable(TypeField::Unit, text)) list_->item(row, 1)->setText(text);
        } else if (!text.trimmed().isEmpty()) {
            if (Acceptable(TypeField::Name, text.trimmed())) list_->item(row, 0)->setText(text.trimmed());
        }
    }
    // A new row left without a name, unit or formula is dropped.
    if (column == 0 && row >= 0 && row < list_->rowCount() && list_->item(row, 0)->text().trimmed().isEmpty() &&
        list_->item(row, 1)->text().isEmpty() && !list_->item(row, 0)->data(kFormulaRole).isValid() &&
        !(row == selected_ && formulaChanged_ && !formula_->text().isEmpty())) {
        // Insert followed by Escape ends here: the row has no name, unit or formula and goes. A
        // formula typed for it but not yet stored would have kept it. As in DeleteRow, the state
        // is reset before the removal.
        if (row == selected_) {
            formulaChanged_ = false;
            selected_ = -1;
        }
        list_->removeRow(row);
        SelectionChanged();
    }
    // If the focus ended up nowhere, the list takes it, so that its keys go on working.
    if (!list_->hasFocus() && QApplication::focusWidget() == nullptr) list_->setFocus(Qt::OtherFocusReason);
    committing_ = false;
}

void CValueTypesDialog::Save() {
    // An open cell and the formula field are stored first, since Rows reads the table items alone.
    // A refused formula ends the save with the dialog still open.
    if (editor_) CommitEditor(true);
    if (list_->rowCount() == 0) return;
    if (!CommitFormula()) return;
    const std::vector<ValueType> rows = Rows();
    // A row without a name would make an empty section, which loses the
    // types after it for other readers: it is not saved.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].name.empty()) {
            ui_.ShowMessage(IDS_ITEM_NO_NAME, FormatText(IDS_ITEM_NO_NAME, (long long)i).toStdString(),
                            MessageIcon::Warning);
            // The row in question is made current, so the user can name it and try again.
            list_->setCurrentCell(int(i), 0);
            return;
        }
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        // A missing formula is a warning and no obstacle: the type is saved, but the indicators do
        // not offer it. One message stands for however many such rows there are.
        if (rows[i].formula.empty()) {
            ui_.ShowMessage(IDS_ITEM_NO_FORMULA, FormatText(IDS_ITEM_NO_FORMULA, (long long)i).toStdString(),
                            MessageIcon::Warning);
            break;
        }
    }
    // Names compare without regard to case in the file: a second row of a
    // name ends up in the first one's section.
    bool warned = false;
    // Each name is compared with those before it: for "Temp", "Flow" and "TEMP" the match comes at
    // i = 2, j = 0. The first pair found ends the search, and saving goes on.
    for (size_t i = 1; i < rows.size() && !warned; ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (EqualsNoCase(rows[i].name, rows[j].name)) {
                ui_.ShowMessage(IDS_DUPLICATE_TYPE_NAME,
                                FormatText(IDS_DUPLICATE_TYPE_NAME, (long long)i).toStdString(), MessageIcon::Warning);
                warned = true;
                break;
            }
        }
    }
    // An answer other than Yes gives up the whole dialog, and nothing is written.
    if (ui_.Ask(IDS_OVERWRITE_SETTINGS_QUESTION, LoadText(IDS_OVERWRITE_SETTINGS_QUESTION), false) != Answer::Yes) {
        reject();
        return;
    }
    std::string error;
    if (!SaveValueTypes(folders_.user, rows, &error)) {
        ui_.ShowMessage(IDS_TYPE_SAVE_FAILED,
                        FormatText(IDS_TYPE_SAVE_FAILED, QString::fromStdString(error)).toStdString(),
                        MessageIcon::Error);
        // The dialog stays open with its rows, so the edits are not lost and the save can be tried
        // again.
        return;
    }
    accept();
}

bool CValueTypesDialog::eventFilter(QObject* watched, QEvent* e) {
    if (editor_ && watched == editor_) {
        if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                CommitEditor(true);
                // The key stops here; passed on, Enter could press the default OK button.
                return true;
            }
            if (key == Qt::Key_Escape) {
                // Returning true also keeps Escape from closing the dialog: it ends just the cell
                // edit.
                CommitEditor(false);
                return true;
            }
        } else if (e->type() == QEvent::FocusOut) {
            // A click elsewhere keeps the text, and the field still gets the event, since this
            // branch returns false.
            CommitEditor(true);
        }
        return false;
    }
    if (watched == list_ && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        switch (key) {
        case Qt::Key_Insert: AddRow(); return true;
        case Qt::Key_Delete: DeleteRow(); return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (selected_ >= 0) EditCell(selected_, 0);
            // Taken even when no row is selected, so that Enter in the list does not press OK.
            return true;
        case Qt::Key_Right:
            if (selected_ >= 0) EditCell(selected_, 1);
            return true;
        default: break;
        }
    }
    if (watched == list_->viewport() && e->type() == QEvent::MouseButtonDblClick) {
        const auto* m = static_cast<QMouseEvent*>(e);
        // A double click beside the rows adds one; on a cell it goes on to the table, which
        // answers with cellDoubleClicked.
        if (!list_->indexAt(m->position().toPoint()).isValid()) {
            AddRow();
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

void CValueTypesDialog::keyPressEvent(QKeyEvent* e) {
    // For Insert while the focus is outside the list, on a button for instance. In the list
    // eventFilter takes the key first, so one press does not add two rows.
    if (e->key() == Qt::Key_Insert) {
        AddRow();
        return;
    }
    QDialog::keyPressEvent(e);
}

} // namespace tarvex
