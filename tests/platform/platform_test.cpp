/*
 * Checks the INI settings stores, from parsed text and through a file, and the Event used to
 * signal between threads.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <thread>

#include "platform/Event.h"
#include "platform/Settings.h"
#include "support/TestHome.h"

using namespace tarvex;

TEST(Settings, IniParsingAndCaseInsensitiveLookup) {
    MemorySettingsStore s;
    // Mixes line ends, a quoted value, a broken header and a line without "=", none of which may
    // stop the lines after it from being read.
    s.ParseIni(
        "; comment\n"
        "[Channel preset0]\r\n"
        "Offset = -120\n"
        "Name=\"My probe\"\n"
        "[broken\n"
        "noequals\n"
        "Hex=0x10\n"
        "Big=4294967295\n"
        "Text=abc\n");
    EXPECT_EQ(s.GetInt("channel PRESET0", "offset", 0), -120);
    EXPECT_EQ(s.GetString("Channel preset0", "Name", ""), "My probe");
    // A malformed section header is ignored: its keys stay in the section before.
    EXPECT_EQ(s.GetInt("Channel preset0", "Hex", 0), 16);
    // 4294967295 is 0xFFFFFFFF, which as a signed 32-bit number is -1.
    EXPECT_EQ(s.GetInt("Channel preset0", "Big", 0), -1) << "unsigned words keep their bits";
    EXPECT_EQ(s.GetInt("Channel preset0", "Text", 7), 7) << "not a number: the default";
    EXPECT_EQ(s.GetInt("Channel preset0", "Missing", 5), 5);
    EXPECT_DOUBLE_EQ(s.GetDouble("Channel preset0", "Offset", 0), -120.0);
}

TEST(Settings, FileRoundTrip) {
    std::string path = tarvex::test::TempTemplate("tarvex-settings");
    // mkstemp creates the file, which reserves the name; the store opens it by path, so the
    // descriptor is closed at once.
    int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    close(fd);
    {
        IniFileSettingsStore s(path);
        s.WriteInt("Synchro preset", "Level", -300);
        s.WriteString("Channel preset1", "Name", "IN 2");
    } // written at destruction
    {
        IniFileSettingsStore back(path);
        EXPECT_EQ(back.GetInt("Synchro preset", "Level", 0), -300);
        EXPECT_EQ(back.GetString("Channel preset1", "Name", ""), "IN 2");
    } // the reader writes its copy back too: removed only after it
    std::remove(path.c_str());
}

TEST(EventTest, AutoAndManualReset) {
    Event autoEv(Event::ResetMode::Auto, false);
    // Nothing has set the event, so the wait runs out and returns false.
    EXPECT_FALSE(autoEv.Wait(std::chrono::milliseconds(1)));
    autoEv.Set();
    EXPECT_TRUE(autoEv.IsSet());
    EXPECT_TRUE(autoEv.Wait(std::chrono::milliseconds(1)));
    EXPECT_FALSE(autoEv.IsSet()) << "a wait consumes an auto-reset event";

    Event manual(Event::ResetMode::Manual, true);
    EXPECT_TRUE(manual.Wait(std::chrono::milliseconds(1)));
    // A manual-reset event stays set after a successful wait.
    EXPECT_TRUE(manual.IsSet());

    // Works in either order: if Set comes before the thread waits, the signal is kept until the
    // wait consumes it.
    Event handoff;
    std::thread t([&] { handoff.Wait(); });
    handoff.Set();
    // Returns true once the waiter has taken the signal; the limit keeps a lost signal from
    // hanging the test here.
    EXPECT_TRUE(handoff.WaitCleared(std::chrono::milliseconds(2000)));
    t.join();
}
