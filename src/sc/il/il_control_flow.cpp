// Structured control flow of the IL translation: the region steps of the macro language (if, else,
// endif, loop, end loop, break, continue), the program-structure cases (calls, functions, returns,
// inline-function ends, switches, dynamic returns), the end-of-main export step and the epilogue.
// Blocks are linked into the CFG's list after the insertion point, so list order follows the IL text.
#include <cassert>

#include "il/il_opcode_table.h"
#include "il/il_tokens.h"
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/il/il_macro.h"
#include "sc/il/il_operands.h"
#include "sc/il/il_reader.h"
#include "sc/il/il_translate.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kRegTypeTemp = 4;
constexpr int32_t kLiteralOperand = -1;  // RegionCompare: the second operand is a literal value
constexpr int32_t kCaseCompare = 1;      // equal
constexpr uint32_t kStageBit23 = 0x800000;
constexpr int32_t kMinGroupForBarrier = 65;
constexpr int32_t kFirstExportSlot = 32;
constexpr uint32_t kIlTypeLiteral = 32;  // IL register type of the literal registers
constexpr int32_t kCompareNonZeroS = 1;  // IR_CMP1S payload
constexpr int32_t kCompareZero = 6;
constexpr int32_t kCompareNonZero = 7;

// Without a literal the result is 0, so a call, function or case that carries none is handled as
// number 0 rather than rejected.
uint32_t FirstLiteral(const ILReader* reader) {
    return reader->LiteralCount() ? reader->Tokens()[reader->LiteralStart()] : 0;
}

}  // namespace

// ---- helpers ----

Block* ILTranslator::NewPlainBlock() {
    // The block gets only its depth here. It is in no list and has no edges until the caller
    // inserts and links it.
    Block* b = scNewBlock<Block>(compiler_);
    b->regionDepth = depth_;
    return b;
}

// Uses insertion_ both as the list position and as the predecessor, and leaves it unchanged. The
// caller must then move current_ and insertion_, or the next block would be placed and linked from
// the old point.
void ILTranslator::LinkNew(Block* block) {
    cfg_->InsertBlockAfter(insertion_, block);
    scLinkBlocks(insertion_, block);
}

LoopHeaderBlock* ILTranslator::InnermostLoop() const {
    return loops_->IsEmpty() ? nullptr : loops_->PtrAt<LoopHeaderBlock>(loops_->Count() - 1);
}

IfHeaderBlock* ILTranslator::InnermostIf() const {
    return ifs_->IsEmpty() ? nullptr : ifs_->PtrAt<IfHeaderBlock>(ifs_->Count() - 1);
}

ILTranslator::SwitchRecord* ILTranslator::InnermostSwitch() const {
    return switches_->IsEmpty() ? nullptr : switches_->PtrAt<SwitchRecord>(switches_->Count() - 1);
}

// Touching the innermost if is enough for nested ifs: OpenIfRegion calls this before it pushes the
// new region, so the enclosing one has already lost its flag.
void ILTranslator::LoseLeafFlag() {
    // The leaf flag says the region holds no call and no nested region.
    if (IfHeaderBlock* open = InnermostIf()) open->flagByteA = 0;
}

// Must run before the region is linked, because a setup instruction goes to the block that is
// still current, ahead of the header. The returned compare is itself unplaced; the caller hands it
// to the region as its condition.
IRInst* ILTranslator::RegionCompare(bool integer, int32_t code, int32_t n0, int32_t k0, int32_t n1, int32_t k1,
                                    uint32_t select0, uint32_t select1, uint32_t modifiers0, uint32_t modifiers1) {
    // The target builds the condition; the two operands travel as unplaced moves reading them.
    IRInst* a = NewMove(0, RK_R, SC_MASK_ALL, n0, k0, select0);
    IRInst* b = NewMove(0, RK_R, SC_MASK_ALL, n1 , k1 < 0 ? RK_R : k1, select1);
    a->Operand(1).SetModifier(modifiers0, true);
    b->Operand(1).SetModifier(modifiers1, true);
    // The kind marks a literal, not the value, so a case value of -1 is still compared as itself:
    // v becomes 0xFFFFFFFF in all four channels.
    if (k1 == kLiteralOperand) {
        const uint32_t v = static_cast<uint32_t>(n1);
        b->SetSourceIntLiteral(cfg_, 1, v, v, v, v);
    }
    IRInst* cmp = integer ? target_->MakeIntCompare(code, a, b, compiler_) : target_->MakeCompare(code, a, b, compiler_);
    assert(cmp && "the target builds a compare or ends the attempt");
    // A unit whose compare tests a value it computes leaves that instruction, unplaced, as the
    // definition of the compare's first source: it runs before the region.
    IRInst* setup = cmp->Operand(1).def;
    // A definition that already has a block is left where it is; only an unplaced one is appended.
    if (setup && !setup->block) {
        cmp->Operand(1).def = nullptr;
        Append(setup);
    }
    return cmp;
}

void ILTranslator::PushIfRegion(IfHeaderBlock* region, bool attach) {
    // The condition is placed by the region, not appended through the block, so its registers are
    // bound here; without them it reads no value.
    if (attach && region->condition) cfg_->AttachRegisters(region->condition);
    // Tested before the push. Afterwards InnermostIf would return this region and even an
    // outermost if would lose the flag.
    if (InnermostIf()) region->flagByteB = 0;  // not outermost
    ifs_->Push(reinterpret_cast<uintptr_t>(region));
    // EndIf takes this count back from the innermost loop at that time, so an if must be closed
    // inside the loop in which it was opened.
    if (LoopHeaderBlock* loop = InnermostLoop()) ++loop->openIfCount;
}

// ---- region steps ----

void ILTranslator::OpenIfRegion(uint32_t selector, const MacroState& m) {
    (void)m;
    // Has to come before PushIfRegion, so that the enclosing region loses the flag and not the new
    // one.
    LoseLeafFlag();
    const uint32_t control = ILInstrToken::kControl.Get(reader_->Tokens()[0]);
    const uint32_t* s0 = reader_->Source(0);
    IfHeaderBlock* region = nullptr;
    IRInst* unbound = nullptr;  // a condition that reads the IL register itself, not through moves
    switch (selector) {
    case MR_IF_NONZERO: {
        // This relies on IrFail not returning, as do the other checks in these methods: the lines
        // that follow use the pointer without a further test.
        if (!s0) ctx_->IrFail(kILBadField);
        IRInst* cmp = IRInst::New(OP_IR_CMP1S, compiler_);
        cmp->payload[PW_COMPARE_KIND] = kCompareNonZeroS;
        SetOperandFromToken(cmp, 1, s0);
        uint32_t base = SC_SWIZZLE_IDENTITY;
        scApplyIlSourceModifiers(&base, scIlModifierWord(s0), 1, cmp);
        region = scNewBlock<IfHeaderSBlock>(compiler_, cmp, 0);
        unbound = cmp;
        break;
    }
    case MR_IF_COMPARE: {
        const uint32_t* s1 = reader_->Source(1);
        if (!s0 || !s1) ctx_->IrFail(kILBadField);
        const uint32_t code = control & 7;
        if (code > 5) ctx_->IrFail(kILBadField);  // relational codes 6 and 7 name no relation
        const int32_t k0 = scIlRegisterKind(target_, ILOperandToken::kType.Get(s0[0]));
        const int32_t k1 = scIlRegisterKind(target_, ILOperandToken::kType.Get(s1[0]));
        if (k0 < 0 || k1 < 0) ctx_->IrFail(kILUnmappedRegisterType);
        // Each source is compared through its own first select: ifc r2.y, c1.x relates r2.y to c1.x.
        const auto first = [](const uint32_t* s) {
            const uint32_t* mod = scIlModifierWord(s);
            // Multiplying by 0x01010101 copies the channel number into all four select bytes: y is
            // 1 and gives 0x01010101, w is 3 and gives 0x03030303. Without a modifier word the
            // channel is x.
            return (mod ? ILModifierToken::Select(0).Get(*mod) & 3 : 0) * 0x01010101u;
        };
        // The source translation left a negation of every channel and the absolute value to the
        // reader of the value (a negation of some channels it computed itself).
        const auto modifiers = [](const uint32_t* s) {
            const uint32_t* mod = scIlModifierWord(s);
            if (!mod) return 0u;
            return (ILModifierToken::Negate(0).Get(*mod) ? MOD_NEG : 0u) | (scIlHasAbs(mod) ? MOD_ABS : 0u);
        };
        IRInst* cmp = RegionCompare(false, static_cast<int32_t>(code), scIlOperandNumber(s0[0], target_->flags), k0,
                                    scIlOperandNumber(s1[0], target_->flags), k1, first(s0), first(s1), modifiers(s0),
                                    modifiers(s1));
        region = IfHeaderBlock::MakeRegion(cmp, 0, nullptr, compiler_);
        break;
    }
    case MR_IF_LOGICAL_ZERO:
    case MR_IF_LOGICAL_NONZERO: {
        if (!s0) ctx_->IrFail(kILBadField);
        IRInst* cmp = IRInst::New(OP_IR_CMP1D, compiler_);
        cmp->payload[PW_COMPARE_KIND] = selector == MR_IF_LOGICAL_ZERO ? kCompareZero : kCompareNonZero;
        SetOperandFromToken(cmp, 1, s0);
        const uint32_t* mod = scIlModifierWord(s0);
        const uint32_t first = mod ? ILModifierToken::Select(0).Get(*mod) : 0;
        uint32_t base = SC_SWIZZLE_XXXX;
        scApplyIlSourceModifiers(&base, mod, 1, cmp);
        // Set after the modifiers are applied, so that the replicated first select is the one that
        // stands: a first select of 2 gives 0x02020202.
        cmp->Operand(1).select = (first & 3) * 0x01010101u;
        region = IfHeaderBlock::MakeRegion(cmp, 0, nullptr, compiler_);
        unbound = cmp;
        break;
    }
    case MR_CASE: {
        SwitchRecord* s = InnermostSwitch();
        if (!s) ctx_->IrFail(kILBadField);
        const int32_t value = static_cast<int32_t>(FirstLiteral(reader_));
        // Compares the x channel of the temporary that the switch case filled, not the original
        // source, with the literal in an integer equality test.
        IRInst* cmp = RegionCompare(true, kCaseCompare, s->selector, scIlRegisterKind(target_, kRegTypeTemp), value,
                                    kLiteralOperand, SC_SWIZZLE_XXXX, SC_SWIZZLE_XXXX);
        region = IfHeaderBlock::MakeRegion(cmp, 0, nullptr, compiler_);
        region->switchMark = 1;  // a break out of the switch from inside an if ends here
        // Each case region carries the condition of the case before it. The first case of a switch
        // finds caseRegion null and carries none.
        if (s->caseRegion) region->SetExtraInstr(s->caseRegion->condition);
        s->caseRegion = region;
        break;
    }
    default:
        ctx_->IrFail(kILBadField);
    }
    region->SetRegionDepth(depth_);
    PushIfRegion(region, true);
    LinkNew(region);
    // Bound like every translated instruction, so that it reads the value the program last wrote
    // to that register.
    if (unbound) cfg_->AttachRegisters(unbound);
    // Only the list position is set here. Unlike the else side, which ElseSide links to the region
    // itself, no edge is added at this point.
    cfg_->InsertBlockAfter(region, region->thenSide);
    current_ = insertion_ = region->thenSide;
}

void ILTranslator::ElseSide() {
    IfHeaderBlock* region = InnermostIf();
    if (!region) ctx_->IrFail(kILBadField);
    Block* b = NewPlainBlock();
    region->elseSide = b;
    // Placed after the last block of the then side to keep text order, but the edge comes from the
    // region header. LinkNew would wrongly make the then side run into the else side. The end of
    // the then side is joined to the footer later, in EndIf.
    cfg_->InsertBlockAfter(insertion_, b);
    scLinkBlocks(region, b);
    current_ = insertion_ = b;
}

void ILTranslator::EndIf() {
    IfHeaderBlock* region = InnermostIf();
    if (!region) ctx_->IrFail(kILBadField);
    Block* footer = region->footer;
    footer->regionDepth = depth_;
    // insertion_ is still the last block of the last side and stays so until the end of this
    // method, which the missing else side below depends on.
    cfg_->InsertBlockAfter(insertion_, footer);
    auto close = [&](Block* last) {
        // A side that ends in a break or continue already has its edge to the loop's footer and
        // does not fall through.
        if (!last->IsBreak() && !last->IsContinue()) scLinkBlocks(last, footer);
    };
    close(region->ThenSideEnd());
    // An if without an else gets an empty else block, so both outcomes have a path to the footer.
    // It is inserted after insertion_, which puts it between the then side and the footer: then
    // side, empty else, footer, after.
    if (!region->elseSide) {
        Block* b = NewPlainBlock();
        region->elseSide = b;
        cfg_->InsertBlockAfter(insertion_, b);
        scLinkBlocks(region, b);
    }
    close(region->ElseSideEnd());
    Block* after = NewPlainBlock();
    cfg_->InsertBlockAfter(footer, after);
    // When both sides jump away, as in a break on one and a continue on the other, the footer has
    // no predecessor. The block after it then gets no edge either and stays unreachable, which
    // EndLoop checks for.
    if (footer->PredecessorCount() > 0) scLinkBlocks(footer, after);
    current_ = insertion_ = after;
    ifs_->RemoveAt(ifs_->Count() - 1);
    if (LoopHeaderBlock* loop = InnermostLoop()) --loop->openIfCount;
}

void ILTranslator::OpenLoop() {
    const uint32_t op = reader_->CurrentOpcode();
    const bool isWhile = op == IL_OP_WHILE;
    int32_t counter = 0;
    // A while loop has no counter operand and keeps counter 0; the other form must name its
    // register in source 0.
    if (!isWhile) {
        const uint32_t* s0 = reader_->Source(0);
        if (!s0) ctx_->IrFail(kILBadField);
        counter = scIlOperandNumber(s0[0], target_->flags);
    }
    // InnermostLoop is read before the push below, so the header receives the enclosing loop, or
    // null for an outermost one.
    auto* header = scNewBlock<LoopHeaderBlock>(compiler_, counter, static_cast<void*>(InnermostLoop()), isWhile);
    header->literalCountRegister = !isWhile && ILOperandToken::kType.Get(reader_->Source(0)[0]) == kIlTypeLiteral;
    header->repFlag = ILInstrToken::kControl.Get(reader_->Tokens()[0]) & 1;
    header->regionDepth = depth_;
    header->startInstructionId = ctx_->IrInstructionCount();
    loops_->Push(reinterpret_cast<uintptr_t>(header));
    // Raised after the header took its depth, so the body lies one deeper. For an outermost loop
    // at depth 0 the header has 0, the body and loop footer 1, and the blocks after the loop 0
    // again.
    ++depth_;
    LinkNew(header);
    Block* body = NewPlainBlock();
    cfg_->InsertBlockAfter(header, body);
    scLinkBlocks(header, body);
    current_ = insertion_ = body;
}

// Closes the loop in the list order footer, exit block, post-loop footer, following block. The
// header's own exit goes through the exit block, while breaks lead straight to the post-loop
// footer.
void ILTranslator::EndLoop() {
    LoopHeaderBlock* h = InnermostLoop();
    if (!h) ctx_->IrFail(kILBadField);
    Block* f = h->loopFooter;
    Block* p = h->postLoopFooter;
    Block* b = insertion_;
    f->regionDepth = depth_;
    cfg_->InsertBlockAfter(b, f);
    // The body falls into the footer only if its last block is no jump and can be reached.
    // Continue blocks linked themselves to the footer earlier.
    if (!b->IsBreak() && !b->IsContinue() && b->PredecessorCount() > 0) scLinkBlocks(b, f);
    // The back edge exists only if something reaches the footer. A body that ends in a break and
    // has no continue never repeats, so it gets none.
    if (f->PredecessorCount() > 0) scLinkBlocks(f, h);
    --depth_;
    Block* e = NewPlainBlock();
    scLinkBlocks(h, e);
    cfg_->InsertBlockAfter(f, e);
    p->regionDepth = depth_;
    scLinkBlocks(e, p);
    cfg_->InsertBlockAfter(e, p);
    Block* after = NewPlainBlock();
    cfg_->InsertBlockAfter(p, after);
    // Needs no predecessor test, unlike the footer in EndIf: the exit block was linked to this
    // footer just above.
    scLinkBlocks(p, after);
    current_ = insertion_ = after;
    loops_->RemoveAt(loops_->Count() - 1);
}

void ILTranslator::BreakOrContinue(bool isContinue) {
    LoopHeaderBlock* h = InnermostLoop();
    // Outside a loop the step adds no block and leaves the insertion point alone.
    if (!h) return;
    Block* target = isContinue ? static_cast<Block*>(h->loopFooter) : static_cast<Block*>(h->postLoopFooter);
    Block* b = isContinue ? static_cast<Block*>(scNewBlock<ContinueBlock>(compiler_, h, target))
                          : static_cast<Block*>(scNewBlock<BreakBlock>(compiler_, h, target));
    b->regionDepth = depth_;
    LinkNew(b);
    // The target gets its edge now, although EndLoop puts it into the block list only later;
    // EndLoop reads these edges through the predecessor count.
    scLinkBlocks(b, target);
    // Leaving the jump block as the insertion point lets EndIf and EndLoop recognise that this
    // path does not fall through.
    current_ = insertion_ = b;
    if (isContinue) {
        h->hasContinue = 1;
    } else {
        ++h->breakCount;
    }
}

// ---- program structure ----

SubrEntryBlock* ILTranslator::FindOrAddSubroutine(int32_t number) {
    // A call may precede the function's text, so whichever comes first creates the entry and the
    // other finds it by number. Calls and body thus share one entry block.
    GrowArray* list = cfg_->subroutines;
    for (uint32_t i = 0; i < list->Count(); ++i) {
        SubrEntryBlock* e = list->PtrAt<SubrEntryBlock>(i);
        if (e->key == number) return e;
    }
    auto* e = scNewBlock<SubrEntryBlock>(compiler_, number);
    list->Push(reinterpret_cast<uintptr_t>(e));
    return e;
}

void ILTranslator::DynamicReturn(int32_t opcode, int32_t payload) {
    IRInst* ret = IRInst::New(opcode, compiler_);
    ret->payload[0] = static_cast<uint32_t>(payload);
    Append(ret);
    // The return stays an ordinary instruction in the current block; this list is how it is found
    // as an exit.
    cfg_->dynamicExits->Push(reinterpret_cast<uintptr_t>(ret));
}

// The two results are separate: an opcode not covered here returns true with *handled false, while
// a false return means that translating the switch source failed.
bool ILTranslator::TranslateStructureCase(uint32_t opcode, bool* handled) {
    *handled = true;
    const int32_t number = static_cast<int32_t>(FirstLiteral(reader_));
    switch (opcode) {
    case IL_OP_CALL: {
        LoseLeafFlag();
        SubrEntryBlock* entry = FindOrAddSubroutine(number);
        auto* call = scNewBlock<CallBlock>(compiler_, number, entry);
        call->regionDepth = depth_;
        LinkNew(call);
        // The call is tied to its subroutine through the entry and this list; the only edge out of
        // the call block made here leads to the block after it.
        entry->callers->Push(reinterpret_cast<uintptr_t>(call));
        Block* after = NewPlainBlock();
        cfg_->InsertBlockAfter(call, after);
        scLinkBlocks(call, after);
        current_ = insertion_ = after;
        return true;
    }
    case IL_OP_FUNC: {
        SubrEntryBlock* entry = FindOrAddSubroutine(number);
        entry->regionDepth = depth_;
        LinkNew(entry);
        // From here on a return closes this subroutine instead of the main program.
        subroutine_ = entry;
        Block* body = NewPlainBlock();
        cfg_->InsertBlockAfter(entry, body);
        scLinkBlocks(entry, body);
        current_ = insertion_ = body;
        return true;
    }
    case IL_OP_RET:
        if (!subroutine_) {
            EndMain();  // a return in the main program ends it
            return true;
        }
        {
            auto* exit = scNewBlock<SubrExitBlock>(compiler_);
            exit->regionDepth = depth_;
            LinkNew(exit);
            exit->entry = subroutine_;
            // Epilogue fails the translation for any subroutine in which this is still null.
            subroutine_->exit = exit;
            current_ = insertion_ = exit;
        }
        return true;
    case IL_OP_ENDINLINEFUNC: {
        auto* end = scNewBlock<InlineFuncEndBlock>(compiler_, number);
        end->regionDepth = depth_;
        LinkNew(end);
        Block* after = NewPlainBlock();
        cfg_->InsertBlockAfter(end, after);
        scLinkBlocks(end, after);
        current_ = insertion_ = after;
        return true;
    }
    case IL_OP_SWITCH: {
        uint32_t* s0 = reader_->Source(0);
        if (!s0) ctx_->IrFail(kILBadField);
        // Emptied first, so that the instructions appended below are only those produced by this
        // source.
        pre_.count = post_.count = 0;
        if (!TranslateSource(s0, opcode)) return false;
        auto* record = static_cast<SwitchRecord*>(ctx_->IrPassArena()->Alloc(sizeof(SwitchRecord)));
        *record = SwitchRecord{ctx_->IrNextTempNumber(), 0, nullptr};
        switches_->Push(reinterpret_cast<uintptr_t>(record));
        // The selector is copied to a fresh temporary, so every case tests the value the switch
        // saw, even if a case body writes the source register.
        IRInst* mov = NewMove(record->selector, RK_R, SC_MASK_ALL, 0, RK_R, SC_SWIZZLE_IDENTITY);
        SetOperandFromToken(mov, 1, s0);
        uint32_t base = SC_SWIZZLE_IDENTITY;
        scApplyIlSourceModifiers(&base, scIlModifierWord(s0), 1, mov);
        // These go in before the move, since they prepare the value it reads.
        for (uint32_t i = 0; i < pre_.count; ++i) Append(pre_.items[i]);
        pre_.count = 0;
        Append(mov);
        return true;
    }
    case IL_OP_RET_DYN:
        DynamicReturn(OP_RET_DYN, number);
        return true;
    case IL_INTERNAL_RET_DYN_SW:
        DynamicReturn(OP_RET_DYN_SW, 0);
        return true;
    default:
        *handled = false;
        return true;
    }
}

// Takes the flagged exports out of the program and leaves in each one's place a move that writes
// no channel. The move still reads the exported register, and the export table records it under
// the export's slot.
void ILTranslator::EndOfMainExports() {
    GrowArray* fixed = cfg_->fixedRegInstrs;
    // The index advances only past entries that are kept. After a removal another entry stands at
    // index i, and stepping on would skip it.
    for (uint32_t i = 0; i < fixed->Count();) {
        IRInst* exp = fixed->PtrAt<IRInst>(i);
        const int32_t kind = exp->Kind();
        if ((kind != OPK_EXPORT && kind != OPK_EXPORT_RING) || !exp->TestFlag(0)) {
            ++i;
            continue;
        }
        // Export numbers start at 32: number 35 gives slot 3, and number 31 gives -1 and fails the
        // check below.
        const int32_t slot = exp->Operand(0).number - kFirstExportSlot;
        // A slot outside the table would be written past its end.
        if (slot < 0 || slot >= CFG::EXPORT_TABLE_SLOTS) ctx_->IrFail(kILBadField);
        const IROperand& read = exp->Operand(1);
        IRInst* placeholder = NewMove(read.number, read.kind, SC_MASK_NONE, read.number, read.kind, SC_SWIZZLE_IDENTITY);
        exp->block->InsertBefore(exp, placeholder);
        // The export may be listed more than once (its register lists it too).
        while (fixed->RemoveValue(reinterpret_cast<uintptr_t>(exp))) exp->NoteFixedListEntryRemoved();
        // Unlinked only now, because the placeholder was inserted relative to it in its block.
        exp->RemoveFromList();
        cfg_->exportTable[slot] = placeholder;
    }
}

// Expects all instructions to be translated, and returns false when missing_ was set along the
// way.
bool ILTranslator::Epilogue() {
    // A function whose body the stream ends inside never returns: its subroutine has no exit, which
    // every later step of the call graph needs.
    for (uint32_t i = 0; i < cfg_->subroutines->Count(); ++i) {
        if (!cfg_->subroutines->PtrAt<SubrEntryBlock>(i)->exit) ctx_->IrFail(kILBadField);
    }
    // Runs after translation because it fills in only constant registers the program has already
    // brought into the register table; DefineConstant is called there with create false and skips
    // the rest.
    cfg_->LoadClientConstants();
    cfg_->SplitMixedConstantReads();
    // With subroutines present, the current block need not belong to the main program, so it is
    // not tied to the exit here. The edge test avoids a second edge where one exists already.
    if (cfg_->subroutines->IsEmpty() && !scHasEdge(current_, cfg_->exitBlock)) {
        scLinkBlocks(current_, cfg_->exitBlock);
    }
    // A group of 64 threads gets no barrier, one of 65 does.
    if (barrierNeeded_ && cfg_->threadGroupSize >= kMinGroupForBarrier) {
        // The barrier is built from the thread id move, which a declaration may have set up
        // earlier; it is built here only if it is still absent.
        if (!cfg_->threadIdMove) BuildThreadIdSetup();
        cfg_->barrierInst = BuildBarrier(cfg_->threadIdMove);
        cfg_->AppendToBlock(cfg_->barrierInst, cfg_->exitBlock);
    }
    cfg_->flags |= CFG_KEEP_EXIT_EDGES;
    if (cfg_->flags & kStageBit23) target_->FinishTranslation(compiler_);
    // Comes after the exit edge has been linked, so that this edge is considered as well.
    cfg_->SplitCriticalEdges(cfg_->entryBlock, cfg_->exitBlock);
    return missing_ == nullptr;
}
