// The simulator's configuration reads numbers with '.' in every locale.
#include <gtest/gtest.h>

#include <clocale>

#include "device/sim/SimConfig.h"
#include "platform/Settings.h"
#include "support/TestLocales.h"

using namespace tarvex;

// Parses the same settings under each locale in turn; a parser that follows a decimal-comma locale
// would stop at the '.' and read 12.5 as 12.
TEST(SimConfig, NumbersReadTheSameInEveryLocale) {
    std::vector<std::string> locales = {"C"};
    // Without a folder of test locales only "C" is tried.
    if (!test::UserLocalePath().empty()) locales.insert(locales.end(), test::kUserLocales.begin(), test::kUserLocales.end());
    MemorySettingsStore store;
    store.ParseIni("[Simulator]\nIn1_Signal=ignition\nIn1_FiringKv=12.5\nIn1_FiringKvList=10.5, 11.25,12\n"
                   "In2_Offset=-0.75\n");
    for (const std::string& name : locales) {
        SCOPED_TRACE(name);
        ASSERT_NE(std::setlocale(LC_ALL, name.c_str()), nullptr);
        const SimConfig c = SimConfigFromSettings(store, "Simulator");
        // Set back before the checks, because the locale holds for the whole process and would
        // reach later tests.
        std::setlocale(LC_ALL, "C");
        EXPECT_EQ(c.inputs[0].ignition.firingKv, 12.5);
        EXPECT_EQ(c.inputs[0].ignition.firingKvList, (std::vector<double>{10.5, 11.25, 12}));
        EXPECT_EQ(c.inputs[1].offset, -0.75);
    }
}
