/*
 * Converts raw byte counts to time points and prints them as a clock text, worked out in whole
 * microseconds.
 */
#include "acquisition/TimeText.h"

#include <cstdio>

namespace tarvex {

uint64_t TimePointsFromBytes(uint64_t v, int format, uint32_t n) {
    if (n == 0) n = 1;
    switch (format) {
    // Dividing first drops an incomplete 5-byte group, which holds 4 samples: 23 bytes on 2
    // channels give 4 * 4 / 2 = 8 points.
    case 0: return v / 5 * 4 / n;
    case 1: return v / 3 * 2 / n;
    case 3: return v * 2;
    default: return v;
    }
}

std::string FormatTimeText(uint64_t v, bool isTimePoint, int format, uint32_t n, uint32_t sampleRate) {
    const uint64_t t = isTimePoint ? v : TimePointsFromBytes(v, format, n);
    const uint64_t u = sampleRate ? t * 1000000ull / sampleRate : 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu:%03llu.%03llu",
                  (unsigned long long)(u / 3600000000ull), (unsigned long long)(u % 3600000000ull / 60000000ull),
                  (unsigned long long)(u % 60000000ull / 1000000ull), (unsigned long long)(u % 1000000ull / 1000ull),
                  (unsigned long long)(u % 1000ull));
    return buf;
}

} // namespace tarvex
