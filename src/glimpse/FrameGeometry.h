#pragma once
// The geometry of the snapshot frame without any window system: screen
// rectangles, the cursor the frame shows where the mouse hovers, the drag
// that cursor starts, and one step of sizing with its minimum.
#include <algorithm>

namespace glimpse {

// A rectangle in screen pixels; right and bottom are exclusive.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool HasArea() const { return right > left && bottom > top; }
    bool operator==(const ScreenRect&) const = default;
};

// Larger left and top, smaller right and bottom; without area when the two
// do not meet.
inline ScreenRect Intersect(const ScreenRect& a, const ScreenRect& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}
inline bool Overlaps(const ScreenRect& a, const ScreenRect& b) { return Intersect(a, b).HasArea(); }
inline ScreenRect Shrunk(const ScreenRect& r, int by) {
    return {r.left + by, r.top + by, r.right - by, r.bottom - by};
}

// The red border, inside which the picture lies.
constexpr int kBorder = 2;
// Neither side of the frame gets smaller than this by sizing.
constexpr int kMinSize = 15;
// The corner zone (both edges) and the edge zone of the sizing cursors.
constexpr int kCornerZone = 15;
constexpr int kEdgeZone = 5;

enum class FrameCursor { Restore, SizeVertical, SizeHorizontal, SizeDiagonal, Move };
enum class DragMode { None, Moving, SizingVertically, SizingHorizontally, SizingBoth };

// The cursor over the point (x, y) of a frame of the given size: the
// diagonal one near the bottom-right corner, the vertical one at the bottom
// edge, the horizontal one at the right edge, the ordinary one elsewhere and
// whenever the frame may not be sized.
FrameCursor HoverCursor(int x, int y, int width, int height, bool resizable);

// The drag a left-button press starts under the cursor shown.
DragMode DragModeFor(FrameCursor shown);

// One step of sizing along one axis: the edge follows the mouse from the
// anchor (the mouse coordinate at the previous step), never making the side
// shorter than kMinSize. The anchor moves with the edge, so when the mouse
// overshoots the minimum the edge waits until the mouse comes back to it.
struct EdgeStep {
    int size;
    int anchor;
    bool operator==(const EdgeStep&) const = default;
};
EdgeStep DragEdge(int size, int anchor, int mouse);

} // namespace glimpse
