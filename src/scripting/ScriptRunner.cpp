/*
 * Runs one script at a time on a thread of its own and reports its end. Start launches ThreadProc,
 * which builds the host model and the engine, runs the text and tells the end sink before it sets
 * scriptIdle. Abort and Join stop a run through two channels, the shared abort flag and an
 * interrupt of the engine, whose pointer is guarded by engineMutex_.
 */
#include "scripting/ScriptRunner.h"

#include <memory>

namespace tarvex {

class ScriptRunner::Hooks : public ScriptHooks {
public:
    explicit Hooks(ScriptRunner& runner) : runner_(runner) {}
    void EnterScript() override {
        // Set before the window is told, so that a start waiting for
        // either event cannot block the notification.
        runner_.scriptRunning.Set();
        if (!runner_.abort_.load(std::memory_order_acquire)) runner_.sink_.Entering();
    }
    void LeaveScript() override { runner_.scriptRunning.Reset(); }

private:
    ScriptRunner& runner_;
};

ScriptRunner::ScriptRunner(ScriptSink& sink, ScriptEndSink& end) : sink_(sink), end_(end) {}

ScriptRunner::~ScriptRunner() { Join(); }

bool ScriptRunner::Start(std::string text, ScriptLanguage language, const ScriptRecording& recording,
                         std::chrono::milliseconds startWait) {
    if (!scriptIdle.IsSet()) return false;
    // Assigning to a thread object that is still joinable would terminate the program.
    if (thread_.joinable()) thread_.join(); // the last run has ended (idle is set)
    abort_.store(false, std::memory_order_release);
    scriptRunning.Reset();
    // Cleared before the thread exists; done later, it could wipe out the signal of a script that
    // ended at once.
    scriptIdle.Reset();
    thread_ = std::thread(&ScriptRunner::ThreadProc, this, std::move(text), language, recording);
    const auto until = std::chrono::steady_clock::now() + startWait;
    // Either event ends the wait, so both are polled. When the time runs out the script keeps
    // running and Start still returns true.
    while (!scriptRunning.IsSet() && !scriptIdle.IsSet() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

bool ScriptRunner::Abort(std::chrono::milliseconds wait) {
    if (scriptIdle.IsSet()) return true;
    // The flag is set before the lock is taken: either the engine is found below, or ThreadProc
    // sees the flag when it publishes the engine.
    abort_.store(true, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(engineMutex_);
        if (engine_) engine_->Interrupt();
    }
    return scriptIdle.Wait(wait);
}

void ScriptRunner::Join() {
    if (!thread_.joinable()) return;
    abort_.store(true, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(engineMutex_);
        if (engine_) engine_->Interrupt();
    }
    // Unlike Abort this waits without a limit, and it must not be called on the script thread
    // itself.
    thread_.join();
}

void ScriptRunner::ThreadProc(std::string text, ScriptLanguage language, ScriptRecording recording) {
    ScriptResult result;
    {
        // The engine keeps references to the host and the hooks, so both are declared before it
        // and outlive it.
        HostModel host(recording, sink_, abort_);
        Hooks hooks(*this);
        std::unique_ptr<ScriptEngine> engine = CreateScriptEngine(language, host, hooks, result.failure);
        if (!engine) {
            result.outcome = ScriptOutcome::Failed;
        } else {
            {
                std::lock_guard<std::mutex> lock(engineMutex_);
                engine_ = engine.get();
                // An abort that came before the engine existed.
                if (abort_.load(std::memory_order_acquire)) engine_->Interrupt();
            }
            if (!engine->Parse(text, result.error))
                result.outcome = ScriptOutcome::Error;
            else
                result.outcome = engine->Run(result.error);
            {
                // Withdrawn under the lock before the engine is destroyed, so Abort cannot
                // interrupt a dead engine.
                std::lock_guard<std::mutex> lock(engineMutex_);
                engine_ = nullptr;
            }
            engine.reset();
        }
        result.markersSet = host.MarkersSet();
    }
    // A script that ran to its end stays Finished even when an abort came late; an error or a
    // failure during an abort counts as Aborted.
    if (abort_.load(std::memory_order_acquire) && result.outcome != ScriptOutcome::Finished)
        result.outcome = ScriptOutcome::Aborted;
    scriptRunning.Reset();
    end_.ScriptEnded(result);
    scriptIdle.Set();
}

} // namespace tarvex
