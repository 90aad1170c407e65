// Nothing the user has is lost: tarvex-cli under device faults, beside a
// running recording, with its output named like its input, on a full disk,
// after a killed run, and with names that are not UTF-8.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Strings.h"
#include "storage/Bookmarks.h"
#include "storage/MwfFormat.h"
#include "support/TempFolder.h"
#include "cli/ShellRun.h"

namespace {

using tarvex::test::Outcome;
using tarvex::test::Quote;
using tarvex::test::ReadAll;

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A home folder of its own, a simulator with a constant 1.5 V on IN 1, and
// tarvex-cli run there through the shell.
class Reliability : public ::testing::Test {
protected:
    void SetUp() override {
        dir = tmp_.path;
        Sim("");
        cache = dir + "cache/Tarvex/";
    }

    void Sim(const std::string& extra) {
        std::ofstream(dir + "sim.ini") << "[Simulator]\nIn1_Signal=dc\nIn1_Offset=1.5\nIn2_Signal=sine\n" << extra;
    }
    std::string Env() const {
        return "HOME=" + Quote(dir) + " XDG_CACHE_HOME=" + Quote(dir + "cache") + " XDG_CONFIG_HOME=" +
               Quote(dir + "config") + " XDG_DATA_HOME=" + Quote(dir + "data") + " TARVEX_SIM=" +
               Quote(dir + "sim.ini") + " ";
    }
    // The command line of tarvex-cli with `args`, in this home folder.
    std::string Command(const std::string& args) const { return Env() + TARVEX_CLI_PATH + " " + args; }

    Outcome Shell(const std::string& command) {
        static int serial = 0;
        const std::string err = dir + "stderr" + std::to_string(serial++);
        return tarvex::test::RunShell(command, err);
    }
    Outcome Run(const std::string& args) { return Shell(Command(args)); }

    // Runs tarvex-cli with `args` while `folder` is a tmpfs of `kb`
    // kilobytes, mounted in a mount namespace of its own, then tarvex-cli
    // with `then` (its output on standard error, see After), then lists the
    // folder on standard error. False when this machine allows no such mount.
    bool RunOnSmallDisk(const std::string& folder, int kb, const std::string& args, Outcome& r,
                        const std::string& then = "") {
        mkdir(folder.c_str(), 0700);
        if (Shell("unshare -rm sh -c 'mount -t tmpfs tmpfs " + Quote(folder) + "'").status != 0) return false;
        const std::string script = dir + "small.sh";
        std::ofstream(script) << TARVEX_CLI_PATH << " " << args << "\nrc=$?\necho then: >&2\n"
                              << (then.empty() ? std::string() : std::string(TARVEX_CLI_PATH) + " " + then + " >&2")
                              << "\necho listing: >&2\nls -A " << Quote(folder) << " >&2\nexit $rc\n";
        r = Shell(Env() + "unshare -rm sh -c 'mount -t tmpfs -o size=" + std::to_string(kb) +
                  "k tmpfs \"$0\" && . \"$1\"' " + Quote(folder) + " " + Quote(script));
        return true;
    }
    // What the `then` command of RunOnSmallDisk printed.
    static std::string After(const Outcome& r) {
        const size_t at = r.err.find("then:\n"), end = r.err.find("listing:\n");
        return at == std::string::npos || end == std::string::npos ? "?" : r.err.substr(at + 6, end - at - 6);
    }
    // What the listing after RunOnSmallDisk shows.
    static std::string Listing(const Outcome& r) {
        const size_t at = r.err.find("listing:\n");
        return at == std::string::npos ? "?" : r.err.substr(at + 9);
    }

    static long long JsonInt(const std::string& json, const std::string& key) {
        size_t p = json.find("\"" + key + "\":");
        if (p == std::string::npos) return -1;
        return std::atoll(json.c_str() + p + key.size() + 3);
    }
    long long DataSize(const std::string& file) { return JsonInt(Run("info " + Quote(file) + " --json").out, "dataSize"); }

    // The mean of channel 1 in volts over the whole file, from its CSV.
    double MeanOfChannel1(const std::string& file) {
        if (Run("export " + Quote(file) + " " + Quote(dir + "mean.csv")).status != 0) return -1e9;
        std::ifstream csv(dir + "mean.csv");
        std::string line;
        std::getline(csv, line);
        double sum = 0;
        long n = 0;
        while (std::getline(csv, line)) {
            const size_t comma = line.find(',');
            sum += std::atof(line.c_str() + comma + 1);
            ++n;
        }
        return n ? sum / double(n) : -1e9;
    }

    // A plain 2-channel 12-bit file of `bytes` data bytes (noise),
    // channel 1 named `name`, with the given bookmarks and tail.
    void MakeFile(const std::string& path, size_t bytes, const std::string& name = "IN1",
                  const std::vector<tarvex::CBookmark>& marks = {}, const std::string& tail = "") {
        tarvex::MwfHeader h;
        h.dataSize = uint32_t(bytes);
        h.format = 1 | 0x80;
        h.sampleRate = 10000;
        h.channels = 2 | (3 << 4);
        std::vector<uint8_t> out(h.HeadBytes());
        tarvex::EncodeHeader(h, out.data());
        for (int i = 0; i < 2; ++i) {
            tarvex::MwfChannelRecord r;
            r.SetName(i == 0 ? name : "IN2");
            r.stepMillivolts = 0.3f;
            r.input = uint8_t(i | 8);
            r.dividerCode = 1;
            tarvex::EncodeChannel(r, out.data() + tarvex::MWF_HEADER_BYTES + tarvex::MWF_CHANNEL_BYTES * i);
        }
        // Data that does not compress.
        uint32_t x = 1;
        for (size_t i = 0; i < bytes; ++i) {
            x = x * 1103515245u + 12345u;
            out.push_back(uint8_t(x >> 16));
        }
        const auto block = tarvex::EncodeBookmarks(marks);
        out.insert(out.end(), block.begin(), block.end());
        out.insert(out.end(), tail.begin(), tail.end());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    }

    tarvex::test::TempFolder tmp_{"tarvex-rel"};
    std::string dir, cache;
};

// Every way the instrument can fail during a recording: the fault is
// reported with a non-zero exit, and what arrived before it is saved.
TEST_F(Reliability, RecordReportsDeviceFaultsAndSavesWhatArrived) {
    struct Case {
        const char* sim;
        const char* message;
        long long minBytes, maxBytes; // of the saved data
        bool constantChannel1;        // no zero fill: IN 1 reads 1.5 V throughout
    };
    const Case cases[] = {
        {"FailAfterBytes=300000\n", "USB transfer error.\nThe Device is stopped", 1, 300000, true},
        {"Firmware=1.7\nGapAtPacket=3000\nGapSize=128\n", "Number of lost packets overflow limit", 2900 * 62,
         3128 * 62, true},
        {"Firmware=1.7\nLosePacketEvery=2\n", "packets were lost", 1, 1 << 30, false},
        {"StallAfterBytes=300000\n", "the stream ended", 300000, 300000, true},
        {"EndAfterBytes=300000\nUnplug=1\n", "the stream ended", 300000, 300000, true},
        {"RingLengthReply=1000\n", "USB transfer error", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sim);
        Sim(c.sim);
        const std::string out = dir + "fault.mwf";
        unlink(out.c_str());
        const Outcome r = Run("record " + Quote(out) + " --channels 2 --seconds 1.5");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        const long long size = DataSize(out);
        EXPECT_GE(size, c.minBytes);
        EXPECT_LE(size, c.maxBytes);
        if (c.constantChannel1 && size > 0) {
            EXPECT_NEAR(MeanOfChannel1(out), 1.5, 0.01);
        }
    }
}

// A recording runs while other commands, and a second recording, use the
// same home folder: the recording is saved whole.
TEST_F(Reliability, OtherCommandsBesideARecordingNeverHarmIt) {
    MakeFile(dir + "a.mwf", 30000, "IN1", {{5, "mark"}});
    ASSERT_EQ(Run("pack " + Quote(dir + "a.mwf") + " " + Quote(dir + "p.mwf")).status, 0);

    const std::string longRec = dir + "long.mwf";
    const std::string recErr = dir + "long.err";
    const pid_t rec = fork();
    if (rec == 0) {
        execl("/bin/sh", "sh", "-c",
              (Env() + "exec " + TARVEX_CLI_PATH + " record " + Quote(longRec) + " --channels 2 --seconds 600" +
               " >/dev/null 2>" + Quote(recErr))
                  .c_str(),
              nullptr);
        _exit(127);
    }
    // Wait until the record file is in use.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    struct stat st {};
    while ((stat((cache + "Noname.tmp").c_str(), &st) != 0 || st.st_size == 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(st.st_size, 0);
    // A second recording is refused, and quitting after it harms nothing.
    const Outcome second = Run("record " + Quote(dir + "second.mwf") + " --seconds 0.3");
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("Cannot create the temporary file."), std::string::npos) << second.err;

    const std::vector<std::string> commands = {
        "info " + Quote(dir + "a.mwf"),
        "export " + Quote(dir + "a.mwf") + " " + Quote(dir + "a.csv"),
        "render " + Quote(dir + "a.mwf") + " " + Quote(dir + "a.png") + " --zoom 1 --width 200 --height 100",
        "unpack " + Quote(dir + "p.mwf") + " " + Quote(dir + "u.mwf"),
        "cut " + Quote(dir + "p.mwf") + " " + Quote(dir + "c.mwf") + " --from 10 --to 100",
        "pack " + Quote(dir + "a.mwf") + " " + Quote(dir + "p2.mwf"),
        "spectrum " + Quote(dir + "p.mwf") + " --at 0 --order 9",
    };
    // Two more processes at once: each runs every command in turn.
    std::vector<pid_t> workers;
    for (int w = 0; w < 2; ++w) {
        std::string script;
        for (const auto& c : commands) script += Command(c) + " >/dev/null 2>&1; ";
        workers.push_back(fork());
        if (workers.back() == 0) {
            execl("/bin/sh", "sh", "-c", script.c_str(), nullptr);
            _exit(127);
        }
    }
    for (pid_t w : workers) waitpid(w, nullptr, 0);

    // The recording still runs; Ctrl+C ends it, and it is saved whole.
    int status = 0;
    ASSERT_EQ(waitpid(rec, &status, WNOHANG), 0) << ReadAll(recErr);
    const auto stopped = std::chrono::steady_clock::now();
    kill(rec, SIGINT);
    waitpid(rec, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadAll(recErr);
    EXPECT_NE(ReadAll(recErr).find("stopped early"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(20));
    // At least the 0.2 s of 2 channels at 12 500 samples a second (3 bytes a
    // pair) it took the commands to start and read their files.
    EXPECT_GE(DataSize(longRec), 12500 * 3 / 5);
    EXPECT_NEAR(MeanOfChannel1(longRec), 1.5, 0.01);
    for (const char* f : {"a.csv", "a.png", "u.mwf", "c.mwf", "p2.mwf"}) EXPECT_TRUE(Exists(dir + f)) << f;
}

// An output that is the input, under any spelling or through a link, is
// refused and the input stays as it was.
TEST_F(Reliability, AnOutputThatIsTheInputIsRefused) {
    MakeFile(dir + "a.mwf", 3000, "IN1", {{5, "mark"}});
    ASSERT_EQ(Run("pack " + Quote(dir + "a.mwf") + " " + Quote(dir + "p.mwf")).status, 0);
    ASSERT_EQ(symlink((dir + "a.mwf").c_str(), (dir + "link.mwf").c_str()), 0);
    ASSERT_EQ(symlink((dir + "a.mwf").c_str(), (dir + "link.png").c_str()), 0);
    ASSERT_EQ(symlink((dir + "a.mwf").c_str(), (dir + "link.csv").c_str()), 0);
    const std::string plain = ReadAll(dir + "a.mwf"), packed = ReadAll(dir + "p.mwf");
    const std::string a = Quote(dir + "a.mwf");
    const std::string cases[] = {
        "export " + a + " " + a,
        "export " + a + " " + Quote(dir + "./a.mwf"),
        "export " + a + " " + Quote(dir + "link.csv"),
        "render " + a + " " + Quote(dir + "link.png") + " --zoom 1",
        "cut " + a + " " + a + " --from 0 --to 10",
        "cut " + a + " " + Quote(dir + "link") + " --from 0 --to 10",
        "pack " + a + " " + a,
        "pack " + a + " " + Quote(dir + "link"),
        "unpack " + Quote(dir + "p.mwf") + " " + Quote(dir + "p"),
    };
    for (const std::string& c : cases) {
        const Outcome r = Run(c);
        EXPECT_NE(r.status, 0) << c;
        EXPECT_NE(r.err.find("another file than the input"), std::string::npos) << c << ": " << r.err;
        EXPECT_EQ(ReadAll(dir + "a.mwf"), plain) << c;
        EXPECT_EQ(ReadAll(dir + "p.mwf"), packed) << c;
    }
}

// Reading commands never write their input, and a stream length past the
// end of the file is refused by every command.
TEST_F(Reliability, InputsAreOnlyRead) {
    MakeFile(dir + "a.mwf", 30000, "IN1", {{5, "mark"}}, "tail");
    ASSERT_EQ(Run("pack " + Quote(dir + "a.mwf") + " " + Quote(dir + "p.mwf")).status, 0);
    std::string damaged = ReadAll(dir + "p.mwf");
    tarvex::PutU32(reinterpret_cast<uint8_t*>(damaged.data()) + 12 + 176 + 2, 0xFFFFFFFFu);
    std::ofstream(dir + "d.mwf", std::ios::binary) << damaged;
    for (const char* f : {"a.mwf", "p.mwf", "d.mwf"}) {
        const struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
        utimensat(AT_FDCWD, (dir + f).c_str(), times, 0);
    }
    const std::string a = ReadAll(dir + "a.mwf"), p = ReadAll(dir + "p.mwf");
    const std::string commands[] = {
        "info %s",
        "bookmarks %s",
        "spectrum %s --at 0 --order 9",
        "find-front %s --channel 1 --edge rising --level 0",
        "render %s " + Quote(dir + "o.png") + " --zoom 1 --width 100 --height 100",
        "export %s " + Quote(dir + "o.csv"),
        "cut %s " + Quote(dir + "o.mwf") + " --from 0 --to 10",
        "pack %s " + Quote(dir + "o2.mwf"),
        "unpack %s " + Quote(dir + "o3.mwf"),
    };
    for (std::string c : commands) {
        const size_t at = c.find("%s");
        for (const char* f : {"a.mwf", "p.mwf", "d.mwf"}) {
            std::string line = c;
            line.replace(at, 2, Quote(dir + f));
            const Outcome r = Run(line);
            struct stat st;
            stat((dir + f).c_str(), &st);
            EXPECT_EQ(st.st_mtim.tv_sec, 1000000) << line;
            if (std::string(f) == "d.mwf" && c.rfind("info", 0) != 0 && c.rfind("bookmarks", 0) != 0) {
                EXPECT_EQ(r.status, 1) << line;
                EXPECT_NE(r.err.find("Failure to open file"), std::string::npos) << line << ": " << r.err;
            }
        }
    }
    EXPECT_EQ(ReadAll(dir + "a.mwf"), a);
    EXPECT_EQ(ReadAll(dir + "p.mwf"), p);
    EXPECT_EQ(ReadAll(dir + "d.mwf"), damaged);
}

// Full disks: a recording is kept, and no output is left half-written.
TEST_F(Reliability, AFullDiskLosesNothing) {
    MakeFile(dir + "a.mwf", 300000);
    const std::string small = dir + "small/";
    Outcome r;
    if (!RunOnSmallDisk(small, 64, "record " + Quote(small + "r.mwf") + " --seconds 0.5", r))
        GTEST_SKIP() << "no mount namespace with a tmpfs here";
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Failure to save the file."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    const size_t at = r.err.find(cache + "Recovered-");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string kept = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_GT(DataSize(kept), 0) << kept;
    EXPECT_NEAR(MeanOfChannel1(kept), 1.5, 0.01);

    const std::string a = Quote(dir + "a.mwf");
    const std::string writers[] = {
        "export " + a + " " + Quote(small + "o.csv"),
        "render " + a + " " + Quote(small + "o.png") + " --zoom 1 --width 2000 --height 2000",
        "cut " + a + " " + Quote(small + "o.mwf") + " --from 0 --to 90000",
        "unpack " + a + " " + Quote(small + "o.mwf"),
        "pack " + a + " " + Quote(small + "o.mwf") + " --level 0",
    };
    for (const std::string& w : writers) {
        ASSERT_TRUE(RunOnSmallDisk(small, 16, w, r));
        EXPECT_NE(r.status, 0) << w;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << w << ": " << r.err;
        // Nothing under the final name, no temporary file left.
        EXPECT_EQ(Listing(r), "") << w << ": " << r.err;
    }
}

// The script's bookmarks do not fit beside the copy: the save fails with the
// reason, and the copy keeps the bookmarks it was made with.
TEST_F(Reliability, BookmarksThatDoNotFitAreAFailedSave) {
    MakeFile(dir + "a.mwf", 40000, "IN1", {{10, "one"}, {20, "two"}, {30, "three"}});
    std::ofstream(dir + "many.ajs") << "for (var i = 0; i < 200; i++) Host.SetMarker(i * 10, Array(201).join('m'));\n";
    const std::string small = dir + "small/";
    Outcome r;
    if (!RunOnSmallDisk(small, 64, "analyze " + Quote(dir + "many.ajs") + " " + Quote(dir + "a.mwf") +
                                       " --save-bookmarks " + Quote(small + "o"),
                        r, "bookmarks " + Quote(small + "o.mwf")))
        GTEST_SKIP() << "no mount namespace with a tmpfs here";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Failure to save the file.\nNo space left on device"), std::string::npos) << r.err;
    const std::string marks = After(r);
    for (const char* comment : {"\tone", "\ttwo", "\tthree"}) EXPECT_NE(marks.find(comment), std::string::npos) << marks;
    EXPECT_EQ(marks.find("mmm"), std::string::npos) << marks;
}

// Packing reads the mapped input: the cache folder needs no room for it.
TEST_F(Reliability, PackingNeedsNoRoomInTheCache) {
    MakeFile(dir + "big.mwf", 3 << 20);
    mkdir((dir + "cache").c_str(), 0700);
    Outcome r;
    if (!RunOnSmallDisk(dir + "cache", 512, "pack " + Quote(dir + "big.mwf") + " " + Quote(dir + "big-p.mwf"), r))
        GTEST_SKIP() << "no mount namespace with a tmpfs here";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(DataSize(dir + "big-p.mwf"), 3 << 20);
}

// What a killed run left is removed by the next one; a live run's is not.
TEST_F(Reliability, LeftoversOfKilledRunsAreRemoved) {
    MakeFile(dir + "a.mwf", 3000);
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    mkdir((dir + "cache").c_str(), 0700);
    mkdir(cache.c_str(), 0700);
    const std::string stale[] = {dir + ".tarvex-" + std::to_string(dead) + "-3.part",
                                 cache + "Noname.tmp." + std::to_string(dead) + "-1a.part"};
    const std::string live = dir + ".tarvex-" + std::to_string(getpid()) + "-3.part";
    for (const auto& f : stale) std::ofstream(f) << "junk";
    std::ofstream(live) << "in use";
    ASSERT_EQ(Run("pack " + Quote(dir + "a.mwf") + " " + Quote(dir + "p.mwf")).status, 0);
    for (const auto& f : stale) EXPECT_FALSE(Exists(f)) << f;
    EXPECT_TRUE(Exists(live));
}

// Names and comments that are not UTF-8 are read as Windows-1252: JSON and
// CSV get valid UTF-8.
TEST_F(Reliability, TextFromFilesIsUtf8) {
    MakeFile(dir + "a.mwf", 30000, "caf\xe9", {{5, "\xe9t\xe9 \x80"}});
    const std::string a = Quote(dir + "a.mwf");
    const std::string cases[] = {"info " + a + " --json", "info " + a, "bookmarks " + a + " --json",
                                 "bookmarks " + a, "spectrum " + a + " --at 0 --order 9 --json"};
    for (const std::string& c : cases) {
        const Outcome r = Run(c);
        ASSERT_EQ(r.status, 0) << c << ": " << r.err;
        EXPECT_TRUE(tarvex::IsValidUtf8(r.out)) << c;
        const bool names = c.rfind("bookmarks", 0) != 0;
        EXPECT_NE(r.out.find(names ? "caf\xc3\xa9" : "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"), std::string::npos) << c;
    }
    ASSERT_EQ(Run("export " + a + " " + Quote(dir + "a.csv")).status, 0);
    std::ifstream csv(dir + "a.csv");
    std::string header;
    std::getline(csv, header);
    EXPECT_NE(header.find("caf\xc3\xa9"), std::string::npos) << header;
}

TEST_F(Reliability, SmallMistakes) {
    MakeFile(dir + "a.mwf", 3000);
    const Outcome past = Run("export " + Quote(dir + "a.mwf") + " " + Quote(dir + "a.csv") + " --from 5000");
    EXPECT_EQ(past.status, 1);
    EXPECT_NE(past.err.find("time points"), std::string::npos) << past.err;
    EXPECT_FALSE(Exists(dir + "a.csv"));

    // A folder whose name holds ".mwf" is no file name with an extension.
    mkdir((dir + "old.mwf").c_str(), 0700);
    ASSERT_EQ(Run("cut " + Quote(dir + "a.mwf") + " " + Quote(dir + "old.mwf/trace") + " --from 0 --to 10").status, 0);
    EXPECT_TRUE(Exists(dir + "old.mwf/trace.mwf"));

    // A saved recording gets the mode of any new file, not the record file's.
    const Outcome rec = Shell("umask 022; " + Command("record " + Quote(dir + "r.mwf") + " --seconds 0.3"));
    ASSERT_EQ(rec.status, 0) << rec.err;
    struct stat st;
    ASSERT_EQ(stat((dir + "r.mwf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

} // namespace
