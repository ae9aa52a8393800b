// The split vertex units' lowering step on a one-block SSA shader: duplicate operations merge only
// under option 26.
#include <gtest/gtest.h>

#include "pixel_ir_fixture.h"
#include "sc/opt/opcode_table.h"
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
    // MUL_V(a, b) and MUL_V(b, a) compute the same: with option 26 the second's reader reads the first.
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        SetUp();
        tc.options.reset();
        if (on) tc.options.set(26);
        IRInst* a = Value();
        IRInst* b = Value();
        IRInst* first = Op(OP_MUL_V, {a, b});
        IRInst* second = Op(OP_MUL_V, {b, a});
        Use(first);
        IRInst* reader = Use(second);
        vertex.LowerInstruction(first, tc.compiler());
        EXPECT_EQ(second->IsLive(), !on);
        EXPECT_EQ(reader->SourceDef(1), on ? first : second);
        ExpectSound();
    }
}

}  // namespace
