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
    ExpectDuplicatesMergeOnlyUnderOption26(vertex, OP_MUL_V);
}

}  // namespace
