// tarvex-cli as a Linux tool: the same numbers in every locale, outputs that
// keep what they are (links, FIFOs, devices, "-"), exact CSV times, progress
// only on a terminal, --version and "--".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli/FileCliFixture.h"
#include "storage/MwfFormat.h"
#include "support/TestLocales.h"

namespace {

// Runs the real binary on a short two-channel recording, made anew for each test, and checks what
// a shell user would get: the bytes on standard output, the texts on standard error, the exit
// status and the kind of file at the output path. Run and RunIn collect both streams through a
// pipe and a file, while TerminalErr puts standard error on a pseudo-terminal, since progress is
// shown only there. In most tests one plain run supplies the reference that the other locales or
// destinations must match byte for byte. Everything is written below `dir`, except where a device
// is the target.
class CliConventions : public FileCli {
protected:
    void SetUp() override {
        // The base has to run first: it creates `dir` and the sim.ini that every Run names. A
        // failed recording is fatal here, so the test body does not start without rec.mwf.
        FileCli::SetUp();
        ASSERT_EQ(Run("record '" + dir + "rec.mwf' --channels 2 --step 4 --seconds 0.4").status, 0);
    }
    // `args` run with the whole locale set to `locale`.
    Result RunIn(const std::string& locale, const std::string& args) {
        // The child started by popen inherits this process's environment, and LC_ALL overrides
        // LANG and the other LC_ variables. It is removed again so that later plain Run calls do
        // not inherit it.
        setenv("LC_ALL", locale.c_str(), 1);
        Result r = Run(args);
        unsetenv("LC_ALL");
        return r;
    }
    // The command run with its standard error on a pseudo-terminal: what
    // appeared there.
    std::string TerminalErr(const std::string& args) {
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            // A method that returns a value cannot use the ASSERT macros, so the failure is
            // recorded and an empty text returned.
            ADD_FAILURE() << "no pseudo-terminal";
            return {};
        }
        // Only standard output is redirected. Without the "2>" that Run adds, standard error stays
        // on the descriptor the child sets up below.
        const std::string cmd = "XDG_CACHE_HOME='" + dir + "cache' TARVEX_SIM='" + dir + "sim.ini' " +
                                TARVEX_CLI_PATH + " " + args + " >/dev/null";
        const pid_t child = fork();
        if (child == 0) {
            // Standard error becomes the terminal before the exec. If the exec fails, _exit ends
            // the child without running the exit handlers or flushing the buffers it copied from
            // the test process.
            dup2(slave, 2);
            close(master);
            close(slave);
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent's copy must go before the loop: as long as one slave descriptor is open, read
        // waits for more instead of ending.
        close(slave);
        std::string text;
        char buf[4096];
        for (;;) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break; // EIO once the child closed the terminal
            text.append(buf, size_t(n));
        }
        close(master);
        int status = 0;
        // Waited for only after the terminal is drained. The other way round, a child that fills
        // the terminal's buffer would block in its write while this process blocks here.
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args << "\n" << text;
        return text;
    }
    // Quotes a name in the test folder for the shell; `dir` already ends with a slash. It holds
    // only for names without a single quote.
    std::string Q(const std::string& name) const { return "'" + dir + name + "'"; }
};

} // namespace

// German and Czech write decimal commas; files and peers never see them.
TEST_F(CliConventions, OutputsAreTheSameInEveryLocale) {
    const std::string locales = tarvex::test::UserLocalePath();
    // A program whose setlocale fails stays in the C locale, so without the locales the
    // comparisons below could agree without testing anything.
    ASSERT_FALSE(locales.empty());
    const std::string rec = Q("rec.mwf");
    const std::string s = Q("a.ajs");
    // Prints one number that came in through --set and one sample, so both reading and writing of
    // decimals show up in a single line.
    std::ofstream(dir + "a.ajs") << "var c = Host.CreateConfigure('x'); c.AddItem('level', 0.5); c.Configure();\n"
                                    "Host.ReportOut('level ' + c.GetValue('level') + ' ' + Host.ValueAt(1, 10));\n";
    // The list covers numbers in both directions: printed ones, and options such as --level -0.25
    // or level=1.25, which a parser expecting a decimal comma would cut off at the point.
    const std::string commands[] = {
        "info " + rec + " --json",
        "info " + rec,
        "bookmarks " + rec + " --json",
        "export " + rec + " - --step 7",
        "spectrum " + rec + " --at 0 --order 9 --json",
        "spectrum " + rec + " --at 0 --order 9",
        "find-front " + rec + " --channel 2 --level 0.5 --edge rising --all --json",
        "find-front " + rec + " --channel 2 --level -0.25 --edge falling",
        "render " + rec + " - --format png --zoom 2 --width 320 --height 200 --legend",
        "analyze " + s + " " + rec + " --set level=1.25",
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const Result c = RunIn("C", command);
        ASSERT_EQ(c.status, 0) << c.err;
        for (const std::string& locale : tarvex::test::kUserLocales) {
            const Result r = RunIn(locale, command);
            EXPECT_EQ(r.status, 0) << locale << ": " << r.err;
            // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print the whole PNG
            // or CSV on a mismatch; 400 characters of each side are enough to see the difference.
            EXPECT_TRUE(r.out == c.out) << locale << " differs:\n" << r.out.substr(0, 400) << "\nC:\n" << c.out.substr(0, 400);
            EXPECT_EQ(r.err, c.err) << locale;
        }
    }
    // The point is what C writes too.
    const Result german = RunIn("de_DE.UTF-8", "analyze " + s + " " + rec + " --set level=1.25");
    // Agreement with the C run alone would not show which sign is used. The start of the text must
    // be the answered 1.25 and then a sample of the 1.5 V input; rfind with position 0 tests just
    // the beginning.
    EXPECT_EQ(german.out.rfind("level 1.25 1.", 0), 0u) << german.out;
}

// Links stay links, a FIFO and a device are written where they are, "-" is
// standard output, and a missing folder is named.
TEST_F(CliConventions, OutputsKeepWhatTheyAre) {
    const std::string rec = Q("rec.mwf");
    ASSERT_EQ(Run("export " + rec + " " + Q("plain.csv")).status, 0);
    // The export to an ordinary file is the reference for the links, the FIFO and standard output
    // below. The size check keeps an empty file from serving as one.
    const auto expected = Bytes(dir + "plain.csv");
    ASSERT_GT(expected.size(), 100u);

    mkdir((dir + "real").c_str(), 0700);
    std::ofstream(dir + "real/out.csv") << "old";
    ASSERT_EQ(symlink("real/out.csv", (dir + "link.csv").c_str()), 0);
    ASSERT_EQ(symlink("link.csv", (dir + "linklink.csv").c_str()), 0);
    for (const char* link : {"link.csv", "linklink.csv"}) {
        SCOPED_TRACE(link);
        // Reset in each round, so that the data left by the first link cannot pass for a
        // successful export through the second.
        std::ofstream(dir + "real/out.csv") << "old";
        const Result r = Run("export " + rec + " " + Q(link));
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st;
        // lstat looks at the link itself; stat would follow it and report the regular file behind
        // it.
        ASSERT_EQ(lstat((dir + link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is kept";
        EXPECT_EQ(Bytes(dir + "real/out.csv"), expected) << "the data arrives at the link's file";
    }

    // A recording saved through a link (the record file is moved there).
    ASSERT_EQ(symlink("real/rec.mwf", (dir + "rec-link.mwf").c_str()), 0);
    // This link dangles at first, as real/rec.mwf does not exist yet. The recording has to create
    // the link's target rather than replace the link.
    const Result recorded = Run("record " + Q("rec-link.mwf") + " --seconds 0.2");
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    struct stat ls;
    ASSERT_EQ(lstat((dir + "rec-link.mwf").c_str(), &ls), 0);
    EXPECT_TRUE(S_ISLNK(ls.st_mode));
    EXPECT_EQ(Run("info " + Q("real/rec.mwf")).status, 0);

    // A FIFO that another process reads.
    ASSERT_EQ(mkfifo((dir + "pipe").c_str(), 0600), 0);
    // The reader is started before the export, because opening a FIFO for writing waits for a
    // reader and Run returns only when the command has ended.
    const pid_t reader = fork();
    if (reader == 0) {
        execl("/bin/sh", "sh", "-c", ("cat '" + dir + "pipe' > '" + dir + "received'").c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const Result fifo = Run("export " + rec + " " + Q("pipe"));
    // cat ends when the writer closes the pipe. Only after that is "received" complete and fit for
    // comparing.
    waitpid(reader, nullptr, 0);
    EXPECT_EQ(fifo.status, 0) << fifo.err;
    EXPECT_EQ(Bytes(dir + "received"), expected);
    struct stat st;
    ASSERT_EQ(stat((dir + "pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A character device: a scratch null device as root (never the system's),
    // the system's otherwise (this process cannot replace it).
    std::string device = "/dev/null";
    // Root could unlink or replace /dev/null for the whole system, so it gets a node of its own;
    // major 1, minor 3 is the null device on Linux.
    if (geteuid() == 0) {
        device = dir + "null";
        ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        // On a nodev mount mknod succeeds but opening the node fails, so only a real open tells.
        // The skip leaves the test here, with the steps below not run.
        const int probe = open(device.c_str(), O_WRONLY);
        if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened in " << dir << " (mounted nodev)";
        close(probe);
    }
    // The device's name has no picture extension, so render is told the type with --format.
    for (const std::string& command : {"export " + rec + " '" + device + "'",
                                       "render " + rec + " '" + device + "' --zoom 1 --format png"}) {
        const Result r = Run(command);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
        ASSERT_EQ(stat(device.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << command;
    }

    // A wave file is written out of order and read back: a FIFO or a device
    // is refused before anything goes into it, and stays what it is.
    ASSERT_EQ(mkfifo((dir + "pipe.mwf").c_str(), 0600), 0);
    // No process reads this pipe. A command that simply opened it for writing would hang, so
    // coming back with status 1 also shows that the refusal came first.
    for (const std::string& command : {"pack " + rec + " " + Q("pipe.mwf"), "unpack " + rec + " " + Q("pipe.mwf"),
                                       "cut " + rec + " " + Q("pipe.mwf") + " --from 0 --to 10",
                                       "record " + Q("pipe.mwf") + " --seconds 0.2"}) {
        const Result r = Run(command);
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_NE(r.err.find("it is no regular file"), std::string::npos) << r.err;
        ASSERT_EQ(stat((dir + "pipe.mwf").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }

    // "-" into a pipe (the fixture reads standard output through one).
    const Result csv = Run("export " + rec + " -");
    EXPECT_EQ(csv.status, 0) << csv.err;
    // Converted to uint8_t because Bytes returns unsigned values; a char above 127 may be negative
    // and would otherwise not compare as the same byte.
    EXPECT_EQ(std::vector<uint8_t>(csv.out.begin(), csv.out.end()), expected);
    const Result png = Run("render " + rec + " - --zoom 1 --format png --width 128 --height 96");
    EXPECT_EQ(png.status, 0) << png.err;
    // The fixed signature must be the very first bytes, so any message printed ahead of the
    // picture on standard output fails the test. The JPEG and PDF checks work the same way.
    EXPECT_EQ(png.out.substr(0, 8), "\x89PNG\r\n\x1a\n");
    const Result jpg = Run("render " + rec + " - --zoom 1 --format jpg --width 128 --height 96");
    EXPECT_EQ(jpg.out.substr(0, 3), "\xFF\xD8\xFF");
    const Result pdf = Run("print " + rec + " -");
    EXPECT_EQ(pdf.status, 0) << pdf.err;
    EXPECT_EQ(pdf.out.substr(0, 5), "%PDF-");
    // Status 2 stands for a wrong command line, unlike the 1 for files that cannot be used: "-"
    // has no extension to take the type from.
    EXPECT_EQ(Run("render " + rec + " - --zoom 1").status, 2) << "the picture type must be given";

    // A missing folder is named; nothing appears.
    for (const std::string& command : {"export " + rec + " " + Q("no/such/out.csv"),
                                       "render " + rec + " " + Q("no/such/out.png") + " --zoom 1",
                                       "print " + rec + " " + Q("no/such/out.pdf"),
                                       "pack " + rec + " " + Q("no/such/out.mwf"),
                                       "cut " + rec + " " + Q("no/such/out.mwf") + " --from 0 --to 10",
                                       "record " + Q("no/such/out.mwf") + " --seconds 0.2"}) {
        const Result r = Run(command);
        EXPECT_EQ(r.status, 1) << command;
        // The text names the folder with its closing slash, not the output file, so the user sees
        // which part of the path is missing.
        EXPECT_NE(r.err.find(dir + "no/such/: No such file or directory"), std::string::npos) << command << "\n" << r.err;
    }
    // The input is never the output, not even through a link.
    ASSERT_EQ(symlink("rec.mwf", (dir + "rec-link.csv").c_str()), 0);
    const auto before = Bytes(dir + "rec.mwf");
    // The link ends in .csv and shares no name with the recording, so comparing the paths as text
    // would not find that both are one file. The bytes are compared to show that it was not
    // emptied before the refusal.
    EXPECT_EQ(Run("export " + rec + " " + Q("rec-link.csv")).status, 1);
    EXPECT_EQ(Bytes(dir + "rec.mwf"), before);
}

// From 1000 s on, %.9g gave neighbouring samples the same time. Every time
// of a 4000 s recording at 125 kHz reads back exactly and increases.
TEST_F(CliConventions, CsvTimesStayExactFarIntoARecording) {
    // Samples are 8 µs apart. At 3999 s nine digits leave steps of 10 µs, so the samples at 16 µs
    // and 24 µs past the second would both read 3999.00002.
    const uint32_t rate = 125000;
    tarvex::MwfHeader h;
    h.format = 2; // raw bytes: one byte a time point
    h.sampleRate = rate;
    h.channels = 1;
    // With one channel and one byte a point this is also the number of time points: 500,000,000,
    // which still fits 32 bits.
    h.dataSize = 4000u * rate;
    uint8_t head[tarvex::MWF_HEADER_BYTES];
    tarvex::EncodeHeader(h, head);
    tarvex::MwfChannelRecord c;
    c.SetName("raw");
    c.input = 8;
    uint8_t record[tarvex::MWF_CHANNEL_BYTES];
    tarvex::EncodeChannel(c, record);
    {
        // The block closes the stream, so the header and the channel record are in the file before
        // it is stretched and exported.
        std::ofstream f(dir + "long.mwf", std::ios::binary);
        f.write(reinterpret_cast<const char*>(head), sizeof head);
        f.write(reinterpret_cast<const char*>(record), sizeof record);
    }
    // The data is a hole in the file: nothing is stored.
    ASSERT_EQ(truncate((dir + "long.mwf").c_str(), off_t(h.Needed())), 0);
    // The start, the point where nine digits no longer suffice, and the last second: 3999 * 125000
    // + 125000 is exactly the 500,000,000 points of the file.
    for (uint64_t from : {uint64_t(0), uint64_t(1000) * rate, uint64_t(3999) * rate}) {
        SCOPED_TRACE(from);
        // `to` is exclusive. At the start 1000 rows will do; the later ranges take a full second,
        // or 125000 rows.
        const uint64_t to = from + (from ? rate : 1000);
        const Result r = Run("export " + Q("long.mwf") + " - --from " + std::to_string(from) + " --to " +
                             std::to_string(to));
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream lines(r.out);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "\"time [s]\",\"1 raw [V]\"");
        uint64_t t = from;
        double previous = -1;
        while (std::getline(lines, line)) {
            const size_t comma = line.find(',');
            ASSERT_NE(comma, std::string::npos) << line;
            double time = -1;
            // from_chars ignores the locale and gives the nearest double, so the exact comparison
            // below holds only if the tool wrote enough digits.
            ASSERT_EQ(std::from_chars(line.data(), line.data() + comma, time).ec, std::errc()) << line;
            ASSERT_EQ(time, double(t) / double(rate)) << line;
            ASSERT_GT(time, previous) << line;
            // A hole reads as zero bytes, and everything after the time being ",0" also shows that
            // there is just one channel column.
            EXPECT_EQ(line.substr(comma), ",0");
            previous = time;
            ++t;
        }
        // Each row advanced `t` by one, so ending at `to` proves that no row is missing or extra
        // at the end of the range.
        EXPECT_EQ(t, to);
    }
}

// A percentage and the rate on a terminal; nothing in a pipe.
TEST_F(CliConventions, ProgressOnlyOnATerminal) {
    const std::string rec = Q("rec.mwf");
    struct Case {
        std::string args, label;
    };
    const Case cases[] = {
        {"export " + rec + " " + Q("out.csv"), "tarvex-cli export: "},
        {"pack " + rec + " " + Q("packed.mwf"), "tarvex-cli pack: "},
        {"record " + Q("more.mwf") + " --seconds 0.5", "tarvex-cli record: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // TerminalErr itself expects exit status 0. The piped run below repeats the same command
        // and so writes over the output of this one.
        const std::string shown = TerminalErr(c.args);
        EXPECT_NE(shown.find(c.label), std::string::npos) << shown;
        EXPECT_NE(shown.find(" %"), std::string::npos) << shown;
        EXPECT_NE(shown.find("/s)"), std::string::npos) << shown;
        const Result piped = Run(c.args);
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(piped.err, "") << "nothing in a pipe";
    }
    // Reads the packed.mwf that the pack case above has left, so it has to follow the loop.
    EXPECT_NE(TerminalErr("unpack " + Q("packed.mwf") + " " + Q("plain.mwf")).find("tarvex-cli unpack: "),
              std::string::npos);
}

TEST_F(CliConventions, VersionAndTheEndOfOptions) {
    const Result v = Run("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("tarvex-cli ", 0), 0u) << v.out;
    // "tarvex-cli " and the newline make 12 characters; anything longer has at least one character
    // of version text.
    EXPECT_GT(v.out.size(), 12u);
    EXPECT_EQ(v.out.back(), '\n');

    // A file whose name looks like an option.
    ASSERT_EQ(std::system(("cp '" + dir + "rec.mwf' '" + dir + "--json.mwf'").c_str()), 0);
    char* here = getcwd(nullptr, 0);
    // The bare name must start with the dashes, which a path with the folder in front would not.
    // The working directory belongs to the whole test process, so all four runs are made first and
    // it is restored before their results are checked.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const Result plain = Run("info -- --json.mwf");
    const Result json = Run("info --json -- --json.mwf");
    const Result without = Run("info --json.mwf");
    // After "--" a lone "-" still means standard output; only words that look like options lose
    // their meaning.
    const Result both = Run("export --step 5 -- --json.mwf -");
    EXPECT_EQ(chdir(here), 0);
    free(here);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.rfind("signature: MW", 0), 0u) << plain.out;
    EXPECT_EQ(json.out.rfind("{\"signature\":\"MW\"", 0), 0u) << json.out;
    EXPECT_EQ(without.status, 2) << "an option otherwise";
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.out.rfind("\"time [s]\"", 0), 0u);
}

// Channels count from 1 in every JSON output, and a time given as text has
// its seconds beside it.
TEST_F(CliConventions, JsonChannelsFromOneAndTimesInSeconds) {
    const std::string rec = Q("rec.mwf");
    struct Case {
        std::string args;
        std::vector<std::string> present, absent;
    };
    // IN 2 repeats every 20 ms, so its first rising front lies within the first 0.02 s and its
    // seconds start with 0.0 wherever in the wave the recording begins.
    const Case cases[] = {
        {"stream --channels 2 --seconds 0.3 --json", {"\"channel\":1,", "\"channel\":2,", "\"secondsPerDivision\":"},
         {"\"channel\":0"}},
        {"info " + rec + " --json", {"\"channel\":1,", "\"channel\":2,", "\"durationSeconds\":0."}, {"\"channel\":0"}},
        {"spectrum " + rec + " --at 0 --order 9 --json", {"\"channel\":1,", "\"atSeconds\":0,"}, {"\"channel\":0"}},
        {"find-front " + rec + " --channel 2 --level 0 --edge rising --json",
         {"{\"channel\":2,", "\"time\":\"00:00:00:0", "\"seconds\":0.0"}, {}},
        {"find-front " + rec + " --channel 2 --level 0 --edge rising --all --json", {"\"seconds\":0.0", "\"count\":"}, {}},
    };
    for (const Case& c : cases) {
        const Result r = Run(c.args);
        ASSERT_EQ(r.status, 0) << c.args << "\n" << r.err;
        for (const std::string& key : c.present) EXPECT_NE(r.out.find(key), std::string::npos) << key << " in " << r.out;
        for (const std::string& key : c.absent) EXPECT_EQ(r.out.find(key), std::string::npos) << key << " in " << r.out;
        // JSON has no notation for NaN, so a number printed that way would make the output
        // unreadable for a parser.
        EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
    }
}
