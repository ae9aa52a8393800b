// Tidying around the value-numbering simplifier: a move that only reorders equal values reads
// through the identity, a move's clamp of values within [0, 1] goes, ABS and NEG modifiers that
// the sign of what they read makes redundant are dropped, and a gradient fetch of the coordinates' own derivatives becomes an implicit fetch.
#include <initializer_list>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/target.h"
#include "sc/ir/vreg.h"
#include "sc/opt/value_numbering.h"
#include "sc/opt/value_record.h"

namespace {

bool OrdinaryDestination(const IRInst* inst) {
    return inst->destCount > 0 && scRegKindIsGpr(inst->DestKind()) && !inst->TestFlag(IRF_FIXED_DEST) &&
           inst->Opcode() != OP_IR_UNDEFINED;
}

bool IsNan(uint32_t bits) { return (bits & 0x7f800000u) == 0x7f800000u && (bits & 0x007fffffu) != 0; }

}  // namespace

bool ValueRecord::SimplifyMove() {
    if (inst->Kind() != OPK_MOVE || !Numbers()->BelowChangeLimit() || !D[1]) return false;
    // A clamp to [0, 1] of values already within it changes nothing.
    bool unclamped = false;
    if (inst->saturate && inst->outputShift == 0 && !inst->SourceNeg(1)) {
        unclamped = true;
        for (int32_t c = 0; c < 4 && unclamped; ++c) {
            if (!inst->WritesChannel(c)) continue;
            const uint32_t select = inst->SwizzleByte(1, c);
            unclamped = select < 4 && RangeClassOfValue(D[1]->results.number[select]) == RANGE_UNIT;
        }
        if (unclamped) inst->saturate = 0;
    }
    if (scIsIdentitySwizzle(inst->Swizzle(1))) return unclamped;
    uint32_t identity = SC_SWIZZLE_NONE;
    for (uint32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(static_cast<int32_t>(c))) continue;
        const uint32_t select = inst->SwizzleByte(1, static_cast<int32_t>(c));
        if (select >= 4) return unclamped;
        const int32_t moved = D[1]->results.number[select];
        if (moved == VN_NONE || moved != D[1]->results.number[c]) return unclamped;
        identity = scWithByte(identity, c, c);
    }
    if (identity == inst->Swizzle(1)) return unclamped;
    inst->SetSwizzle(1, identity);
    return true;
}

bool ValueRecord::SimplifyModifiers() {
    if (inst->Opcode() == OP_IR_PHI_NODE) return false;
    bool changed = false;
    const int32_t n = inst->srcCount - (inst->TestFlag(IRF_PREVIOUS_VALUE) ? 1 : 0);
    ValueNumbers* numbers = Numbers();
    for (int32_t i = 1; i <= n && i <= 3; ++i) {
        // The raw value each channel reads (before this source's modifiers) and its class. The
        // channels read, not those written: a dot writing y reads every channel.
        bool used = false, nonNegative = true, negative = true, oneWord = true;
        uint32_t word = VN_UNKNOWN_WORD;
        for (int32_t c = 0; c < 4; ++c) {
            if (((U[i] >> (8 * c)) & 1u) == 0 || inst->SwizzleByte(i, c) >= 4) continue;
            const int32_t raw = RawNumber(i, c);
            const uint32_t bits = scIsLiteralNumber(raw) ? numbers->LiteralBits(raw) : VN_UNKNOWN_WORD;
            const int32_t sign = bits != VN_UNKNOWN_WORD ? scSignClassOfLiteral(bits) : SignClassOfValue(raw);
            // A literal -0.0 is of the zero class, but ABS changes it.
            nonNegative &= (sign == SIGN_ZERO || sign == SIGN_NON_NEGATIVE || sign == SIGN_POSITIVE) &&
                           (bits == VN_UNKNOWN_WORD || !(bits & 0x80000000u));
            negative &= sign == SIGN_NEGATIVE;
            // Literal modifiers need one word in every used channel: ABS over (3, -3) reads both.
            if (bits == VN_UNKNOWN_WORD || (word != VN_UNKNOWN_WORD && bits != word)) oneWord = false;
            word = bits;
            used = true;
        }
        if (!used) continue;
        if (inst->SourceAbs(i)) {
            if (nonNegative) {
                inst->SetSourceAbs(i, false);
                changed = true;
            } else if (negative && inst->SourceNeg(i)) {
                inst->SetSourceAbs(i, false);
                inst->SetSourceNeg(i, false);
                changed = true;
            }
        }
        const bool literalForm = OrdinaryDestination(inst) || inst->TestFlag(IRF_FIXED_DEST) ||
                                 inst->Opcode() == OP_IR_CMP1D || inst->Opcode() == OP_IR_CMP2;
        if (!literalForm || !oneWord || word == VN_UNKNOWN_WORD || IsNan(word)) continue;
        // By the sign bit, so that a zero keeps its sign: |-0.0| is -(-0.0), and NEG on a zero stays.
        if (inst->SourceAbs(i)) {
            inst->SetSourceAbs(i, false);
            if (word & 0x80000000u) inst->SetSourceNeg(i, !inst->SourceNeg(i));
            changed = true;
        }
    }
    return changed;
}

// ---- gradient fetches ----

namespace {

struct TracedChannel {
    const IRInst* def;
    int32_t channel;
};

// Channel `select` of def's result, followed back through the previous value of partial writes
// that do not write it and through plain moves (no output modifier, no source modifier).
TracedChannel TraceChannel(const IRInst* def, int32_t select) {
    for (int32_t steps = 0; def && select >= 0 && select < 4 && steps < 64; ++steps) {
        if (!def->WritesChannel(select)) {
            if (!def->TestFlag(IRF_PREVIOUS_VALUE)) break;
            PreviousValue prev;
            def->GetPreviousValue(&prev);
            const uint32_t s = scByte(prev.swizzle, static_cast<uint32_t>(select));
            select = s < 4 ? static_cast<int32_t>(s) : select;
            def = prev.def;
            continue;
        }
        if (def->Kind() != OPK_MOVE || def->HasOutputModifier() || def->SourceHasModifier(1) || !def->SourceDef(1)) {
            break;
        }
        select = def->SwizzleByte(1, select);
        def = def->SourceDef(1);
    }
    return {def, select};
}

TracedChannel TraceSource(const IRInst* inst, int32_t s, int32_t j) {
    return TraceChannel(inst->SourceDef(s), inst->SwizzleByte(s, j));
}

bool SameTrace(const TracedChannel& a, const TracedChannel& b) {
    return a.def && a.def == b.def && a.channel == b.channel;
}

}  // namespace

// Gradients that are the screen derivatives of the coordinates themselves add nothing to an
// implicit fetch.
bool ValueRecord::SimplifyGradientFetch() {
    if (inst->Kind() != OPK_FETCH_SPECIAL || inst->Opcode() != OP_FETCHTEXTUREMAPGRADIENTS) return false;
    const bool neg = inst->SourceNeg(1), abs = inst->SourceAbs(1);
    bool any = false;
    for (int32_t j = 0; j < 4; ++j) {
        if (inst->SwizzleByte(1, j) >= 4) continue;
        const TracedChannel coord = TraceSource(inst, 1, j);
        const TracedChannel dx = TraceSource(inst, 2, j);
        const TracedChannel dy = TraceSource(inst, 3, j);
        if (!dx.def || dx.def->Opcode() != OP_DSX_V || !dy.def || dy.def->Opcode() != OP_DSY_V) return false;
        // A derivative taken in another block was taken with the lanes that ran there, which need
        // not be those running the fetch: only derivatives of the fetch's own block stand for the
        // ones the implicit fetch takes.
        if (dx.def->block != inst->block || dy.def->block != inst->block) return false;
        for (const TracedChannel& d : {dx, dy}) {
            if (d.def->SourceNeg(1) != neg || d.def->SourceAbs(1) != abs) return false;
            if (!SameTrace(TraceSource(d.def, 1, d.channel), coord)) return false;
        }
        any = true;
    }
    if (!any) return false;
    Rebuild(OP_FETCHTEXTUREMAP, 1);
    return true;
}

namespace {

// Gradient fetches whose gradients the walk cannot follow become level fetches.
constexpr uint32_t kOptionScaledGradientLevel = 97;

// The instructions that end a path of the gradients' walk: values the same in every lane of a quad,
// and derivatives, which are already screen gradients.
bool EndsGradientPath(const IRInst* d) {
    const int32_t op = d->Opcode();
    if (d->IsLiteralLoad() || op == OP_MEM_INIT || op == OP_DSX_V || op == OP_DSY_V) return true;
    if (op != OP_CB_LOAD || d->SourceCount() < 2) return false;
    const IRInst* index = d->SourceDef(2);
    return index && index->IsLiteralLoad();
}

// The instructions whose values the walk cannot follow back to the gradients' own arithmetic.
bool NeedsScaledLevel(const IRInst* d) {
    const int32_t op = d->Opcode();
    return op == OP_IR_PHI_NODE || d->IsMemoryOrDerivative() || op == OP_IR_LOAD_INTERP || op == OP_IR_LOAD_VERTEX;
}

// The channels of source i's definition that d reads to give `channels` of its own result.
uint32_t ChannelsRead(const IRInst* d, int32_t i, uint32_t channels) {
    uint32_t read = 0;
    const bool previous = d->TestFlag(IRF_PREVIOUS_VALUE) && i == d->srcCount;
    for (int32_t c = 0; c < 4; ++c) {
        if (!d->IsChannelwiseKind() && !previous) {
            // An operation across channels may read any selected channel for any result channel.
            const uint32_t sel = d->SwizzleByte(i, c);
            if (sel < 4) read |= 1u << sel;
            continue;
        }
        if (!(channels >> c & 1u) || d->WritesChannel(c) == previous) continue;
        const uint32_t sel = d->SwizzleByte(i, c);
        if (sel < 4) read |= 1u << sel;
    }
    return read;
}

}  // namespace

bool ValueRecord::ExpandScaledGradientFetch() {
    IRContext* ctx = scIRContext(compiler);
    if (inst->Kind() != OPK_FETCH_SPECIAL || inst->SourceCount() < 3 || !ctx->IrIsOptionOn(kOptionScaledGradientLevel) ||
        !inst->block || !inst->block->flowGraph) {
        return false;
    }
    CFG* cfg = inst->block->flowGraph;
    if (cfg->ResourceDimension(static_cast<int32_t>(inst->payload[PW_RESOURCE_INDEX])) == 7) return false;
    const int32_t mark = cfg->NewVisitStamp();
    Arena* arena = ctx->IrPassArena();
    GrowArray* work = new (arena) GrowArray(arena, 8);  // (definition, channels) pairs
    auto push = [&](IRInst* def, uint32_t channels) {
        if (!def || def->visitMark == mark || channels == 0) return;
        def->visitMark = mark;
        work->Push(reinterpret_cast<uintptr_t>(def));
        work->Push(channels);
    };
    for (int32_t s = 2; s <= 3; ++s) {
        uint32_t channels = 0;
        for (int32_t c = 0; c < 4; ++c) {
            const uint32_t sel = inst->SwizzleByte(s, c);
            if (sel < 4) channels |= 1u << sel;
        }
        push(inst->SourceDef(s), channels);
    }
    bool expand = false;
    while (!work->IsEmpty() && !expand) {
        const auto channels = static_cast<uint32_t>(scArrayPop(work));
        auto* d = reinterpret_cast<IRInst*>(scArrayPop(work));
        if (EndsGradientPath(d)) continue;
        if (NeedsScaledLevel(d)) {
            expand = true;
            break;
        }
        for (int32_t i = 1; i <= d->srcCount; ++i) push(d->SourceDef(i), ChannelsRead(d, i, channels));
    }
    if (!expand) return false;
    // The expansion copies the fetch's sources as registers, to be bound as the walk reaches
    // them: the fetch gives up its bound definitions first.
    for (int32_t i = 1; i <= inst->srcCount; ++i) {
        if (inst->SourceDef(i)) inst->SetSourceDef(i, nullptr, true, compiler);
    }
    Block* block = inst->block;
    IRListNode* before = inst->prev;
    IRListNode* after = inst->next;
    cfg->ExpandCoordScaling(inst);
    // Its partial writes read their register's earlier value, as every partial write does once
    // registers are bound.
    for (IRListNode* n = before->next; n != after && !block->insts.IsEnd(n); n = n->next) {
        auto* placed = static_cast<IRInst*>(n);
        VReg* reg = placed->destCount > 0 ? placed->Operand(0).reg : nullptr;
        if (!reg || !placed->HasMaskedChannel() || placed->TestFlag(IRF_PREVIOUS_VALUE)) continue;
        placed->AddSourceReg(reg, compiler);
        reg->AddUse(placed->srcCount, placed);
    }
    return true;
}

namespace {

// Derivatives, texture, vertex and memory instructions: their swizzles are tidied only where the
// target asks for it.
bool FetchOrMemoryKind(const IRInst* inst) {
    switch (inst->Kind()) {
    case 20: case 36: case 37: case 38: case 39: case 41: case 43: case 48: case 49: return true;
    default:
        // Stores and loads of every form: what their swizzles address is not a value's channel.
        return inst->Opcode() == OP_FETCHTEXTUREMAPKILL || inst->Opcode() == OP_STORE || inst->Opcode() == OP_LOAD ||
               inst->IsStoreKind() || inst->IsMemoryOrDerivative() || inst->IsTexUnitOp() || inst->IsLdsOp();
    }
}

}  // namespace

namespace {

// A texture kill fires on a negative channel: a literal at or above 0.0 never decides it, and one
// negative literal decides it alone. NaN decides nothing either way and stays read.
bool TidyTextureKill(IRInst* inst, const ValueRecord* record, uint32_t targetFlags) {
    if (!(targetFlags & 0x1000u)) return false;
    uint32_t swizzle = inst->Swizzle(1);
    uint32_t mask = inst->Operand(0).select;
    bool negativeKept = false;
    for (uint32_t c = 0; c < 4; ++c) {
        if (scByte(swizzle, c) >= 4) continue;
        const uint32_t bits = record->ChannelLiteral(1, static_cast<int32_t>(c));
        if (bits == VN_UNKNOWN_WORD || (bits & 0x7fffffffu) > 0x7f800000u) continue;
        const bool negative = (bits & 0x80000000u) && (bits & 0x7fffffffu);
        if (negative && !negativeKept) {
            negativeKept = true;
            continue;
        }
        swizzle = scWithByte(swizzle, c, 4);
        mask = scWithByte(mask, c, 1);
    }
    if (swizzle == inst->Swizzle(1)) return false;
    inst->SetSwizzle(1, swizzle);
    inst->Operand(0).select = mask;
    return true;
}

}  // namespace

bool ValueRecord::CanonicaliseSwizzles() {
    IRContext* ctx = scIRContext(compiler);
    const int32_t op = inst->Opcode();
    if (op == OP_FETCHTEXTUREMAPKILL && TidyTextureKill(inst, this, ctx->IrTargetFlags())) return true;
    const bool exportLike = op == OP_EXPORT_V || op == OP_EXPORT || op == OP_EXPORT_RING || op == OP_IR_CMP2;
    if (!OrdinaryDestination(inst) && !exportLike) return false;
    // A MIX's selects say which source gives each channel: they are not a read to reshape.
    if (inst->Kind() == OPK_MIX || op == OP_IR_PHI_NODE) return false;
    if (FetchOrMemoryKind(inst) && !(ctx->IrTargetFlags() & 0x800u)) return false;
    Target* target = ctx->IrTarget();
    if (!target) return false;
    const bool scalar = scOpIsScalar(op, ctx->IrOpcodeTable());
    bool changed = false;
    const int32_t n = inst->srcCount - (inst->TestFlag(IRF_PREVIOUS_VALUE) ? 1 : 0);
    for (int32_t i = 1; i <= n && i <= 3; ++i) {
        IRInst* def = inst->SourceDef(i);
        const ValueRecord* d = D[i];
        if (!def || !d || (scRegKindInfo(def->DestKind()).flags & RKF_OPTIMISER) == 0) continue;
        if (def->Opcode() == OP_IR_PHI_NODE && d->key.opcode == 0) continue;
        const uint32_t old = inst->Swizzle(i);
        // Used channels: what the written channels need of this source, and a select to read.
        bool used[4];
        int32_t common = VN_NONE;
        bool one = true, any = false;
        for (int32_t c = 0; c < 4; ++c) {
            used[c] = ((U[i] >> (8 * c)) & 1u) != 0 && scByte(old, static_cast<uint32_t>(c)) < 4;
            if (!used[c]) continue;
            const int32_t v = d->results.number[scByte(old, static_cast<uint32_t>(c))];
            if (v == VN_NONE) one = false;
            if (any && v != common) one = false;
            common = v;
            any = true;
        }
        if (!any) continue;
        // The single channel of the definition holding the common value: one it writes first, else
        // one this instruction reads.
        int32_t k = 4;
        if (one) {
            for (int32_t c = 0; c < 4 && k == 4; ++c) {
                if (def->WritesChannel(c) && d->results.number[c] == common) k = c;
            }
            for (int32_t c = 0; c < 4 && k == 4; ++c) {
                if (used[c] && d->results.number[scByte(old, static_cast<uint32_t>(c))] == common) {
                    k = static_cast<int32_t>(scByte(old, static_cast<uint32_t>(c)));
                }
            }
        }
        uint32_t next = scalar ? old : SC_SWIZZLE_NONE;
        if (k < 4) {
            for (int32_t c = 0; c < 4; ++c) {
                if (scalar || used[c]) next = scWithByte(next, static_cast<uint32_t>(c), static_cast<uint32_t>(k));
            }
        } else {
            for (int32_t c = 0; c < 4; ++c) {
                if (!used[c]) continue;
                uint32_t sel = scByte(old, static_cast<uint32_t>(c));
                const int32_t v = d->results.number[sel];
                for (int32_t e = 0; e < c; ++e) {
                    if (used[e] && v != VN_NONE && d->results.number[scByte(old, static_cast<uint32_t>(e))] == v) {
                        sel = scByte(next, static_cast<uint32_t>(e));
                        break;
                    }
                }
                next = scWithByte(next, static_cast<uint32_t>(c), sel);
            }
        }
        if (next == old) continue;
        inst->SetSwizzle(i, next);
        if (target->CheckSourceSwizzle(inst, i)) {
            changed = true;
        } else {
            inst->SetSwizzle(i, old);
        }
    }
    return changed;
}
