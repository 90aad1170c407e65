/*
 * Finds the window that lies under the snapshot frame and reads its pixels, over an X connection
 * that belongs to the object. Search() drives it: it takes the frame's rectangle, has
 * ListWindows() build the window records with their matching grab sources, lets SearchTarget()
 * choose, and keeps the outcome in result_ and source_. Grab(), Watch() and TargetRepainted() work
 * from those two members, so a successful Search() has to come first. X requests are answered late
 * and report errors through a global handler, so a request that may name a vanished window needs
 * an XErrorTrap alive around it.
 */
#include "glimpse/ScreenShot.h"

#include <QSysInfo>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace glimpse {

namespace {

// Errors of the requests made under an XErrorTrap. The program has one GUI
// thread and one trap at a time; Xlib calls the handler on that thread.
int g_trappedErrors = 0;

// Xlib ignores the returned value; what matters is that the handler returns, so that the failed
// request simply yields no result.
int CountError(Display*, XErrorEvent*) {
    ++g_trappedErrors;
    return 0;
}

// Collects the X errors of the requests made while it lives instead of
// letting Xlib's default handler end the program.
class XErrorTrap {
public:
    // The XSync comes before the handler is changed, so that errors of earlier requests still
    // reach the earlier handler and are not counted here. The counter is never reset; a trap
    // compares it with the value noted at its start.
    explicit XErrorTrap(Display* display) : display_(display) {
        XSync(display_, False);
        previous_ = XSetErrorHandler(CountError);
        before_ = g_trappedErrors;
    }
    // Requests may still be unanswered here. Without the XSync their errors would arrive after the
    // old handler is back, and the default one ends the program.
    ~XErrorTrap() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    // A copy would put the old handler back a second time, perhaps in the middle of a later trap.
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Waits for the server's answers so far; true when any was an error.
    bool Failed() {
        // Requests such as XSelectInput are only queued and return no verdict; the round trip
        // forces their errors in before the count is compared.
        XSync(display_, False);
        return g_trappedErrors != before_;
    }

private:
    Display* display_;
    XErrorHandler previous_ = nullptr;
    int before_ = 0;
};

// Memory that Xlib hands out has to go back through XFree, not delete.
struct XFreeDeleter {
    void operator()(void* p) const {
        if (p) XFree(p);
    }
};

// One property as the server returned it. count is in items of the given format, not in bytes, and
// data belongs to this object.
struct Property {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    std::unique_ptr<unsigned char, XFreeDeleter> data;

    // Format-32 items arrive as longs, whatever the size of long.
    const unsigned long* Longs() const {
        // Null when the property is missing or has another format, so callers test the pointer
        // before they look at count.
        return format == 32 ? reinterpret_cast<const unsigned long*>(data.get()) : nullptr;
    }
};

// False makes the server create an atom it does not know yet, so the result can be compared or
// used in a request even when no program has set that property.
Atom AtomOf(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Reads at most 65536 units of four bytes (256 KiB); what lies beyond is dropped, since `after` is
// not looked at. A property of another type than the one asked for comes back without items, so a
// caller that indexes the data must check count too.
Property ReadProperty(Display* d, Window w, Atom name, Atom type) {
    Property p;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, name, 0, 1 << 16, False, type, &p.type, &p.format, &p.count, &after, &data) !=
        Success) {
        return {};
    }
    // Ownership is taken before the checks below, so that the early return frees the buffer as
    // well.
    p.data.reset(data);
    if (!data || p.type == None) return {};
    return p;
}

bool HasAtom(const Property& p, Atom atom) {
    const unsigned long* items = p.Longs();
    return items && std::find(items, items + p.count, atom) != items + p.count;
}

// Stops at n or at the first zero byte. A Latin-1 byte from 0x80 up becomes two UTF-8 bytes: 0xE9
// gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string Latin1ToUtf8(const unsigned char* s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n && s[i]; ++i) {
        if (s[i] < 0x80) {
            out += char(s[i]);
        } else {
            out += char(0xC0 | (s[i] >> 6));
            out += char(0x80 | (s[i] & 0x3F));
        }
    }
    return out;
}

// _NET_WM_NAME (UTF-8), else WM_NAME in whatever encoding it carries.
std::string WindowTitle(Display* d, Window w) {
    const Property name = ReadProperty(d, w, AtomOf(d, "_NET_WM_NAME"), AtomOf(d, "UTF8_STRING"));
    if (name.data && name.format == 8) return std::string(reinterpret_cast<const char*>(name.data.get()), name.count);
    XTextProperty text{};
    if (!XGetWMName(d, w, &text) || !text.value) return {};
    std::unique_ptr<unsigned char, XFreeDeleter> owner(text.value);
    if (text.encoding == XA_STRING) return Latin1ToUtf8(text.value, text.nitems);
    char** list = nullptr;
    int count = 0;
    std::string title;
    // A positive result counts characters that could not be converted, and the list is still
    // usable then; negative values are errors. The first string of the list is taken as the title.
    if (Xutf8TextPropertyToTextList(d, &text, &list, &count) >= Success && list) {
        if (count > 0 && list[0]) title = list[0];
        XFreeStringList(list);
    }
    return title;
}

// Climbs from a window to its ancestor directly below the root, which is the window manager's
// frame when there is one. If a query fails, the window reached so far is returned; the limit of
// 32 levels keeps the climb finite should the tree change meanwhile.
Window RootChildOf(Display* d, Window w, Window root) {
    for (int depth = 0; depth < 32; ++depth) {
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, w, &rootReturn, &parent, &children, &count)) return w;
        if (children) XFree(children);
        if (parent == root || parent == 0) return w;
        w = parent;
    }
    return w;
}

// The window that carries WM_STATE below a top-level window of the tree
// (the client inside a window manager's frame), or the window itself.
Window ClientOf(Display* d, Window top) {
    // Searches breadth first through the window itself, its children and its grandchildren. The
    // property's presence is enough, hence AnyPropertyType.
    const Atom wmState = AtomOf(d, "WM_STATE");
    std::vector<Window> level{top};
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<Window> next;
        for (Window w : level) {
            if (ReadProperty(d, w, wmState, AnyPropertyType).data) return w;
            Window rootReturn = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(d, w, &rootReturn, &parent, &children, &count) && children) {
                next.insert(next.end(), children, children + count);
                XFree(children);
            }
        }
        level = std::move(next);
    }
    return top;
}

// The window's rectangle in root pixels; no area when it cannot be read.
bool RootGeometry(Display* d, Window w, Window root, ScreenRect* rect, XWindowAttributes* attributes) {
    // The attributes give a position relative to the parent, which for a framed client is not the
    // root, so the corner is translated. The right and bottom edges are exclusive: left plus
    // width, top plus height.
    int x = 0, y = 0;
    Window child = 0;
    if (!XGetWindowAttributes(d, w, attributes) || !XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child))
        return false;
    *rect = {x, y, x + attributes->width, y + attributes->height};
    return true;
}

// The clients the window manager lists from the top of the stacking order,
// or an empty list when no (living) window manager keeps the list.
std::vector<Window> StackingTopFirst(Display* d, Window root) {
    // The root property can outlive the window manager that set it. It names a window of that
    // manager, so the manager counts as living only if that window still answers.
    const Property check = ReadProperty(d, root, AtomOf(d, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
    if (!check.Longs() || check.count == 0) return {};
    {
        XErrorTrap trap(d);
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, Window(check.Longs()[0]), &a) || trap.Failed()) return {};
    }
    const Property list = ReadProperty(d, root, AtomOf(d, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    if (!list.Longs()) return {};
    // The property lists the clients from the bottom up; the reversed iterators turn that into top
    // first. An empty property gives an empty list, and ListWindows() then falls back on the tree.
    return std::vector<Window>(std::make_reverse_iterator(list.Longs() + list.count),
                               std::make_reverse_iterator(list.Longs()));
}

// countr_zero(0) would be the full width of the type, and shifting by that much is undefined.
int ShiftOf(unsigned long mask) { return mask ? std::countr_zero(mask) : 0; }

// Stretches a colour field of any width to 0..255. With the mask 0xF800 the field has five bits:
// 31 becomes 255, and 16 becomes 16 * 255 / 31 = 131.
uint32_t Channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    const unsigned long value = (pixel & mask) >> ShiftOf(mask);
    const unsigned long max = mask >> ShiftOf(mask);
    return uint32_t(value * 255 / max);
}

QImage ToImage(XImage* xi) {
    QImage out(xi->width, xi->height, QImage::Format_RGB32);
    if (out.isNull()) return out;
    const int nativeOrder = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? LSBFirst : MSBFirst;
    // In this layout a server pixel already equals a Format_RGB32 pixel apart from its top byte,
    // so whole lines can be copied. Other depths, masks or byte orders go through XGetPixel one
    // pixel at a time.
    const bool plain = xi->bits_per_pixel == 32 && xi->red_mask == 0xFF0000 && xi->green_mask == 0xFF00 &&
                       xi->blue_mask == 0xFF && xi->byte_order == nativeOrder;
    for (int y = 0; y < xi->height; ++y) {
        auto* line = reinterpret_cast<uint32_t*>(out.scanLine(y));
        if (plain) {
            std::memcpy(line, xi->data + std::size_t(y) * std::size_t(xi->bytes_per_line), std::size_t(xi->width) * 4);
            // The top byte carries no colour and may hold anything, while Format_RGB32 expects
            // 0xFF there.
            for (int x = 0; x < xi->width; ++x) line[x] |= 0xFF000000u;
            continue;
        }
        for (int x = 0; x < xi->width; ++x) {
            const unsigned long p = XGetPixel(xi, x, y);
            line[x] = 0xFF000000u | Channel(p, xi->red_mask) << 16 | Channel(p, xi->green_mask) << 8 |
                      Channel(p, xi->blue_mask);
        }
    }
    return out;
}

} // namespace

TTarvexScreenShot::TTarvexScreenShot(unsigned long frameWindow, _XDisplay* sameServerAs)
    : display_(XOpenDisplay(sameServerAs ? DisplayString(sameServerAs) : nullptr)), frameWindow_(frameWindow) {
    // Without a connection the object stays usable: the methods test display_ and answer with
    // empty results.
    if (!display_) return;
    int eventBase = 0, errorBase = 0;
    // Extension events are numbered from a base the server assigns, so the base is kept for
    // TargetRepainted(). If it stays -1, Watch() refuses.
    if (XDamageQueryExtension(display_, &eventBase, &errorBase)) damageEvent_ = eventBase;
}

TTarvexScreenShot::~TTarvexScreenShot() {
    if (!display_) return;
    // Has to come before the connection closes, because it still sends requests.
    StopWatching();
    XCloseDisplay(display_);
}

bool TTarvexScreenShot::CompositorRunning() const {
    if (!display_) return false;
    char name[32];
    // The selection is named for each screen: screen 0 gives _NET_WM_CM_S0.
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(display_));
    return XGetSelectionOwner(display_, AtomOf(display_, name)) != None;
}

ScreenRect TTarvexScreenShot::FrameRect() const {
    if (!display_ || !frameWindow_) return {};
    XErrorTrap trap(display_);
    ScreenRect rect;
    XWindowAttributes a{};
    if (!RootGeometry(display_, frameWindow_, DefaultRootWindow(display_), &rect, &a) || trap.Failed() ||
        a.map_state != IsViewable)
        return {};
    return rect;
}

ScreenRect TTarvexScreenShot::ScreenBounds() const {
    if (!display_) return {};
    const int screen = DefaultScreen(display_);
    return {0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
}

// Works in two steps: first the candidates are put in stacking order, then each is turned into a
// record. records and sources grow together, so an index into one is valid for the other; Search()
// depends on that.
std::vector<WindowRecord> TTarvexScreenShot::ListWindows(std::vector<GrabSource>* sources) const {
    std::vector<WindowRecord> records;
    if (sources) sources->clear();
    if (!display_) return records;
    Display* d = display_;
    const Window root = DefaultRootWindow(d);
    std::vector<Window> managed = StackingTopFirst(d, root);
    std::vector<Window> tree; // the root's children, top first
    {
        XErrorTrap trap(d);
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, root, &rootReturn, &parent, &children, &count) && children) {
            // XQueryTree returns the children from the bottom up, so they are taken from the end.
            for (unsigned int i = count; i-- > 0;) tree.push_back(children[i]);
            XFree(children);
        }
    }
    std::vector<Window> clients;
    if (managed.empty()) {
        // No window manager keeps a list: the tree, top first.
        XErrorTrap trap(d);
        for (Window w : tree) clients.push_back(ClientOf(d, w));
    } else {
        // The window manager's clients, and among them, where the tree has
        // them, the windows it does not manage: menus, tooltips and
        // notifications (override-redirect) lie over the others too.
        std::vector<Window> tops(managed.size());
        {
            XErrorTrap trap(d);
            // The tree knows the window managers' frames, the managed list knows the clients
            // inside; tops[k] links client k to its place in the tree.
            for (std::size_t k = 0; k < managed.size(); ++k) tops[k] = RootChildOf(d, managed[k], root);
        }
        std::vector<bool> placed(managed.size(), false);
        for (Window w : tree) {
            XErrorTrap trap(d);
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d, w, &a) || trap.Failed()) continue;
            if (a.override_redirect) {
                if (a.map_state == IsViewable) clients.push_back(w);
                continue;
            }
            // The loop does not stop at the first match, so several clients under one top-level
            // window all enter here, in the managed order. placed keeps a client from being
            // entered twice.
            for (std::size_t k = 0; k < managed.size(); ++k)
                if (!placed[k] && tops[k] == w) {
                    clients.push_back(managed[k]);
                    placed[k] = true;
                }
        }
        // Clients whose top-level window was not met in the tree, for example because it appeared
        // between the two queries, are put at the bottom rather than lost.
        for (std::size_t k = 0; k < managed.size(); ++k)
            if (!placed[k]) clients.push_back(managed[k]);
    }
    const Atom netState = AtomOf(d, "_NET_WM_STATE");
    const Atom hidden = AtomOf(d, "_NET_WM_STATE_HIDDEN");
    const Atom wmState = AtomOf(d, "WM_STATE");
    const Atom windowType = AtomOf(d, "_NET_WM_WINDOW_TYPE");
    const Atom desktopType = AtomOf(d, "_NET_WM_WINDOW_TYPE_DESKTOP");
    const Atom extentsAtom = AtomOf(d, "_NET_FRAME_EXTENTS");
    Window selfTop = 0;
    // The frame may itself sit inside a window manager's frame, which must not count as a window
    // above the target. On failure selfTop returns to 0, which switches that comparison off.
    if (frameWindow_) {
        XErrorTrap trap(d);
        selfTop = RootChildOf(d, frameWindow_, root);
        if (trap.Failed()) selfTop = 0;
    }
    for (Window client : clients) {
        // A window that vanishes half-way through is left out.
        XErrorTrap trap(d);
        WindowRecord r;
        GrabSource g;
        r.id = client;
        const Window top = RootChildOf(d, client, root);
        XWindowAttributes ca{}, ta{};
        ScreenRect clientRect, topRect;
        if (!RootGeometry(d, client, root, &clientRect, &ca) || !RootGeometry(d, top, root, &topRect, &ta)) continue;
        r.rect = clientRect;
        const Property extents = ReadProperty(d, client, extentsAtom, XA_CARDINAL);
        if (extents.Longs() && extents.count >= 4) {
            // Extents widen the client's rectangle by the decoration. A client at 100,200 to
            // 500,500 with extents 4, 4, 24, 4 becomes 96,176 to 504,504.
            const unsigned long* e = extents.Longs(); // left, right, top, bottom
            r.rect = {clientRect.left - int(e[0]), clientRect.top - int(e[2]), clientRect.right + int(e[1]),
                      clientRect.bottom + int(e[3])};
        }
        // The rectangle never reaches beyond the window the pixels come from.
        if (top != client) r.rect = Intersect(r.rect, topRect);
        r.viewable = ca.map_state == IsViewable && ta.map_state == IsViewable;
        const Property state = ReadProperty(d, client, wmState, wmState);
        // Either sign is enough: the hidden state among the _NET_WM_STATE atoms, or WM_STATE with
        // IconicState.
        r.minimised = HasAtom(ReadProperty(d, client, netState, XA_ATOM), hidden) ||
                      (state.Longs() && state.count >= 1 && state.Longs()[0] == IconicState);
        r.desktop = HasAtom(ReadProperty(d, client, windowType, XA_ATOM), desktopType);
        r.self = client == frameWindow_ || (selfTop && top == selfTop);
        r.title = WindowTitle(d, client);
        // Pixels are read from the top-level window, so its corner and size are kept, while the
        // client's corner serves to shift Expose areas in TargetRepainted().
        g = {top, topRect.left, topRect.top, topRect.Width(), topRect.Height(), client, clientRect.left, clientRect.top};
        // Checked after the last request on this window and before both insertions, so a window
        // that vanished adds to neither list.
        if (trap.Failed()) continue;
        records.push_back(std::move(r));
        if (sources) sources->push_back(g);
    }
    return records;
}

bool TTarvexScreenShot::Search() {
    // The watch belongs to the old source_, so it ends before that is overwritten.
    StopWatching();
    result_ = {};
    source_ = {};
    const ScreenRect frame = FrameRect();
    if (!frame.HasArea()) return false;
    std::vector<GrabSource> sources;
    const std::vector<WindowRecord> windows = ListWindows(&sources);
    result_ = SearchTarget(windows, frame, ScreenBounds());
    // Set even when the target is obstructed and Search() returns false; Grab() tests Succeeded()
    // for itself.
    if (result_.found) source_ = sources[result_.targetIndex];
    return result_.Succeeded() && result_.HasArea();
}

QImage TTarvexScreenShot::Grab() {
    if (!display_ || !result_.Succeeded() || !result_.HasArea()) return {};
    // The capture rectangle in the coordinates of the window read, and no
    // larger than that window.
    const ScreenRect inWindow =
        Intersect({result_.captureRect.left - source_.rootX, result_.captureRect.top - source_.rootY,
                   result_.captureRect.right - source_.rootX, result_.captureRect.bottom - source_.rootY},
                  {0, 0, source_.width, source_.height});
    if (!inWindow.HasArea()) return {};
    QImage image = GrabArea(display_, source_.window, inWindow);
    if (image.isNull()) return image;
    // The rectangle is narrowed to what was really read, so it matches the image; after a failed
    // grab it stays as it was.
    result_.captureRect = {inWindow.left + source_.rootX, inWindow.top + source_.rootY,
                           inWindow.right + source_.rootX, inWindow.bottom + source_.rootY};
    return image;
}

QImage TTarvexScreenShot::GrabArea(_XDisplay* display, unsigned long window, const ScreenRect& area) {
    if (!display || !area.HasArea()) return {};
    XErrorTrap trap(display);
    XImage* xi = XGetImage(display, Window(window), area.left, area.top, unsigned(area.Width()),
                           unsigned(area.Height()), AllPlanes, ZPixmap);
    // An error can be reported although an image came back, and that image still has to be freed.
    if (trap.Failed() || !xi) {
        if (xi) XDestroyImage(xi);
        return {};
    }
    QImage image = ToImage(xi);
    XDestroyImage(xi);
    return image;
}

bool TTarvexScreenShot::Watch() {
    StopWatching();
    if (!display_ || damageEvent_ < 0 || !source_.window) return false;
    XErrorTrap trap(display_);
    // Event masks are kept for each connection, so this selection leaves the target program's own
    // untouched. Raw rectangles let every drawing send its own event, without the damage having to
    // be reset in between.
    XSelectInput(display_, Window(source_.client), ExposureMask);
    if (source_.window != source_.client) XSelectInput(display_, Window(source_.window), ExposureMask);
    const Damage damage = XDamageCreate(display_, Window(source_.window), XDamageReportRawRectangles);
    // Noted before the check, so that StopWatching() also takes back the selections when something
    // failed. It sets a trap inside this one; that trap saves and restores CountError itself.
    watchedClient_ = source_.client;
    watchedTop_ = source_.window;
    if (trap.Failed()) {
        StopWatching();
        return false;
    }
    damage_ = damage;
    exposed_ = repainted_ = false;
    return true;
}

// Meant to be called repeatedly: it empties the event queue without waiting, and both flags keep
// their state from one call to the next until the watch ends.
bool TTarvexScreenShot::TargetRepainted() {
    if (!display_ || !damage_) return false;
    // The capture rectangle in the coordinates of the window read.
    const ScreenRect watched{result_.captureRect.left - source_.rootX, result_.captureRect.top - source_.rootY,
                             result_.captureRect.right - source_.rootX, result_.captureRect.bottom - source_.rootY};
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == Expose) {
            const XExposeEvent& e = event.xexpose;
            // Expose areas are in the exposed window's own coordinates.
            const bool inClient = e.window == Window(source_.client);
            // An Expose in the client is shifted by the client's place in its top-level window:
            // with corners at 104 and 100, 4 is added to x. Damage areas already are in that
            // window's coordinates.
            const int x = e.x + (inClient ? source_.clientX - source_.rootX : 0);
            const int y = e.y + (inClient ? source_.clientY - source_.rootY : 0);
            const ScreenRect shown{x, y, x + e.width, y + e.height};
            if (Overlaps(shown, watched)) exposed_ = true;
        } else if (event.type == damageEvent_ + XDamageNotify) {
            const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
            // Drawing reported before the exposure is skipped, which is what gives the order of
            // the two events its meaning.
            if (notify.damage != damage_ || !exposed_) continue;
            const ScreenRect drawn{notify.area.x, notify.area.y, notify.area.x + notify.area.width,
                                   notify.area.y + notify.area.height};
            if (Overlaps(drawn, watched)) repainted_ = true;
        }
    }
    return repainted_;
}

void TTarvexScreenShot::StopWatching() {
    if (!display_) return;
    if (damage_ || watchedClient_) {
        // The watched windows may be gone by now, so these requests may fail. The trap's closing
        // XSync also brings in every event sent before the selections ended.
        XErrorTrap trap(display_);
        if (damage_) XDamageDestroy(display_, Damage(damage_));
        if (watchedClient_) {
            XSelectInput(display_, Window(watchedClient_), NoEventMask);
            if (watchedTop_ != watchedClient_) XSelectInput(display_, Window(watchedTop_), NoEventMask);
        }
        damage_ = 0;
        watchedClient_ = watchedTop_ = 0;
    }
    // Throws away what is left in the queue; otherwise the next watch could take an old exposure
    // for its own.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
    }
    exposed_ = repainted_ = false;
}

} // namespace glimpse
