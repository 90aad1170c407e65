#pragma once
// The simulated instrument as seen through its driver: identification text,
// factory calibration, configuration blocks and a sample stream written into
// the caller's ring by a generator thread, paced by a monotonic clock (or as
// fast as the reader takes it), with faults that can be injected.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "device/DriverPort.h"
#include "device/sim/SignalGenerator.h"
#include "device/sim/SimConfig.h"

namespace tarvex {

// What a mode 1 (analog) or mode 3 (digital) configuration block asks for.
struct SimStreamFormat {
    int mode = 0;         // 1 analog, 3 digital, 0 idle
    int sampleFormat = 0; // 1: 12-bit analog; 3: 4 lines; 4: 8 lines
    uint32_t channels = 0; // analog channels, or 4 / 8 logic lines
    std::array<uint8_t, 8> slots{}; // analog: input sampled in scan slot i
    uint32_t periodValue = 0;       // as received
    uint32_t periodUs = 0;          // microseconds between samples of one channel
    // Samples per second of the whole stream (all channels) = rateNum / rateDen.
    uint64_t rateNum = 0;
    uint64_t rateDen = 1;
    bool packetMode = false; // 64-byte packets with a counter byte

    uint32_t SamplesPerFrame() const { return mode == 1 ? channels : 1; }
    double SamplesPerSecond() const { return double(rateNum) / double(rateDen); }
    double FramesPerSecond() const { return SamplesPerSecond() / SamplesPerFrame(); }
    // Stream bytes (without packet counters) per second.
    double BytesPerSecond() const;
};

// Interprets a configuration block for an instrument with `firmwareVersion`
// (20 = generation 2). Generation 1 samples analog channels every value + 4n
// microseconds and 4 or 8 logic lines at (500000 / value x 4) / lines samples
// per second; generation 2 every value microseconds. A period of 0 counts as
// 1. False for other modes and channel counts outside 1..8.
bool DescribeStream(const uint8_t block[CONFIG_BLOCK_BYTES], int firmwareVersion,
                    SimStreamFormat& out);

// Whole stream bytes (no packet counters) that `samples` samples fill.
uint64_t StreamBytesForSamples(int sampleFormat, uint64_t samples);

// The instrument's byte stream for one configuration: samples in scan-slot
// order frame after frame, packed in the stream format. Live sources generate
// as they go; cyclic ones repeat one precomputed block of whole frames whose
// length follows the longest signal period (fast streaming).
class StreamSource {
public:
    StreamSource(const SimStreamFormat& format, const SimConfig& config, bool cyclic);

    void Read(uint8_t* dst, size_t n);
    // Passes over `n` bytes without generating them (a gap of any size takes
    // no time).
    void Skip(uint64_t n);
    // Scan-slot re-assignment of a running analog stream.
    void SetSlots(const std::array<uint8_t, 8>& slots);
    // Length of the repeated block (cyclic sources).
    size_t BlockBytes() const { return cyclic_ ? buffer_.size() : 0; }

private:
    void Generate(uint8_t* out, size_t groups);
    void BuildBlock();

    SimStreamFormat format_;
    bool cyclic_;
    std::array<SignalGenerator, 8> inputs_;
    std::array<CalibrationEntry, 8> calibration_;
    LogicGenerator logic_;
    double samplesPerSecond_;
    double secondsPerFrame_;
    uint64_t sampleIndex_ = 0;
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0;
};

class SimInstrument : public DriverPort {
public:
    explicit SimInstrument(SimConfig config = SimConfig{});
    ~SimInstrument() override;
    SimInstrument(const SimInstrument&) = delete;
    SimInstrument& operator=(const SimInstrument&) = delete;

    bool Open() override;
    void Close() override;
    bool IsOpen() const override { return open_.load(std::memory_order_acquire); }
    bool Control(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                 uint32_t* bytesReturned, StreamOverlapped* overlapped) override;

    // For tests and tools.
    // Bytes written into the ring since the stream was registered.
    uint64_t BytesGenerated() const { return bytesWritten_.load(std::memory_order_acquire); }
    // True while the generator writes (not idle, stalled or ended).
    bool Generating() const { return generating_.load(std::memory_order_acquire); }
    // The settings, with the faults now in force.
    SimConfig Config() const;
    // The stream the current configuration asks for (mode 0 when idle).
    SimStreamFormat CurrentFormat() const;
    // The last analog or digital configuration block with re-assigned scan
    // slots merged in; its mode byte is 0 after the idle block or Close.
    std::array<uint8_t, CONFIG_BLOCK_BYTES> ConfigurationBlock() const;
    // Ring length in use (0 when no stream is registered).
    uint32_t RingLength() const;
    // Replaces the faults; byte thresholds still count from the registration.
    void InjectFaults(const SimFaults& faults);
    bool Unplugged() const { return unplugged_.load(std::memory_order_acquire); }
    void Replug() { unplugged_.store(false, std::memory_order_release); }

private:
    struct Registration {
        uint8_t* ring = nullptr;
        uint32_t ringLength = 0;
        uint32_t quantum = 0;
        StreamOverlapped* overlapped = nullptr;
        Event* event = nullptr; // the overlapped record's event at registration
    };

    bool Configure(const uint8_t* block);
    bool StartStream(const uint8_t* in, uint8_t* out, uint32_t* bytesReturned,
                     StreamOverlapped* overlapped);
    // Both with mutex_ held.
    void StartGenerator();
    void StopGenerator();
    void DropStream();

    void StreamLoop(SimStreamFormat format, Registration reg);
    uint32_t WritePlain(StreamSource& source, const Registration& reg, uint64_t bytes);
    uint32_t WritePackets(StreamSource& source, const Registration& reg, uint64_t packets,
                          uint64_t room, const SimFaults& faults, uint32_t faultVersion,
                          uint64_t& sequenceUsed);
    // Waits until the deadline or a stop request; false when stopping.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    bool StopRequested() const { return stop_.load(std::memory_order_acquire); }

    const SimConfig config_; // faults live in faults_

    mutable std::mutex mutex_; // user-side state below
    std::atomic<bool> open_{false};
    std::array<uint8_t, CONFIG_BLOCK_BYTES> block_{};
    SimStreamFormat format_;
    bool registered_ = false;
    Registration reg_;

    std::atomic<bool> unplugged_{false};
    std::atomic<int64_t> unpluggedAt_{0}; // steady clock, nanoseconds

    mutable std::mutex faultMutex_;
    SimFaults faults_;
    uint32_t faultVersion_ = 0;

    // Progress of the registered stream; touched by the generator thread
    // while it runs and by the user side only while it does not.
    uint32_t writeOffset_ = 0;
    uint64_t packetSequence_ = 0;
    uint32_t gapDoneVersion_ = UINT32_MAX;
    std::atomic<uint64_t> bytesWritten_{0};
    std::atomic<bool> streamEnded_{false};
    std::atomic<bool> generating_{false};
    // Scan slots re-assigned while streaming: bit 32 set = new nibbles below.
    std::atomic<uint64_t> pendingSlots_{0};

    std::thread thread_;
    std::mutex waitMutex_;
    std::condition_variable waitCv_;
    std::atomic<bool> stop_{false};
};

} // namespace tarvex
