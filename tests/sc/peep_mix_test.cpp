#include <gtest/gtest.h>

#include <string>

#include "sc/opt/peep_mix.h"
#include "sc/simplify_fixture.h"

namespace {

class PeepMixTest : public SimplifyFixture {
protected:
    bool Gather(IRInst* move) {
        bool r = scPeepGatherChannelDefs(move, cfg);
        auto faults = scVerifyIR(cfg);
        EXPECT_TRUE(faults.empty()) << scJoinMessages(faults);
        return r;
    }
};

// -|a * b| is -|a| * |b|: with the NEG on both factors it would cancel to |a| * |b|.
TEST_F(PeepMixTest, NegatedMagnitudeOfAProductNegatesOneFactor) {
    IRInst* mul = Op("mul", OP_MUL_V, Value("a"), Value("b"));
    IRInst* move = Op("mov", OP_MOV_V, mul);
    move->SetSourceNeg(1, true);
    move->SetSourceAbs(1, true);
    Keep(move);
    EXPECT_TRUE(Gather(move));
    EXPECT_EQ(Line(mul), "mul MUL_V Rmul.xyzw <- -|@a.xyzw|, |@b.xyzw| uses=1 flags=0x1\n");
    EXPECT_EQ(Line(move), "mov MOV_V Rmov.xyzw <- @mul.xyzw uses=1 flags=0x1\n");
}

TEST_F(PeepMixTest, NegationGoesIntoEveryProducerOfAReadChannel) {
    // y, z, w from a select (both values negated), x from a reciprocal written over it.
    IRInst* sel = Op("sel", OP_CNDGE_V, Value("c"), Value("p"));
    sel->SetSourceDef(3, Value("q"), true, tc.compiler());
    IRInst* rcp = Op("rcp", OP_RECIP_IEEE, Value("r"));
    rcp->ops[0].select = 0x01010100u;
    rcp->SetPreviousValue(sel, true, tc.compiler());
    IRInst* move = Op("mov", OP_MOV_V, rcp);
    move->SetSourceNeg(1, true);
    Keep(move);
    EXPECT_TRUE(Gather(move));
    EXPECT_TRUE(sel->SourceNeg(2) && sel->SourceNeg(3) && !sel->SourceNeg(1));
    EXPECT_TRUE(rcp->SourceNeg(1));
    EXPECT_FALSE(move->SourceNeg(1));

    // A definition with another reader keeps its value: refused, nothing changes.
    IRInst* shared = Op("shared", OP_MUL_V, Value("d"), Value("e"));
    Keep(shared);
    IRInst* m2 = Op("m2", OP_MOV_V, shared);
    m2->SetSourceNeg(1, true);
    Keep(m2);
    std::string before = Dump();
    EXPECT_FALSE(Gather(m2));
    EXPECT_EQ(Dump(), before);
}

// A move reading a texture fetch through .zx__: the fetch selects (z, x) itself and writes x and y,
// the move reads it straight. Without the target flags or the option, or with a second reader of
// the fetch, nothing changes.
TEST_F(PeepMixTest, ReadSwizzleGoesIntoTheTextureFetch) {
    struct Case {
        const char* name;
        uint32_t targetFlags;
        bool option, secondReader, pushed;
    };
    const Case cases[] = {
        {"pushed", 0x1800u, true, false, true},
        {"without flag 0x1000", 0x0800u, true, false, false},
        {"without option 67", 0x1800u, false, false, false},
        {"fetch read twice", 0x1800u, true, true, false},
    };
    for (const Case& k : cases) {
        tc.targetFlags = k.targetFlags;
        tc.options.set(67, k.option);
        IRInst* fetch = Op("tex", OP_FETCHTEXTURELOD, Value("uv"));
        IRInst* move = Op("mov", OP_MOV_V, fetch);
        move->SetSwizzle(1, 0x04040002u);
        Keep(move);
        if (k.secondReader) Keep(fetch);
        EXPECT_EQ(scPeepPushSwizzleIntoDef(move, 1, cfg), k.pushed) << k.name;
        EXPECT_EQ(scJoinMessages(scVerifyIR(cfg)), "") << k.name;
        EXPECT_EQ(fetch->payload[PW_FETCH_SWIZZLE], k.pushed ? 0x03020002u : SC_SWIZZLE_IDENTITY) << k.name;
        EXPECT_EQ(fetch->ops[0].select, k.pushed ? 0x01010000u : SC_MASK_ALL) << k.name;
        EXPECT_EQ(move->Swizzle(1), k.pushed ? 0x04040100u : 0x04040002u) << k.name;
        // Once straight, there is nothing more to push.
        EXPECT_FALSE(scPeepPushSwizzleIntoDef(move, 1, cfg)) << k.name;
    }
}

// A partial move of x and y over p reading the fetch through .zx__: the fetch selects (z, x) into
// x and y, and then, read straight in exactly the channels it writes by its only reader, takes the
// move's place: the move becomes the fetch writing x and y over p. With a saturate on the move, or
// the move writing z too, the fetch stays where it is.
TEST_F(PeepMixTest, FetchReadStraightByItsOnlyMoveTakesTheMovesPlace) {
    struct Case {
        const char* name;
        bool saturate;
        uint32_t mask;
        bool moved;
    };
    const Case cases[] = {
        {"taken", false, 0x01010000u, true},
        {"saturated move", true, 0x01010000u, false},
        {"move writes z too", false, 0x01000000u, false},
    };
    for (const Case& k : cases) {
        tc.targetFlags = 0x1800u;
        tc.options.set(67);
        IRInst* prev = Value("p");
        IRInst* fetch = Op("tex", OP_FETCHTEXTURELOD, Value("uv"));
        IRInst* move = Op("mov", OP_MOV_V, fetch);
        move->SetSwizzle(1, 0x04040002u);
        move->saturate = k.saturate ? 1 : 0;
        move->ops[0].select = k.mask;
        move->SetPreviousValue(prev, true, tc.compiler());
        move->SetSwizzle(move->srcCount, SC_SWIZZLE_IDENTITY);
        Keep(move);
        EXPECT_TRUE(scPeepPushSwizzleIntoDef(move, 1, cfg)) << k.name;
        EXPECT_EQ(scJoinMessages(scVerifyIR(cfg)), "") << k.name;
        EXPECT_EQ(fetch->IsLive(), !k.moved) << k.name;
        EXPECT_EQ(move->Opcode(), k.moved ? OP_FETCHTEXTURELOD : OP_MOV_V) << k.name;
        if (k.moved) {
            EXPECT_EQ(Line(move), "mov FETCHTEXTURELOD Rmov.xy__ <- @uv.xyzw, prev:@p.xyzw uses=1 flags=0x101\n");
            EXPECT_EQ(move->payload[PW_FETCH_SWIZZLE], 0x03020002u);
        }
    }
}

}  // namespace
