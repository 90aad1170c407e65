#pragma once
// Bookmark operations over the open document's bookmark list: set and remove
// at a time point, step to the next or previous one, choose the current one
// after the view moved, delete, edit comments. Every change marks the
// document modified (the scope's settingsDirty); redrawing is the caller's.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/ViewPlacement.h"
#include "storage/MwfFormat.h"

namespace tarvex {

// Where the view goes after moving to a bookmark.
struct BookmarkJump {
    bool moved = false;          // false: there are no bookmarks, nothing changed
    bool scrolled = false;       // the horizontal scroll position changes ...
    int64_t scrollPosition = 0;  // ... to this
    int32_t column = 0;          // the cursor column (cursor mode) or marker 1 becomes this
};

class CBookmarkList {
public:
    // `bookmarks` is kept ascending by position, at most one per position.
    CBookmarkList(std::vector<CBookmark>& bookmarks, std::atomic<int32_t>& settingsDirty)
        : marks_(bookmarks), dirty_(settingsDirty) {}

    // Index of the current bookmark, -1 when none.
    int32_t Current() const { return current_; }
    // After opening a document or a change of the data source.
    void ClearCurrent() { current_ = -1; }
    size_t Count() const { return marks_.size(); }
    const std::vector<CBookmark>& Bookmarks() const { return marks_; }

    // Sets a bookmark at `position` (0 <= position < timePoints). At a
    // position that has one already, a comment replaces its comment and no
    // comment removes it. False (and nothing changes) out of range.
    bool PutBookmark(int64_t position, const std::string* comment, uint64_t timePoints);
    // The Set/Remove command: at the cursor column in cursor mode, else at
    // marker 1 (columns of the plotting area); nothing when marker 1 is -1.
    bool ToggleAtMarker(const ViewPlacement& view, int32_t marker1, bool cursorMode, int32_t cursorColumn,
                        uint64_t timePoints);

    // Makes bookmark k current (below 0: the last, past the end: the first)
    // and tells where the view goes so that it shows it.
    BookmarkJump GoToBookmark(int32_t k, const ViewPlacement& view);
    // The next / previous bookmark, wrapping at the ends; from no current
    // bookmark the first after / the last before the left edge.
    BookmarkJump Next(const ViewPlacement& view);
    BookmarkJump Previous(const ViewPlacement& view);
    // Re-chooses the current bookmark: mode 0 after a scroll or zoom, 1 the
    // next from none, -1 the previous from none.
    void SyncCurrentBookmark(int mode, const ViewPlacement& view);

    // Deletes every bookmark.
    void DeleteAll();
    // Deletes bookmark `index`; false when there is none.
    bool DeleteBookmark(int32_t index);
    // Stores a new comment; false when the index is invalid or the text is
    // the same (then the document stays unmodified).
    bool SetComment(int32_t index, const std::string& text);

private:
    bool Valid(int32_t index) const { return index >= 0 && size_t(index) < marks_.size(); }
    void Modified() { dirty_.store(1, std::memory_order_release); }

    std::vector<CBookmark>& marks_;
    std::atomic<int32_t>& dirty_;
    int32_t current_ = -1;
};

// The bookmark table's time of a position: whole seconds of the position,
// microseconds rounded, as "%02d:%02d:%02d:%03d.%03d".
std::string BookmarkTimeText(int64_t position, uint32_t sampleRate);

} // namespace tarvex
