#pragma once
// Narrow interfaces through which the device link reports to the rest of the
// program. Worker threads call them; receivers that own widgets must queue.
#include <cstdint>

namespace tarvex {

constexpr uint32_t WM_FRAME_NOTIFY = 0x500;

// WM_FRAME_NOTIFY codes of the reader thread.
constexpr uint32_t FRAME_RECORD_END = 1;      // lParam: final write position
constexpr uint32_t FRAME_STREAM_FAILURE = 2;  // lParam: -1, 111 or 0xC00002B6
constexpr uint32_t FRAME_RECORD_PROGRESS = 3; // lParam: write position
constexpr int64_t NOTIFY_TRANSFER_ERROR = -1;
constexpr int64_t NOTIFY_LOST_PACKETS = 111;
constexpr int64_t NOTIFY_STREAM_ENDED = 0xC00002B6;

// Receiver of WM_FRAME_NOTIFY. `Send` stands for a delivery the sender relies
// on having happened in order before anything posted later (codes 1 and 3);
// `Post` for a queued one (code 2). Neither may block on the thread that
// stops the device.
class FrameNotifySink {
public:
    virtual ~FrameNotifySink() = default;
    virtual void SendFrameNotify(uint32_t code, int64_t lParam) = 0;
    virtual void PostFrameNotify(uint32_t code, int64_t lParam) = 0;
};

// The scope object as the reader thread sees it: told of each new write
// position in the destination buffer.
class DataArrivedSink {
public:
    virtual ~DataArrivedSink() = default;
    virtual void DataArrived(uint32_t writePos) = 0;
};

} // namespace tarvex
