/*
 * Builds, clones, queries and emits the blocks that mark loops, if regions, jumps, barriers, calls
 * and subroutines in the flow graph. A region constructor makes the header together with its
 * footer blocks in the per-shader arena and ties them by pointers; the edges to the footers are
 * left to the caller. Cloning carries over only part of a header's or footer's state, so the
 * region pointers have to be set again with scCopyRegionLinks() before the copy is walked. Loop
 * queries look first at the literal load behind the loop instruction's source 1 and then at the
 * header's own fields. EmitTo() hands a block's instruction list to the assembler.
 */
#include "sc/ir/block_kinds.h"

#include <cassert>

#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/emit/assembler.h"

namespace {
constexpr int32_t kUnsupportedRegisterType = 13;  // compile error: an IL register type the unit cannot read
}  // namespace

namespace {

// Stands in a cloned loop header for an initial value or step that has not been worked out. The
// clone's valueType is 0 as well, so ByType() turns this number into -1 until a type is set.
constexpr int32_t VALUE_NOT_KNOWN = 0x7ffffffe;

// The load that defines a constant register: its first definition, made on first use as an initial
// definition of the entry block.
IRInst* ConstLoadOf(VReg* reg, Compiler* compiler) {
    // An existing definition is returned as it is, so a constant register gets one load however
    // many loops ask for it.
    if (IRInst* load = reg->FirstDef()) return load;
    IRInst* load = IRInst::New(OP_IR_LOAD_CONST, compiler);
    load->SetOperandReg(0, reg);
    reg->AddDef(load);
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    // Without a current graph or entry block the load is still recorded as the register's
    // definition, but it is linked into no block.
    if (cfg && cfg->entryBlock) cfg->entryBlock->AddInitialDef(load);
    return load;
}

}  // namespace

// ---- ENTRY ----

EntryBlock::EntryBlock(Compiler* compiler) : Block(compiler), declCursor(entryMarker) {}

// Example: after initial definitions A and B the cursor is B. An instruction X with sources is
// linked right after B but does not move the cursor, so the next initial definition C lands
// between B and X, giving A, B, C, X.
void EntryBlock::AddInitialDef(IRInst* inst) {
    inst->LinkAfter(declCursor);
    inst->block = this;
    if (inst->srcCount == 0 && inst->IsInitialDef()) declCursor = inst;
}

// ---- loops ----

LoopHeaderBlock::LoopHeaderBlock(int32_t counterNumber, void* object_, bool isWhile, Compiler* compiler)
    : Block(compiler), whileFlag(isWhile ? 1 : 0), object(object_) {
    loopFooter = scNewBlock<LoopFooterBlock>(compiler, this);
    postLoopFooter = scNewBlock<PostLoopFooterBlock>(compiler, this);
    loopInst = IRInst::New(isWhile ? OP_IR_WHILE_START : OP_IR_LOOP_START, compiler);
    loopInst->SetOperandRegNumber(0, 0, RK_LOOP);
    Append(loopInst);
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    if (isWhile) {
        // A WHILE loop counts nothing: its counter is the compiler's KI register holding -1.
        VReg* reg = cfg->registerTable->Get(RK_KI, scIRContext(compiler)->IrWhileLoopConstNumber());
        IRInst* load = ConstLoadOf(reg, compiler);
        // The bits of -1 as a 32-bit integer. A later WHILE loop that gets the same register finds
        // the same load and writes the same value again.
        load->SetLiteralChannel(0, SC_LIT_INT, 0xffffffffu);
        loopInst->SetOperandReg(1, reg);
        // In SSA form LoopCountSource() reads the operand's definition and not the register, so
        // without this link the header would not find its load.
        if (cfg->IsSsa()) loopInst->SetSourceDef(1, load, cfg->KeepsUserLists(), compiler);
        loopInst->SetSwizzle(1, SC_SWIZZLE_XXXX);
    } else {
        loopInst->SetOperandReg(1, cfg->registerTable->Get(RK_I, counterNumber));
    }
}

// The loop instruction, the object pointer and both footers stay null. scCopyRegionLinks()
// supplies the footers; until a loop instruction is set, LoopCountSource() answers null and
// LoopCountValue() answers 0.
LoopHeaderBlock::LoopHeaderBlock(const LoopHeaderBlock& other, Compiler* compiler)
    : Block(other, compiler),
      blockRefA(other.blockRefA),
      repFlag(other.repFlag),
      blockRefB(other.blockRefB),
      flagByteA(other.flagByteA),
      countFromConstant(other.countFromConstant),
      whileFlag(other.whileFlag),
      literalCountRegister(other.literalCountRegister),
      secondForm(other.secondForm),
      ownPredicateLevel(other.ownPredicateLevel),
      initValue(VALUE_NOT_KNOWN),
      step(VALUE_NOT_KNOWN),
      valueType(0) {
    flags |= BLK_CLONED_LOOP_PART;
}

// scNewBlock() passes the compiler last, which selects the (other, compiler) constructor. The
// other Clone() methods here work the same way.
Block* LoopHeaderBlock::Clone(Compiler* compiler) const { return scNewBlock<LoopHeaderBlock>(compiler, *this); }

bool LoopHeaderBlock::EmitTo(Assembler* assembler, Compiler* compiler) {
    // A loop still counted by the integer constant a literal register's number names would run
    // over whatever that unset constant holds (error 13: a register type the unit has no register
    // for). A loop the compiler unrolled or counts by a constant of its own never gets here so.
    if (literalCountRegister && loopInst && loopInst->Opcode() == OP_IR_LOOP_START) {
        const IRInst* count = LoopCountSource();
        // The register kind is taken from the instruction that defines the count, if there is one,
        // because in SSA form that may differ from the register named in the operand.
        const int32_t kind = count ? count->DestKind() : loopInst->Operand(1).kind;
        if (kind == RK_I) scIRContext(compiler)->IrFail(kUnsupportedRegisterType);
    }
    return assembler->VisitLoopHeader(this, &insts, compiler);
}

// Answers null for a header without a loop instruction, as a fresh clone is. A header that belongs
// to no flow graph is treated as not in SSA form.
IRInst* LoopHeaderBlock::LoopCountSource() const {
    if (!loopInst) return nullptr;
    const IROperand& src = loopInst->Operand(1);
    if (flowGraph && flowGraph->IsSsa()) return src.def;
    return src.reg ? src.reg->FirstDef() : nullptr;
}

// A result of 0 can mean a literal count of zero or no source at all; callers that must tell them
// apart need LoopCountSource() or HasLiteralBounds().
int32_t LoopHeaderBlock::LoopCountValue() const {
    IRInst* src = LoopCountSource();
    return src ? static_cast<int32_t>(src->LiteralValue(0)) : 0;
}

namespace {

// Lets a stored value through only when the counter's type is known: type 1 with value 5 gives 5,
// type 0 with value 5 gives -1. A real -1 looks the same as unknown.
int32_t ByType(int32_t type, int32_t value) { return type == LOOP_VALUE_INT || type == LOOP_VALUE_FLOAT ? value : -1; }

}  // namespace

// Channel 1 of the count's literal wins over the initValue field, whatever valueType says; the
// field is used only when that channel is undefined.
int32_t LoopHeaderBlock::InitValue() const {
    IRInst* src = LoopCountSource();
    if (src && src->LiteralChannelDefined(1)) return static_cast<int32_t>(src->LiteralValue(1));
    return ByType(valueType, initValue);
}

// Same order of preference as InitValue(), with channel 2 and the step field.
int32_t LoopHeaderBlock::StepValue() const {
    IRInst* src = LoopCountSource();
    if (src && src->LiteralChannelDefined(2)) return static_cast<int32_t>(src->LiteralValue(2));
    return ByType(valueType, step);
}

// Gives the counter after the last iteration, not during it: initial value 10, step -1 and count 4
// give 10 + 0xfffffffc, which wraps to 6. A counter that is not an integer gives -1.
int32_t LoopHeaderBlock::FinalValue() const {
    if (valueType != LOOP_VALUE_INT) return -1;
    // Wrapping arithmetic: the counts come from the program.
    uint32_t v = static_cast<uint32_t>(InitValue()) +
                 static_cast<uint32_t>(StepValue()) * static_cast<uint32_t>(LoopCountValue());
    return static_cast<int32_t>(v);
}

// A loop whose constant supplies all three values needs integer literals in channels 0, 1 and 2.
// For a REP loop, or one whose initial value and step live in the header's fields, a literal count
// in channel 0 is enough.
bool LoopHeaderBlock::HasLiteralBounds() const {
    if (whileFlag) return false;
    IRInst* src = LoopCountSource();
    if (!src || !src->IsLiteralLoad()) return false;
    auto intChannel = [src](int32_t c) { return src->LiteralChannelDefined(c) && src->LiteralType(c) == SC_LIT_INT; };
    if (!repFlag && countFromConstant) return intChannel(0) && intChannel(1) && intChannel(2);
    return intChannel(0);
}

// The step comes first in the argument list. The call does nothing while valueType is neither
// integer nor float, so on a cloned header the type must be set before this.
void LoopHeaderBlock::SetInitAndStep(int32_t newStep, int32_t init) {
    if (valueType != LOOP_VALUE_INT && valueType != LOOP_VALUE_FLOAT) return;
    step = newStep;
    initValue = init;
}

// The copy names no header, since the original's header belongs to another region;
// scCopyRegionLinks() sets it.
LoopFooterBlock::LoopFooterBlock(const LoopFooterBlock& other, Compiler* compiler)
    : Block(other, compiler), header(nullptr) {
    flags |= BLK_CLONED_LOOP_PART;
}

Block* LoopFooterBlock::Clone(Compiler* compiler) const { return scNewBlock<LoopFooterBlock>(compiler, *this); }

bool LoopFooterBlock::EmitTo(Assembler* assembler, Compiler* compiler) {
    return assembler->VisitLoopFooter(this, &insts, compiler);
}

PostLoopFooterBlock::PostLoopFooterBlock(const PostLoopFooterBlock& other, Compiler* compiler)
    : Block(other, compiler), header(nullptr) {
    flags |= BLK_CLONED_LOOP_PART;
}

Block* PostLoopFooterBlock::Clone(Compiler* compiler) const {
    return scNewBlock<PostLoopFooterBlock>(compiler, *this);
}

bool PostLoopFooterBlock::EmitTo(Assembler* assembler, Compiler* compiler) {
    return assembler->VisitPostLoopFooter(this, &insts, compiler);
}

// ---- if regions ----

IfHeaderBlock::IfHeaderBlock(Compiler* compiler) : Block(compiler) {
    thenSide = scNewBlock<Block>(compiler);
    scLinkBlocks(this, thenSide);
}

// The condition, data, sides, footer and extra instruction keep their defaults. No then side is
// made here, unlike in the plain constructor, because scCopyRegionLinks() points the sides and
// footer at the copied blocks.
IfHeaderBlock::IfHeaderBlock(const IfHeaderBlock& other, Compiler* compiler)
    : Block(other, compiler), flagByteA(other.flagByteA), flagByteB(other.flagByteB), word(other.word), switchMark(other.switchMark) {}

IfHeaderBlock* IfHeaderBlock::MakeRegion(IRInst* condition, int32_t data, Block* thenSide, Compiler* compiler) {
    // The NoThenSide constructor keeps the header from making and linking a SIMPLE block of its
    // own, which would become an extra successor next to the given then side.
    auto* header = scNewBlock<IfHeaderBlock>(compiler, NoThenSide{});
    header->condition = condition;
    header->data = data;
    header->thenSide = thenSide ? thenSide : scNewBlock<Block>(compiler);
    scLinkBlocks(header, header->thenSide);
    if (condition) header->Append(condition);
    header->footer = scNewBlock<IfFooterBlock>(compiler, header);
    return header;
}

Block* IfHeaderBlock::Clone(Compiler* compiler) const { return scNewBlock<IfHeaderBlock>(compiler, *this); }

bool IfHeaderBlock::EmitTo(Assembler* assembler, Compiler* compiler) {
    return assembler->VisitIfHeader(this, &insts, compiler);
}

// Reaches only the region's own header, footer and the first block of each side; later blocks on a
// side and nested regions keep their depth.
void IfHeaderBlock::SetRegionDepth(int32_t depth) {
    Block* parts[] = {this, thenSide, elseSide, footer};
    for (Block* b : parts) {
        if (b) b->regionDepth = depth;
    }
}

namespace {

// Follows one side of an if region to its last block before the region's footer, passing over
// nested regions through their header and footer references.
Block* SideEnd(const IfHeaderBlock* region, Block* start) {
    // This is also the answer when the side starts at the footer or is null, since the loop then
    // does not run.
    Block* last = start;
    for (Block* b = start; b && b != region->footer;) {
        last = b;
        // A break or continue ends the side here, because its successor leads out of the region
        // and the walk would never meet this footer.
        if (!b->HasSuccessors() || b->IsBreak() || b->IsContinue()) break;
        if (b->IsLoopHeader()) {
            // Skips the loop's body; the post-loop footer becomes the next candidate for the last
            // block, and the walk goes on from its successor.
            b = static_cast<LoopHeaderBlock*>(b)->postLoopFooter;
        } else if (b->IsIfHeader()) {
            b = static_cast<IfHeaderBlock*>(b)->footer;
        } else {
            b = b->Successor(0);
        }
    }
    return last;
}

}  // namespace

Block* IfHeaderBlock::ThenSideEnd() const { return SideEnd(this, thenSide); }

// With no else side the header itself is returned, as the block from which control passes on when
// the condition fails.
Block* IfHeaderBlock::ElseSideEnd() const {
    return elseSide ? SideEnd(this, elseSide) : const_cast<IfHeaderBlock*>(this);
}

// True when each side is a single block with one header before it and one footer after it. An if
// without an else side is not a diamond, and instructions inside the sides do not matter.
bool IfHeaderBlock::IsDiamond() const {
    auto oneWay = [](const Block* side) {
        return side && side->SuccessorCount() == 1 && side->Successor(0)->IsIfFooter() &&
               side->PredecessorCount() == 1 && side->Predecessor(0)->IsIfHeader();
    };
    return oneWay(thenSide) && oneWay(elseSide);
}

// Recognises an empty then side leading to an empty BREAK or CONTINUE block, with an empty else
// side going straight to the footer. *isContinue is written only for a continue, so the caller
// must set it to false beforehand.
bool IfHeaderBlock::GuardsBreakOrContinue(bool* isContinue) const {
    if (IsSVariant() || !thenSide || !elseSide) return false;
    if (thenSide->HasInstructions() || elseSide->HasInstructions()) return false;
    if (elseSide->SuccessorCount() != 1 || elseSide->Successor(0) != footer) return false;
    if (thenSide->SuccessorCount() != 1) return false;
    Block* jump = thenSide->Successor(0);
    if (jump->HasInstructions()) return false;
    if (jump->IsBreak()) return true;
    if (jump->IsContinue()) {
        *isContinue = true;
        return true;
    }
    return false;
}

// The base constructor has already made and linked the then side, so only the condition, data and
// S footer remain to be added.
IfHeaderSBlock::IfHeaderSBlock(IRInst* condition_, int32_t data_, Compiler* compiler) : IfHeaderBlock(compiler) {
    condition = condition_;
    if (condition) Append(condition);
    data = data_;
    footer = scNewBlock<IfFooterSBlock>(compiler, this);
}

// Needs its own override so that a copy keeps the S kind and is emitted through VisitIfHeaderS().
Block* IfHeaderSBlock::Clone(Compiler* compiler) const { return scNewBlock<IfHeaderSBlock>(compiler, *this); }

bool IfHeaderSBlock::EmitTo(Assembler* assembler, Compiler* compiler) {
    return assembler->VisitIfHeaderS(this, &insts, compiler);
}

Block* IfFooterBlock::Clone(Compiler* compiler) const { return scNewBlock<IfFooterBlock>(compiler, *this); }

bool IfFooterBlock::EmitTo(Assembler* assembler, Compiler* compiler) {
    return assembler->VisitIfFooter(this, &insts, compiler);
}

Block* IfFooterSBlock::Clone(Compiler* compiler) const { return scNewBlock<IfFooterSBlock>(compiler, *this); }

// The S footer visitor is given neither the block nor its instructions, so the list is assembled
// separately after it.
bool IfFooterSBlock::EmitTo(Assembler* assembler, Compiler*) {
    assembler->VisitIfFooterS();
    return assembler->AssembleList(&insts, (flags & BLK_EMIT_FLAG) != 0);
}

// ---- ANY ----

AnyBlock::AnyBlock(Compiler* compiler) : Block(compiler) {
    Arena* arena = scIRContext(compiler)->IrShaderArena();
    firstList = new (arena) GrowArray(arena, 2);
    secondList = new (arena) GrowArray(arena, 2);
}

// Removing until nothing is found keeps each definition listed once, and the push makes the list
// order that of the latest addition.
void AnyBlock::MoveToEnd(GrowArray* list, IRInst* d) {
    while (list->RemoveValue(reinterpret_cast<uintptr_t>(d))) {
    }
    list->Push(reinterpret_cast<uintptr_t>(d));
}

void AnyBlock::RemoveFromFirstList(IRInst* d) {
    while (firstList->RemoveValue(reinterpret_cast<uintptr_t>(d))) {
    }
}

int32_t AnyBlock::IndexInSecondList(const IRInst* d) const {
    for (uint32_t k = 0; k < secondList->Count(); ++k) {
        if (secondList->At(k) == reinterpret_cast<uintptr_t>(d)) return static_cast<int32_t>(k);
    }
    return -1;
}

namespace {

bool IsRegisterWritingDef(const IRInst* d) { return d && d->IsLive() && d->WritesGpr(); }

// Removes the entries that are no longer live register-writing definitions; true when one went.
bool Prune(GrowArray* list) {
    bool removed = false;
    // Runs backwards so that a removal shifts only entries already checked. With three entries k
    // takes 2, 1, 0; with none, the test fails at once.
    for (uint32_t k = list->Count(); k-- > 0;) {
        if (!IsRegisterWritingDef(list->PtrAt<IRInst>(k))) {
            list->RemoveAt(k);
            removed = true;
        }
    }
    return removed;
}

// The instructions whose sources the lists follow: gradient-sensitive ones, and on targets that
// ask for it the explicit-level fetches.
bool ReadsForAny(const IRInst* i, uint32_t targetFlags) {
    if (i->desc->Flags() & OPD_GRADIENT_SENSITIVE) return true;
    const int32_t op = i->Opcode();
    return (targetFlags & 0x800000) && (op == OP_FETCHTEXTURELOD || op == OP_SAMPLE_L || op == OP_Sample_l_ca);
}

}  // namespace

// Prunes both lists, walks back to the header of the enclosing if region, then scans forward from
// this block to that region's footer for reads. The lists are rebuilt only when pruning removed
// something.
bool AnyBlock::RefreshLists() {
    bool pruned = Prune(firstList);
    // Prune() stands on the left of the || so that the second list is pruned even when the first
    // one already lost an entry.
    pruned = Prune(secondList) || pruned;
    if (!pruned) return false;
    Block* p = Predecessor(0);
    while (p && !p->IsIfHeader()) {
        // A footer met on the way back closes a region that ended before this block. Jumping to
        // the block ahead of its header skips that region, so the first if header reached is the
        // one that encloses this block.
        if (p->IsIfFooter()) p = static_cast<IfFooterBlock*>(p)->header->Predecessor(0);
        else if (p->IsPostLoopFooter()) p = static_cast<PostLoopFooterBlock*>(p)->header->FirstSimpleOrEntryPred();
        else if (p->IsLoopHeader()) p = p->FirstSimpleOrEntryPred();
        else p = p->Predecessor(0);
    }
    // No enclosing if region: nothing bounds the walk forward, so the pruned lists stand.
    if (!p) return true;
    Block* end = static_cast<IfHeaderBlock*>(p)->footer;
    const uint32_t targetFlags = scIRContext(compiler)->IrTargetFlags();
    for (Block* b = Successor(0); b && b != end && !b->IsBreak() && !b->IsContinue();) {
        if (b->IsIfHeader()) {
            // Resumes after the nested footer, so reads in the nested sides and in the footer
            // itself are not collected.
            b = static_cast<IfHeaderBlock*>(b)->footer->Successor(0);
            continue;
        }
        if (b->IsLoopHeader()) {
            // Resumes at the post-loop footer itself, so its instructions are scanned while those
            // of the loop body are not.
            b = static_cast<LoopHeaderBlock*>(b)->postLoopFooter;
            continue;
        }
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
            if (!i->IsLive() || !ReadsForAny(i, targetFlags)) continue;
            const int32_t n = i->SourceCount();
            // Sources are numbered from 1; operand 0 is the destination.
            for (int32_t k = 1; k <= n; ++k) {
                IRInst* d = i->SourceDef(k);
                if (!IsRegisterWritingDef(d)) continue;
                // Definitions that are neither in this block nor in one that dominates it go in no
                // list, such as those made later in the region.
                if (d->block == this) AddToSecondList(d);
                else if (d->block && d->block->Dominates(this)) AddToFirstList(d);
            }
        }
        b = b->Successor(0);
    }
    return true;
}

// ---- the other kinds ----

Block* InlineFuncEndBlock::Clone(Compiler* compiler) const { return scNewBlock<InlineFuncEndBlock>(compiler, *this); }

Block* BreakBlock::Clone(Compiler* compiler) const { return scNewBlock<BreakBlock>(compiler, *this); }

bool BreakBlock::EmitTo(Assembler* assembler, Compiler* compiler) {
    return assembler->VisitBreak(this, &insts, compiler);
}

Block* ContinueBlock::Clone(Compiler* compiler) const { return scNewBlock<ContinueBlock>(compiler, *this); }

bool ContinueBlock::EmitTo(Assembler* assembler, Compiler* compiler) {
    return assembler->VisitContinue(this, &insts, compiler);
}

// A null barrier gives an empty block; SetBarrierInstr() can name the instruction later, but it
// does not append it.
BarrierBlock::BarrierBlock(IRInst* barrier, Compiler* compiler) : Block(compiler), barrierInst(barrier) {
    if (barrier) Append(barrier);
}

Block* BarrierBlock::Clone(Compiler* compiler) const { return scNewBlock<BarrierBlock>(compiler, *this); }

bool BarrierBlock::EmitTo(Assembler* assembler, Compiler* compiler) {
    return assembler->VisitBarrier(this, &insts, compiler);
}

// The copy names the same subroutine but is not added to its caller list. scCloneBlockForCopy()
// does that, so use it when the copy becomes a further call.
Block* CallBlock::Clone(Compiler* compiler) const { return scNewBlock<CallBlock>(compiler, *this); }

bool CallBlock::EmitTo(Assembler* assembler, Compiler* compiler) {
    return assembler->VisitCallBlock(this, &insts, compiler);
}

// The caller list starts empty and the exit null; both are filled in as calls and the return are
// met.
SubrEntryBlock::SubrEntryBlock(int32_t key_, Compiler* compiler) : Block(compiler), key(key_) {
    Arena* arena = scIRContext(compiler)->IrShaderArena();
    callers = new (arena) GrowArray(arena, 2);
}

bool SubrEntryBlock::EmitTo(Assembler* assembler, Compiler* compiler) {
    return assembler->VisitSubrEntry(this, &insts, compiler);
}

bool SubrExitBlock::EmitTo(Assembler* assembler, Compiler* compiler) {
    return assembler->VisitSubrExit(this, &insts, compiler);
}
