#pragma once
// Glue between the engine and a terminal: messages on stderr, the reader
// thread's notifications queued for the main loop, the user's profile.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/Notify.h"
#include "platform/OutputFile.h"
#include "platform/Settings.h"
#include "platform/Strings.h"
#include "acquisition/ScopeWnd.h"
#include "storage/DocumentUi.h"
#include "storage/Progress.h"
#include "storage/WaveDocument.h"

namespace tarvex::cli {

class StderrNotice : public UserNotice {
public:
    void ShowMessage(unsigned id, const std::string& text, MessageIcon icon) override;
    int Count() const { return count_; }
    // The file being opened: "Failure to open file" then names it and the
    // system's reason.
    std::string input;

private:
    int count_ = 0;
};

// "Failure to open file: rec.mwf: No such file or directory": the message,
// the file and why the system could not open it (when it can open it, the
// file's content is at fault and no reason is added).
std::string OpenFailureText(const std::string& message, const std::string& path);

// Progress of long work on standard error, only when that is a terminal: a
// percentage and the rate, at most ten times a second, erased at the end.
// Anywhere else (a pipe, a file) it prints nothing.
class TerminalProgress : public ProgressSink {
public:
    // `unit` names what the rate counts ("MB" for bytes), `unitSize` how
    // many of the counted things make one unit.
    explicit TerminalProgress(std::string label, std::string unit = "MB", double unitSize = 1e6, int fd = 2);
    ~TerminalProgress() override { End(); }
    // The document's file work: steps of 64 KiB.
    void Begin(unsigned textId, uint64_t steps) override;
    bool Step(int percent) override;
    void End() override;
    // `done` of `total` counted things.
    void Update(uint64_t done, uint64_t total);
    // A share of the work (0..1) and the things counted so far, for work
    // measured in one thing and counted in another (a recording's time).
    void Report(double fraction, double amount);
    void SetLabel(std::string label) { label_ = std::move(label); }
    // No progress at all (the output itself goes to the terminal).
    void Disable() { active_ = false; }
    bool Active() const { return active_; }

private:
    std::string label_, unit_;
    double unitSize_;
    int fd_;
    bool active_, shown_ = false;
    uint64_t steps_ = 0;
    std::chrono::steady_clock::time_point start_, last_;
};

// The document operations' questions, answered from the command line: the
// save dialog gives the output chosen by the options, questions get the
// preset answer, progress goes nowhere.
class CliDocumentUi : public DocumentUi {
public:
    void ShowMessage(unsigned id, const std::string& text, MessageIcon icon) override {
        notice.ShowMessage(id, text, icon);
    }
    Answer Ask(unsigned, const std::string&, bool) override { return answer; }
    bool AskSavePath(SaveChoice& choice) override {
        if (save.path.empty()) return false;
        choice = save;
        return true;
    }
    bool AskPresetName(std::string& name, std::string& location, const std::vector<std::string>&) override {
        if (presetName.empty()) return false;
        name = presetName;
        location = presetLocation;
        return true;
    }
    ProgressSink& Progress() override { return progress; }
    int Messages() const { return notice.Count(); }

    StderrNotice notice;
    Answer answer = Answer::No;
    SaveChoice save;
    std::string presetName, presetLocation;
    TerminalProgress progress{"tarvex-cli"};
};

struct FrameNote {
    uint32_t code;
    int64_t lParam;
};

// Queues WM_FRAME_NOTIFY for the main loop; sent notes go ahead of posted
// ones, as a sent message is handled before the queue.
class QueuedFrameSink : public FrameNotifySink {
public:
    void SendFrameNotify(uint32_t code, int64_t lParam) override;
    void PostFrameNotify(uint32_t code, int64_t lParam) override;
    std::optional<FrameNote> Wait(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<FrameNote> sent_, posted_;
};

// The user's profile (read only: the tool never rewrites it).
std::string ProfilePath();
void LoadProfile(MemorySettingsStore& store);

// Simple option scanner: "--name value", "--name=value" and "--flag"; after
// "--" every argument is a file.
class Args {
public:
    Args(int argc, char** argv, int first);
    bool Flag(const std::string& name);
    std::optional<std::string> Value(const std::string& name);
    // Leftover arguments that no query took; reported as errors.
    std::vector<std::string> Unused() const;
    std::vector<std::string> Positional() const;
    bool error = false;
    std::string errorText;

private:
    std::vector<std::string> args_;
    std::vector<bool> used_;
    size_t optionsEnd_; // the index of "--", or the number of arguments
};

// SIGINT and SIGTERM set a flag while it lives, instead of ending the process.
class StopRequests {
public:
    StopRequests();
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;
    bool Requested() const;

private:
    struct sigaction oldInt_ {}, oldTerm_ {};
};

// False, with the reason for the user, when the output would be the input
// (the same file under any name or through a link). "-" (standard output)
// is never an input.
bool DistinctOutput(const char* command, const std::string& in, const std::string& out);

// "tarvex-cli COMMAND: cannot write OUT: reason", naming the missing folder
// when that is why.
void WriteFailed(const char* command, const OutputFile& file, const std::string& out, int error);

// False, with the folder named for the user, when the folder `out` would be
// written into does not exist (checked before long work starts).
bool OutputFolderExists(const char* command, const std::string& out);
// The same for a wave file output, which is written out of order and read
// back as the document: false, with the reason, when `out` exists and is no
// regular file (a device, a FIFO, a socket), before anything is written.
bool WaveOutputUsable(const char* command, const std::string& out);

// Writes all of `data` to `fd`; false with errno set.
bool WriteAllTo(int fd, const void* data, size_t size);

// "tarvex-cli COMMAND: text" and the pointer to --help; exit code 2.
int Usage(const char* command, const std::string& text);
// Prints `text` when --help or -h was given.
bool HelpAsked(Args& args, const char* text);

// An engine without an instrument for the file commands: a scope object and
// a document that only reads its input.
struct FileEngine {
    FileEngine() { doc.readOnlyInput = true; }
    // Opens the input; a failure names the file and the system's reason.
    bool Open(const std::string& path) {
        ui.notice.input = path;
        return doc.OpenWaveFile(path);
    }
    MemorySettingsStore profile;
    CliDocumentUi ui;
    CScopeWnd scope{&profile, nullptr};
    CWaveDocument doc{scope, ui};
};

bool ParseInt(const std::string& s, long long& out);
// A text from a file (any of the encodings TextFromFile knows) as a JSON
// string literal.
std::string JsonString(const std::string& s);
// Nine significant digits; NaN and infinities as null.
std::string JsonNumber(double v);
// A number with '.' as the decimal point, whatever the locale.
bool ParseDouble(const std::string& s, double& out);
// The seconds of time point `t` at `rate` points a second.
double SecondsOf(uint64_t t, uint32_t rate);

} // namespace tarvex::cli
