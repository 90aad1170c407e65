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

using namespace tarvex;
using namespace tarvex::cli;

namespace {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

CliRun RunCli(const std::string& args, const std::string& env = "") {
    char errPath[] = "/tmp/tarvex-cli-err-XXXXXX";
    int fd = mkstemp(errPath);
    close(fd);
    std::string cmd = env + " " + TARVEX_CLI_PATH + " " + args + " 2>" + errPath;
    CliRun r;
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream e(errPath);
    r.err.assign(std::istreambuf_iterator<char>(e), {});
    std::remove(errPath);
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
    for (const char* bad : {"stream --channels 9", "stream --digital 5", "stream --channels 2 --digital 4",
                            "stream --seconds -1", "stream --frobnicate", "nosuchcommand"}) {
        CliRun r = RunCli(bad);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_FALSE(r.err.empty()) << bad;
    }
}

TEST(StreamCli, JsonReportOfAnAnalogRun) {
    char path[] = "/tmp/tarvex-sim-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    {
        std::ofstream f(path);
        f << "[Simulator]\nIn1_Signal=dc\nIn1_Offset=2.5\nIn2_Signal=square\nIn2_Amplitude=3\n"
             "In2_Frequency=1000\n";
    }
    CliRun r = RunCli("stream --channels 2 --step 4 --seconds 0.5 --json", std::string("TARVEX_SIM=") + path);
    std::remove(path);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* key : {"\"bytes\":", "\"lostPackets\":0", "\"batches\":", "\"sweeps\":",
                            "\"sampleRate\":12500", "\"decimation\":1", "\"timePerDivision\":\"2 ms\""})
        EXPECT_NE(r.out.find(key), std::string::npos) << key << " in " << r.out;
}

TEST(StreamReportTest, VoltsAndLogicLevels) {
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
