// Value types: the files they come from, the order they are found in, saving
// through the scratch file, the formula rewriting and the indicator's number
// format.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "platform/IniFile.h"
#include "support/TempFolder.h"
#include "valuetypes/Formula.h"
#include "valuetypes/ValueTypes.h"

using namespace tarvex;
using tarvex::test::TempFolder;

namespace {

// Binary mode puts the bytes down as given, so CRLF line ends and single Windows-1252 bytes reach
// the reader unchanged. The stream closes on return, so a test can read the file at once.
void Write(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// File names are appended straight to both paths, so each has to end in a slash. Get() puts the
// user folder first, and the expected order in the tests depends on that.
struct Folders {
    TempFolder user, program;
    ValueTypeFolders Get() const { return {user.path, program.path}; }
};

// Keeps order and repeats, so one comparison checks the sequence and the number of types together.
std::vector<std::string> Names(const std::vector<ValueType>& types) {
    std::vector<std::string> out;
    for (const ValueType& t : types) out.push_back(t.name);
    return out;
}

} // namespace

TEST(ValueTypes, FoundInFileOrderValTypesFirst) {
    Folders f;
    // Windows-1252 in one file, UTF-8 in another; a repeated name, an empty
    // section name, a type without formula, a formula longer than the dialog
    // accepts.
    const std::string longFormula = "x" + std::string(1500, '+') + "1";
    // b.vrt is written before a.VRT but expected after it, so creation order does not decide. The
    // literal is split because C is a hex digit and would otherwise be taken into the \xB0 escape.
    Write(f.user.path + "b.vrt", "[Temp]\r\nUnit=\xB0""C\r\nFormula=x*100\r\n");
    // The upper-case extension has to be accepted too. The section with the empty name yields no
    // type, and the sections after it are still read.
    Write(f.user.path + "a.VRT", "[Druck]\nUnit=bar\nFormula=x*2\n[]\nUnit=lost?\n[Later]\nUnit=u\nFormula=" +
                                     longFormula + "\n");
    Write(f.user.path + kValueTypesFile,
          "; comment\n[Pressure]\nUnit=bar\nFormula=x*0.25-1\n[Teplota]\nUnit=\xC2\xB0""C\nFormula=\n"
          "[pressure]\nUnit=psi\nFormula=x\n");
    // Its section is well formed, so only the file's name can keep "Not" out of the result.
    Write(f.user.path + "notes.txt", "[Not]\nUnit=a\nFormula=b\n");
    Write(f.program.path + "shipped.vrt", "[Flow]\nUnit=l/min\nFormula=x*3\n");

    const std::vector<ValueType> all = ReadValueTypes(f.Get());
    // ValTypes.ini gives the first three names, a.VRT the next two, b.vrt gives Temp, and the
    // program folder comes last with Flow.
    EXPECT_EQ(Names(all), (std::vector<std::string>{"Pressure", "Teplota", "pressure", "Druck", "Later", "Temp",
                                                    "Flow"}));
    ASSERT_EQ(all.size(), 7u);
    // The third entry keeps its own spelling, "pressure", but its values are looked up by name
    // without regard to case, so it gets bar from [Pressure] and not its own psi.
    EXPECT_EQ(all[2].unit, "bar") << "a repeated name reads its first section";
    EXPECT_EQ(all[1].unit, "\xC2\xB0""C");
    EXPECT_EQ(all[5].unit, "\xC2\xB0""C") << "Windows-1252 is read as UTF-8";
    EXPECT_EQ(all[4].formula, longFormula) << "read whole";
    EXPECT_EQ(all[6].file, f.program.path + "shipped.vrt");

    // Only Teplota drops out, because its formula is empty; the order of the others stays.
    EXPECT_EQ(Names(UsableValueTypes(f.Get())),
              (std::vector<std::string>{"Pressure", "pressure", "Druck", "Later", "Temp", "Flow"}));

    // A visitor's 0 skips the rest of that file only.
    std::vector<std::string> visited;
    // Pressure returns 0 and ends ValTypes.ini, Druck does the same for a.VRT, and then Temp and
    // Flow are reached. The result counts the calls made, those that returned 0 included: 4.
    const size_t visits = EnumerateValueTypes(f.Get(), [&](const ValueType& t) {
        visited.push_back(t.name);
        return t.name == "Pressure" || t.name == "Druck" ? 0 : 1;
    });
    EXPECT_EQ(visited, (std::vector<std::string>{"Pressure", "Druck", "Temp", "Flow"}));
    EXPECT_EQ(visits, 4u);

    // A folder that does not exist and an empty path both count as having no types.
    EXPECT_TRUE(ReadValueTypes({f.user.path + "missing/", ""}).empty());
}

TEST(ValueTypes, SavedThroughTheScratchFileAndReadBackWhole) {
    Folders f;
    const std::string longFormula = "x" + std::string(1500, '+') + "1";
    // Outer quotes and blanks must survive the round trip. PRESSURE differs from the first row in
    // case only, so both rows go to one section.
    const std::vector<ValueType> rows = {
        {"", "Pressure", "bar", "x*0.25-1"},
        {"", "Quoted", "\"in\"", "\"high\""},
        {"", "Spaced", " m ", " x "},
        {"", "Long", "u", longFormula},
        {"", "NoFormula", "V", ""},
        {"", "PRESSURE", "psi", "x*14.5"},
    };
    std::string error;
    ASSERT_TRUE(SaveValueTypes(f.user.path, rows, &error)) << error;
    EXPECT_EQ(access((f.user.path + kScratchTypesFile).c_str(), F_OK), -1) << "renamed, not left";
    const std::vector<ValueType> back = ReadValueTypes({f.user.path, ""});
    // Six rows make five sections: PRESSURE overwrites the values of Pressure in place, so index 0
    // holds psi and the other rows keep indexes 1 to 4.
    ASSERT_EQ(back.size(), 5u) << "one section per name";
    EXPECT_EQ(back[0].unit, "psi") << "the row written last wins";
    EXPECT_EQ(back[0].formula, "x*14.5");
    EXPECT_EQ(back[1].unit, "\"in\"");
    EXPECT_EQ(back[1].formula, "\"high\"");
    EXPECT_EQ(back[2].unit, " m ");
    EXPECT_EQ(back[3].formula, longFormula);
    EXPECT_EQ(back[4].formula, "");

    // Nothing that cannot be read back is written.
    for (const ValueType& bad : {ValueType{"", "", "u", "x"}, ValueType{"", "a]b", "u", "x"},
                                 ValueType{"", "a", "u\n", "x"}, ValueType{"", "a", "u", "x\r1"}}) {
        // Each row breaks one rule: no name, a bracket that would end the section header early,
        // and a line break in the unit or the formula. The five types saved above must outlast
        // every refusal.
        EXPECT_FALSE(SaveValueTypes(f.user.path, {bad}, &error)) << bad.name;
        EXPECT_EQ(ReadValueTypes({f.user.path, ""}).size(), 5u) << "the old file is kept";
    }
}

TEST(ValueTypes, AFailedSaveKeepsTheOldFileAndSaysWhy) {
    const std::string old = "[Old]\nUnit=u\nFormula=x\n";
    std::string error;
    if (geteuid() != 0) { // root writes into read-only folders
        Folders f;
        Write(f.user.path + kValueTypesFile, old);
        // Mode 0500 still allows reading, but no file can be created, so the save already fails at
        // the scratch file, which the error must name.
        chmod(f.user.path.c_str(), 0500);
        EXPECT_FALSE(SaveValueTypes(f.user.path, {{"", "New", "v", "x*2"}}, &error));
        // Write permission is given back because nothing in the folder can be deleted without it.
        chmod(f.user.path.c_str(), 0700);
        EXPECT_NE(error.find(kScratchTypesFile), std::string::npos) << error;
        // The first letter is left out so that the system's text matches in either case.
        EXPECT_NE(error.find("ermission"), std::string::npos) << error;
        EXPECT_EQ(f.user.Read(kValueTypesFile), old);
    }

    // ValTypes.ini as a folder or a FIFO: left as it is, and nothing waits
    // for a writer when reading.
    Folders g;
    mkdir((g.user.path + kValueTypesFile).c_str(), 0700);
    // The file inside shows that the folder was neither emptied nor replaced by the failed save.
    Write(g.user.path + std::string(kValueTypesFile) + "/keep", "x");
    EXPECT_FALSE(SaveValueTypes(g.user.path, {{"", "New", "v", "x*2"}}, &error));
    EXPECT_NE(error.find(kValueTypesFile), std::string::npos) << error;
    EXPECT_EQ(g.user.Read(std::string(kValueTypesFile) + "/keep"), "x");
    Folders fifo;
    ASSERT_EQ(mkfifo((fifo.user.path + kValueTypesFile).c_str(), 0600), 0);
    // Opening a FIFO to read normally blocks until a writer comes, and none does here, so a plain
    // open would hang the test. Both ways a file is found are covered, the fixed name and the
    // extension.
    ASSERT_EQ(mkfifo((fifo.user.path + "pipe.vrt").c_str(), 0600), 0);
    EXPECT_TRUE(ReadValueTypes({fifo.user.path, ""}).empty());
    EXPECT_FALSE(SaveValueTypes(fifo.user.path, {{"", "New", "v", "x*2"}}, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    struct stat fst;
    ASSERT_EQ(stat((fifo.user.path + kValueTypesFile).c_str(), &fst), 0);
    EXPECT_TRUE(S_ISFIFO(fst.st_mode));

    // A link to ValTypes.ini elsewhere: the file it names gets the types.
    Folders h;
    Write(h.program.path + "real.ini", old);
    ASSERT_EQ(symlink((h.program.path + "real.ini").c_str(), (h.program.path + kValueTypesFile).c_str()), 0);
    ASSERT_TRUE(SaveValueTypes(h.program.path, {{"", "New", "v", "x*2"}}, &error)) << error;
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report a regular file even if the
    // link were intact.
    ASSERT_EQ(lstat((h.program.path + kValueTypesFile).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Just one New shows that the old type was replaced, and that real.ini is not also read under
    // its own name.
    EXPECT_EQ(Names(ReadValueTypes({h.program.path, ""})), std::vector<std::string>{"New"});
}

TEST(ValueTypes, TextsThatCannotBeStored) {
    // The character count is passed apart from the text; in these ASCII rows it equals the length.
    // A name of blanks counts as empty, while a unit may be empty. The longest accepted unit has
    // 63 characters and the longest formula 1023.
    const struct {
        TypeField field;
        std::string text;
        size_t chars;
        TypeTextFault fault;
    } cases[] = {
        {TypeField::Name, "Pressure", 8, TypeTextFault::None},
        {TypeField::Name, "  ", 2, TypeTextFault::Empty},
        {TypeField::Name, "a]", 2, TypeTextFault::Bracket},
        {TypeField::Unit, "", 0, TypeTextFault::None},
        {TypeField::Unit, "m\n", 2, TypeTextFault::LineBreak},
        {TypeField::Unit, std::string(63, 'u'), 63, TypeTextFault::None},
        {TypeField::Unit, std::string(64, 'u'), 64, TypeTextFault::TooLong},
        {TypeField::Formula, "x\r", 2, TypeTextFault::LineBreak},
        {TypeField::Formula, "[x][0]", 6, TypeTextFault::Bracket},
        {TypeField::Formula, std::string(1023, 'x'), 1023, TypeTextFault::None},
        {TypeField::Formula, std::string(1024, 'x'), 1024, TypeTextFault::TooLong},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckTypeText(c.field, c.text, c.chars), c.fault) << c.text;
}

TEST(ValueTypes, ChannelNameSelectsTheFirstTypeItBegins) {
    const std::vector<std::string> names = {"Voltage", "Pressure", "Pressure 2", "Temp"};
    // The channel must be the beginning of the type name, whatever the case. "pres" stops at index
    // 1, "PRESSURE 2" is longer than that name and goes on to 2, and "Temperature" does not fit
    // the shorter "Temp". An empty channel begins every name, so it gives 0.
    const struct {
        const char* channel;
        int match;
    } cases[] = {{"Pressure", 1}, {"pres", 1}, {"PRESSURE 2", 2}, {"temp", 3}, {"", 0},
                 {"IN 1", -1},    {"Temperature", -1}, {"v", 0}};
    for (const auto& c : cases) EXPECT_EQ(MatchValueType(names, c.channel), c.match) << c.channel;
}

TEST(Formula, Rewriting) {
    // Function names match as whole words: a letter, digit or underscore next to one stops the
    // match, as in x_exp, 2cos and cosh. An existing Math. is not doubled. Letters are lowered
    // even inside quotes, so "High" becomes "high", yet PI and E end up in capitals.
    const struct {
        const char* formula;
        const char* rewritten;
    } cases[] = {
        {"SQRT(x)", "Math.sqrt(x)"},
        {"cosh(x)", "cosh(x)"},
        {"acos(x)+cos(x)", "Math.acos(x)+Math.cos(x)"},
        {"Math.sqrt(x)", "Math.sqrt(x)"},
        {"MATH.SQRT(x)+math.abs(x)", "Math.sqrt(x)+Math.abs(x)"},
        {"x_exp*2", "x_exp*2"},
        {"2cos(x)", "2cos(x)"},
        {"exp_x+log(x)", "exp_x+Math.log(x)"},
        {"pow(x,2)*Math.PI/math.e", "Math.pow(x,2)*Math.PI/Math.E"},
        {"round(x)+sin(x)+tan(x)+atan(x)+asin(x)", "Math.round(x)+Math.sin(x)+Math.tan(x)+Math.atan(x)+Math.asin(x)"},
        {"Math.max(x,0)", "Math.max(x,0)"},
        {"x>1?\"High\":'low'", "x>1?\"high\":'low'"},
        {"sqrt", "Math.sqrt"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(RewriteFormula(c.formula), c.rewritten) << c.formula;
}

TEST(Formula, IndicatorValueTexts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Small values show about four digits: 1.500, -12.35, 999.9. Larger ones lose their fraction
    // without rounding, 12005.9 giving 12'005, and have no blank before the unit. Inner groups
    // keep their zeros, as in 1'000'042. Very small and very large values use an exponent,
    // negative zero loses its sign, and NaN or infinity gives the error text without a unit.
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {0.0, "0.000 V"},
        {-0.0, "0.000 V"},
        {5e-7, "5.00e-07 V"},
        {-5e-7, "-5.00e-07 V"},
        {0.0005, "0.000500 V"},
        {1.5, "1.500 V"},
        {-12.345, "-12.35 V"},
        {999.94, "999.9 V"},
        {12005.0, "12'005V"},
        {12005.9, "12'005V"},
        {-12005.0, "-12'005V"},
        {-1005.0, "-1'005V"},
        {1234567.0, "1'234'567V"},
        {-1000042.0, "-1'000'042V"},
        {1e7, "1.00e+07 V"},
        {nan, "Error"},
        {std::numeric_limits<double>::infinity(), "Error"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatIndicatorValue(c.v, "V", "Error"), c.text) << c.v;
}
