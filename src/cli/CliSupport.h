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
#include "platform/Settings.h"
#include "platform/Strings.h"
#include "acquisition/ScopeWnd.h"
#include "storage/DocumentUi.h"
#include "storage/WaveDocument.h"

namespace tarvex::cli {

class StderrNotice : public UserNotice {
public:
    void ShowMessage(unsigned id, const std::string& text, MessageIcon icon) override;
    int Count() const { return count_; }

private:
    int count_ = 0;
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
    ProgressSink progress;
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

// Simple option scanner: "--name value" and "--flag".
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
// (the same file under any name or through a link).
bool DistinctOutput(const char* command, const std::string& in, const std::string& out);

// "tarvex-cli COMMAND: text" and the pointer to --help; exit code 2.
int Usage(const char* command, const std::string& text);
// Prints `text` when --help or -h was given.
bool HelpAsked(Args& args, const char* text);

// An engine without an instrument for the file commands: a scope object and
// a document that only reads its input.
struct FileEngine {
    FileEngine() { doc.readOnlyInput = true; }
    MemorySettingsStore profile;
    CliDocumentUi ui;
    CScopeWnd scope{&profile, nullptr};
    CWaveDocument doc{scope, ui};
};

bool ParseInt(const std::string& s, long long& out);
std::string JsonString(const std::string& s);
std::string JsonNumber(double v);
bool ParseDouble(const std::string& s, double& out);

} // namespace tarvex::cli
