/*
 * Turns a mouse position into a cursor, that cursor into a drag mode, and a drag into new side
 * lengths, keeping no state between calls.
 */
#include "glimpse/FrameGeometry.h"

namespace glimpse {

FrameCursor HoverCursor(int x, int y, int width, int height, bool resizable) {
    if (!resizable) return FrameCursor::Restore;
    const bool nearRight = x >= width - kCornerZone;
    const bool nearBottom = y >= height - kCornerZone;
    // The corner comes first because its 15-pixel zone contains the ends of both 5-pixel edge
    // zones.
    if (nearRight && nearBottom) return FrameCursor::SizeDiagonal;
    if (y >= height - kEdgeZone) return FrameCursor::SizeVertical;
    if (x >= width - kEdgeZone) return FrameCursor::SizeHorizontal;
    return FrameCursor::Restore;
}

DragMode DragModeFor(FrameCursor shown) {
    switch (shown) {
    case FrameCursor::SizeVertical: return DragMode::SizingVertically;
    case FrameCursor::SizeHorizontal: return DragMode::SizingHorizontally;
    case FrameCursor::SizeDiagonal: return DragMode::SizingBoth;
    case FrameCursor::Restore:
    case FrameCursor::Move: break;
    }
    return DragMode::Moving;
}

EdgeStep DragEdge(int size, int anchor, int mouse) {
    // With size 20, anchor 100 and mouse 90 the side stops at 15 and the anchor becomes 95, so the
    // side grows again only once the mouse passes 95.
    const int next = std::max(kMinSize, size + (mouse - anchor));
    return {next, anchor + (next - size)};
}

} // namespace glimpse
