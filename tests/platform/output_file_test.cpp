// Outputs that appear whole or not at all, the clean-up of what killed
// processes left, and text from files turned into UTF-8.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

namespace {
bool IsLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
mode_t KindOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}
bool Write(OutputFile& out, const std::string& text) {
    return WriteFull(out.Fd(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
} // namespace

// Links are followed and stay links; what is not a plain file is written
// where it is, and keeps its kind.
TEST(OutputFile, LinksDevicesAndFifosKeepWhatTheyAre) {
    test::TempFolder tmp;
    mkdir((tmp.path + "real").c_str(), 0700);
    std::ofstream(tmp.path + "real/file.csv") << "old";
    ASSERT_EQ(symlink("real/file.csv", (tmp.path + "link.csv").c_str()), 0);
    ASSERT_EQ(symlink((tmp.path + "link.csv").c_str(), (tmp.path + "linklink.csv").c_str()), 0);
    ASSERT_EQ(symlink("real/new.csv", (tmp.path + "dangling.csv").c_str()), 0);
    ASSERT_EQ(symlink("loop2", (tmp.path + "loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", (tmp.path + "loop2").c_str()), 0);

    struct Case {
        const char* target;  // written through
        const char* receiver; // the plain file that gets the text
    };
    const Case links[] = {{"link.csv", "real/file.csv"}, {"linklink.csv", "real/file.csv"}, {"dangling.csv", "real/new.csv"}};
    for (const Case& c : links) {
        SCOPED_TRACE(c.target);
        OutputFile out;
        ASSERT_TRUE(out.Create(tmp.path + c.target));
        EXPECT_FALSE(out.Direct());
        EXPECT_EQ(out.TempPath().rfind(tmp.path + "real/", 0), 0u) << "beside the final file: " << out.TempPath();
        ASSERT_TRUE(Write(out, std::string("via ") + c.target));
        ASSERT_TRUE(out.Commit());
        EXPECT_TRUE(IsLink(tmp.path + c.target));
        EXPECT_EQ(tmp.Read(c.receiver), std::string("via ") + c.target);
    }
    EXPECT_TRUE(IsLink(tmp.path + "link.csv"));
    errno = 0;
    OutputFile loop;
    EXPECT_FALSE(loop.Create(tmp.path + "loop1"));
    EXPECT_EQ(errno, ELOOP);

    // A FIFO: another process reads what is written, and it stays a FIFO.
    const std::string fifo = tmp.path + "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string received = tmp.path + "received";
    const pid_t reader = fork();
    if (reader == 0) {
        std::ifstream in(fifo, std::ios::binary);
        std::ofstream(received) << in.rdbuf();
        _exit(0);
    }
    {
        OutputFile out;
        ASSERT_TRUE(out.Create(fifo));
        EXPECT_TRUE(out.Direct());
        EXPECT_TRUE(out.TempPath().empty());
        ASSERT_TRUE(Write(out, "through the pipe"));
        ASSERT_TRUE(out.Commit());
    }
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_EQ(tmp.Read("received"), "through the pipe");
    EXPECT_EQ(KindOf(fifo), mode_t(S_IFIFO));

    // A character device: a scratch null device when we may make one (as
    // root), else the system's, which this process could not replace anyway.
    std::string device = "/dev/null";
    if (geteuid() == 0) {
        device = tmp.path + "null";
        ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        const int probe = open(device.c_str(), O_WRONLY);
        // Never the system's device as root: a fault would replace it.
        if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened on " << tmp.path << " (mounted nodev)";
        close(probe);
    }
    {
        OutputFile out;
        ASSERT_TRUE(out.Create(device));
        EXPECT_TRUE(out.Direct());
        ASSERT_TRUE(Write(out, "gone"));
        ASSERT_TRUE(out.Commit());
    }
    EXPECT_EQ(KindOf(device), mode_t(S_IFCHR));

    // "-" is standard output only where the caller says so.
    {
        OutputFile out;
        ASSERT_TRUE(out.Create("-", OutputFile::Dash::IsStdout));
        EXPECT_EQ(out.Fd(), STDOUT_FILENO);
        ASSERT_TRUE(out.Commit());
        EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1) << "standard output stays open";
    }

    // A missing folder is named.
    OutputFile missing;
    errno = 0;
    EXPECT_FALSE(missing.Create(tmp.path + "no/such/out.csv"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(missing.ErrorPath(), tmp.path + "no/such/");
    EXPECT_EQ(OutputErrorText(missing, tmp.path + "no/such/out.csv", ENOENT),
              tmp.path + "no/such/: No such file or directory (the folder does not exist)");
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
