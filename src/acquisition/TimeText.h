#pragma once
#include <cstdint>
#include <string>

namespace tarvex {

// Time of a count of time points (isTimePoint) or of raw bytes of the given
// sample format and channel count, at sampleRate points per second, as
// "hh:mm:ss:mmm.uuu". A sample rate of 0 gives zero time.
std::string FormatTimeText(uint64_t v, bool isTimePoint, int format, uint32_t channelCount,
                           uint32_t sampleRate);

// Time points held by `bytes` raw bytes (whole groups only).
uint64_t TimePointsFromBytes(uint64_t bytes, int format, uint32_t channelCount);

} // namespace tarvex
