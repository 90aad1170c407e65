#pragma once
// Glue between the engine and a terminal: messages on stderr, the reader
// thread's notifications queued for the main loop, the user's profile.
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

namespace tarvex::cli {

class StderrNotice : public UserNotice {
public:
    void ShowMessage(unsigned id, const std::string& text, MessageIcon icon) override;
    int Count() const { return count_; }

private:
    int count_ = 0;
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

bool ParseInt(const std::string& s, long long& out);
bool ParseDouble(const std::string& s, double& out);

} // namespace tarvex::cli
