/*
 * Moves output shifts from arithmetic instructions down into the values they read, and measures
 * how deep a chain of one opcode goes. scShiftAbsorbable walks a value and the partial writes
 * beneath it without changing them; scAbsorbShift then repeats that walk and adds the shift.
 * scPeepSimplifyArithChain drives the pair from a worklist, going on into operands that took a
 * shift. The chain measure recurses through sources that scCanMergeSource accepts and flags which
 * source leads to the deeper end.
 */
#include "sc/opt/peep_chains.h"

#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/ir/opcode_table.h"
#include "sc/opt/simplify_support.h"

namespace {

constexpr int32_t WORKLIST_CAPACITY = 64;

bool IsPartialWrite(const IRInst* inst) { return inst->TestFlag(IRF_PREVIOUS_VALUE); }

// A move that passes its source on unchanged in every channel.
bool IsPlainMove(const IRInst* v) {
    return v->Kind() == OPK_MOVE && v->HasNoModifiers() && !v->TestFlag(IRF_FIXED_DEST) && !IsPartialWrite(v) &&
           v->DestKind() != RK_SR && v->SourceDef(1);
}

// A move with a second reader stops the walk, since that reader would also see whatever is changed
// beneath it.
IRInst* ThroughMoves(IRInst* v, int32_t epoch) {
    while (v && IsPlainMove(v) && v->HasOneUse(epoch)) v = v->SourceDef(1);
    return v;
}

// The previous value of a partial write that supplies some of flags, or null when none does.
IRInst* SupplierOf(IRInst* v, uint32_t flags) {
    // Partial writes that supply none of flags are passed over; the search ends at the first full
    // write.
    for (IRInst* p = v->PreviousValueDef(); p; p = p->PreviousValueDef()) {
        if ((scMaskToFlags(p->ops[0].select) & flags) != 0) return p;
        if (!IsPartialWrite(p)) return nullptr;
    }
    return nullptr;
}

uint32_t ReadFlags(const IRInst* inst, int32_t i) { return scSwizzleReadFlags(inst->Swizzle(i)); }

bool HasOneUnmarkedUse(const IRInst* v, Compiler* compiler) {
    return v && v->HasOneUnmarkedUse(scSimplifyEpoch(compiler));
}

}  // namespace

// A register may get its channels from several partial writes, and each one that supplies some of
// flags has to take the shift, so one refusal along the walk refuses the whole. A null v gives
// false.
bool scShiftAbsorbable(IRInst* v, int32_t s, uint32_t flags, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    int32_t epoch = scSimplifyEpoch(compiler);
    while (v) {
        v = ThroughMoves(v, epoch);
        // A second reader would receive the scaled value too. A clamp does not commute with
        // scaling: 0.8 clamped and then doubled is 1.6, but doubled before the clamp it gives 1.0.
        if (!v || !v->IsChannelwiseKind() || !v->HasOneUse(epoch) || v->saturate) return false;
        // A shift scales a float: on an integer result it would change the bits instead.
        if (scOpHasFlags(v->Opcode(), OPF_INTEGER | OPF_INT_RESULT, compiler)) return false;
        // Shifts add up, so the sum is what must be in range: 1 from the reader and 1 already here
        // need a target that takes 2.
        if (!ctx->IrTargetOutputShiftInRange(s + v->outputShift, v)) return false;
        if (!IsPartialWrite(v)) return true;
        v = SupplierOf(v, flags);
        if (!v) return true;
    }
    return false;
}

// Nothing is tested again, so v, s and flags must be those scShiftAbsorbable has just accepted.
void scAbsorbShift(IRInst* v, int32_t s, uint32_t flags, Compiler* compiler) {
    int32_t epoch = scSimplifyEpoch(compiler);
    while (v) {
        v = ThroughMoves(v, epoch);
        if (!v) return;
        v->outputShift += s;
        if (!IsPartialWrite(v)) return;
        v = SupplierOf(v, flags);
    }
}

// Scaling either factor gives the same product, so the move's shift can go to the other one. The
// use count of p is not tested here: the caller must make sure p has no other reader, which would
// lose the shift.
void scMoveShiftToOtherFactor(IRInst* inst, int32_t i, int32_t j, Compiler* compiler) {
    IRInst* p = inst->SourceDef(i);
    IRInst* q = inst->SourceDef(j);
    if (!p || !q || p->Kind() != OPK_MOVE || p->saturate || IsPartialWrite(p) || p->outputShift == 0) return;
    uint32_t flags = ReadFlags(inst, j);
    if (!scShiftAbsorbable(q, p->outputShift, flags, compiler)) return;
    scAbsorbShift(q, p->outputShift, flags, compiler);
    p->outputShift = 0;
}

// A sum hands its shift to both operands, a product to one factor, a MULADD_V to one factor and
// the addend. For a + b shifted by 1, with a at 0 and b at 1, a ends at 1, b at 2 and the sum at
// 0. True means that inst itself was an ADD_V whose shift moved down.
bool scPeepSimplifyArithChain(IRInst* inst, Compiler* compiler) {
    IRInst* work[WORKLIST_CAPACITY];
    int32_t n = 0;
    bool result = false;
    work[n++] = inst;
    auto push = [&](IRInst* v) {
        // A full worklist drops the value. That only ends the descent there, as the shift is
        // already stored on it.
        if (n < WORKLIST_CAPACITY) work[n++] = v;
    };
    while (n > 0) {
        IRInst* x = work[--n];
        int32_t s = x->outputShift;
        IRInst* a = x->SourceDef(1);
        IRInst* b = x->SourceDef(2);
        uint32_t fa = ReadFlags(x, 1), fb = ReadFlags(x, 2);
        int32_t op = x->Opcode();
        if (op == OP_ADD_V) {
            // Both operands must accept before either changes, since scaling just one would alter
            // the sum.
            if (s == 0 || !a || !b || !scShiftAbsorbable(a, s, fa, compiler) || !scShiftAbsorbable(b, s, fb, compiler)) {
                continue;
            }
            x->outputShift = 0;
            scAbsorbShift(a, s, fa, compiler);
            push(a);
            if (x == inst) result = true;
            // In a + a the one value already has its shift; a second would scale it twice.
            if (b == a) continue;
            scAbsorbShift(b, s, fb, compiler);
            push(b);
        } else if (op == OP_MUL_V) {
            if (HasOneUnmarkedUse(a, compiler) && HasOneUnmarkedUse(b, compiler)) {
                scMoveShiftToOtherFactor(x, 1, 2, compiler);
                scMoveShiftToOtherFactor(x, 2, 1, compiler);
            }
            if (s == 0) continue;
            // One factor is enough, source 1 being asked first; giving the shift to both would
            // apply it twice.
            IRInst* to = a && scShiftAbsorbable(a, s, fa, compiler) ? a
                         : b && scShiftAbsorbable(b, s, fb, compiler) ? b
                                                                    : nullptr;
            if (!to) continue;
            scAbsorbShift(to, s, to == a ? fa : fb, compiler);
            x->outputShift = 0;
            push(to);
        } else if (op == OP_MULADD_V) {
            if (HasOneUnmarkedUse(a, compiler) && HasOneUnmarkedUse(b, compiler)) {
                scMoveShiftToOtherFactor(x, 1, 2, compiler);
                scMoveShiftToOtherFactor(x, 2, 1, compiler);
                // A move that gave its shift away may now be plain. x then reads the move's source
                // itself, and a and b are fetched again because they may point at a released move.
                for (int32_t i = 1; i <= 2; ++i) {
                    IRInst* m = x->SourceDef(i);
                    if (!m || !IsPlainMove(m)) continue;
                    scRepointSource(x, i, m->SourceDef(1), compiler);
                    scReleaseIfUnused(m, compiler);
                }
                a = x->SourceDef(1);
                b = x->SourceDef(2);
            }
            IRInst* c = x->SourceDef(3);
            uint32_t fc = ReadFlags(x, 3);
            // The addend must accept along with one factor: doubling a x b + c means 2a x b + 2c.
            if (s == 0 || !c || !scShiftAbsorbable(c, s, fc, compiler)) continue;
            IRInst* to = a && scShiftAbsorbable(a, s, fa, compiler) ? a
                         : b && scShiftAbsorbable(b, s, fb, compiler) ? b
                                                                    : nullptr;
            if (!to) break;  // the whole walk stops here
            scAbsorbShift(to, s, to == a ? fa : fb, compiler);
            x->outputShift = 0;
            push(to);
            scAbsorbShift(c, s, fc, compiler);
            push(c);
        }
    }
    return result;
}

// A clamp or shift on d, a partial write or an abs on the read would stand between the two
// operations, so they do not count as one chain. A negated read is accepted for OP_IR_PHI_NODE
// only.
bool scCanMergeSource(const IRInst* inst, int32_t a, const IRInst* d, Compiler* compiler) {
    if (!HasOneUnmarkedUse(d, compiler) || d->HasOutputModifier() || IsPartialWrite(d)) return false;
    if (inst->SourceAbs(a)) return false;
    return inst->Opcode() == OP_IR_PHI_NODE || !inst->SourceNeg(a);
}

int32_t scMeasureChain(IRInst* inst, int32_t depth, IRInst** deepest, int32_t* best, Compiler* compiler) {
    return scMeasureChainOf(inst, inst->Opcode(), depth, deepest, best, compiler);
}

// Each level adds 1 to depth. For ((a x b) x c) x d, started at depth 0 with *best at 0, the
// levels are 1, 2 and 3, so deepest becomes a x b and *best 3. Among equally deep ends the first
// one found stays.
int32_t scMeasureChainOf(IRInst* inst, int32_t op, int32_t depth, IRInst** deepest, int32_t* best, Compiler* compiler) {
    int32_t d = depth + 1;
    IRInst* src[3] = {nullptr, inst->SourceDef(1), inst->SourceDef(2)};
    int32_t r[3] = {0, d, d};
    bool descends[3] = {false, false, false};
    for (int32_t i = 1; i <= 2; ++i) {
        IRInst* s = src[i];
        descends[i] = s && s->Opcode() == op && scCanMergeSource(inst, i, s, compiler) &&
                      !inst->OperandIndexInstr(i) && s->block == inst->block;
        if (descends[i]) r[i] = scMeasureChainOf(s, op, d, deepest, best, compiler);
    }
    if (src[1] == src[2] || (!descends[1] && !descends[2])) {
        if (d > *best) {
            *deepest = inst;
            *best = d;
            inst->ClearFlag(IRF_DEEPER_SIDE);
            return d;
        }
        // An end that is no deeper reports *best rather than its own depth. If source 1 reached 3
        // and source 2 ends at 2, both sides return 3 and the tie below goes to source 1.
        return *best;
    }
    // The flag set means the deeper end lies through source 2, clear means through source 1. A
    // source that is not followed counts as d.
    if (r[1] < r[2]) {
        inst->SetFlag(IRF_DEEPER_SIDE);
        return r[2];
    }
    inst->ClearFlag(IRF_DEEPER_SIDE);
    return r[1];
}
