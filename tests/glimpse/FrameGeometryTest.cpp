// The cursor zones of the frame, the drag they start and sizing with its
// minimum, as tables.
#include <gtest/gtest.h>

#include "glimpse/FrameGeometry.h"

namespace glimpse {
namespace {

TEST(FrameGeometry, HoverZonesChooseTheCursor) {
    // A frame of 100 x 80: the corner zone is x >= 85 and y >= 65, the
    // bottom edge y >= 75, the right edge x >= 95.
    struct Case {
        int x, y;
        bool resizable;
        FrameCursor expected;
    } cases[] = {
        {50, 40, true, FrameCursor::Restore},
        {85, 65, true, FrameCursor::SizeDiagonal},  // the corner zone's inner corner
        {99, 79, true, FrameCursor::SizeDiagonal},
        {84, 79, true, FrameCursor::SizeVertical},  // just left of the corner: the bottom edge
        {0, 75, true, FrameCursor::SizeVertical},
        {84, 74, true, FrameCursor::Restore},       // above the bottom edge, left of the corner
        {99, 64, true, FrameCursor::SizeHorizontal},
        {95, 0, true, FrameCursor::SizeHorizontal},
        {94, 64, true, FrameCursor::Restore},
        {99, 79, false, FrameCursor::Restore},      // a picture is shown: never a sizing cursor
        {0, 79, false, FrameCursor::Restore},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HoverCursor(c.x, c.y, 100, 80, c.resizable), c.expected)
            << "at (" << c.x << ", " << c.y << ") resizable " << c.resizable;
    }
}

TEST(FrameGeometry, ThePressStartsTheDragOfTheCursorShown) {
    EXPECT_EQ(DragModeFor(FrameCursor::SizeVertical), DragMode::SizingVertically);
    EXPECT_EQ(DragModeFor(FrameCursor::SizeHorizontal), DragMode::SizingHorizontally);
    EXPECT_EQ(DragModeFor(FrameCursor::SizeDiagonal), DragMode::SizingBoth);
    EXPECT_EQ(DragModeFor(FrameCursor::Restore), DragMode::Moving);
    EXPECT_EQ(DragModeFor(FrameCursor::Move), DragMode::Moving);
}

TEST(FrameGeometry, SizingFollowsTheMouseAndStopsAt15) {
    // One drag of an edge from size 100 (mouse at 95): each row is the next
    // mouse position and the size and anchor after it.
    struct Step {
        int mouse;
        EdgeStep expected;
    } steps[] = {
        {105, {110, 105}}, // grows with the mouse
        {100, {105, 100}},
        {10, {15, 10}},    // 15 is the least
        {-50, {15, 10}},   // past the minimum the edge stays where it stopped
        {5, {15, 10}},
        {20, {25, 20}},    // and follows again once the mouse is back beyond it
    };
    int size = 100, anchor = 95;
    for (const Step& s : steps) {
        const EdgeStep got = DragEdge(size, anchor, s.mouse);
        EXPECT_EQ(got, s.expected) << "mouse " << s.mouse;
        size = got.size;
        anchor = got.anchor;
    }
}

} // namespace
} // namespace glimpse
