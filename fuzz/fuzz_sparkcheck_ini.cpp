// An INI file as users leave them (the ignition tester's file, value types):
// the reader's rules, every query the ignition tester makes of its file as the
// user's copy and as the shipped one, and writes that must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/IniFile.h"
#include "sparkcheck/SparkProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tarvex::IniFile file(text);
    const tarvex::IniFile empty;

    const sparkcheck::StoredProfile asUser = sparkcheck::SparkProfile::Read(file, empty);
    const sparkcheck::StoredProfile asShipped = sparkcheck::SparkProfile::Read(empty, file);
    if (!(asUser.settings == asShipped.settings)) std::abort();
    if (asUser.settings != sparkcheck::Clamped(asUser.settings)) std::abort();
    if (!asUser.channelRecords.empty() && asUser.channelRecords.size() != sparkcheck::kChannelRecordsBytes)
        std::abort();
    if (!asUser.engineType.empty() && !sparkcheck::IsFiringOrder(asUser.engineType)) std::abort();
    if (asUser.engineType != asShipped.engineType) std::abort();
    for (const auto& [name, order] : sparkcheck::SparkProfile::UserTypesOf(file, empty))
        if (!sparkcheck::IsFiringOrder(order)) std::abort();

    // What is written is read back, and a written file reads back to itself.
    const std::string written = file.Text();
    if (tarvex::IniFile(written).Text() != written) std::abort();
    const uint8_t records[4] = {uint8_t(size ? data[0] : 0), 1, 2, uint8_t(size)};
    if (file.WriteInt("Signal limits", "Display mask", int32_t(size)) &&
        file.WriteStruct("Scope settings", "Channels settings", records, sizeof records)) {
        const tarvex::IniFile back(file.Text());
        uint8_t got[4];
        if (back.GetInt("signal LIMITS", "display MASK", -1) != int32_t(size)) std::abort();
        if (!back.GetStruct("Scope settings", "Channels settings", got, sizeof got)) std::abort();
        for (size_t i = 0; i < sizeof got; ++i)
            if (got[i] != records[i]) std::abort();
    } else {
        std::abort(); // these names are always storable
    }
    return 0;
}
