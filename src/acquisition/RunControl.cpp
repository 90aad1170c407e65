/*
 * Takes an instrument from standstill to a live sweep and back. StartAcquisition stops and
 * identifies the device, fixes channel count and sample format, fills the scope's calibration and
 * settings, and ends in ApplyTimeBase. That step looks up the time base, starts the device, gives
 * the scope its mode and only then sends the converter set-up. Later step changes call
 * ApplyTimeBase alone and reuse the set-up and record buffer kept from the start. Failures seen by
 * the reader thread come back through HandleFrameNotify, which stops the device and tells the
 * user.
 */
#include "acquisition/RunControl.h"

#include <cstdio>

#include <algorithm>
#include <string>

#include "platform/OutputFile.h"
#include "platform/Thread.h"

namespace tarvex {

CRunControl::CRunControl(CUsbDevice& device, CScopeWnd& scope, UserNotice* notice)
    : device_(device), scope_(scope), notice_(notice) {
    scope_.AttachRawWrap(&device_.rawWrap);
    device_.SetScope(&scope_);
}

bool CRunControl::StartAcquisition(const ChannelSetup& setup, int step, uint8_t* recordBuffer,
                                   uint32_t recordSize, const uint8_t* inputs) {
    // What ran stops; the processing thread goes on with the new mode, and
    // its settings are loaded afresh below, as at every start.
    device_.Stop();
    deviceGeneration_ = device_.ReadIdentification();
    if (deviceGeneration_ == 0) {
        if (notice_)
            notice_->ShowMessage(IDS_CANNOT_OPEN_DEVICE, LoadText(IDS_CANNOT_OPEN_DEVICE),
                                 MessageIcon::Error);
        return false;
    }
    setup_ = setup;
    if (setup.digital) {
        setup_.channels = setup.channels == 4 ? 4 : 8;
        scope_.sampleFormat = setup_.channels == 4 ? FORMAT_LOGIC4 : FORMAT_LOGIC8;
    } else {
        setup_.channels = std::clamp(setup.channels, 1u, 8u);
        scope_.sampleFormat = FORMAT_ANALOG12;
    }
    scope_.channelCount = setup_.channels;
    scope_.averaging = 1;
    const int row = TimeBaseRow(setup_.digital, setup_.channels);
    const int count = TimeBaseEntryCount(deviceGeneration_, swDivider_, row);
    // A step past the end of the table takes the last entry: with 20 entries, step 25 becomes 19.
    step_ = std::clamp(step, 0, count - 1);
    recordBuffer_ = recordBuffer;
    recordSize_ = recordSize;

    // Must come before LoadSettings, which reads multipliers and offsets from the section named
    // here and falls back to these factory values. The sample format set above decides whether the
    // analog or the digital presets are read.
    TakeCalibrationSource();
    scope_.LoadSettings();
    // Applied after LoadSettings, which would otherwise put the profile's inputs back. A value of
    // 11 keeps input 3 (11 & 7) but switches the channel off.
    if (inputs && !setup_.digital) {
        for (int i = 0; i < 8; ++i) {
            scope_.channelInput[i] = uint8_t(inputs[i] & 7);
            scope_.channelOn[i] = inputs[i] < 8 ? 1 : 0;
        }
    }
    return ApplyTimeBase(step_);
}

void CRunControl::TakeCalibrationSource() {
    int16_t offsets[8];
    uint16_t multipliers[8];
    for (unsigned i = 0; i < 8; ++i) {
        offsets[i] = device_.DefaultZeroOffset(i);
        multipliers[i] = device_.DefaultMultiplier(i);
    }
    scope_.SetCalibrationSource(device_.Identification(), offsets, multipliers);
}

bool CRunControl::LoadDefaultValues() {
    device_.ReadIdentification();
    if (!device_.IdentificationComplete()) {
        if (notice_) notice_->ShowMessage(IDS_CANNOT_OPEN_DEVICE, LoadText(IDS_CANNOT_OPEN_DEVICE), MessageIcon::Error);
        return false;
    }
    // Without a notice object nobody can agree, which counts as No. The calibration source is
    // replaced only after a Yes.
    if (!notice_ || !notice_->AskYesNo(IDS_CALIBRATION_RESET_ASK, LoadText(IDS_CALIBRATION_RESET_ASK))) return false;
    TakeCalibrationSource();
    scope_.StoreFactoryCalibration();
    return true;
}

bool CRunControl::ApplyTimeBase(int step, bool /*keepScroll*/) {
    // No buffer means no start has supplied one yet, so there is nothing to restart.
    if (!recordBuffer_) return false;
    if (Running()) {
        device_.Stop();
        SleepMs(50);
    }
    const int row = TimeBaseRow(setup_.digital, setup_.channels);
    const int count = TimeBaseEntryCount(deviceGeneration_, swDivider_, row);
    step_ = std::clamp(step, 0, count - 1);
    entry_ = TimeBaseLookup(deviceGeneration_, swDivider_, row, step_);
    derived_ = DeriveTimeBase(deviceGeneration_, setup_.digital, setup_.channels, entry_);

    if (!device_.Start(recordBuffer_, recordSize_, derived_.quantum)) return false;
    SleepMs(50);

    // Set before SetMode, because the processing thread works out the frame rate from it when it
    // takes the mode.
    scope_.sampleRate = derived_.sampleRate;
    ScopeMode mode;
    mode.rawBuffer = recordBuffer_;
    // A buffer with length 0 is what makes SetMode choose live decoding instead of stored data.
    mode.rawLength = 0;
    mode.sweepBytes = derived_.sweepBytes;
    mode.gridCode = uint32_t(entry_.gridCode);
    mode.modeByte = entry_.decimation;
    scope_.SetMode(mode);

    if (setup_.digital) {
        device_.ConfigureDigital(setup_.channels, entry_.period);
    } else {
        uint8_t inputs[8];
        for (int i = 0; i < 8; ++i) inputs[i] = scope_.channelInput[i].load();
        device_.ConfigureAnalog(setup_.channels, inputs, uint16_t(derived_.periodSent));
    }
    return true;
}

void CRunControl::StopAcquisition() {
    device_.Stop();
    // Saved now, from the live state: a processing thread that never got
    // data outlives the stop, and a file's set-up may be loaded before it
    // ends.
    scope_.SaveLiveSettings();
}

std::string SystemErrorText(int64_t code) {
    // Error numbers of the system have a text; anything else (a driver's
    // status code) is shown as its number.
    if (code > 0 && code < 4096) {
        const std::string text = ErrorText(int(code));
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (text.rfind("Unknown error", 0) != 0) return text;
    }
    char buf[32];
    // Keeps the low 32 bits: -1 is shown as 0xFFFFFFFF.
    std::snprintf(buf, sizeof buf, "Error 0x%08X", unsigned(uint32_t(code)));
    return buf;
}

bool CRunControl::HandleFrameNotify(uint32_t code, int64_t lParam) {
    switch (code) {
    case FRAME_RECORD_END:
        device_.Stop();
        return true;
    case FRAME_STREAM_FAILURE:
        // The end of the stream stops the run without a message, unlike the failures below.
        if (lParam == NOTIFY_STREAM_ENDED) {
            // The instrument may have been unplugged: identify it again next time.
            deviceGeneration_ = 0;
            device_.Stop();
            return true;
        }
        device_.Stop();
        if (notice_) {
            if (lParam == NOTIFY_TRANSFER_ERROR)
                notice_->ShowMessage(IDS_USB_TRANSFER_ERROR, LoadText(IDS_USB_TRANSFER_ERROR),
                                     MessageIcon::Warning);
            else if (lParam == NOTIFY_LOST_PACKETS)
                notice_->ShowMessage(IDS_LOST_PACKETS_OVERFLOW, LoadText(IDS_LOST_PACKETS_OVERFLOW),
                                     MessageIcon::Warning);
            else
                notice_->ShowMessage(0, SystemErrorText(lParam), MessageIcon::Error);
        }
        return true;
    default:
        return false;
    }
}

} // namespace tarvex
