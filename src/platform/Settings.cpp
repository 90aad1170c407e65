/*
 * Keeps the profile as text in nested maps and moves it to and from an INI file. Numbers are
 * stored as text and parsed on each read, through the virtual Has and GetString, so a store only
 * has to supply the text operations. The file store parses its file in the constructor, changes
 * values in memory, and writes the whole profile back in Flush. The mutex is not recursive: a
 * method that holds it must not call another one that locks.
 */
#include "platform/Settings.h"

#include "platform/FileIo.h"
#include "platform/Numbers.h"
#include "platform/OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace tarvex {

namespace {
// Dropping '\r' lets files with Windows line ends parse. The result is a view into the caller's
// text and must not outlive it.
std::string_view Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}
} // namespace

int SettingsStore::GetInt(std::string_view section, std::string_view key, int def) const {
    if (!Has(section, key)) return def;
    const std::string text = GetString(section, key, "");
    const char* p = text.c_str();
    char* end = nullptr;
    // strtoll sets errno only on failure, so an old ERANGE would otherwise be taken for this
    // call's.
    errno = 0;
    // Base 0 reads "0x1F" as 31 and "010" as 8; text after the number is ignored.
    long long v = std::strtoll(p, &end, 0);
    if (end == p) return def;
    // "4294967295" comes back as -1, while "4294967296" and anything below -2147483648 give def.
    if (errno == ERANGE || v > 0x7FFFFFFFLL || v < -0x80000000LL) {
        // Values written as unsigned 32-bit words keep their bits.
        if (v >= 0 && v <= 0xFFFFFFFFLL) return static_cast<int>(static_cast<unsigned>(v));
        return def;
    }
    return static_cast<int>(v);
}

double SettingsStore::GetDouble(std::string_view section, std::string_view key,
                                double def) const {
    if (!Has(section, key)) return def;
    const std::string text = GetString(section, key, "");
    // Written with '.' whatever the locale (as strtod reads in the "C" one).
    double v = 0;
    if (ReadNumberPrefix(text, v) == 0) return def;
    return v;
}

std::string EscapeSectionName(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, do not compare as below 0x20.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool edgeBlank = (c == ' ' || c == '\t') && (i == 0 || i + 1 == text.size());
        if (c < 0x20 || c == 0x7F || c == '[' || c == ']' || c == '\\' || edgeBlank) {
            // A backslash, the x, two digits and the final zero: "[A]" becomes "\x5BA\x5D".
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out.push_back(char(c));
        }
    }
    return out;
}

void SettingsStore::WriteInt(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

// Names that differ only in case are equal keys to the maps, so a later write replaces the value
// and leaves the first spelling.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

bool MemorySettingsStore::Has(std::string_view section, std::string_view key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto s = sections_.find(std::string(section));
    return s != sections_.end() && s->second.count(std::string(key)) != 0;
}

std::string MemorySettingsStore::GetString(std::string_view section, std::string_view key,
                                           std::string_view def) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto s = sections_.find(std::string(section));
    if (s == sections_.end()) return std::string(def);
    auto k = s->second.find(std::string(key));
    if (k == s->second.end()) return std::string(def);
    return k->second;
}

void MemorySettingsStore::WriteString(std::string_view section, std::string_view key,
                                      std::string_view value) {
    std::lock_guard<std::mutex> lock(mutex_);
    sections_[std::string(section)][std::string(key)] = std::string(value);
}

std::vector<std::string> MemorySettingsStore::Keys(std::string_view section) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    auto s = sections_.find(std::string(section));
    if (s != sections_.end())
        for (const auto& kv : s->second) out.push_back(kv.first);
    return out;
}

// Takes no lock itself because WriteString locks for each key. Keys ahead of the first header go
// to the section with the empty name.
void MemorySettingsStore::ParseIni(std::string_view text) {
    std::string section;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = Trim(text.substr(pos, nl - pos));
        pos = nl + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            if (close == std::string_view::npos) continue; // malformed header: ignored
            section = std::string(Trim(line.substr(1, close - 1)));
            continue;
        }
        // The first '=' splits the line: "a=b=c" is key "a" with value "b=c".
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = Trim(line.substr(0, eq));
        std::string_view value = Trim(line.substr(eq + 1));
        if (key.empty()) continue;
        // The quotes go after trimming, so blanks inside them survive; the size test leaves a lone
        // quote alone.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        WriteString(section, key, value);
    }
}

// Sections and keys come out in map order, not in the order they were read, and comment lines are
// not stored.
std::string MemorySettingsStore::ToIni() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::ostringstream out;
    for (const auto& [name, keys] : sections_) {
        out << '[' << name << "]\n";
        for (const auto& [k, v] : keys) out << k << '=' << v << '\n';
        out << '\n';
    }
    return out.str();
}

bool ReadTextFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    // An empty file counts as read: the failed insertion marks ss, not in.
    return !in.bad();
}

IniFileSettingsStore::IniFileSettingsStore(std::string path) : path_(std::move(path)) {
    std::string text;
    // A file that cannot be read leaves an empty store with loaded_ false.
    if (ReadTextFile(path_, text)) {
        ParseIni(text);
        loaded_ = true;
    }
}

IniFileSettingsStore::~IniFileSettingsStore() {
    if (dirty_) Flush();
}

void IniFileSettingsStore::WriteString(std::string_view section, std::string_view key,
                                       std::string_view value) {
    MemorySettingsStore::WriteString(section, key, value);
    dirty_ = true;
}

bool IniFileSettingsStore::Flush() {
    // Written under a temporary name first so that a crash never leaves half
    // a profile; a profile that is a link stays one.
    const std::string text = ToIni();
    OutputFile out;
    if (!out.Create(path_) || !WriteFull(out.Fd(), reinterpret_cast<const uint8_t*>(text.data()), text.size()) ||
        !out.Commit())
        return false;
    // Reached only after Commit, so a failed write leaves the profile marked for another try.
    dirty_ = false;
    return true;
}

} // namespace tarvex
