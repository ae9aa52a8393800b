#include "sc/cfg/if_conversion.h"

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/cfg/cleanup_regions.h"
#include "sc/ir/compare_kind.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/target.h"

int32_t scOperandSwappedCompareKind(int32_t kind) {
    switch (kind) {
    case CMP_GT: return CMP_LT;
    case CMP_LT: return CMP_GT;
    case CMP_GE: return CMP_LE;
    case CMP_LE: return CMP_GE;
    default: return kind;
    }
}

void scAdjustSelectForCompare(const IRInst* compare, IRInst* select, Compiler* compiler) {
    scAdjustSelectForKind(scCompareKind(compare), select, compiler);
}

void scAdjustSelectForKind(int32_t kind, IRInst* select, Compiler* compiler) {
    bool abs = false, flipNeg = false, swap = false;
    switch (kind) {
    case CMP_EQ: abs = flipNeg = true; break;         // -|v| >= 0 only for v == 0
    case CMP_NE: abs = flipNeg = swap = true; break;  // the same test, sides exchanged
    case CMP_GT: flipNeg = swap = true; break;        // -v >= 0 is v <= 0: the else side
    case CMP_LT: swap = true; break;                  // v >= 0: the else side
    case CMP_LE: flipNeg = true; break;               // -v >= 0
    default: break;                                   // greater-or-equal is the select itself
    }
    if (abs) select->SetSourceAbs(1, true);
    if (flipNeg) select->SetSourceNeg(1, !select->SourceNeg(1));
    if (swap) select->SwapOperands(2, 3, compiler);
}

namespace {

// How the selects of one region read the condition.
struct SelectCondition {
    IRInst* def = nullptr;
    uint32_t swizzle = SC_SWIZZLE_IDENTITY;
    uint32_t modifiers = 0;
    int32_t opcode = OP_CNDGE_V;
    bool exchangeSides = false;  // CNDE_INT on a non-zero test
    int32_t adjustKind = -1;     // kind scAdjustSelectForCompare fits the CNDGE_V to; -1 none
    IRInst* sum = nullptr;       // with a difference that equal infinities make a NaN: the sum
};

// Source 1 - source 2 of the compare (the difference) or, with `sum`, source 1 + source 2.
IRInst* NewDifference(IRInst* c, Block* n, CFG* cfg, Compiler* compiler, bool sum = false) {
    IRInst* d = IRInst::New(OP_ADD_V, compiler);
    d->SetOperandRegNumber(0, d->id, RK_R);
    d->Operand(0).select = SC_MASK_ALL;
    const bool track = cfg->KeepsUserLists();
    for (int32_t i = 1; i <= 2; ++i) {
        IRInst* def = c->SourceDef(i);
        d->SetSourceDef(i, def, track, compiler);
        if (!track && def) def->AddUse(cfg->useEpoch);
        d->Operand(i).CopySwizzleAndModifiers(c->Operand(i));
    }
    if (!sum) d->SetSourceNeg(2, !d->SourceNeg(2));
    n->Prepend(d);
    return d;
}

SelectCondition ChooseCondition(IRInst* c, Block* n, CFG* cfg, Compiler* compiler, IRInst** difference,
                                IRInst** sum) {
    SelectCondition s;
    const int32_t kind = scCompareKind(c);
    if (c->Opcode() != OP_IR_CMP2) {
        s.def = c->SourceDef(1);
        s.swizzle = c->Swizzle(1);
        s.modifiers = c->Operand(1).modifiers & (MOD_NEG | MOD_ABS);
        if (kind == CMP_INT_EQ || kind == CMP_INT_NE) {
            s.opcode = OP_CNDE_INT;
            s.modifiers = 0;
            s.exchangeSides = kind == CMP_INT_NE;
        } else {
            // The tested value against 0, of the compare's own kind.
            s.adjustKind = kind;
        }
        return s;
    }
    s.adjustKind = kind;
    if (scSourceReadsZero(c, 2) || scSourceReadsZero(c, 1)) {
        const int32_t i = scSourceReadsZero(c, 2) ? 1 : 2;
        if (i == 2) s.adjustKind = scOperandSwappedCompareKind(kind);
        s.def = c->SourceDef(i);
        s.swizzle = c->Swizzle(i);
        s.modifiers = c->Operand(i).modifiers & (MOD_NEG | MOD_ABS);
        return s;
    }
    *difference = NewDifference(c, n, cfg, compiler);
    s.def = *difference;
    // The difference of two equal infinities is a NaN, which no test against 0 passes: where the
    // relation holds for equal operands, the selects look at the sum, which is a NaN only when an
    // operand is.
    if (kind == CMP_EQ || kind == CMP_NE || kind == CMP_GE || kind == CMP_LE) {
        *sum = NewDifference(c, n, cfg, compiler, true);
        s.sum = *sum;
    }
    return s;
}

// Flags a phi is made with and a select is not: it takes no issue slot (0x8000) and writes no
// channel (0x10000). Kept, the emitters pass the select over as a declaration.
constexpr uint32_t kFlagNoIssue = 15;
constexpr uint32_t kFlagWritesNothing = 16;

// The phi at the footer becomes the select in place: same destination, mask, users and use count.
void RebuildAsSelect(IRInst* phi, const SelectCondition& s, bool thenInSecond, CFG* cfg, Compiler* compiler) {
    IROperand first = phi->Operand(1);
    IROperand second = phi->Operand(2);
    const IROperand& thenValue = thenInSecond ? second : first;
    const IROperand& elseValue = thenInSecond ? first : second;
    phi->ChangeOpcode(s.opcode, compiler);
    phi->srcCount = 3;
    phi->ClearFlag(IRF_PREVIOUS_VALUE);
    phi->ClearFlag(kFlagNoIssue);
    phi->ClearFlag(kFlagWritesNothing);
    phi->Operand(2).Assign(s.exchangeSides ? elseValue : thenValue);
    phi->Operand(3).Assign(s.exchangeSides ? thenValue : elseValue);
    const bool track = cfg->KeepsUserLists();
    phi->Operand(1).Clear();
    phi->SetSourceDef(1, s.def, track, compiler);
    if (!track) s.def->AddUse(cfg->useEpoch);
    uint32_t swizzle = s.swizzle;
    for (uint32_t ch = 0; ch < 4; ++ch) {
        if (!phi->WritesChannel(static_cast<int32_t>(ch))) swizzle = scWithByte(swizzle, ch, SC_SELECT_UNUSED);
    }
    phi->SetSwizzle(1, swizzle);
    phi->Operand(1).modifiers = s.modifiers;
    if (s.adjustKind >= 0) scAdjustSelectForKind(s.adjustKind, phi, compiler);
}

// Source k of inst reads `from` (definition, swizzle, modifiers), its use counted.
void ReadOperand(IRInst* inst, int32_t k, const IROperand& from, CFG* cfg, Compiler* compiler) {
    const bool track = cfg->KeepsUserLists();
    inst->SetSourceDef(k, from.def, track, compiler);
    if (!track && from.def) from.def->AddUse(cfg->useEpoch);
    inst->Operand(k).Assign(from);
}

// The operand that reads select g where the phi writes (by its register alone before SSA form).
IROperand ReadOf(IRInst* g, const IRInst* phi, bool ssa = true) {
    IROperand r = g->Operand(0);
    r.def = ssa ? g : nullptr;
    r.modifiers = 0;
    r.select = SC_SWIZZLE_IDENTITY;
    for (uint32_t ch = 0; ch < 4; ++ch) {
        if (!phi->WritesChannel(static_cast<int32_t>(ch))) r.select = scWithByte(r.select, ch, SC_SELECT_UNUSED);
    }
    return r;
}

// A new CNDGE_V (a ? b : c, a tested for >= 0) writing the phi's channels; placed by the caller.
// Before SSA form it writes a new temporary.
IRInst* NewSelect(const IRInst* phi, const IROperand& a, const IROperand& b, const IROperand& c, CFG* cfg,
                  Compiler* compiler) {
    IRInst* g = IRInst::New(OP_CNDGE_V, compiler);
    g->SetOperandRegNumber(0, cfg->IsSsa() ? g->id : scIRContext(compiler)->IrNextTempNumber(), RK_R);
    g->Operand(0).select = phi->Operand(0).select;
    g->srcCount = 3;
    ReadOperand(g, 1, a, cfg, compiler);
    ReadOperand(g, 2, b, cfg, compiler);
    ReadOperand(g, 3, c, cfg, compiler);
    return g;
}

// The phi's select decides where its difference is a NaN as well (see scGuardSelectAgainstNan).
int32_t GuardAgainstNan(IRInst* phi, const SelectCondition& s, CFG* cfg, IRInst* out[3]) {
    const bool strict = s.adjustKind == CMP_GT || s.adjustKind == CMP_LT;
    return scGuardSelectAgainstNan(phi, strict, s.sum, cfg, out);
}

bool IsPhi(const IRInst* i) { return i->Opcode() == OP_IR_PHI_NODE; }

}  // namespace

// The select S = CNDGE_V(t, X, Z) decides a strict relation, or one that a difference decides,
// exactly where t is a NaN as well: no test against 0 passes a NaN, so Z is taken for it, right
// only for a relation a NaN fails that was not turned into its opposite. Z becomes
// CNDGE_V(-t, Z, N) (t < 0 still gives Z), N the value a NaN t stands for: for a strict relation
// (greater or less, tested as the opposite one) X, the relation failing; for a difference the sum
// decides, X where it is not a NaN (equal infinities: the relation holds exactly where it holds
// for equal operands, which is where S gives X at 0), Z where an operand is a NaN. The new selects
// are written to out[] in the order they run; their count is answered. In SSA form the selects read
// definitions; before it (the IL translation) they read registers.
int32_t scGuardSelectAgainstNan(IRInst* select, bool strict, IRInst* sumDef, CFG* cfg, IRInst* out[3]) {
    if (!strict && !sumDef) return 0;
    Compiler* compiler = cfg->compiler;
    const bool ssa = cfg->IsSsa();
    const IROperand t = select->Operand(1);
    IROperand negated = t;
    negated.modifiers ^= MOD_NEG;
    const IROperand x = select->Operand(2), z = select->Operand(3);
    int32_t count = 0;
    IROperand nan = x;
    if (!strict) {
        IROperand sum = ReadOf(sumDef, select, ssa);
        sum.select = t.select;  // the channels the difference is read through
        IROperand negSum = sum;
        negSum.modifiers = MOD_NEG;
        // A sum that is not a NaN is >= 0 or its negation is.
        out[count] = NewSelect(select, negSum, x, z, cfg, compiler);
        out[count + 1] = NewSelect(select, sum, x, ReadOf(out[count], select, ssa), cfg, compiler);
        nan = ReadOf(out[count + 1], select, ssa);
        count += 2;
    }
    out[count] = NewSelect(select, negated, z, nan, cfg, compiler);
    if (!ssa) {
        select->Operand(3).Assign(ReadOf(out[count], select, false));
        return count + 1;
    }
    const bool track = cfg->KeepsUserLists();
    IRInst* old = select->SourceDef(3);
    select->SetSourceDef(3, out[count], track, compiler);
    if (!track) {
        if (old) --old->useCount;
        out[count]->AddUse(cfg->useEpoch);
    }
    select->Operand(3).Assign(ReadOf(out[count], select));
    return count + 1;
}

void CFG::RestructureIfRegions() {
    IRContext* ctx = scIRContext(compiler);
    Target* target = ctx->IrTarget();
    bool changed = false;
    for (Block* f = FirstBlock(); f;) {
        Block* nextInList = NextBlock(f);
        if (selectConversionCount >= selectConversionLimit) break;
        if (!f->IsIfFooter() || f->IsSVariant()) {
            f = nextInList;
            continue;
        }
        IfHeaderBlock* h = static_cast<IfFooterBlock*>(f)->header;
        bool isContinue = false;
        if (!h || !h->condition || !h->elseSide || f->PredecessorCount() != 2 || f->SuccessorCount() != 1 ||
            h->PredecessorCount() != 1 || h->GuardsBreakOrContinue(&isContinue) ||
            !target->AcceptsIfRestructure(h, compiler)) {
            f = nextInList;
            continue;
        }
        Block* t = h->thenSide;
        Block* e = h->elseSide;
        Block* te = f->Predecessor(0);
        Block* ee = f->Predecessor(1);
        const bool thenInSecond = t->Dominates(ee) && !t->Dominates(te);
        if (thenInSecond) {
            Block* swap = te;
            te = ee;
            ee = swap;
        }
        Block* p = h->Predecessor(0);
        Block* n = f->Successor(0);

        // P -> T .. Te -> E .. Ee -> N.
        p->ReplaceSuccessorEntry(h, t);
        t->ReplacePredecessorEntry(h, p);
        te->ReplaceSuccessorEntry(f, e);
        e->ReplacePredecessorEntry(h, te);
        ee->ReplaceSuccessorEntry(f, n);
        n->ReplacePredecessorEntry(f, ee);
        t->idom = p;
        e->idom = te;
        n->idom = ee;

        IRInst* c = h->condition;
        IRInst* difference = nullptr;
        IRInst* sum = nullptr;
        const SelectCondition s = ChooseCondition(c, n, this, compiler, &difference, &sum);
        IRInst* at = difference ? difference : n->entryMarker;
        for (IRInst* i = f->FirstInst(); i && i != f->exitMarker && IsPhi(i);) {
            IRInst* next = i->NextInst();
            RebuildAsSelect(i, s, thenInSecond, this, compiler);
            IRInst* guards[3];
            const int32_t count = s.opcode == OP_CNDGE_V ? GuardAgainstNan(i, s, this, guards) : 0;
            i->Unlink();
            for (int32_t g = 0; g < count; ++g) {
                n->InsertAfter(at, guards[g]);
                at = guards[g];
            }
            n->InsertAfter(at, i);
            at = i;
            i = next;
        }
        c->ClearFlag(IRF_KEPT);
        scDeleteInstruction(c, this);
        h->condition = nullptr;
        if (sum && sum->IsUnused(useEpoch)) scDeleteInstruction(sum, this);
        if (difference && difference->IsUnused(useEpoch)) scDeleteInstruction(difference, this);
        if (h->flagByteA && h->data) reinterpret_cast<IfHeaderBlock*>(static_cast<uintptr_t>(h->data))->flagByteA = 1;
        // What the footer holds besides its phis follows the selects.
        while (IRInst* i = f->FirstInst()) {
            i->Unlink();
            n->InsertAfter(at, i);
            at = i;
        }
        if (nextInList == h) nextInList = NextBlock(h);
        h->Remove();
        f->Remove();
        while (p->SuccessorCount() == 1 && MergeBlocks(p, p->Successor(0))) {
        }
        ++selectConversionCount;
        changed = true;
        f = NextBlock(p);
    }
    if (changed) InvalidateBlockOrders();
}
