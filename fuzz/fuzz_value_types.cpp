// Value-type files: whatever a ValTypes.ini or *.vrt file holds is read
// without harm, every type that can be stored is written back and read again
// unchanged (nothing cut, nothing lost), and the formula rewriting and the
// indicator's number texts take any input.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/IniFile.h"
#include "platform/Strings.h"
#include "valuetypes/Formula.h"
#include "valuetypes/ValueTypes.h"

namespace {

std::string Folder(const char* name) {
    static std::string base;
    if (base.empty()) {
        std::string t = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/fuzz-vt-XXXXXX");
        if (!mkdtemp(t.data())) abort();
        base = t + "/";
    }
    const std::string f = base + name + "/";
    mkdir(f.c_str(), 0700);
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarvex;
    const std::string in = Folder("in"), out = Folder("out");
    {
        std::ofstream f(in + kValueTypesFile, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    const std::vector<ValueType> read = ReadValueTypes({in, ""});

    // What the dialog would save: the types that can be stored, a later one
    // of a name (case ignored) replacing the values of the first.
    std::vector<ValueType> rows, expected;
    for (const ValueType& t : read) {
        if (!IsValidUtf8(t.name) || !IsValidUtf8(t.unit) || !IsValidUtf8(t.formula)) abort();
        if (t.name.find_first_of("\n]") != std::string::npos || t.name.empty()) abort();
        if (t.name.find('\r') != std::string::npos || t.unit.find_first_of("\r\n") != std::string::npos ||
            t.formula.find_first_of("\r\n") != std::string::npos)
            continue; // a CR inside a line: refused when saving
        if (t.name.find_first_not_of(" \t") == std::string::npos) continue;
        rows.push_back(t);
        bool merged = false;
        for (ValueType& e : expected)
            if (EqualsNoCase(e.name, t.name)) {
                e.unit = t.unit;
                e.formula = t.formula;
                merged = true;
            }
        if (!merged) expected.push_back(t);
        (void)RewriteFormula(t.formula);
    }
    std::string error;
    if (!rows.empty()) {
        if (!SaveValueTypes(out, rows, &error)) abort();
        const std::vector<ValueType> back = ReadValueTypes({out, ""});
        if (back.size() != expected.size()) abort();
        for (size_t i = 0; i < back.size(); ++i)
            if (back[i].name != expected[i].name || back[i].unit != expected[i].unit ||
                back[i].formula != expected[i].formula)
                abort();
    }

    (void)RewriteFormula(std::string_view(reinterpret_cast<const char*>(data), size));
    if (size >= 8) {
        double v;
        std::memcpy(&v, data, 8);
        const std::string text = FormatIndicatorValue(v, "V", "Error");
        if (text.empty() || text.size() > 40) abort();
    }
    return 0;
}
