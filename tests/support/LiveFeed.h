#pragma once
// Raw instrument bytes fed to a live scope object by hand, in place of the
// reader thread: a raw ring with its wrap length and write position.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "acquisition/ScopeWnd.h"

namespace tarvex::test {

// Two 12-bit samples (left-aligned 16-bit values) packed as the instrument
// sends them.
inline void Pack12(std::vector<uint8_t>& out, int16_t a, int16_t b) {
    const uint16_t ua = uint16_t(a), ub = uint16_t(b);
    out.push_back(uint8_t(ua >> 8));
    out.push_back(uint8_t(ub >> 8));
    out.push_back(uint8_t((ua & 0xF0) | ((ub >> 4) & 0x0F)));
}

struct LiveFeed {
    std::atomic<uint32_t> wrap{1500000};
    std::vector<uint8_t> raw = std::vector<uint8_t>(1500000);
    uint32_t writePos = 0;

    // Starts a live mode of the given format on the scope.
    void Start(CScopeWnd& scope, int format, uint32_t channels, uint32_t sweepBytes, uint32_t gridCode,
               uint32_t decimation) {
        scope.AttachRawWrap(&wrap);
        scope.sampleFormat = format;
        scope.channelCount = channels;
        scope.sampleRate = 100000;
        scope.SetMode({raw.data(), 0, sweepBytes, gridCode, decimation});
        writePos = 0;
    }
    // Publishes the bytes and waits until the processing thread took them.
    void Feed(CScopeWnd& scope, const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) {
            raw[writePos] = b;
            if (++writePos == wrap.load()) writePos = 0;
        }
        scope.DataArrived(writePos);
        ASSERT_TRUE(scope.WaitIdle(std::chrono::milliseconds(20000)));
    }
};

} // namespace tarvex::test
