#include "scripting/ScriptThread.h"

#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define TARVEX_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVEX_LSAN 1
#endif
#endif
#ifdef TARVEX_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace tarvex {

namespace {

constexpr size_t kHardGuardBytes = size_t(1) << 20; // never opened
constexpr size_t kSoftGuardBytes = size_t(1) << 20; // opened once to reach a safe point
constexpr size_t kAltStackBytes = size_t(64) << 10;

// The state of the guarded call of this thread; read by the signal handlers
// (initial-exec thread-locals of the program, safe to touch there).
thread_local ScriptThread* t_self = nullptr;
thread_local sigjmp_buf* t_jump = nullptr;
thread_local GuardedEnd t_reason = GuardedEnd::Returned;
thread_local char* t_guardLow = nullptr;  // the hard guard's start
thread_local char* t_softLow = nullptr;   // the soft guard's start
thread_local bool t_softOpen = false;
thread_local std::atomic<bool>* t_stopWanted = nullptr;
thread_local const char* t_stackTop = nullptr;

struct sigaction g_oldFault;

// Where a forced stop may land: the script engine library's code and code
// the engine generated at run time (in no library). Everything else (the C
// library, Qt's other libraries, the program) may hold locks.
struct CodeRange {
    uintptr_t begin, end;
};
constexpr int kMaxRanges = 256;
CodeRange g_engineCode[8];
int g_engineRanges = 0;
CodeRange g_otherCode[kMaxRanges];
int g_otherRanges = 0;
bool g_otherOverflow = false; // too many libraries to tell generated code apart
// The engine's garbage collection: a stop never lands while it runs (the
// engine is destroyed after a stop, and a half-done sweep would be swept
// again).
CodeRange g_gcCode[4];
int g_gcRanges = 0;
std::mutex g_rangesMutex;
int g_liveThreads = 0; // under g_rangesMutex: guarded threads running

std::atomic<bool> g_leakCheck{true};

int StopSignal() { return SIGRTMIN + 4; }

int CollectCode(struct dl_phdr_info* info, size_t, void*) {
    const char* name = info->dlpi_name ? std::strrchr(info->dlpi_name, '/') : nullptr;
    name = name ? name + 1 : info->dlpi_name;
    const bool engine = name && std::strncmp(name, "libQt6Qml.so", 12) == 0;
    for (int k = 0; k < info->dlpi_phnum; ++k) {
        const ElfW(Phdr)& p = info->dlpi_phdr[k];
        if (p.p_type != PT_LOAD || !(p.p_flags & PF_X)) continue;
        const uintptr_t begin = info->dlpi_addr + p.p_vaddr;
        if (engine && g_engineRanges < 8)
            g_engineCode[g_engineRanges++] = {begin, begin + p.p_memsz};
        else if (!engine && g_otherRanges < kMaxRanges)
            g_otherCode[g_otherRanges++] = {begin, begin + p.p_memsz};
        else if (!engine)
            g_otherOverflow = true;
    }
    return 0;
}

// Libraries loaded since the last run are learnt while no guarded thread
// reads the tables.
void CollectRanges() {
    std::lock_guard<std::mutex> lock(g_rangesMutex);
    if (g_liveThreads++ > 0) return;
    g_engineRanges = g_otherRanges = g_gcRanges = 0;
    g_otherOverflow = false;
    dl_iterate_phdr(CollectCode, nullptr);
    for (const char* name : {"_ZN3QV413MemoryManager4markEv", "_ZN3QV413MemoryManager5sweepEbPFvPKcE",
                             "_ZN3QV413MemoryManager12collectRootsEPNS_9MarkStackE",
                             "_ZNK3QV413MemoryManager18collectFromJSStackEPNS_9MarkStackE"}) {
        void* at = dlsym(RTLD_DEFAULT, name);
        Dl_info info{};
        void* extra = nullptr;
        const bool found = at && dladdr1(at, &info, &extra, RTLD_DL_SYMENT);
        const auto* symbol = static_cast<const ElfW(Sym)*>(extra);
        if (found && symbol &&
            symbol->st_size > 0 && g_gcRanges < 4) {
            const auto begin = reinterpret_cast<uintptr_t>(at);
            g_gcCode[g_gcRanges++] = {begin, begin + symbol->st_size};
        }
    }
}

bool InGc(uintptr_t p) {
    for (int k = 0; k < g_gcRanges; ++k)
        if (p >= g_gcCode[k].begin && p < g_gcCode[k].end) return true;
    return false;
}

// The interrupted code is collecting garbage: its address, or a return
// address into the collector on the stack above it (stale words only make
// the stop wait for the next try).
bool CollectingGarbage(void* context, const void* pc) {
    if (InGc(reinterpret_cast<uintptr_t>(pc))) return true;
    auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    const auto sp = uintptr_t(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    const auto sp = uintptr_t(uc->uc_mcontext.sp);
#else
    (void)uc;
    return true;
#endif
    const auto top = reinterpret_cast<uintptr_t>(t_stackTop);
    const uintptr_t low = reinterpret_cast<uintptr_t>(t_softLow);
    if (sp < low || sp >= top) return true; // not on the script's stack: do not land
    const uintptr_t end = std::min<uintptr_t>(top, sp + (uintptr_t(256) << 10));
    for (uintptr_t a = sp & ~uintptr_t(7); a + sizeof(uintptr_t) <= end; a += sizeof(uintptr_t))
        if (InGc(*reinterpret_cast<const uintptr_t*>(a))) return true;
    return false;
}

void ThreadEnded() {
    std::lock_guard<std::mutex> lock(g_rangesMutex);
    --g_liveThreads;
}

const void* PcOf(void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return nullptr;
#endif
}

void PassOn(int sig, siginfo_t* info, void* context) {
    const struct sigaction& old = g_oldFault;
    if (old.sa_flags & SA_SIGINFO) {
        if (old.sa_sigaction) {
            old.sa_sigaction(sig, info, context);
            return;
        }
    } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
        old.sa_handler(sig);
        return;
    }
    // The default action: the fault repeats on return and ends the program
    // as it would have without us.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
}

void OnFault(int sig, siginfo_t* info, void* context) {
    char* at = static_cast<char*>(info->si_addr);
    if (t_jump && t_guardLow && at >= t_guardLow && at < t_softLow + kSoftGuardBytes) {
        t_reason = GuardedEnd::StackOverflow;
        if (at >= t_softLow && !t_softOpen && !ScriptThread::InEngineCode(PcOf(context))) {
            // Outside the engine's code a lock may be held (the allocator's):
            // give the code room to get back into the engine, where the stop
            // lands.
            if (mprotect(t_softLow, kSoftGuardBytes, PROT_READ | PROT_WRITE) == 0) {
                t_softOpen = true;
                if (t_stopWanted) t_stopWanted->store(true, std::memory_order_relaxed);
                return;
            }
        }
        siglongjmp(*t_jump, 1);
    }
    PassOn(sig, info, context);
}

void OnStop(int, siginfo_t*, void* context) {
    if (!t_jump || !t_stopWanted || !t_stopWanted->load(std::memory_order_relaxed)) return;
    const void* pc = PcOf(context);
    if (!ScriptThread::InEngineCode(pc) || CollectingGarbage(context, pc)) return; // tried again shortly
    if (t_reason != GuardedEnd::StackOverflow) t_reason = GuardedEnd::Stopped;
    siglongjmp(*t_jump, 1);
}

void InstallHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_sigaction = OnFault;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGSEGV, &sa, &g_oldFault);
        struct sigaction stop {};
        stop.sa_sigaction = OnStop;
        stop.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        sigemptyset(&stop.sa_mask);
        sigaction(StopSignal(), &stop, nullptr);
    });
}

} // namespace

bool ScriptThread::InEngineCode(const void* pc) {
    const auto p = reinterpret_cast<uintptr_t>(pc);
    if (p == 0) return false;
    for (int k = 0; k < g_engineRanges; ++k)
        if (p >= g_engineCode[k].begin && p < g_engineCode[k].end) return true;
    if (g_engineRanges == 0 || g_otherOverflow) return false;
    for (int k = 0; k < g_otherRanges; ++k)
        if (p >= g_otherCode[k].begin && p < g_otherCode[k].end) return false;
    return true; // generated by the engine
}

void ScriptThread::SetLeakCheck(bool on) { g_leakCheck.store(on); }

ScriptThread::~ScriptThread() { Join(); }

bool ScriptThread::Start(std::function<void()> body) {
    if (started_) return false;
    InstallHandlers();
    mappingBytes_ = kHardGuardBytes + kSoftGuardBytes + kStackBytes;
    void* m = mmap(nullptr, mappingBytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return false;
    mapping_ = static_cast<char*>(m);
    char* stack = mapping_ + kHardGuardBytes + kSoftGuardBytes;
    CollectRanges();
    pthread_attr_t attr;
    bool ok = mprotect(stack, kStackBytes, PROT_READ | PROT_WRITE) == 0 && pthread_attr_init(&attr) == 0;
    if (ok) {
        body_ = std::move(body);
        stopWanted_.store(false);
        abandoned_.store(false);
        ok = pthread_attr_setstack(&attr, stack, kStackBytes) == 0 && pthread_create(&thread_, &attr, &Entry, this) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!ok) {
        ThreadEnded();
        munmap(mapping_, mappingBytes_);
        mapping_ = nullptr;
        return false;
    }
    started_ = true;
    return true;
}

void ScriptThread::Join() {
    if (!started_) return;
    pthread_join(thread_, nullptr);
    ThreadEnded();
    started_ = false;
    body_ = nullptr;
#ifdef TARVEX_LSAN
    // What the abandoned frames allocated is still referenced from them:
    // the leak checker reads them instead of calling it lost.
    if (abandoned_.load()) {
        __lsan_register_root_region(mapping_ + kHardGuardBytes + kSoftGuardBytes, kStackBytes);
        mapping_ = nullptr;
        return;
    }
#endif
    munmap(mapping_, mappingBytes_);
    mapping_ = nullptr;
}

void* ScriptThread::Entry(void* p) {
    auto* self = static_cast<ScriptThread*>(p);
    t_self = self;
    t_guardLow = self->mapping_;
    t_softLow = self->mapping_ + kHardGuardBytes;
    t_softOpen = false;
    t_stopWanted = &self->stopWanted_;
    t_stackTop = self->mapping_ + kHardGuardBytes + kSoftGuardBytes + kStackBytes;
    // The fault handler needs a stack of its own when this one is used up
    // (sanitizers give every thread one already).
    void* alt = nullptr;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        alt = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (alt == MAP_FAILED) {
            alt = nullptr;
        } else {
            stack_t ss{};
            ss.ss_sp = alt;
            ss.ss_size = kAltStackBytes;
            sigaltstack(&ss, nullptr);
        }
    }
#ifdef TARVEX_LSAN
    const bool ignoreLeaks = !g_leakCheck.load();
    if (ignoreLeaks) __lsan_disable();
#endif
    self->body_();
#ifdef TARVEX_LSAN
    if (ignoreLeaks) __lsan_enable();
#endif
    t_stopWanted = nullptr;
    t_self = nullptr;
    if (alt) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(alt, kAltStackBytes);
    }
    return nullptr;
}

GuardedEnd ScriptThread::Call(void (*fn)(void*), void* arg) {
    ScriptThread* self = t_self;
    if (!self) {
        fn(arg);
        return GuardedEnd::Returned;
    }
    sigjmp_buf jump;
    t_reason = GuardedEnd::Returned;
    if (sigsetjmp(jump, 1) == 0) {
        t_jump = &jump;
        self->inCall_.store(true);
        fn(arg);
        self->inCall_.store(false);
        t_jump = nullptr;
        return GuardedEnd::Returned;
    }
    // Left by a stack overflow or a forced stop.
    self->inCall_.store(false);
    t_jump = nullptr;
    self->abandoned_.store(true);
    if (t_softOpen) {
        mprotect(t_softLow, kSoftGuardBytes, PROT_NONE);
        t_softOpen = false;
    }
    return t_reason;
}

void ScriptThread::RequestStop() {
    stopWanted_.store(true);
    if (started_ && inCall_.load()) pthread_kill(thread_, StopSignal());
}

} // namespace tarvex
