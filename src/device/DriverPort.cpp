/*
 * Converts the stream registration record between its struct and the byte layout passed to the
 * driver, in both directions.
 */
#include "device/DriverPort.h"

#include "platform/Bytes.h"

namespace tarvex {

void EncodeStreamRequest(const StreamRequest& r, uint8_t out[STREAM_REQUEST_BYTES]) {
    PutU32(out, r.ringSize);
    PutU32(out + 4, r.quantum);
    uint64_t addr = reinterpret_cast<uintptr_t>(r.ring);
    // Low byte first, one byte per pointer byte, so the loop fills exactly what
    // STREAM_REQUEST_BYTES reserves.
    for (unsigned i = 0; i < sizeof(void*); ++i) out[8 + i] = uint8_t(addr >> (8 * i));
}

StreamRequest DecodeStreamRequest(const uint8_t in[STREAM_REQUEST_BYTES]) {
    StreamRequest r;
    r.ringSize = GetU32(in);
    r.quantum = GetU32(in + 4);
    uint64_t addr = 0;
    for (unsigned i = 0; i < sizeof(void*); ++i) addr |= uint64_t(in[8 + i]) << (8 * i);
    r.ring = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(addr));
    return r;
}

} // namespace tarvex
