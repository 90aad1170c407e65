#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Settings.h"

namespace tarvex::cli {

struct StreamOptions {
    bool digital = false;
    uint32_t channels = 1; // analog 1..8, digital 4 or 8
    int step = 0;
    bool swDivider = false;
    double seconds = 2.0;
    // Synchronization: channel or line 1..8 (0 = free run), level in volts
    // at the probe, delay in 10 us units.
    int syncChannel = 0;
    double syncLevelVolts = 0.0;
    bool syncFalling = false;
    int32_t syncDelay = 0;
};

struct ChannelStats {
    int channel = 0;
    int input = 0;
    uint64_t points = 0;
    double min = 0, max = 0, mean = 0; // volts (analog)
    double high = 0;                   // fraction of time high (logic)
};

struct StreamReport {
    bool ok = false;
    std::string error;        // why it stopped early, for the user
    uint64_t bytes = 0;       // raw bytes decoded
    int lostPackets = 0;
    uint64_t batches = 0;
    uint64_t sweeps = 0;
    uint64_t points = 0;      // points per channel decoded
    uint32_t sampleRate = 0;
    uint32_t decimation = 0;
    uint32_t microsPerDivision = 0;
    int generation = 0;
    std::string identification;
    bool digital = false;
    std::vector<ChannelStats> channels;
    bool synchronization = false;
    uint64_t syncedSweeps = 0;
    // Points between successive distinct synchronization points, in order.
    std::vector<uint64_t> syncDistances;
};

// Runs a live acquisition on the default instrument for opts.seconds and
// gathers what arrived. Messages for the user go to stderr.
StreamReport RunStream(const StreamOptions& opts, SettingsStore& profile);

std::string FormatStreamText(const StreamReport& r);
std::string FormatStreamJson(const StreamReport& r);
std::string FormatMicros(uint32_t us); // time per division text

class Args;
// --channels, --digital, --step, --sw-divider, --seconds, --sync, --level,
// --edge, --delay.
// The synchronization options only where `synchronization` is set.
bool ParseStreamOptions(Args& args, StreamOptions& opts, std::string& error, bool synchronization = false);

int StreamMain(int argc, char** argv, int first);

} // namespace tarvex::cli
