// IL-to-IR translation: the opcode maps, modifier readers, operand translation, direct
// translations and the loop that places them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "il/il_opcode_table.h"
#include "sc/core/block.h"
#include "sc/core/cfg.h"
#include "sc/core/il_modifiers.h"
#include "sc/core/il_opcode_map.h"
#include "sc/core/il_operands.h"
#include "sc/core/il_reader.h"
#include "sc/core/il_translate.h"
#include "sc/core/ir_inst.h"
#include "sc/core/vreg.h"
#include "sc/opt/ir_opcodes.h"
#include "support/il_asm.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"

namespace {

// ---- the maps ----

TEST(IlOpcodeMapTest, RowsThatMatter) {
    struct Row {
        const IlOpcodeMapEntry* map;
        uint32_t op;
        int32_t kind;
        int32_t ir;
    };
    const Row rows[] = {
        {kIlOpcodeMapUnified, IL_OP_ADD, IL_MAP_DIRECT, OP_ADD_V},
        {kIlOpcodeMapUnified, IL_OP_ROUND_NEG_INF, IL_MAP_DIRECT, OP_FLOOR_V},
        {kIlOpcodeMapUnified, IL_OP_FLR, IL_MAP_DIRECT, OP_FLOOR_V},
        {kIlOpcodeMapUnified, IL_OP_ROUND_ZERO, IL_MAP_DIRECT, OP_TRUNC_V},
        {kIlOpcodeMapUnified, IL_OP_TRC, IL_MAP_DIRECT, OP_TRUNC_V},
        {kIlOpcodeMapUnified, IL_OP_DNE, IL_MAP_DIRECT, OP_PRED_SETE_64},
        {kIlOpcodeMapUnified, IL_OP_I_MUL, IL_MAP_DIRECT_CHANNELS, OP_MULLO_INT},
        {kIlOpcodeMapUnified, IL_OP_LT, IL_MAP_MACRO, OP_NONE},
        {kIlOpcodeMapUnified, IL_OP_CALL, IL_MAP_CASE_B, OP_NONE},
        {kIlOpcodeMapUnified, IL_OP_PRECOMP, IL_MAP_CASE, OP_NONE},
        {kIlOpcodeMapUnified, IL_OP_COMMENT, IL_MAP_READER, OP_NONE},
        {kIlOpcodeMapUnified, IL_OP_MMUL, IL_MAP_MATRIX, OP_NONE},
        {kIlOpcodeMapUnified, IL_OP_SCATTER, IL_MAP_UNSUPPORTED, OP_NONE},
        {kIlOpcodeMapVertex, IL_OP_DST, IL_MAP_DIRECT, OP_DST_V},
        {kIlOpcodeMapVertex, IL_OP_SIN_VEC, IL_MAP_DIRECT_CHANNELS, OP_SIN},
        {kIlOpcodeMapVertex, IL_OP_COS, IL_MAP_MACRO, OP_NONE},
        {kIlOpcodeMapVertex, IL_OP_I_ADD, IL_MAP_UNSUPPORTED, OP_NONE},
        {kIlOpcodeMapVertex, IL_OP_RET_DYN, IL_MAP_UNSUPPORTED, OP_NONE},
        {kIlOpcodeMapPixel1, IL_OP_DSX, IL_MAP_MACRO, OP_NONE},
        {kIlOpcodeMapPixel1, IL_DCL_INPUT, IL_MAP_UNSUPPORTED, OP_NONE},
        {kIlOpcodeMapPixel1, IL_OP_ADD, IL_MAP_DIRECT, OP_ADD_V},
        {kIlOpcodeMapPixel2, IL_OP_SCATTER, IL_MAP_CASE_B, OP_NONE},
        {kIlOpcodeMapPixel2, IL_OP_SAMPLE, IL_MAP_MACRO, OP_NONE},
        {kIlOpcodeMapPixel2, IL_OP_SAMPLE_B, IL_MAP_UNSUPPORTED, OP_NONE},
        {kIlOpcodeMapPixel2, IL_OP_LDS_READ_ADD, IL_MAP_UNSUPPORTED, OP_NONE},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(scIlMapKind(r.op, r.map), r.kind) << kILOpcodeTable[r.op].name;
        EXPECT_EQ(r.map[r.op].irOpcode, r.ir) << kILOpcodeTable[r.op].name;
        EXPECT_EQ(r.map[r.op].ilOpcode, static_cast<int32_t>(r.op));
    }
    // Counts are the reader's.
    for (uint32_t op : {IL_OP_DEF, IL_OP_CALL, IL_OP_MAD, IL_OP_DET}) {
        EXPECT_EQ(scIlMapDestCount(op, kIlOpcodeMapUnified), kILOpcodeTable[op].dstCount);
        EXPECT_EQ(scIlMapSourceCount(op, kIlOpcodeMapUnified), kILOpcodeTable[op].srcCount);
        EXPECT_EQ(scIlMapLiteralCount(op, kIlOpcodeMapUnified), kILOpcodeTable[op].literalCount);
    }
    EXPECT_EQ(kIlOpcodeMapUnified[IL_OP_DET].repeat[1], 3);
    // The unified map's tail repeats the double-precision opcodes.
    EXPECT_EQ(kIlOpcodeMapUnified[250].ilOpcode, static_cast<int32_t>(IL_OP_D_FREXP));
    EXPECT_EQ(kIlOpcodeMapUnified[250].irOpcode, OP_FREXP_64);
    EXPECT_EQ(kIlOpcodeMapUnified[262].ilOpcode, static_cast<int32_t>(IL_OP_D_DIV));
    EXPECT_EQ(scIlMapEntry(IL_MAP_BASE_ENTRIES, kIlOpcodeMapUnified), nullptr);
}

// ---- modifier readers ----

TEST(IlModifiersTest, ReadersWithAndWithoutModifier) {
    const uint32_t plain[] = {0x00040003u};  // r3, no modifier
    for (uint32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(scIlDestChannelMode(plain, c), 1);
        EXPECT_EQ(scIlSourceSelect(plain, c), static_cast<int32_t>(c));
    }
    EXPECT_FALSE(scIlHasConstantDestChannel(plain));
    EXPECT_EQ(scIlNegateBits(plain), 0u);
    EXPECT_EQ(scIlSourceSelect(plain, 4), -1);

    const uint32_t inOrder[] = {0x00440003u, 0x3210u};
    const uint32_t negW[] = {0x00440003u, 0xb210u};
    for (uint32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(scIlSourceSelect(inOrder, c), static_cast<int32_t>(c));
        EXPECT_EQ(scIlSourceSelect(negW, c), static_cast<int32_t>(c));
    }
    EXPECT_EQ(scIlNegateBits(inOrder), 0u);
    EXPECT_EQ(scIlNegateBits(negW), 0x8000u);

    // Destination modes x:1 y:0 z:2 w:3.
    const uint32_t dest[] = {0x00440003u, 0xe1u};
    EXPECT_EQ(scIlDestChannelMode(dest, 0), 1);
    EXPECT_EQ(scIlDestChannelMode(dest, 1), 0);
    EXPECT_EQ(scIlDestChannelMode(dest, 2), 2);
    EXPECT_EQ(scIlDestChannelMode(dest, 3), 3);
    EXPECT_TRUE(scIlHasConstantDestChannel(dest));
    const uint32_t writesXz[] = {0x00440003u, 0x11u};
    EXPECT_FALSE(scIlHasConstantDestChannel(writesXz));

    // With the high-number word the modifier comes after it.
    const uint32_t high[] = {0x80440003u, 0x0001u, 0x8888u};
    EXPECT_EQ(scIlNegateBits(high), 0x8888u);
}

// ---- modifiers on the IR operand ----

TEST(IlOperandsTest, SourceModifiersOnTheIrOperand) {
    IrTestCompiler tc;
    tc.BeginShader();
    IRInst* inst = tc.NewInst(OP_ADD_V);
    // Selects .yzwx (nibbles 1,2,3,0), all four negated, absolute value.
    uint32_t mod = 0;
    for (uint32_t c = 0; c < 4; ++c) mod |= (((c + 1) & 3) | 8u) << (4 * c);
    mod |= 1u << 20;
    uint32_t base = SC_SWIZZLE_IDENTITY;
    scApplyIlSourceModifiers(&base, &mod, 1, inst);
    EXPECT_EQ(inst->Operand(1).select, 0x00030201u);
    EXPECT_EQ(inst->Operand(1).modifiers & (MOD_NEG | MOD_ABS), MOD_NEG | MOD_ABS);
    EXPECT_EQ(base, SC_SWIZZLE_IDENTITY);

    // A scalar base picks the IL select of w into every position; no modifier: the base itself.
    base = SC_SWIZZLE_WWWW;
    scApplyIlSourceModifiers(&base, &mod, 2, inst);
    EXPECT_EQ(inst->Operand(2).select, 0u) << "w selects x";
    IRInst* plain = tc.NewInst(OP_ADD_V);
    base = SC_SWIZZLE_XXXX;
    scApplyIlSourceModifiers(&base, nullptr, 2, plain);
    EXPECT_EQ(plain->Operand(2).select, SC_SWIZZLE_XXXX);
    EXPECT_EQ(plain->Operand(2).modifiers & MOD_NEG, 0u);

    // Taking the selects: constants stay on the instruction's swizzle, the token returns to identity.
    IRInst* mov = tc.NewInst(OP_MOV_V);
    mov->Operand(1).select = SC_SWIZZLE_IDENTITY;
    // x selects z, y selects x, z is the constant 0.0, w selects y; absolute value.
    uint32_t sel = (2u) | (0u << 4) | (4u << 8) | (1u << 12) | (1u << 20);
    scTakeIlSwizzle(&sel, mov);
    EXPECT_EQ(mov->Operand(1).select, 0x01020002u);
    EXPECT_EQ(sel, 0x3210u | (1u << 20));
    EXPECT_TRUE(scIlHasAbs(&sel));
    scIlDropAbs(&sel);
    EXPECT_FALSE(scIlHasAbs(&sel));
    uint32_t neg = 0x8888u | 0x3210u;
    scIlDropNegates(&neg);
    EXPECT_EQ(neg, 0x3210u);
}

}  // namespace
