#pragma once
// A home folder of the test process's own: HOME and the XDG folders (config,
// data, cache, runtime) point into a fresh folder made before any test runs
// and removed when the process ends, so no test reads the developer's
// profile or touches the record file and presets of a running program. The
// tarvex and tarvex-cli processes that tests start inherit it.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarvex::test {

// A mkdtemp/mkstemp template in the temporary folder ($TMPDIR, which
// TestHome points into the process's own folder).
inline std::string TempTemplate(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
}

class TestHome {
public:
    TestHome() : owner_(getpid()) {
        std::string templ = TempTemplate("tarvex-test-home");
        if (!mkdtemp(templ.data())) {
            std::perror("tarvex tests: cannot make a home folder");
            std::abort();
        }
        root_ = templ;
        Point("HOME", "home");
        Point("XDG_CONFIG_HOME", "config");
        Point("XDG_DATA_HOME", "data");
        Point("XDG_CACHE_HOME", "cache");
        Point("XDG_RUNTIME_DIR", "run");
        Point("TMPDIR", "tmp");
    }
    ~TestHome() {
        // A forked child (a death test) leaves the folder to its parent.
        if (getpid() != owner_) return;
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    const std::string& Root() const { return root_; }

private:
    void Point(const char* variable, const char* name) {
        const std::string path = root_ + "/" + name;
        if (mkdir(path.c_str(), 0700) != 0 || setenv(variable, path.c_str(), 1) != 0) {
            std::perror(path.c_str());
            std::abort();
        }
    }

    pid_t owner_;
    std::string root_;
};

} // namespace tarvex::test
