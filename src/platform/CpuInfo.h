#pragma once
// Processor identification: the feature bits and name shown in the about box,
// and the choice between the two spectrum routines.
#include <atomic>
#include <cstdint>

namespace tarvex {

// The two implementations of the spectrum transform.
enum class SpectrumRoutineKind { FixedPoint, Float };

// Bits of cpuFeatures.
enum CpuFeature : uint32_t {
    CPU_MMX = 1u << 0,
    CPU_MMX_EXT = 1u << 1, // SSE, or the AMD MMX extensions
    CPU_SSE = 1u << 2,
    CPU_SSE2 = 1u << 3,
    CPU_3DNOW = 1u << 4,
    CPU_3DNOW_EXT = 1u << 5, // AMD only
    CPU_TSC = 1u << 6,
};

// What the identification instruction reports, read once.
struct CpuidReadings {
    bool available = false;       // the instruction exists
    uint32_t maxLeaf = 0;         // leaf 0, EAX
    char vendor[12] = {};         // leaf 0, EBX EDX ECX
    uint32_t leaf1Eax = 0;        // signature
    uint32_t leaf1Edx = 0;        // standard feature flags
    uint32_t maxExtendedLeaf = 0; // leaf 0x80000000, EAX
    uint32_t extendedEdx = 0;     // leaf 0x80000001, EDX
    char name[48] = {};           // leaves 0x80000002..0x80000004
};

struct CpuIdentity {
    uint32_t features = 0;
    char name[49] = {}; // always NUL-terminated
};

// Reads this processor; reports `available` = false where there is no such
// instruction (any processor other than x86).
CpuidReadings ReadCpuid();

// Turns readings into the feature bits and the processor name.
CpuIdentity IdentifyFrom(const CpuidReadings& readings);

// Identifies this processor once for the whole program (later calls return
// the same answer), publishes cpuFeatures and CpuName(), and returns the
// spectrum routine to use: Float when the processor has SSE.
SpectrumRoutineKind IdentifyProcessor();

// Program-wide results of IdentifyProcessor: 0 and "" until it has run.
extern std::atomic<uint32_t> cpuFeatures;
const char* CpuName();

} // namespace tarvex
