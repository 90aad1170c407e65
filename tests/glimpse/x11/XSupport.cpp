/*
 * Runs the X servers the tests draw on and asks them, over a connection separate from Qt's, what
 * is really on screen. VirtualDisplay starts Xvfb, then openbox, then xcompmgr if wanted, and
 * waits for each to be ready before going on. Its connection, g_display, serves the free functions
 * below, which need Start to have succeeded and give zeros or do nothing once Stop has closed it.
 * BareServer keeps a server and connection of its own with no window manager. The X error handler,
 * by contrast, is one for the whole process.
 */
#include "XSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace glimpse::test {

namespace {

using Clock = std::chrono::steady_clock;

// Replaces Xlib's default handler, which would end the process on the first error, such as a
// request on a window that has just closed.
int Quiet(Display*, XErrorEvent*) { return 0; }

int g_untrapped = 0;
// Sees errors from every Xlib connection of the process that uses the common handler, Qt's or the
// tests' own. It must not send X requests itself; XGetErrorText and printing are fine here.
int CountUntrapped(Display*, XErrorEvent* e) {
    char text[128] = {};
    XGetErrorText(e->display, e->error_code, text, sizeof text);
    std::fprintf(stderr, "untrapped X error: %s (request %d)\n", text, int(e->request_code));
    ++g_untrapped;
    return 0;
}

// Starts a program with its output thrown away; it ends with this process.
pid_t Spawn(const std::vector<std::string>& args, int keepFd = -1) {
    // The parent returns at once with the child's pid, or -1 if the fork failed. A missing program
    // is not noticed here: it shows later as a child that has ended.
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The setting survives exec, so the child goes even if the tests crash before Stop. It is tied
    // to the thread that forked, so Spawn should be called from one that lives as long as the
    // child is needed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // Inherited descriptors are closed so that the child does not hold pipes or connections of the
    // tests open; keepFd is the one Xvfb writes its number to.
    for (int fd = 3; fd < 256; ++fd) {
        if (fd != keepFd) close(fd);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only if exec failed. _exit skips the exit handlers and buffered output copied from
    // the parent.
    _exit(127);
}

// waitpid gives 0 while the child runs. Once it has ended, this call also reaps it; later calls
// get -1, which counts as not alive too.
bool Alive(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

// Polls until the check holds, the deadline passes or the process dies.
template <class Check>
bool WaitUntil(Check check, pid_t watched, std::chrono::milliseconds limit) {
    // The limit is looked at between checks, so a slow check can overrun it: ManagesWindows alone
    // may take about half a second.
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (check()) return true;
        // A program that is not installed ends at once, so the failure is reported without waiting
        // out the limit.
        if (!Alive(watched)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

Display* g_display = nullptr;

// A compositing manager announces itself by owning a selection, so an owner means that it is
// running.
bool Owned(const char* selection) {
    Display* d = TestConnection();
    return d && XGetSelectionOwner(d, XInternAtom(d, selection, False)) != None;
}

bool WindowManagerRunning() {
    Display* d = TestConnection();
    if (!d) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // A missing property still returns Success, with a count of 0; hence the test for one item as
    // well.
    const bool ok = XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False),
                                       0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                    count == 1;
    if (data) XFree(data);
    return ok;
}

// Declared ahead because ManagesWindows needs it before its definition.
std::vector<unsigned long> Longs(Display* d, Window w, const char* name, Atom type);

// The window manager has taken over a window mapped now (one that is
// starting may still drop it).
bool ManagesWindows() {
    Display* d = TestConnection();
    // Each call maps a fresh probe, so one that the starting window manager missed does not spoil
    // the next try.
    const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(d, probe);
    XSync(d, False);
    bool managed = false;
    // Up to 50 looks 10 ms apart, about half a second, before WaitUntil may try again.
    for (int i = 0; i < 50 && !managed; ++i) {
        for (unsigned long w : Longs(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW)) managed |= w == probe;
        if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Removed whatever the outcome, so that no probe is left on the screen or in the client list.
    XDestroyWindow(d, probe);
    XSync(d, False);
    return managed;
}

// Reads a property as a list. A missing property, another type or a failed request gives an empty
// list, so callers need no error path of their own.
std::vector<unsigned long> Longs(Display* d, Window w, const char* name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data && format == 32) {
        // Xlib hands out 32-bit items as C longs, 8 bytes each on 64-bit Linux; reading them as
        // uint32_t would split them.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        out.assign(items, items + count);
    }
    if (data) XFree(data);
    return out;
}

bool Contains(const std::vector<unsigned long>& list, unsigned long item) {
    for (unsigned long x : list) {
        if (x == item) return true;
    }
    return false;
}

// Starts Xvfb on a display number it picks itself (it writes it to a pipe);
// the display's name, or empty with the reason.
std::string StartXvfb(pid_t* pid, std::string* error) {
    int fds[2];
    if (pipe(fds) != 0) {
        *error = "no pipe";
        return {};
    }
    *pid = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                 fds[1]);
    // With the parent's copy of the write end closed, read reports the end of the pipe once Xvfb
    // is gone.
    close(fds[1]);
    if (*pid < 0) {
        close(fds[0]);
        *error = "Xvfb cannot be started";
        return {};
    }
    std::string number;
    const auto end = Clock::now() + std::chrono::seconds(20);
    // The number may arrive in pieces, so reading goes on to the newline: "1" followed by "02\n"
    // must give 102, not 1.
    while (Clock::now() < end && number.find('\n') == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop notice the deadline and a dead server.
        if (poll(&p, 1, 100) > 0) {
            char buffer[16];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            number.append(buffer, std::size_t(n));
        }
        if (!Alive(*pid)) break;
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        *error = "Xvfb did not start (is it installed?)";
        return {};
    }
    // "99\n" becomes ":99".
    return ":" + number.substr(0, number.find('\n'));
}

void End(pid_t pid) {
    // kill() takes 0 and negative numbers as whole groups of processes, so a child that was not
    // started must not get that far.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Alive(pid) && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // SIGTERM gets five seconds; after SIGKILL the wait can block, as the child cannot refuse it.
    // A child reaped in the loop counts as not alive here.
    if (Alive(pid)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

} // namespace

bool VirtualDisplay::Start(bool compositor, std::string* error) {
    pid_t server = -1;
    const std::string display = StartXvfb(&server, error);
    // Recorded before the checks, so that Stop can end the server even when Start fails.
    if (server > 0) children_.push_back(server);
    if (display.empty()) return false;
    // Set before the other programs are spawned, as they and Qt find the server through it.
    setenv("DISPLAY", display.c_str(), 1);
    g_display = XOpenDisplay(display.c_str());
    if (!g_display) {
        *error = "cannot connect to Xvfb on " + display;
        return false;
    }
    // Holds during start-up, when windows come and go; CountUntrappedErrors later replaces it.
    XSetErrorHandler(Quiet);

    const pid_t wm = Spawn({"openbox", "--sm-disable"});
    children_.push_back(wm);
    // The announcement alone is not enough: the second wait makes sure that new windows are really
    // taken over.
    if (!WaitUntil(WindowManagerRunning, wm, std::chrono::seconds(20)) ||
        !WaitUntil(ManagesWindows, wm, std::chrono::seconds(20))) {
        *error = "openbox did not start on " + display + " (is it installed?)";
        return false;
    }
    if (compositor) {
        const pid_t cm = Spawn({"xcompmgr"});
        children_.push_back(cm);
        char selection[32];
        // The selection is named by screen: _NET_WM_CM_S0 for screen 0.
        std::snprintf(selection, sizeof selection, "_NET_WM_CM_S%d", DefaultScreen(g_display));
        if (!WaitUntil([&] { return Owned(selection); }, cm, std::chrono::seconds(20))) {
            *error = "xcompmgr did not start on " + display + " (is it installed?)";
            return false;
        }
    }
    return true;
}

// The connection is closed while its server still runs, since Xlib ends the process when a
// connection in use breaks. The children then end in reverse order, the server last. A second call
// finds nothing to do.
void VirtualDisplay::Stop() {
    if (g_display) {
        XCloseDisplay(g_display);
        g_display = nullptr;
    }
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) End(*it);
    children_.clear();
}

_XDisplay* TestConnection() { return g_display; }

BareServer::~BareServer() {
    if (display_) XCloseDisplay(display_);
    End(server_);
}

// After a failure the pid may stay in server_; the destructor ends that process.
bool BareServer::Start(std::string* error) {
    const std::string name = StartXvfb(&server_, error);
    if (name.empty()) return false;
    display_ = XOpenDisplay(name.c_str());
    if (!display_) *error = "cannot connect to Xvfb on " + name;
    return display_ != nullptr;
}

// Works without Qt and without a window manager, so the window lies just where it is asked to.
unsigned long BareServer::ShowPatternWindow(const char* title, int x, int y, int width, int height) {
    Display* d = display_;
    const int screen = DefaultScreen(d);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, unsigned(width), unsigned(height), 0, 0, 0);
    // The pattern as the window's background: the server draws it itself.
    const Pixmap pixmap = XCreatePixmap(d, w, unsigned(width), unsigned(height), unsigned(DefaultDepth(d, screen)));
    // With 0 for the row length Xlib works it out itself, which is why the memory is allocated
    // afterwards.
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap, 0, nullptr,
                                 unsigned(width), unsigned(height), 32, 0);
    // Must come from malloc, as XDestroyImage frees it together with the image.
    image->data = static_cast<char*>(std::malloc(std::size_t(image->bytes_per_line) * std::size_t(height)));
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            // The same colours as Pattern. For x = 300, y = 520: red 0x2C, green 0x08, and blue
            // 0x12 from the higher bits 1 and 2, so 0x2C0812.
            XPutPixel(image, px, py, (unsigned(px & 0xFF) << 16) | (unsigned(py & 0xFF) << 8) |
                                         (((unsigned(px >> 8) & 0x0F) << 4) | (unsigned(py >> 8) & 0x0F)));
        }
    }
    const GC gc = XCreateGC(d, pixmap, 0, nullptr);
    XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, unsigned(width), unsigned(height));
    XFreeGC(d, gc);
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(d, w, pixmap);
    // The server keeps the pixmap's contents for as long as the window uses them as background.
    XFreePixmap(d, pixmap);
    XStoreName(d, w, title); // WM_NAME only, as a plain X client sets it
    XMapWindow(d, w);
    XSync(d, False);
    return w;
}

unsigned long BareServer::ShowInputWindow(int x, int y, int width, int height) {
    Display* d = display_;
    XSetWindowAttributes a{};
    // An InputOnly window takes input but has no pixels. X requires border width and depth to be 0
    // for it.
    const Window w = XCreateWindow(d, DefaultRootWindow(d), x, y, unsigned(width), unsigned(height), 0, 0, InputOnly,
                                   CopyFromParent, 0, &a);
    XStoreName(d, w, "Photo");
    XMapWindow(d, w);
    XSync(d, False);
    return w;
}

void BareServer::Map(unsigned long window, bool mapped) {
    if (mapped)
        XMapRaised(display_, window);
    else
        XUnmapWindow(display_, window);
    // Waits until the server has handled the change, so that another connection asking next sees
    // it.
    XSync(display_, False);
}

// Call it after VirtualDisplay::Start, which would otherwise put Quiet back in its place.
void CountUntrappedErrors() { XSetErrorHandler(CountUntrapped); }
int UntrappedErrors() { return g_untrapped; }

WindowState ReadWindowState(unsigned long window) {
    WindowState s;
    Display* d = g_display;
    if (!d) return s;
    XSync(d, False);
    XWindowAttributes a{};
    // IsViewable also requires the parents to be mapped, so a window inside a hidden one does not
    // count.
    s.viewable = XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable;
    const auto state = Longs(d, window, "_NET_WM_STATE", XA_ATOM);
    const Atom wmState = XInternAtom(d, "WM_STATE", False);
    // The WM_STATE property has the atom WM_STATE as its type too; its first item is the state.
    const auto iconic = Longs(d, window, "WM_STATE", wmState);
    // Either sign is enough: the window manager's hidden flag or the older iconic state.
    s.minimised = Contains(state, XInternAtom(d, "_NET_WM_STATE_HIDDEN", False)) ||
                  (!iconic.empty() && iconic[0] == IconicState);
    s.above = Contains(state, XInternAtom(d, "_NET_WM_STATE_ABOVE", False));
    s.skipTaskbar = Contains(state, XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False));
    s.listed = Contains(Longs(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW), window);
    const auto opacity = Longs(d, window, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL);
    // Keeps a window without the property apart from one set to opacity 0.
    s.hasOpacity = !opacity.empty();
    s.opacity = s.hasOpacity ? uint32_t(opacity[0]) : 0;
    return s;
}

uint32_t ScreenPixel(int x, int y) {
    Display* d = g_display;
    if (!d) return 0;
    // Reading from the root window gives what is visible there, other programs' windows included.
    // A point off the screen fails and ends as 0, the same as black.
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const uint32_t pixel = uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
    XDestroyImage(image);
    return pixel;
}

unsigned long FocusedWindow() {
    Display* d = g_display;
    if (!d) return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    return focus;
}

void ActivateFromTaskBar(unsigned long window) {
    Display* d = g_display;
    if (!d) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2; // from a pager or task bar
    e.xclient.data.l[1] = CurrentTime;
    // Sent to the root window with both masks, as window managers expect such requests; sent to
    // the window itself it would reach the program instead.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    // Only sends the request off; the caller has to wait for the window to come back.
    XFlush(d);
}

} // namespace glimpse::test
