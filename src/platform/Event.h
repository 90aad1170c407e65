#pragma once
// Windows-style event on a mutex and a condition variable: auto-reset events
// release one waiter and clear themselves, manual-reset events stay set.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tarvex {

class Event {
public:
    enum class ResetMode { Auto, Manual };

    explicit Event(ResetMode mode = ResetMode::Auto, bool initiallySet = false)
        : manual_(mode == ResetMode::Manual), set_(initiallySet) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Waits until the event is set; consumes it when auto-reset.
    // Returns false on time-out.
    bool Wait(std::chrono::milliseconds timeout);
    void Wait();
    // Looks at the state without consuming it.
    bool IsSet() const;
    // Waits until the event is no longer set (a waiter consumed it).
    bool WaitCleared(std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    const bool manual_;
    bool set_;
};

} // namespace tarvex
