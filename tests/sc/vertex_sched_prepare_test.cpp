// The split vertex units' scheduling-model preparation on a one-block SSA shader: the select the
// first generation cannot issue, and the math-unit forms that let a scalar operation share an
// instruction with a vector one.
#include <gtest/gtest.h>

#include "pixel_ir_fixture.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/sched_graph.h"
#include "sc/target/vertex_sched_model.h"

namespace {

using namespace pixel_ir;

class VertexPrepareTest : public PixelIrTest {
protected:
    void SetUp() override {
        PixelIrTest::SetUp();
        tc.target = &gen1;
        tc.opcodeTable = scOpcodeTable(OpcodeUnit::Vertex);
    }
    // A literal load holding v in every channel.
    static bool HoldsEverywhere(const IRInst* load, uint32_t v) {
        if (!load || load->Opcode() != OP_IR_LOAD_CONST) return false;
        for (int32_t c = 0; c < 4; ++c)
            if (load->LiteralValue(c) != v) return false;
        return true;
    }
    VertexTargetGen1 gen1{tc.compiler()};
    VertexTargetGen2 gen2{tc.compiler()};
    VertexSchedModel model{tc.compiler()};
};

// -c >= 0 ? a : b on the first generation, which has no conditional move: d = (-c >= 0.0),
// e = 1.0 - d, f = d * a, and the select becomes e * b + f, so b where d is 0 and a where it is 1.
// The second generation keeps the select.
TEST_F(VertexPrepareTest, TheFirstGenerationBuildsASelectOfACompareAndAMultiplyAdd) {
    IRInst* c = Value();
    IRInst* a = Value();
    IRInst* b = Value();
    IRInst* sel = Op(OP_CNDGE_V, {{c, true}, a, b}, kXYZ);
    Use(sel);
    EXPECT_TRUE(model.PrepareInstruction(sel));
    EXPECT_EQ(scDumpBlock(block),
              "block 2 SIMPLE #2 succ=[1] pred=[0]\n"
              "  7 DOT4_V R7.xyzw <- V1007.xyzw, V2007.xyzw uses=1 flags=0x1\n"
              "  8 DOT4_V R8.xyzw <- V1008.xyzw, V2008.xyzw uses=1 flags=0x1\n"
              "  9 DOT4_V R9.xyzw <- V1009.xyzw, V2009.xyzw uses=1 flags=0x1\n"
              "  12 SETGE_V R-1.xyz_ <- -@7.xyzw, @13.xyzw uses=2 flags=0x1\n"
              "  14 ADD_V R-2.xyz_ <- @15.xyzw, -@12.xyzw uses=1 flags=0x1\n"
              "  16 MUL_V R-3.xyz_ <- @12.xyzw, @8.xyzw uses=1 flags=0x1\n"
              "  10 MULADD_V R10.xyz_ <- @14.xyzw, @9.xyzw, @16.xyzw uses=2 flags=0x1\n"
              "  11 DOT4_V R11.xyzw <- @10.xyzw, @10.xyzw uses=0 flags=0x1\n");
    const IRInst* d = sel->SourceDef(3)->SourceDef(1);
    EXPECT_TRUE(HoldsEverywhere(d->SourceDef(2), 0x00000000u));
    EXPECT_TRUE(HoldsEverywhere(sel->SourceDef(1)->SourceDef(1), 0x3F800000u));
    ExpectSound();

    SetUp();
    tc.target = &gen2;
    IRInst* kept = Op(OP_CNDGE_V, {Value(), Value(), Value()});
    EXPECT_FALSE(model.PrepareInstruction(kept));
    EXPECT_EQ(kept->Opcode(), OP_CNDGE_V);
}

// One-channel moves and multiplies of one value take the math unit's MOV and MUL, reading the used
// channel in every select, and math-unit results go to Rt; wider or unpaired forms stay. So does a
// product of two values, or of two channels of one: with a factor 0.0 and the other infinity, MUL_V
// gives 0.0 and the math unit's IEEE MUL NaN.
TEST_F(VertexPrepareTest, ProgramPreparationPutsScalarWorkOnTheMathUnit) {
    IRInst* a = Value();
    IRInst* b = Value();
    IRInst* mov = Op(OP_MOV_V, {a}, SC_MASK_Y, Sw(4, 2, 4, 4));
    IRInst* mul = Op(OP_MUL_V, {a, a}, SC_MASK_X, Sw(3, 4, 4, 4));
    IRInst* wide = Op(OP_MUL_V, {a, a}, kXYZ);
    IRInst* negated = Op(OP_MUL_V, {{a, true}, a}, SC_MASK_X);
    IRInst* rcp = Op(OP_RECIP_IEEE, {a}, SC_MASK_Z, Sw(4, 4, 0, 4));
    IRInst* product = Op(OP_MUL_V, {a, b}, SC_MASK_X);
    IRInst* crossed = Op(OP_MUL_V, {a, a}, SC_MASK_X);
    crossed->SetSwizzle(2, Sw(1, 4, 4, 4));
    for (IRInst* i : {mov, mul, wide, negated, rcp, product, crossed}) Use(i);
    model.PrepareProgram(cfg);
    const struct {
        IRInst* inst;
        int32_t opcode, kind;
        uint32_t swizzle;
    } rows[] = {
        {mov, OP_MOV, RK_RT, 0x02020202u},
        {mul, OP_scalar_MUL, RK_RT, 0x03030303u},
        {wide, OP_MUL_V, RK_R, SC_SWIZZLE_IDENTITY},
        {negated, OP_MUL_V, RK_R, SC_SWIZZLE_IDENTITY},  // the two sources differ in negation
        {rcp, OP_RECIP_IEEE, RK_RT, Sw(4, 4, 0, 4)},
        {product, OP_MUL_V, RK_R, SC_SWIZZLE_IDENTITY},
        {crossed, OP_MUL_V, RK_R, SC_SWIZZLE_IDENTITY},  // x times y
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.inst->id);
        EXPECT_EQ(r.inst->Opcode(), r.opcode);
        EXPECT_EQ(r.inst->DestKind(), r.kind);
        EXPECT_EQ(r.inst->Swizzle(1), r.swizzle);
    }
    ExpectSound();
}

// A scalar MUL that finds the scalar half taken goes to the vector half as MUL_V writing R; when
// both halves are taken it stays as it was, and the counters come back either way.
TEST_F(VertexPrepareTest, AScalarNodeTriesItsVectorForm) {
    IRInst* a = Value();
    IRInst* mul = Op(OP_scalar_MUL, {a, a}, SC_MASK_X, SC_SWIZZLE_XXXX);
    mul->ops[0].kind = RK_RT;
    IRInst* busy = Op(OP_RECIP_IEEE, {a}, SC_MASK_X, SC_SWIZZLE_XXXX);
    busy->ops[0].kind = RK_RT;
    SchedNode node;
    node.instruction = mul;
    node.issueClass = model.IssueClass(mul);
    ASSERT_EQ(node.issueClass, SCHED_SCALAR);
    model.CountInstruction(&node);
    model.PlaceInGroup(busy);
    ASSERT_FALSE(model.CanJoinGroup(mul));
    EXPECT_TRUE(model.TryOtherForm(&node));
    EXPECT_EQ(mul->Opcode(), OP_MUL_V);
    EXPECT_EQ(mul->DestKind(), RK_R);
    EXPECT_EQ(node.issueClass, SCHED_VECTOR);
    EXPECT_EQ(model.vectorCount, 1);
    EXPECT_EQ(model.scalarCount, 0);

    model.PlaceInGroup(Op(OP_ADD_V, {a, a}));
    model.UncountInstruction(&node);
    model.ToggleUnitForm(&node);
    model.CountInstruction(&node);
    EXPECT_EQ(node.issueClass, SCHED_SCALAR);
    EXPECT_FALSE(model.TryOtherForm(&node));
    EXPECT_EQ(mul->Opcode(), OP_scalar_MUL);
    EXPECT_EQ(mul->DestKind(), RK_RT);
    EXPECT_EQ(model.vectorCount, 0);
    EXPECT_EQ(model.scalarCount, 1);
}

// An IEEE product of two values keeps the math unit: as MUL_V, 0.0 times infinity would give 0.0
// in place of NaN.
TEST_F(VertexPrepareTest, AScalarProductOfTwoValuesKeepsItsUnit) {
    IRInst* a = Value();
    IRInst* mul = Op(OP_scalar_MUL, {a, Value()}, SC_MASK_X, SC_SWIZZLE_XXXX);
    mul->ops[0].kind = RK_RT;
    SchedNode node;
    node.instruction = mul;
    node.issueClass = SCHED_SCALAR;
    model.CountInstruction(&node);
    IRInst* busy = Op(OP_RECIP_IEEE, {a}, SC_MASK_X, SC_SWIZZLE_XXXX);
    busy->ops[0].kind = RK_RT;
    model.PlaceInGroup(busy);
    EXPECT_FALSE(model.IsEitherHalf(mul));
    EXPECT_FALSE(model.TryOtherForm(&node));
    model.ToggleUnitForm(&node);
    EXPECT_EQ(mul->Opcode(), OP_scalar_MUL);
    EXPECT_EQ(mul->DestKind(), RK_RT);
    EXPECT_EQ(model.scalarCount, 1);
    EXPECT_EQ(model.vectorCount, 0);
}

}  // namespace
