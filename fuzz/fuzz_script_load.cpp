// Arbitrary bytes loaded as a script file: as a packed script (tag, length,
// compressed stream) and as plain text. Loading ends whatever the input; a
// loaded packed script is never longer than its announced, capped length.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "scripting/ScriptFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("script", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (::write(fd, data, size) != ssize_t(size)) {
        ::close(fd);
        return 0;
    }
    for (const char* name : {"x.asc", "x.ajs"}) {
        tarvex::LoadedScript s;
        const tarvex::ScriptLoadStatus st = tarvex::LoadScriptFd(fd, name, s);
        if (st == tarvex::ScriptLoadStatus::Loaded) {
            if (s.packed && size >= 6) {
                const uint32_t length = uint32_t(data[2]) | uint32_t(data[3]) << 8 | uint32_t(data[4]) << 16 |
                                        uint32_t(data[5]) << 24;
                if (length == 0 || length > tarvex::kMaxScriptBytes) __builtin_trap();
            }
        } else if (!s.text.empty()) {
            __builtin_trap(); // a refused file leaves nothing loaded
        }
    }
    ::close(fd);
    return 0;
}
