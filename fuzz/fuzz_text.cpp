// Arbitrary bytes as a channel name or bookmark comment: the text made of it
// is valid UTF-8 (unchanged when the bytes already were), and the JSON string
// tarvex-cli prints of it is well-formed and reads back as that text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/CliSupport.h"
#include "platform/Strings.h"

namespace {
int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a JSON string literal the way a JSON parser would; false when it is
// not one (unescaped control characters and quotes included).
bool ReadJsonString(const std::string& json, std::string& out) {
    if (json.size() < 2 || json.front() != '"' || json.back() != '"') return false;
    for (size_t i = 1; i + 1 < json.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(json[i]);
        if (c < 0x20 || c == '"') return false;
        if (c != '\\') {
            out += char(c);
            continue;
        }
        if (++i + 1 >= json.size()) return false;
        switch (json[i]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
            if (i + 5 >= json.size()) return false;
            int v = 0;
            for (int k = 1; k <= 4; ++k) {
                const int h = Hex(json[i + size_t(k)]);
                if (h < 0) return false;
                v = v * 16 + h;
            }
            if (v >= 0x20) return false; // only control characters come escaped
            out += char(v);
            i += 4;
            break;
        }
        default: return false;
        }
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = tarvex::TextFromFile(bytes);
    if (!tarvex::IsValidUtf8(text)) __builtin_trap();
    if (tarvex::IsValidUtf8(bytes) && text != bytes) __builtin_trap();
    if (tarvex::TextFromFile(text) != text) __builtin_trap();

    const std::string json = tarvex::cli::JsonString(bytes);
    std::string back;
    if (!tarvex::IsValidUtf8(json) || !ReadJsonString(json, back) || back != text) __builtin_trap();
    return 0;
}
