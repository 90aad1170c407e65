// tarvex-cli: the Tarvex engine without a window.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/StreamCommand.h"

namespace {
const char* kHelp =
    "usage: tarvex-cli COMMAND [options]\n"
    "\n"
    "commands:\n"
    "  stream    run a live acquisition and report what arrived\n"
    "\n"
    "tarvex-cli COMMAND --help describes a command.\n";
}

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fputs(kHelp, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const std::string command = argv[1];
    if (command == "stream") return tarvex::cli::StreamMain(argc, argv, 2);
    std::fprintf(stderr, "tarvex-cli: unknown command '%s'\n%s", command.c_str(), kHelp);
    return 2;
}
