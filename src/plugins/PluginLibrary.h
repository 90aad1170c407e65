#pragma once
// Finding and loading plug-ins, and the host's side of the callback that
// plug-ins call. No Qt here: the bar and the windows are in PluginHost.
//
// A plug-in lives in a folder of its own under "Plugins" in the program
// folder; the first *.so of that folder in sorted order is its library. It is
// known everywhere (menu, presets) by "<folder>/<file>.so" relative to
// "Plugins".
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/PluginContract.h"
#include "storage/Presets.h"

namespace tarvex {

// The "Plugins" folder of the program folder (absolute, with a slash).
std::string PluginsFolder();

// "<folder>/<library>.so" for every sub-folder of `pluginsFolder` that holds a
// *.so file, folders and files in sorted order. Hidden folders and files are
// skipped, and so is a library that TrustedPluginPath refuses.
std::vector<std::string> DiscoverPlugins(const std::string& pluginsFolder);

// The real path (links resolved) of `relative` in `pluginsFolder` when the
// library may be loaded: it lies inside the folder, is a regular file owned
// by root or by the user, and no one else may write it. Empty, with the
// reason, otherwise.
std::string TrustedPluginPath(const std::string& pluginsFolder, const std::string& relative,
                              std::string* why = nullptr);

// A path as stored in a preset: backslashes read as slashes.
std::string NormalisePluginPath(std::string path);

// The language plug-ins pick their texts in: string 61253 of the program
// read as hexadecimal, 0x409 when it does not parse.
uint16_t InterfaceLanguage();

// A loaded plug-in library; unloaded when destroyed.
class PluginLibrary {
public:
    // Loads `absolutePath` (RTLD_NOW | RTLD_LOCAL); null with a reason when
    // it is not absolute, cannot be loaded or exports no "PluginProc".
    static std::unique_ptr<PluginLibrary> Open(const std::string& absolutePath, std::string* error = nullptr);
    // Loads `relative` of `pluginsFolder` by its trusted path, else null.
    static std::unique_ptr<PluginLibrary> OpenInFolder(const std::string& pluginsFolder, const std::string& relative,
                                                       std::string* error = nullptr);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    PluginProcFn Proc() const { return proc_; }
    PluginReportFn Report() const { return report_; }
    // String `id` in `language`, else in English; empty when it has none.
    std::string String(uint16_t language, uint16_t id) const;
    const std::string& Path() const { return path_; }

private:
    PluginLibrary() = default;
    void* handle_ = nullptr;
    PluginProcFn proc_ = nullptr;
    PluginReportFn report_ = nullptr;
    const PluginString* strings_ = nullptr;
    std::string path_;
};

// The name a plug-in is listed under: its string 1, else its folder's name.
std::string PluginDisplayName(const PluginLibrary& library, const std::string& relativePath, uint16_t language);

// ---------------------------------------------------------------------------
// Configure requests

// What HOST_CONFIGURE asks for, as the head of a preset record: mode (step
// bits and digital bit), channel count, averaging and the channel records.
struct ConfigureRequest {
    uint64_t session = 0; // the plug-in session that sent it
    uint32_t param = 0;
    UserPresetRecord record;
};

// The request for `param` with channel records from `records` (channel count
// x 74 bytes), else from `pending` (a preset's 592-byte block), else none.
// False for a channel count other than 1, 2, 4 or 8.
bool BuildConfigureRequest(uint32_t param, const uint8_t* records, const uint8_t* pending, ConfigureRequest& out);

// Where HOST_CONFIGURE posts its requests; implemented by the host, which
// handles them later on the GUI thread.
class PluginRequestSink {
public:
    virtual ~PluginRequestSink() = default;
    // Called on any thread; must only queue.
    virtual bool PostConfigure(std::unique_ptr<ConfigureRequest> request) = 0;
};

// The process-wide state the host callback works with (the callback has no
// context argument). One plug-in session runs at a time.
class PluginCallbackState {
public:
    static PluginCallbackState& Instance();
    // Opens a new session before PLUGIN_START; requests are tagged with it.
    uint64_t Begin(PluginRequestSink* sink);
    // Ends the session: later requests are dropped.
    void End();
    uint64_t Session() const;
    // The running preset's channel records while a preset is applied (592
    // bytes), or none.
    void SetPendingChannelRecords(const uint8_t* block);
    // Set by HOST_CONFIGURE when a request was posted.
    std::atomic<bool> active{false};

    intptr_t Configure(uint32_t param, const uint8_t* records);

private:
    PluginCallbackState() = default;
    mutable std::mutex mutex_;
    PluginRequestSink* sink_ = nullptr;
    uint64_t session_ = 0;
    uint64_t nextSession_ = 1;
    bool havePending_ = false;
    std::array<uint8_t, PRESET_CHANNEL_BLOCK_BYTES> pending_{};
};

// The host callback handed to plug-ins.
extern "C" intptr_t TarvexHostCallback(uint32_t code, uint32_t param, void* data);

} // namespace tarvex
