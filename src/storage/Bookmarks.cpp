/*
 * Edits and walks a position-sorted bookmark vector owned by the caller, and formats positions as
 * times. The list's own state is one index, current_, which insertions and deletions must adjust
 * together with the vector. Jumps make a bookmark current and return a scroll position and column
 * for the caller to apply; unlike edits, they do not set the dirty flag. ToggleAtMarker converts a
 * screen column to a position and leaves the rest to PutBookmark.
 */
#include "storage/Bookmarks.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace tarvex {

bool CBookmarkList::PutBookmark(int64_t position, const std::string* comment, uint64_t timePoints) {
    // The sign is tested first because the cast would turn a negative position into a huge one.
    // The last limit exists because bookmarks store 32-bit positions.
    if (position < 0 || uint64_t(position) >= timePoints || position > std::numeric_limits<int32_t>::max())
        return false;
    size_t at = 0;
    // Stops at the first bookmark not before the position, which is also the insertion point that
    // keeps the order: 20 goes to index 1 between 10 and 30.
    for (; at < marks_.size(); ++at) {
        if (marks_[at].position < position) continue;
        if (marks_[at].position == position) {
            if (comment) {
                marks_[at].comment = *comment;
            } else {
                marks_.erase(marks_.begin() + std::ptrdiff_t(at));
                // The index now names the bookmark after the removed one, if any.
                current_ = at < marks_.size() ? int32_t(at) : -1;
            }
            Modified();
            return true;
        }
        break;
    }
    marks_.insert(marks_.begin() + std::ptrdiff_t(at), CBookmark{int32_t(position), comment ? *comment : std::string()});
    current_ = int32_t(at);
    Modified();
    return true;
}

bool CBookmarkList::ToggleAtMarker(const ViewPlacement& view, int32_t marker1, bool cursorMode, int32_t cursorColumn,
                                   uint64_t timePoints) {
    // An unset marker 1 blocks the command even in cursor mode, where its column is not used.
    if (marker1 == -1) return false;
    const int32_t column = cursorMode ? cursorColumn : marker1;
    if (column < 0) return false;
    // With the left edge at 1000 and a divisor of 4, column 50 is position 1200. Widening before
    // the multiplication avoids 32-bit overflow.
    const int64_t position = view.LeftEdge() + int64_t(column) * int64_t(view.timeDivisor);
    return PutBookmark(position, nullptr, timePoints);
}

BookmarkJump CBookmarkList::GoToBookmark(int32_t k, const ViewPlacement& view) {
    BookmarkJump jump;
    if (marks_.empty()) return jump;
    // These two wraps are what let Next and Previous pass an index one beyond either end.
    if (k < 0) k = int32_t(marks_.size()) - 1;
    if (size_t(k) >= marks_.size()) k = 0;
    current_ = k;
    jump.moved = true;
    const int64_t position = marks_[size_t(k)].position;
    const int64_t decimation = std::max<int64_t>(view.decimation, 1);
    const int64_t divisor = std::max<int64_t>(view.timeDivisor, 1);
    int64_t left = view.LeftEdge();
    if (!view.Shows(position)) {
        // One grid division from the left edge; the view does not scroll
        // before its start.
        jump.scrolled = true;
        // Position 10000 with decimation 10 and 50 pixels per division scrolls to 950, a left edge
        // of 9500.
        jump.scrollPosition = std::max<int64_t>(position / decimation - view.pixelsPerDivision, 0);
        left = jump.scrollPosition * decimation;
    }
    // Half a divisor is added to round to the nearest column: with divisor 10 that jump gives (5 +
    // 10000 - 9500) / 10 = 50.
    const int64_t column = (divisor / 2 + position - left) / divisor;
    jump.column = int32_t(std::clamp<int64_t>(column, 0, std::numeric_limits<int32_t>::max()));
    return jump;
}

BookmarkJump CBookmarkList::Next(const ViewPlacement& view) {
    if (marks_.empty()) return {};
    // With no current bookmark the one chosen from the view is itself the target, so no step is
    // added.
    if (current_ == -1) {
        SyncCurrentBookmark(1, view);
        return GoToBookmark(current_, view);
    }
    return GoToBookmark(current_ + 1, view);
}

BookmarkJump CBookmarkList::Previous(const ViewPlacement& view) {
    if (marks_.empty()) return {};
    if (current_ == -1) {
        SyncCurrentBookmark(-1, view);
        return GoToBookmark(current_, view);
    }
    return GoToBookmark(current_ - 1, view);
}

// Mode 0 keeps a visible current bookmark, else takes the first visible one or none. The other
// modes compare strictly with the left edge and fall back to the first or last bookmark, so a
// non-empty list always yields a valid index.
void CBookmarkList::SyncCurrentBookmark(int mode, const ViewPlacement& view) {
    const int32_t count = int32_t(marks_.size());
    if (count == 0) {
        current_ = -1;
        return;
    }
    const int64_t left = view.LeftEdge();
    if (mode == 0) {
        if (Valid(current_) && view.Shows(marks_[size_t(current_)].position)) return;
        current_ = -1;
        for (int32_t i = 0; i < count && current_ < 0; ++i)
            if (view.Shows(marks_[size_t(i)].position)) current_ = i;
    } else if (mode > 0) {
        current_ = 0;
        for (int32_t i = 0; i < count; ++i)
            if (marks_[size_t(i)].position > left) {
                current_ = i;
                break;
            }
    } else {
        current_ = count - 1;
        for (int32_t i = count - 1; i >= 0; --i)
            if (marks_[size_t(i)].position < left) {
                current_ = i;
                break;
            }
    }
}

void CBookmarkList::DeleteAll() {
    marks_.clear();
    current_ = -1;
    Modified();
}

bool CBookmarkList::DeleteBookmark(int32_t index) {
    if (!Valid(index)) return false;
    // With current_ at 3, deleting index 1 moves it to 2.
    marks_.erase(marks_.begin() + index);
    // The current one keeps naming the same bookmark.
    if (current_ == index)
        current_ = -1;
    else if (current_ > index)
        --current_;
    Modified();
    return true;
}

bool CBookmarkList::SetComment(int32_t index, const std::string& text) {
    if (!Valid(index) || marks_[size_t(index)].comment == text) return false;
    marks_[size_t(index)].comment = text;
    Modified();
    return true;
}

std::string BookmarkTimeText(int64_t position, uint32_t sampleRate) {
    const bool negative = position < 0;
    // Negating as unsigned is defined even for the smallest int64_t.
    const uint64_t p = negative ? 0 - uint64_t(position) : uint64_t(position);
    uint64_t s = 0, u = 0;
    if (sampleRate > 0) {
        s = p / sampleRate;
        // round(p * 1 000 000 / rate), in integers: halves go up.
        const unsigned __int128 twice = (unsigned __int128)p * 2000000u + sampleRate;
        // Position 3 at rate 2 gives 6000002 / 4 = 1500000, of which 500000 remain beside the
        // whole second. The 128-bit product cannot overflow for any 64-bit position.
        u = uint64_t(twice / (2u * uint64_t(sampleRate)) % 1000000u);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%02llu:%02llu:%02llu:%03llu.%03llu", negative ? "-" : "",
                  (unsigned long long)(s / 3600), (unsigned long long)(s % 3600 / 60), (unsigned long long)(s % 60),
                  (unsigned long long)(u / 1000), (unsigned long long)(u % 1000));
    return buf;
}

} // namespace tarvex
