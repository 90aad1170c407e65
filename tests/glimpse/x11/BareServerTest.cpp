// The search and the grab on a server without a window manager: the
// windows come from the window tree and their titles from WM_NAME.
#include <gtest/gtest.h>

#include "glimpse/ScreenShot.h"
#include "glimpse/x11/X11Fixture.h"
#include "glimpse/x11/XSupport.h"

namespace glimpse::test {
namespace {

TEST(GlimpseBareServer, TheTreeIsSearchedFromTheTop) {
    BareServer server;
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const unsigned long target = server.ShowPatternWindow("Tarvex - raw.mwf", 100, 80, 400, 300);
    const unsigned long notes = server.ShowPatternWindow("My Tarvex notes", 150, 120, 200, 150);
    server.Map(notes, false);
    const unsigned long frame = server.ShowInputWindow(200, 150, 120, 90);
    TTarvexScreenShot shot(frame, server.Connection());
    ASSERT_TRUE(shot.Connected());
    EXPECT_FALSE(shot.CompositorRunning());

    const std::vector<WindowRecord> windows = shot.ListWindows();
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].id, frame); // the top first
    EXPECT_TRUE(windows[0].self);
    EXPECT_EQ(windows[1].id, notes);
    EXPECT_FALSE(windows[1].viewable);
    EXPECT_EQ(windows[2].id, target);
    EXPECT_EQ(windows[2].title, "Tarvex - raw.mwf");
    EXPECT_EQ(windows[2].rect, (ScreenRect{100, 80, 500, 380}));

    ASSERT_TRUE(shot.Search());
    EXPECT_EQ(shot.Result().captureRect, (ScreenRect{202, 152, 318, 238}));
    const QImage picture = shot.Grab();
    ASSERT_EQ(picture.size(), QSize(116, 86));
    int bad = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            bad += (picture.pixel(x, y) & 0xFFFFFFu) != (Pattern(x + 102, y + 72) & 0xFFFFFFu);
        }
    }
    EXPECT_EQ(bad, 0);

    server.Map(notes, true); // above the target, over the frame
    EXPECT_FALSE(shot.Search());
    EXPECT_TRUE(shot.Result().obstructed);
    EXPECT_TRUE(shot.Grab().isNull());
}

} // namespace
} // namespace glimpse::test
