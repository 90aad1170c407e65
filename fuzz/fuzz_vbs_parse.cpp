// Arbitrary text compiled as VBScript: compiling ends whatever the input,
// and a refused text names a compilation error inside the text.
#include <cstdint>
#include <string>

#include "scripting/vbscript/VbScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    tarvex::vbs::Program program;
    tarvex::vbs::VbError error;
    if (!tarvex::vbs::Compile(text, program, error)) {
        int32_t lines = 1;
        for (char c : text) lines += c == '\n' || c == '\r';
        if (error.description.empty() || error.source != tarvex::vbs::kCompileSource || error.line < 0 ||
            error.line >= lines || error.column < 0)
            __builtin_trap();
        if (!program.main.empty() || !program.procs.empty()) __builtin_trap(); // nothing of it may run
    }
    return 0;
}
