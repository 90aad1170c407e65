/*
 * Asks the x86 CPUID instruction what the processor can do and turns the answer into feature bits,
 * a name and a choice of spectrum routine. ReadCpuid gathers the raw registers, IdentifyFrom
 * interprets them without touching the hardware, and IdentifyProcessor runs both once and
 * publishes the result in cpuFeatures and cpuName. CpuName hands out the name only after that run
 * has stored it. Builds for other processors get no features, no name and the fixed-point routine.
 */
#include "platform/CpuInfo.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define TARVEX_HAS_CPUID 1
#else
#define TARVEX_HAS_CPUID 0
#endif

namespace tarvex {

std::atomic<uint32_t> cpuFeatures{0};

namespace {

char cpuName[49];
std::atomic<bool> identified{false};

#if TARVEX_HAS_CPUID
// CPUID packs text with the first character in the lowest byte, which is also the first byte in
// x86 memory, so a plain copy keeps the order.
void PutRegister(char* dst, uint32_t value) { std::memcpy(dst, &value, 4); }
#endif

// The Intel names by family and model; family 5 and 6 models outside the
// table are named by their numbers.
void NameIntel(CpuIdentity& id, uint32_t family, uint32_t model)
{
    // An empty suffix, kept for families other than 5 and 6, gives just "Intel "; nullptr selects
    // the numbered form, as in "Intel family:6, model:11".
    const char* suffix = "";
    if (family == 5) {
        switch (model) {
        case 1: case 2: case 3: suffix = "Pentium"; break;
        case 4: suffix = "Pentium-MMX"; break;
        case 7: suffix = "P54C"; break;
        case 8: suffix = "Mobile Pentium-MMX"; break;
        default: suffix = nullptr; break;
        }
    } else if (family == 6) {
        switch (model) {
        case 1: suffix = "Pentium-Pro"; break;
        case 3: case 5: suffix = "Pentium-II"; break;
        case 6: suffix = "Celeron"; break;
        case 7: suffix = "Pentium-III"; break;
        case 8: suffix = "Pentium-III Coppermine"; break;
        case 9: suffix = "Pentium-III M"; break;
        case 10: suffix = "Pentium III Xeon"; break;
        default: suffix = nullptr; break;
        }
    }
    if (suffix)
        std::snprintf(id.name, sizeof id.name, "Intel %s", suffix);
    else
        std::snprintf(id.name, sizeof id.name, "Intel family:%d, model:%d", int(family), int(model));
}

} // namespace

CpuidReadings ReadCpuid()
{
    CpuidReadings r;
#if TARVEX_HAS_CPUID
    // On 32-bit x86 this also checks that the identification flag toggles.
    // There a zero answer means "no instruction" or "no leaves": both name
    // nothing.
    if (__get_cpuid_max(0, nullptr) == 0) {
#if defined(__x86_64__)
        r.available = true;
#endif
        return r;
    }
    r.available = true;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    r.maxLeaf = a;
    // The vendor text runs through EBX, EDX, ECX in that order: "Genu", "ineI", "ntel".
    PutRegister(r.vendor, b);
    PutRegister(r.vendor + 4, d);
    PutRegister(r.vendor + 8, c);
    if (r.maxLeaf >= 1) {
        __cpuid(1, a, b, c, d);
        r.leaf1Eax = a;
        r.leaf1Edx = d;
    }
    __cpuid(0x80000000u, a, b, c, d);
    r.maxExtendedLeaf = a;
    if (r.maxExtendedLeaf > 0x80000000u) {
        __cpuid(0x80000001u, a, b, c, d);
        r.extendedEdx = d;
    }
    if (r.maxExtendedLeaf >= 0x80000004u) {
        // Each of the three leaves yields 16 characters, 48 in all; the last register lands at
        // bytes 44 to 47.
        for (unsigned i = 0; i < 3; ++i) {
            __cpuid(0x80000002u + i, a, b, c, d);
            PutRegister(r.name + 16 * i, a);
            PutRegister(r.name + 16 * i + 4, b);
            PutRegister(r.name + 16 * i + 8, c);
            PutRegister(r.name + 16 * i + 12, d);
        }
    }
#endif
    return r;
}

CpuIdentity IdentifyFrom(const CpuidReadings& r)
{
    CpuIdentity id;
    if (!r.available || r.maxLeaf == 0) return id; // no vendor: nothing to name
    const bool amd = std::memcmp(r.vendor, "AuthenticAMD", 12) == 0;
    const bool intel = std::memcmp(r.vendor, "GenuineIntel", 12) == 0;
    // For a signature of 0x673 this gives family 6 and model 7, which NameIntel calls "Intel
    // Pentium-III".
    const uint32_t family = (r.leaf1Eax >> 8) & 15;
    const uint32_t model = (r.leaf1Eax >> 4) & 15;

    const uint32_t standard = r.leaf1Edx;
    if (standard & (1u << 23)) id.features |= CPU_MMX;
    if (standard & (1u << 25)) id.features |= CPU_MMX_EXT | CPU_SSE;
    if (standard & (1u << 26)) id.features |= CPU_SSE2;
    if (standard & (1u << 4)) id.features |= CPU_TSC;

    if (r.maxExtendedLeaf > 0x80000000u) {
        const uint32_t ext = r.extendedEdx;
        if (ext & (1u << 31)) id.features |= CPU_3DNOW;
        if (amd) {
            if (ext & (1u << 30)) id.features |= CPU_3DNOW_EXT;
            if (ext & (1u << 22)) id.features |= CPU_MMX_EXT;
            // Copies 48 of the 49 bytes; the last one stays zero and ends the string.
            if (r.maxExtendedLeaf >= 0x80000005u) std::memcpy(id.name, r.name, 48);
        }
    }
    if (intel) NameIntel(id, family, model);
    return id;
}

SpectrumRoutineKind IdentifyProcessor()
{
    static std::once_flag once;
    // Callers that arrive during the first run wait here until it ends, so they too see finished
    // results.
    std::call_once(once, [] {
        const CpuIdentity id = IdentifyFrom(ReadCpuid());
        std::memcpy(cpuName, id.name, sizeof cpuName);
        cpuFeatures.store(id.features, std::memory_order_release);
        // Stored last: the release pairs with the acquire in CpuName, so a reader that sees true
        // also sees the whole name.
        identified.store(true, std::memory_order_release);
    });
#if !TARVEX_HAS_CPUID
    return SpectrumRoutineKind::FixedPoint;
#else
    return (cpuFeatures.load(std::memory_order_acquire) & CPU_SSE) ? SpectrumRoutineKind::Float
                                                                   : SpectrumRoutineKind::FixedPoint;
#endif
}

const char* CpuName() { return identified.load(std::memory_order_acquire) ? cpuName : ""; }

} // namespace tarvex
