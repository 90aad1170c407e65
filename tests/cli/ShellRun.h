#pragma once
// A shell command of the CLI tests: its standard output, its standard error
// (through a file) and its exit status.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace tarvex::test {

struct Outcome {
    int status = -1;
    std::string out, err;
};

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `command` with its standard error in `errFile`.
inline Outcome RunShell(const std::string& command, const std::string& errFile) {
    Outcome r;
    FILE* p = popen((command + " 2>" + Quote(errFile)).c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = ReadAll(errFile);
    return r;
}

} // namespace tarvex::test
