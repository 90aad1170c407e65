// tarvex-cli bookmarks and find-front through the real binary, on recordings
// of the simulated instrument.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cli/FileCliFixture.h"
#include "storage/MwfFormat.h"

namespace {

// The numbers after every "position": of a JSON text.
std::vector<long long> Positions(const std::string& json) {
    std::vector<long long> out;
    // The quoted key with its colon is 11 characters long, so p + 11 is the first character after
    // the colon. atoll stops at the first character that is not a digit: "position":250, gives
    // 250. Searching on from p + 1 keeps a key from matching twice.
    for (size_t p = json.find("\"position\":"); p != std::string::npos; p = json.find("\"position\":", p + 1))
        out.push_back(std::atoll(json.c_str() + p + 11));
    return out;
}


// Tests call Record() themselves instead of getting it from SetUp, since the logic line test makes
// a different recording. Until then points is 0.
class NavigationCli : public FileCli {
protected:
    // IN 2 is a 2 V sine of 50 Hz: at 12 500 points a second it rises through
    // 0 V every 250 time points and falls half-way between.
    void Record() {
        Result rec = Run("record '" + dir + "rec.mwf' --channels 2 --step 4 --seconds 0.6");
        ASSERT_EQ(rec.status, 0) << rec.err;
        // 0.6 s at 12 500 points a second is about 7500 points. The file's own count is used
        // because the expected number of fronts and the last time point are derived from it.
        points = JsonInt(Run("info '" + dir + "rec.mwf' --json").out, "pointsPerChannel");
        // More than 2000 points hold eight periods of 250, enough for the tests to index up[3].
        ASSERT_GT(points, 2000);
    }
    std::string File() { return "'" + dir + "rec.mwf'"; }
    long long points = 0;
};

TEST_F(NavigationCli, FindFrontOnASine) {
    Record();
    Result rising = Run("find-front " + File() + " --channel 2 --level 0 --edge rising --all --json");
    ASSERT_EQ(rising.status, 0) << rising.err;
    const std::vector<long long> up = Positions(rising.out);
    EXPECT_EQ(JsonInt(rising.out, "count"), (long long)up.size());
    // One front per period; the count may differ by one because the recording need not begin or
    // end on a whole period.
    EXPECT_NEAR(double(up.size()), double(points) / 250.0, 1.0);
    for (size_t i = 1; i < up.size(); ++i) EXPECT_NEAR(double(up[i] - up[i - 1]), 250.0, 1.0) << up[i];

    // The text lists the same time points with their times, 80 us a point.
    Result text = Run("find-front " + File() + " --channel 2 --level 0 --edge rising --all");
    ASSERT_EQ(text.status, 0) << text.err;
    std::string lines;
    for (long long t : up) {
        char line[64];
        // Whole milliseconds, then the remaining microseconds: t = 260 is 20800 us, printed as
        // 020.800. The seconds can stay a fixed 00 only while the recording is shorter than one
        // second, that is 12500 points.
        std::snprintf(line, sizeof line, "%lld 00:00:00:%03lld.%03lld\n", t, t * 80 / 1000, t * 80 % 1000);
        lines += line;
    }
    EXPECT_EQ(text.out, lines + "# " + std::to_string(up.size()) + " rising fronts of channel 2 through 0 V\n");

    Result falling = Run("find-front " + File() + " --channel 2 --level 0 --edge falling --all --json");
    ASSERT_EQ(falling.status, 0) << falling.err;
    const std::vector<long long> down = Positions(falling.out);
    ASSERT_GE(down.size(), 3u);
    // This holds when the first falling front comes half a period before the first rising one:
    // with 125 and 250 the sum is 125 - 250 + 250 = 125. A rising front listed first would give
    // 375 and fail.
    EXPECT_NEAR(double(down[0] - up[0] + 250), 125.0, 2.0) << "falling half-way between rising fronts";

    // Forward from a front finds the next one; the text names time point and time.
    Result next = Run("find-front " + File() + " --channel 2 --level 0 --edge rising --from " + std::to_string(up[2]));
    ASSERT_EQ(next.status, 0) << next.err;
    char expected[128];
    const long long us = up[3] * 80; // 80 us a time point
    std::snprintf(expected, sizeof expected, "rising front of channel 2 through 0 V at time point %lld (00:00:00:%03lld.%03lld)\n",
                  up[3], us / 1000, us % 1000);
    EXPECT_EQ(next.out, expected);
    // Backward: the latest rising front at or before P; from past the end
    // the scan starts at the last point.
    for (const std::string& from : {std::string(" --from 100000000"), " --from " + std::to_string(up[2] + 3)}) {
        Result back = Run("find-front " + File() + " --channel 2 --level 0 --edge rising --backward --json" + from);
        ASSERT_EQ(back.status, 0) << back.err;
        // at() throws when the answer holds no position, so an empty result fails the test instead
        // of reading past the vector.
        const long long g = Positions(back.out).at(0);
        // up[2] + 3 lies well before up[3], so the nearest front going back is up[2].
        EXPECT_EQ(g, from == " --from 100000000" ? up.back() : up[2]) << from << ": " << back.out;
    }
}

TEST_F(NavigationCli, FindFrontMessages) {
    Record();
    struct Case {
        std::string args;
        int status;
        std::string err;
    };
    // Status 2 goes with an option that is missing, malformed, out of range or in conflict with
    // another; status 1 with a channel the file lacks or a search that ends without a front. err
    // is only a part of the expected message.
    const Case cases[] = {
        {"--channel 1 --level 1 --edge rising", 1, "Defined front of the signal has not found.\n"},
        {"--channel 2 --level 0 --edge rising --from " + std::to_string(points - 1), 1, "End of the file has reached\n"},
        {"--channel 2 --level 0 --edge rising --backward --from 0", 1, "Beginning of the file has reached\n"},
        {"--channel 3 --level 0 --edge rising", 1, "the file has 2 channels"},
        {"--channel 2 --level 16 --edge rising", 2, "outside the channel's range of -15 .. 15 V"},
        {"--channel 2 --edge rising", 2, "--level is needed"},
        {"--channel 2 --level 0 --edge up", 2, "--edge takes rising or falling"},
        {"--channel 2 --level 0 --edge rising --all --backward", 2, "--all"},
    };
    for (const Case& c : cases) {
        Result r = Run("find-front " + File() + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << "\n" << r.err;
    }
    Result missing = Run("find-front '" + dir + "missing.mwf' --channel 1 --level 0 --edge rising");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Failure to open file: " + dir + "missing.mwf: No such file or directory\n");
    Result help = Run("find-front --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: tarvex-cli find-front"), std::string::npos);
}

TEST_F(NavigationCli, FindFrontOnLogicLines) {
    // Line i counts at 1000 Hz / 2^i: line 0 rises every 25 points at 25 000 points a second.
    Result rec = Run("record '" + dir + "dig.mwf' --digital 4 --step 4 --seconds 0.3");
    ASSERT_EQ(rec.status, 0) << rec.err;
    for (int line : {0, 1}) {
        Result r = Run("find-front '" + dir + "dig.mwf' --channel " + std::to_string(line + 1) + " --edge rising --all --json");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<long long> t = Positions(r.out);
        // Without a minimum count, the loop below would pass on an empty list.
        ASSERT_GE(t.size(), 10u);
        for (size_t i = 1; i < t.size(); ++i) EXPECT_EQ(t[i] - t[i - 1], 25 << line) << t[i];
    }
}

TEST_F(NavigationCli, BookmarksOfPlainAndPackedFiles) {
    Record();
    Result none = Run("bookmarks " + File());
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "no bookmarks\n");
    {
        const std::vector<uint8_t> block =
            tarvex::EncodeBookmarks({{1, "first"}, {6250, "a \"quoted\" one"}});
        // Append mode keeps the recording and puts the bookmark block after it. The inner scope
        // closes the stream, so the block is in the file before pack reads it.
        std::ofstream f(dir + "rec.mwf", std::ios::binary | std::ios::app);
        f.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
    }
    ASSERT_EQ(Run("pack " + File() + " '" + dir + "packed.mwf'").status, 0);
    for (const std::string& file : {File(), "'" + dir + "packed.mwf'"}) {
        Result text = Run("bookmarks " + file);
        ASSERT_EQ(text.status, 0) << text.err;
        // Position 1 is 80 us and 6250 is 500 000 us. Both files must give the same text, so
        // packing has to keep the bookmarks. Quotes stay as they are here, while the JSON below
        // escapes them.
        EXPECT_EQ(text.out, "1\t00:00:00:000.080\tfirst\n6250\t00:00:00:500.000\ta \"quoted\" one\n");
        Result json = Run("bookmarks " + file + " --json");
        EXPECT_EQ(json.out, "{\"sampleRate\":12500,\"bookmarks\":[{\"position\":1,\"time\":\"00:00:00:000.080\","
                            "\"seconds\":8e-05,\"comment\":\"first\"},{\"position\":6250,\"time\":\"00:00:00:500.000\","
                            "\"seconds\":0.5,\"comment\":\"a \\\"quoted\\\" one\"}]}\n");
    }
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next command runs.
    std::ofstream(dir + "junk.mwf") << "not a wave file";
    Result junk = Run("bookmarks '" + dir + "junk.mwf'");
    EXPECT_EQ(junk.status, 1);
    EXPECT_EQ(junk.err, "Wrong file format!\n");
    EXPECT_EQ(Run("bookmarks").status, 2);
}

} // namespace
