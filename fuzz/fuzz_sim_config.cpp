// INI text as a user writes it (the file named by TARVEX_SIM, the profile):
// parsing, the simulator's reading of it, and a short stream generated from
// what it configures.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device/sim/SimInstrument.h"
#include "platform/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarvex::MemorySettingsStore store;
    store.ParseIni(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)store.ToIni();
    tarvex::SimConfig config = tarvex::SimConfigFromSettings(store, "Simulator");
    (void)config.IdentificationText();
    (void)config.CalibrationBlock();

    // Stream a few hundred bytes of an analog and a digital configuration.
    const uint8_t analog[tarvex::CONFIG_BLOCK_BYTES] = {1, uint8_t(1 + size % 8), 0x10, 0x32, 0x54, 0x76,
                                                        uint8_t(size), 0};
    const uint8_t digital[tarvex::CONFIG_BLOCK_BYTES] = {3, uint8_t(size & 1), uint8_t(1 + size % 200), 0,
                                                         0, 0, 0, 0};
    for (const uint8_t* block : {analog, digital}) {
        tarvex::SimStreamFormat format;
        if (!tarvex::DescribeStream(block, config.FirmwareVersion(), format)) continue;
        tarvex::StreamSource source(format, config, false);
        uint8_t out[384];
        source.Read(out, sizeof out);
    }
    return 0;
}
