#pragma once
// A folder of one test in the temporary folder ($TMPDIR), removed with
// everything in it at the end. When it cannot be made the test fails: the
// constructor throws, so that no test goes on in a folder it does not own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include "support/TestHome.h"

namespace tarvex::test {

struct TempFolder {
    explicit TempFolder(const std::string& prefix = "tarvex-test") {
        std::string templ = TempTemplate(prefix);
        if (!mkdtemp(templ.data())) {
            const std::string why = "cannot make a temporary folder " + templ + ": " + std::strerror(errno);
            ADD_FAILURE() << why;
            throw std::runtime_error(why);
        }
        path = templ + "/";
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // The whole content of a file in the folder ("" when it cannot be read).
    std::string Read(const std::string& name) const {
        std::ifstream in(path + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string path; // ends with '/'
};

} // namespace tarvex::test
