// tarvex-cli export --value-types against the same formulas computed here,
// its failures, and the value types in info --json.
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli/FileCliFixture.h"

namespace {

// Gives each test its own data folder, named by XDG_DATA_HOME, so the value types that the started
// program finds are the ones Types() wrote, plus a two-channel recording to export. Named() makes
// variants of that recording and Csv() reads the results back.
class ValueTypesCli : public FileCli {
protected:
    void SetUp() override {
        FileCli::SetUp();
        // The value types of the user's data folder; formulas read with
        // German numbers in the environment (when that locale exists).
        setenv("XDG_DATA_HOME", (dir + "data").c_str(), 1);
        // Only the environment changes, for the programs that Run() starts; nothing here calls
        // setlocale, so std::stod in the tests goes on reading '.'.
        setenv("LC_ALL", "de_DE.UTF-8", 1);
        mkdir((dir + "data").c_str(), 0700);
        // mkdir makes one level at a time, so the parent comes first; std::ofstream in Types()
        // makes no folders and would write nothing without them.
        mkdir((dir + "data/Tarvex").c_str(), 0700);
        Types("[Pressure]\nUnit=bar\nFormula=x*0.25-1\n[Flow]\nUnit=l/min\nFormula=abs(x)*3\n"
              "[Level]\nUnit=\nFormula=x\n");
        ASSERT_EQ(Run("record '" + dir + "rec.mwf' --channels 2 --seconds 0.3").status, 0);
    }
    void TearDown() override {
        // The environment belongs to the whole test process, so both variables must go before
        // another test starts a program.
        unsetenv("LC_ALL");
        unsetenv("XDG_DATA_HOME");
        FileCli::TearDown();
    }
    // Replaces the whole list of types. The temporary stream closes at the end of the statement,
    // so the text is in the file before the next Run().
    void Types(const std::string& text) { std::ofstream(dir + "data/Tarvex/ValTypes.ini") << text; }
    // A copy of the recording with these channel names.
    std::string Named(const char* name1, const char* name2) {
        std::vector<uint8_t> b = Bytes(dir + "rec.mwf");
        for (int c = 0; c < 2; ++c) {
            const char* n = c ? name2 : name1;
            // Channel c's name field is 64 bytes at 12 + 88 * c: bytes 12 to 75, then 100 to 163.
            // It is zeroed first so that a shorter name leaves no tail of the old one; a name must
            // fit the 64 bytes, as nothing here cuts it.
            std::fill(b.begin() + 12 + 88 * c, b.begin() + 12 + 88 * c + 64, 0);
            std::copy(n, n + std::strlen(n), b.begin() + 12 + 88 * c);
        }
        // One path serves every call, so a second call replaces the first copy; rec.mwf itself
        // stays as recorded.
        const std::string path = dir + "named.mwf";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        return path;
    }
    // Splits at every comma and leaves the quotes in the cells, which is why the expected headings
    // carry them. A file that cannot be opened gives no rows.
    static std::vector<std::vector<std::string>> Csv(const std::string& path) {
        std::vector<std::vector<std::string>> rows;
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> cells;
            std::stringstream ss(line);
            std::string cell;
            while (std::getline(ss, cell, ',')) cells.push_back(cell);
            rows.push_back(cells);
        }
        return rows;
    }
};

} // namespace

// A channel name picks the type whose name it begins, in any case: "pres" finds Pressure and
// "FLOW" finds Flow.
TEST_F(ValueTypesCli, ExportConvertsByTheChannelsType) {
    const std::string file = Named("pres", "FLOW");
    ASSERT_EQ(Run("export '" + file + "' '" + dir + "volts.csv' --step 50").status, 0);
    const Result r = Run("export '" + file + "' '" + dir + "types.csv' --step 50 --value-types");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto volts = Csv(dir + "volts.csv");
    const auto types = Csv(dir + "types.csv");
    ASSERT_EQ(volts.size(), types.size());
    ASSERT_GT(types.size(), 5u);
    EXPECT_EQ(types[0], (std::vector<std::string>{"\"time [s]\"", "\"1 pres [bar]\"", "\"2 FLOW [l/min]\""}));
    EXPECT_EQ(volts[0][1], "\"1 pres [V]\"");
    for (size_t i = 1; i < types.size(); ++i) {
        SCOPED_TRACE(i);
        // A decimal comma from the German environment would split a value in two and show here as
        // a fourth cell.
        ASSERT_EQ(types[i].size(), 3u);
        EXPECT_EQ(types[i][0], volts[i][0]);
        EXPECT_EQ(types[i][1].find(';'), std::string::npos);
        const double v1 = std::stod(volts[i][1]), v2 = std::stod(volts[i][2]);
        // The volts column has six digits; the converted one is computed
        // from the full value.
        EXPECT_NEAR(std::stod(types[i][1]), v1 * 0.25 - 1, 1e-5 * (1 + std::fabs(v1)));
        EXPECT_NEAR(std::stod(types[i][2]), std::fabs(v2) * 3, 1e-5 * (1 + std::fabs(v2)));
    }
    // IN 1 of the simulator is a constant 1.5 V: -0.625 bar.
    EXPECT_NEAR(std::stod(types[1][1]), -0.625, 0.01);

    // A channel no usable type begins stays in volts.
    const Result plain = Run("export '" + Named("IN 1", "Lev") + "' '" + dir + "plain.csv' --value-types");
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(Csv(dir + "plain.csv")[0][1], "\"1 IN 1 [V]\"");
    EXPECT_EQ(Csv(dir + "plain.csv")[0][2], "\"2 Lev [V]\"") << "Level has no unit";
}

TEST_F(ValueTypesCli, FormulaErrorsFailWithoutAFile) {
    const struct {
        const char* types;
        const char* says;
    } cases[] = {
        {"[Pressure]\nUnit=bar\nFormula=x*+\n", "channel 1"},
        {"[Pressure]\nUnit=bar\nFormula=x>1?nothing:x\n", "nothing"},
        {"[Pressure]\nUnit=bar\nFormula=x+(function(){for(;;){}})()\n", "too long"},
    };
    // The formulas fail in three ways: bad syntax, an unknown name, and a loop that never ends and
    // has to be broken off.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.types);
        Types(c.types);
        const Result r = Run("export '" + Named("Pressure", "") + "' '" + dir + "bad.csv' --value-types");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        struct stat st;
        EXPECT_NE(stat((dir + "bad.csv").c_str(), &st), 0) << "no part of a file";
    }
}

TEST_F(ValueTypesCli, InfoListsTheTypes) {
    // The degree sign is the single byte B0 in the file and must come out as UTF-8, C2 B0. The
    // literal is split before the C, which would otherwise be read as one more hex digit.
    std::ofstream(dir + "data/Tarvex/shipped.vrt") << "[Temp]\nUnit=\xB0""C\nFormula=x*100\n";
    const Result r = Run("info '" + dir + "rec.mwf' --json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"valueTypes\":[{\"name\":\"Pressure\",\"unit\":\"bar\",\"formula\":\"x*0.25-1\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"name\":\"Level\",\"unit\":\"\",\"formula\":\"x\""), std::string::npos);
    EXPECT_NE(r.out.find("\"usable\":false"), std::string::npos);
    EXPECT_NE(r.out.find("\"name\":\"Temp\",\"unit\":\"\xC2\xB0""C\""), std::string::npos) << r.out;
    // The output must end with the closing brace and one newline, so nothing follows the JSON
    // object.
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.out[r.out.size() - 2], '}');
}
