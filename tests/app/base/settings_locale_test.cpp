// The window's profile under the locales of our users: written and read
// back byte for byte as under "C", and numbers written with a point read as
// such (the application object sets the process locale from the
// environment; tests set it here).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <fstream>
#include <string>

#include "app/base/QtSettingsStore.h"
#include "platform/Numbers.h"
#include "support/TempFolder.h"
#include "support/TestLocales.h"

using namespace tarvex;

namespace {
// Writes a profile, reads it back, and gives the file and what was read.
std::string RoundTrip(const std::string& folder) {
    const std::string file = folder + "Tarvex.ini";
    {
        QtSettingsStore store(file);
        store.WriteInt("Program", "Compression level", 2);
        store.WriteInt("Colors", "Color0", 65280);
        store.WriteString("Simulator", "In1_FiringKv", "12.5");
        store.WriteString("Simulator", "In2_Offset", FixedText(-0.75, 2));
        store.WriteString("Values", "Scale", ShortestText(1.0 / 3.0));
        EXPECT_TRUE(store.Sync());
    }
    QtSettingsStore back(file);
    std::string read;
    read += std::to_string(back.GetInt("Program", "Compression level", -1)) + " ";
    read += std::to_string(back.GetInt("Colors", "Color0", -1)) + " ";
    for (const char* key : {"In1_FiringKv", "In2_Offset"})
        read += ShortestText(back.GetDouble("Simulator", key, -99)) + " ";
    read += ShortestText(back.GetDouble("Values", "Scale", -99)) + "\n";
    std::string text;
    ReadTextFile(file, text);
    return read + text;
}
} // namespace

TEST(QtSettingsStoreTest, RoundTripIsTheSameInEveryLocale) {
    ASSERT_FALSE(test::UserLocalePath().empty());
    test::TempFolder c;
    const std::string expected = RoundTrip(c.path);
    EXPECT_EQ(expected.rfind("2 65280 12.5 -0.75 0.3333333333333333\n", 0), 0u) << expected;
    for (const std::string& name : test::kUserLocales) {
        SCOPED_TRACE(name);
        ASSERT_NE(std::setlocale(LC_ALL, name.c_str()), nullptr);
        test::TempFolder folder;
        const std::string got = RoundTrip(folder.path);
        std::setlocale(LC_ALL, "C");
        EXPECT_EQ(got, expected);
    }
}

// A profile kept elsewhere through a link (a dotfile folder) stays a link.
TEST(QtSettingsStoreTest, AProfileLinkStaysALink) {
    test::TempFolder folder;
    mkdir((folder.path + "dotfiles").c_str(), 0700);
    std::ofstream(folder.path + "dotfiles/Tarvex.ini") << "[Program]\nLanguage=cs\n";
    ASSERT_EQ(symlink("dotfiles/Tarvex.ini", (folder.path + "Tarvex.ini").c_str()), 0);
    {
        QtSettingsStore store(folder.path + "Tarvex.ini");
        EXPECT_EQ(store.GetString("Program", "Language", ""), "cs");
        store.WriteInt("Program", "Compression level", 2);
        EXPECT_TRUE(store.Sync());
    }
    struct stat st;
    ASSERT_EQ(lstat((folder.path + "Tarvex.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(folder.Read("dotfiles/Tarvex.ini").find("Compression level=2"), std::string::npos);
}
