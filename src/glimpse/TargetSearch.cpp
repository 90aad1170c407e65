/*
 * Walks the window list from the top once: obstructions are noted on the way down, and the first
 * window with a target title ends the walk, so nothing beneath it counts.
 */
#include "glimpse/TargetSearch.h"

namespace glimpse {

namespace {
constexpr int kObstructingSize = 5; // windows of at most this width or height never obstruct
}

bool IsTargetTitle(std::string_view title) {
    return title.starts_with("Tarvex") || title.starts_with("Brelmo");
}

SearchResult SearchTarget(const std::vector<WindowRecord>& topFirst, const ScreenRect& frame,
                          const ScreenRect& screen) {
    SearchResult result;
    for (std::size_t i = 0; i < topFirst.size(); ++i) {
        const WindowRecord& w = topFirst[i];
        if (!w.viewable || w.minimised || w.self || w.desktop) continue;
        if (IsTargetTitle(w.title)) {
            result.found = true;
            result.targetIndex = i;
            result.target = w.id;
            result.targetRect = w.rect;
            // Shrinking the frame first keeps its border out of the picture; the later cuts drop
            // what lies outside the target or the screen.
            result.captureRect = Intersect(Intersect(Shrunk(frame, kBorder), w.rect), screen);
            result.sourceRect = {result.captureRect.left - w.rect.left, result.captureRect.top - w.rect.top,
                                 result.captureRect.right - w.rect.left, result.captureRect.bottom - w.rect.top};
            return result;
        }
        if (w.rect.Width() > kObstructingSize && w.rect.Height() > kObstructingSize && Overlaps(w.rect, frame))
            result.obstructed = true;
    }
    // No target, though obstructed may be set here, so Succeeded() tests found as well.
    return result;
}

} // namespace glimpse
