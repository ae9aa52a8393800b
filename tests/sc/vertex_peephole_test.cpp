// The split vertex units' lowering step on a one-block SSA shader: duplicate operations merge only
// under option 26.
#include <gtest/gtest.h>

#include "pixel_ir_fixture.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/unit_targets.h"

namespace {

class VertexLoweringTest : public pixel_ir::PixelIrTest {
protected:
    void SetUp() override {
        PixelIrTest::SetUp();
        tc.target = &vertex;
        tc.opcodeTable = scOpcodeTable(OpcodeUnit::Vertex);
    }
    VertexTargetGen1 vertex{tc.compiler()};
};

TEST_F(VertexLoweringTest, DuplicatesMergeOnlyUnderOption26) {
    ExpectDuplicatesMergeOnlyUnderOption26(vertex, OP_MUL_V);
}

// Under option 35, on a unit whose flags allow partial-write merges (bit 0x100): a partial move over
// a MUL_V goes through the partial-write driver (one MULADD_V), and an ADD_V reading its own
// previous value through the merges into arithmetic (it writes every channel).
TEST_F(VertexLoweringTest, PartialWritesMergeThroughTheDriverAndTheArithmeticMerges) {
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        SetUp();
        tc.options.reset();
        tc.options.set(35);
        tc.targetFlags = allowed ? 0x100u : 0u;
        IRInst* a = Value();
        IRInst* b = Value();
        IRInst* mul = Op(OP_MUL_V, {a, b}, SC_MASK_Y);
        IRInst* move = Op(OP_MOV_V, {Value()}, SC_MASK_X);
        move->SetPreviousValue(mul, true, tc.compiler());
        move->SetSwizzle(move->srcCount, SC_SWIZZLE_IDENTITY);
        Use(move);
        vertex.RunPeephole(nullptr, 0, move, cfg);
        EXPECT_EQ(move->Opcode(), allowed ? OP_MULADD_V : OP_MOV_V);
        EXPECT_EQ(move->TestFlag(IRF_PREVIOUS_VALUE), !allowed);
        ExpectSound();

        IRInst* c = Value();
        IRInst* add = Op(OP_ADD_V, {c, b}, SC_MASK_X);
        add->SetPreviousValue(c, true, tc.compiler());
        add->SetSwizzle(add->srcCount, 0x03020104u);  // y, z, w kept from c
        Use(add);
        vertex.RunPeephole(nullptr, 0, add, cfg);
        EXPECT_EQ(add->TestFlag(IRF_PREVIOUS_VALUE), !allowed);
        EXPECT_EQ(add->Operand(0).select, allowed ? SC_MASK_ALL : SC_MASK_X);
        ExpectSound();
    }
}

}  // namespace
