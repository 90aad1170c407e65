/*
 * Finds plug-in libraries on disk, checks where they lie and who may write them, loads them, and
 * takes the calls that a running plug-in makes back into the program. A relative path goes from
 * discovery through the path check to dlopen, and the resulting object owns the library handle.
 * Calls coming back carry no context, so they go through one process-wide state guarded by a
 * mutex. A session must be begun there before a configure request is accepted; each accepted
 * request is tagged with its session number and handed to the sink.
 */
#include "plugins/PluginLibrary.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/base/Formatting.h"
#include "platform/Paths.h"
#include "platform/Strings.h"

namespace tarvex {

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Sorting matters because readdir gives no fixed order, and the first match in a folder decides
// which library represents it. A folder that cannot be opened yields an empty list.
std::vector<std::string> SortedEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        names.emplace_back(e->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool EndsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
}

} // namespace

std::string PluginsFolder() {
    std::string folder = ProgramFolder();
    if (folder.empty() || folder[0] != '/') {
        // Plug-ins load by absolute paths only.
        char buf[4096];
        // An empty program folder resolves to the current directory. realpath drops the trailing
        // slash, so it is put back for the names appended below.
        if (realpath(folder.empty() ? "." : folder.c_str(), buf)) folder = std::string(buf) + "/";
    }
    // Installed, the libraries lie in lib/tarvex beside share/.
    if (!IsDirectory(folder + "Plugins") && IsDirectory(folder + "lib/tarvex/Plugins"))
        return folder + "lib/tarvex/Plugins/";
    return folder + "Plugins/";
}

std::vector<std::string> DiscoverPlugins(const std::string& pluginsFolder) {
    std::vector<std::string> list;
    for (const std::string& sub : SortedEntries(pluginsFolder)) {
        const std::string dir = pluginsFolder + sub;
        if (!IsDirectory(dir)) continue;
        for (const std::string& file : SortedEntries(dir)) {
            if (EndsWith(file, ".so") && IsRegularFile(dir + "/" + file)) {
                if (!TrustedPluginPath(pluginsFolder, sub + "/" + file).empty()) list.push_back(sub + "/" + file);
                // Leaves after the first match even when the path check refused it, so a second
                // library in the same folder is never tried in its place.
                break;
            }
        }
    }
    return list;
}

// Both paths are resolved before they are compared, so a link or ".." that leads out of the folder
// is judged by where it ends. `pluginsFolder` must end in a slash, as `relative` is appended
// directly.
std::string TrustedPluginPath(const std::string& pluginsFolder, const std::string& relative, std::string* why) {
    const auto refuse = [&](const std::string& reason) {
        if (why) *why = relative + ": " + reason;
        return std::string();
    };
    char base[PATH_MAX], real[PATH_MAX];
    if (!realpath(pluginsFolder.c_str(), base)) return refuse("no plug-in folder " + pluginsFolder);
    if (!realpath((pluginsFolder + relative).c_str(), real)) return refuse("not found");
    // The slash keeps a sibling from matching as a prefix: with base "/opt/Plugins",
    // "/opt/Plugins2/a.so" is refused.
    const std::string folder = std::string(base) + "/";
    const std::string path = real;
    if (path.compare(0, folder.size(), folder) != 0) return refuse("lies outside " + folder + " (" + path + ")");
    struct stat st {};
    if (lstat(real, &st) != 0 || !S_ISREG(st.st_mode)) return refuse("not a regular file");
    if (st.st_uid != 0 && st.st_uid != geteuid()) return refuse("owned by another user");
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return refuse("writable by others");
    return path;
}

std::unique_ptr<PluginLibrary> PluginLibrary::OpenInFolder(const std::string& pluginsFolder,
                                                           const std::string& relative, std::string* error) {
    const std::string path = TrustedPluginPath(pluginsFolder, relative, error);
    if (path.empty()) return nullptr;
    return Open(path, error);
}

std::string NormalisePluginPath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

uint16_t InterfaceLanguage() {
    unsigned value = 0;
    const std::string text = LoadText(IDS_LANGUAGE_ID);
    // "409" parses to 0x409, which is 1033. Text that is not hexadecimal, zero, or a value that
    // does not fit 16 bits gives English.
    if (std::sscanf(text.c_str(), "%x", &value) != 1 || value == 0 || value > 0xFFFF) return PLUGIN_LANGUAGE_ENGLISH;
    return uint16_t(value);
}

std::unique_ptr<PluginLibrary> PluginLibrary::Open(const std::string& absolutePath, std::string* error) {
    const auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return std::unique_ptr<PluginLibrary>();
    };
    if (absolutePath.empty() || absolutePath[0] != '/') return fail("not an absolute path: " + absolutePath);
    // Clears any older error, so the text read after a failed dlopen belongs to this load.
    dlerror();
    void* handle = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return fail(why ? why : "cannot be loaded");
    }
    // The object takes the handle before the symbols are looked up, so the failure return below
    // also closes the library through the destructor.
    std::unique_ptr<PluginLibrary> lib(new PluginLibrary);
    lib->handle_ = handle;
    lib->path_ = absolutePath;
    lib->proc_ = reinterpret_cast<PluginProcFn>(dlsym(handle, "PluginProc"));
    if (!lib->proc_) return fail("no PluginProc in " + absolutePath);
    // The report function and the string table are optional; a missing one stays null and does not
    // stop the load.
    lib->report_ = reinterpret_cast<PluginReportFn>(dlsym(handle, "PluginReport"));
    lib->strings_ = static_cast<const PluginString*>(dlsym(handle, "PluginStrings"));
    return lib;
}

PluginLibrary::~PluginLibrary() {
    if (handle_) dlclose(handle_);
}

// Returns a copy, so the text stays valid after the library is unloaded.
std::string PluginLibrary::String(uint16_t language, uint16_t id) const {
    const char* text = PluginLookupString(strings_, language, id);
    return text ? std::string(text) : std::string();
}

std::string PluginDisplayName(const PluginLibrary& library, const std::string& relativePath, uint16_t language) {
    std::string name = library.String(language, 1);
    if (!name.empty()) return name;
    // "Filter/filter.so" gives "Filter"; a path without a slash is returned whole, since find then
    // yields npos.
    return relativePath.substr(0, relativePath.find('/'));
}

// ---------------------------------------------------------------------------
// Configure requests

bool BuildConfigureRequest(uint32_t param, const uint8_t* records, const uint8_t* pending, ConfigureRequest& out) {
    // Bits 5-7 give log2 of the channel count; above 3 the records would not
    // fit the request.
    const uint32_t log2 = (param & PLUGIN_CONFIG_CHANNELS_MASK) >> PLUGIN_CONFIG_CHANNELS_SHIFT;
    if (log2 > 3) return false;
    UserPresetRecord& r = out.record;
    r = UserPresetRecord{};
    r.mode = uint16_t(param & (PLUGIN_CONFIG_STEP_MASK | PLUGIN_CONFIG_DIGITAL));
    r.channelCount = uint8_t(1u << log2);
    r.syncControl = 0;
    r.averaging = (param & PLUGIN_CONFIG_KEEP_EXTREMES) ? 0 : 1;
    const uint8_t* source = records ? records : pending;
    // Copies just the channels in use: a log2 of 2 means 4 channels and 4 x 74 = 296 bytes, and 8
    // channels fill the whole 592. With no source the records keep their default values.
    if (source) std::memcpy(r.channels.data(), source, size_t(r.channelCount) * PRESET_CHANNEL_BYTES);
    out.param = param;
    return true;
}

PluginCallbackState& PluginCallbackState::Instance() {
    static PluginCallbackState state;
    return state;
}

uint64_t PluginCallbackState::Begin(PluginRequestSink* sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = sink;
    // Numbers start at 1 and keep rising, so 0 can mean "no session" and a request still queued
    // from an earlier session can be told from a current one.
    session_ = nextSession_++;
    return session_;
}

void PluginCallbackState::End() {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = nullptr;
    session_ = 0;
    active = false;
}

uint64_t PluginCallbackState::Session() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_;
}

void PluginCallbackState::SetPendingChannelRecords(const uint8_t* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    havePending_ = block != nullptr;
    if (block)
        std::memcpy(pending_.data(), block, pending_.size());
    else
        pending_.fill(0);
}

// Returns 1 once the sink has taken the request, which does not mean the set-up has run, and 0
// when no session is open, the channel count is refused or the sink declines. The lock is held
// across PostConfigure, so End cannot clear the sink in the middle of a call; for the same reason
// the sink must not call back into this object on the same thread, as the mutex is not recursive.
intptr_t PluginCallbackState::Configure(uint32_t param, const uint8_t* records) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sink_ || session_ == 0) return 0;
    auto request = std::make_unique<ConfigureRequest>();
    if (!BuildConfigureRequest(param, records, havePending_ ? pending_.data() : nullptr, *request)) return 0;
    request->session = session_;
    if (!sink_->PostConfigure(std::move(request))) return 0;
    active = true;
    return 1;
}

extern "C" intptr_t TarvexHostCallback(uint32_t code, uint32_t param, void* data) {
    switch (code) {
    case HOST_CONFIGURE:
        return PluginCallbackState::Instance().Configure(param, static_cast<const uint8_t*>(data));
    case HOST_FORMAT_VALUE: {
        // One buffer per thread: the processing thread and the GUI thread
        // may both format at the same time.
        thread_local std::string text;
        // The returned pointer stays valid until the same thread formats again or ends, so a
        // plug-in that needs the text longer must copy it. Null data or an unknown unit gives an
        // empty string, not null.
        text.clear();
        if (data && param <= HOST_UNIT_HERTZ) {
            static constexpr UnitNames kUnits[] = {kVoltUnits, kTimeUnits, kFrequencyUnits};
            double value;
            // Copied bytewise because `data` need not be aligned for a double.
            std::memcpy(&value, data, sizeof value);
            // `param` indexes the table directly, so its order must follow the unit codes.
            text = FormatValueWithUnit(value, kUnits[param]);
        }
        return reinterpret_cast<intptr_t>(text.c_str());
    }
    default:
        return 0;
    }
}

} // namespace tarvex
