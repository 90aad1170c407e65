#include "scripting/ScriptRunner.h"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/Settings.h"

namespace tarvex {

namespace {

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The program's address space and resident memory in bytes.
bool ReadMemory(uint64_t& virtualBytes, uint64_t& residentBytes) {
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[128];
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    char* end = nullptr;
    const unsigned long long size = std::strtoull(buf, &end, 10);
    const unsigned long long resident = std::strtoull(end, nullptr, 10);
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    virtualBytes = size * page;
    residentBytes = resident * page;
    return true;
}

// Once an abort is asked for, a script that goes on (it catches the
// interruption) is stopped by force after this long; over the memory limit
// sooner, before it grows much further.
constexpr auto kForceAfterAbort = std::chrono::milliseconds(1000);
constexpr auto kForceAfterMemory = std::chrono::milliseconds(500);
constexpr auto kWatchPeriod = std::chrono::milliseconds(4);

struct GuardedRun {
    ScriptEngine* engine;
    const std::string* text;
    ScriptResult* result;
    std::atomic<bool>* measuring;
    std::atomic<uint64_t>* baseVirtual;
    std::atomic<uint64_t>* baseResident;
    std::atomic<uint64_t>* addressCap;

    static void Run(void* p) {
        auto* g = static_cast<GuardedRun*>(p);
        uint64_t v = 0, r = 0;
        if (ReadMemory(v, r)) {
            g->baseVirtual->store(v);
            g->baseResident->store(r);
            // Under an address space limit the script gets a quarter of what
            // is left: the run must end before the program's allocations fail.
            struct rlimit as {};
            uint64_t cap = 0;
            if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
                cap = std::max<uint64_t>(uint64_t(as.rlim_cur) > v ? (uint64_t(as.rlim_cur) - v) / 4 : 0, 1);
            g->addressCap->store(cap);
            g->measuring->store(true);
        }
        try {
            if (!g->engine->Parse(*g->text, g->result->error))
                g->result->outcome = ScriptOutcome::Error;
            else
                g->result->outcome = g->engine->Run(g->result->error);
        } catch (const std::bad_alloc&) {
            // One allocation larger than what the system still gives (under
            // an address space limit): the run ends, the program stays.
            g->result->outcome = ScriptOutcome::Error;
            g->result->error = {kScriptOutOfMemory, 0, 0};
        }
    }
};

} // namespace

uint64_t ScriptMemoryLimit(const SettingsStore& settings) {
    const int mb = settings.GetInt("Program", "Script memory limit", int(kDefaultScriptMemoryMb));
    return uint64_t(mb > 0 ? mb : int(kDefaultScriptMemoryMb)) << 20;
}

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

ScriptRunner::ScriptRunner(ScriptSink& sink, ScriptEndSink& end) : sink_(sink), end_(end) { PrepareScriptEngines(); }

ScriptRunner::~ScriptRunner() { Join(); }

bool ScriptRunner::Start(std::string text, ScriptLanguage language, const ScriptRecording& recording,
                         std::chrono::milliseconds startWait) {
    if (!scriptIdle.IsSet()) return false;
    StopWatchdog();
    if (thread_.Joinable()) thread_.Join(); // the last run has ended (idle is set)
    abort_.store(false, std::memory_order_release);
    abortAt_.store(0);
    outOfMemory_.store(false);
    addressCap_.store(0);
    measuring_.store(false);
    scriptRunning.Reset();
    scriptIdle.Reset();
    if (!thread_.Start([this, text = std::move(text), language, recording]() mutable {
            ThreadProc(std::move(text), language, recording);
        })) {
        ScriptResult failed;
        failed.outcome = ScriptOutcome::Failed;
        failed.failure = "The script thread could not be started.";
        end_.ScriptEnded(failed);
        scriptIdle.Set();
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(watchMutex_);
        watchQuit_ = false;
    }
    watchdog_ = std::thread(&ScriptRunner::Watch, this);
    const auto until = std::chrono::steady_clock::now() + startWait;
    while (!scriptRunning.IsSet() && !scriptIdle.IsSet() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

void ScriptRunner::RequestAbort() {
    int64_t none = 0;
    abortAt_.compare_exchange_strong(none, NowNs());
    abort_.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> lock(engineMutex_);
    if (engine_) engine_->Interrupt();
}

bool ScriptRunner::Abort(std::chrono::milliseconds wait) {
    if (scriptIdle.IsSet()) return true;
    RequestAbort();
    return scriptIdle.Wait(wait);
}

void ScriptRunner::ReleaseRecording() {
    RequestAbort();
    // Every Host member checks the abort flag under the shared lock.
    std::unique_lock<std::shared_mutex> lock(recordingLock_);
}

bool ScriptRunner::TryJoin(std::chrono::milliseconds wait) {
    if (!thread_.Joinable()) return true;
    if (!scriptIdle.IsSet()) {
        RequestAbort();
        if (!scriptIdle.Wait(wait)) return false;
    }
    StopWatchdog();
    thread_.Join();
    return true;
}

void ScriptRunner::Join() {
    if (!thread_.Joinable()) return;
    RequestAbort();
    scriptIdle.Wait(std::chrono::hours(24 * 365));
    StopWatchdog();
    thread_.Join();
}

void ScriptRunner::StopWatchdog() {
    if (!watchdog_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(watchMutex_);
        watchQuit_ = true;
    }
    watchCv_.notify_all();
    watchdog_.join();
}

void ScriptRunner::Watch() {
    int64_t memoryAt = 0;
    std::unique_lock<std::mutex> lock(watchMutex_);
    while (!watchQuit_) {
        watchCv_.wait_for(lock, kWatchPeriod);
        if (watchQuit_ || scriptIdle.IsSet()) continue;
        const int64_t now = NowNs();
        uint64_t limit = memoryLimit_.load();
        if (const uint64_t cap = addressCap_.load(); cap != 0 && (limit == 0 || cap < limit)) limit = cap;
        uint64_t v = 0, r = 0;
        if (limit > 0 && measuring_.load() && !outOfMemory_.load() && ReadMemory(v, r)) {
            // Resident growth over the limit, or address space reserved past
            // twice of it (reservations that are never touched count half).
            const uint64_t baseR = baseResident_.load(), baseV = baseVirtual_.load();
            if ((r > baseR && r - baseR > limit) || (v > baseV && v - baseV > 2 * limit)) {
                outOfMemory_.store(true);
                memoryAt = now;
                RequestAbort();
            }
        }
        const int64_t abortAt = abortAt_.load();
        if (abortAt != 0) {
            const auto after = outOfMemory_.load() ? kForceAfterMemory : kForceAfterAbort;
            const int64_t since = outOfMemory_.load() ? memoryAt : abortAt;
            if (now - since >= std::chrono::duration_cast<std::chrono::nanoseconds>(after).count())
                thread_.RequestStop();
            else
                RequestAbort(); // again: the engine may have let the last one go
        }
        if (thread_.StopPending()) thread_.RequestStop();
    }
}

void ScriptRunner::ThreadProc(std::string text, ScriptLanguage language, ScriptRecording recording) {
    ScriptResult result;
    GuardedEnd end = GuardedEnd::Returned;
    {
        HostModel host(recording, sink_, abort_, &recordingLock_);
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
            GuardedRun run{engine.get(), &text, &result, &measuring_, &baseVirtual_, &baseResident_, &addressCap_};
            end = ScriptThread::Call(&GuardedRun::Run, &run);
            measuring_.store(false);
            {
                std::lock_guard<std::mutex> lock(engineMutex_);
                engine_ = nullptr;
            }
            // An engine left in the middle of its work is still destroyed:
            // its heap is its own, and what it held goes with it.
            engine.reset();
        }
        result.markersSet = host.MarkersSet();
    }
#ifdef __GLIBC__
    // What the run's heap gave back is returned to the system, so that the
    // next run's memory is measured from where this one began.
    malloc_trim(0);
#endif
    if (end == GuardedEnd::StackOverflow) {
        result.outcome = ScriptOutcome::Error;
        result.error = {kScriptOutOfStack, 0, 0};
    } else if (outOfMemory_.load()) {
        result.outcome = ScriptOutcome::Error;
        result.error = {kScriptOutOfMemory, 0, 0};
    } else if (end == GuardedEnd::Stopped ||
               (abort_.load(std::memory_order_acquire) && result.outcome != ScriptOutcome::Finished)) {
        result.outcome = ScriptOutcome::Aborted;
    }
    scriptRunning.Reset();
    end_.ScriptEnded(result);
    scriptIdle.Set();
}

} // namespace tarvex
