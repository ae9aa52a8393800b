// Literal constants of a compute kernel live in the constant registers the request sets aside for
// them: the runtime's request marks float registers 224 to 255, 32 registers. A kernel that needs
// more ends its compile with the compiler's no-literal-register error (internal code 10, client
// result 5); one that fits gets every register of the set it uses listed for the client to fill.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/sc_image.h"

namespace {

// count literal registers, each read by an integer add, and a store of the sum. The store's index
// is scaled to bytes by a literal 4 of the compiler's own, which takes one more register.
std::string IntegerLiteralKernel(int count) {
    std::string text = "shader compute\ndcl_num_thread_per_group[ctrl=1] 64\nftoi r5, c0\nmov r1, c2\n";
    for (int i = 0; i < count; ++i) {
        text += "dcl_literal l" + std::to_string(i) + ", " + std::to_string(7 * i + 1) + ", " + std::to_string(11 * i + 3) +
                ", " + std::to_string(13 * i + 5) + ", " + std::to_string(17 * i + 9) + "\n";
    }
    for (int i = 0; i < count; ++i) text += "i_add r1, r1, l" + std::to_string(i) + "\n";
    return text + "mov t38:0[idx=r5.x], r1\nend\n";
}

TEST(ComputeLiteralRegisters, KernelsFillTheRequestedSetAndNoMore) {
    struct Row {
        int literals;
        int32_t result, errorCode;
        size_t registers;  // distinct registers listed: the declared ones and the byte scale
        uint32_t lowest, highest;
    };
    const Row rows[] = {
        {1, 0, 0, 2, 224, 225},
        {31, 0, 0, 32, 224, 255},  // the whole set
        {32, 5, 10, 0, 0, 0},      // 33 registers wanted of 32
    };
    for (const Row& r : rows) {
        const ScImage image = scCompileIlText(IntegerLiteralKernel(r.literals));
        EXPECT_EQ(image.result, r.result) << r.literals << " literals";
        EXPECT_EQ(image.errorCode, r.errorCode) << r.literals << " literals";
        if (r.result != 0) continue;
        std::set<uint32_t> registers;
        for (const ScLiteralEntry& e : image.literals[0]) registers.insert(e.reg);
        ASSERT_EQ(registers.size(), r.registers) << r.literals << " literals";
        EXPECT_EQ(*registers.begin(), r.lowest);
        EXPECT_EQ(*registers.rbegin(), r.highest);
        EXPECT_EQ(image.literals[0].size(), 4u * r.literals + 1) << "four channels each, and the scale's one";
    }
}

}  // namespace
