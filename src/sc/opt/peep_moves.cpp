/*
 * Gets rid of moves from both ends. Starting at the move, scPeepMoveDriver first shifts modifiers
 * and swizzle off it, then scPeepFoldMoveIntoDef turns the move into the computation it reads.
 * Starting at a reader, scPeepDropRedundantMove makes operand k read past the move, and
 * scPeepForwardPartialMove prepares for that by replacing a partial write with a MIX. An operand
 * index past SourceCount() stands for the previous value, which is the last operand, at srcCount.
 * Use counts must stay exact throughout, because the one-use tests decide what may be folded.
 */
#include "sc/opt/peep_moves.h"

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/support/grow_array.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_table.h"
#include "sc/opt/peep_duplicates.h"
#include "sc/opt/peep_mix.h"
#include "sc/opt/simplify_support.h"

namespace {

constexpr uint32_t IRF_NO_FOLD = 31;  // 0x80000000: not to be folded into a move

bool IsMove(const IRInst* i) { return i && i->Kind() == OPK_MOVE; }
bool IsPartial(const IRInst* i) { return i->TestFlag(IRF_PREVIOUS_VALUE); }
// Looks at the result and source 1 only; callers test the source's swizzle and the previous value
// themselves.
bool SourcePlain(const IRInst* i) { return !i->HasOutputModifier() && !i->SourceHasModifier(1); }
bool UnindexedDest(const IRInst* i) { return i->destCount == 0 || scRegKindIndexingCode(i->DestKind()) == 0; }

// A computation a move may become: one use, channel-wise, whole, on one channel layout.
bool Foldable(const IRInst* d, CFG* cfg) {
    const OpcodeTableView t = scIRContext(cfg->compiler)->IrOpcodeTable();
    // One use is required because the computation is rebuilt at the move: with a second reader the
    // original would have to stay as well.
    return d && !d->TestFlag(IRF_NO_FOLD) && !IsPartial(d) && d->IsChannelwiseKind() && d->DestKind() != RK_SR &&
           d->HasOneUse(cfg->useEpoch) && !scOpHasMixedChannels(d->Opcode(), t) && d->Kind() != OPK_MIX &&
           d->Opcode() != OP_IR_PHI_NODE;
}

// inst's previous value becomes def. With the user lists dropped the use counts are kept here, as
// every other rewrite of a read keeps them: a count left short lets a later rewrite take a value
// for its only reader's own while another still reads it.
void RepointPrevious(IRInst* inst, IRInst* def, CFG* cfg) {
    const bool track = cfg->KeepsUserLists();
    // Read before SetPreviousValue overwrites the operand, or the old definition could no longer
    // be given its use back.
    IRInst* old = inst->TestFlag(IRF_PREVIOUS_VALUE) ? inst->PreviousValueDef() : nullptr;
    inst->SetPreviousValue(def, track, cfg->compiler);
    if (track) return;
    if (old) --old->useCount;
    if (def) def->AddUse(cfg->useEpoch);
}

}  // namespace

// inst keeps its place and its destination, so its readers need no change; only the operation and
// sources come from model. mask replaces the model's write mask, and a null prev attaches no
// previous value and leaves prevSwizzle unused.
void scRebuildMoveAs(IRInst* inst, IRInst* model, uint32_t mask, IRInst* prev, uint32_t prevSwizzle, CFG* cfg) {
    // Saved here and written back below, because the re-initialisation from model comes in
    // between.
    const int32_t kind = inst->DestKind(), number = inst->ops[0].number;
    VReg* reg = inst->ops[0].reg;
    scReinitInstrFrom(inst, model, cfg);
    inst->ops[0].kind = kind;
    inst->ops[0].number = number;
    inst->ops[0].reg = reg;
    inst->ops[0].select = mask;
    if (prev) {
        RepointPrevious(inst, prev, cfg);
        // Set last: srcCount names the previous-value operand only once that operand has been
        // attached.
        inst->SetSwizzle(inst->srcCount, prevSwizzle);
    }
}

namespace {

// U's operand k reads def from now on (its previous value when k is past U's sources).
void Repoint(IRInst* u, int32_t k, IRInst* def, CFG* cfg) {
    if (k > u->SourceCount() && u->TestFlag(IRF_PREVIOUS_VALUE)) {
        RepointPrevious(u, def, cfg);
    } else {
        scRepointSource(u, k, def, cfg->compiler);
    }
}

// The channels of inst's result not written by inst read its previous value in place.
bool PreviousInPlace(const IRInst* inst) {
    // inst must have a previous value, otherwise the last operand is an ordinary source. With only
    // channel 0 written, selects 0,1,2,3 pass, while 0,2,2,3 fail at channel 1.
    const uint32_t p = inst->Swizzle(inst->srcCount);
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c) && scByte(p, static_cast<uint32_t>(c)) != static_cast<uint32_t>(c)) return false;
    }
    return true;
}

// The MIX reads each source through `select`, not through the operand's own selects, and without
// NEG or ABS.
struct MixSource {
    const IROperand* from;  // definition and register fields
    uint32_t select;
};

// A MIX of the given sources in order after `after`, writing mask; it takes every reader of
// `replaced`, which goes.
IRInst* MixInPlaceOf(IRInst* replaced, IRInst* after, WriteMask mask, const MixSource* sources, int32_t n, CFG* cfg) {
    // None of the sources may read `replaced` itself: the redirect below moves every reader of it
    // to the MIX, which would then read its own result.
    Compiler* compiler = cfg->compiler;
    IRInst* mix = IRInst::New(OP_MIX, compiler);
    mix->SetOperandRegNumber(0, mix->id, RK_MIX);
    mix->ops[0].select = mask;
    mix->srcCount = n;
    for (int32_t i = 1; i <= n; ++i) {
        mix->Operand(i).Clear();
        scTakeOperand(mix, i, *sources[i - 1].from, false, false, sources[i - 1].select, compiler);
    }
    // A count equal to the epoch means no reader yet; the redirect then brings the readers over.
    mix->useCount = cfg->useEpoch;
    after->block->InsertAfter(after, mix);
    scRedirectReaders(replaced, mix, nullptr, compiler);
    scReleaseIfUnused(replaced, compiler);
    return mix;
}

bool InlinableMove(const IRInst* p, CFG* cfg) {
    return IsMove(p) && !IsPartial(p) && SourcePlain(p) && p->CanInlineLiteralSource(1, p, cfg);
}

}  // namespace

// Handles three shapes: a move of an inlinable literal, another move over such a literal move, and
// a computation over one. On true, inst has been replaced by a MIX and must not be used again,
// whether or not u could also skip a move.
bool scPeepForwardPartialMove(IRInst* u, int32_t k, IRInst* inst, CFG* cfg) {
    if (!u || u->Opcode() == OP_IR_PHI_NODE || !IsPartial(inst) || !scRegKindIsGpr(inst->DestKind())) return false;
    if (!cfg->KeepsUserLists() || !PreviousInPlace(inst)) return false;
    IRInst* p = inst->PreviousValueDef();
    if (!p) return false;
    // If inst writes channel 0 and p writes 1 and 2, the MIX writes 0, 1 and 2.
    const WriteMask mask = scMaskUnion(inst->ops[0].select, p->ops[0].select);
    const ChannelFlags own = scMaskToFlags(inst->ops[0].select);
    IRInst* mix = nullptr;
    if (IsMove(inst)) {
        if (!SourcePlain(inst)) return false;
        // A partial p also passes on channels of its own previous value; unless the two masks
        // cover all four channels, the MIX's mask would leave those out.
        if (IsPartial(p) && scMaskUnion(inst->ops[0].select, p->ops[0].select) != SC_MASK_ALL) return false;
        // The move's source supplies its own channels only (a MIX takes the first source that selects).
        IROperand src = inst->Operand(1);
        // For a move writing channel 1 only, selects 0,2,1,3 become 4,2,4,4.
        src.select = scSwizzleClearUnflagged(src.select, own);
        if (inst->CanInlineLiteralSource(1, inst, cfg)) {
            if (p->Kind() == OPK_MIX) {
                MixSource s[6];
                const int32_t n = p->srcCount;
                // Four sources of p plus the literal make five at most, which fits the array.
                if (n > 4) return false;
                for (int32_t i = 1; i <= n; ++i) {
                    // inst's channels are cleared from p's sources: the literal comes last, and an
                    // earlier source that still selected there would win over it.
                    s[i - 1] = {&p->Operand(i), scSwizzleClearUnflagged(p->Swizzle(i), ~own & SC_FLAGS_ALL)};
                }
                s[n] = {&src, src.select};
                mix = MixInPlaceOf(inst, inst, mask, s, n + 1, cfg);
            } else {
                const IROperand prev = inst->Operand(inst->srcCount);
                // Channels p writes and inst does not overwrite: p writing 0, 1, 2 under an inst
                // writing 1 leaves 0 and 2.
                const ChannelFlags keep = scMaskToFlags(p->ops[0].select) & ~own & SC_FLAGS_ALL;
                const MixSource s[2] = {{&prev, scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, keep)}, {&src, src.select}};
                mix = MixInPlaceOf(inst, inst, mask, s, 2, cfg);
            }
            // Only a move p leaves something to do: it is then source 1 of the new MIX, where the
            // drop at the end can skip it.
            if (!IsMove(p)) {
                scReleaseIfUnused(p, cfg->compiler);
                return true;
            }
        } else if (InlinableMove(p, cfg)) {
            const IROperand psrc = p->Operand(1);
            const MixSource s[2] = {{&src, src.select}, {&psrc, scSwizzleClearUnflagged(psrc.select, ~own & SC_FLAGS_ALL)}};
            mix = MixInPlaceOf(inst, inst, mask, s, 2, cfg);
        } else {
            return false;
        }
    } else {
        // A fixed destination is refused because the result would no longer be written by inst but
        // by the clone and the MIX.
        if (!InlinableMove(p, cfg) || inst->Kind() == OPK_MIX || inst->TestFlag(IRF_FIXED_DEST)) return false;
        // A clone computes inst's own channels; the MIX adds the literal's.
        IRInst* c = inst->Clone(cfg->compiler);
        c->SetOperandRegNumber(0, c->id, inst->DestKind());
        c->ops[0].select = inst->ops[0].select;
        Arena* arena = scIRContext(cfg->compiler)->IrPassArena();
        c->users = new (arena) GrowArray(arena, 2);
        cfg->NoteUserListsMade();
        // Has to come before AttachToSources, so that the clone never counts as a reader of p.
        c->Operand(c->srcCount).Clear();  // no previous value: not attached to its sources yet
        --c->srcCount;
        c->ClearFlag(IRF_PREVIOUS_VALUE);
        c->AttachToSources(cfg);
        c->useCount = cfg->useEpoch;
        inst->block->InsertBefore(inst, c);
        c->SetFlag(IRF_LIVE);
        IROperand cread = {};
        cread.def = c;
        cread.number = c->ops[0].number;
        cread.kind = c->ops[0].kind;
        const IROperand psrc = p->Operand(1);
        const ChannelFlags fromP = scMaskToFlags(p->ops[0].select) & ~own & SC_FLAGS_ALL;
        const MixSource s[2] = {{&cread, scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, own)},
                                {&psrc, scSwizzleClearUnflagged(psrc.select, fromP)}};
        mix = MixInPlaceOf(inst, c, mask, s, 2, cfg);
    }
    scReleaseIfUnused(p, cfg->compiler);
    bool changed = false;
    // u reads the MIX by now, so this tries to skip a move at the MIX's source 1. The outcome is
    // not reported, since replacing inst was already a change.
    scPeepDropRedundantMove(u, k, mix, cfg, &changed);
    return true;
}

// Tries the source's computation first, then the previous value's, then the case where both write
// a single channel. On success inst is no longer a move and *flag, when given, is set to false;
// otherwise *flag is left alone.
bool scPeepFoldMoveIntoDef(IRInst* inst, CFG* cfg, bool* flag) {
    if (!scRegKindIsGpr(inst->DestKind()) || inst->Kind() != OPK_MOVE) return false;
    IRInst* d = inst->SourceDef(1);
    if (!d) return false;
    if (inst->HasNoModifiers() && !inst->TestFlag(IRF_FIXED_DEST) && inst->DestKind() != RK_SR && IsPartial(inst)) {
        IRInst* s = inst->PreviousValueDef();
        const uint32_t q = inst->Swizzle(inst->srcCount);
        // d's result is absorbed by the move, so d cannot also serve as the previous value
        // underneath it.
        if (Foldable(d, cfg) && s != d) {
            scRebuildMoveAs(inst, d, inst->ops[0].select, s, q, cfg);
            if (flag) *flag = false;
            return true;
        }
        // The other way round: the move's computation takes the channels from its previous value,
        // which it must read in place, and the move's source supplies the rest.
        const WriteMask fromS = scMaskSubtract(SC_MASK_ALL, inst->ops[0].select);
        bool inPlace = true;
        for (int32_t c = 0; c < 4; ++c) {
            // In a write mask a byte of 0 marks a written channel.
            if (scByte(fromS, static_cast<uint32_t>(c)) == 0 && scByte(q, static_cast<uint32_t>(c)) != static_cast<uint32_t>(c)) inPlace = false;
        }
        if (s && s != d && inPlace && d->WritesGpr() && d->HasOneUse(cfg->useEpoch) && Foldable(s, cfg)) {
            scRebuildMoveAs(inst, s, fromS, d, inst->Swizzle(1), cfg);
            if (flag) *flag = false;
            return true;
        }
    }
    if (SourcePlain(inst) && !inst->HasSpecialDestChannel() && UnindexedDest(inst) && Foldable(d, cfg) &&
        inst->WritesSingleChannel() && d->WritesSingleChannel()) {
        const int32_t ci = scSingleWrittenChannel(inst->ops[0].select);
        const int32_t cr = scSingleWrittenChannel(d->ops[0].select);
        if (inst->SwizzleByte(1, ci) != cr) return false;  // it reads what the computation writes
        const OpcodeTableView t = scIRContext(cfg->compiler)->IrOpcodeTable();
        IRInst* prev = inst->PreviousValueDef();
        const uint32_t prevSwizzle = prev ? inst->Swizzle(inst->srcCount) : 0;
        // The last refusal must stand before the loop below, which edits d itself.
        if (prev == d) return false;
        if (!scOpIsCrossChannel(d->Opcode(), t) && !scOpHasFlags(d->Opcode(), OPF_REPLICATE, t)) {
            for (int32_t i = 1; i <= d->SourceCount(); ++i) {
                const uint32_t at = d->SwizzleByte(i, cr);
                // The result moves from channel cr to ci, so each source select moves along. If d
                // writes channel 2 with a source select of 3 there and the move writes channel 0,
                // that source's selects become 3,4,4,4. Cross-channel and replicating operations
                // keep their selects.
                d->SetSwizzle(i, scWithByte(SC_SWIZZLE_NONE, static_cast<uint32_t>(ci), at));
            }
        }
        scRebuildMoveAs(inst, d, inst->ops[0].select, prev, prevSwizzle, cfg);
        if (flag) *flag = false;
        return true;
    }
    return false;
}

// A MIX passed as m stands for the move at its source 1. *changed must not be null and is written
// only on success.
bool scPeepDropRedundantMove(IRInst* u, int32_t k, IRInst* m, CFG* cfg, bool* changed) {
    if (m && m->Kind() == OPK_MIX) m = m->SourceDef(1);
    if (!u || !IsMove(m) || !scRegKindIsGpr(m->DestKind())) return false;
    Compiler* compiler = cfg->compiler;
    const bool throughPrev = k > u->SourceCount();
    // The move's channels are its previous value's: S over b, and M writes b's channels elsewhere.
    if (IsPartial(m) && SourcePlain(m) && m->Swizzle(1) == SC_SWIZZLE_IDENTITY && !m->HasSpecialDestChannel()) {
        IRInst* b = m->SourceDef(1);
        IRInst* s = m->PreviousValueDef();
        // Example: s writes channel 0 over b, and m copies channel 2 of b over s. Channel 2 of s
        // already is b's, so s and m hold the same four values and u can read s.
        if (s && IsPartial(s) && s->PreviousValueDef() == b &&
            (scMaskToFlags(m->ops[0].select) & scMaskToFlags(s->ops[0].select)) == 0 &&
            m->Swizzle(m->srcCount) == SC_SWIZZLE_IDENTITY && s->Swizzle(s->srcCount) == SC_SWIZZLE_IDENTITY) {
            IRInst* read = throughPrev ? u->PreviousValueDef() : u->SourceDef(k);
            if (read == m) {
                Repoint(u, k, s, cfg);
                scReleaseIfUnused(m, compiler);
                *changed = true;
                return true;
            }
        }
    }
    if (throughPrev) {
        // u's previous-value selects are not recomposed here, so only a whole, unmodified identity
        // move can be skipped.
        if (!IsPartial(u) || u->PreviousValueDef() != m || IsPartial(m) || !SourcePlain(m) ||
            m->Swizzle(1) != SC_SWIZZLE_IDENTITY || m->HasSpecialDestChannel() || !UnindexedDest(m)) {
            return false;
        }
        IRInst* d = m->SourceDef(1);
        if (!d || !d->WritesGpr() || d->IsPresub()) return false;
        RepointPrevious(u, d, cfg);
        scReleaseIfUnused(m, compiler);
        *changed = true;
        return true;
    }
    // U reads M as a source: it reads M's source instead.
    if (m->HasOutputModifier() || m->HasSpecialDestChannel() || !UnindexedDest(m)) return false;
    if (u->Opcode() == OP_IR_PHI_NODE || u->Kind() == OPK_MIX) return false;
    IRInst* x = u->SourceDef(k);
    if (!x || (x != m && !(x->Kind() == OPK_MIX && x->SourceDef(1) == m))) return false;
    IRInst* l = m->SourceDef(1);
    if (!l) return false;
    // Memory and derivative instructions keep the move in front of a constant-file or presub
    // value; operand 2 of a store is exempt.
    if (!(u->IsStoreKind() && k == 2) && u->IsMemoryOrDerivative() &&
        (l->IsPresub() || scRegKindIsConstFile(l->DestKind()))) {
        return false;
    }
    uint32_t sel = m->Swizzle(1);
    if (IsPartial(m)) {
        // Channels the user reads that M does not write come from M's previous value h: h must hold
        // l's channels there, read with M's modifiers.
        IRInst* h = m->PreviousValueDef();
        const uint32_t p = m->Swizzle(m->srcCount);
        // With a MIX in between, the channels taken from m are those the MIX selects, not those u
        // selects.
        const uint32_t read = x == m ? u->Swizzle(k) : x->Swizzle(1);
        const bool plainSame = h == l && !m->SourceHasModifier(1);
        if (!plainSame && (!IsMove(h) || h->SourceDef(1) != l || h->HasOutputModifier() ||
                           h->SourceNeg(1) != m->SourceNeg(1) || h->SourceAbs(1) != m->SourceAbs(1))) {
            return false;
        }
        for (int32_t c = 0; c < 4; ++c) {
            const uint32_t at = scByte(read, static_cast<uint32_t>(c));
            if (at > 3 || m->WritesChannel(static_cast<int32_t>(at))) continue;
            const uint32_t from = scByte(p, at);
            if (from > 3) return false;
            if (plainSame) {
                sel = scWithByte(sel, at, from);
            } else {
                if (!h->WritesChannel(static_cast<int32_t>(from))) return false;
                // Example: m writes only channel 0, the user reads channel 2, m's previous-value
                // select there is 1, and h reads channel 3 of l for its channel 1. The select for
                // channel 2 becomes 3; with h being l itself it would be 1.
                sel = scWithByte(sel, at, h->SwizzleByte(1, static_cast<int32_t>(from)));
            }
        }
    }
    if (!scPeepForwardMove(u, k, m, sel, compiler)) return false;
    *changed = true;
    return true;
}

// The modifier steps run first because the fold refuses a move that still carries modifiers. The
// return value covers only the swizzle push and the fold, not the steps before them.
bool scPeepMoveDriver(IRInst* inst, CFG* cfg, bool* flag) {
    IRInst* i = inst && inst->Kind() == OPK_MIX ? inst->SourceDef(1) : inst;
    if (!IsMove(i)) return false;
    if (i->HasOutputModifier()) scPeepPushOutputModifiers(i, cfg);
    scPeepGatherChannelDefs(i, cfg);
    scPeepForwardReplicateMove(i, cfg);
    const bool pushed = scPeepPushSwizzleIntoDef(i, 1, cfg);
    // The push may already have turned the move into a fetch; the fold then returns false on its
    // kind test, and `pushed` still reports the change.
    return scPeepFoldMoveIntoDef(i, cfg, flag) || pushed;
}
