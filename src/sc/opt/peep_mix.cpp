#include "sc/opt/peep_mix.h"

#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/channel_words.h"
#include "sc/opt/simplify_support.h"
#include "sc/opt/peep_duplicates.h"
#include "sc/ir/block.h"
#include "sc/support/grow_array.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/opt/pairing.h"
#include "sc/opt/peep_moves.h"

namespace {

constexpr int32_t MAX_PRODUCERS = 4;

bool KindTakesModifiers(const IRInst* inst) {
    switch (inst->Kind()) {
    case 6: case 7: case 8: case 11: case 15: case 16: case 17: case 18: case 19: case 21: case 22: return true;
    default: return inst->IsLdsOp();
    }
}

// The instruction that writes channel c of r: r, or the previous value that supplies it (the
// channel followed through each previous-value swizzle). Null when an instruction passed through on
// the way has other readers: a modifier taken below it would change what they read.
IRInst* ProducerOf(IRInst* r, int32_t c, int32_t epoch) {
    for (IRInst* i = r; i;) {
        if (i->WritesChannel(c)) return i;
        if (!i->HasOneUse(epoch) || !i->TestFlag(IRF_PREVIOUS_VALUE)) return nullptr;
        // A previous-value select of 4 keeps the channel where it is.
        const uint32_t at = i->SwizzleByte(i->srcCount, c);
        if (at <= 3) c = static_cast<int32_t>(at);
        i = i->PreviousValueDef();
    }
    return nullptr;
}

bool IsConditionalSelect(const IRInst* inst) {
    int32_t op = inst->Opcode();
    return op == OP_CNDE_V || op == OP_CNDGE_V || op == OP_CNDGT_V;
}

// The instruction's result takes ABS (then NEG) or NEG alone.
void TakeModifiers(IRInst* inst, bool abs, bool neg) {
    int32_t first = 1, last = 1;
    if (IsConditionalSelect(inst)) {
        first = 2;
        last = 3;
    } else if (inst->Opcode() == OP_ADD_V || (abs && inst->Opcode() == OP_MUL_V)) {
        last = 2;
    }
    for (int32_t i = first; i <= last; ++i) {
        bool zero = scOperandIsLiteral(inst, i, 0.0f);
        if (abs) {
            // A one-source instruction of a non-negative literal is its own magnitude.
            bool plainLiteral = inst->SourceCount() == 1 && inst->SourceDef(i) && inst->SourceDef(i)->IsLiteralLoad() &&
                                !inst->SourceNeg(i) && inst->SourceIsNonNegativeLiteral(i);
            if (!plainLiteral) inst->SetSourceAbs(i, true);
            // |a| * |b| negated is -|a| * |b|: the NEG goes on one factor only.
            bool takesNeg = neg && !(inst->Opcode() == OP_MUL_V && i == 2);
            inst->SetSourceNeg(i, takesNeg && !zero);
        } else if (!zero) {
            inst->SetSourceNeg(i, !inst->SourceNeg(i));
        }
    }
}

}  // namespace

bool scPeepGatherChannelDefs(IRInst* move, CFG* cfg) {
    bool abs = move->SourceAbs(1), neg = move->SourceNeg(1);
    IRInst* r = move->SourceDef(1);
    if ((!abs && !neg) || !r) return false;
    IRInst* found[MAX_PRODUCERS];
    int32_t n = 0;
    for (int32_t c = 0; c < 4; ++c) {
        if (!move->WritesChannel(c)) continue;
        uint32_t s = move->SwizzleByte(1, c);
        if (s > 3) continue;
        IRInst* d = ProducerOf(r, static_cast<int32_t>(s), cfg->useEpoch);
        if (!d || !KindTakesModifiers(d) || !d->HasOneUse(cfg->useEpoch) || d->saturate || !scIsSimpleValueOp(d)) {
            return false;
        }
        bool seen = false;
        for (int32_t k = 0; k < n; ++k) seen |= found[k] == d;
        if (!seen) found[n++] = d;
    }
    if (n == 0) return false;
    for (int32_t k = 0; k < n; ++k) TakeModifiers(found[k], abs, neg);
    move->SetSourceAbs(1, false);
    move->SetSourceNeg(1, false);
    return true;
}

bool scPeepForwardMove(IRInst* u, int32_t i, IRInst* v, uint32_t sel, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = ctx->IrCurrentCFG();
    if (!cfg || !u || !v || v->TestFlag(IRF_KEPT) || u->Kind() == OPK_MERGE || v->srcCount < 1) return false;
    IRInst* x = v->SourceDef(1);
    if (!x) return false;
    IRInst* read = u->SourceDef(i);
    if (read != v) {
        // Through a MIX whose source 1 is v: the MIX reads x, its selects mapped through v's.
        IRInst* m = read;
        if (!m || m->Kind() != OPK_MIX || m->SourceDef(1) != v || m->SourceHasModifier(1)) return false;
        if (v->SourceHasModifier(1) || v->HasOutputModifier() || v->TestFlag(IRF_PREVIOUS_VALUE)) return false;
        if (x->Kind() == OPK_MIX || !m->HasOneUse(cfg->useEpoch)) return false;
        for (int32_t c = 0; c < 4; ++c) {
            const uint32_t s = m->SwizzleByte(1, c);
            if (s < 4 && !v->WritesChannel(static_cast<int32_t>(s))) return false;
        }
        const uint32_t mapped = scComposeSwizzle(sel, m->Swizzle(1));
        IROperand from = v->Operand(1);
        scTakeOperand(m, 1, from, false, false, mapped, compiler);
        scOwnPresubSource(m, 1, compiler);
        scReleaseIfUnused(v, compiler);
        return true;
    }
    if (v->HasOutputModifier() || v->srcCount > v->SourceCount()) return false;  // extra operands stay
    const bool uAbs = u->SourceAbs(i), uNeg = u->SourceNeg(i);
    const bool abs = uAbs || v->SourceAbs(1);
    const bool neg = uAbs ? uNeg : uNeg != v->SourceNeg(1);
    if (!ctx->IrTargetAcceptsSource(u, i, x, abs, neg)) return false;
    // An index read of another block is not carried across.
    if (x->IsIndexProjection() && x->block != u->block) return false;
    const IROperand from = v->Operand(1);
    scTakeOperand(u, i, from, neg, abs, scComposeSwizzle(sel, u->Swizzle(i)), compiler);
    scOwnPresubSource(u, i, compiler);
    scReleaseIfUnused(v, compiler);
    return true;
}

namespace {

// The source of the MIX m that supplies its channel c (the first whose select there is not 4); 0
// for none.
int32_t MixSourceOf(const IRInst* m, int32_t c) {
    for (int32_t j = 1; j <= m->srcCount; ++j) {
        if (m->SwizzleByte(j, c) < 4) return j;
    }
    return 0;
}

// A move of v after v, writing the channels v's result holds (all of them for a partial write,
// whose other channels come from its previous value; selects of the others 4), marked as a move
// register allocation keeps; no reader yet.
IRInst* MoveAfter(IRInst* v, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRInst* mv = IRInst::New(OP_MOV_V, compiler);
    mv->SetOperandRegNumber(0, -1, RK_R);
    mv->ops[0].select = v->TestFlag(IRF_PREVIOUS_VALUE) ? SC_MASK_ALL : v->ops[0].select;
    IROperand read = {};
    read.def = v;
    read.number = v->ops[0].number;
    read.kind = v->ops[0].kind;
    scTakeOperand(mv, 1, read, false, false, scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, scMaskToFlags(mv->ops[0].select)),
                  compiler);
    mv->SetFlag(29);  // 0x20000000: not coalesced away
    mv->useCount = cfg->useEpoch;
    v->block->InsertAfter(v, mv);
    return mv;
}

}  // namespace

bool scPeepFoldMixSource(IRInst* m, IRInst* u, Compiler* compiler) {
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    if (!cfg || !m || !u || m->Kind() != OPK_MIX || u->Kind() != OPK_MIX || u->SourceDef(1) != m) return false;
    if (u->SourceHasModifier(1) || u->TestFlag(IRF_PREVIOUS_VALUE) || !m->SourceDef(1)) return false;
    for (int32_t j = 1; j <= m->srcCount; ++j) {
        if (m->SourceHasModifier(j)) return false;
    }
    // Channels m takes from a literal: u holds the value in a literal source of its own.
    uint32_t literal[4];
    int32_t needs = 0;
    const uint32_t read = u->Swizzle(1);
    uint32_t direct = SC_SWIZZLE_NONE;
    for (int32_t c = 0; c < 4; ++c) {
        literal[c] = 0;
        const uint32_t s = scByte(read, static_cast<uint32_t>(c));
        if (s > 3) continue;
        // A channel m leaves to its previous value is none of its sources' (a split keeps their
        // selects there): u would read the wrong value.
        if (!m->WritesChannel(static_cast<int32_t>(s))) return false;
        const int32_t j = MixSourceOf(m, static_cast<int32_t>(s));
        if (j == 1) {
            direct = scWithByte(direct, static_cast<uint32_t>(c), m->SwizzleByte(1, static_cast<int32_t>(s)));
        } else if (j > 1) {
            const IRInst* lit = m->SourceDef(j);
            const uint32_t at = m->SwizzleByte(j, static_cast<int32_t>(s));
            if (!lit || !lit->IsLiteralLoad() || !lit->LiteralChannelDefined(static_cast<int32_t>(at))) return false;
            literal[c] = lit->LiteralValue(static_cast<int32_t>(at)) | 0u;
            needs |= 1 << c;
        }
    }
    const int32_t added = needs ? 1 : 0;
    if (u->srcCount + added >= IR_INLINE_OPERANDS) return false;
    // One new literal source holds every value, each in the channel it is needed in.
    IRInst* lit = nullptr;
    if (needs) {
        lit = scNewFloatLiteral(0u, compiler);
        if (!lit) return false;
        for (int32_t c = 0; c < 4; ++c) lit->SetLiteralChannel(c, SC_LIT_FLOAT, literal[c]);
    }
    const IROperand from = m->Operand(1);
    scTakeOperand(u, 1, from, false, false, direct, compiler);
    scOwnPresubSource(u, 1, compiler);
    if (lit) {
        const int32_t n = ++u->srcCount;
        u->Operand(n).Clear();
        IROperand l = {};
        l.def = lit;
        l.number = lit->ops[0].number;
        l.kind = lit->ops[0].kind;
        uint32_t sel = SC_SWIZZLE_NONE;
        for (int32_t c = 0; c < 4; ++c) {
            if (!(needs & (1 << c))) continue;
            sel = scWithByte(sel, static_cast<uint32_t>(c), static_cast<uint32_t>(c));
            // u's later sources no longer stand behind source 1 there: the new literal gives it.
            for (int32_t j = 2; j < n; ++j) u->SetSwizzleByte(j, c, 4);
        }
        scTakeOperand(u, n, l, false, false, sel, compiler);
    }
    scReleaseIfUnused(m, compiler);
    return true;
}

void scPeepInsertCopy(IRInst* user, int32_t i, IRInst* v, CFG* cfg) {
    (void)user;
    (void)i;
    if (!cfg->KeepsUserLists() || !v->block) return;
    Compiler* compiler = cfg->compiler;
    IRInst* copy = v->Clone(compiler);
    Arena* arena = scIRContext(compiler)->IrPassArena();
    copy->users = new (arena) GrowArray(arena, 2);
    cfg->NoteUserListsMade();
    copy->SetOperandRegNumber(0, copy->id, v->DestKind());
    copy->ops[0].select = v->ops[0].select;
    copy->AttachToSources(cfg);
    copy->useCount = cfg->useEpoch;
    v->block->InsertBefore(v, copy);
    copy->SetFlag(IRF_LIVE);
    IRInst* mv = MoveAfter(copy, cfg);
    // Every reader of v, the user among them, reads the move; v goes.
    scRedirectReaders(v, mv, nullptr, compiler);
    v->useCount = cfg->useEpoch;
    v->Remove(true, compiler);
}

namespace {

// q (ADD_V, MUL_V or MULADD_V, partial over the MIX s) computes the channels s takes from 0.0 and
// 1.0 literals itself: each source reads a MIX that gives it, there, the value that makes q yield
// the literal. s's one non-literal source, when there is one, stays q's previous value for its
// channels. False (nothing changed) when a channel holds another literal or no pattern fits.
bool FillNeutralChannels(IRInst* q, IRInst* s, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    const int32_t op = q->Opcode();
    if (op != OP_ADD_V && op != OP_MUL_V && op != OP_MULADD_V) return false;
    const int32_t n = q->SourceCount();
    if (q->srcCount != n + 1 || n + 1 >= IR_INLINE_OPERANDS) return false;
    const uint32_t prevRead = q->Swizzle(q->srcCount);
    uint32_t value[4] = {0, 0, 0, 0};
    bool filled[4] = {}, anyOne = false, anyZero = false;
    int32_t residue = 0;
    uint32_t residueSelect = SC_SWIZZLE_NONE;
    for (int32_t c = 0; c < 4; ++c) {
        if (q->WritesChannel(c)) continue;
        const uint32_t at = scByte(prevRead, static_cast<uint32_t>(c));
        if (at > 3) continue;
        const int32_t j = MixSourceOf(s, static_cast<int32_t>(at));
        if (j == 0) continue;
        const IRInst* d = s->SourceDef(j);
        const uint32_t sel = s->SwizzleByte(j, static_cast<int32_t>(at));
        if (!d || s->SourceHasModifier(j)) return false;
        if (d->IsLiteralLoad() && d->LiteralChannelDefined(static_cast<int32_t>(sel))) {
            const uint32_t v = d->LiteralValue(static_cast<int32_t>(sel));
            if ((v & 0x7fffffffu) == 0) {
                anyZero = true;
            } else if (v == 0x3f800000u) {
                anyOne = true;
            } else {
                return false;
            }
            value[c] = v & 0x7fffffffu;
            filled[c] = true;
        } else {
            if (residue && residue != j) return false;  // one source keeps supplying
            residue = j;
            residueSelect = scWithByte(residueSelect, static_cast<uint32_t>(c), sel);
        }
    }
    if (!anyOne && !anyZero) return false;
    // Which sources receive 1.0 in a one-channel (bit 4 source 1, 2 source 2, 1 source 3).
    int32_t t = 0;
    if (anyOne) {
        // A shift would scale the 1.0 the instruction is to yield.
        if (q->outputShift != 0) return false;
        if (op != OP_ADD_V && q->SourceNeg(1) == q->SourceNeg(2)) {
            t = 6;
        } else if (op == OP_ADD_V) {
            t = !q->SourceNeg(2) ? 2 : !q->SourceNeg(1) ? 4 : -1;
        } else if (op == OP_MULADD_V) {
            t = !q->SourceNeg(3) ? 1 : -1;
        } else {
            t = -1;
        }
        if (t < 0) return false;
    }
    WriteMask mask = q->ops[0].select;
    for (int32_t c = 0; c < 4; ++c) {
        if (filled[c]) mask = scWithByte(mask, static_cast<uint32_t>(c), 0);
    }
    const ChannelFlags own = scMaskToFlags(q->ops[0].select);
    for (int32_t k = 1; k <= n; ++k) {
        const bool getsOne = (t >> (3 - k)) & 1;
        uint32_t lit[4];
        uint32_t litSelect = SC_SWIZZLE_NONE;
        for (int32_t c = 0; c < 4; ++c) {
            lit[c] = 0;
            if (!filled[c]) continue;
            lit[c] = value[c] != 0 && getsOne ? 0x3f800000u : 0u;
            litSelect = scWithByte(litSelect, static_cast<uint32_t>(c), static_cast<uint32_t>(c));
        }
        IRInst* literal = scNewFloatLiteral(0u, compiler);
        if (!literal) return false;
        for (int32_t c = 0; c < 4; ++c) literal->SetLiteralChannel(c, SC_LIT_FLOAT, lit[c]);
        IRInst* mix = IRInst::New(OP_MIX, compiler);
        mix->SetOperandRegNumber(0, mix->id, RK_MIX);
        mix->ops[0].select = mask;
        mix->srcCount = 2;
        mix->Operand(1).Clear();
        mix->Operand(2).Clear();
        const IROperand from = q->Operand(k);
        scTakeOperand(mix, 1, from, false, false, scSwizzleClearUnflagged(from.select, own), compiler);
        IROperand l = {};
        l.def = literal;
        l.number = literal->ops[0].number;
        l.kind = literal->ops[0].kind;
        scTakeOperand(mix, 2, l, false, false, litSelect, compiler);
        mix->useCount = cfg->useEpoch;
        q->block->InsertBefore(q, mix);
        IROperand read = {};
        read.def = mix;
        read.number = mix->ops[0].number;
        read.kind = mix->ops[0].kind;
        scTakeOperand(q, k, read, from.modifiers & MOD_NEG, from.modifiers & MOD_ABS,
                      scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, scMaskToFlags(mask)), compiler);
    }
    // The previous value: s's other source for its channels, or none.
    if (residue) {
        IRInst* r = s->SourceDef(residue);
        q->SetPreviousValue(r, cfg->KeepsUserLists(), compiler);
        if (!cfg->KeepsUserLists()) {
            r->AddUse(cfg->useEpoch);
            --s->useCount;
        }
        q->SetSwizzle(q->srcCount, residueSelect);
    } else {
        IRInst* old = s;
        if (cfg->KeepsUserLists()) {
            q->SetPreviousValue(nullptr, true, compiler);
        } else {
            --old->useCount;
        }
        q->Operand(q->srcCount).Clear();
        --q->srcCount;
        q->ClearFlag(IRF_PREVIOUS_VALUE);
    }
    q->ops[0].select = mask;
    scReleaseIfUnused(s, compiler);
    return true;
}

}  // namespace

bool scPeepMergeThroughMix(IRInst* user, int32_t i, IRInst* q, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRInst* s = q->PreviousValueDef();
    if (!s || s->Kind() != OPK_MIX) {
        if (user && user->Opcode() == OP_IR_PHI_NODE && q->Kind() == OPK_MIX && cfg->KeepsUserLists() &&
            user->SourceDef(i) == q) {
            IRInst* mv = MoveAfter(q, cfg);
            scRepointSource(user, i, mv, compiler);
        }
        return false;
    }
    if (FillNeutralChannels(q, s, cfg)) return true;
    // The previous-value MIX is read through a move of it.
    IRInst* mv = MoveAfter(s, cfg);
    const uint32_t p = q->Swizzle(q->srcCount);
    q->SetPreviousValue(mv, cfg->KeepsUserLists(), compiler);
    if (!cfg->KeepsUserLists()) {
        mv->AddUse(cfg->useEpoch);
        --s->useCount;
    }
    q->SetSwizzle(q->srcCount, p);
    scReleaseIfUnused(s, compiler);
    return true;
}

IRInst* scPeepSplitSourceToMix(IRInst* c, Compiler* compiler) {
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    if (!cfg || !c || c->Kind() != OPK_MIX || c->SourceHasModifier(1)) return nullptr;
    IRInst* r = c->SourceDef(1);
    if (!r || !r->IsChannelwiseKind() || r->TestFlag(IRF_PREVIOUS_VALUE) || r->Kind() == OPK_MIX ||
        r->Opcode() == OP_IR_PHI_NODE || r->srcCount != r->SourceCount() || c->srcCount >= IR_INLINE_OPERANDS ||
        !r->HasOneUse(cfg->useEpoch) || !cfg->KeepsUserLists()) {
        return nullptr;  // r is rebuilt: c must be its one reader
    }
    // The channels c reads from r must be r's own; those c takes from literals are given to r's
    // operands too, which only an operation giving L back from L in every operand may take.
    bool literals = false;
    for (int32_t k = 0; k < 4; ++k) {
        if (!c->WritesChannel(k)) continue;
        const int32_t j = MixSourceOf(c, k);
        if (j == 1 && !r->WritesChannel(c->SwizzleByte(1, k))) return nullptr;
        if (j > 1) literals = true;
    }
    if (literals) {
        const int32_t op = r->Opcode();
        const bool idempotent = op == OP_MOV_V || op == OP_MAX_V || op == OP_MIN_V || op == OP_CNDE_V ||
                                op == OP_CNDGE_V || op == OP_CNDGT_V;
        if (!idempotent || r->HasOutputModifier()) return nullptr;
        for (int32_t i = 1; i <= r->srcCount; ++i) {
            if (r->SourceHasModifier(i)) return nullptr;
        }
        for (int32_t j = 2; j <= c->srcCount; ++j) {
            if (c->SourceHasModifier(j) || !c->SourceDef(j) || !c->SourceDef(j)->IsLiteralLoad()) return nullptr;
        }
    }
    const WriteMask mask = c->ops[0].select;
    const ChannelFlags written = scMaskToFlags(mask);
    for (int32_t i = 1; i <= r->srcCount; ++i) {
        IRInst* mix = IRInst::New(OP_MIX, compiler);
        mix->SetOperandRegNumber(0, mix->id, RK_MIX);
        mix->ops[0].select = mask;
        mix->srcCount = c->srcCount;
        for (int32_t j = 1; j <= c->srcCount; ++j) mix->Operand(j).Clear();
        // Source 1: r's source i at the channel r computed for each channel c took from r.
        const IROperand from = r->Operand(i);
        uint32_t sel = SC_SWIZZLE_NONE;
        for (int32_t k = 0; k < 4; ++k) {
            if (c->WritesChannel(k) && MixSourceOf(c, k) == 1) {
                sel = scWithByte(sel, static_cast<uint32_t>(k), r->SwizzleByte(i, c->SwizzleByte(1, k)));
            }
        }
        scTakeOperand(mix, 1, from, false, false, sel, compiler);
        // The literal sources of c, as c reads them.
        for (int32_t j = 2; j <= c->srcCount; ++j) {
            const IROperand lit = c->Operand(j);
            scTakeOperand(mix, j, lit, false, false, scSwizzleClearUnflagged(lit.select, written), compiler);
        }
        mix->useCount = cfg->useEpoch;
        r->block->InsertBefore(r, mix);
        IROperand read = {};
        read.def = mix;
        read.number = mix->ops[0].number;
        read.kind = mix->ops[0].kind;
        scTakeOperand(r, i, read, (from.modifiers & MOD_NEG) != 0, (from.modifiers & MOD_ABS) != 0,
                      scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, written), compiler);
    }
    r->ops[0].select = mask;
    // c's readers read r itself.
    r->AddUse(cfg->useEpoch);
    scRedirectReaders(c, r, nullptr, compiler);
    --r->useCount;
    scReleaseIfUnused(c, compiler);
    return r;
}

namespace {

// p's read swizzle goes into the fetch t's result selects: t writes the channels p reads, in p's
// order, and p reads them straight.
bool PushReadSwizzle(IRInst* p, int32_t i, IRInst* t) {
    const uint32_t read = p->Swizzle(i);
    if (scIsIdentitySwizzle(read)) return false;
    const uint32_t old = t->payload[PW_FETCH_SWIZZLE];
    // Selects of channels no longer written stay as they were: a second call finds nothing to do.
    uint32_t selects = old, straight = SC_SWIZZLE_NONE;
    WriteMask mask = SC_MASK_NONE;
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t s = scByte(read, c);
        if (s > 3) continue;
        // A channel the fetch does not write, or fills with a constant, stays as it is.
        if (!t->WritesChannel(static_cast<int32_t>(s)) || scByte(old, s) > 3) return false;
        selects = scWithByte(selects, c, scByte(old, s));
        mask = scWithByte(mask, c, 0);
        straight = scWithByte(straight, c, c);
    }
    if (mask == SC_MASK_NONE || (selects == old && mask == t->ops[0].select && straight == read)) return false;
    t->payload[PW_FETCH_SWIZZLE] = selects;
    t->ops[0].select = mask;
    p->SetSwizzle(i, straight);
    return true;
}

// A plain move p that reads the fetch t straight in exactly the channels t writes becomes t,
// writing p's destination over p's previous value. t moves down to p: in SSA form and within one
// block nothing between them changes what t reads.
bool FetchIntoMove(IRInst* p, int32_t i, IRInst* t, CFG* cfg) {
    if (i != 1 || p->Kind() != OPK_MOVE || !cfg->IsSsa() || t->block != p->block || t->TestFlag(IRF_KEPT)) {
        return false;
    }
    if (p->HasOutputModifier() || p->SourceHasModifier(1) || p->TestFlag(IRF_FIXED_DEST) ||
        !scRegKindIsGpr(p->DestKind()) || t->ops[0].select != p->ops[0].select) {
        return false;
    }
    for (int32_t c = 0; c < 4; ++c) {
        if (p->WritesChannel(c) && p->SwizzleByte(1, c) != static_cast<uint32_t>(c)) return false;
    }
    IRInst* prev = p->PreviousValueDef();
    if (prev == t) return false;
    const uint32_t prevSwizzle = prev ? p->Swizzle(p->srcCount) : 0;
    scRebuildMoveAs(p, t, p->ops[0].select, prev, prevSwizzle, cfg);
    return true;
}

}  // namespace

bool scPeepPushSwizzleIntoDef(IRInst* p, int32_t i, CFG* cfg) {
    IRContext* ctx = scIRContext(cfg->compiler);
    if ((ctx->IrTargetFlags() & 0x1800u) != 0x1800u || !ctx->IrIsOptionOn(67) || !p || p->Opcode() == OP_IR_CMP2) {
        return false;
    }
    if (i < 1 || i > p->srcCount) return false;
    IRInst* t = p->SourceDef(i);
    // Texture fetches only: what a derivative's result selects would mean is not modelled here.
    if (!t || (t->Kind() != OPK_TEXTURE_FETCH && t->Kind() != OPK_FETCH_SPECIAL) || !t->HasOneUse(cfg->useEpoch) ||
        t->TestFlag(IRF_PREVIOUS_VALUE)) {
        return false;
    }
    const bool pushed = PushReadSwizzle(p, i, t);
    return FetchIntoMove(p, i, t, cfg) || pushed;
}
