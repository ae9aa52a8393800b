// Output trees copied per vertex: each listed slot becomes its output's copy over a private tree.
#include "flow_fixture.h"

namespace {

// The helpers build by hand the input of CloneVertexTrees: List makes one output list, and Load
// makes a vertex load that stands for the original, uncopied vertex.
class VertexTreesTest : public FlowPassTest {
protected:
    GrowArray* List(std::initializer_list<IRInst*> insts) {
        auto* a = new (tc.IrShaderArena()) GrowArray(tc.IrShaderArena(), 4);
        // Position pairs the entries: the slot at index i of a later list receives the output at
        // index i of list 0.
        for (IRInst* i : insts) a->Push(reinterpret_cast<uintptr_t>(i));
        return a;
    }
    IRInst* Load(Block* b) {
        IRInst* l = tc.NewInst(OP_IR_LOAD_VERTEX);
        l->SetOperandRegNumber(0, l->id, RK_R);
        // Zero marks the original load. Its clones are expected to carry the number of their list
        // here, 1 or 2.
        l->payload[1] = 0;
        b->Append(l);
        return l;
    }
};

TEST_F(VertexTreesTest, EverySlotGetsItsOutputOverAPrivateTreeNumberedWithTheCopy) {
    // o0 := ADD_V(load, c) with c pre-assigned; o1 := MOV_V(load2). Copies: o0 in lists 1 and 2,
    // o1 in list 1 only.
    Block* b = Plain();
    Chain({cfg->entryBlock, b, cfg->exitBlock});
    IRInst* c = Value(b);
    c->SetFlag(IRF_PHYSICAL_DEST);
    IRInst* load = Load(b);
    IRInst* sum = tc.NewInst(OP_ADD_V);
    sum->SetOperandRegNumber(0, sum->id, RK_R);
    b->Append(sum);
    Read(sum, 1, load);
    Read(sum, 2, c);
    IRInst* w0 = Value(b);
    Read(w0, 1, sum);
    IRInst* load2 = Load(b);
    IRInst* w1 = Value(b);
    Read(w1, 1, load2);
    IRInst* slots[3] = {Value(b), Value(b), Value(b)};
    // Set beforehand so that the check after the pass can see it cleared.
    w0->SetFlag(IRF_KEPT);
    cfg->outputLists[0] = List({w0, w1});
    cfg->outputLists[1] = List({slots[0], slots[1]});
    cfg->outputLists[2] = List({slots[2]});
    cfg->outputLists[3] = nullptr;

    cfg->CloneVertexTrees();
    ExpectSound();
    EXPECT_FALSE(w0->TestFlag(IRF_KEPT)) << "a listed output that is no export is not kept for itself";
    struct Row {
        IRInst* slot;
        IRInst* output;
        uint32_t copy;
    };
    // Both copies of o0 are walked from the slot through the cloned sum to its cloned load; o1 has
    // no sum, so its slot is checked separately below.
    for (const Row& r : {Row{slots[0], w0, 1}, Row{slots[2], w0, 2}}) {
        SCOPED_TRACE(r.copy);
        EXPECT_EQ(r.slot->Opcode(), OP_MOV_V);
        EXPECT_EQ(r.slot->Operand(0).number, r.slot->id);
        IRInst* s = r.slot->SourceDef(1);
        ASSERT_NE(s, nullptr);
        EXPECT_NE(s, sum);
        EXPECT_EQ(s->Opcode(), OP_ADD_V);
        EXPECT_EQ(s->SourceDef(2), c) << "the pre-assigned value is shared";
        IRInst* l = s->SourceDef(1);
        ASSERT_NE(l, load);
        EXPECT_EQ(l->Opcode(), OP_IR_LOAD_VERTEX);
        EXPECT_EQ(l->payload[1], r.copy);
        EXPECT_EQ(l->payload[2], 1u);
    }
    EXPECT_EQ(slots[1]->SourceDef(1)->payload[1], 1u);
    EXPECT_NE(slots[1]->SourceDef(1), load2);
    EXPECT_EQ(sum->SourceDef(1), load) << "the output itself keeps its tree";
    EXPECT_EQ(load->payload[1], 0u);
    // Each copy goes right after its output, so the later copy stands first.
    EXPECT_EQ(slots[2]->PrevInst(), w0);
    // List 1 first gives w0, slots[0]; list 2 then inserts straight after w0, which leaves w0,
    // slots[2], slots[0].
    EXPECT_EQ(slots[0]->PrevInst(), slots[2]);
}

}  // namespace
