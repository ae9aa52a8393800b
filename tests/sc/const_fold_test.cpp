/*
 * Checks constant folding at two levels: the evaluators that an opcode's descriptor offers for raw
 * values, and the rewrite of an instruction whose sources are literal loads. The value tests are
 * tables of operand bits and expected result bits, run through FoldScalar or FoldVector with no
 * instruction built. The rewrite tests build a small SSA graph, call FoldConstantSources, then
 * compare text dumps, literal channels and liveness, and run the IR verifier. Both levels share a
 * test compiler whose trig scaling is deliberately not the identity.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/opt/const_fold.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

// Gives the exact bits of a float, so B(1.0f) is 0x3f800000. Comparing words rather than floats
// keeps -0.0 apart from 0.0 and lets a NaN equal itself.
uint32_t B(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

constexpr uint32_t NONE = SC_VALUE_UNKNOWN;  // expected: the folder declines or writes nothing
const uint32_t INF = B(INFINITY);
const uint32_t NAN_BITS = 0x7fc00000u;

// Scales the trig argument so that a fold that ignores the target shows.
class ScalingCompiler : public IrTestCompiler {
public:
    float IrTargetScaleTrigArgument(float x) override { return x * 0.5f; }
};

class ConstFoldTest : public ::testing::Test {
protected:
    void SetUp() override { cfg = tc.BeginShader(CFG_SSA | CFG_USER_LISTS); body = tc.NewBlock(); }
    // The folded word, NONE when the folder declined (or wrote nothing into the not-known word).
    uint32_t Fold(int32_t op, uint32_t a, uint32_t b = 0, uint32_t c = 0) {
        // Sources sit at elements 1 to 3, matching the operand numbers of an instruction; element
        // 0 is the destination's place and stays 0.
        const uint32_t values[4] = {0, a, b, c};
        // Starting from NONE means a folder that reports success without writing is also seen as a
        // decline.
        uint32_t out = NONE;
        return tc.IrDescriptor(op)->FoldScalar(&out, values, tc.compiler()) ? out : NONE;
    }
    IRInst* Op(int32_t opcode, IRInst* s1, IRInst* s2) {
        IRInst* i = tc.NewInst(opcode);
        // The register number is the instruction's own id, which is why the dump expected further
        // down can be built from add->id.
        i->SetOperandRegNumber(0, i->id, RK_R);
        i->SetSourceDef(1, s1, true, tc.compiler());
        i->SetSourceDef(2, s2, true, tc.compiler());
        body->Append(i);
        return i;
    }
    IRInst* FloatLiteral(float x, float y, float z, float w) {
        IRInst* load = tc.NewInst(OP_IR_LOAD_CONST);
        load->SetOperandRegNumber(0, load->id, RK_K);
        const float v[4] = {x, y, z, w};
        for (int32_t c = 0; c < 4; ++c) load->SetLiteralChannel(c, SC_LIT_FLOAT, B(v[c]));
        // Literal loads become initial definitions of the entry block instead of joining body, so
        // they are defined ahead of the instructions that read them.
        cfg->entryBlock->AddInitialDef(load);
        return load;
    }
    // Uses the verifier's strict form, so it does not suit a graph given extra uses by hand.
    void ExpectSound() {
        auto faults = scVerifyIR(cfg);
        EXPECT_TRUE(faults.empty()) << scJoinMessages(faults) << scDumpCFG(cfg);
    }

    ScalingCompiler tc;
    CFG* cfg = nullptr;
    Block* body = nullptr;
};

// Operands are raw words because float and integer opcodes share the table; sources an opcode does
// not read are normally 0.
struct ScalarRow {
    int32_t op;
    uint32_t a, b, c;
    uint32_t expected;
};

// In the _V multiplies a zero factor wins, so 0 * infinity is 0, while scalar_MUL gives a NaN.
// MULADD_V then adds -0.0 to a +0 product and gets +0. MAX_V and MIN_V yield the second source
// when a NaN makes the comparison false: MAX_V(NaN, 2) is 2, but MIN_V(1, NaN) is NaN. NONE marks
// inputs that are left for run time, such as the logarithm of zero or a division by zero.
TEST_F(ConstFoldTest, ScalarFoldsAndDeclines) {
    // Shift counts use their low five bits: 33 shifts by 1 and 35 by 3, so 1 becomes 8. MULLO_INT
    // keeps the low word of 0x100010000, which is 0x10000. MULHI_UINT takes the high word of
    // 0x1fffffffe, which is 1, while the signed form sees -1 * 2 = -2 and returns all ones. UMAD's
    // product of 2^32 wraps to 0, leaving the addend 5.
    const ScalarRow rows[] = {
        {OP_ADD_V, B(1.5f), B(2.25f), 0, B(3.75f)},
        {OP_ADD, B(1e8f), B(1.0f), 0, B(1e8f + 1.0f)},
        {OP_MUL_V, 0, INF, 0, 0},
        {OP_MUL_V, B(-0.0f), NAN_BITS, 0, 0},
        {OP_MUL_V, B(-2.0f), B(3.0f), 0, B(-6.0f)},
        {OP_scalar_MUL, 0, INF, 0, NAN_BITS | 0x80000000u},
        {OP_MULADD_V, 0, INF, B(-0.0f), 0},
        {OP_MULADD_V, B(2.0f), B(3.0f), B(1.0f), B(7.0f)},
        {OP_MAX_V, NAN_BITS, B(2.0f), 0, B(2.0f)},
        {OP_MAX_V, B(3.0f), B(2.0f), 0, B(3.0f)},
        {OP_MIN_V, B(1.0f), NAN_BITS, 0, NAN_BITS},
        {OP_MIN_V, B(1.0f), B(2.0f), 0, B(1.0f)},
        {OP_FLOOR_V, B(-1.5f), 0, 0, B(-2.0f)},
        {OP_FRACT_V, B(-1.25f), 0, 0, B(0.75f)},
        {OP_EXP, 0, 0, 0, B(1.0f)},
        {OP_EXP, B(3.0f), 0, 0, B(8.0f)},
        {OP_LOG_IEEE, B(1.0f), 0, 0, 0},
        {OP_LOG_CLAMP, B(8.0f), 0, 0, B(3.0f)},
        {OP_LOG_IEEE, 0, 0, 0, NONE},
        {OP_LOG_IEEE, B(-4.0f), 0, 0, NONE},
        {OP_RECIP_IEEE, B(-0.0f), 0, 0, B(-INFINITY)},
        {OP_RECIP_IEEE, 0, 0, 0, NONE},
        {OP_RECIP_CLAMP, B(4.0f), 0, 0, B(0.25f)},
        {OP_RECIPSQRT_IEEE, B(4.0f), 0, 0, B(0.5f)},
        {OP_RECIPSQRT_FF, 0, 0, 0, NONE},
        {OP_RECIPSQRT_CLAMP, NAN_BITS, 0, 0, NONE},
        {OP_SQRT, B(-4.0f), 0, 0, NONE},
        {OP_SQRT, B(-0.0f), 0, 0, NONE},
        {OP_SQRT, B(1.0f), 0, 0, B(1.0f)},
        {OP_SQRT, B(9.0f), 0, 0, B(3.0f)},
        {OP_SIN, 0, 0, 0, 0},
        {OP_COS, 0, 0, 0, B(1.0f)},
        {OP_CNDE_V, B(-0.0f), B(1.0f), B(2.0f), B(1.0f)},
        {OP_CNDGE_V, NAN_BITS, B(1.0f), B(2.0f), B(2.0f)},
        {OP_CNDGT_V, 0, B(1.0f), B(2.0f), B(2.0f)},
        {OP_INT_TO_FLT, 0xfffffffeu, 0, 0, B(-2.0f)},
        {OP_UINT_TO_FLT, 0x80000000u, 0, 0, B(2147483648.0f)},
        // Integers wrap on 32 bits.
        {OP_ADDi, 0xffffffffu, 2, 0, 1},
        {OP_SUBi, 1, 2, 0, 0xffffffffu},
        {OP_MULLO_INT, 0x10000u, 0x10001u, 0, 0x10000u},
        {OP_MULHI_INT, 0xffffffffu, 2, 0, 0xffffffffu},
        {OP_MULHI_UINT, 0xffffffffu, 2, 0, 1},
        {OP_NOTi, 0x0f0f0f0fu, 0, 0, 0xf0f0f0f0u},
        {OP_ASHR_INT, 0x80000000u, 33, 0, 0xc0000000u},
        {OP_LSHR_INT, 0x80000000u, 33, 0, 0x40000000u},
        {OP_LSHL_INT, 1, 35, 0, 8},
        {OP_MAXi, 0xffffffffu, 1, 0, 1},
        {OP_MAXui, 0xffffffffu, 1, 0, 0xffffffffu},
        {OP_MINui, 0xffffffffu, 1, 0, 1},
        {OP_UDIV, 7, 2, 0, 3},
        {OP_UMOD_PREVN, 7, 2, 0, 1},
        {OP_UDIV_PREVN, 7, 0, 0, NONE},
        {OP_UMOD, 7, 0, 0, NONE},
        {OP_UMAD, 0x80000000u, 2, 5, 5},
        {OP_CNDGE_INT, 0xffffffffu, 1, 2, 2},
        {OP_CNDGT_INT, 0, 1, 2, 2},
        {OP_CNDE_INT, 0, 1, 2, 1},
        {OP_FLT_TO_UINT, B(3000000000.0f), 0, 0, 0xb2d05e00u},
        {OP_FLT_TO_INT, B(-2.75f), 0, 0, 0xfffffffeu},
        {OP_FLT_TO_INT, NAN_BITS, 0, 0, 0},
        // Compares: float form for the _V family, mask form for the others.
        {OP_SETGT_DX10, B(-1.0f), B(-2.0f), 0, 0xffffffffu},
        {OP_SETGTui, 0x80000000u, 1, 0, 0xffffffffu},
        {OP_SETGTi, 0x80000000u, 1, 0, 0},
        {OP_SETE_DX10, 0, B(-0.0f), 0, 0xffffffffu},
        {OP_SETE_V, B(2.0f), B(2.0f), 0, B(1.0f)},
        {OP_SETNE_V, NAN_BITS, NAN_BITS, 0, B(1.0f)},
        {OP_SETNE, NAN_BITS, B(1.0f), 0, 0xffffffffu},
        {OP_SETGE, NAN_BITS, 0, 0, 0},
        // One-source SETE and SETGE compare with zero, whatever the caller left in element 2.
        {OP_SETGE, B(-0.0f), B(5.0f), 0, 0xffffffffu},
        {OP_SETE, B(1.0f), B(1.0f), 0, 0},
        {OP_SETGE_V, B(1.0f), B(1.0f), 0, B(1.0f)},
        {OP_SETGEui, 0, 1, 0, 0},
        // No folder.
        {OP_DOT3_V, B(1.0f), B(1.0f), 0, NONE},
    };
    for (const ScalarRow& r : rows) {
        EXPECT_EQ(Fold(r.op, r.a, r.b, r.c), r.expected) << tc.IrDescriptor(r.op)->Name() << " a=0x" << std::hex << r.a;
    }
    // Every argument but zero goes through the target's scaling (here x / 2), 1.0 too: sin(0.5),
    // cos(0.5), not 1.0 and 0.0.
    EXPECT_EQ(Fold(OP_SIN, B(1.0f)), B(static_cast<float>(std::sin(0.5))));
    EXPECT_EQ(Fold(OP_COS, B(1.0f)), B(static_cast<float>(std::cos(0.5))));
    // The argument 2.0 is halved to 1.0 and 4.0 to 2.0, both exactly. The expected value is
    // computed in double and rounded once to float, and the match is bit for bit.
    EXPECT_EQ(Fold(OP_SIN, B(2.0f)), B(static_cast<float>(std::sin(1.0))));
    EXPECT_EQ(Fold(OP_COS, B(4.0f)), B(static_cast<float>(std::cos(2.0))));
}

// Lanes run x, y, z, w and are written as floats for readability; the loop turns them into words.
// An empty c means four zeros.
struct VectorRow {
    int32_t op;
    float a[4], b[4], c[4];
    uint32_t expected;
};

TEST_F(ConstFoldTest, DotProducts) {
    const float inf = INFINITY;
    // A zero lane cancels infinity in the _V forms: DOT3_V adds 0 + 2 + 3 = 5 and ignores w, and
    // DOT4_V adds 1 + 2 + 0 + 2 = 5. DOT2ADD_V takes its addend from c's z lane, giving 6 + 0 +
    // -0.0 = 6, while the IEEE form turns the same 0 * infinity into a NaN. DOT3_IEEE is expected
    // to write nothing rather than 6.
    const VectorRow rows[] = {
        {OP_DOT3_V, {0, 1, 1, 9}, {inf, 2, 3, 9}, {}, B(5.0f)},
        {OP_DOT4_V, {1, 2, 0, 4}, {1, 1, inf, 0.5f}, {}, B(5.0f)},
        {OP_DOT2ADD_V, {2, 0, 0, 0}, {3, inf, 0, 0}, {0, 0, -0.0f, 0}, B(6.0f)},
        {OP_DOT2ADD_V, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, -0.0f, 0}, 0},
        {OP_DOT2ADD_IEEE, {2, 0, 0, 0}, {3, inf, 0, 0}, {0, 0, 1, 0}, 0x7fc00000u | 0x80000000u},
        {OP_DOT4_ieee, {1, 2, 3, 4}, {1, 1, 1, 1}, {}, B(10.0f)},
        {OP_DOT3_IEEE, {1, 2, 3, 4}, {1, 1, 1, 1}, {}, NONE},
    };
    for (const VectorRow& r : rows) {
        uint32_t a[4], b[4], c[4];
        for (int32_t k = 0; k < 4; ++k) a[k] = B(r.a[k]), b[k] = B(r.b[k]), c[k] = B(r.c[k]);
        // The return value of FoldVector is not looked at, so an untouched NONE is the only sign
        // that nothing was folded.
        uint32_t out = NONE;
        tc.IrDescriptor(r.op)->FoldVector(&out, a, b, c, tc.compiler());
        // NaN sign is not part of the contract.
        if (r.expected == (0x7fc00000u | 0x80000000u)) {
            // The row's expected word serves only as a marker here; a NaN of either sign or any
            // payload passes.
            EXPECT_TRUE(std::isnan(std::bit_cast<float>(out))) << tc.IrDescriptor(r.op)->Name();
        } else {
            EXPECT_EQ(out, r.expected) << tc.IrDescriptor(r.op)->Name();
        }
    }
}

TEST_F(ConstFoldTest, AddOfLiteralsBecomesAMoveOfTheFoldedVector) {
    IRInst* p = FloatLiteral(1.0f, 2.0f, 3.0f, 4.0f);
    IRInst* q = FloatLiteral(10.0f, 20.0f, 30.0f, 40.0f);
    IRInst* add = Op(OP_ADD_V, p, q);
    // The low byte belongs to x, so x reads channel 3 and y reads channel 2. The y result
    // therefore uses q's 30, and w uses q's 10.
    add->SetSwizzle(2, 0x00010203);  // q read reversed: w z y x
    add->SetSourceNeg(2, true);
    // A byte of 1 leaves its channel unwritten; here the 1s fall on x and z.
    add->ops[0].select = 0x00010001;  // y and w written
    add->saturate = 1;
    // Accounts for the uses=1 in the expected dump, and is the reason the verifier is later told
    // to allow extra uses.
    add->AddUse(cfg->useEpoch);  // a reader outside the test
    std::string before = scDumpInst(add, cfg->useEpoch);
    ASSERT_TRUE(add->desc->FoldConstantSources(add, tc.compiler()));
    EXPECT_NE(scDumpInst(add, cfg->useEpoch), before);
    // The add is rewritten in place and keeps its id; source 1 now names the literal load that
    // holds the folded values.
    IRInst* lit = add->SourceDef(1);
    ASSERT_NE(lit, nullptr);
    // y: 2 - 30 = -28, w: 4 - 10 = -6; x and z carry the first folded channel.
    const std::string id = std::to_string(add->id), lid = std::to_string(lit->id);
    EXPECT_EQ(scDumpInst(add, cfg->useEpoch),
              id + " MOV_V R" + id + "._y_w <- @" + lid + ".xyzw sat uses=1 flags=0x1");
    // The literal holds -28 unclamped although the add saturates: the saturate flag stays on the
    // move, as the sat in the dump shows.
    EXPECT_EQ(lit->LiteralValue(0), B(-28.0f));
    EXPECT_EQ(lit->LiteralValue(1), B(-28.0f));
    EXPECT_EQ(lit->LiteralValue(2), B(-28.0f));
    EXPECT_EQ(lit->LiteralValue(3), B(-6.0f));
    // The add was the only reader of both literals, so folding it leaves them dead.
    EXPECT_FALSE(p->IsLive());
    EXPECT_FALSE(q->IsLive());
    auto faults = scVerifyIR(cfg, {.allowExtraUses = true});
    EXPECT_TRUE(faults.empty()) << scJoinMessages(faults) << scDumpCFG(cfg);
}

TEST_F(ConstFoldTest, ConstantSourcesThatDoNotQualifyChangeNothing) {
    IRInst* p = FloatLiteral(1.0f, 2.0f, 3.0f, 4.0f);
    IRInst* partial = FloatLiteral(1.0f, 2.0f, 3.0f, 4.0f);
    partial->SetLiteralChannel(3, 0, 0);  // w not present
    IRInst* smi = FloatLiteral(1.0f, 1.0f, 1.0f, 1.0f);
    // The channels still hold valid floats, so the operand kind alone must stop the fold.
    smi->ops[0].kind = RK_SMI;
    IRInst* reg = tc.NewInst(OP_MOV_V);
    reg->SetOperandRegNumber(0, reg->id, RK_R);
    body->Append(reg);

    // The select is left at its default, which writes all four channels, so the multiply needs
    // partial's missing w.
    IRInst* readsMissing = Op(OP_MUL_V, p, partial);  // reads w of a load without w
    IRInst* fromSmi = Op(OP_ADD, p, smi);
    IRInst* fromReg = Op(OP_ADD_V, p, reg);
    // MAX_V does fold through FoldScalar in the table above; it is FoldConstantSources that
    // declines it, even with two complete literals.
    IRInst* noFolder = Op(OP_MAX_V, p, p);
    for (IRInst* inst : {readsMissing, fromSmi, fromReg, noFolder}) {
        // Taken anew for each instruction and covering the whole graph, so a declined fold that
        // leaves behind a stray literal or a changed use also fails.
        std::string before = scDumpCFG(cfg);
        EXPECT_FALSE(inst->desc->FoldConstantSources(inst, tc.compiler())) << scDumpInst(inst);
        EXPECT_EQ(scDumpCFG(cfg), before);
    }
    // Not reading the missing channel, the same MUL folds.
    readsMissing->ops[0].select = 0x01000000;  // x, y, z
    EXPECT_TRUE(readsMissing->desc->FoldConstantSources(readsMissing, tc.compiler()));
    EXPECT_EQ(readsMissing->Opcode(), OP_MOV_V);
    EXPECT_EQ(readsMissing->SourceDef(1)->LiteralValue(2), B(9.0f));
    EXPECT_FALSE(partial->IsLive());
    // p still feeds the three instructions that declined, whereas partial had the multiply as its
    // only reader.
    EXPECT_TRUE(p->IsLive());
    ExpectSound();
}

}  // namespace
