// SSA construction: phi placement at iterated dominance frontiers and the renaming walk.
//
// Input: the flow graph in register form, every operand bound to its register, the global-register
// set and the enclosing function entries filled (CFG::FindNonLocalRegisters). Output: every source
// reads its reaching definition, phi nodes merge values at joins, each general-register value is
// named by its instruction id, and the flow graph carries CFG_PHIS and CFG_SSA. Values are numbered
// and simplified while they are renamed (option 9).
#include <cassert>
#include <new>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/cfg/liveness.h"
#include "sc/ir/vreg.h"
#include "sc/opt/copy_propagation.h"
#include "sc/opt/value_numbering.h"
#include "sc/opt/value_record.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t BLK_MEMORY_OR_DERIVATIVE = 0x1 | 0x2;
constexpr uint32_t BLK_WRITES_KN = 0x4;
constexpr uint32_t BLK_WRITES_TXK = 0x10;
constexpr uint32_t BLK_PHIS_INSERTED = 0x200;
constexpr int32_t RK_TXK = 12;

// Members tested in constant time; cleared by resetting the count.
struct SparseSet {
    int32_t* dense;
    int32_t* sparse;
    int32_t count = 0;

    void Init(Arena* arena, int32_t n) {
        const auto bytes = static_cast<uint32_t>(n > 0 ? n : 1) * sizeof(int32_t);
        dense = static_cast<int32_t*>(arena->AllocZeroed(bytes, 1));
        sparse = static_cast<int32_t*>(arena->AllocZeroed(bytes, 1));
    }
    bool Has(int32_t i) const {
        const int32_t s = sparse[i];
        return s >= 0 && s < count && dense[s] == i;
    }
    void Add(int32_t i) {
        if (Has(i)) return;
        sparse[i] = count;
        dense[count++] = i;
    }
    void Remove(int32_t i) {
        if (!Has(i)) return;
        const int32_t s = sparse[i], last = dense[--count];
        dense[s] = last;
        sparse[last] = s;
    }
};

bool IsPhi(const IRInst* inst) { return inst->Opcode() == OP_IR_PHI_NODE; }

bool IsMarker(const IRInst* inst) { return inst->Opcode() == OP_IR_ENTRY || inst->Opcode() == OP_IR_EXIT; }

bool MarksMemoryOrDerivative(int32_t kind) {
    switch (kind) {
    case OPK_DERIVATIVE: case OPK_FETCH_SPECIAL: case OPK_TEXTURE_FETCH: case OPK_VERTEX_FETCH: case OPK_STORE:
    case OPK_LOAD: case OPK_LOAD_C: case OPK_DS_LOAD: case OPK_DS_STORE:
        return true;
    default:
        return false;
    }
}

// The names an SSA value of a general register carries: its own id, or the fixed register.
void NameResult(IRInst* inst) {
    IROperand& dest = inst->Operand(0);
    if (inst->destCount == 0 || !scRegKindIsGpr(dest.kind)) return;
    if (dest.reg && dest.reg->IsFixed()) {
        dest.number = dest.reg->HwNumber();
        dest.kind = RK_R;
        inst->SetFlag(IRF_PHYSICAL_DEST);
        return;
    }
    if (inst->TestFlag(IRF_FIXED_DEST) || inst->Opcode() == OP_IR_UNDEFINED || inst->TestFlag(IRF_PHYSICAL_DEST)) {
        return;
    }
    dest.number = inst->id;
    if (dest.reg && dest.reg->IsTemp()) dest.kind = RK_R;
}

// The value record that later readers of inst's destination find.
ValueRecord* OwnRecord(IRInst* inst, Compiler* compiler) {
    return inst->EnsureValueRecords(compiler)->PtrAt<ValueRecord>(0);
}

// While renaming, readers not renamed yet reach a value through its register, unseen by its use
// count; each value a register hands out holds one extra use until the walk ends, so that no rewrite
// deletes it as unused. The counts are taken again afterwards.
void HoldForLaterReaders(IRInst* inst, const CFG* cfg) {
    if (inst) inst->AddUse(cfg->useEpoch);
}

// An initial definition made on its first read, after the walk left the entry block, is a value
// of its own in each channel; unnumbered, its channels would equal anything.
void NumberLateInitialDef(IRInst* def, CFG* cfg, Compiler* compiler) {
    if (!cfg->valueNumbers || def->block != cfg->entryBlock || IsPhi(def)) return;
    ValueRecord* own = OwnRecord(def, compiler);
    for (int32_t c = 0; c < 4; ++c) {
        if (own->results.number[c] != VN_NONE) return;
    }
    for (int32_t c = 0; c < 4; ++c) {
        own->results.number[c] = own->computed.number[c] = cfg->valueNumbers->NewChannelValue(own, c)->number;
    }
}

IRInst* ReachingDef(VReg* reg, Block* block, Compiler* compiler) {
    ValueRecord* value = reg->ReachingValue(block, compiler);
    IRInst* def = value ? value->inst : nullptr;
    if (def) NumberLateInitialDef(def, block->flowGraph, compiler);
    HoldForLaterReaders(def, block->flowGraph);
    return def;
}

void Define(Block* block, VReg* reg, IRInst* value, Compiler* compiler) {
    HoldForLaterReaders(value, block->flowGraph);
    block->AddDefinition(reg, OwnRecord(value, compiler));
}

int32_t CallerCount(const Block* entry) {
    const GrowArray* callers = static_cast<const SubrEntryBlock*>(entry)->callers;
    return callers ? static_cast<int32_t>(callers->Count()) : 0;
}

// 0-based position of call among its subroutine's calls; -1 when it is not listed.
int32_t CallPosition(const CallBlock* call) {
    if (!call->subroutine || !call->subroutine->IsSubrEntry()) return -1;
    const GrowArray* callers = static_cast<const SubrEntryBlock*>(call->subroutine)->callers;
    for (uint32_t k = 0; callers && k < callers->Count(); ++k) {
        if (callers->PtrAt<Block>(k) == call) return static_cast<int32_t>(k);
    }
    return -1;
}

// What a subroutine leaves in the registers when it returns, taken once from its first walk: each
// register some block on the way from its entry to its exit (or a subroutine called on that way)
// wrote, with the value on top at the exit. The same code runs for every call, so each call site
// finds these values after it.
struct SubroutineExit {
    Block* entry;
    bool entered = false;
    GrowArray* regs = nullptr;
    GrowArray* values = nullptr;
};

class SubroutineExits {
public:
    explicit SubroutineExits(Arena* arena) : arena_(arena), list_(new (arena) GrowArray(arena, 4)) {}

    SubroutineExit* Of(Block* entry) {
        for (uint32_t k = 0; k < list_->Count(); ++k) {
            auto* e = list_->PtrAt<SubroutineExit>(k);
            if (e->entry == entry) return e;
        }
        auto* e = new (arena_->Alloc(sizeof(SubroutineExit))) SubroutineExit{entry};
        e->regs = new (arena_) GrowArray(arena_, 4);
        e->values = new (arena_) GrowArray(arena_, 4);
        list_->Push(reinterpret_cast<uintptr_t>(e));
        return e;
    }

    // At the subroutine's exit, on its first walk.
    void Capture(Block* subrExit) {
        Block* entry = subrExit->enclosingEntry;
        if (!entry || !entry->IsSubrEntry()) return;
        SubroutineExit* e = Of(entry);
        if (!e->regs->IsEmpty()) return;
        for (Block* b = subrExit; b; b = b->idom) {
            for (uint32_t k = 0; b->definitions && k < b->definitions->Count(); ++k) Note(e, b->definitions->PtrAt<VReg>(k));
            if (b->IsCallBlock()) {
                Block* callee = static_cast<CallBlock*>(b)->subroutine;
                const SubroutineExit* inner = callee ? Of(callee) : nullptr;
                for (uint32_t k = 0; inner && k < inner->regs->Count(); ++k) Note(e, inner->regs->PtrAt<VReg>(k));
            }
            if (b == entry) break;
        }
    }

private:
    static void Note(SubroutineExit* e, VReg* reg) {
        for (uint32_t k = 0; k < e->regs->Count(); ++k) {
            if (e->regs->PtrAt<VReg>(k) == reg) return;
        }
        ValueRecord* top = reg->TopValue();
        if (!top) return;
        e->regs->Push(reinterpret_cast<uintptr_t>(reg));
        e->values->Push(reinterpret_cast<uintptr_t>(top));
    }

    Arena* arena_;
    GrowArray* list_;
};

// A channel of a value entering a loop that numbering knows as a literal, but that no literal load
// writes, gets a move of that literal on the edge: a partial write of the channel over the value,
// which the loop-header phi then takes. The move goes at the end of the block the edge leaves (for
// a loop footer with one predecessor that is not a CONTINUE, at the end of that predecessor).
void MoveLiteralChannels(IRInst* phi, int32_t position, Block* from, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRInst* incoming = phi->SourceDef(position);
    if (!incoming || !scRegKindIsGpr(phi->DestKind())) return;
    Block* place = from;
    if (from->IsLoopFooter() && from->PredecessorCount() == 1 && !from->Predecessor(0)->IsContinue()) {
        place = from->Predecessor(0);
    }
    const ValueRecord* known = OwnRecord(incoming, compiler);
    for (int32_t c = 0; c < 4; ++c) {
        const int32_t n = known->results.number[c];
        if (n >= 0) continue;
        const uint32_t bits = cfg->valueNumbers->LiteralBits(n);
        if (bits == VN_UNKNOWN_WORD) continue;
        int32_t channel;
        const IRInst* writer = scTraceChannelDef(incoming, c, &channel);
        if (writer && writer->IsLiteralLoad() && writer->DestKind() != RK_SMI) continue;
        IRInst* move = IRInst::New(OP_MOV_V, compiler);
        move->destCount = 1;
        move->srcCount = 1;
        move->SetOperandReg(0, phi->Operand(0).reg);
        move->SetOperandRegNumber(0, move->id, RK_R);
        move->Operand(0).select = scWithByte(SC_MASK_NONE, static_cast<uint32_t>(c), 0);
        move->SetSourceDef(1, incoming, true, compiler);
        move->SetSwizzle(1, scWithByte(SC_SWIZZLE_NONE, static_cast<uint32_t>(c), static_cast<uint32_t>(c)));
        place->Append(move);
        auto* record = new (scIRContext(compiler)->IrPassArena()) ValueRecord();
        record->Reset(move, compiler);
        record->BuildKey();
        const uint32_t values[4] = {bits, bits, bits, bits};
        IRInst* literal = record->ReplaceWithKnownValues(values);
        if (!literal) {
            move->Remove(true, compiler);
            continue;
        }
        literal->SetPreviousValue(incoming, true, compiler);
        literal->SetSwizzle(literal->srcCount, SC_SWIZZLE_IDENTITY);
        literal->Operand(0).number = literal->id;
        phi->SetSourceDef(position, literal, true, compiler);
        incoming = literal;
    }
}

// Every use count is taken anew from the sources that read it (CountUses): none is counted yet.
void ForgetUses(CFG* cfg) { cfg->useEpoch += (1 << 20) + 5 * scIRContext(cfg->compiler)->IrInstructionCount(); }

// The live instruction's sources count it among the uses of their definitions.
void CountUsesOf(const IRInst* inst, const CFG* cfg) {
    for (int32_t i = 1; i <= inst->srcCount; ++i) {
        if (IRInst* def = inst->SourceDef(i)) def->AddUse(cfg->useEpoch);
    }
}

void CountUses(CFG* cfg) {
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRListNode* n = b->insts.First(); !b->insts.IsEnd(n); n = n->next) {
            auto* inst = static_cast<IRInst*>(n);
            if (inst->IsLive()) CountUsesOf(inst, cfg);
        }
    }
}

}  // namespace

bool CFG::RegSpansFunctions(const VReg* reg) const {
    const Block* function = nullptr;
    auto differs = [&function](const GrowArray* list) {
        for (uint32_t k = 0; k < list->Count(); ++k) {
            const IRInst* inst = list->PtrAt<IRInst>(k);
            if (!inst->IsLive() || !inst->block) continue;
            const Block* entry = inst->block->enclosingEntry;
            if (!function) function = entry;
            if (entry != function) return true;
        }
        return false;
    };
    return differs(reg->defs) || differs(reg->uses);
}

bool CFG::DefinesReservedReg(const IRInst* inst) const {
    return inst->TestFlag(IRF_PHYSICAL_DEST) && inst->Operand(0).number >= 0 &&
           !IsRegUnreserved(static_cast<uint32_t>(inst->Operand(0).number));
}

IRInst* CFG::ReachingDefinition(VReg* reg, Block* block) { return ReachingDef(reg, block, compiler); }

void CFG::PlacePhis() {
    Arena* arena = scIRContext(compiler)->IrPassArena();
    int32_t n = 0;
    // Without a subroutine no register needs a phi at a subroutine entry: the walks over each
    // register's readers and writers that look for one are left out.
    bool subroutines = false;
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        n = b->number + 1 > n ? b->number + 1 : n;
        subroutines |= b->IsSubrEntry();
    }
    SparseSet hasDef, hasPhi, onStack;
    hasDef.Init(arena, n);
    hasPhi.Init(arena, n);
    onStack.Init(arena, n);
    // The blocks still to pass their definitions on to their frontiers; each at most once.
    auto** stack = static_cast<Block**>(arena->AllocZeroed(static_cast<uint32_t>(n > 0 ? n : 1) * sizeof(Block*), 1));
    int32_t top = 0;
    auto push = [&](Block* b) {
        if (onStack.Has(b->number)) return;
        onStack.Add(b->number);
        stack[top++] = b;
    };
    GrowArray* touched = new (arena) GrowArray(arena, 4);  // subroutine entries given the register's phi
    auto addDefBlock = [&](Block* b) {
        if (hasDef.Has(b->number)) return;
        hasDef.Add(b->number);
        push(b);
    };

    for (HashTableIter it(registerTable->registers_); it.Current(); it.Next()) {
        auto* reg = static_cast<VReg*>(it.Current());
        const bool global = nonLocalRegs && reg->id >= 0 && static_cast<uint32_t>(reg->id) < nonLocalRegs->bitCount &&
                            nonLocalRegs->TestBit(static_cast<uint32_t>(reg->id));
        const bool takesPart = global || reg->kind == RK_SMB || reg->kind == RK_SR || reg->kind == RK_LDS ||
                               (reg->kind == RK_MEM && usesMemoryRegister);
        if (!takesPart) continue;
        hasDef.count = hasPhi.count = 0;
        bool defined = false;
        for (uint32_t k = 0; k < reg->defs->Count(); ++k) {
            IRInst* def = reg->defs->PtrAt<IRInst>(k);
            if (!def->IsLive() || !def->block || def->block->flowGraph != this) continue;
            hasDef.Add(def->block->number);
            push(def->block);
            defined |= def->block != entryBlock;
        }
        // A subroutine that reads or writes the register takes it at its entry from each call: the
        // same code runs for callers that hold different values. What only the entry block writes
        // (literals, inputs) is the same for every call.
        // A subroutine called from one that touches the register touches it through the call.
        auto entryPhi = [&](Block* entry) {
            if (!entry || !entry->IsSubrEntry() || hasPhi.Has(entry->number)) return;
            if (!entry->pendingPhis) entry->pendingPhis = new (arena) GrowArray(arena, 2);
            entry->pendingPhis->Push(reinterpret_cast<uintptr_t>(reg));
            hasPhi.Add(entry->number);
            addDefBlock(entry);
            touched->Push(reinterpret_cast<uintptr_t>(entry));
        };
        if (defined && subroutines) {
            touched->ReleaseData();
            for (const GrowArray* list : {reg->defs, reg->uses}) {
                for (uint32_t k = 0; k < list->Count(); ++k) {
                    const IRInst* inst = list->PtrAt<IRInst>(k);
                    entryPhi(inst->IsLive() && inst->block ? inst->block->enclosingEntry : nullptr);
                }
            }
            for (uint32_t t = 0; t < touched->Count(); ++t) {
                const GrowArray* callers = touched->PtrAt<SubrEntryBlock>(t)->callers;
                for (uint32_t k = 0; callers && k < callers->Count(); ++k) {
                    entryPhi(callers->PtrAt<Block>(k)->enclosingEntry);
                }
            }
        }
        while (top > 0) {
            Block* b = stack[--top];
            onStack.Remove(b->number);
            if (!b->enclosingEntry) continue;
            for (uint32_t k = 0; b->domFrontier && k < b->domFrontier->Count(); ++k) {
                Block* d = b->domFrontier->PtrAt<Block>(k);
                if (hasPhi.Has(d->number)) continue;
                if (!d->pendingPhis) d->pendingPhis = new (arena) GrowArray(arena, 2);
                d->pendingPhis->Push(reinterpret_cast<uintptr_t>(reg));
                addDefBlock(d);
                hasPhi.Add(d->number);
            }
            // A value written inside a subroutine reaches the code after each call. Every register
            // written there counts, not only one also used elsewhere: a value the subroutine keeps for
            // its next call reaches that call through the code after this one.
            if (b->enclosingEntry->IsSubrEntry()) {
                const GrowArray* callers = static_cast<SubrEntryBlock*>(b->enclosingEntry)->callers;
                for (uint32_t k = 0; callers && k < callers->Count(); ++k) addDefBlock(callers->PtrAt<Block>(k));
            }
        }
    }
}

void CFG::InsertPendingPhis(Block* block) {
    if (block->flags & BLK_PHIS_INSERTED) return;
    block->flags |= BLK_PHIS_INSERTED;
    if (!block->pendingPhis || block->pendingPhis->IsEmpty()) return;
    // A subroutine's entry takes one value from each of its calls.
    const int32_t preds = block->IsSubrEntry() ? CallerCount(block) : block->PredecessorCount();
    while (!block->pendingPhis->IsEmpty()) {
        auto* reg = reinterpret_cast<VReg*>(scArrayPop(block->pendingPhis));
        IRInst* phi = IRInst::New(OP_IR_PHI_NODE, compiler);
        for (int32_t i = 1; i <= preds; ++i) {
            phi->StoreSourceDef(i, nullptr, compiler);
            phi->SetSwizzle(i, SC_SWIZZLE_IDENTITY);
        }
        phi->srcCount = preds;
        phi->destCount = 1;
        phi->SetOperandReg(0, reg);
        phi->Operand(0).select = reg->kind == RK_MEM ? SC_MASK_X : SC_MASK_ALL;
        reg->AddDef(phi);
        phi->EnsureValueRecords(compiler);
        block->InsertAfter(block->entryMarker, phi);
        ++phiCount;
    }
}

void CFG::BuildSsa() {
    IRContext* ctx = scIRContext(compiler);
    RemoveUnreachableBlocks();
    ComputeDominators();
    for (Block* b = exitBlock; b; b = b->idom) {
        b->flags |= BLK_DOMINATES_EXIT;
        if (b == b->idom) break;
    }
    PlacePhis();
    if (nonLocalRegs) nonLocalRegs->ClearAll();
    RenameSsa();
    const bool hoists = ctx->IrIsOptionOn(19);
    if (hoists) {
        // Hoisting reads the use counts. Renaming can fold a branch away and remove its blocks:
        // walk a dominator tree of the graph as it is now.
        CountUses(this);
        ComputeDominators();
        ComputeFrequencyLevels();
        HoistByFrequency();
    }
    EndRenaming(!hoists);
    if (Target* target = ctx->IrTarget()) target->FinishSsa(this, compiler);
}

void CFG::EndRenaming(bool countUses) {
    // The records of renaming and the user lists it kept live in the per-pass arena, which ends
    // with this pass; no instruction may point into it afterwards. What the target adds after this
    // copies instructions that point nowhere.
    const bool keeps = KeepsUserLists();
    // Nothing else reads the program's records on this walk's way, and a long program's are out
    // of the cache by now: the next block and the next instruction are asked for ahead, so that
    // their lines arrive while this one's sources are counted.
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        __builtin_prefetch(b->next);
        b->pendingPhis = nullptr;
        for (IRListNode* n = b->insts.First(); !b->insts.IsEnd(n); n = n->next) {
            __builtin_prefetch(n->next);
            auto* inst = static_cast<IRInst*>(n);
            const bool phi = IsPhi(inst);
            if (inst->IsLive() && countUses) CountUsesOf(inst, this);
            if (inst->IsLive() && !phi) inst->ClearSourceRegisters();
            if (keeps) continue;
            inst->users = nullptr;
            inst->valueRecords = nullptr;
            if (phi) inst->payload[PW_PHI_VALUE] = 0;
        }
    }
    registerTable->Clear();
    flags |= CFG_OPERANDS_RESET;
    if (!keeps) valueNumbers = nullptr;
}

namespace {

// Renames a's instructions from first on, in a's scope.
void RenameInstructions(CFG* cfg, Block* a, IRListNode* first) {
    Compiler* compiler = cfg->compiler;
    IRContext* ctx = scIRContext(compiler);
    Arena* arena = ctx->IrPassArena();
    const bool numbering = ctx->IrIsOptionOn(9);
    const bool collectsExports = ctx->IrTarget() && ctx->IrTarget()->Query69();
    const bool track = true;
    for (IRListNode* n = first; !a->insts.IsEnd(n);) {
        auto* inst = static_cast<IRInst*>(n);
        IRListNode* next = n->next;
        // Renamed next (mostly): its line is on its way while this one is numbered.
        __builtin_prefetch(next);
        n = next;
        if (!inst->IsLive() || IsMarker(inst)) continue;
        if (MarksMemoryOrDerivative(inst->Kind())) a->flags |= BLK_MEMORY_OR_DERIVATIVE;
        VReg* destReg = inst->destCount > 0 ? inst->Operand(0).reg : nullptr;
        if (destReg && destReg->kind == RK_KN) a->flags |= BLK_WRITES_KN;
        if (destReg && destReg->kind == RK_TXK) a->flags |= BLK_WRITES_TXK;
        if (IsPhi(inst)) {
            // On the phi's first visit its own record is still as made, cleared: numbering fills
            // that one, as for any instruction, rather than a second.
            const bool unnumbered = inst->payload[PW_PHI_VALUE] == 0;
            ValueRecord* record = OwnRecord(inst, compiler);
            inst->payload[PW_PHI_VALUE] = reinterpret_cast<uintptr_t>(record);
            IRInst* same = nullptr;
            const bool identical = inst->srcCount > 0 && inst->SourcesIdentical(&same);
            if (numbering && cfg->phiMergeCount < cfg->phiMergeLimit && identical && same && inst->AllSourcesDefined() &&
                same->block && same->block->enclosingEntry == a->enclosingEntry) {
                // Every edge brings the same value: the register keeps it.
                Define(a, destReg, same, compiler);
                inst->Remove(track, compiler);
                ++cfg->phiMergeCount;
                continue;
            }
            if (numbering) {
                ValueRecord* vr = unnumbered ? record : new (arena) ValueRecord();
                vr->Reset(inst, compiler);
                if (cfg->NumberValue(a->domDepth, 0, vr)) {
                    Define(a, destReg, vr->inst, compiler);
                    continue;
                }
            }
            Define(a, destReg, inst, compiler);
            continue;
        }
        if (ctx->IrIsOptionOn(7) && cfg->PropagateCopy(inst, a)) continue;
        for (int32_t i = 1; i <= inst->srcCount; ++i) {
            VReg* reg = inst->Operand(i).reg;
            if (!reg) continue;
            IRInst* def = ReachingDef(reg, a, compiler);
            inst->SetSourceDef(i, def, track, compiler);
            if (def && (def->Kind() == OPK_LOAD || def->Kind() == OPK_LOAD_B || def->Kind() == OPK_LOAD_C)) {
                cfg->sourceFromMemoryLoad = 1;
            }
        }
        FoldSourceMoves(inst, cfg);
        NameResult(inst);
        IRInst* value = inst;
        if (numbering) {
            IRListNode* before = inst->prev;
            ValueRecord* vr = scNumberingRecord(inst, arena, compiler);
            vr->Reset(inst, compiler);
            if (inst->Kind() == OPK_FETCH_SPECIAL) {
                if (vr->SimplifyGradientFetch()) {
                    vr->Reset(inst, compiler);
                } else if (vr->ExpandScaledGradientFetch()) {
                    // The fetch went; its expansion, in register form after it, is renamed next.
                    n = before->next;
                    continue;
                }
            }
            cfg->NumberValue(a->domDepth, 0, vr);
            value = vr->inst;
            // What the rules put after the instruction (or where it stood) is renamed next; an
            // instruction rebuilt in place as the first step of a sequence writes only what its destination now names
            // (a temporary without a register: nothing to record).
            n = inst->IsLive() ? inst->next : before->next;
            // A split's first step writes a temporary, whatever value it was found to be.
            if (value == inst || !inst->Operand(0).reg) destReg = inst->destCount > 0 ? inst->Operand(0).reg : nullptr;
        }
        if (destReg && value) Define(a, destReg, value, compiler);
        if (collectsExports && value && value->IsLive() && (value->Kind() == OPK_EXPORT || value->Kind() == OPK_EXPORT_RING)) {
            ValueRecord* vr = scInstValueRecord(value);
            if (!vr) {
                vr = new (arena) ValueRecord();
                vr->Reset(value, compiler);
            }
            cfg->CollectExport(vr);
        }
    }
}

// The values leaving a reach the phis of its successor succ.
void LinkSuccessorPhis(CFG* cfg, Block* a, Block* succ) {
    Compiler* compiler = cfg->compiler;
    IRContext* ctx = scIRContext(compiler);
    const bool loopLiterals = ctx->IrIsOptionOn(9) && ctx->IrIsOptionOn(11) && cfg->valueNumbers;
    cfg->InsertPendingPhis(succ);
    // Phis are made only from the registers placement gave a block: a block it gave none has
    // none, which its own line tells without its first instruction's being read.
    if (!succ->pendingPhis) {
        assert((!succ->FirstInst() || !IsPhi(succ->FirstInst())) && "a phi at a block placement gave none");
        return;
    }
    IRInst* first = succ->FirstInst();
    // Most blocks have no phis: their predecessor lists are not read.
    if (!first || !IsPhi(first)) return;
    const int32_t position = succ->PredecessorOrdinal(a);
    if (position < 1) return;
    for (IRInst* phi = first; phi && IsPhi(phi); phi = phi->NextInst()) {
        if (!phi->IsLive() || !phi->Operand(0).reg) continue;
        phi->SetSourceDef(position, ReachingDef(phi->Operand(0).reg, a, compiler), true, compiler);
        NameResult(phi);
        if (loopLiterals && succ->IsLoopHeader()) MoveLiteralChannels(phi, position, a, cfg);
    }
}

// The block whose code the header's joins when its if goes.
Block* BlockBeforeHeader(const Block* h) {
    Block* c = h->FirstSimpleOrEntryPred();
    return c ? c : h->Predecessor(0);
}

// The header's last instruction besides its condition (renamed already); null when it has none.
IRInst* LastHeaderCode(const IfHeaderBlock* h) {
    IRInst* last = nullptr;
    for (IRInst* i = h->FirstInst(); i && i != h->exitMarker; i = i->NextInst()) {
        if (i->IsLive() && i != h->condition && !IsMarker(i)) last = i;
    }
    return last;
}

// The header's condition was decided while it was numbered (the header records the side taken).
// The header's other code joins the block before it with its values, which that block must
// dominate the rest of the region from; the footer's code, which joins it too when the live side
// is empty, is renamed there afterwards.
bool IsFoldedIf(const Block* a) {
    if (!a->IsIfHeader()) return false;
    const auto* h = static_cast<const IfHeaderBlock*>(a);
    if ((h->word != 1 && h->word != 2) || !h->footer || !h->condition || !h->condition->IsLive()) return false;
    if (!h->Successor(h->word == 1 ? 0 : 1)) return false;
    return !LastHeaderCode(h) || h->idom == BlockBeforeHeader(h);
}

}  // namespace

namespace {

// Removes the dead side of a folded if met by the walk, and hands visit each block the walk must
// now enter from the block before the header.
template <class Visit>
void RemoveFoldedIf(CFG* cfg, IfHeaderBlock* h, Visit visit) {
    Compiler* compiler = cfg->compiler;
    // The walk goes on from the block before the header, already renamed, whose dominator-tree
    // children and successor the removal changed. The header's other code moves there, and its
    // values stay for the readers below; the rest of its scope goes.
    Block* c = BlockBeforeHeader(h);
    IRInst* headerCode = LastHeaderCode(h);
    c->TakeDefinitions(h);
    if (cfg->valueNumbers) cfg->valueNumbers->ClearTablesFrom(h->domDepth);
    Arena* arena = scIRContext(compiler)->IrPassArena();
    GrowArray* kidsBefore = new (arena) GrowArray(arena, 4);
    for (uint32_t k = 0; k < c->domChildren->Count(); ++k) kidsBefore->Push(c->domChildren->At(k));
    const int32_t at = c->IndexOfSuccessor(h);
    const int32_t successors = c->SuccessorCount();
    IRListNode* renamedEnd = c->exitMarker->prev;
    cfg->RemoveDeadIfSide(h, h->footer);
    if (headerCode) renamedEnd = headerCode;
    // The footer's code, when the live side was empty.
    if (renamedEnd->next != c->exitMarker) RenameInstructions(cfg, c, renamedEnd->next);
    if (c->SuccessorCount() == successors && at >= 0) LinkSuccessorPhis(cfg, c, c->Successor(at));
    for (uint32_t k = c->domChildren->Count(); k-- > 0;) {
        const uintptr_t kid = c->domChildren->At(k);
        bool old = false;
        for (uint32_t j = 0; j < kidsBefore->Count() && !old; ++j) old = kidsBefore->At(j) == kid;
        if (!old) visit(reinterpret_cast<Block*>(kid));
    }
    kidsBefore->ReleaseData();
    scArenaDelete(kidsBefore);
}

}  // namespace

// An if whose condition numbering decided loses its dead side on the way; the walk goes on below
// the block before the header.
//
// Subroutines are renamed in place: at its first call the walk goes through the subroutine's own
// tree and comes back to the code after the call, which sees what the subroutine left in the
// registers; later calls give the entry's phis their values and find the same values after them.
// The value tables are forgotten on the way in and on the way out, so that no value is replaced by
// one of another function (which a call in between may have computed anew).
void CFG::RenameSsa() {
    IRContext* ctx = scIRContext(compiler);
    Arena* arena = ctx->IrPassArena();
    ++visitStamp;
    useEpoch += 5 * ctx->IrInstructionCount();
    sourceFromMemoryLoad = 0;
    const bool numbering = ctx->IrIsOptionOn(9);
    if (numbering && !valueNumbers) scBeginValueNumbering(compiler);
    const bool track = true;
    SubroutineExits exits(arena);
    BeginListedReaders();

    // Dominator-tree preorder with an explicit stack of (block, step) pairs.
    enum Step : uintptr_t { VISIT, LEAVE, RETURN };
    GrowArray* stack = new (arena) GrowArray(arena, 16);
    auto push = [stack](Block* b, Step step) {
        stack->Push(reinterpret_cast<uintptr_t>(b));
        stack->Push(step);
    };
    auto pushChildren = [&push](Block* b) {
        for (uint32_t k = b->domChildren ? b->domChildren->Count() : 0; k-- > 0;) {
            push(b->domChildren->PtrAt<Block>(k), VISIT);
        }
    };
    entryBlock->domDepth = 0;
    push(entryBlock, VISIT);
    while (!stack->IsEmpty()) {
        const auto step = static_cast<Step>(scArrayPop(stack));
        auto* a = reinterpret_cast<Block*>(scArrayPop(stack));
        if (step == LEAVE) {
            if (a->IsCallBlock()) {
                const SubroutineExit* e = exits.Of(static_cast<CallBlock*>(a)->subroutine);
                for (uint32_t k = e->regs->Count(); k-- > 0;) e->regs->PtrAt<VReg>(k)->PopValue();
            }
            a->PopDefinitions();
            continue;
        }
        if (step == RETURN) {
            if (numbering) valueNumbers->ClearTablesFrom(0);
            const SubroutineExit* e = exits.Of(static_cast<CallBlock*>(a)->subroutine);
            for (uint32_t k = 0; k < e->regs->Count(); ++k) {
                auto* value = e->values->PtrAt<ValueRecord>(k);
                HoldForLaterReaders(value->inst, this);
                e->regs->PtrAt<VReg>(k)->PushValue(a, value);
            }
            continue;
        }
        // A subroutine's tree hangs below the exit block (or the subroutine laid out before it) but
        // is walked from its calls, as a tree of its own.
        a->domDepth = a->idom && a != entryBlock && !a->IsSubrEntry() ? a->idom->domDepth + 1 : 0;
        a->visitMark = visitStamp;
        if (numbering) valueNumbers->ClearTablesFrom(a->domDepth);
        if (RenameBlock(a)) {
            RemoveFoldedIf(this, static_cast<IfHeaderBlock*>(a), [&push](Block* b) { push(b, VISIT); });
            continue;
        }
        if (a->IsSubrExit()) exits.Capture(a);
        push(a, LEAVE);
        if (!a->IsExit() && !a->IsSubrExit()) pushChildren(a);
        if (!a->IsCallBlock()) continue;
        auto* call = static_cast<CallBlock*>(a);
        Block* entry = call->subroutine;
        const int32_t position = CallPosition(call);
        if (!entry || position < 0) continue;
        // The entry's phis take this call's values; the code after the call runs once the
        // subroutine has (walked now on its first call).
        InsertPendingPhis(entry);
        for (IRInst* phi = entry->FirstInst(); phi && IsPhi(phi); phi = phi->NextInst()) {
            if (!phi->IsLive() || !phi->Operand(0).reg || position + 1 > phi->srcCount) continue;
            phi->SetSourceDef(position + 1, ReachingDef(phi->Operand(0).reg, a, compiler), track, compiler);
            NameResult(phi);
        }
        push(a, RETURN);
        SubroutineExit* e = exits.Of(entry);
        if (!e->entered) {
            e->entered = true;
            push(entry, VISIT);
        }
    }
    // A unit that tracks its exports numbers the INC outputs by their place and may pack the
    // others into fewer registers (the INC outputs too when it asks for it).
    if (Target* target = ctx->IrTarget(); target && target->Query69()) {
        if (incExports) RenumberExports(incExports);
        if (ctx->IrIsOptionOn(75) && ordinaryExports) PackOutputChannels(1, ordinaryExports);
        if (ctx->IrIsOptionOn(75) && target->Query71() && incExports) PackOutputChannels(2, incExports);
    }
    // The counts are taken by the walk that ends the construction (no step before it reads them).
    ForgetUses(this);
    flags |= CFG_PHIS | CFG_SSA;
    SplitCriticalEdges(entryBlock, exitBlock);
    EndListedReaders();
}

bool CFG::RenameBlock(Block* a) {
    IRContext* ctx = scIRContext(compiler);
    // A block's phis define its registers before its own code reads them. They are made when the
    // first predecessor passes its values on; a block whose only predecessors visited before it
    // went with a folded if's dead side (a CONTINUE to the loop footer) is renamed before any
    // predecessor is, and gets its phis here.
    InsertPendingPhis(a);
    // The successors' phis are linked once the code is renamed: their blocks are asked for now.
    for (int32_t s = 0; s < a->SuccessorCount(); ++s) __builtin_prefetch(a->Successor(s));
    RenameInstructions(this, a, a->insts.First());
    if (ctx->IrIsOptionOn(9) && ctx->IrIsOptionOn(11) && ctx->IrIsOptionOn(16) && valueNumbers && IsFoldedIf(a)) {
        return true;
    }
    if (!a->IsExit() && !a->IsSubrExit()) {
        for (int32_t s = 0; s < a->SuccessorCount(); ++s) LinkSuccessorPhis(this, a, a->Successor(s));
    }
    return false;
}


bool IRInst::SourcesIdentical(IRInst** value) const {
    const IRInst* inst = this;
    IRInst* first = nullptr;
    for (int32_t i = 1; i <= inst->srcCount; ++i) {
        IRInst* def = inst->SourceDef(i);
        if (!def) continue;
        if (!first) first = def;
        if (def != first) return false;
    }
    *value = first;
    return true;
}

bool IRInst::AllSourcesDefined() const {
    const IRInst* inst = this;
    for (int32_t i = 1; i <= inst->srcCount; ++i) {
        if (!inst->SourceDef(i)) return false;
    }
    return true;
}

IRInst* IRInst::TrivialPhiValue() const {
    const IRInst* phi = this;
    IRInst* value = nullptr;
    for (int32_t i = 1; i <= phi->srcCount; ++i) {
        IRInst* def = phi->SourceDef(i);
        if (!def || def == phi) continue;
        if (value && def != value) return nullptr;
        value = def;
    }
    return value;
}
