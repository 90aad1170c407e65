#pragma once
// The bookmarks table over the view: time and comment of every bookmark,
// in-place comment editing, deletion, and moving to a bookmark.
#include <QTableWidget>

#include "storage/Bookmarks.h"

namespace tarvex {

class CBookmarksTable : public QTableWidget {
    Q_OBJECT
public:
    CBookmarksTable(CBookmarkList& bookmarks, uint32_t sampleRate, QWidget* parent = nullptr);
    // Fills the rows again and selects the current bookmark.
    void Reload();
    // Opens over `area` (global): the list sized to its rows, at most 574
    // pixels wide and as tall as the area.
    void ShowOver(const QRect& area);
    void DeleteSelected();
    void MoveToSelected();

signals:
    void MoveTo(int index);
    void Changed();
    void DeleteAllAsked();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    CBookmarkList& bookmarks_;
    uint32_t rate_;
    bool filling_ = false;
};

} // namespace tarvex
