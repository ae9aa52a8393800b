// The register-allocation driver: node tables, node numbering, the attempt loop around the
// target's liveness, interference and coalescing slots and the graph's colouring, and the
// read-back of assigned registers.
#include "sc/target/reg_alloc.h"

#include <cassert>
#include <cstring>
#include <initializer_list>

#include "sc/cfg/arrays.h"
#include "sc/support/bit_vector.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/cfg/register_groups.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/interference_graph.h"
#include "sc/target/issue_groups.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t SPILL_CAPABLE = 0x8000;  // Target::flags: the unit can spill to scratch memory
constexpr uint32_t OPTION_SPILLING = 87;

// Every instruction of every block in list order, markers excluded.
template <class F>
void ForEachInst(CFG* cfg, F f) {
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker;) {
            IRInst* next = i->NextInst();
            f(b, i);
            i = next;
        }
    }
}

// A live instruction that writes a general register, not IR_UNDEFINED; fixed physical ones
// (IRF_PHYSICAL_DEST) included.
bool IsAllocated(const IRInst* i) { return i->IsLive() && i->WritesGpr(); }

// Class of a value's destination kind: R class 0, Rt class 1.
int32_t ValueClass(int32_t kind) { return kind == RK_R ? 0 : kind == RK_RT ? 1 : -1; }

int32_t FixedClass(const RegisterSets& sets, int32_t r) {
    for (uint32_t c = 0; c < SC_REGISTER_CLASSES; ++c) {
        if (static_cast<uint32_t>(r) >= sets.ClassStart(c) && static_cast<uint32_t>(r) < sets.ClassEnd(c)) {
            return static_cast<int32_t>(c);
        }
    }
    return -1;
}

// A value numbered past the counter still gets its node, and new values number above it.
void RaiseValueCounter(CFG* cfg) {
    ForEachInst(cfg, [&](Block*, IRInst* i) {
        if (IsAllocated(i) && !i->TestFlag(IRF_PHYSICAL_DEST) && i->ops[0].number > cfg->virtualRegCounter) {
            cfg->virtualRegCounter = i->ops[0].number;
        }
    });
}

void SizeNodeTables(CFG* cfg, RegAllocState* s, Compiler* compiler) {
    // One walk raises the value counter before numbering, as RaiseValueCounter does, and counts
    // the fixed registers written.
    const bool raise = s->phase < 4;
    // Fixed registers the program writes are nodes too, also when the file does not count them taken.
    int32_t distinct = 0;
    BitVector* seen = scNewBitVector(cfg->registerSets.Count(), scIRContext(compiler)->IrPassArena());
    ForEachInst(cfg, [&](Block*, IRInst* i) {
        if (!IsAllocated(i)) return;
        if (!i->TestFlag(IRF_PHYSICAL_DEST)) {
            if (raise && i->ops[0].number > cfg->virtualRegCounter) cfg->virtualRegCounter = i->ops[0].number;
            return;
        }
        const int32_t r = s->phase >= 4 ? s->fixedReg[i->ops[0].number] : i->ops[0].number;
        assert(r >= 0 && static_cast<uint32_t>(r) < cfg->registerSets.Count() && "fixed register outside the file");
        if (!seen->TestBit(static_cast<uint32_t>(r))) {
            seen->SetBit(static_cast<uint32_t>(r));
            ++distinct;
        }
    });
    s->valueCount = cfg->virtualRegCounter + 1;
    if (s->precolouredCount == 0 || s->phase == 0) s->precolouredCount = static_cast<int32_t>(cfg->registerSets.TakenRegCount());
    if (distinct > s->precolouredCount) s->precolouredCount = distinct;
    s->nodeCount = s->valueCount + s->precolouredCount;
}

void FillTables(CFG* cfg, RegAllocState* s, Compiler* compiler) {
    const int32_t file = static_cast<int32_t>(cfg->registerSets.Count());
    const int32_t capacity = file * (s->nodeCount / file + 2);
    Arena* arena = scIRContext(compiler)->IrShaderArena();
    int32_t* oldFixed = s->fixedReg;
    const int32_t oldCapacity = s->capacity;
    s->capacity = capacity;
    s->nodeClass = static_cast<int32_t*>(arena->Alloc(4u * static_cast<uint32_t>(capacity)));
    s->fixedReg = static_cast<int32_t*>(arena->Alloc(4u * static_cast<uint32_t>(capacity)));
    s->classPosition = static_cast<int32_t*>(arena->Alloc(4u * static_cast<uint32_t>(capacity)));
    std::memset(s->nodeClass, 0xFF, 4u * static_cast<uint32_t>(capacity));
    std::memset(s->fixedReg, 0xFF, 4u * static_cast<uint32_t>(capacity));
    std::memset(s->classPosition, 0xFF, 4u * static_cast<uint32_t>(capacity));
    // A later attempt still reads the hardware registers of the fixed nodes it numbered.
    if (oldFixed) {
        const int32_t keep = oldCapacity < s->precolouredCount ? oldCapacity : s->precolouredCount;
        std::memcpy(s->fixedReg, oldFixed, 4u * static_cast<uint32_t>(keep));
    }
}

// Destinations take their node numbers: fixed registers first (class by class, in the order met),
// then each value v as node v + P. A later attempt keeps the numbers of the first.
void NumberNodes(CFG* cfg, RegAllocState* s, Compiler* compiler) {
    const RegisterSets& sets = cfg->registerSets;
    const bool renumber = s->phase >= 4;
    int32_t* nodeOfReg = static_cast<int32_t*>(scIRContext(compiler)->IrPassArena()->Alloc(4u * sets.Count()));
    std::memset(nodeOfReg, 0xFF, 4u * sets.Count());
    int32_t* oldFixed = static_cast<int32_t*>(scIRContext(compiler)->IrPassArena()->Alloc(4u * static_cast<uint32_t>(s->precolouredCount + 1)));
    std::memcpy(oldFixed, s->fixedReg, 4u * static_cast<uint32_t>(s->precolouredCount));
    for (int32_t i = 0; i < s->precolouredCount; ++i) s->fixedReg[i] = -1;
    int32_t next = 0;
    // The fixed writes in program order, gathered in one walk; each class then takes its own.
    GrowArray* fixedWrites = new (scIRContext(compiler)->IrPassArena()) GrowArray(scIRContext(compiler)->IrPassArena(), 8);
    ForEachInst(cfg, [&](Block*, IRInst* i) {
        if (IsAllocated(i) && i->TestFlag(IRF_PHYSICAL_DEST)) fixedWrites->Push(reinterpret_cast<uintptr_t>(i));
    });
    for (uint32_t c = 0; c < SC_REGISTER_CLASSES; ++c) {
        for (uint32_t k = 0; k < fixedWrites->Count(); ++k) {
            const IRInst* i = fixedWrites->PtrAt<IRInst>(k);
            const int32_t r = renumber ? oldFixed[i->ops[0].number] : i->ops[0].number;
            if (FixedClass(sets, r) != static_cast<int32_t>(c) || nodeOfReg[r] >= 0) continue;
            nodeOfReg[r] = next;
            s->fixedReg[next] = r;
            s->nodeClass[next] = static_cast<int32_t>(c);
            ++next;
        }
    }
    // Taken registers no instruction writes stay precoloured nodes of their own.
    for (uint32_t r = 0; r < sets.Count() && next < s->precolouredCount; ++r) {
        if (sets.IsRegFree(r) || nodeOfReg[r] >= 0) continue;
        nodeOfReg[r] = next;
        s->fixedReg[next] = static_cast<int32_t>(r);
        s->nodeClass[next] = FixedClass(sets, static_cast<int32_t>(r));
        ++next;
    }
    ForEachInst(cfg, [&](Block*, IRInst* i) {
        if (!i->WritesGpr()) return;
        if (i->TestFlag(IRF_PHYSICAL_DEST)) {
            if (!i->IsLive()) return;
            const int32_t r = renumber ? oldFixed[i->ops[0].number] : i->ops[0].number;
            i->ops[0].number = nodeOfReg[r];
            return;
        }
        if (!renumber) {
            // A destination without a value number has nothing to place.
            if (i->ops[0].number < 0) return;
            i->ops[0].number += s->precolouredCount;
        }
        s->nodeClass[i->ops[0].number] = ValueClass(i->DestKind());
    });
    s->phase = 4;
}

// Arithmetic, move, compare, kill, address-load and local-memory instructions that read nothing
// but constants are marked: they are cheap to spill (spill costs read the mark).
void MarkConstantOnlyInstrs(CFG* cfg) {
    ForEachInst(cfg, [&](Block*, IRInst* i) {
        // So is a memory load at a literal row (one not flagged for its own handling).
        if (i->IsLive() && scIsMemoryLoad(i) && !i->TestFlag(IRF2_FLAGGED_LOAD) && i->srcCount >= 2) {
            const IRInst* row = i->SourceDef(2);
            if (row && row->IsLiteralLoad() && (scRegKindInfo(row->DestKind()).flags & RKF_CONST_FILE)) {
                i->SetFlag(IRF2_CONSTANT_ONLY);
            }
            return;
        }
        if (!i->IsLive() || !i->IsChannelwiseKind() || i->srcCount < 1) return;
        for (int32_t j = 1; j <= i->srcCount; ++j) {
            const IROperand& op = i->Operand(j);
            const int32_t kind = op.def ? op.def->DestKind() : op.kind;
            if (!(scRegKindInfo(kind).flags & (RKF_CONSTANT | RKF_CONST_FILE))) return;
            if (i->OperandIndexInstr(j) && kind != RK_KC) return;
        }
        i->SetFlag(IRF2_CONSTANT_ONLY);
    });
}

// Moves taken out by coalescing go back where they stood, the latest first.
void PutBackRemovedMoves(RegAllocState* s) {
    while (!s->removed->IsEmpty()) {
        IRInst* move = reinterpret_cast<IRInst*>(scArrayPop(s->removed));
        const uintptr_t position = scArrayPop(s->removedAfter);
        IRInst* after = reinterpret_cast<IRInst*>(position & ~uintptr_t{1});
        if (position & 1) after->SetFlag(IRF_JOINED);
        move->LinkAfter(after);
        move->SetFlag(IRF_LIVE);
    }
}

struct SavedSets {
    BitVector* free;
    BitVector* reserved;
};

SavedSets SaveSets(const RegisterSets& sets, Arena* arena) {
    SavedSets saved{scNewBitVector(sets.Count(), arena), scNewBitVector(sets.Count(), arena)};
    sets.CopyTo(saved.free, saved.reserved);
    return saved;
}

void RestoreSets(RegisterSets& sets, const SavedSets& saved) {
    sets.RestoreFrom(*saved.free, *saved.reserved);
}

// The registers of class 0 a colouring handed out: the graph's register demand.
int32_t ClassZeroDemand(CFG* cfg, const RegAllocState* s, const InterferenceGraph* g) {
    BitVector* used = scNewBitVector(cfg->registerSets.Count(), scIRContext(cfg->compiler)->IrPassArena());
    int32_t count = 0;
    for (int32_t n = 0; n < g->nodeCount; ++n) {
        const int32_t r = s->fixedReg[n];
        if (s->nodeClass[n] != 0 || r < 0 || static_cast<uint32_t>(r) >= cfg->registerSets.Count()) continue;
        if (!used->TestBit(static_cast<uint32_t>(r))) ++count;
        used->SetBit(static_cast<uint32_t>(r));
    }
    return count;
}

// One colouring of the graph over the flow graph's register file; true when nodes were marked
// for spilling (the register demand is then written).
bool ColourGraph(CFG* cfg, RegAllocState* s, InterferenceGraph* g, bool spilledBefore, int32_t* demand,
                 Compiler* compiler) {
    RegisterSets& sets = cfg->registerSets;
    Arena* pass = scIRContext(compiler)->IrPassArena();
    int32_t sizes[SC_REGISTER_CLASSES];
    for (uint32_t c = 0; c < SC_REGISTER_CLASSES; ++c) sizes[c] = static_cast<int32_t>(sets.ClassEnd(c) - sets.ClassStart(c));
    BitVector* allocatable = scNewBitVector(sets.Count(), pass);
    BitVector* freeRegs = scNewBitVector(sets.Count(), pass);
    sets.CopyTo(freeRegs, allocatable);
    Target* target = scIRContext(compiler)->IrTarget();
    IgAllocTables t{};
    t.regClass = s->nodeClass;
    t.assignment = s->fixedReg;
    t.classSizes = sizes;
    t.allocatable = allocatable;
    t.freeRegs = freeRegs;
    t.canSpill = (target->flags & SPILL_CAPABLE) && scIRContext(compiler)->IrIsOptionOn(OPTION_SPILLING);
    const bool spilled = g->Colour(spilledBefore, &t, compiler);
    sets.TakeRegsNotIn(*freeRegs);
    s->phase = t.state;
    if (spilled) *demand = ClassZeroDemand(cfg, s, g);
    return spilled;
}

// After spilling: the spill indices of the entry block over the spill memory base are numbered
// densely in the order met, and the base's array covers every slot the spill code used, so that
// the scratch memory laid out for the shader holds the spilled rows.
void RecordSpillSlots(CFG* cfg, RegAllocState* s, Compiler* compiler) {
    if (!cfg->scratchBase && s->spillSlotCount == 0) return;
    IRInst* base = cfg->SpillMemoryBase();
    const uint32_t baseSlot = base->payload[1];
    int32_t* dense = static_cast<int32_t*>(scIRContext(compiler)->IrPassArena()->Alloc(4u * RA_SPILL_SLOTS));
    std::memset(dense, 0xFF, 4u * RA_SPILL_SLOTS);
    int32_t next = 0;
    for (IRInst* i = cfg->entryBlock->FirstInst(); i && i != cfg->entryBlock->exitMarker; i = i->NextInst()) {
        if (i->Opcode() != OP_IR_MEM_INDEX || i->payload[1] != baseSlot || i->payload[4] >= RA_SPILL_SLOTS) continue;
        int32_t& d = dense[i->payload[4]];
        if (d < 0) d = next++;
        i->payload[4] = static_cast<uint32_t>(d);
        i->ops[0].number = d;
    }
    // The unit's own spill code names its rows by literal, taken lowest free first.
    if (s->spillSlotCount > next) next = s->spillSlotCount;
    s->spillSlotCount = next;
    cfg->SetScratchArraySize(base, next);
}

// Writes that read several consecutive registers: indexed arrays are placed, neighbouring ring or
// colour exports and memory stores merged; answers the register groups the merges left.
GrowArray* MergeGroupedWrites(CFG* cfg, Compiler* compiler) {
    cfg->PromoteIndexedArrays();
    // (A counter of -1 says the program has no values at all.)
    if (cfg->virtualRegCounter >= 0) RaiseValueCounter(cfg);
    // The list itself is small and goes with the shader: a program that merges nothing and has
    // nothing to allocate then takes no per-pass memory at all (no chunk from the client).
    Arena* shader = scIRContext(compiler)->IrShaderArena();
    GrowArray* groups = new (shader) GrowArray(shader, 2);
    if (cfg->flags & (CFG_VERTEX | CFG_GEOMETRY)) {
        cfg->MergeRingExports(groups);
    } else if (cfg->flags & CFG_PIXEL) {
        cfg->MergeColorExports(groups);
    }
    cfg->MergeGStores(groups);
    return groups;
}

// The groups as graph nodes: a group names value v as v + the registers taken when it was made;
// value v is node v + the precoloured count.
IgGroup* GroupNodes(const GrowArray* groups, int32_t taken, const RegAllocState* s, Arena* arena) {
    IgGroup* out = static_cast<IgGroup*>(arena->AllocZeroed(groups->Count() + 1, sizeof(IgGroup)));
    for (uint32_t k = 0; k < groups->Count(); ++k) {
        const RegisterGroup* g = groups->PtrAt<RegisterGroup>(k);
        for (int32_t j = 0; j < g->count; ++j) out[k].member[j] = static_cast<uint32_t>(g->numbers[j] - taken + s->precolouredCount);
        out[k].count = static_cast<uint32_t>(g->count);
    }
    return out;
}

}  // namespace

RegAllocState* scRegAllocState(CFG* cfg) {
    if (!cfg->regAlloc) {
        Arena* arena = scIRContext(cfg->compiler)->IrShaderArena();
        cfg->regAlloc = new (arena) RegAllocState();
        cfg->regAlloc->removed = new (arena) GrowArray(arena, 8);
        cfg->regAlloc->removedAfter = new (arena) GrowArray(arena, 8);
    }
    return cfg->regAlloc;
}

int32_t scRaNodeOf(const IRInst* inst, InterferenceGraph* graph, bool find) {
    if (!inst->WritesGpr()) return -1;
    const int32_t n = inst->ops[0].number;
    if (n < 0 || n >= graph->nodeCount) return -1;
    return static_cast<int32_t>(graph->Representative(static_cast<uint32_t>(n), find));
}

bool scIsPlainMove(const IRInst* inst) {
    if (inst->Kind() != OPK_MOVE || inst->TestFlag(IRF_FIXED_DEST) || inst->TestFlag(IRF_PREVIOUS_VALUE) ||
        inst->TestFlag(IRF_PREDICATED) || inst->DestKind() == RK_SR || inst->HasOutputModifier() ||
        inst->SourceHasModifier(1)) {
        return false;
    }
    // Channels live in place: a coalesced move must read channel c for channel c.
    for (int32_t c = 0; c < 4; ++c) {
        if (inst->WritesChannel(c) && inst->SwizzleByte(1, c) != c) return false;
    }
    return true;
}

void scRaRemoveMove(CFG* cfg, IRInst* move) {
    RegAllocState* s = scRegAllocState(cfg);
    // A move that ends its issue group hands the end to the instruction before it; otherwise that
    // one would join the next group, whose reads liveness then takes as made before its writes.
    // Bit 0 of the saved position says so, for the move's return.
    IRInst* before = move->PrevInst();
    const bool endsGroup = before && before->TestFlag(IRF_JOINED) && !move->TestFlag(IRF_JOINED);
    if (endsGroup) before->ClearFlag(IRF_JOINED);
    s->removed->Push(reinterpret_cast<uintptr_t>(move));
    s->removedAfter->Push(reinterpret_cast<uintptr_t>(before) | (endsGroup ? 1u : 0u));
    move->RemoveFromList();
}

IRInst* scRaGroupLast(IRInst* first) {
    IRInst* i = first;
    while (i->TestFlag(IRF_JOINED)) {
        IRInst* next = i->NextInst();
        if (!next || next->Kind() == OPK_EXIT) break;
        i = next;
    }
    return i;
}

int32_t scRaNewValueNode(CFG* cfg, InterferenceGraph* g, Compiler* compiler) {
    RegAllocState* s = scRegAllocState(cfg);
    // Copies and spill code grow the graph within an attempt: past the limit as at its start.
    if (s->nodeCount >= RA_MAX_NODES) scIRContext(compiler)->IrFail(SC_ERR_REGISTER_ALLOCATION);
    ++cfg->virtualRegCounter;
    ++s->valueCount;
    const int32_t node = s->nodeCount++;
    if (node >= s->capacity) {
        Arena* arena = scIRContext(compiler)->IrShaderArena();
        const int32_t grown = s->capacity + 10 * static_cast<int32_t>(cfg->registerSets.Count());
        for (int32_t** table : {&s->nodeClass, &s->fixedReg, &s->classPosition}) {
            int32_t* t = static_cast<int32_t*>(arena->Alloc(4u * static_cast<uint32_t>(grown)));
            std::memset(t, 0xFF, 4u * static_cast<uint32_t>(grown));
            std::memcpy(t, *table, 4u * static_cast<uint32_t>(s->capacity));
            *table = t;
        }
        s->capacity = grown;
    }
    s->nodeClass[node] = 0;
    s->fixedReg[node] = -1;
    if (g->nodeCount <= node) g->AddNodes(node + 1 - g->nodeCount);
    return node;
}

bool scRaPreviousReadInPlace(const IRInst* partial) {
    const int32_t p = partial->srcCount;
    if (partial->SourceHasModifier(p)) return false;
    // A kept channel that nothing reads (select unused) may hold anything.
    for (int32_t c = 0; c < 4; ++c) {
        const uint32_t sel = partial->SwizzleByte(p, c);
        if (!partial->WritesChannel(c) && sel != static_cast<uint32_t>(c) && sel != SC_SELECT_UNUSED) return false;
    }
    return true;
}

namespace {

// Takes e out of its issue group and puts it before the group, as one of its own; head becomes
// the group's head without e. e reads nothing the group writes, as a group reads before it writes.
void MoveBeforeGroup(IRInst* e, IRInst*& head, IRInst* tail) {
    if (e == head) {
        head = e->NextInst();
        e->ClearFlag(IRF_JOINED);
        return;
    }
    if (e == tail) e->PrevInst()->ClearFlag(IRF_JOINED);
    e->ClearFlag(IRF_JOINED);
    e->Unlink();
    e->LinkBefore(head);
    if (head->TestFlag(IRF_GROUP_START)) {
        head->ClearFlag(IRF_GROUP_START);
        e->SetFlag(IRF_GROUP_START);
    }
}

// Takes e out of its issue group as MoveBeforeGroup does, together with the writes of its previous
// value that the group holds (channels of one register filled in one group): they leave first, in
// their order, so that e still follows the channels it keeps.
void MoveChainBeforeGroup(IRInst* e, IRInst*& head, IRInst* tail) {
    IRInst* p = e->PreviousValueDef();
    if (p && p->block == e->block && scGroupHolds(head, tail, p)) MoveChainBeforeGroup(p, head, tail);
    MoveBeforeGroup(e, head, tail);
}

// A copy of the partial write's previous value (through its swizzle) placed before the partial
// write's group; the partial write keeps its other channels from the copy, read in place. A
// previous value written in the partial write's own group is not there before the group: it then
// leaves the group first, so the copy can go between the two.
IRInst* InsertPreviousValueCopy(CFG* cfg, InterferenceGraph* g, IRInst* d, Compiler* compiler) {
    RegAllocState* s = scRegAllocState(cfg);
    const int32_t p = d->srcCount;
    IRInst* e = d->SourceDef(p);
    IRInst* head = scGroupHead(d);
    if (e != d && e->block == d->block) {
        IRInst* tail = scGroupTail(d);
        if (scGroupHolds(head, tail, e)) MoveChainBeforeGroup(e, head, tail);
    }
    // User lists are tracked only while the flow graph keeps them: once they are forgotten, a
    // definition's list pointer belongs to an arena that has gone.
    const bool track = cfg->KeepsUserLists();
    IRInst* copy = IRInst::New(OP_MOV_V, compiler);
    copy->SetOperandRegNumber(0, scRaNewValueNode(cfg, g, compiler), d->DestKind());
    copy->ops[0].select = SC_MASK_ALL;
    copy->SetSourceDef(1, e, track, compiler);
    copy->SetSwizzle(1, d->Swizzle(p));
    copy->Operand(1).modifiers = d->Operand(p).modifiers & (MOD_NEG | MOD_ABS);
    copy->SetFlag(IRF_NO_COALESCE);
    copy->block = d->block;
    copy->LinkBefore(head);
    d->SetPreviousValue(copy, track, compiler);
    d->SetSwizzle(p, SC_SWIZZLE_IDENTITY);
    d->Operand(p).modifiers = 0;
    ++s->copiesAdded;
    return copy;
}

bool HasPreviousValue(const IRInst* d) {
    return d->IsLive() && d->WritesGpr() && d->TestFlag(IRF_PREVIOUS_VALUE) && d->SourceDef(d->srcCount);
}

}  // namespace

void scRaBeginCoalescing(CFG* cfg, InterferenceGraph* g, Compiler* compiler) {
    scRegAllocState(cfg)->coalesceIdMark = scIRContext(compiler)->IrInstructionCount();
    ForEachInst(cfg, [&](Block*, IRInst* d) {
        if (!HasPreviousValue(d)) return;
        const IRInst* e = d->SourceDef(d->srcCount);
        if (!e->WritesGpr() || !scRaPreviousReadInPlace(d)) InsertPreviousValueCopy(cfg, g, d, compiler);
    });
}

bool scRaMergePartialWrite(CFG* cfg, InterferenceGraph* g, IRInst* d, bool mayMerge, Compiler* compiler) {
    RegAllocState* s = scRegAllocState(cfg);
    IRInst* e = d->SourceDef(d->srcCount);
    const int32_t a = scRaNodeOf(d, g, true), b = e->WritesGpr() ? scRaNodeOf(e, g, true) : -1;
    if (a == b && scRaPreviousReadInPlace(d)) return false;
    if (!mayMerge) return false;
    // Unlike a move, a partial write that does not merge takes a copy that must merge, so the
    // conservative test would only add the copy.
    const bool bothFixed = a < g->firstAllocatable && b < g->firstAllocatable;
    if (b >= 0 && !bothFixed && scRaPreviousReadInPlace(d) && s->nodeClass[a] == s->nodeClass[b] && g->TryCoalesce(a, b)) {
        ++s->mergedPartialWrites;
        return false;
    }
    // The previous value stays live past the write (or both are fixed registers): a partial
    // write left in its own register would keep stale channels, so it takes over a fresh copy
    // instead. The copy joins it when the graph is built again.
    // A copy of this call's own that cannot share the register never will: merges only join
    // what interferes, and a copy of the copy would sit where it sits and meet what it meets, so
    // coalescing would go on making copies for ever.
    if (e->id >= s->coalesceIdMark) scIRContext(compiler)->IrFail(SC_ERR_REGISTER_ALLOCATION);
    ++s->failedCoalesces;
    InsertPreviousValueCopy(cfg, g, d, compiler);
    return true;
}

void scRaRefreshLiveness(Target* target, InterferenceGraph* g, CFG* cfg, int32_t& copiesSeen, Compiler* compiler) {
    RegAllocState* s = scRegAllocState(cfg);
    if (s->copiesAdded == copiesSeen) return;
    copiesSeen = s->copiesAdded;
    cfg->FreeLivenessSets();
    cfg->raVirtualRegCount = g->nodeCount;
    target->RaComputeLiveness(g, cfg, true, compiler);
}

void scRaReleaseFixedRegisters(CFG* cfg, InterferenceGraph* g, bool marked, int32_t demand, Compiler* compiler) {
    RegAllocState* s = scRegAllocState(cfg);
    if (scIRContext(compiler)->IrTarget()->TempRegisterCount(compiler) == demand || !marked) s->releaseThreshold /= 2;
    const int32_t t = s->releaseThreshold;
    if (t <= 0) return;
    // The others keep their node, which later attempts map back to the same hardware register.
    ForEachInst(cfg, [&](Block*, IRInst* i) {
        if (!IsAllocated(i) || !i->TestFlag(IRF_PHYSICAL_DEST) || i->IsInitialDef()) return;
        const int32_t node = i->ops[0].number;
        if (node < t || node >= s->capacity || s->nodeClass[node] != 0) return;
        const int32_t r = s->fixedReg[node];
        if (r < 0 || !cfg->registerSets.IsRegReserved(static_cast<uint32_t>(r))) return;
        i->ops[0].number = scRaNewValueNode(cfg, g, compiler);
        i->ClearFlag(IRF_PHYSICAL_DEST);
    });
}

void InterferenceGraph::MarkFlaggedNodes(CFG* flowGraph) {
    ForEachInst(flowGraph, [&](Block*, IRInst* i) {
        if (!i->IsLive() || (i->Opcode() != OP_IR_PHI_NODE && i->TestFlag(IRF_WRITES_NOTHING))) return;
        if (scIsMemoryLoad(i) && i->TestFlag(IRF2_FLAGGED_LOAD)) i->SetFlag(IRF2_MARKED_DEF);
        if (!i->WritesGpr() || !i->TestFlag(IRF2_MARKED_DEF)) return;
        const int32_t n = i->ops[0].number;
        if (n >= 0 && n < nodeCount) Node(n)->marked = 1;
    });
}

void scRaNumberValues(CFG* cfg, Compiler* compiler) {
    auto isValue = [](const IRInst* i) { return IsAllocated(i) && !i->TestFlag(IRF_PHYSICAL_DEST); };
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    ForEachInst(cfg, [&](Block*, IRInst* i) {
        if (!isValue(i)) return;
        if (i->ops[0].number < lo) lo = i->ops[0].number;
        if (i->ops[0].number > hi) hi = i->ops[0].number;
    });
    cfg->virtualRegCounter = -1;
    if (lo > hi) return;
    const uint32_t span = static_cast<uint32_t>(static_cast<int64_t>(hi) - lo + 1);
    int32_t* dense = static_cast<int32_t*>(scIRContext(compiler)->IrPassArena()->Alloc(4u * span));
    std::memset(dense, 0xFF, 4u * span);
    ForEachInst(cfg, [&](Block*, IRInst* i) {
        if (!isValue(i)) return;
        int32_t& d = dense[i->ops[0].number - lo];
        if (d < 0) d = ++cfg->virtualRegCounter;
        i->ops[0].number = d;
    });
}

bool scRaPrepare(CFG* cfg, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    RegAllocState* s = scRegAllocState(cfg);
    if (cfg->virtualRegCounter < 0) return false;  // no values to place
    SizeNodeTables(cfg, s, compiler);
    // Above this the triangular edge matrix is refused; handing every value register 0 would be
    // wrong code reported as success, so the attempt ends instead.
    if (s->nodeCount > RA_MAX_NODES) ctx->IrFail(SC_ERR_REGISTER_ALLOCATION);
    FillTables(cfg, s, compiler);
    cfg->flags |= CFG_ALLOCATING;
    s->idMark = ctx->IrInstructionCount();
    s->spillSlotCount = 0;
    s->edgeCount = 0;
    return true;
}

InterferenceGraph* scRaNewAttemptGraph(CFG* cfg, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    RegAllocState* s = scRegAllocState(cfg);
    NumberNodes(cfg, s, compiler);
    int32_t bases[SC_REGISTER_CLASSES];
    for (uint32_t c = 0; c < SC_REGISTER_CLASSES; ++c) bases[c] = static_cast<int32_t>(cfg->registerSets.ClassStart(c));
    InterferenceGraph* g = new (ctx->IrPassArena())
        InterferenceGraph(ctx->IrPassArena(), s->nodeCount, s->precolouredCount, SC_REGISTER_CLASSES, bases);
    s->graph = g;
    g->cfg = cfg;
    g->compiler = compiler;
    g->tempRegisterCount = ctx->IrTarget()->TempRegisterCount(compiler);
    cfg->raVirtualRegCount = s->nodeCount;
    return g;
}

void CFG::AllocateRegisters() {
    IRContext* ctx = scIRContext(compiler);
    Target* target = ctx->IrTarget();
    RegAllocState* s = scRegAllocState(this);
    const GrowArray* groups = MergeGroupedWrites(this, compiler);
    const int32_t takenAtMerge = static_cast<int32_t>(registerSets.TakenRegCount());
    if (!(target->flags & TGF_KIND_A) || (target->flags & TGF_KIND_B)) PinIndexRegisterAccesses();
    if (!scRaPrepare(this, compiler)) return;
    const int32_t groupCount = static_cast<int32_t>(groups->Count());
    IgGroup* groupNodes = GroupNodes(groups, takenAtMerge, s, ctx->IrPassArena());
    const SavedSets saved = SaveSets(registerSets, ctx->IrShaderArena());

    ComputeFrequencyLevels();
    if (target->flags & SPILL_CAPABLE) MarkConstantOnlyInstrs(this);
    Block** order = OrderByFrequencyLevel();
    const int32_t orderLength = BlockCount();
    for (;;) {
        InterferenceGraph* g = scRaNewAttemptGraph(this, compiler);
        // Spill code of an earlier attempt is never spilled again.
        if (s->retryCount > 0) {
            ForEachInst(this, [&](Block*, IRInst* i) {
                if (i->IsLive() && i->WritesGpr() && i->TestFlag(IRF2_SPILL_CODE)) g->Node(i->ops[0].number)->noSpill = 1;
            });
        }
        target->RaComputeLiveness(g, this, false, compiler);
        if (s->retryCount > 0) g->MarkFlaggedNodes(this);
        target->RaAddInterference(g, this, s->retryCount > 0, s->removed, s->removedAfter, order, orderLength, compiler);
        FreeLivenessSets();
        // Merges made after the coalescing's last compression must be seen through the plain map.
        g->CompressAll();
        if (groupCount > 0) {
            // Spill code would read a member back into a register outside its group.
            for (int32_t k = 0; k < groupCount; ++k) {
                for (uint32_t j = 0; j < groupNodes[k].count; ++j) g->Node(static_cast<int32_t>(groupNodes[k].member[j]))->noSpill = 1;
            }
            g->MergeGroups(groupNodes, groupCount);
        }
        if (groupCount > 0 || s->retryCount > 0) g->ComputeSpillCosts(this, compiler);
        int32_t demand = 0;
        if (!ColourGraph(this, s, g, s->retryCount > 0, &demand, compiler)) break;

        if (!(flags & CFG_SPILL_TABLES)) {
            spillSlots = scNewBitVector(RA_SPILL_SLOTS, ctx->IrShaderArena());
            for (uint32_t k = 0; k < RA_SPILL_SLOTS; ++k) spillSlots->SetBit(k);
            flags |= CFG_SPILL_TABLES;
            s->registerDemand = s->releaseThreshold = demand;
        }
        int32_t marked = 0;
        for (int32_t n = 0; n < g->nodeCount; ++n) marked += g->spilled->TestBit(static_cast<uint32_t>(n)) ? 1 : 0;
        if (marked > s->largestSpillCount) s->largestSpillCount = marked;
        // With nothing to spill a retry can still release fixed registers.
        if ((marked == 0 && s->registerDemand < 1) || s->retryCount >= s->retryLimit) ctx->IrFail(SC_ERR_REGISTER_ALLOCATION);
        ++s->retryCount;
        PutBackRemovedMoves(s);
        target->RaAssign(this, g);
        target->RaPrepareColouring(this, g);
        RestoreSets(registerSets, saved);
        scRaReleaseFixedRegisters(this, g, marked > 0, demand, compiler);
        SizeNodeTables(this, s, compiler);
        if (s->nodeCount > RA_MAX_NODES) ctx->IrFail(SC_ERR_REGISTER_ALLOCATION);
        FillTables(this, s, compiler);
        g->~InterferenceGraph();
        s->graph = nullptr;
    }
    // The coalesced moves stay out of the program for good.
    s->removed->ReleaseData();
    s->removedAfter->ReleaseData();
    if (s->retryCount > 0) RecordSpillSlots(this, s, compiler);
    s->graph->~InterferenceGraph();
    s->graph = nullptr;
}

int32_t CFG::AssignedRegister(const IRInst* inst) const {
    const IROperand& dest = inst->Operand(0);
    constexpr int32_t KIND_60 = 60;  // a destination kind that keeps its own number
    if (dest.kind == RK_K) return dest.number;
    if (inst->Kind() == OPK_UNDEFINED || dest.select == SC_MASK_NONE) return 0;
    if (dest.kind == KIND_60) return dest.number;
    if (inst->WritesGpr() && ((flags & CFG_ALLOCATING) || !inst->TestFlag(IRF_PHYSICAL_DEST)) && HasRegisterRecords() &&
        dest.number >= 0 && dest.number < regAlloc->capacity) {
        return regAlloc->fixedReg[dest.number];
    }
    return dest.number;
}

namespace {

// A fixed node for hardware register r of class c at the end of the node tables, which grow by
// the register-file size when full (and are made when allocation has not sized them yet).
int32_t AppendRegNode(CFG* cfg, int32_t r, int32_t c) {
    RegAllocState* s = scRegAllocState(cfg);
    const int32_t file = static_cast<int32_t>(cfg->registerSets.Count());
    if (s->nodeCount >= s->capacity) {
        Arena* arena = scIRContext(cfg->compiler)->IrShaderArena();
        const int32_t grown = (s->nodeCount > s->capacity ? s->nodeCount : s->capacity) + file;
        for (int32_t** table : {&s->nodeClass, &s->fixedReg, &s->classPosition}) {
            int32_t* t = static_cast<int32_t*>(arena->Alloc(4u * static_cast<uint32_t>(grown)));
            std::memset(t, 0xFF, 4u * static_cast<uint32_t>(grown));
            if (*table) std::memcpy(t, *table, 4u * static_cast<uint32_t>(s->capacity));
            *table = t;
        }
        s->capacity = grown;
    }
    const int32_t node = s->nodeCount++;
    s->nodeClass[node] = c;
    s->fixedReg[node] = r;
    if (c >= 0 && r < s->capacity) s->classPosition[r] = r - static_cast<int32_t>(cfg->registerSets.ClassStart(static_cast<uint32_t>(c)));
    return node;
}

}  // namespace

int32_t CFG::AllocRegInClass(int32_t c) {
    const uint32_t start = registerSets.ClassStart(static_cast<uint32_t>(c));
    const uint32_t end = registerSets.ClassEnd(static_cast<uint32_t>(c));
    uint32_t r = start + registerSets.TakenRegCountInClass(static_cast<uint32_t>(c));
    // Registers freed in the middle of the class leave the next one in order taken: the lowest
    // free one serves instead of failing while the class still has room.
    if (r >= end || !registerSets.IsRegFree(r)) {
        for (r = start; r < end && !registerSets.IsRegFree(r); ++r) {}
    }
    if (r >= end) scIRContext(compiler)->IrFail(SC_ERR_REGISTER_ALLOCATION);
    registerSets.TakeReg(r);
    return AppendRegNode(this, static_cast<int32_t>(r), c);
}

int32_t CFG::AppendRegRecord(int32_t r) { return AppendRegNode(this, r, 0); }

bool CFG::HasRegisterRecords() const { return regAlloc && regAlloc->fixedReg; }
