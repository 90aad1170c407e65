#pragma once
// Run control: starting and stopping an acquisition for a channel set-up and a
// time-base step, in the order the instrument needs. The window's commands and
// the command-line tool both drive it.
#include <cstdint>
#include <string>

#include "acquisition/ScopeWnd.h"
#include "acquisition/TimeBase.h"
#include "device/UsbDevice.h"

namespace tarvex {

// The text of an error code that has no message of its own: the system's
// text for an error number, else "Error 0x%08X".
std::string SystemErrorText(int64_t code);

struct ChannelSetup {
    bool digital = false;
    uint32_t channels = 1; // analog 1..8; digital 4 or 8 lines
};

class CRunControl {
public:
    CRunControl(CUsbDevice& device, CScopeWnd& scope, UserNotice* notice);

    // The start command: stops what ran, identifies the instrument, takes the
    // channel set-up, loads the channel settings and applies the time base.
    // The record buffer (at least the live window) is the caller's.
    // `inputs`, when given, are the eight channel inputs to use instead of
    // the profile's (8 or more switches a channel off), as a preset carries.
    bool StartAcquisition(const ChannelSetup& setup, int step, uint8_t* recordBuffer,
                          uint32_t recordSize, const uint8_t* inputs = nullptr);
    // Restarts the device with time-base step a (also for a step change while
    // running and for the software divider toggle). The view keeps its
    // vertical scroll position across a change of a running acquisition
    // (`keepScroll`) and starts a new one in the middle: it tells the two
    // apart by the scope's mode before the change.
    bool ApplyTimeBase(int step, bool keepScroll = false);
    // Stops the device: the live acquisition ends, and its channel and
    // synchronization settings are saved.
    void StopAcquisition();
    // "Load default values": reads the instrument's factory calibration and,
    // after the user agreed, stores it for every input. False when the
    // instrument could not be read (61216 shown) or the user said No.
    bool LoadDefaultValues();
    // Handles the reader thread's WM_FRAME_NOTIFY codes on the thread that owns
    // the run (the window's or the tool's main loop). Returns true when the
    // acquisition was stopped by it.
    bool HandleFrameNotify(uint32_t code, int64_t lParam);

    void SetSoftwareDivider(bool on) { swDivider_ = on; }
    bool SoftwareDivider() const { return swDivider_; }
    int DeviceGeneration() const { return deviceGeneration_; }
    // Reads the instrument's identification (opening it briefly when it is
    // not running); the result is the device generation, 0 without one.
    int Identify() { return deviceGeneration_ = device_.ReadIdentification(); }
    int Step() const { return step_; }
    const TimeBaseEntry& Entry() const { return entry_; }
    const TimeBaseDerived& Derived() const { return derived_; }
    bool Running() const { return device_.running.load(std::memory_order_acquire) != 0; }

private:
    // The instrument's identification and factory values become the scope's
    // calibration source.
    void TakeCalibrationSource();

    CUsbDevice& device_;
    CScopeWnd& scope_;
    UserNotice* notice_;
    int deviceGeneration_ = 0;
    bool swDivider_ = false;
    int step_ = 0;
    ChannelSetup setup_;
    uint8_t* recordBuffer_ = nullptr;
    uint32_t recordSize_ = 0;
    TimeBaseEntry entry_{};
    TimeBaseDerived derived_{};
};

} // namespace tarvex
