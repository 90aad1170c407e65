// main() of the snapshot frame's tests on a real X server: a virtual server
// of the process's own with a window manager (and, given --compositor, a
// compositing manager) is started before Qt connects to it. Without it the
// tests fail: nothing is skipped.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "XSupport.h"
#include "glimpse/x11/X11Fixture.h"
#include "support/TestHome.h"

namespace glimpse::test {
bool g_compositor = false;
}

int main(int argc, char** argv) {
    tarvex::test::TestHome home;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--compositor") == 0) glimpse::test::g_compositor = true;
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    glimpse::test::VirtualDisplay display;
    std::string error;
    if (!display.Start(glimpse::test::g_compositor, &error)) {
        std::fprintf(stderr, "glimpse tests: %s\n", error.c_str());
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int status;
    {
        QApplication app(argc, argv);
        glimpse::test::CountUntrappedErrors();
        status = RUN_ALL_TESTS();
    }
    display.Stop();
    return status;
}
