/*
 * Exercises how IR instructions store their operands and count their uses, running small
 * hand-built instruction sequences through the real instruction methods. The fixture starts a
 * shader and a block; a test places definitions before their readers, links them, makes one edit
 * and then checks counts, operands and liveness. Links come in two kinds: StoreSourceDef only
 * writes the operand, so the test adds the use itself, while SetSourceDef with tracking also
 * updates counts and user lists. Many tests end by running the IR verifier, which compares that
 * bookkeeping with the whole graph, so counts must agree with the readers by then.
 */
#include <gtest/gtest.h>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

// GoogleTest constructs a new fixture for every test, so flags, epochs and register numbers set in
// one test cannot leak into another.
class IROperandTest : public ::testing::Test {
protected:
    void SetUp() override {
        cfg = tc.BeginShader();
        body = tc.NewBlock();
    }
    // Appends at the end of the block, so the order of calls is the program order. Tests that need
    // only a bare instruction call tc.NewInst directly and leave it out of the block.
    IRInst* Placed(int32_t opcode) {
        IRInst* i = tc.NewInst(opcode);
        body->Append(i);
        return i;
    }
    void ExpectSound() {
        auto faults = scVerifyIR(cfg);
        EXPECT_TRUE(faults.empty()) << scJoinMessages(faults);
    }
    // For graphs where a test has added a use that no instruction in the program accounts for; the
    // default check is kept for graphs whose counts match their readers.
    void ExpectSoundWithExtra() {
        IRVerifyOptions options;
        options.allowExtraUses = true;
        auto faults = scVerifyIR(cfg, options);
        EXPECT_TRUE(faults.empty()) << scJoinMessages(faults);
    }
    IrTestCompiler tc;
    CFG* cfg = nullptr;
    Block* body = nullptr;
};

TEST_F(IROperandTest, UseCountsAreMeasuredAgainstTheEpoch) {
    IRInst* d = Placed(OP_MOV_V);
    d->useCount = 3;
    cfg->useEpoch = 10;
    // Below the epoch a count reads as zero, and a new use makes it exactly one.
    EXPECT_TRUE(d->IsUnused(cfg->useEpoch));
    EXPECT_EQ(d->UseCount(cfg->useEpoch), 0);
    // The stale 3 is discarded rather than incremented: the count becomes 10 + 1 = 11, not 4.
    d->AddUse(cfg->useEpoch);
    EXPECT_EQ(d->useCount, 11);
    EXPECT_TRUE(d->HasOneUse(cfg->useEpoch));
    d->AddUse(cfg->useEpoch);
    EXPECT_TRUE(d->HasTwoUses(cfg->useEpoch));
    EXPECT_EQ(d->UseCount(cfg->useEpoch), 2);
    // After the decrement the raw count is 11, one use above the epoch, so only the flag can make
    // the unmarked test fail.
    d->SetFlag(IRF_NOT_SINGLE_USE);
    --d->useCount;
    EXPECT_FALSE(d->HasOneUnmarkedUse(cfg->useEpoch));

    // Raising the epoch past every count empties every instruction at once.
    cfg->useEpoch += 5 * tc.InstructionCounter();
    // The raw count is still 11; only the epoch moved, so no instruction had to be visited.
    EXPECT_TRUE(d->IsUnused(cfg->useEpoch));
    EXPECT_EQ(d->UseCount(cfg->useEpoch), 0);
}

TEST_F(IROperandTest, SingleUseTestIsEpochRelative) {
    IRInst* d = Placed(OP_MOV_V);
    IRInst* r = Placed(OP_MOV_V);
    cfg->useEpoch = 50;
    // StoreSourceDef does not count the use, so the AddUse that follows is needed for the verifier
    // to find d's count equal to its one reader.
    r->StoreSourceDef(1, d, tc.compiler());
    d->AddUse(cfg->useEpoch);
    // The raw count is 51; one use is what the epoch-relative test must see.
    EXPECT_NE(d->useCount, 1);
    EXPECT_TRUE(d->HasOneUse(cfg->useEpoch));
    ExpectSound();
}

TEST_F(IROperandTest, TrackedSetSourceDefMovesTheUse) {
    cfg->flags |= CFG_USER_LISTS;
    IRInst* a = Placed(OP_MOV_V);
    IRInst* b = Placed(OP_MOV_V);
    IRInst* r = Placed(OP_ADD_V);
    r->SetSourceDef(1, a, true, tc.compiler());
    r->SetSourceDef(2, a, true, tc.compiler());
    EXPECT_EQ(a->UseCount(0), 2);
    // The user list holds an entry per reading operand, not per reader: r reads a twice and is
    // listed twice.
    EXPECT_EQ(a->users->Count(), 2u);
    ExpectSound();
    // Replacing one of the two reads takes a from 2 uses to 1 and gives b its first.
    r->SetSourceDef(2, b, true, tc.compiler());
    EXPECT_EQ(a->UseCount(0), 1);
    EXPECT_EQ(b->UseCount(0), 1);
    ExpectSound();
}

TEST_F(IROperandTest, TrackedSetSourceDefLeavesAnUnlistingDefinitionAlone) {
    cfg->flags |= CFG_USER_LISTS;
    IRInst* a = Placed(OP_MOV_V);
    IRInst* b = Placed(OP_MOV_V);
    IRInst* r = Placed(OP_MOV_V);
    r->StoreSourceDef(1, a, tc.compiler());  // no bookkeeping: a does not list r
    a->useCount = 4;
    // The old definition loses a use only if it lists the reader. Since a does not list r, its
    // count stays at 4 instead of dropping to 3, while b still gains its use.
    r->SetSourceDef(1, b, true, tc.compiler());
    EXPECT_EQ(a->useCount, 4);
    EXPECT_EQ(b->UseCount(0), 1);
}

TEST_F(IROperandTest, OverflowOperandsAreMadeOneAtATime) {
    IRInst* r = tc.NewInst(OP_MIX);
    IRInst* d = tc.NewInst(OP_MOV_V);
    r->srcCount = 5;
    // Raising srcCount allocates nothing, and reading a source that has no storage yet gives null
    // instead of creating it.
    EXPECT_EQ(r->overflow, nullptr);
    EXPECT_EQ(r->SourceDef(6), nullptr);
    r->StoreSourceDef(6, d, tc.compiler());
    ASSERT_NE(r->overflow, nullptr);
    // Storing source 6 makes exactly one overflow entry, which starts with no register kind and an
    // identity swizzle; storing 7 adds the second.
    EXPECT_EQ(r->overflow->Count(), 1u);
    EXPECT_EQ(r->SourceDef(6), d);
    EXPECT_EQ(r->Operand(6).kind, RK_NONE);
    EXPECT_EQ(r->Swizzle(6), SC_SWIZZLE_IDENTITY);
    r->StoreSourceDef(7, d, tc.compiler());
    EXPECT_EQ(r->overflow->Count(), 2u);
}

TEST_F(IROperandTest, AppendSourceKeepsThePreviousValueLast) {
    IRInst* prevDef = Placed(OP_MOV_V);
    IRInst* extra = Placed(OP_MOV_V);
    IRInst* r = Placed(OP_ADD_V);
    r->SetPreviousValue(prevDef, false, tc.compiler());
    ASSERT_EQ(r->srcCount, 3);
    EXPECT_EQ(r->PreviousValueDef(), prevDef);
    EXPECT_EQ(r->Swizzle(3), SC_SWIZZLE_NONE);
    // A recognisable swizzle shows that the whole operand moves later, not just its definition.
    r->SetSwizzle(3, 0x00010203);
    // The new source takes slot 3, which is the value returned, and pushes the previous value to
    // slot 4. Slot 3 must get a fresh identity swizzle, not the one that was there.
    EXPECT_EQ(r->AppendSource(extra, tc.compiler()), 3);
    EXPECT_EQ(r->srcCount, 4);
    EXPECT_EQ(r->SourceDef(3), extra);
    EXPECT_EQ(r->Swizzle(3), SC_SWIZZLE_IDENTITY);
    EXPECT_EQ(r->PreviousValueDef(), prevDef);
    EXPECT_EQ(r->Swizzle(4), 0x00010203u);
    PreviousValue pv;
    r->GetPreviousValue(&pv);
    EXPECT_EQ(pv.def, prevDef);
    EXPECT_EQ(pv.swizzle, 0x00010203u);
    // Phi nodes take no appended sources.
    EXPECT_EQ(tc.NewInst(OP_IR_PHI_NODE)->AppendSource(extra, tc.compiler()), 0);
}

TEST_F(IROperandTest, ChangeOpcodeMovesThePreviousValueBehindTheNewSources) {
    IRInst* a = Placed(OP_MOV_V);
    IRInst* b = Placed(OP_MOV_V);
    IRInst* p = Placed(OP_MOV_V);
    IRInst* r = Placed(OP_ADD_V);
    r->StoreSourceDef(1, a, tc.compiler());
    r->StoreSourceDef(2, b, tc.compiler());
    r->SetPreviousValue(p, false, tc.compiler());
    r->SetSwizzle(3, 0x03030303);
    // The add has two fixed sources and the multiply-add three, so srcCount goes from 2 + 1 to 3 +
    // 1. Slot 3 is left empty for the caller to fill, and the previous value must stay last.
    r->ChangeOpcode(OP_MULADD_V, tc.compiler());
    EXPECT_EQ(r->srcCount, 4);
    EXPECT_EQ(r->SourceDef(1), a);
    EXPECT_EQ(r->SourceDef(2), b);
    EXPECT_EQ(r->SourceDef(3), nullptr);
    EXPECT_EQ(r->Operand(3).kind, RK_NONE);
    EXPECT_EQ(r->SourceDef(4), p);
    EXPECT_EQ(r->Swizzle(4), 0x03030303u);
    EXPECT_EQ(r->PreviousValueDef(), p);
    // And back down: the previous value follows the two sources again.
    r->ChangeOpcode(OP_ADD_V, tc.compiler());
    EXPECT_EQ(r->srcCount, 3);
    EXPECT_EQ(r->SourceDef(3), p);
    EXPECT_EQ(r->PreviousValueDef(), p);
}

TEST_F(IROperandTest, DeleteIfUnusedSparesKeptInstructions) {
    IRInst* k = Placed(OP_MOV_V);
    k->SetFlag(IRF_KEPT);
    EXPECT_TRUE(k->IsUnused(cfg->useEpoch));
    // Having no uses is not enough for deletion: the kept flag overrides it, and the false result
    // tells the caller that the instruction is still there.
    EXPECT_FALSE(k->DeleteIfUnused(tc.compiler(), false));
    EXPECT_TRUE(k->IsLive());
}

TEST_F(IROperandTest, LiteralLoadOfTheConstantFileStays) {
    IRInst* c = tc.IntLiteral(1, 2, 3, 4, RK_C, 3);
    IRInst* k = tc.IntLiteral(5);
    c->RemoveLiteralLoad(tc.compiler());
    // RemoveLiteralLoad leaves a literal made for RK_C in place, still live and still in the entry
    // block.
    EXPECT_TRUE(c->IsLive());
    EXPECT_EQ(c->block, cfg->entryBlock);
    k->Remove(false, tc.compiler());
    EXPECT_FALSE(k->IsLive());
    ExpectSound();
}

TEST_F(IROperandTest, PhiOperandsHaveNoModifiers) {
    IRInst* phi = tc.NewInst(OP_IR_PHI_NODE);
    phi->srcCount = 1;
    // The bits are written straight into the operand, so the accessors must be what masks them for
    // a phi. Code that reads the raw modifiers would see them.
    phi->Operand(1).modifiers = MOD_NEG | MOD_ABS;
    EXPECT_FALSE(phi->SourceNeg(1));
    EXPECT_FALSE(phi->SourceAbs(1));
    EXPECT_FALSE(phi->SourceHasModifier(1));
    IRInst* mov = tc.NewInst(OP_MOV_V);
    mov->Operand(1).modifiers = MOD_NEG;
    EXPECT_TRUE(mov->SourceNeg(1));
    EXPECT_FALSE(mov->SourceAbs(1));
}

TEST_F(IROperandTest, ReleaseUseDeletesWithItsPresubtractFeeder) {
    // a <- presub(x, y); releasing a's last reader's use removes a and the now unused presubtract.
    IRInst* x = Placed(OP_MOV_V);
    IRInst* y = Placed(OP_MOV_V);
    IRInst* pre = Placed(OP_IR_PRESUB_SUB);
    IRInst* a = Placed(OP_MOV_V);
    pre->StoreSourceDef(1, x, tc.compiler());
    pre->StoreSourceDef(2, y, tc.compiler());
    a->StoreSourceDef(1, pre, tc.compiler());
    x->AddUse(0);
    y->AddUse(0);
    pre->AddUse(0);
    a->AddUse(0);  // a reader outside the program
    ExpectSoundWithExtra();
    // The count of a falls from 1 to 0, so a is deleted and gives up its use of pre, which is
    // deleted in turn. The chain stops at x and y: they reach zero uses but, as plain moves, stay
    // live.
    a->ReleaseUse(tc.compiler());
    EXPECT_FALSE(a->IsLive());
    EXPECT_FALSE(pre->IsLive());
    EXPECT_TRUE(x->IsLive());
    EXPECT_TRUE(x->IsUnused(0));
    EXPECT_TRUE(y->IsUnused(0));
    ExpectSound();
}

TEST_F(IROperandTest, ReleaseUseTakesMixAndPresubtractFeedersTwoLevelsDeep) {
    // i <- mix(presub(x, y), z): the last use of i going removes all three.
    IRInst* x = Placed(OP_MOV_V);
    IRInst* y = Placed(OP_MOV_V);
    IRInst* z = Placed(OP_MOV_V);
    IRInst* pre = Placed(OP_IR_PRESUB_ADD);
    IRInst* mix = Placed(OP_MIX);
    IRInst* i = Placed(OP_MOV_V);
    // Pairs the untracked store with its use, so every link made here keeps counts and readers in
    // step.
    auto read = [this](IRInst* reader, int32_t n, IRInst* def) {
        reader->StoreSourceDef(n, def, tc.compiler());
        def->AddUse(cfg->useEpoch);
    };
    read(pre, 1, x);
    read(pre, 2, y);
    mix->srcCount = 2;
    read(mix, 1, pre);
    read(mix, 2, z);
    read(i, 1, mix);
    i->AddUse(cfg->useEpoch);
    i->ReleaseUse(tc.compiler());
    EXPECT_FALSE(i->IsLive());
    EXPECT_FALSE(mix->IsLive());
    EXPECT_FALSE(pre->IsLive());
    for (IRInst* leaf : {x, y, z}) {
        EXPECT_TRUE(leaf->IsLive());
        EXPECT_TRUE(leaf->IsUnused(cfg->useEpoch));
    }
    ExpectSound();
}

TEST_F(IROperandTest, ReleaseUseWithUserListsCountsEachSourceOnce) {
    // a <- (x, presub(x, y)), b <- x: a's last use going takes a and the presubtract, and x keeps
    // exactly b's use.
    cfg->flags |= CFG_USER_LISTS;
    IRInst* x = Placed(OP_MOV_V);
    IRInst* y = Placed(OP_MOV_V);
    IRInst* pre = Placed(OP_IR_PRESUB_SUB);
    IRInst* a = Placed(OP_ADD_V);
    IRInst* b = Placed(OP_MOV_V);
    IRInst* c = Placed(OP_MOV_V);
    pre->SetSourceDef(1, x, true, tc.compiler());
    pre->SetSourceDef(2, y, true, tc.compiler());
    a->SetSourceDef(1, x, true, tc.compiler());
    a->SetSourceDef(2, pre, true, tc.compiler());
    b->SetSourceDef(1, x, true, tc.compiler());
    c->SetSourceDef(1, a, true, tc.compiler());
    ExpectSound();
    // Clearing the source drops a's use but does not delete a, so it can be given another use and
    // released explicitly.
    c->SetSourceDef(1, nullptr, true, tc.compiler());
    a->AddUse(cfg->useEpoch);  // the use that is released below
    a->ReleaseUse(tc.compiler());
    EXPECT_FALSE(a->IsLive());
    EXPECT_FALSE(pre->IsLive());
    // x started with three uses, from pre, a and b. Deleting a and pre must take one each, 3 - 2 =
    // 1; releasing a source twice would also eat b's use.
    EXPECT_TRUE(x->HasOneUse(cfg->useEpoch));
    EXPECT_TRUE(y->IsUnused(cfg->useEpoch));
    EXPECT_EQ(x->users->Count(), 1u);
    ExpectSound();
}

TEST_F(IROperandTest, RegistersBindThroughTheTable) {
    IRInst* r = Placed(OP_ADD_V);
    r->SetSourceRegister(1, RK_R, 5, tc.compiler());
    VReg* reg = cfg->registerTable->Find(RK_R, 5);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(r->Operand(1).reg, reg);
    EXPECT_EQ(r->Operand(1).number, 1) << "a temporary's hardware number comes from the temporary counter";
    EXPECT_EQ(cfg->registerTable->Get(RK_R, 5), reg);
    r->AddSourceReg(reg, tc.compiler());
    EXPECT_EQ(r->srcCount, 3);
    // The register was added beyond the fixed sources, but it is not r's destination, so it counts
    // as an ordinary extra source.
    EXPECT_FALSE(r->TestFlag(IRF_PREVIOUS_VALUE));

    // The destination's own register added beyond the fixed sources is the previous value.
    IRInst* partial = Placed(OP_ADD_V);
    partial->SetOperandReg(0, reg);
    partial->AddSourceReg(reg, tc.compiler());
    EXPECT_EQ(partial->srcCount, 3);
    EXPECT_TRUE(partial->TestFlag(IRF_PREVIOUS_VALUE));
    VReg* other = cfg->registerTable->Get(RK_R, 6);
    // Like AppendSource, the insertion goes in front of the previous value, which moves from slot
    // 3 to slot 4.
    partial->InsertSourceReg(other, tc.compiler());
    EXPECT_EQ(partial->srcCount, 4);
    EXPECT_EQ(partial->Operand(3).reg, other);
    EXPECT_EQ(partial->Operand(4).reg, reg);
}

TEST_F(IROperandTest, SourceEditsAndTheirBookkeeping) {
    cfg->flags |= CFG_SSA | CFG_USER_LISTS;
    IRInst* d = Placed(OP_MOV_V);
    IRInst* r = Placed(OP_ADD_V);
    // In SSA form an edit from an instruction adds one more use than its reader.
    r->SetSourceFromInst(1, d, cfg, tc.compiler());
    EXPECT_TRUE(d->HasTwoUses(cfg->useEpoch));
    EXPECT_EQ(d->users->Count(), 1u);
    // Drops the additional use, 2 to 1, without clearing the operand: source 1 still reads d,
    // which is why the verifier accepts the remaining count.
    r->ReleaseSource(1, cfg);
    EXPECT_TRUE(d->HasOneUse(cfg->useEpoch));
    ExpectSound();

    // The target decides whether a source may be replaced; a refusal changes nothing.
    IRInst* other = Placed(OP_MOV_V);
    tc.acceptsSources = false;
    EXPECT_FALSE(r->TryReplaceSource(1, other, true, true, SC_SWIZZLE_XXXX, tc.compiler()));
    EXPECT_EQ(r->SourceDef(1), d);
    tc.acceptsSources = true;
    EXPECT_TRUE(r->TryReplaceSource(2, other, true, false, SC_SWIZZLE_XXXX, tc.compiler()));
    EXPECT_EQ(r->SourceDef(2), other);
    EXPECT_TRUE(r->SourceAbs(2));
    EXPECT_FALSE(r->SourceNeg(2));
    EXPECT_EQ(r->Swizzle(2), SC_SWIZZLE_XXXX);
    // A successful replacement does no bookkeeping, so the use and the user entry are added by
    // hand before verifying.
    other->AddUse(cfg->useEpoch);
    other->users->Push(reinterpret_cast<uintptr_t>(r));
    ExpectSound();

    // Channel queries over the sources.
    r->SetSwizzle(1, 0x04040400);
    r->SetSwizzle(2, 0x04040404);
    // Only source 1 has a 0 among its swizzle bytes, and no source has a 1, hence -1.
    EXPECT_EQ(r->FirstSourceReadingChannel(0), 1);
    EXPECT_EQ(r->FirstSourceReadingChannel(1), -1);
    IRInst* marked = Placed(OP_MOV_V);
    marked->SetFlag(IRF_MARKED_EXTRA);
    r->AppendSource(marked, tc.compiler());
    r->SetSwizzle(3, SC_SWIZZLE_WWWW);
    // The source is found through the flag on its definition, so the swizzle comes from source 3
    // and not from the two before it.
    EXPECT_EQ(r->MarkedExtraSourceSwizzle(), SC_SWIZZLE_WWWW);
    r->SetOperandRegNumber(0, 0, RK_CBI);
    EXPECT_EQ(r->OperandIndexingCode(0), 0x402u);
    // The kind is set on marked's destination but queried through r's source 3, which marked
    // defines.
    marked->SetOperandRegNumber(0, 0, RK_OLI);
    EXPECT_EQ(r->OperandIndexingCode(3), 0x101u);

    // Taken out while keeping counts: the user lists forget the reader, the counts stay.
    r->RemoveKeepUseCounts(tc.compiler());
    EXPECT_FALSE(r->IsLive());
    EXPECT_EQ(d->users->Count(), 0u);
    EXPECT_TRUE(d->HasOneUse(cfg->useEpoch));
}

TEST_F(IROperandTest, SaveAndRestoreState) {
    IRInst* a = Placed(OP_MOV_V);
    a->useCount = 7;
    IRInstState s;
    a->SaveState(&s, 3);
    a->useCount = 0;
    a->id = 99;
    a->RestoreState(&s);
    EXPECT_EQ(a->useCount, 7);
    EXPECT_NE(a->id, 99);
    // Restoring also empties the saved record, so a state has to be saved again before it can be
    // restored again.
    EXPECT_EQ(s.mask, 0u);
    EXPECT_EQ(s.id, 0);
}

}  // namespace
