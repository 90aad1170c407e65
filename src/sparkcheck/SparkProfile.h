#pragma once
// The ignition tester's INI file. The user's copy (under the config folder)
// is read and written; a file shipped beside the library supplies what the
// user's copy lacks: the defaults and the "User Types" list. Every write reads
// the user's copy afresh, changes its keys and replaces it whole, so edits
// made meanwhile by hand are kept and a failed write leaves it as it was.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/PluginContract.h"
#include "sparkcheck/IgnitionSettings.h"

namespace tarvex {
class IniFile;
}

namespace sparkcheck {

// The plug-in always configures two channels, so stored channel records are
// exactly two host records long.
constexpr size_t kChannelRecordsBytes = 2 * PLUGIN_CHANNEL_RECORD_BYTES;

struct StoredProfile {
    IgnitionSettings settings; // clamped
    bool displayMask = true;
    bool displaySignalParameters = true;
    std::vector<uint8_t> channelRecords; // empty or kChannelRecordsBytes
    std::string engineType;              // the firing order last chosen, or empty
};

class SparkProfile {
public:
    SparkProfile(std::string userPath, std::string shippedPath)
        : user_(std::move(userPath)), shipped_(std::move(shippedPath)) {}

    StoredProfile Load() const;
    // The "User Types" entries with a valid firing order (IsFiringOrder), in
    // file order; lines with an empty value are skipped silently.
    std::vector<std::pair<std::string, std::string>> UserTypes() const;

    bool SaveDisplayFlags(bool displayMask, bool displaySignalParameters) const;
    // Only records of exactly kChannelRecordsBytes are stored.
    bool SaveChannelRecords(const uint8_t* records, size_t size) const;
    bool SaveSettings(const IgnitionSettings& s) const;
    // The firing-order text of the chosen engine type.
    bool SaveEngineType(const std::string& order) const;

    // The same from files already read: the user's copy and the shipped one.
    static StoredProfile Read(const tarvex::IniFile& user, const tarvex::IniFile& shipped);
    static std::vector<std::pair<std::string, std::string>> UserTypesOf(const tarvex::IniFile& user,
                                                                        const tarvex::IniFile& shipped);

    const std::string& UserPath() const { return user_; }
    const std::string& ShippedPath() const { return shipped_; }

private:
    bool Update(const std::function<bool(tarvex::IniFile&)>& change) const;

    std::string user_, shipped_;
};

// Section and key names of the file.
namespace ini {
constexpr const char* kSync = "Synchronization";
constexpr const char* kLimits = "Signal limits";
constexpr const char* kScope = "Scope settings";
constexpr const char* kUserTypes = "User Types";
constexpr const char* kDisplayMask = "Display mask";
constexpr const char* kDisplayParameters = "Display signal parameters";
constexpr const char* kChannelsSize = "Channels settings size";
constexpr const char* kChannels = "Channels settings";
constexpr const char* kEngineType = "Engine type";
} // namespace ini

} // namespace sparkcheck
