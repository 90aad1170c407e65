#pragma once
// The test plug-in's controls and what it saw, shared with the tests: a test
// opens the same library file the host loads and reaches the one instance
// through the exported TestPluginControl().
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct TestPluginControl {
    // Answers.
    int32_t startResult = 0x7;   // capability bits, or negative to fail
    bool nullWindow = false;     // PLUGIN_START hands back no window
    bool noDataProc = false;
    bool configureOnStart = true;
    uint32_t configureParam = (1u << 5) | 10u; // 2 channels, step 10, averaging on
    bool configureWithRecords = false;         // own records (else null: the preset's)
    enum class DataMode { ConsumeAll, KeepNothingShown, Hostile } dataMode = DataMode::ConsumeAll;
    int32_t drawResult = 2;      // the time factor
    std::vector<uint8_t> settings{1, 2, 3, 4, 5}; // the blob (empty: none)
    bool callbackFromData = false; // format a value from the processing thread

    // What it saw (under `mutex`).
    std::mutex mutex;
    std::vector<std::string> events;
    uint16_t language = 0;
    std::vector<uint8_t> startBlob;
    std::vector<uint8_t> stopRecords;
    int64_t frames = 0;
    int draws = 0;
    int32_t lastZeroLine = 0, lastScroll = 0;
    double lastVoltsPerPixel = 0;
    intptr_t configureResult = -1;
    std::string formatted;   // HOST_FORMAT_VALUE of 1.5 V on the GUI thread
    std::string formattedNull; // ... with a null value
    std::string formattedOnData; // ... on the processing thread
    bool windowAlive = false;

    void Log(std::string e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(e));
    }
    // Read by the tests while the processing thread writes.
    int64_t Frames() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
    void SetDataMode(DataMode mode) {
        std::lock_guard<std::mutex> lock(mutex);
        dataMode = mode;
    }
    int Draws() {
        std::lock_guard<std::mutex> lock(mutex);
        return draws;
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex);
        *this = TestPluginControl{};
    }
    TestPluginControl() = default;
    TestPluginControl& operator=(const TestPluginControl& o) {
        startResult = o.startResult; nullWindow = o.nullWindow; noDataProc = o.noDataProc;
        configureOnStart = o.configureOnStart; configureParam = o.configureParam;
        configureWithRecords = o.configureWithRecords; dataMode = o.dataMode; drawResult = o.drawResult;
        settings = o.settings; callbackFromData = o.callbackFromData; events = o.events; language = o.language;
        startBlob = o.startBlob; stopRecords = o.stopRecords; frames = o.frames; draws = o.draws;
        lastZeroLine = o.lastZeroLine; lastScroll = o.lastScroll; lastVoltsPerPixel = o.lastVoltsPerPixel;
        configureResult = o.configureResult; formatted = o.formatted; formattedNull = o.formattedNull;
        formattedOnData = o.formattedOnData; windowAlive = o.windowAlive;
        return *this;
    }
};

// The overlay the plug-in draws: a 12 x 12 square of this colour at the
// plot's top left (+10, +10).
constexpr uint32_t kTestOverlayColour = 0xFF12AB34;
// The control id of its button; its string is "Test prompt\nTest tip".
constexpr int kTestButtonId = 2001;

extern "C" TestPluginControl* TestPluginControlBlock();
