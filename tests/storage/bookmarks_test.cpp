/*
 * Exercises a bookmark list that works directly on its caller's vector and raises its caller's
 * atomic flag when the bookmarks change. The list itself keeps the index of the current bookmark,
 * -1 for none, and edits must keep that index in step with the vector, which stays sorted by
 * position. Navigation changes only the index and returns a jump: whether to scroll, where to, and
 * the cursor's column. Views are given as a scroll position in columns and a zoom in time points a
 * column, so the left edge is their product. The last test covers the text made of a position and
 * a sample rate.
 */
#include "storage/Bookmarks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace tarvex {
namespace {

std::vector<int32_t> Positions(const std::vector<CBookmark>& marks) {
    std::vector<int32_t> p;
    for (const CBookmark& b : marks) p.push_back(b.position);
    return p;
}

// Does not sort, so positions must be given in ascending order. The comment is "c" and the
// position, which the test of SetComment relies on.
std::vector<CBookmark> At(std::initializer_list<int32_t> positions) {
    std::vector<CBookmark> marks;
    for (int32_t p : positions) marks.push_back({p, "c" + std::to_string(p)});
    return marks;
}

// A plot of 1000 columns, 20 pixels a division, from scroll position
// `scroll` at `zoom` time points a column.
ViewPlacement View(int64_t scroll, uint32_t zoom = 1) {
    ViewPlacement v;
    v.scrollPosition = scroll;
    // Both are set alike, so one zoom holds for scrolling and for time: View(30, 10) starts at
    // point 300.
    v.decimation = v.timeDivisor = zoom;
    return v;
}

// On a free position PutBookmark inserts; on a taken one a comment replaces the text and a null
// comment removes the bookmark. Removal makes the vacated slot current. Removing 900 vacates slot
// 2, past the two that remain, so the index becomes -1 although 500 was current before.
TEST(Bookmarks, PutBookmarkInsertsReplacesAndRemoves) {
    struct Step {
        int64_t position;
        std::optional<std::string> comment;
        bool done;
        std::vector<int32_t> after;
        int32_t current;
    };
    // 1000 time points; each step starts from the list the previous one left.
    const Step steps[] = {
        {500, std::nullopt, true, {500}, 0},
        {100, "first", true, {100, 500}, 0},
        {900, std::nullopt, true, {100, 500, 900}, 2},
        {300, std::nullopt, true, {100, 300, 500, 900}, 1},
        {100, "changed", true, {100, 300, 500, 900}, 1}, // comment replaced, current kept
        {300, std::nullopt, true, {100, 500, 900}, 1},    // removed: the index now names 500
        {900, std::nullopt, true, {100, 500}, -1},         // the last one removed
        {1000, std::nullopt, false, {100, 500}, -1},       // past the data
        {-1, std::nullopt, false, {100, 500}, -1},
        {999, "", true, {100, 500, 999}, 2},
    };
    std::vector<CBookmark> marks;
    std::atomic<int32_t> dirty{0};
    CBookmarkList list(marks, dirty);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.position);
        dirty = 0;
        // Null and the empty string differ: only null asks for removal at a taken position.
        const std::string* comment = s.comment ? &*s.comment : nullptr;
        EXPECT_EQ(list.PutBookmark(s.position, comment, 1000), s.done);
        EXPECT_EQ(Positions(marks), s.after);
        EXPECT_EQ(list.Current(), s.current);
        EXPECT_EQ(dirty.load(), s.done ? 1 : 0);
    }
    EXPECT_EQ(marks[0].comment, "changed");
    EXPECT_EQ(marks[1].comment, "");
}

TEST(Bookmarks, SetRemoveAtTheMarkerTwiceLeavesNoneAndModifies) {
    std::vector<CBookmark> marks;
    std::atomic<int32_t> dirty{0};
    CBookmarkList list(marks, dirty);
    // The position is the left edge plus column times zoom: column 7 gives 300 + 70 = 370, cursor
    // column 2 gives 320.
    const ViewPlacement view = View(30, 10); // left edge 300, 10 points a column
    EXPECT_FALSE(list.ToggleAtMarker(view, -1, false, 5, 100000)) << "no marker 1";
    EXPECT_TRUE(list.ToggleAtMarker(view, 7, false, 5, 100000));
    EXPECT_EQ(Positions(marks), std::vector<int32_t>{370});
    EXPECT_TRUE(list.ToggleAtMarker(view, 7, true, 2, 100000)) << "cursor mode takes the cursor column";
    EXPECT_EQ(Positions(marks), (std::vector<int32_t>{320, 370}));
    EXPECT_TRUE(list.ToggleAtMarker(view, 7, true, 2, 100000));
    dirty = 0;
    // Outside cursor mode the missing cursor, -1, does not matter; the marker's column removes
    // 370, the last one left.
    EXPECT_TRUE(list.ToggleAtMarker(view, 7, false, -1, 100000));
    EXPECT_TRUE(marks.empty());
    EXPECT_EQ(dirty.load(), 1);
    EXPECT_FALSE(list.ToggleAtMarker(view, 7, true, -1, 100000)) << "cursor mode without a cursor";
}

// The left edge, 150, counts only while no bookmark is current. After that the steps go by index
// and wrap at both ends.
TEST(Bookmarks, NextAndPreviousFromTheLeftEdgeAndWrapping) {
    std::vector<CBookmark> marks = At({100, 200, 300});
    std::atomic<int32_t> dirty{0};
    CBookmarkList list(marks, dirty);
    const ViewPlacement view = View(150);
    struct Step {
        bool next;
        int32_t current;
    };
    // From none: F2 goes to 200, then on to 300, wraps to 100; Shift+F2 back to 300.
    const Step steps[] = {{true, 1}, {true, 2}, {true, 0}, {false, 2}, {false, 1}};
    for (const Step& s : steps) {
        const BookmarkJump j = s.next ? list.Next(view) : list.Previous(view);
        EXPECT_TRUE(j.moved);
        EXPECT_EQ(list.Current(), s.current);
    }
    list.ClearCurrent();
    list.Previous(view);
    EXPECT_EQ(list.Current(), 0) << "Shift+F2 from none goes to 100";
    list.ClearCurrent();
    list.Next(View(400));
    EXPECT_EQ(list.Current(), 0) << "none after the left edge: the first";
    list.ClearCurrent();
    list.Previous(View(50));
    EXPECT_EQ(list.Current(), 2) << "none before the left edge: the last";
    // Moving between bookmarks is not an edit, so the document stays unmodified.
    EXPECT_EQ(dirty.load(), 0);

    std::vector<CBookmark> none;
    CBookmarkList empty(none, dirty);
    EXPECT_FALSE(empty.Next(view).moved);
    EXPECT_FALSE(empty.GoToBookmark(0, view).moved);
    EXPECT_EQ(empty.Current(), -1);
}

// A view shows 1000 columns times the zoom. A hidden bookmark is scrolled to position / zoom - 20,
// but not below 0, and the column is then counted from the new left edge with half a zoom step
// added for rounding.
TEST(Bookmarks, GoToBookmarkScrollsOnlyWhenHidden) {
    std::vector<CBookmark> marks = At({50, 5000, 20000});
    std::atomic<int32_t> dirty{0};
    CBookmarkList list(marks, dirty);
    struct Case {
        int32_t k;
        ViewPlacement view;
        int32_t current;
        bool scrolled;
        // Compared only when a scroll is expected; the 0 in the other rows is a filler.
        int64_t scroll;
        int32_t column;
    };
    const Case cases[] = {
        {1, View(4500), 1, false, 0, 500},         // visible: only the cursor moves
        {1, View(0), 1, true, 4980, 20},           // one division from the left edge
        {2, View(0, 10), 2, true, 1980, 20},       // 20000 / 10 - 20
        {2, View(1990, 10), 2, false, 0, 10},      // (5 + 20000 - 19900) / 10
        {0, View(1000, 10), 0, true, 0, 5},        // not before the start: 50 / 10 - 20 < 0
        {-1, View(0), 2, true, 19980, 20},         // below 0: the last
        {3, View(0), 0, false, 0, 50},             // past the end: the first
        {1, View(1200, 5), 1, true, 980, 20},      // 5000 / 5 - 20; (2 + 5000 - 4900) / 5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        const BookmarkJump j = list.GoToBookmark(c.k, c.view);
        EXPECT_TRUE(j.moved);
        EXPECT_EQ(list.Current(), c.current);
        EXPECT_EQ(j.scrolled, c.scrolled);
        if (c.scrolled) {
            EXPECT_EQ(j.scrollPosition, c.scroll);
        }
        EXPECT_EQ(j.column, c.column);
    }
}

TEST(Bookmarks, SyncAfterScrollKeepsAVisibleCurrentOne) {
    std::vector<CBookmark> marks = At({100, 1200, 1500, 5000});
    std::atomic<int32_t> dirty{0};
    CBookmarkList list(marks, dirty);
    // 1500 lies in [1000, 2000), so it becomes current without a scroll.
    list.GoToBookmark(2, View(1000));
    // 1200 is the first visible bookmark, but it must not take over while the current one still
    // shows.
    list.SyncCurrentBookmark(0, View(1100)); // [1100, 2100) shows 1200 and 1500
    EXPECT_EQ(list.Current(), 2);
    list.SyncCurrentBookmark(0, View(1300)); // 1200 left the screen: 1500 still shows
    EXPECT_EQ(list.Current(), 2);
    list.SyncCurrentBookmark(0, View(1600)); // nothing in [1600, 2600)
    EXPECT_EQ(list.Current(), -1);
    list.SyncCurrentBookmark(0, View(0));    // the first visible one
    EXPECT_EQ(list.Current(), 0);
    list.SyncCurrentBookmark(0, View(4500, 1)); // 5000 in [4500, 5500)
    EXPECT_EQ(list.Current(), 3);
}

TEST(Bookmarks, DeleteAndCommentsMarkTheDocumentModified) {
    std::vector<CBookmark> marks = At({10, 20, 30, 40});
    std::atomic<int32_t> dirty{0};
    CBookmarkList list(marks, dirty);
    list.GoToBookmark(2, View(0));
    // Deleting below the current bookmark moves its index down by one, from 2 to 1, so it still
    // names 30.
    EXPECT_TRUE(list.DeleteBookmark(0));
    EXPECT_EQ(list.Current(), 1) << "the current one is still bookmark 30";
    EXPECT_EQ(marks[size_t(list.Current())].position, 30);
    // Deleting the current one clears the index, whereas a removal through PutBookmark passes it
    // to the follower.
    EXPECT_TRUE(list.DeleteBookmark(1));
    EXPECT_EQ(list.Current(), -1) << "the current one was deleted";
    EXPECT_FALSE(list.DeleteBookmark(2));
    EXPECT_EQ(Positions(marks), (std::vector<int32_t>{20, 40}));

    dirty = 0;
    // At gave bookmark 20 this very text, so nothing changes and the flag must stay down.
    EXPECT_FALSE(list.SetComment(0, "c20")) << "the same text";
    EXPECT_FALSE(list.SetComment(5, "x"));
    EXPECT_EQ(dirty.load(), 0);
    EXPECT_TRUE(list.SetComment(1, "spark"));
    EXPECT_EQ(marks[1].comment, "spark");
    EXPECT_EQ(dirty.load(), 1);

    dirty = 0;
    list.GoToBookmark(1, View(0));
    list.DeleteAll();
    EXPECT_TRUE(marks.empty());
    EXPECT_EQ(list.Current(), -1);
    EXPECT_EQ(dirty.load(), 1);
}

TEST(Bookmarks, TimeText) {
    struct Case {
        int64_t position;
        uint32_t rate;
        const char* text;
    };
    const Case cases[] = {
        {48000, 48000, "00:00:01:000.000"},
        {2, 3, "00:00:00:666.667"},               // microseconds rounded
        {1, 12500, "00:00:00:000.080"},
        {3723 * 1000 + 45, 1000, "01:02:03:045.000"},
        {7, 0, "00:00:00:000.000"},
        {2147483647, 1, "596523:14:07:000.000"},
    };
    for (const Case& c : cases) EXPECT_EQ(BookmarkTimeText(c.position, c.rate), c.text) << c.position;
}

} // namespace
} // namespace tarvex
