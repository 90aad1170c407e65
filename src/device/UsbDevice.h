#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "device/DeviceInterface.h"
#include "device/Notify.h"
#include "platform/Event.h"
#include "platform/Strings.h"

namespace tarvex {

// Bytes of the destination buffer used as the cyclic live window.
constexpr uint32_t LIVE_WINDOW_BYTES = 1500000;

// The one device link of the program: identification, factory calibration,
// configuration, stream registration and the reader thread that moves the
// stream from the transfer ring into the frame's destination buffer.
class CUsbDevice : public CDeviceInterface {
public:
    CUsbDevice(DriverPort& port, FrameNotifySink* notifyWnd, DataArrivedSink* scope,
               UserNotice* notice);
    ~CUsbDevice() override;

    // Returns the 256-byte descriptor block or nullptr; count = bytes returned.
    const uint8_t* ReadStringDescriptor(uint8_t index, uint32_t& count);
    // `returned`, when given, receives the bytes a read request brought back.
    bool VendorRequest(bool write, uint8_t selector, uint8_t* buffer, uint32_t length,
                       uint32_t* returned = nullptr);
    // Identification text and factory calibration; returns the device
    // generation 1 or 2, or 0 when the instrument cannot be identified.
    // The factory block is taken only when it was read whole; otherwise the
    // values read before stay (zeros until the first complete read).
    int ReadIdentification();
    // True when the last ReadIdentification got both the identification text
    // and the whole factory block.
    bool IdentificationComplete() const { return identificationComplete_; }
    std::string GetIdentification();
    bool SendConfiguration();
    bool ConfigureAnalog(uint32_t channels, const uint8_t slotInputs[8], uint16_t period);
    bool ConfigureDigital(uint32_t channels, uint16_t period);
    bool ReassignInputs(const uint8_t slotInputs[8]);
    bool Start(uint8_t* dest, uint32_t destSize, uint32_t quantum);
    void Stop();

    uint8_t FirmwareVersion() const { return uint8_t(firmwareMark.load(std::memory_order_acquire) >> 8); }
    const std::string& Identification() const { return identification; }
    const std::array<uint8_t, CALIBRATION_BLOCK_BYTES>& CalibrationDefaults() const {
        return calibrationDefaults;
    }
    // Factory zero offset and multiplier of input i from the calibration block.
    int16_t DefaultZeroOffset(unsigned input) const;
    uint16_t DefaultMultiplier(unsigned input) const;
    // Lets a scope object be attached after construction.
    void SetScope(DataArrivedSink* s) { scope = s; }

    // Fields shared with the reader thread.
    std::array<uint8_t, CONFIG_BLOCK_BYTES> config{};
    std::atomic<int> recording{0};
    std::atomic<int> circular{0};
    std::atomic<int> lostPackets{0};
    StreamOverlapped overlapped;
    std::unique_ptr<Event> dataEvent;
    std::thread readerThread;
    std::atomic<int> running{0};
    FrameNotifySink* notifyWnd;
    DataArrivedSink* scope;
    std::unique_ptr<uint8_t[]> ring; // RING_REQUEST_BYTES, stable while streaming
    uint32_t ringLength = 0;
    uint8_t* dest = nullptr;
    uint32_t destSize = 0;
    std::atomic<uint16_t> firmwareMark{0xFFFF};
    std::atomic<int> analogMode{0};
    // Length at which positions in the destination buffer wrap; read by the
    // processing thread for every batch.
    std::atomic<uint32_t> rawWrap{LIVE_WINDOW_BYTES};

    std::string identification;
    std::array<uint8_t, CALIBRATION_BLOCK_BYTES> calibrationDefaults{};
    bool identificationComplete_ = false;

private:
    friend class ReaderThread;
    void ShowMessage(unsigned id, MessageIcon icon);
    bool OpenTemporarily(bool& opened);

    UserNotice* notice_;
    std::array<uint8_t, STRING_DESCRIPTOR_BYTES> descriptor_{};
    std::unique_ptr<Event> readerDone_;
};

// Bytes of the smallest run of whole samples that is also a whole number of
// frames in the stream the configuration block asks for (analog: 12-bit
// samples packed two in three bytes). Wraps of the destination buffer happen
// at multiples of it, so that a wrapped recording decodes in step.
uint32_t StreamGroupBytes(const std::array<uint8_t, CONFIG_BLOCK_BYTES>& config);

} // namespace tarvex
