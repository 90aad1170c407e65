// Scripts run headless over small recordings: what the Host members answer,
// the errors and the aborts.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <thread>

#include "ScriptTestSupport.h"
#include "support/TestLocales.h"

namespace tarvex::test {
namespace {

// Channel statistics as a script computes them through ValueAt.
const char* kStats =
    "function st(c) { var n = Host.NumberOfSamples, s = 0, mn = 1e9, mx = -1e9;"
    "  for (var i = 0; i < n; i++) { var v = Host.ValueAt(c, i); s += v; if (v < mn) mn = v; if (v > mx) mx = v; }"
    "  Host.ReportOut(c + ':' + (s / n).toFixed(3) + ' ' + mn.toFixed(3) + ' ' + mx.toFixed(3) + '\\n'); }\n";

// Format 1, two channels, 8 frames: channel 1 a ramp of 1.6 V steps;
// channel 2 a square around a zero offset, divider 10, 0.5 mV a step,
// drawn inverted: 3.5 V, -4.5 V, 3.5 V, ...
struct Analog12 {
    // The bytes are kept beside the recording built from them, so both last equally long.
    std::vector<uint8_t> raw;
    ScriptRecording rec;
    // The arrays count channels from 0, so index 1 is channel 2, and so is bit 1 of invertMask
    // (value 2). The expected volts of channel 2 follow as -(-800 + 100) * 0.5 mV * 10 = 3.5 V for
    // even frames and -(800 + 100) * 0.5 mV * 10 = -4.5 V for odd ones.
    Analog12() {
        std::vector<int16_t> ramp, square;
        for (int f = 0; f < 8; ++f) {
            ramp.push_back(int16_t(1600 * f));
            square.push_back(int16_t(f % 2 ? 800 : -800));
        }
        raw = Pack12Frames({ramp, square});
        rec = MakeRecording(1, 2, raw);
        rec.zeroOffset[1] = 100;
        rec.inputDivider[1] = 10;
        rec.stepMillivolts[1] = 0.5f;
        rec.invertMask = 2;
    }
};

// Format 0, one channel: 0, 0.64 ... 3.2 V, then -0.64 and -1.28 V.
struct Analog10 {
    // The sum is 7.68 V over 8 samples, which gives the mean of 0.960 the statistics tests expect;
    // the two negative samples show that the sign survives packing.
    std::vector<uint8_t> raw = Pack10Frames({{0, 640, 1280, 1920, 2560, 3200, -640, -1280}});
    ScriptRecording rec = MakeRecording(0, 1, raw);
};

// Format 3, channels on lines 0 and 2: nibbles 1 5 4 0 1 5 5 0.
struct Logic4 {
    std::vector<uint8_t> raw = {0x51, 0x04, 0x51, 0x05};
    ScriptRecording rec;
    Logic4() {
        rec = MakeRecording(3, 2, raw);
        rec.line[1] = 2;
    }
};

// Each case puts the function st before its calls and compares the whole report. The expected
// numbers follow from the structs above: channel 1 of the 12-bit recording runs from 0 to 11.2 V,
// so its mean is 5.6, and channel 2 swings between 3.5 and -4.5 V, so its mean is -0.5.
TEST(HostScripts, ValuesOfEveryFormatDecodeWithEachChannelsCalibration) {
    Analog12 a12;
    Analog10 a10;
    Logic4 l4;
    struct Case {
        const char* what;
        const ScriptRecording* rec;
        std::string script, report;
    } cases[] = {
        {"12-bit", &a12.rec, std::string(kStats) + "st(1); st(2);", "1:5.600 0.000 11.200\n2:-0.500 -4.500 3.500\n"},
        {"10-bit", &a10.rec, std::string(kStats) + "st(1);", "1:0.960 -1.280 3.200\n"},
        {"logic 4", &l4.rec, std::string(kStats) + "st(1); st(2);", "1:0.625 0.000 1.000\n2:0.500 0.000 1.000\n"},
        {"logic inverted", &l4.rec, std::string(kStats) + "st(2);", "2:0.500 0.000 1.000\n"},
    };
    for (const Case& c : cases) {
        const RunOutput out = RunScript(c.script, *c.rec);
        // The outcome is checked besides the report, so that a script that failed shows its error
        // text and not only a missing line.
        EXPECT_EQ(out.result.outcome, ScriptOutcome::Finished) << c.what << ": " << out.result.error.description;
        EXPECT_EQ(out.report, c.report) << c.what;
    }
}

TEST(HostScripts, MembersAnswerOutOfRangeRequestsNeutrally) {
    Analog12 a;
    Logic4 l;
    struct Case {
        const ScriptRecording* rec;
        const char* expression;
        const char* answer;
    } cases[] = {
        {&a.rec, "Host.DataType", "ANA"},
        {&l.rec, "Host.DataType", "DIG"},
        {&a.rec, "Host.Channels", "2"},
        {&a.rec, "Host.Frequency", "1000"},
        {&a.rec, "Host.NumberOfSamples", "8"},
        {&a.rec, "Host.GetChannelName(2)", "Ch2"},
        {&a.rec, "Host.GetChannelName(0)", "???"},
        {&a.rec, "Host.GetChannelName(3)", "???"},
        {&a.rec, "Host.HasChannelInversion(2)", "true"},
        {&a.rec, "Host.HasChannelInversion(1)", "false"},
        {&a.rec, "Host.ValueAt(1, 7).toFixed(1)", "11.2"},
        {&a.rec, "Host.ValueAt(0, 1)", "0"},
        {&a.rec, "Host.ValueAt(1, -1)", "0"},
        {&a.rec, "Host.ValueAt(1, 8)", "0"},
        {&a.rec, "Host.ValueAt(1, 4294967297)", "0"}, // never wrapped to index 1
        {&a.rec, "Host.GetFullScale(1)", "30"},
        {&a.rec, "Host.GetFullScale(2)", "300"},
        {&a.rec, "Host.GetFullScale(3)", "0"},
        {&l.rec, "Host.GetFullScale(2)", "1"},
    };
    for (const Case& c : cases) {
        // Adding to an empty string turns numbers, booleans and texts alike into text, so one
        // comparison serves all the cases.
        const RunOutput out = RunScript(std::string("Host.ReportOut('' + ") + c.expression + ");", *c.rec);
        EXPECT_EQ(out.report, c.answer) << c.expression;
    }
}

// The arguments are channel, direction (1 rising, -1 falling), level, first sample and number of
// samples to compare, where 0 means up to the end. The answer is the index of the first sample on
// the other side of the level, or -1. Channel 2 goes 3.5, -4.5, 3.5, so from sample 0 it falls at
// 1 and rises at 2; with a count of 1 only sample 1 is looked at and the rise is missed.
TEST(HostScripts, SynchByFindsBothEdgesAndNeverAtOrPastTheEnd) {
    Analog12 a;
    // A copy with a selection, so that the same requests can be put to the whole recording and to
    // a part of it. The end is exclusive: 2 to 6 holds samples 2, 3, 4 and 5. The rise at sample 4
    // is therefore reported as 4 - 2 = 2.
    ScriptRecording selected = a.rec;
    selected.selectionStart = 2;
    selected.selectionEnd = 6;
    struct Case {
        const ScriptRecording* rec;
        const char* args;
        int edge;
    } cases[] = {
        {&a.rec, "1, 1, 1.6, 0, 0", 1},   // reaching the level counts
        {&a.rec, "1, 1, 1.6, 1, 0", -1},  // starting on the level does not
        {&a.rec, "2, -1, 0, 0, 0", 1},
        {&a.rec, "2, 1, 0, 0, 0", 2},
        {&a.rec, "2, 1, 0, 0, 1", -1},    // one sample compared only
        {&a.rec, "2, -1, 0, 6, 0", 7},
        {&a.rec, "2, 1, 0, 6, 0", -1},    // nothing past the last sample
        {&a.rec, "2, 1, 0, 7, 0", -1},
        {&a.rec, "2, 1, 0, 8, 0", -1},
        {&a.rec, "2, 0, 0, 0, 0", -1},    // no such edge
        {&a.rec, "2, 1, 0, 0, -1", -1},   // negative count
        {&a.rec, "2, 1, 0, -1, 0", -1},
        {&a.rec, "3, 1, 0, 0, 0", -1},
        {&a.rec, "2, 1, 0, 0, 4294967296", 2}, // 64-bit count, cut at the end
        {&selected, "2, 1, 0, 0, 0", 2},  // relative to the selection
        {&selected, "2, -1, 0, 2, 0", 3},
        {&selected, "2, -1, 0, 3, 0", -1}, // the selection's last sample ends it
    };
    for (const Case& c : cases) {
        const RunOutput out = RunScript(std::string("Host.ReportOut('' + Host.SynchBy(") + c.args + "));", *c.rec);
        EXPECT_EQ(out.report, std::to_string(c.edge)) << c.args;
    }
}

// Index 0 of the script is sample 2 of the recording, 3.2 V. Index 4 would be sample 6, just
// outside the selection, and reads 0. Markers are shifted in the same way but checked against the
// recording's 8 samples: 4 becomes 6 and is taken, 6 becomes 8 and is refused.
TEST(HostScripts, ASelectionShiftsIndicesAndMarkers) {
    Analog12 a;
    a.rec.selectionStart = 2;
    a.rec.selectionEnd = 6;
    const RunOutput out = RunScript(
        "Host.ReportOut(Host.NumberOfSamples + ' ' + Host.ValueAt(1, 0) + ' ' + Host.ValueAt(1, 4) + ' ' +"
        "  Host.SetMarker(1, 'one') + ' ' + Host.SetMarker(4, 'past the selection') + ' ' + Host.SetMarker(6, 'out'));",
        a.rec);
    // Markers may lie past the selection's end as long as they are inside the recording.
    EXPECT_EQ(out.report, "4 3.2 0 true true false");
    ASSERT_EQ(out.markers.size(), 2u);
    // The sink gets positions counted from the start of the recording, not from the selection: 1 +
    // 2 = 3.
    EXPECT_EQ(out.markers[0], (std::pair<int64_t, std::string>{3, "one"}));
    EXPECT_EQ(out.markers[1], (std::pair<int64_t, std::string>{6, "past the selection"}));
}

// Answers are taken all together or not at all: in the last case the count of 7 is good, but the
// level of 2,5 is not, so the count stays 3. A text with line breaks is offered as a list; after
// an accepted dialog GetValue gives the index of the choice, 2 for c, and after a refused one
// still the text the script put in.
TEST(HostScripts, ConfigureTakesAnswersKeepsListsAndChangesNothingWhenRefused) {
    Analog12 a;
    const std::string script =
        "var c = Host.CreateConfigure('T'); c.AddItem('level', 1.5); c.AddItem('count', 3);"
        "c.AddItem('mode', 'a\\nb\\nc'); c.AddItem('name', 'x');"
        "var ok = c.Configure();"
        "Host.ReportOut(ok + ' ' + c.GetValue('level') + ' ' + c.GetValue('count') + ' ' + c.GetValue('mode') + ' ' +"
        "  c.GetValue('name') + ' ' + c.GetValue('none') + ' ' + Host.Configure(c));"
        "var again = c.Configure();";
    struct Case {
        std::map<std::string, std::string> answers;
        const char* report;
    } cases[] = {
        {{{"level", "2.25"}, {"count", "7"}, {"mode", "c"}, {"name", "hello"}}, "true 2.25 7 2 hello undefined true"},
        {{}, "true 1.5 3 0 x undefined true"},
        {{{"count", "abc"}}, "false 1.5 3 a\nb\nc x undefined true"}, // refused, not read as 0
        {{{"count", "7"}, {"level", "2,5"}}, "false 1.5 3 a\nb\nc x undefined true"},
    };
    for (const Case& c : cases) {
        // One sink fills both roles the runner asks for. It hands out the prepared answers and
        // records the report and the items of each dialog shown.
        RecordingSink sink;
        sink.answers = c.answers;
        ScriptRunner runner(sink, sink);
        runner.Start(script, ScriptLanguage::JScript, a.rec, std::chrono::milliseconds(0));
        ASSERT_TRUE(sink.WaitEnd(std::chrono::seconds(60)));
        // WaitEnd says that the run has ended, Join that the runner is done with it; the sink's
        // fields are read only after both.
        runner.Join();
        EXPECT_EQ(sink.report, c.report);
        // The script makes three Configure calls, and two of them show a dialog. Host.Configure(c)
        // reports true in all the cases, also after a dialog that was refused.
        ASSERT_EQ(sink.shown.size(), 2u);
        // The list is offered again as a list, its choice kept.
        EXPECT_EQ(sink.shown[1][2].kind, ConfigItem::Kind::Choice);
        EXPECT_EQ(sink.shown[1][2].choices.size(), 3u);
        // The first item of the first dialog is recorded as it was offered, so it reads 1.5 even
        // in the case that answers 2.25.
        EXPECT_EQ(ConfigDisplayText(sink.shown[0][0]), "1.5");
    }
    // A cancelled dialog looks to the script like a refused one: Configure gives false and the
    // items keep what AddItem gave them.
    RecordingSink cancelled;
    cancelled.cancel = true;
    ScriptRunner runner(cancelled, cancelled);
    runner.Start(script, ScriptLanguage::JScript, a.rec, std::chrono::milliseconds(0));
    ASSERT_TRUE(cancelled.WaitEnd(std::chrono::seconds(60)));
    runner.Join();
    EXPECT_EQ(cancelled.report, "false 1.5 3 a\nb\nc x undefined true");
}

// The numbers of a Configure dialog are written and read with '.', whatever
// the program's locale (the window's process takes the user's).
TEST(HostScripts, ConfigureNumbersDoNotDependOnTheLocale) {
    // Without the locales of the test support the loop below could not set any of its names.
    ASSERT_FALSE(UserLocalePath().empty());
    // With a null name setlocale only asks. The answer is copied into a string because the next
    // setlocale call may overwrite the buffer it points to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const std::string& locale : kUserLocales) {
        const char* name = locale.c_str();
        ASSERT_TRUE(std::setlocale(LC_ALL, name)) << name;
        ConfigItem item;
        item.kind = ConfigItem::Kind::Double;
        item.number = 1.5;
        EXPECT_EQ(ConfigDisplayText(item), "1.5") << name;
        EXPECT_TRUE(ApplyConfigInput(item, "2.25")) << name;
        EXPECT_EQ(item.number, 2.25) << name;
        // A leading plus sign and an exponent are valid input. The result must be the very double
        // that 0.001 stands for in the source, hence the exact comparison.
        EXPECT_TRUE(ApplyConfigInput(item, "+1e-3")) << name;
        EXPECT_EQ(item.number, 0.001) << name;
        // A decimal comma, two signs, text after the number and an empty input. Reading that
        // followed the locale would take 2,5 as 2.5 where the comma is the decimal sign.
        for (const char* bad : {"2,5", "+-1", "1.5x", ""}) EXPECT_FALSE(ApplyConfigInput(item, bad)) << name << " " << bad;
    }
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_ALL, before.c_str());
}

TEST(HostScripts, ErrorsReportZeroBasedLinesOfTheNormalisedText) {
    Analog12 a;
    struct Case {
        std::string bytes;
        int line;
        const char* kind;
    } cases[] = {
        {"var a = 1;\r\nvar b = 2;\r\nfoo();\r\n", 2, "ReferenceError"},
        {"var a = 1;\rvar b = ;\r", 1, "SyntaxError"},
        {"Host.Channels = 3;", 0, "TypeError"}, // read-only property
        {"var p = import('file:///etc/hostname');", 0, "SyntaxError"}, // no module loading
        {"\n\nthrow 'plain';", 2, "plain"},
        {"try { missing(); } catch (e) { }\nmissing();", 1, "ReferenceError"},
    };
    for (const Case& c : cases) {
        const std::string text = DecodeScriptText(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        const RunOutput out = RunScript(text, a.rec);
        EXPECT_EQ(out.result.outcome, ScriptOutcome::Error) << c.bytes;
        EXPECT_EQ(out.result.error.line, c.line) << c.bytes;
        // Only the kind of error is looked for in the description, as the rest of the wording
        // belongs to the script engine.
        EXPECT_NE(out.result.error.description.find(c.kind), std::string::npos) << out.result.error.description;
    }
}

// All three scripts end with an Error object as their completion value without an uncaught throw.
// A runner that judged a run by the type of its last value would report these as failed.
TEST(HostScripts, AnErrorCaughtByTheScriptIsNoScriptError) {
    Analog12 a;
    const char* scripts[] = {
        "var err; try { missing() } catch (e) { err = e; }",
        "new Error('only a value')",
        "try { throw new TypeError('t'); } catch (e) { Host.ReportOut(e.name); e; }",
    };
    for (const char* script : scripts) {
        const RunOutput out = RunScript(script, a.rec);
        EXPECT_EQ(out.result.outcome, ScriptOutcome::Finished) << script << ": " << out.result.error.description;
    }
}

TEST(HostScripts, ScriptsReachNothingButHost) {
    Analog12 a;
    // typeof gives undefined for a name that does not exist and does not throw, so one run can ask
    // for all seven names, and each must be missing.
    const RunOutput out = RunScript(
        "Host.ReportOut([typeof Qt, typeof XMLHttpRequest, typeof console, typeof print, typeof gc,"
        " typeof require, typeof importScripts].join(' '));",
        a.rec);
    EXPECT_EQ(out.report, "undefined undefined undefined undefined undefined undefined undefined");
}

// Runs once with a busy loop that calls into Host and once with a dialog that blocks. In both an
// endless loop follows or is the script itself, so it cannot finish alone and an outcome of
// Aborted can only come from the abort.
TEST(ScriptAbort, EndlessLoopsAndConfigureDialogsEndWithinThreeSeconds) {
    Analog12 a;
    for (bool inDialog : {false, true}) {
        RecordingSink sink;
        sink.blockConfigure = inDialog;
        ScriptRunner runner(sink, sink);
        // The blocked dialog is played by the sink, which needs the runner's flag to notice an
        // abort. It is set before Start, so the run does not begin without it.
        sink.abortFlag = &runner.AbortFlag();
        const std::string script = inDialog ? "var c = Host.CreateConfigure('x'); c.AddItem('a', 1); c.Configure();"
                                              "while (true) {}"
                                            : "var i = 0; while (true) { i += Host.ValueAt(1, i % 8); }";
        runner.Start(script, ScriptLanguage::JScript, a.rec, std::chrono::milliseconds(0));
        // The abort has to meet a script that is already running, so the test waits for the
        // runner's signal first; the 100 ms after it give the script time to get into its loop or
        // its dialog.
        ASSERT_TRUE(runner.scriptRunning.Wait(std::chrono::seconds(20)));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto t0 = std::chrono::steady_clock::now();
        // Abort gets a limit of 3 seconds and its result says whether the run ended within it. The
        // clock is read separately, so the promise does not rest on that result alone.
        EXPECT_TRUE(runner.Abort(std::chrono::milliseconds(3000)));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
        runner.Join();
        EXPECT_EQ(sink.result.outcome, ScriptOutcome::Aborted);
        // After Join the runner must count as free again on both questions, Running and Idle.
        EXPECT_FALSE(runner.Running());
        EXPECT_TRUE(runner.Idle());
    }
}

// A start during a run is turned down with false and leaves that run alone; after an abort the
// same runner takes a new script. The report is x at the end, so the refused script, which would
// also have written x, left nothing behind.
TEST(ScriptRunnerTest, RunsAgainAndRefusesASecondStartWhileBusy) {
    Analog12 a;
    RecordingSink sink;
    ScriptRunner runner(sink, sink);
    ASSERT_TRUE(runner.Start("while (true) {}", ScriptLanguage::JScript, a.rec, std::chrono::milliseconds(0)));
    EXPECT_FALSE(runner.Start("Host.ReportOut('x')", ScriptLanguage::JScript, a.rec, std::chrono::milliseconds(0)));
    ASSERT_TRUE(runner.scriptRunning.Wait(std::chrono::seconds(20)));
    EXPECT_TRUE(runner.Abort());
    // The aborted run has already marked the sink as ended, and WaitEnd would return at once on
    // that old mark. entered is cleared too, so the final 1 counts the second run alone.
    sink.ended = false;
    sink.entered = 0;
    ASSERT_TRUE(runner.Start("Host.ReportOut('x')", ScriptLanguage::JScript, a.rec, std::chrono::milliseconds(0)));
    ASSERT_TRUE(sink.WaitEnd(std::chrono::seconds(60)));
    runner.Join();
    EXPECT_EQ(sink.report, "x");
    EXPECT_EQ(sink.result.outcome, ScriptOutcome::Finished);
    EXPECT_EQ(sink.entered, 1);
}


// ---------------------------------------------------------------------------
// The same tasks in VBScript: the same reports on the same recordings.

const char* kVbStats =
    "Function F3(x): F3 = FormatNumber(x, 3, -1, 0, 0): End Function\n"
    "Sub St(c)\n"
    "  n = Host.NumberOfSamples: s = 0: mn = 1E9: mx = -1E9\n"
    "  For i = 0 To n - 1\n"
    "    v = Host.ValueAt(c, i): s = s + v\n"
    "    If v < mn Then mn = v\n"
    "    If v > mx Then mx = v\n"
    "  Next\n"
    "  Host.ReportOut c & \":\" & F3(s / n) & \" \" & F3(mn) & \" \" & F3(mx) & vbLf\n"
    "End Sub\n";

// Runs a text as VBScript through the same RunScript as the other tests, so the results of both
// languages can be compared directly.
RunOutput RunVbScript(const std::string& text, const ScriptRecording& rec,
                      std::map<std::string, std::string> answers = {}) {
    return RunScript(text, rec, ScriptLanguage::VBScript, std::move(answers));
}

// The expected reports are letter for letter those of the JScript test. FormatNumber has to match
// toFixed(3) for that: its third argument -1 keeps the zero before the point, as in -0.500, and
// the last two switch off brackets for negative numbers and the grouping of digits.
TEST(HostScriptsVb, ValuesOfEveryFormatDecodeWithEachChannelsCalibration) {
    Analog12 a12;
    Analog10 a10;
    Logic4 l4;
    struct Case {
        const ScriptRecording* rec;
        const char* calls;
        const char* report;
    } cases[] = {
        {&a12.rec, "St 1: St 2", "1:5.600 0.000 11.200\n2:-0.500 -4.500 3.500\n"},
        {&a10.rec, "St 1", "1:0.960 -1.280 3.200\n"},
        {&l4.rec, "St 1: St 2", "1:0.625 0.000 1.000\n2:0.500 0.000 1.000\n"},
    };
    for (const Case& c : cases) {
        // The function texts end with a line break, so the calls can be appended as they are; a
        // colon separates two calls on one line.
        const RunOutput out = RunVbScript(std::string(kVbStats) + c.calls, *c.rec);
        EXPECT_EQ(out.result.outcome, ScriptOutcome::Finished) << c.calls << ": " << out.result.error.description;
        EXPECT_EQ(out.report, c.report) << c.calls;
    }
}

// The same answers as in JScript, apart from what the language itself does: booleans read True and
// False, and arguments are converted first. Index 6.5 becomes 6, the even neighbour, and gives
// 9.6, where rounding up would give 11.2. A text that is no number gives 0 like any index out of
// range.
TEST(HostScriptsVb, MembersAnswerOutOfRangeRequestsNeutrally) {
    Analog12 a;
    Logic4 l;
    struct Case {
        const ScriptRecording* rec;
        const char* expression;
        const char* answer;
    } cases[] = {
        {&a.rec, "Host.DataType", "ANA"},
        {&l.rec, "Host.DataType", "DIG"},
        {&a.rec, "Host.Channels", "2"},
        {&a.rec, "Host.Frequency", "1000"},
        {&a.rec, "Host.NumberOfSamples", "8"},
        {&a.rec, "Host.GetChannelName(2)", "Ch2"},
        {&a.rec, "Host.GetChannelName(0)", "???"},
        {&a.rec, "Host.GetChannelName(3)", "???"},
        {&a.rec, "Host.HasChannelInversion(2)", "True"},
        {&a.rec, "Host.HasChannelInversion(1)", "False"},
        {&a.rec, "FormatNumber(Host.ValueAt(1, 7), 1)", "11.2"},
        {&a.rec, "Host.ValueAt(1, 6.5)", "9.6"}, // rounded to even as automation does
        {&a.rec, "Host.ValueAt(0, 1)", "0"},
        {&a.rec, "Host.ValueAt(1, -1)", "0"},
        {&a.rec, "Host.ValueAt(1, 8)", "0"},
        {&a.rec, "Host.ValueAt(1, 4294967297)", "0"},
        {&a.rec, "Host.ValueAt(1, \"x\")", "0"},
        {&a.rec, "Host.GetFullScale(1)", "30"},
        {&a.rec, "Host.GetFullScale(2)", "300"},
        {&a.rec, "Host.GetFullScale(3)", "0"},
        {&l.rec, "Host.GetFullScale(2)", "1"},
        {&a.rec, "TypeName(Host.Channels) & TypeName(Host.ValueAt(1, 1)) & TypeName(Host.SynchBy(1, 1, 1, 0, 0))",
         "IntegerDoubleLong"},
    };
    for (const Case& c : cases) {
        // Joining with an empty string by & turns each answer into text, and the error text is
        // printed along with a mismatch.
        const RunOutput out = RunVbScript(std::string("Host.ReportOut \"\" & ") + c.expression, *c.rec);
        EXPECT_EQ(out.report, c.answer) << c.expression << " " << out.result.error.description;
    }
    // Read-only members and unknown ones are errors of the script.
    for (const char* bad : {"Host.Channels = 3", "x = Host.Nothing", "Host.ValueAt 1"}) {
        // The three scripts write a read-only property, ask for a member that does not exist and
        // leave out an argument.
        const RunOutput out = RunVbScript(bad, a.rec);
        EXPECT_EQ(out.result.outcome, ScriptOutcome::Error) << bad;
        // The source tells the two kinds of error apart: these texts compile, and the failure
        // comes only when the line runs.
        EXPECT_EQ(out.result.error.source, "VBScript runtime error") << bad;
    }
}

// The JScript table again, with two cases for the conversion of the level: the text 0 counts as
// the number 0 and finds the rise at 2, while Null finds no edge and gives -1.
TEST(HostScriptsVb, SynchByFindsBothEdgesAndNeverAtOrPastTheEnd) {
    Analog12 a;
    // The selection is set on a copy, so the plain recording stays whole for the cases that use
    // it.
    ScriptRecording selected = a.rec;
    selected.selectionStart = 2;
    selected.selectionEnd = 6;
    struct Case {
        const ScriptRecording* rec;
        const char* args;
        int edge;
    } cases[] = {
        {&a.rec, "1, 1, 1.6, 0, 0", 1},   {&a.rec, "1, 1, 1.6, 1, 0", -1},  {&a.rec, "2, -1, 0, 0, 0", 1},
        {&a.rec, "2, 1, 0, 0, 0", 2},     {&a.rec, "2, 1, 0, 0, 1", -1},    {&a.rec, "2, -1, 0, 6, 0", 7},
        {&a.rec, "2, 1, 0, 6, 0", -1},    {&a.rec, "2, 1, 0, 8, 0", -1},    {&a.rec, "2, 0, 0, 0, 0", -1},
        {&a.rec, "2, 1, 0, 0, -1", -1},   {&a.rec, "2, 1, 0, -1, 0", -1},   {&a.rec, "3, 1, 0, 0, 0", -1},
        {&a.rec, "2, 1, 0, 0, 4294967296", 2}, {&a.rec, "2, 1, \"0\", 0, 0", 2}, {&a.rec, "2, 1, Null, 0, 0", -1},
        {&selected, "2, 1, 0, 0, 0", 2},  {&selected, "2, -1, 0, 2, 0", 3}, {&selected, "2, -1, 0, 3, 0", -1},
    };
    for (const Case& c : cases) {
        // SynchBy is called inside an expression, so its arguments need the parentheses.
        const RunOutput out = RunVbScript(std::string("Host.ReportOut \"\" & Host.SynchBy(") + c.args + ")", *c.rec);
        EXPECT_EQ(out.report, std::to_string(c.edge)) << c.args << " " << out.result.error.description;
    }
}

// The numbers are those of the JScript test: index 0 is sample 2 with 3.2 V, index 4 lies outside
// the selection and reads 0, and the markers land on 3 and 6. The statement runs over three lines
// joined by the underscore. The last check adds Null to the text, which contributes nothing to it.
TEST(HostScriptsVb, ASelectionShiftsIndicesAndMarkers) {
    Analog12 a;
    a.rec.selectionStart = 2;
    a.rec.selectionEnd = 6;
    const RunOutput out = RunVbScript(
        "Host.ReportOut Host.NumberOfSamples & \" \" & Host.ValueAt(1, 0) & \" \" & Host.ValueAt(1, 4) & \" \" & _\n"
        "  Host.SetMarker(1, \"one\") & \" \" & Host.SetMarker(4, \"past the selection\") & \" \" & _\n"
        "  Host.SetMarker(6, \"out\")",
        a.rec);
    // Markers may lie past the selection's end as long as they are inside the recording.
    EXPECT_EQ(out.report, "4 3.2 0 True True False");
    ASSERT_EQ(out.markers.size(), 2u);
    EXPECT_EQ(out.markers[0], (std::pair<int64_t, std::string>{3, "one"}));
    EXPECT_EQ(out.markers[1], (std::pair<int64_t, std::string>{6, "past the selection"}));
    // vbCrLf, vbCr and vbLf each end one line of the report.
    EXPECT_EQ(RunVbScript("Host.ReportOut \"a\" & vbCrLf & \"b\" & vbCr & \"c\" & vbLf & Null", a.rec).report,
              "a\nb\nc\n");
}

// The same dialog as in JScript, with the same rule that one bad answer refuses all. An item that
// was never added gives Empty here, which the script turns into True with IsEmpty, so the report
// has True where the other language writes undefined.
TEST(HostScriptsVb, ConfigureTakesAnswersKeepsListsAndChangesNothingWhenRefused) {
    Analog12 a;
    // The last line calls Configure a second time, without parentheses, so that the test can see
    // what the dialog offers after the first one was accepted or refused.
    const std::string script =
        "Set c = Host.CreateConfigure(\"T\"): c.AddItem \"level\", 1.5: c.AddItem \"count\", 3\n"
        "c.AddItem \"mode\", \"a\" & vbLf & \"b\" & vbLf & \"c\": c.AddItem \"name\", \"x\"\n"
        "ok = c.Configure()\n"
        "Host.ReportOut ok & \" \" & c.GetValue(\"level\") & \" \" & c.GetValue(\"count\") & \" \" & c.GetValue(\"mode\") & _\n"
        "  \" \" & c.GetValue(\"name\") & \" \" & IsEmpty(c.GetValue(\"none\")) & \" \" & Host.Configure(c)\n"
        "again = c.Configure\n";
    struct Case {
        std::map<std::string, std::string> answers;
        const char* report;
    } cases[] = {
        {{{"level", "2.25"}, {"count", "7"}, {"mode", "c"}, {"name", "hello"}}, "True 2.25 7 2 hello True True"},
        {{}, "True 1.5 3 0 x True True"},
        {{{"count", "abc"}}, "False 1.5 3 a\nb\nc x True True"},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        sink.answers = c.answers;
        ScriptRunner runner(sink, sink);
        runner.Start(script, ScriptLanguage::VBScript, a.rec, std::chrono::milliseconds(0));
        ASSERT_TRUE(sink.WaitEnd(std::chrono::seconds(60)));
        runner.Join();
        EXPECT_EQ(sink.report, c.report) << sink.result.error.description;
        // Two dialogs must have been shown before the list of the second one is looked at; ASSERT
        // stops the test here, as the indexing below would otherwise go past the end.
        ASSERT_EQ(sink.shown.size(), 2u);
        // The item at index 2 is mode. It has to be a list again in the second dialog, whether the
        // first one turned it into an index or left it as text.
        EXPECT_EQ(sink.shown[1][2].kind, ConfigItem::Kind::Choice);
        EXPECT_EQ(ConfigDisplayText(sink.shown[0][0]), "1.5");
    }
}

// Lines and characters both count from 0. In the first case foo follows two blanks on the third
// line, so it is at 2, 2. In the second the expression after the equals sign is missing, and the
// error points to the end of that line, character 14, just past the last blank.
TEST(HostScriptsVb, ErrorsReportTheirLineAndCharacter) {
    Analog12 a;
    struct Case {
        std::string bytes;
        int line, character;
        const char* source;
    } cases[] = {
        {"a = 1\r\nb = 2\r\n  foo 1\r\n", 2, 2, "VBScript runtime error"},
        {"Host.ReportOut \"x\"\rIf a Then b = \r", 1, 14, "VBScript compilation error"},
    };
    for (const Case& c : cases) {
        const std::string text = DecodeScriptText(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        const RunOutput out = RunVbScript(text, a.rec);
        EXPECT_EQ(out.result.outcome, ScriptOutcome::Error) << c.bytes;
        EXPECT_EQ(out.result.error.line, c.line) << c.bytes;
        EXPECT_EQ(out.result.error.character, c.character) << c.bytes;
        EXPECT_EQ(out.result.error.source, c.source) << c.bytes;
    }
    // A syntax error anywhere: nothing runs.
    EXPECT_TRUE(RunVbScript("Host.ReportOut \"x\"\nx = (", a.rec).report.empty());
}

// ValuesAt gives what ValueAt gives for every index, in both languages.
TEST(HostScripts, ValuesAtMatchesValueAtOnEveryFormatAndAtTheEnds) {
    Analog12 a12;
    Analog10 a10;
    Logic4 l4;
    std::vector<uint8_t> logic8 = {0x01, 0x81, 0x80, 0xFF, 0x7E};
    ScriptRecording l8 = MakeRecording(4, 2, logic8);
    l8.line[1] = 7;
    l8.invertMask = 1;
    // Three channels over several decoded blocks.
    std::vector<int16_t> c1, c2, c3;
    // 10000 frames with a different pattern in each channel, so that values taken from the wrong
    // channel or frame would show: a ramp that starts again after 2000 frames, a falling one below
    // zero and a short cycle of seven steps. All the values fit into 16 bits.
    for (int f = 0; f < 10000; ++f) {
        c1.push_back(int16_t((f * 16) % 32000));
        c2.push_back(int16_t(-f * 3 % 20000));
        c3.push_back(int16_t(f % 7 * 100));
    }
    const std::vector<uint8_t> bigRaw = Pack12Frames({c1, c2, c3});
    ScriptRecording big = MakeRecording(1, 3, bigRaw);
    // A selection of 110 samples in the middle of the long recording. The request for 10 values
    // from index 105 runs past its end after five, though the recording itself goes on.
    ScriptRecording selected = big;
    selected.selectionStart = 4090;
    selected.selectionEnd = 4200;
    // channel, start, count
    const char* requests[] = {"1, 0, 8", "1, 6, 5", "1, -3, 5", "2, 7, 1", "1, 8, 2", "0, 0, 3", "3, 0, 2",
                              "1, 0, 0", "1, 0, -1", "2, 4090, 20", "3, 9990, 20", "1, 105, 10"};
    // The same requests go to all six recordings, so one that lies inside the long recording is
    // outside the short ones. This covers a start before 0, an end past the last sample, channels
    // that do not exist, and counts of 0 and below.
    struct Rec {
        const char* what;
        const ScriptRecording* rec;
    } recs[] = {{"format 0", &a10.rec}, {"format 1", &a12.rec}, {"format 3", &l4.rec}, {"format 4", &l8},
                {"blocks", &big}, {"selection", &selected}};
    // In the assignment to Check the first equals sign assigns and the later ones compare. The
    // array must have as many values as were asked for, even outside the recording, where ValueAt
    // supplies the zeros to compare with. An empty array has an upper bound of -1, expected for a
    // count of 0 and for a negative one.
    const std::string vbCheck =
        "Function Check(c, s, n)\n"
        "  a = Host.ValuesAt(c, s, n): Check = UBound(a) = n - 1 Or (n < 0 And UBound(a) = -1)\n"
        "  For k = 0 To n - 1\n"
        "    If a(k) <> Host.ValueAt(c, s + k) Or TypeName(a(k)) <> \"Double\" Then Check = False\n"
        "  Next\n"
        "End Function\n";
    // The length must be the count, or 0 for a negative one. The strict comparison also fails for
    // a value that is equal but of another type, as the TypeName check does in VBScript.
    const std::string jsCheck =
        "function check(c, s, n) { var a = Host.ValuesAt(c, s, n);"
        "  if (!Array.isArray(a) || a.length != Math.max(n, 0)) return false;"
        "  for (var k = 0; k < n; k++) if (a[k] !== Host.ValueAt(c, s + k)) return false;"
        "  return true; }\n";
    for (const Rec& r : recs) {
        std::string vb = vbCheck, js = jsCheck, sum = "s = 0: For Each x In Host.ValuesAt(1, 0, 8): s = s + x: Next\n";
        // Each request adds one call to both scripts, so a recording needs one run for each
        // language, whose report is a row of answers.
        for (const char* q : requests) {
            vb += std::string("Host.ReportOut Check(") + q + ") & \" \"\n";
            js += std::string("Host.ReportOut(check(") + q + ") + ' ');\n";
        }
        const RunOutput v = RunVbScript(vb, *r.rec);
        const RunOutput j = RunScript(js, *r.rec);
        std::string all;
        // One True is expected for each request, so a script that stopped halfway fails too,
        // through a report that is too short.
        for (size_t k = 0; k < std::size(requests); ++k) all += "True ";
        EXPECT_EQ(v.report, all) << r.what << " " << v.result.error.description;
        std::string allJs;
        for (size_t k = 0; k < std::size(requests); ++k) allJs += "true ";
        EXPECT_EQ(j.report, allJs) << r.what << " " << j.result.error.description;
    }
    // Some values are not zero, so the comparison means something.
    EXPECT_EQ(RunVbScript("Host.ReportOut Host.ValuesAt(1, 6, 2)(1)", a12.rec).report, "11.2");
    // The upper end of the recording read alone: index 7 is the last of 8 samples, 7 * 1.6 = 11.2
    // V. The array is stored in a variable first, where the line before indexes the result of the
    // call directly.
    EXPECT_EQ(RunVbScript("a = Host.ValuesAt(1, 7, 1): Host.ReportOut a(0)", a12.rec).report, "11.2");
    EXPECT_EQ(RunScript("Host.ReportOut('' + Host.ValuesAt(1, 6, 2)[1].toFixed(1))", a12.rec).report, "11.2");
    // Too many values at once is an error, not an exhausted memory.
    EXPECT_EQ(RunVbScript("a = Host.ValuesAt(1, 0, 1E9)", a12.rec).result.error.number, 5);
    // The script does nothing with the array, so the error has to come from the call itself.
    EXPECT_EQ(RunScript("var a = Host.ValuesAt(1, 0, 1e9);", a12.rec).result.outcome, ScriptOutcome::Error);
}

// The storage of dropped arrays is handed to new ones: an array the script
// still holds never changes, whatever it or the script did to the others.
TEST(HostScripts, ValuesAtArraysKeepTheirValuesAcrossManyCalls) {
    std::vector<int16_t> ramp;
    // The ramp starts again every 2000 samples in steps of 16 mV. Sample 4000 is therefore 0
    // again, and the last array of the script reads 0.000 to 0.064. Neighbouring samples differ,
    // so an array with values from another start would be noticed.
    for (int f = 0; f < 40000; ++f) ramp.push_back(int16_t(f % 2000 * 16));
    const std::vector<uint8_t> raw = Pack12Frames({ramp});
    // The recording has 40000 samples and the largest arrays 65536 values, so these run past its
    // end and their tails are compared with the zeros of ValueAt.
    const ScriptRecording rec = MakeRecording(1, 1, raw);
    // 300 arrays of 64 K values (150 MB) in all, of three sizes; every third
    // is kept, the others are changed in place (shift, an object stored,
    // frozen, grown) and dropped.
    const RunOutput out = RunScript(
        "var kept = [], sizes = [65536, 40000, 8];"
        "for (var i = 0; i < 300; i++) {"
        "  var s = (i * 37) % 30000, n = sizes[i % 3], a = Host.ValuesAt(1, s, n);"
        "  if (i % 3 == 0 || i % 7 == 0) { kept.push([s, n, a]); continue; }"
        "  switch (i % 4) { case 0: a.shift(); break; case 1: a[3] = {x: i}; break;"
        "    case 2: Object.freeze(a); break; default: a.push(1, 2, 3); }"
        "}"
        "var bad = 0;"
        "for (var j = 0; j < kept.length; j++) {"
        "  var s = kept[j][0], n = kept[j][1], a = kept[j][2];"
        "  if (!Array.isArray(a) || a.length != n) bad++;"
        "  for (var k = 0; k < n; k += 997) if (a[k] !== Host.ValueAt(1, s + k)) { bad++; break; }"
        "  if (a[n - 1] !== Host.ValueAt(1, s + n - 1)) bad++;"
        "}"
        "var b = Host.ValuesAt(1, 4000, 5);"
        "Host.ReportOut(kept.length + ' ' + bad + ' ' + b.map(function (v) { return v.toFixed(3); }).join(',') +"
        "  ' ' + b.indexOf(b[2]) + ' ' + (b.reduce(function (x, y) { return x + y; }, 0) > 0));",
        rec);
    // Changing the dropped arrays, freezing included, must not make a later call fail, so the
    // script has to reach its end.
    EXPECT_EQ(out.result.outcome, ScriptOutcome::Finished) << out.result.error.description;
    // 128 arrays are kept: 100 with i divisible by 3 and 43 by 7, less the 15 counted twice. The 0
    // is the number of kept arrays found changed; the check reads each 997th value and the last
    // one. The 2 is the place where indexOf finds the third value, and true stands for a sum above
    // 0, so the returned object also works with the usual array methods.
    EXPECT_EQ(out.report, "128 0 0.000,0.016,0.032,0.048,0.064 2 true");
}

// Four ways to be busy: an empty loop, one that calls into Host, one inside a procedure, and a
// dialog followed by a loop. None can end alone, so each has to be reached by the abort.
TEST(ScriptAbort, EndlessVbScriptLoopsAndDialogsEndWithinThreeSeconds) {
    Analog12 a;
    for (const char* script : {"Do: Loop", "i = 0: Do While True: i = i + Host.ValueAt(1, i Mod 8): Loop",
                               "Sub R(): While True: Wend: End Sub\nR",
                               "Set c = Host.CreateConfigure(\"x\"): c.AddItem \"a\", 1: c.Configure: Do: Loop"}) {
        RecordingSink sink;
        // The sink blocks only for the script that opens a dialog, which is recognised by its
        // text; the three others do not contain the word.
        sink.blockConfigure = std::string(script).find("Configure") != std::string::npos;
        ScriptRunner runner(sink, sink);
        // The flag has to be in place before Start, as the blocked dialog depends on it to see the
        // abort.
        sink.abortFlag = &runner.AbortFlag();
        runner.Start(script, ScriptLanguage::VBScript, a.rec, std::chrono::milliseconds(0));
        ASSERT_TRUE(runner.scriptRunning.Wait(std::chrono::seconds(20)));
        // The signal says that the script has started; the pause lets it get into its loop or
        // dialog, so that the abort is measured there.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(runner.Abort(std::chrono::milliseconds(3000))) << script;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << script;
        runner.Join();
        // Read after Join, when the runner no longer writes to the sink. The outcome must be
        // Aborted and not Error, so that an abort is not shown to the user as a mistake in the
        // script.
        EXPECT_EQ(sink.result.outcome, ScriptOutcome::Aborted) << script;
    }
}

} // namespace
} // namespace tarvex::test
