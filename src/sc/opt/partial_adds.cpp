// Merge of partial adds: ADD_V instructions of one block that compute few channels, share one
// source and add a literal or an interpolant to it are chained into one register, the later a
// partial write over the earlier.
//
// Works on SSA form after channel liveness; use counts stay exact (user lists too when kept).
// Before pairing, an ADD_V absorbs the move of its shared source that it writes over (or that
// writes over it), adding 0.0 in the moved channels. Overlapping read channels of the later one
// move to channels neither uses, its readers following; one that comes to write w has w split off
// into a clone.
#include <initializer_list>
#include <utility>

#include "sc/opt/partial_adds.h"

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/opt/partial_write_merges.h"
#include "sc/opt/simplify_support.h"

namespace {

struct Candidate {
    IRInst* inst;  // null: separator
    uint32_t channels;
    GrowArray* readers;  // (reader, operand index) pairs, taken once before any merge
};

constexpr uint32_t kReadByPhi = 0x10;

// A growable list of candidates in the per-pass arena.
class Candidates {
public:
    explicit Candidates(Arena* arena) : arena_(arena) {}
    size_t size() const { return size_; }
    Candidate& operator[](size_t k) { return data_[k]; }
    void push_back(const Candidate& c) {
        if (size_ == capacity_) {
            const size_t grown = capacity_ ? 2 * capacity_ : 16;
            auto* data = static_cast<Candidate*>(arena_->AllocZeroed(static_cast<uint32_t>(sizeof(Candidate)),
                                                                     static_cast<uint32_t>(grown)));
            for (size_t k = 0; k < size_; ++k) data[k] = data_[k];
            data_ = data;
            capacity_ = grown;
        }
        data_[size_++] = c;
    }
    void clear() { size_ = 0; }

private:
    Arena* arena_;
    Candidate* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

int32_t ModifierCode(const IRInst* i, int32_t s) { return (i->SourceNeg(s) ? 1 : 0) + (i->SourceAbs(s) ? 2 : 0); }

bool Eligible(IRInst* i, bool isolateW, CFG* cfg) {
    if (!i->IsLive() || i->Opcode() != OP_ADD_V || i->srcCount < 2 || !scMergeMoveIntoAdd(i, cfg)) return false;
    // A previous value kept for channels the move did not cover would be lost to the pairing.
    if (i->TestFlag(IRF_PREVIOUS_VALUE)) return false;
    const uint32_t m = i->Operand(0).select;
    if (m == SC_MASK_NONE) return false;
    if (isolateW) return m != SC_MASK_W && m != 0x01000000u;
    return m != SC_MASK_ALL;
}

bool IsAddend(const IRInst* d) {
    return d && ((d->IsLiteralLoad() && d->DestKind() != RK_SMI) || d->Kind() == OPK_LOAD_INTERP);
}

int32_t Count(uint32_t bits) { return __builtin_popcount(bits); }

// Walking back from `later` over its block: `earlier` comes before the definitions of later's two
// sources (so later may stand right after it). A MIX source standing between them is carried along
// (listed in carry, in program order) when its own sources come before `earlier`; left behind, it
// would be read before it is computed.
bool CanMoveAfter(const IRInst* earlier, const IRInst* later, IRInst** carry, int32_t* carried) {
    const IRInst* blocking[2 + 2 * IR_INLINE_OPERANDS] = {later->SourceDef(1), later->SourceDef(2)};
    int32_t n = 2;
    *carried = 0;
    for (IRInst* i = later->PrevInst(); i; i = i->PrevInst()) {
        if (i == earlier) {
            // Met last to first: put them back in program order.
            if (*carried == 2) {
                IRInst* t = carry[0];
                carry[0] = carry[1];
                carry[1] = t;
            }
            return true;
        }
        if (i->Opcode() == OP_IR_ENTRY) return false;
        bool blocks = false;
        for (int32_t k = 0; k < n; ++k) blocks |= blocking[k] == i;
        if (!blocks) continue;
        const bool source = i == later->SourceDef(1) || i == later->SourceDef(2);
        if (!source || i->Kind() != OPK_MIX || *carried == 2) return false;
        carry[(*carried)++] = i;
        for (int32_t s = 1; s <= i->srcCount && n < 2 + 2 * IR_INLINE_OPERANDS; ++s) blocking[n++] = i->SourceDef(s);
    }
    return false;
}

const IRInst* ThroughMix(const IRInst* d) { return d && d->Kind() == OPK_MIX ? d->SourceDef(1) : d; }

bool Writes(uint32_t mask, uint32_t c) { return scByte(mask, c) == 0; }

// Where the later candidate's overlapping channels go: t[j] for each j both sets read, the next
// channel upwards that neither set uses. False when the move cannot be made: the later one writes a
// channel of the earlier's set that it does not move.
bool PlanChannelMove(uint32_t fs, uint32_t es, uint32_t laterMask, uint32_t* t) {
    uint32_t used = fs | es, cursor = 0;
    for (uint32_t j = 0; j < 4; ++j) {
        t[j] = j;
        if (!(fs & es & (1u << j))) continue;
        while (cursor < 4 && (used & (1u << cursor))) ++cursor;
        if (cursor >= 4) return false;
        t[j] = cursor;
        used |= 1u << cursor++;
    }
    for (uint32_t c = 0; c < 4; ++c) {
        if (Writes(laterMask, c) && (fs & (1u << c)) && !(es & (1u << c))) return false;
    }
    return true;
}

// Source i of u reads def instead (use counts follow; user lists too when kept).
void Repoint(IRInst* u, int32_t i, IRInst* def, CFG* cfg) {
    const bool track = cfg->KeepsUserLists();
    IRInst* old = u->SourceDef(i);
    if (!track && old && !old->IsUnused(cfg->useEpoch)) --old->useCount;
    u->SetSourceDef(i, def, track, cfg->compiler);
    if (!track) def->AddUse(cfg->useEpoch);
}

// E, a partial write over F, came to write w by the move: w goes to a clone of E right after it
// (E's previous value passing E's other channels and F's), and the readers of E and of F read the
// clone. es: E's channel set after the move.
void SplitOffW(IRInst* e, IRInst* f, const GrowArray* eReaders, const GrowArray* fReaders, uint32_t fs,
               uint32_t es, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    const bool track = cfg->KeepsUserLists();
    IRInst* w = e->Clone(compiler);
    w->users = nullptr;
    w->valueRecords = nullptr;
    w->SetOperandRegNumber(0, w->id, e->DestKind());
    w->Operand(0).select = SC_MASK_W;
    for (int32_t j = 1; j < w->srcCount; ++j) {
        IRInst* def = w->SourceDef(j);
        w->StoreSourceDef(j, nullptr, compiler);
        w->SetSwizzle(j, scWithByte(SC_SWIZZLE_NONE, 3, scByte(e->Swizzle(j), 3)));
        if (!def) continue;
        w->SetSourceDef(j, def, track, compiler);
        if (!track) def->AddUse(cfg->useEpoch);
    }
    w->StoreSourceDef(w->srcCount, nullptr, compiler);
    w->SetPreviousValue(e, track, compiler);
    if (!track) e->AddUse(cfg->useEpoch);
    uint32_t pass = SC_SWIZZLE_NONE;
    for (uint32_t c = 0; c < 3; ++c) {
        if ((es | fs) & (1u << c)) pass = scWithByte(pass, c, c);
    }
    w->SetSwizzle(w->srcCount, pass);
    e->Operand(0).select = scWithByte(e->Operand(0).select, 3, 1);
    for (int32_t j = 1; j < e->srcCount; ++j) e->SetSwizzleByte(j, 3, SC_SELECT_UNUSED);
    e->block->InsertAfter(e, w);
    for (const auto& [readers, from] : {std::pair<const GrowArray*, IRInst*>{eReaders, e}, {fReaders, f}}) {
        for (uint32_t k = 0; readers && k + 1 < readers->Count(); k += 2) {
            IRInst* u = readers->PtrAt<IRInst>(k);
            const auto i = static_cast<int32_t>(readers->At(k + 1));
            if (u == w || u == e || !u->IsLive() || i > u->srcCount || u->SourceDef(i) != from) continue;
            Repoint(u, i, w, cfg);
        }
    }
}

// The later candidate computes each moved channel j at t[j]; every reader follows.
void MoveChannels(IRInst* e, const GrowArray* readers, uint32_t overlap, const uint32_t* t) {
    uint32_t mask = e->Operand(0).select;
    uint32_t swizzle[3] = {};
    for (int32_t s = 1; s <= 2; ++s) swizzle[s] = e->Swizzle(s);
    for (uint32_t j = 0; j < 4; ++j) {
        if (!(overlap & (1u << j))) continue;
        mask = scWithByte(scWithByte(mask, j, 1), t[j], 0);
        for (int32_t s = 1; s <= 2; ++s) {
            swizzle[s] = scWithByte(scWithByte(swizzle[s], t[j], scByte(e->Swizzle(s), j)), j, 4);
        }
    }
    e->Operand(0).select = mask;
    for (int32_t s = 1; s <= 2; ++s) e->SetSwizzle(s, swizzle[s]);
    for (uint32_t k = 0; readers && k + 1 < readers->Count(); k += 2) {
        IRInst* u = readers->PtrAt<IRInst>(k);
        const auto s = static_cast<int32_t>(readers->At(k + 1));
        if (!u->IsLive() || s > u->srcCount || u->SourceDef(s) != e) continue;
        uint32_t sel = u->Swizzle(s);
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t from = scByte(u->Swizzle(s), c);
            if (from < 4) sel = scWithByte(sel, c, t[from]);
        }
        u->SetSwizzle(s, sel);
    }
}

}  // namespace

bool scMergeMoveIntoAdd(IRInst* p, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    const bool partial = p->TestFlag(IRF_PREVIOUS_VALUE);
    const bool source = p->TestFlag(IRF_PREVIOUS_VALUE_SOURCE);
    if (!partial && !source) return true;
    if (partial && source) return false;
    IRInst* q = nullptr;
    if (partial) {
        q = p->PreviousValueDef();
    } else {
        // Q writes over P: its only reader, found through the user list.
        if (!cfg->KeepsUserLists() || !p->users || p->users->Count() != 1 || !p->HasOneUse(cfg->useEpoch)) return false;
        q = p->users->PtrAt<IRInst>(0);
        if (!q->TestFlag(IRF_PREVIOUS_VALUE) || q->PreviousValueDef() != p || q->srcCount < 2) return false;
    }
    if (!q || !q->IsLive() || q->Kind() != OPK_MOVE || q->srcCount < 1 || q->TestFlag(IRF_FIXED_DEST)) return false;
    // The shared source S is read by Q; P's other source O gets 0.0 in Q's channels.
    int32_t s = 0;
    if (q->SourceDef(1) && q->SourceDef(1) == p->SourceDef(1)) {
        s = 1;
    } else if (q->SourceDef(1) && q->SourceDef(1) == p->SourceDef(2)) {
        s = 2;
    }
    if (s == 0 || p->saturate != q->saturate || p->outputShift != q->outputShift ||
        p->SourceNeg(s) != q->SourceNeg(1) || p->SourceAbs(s) != q->SourceAbs(1)) {
        return false;
    }
    const uint32_t pm = p->ops[0].select, qm = q->ops[0].select;
    if ((scMaskToFlags(pm) & scMaskToFlags(qm)) != 0) return false;
    // Q's channels are read where they stand: through P's previous value in place, or, with Q over
    // P, by Q's readers from Q itself.
    if (partial) {
        const uint32_t prev = p->Swizzle(p->srcCount);
        for (uint32_t c = 0; c < 4; ++c) {
            if (q->WritesChannel(static_cast<int32_t>(c)) && scByte(prev, c) < 4 && scByte(prev, c) != c) return false;
        }
    }
    const int32_t o = 3 - s;
    const uint32_t uni = scMaskUnion(pm, qm);
    IRInst* other = p->SourceDef(o);
    IRInst* mix = scCreateMix(2, uni, other, cfg, compiler, 0u);
    if (!cfg->KeepsUserLists() && other) other->AddUse(cfg->useEpoch);
    mix->useCount = cfg->useEpoch;  // the read below is its one use
    uint32_t fromOther = SC_SWIZZLE_NONE, zero = SC_SWIZZLE_NONE, shared = p->Swizzle(s);
    for (uint32_t c = 0; c < 4; ++c) {
        if (q->WritesChannel(static_cast<int32_t>(c))) {
            // The literal may hold its value in x alone.
            const IRInst* lit = mix->SourceDef(2);
            zero = scWithByte(zero, c, lit && lit->LiteralChannelDefined(static_cast<int32_t>(c)) ? c : 0u);
            shared = scWithByte(shared, c, q->SwizzleByte(1, static_cast<int32_t>(c)));
        } else if (p->WritesChannel(static_cast<int32_t>(c))) {
            fromOther = scWithByte(fromOther, c, p->SwizzleByte(o, static_cast<int32_t>(c)));
        }
    }
    mix->SetSwizzle(1, fromOther);
    mix->SetSwizzle(2, zero);
    p->block->InsertBefore(p, mix);
    p->ops[0].select = uni;
    p->SetSwizzle(s, shared);
    Repoint(p, o, mix, cfg);
    p->SetSwizzle(o, scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, scMaskToFlags(uni)));
    if (partial) {
        PreviousValue outer{nullptr, SC_SWIZZLE_NONE};
        if (q->TestFlag(IRF_PREVIOUS_VALUE)) q->GetPreviousValue(&outer);
        const uint32_t keep = scSwizzleClearUnflagged(outer.swizzle, ~scMaskToFlags(uni) & SC_FLAGS_ALL);
        if (outer.def && keep != SC_SWIZZLE_NONE) {
            Repoint(p, p->srcCount, outer.def, cfg);
            p->SetSwizzle(p->srcCount, keep);
        } else {
            scDropPreviousValue(p, compiler);
        }
    } else {
        // Q's readers read P, last first; Q reads P no longer.
        const uint32_t n = q->users ? q->users->Count() : 0;
        auto** readers = static_cast<IRInst**>(scIRContext(compiler)->IrPassArena()->AllocZeroed(
            static_cast<uint32_t>(sizeof(IRInst*)), n ? n : 1));
        for (uint32_t k = 0; k < n; ++k) readers[k] = q->users->PtrAt<IRInst>(k);
        for (uint32_t k = n; k-- > 0;) {
            IRInst* u = readers[k];
            for (int32_t j = u->srcCount; j >= 1; --j) {
                if (u->SourceDef(j) == q) Repoint(u, j, p, cfg);
            }
        }
        scDropPreviousValue(q, compiler);
    }
    if (q->IsLive() && q->IsUnused(cfg->useEpoch)) q->DeleteIfUnused(compiler, cfg->KeepsUserLists());
    if (q->TestFlag(IRF_PREVIOUS_VALUE_SOURCE)) {
        p->SetFlag(IRF_PREVIOUS_VALUE_SOURCE);
        return false;
    }
    return true;
}

void CFG::MergePartialAdds() {
    IRContext* ctx = scIRContext(compiler);
    const bool isolateW = ctx->IrIsOptionOn(59);
    const int32_t mark = NewVisitStamp();
    // Every candidate, then the channels its readers read (none when a phi reads it).
    Arena* arena = ctx->IrPassArena();
    Candidates all(arena);
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            if (!Eligible(i, isolateW, this)) continue;
            i->visitMark = mark + static_cast<int32_t>(all.size());
            all.push_back({i, 0, nullptr});
        }
    }
    // The candidates' marks run past the stamp: later walks take stamps beyond them.
    visitStamp += static_cast<int32_t>(all.size());
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        for (IRInst* u = b->FirstInst(); u; u = u->NextInst()) {
            if (!u->IsLive()) continue;
            for (int32_t s = 1; s <= u->srcCount; ++s) {
                const IRInst* d = u->SourceDef(s);
                if (!d || d->visitMark < mark || d->visitMark >= mark + static_cast<int32_t>(all.size())) continue;
                const auto k = static_cast<size_t>(d->visitMark - mark);
                if (all[k].inst != d) continue;
                if (!all[k].readers) all[k].readers = new (arena) GrowArray(arena, 4);
                all[k].readers->Push(reinterpret_cast<uintptr_t>(u));
                all[k].readers->Push(static_cast<uintptr_t>(s));
                if (u->Opcode() == OP_IR_PHI_NODE) all[k].channels |= kReadByPhi;
                for (int32_t c = 0; c < 4; ++c) {
                    const uint32_t sel = u->SwizzleByte(s, c);
                    if (sel < 4) all[k].channels |= 1u << sel;
                }
            }
        }
    }
    for (size_t k = 0; k < all.size(); ++k) {
        if (all[k].channels & kReadByPhi) all[k].channels = 0;
    }
    size_t next = 0;
    Candidates list(arena);
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        list.clear();
        for (; next < all.size() && all[next].inst->block == b; ++next) {
            IRInst* i = all[next].inst;
            for (size_t k = 0; k < list.size(); ++k) {
                const IRInst* earlier = list[k].inst;
                if (earlier && (i->SourceDef(1) == earlier || i->SourceDef(2) == earlier)) {
                    list.push_back({nullptr, 0, nullptr});
                    break;
                }
            }
            if (all[next].channels) list.push_back(all[next]);
        }
        for (size_t f = 0; f < list.size(); ++f) {
            IRInst* fi = list[f].inst;
            if (!fi) continue;
            for (size_t e = f + 1; e < list.size() && list[f].inst; ++e) {
                IRInst* ei = list[e].inst;
                if (!ei) continue;
                const uint32_t fs = list[f].channels, es = list[e].channels;
                if (Count(fs) + Count(es) > 4) continue;
                // The shared source, in the order of the four tests; C and D the other two.
                static const int32_t kPairs[4][2] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
                int32_t other = -1;
                for (const auto& p : kPairs) {
                    const int32_t a = p[0], bb = p[1];
                    if (fi->SourceDef(a) && fi->SourceDef(a) == ei->SourceDef(bb) &&
                        ModifierCode(fi, a) == ModifierCode(ei, bb)) {
                        other = (3 - a) * 4 + (3 - bb);
                        break;
                    }
                }
                if (other < 0) continue;
                const IRInst* c = ThroughMix(fi->SourceDef(other / 4));
                const IRInst* d = ThroughMix(ei->SourceDef(other % 4));
                IRInst* carry[2];
                int32_t carried = 0;
                if ((!IsAddend(c) && !IsAddend(d)) || !CanMoveAfter(fi, ei, carry, &carried)) continue;
                uint32_t t[4];
                if ((fs & es) && !PlanChannelMove(fs, es, ei->Operand(0).select, t)) continue;
                const bool wroteW = Writes(ei->Operand(0).select, 3);
                uint32_t movedSet = es;
                if (fs & es) {
                    MoveChannels(ei, list[e].readers, fs & es, t);
                    movedSet = es & ~fs;
                    for (uint32_t j = 0; j < 4; ++j) {
                        if (fs & es & (1u << j)) movedSet |= 1u << t[j];
                    }
                }
                // E writes its channels over F's register: its previous value keeps F's in place.
                list[e].inst = nullptr;
                ei->SetPreviousValue(fi, KeepsUserLists(), compiler);
                if (!KeepsUserLists()) fi->AddUse(useEpoch);
                uint32_t keep = SC_SWIZZLE_NONE;
                for (uint32_t ch = 0; ch < 4; ++ch) {
                    if (fs & (1u << ch)) keep = scWithByte(keep, ch, ch);
                }
                ei->SetSwizzle(ei->srcCount, keep);
                IRInst* at = fi;
                for (int32_t k = 0; k < carried; ++k) {
                    carry[k]->Unlink();
                    b->InsertAfter(at, carry[k]);
                    at = carry[k];
                }
                ei->Unlink();
                b->InsertAfter(at, ei);
                if (!wroteW && Writes(ei->Operand(0).select, 3)) {
                    SplitOffW(ei, fi, list[e].readers, list[f].readers, fs, movedSet, this);
                }
                ++mergedAddCount;
                list[f].inst = nullptr;  // F has its partner
            }
        }
    }
}
