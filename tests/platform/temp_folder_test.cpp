// The tests' own temporary folders: a folder that cannot be made fails the
// test, and never leaves it working (and cleaning up) in /tmp itself.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "support/TempFolder.h"

TEST(TempFolder, OneThatCannotBeMadeFailsTheTestAndLeavesTmpAlone) {
    // In a child with a /tmp of its own: an old helper would have worked in
    // /tmp and removed everything in it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tarvex-test", "/tmp", "tmpfs", 0, "size=64k") != 0)
            _exit(77);
        std::ofstream("/tmp/keep") << "the machine's";
        setenv("TMPDIR", "/nonexistent-folder/below", 1);
        int status = 3;
        testing::TestPartResultArray failures;
        try {
            {
                testing::ScopedFakeTestPartResultReporter catcher(&failures);
                tarvex::test::TempFolder folder;
            }
            status = 4; // made a folder anyway
        } catch (const std::runtime_error& e) {
            status = failures.size() != 1 ? 3 : std::strstr(e.what(), "/nonexistent-folder/below") ? 0 : 5;
        }
        if (access("/tmp/keep", F_OK) != 0) status = 6;
        _exit(status);
    }
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFEXITED(st));
    if (WEXITSTATUS(st) == 77) GTEST_SKIP() << "no mount namespace with a /tmp of its own here (needs root)";
    EXPECT_EQ(WEXITSTATUS(st), 0) << "3: no failure, 4: a folder was made, 5: no reason, 6: /tmp was emptied";
}

TEST(TempFolder, LiesInTmpdir) {
    const char* tmp = std::getenv("TMPDIR");
    ASSERT_NE(tmp, nullptr);
    tarvex::test::TempFolder folder;
    EXPECT_EQ(folder.path.rfind(std::string(tmp) + "/tarvex-test-", 0), 0u) << folder.path;
}
