// The readiness rules of the add and compare opcodes in value numbering: sums with zero, of a
// value and its negation or of a value twice, SET compares decided by literals, sign classes or
// equal integer sources, and the IR compares of if and loop conditions whose outcome is known.
#include "sc/ir/block_kinds.h"
#include "sc/ir/compare_kind.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/opt/simplify_support.h"
#include "sc/opt/value_numbering.h"
#include "sc/opt/value_record.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t ZERO = 0u, MINUS_ZERO = 0x80000000u, ONE = 0x3f800000u;
constexpr int32_t OPTION_SCALE_MOVES = 15;
constexpr int32_t OPTION_FOLD_KNOWN_IFS = 16;

bool SameModifiers(const IRInst* inst) {
    return inst->SourceNeg(1) == inst->SourceNeg(2) && inst->SourceAbs(1) == inst->SourceAbs(2);
}
bool NegationPair(const IRInst* inst) {
    return inst->SourceNeg(1) != inst->SourceNeg(2) && inst->SourceAbs(1) == inst->SourceAbs(2);
}

// Whether class a compared with class b by kind holds (1), fails (2) or is undecided (0).
int32_t CompareByClass(int32_t a, int32_t kind, int32_t b) {
    struct Pairs {
        const char* holds;
        const char* fails;
    };
    // Pairs "ab" of classes 1-6.
    static const Pairs BY_KIND[8] = {
        {"33", "131516263134364351616263"},
        {"131516263134364351616263", "33"},
        {"3151616263", "131516232526333536"},
        {"313233515253616263", "1315162636"},
        {"1315162636", "313233515253616263"},
        {"131516232526333536", "3151616263"},
        {"33", "131516263134364351616263"},
        {"131516263134364351616263", "33"},
    };
    if (kind < 0 || kind > 7) return 0;
    auto has = [&](const char* list) {
        for (const char* p = list; p[0] && p[1]; p += 2) {
            if (p[0] - '0' == a && p[1] - '0' == b) return true;
        }
        return false;
    };
    return has(BY_KIND[kind].holds) ? 1 : has(BY_KIND[kind].fails) ? 2 : 0;
}

bool IsIntegerKind(int32_t kind) { return kind == CMP_INT_EQ || kind == CMP_INT_NE; }

// The outcome of an IR compare on two words: the integer kinds compare bits.
bool EvalIrCompare(const IRInst* inst, int32_t kind, uint32_t a, uint32_t b) {
    if (kind == CMP_INT_EQ) return a == b;
    if (kind == CMP_INT_NE) return a != b;
    return scEvalCompare(inst, a, b);
}

// The channels an IR compare decides: those its source 1 reads.
bool ComparedChannel(const IRInst* inst, int32_t c) { return inst->SwizzleByte(1, c) <= 3; }

bool IsFloatSet(int32_t op) {
    return (op >= OP_SETE_V && op <= OP_SETNE_V) || (op >= OP_SETE && op <= OP_SETNE) ||
           (op >= OP_SETE_DX10 && op <= OP_SETNE_DX10);
}

}  // namespace

// ---- add ----

bool ValueRecord::AddOfNegation() {
    if (!AllChannelSourcesEqual(1, 2) || !NegationPair(inst)) return false;
    const uint32_t zeros[4] = {};
    ReplaceWithLiteral(zeros);
    return true;
}

bool ValueRecord::AddFloatZero(bool integer) {
    for (int32_t i = 1; i <= 2; ++i) {
        const bool zero = SourceIsUniform(LiteralNumber(ZERO), i) ||
                          (!integer && SourceIsUniform(LiteralNumber(MINUS_ZERO), i));
        if (!zero) continue;
        ReplaceWithMove(3 - i);
        return true;
    }
    return false;
}

bool ValueRecord::AddSameTwice() {
    if (!SourcesMatch(1, 2) || !SameModifiers(inst)) return false;
    bool computed = false;
    for (int32_t c = 0; c < 4; ++c) computed |= inst->WritesChannel(c) && scIsComputedNumber(V(1, c));
    if (!computed) return false;
    const int32_t shift = inst->outputShift + 1;
    if (!scIRContext(compiler)->IrTargetOutputShiftInRange(shift, inst)) return false;
    ReplaceWithMove(2);
    inst->outputShift = shift;
    RefreshKey();
    return true;
}

bool ValueRecord::AddChannelSameTwice(int32_t c) {
    if (!SplittingChannels()) return false;
    const int32_t n = RawNumber(1, c);
    if (n == VN_NONE || n != RawNumber(2, c) || !SameModifiers(inst)) return false;
    if (!scIRContext(compiler)->IrTargetOutputShiftInRange(inst->outputShift + 1, inst)) return false;
    SplitChannel(c);
    return AddSameTwice();
}

bool ValueRecord::AddChannelOfNegation(int32_t c) {
    const int32_t n = RawNumber(1, c);
    if (n == VN_NONE || n != RawNumber(2, c) || !NegationPair(inst)) return false;
    if (SplittingChannels()) {
        SplitChannel(c);
        AddOfNegation();
        channelRewritten = true;
        return true;
    }
    R[c] = Literal(ZERO);
    return true;
}

bool ValueRecord::AddChannelZero(int32_t c, bool integer) {
    for (int32_t i = 1; i <= 2; ++i) {
        const int32_t v = V(i, c);
        if (v != LiteralNumber(ZERO) && (integer || v != LiteralNumber(MINUS_ZERO))) continue;
        if (SplittingChannels()) {
            SplitChannel(c);
            AddFloatZero(integer);
            channelRewritten = true;
            return true;
        }
        const int32_t other = V(3 - i, c);
        if (scIsLiteralNumber(other) && !inst->HasOutputModifier()) R[c] = Numbers()->LiteralByNumber(other);
        return true;
    }
    return false;
}

// ---- SET compares ----

namespace {

bool IsFloatFormSet(int32_t op) {
    return op == OP_SETE_V || op == OP_SETGT_V || op == OP_SETGE_V || op == OP_SETNE_V;
}

}  // namespace

bool ValueRecord::SetBySign() {
    const int32_t kind = scCompareKind(inst);
    uint32_t values[4] = {VN_UNKNOWN_WORD, VN_UNKNOWN_WORD, VN_UNKNOWN_WORD, VN_UNKNOWN_WORD};
    bool any = false;
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        const int32_t outcome = CompareByClass(SourceSignClass(1, c), kind, SourceSignClass(2, c));
        if (outcome == 0) return false;
        inst->desc->EncodeCompareResult(&values[c], outcome == 1);
        // The known values are the instruction's results: a float-form compare's 1.0 or 0.0 goes
        // through its output shift and saturate, which the move that replaces it no longer has.
        if (IsFloatFormSet(inst->Opcode())) values[c] = scApplySaturate(inst, scApplyOutputShift(inst, values[c]));
        any = true;
    }
    if (!any || !ReplaceWithKnownValues(values)) return false;
    ++Numbers()->stats.classFolds;
    return true;
}

bool ValueRecord::SetSameSources() {
    if (!AllChannelSourcesEqual(1, 2) || !SameModifiers(inst)) return false;
    const uint32_t zeros[4] = {};
    uint32_t r = VN_UNKNOWN_WORD;
    if (!inst->desc->FoldScalar(&r, zeros, compiler) || r == VN_UNKNOWN_WORD) return false;
    const uint32_t all[4] = {r, r, r, r};
    ReplaceWithLiteral(all);
    return true;
}

bool ValueRecord::SetChannelLiterals(int32_t c) {
    const uint32_t a = ChannelLiteral(1, c), b = ChannelLiteral(2, c);
    if (a == VN_UNKNOWN_WORD || b == VN_UNKNOWN_WORD) return false;
    // The opcode's own encoding of the outcome: 1.0 / 0.0, or a mask.
    uint32_t word = 0;
    inst->desc->EncodeCompareResult(&word, scEvalCompare(inst, a, b));
    R[c] = Literal(word);
    return true;
}

bool ValueRecord::SetChannelSame(int32_t c) {
    const int32_t n = RawNumber(1, c);
    if (n == VN_NONE || n != RawNumber(2, c) || !SameModifiers(inst)) return false;
    const uint32_t zeros[4] = {};
    uint32_t r = VN_UNKNOWN_WORD;
    if (!inst->desc->FoldScalar(&r, zeros, compiler) || r == VN_UNKNOWN_WORD) return false;
    R[c] = Literal(r);
    return true;
}

// ---- IR compares ----

namespace {

// Channel c of an IR compare: 1 holds, 2 fails, 0 undecided. Two literals are compared as they
// stand; otherwise the sign classes decide (*byClass set when a computed value's class did). A
// class 3 value may be -0.0, whose bits are not those of 0: the integer kinds are not decided by
// it.
int32_t IrCompareOutcome(const ValueRecord* r, int32_t c, int32_t kind, bool* byClass) {
    const IRInst* inst = r->inst;
    const bool against = inst->Opcode() == OP_IR_CMP1D;
    const uint32_t a = r->ChannelLiteral(1, c), b = against ? 0u : r->ChannelLiteral(2, c);
    if (a != VN_UNKNOWN_WORD && b != VN_UNKNOWN_WORD) return EvalIrCompare(inst, kind, a, b) ? 1 : 2;
    const int32_t s1 = r->SourceSignClass(1, c), s2 = against ? SIGN_ZERO : r->SourceSignClass(2, c);
    if (IsIntegerKind(kind) && s1 == SIGN_ZERO && s2 == SIGN_ZERO) return 0;
    const int32_t outcome = CompareByClass(s1, kind, s2);
    if (outcome != 0) *byClass = true;
    return outcome;
}

}  // namespace

bool ValueRecord::IrCompareKnownResult() {
    const int32_t kind = scCompareKind(inst);
    uint32_t outcomes[4] = {};
    int32_t common = 0;  // 1 holds, 2 fails in every channel; -1 they differ
    bool byClass = false;
    for (int32_t c = 0; c < 4; ++c) {
        if (!ComparedChannel(inst, c)) continue;
        const int32_t o = IrCompareOutcome(this, c, kind, &byClass);
        if (o == 0) return false;
        outcomes[c] = o == 1 ? ZERO : ONE;
        common = common == 0 || common == o ? o : -1;
    }
    if (common == 0) return false;
    if (byClass) ++Numbers()->stats.classFolds;
    if (common > 0 && scIRContext(compiler)->IrIsOptionOn(OPTION_FOLD_KNOWN_IFS)) ResolveBranch(common);
    // The condition also becomes a compare of literals, which says the same in every block: an if
    // whose dead side stays (renaming declines to remove it) still tests what it did.
    SetCompareOperands(outcomes);
    return true;
}

void ValueRecord::ResolveBranch(int32_t outcome) {
    Block* b = inst->block;
    if (!b || !b->IsIfHeader()) return;
    auto* h = static_cast<IfHeaderBlock*>(b);
    // Only the if's own condition decides which side runs.
    if (h->condition != inst) return;
    // Renaming removes the side not taken when it meets the header.
    h->word = outcome;
}

bool ValueRecord::Cmp2SameSources() {
    if (!AllChannelSourcesEqual(1, 2) || !SameModifiers(inst)) return false;
    const int32_t kind = scCompareKind(inst);
    // x = x and x >= x fail, and x != x holds, for a NaN: those kinds need a value known to be a
    // number (one with a sign class) in every channel.
    const bool nanBlind = kind == CMP_GT || kind == CMP_LT || IsIntegerKind(kind);
    uint32_t outcomes[4] = {};
    bool any = false;
    for (int32_t c = 0; c < 4; ++c) {
        if (!ComparedChannel(inst, c)) continue;
        if (!nanBlind && SourceSignClass(1, c) == SIGN_UNKNOWN) return false;
        outcomes[c] = CompareByClass(SIGN_ZERO, kind, SIGN_ZERO) == 2 ? ONE : ZERO;
        any = true;
    }
    if (!any) return false;
    SetCompareOperands(outcomes);
    return true;
}

bool ValueRecord::Cmp2NormaliseKind() {
    const int32_t kind = scCompareKind(inst);
    Target* target = scIRContext(compiler)->IrTarget();
    if (!target || IsIntegerKind(kind) || SourceCommonLiteral(2) != ZERO || target->SupportsCondition(kind)) {
        return false;
    }
    int32_t cls = SIGN_UNKNOWN;
    for (int32_t c = 0; c < 4; ++c) {
        if (!ComparedChannel(inst, c)) continue;
        const int32_t s = SourceSignClass(1, c);
        if (s == SIGN_UNKNOWN || (cls != SIGN_UNKNOWN && s != cls)) return false;
        cls = s;
    }
    if (cls == SIGN_UNKNOWN) return false;
    const int32_t mapped = target->MapCondition(kind, cls);
    if (mapped == kind || mapped < CMP_EQ || mapped > CMP_LE) return false;
    // The new kind must test the same for every value of the class: a negative value, a zero
    // (either sign) and a positive one, whichever of them the class holds.
    static const int32_t MEMBERS[7][2] = {
        {0, 0}, {SIGN_NEGATIVE, SIGN_NEGATIVE}, {SIGN_NEGATIVE, SIGN_ZERO}, {SIGN_ZERO, SIGN_ZERO},
        {SIGN_NEGATIVE, SIGN_POSITIVE}, {SIGN_ZERO, SIGN_POSITIVE}, {SIGN_POSITIVE, SIGN_POSITIVE},
    };
    if (cls > SIGN_POSITIVE) return false;
    for (int32_t member : MEMBERS[cls]) {
        const int32_t before = CompareByClass(member, kind, SIGN_ZERO);
        if (before == 0 || before != CompareByClass(member, mapped, SIGN_ZERO)) return false;
    }
    scSetCompareKind(inst, mapped);
    ++Numbers()->stats.classFolds;
    RefreshKey();
    return true;
}

void ValueRecord::SetCompareOperands(const uint32_t* outcomes) {
    auto take = [&](int32_t s, const uint32_t* values) {
        IRInst* def = scNewLiteralDef(values, SC_LIT_FLOAT, compiler);
        IROperand from = def->Operand(0);
        from.def = def;
        IRInst* old = inst->SourceDef(s);
        uint32_t select = SC_SWIZZLE_IDENTITY;
        for (int32_t c = 0; c < 4; ++c) {
            if (!ComparedChannel(inst, c)) select = scWithByte(select, static_cast<uint32_t>(c), SC_SELECT_UNUSED);
        }
        scTakeOperand(inst, s, from, false, false, select, compiler);
        scReleaseIfUnused(old, compiler);
    };
    const uint32_t zeros[4] = {};
    // Source 1's selects decide which channels source 2 takes: it goes first.
    if (inst->Opcode() == OP_IR_CMP2) take(2, zeros);
    take(1, outcomes);
    scSetCompareKind(inst, CMP_EQ);
    RefreshKey();
}

// ---- the readiness hooks ----

int32_t ValueRecord::AddReadiness(const uint32_t* values) {
    IRContext* context = scIRContext(compiler);
    const int32_t op = inst->Opcode();
    const bool integer = op == OP_ADDi || op == OP_ORi;
    const bool keep = !integer && context->IrKeepSourceModifiers();
    if (op == OP_ORi) return AddFloatZero(true) ? 0 : 2;
    if (op == OP_ADDi) {
        if (AddFloatZero(true)) return 0;
    } else {
        if (!keep && (AddOfNegation() || AddFloatZero(false))) return 0;
        if (context->IrIsOptionOn(OPTION_SCALE_MOVES) && AddSameTwice()) return 0;
    }
    int32_t answer = 2;
    ValueNumbers* numbers = Numbers();
    channelRewritten = false;
    for (int32_t c = 0; c < 4 && numbers->BelowChangeLimit(); ++c) {
        if (!inst->WritesChannel(c) || values[c] != VN_UNKNOWN_WORD) continue;
        if ((!keep && !integer && AddChannelOfNegation(c)) || (!keep && AddChannelZero(c, integer))) {
            if (channelRewritten) return 0;
            answer = 1;
        } else if (!integer && context->IrIsOptionOn(OPTION_SCALE_MOVES) && AddChannelSameTwice(c)) {
            return 0;
        }
    }
    if (op == OP_ADDi) RecordAddFacts();
    return answer;
}

int32_t ValueRecord::SetReadiness(const uint32_t* values) {
    const int32_t op = inst->Opcode();
    const bool floatSet = IsFloatSet(op);
    if (floatSet && scIRContext(compiler)->IrKeepSourceModifiers()) return 2;
    // Classes here are those of float words (-0.0 is zero, not the least integer), so integer
    // compares are not decided by them. A float compare of a value with itself fails for a NaN, so
    // only integer ones are decided by equal sources.
    if (floatSet && SetBySign()) return 0;
    if (!floatSet && SetSameSources()) return 0;
    ValueNumbers* numbers = Numbers();
    for (int32_t c = 0; c < 4 && numbers->BelowChangeLimit(); ++c) {
        if (!inst->WritesChannel(c) || values[c] != VN_UNKNOWN_WORD) continue;
        if (SetChannelLiterals(c) || (!floatSet && SetChannelSame(c))) return 1;
    }
    return 2;
}
