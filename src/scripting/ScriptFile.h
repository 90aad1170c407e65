#pragma once
// Analyzer script files: ".ajs" (JScript) and ".abs" (VBScript) text, and
// packed scripts of any other extension: the tag "JC" or "BC", the unpacked
// length L (32-bit little-endian, not 0), then a WaveStream that unpacks to
// exactly L bytes. Text is UTF-8 when it is valid UTF-8 (a byte-order mark
// is dropped), else Windows-1252; CR, LF and CRLF all become "\n".
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvex {

enum class ScriptLanguage { JScript, VBScript };

// Neither a plain nor a packed script may be larger than this.
constexpr uint32_t kMaxScriptBytes = 16u << 20;

struct LoadedScript {
    std::string text; // UTF-8, "\n" line ends
    ScriptLanguage language = ScriptLanguage::JScript;
    bool packed = false; // its source is never shown
};

enum class ScriptLoadStatus {
    Loaded,
    Unreadable, // cannot be opened or read
    Empty,
    TooLarge,
    BadTag,     // packed: neither "JC" nor "BC"
    BadLength,  // packed: L is 0 or above the cap, or the file is shorter than its head
    BadStream,  // packed: damaged, short or longer than L, or its CRC does not match
};

// The extension of the path's last component after its last dot ("" when
// there is none); compared exactly, so "ABS" is not "abs".
std::string ScriptExtension(const std::string& path);

ScriptLoadStatus LoadScriptFile(const std::string& path, LoadedScript& out);
// The same from an open file (read from its start; `fd` stays open), the
// format chosen by `name`'s extension.
ScriptLoadStatus LoadScriptFd(int fd, const std::string& name, LoadedScript& out);

// Script bytes as UTF-8 text with "\n" line ends (see above).
std::string DecodeScriptText(const uint8_t* data, size_t size);

} // namespace tarvex
