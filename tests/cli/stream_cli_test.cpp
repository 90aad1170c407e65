// tarvex-cli stream: the report on the simulated instrument, and the program's
// behaviour as a user meets it (exit codes, messages, help).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/StreamCommand.h"
#include "platform/Settings.h"
#include "support/TestHome.h"

using namespace tarvex;
using namespace tarvex::cli;

namespace {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the program through the shell with `env` as variable assignments in front of it. popen
// hands back standard output only, so standard error goes to a temporary file that is read and
// removed afterwards.
CliRun RunCli(const std::string& args, const std::string& env = "") {
    std::string errPath = tarvex::test::TempTemplate("tarvex-cli-err");
    // mkstemp completes the name inside errPath and creates the file. The descriptor is closed at
    // once because the shell opens the file again by name.
    int fd = mkstemp(errPath.data());
    close(fd);
    std::string cmd = env + " " + TARVEX_CLI_PATH + " " + args + " 2>" + errPath;
    CliRun r;
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    // The output has been read to its end by now, so the child cannot be stuck on a full pipe
    // while pclose waits for it. An end other than a normal exit becomes -1, which no exit code
    // equals.
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream e(errPath);
    r.err.assign(std::istreambuf_iterator<char>(e), {});
    std::remove(errPath.c_str());
    return r;
}

} // namespace

TEST(StreamCli, NoInstrument) {
    CliRun r = RunCli("stream --seconds 0.2", "TARVEX_DEVICE=none");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "Cannot open the device.\nIt can be disconnected or used by another process.\n");
    EXPECT_TRUE(r.out.empty());
}

TEST(StreamCli, HelpAndBadOptions) {
    CliRun help = RunCli("stream --help");
    EXPECT_EQ(help.status, 0);
    for (const char* opt : {"--channels", "--digital", "--step", "--sw-divider", "--seconds", "--json"})
        EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
    // Nine channels, five lines and a negative duration are out of range, and --channels cannot be
    // combined with --digital.
    for (const char* bad : {"stream --channels 9", "stream --digital 5", "stream --channels 2 --digital 4",
                            "stream --seconds -1", "stream --frobnicate", "nosuchcommand"}) {
        CliRun r = RunCli(bad);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_FALSE(r.err.empty()) << bad;
    }
}

TEST(StreamCli, JsonReportOfAnAnalogRun) {
    std::string path = tarvex::test::TempTemplate("tarvex-sim");
    int fd = mkstemp(path.data());
    close(fd);
    {
        std::ofstream f(path);
        f << "[Simulator]\nIn1_Signal=dc\nIn1_Offset=2.5\nIn2_Signal=square\nIn2_Amplitude=3\n"
             "In2_Frequency=1000\n";
    }
    CliRun r = RunCli("stream --channels 2 --step 4 --seconds 0.5 --json", std::string("TARVEX_SIM=") + path);
    std::remove(path.c_str());
    ASSERT_EQ(r.status, 0) << r.err;
    // Keys with a value must match in full, the others only have to be present. One channel at
    // step 4 gets 25 000 points/s; two channels share them, which leaves 12 500 each.
    for (const char* key : {"\"bytes\":", "\"lostPackets\":0", "\"batches\":", "\"sweeps\":",
                            "\"sampleRate\":12500", "\"decimation\":1", "\"timePerDivision\":\"2 ms\""})
        EXPECT_NE(r.out.find(key), std::string::npos) << key << " in " << r.out;
}

TEST(StreamReportTest, VoltsAndLogicLevels) {
    // This test calls RunStream in its own process, so the instrument's settings come from a
    // profile in memory and the figures are compared as numbers instead of text.
    MemorySettingsStore profile;
    profile.ParseIni(
        "[Simulator]\nIn1_Signal=dc\nIn1_Offset=-1.25\nIn2_Signal=sine\nIn2_Amplitude=2\nIn2_Frequency=500\n"
        "LogicPattern=constant\nLogicValue=5\n");
    StreamOptions analog;
    analog.channels = 2;
    analog.step = 3;
    analog.seconds = 0.4;
    StreamReport a = RunStream(analog, profile);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.channels.size(), 2u);
    EXPECT_GT(a.points, 1000u);
    EXPECT_NEAR(a.channels[0].mean, -1.25, 0.01);
    EXPECT_NEAR(a.channels[0].max - a.channels[0].min, 0.0, 0.01);
    EXPECT_NEAR(a.channels[1].max, 2.0, 0.05);
    EXPECT_NEAR(a.channels[1].min, -2.0, 0.05);
    EXPECT_NEAR(a.channels[1].mean, 0.0, 0.1);

    StreamOptions digital;
    digital.digital = true;
    digital.channels = 4;
    digital.seconds = 0.3;
    StreamReport d = RunStream(digital, profile);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.channels.size(), 4u);
    const double expected[4] = {1, 0, 1, 0};
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(d.channels[i].high, expected[i]) << "line " << i;
}

namespace {
// The numbers of the JSON list after "key":[ in a one-line report.
std::vector<long long> JsonList(const std::string& json, const std::string& key) {
    // An absent key and an empty list both give an empty result, so callers check the size first.
    std::vector<long long> out;
    size_t p = json.find("\"" + key + "\":[");
    if (p == std::string::npos) return out;
    // Four characters more than the key itself: two quotes, the colon and the bracket.
    p += key.size() + 4;
    while (p < json.size() && json[p] != ']') {
        char* end = nullptr;
        // strtoll stops at the first character that is not part of the number; the loop goes on
        // from there, past a comma if there is one.
        out.push_back(std::strtoll(json.c_str() + p, &end, 10));
        p = size_t(end - json.c_str());
        if (p < json.size() && json[p] == ',') ++p;
    }
    return out;
}
} // namespace

// Synchronization end to end: with a signal whose period in points is known,
// successive synchronization points lie whole periods apart, within a point.
// A square of 5 Hz at 25 000 points/s changes slower than the batches come, so
// every new edge is found: one period (5000 points) apart. A 1 kHz sine (25
// points a period) changes faster: the points lie whole periods apart.
TEST(StreamCli, SynchronizationPointsLiePeriodsApart) {
    struct Case {
        const char* sim;
        const char* options;
        long long period;
        bool onePeriod;
    };
    const Case cases[] = {
        {"In1_Signal=square\nIn1_Amplitude=1\nIn1_Frequency=5\n", "--sync 1 --level 0.1", 5000, true},
        {"In1_Signal=sine\nIn1_Amplitude=1\nIn1_Frequency=1000\n", "--sync 1 --level 0 --edge falling --delay 100us",
         25, false},
    };
    for (const Case& c : cases) {
        std::string path = tarvex::test::TempTemplate("tarvex-sim");
        int fd = mkstemp(path.data());
        close(fd);
        {
            std::ofstream f(path);
            f << "[Simulator]\n" << c.sim;
        }
        // In 2.5 s a 5 Hz square has about 12 periods, enough for the two distances asked for
        // below.
        CliRun r = RunCli(std::string("stream --channels 1 --step 4 --seconds 2.5 --json ") + c.options,
                          std::string("TARVEX_SIM=") + path);
        std::remove(path.c_str());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<long long> d = JsonList(r.out, "syncDistances");
        ASSERT_GE(d.size(), 2u) << r.out;
        for (long long distance : d) {
            // Rounds to the nearest whole number of periods: with a period of 25, a distance of 74
            // gives (74 + 12) / 25 = 3, and 74 is one point off 75, which still passes.
            const long long periods = (distance + c.period / 2) / c.period;
            EXPECT_GE(periods, 1) << distance;
            if (c.onePeriod) {
                EXPECT_EQ(periods, 1) << distance;
            }
            EXPECT_LE(std::llabs(distance - periods * c.period), 1) << distance << " in " << r.out;
        }
    }
}

TEST(StreamCli, SynchronizationOptionsChecked) {
    // Refused here are, among others, --level without --sync, an unknown edge name, a delay of 1
    // s, and --sync given to the record command.
    for (const char* bad : {"stream --sync 2", "stream --channels 2 --sync 0", "stream --level 1",
                            "stream --sync 1 --edge up", "stream --sync 1 --delay 2h", "stream --sync 1 --delay 1s",
                            "record x.mwf --sync 1"}) {
        CliRun r = RunCli(bad);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_FALSE(r.err.empty()) << bad;
    }
    CliRun help = RunCli("stream --help");
    for (const char* opt : {"--sync", "--level", "--edge", "--delay"})
        EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
}
