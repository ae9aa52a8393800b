// Fetching the 51 kernel thunks from the maker's library or from gdi32.
#include <gtest/gtest.h>

#include <cstring>

#include "kmd/kmt_entries.h"
#include "platform/module.h"
#include "sim/kmt.h"

namespace {

// A maker library whose lookup can leave one name unresolved, and that counts its lookups.
const char* gUnresolved = nullptr;
uint32_t gLookups = 0;

// Counts the call before deciding the answer, so a name left unresolved is counted too. All other
// names go to the simulated driver.
plat::FARPROC CountingLookup(plat::HMODULE, const char* name) {
    ++gLookups;
    if (gUnresolved && std::strcmp(name, gUnresolved) == 0) return nullptr;
    return reinterpret_cast<plat::FARPROC>(sim::FindEntryPoint(name));
}

// Gives the maker library a single export, the lookup function, so every thunk has to be fetched
// through CountingLookup.
void RegisterCountingMaker() {
    const plat::ModuleExport exports[] = {{"GetD3DKMTProcAddress", reinterpret_cast<plat::FARPROC>(&CountingLookup)}};
    plat::RegisterModule("yozgktxx.dll", exports, 1);
}

class KmtLoaderTest : public ::testing::Test {
protected:
    // The modules and the thunk table outlive a test, and a table already loaded would make the
    // next load do nothing, so both are reset before and after each test.
    void SetUp() override {
        plat::ResetModules();
        osResetKmtEntries();
        gUnresolved = nullptr;
        gLookups = 0;
    }
    void TearDown() override {
        plat::ResetModules();
        osResetKmtEntries();
    }
    // Counts the table itself, independently of the loaded flag, so a partly filled table can be
    // told from an empty one.
    static uint32_t FilledEntries() {
        uint32_t n = 0;
        for (auto e : kmtEntries.entries) n += e != nullptr;
        return n;
    }
};

TEST_F(KmtLoaderTest, MakerLibraryGivesAllEntriesAndGdiIsNotTried) {
    RegisterCountingMaker();
    EXPECT_EQ(osLoadKmtEntries(), 1u);
    EXPECT_EQ(kmtEntries.loaded, 1u);
    EXPECT_EQ(gLookups, 51u);
    EXPECT_EQ(FilledEntries(), 51u);
    EXPECT_EQ(plat::LoadLibraryAttempts("gdi32.dll"), 0u);
    // Compares one entry with the simulated driver's own address, which shows that names and table
    // positions match.
    EXPECT_EQ(reinterpret_cast<void*>(kmtEntries.entries[plat::KMT_Render]),
              reinterpret_cast<void*>(sim::FindEntryPoint("D3DKMTRender")));
    // Loaded once per process: a second call asks nobody.
    EXPECT_EQ(osLoadKmtEntries(), 1u);
    EXPECT_EQ(gLookups, 51u);
    EXPECT_EQ(plat::LoadLibraryAttempts("yozgktxx.dll"), 1u);
}

// The library is present but does not export GetD3DKMTProcAddress. Its presence alone rules out
// gdi32, which is tried only when the maker library cannot be loaded.
TEST_F(KmtLoaderTest, MakerLibraryWithoutItsLookupLoadsNothingAndDoesNotFallBack) {
    const plat::ModuleExport none[] = {{"SomethingElse", reinterpret_cast<plat::FARPROC>(&CountingLookup)}};
    plat::RegisterModule("yozgktxx.dll", none, 1);
    EXPECT_EQ(osLoadKmtEntries(), 0u);
    EXPECT_EQ(FilledEntries(), 0u);
    EXPECT_EQ(kmtEntries.loaded, 0u);
    EXPECT_EQ(plat::LoadLibraryAttempts("gdi32.dll"), 0u);
}

TEST_F(KmtLoaderTest, OneUnresolvedNameGivesFlagZeroAndIsNotRetried) {
    RegisterCountingMaker();
    gUnresolved = "D3DKMTWaitForIdle";
    EXPECT_EQ(osLoadKmtEntries(), 0u);
    // A miss does not stop the loop: the other 50 names are still looked up and stored, and the
    // miss only shows in the result.
    EXPECT_EQ(FilledEntries(), 50u);
    EXPECT_EQ(kmtEntries.entries[plat::KMT_WaitForIdle], nullptr);
    gUnresolved = nullptr;  // would resolve now, but the load is not repeated
    EXPECT_EQ(osLoadKmtEntries(), 0u);
    // Still the 51 lookups of the first call, so the second call returned 0 without asking again.
    EXPECT_EQ(gLookups, 51u);
    EXPECT_EQ(plat::LoadLibraryAttempts("yozgktxx.dll"), 1u);
}

// An empty first entry means "not loaded yet" to the loader. With D3DKMTCreateAllocation missing
// the next call starts over, loads the library a second time and can succeed, unlike a miss
// further down the table.
TEST_F(KmtLoaderTest, UnresolvedFirstEntryLeavesTheLoadOpenForAnotherTry) {
    RegisterCountingMaker();
    gUnresolved = "D3DKMTCreateAllocation";
    EXPECT_EQ(osLoadKmtEntries(), 0u);
    gUnresolved = nullptr;
    EXPECT_EQ(osLoadKmtEntries(), 1u);
    EXPECT_EQ(plat::LoadLibraryAttempts("yozgktxx.dll"), 2u);
}

TEST_F(KmtLoaderTest, WithoutTheMakerLibraryTheEntriesComeFromGdi) {
    ASSERT_TRUE(plat::RemoveModule("yozgktxx.dll"));
    EXPECT_EQ(osLoadKmtEntries(), 1u);
    EXPECT_EQ(plat::LoadLibraryAttempts("yozgktxx.dll"), 1u);
    // Read before the test loads gdi32 itself below, so the count covers the loader's attempt
    // alone.
    EXPECT_EQ(plat::LoadLibraryAttempts("gdi32.dll"), 1u);
    plat::HMODULE gdi = plat::LoadLibraryA("gdi32.dll");
    for (uint32_t i = 0; i < plat::KMT_ENTRY_COUNT; ++i)
        EXPECT_EQ(reinterpret_cast<plat::FARPROC>(kmtEntries.entries[i]),
                  plat::GetProcAddress(gdi, plat::kKmtEntryNames[i]))
            << plat::kKmtEntryNames[i];
}

TEST_F(KmtLoaderTest, GdiMissingANameGivesFlagZero) {
    ASSERT_TRUE(plat::RemoveModule("yozgktxx.dll"));
    // One element short: the loop stops before the last name, so this gdi32 exports 50 of the 51
    // thunks.
    plat::ModuleExport gdi[plat::KMT_ENTRY_COUNT - 1];
    for (uint32_t i = 0; i + 1 < plat::KMT_ENTRY_COUNT; ++i)
        gdi[i] = {plat::kKmtEntryNames[i], reinterpret_cast<plat::FARPROC>(sim::FindEntryPoint(plat::kKmtEntryNames[i]))};
    plat::RegisterModule("gdi32.dll", gdi, plat::KMT_ENTRY_COUNT - 1);
    EXPECT_EQ(osLoadKmtEntries(), 0u);
    EXPECT_EQ(FilledEntries(), 50u);
}

// With no library to ask, the load reports 0 and leaves the table empty.
TEST_F(KmtLoaderTest, NeitherLibraryLoadsNothing) {
    ASSERT_TRUE(plat::RemoveModule("yozgktxx.dll"));
    ASSERT_TRUE(plat::RemoveModule("gdi32.dll"));
    EXPECT_EQ(osLoadKmtEntries(), 0u);
    EXPECT_EQ(FilledEntries(), 0u);
}

}  // namespace
