/*
 * Lets a test hand a script and a few samples to ScriptRunner and look at what came out. The Pack
 * functions turn per-channel samples into raw bytes, MakeRecording wraps those bytes in a
 * recording, and RunScript runs a script on it with one RecordingSink serving as both sinks.
 * ScriptEnded wakes the caller blocked in WaitEnd. The raw bytes are borrowed, so they must
 * outlive the run.
 */
#pragma once
// Scripts run headless over small recordings held in memory: a sink that
// keeps the report and the markers and answers Configure from a table.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "scripting/ScriptRunner.h"

namespace tarvex::test {

class RecordingSink : public ScriptSink, public ScriptEndSink {
public:
    void Entering() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++entered;
    }
    void ReportOut(const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex);
        report += text;
    }
    bool SetMarker(int64_t position, const std::string& comment) override {
        std::lock_guard<std::mutex> lock(mutex);
        markers.push_back({position, comment});
        return true;
    }
    bool Configure(const std::string&, std::vector<ConfigItem>& items) override {
        // Comes before the lock, so the wait doesn't hold the mutex. abortFlag is dereferenced
        // here and must be set before a script that reaches Configure is started.
        if (blockConfigure) {
            // Waits as a dialog does until the script is aborted.
            while (!abortFlag->load(std::memory_order_acquire))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex);
        // Copied before the answers go in, so `shown` keeps what the script offered, cancelled
        // calls included.
        shown.push_back(items);
        if (cancel) return false;
        // An item without an answer keeps its value; the first answer that ApplyConfigInput
        // refuses ends the call with false.
        for (ConfigItem& item : items)
            if (auto it = answers.find(item.name); it != answers.end() && !ApplyConfigInput(item, it->second))
                return false;
        return true;
    }
    void ScriptEnded(const ScriptResult& r) override {
        std::lock_guard<std::mutex> lock(mutex);
        result = r;
        ended = true;
        cv.notify_all();
    }
    bool WaitEnd(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers an end that came before the wait. `ended` stays set, so a sink used
        // for a second run needs it cleared first.
        return cv.wait_for(lock, timeout, [this] { return ended; });
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::string report;
    std::vector<std::pair<int64_t, std::string>> markers;
    std::map<std::string, std::string> answers;
    std::vector<std::vector<ConfigItem>> shown;
    bool cancel = false;
    bool blockConfigure = false;
    const std::atomic<bool>* abortFlag = nullptr;
    int entered = 0;
    bool ended = false;
    ScriptResult result;
};

struct RunOutput {
    ScriptResult result;
    std::string report;
    std::vector<std::pair<int64_t, std::string>> markers;
};

inline RunOutput RunScript(const std::string& text, const ScriptRecording& rec,
                           ScriptLanguage language = ScriptLanguage::JScript,
                           std::map<std::string, std::string> answers = {}) {
    RecordingSink sink;
    sink.answers = std::move(answers);
    ScriptRunner runner(sink, sink);
    runner.Start(text, language, rec, std::chrono::milliseconds(0));
    EXPECT_TRUE(sink.WaitEnd(std::chrono::seconds(60)));
    // The sink's fields are read below without its mutex, so the run has to be over first.
    runner.Join();
    return {sink.result, sink.report, sink.markers};
}

// 12-bit samples (codes 0..4095 as signed left-aligned values) of interleaved
// channels, packed two in three bytes.
inline std::vector<uint8_t> Pack12Frames(const std::vector<std::vector<int16_t>>& channels) {
    std::vector<int16_t> flat;
    for (size_t f = 0; f < channels[0].size(); ++f)
        for (const auto& c : channels) flat.push_back(c[f]);
    // A zero sample completes the last pair, as the loop reads flat[i + 1].
    if (flat.size() % 2) flat.push_back(0);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < flat.size(); i += 2) {
        const uint16_t a = uint16_t(flat[i]), b = uint16_t(flat[i + 1]);
        out.push_back(uint8_t(a >> 8));
        out.push_back(uint8_t(b >> 8));
        // The third byte holds a's bits 7 to 4 above b's. 1600 (0x0640) and 800 (0x0320) give 06
        // 03 42. The low four bits are dropped, so only multiples of 16 survive unchanged.
        out.push_back(uint8_t((a & 0xF0) | ((b >> 4) & 0x0F)));
    }
    return out;
}

// 10-bit samples, four in five bytes (the fifth holds the low bits).
inline std::vector<uint8_t> Pack10Frames(const std::vector<std::vector<int16_t>>& channels) {
    std::vector<int16_t> flat;
    for (size_t f = 0; f < channels[0].size(); ++f)
        for (const auto& c : channels) flat.push_back(c[f]);
    while (flat.size() % 4) flat.push_back(0);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < flat.size(); i += 4) {
        uint8_t low = 0;
        // The first sample's two low bits go to the bottom of the fifth byte, the others follow
        // from the top down. 0, 640, 1280, 1920 have low bits 0, 2, 0, 2 and give 00 02 05 07 88.
        const int shifts[4] = {0, 6, 4, 2};
        for (int k = 0; k < 4; ++k) {
            const uint16_t s = uint16_t(flat[i + k]);
            out.push_back(uint8_t(s >> 8));
            low |= uint8_t(((s >> 6) & 3) << shifts[k]);
        }
        out.push_back(low);
    }
    return out;
}

// Keeps a pointer into `raw`, so the caller's vector must stay alive and unresized. All eight
// channel entries get defaults, whatever `channels` says.
inline ScriptRecording MakeRecording(int format, uint32_t channels, const std::vector<uint8_t>& raw) {
    ScriptRecording r;
    r.format = format;
    r.channelCount = channels;
    r.sampleRate = 1000;
    r.raw = raw.data();
    r.rawLength = raw.size();
    for (uint32_t c = 0; c < 8; ++c) {
        r.name[c] = "Ch" + std::to_string(c + 1);
        r.stepMillivolts[c] = 1.0f;
        r.inputDivider[c] = 1;
        r.zeroOffset[c] = 0;
        r.line[c] = uint8_t(c);
    }
    return r;
}

} // namespace tarvex::test
