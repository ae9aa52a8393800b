// Float identities and sign-decided selects of the value-numbering simplifier: products with zero
// or one, multiply-adds with a zero or unit factor or a zero addend, maxima and minima of a value
// with itself or its negation or decided by sign classes, dot products with axis vectors, and
// selects whose condition is known. Each rule reads the record's value numbers and rewrites the
// instruction with the record's primitives; none changes anything unless all its conditions hold.
#include <cstring>

#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/opt/simplify_support.h"
#include "sc/opt/value_numbering.h"
#include "sc/opt/value_record.h"
#include "sc/target/target.h"

namespace {

// Folds float multiplies, multiply-adds, maxima, minima, dot products and selects once value
// numbers, literals or sign classes settle them. SimplifyByOpcode drives it: rules for the whole
// instruction come first, then rules for single channels through its perChannel helper. A channel
// rule either splits its channel off and applies the whole rule to it, setting channelRewritten,
// or leaves the instruction alone and notes the result in R[c] or F[c]. Rules that edit operands
// directly finish with RefreshKey or Rebuild, because later rules read the key again.
constexpr uint32_t ZERO = 0u, MINUS_ZERO = 0x80000000u, ONE = 0x3f800000u, MINUS_ONE = 0xbf800000u;

constexpr int32_t OPTION_SCALE_MOVES = 15;
constexpr int32_t OPTION_BRANCH_FACTS = 12;

// For these two opcodes the zero rules are skipped when the context keeps source modifiers.
bool IsIeee(int32_t op) { return op == OP_MUL_IEEE || op == OP_MULADD_IEEE; }

// RawNumber leaves modifiers out for literals, so rules comparing raw numbers need this test, or
// NegationPair, to know how the two operands relate.
bool SameModifiers(const IRInst* inst, int32_t a, int32_t b) {
    return inst->SourceNeg(a) == inst->SourceNeg(b) && inst->SourceAbs(a) == inst->SourceAbs(b);
}
bool NegationPair(const IRInst* inst, int32_t a, int32_t b) {
    return inst->SourceNeg(a) != inst->SourceNeg(b) && inst->SourceAbs(a) == inst->SourceAbs(b);
}

// The compare outcome of a sign class against zero: 1 holds, 2 fails, 0 undecided (kinds: 0 equal,
// 2 greater, 3 greater or equal).
int32_t AgainstZero(int32_t sign, int32_t kind) {
    const bool negative = sign == SIGN_NEGATIVE, positive = sign == SIGN_POSITIVE, zero = sign == SIGN_ZERO;
    switch (kind) {
    // A class that merely allows zero, such as SIGN_NON_NEGATIVE, leaves equality open.
    case 0: return zero ? 1 : (negative || sign == SIGN_NON_ZERO || positive) ? 2 : 0;
    // SIGN_NON_POSITIVE is enough to fail a strict compare, while SIGN_NON_NEGATIVE decides
    // nothing, as the value may be 0.
    case 2: return positive ? 1 : (negative || sign == SIGN_NON_POSITIVE || zero) ? 2 : 0;
    case 3: return (zero || sign == SIGN_NON_NEGATIVE || positive) ? 1 : negative ? 2 : 0;
    default: return 0;
    }
}

// 0 * y + z is z + 0.0 (or z + -0.0 for an IEEE product), which is z unless z may be -0.0: then
// the sum is +0.0. The addend is known not to be -0.0 as a literal, or by a sign class without zero.
bool SumWithZeroIsAddend(const ValueRecord* r, int32_t c) {
    const uint32_t bits = r->ChannelLiteral(3, c);
    if (bits != VN_UNKNOWN_WORD) return bits != MINUS_ZERO;
    const int32_t sign = r->SourceSignClass(3, c);
    return sign == SIGN_NEGATIVE || sign == SIGN_NON_ZERO || sign == SIGN_POSITIVE;
}

// Which source a maximum (or minimum) takes for the classes of its sources: 1, 2, or 0 undecided.
int32_t MaxMinChoice(int32_t s1, int32_t s2, bool max) {
    // Rows are the class of source 1 and columns that of source 2, so the tables depend on the
    // numeric order of the SIGN_ constants. An entry of 0 means the classes overlap too far to
    // choose.
    static const int8_t MAX_CHOICE[7][7] = {
        {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 2, 0, 2, 2}, {0, 0, 0, 2, 0, 2, 2}, {0, 1, 1, 1, 0, 2, 2},
        {0, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 0, 0, 0}, {0, 1, 1, 1, 0, 0, 0},
    };
    // The same table with 1 and 2 exchanged: where one source is the larger, the other is the
    // smaller.
    static const int8_t MIN_CHOICE[7][7] = {
        {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 1, 1}, {0, 0, 0, 1, 0, 1, 1}, {0, 2, 2, 2, 0, 1, 1},
        {0, 0, 0, 0, 0, 0, 0}, {0, 2, 2, 2, 0, 0, 0}, {0, 2, 2, 2, 0, 0, 0},
    };
    // Any class outside the tables counts as undecided instead of reading past them.
    if (s1 < 0 || s1 > 6 || s2 < 0 || s2 > 6) return 0;
    return max ? MAX_CHOICE[s1][s2] : MIN_CHOICE[s1][s2];
}

}  // namespace

// NaN has to be caught first, as its sign bit says nothing about a compare. Infinities have an
// empty mantissa and are classed by sign; 0x80000000 is SIGN_ZERO, not negative.
int32_t scSignClassOfLiteral(uint32_t bits) {
    if ((bits & 0x7f800000u) == 0x7f800000u && (bits & 0x007fffffu) != 0) return SIGN_UNKNOWN;  // NaN
    if ((bits & 0x7fffffffu) == 0) return SIGN_ZERO;
    return (bits & 0x80000000u) ? SIGN_NEGATIVE : SIGN_POSITIVE;
}

// ---- shared reads ----

bool ValueRecord::IsFloatZeroNumber(int32_t n) const {
    // The two zeros have different bits and so different literal numbers; both must be asked for.
    return n == LiteralNumber(ZERO) || n == LiteralNumber(MINUS_ZERO);
}

int32_t ValueRecord::RawNumber(int32_t s, int32_t c) const {
    const uint32_t select = inst->SwizzleByte(s, c);
    // A literal's key number has the operand's modifiers folded in, so v and -v differ there.
    // Going back to the number its definition gave that channel makes them equal again. Selectors
    // from 4 up name no channel, and other numbers are used as they stand.
    if (scIsLiteralNumber(key.v[s][c]) && D[s] && select < 4) return D[s]->results.number[select];
    return key.v[s][c];
}

bool ValueRecord::AllChannelSourcesEqual(int32_t a, int32_t b) const {
    bool any = false;
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        const int32_t n = RawNumber(a, c);
        // VN_NONE is no value, so two of them are not a match.
        if (n == VN_NONE || n != RawNumber(b, c)) return false;
        any = true;
    }
    // With no written channel there is nothing to compare, and the answer is false.
    return any;
}

void ValueRecord::ToggleSourceNeg(int32_t i) {
    inst->SetSourceNeg(i, !inst->SourceNeg(i));
    RefreshKey();
}

// Source j becomes source 1 and source k source 2. Slot 1 is filled first, so k must not be 1 when
// j is another source; the callers pass (1, 2), (1, 3) or (2, 3).
void ValueRecord::ReplaceWithTwoSourceOp(int32_t opcode, int32_t j, int32_t k) {
    const int32_t from[2] = {j, k};
    for (int32_t t = 1; t <= 2; ++t) {
        const int32_t s = from[t - 1];
        if (s == t) continue;
        const IROperand src = inst->Operand(s);
        IRInst* old = inst->SourceDef(t);
        scTakeOperand(inst, t, src, (src.modifiers & MOD_NEG) != 0, (src.modifiers & MOD_ABS) != 0, src.select,
                      compiler);
        // The release waits until the slot reads the new operand. D[t] moves along, so that record
        // and operand name the same definition when Rebuild runs.
        scReleaseIfUnused(old, compiler);
        D[t] = D[s];
    }
    Rebuild(opcode, 2);
}

void ValueRecord::ReplaceWithChannelMove(int32_t k, int32_t c, int32_t shift) {
    // The selector is read before ReplaceWithMove, which puts source k into slot 1 and gives up
    // the old operands.
    const uint32_t select = inst->SwizzleByte(k, c);
    ReplaceWithMove(k);
    // The one channel is replicated because a dot product puts the same value in each written
    // channel: selector 2 becomes 0x02020202.
    inst->SetSwizzle(1, select * 0x01010101u);
    inst->outputShift = shift;
    RefreshKey();
}

// (-a) * (-b) is a * b, for each term of a dot product as well. Absolute values stay: -|a| * -|b|
// becomes |a| * |b|.
bool ValueRecord::ClearDoubleNegate() {
    if (!inst->SourceNeg(1) || !inst->SourceNeg(2)) return false;
    inst->SetSourceNeg(1, false);
    inst->SetSourceNeg(2, false);
    RefreshKey();
    return true;
}

// ---- multiply ----

bool ValueRecord::MulByZero() {
    for (int32_t i = 1; i <= 2; ++i) {
        if (SourceIsUniform(LiteralNumber(ZERO), i) || SourceIsUniform(LiteralNumber(MINUS_ZERO), i)) {
            // The literal is +0.0 whichever zero matched.
            const uint32_t zeros[4] = {};
            ReplaceWithLiteral(zeros);
            return true;
        }
    }
    return false;
}

bool ValueRecord::MulByOne() {
    for (int32_t i = 1; i <= 2; ++i) {
        const bool one = SourceIsUniform(LiteralNumber(ONE), i);
        if (!one && !SourceIsUniform(LiteralNumber(MINUS_ONE), i)) continue;
        ReplaceWithMove(3 - i);
        // After the move the surviving factor is source 1, so that is where a factor of -1.0
        // leaves its sign; a negation already there cancels.
        if (!one) ToggleSourceNeg(1);
        return true;
    }
    return false;
}

bool ValueRecord::MulChannelByZero(int32_t c) {
    if (!IsFloatZeroNumber(V(1, c)) && !IsFloatZeroNumber(V(2, c))) return false;
    // In splitting mode the channel becomes an instruction of its own and the whole rule applies
    // to it. Otherwise the other channels still need the multiply, and only the channel's result
    // is recorded.
    if (SplittingChannels()) {
        SplitChannel(c);
        MulByZero();
        channelRewritten = true;
        return true;
    }
    // A product with a zero factor is +0.0 whatever the factor's sign.
    R[c] = Literal(ZERO);
    return true;
}

bool ValueRecord::MulChannelByOne(int32_t c) {
    for (int32_t i = 1; i <= 2; ++i) {
        if (V(i, c) != LiteralNumber(ONE)) continue;
        if (SplittingChannels()) {
            SplitChannel(c);
            MulByOne();
            channelRewritten = true;
            return true;
        }
        const int32_t other = V(3 - i, c);
        // A literal is recorded only if no output modifier changes it on the way out. The rule
        // reports a match even when nothing was recorded, which keeps the scale rule off this
        // channel.
        if (scIsLiteralNumber(other) && !inst->HasOutputModifier()) R[c] = Numbers()->LiteralByNumber(other);
        return true;
    }
    return false;
}

bool ValueRecord::MulByScale() {
    IRContext* context = scIRContext(compiler);
    for (int32_t i = 1; i <= 2; ++i) {
        const uint32_t l = SourceCommonLiteral(i);
        if (l == VN_UNKNOWN_WORD || !scIsScaleFactor(l & 0x7fffffffu)) continue;
        // The shift already on the instruction is added in, and the range test applies to the
        // total. If it fails, the other source may still offer a factor.
        const int32_t total = inst->outputShift + scScaleShift(l & 0x7fffffffu);
        if (!context->IrTargetOutputShiftInRange(total, inst)) continue;
        ReplaceWithMove(3 - i);
        // The scale moves from the factor to the result, and the factor's sign goes onto the
        // remaining source.
        inst->outputShift = total;
        if (l & 0x80000000u) inst->SetSourceNeg(1, !inst->SourceNeg(1));
        RefreshKey();
        return true;
    }
    return false;
}

bool ValueRecord::MulChannelByScale(int32_t c) {
    if (!SplittingChannels()) return false;
    IRContext* context = scIRContext(compiler);
    for (int32_t i = 1; i <= 2; ++i) {
        const uint32_t l = ChannelLiteral(i, c);
        if (l == VN_UNKNOWN_WORD || !scIsScaleFactor(l & 0x7fffffffu)) continue;
        // The range is tested here although MulByScale tests it again, because the split must not
        // happen for a factor that cannot be used.
        if (!context->IrTargetOutputShiftInRange(inst->outputShift + scScaleShift(l & 0x7fffffffu), inst)) continue;
        SplitChannel(c);
        Numbers()->CountChange();
        return MulByScale();
    }
    return false;
}

// ---- multiply-add ----

bool ValueRecord::MadByZero() {
    for (int32_t c = 0; c < 4; ++c) {
        // Each written channel needs an addend that survives adding zero, and this is settled
        // before the instruction is touched.
        if (inst->WritesChannel(c) && !SumWithZeroIsAddend(this, c)) return false;
    }
    for (int32_t i = 1; i <= 2; ++i) {
        if (SourceIsUniform(LiteralNumber(ZERO), i) || SourceIsUniform(LiteralNumber(MINUS_ZERO), i)) {
            ReplaceWithMove(3);
            return true;
        }
    }
    return false;
}

bool ValueRecord::MadAddendZero() {
    if (!SourceIsUniform(LiteralNumber(ZERO), 3) && !SourceIsUniform(LiteralNumber(MINUS_ZERO), 3)) return false;
    // The multiply keeps the IEEE or plain kind of the multiply-add, since the two treat a zero
    // factor differently.
    ReplaceWithTwoSourceOp(inst->Opcode() == OP_MULADD_IEEE ? OP_MUL_IEEE : OP_MUL_V, 1, 2);
    return true;
}

bool ValueRecord::MadByOne() {
    for (int32_t i = 1; i <= 2; ++i) {
        const bool one = SourceIsUniform(LiteralNumber(ONE), i);
        if (!one && !SourceIsUniform(LiteralNumber(MINUS_ONE), i)) continue;
        // 1.0 * y + z becomes y + z. The other factor lands in slot 1, so a factor of -1.0 negates
        // slot 1 and not the addend.
        ReplaceWithTwoSourceOp(OP_ADD_V, 3 - i, 3);
        if (!one) ToggleSourceNeg(1);
        return true;
    }
    return false;
}

bool ValueRecord::MadLiteralProduct() {
    const bool legacy = inst->Opcode() == OP_MULADD_V;
    uint32_t products[4] = {};
    uint32_t select = SC_SWIZZLE_IDENTITY;
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) {
            // Unwritten channels select nothing, so the 0 in products for them is never read.
            select = scWithByte(select, static_cast<uint32_t>(c), 4);
            continue;
        }
        const uint32_t a = ChannelLiteral(1, c), b = ChannelLiteral(2, c);
        if (a == VN_UNKNOWN_WORD || b == VN_UNKNOWN_WORD) return false;
        // The opcode's product: on MULADD_V a zero factor gives 0.0 whatever the other one is.
        if (legacy && ((a & 0x7fffffffu) == 0 || (b & 0x7fffffffu) == 0)) continue;
        float fa, fb;
        std::memcpy(&fa, &a, sizeof fa);
        std::memcpy(&fb, &b, sizeof fb);
        const float p = fa * fb;
        std::memcpy(&products[c], &p, sizeof p);
    }
    Target* target = scIRContext(compiler)->IrTarget();
    bool neg = false;
    IRInst* def = target->MakeLiteral(products, select, compiler);
    // The target may refuse a literal. The negated product is then tried and read through a
    // negate: -6.0 can be taken as 6.0 with the sign on the operand. Nothing has been changed yet
    // if both are refused.
    if (!def) {
        uint32_t negated[4];
        for (int32_t c = 0; c < 4; ++c) negated[c] = products[c] ^ 0x80000000u;
        def = target->MakeLiteral(negated, select, compiler);
        neg = def != nullptr;
    }
    if (!def) return false;
    // ADD_V of the product literal and the addend.
    scNumberLiteralDef(def, compiler);
    // The addend is copied and moved to slot 2 before the product goes into slot 1; Rebuild then
    // keeps two sources, so slot 3 must have been read by then.
    const IROperand addend = inst->Operand(3);
    IRInst* oldSecond = inst->SourceDef(2);
    scTakeOperand(inst, 2, addend, (addend.modifiers & MOD_NEG) != 0, (addend.modifiers & MOD_ABS) != 0,
                  addend.select, compiler);
    scReleaseIfUnused(oldSecond, compiler);
    D[2] = D[3];
    IROperand from = def->Operand(0);
    from.def = def;
    IRInst* oldFirst = inst->SourceDef(1);
    scTakeOperand(inst, 1, from, neg, false, select, compiler);
    scReleaseIfUnused(oldFirst, compiler);
    D[1] = scInstValueRecord(def);
    Rebuild(OP_ADD_V, 2);
    return true;
}

// ---- maximum and minimum ----

bool ValueRecord::MaxMinSame() {
    // Equal raw numbers are not enough: max(v, -v) also has them, so the modifiers must match too.
    if (!AllChannelSourcesEqual(1, 2) || !SameModifiers(inst, 1, 2)) return false;
    ReplaceWithMove(1);
    return true;
}

bool ValueRecord::MaxMinOfNegation(bool max) {
    if (!AllChannelSourcesEqual(1, 2) || !NegationPair(inst, 1, 2)) return false;
    // sign holds the sign bit shared by the written channels of source 1; -1 means none seen yet,
    // -2 unknown or mixed.
    int32_t sign = -1;
    for (int32_t c = 0; c < 4 && sign != -2; ++c) {
        if (!inst->WritesChannel(c)) continue;
        const uint32_t bits = ChannelLiteral(1, c);
        const int32_t s = bits == VN_UNKNOWN_WORD ? -2 : static_cast<int32_t>(bits >> 31);
        sign = sign == -1 || sign == s ? s : -2;
    }
    if (sign >= 0) {
        ReplaceWithMove(1);
        // Source 1 is kept and negated if it has the wrong sign. For max(-3.0, 3.0) the sign is 1,
        // so the move reads source 1 negated, 3.0.
        if ((max && sign == 1) || (!max && sign == 0)) ToggleSourceNeg(1);
        return true;
    }
    if (!scIRContext(compiler)->IrTargetHasAbs()) return false;
    ReplaceWithMove(1);
    // With the sign unknown the maximum is |v| and the minimum -|v|. The negation is set outright
    // because the absolute value discards the one that was there.
    inst->SetSourceAbs(1, true);
    inst->SetSourceNeg(1, !max);
    RefreshKey();
    return true;
}

bool ValueRecord::MaxMinBySign(bool max) {
    int32_t choice = 0;
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        const int32_t s1 = SourceSignClass(1, c), s2 = SourceSignClass(2, c);
        // Two zeros fit either choice, so such a channel leaves the decision to the others.
        if (s1 == SIGN_ZERO && s2 == SIGN_ZERO) continue;
        const int32_t pick = MaxMinChoice(s1, s2, max);
        // A move reads one source for the whole instruction, so the channels must agree.
        if (pick == 0 || (choice != 0 && pick != choice)) return false;
        choice = pick;
    }
    // choice is still 0 when the channels were all zero against zero; source 1 is then as good as
    // source 2.
    ReplaceWithMove(choice == 0 ? 1 : choice);
    return true;
}

// ---- dot products ----

bool ValueRecord::Dot4AxisVector() {
    const int32_t zero = LiteralNumber(ZERO), one = LiteralNumber(ONE);
    for (int32_t n = 2; n >= 1; --n) {
        int32_t axis = -1;
        bool ok = true;
        // All four channels are checked whatever the write mask, because a dot product reads them
        // all. A second 1.0 fails the zero test, so (0, 1, 0, 0) matches with axis 1 and (1, 1, 0,
        // 0) does not.
        for (int32_t c = 0; c < 4 && ok; ++c) {
            const int32_t v = V(n, c);
            if (v == one && axis < 0) {
                axis = c;
            } else if (v != zero) {
                ok = false;
            }
        }
        if (!ok || axis < 0) continue;
        ReplaceWithChannelMove(3 - n, axis, inst->outputShift);
        return true;
    }
    return false;
}

bool ValueRecord::Dot3AxisVector() {
    const int32_t zero = LiteralNumber(ZERO);
    IRContext* context = scIRContext(compiler);
    for (int32_t n = 2; n >= 1; --n) {
        int32_t axis = -1;
        for (int32_t k = 0; k < 3; ++k) {
            // The other two channels hold 0.0.
            if (V(n, (k + 1) % 3) == zero && V(n, (k + 2) % 3) == zero && scIsLiteralNumber(V(n, k))) axis = k;
        }
        if (axis < 0) continue;
        const uint32_t l = ChannelLiteral(n, axis);
        if (l == ONE) {
            ReplaceWithChannelMove(3 - n, axis, inst->outputShift);
            return true;
        }
        if (!scIsScaleFactor(l)) continue;
        // A factor other than 1.0 is carried by the output shift, on top of the one already there,
        // so dot(x, (0, 0, L)) becomes a scaled move of x.z.
        const int32_t total = inst->outputShift + scScaleShift(l);
        if (!context->IrTargetOutputShiftInRange(total, inst)) continue;
        ReplaceWithChannelMove(3 - n, axis, total);
        return true;
    }
    return false;
}

uint32_t ValueRecord::DotSourceLiteral(int32_t s) const {
    // Counts the channels the dot product reads, not those it writes.
    const int32_t n = inst->Opcode() == OP_DOT3_V ? 3 : 4;
    const uint32_t l = ChannelLiteral(s, 0);
    for (int32_t c = 1; c < n; ++c) {
        if (ChannelLiteral(s, c) != l) return VN_UNKNOWN_WORD;
    }
    // If no channel is literal they compare equal as VN_UNKNOWN_WORD, and that is what is
    // returned.
    return l;
}

bool ValueRecord::DotUniformScale() {
    IRContext* context = scIRContext(compiler);
    for (int32_t i = 1; i <= 2; ++i) {
        const uint32_t l = DotSourceLiteral(i);
        const uint32_t magnitude = l & 0x7fffffffu;
        // 1.0 is left out because the rewrite puts ones here itself and the table is then run
        // again; it would match its own result without end.
        if (l == VN_UNKNOWN_WORD || magnitude == ONE || !scIsScaleFactor(magnitude)) continue;
        const int32_t total = inst->outputShift + scScaleShift(magnitude);
        if (!context->IrTargetOutputShiftInRange(total, inst)) continue;
        // dot(x, L * (1, 1, 1, 1)) is L times the sum of x's channels: the power of two goes into
        // the output shift, its sign onto x.
        const uint32_t ones[4] = {ONE, ONE, ONE, ONE};
        IRInst* def = context->IrTarget()->MakeLiteral(ones, SC_SWIZZLE_IDENTITY, compiler);
        // Nothing on the instruction has changed up to here, so giving up is still possible.
        if (!def) return false;
        scNumberLiteralDef(def, compiler);
        IROperand from = def->Operand(0);
        from.def = def;
        IRInst* old = inst->SourceDef(i);
        scTakeOperand(inst, i, from, false, false, SC_SWIZZLE_IDENTITY, compiler);
        scReleaseIfUnused(old, compiler);
        D[i] = scInstValueRecord(def);
        inst->outputShift = total;
        if (l & 0x80000000u) inst->SetSourceNeg(3 - i, !inst->SourceNeg(3 - i));
        RefreshKey();
        return true;
    }
    return false;
}

bool ValueRecord::Dot4ToDot3() {
    // Either zero: a product with a zero factor is +0.0, so the w term adds nothing.
    if (!IsFloatZeroNumber(V(1, 3)) && !IsFloatZeroNumber(V(2, 3))) return false;
    // The operands stay in place and only the opcode changes, since DOT3_V does not read w. The
    // dot3 rules get their turn on the next pass.
    inst->SetDescriptor(OP_DOT3_V, compiler);
    RefreshKey();
    return true;
}

// ---- selects ----

bool ValueRecord::CndBySign() {
    const int32_t op = inst->Opcode();
    const int32_t kind = op == OP_CNDE_V ? 0 : op == OP_CNDGT_V ? 2 : 3;
    int32_t outcome = 0;
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        const int32_t o = AgainstZero(SourceSignClass(1, c), kind);
        // One undecided channel, or two that disagree, rules out a single move.
        if (o == 0 || (outcome != 0 && o != outcome)) return false;
        outcome = o;
    }
    if (outcome == 0) return false;
    // Counts folds that needed a sign class because the condition was no literal. It has to stand
    // before the move, which replaces source 1.
    if (!scIsLiteralNumber(V(1, scFirstWrittenChannel(inst->Operand(0).select)))) ++Numbers()->stats.classFolds;
    ReplaceWithMove(outcome == 1 ? 2 : 3);
    return true;
}

bool ValueRecord::CndSameSources() {
    // With both results equal the condition does not matter.
    if (!AllChannelSourcesEqual(2, 3) || !SameModifiers(inst, 2, 3)) return false;
    ReplaceWithMove(2);
    return true;
}

bool ValueRecord::CndConditionIsSource() {
    if (inst->Opcode() == OP_CNDE_V || !scIRContext(compiler)->IrTargetHasAbs()) return false;
    if (!AllChannelSourcesEqual(2, 3) || !AllChannelSourcesEqual(1, 3)) return false;
    for (int32_t s = 1; s <= 3; ++s) {
        // An absolute value on any source would break the sign patterns matched below, which
        // compare plain v with -v.
        if (inst->SourceAbs(s)) return false;
    }
    const bool n1 = inst->SourceNeg(1), n2 = inst->SourceNeg(2), n3 = inst->SourceNeg(3);
    // (-v >= 0 ? -v : v) and (v >= 0 ? v : -v) are |v|; (-v >= 0 ? v : -v) is -|v|.
    bool negate;
    // For v = -3.0 the condition -v holds and picks -v, 3.0; for v = 3.0 it fails and picks v,
    // again 3.0.
    if (n1 && n2 && !n3) {
        negate = false;
    } else if (n1 && !n2 && n3) {
        negate = true;
    } else if (!n1 && !n2 && n3) {
        negate = false;
    } else {
        return false;
    }
    ReplaceWithMove(2);
    // Both modifiers are set outright, since the move brought along source 2's own negation.
    inst->SetSourceAbs(1, true);
    inst->SetSourceNeg(1, negate);
    RefreshKey();
    return true;
}

// ---- per-channel recording rules: the channel's result is known without a rewrite ----

// Channel c passes source s on: its literal when nothing modifies the result.
bool ValueRecord::RecordSurvivingSource(int32_t c, int32_t s) {
    const int32_t v = V(s, c);
    // Returns true without a record: the channel is settled, but a modifier changes the source's
    // value on output, so its literal would be wrong.
    if (inst->HasOutputModifier()) return true;
    if (scIsLiteralNumber(v)) {
        R[c] = Numbers()->LiteralByNumber(v);
    } else if (scIsComputedNumber(v) && !inst->SourceHasModifier(s)) {
        // The facts describe the value before source modifiers, so a negated or absolute source
        // must not share them.
        F[c] = Numbers()->FindValueInfo(v);
    }
    return true;
}

bool ValueRecord::MaxMinChannelSame(int32_t c) {
    const int32_t n = RawNumber(1, c);
    if (n == VN_NONE || n != RawNumber(2, c) || !SameModifiers(inst, 1, 2)) return false;
    if (SplittingChannels()) {
        SplitChannel(c);
        MaxMinSame();
        channelRewritten = true;
        return true;
    }
    return RecordSurvivingSource(c, 1);
}

bool ValueRecord::MaxMinChannelOfNegation(int32_t c, bool max) {
    const int32_t n = RawNumber(1, c);
    if (n == VN_NONE || n != RawNumber(2, c) || !NegationPair(inst, 1, 2)) return false;
    const uint32_t bits = ChannelLiteral(1, c);
    // Without a literal the sign is unknown, and this rule, which only records, has nothing to
    // note.
    if (bits == VN_UNKNOWN_WORD || inst->HasOutputModifier()) return false;
    // max(v, -v) is the one of the two without the sign bit, min(v, -v) the one with it.
    const bool firstNegative = (bits & 0x80000000u) != 0;
    // For a first source of -3.0 the maximum picks source 2, which is 3.0, and the minimum source
    // 1. V already includes the modifiers, so its literal is the result.
    const int32_t pick = max ? (firstNegative ? 2 : 1) : (firstNegative ? 1 : 2);
    R[c] = Numbers()->LiteralByNumber(V(pick, c));
    return true;
}

bool ValueRecord::MadChannelByZero(int32_t c) {
    if (!IsFloatZeroNumber(V(1, c)) && !IsFloatZeroNumber(V(2, c))) return false;
    // Split off, the channel becomes the move of z, where z is the sum.
    if (SplittingChannels() && SumWithZeroIsAddend(this, c)) {
        SplitChannel(c);
        MadByZero();
        channelRewritten = true;
        return true;
    }
    // 0 * y + z is z + 0.0: a -0.0 addend gives +0.0.
    if (V(3, c) == LiteralNumber(MINUS_ZERO)) {
        if (!inst->HasOutputModifier()) R[c] = Literal(ZERO);
        return true;
    }
    // An addend that might be -0.0 gives false, so the caller goes on to the remaining channel
    // rules.
    return SumWithZeroIsAddend(this, c) && RecordSurvivingSource(c, 3);
}

bool ValueRecord::MadChannelAddendZero(int32_t c) {
    // There is no recording form: without a split the channel would still need the multiply.
    if (!SplittingChannels() || !IsFloatZeroNumber(V(3, c))) return false;
    SplitChannel(c);
    return MadAddendZero();
}

bool ValueRecord::MadChannelByOne(int32_t c) {
    if (!SplittingChannels()) return false;
    const int32_t one = LiteralNumber(ONE), minusOne = LiteralNumber(MINUS_ONE);
    for (int32_t i = 1; i <= 2; ++i) {
        // MadByOne accepts both signs, and after the split its uniform test looks at channel c
        // alone.
        if (V(i, c) != one && V(i, c) != minusOne) continue;
        SplitChannel(c);
        return MadByOne();
    }
    return false;
}

bool ValueRecord::CndChannelBySign(int32_t c) {
    const int32_t op = inst->Opcode();
    const int32_t kind = op == OP_CNDE_V ? 0 : op == OP_CNDGT_V ? 2 : 3;
    const int32_t outcome = AgainstZero(SourceSignClass(1, c), kind);
    if (outcome == 0) return false;
    if (SplittingChannels()) {
        SplitChannel(c);
        CndBySign();
        channelRewritten = true;
        return true;
    }
    // Outcome 1 passes source 2 on, outcome 2 source 3; the instruction itself stays.
    return RecordSurvivingSource(c, outcome == 1 ? 2 : 3);
}

bool ValueRecord::CndChannelSameSources(int32_t c) {
    const int32_t n = RawNumber(2, c);
    if (n == VN_NONE || n != RawNumber(3, c) || !SameModifiers(inst, 2, 3)) return false;
    // The two sources are equal in this channel, so either could be recorded.
    return RecordSurvivingSource(c, 3);
}

// ---- the opcode table of Simplify ----

int32_t ValueRecord::SimplifyByOpcode(uint32_t* values) {
    const int32_t op = inst->Opcode();
    // When set, only the rules for factors of zero and zero addends are held back; a factor of one
    // still folds.
    const bool keep = IsIeee(op) && scIRContext(compiler)->IrKeepSourceModifiers();
    ValueNumbers* numbers = Numbers();
    // A splitting rule leaves this instruction computing its channel alone, rewritten: the rest is
    // the clone's, numbered after it.
    bool rewrote = false;
    auto perChannel = [&](auto rule) {
        channelRewritten = false;
        for (int32_t c = 0; c < 4 && numbers->BelowChangeLimit() && !rewrote; ++c) {
            // A channel with a known value is passed over, and so is one the instruction does not
            // write.
            if (inst->WritesChannel(c) && values[c] == VN_UNKNOWN_WORD) rule(c);
            // Two flags meet here: the split rules set channelRewritten, while some callers'
            // lambdas set rewrote themselves. Either ends the loop, because the other channels are
            // no longer in this instruction.
            rewrote = rewrote || channelRewritten;
        }
        return rewrote ? VN_RULE_AGAIN : VN_RULE_GO_ON;
    };
    const bool scaleMoves = scIRContext(compiler)->IrIsOptionOn(OPTION_SCALE_MOVES);
    switch (op) {
    case OP_MUL_V: case OP_MUL_IEEE:
        // The result is ignored; clearing the pair first lets the rules below see the simpler
        // operands.
        ClearDoubleNegate();
        if (!keep && MulByZero()) return VN_RULE_STOP;
        if (MulByOne()) return VN_RULE_STOP;
        if (scaleMoves && MulByScale()) return VN_RULE_STOP;
        return perChannel([&](int32_t c) {
            if ((!keep && MulChannelByZero(c)) || MulChannelByOne(c)) return;
            rewrote = scaleMoves && MulChannelByScale(c);
        });
    case OP_MULADD_V: case OP_MULADD_IEEE:
        ClearDoubleNegate();
        if (!keep && MadByZero()) return VN_RULE_STOP;
        // VN_RULE_AGAIN marks results that are still arithmetic, here a multiply, whose own rules
        // may match in turn. Rules that leave a move or a literal return VN_RULE_STOP.
        if (!keep && MadAddendZero()) return VN_RULE_AGAIN;
        if (MadByOne()) return VN_RULE_AGAIN;
        if (MadLiteralProduct()) return VN_RULE_AGAIN;
        return perChannel([&](int32_t c) {
            if (!keep && MadChannelByZero(c)) return;
            rewrote = (!keep && MadChannelAddendZero(c)) || MadChannelByOne(c);
        });
    case OP_MAX_V: case OP_MIN_V:
        if (MaxMinBySign(op == OP_MAX_V) || MaxMinSame() || MaxMinOfNegation(op == OP_MAX_V)) return VN_RULE_STOP;
        return perChannel([&](int32_t c) { MaxMinChannelSame(c) || MaxMinChannelOfNegation(c, op == OP_MAX_V); });
    case OP_DOT3_V:
        ClearDoubleNegate();
        if (Dot3AxisVector()) return VN_RULE_STOP;
        if (DotUniformScale()) return VN_RULE_AGAIN;
        return VN_RULE_GO_ON;
    case OP_DOT4_V:
        ClearDoubleNegate();
        if (Dot4AxisVector()) return VN_RULE_STOP;
        if (DotUniformScale()) return VN_RULE_AGAIN;
        // Tried last, because the dot4 rules before it examine all four channels.
        if (Dot4ToDot3()) return VN_RULE_AGAIN;
        return VN_RULE_GO_ON;
    case OP_CNDE_V: case OP_CNDGE_V: case OP_CNDGT_V:
        if (CndBySign() || CndSameSources() || CndConditionIsSource()) return VN_RULE_STOP;
        return perChannel([&](int32_t c) { CndChannelBySign(c) || CndChannelSameSources(c); });
    case OP_IR_CMP1D:
        if (IrCompareKnownResult()) return VN_RULE_STOP;
        // The sides of the if learn whether the tested value is zero.
        if (scIRContext(compiler)->IrIsOptionOn(OPTION_BRANCH_FACTS)) RecordBranchFacts();
        return VN_RULE_GO_ON;
    case OP_IR_CMP2:
        if (IrCompareKnownResult() || Cmp2SameSources()) return VN_RULE_STOP;
        // Reached only when the compare's result stayed unknown.
        Cmp2NormaliseKind();
        return VN_RULE_GO_ON;
    default:
        return VN_RULE_GO_ON;
    }
}
