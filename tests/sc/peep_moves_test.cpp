// Move forwarding on hand-built shapes: what each rewrite leaves (the harness table checks the
// values on random shapes).
#include <gtest/gtest.h>

#include "sc/ir/channel_words.h"
#include "sc/opt/peep_duplicates.h"
#include "sc/opt/peep_mix.h"
#include "sc/opt/peep_moves.h"
#include "sc/ir/vreg.h"
#include "sc/simplify_fixture.h"
#include "support/ir_gen.h"

namespace {

class PeepMovesTest : public SimplifyFixture {};

// MOV_V R.w <- MUL_V(a.zyxw, b.xxyy).y: the MUL writes w itself, reading at w what it read at y.
TEST_F(PeepMovesTest, SingleChannelMoveBecomesTheComputationInItsChannel) {
    IRInst* mul = Op("mul", OP_MUL_V, Value("a"), Value("b"));
    mul->ops[0].select = SC_MASK_Y;
    mul->SetSwizzle(1, 0x03000102u);
    mul->SetSwizzle(2, 0x01010000u);
    IRInst* move = Op("move", OP_MOV_V, mul);
    move->ops[0].select = SC_MASK_W;
    move->SetSwizzle(1, SC_SWIZZLE_YYYY);
    Keep(move);
    bool flag = true;
    ASSERT_TRUE(scPeepFoldMoveIntoDef(move, cfg, &flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(scVerifyIR(cfg).empty());
    EXPECT_EQ(Dump(), "move MUL_V Rmove.___w <- @a.___y, @b.___x uses=1 flags=0x1\n");
}

// S = ADD_V writing y over b; M = MOV_V of b writing x over S: M holds exactly S, so the user
// reads S.
TEST_F(PeepMovesTest, PartialMoveRepeatingItsPreviousValueIsDropped) {
    IRInst* b = Value("b");
    IRInst* s = Op("s", OP_ADD_V, Value("p"), Value("q"));
    s->ops[0].select = SC_MASK_Y;
    s->SetPreviousValue(b, true, tc.compiler());
    s->SetSwizzle(s->srcCount, SC_SWIZZLE_IDENTITY);
    IRInst* m = Op("m", OP_MOV_V, b);
    m->ops[0].select = SC_MASK_X;
    m->SetPreviousValue(s, true, tc.compiler());
    m->SetSwizzle(m->srcCount, SC_SWIZZLE_IDENTITY);
    IRInst* u = Op("u", OP_ADD_V, m, Value("r"));
    Keep(u);
    bool changed = false;
    ASSERT_TRUE(scPeepDropRedundantMove(u, 1, m, cfg, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(u->SourceDef(1), s);
    EXPECT_FALSE(m->IsLive());
    EXPECT_TRUE(scVerifyIR(cfg).empty());
}

// A phi never reads past a move.
TEST_F(PeepMovesTest, PhiUsersAreNotRewritten) {
    IRInst* m = Op("m", OP_MOV_V, Value("v"));
    IRInst* phi = Op("phi", OP_IR_PHI_NODE, m, Value("w"));
    Keep(phi);
    bool changed = false;
    EXPECT_FALSE(scPeepDropRedundantMove(phi, 1, m, cfg, &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(phi->SourceDef(1), m);
}

// Two moves of one value into channels x and y of one fixed register become one move writing x and
// y; a write of another value, or of a channel written already, stays apart.
TEST_F(PeepMovesTest, WritesOfOneValueIntoOneFixedRegisterMerge) {
    tc.options.set(60);
    for (bool viaList : {false, true}) {
        IRInst* p = Value("p");
        IRInst* other = Value("other");
        auto write = [&](const char* name, IRInst* from, uint32_t mask, uint32_t swizzle) {
            IRInst* w = Op(name, OP_MOV_V, from);
            w->FixDestination(cfg, RK_EC, 0);
            w->ops[0].select = mask;
            w->SetSwizzle(1, swizzle);
            return w;
        };
        IRInst* q = write("q", p, SC_MASK_X, 0x04040402u);
        IRInst* d = write("d", p, SC_MASK_Y, 0x04040304u);
        IRInst* e = write("e", other, SC_MASK_Z, 0x04000404u);
        IRInst* f = write("f", p, SC_MASK_X, 0x04040401u);
        if (viaList) {
            scPeepMergeFixedRegWrites(q, cfg);
        } else {
            scPeepMergeSameSourceWrite(q, cfg);
        }
        EXPECT_TRUE(scVerifyIR(cfg).empty());
        EXPECT_EQ(q->ops[0].select, 0x01010000u) << viaList;
        EXPECT_EQ(q->Swizzle(1), 0x04040302u) << viaList;  // z in x, w in y
        EXPECT_FALSE(d->IsLive());
        EXPECT_TRUE(e->IsLive());
        EXPECT_TRUE(f->IsLive());
        for (IRInst* i : {q, e, f}) i->Remove(true, tc.compiler());
    }
}

// ADD_V writing x over MIX(r in x and w, 0.0 in y and z): the ADD_V writes x, y and z, each source
// through a MIX giving 0.0 in y and z, and keeps r as its previous value for w.
TEST_F(PeepMovesTest, PartialAddOverZerosOfAMixComputesThem) {
    IRInst* r = Value("r");
    IRInst* zeros = Literal("zeros", 0u);
    IRInst* s = Op("s", OP_MIX, r, zeros);
    s->srcCount = 2;
    s->SetSwizzle(1, 0x03040400u);
    s->SetSwizzle(2, 0x04020104u);
    IRInst* q = Op("q", OP_ADD_V, Value("a"), Value("b"));
    q->ops[0].select = SC_MASK_X;
    q->SetPreviousValue(s, true, tc.compiler());
    q->SetSwizzle(q->srcCount, SC_SWIZZLE_IDENTITY);
    Keep(q);
    ASSERT_TRUE(scPeepMergeThroughMix(nullptr, 0, q, cfg));
    EXPECT_TRUE(scVerifyIR(cfg).empty()) << scJoinMessages(scVerifyIR(cfg));
    EXPECT_EQ(q->ops[0].select, 0x01000000u);  // x, y, z
    EXPECT_EQ(q->PreviousValueDef(), r);
    EXPECT_EQ(q->Swizzle(q->srcCount), 0x03040404u);  // w from r's w
    for (int32_t i = 1; i <= 2; ++i) {
        const IRInst* m = q->SourceDef(i);
        ASSERT_EQ(m->Opcode(), OP_MIX);
        ASSERT_TRUE(m->SourceDef(2)->IsLiteralLoad());
        EXPECT_EQ(m->SourceDef(2)->LiteralValue(1), 0u);
        EXPECT_EQ(m->SourceDef(2)->LiteralValue(2), 0u);
        EXPECT_EQ(m->Swizzle(1), 0x04040400u);
    }
    EXPECT_FALSE(s->IsLive());
}

// An instruction that takes gradients from its neighbouring lanes may move as if every lane ran it
// only where no if encloses it; one that takes none may move anywhere. A level fetch takes them on
// a target whose level fetches do (target flag 0x800000). Each row puts the instruction in the
// entry body or on the then side of an if (one level, or inside a second if), and asks.
TEST(NoIfHeaderAbove, GradientTakersMoveOnlyOutsideEveryIf) {
    const struct {
        int32_t opcode;
        int32_t depth;   // ifs around the instruction
        uint32_t flags;  // the target's
        bool expected;
    } cases[] = {
        {OP_FETCHTEXTUREMAP, 0, 0, true},        {OP_FETCHTEXTUREMAP, 1, 0, false},
        {OP_FETCHTEXTUREMAP, 2, 0, false},       {OP_SAMPLE_C, 1, 0, false},
        {OP_ADD_V, 1, 0, true},                  {OP_ADD_V, 2, 0x800000u, true},
        {OP_FETCHTEXTURELOD, 1, 0, true},        {OP_FETCHTEXTURELOD, 1, 0x800000u, false},
        {OP_SAMPLE_L, 0, 0x800000u, true},       {OP_SAMPLE_L, 2, 0x800000u, false},
        {OP_Sample_l_ca, 1, 0x800000u, false},   {OP_Sample_l_ca, 1, 0, true},
    };
    for (const auto& k : cases) {
        IrTestCompiler tc;
        tc.targetFlags = k.flags;
        IrBuilder b(tc, true);
        IRInst* x = b.Input(0);
        for (int32_t d = 0; d < k.depth; ++d) b.BeginIf(0, x, b.Input(1));
        IRInst* inst = k.opcode == OP_ADD_V ? b.Op(OP_ADD_V, {x, x}) : b.Op(k.opcode, {x});
        b.Export(inst, 0);
        for (int32_t d = 0; d < k.depth; ++d) b.EndIf();
        b.Finish();
        b.cfg->ComputeDominators();
        EXPECT_EQ(scNoIfHeaderAbove(inst, b.cfg), k.expected)
            << "opcode " << k.opcode << " depth " << k.depth << " flags " << k.flags;
    }
}

}  // namespace
