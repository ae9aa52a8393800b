/*
 * Regroups nested operations of one opcode so that two scalar operands meet. StayingSource picks
 * the source that the inner instruction r keeps, and the other one moves out to the outer
 * instruction inst. scReassocNested tries both sources of inst, and scReassocLiteral does each
 * rewrite. Every test, the target's included, comes before the first edit, so a false return
 * leaves both instructions as they were. Two literals fold into a new one and r is released;
 * otherwise r is reused, narrowed to x and moved next to inst.
 */
#include "sc/opt/simplify_reassoc.h"

#include "sc/ir/block.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/opt/simplify_support.h"

namespace {

bool IsInterp(const IRInst* def) { return def && def->Opcode() == OP_IR_LOAD_INTERP; }
bool IsLiteral(const IRInst* def) { return def && def->IsLiteralLoad(); }

// The source of r that stays paired with o inside r (1 or 2), or 0 when the rule does not apply.
int32_t StayingSource(const IRInst* r, const IRInst* o, bool outerLiteral, int32_t epoch) {
    // When just one source is replicated, it is the scalar and stays. Past this point both are
    // replicated, as the caller has refused the case of neither, and the choice goes by what
    // defines them.
    const bool rep1 = scIsReplicateSwizzle(r->Swizzle(1)), rep2 = scIsReplicateSwizzle(r->Swizzle(2));
    if (rep1 != rep2) return rep1 ? 1 : 2;
    const IRInst* s = r->SourceDef(1);
    const IRInst* d = r->SourceDef(2);
    uint32_t v;
    if (IsInterp(o)) {
        if (IsInterp(s) && IsInterp(d)) {
            // With three interpolants, the inner one that has no reader but r stays. If both or
            // neither are like that, the rule does not apply.
            if (!o->HasOneUnmarkedUse(epoch)) return 0;
            const bool one1 = s->HasOneUnmarkedUse(epoch), one2 = d->HasOneUnmarkedUse(epoch);
            return one1 == one2 ? 0 : one1 ? 1 : 2;
        }
        if (IsInterp(s) != IsInterp(d)) return IsInterp(s) ? 1 : 2;
        return IsLiteral(s) == IsLiteral(d) ? 0 : IsLiteral(s) ? 1 : 2;
    }
    if (IsLiteral(s) || IsLiteral(d)) {
        if (!outerLiteral) return 0;
        if (scSourceScalarLiteral(r, 2, &v)) return 2;
        return scSourceScalarLiteral(r, 1, &v) ? 1 : 0;
    }
    return IsInterp(s) == IsInterp(d) ? 0 : IsInterp(s) ? 1 : 2;
}

}  // namespace

bool scReassocLiteral(IRInst* inst, int32_t i, bool absAllowed, bool negHandling, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    const int32_t epoch = scSimplifyEpoch(compiler);
    IRInst* r = inst->SourceDef(i);
    const int32_t oi = 3 - i;
    IRInst* o = inst->SourceDef(oi);
    // A product inside a MULADD_V counts as the same operation, because sources 1 and 2 are its
    // factors. The addend, source 3, is kept out by the test i > 2.
    const bool sameOp = r && (r->Opcode() == inst->Opcode() || (inst->Opcode() == OP_MULADD_V && r->Opcode() == OP_MUL_V));
    if (!sameOp || !o || r == inst || !inst->block || i > 2) return false;
    // r is rewritten in place, so a second reader would see a changed value. An output modifier on
    // r belongs to the old grouping and could not be carried over.
    if (!r->HasOneUnmarkedUse(epoch) || r->HasOutputModifier() || r->TestFlag(IRF_PREVIOUS_VALUE)) return false;
    if (inst->SourceAbs(i) && !absAllowed) return false;
    if (!scIsReplicateSwizzle(inst->Swizzle(oi)) || !scSourceChannelsAllWritten(inst, i)) return false;
    if (!scIsReplicateSwizzle(r->Swizzle(1)) && !scIsReplicateSwizzle(r->Swizzle(2))) return false;
    if (!IsLiteral(o) && !IsInterp(o)) return false;
    uint32_t outer;
    const bool outerLiteral = scSourceScalarLiteral(inst, oi, &outer);
    const int32_t st = StayingSource(r, o, outerLiteral, epoch);
    if (!st) return false;
    const int32_t k = 3 - st;
    const bool bothReplicated = scIsReplicateSwizzle(r->Swizzle(1)) && scIsReplicateSwizzle(r->Swizzle(2));

    // The modifiers of inst's read of r, pushed into r's operands (values unchanged).
    bool readAbs = inst->SourceAbs(i), readNeg = inst->SourceNeg(i);
    bool negs[3] = {false, r->SourceNeg(1), r->SourceNeg(2)}, abss[3] = {false, r->SourceAbs(1), r->SourceAbs(2)};
    // |s * d| is |s| * |d|, so ABS goes to both factors and wipes their own NEG. A negated read
    // stays on inst's read of r unless negHandling spreads it, as -(s + d) is -s + -d.
    if (readAbs) {
        for (int32_t j = 1; j <= 2; ++j) negs[j] = false, abss[j] = true;
        readAbs = false;
    }
    if (negHandling && readNeg) {
        for (int32_t j = 1; j <= 2; ++j) negs[j] = !negs[j];
        readNeg = false;
    }

    // Both scalars literal: one folded literal takes r's place.
    bool fold = false;
    uint32_t stay, result = 0;
    const bool stayLiteral = (bothReplicated || outerLiteral) && IsLiteral(r->SourceDef(st)) &&
                             scSourceScalarLiteral(r, st, &stay);
    if (outerLiteral && stayLiteral && IsLiteral(o)) {
        // stay was read with r's own modifiers; now with the pushed ones.
        if (inst->SourceAbs(i)) {
            stay = (stay & 0x7fffffffu) ^ (negs[st] ? 0x80000000u : 0u);
        } else if (negs[st] != r->SourceNeg(st)) {
            stay ^= 0x80000000u;
        }
        uint32_t values[4] = {0, stay, outer, 0};
        // For MUL_V(MUL_V(d, 2.0), 3.0), stay is 2.0 and outer is 3.0, so the product folds to 6.0
        // and inst becomes d * 6.0. Both words already include their modifiers.
        fold = r->desc->FoldScalar(&result, values, compiler);
        if (!fold && bothReplicated) return false;
    }

    // The moving source, read by inst in o's slot through inst's read of r.
    const IROperand mv = r->Operand(k);
    // Two swizzles are composed: if inst's y reads r.x, and r's x reads d.z, then inst's y must
    // read d.z.
    uint32_t mvSwizzle = SC_SWIZZLE_NONE;
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        uint32_t at = inst->SwizzleByte(i, c);
        if (at < 4) mvSwizzle = scWithByte(mvSwizzle, static_cast<uint32_t>(c), r->SwizzleByte(k, static_cast<int32_t>(at)));
    }
    if (!ctx->IrTargetAcceptsSource(inst, oi, mv.def, abss[k], negs[k])) return false;
    if (!fold && !ctx->IrTargetAcceptsSource(r, k, o, inst->SourceAbs(oi), inst->SourceNeg(oi))) return false;
    IRInst* folded = fold ? scNewFloatLiteral(result, compiler) : nullptr;
    if (fold && !folded) return false;

    // These are copied first because the next call overwrites o's slot in inst, and r still has to
    // receive o.
    const IROperand oOp = inst->Operand(oi);
    const uint32_t oFirst = static_cast<uint32_t>(scFirstUsedSelect(oOp.select));
    const uint32_t stFirst = static_cast<uint32_t>(scFirstUsedSelect(r->Swizzle(st)));
    scTakeOperand(inst, oi, mv, negs[k], abss[k], mvSwizzle, compiler);
    if (folded) {
        IROperand lit = {};
        lit.def = folded;
        lit.number = folded->ops[0].number;
        lit.kind = folded->ops[0].kind;
        scTakeOperand(inst, i, lit, readNeg, readAbs, SC_SWIZZLE_IDENTITY, compiler);
        scReleaseIfUnused(r, compiler);
        return true;
    }
    // r = OP(staying, o) in x alone; inst reads that x in every channel it writes.
    scTakeOperand(r, k, oOp, (oOp.modifiers & MOD_NEG) != 0, (oOp.modifiers & MOD_ABS) != 0, oFirst | 0x04040400u,
                  compiler);
    // The staying source is replicated, so its first used select stands for all channels; select 4
    // marks the channels r no longer computes.
    r->SetSourceNeg(st, negs[st]);
    r->SetSourceAbs(st, abss[st]);
    r->SetSwizzle(st, stFirst | 0x04040400u);
    r->ops[0].select = SC_MASK_X;
    inst->SetSourceNeg(i, readNeg);
    inst->SetSourceAbs(i, readAbs);
    uint32_t readX = SC_SWIZZLE_NONE;
    for (int32_t c = 0; c < 4; ++c) {
        if (inst->WritesChannel(c)) readX = scWithByte(readX, static_cast<uint32_t>(c), 0);
    }
    inst->SetSwizzle(i, readX);
    // o may be defined after r's old place, so r moves down to just before inst, its only reader.
    r->Unlink();
    inst->block->InsertBefore(inst, r);
    return true;
}

void scReassocNested(IRInst* inst, int32_t inner, bool absAllowed, bool negHandling, Compiler* compiler) {
    // The definition is fetched anew for source 2, since a rewrite on source 1 puts the moved
    // operand there.
    for (int32_t i = 1; i <= 2; ++i) {
        const IRInst* def = inst->SourceDef(i);
        if (def && def->Opcode() == inner) scReassocLiteral(inst, i, absAllowed, negHandling, compiler);
    }
}
