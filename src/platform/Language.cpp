/*
 * Replaces built-in interface texts with those of a language file. ParseLanguageFile turns the
 * text into a LanguagePack, refusing the whole file at the first bad line, and FormatLanguageFile
 * writes a pack back in the same form. One pack at a time is active, shared behind activeMutex;
 * MenuText and DialogText look in it and fall back to the built-in text they are given.
 * LanguageManager picks the file, from the settings at startup or from the menu it builds by
 * scanning the folder. SwitchLanguage goes by the items of the last BuildLanguageMenu, so the menu
 * must be built first.
 */
#include "platform/Language.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/Settings.h"
#include "platform/Strings.h"

namespace tarvex {

namespace {

constexpr std::string_view kHeader = "TARVEX-LANGUAGE 1";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr unsigned kMaxNumber = 65535;
constexpr size_t kMaxPopupDepth = 4;
constexpr unsigned kMaxPopupIndex = 99;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Well-formed UTF-8 without overlong forms, surrogates or values past U+10FFFF.
bool ValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n;
        unsigned cp;
        // C0 and C1 could only start overlong forms, and bytes above F4 only values past U+10FFFF,
        // so neither is accepted as a first byte.
        if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
        else return false;
        if (s.size() - i <= n) return false;
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
            cp = (cp << 6) | (d & 0x3F);
        }
        // Catches what the first byte alone cannot: E0 80 80 decodes to 0, which does not need
        // three bytes.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// A decimal number 1 ... max (0 too when allowZero), without sign or leading zeros.
bool ParseNumber(std::string_view s, unsigned max, unsigned& out, bool allowZero = false) {
    // Five digits are at most 99999, so v cannot overflow.
    if (s.empty() || s.size() > 5) return false;
    // Each number keeps one spelling, so menu keys, which are compared as text, cannot hold both
    // "7" and "07".
    if (s.size() > 1 && s[0] == '0') return false;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + unsigned(c - '0');
    }
    if (v > max || (v == 0 && !allowZero)) return false;
    out = v;
    return true;
}

// Menu keys: [menu<n>.](<id> | popup.<i>[.<j>...]). The prefix "menu1." is
// dropped, menu 1 being the main menu.
bool NormalizeMenuKey(std::string_view key, std::string& out) {
    std::string prefix;
    if (key.substr(0, 4) == "menu") {
        const size_t dot = key.find('.');
        unsigned menu;
        if (dot == std::string_view::npos || !ParseNumber(key.substr(4, dot - 4), kMaxNumber, menu))
            return false;
        // "menu1.popup.0.2" and "popup.0.2" both become "popup.0.2", so the parser sees them as
        // duplicates, while "menu2." stays in front.
        if (menu != 1) prefix = "menu" + std::to_string(menu) + ".";
        key.remove_prefix(dot + 1);
    }
    unsigned v;
    if (ParseNumber(key, kMaxNumber, v)) {
        out = prefix + std::string(key);
        return true;
    }
    if (key.substr(0, 5) != "popup") return false;
    std::string_view rest = key.substr(5);
    size_t depth = 0;
    // Each round takes one ".<i>" step: for "popup.0.2" rest is ".0.2", then ".2", then empty, and
    // depth ends at 2. The number is only checked; the key is stored as text.
    while (!rest.empty()) {
        if (rest[0] != '.') return false;
        rest.remove_prefix(1);
        const size_t dot = rest.find('.');
        if (!ParseNumber(rest.substr(0, dot), kMaxPopupIndex, v, true)) return false;
        rest.remove_prefix(dot == std::string_view::npos ? rest.size() : dot);
        ++depth;
    }
    if (depth == 0 || depth > kMaxPopupDepth) return false;
    out = prefix + std::string(key);
    return true;
}

bool ParseDialogKey(std::string_view key, unsigned& dialog, unsigned& control) {
    const size_t dot = key.find('.');
    if (dot == std::string_view::npos || !ParseNumber(key.substr(0, dot), kMaxNumber, dialog))
        return false;
    const std::string_view rest = key.substr(dot + 1);
    if (rest == "caption") {
        // 0 is free to stand for the caption because ParseNumber refuses it as a control number.
        control = 0;
        return true;
    }
    return ParseNumber(rest, kMaxNumber, control);
}

// The value after '=': blanks around it dropped, surrounding double quotes
// keep what they enclose; escapes \n \t \\ \" in both forms.
bool ParseValue(std::string_view raw, std::string& out, std::string& why) {
    raw = TrimBlanks(raw);
    if (raw.empty()) {
        why = "empty value (write \"\" for an empty text)";
        return false;
    }
    const bool quoted = raw.front() == '"';
    if (quoted) {
        if (raw.size() < 2 || raw.back() != '"') {
            why = "a quoted value must end with a quote";
            return false;
        }
        // If the closing quote was itself escaped, as in "a\", the text now ends in a backslash
        // and is refused below.
        raw = raw.substr(1, raw.size() - 2);
    }
    out.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // Without surrounding quotes a bare quote is ordinary text, so say "yes" keeps both.
        if (c == '"' && quoted) {
            why = "a quote inside a quoted value must be written \\\"";
            return false;
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i == raw.size()) {
            why = "backslash at the end of the value";
            return false;
        }
        switch (raw[i]) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case '\\': out.push_back('\\'); break;
        case '"': out.push_back('"'); break;
        default:
            why = std::string("unknown escape \\") + raw[i];
            return false;
        }
    }
    return true;
}

std::string EscapeValue(const std::string& v) {
    std::string out;
    // Cases that ParseValue would refuse or change without quotes: an empty text, outer blanks it
    // would trim, and a leading quote it would take for the opening one.
    const bool quote = v.empty() || IsBlank(v.front()) || IsBlank(v.back()) || v.front() == '"';
    if (quote) out.push_back('"');
    for (char c : v) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        // Needs a backslash only inside quotes, where ParseValue takes a bare one as an error.
        case '"': out += quote ? "\\\"" : "\""; break;
        default: out.push_back(c);
        }
    }
    if (quote) out.push_back('"');
    return out;
}

std::mutex activeMutex;
// Null while the built-in texts are in use. Packs are const once shared, so the mutex guards just
// this pointer.
std::shared_ptr<const LanguagePack> activePack;

bool EndsWithLng(const std::string& name) {
    // A bare ".lng" has no name in front and does not count.
    if (name.size() <= 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return ext == ".lng";
}

} // namespace

bool ParseLanguageFile(std::string_view text, LanguagePack& pack, std::string* error) {
    pack = LanguagePack();
    // Entries are collected in out and moved to pack at the end, so a failure leaves pack empty
    // rather than half filled.
    LanguagePack out;
    auto fail = [&](size_t line, const std::string& why) {
        if (error) *error = line ? "line " + std::to_string(line) + ": " + why : why;
        return false;
    };
    if (text.size() > kMaxLanguageFileBytes) return fail(0, "file too large");
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    if (!ValidUtf8(text)) return fail(0, "not UTF-8 text");

    enum class Section { None, Strings, Menus, Dialogs } section = Section::None;
    size_t lineNo = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        for (char c : line) {
            const unsigned char u = static_cast<unsigned char>(c);
            // A carriage return counts here unless it was the one before the line break, taken off
            // above.
            if ((u < 0x20 && c != '\t') || u == 0x7F) return fail(lineNo, "control character");
        }
        if (lineNo == 1) {
            // Compared untrimmed, so even a trailing blank makes the file fail.
            if (line != kHeader) return fail(1, "the first line must be \"" + std::string(kHeader) + "\"");
            continue;
        }
        const std::string_view trimmed = TrimBlanks(line);
        if (trimmed.empty() || trimmed.front() == '#') continue;
        if (trimmed.front() == '[') {
            if (trimmed == "[strings]") section = Section::Strings;
            else if (trimmed == "[menus]") section = Section::Menus;
            else if (trimmed == "[dialogs]") section = Section::Dialogs;
            else return fail(lineNo, "unknown section " + std::string(trimmed));
            continue;
        }
        const size_t eq = trimmed.find('=');
        if (eq == std::string_view::npos) return fail(lineNo, "expected key = value");
        const std::string_view key = TrimBlanks(trimmed.substr(0, eq));
        std::string value, why;
        if (!ParseValue(trimmed.substr(eq + 1), value, why)) return fail(lineNo, why);
        switch (section) {
        case Section::None:
            return fail(lineNo, "entry before the first section");
        case Section::Strings: {
            unsigned id;
            if (!ParseNumber(key, kMaxNumber, id)) return fail(lineNo, "a string key is a number 1 ... 65535");
            const char* builtin = BuiltinText(id);
            if (!SameFormat(value, builtin ? builtin : ""))
                return fail(lineNo, "the % placeholders differ from the built-in text");
            if (!out.strings.emplace(id, std::move(value)).second) return fail(lineNo, "duplicate key");
            break;
        }
        case Section::Menus: {
            std::string normalized;
            // Menu and dialog texts are not checked for placeholders here, since the built-in text
            // arrives only with a call of MenuText or DialogText; those compare before use.
            if (!NormalizeMenuKey(key, normalized)) return fail(lineNo, "bad menu key " + std::string(key));
            if (!out.menus.emplace(std::move(normalized), std::move(value)).second)
                return fail(lineNo, "duplicate key");
            break;
        }
        case Section::Dialogs: {
            unsigned dialog, control;
            if (!ParseDialogKey(key, dialog, control)) return fail(lineNo, "bad dialog key " + std::string(key));
            if (!out.dialogs.emplace(std::make_pair(dialog, control), std::move(value)).second)
                return fail(lineNo, "duplicate key");
            break;
        }
        }
    }
    // No line was read only when the text is empty; a header alone makes a valid pack with no
    // entries.
    if (lineNo == 0) return fail(0, "empty file");
    if (auto it = out.strings.find(IDS_LANGUAGE_NAME); it != out.strings.end()) out.displayName = it->second;
    if (auto it = out.strings.find(IDS_LANGUAGE_ID); it != out.strings.end()) out.languageId = it->second;
    pack = std::move(out);
    return true;
}

bool LoadLanguageFile(const std::string& path, LanguagePack& pack, std::string* error) {
    pack = LanguagePack();
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    if (st.st_size < 0 || size_t(st.st_size) > kMaxLanguageFileBytes) {
        if (error) *error = "file too large";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    // Read at most one byte past the limit: the file may have grown.
    std::string text(kMaxLanguageFileBytes + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    // A file shorter than the buffer sets the fail and end flags, not bad, so only a real read
    // error stops here; gcount tells how much arrived.
    if (in.bad()) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    // A file that grew past the limit gives one byte too many here, and ParseLanguageFile refuses
    // it.
    text.resize(size_t(in.gcount()));
    return ParseLanguageFile(text, pack, error);
}

std::string FormatLanguageFile(const LanguagePack& pack) {
    std::string out(kHeader);
    out += "\n\n[strings]\n";
    // Ordered by number, so the output does not depend on how pack.strings is arranged. The
    // pointers stay valid as long as pack is left alone.
    std::map<unsigned, const std::string*> strings;
    for (const auto& [id, text] : pack.strings) strings.emplace(id, &text);
    for (const auto& [id, text] : strings) out += std::to_string(id) + " = " + EscapeValue(*text) + "\n";
    out += "\n[menus]\n";
    for (const auto& [key, text] : pack.menus) out += key + " = " + EscapeValue(text) + "\n";
    out += "\n[dialogs]\n";
    for (const auto& [key, text] : pack.dialogs) {
        // Writes control 0 as "caption", the reverse of ParseDialogKey.
        out += std::to_string(key.first) + "." + (key.second ? std::to_string(key.second) : "caption") +
               " = " + EscapeValue(text) + "\n";
    }
    return out;
}

void SetActiveLanguage(std::shared_ptr<const LanguagePack> pack) {
    // Dropping the last reference frees a whole pack; threads waiting for activeMutex need not
    // wait for that.
    std::shared_ptr<const LanguagePack> old;
    {
        std::lock_guard<std::mutex> lock(activeMutex);
        old = std::move(activePack);
        activePack = std::move(pack);
    }
    // old is released outside the lock.
}

std::shared_ptr<const LanguagePack> ActiveLanguage() {
    std::lock_guard<std::mutex> lock(activeMutex);
    // The caller's copy keeps the pack alive even if another thread switches the language
    // meanwhile.
    return activePack;
}

bool ActiveLanguageString(unsigned id, std::string& out) {
    const auto pack = ActiveLanguage();
    if (!pack) return false;
    auto it = pack->strings.find(id);
    if (it == pack->strings.end()) return false;
    out = it->second;
    return true;
}

std::string MenuText(std::string_view key, std::string_view builtin) {
    const auto pack = ActiveLanguage();
    std::string normalized;
    if (pack && NormalizeMenuKey(key, normalized)) {
        auto it = pack->menus.find(normalized);
        if (it != pack->menus.end() && SameFormat(it->second, std::string(builtin))) return it->second;
    }
    return std::string(builtin);
}

std::string MenuText(unsigned commandId, std::string_view builtin) {
    // A number alone is a key of menu 1. An id of 0 or above 65535 is no valid key and gives
    // builtin.
    return MenuText(std::to_string(commandId), builtin);
}

std::string DialogText(unsigned dialog, unsigned control, std::string_view builtin) {
    const auto pack = ActiveLanguage();
    if (pack) {
        auto it = pack->dialogs.find({dialog, control});
        if (it != pack->dialogs.end() && SameFormat(it->second, std::string(builtin))) return it->second;
    }
    return std::string(builtin);
}

unsigned InterfaceLanguageId() {
    const std::string text = LoadText(IDS_LANGUAGE_ID);
    unsigned v = 0;
    // The text is read as hexadecimal: "407" gives 1031, not 407. 0x409 is the answer when it does
    // not begin with a hex number.
    if (std::sscanf(text.c_str(), "%x", &v) != 1) return 0x409;
    return v;
}

LanguageManager::LanguageManager(SettingsStore& settings, std::string folder)
    : settings_(settings), folder_(std::move(folder)) {
    // Activate and BuildLanguageMenu join folder and file name directly, so the slash must be
    // there.
    if (!folder_.empty() && folder_.back() != '/') folder_.push_back('/');
    currentLanguage_ = LoadText(IDS_LANGUAGE_NAME);
}

bool LanguageManager::Activate(const std::string& fileName) {
    // The old pack goes first, so a failure ends with the built-in texts. Activate("") is the way
    // to ask for that; it returns false.
    SetActiveLanguage(nullptr);
    activeFile_.clear();
    // Only a plain file name of the folder: no path, no "." or "..".
    if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." || fileName == "..")
        return false;
    auto pack = std::make_shared<LanguagePack>();
    if (!LoadLanguageFile(folder_ + fileName, *pack)) return false;
    SetActiveLanguage(std::move(pack));
    activeFile_ = fileName;
    return true;
}

bool LanguageManager::LoadStartupLanguage() {
    const std::string choice = settings_.GetString(kLanguageSection, kLanguageKey, kDefaultLanguageFile);
    const bool loaded = Activate(choice);
    // A chosen file that is gone or damaged is forgotten: the next start does
    // not try it again. "English" is the built-in texts by choice, and without
    // a value the default file is merely looked for.
    if (!loaded && !choice.empty() && choice != kBuiltinLanguageValue && settings_.Has(kLanguageSection, kLanguageKey))
        settings_.WriteString(kLanguageSection, kLanguageKey, "");
    currentLanguage_ = LoadText(IDS_LANGUAGE_NAME);
    return loaded;
}

void LanguageManager::StartupFailed() {
    // Unlike LoadStartupLanguage, clears the setting whatever it held.
    settings_.WriteString(kLanguageSection, kLanguageKey, "");
    Activate("");
    currentLanguage_ = LoadText(IDS_LANGUAGE_NAME);
}

const std::vector<LanguageMenuItem>& LanguageManager::BuildLanguageMenu() {
    items_.clear();
    if (DIR* dir = opendir(folder_.c_str())) {
        while (items_.size() < kMaxLanguageItems) {
            const dirent* entry = readdir(dir);
            if (!entry) break;
            const std::string name = entry->d_name;
            if (!EndsWithLng(name)) continue;
            LanguagePack pack;
            // Files that fail to parse or give no name are left out and use up no number: of three
            // files with the second broken, the others get ID_LANGUAGE_FIRST and ID_LANGUAGE_FIRST
            // + 1. The order is that of the folder listing, not sorted.
            if (!LoadLanguageFile(folder_ + name, pack) || pack.displayName.empty()) continue;
            items_.push_back({unsigned(ID_LANGUAGE_FIRST + items_.size()), pack.displayName, name});
        }
        closedir(dir);
    }
    currentLanguage_ = LoadText(IDS_LANGUAGE_NAME);
    return items_;
}

bool LanguageManager::SwitchLanguage(unsigned id) {
    std::string file;
    // An id not in the list leaves file empty, which Activate refuses, so the built-in texts are
    // used.
    for (const LanguageMenuItem& item : items_)
        if (item.id == id) file = item.fileName;
    const bool loaded = id != ID_LANGUAGE_BUILTIN && Activate(file);
    // Needed for ID_LANGUAGE_BUILTIN, where the test above does not call Activate.
    if (!loaded) Activate("");
    settings_.WriteString(kLanguageSection, kLanguageKey, loaded ? file : std::string(kBuiltinLanguageValue));
    // Also refreshes currentLanguage_, which IsChecked compares with. It empties items_ first, so
    // references to single items from an earlier call no longer hold.
    BuildLanguageMenu();
    return loaded;
}

bool LanguageManager::IsChecked(unsigned id) const {
    // The mark follows the displayed names, not activeFile_; the built-in entry is compared by its
    // own menu text.
    if (id == ID_LANGUAGE_BUILTIN) return MenuText(id, kBuiltinLanguageValue) == currentLanguage_;
    for (const LanguageMenuItem& item : items_)
        if (item.id == id) return item.text == currentLanguage_;
    return false;
}

} // namespace tarvex
