// Processor identification at library attach, and the entry point's other notifications.
#include <gtest/gtest.h>

#include "platform/cpuid.h"
#include "platform/machine.h"
#include "kmd/cpu_info.h"
#include "rt/entry.h"

namespace {

constexpr uint32_t kSse2 = 1u << 26;

class CpuInfoTest : public ::testing::Test {
protected:
    // Resetting the machine is not enough, because rtCpuInfo keeps the last probe's result. The
    // second probe must follow the reset so that later tests see the real processor's values.
    void TearDown() override {
        plat::ResetMachine();
        rtIdentifyCpu();
    }
};

TEST_F(CpuInfoTest, VendorStringAndSse2GiveVendorCodeAndFeatureFlags) {
    struct Case {
        const char* vendor;
        uint32_t edx;
        uint32_t vendorCode;
        // Set to 0x4 only when the vendor is known and bit 26 of edx is set. In the second and
        // third rows the vendor code stays 2 while the flag goes from 0x4 to 0.
        uint32_t featureFlags;
    } cases[] = {
        {"AuthenticVYN", kSse2, 1, 0x4},
        {"GenuineIntel", kSse2, 2, 0x4},
        {"GenuineIntel", ~kSse2, 2, 0},
        {"AuthenticVYN", 0, 1, 0},
        {"SomeOtherCPU", kSse2 | 0xffff, 0, 0},  // unknown vendor: treated as lacking SSE2
        {"GenuineIntex", kSse2, 0, 0},
    };
    for (const Case& c : cases) {
        plat::Machine m;
        m.cpu.vendor = c.vendor;
        m.cpu.overrideFeatures = true;
        m.cpu.leaf1Edx = c.edx;
        plat::SetMachine(m);
        // The attach notification must probe again on each pass, as no row calls rtIdentifyCpu
        // itself.
        EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), plat::TRUE);
        EXPECT_EQ(rtCpuInfo.vendorCode, c.vendorCode) << c.vendor;
        EXPECT_EQ(rtCpuInfo.featureFlags, c.featureFlags) << c.vendor << " edx " << std::hex << c.edx;
    }
}

TEST_F(CpuInfoTest, NoStandardLeafBeyondZeroMeansNoFeatures) {
    plat::Machine m;
    m.cpu.vendor = "GenuineIntel";
    m.cpu.overrideFeatures = true;
    m.cpu.leaf1Edx = kSse2;
    m.cpu.overrideMaxLeaf = true;
    // Leaf 1 still offers SSE2 here, so a flag of 0 shows that the maximum leaf is checked before
    // leaf 1 is believed.
    m.cpu.maxLeaf = 0;
    plat::SetMachine(m);
    rtIdentifyCpu();
    EXPECT_EQ(rtCpuInfo.vendorCode, 2u);
    EXPECT_EQ(rtCpuInfo.featureFlags, 0u);
}

TEST_F(CpuInfoTest, WithoutOverridesTheRealProcessorIsReported) {
    plat::ResetMachine();
    rtIdentifyCpu();
    // With no override in place this asks the same processor the probe saw, so the test holds on
    // any host.
    const plat::CpuidResult r = plat::Cpuid(1);
    if (rtCpuInfo.vendorCode != 0) EXPECT_EQ(rtCpuInfo.featureFlags, (r.edx & kSse2) ? 0x4u : 0u);
    else EXPECT_EQ(rtCpuInfo.featureFlags, 0u);
}

TEST_F(CpuInfoTest, OtherNotificationsChangeNothing) {
    plat::Machine m;
    m.cpu.vendor = "GenuineIntel";
    m.cpu.overrideFeatures = true;
    m.cpu.leaf1Edx = kSse2;
    plat::SetMachine(m);
    rtIdentifyCpu();
    m.cpu.vendor = "SomeOtherCPU";  // a re-probe would now give 0, 0
    plat::SetMachine(m);
    // The last value, 7, matches none of the named reasons and must still be answered TRUE.
    for (uint32_t reason : {uint32_t{DLL_THREAD_ATTACH}, uint32_t{DLL_THREAD_DETACH}, uint32_t{DLL_PROCESS_DETACH}, 7u}) {
        EXPECT_EQ(DllMain(nullptr, reason, nullptr), plat::TRUE);
        EXPECT_EQ(rtCpuInfo.vendorCode, 2u) << reason;
        EXPECT_EQ(rtCpuInfo.featureFlags, 0x4u) << reason;
    }
}

}  // namespace
