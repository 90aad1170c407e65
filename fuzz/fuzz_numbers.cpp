// Numbers read as the C library reads them in the "C" locale, and written so
// that they read back exactly; JSON strings of any bytes stay valid UTF-8.
#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/Json.h"
#include "platform/Numbers.h"
#include "platform/Strings.h"

// Each input takes up to three checks: as number text against strtod_l, as the raw bytes of a
// double through the JSON writer, and as a string to quote. A broken expectation traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const std::string text(reinterpret_cast<const char*>(data), size);
    // strtod_l stops at the first NUL while text keeps its full length, so the two consumed
    // lengths compare only without one.
    if (text.find('\0') == std::string::npos) {
        double v = 0;
        const size_t n = tarvex::ReadNumberPrefix(text, v);
        char* end = nullptr;
        const double w = strtod_l(text.c_str(), &end, c);
        if (n != size_t(end - text.c_str())) __builtin_trap();
        // The bitwise comparison tells -0 from 0, which == would not; NaNs need only both be NaN,
        // whatever their bits.
        if (n && !(std::isnan(v) ? std::isnan(w) : std::memcmp(&v, &w, sizeof v) == 0)) __builtin_trap();
        if (n && std::isfinite(v)) {
            double back = 0;
            if (!tarvex::ReadNumber(tarvex::ShortestText(v), back) || back != v) __builtin_trap();
            if (!tarvex::ReadNumber(tarvex::ShortestGeneralText(v), back) || back != v) __builtin_trap();
            std::string appended;
            tarvex::AppendShortest(appended, v);
            if (appended != tarvex::ShortestText(v)) __builtin_trap();
        }
    }
    if (size >= sizeof(double)) {
        double v;
        std::memcpy(&v, data, sizeof v);
        tarvex::JsonWriter j;
        // The remainders keep the second arguments within 1 to 17 and 0 to 19: a first byte of 16
        // gives 17, and 17 gives 1.
        j.BeginArray().Number(v).General(v, 1 + int(data[0] % 17)).Fixed(v, data[1] % 20).EndArray();
        const std::string& json = j.Text();
        if (!std::isfinite(v) && json != "[null,null,null]") __builtin_trap();
        if (json.find(',', 1) == std::string::npos) __builtin_trap();
    }
    if (!tarvex::IsValidUtf8(tarvex::JsonQuoted(text))) __builtin_trap();
    return 0;
}
