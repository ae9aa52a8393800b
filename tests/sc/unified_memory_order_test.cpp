// Memory ordering on the revision-B unified unit: which scratch, reduction and ring reads wait for
// earlier stores, and which stores ask for the acknowledgement, per block and over the graph.
#include <gtest/gtest.h>

#include "sc/compiler_test_client.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/unit_targets.h"
#include "support/ir_test_compiler.h"

namespace {

class MemoryOrderTest : public ::testing::Test {
protected:
    void Make(int32_t kind) {
        CompilerCreateInfo info = client.Info(-1, 0);
        info.explicitTargetKind = kind;
        CompilerCreateOut out{};
        handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
        ASSERT_NE(handle, nullptr);
        compiler = handle->compiler;
        unit = static_cast<UnifiedTargetGen1*>(compiler->CurrentTarget());
        tc.loadUsesConstCache = true;
        cfg = tc.BeginShader(CFG_PIXEL);
    }
    void TearDown() override {
        if (handle) scDestroyCompiler(handle);
    }
    IRInst* Add(Block* b, int32_t opcode) {
        IRInst* i = tc.NewInst(opcode);
        b->Append(i);
        return i;
    }
    static bool Acked(const IRInst* s) { return s->payload[PW_ACKNOWLEDGE] != 0; }
    static bool Waits(const IRInst* l) { return l->payload[PW_WAIT] != 0 && l->TestFlag(10); }

    TestCompilerClient client;
    IrTestCompiler tc;
    CompilerHandle* handle = nullptr;
    Compiler* compiler = nullptr;
    UnifiedTargetGen1* unit = nullptr;
    CFG* cfg = nullptr;
};

// A: store s1, read r1, read r2, store s2; A -> B: read r3; C: store s3 alone; D: read r4, store s4
// with D -> D. Per block (option 134): r1 waits and takes s1; s2 and s3 are still pending at their
// block's end and are acknowledged; r2, r3 and r4 wait for nothing in their own block, s4 is
// acknowledged at D's end. Over the graph: s2 reaches r3, s4 comes round to r4; s3 reaches no read.
TEST_F(MemoryOrderTest, ReadsWaitForTheStoresBeforeThem) {
    struct Case {
        bool perBlock;
        bool r3Waits, r4Waits, s3Acked;
    };
    for (const Case& c : {Case{true, false, false, true}, Case{false, true, true, false}}) {
        SCOPED_TRACE(c.perBlock ? "per block" : "over the graph");
        Make(SC_TARGET_IXAR_2AC);  // revision B
        if (c.perBlock) compiler->SetOption(134);
        else compiler->ClearOption(134);
        Block* a = tc.NewBlock();
        Block* b = tc.NewBlock();
        Block* cBlock = tc.NewBlock();
        Block* d = tc.NewBlock();
        scLinkBlocks(a, b);
        scLinkBlocks(d, d);
        IRInst* s1 = Add(a, OP_STORE);
        IRInst* r1 = Add(a, OP_LOAD);
        IRInst* r2 = Add(a, OP_LOAD);
        IRInst* s2 = Add(a, OP_STORE);
        IRInst* r3 = Add(b, OP_LOAD);
        IRInst* s3 = Add(cBlock, OP_STORE);
        IRInst* r4 = Add(d, OP_LOAD);
        IRInst* s4 = Add(d, OP_STORE);
        ASSERT_EQ(r1->Kind(), OPK_LOAD_C);
        ASSERT_EQ(s1->Kind(), OPK_STORE);
        unit->ClassifyMemoryOps(cfg, compiler);
        EXPECT_TRUE(Acked(s1));
        EXPECT_TRUE(Waits(r1));
        EXPECT_FALSE(Waits(r2)) << "r1 took every pending store";
        EXPECT_FALSE(r2->TestFlag(10));
        EXPECT_TRUE(Acked(s2));
        EXPECT_EQ(Waits(r3), c.r3Waits);
        EXPECT_EQ(Acked(s3), c.s3Acked);
        EXPECT_EQ(Waits(r4), c.r4Waits);
        EXPECT_TRUE(Acked(s4));
        scDestroyCompiler(handle);
        handle = nullptr;
    }
}

// Blocks with no store and no read pass what reaches them on, both ways. A: store s1 -> E (an add)
// -> F: read r1; H: store s2 -> I (an add), where the graph ends. Over the graph r1 waits for s1
// through E and s1 is acknowledged, since r1 is reachable after it through E; s2 reaches no read
// through I and is not acknowledged.
TEST_F(MemoryOrderTest, BlocksWithoutMemoryOperationsPassTheOrderingOn) {
    Make(SC_TARGET_IXAR_2AC);
    compiler->ClearOption(134);
    Block* a = tc.NewBlock();
    Block* e = tc.NewBlock();
    Block* f = tc.NewBlock();
    Block* h = tc.NewBlock();
    Block* i = tc.NewBlock();
    scLinkBlocks(a, e);
    scLinkBlocks(e, f);
    scLinkBlocks(h, i);
    IRInst* s1 = Add(a, OP_STORE);
    Add(e, OP_ADD);
    IRInst* r1 = Add(f, OP_LOAD);
    IRInst* s2 = Add(h, OP_STORE);
    Add(i, OP_ADD);
    unit->ClassifyMemoryOps(cfg, compiler);
    EXPECT_TRUE(Waits(r1));
    EXPECT_TRUE(Acked(s1));
    EXPECT_FALSE(Acked(s2));
}

// A fence ordering memory waits like a read, by the word that makes the assembler emit its wait; a
// fence ordering no memory is passed over. Block: s1, fence(global), r1, s2, fence(none), r2.
TEST_F(MemoryOrderTest, AFenceOrderingMemoryWaitsForTheStoresBeforeIt) {
    for (bool perBlock : {true, false}) {
        SCOPED_TRACE(perBlock ? "per block" : "over the graph");
        Make(SC_TARGET_IXAR_2AC);
        if (perBlock) compiler->SetOption(134);
        else compiler->ClearOption(134);
        Block* a = tc.NewBlock();
        IRInst* s1 = Add(a, OP_STORE);
        IRInst* ordering = Add(a, OP_FENCE);
        ordering->payload[1] = 2;  // global memory
        IRInst* r1 = Add(a, OP_LOAD);
        IRInst* s2 = Add(a, OP_STORE);
        IRInst* plain = Add(a, OP_FENCE);
        IRInst* r2 = Add(a, OP_LOAD);
        unit->ClassifyMemoryOps(cfg, compiler);
        EXPECT_TRUE(Acked(s1));
        EXPECT_EQ(ordering->payload[0], 1u);
        EXPECT_TRUE(ordering->TestFlag(10));
        EXPECT_FALSE(Waits(r1)) << "the fence took the pending store";
        EXPECT_TRUE(Acked(s2));
        EXPECT_EQ(plain->payload[0], 0u);
        EXPECT_FALSE(plain->TestFlag(10));
        EXPECT_TRUE(Waits(r2));
        scDestroyCompiler(handle);
        handle = nullptr;
    }
}

// Over the graph, a program of stores alone or of reads alone has nothing to order: A -> B -> B (a
// loop) -> C, with the memory operations in A and B and a plain fence (ordering no memory, so no
// wait point) in C. With stores alone no read is ever reached, so no store is acknowledged (per
// block they would be, pending at their block's end); with reads alone no store is ever pending,
// so no read waits.
TEST_F(MemoryOrderTest, OverTheGraphStoresAloneOrReadsAloneMarkNothing) {
    for (const int32_t opcode : {OP_STORE, OP_LOAD}) {
        SCOPED_TRACE(opcode == OP_STORE ? "stores" : "reads");
        Make(SC_TARGET_IXAR_2AC);
        compiler->ClearOption(134);
        Block* a = tc.NewBlock();
        Block* b = tc.NewBlock();
        Block* c = tc.NewBlock();
        scLinkBlocks(a, b);
        scLinkBlocks(b, b);
        scLinkBlocks(b, c);
        IRInst* ops[] = {Add(a, opcode), Add(b, opcode), Add(b, opcode)};
        IRInst* fence = Add(c, OP_FENCE);
        unit->ClassifyMemoryOps(cfg, compiler);
        for (const IRInst* op : ops) {
            EXPECT_EQ(op->payload[PW_ACKNOWLEDGE], 0u);  // the same word as a read's wait
            EXPECT_FALSE(op->TestFlag(10));
        }
        EXPECT_EQ(fence->payload[0], 0u);
        EXPECT_FALSE(fence->TestFlag(10));
        scDestroyCompiler(handle);
        handle = nullptr;
    }
}

// Revision A has no acknowledgements: nothing is marked.
TEST_F(MemoryOrderTest, RevisionAMarksNothing) {
    Make(SC_TARGET_IXAR_1A);
    Block* a = tc.NewBlock();
    IRInst* s = Add(a, OP_STORE);
    IRInst* r = Add(a, OP_LOAD);
    unit->ClassifyMemoryOps(cfg, compiler);
    EXPECT_FALSE(Acked(s));
    EXPECT_FALSE(Waits(r));
    EXPECT_FALSE(r->TestFlag(10));
}

}  // namespace
