// Outputs that appear whole or not at all, the clean-up of what killed
// processes left, and text from files turned into UTF-8.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/FileIo.h"
#include "platform/OutputFile.h"
#include "platform/Strings.h"
#include "support/TempFolder.h"

using namespace tarvex;

namespace {
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A process id that surely does not run: a child that has been reaped.
pid_t DeadPid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}
} // namespace

TEST(OutputFile, TheTargetChangesOnlyOnCommit) {
    test::TempFolder tmp;
    const std::string target = tmp.path + "out.csv";
    std::ofstream(target) << "old";
    {
        OutputFile out;
        ASSERT_TRUE(out.Create(target));
        ASSERT_TRUE(WriteFull(out.Fd(), reinterpret_cast<const uint8_t*>("new!"), 4));
        EXPECT_EQ(tmp.Read("out.csv"), "old") << "not before the commit";
    } // dropped: the old file stays, the temporary one goes
    EXPECT_EQ(tmp.Read("out.csv"), "old");

    OutputFile out;
    ASSERT_TRUE(out.Create(target));
    const std::string temp = out.TempPath();
    ASSERT_TRUE(WriteFull(out.Fd(), reinterpret_cast<const uint8_t*>("new!"), 4));
    ASSERT_TRUE(out.Commit());
    EXPECT_EQ(tmp.Read("out.csv"), "new!");
    EXPECT_FALSE(Exists(temp));

    // A target that is a folder: the commit fails and leaves nothing behind.
    mkdir((tmp.path + "dir").c_str(), 0700);
    OutputFile bad;
    ASSERT_TRUE(bad.Create(tmp.path + "dir"));
    const std::string badTemp = bad.TempPath();
    EXPECT_FALSE(bad.Commit());
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(Exists(badTemp));
    errno = 0;
    EXPECT_FALSE(OutputFile().Create(tmp.path + "missing/x"));
    EXPECT_EQ(errno, ENOENT);
}

TEST(OutputFile, LeftoversOfDeadProcessesOnly) {
    test::TempFolder tmp;
    const std::string dead = std::to_string(DeadPid());
    const std::string live = std::to_string(getppid());
    const std::string removed[] = {".tarvex-" + dead + "-0.part", "a.mwf." + dead + "-1f2e.part",
                                   "Noname.tmp." + dead + "-9.part"};
    const std::string kept[] = {".tarvex-" + live + "-0.part", "a.mwf." + live + "-1f2e.part",
                                "song.mp3." + dead + "-1.part", "notes.part", "x.mwf"};
    for (const auto& n : removed) std::ofstream(tmp.path + n) << "x";
    for (const auto& n : kept) std::ofstream(tmp.path + n) << "x";
    // A live writer's file under a dead-looking name: its lock protects it.
    const std::string locked = ".tarvex-" + dead + "-7.part";
    const int fd = open((tmp.path + locked).c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        // Another process holds the lock while this one cleans.
        pause();
        _exit(0);
    }
    close(fd);

    RemoveStaleParts(tmp.path);
    for (const auto& n : removed) EXPECT_FALSE(Exists(tmp.path + n)) << n;
    for (const auto& n : kept) EXPECT_TRUE(Exists(tmp.path + n)) << n;
    EXPECT_TRUE(Exists(tmp.path + locked));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

TEST(TextFromFile, Utf8StaysAndWindows1252IsConverted) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},                       // UTF-8 kept
        {"caf\xe9", "caf\xc3\xa9"},                           // Windows-1252 é
        {"\x80 \x9f", "\xe2\x82\xac \xc5\xb8"},               // € and Ÿ
        {"\x81", "\xc2\x81"},                                 // undefined: the C1 control
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},                     // overlong: not UTF-8
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"},     // a surrogate: not UTF-8
        {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xe2\x82\xac\xe2\x82\xac"}, // past U+10FFFF
        {"ab\xe2\x82", "ab\xc3\xa2\xe2\x80\x9a"},             // cut in the middle
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(TextFromFile(in), out);
        EXPECT_TRUE(IsValidUtf8(TextFromFile(in)));
    }
}
