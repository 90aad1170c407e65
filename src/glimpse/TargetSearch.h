#pragma once
// Which window the frame photographs: the windows as the window system lists
// them from the top of the stacking order down, searched without any window
// system so the rules can be checked on made-up lists.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "glimpse/FrameGeometry.h"

namespace glimpse {

// One top-level window. The rectangle is in root (device) pixels and takes
// in the window manager's frame around the window.
struct WindowRecord {
    unsigned long id = 0;
    std::string title;
    ScreenRect rect;
    bool viewable = true;   // mapped and on screen
    bool minimised = false; // iconified (hidden by the window manager)
    bool desktop = false;   // the desktop window
    bool self = false;      // the snapshot frame itself
};

struct SearchResult {
    bool found = false;
    bool obstructed = false;
    std::size_t targetIndex = 0; // into the list searched
    unsigned long target = 0;
    ScreenRect targetRect;
    // The part of the frame inside its border that lies on the target (and
    // on the screen), in root pixels; no area when the frame is not over it.
    ScreenRect captureRect;
    // The capture rectangle relative to the target rectangle's corner.
    ScreenRect sourceRect;

    bool Succeeded() const { return found && !obstructed; }
    bool HasArea() const { return captureRect.HasArea(); }
};

// A title that names the oscilloscope program (or its sibling) at its start.
bool IsTargetTitle(std::string_view title);

// Searches from the top: the first visible, not minimised window with a
// target title is the target; any other visible window above it that is
// larger than 5 x 5 pixels and overlaps the frame obstructs the view (the
// desktop and the frame itself never do).
SearchResult SearchTarget(const std::vector<WindowRecord>& topFirst, const ScreenRect& frame,
                          const ScreenRect& screen);

} // namespace glimpse
