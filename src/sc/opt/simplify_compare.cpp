/*
 * Rewrites kills, conditional selects, float compares and explicit-LOD fetches in place, one
 * instruction at a time. The scSimplify functions at the end are the entry points and pass the
 * instruction to single rules, behind option switches except for the LOD fetch. A rule follows
 * definitions back from the instruction's sources, and on a match rewires sources and opcode and
 * releases what lost its last reader. CNDE_V and CNDGT_V are turned into CNDGE_V because the
 * magnitude, half-threshold and nested-select rules accept only that form.
 */
#include "sc/opt/simplify_compare.h"

#include <cstring>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/opt/pairing.h"
#include "sc/opt/simplify_support.h"

namespace {

constexpr uint32_t ONE = 0x3f800000u;

bool IsNan(uint32_t bits) { return (bits & 0x7f800000u) == 0x7f800000u && (bits & 0x007fffffu) != 0; }

bool IsInfinite(uint32_t bits) { return (bits & 0x7fffffffu) == 0x7f800000u; }

float F(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The condition's literal word for channel c, looked through a MIX; false when it is none.
bool ConditionLiteral(const IRInst* inst, int32_t c, uint32_t* bits) {
    const IRInst* def = inst->SourceDef(1);
    uint32_t s = inst->SwizzleByte(1, c);
    if (!def || s > 3) return false;
    // The first MIX source with a real select (0 to 3) in byte s supplies channel s, and s then
    // becomes the channel of that source's definition. If the condition reads y and source 2 has
    // select 3 in byte 1, the word is w of source 2's definition.
    if (def->Opcode() == OP_MIX) {
        const IRInst* mix = def;
        def = nullptr;
        for (int32_t m = 1; m <= mix->SourceCount(); ++m) {
            uint32_t t = mix->SwizzleByte(m, static_cast<int32_t>(s));
            if (t > 3) continue;
            // Only inst's own modifiers are applied below, so one on the MIX source would be lost.
            if (mix->SourceHasModifier(m)) return false;
            def = mix->SourceDef(m);
            s = t;
            break;
        }
        if (!def) return false;
    }
    if (!def->IsLiteralLoad() || !def->LiteralChannelDefined(static_cast<int32_t>(s))) return false;
    uint32_t v = def->LiteralValue(static_cast<int32_t>(s));
    if (IsNan(v)) return false;
    // ABS comes before NEG, so both together give -|v|: 2.0 and -2.0 both become -2.0.
    if (inst->SourceAbs(1)) v &= 0x7fffffffu;
    if (inst->SourceNeg(1)) v ^= 0x80000000u;
    *bits = v;
    return true;
}

// True for source 2, false for source 3. For -0.0, CNDE_V and CNDGE_V take source 2 but CNDGT_V
// takes source 3.
bool SelectsSecond(int32_t op, float v) {
    switch (op) {
    case OP_CNDE_V: return v == 0.0f;
    case OP_CNDGE_V: return v >= 0.0f;
    default: return v > 0.0f;  // CNDGT_V and the scalar CNDGT
    }
}

}  // namespace

// The sum may be in either source, with the zero in the other. The zero word must have all bits
// clear, so 0x80000000 does not match.
bool scKillSumAgainstZero(IRInst* inst, Compiler* compiler) {
    for (int32_t k = 1; k <= 2; ++k) {
        IRInst* add = inst->SourceDef(k);
        if (!add || add->Opcode() != OP_ADD_V || inst->SourceAbs(k) || !scSourceChannelsAllWritten(inst, k)) continue;
        // A saturated, shifted or partial sum is not the plain sum of its operands.
        if (add->HasOutputModifier() || add->TestFlag(IRF_PREVIOUS_VALUE)) continue;
        uint32_t zero;
        if (!scSourceScalarLiteral(inst, 3 - k, &zero) || zero != 0) continue;
        bool readNeg = inst->SourceNeg(k);
        uint32_t read = inst->Swizzle(k);
        const IROperand a = add->Operand(1);
        const IROperand b = add->Operand(2);
        bool negA = (a.modifiers & MOD_NEG) != 0, negB = (b.modifiers & MOD_NEG) != 0;
        // The two sides keep their order: a + b against 0 becomes a against -b, and 0 against a +
        // b becomes -a against b. A negated read exchanges the two cases. With a = 3 and b = -1 in
        // source 1, 2 against 0 becomes 3 against 1.
        if ((k == 1) != readNeg) {
            negB = !negB;
        } else {
            negA = !negA;
        }
        IRInst* literal = inst->SourceDef(3 - k);
        add->AddUse(scSimplifyEpoch(compiler));  // held while its operands move over
        scTakeOperand(inst, 1, a, negA, (a.modifiers & MOD_ABS) != 0, scComposeSwizzle(a.select, read), compiler);
        scTakeOperand(inst, 2, b, negB, (b.modifiers & MOD_ABS) != 0, scComposeSwizzle(b.select, read), compiler);
        --add->useCount;
        scReleaseIfUnused(add, compiler);
        scReleaseIfUnused(literal, compiler);
        return true;
    }
    return false;
}

// One move can replace the select only if all written channels pick the same source. Conditions 1,
// 2, -3 in x, y, z of a CNDGE_V pick 2, 2, 3 and stop the rule; with z unwritten it becomes a move
// of source 2.
bool scSelectOfConstantCondition(IRInst* inst, Compiler* compiler) {
    int32_t chosen = 0;
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        uint32_t v;
        if (!ConditionLiteral(inst, c, &v)) return false;
        int32_t pick = SelectsSecond(inst->Opcode(), F(v)) ? 2 : 3;
        if (chosen && pick != chosen) return false;
        chosen = pick;
    }
    if (!chosen) return false;
    scReduceToMove(inst, chosen, compiler);
    return true;
}

bool scSelectConditionIsNumber(const IRInst* inst) {
    for (int32_t c = 0; c < 4; ++c) {
        uint32_t v;
        if (inst->WritesChannel(c) && !ConditionLiteral(inst, c, &v)) return false;
    }
    return true;
}

// An instruction already in CNDGE_V form answers false, so a repeated call changes nothing.
bool scSelectToCndgeForm(IRInst* inst, Compiler* compiler) {
    int32_t op = inst->Opcode();
    if (op == OP_CNDE_V) {
        // c == 0 exactly when -|c| >= 0.
        inst->SetSourceNeg(1, true);
        // Both modifiers can be set whatever they were, because ABS drops any earlier sign. A NaN
        // condition still takes source 3, as -|NaN| >= 0 is false.
        inst->SetSourceAbs(1, true);
    } else if (op == OP_CNDGT_V) {
        // c > 0 ? b : d is -c >= 0 ? d : b for a number c; a NaN c gives d, the swapped form b.
        // Only a condition known to be a number in every written channel (a literal that is not a
        // NaN) takes the form.
        if (!scSelectConditionIsNumber(inst)) return false;
        // Flipped, not set, because the condition may already be read negated.
        inst->SetSourceNeg(1, !inst->SourceNeg(1));
        IROperand second = inst->Operand(2);
        IROperand third = inst->Operand(3);
        inst->Operand(2) = third;
        // Use counts and reader entries stay: the same definitions are read, in other places.
        inst->Operand(3) = second;
    } else {
        return false;
    }
    inst->ChangeOpcode(OP_CNDGE_V, compiler);
    return true;
}

// Turns the compare into a select on the sign of a difference. a >= b is a - b >= 0 ? 1 : 0, a > b
// is b - a >= 0 ? 0 : 1, and the equality kinds test -|a - b| >= 0, which holds only for a zero
// difference. For 3 > 2 the difference is 2 - 3 = -1, so source 3, holding 1.0, is chosen.
bool scCompareToSelect(IRInst* inst, Compiler* compiler) {
    int32_t op = inst->Opcode();
    bool greater = op == OP_SETGT_V || op == OP_SETGT;
    bool equality = op == OP_SETE_V || op == OP_SETNE_V || op == OP_SETE || op == OP_SETNE;
    bool inverted = greater || op == OP_SETNE_V || op == OP_SETNE;
    // The one-source scalar compares (SETE, SETGE against zero) have no difference to take.
    if (inst->SourceCount() != 2 || !inst->SourceDef(1) || !inst->SourceDef(2) || !inst->block) return false;
    // The sign of a - b answers the compare only for two numbers that are not both infinite: a NaN
    // operand makes a > b false where NaN >= 0 is false too (the swapped select gives 1.0), and
    // inf - inf is a NaN where inf == inf. Both operands must be literals known to be such numbers
    // in every written channel.
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        uint32_t x, y;
        if (!scSourceLiteralBits(inst, 1, c, &x) || !scSourceLiteralBits(inst, 2, c, &y)) return false;
        if (IsNan(x) || IsNan(y) || (IsInfinite(x) && IsInfinite(y))) return false;
    }
    // Both literals are made before inst is touched, so a failure here leaves it as it was.
    IRInst* one = scNewFloatLiteral(ONE, compiler);
    IRInst* zero = one ? scNewFloatLiteral(0, compiler) : nullptr;
    if (!zero) return false;

    IRInst* diff = IRInst::New(OP_ADD_V, compiler);
    diff->ops[0].select = inst->ops[0].select;
    diff->ops[0].kind = inst->ops[0].kind;
    diff->ops[0].number = -1;
    const IROperand a = inst->Operand(1);
    const IROperand b = inst->Operand(2);
    const IROperand& minuend = greater ? b : a;
    const IROperand& subtrahend = greater ? a : b;
    inst->block->InsertBefore(inst, diff);
    // diff takes its reads of both operands before inst gives up its own, so the operands keep a
    // use throughout.
    scTakeOperand(diff, 1, minuend, (minuend.modifiers & MOD_NEG) != 0, (minuend.modifiers & MOD_ABS) != 0,
                  minuend.select, compiler);
    // The NEG test is reversed here: a plain subtrahend is read negated and a negated one plain.
    scTakeOperand(diff, 2, subtrahend, (subtrahend.modifiers & MOD_NEG) == 0, (subtrahend.modifiers & MOD_ABS) != 0,
                  subtrahend.select, compiler);

    inst->ChangeOpcode(OP_CNDGE_V, compiler);
    uint32_t identity = scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, scMaskToFlags(inst->ops[0].select));
    IROperand d = {};
    d.def = diff;
    d.number = -1;
    d.kind = 90;
    scTakeOperand(inst, 1, d, equality, equality, identity, compiler);
    d.def = inverted ? zero : one;
    scTakeOperand(inst, 2, d, false, false, identity, compiler);
    d.def = inverted ? one : zero;
    scTakeOperand(inst, 3, d, false, false, identity, compiler);
    return true;
}

// The LOD is the w channel of source 1 and must come from a move of a literal zero of either sign.
bool scLodFetchAtZero(IRInst* inst, Compiler* compiler) {
    int32_t zeroLod = inst->Opcode() == OP_Sample_l_ca ? OP_Sample_lz_ca : OP_SAMPLE_LZ;
    if (!scIRContext(compiler)->IrTargetHasHardwareOpcode(zeroLod)) return false;
    const IRInst* lod = inst->SourceDef(1);
    uint32_t ch = inst->SwizzleByte(1, 3);
    uint32_t bits;
    if (!lod || ch > 3 || lod->Kind() != OPK_MOVE) return false;
    if (!scSourceLiteralBits(lod, 1, static_cast<int32_t>(ch), &bits) || (bits & 0x7fffffffu) != 0) return false;
    inst->ChangeOpcode(zeroLod, compiler);
    // Source 1 keeps its definition for the other channels, so no use count changes.
    inst->SetSwizzleByte(1, 3, SC_SELECT_UNUSED);
    return true;
}

bool scSelectOfMagnitude(IRInst* inst, Compiler* compiler) {
    if (inst->Opcode() != OP_CNDGE_V) return false;
    if (!scSameValue(inst->SourceDef(1), inst->SourceDef(2)) || !scSameValue(inst->SourceDef(2), inst->SourceDef(3))) {
        return false;
    }
    if (inst->SourceNeg(2) == inst->SourceNeg(3)) return false;
    if (inst->Swizzle(1) != inst->Swizzle(2) || inst->Swizzle(2) != inst->Swizzle(3)) return false;
    // With ABS on any read the select no longer picks v or -v by v's own sign.
    for (int32_t i = 1; i <= 3; ++i) {
        if (inst->SourceAbs(i)) return false;
    }
    // The choice taken for a positive v has the sign of the result: source 2 when the condition is
    // v, source 3 when it is -v. CNDGE_V(-v, -v, v) takes source 3 for v = 5 and source 2 for v =
    // -5, giving 5 both times, so neg is false.
    bool neg = inst->SourceNeg(1) ? inst->SourceNeg(3) : inst->SourceNeg(2);
    scReduceToMove(inst, 1, compiler);
    inst->SetSourceNeg(1, neg);
    inst->SetSourceAbs(1, true);
    return true;
}

bool scSelectOfConstantSelect(IRInst* inst, Compiler* compiler) {
    IRInst* inner = inst->SourceDef(1);
    if (inst->Opcode() != OP_CNDGE_V || !inner || inner->Opcode() != OP_CNDGE_V || !inner->SourceDef(1)) return false;
    if (!scSourceChannelsAllWritten(inst, 1)) return false;
    bool nonNegative[4] = {};
    for (int32_t i = 2; i <= 3; ++i) {
        uint32_t v;
        if (!scSourceScalarLiteral(inner, i, &v)) return false;
        // The value the outer select tests: the inner result, then the outer read's ABS and NEG.
        v = scApplyNegate(inst, 1, scApplyAbs(inst, 1, scApplySaturate(inner, scApplyOutputShift(inner, v))));
        if (IsNan(v)) return false;
        nonNegative[i] = F(v) >= 0.0f;
    }
    // Both literals lead to the same choice, so c no longer matters. Literals 1.0 and -1.0 do this
    // under saturate, which makes -1.0 zero.
    if (nonNegative[2] == nonNegative[3]) {
        scReduceToMove(inst, nonNegative[2] ? 2 : 3, compiler);
        return true;
    }
    const IROperand cond = inner->Operand(1);
    // The outer read's modifiers are already counted in the outcomes, so only the condition's own
    // go along. An outer read of xxxx over a condition select of wzyx becomes wwww.
    scTakeOperand(inst, 1, cond, (cond.modifiers & MOD_NEG) != 0, (cond.modifiers & MOD_ABS) != 0,
                  scComposeSwizzle(cond.select, inst->Swizzle(1)), compiler);
    scOwnPresubSource(inst, 1, compiler);
    scReleaseIfUnused(inner, compiler);
    // With literals -1.0 and 1.0, c >= 0 led to the outer source 3, and exchanging the choices
    // keeps that. A NaN c fits too: it took the inner source 3, 1.0, and so the outer source 2,
    // which is now in place 3.
    if (!nonNegative[2]) inst->SwapOperands(2, 3, compiler);
    return true;
}

// CNDGE_V(0.5 - x, a, b) picks a exactly when x <= 0.5, which is the half-threshold select of x
// with its choices swapped.
bool scSelectOfHalfThreshold(IRInst* inst, Compiler* compiler) {
    static const uint32_t HALVES[4] = {0x3f000000u, 0x3f000000u, 0x3f000000u, 0x3f000000u};
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    IRInst* add = inst->SourceDef(1);
    if (inst->Opcode() != OP_CNDGE_V || !cfg || !cfg->IsSsa() || inst->SourceAbs(1)) return false;
    if (!add || add->Opcode() != OP_ADD_V || add->TestFlag(IRF_PREVIOUS_VALUE) || add->HasOutputModifier()) {
        return false;
    }
    const IROperand x = add->Operand(1);
    const IRInst* xd = x.def;
    const int32_t kind = xd ? xd->DestKind() : x.kind;
    if (!(xd && xd->IsPresub()) && !scRegKindIsGpr(kind) && !scRegKindIsConstFile(kind)) return false;
    if (add->SourceAbs(1) || !scSourceMatchesLiterals(add, 2, HALVES)) return false;
    const bool condNeg = inst->SourceNeg(1);
    // Two spellings match: -x + 0.5 read plainly, and x - 0.5 read negated. So the 0.5 carries the
    // same sign as the read and x the opposite one.
    if (add->SourceNeg(2) != condNeg || add->SourceNeg(1) == condNeg) return false;
    inst->ChangeOpcode(OP_IR_CND05_V, compiler);
    scTakeOperand(inst, 1, x, false, false, scComposeSwizzle(x.select, inst->Swizzle(1)), compiler);
    scOwnPresubSource(inst, 1, compiler);
    scReleaseIfUnused(add, compiler);
    inst->SwapOperands(2, 3, compiler);
    return true;
}

uint32_t scSimplifyKill(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
    if (scIRContext(compiler)->IrIsOptionOn(117) && scKillSumAgainstZero(inst, compiler)) return SIMPLIFY_AGAIN;
    return 0;
}

// A constant condition is tried first, since it leaves a move and none of the later rules apply to
// one.
uint32_t scSimplifyCnd(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    if (ctx->IrIsOptionOn(119) && scSelectOfConstantCondition(inst, compiler)) return SIMPLIFY_AGAIN;
    int32_t op = inst->Opcode();
    if (op == OP_CNDGE_V && ctx->IrIsOptionOn(122) && scSelectOfMagnitude(inst, compiler)) return SIMPLIFY_AGAIN;
    if (op == OP_CNDGE_V && ctx->IrIsOptionOn(125) && scSelectOfHalfThreshold(inst, compiler)) return SIMPLIFY_AGAIN;
    if (op == OP_CNDGE_V && ctx->IrIsOptionOn(126)) {
        // Each firing replaces the inner select by its condition or leaves a move, which ends the
        // loop.
        while (inst->Opcode() == OP_CNDGE_V && scSelectOfConstantSelect(inst, compiler)) {
        }
        if (inst->Opcode() != OP_CNDGE_V) return SIMPLIFY_AGAIN;
    }
    // Converted only when option 125 or 126 is on, whose rules need CNDGE_V.
    if ((op == OP_CNDE_V || op == OP_CNDGT_V) && (ctx->IrIsOptionOn(125) || ctx->IrIsOptionOn(126))) {
        if (scSelectToCndgeForm(inst, compiler)) return SIMPLIFY_AGAIN;
    }
    return 0;
}

uint32_t scSimplifySet(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
    if (scIRContext(compiler)->IrIsOptionOn(124) && scCompareToSelect(inst, compiler)) return SIMPLIFY_AGAIN;
    return 0;
}

uint32_t scSimplifyLodFetch(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
    return scLodFetchAtZero(inst, compiler) ? SIMPLIFY_AGAIN : 0;
}
