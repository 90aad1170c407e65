#pragma once
// A folder under /tmp for one test, removed with everything in it at the end.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "support/TestHome.h"

namespace tarvex::test {

struct TempFolder {
    TempFolder() {
        std::string templ = TempTemplate("tarvex-test");
        const char* made = mkdtemp(templ.data());
        path = std::string(made ? made : "/tmp") + "/";
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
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
