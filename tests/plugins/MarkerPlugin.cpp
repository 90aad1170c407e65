// A library that shows it was loaded: its constructor appends its own path
// to the file TARVEX_TEST_MARKER names. Otherwise a plug-in that starts
// nothing.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void MarkLoaded() {
    const char* marker = std::getenv("TARVEX_TEST_MARKER");
    if (!marker || !*marker) return;
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&MarkLoaded), &info);
    if (FILE* f = std::fopen(marker, "a")) {
        std::fprintf(f, "%s\n", info.dli_fname ? info.dli_fname : "?");
        std::fclose(f);
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t PluginProc(uint32_t, uint32_t, void*) { return 0; }
