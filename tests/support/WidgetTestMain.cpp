// main() of the widget test programs: a home folder of the process's own
// (set before Qt looks at the environment), one QApplication for all tests,
// on the offscreen platform unless the caller chose another.
#include <QApplication>
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/TestHome.h"

int main(int argc, char** argv) {
    tarvex::test::TestHome home;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int status;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}
