/*
 * Sets scheduling class and name of threads through pthreads; results are ignored, so a refusal by
 * the system leaves the thread running as before.
 */
#include "platform/Thread.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace tarvex {

namespace {
bool RealtimeAllowed() {
    const char* v = std::getenv("TARVEX_REALTIME");
    return !(v && std::strcmp(v, "0") == 0);
}
} // namespace

void SetTimeCriticalPriority(std::thread& thread) {
    // A thread that is not joinable has no valid handle to pass on.
    if (!thread.joinable() || !RealtimeAllowed()) return;
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
    (void)pthread_setschedparam(thread.native_handle(), SCHED_FIFO, &param);
}

void SetBelowNormalPriority(std::thread& thread) {
    if (!thread.joinable()) return;
    sched_param param{};
    // SCHED_OTHER accepts only priority 0.
    param.sched_priority = 0;
    (void)pthread_setschedparam(thread.native_handle(), SCHED_OTHER, &param);
}

void SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void NameThisThread(const char* name) {
    // Linux allows 15 characters plus the terminating null; the zero fill terminates a shortened
    // name.
    char shortName[16] = {};
    for (size_t i = 0; i < sizeof shortName - 1 && name[i]; ++i) shortName[i] = name[i];
    (void)pthread_setname_np(pthread_self(), shortName);
}

} // namespace tarvex
