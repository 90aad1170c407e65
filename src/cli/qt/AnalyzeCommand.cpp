/*
 * Runs a script over a recorded wave file from the command line. AnalyzeMain checks the options,
 * loads script and recording, and starts a ScriptRunner whose requests and end notice both arrive
 * at one CliScriptSink. The sink prints report text at once and keeps marks, result and any
 * refused answer under a mutex, while AnalyzeMain waits for the end or the deadline. Only after
 * the runner is joined are the outcome turned into an exit code and the marks listed or saved. The
 * document and the sink must outlive the runner.
 */
#include "cli/qt/AnalyzeCommand.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "cli/CliSupport.h"
#include "scripting/ScriptRunner.h"
#include "storage/Bookmarks.h"

namespace tarvex::cli {

namespace {

const char* kAnalyzeHelp =
    "usage: tarvex-cli analyze SCRIPT FILE [--from P --to P] [--set NAME=VALUE ...]\n"
    "                          [--save-bookmarks OUT.mwf] [--timeout S]\n"
    "\n"
    "Runs the analyzer script SCRIPT (.ajs JScript, .abs VBScript, or a packed\n"
    "script) over the wave file FILE as the window's Execute does, without a\n"
    "window. The report goes to standard output; the bookmarks the script set\n"
    "are listed on standard error (position, time, comment), or, with\n"
    "--save-bookmarks, saved with the recording as the wave file OUT.mwf.\n"
    "\n"
    "  --from P --to P    run over the selection of time points [P, P)\n"
    "  --set NAME=VALUE   the answer to a Configure dialog's item NAME (may be\n"
    "                     repeated); items not named keep their defaults\n"
    "  --timeout S        abort the script after S seconds (exit code 3)\n"
    "\n"
    "A script error is printed as \"Line:N, error:\" and its description\n"
    "(N counted from 0) with exit code 1; a VBScript error adds the line\n"
    "\"SOURCE NUMBER at line L, character C\" (L and C counted from 1).\n";

// The Host's requests answered at once: the report to stdout, markers kept,
// Configure answered from the command line.
class CliScriptSink : public ScriptSink, public ScriptEndSink {
public:
    CliScriptSink(std::map<std::string, std::string> answers, uint64_t samples)
        : answers_(std::move(answers)), samples_(samples) {}

    void Entering() override {}
    void ReportOut(const std::string& text) override {
        // Written by length, so zero bytes and percent signs pass unchanged.
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Flushed at each call, so the report keeps its order against stderr and is already out if
        // the run ends through _Exit.
        std::fflush(stdout);
    }
    // The list object lasts for one call; the marks stay in marks_, where Marks() finds them after
    // the run. The sample count goes along with each position.
    bool SetMarker(int64_t position, const std::string& comment) override {
        std::lock_guard<std::mutex> lock(mutex_);
        CBookmarkList list(marks_, dirty_);
        return list.PutBookmark(position, &comment, samples_);
    }
    // Items without a --set answer are skipped and keep the value they came with. The first answer
    // that does not fit ends the loop with false; items before it have already been changed.
    bool Configure(const std::string&, std::vector<ConfigItem>& items) override {
        for (ConfigItem& item : items) {
            auto it = answers_.find(item.name);
            if (it == answers_.end()) continue;
            used_[item.name] = true;
            if (!ApplyConfigInput(item, it->second)) {
                std::lock_guard<std::mutex> lock(mutex_);
                // Kept rather than printed here, so AnalyzeMain can give it as the reason once the
                // run is over.
                badAnswer_ = "--set " + item.name + "=" + it->second + " does not fit the item's value";
                return false;
            }
        }
        return true;
    }
    // The result is stored before ended_ is set, both under the lock, so a waiter that sees the
    // end also sees the full result.
    void ScriptEnded(const ScriptResult& result) override {
        std::lock_guard<std::mutex> lock(mutex_);
        result_ = result;
        ended_ = true;
        cv_.notify_all();
    }

    // Waits for the end of the run or the deadline; false at the deadline.
    bool WaitEnd(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is tested before waiting and after each wake-up, so an end that came
        // earlier is not missed and a spurious wake-up does not count. At the deadline the flag is
        // tested once more.
        return cv_.wait_until(lock, deadline, [this] { return ended_; });
    }
    // Returns a copy; before ScriptEnded has run it is just a default ScriptResult.
    ScriptResult Result() {
        std::lock_guard<std::mutex> lock(mutex_);
        return result_;
    }
    std::vector<CBookmark> Marks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return marks_;
    }
    // Empty as long as no --set answer was refused.
    std::string BadAnswer() {
        std::lock_guard<std::mutex> lock(mutex_);
        return badAnswer_;
    }

private:
    std::map<std::string, std::string> answers_;
    std::map<std::string, bool> used_;
    uint64_t samples_;
    // Guards marks_, result_, ended_ and badAnswer_, which the sink's callbacks write and
    // AnalyzeMain reads.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<CBookmark> marks_;
    std::atomic<int32_t> dirty_{0};
    ScriptResult result_;
    bool ended_ = false;
    std::string badAnswer_;
};

// Fills the placeholders by search instead of printf, so a loaded text that lacks one does no
// harm. The description goes in last, so a "%d" inside it is left alone.
std::string FillLineError(const ScriptError& e) {
    std::string text = LoadText(IDS_SCRIPT_LINE_ERROR);
    const size_t d = text.find("%d");
    if (d != std::string::npos) text.replace(d, 2, std::to_string(e.line));
    const size_t s = text.find("%s");
    if (s != std::string::npos) text.replace(s, 2, e.description);
    return text;
}

} // namespace

// Returns 0 after a clean run, 1 when loading, the script or saving failed, and 3 after a timeout.
int AnalyzeMain(int argc, char** argv, int first) {
    Args args(argc, argv, first);
    if (HelpAsked(args, kAnalyzeHelp)) return 0;
    std::map<std::string, std::string> answers;
    while (auto v = args.Value("--set")) {
        // Splits at the first '=': "Name=a=b" gives the item Name the value "a=b", and "Name=" an
        // empty value. "=5" is refused for want of a name.
        const size_t eq = v->find('=');
        if (eq == std::string::npos || eq == 0) return Usage("analyze", "--set takes NAME=VALUE");
        answers[v->substr(0, eq)] = v->substr(eq + 1);
    }
    const auto fromText = args.Value("--from");
    const auto toText = args.Value("--to");
    const auto saveTo = args.Value("--save-bookmarks");
    double timeout = 0;
    // Written as !(timeout > 0) so that NaN is refused too. The upper limit is seven days, 604800
    // s, which keeps the later conversion to milliseconds far inside 64 bits. Zero remains the
    // mark for no timeout.
    if (auto v = args.Value("--timeout"); v && (!ParseDouble(*v, timeout) || !(timeout > 0) || timeout > 86400 * 7))
        return Usage("analyze", "--timeout takes a positive number of seconds");
    // -1 in both means no selection. The options count only as a pair, so neither text is read
    // until both are known to be there.
    long long from = -1, to = -1;
    if (fromText || toText) {
        if (!fromText || !toText || !ParseInt(*fromText, from) || !ParseInt(*toText, to) || from < 0 || to <= from ||
            to > 0x7FFFFFFF)
            return Usage("analyze", "--from and --to take time points with from < to");
    }
    if (args.error) return Usage("analyze", args.errorText);
    // Has to come after the last option was asked for, since whatever nobody asked for is reported
    // as unknown.
    if (!args.Unused().empty()) return Usage("analyze", "unknown option " + args.Unused().front());
    const std::vector<std::string> files = args.Positional();
    if (files.size() != 2) return Usage("analyze", "needs a SCRIPT and a FILE");
    // The bookmarks go into a copy: never over the recording or the script,
    // named as it is saved (with the extension the save adds).
    const std::string saveName = saveTo ? WithMwfExtension(*saveTo) : std::string();
    if (saveTo && (!DistinctOutput("analyze", files[1], saveName) || !DistinctOutput("analyze", files[0], saveName)))
        return 1;

    LoadedScript script;
    const ScriptLoadStatus status = LoadScriptFile(files[0], script);
    // A script that loads but holds no text is treated as a failed load; access() then tells an
    // unreadable file from one that is no script.
    if (status != ScriptLoadStatus::Loaded || script.text.empty()) {
        if (access(files[0].c_str(), R_OK) != 0)
            std::fprintf(stderr, "%s\n", OpenFailureText(LoadText(IDS_OPEN_FAILED), files[0]).c_str());
        else
            std::fprintf(stderr, "tarvex-cli analyze: %s is no script that can be loaded\n", files[0].c_str());
        return 1;
    }
    FileEngine e;
    if (!e.Open(files[1])) return 1;
    ScriptRecording rec = RecordingOf(e.scope, e.doc.dataArea, e.doc.dataSize, from, to);
    if (from >= 0 && !rec.HasSelection()) return Usage("analyze", "the selection lies outside the recording");

    // Declared outside the runner's block, so marks and result can still be read when the runner
    // is gone.
    CliScriptSink sink(answers, uint64_t(rec.TotalSamples()));
    MemorySettingsStore profile;
    LoadProfile(profile);
    int rc = 0;
    {
        // The one sink serves in both roles, for the script's requests and for the notice of its
        // end.
        ScriptRunner runner(sink, sink);
        runner.SetMemoryLimit(ScriptMemoryLimit(profile));
        // The recording stays mapped (the document open) until the runner
        // has joined the script thread.
        runner.Start(script.text, script.language, rec, std::chrono::milliseconds(0));
        // A timeout of 1.5 gives a deadline 1500 ms ahead. The steady clock is not moved by
        // changes to the time of day.
        const auto deadline = timeout > 0 ? std::chrono::steady_clock::now() +
                                                std::chrono::milliseconds(int64_t(timeout * 1000))
                                          : std::chrono::steady_clock::time_point::max();
        if (!sink.WaitEnd(deadline)) {
            // After the deadline the thread gets up to 3 s more to finish.
            if (!runner.TryJoin(std::chrono::milliseconds(3000))) {
                // It reads the recording no more, but its thread goes on.
                runner.ReleaseRecording();
                std::fprintf(stderr, "tarvex-cli analyze: the script did not stop within 3 s of its timeout (%g s)\n",
                             timeout);
                std::fflush(stdout);
                std::fflush(stderr);
                // Leaves without running destructors, since the script thread is still going and
                // may be using those objects. _Exit does not flush the streams either, hence the
                // two calls above.
                std::_Exit(3);
            }
            std::fprintf(stderr, "tarvex-cli analyze: the script was aborted after %g s\n", timeout);
            // A code other than 0 also skips the outcome switch below, so the abort is reported
            // once.
            rc = 3;
        }
        runner.Join();
    }
    const ScriptResult r = sink.Result();
    if (rc == 0) {
        switch (r.outcome) {
        case ScriptOutcome::Error:
            std::fprintf(stderr, "%s\n", FillLineError(r.error).c_str());
            // Engines that number their errors say which and where, counted from 1.
            if (!r.error.source.empty())
                std::fprintf(stderr, "%s %d at line %d, character %d\n", r.error.source.c_str(), int(r.error.number),
                             int(r.error.line) + 1, int(r.error.character) + 1);
            rc = 1;
            break;
        case ScriptOutcome::Failed:
            std::fprintf(stderr, "%s\n%s\n", LoadText(IDS_SCRIPT_RUN_FAILED).c_str(), r.failure.c_str());
            rc = 1;
            break;
        case ScriptOutcome::Aborted:
            std::fprintf(stderr, "tarvex-cli analyze: %s\n",
                         sink.BadAnswer().empty() ? "the script was aborted" : sink.BadAnswer().c_str());
            rc = 1;
            break;
        default: break;
        }
    }
    // Covers a script that went on and ended normally although Configure had refused an answer.
    // With rc already set, the reason was printed above or the timeout was.
    if (!sink.BadAnswer().empty() && rc == 0) {
        std::fprintf(stderr, "tarvex-cli analyze: %s\n", sink.BadAnswer().c_str());
        rc = 1;
    }
    // Taken whatever the outcome, so marks set before an error or a timeout are listed or saved
    // too.
    const std::vector<CBookmark> marks = sink.Marks();
    if (saveTo) {
        // A copy of the recording, then the script's bookmarks written into it.
        e.ui.save = {*saveTo, false, 1};
        bool saved = e.doc.SaveWaveFile(true, false);
        if (saved) {
            FileEngine copy;
            // Set before opening, because the copy is to be written back to.
            copy.doc.readOnlyInput = false;
            saved = copy.doc.OpenWaveFile(e.doc.documentPath);
            if (saved) {
                // Replaces the copy's list instead of adding to it: bookmarks the recording
                // brought along give way to the script's.
                copy.doc.bookmarks = marks;
                copy.scope.settingsDirty = 1;
                saved = copy.doc.WriteBackChanges();
            }
        }
        if (!saved) {
            std::fprintf(stderr, "tarvex-cli analyze: the bookmarks could not be saved in %s\n", saveName.c_str());
            // An earlier failure code, such as 3 for the timeout, is kept.
            rc = rc ? rc : 1;
        }
    } else {
        // Goes to stderr as tab-separated fields, so stdout holds nothing but the script's report.
        for (const CBookmark& b : marks)
            std::fprintf(stderr, "%d\t%s\t%s\n", b.position, BookmarkTimeText(b.position, rec.sampleRate).c_str(),
                         b.comment.c_str());
    }
    return rc;
}

} // namespace tarvex::cli
