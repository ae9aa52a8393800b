// IL-to-IR translation: the opcode maps, modifier readers, operand translation, direct
// translations and the loop that places them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "il/il_opcode_table.h"
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/il/il_modifiers.h"
#include "sc/il/il_opcode_map.h"
#include "sc/il/il_operands.h"
#include "sc/il/il_reader.h"
#include "sc/il/il_translate.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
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

// ---- translation ----

class IlTranslateTest : public ::testing::Test {
protected:
    IlTranslateTest() {
        for (uint32_t t = 0; t < 64; ++t) regTypes[t] = {static_cast<int32_t>(t), -1};
        regTypes[1].kind = RK_C;  // constant file
        regTypes[4].kind = RK_R;  // temporaries
        regTypes[16].kind = RK_R;
        tc.ownTarget.ilOpcodeMap = kIlOpcodeMapUnified;
        tc.ownTarget.ilRegTypeMap = regTypes;
    }
    // Translates an IL program (text after the shader line); the dump of the block after ENTRY.
    struct Result {
        int32_t failCode = 0;
        bool complete = false;
        std::string missing;
        std::string code;
    };
    Result Translate(const std::string& body, const char* stage = "vertex", uint32_t cfgFlags = CFG_VERTEX) {
        const std::vector<uint32_t> words = ilAsm(std::string("shader ") + stage + "\n" + body + "end\n");
        block_.reset(new uint32_t[words.size()]);
        std::memcpy(block_.get(), words.data(), words.size() * 4);
        cfg = tc.BeginEmptyShader(cfgFlags);
        cfg->PrepareBuild();
        Result r;
        reader_ = new (tc.IrPassArena()) ILReader(block_.get(), static_cast<uint32_t>(words.size()), tc.IrPassArena(),
                                                  ILReaderSettings{});
        translator_.reset(new ILTranslator(cfg, reader_));
        r.failCode = tc.UnderRecovery([&] { r.complete = translator_->Run(); });
        r.missing = translator_->MissingStep() ? translator_->MissingStep() : "";
        Block* first = cfg->entryBlock->next ? static_cast<Block*>(cfg->entryBlock->next) : nullptr;
        if (first && first != cfg->exitBlock) r.code = scDumpBlock(first);
        return r;
    }

    IrTestCompiler tc;
    IlRegTypeMapEntry regTypes[64];
    CFG* cfg = nullptr;
    ILReader* reader_ = nullptr;
    std::unique_ptr<uint32_t[]> block_;
    std::unique_ptr<ILTranslator> translator_;
};

constexpr const char* kNothingMissing = "";  // the translation ran to its end

TEST_F(IlTranslateTest, DirectTranslationsInOrder) {
    const Result r = Translate(
        "mov r1, r2\n"
        "add r1.xz, -r2.yxwz, c3\n"   // full negation stays on the operand
        "cos r4, r5.xyzw\n"           // scalar: source 1 reads w
        "round_neg_inf r2, r3\n"
        "flr r2, r3\n"
        "i_mul r6.xz, r7, r8\n");     // per channel: x, then z, into one temporary, then the move
    EXPECT_EQ(r.failCode, 0);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.missing, kNothingMissing);
    // Bound temporaries carry their numbers in the order of first use: r1 1, r2 2, r4 3, r5 4, r3 5,
    // the per-channel temporary 6, r7 7, r8 8, r6 9; binding c3 made its load (id 9).
    EXPECT_EQ(r.code,
              "block 2 SIMPLE #2 succ=[1] pred=[0]\n"
              "  7 MOV_V R1.xyzw <- R2.xyzw uses=0 flags=0x1\n"
              "  8 ADD_V R1.x_z_ <- -R2.yxwz, C3.xyzw uses=0 flags=0x1\n"
              "  10 COS R3.xyzw <- R4.wwww uses=0 flags=0x1\n"
              "  11 FLOOR_V R2.xyzw <- R5.xyzw uses=0 flags=0x1\n"
              "  12 FLOOR_V R2.xyzw <- R5.xyzw uses=0 flags=0x1\n"
              "  13 MULLO_INT R6.x___ <- R7.xyzx, R8.xyzw uses=0 flags=0x1\n"
              "  14 MULLO_INT R6.__z_ <- R7.xyzz, R8.zyzw uses=0 flags=0x1\n"
              "  15 MOV_V R9.x_z_ <- R6.xyzw uses=0 flags=0x1\n");
}

// Each per-channel piece is a copy of the instruction: the destination's clamp holds for every
// channel, not only the first (itof r1[sat] of (2, 3, -1, 5) must give (1, 1, 0, 1); exp_vec's y
// must be clamped too). With a shift the pieces compute the plain value and the multiply that
// scales it clamps.
TEST_F(IlTranslateTest, PerChannelPiecesKeepTheDestinationClamp) {
    const Result r = Translate("itof r1[sat], r2\nexp_vec r3.xy[sat], r4\nitof r5.yw[sat x2], r6\n");
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.missing, kNothingMissing);
    // R1, R4 and R7 are the per-channel temporaries, R9 the value before the shift, K-1 the 2.0
    // the multiply scales by; the real destinations r1, r3 and r5 are R3, R6 and R10.
    EXPECT_EQ(r.code,
              "block 2 SIMPLE #2 succ=[1] pred=[0]\n"
              "  7 INT_TO_FLT R1.x___ <- R2.xyzx sat uses=0 flags=0x1\n"
              "  8 INT_TO_FLT R1._y__ <- R2.xyzy sat uses=0 flags=0x1\n"
              "  9 INT_TO_FLT R1.__z_ <- R2.xyzz sat uses=0 flags=0x1\n"
              "  10 INT_TO_FLT R1.___w <- R2.xyzw sat uses=0 flags=0x1\n"
              "  11 MOV_V R3.xyzw <- R1.xyzw uses=0 flags=0x1\n"
              "  12 EXP R4.x___ <- R5.xyzx sat uses=0 flags=0x1\n"
              "  13 EXP R4._y__ <- R5.xyzy sat uses=0 flags=0x1\n"
              "  14 MOV_V R6.xy__ <- R4.xyzw uses=0 flags=0x1\n"
              "  15 INT_TO_FLT R7.x___ <- R8.xyzx uses=0 flags=0x1\n"
              "  18 INT_TO_FLT R7._y__ <- R8.xyzy uses=0 flags=0x1\n"
              "  19 INT_TO_FLT R7.__z_ <- R8.xyzz uses=0 flags=0x1\n"
              "  20 INT_TO_FLT R7.___w <- R8.xyzw uses=0 flags=0x1\n"
              "  21 MOV_V R9.xyzw <- R7.xyzw uses=0 flags=0x1\n"
              "  16 MUL_V R10._y_w <- R9.xyzw, K-1.xxxx sat uses=0 flags=0x1\n");
}

TEST_F(IlTranslateTest, SingleChannelPerChannelOpAndExactForms) {
    Result r = Translate("ftoi r1.y, r2\nmul[ctrl=1] r3, r4, r5\ndp4[ctrl=1] r3, r4, r5\nmax r3, r4, r5\n");
    // First use numbers the temporary 1, r2 2, r1 3, r3 4, r4 5, r5 6.
    EXPECT_EQ(r.code,
              "block 2 SIMPLE #2 succ=[1] pred=[0]\n"
              "  7 FLT_TO_INT R1._y__ <- R2.xyzy uses=0 flags=0x1\n"
              "  8 MOV_V R3._y__ <- R1.xyzw uses=0 flags=0x1\n"
              "  9 MUL_IEEE R4.xyzw <- R5.xyzw, R6.xyzw uses=0 flags=0x1\n"
              "  10 DOT4_ieee R4.xyzw <- R5.xyzw, R6.xyzw uses=0 flags=0x1\n"
              "  11 MAX_V R4.xyzw <- R5.xyzw, R6.xyzw uses=0 flags=0x1\n");
    tc.keepSourceModifiers = false;
    r = Translate("mul[ctrl=1] r3, r4, r5\n");
    EXPECT_NE(r.code.find("MUL_V R1.xyzw <- R2.xyzw, R3.xyzw"), std::string::npos) << r.code;
}

TEST_F(IlTranslateTest, PartialNegationAndSourceClampMoveTheValue) {
    const Result r = Translate("add r1, r2.-y-xzw[abs], r3\nmov r4, -r5.wzyx[clamp]\n");
    EXPECT_EQ(r.missing, kNothingMissing);
    EXPECT_EQ(r.code,
              "block 2 SIMPLE #2 succ=[1] pred=[0]\n"
              // the first temporary 1, r2 2, r1 3, r3 4, the second temporary 5, r5 6, r4 7
              "  8 MOV_V R1.xyzw <- |R2.yxzw| uses=0 flags=0x1\n"
              "  9 MOV_V R1.xy__ <- -|R1.xyzw| uses=0 flags=0x1\n"
              "  7 ADD_V R3.xyzw <- R1.xyzw, R4.xyzw uses=0 flags=0x1\n"
              "  11 MOV_V R5.xyzw <- -R6.wzyx sat uses=0 flags=0x1\n"
              "  10 MOV_V R7.xyzw <- R5.xyzw uses=0 flags=0x1\n");
}

TEST_F(IlTranslateTest, CompileErrorsAndSkippedOpcodes) {
    // A register type the target has no kind for.
    Result r = Translate("mov r1, t20:2\n");
    EXPECT_EQ(r.failCode, kILUnmappedRegisterType);
    // A refused opcode.
    IlOpcodeMapEntry refusing[IL_MAP_UNIFIED_ENTRIES];
    std::memcpy(refusing, kIlOpcodeMapUnified, sizeof refusing);
    refusing[IL_OP_FRC].kind = IL_MAP_REFUSED;
    tc.ownTarget.ilOpcodeMap = refusing;
    r = Translate("frc r1, r2\n");
    EXPECT_EQ(r.failCode, kILRefusedOpcode);
    // An operation the unit does not support (an integer op on the vertex unit) is refused;
    // type 16 is register 15 with flag 0x80.
    tc.ownTarget.ilOpcodeMap = kIlOpcodeMapVertex;
    tc.ownTarget.flags |= 0x80;
    EXPECT_EQ(Translate("i_add r1, r2, r3\nmov r4, t16:3\n").failCode, kILRefusedOpcode);
    r = Translate("mov r4, t16:3\n");
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.missing, kNothingMissing);
    ASSERT_NE(r.code.find("MOV_V R1.xyzw <- R2.xyzw"), std::string::npos) << r.code;
    IRInst* mov = cfg->entryBlock->next ? static_cast<Block*>(cfg->entryBlock->next)->LastInst() : nullptr;
    ASSERT_NE(mov, nullptr);
    EXPECT_EQ(mov->Operand(1).reg->number, 15);
    EXPECT_EQ(std::count(r.code.begin(), r.code.end(), '\n'), 2) << r.code;
}

TEST_F(IlTranslateTest, EmitEndsTheProgramOnStagesThatSayNot) {
    const Result r = Translate("mov r1, r2\nemit\nmov r3, r4\n", "geometry", CFG_GEOMETRY | 0x100000u);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.missing, kNothingMissing);  // and the emit is not translated at all
    EXPECT_EQ(r.code.find("R3"), std::string::npos) << r.code;
    EXPECT_NE(r.code.find("MOV_V R1"), std::string::npos) << r.code;
}

TEST_F(IlTranslateTest, EmptyProgramLinksToExitAndNoMapIsNotBuilt) {
    Result r = Translate("");
    EXPECT_EQ(r.code, "block 2 SIMPLE #2 succ=[1] pred=[0]\n");
    EXPECT_EQ(r.missing, kNothingMissing);
    tc.ownTarget.ilOpcodeMap = nullptr;
    r = Translate("mov r1, r2\n");
    EXPECT_EQ(r.missing, "the target's IL opcode map");
    // Through the flow graph's build the answer is "incomplete", naming the step.
    const std::vector<uint32_t> words = ilAsm("shader vertex\nmov r1, r2\nend\n");
    cfg = tc.BeginEmptyShader(CFG_VERTEX);
    ILReader reader(words.data(), static_cast<uint32_t>(words.size()), tc.IrPassArena(), ILReaderSettings{});
    EXPECT_FALSE(cfg->BuildFromIL(&reader));
    EXPECT_STREQ(cfg->missingStep, "the target's IL opcode map");
}

}  // namespace

namespace {

TEST_F(IlTranslateTest, TheTargetSeesEveryOperandFirst) {
    Result r = Translate("add r1, r2, r3\nmov r4.x, r5\n");
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(tc.ownTarget.operandsChecked, 5);
    // A refused register type ends the compile before the operand is translated.
    tc.ownTarget.refusedType = 1;
    r = Translate("mov r1, c2\n");
    EXPECT_EQ(r.failCode, 18);
    EXPECT_EQ(std::count(r.code.begin(), r.code.end(), '\n'), 1) << "nothing placed: " << r.code;
}

}  // namespace
