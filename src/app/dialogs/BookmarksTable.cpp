/*
 * Shows the bookmark list in a popup table and turns mouse, key and menu input into changes of
 * that list or signals to the owner. The rows are copies that Reload rebuilds; a row number is
 * also the bookmark's index, which SetComment, DeleteBookmark and MoveTo rely on. Edited comments
 * and single deletions go straight to the list and emit Changed, while moving and deleting all are
 * left to the receivers of the signals. The list is held by reference and must outlive the table.
 */
#include "app/dialogs/BookmarksTable.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>

#include "app/base/DialogTexts.h"
#include "platform/Strings.h"

namespace tarvex {

CBookmarksTable::CBookmarksTable(CBookmarkList& bookmarks, uint32_t sampleRate, QWidget* parent)
    : QTableWidget(parent), bookmarks_(bookmarks), rate_(sampleRate) {
    // A popup is a window of its own even with a parent, so ShowOver can place it in global
    // coordinates, and a click outside closes it.
    setWindowFlags(Qt::Popup);
    setColumnCount(2);
    QString headings = QString::fromStdString(LoadText(61248));
    if (headings.isEmpty()) headings = "Position\nComments";
    setHorizontalHeaderLabels(headings.split('\n'));
    horizontalHeader()->setSectionsClickable(false);
    setColumnWidth(0, 94);
    setColumnWidth(1, 480);
    verticalHeader()->hide();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setShowGrid(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(this, &QTableWidget::itemDoubleClicked, this, [this](QTableWidgetItem* item) {
        if (item->column() == 1)
            editItem(item);
        else
            MoveToSelected();
    });
    // Qt emits this for changes made by code too; filling_ keeps the rows set in Reload from being
    // written back as comments.
    connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (filling_ || item->column() != 1) return;
        if (bookmarks_.SetComment(item->row(), item->text().toStdString())) emit Changed();
    });
    Reload();
}

void CBookmarksTable::Reload() {
    filling_ = true;
    const std::vector<CBookmark>& marks = bookmarks_.Bookmarks();
    setRowCount(int(marks.size()));
    for (int i = 0; i < int(marks.size()); ++i) {
        auto* time = new QTableWidgetItem(QString::fromStdString(BookmarkTimeText(marks[size_t(i)].position, rate_)));
        time->setFlags(time->flags() & ~Qt::ItemIsEditable);
        setItem(i, 0, time);
        setItem(i, 1, new QTableWidgetItem(QString::fromStdString(TextFromFile(marks[size_t(i)].comment))));
    }
    // The times as wide as they are (the font may be larger than the
    // table's 94 pixels assume), again after every change of the rows.
    resizeColumnToContents(0);
    setColumnWidth(0, std::max(columnWidth(0), 94));
    if (bookmarks_.Current() >= 0 && bookmarks_.Current() < rowCount()) {
        selectRow(bookmarks_.Current());
        setCurrentCell(bookmarks_.Current(), 0);
    }
    filling_ = false;
}

void CBookmarksTable::ShowOver(const QRect& area) {
    // As large as the header, the rows and the columns (measured as they
    // are now, not as defaults), within the area; a scroll bar only for what
    // does not fit, and room made for it.
    ensurePolished();
    int contentWidth = 0, contentHeight = 0;
    for (int c = 0; c < columnCount(); ++c) contentWidth += columnWidth(c);
    for (int r = 0; r < rowCount(); ++r) contentHeight += rowHeight(r);
    const int frame = 2 * frameWidth();
    // An area 400 high allows 368, one 80 high allows 60, and one 50 high allows 50, since the
    // area itself is the last limit.
    const int maxWidth = std::max(1, area.width()), maxHeight = std::min(area.height(), std::max(60, area.height() - 32));
    int width = contentWidth + frame;
    int height = contentHeight + horizontalHeader()->sizeHint().height() + frame;
    bool vertical = false, horizontal = false;
    // Each bar takes room in the other direction: a vertical one widens the table, which may call
    // for a horizontal one, whose height may then call for the vertical one. The vertical test
    // comes first, so that last case needs the second pass; the flags keep a bar from being
    // counted twice.
    for (int pass = 0; pass < 2; ++pass) {
        if (!vertical && height > maxHeight) {
            vertical = true;
            width += verticalScrollBar()->sizeHint().width();
        }
        if (!horizontal && width > maxWidth) {
            horizontal = true;
            height += horizontalScrollBar()->sizeHint().height();
        }
    }
    setGeometry(area.left(), area.top(), std::min(width, maxWidth), std::min(height, std::max(1, maxHeight)));
    show();
    setFocus();
    if (currentRow() >= 0) scrollTo(model()->index(currentRow(), 0));
}

void CBookmarksTable::MoveToSelected() {
    // Read the row first and hide before the signal, so that the popup is gone when the receivers
    // move the view.
    const int row = currentRow();
    hide();
    if (row >= 0) emit MoveTo(row);
}

void CBookmarksTable::DeleteSelected() {
    const int row = currentRow();
    if (row < 0 || !bookmarks_.DeleteBookmark(row)) return;
    emit Changed();
    if (bookmarks_.Count() == 0) {
        hide();
        return;
    }
    // The bookmarks after the deleted one now have an index one lower, so the rows are rebuilt to
    // match again.
    Reload();
}

void CBookmarksTable::keyPressEvent(QKeyEvent* e) {
    // While a comment is being edited, Enter, Escape and Delete must not move, close or delete.
    if (state() == QAbstractItemView::EditingState) return QTableWidget::keyPressEvent(e);
    switch (e->key()) {
    case Qt::Key_Return: case Qt::Key_Enter: MoveToSelected(); return;
    case Qt::Key_Escape: hide(); return;
    case Qt::Key_Delete: DeleteSelected(); return;
    default: QTableWidget::keyPressEvent(e);
    }
}

void CBookmarksTable::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    QAction* del = menu.addAction(MenuItemText("menu171.32819", "Delete\t (Del)"));
    QAction* edit = menu.addAction(MenuItemText("menu171.32820", "Change comment"));
    QAction* move = menu.addAction(MenuItemText("menu171.32821", "Move to ..\t(Enter)"));
    QAction* all = menu.addAction(MenuItemText("menu171.32827", "Delete all"));
    QAction* chosen = menu.exec(e->globalPos());
    if (chosen == del) {
        DeleteSelected();
    } else if (chosen == edit) {
        // The switched-off edit triggers stop only edits begun by user input; this explicit call
        // still opens the editor.
        if (currentRow() >= 0) editItem(item(currentRow(), 1));
    } else if (chosen == move) {
        MoveToSelected();
    } else if (chosen == all) {
        hide();
        emit DeleteAllAsked();
    }
}

} // namespace tarvex
