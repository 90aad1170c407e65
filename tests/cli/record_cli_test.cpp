// tarvex-cli record: the time asked for, a full record file, device faults
// in short recordings, and recordings that a kill ended, recovered with the
// simulator's stream by the next start.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/sim/SimConfig.h"
#include "device/sim/SimInstrument.h"
#include "platform/Settings.h"
#include "storage/MwfFormat.h"
#include "storage/RecordState.h"
#include "storage/WaveDocument.h"
#include "support/TempFolder.h"
#include "cli/ShellRun.h"

namespace {

using namespace tarvex;

using test::Outcome;
using test::Quote;
using test::ReadAll;

// A home folder of its own with simulator settings, and tarvex-cli run there.
class Home {
public:
    explicit Home(const std::string& sim) { std::ofstream(dir() + "sim.ini") << "[Simulator]\n" << sim; }
    const std::string& dir() const { return folder_.path; }
    std::string Cache() const { return dir() + "cache/Tarvex/"; }
    std::string Env() const {
        return "HOME=" + Quote(dir()) + " XDG_CACHE_HOME=" + Quote(dir() + "cache") + " XDG_CONFIG_HOME=" +
               Quote(dir() + "config") + " XDG_DATA_HOME=" + Quote(dir() + "data") +
               " TARVEX_SIM=" + Quote(dir() + "sim.ini") + " ";
    }
    std::string Command(const std::string& args) const { return Env() + TARVEX_CLI_PATH + " " + args; }
    Outcome Shell(const std::string& command) {
        const std::string err = dir() + "stderr" + std::to_string(serial_++);
        return test::RunShell(command, err);
    }
    Outcome Run(const std::string& args) { return Shell(Command(args)); }
    // tarvex-cli started in the background.
    pid_t Spawn(const std::string& args) {
        const std::string line = Env() + "exec " + TARVEX_CLI_PATH + " " + args + " >" + Quote(dir() + "spawn.out") + " 2>" +
                                 Quote(dir() + "spawn.err");
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", line.c_str(), nullptr);
            _exit(127);
        }
        return pid;
    }
    // Runs `script` with the cache folder on a tmpfs of `mb` megabytes of
    // its own. False when this machine allows no such mount.
    bool OnSmallCache(int mb, const std::string& script, Outcome& r) {
        mkdir((dir() + "cache").c_str(), 0700);
        if (Shell("unshare -rm sh -c 'mount -t tmpfs tmpfs " + Quote(dir() + "cache") + "'").status != 0) return false;
        std::ofstream(dir() + "small.sh") << script;
        r = Shell(Env() + "unshare -rm sh -c 'mount -t tmpfs -o size=" + std::to_string(mb) +
                  "m tmpfs \"$0\" && . \"$1\"' " + Quote(dir() + "cache") + " " + Quote(dir() + "small.sh"));
        return true;
    }
    // The recording a start reported as recovered ("" when none).
    std::string RecoveredIn(const std::string& err) const {
        const size_t at = err.find(Cache() + "Recovered-");
        if (at == std::string::npos) return {};
        return err.substr(at, err.find(".mwf", at) + 4 - at);
    }

private:
    tarvex::test::TempFolder folder_;
    int serial_ = 0;
};

// The analog stream the simulator of `ini` sends for one channel on IN 1
// (the signals are noise: their samples do not depend on the time). Fast
// streaming repeats one block; `block` gets its length.
std::vector<uint8_t> SimStream(const std::string& ini, size_t bytes, bool fast, size_t* block = nullptr) {
    IniFileSettingsStore store(ini);
    const SimConfig config = SimConfigFromSettings(store, "Simulator");
    SimStreamFormat f;
    f.mode = 1;
    f.sampleFormat = 1;
    f.channels = 1;
    f.rateNum = 1000000;
    f.rateDen = 2;
    StreamSource source(f, config, fast);
    if (block) *block = source.BlockBytes();
    std::vector<uint8_t> out(bytes);
    source.Read(out.data(), bytes);
    return out;
}

// The head and data of a wave file.
struct Wave {
    MwfHeader header;
    std::vector<uint8_t> data;
};
std::optional<Wave> ReadWave(const std::string& path) {
    const std::string bytes = ReadAll(path);
    if (bytes.size() < MWF_HEADER_BYTES) return std::nullopt;
    Wave w;
    w.header = DecodeHeader(reinterpret_cast<const uint8_t*>(bytes.data()));
    if (!w.header.Valid() || bytes.size() < w.header.Needed()) return std::nullopt;
    w.data.assign(bytes.begin() + std::ptrdiff_t(w.header.HeadBytes()), bytes.begin() + std::ptrdiff_t(w.header.Needed()));
    return w;
}

// The newest progress state of a record file (its last bytes).
std::optional<RecordState> StateOf(const std::string& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    if (!in || size < std::streamoff(RECORD_STATE_BYTES)) return std::nullopt;
    uint8_t slots[RECORD_STATE_BYTES];
    in.seekg(size - std::streamoff(RECORD_STATE_BYTES));
    if (!in.read(reinterpret_cast<char*>(slots), sizeof slots)) return std::nullopt;
    return NewestRecordState(slots, sizeof slots);
}

double Seconds(const MwfHeader& h) {
    return double(h.dataSize) / 1.5 / h.ChannelCount() / double(h.sampleRate);
}

} // namespace

// `record --seconds 10` killed at 1, 4 and 8 s: the next start recovers at
// least everything up to the last progress report, byte for byte the
// simulator's stream, with plain and with counted packets. A start beside
// a live recording leaves it alone.
TEST(RecordCli, AKilledRecordingIsRecoveredByTheNextStart) {
    struct Job {
        const char* sim;
        double killAt;
        std::unique_ptr<Home> home;
        pid_t pid = -1;
        std::optional<RecordState> state;
    };
    std::vector<Job> jobs;
    for (const char* sim : {"Seed=7\nIn1_Signal=noise\nIn1_Amplitude=3\n",
                            "Firmware=1.7\nSeed=11\nIn1_Signal=noise\nIn1_Amplitude=2\nIn1_Offset=0.5\n"})
        for (double at : {1.0, 4.0, 8.0}) jobs.push_back({sim, at, std::make_unique<Home>(sim)});
    const auto start = std::chrono::steady_clock::now();
    for (Job& j : jobs) j.pid = j.home->Spawn("record " + Quote(j.home->dir() + "out.mwf") + " --seconds 10");

    // Half a second in, another start in each home finds the live record
    // file and leaves it.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(500));
    for (Job& j : jobs) {
        struct stat before {}, after {};
        const std::string record = j.home->Cache() + "Noname.tmp";
        ASSERT_EQ(stat(record.c_str(), &before), 0) << ReadAll(j.home->dir() + "spawn.err");
        const Outcome beside = j.home->Run("info " + Quote(j.home->dir() + "none.mwf"));
        EXPECT_EQ(beside.err.find("recovered"), std::string::npos) << beside.err;
        ASSERT_EQ(stat(record.c_str(), &after), 0);
        EXPECT_EQ(before.st_ino, after.st_ino);
    }
    std::vector<Job*> byTime;
    for (Job& j : jobs) byTime.push_back(&j);
    std::stable_sort(byTime.begin(), byTime.end(), [](const Job* a, const Job* b) { return a->killAt < b->killAt; });
    for (Job* p : byTime) {
        Job& j = *p;
        std::this_thread::sleep_until(start + std::chrono::milliseconds(int64_t(j.killAt * 1000)));
        // Stopped first, so that the state read is the last one it stored.
        kill(j.pid, SIGSTOP);
        int status = 0;
        waitpid(j.pid, &status, WUNTRACED);
        j.state = StateOf(j.home->Cache() + "Noname.tmp");
        kill(j.pid, SIGKILL);
        waitpid(j.pid, &status, 0);
    }
    for (Job& j : jobs) {
        SCOPED_TRACE(std::string(j.sim) + " killed at " + std::to_string(j.killAt));
        ASSERT_TRUE(j.state) << "no progress state in the record file";
        EXPECT_TRUE(j.state->recording);
        EXPECT_FALSE(j.state->wrapped);
        const Outcome next = j.home->Run("info " + Quote(j.home->dir() + "none.mwf"));
        const std::string recovered = j.home->RecoveredIn(next.err);
        ASSERT_FALSE(recovered.empty()) << next.err;
        EXPECT_NE(next.err.find("recovered"), std::string::npos) << next.err;
        struct stat st;
        EXPECT_NE(stat((j.home->Cache() + "Noname.tmp").c_str(), &st), 0);
        EXPECT_NE(stat((j.home->dir() + "out.mwf").c_str(), &st), 0) << "the killed run saved nothing";

        const auto wave = ReadWave(recovered);
        ASSERT_TRUE(wave);
        EXPECT_EQ(wave->header.ChannelCount(), 1u);
        EXPECT_EQ(wave->header.dataSize, WholeTimePointBytes(j.state->writePos, 1, 1));
        // Progress was stored all along, not once.
        EXPECT_GE(Seconds(wave->header), j.killAt - 1.5);
        const std::vector<uint8_t> expected = SimStream(j.home->dir() + "sim.ini", wave->data.size(), false);
        const auto diff = std::mismatch(wave->data.begin(), wave->data.end(), expected.begin());
        EXPECT_TRUE(diff.first == wave->data.end()) << "differs at byte " << (diff.first - wave->data.begin());
        // Recovered once: the next start finds nothing more.
        EXPECT_EQ(j.home->Run("info " + Quote(recovered)).err, "");
    }
}

// A circular recording killed after its record file wrapped: recovered
// oldest byte first, one unbroken run of the stream across the wrap.
TEST(RecordCli, AKilledCircularRecordingIsRecoveredOldestFirst) {
    Home home("Fast=1\nFastChunk=65536\nSeed=5\nIn1_Signal=noise\nIn1_Amplitude=3\n");
    const std::string d = home.dir();
    const std::string script = std::string(TARVEX_CLI_PATH) + " record " + Quote(d + "out.mwf") +
                               " --circular --seconds 80000 >/dev/null 2>" + Quote(d + "rec.err") +
                               " &\nP=$!\nsleep 1.5\nkill -STOP $P\nsleep 0.3\ntail -c " +
                               std::to_string(RECORD_STATE_BYTES) + " " + Quote(home.Cache() + "Noname.tmp") + " > " +
                               Quote(d + "state.bin") + "\nkill -KILL $P\nwait $P\n" + TARVEX_CLI_PATH + " info " +
                               Quote(d + "none.mwf") + " 2>" + Quote(d + "next.err") + "\ncp " +
                               Quote(home.Cache()) + "Recovered-*.mwf " + Quote(d + "recovered.mwf") + "\n";
    Outcome r;
    if (!home.OnSmallCache(24, script, r)) GTEST_SKIP() << "no mount namespace with a tmpfs here";
    const std::string stateBytes = ReadAll(d + "state.bin");
    const auto state = NewestRecordState(reinterpret_cast<const uint8_t*>(stateBytes.data()), stateBytes.size());
    ASSERT_TRUE(state) << r.err << ReadAll(d + "rec.err");
    EXPECT_TRUE(state->circular);
    ASSERT_TRUE(state->wrapped) << "the record file had not wrapped";
    EXPECT_NE(ReadAll(d + "next.err").find("recovered"), std::string::npos) << ReadAll(d + "next.err");

    const auto wave = ReadWave(d + "recovered.mwf");
    ASSERT_TRUE(wave) << r.err;
    const std::vector<uint8_t>& data = wave->data;
    // The whole ring but the little the writer may have put over the oldest
    // bytes after the last state, and the parts of time points at both ends.
    EXPECT_LE(data.size(), state->wrapBytes);
    EXPECT_GE(data.size() + 2 * uint64_t(state->stepBytes) + 6, state->wrapBytes);
    EXPECT_GE(data.size(), state->wrapBytes / 2);
    // Fast streaming repeats one block: the data is that block, unbroken,
    // from wherever its first byte lies in it.
    size_t blockBytes = 0;
    SimStream(d + "sim.ini", 1, true, &blockBytes);
    ASSERT_GT(blockBytes, 64u);
    std::vector<uint8_t> twice = SimStream(d + "sim.ini", 2 * blockBytes, true);
    ASSERT_GE(data.size(), 64u);
    const auto found = std::search(twice.begin(), twice.end(), data.begin(), data.begin() + 64);
    ASSERT_TRUE(found != twice.end()) << "the first bytes are not the stream's";
    const size_t offset = size_t(found - twice.begin()) % blockBytes;
    size_t bad = data.size();
    for (size_t i = 0; i < data.size() && bad == data.size(); ++i)
        if (data[i] != twice[(offset + i) % blockBytes]) bad = i;
    EXPECT_EQ(bad, data.size()) << "the stream breaks at byte " << bad << " of " << data.size();
}

// Device faults are reported however short the recording is.
TEST(RecordCli, FaultsOfShortRecordingsAreReported) {
    struct Case {
        const char* sim;
        const char* message;
    };
    const Case cases[] = {
        {"RingLengthReply=1000\n", "USB transfer error"},
        {"FailAfterBytes=30000\n", "USB transfer error"},
        {"RingLengthReply=0\n", "could not be started"},
        {"RingLengthReply=4294967295\n", "could not be started"},
        {"ShortStartReply=1\n", "could not be started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sim);
        Home home(c.sim);
        const Outcome r = home.Run("record " + Quote(home.dir() + "o.mwf") + " --seconds 0.3");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// N seconds asked for are N seconds recorded (within one notification).
TEST(RecordCli, RecordsTheTimeAskedFor) {
    Home home("");
    for (double seconds : {0.5, 2.0}) {
        SCOPED_TRACE(seconds);
        const Outcome r = home.Run("record " + Quote(home.dir() + "t.mwf") + " --seconds " + std::to_string(seconds));
        ASSERT_EQ(r.status, 0) << r.err;
        const auto wave = ReadWave(home.dir() + "t.mwf");
        ASSERT_TRUE(wave);
        // Not a notification short, and at most one over.
        EXPECT_GE(Seconds(wave->header), seconds - 1.0 / wave->header.sampleRate);
        EXPECT_LE(Seconds(wave->header), seconds + 0.05);
    }
}

// A recording that fills the record file ends there, normally.
TEST(RecordCli, AFullRecordFileEndsTheRecordingNormally) {
    Home home("Fast=1\n");
    Outcome r;
    if (!home.OnSmallCache(20,
                           std::string(TARVEX_CLI_PATH) + " record " + Quote(home.dir() + "full.mwf") +
                               " --seconds 3000\n",
                           r))
        GTEST_SKIP() << "no mount namespace with a tmpfs here";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("record file is full"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("stream ended"), std::string::npos) << r.err;
    const auto wave = ReadWave(home.dir() + "full.mwf");
    ASSERT_TRUE(wave);
    // All of a record file on 20 MB less the 1 MB left free.
    EXPECT_GT(wave->header.dataSize, 18u << 20);
}
