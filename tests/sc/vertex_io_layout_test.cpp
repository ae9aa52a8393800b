// Input and output assignment of the split vertex units with and without the flow graph's layout
// flags (set by indexed input or output declarations): numbered in program order, or each at its
// own declared number.
#include <gtest/gtest.h>

#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_inst.h"
#include "sc/cfg/output_packing.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/unit_targets.h"
#include "support/ir_test_compiler.h"

namespace {

constexpr int32_t kKindVx = 60, kKindSlot = 5, kKindOrdinary = 31;

class VertexIoLayout : public ::testing::Test {
protected:
    void SetUp() override {
        tc.target = &vertex;
        tc.opcodeTable = scOpcodeTable(OpcodeUnit::Vertex);
        cfg = tc.BeginShader(CFG_VERTEX);
    }
    IRInst* Input(int32_t declared) {
        IRInst* load = tc.NewInst(OP_IR_LOAD_VERTEX);
        load->SetOperandRegNumber(0, declared, RK_V);
        load->ops[0].select = SC_MASK_ALL;
        load->payload[0] = static_cast<uint32_t>(declared);
        cfg->entryBlock->Append(load);
        return load;
    }
    IRInst* Output(int32_t number) {
        Arena* arena = tc.IrShaderArena();
        if (!cfg->ordinaryExports) cfg->ordinaryExports = new (arena) GrowArray(arena, 4);
        IRInst* e = tc.NewInst(OP_EXPORT_V);
        e->SetOperandRegNumber(0, number, kKindOrdinary);
        e->ops[0].select = SC_MASK_ALL;
        cfg->exitBlock->Append(e);
        auto* r = new (arena->Alloc(sizeof(ExportRecord))) ExportRecord{};
        r->exportInst = e;
        cfg->ordinaryExports->Push(reinterpret_cast<uintptr_t>(r));
        return e;
    }
    IrTestCompiler tc;
    VertexTargetGen1 vertex{tc.compiler()};
    CFG* cfg = nullptr;
};

TEST_F(VertexIoLayout, InputsAreRenumberedUnlessTheLayoutIsFixed) {
    const struct {
        uint32_t flags;
        int32_t numbers[2];  // the input registers the loads of inputs 3 and 1 read
    } rows[] = {{0, {0, 1}}, {CFG::RANGE_VERTEX_INDEXED_A, {3, 1}}, {CFG::RANGE_VERTEX_INDEXED_B, {3, 1}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flags);
        SetUp();
        vertex.inputCount = 0;
        cfg->rangeFlags = row.flags;
        IRInst* loads[2] = {Input(3), Input(1)};
        vertex.AssignVertexInputs(cfg);
        ASSERT_EQ(vertex.inputCount, 2u);
        for (int32_t k = 0; k < 2; ++k) {
            EXPECT_EQ(loads[k]->DestKind(), kKindVx);
            EXPECT_EQ(loads[k]->ops[0].number, row.numbers[k]);
            // Kind 6, the register read, the declared semantic in every channel.
            const TargetIoRecord& r = vertex.inputs[k];
            EXPECT_EQ(r.kind, 6);
            EXPECT_EQ(r.value, row.numbers[k]);
            EXPECT_EQ(r.value2, row.numbers[k]);
            EXPECT_EQ(r.semantic[0], k == 0 ? 3 : 1);
        }
    }
}

TEST_F(VertexIoLayout, ParameterOutputsTakeRunningSlotsUnlessTheLayoutIsFixed) {
    const struct {
        uint32_t flags;
        int32_t slots[2];  // the slots of the exports of outputs 2 and 5
        int32_t count;     // used slots + 1
    } rows[] = {
        // Highest index first after the position and point size: 5 in slot 2, 2 in slot 3; four
        // slots used.
        {0, {3, 2}, 5},
        // Each at its own number: slots 2 and 5, six slots used.
        {CFG::RANGE_PIXEL_INDEXED_A, {2, 5}, 7},
        {CFG::RANGE_PIXEL_INDEXED_B, {2, 5}, 7},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flags);
        SetUp();
        cfg->rangeFlags = row.flags;
        IRInst* outs[2] = {Output(2), Output(5)};
        EXPECT_EQ(vertex.AssignVertexOutputs(cfg), row.count);
        for (int32_t k = 0; k < 2; ++k) {
            EXPECT_EQ(outs[k]->DestKind(), kKindSlot);
            EXPECT_EQ(outs[k]->ops[0].number, row.slots[k]);
        }
    }
}

}  // namespace
