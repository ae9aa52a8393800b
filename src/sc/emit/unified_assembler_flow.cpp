// UnifiedAssembler: if and else regions, guarded breaks, hardware loops and the flow-control stack.
//
// Regions use the hardware's control-flow stack: a push, a jump over a side where no element is
// active, an else, a pop; under options 90 and 91 pushes and pops fold into neighbouring clause
// words. Jumps that target the next word are kept in the pending-patch list until that word is
// appended. Assumes structured regions with their header, side and footer links set.
#include <cstring>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/compare_kind.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/emit/unified_assembler.h"
#include "sc/ir/ir_opcodes.h"

namespace {

// With this option set, jumps and else words of pixel-stage if regions, and hardware loop starts,
// get valid-pixel mode. For one if region, kBlockNoValidPixel on its header turns the mode off
// again.
constexpr uint32_t kOptionValidPixel = 73;
// Lets an if footer raise the count of a CF_POP word that is already last in the program instead
// of appending another one.
constexpr uint32_t kOptionFoldPops = 90;
// Lets pushes, elses, pops and guarded exits become variants of the ALU clause word that precedes
// them, which saves a control-flow word each time.
constexpr uint32_t kOptionFoldClauses = 91;
constexpr uint32_t kFlagNoValidPixel = 12;      // IR flag 0x1000
constexpr uint32_t kBlockNeedsJump = 0x400;
constexpr uint32_t kBlockNoValidPixel = 0x8000;
constexpr int32_t kKindPred = 58;
constexpr uint32_t kBlockPredicated = 0x1000;
// Lets predicated regions leave out counter operations whose effect nothing reads, and merge the
// pops of regions that end together.
constexpr uint32_t kOptionPredicateShortcuts = 81;
constexpr uint32_t kFlagNewClause = 10;  // IR flag 0x400
constexpr uint32_t kSwizzleZero = 0x05050505u;  // the constant 0.0 in every channel
constexpr uint32_t kSwizzleOne = 0x06060606u;   // the constant 1.0 in every channel
constexpr uint32_t kFlagSetsPredicate = 19;  // IR flag 0x80000: sets the predicate, not predicated itself


// Maps a comparison to its logical opposite, so that applying it twice gives the start value
// again. Kind 2 (greater than) becomes 5 (less or equal), and 5 becomes 2. Kinds outside 0 to 7
// come back unchanged.
int32_t InverseCompareKind(int32_t k) {
    static const int32_t kInverse[8] = {1, 0, 5, 4, 3, 2, 7, 6};
    return k >= 0 && k < 8 ? kInverse[k] : k;
}


bool IsEmptyBlock(const Block* b) { return b && !b->HasInstructions(); }

}  // namespace

// Gives the instructions of a block the predicate select of the region around them: 0 for
// unpredicated, 3 to run where the nesting counter is zero, 2 for the inverted case. It has to run
// before AssembleList encodes the list.
void UnifiedAssembler::SetPredicateSelects(IRInstList* list, int32_t value) {
    for (IRListNode* n = list->First(); !list->IsEnd(n); n = n->next) {
        IRInst* i = static_cast<IRInst*>(n);
        int32_t k = i->Kind();
        if (!i->IsLive() || (k >= OPK_MIX && k <= OPK_PRESUB_BINARY) || k == OPK_PHI) continue;
        // Instructions that set the predicate stay unpredicated: a counter operation must also
        // reach the elements that are inactive now, or their nesting count would go wrong.
        i->predicateSelect = static_cast<uint8_t>(scIsPredSetOpcode(i->Opcode()) ? 0 : value);
    }
}

// ---- words ----

void UnifiedAssembler::PlainCfWord(uint32_t w[2], uint32_t inst) {
    w[0] = w[1] = 0;
    fields_->SetCfInst(w, inst);
    fields_->SetCfCond(w, 0);
    fields_->SetCfBarrier(w, 1);
}

// Returns the index of the push word, whose address is still 0. The caller keeps the index and
// passes it to PatchToNext once the matching pop is placed, so that the push can skip the whole
// region.
int32_t UnifiedAssembler::EmitPush() {
    RaiseStack(1);
    uint32_t w[2];
    PlainCfWord(w, CF_PUSH);
    int32_t index = static_cast<int32_t>(CfCount(currentProgram_));
    AppendCfWord(w);
    return index;
}

void UnifiedAssembler::EmitPop(uint32_t count) {
    LowerStack(1);
    uint32_t w[2];
    uint32_t index = CfCount(currentProgram_);
    PlainCfWord(w, CF_POP);
    fields_->SetCfPopCount(w, count);
    // The pop's address is the word after it, so a pop at word 9 continues at 10.
    fields_->SetCfAddr(w, index + 1);
    AppendCfWord(w);
}

int32_t UnifiedAssembler::EmitElse() {
    uint32_t w[2];
    PlainCfWord(w, CF_ELSE);
    int32_t index = static_cast<int32_t>(CfCount(currentProgram_));
    AppendCfWord(w);
    return index;
}

// Appends a jump whose address is still 0 and returns its index for PatchToNext or an explicit
// address. The clause is closed first so that pending instructions land ahead of the jump.
uintptr_t UnifiedAssembler::EmitIfJump(bool invert, int32_t conditionReg, int32_t unconditional) {
    CloseClause();
    uint32_t w[2] = {0, 0};
    fields_->SetCfConst(w, static_cast<uint32_t>(conditionReg));
    fields_->SetCfInst(w, CF_JUMP);
    // Condition 0 ignores the condition register; 2 and 3 are opposite tests of it. An S-variant
    // region uses one of them for its header jump and the other for its else jump.
    fields_->SetCfCond(w, unconditional ? 0u : invert ? 3u : 2u);
    fields_->SetCfBarrier(w, 1);
    uintptr_t index = CfCount(currentProgram_);
    AppendCfWord(w);
    return index;
}

// ---- if regions ----

// The predicate instruction that replaces an if header's comparison, not placed.
IRInst* UnifiedAssembler::MakeConditionInst(IRInst* compare) {
    static const int32_t kOpcodes[8] = {OP_PRED_SETE,  OP_PRED_SETNE, OP_PRED_SETGT, OP_PRED_SETGE,
                                        OP_PRED_SETGT, OP_PRED_SETGE, OP_PRED_SETEi, OP_PRED_SETNEi};
    // Kinds 4 and 5 have no opcode of their own and are made from 2 and 3 by exchanging the
    // operands: a < b is encoded as b > a, with b in source 1 and a in source 2. An unknown kind
    // is treated as 0, equality.
    int32_t k = scCompareKind(compare);
    if (k < 0 || k > 7) k = 0;
    bool swapped = k == 4 || k == 5;
    IRInst* n = IRInst::New(kOpcodes[k], compiler_);
    n->ops[0].kind = kKindPred;
    n->ops[0].number = 0;
    n->ops[0].select = SC_MASK_X;
    n->CopyOperandFrom(swapped ? 2 : 1, *compare, 1);
    const IROperand& second = compare->Operand(2);
    // A comparison with a missing second operand is a test against zero. The zero takes the slot
    // the operand would have had, so kind 5 on a alone becomes 0.0 >= a.
    if (compare->SourceCount() >= 2 && (second.def || second.reg)) {
        n->CopyOperandFrom(swapped ? 1 : 2, *compare, 2);
    } else {
        // The float constant 0.0 in every channel.
        n->Operand(swapped ? 1 : 2).Clear();
        n->Operand(swapped ? 1 : 2).select = kSwizzleZero;
    }
    n->srcCount = 2;
    n->ClearFlag(IRF_JOINED);
    n->SetFlag(kFlagSetsPredicate);
    return n;
}

// Puts the condition instruction in place of the comparison, in the comparison's group.
void UnifiedAssembler::ReplaceCondition(Block* header, IRInst* compare, IRInst* replacement) {
    // The flag moves to the block because the comparison is unlinked below, while the header and
    // else words are written later and look at the block.
    if (compare->TestFlag(kFlagNoValidPixel)) header->flags |= kBlockNoValidPixel;
    if (compare->IsLive() && compare->block == header) {
        // The replacement takes over the joined flag, which MakeConditionInst cleared, so the
        // group around the comparison keeps its extent. A comparison that is dead or lives in
        // another block has no group here, and the new instruction goes to the end of the header.
        if (compare->TestFlag(IRF_JOINED)) replacement->SetFlag(IRF_JOINED);
        header->InsertBefore(compare, replacement);
        compare->RemoveFromList();
    } else {
        header->Append(replacement);
    }
}

// Opens a region by saving the mask, setting the predicate in the header's clause and, if asked
// for, jumping over the then side. Every path through the unpredicated form leaves two entries on
// ifStack_ for VisitElse and VisitIfFooter.
bool UnifiedAssembler::VisitIfHeader(Block* block, IRInstList* list, Compiler*) {
    auto* h = static_cast<IfHeaderBlock*>(block);
    int32_t top = static_cast<int32_t>(*scArrayBack(predStack_));
    CloseClause();
    SetPredicateSelects(list, top);
    if (h->flags & kBlockPredicated) return VisitPredicatedIfHeader(h, list);
    if (h->condition) {
        IRInst* n = MakeConditionInst(h->condition);
        ReplaceCondition(h, h->condition, n);
        h->condition = n;
        CountStatistic(CFG::STAT_PREDICATE_INSTS);
    }
    int32_t push = Option(kOptionFoldClauses) ? -1 : EmitPush();
    AssembleList(list, (h->flags & BLK_EMIT_FLAG) != 0);
    CloseClause();
    if (Option(kOptionFoldClauses)) {
        Program& p = programs_[currentProgram_];
        uint32_t* last = p.cf.Count() ? p.cf.At(p.cf.Count() - 1) : nullptr;
        // A plain CF_ALU word can take the push into itself. The push index then stays -1, which
        // tells the footer that there is no push word to patch, and the stack depth is raised here
        // because EmitPush did not run.
        if (last && scIsAluClauseWord(*fields_, last) && fields_->GetCfAluInst(last) == CF_ALU) {
            fields_->SetCfAluInst(last, CF_ALU_PUSH_BEFORE);
            CountStatistic(CFG::STAT_FOLDED_FLOW);
            RaiseStack(1);
        } else {
            push = EmitPush();  // nothing to fold into
        }
    }
    int32_t jump = -1;
    if (h->flags & kBlockNeedsJump) {
        jump = static_cast<int32_t>(EmitIfJump(false, 0, 1));
        if (IsPixelStage() && Option(kOptionValidPixel) && !(h->flags & kBlockNoValidPixel))
            fields_->SetCfValidPixelMode(CfWord(jump, currentProgram_), 1);
    }
    // The pair is push index below, jump index on top; the footers pop in the opposite order.
    // Either one may be -1, which survives storage as a 32-bit pattern and the cast back to
    // int32_t.
    ifStack_->Push(static_cast<uint32_t>(push));
    ifStack_->Push(static_cast<uint32_t>(jump));
    return true;
}

// This variant branches on a condition register and leaves the mask stack alone, so no push is
// emitted and -1 fills the push slot of the pair. The header's code comes first, as it may compute
// the condition.
bool UnifiedAssembler::VisitIfHeaderS(Block* block, IRInstList* list, Compiler*) {
    auto* h = static_cast<IfHeaderBlock*>(block);
    AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
    IRInst* c = h->condition;
    // Kind 1 jumps on the plain test and everything else, a missing condition included, on the
    // inverted one. VisitElse picks exactly the other test in each case; the two expressions have
    // to be changed together.
    bool invert = !c || scCompareKind(c) != 1;
    IRInst* def = c ? c->SourceDef(1) : nullptr;
    int32_t reg = Assigned(def);
    int32_t jump = static_cast<int32_t>(EmitIfJump(invert, reg, 0));
    ifStack_->Push(static_cast<uint32_t>(-1));
    ifStack_->Push(static_cast<uint32_t>(jump));
    return true;
}

bool UnifiedAssembler::VisitElse(Block* ifHeader, IRInstList*, Compiler*) {
    auto* h = static_cast<IfHeaderBlock*>(ifHeader);
    Block* side = h->elseSide;
    if (!side) return false;
    // An empty else side that reaches the footer directly, or through one empty mirror block,
    // needs no else word. The header's jump then stays in the ifStack_ entry and the footer
    // patches it.
    if (!side->HasInstructions()) {
        Block* next = side->SuccessorCount() == 1 ? side->Successor(0) : nullptr;
        if (next == h->footer || (next && next->IsMirror() && IsEmptyBlock(next) && next->SuccessorCount() == 1 &&
                                  next->Successor(0) == h->footer))
            return false;
    }
    if (!h->IsSVariant() && (h->flags & kBlockPredicated)) return VisitPredicatedElse(h);
    uint32_t n = ifStack_->Count();
    // Points at the region's own pair without popping it: entry[0] is the push, entry[1] the jump
    // that the footer will patch. It is valid while nothing is pushed to ifStack_.
    GrowArray::Word* entry = ifStack_->Data() + n - 2;
    if (h->IsSVariant()) {
        CloseClause();
        IRInst* c = h->condition;
        IRInst* def = c ? c->SourceDef(1) : nullptr;
        // The else jump is appended before the header's jump is patched, so the header's jump
        // lands behind it. With the header jump at word 5 and the else jump at 7, word 5 goes to
        // 8, the first word of the else side, while the then side runs into 7 and leaves.
        int32_t jump = static_cast<int32_t>(EmitIfJump(c && scCompareKind(c) == 1, Assigned(def), 0));
        int32_t previous = static_cast<int32_t>(entry[1]);
        if (previous >= 0) PatchToNext(previous);
        entry[1] = static_cast<uint32_t>(jump);
        return true;
    }
    CloseClause();
    int32_t jump = static_cast<int32_t>(entry[1]);
    // Here the jump is patched before the else is appended, the reverse of the S variant: it must
    // land on the else word itself, or the mask would not be flipped for elements that skipped the
    // then side.
    if (jump >= 0) PatchToNext(jump);
    Program& p = programs_[currentProgram_];
    uint32_t* last = p.cf.Count() ? p.cf.At(p.cf.Count() - 1) : nullptr;
    // Folding needs an empty pending list. A pending jump targets the next word, and with the else
    // hidden inside the previous clause it would arrive after the flip and miss it.
    if (Option(kOptionFoldClauses) && last && scIsAluClauseWord(*fields_, last) &&
        fields_->GetCfAluInst(last) == CF_ALU && pendingPatches_->IsEmpty()) {
        fields_->SetCfAluInst(last, CF_ALU_ELSE_AFTER);
        CountStatistic(CFG::STAT_FOLDED_FLOW);
        entry[1] = static_cast<uint32_t>(-1);
    } else {
        int32_t e = EmitElse();
        entry[1] = static_cast<uint32_t>(e);
        if (IsPixelStage() && Option(kOptionValidPixel) && !(h->flags & kBlockNoValidPixel))
            fields_->SetCfValidPixelMode(CfWord(e, currentProgram_), 1);
    }
    return true;
}

// Ends a region by taking one entry off the mask stack, folded into the last word when possible,
// and then assembles the code that follows the region under the enclosing predicate select.
bool UnifiedAssembler::VisitIfFooter(Block* block, IRInstList* list, Compiler*) {
    const IsaFieldTable& t = *fields_;
    CloseClause();
    IfHeaderBlock* header = static_cast<IfFooterBlock*>(block)->header;
    if (header && (header->flags & kBlockPredicated)) return VisitPredicatedIfFooter(block, list);
    int32_t jump = static_cast<int32_t>(scArrayPop(ifStack_));
    int32_t push = static_cast<int32_t>(scArrayPop(ifStack_));
    if (jump >= 0) PatchToNext(jump);
    Program& p = programs_[currentProgram_];
    bool patchAtLimit = false;
    // A folded pop lies before the next word, so pending jumps pass over it and must pop for
    // themselves. If one of them already holds the highest pop count its instruction allows, the
    // fold is given up and a separate pop is emitted, where those jumps land.
    for (uint32_t i = 0; i < pendingPatches_->Count(); ++i) {
        const uint32_t* w = p.cf.At(pendingPatches_->At(i));
        if (!scIsAluClauseWord(t, w) && t.GetCfPopCount(w) >= scCfMaxPops(t.GetCfInst(w))) patchAtLimit = true;
    }
    uint32_t* last = p.cf.Count() ? p.cf.At(p.cf.Count() - 1) : nullptr;
    // An ALU clause can absorb two pops, going from CF_ALU to CF_ALU_POP_AFTER to
    // CF_ALU_POP2_AFTER. A third region ending at the same place needs a pop word.
    bool aluFold = last && Option(kOptionFoldClauses) && scIsAluClauseWord(t, last) &&
                   (t.GetCfAluInst(last) == CF_ALU || t.GetCfAluInst(last) == CF_ALU_POP_AFTER);
    // The count of a pop word may grow to 7, so 6 is the highest value that can still take another
    // pop.
    bool popFold = last && Option(kOptionFoldPops) && !scIsAluClauseWord(t, last) && t.GetCfInst(last) == CF_POP &&
                   t.GetCfPopCount(last) < 7;
    if (!patchAtLimit && (aluFold || popFold)) {
        LowerStack(1);
        // Example: an inner region ends with a pop at word 9 and its push is pending for word 10.
        // When the outer region ends there too, word 9 pops 2, and the inner push gets one more
        // pop because it skips word 9.
        for (uint32_t i = 0; i < pendingPatches_->Count(); ++i) {
            uint32_t* w = p.cf.At(pendingPatches_->At(i));
            t.SetCfPopCount(w, t.GetCfPopCount(w) + 1);
        }
        if (popFold) {
            t.SetCfPopCount(last, t.GetCfPopCount(last) + 1);
            CountFoldedPop();
        } else {
            t.SetCfAluInst(last, t.GetCfAluInst(last) == CF_ALU ? CF_ALU_POP_AFTER : CF_ALU_POP2_AFTER);
            CountStatistic(CFG::STAT_FOLDED_FLOW);
        }
    } else {
        EmitPop(1);
    }
    // The region's own push is made pending only after the pop is placed. It therefore lands
    // behind the pop and does not receive the extra count given out above.
    if (push >= 0) PatchToNext(push);
    SetPredicateSelects(list, static_cast<int32_t>(*scArrayBack(predStack_)));
    AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
    return true;
}

bool UnifiedAssembler::VisitIfFooterS() {
    CloseClause();
    int32_t jump = static_cast<int32_t>(scArrayPop(ifStack_));
    // Drops the -1 that VisitIfHeaderS stored in the push slot, so that the enclosing region's
    // pair is on top again.
    scArrayPop(ifStack_);
    if (jump >= 0) PatchToNext(jump);
    return true;
}

bool UnifiedAssembler::VisitGuardedJump(Block* ifHeader, IRInstList* list, bool* continueFlag, AssemblerDriver*,
                                        Compiler*) {
    auto* h = static_cast<IfHeaderBlock*>(ifHeader);
    // The then side must lead straight to the break or continue block; without one nothing is
    // emitted and false is returned.
    Block* k = h->thenSide ? h->thenSide->Successor(0) : nullptr;
    if (!k) return false;
    bool isContinue = *continueFlag;
    IRInst* c = h->condition;
    IRInst* r = nullptr;
    IRInst* s = nullptr;
    if (c) {
        // A value compared for equality with itself, under the same swizzle and modifiers, is
        // taken as always true. No condition is built, r and s stay null, and the exit is emitted
        // without a push or pop.
        bool selfEqual = c->SourceCount() == 2 && c->SourceDef(1) && c->SourceDef(1) == c->SourceDef(2) &&
                         c->Swizzle(1) == c->Swizzle(2) && c->SourceNeg(1) == c->SourceNeg(2) &&
                         c->SourceAbs(1) == c->SourceAbs(2) && scCompareKind(c) == 0;
        bool predicated = (h->flags & kBlockPredicated) != 0;
        if (!selfEqual) {
            r = predicated ? MakePredicatedCondition(c) : MakeConditionInst(c);
            // r holds the original test and s the opposite one. The kind is changed in the
            // comparison itself, so r must be built first. For a > b, r becomes SETGT(a, b) and s
            // becomes SETGE(b, a).
            scSetCompareKind(c, InverseCompareKind(scCompareKind(c)));
            s = predicated ? MakePredicatedCondition(c) : MakeConditionInst(c);
        }
        if (c->TestFlag(kFlagNoValidPixel)) h->flags |= kBlockNoValidPixel;
        if (c->IsLive()) c->RemoveFromList();
        h->condition = nullptr;
    }
    int32_t top = static_cast<int32_t>(*scArrayBack(predStack_));
    SetPredicateSelects(list, top);
    CloseClause();
    auto* loop = static_cast<LoopHeaderBlock*>(
        k->IsBreak() ? static_cast<BreakBlock*>(k)->loopBlockA : static_cast<ContinueBlock*>(k)->loopBlockA);
    bool footerEmpty = loop && loop->loopFooter && !loop->loopFooter->HasInstructions();
    bool predicatedHeader = (h->flags & kBlockPredicated) != 0;
    bool predicatedLoop = loop && (loop->flags & kBlockPredicated) != 0;
    // The exit can fold into the clause word when no predicated region is involved. A continue
    // also needs an empty loop footer, because VisitContinue repeats the footer's instructions
    // ahead of the jump and the folded form has no place for them.
    if (Option(kOptionFoldClauses) && r && top == 0 && !predicatedHeader && !predicatedLoop &&
        (k->IsBreak() || footerEmpty)) {
        // The depth is raised for the folded exit and lowered again below, so the recorded maximum
        // covers it although no push word exists.
        RaiseStack(1);
        AssembleList(&k->insts, (k->flags & BLK_EMIT_FLAG) != 0);
        CloseClause();
        // The folded clause carries the inverted test s, while the push form below uses r.
        // Flushing and closing then make this clause the last word, which is the one rewritten as
        // a break or continue.
        h->Append(s);
        AssembleList(list, (h->flags & BLK_EMIT_FLAG) != 0);
        FlushGroup();
        CloseClause();
        Program& p = programs_[currentProgram_];
        fields_->SetCfAluInst(p.cf.At(p.cf.Count() - 1), isContinue ? CF_ALU_CONTINUE : CF_ALU_BREAK);
        CountStatistic(CFG::STAT_PREDICATE_INSTS);
        CountStatistic(CFG::STAT_FOLDED_FLOW);
        LowerStack(1);
        return true;
    }
    int32_t push = -1;
    // In a predicated header the test goes to the head of the exit block and raises the counter
    // where it fails. Select 3 then makes the exit's counter write act where the test held; the
    // pop further down takes that level off again.
    if (r && predicatedHeader) {
        InsertPredicateInst(k, r);
        predStack_->Push(3);
    } else if (r) {
        push = EmitPush();
        h->Append(r);
        AssembleList(list, (h->flags & BLK_EMIT_FLAG) != 0);
        FlushGroup();
        CloseClause();
        CountStatistic(CFG::STAT_PREDICATE_INSTS);
    }
    if (isContinue)
        VisitContinue(k, &k->insts, compiler_);
    else
        VisitBreak(k, &k->insts, compiler_);
    if (!r) return true;
    if (predicatedHeader) {
        scArrayPop(predStack_);
        IRInst* pop = NewCounterInst(OP_PRED_SET_POP, true);
        pop->SetSwizzle(2, kSwizzleOne);
        EmitCounterPop(pop);
        return true;
    }
    EmitPop(1);
    PatchToNext(push);
    return true;
}

// ---- loops ----

void UnifiedAssembler::AppendLoopStart(int32_t constant, bool secondForm, bool noCounter, bool validPixel) {
    CloseClause();
    uint32_t w[2];
    PlainCfWord(w, noCounter ? CF_LOOP_START_DEFAULT : secondForm ? CF_LOOP_START_SECOND : CF_LOOP_START);
    fields_->SetCfConst(w, static_cast<uint32_t>(constant));
    fields_->SetCfValidPixelMode(w, validPixel);
    AppendCfWord(w);
    // Pushed after the append, so the value is the index of the first body word and the start word
    // itself sits one below it. VisitLoopFooter relies on both.
    loopStarts_->Push(CfCount(currentProgram_));
}

void UnifiedAssembler::AppendLoopExit(uint32_t pops, bool isContinue) {
    uint32_t w[2];
    PlainCfWord(w, isContinue ? CF_LOOP_CONTINUE : CF_LOOP_BREAK);
    fields_->SetCfPopCount(w, pops);
    uint32_t index = CfCount(currentProgram_);
    AppendCfWord(w);
    // The exit's address is unknown until the loop end is placed, so its index goes to the list of
    // the innermost loop.
    if (!loopStack_->IsEmpty()) reinterpret_cast<GrowArray*>(*scArrayBack(loopStack_))->Push(index);
}

bool UnifiedAssembler::VisitLoopHeader(Block* block, IRInstList* list, Compiler*) {
    auto* l = static_cast<LoopHeaderBlock*>(block);
    bool validPixel = IsPixelStage() && Option(kOptionValidPixel);
    Arena* arena = Ctx()->IrPassArena();
    // Each loop, predicated or not, gets a fresh exit list. It stays on loopStack_ past the loop
    // footer until VisitPostLoopFooter removes it.
    loopStack_->Push(reinterpret_cast<uintptr_t>(new (arena) GrowArray(arena, 2)));
    int32_t top = static_cast<int32_t>(*scArrayBack(predStack_));
    SetPredicateSelects(list, top);
    if (l->flags & kBlockPredicated) {
        // A jump-back loop: the counter is pushed where the loop is inactive.
        l->Append(NewCounterInst(OP_PRED_SETE_PUSH_V, top != 0));
        CountStatistic(CFG::STAT_PREDICATE_INSTS);
        AssembleList(list, (l->flags & BLK_EMIT_FLAG) != 0);
        CloseClause();
        loopStarts_->Push(CfCount(currentProgram_));
        predStack_->Push(3);
        // The start index was recorded before this push, so the push is encoded anew in each
        // iteration and its matching pop stands in VisitPredicatedLoopFooter. The second
        // predStack_ entry is removed there as well.
        if (l->ownPredicateLevel) {
            // A level of its own, inside the jump back: a break leaves it one step further.
            EmitCounterPop(NewCounterInst(OP_PRED_SETE_PUSH_V, true));
            predStack_->Push(3);
        }
        return true;
    }
    // A hardware loop is counted as four stack levels; VisitLoopFooter lowers by the same four,
    // and the two numbers must stay equal.
    RaiseStack(4);
    AssembleList(list, (l->flags & BLK_EMIT_FLAG) != 0);
    if (l->whileFlag)
        AppendLoopStart(host_->DefaultLoopConstant(), false, true, validPixel);
    else
        AppendLoopStart(l->LoopCounterNumber(), l->secondForm != 0, false, validPixel);
    return true;
}

bool UnifiedAssembler::VisitLoopFooter(Block* block, IRInstList* list, Compiler*) {
    auto* f = static_cast<LoopFooterBlock*>(block);
    LoopHeaderBlock* l = f->header;
    if (l && (l->flags & kBlockPredicated)) return VisitPredicatedLoopFooter(block, list);
    LowerStack(4);
    SetPredicateSelects(list, static_cast<int32_t>(*scArrayBack(predStack_)));
    AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
    uint32_t start = static_cast<uint32_t>(scArrayPop(loopStarts_));
    CloseClause();
    uint32_t w[2];
    PlainCfWord(w, CF_LOOP_END);
    // The end word repeats the constant chosen for the start word: the default one for a while
    // loop or a missing header, otherwise the loop's own counter.
    fields_->SetCfConst(w, static_cast<uint32_t>(!l || l->whileFlag ? host_->DefaultLoopConstant() : l->LoopCounterNumber()));
    fields_->SetCfAddr(w, start);
    // The index is taken after the clause is closed. Taken earlier, it could name a footer clause
    // instead of the loop end, and the exits would be sent there.
    uint32_t end = CfCount(currentProgram_);
    if (!loopStack_->IsEmpty()) {
        // Breaks and continues go to the loop end.
        auto* exits = reinterpret_cast<GrowArray*>(*scArrayBack(loopStack_));
        for (uint32_t i = 0; i < exits->Count(); ++i) fields_->SetCfAddr(CfWord(static_cast<int32_t>(exits->At(i)), currentProgram_), end);
    }
    AppendCfWord(w);
    // The start word must be able to skip the loop. Example: start at word 4, body from 5, loop
    // end at 12. The end jumps back to 5, breaks and continues go to 12, and word 4 is patched to
    // 13.
    PatchToNext(static_cast<int32_t>(start) - 1);
    return true;
}

bool UnifiedAssembler::VisitPostLoopFooter(Block* block, IRInstList* list, Compiler*) {
    SetPredicateSelects(list, static_cast<int32_t>(*scArrayBack(predStack_)));
    AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
    if (!loopStack_->IsEmpty()) scArrayPop(loopStack_);
    return true;
}

bool UnifiedAssembler::VisitBreak(Block* block, IRInstList* list, Compiler*) {
    CloseClause();
    auto* loop = static_cast<LoopHeaderBlock*>(static_cast<BreakBlock*>(block)->loopBlockA);
    if (loop && (loop->flags & kBlockPredicated)) return VisitPredicatedExit(block, list, loop);
    AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
    CloseClause();
    AppendLoopExit(0, false);
    return true;
}

bool UnifiedAssembler::VisitContinue(Block* block, IRInstList* list, Compiler*) {
    CloseClause();
    auto* loop = static_cast<LoopHeaderBlock*>(static_cast<ContinueBlock*>(block)->loopBlockA);
    if (loop && (loop->flags & kBlockPredicated)) return VisitPredicatedExit(block, list, loop);
    AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
    // The footer's work runs before the jump back.
    if (loop && loop->loopFooter) AssembleList(&loop->loopFooter->insts, false);
    CloseClause();
    AppendLoopExit(0, true);
    return true;
}

// ---- subroutines ----

namespace {

// Value kept for a key in a list of (key, value) word pairs; `fallback` when absent.
int32_t PairValue(GrowArray* list, const void* key, int32_t fallback) {
    for (uint32_t i = 0; i + 1 < list->Count(); i += 2) {
        if (list->At(i) == reinterpret_cast<uintptr_t>(key)) return static_cast<int32_t>(list->At(i + 1));
    }
    return fallback;
}

void SetPairValue(GrowArray* list, const void* key, int32_t value) {
    // An existing key is overwritten in place, so a key occurs at most once and PairValue can stop
    // at its first match.
    for (uint32_t i = 0; i + 1 < list->Count(); i += 2) {
        if (list->At(i) == reinterpret_cast<uintptr_t>(key)) {
            list->Data()[i + 1] = static_cast<uint32_t>(value);
            return;
        }
    }
    list->Push(reinterpret_cast<uintptr_t>(key));
    list->Push(static_cast<uint32_t>(value));
}

}  // namespace

bool UnifiedAssembler::VisitCallBlock(Block* block, IRInstList* list, Compiler*) {
    auto* c = static_cast<CallBlock*>(block);
    // The callee runs with the deepest stack of any of its calls below it.
    RaiseStack(1);
    // The depth is compared while the extra level is raised, so the callee's base includes the
    // level used by the call. With calls at 2 and 5 the entry keeps 5, whichever is visited first.
    if (c->subroutine && base_ + depth_ > PairValue(subrBases_, c->subroutine, 0))
        SetPairValue(subrBases_, c->subroutine, base_ + depth_);
    LowerStack(1);
    AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
    CloseClause();
    uint32_t w[2];
    PlainCfWord(w, CF_CALL);
    // Holds the callee's start if VisitSubrEntry has already run for this call. Otherwise the
    // address is filled in later through the index kept in callWords_.
    fields_->SetCfAddr(w, static_cast<uint32_t>(c->firstField));
    fields_->SetCfCallCount(w, static_cast<uint32_t>(c->callCount));
    SetPairValue(callWords_, c, static_cast<int32_t>(CfCount(currentProgram_)));
    AppendCfWord(w);
    return true;
}

bool UnifiedAssembler::VisitSubrEntry(Block* block, IRInstList* list, Compiler*) {
    auto* e = static_cast<SubrEntryBlock*>(block);
    // Uses the depths recorded by the calls visited so far; a call that is visited after this
    // entry has not contributed yet.
    base_ = PairValue(subrBases_, e, 0);
    int32_t start = static_cast<int32_t>(CfCount(currentProgram_));
    for (uint32_t i = 0; e->callers && i < e->callers->Count(); ++i) {
        auto* c = e->callers->PtrAt<CallBlock>(i);
        c->firstField = start;
        // -1 marks a call whose word is not emitted yet, since 0 is a valid index. Such a call
        // picks up its address from firstField; a word that exists is patched to the next word,
        // where the subroutine begins.
        int32_t word = PairValue(callWords_, c, -1);
        if (word < 0)
            forwardCall_ = true;
        else
            PatchToNext(word);
    }
    AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
    CloseClause();
    return true;
}

bool UnifiedAssembler::VisitSubrExit(Block* block, IRInstList* list, Compiler*) {
    AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
    CloseClause();
    uint32_t w[2];
    PlainCfWord(w, CF_RETURN);
    AppendCfWord(w);
    return true;
}

// ---- predicated regions ----
//
// A region the earlier passes marked predicated (block flag 0x1000) keeps a per-element nesting
// counter in channel w of the predicate save register: the push forms raise it where the condition
// fails, PRED_SET_INV flips it for the else side, PRED_SET_POP lowers it; every instruction of the
// region reads the predicate through its predicate select.

IRInst* UnifiedAssembler::PredicateSaveRegister() {
    // Created on first use and then shared by all predicated regions and loops, since they all
    // count in the same channel.
    if (!predSave_) {
        predSave_ = IRInst::New(OP_IR_LOAD_TEMP, compiler_);
        predSave_->SetOperandRegNumber(0, host_->AllocTempRegister(), RK_R);
        predSave_->ops[0].select = SC_MASK_ALL;
        predSave_->destCount = 1;
    }
    return predSave_;
}

// A new instruction of the opcode writing the save register's w; source 1 its w (or 0.0 when
// `fromCounter` is false), source 2 as the caller sets it.
IRInst* UnifiedAssembler::NewCounterInst(int32_t opcode, bool fromCounter) {
    IRInst* save = PredicateSaveRegister();
    IRInst* n = IRInst::New(opcode, compiler_);
    n->SetOperandRegNumber(0, save->ops[0].number, RK_R);
    n->ops[0].select = SC_MASK_W;
    n->destCount = 1;
    n->ClearFlag(IRF_JOINED);
    // An outermost region passes false and starts from 0.0, so it does not depend on what the
    // register held before. That is why an outermost region may end without lowering the counter.
    if (fromCounter) {
        n->SetSourceDef(1, save, false, compiler_);
        n->SetSwizzle(1, SC_SWIZZLE_WWWW);
    } else {
        n->Operand(1).Clear();
        n->SetSwizzle(1, kSwizzleZero);
    }
    n->Operand(2).Clear();
    n->SetSwizzle(2, kSwizzleZero);
    n->srcCount = 2;
    return n;
}

IRInst* UnifiedAssembler::MakePredicatedCondition(IRInst* compare) {
    static const int32_t kOpcodes[8] = {OP_PRED_SETE_PUSH_V,  OP_PRED_SETNE_PUSH_V, OP_PRED_SETGT_PUSH_V,
                                        OP_PRED_SETGE_PUSH_V, OP_PRED_SETGT_PUSH_V, OP_PRED_SETGE_PUSH_V,
                                        OP_PRED_SETE_PUSHi,   OP_PRED_SETNE_PUSHi};
    int32_t k = scCompareKind(compare);
    if (k < 0 || k > 7) k = 0;
    // A predStack_ top of 0 means no enclosing predicated region, so the count starts from zero;
    // otherwise it builds on the saved value. Source 1 is thereby taken, and the tested value goes
    // into source 2.
    bool nested = static_cast<int32_t>(*scArrayBack(predStack_)) != 0;
    IRInst* n = NewCounterInst(kOpcodes[k], nested);
    n->CopyOperandFrom(2, *compare, 1);
    return n;
}

// The counter operation of a region as the next instruction of `block`: first in its list,
// opening a clause; the group after it no longer opens one.
void UnifiedAssembler::InsertPredicateInst(Block* block, IRInst* inst) {
    // The old first instruction is fetched before the prepend, because the group it starts is the
    // one that loses its clause flag.
    IRInst* next = block->FirstInst();
    block->Prepend(inst);
    inst->SetFlag(kFlagNewClause);
    CountStatistic(CFG::STAT_PREDICATE_INSTS);
    // Follows the joined flags through that whole group. If a member kept the flag, the clause
    // would be split right after the counter operation and the predicate it set would not reach
    // the code meant to read it.
    for (IRInst* i = next; i; i = i->TestFlag(IRF_JOINED) ? i->NextInst() : nullptr) i->ClearFlag(kFlagNewClause);
}

// Before a fetch inside a predicated region: a push and a one-word clause that makes the saved
// predicate the execution mask, so the fetch runs only where the region is active.
void UnifiedAssembler::OpenPredicateGuard() {
    int32_t top = static_cast<int32_t>(*scArrayBack(predStack_));
    // Only one push index is stored, so a guard must be closed by ClosePredicateGuard before
    // another is opened.
    guardPush_ = EmitPush();
    IRInst* save = PredicateSaveRegister();
    // Select 3 means active where the counter is 0, hence the equality test. Otherwise the else
    // shortcut's select 2 is in force, and the fetch must run where the counter is not 0.
    IRInst* set = IRInst::New(top == 3 ? OP_PRED_SETE : OP_PRED_SETNE, compiler_);
    set->ops[0].kind = 58;  // PRED
    set->ops[0].number = 0;
    set->ops[0].select = SC_MASK_X;
    set->SetSourceDef(1, save, false, compiler_);
    set->SetSwizzle(1, SC_SWIZZLE_WWWW);
    set->Operand(2).Clear();
    set->SetSwizzle(2, kSwizzleZero);
    set->srcCount = 2;
    // Occupancy and slots are cleared so that the instruction is encoded as the first of a fresh
    // group.
    occupancy_ = 0;
    for (auto& s : slots_) s[0] = s[1] = 0;
    EncodeChannelwise(set);
    FlushGroup();
    CloseClause();
    CountStatistic(CFG::STAT_PREDICATE_INSTS);
    guardOpen_ = true;
}

void UnifiedAssembler::ClosePredicateGuard() {
    EmitPop(1);
    PatchToNext(guardPush_);
    guardOpen_ = false;
}

// The restore that re-reads the saved predicate at the start of a clause inside a region.
void UnifiedAssembler::EmitPredicateRestore() {
    predRestoreOpens_ = true;
    IRInst* restore = IRInst::New(OP_PRED_SET_RSTORE, compiler_);
    restore->ops[0].kind = 58;
    restore->ops[0].number = 0;
    restore->ops[0].select = SC_MASK_X;
    restore->SetSourceDef(1, PredicateSaveRegister(), false, compiler_);
    restore->SetSwizzle(1, SC_SWIZZLE_WWWW);
    occupancy_ = 0;
    for (auto& s : slots_) s[0] = s[1] = 0;
    EncodeChannelwise(restore);
    FlushGroup();
    CountStatistic(CFG::STAT_PREDICATE_INSTS);
}

// A PRED_SET_POP of the counter by `count` (1 or 2) encoded at once as its own group.
void UnifiedAssembler::EmitCounterPop(IRInst* pop) {
    // The loop visitors also send counter pushes and the loop test through here. Earlier
    // instructions have to be flushed by now, because the slot state is simply reset.
    occupancy_ = 0;
    for (auto& s : slots_) s[0] = s[1] = 0;
    EncodeChannelwise(pop);
    FlushGroup();
    CountStatistic(CFG::STAT_PREDICATE_INSTS);
}

bool UnifiedAssembler::VisitPredicatedIfHeader(IfHeaderBlock* h, IRInstList* list) {
    if (h->condition && h->thenSide) {
        IRInst* n = MakePredicatedCondition(h->condition);
        if (h->condition->IsLive()) h->condition->RemoveFromList();
        h->condition = nullptr;
        // The test opens the then side instead of closing the header, so the predicate is set in
        // the same clause as the code that reads it. This must happen before the then side is
        // visited.
        InsertPredicateInst(h->thenSide, n);
    }
    if (h->HasInstructions()) {
        AssembleList(list, (h->flags & BLK_EMIT_FLAG) != 0);
        CloseClause();
    }
    // Pushed after the header's own code is assembled, which still belongs to the enclosing
    // region.
    predStack_->Push(3);
    return true;
}

bool UnifiedAssembler::VisitPredicatedElse(IfHeaderBlock* h) {
    Block* side = h->elseSide;
    if (Option(kOptionPredicateShortcuts) && side->SuccessorCount() == 1 && side->Successor(0) == h->footer &&
        predStack_->Count() == 2) {
        // The only predicated region: its else side runs on the inverted select instead.
        predStack_->Data()[predStack_->Count() - 1] = 2;
        return true;
    }
    IRInst* inv = NewCounterInst(OP_PRED_SET_INV, true);
    inv->Operand(2).Clear();
    inv->srcCount = 1;
    // The inversion is placed at the head of the else side, so it has to be inserted before that
    // side is visited.
    InsertPredicateInst(side, inv);
    return true;
}

namespace {

// The block holds nothing but its markers and phis.
bool HoldsOnlyPhis(const Block* b) {
    for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
        if (i->Kind() != OPK_PHI) return false;
    }
    return true;
}

bool IsPredicatedFooter(const Block* f) {
    const IfHeaderBlock* h = f && f->IsIfFooter() ? static_cast<const IfFooterBlock*>(f)->header : nullptr;
    return h && (h->flags & kBlockPredicated);
}

}  // namespace

// The footer of a region nested directly inside f's region that ends right before f: f's side
// ends in an empty block coming from that footer, which holds nothing but phis.
Block* UnifiedAssembler::InnerEndingFooter(Block* f) {
    // Takes the first predecessor of the footer that is not the header as the end of a side. The
    // header itself can be a direct predecessor when a side has no block of its own.
    IfHeaderBlock* h = static_cast<IfFooterBlock*>(f)->header;
    Block* p = nullptr;
    for (int32_t i = 0; i < f->PredecessorCount() && !p; ++i) {
        if (f->Predecessor(i) != h) p = f->Predecessor(i);
    }
    Block* q = p ? p->Predecessor(0) : nullptr;
    if (q && q == h) {
        // p is an empty else side: the region's other side must end in the nested footer.
        Block* other = nullptr;
        for (int32_t i = 0; i < f->PredecessorCount() && !other; ++i) {
            if (f->Predecessor(i) != p) other = f->Predecessor(i);
        }
        if (p->HasInstructions()) return nullptr;
        p = other;
        q = p ? p->Predecessor(0) : nullptr;
    }
    if (!p || p->HasInstructions() || !q || !q->IsIfFooter() || !HoldsOnlyPhis(q)) return nullptr;
    return q;
}

// The footer of the enclosing region when it ends right after f (only an empty block between).
Block* UnifiedAssembler::OuterEndingFooter(Block* f) {
    if (!HoldsOnlyPhis(f) || f->SuccessorCount() < 1) return nullptr;
    Block* s = f->Successor(0);
    if (s->HasInstructions() || s->SuccessorCount() < 1) return nullptr;
    Block* g = s->Successor(0);
    if (!g->IsIfFooter()) return nullptr;
    IfHeaderBlock* h = static_cast<IfFooterBlock*>(g)->header;
    if (!h) return nullptr;
    // The header must enclose f: either it dominates f, or it is an empty header whose first
    // successor is the footer g itself. This check and InnerEndingFooter must agree, or a skipped
    // pop would not be counted by the outer region.
    if (h->Dominates(f) || (!h->HasInstructions() && h->Successor(0) == g)) return g;
    return nullptr;
}

bool UnifiedAssembler::VisitPredicatedIfFooter(Block* footer, IRInstList* list) {
    // The region's entry goes first, so that top and the selects below describe the enclosing
    // region.
    scArrayPop(predStack_);
    int32_t top = static_cast<int32_t>(*scArrayBack(predStack_));
    SetPredicateSelects(list, top);
    bool shortcuts = Option(kOptionPredicateShortcuts);
    // Under the shortcuts the outermost region needs no pop, and a region ending together with its
    // predicated enclosing one leaves the pop to it.
    if (!(shortcuts && (top == 0 || IsPredicatedFooter(OuterEndingFooter(footer))))) {
        int32_t levels = 1;
        // Collects the pops that nested regions left to this footer. If this region and one nested
        // in it end together, the inner footer emitted nothing and levels becomes 2, so a single
        // pop lowers the counter by 2.0.
        for (Block* g = shortcuts ? InnerEndingFooter(footer) : nullptr; g && IsPredicatedFooter(g);
             g = InnerEndingFooter(g))
            ++levels;
        IRInst* pop = NewCounterInst(OP_PRED_SET_POP, true);
        // One level can use the inline constant 1.0; a larger count needs a literal.
        if (levels == 1) {
            pop->SetSwizzle(2, kSwizzleOne);
        } else {
            pop->SetSourceDef(2, FloatLiteral(static_cast<float>(levels)), false, compiler_);
            pop->Operand(2).kind = RK_K;
            pop->SetSwizzle(2, SC_SWIZZLE_XXXX);
        }
        // The pop must come first in the footer, because the instructions after it already run
        // under the enclosing region's select.
        footer->Prepend(pop);
        CountStatistic(CFG::STAT_PREDICATE_INSTS);
    }
    AssembleList(list, (footer->flags & BLK_EMIT_FLAG) != 0);
    return true;
}

// ---- predicated loops ----

// An unplaced K literal load holding the float in every channel.
IRInst* UnifiedAssembler::FloatLiteral(float value) {
    IRInst* k = IRInst::New(OP_IR_LOAD_CONST, compiler_);
    k->SetOperandRegNumber(0, 0, RK_K);
    k->destCount = 1;
    uint32_t bits;
    static_assert(sizeof bits == sizeof value, "float literal is one word");
    // Copies the bit pattern rather than converting the value: 2.0 is stored as 0x40000000.
    std::memcpy(&bits, &value, sizeof bits);
    for (int32_t c = 0; c < 4; ++c) k->SetLiteralChannel(c, SC_LIT_FLOAT, bits);
    k->payload[PW_LIT_PRESENT] = 0xF;
    return k;
}

bool UnifiedAssembler::VisitPredicatedLoopFooter(Block* footer, IRInstList* list) {
    auto* l = static_cast<LoopFooterBlock*>(footer)->header;
    // The loop's own level is lowered before the footer's code and the loop test. Elements that a
    // continue had parked on that level drop back to zero here and take part in the next
    // iteration.
    if (l && l->ownPredicateLevel) {
        scArrayPop(predStack_);
        IRInst* pop = NewCounterInst(OP_PRED_SET_POP, true);
        pop->SetSwizzle(2, kSwizzleOne);
        pop->SetFlag(kFlagNewClause);
        EmitCounterPop(pop);
    }
    SetPredicateSelects(list, static_cast<int32_t>(*scArrayBack(predStack_)));
    AssembleList(list, (footer->flags & BLK_EMIT_FLAG) != 0);
    CloseClause();
    // Jump back to the body while some element is still active in the loop.
    int32_t push = EmitPush();
    // The test sets the execution mask to the elements whose counter is 0, those that have not
    // left the loop. The push before it saves the mask so that it can be restored afterwards.
    IRInst* set = IRInst::New(OP_PRED_SETE, compiler_);
    set->ops[0].kind = kKindPred;
    set->ops[0].number = 0;
    set->ops[0].select = SC_MASK_X;
    set->SetSourceDef(1, PredicateSaveRegister(), false, compiler_);
    set->SetSwizzle(1, SC_SWIZZLE_WWWW);
    set->Operand(2).Clear();
    set->SetSwizzle(2, kSwizzleZero);
    set->srcCount = 2;
    EmitCounterPop(set);
    CloseClause();
    uint32_t start = static_cast<uint32_t>(scArrayPop(loopStarts_));
    int32_t jump = static_cast<int32_t>(EmitIfJump(false, 0, 1));
    uint32_t* w = CfWord(jump, currentProgram_);
    fields_->SetCfAddr(w, start);
    // Replaces the condition 0 that EmitIfJump wrote for an unconditional jump.
    fields_->SetCfCond(w, 1);
    // The jump back removes the entry pushed above, and the pop word after it does so when the
    // loop ends. Without this count the mask stack would grow by one in every iteration.
    fields_->SetCfPopCount(w, 1);
    EmitPop(1);
    PatchToNext(push);
    scArrayPop(predStack_);
    // Inside another region, the level added in VisitLoopHeader is taken off again. At the
    // outermost level the counter can stay as it is, since the next region starts from 0.0.
    if (*scArrayBack(predStack_) != 0) {
        IRInst* pop = NewCounterInst(OP_PRED_SET_POP, true);
        pop->SetSwizzle(2, kSwizzleOne);
        EmitCounterPop(pop);
    }
    return true;
}

// A break or continue of a predicated loop sets the counter past the predicated ifs between it and
// the loop, so that those regions and the loop body stay inactive until the loop's end.
bool UnifiedAssembler::VisitPredicatedExit(Block* block, IRInstList* list, Block* loop) {
    int32_t ifs = 0;
    // Walks up the immediate dominators to the loop and counts predicated ifs, since each of them
    // may lower the counter once on the way to the loop's end.
    for (Block* b = block->idom; b && b != loop; b = b->idom) {
        if (b->IsIfHeader() && (b->flags & kBlockPredicated)) ++ifs;
    }
    IRInst* save = PredicateSaveRegister();
    IRInst* mov = IRInst::New(OP_MOV_V, compiler_);
    mov->SetOperandRegNumber(0, save->ops[0].number, RK_R);
    mov->ops[0].select = SC_MASK_W;
    mov->destCount = 1;
    const bool ownLevel = block->IsBreak() && static_cast<LoopHeaderBlock*>(loop)->ownPredicateLevel;
    // Example with one predicated if around the exit: the counter is set to 2.0, the if's pop
    // leaves 1, and the element stays inactive. If the loop has its own level, a break sets 3.0
    // and is still at 1 after that level's pop, while a continue sets 2.0 and reaches 0.
    mov->SetSourceDef(1, FloatLiteral(static_cast<float>(ifs + 1 + (ownLevel ? 1 : 0))), false, compiler_);
    mov->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    mov->Operand(1).kind = RK_K;
    mov->SetFlag(kFlagNewClause);
    block->Append(mov);
    // Runs after the append so that the counter write gets the region's select too. Unpredicated,
    // it would overwrite the count of elements that are not taking this exit.
    SetPredicateSelects(list, static_cast<int32_t>(*scArrayBack(predStack_)));
    AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
    CloseClause();
    return true;
}

// ---- barriers ----

bool UnifiedAssembler::VisitBarrier(Block* block, IRInstList*, Compiler*) {
    // The second generation synchronises the thread group in hardware; the first runs the
    // software barrier (unified_assembler_barrier.cpp).
    if (host_->HasHardwareBarrier()) return false;
    EmitSoftwareBarrier(static_cast<BarrierBlock*>(block)->barrierInst);
    return true;
}
