// Numbers as files and peers spell them, and the JSON writer, under the
// locales of our users: the same text in each, byte for byte.
#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <limits>

#include "platform/IniFile.h"
#include "platform/Json.h"
#include "platform/Numbers.h"
#include "platform/Settings.h"
#include "support/TempFolder.h"
#include "support/TestLocales.h"

using namespace tarvex;

namespace {

// Sets the whole process locale for a scope, as the GUI library does.
struct ProcessLocale {
    explicit ProcessLocale(const std::string& name) { ok = std::setlocale(LC_ALL, name.c_str()) != nullptr; }
    ~ProcessLocale() { std::setlocale(LC_ALL, "C"); }
    bool ok;
};

std::vector<std::string> AllLocales() {
    std::vector<std::string> all = {"C"};
    if (!test::UserLocalePath().empty()) all.insert(all.end(), test::kUserLocales.begin(), test::kUserLocales.end());
    return all;
}

// Everything below that turns numbers into text or back, as one text.
std::string NumberTexts() {
    std::string out;
    const double values[] = {0.0, -0.0, 0.1, 12.5, -1234567.25, 1e-7, 1e21, 1000.000008, 1.0 / 3.0};
    for (double v : values)
        out += ShortestText(v) + " " + GeneralText(v, 6) + " " + FixedText(v, 3) + " " + ShortestGeneralText(v) + "\n";
    out += ShortestText(0.1f) + " " + ShortestText(std::nan("")) + " " + ShortestText(-HUGE_VAL) + "\n";
    // Readings, each with the characters read.
    for (const char* text : {"12.5", " -0.25e2x", "1,5", "0x1A", "+7", "inf", "nan", ".5", "5.", "1e400", "1e-400", ",5", ""}) {
        double v = -1;
        const size_t n = ReadNumberPrefix(text, v);
        out += std::string(text) + " -> " + std::to_string(n) + " " + (n ? GeneralText(v, 17) : "-") + "\n";
    }
    JsonWriter j;
    j.BeginObject()
        .Key("kV").Number(12.513)
        .Key("float").Number(0.1f)
        .Key("fixed").Fixed(10.0725, 3)
        .Key("big").Number(1234567.5)
        .Key("none").Number(std::nan(""))
        .Key("inf").General(HUGE_VAL, 6)
        .Key("list").BeginArray().Int(-3).UInt(18446744073709551615ull).Bool(false).Null().EndArray()
        .EndObject();
    out += j.Text() + "\n";
    // Settings values read and written.
    MemorySettingsStore store;
    store.ParseIni("[Simulator]\nIn1_FiringKv=12.5\nIn2_Offset= -0.75 V\nIn3_Rate=0x10\nBad=,5\n");
    for (const char* key : {"In1_FiringKv", "In2_Offset", "In3_Rate", "Bad", "Missing"})
        out += std::string(key) + "=" + ShortestText(store.GetDouble("Simulator", key, -99)) + "\n";
    store.WriteString("Program", "Level", ShortestText(0.125));
    store.WriteInt("Program", "Count", -40000);
    out += store.ToIni();
    return out;
}

} // namespace

// The fault users saw: "12.5" read as 12 and JSON with decimal commas once
// the process took a German or Czech locale.
TEST(Numbers, TheSameTextsInEveryLocale) {
    const std::string expected = NumberTexts();
    EXPECT_NE(expected.find("In1_FiringKv=12.5\n"), std::string::npos) << expected;
    EXPECT_NE(expected.find("{\"kV\":12.513,\"float\":0.1,\"fixed\":10.072,\"big\":1234567.5,\"none\":null,"
                            "\"inf\":null,\"list\":[-3,18446744073709551615,false,null]}"),
              std::string::npos)
        << expected;
    for (const std::string& name : AllLocales()) {
        SCOPED_TRACE(name);
        ProcessLocale locale(name);
        ASSERT_TRUE(locale.ok);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", 2.5);
        if (name != "C") {
            ASSERT_STREQ(buf, "2,5") << "the locale is in effect";
        }
        EXPECT_EQ(NumberTexts(), expected);
        // An INI file of ours, written and read back.
        test::TempFolder tmp;
        IniFile ini;
        ini.WriteString("Limits", "Firing", FixedText(12.5, 1));
        ASSERT_TRUE(ini.Save(tmp.path + "a.ini"));
        IniFile back;
        ASSERT_TRUE(back.Load(tmp.path + "a.ini"));
        double v = 0;
        EXPECT_TRUE(ReadNumber(back.GetString("Limits", "Firing", ""), v));
        EXPECT_EQ(v, 12.5);
    }
}

TEST(Numbers, ShortestTextsReadBackExactly) {
    // Every sample time of a 125 kHz recording reads back to itself and
    // sorts after the one before, at the start and far into the recording.
    const double rate = 125000.0;
    for (uint64_t first : {uint64_t(0), uint64_t(125000000), uint64_t(250000000), uint64_t(499800000)}) {
        double previous = -1;
        std::string text;
        for (uint64_t t = first; t < first + 200000; ++t) {
            const double exact = double(t) / rate;
            text.clear();
            AppendShortest(text, exact);
            double back = -1;
            ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), back).ec, std::errc());
            ASSERT_EQ(back, exact) << text;
            ASSERT_GT(back, previous) << text;
            previous = back;
        }
    }
    for (double v : {std::numeric_limits<double>::min(), std::numeric_limits<double>::max(), 5e-324, 0.1 + 0.2}) {
        double back = 0;
        ASSERT_TRUE(ReadNumber(ShortestText(v), back));
        EXPECT_EQ(back, v);
        ASSERT_TRUE(ReadNumber(ShortestGeneralText(v), back));
        EXPECT_EQ(back, v);
    }
}

TEST(JsonWriter, StringsAreValidJson) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a \"quote\" and \\", "\"a \\\"quote\\\" and \\\\\""},
        {"tab\tnew\nline\r\x01", "\"tab\\tnew\\nline\\r\\u0001\""},
        {"Připraven – Zündung", "\"Připraven – Zündung\""},
        {"bad \xC3 byte \xFF", "\"bad \xEF\xBF\xBD byte \xEF\xBF\xBD\""},
        {"overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) EXPECT_EQ(JsonQuoted(c.in), c.out) << c.in;

    JsonWriter spaced(JsonWriter::Style::Spaced);
    spaced.BeginObject().Key("rpm").Number(3000).Key("cylinders").BeginArray();
    spaced.BeginObject().Key("cylinder").String("1").Key("kV").Fixed(10.0725, 3).EndObject();
    spaced.BeginObject().Key("cylinder").String("3").Key("kV").Null().EndObject();
    spaced.EndArray().Key("empty").BeginObject().EndObject().EndObject();
    EXPECT_EQ(spaced.Text(), "{\"rpm\": 3000, \"cylinders\": [{\"cylinder\": \"1\", \"kV\": 10.072}, "
                             "{\"cylinder\": \"3\", \"kV\": null}], \"empty\": {}}");
}
