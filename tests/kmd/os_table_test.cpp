// The operating-system function table after osInit, and the exclusive-mode mutex handles.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "kmd/kmt_entries.h"
#include "kmd/os_table.h"
#include "platform/machine.h"
#include "platform/module.h"
#include "platform/sync.h"

namespace {

// Runs osInit against a default machine and checks what it leaves in three process-wide objects:
// the function table, the kernel thunk table and the pair of exclusive-mode mutex handles. Each
// test starts with the tables cleared and a handle count taken before any osInit. TearDown calls
// osShutdown first and only then compares the count, so a mutex handle that is not closed fails
// the test.
class OsTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetMachine(plat::Machine{});  // the default machine, whatever KIV_MACHINE says
        plat::ResetModules();
        osResetKmtEntries();
        osClearFunctionTable();
        handlesBefore = plat::OpenHandleCount();
    }
    void TearDown() override {
        osShutdown();
        EXPECT_EQ(plat::OpenHandleCount(), handlesBefore);
        osClearFunctionTable();
        osResetKmtEntries();
        plat::ResetMachine();
    }
    uint32_t handlesBefore = 0;
};

TEST_F(OsTableTest, InitFillsExactlyTheSlotsBuiltSoFar) {
    osInit();
    // Any change to the set of filled slots has to be made here too, because the loop checks the
    // empty slots as strictly as the filled ones.
    const std::set<uint32_t> filled = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 19, 20, 21, 22,
                                       23, 24, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 40, 42, 44,
                                       45, 47, 48, 49, 50, 54, 55};
    for (uint32_t i = 0; i < kOsFunctionSlots; ++i) {
        if (filled.count(i)) EXPECT_NE(osSlot(osFunctions, i), nullptr) << "slot " << i;
        else EXPECT_EQ(osSlot(osFunctions, i), nullptr) << "slot " << i;
    }
    // An index one past the last slot gives null instead of reading beyond the table.
    EXPECT_EQ(osSlot(osFunctions, kOsFunctionSlots), nullptr);
    EXPECT_EQ(kmtEntries.loaded, 1u) << "osInit loads the kernel thunks";

    // Slot 39 is written as zero even when something left a value there.
    osFunctions.unused39 = reinterpret_cast<OsSlotUnbuilt>(&osInit);
    osInit();
    EXPECT_EQ(osSlot(osFunctions, 39), nullptr);
}

TEST_F(OsTableTest, TrivialSlotsAnswerTheirFixedValues) {
    osInit();
    EXPECT_EQ(osFunctions.osAlwaysTrue(nullptr, 0xdeadbeef), 1u);
    EXPECT_EQ(osFunctions.osCheckAllocation(nullptr, nullptr), 0u);
    osFunctions.osRefreshAllocation(nullptr, nullptr);
    // The register write has no result to check, so the table and the mutex handle are copied
    // first and compared afterwards to show that it changed neither.
    const OsFunctionTable before = osFunctions;
    const OsExclusiveModeMutexes mutexes = osExclusiveModeMutexes;
    osFunctions.osWriteRegister(nullptr, 0x2256, 0x1234);
    EXPECT_EQ(std::memcmp(&before, &osFunctions, sizeof before), 0);
    EXPECT_EQ(mutexes.check, osExclusiveModeMutexes.check);
    EXPECT_EQ(osFunctions.osShutdown, &osShutdown);
}

TEST_F(OsTableTest, MutexesAreOpenedOnEveryInitAndClosedByShutdown) {
    osInit();
    EXPECT_NE(osExclusiveModeMutexes.check, nullptr);
    EXPECT_NE(osExclusiveModeMutexes.exclusive, nullptr);
    EXPECT_EQ(plat::OpenHandleCount(), handlesBefore + 2);
    osInit();  // reopened; the handles it replaced are closed
    // Still two more than at the start; without closing the replaced pair it would be four.
    EXPECT_EQ(plat::OpenHandleCount(), handlesBefore + 2);
    osFunctions.osShutdown();
    EXPECT_EQ(osExclusiveModeMutexes.check, nullptr);
    EXPECT_EQ(osExclusiveModeMutexes.exclusive, nullptr);
    EXPECT_EQ(plat::OpenHandleCount(), handlesBefore);
    osShutdown();  // twice is harmless
}

TEST_F(OsTableTest, MissingMutexGivesAZeroHandle) {
    plat::Machine m;
    // Only the exclusive mutex exists on this machine. Another holder does not matter, since
    // osInit opens the mutex and does not need to own it.
    m.mutexes = {{"Local\\__DDrawExclMode__", plat::MutexState::HeldByOther}};
    plat::SetMachine(m);
    osInit();
    EXPECT_EQ(osExclusiveModeMutexes.check, nullptr);
    EXPECT_NE(osExclusiveModeMutexes.exclusive, nullptr);
    m.mutexes.clear();
    plat::SetMachine(m);
    // Now neither mutex exists. The handle from the previous init must be replaced by null and
    // closed, which the count in TearDown confirms.
    osInit();
    EXPECT_EQ(osExclusiveModeMutexes.check, nullptr);
    EXPECT_EQ(osExclusiveModeMutexes.exclusive, nullptr);
}

// Missing thunks clear only the loaded flag; the slots are filled regardless.
TEST_F(OsTableTest, InitWithoutKernelThunksStillFillsTheTable) {
    plat::RemoveModule("yozgktxx.dll");
    plat::RemoveModule("gdi32.dll");
    osInit();
    EXPECT_EQ(kmtEntries.loaded, 0u);
    EXPECT_NE(osSlot(osFunctions, 7), nullptr);
    // TearDown does not restore the modules, so the test does it here.
    plat::ResetModules();
}

}  // namespace
