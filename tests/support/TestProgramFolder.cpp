// Test programs only: TARVEX_HOME names the program folder (presets shipped,
// plug-ins, languages), so that a test can give the program a folder of its
// own. The programs themselves take it from their executable's location.
#include <cstdlib>
#include <string>

#include "platform/Paths.h"

namespace {

std::string FromEnvironment() {
    const char* home = std::getenv("TARVEX_HOME");
    return home ? std::string(home) : std::string();
}

const bool installed = [] {
    tarvex::SetProgramFolderLookup(&FromEnvironment);
    return true;
}();

} // namespace
