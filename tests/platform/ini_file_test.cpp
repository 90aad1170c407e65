// INI files users edit by hand: the Windows profile rules they rely on,
// structures with their checksum, and writes that keep the rest of the file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/IniFile.h"
#include "support/TempFolder.h"

using namespace tarvex;

namespace {

// A file as a user leaves it: a byte-order mark, mixed line ends, keys before
// the first section, repeated sections and keys, comments and quotes.
const char kHandMade[] =
    "\xEF\xBB\xBF"
    "Orphan=1\r\n"
    "[Signal limits]\r\n"
    "  Disruption voltage =  120  \r\n"
    "disruption VOLTAGE=99\n"
    "; Min firing voltage=44\n"
    "   ;Max firing voltage=45\r\n"
    "#Hash=kept as a key\n"
    "Quoted=\"  spaced  \"\n"
    "Single='x'\n"
    "Mismatched=\"x'\n"
    "Inner=a;b\n"
    "Empty=\n"
    "NoEquals\n"
    "\n"
    "[ User Types ] trailing text\n"
    "V6=123456\n"
    "Boxer = 1324\n"
    "Inline=1234 ; not a comment\n"
    "[signal LIMITS]\n"
    "Min firing time=7\n"
    "Disruption voltage=77\n"
    "[Odd]name]\n"
    "k=v\n"
    "[NoClose\n"
    "k2=v2";

} // namespace

TEST(IniFile, ReadsAsWindowsProfilesDo) {
    const IniFile f(kHandMade);
    // The empty name does not stand for the top of the file; it can be a section of its own,
    // written "[]".
    EXPECT_FALSE(f.Has("", "Orphan")) << "keys before any section do not count";
    EXPECT_EQ(f.GetString("SIGNAL LIMITS", "disruption voltage", "-"), "120") << "first key, trimmed";
    // The repeated section differs in case alone, so it counts as the same name, and its keys stay
    // hidden even where the first section lacks them.
    EXPECT_EQ(f.GetString("Signal limits", "Min firing time", "-"), "-") << "a repeated section is not read";
    EXPECT_FALSE(f.Has("Signal limits", "Min firing voltage")) << "';' comment";
    EXPECT_FALSE(f.Has("Signal limits", "Max firing voltage")) << "';' after blanks is a comment too";
    EXPECT_EQ(f.GetString("Signal limits", "#Hash", "-"), "kept as a key");
    EXPECT_EQ(f.GetString("Signal limits", "Quoted", "-"), "  spaced  ") << "one pair of quotes stripped";
    EXPECT_EQ(f.GetString("Signal limits", "Single", "-"), "x");
    // Quotes are removed when the first and the last are of the same kind. Here they differ, so
    // both stay part of the value.
    EXPECT_EQ(f.GetString("Signal limits", "Mismatched", "-"), "\"x'");
    EXPECT_EQ(f.GetString("Signal limits", "Inner", "-"), "a;b");
    EXPECT_EQ(f.GetString("Signal limits", "Empty", "-"), "");
    // A line without "=" still counts as a key.
    EXPECT_TRUE(f.Has("Signal limits", "NoEquals"));
    EXPECT_EQ(f.GetString("user types", "Inline", "-"), "1234 ; not a comment");
    EXPECT_EQ(f.GetString("Odd", "k", "-"), "v") << "the name ends at the first ']'";
    EXPECT_EQ(f.GetString("NoClose", "k2", "-"), "v2") << "last line without a line end";

    const auto types = f.Entries("USER TYPES");
    // Entries come in the order of the file with keys and values trimmed. The count is asserted
    // because the lines below index the list.
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types[0], (std::pair<std::string, std::string>("V6", "123456")));
    EXPECT_EQ(types[1], (std::pair<std::string, std::string>("Boxer", "1324")));
    EXPECT_EQ(types[2].first, "Inline");
    EXPECT_TRUE(f.Entries("Missing").empty());
}

TEST(IniFile, Integers) {
    const IniFile f("[S]\nA=-10\nB= +7 kV\nC=abc\nD=\nE=99999999999\nF=-99999999999\nG=0x10\nH=\"12\"\n");
    const struct {
        const char* key;
        int32_t expected;
    } cases[] = {{"A", -10},        {"B", 7},           {"C", 0}, {"D", 42}, {"E", INT32_MAX},
                 {"F", INT32_MIN}, {"G", 0},           {"H", 12}, {"Missing", 42}};
    // Reading stops at the first character that is no digit, so "+7 kV" gives 7 and "0x10" gives
    // 0. Text without a number also gives 0; the default is for a missing key or an empty value.
    // Numbers out of range stop at the limits of int32_t, and quotes are gone before the number is
    // read.
    for (const auto& c : cases) EXPECT_EQ(f.GetInt("S", c.key, 42), c.expected) << c.key;
}

TEST(IniFile, StructuresCarryTheirChecksum) {
    const uint8_t bytes[] = {0x01, 0xAB, 0xFF};
    IniFile f;
    // Each byte becomes two hex digits and the checksum adds two more, so three bytes are stored
    // as eight characters.
    ASSERT_TRUE(f.WriteStruct("Scope settings", "Channels settings", bytes, sizeof bytes));
    EXPECT_EQ(f.GetString("Scope settings", "Channels settings", ""), "01ABFFAB") << "checksum 0x1AB mod 256";

    uint8_t out[3] = {};
    ASSERT_TRUE(f.GetStruct("scope settings", "channels settings", out, 3));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>(bytes, bytes + 3));

    const struct {
        const char* value;
        size_t size;
        bool ok;
    } cases[] = {{"01abffab", 3, true},  {"01ABFFAC", 3, false}, {"01ABFF", 3, false},
                 {"01ABFFAB00", 3, false}, {"01ABFGAB", 3, false}, {"00", 0, true},
                 {"01ABFFAB", 2, false}};
    // Small hex digits are accepted. Refused are a wrong sum, a missing checksum, a byte too many,
    // a character that is not hex and a size that does not match. An empty structure is valid and
    // consists of its checksum 00 alone.
    for (const auto& c : cases) {
        IniFile g(std::string("[S]\nK=") + c.value + "\n");
        // The buffer starts with a marker. The first byte of each refused value is valid hex, so
        // decoding straight into the buffer before the checks would overwrite the marker.
        uint8_t buf[4] = {0x5A, 0x5A, 0x5A, 0x5A};
        EXPECT_EQ(g.GetStruct("S", "K", buf, c.size), c.ok) << c.value << " as " << c.size << " bytes";
        if (!c.ok) {
            EXPECT_EQ(buf[0], 0x5A) << "nothing written on a refusal";
        }
    }
}

TEST(IniFile, WritesChangeTheFirstEntryAndKeepTheRest) {
    IniFile f(kHandMade);
    // The three writes cover the three cases: an existing key, a new key in an existing section
    // and a new section. Names are matched without regard to case.
    ASSERT_TRUE(f.WriteInt("signal limits", "DISRUPTION VOLTAGE", 130));
    ASSERT_TRUE(f.WriteInt("Signal limits", "Max firing time", 20));
    ASSERT_TRUE(f.WriteString("Scope settings", "Channels settings size", "148"));
    EXPECT_EQ(f.GetInt("Signal limits", "Disruption voltage", 0), 130);
    EXPECT_EQ(f.GetInt("Signal limits", "Max firing time", 0), 20);
    EXPECT_EQ(f.GetInt("Scope settings", "Channels settings size", 0), 148);

    const std::string text = f.Text();
    // A search backwards from position 0 can match at the start alone, so this tests the beginning
    // of the text. The byte-order mark is gone, and so are the blanks around the rewritten key and
    // value.
    EXPECT_EQ(text.rfind("Orphan=1\r\n[Signal limits]\r\nDisruption voltage=130\r\ndisruption VOLTAGE=99\r\n", 0), 0u)
        << "the key keeps its spelling; lines before it stay";
    EXPECT_NE(text.find("NoEquals\r\nMax firing time=20\r\n\r\n[ User Types ]"), std::string::npos)
        << "a new key goes after the section's last key";
    EXPECT_NE(text.find("; Min firing voltage=44\r\n"), std::string::npos) << "comments stay";
    // The hand-made text ends without a line end. One has to be added before the new section, or
    // its header would run into the last value; a blank line separates the two.
    const std::string tail = "k2=v2\r\n\r\n[Scope settings]\r\nChannels settings size=148\r\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << "a new section goes at the end";
    size_t lf = 0, crlf = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        lf += text[i] == '\n';
        crlf += text[i] == '\n' && i > 0 && text[i - 1] == '\r';
    }
    // The counts are equal when each line feed has a carriage return before it, including lines
    // that ended in a bare line feed.
    EXPECT_EQ(lf, crlf) << "CRLF throughout";
    EXPECT_EQ(IniFile(text).Text(), text) << "a written file reads back to itself";

    const struct {
        const char *section, *key, *value;
    } refused[] = {{"", "k", "v"},       {"S", "", "v"},       {"S]", "k", "v"},   {"S", "a=b", "v"},
                   {"S", ";k", "v"},     {"S", "[k", "v"},     {"S", "k", "a\nb"}, {"S\nX", "k", "v"}};
    // These names and values would not read back as written: a "]" ends a section's name, "=" ends
    // a key, a leading ";" or "[" turns the line into something else, and a line break splits it.
    // An empty section name is refused here although one in a file can be read.
    for (const auto& r : refused) EXPECT_FALSE(f.WriteString(r.section, r.key, r.value)) << r.section << r.key;
    EXPECT_EQ(f.Text(), text) << "a refused write changes nothing";
}

TEST(IniFile, SavesWholeFilesIntoFoldersItMakes) {
    test::TempFolder tmp;
    const std::string path = tmp.path + "made/on/demand/sparkcheck.ini";
    IniFile f;
    ASSERT_TRUE(f.WriteInt("Signal limits", "Display mask", 0));
    ASSERT_TRUE(f.Save(path));
    EXPECT_EQ(tmp.Read("made/on/demand/sparkcheck.ini"), "[Signal limits]\r\nDisplay mask=0\r\n");

    IniFile back;
    // It starts as true so that the check after Load proves that the call has cleared it.
    bool missing = true;
    ASSERT_TRUE(back.Load(path, &missing));
    EXPECT_FALSE(missing);
    EXPECT_EQ(back.GetInt("Signal limits", "Display mask", 1), 0);
    // The flag separates a file that does not exist from one that cannot be read. It is true after
    // this call, so the folder in the next step has to set it back to false.
    EXPECT_FALSE(back.Load(tmp.path + "none.ini", &missing));
    EXPECT_TRUE(missing);
    EXPECT_FALSE(back.Load(tmp.path + "made", &missing)) << "a folder is not a file";
    EXPECT_FALSE(missing);

    // A target that cannot be replaced (a folder of that name) keeps what was
    // there, and no temporary file is left beside it.
    mkdir((tmp.path + "made/on/demand/busy.ini").c_str(), 0700);
    // The file inside keeps the folder from being empty, so it cannot be replaced by a rename. The
    // temporary stream closes at the end of the statement, and the text is on disk before Save
    // runs.
    std::ofstream(tmp.path + "made/on/demand/busy.ini/inside") << "kept";
    EXPECT_FALSE(f.Save(tmp.path + "made/on/demand/busy.ini"));
    EXPECT_EQ(tmp.Read("made/on/demand/busy.ini/inside"), "kept");
    size_t files = 0;
    // The iterator does not descend, so the file inside busy.ini is not counted, and busy.ini
    // itself is no regular file.
    for (const auto& e : std::filesystem::directory_iterator(tmp.path + "made/on/demand")) files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "only sparkcheck.ini";
}

// What a reader gets back for a value as it stands after "Key=" (value types
// and the plug-in's settings both rely on it), and the sections a file lists.
TEST(IniFile, ValuesAsReadAndSectionsAsListed) {
    const struct {
        const char* stored;
        const char* read;
    } cases[] = {
        {"x*0.25-1", "x*0.25-1"},
        {"  x * 2  ", "x * 2"},         // blanks trimmed
        {"\" x \"", " x "},             // one pair of quotes stripped
        {"\"\"high\"\"", "\"high\""},   // ... only one
        {"'a\"", "'a\""},               // quotes that do not match stay
        {"a;b ; c", "a;b ; c"},         // ';' inside a value belongs to it
        {";x", ";x"},
        {"a=b", "a=b"},                 // the first '=' ends the key
        {"[x]", "[x]"},
        {"\xB0""C", "\xB0""C"},         // bytes as they are (no decoding here)
        {"", ""},
    };
    for (const auto& c : cases) {
        const IniFile f(std::string("[T]\r\nFormula=") + c.stored + "\r\n");
        EXPECT_EQ(f.GetString("t", "FORMULA", "-"), c.read) << c.stored;
    }

    const IniFile f("Orphan=1\n[Pressure]\nUnit=bar\n[]\nUnit=x\n[ pressure ]\nUnit=psi\n[A]b]\n;[Hidden]\n [Temp] \n");
    // Names are listed in file order with blanks trimmed, and a repeated name is listed again in
    // its own spelling. The empty name is kept, while a header behind ";" is a comment.
    EXPECT_EQ(f.SectionNames(), (std::vector<std::string>{"Pressure", "", "pressure", "A", "Temp"}));
    EXPECT_EQ(f.GetString("PRESSURE", "unit", "-"), "bar") << "the first of a name is read";
    // The value comes from the "[]" section, not from the lines before the first header.
    EXPECT_EQ(f.GetString("", "Unit", "-"), "x");
}
