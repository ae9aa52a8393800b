// Per-channel split of vector values and channel liveness.
#include <gtest/gtest.h>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/compiler_test_client.h"
#include "sc/ir/vreg.h"
#include "sc/target/unit_targets.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_verify.h"

namespace {

constexpr uint32_t F_ONE = 0x3f800000u, F_TWO = 0x40000000u;
constexpr uint32_t NO_MULADD_FUSE = 17;  // flag 0x20000

struct SplitOptions {
    const char* name;
    bool perChannel;  // option 61
    bool isolateW;    // option 59
};

class ChannelLivenessHarness : public ::testing::TestWithParam<SplitOptions> {};

// if (a.x > 1) v = a * a else v = a + a: the phi of v in the footer, which becomes current.
IRInst* ProductOrSumPhi(IrBuilder& b, IRInst* a) {
    b.BeginIf(2, a, b.Literal(F_ONE));
    IRInst* t = b.Op(OP_MUL_V, {a, a});
    b.Else();
    IRInst* e = b.Op(OP_ADD_V, {a, a});
    b.EndIf();
    return b.Phi(t, e);
}

// The split leaves the program readable only after the trim, so the two run as one step, as the
// pipeline runs them.
TEST_P(ChannelLivenessHarness, GeneratedProgramsKeepWhatTheyCompute) {
    const SplitOptions o = GetParam();
    HarnessCase c;
    c.name = o.name;
    c.keepsDefined = true;
    c.build = [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
        scGenerateInto(b, rng());
        scListRoots(b.cfg);
        return nullptr;
    };
    c.transform = [o](IRInst*, CFG* cfg, Compiler* compiler) {
        auto* tc = static_cast<IrTestCompiler*>(scIRContext(compiler));
        tc->options.set(61, o.perChannel);
        tc->options.set(59, o.isolateW);
        cfg->SplitVectorValues();
        cfg->TrimDeadChannels();
        return true;
    };
    HarnessReport r = scRunHarness(c, 1, 500);
    EXPECT_EQ(r.failure, "");
}

INSTANTIATE_TEST_SUITE_P(Options, ChannelLivenessHarness,
                         ::testing::Values(SplitOptions{"split w", false, true},
                                           SplitOptions{"split per channel", true, false},
                                           SplitOptions{"split phis only", false, false}),
                         [](const ::testing::TestParamInfo<SplitOptions>& i) {
                             return std::string(i.param.perChannel ? "PerChannel"
                                                                   : i.param.isolateW ? "IsolateW" : "PhisOnly");
                         });

class ChannelLiveness : public ::testing::Test {
protected:
    ChannelLiveness() : b(tc, true) {
        tc.options.set(59, false);
        tc.options.set(61, false);
        a = b.Input(0);
    }
    IRInst* ReadChannels(IRInst* v, uint32_t swizzle, int32_t exportNumber) {
        IRInst* e = b.Export(v, exportNumber);
        e->SetSwizzle(1, swizzle);
        return e;
    }
    InterpRun Run() {
        InterpRegisters lane = {{{IR_GEN_INPUT_KIND, 0}, InterpVec::Of(F_ONE, F_TWO, F_ONE, F_TWO)}};
        return scInterpret(b.cfg, lane);
    }
    // Finishes the program, runs split and trim, and checks the verifier and the outputs.
    void SplitAndTrim() {
        b.Finish();
        scListRoots(b.cfg);
        const InterpRun before = Run();
        b.cfg->SplitVectorValues();
        b.cfg->TrimDeadChannels();
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
        EXPECT_EQ(scCompareRuns(before, Run(), InterpTolerance::Exact), "");
        EXPECT_EQ(scLostChannels(before, Run()), "");
    }
    // The phis of block in list order.
    static std::vector<IRInst*> Phis(Block* block) {
        std::vector<IRInst*> r;
        for (IRInst* i = block->FirstInst(); i; i = i->NextInst()) {
            if (i->Opcode() == OP_IR_PHI_NODE) r.push_back(i);
        }
        return r;
    }
    HarnessCompiler tc;
    IrBuilder b;
    IRInst* a;
};

// if (a.x > 1) v = a * a else v = a + a; one export reads v.xyzw: the four one-channel phis merge
// back into the first member met walking from w, which writes xyzw; the other three write nothing.
TEST_F(ChannelLiveness, PhiReadWholeByOneUserEndsAsOneFourChannelPhi) {
    IRInst* phi = ProductOrSumPhi(b, a);
    Block* footer = b.current;
    IRInst* exp = ReadChannels(phi, SC_SWIZZLE_IDENTITY, 0);
    SplitAndTrim();
    const std::vector<IRInst*> phis = Phis(footer);
    ASSERT_EQ(phis.size(), 4u);
    int32_t full = 0, empty = 0;
    for (IRInst* p : phis) {
        if (p->ops[0].select == SC_MASK_ALL) ++full;
        if (p->ops[0].select == SC_MASK_NONE) ++empty;
    }
    EXPECT_EQ(full, 1);
    EXPECT_EQ(empty, 3);
    EXPECT_EQ(exp->SourceDef(1)->ops[0].select, SC_MASK_ALL);
    EXPECT_EQ(exp->Swizzle(1), SC_SWIZZLE_IDENTITY);
}

// The same phi read in x by one export and in z by another: each reader ends on the member that
// writes its channel, and the y and w members write nothing.
TEST_F(ChannelLiveness, PhiChannelsReadApartStaySplit) {
    IRInst* phi = ProductOrSumPhi(b, a);
    IRInst* ex = ReadChannels(phi, SC_SWIZZLE_XXXX, 0);
    IRInst* ez = ReadChannels(phi, SC_SWIZZLE_ZZZZ, 1);
    SplitAndTrim();
    EXPECT_EQ(ex->SourceDef(1)->ops[0].select, SC_MASK_X);
    EXPECT_EQ(ez->SourceDef(1)->ops[0].select, SC_MASK_Z);
    EXPECT_EQ(phi->ops[0].select, SC_MASK_NONE);  // the w member
}

// q.xz = a + a over a phi read through .xwzz (q.y takes the phi's w, q.w its z): the one operand
// must end on the member holding every channel read through it. Read by two exports, q.y and q.w
// meet the split phi in two walks; with q.y unread, the member holding the phi's w (read by an
// export of its own) is no holder of the z that q.w takes.
TEST(ChannelLivenessThroughSelects, PreviousValueEndsOnTheMemberHoldingWhatIsRead) {
    struct Case {
        const char* name;
        bool phiWRead;  // the second export reads the phi's w, not q.y
    };
    for (const Case& k : {Case{"q.y and q.w read apart", false}, Case{"q.w and the phi's w read", true}}) {
        HarnessCompiler tc;
        tc.options.set(59, false);
        tc.options.set(61, false);
        IrBuilder b(tc, true);
        IRInst* a = b.Input(0);
        IRInst* phi = ProductOrSumPhi(b, a);
        IRInst* q = b.Op(OP_ADD_V, {a, a});
        b.PartialWrite(q, 0x01000100u, phi, 0x02020300u);
        b.Export(q, 0)->SetSwizzle(1, SC_SWIZZLE_WWWW);
        b.Export(k.phiWRead ? phi : q, 1)->SetSwizzle(1, k.phiWRead ? SC_SWIZZLE_WWWW : SC_SWIZZLE_YYYY);
        b.Finish();
        scListRoots(b.cfg);
        // Channels apart, so that a wrong member cannot give the right word.
        const InterpRegisters lane = {{{IR_GEN_INPUT_KIND, 0}, InterpVec::Of(F_ONE, F_TWO, 0x40400000u, 0x40800000u)}};
        const InterpRun before = scInterpret(b.cfg, lane);
        b.cfg->SplitVectorValues();
        b.cfg->TrimDeadChannels();
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << k.name;
        const InterpRun after = scInterpret(b.cfg, lane);
        EXPECT_EQ(scCompareRuns(before, after, InterpTolerance::Exact), "") << k.name;
        EXPECT_EQ(scLostChannels(before, after), "") << k.name;
    }
}

// v = a split per channel (vx, vy over vx, vz over vy, vw over vz), read in .xz by one export;
// q.x = a + a over v in place; r.z = a + a over q read through .yyyy, exported whole. r.x is v.y,
// which only vy computes: every member r's read passes in place must still reach vy, though the
// export of v.xz alone would skip it.
TEST_F(ChannelLiveness, ChannelReadThroughAnotherRegisterKeepsTheMemberComputingIt) {
    tc.options.set(61, true);
    IRInst* v = b.Op(OP_MOV_V, {a});
    ReadChannels(v, 0x02000200u, 1);  // .xzxz
    IRInst* q = b.Op(OP_ADD_V, {a, a});
    b.PartialWrite(q, SC_MASK_X, v);
    IRInst* r = b.Op(OP_ADD_V, {a, a});
    b.PartialWrite(r, SC_MASK_Z, q, SC_SWIZZLE_YYYY);
    ReadChannels(r, SC_SWIZZLE_IDENTITY, 0);
    SplitAndTrim();
}

// MUL_V read by an ADD_V and by a MOV_V: a fused multiply-add would have to repeat the product.
TEST_F(ChannelLiveness, MulReadByAddAndMoveIsNotFused) {
    IRInst* m = b.Op(OP_MUL_V, {a, a});
    IRInst* add = b.Op(OP_ADD_V, {m, a});
    IRInst* mov = b.Op(OP_MOV_V, {m});
    b.Export(add, 0);
    b.Export(mov, 1);
    IRInst* only = b.Op(OP_MUL_V, {a, a});
    b.Export(b.Op(OP_ADD_V, {only, a}), 2);
    SplitAndTrim();
    EXPECT_TRUE(m->TestFlag(NO_MULADD_FUSE));
    EXPECT_FALSE(only->TestFlag(NO_MULADD_FUSE));
}

// t = a * a read only in .xyz: t stops writing w and its reader stops selecting it.
TEST_F(ChannelLiveness, UnreadChannelLeavesMaskAndSwizzles) {
    IRInst* t = b.Op(OP_MUL_V, {a, a});
    IRInst* u = b.Op(OP_ADD_V, {t, t});
    u->ops[0].select = 0x01000000u;  // u writes xyz
    IRInst* e = b.Export(u, 0);
    e->SetSwizzle(1, 0x04020100u);
    SplitAndTrim();
    EXPECT_EQ(t->ops[0].select, 0x01000000u);
    EXPECT_EQ(u->Swizzle(1), 0x04020100u);
    EXPECT_EQ(u->Swizzle(2), 0x04020100u);
}

// p = a * a; q.x = a + a over p. An export of q.y alone is re-pointed to p and q writes nothing;
// an export of q.xy keeps q's previous value passing p's y through, and no other channel.
TEST_F(ChannelLiveness, PartialWritePassesThroughOnlyTheChannelsRead) {
    IRInst* p = b.Op(OP_MUL_V, {a, a});
    IRInst* q = b.Op(OP_ADD_V, {a, a});
    b.PartialWrite(q, SC_MASK_X, p);
    IRInst* e = ReadChannels(q, SC_SWIZZLE_YYYY, 0);
    IRInst* p2 = b.Op(OP_MUL_V, {a, a});
    IRInst* q2 = b.Op(OP_ADD_V, {a, a});
    b.PartialWrite(q2, SC_MASK_X, p2);
    ReadChannels(q2, 0x01000100u, 1);  // .xyxy
    SplitAndTrim();
    EXPECT_EQ(e->SourceDef(1), p);
    EXPECT_EQ(q->ops[0].select, SC_MASK_NONE);
    ASSERT_TRUE(q2->TestFlag(IRF_PREVIOUS_VALUE));
    EXPECT_EQ(q2->PreviousValueDef(), p2);
    EXPECT_EQ(q2->Swizzle(q2->srcCount), 0x04040104u);
    EXPECT_EQ(p2->ops[0].select, SC_MASK_Y);
    EXPECT_EQ(q2->ops[0].select, SC_MASK_X);
}

// m = MIX(t.xy__, u.__zw) read in x alone: u no longer feeds a needed channel and leaves the
// MIX, its use going with it.
TEST_F(ChannelLiveness, MixDropsSourcesNoNeededChannelReads) {
    IRInst* t = b.Op(OP_MUL_V, {a, a});
    IRInst* u = b.Op(OP_ADD_V, {a, a});
    IRInst* m = b.Op(OP_MIX, {t, u});
    m->SetSwizzle(1, 0x04040100u);
    m->SetSwizzle(2, 0x03020404u);
    ReadChannels(m, SC_SWIZZLE_XXXX, 0);
    b.Export(u, 1);
    SplitAndTrim();
    EXPECT_EQ(m->srcCount, 1);
    EXPECT_EQ(m->SourceDef(1), t);
    EXPECT_EQ(u->UseCount(b.cfg->useEpoch), 1);
}

// A fetch of a type-10 resource whose coordinate w comes from an undefined value stops reading
// w; of another type it keeps it (fetches of undeclared dimension read w on this target).
TEST_F(ChannelLiveness, FetchStopsReadingAnUndefinedW) {
    tc.fetchReadsW = true;
    ResourceInfo slots[2] = {{10, 0, 0}, {1, 0, 0}};
    b.cfg->resourceInfo = slots;
    b.cfg->resourceSlotCount = 2;
    IRInst* undef = b.Op(OP_IR_UNDEFINED);
    IRInst* coord = b.Op(OP_MOV_V, {a});
    b.PartialWrite(coord, 0x01000000u, undef);  // xyz over an undefined w
    IRInst* fetches[2];
    for (uint32_t k = 0; k < 2; ++k) {
        fetches[k] = b.Op(OP_FETCHTEXTUREMAP, {coord});
        fetches[k]->payload[PW_RESOURCE_INDEX] = k;
        fetches[k]->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        b.Export(fetches[k], static_cast<int32_t>(k));
    }
    b.Finish();
    scListRoots(b.cfg);
    b.cfg->TrimDeadChannels();
    EXPECT_EQ(fetches[0]->SwizzleByte(1, 3), SC_SELECT_UNUSED);
    EXPECT_EQ(fetches[1]->SwizzleByte(1, 3), 3);
    b.cfg->resourceInfo = nullptr;
}

// q.x = sat(a + a) over p, on a target that cannot saturate part of a register: a clone computes
// the saturated x alone and q becomes the move of it over p. Allowed, q stays as it is.
TEST_F(ChannelLiveness, SaturatedPartialWriteBecomesMoveWhereTargetRefuses) {
    for (bool allowed : {false, true}) {
        IrTestCompiler t;
        IrBuilder g(t, true);
        t.options.set(59, false);
        t.ownTarget.allowsChannelRemap = allowed;
        IRInst* in = g.Input(0);
        IRInst* p = g.Op(OP_MUL_V, {in, in});
        IRInst* q = g.Op(OP_ADD_V, {in, in});
        q->saturate = 1;
        g.PartialWrite(q, SC_MASK_X, p);
        g.Export(q, 0);
        g.Finish();
        scListRoots(g.cfg);
        InterpRegisters lane = {{{IR_GEN_INPUT_KIND, 0}, InterpVec::Of(F_ONE, F_TWO, F_ONE, F_TWO)}};
        const InterpRun before = scInterpret(g.cfg, lane);
        g.cfg->TrimDeadChannels();
        EXPECT_EQ(scJoinMessages(scVerifyIR(g.cfg)), "") << allowed;
        EXPECT_EQ(scCompareRuns(before, scInterpret(g.cfg, lane), InterpTolerance::Exact), "") << allowed;
        if (allowed) {
            EXPECT_EQ(q->Opcode(), OP_ADD_V);
            continue;
        }
        ASSERT_EQ(q->Opcode(), OP_MOV_V);
        EXPECT_EQ(q->saturate, 0);
        IRInst* k = q->SourceDef(1);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->Opcode(), OP_ADD_V);
        EXPECT_EQ(k->saturate, 1);
        EXPECT_FALSE(k->TestFlag(IRF_PREVIOUS_VALUE));
        EXPECT_EQ(q->PreviousValueDef(), p);
        EXPECT_EQ(k->NextInst(), q);
    }
}

// With options 61 and 59 off only phis are split; with 59 on an xyzw write becomes xyz then w.
TEST_F(ChannelLiveness, VectorWritesSplitOnlyByOption) {
    IRInst* t = b.Op(OP_MUL_V, {a, a});
    b.Export(t, 0);
    b.Finish();
    b.cfg->SplitVectorValues();
    EXPECT_EQ(t->ops[0].select, SC_MASK_ALL);
    EXPECT_FALSE(t->TestFlag(IRF_PREVIOUS_VALUE));
    tc.options.set(59);
    b.cfg->SplitVectorValues();
    EXPECT_EQ(t->ops[0].select, SC_MASK_W);
    ASSERT_TRUE(t->TestFlag(IRF_PREVIOUS_VALUE));
    EXPECT_EQ(t->PreviousValueDef()->ops[0].select, 0x01000000u);
    EXPECT_EQ(t->PreviousValueDef()->NextInst(), t);
}

}  // namespace

// ---- constant operands: folded into the instruction, and put in one order ----

namespace {

constexpr uint32_t F_MINUS_ONE = 0xbf800000u, F_HALF = 0x3f000000u, F_NAN = 0x7fc00000u;

// Whether a live instruction reads a literal the unit encodes in the instruction (kind ENC).
bool ReadsInlineLiteral(CFG* cfg) {
    for (Block* bb = cfg->FirstBlock(); bb; bb = cfg->NextBlock(bb)) {
        for (IRInst* i = bb->FirstInst(); i; i = i->NextInst()) {
            if (!i->IsLive()) continue;
            for (int32_t s = 1; s <= i->srcCount; ++s) {
                if (i->SourceDef(s) && i->SourceDef(s)->DestKind() == RK_ENC) return true;
            }
        }
    }
    return false;
}

enum class Unit : uint8_t { VertexGen1, PixelGen1, PixelGen2, UnifiedGen1 };

// Runs split and trim with the given unit as the compiler's target. The older units are made on
// the test compiler; a unified unit is the one a compiler created for it holds (its making needs
// the whole compiler), asked only what needs none.
void SplitAndTrimOn(Unit unit, CFG* cfg, IrTestCompiler* tc) {
    Compiler* compiler = tc->compiler();
    VertexTargetGen1 vertex{compiler};
    PixelTargetGen1 pixel1{compiler};
    PixelTargetGen2 pixel2{compiler};
    TestCompilerClient client;
    CompilerHandle* handle = nullptr;
    Target* target = nullptr;
    switch (unit) {
    case Unit::VertexGen1: target = &vertex; break;
    case Unit::PixelGen1: target = &pixel1; break;
    case Unit::PixelGen2: target = &pixel2; break;
    case Unit::UnifiedGen1: {
        CompilerCreateInfo info = client.Info(-1, 0);
        info.explicitTargetKind = 5;
        CompilerCreateOut out{};
        handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
        ASSERT_NE(handle, nullptr);
        target = handle->compiler->CurrentTarget();
        break;
    }
    }
    tc->target = target;
    cfg->SplitVectorValues();
    cfg->TrimDeadChannels();
    tc->target = &tc->ownTarget;
    if (handle) {
        EXPECT_EQ(scDestroyCompiler(handle), 0);
    }
}

struct UnitCase {
    const char* name;
    Unit unit;
};

std::string UnitName(Unit unit) {
    static const char* const NAMES[] = {"VertexGen1", "PixelGen1", "PixelGen2", "UnifiedGen1"};
    return NAMES[static_cast<int>(unit)];
}

class ConstantOperandHarness : public ::testing::TestWithParam<UnitCase> {};

// Random programs reading literals of 0.0, 1.0 and -1.0 (and others) and the constant registers,
// whose values the lanes give (NaN among them): what the older units encode in the instruction is
// folded there, commutative operands are reordered, and every run computes what it did.
TEST_P(ConstantOperandHarness, GeneratedProgramsKeepWhatTheyCompute) {
    const UnitCase u = GetParam();
    HarnessCase c;
    c.name = u.name;
    c.keepsDefined = true;
    c.constantInputs = true;
    c.build = [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
        IrGenOptions o;
        o.constantRegisters = true;
        // Reordered operands change which of two NaNs the arithmetic passes on (its sign and
        // payload), which integer operations would read as other bits: float results only.
        o.integers = false;
        scGenerateInto(b, rng(), o);
        scListRoots(b.cfg);
        return nullptr;
    };
    c.transform = [u](IRInst*, CFG* cfg, Compiler* compiler) {
        SplitAndTrimOn(u.unit, cfg, static_cast<IrTestCompiler*>(scIRContext(compiler)));
        return ReadsInlineLiteral(cfg);
    };
    HarnessReport r = scRunHarness(c, 1, 400);
    EXPECT_EQ(r.failure, "");
    EXPECT_GT(r.lanesCompared, 0);
    // A DOT4_V of two NaN constants has its operands put in the other order, which passes on the
    // other NaN, of the other sign; the logarithm of its negation is a NaN either way.
    const HarnessReport nan = scRunHarness(c, 82279, 1);
    EXPECT_EQ(nan.failure, "");
    EXPECT_GT(nan.lanesCompared, 0);
    if (u.unit == Unit::UnifiedGen1) {
        EXPECT_EQ(r.fired, 0) << "the unified units fold no constant operand";
    } else {
        EXPECT_GT(r.fired, r.seeds / 4) << "folded on " << r.fired << " of " << r.seeds;
    }
}

INSTANTIATE_TEST_SUITE_P(Units, ConstantOperandHarness,
                         ::testing::Values(UnitCase{"vertex gen 1", Unit::VertexGen1},
                                           UnitCase{"pixel gen 1", Unit::PixelGen1},
                                           UnitCase{"pixel gen 2", Unit::PixelGen2},
                                           UnitCase{"unified gen 1", Unit::UnifiedGen1}),
                         [](const ::testing::TestParamInfo<UnitCase>& i) { return UnitName(i.param.unit); });

class ConstantOperands : public ::testing::Test {
protected:
    ConstantOperands() : b(tc, true) {
        tc.options.set(59, false);
        tc.options.set(61, false);
        a = b.Input(0);
    }
    InterpRun Run(uint32_t c0) {
        InterpRegisters lane = {{{IR_GEN_INPUT_KIND, 0}, InterpVec::Of(F_ONE, F_TWO, 0x40400000u, 0x40800000u)},
                                {{RK_C, 0}, InterpVec::Splat(c0)},
                                {{RK_C, 1}, InterpVec::Splat(0x40400000u)}};
        return scInterpret(b.cfg, lane);
    }
    // Finishes the program, runs split and trim on the unit, and compares the runs with C0 = NaN
    // and C0 = 1.0.
    void SplitAndTrim(Unit unit) {
        b.Finish();
        scListRoots(b.cfg);
        const InterpRun nan = Run(F_NAN), one = Run(F_ONE);
        SplitAndTrimOn(unit, b.cfg, &tc);
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
        EXPECT_EQ(scCompareRuns(nan, Run(F_NAN), InterpTolerance::Exact), "");
        EXPECT_EQ(scCompareRuns(one, Run(F_ONE), InterpTolerance::Exact), "");
    }
    HarnessCompiler tc;
    IrBuilder b;
    IRInst* a;
};

}  // namespace

// The vertex units encode 0.0, 1.0 and -1.0 in the instruction. a = (1, 2, 3, 4):
// ADD_V(a, k.yxzz) with k = (1, -1, 0, 2), read in x, y, z only: (1 - 1, 2 + 1, 3 + 0) = (0, 3, 3),
// the literal read inline as (-1, 1, 0) with the identity; DOT4_V(a, (1, 0, 0, -1)) writes x but
// reads all four channels: 1 - 4 = -3, all four folded; MUL_V(a, 2.0) keeps its literal.
TEST_F(ConstantOperands, VertexUnitFoldsTheChannelsAnInstructionReads) {
    IRInst* add = b.Op(OP_ADD_V, {a, b.Literal(F_ONE, F_MINUS_ONE, 0u, F_TWO)});
    add->SetSwizzle(2, 0x02020001u);
    IRInst* e0 = b.Export(add, 0);
    e0->SetSwizzle(1, 0x04020100u);
    IRInst* dot = b.Op(OP_DOT4_V, {a, b.Literal(F_ONE, 0u, 0u, F_MINUS_ONE)});
    dot->ops[0].select = SC_MASK_X;
    IRInst* e1 = b.Export(dot, 1);
    e1->SetSwizzle(1, 0x00000000u);
    IRInst* mul = b.Op(OP_MUL_V, {a, b.Literal(F_TWO)});
    b.Export(mul, 2);
    SplitAndTrim(Unit::VertexGen1);
    const IRInst* k = add->SourceDef(2);
    ASSERT_EQ(k->DestKind(), RK_ENC);
    EXPECT_EQ(add->Swizzle(2), 0x04020100u);
    EXPECT_EQ(k->LiteralValue(0), F_MINUS_ONE);
    EXPECT_EQ(k->LiteralValue(1), F_ONE);
    EXPECT_EQ(k->LiteralValue(2), 0u);
    const IRInst* d = dot->SourceDef(2);
    ASSERT_EQ(d->DestKind(), RK_ENC);
    EXPECT_EQ(dot->Swizzle(2), SC_SWIZZLE_IDENTITY);
    EXPECT_EQ(d->LiteralValue(0), F_ONE);
    EXPECT_EQ(d->LiteralValue(3), F_MINUS_ONE);
    EXPECT_EQ(mul->SourceDef(2)->DestKind(), RK_K);
    const InterpRun run = Run(F_ONE);
    ASSERT_EQ(run.exports.size(), 3u);
    EXPECT_EQ(run.exports[0].value.c[1].bits, 0x40400000u);
    EXPECT_EQ(run.exports[1].value.c[0].bits, 0xc0400000u);
}

// The first pixel unit reads its built-in vectors 0.0, 1.0 and 0.5, and their negations through NEG:
// MUL_V(a, -0.5) reads 0.5 negated, giving (-0.5, -1, -1.5, -2). The unified units fold nothing.
TEST_F(ConstantOperands, PixelUnitReadsABuiltInNegatedAndUnifiedUnitsFoldNothing) {
    for (Unit unit : {Unit::PixelGen1, Unit::UnifiedGen1}) {
        HarnessCompiler tc2;
        tc2.options.set(59, false);
        IrBuilder b2(tc2, true);
        IRInst* mul = b2.Op(OP_MUL_V, {b2.Input(0), b2.Literal(0xbf000000u)});
        b2.Export(mul, 0);
        b2.Finish();
        scListRoots(b2.cfg);
        SplitAndTrimOn(unit, b2.cfg, &tc2);
        EXPECT_EQ(scJoinMessages(scVerifyIR(b2.cfg)), "");
        if (unit == Unit::UnifiedGen1) {
            EXPECT_EQ(mul->SourceDef(2)->DestKind(), RK_K);
            continue;
        }
        EXPECT_EQ(mul->SourceDef(2)->LiteralValue(0), F_HALF);
        EXPECT_TRUE(mul->SourceNeg(2));
        InterpRegisters lane = {{{IR_GEN_INPUT_KIND, 0}, InterpVec::Of(F_ONE, F_TWO, 0x40400000u, 0x40800000u)}};
        EXPECT_EQ(scInterpret(b2.cfg, lane).exports[0].value.c[3].bits, 0xc0000000u);
    }
}

// Commutative operands that are literals or constant registers are put in one order: ascending
// literal words, a literal before a constant register, registers by number. A maximum or minimum
// picks by order where a NaN or zeros of both signs meet: max(NaN, 0.5) is 0.5 but max(0.5, NaN)
// NaN, max(-0, +0) is -0 but max(+0, -0) +0, so it is reordered only for two other literals.
TEST_F(ConstantOperands, CommutativeConstantOperandsTakeOneOrder) {
    constexpr uint32_t F_MINUS_ZERO = 0x80000000u;
    IRInst* c0 = b.ConstantRegister(0);
    IRInst* c1 = b.ConstantRegister(1);
    struct Row {
        const char* name;
        int32_t opcode;
        IRInst* first;
        IRInst* second;
        bool swapped;
    };
    const Row rows[] = {
        {"literal before a register", OP_ADD_V, c1, b.Literal(F_HALF), true},
        {"ascending words", OP_MUL_V, b.Literal(F_TWO), b.Literal(F_HALF), true},
        {"already ascending", OP_MUL_V, b.Literal(F_HALF), b.Literal(F_TWO), false},
        {"registers by number", OP_ADD_V, c1, c0, true},
        {"max of a register that may be NaN", OP_MAX_V, c0, b.Literal(F_HALF), false},
        {"max of two literals", OP_MAX_V, b.Literal(F_TWO), b.Literal(F_HALF), true},
        {"max of a NaN literal", OP_MAX_V, b.Literal(F_NAN), b.Literal(F_HALF), false},
        {"min of zeros of both signs", OP_MIN_V, b.Literal(F_MINUS_ZERO), b.Literal(0u), false},
        {"a computed operand", OP_ADD_V, a, b.Literal(F_HALF), false},
    };
    std::vector<IRInst*> insts;
    int32_t n = 0;
    for (const Row& r : rows) {
        insts.push_back(b.Op(r.opcode, {r.first, r.second}));
        b.Export(insts.back(), n++);
    }
    SplitAndTrim(Unit::UnifiedGen1);
    for (size_t k = 0; k < insts.size(); ++k) {
        const Row& r = rows[k];
        EXPECT_EQ(insts[k]->SourceDef(1), r.swapped ? r.second : r.first) << r.name;
        EXPECT_EQ(insts[k]->SourceDef(2), r.swapped ? r.first : r.second) << r.name;
    }
    EXPECT_EQ(Run(F_NAN).exports[4].value.c[0].bits, F_HALF);
}
