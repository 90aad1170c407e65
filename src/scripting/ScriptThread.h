#pragma once
// The thread a script runs on: a stack of known size in a mapping of its own,
// below it a soft guard zone and a hard guard page. Code the script engine
// runs natively may recurse without a depth check of its own (nested arrays
// turned into text, chains of proxies, deeply nested regular expressions);
// when it reaches the guard, the run is abandoned and reported as a stack
// overflow instead of the program dying. A run can also be stopped by force
// when it does not react to an interruption (a script that catches it).
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <functional>

namespace tarvex {

// How a guarded call ended.
enum class GuardedEnd {
    Returned,      // the function returned
    StackOverflow, // the stack ran into its guard zone
    Stopped,       // stopped by force (RequestStop)
};

class ScriptThread {
public:
    // The usable stack; the engines' depth limits are chosen to fit it.
    static constexpr size_t kStackBytes = size_t(64) << 20;

    ScriptThread() = default;
    ~ScriptThread(); // joins
    ScriptThread(const ScriptThread&) = delete;
    ScriptThread& operator=(const ScriptThread&) = delete;

    // Starts `body` on a new thread; false when the stack or the thread
    // cannot be had. A thread started before must have been joined.
    bool Start(std::function<void()> body);
    // Waits for the thread to end and releases its stack.
    void Join();
    bool Joinable() const { return started_; }

    // On the thread itself: runs fn(arg); a stack overflow inside it or a
    // forced stop returns here at once, abandoning whatever fn was doing.
    // Objects made inside fn are not destroyed then.
    static GuardedEnd Call(void (*fn)(void*), void* arg);

    // Any thread: from now on the guarded call is left by force at the next
    // moment the thread runs code of the script engine library or code the
    // engine generated (never while it is inside the C library, another Qt
    // library or the program's own code, which may hold locks, nor while the
    // engine collects garbage). Call again to retry until the run ends.
    void RequestStop();
    // A stop was asked for (or the stack overflowed outside the engine's
    // code) and the guarded call is still running: send RequestStop again.
    bool StopPending() const { return stopWanted_.load() && inCall_.load(); }

    // Leak-checking builds: whether what script threads allocate is checked
    // for leaks (on by default). A run left by force leaves behind what its
    // abandoned frames held; tests of such runs turn the check off.
    static void SetLeakCheck(bool on);

    // True when `pc` lies where a forced stop may land (above).
    static bool InEngineCode(const void* pc);

private:
    static void* Entry(void* self);

    std::function<void()> body_;
    pthread_t thread_{};
    bool started_ = false;
    char* mapping_ = nullptr;
    size_t mappingBytes_ = 0;
    std::atomic<bool> stopWanted_{false};
    std::atomic<bool> inCall_{false};
    std::atomic<bool> abandoned_{false};
};

} // namespace tarvex
