// The ignition tester as a Tarvex plug-in: the exports of the contract and
// the state of the one running instance. Nothing but PluginProc,
// PluginStrings (Texts.cpp) and PluginReport leaves the library.
#include <dlfcn.h>

#include <QApplication>
#include <QPainter>
#include <QPointer>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "plugins/PluginContract.h"
#include "sparkcheck/IgnitionAnalysis.h"
#include "sparkcheck/Overlay.h"
#include "sparkcheck/SparkProfile.h"
#include "sparkcheck/ToolBar.h"

#define SPARKCHECK_EXPORT extern "C" __attribute__((visibility("default")))

SPARKCHECK_EXPORT int32_t PluginProc(uint32_t code, uint32_t param, void* data);
SPARKCHECK_EXPORT const char* PluginReport(void);

namespace sparkcheck {
namespace {

// Two channels, extremes kept instead of averages, the fastest time base.
constexpr uint32_t kConfiguration = (1u << PLUGIN_CONFIG_CHANNELS_SHIFT) | PLUGIN_CONFIG_KEEP_EXTREMES | 0u;
// Time base, averaging and synchronization are the plug-in's while it runs.
constexpr int32_t kCapabilities = PLUGIN_CAP_TIME_BASE | PLUGIN_CAP_AVERAGING | PLUGIN_CAP_SYNC;

struct Plugin {
    IgnitionAnalysis analysis;
    std::shared_ptr<const SparkProfile> profile;
    HostCallbackFn host = nullptr;
    uint16_t language = PLUGIN_LANGUAGE_ENGLISH;
    QPointer<ToolBar> toolBar;
    std::string report;
    // While the Setup dialog is open: the level it shows (tenths of a kV).
    std::atomic<int32_t> levelPreview{0};
    // The overlay font's pixel size (a 24-pixel cell), found at the start.
    std::atomic<int> overlayPixels{18};

    ~Plugin() {
        // The host deletes the tool bar (and the information window with it)
        // with its bar before unloading the library; should one be left, it
        // goes now, while its code is still there.
        if (toolBar && QCoreApplication::instance()) delete toolBar.data();
    }
};

Plugin& Instance() {
    static Plugin plugin;
    return plugin;
}

int32_t DataProc(int32_t, PluginDataBlock* block) { return Instance().analysis.Process(block); }

// The INI file is named after the library: libsparkcheck.so -> sparkcheck.ini,
// shipped beside it and kept per user in the config folder.
std::shared_ptr<const SparkProfile> MakeProfile() {
    Dl_info info{};
    std::string folder, name = "sparkcheck";
    if (dladdr(reinterpret_cast<void*>(&PluginProc), &info) && info.dli_fname) {
        const std::string path = info.dli_fname;
        const size_t slash = path.rfind('/');
        folder = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
        name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
        if (name.rfind("lib", 0) == 0 && name.size() > 3) name.erase(0, 3);
    }
    name += ".ini";
    return std::make_shared<const SparkProfile>(tarvex::ConfigFolder() + name, folder.empty() ? "" : folder + name);
}

int32_t Start(PluginStartInfo* info) {
    if (!info) return -1;
    if (info->size != sizeof(PluginStartInfo) || info->contractVersion != TARVEX_PLUGIN_CONTRACT_VERSION)
        return PLUGIN_START_WRONG_RECORD; // the host names the record as the reason

    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return -1; // no widgets without it
    Plugin& p = Instance();
    p.host = info->hostCallback;
    p.language = info->interfaceLanguage;
    p.profile = MakeProfile();
    p.levelPreview = 0;
    p.overlayPixels = CellPixelSize(24, QFont::Medium);
    if (p.toolBar) delete p.toolBar.data(); // a host that did not delete the last one

    const StoredProfile stored = p.profile->Load();
    const bool fromBlob = info->settings && info->settingsSize == kSettingsBlobBytes;
    p.analysis.SetSettings(fromBlob ? FromBlob(static_cast<const uint8_t*>(info->settings)) : stored.settings);
    p.analysis.SetDisplayMask(stored.displayMask);
    p.analysis.SetDisplaySignalParameters(stored.displaySignalParameters);

    // The tool bar exists before the host is asked to configure, so a host
    // that configures at once finds the plug-in's window ready.
    p.analysis.SetZoomCylinder(-1);
    auto* toolBar = new ToolBar(static_cast<QWidget*>(info->window), p.analysis, p.profile, p.profile->UserTypes(),
                                p.language, p.levelPreview);
    p.toolBar = toolBar;
    p.analysis.SelectFiringOrder(toolBar->SelectedOrder());
    p.analysis.Reset(0, nullptr);
    p.report.clear();
    info->window = toolBar;
    info->dataProc = &DataProc;

    if (p.host) {
        const std::vector<uint8_t>& records = stored.channelRecords;
        void* data = fromBlob || records.empty() ? nullptr : const_cast<uint8_t*>(records.data());
        p.host(HOST_CONFIGURE, kConfiguration, data);
    }
    return kCapabilities;
}

int32_t Stop(uint32_t length, const void* records) {
    Plugin& p = Instance();
    if (p.profile) {
        p.profile->SaveDisplayFlags(p.analysis.DisplayMask(), p.analysis.DisplaySignalParameters());
        if (length != 0 && records) p.profile->SaveChannelRecords(static_cast<const uint8_t*>(records), length);
    }
    p.report.clear();
    p.report.shrink_to_fit();
    return 0;
}

// The overlay on the host's picture (processing thread, inside the host's
// store lock): drawn from one copy of the analysis' state.
int32_t Draw(PluginDrawInfo* d) {
    Plugin& p = Instance();
    const IgnitionView view = p.analysis.View();
    if (d && d->painter)
        DrawOverlay(*static_cast<QPainter*>(d->painter), *d, view, p.levelPreview.load(),
                    DrawingFont(p.overlayPixels.load(), QFont::Medium));
    return view.stats.slotDecimation;
}

int32_t GetSettings(uint32_t capacity, void* buffer) {
    if (capacity < kSettingsBlobBytes) return int32_t(kSettingsBlobBytes);
    if (!buffer) return -1;
    const auto blob = ToBlob(Instance().analysis.Settings());
    std::copy(blob.begin(), blob.end(), static_cast<uint8_t*>(buffer));
    return 0;
}

} // namespace
} // namespace sparkcheck

int32_t PluginProc(uint32_t code, uint32_t param, void* data) {
    using namespace sparkcheck;
    switch (code) {
    case PLUGIN_START: return Start(static_cast<PluginStartInfo*>(data));
    case PLUGIN_STOP: return Stop(param, data);
    case PLUGIN_RESET:
        if (param == PLUGIN_RESET_CHANGED || param == PLUGIN_RESET_DROPPED)
            Instance().analysis.Reset(int32_t(param), static_cast<const PluginDataBlock*>(data));
        else
            Instance().analysis.Reset(-1, nullptr);
        return 0;
    case PLUGIN_DRAW: return Draw(static_cast<PluginDrawInfo*>(data));
    case PLUGIN_GET_SETTINGS: return GetSettings(param, data);
    default: return -1;
    }
}

const char* PluginReport(void) {
    using namespace sparkcheck;
    Plugin& p = Instance();
    p.report = ReportJson(p.analysis.Snapshot());
    return p.report.empty() ? nullptr : p.report.c_str();
}
