// ADD_V / MUL_V chains regrouped to share one inner instruction, and duplicates merged.
#include <gtest/gtest.h>

#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/opt/chain_reassociation.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_verify.h"

namespace {

constexpr uint32_t F_ONE = 0x3f800000u, F_TWO = 0x40000000u, F_THREE = 0x40400000u, F_FIVE = 0x40a00000u;

// Inputs 0-3 read 1, 2, 3 and 5 in every channel.
InterpRegisters FourInputs() {
    InterpRegisters r;
    const uint32_t v[4] = {F_ONE, F_TWO, F_THREE, F_FIVE};
    for (int32_t n = 0; n < 4; ++n) r[{IR_GEN_INPUT_KIND, n}] = InterpVec::Splat(v[n]);
    return r;
}

class Reassociation : public ::testing::Test {
protected:
    Reassociation() : b(tc, true) {
        for (int32_t n = 0; n < 4; ++n) in[n] = b.Input(n);
    }
    void Prepare() {
        b.Finish();
        b.cfg->ComputeDominators();
        before = scInterpret(b.cfg, FourInputs());
    }
    void CheckSameResults() {
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
        EXPECT_EQ(scCompareRuns(before, scInterpret(b.cfg, FourInputs()), InterpTolerance::Exact), "");
    }
    HarnessCompiler tc;
    IrBuilder b;
    IRInst* in[4];
    InterpRun before;
};

// (a + b) + c beside (a + d) + b: the second becomes (a + b) + d reading the first's a + b. With an
// output shift on the second's inner ADD_V, or a and b read there under ABS, nothing changes.
TEST(ReassociationOfSums, ASecondAddChainRegroupsToShareTheFirstsPair) {
    enum Variant { PLAIN, SHIFTED, ABS_ONLY };
    for (Variant v : {PLAIN, SHIFTED, ABS_ONLY}) {
        HarnessCompiler tc2;
        IrBuilder ib(tc2, true);
        IRInst* a = ib.Input(0);
        IRInst* bb = ib.Input(1);
        IRInst* c = ib.Input(2);
        IRInst* d = ib.Input(3);
        IRInst* n1 = ib.Op(OP_ADD_V, {a, bb});
        IRInst* i1 = ib.Op(OP_ADD_V, {n1, c});
        IRInst* n2 = ib.Op(OP_ADD_V, {a, d});
        IRInst* i2 = ib.Op(OP_ADD_V, {n2, bb});
        if (v == SHIFTED) n2->outputShift = 1;
        if (v == ABS_ONLY) {
            n2->SetSourceAbs(1, true);
            i2->SetSourceAbs(2, true);
        }
        ib.Export(i1, 0);
        ib.Export(i2, 1);
        ib.Finish();
        ib.cfg->ComputeDominators();
        const InterpRegisters lane = FourInputs();
        const InterpRun expected = scInterpret(ib.cfg, lane);
        EXPECT_EQ(scPeepReassociate(i1, ib.cfg), v == PLAIN) << v;
        EXPECT_EQ(scJoinMessages(scVerifyIR(ib.cfg)), "") << v;
        EXPECT_EQ(scCompareRuns(expected, scInterpret(ib.cfg, lane), InterpTolerance::Exact), "") << v;
        if (v != PLAIN) {
            EXPECT_EQ(i2->SourceDef(1), n2) << v;
            EXPECT_EQ(i2->SourceDef(2), bb) << v;
            continue;
        }
        EXPECT_EQ(i2->SourceDef(1), n1);
        EXPECT_EQ(i2->SourceDef(2), d);
        EXPECT_FALSE(n2->IsLive());
        EXPECT_EQ(ib.cfg->reassociationCount, 1);
    }
}

// (a * b) * c beside (-a * d) * b: the second becomes -(a * b) * d, reading the first's a * b and
// taking the sign on its operand.
TEST_F(Reassociation, MulChainsShareAndTheSignMovesToTheReader) {
    IRInst *a = in[0], *bb = in[1], *c = in[2], *d = in[3];
    IRInst* n1 = b.Op(OP_MUL_V, {a, bb});
    IRInst* i1 = b.Op(OP_MUL_V, {n1, c});
    IRInst* n2 = b.Op(OP_MUL_V, {a, d});
    n2->SetSourceNeg(1, true);
    IRInst* i2 = b.Op(OP_MUL_V, {n2, bb});
    IRInst* i3 = b.Op(OP_ADD_V, {a, bb});  // a and b read elsewhere
    b.Export(i1, 0);
    b.Export(i2, 1);
    b.Export(i3, 2);
    Prepare();
    EXPECT_TRUE(scPeepReassociate(i1, b.cfg));
    EXPECT_EQ(i2->SourceDef(1), n1);
    EXPECT_TRUE(i2->SourceNeg(1));
    EXPECT_EQ(i2->SourceDef(2), d);
    EXPECT_FALSE(n2->IsLive());
    CheckSameResults();
}

// (a + c) + b beside (a + d) + b: neither inner pair lies in the other chain, but a and b are common
// to both; both regroup around a + b and one inner ADD_V serves both.
TEST_F(Reassociation, TwoChainsRegroupAroundTheirCommonPair) {
    IRInst *a = in[0], *bb = in[1], *c = in[2], *d = in[3];
    IRInst* n1 = b.Op(OP_ADD_V, {a, c});
    IRInst* i1 = b.Op(OP_ADD_V, {n1, bb});
    IRInst* n2 = b.Op(OP_ADD_V, {a, d});
    IRInst* i2 = b.Op(OP_ADD_V, {n2, bb});
    b.Export(i1, 0);
    b.Export(i2, 1);
    Prepare();
    EXPECT_TRUE(scPeepReassociate(i1, b.cfg));
    EXPECT_EQ(i1->SourceDef(1), i2->SourceDef(1));
    EXPECT_EQ(i1->SourceDef(2), c);
    EXPECT_EQ(i2->SourceDef(2), d);
    IRInst* pair = i1->SourceDef(1);
    EXPECT_EQ(pair->SourceDef(1), a);
    EXPECT_EQ(pair->SourceDef(2), bb);
    EXPECT_NE(n1->IsLive(), n2->IsLive());
    CheckSameResults();
}

// x + y and y + x, x and y both read elsewhere: one of them is left.
TEST_F(Reassociation, CrossedDuplicatesMergeIntoOne) {
    IRInst *x = in[0], *y = in[1];
    IRInst* first = b.Op(OP_ADD_V, {x, y});
    IRInst* second = b.Op(OP_ADD_V, {y, x});
    IRInst* other = b.Op(OP_MUL_V, {x, y});
    b.Export(first, 0);
    b.Export(second, 1);
    b.Export(other, 2);
    Prepare();
    scPeepMergeDuplicateOps(first, b.cfg);
    EXPECT_TRUE(first->IsLive());
    EXPECT_FALSE(second->IsLive());
    EXPECT_TRUE(other->IsLive());
    CheckSameResults();
}

// Two chains of one opcode over shared values, with random operand order, swizzles, signs and
// scales, after a generated program: (a op b) op c and (a op d) op b in some arrangement.
void BuildChainPair(IrBuilder& b, std::mt19937& rng) {
    scGenerateInto(b, rng());
    const int32_t op = rng() % 2 ? OP_ADD_V : OP_MUL_V;
    const uint32_t swizzles[4] = {SC_SWIZZLE_IDENTITY, SC_SWIZZLE_XXXX, 0x00010203u, 0x02030001u};
    IRInst* v[4];
    for (IRInst*& x : v) x = rng() % 3 ? b.Input(static_cast<int32_t>(rng() % IR_GEN_INPUTS)) : b.Op(OP_ADD_V, {b.Input(0), b.Input(1)});
    auto make = [&](IRInst* p, IRInst* q) {
        IRInst* i = rng() % 2 ? b.Op(op, {p, q}) : b.Op(op, {q, p});
        for (int32_t s = 1; s <= 2; ++s) {
            if (rng() % 3 == 0) i->SetSwizzle(s, swizzles[rng() % 4]);
            if (rng() % 3 == 0) i->SetSourceNeg(s, true);
        }
        if (rng() % 5 == 0) i->outputShift = 1;
        return i;
    };
    IRInst* i1 = make(make(v[0], v[1]), v[2]);
    IRInst* i2 = make(make(v[0], v[3]), v[1]);
    b.Export(i1, 6);
    b.Export(i2, 7);
}

// Both rules on every ADD_V and MUL_V keep what the program computes, within the rounding a
// regrouped sum may change.
TEST(ReassociationHarness, ChainPairsKeepWhatTheyCompute) {
    HarnessCase c;
    c.name = "reassociation";
    c.tolerance = InterpTolerance::Finite;
    c.normalInputs = true;
    c.build = [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
        BuildChainPair(b, rng);
        b.Finish();
        b.cfg->ComputeDominators();
        return nullptr;
    };
    c.transform = [](IRInst*, CFG* cfg, Compiler*) {
        // Taken first: a regrouping moves and removes instructions.
        std::vector<IRInst*> chains;
        for (Block* blk = cfg->FirstBlock(); blk; blk = CFG::NextBlock(blk)) {
            for (IRInst* i = blk->FirstInst(); i && i != blk->exitMarker; i = i->NextInst()) {
                if (i->Opcode() == OP_ADD_V || i->Opcode() == OP_MUL_V) chains.push_back(i);
            }
        }
        bool changed = false;
        for (IRInst* i : chains) {
            if (i->IsLive()) changed |= scPeepReassociate(i, cfg);
            if (i->IsLive()) scPeepMergeDuplicateOps(i, cfg);
        }
        return changed;
    };
    HarnessReport r = scRunHarness(c, 1, 500);
    EXPECT_EQ(r.failure, "");
    EXPECT_GT(r.fired, 50);
}

}  // namespace
