// Draws the splash picture shown by an empty view and writes it as
// resources/splash.jpg. Build and run once by hand when the artwork changes:
//   g++ -std=c++20 -O2 -Isrc scripts/make-splash.cpp src/display/Jpeg.cpp -ljpeg -o /tmp/make-splash
//   /tmp/make-splash resources/splash.jpg
#include <cmath>
#include <cstdio>
#include <vector>

#include "display/Jpeg.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int w = 320, h = 200;
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A dark screen with a faint lattice every 20 pixels.
            const int shade = 16 + y / 10;
            uint32_t c = uint32_t(shade / 2) << 16 | uint32_t(shade) << 8 | uint32_t(shade + 10);
            if ((x % 20 == 0 && y % 4 == 0) || (y % 20 == 0 && x % 4 == 0)) c = 0x505860;
            px[size_t(y) * w + x] = c;
        }
    // Two traces: a damped sine in green and a square wave in amber.
    for (int x = 10; x < w - 10; ++x) {
        const double t = (x - 10) / double(w - 20);
        const int ys = int(100 - 60 * std::exp(-2.5 * t) * std::sin(t * 6.2832 * 4));
        const int yq = ((x / 40) % 2 ? 160 : 140);
        for (int d = -1; d <= 1; ++d) {
            px[size_t(ys + d) * w + x] = 0x40FF60;
            px[size_t(yq + d) * w + x] = 0xFFB020;
        }
        if (x % 40 == 0)
            for (int y = 140; y <= 160; ++y) px[size_t(y) * w + x] = 0xFFB020;
    }
    return tarvex::WriteRgbJpeg(argv[1], w, h, px.data(), w, 85) ? 0 : 1;
}
