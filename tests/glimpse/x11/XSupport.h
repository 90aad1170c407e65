#pragma once
// A virtual X server of the test process's own, with a window manager and,
// when asked, a compositing manager; and what the tests read from the
// server directly. No X headers here: they clash with Qt's and the tests'.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct _XDisplay;

namespace glimpse::test {

class VirtualDisplay {
public:
    VirtualDisplay() = default;
    ~VirtualDisplay() { Stop(); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Starts Xvfb on a display number it picks itself, openbox on it and,
    // with compositor, xcompmgr; sets DISPLAY. False with the reason.
    bool Start(bool compositor, std::string* error);
    void Stop();

private:
    std::vector<pid_t> children_; // started last first
};

// A second virtual X server with no window manager, its windows made
// directly: backgrounds that show the tests' pattern, input-only windows
// that stand for the frame (they show nothing and hide nothing).
class BareServer {
public:
    BareServer() = default;
    ~BareServer();
    BareServer(const BareServer&) = delete;
    BareServer& operator=(const BareServer&) = delete;

    bool Start(std::string* error);
    _XDisplay* Connection() const { return display_; }
    unsigned long ShowPatternWindow(const char* title, int x, int y, int width, int height);
    unsigned long ShowInputWindow(int x, int y, int width, int height);
    void Map(unsigned long window, bool mapped);

private:
    pid_t server_ = -1;
    _XDisplay* display_ = nullptr;
};

// The states the window manager and the program set on a top-level window.
struct WindowState {
    bool viewable = false;
    bool minimised = false;    // _NET_WM_STATE_HIDDEN or WM_STATE iconic
    bool above = false;        // _NET_WM_STATE_ABOVE
    bool skipTaskbar = false;  // _NET_WM_STATE_SKIP_TASKBAR
    bool listed = false;       // in _NET_CLIENT_LIST (what task bars show)
    bool hasOpacity = false;
    uint32_t opacity = 0;      // _NET_WM_WINDOW_OPACITY
};
WindowState ReadWindowState(unsigned long window);

// A pixel of the screen as shown (0xRRGGBB).
uint32_t ScreenPixel(int x, int y);

// The window with the keyboard focus.
unsigned long FocusedWindow();

// Asks the window manager to bring the window back, as a task bar does.
void ActivateFromTaskBar(unsigned long window);

// From now on X errors that no trap of the program catches are counted
// (instead of ending the process, as Xlib's default would).
void CountUntrappedErrors();
int UntrappedErrors();

// The process's own connection for the tests' direct requests.
_XDisplay* TestConnection();

} // namespace glimpse::test
