// The older vertex unit's instruction words: fields written through the one field table read back
// as the expected words and text, the unit's code tables, and the opcode substitutions of the
// destination encoder. Expected words are worked by hand from the bit layout in each comment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sc/ir/vreg.h"
#include "sc/emit/vertex_words.h"
#include "sc/ir/ir_opcodes.h"
#include "support/vertex_word_disasm.h"

namespace {

// A source word: type, register, four selects, negate bits (x = bit 0).
uint32_t Src(uint32_t type, uint32_t reg, const char* sel, uint32_t neg = 0) {
    uint32_t w = 0;
    scVertexSet(VertexField::SrcType, &w, type);
    scVertexSet(VertexField::SrcReg, &w, reg);
    for (uint32_t c = 0; c < 4; ++c) {
        const char* at = std::strchr("xyzw01", sel[c]);
        scVertexSet(scVertexSelField(c), &w, static_cast<uint32_t>(at - "xyzw01"));
    }
    scVertexSet(VertexField::SrcNegate, &w, neg);
    return w;
}

// Word 0 with a destination: type, register, write mask.
uint32_t Op(uint32_t opcode, uint32_t dtype, uint32_t dreg, uint32_t mask) {
    uint32_t w = 0;
    scVertexSet(VertexField::Opcode, &w, opcode);
    scVertexSet(VertexField::DstType, &w, dtype);
    scVertexSet(VertexField::DstReg, &w, dreg);
    scVertexSet(VertexField::WriteMask, &w, mask);
    return w;
}

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

TEST(VertexWords, FieldsEncodeAndDecode) {
    struct Case {
        const char* what;
        uint32_t words[4];
        uint32_t expected[4];
        const char* text;
    };
    uint32_t rel = Src(2, 7, "xyzw");
    scVertexSet(VertexField::SrcRelative, &rel, 1);
    scVertexSet(VertexField::SrcAddrComp, &rel, 2);
    uint32_t loop = Src(1, 0, "wzyx");
    scVertexSet(VertexField::SrcLoopRelative, &loop, 1);
    uint32_t flags = Op(1, 2, 0, 0x8);
    scVertexSet(VertexField::MathUnit, &flags, 1);
    scVertexSet(VertexField::ThreeTemp, &flags, 1);
    scVertexSet(VertexField::DstRelative, &flags, 1);
    scVertexSet(VertexField::SatVector, &flags, 1);
    scVertexSet(VertexField::SatMath, &flags, 1);
    scVertexSet(VertexField::Predicate, &flags, 3);
    uint32_t paired = Op(4, 0, 2, 0x7);
    scVertexSet(VertexField::Paired, &paired, 1);
    uint32_t ps = 0;
    scVertexSet(VertexField::PsType, &ps, 3);
    scVertexSet(VertexField::PsOpcodeHigh, &ps, 1);
    scVertexSet(VertexField::PsAbs, &ps, 1);
    scVertexSet(VertexField::PsReg, &ps, 9);
    scVertexSet(VertexField::PsSel0, &ps, 3);
    scVertexSet(VertexField::PsSel1, &ps, 5);
    scVertexSet(VertexField::PsDstReg, &ps, 2);
    scVertexSet(VertexField::PsOpcodeLow, &ps, 0xA);
    scVertexSet(VertexField::PsNeg0, &ps, 1);
    scVertexSet(VertexField::PsNeg1, &ps, 1);
    scVertexSet(VertexField::PsDstChannel, &ps, 3);
    const Case cases[] = {
        // op 7; dreg 5 << 13 = 0xA000; mask 0xF << 20. Source r3.xyzw: 3 << 5 = 0x60, y 1 << 16,
        // z 2 << 19, w 3 << 22 = 0xD10000.
        {"a move as the unit runs it",
         {Op(7, 0, 5, 0xF), Src(0, 3, "xyzw"), Src(0, 3, "xyzw"), Src(0, 3, "xyzw")},
         {0x00F0A007, 0x00D10060, 0x00D10060, 0x00D10060},
         "op=7 dreg=5 mask=xyzw | A r3.xyzw | B r3.xyzw | C r3.xyzw"},
        // Constant 200 with selects 0, 1, 0, 1 and y, w negated: type 2, 200 << 5 = 0x1900; selects
        // 5 << 13, 4 << 16, 5 << 19, 4 << 22 = 0x12CA000; negate 0b1010 << 25 = 0x14000000.
        // Rt 1: type 3, 1 << 5. Vx 255: type 1, 0xFF << 5 = 0x1FE0, selects 3 in all four = 0xDB6000.
        {"constants, literals and negation",
         {Op(2, 4, 127, 0x1), Src(2, 200, "1010", 0xA), Src(3, 1, "xxxx"), Src(1, 255, "wwww")},
         {0x001FE402, 0x152CB902, 0x00000023, 0x00DB7FE1},
         "op=2 dtype=4 dreg=127 mask=x | A c200.1-01-0 | B t1.xxxx | C v255.wwww"},
        // Relative: bit 4, component 2 << 29 = 0x40000000, c7: 0xE0 | 2; loop: bit 31, v0.wzyx:
        // selects 3 << 13, 2 << 16, 1 << 19, 0 = 0xA6000. Word 0: op 1, bits 6, 7, dtype 2 << 8,
        // bit 12, mask w (bit 23), bits 24, 25, pred 3 << 26.
        {"relative forms and every flag of word 0",
         {flags, rel, loop, 0},
         {0x0F8012C1, 0x40D100F2, 0x800A6001, 0},
         "op=1 math=1 three=1 dtype=2 drel=1 mask=w sat=1 satm=1 pred=3 | A c7[a.z].xyzw | B v0[aL].wzyx | C r0.xxxx"},
        // Word 3 as a paired scalar: type 3, bit 2, bit 3, reg 9 << 5 = 0x120, sel0 3 << 13, sel1 5 << 16,
        // dreg 2 << 19, op 0xA << 21, bits 25, 26, channel 3 << 27.
        {"a paired scalar word",
         {paired, Src(0, 1, "xyzw"), Src(0, 2, "xyzw"), ps},
         {0x10704004, 0x00D10020, 0x00D10040, 0x1F55612F},
         "op=4 dreg=2 mask=xyz paired=1 | A r1.xyzw | B r2.xyzw | S type=3 op4=1 abs=1 reg=9 sel0=3 sel1=5 dreg=2 op=10 neg0=1 neg1=1 dchan=3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(c.words[i], c.expected[i]) << "word " << i << std::hex << ": " << c.words[i];
        EXPECT_EQ(kivtest::DisasmVertexWords(c.expected), c.text);
    }
}

TEST(VertexWords, TypeAndSelectTables) {
    // Kinds by number: SLOT 5, A 35, CLI 45, VLI 46, OLI 47, Vx 60.
    const struct {
        int32_t kind, source, dest;
    } kinds[] = {
        {RK_R, 0, 0},   {RK_RT, 3, 4},  {RK_C, 2, -1},  {RK_K, 2, -1},  {RK_KI, 2, -1}, {RK_KB, 2, -1},
        {RK_CBI, 2, -1}, {45, 2, -1},   {60, 1, 5},     {46, 1, -1},    {35, -1, 1},    {5, -1, 2},
        {RK_OLI, -1, 2}, {65, 0, 0},    {90, 0, 0},     {RK_B, -1, -1}, {RK_ENC, -1, -1},
    };
    for (const auto& k : kinds) {
        EXPECT_EQ(scVertexSourceType(k.kind), k.source) << "kind " << k.kind;
        EXPECT_EQ(scVertexDestType(k.kind), k.dest) << "kind " << k.kind;
    }
    const uint32_t selects[8] = {0, 1, 2, 3, 4, 4, 5, 0};
    for (uint32_t code = 0; code < 8; ++code) EXPECT_EQ(scVertexSelectOfSwizzle(code), selects[code]) << code;

    // An inline literal (1.0, 0.0, -1.0, 0.5): codes name its channels, 4 to 6 the constants.
    const uint32_t lit[4] = {Bits(1.0f), Bits(0.0f), Bits(-1.0f), Bits(0.5f)};
    const struct {
        uint32_t code;
        int32_t select;
        bool negate;
    } rows[] = {{0, 5, false}, {1, 4, false}, {2, 5, true}, {3, -1, false}, {4, 4, false},
                {5, 4, false}, {6, 5, false}, {7, 5, false}};
    for (const auto& r : rows) {
        bool negate = !r.negate;
        EXPECT_EQ(scVertexLiteralSelect(r.code, lit, &negate), r.select) << r.code;
        EXPECT_EQ(negate, r.negate) << r.code;
    }
    const uint32_t minusZero[4] = {0x80000000u, 0, 0, 0};
    bool negate = true;
    EXPECT_EQ(scVertexLiteralSelect(0, minusZero, &negate), 4);
    EXPECT_FALSE(negate);
}

TEST(VertexWords, DestinationOpcodeSubstitutions) {
    const uint32_t a = Src(0, 1, "xyzw"), b = Src(0, 2, "xyzw"), c = Src(0, 3, "xyzw");
    struct Case {
        int32_t irOpcode, hwOpcode;
        uint32_t in[4];
        bool movePinned;
        const char* text;
    };
    const Case cases[] = {
        {OP_MOV_V, -1, {Op(0, 0, 5, 0xF), a, a, a}, true, "op=7 dreg=5 mask=xyzw | A r1.xyzw | B r1.xyzw | C r1.xyzw"},
        {OP_MOV, -1, {Op(0, 0, 5, 0x1), a, b, b}, true, "op=7 dreg=5 mask=x | A r1.xyzw | B r1.xyzw | C r2.xyzw"},
        {OP_EXPORT_V, -1, {Op(0, 2, 0, 0xF), a, a, a}, true, "op=7 dtype=2 mask=xyzw | A r1.xyzw | B r1.xyzw | C r1.xyzw"},
        // DOT3 is DOT4 with w read as 0.0 on both sides.
        {OP_DOT3_V, -1, {Op(0, 0, 4, 0x1), a, b, b}, false, "op=1 dreg=4 mask=x | A r1.xyz0 | B r2.xyz0 | C r2.xyzw"},
        {OP_SETGT_V, -1, {Op(0, 0, 4, 0xF), a, b, b}, false, "op=10 dreg=4 mask=xyzw | A r2.xyzw | B r1.xyzw | C r2.xyzw"},
        {OP_POW, -1, {Op(0, 0, 4, 0x1), a, b, c}, false, "op=5 dreg=4 mask=x | A r1.xyzw | B r2.xyzw | C r2.xyzw"},
        {OP_POW, 5, {Op(0, 0, 4, 0x1), a, b, c}, false, "op=5 dreg=4 mask=x | A r1.xyzw | B r2.xyzw | C r3.xyzw"},
        {OP_SETGE_V, -1, {Op(9, 0, 4, 0xF), a, b, b}, false, "op=0 dreg=4 mask=xyzw | A r1.xyzw | B r2.xyzw | C r2.xyzw"},
        {OP_MULADD_V, 4, {Op(0, 0, 4, 0xF), a, b, c}, false, "op=4 dreg=4 mask=xyzw | A r1.xyzw | B r2.xyzw | C r3.xyzw"},
        // LIT reads A.y, A.x and A.w from its three words, on the math unit.
        {OP_LIT_V, 4, {Op(0, 0, 6, 0xF), Src(0, 7, "xyzw"), Src(0, 7, "xyzw"), Src(0, 7, "xyzw")}, false,
         "op=4 math=1 dreg=6 mask=xyzw | A r7.yyyy | B r7.xxxx | C r7.wwww"},
    };
    for (const Case& k : cases) {
        uint32_t w[4];
        std::memcpy(w, k.in, sizeof w);
        EXPECT_EQ(scVertexSubstituteOpcode(k.irOpcode, k.hwOpcode, w), k.movePinned) << k.text;
        EXPECT_EQ(kivtest::DisasmVertexWords(w), k.text);
    }
}

TEST(VertexWords, ThreeTemporaryForm) {
    // Opcode 4 becomes 0 and 11 becomes 1; bit 7 set; other opcodes only take the bit.
    const struct {
        uint32_t op, expected;
    } rows[] = {{4, 0}, {11, 1}, {2, 2}};
    for (const auto& r : rows) {
        uint32_t w[4] = {Op(r.op, 0, 1, 0xF), 0, 0, 0};
        scVertexThreeTempForm(w);
        EXPECT_EQ(w[0], (0xFu << 20) | (1u << 13) | 0x80u | r.expected) << r.op;
    }
}

}  // namespace
