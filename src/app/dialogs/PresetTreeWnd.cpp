/*
 * Shows the presets as a tree in a floating tool window and acts on the one picked, either loading
 * or deleting it by mode. BuildPresetTree or a caller supplies the data, FillPresetTree turns it
 * into items, and each preset item carries its reference and file path as item data. Clicks and
 * keys meet in Choose, which hides the window and queues ChoosePreset to emit the signal or delete
 * the file. ShowAt does not read the presets, so Rebuild or SetPresets has to come first.
 */
#include "app/dialogs/PresetTreeWnd.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/dialogs/FileDialogs.h"
#include "storage/DocumentUi.h"

namespace tarvex {

namespace {

// Folder items never get a PresetFileRole value, so its presence tells the two kinds apart; a null
// item counts as no preset.
bool IsPreset(const QTreeWidgetItem* item) { return item && item->data(0, PresetFileRole).isValid(); }

QTreeWidgetItem* PresetItem(const PresetEntry& e, PresetTreeMode mode, const QIcon& icon) {
    auto* item = new QTreeWidgetItem(QStringList(QString::fromStdString(e.title)));
    item->setIcon(0, icon);
    item->setData(0, PresetReferenceRole, QString::fromStdString(e.Reference()));
    item->setData(0, PresetFileRole, PathToQt(e.filePath));
    item->setData(0, PresetNumberRole, e.Number());
    item->setData(0, PresetReadOnlyRole, e.ReadOnly());
    // Read-only presets stay visible in delete mode but are greyed out, and Choose refuses them.
    if (mode == PresetTreeMode::Delete && e.ReadOnly()) item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
    return item;
}

// Names as the engine sorts them: without regard to case, then by spelling.
bool ItemLess(const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
    // "bass" and "Bass" compare equal without case, so the second comparison puts "Bass" first and
    // the order stays definite.
    const QString x = a->text(0), y = b->text(0);
    const int c = x.compare(y, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : x < y;
}

} // namespace

// Clearing deletes the old items, so no item pointer may be kept across a call. Only the top level
// is sorted, with folders and loose presets mixed by name; presets inside a folder keep the order
// they came in.
void FillPresetTree(QTreeWidget& tree, const PresetTree& presets, PresetTreeMode mode) {
    tree.clear();
    const QIcon folderIcon = tree.style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon presetIcon = tree.style()->standardIcon(QStyle::SP_FileIcon);
    QList<QTreeWidgetItem*> top;
    for (const PresetFolder& f : presets.folders) {
        auto* folder = new QTreeWidgetItem(QStringList(QString::fromStdString(f.name)));
        folder->setIcon(0, folderIcon);
        for (const PresetEntry& e : f.presets) folder->addChild(PresetItem(e, mode, presetIcon));
        top.append(folder);
    }
    for (const PresetEntry& e : presets.presets) top.append(PresetItem(e, mode, presetIcon));
    std::stable_sort(top.begin(), top.end(), ItemLess);
    tree.addTopLevelItems(top);
}

// Puts the window flush against the tool bar's inner side, following the cursor along the bar.
// QRect's right() and bottom() are the last pixels inside, hence the + 1 there and none at left()
// and top(). A right-hand bar at x 1800 and a window 300 wide give x 1500.
QPoint PresetTreePosition(Qt::ToolBarArea area, bool floating, const QRect& toolBar, const QPoint& cursor,
                          const QRect& screen, QSize size) {
    QPoint p = cursor;
    if (floating || area == Qt::TopToolBarArea)
        p = QPoint(cursor.x(), toolBar.bottom() + 1);
    else if (area == Qt::LeftToolBarArea)
        p = QPoint(toolBar.right() + 1, cursor.y());
    else if (area == Qt::RightToolBarArea)
        p = QPoint(toolBar.left() - size.width(), cursor.y());
    else if (area == Qt::BottomToolBarArea)
        p = QPoint(cursor.x(), toolBar.top() - size.height());
    return ClampPresetTree(p, screen, size);
}

QPoint ClampPresetTree(const QPoint& topLeft, const QRect& screen, QSize size) {
    // Right and bottom first, so that a screen smaller than the window shows
    // its top-left part.
    QPoint p = topLeft;
    // On a screen from 0 to 1919 a window 300 wide can start at 1620 at most, so x 1800 becomes
    // 1620. A window 2000 wide would give -80, which the outer max lifts to 0.
    p.setX(std::max(screen.left(), std::min(p.x(), screen.right() + 1 - size.width())));
    p.setY(std::max(screen.top(), std::min(p.y(), screen.bottom() + 1 - size.height())));
    return p;
}

CPresetTreeWnd::CPresetTreeWnd(DocumentUi& ui, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), ui_(ui) {
    setWindowTitle(QStringLiteral("Preset"));
    resize(kPresetTreeSize);
    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->setRootIsDecorated(true);
    // The tree has the focus while the window is open, so Return and Escape are caught here before
    // the tree handles them.
    tree_->installEventFilter(this);
    // Clicks on folders are left to the tree's own handling; only Return reaches the folder branch
    // of Choose.
    connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        if (IsPreset(item)) Choose(item);
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tree_);

    // Hidden when the application loses the focus, as a pop-up is.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) hide();
    });
}

void CPresetTreeWnd::Rebuild() { SetPresets(BuildPresetTree()); }

void CPresetTreeWnd::SetPresets(const PresetTree& presets) {
    // The copy lets SetMode refill the tree without building the presets again.
    presets_ = presets;
    FillPresetTree(*tree_, presets_, mode_);
}

void CPresetTreeWnd::SetMode(PresetTreeMode mode) {
    // Refilling drops the current item and the expanded folders, so an unchanged mode leaves the
    // tree alone.
    if (mode == mode_) return;
    mode_ = mode;
    FillPresetTree(*tree_, presets_, mode_);
}

void CPresetTreeWnd::ShowAt(const QPoint& topLeft, PresetTreeMode mode) {
    SetMode(mode);
    move(topLeft);
    show();
    // The frame (title bar and borders) is known once shown.
    const QScreen* screen = QGuiApplication::screenAt(topLeft);
    // No screen contains the point when it lies outside all of them; the window's own screen is
    // used then.
    if (!screen) screen = this->screen();
    if (screen) {
        const QRect frame = frameGeometry();
        const QPoint inside = ClampPresetTree(frame.topLeft(), screen->availableGeometry(), frame.size());
        // Moves by the difference between the wanted and the actual frame corner, and only when
        // the frame sticks out.
        if (inside != frame.topLeft()) move(pos() + (inside - frame.topLeft()));
    }
    raise();
    activateWindow();
    tree_->setFocus(Qt::PopupFocusReason);
    // Gives Return and the arrow keys an item to start from; an earlier choice that is still
    // current is kept.
    if (!tree_->currentItem() && tree_->topLevelItemCount() > 0) tree_->setCurrentItem(tree_->topLevelItem(0));
}

void CPresetTreeWnd::Choose(QTreeWidgetItem* item) {
    if (!item) return;
    if (!IsPreset(item)) {
        item->setExpanded(!item->isExpanded());
        return;
    }
    if (!(item->flags() & Qt::ItemIsEnabled)) return;
    // The texts are copied out now because the item may be gone by the time the queued call runs.
    const QString reference = item->data(0, PresetReferenceRole).toString();
    const QString file = item->data(0, PresetFileRole).toString();
    hide();
    // Handled after the click or key that chose it: the handling may rebuild
    // the tree, and the item view is still using the item.
    QMetaObject::invokeMethod(
        this, [this, reference, file] { ChoosePreset(reference, file); }, Qt::QueuedConnection);
}

void CPresetTreeWnd::ChoosePreset(const QString& reference, const QString& filePath) {
    // The mode is read when the queued call runs, not when the item was picked.
    if (mode_ == PresetTreeMode::Load) {
        emit presetChosen(reference, filePath);
        return;
    }
    // Any other status leaves the tree as it is and emits nothing. After a deletion the tree is
    // rebuilt first, so receivers of presetDeleted find it up to date.
    if (DeleteUserPreset(PathFromQt(filePath), ui_) == PresetDeleteStatus::Deleted) {
        Rebuild();
        emit presetDeleted(reference);
    }
}

bool CPresetTreeWnd::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tree_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            Choose(tree_->currentItem());
            // Returning true stops the key here, so the tree does not act on it as well.
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            hide();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Covers Escape when the window itself, not the tree, receives the key.
void CPresetTreeWnd::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace tarvex
