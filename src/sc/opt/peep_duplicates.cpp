/*
 * Rewrites single SSA instructions in place: power-of-two factors and output modifiers move
 * between a move and its producer, equal computations merge, and two writes of one fixed register
 * become one. The rewrites test their conditions before they change operands, so most refusals
 * leave the instruction as it was. Merging redirects the readers of the duplicate, folds phis that
 * became trivial through a worklist, then hoists the survivor up the dominator chain. Use counts
 * are relative to the flow graph's epoch, and user lists exist in one of two bookkeeping modes, so
 * code that adds or drops a read must serve the mode in force.
 */
#include "sc/opt/peep_duplicates.h"

#include <utility>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/support/grow_array.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/ir/opcode_table.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/opt/simplify_support.h"
#include "sc/target/target.h"

namespace {

// IEEE single-precision bit patterns of 1.0, 0.5 and 2.0; literals are compared as bits, so no
// rounding is involved.
constexpr uint32_t ONE_BITS = 0x3f800000u;
constexpr uint32_t HALF_BITS = 0x3f000000u;
constexpr uint32_t TWO_BITS = 0x40000000u;

// A context without a target answers false, which leaves products and multiply-adds as they are.
bool TargetFoldsScaledProducts(Compiler* compiler) {
    Target* target = scIRContext(compiler)->IrTarget();
    return target && target->Query52();
}

// Source i becomes a new float literal holding bits in every channel, read with the given NEG.
bool ReadNewLiteral(IRInst* inst, int32_t i, uint32_t bits, bool neg, Compiler* compiler) {
    // The literal is made before inst is touched, so a failure here leaves the operand as it was.
    IRInst* lit = scNewFloatLiteral(bits, compiler);
    if (!lit) return false;
    IROperand read = {};
    read.def = lit;
    read.number = lit->ops[0].number;
    read.kind = lit->ops[0].kind;
    // The old definition is remembered before the operand is overwritten and released afterwards;
    // while inst still read it, it would not count as unused.
    IRInst* old = inst->SourceDef(i);
    scTakeOperand(inst, i, read, neg, false, SC_SWIZZLE_IDENTITY, compiler);
    scReleaseIfUnused(old, compiler);
    return true;
}

// MULADD_V(2.0, y, +-1.0) as 2 * (1.0 * y +- 0.5).
bool FoldDoubledMulAdd(IRInst* p, Compiler* compiler) {
    // With y = 3 and addend 1.0 the result is 2 * 3 + 1 = 7; rewritten it is (1 * 3 + 0.5) * 2^1 =
    // 7. An output shift p already had is raised by one, so both forms scale alike.
    static const uint32_t TWOS[4] = {TWO_BITS, TWO_BITS, TWO_BITS, TWO_BITS};
    uint32_t addend;
    // The sign bit is masked off here so that 1.0 and -1.0 both pass; it comes back below as NEG
    // on the 0.5.
    if (!scSourceScalarLiteral(p, 3, &addend) || (addend & 0x7fffffffu) != ONE_BITS) return false;
    int32_t k = scSourceMatchesLiterals(p, 1, TWOS) ? 1 : scSourceMatchesLiterals(p, 2, TWOS) ? 2 : 0;
    if (k == 0) return false;
    int32_t shift = p->outputShift + 1;
    // The range is tested before either literal is replaced, because 1.0 and 0.5 without the
    // raised shift would halve the result.
    if (!scIRContext(compiler)->IrTargetOutputShiftInRange(shift, p)) return false;
    // The matched source keeps its NEG and ABS: they act on 1.0 as they did on 2.0.
    bool negK = p->SourceNeg(k), absK = p->SourceAbs(k);
    if (!ReadNewLiteral(p, k, ONE_BITS, negK, compiler)) return false;
    p->SetSourceAbs(k, absK);
    ReadNewLiteral(p, 3, HALF_BITS, (addend & 0x80000000u) != 0, compiler);
    p->outputShift = shift;
    return true;
}

// The output shift scales a float and the clamp bounds one: an integer result (bits, an address,
// a mask) keeps its value only without them, so neither moves onto such an instruction.
bool HasIntegerResult(const IRInst* inst, Compiler* compiler) {
    return scOpHasFlags(inst->Opcode(), OPF_INTEGER | OPF_INT_RESULT, compiler);
}

// A list of accepted kinds: a kind not named here refuses the modifiers, so a new kind stays
// excluded until it is added.
bool KindTakesOutputModifiers(const IRInst* inst, Compiler* compiler) {
    if (HasIntegerResult(inst, compiler)) return false;
    switch (inst->Kind()) {
    case 6: case 7: case 8: case 11: case 15: case 16: case 17: case 18: case 19: case 21: case 22:
    case 51: case 52: case 53: case 54: return true;
    default: return false;
    }
}

}  // namespace

// Works in two passes over the source's definition and its previous values. Partial writes
// assemble one value, so each of them must take the same shift and clamp; the first pass refuses
// before the second changes anything, since a half-scaled value would mix channels of different
// scale.
void scPeepPushOutputModifiers(IRInst* p, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRContext* ctx = scIRContext(compiler);
    Target* target = ctx->IrTarget();
    int32_t shift = p->outputShift;
    bool saturate = p->saturate != 0;
    if ((!shift && !saturate) || !p->SourceDef(1)) return;
    for (IRInst* d = p->SourceDef(1); d; d = d->PreviousValueDef()) {
        if (!KindTakesOutputModifiers(d, compiler) || !d->HasOneUse(cfg->useEpoch)) return;
        if (saturate && target && !target->AllowsSaturate(d)) return;
        // A shift below a clamp would scale the clamped range.
        if (shift && (d->saturate || !ctx->IrTargetOutputShiftInRange(d->outputShift + shift, d))) return;
    }
    // A shift commutes with NEG and ABS on the move's source, a clamp does not: for 0.5 read with
    // NEG, the move clamps -0.5 to 0, while clamping below the NEG would give -0.5. The saturate
    // then stays on the move and the shift still goes down.
    bool moveSaturate = saturate && !p->SourceHasModifier(1);
    for (IRInst* d = p->SourceDef(1); d; d = d->PreviousValueDef()) {
        d->outputShift += shift;
        if (moveSaturate) d->saturate = 1;
    }
    p->outputShift = 0;
    if (moveSaturate) p->saturate = 0;
}

// Each case finds the source to keep, the exponent to add and whether the sign flips; the shared
// tail then turns p into a move of that source. The multiply-add case rewrites p itself and skips
// the tail. The answer is p on each path, changed or not.
IRInst* scPeepFoldShiftIntoMove(IRInst* p, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    int32_t op = p->Opcode();
    int32_t kept = 0, shift = 0;
    bool flip = false;
    if (op == OP_ADD_V) {
        const IROperand& a = p->Operand(1);
        const IROperand& b = p->Operand(2);
        // Both reads must agree in definition, swizzle and modifiers: x + (-x) is 0, not 2x, and
        // x.x + x.y is no doubling either.
        if (!a.def || a.def != b.def || a.select != b.select || a.modifiers != b.modifiers) return p;
        kept = 1;
        shift = 1;
    } else if (op == OP_MUL_V && TargetFoldsScaledProducts(compiler)) {
        for (int32_t i = 1; i <= 2 && kept == 0; ++i) {
            uint32_t v;
            // For x * -4.0 with the literal as source 2, the magnitude gives shift 2, kept becomes
            // 1 and flip is set, so p ends as a move of -x with its shift raised by 2. A factor of
            // 1.0 gives shift 0 and is left alone.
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
    // The factor adds to the shift p already has: shift 1 on x * 4.0 makes 3, and it is this sum
    // that the target must be able to encode.
    int32_t total = p->outputShift + shift;
    if (!ctx->IrTargetOutputShiftInRange(total, p)) return p;
    // A negative literal toggles the NEG of the kept source, so -x * -2.0 loses its NEG and
    // becomes x with shift 1.
    bool neg = p->SourceNeg(kept) != flip;
    p->SetSourceNeg(kept, neg);
    scReduceToMove(p, kept, compiler);
    p->outputShift = total;
    return p;
}

namespace {

constexpr uint32_t IRF_ROOT_BIT = 3;  // 0x8: kept for what it does (exports, kills, conditions)

bool SameRead(const IRInst* a, int32_t i, const IRInst* b, int32_t j) {
    const IROperand& x = a->Operand(i);
    const IROperand& y = b->Operand(j);
    return x.def == y.def && x.select == y.select && (x.modifiers & (MOD_NEG | MOD_ABS)) == (y.modifiers & (MOD_NEG | MOD_ABS)) &&
           a->OperandIndexInstr(i) == b->OperandIndexInstr(j);
}

// Output modifiers and the write mask count as part of the computation, since readers of r will
// see k's result unchanged. Extra operands and the previous value sit after the regular sources
// and are compared strictly in place.
bool SameComputation(const IRInst* k, const IRInst* r) {
    if (k->Opcode() != r->Opcode() || k->ops[0].select != r->ops[0].select || k->saturate != r->saturate ||
        k->outputShift != r->outputShift || k->srcCount != r->srcCount) {
        return false;
    }
    // The channels a partial write does not write come from its previous value: it must be the same.
    if (k->TestFlag(IRF_PREVIOUS_VALUE) != r->TestFlag(IRF_PREVIOUS_VALUE)) return false;
    const int32_t n = k->SourceCount();
    for (int32_t i = n + 1; i <= k->srcCount; ++i) {
        if (!SameRead(k, i, r, i)) return false;  // extra operands and the previous value
    }
    // Both pairings are tracked in one pass. The crossed one swaps sources 1 and 2 and keeps later
    // ones in place, so MULADD_V(a, b, c) matches MULADD_V(b, a, c) but not MULADD_V(a, c, b).
    bool straight = true, crossed = n >= 2;
    for (int32_t i = 1; i <= n; ++i) {
        straight = straight && SameRead(k, i, r, i);
        if (i <= 2) crossed = crossed && SameRead(k, i, r, 3 - i);
        else crossed = crossed && SameRead(k, i, r, i);
    }
    return straight || crossed;
}

// The loop's body starts at the header's first successor.
bool LoopSidesAgree(const IRInst* k, const IRInst* r) {
    for (int32_t i = 1; i <= 2 && i <= k->SourceCount(); ++i) {
        const IRInst* d = k->SourceDef(i);
        if (!d || !d->block || !d->block->IsLoopHeader() || d->block->SuccessorCount() == 0) continue;
        const Block* body = d->block->Successor(0);
        if (body->Dominates(k->block) != body->Dominates(r->block)) return false;
    }
    return true;
}

// Every reader of from reads to instead (last first); phi readers are pushed on the worklist.
}  // namespace

// Runs until the list of from is empty, so it relies on the tracked setters taking the moved entry
// off that list. A reader with several operands on from is met again for each, and a phi can
// therefore be pushed more than once.
void scRedirectReaders(IRInst* from, IRInst* to, GrowArray* phis, Compiler* compiler) {
    while (from->users && from->users->Count() > 0) {
        IRInst* u = from->users->PtrAt<IRInst>(from->users->Count() - 1);
        if (u->PreviousValueDef() == from) {
            u->SetPreviousValue(to, true, compiler);
        } else {
            int32_t i = 1;
            while (i <= u->srcCount && u->SourceDef(i) != from) ++i;
            if (i > u->srcCount) {
                from->users->RemoveValue(reinterpret_cast<uintptr_t>(u));  // a stale entry
                continue;
            }
            u->SetSourceDef(i, to, true, compiler);
        }
        // A phi that now reads to may have been left with a single distinct value, which the
        // caller can fold.
        if (u->Opcode() == OP_IR_PHI_NODE && phis) phis->Push(reinterpret_cast<uintptr_t>(u));
    }
}

namespace {

// Names what p must stay below: phis, the definitions p reads and, in the entry block, the loads
// and initial definitions kept at its top.
bool StopsHoist(const IRInst* i, const IRInst* p, bool entry) {
    if (i->Opcode() == OP_IR_PHI_NODE) return true;
    for (int32_t s = 1; s <= p->srcCount; ++s) {
        if (p->SourceDef(s) == i) return true;
    }
    if (!entry) return false;
    const int32_t op = i->Opcode();
    return i->IsLiteralLoad() || op == OP_IR_LOAD_INTERP || op == OP_IR_LOAD_VERTEX || op == OP_IR_UNDEFINED ||
           op == OP_MEM_INIT;
}

bool HoldsSourceDef(const Block* b, const IRInst* p) {
    for (int32_t s = 1; s <= p->srcCount; ++s) {
        const IRInst* d = p->SourceDef(s);
        if (d && d->block == b) return true;
    }
    return false;
}

}  // namespace

// Climbs immediate dominators to the nearest block defining a source of p. In SSA form the
// definitions p reads dominate it and so lie on this chain; the first one met is the lowest, and
// the remaining sources are available there too.
void scHoistToDefiningBlock(IRInst* p, CFG* cfg) {
    (void)cfg;
    const int32_t op = p->Opcode();
    if (op == OP_IR_PHI_NODE || p->Kind() == OPK_EXPORT || p->Kind() == OPK_EXPORT_RING || p->srcCount == 0 ||
        p->TestFlag(IRF_ROOT_BIT) || p->IsMemoryOrDerivative() || p->IsTexUnitOp() || !p->block) {
        return;
    }
    Block* below = nullptr;
    Block* b = p->block;
    while (b && !HoldsSourceDef(b, p)) {
        below = b;
        b = b->idom;
    }
    if (!b) return;
    // When p itself is in the header, below is null and the ordinary scan handles it.
    if (b->IsLoopHeader() && below) {
        // Into the loop body's first block rather than among the header's phis and loop start.
        p->Unlink();
        below->InsertAfterPhis(p);
        p->SetFlag(IRF_LIVE);
        return;
    }
    // Scanning from the end makes the first stopper found the last one in the block, so p lands
    // after each of its sources defined here.
    for (IRInst* i = b->LastInst(); i && i != b->entryMarker; i = i->PrevInst()) {
        if (i == p) return;  // already right after the last definition it reads
        if (!StopsHoist(i, p, b->IsEntry())) continue;
        p->Unlink();
        b->InsertAfter(i, p);
        p->SetFlag(IRF_LIVE);
        return;
    }
}

// User lists are required because the readers of r are found through them. For phi(k, r),
// redirecting gives phi(k, k), whose value is k; its readers then read k, and phis among those
// join the worklist in turn.
bool scMergeDuplicateInstr(IRInst* k, IRInst* r, CFG* cfg) {
    if (k == r || !cfg->KeepsUserLists() || !k->block || !r->block || !SameComputation(k, r)) return false;
    if (!LoopSidesAgree(k, r)) return false;
    Compiler* compiler = cfg->compiler;
    Arena* arena = scIRContext(compiler)->IrPassArena();
    GrowArray* phis = new (arena) GrowArray(arena, 4);
    scRedirectReaders(r, k, phis, compiler);
    scReleaseIfUnused(r, compiler);
    while (phis->Count() > 0) {
        IRInst* phi = phis->PtrAt<IRInst>(phis->Count() - 1);
        phis->RemoveAt(phis->Count() - 1);
        // A phi pushed twice may already have been released by an earlier round.
        if (!phi->IsLive()) continue;
        IRInst* v = phi->TrivialPhiValue();
        if (!v) continue;
        scRedirectReaders(phi, v, phis, compiler);
        scReleaseIfUnused(phi, compiler);
    }
    // k may sit in a block that does not dominate r's old readers, such as the other arm of a
    // branch; for the kinds the hoist moves, it takes k up beside the definitions both
    // instructions read.
    scHoistToDefiningBlock(k, cfg);
    return true;
}

namespace {

// A copy of d right after it with no reader yet, reading what d reads (presubtracts through copies
// of their own).
IRInst* CopyAfter(IRInst* d, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRInst* copy = d->Clone(compiler);
    copy->SetOperandRegNumber(0, -1, d->DestKind());
    copy->ops[0].select = d->ops[0].select;
    // The copy reads each source once more. With user lists it is attached to the sources' lists;
    // without them their use counts are raised by hand, or a later one-use test would treat a
    // shared source as private.
    if (cfg->KeepsUserLists()) {
        Arena* arena = scIRContext(compiler)->IrPassArena();
        copy->users = new (arena) GrowArray(arena, 2);
        cfg->NoteUserListsMade();
        copy->AttachToSources(cfg);
    } else {
        for (int32_t i = 1; i <= copy->srcCount; ++i) {
            if (IRInst* s = copy->SourceDef(i)) s->AddUse(cfg->useEpoch);
        }
    }
    d->block->InsertAfter(d, copy);
    copy->SetFlag(IRF_LIVE);
    copy->useCount = cfg->useEpoch;  // the reader moved over counts it
    for (int32_t i = 1; i <= copy->SourceCount(); ++i) scOwnPresubSource(copy, i, compiler);
    return copy;
}

// Level fetches that the target makes take their level from the neighbouring lanes.
constexpr uint32_t kTargetLevelFetchesUseGradients = 0x800000u;

}  // namespace

bool scNoIfHeaderAbove(const IRInst* inst, CFG* cfg) {
    if (!(inst->desc->Flags() & OPD_GRADIENT_SENSITIVE)) {
        const int32_t op = inst->Opcode();
        const bool levelFetch = op == OP_FETCHTEXTURELOD || op == OP_SAMPLE_L || op == OP_Sample_l_ca;
        if (!levelFetch || !(scIRContext(cfg->compiler)->IrTargetFlags() & kTargetLevelFetchesUseGradients)) return true;
    }
    // The walk starts at the instruction's own block and is conservative: the join after an if is
    // still dominated by the header when both arms reach it, so code there gets false as well.
    for (const Block* b = inst->block; b; b = b->idom) {
        if (b->IsIfHeader()) return false;
    }
    return true;
}

// Take d = ADD_V(a, b) and p a move of d.yyyy: d, or its copy, becomes ADD_V(a.yyyy, b.yyyy) under
// p's mask, and p reads it straight.
bool scPeepForwardReplicateMove(IRInst* p, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRContext* ctx = scIRContext(compiler);
    if (!ctx->IrIsOptionOn(59) || p->Kind() != OPK_MOVE || p->SourceHasModifier(1) || p->TestFlag(IRF_PREVIOUS_VALUE) ||
        !scIsReplicateSwizzle(p->Swizzle(1))) {
        return false;
    }
    IRInst* d = p->SourceDef(1);
    // The rewrite needs channel c of the result to depend on channel c of the sources alone.
    // Partial writes and extra operands are refused because the loop below recomposes just the
    // regular sources.
    if (!d || !d->block || scOpIssueClass(d->Opcode(), ctx->IrOpcodeTable()) != 0 || !d->IsChannelwiseKind() ||
        d->TestFlag(IRF_PREVIOUS_VALUE) || d->WrittenChannelCount() < 2 || !scNoIfHeaderAbove(d, cfg) ||
        d->Kind() == OPK_MIX || d->Opcode() == OP_IR_PHI_NODE || d->srcCount > d->SourceCount()) {
        return false;
    }
    // With other readers of d, changing it in place would alter the channels they see, so a copy
    // takes the change.
    IRInst* t = d->HasOneUse(cfg->useEpoch) ? d : CopyAfter(d, cfg);
    const uint32_t rep = p->Swizzle(1);
    // A source read as .wzyx under .yyyy becomes .zzzz, because its y channel selected z.
    for (int32_t i = 1; i <= t->SourceCount(); ++i) t->SetSwizzle(i, scComposeSwizzle(t->Swizzle(i), rep));
    t->ops[0].select = p->ops[0].select;
    if (p->HasOneUse(cfg->useEpoch) && !HasIntegerResult(t, compiler)) {
        // The shift goes below a saturate only where there is none; the saturate follows only a
        // shift that went too (it applies after the shift).
        const int32_t sum = p->outputShift + t->outputShift;
        // With t at 0.75 before a shift of 1, clamping last gives 1.0, but clamping before the
        // shift would give 1.5. Hence a shift that cannot move also keeps p's saturate where it
        // is.
        if (p->outputShift != 0 && !t->saturate && ctx->IrTargetOutputShiftInRange(sum, t)) {
            t->outputShift = sum;
            p->outputShift = 0;
        }
        if (p->saturate && p->outputShift == 0) {
            t->saturate = 1;
            p->saturate = 0;
        }
    }
    // t already holds the replicated channel in each channel p writes, so applying the old
    // replicate again could read a channel t no longer writes.
    p->SetSwizzle(1, scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, scMaskToFlags(p->ops[0].select)));
    if (t != d) scRepointSource(p, 1, t, compiler);
    return true;
}

namespace {

bool EndsWriteSearch(const IRInst* p) {
    const int32_t op = p->Opcode();
    return p->IsTexUnitOp() || p->IsMemoryOrDerivative() || op == OP_IR_UNDEFINED || p->IsLiteralLoad() ||
           op == OP_IR_LOAD_INTERP || op == OP_IR_LOAD_VERTEX || op == OP_MEM_INIT;
}

// d can be folded into q: the same fixed register and operation, one source read alike, masks
// apart, and d's selects reach p's channels through what q's source passes on unchanged.
bool SameRegisterWrite(const IRInst* q, const IRInst* d, const IRInst* p) {
    if (d == q || !d->IsLive() || d->block != q->block || !d->TestFlag(IRF_FIXED_DEST) || d->Opcode() != q->Opcode() ||
        d->DestKind() != q->DestKind() || d->ops[0].number != q->ops[0].number || d->SourceCount() != 1 ||
        q->SourceCount() != 1 || d->srcCount != 1 || q->srcCount != 1 || d->SourceDef(1) != p ||
        d->Operand(1).modifiers != q->Operand(1).modifiers || d->saturate != q->saturate ||
        d->outputShift != q->outputShift) {
        return false;
    }
    // With overlapping masks the order of the two writes would decide the value of the shared
    // channel, and one combined write cannot express that.
    if ((scMaskToFlags(d->ops[0].select) & scMaskToFlags(q->ops[0].select)) != 0) return false;
    // From q's source down to p, every partial write leaves d's channels to its previous value.
    for (const IRInst* s = q->SourceDef(1); s != p; s = s->PreviousValueDef()) {
        // If s writes x and passes the rest through unchanged, a d that reads p.y finds the same
        // value in s.y, but one that reads p.x would get what s wrote instead.
        const uint32_t prev = s->Swizzle(s->srcCount);
        for (int32_t c = 0; c < 4; ++c) {
            const uint32_t sel = d->SwizzleByte(1, c);
            if (!d->WritesChannel(c) || sel > 3) continue;
            if (s->WritesChannel(static_cast<int32_t>(sel)) || scByte(prev, sel) != sel) return false;
        }
    }
    // Nothing else writes the register between them.
    const IRInst* first = q;
    // d may stand before or after q in the block; scanning forward from q tells which, and the
    // range between them is then checked from the earlier one.
    const IRInst* last = d;
    bool ordered = false;
    for (const IRInst* i = q; i; i = i->NextInst()) {
        if (i == d) ordered = true;
    }
    if (!ordered) std::swap(first, last);
    for (const IRInst* i = first->NextInst(); i && i != last; i = i->NextInst()) {
        if (i->TestFlag(IRF_FIXED_DEST) && i->DestKind() == q->DestKind() && i->ops[0].number == q->ops[0].number) return false;
    }
    return true;
}

// q takes d's channels (its unused selects filled from d's) and d goes with its reads.
void FoldWriteInto(IRInst* q, IRInst* d, CFG* cfg) {
    // If q writes x from .x and d writes y from .z, q ends up writing xy from .xz. The masks are
    // disjoint, so d's selects fill places q left unused.
    q->ops[0].select = scMaskUnion(q->ops[0].select, d->ops[0].select);
    q->SetSwizzle(1, scSwizzleFillFrom(q->Swizzle(1), d->Swizzle(1)));
    // d leaves the flow graph's fixed-register list before it is removed, so the list does not
    // keep a removed instruction.
    if (cfg->fixedRegInstrs) cfg->RemoveFixedRegInstr(d);
    if (!cfg->KeepsUserLists() && d->SourceDef(1)) --d->SourceDef(1)->useCount;  // q reads it for both
    d->Remove(cfg->KeepsUserLists(), cfg->compiler);
}

// Tries q's source and up to three previous values behind it, asking candidates for a matching
// write at each. One call folds at most one write.
template <class Candidates>
void MergeWrites(IRInst* q, CFG* cfg, Candidates candidates) {
    if (!scIRContext(cfg->compiler)->IrIsOptionOn(60) || !q->TestFlag(IRF_FIXED_DEST) ||
        !scMaskIsPureVectorOrScalar(q->ops[0].select) || q->srcCount < 1) {
        return;
    }
    IRInst* p = q->SourceDef(1);
    for (int32_t step = 0; step < 4 && p && !EndsWriteSearch(p); ++step) {
        if (IRInst* d = candidates(p)) {
            FoldWriteInto(q, d, cfg);
            return;
        }
        if (!p->TestFlag(IRF_PREVIOUS_VALUE)) return;
        p = p->PreviousValueDef();
    }
}

}  // namespace

// The readers of p can include q itself, which the match test rejects. The fold runs after this
// loop has returned, because removing d changes the list being walked.
void scPeepMergeSameSourceWrite(IRInst* q, CFG* cfg) {
    MergeWrites(q, cfg, [&](IRInst* p) -> IRInst* {
        if (!p->users) return nullptr;
        for (uint32_t k = 0; k < p->users->Count(); ++k) {
            IRInst* d = p->users->PtrAt<IRInst>(k);
            if (SameRegisterWrite(q, d, p)) return d;
        }
        return nullptr;
    });
}

// Covers the mode without user lists by searching the list of fixed-register writes instead; each
// entry must still read p directly to match.
void scPeepMergeFixedRegWrites(IRInst* q, CFG* cfg) {
    MergeWrites(q, cfg, [&](IRInst* p) -> IRInst* {
        if (!cfg->fixedRegInstrs) return nullptr;
        for (uint32_t k = 0; k < cfg->fixedRegInstrs->Count(); ++k) {
            IRInst* d = cfg->fixedRegInstrs->PtrAt<IRInst>(k);
            if (SameRegisterWrite(q, d, p)) return d;
        }
        return nullptr;
    });
}
