// Every simplification and folding rule, checked by what the program computes: each row builds the
// rule's pattern with random reads, modifiers, literals and output modifiers, and the harness
// compares the interpreter's runs before and after the rule on the input lanes.
#include <gtest/gtest.h>

#include <cstring>

#include <string>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/ir/block_kinds.h"
#include "sc/opt/compare_combine.h"
#include "sc/opt/peep_duplicates.h"
#include "sc/opt/peep_mix.h"
#include "sc/opt/peep_moves.h"
#include "sc/opt/peep_chains.h"
#include "sc/opt/simplify_add.h"
#include "sc/opt/simplify_arith.h"
#include "sc/opt/simplify_chain.h"
#include "sc/opt/simplify_cmp2.h"
#include "sc/opt/simplify_reassoc.h"
#include "sc/opt/simplify_compare.h"
#include "sc/opt/simplify_dot.h"
#include "sc/opt/simplify_exp.h"
#include "sc/opt/simplify_support.h"
#include "support/ir_dump.h"
#include "support/ir_harness.h"
#include "support/ir_interp_ops.h"

namespace {

constexpr uint32_t ONE = 0x3f800000u, MINUS_ONE = 0xbf800000u, HALF = 0x3f000000u, TWO = 0x40000000u;
constexpr uint32_t QUARTER = 0x3e800000u;

using Rng = std::mt19937;

int32_t Pick(Rng& rng, int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); }
bool Chance(Rng& rng, int32_t percent) { return Pick(rng, 100) < percent; }
template <class T, size_t N>
T PickOf(Rng& rng, const T (&items)[N]) {
    return items[Pick(rng, static_cast<int32_t>(N))];
}

IRInst* In(IrBuilder& b, Rng& rng) { return b.Input(Pick(rng, IR_GEN_INPUTS)); }

// A permutation of the four channels (every channel read once), or the identity.
uint32_t Permutation(Rng& rng) {
    uint8_t p[4] = {0, 1, 2, 3};
    for (int32_t i = 3; i > 0; --i) std::swap(p[i], p[Pick(rng, i + 1)]);
    return Chance(rng, 50) ? SC_SWIZZLE_IDENTITY : p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint32_t AnySwizzle(Rng& rng) {
    if (Chance(rng, 40)) return Permutation(rng);
    if (Chance(rng, 50)) return static_cast<uint32_t>(Pick(rng, 4)) * 0x01010101u;
    uint32_t s = 0;
    for (int32_t c = 0; c < 4; ++c) s |= static_cast<uint32_t>(Pick(rng, 4)) << (8 * c);
    return s;
}
// Random NEG and ABS on source i (ABS only when allowed).
void Modifiers(IRInst* inst, int32_t i, Rng& rng, bool abs = true) {
    inst->SetSourceNeg(i, Chance(rng, 40));
    if (abs) inst->SetSourceAbs(i, Chance(rng, 20));
}
void OutputModifiers(IRInst* inst, Rng& rng) {
    if (Chance(rng, 20)) inst->outputShift = Pick(rng, 5) - 2;
    if (Chance(rng, 15)) inst->saturate = 1;
}
uint32_t Word(Rng& rng) {
    if (Chance(rng, 50)) return IR_GEN_SPECIAL_VALUES[Pick(rng, 13)];
    return (rng() & 0x80000000u) | (118u + rng() % 18) << 23 | (rng() & 0x7fffffu);
}
IRInst* Swap(IrBuilder& b, int32_t op, IRInst* x, IRInst* y, Rng& rng) {
    return Chance(rng, 50) ? b.Op(op, {x, y}) : b.Op(op, {y, x});
}
// Source index of def in inst (1 or 2).
int32_t SideOf(const IRInst* inst, const IRInst* def) { return inst->SourceDef(1) == def ? 1 : 2; }

// Now and then inst becomes a partial write: a random mask, the other channels from an input.
void MaybePartial(IrBuilder& b, IRInst* inst, Rng& rng) {
    static const uint32_t MASKS[] = {SC_MASK_X, SC_MASK_W, 0x01000100u, 0x00010001u, 0x00000100u};
    if (!Chance(rng, 25)) return;
    IRInst* prev = In(b, rng);
    prev->Unlink();
    inst->block->InsertBefore(inst, prev);  // defined before its reader
    b.PartialWrite(inst, PickOf(rng, MASKS), prev, AnySwizzle(rng));
}

// ---- patterns ----

IRInst* HalvedCompareSum(IrBuilder& b, Rng& rng) {
    static const int32_t MASK[] = {OP_SETE_DX10, OP_SETGT_DX10, OP_SETGE_DX10, OP_SETNE_DX10};
    static const int32_t FLOAT[] = {OP_SETE_V, OP_SETGT_V, OP_SETGE_V, OP_SETNE_V};
    IRInst* terms[2];
    for (IRInst*& t : terms) {
        if (Chance(rng, 50)) {
            IRInst* cmp = b.Op(PickOf(rng, MASK), {In(b, rng), In(b, rng)});
            t = b.Op(OP_ANDi, {cmp, b.Literal(QUARTER, SC_LIT_INT)});
        } else {
            t = b.Op(OP_MOV_V, {b.Op(PickOf(rng, FLOAT), {In(b, rng), In(b, rng)})});
            t->outputShift = -1;
        }
    }
    IRInst* add = b.Op(Chance(rng, 50) ? OP_ADD_V : OP_ADD, {terms[0], terms[1]});
    for (int32_t i = 1; i <= 2; ++i) {
        add->SetSwizzle(i, AnySwizzle(rng));
        Modifiers(add, i, rng);
    }
    MaybePartial(b, add, rng);
    b.Export(add, 0);
    return add;
}

IRInst* MulPlusAddend(IrBuilder& b, Rng& rng) {
    IRInst* addend = In(b, rng);
    IRInst* mul = b.Op(OP_MUL_V, {In(b, rng), In(b, rng)});
    for (int32_t i = 1; i <= 2; ++i) {
        mul->SetSwizzle(i, AnySwizzle(rng));
        Modifiers(mul, i, rng);
    }
    IRInst* add = Swap(b, Chance(rng, 50) ? OP_ADD_V : OP_ADD, mul, addend, rng);
    add->SetSwizzle(SideOf(add, mul), Permutation(rng));
    add->SetSwizzle(3 - SideOf(add, mul), AnySwizzle(rng));
    Modifiers(add, 1, rng);
    Modifiers(add, 2, rng);
    OutputModifiers(add, rng);
    MaybePartial(b, add, rng);
    b.Export(add, 0);
    if (Chance(rng, 30)) b.Export(mul, 1);  // a second reader of the product
    return add;
}

IRInst* ShiftedMovePlusAddend(IrBuilder& b, Rng& rng) {
    IRInst* mov = b.Op(OP_MOV_V, {In(b, rng)});
    mov->outputShift = Pick(rng, 6) - 3;
    if (mov->outputShift >= 0) ++mov->outputShift;
    mov->SetSwizzle(1, AnySwizzle(rng));
    Modifiers(mov, 1, rng);
    IRInst* add = Swap(b, Chance(rng, 50) ? OP_ADD_V : OP_ADD, mov, In(b, rng), rng);
    for (int32_t i = 1; i <= 2; ++i) {
        add->SetSwizzle(i, AnySwizzle(rng));
        Modifiers(add, i, rng);
    }
    if (Chance(rng, 15)) add->saturate = 1;
    MaybePartial(b, add, rng);
    b.Export(add, 0);
    if (Chance(rng, 30)) b.Export(mov, 1);
    return add;
}

// ADD(ADD(x.a, x.b), x.c) in one channel, with one NEG on all three reads or not.
IRInst* ThreeChannelSum(IrBuilder& b, Rng& rng) {
    static const uint32_t ONE_CHANNEL[] = {SC_MASK_X, SC_MASK_Y, SC_MASK_Z, SC_MASK_W};
    IRInst* x = In(b, rng);
    IRInst* inner = b.Op(OP_ADD_V, {x, x});
    inner->ops[0].select = PickOf(rng, ONE_CHANNEL);
    bool neg = Chance(rng, 40);
    for (int32_t i = 1; i <= 2; ++i) {
        inner->SetSwizzle(i, static_cast<uint32_t>(Pick(rng, 4)) * 0x01010101u);
        inner->SetSourceNeg(i, neg);
    }
    IRInst* outer = Swap(b, OP_ADD_V, inner, x, rng);
    outer->ops[0].select = PickOf(rng, ONE_CHANNEL);
    outer->SetSwizzle(SideOf(outer, inner), static_cast<uint32_t>(scSingleWrittenChannel(inner->ops[0].select)) * 0x01010101u);
    outer->SetSwizzle(SideOf(outer, x), AnySwizzle(rng));
    outer->SetSourceNeg(SideOf(outer, x), Chance(rng, 85) ? neg : !neg);
    OutputModifiers(outer, rng);
    b.Export(outer, 0);
    return outer;
}

IRInst* MulAddChain(IrBuilder& b, Rng& rng) {
    IRInst* e = In(b, rng);
    IRInst* mul = b.Op(OP_MUL_V, {In(b, rng), In(b, rng)});
    mul->SetSwizzle(1, AnySwizzle(rng));
    Modifiers(mul, 2, rng);
    IRInst* ma = b.Op(OP_MULADD_V, {In(b, rng), In(b, rng), mul});
    ma->SetSwizzle(3, Permutation(rng));
    Modifiers(ma, 1, rng);
    Modifiers(ma, 3, rng, false);
    IRInst* add = Swap(b, OP_ADD_V, ma, e, rng);
    add->SetSwizzle(SideOf(add, ma), Permutation(rng));
    add->SetSwizzle(3 - SideOf(add, ma), AnySwizzle(rng));
    Modifiers(add, 3 - SideOf(add, ma), rng);
    if (Chance(rng, 20)) add->outputShift = 1;
    MaybePartial(b, add, rng);
    b.Export(add, 0);
    return add;
}

IRInst* Clamp(IrBuilder& b, Rng& rng) {
    bool maxOuter = Chance(rng, 50);
    IRInst* x = In(b, rng);
    IRInst* inner = b.Op(maxOuter ? OP_MIN_V : OP_MAX_V, {x, b.Literal(maxOuter ? ONE : 0u)});
    inner->SetSwizzle(1, AnySwizzle(rng));
    IRInst* outer = b.Op(maxOuter ? OP_MAX_V : OP_MIN_V, {inner, b.Literal(maxOuter ? 0u : ONE)});
    outer->SetSwizzle(1, AnySwizzle(rng));
    MaybePartial(b, outer, rng);
    b.Export(outer, 0);
    return outer;
}

IRInst* MinMaxOfNegation(IrBuilder& b, Rng& rng) {
    IRInst* x = In(b, rng);
    IRInst* m = b.Op(Chance(rng, 50) ? OP_MIN_V : OP_MAX_V, {x, x});
    uint32_t s = AnySwizzle(rng);
    bool abs = Chance(rng, 30);
    int32_t negated = 1 + Pick(rng, 2);
    for (int32_t i = 1; i <= 2; ++i) {
        m->SetSwizzle(i, s);
        m->SetSourceAbs(i, abs);
        m->SetSourceNeg(i, i == negated);
    }
    MaybePartial(b, m, rng);
    b.Export(m, 0);
    return m;
}

IRInst* MulOfAddOne(IrBuilder& b, Rng& rng) {
    IRInst* add = Swap(b, OP_ADD_V, In(b, rng), b.Literal(Chance(rng, 50) ? ONE : MINUS_ONE), rng);
    Modifiers(add, SideOf(add, add->SourceDef(1)->IsLiteralLoad() ? add->SourceDef(2) : add->SourceDef(1)), rng);
    IRInst* mul = Swap(b, OP_MUL_V, add, In(b, rng), rng);
    Modifiers(mul, SideOf(mul, add), rng, false);
    Modifiers(mul, 3 - SideOf(mul, add), rng);
    mul->SetSwizzle(3 - SideOf(mul, add), AnySwizzle(rng));
    OutputModifiers(mul, rng);
    MaybePartial(b, mul, rng);
    b.Export(mul, 0);
    return mul;
}

IRInst* ProductOfExponentials(IrBuilder& b, Rng& rng) {
    IRInst* e1 = b.Op(OP_EXP, {In(b, rng)});
    IRInst* e2 = b.Op(OP_EXP, {In(b, rng)});
    for (IRInst* e : {e1, e2}) {
        e->SetSwizzle(1, static_cast<uint32_t>(Pick(rng, 4)) * 0x01010101u);
        Modifiers(e, 1, rng);
    }
    IRInst* mul = b.Op(OP_MUL_V, {e1, e2});
    Modifiers(mul, 1, rng, false);
    Modifiers(mul, 2, rng, false);
    MaybePartial(b, mul, rng);
    b.Export(mul, 0);
    return mul;
}

IRInst* MulAddOfUnit(IrBuilder& b, Rng& rng) {
    static const uint32_t FACTORS[] = {ONE, ONE, MINUS_ONE, HALF};
    IRInst* ma = b.Op(OP_MULADD_V, {In(b, rng), b.Literal(PickOf(rng, FACTORS)), In(b, rng)});
    Modifiers(ma, 1, rng);
    Modifiers(ma, 2, rng, false);
    Modifiers(ma, 3, rng);
    ma->SetSwizzle(1, AnySwizzle(rng));
    ma->SetSwizzle(3, AnySwizzle(rng));
    OutputModifiers(ma, rng);
    MaybePartial(b, ma, rng);
    b.Export(ma, 0);
    return ma;
}

IRInst* HalvedSum(IrBuilder& b, Rng& rng) {
    IRInst* a = In(b, rng);
    IRInst* bb = In(b, rng);
    IRInst* sum = Swap(b, OP_ADD_V, a, bb, rng);
    Modifiers(sum, 1, rng, false);
    Modifiers(sum, 2, rng, false);
    IRInst* factor = b.Literal(Chance(rng, 80) ? HALF : TWO);
    IRInst* ma = Swap(b, OP_MULADD_V, sum, factor, rng);
    b.Source(ma, 3, bb, SC_SWIZZLE_IDENTITY, Chance(rng, 50));
    Modifiers(ma, SideOf(ma, sum), rng, false);
    Modifiers(ma, SideOf(ma, factor), rng, false);
    MaybePartial(b, ma, rng);
    b.Export(ma, 0);
    return ma;
}

IRInst* ScaledDot(IrBuilder& b, Rng& rng) {
    IRInst* mul = Swap(b, OP_MUL_V, In(b, rng), In(b, rng), rng);
    int32_t s = 1 + Pick(rng, 2);
    mul->SetSwizzle(s, static_cast<uint32_t>(Pick(rng, 4)) * 0x01010101u);
    mul->SetSwizzle(3 - s, Permutation(rng));
    Modifiers(mul, 1, rng);
    Modifiers(mul, 2, rng);
    IRInst* dot = Swap(b, Chance(rng, 50) ? OP_DOT3_V : OP_DOT4_V, mul, In(b, rng), rng);
    static const uint32_t ONE_CHANNEL[] = {SC_MASK_X, SC_MASK_Y, SC_MASK_Z, SC_MASK_W};
    dot->ops[0].select = PickOf(rng, ONE_CHANNEL);
    dot->SetSwizzle(SideOf(dot, mul), AnySwizzle(rng));
    Modifiers(dot, 1, rng);
    Modifiers(dot, 2, rng);
    b.Export(dot, 0);
    return dot;
}

// EXP of a scaled logarithm: a doubled sum, a product by a literal, a shifted move or the logarithm.
IRInst* PowerThroughExpLog(IrBuilder& b, Rng& rng) {
    static const uint32_t SCALES[] = {0u, HALF, ONE, TWO, 0x40800000u, 0x40400000u, QUARTER};
    IRInst* log = b.Op(Chance(rng, 50) ? OP_LOG_CLAMP : OP_LOG_IEEE, {In(b, rng)});
    log->ops[0].select = PickOf(rng, (const uint32_t[]){SC_MASK_X, SC_MASK_Y, SC_MASK_Z, SC_MASK_W});
    int32_t logChannel = scSingleWrittenChannel(log->ops[0].select);
    log->SetSwizzle(1, static_cast<uint32_t>(Pick(rng, 4)) * 0x01010101u);
    log->SetSourceAbs(1, Chance(rng, 30));
    if (Chance(rng, 15)) log->outputShift = Pick(rng, 3) - 1;
    IRInst* q = log;
    int32_t form = Pick(rng, 4);
    uint32_t at = static_cast<uint32_t>(logChannel) * 0x01010101u;
    if (form == 0) {
        q = b.Op(OP_ADD_V, {log, log});
        q->SetSwizzle(1, at);
        q->SetSwizzle(2, at);
    } else if (form == 1) {
        q = Swap(b, OP_MUL_V, log, b.Literal(PickOf(rng, SCALES)), rng);
        q->SetSwizzle(SideOf(q, log), at);
    } else if (form == 2) {
        q = b.Op(OP_MOV_V, {log});
        q->SetSwizzle(1, at);
        q->outputShift = Pick(rng, 3) - 1;
    }
    if (q != log && Chance(rng, 20)) q->outputShift = Pick(rng, 3) - 1;
    IRInst* exp = b.Op(OP_EXP, {q});
    exp->ops[0].select = PickOf(rng, (const uint32_t[]){SC_MASK_X, SC_MASK_Y, SC_MASK_Z, SC_MASK_W});
    exp->SetSwizzle(1, static_cast<uint32_t>(q == log ? logChannel : Pick(rng, 4)) * 0x01010101u);
    b.Export(exp, 0);
    if (Chance(rng, 30)) b.Export(log, 1);
    return exp;
}

// MUL_V(DOT(1.0, d), s.r), the ones now and then negated.
IRInst* DotOfOnesTimesScalar(IrBuilder& b, Rng& rng) {
    IRInst* dot = Swap(b, Chance(rng, 50) ? OP_DOT3_V : OP_DOT4_V, b.Literal(Chance(rng, 85) ? ONE : TWO), In(b, rng), rng);
    IRInst* d = dot->SourceDef(1)->IsLiteralLoad() ? dot->SourceDef(2) : dot->SourceDef(1);
    dot->SetSwizzle(SideOf(dot, d), AnySwizzle(rng));
    dot->SetSourceNeg(3 - SideOf(dot, d), Chance(rng, 15));
    if (Chance(rng, 20)) dot->outputShift = Pick(rng, 3) - 1;
    IRInst* mul = Swap(b, OP_MUL_V, dot, In(b, rng), rng);
    mul->SetSwizzle(3 - SideOf(mul, dot), static_cast<uint32_t>(Pick(rng, 4)) * 0x01010101u);
    Modifiers(mul, 3 - SideOf(mul, dot), rng);
    mul->SetSourceNeg(SideOf(mul, dot), Chance(rng, 40));
    MaybePartial(b, mul, rng);
    b.Export(mul, 0);
    return mul;
}

// DOT3_V(MUL_V(q, RECIPSQRT_CLAMP(DOT3_V(q, q))), q), in one channel or more.
IRInst* NormalisedDot(IrBuilder& b, Rng& rng) {
    static const uint32_t ONE_CHANNEL[] = {SC_MASK_X, SC_MASK_Y, SC_MASK_Z, SC_MASK_W};
    IRInst* q = In(b, rng);
    IRInst* len = b.Op(OP_DOT3_V, {q, q});
    len->ops[0].select = PickOf(rng, ONE_CHANNEL);
    IRInst* rsq = b.Op(OP_RECIPSQRT_CLAMP, {len});
    rsq->SetSwizzle(1, static_cast<uint32_t>(scSingleWrittenChannel(len->ops[0].select)) * 0x01010101u);
    rsq->ops[0].select = PickOf(rng, ONE_CHANNEL);
    IRInst* mul = Swap(b, OP_MUL_V, q, rsq, rng);
    mul->SetSwizzle(SideOf(mul, rsq), static_cast<uint32_t>(scSingleWrittenChannel(rsq->ops[0].select)) * 0x01010101u);
    IRInst* dot = Swap(b, OP_DOT3_V, mul, q, rng);
    if (Chance(rng, 50)) dot->ops[0].select = PickOf(rng, ONE_CHANNEL);
    b.Export(dot, 0);
    return dot;
}

// A small tree of ADD_V, MUL_V, MULADD_V and moves over inputs, single use unless shared, with
// random shifts; depth levels below the root.
IRInst* ShiftTree(IrBuilder& b, Rng& rng, int32_t depth) {
    if (depth == 0 || Chance(rng, 25)) return In(b, rng);
    static const int32_t OPS[] = {OP_ADD_V, OP_MUL_V, OP_MULADD_V, OP_MOV_V};
    int32_t op = PickOf(rng, OPS);
    IRInst* inst;
    if (op == OP_MOV_V) {
        inst = b.Op(op, {ShiftTree(b, rng, depth - 1)});
    } else if (op == OP_MULADD_V) {
        IRInst* x = ShiftTree(b, rng, depth - 1);
        IRInst* y = ShiftTree(b, rng, depth - 1);
        inst = b.Op(op, {x, y, ShiftTree(b, rng, depth - 1)});
    } else {
        IRInst* x = ShiftTree(b, rng, depth - 1);
        inst = b.Op(op, {x, Chance(rng, 15) ? x : ShiftTree(b, rng, depth - 1)});
    }
    if (op != OP_MOV_V || Chance(rng, 50)) {
        for (int32_t i = 1; i <= inst->SourceCount(); ++i) Modifiers(inst, i, rng);
    }
    if (Chance(rng, 50)) inst->outputShift = Pick(rng, 5) - 2;
    if (Chance(rng, 10)) inst->saturate = 1;
    if (Chance(rng, 15)) {
        IRInst* prev = b.Op(OP_MUL_V, {In(b, rng), In(b, rng)});
        prev->Unlink();
        inst->block->InsertBefore(inst, prev);
        b.PartialWrite(inst, SC_MASK_X, prev, SC_SWIZZLE_IDENTITY);
    }
    if (Chance(rng, 10)) b.Export(inst, 1);
    return inst;
}

IRInst* ShiftedArithmetic(IrBuilder& b, Rng& rng) {
    static const int32_t OPS[] = {OP_ADD_V, OP_MUL_V, OP_MULADD_V};
    int32_t op = PickOf(rng, OPS);
    IRInst* root = op == OP_MULADD_V ? b.Op(op, {ShiftTree(b, rng, 2), ShiftTree(b, rng, 2), ShiftTree(b, rng, 2)})
                                     : b.Op(op, {ShiftTree(b, rng, 2), ShiftTree(b, rng, 2)});
    root->outputShift = Pick(rng, 5) - 2;
    b.Export(root, 0);
    return root;
}

// MULADD_V(tree, +-2^k, c).
IRInst* MulAddByPowerOfTwo(IrBuilder& b, Rng& rng) {
    static const uint32_t SCALES[] = {0x3e000000u, QUARTER, HALF, TWO, 0x40800000u, 0x41000000u, ONE};
    IRInst* ma = b.Op(OP_MULADD_V, {ShiftTree(b, rng, 2), b.Literal(PickOf(rng, SCALES) | (Chance(rng, 30) ? 0x80000000u : 0u)),
                                    In(b, rng)});
    Modifiers(ma, 1, rng);
    Modifiers(ma, 3, rng);
    ma->SetSwizzle(1, AnySwizzle(rng));
    OutputModifiers(ma, rng);
    MaybePartial(b, ma, rng);
    b.Export(ma, 0);
    return ma;
}

// A chain of one opcode leaning to a random side at each level, depth levels below the root: every
// link a plain single-use read of the deeper level (its swizzle random), the other side an input read
// with modifiers (replicated now and then, so that members can narrow to one channel) or, now and
// then, a small chain of its own. Inputs are made as the chain grows, so an operand moved by the
// rotation may stand after the member that now reads it.
IRInst* ChainBelow(IrBuilder& b, Rng& rng, int32_t op, int32_t depth, bool modifiers) {
    IRInst* deep = depth > 1 ? ChainBelow(b, rng, op, depth - 1, modifiers) : In(b, rng);
    IRInst* other = depth > 2 && Chance(rng, 15) ? ChainBelow(b, rng, op, 2, modifiers) : In(b, rng);
    const bool deepFirst = Chance(rng, 50);
    IRInst* n = deepFirst ? b.Op(op, {deep, other}) : b.Op(op, {other, deep});
    const int32_t d = deepFirst ? 1 : 2;
    n->SetSwizzle(d, Chance(rng, 60) ? SC_SWIZZLE_IDENTITY : Permutation(rng));
    n->SetSwizzle(3 - d, Chance(rng, 40) ? static_cast<uint32_t>(Pick(rng, 4)) * 0x01010101u : AnySwizzle(rng));
    if (depth == 1 && Chance(rng, 50)) n->SetSwizzle(d, static_cast<uint32_t>(Pick(rng, 4)) * 0x01010101u);
    if (modifiers) Modifiers(n, 3 - d, rng);
    return n;
}

IRInst* SameOpcodeChain(IrBuilder& b, Rng& rng, const int32_t* ops, int32_t count, bool modifiers) {
    const int32_t op = ops[Pick(rng, count)];
    IRInst* root = ChainBelow(b, rng, op, 3 + Pick(rng, 5), modifiers);
    if (Chance(rng, 20)) root->ops[0].select = PickOf(rng, (const uint32_t[]){SC_MASK_X, SC_MASK_W, 0x01000100u});
    if (Chance(rng, 20) && op != OP_MAX_V && op != OP_MIN_V) root->outputShift = Pick(rng, 3) - 1;
    MaybePartial(b, root, rng);
    b.Export(root, 0);
    return root;
}
IRInst* FloatChain(IrBuilder& b, Rng& rng) {
    static const int32_t OPS[] = {OP_ADD_V, OP_MUL_V, OP_MAX_V, OP_MIN_V};
    return SameOpcodeChain(b, rng, OPS, 4, true);
}
IRInst* IntegerChain(IrBuilder& b, Rng& rng) {
    static const int32_t OPS[] = {OP_ADDi, OP_ANDi, OP_ORi, OP_XORi, OP_MAXi, OP_MINui};
    return SameOpcodeChain(b, rng, OPS, 6, false);
}
// MULADD_V(MUL_V chain, MUL_V chain or input, c).
IRInst* MulAddOfChains(IrBuilder& b, Rng& rng) {
    IRInst* left = ChainBelow(b, rng, OP_MUL_V, 2 + Pick(rng, 5), true);
    IRInst* right = Chance(rng, 30) ? ChainBelow(b, rng, OP_MUL_V, 2, true) : In(b, rng);
    IRInst* ma = Chance(rng, 50) ? b.Op(OP_MULADD_V, {left, right, In(b, rng)}) : b.Op(OP_MULADD_V, {right, left, In(b, rng)});
    for (int32_t i = 1; i <= 3; ++i) {
        if (ma->SourceDef(i) != left) Modifiers(ma, i, rng);
        if (ma->SourceDef(i) != left) ma->SetSwizzle(i, AnySwizzle(rng));
    }
    OutputModifiers(ma, rng);
    MaybePartial(b, ma, rng);
    b.Export(ma, 0);
    return ma;
}

// if (a <kind> b) { export an input } else { export a literal }: the branch taken is what the
// program computes.
IRInst* IfOf(IrBuilder& b, Rng& rng, IRInst* x, IRInst* y) {
    IfHeaderBlock* h = b.BeginIf(Pick(rng, 6), x, y);
    IRInst* c = h->condition;
    for (int32_t i = 1; i <= 2; ++i) c->SetSwizzle(i, static_cast<uint32_t>(Pick(rng, 4)) * 0x01010101u);
    b.Export(In(b, rng), 0);
    b.Else();
    b.Export(b.Literal(Word(rng), Word(rng), Word(rng), Word(rng)), 0);
    b.EndIf();
    return c;
}

// IR_CMP2 of a CND of two literals and a literal, either way round.
IRInst* CompareOfSelect(IrBuilder& b, Rng& rng) {
    static const int32_t SELECTS[] = {OP_CNDE_V, OP_CNDGE_V, OP_CNDGT_V};
    IRInst* sel = b.Op(PickOf(rng, SELECTS), {In(b, rng), b.Literal(Word(rng)), b.Literal(Word(rng))});
    sel->SetSwizzle(1, AnySwizzle(rng));
    Modifiers(sel, 1, rng);
    if (Chance(rng, 20)) sel->outputShift = Pick(rng, 3) - 1;
    if (Chance(rng, 15)) sel->saturate = 1;
    MaybePartial(b, sel, rng);
    IRInst* k = b.Literal(Chance(rng, 30) ? 0u : Word(rng));
    IRInst* c = Chance(rng, 50) ? IfOf(b, rng, sel, k) : IfOf(b, rng, k, sel);
    for (int32_t i = 1; i <= 2; ++i) Modifiers(c, i, rng);
    return c;
}

// IR_CMP2 of a value and +-0.0, either way round; the value one of the operations that can be
// negated in place (or not), read once or twice, in the block before the compare or not.
IRInst* CompareWithZero(IrBuilder& b, Rng& rng) {
    static const int32_t OPS[] = {OP_ADD_V, OP_MUL_V, OP_MULADD_V, OP_DOT3_V, OP_DOT4_V, OP_DOT2ADD_V, OP_MOV_V, OP_MAX_V};
    const int32_t op = PickOf(rng, OPS);
    IRInst* l = op == OP_MOV_V ? b.Op(op, {In(b, rng)})
                : (op == OP_MULADD_V || op == OP_DOT2ADD_V) ? b.Op(op, {In(b, rng), In(b, rng), In(b, rng)})
                                                           : b.Op(op, {In(b, rng), In(b, rng)});
    for (int32_t i = 1; i <= l->SourceCount(); ++i) {
        l->SetSwizzle(i, AnySwizzle(rng));
        Modifiers(l, i, rng);
    }
    if (Chance(rng, 20)) l->outputShift = Pick(rng, 3) - 1;
    if (Chance(rng, 10)) l->saturate = 1;
    MaybePartial(b, l, rng);
    if (Chance(rng, 25)) b.Export(l, 1);
    IRInst* zero = b.Literal(Chance(rng, 50) ? 0u : 0x80000000u);
    IRInst* c = Chance(rng, 80) ? IfOf(b, rng, l, zero) : IfOf(b, rng, zero, l);
    Modifiers(c, c->SourceDef(1) == l ? 1 : 2, rng);
    if (Chance(rng, 30)) c->SetSwizzle(c->SourceDef(1) == l ? 1 : 2, PickOf(rng, (const uint32_t[]){0u, 0x03030303u}));
    return c;
}

// IR_CMP2 of two values, or of a value and a literal, with modifiers.
IRInst* CompareOfTwoValues(IrBuilder& b, Rng& rng) {
    IRInst* x = Chance(rng, 50) ? In(b, rng) : b.Op(OP_ADD_V, {In(b, rng), In(b, rng)});
    IRInst* y = Chance(rng, 25) ? b.Literal(Word(rng)) : In(b, rng);
    IRInst* c = IfOf(b, rng, x, y);
    for (int32_t i = 1; i <= 2; ++i) Modifiers(c, i, rng);
    if (Chance(rng, 30)) c->SetSwizzle(2, c->Swizzle(1));
    return c;
}

bool RepeatCompareOfSelect(IRInst* inst, CFG*, Compiler* compiler) {
    bool fired = false;
    while (scCompareOfConstantSelect(inst, compiler)) fired = true;
    return fired;
}

// ADD(DOT3_V(a, b).r, c.s), either way round, the dot read once or twice.
IRInst* Dot3PlusScalar(IrBuilder& b, Rng& rng) {
    IRInst* dot = b.Op(OP_DOT3_V, {In(b, rng), In(b, rng)});
    for (int32_t i = 1; i <= 2; ++i) {
        dot->SetSwizzle(i, AnySwizzle(rng));
        Modifiers(dot, i, rng);
    }
    IRInst* add = Swap(b, OP_ADD_V, dot, In(b, rng), rng);
    for (int32_t i = 1; i <= 2; ++i) add->SetSwizzle(i, static_cast<uint32_t>(Pick(rng, 4)) * 0x01010101u);
    Modifiers(add, 3 - SideOf(add, dot), rng);
    OutputModifiers(add, rng);
    MaybePartial(b, add, rng);
    b.Export(add, 0);
    if (Chance(rng, 15)) b.Export(dot, 1);
    return add;
}

// Two computations of one ADD_V or MUL_V (sources in order or crossed, now and then differing in a
// read, a mask or the previous value): in one block either way round, or on the two sides of an if
// with a phi of both in the footer. The case's instruction is the first; the second is kept here.
IRInst* g_duplicate = nullptr;
IRInst* DuplicatePair(IrBuilder& b, Rng& rng) {
    const int32_t op = Chance(rng, 50) ? OP_ADD_V : OP_MUL_V;
    IRInst* x = In(b, rng);
    IRInst* y = In(b, rng);
    const uint32_t s1 = AnySwizzle(rng), s2 = AnySwizzle(rng);
    const bool n1 = Chance(rng, 30), n2 = Chance(rng, 30);
    const bool crossed = Chance(rng, 40), differs = Chance(rng, 15);
    const int32_t shift = Chance(rng, 20) ? 1 : 0;
    auto make = [&](bool second) {
        const bool swap = second && crossed;
        IRInst* i = swap ? b.Op(op, {y, x}) : b.Op(op, {x, y});
        i->SetSwizzle(swap ? 2 : 1, s1);
        i->SetSwizzle(swap ? 1 : 2, s2);
        i->SetSourceNeg(swap ? 2 : 1, n1);
        i->SetSourceNeg(swap ? 1 : 2, n2);
        i->outputShift = shift;
        if (second && differs) {
            switch (Pick(rng, 3)) {
            case 0: i->SetSourceNeg(1, !i->SourceNeg(1)); break;
            case 1: i->ops[0].select = SC_MASK_X; break;
            default: i->SetSwizzle(2, i->Swizzle(2) ^ 0x01000000u); break;
            }
        }
        return i;
    };
    IRInst* k;
    if (Chance(rng, 50)) {
        IRInst* first = make(false);
        IRInst* second = make(true);
        const bool kFirst = Chance(rng, 50);
        k = kFirst ? first : second;
        g_duplicate = kFirst ? second : first;
        b.Export(first, 0);
        b.Export(second, 1);
    } else {
        b.BeginIf(Pick(rng, 6), In(b, rng), In(b, rng));
        k = make(false);
        b.Export(k, 0);
        b.Else();
        g_duplicate = make(true);
        b.Export(g_duplicate, 0);
        b.EndIf();
        b.Export(b.Phi(k, g_duplicate), 1);
    }
    return k;
}

bool MergeDuplicate(IRInst* k, CFG* cfg, Compiler*) {
    cfg->ComputeDominators();
    return scMergeDuplicateInstr(k, g_duplicate, cfg);
}

// A move of a computation: one channel of a one-channel result into another channel, or a partial
// move over a previous value with either side a single-use computation.
IRInst* MoveOfComputation(IrBuilder& b, Rng& rng) {
    static const int32_t OPS[] = {OP_ADD_V, OP_MUL_V, OP_MAX_V, OP_DOT3_V, OP_RECIP_IEEE, OP_CNDGE_V};
    static const uint32_t ONE_CHANNEL[] = {SC_MASK_X, SC_MASK_Y, SC_MASK_Z, SC_MASK_W};
    auto op = [&]() {
        const int32_t o = PickOf(rng, OPS);
        IRInst* i = o == OP_RECIP_IEEE ? b.Op(o, {In(b, rng)})
                    : o == OP_CNDGE_V  ? b.Op(o, {In(b, rng), In(b, rng), In(b, rng)})
                                       : b.Op(o, {In(b, rng), In(b, rng)});
        for (int32_t k = 1; k <= i->SourceCount(); ++k) {
            i->SetSwizzle(k, AnySwizzle(rng));
            Modifiers(i, k, rng);
        }
        OutputModifiers(i, rng);
        return i;
    };
    IRInst* move;
    if (Chance(rng, 50)) {
        IRInst* d = op();
        d->ops[0].select = PickOf(rng, ONE_CHANNEL);
        move = b.Op(OP_MOV_V, {d});
        move->ops[0].select = PickOf(rng, ONE_CHANNEL);
        const uint32_t at = Chance(rng, 90) ? static_cast<uint32_t>(scSingleWrittenChannel(d->ops[0].select)) : Pick(rng, 4);
        move->SetSwizzle(1, at * 0x01010101u);
        if (Chance(rng, 30)) {
            IRInst* prev = In(b, rng);
            prev->Unlink();
            move->block->InsertBefore(move, prev);
            b.PartialWrite(move, move->ops[0].select, prev, Chance(rng, 70) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
        }
        if (Chance(rng, 15)) b.Export(d, 1);
    } else {
        IRInst* s = op();
        IRInst* d = op();
        static const uint32_t MASKS[] = {SC_MASK_X, SC_MASK_W, 0x01000100u, 0x00010001u, 0x00000100u};
        move = b.Op(OP_MOV_V, {d});
        b.PartialWrite(move, PickOf(rng, MASKS), s, Chance(rng, 80) ? SC_SWIZZLE_IDENTITY : Permutation(rng));
        if (Chance(rng, 15)) move->SetSwizzle(1, Permutation(rng));
        if (Chance(rng, 30)) b.Export(Chance(rng, 50) ? d : s, 1);
    }
    b.Export(move, 0);
    return move;
}

// With the target flags and the option that let a read swizzle go into a texture fetch.
bool PushSwizzle(IRInst* inst, CFG* cfg, Compiler* compiler) {
    auto* tc = static_cast<IrTestCompiler*>(scIRContext(compiler));
    tc->targetFlags |= 0x1800u;
    tc->options.set(67);
    return scPeepPushSwizzleIntoDef(inst, 1, cfg);
}

bool FoldMoveIntoDef(IRInst* inst, CFG* cfg, Compiler*) {
    bool flag = true;
    return scPeepFoldMoveIntoDef(inst, cfg, &flag);
}

// A reader U of a move M: M of an input (read with modifiers) or of a computation, now and then a
// partial write over a move of the same value, over that value itself, or over a write S that
// itself lies over the move's source; U reads M as a source (ADD_V, an export, a store address) or
// as its previous value.
IRInst* g_moveUser = nullptr;
int32_t g_moveOperand = 0;
IRInst* ReaderOfMove(IrBuilder& b, Rng& rng) {
    IRInst* l = Chance(rng, 50) ? In(b, rng) : b.Op(OP_MUL_V, {In(b, rng), In(b, rng)});
    IRInst* m = b.Op(OP_MOV_V, {l});
    m->SetSwizzle(1, Chance(rng, 50) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    Modifiers(m, 1, rng);
    if (Chance(rng, 10)) m->outputShift = 1;
    static const uint32_t MASKS[] = {SC_MASK_X, SC_MASK_W, 0x01000100u, 0x00010001u};
    const int32_t shape = Pick(rng, 4);
    if (shape == 1) {
        IRInst* h = b.Op(OP_MOV_V, {l});
        h->SetSwizzle(1, AnySwizzle(rng));
        h->Operand(1).modifiers = m->Operand(1).modifiers;
        h->Unlink();
        m->block->InsertBefore(m, h);
        if (Chance(rng, 30)) h->ops[0].select = SC_MASK_Y;
        b.PartialWrite(m, PickOf(rng, MASKS), h, Chance(rng, 70) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    } else if (shape == 2) {
        b.PartialWrite(m, PickOf(rng, MASKS), l, Chance(rng, 70) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    } else if (shape == 3) {
        // S writes y over l; M writes x of l over S: M is S.
        IRInst* sv = b.Op(OP_ADD_V, {In(b, rng), In(b, rng)});
        sv->Unlink();
        m->block->InsertBefore(m, sv);
        b.PartialWrite(sv, SC_MASK_Y, l);
        m->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        if (Chance(rng, 80)) m->Operand(1).modifiers = 0;
        b.PartialWrite(m, Chance(rng, 80) ? SC_MASK_X : 0x01010000u, sv);
    }
    IRInst* u;
    if (Chance(rng, 25)) {
        u = b.Op(OP_ADD_V, {In(b, rng), In(b, rng)});
        b.PartialWrite(u, PickOf(rng, MASKS), m, Chance(rng, 70) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
        g_moveOperand = u->srcCount;
    } else {
        u = Swap(b, OP_ADD_V, m, In(b, rng), rng);
        g_moveOperand = SideOf(u, m);
        u->SetSwizzle(g_moveOperand, AnySwizzle(rng));
        Modifiers(u, g_moveOperand, rng);
    }
    b.Export(u, 0);
    if (Chance(rng, 20)) b.Export(m, 1);
    g_moveUser = u;
    return m;
}

bool DropRedundantMove(IRInst* m, CFG* cfg, Compiler*) {
    bool changed = false;
    return scPeepDropRedundantMove(g_moveUser, g_moveOperand, m, cfg, &changed) && changed;
}

// A move of one channel, replicated, of a multi-channel result (read once or more), with output
// modifiers on either.
// Now and then on the then side of an if, whose footer exports a phi of the move and an input: an
// instruction that takes no gradients moves there as anywhere.
IRInst* ReplicatingMoveWhere(IrBuilder& b, Rng& rng, bool inIf) {
    static const int32_t OPS[] = {OP_ADD_V, OP_MUL_V, OP_MAX_V, OP_CNDGE_V, OP_MULADD_V};
    IRInst* other = inIf ? In(b, rng) : nullptr;
    if (inIf) b.BeginIf(Pick(rng, 6), In(b, rng), In(b, rng));
    const int32_t o = PickOf(rng, OPS);
    IRInst* d = (o == OP_CNDGE_V || o == OP_MULADD_V) ? b.Op(o, {In(b, rng), In(b, rng), In(b, rng)})
                                                     : b.Op(o, {In(b, rng), In(b, rng)});
    for (int32_t k = 1; k <= d->SourceCount(); ++k) {
        d->SetSwizzle(k, AnySwizzle(rng));
        Modifiers(d, k, rng);
    }
    OutputModifiers(d, rng);
    if (Chance(rng, 20)) d->ops[0].select = 0x01000000u;  // x, y, z
    IRInst* p = b.Op(OP_MOV_V, {d});
    p->SetSwizzle(1, static_cast<uint32_t>(Pick(rng, 3)) * 0x01010101u);
    if (Chance(rng, 30)) p->ops[0].select = PickOf(rng, (const uint32_t[]){SC_MASK_X, 0x00010001u});
    OutputModifiers(p, rng);
    if (inIf) {
        b.Export(d, 1);
        b.EndIf();
        b.Export(b.Phi(p, other), 0);
        return p;
    }
    b.Export(p, 0);
    if (Chance(rng, 30)) b.Export(d, 1);
    return p;
}

IRInst* ReplicatingMove(IrBuilder& b, Rng& rng) { return ReplicatingMoveWhere(b, rng, Chance(rng, 30)); }

bool ForwardReplicateMove(IRInst* p, CFG* cfg, Compiler*) { return scPeepForwardReplicateMove(p, cfg); }

// A partial write over, or of, a move of a literal (the target inlines 0.0 and 1.0 only): a move
// of a literal over a computation, over a MIX, or over another literal move; a computation over a
// literal move. Read by an ADD_V.
IRInst* PartialOverLiteral(IrBuilder& b, Rng& rng) {
    static const uint32_t MASKS[] = {SC_MASK_X, SC_MASK_W, 0x01000100u, 0x00010001u};
    static const uint32_t LITERALS[] = {0u, 0x3f800000u, 0x3f800000u, 0x40000000u};
    auto literalMove = [&]() {
        IRInst* mv = b.Op(OP_MOV_V, {b.Literal(PickOf(rng, LITERALS), PickOf(rng, LITERALS), 0u, 0x3f800000u)});
        if (Chance(rng, 50)) mv->SetSwizzle(1, AnySwizzle(rng));
        return mv;
    };
    IRInst* i;
    const int32_t shape = Pick(rng, 4);
    if (shape == 3) {
        IRInst* p = literalMove();
        i = b.Op(OP_ADD_V, {In(b, rng), In(b, rng)});
        Modifiers(i, 1, rng);
        b.PartialWrite(i, PickOf(rng, MASKS), p, Chance(rng, 85) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    } else {
        IRInst* p;
        if (shape == 0) {
            p = b.Op(OP_MUL_V, {In(b, rng), In(b, rng)});
        } else if (shape == 1) {
            p = b.Op(OP_MIX, {In(b, rng), b.Literal(PickOf(rng, LITERALS))});
            p->SetSwizzle(1, 0x04040100u);
            p->SetSwizzle(2, 0x03020404u);
        } else {
            p = literalMove();
        }
        i = literalMove();
        i->Unlink();
        b.current->Append(i);
        b.PartialWrite(i, PickOf(rng, MASKS), p, Chance(rng, 85) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    }
    IRInst* u = Swap(b, OP_ADD_V, i, In(b, rng), rng);
    g_moveUser = u;
    g_moveOperand = SideOf(u, i);
    u->SetSwizzle(g_moveOperand, AnySwizzle(rng));
    b.Export(u, 0);
    if (Chance(rng, 20)) b.Export(i, 1);
    return i;
}

bool ForwardPartialMove(IRInst* i, CFG* cfg, Compiler*) {
    return scPeepForwardPartialMove(g_moveUser, g_moveOperand, i, cfg);
}

// u = MIX(m, literal) reading the MIX m = MIX(x, literal) through its source 1, m now and then a
// partial write.
IRInst* g_mixUser = nullptr;
IRInst* MixOfMix(IrBuilder& b, Rng& rng) {
    auto selects = [&](uint32_t taken) {
        uint32_t s = SC_SWIZZLE_NONE;
        for (uint32_t c = 0; c < 4; ++c) {
            if ((taken >> c) & 1u) s = scWithByte(s, c, static_cast<uint32_t>(Pick(rng, 4)));
        }
        return s;
    };
    const uint32_t mFirst = 1u + static_cast<uint32_t>(Pick(rng, 15));
    IRInst* m = b.Op(OP_MIX, {In(b, rng), b.Literal(Word(rng), Word(rng), Word(rng), Word(rng))});
    m->SetSwizzle(1, selects(mFirst));
    m->SetSwizzle(2, selects(~mFirst & 0xfu));
    // Now and then m writes some channels over a previous value, its selects of the others left
    // as they were (as a split leaves them).
    MaybePartial(b, m, rng);
    const uint32_t uFirst = 1u + static_cast<uint32_t>(Pick(rng, 15));
    IRInst* u = b.Op(OP_MIX, {m, b.Literal(Word(rng))});
    u->SetSwizzle(1, selects(uFirst));
    u->SetSwizzle(2, Chance(rng, 50) ? selects(~uFirst & 0xfu) : selects(0xfu));
    b.Export(u, 0);
    if (Chance(rng, 20)) b.Export(m, 1);
    g_mixUser = u;
    return m;
}

bool FoldMixSource(IRInst* m, CFG*, Compiler* compiler) { return scPeepFoldMixSource(m, g_mixUser, compiler); }

// A value read by two exports: the first one's read is given a copy and a move.
IRInst* ValueReadTwice(IrBuilder& b, Rng& rng) {
    IRInst* v = b.Op(OP_ADD_V, {In(b, rng), In(b, rng)});
    v->SetSwizzle(1, AnySwizzle(rng));
    MaybePartial(b, v, rng);
    g_moveUser = b.Export(v, 0);
    b.Export(v, 1);
    return v;
}

bool InsertCopy(IRInst* v, CFG* cfg, Compiler*) {
    scPeepInsertCopy(g_moveUser, 1, v, cfg);
    return true;
}

// A partial ADD_V, MUL_V or MULADD_V over a MIX of an input and literals (mostly 0.0 and 1.0),
// the sources read with modifiers.
IRInst* PartialOverMix(IrBuilder& b, Rng& rng) {
    static const uint32_t NEUTRAL[] = {0u, 0x80000000u, 0x3f800000u, 0x3f800000u, 0x40000000u};
    IRInst* s = b.Op(OP_MIX, {In(b, rng), b.Literal(PickOf(rng, NEUTRAL), PickOf(rng, NEUTRAL), PickOf(rng, NEUTRAL),
                                                    PickOf(rng, NEUTRAL))});
    s->SetSwizzle(1, Chance(rng, 50) ? 0x04040100u : SC_SWIZZLE_NONE);
    s->SetSwizzle(2, s->Swizzle(1) == SC_SWIZZLE_NONE ? SC_SWIZZLE_IDENTITY : 0x03020404u);
    static const int32_t OPS[] = {OP_ADD_V, OP_MUL_V, OP_MULADD_V};
    const int32_t op = PickOf(rng, OPS);
    IRInst* q = op == OP_MULADD_V ? b.Op(op, {In(b, rng), In(b, rng), In(b, rng)}) : b.Op(op, {In(b, rng), In(b, rng)});
    for (int32_t i = 1; i <= q->SourceCount(); ++i) {
        q->SetSwizzle(i, AnySwizzle(rng));
        Modifiers(q, i, rng);
    }
    OutputModifiers(q, rng);
    static const uint32_t MASKS[] = {SC_MASK_X, SC_MASK_W, 0x01000100u, 0x00010001u};
    b.PartialWrite(q, PickOf(rng, MASKS), s, Chance(rng, 60) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    b.Export(q, 0);
    return q;
}

bool MergeThroughMix(IRInst* q, CFG* cfg, Compiler*) { return scPeepMergeThroughMix(nullptr, 0, q, cfg); }

// MIX(r, literal) over a channel-wise r read once (now and then twice), the literal channels
// mostly taken.
IRInst* MixOfComputation(IrBuilder& b, Rng& rng) {
    static const int32_t OPS[] = {OP_MOV_V, OP_MAX_V, OP_MIN_V, OP_CNDGE_V, OP_ADD_V, OP_MUL_V};
    const int32_t op = PickOf(rng, OPS);
    IRInst* r = op == OP_MOV_V     ? b.Op(op, {In(b, rng)})
                : op == OP_CNDGE_V ? b.Op(op, {In(b, rng), In(b, rng), In(b, rng)})
                                   : b.Op(op, {In(b, rng), In(b, rng)});
    for (int32_t i = 1; i <= r->SourceCount(); ++i) {
        r->SetSwizzle(i, AnySwizzle(rng));
        if (Chance(rng, 20)) Modifiers(r, i, rng);
    }
    if (Chance(rng, 15)) OutputModifiers(r, rng);
    IRInst* c = b.Op(OP_MIX, {r, b.Literal(Word(rng), Word(rng), Word(rng), Word(rng))});
    const uint32_t fromR = 1u + static_cast<uint32_t>(Pick(rng, 15));
    uint32_t s1 = SC_SWIZZLE_NONE, s2 = SC_SWIZZLE_NONE;
    for (uint32_t k = 0; k < 4; ++k) {
        if ((fromR >> k) & 1u) {
            s1 = scWithByte(s1, k, static_cast<uint32_t>(Pick(rng, 4)));
        } else {
            s2 = scWithByte(s2, k, static_cast<uint32_t>(Pick(rng, 4)));
        }
    }
    c->SetSwizzle(1, s1);
    c->SetSwizzle(2, s2);
    b.Export(c, 0);
    if (Chance(rng, 10)) b.Export(r, 1);
    return c;
}

bool SplitSourceToMix(IRInst* c, CFG*, Compiler* compiler) { return scPeepSplitSourceToMix(c, compiler) != nullptr; }

bool BalanceChain(IRInst* inst, CFG*, Compiler* compiler) { return scBalanceChain(nullptr, 0, inst, compiler); }
bool BalanceMulAdd(IRInst* inst, CFG*, Compiler* compiler) {
    return scBalanceChainThroughMulAdd(nullptr, 0, inst, compiler);
}

bool ArithChain(IRInst* inst, CFG* cfg, Compiler* compiler) {
    std::string before = scDumpCFG(cfg);
    scPeepSimplifyArithChain(inst, compiler);
    return scDumpCFG(cfg) != before;
}

IRInst* KillOfSum(IrBuilder& b, Rng& rng) {
    static const int32_t KILLS[] = {OP_KILLGT_V, OP_KILLGE_V, OP_KILLNE_V};
    IRInst* add = b.Op(OP_ADD_V, {In(b, rng), In(b, rng)});
    Modifiers(add, 1, rng);
    Modifiers(add, 2, rng);
    add->SetSwizzle(2, AnySwizzle(rng));
    IRInst* kill = Swap(b, PickOf(rng, KILLS), add, b.Literal(0u), rng);
    kill->ops[0].select = SC_MASK_NONE;
    kill->SetSwizzle(SideOf(kill, add), Permutation(rng));
    Modifiers(kill, SideOf(kill, add), rng, false);
    return kill;
}

IRInst* SelectOfLiteral(IrBuilder& b, Rng& rng) {
    static const int32_t SELECTS[] = {OP_CNDE_V, OP_CNDGE_V, OP_CNDGT_V, OP_CNDGT_250};
    uint32_t w[4];
    for (uint32_t& v : w) v = IR_GEN_SPECIAL_VALUES[Pick(rng, 12)];  // not the NaN
    IRInst* cond = Chance(rng, 50) ? b.Literal(w[0]) : b.Literal(w[0], w[1], w[2], w[3]);
    if (Chance(rng, 30)) {
        // Through a MIX: x and y from the literal, z and w from an input.
        IRInst* mix = b.Op(OP_MIX, {cond, In(b, rng)});
        mix->SetSwizzle(1, 0x04040100u);
        mix->SetSwizzle(2, 0x03020404u);
        cond = mix;
    }
    IRInst* sel = b.Op(PickOf(rng, SELECTS), {cond, In(b, rng), In(b, rng)});
    sel->SetSwizzle(1, AnySwizzle(rng));
    Modifiers(sel, 1, rng);
    if (Chance(rng, 40)) sel->ops[0].select = 0x01010000u;  // x and y only
    MaybePartial(b, sel, rng);
    b.Export(sel, 0);
    return sel;
}

IRInst* Select(IrBuilder& b, Rng& rng, int32_t opcode, IRInst* cond = nullptr) {
    IRInst* sel = b.Op(opcode, {cond ? cond : In(b, rng), In(b, rng), In(b, rng)});
    for (int32_t i = 1; i <= 3; ++i) {
        sel->SetSwizzle(i, AnySwizzle(rng));
        Modifiers(sel, i, rng);
    }
    OutputModifiers(sel, rng);
    MaybePartial(b, sel, rng);
    b.Export(sel, 0);
    return sel;
}
IRInst* SelectOnEqual(IrBuilder& b, Rng& rng) { return Select(b, rng, OP_CNDE_V); }
// A literal of four words, special values (NaN and the infinities among them) more often than not.
IRInst* LiteralOfWords(IrBuilder& b, Rng& rng) {
    uint32_t w[4];
    for (uint32_t& v : w) v = Word(rng);
    return b.Literal(w[0], w[1], w[2], w[3]);
}
// The condition is an input or, more often, a literal that may hold a NaN.
IRInst* SelectOnGreater(IrBuilder& b, Rng& rng) {
    return Select(b, rng, OP_CNDGT_V, Chance(rng, 70) ? LiteralOfWords(b, rng) : nullptr);
}

// CNDGE_V(+-v, +-v, +-v) with one swizzle, now and then with an ABS somewhere.
IRInst* SelectOfOneValue(IrBuilder& b, Rng& rng) {
    IRInst* v = In(b, rng);
    IRInst* sel = b.Op(OP_CNDGE_V, {v, v, v});
    uint32_t s = AnySwizzle(rng);
    for (int32_t i = 1; i <= 3; ++i) {
        sel->SetSwizzle(i, s);
        sel->SetSourceNeg(i, Chance(rng, 50));
        sel->SetSourceAbs(i, Chance(rng, 8));
    }
    OutputModifiers(sel, rng);
    MaybePartial(b, sel, rng);
    b.Export(sel, 0);
    return sel;
}

// A move reading with NEG or ABS an operation that passes sign and magnitude on, now and then
// written in part over another such operation.
IRInst* SimpleValueOp(IrBuilder& b, Rng& rng) {
    IRInst* r;
    switch (Pick(rng, 5)) {
    case 0: r = b.Op(OP_MUL_V, {In(b, rng), Chance(rng, 20) ? b.Literal(0u) : In(b, rng)}); break;
    case 1: r = Swap(b, OP_ADD_V, In(b, rng), b.Literal(Chance(rng, 50) ? 0u : 0x80000000u), rng); break;
    case 2: r = b.Op(OP_CNDGE_V, {In(b, rng), In(b, rng), In(b, rng)}); break;
    case 3: r = b.Op(OP_RECIP_IEEE, {In(b, rng)}); break;
    default: r = b.Op(OP_MOV_V, {Chance(rng, 30) ? b.Literal(Word(rng), Word(rng), Word(rng), Word(rng)) : In(b, rng)});
    }
    for (int32_t i = 1; i <= r->SourceCount(); ++i) {
        if (!r->SourceDef(i)->IsLiteralLoad()) r->SetSwizzle(i, AnySwizzle(rng));
        Modifiers(r, i, rng);
    }
    if (Chance(rng, 20)) r->outputShift = Pick(rng, 3) - 1;
    if (Chance(rng, 30)) {
        IRInst* prev = b.Op(OP_MUL_V, {In(b, rng), In(b, rng)});
        Modifiers(prev, 1, rng);
        prev->Unlink();
        r->block->InsertBefore(r, prev);
        b.PartialWrite(r, SC_MASK_X, prev, SC_SWIZZLE_IDENTITY);
    }
    IRInst* move = b.Op(OP_MOV_V, {r});
    move->SetSwizzle(1, AnySwizzle(rng));
    move->SetSourceAbs(1, Chance(rng, 50));
    move->SetSourceNeg(1, !move->SourceAbs(1) || Chance(rng, 50));
    OutputModifiers(move, rng);
    b.Export(move, 0);
    return move;
}

// CNDGE_V(CNDGE_V(c, l2, l3), a, b) with scalar literals, modifiers and output modifiers.
IRInst* SelectOfConstantSelect(IrBuilder& b, Rng& rng) {
    IRInst* inner = b.Op(OP_CNDGE_V, {In(b, rng), b.Literal(Word(rng)), b.Literal(Word(rng))});
    inner->SetSwizzle(1, AnySwizzle(rng));
    for (int32_t i = 1; i <= 3; ++i) Modifiers(inner, i, rng);
    OutputModifiers(inner, rng);
    IRInst* outer = b.Op(OP_CNDGE_V, {inner, In(b, rng), In(b, rng)});
    for (int32_t i = 1; i <= 3; ++i) {
        outer->SetSwizzle(i, AnySwizzle(rng));
        Modifiers(outer, i, rng);
    }
    MaybePartial(b, outer, rng);
    b.Export(outer, 0);
    if (Chance(rng, 20)) b.Export(inner, 1);
    return outer;
}

// CNDGE_V(+-x +-0.5, a, b): every sign pattern, so that the half-threshold rule both fires and
// declines; x now and then through a swizzle and read by a second user.
IRInst* SelectOnHalfThreshold(IrBuilder& b, Rng& rng) {
    IRInst* x = In(b, rng);
    IRInst* add = Swap(b, OP_ADD_V, x, b.Literal(HALF), rng);
    for (int32_t i = 1; i <= 2; ++i) add->SetSourceNeg(i, Chance(rng, 50));
    if (Chance(rng, 10)) add->SetSourceAbs(SideOf(add, x), true);
    if (Chance(rng, 50)) add->SetSwizzle(SideOf(add, x), AnySwizzle(rng));
    IRInst* sel = b.Op(OP_CNDGE_V, {add, In(b, rng), In(b, rng)});
    for (int32_t i = 1; i <= 3; ++i) sel->SetSwizzle(i, AnySwizzle(rng));
    sel->SetSourceNeg(1, Chance(rng, 50));
    if (Chance(rng, 10)) sel->SetSourceAbs(1, true);
    MaybePartial(b, sel, rng);
    b.Export(sel, 0);
    if (Chance(rng, 20)) b.Export(add, 1);
    return sel;
}

// MULADD_V(u, v, p) writing one channel (the others from an input), p a MUL_V of the same two
// values (straight or crossed) or a DOT2ADD_V of them plus +-0.0, now and then of another value or
// with other modifiers, so that the pairing both fires and declines.
IRInst* MulAddOfPairedProduct(IrBuilder& b, Rng& rng, bool dot2) {
    static const uint32_t MASKS[] = {SC_MASK_X, SC_MASK_Z, SC_MASK_W};
    IRInst* u = In(b, rng);
    IRInst* v = In(b, rng);
    IRInst* pu = Chance(rng, 15) ? In(b, rng) : u;
    IRInst* p = dot2 ? b.Op(OP_DOT2ADD_V, {pu, v, b.Literal(Chance(rng, 50) ? 0u : 0x80000000u)})
                     : Swap(b, OP_MUL_V, pu, v, rng);
    for (int32_t i = 1; i <= 2; ++i) p->SetSwizzle(i, AnySwizzle(rng));
    IRInst* m = b.Op(OP_MULADD_V, {u, v, p});
    for (int32_t i = 1; i <= 3; ++i) m->SetSwizzle(i, AnySwizzle(rng));
    const bool neg = Chance(rng, 40);
    m->SetSourceNeg(1, neg);
    p->SetSourceNeg(p->SourceDef(1) == pu ? 1 : 2, Chance(rng, 80) ? neg : !neg);
    if (Chance(rng, 10)) p->outputShift = 1;
    if (Chance(rng, 10)) m->SetSourceNeg(3, true);
    OutputModifiers(m, rng);
    IRInst* prev = In(b, rng);
    prev->Unlink();
    m->block->InsertBefore(m, prev);
    b.PartialWrite(m, PickOf(rng, MASKS), prev, SC_SWIZZLE_IDENTITY);
    b.Export(m, 0);
    if (Chance(rng, 20)) b.Export(p, 1);
    return m;
}
IRInst* MulAddOfTwoProducts(IrBuilder& b, Rng& rng) { return MulAddOfPairedProduct(b, rng, false); }
IRInst* MulAddOfProductAndDot2(IrBuilder& b, Rng& rng) { return MulAddOfPairedProduct(b, rng, true); }

// OP(o, OP(s, d)) with o a scalar literal and s, d inputs or scalar literals, replicated or not:
// ADD_V, MUL_V, or MULADD_V over a MUL_V factor.
IRInst* NestedWithLiteral(IrBuilder& b, Rng& rng) {
    static const int32_t OPS[] = {OP_ADD_V, OP_MUL_V, OP_MULADD_V};
    const int32_t op = PickOf(rng, OPS);
    const int32_t inner = op == OP_MULADD_V ? OP_MUL_V : op;
    // Moderate literals: re-associating with FLT_MAX or a denormal moves where a product
    // overflows or flushes to zero, which is not what the rule is judged on.
    auto moderate = [&]() { return (rng() & 0x80000000u) | (118u + rng() % 18) << 23 | (rng() & 0x7fffffu); };
    auto operand = [&]() { return Chance(rng, 35) ? b.Literal(moderate()) : In(b, rng); };
    IRInst* r = b.Op(inner, {operand(), operand()});
    for (int32_t j = 1; j <= 2; ++j) {
        r->SetSwizzle(j, Chance(rng, 60) ? static_cast<uint32_t>(Pick(rng, 4)) * 0x01010101u : AnySwizzle(rng));
        Modifiers(r, j, rng);
    }
    IRInst* o = b.Literal(moderate());
    IRInst* inst = op != OP_MULADD_V ? Swap(b, op, o, r, rng)
                   : Chance(rng, 50)   ? b.Op(op, {o, r, In(b, rng)})
                                       : b.Op(op, {r, o, In(b, rng)});
    Modifiers(inst, SideOf(inst, r), rng, op != OP_ADD_V);
    inst->SetSwizzle(SideOf(inst, r), AnySwizzle(rng));
    inst->SetSwizzle(3 - SideOf(inst, r), Chance(rng, 90) ? static_cast<uint32_t>(Pick(rng, 4)) * 0x01010101u : AnySwizzle(rng));
    Modifiers(inst, 3 - SideOf(inst, r), rng);
    OutputModifiers(inst, rng);
    MaybePartial(b, inst, rng);
    b.Export(inst, 0);
    return inst;
}

bool ReassocLiteral(IRInst* inst, CFG*, Compiler* compiler) {
    const bool add = inst->Opcode() == OP_ADD_V;
    const int32_t i = inst->SourceDef(1) && !inst->SourceDef(1)->IsLiteralLoad() ? 1 : 2;
    return scReassocLiteral(inst, i, !add, add, compiler);
}

// A saturating or shifted move of an arithmetic result, now and then a partial write.
IRInst* ModifiedMove(IrBuilder& b, Rng& rng) {
    static const int32_t OPS[] = {OP_ADD_V, OP_MUL_V, OP_MAX_V};
    IRInst* r = b.Op(PickOf(rng, OPS), {In(b, rng), In(b, rng)});
    Modifiers(r, 1, rng);
    OutputModifiers(r, rng);
    MaybePartial(b, r, rng);
    IRInst* move = b.Op(OP_MOV_V, {r});
    move->SetSwizzle(1, AnySwizzle(rng));
    Modifiers(move, 1, rng);
    move->outputShift = Pick(rng, 5) - 2;
    move->saturate = Chance(rng, 50);
    b.Export(move, 0);
    if (Chance(rng, 15)) b.Export(r, 1);
    return move;
}

bool PushOutputModifiers(IRInst* inst, CFG* cfg, Compiler*) {
    std::string before = scDumpCFG(cfg);
    scPeepPushOutputModifiers(inst, cfg);
    return scDumpCFG(cfg) != before;
}

IRInst* CompareOfTwo(IrBuilder& b, Rng& rng) {
    static const int32_t SETS[] = {OP_SETE_V, OP_SETGT_V, OP_SETGE_V, OP_SETNE_V};
    // Inputs, or literals that may hold NaNs and infinities of both signs.
    auto operand = [&]() { return Chance(rng, 75) ? LiteralOfWords(b, rng) : In(b, rng); };
    IRInst* x = operand();
    IRInst* set = b.Op(PickOf(rng, SETS), {x, operand()});
    for (int32_t i = 1; i <= 2; ++i) {
        set->SetSwizzle(i, AnySwizzle(rng));
        Modifiers(set, i, rng);
    }
    if (Chance(rng, 30)) set->ops[0].select = 0x00010100u;  // x and z
    MaybePartial(b, set, rng);
    b.Export(set, 0);
    return set;
}

IRInst* LodFetch(IrBuilder& b, Rng& rng) {
    static const int32_t FETCHES[] = {OP_FETCHTEXTURELOD, OP_SAMPLE_L, OP_Sample_l_ca};
    static const uint32_t LODS[] = {0u, 0x80000000u, 0u, ONE, HALF};
    uint32_t lod = PickOf(rng, LODS);
    IRInst* where;
    if (Chance(rng, 50)) {
        // The LOD channel written over the coordinates by a move of a literal.
        IRInst* coordinates = In(b, rng);
        where = b.Op(OP_MOV_V, {b.Literal(0u, 0u, 0u, lod)});
        b.PartialWrite(where, SC_MASK_W, coordinates);
    } else {
        where = b.Op(OP_MOV_V, {b.Literal(Word(rng), Word(rng), Word(rng), lod)});
    }
    IRInst* fetch = b.Op(PickOf(rng, FETCHES), {where});
    fetch->payload[PW_RESOURCE_INDEX] = static_cast<uint32_t>(Pick(rng, 3));
    MaybePartial(b, fetch, rng);
    b.Export(fetch, 0);
    return fetch;
}

// A texture fetch read by a move (now and then by an ADD_V) through a random swizzle; now and then
// the fetch has a second reader or its fetch swizzle is not the identity already.
IRInst* SwizzledFetchRead(IrBuilder& b, Rng& rng) {
    static const int32_t FETCHES[] = {OP_FETCHTEXTURELOD, OP_SAMPLE_L, OP_SAMPLE_LZ};
    IRInst* fetch = b.Op(PickOf(rng, FETCHES), {In(b, rng)});
    fetch->payload[PW_RESOURCE_INDEX] = static_cast<uint32_t>(Pick(rng, 3));
    if (Chance(rng, 20)) fetch->payload[PW_FETCH_SWIZZLE] = 0x00010203u;
    IRInst* reader = Chance(rng, 70) ? b.Op(OP_MOV_V, {fetch}) : b.Op(OP_ADD_V, {fetch, In(b, rng)});
    reader->SetSwizzle(1, AnySwizzle(rng));
    // A partial move reading the fetch in its own channels only: the fetch can take its place.
    if (reader->Opcode() == OP_MOV_V && Chance(rng, 40)) {
        static const uint32_t MASKS[] = {SC_MASK_X, SC_MASK_W, 0x01000100u, 0x00010001u, 0x00000100u};
        IRInst* prev = In(b, rng);
        prev->Unlink();
        reader->block->InsertBefore(reader, prev);
        b.PartialWrite(reader, PickOf(rng, MASKS), prev, AnySwizzle(rng));
        reader->SetSwizzle(1, scSwizzleClearUnflagged(reader->Swizzle(1), scMaskToFlags(reader->ops[0].select)));
    }
    if (Chance(rng, 15)) b.Export(fetch, 1);
    b.Export(reader, 0);
    return reader;
}

IRInst* LiteralSum(IrBuilder& b, Rng& rng) {
    static const int32_t OPS[] = {OP_ADD_V, OP_MUL_V, OP_ADD};
    IRInst* lit[2];
    for (IRInst*& l : lit) {
        l = Chance(rng, 40) ? b.Literal(Word(rng)) : b.Literal(Word(rng), Word(rng), Word(rng), Word(rng));
    }
    IRInst* op = b.Op(PickOf(rng, OPS), {lit[0], lit[1]});
    for (int32_t i = 1; i <= 2; ++i) {
        op->SetSwizzle(i, AnySwizzle(rng));
        Modifiers(op, i, rng);
    }
    if (Chance(rng, 40)) op->ops[0].select = 0x00010001u;  // y and w
    OutputModifiers(op, rng);
    MaybePartial(b, op, rng);
    b.Export(op, 0);
    return op;
}

const int32_t DX10_SETS[] = {OP_SETE_DX10, OP_SETGT_DX10, OP_SETGE_DX10, OP_SETNE_DX10};
const int32_t MASK_SETS[] = {OP_SETE_DX10, OP_SETGT_DX10, OP_SETGE_DX10, OP_SETNE_DX10, OP_SETEi,
                             OP_SETGTi, OP_SETGEi, OP_SETNEi, OP_SETGTui, OP_SETGEui};

IRInst* MaskCompare(IrBuilder& b, Rng& rng, const int32_t* ops, int32_t n) {
    IRInst* p = b.Op(ops[Pick(rng, n)], {In(b, rng), In(b, rng)});
    p->SetSwizzle(2, AnySwizzle(rng));
    return p;
}

IRInst* AndOfCompareAndOne(IrBuilder& b, Rng& rng) {
    IRInst* p = MaskCompare(b, rng, DX10_SETS, 4);
    IRInst* a = b.Op(OP_ANDi, {p, b.Literal(ONE, SC_LIT_INT)});
    a->SetSwizzle(1, AnySwizzle(rng));
    if (Chance(rng, 30)) a->ops[0].select = 0x01000001u;  // y and w
    MaybePartial(b, a, rng);
    b.Export(a, 0);
    return a;
}

IRInst* MaskEqualsAllOnes(IrBuilder& b, Rng& rng) {
    IRInst* p = MaskCompare(b, rng, MASK_SETS, 10);
    IRInst* e = Swap(b, OP_SETEi, p, b.Literal(0xffffffffu, SC_LIT_INT), rng);
    e->SetSwizzle(SideOf(e, p), AnySwizzle(rng));
    MaybePartial(b, e, rng);
    b.Export(e, 0);
    return e;
}

IRInst* KillOfMask(IrBuilder& b, Rng& rng) {
    IRInst* p = MaskCompare(b, rng, MASK_SETS, 10);
    IRInst* k = b.Op(OP_KILLNE_INT, {p, b.Literal(0u, SC_LIT_INT)});
    k->SetSwizzle(1, AnySwizzle(rng));
    return k;
}

IRInst* BranchOnCompare(IrBuilder& b, Rng& rng) {
    static const int32_t FLOAT_SETS[] = {OP_SETE_V, OP_SETGT_V, OP_SETGE_V, OP_SETNE_V};
    bool dx10 = Chance(rng, 50);
    IRInst* p = dx10 ? MaskCompare(b, rng, DX10_SETS, 4) : MaskCompare(b, rng, FLOAT_SETS, 4);
    // DX10 masks are tested against integer zero (kind 7), float results against 0.0 (kinds 0, 1).
    IfHeaderBlock* h = b.BeginIf(dx10 ? 7 : Pick(rng, 2), p, nullptr);
    h->condition->SetSwizzle(1, static_cast<uint32_t>(Pick(rng, 4)) * 0x01010101u);
    b.Export(In(b, rng), 0);
    b.Else();
    b.Export(b.Literal(Word(rng)), 0);
    b.EndIf();
    return h->condition;
}

// ADD_V(x, x), MUL_V(x, +-2^k) or MULADD_V(2.0, y, +-1.0), now and then shifted already.
IRInst* ScaledByPowerOfTwo(IrBuilder& b, Rng& rng) {
    static const uint32_t SCALES[] = {0x3e000000u, QUARTER, HALF, TWO, 0x40800000u, 0x41000000u, 0x41800000u, ONE};
    IRInst* x = In(b, rng);
    IRInst* p;
    int32_t form = Pick(rng, 3);
    if (form == 0) {
        p = b.Op(OP_ADD_V, {x, x});
        uint32_t s = AnySwizzle(rng);
        p->SetSwizzle(1, s);
        p->SetSwizzle(2, s);
        Modifiers(p, 1, rng);
        p->Operand(2).modifiers = p->Operand(1).modifiers;
    } else if (form == 1) {
        uint32_t scale = PickOf(rng, SCALES) | (Chance(rng, 30) ? 0x80000000u : 0u);
        p = Swap(b, OP_MUL_V, x, b.Literal(scale), rng);
        Modifiers(p, SideOf(p, x), rng);
        p->SetSwizzle(SideOf(p, x), AnySwizzle(rng));
    } else {
        p = Swap(b, OP_MULADD_V, b.Literal(TWO), x, rng);
        b.Source(p, 3, b.Literal(Chance(rng, 50) ? ONE : MINUS_ONE), SC_SWIZZLE_IDENTITY, false);
        Modifiers(p, 1, rng);
        Modifiers(p, 2, rng);
        p->SetSwizzle(SideOf(p, x), AnySwizzle(rng));
    }
    OutputModifiers(p, rng);
    MaybePartial(b, p, rng);
    b.Export(p, 0);
    return p;
}

bool Combine(IRInst* inst, CFG*, Compiler* compiler) { return scCombineWithSource(inst->desc, inst, compiler); }

// ---- the folds of the descriptors, applied as value numbering applies them ----

struct FoldOpcode {
    int32_t opcode;
    int32_t sources;
    bool integer;  // literal words drawn as integers
};
const FoldOpcode FOLD_OPCODES[] = {
    {OP_ADD_V, 2, false}, {OP_ADD, 2, false}, {OP_MUL_V, 2, false}, {OP_scalar_MUL, 2, false},
    {OP_MUL_IEEE, 2, false}, {OP_MULADD_V, 3, false}, {OP_MAX_V, 2, false}, {OP_MIN_V, 2, false},
    {OP_MOV_V, 1, false}, {OP_FLOOR_V, 1, false}, {OP_FRACT_V, 1, false}, {OP_EXP, 1, false},
    {OP_LOG_CLAMP, 1, false}, {OP_LOG_IEEE, 1, false}, {OP_RECIP_CLAMP, 1, false}, {OP_RECIP_FF, 1, false},
    {OP_RECIP_IEEE, 1, false}, {OP_RECIPSQRT_CLAMP, 1, false}, {OP_RECIPSQRT_FF, 1, false},
    {OP_RECIPSQRT_IEEE, 1, false}, {OP_SQRT, 1, false}, {OP_SIN, 1, false}, {OP_COS, 1, false},
    {OP_CNDE_V, 3, false}, {OP_CNDGE_V, 3, false}, {OP_CNDGT_V, 3, false}, {OP_INT_TO_FLT, 1, true},
    {OP_UINT_TO_FLT, 1, true}, {OP_FLT_TO_INT, 1, false}, {OP_FLT_TO_UINT, 1, false}, {OP_SETE_V, 2, false},
    {OP_SETGT_V, 2, false}, {OP_SETGE_V, 2, false}, {OP_SETNE_V, 2, false}, {OP_SETE_DX10, 2, false},
    {OP_SETGT_DX10, 2, false}, {OP_SETGE_DX10, 2, false}, {OP_SETNE_DX10, 2, false}, {OP_SETEi, 2, true},
    {OP_SETGTi, 2, true}, {OP_SETGEi, 2, true}, {OP_SETNEi, 2, true}, {OP_SETGTui, 2, true},
    {OP_SETGEui, 2, true}, {OP_ADDi, 2, true}, {OP_SUBi, 2, true}, {OP_MULLO_INT, 2, true},
    {OP_MULLO_UINT, 2, true}, {OP_MULHI_INT, 2, true}, {OP_MULHI_UINT, 2, true}, {OP_ANDi, 2, true},
    {OP_ORi, 2, true}, {OP_XORi, 2, true}, {OP_NOTi, 1, true}, {OP_ASHR_INT, 2, true}, {OP_LSHR_INT, 2, true},
    {OP_USHR, 2, true}, {OP_LSHL_INT, 2, true}, {OP_MAXi, 2, true}, {OP_MINi, 2, true}, {OP_MAXui, 2, true},
    {OP_MINui, 2, true}, {OP_UDIV, 2, true}, {OP_UMOD, 2, true}, {OP_UMAD, 3, true}, {OP_CNDE_INT, 3, true},
    {OP_CNDGE_INT, 3, true}, {OP_CNDGT_INT, 3, true}, {OP_DOT3_V, 2, false}, {OP_DOT4_V, 2, false},
    {OP_DOT2ADD_V, 3, false}, {OP_DOT2ADD_IEEE, 3, false}, {OP_DOT4_ieee, 2, false},
};

uint32_t IntWord(Rng& rng) {
    static const uint32_t EDGES[] = {0u, 1u, 2u, 31u, 32u, 33u, 0x7fffffffu, 0x80000000u, 0xffffffffu, 0xfffffffeu};
    return Chance(rng, 50) ? PickOf(rng, EDGES) : static_cast<uint32_t>(rng());
}

IRInst* FoldCandidate(IrBuilder& b, Rng& rng) {
    const FoldOpcode& f = PickOf(rng, FOLD_OPCODES);
    IRInst* inst = b.Op(f.opcode);
    for (int32_t i = 1; i <= f.sources; ++i) {
        uint32_t w[4];
        for (uint32_t& v : w) v = f.integer ? IntWord(rng) : Word(rng);
        IRInst* lit = Chance(rng, 40) ? b.Literal(w[0], w[0], w[0], w[0], f.integer ? SC_LIT_INT : SC_LIT_FLOAT)
                                      : b.Literal(w[0], w[1], w[2], w[3], f.integer ? SC_LIT_INT : SC_LIT_FLOAT);
        b.Source(inst, i, lit, inst->Swizzle(i));
        if (Chance(rng, 50)) inst->SetSwizzle(i, AnySwizzle(rng));
        if (!f.integer) Modifiers(inst, i, rng);
    }
    // Output modifiers scale and clamp float results only.
    if (scInterpFloatResult(f.opcode) && Chance(rng, 20)) OutputModifiers(inst, rng);
    MaybePartial(b, inst, rng);
    b.Export(inst, 0);
    return inst;
}

// The word source i gives in channel c, its ABS and then NEG applied.
uint32_t SourceWord(const IRInst* inst, int32_t i, int32_t c) {
    const IRInst* lit = inst->SourceDef(i);
    uint32_t sel = inst->SwizzleByte(i, c);
    uint32_t v = sel < 4 ? lit->LiteralValue(static_cast<int32_t>(sel)) : 0u;
    if (inst->SourceAbs(i)) v &= 0x7fffffffu;
    if (inst->SourceNeg(i)) v ^= 0x80000000u;
    return v;
}

// Folds every written channel with the descriptor's slots and replaces the instruction by a move of
// the results; false (nothing changed) when a channel declines.
bool FoldWithDescriptor(IRInst* inst, CFG* cfg, Compiler* compiler) {
    const OpcodeDescriptor* desc = inst->desc;
    int32_t n = inst->SourceCount();
    bool scalar = scOpHasFlags(inst->Opcode(), OPF_SCALAR, scIRContext(compiler)->IrOpcodeTable());
    bool dot = scOpHasFlags(inst->Opcode(), OPF_DOT, scIRContext(compiler)->IrOpcodeTable()) ||
               inst->Opcode() == OP_DOT2ADD_IEEE;
    uint32_t result[4] = {0, 0, 0, 0};
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        uint32_t out = 0x7ffffffeu;
        if (dot) {
            uint32_t v[3][4] = {};
            for (int32_t i = 1; i <= n && i <= 3; ++i) {
                for (int32_t k = 0; k < 4; ++k) v[i - 1][k] = SourceWord(inst, i, k);
            }
            desc->FoldVector(&out, v[0], v[1], v[2], compiler);
        } else {
            // Scalar opcodes read source 1 at w, source 2 at x, source 3 at y.
            static const int32_t AT[4] = {0, 3, 0, 1};
            uint32_t v[4] = {};
            for (int32_t i = 1; i <= n && i <= 3; ++i) v[i] = SourceWord(inst, i, scalar ? AT[i] : c);
            if (!desc->FoldScalar(&out, v, compiler)) return false;
        }
        if (out == 0x7ffffffeu) return false;
        result[c] = out;
    }
    IRInst* load = IRInst::New(OP_IR_LOAD_CONST, compiler);
    load->SetOperandRegNumber(0, -(load->id + 1), RK_K);
    for (int32_t c = 0; c < 4; ++c) load->SetLiteralChannel(c, SC_LIT_FLOAT, result[c]);
    cfg->entryBlock->AddInitialDef(load);
    for (int32_t i = n; i >= 1; --i) scDropSource(inst, i, compiler);
    IROperand read = {};
    read.number = -1;
    read.kind = 90;
    read.def = load;
    scTakeOperand(inst, 1, read, false, false, SC_SWIZZLE_IDENTITY, compiler);
    inst->ChangeOpcode(OP_MOV_V, compiler);
    return true;
}

// Every folding opcode on every combination of the special values (and a few integers): the
// descriptor's folder and the interpreter agree wherever the interpreter defines the result.
TEST(RuleHarness, FoldersAgreeWithTheInterpreterOnEverySpecialValue) {
    HarnessCompiler tc;
    const uint32_t INTS[] = {0u, 1u, 31u, 32u, 0x7fffffffu, 0x80000000u, 0xffffffffu};
    int32_t compared = 0;
    for (const FoldOpcode& f : FOLD_OPCODES) {
        if (f.opcode == OP_DOT3_V || f.opcode == OP_DOT4_V || f.opcode == OP_DOT2ADD_V ||
            f.opcode == OP_DOT2ADD_IEEE || f.opcode == OP_DOT4_ieee) {
            continue;  // vectors: the random fold row covers them
        }
        const OpcodeDescriptor* desc = tc.IrDescriptor(f.opcode);
        std::vector<uint32_t> words(IR_GEN_SPECIAL_VALUES, IR_GEN_SPECIAL_VALUES + 13);
        if (f.integer) words.assign(INTS, INTS + 7);
        size_t n = words.size(), combos = f.sources == 1 ? n : f.sources == 2 ? n * n : n * n * n;
        for (size_t k = 0; k < combos; ++k) {
            uint32_t v[4] = {0, words[k % n], words[k / n % n], words[k / n / n % n]};
            uint32_t expected = 0, folded = 0x7ffffffeu;
            if (!scInterpEvalChannel(f.opcode, v, &expected)) continue;
            if (!desc->FoldScalar(&folded, v, tc.compiler()) || folded == 0x7ffffffeu) continue;  // declined
            ++compared;
            EXPECT_TRUE(scInterpChannelsMatch(folded, expected, InterpTolerance::Exact))
                << desc->Name() << std::hex << " (0x" << v[1] << ", 0x" << v[2] << ", 0x" << v[3] << "): folded 0x"
                << folded << ", expected 0x" << expected;
        }
    }
    EXPECT_GT(compared, 10000);
}

template <bool (*Rule)(IRInst*, Compiler*)>
bool Apply(IRInst* inst, CFG*, Compiler* compiler) {
    return Rule(inst, compiler);
}

bool FoldShift(IRInst* inst, CFG* cfg, Compiler* compiler) {
    std::string before = scDumpCFG(cfg);
    scPeepFoldShiftIntoMove(inst, compiler);
    return scDumpCFG(cfg) != before;
}

bool GatherChannelDefs(IRInst* inst, CFG* cfg, Compiler*) { return scPeepGatherChannelDefs(inst, cfg); }

bool FoldSources(IRInst* inst, CFG*, Compiler* compiler) { return inst->desc->FoldConstantSources(inst, compiler); }

const HarnessCase RULES[] = {
    {"ADD halved compare sum", HalvedCompareSum, Apply<scFoldHalvedCompareSum>, InterpTolerance::Exact},
    {"ADD MUL fused into MULADD_V", MulPlusAddend, Apply<scFuseMulAdd>, InterpTolerance::Finite},
    {"ADD MUL fused, simple form", MulPlusAddend, Apply<scFuseMulAddSimple>, InterpTolerance::Finite},
    {"ADD MULADD_V chain re-associated", MulAddChain, Apply<scReassocMulAddChain>, InterpTolerance::Finite},
    // A zero product in MULADD_V is +0.0 (-0 + -0 may become +0), and a fused product that would
    // overflow as a shifted move no longer does.
    {"ADD of a shifted move into MULADD_V", ShiftedMovePlusAddend, Apply<scFoldShiftedMove>, InterpTolerance::Finite},
    {"ADD of three channels into DOT3_V", ThreeChannelSum, Apply<scSumChannelsToDot3>, InterpTolerance::Finite},
    {"MAX/MIN clamp to saturate", Clamp, Apply<scClampToSaturate>, InterpTolerance::Exact},
    // max(-0, +0) keeps the first operand's -0 where |x| gives +0.
    {"MAX/MIN of a value and its negation", MinMaxOfNegation, Apply<scMinMaxOfNegation>, InterpTolerance::ZeroSign},
    {"MUL distributed over ADD of +-1", MulOfAddOne, Apply<scDistributeMulOverAddOne>, InterpTolerance::Finite},
    {"MUL product of exponentials", ProductOfExponentials, Apply<scProductOfExponentials>, InterpTolerance::Finite},
    // A zero product leaves addend + 0.0, so -0 + -0 may become +0.
    {"MULADD_V unit multiplier", MulAddOfUnit, Apply<scMulAddOfUnit>, InterpTolerance::ZeroSign},
    {"MULADD_V halves a sum", HalvedSum, Apply<scMulAddHalvesSum>, InterpTolerance::Finite},
    {"nested literal re-associated", NestedWithLiteral, ReassocLiteral, InterpTolerance::Finite},
    {"MULADD_V of two products into DOT2ADD_V", MulAddOfTwoProducts, Apply<scMulAddOfTwoProducts>, InterpTolerance::Finite},
    {"MULADD_V of a product and a DOT2ADD_V into DOT3_V", MulAddOfProductAndDot2, Apply<scMulAddOfProductAndDot2>,
     InterpTolerance::Finite},
    {"DOT scale taken out", ScaledDot, Apply<scScaleOutOfDot>, InterpTolerance::Finite},
    {"EXP of a scaled logarithm is a power", PowerThroughExpLog, Apply<scPowerThroughExpLog>, InterpTolerance::Finite},
    {"MUL of a dot with ones", DotOfOnesTimesScalar, Apply<scDotOfOnes>, InterpTolerance::Finite},
    {"DOT3 of a normalised vector", NormalisedDot, Apply<scNormalisedDot>, InterpTolerance::Finite},
    // A shift moved below an overflowing or underflowing step changes where it saturates to inf or 0.
    {"output shifts sunk through a chain", ShiftedArithmetic, ArithChain, InterpTolerance::Finite},
    {"MULADD_V by a power of two", MulAddByPowerOfTwo, Apply<scMulAddOfPowerOfTwo>, InterpTolerance::Finite},
    // Re-association rounds differently; MAX_V/MIN_V of a NaN or of zeros of two signs depend on
    // the operand order.
    {"same-opcode chain balanced (float)", FloatChain, BalanceChain, InterpTolerance::Finite},
    {"same-opcode chain balanced (integer)", IntegerChain, BalanceChain, InterpTolerance::Exact},
    {"MUL_V chain balanced through MULADD_V", MulAddOfChains, BalanceMulAdd, InterpTolerance::Finite},
    {"IR_CMP2 of a select of literals", CompareOfSelect, RepeatCompareOfSelect, InterpTolerance::Exact},
    {"IR_CMP2 against zero sets the predicate", CompareWithZero, Apply<scPredicateAgainstZero>, InterpTolerance::Exact},
    // The difference is taken only against a finite literal: no equal infinities, and a NaN operand
    // makes a NaN difference.
    {"IR_CMP2 of a difference sets the predicate", CompareOfTwoValues, Apply<scPredicateOfDifference>,
     InterpTolerance::Exact},
    {"ADD of a DOT3_V and a scalar into IR_DP3ADD", Dot3PlusScalar, Apply<scFuseDot3Add>, InterpTolerance::Finite},
    // Both runs must compute every export: a reader left on the removed instruction reads nothing.
    {"duplicate ADD_V/MUL_V merged and hoisted", DuplicatePair, MergeDuplicate, InterpTolerance::Exact, true, 200,
     HarnessCase::After::SameForm, true},
    {"move folded into its computation", MoveOfComputation, FoldMoveIntoDef, InterpTolerance::Exact, true, 200,
     HarnessCase::After::SameForm, true},
    {"user reads past a move", ReaderOfMove, DropRedundantMove, InterpTolerance::Exact, true, 200,
     HarnessCase::After::SameForm, true},
    // Shifts summed into one change where a result overflows or underflows.
    {"replicating move computed in place", ReplicatingMove, ForwardReplicateMove, InterpTolerance::Finite},
    {"partial write of a literal move becomes a MIX", PartialOverLiteral, ForwardPartialMove, InterpTolerance::Exact,
     true, 200, HarnessCase::After::SameForm, true},
    {"MIX read by a MIX folded into it", MixOfMix, FoldMixSource, InterpTolerance::Exact, true, 200,
     HarnessCase::After::SameForm, true},
    {"value replaced by a copy and a move", ValueReadTwice, InsertCopy, InterpTolerance::Exact, true, 200,
     HarnessCase::After::SameForm, true},
    // The instruction computes a filled 0.0 itself: -0.0 + -0.0 and a product's +0.0 may differ in
    // sign from the literal.
    {"partial write over a MIX: neutral channels computed, or a move of it", PartialOverMix, MergeThroughMix,
     InterpTolerance::ZeroSign, true, 200, HarnessCase::After::SameForm, true},
    {"MIX over a computation pushed into its operands", MixOfComputation, SplitSourceToMix, InterpTolerance::Exact,
     true, 200, HarnessCase::After::SameForm, true},
    {"KILL of a sum against zero", KillOfSum, Apply<scKillSumAgainstZero>, InterpTolerance::Finite},
    {"CND of a constant condition", SelectOfLiteral, Apply<scSelectOfConstantCondition>, InterpTolerance::Exact},
    {"CNDE_V put in CNDGE_V form", SelectOnEqual, Apply<scSelectToCndgeForm>, InterpTolerance::Exact},
    // CNDGT_V(c, b, d) and CNDGE_V(-c, d, b) differ for a NaN condition: only a condition known to
    // be a number takes the form, so the values stay exact.
    {"CNDGT_V put in CNDGE_V form", SelectOnGreater, Apply<scSelectToCndgeForm>, InterpTolerance::Exact},
    // At v = +-0.0 the select may give the zero of the other sign.
    {"CNDGE_V of a value and its negation", SelectOfOneValue, Apply<scSelectOfMagnitude>, InterpTolerance::ZeroSign},
    // Read modifiers pushed past a zero addend or factor may change only the sign of a zero.
    {"move modifiers pushed into the definitions", SimpleValueOp, GatherChannelDefs, InterpTolerance::ZeroSign},
    {"CNDGE_V of a select of two literals", SelectOfConstantSelect, Apply<scSelectOfConstantSelect>, InterpTolerance::Exact},
    // 0.5 - x >= 0 and x > 0.5 disagree only for a NaN x.
    {"CNDGE_V on a half threshold", SelectOnHalfThreshold, Apply<scSelectOfHalfThreshold>, InterpTolerance::Finite},
    // A shift moved below an overflowing step changes where the result reaches inf.
    {"move output modifiers pushed into the definitions", ModifiedMove, PushOutputModifiers, InterpTolerance::Finite},
    // A NaN operand or inf - inf would change the answer: only two numbers, not both infinite, give
    // the select, so the values stay exact.
    {"SET becomes a select of the difference", CompareOfTwo, Apply<scCompareToSelect>, InterpTolerance::Exact},
    // A sum that overflows before a downward shift stays finite when only the shift scales.
    {"power-of-two factor into the output shift", ScaledByPowerOfTwo, FoldShift, InterpTolerance::Finite},
    {"LOD fetch at LOD zero", LodFetch, Apply<scLodFetchAtZero>, InterpTolerance::Exact},
    {"read swizzle pushed into a texture fetch", SwizzledFetchRead, PushSwizzle, InterpTolerance::Exact},
    {"ANDi of a DX10 compare and 1.0", AndOfCompareAndOne, Combine, InterpTolerance::Exact},
    {"SETEi of a mask and all ones", MaskEqualsAllOnes, Combine, InterpTolerance::Exact},
    {"KILLNE_INT of a mask against 0", KillOfMask, Combine, InterpTolerance::Exact},
    {"IR_CMP1D of a compare", BranchOnCompare, Combine, InterpTolerance::Exact},
    {"fold of literal sources", LiteralSum, FoldSources, InterpTolerance::Exact},
    {"fold of every folding opcode", FoldCandidate, FoldWithDescriptor, InterpTolerance::Exact, true, 500},
};

// The rules whose rewrite rounds otherwise than the program it replaces, each held to a bound in
// units in the last place: {of the result, of the largest value the runs computed}; every result is
// compared, a non-finite one exactly. The second bound is for rewrites that fuse or re-associate a
// sum: the sum's rounding error is relative to its addends, so a sum that cancels may be many of
// its own units off. The product of two exponentials (the exponential of the sum instead)
// overflows or underflows where the other form does not, and stays with the finite tolerance.
const std::pair<const char*, InterpUlps> kUlpBounds[] = {
    {"same-opcode chain balanced (float)", {2, 8}},
    {"ADD MUL fused into MULADD_V", {2, 8}},
    {"ADD MUL fused, simple form", {2, 8}},
    {"ADD of three channels into DOT3_V", {2, 8}},
    {"ADD MULADD_V chain re-associated", {2, 8}},
    {"MUL distributed over ADD of +-1", {2, 8}},
    {"MUL of a dot with ones", {2, 8}},
    {"MUL_V chain balanced through MULADD_V", {2, 8}},
    {"MULADD_V halves a sum", {2, 8}},
    {"MULADD_V of two products into DOT2ADD_V", {2, 8}},
    {"MULADD_V of a product and a DOT2ADD_V into DOT3_V", {2, 8}},
    {"DOT scale taken out", {2, 8}},
    {"DOT3 of a normalised vector", {2, 0}},
    // The power rounds once where the logarithm's rounding is scaled by the factor and carried
    // through the exponential.
    {"EXP of a scaled logarithm is a power", {32, 0}},
};

// Denormal inputs are left out of the nested literal's lanes: its literals fold into one sum that
// rounds in the denormal range, many of its units from the sum taken step by step.
const char* const kNormalInputsOnly[] = {"nested literal re-associated"};

TEST(RuleHarness, EveryRuleKeepsWhatTheProgramComputes) {
    for (HarnessCase rule : RULES) {
        for (const auto& [name, ulps] : kUlpBounds) {
            if (std::strcmp(rule.name, name) != 0) continue;
            rule.tolerance = InterpTolerance::Ulps;
            rule.ulps = ulps;
        }
        for (const char* name : kNormalInputsOnly) {
            if (std::strcmp(rule.name, name) != 0) continue;
            rule.tolerance = InterpTolerance::Ulps;
            rule.ulps = {2, 8};
            rule.normalInputs = true;
        }
        int32_t seeds = rule.seeds;
        HarnessReport r = scRunHarness(rule, 1, seeds);
        EXPECT_EQ(r.failure, "") << rule.name;
        // A rule that never fires on its own pattern checks nothing.
        EXPECT_GT(r.fired, seeds / 10) << rule.name << ": fired on " << r.fired << " of " << r.seeds << " seeds";
        EXPECT_GT(r.lanesCompared, 0) << rule.name;
    }
}

// (-a + |b|) + c with three literals re-associated: |b| + c folds into the literal 6.709, which
// rounds in the last place of 6.7, and the sum cancels to -0.073. The error is one of the addends'
// magnitude, literals that no instruction computes, which the bound of the largest value must see.
TEST(RuleHarness, ACancellingSumOfLiteralsIsJudgedAgainstItsAddends) {
    int32_t found = 0;
    for (HarnessCase rule : RULES) {
        if (std::strcmp(rule.name, "nested literal re-associated") != 0) continue;
        ++found;
        rule.tolerance = InterpTolerance::Ulps;
        rule.ulps = {2, 8};
        rule.normalInputs = true;
        const HarnessReport r = scRunHarness(rule, 104817, 1);
        EXPECT_EQ(r.failure, "");
        EXPECT_GT(r.lanesCompared, 0);
    }
    EXPECT_EQ(found, 1);
}

// The replicating move on the then side of an if every time: the rewrite still fires there (its
// definition takes no gradients) and keeps what the program computes.
TEST(RuleHarness, ReplicatingMoveInsideAnIfIsComputedInPlace) {
    HarnessCase c = {"replicating move inside an if", [](IrBuilder& b, Rng& rng) { return ReplicatingMoveWhere(b, rng, true); },
                     ForwardReplicateMove, InterpTolerance::Finite};
    HarnessReport r = scRunHarness(c, 1, 200);
    EXPECT_EQ(r.failure, "");
    EXPECT_GT(r.fired, 50);
    EXPECT_GT(r.lanesCompared, 0);
}

// ---- the rules as the peephole drivers run them, over random programs ----

IRInst* Generated(IrBuilder& b, Rng& rng) {
    scGenerateInto(b, rng());
    return nullptr;
}

// Every instruction's Simplify, again while it asks, with no reader; true when the program changed.
bool SimplifyEveryInstruction(IRInst*, CFG* cfg, Compiler* compiler) {
    std::string before = scDumpCFG(cfg);
    std::vector<IRInst*> all;
    for (Block* block = cfg->FirstBlock(); block; block = CFG::NextBlock(block)) {
        for (IRListNode* n = block->insts.First(); !block->insts.IsEnd(n); n = n->next) {
            all.push_back(static_cast<IRInst*>(n));
        }
    }
    for (IRInst* inst : all) {
        for (int32_t k = 0; k < 8 && inst->IsLive(); ++k) {
            if (!(inst->desc->Simplify(nullptr, 0, inst, compiler) & SIMPLIFY_AGAIN)) break;
        }
    }
    return scDumpCFG(cfg) != before;
}

TEST(RuleHarness, SimplifyOverRandomProgramsKeepsWhatTheyCompute) {
    HarnessCase pass = {"Simplify of every instruction", Generated, SimplifyEveryInstruction,
                        InterpTolerance::Finite};
    HarnessReport r = scRunHarness(pass, 1, 200);
    EXPECT_EQ(r.failure, "");
    EXPECT_GT(r.fired, 30);
}

// The move, MIX and duplicate rewrites as a peephole driver offers them: for every instruction and
// each of its sources, in turn; true when the program changed.
bool PeepholesOnEveryInstruction(IRInst*, CFG* cfg, Compiler* compiler) {
    std::string before = scDumpCFG(cfg);
    cfg->ComputeDominators();
    std::vector<IRInst*> all;
    for (Block* block = cfg->FirstBlock(); block; block = CFG::NextBlock(block)) {
        for (IRListNode* n = block->insts.First(); !block->insts.IsEnd(n); n = n->next) {
            all.push_back(static_cast<IRInst*>(n));
        }
    }
    for (IRInst* inst : all) {
        if (!inst->IsLive()) continue;
        bool flag = true;
        for (int32_t i = 1; i <= inst->srcCount && inst->IsLive(); ++i) {
            IRInst* d = inst->SourceDef(i);
            if (!d || !d->IsLive()) continue;
            bool changed = false;
            if (scPeepDropRedundantMove(inst, i, d, cfg, &changed)) continue;
            if (scPeepForwardPartialMove(inst, i, d, cfg)) continue;
            if (d->TestFlag(IRF_PREVIOUS_VALUE)) scPeepMergeThroughMix(inst, i, d, cfg);
        }
        if (!inst->IsLive()) continue;
        if (inst->Kind() == OPK_MIX && inst->SourceDef(1) && inst->SourceDef(1)->Kind() == OPK_MIX) {
            scPeepFoldMixSource(inst->SourceDef(1), inst, compiler);
        }
        if (inst->IsLive()) scPeepMoveDriver(inst, cfg, &flag);
    }
    return scDumpCFG(cfg) != before;
}

TEST(RuleHarness, PeepholesOverRandomProgramsKeepWhatTheyCompute) {
    HarnessCase pass = {"move and MIX peepholes of every instruction", Generated, PeepholesOnEveryInstruction,
                        InterpTolerance::Finite};
    HarnessReport r = scRunHarness(pass, 1, 1000);
    EXPECT_EQ(r.failure, "");
    EXPECT_GT(r.fired, 50);
}

// Seeds where a move's shift or clamp was pushed onto the ORi, ADDi, SUBi or shift that defined
// its source: a float scale or clamp of integer bits.
TEST(RuleHarness, PeepholesLeaveIntegerResultsWithoutOutputModifiers) {
    HarnessCase pass = {"move and MIX peepholes of every instruction", Generated, PeepholesOnEveryInstruction,
                        InterpTolerance::Finite};
    for (uint32_t seed : {15450u, 21287u}) {
        HarnessReport r = scRunHarness(pass, seed, 1);
        EXPECT_EQ(r.failure, "") << seed;
    }
}

bool SplitEdges(IRInst*, CFG* cfg, Compiler*) {
    std::string before = scDumpCFG(cfg);
    cfg->SplitCriticalEdges(cfg->FirstBlock(), nullptr);
    return scDumpCFG(cfg) != before;
}

TEST(RuleHarness, EdgeSplittingKeepsWhatRandomProgramsCompute) {
    for (bool ssa : {true, false}) {
        HarnessCase pass = {"edge splitting", Generated, SplitEdges, InterpTolerance::Exact, ssa};
        HarnessReport r = scRunHarness(pass, 1, 120);
        EXPECT_EQ(r.failure, "") << (ssa ? "SSA" : "register form");
        EXPECT_GT(r.fired, 20);
    }
}

// ---- planted faults: the harness must find them ----

// A copy of the unit-multiplier rule with the sign of its literal flipped: it takes MULADD_V(x, -1, y)
// for x + y.
bool PlantedFlippedLiteral(IRInst* inst, CFG*, Compiler* compiler) {
    const uint32_t minusOne[4] = {MINUS_ONE, MINUS_ONE, MINUS_ONE, MINUS_ONE};
    if (!scSourceMatchesLiterals(inst, 2, minusOne)) return false;
    bool negOne = inst->SourceNeg(2);
    const IROperand addend = inst->Operand(3);
    scDropSource(inst, 2, compiler);
    scTakeOperand(inst, 2, addend, (addend.modifiers & MOD_NEG) != 0, (addend.modifiers & MOD_ABS) != 0,
                  addend.select, compiler);
    scDropSource(inst, 3, compiler);
    inst->SetSourceNeg(1, inst->SourceNeg(1) != negOne);
    inst->ChangeOpcode(OP_ADD_V, compiler);
    return true;
}

// A copy of the CNDE_V form rule that also swaps the two values of the (non-commutative) select.
bool PlantedSwappedSources(IRInst* inst, CFG*, Compiler* compiler) {
    if (inst->Opcode() != OP_CNDE_V) return false;
    inst->SetSourceNeg(1, true);
    inst->SetSourceAbs(1, true);
    std::swap(inst->Operand(2), inst->Operand(3));
    inst->ChangeOpcode(OP_CNDGE_V, compiler);
    return true;
}

TEST(RuleHarness, PlantedFaultsAreFoundWithTheirSeedAndFirstDifferingChannel) {
    const HarnessCase planted[] = {
        {"planted flipped literal", MulAddOfUnit, PlantedFlippedLiteral, InterpTolerance::ZeroSign},
        {"planted swapped sources", SelectOnEqual, PlantedSwappedSources, InterpTolerance::Exact},
    };
    for (const HarnessCase& c : planted) {
        HarnessReport r = scRunHarness(c, 1, 50);
        ASSERT_NE(r.failure, "") << c.name;
        std::string head = r.failure.substr(0, r.failure.find('\n'));
        EXPECT_EQ(head.rfind(std::string(c.name) + ": seed ", 0), 0u) << head;
        EXPECT_NE(head.find(" lane "), std::string::npos) << head;
        EXPECT_NE(head.find("export 0 channel "), std::string::npos) << head;
        EXPECT_NE(r.failure.find("before:"), std::string::npos);
        // The seed printed rebuilds the failing case on its own.
        uint32_t seed = static_cast<uint32_t>(std::stoul(head.substr(head.find("seed ") + 5)));
        EXPECT_EQ(scRunHarness(c, seed, 1).failure, r.failure);
    }
}

// Every sign combination of MULADD_V(+-a +-b, +-0.5, +-b), with a = 3 and b = 5: the rule fires
// exactly where the value is a halved sum and keeps the value. Worked example, a and b both
// subtracted, the factor and source 3 negated: (-3 - 5) * -0.5 + -5 = -1 = (3 - 5) / 2.
TEST(RuleHarness, HalvedSumKeepsTheValueForEverySignCombination) {
    for (uint32_t index = 0; index < 32; ++index) {
        HarnessCompiler tc;
        IrBuilder b(tc, true);
        IRInst* a = b.Input(0);
        IRInst* bv = b.Input(1);
        IRInst* sum = b.Op(OP_ADD_V, {a, bv});
        sum->SetSourceNeg(1, (index & 16) != 0);
        sum->SetSourceNeg(2, (index & 8) != 0);
        IRInst* ma = b.Op(OP_MULADD_V, {sum, b.Literal(HALF)});
        b.Source(ma, 3, bv, SC_SWIZZLE_IDENTITY, (index & 4) != 0);
        ma->SetSourceNeg(1, (index & 2) != 0);
        ma->SetSourceNeg(2, (index & 1) != 0);
        b.Export(ma, 0);
        b.Finish();
        InterpRegisters lane = {{{IR_GEN_INPUT_KIND, 0}, InterpVec::Splat(0x40400000u)},
                                {{IR_GEN_INPUT_KIND, 1}, InterpVec::Splat(0x40a00000u)}};
        InterpRun before = scInterpret(b.cfg, lane);
        bool fired = scMulAddHalvesSum(ma, tc.compiler());
        // p = sign of sum times factor; a halved sum exactly when p times b's sign is minus source 3's.
        int32_t p = ((index & 2) ? -1 : 1) * ((index & 1) ? -1 : 1);
        bool halved = p * ((index & 8) ? -1 : 1) == ((index & 4) ? 1 : -1);
        EXPECT_EQ(fired, halved) << "index " << index;
        EXPECT_EQ(scCompareRuns(before, scInterpret(b.cfg, lane), InterpTolerance::Exact), "") << "index " << index;
    }
}

}  // namespace
