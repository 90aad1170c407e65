// Script files: plain text and packed scripts, by extension.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "scripting/ScriptFile.h"
#include "storage/WaveStream.h"
#include "support/TempFolder.h"

namespace tarvex::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A packed script: tag, length, then `text` deflated as a WaveStream.
std::vector<uint8_t> Packed(const char* tag, uint32_t length, const std::string& text, const std::string& folder) {
    // WaveStream::Open takes a descriptor, so the stream is made in a real file. O_TRUNC lets
    // later calls reuse the name without keeping a longer predecessor's tail.
    const std::string tmp = folder + "/stream.tmp";
    const int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    auto w = WaveStream::Open(fd, "w6");
    w->Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    w->Close();
    // Read back only after Close, so that the bytes taken are those of a finished stream.
    std::ifstream in(tmp, std::ios::binary);
    std::vector<uint8_t> stream{std::istreambuf_iterator<char>(in), {}};
    std::vector<uint8_t> out = {uint8_t(tag[0]), uint8_t(tag[1])};
    // Lowest byte first: 21 becomes 15 00 00 00. The length comes from the caller and not from
    // `text`, so that a case can state a wrong one.
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(length >> (8 * k)));
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

TEST(ScriptFiles, FormatsAreChosenByTheExactExtensionOfTheLastComponent) {
    TempFolder dir;
    // 21 bytes; the mismatched headers claim 22 and 20. The same text under "BC" must load as
    // VBScript, so the tag decides the language and not the content.
    const std::string js = "Host.ReportOut('x');\n";
    std::vector<uint8_t> damaged = Packed("JC", uint32_t(js.size()), js, dir.path);
    // XOR with a nonzero value is sure to change the byte, while the deflated text and the
    // header's length stay right.
    damaged[damaged.size() - 6] ^= 0x55; // the CRC-32
    std::vector<uint8_t> trailing = Packed("JC", uint32_t(js.size()), js, dir.path);
    trailing.push_back(0x00);
    std::vector<uint8_t> big(kMaxScriptBytes + 1, 'a');
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        ScriptLoadStatus status;
        // Compared only for Loaded; the refused cases leave it as {}.
        ScriptLanguage language;
        bool packed;
    } cases[] = {
        {"a.ajs", Bytes(js), ScriptLoadStatus::Loaded, ScriptLanguage::JScript, false},
        {"a.abs", Bytes("Host.ReportOut \"x\"\n"), ScriptLoadStatus::Loaded, ScriptLanguage::VBScript, false},
        {"a.asc", Packed("JC", uint32_t(js.size()), js, dir.path), ScriptLoadStatus::Loaded, ScriptLanguage::JScript, true},
        {"a.bin", Packed("BC", uint32_t(js.size()), js, dir.path), ScriptLoadStatus::Loaded, ScriptLanguage::VBScript, true},
        {"A.ABS", Bytes("Host.ReportOut \"x\"\n"), ScriptLoadStatus::BadTag, {}, false}, // capitals: packed
        {"dir.ajs/script", Bytes(js), ScriptLoadStatus::BadTag, {}, false},
        {"a.asc", Packed("XX", uint32_t(js.size()), js, dir.path), ScriptLoadStatus::BadTag, {}, false},
        {"a.asc", Packed("JC", 0, js, dir.path), ScriptLoadStatus::BadLength, {}, false},
        {"a.asc", Packed("JC", kMaxScriptBytes + 1, js, dir.path), ScriptLoadStatus::BadLength, {}, false},
        {"a.asc", Bytes("JC\x05"), ScriptLoadStatus::BadLength, {}, false},
        {"a.asc", Packed("JC", uint32_t(js.size()) + 1, js, dir.path), ScriptLoadStatus::BadStream, {}, false},
        {"a.asc", Packed("JC", uint32_t(js.size()) - 1, js, dir.path), ScriptLoadStatus::BadStream, {}, false},
        {"a.asc", damaged, ScriptLoadStatus::BadStream, {}, false},
        {"a.asc", trailing, ScriptLoadStatus::BadStream, {}, false},
        {"a.ajs", {}, ScriptLoadStatus::Empty, {}, false},
        {"a.ajs", big, ScriptLoadStatus::TooLarge, {}, false},
    };
    for (const Case& c : cases) {
        const fs::path p = fs::path(dir.path) / c.name;
        // Needed for "dir.ajs/script", whose only dot is in the folder name. It is read as packed,
        // and its first two bytes "Ho" are no tag.
        fs::create_directories(p.parent_path());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is loaded.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        LoadedScript s;
        EXPECT_EQ(LoadScriptFile(p.string(), s), c.status) << c.name;
        if (c.status == ScriptLoadStatus::Loaded) {
            EXPECT_EQ(s.language, c.language) << c.name;
            EXPECT_EQ(s.packed, c.packed) << c.name;
            EXPECT_FALSE(s.text.empty());
        } else {
            // This covers streams that fail only at their end, such as the wrong checksum: no
            // partly unpacked text may be left.
            EXPECT_TRUE(s.text.empty()) << c.name;
        }
        fs::remove(p);
    }
    LoadedScript none;
    // A file that does not exist is told apart from an empty one.
    EXPECT_EQ(LoadScriptFile(dir.path + "/missing.ajs", none), ScriptLoadStatus::Unreadable);
}

TEST(ScriptFiles, TextIsUtf8OrWindows1252WithLineEndsNormalised) {
    // In the third case the lone \r and the \r\n pair each give one \n. In the last, the three
    // bytes are decoded singly: ED to U+00ED, A0 to U+00A0, 80 to U+20AC.
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"\xEF\xBB\xBFvar s = '\xC3\xA4';\r\n", "var s = '\xC3\xA4';\n"},      // BOM dropped
        {"a\rb\r\nc\nd", "a\nb\nc\nd"},
        {"'\xE4\x80'\r\r\n", "'\xC3\xA4\xE2\x82\xAC'\n\n"},                    // not UTF-8: Windows-1252
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},                      // a surrogate is no UTF-8
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeScriptText(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.text);
    EXPECT_EQ(ScriptExtension("/a.b/c.ajs"), "ajs");
    // A dot before the last slash does not count.
    EXPECT_EQ(ScriptExtension("/a.ajs/c"), "");
}

} // namespace
} // namespace tarvex::test
