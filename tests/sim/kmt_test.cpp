// The simulated kernel-thunk libraries answer every one of the 51 entry-point names.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/d3dkmt.h"
#include "platform/module.h"
#include "sim/kmt.h"

namespace {

// Checks the simulated kernel-thunk entry points by walking the shared name table. The same
// function must come back through the maker's lookup, the gdi32 export and the simulator's own
// search. Entry points without an implementation must still be callable and fail, and the enum
// values must match their places in the table.
TEST(SimKmt, BothLibrariesHandOutTheSameEntryPointForEveryName) {
    plat::ResetModules();
    plat::HMODULE maker = plat::LoadLibraryA("yozgktxx.dll");
    plat::HMODULE gdi = plat::LoadLibraryA("gdi32.dll");
    ASSERT_NE(maker, nullptr);
    ASSERT_NE(gdi, nullptr);
    auto lookup = reinterpret_cast<plat::GetD3DKMTProcAddressFn>(plat::GetProcAddress(maker, "GetD3DKMTProcAddress"));
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(plat::GetProcAddress(maker, "D3DKMTRender"), nullptr) << "the maker's library exports only its lookup";
    for (const char* name : plat::kKmtEntryNames) {
        plat::FARPROC viaMaker = lookup(maker, name);
        EXPECT_NE(viaMaker, nullptr) << name;
        EXPECT_EQ(viaMaker, plat::GetProcAddress(gdi, name)) << name;
        EXPECT_EQ(reinterpret_cast<plat::FARPROC>(sim::FindEntryPoint(name)), viaMaker) << name;
    }
    // Unknown and null names both have to give a null pointer, not a stub.
    EXPECT_EQ(lookup(maker, "D3DKMTNoSuchThing"), nullptr);
    EXPECT_EQ(lookup(maker, nullptr), nullptr);
}

TEST(SimKmt, EntryPointsNotCarriedOutYetAnswerAFailureStatus) {
    EXPECT_TRUE(sim::IsImplemented("D3DKMTEscape"));
    EXPECT_TRUE(sim::IsImplemented("D3DKMTRender"));
    EXPECT_FALSE(sim::IsImplemented("D3DKMTPresent"));
    for (const char* name : plat::kKmtEntryNames) {
        // Implemented entries are left out because the zeroed argument block below is no valid
        // request for them.
        if (sim::IsImplemented(name)) continue;
        plat::KmtEntryPoint fn = sim::FindEntryPoint(name);
        ASSERT_NE(fn, nullptr) << name;
        char args[64] = {};
        EXPECT_EQ(fn(args), plat::STATUS_NOT_IMPLEMENTED) << name;
        // Failure statuses are negative, so a caller that tests only the sign sees the failure
        // too.
        EXPECT_LT(fn(args), 0) << name;
    }
}

TEST(SimKmt, NameTableKeepsTheKernelInterfaceOrder) {
    EXPECT_STREQ(plat::kKmtEntryNames[plat::KMT_CreateAllocation], "D3DKMTCreateAllocation");
    // The enum values serve as indices into the name table, so an entry inserted in the middle
    // would shift the later ones and fail here.
    EXPECT_EQ(plat::KMT_CreateAllocation, 0u);
    EXPECT_EQ(plat::KMT_CreateDevice, 6u);
    EXPECT_EQ(plat::KMT_Lock, 14u);
    EXPECT_EQ(plat::KMT_Render, 21u);
    EXPECT_EQ(plat::KMT_OpenAdapterFromHdc, 24u);
    EXPECT_EQ(plat::KMT_Escape, 28u);
    EXPECT_EQ(plat::KMT_GetDeviceState, 37u);
    EXPECT_STREQ(plat::kKmtEntryNames[50], "D3DKMTWaitForIdle");
    // Compares each pair once, as j starts after i: 51 names make 51 * 50 / 2 = 1275 comparisons.
    for (uint32_t i = 0; i < plat::KMT_ENTRY_COUNT; ++i)
        for (uint32_t j = i + 1; j < plat::KMT_ENTRY_COUNT; ++j)
            EXPECT_STRNE(plat::kKmtEntryNames[i], plat::kKmtEntryNames[j]);
}

}  // namespace
