#include "sc/opt/peep_mix.h"

#include "sc/core/cfg.h"
#include "sc/core/ir_context.h"
#include "sc/core/ir_inst.h"
#include "sc/core/channel_words.h"
#include "sc/opt/simplify_support.h"
#include "sc/opt/opcode_descriptor.h"
#include "sc/opt/pairing.h"

namespace {

constexpr int32_t MAX_PRODUCERS = 4;

bool KindTakesModifiers(const IRInst* inst) {
    switch (inst->Kind()) {
    case 6: case 7: case 8: case 11: case 15: case 16: case 17: case 18: case 19: case 21: case 22: return true;
    default: return inst->IsLdsOp();
    }
}

// The instruction that writes channel c of r: r, or the previous value that supplies it.
IRInst* ProducerOf(IRInst* r, int32_t c) {
    for (IRInst* i = r; i; i = i->PreviousValueDef()) {
        if (i->WritesChannel(c)) return i;
    }
    return nullptr;
}

bool IsConditionalSelect(const IRInst* inst) {
    int32_t op = inst->Opcode();
    return op == OP_CNDE_V || op == OP_CNDGE_V || op == OP_CNDGT_V;
}

// The instruction's result takes ABS (then NEG) or NEG alone.
void TakeModifiers(IRInst* inst, bool abs, bool neg) {
    int32_t first = 1, last = 1;
    if (IsConditionalSelect(inst)) {
        first = 2;
        last = 3;
    } else if (inst->Opcode() == OP_ADD_V || (abs && inst->Opcode() == OP_MUL_V)) {
        last = 2;
    }
    for (int32_t i = first; i <= last; ++i) {
        bool zero = scOperandIsLiteral(inst, i, 0.0f);
        if (abs) {
            // A one-source instruction of a non-negative literal is its own magnitude.
            bool plainLiteral = inst->SourceCount() == 1 && inst->SourceDef(i) && inst->SourceDef(i)->IsLiteralLoad() &&
                                !inst->SourceNeg(i) && inst->SourceIsNonNegativeLiteral(i);
            if (!plainLiteral) inst->SetSourceAbs(i, true);
            // |a| * |b| negated is -|a| * |b|: the NEG goes on one factor only.
            bool takesNeg = neg && !(inst->Opcode() == OP_MUL_V && i == 2);
            inst->SetSourceNeg(i, takesNeg && !zero);
        } else if (!zero) {
            inst->SetSourceNeg(i, !inst->SourceNeg(i));
        }
    }
}

}  // namespace

bool scPeepGatherChannelDefs(IRInst* move, CFG* cfg) {
    bool abs = move->SourceAbs(1), neg = move->SourceNeg(1);
    IRInst* r = move->SourceDef(1);
    if ((!abs && !neg) || !r) return false;
    IRInst* found[MAX_PRODUCERS];
    int32_t n = 0;
    for (int32_t c = 0; c < 4; ++c) {
        if (!move->WritesChannel(c)) continue;
        uint32_t s = move->SwizzleByte(1, c);
        if (s > 3) continue;
        IRInst* d = ProducerOf(r, static_cast<int32_t>(s));
        if (!d || !KindTakesModifiers(d) || !d->HasOneUse(cfg->useEpoch) || d->saturate || !scIsSimpleValueOp(d)) {
            return false;
        }
        bool seen = false;
        for (int32_t k = 0; k < n; ++k) seen |= found[k] == d;
        if (!seen) found[n++] = d;
    }
    if (n == 0) return false;
    for (int32_t k = 0; k < n; ++k) TakeModifiers(found[k], abs, neg);
    move->SetSourceAbs(1, false);
    move->SetSourceNeg(1, false);
    return true;
}

bool scPeepForwardMove(IRInst* u, int32_t i, IRInst* v, uint32_t sel, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = ctx->IrCurrentCFG();
    if (!cfg || !u || !v || v->TestFlag(IRF_KEPT) || u->Kind() == OPK_MERGE || v->srcCount < 1) return false;
    IRInst* x = v->SourceDef(1);
    if (!x) return false;
    IRInst* read = u->SourceDef(i);
    if (read != v) {
        // Through a MIX whose source 1 is v: the MIX reads x, its selects mapped through v's.
        IRInst* m = read;
        if (!m || m->Kind() != OPK_MIX || m->SourceDef(1) != v || m->SourceHasModifier(1)) return false;
        if (v->SourceHasModifier(1) || v->HasOutputModifier() || v->TestFlag(IRF_PREVIOUS_VALUE)) return false;
        if (x->Kind() == OPK_MIX || !m->HasOneUse(cfg->useEpoch)) return false;
        for (int32_t c = 0; c < 4; ++c) {
            const uint32_t s = m->SwizzleByte(1, c);
            if (s < 4 && !v->WritesChannel(static_cast<int32_t>(s))) return false;
        }
        const uint32_t mapped = scComposeSwizzle(sel, m->Swizzle(1));
        IROperand from = v->Operand(1);
        scTakeOperand(m, 1, from, false, false, mapped, compiler);
        scOwnPresubSource(m, 1, compiler);
        scReleaseIfUnused(v, compiler);
        return true;
    }
    if (v->HasOutputModifier() || v->srcCount > v->SourceCount()) return false;  // extra operands stay
    const bool uAbs = u->SourceAbs(i), uNeg = u->SourceNeg(i);
    const bool abs = uAbs || v->SourceAbs(1);
    const bool neg = uAbs ? uNeg : uNeg != v->SourceNeg(1);
    if (!ctx->IrTargetAcceptsSource(u, i, x, abs, neg)) return false;
    // An index read of another block is not carried across.
    if (x->IsIndexProjection() && x->block != u->block) return false;
    const IROperand from = v->Operand(1);
    scTakeOperand(u, i, from, neg, abs, scComposeSwizzle(sel, u->Swizzle(i)), compiler);
    scOwnPresubSource(u, i, compiler);
    scReleaseIfUnused(v, compiler);
    return true;
}
