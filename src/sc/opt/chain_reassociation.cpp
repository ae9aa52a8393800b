// Reassociation of ADD_V / MUL_V chains and merging of duplicate operations.
//
// A slot (I, k) names a chain I = (N.1 op N.2) op I.(3 - k), N the definition behind I's source k
// with I's opcode. Items are the three operands of a chain expressed in I's channels. A chain whose
// N has no other reader may be rebuilt around two items that another chain's N computes already,
// and then read that N. Signs: ADD_V items carry their sign in the sum; MUL_V signs are settled when
// the chains share.
#include "sc/opt/chain_reassociation.h"

#include <initializer_list>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/opt/peep_duplicates.h"

namespace {

struct Slot {
    IRInst* inst = nullptr;
    int32_t k = 0;
    IRInst* N() const { return inst->SourceDef(k); }
};

struct Item {
    IRInst* def;
    bool neg;
    bool abs;
    uint32_t sel;
};

bool IsChainOp(const IRInst* i) { return i && (i->Opcode() == OP_ADD_V || i->Opcode() == OP_MUL_V); }

bool OneUnmarkedUse(const IRInst* i, const CFG* cfg) { return i->HasOneUnmarkedUse(cfg->useEpoch); }
bool Used(const IRInst* i, const CFG* cfg) { return !i->IsUnused(cfg->useEpoch); }

// a stands before b in one block, or a's block lies on b's dominator chain below any entry block.
bool Precedes(const IRInst* a, const IRInst* b) {
    if (!a || !b || !a->block || !b->block) return false;
    if (a->block == b->block) {
        for (const IRInst* i = a->NextInst(); i; i = i->NextInst()) {
            if (i == b) return true;
        }
        return false;
    }
    for (const Block* d = b->block->idom; d; d = d->idom) {
        if (d == a->block) return true;
        if (d->IsEntry() || d->IsSubrEntry() || d == d->idom) return false;
    }
    return false;
}

// b reads every definition a reads (a may stand where b stands).
bool SameValues(const IRInst* a, const IRInst* b) {
    for (int32_t i = 1; i <= a->srcCount; ++i) {
        bool found = false;
        for (int32_t j = 1; j <= b->srcCount && !found; ++j) found = a->SourceDef(i) == b->SourceDef(j);
        if (!found) return false;
    }
    return true;
}

bool Regroupable(const Slot& s, const CFG* cfg) {
    const IRInst* n = s.N();
    if (!n || n->TestFlag(IRF_PREVIOUS_VALUE) || n->saturate) return false;
    if (!OneUnmarkedUse(n, cfg) && Used(n, cfg)) return false;
    if (s.inst->SourceAbs(s.k)) return false;
    return !(n->Opcode() == OP_ADD_V && n->outputShift != 0);
}

// The chain's three items in I's channels: N's sources, then I's other source.
void Triple(const Slot& s, Item out[3]) {
    const IRInst* i = s.inst;
    const IRInst* n = s.N();
    const bool add = i->Opcode() == OP_ADD_V;
    for (int32_t j = 1; j <= 2; ++j) {
        out[j - 1] = {n->SourceDef(j), add ? n->SourceNeg(j) != i->SourceNeg(s.k) : n->SourceNeg(j), n->SourceAbs(j),
                      scComposeSwizzle(n->Swizzle(j), i->Swizzle(s.k))};
    }
    const int32_t o = 3 - s.k;
    out[2] = {i->SourceDef(o), i->SourceNeg(o), i->SourceAbs(o), i->Swizzle(o)};
}

// X's pair side: N's two sources in N's own channels.
void Pair(const Slot& s, Item out[2]) {
    const IRInst* n = s.N();
    for (int32_t j = 1; j <= 2; ++j) out[j - 1] = {n->SourceDef(j), n->SourceNeg(j), n->SourceAbs(j), n->Swizzle(j)};
}

bool ItemsMatch(const Item& x, const Item& y, bool add) {
    return x.def && x.def == y.def && x.abs == y.abs && (!add || x.neg == y.neg) && scSwizzleCovers(x.sel, y.sel);
}

void SetOperand(IRInst* inst, int32_t i, const Item& v, CFG* cfg) {
    inst->SetSourceDef(i, v.def, true, cfg->compiler);
    inst->SetSourceNeg(i, v.neg);
    inst->SetSourceAbs(i, v.abs);
    inst->SetSwizzle(i, v.sel);
}

// Y becomes (a op b) op c, its N computing in Y's channels just before Y (then as high as it goes).
void Regroup(const Slot& y, const Item& a, const Item& b, const Item& c, CFG* cfg) {
    IRInst* n = y.N();
    SetOperand(n, 1, a, cfg);
    SetOperand(n, 2, b, cfg);
    SetOperand(y.inst, 3 - y.k, c, cfg);
    n->ops[0].select = scSwizzleToMask(scSwizzleFillFrom(a.sel, b.sel));
    y.inst->SetSwizzle(y.k, scMaskToIdentitySwizzle(y.inst->ops[0].select));
    if (y.inst->Opcode() == OP_ADD_V) y.inst->SetSourceNeg(y.k, false);
    n->Unlink();
    y.inst->block->InsertBefore(y.inst, n);
    scHoistToDefiningBlock(n, cfg);
}

// Y's instruction reads X's N; a MUL_V whose two products differ in sign takes the sign over.
void Share(const Slot& x, const Slot& y, CFG* cfg) {
    IRInst* old = y.N();
    IRInst* shared = x.N();
    const bool oldSign = old->SourceNeg(1) != old->SourceNeg(2);
    const bool newSign = shared->SourceNeg(1) != shared->SourceNeg(2);
    y.inst->SetSourceDef(y.k, shared, true, cfg->compiler);
    if (y.inst->Opcode() == OP_MUL_V && oldSign != newSign) y.inst->SetSourceNeg(y.k, !y.inst->SourceNeg(y.k));
    if (old->IsUnused(cfg->useEpoch)) old->Remove(true, cfg->compiler);
}

// Two items of Y's triple are X's pair. X's N is read in Y's channels as it stands, so it must
// compute them, without a clamp and with Y's scale, and come before Y.
bool MatchChainPair(const Slot& x, const Slot& y, CFG* cfg, bool apply) {
    if (x.inst == y.N() || y.inst == x.N()) return false;
    IRInst* xn = x.N();
    if (xn->saturate || xn->outputShift != y.N()->outputShift) return false;
    for (int32_t c = 0; c < 4; ++c) {
        if (y.inst->WritesChannel(c) && !xn->WritesChannel(c)) return false;
    }
    const bool add = x.inst->Opcode() == OP_ADD_V;
    Item p[2], t[3];
    Pair(x, p);
    Triple(y, t);
    int32_t first = -1, second = -1;
    for (int32_t v = 0; v < 3 && first < 0; ++v) {
        const int32_t w = (v + 1) % 3;
        if (ItemsMatch(p[0], t[v], add) && ItemsMatch(p[1], t[w], add)) first = v, second = w;
        else if (ItemsMatch(p[0], t[w], add) && ItemsMatch(p[1], t[v], add)) first = w, second = v;
    }
    if (first < 0) return false;
    if (!apply) return true;
    Regroup(y, t[first], t[second], t[3 - first - second], cfg);
    // Y stays regrouped where X's N does not reach it.
    if (!Precedes(xn, y.inst)) return false;
    Share(x, y, cfg);
    return true;
}

// Two items common to both triples: both chains are regrouped around them and one inner
// instruction serves both. The survivor is the chain whose items select what the other's select
// wherever the other reads (X when both do); a pair covered in no one direction is no match, as the
// survivor's inner instruction is read in the other's channels as it stands.
bool MatchChainPairBoth(const Slot& x, const Slot& y, CFG* cfg, bool apply) {
    if (x.inst == y.N() || y.inst == x.N()) return false;
    if (x.N()->outputShift != y.N()->outputShift) return false;
    const bool add = x.inst->Opcode() == OP_ADD_V;
    Item tx[3], ty[3];
    Triple(x, tx);
    Triple(y, ty);
    auto same = [add](const Item& a, const Item& b) {
        return a.def && a.def == b.def && a.abs == b.abs && (!add || a.neg == b.neg);
    };
    int32_t xi = -1, xj = -1, yp = -1, yq = -1;
    bool xSurvives = false, yCoversToo = false;
    for (int32_t i = 0; i < 3 && xi < 0; ++i) {
        for (int32_t j = i + 1; j < 3 && xi < 0; ++j) {
            for (int32_t p = 0; p < 3 && xi < 0; ++p) {
                for (int32_t q = 0; q < 3 && xi < 0; ++q) {
                    if (p == q || !same(tx[i], ty[p]) || !same(tx[j], ty[q])) continue;
                    const bool xCovers = scSwizzleCovers(tx[i].sel, ty[p].sel) && scSwizzleCovers(tx[j].sel, ty[q].sel);
                    const bool yCovers = scSwizzleCovers(ty[p].sel, tx[i].sel) && scSwizzleCovers(ty[q].sel, tx[j].sel);
                    if (!xCovers && !yCovers) continue;
                    xi = i, xj = j, yp = p, yq = q;
                    xSurvives = xCovers;
                    yCoversToo = yCovers;
                }
            }
        }
    }
    if (xi < 0) return false;
    if (!apply) return true;
    Regroup(y, ty[yp], ty[yq], ty[3 - yp - yq], cfg);
    Regroup(x, tx[xi], tx[xj], tx[3 - xi - xj], cfg);
    // Where either may serve, the one that comes first does.
    if (xSurvives && yCoversToo && !Precedes(x.N(), y.inst)) xSurvives = false;
    const Slot& keep = xSurvives ? x : y;
    const Slot& other = xSurvives ? y : x;
    for (int32_t c = 0; c < 4; ++c) {
        if (other.inst->WritesChannel(c) && !keep.N()->WritesChannel(c)) return false;
    }
    if (!Precedes(keep.N(), other.inst)) return false;
    Share(keep, other, cfg);
    return true;
}

bool Matches(const Slot& s, const Slot& t, CFG* cfg) {
    const bool rs = Regroupable(s, cfg), rt = Regroupable(t, cfg);
    return (rs && MatchChainPair(t, s, cfg, false)) || (rt && MatchChainPair(s, t, cfg, false)) ||
           (rs && rt && MatchChainPairBoth(s, t, cfg, false));
}

bool FindPartner(const Slot& s, Slot* out, CFG* cfg) {
    const int32_t op = s.inst->Opcode();
    IRInst* n = s.N();
    IRInst* items[3] = {s.inst->SourceDef(3 - s.k), n->SourceDef(1), n->SourceDef(2)};
    int32_t shared = 0;
    for (IRInst* v : items) shared += v && !OneUnmarkedUse(v, cfg);
    if (shared < 2) return false;
    for (IRInst* v : items) {
        if (!v || !Used(v, cfg) || OneUnmarkedUse(v, cfg) || !v->users) continue;
        for (uint32_t u = 0; u < v->users->Count(); ++u) {
            IRInst* l = v->users->PtrAt<IRInst>(u);
            if (!l || !l->IsLive() || l->Opcode() != op || l == s.inst || l == n) continue;
            for (int32_t at = 1; at <= 2; ++at) {
                IRInst* inner = l->SourceDef(3 - at);
                if (l->SourceDef(at) != v || !inner || inner->Opcode() != op || !Precedes(v, inner)) continue;
                const Slot t{l, 3 - at};
                if (Matches(s, t, cfg)) {
                    *out = t;
                    return true;
                }
            }
        }
    }
    return false;
}

bool ApplyReassoc(const Slot& t, const Slot& s, CFG* cfg) {
    const bool a = Regroupable(t, cfg), b = Regroupable(s, cfg);
    const bool done = (a && MatchChainPair(s, t, cfg, true)) || (b && MatchChainPair(t, s, cfg, true)) ||
                      (a && b && MatchChainPairBoth(t, s, cfg, true));
    if (!done) return false;
    if (IRInst* d = t.inst->SourceDef(t.k)) scPeepMergeDuplicateOps(d, cfg);
    return true;
}

}  // namespace

bool scPeepReassociate(IRInst* inst, CFG* cfg) {
    if (!cfg->KeepsUserLists()) return false;
    bool changed = false;
    for (int32_t k = 1; k <= 2; ++k) {
        if (!inst->IsLive() || !IsChainOp(inst) || inst->srcCount < 2) break;
        IRInst* n = inst->SourceDef(k);
        if (!n || n->Opcode() != inst->Opcode()) continue;
        const Slot s{inst, k};
        Slot t;
        if (!FindPartner(s, &t, cfg)) continue;
        ++cfg->reassociationCount;
        changed |= ApplyReassoc(t, s, cfg);
    }
    return changed;
}

void scPeepMergeDuplicateOps(IRInst* inst, CFG* cfg) {
    if (!IsChainOp(inst) || !cfg->KeepsUserLists() || inst->srcCount < 2) return;
    IRInst* a = inst->SourceDef(1);
    IRInst* b = inst->SourceDef(2);
    for (IRInst* d : {a, b}) {
        if (!d || OneUnmarkedUse(d, cfg) || !Used(d, cfg)) return;
    }
    if (!a->users) return;
    Arena* arena = scIRContext(cfg->compiler)->IrPassArena();
    GrowArray* found = new (arena) GrowArray(arena, 2);
    for (uint32_t k = a->users->Count(); k-- > 0;) {
        IRInst* u = a->users->PtrAt<IRInst>(k);
        if (!u || u == inst || !u->IsLive() || u->Opcode() != inst->Opcode() || u->srcCount < 2) continue;
        const bool same = u->SourceDef(1) == a && u->SourceDef(2) == b;
        const bool crossed = u->SourceDef(1) == b && u->SourceDef(2) == a;
        if (!same && !crossed) continue;
        bool listed = false;
        for (uint32_t j = 0; j < found->Count() && !listed; ++j) listed = found->PtrAt<IRInst>(j) == u;
        if (!listed) found->Push(reinterpret_cast<uintptr_t>(u));
    }
    for (uint32_t k = found->Count(); k-- > 0;) {
        IRInst* u = found->PtrAt<IRInst>(k);
        if (!u->IsLive() || !inst->IsLive()) continue;
        // u's readers will read inst: inst must come first. Its reads are u's, so it may stand
        // where u stands; duplicates on two sides of a branch are left.
        if (!Precedes(inst, u)) {
            if (!Precedes(u, inst) || !SameValues(inst, u)) continue;
            inst->Unlink();
            u->block->InsertBefore(u, inst);
        }
        scMergeDuplicateInstr(inst, u, cfg);
    }
    found->ReleaseData();
}
