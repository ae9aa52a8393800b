// Factoring a common multiplicand out of sums. A chain starts at a user of x: a MUL_V followed
// through single-use MUL_V links to the ADD_V or MULADD_V that sums it, or a MULADD_V that reads x
// itself. Two chains that enter one sum through different operands (one of them its addend, for a
// MULADD_V) and read x alike are merged: the products lose x, and one MUL_V by x follows the sum.
#include "sc/opt/peep_factor.h"

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"

namespace {

struct Chain {
    IRInst* start = nullptr;  // null: the slot holds no chain
    IRInst* end = nullptr;
    int32_t k = 0;  // the operand of end the chain enters through
};

bool Partial(const IRInst* i) { return i->TestFlag(IRF_PREVIOUS_VALUE); }

// The first source of inst that reads def; 0 when none does.
int32_t SourceReading(const IRInst* inst, const IRInst* def) {
    for (int32_t i = 1; i <= inst->SourceCount() && i <= inst->srcCount; ++i) {
        if (inst->SourceDef(i) == def) return i;
    }
    return 0;
}

IRInst* OnlyUser(const IRInst* inst) {
    return inst->users && inst->users->Count() == 1 ? inst->users->PtrAt<IRInst>(0) : nullptr;
}

// From a MUL_V start along single-use links to the sum it feeds. A link with saturate or an output
// shift ends the chain: removing it would lose its clamp or its scale.
bool FollowLinks(Chain* chain, const CFG* cfg) {
    IRInst* cur = chain->start;
    int32_t k = 0;
    while (cur->Opcode() == OP_MUL_V) {
        if (Partial(cur) || !cur->HasOneUnmarkedUse(cfg->useEpoch) || cur->saturate || cur->outputShift != 0) {
            return false;
        }
        IRInst* user = OnlyUser(cur);
        if (!user || !user->IsLive()) return false;
        const int32_t at = SourceReading(user, cur);
        if (at == 0) return false;
        const bool phi = user->Opcode() == OP_IR_PHI_NODE;
        if (!scIsIdentitySwizzle(user->Swizzle(at)) || (!phi && user->SourceAbs(at))) return false;
        k = at;
        cur = user;
    }
    if ((cur->Opcode() != OP_ADD_V && cur->Opcode() != OP_MULADD_V) || Partial(cur)) return false;
    chain->end = cur;
    chain->k = k;
    return true;
}

Chain ChainOf(IRInst* u, const IRInst* x, const CFG* cfg) {
    Chain c;
    if (!u->IsLive()) return c;
    if (u->Opcode() == OP_MUL_V) {
        c.start = u;
        if (!FollowLinks(&c, cfg)) c = Chain{};
    } else if (u->Opcode() == OP_MULADD_V && !Partial(u)) {
        const int32_t at = u->SourceDef(1) == x ? 1 : u->SourceDef(2) == x ? 2 : 0;
        if (at) c = Chain{u, u, at};
    }
    return c;
}

class Factoring {
public:
    Factoring(IRInst* x, CFG* cfg) : x_(x), cfg_(cfg), compiler_(cfg->compiler), track_(cfg->KeepsUserLists()) {}

    void Point(IRInst* inst, int32_t i, IRInst* def, uint32_t swizzle, bool neg, bool abs) {
        inst->SetSourceDef(i, def, track_, compiler_);
        if (!track_ && def) def->AddUse(cfg_->useEpoch);
        inst->SetSwizzle(i, swizzle);
        inst->Operand(i).modifiers = (neg ? MOD_NEG : 0u) | (abs ? MOD_ABS : 0u);
        inst->Operand(i).number = def ? def->Operand(0).number : -1;
        inst->Operand(i).kind = def ? def->DestKind() : RK_NONE;
    }

    // The MUL_V start of a chain goes: its user reads the start's other factor a, with x's sign
    // pushed into that operand.
    void DropFactor(IRInst* start) {
        const int32_t o = SourceReading(start, x_);
        const int32_t ai = 3 - o;
        IRInst* a = start->SourceDef(ai);
        const uint32_t aSwizzle = start->Swizzle(ai);
        const bool aAbs = start->SourceAbs(ai);
        const bool flip = start->SourceNeg(o) != start->SourceNeg(ai);
        IRInst* user = OnlyUser(start);
        for (int32_t i = 1; user && i <= user->srcCount; ++i) {
            if (user->SourceDef(i) != start) continue;
            Point(user, i, a, aSwizzle, user->SourceNeg(i) != flip, aAbs);
        }
        start->Remove(track_, compiler_);
    }

    IRInst* NewOp(int32_t opcode, const IRInst* like, IRInst* after) {
        IRInst* inst = IRInst::New(opcode, compiler_);
        inst->destCount = 1;
        inst->srcCount = 2;
        inst->SetOperandRegNumber(0, inst->id, RK_R);
        inst->Operand(0).select = like->Operand(0).select;
        after->block->InsertAfter(after, inst);
        return inst;
    }

    // Every reader of e reads m instead (a previous value as a previous value).
    void Redirect(IRInst* e, IRInst* m) {
        if (!e->users) return;
        Arena* arena = scIRContext(compiler_)->IrPassArena();
        GrowArray* readers = new (arena) GrowArray(arena, e->users->Count() + 1);
        for (uint32_t k = 0; k < e->users->Count(); ++k) readers->Push(e->users->At(k));
        for (uint32_t k = readers->Count(); k-- > 0;) {
            IRInst* u = readers->PtrAt<IRInst>(k);
            if (u == m) continue;
            if (Partial(u) && u->SourceDef(u->srcCount) == e) {
                u->SetSourceDef(u->srcCount, m, track_, compiler_);
                continue;
            }
            const int32_t j = SourceReading(u, e);
            if (j) u->SetSourceDef(j, m, track_, compiler_);
        }
        readers->ReleaseData();
    }

    // g and h meet in e; x is read through select s with ABS abs. Answers M.
    IRInst* Merge(const Chain& g, const Chain& h, uint32_t s, bool abs) {
        IRInst* e = g.end;
        const bool gLink = g.start != e, hLink = h.start != e;
        if (gLink) DropFactor(g.start);
        if (hLink) DropFactor(h.start);
        IRInst* m = NewOp(OP_MUL_V, e, e);
        m->saturate = e->saturate;
        m->outputShift = e->outputShift;
        Point(m, 1, x_, s, false, abs);
        Redirect(e, m);
        const uint32_t identity = scMaskToIdentitySwizzle(m->Operand(0).select);
        if (gLink && hLink) {
            Point(m, 2, e, identity, false, false);
            e->saturate = 0;
            e->outputShift = 0;
        } else {
            // MULADD_V(x, c, b) with b the addend left by the other chain: c + b, times x.
            IRInst* u = NewOp(OP_ADD_V, e, e);
            const int32_t xi = e->SourceDef(1) == x_ ? 1 : 2;
            const int32_t ci = 3 - xi;
            Point(u, 1, e->SourceDef(ci), e->Swizzle(ci), e->SourceNeg(1) != e->SourceNeg(2), e->SourceAbs(ci));
            Point(u, 2, e->SourceDef(3), e->Swizzle(3), e->SourceNeg(3), e->SourceAbs(3));
            Point(m, 2, u, identity, false, false);
            e->Remove(track_, compiler_);
        }
        ++cfg_->factoredSumCount;
        return m;
    }

private:
    IRInst* x_;
    CFG* cfg_;
    Compiler* compiler_;
    bool track_;
};

}  // namespace

bool scPeepFactorCommonMultiplicand(IRInst* x, CFG* cfg) {
    if (!x->users || x->users->Count() < 2) return false;
    Arena* arena = scIRContext(cfg->compiler)->IrPassArena();
    const uint32_t n = x->users->Count();
    auto* chains = static_cast<Chain*>(arena->AllocZeroed(static_cast<uint32_t>(sizeof(Chain)), n));
    uint32_t found = 0;
    for (uint32_t k = 0; k < n; ++k) {
        chains[k] = ChainOf(x->users->PtrAt<IRInst>(k), x, cfg);
        found += chains[k].start != nullptr;
    }
    bool changed = false;
    if (found < 2) {
        arena->Free(chains);
        return false;
    }
    Factoring f(x, cfg);
    auto live = [](const Chain& c) { return c.start && c.start->IsLive() && c.end && c.end->IsLive(); };
    for (uint32_t gi = 0; gi < n; ++gi) {
        for (uint32_t hi = gi + 1; hi < n && live(chains[gi]); ++hi) {
            const Chain& g = chains[gi];
            Chain& h = chains[hi];
            if (!live(h) || h.start == g.start || h.end != g.end || h.k == g.k) continue;
            if (g.end->Opcode() == OP_MULADD_V && g.k != 3 && h.k != 3) continue;
            const int32_t go = SourceReading(g.start, x), ho = SourceReading(h.start, x);
            if (!go || !ho || h.start->Swizzle(ho) != g.start->Swizzle(go)) continue;
            if (h.start->SourceAbs(ho) != g.start->SourceAbs(go)) continue;
            IRInst* m = f.Merge(g, h, g.start->Swizzle(go), g.start->SourceAbs(go));
            changed = true;
            // The product by x may meet a further chain in the sum it feeds.
            h = Chain{m, nullptr, 0};
            if (!FollowLinks(&h, cfg)) h = Chain{};
        }
    }
    arena->Free(chains);
    return changed;
}
