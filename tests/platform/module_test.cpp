// In-process modules: loading by name, exports by name, and test replacements.
#include <gtest/gtest.h>

#include "platform/module.h"

namespace {

void ExportA() {}
void ExportB() {}

class ModuleTest : public ::testing::Test {
protected:
    void TearDown() override { plat::ResetModules(); }
};

TEST_F(ModuleTest, BuiltinsLoadByNameWithoutRegardToCase) {
    plat::HMODULE gdi = plat::LoadLibraryA("gdi32.dll");
    ASSERT_NE(gdi, nullptr);
    EXPECT_EQ(plat::LoadLibraryA("GDI32.DLL"), gdi);
    EXPECT_NE(plat::GetProcAddress(gdi, "D3DKMTRender"), nullptr);
    EXPECT_EQ(plat::GetProcAddress(gdi, "d3dkmtrender"), nullptr) << "export names are exact";
    EXPECT_EQ(plat::GetProcAddress(gdi, nullptr), nullptr);
    EXPECT_EQ(plat::LoadLibraryA("nothere.dll"), nullptr);
    EXPECT_EQ(plat::LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(plat::GetProcAddress(nullptr, "D3DKMTRender"), nullptr);
}

TEST_F(ModuleTest, TestsReplaceAndRemoveModulesUntilReset) {
    const plat::ModuleExport exports[] = {{"A", &ExportA}, {"B", &ExportB}};
    plat::RegisterModule("test.dll", exports, 2);
    plat::HMODULE first = plat::LoadLibraryA("test.dll");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(plat::GetProcAddress(first, "A"), &ExportA);
    EXPECT_EQ(plat::GetProcAddress(first, "B"), &ExportB);
    EXPECT_EQ(plat::GetProcAddress(first, "C"), nullptr);

    plat::RegisterModule("test.dll", exports + 1, 1);
    plat::HMODULE second = plat::LoadLibraryA("test.dll");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(plat::GetProcAddress(second, "A"), nullptr);
    EXPECT_EQ(plat::GetProcAddress(first, "B"), nullptr) << "a replaced module's handle finds nothing";

    EXPECT_TRUE(plat::RemoveModule("gdi32.dll"));
    EXPECT_FALSE(plat::RemoveModule("gdi32.dll"));
    EXPECT_EQ(plat::LoadLibraryA("gdi32.dll"), nullptr);

    plat::ResetModules();
    EXPECT_EQ(plat::LoadLibraryA("test.dll"), nullptr);
    EXPECT_NE(plat::LoadLibraryA("gdi32.dll"), nullptr);
}

TEST_F(ModuleTest, LoadAttemptsAreCountedFoundOrNot) {
    plat::ResetModules();
    plat::LoadLibraryA("yozgktxx.dll");
    plat::LoadLibraryA("YOZGKTXX.DLL");
    plat::LoadLibraryA("missing.dll");
    EXPECT_EQ(plat::LoadLibraryAttempts("yozgktxx.dll"), 2u);
    EXPECT_EQ(plat::LoadLibraryAttempts("missing.dll"), 1u);
    EXPECT_EQ(plat::LoadLibraryAttempts("gdi32.dll"), 0u);
    plat::ResetModules();
    EXPECT_EQ(plat::LoadLibraryAttempts("yozgktxx.dll"), 0u);
}

TEST_F(ModuleTest, FreedLibraryFindsNoExportUntilLoadedAgain) {
    const plat::ModuleExport exports[] = {{"A", &ExportA}};
    plat::RegisterModule("test.dll", exports, 1);
    plat::HMODULE h = plat::LoadLibraryA("test.dll");
    EXPECT_EQ(plat::FreeLibrary(h), plat::TRUE);
    EXPECT_EQ(plat::FreeLibrary(h), plat::FALSE);
    EXPECT_EQ(plat::GetProcAddress(h, "A"), nullptr);
    EXPECT_EQ(plat::LoadLibraryA("test.dll"), h);
    EXPECT_EQ(plat::GetProcAddress(h, "A"), &ExportA);
}

}  // namespace
