#pragma once
#include <thread>

namespace tarvex {

// Raises the thread to the time-critical class (SCHED_FIFO). Quietly keeps the
// normal class when the system refuses or TARVEX_REALTIME=0 is set.
void SetTimeCriticalPriority(std::thread& thread);
// Returns a thread to the normal class, at the lowest nice level that is
// allowed (used before a worker is asked to stop).
void SetBelowNormalPriority(std::thread& thread);

void SleepMs(unsigned ms);

// Names the calling thread (at most 15 characters are kept): "tarvex-reader",
// "tarvex-scope", "tarvex-sim" show in debuggers and in /proc.
void NameThisThread(const char* name);

} // namespace tarvex
