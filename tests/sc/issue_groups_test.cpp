// Group heads and tails of a scheduled block: ALU groups joined by IRF_JOINED, fetch runs split by
// clause starts, stores as groups of their own.
#include <gtest/gtest.h>

#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/ir_inst.h"
#include "sc/target/issue_groups.h"
#include "support/ir_test_compiler.h"

namespace {

// Each test gets a fresh fixture, and SetUp starts a shader with one empty block, so the heads and
// tails found depend only on what that test appends.
class IssueGroupsTest : public ::testing::Test {
protected:
    void SetUp() override {
        tc.BeginShader();
        block = tc.NewBlock();
    }
    // Appends in call order, which is the order the group walks follow. The join flag ties an
    // instruction to the one after it, so the last member of a group is added without it.
    IRInst* Add(int32_t opcode, bool joined = false, bool start = false) {
        IRInst* i = tc.NewInst(opcode);
        block->Append(i);
        if (joined) i->SetFlag(IRF_JOINED);
        if (start) i->SetFlag(IRF_GROUP_START);
        return i;
    }
    IrTestCompiler tc;
    Block* block = nullptr;
};

TEST_F(IssueGroupsTest, AluGroupsFollowTheJoinFlag) {
    // Groups {a, b, c} {d} {e, f}.
    IRInst* a = Add(OP_ADD_V, true);
    IRInst* b = Add(OP_MUL_V, true);
    IRInst* c = Add(OP_ADD_V);
    IRInst* d = Add(OP_MOV_V);
    IRInst* e = Add(OP_ADD_V, true);
    IRInst* f = Add(OP_ADD_V);
    const struct {
        IRInst* inst;
        IRInst* head;
        IRInst* tail;
    } cases[] = {{a, a, c}, {b, a, c}, {c, a, c}, {d, d, d}, {e, e, f}, {f, e, f}};
    for (const auto& k : cases) {
        EXPECT_EQ(scGroupHead(k.inst), k.head) << k.inst->id;
        EXPECT_EQ(scGroupTail(k.inst), k.tail) << k.inst->id;
    }
}

TEST_F(IssueGroupsTest, FetchRunsSplitAtClauseStarts) {
    IRInst* alu = Add(OP_ADD_V);
    IRInst* t1 = Add(OP_FETCHTEXTUREMAP);
    IRInst* t2 = Add(OP_FETCHTEXTUREMAP);
    IRInst* t3 = Add(OP_FETCHTEXTUREMAP, false, true);
    // The run continues across fetch opcodes: this vertex fetch has no start flag, so it stays
    // with t3, the texture fetch before it.
    IRInst* t4 = Add(OP_FETCHVERTEX);
    IRInst* after = Add(OP_MOV_V);
    EXPECT_EQ(scGroupHead(t2), t1) << "the run reaches back to its first fetch";
    EXPECT_EQ(scGroupTail(t1), t2) << "the next clause start ends the run";
    EXPECT_EQ(scGroupHead(t3), t3);
    EXPECT_EQ(scGroupHead(t4), t3);
    EXPECT_EQ(scGroupTail(t3), t4);
    EXPECT_EQ(scGroupTail(t4), t4);
    EXPECT_EQ(scGroupHead(after), after);
    EXPECT_EQ(scGroupHead(t1), t1) << "an ALU instruction before a run is not a fetch";
    EXPECT_EQ(scGroupTail(alu), alu);
}

TEST_F(IssueGroupsTest, StoresAndMarkedLoadsAreTheirOwnGroup) {
    IRInst* a = Add(OP_ADD_V, true);
    // The store has the join flag and follows a joined instruction, so going by flags alone would
    // give head a and tail b. Asked about the store itself, both walks must stop at once.
    IRInst* store = Add(OP_STORE, true);
    IRInst* b = Add(OP_ADD_V);
    EXPECT_EQ(scGroupHead(store), store);
    EXPECT_EQ(scGroupTail(store), store);
    EXPECT_EQ(scGroupHead(b), a) << "non-store members still walk over the store's join flag";
}

TEST_F(IssueGroupsTest, FixedDestinationWritesGroupBackToTheClauseStart) {
    // None of the three exports is joined; the fixed-destination flag groups them. From e3 the
    // walk passes e2, which has no start flag, and ends at e1, which has one.
    IRInst* e1 = Add(OP_EXPORT_V, false, true);
    e1->SetFlag(IRF_FIXED_DEST);
    IRInst* e2 = Add(OP_EXPORT_V);
    e2->SetFlag(IRF_FIXED_DEST);
    IRInst* e3 = Add(OP_EXPORT_V);
    e3->SetFlag(IRF_FIXED_DEST);
    EXPECT_EQ(scGroupHead(e3), e1);
    EXPECT_EQ(scGroupHead(e1), e1);
}

}  // namespace
