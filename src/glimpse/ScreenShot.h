#pragma once
// The X11 side of the snapshot: a connection of its own to the X server,
// the list of top-level windows, the search for the target under the frame,
// and the grab of the target's pixels. Every request that names another
// client's window runs under an error trap: a window that vanishes between
// the listing and the grab makes the grab fail, never the program.
#include <QImage>

#include <string>
#include <vector>

#include "glimpse/TargetSearch.h"

struct _XDisplay;

namespace glimpse {

// What the grab needs besides the window record: the top-level window the
// window manager made around the target (the target itself without one), and
// its corner in root pixels.
struct GrabSource {
    unsigned long window = 0;
    int rootX = 0;
    int rootY = 0;
    int width = 0;
    int height = 0;
    unsigned long client = 0; // the target's own window and its corner
    int clientX = 0;
    int clientY = 0;
};

class TTarvexScreenShot {
public:
    // frameWindow: the snapshot frame's own window. sameServerAs: a
    // connection to the X server the frame lives on, whose display name the
    // new connection takes (nullptr: $DISPLAY).
    TTarvexScreenShot(unsigned long frameWindow, _XDisplay* sameServerAs);
    ~TTarvexScreenShot();
    TTarvexScreenShot(const TTarvexScreenShot&) = delete;
    TTarvexScreenShot& operator=(const TTarvexScreenShot&) = delete;

    bool Connected() const { return display_ != nullptr; }
    // True while a compositing manager owns _NET_WM_CM_S<screen>: only then
    // can the frame be translucent.
    bool CompositorRunning() const;

    // The frame's rectangle in root pixels (no area when it is not mapped).
    ScreenRect FrameRect() const;
    ScreenRect ScreenBounds() const;
    // The top-level windows from the top of the stacking order: the window
    // manager's _NET_CLIENT_LIST_STACKING in the order of the window tree,
    // with the viewable override-redirect windows of the tree (menus,
    // tooltips, notifications) where they lie; the tree alone without a
    // window manager.
    // sources (optional) receives the grab source of each record.
    std::vector<WindowRecord> ListWindows(std::vector<GrabSource>* sources = nullptr) const;

    // Looks for the target under the frame; true when one was found with
    // nothing above it over the frame and the capture rectangle has area.
    bool Search();
    const SearchResult& Result() const { return result_; }

    // The capture rectangle of the last search read from the target's own
    // window; a null image when the window is gone or cannot be read.
    QImage Grab();

    // Without a compositor the frame's picture covers the target on screen;
    // after uncovering it the frame waits for the target to draw there again
    // before grabbing. Watch() starts looking at the target (call it before
    // uncovering), TargetRepainted() tells whether the capture rectangle has
    // been exposed and the target has drawn into it since; StopWatching()
    // ends it (so does a new search). Both come in the server's order on
    // this connection, so a drawing that began before the exposure is never
    // taken for the repaint.
    bool Watch();
    bool TargetRepainted();
    void StopWatching();

    // Reads part of a window (window coordinates) as the server holds it.
    static QImage GrabArea(_XDisplay* display, unsigned long window, const ScreenRect& area);

private:
    _XDisplay* display_ = nullptr;
    unsigned long frameWindow_;
    int damageEvent_ = -1; // first event code of the DAMAGE extension, -1 without it
    unsigned long damage_ = 0;
    unsigned long watchedClient_ = 0;
    unsigned long watchedTop_ = 0;
    bool exposed_ = false;
    bool repainted_ = false;
    SearchResult result_;
    GrabSource source_;
};

} // namespace glimpse
