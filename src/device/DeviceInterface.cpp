/*
 * Keeps the open state of the one driver port it refers to and refuses controls while closed, so
 * callers need no check of their own.
 */
#include "device/DeviceInterface.h"

namespace tarvex {

bool CDeviceInterface::Open() {
    if (handle_) return true;
    handle_ = interfaceClass_.Open();
    return handle_;
}

void CDeviceInterface::Close() {
    if (!handle_) return;
    interfaceClass_.Close();
    handle_ = false;
}

bool CDeviceInterface::Control(uint32_t code, const void* in, uint32_t inLen, void* out,
                               uint32_t outLen, uint32_t* bytesReturned,
                               StreamOverlapped* overlapped) {
    if (!handle_) return false;
    uint32_t local = 0;
    // Callers may pass no counter; the port still gets a valid one, zeroed before the call.
    if (!bytesReturned) bytesReturned = &local;
    *bytesReturned = 0;
    return interfaceClass_.Control(code, in, inLen, out, outLen, bytesReturned, overlapped);
}

} // namespace tarvex
