#pragma once
// The plug-in's texts in English and Czech: the string table the host reads
// (exported as PluginStrings) and the captions of the tool bar and the Setup
// dialog. A language the plug-in does not carry gets English.
#include <QString>

#include <cstdint>

#include "plugins/PluginContract.h"

namespace sparkcheck {

constexpr uint16_t kLanguageCzech = 0x405;

// The plug-in's string `id` in `language` (English when it has none there).
QString Text(uint16_t language, uint16_t id);

// Captions of the windows' controls that are not in the string table.
struct Captions {
    // Tool bar.
    const char* type;
    const char* rpm;
    const char* display;
    const char* mask;
    const char* parameters;
    // Setup dialog.
    const char* setup;
    const char* synchronization;
    const char* channel;
    const char* inversion;
    const char* level;
    const char* limits;
    const char* disruption;
    const char* minFiringVoltage;
    const char* maxFiringVoltage;
    const char* minFiringTime;
    const char* maxFiringTime;
    const char* ok;
    const char* cancel;
};
const Captions& CaptionsFor(uint16_t language);

} // namespace sparkcheck
