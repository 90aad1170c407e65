#pragma once
// Amplitude spectrum of one channel of the sample store: a radix-2 fast
// Fourier transform over N = 2^order real 16-bit samples, in 32-bit fixed
// point or in single-precision floating point.
#include <cstdint>
#include <memory>

#include "platform/CpuInfo.h"

namespace tarvex {

constexpr int SPECTRUM_MAX_ORDER = 13;

// One per scope object. The sine tables are shared by the whole process and
// built once; the bit-reversal table and the work buffer belong to the
// object and are rebuilt only when N changes. Not thread-safe: the owner
// calls it from one thread at a time.
class SpectrumTransform {
public:
    explicit SpectrumTransform(SpectrumRoutineKind kind);
    ~SpectrumTransform();
    SpectrumTransform(const SpectrumTransform&) = delete;
    SpectrumTransform& operator=(const SpectrumTransform&) = delete;

    SpectrumRoutineKind Kind() const { return kind_; }

    // Prepares the tables for N = 2^order (1..13). Order 0 releases them, as
    // does any other order, which is refused. Returns whether N = 2^order is
    // now prepared (true for order 0), false when refused or out of memory.
    bool PrepareSpectrum(int order);
    // N, or 0 when nothing is prepared.
    uint32_t Points() const { return points_; }
    int Order() const { return order_; }

    // Copies N samples of one channel into the work buffer in bit-reversed
    // order: sample j is the little-endian 16-bit value at byte offset
    // startByte + channel * 2 + j * frameBytes of the ring, taken modulo
    // ringBytes byte by byte (a sample split by the end of the ring takes its
    // high byte from the ring's start). Nothing outside the ring is read; an
    // empty ring loads zeros.
    void LoadChannel(const uint8_t* ringBase, uint32_t startByte, uint32_t ringBytes, uint32_t channel,
                     uint32_t frameBytes);

    // Transforms the loaded samples (the work buffer is consumed: load again
    // before the next run) and writes N / 2 amplitudes as 16-bit values to
    // outBase + channel * 2 + m * frameBytes, value m belonging to frequency
    // bin m + 1: |X[m + 1]| * 2 / N, saturated at 32767. Run uses the
    // routine of the object's kind; RunFixed and RunFloat pick one.
    void Run(uint8_t* outBase, uint32_t channel, uint32_t frameBytes);
    void RunFixed(uint8_t* outBase, uint32_t channel, uint32_t frameBytes);
    // portable: the scalar code that platforms without SSE run; on x86 the
    // default is the vector code. Both give identical amplitudes.
    void RunFloat(uint8_t* outBase, uint32_t channel, uint32_t frameBytes, bool portable = false);

private:
    struct AlignedFree {
        void operator()(void* p) const;
    };
    void Release();

    SpectrumRoutineKind kind_;
    uint32_t points_ = 0;
    int order_ = 0;
    std::unique_ptr<uint16_t[]> bitReverse_;
    // N real parts then N imaginary parts, 16-byte aligned. LoadChannel
    // leaves 32-bit integer samples in the first half; the floating-point
    // routine converts them as its first step.
    std::unique_ptr<void, AlignedFree> work_;
};

} // namespace tarvex
