#pragma once
// Settings of the simulated instrument: presence, firmware, signals per input
// and logic line, factory calibration and the faults it can show. Read from a
// settings section ("Simulator"); docs/simulator.md lists the keys.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/sim/SignalGenerator.h"

namespace tarvex {

class SettingsStore;

// Faults of the stream and of the stream registration. Byte counts are bytes
// written into the ring since the stream was registered; -1 = never.
struct SimFaults {
    // Counted packets only (firmware 1.7, analog): lose losePacketCount
    // packets out of every losePacketEvery (0 = none). A lost packet's data
    // and counter value are skipped; nothing is written for it.
    uint32_t losePacketEvery = 0;
    uint32_t losePacketCount = 1;
    // Counted packets only: at packet gapAtPacket (sequence number since the
    // registration, lost ones included) the counter advances by gapSize
    // instead of 1 (gapSize - 1 packets are missing); once per registration.
    int64_t gapAtPacket = -1;
    uint32_t gapSize = 2;
    // From the notification that reaches this many bytes on, the failure mark
    // (offsetHigh) is set; data and events keep coming.
    int64_t failAfterBytes = -1;
    // After exactly this many bytes nothing is written or signalled any more;
    // the stream stays registered.
    int64_t stallAfterBytes = -1;
    // After exactly this many bytes the stream ends: nothing more is written
    // and the registration is gone. With `unplug` the instrument also
    // disappears: I/O controls fail and Open fails until it is plugged in
    // again (after replugAfterMs, when non-zero, or by SimInstrument::Replug).
    int64_t endAfterBytes = -1;
    bool unplug = false;
    int replugAfterMs = 0;
    // Stream registration replies: 4 bytes short, or a ring length other
    // than the one used (>= 0).
    bool shortStartReply = false;
    int64_t ringLengthReply = -1;
};

std::array<AnalogSignalSpec, 8> DefaultSimInputs();
std::array<CalibrationEntry, 8> DefaultSimCalibration();
// Square lines forming a binary counter: line i at baseFrequency / 2^i.
std::array<LogicLineSpec, 8> DefaultSimLogic(double baseFrequency = 1000.0);

struct SimConfig {
    bool present = true;
    std::string firmware = "2.0";
    // Empty: "Tarvex USB Oscilloscope V " followed by the firmware.
    std::string identification;
    // No pacing: the stream runs as fast as the reader takes it.
    bool fast = false;
    // Bytes a notification carries in fast mode (0: as much as the ring
    // allows, just under half of it).
    uint32_t fastChunk = 0;
    uint32_t seed = 1;
    std::array<AnalogSignalSpec, 8> inputs = DefaultSimInputs();
    std::array<CalibrationEntry, 8> calibration = DefaultSimCalibration();
    std::array<LogicLineSpec, 8> logic = DefaultSimLogic();
    SimFaults faults;

    // 10 x major + minor digit of the firmware ("2.0" -> 20, "1.7" -> 17),
    // computed from the two characters around the point as the program does.
    int FirmwareVersion() const;
    // 2 for firmware 2.0, otherwise 1 (timing of the period values).
    int Generation() const { return FirmwareVersion() == 20 ? 2 : 1; }
    std::string IdentificationText() const;
    // The 32-byte factory calibration block: per input a signed 16-bit zero
    // offset, then the unsigned 16-bit multiplier, little-endian.
    std::array<uint8_t, 32> CalibrationBlock() const;
};

// Reads `section` of the store; missing or unreadable values keep the
// defaults above.
SimConfig SimConfigFromSettings(const SettingsStore& store, std::string_view section);

} // namespace tarvex
