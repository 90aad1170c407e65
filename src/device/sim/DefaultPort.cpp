/*
 * Picks the driver port by precedence: TARVEX_DEVICE=none, then the file named by TARVEX_SIM, then
 * the profile, then built-in defaults.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/DriverPort.h"
#include "device/sim/SimConfig.h"
#include "device/sim/SimInstrument.h"
#include "platform/Settings.h"

namespace tarvex {

namespace {
constexpr const char* SIM_SECTION = "Simulator";
}

std::unique_ptr<DriverPort> CreateDefaultDriverPort(const SettingsStore* profile) {
    const char* device = std::getenv("TARVEX_DEVICE");
    if (device && std::strcmp(device, "none") == 0) return std::make_unique<AbsentDriverPort>();

    const char* file = std::getenv("TARVEX_SIM");
    // An empty variable counts as not set.
    if (file && *file) {
        IniFileSettingsStore settings(file);
        // An unreadable file gives no instrument; falling back to the profile would hide the
        // mistake behind a signal the user did not ask for.
        if (!settings.Loaded()) {
            std::fprintf(stderr, "tarvex: cannot read the simulator settings \"%s\"; no instrument\n",
                         file);
            return std::make_unique<AbsentDriverPort>();
        }
        return std::make_unique<SimInstrument>(SimConfigFromSettings(settings, SIM_SECTION));
    }
    if (profile) return std::make_unique<SimInstrument>(SimConfigFromSettings(*profile, SIM_SECTION));
    return std::make_unique<SimInstrument>(SimConfig{});
}

} // namespace tarvex
