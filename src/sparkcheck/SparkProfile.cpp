/*
 * Merges the two INI layers into one StoredProfile and writes groups of keys back to the user's
 * copy. Load and UserTypes parse both files anew on each call and pass them to the static Read and
 * UserTypesOf. The Save methods hand a lambda to Update, which loads the user's copy, lets the
 * lambda change it and saves it only when the lambda reports success.
 */
#include "sparkcheck/SparkProfile.h"

#include "platform/IniFile.h"

namespace sparkcheck {

namespace {

using tarvex::IniFile;

// Ties an INI key to the field that holds its value, so Read and SaveSettings walk one table and
// cannot disagree about names.
struct Key {
    const char* section;
    const char* key;
    int32_t IgnitionSettings::*field;
};

// The size is spelled out: with fewer entries than 8 the rest would be null pointers, which both
// loops would still use.
const Key kSettingKeys[8] = {
    {ini::kSync, "Sync Channel", &IgnitionSettings::syncChannel},
    {ini::kSync, "Sync Level", &IgnitionSettings::syncLevel},
    {ini::kSync, "Strob Polarity", &IgnitionSettings::strobePolarity},
    {ini::kLimits, "Disruption voltage", &IgnitionSettings::disruptionVoltage},
    {ini::kLimits, "Min firing voltage", &IgnitionSettings::minFiringVoltage},
    {ini::kLimits, "Max firing voltage", &IgnitionSettings::maxFiringVoltage},
    {ini::kLimits, "Min firing time", &IgnitionSettings::minFiringTime},
    {ini::kLimits, "Max firing time", &IgnitionSettings::maxFiringTime},
};

// The user's copy first, then the shipped file, key by key.
struct Layers {
    const IniFile& user;
    const IniFile& shipped;
    // Presence alone decides: a key in the user's copy hides the shipped one whatever its value
    // is.
    const IniFile& For(const char* section, const char* key) const {
        return user.Has(section, key) ? user : shipped;
    }
    int32_t Int(const char* section, const char* key, int32_t def) const {
        return For(section, key).GetInt(section, key, def);
    }
};

struct Files {
    IniFile user, shipped;
    // The Load results are not looked at here, so reading goes on with whatever was loaded; an
    // empty shipped path leaves that layer empty.
    Files(const std::string& userPath, const std::string& shippedPath) {
        user.Load(userPath);
        if (!shippedPath.empty()) shipped.Load(shippedPath);
    }
};

} // namespace

StoredProfile SparkProfile::Read(const IniFile& user, const IniFile& shipped) {
    const Layers l{user, shipped};
    StoredProfile p;
    // The field's own initial value serves as the default, so a key found in neither file leaves
    // it unchanged. Clamping follows once all eight are in.
    for (const Key& k : kSettingKeys) p.settings.*k.field = l.Int(k.section, k.key, p.settings.*k.field);
    p.settings = Clamped(p.settings);
    p.displayMask = l.Int(ini::kLimits, ini::kDisplayMask, 1) != 0;
    p.displaySignalParameters = l.Int(ini::kLimits, ini::kDisplayParameters, 1) != 0;
    p.engineType = l.For(ini::kSync, ini::kEngineType).GetString(ini::kSync, ini::kEngineType, "");
    // An empty type makes the tool bar select the first entry of its list.
    if (!IsFiringOrder(p.engineType)) p.engineType.clear();

    // The records and their length come from the same file, and only a
    // structure of exactly the expected length that reads back intact counts.
    const IniFile& f = l.For(ini::kScope, ini::kChannelsSize);
    // A length missing from both files reads as 0, fails the comparison and leaves channelRecords
    // empty.
    if (f.GetInt(ini::kScope, ini::kChannelsSize, 0) == int32_t(kChannelRecordsBytes)) {
        // Read into a local buffer, so a failed GetStruct leaves nothing half filled in the
        // profile.
        std::vector<uint8_t> records(kChannelRecordsBytes);
        if (f.GetStruct(ini::kScope, ini::kChannels, records.data(), records.size()))
            p.channelRecords = std::move(records);
    }
    return p;
}

std::vector<std::pair<std::string, std::string>> SparkProfile::UserTypesOf(const IniFile& user,
                                                                           const IniFile& shipped) {
    // Unlike the settings, this list is not merged key by key: a section in the user's copy
    // replaces the shipped list whole, even if none of its entries is valid.
    const IniFile& f = user.HasSection(ini::kUserTypes) ? user : shipped;
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [key, value] : f.Entries(ini::kUserTypes))
        if (IsFiringOrder(value)) out.emplace_back(std::move(key), std::move(value));
    return out;
}

StoredProfile SparkProfile::Load() const {
    const Files f(user_, shipped_);
    return Read(f.user, f.shipped);
}

std::vector<std::pair<std::string, std::string>> SparkProfile::UserTypes() const {
    const Files f(user_, shipped_);
    return UserTypesOf(f.user, f.shipped);
}

bool SparkProfile::Update(const std::function<bool(IniFile&)>& change) const {
    IniFile f;
    bool missing = false;
    // A copy that exists but cannot be read is never replaced by a partial one.
    if (!f.Load(user_, &missing) && !missing) return false;
    // A change that fails skips Save, so the file on disk keeps its old contents.
    return change(f) && f.Save(user_);
}

bool SparkProfile::SaveDisplayFlags(bool displayMask, bool displaySignalParameters) const {
    return Update([&](IniFile& f) {
        return f.WriteInt(ini::kLimits, ini::kDisplayMask, displayMask ? 1 : 0) &&
               f.WriteInt(ini::kLimits, ini::kDisplayParameters, displaySignalParameters ? 1 : 0);
    });
}

bool SparkProfile::SaveEngineType(const std::string& order) const {
    // The same test as in Read, so an order that would be dropped on loading is not written.
    if (!IsFiringOrder(order)) return false;
    return Update([&](IniFile& f) { return f.WriteString(ini::kSync, ini::kEngineType, order); });
}

bool SparkProfile::SaveChannelRecords(const uint8_t* records, size_t size) const {
    if (!records || size != kChannelRecordsBytes) return false;
    return Update([&](IniFile& f) {
        // Length and records go into the same save, because Read accepts the records only with a
        // matching length.
        return f.WriteInt(ini::kScope, ini::kChannelsSize, int32_t(size)) &&
               f.WriteStruct(ini::kScope, ini::kChannels, records, size);
    });
}

bool SparkProfile::SaveSettings(const IgnitionSettings& s) const {
    return Update([&](IniFile& f) {
        // The first failed key ends the loop, and Update then saves none of them.
        for (const Key& k : kSettingKeys)
            if (!f.WriteInt(k.section, k.key, s.*k.field)) return false;
        return true;
    });
}

} // namespace sparkcheck
