// tarvex-cli analyze: a script over a recording of the simulated instrument
// (IN 1 a constant 1.5 V, IN 2 a 2 V sine of 50 Hz).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "FileCliFixture.h"

namespace {

// Records 0.3 s from the simulator before each test, then runs scripts over that file with the
// analyze command and compares output, messages and exit status. A failing script or file ends
// with status 1, a wrong command line with 2 and a timeout with 3.
class AnalyzeCli : public FileCli {
protected:
    void SetUp() override {
        FileCli::SetUp();
        ASSERT_EQ(Run("record '" + dir + "rec.mwf' --channels 2 --step 4 --seconds 0.3").status, 0);
    }
    // Returns the path already in shell quotes, ready to be joined into a command line.
    std::string Script(const std::string& name, const std::string& text) {
        std::ofstream(dir + name, std::ios::binary) << text;
        return "'" + dir + name + "'";
    }
};

TEST_F(AnalyzeCli, ReportsOnStdoutBookmarksOnStderrAndAnswersConfigure) {
    const std::string s = Script(
        "a.ajs",
        "var n = Host.NumberOfSamples, s = 0;\n"
        "for (var i = 0; i < n; i++) s += Host.ValueAt(1, i);\n"
        "var c = Host.CreateConfigure('x'); c.AddItem('level', 0.5); c.AddItem('edge', 1); c.Configure();\n"
        "var e = Host.SynchBy(2, c.GetValue('edge'), c.GetValue('level'), 0, 0);\n"
        "Host.ReportOut('mean ' + (s / n).toFixed(1) + '\\nedge ' + (e > 0) + ' ' + c.GetValue('level'));\n"
        "Host.SetMarker(e, 'up');\n");
    const Result r = Run("analyze " + s + " '" + dir + "rec.mwf' --set level=1.25");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "mean 1.5\nedge true 1.25");
    EXPECT_NE(r.err.find("\tup\n"), std::string::npos) << r.err;

    // Saved instead: the recording with the script's bookmark.
    ASSERT_EQ(Run("analyze " + s + " '" + dir + "rec.mwf' --save-bookmarks '" + dir + "marked.mwf'").status, 0);
    const Result b = Run("bookmarks '" + dir + "marked.mwf'");
    EXPECT_NE(b.out.find("\tup"), std::string::npos) << b.out;
    // Never over the recording or the script, also when the name gets its
    // extension only as it is saved.
    const std::string other = Script("other.mwf", "Host.SetMarker(1, 'x');");
    for (const auto& [script, target] : {std::pair{s, "rec.mwf"}, {s, "rec"}, {other, "other"}}) {
        SCOPED_TRACE(target);
        const auto recording = Bytes(dir + "rec.mwf");
        const auto scriptText = Bytes(dir + "other.mwf");
        const Result refused = Run("analyze " + script + " '" + dir + "rec.mwf' --save-bookmarks '" + dir + target + "'");
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("another file than the input"), std::string::npos) << refused.err;
        EXPECT_EQ(Bytes(dir + "rec.mwf"), recording);
        EXPECT_EQ(Bytes(dir + "other.mwf"), scriptText);
    }

    // A selection; an answer that does not fit the item's type fails.
    EXPECT_EQ(Run("analyze " + Script("n.ajs", "Host.ReportOut(Host.NumberOfSamples);") + " '" + dir +
                  "rec.mwf' --from 10 --to 110").out,
              "100");
    EXPECT_NE(Run("analyze " + s + " '" + dir + "rec.mwf' --set edge=up").status, 0);

    // The same task in VBScript gives the same report and bookmark.
    const std::string vb = Script(
        "a.abs",
        "n = Host.NumberOfSamples: s = 0\n"
        "For i = 0 To n - 1: s = s + Host.ValueAt(1, i): Next\n"
        "Set c = Host.CreateConfigure(\"x\"): c.AddItem \"level\", 0.5: c.AddItem \"edge\", 1: c.Configure\n"
        "e = Host.SynchBy(2, c.GetValue(\"edge\"), c.GetValue(\"level\"), 0, 0)\n"
        "Host.ReportOut \"mean \" & FormatNumber(s / n, 1) & vbLf & \"edge \" & LCase(e > 0) & \" \" & c.GetValue(\"level\")\n"
        "Host.SetMarker e, \"up\"\n");
    const Result v = Run("analyze " + vb + " '" + dir + "rec.mwf' --set level=1.25");
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.out, r.out);
    EXPECT_EQ(v.err, r.err);
}

TEST_F(AnalyzeCli, ErrorsAndTimeoutsEndWithAFailure) {
    const Result e = Run("analyze " + Script("e.ajs", "var a = 1;\r\n\r\nmissing();\r\n") + " '" + dir + "rec.mwf'");
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.err.find("Line:2, error:\nReferenceError"), std::string::npos) << e.err;

    const Result t = Run("analyze " + Script("l.ajs", "while (true) {}") + " '" + dir + "rec.mwf' --timeout 0.5");
    EXPECT_EQ(t.status, 3);

    // VBScript errors say their source, number and position, from 1.
    struct VbCase {
        const char* script;
        const char* err;
    } vb[] = {
        {"Host.ReportOut \"x\"\n  y = 1 / 0\n", "Line:1, error:\nDivision by zero\nVBScript runtime error 11 at line 2, character 3\n"},
        {"x = (1 +\n", "Line:0, error:\nExpected expression\nVBScript compilation error 1023 at line 1, character 9\n"},
        {"\n\nErr.Raise 7000, \"Checker\", \"bad level\"", "Line:2, error:\nbad level\nChecker 7000 at line 3, character 1\n"},
    };
    for (const VbCase& c : vb) {
        const Result v = Run("analyze " + Script("v.abs", c.script) + " '" + dir + "rec.mwf'");
        EXPECT_EQ(v.status, 1);
        EXPECT_EQ(v.err, c.err);
    }
    EXPECT_EQ(Run("analyze '" + dir + "none.ajs' '" + dir + "rec.mwf'").status, 1);
    EXPECT_EQ(Run("analyze " + Script("n.ajs", "1") + " '" + dir + "rec.mwf' --from 5").status, 2);
}

// Hostile scripts end with a script error (or the timeout) in time, under an
// address space limit too, and never take the program down.
TEST_F(AnalyzeCli, HostileScriptsEndWithAnErrorInTime) {
    // A run left by force leaves what its abandoned frames held (leak-checking
    // builds would fail the program's exit for it).
    const char* lsan = std::getenv("LSAN_OPTIONS");
    const std::string lsanBefore = lsan ? lsan : "";
    setenv("LSAN_OPTIONS", (lsanBefore.empty() ? "" : lsanBefore + ":").append("detect_leaks=0").c_str(), 1);
    const std::string rec = " '" + dir + "rec.mwf'";
    const std::string push = Script("push.ajs", "var a = []; while (true) a.push([1, 2, 3, 4, 5, 6, 7, 8]);");
    struct Case {
        const char* what;
        std::string command;
        int status;
        const char* err;
        int seconds;
    } cases[] = {
        {"nested arrays",
         "analyze " + Script("n.ajs", "var a = []; for (var i = 0; i < 2000000; i++) a = [a];\nString(a);") + rec, 1,
         "Line:0, error:\nOut of stack space", 40},
        {"catching the timeout",
         "analyze " + Script("c.ajs", "function f(n){ try { return f(n+1); } catch (e) { return f(n+1); } } f(0);") +
             rec + " --timeout 1",
         3, "aborted after 1 s", 1 + 3 + 4},
    };
    // The setting "Program" / "Script memory limit" (MB): ample for the
    // cases of the table (sanitizer builds count their shadow memory).
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    const std::filesystem::path ini = std::filesystem::path(config) / "Tarvex" / "Tarvex.ini";
    std::filesystem::create_directories(ini.parent_path());
    std::ofstream(ini) << "[Program]\nScript memory limit=16384\n";
    for (const Case& c : cases) {
        const auto t0 = std::chrono::steady_clock::now();
        const Result r = Run(c.command);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(c.seconds)) << c.what;
    }
    // The setting "Program" / "Script memory limit" (MB).
    std::ofstream(ini) << "[Program]\nScript memory limit=64\n";
    const std::string grow = Script("g.ajs", "var a = []; for (var i = 0; i < 4000000; i++) a.push([i, i, i, i]);"
                                             "Host.ReportOut('kept all');");
    const Result small = Run("analyze " + grow + rec);
    std::ofstream(ini) << "[Program]\nScript memory limit=4096\n";
    const Result large = Run("analyze " + grow + rec);
    std::filesystem::remove(ini);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Under an address space limit of 1 GB the default limit of 1 GB cannot
    // hold: the script gets what is left, and the program stays, also when
    // one allocation asks for more than is left.
    const std::string huge = Script("h.ajs", "var s = 'x'.repeat(400000000);");
    for (const std::string& script : {push, huge}) {
        const std::string limited = "ulimit -v 1000000; XDG_CACHE_HOME='" + dir + "cache' " + TARVEX_CLI_PATH +
                                    " analyze " + script + rec + " 2>'" + dir + "err'";
        const int st = std::system(("sh -c \"" + limited + "\"").c_str());
        ASSERT_TRUE(WIFEXITED(st)) << script << ": " << st;
        EXPECT_EQ(WEXITSTATUS(st), 1) << script;
        std::ifstream e(dir + "err");
        const std::string err{std::istreambuf_iterator<char>(e), {}};
        EXPECT_NE(err.find("Line:0, error:\nOut of memory"), std::string::npos) << script << ": " << err;
    }
#endif
    EXPECT_EQ(small.status, 1);
    EXPECT_NE(small.err.find("Out of memory"), std::string::npos) << small.err;
    EXPECT_EQ(large.status, 0) << large.err;
    EXPECT_EQ(large.out, "kept all");
    if (lsan)
        setenv("LSAN_OPTIONS", lsanBefore.c_str(), 1);
    else
        unsetenv("LSAN_OPTIONS");
}

} // namespace
