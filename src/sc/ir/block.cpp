/*
 * Carries the behaviour that block kinds share: lifetime, instruction list, edges, dominator
 * queries and the record of SSA definitions. Construction draws an id and a number, builds the
 * arrays inside the block and brackets the list with two markers, which placement and scans use as
 * fixed ends. An edge is stored twice, in the source's successors and the target's predecessors,
 * so a change on one side needs its match on the other. Renaming pushes values on each register's
 * own stack and lists the register here, so that PopDefinitions can undo the block with one pop
 * per entry.
 */
#include "sc/ir/block.h"

#include <cassert>
#include <cstring>
#include <new>

#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/vreg.h"
#include "sc/emit/assembler.h"
#include "sc/opt/value_record.h"

namespace {

uintptr_t Word(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

// ---- construction ----

void Block::InitCommon(Compiler* owner) {
    IRContext* ctx = scIRContext(owner);
    // Must be set before the next steps: CreateEdgeArrays and AddMarkers both read the compiler
    // field.
    compiler = owner;
    id = ctx->IrNextBlockId();
    CreateEdgeArrays();
    AddMarkers();
    CFG* cfg = ctx->IrCurrentCFG();
    assert(cfg && "blocks are made for the current flow graph");
    number = cfg->AllocBlockNumber();
}

Block::Block(Compiler* owner) { InitCommon(owner); }

// The list node is default-built, so the copy starts outside the block list even when the source
// is linked into one.
Block::Block(const Block& other, Compiler* owner) : IRListNode() {
    flags = other.flags;
    flowGraph = other.flowGraph;
    regionDepth = other.regionDepth;
    passWordA = other.passWordA;
    passWordB = other.passWordB;
    enclosingEntry = other.enclosingEntry;
    keptByteA = other.keptByteA;
    keptByteB = other.keptByteB;
    keptWord = other.keptWord;
    IRContext* ctx = scIRContext(owner);
    compiler = owner;
    id = ctx->IrNextBlockId();
    CreateEdgeArrays();
    AddMarkers();
    // The number has to come from the graph the copy points to, because Remove gives it back to
    // flowGraph.
    CFG* cfg = flowGraph ? flowGraph : ctx->IrCurrentCFG();
    assert(cfg && "a copied block needs a flow graph");
    number = cfg->AllocBlockNumber();
}

Block::~Block() {
    // The arrays themselves are part of the block; what they grew into goes back to the arena.
    for (GrowArray* a : {successors, predecessors, domChildren, domFrontier, values, definitions}) a->ReleaseData();
    insts.DeleteAll();
}

Block* Block::Clone(Compiler* owner) const { return scNewBlock<Block>(owner, *this); }

// Builds each GrowArray by placement new in the block's own storage, so the pointers are valid
// only while the block stays at its address.
void Block::CreateEdgeArrays() {
    Arena* arena = scIRContext(compiler)->IrShaderArena();
    GrowArray** arrays[OWN_ARRAYS] = {&successors, &predecessors, &domChildren, &domFrontier, &definitions, &values};
    for (uint32_t k = 0; k < OWN_ARRAYS; ++k) {
        OwnArray& own = ownArrays[k];
        for (GrowArray::Word& slot : own.slots) slot = 0;
        *arrays[k] = ::new (own.array) GrowArray(arena, OWN_SLOTS, own.slots);
    }
}

void Block::AddMarkers() {
    entryMarker = IRInst::New(OP_IR_ENTRY, compiler);
    exitMarker = IRInst::New(OP_IR_EXIT, compiler);
    insts.PushFront(entryMarker);
    insts.PushBack(exitMarker);
    // The markers are linked directly into the list and not through Place, so their block is set
    // by hand.
    entryMarker->block = this;
    exitMarker->block = this;
}

// Leaves the neighbours' edge arrays alone: the caller detaches the edges first, as Unsplice does.
// The object is gone on return.
void Block::Remove() {
    if (flowGraph) {
        flowGraph->FreeBlockNumber(number);
        flowGraph->InvalidateBlockOrders();
        flowGraph->InvalidateDominators();
    }
    if (prev) prev->next = next;
    if (next) next->prev = prev;
    delete this;
}

bool Block::Unsplice(Block* pred, Block* succ) {
    // succ moves up to this block's own dominator before the block is deleted, so its idom does
    // not dangle.
    if (succ->idom == this) succ->idom = idom;
    BypassEdges(pred, succ);
    Remove();
    return true;
}

// Goes by the kind's name, so a derived kind that does not override KindName counts as simple.
bool Block::IsSimple() const { return std::strcmp(KindName(), "SIMPLE") == 0; }

bool Block::EmitTo(Assembler* assembler, Compiler*) {
    return assembler->AssembleList(&insts, (flags & BLK_EMIT_FLAG) != 0);
}

// ---- placement ----

void Block::Append(IRInst* inst) {
    inst->LinkBefore(exitMarker);
    Place(inst);
}

void Block::Prepend(IRInst* inst) {
    inst->LinkAfter(entryMarker);
    Place(inst);
}

void Block::InsertAfter(IRInst* pos, IRInst* inst) {
    inst->LinkAfter(pos);
    Place(inst);
}

void Block::InsertBefore(IRInst* pos, IRInst* inst) {
    inst->LinkBefore(pos);
    Place(inst);
}

void Block::InsertAfterPhis(IRInst* inst) {
    IRInst* first = entryMarker->NextInst();
    // With no phi at the front the instruction goes right behind the entry marker; an empty block
    // takes this path too, as its first node is the exit marker.
    if (!first || first->Opcode() != OP_IR_PHI_NODE) {
        Prepend(inst);
        return;
    }
    for (IRInst* i = first; i; i = i->NextInst()) {
        if (i->IsLive() && i->Opcode() != OP_IR_PHI_NODE && i->Opcode() != OP_IR_ENTRY) {
            InsertBefore(i, inst);
            return;
        }
    }
}

// Does not test liveness, and returns the exit marker when only phis precede it, so callers must
// be ready for a marker.
IRInst* Block::FirstNonPhi() const {
    for (IRInst* i = entryMarker->NextInst(); i; i = i->NextInst()) {
        if (i->Opcode() != OP_IR_PHI_NODE) return i;
    }
    return nullptr;
}

// ---- queries ----

bool Block::HasInstructions() const { return entryMarker->next != exitMarker; }

int32_t Block::CountInstructions() const {
    int32_t n = 0;
    for (IRInst* i = entryMarker; i; i = i->NextInst()) {
        int32_t k = i->Kind();
        if (i->IsLive() && i->Opcode() != OP_IR_PHI_NODE && k != OPK_ENTRY && k != OPK_EXIT) ++n;
    }
    return n;
}

int32_t Block::CountFilteredInstructions() const {
    int32_t n = 0;
    for (IRInst* i = entryMarker; i; i = i->NextInst()) {
        int32_t k = i->Kind();
        // The ranges are inclusive: kind 8 counts, kind 9 does not. They are bare kind numbers, so
        // renumbering the kinds means updating this list.
        bool counted = (k >= 6 && k <= 8) || k == 11 || (k >= 15 && k <= 22) || (k >= 36 && k <= 39) || k == 41 ||
                       k == 43 || k == 48 || k == 49 || (k >= 51 && k <= 54);
        if (i->IsLive() && counted) ++n;
    }
    return n;
}

bool Block::HasMemoryOrDerivative() const {
    for (IRInst* i = entryMarker; i; i = i->NextInst()) {
        if (!i->IsLive()) continue;
        if (i->IsMemoryOrDerivative()) return true;
        // Besides the opcodes that answer for themselves, a write to an RK_MEM destination counts,
        // with OP_KILLGE_UINT as the exception.
        if (i->Opcode() != OP_IR_PHI_NODE && i->DestKind() == RK_MEM && i->Opcode() != OP_KILLGE_UINT) return true;
    }
    return false;
}

bool Block::WritesSR() const {
    for (IRInst* i = entryMarker; i; i = i->NextInst()) {
        if (i->IsLive() && i->Opcode() != OP_IR_PHI_NODE && i->DestKind() == RK_SR) return true;
    }
    return false;
}

bool Block::HasTextureKill() const {
    if (flags & BLK_TEXTURE_KILL) return true;
    for (IRInst* i = entryMarker; i; i = i->NextInst()) {
        if (i->IsLive() && i->Opcode() == OP_FETCHTEXTUREMAPKILL) return true;
    }
    return false;
}

int32_t Block::LoopCounterNumber() const {
    for (IRInst* i = entryMarker; i; i = i->NextInst()) {
        if (!i->IsLive() || i->Opcode() != OP_IR_LOOP_START) continue;
        const IROperand& src = i->Operand(1);
        // When the operand has a defining instruction, the number is read from that instruction's
        // operand 0, otherwise from the operand itself. Only the first live loop start is looked
        // at, and the 0 below can also be a real number.
        return src.def ? src.def->ops[0].number : src.number;
    }
    return 0;
}

// ---- edges ----

int32_t Block::IndexOfEntry(const GrowArray* a, const Block* b) {
    // Null slots do not advance the position: in {null, A, B}, B is at 1 although its slot is 2.
    int32_t pos = 0;
    for (uint32_t k = 0; k < a->Count(); ++k) {
        uintptr_t w = a->At(k);
        if (!w) continue;
        if (w == Word(b)) return pos;
        ++pos;
    }
    return -1;
}

// Position i counts non-null entries, as the lookups do.
void Block::RemoveEntryAt(GrowArray* a, int32_t i) {
    // A failed lookup passes -1, which makes removing an absent edge a no-op.
    if (i < 0) return;
    for (uint32_t k = 0; k < a->Count(); ++k) {
        if (!a->At(k)) continue;
        // i falls only on non-null slots: for {null, A, B} and i = 1, A lowers it to 0 and B's
        // slot 2 is removed.
        if (i-- == 0) {
            a->RemoveAt(k);
            return;
        }
    }
}

// Overwrites the first match in its slot, so the edge keeps its position among the others; without
// a match nothing changes.
void Block::ReplaceEntry(GrowArray* a, const Block* oldBlock, Block* newBlock) {
    for (uint32_t k = 0; k < a->Count(); ++k) {
        if (a->At(k) == Word(oldBlock)) {
            a->Data()[k] = Word(newBlock);
            return;
        }
    }
}

int32_t Block::PredecessorOrdinal(const Block* b) const {
    int32_t i = IndexOfPredecessor(b);
    // Counts from 1, so 0 is never returned.
    return i < 0 ? -1 : i + 1;
}

// Moves the edge at all three blocks: the successor slot is reused, oldBlock forgets this block,
// and newBlock lists it unless it already does.
void Block::ReplaceSuccessor(Block* oldBlock, Block* newBlock) {
    ReplaceSuccessorEntry(oldBlock, newBlock);
    oldBlock->RemovePredecessor(this);
    if (newBlock->IndexOfPredecessor(this) < 0) newBlock->predecessors->Push(Word(this));
    newBlock->NoteEdgesChanged();
}

void Block::ReplacePredecessor(Block* oldBlock, Block* newBlock) {
    ReplacePredecessorEntry(oldBlock, newBlock);
    oldBlock->RemoveSuccessor(this);
    if (newBlock->IndexOfSuccessor(this) < 0) newBlock->successors->Push(Word(this));
    newBlock->NoteEdgesChanged();
}

// Turns this -> succ into this -> mid -> succ, with both outer ends keeping their edge positions.
// The pushes on mid do not check for duplicates, so mid must not have these edges yet.
void Block::SplitEdgeWith(Block* succ, Block* mid) {
    ReplaceSuccessorEntry(succ, mid);
    succ->ReplacePredecessorEntry(this, mid);
    mid->predecessors->Push(Word(this));
    mid->successors->Push(Word(succ));
    mid->NoteEdgesChanged();
}

bool Block::BypassEdges(Block* pred, Block* succ) {
    // A block without a flow graph is treated as if the flag were clear.
    bool keepExitEdge = flowGraph && (flowGraph->flags & CFG_KEEP_EXIT_EDGES);
    RemovePredecessor(pred);
    RemoveSuccessor(succ);
    if (succ->IsExit() && !keepExitEdge) {
        // Until translation ends EXIT has no edges: it must not list pred without one either.
        pred->RemoveSuccessor(this);
        succ->RemovePredecessor(this);
    } else {
        // Both ends are rewritten in place: successors {A, this} of pred become {A, succ}, so the
        // branch order holds.
        pred->ReplaceSuccessorEntry(this, succ);
        succ->ReplacePredecessorEntry(this, pred);
    }
    return true;
}

void Block::RedirectSuccessorAndLink(Block* oldBlock, Block* newBlock, Block* from) {
    // The old edge goes first. With from equal to newBlock, this -> old becomes this -> new ->
    // old.
    ReplaceSuccessor(oldBlock, newBlock);
    scLinkBlocks(from, oldBlock);
}

Block* Block::FirstSimpleOrEntryPred() const {
    for (int32_t i = 0, n = PredecessorCount(); i < n; ++i) {
        Block* b = Predecessor(i);
        if (b->IsSimple() || b->IsEntry()) return b;
    }
    return nullptr;
}

Block* Block::FirstSimpleOrExitSucc() const {
    for (int32_t i = 0, n = SuccessorCount(); i < n; ++i) {
        Block* b = Successor(i);
        if (b->IsSimple() || b->IsExit()) return b;
    }
    return nullptr;
}

Block* Block::FirstUnvisitedSuccessor(int32_t mark) const {
    for (int32_t i = 0, n = SuccessorCount(); i < n; ++i) {
        Block* b = Successor(i);
        // Comparing with the caller's mark means a walk with a fresh mark needs no reset of
        // earlier visits.
        if (b->visitMark != mark) return b;
    }
    return nullptr;
}

void Block::NoteEdgesChanged() {
    // A block reached through an edge before a pass links it into the list still counts.
    CFG* cfg = flowGraph ? flowGraph : scIRContext(compiler)->IrCurrentCFG();
    if (cfg) cfg->InvalidateDominators();
}

// Reads only the target's side, so it relies on both arrays agreeing.
bool scHasEdge(const Block* from, const Block* to) { return to->IndexOfPredecessor(from) >= 0; }

void scLinkBlocks(Block* from, Block* to) {
    if (scHasEdge(from, to)) return;
    from->successors->Push(Word(to));
    to->predecessors->Push(Word(from));
    from->NoteEdgesChanged();
    to->NoteEdgesChanged();
}

void scUnlinkBlocks(Block* from, Block* to) {
    from->RemoveSuccessor(to);
    to->RemovePredecessor(from);
}

// The neighbours are edited, and first and last keep their outer edges. If last loops back to
// first, the first loop turns that successor into newBlock and the second then gives newBlock an
// edge to itself.
void scReplaceChainEdges(Block* first, Block* last, Block* newBlock) {
    for (int32_t i = 0, n = first->PredecessorCount(); i < n; ++i) {
        Block* p = first->Predecessor(i);
        p->ReplaceSuccessorEntry(first, newBlock);
        newBlock->predecessors->Push(Word(p));
    }
    for (int32_t i = 0, n = last->SuccessorCount(); i < n; ++i) {
        Block* s = last->Successor(i);
        s->ReplacePredecessorEntry(last, newBlock);
        newBlock->successors->Push(Word(s));
    }
    newBlock->NoteEdgesChanged();
}

// ---- dominators ----

bool Block::Dominates(const Block* b) const {
    // Starts at b itself, so a block dominates itself; a null b gives false.
    for (const Block* d = b; d; d = d->idom) {
        if (d == this) return true;
    }
    return false;
}

namespace {

// a lies strictly above b on b's immediate-dominator chain.
bool StrictlyAbove(const Block* a, const Block* b) {
    for (const Block* d = b->idom; d; d = d->idom) {
        if (d == a) return true;
    }
    return false;
}

}  // namespace

Block* scCommonDominator(Block* a, Block* b) {
    while (a && b && a != b) {
        if (StrictlyAbove(a, b)) return a;
        if (StrictlyAbove(b, a)) return b;
        // Neither block is above the other here, so a shared dominator lies strictly above both
        // and one step each cannot pass it. From depths 5 and 2 with the answer at depth 1, the
        // step gives 4 and 1, and the next test returns the second block.
        a = a->idom;
        b = b->idom;
    }
    return a == b ? a : nullptr;
}

Block* Block::EnclosingRegionHeader() const {
    for (Block* d = idom; d && d != enclosingEntry;) {
        if (d->IsIfHeader() || d->IsLoopHeader()) return d;
        if (d->IsIfFooter() || d->IsPostLoopFooter()) {
            // A region that closed before this block: continue above its header.
            Block* header = d->IsIfFooter() ? static_cast<Block*>(static_cast<IfFooterBlock*>(d)->header)
                                            : static_cast<Block*>(static_cast<PostLoopFooterBlock*>(d)->header);
            if (!header) return nullptr;
            // For a block after a closed if inside a loop, the walk meets the if footer, jumps
            // over the if header and goes on to the loop header.
            d = header->idom;
            continue;
        }
        d = d->idom;
    }
    return nullptr;
}

void Block::MarkDominatorPath() {
    if (!IsLoopHeader()) return;
    Block* start = static_cast<LoopHeaderBlock*>(this)->blockRefA;
    // Flags the idom chain from blockRefA up to this header; when blockRefA is null, only the
    // header is flagged.
    for (Block* d = start; d && d != this; d = d->idom) d->flags |= BLK_DOMINATOR_PATH;
    flags |= BLK_DOMINATOR_PATH;
}

// ---- SSA renaming ----

namespace {

bool Listed(const GrowArray* a, const VReg* reg) {
    for (uint32_t k = 0; k < a->Count(); ++k) {
        if (a->At(k) == Word(reg)) return true;
    }
    return false;
}

}  // namespace

// A block holds one entry per register it lists, on top while the block is renamed (its subtree
// is walked afterwards): a later write replaces it. The register's own memory of its last pusher
// cannot tell, since a pass between two writes (a folded if's removal) may start a new visit.
void Block::AddDefinition(VReg* reg, ValueRecord* value) {
    if (Listed(definitions, reg)) {
        // Popping first keeps one entry per listed register: [x, v1] becomes [x, v2], and the
        // single pop at the end restores [x].
        reg->PopValue();
    } else {
        definitions->Push(Word(reg));
    }
    reg->PushValue(this, value);
}

void Block::AddDefinitionAndInstr(VReg* reg, ValueRecord* value) {
    // The first value of a register wins here, whereas AddDefinition lets the last one win.
    // Pushing to both arrays together keeps their indices paired.
    if (Listed(definitions, reg)) return;
    definitions->Push(Word(reg));
    values->Push(Word(value ? value->inst : nullptr));
    reg->PushValue(this, value);
}

void Block::PushDefinitions(Compiler* owner) {
    Arena* arena = scIRContext(owner)->IrPassArena();
    for (uint32_t k = 0; k < definitions->Count(); ++k) {
        VReg* reg = definitions->PtrAt<VReg>(k);
        IRInst* inst = k < values->Count() ? values->PtrAt<IRInst>(k) : nullptr;
        ValueRecord* record;
        if (inst && inst->Opcode() == OP_IR_PHI_NODE) {
            // A phi carries its record in its payload, so that same record is pushed again; other
            // definitions get a new one from the pass arena.
            record = reinterpret_cast<ValueRecord*>(inst->payload[PW_PHI_VALUE]);
        } else {
            record = new (arena) ValueRecord;
            record->SetOwner(inst, SC_SWIZZLE_IDENTITY, owner);
        }
        reg->PushValue(this, record);
    }
}

// The list itself stays, so PushDefinitions can bring the values back later.
void Block::PopDefinitions() {
    for (uint32_t k = definitions->Count(); k-- > 0;) definitions->PtrAt<VReg>(k)->PopValue();
}

void Block::TakeDefinitions(Block* from) {
    for (uint32_t k = 0; k < from->definitions->Count(); ++k) {
        VReg* reg = from->definitions->PtrAt<VReg>(k);
        ValueRecord* value = reg->TopValue();
        // Must come before AddDefinition, which may pop this block's own entry: [x, d, f] goes to
        // [x, d], then to [x, f]. Without it, f would be popped and d left behind.
        reg->PopValue();
        AddDefinition(reg, value);
    }
    // Emptied so that a later PopDefinitions on from cannot pop the same values again.
    from->definitions->ReleaseData();
}

// Rebuilds values index by index against definitions, with null where a register has no value. Run
// it before PopDefinitions, while this block's values are still on top.
void Block::CaptureCurrentDefs() {
    values->ReleaseData();
    for (uint32_t k = 0; k < definitions->Count(); ++k) {
        ValueRecord* top = definitions->PtrAt<VReg>(k)->TopValue();
        values->Push(Word(top ? top->inst : nullptr));
    }
}
