/*
 * Two rewrites that remove work around dot products. One folds a scalar factor into a dot with a
 * vector of ones, and the other replaces the dot of a vector with its normalised self by squared
 * length times reciprocal square root. Both match the whole pattern through the source definitions
 * before the first edit, then reuse inst for the result and release definitions left without
 * readers.
 */
#include "sc/opt/simplify_dot.h"

#include "sc/ir/channel_words.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/opt/pairing.h"
#include "sc/opt/simplify_support.h"

namespace {

constexpr uint32_t ONE_BITS = 0x3f800000u;

bool IsDot(const IRInst* inst) { return inst->Opcode() == OP_DOT3_V || inst->Opcode() == OP_DOT4_V; }

// Read through the replicate swizzle of def's one written channel, unwritten channels cleared.
uint32_t ReplicateOfWritten(const IRInst* def, const IRInst* reader) {
    // def must write exactly one channel. If that is y, c is 1 and the swizzle 0x01010101 reads y
    // everywhere, less the channels reader does not write.
    uint32_t c = static_cast<uint32_t>(scSingleWrittenChannel(def->ops[0].select));
    return scSwizzleClearUnflagged(c * 0x01010101u, scMaskToFlags(reader->ops[0].select));
}

// No source modifier, no output modifier, no special destination state, an unindexed destination.
bool IsPlain(const IRInst* inst) {
    for (int32_t i = 1; i <= inst->SourceCount(); ++i) {
        if (inst->SourceHasModifier(i)) return false;
    }
    return !inst->HasOutputModifier() && !inst->HasSpecialDestChannel() &&
           (inst->destCount == 0 || scRegKindIndexingCode(inst->DestKind()) == 0);
}

}  // namespace

// Uses (d . 1) * s = d . (s, s, s, s): with d = (1, 2, 3) and s = 2, 6 * 2 equals 2 + 4 + 6. inst
// must be a product of its two sources; its opcode is not tested here.
bool scDotOfOnes(IRInst* inst, Compiler* compiler) {
    int32_t epoch = scSimplifyEpoch(compiler);
    // inst takes over the dot's output shift below, so it may have no output modifier of its own.
    if (inst->HasOutputModifier()) return false;
    static const uint32_t ONES[4] = {ONE_BITS, ONE_BITS, ONE_BITS, ONE_BITS};
    for (int32_t k = 1; k <= 2; ++k) {
        IRInst* dot = inst->SourceDef(k);
        if (!dot || !IsDot(dot) || dot->saturate || !dot->HasOneUnmarkedUse(epoch)) continue;
        if (!scSourceChannelsAllWritten(inst, k) || inst->SourceAbs(k)) continue;
        if (!scIsReplicateSwizzle(inst->Swizzle(3 - k))) continue;
        int32_t ones = 0;
        for (int32_t j = 1; j <= 2 && !ones; ++j) {
            // A negated ones source would sum -d.
            if (scSourceMatchesLiterals(dot, j, ONES) && !dot->SourceNeg(j)) ones = j;
        }
        if (!ones || dot->SourceHasModifier(3 - ones) || !dot->SourceDef(3 - ones)) continue;
        const IROperand d = dot->Operand(3 - ones);
        bool neg = inst->SourceNeg(k);
        // A dot reads channels that inst may not write, so the scalar's select is replicated to
        // all four. For DOT3_V the w byte becomes 4, which selects no channel.
        uint32_t scalar = scSwizzleReplicateFirst(inst->Swizzle(3 - k));
        if (dot->Opcode() == OP_DOT3_V) scalar = (scalar & 0x00ffffffu) | 0x04000000u;
        int32_t op = dot->Opcode();
        int32_t shift = dot->outputShift;
        scTakeOperand(inst, k, d, neg, false, d.select, compiler);
        inst->SetSwizzle(3 - k, scalar);
        inst->ChangeOpcode(op, compiler);
        inst->outputShift = shift;
        scReleaseIfUnused(dot, compiler);
        return true;
    }
    return false;
}

// Matches DOT3_V(q * rsq(q . q), q), with the factors in either order, and makes it (q . q) *
// rsq(q . q). For q = (3, 0, 4) the squared length is 25 and its reciprocal root 0.2, so the
// result is 5, as 0.6 * 3 + 0.8 * 4 was.
bool scNormalisedDot(IRInst* inst, Compiler* compiler) {
    if (inst->Opcode() != OP_DOT3_V) return false;
    for (int32_t i = 1; i <= 2; ++i) {
        if (inst->SourceHasModifier(i) || !inst->SourceIsIdentity(i) || !inst->SourceDef(i)) return false;
    }
    for (int32_t k = 1; k <= 2; ++k) {
        IRInst* mul = inst->SourceDef(k);
        IRInst* q = inst->SourceDef(3 - k);
        if (mul->Opcode() != OP_MUL_V || !IsPlain(mul) || mul->TestFlag(IRF_PREVIOUS_VALUE)) continue;
        if (!scSourceChannelsAllWritten(inst, k)) continue;
        for (int32_t f = 1; f <= 2; ++f) {
            IRInst* rsq = mul->SourceDef(3 - f);
            if (!mul->SourceIsIdentity(f) || !scSameValue(mul->SourceDef(f), q) || !rsq) continue;
            if (rsq->Opcode() != OP_RECIPSQRT_CLAMP || !IsPlain(rsq) || rsq->TestFlag(IRF_PREVIOUS_VALUE)) continue;
            if (!rsq->WritesSingleChannel() || !scSourceChannelsAllWritten(mul, 3 - f)) continue;
            IRInst* len = rsq->SourceDef(1);
            if (!len || len->Opcode() != OP_DOT3_V || !len->HasNoModifiers() || len->HasOutputModifier()) continue;
            if (len->TestFlag(IRF_PREVIOUS_VALUE) || !len->WritesSingleChannel()) continue;
            // The squared length reads q's channels as they are, so it is q . q.
            if (!scSameValue(len->SourceDef(1), q) || !scSameValue(len->SourceDef(2), q)) continue;
            if (!len->SourceIsIdentity(1) || !len->SourceIsIdentity(2)) continue;
            IROperand read = {};
            read.number = -1;
            read.kind = len->ops[0].kind;
            read.def = len;
            inst->ChangeOpcode(OP_MUL_V, compiler);
            scTakeOperand(inst, 1, read, false, false, ReplicateOfWritten(len, inst), compiler);
            read.kind = rsq->ops[0].kind;
            read.def = rsq;
            scTakeOperand(inst, 2, read, false, false, ReplicateOfWritten(rsq, inst), compiler);
            // Released only now that inst reads len and rsq itself, since mul may have been the
            // only other reader of rsq.
            scReleaseIfUnused(mul, compiler);
            scReleaseIfUnused(q, compiler);
            return true;
        }
    }
    return false;
}
