#pragma once
// The script thread: one script at a time, run by the engine of its language
// with the Host object over a recording. The owner keeps the recording's
// bytes mapped until the thread has ended (Join, or Idle() after a run), or
// until ReleaseRecording() returned.
//
// A watchdog beside each run bounds it whatever the language: the growth of
// the program's memory during the run (over the limit the run ends with the
// error "Out of memory"), and an abort the script does not react to (it
// catches the interruption): one second after the abort the run is stopped
// by force. A stack overflow ends the run with the error "Out of stack space".
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "platform/Event.h"
#include "scripting/HostModel.h"
#include "scripting/ScriptEngine.h"
#include "scripting/ScriptThread.h"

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

// The errors the runner itself reports (ScriptError::description).
inline constexpr char kScriptOutOfMemory[] = "Out of memory";
inline constexpr char kScriptOutOfStack[] = "Out of stack space";
// Default for the setting "Program" / "Script memory limit" (in MB).
inline constexpr uint64_t kDefaultScriptMemoryMb = 1024;

class SettingsStore;
// The setting "Program" / "Script memory limit" in bytes (given in MB; a
// missing or non-positive value gives the default).
uint64_t ScriptMemoryLimit(const SettingsStore& settings);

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
    // Aborts and waits up to `wait` for the thread to end; false when it has
    // not (the runner must then outlive the thread: keep it).
    bool TryJoin(std::chrono::milliseconds wait);
    // After an abort: returns once no member of Host reads the recording and
    // none will again in this run, so the owner may unmap it even while the
    // thread still ends.
    void ReleaseRecording();

    // How much the program's memory may grow during a run (0: unbounded);
    // under an address space limit at most a quarter of what it leaves.
    void SetMemoryLimit(uint64_t bytes) { memoryLimit_.store(bytes); }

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
    // Sets the abort flag (once: notes when) and interrupts the engine.
    void RequestAbort();
    void Watch();
    void StopWatchdog();

    ScriptSink& sink_;
    ScriptEndSink& end_;
    ScriptThread thread_;
    std::atomic<bool> abort_{false};
    std::atomic<int64_t> abortAt_{0}; // steady clock, ns; 0 while none
    std::atomic<bool> outOfMemory_{false};
    std::atomic<uint64_t> memoryLimit_{kDefaultScriptMemoryMb << 20};
    // The program's memory when the script began executing; measured while set.
    std::atomic<bool> measuring_{false};
    std::atomic<uint64_t> baseResident_{0}, baseVirtual_{0};
    std::atomic<uint64_t> addressCap_{0}; // from the address space limit; 0: none
    std::mutex engineMutex_;
    ScriptEngine* engine_ = nullptr; // under engineMutex_, while it exists
    std::shared_mutex recordingLock_; // Host members read the recording under it
    std::thread watchdog_;
    std::mutex watchMutex_;
    std::condition_variable watchCv_;
    bool watchQuit_ = false;
};

} // namespace tarvex
