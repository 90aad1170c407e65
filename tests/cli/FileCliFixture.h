#pragma once
// A temporary folder with a simulator configuration (IN 1 a constant 1.5 V,
// IN 2 a 2 V sine of 50 Hz), and tarvex-cli run there as a user runs it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "support/TestHome.h"

namespace {

struct Result {
    int status;
    std::string out, err;
};

class FileCli : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = tarvex::test::TempTemplate("tarvex-cli");
        dir = mkdtemp(tmpl.data());
        // The trailing slash lets tests write dir + "name".
        dir += "/";
        std::ofstream sim(dir + "sim.ini");
        sim << "[Simulator]\nIn1_Signal=dc\nIn1_Offset=1.5\nIn2_Signal=sine\nIn2_Amplitude=2\nIn2_Frequency=50\n";
    }
    void TearDown() override { (void)!std::system(("rm -rf '" + dir + "'").c_str()); }

    Result Run(const std::string& args) {
        const std::string err = dir + "stderr";
        const std::string cmd = "XDG_CACHE_HOME='" + dir + "cache' TARVEX_SIM='" + dir + "sim.ini' " +
                                program + " " + args + " 2>'" + err + "'";
        Result r;
        FILE* p = popen(cmd.c_str(), "r");
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
        const int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        std::ifstream e(err);
        r.err.assign(std::istreambuf_iterator<char>(e), {});
        return r;
    }
    // The number after "key": in a one-line JSON text.
    static long long JsonInt(const std::string& json, const std::string& key) {
        size_t p = json.find("\"" + key + "\":");
        if (p == std::string::npos) return -1;
        return std::atoll(json.c_str() + p + key.size() + 3);
    }
    std::vector<uint8_t> Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::string dir;
    std::string program = TARVEX_CLI_PATH; // the tarvex-cli that Run runs
};

} // namespace
