/*
 * Gives a terminal program its plumbing: diagnostics on stderr, a mailbox between notifying
 * threads and a waiting loop, an option scanner, JSON and number conversion, and a stop flag
 * driven by signals. Notes enter through the two notify methods and leave through Wait, with one
 * mutex guarding both queues. The scanner marks what each query takes, so a command must ask for
 * its options before it reads the leftovers or the positional arguments. The stop flag is one
 * atomic for the whole process, cleared when a StopRequests is built and polled through it.
 */
#include "cli/CliSupport.h"

#include <atomic>

#include <cstdio>
#include <cstdlib>

namespace tarvex::cli {

void StderrNotice::ShowMessage(unsigned, const std::string& text, MessageIcon) {
    ++count_;
    std::fprintf(stderr, "%s\n", text.c_str());
}

void QueuedFrameSink::SendFrameNotify(uint32_t code, int64_t lParam) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.push_back({code, lParam});
    }
    // Notified after the lock is released, so the woken thread does not run straight into a mutex
    // that is still held.
    cv_.notify_all();
}

void QueuedFrameSink::PostFrameNotify(uint32_t code, int64_t lParam) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posted_.push_back({code, lParam});
    }
    cv_.notify_all();
}

// Returns nothing on timeout. The condition is tested before sleeping, so a zero timeout is a
// plain poll. With A posted first and B sent after it, B comes out first and A on the next call.
std::optional<FrameNote> QueuedFrameSink::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return !sent_.empty() || !posted_.empty(); }))
        return std::nullopt;
    auto& q = sent_.empty() ? posted_ : sent_;
    FrameNote n = q.front();
    q.pop_front();
    return n;
}

std::string ProfilePath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // A variable that is set but empty counts as unset and falls back to HOME.
    if (xdg && *xdg) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : ".") + "/.config";
    }
    return base + "/Tarvex/Tarvex.ini";
}

void LoadProfile(MemorySettingsStore& store) {
    std::string text;
    if (ReadTextFile(ProfilePath(), text)) store.ParseIni(text);
}

Args::Args(int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) args_.emplace_back(argv[i]);
    // Runs parallel to args_, index by index; both keep their size from here on.
    used_.assign(args_.size(), false);
}

bool Args::Flag(const std::string& name) {
    for (size_t i = 0; i < args_.size(); ++i)
        if (!used_[i] && args_[i] == name) {
            used_[i] = true;
            return true;
        }
    return false;
}

// Takes "--step 5" as two arguments and "--step=5" as one. Nothing is returned both for an absent
// option and for a missing value; only the error flag tells them apart.
std::optional<std::string> Args::Value(const std::string& name) {
    for (size_t i = 0; i < args_.size(); ++i) {
        if (used_[i]) continue;
        if (args_[i] == name) {
            used_[i] = true;
            if (i + 1 >= args_.size()) {
                error = true;
                errorText = "option " + name + " needs a value";
                return std::nullopt;
            }
            used_[i + 1] = true;
            return args_[i + 1];
        }
        if (args_[i].rfind(name + "=", 0) == 0) {
            used_[i] = true;
            return args_[i].substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

std::vector<std::string> Args::Unused() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < args_.size(); ++i)
        if (!used_[i] && args_[i].rfind("--", 0) == 0) out.push_back(args_[i]);
    return out;
}

std::vector<std::string> Args::Positional() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < args_.size(); ++i)
        if (!used_[i] && args_[i].rfind("--", 0) != 0) out.push_back(args_[i]);
    return out;
}

std::string JsonString(const std::string& raw) {
    // Names and comments come from files: JSON text is always UTF-8.
    const std::string s = TextFromFile(raw);
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string JsonNumber(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

bool ParseInt(const std::string& s, long long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    // The whole text must be a number: "12x" stops at the x and is refused. An overflowing number
    // comes back clamped and still counts as parsed, so the range is the caller's to check.
    out = std::strtoll(s.c_str(), &end, 10);
    return end && *end == '\0';
}

bool ParseDouble(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end && *end == '\0';
}

int Usage(const char* command, const std::string& text) {
    std::fprintf(stderr, "tarvex-cli %s: %s\n(see tarvex-cli %s --help)\n", command, text.c_str(), command);
    return 2;
}

bool HelpAsked(Args& args, const char* text) {
    if (args.Flag("--help") || args.Flag("-h")) {
        std::fputs(text, stdout);
        return true;
    }
    return false;
}

bool DistinctOutput(const char* command, const std::string& in, const std::string& out) {
    if (!SameFile(in, out)) return true;
    std::fprintf(stderr, "tarvex-cli %s: the output must be another file than the input\n", command);
    return false;
}

namespace {
std::atomic<bool> stopRequested{false};
extern "C" void OnStopSignal(int) { stopRequested.store(true); }
} // namespace

StopRequests::StopRequests() {
    // Cleared before the handlers go in; the other way round, a signal arriving in between would
    // be wiped out.
    stopRequested.store(false);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGTERM, &sa, &oldTerm_);
}

StopRequests::~StopRequests() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
}

bool StopRequests::Requested() const { return stopRequested.load(); }

} // namespace tarvex::cli
