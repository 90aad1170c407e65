// Hostile scripts: native recursion past the stack, recursion and loops that
// catch the interruption, memory without bound. Each ends as a script error
// (or an abort) within its time, and the runner runs the next script.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ScriptTestSupport.h"

namespace tarvex::test {
namespace {

using Clock = std::chrono::steady_clock;

// Runs left by force leave what their abandoned frames held: not a leak of
// the code under test.
class HostileScripts : public ::testing::Test {
protected:
    void SetUp() override { ScriptThread::SetLeakCheck(false); }
    void TearDown() override { ScriptThread::SetLeakCheck(true); }
};

struct Tiny {
    std::vector<uint8_t> raw = Pack12Frames({{0, 100, 200, 300}});
    ScriptRecording rec = MakeRecording(1, 1, raw);
};

// The runner still works after a run that ended badly.
void ExpectRunsAgain(ScriptRunner& runner, RecordingSink& sink, const ScriptRecording& rec, const std::string& what) {
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        sink.ended = false;
        sink.report.clear();
    }
    ASSERT_TRUE(runner.Start("Host.ReportOut('ok ' + Host.ValueAt(1, 0))", ScriptLanguage::JScript, rec,
                             std::chrono::milliseconds(0)));
    ASSERT_TRUE(sink.WaitEnd(std::chrono::seconds(60))) << what;
    runner.Join();
    EXPECT_EQ(sink.report, "ok 0") << what;
}

TEST_F(HostileScripts, DeepNativeRecursionEndsAsAScriptError) {
    Tiny t;
    const std::string nestedGroups = "var s = ''; for (var i = 0; i < N; i++) s += '('; s += 'a';"
                                     "for (var i = 0; i < N; i++) s += ')'; new RegExp(s).exec('a');";
    auto sized = [](std::string text, const char* n) { return "var N = " + std::string(n) + ";" + text; };
    struct Case {
        const char* what;
        std::string script;
        bool mustOverflow; // else it may also finish (the stack may hold it)
        const char* error; // part of the description
    } cases[] = {
        {"nested arrays", "var a = []; for (var i = 0; i < 2000000; i++) a = [a]; String(a);", true, kScriptOutOfStack},
        {"chained proxies", "var p = {}; for (var i = 0; i < 2000000; i++) p = new Proxy(p, {}); p.x;", true,
         kScriptOutOfStack},
        {"nested groups", sized(nestedGroups, "400000"), true, kScriptOutOfStack},
        // The sizes first reported as crashes.
        {"30 000 nested arrays", "var a = []; for (var i = 0; i < 30000; i++) a = [a]; String(a);", false,
         kScriptOutOfStack},
        {"100 000 proxies", "var p = {}; for (var i = 0; i < 100000; i++) p = new Proxy(p, {}); p.x;", false,
         kScriptOutOfStack},
        {"100 000 groups", sized(nestedGroups, "100000"), false, kScriptOutOfStack},
        // Recursion the engine counts ends with its own error, caught or not.
        {"script recursion", "function f(n) { return f(n + 1) + 1; } f(0);", true, "RangeError"},
        {"recursion through callbacks", "function g() { return [1].map(g); } g();", true, "RangeError"},
    };
    RecordingSink sink;
    ScriptRunner runner(sink, sink);
    // The stack is what is measured here (sanitizer builds count their shadow
    // memory in the program's).
    runner.SetMemoryLimit(0);
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lock(sink.mutex);
            sink.ended = false;
        }
        const auto t0 = Clock::now();
        ASSERT_TRUE(runner.Start(c.script, ScriptLanguage::JScript, t.rec, std::chrono::milliseconds(0)));
        ASSERT_TRUE(sink.WaitEnd(std::chrono::seconds(60))) << c.what;
        runner.Join();
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(30)) << c.what;
        const ScriptResult r = sink.result;
        if (c.mustOverflow || r.outcome != ScriptOutcome::Finished) {
            EXPECT_EQ(r.outcome, ScriptOutcome::Error) << c.what;
            EXPECT_NE(r.error.description.find(c.error), std::string::npos) << c.what << ": " << r.error.description;
        }
        ExpectRunsAgain(runner, sink, t.rec, c.what);
    }
}

TEST_F(HostileScripts, AbortEndsScriptsThatCatchTheInterruptionWithinThreeSeconds) {
    Tiny t;
    const char* scripts[] = {
        "function f(n) { try { return f(n + 1); } catch (e) { return f(n + 1); } } f(0);",
        "while (true) { try { while (true) {} } catch (e) {} }",
        "function g() { try { while (true) {} } finally { g(); } } g();",
        "function h() { try { Host.ValueAt(1, 0); h(); } catch (e) {} h(); } h();",
    };
    for (const char* script : scripts) {
        RecordingSink sink;
        ScriptRunner runner(sink, sink);
        ASSERT_TRUE(runner.Start(script, ScriptLanguage::JScript, t.rec, std::chrono::milliseconds(0)));
        ASSERT_TRUE(runner.scriptRunning.Wait(std::chrono::seconds(20)));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto t0 = Clock::now();
        EXPECT_TRUE(runner.Abort(std::chrono::milliseconds(3000))) << script;
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(3000)) << script;
        ASSERT_TRUE(runner.TryJoin(std::chrono::seconds(5))) << script;
        EXPECT_EQ(sink.result.outcome, ScriptOutcome::Aborted) << script;
        ExpectRunsAgain(runner, sink, t.rec, script);
    }
}

// A run that stays outside the engine (here in a request the program does
// not answer) cannot be stopped: Abort says so after its grace time, the
// recording is released, and the run ends when the request returns.
TEST_F(HostileScripts, ARunStuckOutsideTheEngineIsReportedAndReleased) {
    Tiny t;
    struct StuckSink : RecordingSink {
        std::atomic<bool> release{false};
        void ReportOut(const std::string& text) override {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            RecordingSink::ReportOut(text);
        }
    } sink;
    ScriptRunner runner(sink, sink);
    ASSERT_TRUE(runner.Start("Host.ReportOut('x'); while (true) {}", ScriptLanguage::JScript, t.rec,
                             std::chrono::milliseconds(0)));
    ASSERT_TRUE(runner.scriptRunning.Wait(std::chrono::seconds(20)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto t0 = Clock::now();
    EXPECT_FALSE(runner.Abort(std::chrono::milliseconds(3000)));
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(2900));
    runner.ReleaseRecording();
    EXPECT_FALSE(runner.TryJoin(std::chrono::milliseconds(100)));
    sink.release.store(true);
    ASSERT_TRUE(runner.TryJoin(std::chrono::seconds(10)));
    EXPECT_EQ(sink.result.outcome, ScriptOutcome::Aborted);
    ExpectRunsAgain(runner, sink, t.rec, "after a stuck run");
}

TEST_F(HostileScripts, AScriptOverItsMemoryLimitEndsWithOutOfMemory) {
    Tiny t;
    const char* scripts[] = {
        "var a = []; while (true) a.push([1, 2, 3, 4, 5, 6, 7, 8]);",
        "var a = []; while (true) { try { a.push('x' + a.length); } catch (e) {} }",
        "var m = {}; for (var i = 0; ; i++) m['k' + i] = new ArrayBuffer(4096);",
    };
    for (const char* script : scripts) {
        RecordingSink sink;
        ScriptRunner runner(sink, sink);
        runner.SetMemoryLimit(uint64_t(96) << 20);
        const auto t0 = Clock::now();
        ASSERT_TRUE(runner.Start(script, ScriptLanguage::JScript, t.rec, std::chrono::milliseconds(0)));
        ASSERT_TRUE(sink.WaitEnd(std::chrono::seconds(60))) << script;
        runner.Join();
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(30)) << script;
        EXPECT_EQ(sink.result.outcome, ScriptOutcome::Error) << script;
        EXPECT_EQ(sink.result.error.description, kScriptOutOfMemory) << script;
        ExpectRunsAgain(runner, sink, t.rec, script);
    }
    // A script that makes much garbage but keeps little stays within it.
    RecordingSink sink;
    ScriptRunner runner(sink, sink);
    runner.SetMemoryLimit(uint64_t(96) << 20);
    ASSERT_TRUE(runner.Start("for (var i = 0; i < 300000; i++) { var g = [i, i, i, i, 'x' + i]; } Host.ReportOut('done');",
                             ScriptLanguage::JScript, t.rec, std::chrono::milliseconds(0)));
    ASSERT_TRUE(sink.WaitEnd(std::chrono::seconds(60)));
    runner.Join();
    EXPECT_EQ(sink.result.outcome, ScriptOutcome::Finished) << sink.result.error.description;
    EXPECT_EQ(sink.report, "done");
}

} // namespace
} // namespace tarvex::test
