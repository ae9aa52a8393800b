// Merge of partial adds into one register.
#include <gtest/gtest.h>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "sc/opt/partial_adds.h"
#include "support/ir_dump.h"
#include "support/ir_verify.h"

namespace {

constexpr uint32_t F_ONE = 0x3f800000u, F_TWO = 0x40000000u;

// With option 59 on and off (off, three-channel adds are candidates and a move may reach w).
TEST(PartialAddsHarness, GeneratedProgramsKeepWhatTheyCompute) {
    for (bool isolateW : {true, false}) {
        HarnessCase c;
        c.name = isolateW ? "merge partial adds" : "merge partial adds, w with the others";
        c.build = [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
            scGenerateInto(b, rng());
            return nullptr;
        };
        c.transform = [isolateW](IRInst*, CFG* cfg, Compiler* compiler) {
            static_cast<IrTestCompiler*>(scIRContext(compiler))->options.set(59, isolateW);
            const int32_t before = cfg->mergedAddCount;
            cfg->MergePartialAdds();
            return cfg->mergedAddCount > before;
        };
        HarnessReport r = scRunHarness(c, 1, 500);
        EXPECT_EQ(r.failure, "");
    }
}

// Two adds of one input and two literals, of random masks and read through random selects, so that
// read channels overlap and moves reach w: merged with option 59 off.
TEST(PartialAddsHarness, OverlappingPairsKeepWhatTheyCompute) {
    HarnessCase c;
    c.name = "merge partial adds, overlapping pairs";
    c.build = [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
        static const uint32_t masks[] = {SC_MASK_X, SC_MASK_Y, SC_MASK_Z, 0x01000100u, 0x01000000u, 0x01010000u};
        IRInst* a = b.Input(static_cast<int32_t>(rng() % IR_GEN_INPUTS));
        int32_t n = 0;
        for (uint32_t lit : {F_ONE, F_TWO}) {
            IRInst* add = b.Op(OP_ADD_V, {a, b.Literal(lit)});
            add->ops[0].select = masks[rng() % 6];
            // A reader of some written channels, each select a written channel or none.
            uint32_t sel = SC_SWIZZLE_NONE;
            for (uint32_t ch = 0; ch < 4; ++ch) {
                const uint32_t pick = rng() % 4;
                if (add->WritesChannel(static_cast<int32_t>(pick)) && rng() % 3) sel = scWithByte(sel, ch, pick);
            }
            if (sel == SC_SWIZZLE_NONE) sel = static_cast<uint32_t>(scFirstWrittenChannel(add->ops[0].select)) * 0x01010101u;
            b.Export(add, n++)->SetSwizzle(1, sel);
        }
        b.Finish();
        return nullptr;
    };
    c.transform = [](IRInst*, CFG* cfg, Compiler* compiler) {
        static_cast<IrTestCompiler*>(scIRContext(compiler))->options.reset(59);
        const int32_t before = cfg->mergedAddCount;
        cfg->MergePartialAdds();
        return cfg->mergedAddCount > before;
    };
    HarnessReport r = scRunHarness(c, 1, 500);
    EXPECT_EQ(r.failure, "");
    EXPECT_GT(r.fired, 100);
}

class PartialAdds : public ::testing::Test {
protected:
    PartialAdds() : b(tc, true) { a = b.Input(0); }
    // ADD_V of a and `addend` writing one channel c, read by an export in channel c.
    IRInst* Add(IRInst* addend, int32_t c) {
        IRInst* add = b.Op(OP_ADD_V, {a, addend});
        add->ops[0].select = 0x01010101u & ~(0xFFu << (8 * c));
        return add;
    }
    IRInst* ReadChannel(IRInst* v, int32_t c, int32_t exportNumber) {
        IRInst* e = b.Export(v, exportNumber);
        e->SetSwizzle(1, static_cast<uint32_t>(c) * 0x01010101u);
        return e;
    }
    InterpRun Run() {
        InterpRegisters lane = {{{IR_GEN_INPUT_KIND, 0}, InterpVec::Of(F_ONE, F_TWO, F_ONE, F_TWO)}};
        return scInterpret(b.cfg, lane);
    }
    HarnessCompiler tc;
    IrBuilder b;
    IRInst* a;
};

// r.x = a.x + 1.0 and s.y = a.y + 2.0: s becomes a partial write over r, right after it, its
// previous value reading r's x in place.
TEST_F(PartialAdds, TwoSingleChannelAddsShareOneRegister) {
    IRInst* r = Add(b.Literal(F_ONE), 0);
    IRInst* between = b.Op(OP_MUL_V, {a, a});
    IRInst* s = Add(b.Literal(F_TWO), 1);
    ReadChannel(r, 0, 0);
    ReadChannel(s, 1, 1);
    b.Export(between, 2);
    b.Finish();
    const InterpRun before = Run();
    b.cfg->MergePartialAdds();
    EXPECT_EQ(s->PreviousValueDef(), r);
    EXPECT_EQ(s->Swizzle(s->srcCount), 0x04040400u);
    EXPECT_EQ(r->NextInst(), s);
    EXPECT_EQ(b.cfg->mergedAddCount, 1);
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    EXPECT_EQ(scCompareRuns(before, Run(), InterpTolerance::Exact), "");
}

TEST_F(PartialAdds, TemporariesAndPhiReadersStayApart) {
    IRInst* t = b.Op(OP_MUL_V, {a, a});
    IRInst* u = b.Op(OP_ADD_V, {a, a});
    IRInst* r = Add(t, 0);
    IRInst* s = Add(u, 1);  // adds a temporary too: no literal or interpolant
    ReadChannel(r, 0, 0);
    ReadChannel(s, 1, 1);
    b.BeginIf(2, a, b.Literal(F_ONE));
    b.EndIf();
    IRInst* p = Add(b.Literal(F_ONE), 0);  // read by a phi only: no channel set, not listed
    IRInst* q = Add(b.Literal(F_TWO), 1);
    ReadChannel(q, 1, 2);
    b.BeginIf(2, a, b.Literal(F_TWO));
    b.EndIf();
    ReadChannel(b.Phi(p, p), 0, 3);
    b.Finish();
    b.cfg->MergePartialAdds();
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    EXPECT_FALSE(s->TestFlag(IRF_PREVIOUS_VALUE));
    EXPECT_FALSE(q->TestFlag(IRF_PREVIOUS_VALUE));
    EXPECT_EQ(b.cfg->mergedAddCount, 0);
}

// r.x = a.x + 1.0 and s.x = a.x + 2.0, both read in x: s's x moves to y (the first channel neither
// reads), its reader follows to y, and s is a partial write over r keeping r's x in place.
TEST_F(PartialAdds, AnOverlappingChannelMovesToAFreeOneAndItsReadersFollow) {
    IRInst* r = Add(b.Literal(F_ONE), 0);
    IRInst* s = Add(b.Literal(F_TWO), 0);
    ReadChannel(r, 0, 0);
    IRInst* reader = ReadChannel(s, 0, 1);
    b.Finish();
    const InterpRun before = Run();
    b.cfg->MergePartialAdds();
    EXPECT_EQ(b.cfg->mergedAddCount, 1);
    EXPECT_EQ(s->PreviousValueDef(), r);
    EXPECT_EQ(s->ops[0].select, SC_MASK_Y);
    EXPECT_EQ(s->Swizzle(1), 0x03020004u);  // y reads the x that x read; x reads nothing
    EXPECT_EQ(s->Swizzle(s->srcCount), 0x04040400u);
    EXPECT_EQ(reader->Swizzle(1), 0x01010101u);
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    EXPECT_EQ(scCompareRuns(before, Run(), InterpTolerance::Exact), "");
}

// r.xyz read in x, y, z and s.x read in x (w kept with other channels, option 59 off): s's x moves
// to w, the only free channel, and w goes to a clone of s right after it, over s over r. The clone
// passes r's x, y, z, and every reader of r and of s reads the clone.
TEST_F(PartialAdds, AnOverlapOntoWSplitsWOffIntoAClone) {
    tc.options.reset(59);
    IRInst* r = Add(b.Literal(F_ONE), 0);
    r->ops[0].select = 0x01000000u;  // x, y, z
    IRInst* s = Add(b.Literal(F_TWO), 0);
    IRInst* rx = ReadChannel(r, 0, 0);
    rx->SetSwizzle(1, 0x00020100u);
    IRInst* sx = ReadChannel(s, 0, 1);
    b.Finish();
    const InterpRun before = Run();
    b.cfg->MergePartialAdds();
    EXPECT_EQ(b.cfg->mergedAddCount, 1);
    EXPECT_EQ(s->PreviousValueDef(), r);
    EXPECT_EQ(s->ops[0].select, SC_MASK_NONE);
    IRInst* w = s->NextInst();
    ASSERT_EQ(w->Opcode(), OP_ADD_V);
    EXPECT_EQ(w->ops[0].select, SC_MASK_W);
    EXPECT_EQ(w->PreviousValueDef(), s);
    EXPECT_EQ(w->Swizzle(w->srcCount), 0x04020100u);
    EXPECT_EQ(w->Swizzle(1), 0x00040404u);  // w reads the x that s's x read
    EXPECT_EQ(rx->SourceDef(1), w);
    EXPECT_EQ(sx->SourceDef(1), w);
    EXPECT_EQ(sx->Swizzle(1), 0x03030303u);
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    EXPECT_EQ(scCompareRuns(before, Run(), InterpTolerance::Exact), "");
}

// The addend of s comes through a MIX that stands between r and s: the merge looks through it to
// the literal, and the MIX moves with s so that it is still computed before s reads it.
TEST_F(PartialAdds, AnAddendThroughAMixIsLookedThroughAndCarried) {
    IRInst* r = Add(b.Literal(F_ONE), 0);
    IRInst* between = b.Op(OP_MUL_V, {a, a});
    IRInst* mix = b.Op(OP_MIX, {b.Literal(F_TWO), a});
    mix->SetSwizzle(1, 0x04040104u);  // y from the literal
    mix->SetSwizzle(2, 0x03020401u);
    IRInst* s = Add(mix, 1);
    ReadChannel(r, 0, 0);
    ReadChannel(s, 1, 1);
    b.Export(between, 2);
    b.Finish();
    const InterpRun before = Run();
    b.cfg->MergePartialAdds();
    EXPECT_EQ(b.cfg->mergedAddCount, 1);
    EXPECT_EQ(r->NextInst(), mix);
    EXPECT_EQ(mix->NextInst(), s);
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    EXPECT_EQ(scCompareRuns(before, Run(), InterpTolerance::Exact), "");
}

}  // namespace

namespace {

// An ADD_V over a move of its shared source, or a move over an ADD_V that only the move reads:
// the ADD_V absorbs the move (shared source, modifiers and output modifiers alike; disjoint masks).
// Adding a literal 0.0 turns a -0.0 into +0.0, hence the zero-sign tolerance.
TEST(PartialAddsHarness, AbsorbedMovesKeepWhatTheProgramComputes) {
    HarnessCase c;
    c.name = "merge partial adds, moves absorbed";
    c.tolerance = InterpTolerance::ZeroSign;
    c.keepsDefined = true;
    c.build = [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
        auto pick = [&](uint32_t n) { return rng() % n; };
        auto swizzle = [&]() {
            uint32_t s = 0;
            for (uint32_t ch = 0; ch < 4; ++ch) s |= pick(4) << (8 * ch);
            return s;
        };
        static const uint32_t masks[][2] = {{SC_MASK_X, 0x01010001u}, {0x01010100u, 0x01000101u},
                                            {0x01000100u, 0x00010001u}, {SC_MASK_Z, 0x01010000u}};
        const auto& m = masks[pick(4)];
        IRInst* s = b.Input(static_cast<int32_t>(pick(IR_GEN_INPUTS)));
        IRInst* other = pick(2) ? b.Literal(F_ONE, F_TWO, 0x80000000u, 0xbf800000u) : b.Input(static_cast<int32_t>(pick(4)));
        const bool neg = pick(3) == 0, abs = pick(4) == 0;
        const int32_t shift = pick(4) == 0 ? 1 : 0;
        const uint8_t sat = pick(4) == 0 ? 1 : 0;
        auto move = [&]() {
            IRInst* q = b.Op(OP_MOV_V, {s});
            q->SetSwizzle(1, swizzle());
            q->SetSourceNeg(1, neg);
            q->SetSourceAbs(1, abs);
            q->outputShift = shift;
            q->saturate = sat;
            return q;
        };
        auto add = [&]() {
            const bool sharedFirst = pick(2);
            IRInst* p = sharedFirst ? b.Op(OP_ADD_V, {s, other}) : b.Op(OP_ADD_V, {other, s});
            const int32_t at = sharedFirst ? 1 : 2;
            p->SetSwizzle(1, swizzle());
            p->SetSwizzle(2, swizzle());
            p->SetSourceNeg(at, neg);
            p->SetSourceAbs(at, abs);
            p->SetSourceNeg(3 - at, pick(2));
            p->outputShift = shift;
            p->saturate = sat;
            return p;
        };
        IRInst* result;
        if (pick(2)) {
            IRInst* q = move();
            if (pick(3) == 0) {
                b.PartialWrite(q, m[1], b.Input(0));
            } else {
                q->ops[0].select = m[1];
            }
            IRInst* p = add();
            b.PartialWrite(p, m[0], q);
            result = p;
        } else {
            IRInst* p = add();
            p->ops[0].select = m[0];
            p->SetFlag(IRF_PREVIOUS_VALUE_SOURCE);  // as channel liveness marks it
            IRInst* q = move();
            b.PartialWrite(q, m[1], p);
            result = q;
            if (pick(3) == 0) b.Export(q, 1);
        }
        b.Export(result, 0);
        b.Finish();
        return nullptr;
    };
    c.transform = [](IRInst*, CFG* cfg, Compiler*) {
        const std::string before = scDumpCFG(cfg);
        cfg->MergePartialAdds();
        return scDumpCFG(cfg) != before;
    };
    HarnessReport r = scRunHarness(c, 1, 400);
    EXPECT_EQ(r.failure, "");
    EXPECT_GT(r.fired, 200);
}

// ADD_V r.x = a.x + 1.0 over MOV_V r.yz = a.zy: one ADD_V writes x, y and z; its second source is a
// MIX giving 1.0 in x and 0.0 in y and z, its first reads a.x, a.z, a.y.
TEST_F(PartialAdds, AnAddAbsorbsTheMoveItWritesOver) {
    IRInst* q = b.Op(OP_MOV_V, {a});
    q->ops[0].select = 0x01000001u;
    q->SetSwizzle(1, 0x04010204u);
    IRInst* r = Add(b.Literal(F_ONE), 0);
    b.PartialWrite(r, SC_MASK_X, q);
    b.Export(r, 0);
    b.Finish();
    const InterpRun before = Run();
    ASSERT_TRUE(scMergeMoveIntoAdd(r, b.cfg));
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    EXPECT_FALSE(q->IsLive());
    EXPECT_FALSE(r->TestFlag(IRF_PREVIOUS_VALUE));
    EXPECT_EQ(r->ops[0].select, 0x01000000u);
    EXPECT_EQ(r->Swizzle(1), 0x03010200u);  // x from a.x (the identity), y a.z, z a.y
    IRInst* mix = r->SourceDef(2);
    ASSERT_EQ(mix->Opcode(), OP_MIX);
    EXPECT_EQ(mix->Swizzle(1), 0x04040400u);
    EXPECT_EQ(mix->Swizzle(2), 0x04000004u);  // the literal holds its 0.0 in x
    EXPECT_EQ(scCompareRuns(before, Run(), InterpTolerance::Exact), "");
}

}  // namespace
