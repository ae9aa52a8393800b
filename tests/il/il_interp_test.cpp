// The IL reference interpreter on programs whose results are worked by hand.
#include "support/il_interp.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/il_asm.h"
#include "support/il_interp_values.h"

namespace {

constexpr uint32_t kR = 4;  // temporaries

// Loads and runs one thread (or groupCount compute groups); the error text when either fails.
std::string RunIl(ILInterp* in, const std::string& text, uint32_t groupCount = 0) {
    std::string error;
    std::vector<uint32_t> words;
    if (!ilAssemble(text, &words, &error)) return "assembly: " + error;
    if (!in->Load(words, &error)) return "load: " + error;
    const bool ok = groupCount ? in->RunCompute(groupCount, &error) : in->RunThread(&error);
    return ok ? "" : error;
}

ILWord4 Reg(const ILInterp& in, uint32_t number, uint32_t type = kR) {
    ILWord4 v{0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF};
    EXPECT_TRUE(in.Register(type, number, &v)) << "register " << number << " never written";
    return v;
}

// r0 = (1.5, -2.0, 3.0, 4.0) and r1 = 9.0 in every channel before each operand case.
const char* kOperandPrologue =
    "shader pixel\n"
    "dcl_literal l0, 1.5, -2.0, 3.0, 4.0\n"
    "dcl_literal l1, 9.0, 9.0, 9.0, 9.0\n"
    "mov r0, l0\n"
    "mov r1, l1\n";

TEST(IlInterpTest, OperandSelectsModifiersAndWriteModes) {
    struct Case {
        const char* line;
        ILWord4 want;  // r1 afterwards, as float bits
    };
    const Case cases[] = {
        {"mov r1, r0.wzyx", {0x40800000, 0x40400000, 0xC0000000, 0x3FC00000}},     // 4, 3, -2, 1.5
        {"mov r1, r0.x", {0x3FC00000, 0x3FC00000, 0x3FC00000, 0x3FC00000}},        // one select for four
        {"mov r1, -r0", {0xBFC00000, 0x40000000, 0xC0400000, 0xC0800000}},         // -1.5, 2, -3, -4
        {"mov r1, r0.x-y01", {0x3FC00000, 0x40000000, 0x00000000, 0x3F800000}},   // 1.5, 2, 0, 1
        {"mov r1, r0[abs]", {0x3FC00000, 0x40000000, 0x40400000, 0x40800000}},     // 1.5, 2, 3, 4
        {"mov r1, -r0[abs]", {0xBFC00000, 0xC0000000, 0xC0400000, 0xC0800000}},    // abs first, then negate
        {"mov r1, r0[inv]", {0xBF000000, 0x40400000, 0xC0000000, 0xC0400000}},     // 1 - v: -0.5, 3, -2, -3
        {"mov r1, r0[bias x2]", {0x40000000, 0xC0A00000, 0x40A00000, 0x40E00000}}, // 2v - 1: 2, -5, 5, 7
        {"mov r1, r0[sign]", {0x3F800000, 0xBF800000, 0x3F800000, 0x3F800000}},    // 1, -1, 1, 1
        {"mov r1, r0[divw]", {0x3EC00000, 0xBF000000, 0x3F400000, 0x40800000}},    // xyz / 4: .375, -.5, .75; w kept
        {"mov r1, r0[clamp]", {0x3F800000, 0x00000000, 0x3F800000, 0x3F800000}},
        {"mov r1.x_01, r0", {0x3FC00000, 0x41100000, 0x00000000, 0x3F800000}},    // y kept at 9
        {"mov r1.yw, r0", {0x41100000, 0xC0000000, 0x41100000, 0x40800000}},
        {"mov r1[x2], r0", {0x40400000, 0xC0800000, 0x40C00000, 0x41000000}},      // 3, -4, 6, 8
        {"mov r1[d4], r0", {0x3EC00000, 0xBF000000, 0x3F400000, 0x3F800000}},      // .375, -.5, .75, 1
        {"mov r1[sat], r0", {0x3F800000, 0x00000000, 0x3F800000, 0x3F800000}},
        {"mov r1[x2 sat], r0.yyyy", {0x00000000, 0x00000000, 0x00000000, 0x00000000}},  // -4 clamps to 0
    };
    for (const Case& c : cases) {
        ILInterp in;
        ASSERT_EQ(RunIl(&in, std::string(kOperandPrologue) + c.line + "\nend\n"), "") << c.line;
        EXPECT_EQ(Reg(in, 1), c.want) << c.line;
    }
}

TEST(IlInterpTest, ArithmeticComparesAndConversions) {
    // Each case: sources in l0 / l1 / l2, one instruction writing r1; the expected x channel.
    struct Case {
        const char* l0;
        const char* l1;
        const char* line;
        uint32_t want;
    };
    const Case cases[] = {
        {"1.5", "2.25", "add r1, l0, l1", 0x40700000},              // 3.75
        {"1.5", "2.25", "sub r1, l0, l1", 0xBF400000},              // -0.75
        {"0.0", "0x7f800000", "mul r1, l0, l1", 0x00000000},        // 0 x inf is 0
        {"0.0", "0x7f800000", "mad r1, l0, l1, l2", 0x00000000},    // zero factor: -0.0 + 0.0 = +0.0
        {"0x80000000", "0", "mov r1[d2], l0", 0x00000000},          // a result shift is a multiply: -0.0 x 0.5 = +0.0
        {"0x80000000", "0", "mov r1[x8], l0", 0x00000000},
        {"0x3f000000", "0", "mov r1[d2], -l0", 0xBE800000},         // -0.25
        {"3.0", "0x7fc00000", "max r1, l0, l1", 0x7FC00000},        // a NaN operand gives the second
        // The clamp takes values above 1.0 to 1.0 and below 0.0 to 0.0: a NaN is neither and
        // stays, -0.0 is not below 0.0 and stays.
        {"0x7fc00000", "0", "mov r1[sat], l0", 0x7FC00000},
        {"0x7fc00000", "0", "mov r1, l0[clamp]", 0x7FC00000},
        {"0x80000000", "0", "mov r1[sat], l0", 0x80000000},
        {"0xff800000", "0", "mov r1[sat], l0", 0x00000000},
        {"0x7f800000", "0", "mov r1, l0[clamp]", 0x3F800000},
        {"3.0", "0x7fc00000", "min r1, l1, l0", 0x40400000},
        {"-2.5", "0", "abs r1, l0", 0x40200000},
        {"-3.0", "2.0", "clamp r1, l0, l2.y, l1", 0xBF800000},       // max(-3, -1) = -1, min(-1, 2) = -1
        {"0.5", "2.0", "lrp r1, l0, l1, l2.y", 0x3F000000},          // (2 - -1) x 0.5 + -1 = 0.5
        {"-3.0", "0", "sgn r1, l0", 0xBF800000},
        {"0.0", "0", "sgn r1, l0", 0x00000000},
        {"1.0", "4.0", "div r1, l0, l1", 0x3E800000},                // 0.25
        {"0.0", "0.0", "div r1, l0, l1", 0x00000000},                // 0 x (1 / 0): the zero product
        {"7.5", "2.0", "mod r1, l0, l1", 0x3FC00000},                // 7.5 - 3 x 2 = 1.5
        {"-7.5", "2.0", "mod r1, l0, l1", 0xBFC00000},               // the sign of s0: -1.5
        {"3.0", "0.0", "mod r1, l0, l1", 0x40400000},                // divisor 0: s0
        {"-0.5", "2.0", "cmp[ctrl=2] r1, l0, l1, l2.y", 0xBF800000}, // -0.5 >= 0 fails: the third
        {"-0.5", "2.0", "cmp[ctrl=258] r1, l0, l1, l2.y", 0x40000000},  // offset +1.0: 0.5 >= 0
        {"1.0", "2.0", "set[ctrl=5] r1, l0, l1", 0x3F800000},        // 1 < 2 gives 1.0
        {"1.0", "2.0", "set[ctrl=1] r1, l0, l1", 0x00000000},
        {"2.0", "3.0", "dp2 r1, l0, l1", 0x41400000},                // 6 + 6
        {"1.0", "0", "len r1, l0", 0x40000000},                      // sqrt 4
        {"1.0", "0.0", "dist r1, l0, l1", 0x40000000},
        {"2.0", "0", "exp_vec r1, l0", 0x40800000},
        {"0.25", "0", "log_vec r1, l0", 0xC0000000},
        {"16.0", "0", "sqrt_vec r1, l0", 0x40800000},
        {"0.0", "0", "sin r1, l0", 0x00000000},
        {"0.0", "0", "cos_vec r1, l0", 0x3F800000},
        {"3.14159274", "0", "cos r1, l0", 0xBF800000},               // cos(pi as a float) rounds to -1

        {"-1", "1", "i_max r1, l0, l1", 1},
        {"-1", "1", "u_max r1, l0, l1", 0xFFFFFFFF},
        {"-1", "1", "u_min r1, l0, l1", 1},
        {"-1", "1", "i_min r1, l0, l1", 0xFFFFFFFF},
        {"0x0f0f", "0x00ff", "i_or r1, l0, l1", 0x0FFF},
        {"0x0f0f", "0x00ff", "i_xor r1, l0, l1", 0x0FF0},
        {"-2.5", "0", "round_neg_inf r1, l0", 0xC0400000},
        {"0x7fc00000", "0", "ftoi r1.y, l0.x0x0", 0x41100000},        // NaN only in unwritten channels
        {"-2.5", "0", "flr r1, l0", 0xC0400000},                     // -3
        {"-2.5", "0", "frc r1, l0", 0x3F000000},                     // -2.5 - (-3) = 0.5
        {"-2.5", "0", "round_zero r1, l0", 0xC0000000},              // -2
        {"-2.5", "0", "round_near r1, l0", 0xC0000000},              // ties to even: -2
        {"-2.5", "0", "round_plus_inf r1, l0", 0xC0000000},
        {"4.0", "0", "rsq r1, l0", 0x3F000000},                      // 1 / sqrt 4
        {"-0.0", "0", "rcp r1, l0", 0xFF800000},                     // 1 / -0 = -inf
        {"8.0", "0", "log r1, l0", 0x40400000},                      // log2 8 = 3
        {"0.0", "0", "ln r1, l0", 0xFF7FFFFF},                       // zero gives -FLT_MAX
        {"1.0", "0", "ln r1, l0", 0x00000000},
        {"2.0", "3.0", "pow r1, l0, l1", 0x41000000},                // 2^3
        {"3.0", "0", "exp r1, l0", 0x41000000},
        {"9.0", "0", "sqrt r1, l0", 0x40400000},
        {"0.0", "-0.0", "eq r1, l0, l1", 0xFFFFFFFF},                // +0 equals -0
        {"-2.0", "-1.0", "lt r1, l0, l1", 0xFFFFFFFF},
        {"0x7fc00000", "1.0", "ne r1, l0, l1", 0xFFFFFFFF},
        {"0x7fc00000", "1.0", "ge r1, l0, l1", 0x00000000},
        {"1", "0x80000000", "u_lt r1, l0, l1", 0xFFFFFFFF},
        {"0x80000000", "1", "i_lt r1, l0, l1", 0xFFFFFFFF},
        {"-3", "-3", "i_ge r1, l0, l1", 0xFFFFFFFF},
        {"7", "2", "u_div r1, l0, l1", 3},
        {"7", "2", "u_mod r1, l0, l1", 1},
        {"7", "0", "u_div r1, l0, l1", 0xFFFFFFFF},                  // divisor 0: all bits set
        {"7", "0", "u_mod r1, l0, l1", 0xFFFFFFFF},
        {"1", "33", "i_shl r1, l0, l1", 2},                          // only the low five bits count
        {"-8", "1", "i_shr r1, l0, l1", 0xFFFFFFFC},                 // -4
        {"-8", "1", "u_shr r1, l0, l1", 0x7FFFFFFC},
        {"0x10000", "0x10000", "u_mul_high r1, l0, l1", 1},          // 2^32 >> 32
        {"-1", "1", "i_mul_high r1, l0, l1", 0xFFFFFFFF},            // -1 x 1: high word -1
        {"5", "3", "i_add r1, l0, -l1", 2},                          // integer negation: 5 + (0 - 3)
        {"5", "3", "i_mad r1, l0, l1, l1", 18},                      // 5 x 3 + 3
        {"6", "0", "i_negate r1, l0", 0xFFFFFFFA},
        {"0xff00", "0x0ff0", "and r1, l0, l1", 0x0F00},
        {"0", "0x0ff0", "i_not r1, l0", 0xFFFFFFFF},
        {"3000000000.0", "0", "ftou r1, l0", 0xB2D05E00},
        {"-2.75", "0", "ftoi r1, l0", 0xFFFFFFFE},                   // toward zero: -2
        {"-3", "0", "itof r1, l0", 0xC0400000},
        {"0xffffffff", "0", "utof r1, l0", 0x4F800000},              // 4294967296.0
        {"0", "1.0", "cmov_logical r1, l0, l1, l2.y", 0xBF800000},   // zero selects the third (-1.0)
    };
    for (const Case& c : cases) {
        ILInterp in;
        const std::string text = std::string("shader pixel\ndcl_literal l0, ") + c.l0 + ", " + c.l0 + ", " + c.l0 +
                                 ", " + c.l0 + "\ndcl_literal l1, " + c.l1 + ", " + c.l1 + ", " + c.l1 + ", " + c.l1 +
                                 "\ndcl_literal l2, -0.0, -1.0, -1.0, -1.0\ndcl_literal l3, 9.0, 9.0, 9.0, 9.0\nmov r1, l3\n" + c.line + "\nend\n";
        ASSERT_EQ(RunIl(&in, text), "") << c.line;
        EXPECT_EQ(Reg(in, 1)[0], c.want) << c.line << " of " << c.l0 << ", " << c.l1;
    }
}

TEST(IlInterpTest, DotProductsTreatZeroProductsAsZero) {
    // (0, 1, 1) . (inf, 2, 3): the zero product of x is 0, so 0 + 2 + 3 = 5.
    ILInterp in;
    ASSERT_EQ(RunIl(&in,
                  "shader pixel\n"
                  "dcl_literal l0, 0.0, 1.0, 1.0, 2.0\n"
                  "dcl_literal l1, 0x7f800000, 2.0, 3.0, 4.0\n"
                  "dp3 r1, l0, l1\n"
                  "dp4 r2, l0, l1\n"      // 5 + 2 x 4 = 13
                  "dp2add r3, l0, l1, l1\n"  // 0 + 1 x 2 + l1.z (3) = 5
                  "end\n"),
              "");
    EXPECT_EQ(Reg(in, 1), (ILWord4{0x40A00000, 0x40A00000, 0x40A00000, 0x40A00000}));
    EXPECT_EQ(Reg(in, 2)[0], 0x41500000u);
    EXPECT_EQ(Reg(in, 3)[3], 0x40A00000u);
}

// dp2add rounds each product and each sum to float as the other dot products do: x + (y + s2.z).
// -3.5 x FLT_MAX overflows to -inf, so with s2.z = +inf (and y's product 0 of a zero factor) the
// sum is -inf + (0 + inf), a NaN; worked unrounded it would be +inf. And with a = 1 + 2^-23 the
// product a x a = 1 + 2^-22 + 2^-46 rounds to 1 + 2^-22 (0x3F800002), which s2.z = -(1 + 2^-22)
// cancels to +0.0; unrounded the sum would be 2^-46.
TEST(IlInterpTest, TwoChannelDotProductAddRoundsEachStep) {
    ILInterp in;
    ASSERT_EQ(RunIl(&in,
                  "shader pixel\n"
                  "dcl_literal l0, 0xc0600000, 0x7fc00000, 0x7f800000, 0\n"
                  "dcl_literal l1, 0x7f7fffff, 0x00000000, 0x7f800000, 0\n"
                  "dcl_literal l2, 0x3f800001, 0, 0xbf800002, 0\n"
                  "dp2add r1, l0, l1, l0\n"
                  "dp2add r2, l2, l2, l2\n"
                  "end\n"),
              "");
    const uint32_t x = Reg(in, 1)[0];
    EXPECT_TRUE((x & 0x7F800000u) == 0x7F800000u && (x & 0x007FFFFFu) != 0) << std::hex << x;
    EXPECT_EQ(Reg(in, 2)[0], 0u);
}

TEST(IlInterpTest, LengthAndDistanceAreSquareRootsOfTheUnitsDotProduct) {
    // l0 = (1, 1, 0x3dcccccd (0.1), 0x399d4952 (0.0003)): products 1, 1, 0x3c23d70b, 0x33c14607;
    // pz + pw = 0x3c23d76c, + 1 = 0x3f8147af, + 1 = 0x4000a3d8, whose square root rounds to
    // 0x3fb578a9. The dot product rounded once (0x4000a3d7) would give 0x3fb578a8.
    ILInterp in;
    ASSERT_EQ(RunIl(&in,
                  "shader pixel\n"
                  "dcl_literal l0, 1.0, 1.0, 0x3dcccccd, 0x399d4952\n"
                  "dcl_literal l1, 0.0, 0.0, 0.0, 0.0\n"
                  "len r1, l0\n"
                  "dist r2, l0, l1\n"
                  "end\n"),
              "");
    EXPECT_EQ(Reg(in, 1)[0], 0x3fb578a9u);
    EXPECT_EQ(Reg(in, 2)[0], 0x3fb578a9u);
}

TEST(IlInterpTest, VectorMacroOpcodes) {
    // l0, l1, l2 are the sources; r1 starts at 9.0 in every channel.
    struct Case {
        const char* l0;
        const char* l1;
        const char* line;
        ILWord4 want;
    };
    const Case cases[] = {
        // (1, 0, 0) x (0, 1, 0) = (0, 0, 1); w is not written.
        {"1.0, 0.0, 0.0, 5.0", "0.0, 1.0, 0.0, 7.0", "crs r1, l0, l1", {0, 0, 0x3F800000, 0x41100000}},
        // A constant channel of the destination is written even where the operation computes nothing.
        {"1.0, 0.0, 0.0, 5.0", "0.0, 1.0, 0.0, 7.0", "crs r1.xy_1, l0, l1", {0, 0, 0x41100000, 0x3F800000}},
        // log2 12 = 3.58..: floor 3, mantissa 12 / 8 = 1.5, w 1.0 (z checked apart).
        {"0.0, 0.0, 0.0, 12.0", "0", "logp r1, l0", {0x40400000, 0x3FC00000, 0, 0x3F800000}},
        // s0.w not above zero: the mantissa channel is 1.0.
        {"0.0, 0.0, 0.0, -12.0", "0", "logp r1, l0", {0x40400000, 0x3F800000, 0, 0x3F800000}},
        // rnd: 2.5 + 0.5 = 3; -2.5 + 0.5 = -2; clg 2.25 + frc(-2.25) = 2.25 + 0.75 = 3.
        {"2.5, -2.5, 0.0, 0.0", "0", "rnd r1, l0", {0x40400000, 0xC0000000, 0, 0}},
        {"2.25, 0.0, 0.0, 0.0", "0", "clg r1, l0", {0x40400000, 0, 0, 0}},
        // dst: (1, 2 x 4, 3, 5).
        {"0.0, 2.0, 3.0, 0.0", "0.0, 4.0, 0.0, 5.0", "dst r1, l0, l1", {0x3F800000, 0x41000000, 0x40400000, 0x40A00000}},
        // nrm over three channels: |(2, 0, 0)| = 2, so (1, 0, 0, 0.5); over four (bit 2) of (1, 1, 1, 1): 0.5 each.
        {"2.0, 0.0, 0.0, 1.0", "0", "nrm r1, l0", {0x3F800000, 0, 0, 0x3F000000}},
        {"1.0, 1.0, 1.0, 1.0", "0", "nrm[ctrl=4] r1, l0", {0x3F000000, 0x3F000000, 0x3F000000, 0x3F000000}},
        // (1, -1) reflected about the normal (0, 1) is (1, 1), in both forms.
        {"1.0, -1.0, 0.0, 0.0", "0.0, 1.0, 0.0, 0.0", "reflect r1, l0, l1", {0x3F800000, 0x3F800000, 0, 0}},
        {"1.0, -1.0, 0.0, 0.0", "0.0, 1.0, 0.0, 0.0", "reflect[ctrl=1] r1, l0, l1", {0x3F800000, 0x3F800000, 0, 0}},
        // The dot products inside round as the unit's do: (1, 2^-12, 0, 2^-25) with itself is
        // 1 + (2^-24 + (0 + 2^-50)), whose inner sum rounds to 2^-24 and whose last sum is a tie that
        // rounds to 1.0 (the exact sum would round to 1 + 2^-23). So nrm leaves the vector as it
        // is, and reflect about it gives -2 x 1.0 x s + s = -s (0.0 in z, a zero factor).
        {"1.0, 0x39800000, 0.0, 0x33000000", "0", "nrm[ctrl=4] r1, l0", {0x3F800000, 0x39800000, 0, 0x33000000}},
        {"1.0, 0x39800000, 0.0, 0x33000000", "1.0, 0x39800000, 0.0, 0x33000000", "reflect[ctrl=1] r1, l0, l1",
         {0xBF800000, 0xB9800000, 0, 0xB3000000}},
        // dot (1, -1, 0, 0) . (0, 1, 0, 0) = -1 < 0: s2 itself.
        {"1.0, -1.0, 0.0, 0.0", "0.0, 1.0, 0.0, 0.0", "faceforward r1, l0, l1, l1", {0, 0x3F800000, 0, 0}},
    };
    for (const Case& c : cases) {
        ILInterp in;
        const std::string text = std::string("shader pixel\ndcl_literal l0, ") + c.l0 + "\ndcl_literal l1, " +
                                 (c.l1[1] ? c.l1 : "0, 0, 0, 0") +
                                 "\ndcl_literal l2, 9.0, 9.0, 9.0, 9.0\nmov r1, l2\n" + c.line + "\nend\n";
        ASSERT_EQ(RunIl(&in, text), "") << c.line;
        ILWord4 got = Reg(in, 1);
        if (std::string(c.line).rfind("logp", 0) == 0) got[2] = 0;
        EXPECT_EQ(got, c.want) << c.line << " of " << c.l0;
    }
}

TEST(IlInterpTest, ControlFieldSelectsTheIeeeProductOnlyWhenAsked) {
    // 0 x inf: 0.0 in the default form, NaN in the IEEE form that kept source modifiers choose.
    const char* text =
        "shader pixel\ndcl_literal l0, 0.0, 0.0, 0.0, 0.0\ndcl_literal l1, 0x7f800000, 0, 0, 0\n"
        "mul[ctrl=1] r1, l0, l1\nend\n";
    ILInterp plain;
    ASSERT_EQ(RunIl(&plain, text), "");
    EXPECT_EQ(Reg(plain, 1)[0], 0u);
    ILInterp ieee;
    ILInterpOptions o;
    o.keepSourceModifiers = true;
    ieee.SetOptions(o);
    ASSERT_EQ(RunIl(&ieee, text), "");
    EXPECT_TRUE(std::isnan(ilv::F(Reg(ieee, 1)[0])));
}

TEST(IlInterpTest, DiscardAndKillEndTheThread) {
    struct Case {
        const char* line;
        bool killed;
    } cases[] = {
        {"discard_logicalnz l0.x", true},   // l0.x = 1
        {"discard_logicalz l0.x", false},
        {"kill l1", true},                   // the smallest of (1, 2, -0.5, 3) is below zero
        {"kill l1.xyww", false},
        {"cmov r0, l0.y, l1", false},        // l0.y = 0: r0 keeps 5
    };
    for (const Case& c : cases) {
        ILInterp in;
        ASSERT_EQ(RunIl(&in, std::string("shader pixel\ndcl_literal l0, 1, 0, 5, 0\ndcl_literal l1, 1.0, 2.0, -0.5, 3.0\n"
                                         "mov r0, l0.zzzz\n") +
                                 c.line + "\nmov r1, l0\nend\n"),
                  "")
            << c.line;
        EXPECT_EQ(in.Killed(), c.killed) << c.line;
        ILWord4 r1;
        EXPECT_EQ(in.Register(kR, 1, &r1), !c.killed) << c.line << ": nothing runs after a discard";
        EXPECT_EQ(Reg(in, 0)[0], 5u) << c.line;
    }
}

TEST(IlInterpTest, LoopsSumOneToTen) {
    // 1 + 2 + ... + 10 = 55, by a while loop that breaks and by a counted loop of ten trips.
    const char* programs[] = {
        "shader compute\n"
        "dcl_literal l0, 0, 1, 10, 0\n"
        "mov r0, l0.xxxx\n"            // sum = 0
        "mov r1, l0.yyyy\n"            // i = 1
        "while\n"
        "i_lt r2, l0.zzzz, r1\n"       // 10 < i
        "break_logicalnz r2\n"
        "i_add r0, r0, r1\n"
        "i_add r1, r1, l0.yyyy\n"
        "endloop\n"
        "end\n",
        "shader compute\n"
        "def i0, 10, 0, 1, 0\n"
        "dcl_literal l0, 0, 1, 0, 0\n"
        "mov r0, l0.xxxx\n"
        "mov r1, l0.yyyy\n"
        "loop i0\n"
        "i_add r0, r0, r1\n"
        "i_add r1, r1, l0.yyyy\n"
        "endloop\n"
        "end\n",
        // Continue skips the even numbers: 1 + 3 + 5 + 7 + 9 = 25, so the sum is offset by 30 below.
        "shader compute\n"
        "dcl_literal l0, 0, 1, 10, 30\n"
        "mov r0, l0.wwww\n"            // sum = 30
        "mov r1, l0.xxxx\n"            // i = 0
        "while\n"
        "i_add r1, r1, l0.yyyy\n"
        "i_lt r2, l0.zzzz, r1\n"
        "break_logicalnz r2\n"
        "and r3, r1, l0.yyyy\n"
        "continue_logicalz r3\n"       // even: next trip
        "i_add r0, r0, r1\n"
        "endloop\n"
        "end\n",
    };
    for (const char* p : programs) {
        ILInterp in;
        ASSERT_EQ(RunIl(&in, p), "") << p;
        EXPECT_EQ(Reg(in, 0)[0], 55u) << p;
    }
}

TEST(IlInterpTest, LoopCounterIndexesTheConstantFile) {
    // Loop constant (3, 1, 1): three trips with counter 1, 2, 3, so c1 + c2 + c3 = 1 + 2 + 4 = 7.
    ILInterp in;
    ASSERT_EQ(RunIl(&in,
                    "shader pixel\n"
                    "def i0, 3, 1, 1, 0\n"
                    "def c0, 100.0, 100.0, 100.0, 100.0\n"
                    "def c1, 1.0, 1.0, 1.0, 1.0\n"
                    "def c2, 2.0, 2.0, 2.0, 2.0\n"
                    "def c3, 4.0, 4.0, 4.0, 4.0\n"
                    "dcl_literal l0, 0.0, 0.0, 0.0, 0.0\n"
                    "mov r0, l0\n"
                    "loop i0\n"
                    "add r0, r0, c0[addr=0x10000]\n"
                    "endloop\n"
                    "end\n"),
              "");
    EXPECT_EQ(Reg(in, 0)[0], 0x40E00000u);
}

TEST(IlInterpTest, SwitchTakesItsCaseOrTheDefault) {
    struct Case {
        uint32_t selector;
        uint32_t want;
    } cases[] = {{1, 10}, {2, 20}, {7, 30}};
    for (const Case& c : cases) {
        ILInterp in;
        const std::string text = "shader compute\ndcl_literal l0, " + std::to_string(c.selector) +
                                 ", 10, 20, 30\n"
                                 "switch l0.x\n"
                                 "case 1\nmov r0, l0.yyyy\nbreak\n"
                                 "case 2\nmov r0, l0.zzzz\nbreak\n"
                                 "default\nmov r0, l0.wwww\nbreak\n"
                                 "endswitch\n"
                                 "end\n";
        ASSERT_EQ(RunIl(&in, text), "") << c.selector;
        EXPECT_EQ(Reg(in, 0)[0], c.want) << c.selector;
    }
    // A continue out of an inner switch leaves that switch too: the outer switch, reached again by
    // falling to its endswitch, is still the open one. The loop counts r1 to 3.
    ILInterp in;
    ASSERT_EQ(RunIl(&in,
                    "shader compute\ndcl_literal l0, 0, 1, 3, 0\n"
                    "switch l0.x\ncase 0\n"
                    "mov r1, l0.xxxx\n"
                    "while\n"
                    "i_add r1, r1, l0.yyyy\n"
                    "i_ge r2, r1, l0.zzzz\n"
                    "break_logicalnz r2\n"
                    "switch l0.x\ncase 0\ncontinue\nendswitch\n"
                    "endloop\n"
                    "endswitch\n"
                    "end\n"),
              "");
    EXPECT_EQ(Reg(in, 1)[0], 3u);
}

TEST(IlInterpTest, BreakLeavesOnlyTheInnermostConstruct) {
    // Three loop trips; in each, case 0 adds 1 and its break leaves the switch, not the loop; after
    // the switch 10 is added: 3 x (1 + 10) = 33. Selector 1 falls from its case into the default:
    // 3 x (2 + 4 + 10) = 48.
    struct Case {
        uint32_t selector, want;
    } cases[] = {{0, 33}, {1, 48}};
    for (const Case& c : cases) {
        ILInterp in;
        const std::string text = "shader compute\ndcl_literal l0, " + std::to_string(c.selector) +
                                 ", 1, 10, 3\ndcl_literal l1, 0, 2, 4, 0\n"
                                 "mov r0, l1.xxxx\nmov r1, l1.xxxx\n"
                                 "while\n"
                                 "switch l0.x\n"
                                 "case 0\ni_add r0, r0, l0.yyyy\nbreak\n"
                                 "case 1\ni_add r0, r0, l1.yyyy\n"
                                 "default\ni_add r0, r0, l1.zzzz\nbreak\n"
                                 "endswitch\n"
                                 "i_add r0, r0, l0.zzzz\n"
                                 "i_add r1, r1, l0.yyyy\n"
                                 "i_ge r2, r1, l0.wwww\n"
                                 "break_logicalnz r2\n"
                                 "endloop\n"
                                 "end\n";
        ASSERT_EQ(RunIl(&in, text), "") << c.selector;
        EXPECT_EQ(Reg(in, 0)[0], c.want) << c.selector;
    }
}

TEST(IlInterpTest, NestedIfsAndRelationalCodes) {
    // if a != 0 { if b == 0 { 1 } else { 2 } } else { 3 }
    struct Case {
        uint32_t a, b, want;
    } cases[] = {{1, 0, 1}, {1, 5, 2}, {0, 0, 3}, {0, 5, 3}};
    for (const Case& c : cases) {
        ILInterp in;
        const std::string text = "shader compute\ndcl_literal l0, " + std::to_string(c.a) + ", " +
                                 std::to_string(c.b) + ", 0, 0\ndcl_literal l1, 1, 2, 3, 0\n"
                                 "if_logicalnz l0.x\n"
                                 "if_logicalz l0.y\nmov r0, l1.xxxx\nelse\nmov r0, l1.yyyy\nendif\n"
                                 "else\nmov r0, l1.zzzz\nendif\n"
                                 "end\n";
        ASSERT_EQ(RunIl(&in, text), "");
        EXPECT_EQ(Reg(in, 0)[0], c.want) << c.a << " " << c.b;
    }
    // ifnz: -0.0 counts as zero, 0.5 does not.
    for (const char* v : {"-0.0", "0.5"}) {
        ILInterp in;
        ASSERT_EQ(RunIl(&in, std::string("shader pixel\ndcl_literal l0, ") + v +
                                 ", 0, 7, 0\nmov r0, l0.yyyy\nifnz l0.x\nmov r0, l0.zzzz\nendif\nend\n"),
                  "");
        EXPECT_EQ(Reg(in, 0)[0], v[0] == '-' ? 0u : 7u) << v;
    }
    // ifc on 1.0 against 2.0: codes 0 ne, 2 ge, 3 gt, 4 le, 5 lt; taken -> 1, else -> 0.
    const uint32_t taken[6] = {1, 0, 0, 0, 1, 1};
    for (uint32_t code = 0; code < 6; ++code) {
        ILInterp in;
        const std::string text = "shader pixel\ndcl_literal l0, 1.0, 2.0, 0, 1\nmov r0, l0.zzzz\nifc[ctrl=" +
                                 std::to_string(code) + "] l0.x, l0.y\nmov r0, l0.wwww\nendif\nend\n";
        ASSERT_EQ(RunIl(&in, text), "") << code;
        EXPECT_EQ(Reg(in, 0)[0], taken[code]) << code;
    }
}

TEST(IlInterpTest, CallsReturnToTheirCaller) {
    // Main calls func 1 twice; func 1 adds one and calls func 2, which adds ten: 2 x 11 = 22.
    ILInterp in;
    ASSERT_EQ(RunIl(&in,
                  "shader compute\n"
                  "dcl_literal l0, 0, 1, 10, 0\n"
                  "mov r0, l0.xxxx\n"
                  "call 1\ncall 1\n"
                  "endmain\n"
                  "func 1\ni_add r0, r0, l0.yyyy\ncall 2\nret\n"
                  "func 2\ni_add r0, r0, l0.zzzz\nret_logicalnz l0.y\ni_add r0, r0, l0.zzzz\nret\n"
                  "end\n"),
              "");
    EXPECT_EQ(Reg(in, 0)[0], 22u);
}

TEST(IlInterpTest, ComputeWritesFlatThreadIdsToGlobalMemory) {
    // Two groups of four threads; thread f writes (id in group, f, f x 2, group) to element f. Each
    // id has its register type and fills every channel.
    std::vector<uint32_t> memory(4 * 8, 0xFFFFFFFFu);
    ILInterp in;
    in.SetMemory(38, &memory);
    ASSERT_EQ(RunIl(&in,
                  "shader compute\n"
                  "dcl_num_thread_per_group[ctrl=1] 4\n"
                  "mov r0, t40:0\n"
                  "mov r0.y, t41:0.x\n"
                  "i_add r0.z, t41:0.w, t41:0.z\n"
                  "mov r0.w, t42:0.y\n"
                  "mov t38:0[idx=t41:0.y], r0\n"
                  "end\n",
                  2),
              "");
    for (uint32_t f = 0; f < 8; ++f) {
        EXPECT_EQ(memory[4 * f + 0], f % 4);
        EXPECT_EQ(memory[4 * f + 1], f);
        EXPECT_EQ(memory[4 * f + 2], 2 * f);
        EXPECT_EQ(memory[4 * f + 3], f / 4);
    }
}

TEST(IlInterpTest, LocalMemoryAtomicsMeetAtTheBarrier) {
    // Four threads add (id + 1) at byte 0: 1 + 2 + 3 + 4 = 10; after the barrier every thread reads
    // 10, and lds_read_add hands back the value before its own add.
    std::vector<uint32_t> memory(4 * 4, 0);
    ILInterp in;
    in.SetMemory(38, &memory);
    ASSERT_EQ(RunIl(&in,
                  "shader compute\n"
                  "dcl_num_thread_per_group[ctrl=1] 4\n"
                  "dcl_lds_size_per_thread[ctrl=4]\n"
                  "dcl_literal l0, 0, 1, 4, 0\n"
                  "i_add r1, t41:0, l0.y\n"
                  "lds_add l0.x, r1\n"
                  "fence[ctrl=3]\n"
                  "lds_raw_ld r2, l0.x\n"
                  "fence[ctrl=3]\n"
                  "lds_read_add r3, l0.z, r2\n"  // byte 4: 0, 10, 20, 30 are the values seen
                  "mov r2.y, r3\n"
                  "mov t38:0[idx=t40:0.x], r2\n"
                  "end\n",
                  1),
              "");
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(memory[4 * i + 0], 10u) << i;
        EXPECT_EQ(memory[4 * i + 1], 10u * i) << i;
    }
    EXPECT_EQ(in.Lds()[1], 40u);
}

TEST(IlInterpTest, ConstantBuffersImmediatesAndArrays) {
    ILInterp in;
    in.SetConstBuffer(2, {0, 0, 0, 0, 5, 6, 7, 8, 9, 10, 11, 12});
    in.SetRegister(5, 1, ILWord4{1, 2, 3, 4});  // an input every thread starts with
    ASSERT_EQ(RunIl(&in,
                  "shader compute\n"
                  "dcl_const_buffer[data=100:101:102:103:200:201:202:203]\n"
                  "dcl_indexed_temp_array t12:0[imm=4]\n"
                  "dcl_literal l0, 1, 0, 0, 0\n"
                  "mov r0, cb2[idx=l0.x imm=1]\n"   // element 1 + 1 = 2
                  "mov r1, cb2[imm=1]\n"             // element 1
                  "mov r2, t35:0[idx=l0.x]\n"        // immediate element 1
                  "mov t12:0[idx=l0.x imm=2], r1\n"  // array element 3
                  "mov r3, t12:0[idx=l0.x imm=2]\n"
                  "mov r4, t5:1.wzyx\n"
                  "end\n"),
              "");
    EXPECT_EQ(Reg(in, 0), (ILWord4{9, 10, 11, 12}));
    EXPECT_EQ(Reg(in, 1), (ILWord4{5, 6, 7, 8}));
    EXPECT_EQ(Reg(in, 2), (ILWord4{200, 201, 202, 203}));
    EXPECT_EQ(Reg(in, 3), (ILWord4{5, 6, 7, 8}));
    EXPECT_EQ(Reg(in, 4), (ILWord4{4, 3, 2, 1}));
}

TEST(IlInterpTest, IndexedTemporaryArraysAreEachThreadsOwn) {
    // Two threads: x[2] := 7, x[tid] := tid, then element tid := x[tid] + x[2] = tid + 7.
    std::vector<uint32_t> memory(4 * 2, 0xFFFFFFFFu);
    ILInterp in;
    in.SetMemory(38, &memory);
    ASSERT_EQ(RunIl(&in,
                  "shader compute\n"
                  "dcl_num_thread_per_group[ctrl=1] 2\n"
                  "dcl_indexed_temp_array r0[imm=3]\n"
                  "dcl_literal l0, 7, 7, 7, 7\n"
                  "mov t30:0[imm=2], l0\n"
                  "mov t30:0[idx=t40:0.x], t41:0\n"
                  "i_add r1, t30:0[idx=t40:0.x], t30:0[imm=2]\n"
                  "mov t38:0[idx=t41:0.x], r1\n"
                  "end\n",
                  1),
              "");
    EXPECT_EQ(memory, (std::vector<uint32_t>{7, 7, 7, 7, 8, 8, 8, 8}));
}

TEST(IlInterpTest, FaultsStopTheRunWithTheirReason) {
    std::vector<uint32_t> small(4, 0);
    struct Case {
        const char* text;
        const char* reason;  // a part of the error
    } cases[] = {
        {"shader pixel\nmov r0, r1\nend\n", "nothing wrote"},
        {"shader pixel\ndcl_literal l0, 1, 1, 1, 1\ncmov r0, l0, l0\nend\n", "nothing wrote"},
        {"shader pixel\ndcl_literal l0, 1.0, 1.0, 1.0, 1.0\ntan r0, l0\nend\n", "no meaning"},
        {"shader pixel\ndcl_literal l0, 1.0, 1.0, 1.0, 1.0\nmov r0, l0.6\nend\n", "select 6"},
        {"shader compute\ndcl_literal l0, 5, 0, 0, 0\nmov t38:0[idx=l0.x], l0\nend\n", "outside the array"},
        {"shader compute\nmov r0, cb0[imm=0]\nend\n", "not bound"},
        {"shader compute\nwhile\nendloop\nend\n", "runaway"},
        {"shader compute\nendif\nend\n", "endif without"},
        {"shader compute\nwhile\nend\n", "never closed"},
        {"shader compute\ncall 3\nend\n", "undefined function"},
        {"shader compute\nword 0xfff0\n", "unknown opcode"},
        {"shader pixel\ndcl_literal l0, 0x7fc00000, 0, 0, 0\nftoi r0, l0\nend\n", "no defined result"},
        {"shader compute\ndcl_num_thread_per_group[ctrl=1] 2\ndcl_literal l0, 0, 0, 0, 0\n"
         "if_logicalz t41:0.y\nfence[ctrl=1]\nendif\nend\n",
         "barrier"},
        {"shader compute\ndcl_indexed_temp_array r0[imm=2]\ndcl_literal l0, 2, 0, 0, 0\nmov t30:0[idx=l0.x], l0\nend\n",
         "outside indexed temporary array 0"},
        // Thread 0 writes row 1 of its array; thread 1's array has no row 1.
        {"shader compute\ndcl_num_thread_per_group[ctrl=1] 2\ndcl_indexed_temp_array r0[imm=2]\n"
         "if_logicalz t41:0.x\nmov t30:0[imm=1], t41:0\nendif\nmov r0, t30:0[imm=1]\nend\n",
         "never written"},
    };
    for (const Case& c : cases) {
        ILInterp in;
        in.SetMemory(38, &small);
        ILInterpOptions o;
        o.stepLimit = 10000;
        in.SetOptions(o);
        const std::string error = RunIl(&in, c.text, 1);
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " gave \"" << error << "\"";
    }
    EXPECT_EQ(small, std::vector<uint32_t>(4, 0)) << "a refused write changes nothing";
}

}  // namespace

namespace {

// A quad whose input t17:0 is T0 (1, 10, 1, 0) top left, T1 (3, 20, 0, 0) top right, T2 (2, 50, 0,
// 0) bottom left and T3 (7, 0, 0, 0) bottom right. dsx: the top row T1 - T0 = (2, 10, -1, 0), the
// bottom row T3 - T2 = (5, -50, 0, 0); dsy: the left column T2 - T0 = (1, 40, -1, 0), the right one
// T3 - T1 = (4, -20, 0, 0); fwidth |dsx| + |dsy|.
TEST(IlInterpTest, PixelQuadsTakeDerivativesAcrossTheirThreads) {
    const ILWord4 coord[4] = {{ilv::U(1), ilv::U(10), ilv::U(1), 0}, {ilv::U(3), ilv::U(20), 0, 0},
                              {ilv::U(2), ilv::U(50), 0, 0}, {ilv::U(7), 0, 0, 0}};
    const auto quad = [&](ILInterp* in, const std::string& body) {
        std::string error;
        if (!in->Load(ilAsm("shader pixel\ndclpi[ctrl=1] t17:0\n" + body + "end\n"), &error)) return "load: " + error;
        for (uint32_t k = 0; k < 4; ++k) in->SetQuadRegister(k, 17, 0, coord[k]);
        return in->RunQuad(&error) ? std::string() : error;
    };
    ILInterp in;
    ASSERT_EQ(quad(&in, "dsx r0, t17:0\ndsy r1, t17:0\nfwidth r2, t17:0\n"), "");
    const float dx[2][4] = {{2, 10, -1, 0}, {5, -50, 0, 0}}, dy[2][4] = {{1, 40, -1, 0}, {4, -20, 0, 0}};
    for (uint32_t k = 0; k < 4; ++k) {
        ILWord4 v[3];
        for (uint32_t r = 0; r < 3; ++r) ASSERT_TRUE(in.QuadRegister(k, kR, r, &v[r])) << k;
        for (uint32_t c = 0; c < 4; ++c) {
            const float x = dx[k >> 1][c], y = dy[k & 1][c];
            EXPECT_EQ(v[0][c], ilv::U(x)) << k << "xyzw"[c];
            EXPECT_EQ(v[1][c], ilv::U(y)) << k << "xyzw"[c];
            EXPECT_EQ(v[2][c], ilv::U(std::fabs(x) + std::fabs(y))) << k << "xyzw"[c];
        }
    }
    // Only the top-left thread (T0.z = 1) reaches the derivative: the quad has none.
    EXPECT_NE(quad(&in, "ifnz t17:0.z\ndsx r0, t17:0\nendif\n").find("do not all reach together"), std::string::npos);
    // One thread has no quad, nor derivatives.
    EXPECT_NE(RunIl(&in, "shader pixel\ndcl_literal l0, 1, 1, 1, 1\ndsy r0, l0\nend\n").find("outside a pixel quad"),
              std::string::npos);
}

}  // namespace
