/*
 * Gathers what the commands need around the engine: text and progress on standard error, complete
 * writes, tests of an output path before long work, a queue of notifications, the settings file,
 * an argument scanner and a stop flag. A command builds an Args, takes its options by name and
 * asks for leftovers and file names last, because each query marks what it consumed. Notifications
 * go into two queues from one side and come out through Wait on the other, under one mutex. The
 * stop flag belongs to the process, since a signal handler has no object to reach.
 */
#include "cli/CliSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cmath>

#include "platform/Json.h"
#include "platform/Numbers.h"

namespace tarvex::cli {

void StderrNotice::ShowMessage(unsigned id, const std::string& text, MessageIcon) {
    // Counted whichever way the text is printed, so that a caller can compare counts and learn
    // whether a reason was already given.
    ++count_;
    // A text that names its file already (the document's) is printed as it is.
    if (id == IDS_OPEN_FAILED && !input.empty() && text.find(input) == std::string::npos) {
        std::fprintf(stderr, "%s\n", OpenFailureText(text, input).c_str());
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

std::string OpenFailureText(const std::string& message, const std::string& path) {
    std::string text = message + ": " + path;
    // O_NONBLOCK keeps a FIFO without a writer from blocking here, and O_NOCTTY keeps a terminal
    // device from becoming the controlling terminal.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return text + ": " + ErrorText(errno);
    struct stat st;
    // A folder opens for reading without an error, so it needs a test of its own to get a reason.
    const bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    close(fd);
    return folder ? text + ": " + ErrorText(EISDIR) : text;
}

TerminalProgress::TerminalProgress(std::string label, std::string unit, double unitSize, int fd)
    : label_(std::move(label)), unit_(std::move(unit)), unitSize_(unitSize), fd_(fd), active_(isatty(fd) == 1) {
    start_ = std::chrono::steady_clock::now();
    last_ = start_ - std::chrono::seconds(1); // the first update shows at once
}

void TerminalProgress::Begin(unsigned, uint64_t steps) {
    steps_ = steps;
    start_ = std::chrono::steady_clock::now();
}

bool TerminalProgress::Step(int percent) {
    const uint64_t total = steps_ * 65536;
    // Divides first, so the product cannot exceed total. For 160 steps total is 10485760, and 50
    // percent gives 104857 * 50 = 5242850.
    Update(total / 100 * uint64_t(std::max(0, std::min(percent, 100))), total);
    return true;
}

void TerminalProgress::Update(uint64_t done, uint64_t total) {
    // A total of 0, as Step passes before Begin, shows nothing and avoids the division. done is
    // capped for the share but not for the rate.
    if (total > 0) Report(double(std::min(done, total)) / double(total), double(done));
}

void TerminalProgress::Report(double fraction, double amount) {
    if (!active_) return;
    const auto now = std::chrono::steady_clock::now();
    // Ten updates a second at most; the first after a tenth of a second.
    if (now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double percent = 100.0 * std::clamp(fraction, 0.0, 1.0);
    // 5000000 counted bytes after 2 seconds with a unit of 1e6 show as 2.5 a second.
    const double rate = seconds > 0 ? amount / unitSize_ / seconds : 0.0;
    // The carriage return goes back over the previous text, and the escape sequence at the end
    // clears what a longer one left behind.
    const std::string line = "\r" + label_ + ": " + FixedText(percent, 0) + " % (" + FixedText(rate, 1) + " " + unit_ +
                             "/s)\033[K";
    shown_ = WriteAllTo(fd_, line.data(), line.size());
}

// Can run twice, since the destructor calls it too; shown_ keeps the second call from erasing a
// line that holds other output by then.
void TerminalProgress::End() {
    steps_ = 0;
    if (!shown_) return;
    shown_ = false;
    static const char erase[] = "\r\033[K";
    (void)WriteAllTo(fd_, erase, sizeof erase - 1);
}

// Loops because write may accept a part of the data; a call interrupted by a signal before it
// wrote anything is repeated.
bool WriteAllTo(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so one is supplied here; the caller would otherwise
            // report a stale reason.
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

void WriteFailed(const char* command, const OutputFile& file, const std::string& out, int error) {
    std::fprintf(stderr, "tarvex-cli %s: cannot write %s\n", command,
                 OutputErrorText(file, out, error ? error : EIO).c_str());
}

bool OutputFolderExists(const char* command, const std::string& out) {
    if (out == "-") return true;
    std::string final;
    if (!FollowLinks(out, final)) final = out;
    const size_t slash = final.rfind('/');
    if (slash == std::string::npos) return true;
    // The slash stays in, so that a file directly under the root tests "/" and not an empty path.
    const std::string folder = final.substr(0, slash + 1);
    struct stat st;
    if (stat(folder.c_str(), &st) == 0) return true;
    // Saved at once, because the calls that build the message may change errno.
    const int error = errno;
    std::fprintf(stderr, "tarvex-cli %s: cannot write %s: %s%s\n", command, folder.c_str(), ErrorText(error).c_str(),
                 error == ENOENT ? " (the folder does not exist)" : "");
    return false;
}

bool WaveOutputUsable(const char* command, const std::string& out) {
    if (!OutputFolderExists(command, out)) return false;
    std::string final;
    if (!FollowLinks(out, final)) return true; // the save reports it
    struct stat st;
    if (stat(final.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return true;
    // A device, a FIFO, a socket: the data would be lost or cut, and the
    // saved file is read back as the document.
    std::fprintf(stderr,
                 "tarvex-cli %s: cannot write %s: it is no regular file (a wave file is written out of order and "
                 "read back)\n",
                 command, out.c_str());
    return false;
}

// A rate of 0 gives 0 and not an infinity; 500 points at 1000 a second give 0.5.
double SecondsOf(uint64_t t, uint32_t rate) { return rate ? double(t) / double(rate) : 0.0; }

// Queues the note and returns without waiting for it to be handled. The lock ends before the
// wake-up, so the woken thread does not run into it.
void QueuedFrameSink::SendFrameNotify(uint32_t code, int64_t lParam) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.push_back({code, lParam});
    }
    cv_.notify_all();
}

void QueuedFrameSink::PostFrameNotify(uint32_t code, int64_t lParam) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posted_.push_back({code, lParam});
    }
    cv_.notify_all();
}

// The predicate covers spurious wake-ups and notes queued before the call. A timeout of 0 just
// looks; nullopt means both queues were empty.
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
    used_.assign(args_.size(), false);
    optionsEnd_ = args_.size();
    for (size_t i = 0; i < args_.size(); ++i)
        if (args_[i] == "--") {
            optionsEnd_ = i;
            used_[i] = true;
            break;
        }
}

bool Args::Flag(const std::string& name) {
    for (size_t i = 0; i < optionsEnd_; ++i)
        if (!used_[i] && args_[i] == name) {
            used_[i] = true;
            return true;
        }
    return false;
}

// Takes the first unused occurrence: "--step 5" marks two arguments, "--step=5" one. "--step="
// gives an empty string, which ParseInt refuses.
std::optional<std::string> Args::Value(const std::string& name) {
    for (size_t i = 0; i < optionsEnd_; ++i) {
        if (used_[i]) continue;
        if (args_[i] == name) {
            used_[i] = true;
            if (i + 1 >= optionsEnd_) {
                error = true;
                errorText = "option " + name + " needs a value";
                return std::nullopt;
            }
            // Marked as well, or Positional would return the value as a file name.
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
    for (size_t i = 0; i < optionsEnd_; ++i)
        if (!used_[i] && args_[i].rfind("--", 0) == 0) out.push_back(args_[i]);
    return out;
}

// Ask for this after the options: until Value has claimed it, the 5 in "--step 5" counts as a
// file.
std::vector<std::string> Args::Positional() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < args_.size(); ++i)
        if (!used_[i] && (i > optionsEnd_ || args_[i].rfind("--", 0) != 0)) out.push_back(args_[i]);
    return out;
}

std::string JsonString(const std::string& raw) {
    // Names and comments come from files: JSON text is always UTF-8.
    return JsonQuoted(TextFromFile(raw));
}

std::string JsonNumber(double v) { return std::isfinite(v) ? GeneralText(v, 9) : std::string("null"); }

// Text after the digits makes it fail, as in "12x"; out may have been written even then.
bool ParseInt(const std::string& s, long long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtoll(s.c_str(), &end, 10);
    return end && *end == '\0';
}

bool ParseDouble(const std::string& s, double& out) {
    // No blanks around it: an argument is the number alone.
    if (s.empty() || s.front() == ' ' || s.back() == ' ' || s.front() == '\t' || s.back() == '\t') return false;
    return ReadNumber(s, out);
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
    if (out == "-" || !SameFile(in, out)) return true;
    std::fprintf(stderr, "tarvex-cli %s: the output must be another file than the input\n", command);
    return false;
}

namespace {
std::atomic<bool> stopRequested{false};
extern "C" void OnStopSignal(int) { stopRequested.store(true); }
} // namespace

StopRequests::StopRequests() {
    // Cleared before the handlers go in, so that an old request does not count and a signal that
    // arrives right afterwards is not wiped out.
    stopRequested.store(false);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGTERM, &sa, &oldTerm_);
}

StopRequests::~StopRequests() {
    // Puts back the handlers found at construction, so a later Ctrl+C acts as it did before.
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
}

bool StopRequests::Requested() const { return stopRequested.load(); }

} // namespace tarvex::cli
