/*
 * Drives the language code from file text to the words the program shows. A text is parsed into a
 * LanguagePack, the pack is made active with SetActiveLanguage, and LoadText, MenuText and
 * DialogText then answer from it or fall back to the English text. The active pack is shared by
 * the whole process, so the fixture resets it after each test. Later tests put a LanguageManager
 * on top, with a temporary folder for the files and an in-memory store for the user's choice; a
 * new manager on the same store stands for the next program start.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/Language.h"
#include "platform/Settings.h"
#include "platform/Strings.h"
#include "support/TestHome.h"

using namespace tarvex;

namespace {

// Every test leaves the built-in texts active.
class LanguageTest : public ::testing::Test {
protected:
    // gtest runs this even when an ASSERT ended the test early, so a failing test cannot pass its
    // pack on to the next one in the same process.
    void TearDown() override { SetActiveLanguage(nullptr); }
};

// A parse failure is reported but does not stop the test: the pack is returned anyway, and after a
// refusal it is empty. The result is a shared_ptr because SetActiveLanguage takes shared
// ownership.
std::shared_ptr<LanguagePack> Pack(std::string_view text) {
    auto pack = std::make_shared<LanguagePack>();
    std::string error;
    EXPECT_TRUE(ParseLanguageFile(text, *pack, &error)) << error;
    return pack;
}

// Owns a fresh folder and deletes it with all its contents. The path ends in a slash, so file
// names are appended to it directly. Declare it before a LanguageManager that uses it, so that the
// folder outlives the manager.
struct TempFolder {
    TempFolder() {
        // mkdtemp replaces the end of the template in place, so it needs a writable string of its
        // own.
        std::string templ = tarvex::test::TempTemplate("tarvex-lang");
        path = mkdtemp(templ.data());
        path += '/';
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    // The stream is a temporary, so the file is flushed and closed when the statement ends and can
    // be loaded on the next line. An existing file is replaced, and binary mode keeps the line
    // ends as given.
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(path + name, std::ios::binary) << text;
    }
    // File names in the order the directory lists them.
    std::vector<std::string> Listing() const {
        // Plain readdir order, unsorted and with "." and ".." included; callers filter. The menu
        // test needs this raw order to predict which files come first.
        std::vector<std::string> names;
        DIR* dir = opendir(path.c_str());
        while (const dirent* e = readdir(dir)) names.push_back(e->d_name);
        closedir(dir);
        return names;
    }
    std::string path;
};

// The smallest useful file: 61244 is the language's own name and 57345 is the text behind
// IDS_READY. NamedLanguage("Ok") thus shows up as displayName "Ok" and, once active, as
// LoadText(IDS_READY) == "Ok ready".
std::string NamedLanguage(const std::string& name) {
    return "TARVEX-LANGUAGE 1\n[strings]\n61244 = " + name + "\n57345 = " + name + " ready\n";
}

} // namespace

TEST_F(LanguageTest, ParsesAWholeFile) {
    // One file with the tolerated variations together: a byte order mark, CRLF line ends, a
    // comment, a blank line, "=" with and without spaces, and [strings] opened twice. Literals are
    // split after some \x escapes because a following letter such as f or b would be read as
    // another hex digit.
    const std::string text =
        "\xEF\xBB\xBF"
        "TARVEX-LANGUAGE 1\r\n"
        "# comment\r\n"
        "\r\n"
        "[strings]\r\n"
        "61244 = Deutsch\r\n"
        "61253=407\r\n"
        "61216 = Das Ger\xC3\xA4t l\xC3\xA4sst sich nicht \xC3\xB6""ffnen.\\nVielleicht ist es getrennt.\r\n"
        "61259 = \"  Komprimierung: %d%% fertig. \"\r\n"
        "61248 = Position\\tKommentar \\\\ \\\"x\\\"\r\n"
        "[menus]\r\n"
        "popup.0 = &Datei\r\n"
        "popup.0.7 = &Sprache\r\n"
        "57601 = Datei \xC3\xB6&ffnen\\tStrg+O\r\n"
        "menu1.57665 = &Beenden\r\n"
        "menu171.57634 = Kopieren\r\n"
        "menu171.popup.0 = Bearbeiten\r\n"
        "[dialogs]\r\n"
        "100.caption = \xC3\x9C""ber Tarvex\r\n"
        "1540.1065 = &Vorw\xC3\xA4rts\r\n"
        "[strings]\r\n"
        "57345 = \"\"\r\n";
    LanguagePack pack;
    std::string error;
    ASSERT_TRUE(ParseLanguageFile(text, pack, &error)) << error;
    // The name and the id are ordinary string entries, 61244 and 61253, that the parser also lifts
    // into fields of their own.
    EXPECT_EQ(pack.displayName, "Deutsch");
    EXPECT_EQ(pack.languageId, "407");
    EXPECT_EQ(pack.strings.at(61216), "Das Ger\xC3\xA4t l\xC3\xA4sst sich nicht \xC3\xB6""ffnen.\nVielleicht ist es getrennt.");
    // Unquoted values lose the spaces around them; the quotes are what keeps these. The doubled %%
    // stays doubled, since the text is still a printf format.
    EXPECT_EQ(pack.strings.at(61259), "  Komprimierung: %d%% fertig. ");
    EXPECT_EQ(pack.strings.at(61248), "Position\tKommentar \\ \"x\"");
    // Only a quoted value may be empty. A bare "61244 =" is refused in the next test.
    EXPECT_EQ(pack.strings.at(57345), "");
    EXPECT_EQ(pack.menus.at("popup.0.7"), "&Sprache");
    EXPECT_EQ(pack.menus.at("57601"), "Datei \xC3\xB6&ffnen\tStrg+O");
    EXPECT_EQ(pack.menus.at("57665"), "&Beenden") << "menu1. is the main menu";
    // Only the menu1. prefix is dropped; other menus keep theirs, so the same command can read
    // differently in each.
    EXPECT_EQ(pack.menus.at("menu171.57634"), "Kopieren");
    EXPECT_EQ(pack.menus.at("menu171.popup.0"), "Bearbeiten");
    // A caption is stored as control 0 of its dialog. A file cannot write 100.0 itself; that key
    // is refused.
    EXPECT_EQ(pack.dialogs.at({100, 0}), "\xC3\x9C""ber Tarvex");
    EXPECT_EQ(pack.dialogs.at({1540, 1065}), "&Vorw\xC3\xA4rts");

    // What the writer makes of it reads back the same.
    LanguagePack again;
    // The maps are compared and not the text, because comments, line ends and the order of
    // sections are not part of a pack.
    ASSERT_TRUE(ParseLanguageFile(FormatLanguageFile(pack), again, &error)) << error;
    EXPECT_EQ(again.strings, pack.strings);
    EXPECT_EQ(again.menus, pack.menus);
    EXPECT_EQ(again.dialogs, pack.dialogs);
}

TEST_F(LanguageTest, RefusesDamagedFiles) {
    const std::string head = "TARVEX-LANGUAGE 1\n[strings]\n";
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "empty file"},
        {"[strings]\n61244 = X\n", "line 1: the first line"},
        {"TARVEX-LANGUAGE 2\n", "line 1:"},
        {"TARVEX-LANGUAGE 1\n61244 = X\n", "line 2: entry before the first section"},
        {"TARVEX-LANGUAGE 1\n[bitmaps]\n", "line 2: unknown section"},
        {head + "61244 Deutsch\n", "line 3: expected key = value"},
        {head + "61244 =\n", "line 3: empty value"},
        {head + "abc = x\n", "line 3: a string key"},
        {head + "061244 = x\n", "line 3: a string key"},
        {head + "70000 = x\n", "line 3: a string key"},
        {head + "61244 = a\n61244 = b\n", "line 4: duplicate key"},
        {head + "61244 = a\\qb\n", "line 3: unknown escape \\q"},
        {head + "61244 = a\\\n", "line 3: backslash at the end"},
        {head + "61244 = \"abc\n", "line 3: a quoted value must end"},
        {head + "61244 = \"a\"b\"\n", "line 3: a quote inside"},
        {head + "61244 = a\x01" "b\n", "line 3: control character"},
        {head + "61244 = \xC3\n", "not UTF-8"},
        {head + "61244 = \xC0\xAF\n", "not UTF-8"},         // overlong '/'
        {head + "61244 = \xED\xA0\x80\n", "not UTF-8"},     // surrogate
        {head + "61208 = Gesamtzeit: %d\n", "line 3: the % placeholders"},
        {head + "61208 = Gesamtzeit: %s %s\n", "line 3: the % placeholders"},
        {head + "61208 = Gesamtzeit: %n%s\n", "line 3: the % placeholders"},
        {head + "61244 = 100%\n", "line 3: the % placeholders"},
        {"TARVEX-LANGUAGE 1\n[menus]\npopup = x\n", "line 3: bad menu key"},
        {"TARVEX-LANGUAGE 1\n[menus]\npopup.0.x = x\n", "line 3: bad menu key"},
        {"TARVEX-LANGUAGE 1\n[menus]\nmenu.5 = x\n", "line 3: bad menu key"},
        {"TARVEX-LANGUAGE 1\n[menus]\npopup.1.2.3.4.5 = x\n", "line 3: bad menu key"},
        {"TARVEX-LANGUAGE 1\n[menus]\n57601 = a\nmenu1.57601 = b\n", "line 4: duplicate key"},
        {"TARVEX-LANGUAGE 1\n[dialogs]\n100 = x\n", "line 3: bad dialog key"},
        {"TARVEX-LANGUAGE 1\n[dialogs]\n100.0 = x\n", "line 3: bad dialog key"},
        {"TARVEX-LANGUAGE 1\n[dialogs]\n100.Caption = x\n", "line 3: bad dialog key"},
    };
    for (const auto& c : cases) {
        LanguagePack pack;
        // Without an old value in the pack, finding it empty afterwards would not show that the
        // parser clears it. The duplicate-key cases test the other half: their first entry is
        // valid and must be dropped as well.
        pack.displayName = "stale";
        std::string error;
        EXPECT_FALSE(ParseLanguageFile(c.text, pack, &error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave: " << error;
        EXPECT_TRUE(pack.displayName.empty() && pack.strings.empty()) << "a refused file leaves nothing";
    }
}

TEST_F(LanguageTest, FormatSignatures) {
    // The signature has one code for each argument printf would take, and %% adds none. "%.2f Gb
    // %*d %5.1e %s %c %p" gives f, then i for the width taken by the star, i for its number, f, s,
    // c and p: "fiifscp". Length matters too: %lu is "lu" and %lld is "Li", while %hhd is a plain
    // i because it is passed as an int.
    const struct {
        const char* text;
        bool valid;
        const char* signature;
    } cases[] = {
        {"Ready", true, ""},
        {"%d%% done", true, "i"},
        {"%02d:%-3u %lu %lld %hhd", true, "iuluLii"},
        {"%.2f Gb %*d %5.1e %s %c %p", true, "fiifscp"},
        {"%x", true, "u"},
        {"%n", false, ""},
        {"%1$s", false, ""},
        {"50 % voll", false, ""},
        {"%", false, ""},
        {"%Lf", false, ""},
        {"%ls", false, ""},
    };
    for (const auto& c : cases) {
        std::string sig;
        EXPECT_EQ(FormatSignature(c.text, sig), c.valid) << c.text;
        // For a refused format only the false result counts; what is left in the signature is not
        // checked.
        if (c.valid) {
            EXPECT_EQ(sig, c.signature) << c.text;
        }
    }
    // %i and %d take the same argument, so a translator may swap them, and the words around them
    // do not matter.
    EXPECT_TRUE(SameFormat("%i von %d", "Current page:%d, total pages:%d"));
    EXPECT_FALSE(SameFormat("%s", "%d"));
}

TEST_F(LanguageTest, ActiveLanguageFirstThenBuiltIn) {
    // No pack is active yet, so these are the built-in texts that the later fallbacks must return
    // to.
    EXPECT_EQ(LoadText(IDS_READY), "Ready");
    EXPECT_EQ(LoadText(IDS_LANGUAGE_NAME), "English");
    EXPECT_EQ(LoadText(IDS_LANGUAGE_ID), "409");
    EXPECT_EQ(LoadText(IDS_GUIDE_HTML), "Help.htm");
    EXPECT_EQ(LoadText(1), "") << "no such entry";
    // The id is stored as text and read as hexadecimal: "409" becomes 0x409, not 409.
    EXPECT_EQ(InterfaceLanguageId(), 0x409u);
    // Some texts hold several lines in one entry. TextLine picks one, counted from 0, and gives an
    // empty text when there is no such line.
    EXPECT_EQ(TextLine(LoadText(32771), 0), "Start / Stop oscilloscope (Alt+S)");
    EXPECT_EQ(TextLine(LoadText(32771), 1), "Start/Stop");
    EXPECT_EQ(TextLine("Ready", 1), "");

    // Entry 1 has no built-in counterpart, so there are no placeholders to compare and it is
    // accepted.
    auto pack = Pack("TARVEX-LANGUAGE 1\n[strings]\n57345 = Bereit\n61253 = 407\n1 = eins\n"
                     "[menus]\npopup.0 = &Datei\n[dialogs]\n100.caption = \xC3\x9C""ber Tarvex\n");
    // A pack made in code can hold what the parser refuses: lookups still
    // never hand out a text whose placeholders differ from the built-in one.
    pack->strings[IDS_TOTAL_TIME] = "Gesamtzeit: %d";
    // The menu lookup compares with the English text its caller passes, which has no placeholder
    // here, so "%s" is turned down below.
    pack->menus["57601"] = "%s";
    SetActiveLanguage(pack);
    EXPECT_EQ(LoadText(IDS_READY), "Bereit");
    EXPECT_EQ(LoadText(1), "eins");
    EXPECT_EQ(LoadText(IDS_WRONG_FILE_FORMAT), "Wrong file format!") << "untranslated: built-in";
    EXPECT_EQ(LoadText(IDS_TOTAL_TIME), "Total time: %s");
    // Each entry falls back on its own: this pack has an id but no name, so the name stays English
    // while the id becomes 0x407.
    EXPECT_EQ(LoadText(IDS_LANGUAGE_NAME), "English");
    EXPECT_EQ(InterfaceLanguageId(), 0x407u);
    // BuiltinText ignores the active pack. It returns a plain pointer, which is null for a number
    // the program does not have.
    EXPECT_STREQ(BuiltinText(IDS_READY), "Ready");
    EXPECT_EQ(MenuText("popup.0", "&File"), "&Datei");
    EXPECT_EQ(MenuText("popup.1", "&Control"), "&Control");
    EXPECT_EQ(MenuText(57601, "File &Open\tCtrl+O"), "File &Open\tCtrl+O");
    EXPECT_EQ(DialogText(100, 0, "About Tarvex"), "\xC3\x9C""ber Tarvex");
    EXPECT_EQ(DialogText(100, 1101, "Unknown"), "Unknown");

    SetActiveLanguage(nullptr);
    EXPECT_EQ(LoadText(IDS_READY), "Ready");
    EXPECT_EQ(MenuText("popup.0", "&File"), "&File");
}

TEST_F(LanguageTest, LoadRefusesMissingAndOversizedFiles) {
    TempFolder folder;
    LanguagePack pack;
    std::string error;
    EXPECT_FALSE(LoadLanguageFile(folder.path + "none.lng", pack, &error));
    EXPECT_FALSE(LoadLanguageFile(folder.path, pack, &error)) << "a folder is no language file";
    // The last line is a comment, so the padding leaves the file valid and only its size, one byte
    // over the limit, can get it refused.
    std::string big = "TARVEX-LANGUAGE 1\n[strings]\n61244 = Big\n# ";
    big.resize(kMaxLanguageFileBytes + 1, 'x');
    folder.Write("big.lng", big);
    EXPECT_FALSE(LoadLanguageFile(folder.path + "big.lng", pack, &error));
    EXPECT_EQ(error, "file too large");
    folder.Write("ok.lng", NamedLanguage("Ok"));
    // The same pack and error string served the failed loads before; a good file must not be
    // affected by what they left.
    EXPECT_TRUE(LoadLanguageFile(folder.path + "ok.lng", pack, &error)) << error;
    EXPECT_EQ(pack.displayName, "Ok");
}

TEST_F(LanguageTest, StartupChoice) {
    TempFolder folder;
    // Kept across all the managers below, as the stored settings are kept from one start to the
    // next.
    MemorySettingsStore settings;
    {
        // No value and no default file: built-in texts.
        LanguageManager m(settings, folder.path);
        // False means that the built-in texts are in use, which is a normal outcome and not only
        // an error.
        EXPECT_FALSE(m.LoadStartupLanguage());
        EXPECT_EQ(m.currentLanguage(), "English");
        EXPECT_EQ(LoadText(IDS_READY), "Ready");
    }
    folder.Write(kDefaultLanguageFile, NamedLanguage("Default"));
    {
        // No value: the default file when it lies in the folder.
        LanguageManager m(settings, folder.path);
        EXPECT_TRUE(m.LoadStartupLanguage());
        EXPECT_EQ(m.currentLanguage(), "Default");
        EXPECT_EQ(m.activeFile(), kDefaultLanguageFile);
        EXPECT_EQ(LoadText(IDS_READY), "Default ready");
        EXPECT_FALSE(settings.Has(kLanguageSection, kLanguageKey)) << "the start-up choice writes nothing";

        // The window could not be made with it: empty value, built-in texts.
        m.StartupFailed();
        // The default "?" tells a stored empty value from a missing one, and the two differ: a
        // missing value tries the default file, an empty one does not. That keeps the next start
        // from failing on the same file again.
        EXPECT_EQ(settings.GetString(kLanguageSection, kLanguageKey, "?"), "");
        EXPECT_EQ(m.currentLanguage(), "English");
        EXPECT_EQ(ActiveLanguage(), nullptr);
    }
    // A stored file that does not load is forgotten; "English" is kept.
    const struct {
        // The value found at the start, whether a file is loaded for it, and the value stored
        // afterwards.
        const char* value;
        bool loads;
        const char* after;
    } choices[] = {{"", false, ""},
                   {"English", false, "English"},
                   {"Broken.lng", false, ""},
                   {"Missing.lng", false, ""},
                   {"../x/Default.lng", false, ""},
                   {"Default.lng", true, "Default.lng"}};
    // The quote is never closed, so the file exists but is refused, unlike Missing.lng, which is
    // not there at all.
    folder.Write("Broken.lng", "TARVEX-LANGUAGE 1\n[strings]\n61244 = \"Broken\n");
    folder.Write("Default.lng", NamedLanguage("Default"));
    for (const auto& c : choices) {
        settings.WriteString(kLanguageSection, kLanguageKey, c.value);
        LanguageManager m(settings, folder.path);
        EXPECT_EQ(m.LoadStartupLanguage(), c.loads) << c.value;
        EXPECT_EQ(m.currentLanguage(), c.loads ? "Default" : "English") << c.value;
        EXPECT_EQ(settings.GetString(kLanguageSection, kLanguageKey, "?"), c.after) << c.value;
        EXPECT_EQ(LoadText(IDS_READY), c.loads ? "Default ready" : "Ready") << c.value;
    }
}

TEST_F(LanguageTest, MenuListsTheFirstEightNamedFiles) {
    TempFolder folder;
    // Ten good files compete for eight places. The entries after them must take none: one has no
    // name, one is damaged, one has another extension, and one is a folder with the right
    // extension.
    for (int i = 0; i < 10; ++i) folder.Write("L" + std::to_string(i) + ".lng", NamedLanguage("Lang " + std::to_string(i)));
    folder.Write("Nameless.lng", "TARVEX-LANGUAGE 1\n[strings]\n57345 = Bereit\n");
    folder.Write("Damaged.lng", "TARVEX-LANGUAGE 1\n[strings]\n61244 = \\q\n");
    folder.Write("Other.txt", NamedLanguage("Text"));
    std::filesystem::create_directory(folder.path + "Folder.lng");

    std::vector<std::string> expected;
    // The expected list comes from the same directory order that the manager sees, which differs
    // between file systems. Six characters starting with L fits only L0.lng to L9.lng.
    for (const std::string& name : folder.Listing())
        if (name.size() == 6 && name[0] == 'L' && expected.size() < 8) expected.push_back(name);

    MemorySettingsStore settings;
    LanguageManager m(settings, folder.path);
    const auto& items = m.BuildLanguageMenu();
    ASSERT_EQ(items.size(), 8u);
    for (size_t i = 0; i < items.size(); ++i) {
        // Ids run on without gaps, so the id minus ID_LANGUAGE_FIRST is the place in the list.
        EXPECT_EQ(items[i].id, ID_LANGUAGE_FIRST + i);
        EXPECT_EQ(items[i].fileName, expected[i]) << "directory order";
        EXPECT_EQ(items[i].text, "Lang " + expected[i].substr(1, 1));
    }
    EXPECT_EQ(m.currentLanguage(), "English");
    // Building the menu reads the files but activates none.
    EXPECT_TRUE(m.IsChecked(ID_LANGUAGE_BUILTIN));
    EXPECT_FALSE(m.IsChecked(ID_LANGUAGE_FIRST));
}

TEST_F(LanguageTest, SwitchingWritesTheChoice) {
    TempFolder folder;
    folder.Write("Deutsch.lng", NamedLanguage("Deutsch"));
    MemorySettingsStore settings;
    LanguageManager m(settings, folder.path);
    // The menu comes first because ID_LANGUAGE_FIRST means the first file listed, here
    // Deutsch.lng.
    ASSERT_EQ(m.BuildLanguageMenu().size(), 1u);

    EXPECT_TRUE(m.SwitchLanguage(ID_LANGUAGE_FIRST));
    EXPECT_EQ(settings.GetString(kLanguageSection, kLanguageKey, ""), "Deutsch.lng");
    EXPECT_EQ(m.currentLanguage(), "Deutsch");
    EXPECT_TRUE(m.IsChecked(ID_LANGUAGE_FIRST));
    EXPECT_FALSE(m.IsChecked(ID_LANGUAGE_BUILTIN));
    EXPECT_EQ(LoadText(IDS_READY), "Deutsch ready");

    // False again only says that no file is active; the switch itself worked and was stored.
    EXPECT_FALSE(m.SwitchLanguage(ID_LANGUAGE_BUILTIN));
    EXPECT_EQ(settings.GetString(kLanguageSection, kLanguageKey, ""), "English");
    EXPECT_EQ(m.currentLanguage(), "English");
    EXPECT_EQ(LoadText(IDS_READY), "Ready");
    {
        // The next start uses the built-in texts.
        LanguageManager next(settings, folder.path);
        EXPECT_FALSE(next.LoadStartupLanguage());
        EXPECT_EQ(next.currentLanguage(), "English");
    }

    // A listed file that went bad meanwhile: built-in texts, "English".
    ASSERT_TRUE(m.SwitchLanguage(ID_LANGUAGE_FIRST));
    // The switch reads the file again instead of using what the menu found, so this damage is
    // noticed.
    folder.Write("Deutsch.lng", "garbage");
    EXPECT_FALSE(m.SwitchLanguage(ID_LANGUAGE_FIRST));
    EXPECT_EQ(settings.GetString(kLanguageSection, kLanguageKey, ""), "English");
    EXPECT_EQ(ActiveLanguage(), nullptr);
    // The damaged file also leaves the list.
    EXPECT_TRUE(m.languageFiles().empty());
}

TEST_F(LanguageTest, ShippedLanguageFiles) {
    const struct {
        const char* file;
        const char* name;
        const char* id;
        const char* languageMenu;  // popup.0.7
        const char* about;         // dialog 100's caption
    } files[] = {
        {"Deutsch.lng", "Deutsch", "407", "Oberfl\xC3\xA4""chen&sprache", "\xC3\x9C""ber Tarvex"},
        {"Cestina.lng", "\xC4\x8C""e\xC5\xA1tina", "405", "&Jazyk rozhran\xC3\xAD", "O programu Tarvex"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        LanguagePack pack;
        std::string error;
        // Read from the resources folder, so a mistake in a shipped translation fails here and not
        // at the user's.
        ASSERT_TRUE(LoadLanguageFile(std::string(TARVEX_RESOURCES_DIR) + "/lang/" + f.file, pack, &error)) << error;
        EXPECT_EQ(pack.displayName, f.name);
        EXPECT_EQ(pack.languageId, f.id);
        // Every translated number is one the program has: a typo would go unseen.
        for (const auto& [id, text] : pack.strings) EXPECT_NE(BuiltinText(id), nullptr) << id;
        // The six top-level menus, popup.0 to popup.5, must all be translated; a gap would mix
        // English into the menu bar.
        for (int i = 0; i <= 5; ++i) EXPECT_TRUE(pack.menus.count("popup." + std::to_string(i))) << i;
        EXPECT_EQ(pack.menus.at("popup.0.7"), f.languageMenu);
        EXPECT_FALSE(pack.menus.count("1125")) << "\"English\" names the built-in language in every language";
        EXPECT_EQ(pack.dialogs.at({100, 0}), f.about);
    }
}

TEST_F(LanguageTest, WorkerThreadsReadWhileTheLanguageChanges) {
    auto pack = Pack("TARVEX-LANGUAGE 1\n[strings]\n57345 = Bereit\n");
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    std::thread reader([&] {
        while (!stop.load(std::memory_order_acquire)) {
            // The text is kept in a string of its own, so both comparisons see the same answer
            // even if the language changes between them.
            const std::string t = LoadText(IDS_READY);
            // Counted here and checked after the join, which keeps the assertion in the main
            // thread.
            if (t != "Ready" && t != "Bereit") odd.fetch_add(1);
        }
    });
    // Even rounds set the built-in texts and odd ones the pack. The last round, 1999, leaves the
    // pack active until TearDown.
    for (int i = 0; i < 2000; ++i) SetActiveLanguage(i % 2 ? pack : nullptr);
    // Must come before the join, or the reader would loop forever.
    stop.store(true, std::memory_order_release);
    reader.join();
    EXPECT_EQ(odd.load(), 0);
}
