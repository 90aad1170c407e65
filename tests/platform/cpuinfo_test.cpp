/*
 * Checks how processor features and a display name are derived from raw CPUID values. Readings
 * packs made-up register values into a CpuidReadings, and a table of cases runs them through
 * IdentifyFrom, so vendors and models can be tested on any machine. The last test then uses the
 * real processor and compares the shared cpuFeatures and CpuName() with a fresh reading.
 * IdentifyProcessor has to run before those two are looked at.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/CpuInfo.h"

using namespace tarvex;

namespace {

constexpr uint32_t EDX_TSC = 1u << 4, EDX_MMX = 1u << 23, EDX_SSE = 1u << 25, EDX_SSE2 = 1u << 26;
constexpr uint32_t EXT_MMX_AMD = 1u << 22, EXT_3DNOW_AMD = 1u << 30, EXT_3DNOW = 1u << 31;
constexpr uint32_t ALL_STANDARD = EDX_TSC | EDX_MMX | EDX_SSE | EDX_SSE2;
constexpr uint32_t ALL_EXTENDED = EXT_MMX_AMD | EXT_3DNOW_AMD | EXT_3DNOW;

// The vendor must have at least 12 characters, as exactly 12 are copied. The defaults describe a
// processor without further extended leaves.
CpuidReadings Readings(const char* vendor, uint32_t family, uint32_t model, uint32_t standard,
                       uint32_t maxExtended = 0x80000000u, uint32_t extended = 0, const char* name = "")
{
    CpuidReadings r;
    r.available = true;
    r.maxLeaf = 1;
    std::memcpy(r.vendor, vendor, 12);
    // Family and model take four bits each here, so values above 15 would spill into the next
    // field. Family 6, model 7 gives 0x673.
    r.leaf1Eax = family << 8 | model << 4 | 3; // stepping 3
    r.leaf1Edx = standard;
    r.maxExtendedLeaf = maxExtended;
    r.extendedEdx = extended;
    // The length is capped at the field's size and no terminator is copied, so a name may fill the
    // field.
    std::memcpy(r.name, name, std::min(std::strlen(name), sizeof r.name));
    return r;
}

struct IdentifyCase {
    const char* what;
    CpuidReadings readings;
    uint32_t features;
    std::string name;
};

} // namespace

TEST(CpuInfo, IdentifiesFeaturesAndNamesFromReadings) {
    const std::string amdName = "AMD Athlon(tm) XP 2000+";
    const char full[] = "0123456789abcdef0123456789abcdef0123456789abcdef"; // 48 characters
    CpuidReadings noLeaves = Readings("GenuineIntel", 6, 7, ALL_STANDARD);
    // The feature bits stay set in leaf 1, but that leaf lies above the highest one reported and
    // must be ignored.
    noLeaves.maxLeaf = 0;

    // The expected masks can be added up from the input bits: MMX gives 0x01, SSE 0x06, SSE2 0x08
    // and TSC 0x40, so all four make 0x4F. Of the extended bits, 3DNow! gives 0x10, and for AMD
    // the other two add 0x02 and 0x20.
    const IdentifyCase cases[] = {
        {"unavailable", CpuidReadings{}, 0, ""},
        {"leaf 0 reports no further leaves", noLeaves, 0, ""},
        {"Intel 6/2 outside the table", Readings("GenuineIntel", 6, 2, ALL_STANDARD), 0x4F,
         "Intel family:6, model:2"},
        {"Intel 6/7", Readings("GenuineIntel", 6, 7, EDX_MMX | EDX_SSE), 0x07, "Intel Pentium-III"},
        {"Intel 6/10", Readings("GenuineIntel", 6, 10, 0), 0, "Intel Pentium III Xeon"},
        {"Intel 5/4", Readings("GenuineIntel", 5, 4, EDX_MMX | EDX_TSC), 0x41, "Intel Pentium-MMX"},
        {"Intel 5/2", Readings("GenuineIntel", 5, 2, EDX_TSC), 0x40, "Intel Pentium"},
        {"Intel 5/9 outside the table", Readings("GenuineIntel", 5, 9, 0), 0, "Intel family:5, model:9"},
        {"Intel family 15", Readings("GenuineIntel", 15, 2, EDX_SSE2), 0x08, "Intel "},
        // 3DNow! counts for every vendor; the AMD bits and name leaves do not.
        {"Intel with extended leaves", Readings("GenuineIntel", 6, 8, 0, 0x80000008u, ALL_EXTENDED, "ignored"),
         0x10, "Intel Pentium-III Coppermine"},
        {"AMD with name leaves", Readings("AuthenticAMD", 6, 6, EDX_MMX, 0x80000008u, ALL_EXTENDED, amdName.c_str()),
         0x33, amdName},
        {"AMD MMX extensions only", Readings("AuthenticAMD", 6, 6, 0, 0x80000005u, EXT_MMX_AMD, amdName.c_str()),
         0x02, amdName},
        {"AMD below leaf 0x80000005", Readings("AuthenticAMD", 6, 6, 0, 0x80000004u, ALL_EXTENDED, amdName.c_str()),
         0x32, ""},
        {"AMD without extended leaves", Readings("AuthenticAMD", 6, 6, EDX_SSE, 0x80000000u, ALL_EXTENDED, "x"),
         0x06, ""},
        {"AMD name of 48 characters", Readings("AuthenticAMD", 15, 1, 0, 0x80000005u, 0, full), 0, full},
        {"other vendor", Readings("CyrixInstead", 6, 2, EDX_MMX, 0x80000001u, ALL_EXTENDED), 0x11, ""},
    };
    for (const IdentifyCase& c : cases) {
        const CpuIdentity id = IdentifyFrom(c.readings);
        EXPECT_EQ(id.features, c.features) << c.what;
        EXPECT_EQ(std::string(id.name), c.name) << c.what;
        // Even a name of 48 characters must leave its terminator in place.
        EXPECT_EQ(id.name[48], '\0') << c.what;
    }
}

TEST(CpuInfo, IdentifyProcessorOnThisMachine) {
    const SpectrumRoutineKind kind = IdentifyProcessor();
    EXPECT_EQ(IdentifyProcessor(), kind) << "identified once";
    const CpuIdentity id = IdentifyFrom(ReadCpuid());
    EXPECT_EQ(cpuFeatures.load(), id.features);
    EXPECT_STREQ(CpuName(), id.name);
#if defined(__x86_64__)
    EXPECT_EQ(kind, SpectrumRoutineKind::Float);
    // SSE and SSE2 belong to the x86-64 baseline, so every such machine reports them.
    EXPECT_NE(cpuFeatures.load() & CPU_SSE, 0u);
    EXPECT_NE(cpuFeatures.load() & CPU_SSE2, 0u);
#elif !defined(__i386__)
    EXPECT_EQ(kind, SpectrumRoutineKind::FixedPoint);
    EXPECT_EQ(cpuFeatures.load(), 0u);
    EXPECT_STREQ(CpuName(), "");
#endif
}
