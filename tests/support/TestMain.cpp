// main() of the test programs without widgets: the tests run in a home
// folder of the process's own.
#include <gtest/gtest.h>

#include "support/TestHome.h"

int main(int argc, char** argv) {
    tarvex::test::TestHome home;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
