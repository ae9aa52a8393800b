#include "sc/opt/peep_duplicates.h"

#include "sc/core/cfg.h"
#include "sc/core/ir_context.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_rewrite.h"
#include "sc/opt/simplify_support.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t ONE_BITS = 0x3f800000u;
constexpr uint32_t HALF_BITS = 0x3f000000u;
constexpr uint32_t TWO_BITS = 0x40000000u;

bool TargetFoldsScaledProducts(Compiler* compiler) {
    Target* target = scIRContext(compiler)->IrTarget();
    return target && target->Query52();
}

// Source i becomes a new float literal holding bits in every channel, read with the given NEG.
bool ReadNewLiteral(IRInst* inst, int32_t i, uint32_t bits, bool neg, Compiler* compiler) {
    IRInst* lit = scNewFloatLiteral(bits, compiler);
    if (!lit) return false;
    IROperand read = {};
    read.def = lit;
    read.number = lit->ops[0].number;
    read.kind = lit->ops[0].kind;
    IRInst* old = inst->SourceDef(i);
    scTakeOperand(inst, i, read, neg, false, SC_SWIZZLE_IDENTITY, compiler);
    scReleaseIfUnused(old, compiler);
    return true;
}

// MULADD_V(2.0, y, +-1.0) as 2 * (1.0 * y +- 0.5).
bool FoldDoubledMulAdd(IRInst* p, Compiler* compiler) {
    static const uint32_t TWOS[4] = {TWO_BITS, TWO_BITS, TWO_BITS, TWO_BITS};
    uint32_t addend;
    if (!scSourceScalarLiteral(p, 3, &addend) || (addend & 0x7fffffffu) != ONE_BITS) return false;
    int32_t k = scSourceMatchesLiterals(p, 1, TWOS) ? 1 : scSourceMatchesLiterals(p, 2, TWOS) ? 2 : 0;
    if (k == 0) return false;
    int32_t shift = p->outputShift + 1;
    if (!scIRContext(compiler)->IrTargetOutputShiftInRange(shift, p)) return false;
    // The matched source keeps its NEG and ABS: they act on 1.0 as they did on 2.0.
    bool negK = p->SourceNeg(k), absK = p->SourceAbs(k);
    if (!ReadNewLiteral(p, k, ONE_BITS, negK, compiler)) return false;
    p->SetSourceAbs(k, absK);
    ReadNewLiteral(p, 3, HALF_BITS, (addend & 0x80000000u) != 0, compiler);
    p->outputShift = shift;
    return true;
}

bool KindTakesOutputModifiers(const IRInst* inst) {
    switch (inst->Kind()) {
    case 6: case 7: case 8: case 11: case 15: case 16: case 17: case 18: case 19: case 21: case 22:
    case 51: case 52: case 53: case 54: return true;
    default: return false;
    }
}

}  // namespace

void scPeepPushOutputModifiers(IRInst* p, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRContext* ctx = scIRContext(compiler);
    Target* target = ctx->IrTarget();
    int32_t shift = p->outputShift;
    bool saturate = p->saturate != 0;
    if ((!shift && !saturate) || !p->SourceDef(1)) return;
    for (IRInst* d = p->SourceDef(1); d; d = d->PreviousValueDef()) {
        if (!KindTakesOutputModifiers(d) || !d->HasOneUse(cfg->useEpoch)) return;
        if (saturate && target && !target->AllowsSaturate(d)) return;
        // A shift below a clamp would scale the clamped range.
        if (shift && (d->saturate || !ctx->IrTargetOutputShiftInRange(d->outputShift + shift, d))) return;
    }
    bool moveSaturate = saturate && !p->SourceHasModifier(1);
    for (IRInst* d = p->SourceDef(1); d; d = d->PreviousValueDef()) {
        d->outputShift += shift;
        if (moveSaturate) d->saturate = 1;
    }
    p->outputShift = 0;
    if (moveSaturate) p->saturate = 0;
}

IRInst* scPeepFoldShiftIntoMove(IRInst* p, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    int32_t op = p->Opcode();
    int32_t kept = 0, shift = 0;
    bool flip = false;
    if (op == OP_ADD_V) {
        const IROperand& a = p->Operand(1);
        const IROperand& b = p->Operand(2);
        if (!a.def || a.def != b.def || a.select != b.select || a.modifiers != b.modifiers) return p;
        kept = 1;
        shift = 1;
    } else if (op == OP_MUL_V && TargetFoldsScaledProducts(compiler)) {
        for (int32_t i = 1; i <= 2 && kept == 0; ++i) {
            uint32_t v;
            if (!scSourceScalarLiteral(p, i, &v)) continue;
            // Only the first literal source is tried.
            if (!scScaleToShift(v & 0x7fffffffu, &shift) || shift == 0) return p;
            kept = 3 - i;
            flip = (v & 0x80000000u) != 0;
        }
        if (kept == 0) return p;
    } else if (op == OP_MULADD_V && TargetFoldsScaledProducts(compiler)) {
        FoldDoubledMulAdd(p, compiler);
        return p;
    } else {
        return p;
    }
    int32_t total = p->outputShift + shift;
    if (!ctx->IrTargetOutputShiftInRange(total, p)) return p;
    bool neg = p->SourceNeg(kept) != flip;
    p->SetSourceNeg(kept, neg);
    scReduceToMove(p, kept, compiler);
    p->outputShift = total;
    return p;
}
