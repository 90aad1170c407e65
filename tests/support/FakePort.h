/*
 * Plays both ends of a device link for tests: the driver below and the receivers of its results
 * above. A start request hands the port the caller's ring and overlapped block, and the port keeps
 * those pointers, so bytes can be written by hand only after that request has succeeded. Written
 * bytes go into the ring first, then the new offset is published and the event is set. On the
 * receiving side, notifications and data positions are stored under one mutex, and tests block on
 * a condition variable until enough have come in.
 */
#pragma once
// A scriptable driver port for the device-link tests: the test plays the
// driver, writing into the registered ring and signalling by hand.
#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "device/DriverPort.h"
#include "device/Notify.h"
#include "platform/Strings.h"

namespace tarvex::test {

class FakePort : public DriverPort {
public:
    bool present = true;
    bool isOpen = false;
    std::string identification = "Test Scope V 2.0";
    std::array<uint8_t, CALIBRATION_BLOCK_BYTES> calibration{};
    uint32_t calibrationReplyBytes = CALIBRATION_BLOCK_BYTES; // fewer: a short read
    bool failConfigure = false;
    uint32_t startReplyBytes = STREAM_REQUEST_BYTES;
    int64_t ringLengthReply = -1; // -1: the offered size
    std::vector<std::array<uint8_t, CONFIG_BLOCK_BYTES>> configs;
    int aborts = 0;
    int opens = 0;

    // Borrowed from the last accepted start request, never owned or freed here; the caller's ring
    // and overlapped block must outlive every later Write.
    uint8_t* ring = nullptr;
    uint32_t ringLength = 0;
    uint32_t quantum = 0;
    StreamOverlapped* overlapped = nullptr;
    uint32_t writeOff = 0;

    bool Open() override {
        if (!present) return false;
        ++opens;
        isOpen = true;
        return true;
    }
    void Close() override { isOpen = false; }
    bool IsOpen() const override { return isOpen; }
    bool Control(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                 uint32_t* returned, StreamOverlapped* ov) override {
        // A closed port refuses every code and leaves *returned untouched; once open, the count
        // starts at zero, so branches that deliver no data report 0 bytes.
        if (!isOpen) return false;
        *returned = 0;
        switch (code) {
        case IOCTL_SCOPE_GET_STRING: {
            if (inLen != 1 || static_cast<const uint8_t*>(in)[0] != 2) return false;
            auto* o = static_cast<uint8_t*>(out);
            uint32_t n = 0;
            for (char c : identification) {
                // Each character takes two bytes, a zero and then the character, and only whole
                // pairs are written. The default 16-character name gives 32 bytes, while an outLen
                // of 5 would get two characters and a count of 4.
                if (n + 2 > outLen) break;
                o[n++] = 0;
                o[n++] = uint8_t(c);
            }
            *returned = n;
            return true;
        }
        case IOCTL_SCOPE_VENDOR_REQUEST:
            // Any other reply size still succeeds but delivers nothing. calibrationReplyBytes must
            // stay within CALIBRATION_BLOCK_BYTES, since it sets the copy length.
            if (outLen == CALIBRATION_BLOCK_BYTES) {
                std::memcpy(out, calibration.data(), calibrationReplyBytes);
                *returned = calibrationReplyBytes;
            }
            return true;
        case IOCTL_SCOPE_CONFIGURE: {
            if (failConfigure || inLen != CONFIG_BLOCK_BYTES) return false;
            std::array<uint8_t, CONFIG_BLOCK_BYTES> c;
            std::memcpy(c.data(), in, CONFIG_BLOCK_BYTES);
            configs.push_back(c);
            return true;
        }
        case IOCTL_SCOPE_START_STREAM: {
            if (inLen != STREAM_REQUEST_BYTES || outLen < STREAM_REQUEST_BYTES) return false;
            StreamRequest r = DecodeStreamRequest(static_cast<const uint8_t*>(in));
            ring = r.ring;
            quantum = r.quantum;
            // The signed 64-bit field keeps -1 apart from every 32-bit length, 0 included. With
            // 8192 offered and a reply of 4096, Write wraps at 4096 and the caller is told the
            // same length.
            ringLength = ringLengthReply < 0 ? r.ringSize : uint32_t(ringLengthReply);
            overlapped = ov;
            writeOff = 0;
            StreamRequest reply = r;
            reply.ringSize = ringLength;
            EncodeStreamRequest(reply, static_cast<uint8_t*>(out));
            *returned = startReplyBytes;
            return true;
        }
        case IOCTL_SCOPE_ABORT:
            ++aborts;
            return true;
        default:
            return false;
        }
    }

    // Writes bytes into the ring as the driver would and signals.
    void Write(const uint8_t* data, uint32_t n) {
        // With ringLength 128 and writeOff 100, a 64-byte write fills 100 to 127, then 0 to 35,
        // and leaves writeOff at 36. Nothing checks whether a reader has kept up.
        for (uint32_t i = 0; i < n; ++i) {
            ring[writeOff] = data[i];
            if (++writeOff == ringLength) writeOff = 0;
        }
        // The release store comes after the bytes, so a reader that acquires this offset also sees
        // them; the event comes last, so a woken reader finds the new offset.
        overlapped->offset.store(writeOff, std::memory_order_release);
        overlapped->event->Set();
    }
    void Write(const std::vector<uint8_t>& d) { Write(d.data(), uint32_t(d.size())); }
};

// One 64-byte packet: 63 bytes of `fill` and the counter.
inline std::vector<uint8_t> Packet(uint8_t counter, uint8_t fill) {
    std::vector<uint8_t> p(PACKET_BYTES, fill);
    p[PACKET_BYTES - 1] = counter;
    return p;
}

// How long tests wait for a state the threads must reach: generous, as the
// sanitizer builds beside other builds run many times slower.
constexpr int kWaitMs = 20000;

// Records notifications and data positions for the tests.
class RecordingSink : public FrameNotifySink, public DataArrivedSink {
public:
    struct Note {
        bool sent;
        uint32_t code;
        int64_t lParam;
        bool operator==(const Note& o) const { return sent == o.sent && code == o.code && lParam == o.lParam; }
    };
    void SendFrameNotify(uint32_t code, int64_t lParam) override { Add({true, code, lParam}); }
    void PostFrameNotify(uint32_t code, int64_t lParam) override { Add({false, code, lParam}); }
    void DataArrived(uint32_t pos) override {
        std::lock_guard<std::mutex> lock(m_);
        positions_.push_back(pos);
        ++arrivals_;
        cv_.notify_all();
    }
    // Counts are totals since construction, so earlier arrivals satisfy the wait at once; false
    // means the time ran out.
    bool WaitArrivals(size_t count, int ms = kWaitMs) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return arrivals_ >= count; });
    }
    bool WaitNotes(size_t count, int ms = kWaitMs) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return notes_.size() >= count; });
    }
    std::vector<Note> Notes() {
        std::lock_guard<std::mutex> lock(m_);
        return notes_;
    }
    std::vector<Note> FailureNotes() {
        std::vector<Note> out;
        // Iterates over a copy, so the mutex is not held while filtering.
        for (auto& n : Notes())
            if (n.code != FRAME_RECORD_PROGRESS) out.push_back(n);
        return out;
    }
    uint32_t LastPosition() {
        std::lock_guard<std::mutex> lock(m_);
        // A result of 0 can mean either no arrivals yet or a real position of 0.
        return positions_.empty() ? 0 : positions_.back();
    }

private:
    void Add(Note n) {
        std::lock_guard<std::mutex> lock(m_);
        notes_.push_back(n);
        cv_.notify_all();
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Note> notes_;
    std::vector<uint32_t> positions_;
    size_t arrivals_ = 0;
};

// Answers every question with the preset answer, so set it before the code under test asks. The
// lists have no lock, unlike those of RecordingSink.
class RecordingNotice : public UserNotice {
public:
    void ShowMessage(unsigned id, const std::string&, MessageIcon) override { ids.push_back(id); }
    bool AskYesNo(unsigned id, const std::string&) override {
        asked.push_back(id);
        return answer;
    }
    std::vector<unsigned> ids;
    std::vector<unsigned> asked;
    bool answer = false;
};

} // namespace tarvex::test
