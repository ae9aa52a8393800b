// Memory chains: loads re-pointed past stores that cannot matter, overwritten stores removed.
#include <gtest/gtest.h>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_verify.h"

namespace {

TEST(MemoryChainsHarness, GeneratedProgramsKeepWhatTheyCompute) {
    HarnessCase c;
    c.name = "memory chains";
    c.build = [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
        scGenerateInto(b, rng());
        return nullptr;
    };
    c.transform = [](IRInst*, CFG* cfg, Compiler*) {
        cfg->OptimizeMemoryChains();
        return true;
    };
    HarnessReport r = scRunHarness(c, 1, 500);
    EXPECT_EQ(r.failure, "");
}

class MemoryChains : public ::testing::Test {
protected:
    MemoryChains() : b(tc, true) {
        x = b.Input(0);
        addr = b.Literal(1, 0, 0, 0, SC_LIT_INT);
        other = b.Literal(2, 0, 0, 0, SC_LIT_INT);
    }
    IRInst* StoreTo(IRInst* address, uint32_t mask, IRInst* memory) {
        IRInst* s = b.Store(x, address, memory);
        s->ops[0].select = mask;
        // The value is read in the written channels only.
        for (int32_t c = 0; c < 4; ++c) {
            if (!s->WritesChannel(c)) s->SetSwizzleByte(1, c, 4);
        }
        return s;
    }
    // phiCleanUpFirst: as in the inner sequence, the trivial-phi clean-up runs just before.
    void Check(bool phiCleanUpFirst = false) {
        b.Finish();
        expected = scInterpret(b.cfg, lane);
        if (phiCleanUpFirst) b.cfg->RemoveTrivialPhis();
        b.cfg->OptimizeMemoryChains();
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
        EXPECT_EQ(scCompareRuns(expected, scInterpret(b.cfg, lane), InterpTolerance::Exact), "");
    }
    HarnessCompiler tc;
    IrBuilder b;
    IRInst* x;
    IRInst* addr;
    IRInst* other;
    InterpRegisters lane = {{{IR_GEN_INPUT_KIND, 0}, InterpVec::Of(0x3f800000u, 0x40000000u, 0x40400000u, 0x40800000u)}};
    InterpRun expected;
};

// Stores of x, of y, then of x, y, z at one address: both earlier go. A w-only store stays and
// holds the chain; one to another address between is kept on it.
TEST_F(MemoryChains, OverwrittenStoresLeaveAndTheOthersStay) {
    IRInst* w = StoreTo(addr, SC_MASK_W, nullptr);
    IRInst* sx = StoreTo(addr, SC_MASK_X, w);
    IRInst* between = StoreTo(other, SC_MASK_ALL, sx);
    IRInst* sy = StoreTo(addr, 0x01010001u, between);
    IRInst* sxyz = StoreTo(addr, 0x01000000u, sy);
    b.Export(b.Load(sxyz, addr), 0);
    Check();
    EXPECT_FALSE(sx->IsLive());
    EXPECT_FALSE(sy->IsLive());
    EXPECT_TRUE(w->IsLive());
    EXPECT_TRUE(between->IsLive());
    EXPECT_EQ(sxyz->SourceDef(3), between);  // cut out where each was read
    EXPECT_EQ(between->SourceDef(3), w);
    EXPECT_EQ(b.cfg->removedStoreCount, 2);
}

// The phi clean-up walks the whole program just before: what it sees there must not stop the
// shortening of a chain of two stores (the fewest that can be shortened), nor of a load reading
// past one of two.
TEST_F(MemoryChains, ThePhiCleanUpBeforeLeavesChainsOfTwoStoresToShorten) {
    IRInst* sx = StoreTo(addr, SC_MASK_X, nullptr);
    IRInst* all = StoreTo(addr, SC_MASK_ALL, sx);
    b.Export(x, 0);  // no load: the two stores are the only memory operations
    Check(true);
    EXPECT_FALSE(sx->IsLive());  // every channel it wrote is written again
    EXPECT_EQ(all->SourceDef(3), nullptr);
    EXPECT_EQ(b.cfg->removedStoreCount, 1);
}

TEST_F(MemoryChains, ThePhiCleanUpBeforeLeavesLoadsToMove) {
    IRInst* first = StoreTo(addr, SC_MASK_ALL, nullptr);
    IRInst* elsewhere = StoreTo(other, SC_MASK_ALL, first);
    IRInst* load = b.Load(elsewhere, addr);
    b.Export(load, 0);
    Check(true);
    EXPECT_EQ(load->SourceDef(1), first);  // literal addresses 2 and 1 differ
}

// A store overwritten only on one side of an if stays: the other side leaves its value in memory
// (no memory phi names that path once nothing reads memory after the region).
TEST_F(MemoryChains, AStoreOverwrittenOnOneSideOnlyStays) {
    IRInst* z = StoreTo(addr, 0x01000101u, nullptr);  // z
    b.BeginIf(2, x, b.Literal(0x3f800000u));
    IRInst* all = StoreTo(addr, SC_MASK_ALL, z);
    b.EndIf();
    b.Export(x, 0);
    Check();
    EXPECT_TRUE(z->IsLive());
    EXPECT_EQ(all->SourceDef(3), z);
    EXPECT_EQ(b.cfg->removedStoreCount, 0);
}

// A load past stores that cannot matter: to a different literal address, or to its own address in
// channels its reader does not read. A store at a computed address may be the same place: the load
// stops there. A load with two readers is not moved.
TEST_F(MemoryChains, LoadsReadPastStoresThatCannotMatter) {
    IRInst* first = StoreTo(addr, SC_MASK_ALL, nullptr);
    IRInst* elsewhere = StoreTo(other, SC_MASK_ALL, first);
    IRInst* wOnly = StoreTo(addr, SC_MASK_W, elsewhere);
    IRInst* load = b.Load(wOnly, addr);
    IRInst* use = b.Op(OP_MOV_V, {load});
    use->SetSwizzle(1, 0x00000000u);  // reads x only
    b.Export(use, 0);
    IRInst* computed = b.Op(OP_FLT_TO_INT, {x});
    IRInst* unknown = StoreTo(computed, SC_MASK_ALL, first);
    IRInst* blocked = b.Load(unknown, addr);
    b.Export(blocked, 1);
    IRInst* shared = b.Load(wOnly, addr);
    b.Export(shared, 2);
    b.Export(shared, 3);
    Check();
    EXPECT_EQ(load->SourceDef(1), first);
    EXPECT_EQ(blocked->SourceDef(1), unknown);
    EXPECT_EQ(shared->SourceDef(1), wOnly);
}

// One computed address value read through two channels names two places: x = (1, 2, 3, 4) is
// converted to (1, 2, 3, 4) as integers, the store through channel y (row 2) does not overwrite
// the store through channel x (row 1), and a load through channel x reads past neither.
TEST_F(MemoryChains, OneAddressValueReadThroughTwoChannelsIsTwoAddresses) {
    IRInst* rows = b.Op(OP_FLT_TO_INT, {x});
    IRInst* throughX = StoreTo(rows, SC_MASK_ALL, nullptr);
    throughX->SetSwizzle(2, 0x00000000u);
    IRInst* throughY = StoreTo(rows, SC_MASK_ALL, throughX);
    throughY->SetSwizzle(2, 0x01010101u);
    IRInst* load = b.Load(throughY, rows);
    load->SetSwizzle(2, 0x00000000u);
    b.Export(load, 0);
    Check();
    EXPECT_TRUE(throughX->IsLive());
    EXPECT_EQ(throughY->SourceDef(3), throughX);
    EXPECT_EQ(b.cfg->removedStoreCount, 0);
}

}  // namespace
