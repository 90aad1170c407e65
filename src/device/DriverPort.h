#pragma once
// The contract between the device link and the instrument's driver: open and
// close, five I/O controls with their records, and the stream ring that the
// driver fills after IOCTL_SCOPE_START_STREAM.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Event.h"

namespace tarvex {

class SettingsStore;

constexpr uint32_t IOCTL_SCOPE_GET_STRING = 0x220004;
constexpr uint32_t IOCTL_SCOPE_ABORT = 0x220010;
constexpr uint32_t IOCTL_SCOPE_START_STREAM = 0x220014;
constexpr uint32_t IOCTL_SCOPE_CONFIGURE = 0x220018;
constexpr uint32_t IOCTL_SCOPE_VENDOR_REQUEST = 0x22001C;

// Ring size the program offers when it registers the stream.
constexpr uint32_t RING_REQUEST_BYTES = 750750;
// Bytes of one counted packet (firmware 1.7, analog): 63 data + 1 counter.
constexpr uint32_t PACKET_BYTES = 64;
constexpr uint32_t PACKET_DATA_BYTES = 63;

// Stands in for the overlapped record handed over with the stream request.
// After each write into the ring the driver stores its new write offset in
// `offset` (release) and then sets `event`; a non-zero `offsetHigh` marks a
// failed stream.
struct StreamOverlapped {
    std::atomic<uint32_t> offset{0};
    std::atomic<uint32_t> offsetHigh{0};
    Event* event = nullptr;
};

// StreamRequest: u32 ring size offered, u32 notification quantum, then the
// ring address, pointer-sized (8 bytes on a 64-bit build). The same record
// comes back with the ring length the driver uses in its first word.
constexpr uint32_t STREAM_REQUEST_BYTES = 8 + sizeof(void*);

struct StreamRequest {
    uint32_t ringSize = 0;
    uint32_t quantum = 0;
    uint8_t* ring = nullptr;
};
void EncodeStreamRequest(const StreamRequest& r, uint8_t out[STREAM_REQUEST_BYTES]);
StreamRequest DecodeStreamRequest(const uint8_t in[STREAM_REQUEST_BYTES]);

// VendorRequestHeader: 0xB0, 8 = read / 0 = write, selector, 0.
constexpr uint32_t VENDOR_HEADER_BYTES = 4;
constexpr uint8_t VENDOR_REQUEST_CODE = 0xB0;

constexpr uint32_t CONFIG_BLOCK_BYTES = 8;
constexpr uint32_t CALIBRATION_BLOCK_BYTES = 32;
constexpr uint32_t STRING_DESCRIPTOR_BYTES = 256;

class DriverPort {
public:
    virtual ~DriverPort() = default;
    // Opens the first present instrument; false when there is none or it is
    // held by another handle.
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // One I/O control; fails when closed. `overlapped` is used only by
    // IOCTL_SCOPE_START_STREAM, which must complete at once.
    virtual bool Control(uint32_t code, const void* in, uint32_t inLen, void* out,
                         uint32_t outLen, uint32_t* bytesReturned,
                         StreamOverlapped* overlapped) = 0;
};

// The port the program uses: the simulated instrument, configured from the
// profile section "Simulator" or the INI file named by TARVEX_SIM; none
// present when TARVEX_DEVICE=none.
std::unique_ptr<DriverPort> CreateDefaultDriverPort(const SettingsStore* profile);

// A port with no instrument behind it: every Open fails.
class AbsentDriverPort : public DriverPort {
public:
    bool Open() override { return false; }
    void Close() override {}
    bool IsOpen() const override { return false; }
    bool Control(uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t*,
                 StreamOverlapped*) override {
        return false;
    }
};

} // namespace tarvex
