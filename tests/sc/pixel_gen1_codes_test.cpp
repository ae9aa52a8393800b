// The first-generation older pixel unit's argument codes, opcode forms and 24-bit floats. Expected
// codes come from the unit's select table (slot s: colour 4s to 4s + 3, 12 + s, 23 + s, 26 + s,
// 29 + s; alpha 3s to 3s + 2, 9 + s) and the floats are worked by hand in the rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sc/emit/pixel_gen1_codes.h"
#include "sc/emit/pixel_output_block.h"
#include "sc/ir/ir_opcodes.h"
#include "support/pixel_block_dump.h"

namespace {

// A swizzle of x, y, z codes with w unread.
constexpr uint32_t Swz(uint32_t x, uint32_t y, uint32_t z) { return x | y << 8 | z << 16 | 4u << 24; }

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

TEST(PixelGen1Codes, ArgumentSelects) {
    const struct {
        uint32_t swizzle, colour;
    } colour[] = {
        {Swz(0, 1, 2), 4}, {Swz(0, 0, 0), 5}, {Swz(1, 1, 1), 6}, {Swz(2, 2, 2), 7},
        {Swz(1, 0, 2), 24}, {Swz(3, 2, 1), 30}, {Swz(2, 1, 0), 27},  // by the x code
        {Swz(0, 0, 1), 27}, {Swz(0, 1, 0), 24}, {Swz(0, 2, 1), 30},  // x code 0: by y, then z
        {Swz(4, 1, 2), 4},                                           // an unread x matches
    };
    for (const auto& c : colour) EXPECT_EQ(scPixelColourSlotSelect(1, c.swizzle), c.colour) << std::hex << c.swizzle;
    EXPECT_EQ(scPixelColourReplicateSelect(2, Swz(3, 3, 3)), 14u);
    EXPECT_EQ(scPixelColourReplicateSelect(2, Swz(0, 3, 3)), 31u);
    const uint32_t alpha[4] = {3, 4, 5, 10};
    for (uint32_t code = 0; code < 4; ++code) EXPECT_EQ(scPixelAlphaSlotSelect(1, code), alpha[code]) << code;

    const struct {
        float value;
        int32_t colour, alpha;
    } literals[] = {{0.0f, 20, 16}, {-0.0f, 20, 16}, {0.5f, 22, 18}, {1.0f, 21, 17}, {2.0f, -1, -1}, {-1.0f, -1, -1}};
    for (const auto& l : literals) {
        EXPECT_EQ(scPixelColourLiteralSelect(Bits(l.value)), l.colour) << l.value;
        EXPECT_EQ(scPixelAlphaLiteralSelect(Bits(l.value)), l.alpha) << l.value;
    }
}

// A one-MOV program's ALU record: A reads slot 0 (colour rgb 0, alpha a 9); B and C start at 0.0 as
// a fresh record has them; MOV becomes MULADD (0) with B = 1.0 and C = 0.0: colour 0, 21, 20 and
// alpha 9, 17, 16.
TEST(PixelGen1Codes, OpcodeForms) {
    PixelHalf colour{{0, 20, 20}, {0, 0, 0}, 0xEE};
    PixelHalf alpha{{9, 16, 16}, {0, 0, 0}, 0xEE};
    ASSERT_TRUE(scPixelHalfOpcode(OP_MOV_V, -1, false, &colour));
    ASSERT_TRUE(scPixelHalfOpcode(OP_MOV_V, -1, true, &alpha));
    std::vector<uint8_t> block(kPixelBlockBytes, 0);
    uint8_t* r = scPixelRecord(block.data(), 2);
    scPixelSet(r, PixelField::Kind, PRK_ALU);
    const PixelField cargs[3] = {PixelField::AluColourArgA, PixelField::AluColourArgB, PixelField::AluColourArgC};
    const PixelField aargs[3] = {PixelField::AluAlphaArgA, PixelField::AluAlphaArgB, PixelField::AluAlphaArgC};
    for (int k = 0; k < 3; ++k) {
        scPixelSet(r, cargs[k], colour.select[k]);
        scPixelSet(r, aargs[k], alpha.select[k]);
    }
    scPixelSet(r, PixelField::AluColourOpcode, colour.opcode);
    scPixelSet(r, PixelField::AluAlphaOpcode, alpha.opcode);
    scPixelSet(block.data(), PixelField::HdrLastRecord, 2);
    EXPECT_EQ(kivtest::DumpPixelBlock(block.data(), 1),
              "r0 header last=2\nr1 kind 0\nr2 alu cargB=21 cargC=20 aargA=9 aargB=17 aargC=16\ntrailer\n");

    const struct {
        const char* what;
        int32_t op, hw;
        bool alpha;
        PixelHalf in, out;
    } rows[] = {
        // a + b: B (slot 1 negated) moves to C, B becomes 1.0.
        {"add", OP_ADD_V, -1, false, {{0, 4, 20}, {0, 1, 0}, 0}, {{0, 21, 4}, {0, 0, 1}, 0}},
        {"scalar add on alpha", OP_ADD, -1, true, {{9, 10, 16}, {2, 1, 0}, 0}, {{9, 17, 10}, {2, 0, 1}, 0}},
        {"mul", OP_MUL_V, -1, false, {{0, 4, 8}, {0, 0, 0}, 0}, {{0, 4, 20}, {0, 0, 0}, 0}},
        // The conditional selects rotate A <- B <- C <- A.
        {"cndge", OP_CNDGE_V, -1, false, {{0, 4, 8}, {1, 2, 0}, 0}, {{4, 8, 0}, {2, 0, 1}, 8}},
        {"cnd05 on alpha", OP_IR_CND05_V, -1, true, {{9, 10, 11}, {0, 0, 1}, 0}, {{10, 11, 9}, {0, 1, 0}, 5}},
        {"a row with an opcode", OP_DOT4_V, 2, false, {{0, 4, 20}, {0, 0, 0}, 0}, {{0, 4, 20}, {0, 0, 0}, 2}},
    };
    for (const auto& row : rows) {
        PixelHalf h = row.in;
        ASSERT_TRUE(scPixelHalfOpcode(row.op, row.hw, row.alpha, &h)) << row.what;
        EXPECT_EQ(std::memcmp(&h, &row.out, sizeof h), 0) << row.what;
    }
    PixelHalf h{};
    EXPECT_FALSE(scPixelHalfOpcode(OP_SETGT_V, -1, false, &h)) << "no form: the caller refuses it";
}

TEST(PixelGen1Codes, TwentyFourBitFloats) {
    // Sign bit 23, exponent - 64 in bits 16-22 (IEEE bias 127, the unit's 63), the mantissa's top
    // 16 bits below.
    const struct {
        uint32_t in, out;
    } rows[] = {
        {0x3F800000, 0x3F0000},  // 1.0: exponent 127 -> 63
        {0x3F000000, 0x3E0000},  // 0.5
        {0x3FC00000, 0x3F8000},  // 1.5: mantissa 0x400000 >> 7
        {0xC0000000, 0xC00000},  // -2.0: sign and exponent 64
        {0x00000000, 0},
        {0x20000000, 0},         // exponent 64: below the range
        {0x20800000, 0x010000},  // exponent 65: the smallest
        {0x60000000, 0x7FFFFF},  // exponent 192: above the range, the largest magnitude
        {0xE0000000, 0xFFFFFF},  // and its negative keeps the sign
    };
    for (const auto& r : rows) EXPECT_EQ(scPixelFloatToFp24(r.in), r.out) << std::hex << r.in;
}

}  // namespace
