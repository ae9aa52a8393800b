// Index folding and load forwarding in value numbering: a read through an index register (CBI,
// TBI) whose index is a known literal reads the register the index names; a source that reads a
// scratch-memory LOAD reads the value the store before it wrote, when the memory chain shows which
// store that is, or moves of the values of the stores that wrote its channels.
//
// Runs first in the per-instruction simplifier sequence, on numbered definitions. Index folding
// needs the registers' reaching values, so it runs while SSA renaming numbers values. A memory
// operation's address is the value number of its source 2's x read (with that read's modifiers),
// so equal numbers are one address and two different literal numbers are two.
#include <cmath>
#include <cstring>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/opt/simplify_support.h"
#include "sc/opt/value_numbering.h"
#include "sc/opt/value_record.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t IRF_LOAD_KEPT = 7;  // a load whose value is not to be taken from the chain
constexpr int32_t MAX_CHAIN_STEPS = 64;  // the walk is given up past this many stores

bool IsStore(const IRInst* i) { return i->Kind() == OPK_STORE || i->Kind() == OPK_STORE_B; }

bool IsScratchLoad(const IRInst* i) {
    return i->Opcode() == OP_LOAD && (i->Kind() == OPK_LOAD || i->Kind() == OPK_LOAD_B || i->Kind() == OPK_LOAD_C);
}

struct Address {
    int32_t number;
    int32_t modifiers;
};

bool AddressOf(const IRInst* m, Address* out) {
    const ValueRecord* r = scInstValueRecord(m);
    if (!r || r->inst != m || m->srcCount < 2 || m->SwizzleByte(2, 0) > 3) return false;
    const int32_t n = r->key.v[2][0];
    if (!scIsLiteralNumber(n) && !scIsComputedNumber(n)) return false;
    out->number = n;
    out->modifiers = scIsLiteralNumber(n) ? 0 : r->key.modifiers[1][0];
    return true;
}

// The memory's state before any store: a literal, interpolant, vertex or undefined load, or the
// memory's initial definition.
bool IsMemoryStart(const IRInst* m) {
    const int32_t k = m->Kind();
    return (k >= OPK_UNDEFINED && k <= OPK_LOAD_VERTEX) || k == OPK_MEM_INIT;
}

// Memory whose contents come from outside the program: the reduction buffer P (78) and G.
bool HoldsGivenContents(const IRInst* start) { return start->DestKind() == 78 || start->DestKind() == 79; }

// The store that last wrote a channel of `read` (flags) at g's address before g, the start of the
// memory when no store did, or null when the chain does not show it: a store to an address that
// may be g's stops the walk, as does anything that is neither a store nor the start.
IRInst* StoreForLoad(const IRInst* g, ChannelFlags read) {
    Address at;
    if (!AddressOf(g, &at)) return nullptr;
    IRInst* m = g->SourceDef(1);
    for (int32_t step = 0; m && step < MAX_CHAIN_STEPS; ++step) {
        if (IsMemoryStart(m)) return m;
        Address other;
        if (!IsStore(m) || !AddressOf(m, &other)) return nullptr;
        if (other.number == at.number && other.modifiers == at.modifiers) {
            if (scMaskToFlags(m->Operand(0).select) & read) return m;
        } else if (!scIsLiteralNumber(other.number) || !scIsLiteralNumber(at.number)) {
            return nullptr;
        }
        m = m->srcCount >= 3 ? m->SourceDef(3) : nullptr;
    }
    return nullptr;
}

// Numbers an instruction made here, as value numbering would have on meeting it.
void NumberNew(IRInst* inst, Compiler* compiler) {
    auto* record = new (scIRContext(compiler)->IrPassArena()) ValueRecord();
    record->Reset(inst, compiler);
    record->BuildKey();
    record->Evaluate();
    record->MergePreviousValue();
    record->StoreResults();
}

// What a read of memory no store wrote gives: the graph's value of a temporary read before any
// write, numbered when it was made after numbering began. While renaming, registers hand that one
// instruction out too, to readers whose uses are not counted yet: each hand-out holds a use of it
// (as registers hold the values they hand out), lest a reader that lets go of it delete it under
// the others.
IRInst* NeverStoredValue(CFG* cfg, Compiler* compiler) {
    IRInst* mov = cfg->UndefinedTempValue()->inst;
    const ValueRecord* r = scInstValueRecord(mov);
    if (r && r->results.number[0] == VN_NONE) {
        if (IRInst* source = mov->SourceDef(1)) NumberNew(source, compiler);
        NumberNew(mov, compiler);
    }
    if (!cfg->IsSsa()) mov->AddUse(cfg->useEpoch);
    return mov;
}

// The channels `read` of g assembled from the stores that wrote them, nearest (m) first: a move of
// each store's value in the channels it gave, each over the one before, put before inst; channels
// no store wrote take the never-stored value. The last move, or null (nothing made) when the chain
// does not show every channel's store.
IRInst* AssembleFromStores(IRInst* inst, const IRInst* g, IRInst* m, ChannelFlags read, Compiler* compiler) {
    IRInst* stores[4];  // null: the never-stored value
    ChannelFlags gives[4];
    int32_t count = 0;
    for (ChannelFlags left = read; left;) {
        if (!m || count == 4) return nullptr;
        if (IsMemoryStart(m)) {
            if (HoldsGivenContents(m)) return nullptr;
            gives[count] = left;
            stores[count++] = nullptr;
            break;
        }
        if (!m->SourceDef(1)) return nullptr;
        gives[count] = scMaskToFlags(m->Operand(0).select) & left;
        stores[count++] = m;
        left &= ~gives[count - 1];
        if (left) m = StoreForLoad(g, left);
    }
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = ctx->IrCurrentCFG();
    const bool track = cfg->KeepsUserLists();
    IRInst* last = nullptr;
    for (int32_t k = 0; k < count; ++k) {
        IRInst* mv = IRInst::New(OP_MOV_V, compiler);
        mv->SetOperandRegNumber(0, ctx->IrNextTempNumber(), RK_R);
        WriteMask mask = SC_MASK_NONE;
        uint32_t select = SC_SWIZZLE_NONE;
        for (uint32_t c = 0; c < 4; ++c) {
            if (!(gives[k] & (1u << (8 * c)))) continue;
            mask = scWithByte(mask, c, 0);
            // Memory channel c holds the store's read of its value there, modifiers applied.
            select = scWithByte(select, c, stores[k] ? stores[k]->SwizzleByte(1, static_cast<int32_t>(c)) : c);
        }
        mv->Operand(0).select = mask;
        mv->Operand(1).Clear();
        mv->srcCount = 1;
        mv->useCount = cfg->useEpoch;
        if (stores[k]) {
            const IROperand& from = stores[k]->Operand(1);
            scTakeOperand(mv, 1, from, (from.modifiers & MOD_NEG) != 0, (from.modifiers & MOD_ABS) != 0, select,
                          compiler);
        } else {
            IRInst* never = NeverStoredValue(cfg, compiler);
            IROperand from = never->Operand(0);
            from.def = never;
            scTakeOperand(mv, 1, from, false, false, select, compiler);
        }
        if (last) {
            mv->SetPreviousValue(last, track, compiler);
            if (!track) last->AddUse(cfg->useEpoch);
            mv->SetSwizzle(mv->srcCount, SC_SWIZZLE_IDENTITY);
        }
        inst->block->InsertBefore(inst, mv);
        NumberNew(mv, compiler);
        last = mv;
    }
    return last;
}

// The register a read through index projection p reaches when p's index is the literal `bits`: the
// index (the bits of an integer, with p's second payload byte set; else the float rounded down, or
// to nearest with p's first payload byte set) plus p's relative base plus the size of the
// relatively addressed range of p's indexing code, as the relative register field takes them. A
// number past the register file reads register 0. False for an index that names no register.
bool IndexedRegister(const IRInst* p, uint32_t bits, CFG* cfg, Target* target, int32_t* kind, int32_t* number) {
    int64_t n = 0;
    if ((p->payload[0] >> 8) & 0xFFu) {
        n = static_cast<int32_t>(bits);
    } else {
        float x;
        std::memcpy(&x, &bits, sizeof x);
        const double r = std::floor((p->payload[0] & 0xFFu) ? static_cast<double>(x) + 0.5 : static_cast<double>(x));
        if (!(r >= -2147483648.0 && r <= 2147483647.0)) return false;
        n = static_cast<int64_t>(r);
    }
    n += (p->indexBase < 0 ? 0 : p->indexBase) +
         cfg->IndexedRangeSize(static_cast<int32_t>(scRegKindIndexingCode(p->DestKind())));
    if (n < 0) return false;
    // The constant file for CBI; TBI reaches the physical temporaries.
    *kind = p->DestKind() == RK_CBI ? RK_C : RK_PHYSICAL;
    const int64_t limit = *kind == RK_C ? target->floatConstCount : target->TempRegisterCount(cfg->compiler);
    *number = n < limit ? static_cast<int32_t>(n) : 0;
    return true;
}

// Sources read through an index projection of CBI or TBI whose index is a literal read the
// register it names directly, its reaching value as their definition.
bool FoldLiteralIndices(ValueRecord* record, ValueNumbers* numbers) {
    IRInst* inst = record->inst;
    CFG* cfg = scIRContext(record->compiler)->IrCurrentCFG();
    Target* target = scIRContext(record->compiler)->IrTarget();
    if (!cfg || cfg->IsSsa() || !target || !inst->block) return false;
    const int32_t n = inst->srcCount - (inst->TestFlag(IRF_PREVIOUS_VALUE) ? 1 : 0);
    bool changed = false;
    for (int32_t i = 1; i <= n && numbers->BelowChangeLimit(); ++i) {
        const IRInst* p = inst->SourceDef(i);
        if (!p || !scIndexVariantIs2(inst->OperandIndexingCode(i)) || !p->IsIndexProjection() ||
            (p->DestKind() != RK_CBI && p->DestKind() != RK_TBI)) {
            continue;
        }
        const ValueRecord* index = scInstValueRecord(p);
        if (!index || index->inst != p || p->SwizzleByte(1, 0) > 3) continue;
        const uint32_t bits = numbers->LiteralBits(index->key.v[1][0]);
        int32_t kind = 0, number = 0;
        if (bits == VN_UNKNOWN_WORD || !IndexedRegister(p, bits, cfg, target, &kind, &number)) continue;
        VReg* reg = cfg->registerTable->Get(kind, number);
        scRepointSource(inst, i, cfg->ReachingDefinition(reg, inst->block), record->compiler);
        inst->SetOperandReg(i, reg);
        reg->AddUse(i, inst);
        numbers->CountChange();
        changed = true;
    }
    return changed;
}

}  // namespace

bool ValueRecord::FoldIndexAndLoads() {
    ValueNumbers* numbers = Numbers();
    if (!numbers || !numbers->BelowChangeLimit()) return false;
    const bool folded = scIRContext(compiler)->IrIsOptionOn(13) && FoldLiteralIndices(this, numbers);
    const int32_t op = inst->Opcode();
    const bool ordinary = inst->destCount > 0 && scRegKindIsGpr(inst->DestKind()) && op != OP_IR_UNDEFINED;
    if (!ordinary && !inst->TestFlag(IRF_FIXED_DEST) && op != OP_IR_CMP1D && op != OP_IR_CMP2 && !IsStore(inst)) {
        return folded;
    }
    const int32_t n = inst->srcCount - (inst->TestFlag(IRF_PREVIOUS_VALUE) ? 1 : 0);
    bool changed = folded;
    for (int32_t b = 1; b <= n; ++b) {
        IRInst* g = inst->SourceDef(b);
        if (!g || !IsScratchLoad(g) || g->TestFlag(IRF_LOAD_KEPT) || inst->OperandIndexingCode(b) != 0) continue;
        // The load gives memory channel c in channel c.
        if (g->payload[PW_FETCH_SWIZZLE] != SC_SWIZZLE_IDENTITY) continue;
        const ChannelFlags read = scSwizzleReadFlags(inst->Swizzle(b));
        if (!read) continue;
        IRInst* m = StoreForLoad(g, read);
        if (!m) continue;
        IRInst* value = nullptr;
        if (IsMemoryStart(m)) {
            // Nothing stored there: the memory's given contents, or no defined value.
            if (HoldsGivenContents(m)) continue;
            value = NeverStoredValue(scIRContext(compiler)->IrCurrentCFG(), compiler);
        } else {
            // One store wrote it all and reads its value as it stands (channel c of memory is
            // channel c of the value): the value itself. Otherwise moves assemble it.
            value = m->SourceDef(1);
            bool straight = value && value->destCount > 0 && !m->SourceHasModifier(1) &&
                            (scMaskToFlags(m->Operand(0).select) & read) == read;
            for (int32_t c = 0; c < 4 && straight; ++c) {
                if (read & (1u << (8 * c))) straight = m->SwizzleByte(1, c) == static_cast<uint32_t>(c);
            }
            if (!straight) value = inst->block ? AssembleFromStores(inst, g, m, read, compiler) : nullptr;
        }
        if (!value) continue;
        scRepointSource(inst, b, value, compiler);
        IROperand& to = inst->Operand(b);
        to.reg = value->Operand(0).reg;
        to.number = value->Operand(0).number;
        to.kind = value->Operand(0).kind;
        scReleaseIfUnused(g, compiler);
        numbers->CountChange();
        changed = true;
        if (!numbers->BelowChangeLimit()) break;
    }
    return changed;
}
