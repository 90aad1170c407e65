// Looks at what a window shows, for the smoke test of the real program.
//
//   smoke_probe WINDOW box RRGGBB [TOLERANCE [X0 Y0 X1 Y1]]
//     prints "x y w h count" of the pixels within TOLERANCE (per component,
//     default 24) of the colour, inside the window or the rectangle of it
//     (window coordinates, X1 and Y1 exclusive); "none" when there are none.
//   smoke_probe WINDOW plot
//     prints "x y w h" of the oscillogram: the longest block of mostly black
//     columns and, within it, of mostly black rows.
//   smoke_probe WINDOW save FILE.ppm
//     writes what the window shows (to look at a failure).
//
// Exit status 0, or 2 on a usage or X error.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: smoke_probe WINDOW box RRGGBB [TOLERANCE [X0 Y0 X1 Y1]] | WINDOW plot | WINDOW save FILE.ppm\n");
    return 2;
}

bool failed = false;
int OnXError(Display*, XErrorEvent*) {
    failed = true;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::string(argv[2]) != "plot" && argc < 4)) return Usage();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "smoke_probe: no display\n");
        return 2;
    }
    XSetErrorHandler(OnXError);
    const Window window = Window(std::strtoul(argv[1], nullptr, 0));
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || failed) {
        std::fprintf(stderr, "smoke_probe: no window %s\n", argv[1]);
        return 2;
    }
    // The window's pixels as the screen shows them (children included).
    XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
    if (!image || failed) {
        std::fprintf(stderr, "smoke_probe: the window cannot be read\n");
        return 2;
    }
    const auto rgb = [&](int x, int y) { return uint32_t(XGetPixel(image, x, y)) & 0xFFFFFFu; };
    const std::string command = argv[2];
    int rc = 0;
    if (command == "save") {
        FILE* f = std::fopen(argv[3], "wb");
        if (!f) return 2;
        std::fprintf(f, "P6\n%d %d\n255\n", attributes.width, attributes.height);
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x) {
                const uint32_t p = rgb(x, y);
                const unsigned char c[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
                std::fwrite(c, 1, 3, f);
            }
        std::fclose(f);
    } else if (command == "plot") {
        const auto black = [&](int x, int y) {
            const uint32_t p = rgb(x, y);
            return ((p >> 16) & 0xFF) < 12 && ((p >> 8) & 0xFF) < 12 && (p & 0xFF) < 12;
        };
        // The longest run of mostly black columns, then of mostly black rows
        // within it; a trace crossing the plot breaks a run for a few pixels
        // only, so gaps of up to 4 are bridged.
        const auto longestRun = [](int n, const auto& mostlyBlack, int& first, int& length) {
            first = length = 0;
            int start = -1, lastGood = -1;
            for (int i = 0; i <= n; ++i) {
                const bool good = i < n && mostlyBlack(i);
                if (good) {
                    if (start < 0 || i - lastGood > 5) start = i;
                    lastGood = i;
                    if (lastGood - start + 1 > length) {
                        first = start;
                        length = lastGood - start + 1;
                    }
                }
            }
        };
        const int w = attributes.width, h = attributes.height;
        int y0 = 0, rows = 0, x0 = 0, columns = 0;
        longestRun(w, [&](int x) {
            int n = 0;
            for (int y = 0; y < h; ++y) n += black(x, y);
            return n * 2 > h;
        }, x0, columns);
        longestRun(h, [&](int y) {
            int n = 0;
            for (int x = x0; x < x0 + columns; ++x) n += black(x, y);
            return columns > 0 && n * 2 > columns;
        }, y0, rows);
        if (rows == 0 || columns == 0)
            std::printf("none\n");
        else
            std::printf("%d %d %d %d\n", x0, y0, columns, rows);
    } else if (command == "box") {
        const uint32_t want = uint32_t(std::strtoul(argv[3], nullptr, 16));
        const int tolerance = argc > 4 ? std::atoi(argv[4]) : 24;
        int x0 = 0, y0 = 0, x1 = attributes.width, y1 = attributes.height;
        if (argc > 8) {
            x0 = std::max(0, std::atoi(argv[5]));
            y0 = std::max(0, std::atoi(argv[6]));
            x1 = std::min(attributes.width, std::atoi(argv[7]));
            y1 = std::min(attributes.height, std::atoi(argv[8]));
        }
        int left = x1, top = y1, right = -1, bottom = -1;
        long count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint32_t p = rgb(x, y);
                bool near = true;
                for (int shift : {0, 8, 16})
                    near = near && std::abs(int((p >> shift) & 0xFF) - int((want >> shift) & 0xFF)) <= tolerance;
                if (!near) continue;
                ++count;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        if (count == 0)
            std::printf("none\n");
        else
            std::printf("%d %d %d %d %ld\n", left, top, right - left + 1, bottom - top + 1, count);
    } else {
        rc = Usage();
    }
    XDestroyImage(image);
    XCloseDisplay(display);
    return rc;
}
