// Array slots, the scratch-memory base and spill indices, promotion of indexed temporary arrays to
// registers, and the spilling of input registers to scratch memory.
#include "sc/cfg/arrays.h"

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kTargetHardRegisterLimit = 0x8000;
// Slots the first excluded-array vector covers; it grows with the slot vector past that.
constexpr uint32_t kExcludedArrayBits = 1024;
// Rows one STORE of the input array writes at most.
constexpr int32_t kRowsPerStore = 16;
// Input registers the spilling table has room for.
constexpr int32_t kInputTableSize = 64;
// Instruction flag bits.
constexpr uint32_t kFlagReadBySpill = 4;     // an input a STORE of the input array reads
constexpr uint32_t kFlagAddressGroup = 10;   // joined with the address load of an indexed access
constexpr uint32_t kFlagScalarAddress = 11;  // the address load's opcode is scalar
constexpr uint32_t kFlagSpillLoad = 39;
constexpr int32_t kAddressRegKind = 35;  // A: the address register

Arena* ShaderArena(Compiler* compiler) { return scIRContext(compiler)->IrShaderArena(); }

// A vector of `bits` bits holding the words of old (the rest clear).
BitVector* GrownCopy(const BitVector* old, uint32_t bits, Arena* arena) {
    BitVector* v = scNewBitVector(bits, arena);
    if (old) {
        for (uint32_t w = 0; w < old->wordCount && w < v->wordCount; ++w) v->words[w] = old->words[w];
    }
    return v;
}

bool IsInputInstr(const IRInst* inst) {
    const int32_t k = inst->Kind();
    const bool inputKind = (k >= OPK_UNDEFINED && k <= OPK_LOAD_VERTEX) || k == OPK_MEM_INIT;
    return inst->IsLive() && inputKind && inst->WritesGpr() && inst->TestFlag(IRF_PHYSICAL_DEST);
}

int32_t DestNumber(const IRInst* inst) { return inst->ops[0].number; }

}  // namespace

// ---- slot bookkeeping ----

void CFG::ClaimArraySlot(int32_t s) {
    arraySlots->SetBit(static_cast<uint32_t>(s));
    Arena* arena = ShaderArena(compiler);
    if (!indexedArraySizes) indexedArraySizes = new (arena) GrowArray(arena, 2);
    if (!excludedArrays) {
        const uint32_t bits = arraySlots->bitCount > kExcludedArrayBits ? arraySlots->bitCount : kExcludedArrayBits;
        excludedArrays = scNewBitVector(bits, arena);
    }
    *indexedArraySizes->Slot(static_cast<uint32_t>(s)) = 0;
}

// Doubles the slot capacity until it exceeds s; the excluded-array vector keeps as many bits.
static void GrowArraySlots(CFG* cfg, int32_t s) {
    uint32_t capacity = static_cast<uint32_t>(cfg->arraySlotCapacity);
    while (capacity <= static_cast<uint32_t>(s)) capacity *= 2;
    Arena* arena = ShaderArena(cfg->compiler);
    cfg->arraySlots = GrownCopy(cfg->arraySlots, capacity, arena);
    cfg->arraySlotCapacity = static_cast<int32_t>(capacity);
    if (cfg->excludedArrays && cfg->excludedArrays->bitCount < capacity) {
        cfg->excludedArrays = GrownCopy(cfg->excludedArrays, capacity, arena);
    }
}

int32_t CFG::ClaimArraySlotAt(int32_t s) {
    if (static_cast<uint32_t>(s) >= arraySlots->bitCount) GrowArraySlots(this, s);
    ClaimArraySlot(s);
    return s;
}

int32_t CFG::ClaimFreeArraySlot() {
    int32_t s = arraySlots->FindClearRun(1);
    if (s < 0) {
        GrowArraySlots(this, static_cast<int32_t>(arraySlots->bitCount));
        s = arraySlots->FindClearRun(1);
    }
    ClaimArraySlot(s);
    return s;
}

void CFG::ReleaseArraySlot(int32_t s) {
    arraySlots->ClearBit(static_cast<uint32_t>(s));
    if (indexedArraySizes) *indexedArraySizes->Slot(static_cast<uint32_t>(s)) = 0;
}

int32_t CFG::ArraySlotOffset(int32_t s) {
    if (!indexedArraySizes) indexedArraySizes = new (ShaderArena(compiler)) GrowArray(ShaderArena(compiler), 2);
    int32_t offset = 0;
    for (int32_t i = 0; i < s; ++i) offset += static_cast<int32_t>(*indexedArraySizes->Slot(static_cast<uint32_t>(i)));
    return offset;
}

void CFG::SetScratchArraySize(IRInst* init, int32_t size) {
    init->payload[0] = static_cast<uint32_t>(size);
    init->payload[3] = static_cast<uint32_t>(size);
    *indexedArraySizes->Slot(init->payload[1]) = static_cast<uint32_t>(size);
}

IRInst* scNewScratchArrayInit(int32_t slot, int32_t offset, Compiler* compiler) {
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    IRInst* init = IRInst::New(OP_MEM_INIT, compiler);
    init->SetOperandRegNumber(0, slot, RK_SMB);
    init->payload[0] = 0;
    init->payload[1] = static_cast<uint32_t>(slot);
    init->payload[2] = static_cast<uint32_t>(offset);
    init->payload[3] = 0;
    cfg->entryBlock->Append(init);
    return init;
}

IRInst* CFG::SpillMemoryBase() {
    if (!scratchBase) {
        const int32_t s = ClaimFreeArraySlot();
        scratchBase = scNewScratchArrayInit(s, ArraySlotOffset(s), compiler);
    }
    return scratchBase;
}

IRInst* scNewSpillIndex(int32_t slot, int32_t index, CFG* cfg, Compiler* compiler) {
    IRInst* inst = IRInst::New(OP_IR_MEM_INDEX, compiler);
    inst->SetOperandRegNumber(0, index, RK_SMI);
    inst->payload[1] = static_cast<uint32_t>(slot);
    inst->payload[4] = static_cast<uint32_t>(index);
    inst->useCount = cfg->useEpoch;
    cfg->entryBlock->Prepend(inst);
    IRInst* base = cfg->SpillMemoryBase();
    if (static_cast<int32_t>(base->payload[1]) == slot && cfg->spillSlots &&
        static_cast<uint32_t>(index) < cfg->spillSlots->bitCount) {
        cfg->spillSlots->ClearBit(static_cast<uint32_t>(index));
    }
    return inst;
}

bool scIsScratchArrayInit(const IRInst* inst) { return inst->Opcode() == OP_MEM_INIT && inst->DestKind() == RK_SMB; }
bool scIsMemIndexInstr(const IRInst* inst) { return inst->Opcode() == OP_IR_MEM_INDEX; }
bool scIsMemoryLoad(const IRInst* inst) {
    const int32_t k = inst->Kind();
    return (k == OPK_LOAD || k == OPK_LOAD_B || k == OPK_LOAD_C) && inst->Opcode() != OP_CB_LOAD;
}

bool scSameSpillLoad(const IRInst* a, const IRInst* b) {
    return a->SourceDef(1) == b->SourceDef(1) && a->SourceDef(2) == b->SourceDef(2) && a->Swizzle(2) == b->Swizzle(2);
}

void CFG::RunTargetFinalPass() { scIRContext(compiler)->IrTarget()->ClassifyMemoryOps(this, compiler); }

// ---- promotion of indexed arrays ----

namespace {

// The projection of kind `kind` that names register `base` of an array relative to what `index`
// holds (its x); it goes right before at.
IRInst* NewRowProjection(CFG* cfg, int32_t kind, IRInst* index, int32_t base, IRInst* at) {
    Compiler* compiler = cfg->compiler;
    IRInst* p = IRInst::New(OP_IR_PROJECTION, compiler);
    p->SetOperandRegNumber(0, 0, kind);
    p->SetSourceFromInst(1, index, cfg, compiler);
    p->SetSwizzle(1, 0x00000000u);
    p->payload[0] = (p->payload[0] & ~0xFF00u) | 0x100u;
    p->indexBase = base;
    at->block->InsertBefore(at, p);
    return p;
}

// The address load of an indexed access and the projection that names the array's first register;
// both go right before at.
IRInst* BuildIndexProjection(CFG* cfg, IRInst* index, uint32_t indexSwizzle, int32_t base, IRInst* at) {
    Compiler* compiler = cfg->compiler;
    IRContext* ctx = scIRContext(compiler);
    const int32_t opcode = ctx->IrTarget()->AddressLoadOpcode();
    IRInst* a = IRInst::New(opcode, compiler);
    a->SetOperandRegNumber(0, 0, kAddressRegKind);
    a->Operand(0).select = SC_MASK_X;
    a->SetSourceFromInst(1, index, cfg, compiler);
    // The channel the access read its index from: the index's other channels may hold anything.
    const uint32_t chan = scByte(indexSwizzle, 0);
    a->SetSwizzle(1, 0x01010101u * (chan < 4 ? chan : 0));
    a->payload[0] &= ~0xFFu;
    a->SetFlag(IRF_JOINED);
    a->SetFlag(kFlagAddressGroup);
    if (scOpIsScalar(opcode, ctx->IrOpcodeTable())) a->SetFlag(kFlagScalarAddress);
    at->block->InsertBefore(at, a);
    return NewRowProjection(cfg, RK_TBI, a, base, at);
}

// A row named through the loop counter: the index is the loop index itself, counted from an
// offset (the operand's immediate), which no address register needs to hold.
constexpr int32_t kKindLoopRow = 76;  // TRI: a register relative to the loop index

bool IsLoopRow(const IRInst* index) { return index && index->Kind() == OPK_LOOP_INDEX; }

// The projection that names the row of a loop-counted read: the array's register `base` from the
// read range's start, relative to the loop index (which it reads, so that it stays after the loop
// starts); it goes right before at.
IRInst* BuildLoopRowProjection(CFG* cfg, IRInst* index, int32_t base, IRInst* at) {
    return NewRowProjection(cfg, kKindLoopRow, index, base, at);
}

bool MarksAddressGroup(int32_t kind) {
    switch (kind) {
    case OPK_DERIVATIVE: case OPK_FETCH_SPECIAL: case OPK_TEXTURE_FETCH: case OPK_VERTEX_FETCH:
    case OPK_STORE: case OPK_LOAD: case OPK_LOAD_C: case OPK_DS_LOAD: case OPK_DS_STORE:
        return true;
    default:
        return false;
    }
}

// Where an array's accesses land. An access through an index reaches register index + the index
// word + the relatively addressed range of its register kind's indexing code (TBI for reads and
// the index projections, ORI for the indexed write), so the index words are the array's first
// register less those ranges; a literal row is that register plus the row.
struct ArrayPlace {
    int32_t first;      // the array's first physical register
    int32_t readBase;   // index word of the projections
    int32_t writeBase;  // index word of the indexed writes
    int32_t size;       // rows
};

// Global memory is numbered apart from the array slots (its register is number 0 too): its stores
// and loads are never array accesses.
constexpr int32_t kKindGlobal = 79;
constexpr int32_t kErrRowOutsideArray = 3;  // no register for the value

// Rewrites the stores into and the loads out of slot i as register moves into the array's registers.
void PromoteArrayAccesses(CFG* cfg, int32_t i, const ArrayPlace& place) {
    Compiler* compiler = cfg->compiler;
    for (IRListNode* n = cfg->blocks.Last(); !cfg->blocks.IsEnd(n); n = n->prev) {
        Block* b = static_cast<Block*>(n);
        IRInst* d = nullptr;
        for (IRInst* inst = b->LastInst(); inst && inst->Kind() != OPK_ENTRY;) {
            IRInst* prev = inst->PrevInst();
            const int32_t k = inst->Kind();
            if ((k == OPK_STORE || k == OPK_STORE_B) && DestNumber(inst) == i && inst->DestKind() != kKindGlobal) {
                IRInst* data = inst->SourceDef(1);
                IRInst* index = inst->SourceDef(2);
                const uint32_t swizzle = inst->Swizzle(1);
                const uint32_t indexSwizzle = inst->Swizzle(2);
                const uint32_t mask = inst->Operand(0).select;
                for (int32_t j = 1; j <= 3; ++j) inst->ResetOperand(j);
                if (index && index->Kind() == OPK_LOAD_CONST && index->DestKind() != RK_SMI) {
                    // A literal row past the array names no register of it (nor, far enough, of the file).
                    if (index->LiteralValue(0) >= static_cast<uint32_t>(place.size)) {
                        scIRContext(compiler)->IrFail(kErrRowOutsideArray);
                    }
                    inst->ChangeOpcode(OP_MOV_V, compiler);
                    inst->SetOperandRegNumber(0, place.first + static_cast<int32_t>(index->LiteralValue(0)), RK_R);
                    inst->SetFlag(IRF_PHYSICAL_DEST);
                    inst->srcCount = 1;
                } else {
                    IRInst* p = BuildIndexProjection(cfg, index, indexSwizzle, place.readBase, inst);
                    inst->ChangeOpcode(OP_MOV_V, compiler);
                    inst->SetOperandRegNumber(0, 0, RK_ORI);
                    inst->srcCount = 2;
                    inst->SetSourceFromInst(2, p, cfg, compiler);
                    inst->ClearFlag(kFlagAddressGroup);
                    inst->indexBase = place.writeBase;
                }
                inst->Operand(0).select = mask;
                inst->SetSourceFromInst(1, data, cfg, compiler);
                inst->SetSwizzle(1, swizzle);
            } else if (scIsMemoryLoad(inst) && inst->SourceDef(1) && DestNumber(inst->SourceDef(1)) == i &&
                       inst->Operand(1).kind != kKindGlobal && inst->SourceDef(1)->DestKind() != kKindGlobal) {
                IRInst* index = inst->SourceDef(2);
                const uint32_t indexSwizzle = inst->Swizzle(2);
                inst->ResetOperand(1);
                inst->ResetOperand(2);
                const bool loopRow = IsLoopRow(index);
                // A loop-counted read needs no address load: the move itself starts the sequence.
                IRInst* p = loopRow ? BuildLoopRowProjection(cfg, index, place.readBase + (index->indexBase < 0 ? 0 : index->indexBase), inst)
                                    : BuildIndexProjection(cfg, index, indexSwizzle, place.readBase, inst);
                inst->ChangeOpcode(OP_MOV_V, compiler);
                inst->srcCount = 1;
                inst->SetSourceFromInst(1, p, cfg, compiler);
                inst->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
                if (!loopRow) inst->ClearFlag(kFlagAddressGroup);
                if (d && MarksAddressGroup(d->Kind())) d->SetFlag(kFlagAddressGroup);
            }
            d = inst;
            inst = prev;
        }
    }
}

// Makes a scratch access read its register index from channel x: a MOV of the channel it reads
// into channel x of a new value, put right before the access.
void ReadIndexFromChannelX(CFG* cfg, IRInst* access) {
    IRInst* index = access->SourceDef(2);
    const uint32_t chan = scByte(access->Swizzle(2), 0);
    if (!index || (index->Kind() == OPK_LOAD_CONST && index->DestKind() != RK_SMI) || chan == 0 || chan >= 4) return;
    Compiler* compiler = cfg->compiler;
    IRInst* copy = IRInst::New(OP_MOV_V, compiler);
    copy->SetOperandRegNumber(0, copy->id, RK_R);
    copy->Operand(0).select = SC_MASK_X;
    access->block->InsertBefore(access, copy);
    copy->SetSourceFromInst(1, index, cfg, compiler);
    copy->SetSwizzle(1, 0x01010101u * chan);
    if (!cfg->KeepsUserLists()) access->ReleaseSource(2, cfg);
    access->SetSourceFromInst(2, copy, cfg, compiler);
    access->SetSwizzle(2, 0x00000000u);
}

// An array that stays in memory: its memory chain (the initial definition, the stores into it and
// the merges of its states) is the slot's SMB register, so the array is read and written as
// scratch memory; the initial definition becomes the slot's scratch-array init.
void KeepArrayInScratch(CFG* cfg, int32_t i, int32_t size) {
    for (Block* b = cfg->entryBlock; b; b = CFG::NextBlock(b)) {
        for (IRInst* inst = b->FirstInst(); inst; inst = inst->NextInst()) {
            if (!inst->IsLive() || inst->destCount < 1 || inst->DestKind() != RK_MEM || DestNumber(inst) != i) continue;
            const int32_t k = inst->Kind();
            if (inst->Opcode() == OP_MEM_INIT) {
                inst->payload[0] = static_cast<uint32_t>(size);
                inst->payload[1] = static_cast<uint32_t>(i);
                inst->payload[2] = static_cast<uint32_t>(cfg->ArraySlotOffset(i));
                inst->payload[3] = static_cast<uint32_t>(size);
            } else if (k != OPK_STORE && k != OPK_STORE_B && k != OPK_PHI) {
                continue;
            }
            inst->ops[0].kind = RK_SMB;
        }
    }
    // A scratch word takes a register index from the register's channel x (a memory read in a
    // fetch clause has a select of its own): an index read from another channel is copied to x.
    for (Block* b = cfg->entryBlock; b; b = CFG::NextBlock(b)) {
        for (IRInst* inst = b->FirstInst(); inst; inst = inst->NextInst()) {
            if (!inst->IsLive()) continue;
            const int32_t k = inst->Kind();
            const bool store = (k == OPK_STORE || k == OPK_STORE_B) && inst->DestKind() == RK_SMB && DestNumber(inst) == i;
            const IRInst* memory = k == OPK_LOAD ? inst->SourceDef(1) : nullptr;
            const bool load = memory && memory->DestKind() == RK_SMB && DestNumber(memory) == i;
            if (store || load) ReadIndexFromChannelX(cfg, inst);
        }
    }
}

}  // namespace

bool CFG::PromoteIndexedArrays() {
    IRContext* ctx = scIRContext(compiler);
    Target* target = ctx->IrTarget();
    if (!(target->flags & kTargetHardRegisterLimit) || !indexedArraySizes) return false;
    // Arrays not placed in registers below stay in scratch memory.
    const uint32_t slots = indexedArraySizes->Count();
    auto* placed = static_cast<uint8_t*>(ctx->IrPassArena()->Alloc(slots + 1));
    for (uint32_t i = 0; i < slots; ++i) placed[i] = 0;
    const bool promoted = ctx->IrPromotesArrays() && PlaceArraysInRegisters(placed);
    for (uint32_t i = 0; i < slots; ++i) {
        const int32_t size = static_cast<int32_t>(indexedArraySizes->At(i));
        if (!placed[i] && size > 0) KeepArrayInScratch(this, static_cast<int32_t>(i), size);
    }
    return promoted;
}

// The promotion proper: marks each slot it placed in `placed`.
bool CFG::PlaceArraysInRegisters(uint8_t* placed) {
    IRContext* ctx = scIRContext(compiler);
    Target* target = ctx->IrTarget();
    int32_t a = static_cast<int32_t>(registerSets.TakenRegCount());
    const int32_t temps = target->TempRegisterCount(compiler);
    // Registers the scheduler already gave to values are not all counted taken: an array laid over
    // one would have its rows overwritten by that value. The arrays start past every one of them.
    for (IRListNode* n = blocks.First(); !blocks.IsEnd(n); n = n->next) {
        for (IRInst* inst = static_cast<Block*>(n)->FirstInst(); inst; inst = inst->NextInst()) {
            if (inst->IsLive() && inst->TestFlag(IRF_PHYSICAL_DEST) && inst->WritesGpr() && inst->DestKind() == RK_R &&
                inst->ops[0].number >= a && inst->ops[0].number < temps)
                a = inst->ops[0].number + 1;
        }
    }
    // An index word is never negative: an array starts no lower than the ranges it is reached past.
    const int32_t readRange = IndexedRangeSize(static_cast<int32_t>(scRegKindIndexingCode(RK_TBI)));
    const int32_t writeRange = IndexedRangeSize(static_cast<int32_t>(scRegKindIndexingCode(RK_ORI)));
    const int32_t lowest = readRange > writeRange ? readRange : writeRange;
    bool promoted = false;
    for (uint32_t i = 0; i < indexedArraySizes->Count(); ++i) {
        const int32_t size = static_cast<int32_t>(indexedArraySizes->At(i));
        if (size < 1 || (excludedArrays && i < excludedArrays->bitCount && excludedArrays->TestBit(i))) break;
        const int32_t first = a > lowest ? a : lowest;
        const int32_t end = first + size;
        if (end > temps) continue;
        for (int32_t r = first; r < end; ++r) {
            registerSets.TakeReg(static_cast<uint32_t>(r));
            registerSets.ClearRegReserved(static_cast<uint32_t>(r));
        }
        PromoteArrayAccesses(this, static_cast<int32_t>(i), {first, first - readRange, first - writeRange, size});
        placed[i] = 1;
        promoted = true;
        a = end;
    }
    return promoted;
}

// ---- input spilling ----

namespace {

struct SpillState {
    CFG* cfg;
    Compiler* compiler;
    IRInst* inputs[kInputTableSize];
    IRInst* memory;    // the last STORE: the state every load reads
    GrowArray* loads;  // the current block's loads
};

bool IsTableInput(const SpillState& st, const IRInst* def) {
    if (!def || !IsInputInstr(def) || def->block != st.cfg->entryBlock) return false;
    const int32_t r = DestNumber(def);
    return r >= 0 && r < kInputTableSize && st.inputs[r] == def;
}

// A LOAD of the input array before at, reading row (with rowSwizzle) or, without row, the literal
// row number; an equal load of the block serves instead. Literal rows are shared loads, so a load
// of the same literal row reads the same definition.
IRInst* SpillLoad(SpillState& st, IRInst* at, IRInst* row, uint32_t rowSwizzle, int32_t literalRow) {
    for (uint32_t k = 0; k < st.loads->Count(); ++k) {
        IRInst* other = st.loads->PtrAt<IRInst>(k);
        IRInst* otherRow = other->SourceDef(2);
        const bool same = row ? otherRow == row && other->Swizzle(2) == rowSwizzle
                              : otherRow && otherRow->Kind() == OPK_LOAD_CONST &&
                                    otherRow->LiteralValue(0) == static_cast<uint32_t>(literalRow);
        if (same && other->SourceDef(1) == st.memory) return other;
    }
    CFG* cfg = st.cfg;
    IRInst* load = IRInst::New(OP_LOAD, st.compiler);
    load->SetOperandRegNumber(0, load->id, RK_R);
    at->block->InsertBefore(at, load);
    load->SetSourceFromInst(1, st.memory, cfg, st.compiler);
    load->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    if (row) {
        load->SetSourceFromInst(2, row, cfg, st.compiler);
        load->SetSwizzle(2, rowSwizzle);
    } else {
        const uint32_t v = static_cast<uint32_t>(literalRow);
        load->SetSourceIntLiteral(cfg, 2, v, v, v, v);
    }
    load->SetFlag(kFlagSpillLoad);
    st.loads->Push(reinterpret_cast<uintptr_t>(load));
    return load;
}

void ReplaceInputReads(SpillState& st, IRInst* inst) {
    const int32_t own = inst->srcCount;
    const int32_t fixed = inst->SourceCount();
    for (int32_t j = 1; j <= own; ++j) {
        IRInst* def = inst->SourceDef(j);
        if (!def) continue;
        const bool last = j == own && inst->TestFlag(IRF_PREVIOUS_VALUE);
        if (j > fixed && !(inst->Opcode() == OP_EXPORT_RING && inst->WritesGpr() && last)) continue;
        if (IsTableInput(st, def)) {
            IRInst* load = SpillLoad(st, inst, nullptr, 0, DestNumber(def));
            if (last) {
                inst->SetPreviousValue(load, st.cfg->KeepsUserLists(), st.compiler);
                load->AddUse(st.cfg->useEpoch);
            } else {
                inst->SetSourceFromInst(j, load, st.cfg, st.compiler);
            }
        } else if (def->DestKind() == RK_TBI && def->SourceDef(1)) {
            // An indexed read of an input: the row comes from the index, replicated from the channel
            // the index swizzle selects for y.
            const uint32_t c = def->SwizzleByte(1, 1) & 3u;
            IRInst* load = SpillLoad(st, inst, def->SourceDef(1), c * 0x01010101u, 0);
            inst->SetSourceFromInst(j, load, st.cfg, st.compiler);
            if (!st.cfg->KeepsUserLists()) def->ReleaseUse(st.compiler);
        }
    }
}

}  // namespace

void CFG::SpillInputs() {
    IRContext* ctx = scIRContext(compiler);
    Target* target = ctx->IrTarget();
    if (!(target->flags & kTargetHardRegisterLimit)) return;
    const int32_t temps = target->TempRegisterCount(compiler);

    int32_t first = temps, last = 0, count = 0, end = 0, start = 0;
    bool found = false;
    if (flags & (CFG_PIXEL | CFG_VERTEX)) {
        for (IRInst* i = entryBlock->FirstInst(); i; i = i->NextInst()) {
            if (!IsInputInstr(i)) continue;
            if (DestNumber(i) < first) first = DestNumber(i);
            last = DestNumber(i);
            found = true;
        }
    }
    if (found) {
        count = last - first + 1;
        end = last + 1;
        start = first;
    }
    int32_t arrayEnd = end;
    const bool renumber = (flags & CFG_VERTEX) && (rangeFlags & RANGE_IO_SET);
    if (renumber) {
        start = inputRange[0];
        arrayEnd = inputRange[1] + 1;
        if (start == 0) {
            start = 1;
            arrayEnd = inputRange[1] + 2;
        }
    }
    if (!(end > 0 && end >= temps - 16)) return;
    if (count > temps) ctx->IrFail(SC_ERROR_INPUTS_TOO_LARGE);

    SpillState st{};
    st.cfg = this;
    st.compiler = compiler;
    int32_t next = start;
    for (IRInst* i = entryBlock->FirstInst(); i; i = i->NextInst()) {
        if (!IsInputInstr(i)) continue;
        const int32_t old = DestNumber(i);
        const int32_t r = renumber ? next++ : old;
        // The table holds 64 registers: a larger input cannot be spilled.
        if (r < 0 || r >= kInputTableSize) ctx->IrFail(SC_ERROR_INPUTS_TOO_LARGE);
        if (renumber) {
            registerSets.FreeReg(static_cast<uint32_t>(old));
            registerSets.SetRegReserved(static_cast<uint32_t>(old));
            i->ops[0].number = r;
        } else {
            registerSets.SetRegReserved(static_cast<uint32_t>(r));
        }
        if (registerSets.IsRegFree(static_cast<uint32_t>(r))) registerSets.TakeReg(static_cast<uint32_t>(r));
        st.inputs[r] = i;
    }

    flags |= CFG_INPUTS_SPILLED;
    const int32_t s = ClaimFreeArraySlot();
    IRInst* init = scNewScratchArrayInit(s, ArraySlotOffset(s), compiler);
    SetScratchArraySize(init, arrayEnd);
    AttachRegisters(init);
    excludedArrays->SetBit(static_cast<uint32_t>(s));

    // One STORE per run of at most 16 consecutive registers that all hold an input; a register
    // without one ends the run.
    Block* firstBody = static_cast<Block*>(NextBlock(entryBlock));
    IRInst* memory = init;
    IRInst* previousStore = nullptr;
    const int32_t stop = start + count < kInputTableSize ? start + count : kInputTableSize;
    for (int32_t r = start; r < stop;) {
        if (!st.inputs[r]) {
            ++r;
            continue;
        }
        int32_t n = 0;
        while (n < kRowsPerStore && r + n < stop && st.inputs[r + n]) ++n;
        IRInst* store = IRInst::New(OP_STORE, compiler);
        store->SetOperandRegNumber(0, s, RK_SMB);
        store->Operand(0).select = SC_MASK_ALL;
        if (previousStore) {
            previousStore->block->InsertAfter(previousStore, store);
        } else {
            firstBody->Prepend(store);
        }
        store->srcCount = 3 + (n - 1);
        store->SetSourceFromInst(1, st.inputs[r], this, compiler);
        store->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        const uint32_t v = static_cast<uint32_t>(r);
        store->SetSourceIntLiteral(this, 2, v, v, v, v);
        store->SetSourceFromInst(3, memory, this, compiler);
        store->SetSwizzle(3, SC_SWIZZLE_IDENTITY);
        for (int32_t k = 1; k < n; ++k) {
            store->SetSourceFromInst(3 + k, st.inputs[r + k], this, compiler);
            store->SetSwizzle(3 + k, SC_SWIZZLE_IDENTITY);
        }
        for (int32_t k = 0; k < n; ++k) st.inputs[r + k]->SetFlag(kFlagReadBySpill);
        store->payload[5] = static_cast<uint32_t>(n - 1);
        memory = previousStore = store;
        r += n;
    }
    if (!previousStore) return;
    st.memory = previousStore;

    Arena* passArena = ctx->IrPassArena();
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        st.loads = new (passArena) GrowArray(passArena, 8);
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            if (i->Kind() == OPK_EXIT) break;
            if (!i->IsLive() || i->Kind() == OPK_STORE || i->Kind() == OPK_STORE_B) continue;
            ReplaceInputReads(st, i);
        }
    }
}
