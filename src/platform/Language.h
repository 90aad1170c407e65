#pragma once
// Interface languages. A language file (*.lng, described in LANGUAGE_FILES.md)
// is a UTF-8 text that maps the numbers of the program's texts to translated
// texts: strings by number, menu texts by command id or pop-up position, and
// dialog texts by dialog and control number. One language is active for the
// whole program at a time; whatever it does not translate comes from the
// built-in texts.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvex {

class SettingsStore;

struct LanguagePack {
    std::string displayName; // string 61244, the language's own name; "" when absent
    std::string languageId;  // string 61253, hexadecimal language identifier; "" when absent
    std::unordered_map<unsigned, std::string> strings;
    // Menu texts: "<command id>" or "popup.<i>[.<j>...]" for menu 1, the same
    // with a prefix "menu<n>." for menu n.
    std::map<std::string, std::string, std::less<>> menus;
    // Dialog texts by (dialog, control); control 0 is the caption.
    std::map<std::pair<unsigned, unsigned>, std::string> dialogs;
};

// Larger files are refused without being read.
inline constexpr size_t kMaxLanguageFileBytes = 4u << 20;

// Parses a whole language file. On failure pack is left empty and *error
// (when given) says which line is wrong and why.
bool ParseLanguageFile(std::string_view text, LanguagePack& pack, std::string* error);

// Reads and parses a language file; false when it is missing, too large or
// damaged.
bool LoadLanguageFile(const std::string& path, LanguagePack& pack, std::string* error = nullptr);

// The text of a language file that parses back into the same pack.
std::string FormatLanguageFile(const LanguagePack& pack);

// The language the whole program uses; null means the built-in texts. Safe to
// call from any thread; readers keep the pack they got alive.
void SetActiveLanguage(std::shared_ptr<const LanguagePack> pack);
std::shared_ptr<const LanguagePack> ActiveLanguage();

// The active language's string id, when it has one (LoadText uses it).
bool ActiveLanguageString(unsigned id, std::string& out);

// A menu text of the active language, or builtin. key as in LanguagePack::menus.
std::string MenuText(std::string_view key, std::string_view builtin);
// The text of a menu item of menu 1 by command id.
std::string MenuText(unsigned commandId, std::string_view builtin);

// A dialog text of the active language (control 0: the caption), or builtin.
std::string DialogText(unsigned dialog, unsigned control, std::string_view builtin);

// String 61253 read as a hexadecimal number; 0x409 when it does not parse.
unsigned InterfaceLanguageId();

// Menu commands of the "Interface Language" pop-up.
inline constexpr unsigned ID_LANGUAGE_BUILTIN = 1125;
inline constexpr unsigned ID_LANGUAGE_FIRST = 1126;
inline constexpr unsigned ID_LANGUAGE_LAST = 1133;
inline constexpr size_t kMaxLanguageItems = ID_LANGUAGE_LAST - ID_LANGUAGE_FIRST + 1;

// Where the choice is kept.
inline constexpr char kLanguageSection[] = "Program";
inline constexpr char kLanguageKey[] = "Language";
inline constexpr char kDefaultLanguageFile[] = "Russian.lng";
inline constexpr char kBuiltinLanguageValue[] = "English";

struct LanguageMenuItem {
    unsigned id;          // 1126 ... 1133
    std::string text;     // the file's string 61244
    std::string fileName; // without folder
};

// The program's choice of language: the start-up choice, the items of the
// language menu and switching between them. It activates the chosen pack
// with SetActiveLanguage; the window builds its menu from languageFiles().
class LanguageManager {
public:
    // folder: where the *.lng files lie (the program folder), ending in '/'.
    LanguageManager(SettingsStore& settings, std::string folder);

    // Start-up: reads "Program"/"Language" (default "Russian.lng") and, when
    // it names a file of the folder that loads, makes it active; otherwise
    // the built-in texts, and a stored file name that did not load (missing
    // or damaged) is emptied. True when a language file is in use.
    bool LoadStartupLanguage();

    // The main window could not be created with the chosen language:
    // "Language" becomes empty and the built-in texts are used.
    void StartupFailed();

    // Lists the *.lng files of the folder in directory order: at most 8 that
    // load and have string 61244, with ids 1126 ... 1133; then
    // currentLanguage() := string 61244 of the texts in use.
    const std::vector<LanguageMenuItem>& BuildLanguageMenu();

    // Command 1125 (built-in texts) or 1126 ... 1133 (a listed file; when it
    // does not load, the built-in texts). Writes "Language" (the file name or
    // "English") and rebuilds the list. True when a language file is in use.
    bool SwitchLanguage(unsigned id);

    // Check mark of item id: its menu text equals currentLanguage().
    bool IsChecked(unsigned id) const;

    const std::vector<LanguageMenuItem>& languageFiles() const { return items_; }
    const std::string& currentLanguage() const { return currentLanguage_; }
    // File name of the language in use; "" for the built-in texts.
    const std::string& activeFile() const { return activeFile_; }

private:
    bool Activate(const std::string& fileName);

    SettingsStore& settings_;
    std::string folder_;
    std::vector<LanguageMenuItem> items_;
    std::string currentLanguage_;
    std::string activeFile_;
};

} // namespace tarvex
