#pragma once
#include <cstdint>

#include "device/DriverPort.h"

namespace tarvex {

// A handle onto the first present instrument of the driver's interface class.
// The driver port stands in for the interface class: opening it finds and opens
// the instrument.
class CDeviceInterface {
public:
    explicit CDeviceInterface(DriverPort& port) : interfaceClass_(port) {}
    CDeviceInterface(const CDeviceInterface&) = delete;
    CDeviceInterface& operator=(const CDeviceInterface&) = delete;
    virtual ~CDeviceInterface() { Close(); }

    // Succeeds at once when already open.
    bool Open();
    void Close();
    bool IsOpen() const { return handle_; }
    // One I/O control; fails at once when closed.
    bool Control(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                 uint32_t* bytesReturned = nullptr, StreamOverlapped* overlapped = nullptr);

protected:
    DriverPort& interfaceClass_;
    bool handle_ = false;
};

} // namespace tarvex
