// The snapshot frame over real windows on a virtual X server (with a window
// manager; run once more with a compositing manager).
#include "glimpse/x11/X11Fixture.h"

namespace glimpse::test {
namespace {

// What a window of 127/255 opacity shows of a colour over another.
bool Blends(uint32_t shown, QRgb over, QRgb under) {
    // The top byte is ignored, so a QRgb with alpha and a bare 24-bit screen pixel can be passed
    // alike.
    const auto channel = [](uint32_t c, int shift) { return int((c >> shift) & 0xFF); };
    for (int shift : {16, 8, 0}) {
        // Adding 127 before the division rounds to the nearest value. White over a channel of 0
        // gives (255 * 127 + 0 + 127) / 255 = 127; a channel of 0 over 64 gives (0 + 64 * 128 +
        // 127) / 255 = 32.
        const int want = (channel(over, shift) * 127 + channel(under, shift) * 128 + 127) / 255;
        // Up to 3 steps of difference per channel are let through, so a compositor may round in
        // its own way.
        if (std::abs(channel(shown, shift) - want) > 3) return false;
    }
    return true;
}

// Checks the state right after SetUp, then puts a target window beneath and reads two screen
// points: one inside the frame, one on its left edge. What they must show depends on g_compositor,
// so both runs of the program are needed to cover both branches.
TEST_F(GlimpseX11, StartsCentredOnTopWithARedBorderOverWhatLiesBeneath) {
    // A quarter of the 1280 x 800 screen each way, in its middle.
    EXPECT_EQ(form_->ScreenShot()->FrameRect(), (ScreenRect{480, 300, 800, 500}));
    const WindowState state = ReadWindowState(form_->winId());
    EXPECT_TRUE(state.above);
    EXPECT_TRUE(state.hasOpacity);
    EXPECT_EQ(state.opacity, 0x7F7F7F7Fu); // 127 of 255
    const auto self = Find(form_->winId());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->record.title, "Photo");
    EXPECT_EQ(form_->Translucent(), g_compositor);
    EXPECT_TRUE(form_->Resizable());
    EXPECT_FALSE(form_->PictureShown());

    // The target spans about 300 to 1000 by 200 to 650 and so reaches under the whole frame; both
    // probe points have its pattern beneath them.
    PatternWindow* target = Show("Tarvex - demo.mwf", {300, 200, 700, 450});
    const auto listed = Find(target->winId());
    ASSERT_TRUE(listed);
    const QPoint inside(640, 400), border(480, 400);
    // Pattern counts from the window's own corner. That corner is read back from the server,
    // because the window manager's decoration can shift it from the geometry asked for.
    const QRgb under = Pattern(inside.x() - listed->clientX, inside.y() - listed->clientY);
    const QRgb underBorder = Pattern(border.x() - listed->clientX, border.y() - listed->clientY);
    if (g_compositor) {
        // Half see-through, the inside white and the border red.
        EXPECT_TRUE(QTest::qWaitFor([&] { return Blends(ScreenPixel(inside.x(), inside.y()), 0xFFFFFF, under); },
                                    kDeadlineMs))
            << std::hex << ScreenPixel(inside.x(), inside.y()) << " over " << under;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return Blends(ScreenPixel(border.x(), border.y()), 0xFF0000, underBorder); }, kDeadlineMs))
            << std::hex << ScreenPixel(border.x(), border.y());
    } else {
        // The inside cut out: the program itself shows there.
        EXPECT_TRUE(QTest::qWaitFor([&] { return ScreenPixel(inside.x(), inside.y()) == (under & 0xFFFFFFu); },
                                    kDeadlineMs))
            << std::hex << ScreenPixel(inside.x(), inside.y()) << " instead of " << under;
        // The neighbouring pixel is read too, so a border one pixel thin would fail.
        EXPECT_EQ(ScreenPixel(border.x(), border.y()), 0xFF0000u);
        EXPECT_EQ(ScreenPixel(border.x() + 1, border.y()), 0xFF0000u);
    }
}

// Follows one capture from key to screen and back: the picture's content, the frame's new place,
// what the screen shows, and the state after clearing. The expected pixels come from the pattern,
// not from a second screenshot.
TEST_F(GlimpseX11, CtrlCCopiesTheTargetUnderTheFrameAndCtrlZClearsIt) {
    PatternWindow* target = Show("Tarvex - demo.mwf", {100, 100, 600, 400});
    const auto listed = Find(target->winId());
    ASSERT_TRUE(listed);
    PlaceFrame({listed->clientX + 50, listed->clientY + 60, 200, 150});
    // Right and bottom are exclusive. The frame reaches from +50 to +250 across and from +60 to
    // +210 down; two border pixels off each side leave +52 to +248 and +62 to +208, a picture of
    // 196 x 146.
    const ScreenRect capture{listed->clientX + 52, listed->clientY + 62, listed->clientX + 248,
                             listed->clientY + 208};

    ASSERT_TRUE(CaptureByKey());
    EXPECT_TRUE(form_->PictureShown());
    EXPECT_FALSE(form_->Resizable());
    EXPECT_EQ(PictureMismatches(*listed, capture), 0);
    // The frame lies around the place the picture came from.
    EXPECT_TRUE(WaitForFrame(Shrunk(capture, -kBorder)));
    // The picture is on screen: opaque without a compositor, mixed with
    // the live window beneath with one.
    const QPoint inside(capture.left + 30, capture.top + 40);
    // The same point as `inside`, counted from the picture's corner instead of the screen's.
    const QRgb picture = form_->Picture().pixel(30, 40);
    if (!g_compositor) {
        // An empty mask means that the window has no hole: the picture fills the part that was cut
        // out before.
        EXPECT_TRUE(form_->mask().isEmpty());
        EXPECT_TRUE(QTest::qWaitFor([&] { return ScreenPixel(inside.x(), inside.y()) == (picture & 0xFFFFFFu); },
                                    kDeadlineMs));
    } else {
        // The picture equals what lies beneath it, so mixing the two must give the same colour
        // again: for 200, (200 * 127 + 200 * 128 + 127) / 255 = 200.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return Blends(ScreenPixel(inside.x(), inside.y()), picture, picture); }, kDeadlineMs));
    }

    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(form_->PictureShown());
    EXPECT_TRUE(form_->Resizable());
    // Without a compositor the hole has to be back; with one there is no mask in either state.
    EXPECT_EQ(form_->mask().isEmpty(), g_compositor);
}

// Uses one frame in both modes: a drag at the corner moves it while it holds a picture and sizes
// it once the picture is cleared. The sizing steps build on each other, so changing one offset
// changes the sizes expected after it.
TEST_F(GlimpseX11, AfterACaptureTheFrameMovesButSizesOnlyAfterCtrlZ) {
    PatternWindow* target = Show("Tarvex - demo.mwf", {100, 100, 700, 500});
    const auto listed = Find(target->winId());
    ASSERT_TRUE(listed);
    PlaceFrame({listed->clientX + 40, listed->clientY + 40, 160, 120});
    ASSERT_TRUE(CaptureByKey());
    const ScreenRect first = form_->ScreenShot()->FrameRect();

    // Near the bottom-right corner: no sizing cursor, and a drag there moves.
    const QPoint corner(form_->width() - 3, form_->height() - 3);
    Hover(corner);
    EXPECT_EQ(form_->cursor().shape(), Qt::ArrowCursor);
    Drag(corner, {90, 70});
    // The same offset on all four sides: the place changes, the size does not.
    const ScreenRect moved{first.left + 90, first.top + 70, first.right + 90, first.bottom + 70};
    ASSERT_TRUE(WaitForFrame(moved)) << "the frame did not move with the mouse";

    // Copying again takes the new place, not the old picture (without a
    // compositor the frame covered it a moment ago).
    ASSERT_TRUE(CaptureByKey());
    // Neighbouring places in the pattern differ in colour, so a picture kept from the first place
    // would show up as mismatches here. The moved frame still lies within the 700 x 500 target, so
    // nothing is clipped.
    EXPECT_EQ(PictureMismatches(*listed, Shrunk(moved, kBorder)), 0);

    // Sizing after Ctrl+Z: at the right edge, at the bottom edge (down to
    // 15 pixels) and at the corner (both ways, down to 15 x 15).
    Key(Qt::Key_Z, Qt::ControlModifier);
    // Two pixels in from the right edge and near the top, well away from the bottom-right corner,
    // which sizes both ways.
    Hover({form_->width() - 2, 5});
    EXPECT_EQ(form_->cursor().shape(), Qt::SizeHorCursor);
    Drag({form_->width() - 2, 5}, {30, 0});
    // The frame was 160 x 120, so it is now 190 x 120.
    EXPECT_EQ(form_->size(), QSize(moved.Width() + 30, moved.Height()));
    Hover({5, form_->height() - 2});
    EXPECT_EQ(form_->cursor().shape(), Qt::SizeVerCursor);
    Drag({5, form_->height() - 2}, {0, -1000});
    EXPECT_EQ(form_->size(), QSize(moved.Width() + 30, 15));
    Hover({form_->width() - 3, form_->height() - 3});
    EXPECT_EQ(form_->cursor().shape(), Qt::SizeFDiagCursor);
    // The two directions are limited separately: the width stops at 15 while the height still
    // grows from 15 to 35.
    Drag({form_->width() - 3, form_->height() - 3}, {-1000, 20});
    EXPECT_EQ(form_->size(), QSize(15, 35));
    // The other way round: 15 + 5 = 20 across, while the height stops at 15.
    Drag({form_->width() - 3, form_->height() - 3}, {5, -1000});
    EXPECT_EQ(form_->size(), QSize(20, 15));
    Drag({form_->width() - 3, form_->height() - 3}, {-1000, -1000});
    EXPECT_EQ(form_->size(), QSize(15, 15));
    // Sizing at the right and bottom must leave the top-left corner where the move put it.
    EXPECT_TRUE(WaitForFrame({moved.left, moved.top, moved.left + 15, moved.top + 15}));
}

// Lets the frame stick out over two opposite corners of the target. The picture must cover just
// the overlap, and the frame must shrink to fit around it.
TEST_F(GlimpseX11, TheCaptureIsClippedToTheTarget) {
    PatternWindow* target = Show("Tarvex - demo.mwf", {200, 150, 500, 350});
    const auto listed = Find(target->winId());
    ASSERT_TRUE(listed);
    const ScreenRect whole = listed->record.rect; // with the window manager's frame
    struct Case {
        const char* name;
        QRect frame;
    } cases[] = {
        {"over the bottom-right corner", {whole.right - 90, whole.bottom - 70, 200, 150}},
        {"over the top-left corner and the title bar", {whole.left - 60, whole.top - 40, 200, 150}},
    };
    // In the first case the inside starts 88 pixels left of the target's right edge and 68 above
    // its bottom, which gives a picture of 88 x 68. In the second it ends 138 right of the left
    // edge and 108 below the top: 138 x 108.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before leaves a picture and a smaller frame of fixed size; clearing it makes
        // the frame resizable before it is placed at 200 x 150 again. The first round has nothing
        // to clear.
        Key(Qt::Key_Z, Qt::ControlModifier);
        PlaceFrame(c.frame);
        // QRect::right() and bottom() name the last pixel inside, ScreenRect the first one
        // outside, hence the + 1.
        const ScreenRect frame{c.frame.left(), c.frame.top(), c.frame.right() + 1, c.frame.bottom() + 1};
        const ScreenRect capture = Intersect(Shrunk(frame, kBorder), whole);
        ASSERT_TRUE(CaptureByKey());
        EXPECT_EQ(form_->Picture().size(), QSize(capture.Width(), capture.Height()));
        // The decoration is part of the picture but has no known pattern; PictureMismatches
        // compares just the window's own area.
        EXPECT_EQ(PictureMismatches(*listed, capture), 0);
        EXPECT_TRUE(WaitForFrame(Shrunk(capture, -kBorder)));
    }
}

// The blocks run in order on the same windows, each starting from what the one before left: a
// frame beside the target, a window in between, that window moved off, and the target minimised.
TEST_F(GlimpseX11, NothingIsCapturedWithoutAClearViewOfTheTarget) {
    PatternWindow* target = Show("Tarvex - demo.mwf", {100, 100, 500, 400});
    const auto listed = Find(target->winId());
    ASSERT_TRUE(listed);
    const QRect over(listed->clientX + 50, listed->clientY + 50, 200, 150);
    // An ASSERT in here leaves the lambda alone; the test itself goes on to its next block.
    const auto expectNothing = [&](const QRect& frame) {
        ASSERT_FALSE(CaptureByKey());
        EXPECT_FALSE(form_->PictureShown());
        EXPECT_TRUE(form_->Resizable());
        // The frame stays where it was.
        EXPECT_EQ(form_->ScreenShot()->FrameRect(),
                  (ScreenRect{frame.left(), frame.top(), frame.right() + 1, frame.bottom() + 1}));
    };
    {
        SCOPED_TRACE("the frame beside the target (a picture shown before goes)");
        PlaceFrame(over);
        // A first capture has to succeed, so that the failing one has a picture to drop.
        ASSERT_TRUE(CaptureByKey());
        const QRect beside(700, 150, 200, 150);
        // Dragged rather than placed, because the picture must still be held on arrival. The point
        // (100, 75) is the middle of the 200 x 150 frame.
        Drag({100, 75}, beside.topLeft() - form_->geometry().topLeft());
        ASSERT_TRUE(WaitForFrame({700, 150, 900, 300}));
        expectNothing(beside);
    }
    PatternWindow* notes = Show("My Tarvex notes", {150, 120, 400, 300});
    {
        SCOPED_TRACE("a window named after the program later in its title lies above, over the frame");
        PlaceFrame(over);
        expectNothing(over);
    }
    {
        SCOPED_TRACE("the same window moved away from the frame");
        notes->move(700, 450);
        ASSERT_TRUE(QTest::qWaitFor([&] { const auto n = Find(notes->winId()); return n && n->record.rect.left >= 700; },
                                    kDeadlineMs));
        // Same target and same frame place as in the block before: only the covering window has
        // gone, so that window was what prevented the capture.
        EXPECT_TRUE(CaptureByKey());
        Key(Qt::Key_Z, Qt::ControlModifier);
    }
    {
        SCOPED_TRACE("the target minimised, that window over the frame");
        // The notes window covers the whole frame again. With the target minimised it is the one
        // thing there to copy, and its title must not make it a target.
        notes->move(listed->clientX + 20, listed->clientY + 20);
        target->showMinimized();
        ASSERT_TRUE(QTest::qWaitFor([&] { const auto t = Find(target->winId()); return t && t->record.minimised; },
                                    kDeadlineMs));
        PlaceFrame(over);
        expectNothing(over);
    }
}

// Windows the window manager does not manage (menus, tooltips,
// notifications) cover the target as other windows do.
TEST_F(GlimpseX11, APopUpOverTheFrameCoversTheTarget) {
    PatternWindow* target = Show("Tarvex - demo.mwf", {100, 100, 500, 400});
    const auto listed = Find(target->winId());
    ASSERT_TRUE(listed);
    const QRect over(listed->clientX + 50, listed->clientY + 50, 200, 150);
    PlaceFrame(over);
    QWidget tip(nullptr, Qt::ToolTip); // override-redirect on X11
    tip.setGeometry(over.left() + 20, over.top() + 20, 80, 40);
    tip.show();
    // Listed by where it lies (the native window Qt shows may be another
    // than the one it named first).
    const ScreenRect tipRect{over.left() + 20, over.top() + 20, over.left() + 100, over.top() + 60};
    const auto tipListed = [&] {
        for (const WindowRecord& r : lister_->ListWindows())
            if (r.viewable && r.rect == tipRect) return true;
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor(tipListed, kDeadlineMs)) << "the pop-up is listed";
    {
        SCOPED_TRACE("a pop-up over the frame");
        ASSERT_FALSE(CaptureByKey());
        EXPECT_FALSE(form_->PictureShown());
    }
    tip.hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tipListed(); }, kDeadlineMs));
    EXPECT_TRUE(CaptureByKey()) << "the pop-up gone";
}

// Two windows with matching titles overlap, and the upper one is minimised. They are offset by 20
// and 10 pixels, so the same screen point has a different colour in each and the comparison tells
// which one was copied.
TEST_F(GlimpseX11, AMinimisedTargetIsPassedOver) {
    PatternWindow* below = Show("Tarvex - below.mwf", {100, 100, 500, 400});
    PatternWindow* above = Show("Tarvex - above.mwf", {120, 110, 500, 400});
    const auto listedBelow = Find(below->winId());
    ASSERT_TRUE(listedBelow);
    above->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { const auto t = Find(above->winId()); return t && t->record.minimised; },
                                kDeadlineMs));
    // The lower window has drawn where the other one was.
    const QPoint probe(listedBelow->clientX + 100, listedBelow->clientY + 100);
    // Minimised state and redrawing arrive separately, so the state alone does not show that the
    // lower window's pixels are on the screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ScreenPixel(probe.x(), probe.y()) == (Pattern(100, 100) & 0xFFFFFFu); },
                                kDeadlineMs));
    PlaceFrame({listedBelow->clientX + 60, listedBelow->clientY + 60, 120, 100});
    ASSERT_TRUE(CaptureByKey());
    EXPECT_EQ(PictureMismatches(*listedBelow, Shrunk(form_->ScreenShot()->FrameRect(), kBorder)), 0);
}

// Calls Search and Grab by hand, since the key runs the capture in one go and leaves no room to
// remove the window in between.
TEST_F(GlimpseX11, AWindowThatVanishesBeforeTheGrabIsNoError) {
    PatternWindow* target = Show("Tarvex - gone.mwf", {100, 100, 400, 300});
    const auto listed = Find(target->winId());
    ASSERT_TRUE(listed);
    PlaceFrame({listed->clientX + 20, listed->clientY + 20, 100, 80});
    TTarvexScreenShot shot(form_->winId(), nullptr);
    ASSERT_TRUE(shot.Search());
    // Clearing windows_ destroys the widget and leaves `target` dangling, so the id is copied
    // first.
    const unsigned long id = target->winId();
    windows_.clear(); // the window goes between the search and the grab
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Find(id); }, kDeadlineMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shot.Grab().isNull(); }, kDeadlineMs));
    // The same for a direct grab with a stale id, over the tests' own connection.
    EXPECT_TRUE(TTarvexScreenShot::GrabArea(TestConnection(), id, {0, 0, 10, 10}).isNull());
    EXPECT_FALSE(shot.Watch());
    EXPECT_FALSE(CaptureByKey()); // and the frame goes on working
    // Requests on a window that is gone raise X errors; an unchanged count means that the program
    // trapped its own.
    EXPECT_EQ(UntrappedErrors(), errorsBefore_);
}

// Shows a second form minimised and answers the message box it brings up. The timer must run
// before show(): a modal box spins its own event loop, and the timer closes it from inside that
// loop.
TEST_F(GlimpseX11, AFrameShownMinimisedSaysSoAndShowsNormally) {
    QString message;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // Most ticks may find no box; then nothing happens and the next tick looks again.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            message = box->text();
            box->accept();
        }
    });
    closer.start(10);
    TForm1 early;
    early.setWindowState(Qt::WindowMinimized);
    early.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !message.isEmpty(); }, kDeadlineMs));
    EXPECT_EQ(message, "Form1->WindowState != wsNormal");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const WindowState s = ReadWindowState(early.winId());
            return s.viewable && !s.minimised && !early.KeepingNormal();
        },
        kDeadlineMs));
    EXPECT_EQ(early.windowState(), Qt::WindowNoState);
}

// A minimised frame has to stay in the window manager's list and on the task bar, or the user
// would have no way to bring it back.
TEST_F(GlimpseX11, EscapeMinimisesAndTheTaskBarBringsItBack) {
    Key(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadWindowState(form_->winId()).minimised; }, kDeadlineMs));
    const WindowState minimised = ReadWindowState(form_->winId());
    EXPECT_TRUE(minimised.listed);
    EXPECT_FALSE(minimised.skipTaskbar);

    ActivateFromTaskBar(form_->winId());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const WindowState s = ReadWindowState(form_->winId());
            return s.viewable && !s.minimised;
        },
        kDeadlineMs));
    // Restoring must give the starting rectangle again, not a place newly chosen by the window
    // manager.
    EXPECT_TRUE(WaitForFrame({480, 300, 800, 500}));
}

} // namespace
} // namespace glimpse::test
