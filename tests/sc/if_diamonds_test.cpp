// If-condition classification and phi-diamond if-conversion.
#include <gtest/gtest.h>

#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "support/ir_dump.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_verify.h"

namespace {

constexpr uint32_t F_ONE = 0x3f800000u, F_TWO = 0x40000000u, F_THREE = 0x40400000u;
constexpr uint32_t KEEP_BRANCH = 0x400;

struct Diamond {
    Block* before;
    IfHeaderBlock* header;
    IRInst* thenMove;
    IRInst* elseMove;
    IRInst* phi;
    IRInst* after;
};

// if (cond) r = y else r = z; after the footer w = r + r. cond: IR_CMP2 (kind < 8, b given) or
// IR_CMP1D of a.
Diamond Build(IrBuilder& b, int32_t kind, IRInst* a, IRInst* other, IRInst* y, IRInst* z) {
    Diamond d;
    d.before = b.current;
    d.header = b.BeginIf(kind, a, other);
    d.thenMove = b.Op(OP_MOV_V, {y});
    b.Else();
    d.elseMove = b.Op(OP_MOV_V, {z});
    b.EndIf();
    d.phi = b.Phi(d.thenMove, d.elseMove);
    d.after = b.Op(OP_ADD_V, {d.phi, d.phi});
    b.Export(d.after, 0);
    b.Finish();
    return d;
}

InterpRegisters Lane(uint32_t v) { return {{{IR_GEN_INPUT_KIND, 0}, InterpVec::Splat(v)}}; }

// The converted diamond's footer is left empty; the header's predecessor ends with the moves and
// the select, in footer order, and the result is what the branch gave.
TEST(PhiDiamond, ConvertedDiamondRunsInLineBeforeTheHeader) {
    HarnessCompiler tc;
    IrBuilder b(tc, true);
    IRInst* x = b.Input(0);
    IRInst* y = b.Op(OP_ADD_V, {x, x});
    IRInst* z = b.Op(OP_MUL_V, {x, x});
    Diamond d = Build(b, 2, x, b.Literal(F_ONE), y, z);
    const InterpRun before3 = scInterpret(b.cfg, Lane(F_THREE)), before0 = scInterpret(b.cfg, Lane(0));
    b.cfg->ConvertPhiDiamond(d.header);
    EXPECT_EQ(d.header->footer->FirstInst(), nullptr);
    // ... the condition as a set, then-move, else-move, the select, then the footer's own code.
    EXPECT_EQ(d.phi->Opcode(), OP_CNDE_V);
    EXPECT_EQ(d.after->block, d.before);
    EXPECT_EQ(d.after->PrevInst(), d.phi);
    EXPECT_EQ(d.phi->PrevInst(), d.elseMove);
    EXPECT_EQ(d.elseMove->PrevInst(), d.thenMove);
    EXPECT_EQ(d.thenMove->PrevInst()->Opcode(), OP_SETGT_V);
    b.cfg->RemoveEmptyRegions();
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    EXPECT_EQ(scCompareRuns(before3, scInterpret(b.cfg, Lane(F_THREE)), InterpTolerance::ZeroSign), "");
    EXPECT_EQ(scCompareRuns(before0, scInterpret(b.cfg, Lane(0)), InterpTolerance::ZeroSign), "");
}

struct KindCase {
    int32_t kind;
    bool converted;
    int32_t select;
};

// IR_CMP1D: the equality kinds become CNDE_V, the integer ones CNDE_INT; the ordered kinds are not
// a test against zero of the kind CNDE_V makes and stay branches.
TEST(PhiDiamond, CompareOfOneValueConvertsOnlyWhatTheSelectTests) {
    const KindCase cases[] = {{0, true, OP_CNDE_V}, {1, true, OP_CNDE_V}, {2, false, 0},
                              {5, false, 0},        {6, true, OP_CNDE_INT}, {7, true, OP_CNDE_INT}};
    for (const KindCase& k : cases) {
        SCOPED_TRACE(k.kind);
        HarnessCompiler tc;
        IrBuilder b(tc, true);
        IRInst* x = b.Input(0);
        IRInst* y = b.Op(OP_ADD_V, {x, x});
        IRInst* z = b.Op(OP_MUL_V, {x, x});
        Diamond d = Build(b, k.kind, x, nullptr, y, z);
        const InterpRun before = scInterpret(b.cfg, Lane(F_TWO));
        const InterpRun zero = scInterpret(b.cfg, Lane(0));
        b.cfg->ConvertPhiDiamond(d.header);
        EXPECT_EQ(d.phi->Opcode(), k.converted ? k.select : OP_IR_PHI_NODE);
        if (!k.converted) continue;
        b.cfg->RemoveEmptyRegions();
        EXPECT_EQ(scCompareRuns(before, scInterpret(b.cfg, Lane(F_TWO)), InterpTolerance::ZeroSign), "");
        EXPECT_EQ(scCompareRuns(zero, scInterpret(b.cfg, Lane(0)), InterpTolerance::ZeroSign), "");
    }
}

// Without CNDE_INT in the target's table the integer kinds stay branches; a condition of constants
// only is classified keep-branch and not converted; an extra instruction on a side blocks it.
TEST(PhiDiamond, RegionsThatStayBranches) {
    {
        HarnessCompiler tc;
        tc.opcodeTable = scOpcodeTable(OpcodeUnit::Vertex);
        IrBuilder b(tc, true);
        IRInst* x = b.Input(0);
        Diamond d = Build(b, 6, x, nullptr, b.Op(OP_ADD_V, {x, x}), b.Op(OP_MUL_V, {x, x}));
        ASSERT_EQ(tc.opcodeTable.Row(OP_CNDE_INT), nullptr);
        b.cfg->ConvertPhiDiamond(d.header);
        EXPECT_EQ(d.phi->Opcode(), OP_IR_PHI_NODE);
    }
    {
        HarnessCompiler tc;
        IrBuilder b(tc, true);
        IRInst* x = b.Input(0);
        Diamond d = Build(b, 2, b.Literal(F_ONE), b.Literal(F_TWO), x, x);
        GrowArray work(tc.IrPassArena(), 2);
        b.cfg->ClassifyIfCondition(d.header, &work, b.cfg->NewVisitStamp());
        EXPECT_NE(d.header->flags & KEEP_BRANCH, 0u);
        b.cfg->ConvertPhiDiamond(d.header);
        EXPECT_EQ(d.phi->Opcode(), OP_IR_PHI_NODE);
    }
    {
        HarnessCompiler tc;
        IrBuilder b(tc, true);
        IRInst* x = b.Input(0);
        IfHeaderBlock* h = b.BeginIf(2, x, b.Literal(F_ONE));
        IRInst* t = b.Op(OP_MOV_V, {x});
        b.Op(OP_MUL_V, {x, x});  // one instruction more than the moves
        b.Else();
        IRInst* e = b.Op(OP_MOV_V, {x});
        b.EndIf();
        IRInst* phi = b.Phi(t, e);
        b.Export(phi, 0);
        b.Finish();
        b.cfg->ConvertPhiDiamond(h);
        EXPECT_EQ(phi->Opcode(), OP_IR_PHI_NODE);
    }
}

// Headers in sequence, each region's condition reading the value the regions before it left, so that
// every cone holds the earlier ones. A condition computed from an interpolant and a derivative marks
// its header a flatten candidate: the second region's, and through the value it leaves every later
// one. The first region's condition reads neither and keeps its branch, and so does every region of
// the second program, which has no derivative at all.
TEST(IfConditions, ClassifiedByWhatEachConditionIsComputedFrom) {
    for (const bool withDerivative : {true, false}) {
        SCOPED_TRACE(withDerivative);
        HarnessCompiler tc;
        IrBuilder b(tc, true);
        IRInst* x = b.Input(0);
        IRInst* interp = b.Op(OP_IR_LOAD_INTERP);
        IRInst* mixed = b.Op(OP_ADD_V, {interp, withDerivative ? b.Op(OP_DSX_V, {x}) : x});
        IRInst* plain = b.Op(OP_MUL_V, {x, x});
        IRInst* values[] = {plain, mixed, plain, plain};
        std::vector<IfHeaderBlock*> headers;
        IRInst* carried = x;
        for (IRInst* v : values) {
            IRInst* read = b.Op(OP_ADD_V, {v, carried});
            headers.push_back(b.BeginIf(2, read, b.Literal(F_ONE)));
            IRInst* t = b.Op(OP_MOV_V, {carried});
            b.Else();
            IRInst* e = b.Op(OP_MOV_V, {read});
            b.EndIf();
            carried = b.Phi(t, e);
        }
        b.Export(carried, 0);
        b.Finish();
        b.cfg->ClassifyIfConditions();
        const bool flatten[] = {false, withDerivative, withDerivative, withDerivative};
        for (size_t i = 0; i < headers.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ((headers[i]->flags & BLK_FLATTEN_CANDIDATE) != 0, flatten[i]);
            EXPECT_EQ((headers[i]->flags & KEEP_BRANCH) != 0, !flatten[i]);
        }
    }
}

}  // namespace
