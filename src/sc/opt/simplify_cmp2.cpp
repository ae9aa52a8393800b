#include "sc/opt/simplify_cmp2.h"

#include <utility>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/compare_kind.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/opt/simplify_compare.h"
#include "sc/opt/simplify_support.h"
#include "sc/target/reg_alloc.h"

namespace {

constexpr uint32_t SIGN = 0x80000000u;

bool IsFloatKind(int32_t kind) { return kind >= CMP_EQ && kind <= CMP_LE; }

int32_t Mirrored(int32_t kind) {
    switch (kind) {
    case CMP_GT: return CMP_LT;
    case CMP_LT: return CMP_GT;
    case CMP_GE: return CMP_LE;
    case CMP_LE: return CMP_GE;
    default: return kind;
    }
}

// Sources 1 and 2 change places; the kind follows.
void SwapCompared(IRInst* inst, Compiler* compiler) {
    inst->SwapOperands(1, 2, compiler);
    scSetCompareKind(inst, Mirrored(scCompareKind(inst)));
}

bool IsZero(uint32_t bits) { return (bits & ~SIGN) == 0; }

// The select source i reads in every channel; -1 when its swizzle is not a replicate.
int32_t ReplicatedSelect(const IRInst* inst, int32_t i) {
    const uint32_t s = inst->Swizzle(i);
    return scIsReplicateSwizzle(s) ? scReplicatedSelect(s) : -1;
}

// Source i of inst reads def through swizzle with no modifiers, counts kept.
void ReadPlain(IRInst* inst, int32_t i, IRInst* def, uint32_t swizzle, Compiler* compiler) {
    IROperand read = {};
    read.def = def;
    read.number = def->ops[0].number;
    read.kind = def->ops[0].kind;
    read.reg = def->ops[0].reg;
    scTakeOperand(inst, i, read, false, false, swizzle, compiler);
}

bool IsFinite(uint32_t bits) { return (bits & 0x7F800000u) != 0x7F800000u; }

// Source i of the compare reads a literal that is neither a NaN nor infinite: a scalar literal, or
// one channel through a replicated select.
bool ReadsFiniteLiteral(const IRInst* inst, int32_t i) {
    uint32_t bits;
    if (scSourceScalarLiteral(inst, i, &bits)) return IsFinite(bits);
    return ReplicatedSelect(inst, i) >= 0 && scSourceLiteralBits(inst, i, 0, &bits) && IsFinite(bits);
}

// The block a predicate-setting instruction for inst goes to: the one block before inst's.
Block* BlockBefore(const IRInst* inst) {
    const Block* b = inst->block;
    return b && b->PredecessorCount() == 1 ? b->Predecessor(0) : nullptr;
}

bool NegatableInPlace(const IRInst* l, int32_t channel, int32_t epoch) {
    if (!l->HasOneUnmarkedUse(epoch) || l->saturate || !l->WritesChannel(channel)) return false;
    switch (l->Opcode()) {
    case OP_ADD_V:
    case OP_MUL_V:
    case OP_MULADD_V:
    case OP_DOT3_V:
    case OP_DOT4_V:
    case OP_DOT2ADD_V: return true;
    default: return l->Kind() == OPK_MOVE;
    }
}

// -l computed by l itself: the operands that carry the sign flip theirs.
void NegateInPlace(IRInst* l) {
    l->SetSourceNeg(1, !l->SourceNeg(1));
    const int32_t op = l->Opcode();
    if (op == OP_ADD_V) l->SetSourceNeg(2, !l->SourceNeg(2));
    if (op == OP_MULADD_V || op == OP_DOT2ADD_V) l->SetSourceNeg(3, !l->SourceNeg(3));
}

// A new instruction of opcode op at the end of block, writing channel `channel` of a register of its
// own; it sets the predicate of the given kind.
IRInst* NewPredicateSetter(int32_t op, Block* block, int32_t channel, Compiler* compiler) {
    IRInst* inst = IRInst::New(op, compiler);
    inst->SetOperandRegNumber(0, -1, RK_R);
    inst->ops[0].select = scWithByte(SC_MASK_NONE, static_cast<uint32_t>(channel), 0);
    block->Append(inst);
    return inst;
}

// A presubtract read by s moves to just before s.
void MovePresubBefore(IRInst* s, int32_t i) {
    IRInst* p = s->SourceDef(i);
    if (!p || !p->IsPresub() || p->block != s->block) return;
    p->Unlink();
    s->block->InsertBefore(s, p);
}

}  // namespace

void IRInst::SetPredicateKind(bool set, int32_t kind) {
    if (!set) {
        ClearFlag(IRF_PREDICATED);
        return;
    }
    predicateKind = static_cast<uint8_t>(kind);
    SetFlag(IRF_PREDICATED);
}

bool scCompareOfConstantSelect(IRInst* inst, Compiler* compiler) {
    if (!IsFloatKind(scCompareKind(inst))) return false;
    auto isSelect = [](const IRInst* d) {
        return d && (d->Opcode() == OP_CNDE_V || d->Opcode() == OP_CNDGT_V || d->Opcode() == OP_CNDGE_V);
    };
    uint32_t k;
    if (!scSourceScalarLiteral(inst, 2, &k)) {
        uint32_t first;
        if (!scSourceScalarLiteral(inst, 1, &first) || !isSelect(inst->SourceDef(2))) return false;
        SwapCompared(inst, compiler);
        k = first;
    }
    IRInst* sel = inst->SourceDef(1);
    if (!isSelect(sel)) return false;
    if (sel->TestFlag(IRF_PREVIOUS_VALUE) && !scSourceChannelsAllWritten(inst, 1)) return false;
    scSelectToCndgeForm(sel, compiler);  // stays in that form whether or not the rule fires
    // A CNDGT_V whose condition may be a NaN keeps its form, and the rule reads only the other one.
    if (sel->Opcode() != OP_CNDGE_V) return false;
    bool outcome[4] = {};
    uint32_t adjusted[4] = {};
    for (int32_t i = 2; i <= 3; ++i) {
        uint32_t v;
        if (!scSourceScalarLiteral(sel, i, &v)) return false;
        // What the compare sees: the select's result, then the compare's read modifiers.
        v = scApplySaturate(sel, scApplyOutputShift(sel, v));
        v = scApplyNegate(inst, 1, scApplyAbs(inst, 1, v));
        if ((v & 0x7f800000u) == 0x7f800000u && (v & 0x007fffffu) != 0) return false;
        adjusted[i] = v;
        outcome[i] = scEvalCompare(inst, v, k);
    }
    // Only the first literal's outcome holding reads as c >= 0. The other way round the compare
    // would read c < 0, which a NaN c fails while the select gives it the second literal, whose
    // outcome holds: that needs a condition known to be a number.
    if (outcome[2] != outcome[3] && !outcome[2] && !scSelectConditionIsNumber(sel)) return false;
    const uint32_t read = inst->Swizzle(1);
    if (outcome[2] == outcome[3]) {
        IRInst* lit = scNewFloatLiteral(adjusted[2], compiler);
        if (!lit) return false;
        ReadPlain(inst, 1, lit, read, compiler);
    } else {
        const IROperand cond = sel->Operand(1);
        scTakeOperand(inst, 1, cond, (cond.modifiers & MOD_NEG) != 0, (cond.modifiers & MOD_ABS) != 0,
                      scComposeSwizzle(cond.select, read), compiler);
        scOwnPresubSource(inst, 1, compiler);
        scSetCompareKind(inst, outcome[2] ? CMP_GE : CMP_LT);
        if (!IsZero(k)) {
            IRInst* zero = scNewFloatLiteral(0u, compiler);
            IRInst* old = inst->SourceDef(2);
            const uint32_t s2 = inst->Swizzle(2);
            ReadPlain(inst, 2, zero, s2, compiler);
            scReleaseIfUnused(old, compiler);
        } else {
            inst->SetSourceNeg(2, false);
            inst->SetSourceAbs(2, false);
        }
    }
    scReleaseIfUnused(sel, compiler);
    return true;
}

bool scPredicateAgainstZero(IRInst* inst, Compiler* compiler) {
    if (!IsFloatKind(scCompareKind(inst))) return false;
    // 1. A literal goes to source 2, 0.0 preferably; both read at w (or x) as four-channel loads.
    uint32_t a, b;
    const bool lit1 = scSourceScalarLiteral(inst, 1, &a), lit2 = scSourceScalarLiteral(inst, 2, &b);
    if (lit1 && (!lit2 || (IsZero(a) && !IsZero(b)))) {
        SwapCompared(inst, compiler);
        std::swap(a, b);
    }
    if (lit1 && lit2) {
        const int32_t u = ReplicatedSelect(inst, 1);
        if ((u != 0 && u != 3) || (ReplicatedSelect(inst, 2) != u && !IsZero(b))) {
            IRInst* la = scNewFloatLiteral(a, compiler);
            IRInst* lb = IsZero(b) ? nullptr : scNewFloatLiteral(b, compiler);
            if (la && (IsZero(b) || lb)) {
                IRInst* old1 = inst->SourceDef(1);
                ReadPlain(inst, 1, la, SC_SWIZZLE_WWWW, compiler);
                scReleaseIfUnused(old1, compiler);
                if (lb) {
                    IRInst* old2 = inst->SourceDef(2);
                    ReadPlain(inst, 2, lb, SC_SWIZZLE_WWWW, compiler);
                    scReleaseIfUnused(old2, compiler);
                }
            }
        }
    }
    // 2. Against 0.0 only; <= and > become >= and < of the negated value.
    if (!scSourceScalarLiteral(inst, 2, &b) || !IsZero(b)) return false;
    const int32_t kind = scCompareKind(inst);
    const bool negate = kind == CMP_LE || kind == CMP_GT;
    const int32_t o = kind == CMP_LE ? CMP_GE : kind == CMP_GT ? CMP_LT : kind;
    IRInst* l = inst->SourceDef(1);
    const int32_t u = ReplicatedSelect(inst, 1);
    Block* before = BlockBefore(inst);
    if (!l || u < 0 || !before) return false;
    const bool readNeg = inst->SourceNeg(1);
    // Already in that form: nothing to do.
    if (l->TestFlag(IRF_PREDICATED) && l->predicateKind == o && kind == o && !readNeg && !inst->SourceAbs(1)) {
        return false;
    }
    const int32_t epoch = scSimplifyEpoch(compiler);
    // 3. l sets the predicate itself.
    bool done = false;
    // (The channel read must be l's own: a channel from its previous value is not what l computes.)
    if ((u == 0 || u == 3) && !inst->SourceAbs(1) && l->block == before && l->IsChannelwiseKind() &&
        l->WritesChannel(u)) {
        if (negate == readNeg) {
            done = true;
        } else if (NegatableInPlace(l, u, epoch)) {
            NegateInPlace(l);
            done = true;
        }
        if (done) {
            scSetCompareKind(inst, o);
            inst->SetSourceNeg(1, false);
        }
    }
    // 4. Otherwise a move of the value, in the block before, sets it.
    if (!done) {
        const int32_t channel = u == 0 ? 0 : 3;
        IRInst* move = NewPredicateSetter(OP_MOV_V, before, channel, compiler);
        move->SetFlag(IRF_NO_COALESCE);
        const IROperand read = inst->Operand(1);
        const bool neg = ((read.modifiers & MOD_NEG) != 0) != negate;
        scTakeOperand(move, 1, read, neg, (read.modifiers & MOD_ABS) != 0,
                      scWithByte(SC_SWIZZLE_NONE, static_cast<uint32_t>(channel), static_cast<uint32_t>(u)), compiler);
        MovePresubBefore(move, 1);
        ReadPlain(inst, 1, move, static_cast<uint32_t>(channel) * 0x01010101u, compiler);
        scReleaseIfUnused(l, compiler);
        scSetCompareKind(inst, o);
        l = move;
    }
    // 5. The destination stays: the value may still be read as a register.
    l->SetPredicateKind(true, o);
    return true;
}

bool scPredicateOfDifference(IRInst* inst, Compiler* compiler) {
    const int32_t kind = scCompareKind(inst);
    if (!IsFloatKind(kind)) return false;
    uint32_t b;
    if (scSourceScalarLiteral(inst, 2, &b) && IsZero(b)) return false;
    Block* before = BlockBefore(inst);
    const int32_t u = ReplicatedSelect(inst, 1);
    int32_t v = scSourceScalarLiteral(inst, 2, &b) ? u : ReplicatedSelect(inst, 2);
    if (!before || u < 0 || v < 0 || !inst->SourceDef(1) || !inst->SourceDef(2)) return false;
    // a - b compares with 0.0 as a with b except where both are infinities of one sign (their
    // difference is a NaN, which no compare passes but not-equal); a NaN operand makes a NaN
    // difference, which compares as the operand did. So one operand must be a finite literal.
    if (!ReadsFiniteLiteral(inst, 1) && !ReadsFiniteLiteral(inst, 2)) return false;
    const bool swapped = kind == CMP_LE || kind == CMP_GT;
    const int32_t o = kind == CMP_LE ? CMP_GE : kind == CMP_GT ? CMP_LT : kind;
    const bool sameChannel = u == v && (u == 0 || u == 3);
    const int32_t channel = sameChannel ? u : 3;
    IRInst* diff = NewPredicateSetter(OP_ADD_V, before, channel, compiler);
    const IROperand s1 = inst->Operand(1), s2 = inst->Operand(2);
    const bool neg1 = ((s1.modifiers & MOD_NEG) != 0) != swapped;
    const bool neg2 = ((s2.modifiers & MOD_NEG) != 0) != !swapped;
    const uint32_t read1 = scWithByte(SC_SWIZZLE_NONE, static_cast<uint32_t>(channel), static_cast<uint32_t>(u));
    const uint32_t read2 = sameChannel ? s2.select : scWithByte(s2.select, 3, static_cast<uint32_t>(v));
    scTakeOperand(diff, 1, s1, neg1, (s1.modifiers & MOD_ABS) != 0, read1, compiler);
    scTakeOperand(diff, 2, s2, neg2, (s2.modifiers & MOD_ABS) != 0, read2, compiler);
    MovePresubBefore(diff, 1);
    MovePresubBefore(diff, 2);
    diff->SetPredicateKind(true, o);
    IRInst* old1 = inst->SourceDef(1);
    IRInst* old2 = inst->SourceDef(2);
    ReadPlain(inst, 1, diff, sameChannel ? s1.select : SC_SWIZZLE_WWWW, compiler);
    IRInst* zero = scNewFloatLiteral(0u, compiler);
    ReadPlain(inst, 2, zero, SC_SWIZZLE_WWWW, compiler);
    scReleaseIfUnused(old1, compiler);
    scReleaseIfUnused(old2, compiler);
    scSetCompareKind(inst, o);
    return true;
}

uint32_t scSimplifyCmp2(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    if (ctx->IrIsOptionOn(127)) {
        for (int32_t k = 0; k < 8 && scCompareOfConstantSelect(inst, compiler); ++k) {
        }
    }
    if (!ctx->IrIsOptionOn(128)) return 0;
    uint32_t r = scPredicateAgainstZero(inst, compiler) ? SIMPLIFY_CHANGED : 0;
    if (scPredicateOfDifference(inst, compiler)) r |= SIMPLIFY_CHANGED;
    return r;
}
