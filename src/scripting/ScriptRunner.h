#pragma once
// The script thread: one script at a time, run by the engine of its language
// with the Host object over a recording. The owner keeps the recording's
// bytes mapped until the thread has ended (Join, or Idle() after a run).
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Event.h"
#include "scripting/HostModel.h"
#include "scripting/ScriptEngine.h"

namespace tarvex {

struct ScriptResult {
    ScriptOutcome outcome = ScriptOutcome::Finished;
    ScriptError error;   // outcome Error
    std::string failure; // outcome Failed: why the engine could not run it
    int markersSet = 0;
};

// The end of a run, told on the script thread just before scriptIdle is set.
class ScriptEndSink {
public:
    virtual ~ScriptEndSink() = default;
    virtual void ScriptEnded(const ScriptResult& result) = 0;
};

class ScriptRunner {
public:
    ScriptRunner(ScriptSink& sink, ScriptEndSink& end);
    ~ScriptRunner(); // aborts and joins
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    // Starts the script thread on its own copy of `text`; false when a
    // script still runs. Waits up to `startWait` until the script executes
    // or has already ended.
    bool Start(std::string text, ScriptLanguage language, const ScriptRecording& recording,
               std::chrono::milliseconds startWait = std::chrono::milliseconds(3000));
    // Interrupts the script (any thread) and waits up to `wait` for the
    // thread to end; true when it has.
    bool Abort(std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
    // Aborts and waits for the thread to end.
    void Join();

    bool Running() const { return scriptRunning.IsSet(); }
    bool Idle() const { return scriptIdle.IsSet(); }
    const std::atomic<bool>& AbortFlag() const { return abort_; }

    // Set while script code executes (manual reset, initially clear).
    Event scriptRunning{Event::ResetMode::Manual, false};
    // Set whenever no script thread runs (manual reset, initially set).
    Event scriptIdle{Event::ResetMode::Manual, true};

private:
    class Hooks;
    void ThreadProc(std::string text, ScriptLanguage language, ScriptRecording recording);

    ScriptSink& sink_;
    ScriptEndSink& end_;
    std::thread thread_;
    std::atomic<bool> abort_{false};
    std::mutex engineMutex_;
    ScriptEngine* engine_ = nullptr; // under engineMutex_, while it exists
};

} // namespace tarvex
