// The older pixel unit's peephole step (target slot 36) on both generations: which of the unit's
// own rewrites each generation runs, under which option, and what the step reports.
#include <gtest/gtest.h>

#include "pixel_ir_fixture.h"

namespace {

using namespace pixel_ir;

class PixelPeepholeTest : public PixelIrTest {
protected:
    // The driver of the generation; the target answering the rewrites' questions follows it.
    bool Run(bool gen2, IRInst* user, int32_t k, IRInst* def) {
        Target* t = gen2 ? static_cast<Target*>(&pixel2) : &pixel;
        tc.target = t;
        tc.targetFlags = t->flags;
        return t->RunPeephole(user, k, def, cfg);
    }
    PixelTargetGen2 pixel2{tc.compiler()};
};

// EXPORT_V of (2, 2, 2, 2) exports 1.0 shifted by 1 on both generations under option 68 only.
TEST_F(PixelPeepholeTest, AConstantExportBecomesAnOutputShift) {
    for (bool gen2 : {false, true}) {
        for (bool on : {false, true}) {
            SCOPED_TRACE(testing::Message() << "gen2 " << gen2 << " option " << on);
            SetUp();
            tc.options.reset();
            if (on) tc.options.set(68);
            IRInst* e = Op(OP_EXPORT_V, {Literal(0x40000000)});
            e->SetOperandRegNumber(0, 0, RK_EC);
            EXPECT_EQ(Run(gen2, nullptr, 0, e), on);
            EXPECT_EQ(e->outputShift, on ? 1 : 0);
            EXPECT_EQ(e->SourceDef(1)->LiteralValue(0), on ? kOne : 0x40000000u);
            ExpectSound();
        }
    }
}

// The split of a sine-over-cosine reader belongs to the second generation only. The kill of a
// compare difference stays on both, option 72 or not: g.y - g.w - 0.5 < 0 kills where x.y < 0 or
// x.w >= 0 (or either is NaN), which a kill of x.y and -x.w would not do at x.w = 0 or for NaN.
TEST_F(PixelPeepholeTest, SecondGenerationRewrites) {
    for (bool gen2 : {false, true}) {
        SCOPED_TRACE(gen2);
        SetUp();
        tc.options.reset();
        tc.options.set(72);
        // g = x >= 0 ? 1 : 0; d.z = g.y - g.w; s.x = d.z - 0.5; kill(s.xxxx).
        IRInst* x = Value();
        IRInst* g = Op(OP_CNDGE_V, {x, Literal(kOne), Literal(0)});
        IRInst* d = Op(OP_ADD_V, {g, {g, true}}, Sw(1, 1, 0, 1));
        d->SetSwizzle(1, Sw(4, 4, 1, 4));
        d->SetSwizzle(2, Sw(4, 4, 3, 4));
        IRInst* s = Op(OP_ADD_V, {d, Literal(kMinusHalf)}, SC_MASK_X);
        s->SetSwizzle(1, Sw(2, 4, 4, 4));
        s->SetSwizzle(2, Sw(0, 4, 4, 4));
        IRInst* kill = Op(OP_FETCHTEXTUREMAPKILL, {s}, SC_MASK_ALL, SC_SWIZZLE_XXXX);
        EXPECT_FALSE(Run(gen2, nullptr, 0, kill));
        EXPECT_EQ(s->Opcode(), OP_ADD_V);
        EXPECT_TRUE(d->IsLive() && g->IsLive());
        EXPECT_EQ(kill->SourceDef(1), s);
        ExpectSound();

        // c = COS writes x, q = SIN writes y over c, m = MUL_V(q.xy, e): on the second generation m
        // reads the cosine's channel through a clone of its own.
        SetUp();
        IRInst* a = Value();
        IRInst* e = Value();
        IRInst* c = Op(OP_COS, {a}, SC_MASK_X);
        IRInst* q = Op(OP_SIN, {a}, SC_MASK_Y);
        q->SetPreviousValue(c, true, tc.compiler());
        q->SetSwizzle(q->srcCount, SC_SWIZZLE_IDENTITY);
        IRInst* m = Op(OP_MUL_V, {q, e}, Sw(0, 0, 1, 1), Sw(0, 1, 4, 4));
        Use(m);
        Run(gen2, nullptr, 0, m);
        EXPECT_EQ(m->TestFlag(IRF_PREVIOUS_VALUE), gen2);
        EXPECT_EQ(q->TestFlag(IRF_PREVIOUS_VALUE), !gen2);
        ExpectSound();
    }
}

}  // namespace

// The partial-write patterns under option 35. On the first generation the select merge of two
// partial moves needs the literal (0, 1, 0, 0), which the unit does not hold, and its target lacks
// flag 0x100, so the library's partial-write driver finds nothing to do. The second generation runs the driver (two moves of different values become
// an ADD_V of MIX values: MUL_V is refused once w is written) and the merges of partial adds (c + b
// over c + d becomes one MULADD_V).
TEST_F(PixelPeepholeTest, PartialWritesMergePerGeneration) {
    const struct {
        const char* what;
        int32_t opcode;       // of both writes
        uint32_t mask, over;  // I's and P's write masks
        int32_t gen1, gen2;   // I's opcode afterwards
    } rows[] = {
        {"x over yzw", OP_MOV_V, SC_MASK_X, Sw(1, 0, 0, 0), OP_MOV_V, OP_ADD_V},
        {"xy over zw", OP_MOV_V, Sw(0, 0, 1, 1), Sw(1, 1, 0, 0), OP_MOV_V, OP_ADD_V},
        {"adds sharing a term", OP_ADD_V, Sw(0, 0, 1, 1), Sw(1, 1, 0, 0), OP_ADD_V, OP_MULADD_V},
    };
    for (const auto& r : rows) {
        for (bool gen2 : {false, true}) {
            for (bool on : {false, true}) {
                SCOPED_TRACE(testing::Message() << r.what << " gen2 " << gen2 << " option " << on);
                SetUp();
                tc.options.reset();
                if (on) tc.options.set(35);
                IRInst* c = Value();
                IRInst* b = Value();
                IRInst* d = Value();
                const bool add = r.opcode == OP_ADD_V;
                IRInst* p = add ? Op(OP_ADD_V, {c, d}, r.over) : Op(OP_MOV_V, {d}, r.over);
                IRInst* i = add ? Op(OP_ADD_V, {c, b}, r.mask) : Op(OP_MOV_V, {b}, r.mask);
                i->SetPreviousValue(p, true, tc.compiler());
                i->SetSwizzle(i->srcCount, SC_SWIZZLE_IDENTITY);
                Use(i);
                const bool merged = on && (gen2 ? r.gen2 : r.gen1) != r.opcode;
                Run(gen2, nullptr, 0, i);
                EXPECT_EQ(i->Opcode(), on ? (gen2 ? r.gen2 : r.gen1) : r.opcode);
                EXPECT_EQ(i->TestFlag(IRF_PREVIOUS_VALUE), !merged);
                ExpectSound();
            }
        }
    }
}
