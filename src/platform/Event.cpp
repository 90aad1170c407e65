/*
 * Keeps one flag under a mutex and lets threads wait for it to be set or cleared. Both kinds of
 * waiter sleep on the same condition variable, so a change to the flag wakes them all and each
 * rechecks its own condition.
 */
#include "platform/Event.h"

namespace tarvex {

void Event::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
    }
    cv_.notify_all();
}

void Event::Reset() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = false;
    }
    cv_.notify_all();
}

bool Event::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return set_; })) return false;
    if (!manual_) {
        // Cleared under the same lock that saw it set, so one Set releases at most one waiter.
        set_ = false;
        lock.unlock();
        cv_.notify_all(); // wakes WaitCleared
    }
    return true;
}

void Event::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return set_; });
    if (!manual_) {
        set_ = false;
        lock.unlock();
        cv_.notify_all();
    }
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
}

bool Event::WaitCleared(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return !set_; });
}

} // namespace tarvex
