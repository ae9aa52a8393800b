// The older vertex unit's instruction encoder on hand-built IR (registers are the definitions' own
// numbers): the full and paired forms, inline literals, the three-temporary form, predicates, the
// totals it keeps, and the refusals. Expected text is worked from the word layout (see
// vertex_words_test.cpp for the bits behind it).
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "sc/ir/channel_words.h"
#include "sc/compiler.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/emit/vertex_encoder.h"
#include "sc/emit/vertex_words.h"
#include "sc/ir/ir_opcodes.h"
#include "support/ir_test_compiler.h"
#include "support/vertex_word_disasm.h"
#include "vertex_ir_fixture.h"

namespace {

constexpr int32_t kTemps = 32;

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

using vertex_ir::Src;

class VertexEncoder : public ::testing::Test {
protected:
    void SetUp() override { tc.BeginShader(); }
    IRInst* Reg(int32_t kind, int32_t number) { return vertex_ir::Reg(tc, kind, number); }
    // A literal the unit encodes in the selects.
    IRInst* Inline(float x, float y, float z, float w) {
        IRInst* i = tc.NewInst(OP_IR_LOAD_CONST);
        i->SetOperandRegNumber(0, 0, RK_ENC);
        i->destCount = 1;
        const float v[4] = {x, y, z, w};
        for (int32_t c = 0; c < 4; ++c) i->SetLiteralChannel(c, SC_LIT_FLOAT, Bits(v[c]));
        return i;
    }
    IRInst* Op(int32_t opcode, int32_t kind, int32_t dst, uint32_t mask, std::initializer_list<Src> sources) {
        return vertex_ir::Op(tc, opcode, kind, dst, mask, sources);
    }
    // The text of inst encoded as instruction `index`; "error <n>" when the encoder refuses it.
    std::string Encode(IRInst* inst, bool paired = false, uint32_t index = 0) {
        VertexInstructionEncoder e(tc.compiler(), &totals, scOpcodeTable(OpcodeUnit::Vertex), kTemps);
        std::memset(words, 0, sizeof words);
        const int32_t error = tc.UnderRecovery([&] { e.EncodeAlu(inst, words, paired, index); });
        return error ? "error " + std::to_string(error) : kivtest::DisasmVertexWords(words);
    }

    IrTestCompiler tc;
    VertexEncoderTotals totals;
    uint32_t words[4];
};

TEST_F(VertexEncoder, FullForms) {
    IRInst* r1 = Reg(RK_R, 1);
    IRInst* r2 = Reg(RK_R, 2);
    IRInst* r3 = Reg(RK_R, 3);
    IRInst* c9 = Reg(RK_C, 9);
    const struct {
        const char* what;
        IRInst* inst;
        const char* text;
    } cases[] = {
        // A move is MAX of the source with itself, on the vector unit (bit 6 clear).
        {"move", Op(OP_MOV_V, RK_R, 5, SC_MASK_ALL, {{r3}}), "op=7 dreg=5 mask=xyzw | A r3.xyzw | B r3.xyzw | C r3.xyzw"},
        {"scalar move", Op(OP_MOV, RK_R, 5, SC_MASK_X, {{r3, 0x03030303}}), "op=7 dreg=5 mask=x | A r3.wwww | B r3.wwww | C r3.wwww"},
        // Three different R registers: MULADD's opcode 4 becomes 0 with bit 7.
        {"three temporaries", Op(OP_MULADD_V, RK_R, 4, SC_MASK_ALL, {{r1}, {r2}, {r3}}),
         "op=0 three=1 dreg=4 mask=xyzw | A r1.xyzw | B r2.xyzw | C r3.xyzw"},
        {"two in one register", Op(OP_MULADD_V, RK_R, 4, SC_MASK_ALL, {{r1}, {r1}, {r3}}),
         "op=4 dreg=4 mask=xyzw | A r1.xyzw | B r1.xyzw | C r3.xyzw"},
        {"a constant keeps opcode 4", Op(OP_MULADD_V, RK_R, 4, SC_MASK_ALL, {{r1}, {c9}, {r3}}),
         "op=4 dreg=4 mask=xyzw | A r1.xyzw | B c9.xyzw | C r3.xyzw"},
        // Two sources outside a pair: C repeats B. Swizzle .yxw0 (codes 1, 0, 3, 4) and negation.
        {"two sources", Op(OP_ADD_V, RK_R, 0, SC_MASK_Z, {{r1, 0x04030001}, {r2, SC_SWIZZLE_IDENTITY, true}}),
         "op=3 mask=z | A r1.yxw0 | B r2.-x-y-z-w | C r2.-x-y-z-w"},
        // A math-unit row alone: bit 6, the w select of its source replicated.
        {"scalar alone", Op(OP_EXP, RK_R, 6, SC_MASK_Y, {{r2, 0x00010203}}), "op=11 math=1 dreg=6 mask=y | A r2.xxxx | B r2.xxxx | C r2.xxxx"},
    };
    for (const auto& c : cases) EXPECT_EQ(Encode(c.inst), c.text) << c.what;
    EXPECT_EQ(totals.largestR, 6);
    EXPECT_EQ(totals.largestConst, 9);
}

TEST_F(VertexEncoder, InlineLiteralsReadThroughTheSelects) {
    IRInst* r7 = Reg(RK_R, 7);
    // (1.0, 1.0, 0.0, -1.0) as B: selects 5, 5, 4, 5 (the decoder prints 5 as 1, 4 as 0) with w negated;
    // B's register fields repeat A's.
    EXPECT_EQ(Encode(Op(OP_ADD_V, RK_R, 2, SC_MASK_ALL, {{r7}, {Inline(1.0f, 1.0f, 0.0f, -1.0f)}})),
              "op=3 dreg=2 mask=xyzw | A r7.xyzw | B r7.110-1 | C r7.110-1");
    // As A: A reads B's register; a negated literal flips its -1.0 back.
    EXPECT_EQ(Encode(Op(OP_ADD_V, RK_R, 2, SC_MASK_ALL, {{Inline(-1.0f, 0.0f, 1.0f, 0.0f), SC_SWIZZLE_IDENTITY, true},
                                                          {r7, 0x00000000}})),
              "op=3 dreg=2 mask=xyzw | A r7.1-0-1-0 | B r7.xxxx | C r7.xxxx");
    // 0.5 is no select: refused rather than read as 0.0.
    EXPECT_EQ(Encode(Op(OP_ADD_V, RK_R, 2, SC_MASK_ALL, {{r7}, {Inline(0.5f, 0.0f, 0.0f, 0.0f)}})), "error 14");
}

// A source read through a MIX of r3 (its y into x, its x into y) and an inline (0, 1, 0, -1) (its z
// into z, its w into w): register r3, selects y, x, 0.0 and 1.0 with w negated. A channel from a
// MIX source that is a register of its own cannot be read by one word: error 14.
TEST_F(VertexEncoder, MixSourcesReadTheirRegisterAndLiterals) {
    IRInst* r1 = Reg(RK_R, 1);
    IRInst* r3 = Reg(RK_R, 3);
    IRInst* mix = Op(OP_MIX, RK_R, 9, SC_MASK_ALL, {{r3, 0x04040001}, {Inline(0.0f, 1.0f, 0.0f, -1.0f), 0x03020404}});
    mix->srcCount = 2;  // a MIX counts its sources itself
    EXPECT_EQ(Encode(Op(OP_ADD_V, RK_R, 0, SC_MASK_ALL, {{r1}, {mix}})),
              "op=3 mask=xyzw | A r1.xyzw | B r3.yx0-1 | C r3.yx0-1");
    IRInst* twoRegs = Op(OP_MIX, RK_R, 9, SC_MASK_ALL, {{r3, 0x04040001}, {Reg(RK_R, 4), 0x03020404}});
    twoRegs->srcCount = 2;
    EXPECT_EQ(Encode(Op(OP_ADD_V, RK_R, 0, SC_MASK_ALL, {{r1}, {twoRegs}})), "error 14");
}

TEST_F(VertexEncoder, PairedScalarWord) {
    IRInst* r1 = Reg(RK_R, 1);
    IRInst* r2 = Reg(RK_R, 2);
    // EXP (hardware opcode 11 = 0b01011) into Rt 1 channel z, source r2.w negated.
    IRInst* e = Op(OP_EXP, RK_RT, kTemps + 1, SC_MASK_Z, {{r2, SC_SWIZZLE_IDENTITY, true}});
    ASSERT_EQ(Encode(e, true), "op=0 paired=1 | A r0.xxxx | B r0.xxxx | S reg=2 sel0=3 sel1=3 dreg=1 op=11 neg0=1 dchan=2");
    // MOV has no paired opcode: a multiply by 1.0.
    ASSERT_EQ(Encode(Op(OP_MOV, RK_RT, kTemps, SC_MASK_W, {{r1}}), true),
              "op=0 paired=1 | A r0.xxxx | B r0.xxxx | S reg=1 sel0=3 sel1=5 op=10 dchan=3");
    EXPECT_EQ(totals.largestR, 2);
    // A vector instruction of a pair leaves word 3 to the scalar operation.
    EXPECT_EQ(Encode(Op(OP_ADD_V, RK_R, 0, SC_MASK_ALL, {{r1}, {r2}}), true),
              "op=3 mask=xyzw | A r1.xyzw | B r2.xyzw | C r0.xxxx");
}

TEST_F(VertexEncoder, PredicatesTotalsAndRefusals) {
    IRInst* r1 = Reg(RK_R, 1);
    IRInst* v3 = Reg(60, 3);  // a vertex input
    IRInst* p = Op(OP_ADD_V, RK_R, 0, SC_MASK_ALL, {{r1}, {v3}});
    p->predicateCondition = 3;
    EXPECT_EQ(Encode(p, false, 7), "op=3 mask=xyzw pred=3 | A r1.xyzw | B v3.xyzw | C v3.xyzw");
    EXPECT_EQ(totals.lastInputRead, 7);
    p->predicateCondition = 2;
    EXPECT_EQ(Encode(p), "op=3 mask=xyzw pred=1 | A r1.xyzw | B v3.xyzw | C v3.xyzw");
    p->SetFlag(19);  // it sets the predicate itself
    EXPECT_EQ(Encode(p), "op=3 mask=xyzw | A r1.xyzw | B v3.xyzw | C v3.xyzw");
    // Output slot 0 (kind SLOT) takes its own number; its last writer is recorded.
    EXPECT_EQ(Encode(Op(OP_MOV_V, 5, 0, SC_MASK_ALL, {{r1}}), false, 4), "op=7 dtype=2 mask=xyzw | A r1.xyzw | B r1.xyzw | C r1.xyzw");
    EXPECT_EQ(totals.lastSlot0Write, 4);
    IRInst* sat = Op(OP_ADD_V, RK_RT, kTemps + 3, SC_MASK_ALL, {{r1}, {r1}});
    sat->saturate = 1;
    EXPECT_EQ(Encode(sat), "op=3 dtype=4 dreg=3 mask=xyzw sat=1 | A r1.xyzw | B r1.xyzw | C r1.xyzw");
    EXPECT_EQ(totals.largestRt, 3);
    // A boolean constant has no source type, an integer constant no destination type: error 14,
    // not an all-ones field.
    EXPECT_EQ(Encode(Op(OP_ADD_V, RK_R, 0, SC_MASK_ALL, {{r1}, {Reg(RK_B, 0)}})), "error 14");
    EXPECT_EQ(Encode(Op(OP_MOV_V, RK_I, 0, SC_MASK_ALL, {{r1}})), "error 14");
}

}  // namespace
