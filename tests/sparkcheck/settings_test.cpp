// The ignition tester's settings: ranges, the 32-byte blob, firing orders,
// and its INI file (the user's copy over the shipped one).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/IniFile.h"
#include "sparkcheck/SparkProfile.h"
#include "support/TempFolder.h"

using namespace sparkcheck;

// Most values go to the nearer end of their range, with exceptions. A first value other than 0 or
// 1 becomes 0, so 2 gives 0 and not 1. The second keeps its sign while its magnitude is held to
// 5..100: -3 gives -5, and 0 counts as positive and gives 5. The third passes through, be it 7 or
// -1. INT32_MIN has no positive counterpart in 32 bits, so a magnitude taken by plain negation
// would overflow instead of giving -100.
TEST(IgnitionSettings, ClampedIntoTheirRanges) {
    const struct {
        IgnitionSettings in, out;
    } cases[] = {
        {{}, {}},
        {{2, 0, 7, 10, 2, 60, 1, 1}, {0, 5, 7, 20, 5, 50, 2, 2}},
        {{-1, -3, -1, 151, 51, 4, 26, 101}, {0, -5, -1, 150, 50, 5, 25, 100}},
        {{1, 250, 0, 150, 50, 50, 25, 100}, {1, 100, 0, 150, 50, 50, 25, 100}},
        {{1, INT32_MIN, 0, 20, 5, 5, 2, 2}, {1, -100, 0, 20, 5, 5, 2, 2}},
    };
    for (const auto& c : cases) {
        const IgnitionSettings got = Clamped(c.in);
        EXPECT_EQ(got, c.out) << c.in.syncChannel << " " << c.in.syncLevel << " " << c.in.maxFiringTime;
    }
}

// What the Setup dialog makes of a typed limit: tenths of the number, clamped
// as a double before it becomes an integer; anything but digits with one
// separator is not a number and gives the lower end.
TEST(IgnitionSettings, TypedLimits) {
    // Rows are picked so that a wrong reading shows. "0.29" is 2.9 tenths, which rounding would
    // turn into 3. "1" is 10 tenths and rises to the lower end, 20. "1e99", "inf" and "0x10" would
    // be clamped to the upper end, 100, if they were taken as numbers, so the 2 proves the
    // refusal.
    const struct {
        const char* text;
        LimitRange range;
        int32_t tenths;
    } cases[] = {
        {"10.0", kDisruptionVoltageRange, 100},
        {"12,5", kDisruptionVoltageRange, 125},   // a Czech decimal comma
        {" 1.3 ", kFiringVoltageRange, 13},       // blanks around; 1.3 is not 12.99... tenths
        {"0.29", kMinFiringTimeRange, 2},         // truncated
        {"2.", kMinFiringTimeRange, 20},
        {".7", kMaxFiringTimeRange, 7},
        {"99999999", kDisruptionVoltageRange, 150}, // clamped before the conversion
        {"1234567890123", kMaxFiringTimeRange, 100}, // only 9 characters count
        {"1", kDisruptionVoltageRange, 20},
        {"", kDisruptionVoltageRange, 20},
        {".", kFiringVoltageRange, 5},
        {"1.2.3", kFiringVoltageRange, 5},
        {"1,2.3", kFiringVoltageRange, 5},
        {"-3", kFiringVoltageRange, 5},
        {"+3", kFiringVoltageRange, 5},
        {"nan", kMaxFiringTimeRange, 2},
        {"inf", kMaxFiringTimeRange, 2},
        {"1e99", kMaxFiringTimeRange, 2},
        {"0x10", kMaxFiringTimeRange, 2},
        {"4 5", kMaxFiringTimeRange, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(LimitFromText(c.text, c.range), c.tenths) << '"' << c.text << '"';
}

// The minimum wins: 40 over 20 gives 40 and 40. The raised maximum stays in its own range, because
// a minimum ends at 50 or 25 and the matching maximum at 50 or 100.
TEST(IgnitionSettings, AMinimumAboveItsMaximumRaisesTheMaximum) {
    IgnitionSettings s;
    s.minFiringVoltage = 40;
    s.maxFiringVoltage = 20;
    s.minFiringTime = 25;
    s.maxFiringTime = 10;
    const IgnitionSettings o = WithOrderedLimits(s);
    EXPECT_EQ(o.minFiringVoltage, 40);
    EXPECT_EQ(o.maxFiringVoltage, 40);
    EXPECT_EQ(o.minFiringTime, 25);
    EXPECT_EQ(o.maxFiringTime, 25);
    // Were the pair ordered before the clamping, the maximum would become 60, which its own range
    // allows, and end far above the minimum of 25.
    s.minFiringTime = 60; // clamped to 25 first
    s.maxFiringTime = 2;
    EXPECT_EQ(WithOrderedLimits(s).maxFiringTime, 25);
    EXPECT_EQ(WithOrderedLimits(IgnitionSettings{}), IgnitionSettings{});
}

TEST(IgnitionSettings, BlobIsEightLittleEndianValues) {
    const auto blob = ToBlob(IgnitionSettings{});
    // Eight values of four bytes, lowest byte first. The sync level of -10 is in two's complement,
    // hence F6 FF FF FF.
    const uint8_t expected[32] = {0,    0, 0, 0, 0xF6, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 100, 0, 0, 0,
                                  10, 0, 0, 0, 50,   0,    0,    0,    5, 0, 0, 0, 20,  0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.end()), std::vector<uint8_t>(expected, expected + 32));
    // Negative values in two places check that the sign survives reading back, and a different
    // number in each place would reveal swapped fields.
    const IgnitionSettings odd{1, -100, -7, 150, 5, 49, 25, 100};
    EXPECT_EQ(FromBlob(ToBlob(odd).data()), odd);
}

// An order has two to eight characters, digits or letters. The last row has only four bytes, so it
// is refused for its two bytes above 0x7F and not for its length; those are negative where char is
// signed.
TEST(IgnitionSettings, FiringOrders) {
    for (const char* order : kBuiltInOrders) EXPECT_TRUE(IsFiringOrder(order)) << order;
    const struct {
        const char* text;
        bool ok;
    } cases[] = {{"12", true},         {"15426378", true}, {"1A2B", true},   {"1", false},
                 {"", false},          {"123456789", false}, {"1-3-4-2", false}, {"12 34", false},
                 {"13\xC3\xA9", false}};
    for (const auto& c : cases) EXPECT_EQ(IsFiringOrder(c.text), c.ok) << c.text;
    // One hyphen goes between neighbours and none at the ends. The result is for reading only:
    // IsFiringOrder refuses "1-3-4-2".
    EXPECT_EQ(Hyphenated("1342"), "1-3-4-2");
    EXPECT_EQ(Hyphenated("12"), "1-2");
}

namespace {

// Each test gets its own temporary folder with neither INI file in it. The members depend on their
// order: the paths are built from tmp, and the profile from the paths. The paths are appended to
// tmp.path without a slash, so it has to end in one.
class Profile : public ::testing::Test {
protected:
    tarvex::test::TempFolder tmp;
    std::string user = tmp.path + "config/Tarvex/sparkcheck.ini";
    std::string shipped = tmp.path + "Plugins/sparkcheck/sparkcheck.ini";
    SparkProfile profile{user, shipped};

    // Replaces the whole file, so nothing from an earlier Write to that path remains. Binary mode
    // keeps the line ends as given, and the temporary stream closes at the end of the statement,
    // before a Load can follow. The path needs a slash; without one the whole path would be
    // created as a folder.
    void Write(const std::string& path, const std::string& text) {
        const size_t slash = path.rfind('/');
        std::filesystem::create_directories(path.substr(0, slash));
        std::ofstream(path, std::ios::binary) << text;
    }
    // Encodes counting bytes through IniFile itself, so the text is well formed for whatever size
    // is asked. That lets a test pair a valid structure with a size key that disagrees.
    static std::string Records(uint8_t first, size_t size) {
        std::vector<uint8_t> r(size);
        for (size_t i = 0; i < size; ++i) r[i] = uint8_t(first + i);
        tarvex::IniFile f;
        f.WriteStruct("S", "K", r.data(), r.size());
        return f.GetString("S", "K", "");
    }
};

} // namespace

TEST_F(Profile, MissingFilesGiveTheDefaults) {
    const StoredProfile p = profile.Load();
    EXPECT_EQ(p.settings, IgnitionSettings{});
    EXPECT_TRUE(p.displayMask);
    EXPECT_TRUE(p.displaySignalParameters);
    EXPECT_TRUE(p.channelRecords.empty());
    EXPECT_TRUE(profile.UserTypes().empty());
}

TEST_F(Profile, UsersCopyOverTheShippedFileKeyByKey) {
    Write(shipped,
          "[Synchronization]\nSync Channel=1\nSync Level=30\n"
          "[Signal limits]\nDisruption voltage=120\nMax firing time=300\nDisplay mask=0\n"
          "[User Types]\nShipped=12453\n");
    // Section and key differ in case from the shipped file and the lines end in CRLF, yet the
    // level must still override the shipped 30.
    Write(user,
          "[synchronization]\r\nsync level=-40\r\n"
          "[Signal limits]\r\nDisplay signal parameters=0\r\nMin firing voltage=7\r\n");
    const StoredProfile p = profile.Load();
    EXPECT_EQ(p.settings.syncChannel, 1) << "shipped";
    EXPECT_EQ(p.settings.syncLevel, -40) << "user's";
    EXPECT_EQ(p.settings.disruptionVoltage, 120) << "shipped";
    EXPECT_EQ(p.settings.minFiringVoltage, 7) << "user's";
    EXPECT_EQ(p.settings.maxFiringTime, 100) << "clamped";
    EXPECT_EQ(p.settings.minFiringTime, IgnitionSettings{}.minFiringTime) << "in neither: the default";
    EXPECT_FALSE(p.displayMask);
    EXPECT_FALSE(p.displaySignalParameters);
    // User Types fall back as a whole section, unlike the settings, which fall back key by key.
    EXPECT_EQ(profile.UserTypes(), (std::vector<std::pair<std::string, std::string>>{{"Shipped", "12453"}}))
        << "the user's copy has no User Types";

    // The user's own list replaces the shipped one; orders that do not fit
    // the per-cylinder tables or hold other characters are refused.
    Write(user,
          "[User Types]\nV6=142536\nSingle=1\nTooLong=123456789\nEmpty=\nHyphens=1-3-4-2\n"
          "; Commented=1234\nTwin=12\nV8=15426378\n");
    // The entries come in file order, not sorted by name: Twin stays between V6 and V8.
    EXPECT_EQ(profile.UserTypes(),
              (std::vector<std::pair<std::string, std::string>>{{"V6", "142536"}, {"Twin", "12"}, {"V8", "15426378"}}));
}

// Records are taken only if the size key says 148, the structure holds 148 bytes and its checksum
// matches. Otherwise the vector is empty, never partly filled.
TEST_F(Profile, ChannelRecordsOnlyWithTheExactSize) {
    const std::string good = Records(7, kChannelRecordsBytes);
    const struct {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"intact", "[Scope settings]\nChannels settings size=148\nChannels settings=" + good + "\n", true},
        {"size 147", "[Scope settings]\nChannels settings size=147\nChannels settings=" + Records(7, 147) + "\n", false},
        {"size 149", "[Scope settings]\nChannels settings size=149\nChannels settings=" + Records(7, 149) + "\n", false},
        {"size says 148, structure 74",
         "[Scope settings]\nChannels settings size=148\nChannels settings=" + Records(7, 74) + "\n", false},
        {"broken checksum",
         "[Scope settings]\nChannels settings size=148\nChannels settings=" + good.substr(0, good.size() - 2) + "00\n",
         false},
        {"no size", "[Scope settings]\nChannels settings=" + good + "\n", false},
    };
    for (const auto& c : cases) {
        Write(user, c.text);
        const StoredProfile p = profile.Load();
        EXPECT_EQ(p.channelRecords.size(), c.accepted ? kChannelRecordsBytes : 0u) << c.name;
        if (c.accepted) {
            EXPECT_EQ(p.channelRecords[0], 7);
            // The last byte is 7 + 147 = 154, still below 256, so the count has not wrapped.
            EXPECT_EQ(p.channelRecords[147], uint8_t(7 + 147));
        }
    }
}

TEST_F(Profile, SavesChangeOnlyTheirKeys) {
    // The user's copy does not exist yet, nor its folder.
    std::vector<uint8_t> records(kChannelRecordsBytes, 0xA5);
    ASSERT_TRUE(profile.SaveDisplayFlags(false, true));
    ASSERT_TRUE(profile.SaveChannelRecords(records.data(), records.size()));
    // A refused save must leave the stored records alone; the comparison after Load checks that.
    EXPECT_FALSE(profile.SaveChannelRecords(records.data(), 147)) << "only two channels' records";
    EXPECT_FALSE(profile.SaveChannelRecords(nullptr, kChannelRecordsBytes));
    StoredProfile p = profile.Load();
    EXPECT_FALSE(p.displayMask);
    EXPECT_TRUE(p.displaySignalParameters);
    EXPECT_EQ(p.channelRecords, records);

    // Hand edits made meanwhile stay.
    std::ofstream(user, std::ios::app) << "[User Types]\r\nMine=1234\r\n; a note\r\n";
    IgnitionSettings s;
    s.syncLevel = 25;
    s.maxFiringTime = 40;
    // The save has to start from the file as it is now. Writing back a copy remembered from the
    // earlier saves would drop the lines just appended.
    ASSERT_TRUE(profile.SaveSettings(s));
    ASSERT_TRUE(profile.SaveDisplayFlags(true, false));
    p = profile.Load();
    EXPECT_EQ(p.settings, s);
    EXPECT_TRUE(p.displayMask);
    EXPECT_FALSE(p.displaySignalParameters);
    EXPECT_EQ(profile.UserTypes().size(), 1u);
    EXPECT_NE(tmp.Read("config/Tarvex/sparkcheck.ini").find("; a note\r\n"), std::string::npos);
    EXPECT_EQ(tmp.Read("config/Tarvex/sparkcheck.ini").find("Sync Level=25\r\n") != std::string::npos, true);

    // A copy that cannot be read is never replaced.
    SparkProfile blocked(tmp.path + "config", shipped); // a folder
    // The folder exists since the first save above, so opening it as a settings file fails and the
    // save must report that.
    EXPECT_FALSE(blocked.SaveDisplayFlags(false, false));
    struct stat st;
    ASSERT_EQ(stat((tmp.path + "config").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}
