// Load forwarding in value numbering: a source that reads a scratch-memory LOAD reads the value
// the store before it wrote, when the memory chain shows which store that is.
//
// Runs first in the per-instruction simplifier sequence, on numbered definitions: a memory
// operation's address is the value number of its source 2's x read (with that read's modifiers),
// so equal numbers are one address and two different literal numbers are two.
#include "sc/core/cfg.h"
#include "sc/core/channel_words.h"
#include "sc/core/ir_context.h"
#include "sc/core/ir_inst.h"
#include "sc/core/vreg.h"
#include "sc/opt/simplify_support.h"
#include "sc/opt/value_numbering.h"
#include "sc/opt/value_record.h"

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

// The store that last wrote a channel of `read` (flags) at g's address before g, or null when the
// chain does not show it: a store to an address that may be g's stops the walk, as does anything
// that is not a store.
IRInst* StoreForLoad(const IRInst* g, ChannelFlags read) {
    Address at;
    if (!AddressOf(g, &at)) return nullptr;
    IRInst* m = g->SourceDef(1);
    for (int32_t step = 0; m && step < MAX_CHAIN_STEPS; ++step) {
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

}  // namespace

bool ValueRecord::FoldIndexAndLoads() {
    ValueNumbers* numbers = Numbers();
    if (!numbers || !numbers->BelowChangeLimit()) return false;
    const int32_t op = inst->Opcode();
    const bool ordinary = inst->destCount > 0 && scRegKindIsGpr(inst->DestKind()) && op != OP_IR_UNDEFINED;
    if (!ordinary && !inst->TestFlag(IRF_FIXED_DEST) && op != OP_IR_CMP1D && op != OP_IR_CMP2 && !IsStore(inst)) {
        return false;
    }
    const int32_t n = inst->srcCount - (inst->TestFlag(IRF_PREVIOUS_VALUE) ? 1 : 0);
    bool changed = false;
    for (int32_t b = 1; b <= n; ++b) {
        IRInst* g = inst->SourceDef(b);
        if (!g || !IsScratchLoad(g) || g->TestFlag(IRF_LOAD_KEPT) || inst->OperandIndexingCode(b) != 0) continue;
        // The load gives memory channel c in channel c.
        if (g->payload[PW_FETCH_SWIZZLE] != SC_SWIZZLE_IDENTITY) continue;
        const ChannelFlags read = scSwizzleReadFlags(inst->Swizzle(b));
        if (!read) continue;
        IRInst* m = StoreForLoad(g, read);
        if (!m || (scMaskToFlags(m->Operand(0).select) & read) != read) continue;
        // The stored value read as it stands: channel c of memory is channel c of the value.
        IRInst* value = m->SourceDef(1);
        if (!value || m->SourceHasModifier(1) || value->destCount < 1) continue;
        bool straight = true;
        for (int32_t c = 0; c < 4; ++c) {
            if (read & (1u << (8 * c))) straight &= m->SwizzleByte(1, c) == static_cast<uint32_t>(c);
        }
        if (!straight) continue;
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
