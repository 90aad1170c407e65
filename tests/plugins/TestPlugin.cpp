// A plug-in for the host's tests: it exercises every code of the contract
// and notes what the host did.
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugins/PluginContract.h"
#include "TestPlugin.h"

namespace {

// Plays the plug-in's side of the host contract with answers a test chooses, and records the calls
// it gets. PluginProc dispatches on the code: PLUGIN_START checks the host's record, keeps its
// callback, builds the window and hands back DataProc, which takes frames from the host's ring.
// Both work from this one control block, which TestPluginControlBlock exports so that a test can
// set answers and read results. Its mutex is not recursive, and Log and Events lock it themselves,
// so neither may be called with it held.
TestPluginControl g_control;
HostCallbackFn g_host = nullptr;
QPointer<QWidget> g_window;
std::string g_report;

// Constructor and destructor keep windowAlive in step with the widget, so a test can tell whether
// it still exists, whoever deletes it. The button's controlId is the id of its row in
// PluginStrings.
class Window : public QWidget {
public:
    explicit Window(QWidget* parent) : QWidget(parent) {
        setObjectName("TestPluginWindow");
        resize(300, 40);
        auto* button = new QPushButton("Test", this);
        button->setObjectName("TestPluginButton");
        button->setProperty("controlId", kTestButtonId);
        button->setGeometry(4, 4, 80, 30);
        g_control.windowAlive = true;
    }
    ~Window() override { g_control.windowAlive = false; }
};

int32_t DataProc(int32_t, PluginDataBlock* b) {
    int32_t n = b->writePos - b->readPos;
    // The write position has wrapped: with 1000 input frames, read 900 and write 100 give -800,
    // then 200. Equal positions count as no frames.
    if (n < 0) n += b->inputFrames;
    TestPluginControl::DataMode mode;
    {
        std::lock_guard<std::mutex> lock(g_control.mutex);
        // Copied under the lock, so the switch below runs unlocked and a test may change the mode
        // meanwhile.
        mode = g_control.dataMode;
        g_control.frames += n;
        if (g_control.callbackFromData && g_host) {
            const double v = 0.25;
            g_control.formattedOnData = reinterpret_cast<const char*>(g_host(HOST_FORMAT_VALUE, HOST_UNIT_SECONDS,
                                                                              const_cast<double*>(&v)));
        }
    }
    switch (mode) {
    case TestPluginControl::DataMode::ConsumeAll:
        b->readPos = b->writePos;
        return 0;
    case TestPluginControl::DataMode::KeepNothingShown:
        return -1;
    case TestPluginControl::DataMode::Hostile:
        // A position outside the ring and a result of 1073741824, to show how the host copes with
        // nonsense.
        b->readPos = -12345;
        return 1 << 30;
    }
    return -1;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) TestPluginControl* TestPluginControlBlock() { return &g_control; }

// A const array has internal linkage in C++ unless declared extern, and could then not be found by
// name in the library. The row with the null text ends the table.
__attribute__((visibility("default"))) extern const PluginString PluginStrings[] = {
    {0x409, 1, "Test plug-in"},
    {0x405, 1, "Zkušební modul"},
    {0x409, kTestButtonId, "Test prompt\nTest tip"},
    {0, 0, nullptr},
};

__attribute__((visibility("default"))) const char* PluginReport(void) {
    std::lock_guard<std::mutex> lock(g_control.mutex);
    // Built in a global so that the returned pointer outlives the call; the next call overwrites
    // the text.
    g_report = "{\"frames\": " + std::to_string(g_control.frames) + ", \"draws\": " + std::to_string(g_control.draws) +
               "}";
    return g_report.c_str();
}

__attribute__((visibility("default"))) int32_t PluginProc(uint32_t code, uint32_t param, void* data) {
    switch (code) {
    case PLUGIN_START: {
        auto* info = static_cast<PluginStartInfo*>(data);
        // The order matters: null is ruled out before the size is read, and the size before the
        // version. A rejected record leaves the control block untouched.
        if (!info || info->size != sizeof(PluginStartInfo) || info->contractVersion != TARVEX_PLUGIN_CONTRACT_VERSION)
            return PLUGIN_START_WRONG_RECORD;
        {
            // The scope ends before Log, which would otherwise deadlock on the same mutex.
            std::lock_guard<std::mutex> lock(g_control.mutex);
            g_control.language = info->interfaceLanguage;
            const auto* blob = static_cast<const uint8_t*>(info->settings);
            // A null blob gives an empty range whatever settingsSize says.
            g_control.startBlob.assign(blob, blob ? blob + info->settingsSize : blob);
        }
        g_control.Log("start");
        // A run in another process can make the start fail.
        if (const char* answer = std::getenv("TARVEX_TEST_PLUGIN_START")) g_control.startResult = std::atoi(answer);
        g_host = info->hostCallback;
        auto* window = new Window(static_cast<QWidget*>(info->window));
        g_window = window;
        info->dataProc = g_control.noDataProc ? nullptr : &DataProc;
        const double volts = 1.5;
        g_control.formatted = reinterpret_cast<const char*>(g_host(HOST_FORMAT_VALUE, HOST_UNIT_VOLTS,
                                                                   const_cast<double*>(&volts)));
        g_control.formattedNull = reinterpret_cast<const char*>(g_host(HOST_FORMAT_VALUE, HOST_UNIT_VOLTS, nullptr));
        if (g_control.configureOnStart) {
            // Asked before the start's answer is known: a failed start drops it.
            static uint8_t records[8 * PLUGIN_CHANNEL_RECORD_BYTES];
            std::memset(records, 0, sizeof records);
            for (int c = 0; c < 8; ++c) {
                // Channel c takes input index 7 - c, so channel 0 gets 7 and channel 7 gets 0; the
                // reversed order differs from a plain one in every record.
                records[c * PLUGIN_CHANNEL_RECORD_BYTES + 0] = uint8_t(7 - c); // inputs 8, 7, ...
                records[c * PLUGIN_CHANNEL_RECORD_BYTES + 1] = 1;
                std::snprintf(reinterpret_cast<char*>(records + c * PLUGIN_CHANNEL_RECORD_BYTES + 10), 64, "T%d", c + 1);
            }
            g_control.configureResult =
                g_host(HOST_CONFIGURE, g_control.configureParam, g_control.configureWithRecords ? records : nullptr);
        }
        if (g_control.startResult < 0 || g_control.nullWindow) {
            // Deleting the widget also detaches it from the host's parent, so the parent will not
            // delete it again. With nullWindow and a non-negative startResult the start still
            // succeeds, only without a window.
            delete window;
            info->window = nullptr;
            return g_control.startResult;
        }
        info->window = window;
        return g_control.startResult;
    }
    case PLUGIN_STOP: {
        const auto* r = static_cast<const uint8_t*>(data);
        {
            std::lock_guard<std::mutex> lock(g_control.mutex);
            // Here param is the byte count of the records; null data leaves the list empty.
            g_control.stopRecords.assign(r, r ? r + param : r);
        }
        g_control.Log("stop " + std::to_string(param));
        // A run in another process (tarvex-cli) leaves what the plug-in saw
        // in a file.
        if (const char* notes = std::getenv("TARVEX_TEST_PLUGIN_EVENTS")) {
            if (FILE* f = std::fopen(notes, "w")) {
                // Events returns a copy taken under the lock, and the stop logged above is already
                // in it.
                for (const std::string& e : g_control.Events()) std::fprintf(f, "%s\n", e.c_str());
                std::fclose(f);
            }
        }
        return 0;
    }
    case PLUGIN_RESET:
        g_control.Log(param == PLUGIN_RESET_ENDED ? std::string(data ? "reset -1 with block" : "reset -1")
                                                  : "reset " + std::to_string(param));
        return 0;
    case PLUGIN_DRAW: {
        auto* info = static_cast<PluginDrawInfo*>(data);
        auto* painter = static_cast<QPainter*>(info ? info->painter : nullptr);
        // The painter is null whenever info is, so this one test covers both. Painting happens
        // before the lock is taken.
        if (painter) painter->fillRect(info->plotLeft + 10, info->plotTop + 10, 12, 12, QColor::fromRgba(kTestOverlayColour));
        std::lock_guard<std::mutex> lock(g_control.mutex);
        ++g_control.draws;
        if (info) {
            g_control.lastZeroLine = info->zeroLine[0];
            g_control.lastScroll = info->scrollOffset;
            g_control.lastVoltsPerPixel = info->voltsPerPixel[0];
        }
        return g_control.drawResult;
    }
    case PLUGIN_GET_SETTINGS: {
        std::lock_guard<std::mutex> lock(g_control.mutex);
        const uint32_t size = uint32_t(g_control.settings.size());
        if (size == 0) return 0;
        // The caller asks twice: with the default five bytes, a null buffer or a param below 5
        // returns 5, and a large enough buffer is filled and returns 0. An empty blob also returns
        // 0, with nothing copied.
        if (param < size || !data) return int32_t(size);
        std::memcpy(data, g_control.settings.data(), size);
        return 0;
    }
    default:
        return -1;
    }
}

} // extern "C"
