// Facts an if's condition records in its two sides: that the tested value is zero or not, and
// what follows for the values that fed it.
#include <gtest/gtest.h>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/compare_kind.h"
#include "sc/opt/value_numbering.h"
#include "sc/opt/value_record.h"
#include "support/ir_gen.h"
#include "support/ir_test_compiler.h"

namespace {

class BranchFactsTest : public ::testing::Test {
protected:
    // Numbers the program, then records the facts of the if's condition.
    void Record(IrBuilder& b, IfHeaderBlock* h) {
        b.Finish();
        scNumberValues(b.cfg, tc.compiler());
        ValueRecord* r = scGetValueRecord(h->condition, 0x03020100u, 0, 0, tc.compiler());
        r->RecordBranchFacts();
    }
    int32_t Number(uint32_t bits) { return scValueNumbers(tc.compiler())->Literal(bits)->number; }
    // The record of inst in block's fact list; null when there is none.
    static const ValueRecord* FactOf(const Block* block, const IRInst* inst) {
        if (!block || !block->valueRecords) return nullptr;
        for (uint32_t k = 0; k < block->valueRecords->Count(); ++k) {
            auto* r = block->valueRecords->PtrAt<ValueRecord>(k);
            if (r->inst == inst) return r;
        }
        return nullptr;
    }
    static uint32_t FactCount(const Block* block) { return block && block->valueRecords ? block->valueRecords->Count() : 0; }
    // if (x == 0) a = 0 else a = y, with x and y inputs 0 and 1.
    struct ZeroOrY {
        IRInst *x, *zero, *fromY, *a;
    };
    static ZeroOrY IfZeroElseY(IrBuilder& b) {
        ZeroOrY r{};
        r.x = b.Input(0);
        IRInst* y = b.Input(1);
        r.zero = b.Literal(0, SC_LIT_INT);
        b.BeginIf(CMP_INT_EQ, r.x, nullptr);
        IRInst* a0 = b.Op(OP_MOV, {r.zero});
        b.Else();
        r.fromY = b.Op(OP_MOV, {y});
        b.EndIf();
        r.a = b.Phi(a0, r.fromY);
        return r;
    }
    IrTestCompiler tc;
};

TEST_F(BranchFactsTest, AZeroTestTellsEachSideWhetherTheValueIsZero) {
    // if (x == 0), x read as .xxxx: x.x is integer 0 in the then block, not zero in the else block.
    const struct {
        int32_t kind;
        int32_t thenFact, elseFact;  // the code on x.x; 0 means "equals the number stored"
    } cases[] = {{CMP_INT_EQ, 0, 4}, {CMP_EQ, 0, 4}, {CMP_INT_NE, 4, 0}, {CMP_NE, 4, 0}};
    for (const auto& c : cases) {
        IrTestCompiler local;
        IrBuilder b(local, true);
        IRInst* x = b.Input(0);
        IfHeaderBlock* h = b.BeginIf(c.kind, x, nullptr);
        b.Export(x, 0);
        b.Else();
        b.Export(x, 1);
        b.EndIf();
        b.Finish();
        scNumberValues(b.cfg, local.compiler());
        scGetValueRecord(h->condition, 0x03020100u, 0, 0, local.compiler())->RecordBranchFacts();
        const int32_t zero = scValueNumbers(local.compiler())->Literal(0)->number;
        const ValueRecord* onThen = FactOf(h->thenSide, x);
        const ValueRecord* onElse = FactOf(h->elseSide, x);
        ASSERT_TRUE(onThen && onElse) << c.kind;
        EXPECT_EQ(onThen->fact[0], c.thenFact) << c.kind;
        EXPECT_EQ(onElse->fact[0], c.elseFact) << c.kind;
        const ValueRecord* zeroSide = c.thenFact == 0 ? onThen : onElse;
        EXPECT_EQ(zeroSide->results.number[0], zero) << c.kind;
    }
}

// The simplifier records them while numbering the if's condition, with option 12 only.
TEST_F(BranchFactsTest, NumberingRecordsThemUnderTheOption) {
    for (bool on : {true, false}) {
        IrTestCompiler local;
        local.options.set(11);
        local.options.set(12, on);
        IrBuilder b(local, true);
        IRInst* x = b.Input(0);
        IfHeaderBlock* h = b.BeginIf(CMP_INT_EQ, x, nullptr);
        b.Export(x, 0);
        b.Else();
        b.Export(x, 1);
        b.EndIf();
        b.Finish();
        scNumberValues(b.cfg, local.compiler());
        const ValueRecord* onThen = FactOf(h->thenSide, x);
        const ValueRecord* onElse = FactOf(h->elseSide, x);
        if (!on) {
            EXPECT_EQ(onThen, nullptr);
            EXPECT_EQ(onElse, nullptr);
            continue;
        }
        ASSERT_TRUE(onThen && onElse);
        EXPECT_EQ(onThen->results.number[0], scValueNumbers(local.compiler())->Literal(0)->number);
        EXPECT_EQ(onElse->fact[0], 4);  // not zero
    }
}

TEST_F(BranchFactsTest, OtherConditionsAddNothing) {
    {
        // Greater is no zero test.
        IrBuilder b(tc, true);
        IRInst* x = b.Input(0);
        IfHeaderBlock* h = b.BeginIf(CMP_GT, x, nullptr);
        b.EndIf();
        Record(b, h);
        EXPECT_EQ(FactCount(h->thenSide), 0u);
    }
    {
        // The tested value is a literal, not a temporary.
        IrTestCompiler local;
        IrBuilder b(local, true);
        IfHeaderBlock* h = b.BeginIf(CMP_INT_EQ, b.Literal(5, SC_LIT_INT), nullptr);
        b.EndIf();
        b.Finish();
        scNumberValues(b.cfg, local.compiler());
        scGetValueRecord(h->condition, 0x03020100u, 0, 0, local.compiler())->RecordBranchFacts();
        EXPECT_EQ(FactCount(h->thenSide), 0u);
    }
}

TEST_F(BranchFactsTest, AnXorWithFiveTestedAgainstZeroTellsTheThenSideXIsFive) {
    IrBuilder b(tc, true);
    IRInst* x = b.Input(0);
    IRInst* v = b.Op(OP_XORi, {x, b.Literal(5, SC_LIT_INT)});
    IfHeaderBlock* h = b.BeginIf(CMP_INT_EQ, v, nullptr);
    b.Export(x, 0);
    b.EndIf();
    Record(b, h);
    const ValueRecord* onV = FactOf(h->thenSide, v);
    const ValueRecord* onX = FactOf(h->thenSide, x);
    ASSERT_TRUE(onV && onX);
    EXPECT_EQ(onV->results.number[0], Number(0));
    EXPECT_EQ(onX->results.number[0], Number(5));
    EXPECT_EQ(onX->fact[0], 0);
    EXPECT_EQ(FactOf(h->thenSide, x)->fact[1], 0) << "only channel x is read";
}

TEST_F(BranchFactsTest, APhiAtAnEarlierFooterTellsWhichSideThatIfTook) {
    // if (x == 0) a = 0 else a = y; if (a != 0) ...: where a is not zero it came from y, so the
    // first if took its else side and x is not zero there.
    IrBuilder b(tc, true);
    const ZeroOrY first = IfZeroElseY(b);
    IRInst* x = first.x;
    IRInst* a = first.a;
    IfHeaderBlock* second = b.BeginIf(CMP_INT_NE, a, nullptr);
    b.Export(a, 0);
    b.EndIf();
    Record(b, second);
    const ValueRecord* onX = FactOf(second->thenSide, x);
    ASSERT_TRUE(onX);
    EXPECT_EQ(onX->fact[0], 4);
    // The phi took operand 2 there.
    const ValueRecord* onPhi = FactOf(second->thenSide, a);
    ASSERT_TRUE(onPhi);
}

TEST_F(BranchFactsTest, APhiReadingAPhiOfAnEarlierFooterTellsWhatThatOneTook) {
    // if (x == 0) a = 0 else a = y; if (z == 0) {} else {}; p = phi(0, a); if (p != 0) ...: where p
    // is not zero it came from a, and a, not zero either, came from y.
    IrBuilder b(tc, true);
    const ZeroOrY first = IfZeroElseY(b);
    IRInst* a = first.a;
    IRInst* a1 = first.fromY;
    IRInst* z = b.Input(2);
    b.BeginIf(CMP_INT_EQ, z, nullptr);
    b.Else();
    b.EndIf();
    IRInst* p = b.Phi(first.zero, a);
    IfHeaderBlock* third = b.BeginIf(CMP_INT_NE, p, nullptr);
    b.Export(p, 0);
    b.EndIf();
    Record(b, third);
    const ValueRecord* onA = FactOf(third->thenSide, a);
    ASSERT_TRUE(onA) << "the earlier phi is told which operand it took";
    const ValueRecord* ofY = scInstValueRecord(a1);
    ASSERT_TRUE(ofY);
    EXPECT_EQ(onA->results.number[0], ofY->results.number[0]);
    // p has two records there: the tested value's (not zero) and the phi's (its value).
    const ValueRecord* onP = nullptr;
    for (uint32_t k = 0; k < FactCount(third->thenSide); ++k) {
        auto* r = third->thenSide->valueRecords->PtrAt<ValueRecord>(k);
        if (r->inst == p && r->fact[0] == 0) onP = r;
    }
    ASSERT_TRUE(onP);
    EXPECT_EQ(onP->results.number[0], ofY->results.number[0]) << "p is a, which is y";
    // p's footer closes the if on z: its else side was taken, z is not zero.
    const ValueRecord* onZ = FactOf(third->thenSide, z);
    ASSERT_TRUE(onZ);
    EXPECT_EQ(onZ->fact[0], 4);
}

}  // namespace
