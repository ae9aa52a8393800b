// Operand access, source editing with use bookkeeping, use counts and removal of IRInst.
#include <cassert>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"

namespace {

CFG* IrCurrentCFG(Compiler* compiler) { return scIRContext(compiler)->IrCurrentCFG(); }

// A use count is kept as the flow graph's epoch plus the real number of uses, so a count at or
// below the epoch means unused. Without a flow graph the epoch is 0 and the count is the plain
// number.
int32_t EpochOf(Compiler* compiler) {
    CFG* cfg = IrCurrentCFG(compiler);
    return cfg ? cfg->useEpoch : 0;
}

// The user list of def, made in the per-pass arena when def was created before lists were kept.
GrowArray* UsersOf(IRInst* def, Compiler* compiler) {
    if (!def->users) {
        Arena* arena = scIRContext(compiler)->IrPassArena();
        def->users = new (arena) GrowArray(arena, 2);
        // The flow graph is told whenever a list is made here, and again in ListUser for the
        // reader, because DropUser relies on its MayBeListedReader answer to skip a search.
        if (CFG* cfg = IrCurrentCFG(compiler)) cfg->NoteUserListsMade();
    }
    return def->users;
}

// Puts reader on def's user list.
void ListUser(IRInst* def, IRInst* reader, Compiler* compiler) {
    GrowArray* list = UsersOf(def, compiler);
    list->Push(reinterpret_cast<uintptr_t>(reader));
    if (CFG* cfg = IrCurrentCFG(compiler)) cfg->NoteListedReader(reader, list);
}

// Removes one entry of reader from def's user list; true when there was one. The entries of one
// reader are alike, so the search starts at the newest: a value read all over the program (an
// input) has a long list, and the reader repointed is most often the one listed last. A reader the
// flow graph knows to be off the list is not searched for.
bool DropUser(IRInst* def, const IRInst* reader, CFG* cfg) {
    if (!def->users || (cfg && !cfg->MayBeListedReader(reader, def->users))) return false;
    const uint32_t count = def->users->Count();
    for (uint32_t k = count; k-- > 0;) {
        if (def->users->At(k) == reinterpret_cast<uintptr_t>(reader)) {
            def->users->RemoveAt(k);
            // Adds the number of entries looked at: with 5 entries and the match at index 3,
            // indexes 4 and 3 were visited and 5 - 3 = 2 is added. A search that fails adds the
            // whole count.
            if (cfg) cfg->userListSteps += count - k;
            return true;
        }
    }
    if (cfg) cfg->userListSteps += count;
    return false;
}

// Number and kind are copied out of the register into the operand, so a later change to the
// register does not reach operands bound earlier. The operand's definition is left as it was.
void BindRegister(IROperand& op, VReg* reg) {
    op.reg = reg;
    op.number = reg->HwNumber();
    op.kind = reg->kind;
}

}  // namespace

// ---- access ----

// IRInst::SourceCount is defined beside the descriptor's count, which it inlines.

IRInst* IRInst::PreviousValueDef() const { return TestFlag(IRF_PREVIOUS_VALUE) ? SourceDef(srcCount) : nullptr; }

// The flag is not tested here. Without IRF_PREVIOUS_VALUE this returns whatever the last operand
// holds, so callers check first.
void IRInst::GetPreviousValue(PreviousValue* out) const {
    const IROperand& op = Operand(srcCount);
    out->def = op.def;
    out->swizzle = op.select;
}

// Channel c owns bits 8c to 8c+7 of the select word. With c = 1 and byte = 2, 0x03020100 becomes
// 0x03020200. Here c must be 0 to 3, or the shift leaves the word.
void IRInst::SetSwizzleByte(int32_t i, int32_t c, uint8_t byte) {
    uint32_t& w = Operand(i).select;
    w = (w & ~(0xFFu << (8 * c))) | (static_cast<uint32_t>(byte) << (8 * c));
}

// The operand read may be an overflow one, but the one written must be inline. Use counts and user
// lists are not touched.
void IRInst::CopyOperandFrom(int32_t i, const IRInst& other, int32_t j) {
    assert(i < IR_INLINE_OPERANDS && "CopyOperandFrom writes inline operands only");
    ops[i].Assign(other.Operand(j));
}

void IRInst::SetOperand(int32_t i, const IROperand& operand, Compiler* compiler) {
    EnsureOperand(i, compiler);
    // Through the copy, operand may refer to the very slot that is written.
    IROperand copy = operand;
    Operand(i).Assign(copy);
}

void IRInst::ResetOperand(int32_t i) {
    assert(i < IR_INLINE_OPERANDS && "ResetOperand writes inline operands only");
    ops[i].Clear();
}

// Binding slot 0, the destination, to a buffer-index or index register also takes over that
// register's index instruction, which OperandIndexInstr(0) later returns.
void IRInst::SetOperandReg(int32_t i, VReg* reg) {
    assert(i < IR_INLINE_OPERANDS && "SetOperandReg writes inline operands only");
    BindRegister(ops[i], reg);
    if (i == 0 && (reg->IsBufferIndex() || reg->IsIndex())) indexInstr = reg->IndexInstr();
}

// Only number and kind change; the register pointer keeps its old value.
void IRInst::SetOperandRegNumber(int32_t i, int32_t number, int32_t kind) {
    IROperand& op = Operand(i);
    op.number = number;
    op.kind = kind;
}

// Makes slot i exist, without raising srcCount. Each overflow operand is allocated by itself and
// the array holds its address, so growing the array does not move operands already made. The loop
// ends because each push raises OperandCapacity.
void IRInst::EnsureOperand(int32_t i, Compiler* compiler) {
    if (i < OperandCapacity()) return;
    Arena* arena = scIRContext(compiler)->IrShaderArena();
    if (!overflow) overflow = new (arena) GrowArray(arena, 2);
    // Overflow operands are made in order; one further out makes the ones in between too.
    while (OperandCapacity() <= i) {
        auto* op = static_cast<IROperand*>(scArenaNew(sizeof(IROperand), arena));
        op->Clear();
        op->select = SC_SWIZZLE_IDENTITY;
        overflow->Push(reinterpret_cast<uintptr_t>(op));
    }
}

// Unbinds the sources from their registers while their definitions and selects stay. The
// destination in slot 0 is skipped.
void IRInst::ClearSourceRegisters() {
    for (int32_t i = 1; i <= srcCount; ++i) {
        IROperand& op = Operand(i);
        op.number = -1;
        op.kind = RK_NONE;
        op.reg = nullptr;
    }
}

// The raw write beneath SetSourceDef: no use count, user list or srcCount changes, so the caller
// must do that bookkeeping where it is needed.
void IRInst::StoreSourceDef(int32_t i, IRInst* def, Compiler* compiler) {
    EnsureOperand(i, compiler);
    Operand(i).def = def;
}

uint32_t IRInst::OperandIndexingCode(int32_t i) const {
    if (i == 0) return destCount == 0 ? 0 : scRegKindIndexingCode(DestKind());
    const IROperand& op = Operand(i);
    // A definition, when there is one, outranks the kind stored in the operand, which can be stale
    // once sources are linked to definitions.
    return scRegKindIndexingCode(op.def ? op.def->DestKind() : op.kind);
}

IRInst* IRInst::OperandIndexInstr(int32_t i) const {
    if (i == 0) return indexInstr;
    const IROperand& op = Operand(i);
    if (op.def) return op.def->indexInstr;
    return op.reg ? op.reg->IndexInstr() : nullptr;
}

// A selector of 4 marks a channel the source does not read. Only the opcode's own sources are
// searched, so extra sources and the previous value are not found; -1 means no source reads c.
int32_t IRInst::FirstSourceReadingChannel(int32_t c) const {
    int32_t n = SourceCount();
    for (int32_t i = 1; i <= n; ++i) {
        if (SwizzleByte(i, c) != 4) return i;
    }
    return -1;
}

// Extra sources lie between the opcode's own and the previous value. With SourceCount() 2,
// srcCount 4 and a previous value, only operand 3 is looked at. The first marked one wins, and
// identity is the answer when there is none.
uint32_t IRInst::MarkedExtraSourceSwizzle() const {
    int32_t last = TestFlag(IRF_PREVIOUS_VALUE) ? srcCount - 1 : srcCount;
    for (int32_t i = SourceCount() + 1; i <= last; ++i) {
        IRInst* def = SourceDef(i);
        if (def && def->TestFlag(IRF_MARKED_EXTRA)) return Swizzle(i);
    }
    return SC_SWIZZLE_IDENTITY;
}

// ---- source editing ----

void IRInst::SetSourceDef(int32_t i, IRInst* def, bool track, Compiler* compiler) {
    IRInst* old = SourceDef(i);
    if (track && old && DropUser(old, this, IrCurrentCFG(compiler))) --old->useCount;
    StoreSourceDef(i, def, compiler);
    if (track && def) {
        ListUser(def, this, compiler);
        def->AddUse(EpochOf(compiler));
    }
}

void IRInst::SetSourceRegister(int32_t i, int32_t kind, int32_t number, Compiler* compiler) {
    assert(block && block->flowGraph && "SetSourceRegister on an instruction that is not placed");
    CFG* cfg = block->flowGraph;
    VReg* reg = cfg->registerTable->Get(kind, number);
    // In SSA form a source names a definition, so the register is turned into its load; before
    // that the operand names the register itself.
    if (cfg->IsSsa()) {
        // The register's load is its first definition.
        IRInst* load = reg->FirstDef();
        assert(load && "constant register without a load");
        SetSourceDef(i, load, cfg->KeepsUserLists(), compiler);
    } else {
        SetOperandReg(i, reg);
    }
}

void IRInst::SetSourceFromInst(int32_t i, IRInst* def, CFG* cfg, Compiler* compiler) {
    if (cfg->IsSsa()) {
        SetSourceDef(i, def, cfg->KeepsUserLists(), compiler);
        def->AddUse(cfg->useEpoch);
        return;
    }
    // Outside SSA the operand copies def's destination binding and the read is recorded on the
    // register, if there is one. Slot i must already exist.
    IROperand& op = Operand(i);
    const IROperand& dest = def->ops[0];
    op.reg = dest.reg;
    op.number = dest.number;
    op.kind = dest.kind;
    if (dest.reg) dest.reg->AddUse(i, this);
}

// Gives up the count of one read but leaves the operand and, in SSA form, the user list entry in
// place. It suits a caller that is about to overwrite or remove the source.
void IRInst::ReleaseSource(int32_t i, CFG* cfg) {
    if (cfg->IsSsa()) {
        IRInst* def = SourceDef(i);
        assert(def && "released source has no definition");
        --def->useCount;
    } else if (Operand(i).reg) {
        Operand(i).reg->RemoveUse(this);
    }
}

void IRInst::AddSourceReg(VReg* reg, Compiler* compiler) {
    int32_t i = srcCount + 1;
    EnsureOperand(i, compiler);
    BindRegister(Operand(i), reg);
    srcCount = i;
    // Reading the destination's own register beyond the opcode's sources means keeping its old
    // contents. For a two-source opcode with srcCount 2, the new operand is 3, which exceeds 2, so
    // it becomes the previous value.
    if (destCount != 0 && ops[0].reg == reg && i > SourceCount()) {
        SetFlag(IRF_PREVIOUS_VALUE);
        SetSwizzle(i, SC_SWIZZLE_IDENTITY);
    }
}

void IRInst::InsertSourceReg(VReg* reg, Compiler* compiler) {
    // Phi nodes and the kinds from OPK_MIX to OPK_PRESUB_BINARY take no extra sources; the call
    // silently leaves them unchanged.
    if (Opcode() == OP_IR_PHI_NODE || (Kind() >= OPK_MIX && Kind() <= OPK_PRESUB_BINARY)) return;
    int32_t last = srcCount + 1;
    EnsureOperand(last, compiler);
    srcCount = last;
    int32_t at = last;
    // The previous value must stay last, so it moves up and the new source takes its old slot:
    // with srcCount 3 and the previous value in 3, it goes to 4 and reg lands in 3.
    if (TestFlag(IRF_PREVIOUS_VALUE)) {
        IROperand previous = Operand(last - 1);
        Operand(last).Assign(previous);
        at = last - 1;
    }
    IROperand& op = Operand(at);
    op.Clear();
    op.select = SC_SWIZZLE_IDENTITY;
    BindRegister(op, reg);
}

// Returns the slot used, or 0 when the instruction kind takes no extra source. The read is not
// counted or listed; a caller that tracks uses must add that itself, as scLowerCndToCmov does.
int32_t IRInst::AppendSource(IRInst* def, Compiler* compiler) {
    if (Opcode() == OP_IR_PHI_NODE || (Kind() >= OPK_MIX && Kind() <= OPK_PRESUB_BINARY)) return 0;
    int32_t last = srcCount + 1;
    EnsureOperand(last, compiler);
    srcCount = last;
    int32_t at = last;
    if (TestFlag(IRF_PREVIOUS_VALUE)) {
        // The previous value (definition and select) moves to the new last place, untracked.
        IROperand previous = Operand(last - 1);
        Operand(last).Assign(previous);
        at = last - 1;
    }
    IROperand& op = Operand(at);
    op.Clear();
    op.def = def;
    op.select = SC_SWIZZLE_IDENTITY;
    return at;
}

// Replaces the previous value in its slot, or opens a new last slot and sets the flag. A new slot
// starts with no channel selected, so the caller has to set the swizzle, as SetPreviousValueFrom
// does.
void IRInst::SetPreviousValue(IRInst* def, bool track, Compiler* compiler) {
    bool hasPrevious = TestFlag(IRF_PREVIOUS_VALUE);
    if (track && hasPrevious) {
        IRInst* old = SourceDef(srcCount);
        if (old) {
            DropUser(old, this, IrCurrentCFG(compiler));
            --old->useCount;
        }
    }
    if (hasPrevious) {
        StoreSourceDef(srcCount, def, compiler);
    } else {
        int32_t last = srcCount + 1;
        EnsureOperand(last, compiler);
        srcCount = last;
        SetFlag(IRF_PREVIOUS_VALUE);
        IROperand& op = Operand(last);
        op.Clear();
        op.def = def;
        op.select = SC_SWIZZLE_NONE;
    }
    if (track && def) {
        ListUser(def, this, compiler);
        def->AddUse(EpochOf(compiler));
    }
}

void IRInst::SetPreviousValueFrom(const PreviousValue& record, bool track, Compiler* compiler) {
    SetPreviousValue(record.def, track, compiler);
    // After the call above srcCount is the previous value's slot, even if it was created just now.
    SetSwizzle(srcCount, record.swizzle);
}

// The target is asked first, and on refusal nothing has been written. On success the definition is
// stored without bookkeeping, so moving the use from the old definition to the new one is left to
// the caller.
bool IRInst::TryReplaceSource(int32_t i, IRInst* def, bool abs, bool neg, uint32_t swizzle, Compiler* compiler) {
    if (!scIRContext(compiler)->IrTargetAcceptsSource(this, i, def, abs, neg)) return false;
    StoreSourceDef(i, def, compiler);
    IROperand& op = Operand(i);
    op.SetModifier(MOD_NEG, neg);
    op.SetModifier(MOD_ABS, abs);
    op.select = swizzle;
    return true;
}

// Changes the opcode and shifts the operands beyond its own sources so that they still follow
// directly after them. From 3 sources to 2 with srcCount 4, operand 4 moves to 3 and srcCount
// becomes 3.
void IRInst::ChangeOpcode(int32_t opcode, Compiler* compiler) {
    int32_t b = SourceCount();
    SetDescriptor(opcode, compiler);
    int32_t d = SourceCount();
    if (b == d) return;
    int32_t extra = srcCount - b;  // extra sources and the previous-value operand
    if (d < b) {
        for (int32_t k = 1; k <= extra; ++k) {
            IROperand moved = Operand(b + k);
            Operand(d + k).Assign(moved);
        }
    } else {
        if (extra > 0) EnsureOperand(d + extra, compiler);
        // Moving up runs from the last operand down, or a copy would overwrite one not yet moved.
        // From 1 source to 3 with srcCount 3, operand 3 goes to 5, then 2 to 4, and slots 2 and 3
        // are cleared.
        for (int32_t k = extra; k >= 1; --k) {
            IROperand moved = Operand(b + k);
            Operand(d + k).Assign(moved);
        }
        for (int32_t p = b + 1; p <= d; ++p) {
            if (p < OperandCapacity()) Operand(p).Clear();
        }
    }
    srcCount += d - b;
}

// ---- use counts ----

void IRInst::SaveState(IRInstState* out, uint32_t mask) const {
    out->mask = mask;
    out->useCount = (mask & 1) ? useCount : 0;
    out->id = (mask & 2) ? id : 0;
}

void IRInst::RestoreState(IRInstState* record) {
    if (record->mask & 1) {
        useCount = record->useCount;
        record->useCount = 0;
    }
    if (record->mask & 2) id = record->id;
    // The record is used up: with the mask at 0, restoring it a second time changes nothing.
    record->id = 0;
    record->mask = 0;
}

// Adds one list entry and one use per operand, so a definition read by two operands gets two of
// each. DetachFromSources undoes exactly this, operand by operand.
void IRInst::AttachToSources(CFG* cfg) {
    if (!cfg->KeepsUserLists()) return;
    for (int32_t i = 1; i <= srcCount; ++i) {
        IRInst* def = SourceDef(i);
        if (!def) continue;
        ListUser(def, this, cfg->compiler);
        def->AddUse(cfg->useEpoch);
    }
}

// Kept apart from ReleaseSourceUses because RemoveKeepUseCounts needs the list entries gone while
// the counts, already lowered by its caller, stay as they are.
void IRInst::DropFromUserLists(CFG* cfg) {
    if (!cfg->KeepsUserLists()) return;
    for (int32_t i = 1; i <= srcCount; ++i) {
        if (IRInst* def = SourceDef(i)) DropUser(def, this, cfg);
    }
}

void IRInst::ReleaseSourceUses(CFG* cfg) {
    if (!cfg->KeepsUserLists()) return;
    for (int32_t i = 1; i <= srcCount; ++i) {
        if (IRInst* def = SourceDef(i)) --def->useCount;
    }
}

void IRInst::DetachFromSources(CFG* cfg) {
    DropFromUserLists(cfg);
    ReleaseSourceUses(cfg);
}

// ---- removal ----

// The part every removal shares: the entry block's declaration cursor and the issue-group join bit
// stay in step, the live bit is cleared and the instruction is unlinked.
void IRInst::RemoveCommon(Compiler* compiler) {
    CFG* cfg = IrCurrentCFG(compiler);
    IRInst* before = PrevInst();
    if (IsInitialDef() && cfg && cfg->entryBlock && cfg->entryBlock->IsEntry()) {
        auto* entry = static_cast<EntryBlock*>(cfg->entryBlock);
        if (entry->declCursor == this) entry->declCursor = before;
    }
    // The join bit ties an instruction to the one after it. If A and B are joined and C ends the
    // group, removing C leaves B last, so B's bit is cleared. If the removed one is joined itself,
    // the group goes on and the bit stays.
    if (!TestFlag(IRF_JOINED) && before && before->TestFlag(IRF_JOINED)) before->ClearFlag(IRF_JOINED);
    ClearFlag(IRF_LIVE);
    // Unlinking comes last, since the neighbour before was needed for both repairs above.
    Unlink();
}

void IRInst::Remove(bool track, Compiler* compiler) {
    if (IsLiteralLoad()) {
        (void)track;  // the literal path keeps no user lists of its own
        RemoveLiteralLoad(compiler);
        return;
    }
    CFG* cfg = IrCurrentCFG(compiler);
    // Sources are released only when the flow graph keeps user lists. Otherwise the caller lowers
    // the counts itself, as DeleteIfUnused does.
    if (cfg && cfg->KeepsUserLists()) DetachFromSources(cfg);
    RemoveCommon(compiler);
}

void IRInst::RemoveLiteralLoad(Compiler* compiler) {
    // Loads of C and ENC registers stand for the constant file itself: they stay.
    if (DestKind() == RK_C || DestKind() == RK_ENC) return;
    // A removed K load must not be handed out again by the literal pools.
    if (DestKind() == RK_K) {
        if (CFG* cfg = IrCurrentCFG(compiler)) cfg->registerTable->ForgetLiteralLoad(this);
    }
    RemoveCommon(compiler);
}

// For callers that have already lowered the sources' counts: the list entries go, the counts stay.
// Literal loads take their own path, which changes no source counts either.
void IRInst::RemoveKeepUseCounts(Compiler* compiler) {
    CFG* cfg = IrCurrentCFG(compiler);
    if (IsLiteralLoad()) {
        Remove(cfg && cfg->KeepsUserLists(), compiler);
        return;
    }
    if (cfg) DropFromUserLists(cfg);
    RemoveCommon(compiler);
}

// Returns false, with nothing changed, while uses remain or the instruction is marked kept. Pass
// useListsKept as false when no tracked removal will release the sources; their counts are then
// lowered here.
bool IRInst::DeleteIfUnused(Compiler* compiler, bool useListsKept) {
    int32_t epoch = EpochOf(compiler);
    if (useCount > epoch || TestFlag(IRF_KEPT)) return false;
    if (!useListsKept) {
        for (int32_t i = 1; i <= srcCount; ++i) {
            if (IRInst* def = SourceDef(i)) --def->useCount;
        }
    }
    // When the counts were lowered here, a removal must not release them again: it only takes the
    // instruction out of its sources' user lists (when the flow graph keeps them).
    auto take = [compiler, useListsKept](IRInst* inst) {
        if (useListsKept) {
            inst->Remove(true, compiler);
        } else {
            inst->RemoveKeepUseCounts(compiler);
        }
    };
    // MIX and presubtract feeders go with their last reader, two levels deep.
    for (int32_t i = 1; i <= srcCount; ++i) {
        IRInst* d = SourceDef(i);
        if (!d || !d->IsLive() || !(d->Kind() == OPK_MIX || d->IsPresub()) || !d->IsUnused(epoch)) continue;
        int32_t n = d->SourceCount();
        for (int32_t j = 1; j <= n; ++j) {
            IRInst* dd = d->SourceDef(j);
            if (!dd) continue;
            --dd->useCount;
            if (dd->IsLive() && dd->IsPresub() && dd->IsUnused(epoch)) {
                int32_t m = dd->SourceCount();
                for (int32_t k = 1; k <= m; ++k) {
                    if (IRInst* ddd = dd->SourceDef(k)) --ddd->useCount;
                }
                take(dd);
            }
        }
        take(d);
    }
    take(this);
    return true;
}

// Gives back one use and removes the instruction if that was the last. Callers must not assume it
// is still in its block afterwards.
void IRInst::ReleaseUse(Compiler* compiler) {
    --useCount;
    DeleteIfUnused(compiler, false);
}
