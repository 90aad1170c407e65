/*
 * Keeps an INI file as its raw lines plus an index of sections and entries that point back to
 * those lines by number. Reads go through the index, while writes edit the lines and then rebuild
 * the index, so comments and unused lines survive a load and save. Parse() and each successful
 * WriteString() end in Index(); any new code that changes the lines has to do the same, or the
 * stored line numbers go stale. Integers and structures are stored as text through WriteString(),
 * and files are replaced as a whole by Save().
 */
#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/FileIo.h"
#include "platform/OutputFile.h"
#include "platform/Paths.h"

namespace tarvex {

namespace {

// Files larger than this are not INI files anyone edits; they are refused
// rather than read into memory.
constexpr off_t kMaxFileBytes = 16 * 1024 * 1024;

// '\n' is absent because lines are already split at it; a stray '\r' inside a line's end is
// trimmed like a space.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The length check keeps a lone quote from serving as both ends. One pair is removed at most, and
// blanks inside the quotes stay.
std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v.remove_prefix(1);
        v.remove_suffix(1);
    }
    return v;
}

// Independent of the locale: bytes outside A..Z, including those of UTF-8 sequences, compare
// exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

} // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// The lines are copied, so `text` need not outlive the call. A final line break adds no empty
// line: "a\nb\n" and "a\nb" both give two lines.
void IniFile::Parse(std::string_view text) {
    lines_.clear();
    while (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines_.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    Index();
}

// Rebuilds everything from the lines, so pointers got from Find() or FindSection() are invalid
// afterwards. Repeated sections and keys are all recorded; the lookups settle which one wins.
void IniFile::Index() {
    sections_.clear();
    Section* current = nullptr;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const std::string_view t = Trim(lines_[i]);
        if (t.empty() || t.front() == ';') continue;
        if (t.front() == '[') {
            std::string_view name = t.substr(1);
            // A header without ']' takes the rest of the line as its name, and text after the
            // first ']' is ignored: "[ Scope ] x" gives "Scope".
            name = Trim(name.substr(0, name.find(']')));
            sections_.push_back(Section{std::string(name), i, {}});
            // Growing the vector may move the sections, so the pointer is taken anew after each
            // push_back.
            current = &sections_.back();
            continue;
        }
        if (!current) continue; // keys before any section do not count
        const size_t eq = t.find('=');
        if (eq == std::string_view::npos) {
            current->entries.push_back(Entry{std::string(t), std::string(), i});
        } else {
            // Only the first '=' separates, so "path=a=b" has the value "a=b". A line such as "=5"
            // gets an empty key, which Find() and Entries() pass over.
            current->entries.push_back(
                Entry{std::string(Trim(t.substr(0, eq))), std::string(Unquote(Trim(t.substr(eq + 1)))), i});
        }
    }
}

bool IniFile::Load(const std::string& path, bool* missing) {
    lines_.clear();
    sections_.clear();
    if (missing) *missing = false;
    // Not blocking: a FIFO of that name would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Must be read before any other system call can change errno.
        if (missing) *missing = errno == ENOENT;
        return false;
    }
    struct stat st;
    // Checking the type and size on the open descriptor rather than the path ensures that the file
    // examined is the one read.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileBytes;
    std::string text;
    if (ok) {
        text.resize(size_t(st.st_size));
        // A file that shrank after fstat() ends early here and counts as a failure, leaving the
        // contents empty.
        ok = ReadFull(fd, reinterpret_cast<uint8_t*>(text.data()), text.size());
    }
    ::close(fd);
    if (!ok) return false;
    Parse(text);
    return true;
}

std::string IniFile::Text() const {
    std::string out;
    for (const std::string& line : lines_) {
        out += line;
        out += "\r\n";
    }
    return out;
}

bool IniFile::Save(const std::string& path) const {
    const size_t slash = path.rfind('/');
    // The folder part is skipped for a bare file name and for a file directly under the root,
    // where it would be empty.
    if (slash != std::string::npos && slash > 0 && !EnsureFolder(path.substr(0, slash))) return false;
    OutputFile out;
    if (!out.Create(path)) return false;
    const std::string text = Text();
    if (!WriteFull(out.Fd(), reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
        out.Discard();
        return false;
    }
    return out.Commit();
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
    for (const Section& s : sections_)
        if (EqualsNoCase(s.name, name)) return &s;
    return nullptr;
}

const IniFile::Entry* IniFile::Find(std::string_view section, std::string_view key) const {
    const Section* s = FindSection(section);
    if (!s || key.empty()) return nullptr;
    for (const Entry& e : s->entries)
        if (EqualsNoCase(e.key, key)) return &e;
    return nullptr;
}

bool IniFile::HasSection(std::string_view section) const { return FindSection(section) != nullptr; }

bool IniFile::Has(std::string_view section, std::string_view key) const { return Find(section, key) != nullptr; }

std::string IniFile::GetString(std::string_view section, std::string_view key, std::string_view def) const {
    const Entry* e = Find(section, key);
    return e ? e->value : std::string(def);
}

// Digits are read up to the first other character, so "12ms" gives 12 and "ms" gives 0, not `def`.
int32_t IniFile::GetInt(std::string_view section, std::string_view key, int32_t def) const {
    const Entry* e = Find(section, key);
    if (!e || e->value.empty()) return def;
    std::string_view v = e->value;
    bool negative = false;
    if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    int64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        // Capping at 2147483648 in each round keeps the 64-bit sum from overflowing and still
        // leaves room for the lowest negative value: "-3000000000" ends as -2147483648,
        // "3000000000" as 2147483647.
        if (n > int64_t(INT32_MAX) + 1) n = int64_t(INT32_MAX) + 1;
    }
    if (negative) n = -n;
    if (n > INT32_MAX) n = INT32_MAX;
    return int32_t(n);
}

bool IniFile::GetStruct(std::string_view section, std::string_view key, uint8_t* out, size_t size) const {
    const Entry* e = Find(section, key);
    if (!e || e->value.size() != 2 * (size + 1)) return false;
    // Decoded into a buffer first, so `out` is untouched unless every digit and the checksum are
    // right.
    std::vector<uint8_t> bytes(size + 1);
    for (size_t i = 0; i <= size; ++i) {
        const int hi = HexValue(e->value[2 * i]), lo = HexValue(e->value[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[i] = uint8_t(hi << 4 | lo);
    }
    uint8_t sum = 0;
    // For the bytes 12 F0 the sum is 0x102, kept as 02, so the stored value is "12F002".
    for (size_t i = 0; i < size; ++i) sum = uint8_t(sum + bytes[i]);
    if (sum != bytes[size]) return false;
    for (size_t i = 0; i < size; ++i) out[i] = bytes[i];
    return true;
}

std::vector<std::pair<std::string, std::string>> IniFile::Entries(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> out;
    if (const Section* s = FindSection(section))
        for (const Entry& e : s->entries)
            if (!e.key.empty()) out.emplace_back(e.key, e.value);
    return out;
}

std::vector<std::string> IniFile::SectionNames() const {
    std::vector<std::string> out;
    out.reserve(sections_.size());
    for (const Section& s : sections_) out.push_back(s.name);
    return out;
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    section = Trim(section);
    key = Trim(key);
    // These names would be read back differently: a ']' would cut the section name short, an '='
    // would split the key, and a leading ';' or '[' would turn the line into a comment or a
    // header.
    if (section.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
        section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
        key.front() == ';' || key.front() == '[')
        return false;
    const std::string line = std::string(key) + "=" + std::string(value);
    if (const Entry* e = Find(section, key)) {
        // The key keeps the spelling it has in the file.
        lines_[e->line] = e->key + "=" + std::string(value);
    } else if (const Section* s = FindSection(section)) {
        const size_t after = s->entries.empty() ? s->line : s->entries.back().line;
        lines_.insert(lines_.begin() + std::ptrdiff_t(after + 1), line);
    } else {
        // Sets the new section off with a blank line, unless the file is empty or already ends in
        // one.
        if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
        lines_.push_back("[" + std::string(section) + "]");
        lines_.push_back(line);
    }
    Index();
    return true;
}

bool IniFile::WriteInt(std::string_view section, std::string_view key, int32_t value) {
    return WriteString(section, key, std::to_string(value));
}

bool IniFile::WriteStruct(std::string_view section, std::string_view key, const uint8_t* data, size_t size) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(2 * (size + 1));
    uint8_t sum = 0;
    // The extra round at i == size emits the checksum, which by then covers all data bytes and is
    // not added to itself.
    for (size_t i = 0; i <= size; ++i) {
        const uint8_t b = i < size ? data[i] : sum;
        if (i < size) sum = uint8_t(sum + b);
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 15]);
    }
    return WriteString(section, key, hex);
}

} // namespace tarvex
