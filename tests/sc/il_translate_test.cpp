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

}  // namespace
