#pragma once
// The preset tree: a small stay-on-top tool window listing the preset
// folders and presets. In load mode choosing a preset hands its path to the
// frame (presetChosen); in delete mode it asks and deletes the file.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "storage/Presets.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace tarvex {

class DocumentUi;

enum class PresetTreeMode { Load, Delete };

// Item data of a preset entry (folders carry none).
enum PresetItemRole {
    PresetReferenceRole = Qt::UserRole,     // QString: "Presets/<location>/<title>" or the title
    PresetFileRole = Qt::UserRole + 1,      // QString: the file's full path
    PresetNumberRole = Qt::UserRole + 2,    // int: 0 under "Presets", -1 in the program folder
    PresetReadOnlyRole = Qt::UserRole + 3,  // bool: shipped with the program
};

inline constexpr QSize kPresetTreeSize{176, 358};

// Fills the tree from the engine's list: every level sorted by name without
// regard to case, folders and presets together. In delete mode the presets
// that cannot be deleted (shipped ones) are shown but cannot be chosen.
void FillPresetTree(QTreeWidget& tree, const PresetTree& presets, PresetTreeMode mode);

// Where the tree opens beside the tool bar when called from it: right of a
// bar docked left and left of one docked right (at the cursor's height),
// below one docked at the top or floating and above one docked at the bottom
// (at the cursor's x), elsewhere at the cursor; then moved up so that its
// bottom stays on the screen; never partly off the screen.
QPoint PresetTreePosition(Qt::ToolBarArea area, bool floating, const QRect& toolBar, const QPoint& cursor,
                          const QRect& screen, QSize size = kPresetTreeSize);

// `topLeft` moved as little as needed for a window of `size` to lie wholly
// inside `screen` (the screen's available area).
QPoint ClampPresetTree(const QPoint& topLeft, const QRect& screen, QSize size = kPresetTreeSize);

class CPresetTreeWnd : public QWidget {
    Q_OBJECT
public:
    // `ui` asks before deleting; the window does not own it.
    explicit CPresetTreeWnd(DocumentUi& ui, QWidget* parent = nullptr);

    // Lists the preset folders again (after a save or a delete).
    void Rebuild();
    void SetPresets(const PresetTree& presets);

    // Opens the tree at `topLeft` (global) in the given mode, on top and with
    // the focus, its frame kept inside the available area of its screen.
    void ShowAt(const QPoint& topLeft, PresetTreeMode mode);
    PresetTreeMode Mode() const { return mode_; }
    void SetMode(PresetTreeMode mode);

    QTreeWidget* Tree() const { return tree_; }

    // What a click or Enter does with an item: Enter on a folder opens or
    // closes it; a preset hides the window and is handed to ChoosePreset
    // once the event that chose it is over.
    void Choose(QTreeWidgetItem* item);
    // Load mode: presetChosen. Delete mode: question 61222, then the file is
    // deleted, the tree rebuilt and presetDeleted emitted.
    void ChoosePreset(const QString& reference, const QString& filePath);

signals:
    // The stand-in for the "preset chosen" message: `reference` is the path
    // relative to the program folder without extension (what becomes the
    // last loaded preset's name), `filePath` the file to load.
    void presetChosen(const QString& reference, const QString& filePath);
    void presetDeleted(const QString& reference);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    DocumentUi& ui_;
    QTreeWidget* tree_ = nullptr;
    PresetTreeMode mode_ = PresetTreeMode::Load;
    PresetTree presets_;
};

} // namespace tarvex
