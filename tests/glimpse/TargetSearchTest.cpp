// The search for the window under the frame over made-up window lists.
#include <gtest/gtest.h>

#include "glimpse/TargetSearch.h"

namespace glimpse {
namespace {

// Fills in only the id, title and rectangle. The other fields keep their defaults, which the cases
// rely on to mean an ordinary visible window; the wrappers below change one flag each.
WindowRecord Window(unsigned long id, const char* title, ScreenRect rect) {
    WindowRecord w;
    w.id = id;
    w.title = title;
    w.rect = rect;
    return w;
}
// Like the wrappers after it, this takes the record by value and returns the altered copy, so
// Minimised(target) leaves the shared target usable in other rows.
WindowRecord Minimised(WindowRecord w) {
    w.minimised = true;
    return w;
}
WindowRecord Unmapped(WindowRecord w) {
    w.viewable = false;
    return w;
}
WindowRecord Desktop(WindowRecord w) {
    w.desktop = true;
    return w;
}
WindowRecord Self(WindowRecord w) {
    w.self = true;
    return w;
}

// The match is case-sensitive and anchored at the first character: a leading space, a lower-case
// initial or a name cut one letter short is enough to reject a title.
TEST(TargetSearch, TitlesNameTheProgramAtTheirStart) {
    EXPECT_TRUE(IsTargetTitle("Tarvex"));
    EXPECT_TRUE(IsTargetTitle("Tarvex - demo.mwf"));
    EXPECT_TRUE(IsTargetTitle("Brelmo - Noname.tmp"));
    EXPECT_FALSE(IsTargetTitle("My Tarvex notes"));
    EXPECT_FALSE(IsTargetTitle(" Tarvex"));
    EXPECT_FALSE(IsTargetTitle("tarvex"));
    EXPECT_FALSE(IsTargetTitle("Tarve"));
    EXPECT_FALSE(IsTargetTitle(""));
}

TEST(TargetSearch, FindsTheTopmostTargetAndWhatLiesAboveIt) {
    const ScreenRect screen{0, 0, 1280, 800};
    const ScreenRect frame{100, 100, 300, 250}; // inside the border: 102..298 x 102..248
    // Covers the whole frame, so any ordinary window given this rectangle obstructs when it lies
    // above the target.
    const ScreenRect big{0, 0, 1000, 700};
    const WindowRecord target = Window(1, "Tarvex - demo.mwf", big);
    struct Case {
        const char* name;
        std::vector<WindowRecord> windows; // top first
        // The two flags are independent: a lone window with the wrong title gives obstructed
        // without found. Obstruction is measured against the frame's outer rectangle, so a window
        // ending at 101 counts because it covers column 100, while one ending at 100 does not. The
        // size limit applies to the window itself, not the overlap: both sides must exceed 5.
        bool found, obstructed;
        unsigned long target;
        ScreenRect capture;
    } cases[] = {
        {"the target alone", {target}, true, false, 1, {102, 102, 298, 248}},
        {"the sibling's title", {Window(2, "Brelmo 2", big)}, true, false, 2, {102, 102, 298, 248}},
        {"the name later in the title", {Window(2, "My Tarvex notes", big)}, false, true, 0, {}},
        {"the name later in the title, above the target", {Window(2, "My Tarvex notes", big), target},
         true, true, 1, {102, 102, 298, 248}},
        {"a window above it elsewhere", {Window(2, "xterm", {500, 400, 900, 600}), target}, true, false, 1,
         {102, 102, 298, 248}},
        {"a window above touching the frame's outer edge",
         {Window(2, "xterm", {0, 0, 101, 101}), target}, true, true, 1, {102, 102, 298, 248}},
        {"a window above ending where the frame begins", {Window(2, "xterm", {0, 0, 100, 100}), target}, true,
         false, 1, {102, 102, 298, 248}},
        {"a window below it", {target, Window(2, "xterm", big)}, true, false, 1, {102, 102, 298, 248}},
        {"a 5 x 5 window above", {Window(2, "dot", {150, 150, 155, 155}), target}, true, false, 1,
         {102, 102, 298, 248}},
        {"a 6 x 6 window above", {Window(2, "dot", {150, 150, 156, 156}), target}, true, true, 1,
         {102, 102, 298, 248}},
        {"a 200 x 5 window above", {Window(2, "bar", {0, 150, 1280, 155}), target}, true, false, 1,
         {102, 102, 298, 248}},
        {"the frame and the desktop",
         {Self(Window(3, "Photo", frame)), target, Desktop(Window(4, "desktop", screen))}, true, false, 1,
         {102, 102, 298, 248}},
        {"the desktop above", {Desktop(Window(4, "desktop", screen)), target}, true, false, 1,
         {102, 102, 298, 248}},
        {"a minimised target above another", {Minimised(Window(5, "Tarvex - a", big)), target}, true, false,
         1, {102, 102, 298, 248}},
        {"an unmapped window above", {Unmapped(Window(6, "xterm", big)), target}, true, false, 1,
         {102, 102, 298, 248}},
        {"only a minimised target", {Minimised(target)}, false, false, 0, {}},
        {"clipped at the target's right and bottom", {Window(1, "Tarvex", {0, 0, 200, 180})}, true, false, 1,
         {102, 102, 200, 180}},
        {"clipped at the target's left and top", {Window(1, "Tarvex", {150, 120, 900, 700})}, true, false, 1,
         {150, 120, 298, 248}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SearchResult r = SearchTarget(c.windows, frame, screen);
        EXPECT_EQ(r.found, c.found);
        EXPECT_EQ(r.obstructed, c.obstructed);
        EXPECT_EQ(r.Succeeded(), c.found && !c.obstructed);
        // Without a target there is no valid index into the list, so the checks below would have
        // nothing to compare with.
        if (!c.found) continue;
        EXPECT_EQ(r.target, c.target);
        EXPECT_EQ(r.captureRect, c.capture);
        // The target's rectangle is reported unclipped, even where the capture is cut at its
        // edges.
        EXPECT_EQ(r.targetRect, c.windows[r.targetIndex].rect);
        // The source is the capture rectangle relative to the target's top left corner. For the
        // target at (150, 120), the capture 150..298 x 120..248 becomes 0..148 x 0..128.
        EXPECT_EQ(r.sourceRect, (ScreenRect{c.capture.left - r.targetRect.left, c.capture.top - r.targetRect.top,
                                            c.capture.right - r.targetRect.left,
                                            c.capture.bottom - r.targetRect.top}));
    }
}

TEST(TargetSearch, AFrameBesideTheTargetOrTheScreenCapturesNothingOutside) {
    const ScreenRect screen{0, 0, 1280, 800};
    const std::vector<WindowRecord> windows{Window(1, "Tarvex", {0, 0, 400, 300})};
    // Beside the target: found, but nothing to copy.
    SearchResult r = SearchTarget(windows, {500, 100, 700, 250}, screen);
    EXPECT_TRUE(r.Succeeded());
    // The frame's inside starts at x = 502, beyond the target's right edge at 400. Success
    // therefore doesn't imply a non-empty picture, and callers need both checks.
    EXPECT_FALSE(r.HasArea());
    // Only the border over the target: still nothing.
    r = SearchTarget(windows, {398, 100, 600, 250}, screen);
    // The 2-pixel border puts the inside's left edge at 400, exactly the target's exclusive right
    // edge, so the width left is zero.
    EXPECT_FALSE(r.HasArea());
    // Partly off the screen, over a target that is too: only what is on it.
    r = SearchTarget({Window(1, "Tarvex", {-100, -100, 400, 300})}, {-50, -40, 100, 100}, screen);
    // The inside is -48..98 x -38..98, and the screen cuts its left and top to 0.
    EXPECT_EQ(r.captureRect, (ScreenRect{0, 0, 98, 98}));
    // Subtracting the target's origin of -100 shifts 0..98 to 100..198, so source coordinates stay
    // positive although the target starts off the screen.
    EXPECT_EQ(r.sourceRect, (ScreenRect{100, 100, 198, 198}));
}

} // namespace
} // namespace glimpse
