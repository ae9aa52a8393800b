/*
 * Exercises the block kinds that give the shader IR its structure: loop headers and footers, if
 * regions, jumps, calls, barriers and subroutine ends. The tests build blocks straight into a
 * fresh graph and wire edges, side pointers and immediate dominators by hand, so a query sees just
 * the shape its test made. They cover what a constructor creates besides the block itself, what a
 * clone keeps or drops, and how region walks find their end. The last test sends one block of many
 * kinds through an assembler that writes down the visit each one asks for.
 */
#include <gtest/gtest.h>

#include <string>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/emit/assembler.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

// gtest constructs a new fixture for each test, so block numbers, registers and the while constant
// do not carry over from one test to the next. cfg is null until SetUp has begun the shader, and
// by then it already has an entry and an exit block.
class BlockKindsTest : public ::testing::Test {
protected:
    void SetUp() override { cfg = tc.BeginShader(); }
    Compiler* c() { return tc.compiler(); }
    IrTestCompiler tc;
    CFG* cfg = nullptr;
};

TEST_F(BlockKindsTest, WhileHeaderCountsWithMinusOneFromKI) {
    auto* loop = scNewBlock<LoopHeaderBlock>(c(), 0, nullptr, true);
    cfg->InsertBlockBefore(cfg->exitBlock, loop);
    IRInst* start = loop->loopInst;
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->Opcode(), OP_IR_WHILE_START);
    EXPECT_EQ(start->block, loop);
    // The loop instruction is the last one in the header, directly ahead of the exit marker.
    EXPECT_EQ(start->NextInst(), loop->exitMarker);
    EXPECT_EQ(start->DestKind(), RK_LOOP);
    EXPECT_EQ(start->Operand(1).kind, RK_KI);
    EXPECT_EQ(start->Operand(1).number, tc.whileConstNumber);
    // Every channel of the operand reads x, which is why the literal needs a value in x alone.
    EXPECT_EQ(start->Swizzle(1), SC_SWIZZLE_XXXX);
    IRInst* count = loop->LoopCountSource();
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->block, cfg->entryBlock);
    EXPECT_TRUE(count->LiteralChannelDefined(0));
    EXPECT_EQ(count->LiteralType(0), static_cast<uint32_t>(SC_LIT_INT));
    // Literals are stored as raw bits. The cast turns 0xffffffff back into -1, and the dump
    // checked at the end of this test prints the same bits in hex.
    EXPECT_EQ(static_cast<int32_t>(count->LiteralValue(0)), -1);
    EXPECT_EQ(loop->LoopCountValue(), -1);
    // A known count is not enough for literal bounds: this header answers -1 for its count and
    // still reports that it has none.
    EXPECT_FALSE(loop->HasLiteralBounds());
    EXPECT_EQ(loop->loopFooter->header, loop);
    EXPECT_EQ(loop->postLoopFooter->header, loop);
    EXPECT_STREQ(loop->KindName(), "LOOP_HEADER");
    EXPECT_NE(scDumpBlock(cfg->entryBlock).find("KI" + std::to_string(tc.whileConstNumber) + ".xyzw [x=i:0xffffffff]"),
              std::string::npos)
        << scDumpBlock(cfg->entryBlock);
}

// Follows a counted loop from its register to the bounds. The header refers to I3 by number, the
// register's first definition is the load, and the load's channels hold the numbers.
TEST_F(BlockKindsTest, CountedHeaderReadsTheIntegerConstant) {
    auto* loop = scNewBlock<LoopHeaderBlock>(c(), 3, nullptr, false);
    EXPECT_EQ(loop->loopInst->Opcode(), OP_IR_LOOP_START);
    EXPECT_EQ(loop->loopInst->Operand(1).kind, RK_I);
    EXPECT_EQ(loop->loopInst->Operand(1).number, 3);
    EXPECT_EQ(loop->LoopCounterNumber(), 3);
    // The constant's load (made with the register) gives count, initial value and step in x, y and z.
    VReg* i3 = cfg->registerTable->Find(RK_I, 3);
    ASSERT_NE(i3, nullptr);
    IRInst* load = i3->FirstDef();
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->Opcode(), OP_IR_LOAD_CONST);
    const uint32_t bounds[4] = {4, 10, 2, 0};
    // The literals are set after the header was built, so the queries below must reach the load
    // when they are called and cannot rely on something saved at construction.
    for (int32_t ch = 0; ch < 4; ++ch) load->SetLiteralChannel(ch, SC_LIT_INT, bounds[ch]);
    EXPECT_TRUE(loop->HasLiteralBounds());
    EXPECT_EQ(loop->LoopCountValue(), 4);
    EXPECT_EQ(loop->InitValue(), 10);
    EXPECT_EQ(loop->StepValue(), 2);
    // Four rounds from 10 in steps of 2 run with 10, 12, 14 and 16. The final value is the one
    // after the last step, 10 + 4 * 2 = 18.
    EXPECT_EQ(loop->FinalValue(), 18);
    // The flag changes the reported name only. Code that asks IsLoopHeader still treats a rep loop
    // as a loop.
    loop->repFlag = 1;
    EXPECT_STREQ(loop->KindName(), "REP_HEADER");
    EXPECT_TRUE(loop->IsLoopHeader());
}

// A cloned header keeps the flags that say what form of loop it is, but not the pieces that tie it
// to one particular loop.
TEST_F(BlockKindsTest, LoopHeaderCloneForgetsItsBounds) {
    auto* loop = scNewBlock<LoopHeaderBlock>(c(), 0, nullptr, false);
    loop->repFlag = 1;
    loop->countFromConstant = 1;
    Block* copy = loop->Clone(c());
    ASSERT_TRUE(copy->IsLoopHeader());
    auto* header = static_cast<LoopHeaderBlock*>(copy);
    EXPECT_EQ(header->initValue, 0x7ffffffe);
    EXPECT_EQ(header->step, 0x7ffffffe);
    EXPECT_TRUE(copy->flags & BLK_CLONED_LOOP_PART);
    EXPECT_EQ(header->repFlag, 1);
    EXPECT_EQ(header->countFromConstant, 1);
    // The copy has no loop instruction, no footer and an empty list, so whoever clones a loop has
    // to connect the copied parts afterwards.
    EXPECT_EQ(header->loopInst, nullptr);
    EXPECT_EQ(header->loopFooter, nullptr);
    EXPECT_FALSE(copy->HasInstructions());
    // A clone takes a number and an id of its own. Sharing the number would leave two blocks on
    // one bit of the graph's number vector.
    EXPECT_NE(copy->number, loop->number);
    EXPECT_NE(copy->id, loop->id);
    Block* footer = loop->loopFooter->Clone(c());
    EXPECT_TRUE(footer->IsLoopFooter());
    EXPECT_TRUE(footer->flags & BLK_CLONED_LOOP_PART);
    // The link is dropped in this direction too: a copied footer does not point back at the
    // source's header.
    EXPECT_EQ(static_cast<LoopFooterBlock*>(footer)->header, nullptr);
}

// MakeRegion builds header, then side and footer together and moves the condition into the header.
// The header's one edge leads to the then side; an else side is left to the caller.
TEST_F(BlockKindsTest, IfRegionWithoutThenSideMakesASimpleOne) {
    IRInst* cond = tc.NewInst(OP_IR_CMP1D);
    IfHeaderBlock* header = IfHeaderBlock::MakeRegion(cond, 5, nullptr, c());
    ASSERT_NE(header->thenSide, nullptr);
    EXPECT_TRUE(header->thenSide->IsSimple());
    EXPECT_TRUE(scHasEdge(header, header->thenSide));
    EXPECT_EQ(header->SuccessorCount(), 1);
    EXPECT_EQ(header->elseSide, nullptr);
    ASSERT_NE(header->footer, nullptr);
    EXPECT_STREQ(header->footer->KindName(), "IF_FOOTER");
    EXPECT_EQ(static_cast<IfFooterBlock*>(header->footer)->header, header);
    EXPECT_EQ(cond->block, header);
    // The condition ends the header, so instructions it depends on have to be placed ahead of it.
    EXPECT_EQ(cond->NextInst(), header->exitMarker);
    EXPECT_EQ(header->data, 5);
    // With no else side the walk answers the header itself, not null: that is the block from which
    // control would pass to the footer.
    EXPECT_EQ(header->ElseSideEnd(), header);

    // A then side supplied by the caller is used as it is, and it gains the header as its
    // predecessor.
    Block* given = tc.NewBlock();
    IfHeaderBlock* second = IfHeaderBlock::MakeRegion(tc.NewInst(OP_IR_CMP1D), 0, given, c());
    EXPECT_EQ(second->thenSide, given);
    EXPECT_EQ(given->Predecessor(0), second);
}

TEST_F(BlockKindsTest, IfRegionSidesAndDiamond) {
    IfHeaderBlock* h = IfHeaderBlock::MakeRegion(tc.NewInst(OP_IR_CMP1D), 0, nullptr, c());
    Block* elseSide = tc.NewBlock();
    // The elseSide pointer and the graph edge are separate facts. Both have to be set, since
    // setting the pointer does not link the blocks.
    h->elseSide = elseSide;
    scLinkBlocks(h, elseSide);
    scLinkBlocks(h->thenSide, h->footer);
    scLinkBlocks(elseSide, h->footer);
    // The shape is now complete: the header leads to two sides, and both of them lead to the
    // footer.
    EXPECT_TRUE(h->IsDiamond());
    EXPECT_EQ(h->ThenSideEnd(), h->thenSide);
    EXPECT_EQ(h->ElseSideEnd(), elseSide);
    bool isContinue = false;
    EXPECT_FALSE(h->GuardsBreakOrContinue(&isContinue));
    // A nested region on the then side is passed over through its footer; the walk ends before
    // this region's own footer.
    IfHeaderBlock* nested = IfHeaderBlock::MakeRegion(tc.NewInst(OP_IR_CMP1D), 0, nullptr, c());
    // The direct edge has to go first. Otherwise the then side would have two successors, the
    // footer and the nested header, and would no longer be a straight path for the walk to follow.
    scUnlinkBlocks(h->thenSide, h->footer);
    scLinkBlocks(h->thenSide, nested);
    scLinkBlocks(nested->thenSide, nested->footer);
    scLinkBlocks(nested->footer, h->footer);
    EXPECT_EQ(h->ThenSideEnd(), nested->footer);
    // The depth is set on the region's blocks as well as on the header; the then side and the
    // footer are looked at here.
    h->SetRegionDepth(2);
    EXPECT_EQ(h->thenSide->regionDepth, 2);
    EXPECT_EQ(h->footer->regionDepth, 2);

    // A then side that only jumps out of the loop.
    IfHeaderBlock* g = IfHeaderBlock::MakeRegion(tc.NewInst(OP_IR_CMP1D), 0, nullptr, c());
    Block* gElse = tc.NewBlock();
    g->elseSide = gElse;
    scLinkBlocks(g, gElse);
    scLinkBlocks(gElse, g->footer);
    // The jump gets null for both of its loop blocks. The query goes by the kind of block the then
    // side leads to, so no real loop is needed.
    auto* cont = scNewBlock<ContinueBlock>(c(), static_cast<Block*>(nullptr), static_cast<Block*>(nullptr));
    scLinkBlocks(g->thenSide, cont);
    // The return value says that the then side is a jump, and the out parameter says which one:
    // true for continue. It is worth reading only after a true answer.
    EXPECT_TRUE(g->GuardsBreakOrContinue(&isContinue));
    EXPECT_TRUE(isContinue);
}

// For this variant the constructor itself makes the then side and the footer. IsIfHeader is true
// for it as well, so code that must tell the two forms apart has to ask IsSVariant too.
TEST_F(BlockKindsTest, IfHeaderSHasItsOwnFooter) {
    IRInst* cond = tc.NewInst(OP_IR_CMP1S);
    auto* h = scNewBlock<IfHeaderSBlock>(c(), cond, 9);
    EXPECT_STREQ(h->KindName(), "IF_HEADER_S");
    EXPECT_TRUE(h->IsIfHeader() && h->IsSVariant());
    EXPECT_STREQ(h->footer->KindName(), "IF_FOOTER_S");
    EXPECT_TRUE(h->footer->IsIfFooter() && h->footer->IsSVariant());
    EXPECT_EQ(cond->block, h);
    EXPECT_TRUE(scHasEdge(h, h->thenSide));
    bool isContinue = false;
    EXPECT_FALSE(h->GuardsBreakOrContinue(&isContinue));
}

// Clone does not always return the kind it was called on. Copies of the first group are plain
// simple blocks, so casting one back to its source's type would be wrong; copies of the second
// group keep their kind.
TEST_F(BlockKindsTest, ClonesOfEntryLikeKindsAreSimple) {
    Block* any = scNewBlock<AnyBlock>(c());
    const Block* kinds[] = {
        cfg->entryBlock, cfg->exitBlock, any, scNewBlock<MirrorBlock>(c(), static_cast<AnyBlock*>(any)),
        scNewBlock<SubrEntryBlock>(c(), 1), scNewBlock<SubrExitBlock>(c()),
    };
    for (const Block* b : kinds) EXPECT_STREQ(b->Clone(c())->KindName(), "SIMPLE") << b->KindName();

    const Block* kept[] = {
        scNewBlock<BreakBlock>(c(), cfg->entryBlock, cfg->exitBlock),
        scNewBlock<BarrierBlock>(c(), tc.NewInst(OP_FENCE)),
        scNewBlock<CallBlock>(c(), 2, cfg->exitBlock),
        scNewBlock<InlineFuncEndBlock>(c(), 4),
    };
    for (const Block* b : kept) EXPECT_STREQ(b->Clone(c())->KindName(), b->KindName());
    auto* br = static_cast<BreakBlock*>(kept[0]->Clone(c()));
    // The copied break still names the source's two loop blocks. When a whole loop is copied,
    // these pointers have to be moved to the new loop separately.
    EXPECT_EQ(br->loopBlockA, cfg->entryBlock);
    EXPECT_EQ(br->loopBlockB, cfg->exitBlock);
    auto* barrier = static_cast<const BarrierBlock*>(kept[1]);
    EXPECT_EQ(barrier->FirstInst(), barrier->GetBarrierInstr());
    // The copy refers to the same barrier instruction as its source, not to a duplicate of it.
    EXPECT_EQ(static_cast<BarrierBlock*>(barrier->Clone(c()))->GetBarrierInstr(), barrier->GetBarrierInstr());
    // This is a checked downcast: it gives the block itself when the kind matches and null
    // otherwise, as the entry block shows.
    EXPECT_EQ(const_cast<Block*>(kept[3])->AsInlineFuncEnd(), kept[3]);
    EXPECT_EQ(cfg->entryBlock->AsInlineFuncEnd(), nullptr);
}

TEST_F(BlockKindsTest, AnyListsHoldEachDefinitionOnceAtTheEnd) {
    auto* any = scNewBlock<AnyBlock>(c());
    IRInst* a = tc.NewInst(OP_MOV_V);
    IRInst* b = tc.NewInst(OP_MOV_V);
    // Raw pushes skip the duplicate check, which lets the test set up the list a, b, a. Adding a
    // through the block then drops both old entries and appends one, leaving b, a.
    any->firstList->Push(reinterpret_cast<uintptr_t>(a));
    any->firstList->Push(reinterpret_cast<uintptr_t>(b));
    any->firstList->Push(reinterpret_cast<uintptr_t>(a));
    any->AddToFirstList(a);
    ASSERT_EQ(any->firstList->Count(), 2u);
    EXPECT_EQ(any->firstList->PtrAt<IRInst>(0), b);
    EXPECT_EQ(any->firstList->PtrAt<IRInst>(1), a);
    any->RemoveFromFirstList(a);
    EXPECT_EQ(any->firstList->Count(), 1u);
    any->AddToSecondList(b);
    // The index counts from zero, and -1 means the instruction is not in the list.
    EXPECT_EQ(any->IndexInSecondList(b), 0);
    EXPECT_EQ(any->IndexInSecondList(a), -1);
}

// declCursor names the last initial definition, and a new one goes right behind it. The move is
// added second but is not an initial definition, so the cursor stays on d1 and the order grows as
// d1, move; d1, d2, move; d1, d2, d3, move.
TEST_F(BlockKindsTest, InitialDefinitionsStayInCreationOrderAtTheTop) {
    EntryBlock* entry = static_cast<EntryBlock*>(cfg->entryBlock);
    IRInst* d1 = tc.NewInst(OP_IR_LOAD_CONST);
    IRInst* withSource = tc.NewInst(OP_MOV_V);
    IRInst* d2 = tc.NewInst(OP_IR_LOAD_VERTEX);
    IRInst* d3 = tc.NewInst(OP_IR_LOAD_INTERP);
    entry->AddInitialDef(d1);
    entry->AddInitialDef(withSource);
    entry->AddInitialDef(d2);
    entry->AddInitialDef(d3);
    EXPECT_EQ(entry->FirstInst(), d1);
    EXPECT_EQ(d1->NextInst(), d2);
    EXPECT_EQ(d2->NextInst(), d3);
    EXPECT_EQ(d3->NextInst(), withSource);
    EXPECT_EQ(entry->declCursor, d3);
    // The cursor steps back when the instruction it names goes.
    d3->Remove(false, c());
    EXPECT_EQ(entry->declCursor, d2);
    // The cursor must name an instruction still in the list, because the next definition is placed
    // behind it. Here d4 lands after d2 and so stays ahead of the move.
    IRInst* d4 = tc.NewInst(OP_IR_UNDEFINED);
    entry->AddInitialDef(d4);
    EXPECT_EQ(d2->NextInst(), d4);
    auto faults = scVerifyIR(cfg);
    EXPECT_TRUE(faults.empty()) << scJoinMessages(faults);
}

TEST_F(BlockKindsTest, EnclosingRegionHeaderSkipsClosedRegions) {
    auto* loop = scNewBlock<LoopHeaderBlock>(c(), 0, nullptr, false);
    IfHeaderBlock* inner = IfHeaderBlock::MakeRegion(tc.NewInst(OP_IR_CMP1D), 0, nullptr, c());
    Block* after = tc.NewBlock();
    // No dominator pass runs here, so the tree is set by hand. The block after the if hangs under
    // the if's footer, which is how the walk learns that the region is closed.
    loop->idom = cfg->entryBlock;
    inner->idom = loop;
    inner->thenSide->idom = inner;
    inner->footer->idom = inner;
    after->idom = inner->footer;
    EXPECT_EQ(inner->thenSide->EnclosingRegionHeader(), inner);
    // After the if region closed, the enclosing region is the loop.
    EXPECT_EQ(after->EnclosingRegionHeader(), loop);
    // A header does not enclose itself. Above the loop there is only the entry block, which opens
    // no region, so the answer is null.
    EXPECT_EQ(loop->EnclosingRegionHeader(), nullptr);
}

// Records which visit each block kind takes.
class RecordingAssembler final : public Assembler {
public:
    // The visits in call order, separated by single spaces, so one string comparison checks both
    // which visits came and their order.
    std::string seen;
    bool CheckStackDepth() override { return false; }
    void FinishProgram() override {}
    void BeginShader(AssemblerDriver*, int32_t, Compiler*) override {}
    void BeginAssembly() override {}
    void PrintStatistics() override {}
    uint32_t CodeSizeBytes() override { return 0; }
    void WriteProgram(uint32_t*, int32_t) override {}
    // The choice is made by the block: its EmitTo calls back the visit for its kind on this
    // object. The driver is null because the visits recorded here do not use it.
    bool VisitNode(Block* block) override { return block->EmitTo(this, nullptr); }
    // Blocks without a visit of their own arrive here. The two spellings keep the flag visible in
    // the record.
    bool AssembleList(IRInstList*, bool flag) override { return Note(flag ? "list+" : "list"); }
    void VisitAlu(IRInst*, int32_t, Compiler*) override {}
    void VisitExport(IRInst*, int32_t, Compiler*) override {}
    void VisitMove(IRInst*, int32_t, Compiler*) override {}
    void VisitAddressLoad(IRInst*, int32_t, Compiler*) override {}
    void VisitScalarKill(IRInst*, int32_t, Compiler*) override {}
    void VisitKill(IRInst*, int32_t, Compiler*) override {}
    void VisitVertexFetch(IRInst*, int32_t, Compiler*) override {}
    void VisitTextureFetch(IRInst*, int32_t, Compiler*) override {}
    bool VisitLoopHeader(Block*, IRInstList*, Compiler*) override { return Note("loop"); }
    bool VisitIfHeader(Block*, IRInstList*, Compiler*) override { return Note("if"); }
    bool VisitIfHeaderS(Block*, IRInstList*, Compiler*) override { return Note("ifS"); }
    // Answers false and records nothing, as VisitElse does, so a call to either would not show up
    // in the string.
    bool VisitGuardedJump(Block*, IRInstList*, bool*, AssemblerDriver*, Compiler*) override { return false; }
    bool VisitIfFooter(Block*, IRInstList*, Compiler*) override { return Note("endif"); }
    bool VisitIfFooterS() override { return Note("endifS"); }
    bool VisitLoopFooter(Block*, IRInstList*, Compiler*) override { return Note("endloop"); }
    bool VisitPostLoopFooter(Block*, IRInstList*, Compiler*) override { return Note("postloop"); }
    bool VisitBreak(Block*, IRInstList*, Compiler*) override { return Note("break"); }
    bool VisitContinue(Block*, IRInstList*, Compiler*) override { return Note("continue"); }
    bool VisitBarrier(Block*, IRInstList*, Compiler*) override { return Note("barrier"); }
    bool VisitCallBlock(Block*, IRInstList*, Compiler*) override { return Note("call"); }
    bool VisitSubrEntry(Block*, IRInstList*, Compiler*) override { return Note("subr"); }
    bool VisitSubrExit(Block*, IRInstList*, Compiler*) override { return Note("endsubr"); }
    void RecordConstWrites(IRInst*) override {}
    bool VisitElse(Block*, IRInstList*, Compiler*) override { return false; }
    void ReservedHook() override {}
    uintptr_t EmitIfJump(bool, int32_t, int32_t) override { return 0; }
    void EmitLoopStart(int32_t, bool) override {}
    void EmitLoopEnd(int32_t) override {}
    void EmitCall(int32_t) override {}
    void EmitReturn() override {}

private:
    bool Note(const char* what) {
        seen += seen.empty() ? what : std::string(" ") + what;
        return true;
    }
};

TEST_F(BlockKindsTest, EachKindTakesItsEmitterVisit) {
    auto* loop = scNewBlock<LoopHeaderBlock>(c(), 0, nullptr, false);
    IfHeaderBlock* ifh = IfHeaderBlock::MakeRegion(tc.NewInst(OP_IR_CMP1D), 0, nullptr, c());
    auto* ifs = scNewBlock<IfHeaderSBlock>(c(), tc.NewInst(OP_IR_CMP1S), 0);
    Block* flagged = tc.NewBlock();
    // A simple block with this flag set has its list assembled with true, which gives the closing
    // "list+".
    flagged->flags |= BLK_EMIT_FLAG;
    // The order here is the order of the words expected below; a kind added to one has to be added
    // at the same place in the other.
    Block* blocks[] = {
        cfg->entryBlock, loop, loop->loopFooter, loop->postLoopFooter, ifh, ifh->footer, ifs, ifs->footer,
        scNewBlock<BreakBlock>(c(), static_cast<Block*>(loop), static_cast<Block*>(loop->postLoopFooter)),
        scNewBlock<ContinueBlock>(c(), static_cast<Block*>(loop), static_cast<Block*>(loop->loopFooter)),
        scNewBlock<BarrierBlock>(c(), tc.NewInst(OP_FENCE)), scNewBlock<CallBlock>(c(), 0, nullptr),
        scNewBlock<SubrEntryBlock>(c(), 0), scNewBlock<SubrExitBlock>(c()), scNewBlock<AnyBlock>(c()), flagged,
    };
    RecordingAssembler emitter;
    for (Block* b : blocks) emitter.VisitNode(b);
    EXPECT_EQ(emitter.seen,
              "list loop endloop postloop if endif ifS endifS list break continue barrier call subr endsubr list list+");
}

}  // namespace
