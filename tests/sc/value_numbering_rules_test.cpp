// The value-numbering simplifier's rules checked by what the program computes: each row builds a
// rule's pattern with random reads, modifiers and output modifiers, the harness numbers the whole
// program (nothing else runs) and compares the interpreter's runs before and after on the special
// and seeded input values. Then the worked cases as IR text.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/compare_kind.h"
#include "sc/opt/value_numbering.h"
#include "sc/opt/value_record.h"
#include "support/ir_dump.h"
#include "support/ir_harness.h"
#include "support/ir_interp.h"
#include "support/ir_verify.h"

namespace {

constexpr uint32_t ONE = 0x3f800000u, MINUS_ONE = 0xbf800000u, MINUS_ZERO = 0x80000000u, MINUS_TWO = 0xc0000000u;

using Rng = std::mt19937;
int32_t Pick(Rng& rng, int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); }
bool Chance(Rng& rng, int32_t percent) { return Pick(rng, 100) < percent; }
IRInst* In(IrBuilder& b, Rng& rng) { return b.Input(Pick(rng, IR_GEN_INPUTS)); }
uint32_t AnySwizzle(Rng& rng) {
    if (Chance(rng, 40)) return SC_SWIZZLE_IDENTITY;
    uint32_t s = 0;
    for (int32_t c = 0; c < 4; ++c) s |= static_cast<uint32_t>(Pick(rng, 4)) << (8 * c);
    return s;
}
void Modifiers(IRInst* inst, int32_t i, Rng& rng) {
    inst->SetSourceNeg(i, Chance(rng, 40));
    inst->SetSourceAbs(i, Chance(rng, 20));
}
void OutputModifiers(IRInst* inst, Rng& rng) {
    if (Chance(rng, 20)) inst->outputShift = Pick(rng, 5) - 2;
    if (Chance(rng, 15)) inst->saturate = 1;
}
void MaybePartial(IrBuilder& b, IRInst* inst, Rng& rng) {
    static const uint32_t MASKS[] = {SC_MASK_X, SC_MASK_W, 0x01000100u, 0x00010001u};
    if (!Chance(rng, 25)) return;
    IRInst* prev = In(b, rng);
    prev->Unlink();
    inst->block->InsertBefore(inst, prev);
    b.PartialWrite(inst, MASKS[Pick(rng, 4)], prev, AnySwizzle(rng));
}
// A literal vector: mostly the rule's word, now and then something else in one channel (without
// the units, IR_GEN_SPECIAL_VALUES[2] and [3], for a row that another rule's zero sign would blur).
IRInst* Lit(IrBuilder& b, Rng& rng, uint32_t word, bool unitsToo = true) {
    uint32_t v[4] = {word, word, word, word};
    if (Chance(rng, 15)) {
        const int32_t k = Pick(rng, 4);
        int32_t other = Pick(rng, unitsToo ? 13 : 11);
        if (!unitsToo && other >= 2) other += 2;
        v[k] = IR_GEN_SPECIAL_VALUES[other];
    }
    return b.Literal(v[0], v[1], v[2], v[3]);
}
IRInst* Finish(IrBuilder& b, IRInst* inst, Rng& rng) {
    OutputModifiers(inst, rng);
    MaybePartial(b, inst, rng);
    b.Export(inst, 0);
    return inst;
}
// Two sources in either order.
IRInst* Op2(IrBuilder& b, Rng& rng, int32_t op, IRInst* x, IRInst* y) {
    return Chance(rng, 50) ? b.Op(op, {x, y}) : b.Op(op, {y, x});
}

// if (kind of a against other, or against zero without other) exports 1.0, else -1.0.
IfHeaderBlock* ExportIfChoice(IrBuilder& b, int32_t kind, IRInst* a, IRInst* other) {
    IfHeaderBlock* h = b.BeginIf(kind, a, other);
    IRInst* taken = b.Op(OP_MOV_V, {b.Literal(ONE)});
    b.Else();
    IRInst* notTaken = b.Op(OP_MOV_V, {b.Literal(MINUS_ONE)});
    b.EndIf();
    b.Export(b.Phi(taken, notTaken), 0);
    return h;
}

// ---- patterns ----

IRInst* MulByFactor(IrBuilder& b, Rng& rng, uint32_t word, bool unitsToo = true) {
    IRInst* mul = Op2(b, rng, OP_MUL_V, In(b, rng), Lit(b, rng, word, unitsToo));
    for (int32_t i = 1; i <= 2; ++i) {
        mul->SetSwizzle(i, AnySwizzle(rng));
        Modifiers(mul, i, rng);
    }
    return Finish(b, mul, rng);
}
// A unit in the other channel would be moved, keeping the -0.0 that MUL_V makes +0.0: this row is
// exact.
IRInst* MulByZero(IrBuilder& b, Rng& rng) { return MulByFactor(b, rng, Chance(rng, 50) ? 0u : MINUS_ZERO, false); }
IRInst* MulByUnit(IrBuilder& b, Rng& rng) { return MulByFactor(b, rng, Chance(rng, 50) ? ONE : MINUS_ONE); }

IRInst* MulByScaleFactor(IrBuilder& b, Rng& rng) {
    static const uint32_t SCALES[] = {0x3e000000u, 0x3e800000u, 0x3f000000u, 0x40000000u, 0x40800000u, 0x41000000u};
    return MulByFactor(b, rng, SCALES[Pick(rng, 6)] | (Chance(rng, 40) ? 0x80000000u : 0u));
}

IRInst* MadOfLiteralFactors(IrBuilder& b, Rng& rng) {
    auto word = [&]() {
        return Chance(rng, 30) ? IR_GEN_SPECIAL_VALUES[Pick(rng, 13)] : 0x3fc00000u + (rng() & 0xfffffu);
    };
    IRInst* ma = b.Op(OP_MULADD_V, {b.Literal(word(), word(), word(), word()), b.Literal(word()), In(b, rng)});
    for (int32_t i = 1; i <= 3; ++i) {
        ma->SetSwizzle(i, AnySwizzle(rng));
        Modifiers(ma, i, rng);
    }
    return Finish(b, ma, rng);
}

IRInst* MadByUnitOrZero(IrBuilder& b, Rng& rng) {
    static const uint32_t WORDS[] = {0u, MINUS_ZERO, ONE, MINUS_ONE};
    IRInst* lit = Lit(b, rng, WORDS[Pick(rng, 4)]);
    IRInst* ma = Chance(rng, 50) ? b.Op(OP_MULADD_V, {In(b, rng), lit, In(b, rng)})
                                 : b.Op(OP_MULADD_V, {In(b, rng), In(b, rng), lit});
    for (int32_t i = 1; i <= 3; ++i) {
        ma->SetSwizzle(i, AnySwizzle(rng));
        Modifiers(ma, i, rng);
    }
    return Finish(b, ma, rng);
}

IRInst* MaxMinOfItself(IrBuilder& b, Rng& rng) {
    IRInst* x = Chance(rng, 30) ? Lit(b, rng, IR_GEN_SPECIAL_VALUES[Pick(rng, 13)]) : In(b, rng);
    IRInst* m = b.Op(Chance(rng, 50) ? OP_MAX_V : OP_MIN_V, {x, x});
    const uint32_t s = AnySwizzle(rng);
    const bool abs = Chance(rng, 30);
    const int32_t negated = Pick(rng, 3);  // 0: same modifiers
    for (int32_t i = 1; i <= 2; ++i) {
        m->SetSwizzle(i, s);
        m->SetSourceAbs(i, abs);
        m->SetSourceNeg(i, i == negated);
    }
    return Finish(b, m, rng);
}

IRInst* MaxOfFraction(IrBuilder& b, Rng& rng) {
    IRInst* f = b.Op(OP_FRACT_V, {In(b, rng)});
    IRInst* m = Op2(b, rng, Chance(rng, 50) ? OP_MAX_V : OP_MIN_V, f, Lit(b, rng, MINUS_TWO));
    return Finish(b, m, rng);
}

IRInst* DotWithAxis(IrBuilder& b, Rng& rng) {
    uint32_t v[4] = {0, 0, 0, 0};
    v[Pick(rng, 4)] = ONE;
    if (Chance(rng, 40)) v[3] = Chance(rng, 50) ? MINUS_ZERO : 0u;
    if (Chance(rng, 10)) v[Pick(rng, 4)] = IR_GEN_SPECIAL_VALUES[Pick(rng, 13)];
    IRInst* d = Op2(b, rng, OP_DOT4_V, In(b, rng), b.Literal(v[0], v[1], v[2], v[3]));
    for (int32_t i = 1; i <= 2; ++i) {
        if (d->SourceDef(i)->IsLiteralLoad()) continue;
        d->SetSwizzle(i, AnySwizzle(rng));
        Modifiers(d, i, rng);
    }
    return Finish(b, d, rng);
}

IRInst* Dot3WithAxis(IrBuilder& b, Rng& rng) {
    static const uint32_t L[] = {ONE, ONE, 0x40000000u, 0x3f000000u, 0x40400000u};
    uint32_t v[4] = {0, 0, 0, IR_GEN_SPECIAL_VALUES[Pick(rng, 13)]};
    v[Pick(rng, 3)] = L[Pick(rng, 5)];
    IRInst* d = Op2(b, rng, OP_DOT3_V, In(b, rng), b.Literal(v[0], v[1], v[2], v[3]));
    for (int32_t i = 1; i <= 2; ++i) {
        if (d->SourceDef(i)->IsLiteralLoad()) continue;
        d->SetSwizzle(i, AnySwizzle(rng));
        Modifiers(d, i, rng);
    }
    return Finish(b, d, rng);
}

// A dot product with a vector of one scale factor of either sign (now and then another word in one
// channel), or of 1.0.
IRInst* DotWithUniformScale(IrBuilder& b, Rng& rng) {
    static const uint32_t L[] = {0x3e000000u, 0x3f000000u, 0x40000000u, 0x41000000u, ONE, 0x40400000u};
    const uint32_t l = L[Pick(rng, 6)] | (Chance(rng, 40) ? 0x80000000u : 0u);
    IRInst* d = Op2(b, rng, Chance(rng, 50) ? OP_DOT3_V : OP_DOT4_V, In(b, rng), Lit(b, rng, l));
    for (int32_t i = 1; i <= 2; ++i) {
        if (d->SourceDef(i)->IsLiteralLoad()) continue;
        d->SetSwizzle(i, AnySwizzle(rng));
        Modifiers(d, i, rng);
    }
    return Finish(b, d, rng);
}

IRInst* SelectOn(IrBuilder& b, Rng& rng, IRInst* cond) {
    static const int32_t OPS[] = {OP_CNDE_V, OP_CNDGE_V, OP_CNDGT_V};
    IRInst* sel = b.Op(OPS[Pick(rng, 3)], {cond, In(b, rng), In(b, rng)});
    for (int32_t i = 2; i <= 3; ++i) Modifiers(sel, i, rng);
    sel->SetSourceNeg(1, Chance(rng, 30));
    return Finish(b, sel, rng);
}
IRInst* SelectOnLiteral(IrBuilder& b, Rng& rng) {
    return SelectOn(b, rng, Lit(b, rng, IR_GEN_SPECIAL_VALUES[Pick(rng, 13)]));
}
IRInst* SelectOnFraction(IrBuilder& b, Rng& rng) { return SelectOn(b, rng, b.Op(OP_FRACT_V, {In(b, rng)})); }

IRInst* SelectOfOneValue(IrBuilder& b, Rng& rng) {
    static const int32_t OPS[] = {OP_CNDE_V, OP_CNDGE_V, OP_CNDGT_V};
    IRInst* v = In(b, rng);
    IRInst* sel = b.Op(OPS[Pick(rng, 3)], {Chance(rng, 70) ? v : In(b, rng), v, v});
    const uint32_t s = AnySwizzle(rng);
    for (int32_t i = 1; i <= 3; ++i) {
        sel->SetSwizzle(i, s);
        sel->SetSourceNeg(i, Chance(rng, 50));
        sel->SetSourceAbs(i, Chance(rng, 10));
    }
    // Now and then the values agree in some channels only: the per-channel rules.
    if (Chance(rng, 30)) sel->SetSwizzleByte(3, Pick(rng, 4), static_cast<uint8_t>(Pick(rng, 4)));
    return Finish(b, sel, rng);
}

// A value whose sign the classes may know: a small tree of the classified opcodes over inputs and
// literals, with modifiers and output modifiers. Maxima and minima of two computed values are left
// out: numbering puts commutative sources in value order, and MAX_V and MIN_V pick by operand order
// when a NaN or a signed zero meets them.
//
// Below a reciprocal, which turns the sign of a zero into the sign of an infinity, the tree holds
// nothing that the rules rewrite keeping a zero of the other sign (the accepted difference of the
// rows above): no literal 0.0 or 1.0 of either sign (x * 1.0 and x + 0.0 move x, keeping the -0.0
// that the arithmetic makes +0.0; a select of -0.0 is classed non-negative, so its ABS goes) and no
// CNDGE_V (its equal-source rules give |v| where it selects -0.0).
IRInst* ClassifiedValue(IrBuilder& b, Rng& rng, int32_t depth, bool belowReciprocal = false) {
    static const int32_t OPS[] = {OP_ADD_V, OP_MUL_V, OP_MULADD_V, OP_ADD_V, OP_MUL_V, OP_CNDGE_V, OP_MOV_V,
                                  OP_RECIP_IEEE, OP_SETGE_V, OP_SETNE_V};
    constexpr int32_t FIRST_NOT_ZERO_OR_UNIT = 4;  // IR_GEN_SPECIAL_VALUES starts with +-0.0, +-1.0
    if (depth == 0 || Chance(rng, 20)) {
        if (!Chance(rng, 60)) return In(b, rng);
        if (!belowReciprocal) return Lit(b, rng, IR_GEN_SPECIAL_VALUES[Pick(rng, 13)]);
        return b.Literal(IR_GEN_SPECIAL_VALUES[FIRST_NOT_ZERO_OR_UNIT + Pick(rng, 13 - FIRST_NOT_ZERO_OR_UNIT)]);
    }
    int32_t op = OPS[Pick(rng, 10)];
    if (belowReciprocal && op == OP_CNDGE_V) op = OP_MOV_V;
    const bool below = belowReciprocal || op == OP_RECIP_IEEE;
    IRInst* inst = b.Op(op, {ClassifiedValue(b, rng, depth - 1, below)});
    const int32_t n = op == OP_MOV_V || op == OP_RECIP_IEEE ? 1 : op == OP_MULADD_V || op == OP_CNDGE_V ? 3 : 2;
    for (int32_t i = 2; i <= n; ++i) b.Source(inst, i, ClassifiedValue(b, rng, depth - 1, below), SC_SWIZZLE_IDENTITY);
    for (int32_t i = 1; i <= n; ++i) {
        inst->SetSwizzle(i, static_cast<uint32_t>(Pick(rng, 4)) * 0x01010101u);
        Modifiers(inst, i, rng);
    }
    OutputModifiers(inst, rng);
    return inst;
}

IRInst* DecidedBySign(IrBuilder& b, Rng& rng) {
    static const int32_t OPS[] = {OP_MAX_V, OP_MIN_V, OP_CNDE_V, OP_CNDGE_V, OP_CNDGT_V};
    static const uint32_t WORDS[] = {0u, MINUS_ZERO, MINUS_TWO, ONE};
    const int32_t op = OPS[Pick(rng, 5)];
    IRInst* v = ClassifiedValue(b, rng, 2);
    // The literal first: it is where the numbering order puts it.
    IRInst* top = op == OP_MAX_V || op == OP_MIN_V ? b.Op(op, {Lit(b, rng, WORDS[Pick(rng, 4)]), v})
                                                   : b.Op(op, {v, In(b, rng), In(b, rng)});
    if (Chance(rng, 30)) Modifiers(top, 1, rng);
    return Finish(b, top, rng);
}

// x + 0.0 (zero of either sign), or x + x, x + -x with the second read of x.
IRInst* SumOf(IrBuilder& b, Rng& rng, bool zero) {
    static const int32_t OPS[] = {OP_ADD_V, OP_ADD, OP_ADDi, OP_ORi};
    const int32_t op = OPS[Pick(rng, 4)];
    const bool integer = op == OP_ADDi || op == OP_ORi;
    IRInst* x = In(b, rng);
    IRInst* other = !zero ? x : Lit(b, rng, Chance(rng, 50) ? 0u : MINUS_ZERO);
    IRInst* add = Op2(b, rng, op, x, other);
    const uint32_t s = AnySwizzle(rng);
    for (int32_t i = 1; i <= 2; ++i) {
        add->SetSwizzle(i, Chance(rng, 70) ? s : AnySwizzle(rng));
        if (!integer) Modifiers(add, i, rng);
    }
    if (!integer) OutputModifiers(add, rng);
    MaybePartial(b, add, rng);
    b.Export(add, 0);
    return add;
}
IRInst* SumOfZero(IrBuilder& b, Rng& rng) { return SumOf(b, rng, true); }
IRInst* SumOfItself(IrBuilder& b, Rng& rng) { return SumOf(b, rng, false); }

IRInst* CompareDecided(IrBuilder& b, Rng& rng) {
    static const int32_t OPS[] = {OP_SETE_V, OP_SETGT_V, OP_SETGE_V, OP_SETNE_V, OP_SETE_DX10, OP_SETGE_DX10,
                                  OP_SETEi, OP_SETGTi, OP_SETGEi, OP_SETNEi, OP_SETGTui};
    const int32_t op = OPS[Pick(rng, 11)];
    // Integer compares read the bits of float results, whose NaN signs the float rules may change.
    const bool integer = op >= OP_SETEi;
    IRInst* a = Chance(rng, 50) && !integer ? ClassifiedValue(b, rng, 2) : In(b, rng);
    IRInst* c = Chance(rng, 40)                ? a
                : Chance(rng, 50) || integer ? Lit(b, rng, IR_GEN_SPECIAL_VALUES[Pick(rng, 13)])
                                             : ClassifiedValue(b, rng, 1);
    IRInst* set = b.Op(op, {a, c});
    const uint32_t s = AnySwizzle(rng);
    for (int32_t i = 1; i <= 2; ++i) {
        set->SetSwizzle(i, Chance(rng, 70) ? s : AnySwizzle(rng));
        if (Chance(rng, 30)) Modifiers(set, i, rng);
    }
    MaybePartial(b, set, rng);
    b.Export(set, 0);
    return set;
}

// A saturated move of a value whose range the classes may know: a fraction, a compare, a select of
// two literals, a product or minimum of such, now and then shifted.
IRInst* SaturatedMoveOfRange(IrBuilder& b, Rng& rng) {
    static const uint32_t WORDS[] = {ONE, 0u, 0x3f000000u, 0x40000000u, MINUS_ONE, MINUS_ZERO};
    auto leaf = [&]() -> IRInst* {
        switch (Pick(rng, 3)) {
        case 0: return b.Op(OP_FRACT_V, {In(b, rng)});
        case 1: return b.Op(OP_SETGE_V, {In(b, rng), In(b, rng)});
        default:
            return b.Op(OP_CNDGE_V, {In(b, rng), b.Literal(WORDS[Pick(rng, 6)]), b.Literal(WORDS[Pick(rng, 6)])});
        }
    };
    IRInst* v = leaf();
    if (Chance(rng, 40)) v = b.Op(Chance(rng, 50) ? OP_MUL_V : OP_MIN_V, {v, leaf()});
    if (Chance(rng, 30)) v->outputShift = Pick(rng, 3) - 1;
    if (Chance(rng, 15)) v->SetSourceNeg(1, true);
    IRInst* mv = b.Op(OP_MOV_V, {v});
    mv->SetSwizzle(1, AnySwizzle(rng));
    mv->saturate = 1;
    if (Chance(rng, 15)) mv->SetSourceNeg(1, true);
    if (Chance(rng, 10)) mv->outputShift = 1;
    b.Export(mv, 0);
    return mv;
}

// A value some of whose channels are literals (a move of a literal vector, or a MIX of a computed
// value and literals, partly 0.0 and 1.0, which the test target encodes inline) read by a
// channel-wise operation.
IRInst* ReadOfLiteralChannels(IrBuilder& b, Rng& rng) {
    static const uint32_t WORDS[] = {0u, ONE, ONE, MINUS_ZERO, 0x40200000u, MINUS_ONE};
    auto word = [&]() { return WORDS[Pick(rng, 6)]; };
    IRInst* held = b.Op(OP_MOV_V, {b.Literal(word(), word(), word(), word())});
    if (Chance(rng, 40)) {
        held = b.Op(OP_MIX, {In(b, rng), b.Literal(word(), word(), word(), word())});
        const int32_t c = Pick(rng, 4);
        held->SetSwizzle(1, scWithByte(SC_SWIZZLE_NONE, static_cast<uint32_t>(c), static_cast<uint32_t>(c)));
        held->SetSwizzle(2, scWithByte(SC_SWIZZLE_IDENTITY, static_cast<uint32_t>(c), 4));
    }
    static const int32_t OPS[] = {OP_ADD_V, OP_MUL_V, OP_MULADD_V, OP_MAX_V, OP_MOV_V};
    const int32_t op = OPS[Pick(rng, 5)];
    IRInst* inst = op == OP_MOV_V      ? b.Op(op, {held})
                   : op == OP_MULADD_V ? b.Op(op, {In(b, rng), held, In(b, rng)})
                                       : Op2(b, rng, op, In(b, rng), held);
    for (int32_t i = 1; i <= inst->srcCount; ++i) {
        inst->SetSwizzle(i, AnySwizzle(rng));
        Modifiers(inst, i, rng);
    }
    return Finish(b, inst, rng);
}

// A LOD fetch whose LOD channel is a literal only the numbering sees: the w of a MIX of the
// coordinates and a literal (0.0 of either sign mostly), or of a move of a literal vector.
IRInst* LodFetchOfMixedLod(IrBuilder& b, Rng& rng) {
    static const int32_t FETCHES[] = {OP_FETCHTEXTURELOD, OP_SAMPLE_L, OP_Sample_l_ca};
    static const uint32_t LODS[] = {0u, MINUS_ZERO, 0u, MINUS_ZERO, ONE, 0x3f000000u};
    const uint32_t lod = LODS[Pick(rng, 6)];
    IRInst* where;
    if (Chance(rng, 70)) {
        where = b.Op(OP_MIX, {In(b, rng), b.Literal(ONE, lod, ONE, lod)});
        const uint32_t k = Chance(rng, 50) ? 1u : 3u;  // the literal's channel holding the LOD
        where->SetSwizzle(1, scWithByte(AnySwizzle(rng), 3, SC_SELECT_UNUSED));
        where->SetSwizzle(2, scWithByte(SC_SWIZZLE_NONE, 3, k));
    } else {
        where = b.Op(OP_MOV_V, {b.Literal(0x3e800000u, 0x3f400000u, ONE, lod)});
    }
    IRInst* fetch = b.Op(FETCHES[Pick(rng, 3)], {where});
    fetch->payload[PW_RESOURCE_INDEX] = static_cast<uint32_t>(Pick(rng, 3));
    MaybePartial(b, fetch, rng);
    b.Export(fetch, 0);
    return fetch;
}

bool NumberEverything(IRInst*, CFG* cfg, Compiler* compiler) {
    auto* tc = static_cast<IrTestCompiler*>(scIRContext(compiler));
    tc->options.set(11);
    const std::string before = scDumpCFG(cfg);
    scNumberValues(cfg, compiler);
    return scDumpCFG(cfg) != before;
}

// With the moves that take a scale into the output shift (option 15).
bool NumberWithScaleMoves(IRInst* target, CFG* cfg, Compiler* compiler) {
    static_cast<IrTestCompiler*>(scIRContext(compiler))->options.set(15);
    return NumberEverything(target, cfg, compiler);
}

// With the per-channel rules splitting a channel off and rewriting it (option 84), and the scale
// moves (option 15).
bool NumberSplittingChannels(IRInst* target, CFG* cfg, Compiler* compiler) {
    static_cast<IrTestCompiler*>(scIRContext(compiler))->options.set(84);
    return NumberWithScaleMoves(target, cfg, compiler);
}

// MUL_V, MULADD_V and ADD_V whose channels meet different rules: a literal vector of scale factors,
// units and zeros of either sign and 3.0, and a value added to itself through a swizzle that agrees
// in some channels only.
IRInst* ChannelsOfDifferentRules(IrBuilder& b, Rng& rng) {
    static const uint32_t WORDS[] = {0x3e800000u, MINUS_TWO, 0x41000000u, ONE, MINUS_ONE, 0u, MINUS_ZERO, 0x40400000u};
    auto word = [&]() { return WORDS[Pick(rng, 8)]; };
    IRInst* lit = b.Literal(word(), word(), word(), word());
    IRInst* x = In(b, rng);
    IRInst* inst;
    switch (Pick(rng, 4)) {
    case 0: inst = Op2(b, rng, OP_MUL_V, x, lit); break;
    case 1: inst = Op2(b, rng, OP_MULADD_V, x, lit); b.Source(inst, 3, In(b, rng), SC_SWIZZLE_IDENTITY); break;
    case 2: inst = b.Op(OP_MULADD_V, {x, In(b, rng), lit}); break;
    default: inst = b.Op(OP_ADD_V, {x, x}); break;
    }
    const uint32_t s = AnySwizzle(rng);
    for (int32_t i = 1; i <= inst->srcCount; ++i) {
        if (inst->SourceDef(i)->IsLiteralLoad()) continue;
        inst->SetSwizzle(i, s);
        if (Chance(rng, 30)) Modifiers(inst, i, rng);
    }
    if (inst->Opcode() == OP_ADD_V) inst->SetSwizzleByte(2, Pick(rng, 4), static_cast<uint8_t>(Pick(rng, 4)));
    return Finish(b, inst, rng);
}

// Channel-wise identities met in some channels only: a literal vector of zeros and units of
// either sign, 3.0 and -2.0 multiplied, multiplied and added to, or added; a value added to its
// negation, or its maximum or minimum with itself, through swizzles that agree in some channels; a
// select on a literal vector of mixed signs.
IRInst* ChannelsMeetingIdentities(IrBuilder& b, Rng& rng) {
    static const uint32_t WORDS[] = {0u, MINUS_ZERO, ONE, MINUS_ONE, 0x40400000u, MINUS_TWO};
    auto word = [&]() { return WORDS[Pick(rng, 6)]; };
    IRInst* lit = b.Literal(word(), word(), word(), word());
    IRInst* x = In(b, rng);
    IRInst* inst;
    bool sameValue = false;
    switch (Pick(rng, 6)) {
    case 0: inst = Op2(b, rng, OP_MUL_V, x, lit); break;
    case 1: inst = Op2(b, rng, OP_MULADD_V, x, lit); b.Source(inst, 3, In(b, rng), SC_SWIZZLE_IDENTITY); break;
    case 2: inst = Op2(b, rng, OP_ADD_V, x, lit); break;
    case 3:
        inst = b.Op(OP_ADD_V, {x, x});
        inst->SetSourceNeg(2, true);
        sameValue = true;
        break;
    case 4: inst = b.Op(Chance(rng, 50) ? OP_MAX_V : OP_MIN_V, {x, x}); sameValue = true; break;
    default: {
        static const int32_t OPS[] = {OP_CNDE_V, OP_CNDGE_V, OP_CNDGT_V};
        inst = b.Op(OPS[Pick(rng, 3)], {lit, x, In(b, rng)});
        break;
    }
    }
    const uint32_t s = AnySwizzle(rng);
    for (int32_t i = 1; i <= inst->srcCount; ++i) {
        if (inst->SourceDef(i)->IsLiteralLoad()) continue;
        inst->SetSwizzle(i, s);
        if (!sameValue && Chance(rng, 30)) Modifiers(inst, i, rng);
    }
    if (sameValue) inst->SetSwizzleByte(2, Pick(rng, 4), static_cast<uint8_t>(Pick(rng, 4)));
    return Finish(b, inst, rng);
}

// Splitting channels with source modifiers free to change, so the add rules run on ADD_V too.
bool NumberSplittingFreely(IRInst* target, CFG* cfg, Compiler* compiler) {
    static_cast<IrTestCompiler*>(scIRContext(compiler))->keepSourceModifiers = false;
    static_cast<IrTestCompiler*>(scIRContext(compiler))->options.set(84);
    return NumberEverything(target, cfg, compiler);
}

// A partial write of a plain ADD_V, MUL_V, MULADD_V, MAX_V, MIN_V or MOV_V over a value some of
// whose channels hold 0.0, -0.0, 1.0 or another literal; now and then an operand holds such
// literals too.
IRInst* PartialOverLiteralChannels(IrBuilder& b, Rng& rng) {
    static const uint32_t WORDS[] = {0u, ONE, MINUS_ZERO, 0x40200000u};
    auto word = [&]() { return WORDS[Pick(rng, 4)]; };
    auto operand = [&]() -> IRInst* {
        if (Chance(rng, 70)) return In(b, rng);
        return b.Op(OP_MOV_V, {b.Literal(word(), word(), word(), word())});
    };
    static const int32_t OPS[] = {OP_ADD_V, OP_MUL_V, OP_MULADD_V, OP_MAX_V, OP_MIN_V, OP_MOV_V};
    const int32_t op = OPS[Pick(rng, 6)];
    IRInst* inst = op == OP_MOV_V      ? b.Op(op, {operand()})
                   : op == OP_MULADD_V ? b.Op(op, {operand(), operand(), operand()})
                                       : b.Op(op, {operand(), operand()});
    for (int32_t i = 1; i <= inst->srcCount; ++i) inst->SetSwizzle(i, AnySwizzle(rng));
    IRInst* prev = b.Op(OP_MOV_V, {b.Literal(word(), word(), word(), word())});
    if (Chance(rng, 30)) prev->SetSwizzle(1, AnySwizzle(rng));
    prev->Unlink();
    inst->block->InsertBefore(inst, prev);
    static const uint32_t MASKS[] = {SC_MASK_X, SC_MASK_W, 0x01000100u, 0x00010001u, 0x01000000u};
    b.PartialWrite(inst, MASKS[Pick(rng, 5)], prev, AnySwizzle(rng));
    b.Export(inst, 0);
    return inst;
}

// A chain of stores at literal addresses 0 to 3 (now and then a computed one), with random masks
// and value swizzles, and a load read through a random swizzle. The chain starts at the memory's
// initial definition: the program's own memory, whose unstored locations hold nothing defined, or
// global memory, whose contents the program is given (and which therefore stay to be read).
IRInst* LoadAfterStores(IrBuilder& b, Rng& rng) {
    auto address = [&]() {
        if (Chance(rng, 15)) return b.Op(OP_ANDi, {b.Op(OP_FLT_TO_INT, {In(b, rng)}), b.Literal(3, SC_LIT_INT)});
        return b.Literal(static_cast<uint32_t>(Pick(rng, 4)), 0, 0, 0, SC_LIT_INT);
    };
    static const WriteMask MASKS[] = {SC_MASK_ALL, SC_MASK_ALL, SC_MASK_X, 0x01000100u, 0x00010101u};
    IRInst* memory = nullptr;
    if (Chance(rng, 70)) {
        memory = b.Op(OP_MEM_INIT);
        memory->Unlink();
        memory->SetOperandRegNumber(0, 0, Chance(rng, 50) ? RK_MEM : 79);  // 79: G
        b.cfg->entryBlock->AddInitialDef(memory);
    }
    for (int32_t k = Pick(rng, 3) + 1; k > 0; --k) {
        memory = b.Store(b.Op(OP_ADD_V, {In(b, rng), In(b, rng)}), address(), memory);
        memory->ops[0].select = MASKS[Pick(rng, 5)];
        if (Chance(rng, 20)) memory->SetSwizzle(1, AnySwizzle(rng));
    }
    IRInst* user = b.Op(OP_MUL_V, {b.Load(memory, address()), In(b, rng)});
    user->SetSwizzle(1, Chance(rng, 50) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    b.Export(user, 0);
    return user;
}

// An if on an IR_CMP2 or IR_CMP1D (every kind) of inputs, compare results (sign class 5 or 3),
// literals of the special values or a value with itself, read through random swizzles and
// modifiers: outcomes that literals, classes or equal sources decide become literal conditions.
IRInst* IfOnDecidedCompare(IrBuilder& b, Rng& rng) {
    auto operand = [&]() -> IRInst* {
        switch (Pick(rng, 3)) {
        case 0: return In(b, rng);
        case 1: return b.Op(OP_SETGE_V, {In(b, rng), In(b, rng)});
        default: return Lit(b, rng, IR_GEN_SPECIAL_VALUES[Pick(rng, 13)]);
        }
    };
    IRInst* a = operand();
    const bool two = Chance(rng, 60);
    IRInst* other = !two ? nullptr : Chance(rng, 40) ? a : operand();
    IRInst* cond = ExportIfChoice(b, Pick(rng, 8), a, other)->condition;
    for (int32_t i = 1; i <= cond->srcCount; ++i) {
        cond->SetSwizzle(i, AnySwizzle(rng));
        Modifiers(cond, i, rng);
    }
    if (other == a && Chance(rng, 60)) {
        cond->SetSwizzle(2, cond->Swizzle(1));
        cond->SetSourceNeg(2, cond->SourceNeg(1));
        cond->SetSourceAbs(2, cond->SourceAbs(1));
    }
    return cond;
}

// With literal channels read through MIXes of inline literals (options 14 and 69).
bool NumberWithLiteralMixes(IRInst* target, CFG* cfg, Compiler* compiler) {
    auto* tc = static_cast<IrTestCompiler*>(scIRContext(compiler));
    tc->options.set(14);
    tc->options.set(69);
    return NumberEverything(target, cfg, compiler);
}

const HarnessCase RULES[] = {
    // x * 0 is +0.0 for every x on MUL_V, so the literal move is exact.
    {"MUL_V by 0 or -0", MulByZero, NumberEverything, InterpTolerance::Exact},
    // A zero factor makes the product +0.0, where the move of -1 * x keeps -0.0.
    {"MUL_V by 1 or -1", MulByUnit, NumberEverything, InterpTolerance::ZeroSign},
    // The product can overflow or underflow where the shifted move does not, and a shift keeps -0.0
    // where the MUL_V product of a zero is +0.0: finite lanes, zero signs apart.
    {"MUL_V by a scale factor", MulByScaleFactor, NumberWithScaleMoves, InterpTolerance::Finite},
    // The product of the literals is rounded before the addend is added.
    // The literal product is formed exactly and rounded once: within 2 units of the result, or 8 of
    // the largest value where the sum cancels.
    {"MULADD_V of literal factors", MadOfLiteralFactors, NumberEverything, InterpTolerance::Ulps, true, 200,
     HarnessCase::After::SameForm, false, false, false, {2, 8}},
    // 0 * y + z moves z and x * y + 0 is the product: only the sign of a zero sum differs.
    {"MULADD_V by 0, -0, 1, -1", MadByUnitOrZero, NumberEverything, InterpTolerance::ZeroSign},
    {"MAX_V / MIN_V of a value and itself or its negation", MaxMinOfItself, NumberEverything,
     InterpTolerance::ZeroSign},
    // A fraction of a finite value lies in [0, 1); of an infinity or a NaN it is a NaN.
    {"MAX_V / MIN_V of a fraction and -2", MaxOfFraction, NumberEverything, InterpTolerance::Finite},
    // The dot product adds +0.0 products to the axis term, which turns a -0.0 term into +0.0. An
    // axis of 0.5 under a doubling shift is moved: the halved product of a denormal rounds, the
    // move does not (lanes with denormal inputs skipped).
    {"DOT4_V with an axis vector or a zero w", DotWithAxis, NumberEverything, InterpTolerance::ZeroSign, true, 200,
     HarnessCase::After::SameForm, false, true},
    // As DOT4_V; a scale moved into the output shift may overflow where the product does not.
    {"DOT3_V with a scaled axis vector", Dot3WithAxis, NumberEverything, InterpTolerance::Finite},
    // The scaled products may overflow or underflow where the shifted sum does not.
    {"DOT3_V / DOT4_V with a uniformly scaled vector", DotWithUniformScale, NumberEverything,
     InterpTolerance::Finite},
    {"CND on a literal condition", SelectOnLiteral, NumberEverything, InterpTolerance::Exact},
    {"CND on a fraction", SelectOnFraction, NumberEverything, InterpTolerance::Finite},
    // The MAX_V and MIN_V choice by sign classes cannot tell the two zeros apart (one class holds
    // both): MAX_V of -0.0 and a value at least zero moves the value, +0.0 where MAX_V takes source 1
    // on the tie.
    {"MAX_V, MIN_V and CND decided by propagated sign classes", DecidedBySign, NumberEverything,
     InterpTolerance::ZeroSign, true, 1500},
    // x + 0.0 moves x, which keeps the -0.0 that the sum -0.0 + 0.0 makes +0.0 (x + -0.0 is x
    // for either zero): only the sign of a zero differs.
    {"ADD with zero", SumOfZero, NumberWithScaleMoves, InterpTolerance::ZeroSign},
    // x + -x is 0.0 but NaN for an infinity (special values skipped there).
    {"ADD with its negation, twice", SumOfItself, NumberWithScaleMoves, InterpTolerance::Finite},
    {"SET compares by classes, literals or equal sources", CompareDecided, NumberEverything,
     InterpTolerance::Exact, true, 600},
    // The other rules run too: a product by -1.0 becomes a negated move, -0.0 where MUL_V gives +0.0.
    {"saturated move of a value within [0, 1]", SaturatedMoveOfRange, NumberEverything, InterpTolerance::ZeroSign},
    // CNDGE_V(-v, -v, v) at v = +0.0 gives -0.0 where |v| is +0.0.
    {"CND whose condition is its value", SelectOfOneValue, NumberEverything, InterpTolerance::ZeroSign},
    // The MIX gives the words the value held; the other rules run too: a product by 1.0 moves a
    // -0.0 that MUL_V makes +0.0, and the value order of MAX_V's sources picks the other operand
    // when a NaN meets them (finite lanes).
    {"literal channels read through a MIX of inline literals", ReadOfLiteralChannels, NumberWithLiteralMixes,
     InterpTolerance::Finite},
    {"load reading what a store before it wrote", LoadAfterStores, NumberEverything, InterpTolerance::Exact, true,
     200, HarnessCase::After::SameForm, true},
    {"if conditions decided by literals, classes or equal sources", IfOnDecidedCompare, NumberEverything,
     InterpTolerance::Exact, true, 600},
    // Channels the previous value gave as 0.0 or 1.0 are computed from MIXed operands: exact words,
    // apart from the other rules' zero signs and NaN operand order.
    {"previous-value literal channels computed through MIXes", PartialOverLiteralChannels, NumberWithLiteralMixes,
     InterpTolerance::Finite},
    // Scaled moves may overflow or underflow where the product does not, and the sign of a zero
    // result differs as in the whole-instruction rows.
    {"per-channel rules that split the channel off", ChannelsOfDifferentRules, NumberSplittingChannels,
     InterpTolerance::Finite},
    {"LOD fetch at a LOD the numbering finds 0.0", LodFetchOfMixedLod, NumberEverything, InterpTolerance::Exact},
    // x * 1.0 and x + 0.0 moved keep the -0.0 the arithmetic makes +0.0, and x + -x is a NaN for
    // an infinity: finite lanes, zero signs apart.
    {"per-channel identities split off and rewritten", ChannelsMeetingIdentities, NumberSplittingFreely,
     InterpTolerance::Finite},
};

TEST(ValueNumberingRules, EveryRuleKeepsWhatTheProgramComputes) {
    for (HarnessCase rule : RULES) {
        // The row's rule alone: with w split off (option 59), w would meet the rules of its own
        // literals, as the random programs below have it.
        rule.transform = [number = rule.transform](IRInst* target, CFG* cfg, Compiler* compiler) {
            static_cast<IrTestCompiler*>(scIRContext(compiler))->options.reset(59);
            return number(target, cfg, compiler);
        };
        HarnessReport r = scRunHarness(rule, 1, rule.seeds);
        EXPECT_EQ(r.failure, "") << rule.name;
        EXPECT_GT(r.fired, rule.seeds / 10) << rule.name << ": fired on " << r.fired << " of " << r.seeds;
        EXPECT_GT(r.lanesCompared, 0) << rule.name;
    }
}

// Float results only: numbering may change a zero's sign (x * 1 is x, where the product of -0 is
// +0), which an integer compare or integer arithmetic on the bits makes any value or either branch.
IRInst* Generated(IrBuilder& b, Rng& rng) {
    IrGenOptions o;
    o.integers = false;
    scGenerateInto(b, rng(), o);
    return nullptr;
}

// Finite lanes only: the commutative order puts the sources of MAX_V and MIN_V in value order, and
// those pick by operand order when a NaN meets them.
bool NumberWithPermutedReuse(IRInst* target, CFG* cfg, Compiler* compiler) {
    static_cast<IrTestCompiler*>(scIRContext(compiler))->options.set(10);
    return NumberEverything(target, cfg, compiler);
}

TEST(ValueNumberingRules, NumberingRandomProgramsKeepsWhatTheyCompute) {
    const HarnessCase passes[] = {
        {"value numbering of random programs", Generated, NumberEverything, InterpTolerance::Finite},
        {"value numbering with permuted reuse", Generated, NumberWithPermutedReuse, InterpTolerance::Finite},
        {"value numbering with literal MIXes", Generated, NumberWithLiteralMixes, InterpTolerance::Finite},
        {"value numbering splitting channels", Generated, NumberSplittingFreely, InterpTolerance::Finite},
    };
    for (const HarnessCase& pass : passes) {
        HarnessReport r = scRunHarness(pass, 1, 300);
        EXPECT_EQ(r.failure, "") << pass.name;
        EXPECT_GT(r.fired, 100) << pass.name;
    }
    // A SETGE_V with an output shift (or saturate) that the sign classes decide in each split-off
    // channel: the move of the known result must carry 1.0 or 0.0 through the shift, e.g. 0.5 for
    // shift -1 (seed 90771), 2.0 for shift 1 (78276), 0.125 for shift -3 (83248).
    for (uint32_t seed : {78276u, 83248u, 90771u, 99447u}) {
        HarnessReport r = scRunHarness(passes[3], seed, 1);
        EXPECT_EQ(r.failure, "") << seed;
    }
}

// ---- worked cases ----

// Each worked case shows one rule on whole vectors; the split of w from the other channels
// (option 59, on in the harness compiler) is shown by its own case.
class WholeVectorCompiler : public HarnessCompiler {
public:
    WholeVectorCompiler() { options.reset(59); }
};

class WorkedCase : public ::testing::Test {
protected:
    WorkedCase() : b(tc, true) { tc.options.set(11); }
    // Numbers the program; the instruction the export of `value` reads afterwards.
    IRInst* NumberAndRead(IRInst* value) {
        IRInst* exp = b.Export(value, 0);
        b.Finish();
        scNumberValues(b.cfg, tc.compiler());
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
        return exp->SourceDef(1);
    }
    // Channel c of the first export run, with every input channel v.
    uint32_t Run(uint32_t v, int32_t c = 0) {
        InterpRegisters in;
        for (int32_t n = 0; n < IR_GEN_INPUTS; ++n) in[{IR_GEN_INPUT_KIND, n}] = InterpVec::Splat(v);
        InterpRun run = scInterpret(b.cfg, in);
        EXPECT_EQ(run.status, InterpStatus::Ok);
        return run.exports.empty() ? 0xdeadu : run.exports[0].value.c[c].bits;
    }
    WholeVectorCompiler tc;
    IrBuilder b;
};

// The fraction of an input is no value of at least 0.0: of an infinity it is a NaN, of which the
// maximum with -2.0 need not be the NaN. The MAX_V stays.
TEST_F(WorkedCase, MaxOfAFractionOfAnInputAndMinusTwoStays) {
    IRInst* fract = b.Op(OP_FRACT_V, {b.Input(0)});
    IRInst* max = NumberAndRead(b.Op(OP_MAX_V, {fract, b.Literal(MINUS_TWO)}));
    ASSERT_NE(max, nullptr);
    EXPECT_EQ(max->Opcode(), OP_MAX_V);
}

TEST_F(WorkedCase, SelectOnZeroTakesBySign) {
    IRInst* x = b.Input(0);
    IRInst* y = b.Input(1);
    IRInst* ge = b.Op(OP_CNDGE_V, {b.Literal(0u), x, y});
    IRInst* gt = b.Op(OP_CNDGT_V, {b.Literal(0u), x, y});
    IRInst* e1 = b.Export(ge, 1);
    EXPECT_EQ(NumberAndRead(gt), y);  // 0.0 > 0 fails
    EXPECT_EQ(e1->SourceDef(1), x);   // 0.0 >= 0 holds
}

// dot(x, (-0.5, -0.5, -0.5, -0.5)) at x = (1, 2, 3, 4) is -0.5 * 10 = -5: the vector becomes
// 1.0s, x takes the NEG and the output shift -1.
TEST_F(WorkedCase, DotWithAUniformScaleIsAShiftedSum) {
    constexpr uint32_t MINUS_HALF = 0xbf000000u, MINUS_FIVE = 0xc0a00000u;
    IRInst* dot = b.Op(OP_DOT4_V, {b.Input(0), b.Literal(MINUS_HALF)});
    IRInst* exp = b.Export(dot, 0);
    b.Finish();
    InterpRegisters in;
    in[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Of(ONE, 0x40000000u, 0x40400000u, 0x40800000u);
    EXPECT_EQ(scInterpret(b.cfg, in).exports[0].value.c[0].bits, MINUS_FIVE);
    scNumberValues(b.cfg, tc.compiler());
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    IRInst* after = exp->SourceDef(1);
    ASSERT_EQ(after->Opcode(), OP_DOT4_V) << scDumpCFG(b.cfg);
    const int32_t lit = after->SourceDef(1)->IsLiteralLoad() ? 1 : 2;
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(after->SourceDef(lit)->LiteralValue(c), ONE);
    EXPECT_TRUE(after->SourceNeg(3 - lit));
    EXPECT_EQ(after->outputShift, -1);
    EXPECT_EQ(scInterpret(b.cfg, in).exports[0].value.c[0].bits, MINUS_FIVE);
}

// With option 84 a channel that meets a rule is split off and rewritten; the others stay for the
// clone. At x = (1, 2, 3, 4), y = 0.5, channel x: 1 * -2.0 = -2; 1 * 0.5 + -0.0 = 0.5;
// 1 * -1.0 + 0.5 = -0.5; 1 + 1 = 2.
TEST(ValueNumberingSplits, ChannelMeetingARuleIsSplitOffAndRewritten) {
    struct Case {
        const char* name;
        int32_t opcode;
        int32_t literalSource;
        uint32_t literalX;
        int32_t splitOpcode;
        int32_t shift;
        bool neg;
        uint32_t x;
    };
    const Case cases[] = {
        {"MUL_V by -2 in x", OP_MUL_V, 2, MINUS_TWO, OP_MOV_V, 1, true, MINUS_TWO},
        {"MULADD_V adding -0.0 in x", OP_MULADD_V, 3, MINUS_ZERO, OP_MUL_V, 0, false, 0x3f000000u},
        {"MULADD_V by -1 in x", OP_MULADD_V, 2, MINUS_ONE, OP_ADD_V, 0, true, 0xbf000000u},
        {"ADD_V of x and itself in x", OP_ADD_V, 0, 0, OP_MOV_V, 1, false, 0x40000000u},
    };
    for (const Case& k : cases) {
        WholeVectorCompiler tc;
        for (uint32_t n : {11u, 15u, 84u}) tc.options.set(n);
        IrBuilder b(tc, true);
        IRInst* x = b.Input(0);
        IRInst* inst;
        constexpr uint32_t THREE = 0x40400000u;
        if (k.opcode == OP_ADD_V) {
            inst = b.Op(OP_ADD_V, {x, x});
            inst->SetSwizzle(2, 0x00000000u);  // xxxx: equal to source 1 in x only
        } else {
            IRInst* lit = b.Literal(k.literalX, THREE, THREE, THREE);
            inst = k.opcode == OP_MUL_V ? b.Op(OP_MUL_V, {x, lit})
                   : k.literalSource == 3 ? b.Op(OP_MULADD_V, {x, b.Input(1), lit})
                                          : b.Op(OP_MULADD_V, {x, lit, b.Input(1)});
        }
        IRInst* exp = b.Export(inst, 0);
        b.Finish();
        scNumberValues(b.cfg, tc.compiler());
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << k.name;
        IRInst* rest = exp->SourceDef(1);
        ASSERT_NE(rest, nullptr) << k.name;
        IRInst* split = rest->PreviousValueDef();
        ASSERT_NE(split, nullptr) << k.name << scDumpCFG(b.cfg);
        EXPECT_EQ(split->Opcode(), k.splitOpcode) << k.name << scDumpCFG(b.cfg);
        EXPECT_EQ(split->outputShift, k.shift) << k.name;
        EXPECT_EQ(split->SourceNeg(1), k.neg) << k.name;
        InterpRegisters in;
        in[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Of(ONE, 0x40000000u, THREE, 0x40800000u);
        in[{IR_GEN_INPUT_KIND, 1}] = InterpVec::Splat(0x3f000000u);
        const InterpRun run = scInterpret(b.cfg, in);
        ASSERT_EQ(run.status, InterpStatus::Ok) << k.name;
        EXPECT_EQ(run.exports[0].value.c[0].bits, k.x) << k.name;
    }
}

// Splitting channels (option 84), a channel that meets an identity is computed alone by the
// instruction, rewritten, and a clone after it writes the rest. At x = (1, 2, 3, 4), y = 0.5,
// channel x: 1 * 0.0 = 0; 1 * 1.0 = 1; 1 * 0.0 + 0.5 (a literal) = 0.5; 1 + 0.0 = 1; 1 + -1 = 0; max(1, 1) = 1;
// -2.0 >= 0 fails, so CNDGE_V takes y = 0.5.
TEST(ValueNumberingSplits, ChannelMeetingAnIdentityIsSplitOffAsAMove) {
    constexpr uint32_t THREE = 0x40400000u, HALF = 0x3f000000u;
    struct Case {
        const char* name;
        int32_t opcode;
        uint32_t literalX;  // channel x of the literal; 3.0 in the others
        int32_t readsSource;  // 0: the split channel moves a literal
        uint32_t x;
    };
    const Case cases[] = {
        {"MUL_V by 0 in x", OP_MUL_V, 0u, 0, 0u},
        {"MUL_V by 1 in x", OP_MUL_V, ONE, 1, ONE},
        {"MULADD_V by 0 in x", OP_MULADD_V, 0u, 0, HALF},
        {"ADD_V of 0 in x", OP_ADD_V, 0u, 1, ONE},
        {"ADD_V of a value and its negation in x", OP_ADD_V, 0u, 0, 0u},
        {"MAX_V of a value and itself in x", OP_MAX_V, 0u, 1, ONE},
        {"CNDGE_V on -2.0 in x", OP_CNDGE_V, MINUS_TWO, 3, HALF},
    };
    for (const Case& k : cases) {
        WholeVectorCompiler tc;
        tc.keepSourceModifiers = false;
        for (uint32_t n : {11u, 84u}) tc.options.set(n);
        IrBuilder b(tc, true);
        IRInst* x = b.Input(0);
        IRInst* y = b.Input(1);
        IRInst* lit = b.Literal(k.literalX, THREE, THREE, THREE);
        const bool negation = std::string(k.name).find("negation") != std::string::npos;
        IRInst* inst;
        switch (k.opcode) {
        // An addend that may be -0.0 is not the sum 0 * x + z: the literal 0.5 is not.
        case OP_MULADD_V: inst = b.Op(OP_MULADD_V, {x, lit, b.Literal(HALF)}); break;
        case OP_CNDGE_V: inst = b.Op(OP_CNDGE_V, {lit, x, y}); break;
        case OP_MAX_V: inst = b.Op(OP_MAX_V, {x, x}); break;
        default: inst = negation ? b.Op(OP_ADD_V, {x, x}) : b.Op(k.opcode, {x, lit}); break;
        }
        if (k.opcode == OP_MAX_V || negation) {
            inst->SetSwizzle(2, 0x00000000u);  // xxxx: equal to source 1 in x only
            inst->SetSourceNeg(2, negation);
        }
        IRInst* exp = b.Export(inst, 0);
        b.Finish();
        scNumberValues(b.cfg, tc.compiler());
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << k.name;
        IRInst* rest = exp->SourceDef(1);
        ASSERT_NE(rest, nullptr) << k.name;
        IRInst* split = rest->PreviousValueDef();
        ASSERT_NE(split, nullptr) << k.name << scDumpCFG(b.cfg);
        EXPECT_EQ(split->Opcode(), OP_MOV_V) << k.name << scDumpCFG(b.cfg);
        EXPECT_EQ(split->WrittenChannelCount(), 1) << k.name;
        const IRInst* read = split->SourceDef(1);
        ASSERT_NE(read, nullptr) << k.name;
        if (k.readsSource == 0) {
            EXPECT_TRUE(read->IsLiteralLoad()) << k.name << scDumpCFG(b.cfg);
        } else {
            EXPECT_EQ(read, k.readsSource == 1 ? x : y) << k.name << scDumpCFG(b.cfg);
        }
        InterpRegisters in;
        in[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Of(ONE, 0x40000000u, THREE, 0x40800000u);
        in[{IR_GEN_INPUT_KIND, 1}] = InterpVec::Splat(HALF);
        const InterpRun run = scInterpret(b.cfg, in);
        ASSERT_EQ(run.status, InterpStatus::Ok) << k.name;
        EXPECT_EQ(run.exports[0].value.c[0].bits, k.x) << k.name;
    }
}

// MULADD_IEEE(x, (0.0, 3, 3, 3), 5.0) in x is 0 * x + 5 = 5 where the compiler may change source
// modifiers: split off, x becomes the move of the addend. Kept modifiers keep the IEEE product.
TEST(ValueNumberingSplits, IeeeMultiplyAddByZeroInAChannelMovesTheAddend) {
    constexpr uint32_t THREE = 0x40400000u, FIVE = 0x40a00000u;
    for (bool keep : {false, true}) {
        WholeVectorCompiler tc;
        tc.keepSourceModifiers = keep;
        for (uint32_t n : {11u, 84u}) tc.options.set(n);
        IrBuilder b(tc, true);
        IRInst* addend = b.Literal(FIVE);
        IRInst* mad = b.Op(OP_MULADD_IEEE, {b.Input(0), b.Literal(0u, THREE, THREE, THREE), addend});
        IRInst* exp = b.Export(mad, 0);
        b.Finish();
        scNumberValues(b.cfg, tc.compiler());
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << keep;
        IRInst* rest = exp->SourceDef(1);
        ASSERT_NE(rest, nullptr);
        if (keep) {
            EXPECT_EQ(rest->Opcode(), OP_MULADD_IEEE) << scDumpCFG(b.cfg);
            EXPECT_EQ(rest->WrittenChannelCount(), 4) << scDumpCFG(b.cfg);
            continue;
        }
        IRInst* split = rest->PreviousValueDef();
        ASSERT_NE(split, nullptr) << scDumpCFG(b.cfg);
        EXPECT_EQ(split->Opcode(), OP_MOV_V) << scDumpCFG(b.cfg);
        EXPECT_TRUE(split->WritesChannel(0));
        EXPECT_EQ(split->WrittenChannelCount(), 1);
        ASSERT_NE(split->SourceDef(1), nullptr);
        EXPECT_EQ(split->SourceDef(1)->LiteralValue(0), FIVE) << scDumpCFG(b.cfg);
    }
}

// r1 = RECIP_IEEE(a.x) writes some channels over b; r2, the same reciprocal, writes others over r1.
// r2 computes one value in every channel, so it also writes the channels where r1 left that value
// (w apart while w is split off); once it writes all four, r1 is no longer its previous value.
TEST(PreviousValueMerge, ChannelsThatAlreadyHoldTheResultAreWritten) {
    struct Case {
        const char* name;
        uint32_t firstMask, secondMask;
        bool splitW;
        uint32_t expectedMask;
        bool previousKept;
    };
    const Case cases[] = {
        {"x then y: x and y", SC_MASK_X, 0x01010001u, false, 0x01010000u, true},
        {"x then y, z, w: all, previous dropped", SC_MASK_X, 0x00000001u, false, SC_MASK_ALL, false},
        {"w then x: w stays with w split off", SC_MASK_W, SC_MASK_X, true, SC_MASK_X, true},
    };
    for (const Case& k : cases) {
        HarnessCompiler tc;
        tc.options.set(11);
        tc.options.set(59, k.splitW);
        IrBuilder b(tc, true);
        IRInst* a = b.Input(0);
        IRInst* r1 = b.Op(OP_RECIP_IEEE, {a});
        b.PartialWrite(r1, k.firstMask, b.Input(1));
        IRInst* r2 = b.Op(OP_RECIP_IEEE, {a});
        b.PartialWrite(r2, k.secondMask, r1);
        IRInst* exp = b.Export(r2, 0);
        b.Finish();
        InterpRegisters in;
        in[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Splat(0x40000000u);
        in[{IR_GEN_INPUT_KIND, 1}] = InterpVec::Of(ONE, MINUS_ONE, MINUS_TWO, 0u);
        const InterpRun before = scInterpret(b.cfg, in);
        scNumberValues(b.cfg, tc.compiler());
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << k.name;
        IRInst* last = exp->SourceDef(1);
        ASSERT_EQ(last, r2) << k.name << scDumpCFG(b.cfg);
        EXPECT_EQ(last->ops[0].select, k.expectedMask) << k.name << scDumpCFG(b.cfg);
        EXPECT_EQ(last->TestFlag(IRF_PREVIOUS_VALUE), k.previousKept) << k.name;
        EXPECT_EQ(last->srcCount, k.previousKept ? 2 : 1) << k.name;
        EXPECT_EQ(scCompareRuns(before, scInterpret(b.cfg, in), InterpTolerance::Exact), "") << k.name;
    }
}

// A dot product of a vector with itself is a sum of squares: zero or positive (class 5) when no
// channel is a NaN, so CNDGE_V on it takes its second source. The squares of compare results
// (0.0 or 1.0) are numbers; those of an input may be NaNs, and so may the clamp and the absolute
// value of an input (both leave a NaN a NaN), and CNDGE_V on a NaN takes its third source: nothing
// is known. With NEG on one source the dot is a negated sum, and with different swizzles the
// products are not squares. Every program gives after numbering what it gave before, for inputs
// with a NaN, zeros and numbers of either sign.
TEST(SignClasses, ClaimASignOnlyOfValuesThatAreNoNaN) {
    enum Form { kDot, kClamp, kAbs };
    struct Case {
        const char* name;
        Form form;
        int32_t dot;
        bool ofCompares;
        bool negSecond;
        uint32_t secondSwizzle;
        bool decided;
    };
    const Case cases[] = {
        {"DOT4_V(s, s) of compare results", kDot, OP_DOT4_V, true, false, SC_SWIZZLE_IDENTITY, true},
        {"DOT3_V(s, s) of compare results", kDot, OP_DOT3_V, true, false, SC_SWIZZLE_IDENTITY, true},
        {"DOT3_V(s, s.xyzx): w is not read", kDot, OP_DOT3_V, true, false, 0x00020100u, true},
        {"DOT4_V(s, -s)", kDot, OP_DOT4_V, true, true, SC_SWIZZLE_IDENTITY, false},
        {"DOT4_V(s, s.yxzw)", kDot, OP_DOT4_V, true, false, 0x03020001u, false},
        {"DOT4_V(x, x) of an input", kDot, OP_DOT4_V, false, false, SC_SWIZZLE_IDENTITY, false},
        {"DOT3_V(x, x) of an input", kDot, OP_DOT3_V, false, false, SC_SWIZZLE_IDENTITY, false},
        {"a clamped input", kClamp, 0, false, false, SC_SWIZZLE_IDENTITY, false},
        {"the absolute value of an input", kAbs, 0, false, false, SC_SWIZZLE_IDENTITY, false},
    };
    for (const Case& k : cases) {
        WholeVectorCompiler tc;
        tc.options.set(11);
        IrBuilder b(tc, true);
        IRInst* x = k.ofCompares ? b.Op(OP_SETGE_V, {b.Input(0), b.Input(3)}) : b.Input(0);
        IRInst* cond = nullptr;
        if (k.form == kDot) {
            cond = b.Op(k.dot, {x, x});
            cond->SetSourceNeg(2, k.negSecond);
            cond->SetSwizzle(2, k.secondSwizzle);
        } else {
            cond = b.Op(OP_MOV_V, {x});
            cond->saturate = k.form == kClamp;
        }
        IRInst* taken = b.Input(1);
        IRInst* sel = b.Op(OP_CNDGE_V, {cond, taken, b.Input(2)});
        sel->SetSourceAbs(1, k.form == kAbs);
        IRInst* exp = b.Export(sel, 0);
        b.Finish();
        InterpRegisters in;
        in[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Of(0x7fc00000u, MINUS_ONE, 0x80000000u, ONE);
        in[{IR_GEN_INPUT_KIND, 1}] = InterpVec::Splat(0x40000000u);
        in[{IR_GEN_INPUT_KIND, 2}] = InterpVec::Splat(MINUS_TWO);
        in[{IR_GEN_INPUT_KIND, 3}] = InterpVec::Of(0u, 0u, ONE, MINUS_ONE);
        const InterpRun before = scInterpret(b.cfg, in);
        scNumberValues(b.cfg, tc.compiler());
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << k.name;
        EXPECT_EQ(exp->SourceDef(1) == taken, k.decided) << k.name << scDumpCFG(b.cfg);
        const ValueRecord* r = scInstValueRecord(cond);
        ASSERT_NE(r, nullptr) << k.name;
        EXPECT_EQ(r->results.sign[0], k.decided ? 5 : 0) << k.name;
        EXPECT_EQ(scCompareRuns(before, scInterpret(b.cfg, in), InterpTolerance::Exact), "") << k.name;
    }
}

// Two fetches of one coordinate whose state records are separate objects: equal fields make them
// one fetch, a field apart (the sampler number) keeps both.
TEST(FetchStateInTheKey, EqualStateRecordsMergeFetches) {
    for (const bool sameSampler : {true, false}) {
        WholeVectorCompiler tc;
        tc.options.set(11);
        IrBuilder b(tc, true);
        IRInst* x = b.Input(0);
        IRInst* first = b.Op(OP_FETCHTEXTUREMAP, {x});
        IRInst* second = b.Op(OP_FETCHTEXTUREMAP, {x});
        FetchState states[2] = {};
        IRInst* fetches[2] = {first, second};
        for (int32_t i = 0; i < 2; ++i) {
            ASSERT_NE(fetches[i]->GetFetchState(), nullptr);
            states[i] = *fetches[i]->GetFetchState();
            states[i].SetSamplerNumber(sameSampler ? 2u : static_cast<uint32_t>(i));
            fetches[i]->payload[PW_FETCH_STATE] = reinterpret_cast<uintptr_t>(&states[i]);
            fetches[i]->payload[PW_RESOURCE_INDEX] = 0;
        }
        b.Export(first, 0);
        IRInst* exp = b.Export(second, 1);
        b.Finish();
        scNumberValues(b.cfg, tc.compiler());
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << sameSampler;
        EXPECT_EQ(exp->SourceDef(1) == first, sameSampler) << scDumpCFG(b.cfg);
    }
}

// The LOD in w comes from a MIX of the coordinates and a literal: no move of 0.0 is there for the
// peephole to see, but the numbering knows the word. -0.0 is the base level as well as 0.0; 0.5 is
// not, and a target without SAMPLE_LZ keeps the LOD fetch.
TEST_F(WorkedCase, FetchAtALodTheNumberingFindsZeroIsTheBaseLevelFetch) {
    struct Case {
        uint32_t lod;
        bool zeroLodOnTarget;
        int32_t opcode;
    };
    const Case cases[] = {{MINUS_ZERO, true, OP_SAMPLE_LZ}, {0u, true, OP_SAMPLE_LZ},
                          {0x3f000000u, true, OP_SAMPLE_L}, {0u, false, OP_SAMPLE_L}};
    for (const Case& k : cases) {
        struct NoZeroLod : WholeVectorCompiler {
            bool IrTargetHasHardwareOpcode(int32_t) override { return false; }
        };
        WholeVectorCompiler withZeroLod;
        NoZeroLod without;
        WholeVectorCompiler& tc = k.zeroLodOnTarget ? withZeroLod : without;
        tc.options.set(11);
        IrBuilder b(tc, true);
        IRInst* where = b.Op(OP_MIX, {b.Input(0), b.Literal(ONE, k.lod, ONE, ONE)});
        where->SetSwizzle(1, 0x04020100u);
        where->SetSwizzle(2, 0x01040404u);
        IRInst* fetch = b.Op(OP_SAMPLE_L, {where});
        fetch->payload[PW_RESOURCE_INDEX] = 0;
        b.Export(fetch, 0);
        b.Finish();
        scNumberValues(b.cfg, tc.compiler());
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
        EXPECT_EQ(fetch->Opcode(), k.opcode) << k.lod;
        EXPECT_EQ(fetch->SwizzleByte(1, 3), k.opcode == OP_SAMPLE_LZ ? SC_SELECT_UNUSED : 3u) << k.lod;
    }
}

// IR compares whose outcome is known become compares of outcome literals with 0.0 (0.0 holds,
// 1.0 fails) of kind equal: x > x fails; SETGE_V's 0.0 or 1.0 (class 5) is never less than 0 and
// always at least 0, but may or may not be 0; a value with itself under equal is left alone (a NaN
// is not equal to itself); -0.0 equals 0 as a float but not by its bits (0x80000000).
TEST_F(WorkedCase, KnownIfConditionsBecomeLiteralCompares) {
    struct Case {
        const char* name;
        int32_t kind;
        int source;  // 0: the input; 1: SETGE_V of the inputs; 2: the literal -0.0
        bool withItself;  // IR_CMP2 of the value with itself; else IR_CMP1D of it
        bool decided;
        uint32_t outcome;
    };
    const Case cases[] = {
        {"x > x", 2, 0, true, true, ONE},
        {"x = x", 0, 0, true, false, 0},
        {"SETGE_V < 0", 4, 1, false, true, ONE},
        {"SETGE_V >= 0", 3, 1, false, true, 0u},
        {"SETGE_V = 0", 0, 1, false, false, 0},
        {"-0.0 = 0 by bits", 6, 2, false, true, ONE},
        {"-0.0 = 0 as floats", 0, 2, false, true, 0u},
    };
    for (const Case& k : cases) {
        WholeVectorCompiler tc;
        tc.options.set(11);
        IrBuilder b(tc, true);
        IRInst* x = k.source == 0   ? b.Input(0)
                    : k.source == 1 ? b.Op(OP_SETGE_V, {b.Input(0), b.Input(1)})
                                    : b.Op(OP_MOV_V, {b.Literal(MINUS_ZERO)});
        IfHeaderBlock* h = ExportIfChoice(b, k.kind, x, k.withItself ? x : nullptr);
        b.Finish();
        InterpRegisters in;
        in[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Of(0x7fc00000u, MINUS_ONE, 0u, ONE);
        in[{IR_GEN_INPUT_KIND, 1}] = InterpVec::Splat(0u);
        const InterpRun before = scInterpret(b.cfg, in);
        scNumberValues(b.cfg, tc.compiler());
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << k.name;
        IRInst* cond = h->condition;
        const IRInst* s1 = cond->SourceDef(1);
        ASSERT_NE(s1, nullptr) << k.name;
        EXPECT_EQ(s1->IsLiteralLoad() && s1->ops[0].kind == RK_K, k.decided) << k.name << scDumpCFG(b.cfg);
        if (k.decided) {
            EXPECT_EQ(scCompareKind(cond), 0) << k.name;
            EXPECT_EQ(s1->LiteralValue(0), k.outcome) << k.name;
            if (cond->Opcode() == OP_IR_CMP2) {
                EXPECT_EQ(cond->SourceDef(2)->LiteralValue(0), 0u) << k.name;
            }
        }
        EXPECT_EQ(scCompareRuns(before, scInterpret(b.cfg, in), InterpTolerance::Exact), "") << k.name;
    }
}

// An IR_CMP2 against 0.0 of a kind the unit cannot test takes the kind the unit maps it to, where
// that kind tests the same over source 1's class. SETGE_V gives 0.0 or 1.0 (class 5): x > 0 is
// x != 0 there, but not x = 0 or x >= 0.
TEST(CompareKindNormalising, MappedKindMustAgreeOverTheClass) {
    struct Case {
        int32_t mapped;
        int32_t expected;
    };
    const Case cases[] = {{1, 1}, {0, 2}, {3, 2}};
    for (const Case& k : cases) {
        WholeVectorCompiler tc;
        tc.options.set(11);
        tc.ownTarget.refusedCondition = 2;
        tc.ownTarget.mappedCondition = k.mapped;
        IrBuilder b(tc, true);
        IRInst* x = b.Op(OP_SETGE_V, {b.Input(0), b.Input(1)});
        IfHeaderBlock* h = ExportIfChoice(b, 2, x, b.Literal(0u));
        b.Finish();
        // SETGE_V(0, 0) is 1.0 (taken), SETGE_V(-1, 0) is 0.0 (not taken).
        InterpRegisters lanes[2];
        InterpRun before[2];
        for (int32_t l = 0; l < 2; ++l) {
            lanes[l][{IR_GEN_INPUT_KIND, 0}] = InterpVec::Splat(l == 0 ? 0u : MINUS_ONE);
            lanes[l][{IR_GEN_INPUT_KIND, 1}] = InterpVec::Splat(0u);
            before[l] = scInterpret(b.cfg, lanes[l]);
        }
        EXPECT_NE(before[0].exports[0].value.c[0].bits, before[1].exports[0].value.c[0].bits);
        scNumberValues(b.cfg, tc.compiler());
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << k.mapped;
        EXPECT_EQ(scCompareKind(h->condition), k.expected) << k.mapped;
        for (int32_t l = 0; l < 2; ++l) {
            EXPECT_EQ(scCompareRuns(before[l], scInterpret(b.cfg, lanes[l]), InterpTolerance::Exact), "") << k.mapped;
        }
    }
}

// A read of the program's own memory where no store wrote gives no defined value: the graph's
// value of a temporary read before any write. Global memory (G) holds what the program was given,
// so a read of it stays. Memory 1 holds x from the store; y, z, w and all of memory 2 were never
// stored.
TEST_F(WorkedCase, NeverStoredMemoryReadsTheUndefinedValue) {
    auto start = [&](int32_t kind) {
        IRInst* init = b.Op(OP_MEM_INIT);
        init->Unlink();
        init->SetOperandRegNumber(0, 0, kind);
        b.cfg->entryBlock->AddInitialDef(init);
        return init;
    };
    IRInst* one = b.Literal(1, 0, 0, 0, SC_LIT_INT);
    IRInst* two = b.Literal(2, 0, 0, 0, SC_LIT_INT);
    IRInst* stored = b.Store(b.Input(0), one, start(RK_MEM));
    stored->ops[0].select = SC_MASK_X;
    IRInst* x = b.Input(1);
    IRInst* partly = b.Op(OP_ADD_V, {b.Load(stored, one), x});
    IRInst* never = b.Op(OP_ADD_V, {b.Load(stored, two), x});
    IRInst* global = b.Op(OP_ADD_V, {b.Load(start(79), two), x});
    b.Export(partly, 1);
    b.Export(global, 2);
    NumberAndRead(never);
    // The sum's other source (canonical order may have put it first).
    auto loaded = [&](const IRInst* sum) { return sum->SourceDef(1) == x ? sum->SourceDef(2) : sum->SourceDef(1); };
    const IRInst* undefined = b.cfg->UndefinedTempValue()->inst;
    EXPECT_EQ(loaded(never), undefined);
    // The undefined value in y, z, w over a move of the stored input in x.
    const IRInst* assembled = loaded(partly);
    ASSERT_EQ(assembled->Opcode(), OP_MOV_V);
    EXPECT_EQ(assembled->SourceDef(1), undefined);
    EXPECT_EQ(assembled->ops[0].select, 0x00000001u);  // y, z, w
    const IRInst* first = assembled->PreviousValueDef();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->ops[0].select, SC_MASK_X);
    EXPECT_EQ(first->SourceDef(1), stored->SourceDef(1));
    EXPECT_EQ(loaded(global)->Opcode(), OP_LOAD);
}

// 0 * y + z is z + 0.0, so a -0.0 addend gives +0.0: MULADD_V by zero becomes a move of its addend
// only where the addend cannot be -0.0. An input addend may be: the sum stays, and gives +0.0 at
// z = -0.0; a literal 2.0 addend is moved.
TEST_F(WorkedCase, MultiplyAddByZeroKeepsTheSumsZeroSign) {
    IRInst* kept = b.Op(OP_MULADD_V, {b.Input(0), b.Literal(0u), b.Input(1)});
    IRInst* moved = b.Op(OP_MULADD_V, {b.Input(0), b.Literal(MINUS_ZERO), b.Literal(0x40000000u)});
    IRInst* e0 = b.Export(kept, 0);
    IRInst* e1 = b.Export(moved, 1);
    b.Finish();
    scNumberValues(b.cfg, tc.compiler());
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    EXPECT_EQ(e0->SourceDef(1), kept);
    EXPECT_EQ(kept->Opcode(), OP_MULADD_V);
    const IRInst* m = e1->SourceDef(1);
    ASSERT_EQ(m->Opcode(), OP_MOV_V);
    EXPECT_TRUE(m->SourceDef(1)->IsLiteralLoad());
    EXPECT_EQ(Run(MINUS_ZERO), 0u);
}

TEST_F(WorkedCase, ProductWithZeroIsZeroForInfinityAndNaN) {
    IRInst* mul = b.Op(OP_MUL_V, {b.Input(0), b.Literal(0u)});
    IRInst* read = NumberAndRead(mul);
    EXPECT_EQ(read->Opcode(), OP_MOV_V);
    ASSERT_TRUE(read->SourceDef(1)->IsLiteralLoad());
    for (uint32_t v : {0x7f800000u, 0xff800000u, 0x7fc00000u}) EXPECT_EQ(Run(v), 0u) << std::hex << v;
}

TEST_F(WorkedCase, DotWithTheZAxisIsTheZChannel) {
    IRInst* x = b.Input(0);
    IRInst* read = NumberAndRead(b.Op(OP_DOT4_V, {x, b.Literal(0, 0, ONE, 0)}));
    EXPECT_EQ(read->Opcode(), OP_MOV_V);
    EXPECT_EQ(read->SourceDef(1), x);
    EXPECT_EQ(read->Swizzle(1), SC_SWIZZLE_ZZZZ);
}

// A zero of either sign in w makes a DOT3_V: the w term adds +0.0. So (0, 0, 1, -0.0), no axis
// vector of DOT4_V, becomes one of DOT3_V and then the z read.
TEST_F(WorkedCase, DotWithAZeroOfEitherSignInWIsADot3) {
    IRInst* x = b.Input(0);
    IRInst* general = b.Op(OP_DOT4_V, {x, b.Literal(0x40000000u, 0x40400000u, 0x40a00000u, MINUS_ZERO)});
    IRInst* axis = b.Op(OP_DOT4_V, {x, b.Literal(0, 0, ONE, MINUS_ZERO)});
    IRInst* e1 = b.Export(general, 1);
    IRInst* read = NumberAndRead(axis);
    EXPECT_EQ(e1->SourceDef(1)->Opcode(), OP_DOT3_V);
    EXPECT_EQ(read->Opcode(), OP_MOV_V);
    EXPECT_EQ(read->SourceDef(1), x);
    EXPECT_EQ(read->Swizzle(1), SC_SWIZZLE_ZZZZ);
}

TEST_F(WorkedCase, SelectOfAValueByItsNegationIsItsMagnitude) {
    IRInst* v = b.Input(0);
    IRInst* sel = b.Op(OP_CNDGE_V, {v, v, v});
    sel->SetSourceNeg(1, true);
    sel->SetSourceNeg(2, true);
    IRInst* read = NumberAndRead(sel);
    EXPECT_EQ(read->Opcode(), OP_MOV_V);
    EXPECT_TRUE(read->SourceAbs(1));
    EXPECT_FALSE(read->SourceNeg(1));
    // (-v >= 0 ? -v : v): 2 at -2, +0.0 at -0.0, 3 at 3.
    EXPECT_EQ(Run(MINUS_TWO), 0x40000000u);
    EXPECT_EQ(Run(MINUS_ZERO), 0u);
    EXPECT_EQ(Run(0x40400000u), 0x40400000u);
}

// Literal sources fold to a move of the result, which carries no output modifier of its own:
// (1 + 2) * 0.5 = 1.5, clamped to 1.0; 0.25 + 0.5 = 0.75, never clamped.
TEST_F(WorkedCase, LiteralSourcesFoldToAMoveOfTheResult) {
    const uint32_t cases[][3] = {{ONE, 0x40000000u, ONE}, {0x3e800000u, 0x3f000000u, 0x3f400000u}};
    for (const auto& k : cases) {
        WholeVectorCompiler local;
        local.options.set(11);
        IrBuilder lb(local, true);
        IRInst* add = lb.Op(OP_ADD_V, {lb.Literal(k[0]), lb.Literal(k[1])});
        add->saturate = 1;
        add->outputShift = k[2] == ONE ? -1 : 0;
        IRInst* exp = lb.Export(add, 0);
        lb.Finish();
        scNumberValues(lb.cfg, local.compiler());
        IRInst* read = exp->SourceDef(1);
        EXPECT_EQ(read->Opcode(), OP_MOV_V);
        EXPECT_FALSE(read->HasOutputModifier());
        ASSERT_TRUE(read->SourceDef(1)->IsLiteralLoad());
        EXPECT_EQ(read->SourceDef(1)->LiteralValue(read->SwizzleByte(1, 0)), k[2]);
    }
}

// The same sums in other channels: with option 10 a move of the first through the permutation;
// without options 10 and 11 nothing is rebuilt as a move.
TEST_F(WorkedCase, PermutedResultsAreReusedOnlyWithTheOption) {
    for (bool on : {true, false}) {
        WholeVectorCompiler local;
        local.options.set(10, on);
        local.options.set(11, on);
        IrBuilder lb(local, true);
        IRInst* a = lb.Input(0);
        IRInst* c = lb.Input(1);
        IRInst* first = lb.Op(OP_ADD_V, {a, c});
        IRInst* second = lb.Op(OP_ADD_V, {a, c});
        second->SetSwizzle(1, 0x02030001u);  // yxwz
        second->SetSwizzle(2, 0x02030001u);
        IRInst* exp = lb.Export(second, 1);
        lb.Export(first, 0);
        lb.Finish();
        scNumberValues(lb.cfg, local.compiler());
        EXPECT_EQ(scJoinMessages(scVerifyIR(lb.cfg)), "");
        IRInst* read = exp->SourceDef(1);
        if (on) {
            EXPECT_EQ(read->Opcode(), OP_MOV_V);
            EXPECT_EQ(read->SourceDef(1), first);
            EXPECT_EQ(read->Swizzle(1), 0x02030001u);
        } else {
            EXPECT_EQ(read->Opcode(), OP_ADD_V);
        }
    }
}

// A value found again (permuted, covering or through the wildcard) already carries the output
// shift and clamp that made it: the move that reads it applies neither once more. a = (1, 2, 3, 4),
// c = 1.0: 2 (a + c) = (4, 6, 8, 10), read .yxwz by the permuted copy: 6.0 in x; 2 (a * c) read by a
// partial write of x: 2.0; (a + c) / 2 clamped: (1, 1, 1, 1), a move halving it again would read 0.5.
TEST_F(WorkedCase, ReusedValueIsNotShiftedOrClampedAgain) {
    struct Case {
        const char* name;
        int32_t opcode;
        uint32_t swizzle;
        bool partial;
        int32_t shift;
        uint8_t saturate;
        uint32_t x;  // export 0's x, worked above
    };
    const Case cases[] = {
        {"permuted", OP_ADD_V, 0x02030001u, false, 1, 0, 0x40c00000u},
        {"covering", OP_MUL_V, SC_SWIZZLE_IDENTITY, true, 1, 0, 0x40000000u},
        {"clamped", OP_ADD_V, 0x02030001u, false, -1, 1, 0x3f800000u},
    };
    for (const Case& k : cases) {
        WholeVectorCompiler local;
        local.options.set(10);
        local.options.set(11);
        IrBuilder lb(local, true);
        IRInst* a = lb.Input(0);
        IRInst* c = lb.Input(1);
        IRInst* kept = lb.Input(2);
        IRInst* first = lb.Op(k.opcode, {a, c});
        IRInst* second = lb.Op(k.opcode, {a, c});
        second->SetSwizzle(1, k.swizzle);
        second->SetSwizzle(2, k.swizzle);
        for (IRInst* i : {first, second}) {
            i->outputShift = k.shift;
            i->saturate = k.saturate;
        }
        if (k.partial) lb.PartialWrite(second, SC_MASK_X, kept);
        IRInst* exp = lb.Export(second, 0);
        lb.Export(first, 1);
        lb.Finish();
        scNumberValues(lb.cfg, local.compiler());
        EXPECT_EQ(scJoinMessages(scVerifyIR(lb.cfg)), "") << k.name;
        EXPECT_EQ(exp->SourceDef(1)->Opcode(), OP_MOV_V) << k.name;  // the reuse was taken
        InterpRegisters in;
        in[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Of(0x3f800000u, 0x40000000u, 0x40400000u, 0x40800000u);
        in[{IR_GEN_INPUT_KIND, 1}] = InterpVec::Splat(0x3f800000u);
        in[{IR_GEN_INPUT_KIND, 2}] = InterpVec::Splat(0u);
        InterpRun run = scInterpret(lb.cfg, in);
        ASSERT_EQ(run.status, InterpStatus::Ok) << k.name << run.message;
        ASSERT_FALSE(run.exports.empty()) << k.name;
        EXPECT_EQ(run.exports[0].value.c[0].bits, k.x) << k.name;
    }
}

// A partial write of a value already computed in full becomes a move of it (covering reuse).
TEST_F(WorkedCase, PartialRecomputationMovesTheFullValue) {
    IRInst* a = b.Input(0);
    IRInst* c = b.Input(1);
    IRInst* kept = b.Input(2);
    IRInst* first = b.Op(OP_MUL_V, {a, c});
    IRInst* second = b.Op(OP_MUL_V, {a, c});
    b.PartialWrite(second, SC_MASK_X, kept);
    b.Export(first, 1);
    IRInst* read = NumberAndRead(second);
    EXPECT_EQ(read, second);
    EXPECT_EQ(second->Opcode(), OP_MOV_V);
    EXPECT_EQ(second->SourceDef(1), first);
    EXPECT_EQ(second->PreviousValueDef(), kept);
}

// ABS that the sign of what it reads makes redundant goes; over a literal it needs one word in every
// channel read: |(3, -3)| reads 3 in both, which neither dropping ABS nor negating gives.
TEST_F(WorkedCase, RedundantModifiersAreDropped) {
    IRInst* x = b.Input(0);
    IRInst* set = b.Op(OP_SETGE_V, {x, b.Input(1)});
    IRInst* negative = b.Op(OP_CNDGE_V, {x, b.Literal(MINUS_TWO), b.Literal(MINUS_ONE)});  // class 1
    IRInst* mixed = b.Literal(0x40400000u, 0xc0400000u, 0x40400000u, 0xc0400000u);
    IRInst* add = b.Op(OP_ADD_V, {set, negative});
    add->SetSourceAbs(1, true);
    add->SetSourceAbs(2, true);
    add->SetSourceNeg(2, true);
    IRInst* mul = b.Op(OP_MUL_V, {add, mixed});
    mul->SetSourceAbs(2, true);
    NumberAndRead(mul);
    EXPECT_FALSE(add->SourceAbs(1));
    EXPECT_FALSE(add->SourceAbs(2));  // -|v| of a negative v is v
    EXPECT_FALSE(add->SourceNeg(2));
    const int32_t lit = mul->SourceDef(1) == mixed ? 1 : 2;  // value order may have put it first
    EXPECT_TRUE(mul->SourceAbs(lit));
    EXPECT_FALSE(mul->SourceNeg(lit));
}

// A compare written into y alone keeps the other channels of the value beneath it. A dot writing y
// reads every channel, the kept ones included, so its ABS stays; an add writing y reads only the
// compare's 0.0 or 1.0, so its ABS goes.  The dot writes y alone as well: what it reads is not
// what it writes.
TEST_F(WorkedCase, AbsOverAPartialCompareWeighsTheChannelsRead) {
    IRInst* in[4];
    for (int32_t n = 0; n < 4; ++n) in[n] = b.Input(n);
    IRInst* set = b.Op(OP_SETE_V, {in[1], in[2]});
    b.PartialWrite(set, SC_MASK_Y, in[0]);
    IRInst* dot = b.Op(OP_DOT4_V, {set, in[3]});
    dot->SetSourceAbs(1, true);
    dot->SetSourceNeg(1, true);
    b.PartialWrite(dot, SC_MASK_Y, in[3]);
    b.Export(dot, 1);  // the first export run, which Run reads
    IRInst* add = b.Op(OP_ADD_V, {set, in[3]});
    add->SetSourceAbs(1, true);
    b.PartialWrite(add, SC_MASK_Y, in[3]);
    NumberAndRead(add);
    ASSERT_EQ(dot->Opcode(), OP_DOT4_V);
    EXPECT_TRUE(dot->SourceAbs(1));
    EXPECT_TRUE(dot->SourceNeg(1));
    ASSERT_EQ(add->Opcode(), OP_ADD_V);
    EXPECT_FALSE(add->SourceAbs(1));
    // Inputs 0 and 3 all -1.0, inputs 1 and 2 equal: set is (-1, 1, -1, -1), -|set| is -1 in every
    // channel, and the dot's y is 4 * (-1 * -1) = 4.0 (x is input 3's -1.0).
    EXPECT_EQ(Run(MINUS_ONE, 1), 0x40800000u);
}

// A select of 1.0 and 1.0 halved is 0.5: the move's clamp goes. A select of 1.0 and -1.0 halved
// is not within [0, 1], and the fraction of an input is a NaN for an infinity (which the clamp
// makes 0.0): those clamps stay.
TEST_F(WorkedCase, ClampOfAValueWithinTheUnitRangeGoes) {
    IRInst* fract = b.Op(OP_FRACT_V, {b.Input(0)});
    IRInst* half = b.Op(OP_CNDGE_V, {b.Input(1), b.Literal(ONE), b.Literal(ONE)});
    half->outputShift = -1;
    IRInst* either = b.Op(OP_CNDGE_V, {b.Input(1), b.Literal(ONE), b.Literal(MINUS_ONE)});
    either->outputShift = -1;
    IRInst* moves[3];
    int32_t k = 0;
    for (IRInst* v : {fract, half, either}) {
        moves[k] = b.Op(OP_MOV_V, {v});
        moves[k]->saturate = 1;
        b.Export(moves[k++], 1);
    }
    NumberAndRead(b.Input(2));
    EXPECT_EQ(moves[0]->saturate, 1);
    EXPECT_EQ(moves[1]->saturate, 0);
    EXPECT_EQ(moves[2]->saturate, 1);
}

// A source whose channels all hold one value reads it in one channel; channels holding equal
// values read the same channel: (1, 2, 1, 2) read .xyzw is read .xyxy.
TEST_F(WorkedCase, SwizzlesReadEqualValuesThroughOneChannel) {
    IRInst* splat = b.Literal(0x40000000u);
    IRInst* pairs = b.Literal(ONE, 0x40000000u, ONE, 0x40000000u);
    IRInst* a = b.Op(OP_ADD_V, {b.Input(0), splat});
    IRInst* m = b.Op(OP_MUL_V, {b.Input(1), pairs});
    b.Export(a, 1);
    NumberAndRead(m);
    const int32_t sa = a->SourceDef(1) == splat ? 1 : 2, sm = m->SourceDef(1) == pairs ? 1 : 2;
    ASSERT_EQ(a->SourceDef(sa), splat);
    ASSERT_EQ(m->SourceDef(sm), pairs);
    EXPECT_EQ(a->Swizzle(sa), SC_SWIZZLE_XXXX);
    EXPECT_EQ(m->Swizzle(sm), 0x01000100u);
}

TEST_F(WorkedCase, MoveReorderingEqualValuesReadsThroughTheIdentity) {
    IRInst* x = b.Input(0);
    IRInst* splat = b.Op(OP_MOV_V, {x});
    splat->SetSwizzle(1, SC_SWIZZLE_YYYY);
    IRInst* mov = b.Op(OP_MOV_V, {splat});
    mov->SetSwizzle(1, 0x00010203u);  // wzyx
    mov->saturate = 1;                // kept: it is no plain copy
    EXPECT_EQ(NumberAndRead(mov), mov);
    EXPECT_EQ(mov->Swizzle(1), SC_SWIZZLE_IDENTITY);
}

// Gradients that are the coordinates' own screen derivatives (through a plain move) make the fetch an
// implicit one; a derivative of something else, or of the negated coordinates, keeps it. So do the
// coordinates' own derivatives taken in another block (before an if whose then side fetches): the
// lanes that took them need not be those that run the fetch.
TEST_F(WorkedCase, GradientFetchOfTheCoordinatesOwnDerivatives) {
    enum Variant { OWN, OTHER_VALUE, NEGATED, OTHER_BLOCK };
    for (Variant v : {OWN, OTHER_VALUE, NEGATED, OTHER_BLOCK}) {
        WholeVectorCompiler local;
        local.options.set(11);
        IrBuilder lb(local, true);
        IRInst* c = lb.Input(0);
        IRInst* copy = lb.Op(OP_MOV_V, {c});
        IRInst* dx = lb.Op(OP_DSX_V, {copy});
        IRInst* dy = lb.Op(OP_DSY_V, {v == OTHER_VALUE ? lb.Input(1) : c});
        if (v == NEGATED) dy->SetSourceNeg(1, true);
        if (v == OTHER_BLOCK) lb.BeginIf(2, c, lb.Input(1));
        IRInst* fetch = lb.Op(OP_FETCHTEXTUREMAPGRADIENTS, {c, dx, dy});
        lb.Export(fetch, 0);
        if (v == OTHER_BLOCK) lb.EndIf();
        lb.Finish();
        scNumberValues(lb.cfg, local.compiler());
        EXPECT_EQ(scJoinMessages(scVerifyIR(lb.cfg)), "") << v;
        EXPECT_EQ(fetch->Opcode(), v == OWN ? OP_FETCHTEXTUREMAP : OP_FETCHTEXTUREMAPGRADIENTS) << v;
        EXPECT_EQ(fetch->srcCount, v == OWN ? 1 : 3) << v;
        EXPECT_EQ(dx->IsLive(), v != OWN) << v;
    }
}

// Two negative values can multiply to zero: (-1e-30) * (-2e-30) is +0.0 in single precision, so the
// product is not known to be positive and CNDGT_V on it stays.
TEST_F(WorkedCase, ProductOfNegativesMayBeZero) {
    const uint32_t TINY = 0x8da24260u, TINY2 = 0x8e224260u;  // -1e-30, -2e-30
    IRInst* x = b.Input(0);
    IRInst* n1 = b.Op(OP_CNDGE_V, {x, b.Literal(TINY), b.Literal(TINY2)});
    IRInst* n2 = b.Op(OP_CNDGE_V, {x, b.Literal(TINY2), b.Literal(TINY)});
    IRInst* sel = b.Op(OP_CNDGT_V, {b.Op(OP_MUL_V, {n1, n2}), b.Input(1), b.Input(2)});
    EXPECT_EQ(NumberAndRead(sel), sel);
    EXPECT_EQ(sel->Opcode(), OP_CNDGT_V);
}

// MUL_V(x, t) with t a move of (1.0, 0.0, 1.0, 0.0), 0.0 and 1.0 inline literals: t is read
// through a MIX of the two literals only, and goes. 2.5 is no inline literal: a read of (2.5, 1.0)
// keeps t for x and takes y from the MIX.
TEST(LiteralChannelsThroughMix, ConstantRegisterNoLongerRead) {
    struct Case {
        std::array<uint32_t, 4> held;
        bool keepsValue;
        int32_t literals;
    };
    const Case cases[] = {{{ONE, 0u, ONE, 0u}, false, 2}, {{0x40200000u, ONE, ONE, ONE}, true, 1}};
    for (const Case& k : cases) {
        WholeVectorCompiler tc;
        for (uint32_t n : {11u, 14u, 69u}) tc.options.set(n);
        IrBuilder b(tc, true);
        IRInst* x = b.Input(0);
        IRInst* t = b.Op(OP_MOV_V, {b.Literal(k.held[0], k.held[1], k.held[2], k.held[3])});
        IRInst* mul = b.Op(OP_MUL_V, {x, t});
        b.Export(mul, 0);
        b.Finish();
        InterpRegisters in;
        in[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Splat(0x40400000u);  // 3.0
        const InterpRun before = scInterpret(b.cfg, in);
        scNumberValues(b.cfg, tc.compiler());
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
        const int32_t s = mul->SourceDef(1) == x ? 2 : 1;
        IRInst* mix = mul->SourceDef(s);
        ASSERT_NE(mix, nullptr);
        ASSERT_EQ(mix->Opcode(), OP_MIX) << scDumpCFG(b.cfg);
        EXPECT_EQ(t->IsLive(), k.keepsValue);
        EXPECT_EQ(mix->SourceDef(1) == t, k.keepsValue);
        EXPECT_EQ(mix->srcCount, k.literals + (k.keepsValue ? 1 : 0));
        const InterpRun after = scInterpret(b.cfg, in);
        ASSERT_EQ(after.status, InterpStatus::Ok) << after.message;
        ASSERT_EQ(before.exports.size(), after.exports.size());
        for (int32_t c = 0; c < 4; ++c) {
            EXPECT_EQ(after.exports[0].value.c[c].bits, before.exports[0].value.c[c].bits) << c;
        }
    }
}

// A partial ADD_V writing x over a value holding 0.0 in y (and 1.0 in w): it writes x, y and w,
// each source reading, through its MIX, 0.0 in y and what makes 1.0 in w. When source 2 already
// reads its x, 1.0, through a MIX of that literal, the same MIX also gives those channels.
TEST(LiteralChannelsThroughMix, PreviousValueLiteralIsComputed) {
    for (bool literalOperand : {false, true}) {
        WholeVectorCompiler tc;
        for (uint32_t n : {11u, 14u, 69u}) tc.options.set(n);
        IrBuilder b(tc, true);
        IRInst* a = b.Input(0);
        IRInst* c = literalOperand ? b.Op(OP_MOV_V, {b.Literal(ONE, 0x40200000u, 0x40200000u, 0x40200000u)})
                                   : b.Input(1);
        IRInst* prev = b.Op(OP_MOV_V, {b.Literal(0x40200000u, 0u, 0x40200000u, ONE)});
        IRInst* add = b.Op(OP_ADD_V, {a, c});
        if (literalOperand) add->SetSwizzle(2, SC_SWIZZLE_XXXX);
        b.PartialWrite(add, SC_MASK_X, prev);
        b.Export(add, 0);
        b.Finish();
        scNumberValues(b.cfg, tc.compiler());
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << literalOperand;
        ASSERT_EQ(add->Opcode(), OP_ADD_V) << literalOperand;
        EXPECT_EQ(add->Operand(0).select, 0x00010000u) << literalOperand;
        for (int32_t i = 1; i <= 2; ++i) {
            IRInst* mix = add->SourceDef(i);
            ASSERT_TRUE(mix && mix->Opcode() == OP_MIX) << literalOperand << i;
        }
        InterpRegisters in;
        in[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Splat(0x40400000u);  // 3.0
        in[{IR_GEN_INPUT_KIND, 1}] = InterpVec::Splat(ONE);
        const InterpRun run = scInterpret(b.cfg, in);
        ASSERT_EQ(run.status, InterpStatus::Ok) << run.message;
        // (3 + 1, 0.0, 2.5, 1.0) either way: c.x is 1.0 as the input is.
        const uint32_t expected[4] = {0x40800000u, 0u, 0x40200000u, ONE};
        for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(run.exports[0].value.c[k].bits, expected[k]) << literalOperand << k;
    }
}

// w split off (option 59): t = (0, 0, 0, 1) * 1.0 folds, its w part to a move of a (0, 0, 0, 1.0)
// literal writing w alone, its xyz part to a move that the MIX of 1.0 for the previous value's w
// makes write every channel of the same numbers. That one finds the w part by its key, but must
// keep 0.0 in x, y and z: the w part's sources agree only in w. in + t with in = 3.0 is
// (3.0, 3.0, 3.0, 4.0).
TEST(LiteralChannelsThroughMix, EqualKeyWritingMoreChannelsKeepsItsOwnValues) {
    HarnessCompiler tc;
    for (uint32_t n : {11u, 14u, 69u}) tc.options.set(n);
    IrBuilder b(tc, true);
    IRInst* t = b.Op(OP_MUL_V, {b.Literal(0u, 0u, 0u, ONE), b.Literal(ONE)});
    b.Export(b.Op(OP_ADD_V, {b.Input(0), t}), 0);
    b.Finish();
    scNumberValues(b.cfg, tc.compiler());
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    InterpRegisters in;
    for (int32_t n = 0; n < IR_GEN_INPUTS; ++n) in[{IR_GEN_INPUT_KIND, n}] = InterpVec::Splat(0x40400000u);
    const InterpRun run = scInterpret(b.cfg, in);
    ASSERT_EQ(run.status, InterpStatus::Ok) << run.message;
    const uint32_t expected[4] = {0x40400000u, 0x40400000u, 0x40400000u, 0x40800000u};
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(run.exports[0].value.c[c].bits, expected[c]) << c << scDumpCFG(b.cfg);
}

// w split off (option 59): the second of two equal products has its w part merged with the
// first's and removed, and the part computing x, y and z, put after it, must still be numbered.
// Unnumbered, its channels read as one unknown value through a partial write of x over it, and
// the floor of that write's z was found equal to the floor of its y. With x = (1, 2, 3, 4) and
// y = 2.0 the products are (2, 4, 6, 8): the floors of y and z are 4.0 and 6.0.
TEST(ValueNumberingSplits, PartAfterAMergedFirstStepIsNumbered) {
    HarnessCompiler tc;
    tc.options.set(11);
    IrBuilder b(tc, true);
    IRInst* x = b.Input(0);
    IRInst* y = b.Input(1);
    b.Export(b.Op(OP_MUL_V, {x, y}), 0);
    IRInst* again = b.Op(OP_MUL_V, {x, y});
    IRInst* part = b.Op(OP_MOV_V, {b.Input(2)});
    b.PartialWrite(part, SC_MASK_X, again);
    IRInst* floorY = b.Op(OP_FLOOR_V, {part});
    floorY->SetSwizzle(1, SC_SWIZZLE_YYYY);
    IRInst* floorZ = b.Op(OP_FLOOR_V, {part});
    floorZ->SetSwizzle(1, SC_SWIZZLE_ZZZZ);
    b.Export(floorY, 1);
    b.Export(floorZ, 2);
    b.Finish();
    scNumberValues(b.cfg, tc.compiler());
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    InterpRegisters in;
    in[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Of(ONE, 0x40000000u, 0x40400000u, 0x40800000u);
    in[{IR_GEN_INPUT_KIND, 1}] = InterpVec::Splat(0x40000000u);
    in[{IR_GEN_INPUT_KIND, 2}] = InterpVec::Splat(0x3f000000u);
    const InterpRun run = scInterpret(b.cfg, in);
    ASSERT_EQ(run.status, InterpStatus::Ok) << run.message;
    ASSERT_EQ(run.exports.size(), 3u);
    const uint32_t expected[3][4] = {{0x40000000u, 0x40800000u, 0x40c00000u, 0x41000000u},
                                     {0x40800000u, 0x40800000u, 0x40800000u, 0x40800000u},
                                     {0x40c00000u, 0x40c00000u, 0x40c00000u, 0x40c00000u}};
    for (int32_t e = 0; e < 3; ++e) {
        for (int32_t c = 0; c < 4; ++c) {
            EXPECT_EQ(run.exports[e].value.c[c].bits, expected[e][c]) << e << c << scDumpCFG(b.cfg);
        }
    }
}

// A texture kill of literal coordinates, with the target flag that lets numbering tidy it: channels
// at or above 0.0 can never fire it and are no longer read, of the negative ones the first is kept;
// one left reading nothing is removed. A NaN channel decides nothing and stays.
TEST(TextureKillOfLiterals, ChannelsThatCannotDecideItAreDropped) {
    constexpr uint32_t NAN_BITS = 0x7fc00000u, HALF = 0x3f000000u, MINUS_THREE = 0xc0400000u;
    struct Case {
        const char* name;
        std::array<uint32_t, 4> values;
        uint32_t targetFlags;
        bool live;
        uint32_t swizzle, mask;
    };
    const Case cases[] = {
        {"one negative kept", {ONE, MINUS_TWO, HALF, MINUS_THREE}, 0x1000u, true, 0x04040104u,
         SC_MASK_Y},
        {"no negative: removed", {ONE, 0u, MINUS_ZERO, HALF}, 0x1000u, false, 0, 0},
        {"NaN stays beside a negative", {NAN_BITS, MINUS_ONE, ONE, MINUS_TWO}, 0x1000u, true, 0x04040100u,
         0x01010000u},
        {"without the target flag", {ONE, MINUS_TWO, HALF, MINUS_THREE}, 0u, true, SC_SWIZZLE_IDENTITY, SC_MASK_ALL},
    };
    for (const Case& k : cases) {
        WholeVectorCompiler tc;
        tc.options.set(11);
        tc.targetFlags = k.targetFlags;
        IrBuilder b(tc, true);
        IRInst* coords = b.Literal(k.values[0], k.values[1], k.values[2], k.values[3]);
        IRInst* kill = b.Op(OP_FETCHTEXTUREMAPKILL, {coords});
        b.Finish();
        scNumberValues(b.cfg, tc.compiler());
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << k.name;
        EXPECT_EQ(kill->IsLive(), k.live) << k.name;
        if (!k.live || !kill->IsLive()) continue;
        EXPECT_EQ(kill->Swizzle(1), k.swizzle) << k.name;
        EXPECT_EQ(kill->Operand(0).select, k.mask) << k.name;
    }
}

}  // namespace
