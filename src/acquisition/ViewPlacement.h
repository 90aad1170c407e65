#pragma once
// Where the view of stored data stands: what the bookmark commands and the
// front search need to know of the scroll position and the zoom.
#include <cstdint>

namespace tarvex {

struct ViewPlacement {
    int64_t scrollPosition = 0;      // horizontal scroll position, in pixel columns
    uint32_t decimation = 1;         // the zoom in force when the extents were computed
    uint32_t timeDivisor = 1;        // time points per pixel column
    int32_t plotWidth = 1000;        // pixel columns of the plotting area (client width - 24)
    int32_t pixelsPerDivision = 20;  // of the grid

    // The time point at the left edge of the plotting area.
    int64_t LeftEdge() const { return scrollPosition * int64_t(decimation); }
    // One past the last time point shown.
    int64_t RightEdge() const { return LeftEdge() + int64_t(plotWidth) * int64_t(timeDivisor); }
    bool Shows(int64_t point) const { return point >= LeftEdge() && point < RightEdge(); }
};

} // namespace tarvex
