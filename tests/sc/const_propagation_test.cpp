// Constant propagation after unrolling: moves forwarded, literal selects and sources folded,
// immediate-constant loads at literal indices read from the table.
#include <gtest/gtest.h>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/vreg.h"
#include "sc/opt/const_propagation.h"
#include "support/ir_dump.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_verify.h"

namespace {

// The pass runs where the user lists are no longer kept.
bool Propagate(CFG* cfg) {
    cfg->flags &= ~CFG_USER_LISTS;
    return cfg->PropagateConstants();
}

// Folded values as literal moves, or kept in the instructions' folded-constant fields (which later
// folds read through).
TEST(ConstantPropagationHarness, GeneratedProgramsKeepWhatTheyCompute) {
    for (bool literals : {true, false}) {
        HarnessCase c;
        c.name = literals ? "constant propagation" : "constant propagation, folded values kept in place";
        c.build = [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
            scGenerateInto(b, rng());
            return nullptr;
        };
        c.transform = [literals](IRInst*, CFG* cfg, Compiler* compiler) {
            static_cast<IrTestCompiler*>(scIRContext(compiler))->foldsToLiterals = literals;
            return Propagate(cfg);
        };
        c.keepsDefined = true;
        HarnessReport r = scRunHarness(c, 1, 500);
        EXPECT_EQ(r.failure, "") << c.name;
        EXPECT_GT(r.fired, 50) << c.name;
    }
}

constexpr uint32_t F_QUARTER = 0x3e800000u, F_HALF = 0x3f000000u, F_ONE = 0x3f800000u, F_TWO = 0x40000000u,
                   F_THREE = 0x40400000u, F_FOUR = 0x40800000u, F_ONE_AND_THREE_QUARTERS = 0x3fe00000u, F_ONE_AND_HALF = 0x3fc00000u,
                   F_MINUS_HALF = 0xbf000000u, F_NAN = 0x7fc00000u;

class Propagation : public ::testing::Test {
protected:
    Propagation() : b(tc, true) { x = b.Input(0); }
    InterpRegisters Lane() const { return {{{IR_GEN_INPUT_KIND, 0}, InterpVec::Of(F_ONE, F_TWO, F_THREE, F_FOUR)}}; }
    // Runs the pass; the verifier holds and the export reads as before.
    void Run() {
        b.Finish();
        const InterpRun before = scInterpret(b.cfg, Lane());
        Propagate(b.cfg);
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
        EXPECT_EQ(scCompareRuns(before, scInterpret(b.cfg, Lane()), InterpTolerance::Exact), "");
    }
    // The literal a folded move reads in channel c.
    static uint32_t ReadLiteral(const IRInst* move, int32_t c) {
        const IRInst* lit = move->SourceDef(1);
        return lit->LiteralValue(move->SwizzleByte(1, c));
    }
    HarnessCompiler tc;
    IrBuilder b;
    IRInst* x;
};

// A select with a literal integer condition is a move of the operand the condition picks: GT picks
// the second for v >= 1, GE for v >= 0, E for v = 0; otherwise the third.
TEST_F(Propagation, IntegerSelectsWithALiteralConditionBecomeMoves) {
    struct Case {
        int32_t opcode;
        int32_t v;
        bool second;
    };
    const Case cases[] = {{OP_CNDGT_INT, 0, false}, {OP_CNDGT_INT, 1, true},  {OP_CNDGE_INT, 0, true},
                          {OP_CNDGE_INT, -1, false}, {OP_CNDE_INT, 0, true}, {OP_CNDE_INT, 5, false}};
    IRInst* y = b.Op(OP_ADD_V, {x, x});
    std::vector<IRInst*> selects;
    for (const Case& k : cases) {
        // The condition reaches the select through a move, as unrolling leaves it.
        IRInst* cond = b.Op(OP_MOV_V, {b.Literal(static_cast<uint32_t>(k.v), SC_LIT_INT)});
        IRInst* s = b.Op(k.opcode, {cond, x, y});
        b.Export(s, static_cast<int32_t>(selects.size()));
        selects.push_back(s);
    }
    Run();
    for (size_t n = 0; n < selects.size(); ++n) {
        EXPECT_EQ(selects[n]->Opcode(), OP_MOV_V) << n;
        EXPECT_EQ(selects[n]->SourceDef(1), cases[n].second ? x : y) << n;
    }
}

// Component-wise instructions of literal sources become a move of the results: the output shift
// scales, then saturate clamps. ADD_V(0.25, 0.5) << 1 = 1.5; saturated, 1.0. MUL_V(2, -0.5) = -1,
// saturated 0. A source that is not constant leaves the instruction alone.
TEST_F(Propagation, LiteralSourcesFoldIntoAMoveOfTheResults) {
    IRInst* add = b.Op(OP_ADD_V, {b.Literal(F_QUARTER), b.Literal(F_HALF)});
    add->outputShift = 1;
    IRInst* sat = b.Op(OP_ADD_V, {b.Literal(F_QUARTER), b.Literal(F_HALF)});
    sat->outputShift = 1;
    sat->saturate = 1;
    IRInst* mul = b.Op(OP_MUL_V, {b.Literal(F_TWO, F_ONE, F_TWO, F_ONE), b.Literal(F_MINUS_HALF)});
    mul->saturate = 1;
    IRInst* open = b.Op(OP_ADD_V, {x, b.Literal(F_ONE)});
    b.Export(add, 0);
    b.Export(sat, 1);
    b.Export(mul, 2);
    b.Export(open, 3);
    Run();
    for (IRInst* i : {add, sat, mul}) {
        ASSERT_EQ(i->Opcode(), OP_MOV_V) << i->id;
        EXPECT_TRUE(i->SourceDef(1)->IsLiteralLoad());
        EXPECT_EQ(i->saturate, 0);
        EXPECT_EQ(i->outputShift, 0);
    }
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(ReadLiteral(add, c), F_ONE_AND_HALF);
        EXPECT_EQ(ReadLiteral(sat, c), F_ONE);
        EXPECT_EQ(ReadLiteral(mul, c), 0u);
    }
    EXPECT_EQ(open->Opcode(), OP_ADD_V);
}

// Moves are read through: swizzles compose and signs add up, an outer ABS making the inner sign
// irrelevant. A store takes its address through any swizzle, its value only through the identity.
TEST_F(Propagation, CopiesForwardThroughMovesAndStoresKeepTheirSwizzle) {
    IRInst* a = b.Op(OP_ADD_V, {x, x});
    IRInst* m1 = b.Op(OP_MOV_V, {a});
    b.Source(m1, 1, a, 0x00010203u, true);  // -a.wzyx
    IRInst* m2 = b.Op(OP_MOV_V, {m1});
    b.Source(m2, 1, m1, 0x03000102u);  // m1.zyxw
    IRInst* user = b.Op(OP_MUL_V, {m2, x});
    b.Source(user, 1, m2, SC_SWIZZLE_IDENTITY, false, false);
    IRInst* absUser = b.Op(OP_ADD_V, {m2, x});
    b.Source(absUser, 1, m2, SC_SWIZZLE_IDENTITY, true, true);  // -|m2|
    IRInst* addr = b.Op(OP_FLT_TO_INT, {x});
    IRInst* addrMove = b.Op(OP_MOV_V, {addr});
    b.Source(addrMove, 1, addr, 0x01010101u);
    IRInst* valueMove = b.Op(OP_MOV_V, {a});
    b.Source(valueMove, 1, a, 0x00010203u);
    IRInst* store = b.Store(valueMove, addrMove, nullptr);
    b.Export(b.Load(store, addrMove), 0);
    b.Export(user, 1);
    b.Export(absUser, 2);
    Run();
    // m2 = -a.(wzyx).(zyxw) = -a.yzwx
    EXPECT_EQ(user->SourceDef(1), a);
    EXPECT_EQ(user->Swizzle(1), 0x00030201u);
    EXPECT_TRUE(user->SourceNeg(1));
    EXPECT_FALSE(user->SourceAbs(1));
    EXPECT_EQ(absUser->SourceDef(1), a);
    EXPECT_TRUE(absUser->SourceNeg(1));
    EXPECT_TRUE(absUser->SourceAbs(1));
    EXPECT_EQ(store->SourceDef(2), addr);
    EXPECT_EQ(store->SourceDef(1), valueMove);
}

// A load at a literal address reads what the stores before it wrote there: the latest store's
// value in the channels it wrote, over a move of the earlier one for the rest. A store to another
// literal address is passed over; one to a computed address stops the walk.
TEST_F(Propagation, LoadsAtALiteralAddressReadTheStoredValues) {
    IRInst* addr = b.Literal(1, 0, 0, 0, SC_LIT_INT);
    IRInst* other = b.Literal(2, 0, 0, 0, SC_LIT_INT);
    IRInst* y = b.Op(OP_MUL_V, {x, x});
    IRInst* all = b.Store(x, addr, nullptr);
    IRInst* elsewhere = b.Store(y, other, all);
    IRInst* wOnly = b.Store(y, addr, elsewhere);
    wOnly->ops[0].select = SC_MASK_W;
    IRInst* load = b.Load(wOnly, addr);
    IRInst* unknown = b.Store(y, b.Op(OP_FLT_TO_INT, {x}), wOnly);
    IRInst* blocked = b.Load(unknown, addr);
    b.Export(load, 0);
    b.Export(blocked, 1);
    Run();
    ASSERT_EQ(load->Opcode(), OP_MOV_V);
    EXPECT_EQ(load->SourceDef(1), y);
    EXPECT_EQ(load->Operand(0).select, SC_MASK_W);
    IRInst* under = load->PreviousValueDef();
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under->Opcode(), OP_MOV_V);
    EXPECT_EQ(under->SourceDef(1), x);
    EXPECT_EQ(under->Operand(0).select, 0x01000000u);  // x, y, z
    EXPECT_EQ(under->NextInst(), load);
    EXPECT_EQ(blocked->Opcode(), OP_LOAD);
}

// A constant-buffer load at an address a move gives from a literal reads the integer literal
// itself; one at a literal already, or at a computed address, keeps its address.
TEST_F(Propagation, ConstantBufferLoadsTakeALiteralAddress) {
    IRInst* viaMove = b.Op(OP_MOV_V, {b.Literal(3, 3, 3, 3, SC_LIT_INT)});
    IRInst* direct = b.Literal(5, 0, 0, 0, SC_LIT_INT);
    IRInst* computed = b.Op(OP_FLT_TO_INT, {x});
    std::vector<IRInst*> loads;
    for (IRInst* address : {viaMove, direct, computed}) {
        IRInst* load = b.Op(OP_CB_LOAD, {x, address});
        b.Source(load, 2, address, SC_SWIZZLE_XXXX);
        loads.push_back(load);
    }
    b.Finish();
    Propagate(b.cfg);
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    IRInst* literal = loads[0]->SourceDef(2);
    ASSERT_TRUE(literal->IsLiteralLoad());
    EXPECT_EQ(literal->LiteralType(loads[0]->SwizzleByte(2, 0)), SC_LIT_INT);
    EXPECT_EQ(literal->LiteralValue(loads[0]->SwizzleByte(2, 0)), 3u);
    EXPECT_EQ(loads[1]->SourceDef(2), direct);
    EXPECT_EQ(loads[2]->SourceDef(2), computed);
}

// The fixed write of the scratch-memory base goes once no load but constant-buffer loads is left
// (the loads that the pass resolved included); a load left in place keeps it.
TEST_F(Propagation, TheScratchBaseGoesWithTheLastLoad) {
    for (bool loadLeft : {false, true}) {
        HarnessCompiler tc2;
        IrBuilder ib(tc2, true);
        IRInst* in = ib.Input(0);
        IRInst* base = ib.Op(OP_MOV_V, {ib.Literal(0, SC_LIT_INT)});
        base->FixDestination(ib.cfg, RK_SMB, 0);
        base->SetFlag(IRF_KEPT);
        IRInst* addr = ib.Literal(1, 0, 0, 0, SC_LIT_INT);
        IRInst* store = ib.Store(in, addr, nullptr);
        IRInst* load = ib.Load(store, loadLeft ? ib.Op(OP_FLT_TO_INT, {in}) : addr);
        ib.Export(load, 0);
        ib.Finish();
        Propagate(ib.cfg);
        EXPECT_EQ(scJoinMessages(scVerifyIR(ib.cfg)), "") << loadLeft;
        EXPECT_EQ(load->Opcode(), loadLeft ? OP_LOAD : OP_MOV_V) << loadLeft;
        EXPECT_EQ(base->IsLive(), loadLeft) << loadLeft;
    }
}

// An immediate-constant load at a literal index reads the table's element: an integer index as it
// is, a float one floored; past either end, zeros. A NaN is no index.
TEST_F(Propagation, ImmediateConstantLoadsAtLiteralIndicesReadTheTable) {
    static const uint32_t table[8] = {10, 11, 12, 13, 20, 21, 22, 23};
    struct Case {
        uint32_t type;
        uint32_t index;
        bool folds;
        uint32_t first;  // the element's x; y, z and w follow it (0 for zeros)
    };
    const Case cases[] = {{SC_LIT_INT, 1, true, 20},          {SC_LIT_FLOAT, F_ONE_AND_THREE_QUARTERS, true, 20},
                          {SC_LIT_FLOAT, F_HALF, true, 10},    {SC_LIT_FLOAT, F_MINUS_HALF, true, 0},
                          {SC_LIT_INT, 2, true, 0},            {SC_LIT_INT, 0xffffffffu, true, 0},
                          {SC_LIT_FLOAT, F_NAN, false, 0}};
    b.cfg->immConstData = table;
    b.cfg->immConstOffset = 0;
    b.cfg->immConstWords = 8;
    std::vector<IRInst*> loads;
    for (const Case& k : cases) {
        IRInst* load = b.Op(OP_IMMED_CONST_LOAD, {b.Literal(k.index, k.type)});
        b.Source(load, 1, load->SourceDef(1), SC_SWIZZLE_XXXX);
        loads.push_back(load);
    }
    b.Finish();
    Propagate(b.cfg);
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    for (size_t n = 0; n < loads.size(); ++n) {
        const Case& k = cases[n];
        ASSERT_EQ(loads[n]->Opcode(), k.folds ? OP_MOV_V : OP_IMMED_CONST_LOAD) << n;
        if (!k.folds) continue;
        for (int32_t c = 0; c < 4; ++c) {
            EXPECT_EQ(ReadLiteral(loads[n], c), k.first ? k.first + static_cast<uint32_t>(c) : 0u) << n << " " << c;
            EXPECT_EQ(loads[n]->SourceDef(1)->LiteralType(loads[n]->SwizzleByte(1, c)), SC_LIT_INT);
        }
    }
}


// With the compiler keeping folded values in place, ADD_V(0.25, 0.5) keeps its opcode and records
// 0.75 in every channel; MUL_V of it by 2.0 folds through those fields to 1.5.
TEST_F(Propagation, FoldedValuesStayInTheInstructionWhenTheCompilerKeepsThem) {
    tc.foldsToLiterals = false;
    IRInst* add = b.Op(OP_ADD_V, {b.Literal(F_QUARTER), b.Literal(F_HALF)});
    IRInst* mul = b.Op(OP_MUL_V, {add, b.Literal(F_TWO)});
    mul->ops[0].select = SC_MASK_X;
    b.Export(mul, 0);
    Run();
    EXPECT_EQ(add->Opcode(), OP_ADD_V);
    EXPECT_EQ(mul->Opcode(), OP_MUL_V);
    EXPECT_EQ(add->LiteralPresentBits(), 0xFu);
    EXPECT_EQ(mul->LiteralPresentBits(), 0x1u) << "only the written channel";
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(add->LiteralType(c), SC_LIT_FLOAT);
        EXPECT_EQ(add->LiteralValue(c), 0x3f400000u) << c;
    }
    EXPECT_EQ(mul->LiteralValue(0), F_ONE_AND_HALF);
}

// Reads and writes through a temporary array indexed by a literal (as unrolling leaves the loop
// counter). The index is an integer 3 reached through a move; the array's base is 8.
class IndexedPropagation : public Propagation {
protected:
    IRInst* Projection(int32_t kind, IRInst* index) {
        IRInst* p = b.Op(OP_IR_PROJECTION, {index});
        b.Source(p, 1, index, SC_SWIZZLE_XXXX);
        p->SetOperandRegNumber(0, p->id, kind);
        p->payload[0] = 0x100u;  // an integer index
        p->indexBase = 8;
        return p;
    }
    IRInst* Index(uint32_t v) { return b.Op(OP_MOV_V, {b.Literal(v, SC_LIT_INT)}); }
    // A write of every channel of value at physical temporary n, as a promoted array's literal
    // element is written.
    IRInst* FixedWrite(IRInst* value, int32_t n, uint32_t mask = SC_MASK_ALL) {
        IRInst* w = b.Op(OP_MOV_V, {value});
        w->SetOperandRegNumber(0, n, RK_R);
        w->SetFlag(IRF_PHYSICAL_DEST);
        w->ops[0].select = mask;
        return w;
    }
    int32_t TempRangeSize() { return b.cfg->IndexedRangeSize(static_cast<int32_t>(scRegKindIndexingCode(RK_TBI))); }
};

TEST_F(IndexedPropagation, AWriteThroughTheOutputIndexLandsWhereTheReadsOfThatIndexLook) {
    IRInst* v = b.Op(OP_ADD_V, {x, x});
    IRInst* index = Index(3);
    IRInst* ori = b.Op(OP_MOV_V, {v, Projection(RK_TBI, index)});
    ori->SetOperandRegNumber(0, 0, RK_ORI);
    IRInst* read = b.Op(OP_MOV_V, {Projection(RK_TBI, index)});
    b.Export(read, 0);
    b.Finish();
    const InterpRun before = scInterpret(b.cfg, Lane());
    EXPECT_FALSE(before.exports[0].value.c[0].defined) << "a write through an index leaves the reads unknown";
    Propagate(b.cfg);
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    EXPECT_EQ(ori->DestKind(), RK_R);
    EXPECT_TRUE(ori->TestFlag(IRF_PHYSICAL_DEST));
    EXPECT_TRUE(ori->TestFlag(IRF_KEPT));
    EXPECT_EQ(ori->srcCount, 1) << "the projection operand went";
    EXPECT_EQ(ori->Operand(0).number, 3 + 8 + TempRangeSize());
    // The read takes the write, and through it (a plain move) its value.
    EXPECT_EQ(read->SourceDef(1), v);
    // A literal index read straight from the literal load (no move) leaves the write through the
    // index as it was; its index operand is no read of the register it names (which ori writes).
    IRInst* p = Projection(RK_TBI, b.Literal(3, SC_LIT_INT));
    IRInst* open = b.Op(OP_MOV_V, {v, p});
    open->SetOperandRegNumber(0, 0, RK_ORI);
    Propagate(b.cfg);
    EXPECT_EQ(open->DestKind(), RK_ORI);
    EXPECT_EQ(open->SourceDef(2), p);
    // (1, 2, 3, 4) + itself.
    const uint32_t doubled[4] = {F_TWO, F_FOUR, 0x40c00000u, 0x41000000u};
    const InterpRun after = scInterpret(b.cfg, Lane());
    ASSERT_EQ(after.exports.size(), 1u);
    for (int32_t c = 0; c < 4; ++c) {
        ASSERT_TRUE(after.exports[0].value.c[c].defined) << c;
        EXPECT_EQ(after.exports[0].value.c[c].bits, doubled[c]);
    }
}

// A read through a TBI projection takes the writer up the dominator chain: whole, or, when two
// writers each wrote some channels, through moves of each. A write on one side of an if off the
// chain keeps the read indexed (the chain's writer may not be the one that ran).
TEST_F(IndexedPropagation, TemporaryReadsTakeTheirWritersUpTheDominatorChain) {
    const int32_t n = 3 + 8 + TempRangeSize();
    IRInst* y = b.Op(OP_MUL_V, {x, x});
    FixedWrite(x, n);
    IRInst* first = b.Op(OP_MOV_V, {Projection(RK_TBI, Index(3))});
    IRInst* xy = FixedWrite(y, n + 1, 0x01010000u);
    IRInst* zw = FixedWrite(x, n + 1, 0x00000101u);
    IRInst* merged = b.Op(OP_ADD_V, {Projection(RK_TBI, Index(4)), x});
    // Written before the if and in it (the lane takes it: 1 < 2); the write in the if is off the
    // chain from the read below.
    FixedWrite(x, n + 2);
    b.BeginIf(4, x, b.Literal(F_TWO));
    FixedWrite(y, n + 2);
    b.EndIf();
    IRInst* sided = b.Op(OP_MOV_V, {Projection(RK_TBI, Index(5))});
    b.Export(first, 0);
    b.Export(merged, 1);
    b.Export(sided, 2);
    Run();
    EXPECT_EQ(first->SourceDef(1), x) << "the writer, and through it (a plain move) its value";
    IRInst* top = merged->SourceDef(1);
    ASSERT_EQ(top->Opcode(), OP_MOV_V);
    EXPECT_EQ(top->SourceDef(1), zw);
    EXPECT_EQ(top->Operand(0).select, 0x00000101u);
    IRInst* under = top->PreviousValueDef();
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under->SourceDef(1), xy);
    EXPECT_TRUE(sided->SourceDef(1)->IsIndexProjection());
}

// A constant read through a CBI projection reads the constant register the index names: a new
// constant load in the entry block when nothing there writes it.
TEST_F(IndexedPropagation, ConstantReadsLoadTheConstantTheIndexNames) {
    IRInst* read = b.Op(OP_ADD_V, {Projection(RK_CBI, Index(3)), x});
    b.Export(read, 0);
    b.Finish();
    const int32_t n = 3 + 8 + b.cfg->IndexedRangeSize(static_cast<int32_t>(scRegKindIndexingCode(RK_CBI)));
    InterpRegisters lane = Lane();
    lane[{RK_C, n}] = InterpVec::Of(F_ONE, F_ONE, F_TWO, F_TWO);
    const InterpRun before = scInterpret(b.cfg, lane);
    Propagate(b.cfg);
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    IRInst* c = read->SourceDef(1);
    ASSERT_EQ(c->Opcode(), OP_IR_LOAD_CONST);
    EXPECT_EQ(c->block, b.cfg->entryBlock);
    EXPECT_EQ(c->DestKind(), RK_C);
    EXPECT_EQ(c->Operand(0).number, n);
    EXPECT_EQ(scCompareRuns(before, scInterpret(b.cfg, lane), InterpTolerance::Exact), "");
    EXPECT_TRUE(before.exports[0].value.c[0].defined);
}

// With no TBI projection left, a fixed interpolant load of the entry block no longer holds its
// register: it leaves the fixed-register list and may go when unused. One still read through an
// index keeps it.
TEST_F(IndexedPropagation, InterpolantLoadsLetGoOfTheirRegistersOnceNoIndexNeedsThem) {
    for (bool indexed : {false, true}) {
        HarnessCompiler tc2;
        IrBuilder ib(tc2, true);
        IRInst* in = IRInst::New(OP_IR_LOAD_INTERP, tc2.compiler());
        in->SetOperandRegNumber(0, 5, RK_R);
        in->ops[0].select = SC_MASK_ALL;
        in->SetFlag(IRF_PHYSICAL_DEST);
        in->SetFlag(IRF_KEPT);
        ib.cfg->entryBlock->Append(in);
        ib.cfg->AddFixedRegInstr(in);
        IRInst* user = ib.Op(OP_ADD_V, {in, in});
        if (indexed) {
            IRInst* p = ib.Op(OP_IR_PROJECTION, {ib.Op(OP_FLT_TO_INT, {user})});
            p->SetOperandRegNumber(0, p->id, RK_TBI);
            user = ib.Op(OP_MOV_V, {p});
        }
        ib.Export(user, 0);
        ib.Finish();
        Propagate(ib.cfg);
        bool listed = false;
        for (uint32_t k = 0; k < ib.cfg->fixedRegInstrs->Count(); ++k) listed |= ib.cfg->fixedRegInstrs->PtrAt<IRInst>(k) == in;
        EXPECT_EQ(listed, indexed) << indexed;
        EXPECT_EQ(in->TestFlag(IRF_KEPT), indexed) << indexed;
        EXPECT_EQ(in->TestFlag(IRF_PHYSICAL_DEST), indexed) << indexed;
    }
}

}  // namespace
