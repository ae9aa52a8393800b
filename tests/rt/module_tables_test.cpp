// Module symbol and function arrays.
#include <gtest/gtest.h>

#include "rt/module_tables.h"

namespace {

// Checks that allocating a module's symbol and function arrays fills pointer and count together,
// and that freeing resets them.
TEST(ModuleTables, AllocateEmptyRecordsAndFree) {
    ModuleTables m{};
    rtModuleAllocSymbols(3, &m);
    rtModuleAllocFunctions(1, &m);
    ASSERT_NE(m.symbols, nullptr);
    ASSERT_NE(m.functions, nullptr);
    EXPECT_EQ(m.symbolCount, 3u);
    EXPECT_EQ(m.functionCount, 1u);
    // The count comes back from the array pointer alone, so it must agree with the one stored in
    // m.
    EXPECT_EQ(rtModuleArrayCount(m.symbols), 3u);
    EXPECT_EQ(rtModuleArrayCount(m.functions), 1u);
    EXPECT_STREQ(m.symbols[2].name, "");
    EXPECT_EQ(m.symbols[2].boundMemory, nullptr);
    EXPECT_EQ(m.functions[0].program, nullptr);
    EXPECT_EQ(m.functions[0].literalCount, 0u);
    rtModuleFreeTables(&m);
    EXPECT_EQ(m.symbols, nullptr);
    EXPECT_EQ(m.symbolCount, 0u);
    EXPECT_EQ(m.functionCount, 0u);
}

TEST(ModuleTables, RequestPastTheSizeRangeLeavesNothing) {
    ModuleTables m{};
    // 52 x 82,595,525 + 4 = 4,294,967,304 bytes: past 2^32 - 1.
    rtModuleAllocSymbols(82595525u, &m);
    // In 32 bits this size would wrap to 8, so a wrapped request would look tiny and succeed.
    EXPECT_EQ(m.symbols, nullptr);
    EXPECT_EQ(m.symbolCount, 0u);
    // 64 x 67,108,864 + 4 wraps to 4 in 32 bits.
    rtModuleAllocFunctions(67108864u, &m);
    EXPECT_EQ(m.functions, nullptr);
    EXPECT_EQ(m.functionCount, 0u);
    rtModuleFreeTables(&m);
}

}  // namespace
