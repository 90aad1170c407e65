#pragma once
// INI files that users edit by hand (the plug-in's settings, value types), read
// and written with the rules of Windows private-profile files that such files
// rely on:
//   - section and key names compare without regard to (ASCII) case;
//   - the first section of a name and the first key of a name in it win for
//     reads, and writes change that same entry;
//   - sections and their keys are enumerated in file order;
//   - names and values are trimmed of blanks, and one pair of matching quotes
//     ("..." or '...') around a value is stripped;
//   - only a line whose first non-blank character is ';' is a comment ('#'
//     starts an ordinary key, and ';' inside a value belongs to it);
//   - a section name ends at the first ']';
//   - lines before the first section are ignored;
//   - CRLF and LF line ends are read, CRLF is written; UTF-8 byte-order
//     marks at the start are skipped (and not written);
//   - structures are stored as two upper-case hex digits per byte followed by
//     a checksum byte (the sum of the bytes modulo 256), and read back only
//     when length and checksum match.
// Lines the reader does not use (comments, blank lines, lines before the
// first section) are kept as they were when the file is written again.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvex {

class IniFile {
public:
    IniFile() = default;
    explicit IniFile(std::string_view text) { Parse(text); }

    // Replaces the contents with `text`.
    void Parse(std::string_view text);
    // Reads a file; false (and empty contents) when it cannot be read.
    // `missing` tells a file that does not exist from one that cannot be read.
    bool Load(const std::string& path, bool* missing = nullptr);
    // The whole file with CRLF line ends.
    std::string Text() const;
    // Writes the file under a temporary name, made durable and then renamed
    // over `path`; the folder is created when missing. On failure the file at
    // `path` stays as it was.
    bool Save(const std::string& path) const;

    bool HasSection(std::string_view section) const;
    bool Has(std::string_view section, std::string_view key) const;
    // The value (trimmed, quotes stripped) or `def` when the key is missing.
    std::string GetString(std::string_view section, std::string_view key, std::string_view def) const;
    // `def` when the key is missing or its value empty; otherwise the leading
    // decimal integer of the value (optional sign), 0 when there is none,
    // limited to the 32-bit range.
    int32_t GetInt(std::string_view section, std::string_view key, int32_t def) const;
    // The structure's bytes when the value has exactly 2 x (size + 1) hex
    // digits and the checksum matches; false otherwise.
    bool GetStruct(std::string_view section, std::string_view key, uint8_t* out, size_t size) const;
    // Keys and values of the first section of that name, in file order;
    // lines without '=' count as keys with an empty value.
    std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;
    // The names of every section in file order, repeated names included (as
    // written, trimmed).
    std::vector<std::string> SectionNames() const;

    // Changes the first key of that name in the first section of that name,
    // or appends the key to that section, or appends the section. False (and
    // nothing changed) for a name or value that cannot be stored: an empty
    // name, a line break anywhere, ']' in a section name, '=' in a key or a
    // key beginning with ';' or '['.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteInt(std::string_view section, std::string_view key, int32_t value);
    bool WriteStruct(std::string_view section, std::string_view key, const uint8_t* data, size_t size);

private:
    struct Entry {
        std::string key, value;
        size_t line; // index into lines_
    };
    struct Section {
        std::string name;
        size_t line; // the header line
        std::vector<Entry> entries;
    };
    void Index();
    const Section* FindSection(std::string_view name) const;
    const Entry* Find(std::string_view section, std::string_view key) const;

    std::vector<std::string> lines_;
    std::vector<Section> sections_;
};

// ASCII case-insensitive equality, as names in INI files compare.
bool EqualsNoCase(std::string_view a, std::string_view b);

} // namespace tarvex
