// Per-channel split of vector values and channel liveness.
//
// SplitVectorValues leaves the program readable only through the channel links of the split phis;
// TrimDeadChannels, which always follows it, re-points every reader to the member that writes what
// it reads. Use counts stay exact across both: every re-pointed source moves its use.
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/cfg/liveness.h"
#include "sc/ir/vreg.h"
#include "sc/opt/channel_kinds.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t IRF_KEEP_A = 3;                  // flag 0x8
constexpr uint32_t IRF_KEEP_B = 4;                  // flag 0x10
constexpr uint32_t IRF_NO_MULADD_FUSE = 17;         // flag 0x20000: a shared MUL that must not be fused
constexpr uint32_t CFG_CHANNELS_TRIMMED = 0x40000;
constexpr uint32_t CFG_LOAD_VERTEX_MASKS_FIXED = 0x4000000;

// What the channel walks ask of an instruction's destination kind: a general register, or another
// kind whose channels are tracked (SR, the constant files and the inputs, by name). Every kind is
// looked up once, on the first question; a pass takes the table once and asks it inline.
class TrackedKinds {
public:
    static const TrackedKinds& Get() {
        static const TrackedKinds kinds;
        return kinds;
    }
    bool WritesGeneralValue(const IRInst* i) const { return WritesGeneralValueOfKind(i, Bits(i->DestKind())); }
    bool IsChannelTracked(const IRInst* i) const {
        const uint8_t k = Bits(i->DestKind());
        return (k & TRACKED) || WritesGeneralValueOfKind(i, k);
    }

private:
    static constexpr uint8_t GPR = 1;
    static constexpr uint8_t TRACKED = 2;

    TrackedKinds() {
        static const char* const kNames[] = {"BARY_HOS", "PRIM", "QUAD", "AP", "AV", "IN", "INTEX", "INC0", "INC1",
                                             "INFOG", "INS", "FACE", "SPRITE", "WP", "PRIMC", "PRIMT", "PIVO",
                                             "VLI", "V", "BARY_COORD"};
        for (int32_t kind = 0; kind < REG_KIND_COUNT; ++kind) {
            if (scRegKindIsGpr(kind)) bits_[kind] |= GPR;
            if (kind == RK_SR || scRegKindIsConstFile(kind)) bits_[kind] |= TRACKED;
            const char* name = scRegKindInfo(kind).name;
            if (!name) continue;
            for (const char* n : kNames) {
                const char* a = n;
                const char* b = name;
                while (*a && *a == *b) ++a, ++b;
                if (!*a && !*b) bits_[kind] |= TRACKED;
            }
        }
    }
    // Kinds outside the table (named "-") have neither bit.
    uint8_t Bits(int32_t kind) const {
        return static_cast<uint32_t>(kind) < static_cast<uint32_t>(REG_KIND_COUNT) ? bits_[kind] : 0;
    }
    static bool WritesGeneralValueOfKind(const IRInst* i, uint8_t k) {
        return (k & GPR) && !i->TestFlag(IRF_FIXED_DEST) && i->Opcode() != OP_IR_UNDEFINED;
    }

    uint8_t bits_[REG_KIND_COUNT] = {};
};

void AddUseOf(IRInst* def, const CFG* cfg) { def->AddUse(cfg->useEpoch); }
void DropUseOf(IRInst* def, const CFG* cfg) {
    if (def->useCount > cfg->useEpoch) --def->useCount;
}

void AddUser(IRInst* def, IRInst* reader, Arena* arena) {
    if (!def->users) def->users = new (arena) GrowArray(arena, 2);
    def->users->Push(reinterpret_cast<uintptr_t>(reader));
}

// A clone placed before q: its own id as register number, no users, its sources' uses counted.
IRInst* CloneBefore(IRInst* q, CFG* cfg, Compiler* compiler, bool ownNumber) {
    IRInst* c = q->Clone(compiler);
    c->users = nullptr;
    c->channelLink = nullptr;
    if (ownNumber) c->ops[0].number = c->id;
    for (int32_t s = 1; s <= c->srcCount; ++s) {
        if (IRInst* d = c->SourceDef(s)) AddUseOf(d, cfg);
    }
    q->block->InsertBefore(q, c);
    return c;
}

// q takes def as its previous value (added or replaced), read through the identity.
void GivePreviousValue(IRInst* q, IRInst* def, CFG* cfg, Compiler* compiler) {
    if (IRInst* old = q->PreviousValueDef()) DropUseOf(old, cfg);
    q->SetPreviousValue(def, false, compiler);
    q->SetSwizzle(q->srcCount, SC_SWIZZLE_IDENTITY);
    q->Operand(q->srcCount).modifiers = 0;
    AddUseOf(def, cfg);
}

void DropPreviousValue(IRInst* q, CFG* cfg) {
    if (!q->TestFlag(IRF_PREVIOUS_VALUE)) return;
    if (IRInst* old = q->SourceDef(q->srcCount)) DropUseOf(old, cfg);
    q->Operand(q->srcCount).Clear();
    --q->srcCount;
    q->ClearFlag(IRF_PREVIOUS_VALUE);
}

int32_t RegularSourceCount(const IRInst* i) { return i->TestFlag(IRF_PREVIOUS_VALUE) ? i->srcCount - 1 : i->srcCount; }

// The previous value is read in place: every used select of its operand selects its own channel.
bool PreviousValueInPlace(const IRInst* i) {
    return i->TestFlag(IRF_PREVIOUS_VALUE) && scIsIdentitySwizzle(i->Swizzle(i->srcCount));
}

// Channels e of a partial write, as the channels of its previous value they read.
ChannelFlags ThroughPreviousValue(const IRInst* i, ChannelFlags e) {
    ChannelFlags r = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t sel = i->SwizzleByte(i->srcCount, static_cast<int32_t>(c));
        if (((e >> (8 * c)) & 1) && sel < 4) r |= 1u << (8 * sel);
    }
    return r;
}

// The instruction before i on its chain: the split phi of the preceding channel, else its previous value.
IRInst* ChainPredecessor(const IRInst* i) {
    return i->Opcode() == OP_IR_PHI_NODE ? i->channelLink : i->PreviousValueDef();
}

// A partial write whose output modifier the target cannot apply to part of a register: a clone
// computes the channels alone, and c becomes the move of them over its previous value.
void SplitModifiedPartialWrite(IRInst* c, CFG* cfg, Compiler* compiler) {
    PreviousValue pv;
    c->GetPreviousValue(&pv);
    IRInst* k = c->Clone(compiler);
    k->users = nullptr;
    k->channelLink = nullptr;
    k->liveChannels = c->liveChannels;
    k->ops[0].number = k->id;
    k->Operand(k->srcCount).Clear();
    --k->srcCount;
    k->ClearFlag(IRF_PREVIOUS_VALUE);
    k->useCount = cfg->useEpoch + 1;  // read by c alone
    c->block->InsertBefore(c, k);
    for (int32_t s = 1; s <= c->srcCount; ++s) c->Operand(s).Clear();
    c->srcCount = 0;
    c->ClearFlag(IRF_PREVIOUS_VALUE);
    c->SetDescriptor(OP_MOV_V, compiler);
    c->saturate = 0;
    c->outputShift = 0;
    c->ops[0].number = c->id;
    c->ops[0].kind = RK_R;
    c->StoreSourceDef(1, k, compiler);
    c->srcCount = 1;
    c->Operand(1).select = SC_SWIZZLE_IDENTITY;
    c->Operand(1).modifiers = 0;
    c->SetPreviousValueFrom(pv, false, compiler);
}

// A source reading a constant-file or literal register the unit can encode in the instruction
// reads it there: the unit's fold of source i with the channels needed. The pass rebuilds the
// user lists at its end, so meanwhile the fold moves the use by count alone.
bool scFoldConstantSource(Compiler* compiler, IRInst* inst, int32_t i, CFG* cfg, ChannelFlags needed) {
    IRInst* def = inst->SourceDef(i);
    if (!def || needed == 0 || (def->DestKind() != RK_C && def->DestKind() != RK_K)) return false;
    if (inst->Kind() == 25 || inst->Kind() == 26 || inst->IsOutputIndexProjection()) return false;
    Target* target = scIRContext(compiler)->IrTarget();
    if (!target || !target->Query52()) return false;
    const uint32_t userLists = cfg->flags & CFG_USER_LISTS;
    cfg->flags &= ~CFG_USER_LISTS;
    const bool folded = target->FoldLiteralSource(inst, i, scFlagsToMask(needed), compiler);
    cfg->flags |= userLists;
    if (!folded) return false;
    IRInst* now = inst->SourceDef(i);
    if (now && now != def) {
        DropUseOf(def, cfg);
        now->liveChannels |= needed;
    }
    return true;
}

// The value a commutative operand orders by: a literal (every channel read holds one word) by its
// word, before a constant register by its number. False for anything else.
bool ConstantOrderKey(const IRInst* inst, int32_t s, uint64_t* key, bool* literal, uint32_t* bits) {
    const IRInst* def = inst->SourceDef(s);
    if (!def || def->Opcode() != OP_IR_LOAD_CONST || def->DestKind() == RK_SMI) return false;
    bool any = false, seen = false, uniform = true;
    uint32_t word = 0;
    for (int32_t c = 0; c < 4; ++c) {
        const uint32_t d = inst->SwizzleByte(s, c);
        if (d >= 4) continue;
        any = true;
        if (!def->LiteralChannelDefined(static_cast<int32_t>(d))) {
            uniform = false;
            break;
        }
        const uint32_t v = def->LiteralValue(static_cast<int32_t>(d));
        if (seen && v != word) uniform = false;
        word = v;
        seen = true;
    }
    if (!any) return false;
    if (uniform) {
        *literal = true;
        *bits = word;
        *key = word;
        return true;
    }
    if (def->DestKind() != RK_C) return false;
    *literal = false;
    *key = (uint64_t{1} << 32) | static_cast<uint32_t>(def->ops[0].number);
    return true;
}

// Opcodes whose result depends on the operand order when a NaN or zeros of both signs meet.
bool PicksByOrder(int32_t op) {
    return op == OP_MAX_V || op == OP_MIN_V || op == OP_MAX_DX10 || op == OP_MIN_DX10;
}

// A commutative instruction whose sources 1 and 2 are each a literal or a constant register reads
// them in one order, so that equal computations look alike to the passes after. A maximum or
// minimum is reordered only for two literals that are not NaNs nor zeros of opposite signs, since
// it picks by order there; DST_V, flagged commutative, is not symmetric and is left alone, as are
// the scalar opcodes, which read their sources through different channels.
void scOrderCommutativeLiterals(IRInst* inst, Compiler* compiler) {
    const int32_t op = inst->Opcode();
    OpcodeTableView table = scIRContext(compiler)->IrOpcodeTable();
    if (!scOpIsCommutative(op, table) || scOpIsScalar(op, table) || op == OP_LOAD || op == OP_STORE ||
        op == OP_DST_V || RegularSourceCount(inst) < 2) {
        return;
    }
    uint64_t k1 = 0, k2 = 0;
    bool l1 = false, l2 = false;
    uint32_t b1 = 0, b2 = 0;
    if (!ConstantOrderKey(inst, 1, &k1, &l1, &b1) || !ConstantOrderKey(inst, 2, &k2, &l2, &b2) || k2 >= k1) return;
    if (PicksByOrder(op) &&
        (!l1 || !l2 || scIsNaNBits(b1) || scIsNaNBits(b2) || ((b1 | b2) & 0x7fffffffu) == 0)) {
        return;
    }
    IROperand first = inst->Operand(1);
    inst->Operand(1).Assign(inst->Operand(2));
    inst->Operand(2).Assign(first);
}

}  // namespace

void CFG::SplitVectorValues() {
    IRContext* ctx = scIRContext(compiler);
    const TrackedKinds& kinds = TrackedKinds::Get();
    const bool perChannel = ctx->IrIsOptionOn(61);
    const bool isolateW = ctx->IrIsOptionOn(59);
    // Without either option only phis are split: the other instructions are passed over unread.
    const bool splitsWrites = perChannel || isolateW;
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        for (IRInst* q = b->FirstInst(); q; q = q->NextInst()) {
            if (!q->IsLive()) continue;
            if (q->Opcode() == OP_IR_PHI_NODE) {
                if (!kinds.WritesGeneralValue(q) || q->TestFlag(IRF_PHYSICAL_DEST)) continue;
                static const WriteMask kMasks[3] = {SC_MASK_X, SC_MASK_Y, SC_MASK_Z};
                IRInst* link = nullptr;
                for (WriteMask m : kMasks) {
                    IRInst* c = CloneBefore(q, this, compiler, true);
                    c->ops[0].select = m;
                    c->channelLink = link;
                    link = c;
                }
                q->ops[0].select = SC_MASK_W;
                q->channelLink = link;
                continue;
            }
            if (!splitsWrites) continue;
            // Only an opcode whose channels are computed apart can be cut into partial writes.
            if (!scIsChannelSplitKind(q->Kind()) || scOpIssueClass(q->Opcode(), compiler) != 0 ||
                !scOpIsComponentWise(q->Opcode(), scOpcodeTable(compiler))) {
                continue;
            }
            if (!kinds.WritesGeneralValue(q) && q->DestKind() != RK_SR) continue;
            const WriteMask mask = q->ops[0].select;
            if (perChannel) {
                if (scWrittenChannelCount(mask) < 2) continue;
                uint32_t left = scWrittenChannelCount(mask);
                for (uint32_t c = 0; c < 4 && left > 1; ++c) {
                    if (scByte(mask, c) == 1) continue;
                    IRInst* part = CloneBefore(q, this, compiler, !q->TestFlag(IRF_PHYSICAL_DEST));
                    part->ops[0].select = scWithByte(SC_MASK_NONE, c, scByte(mask, c));
                    scClearSelectsOfMaskedChannels(part);
                    GivePreviousValue(q, part, this, compiler);
                    --left;
                    q->ops[0].select = scWithByte(q->ops[0].select, c, 1);
                }
                scClearSelectsOfMaskedChannels(q);
            } else if (isolateW && q->WritesW() && !scMaskIsPureVectorOrScalar(mask)) {
                IRInst* p = CloneBefore(q, this, compiler, true);
                p->ops[0].select = scWithByte(mask, 3, 1);
                scClearSelectsOfMaskedChannels(p);
                q->ops[0].select = SC_MASK_W;
                scClearSelectsOfMaskedChannels(q);
                GivePreviousValue(q, p, this, compiler);
                // The two halves do not share a pre-subtract.
                for (int32_t s = 1; s <= RegularSourceCount(q); ++s) {
                    IRInst* d = q->SourceDef(s);
                    if (!d || (d->Kind() != 25 && d->Kind() != 26)) continue;
                    IRInst* copy = d->Clone(compiler);
                    copy->users = nullptr;
                    for (int32_t k = 1; k <= copy->srcCount; ++k) {
                        if (IRInst* dd = copy->SourceDef(k)) AddUseOf(dd, this);
                    }
                    d->block->InsertAfter(d, copy);
                    DropUseOf(d, this);
                    q->StoreSourceDef(s, copy, compiler);
                    AddUseOf(copy, this);
                }
            }
        }
    }
}

namespace {

// Union-find over instruction ids, and the per-source group being gathered.
class Groups {
public:
    Groups(Arena* arena, int32_t n) : n_(n) {
        parent_ = static_cast<int32_t*>(arena->AllocZeroed(sizeof(int32_t), static_cast<uint32_t>(n)));
        for (int32_t k = 0; k < n; ++k) parent_[k] = k;
    }
    int32_t Find(int32_t k) const {
        if (k < 0 || k >= n_) return -1;
        while (parent_[k] != k) {
            parent_[k] = parent_[parent_[k]];
            k = parent_[k];
        }
        return k;
    }
    void Union(int32_t a, int32_t b) {
        a = Find(a);
        b = Find(b);
        if (a >= 0 && b >= 0 && a != b) parent_[b] = a;
    }
    bool Same(int32_t a, int32_t b) const { return a >= 0 && Find(a) == Find(b) && Find(a) >= 0; }

private:
    int32_t* parent_;
    int32_t n_;
};

}  // namespace

void CFG::TrimDeadChannels() {
    IRContext* ctx = scIRContext(compiler);
    const TrackedKinds& kinds = TrackedKinds::Get();
    Arena* arena = ctx->IrPassArena();
    Target* target = ctx->IrTarget();
    auto allowsRemap = [&](IRInst* i) { return !target || target->AllowsChannelRemap(i); };
    // 1. Roots released by option.
    if (ctx->IrIsOptionOn(100) || ctx->IrIsOptionOn(101)) {
        const bool exports = ctx->IrIsOptionOn(100);
        for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
            for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
                if (!i->IsLive()) continue;
                const bool release = exports ? ((i->Kind() == 18 || i->Kind() == 14) && i->DestKind() != RK_EP)
                                             : i->DestKind() == RK_EP;
                if (!release) continue;
                i->ClearFlag(IRF_KEEP_A);
                i->ClearFlag(IRF_KEEP_B);
                RemoveFixedRegInstr(i);
            }
        }
    }
    // 2. Reset.
    const int32_t n = ctx->IrInstructionCount() + 1;
    // Ids n.. stand for the previous-value reads of the partial writes (n + the writer's id).
    Groups groups(arena, 2 * n);
    auto* chainLink = static_cast<IRInst**>(arena->AllocZeroed(sizeof(IRInst*), static_cast<uint32_t>(n)));
    auto linkOf = [&](const IRInst* i) { return i->id >= 0 && i->id < n ? chainLink[i->id] : nullptr; };
    // Per partial write reading its previous value other than in place: the channels of that value
    // some reader takes through it.
    auto* throughRead = static_cast<ChannelFlags*>(arena->AllocZeroed(sizeof(ChannelFlags), static_cast<uint32_t>(n)));
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            if (!i->IsLive()) continue;
            if (i->IsLiteralLoad() && i->DestKind() != RK_SMI) i->ops[0].select = SC_MASK_ALL;
            i->liveChannels = 0;
            // The list is made again in the last walk, where its readers are put on it.
            i->users = nullptr;
        }
    }
    NoteUserListsMade();
    // 3. Seeds.
    GrowArray* work = new (arena) GrowArray(arena, 32);
    for (uint32_t k = 0; k < fixedRegInstrs->Count(); ++k) {
        IRInst* root = fixedRegInstrs->PtrAt<IRInst>(k);
        if (!root->IsLive()) continue;
        root->liveChannels = scMaskToFlags(root->ops[0].select);
        work->Push(reinterpret_cast<uintptr_t>(root));
    }
    // 4. Propagation.
    while (!work->IsEmpty()) {
        IRInst* b = reinterpret_cast<IRInst*>(scArrayPop(work));
        // A fetch of a resource of type 10 or 11 whose coordinate w is undefined stops reading it.
        const int32_t res = static_cast<int32_t>(b->payload[PW_RESOURCE_INDEX]);
        if ((b->Kind() == 20 || b->Kind() == 36 || b->Kind() == 37) && res >= 0 && resourceInfo &&
            res < resourceSlotCount && (resourceInfo[res].type == 10 || resourceInfo[res].type == 11) &&
            b->srcCount >= 1 && b->SourceDef(1) && b->SwizzleByte(1, 3) < 4) {
            int32_t channel = 0;
            const IRInst* w = scTraceChannelDef(b->SourceDef(1), b->SwizzleByte(1, 3), &channel);
            if (w && w->Opcode() == OP_IR_UNDEFINED) b->SetSwizzleByte(1, 3, SC_SELECT_UNUSED);
        }
        for (int32_t l = 1; l <= RegularSourceCount(b); ++l) {
            IRInst* c = b->SourceDef(l);
            if (!c) continue;
            ChannelFlags e =
                l > b->SourceCount() ? SC_FLAGS_ALL : scSourceReadFlags(b, l, b->liveChannels, this);
            // Nothing read yet; b may be popped again with more live channels, and the rewrite trims
            // the swizzle once liveness is final.
            if (e == 0) continue;
            // The source's group is its definition's: the register every member met shares.
            int32_t group = c->id;
            IRInst* c0 = c;
            int32_t previousRead = -1;  // the read through a previous value other than in place
            auto join = [&](IRInst* m) { groups.Union(group, m->id); };
            auto raise = [&](IRInst* m, ChannelFlags f) {
                if ((m->liveChannels | f) == m->liveChannels) return;
                m->liveChannels |= f;
                work->Push(reinterpret_cast<uintptr_t>(m));
            };
            while (c) {
                if (!kinds.IsChannelTracked(c)) {
                    raise(c, scMaskToFlags(c->ops[0].select));
                    join(c);
                    break;
                }
                if (c->Opcode() == OP_IR_PHI_NODE) {
                    // Read directly, the phi's group is the members this walk joins (the phi itself
                    // is not in it until it supplies a channel); read as a previous value, the
                    // writer's. A previous value read other than in place is one operand: every
                    // walk through it gathers its channels into one member.
                    int32_t local = c != c0 ? group : previousRead;
                    ChannelFlags a = e;
                    IRInst* first = nullptr;
                    for (IRInst* m = c; m; m = m->channelLink) {
                        const ChannelFlags w = scMaskToFlags(m->ops[0].select);
                        if (!(local >= 0 && groups.Same(local, m->id)) && !(w & a)) continue;
                        if (local < 0) {
                            local = m->id;
                        } else {
                            groups.Union(local, m->id);
                        }
                        a |= w;
                        if (!first) {
                            first = m;
                        } else {
                            m->liveChannels = 0;
                            m->ops[0].select = SC_MASK_NONE;
                        }
                    }
                    if (first && a != first->liveChannels) {
                        first->liveChannels = a;
                        first->ops[0].select = scFlagsToMask(a);
                        work->Push(reinterpret_cast<uintptr_t>(first));
                    }
                    break;
                }
                const ChannelFlags w = scMaskToFlags(c->ops[0].select);
                if (w & e) join(c);
                raise(c, w & e);
                if (!c->IsOutputIndexProjection()) e &= ~w;
                if (e == 0 || !c->TestFlag(IRF_PREVIOUS_VALUE)) break;
                const bool inPlace = PreviousValueInPlace(c);
                // Passed through in place, c holds the channels read in its register: its chain link
                // must reach the member that supplies them.
                if (inPlace) join(c);
                e = ThroughPreviousValue(c, e);
                const int32_t writer = c->id;
                c = c->PreviousValueDef();
                // Read through other selects, the previous value is another register: a new read.
                if (c && !inPlace) {
                    group = c->id;
                    c0 = c;
                    previousRead = writer >= 0 && writer < n ? n + writer : -1;
                    if (previousRead >= 0) throughRead[writer] |= e;
                }
            }
        }
    }
    // 5. Rewrite. It also lists, in program order, the instructions the next step has work for: a
    // partial write, or a write reading two constants it may put in order. What decides that is
    // final once an instruction is rewritten (no later rewrite changes another instruction's
    // flags, selects or sources), so the next step takes the list rather than the whole program.
    GrowArray* pending = new (arena) GrowArray(arena, 64);
    auto readsTwoConstants = [](const IRInst* i) {
        if (RegularSourceCount(i) < 2) return false;
        for (int32_t s = 1; s <= 2; ++s) {
            const IRInst* d = i->SourceDef(s);
            if (!d || d->Opcode() != OP_IR_LOAD_CONST || d->DestKind() == RK_SMI) return false;
        }
        return true;
    };
    for (Block* bb = FirstBlock(); bb; bb = NextBlock(bb)) {
        for (IRInst* b = bb->FirstInst(); b; b = b->NextInst()) {
            if (!b->IsLive()) continue;
            const WriteMask r = scMaskFromFlags(b->ops[0].select, b->liveChannels);
            const bool tracked = kinds.IsChannelTracked(b);
            if (tracked && r != b->ops[0].select && allowsRemap(b) &&
                !(b->Kind() == 34 && (flags & CFG_LOAD_VERTEX_MASKS_FIXED))) {
                b->ops[0].select = r;
            }
            if (b->liveChannels != 0 && b->Kind() == OPK_MIX && !b->TestFlag(IRF_PREVIOUS_VALUE)) {
                // A MIX keeps only the sources some needed channel comes from.
                int32_t kept = 0;
                for (int32_t d = 1; d <= b->srcCount; ++d) {
                    if (scSourceChannelsNeeded(b, d, this, r) == 0) b->SetSwizzle(d, SC_SWIZZLE_NONE);
                    if (b->Swizzle(d) != SC_SWIZZLE_NONE) ++kept;
                }
                if (kept > 0) {
                    for (int32_t d = 1; d <= b->srcCount; ++d) {
                        IRInst* g = b->SourceDef(d);
                        if (g && b->Swizzle(d) == SC_SWIZZLE_NONE) DropUseOf(g, this);
                    }
                    scRemoveUnusedSources(b, compiler);
                }
            }
            if (b->liveChannels != 0) {
                for (int32_t d = 1; d <= RegularSourceCount(b); ++d) {
                    IRInst* g = b->SourceDef(d);
                    if (!g) continue;
                    const ChannelFlags needed =
                        d > b->SourceCount() ? SC_FLAGS_ALL : scSourceChannelsNeeded(b, d, this, r);
                    if (scFoldConstantSource(compiler, b, d, this, needed)) {
                        b->SetSwizzle(d, scSwizzleClearUnflagged(b->Swizzle(d), needed));
                        continue;
                    }
                    if (!kinds.IsChannelTracked(g)) continue;
                    const ChannelFlags p =
                        d > b->SourceCount() ? SC_FLAGS_ALL : scSourceReadFlags(b, d, b->liveChannels, this);
                    IRInst* to = g;
                    while (p && !(to->liveChannels & p)) {
                        // A previous value read other than in place holds other channels.
                        if (to->Opcode() != OP_IR_PHI_NODE && !PreviousValueInPlace(to)) break;
                        IRInst* before = ChainPredecessor(to);
                        if (!before) break;
                        to = before;
                    }
                    if (to != g) {
                        DropUseOf(g, this);
                        AddUseOf(to, this);
                        b->StoreSourceDef(d, to, compiler);
                    }
                    b->SetSwizzle(d, scSwizzleClearUnflagged(b->Swizzle(d), needed));
                    if (to->Opcode() == OP_MUL_V && b->Opcode() != OP_ADD_V) to->SetFlag(IRF_NO_MULADD_FUSE);
                }
            }
            if (tracked && b->liveChannels != 0 && b->id >= 0 && b->id < n) {
                for (IRInst* m = ChainPredecessor(b); m; m = ChainPredecessor(m)) {
                    // A member reading its own previous value other than in place cannot be skipped.
                    const bool opaque = m->Opcode() != OP_IR_PHI_NODE && m->TestFlag(IRF_PREVIOUS_VALUE) &&
                                        !PreviousValueInPlace(m);
                    if ((groups.Same(b->id, m->id) && scWritesOverlap(m, b)) || opaque) {
                        chainLink[b->id] = m;
                        break;
                    }
                }
            }
            if (kinds.IsChannelTracked(b) &&
                (b->TestFlag(IRF_PREVIOUS_VALUE) || (b->ops[0].select != SC_MASK_NONE && readsTwoConstants(b)))) {
                pending->Push(reinterpret_cast<uintptr_t>(b));
            }
        }
    }
    // 6. Previous values and modifiers.
    for (uint32_t k = 0; k < pending->Count(); ++k) {
        IRInst* c = pending->PtrAt<IRInst>(k);
        if (!c->IsLive() || !kinds.IsChannelTracked(c)) continue;
        if (c->ops[0].select != SC_MASK_NONE) scOrderCommutativeLiterals(c, compiler);
        if (!c->TestFlag(IRF_PREVIOUS_VALUE)) continue;
        if (!PreviousValueInPlace(c)) {
            // Read through its own selects: only a split phi is followed to the member holding
            // the channels taken.
            IRInst* g = c->PreviousValueDef();
            const ChannelFlags p = c->id >= 0 && c->id < n
                                       ? throughRead[c->id]
                                       : ThroughPreviousValue(c, SC_FLAGS_ALL & ~scMaskToFlags(c->ops[0].select));
            IRInst* to = g;
            while (to && to->Opcode() == OP_IR_PHI_NODE && p && !(to->liveChannels & p) && to->channelLink) {
                to = to->channelLink;
            }
            if (to && to != g) {
                DropUseOf(g, this);
                AddUseOf(to, this);
                c->StoreSourceDef(c->srcCount, to, compiler);
            }
            continue;
        }
        if (IRInst* link = linkOf(c)) {
            if (link != c->PreviousValueDef()) {
                DropUseOf(c->PreviousValueDef(), this);
                c->SetPreviousValue(link, false, compiler);
                AddUseOf(link, this);
            }
            link->SetFlag(IRF_PREVIOUS_VALUE_SOURCE);
        }
        // Without a link the operand stays, reading nothing, until the repair below knows
        // whether some reader takes a channel through it.
        c->SetSwizzle(c->srcCount, SC_SWIZZLE_NONE);
        if (c->HasOutputModifier() && !allowsRemap(c)) SplitModifiedPartialWrite(c, this, compiler);
    }
    // 7. Pass-through repair: each channel a reader takes from a partial write that does not compute
    // it is selected through the previous values to the writer that does.
    const int32_t mark = NewVisitStamp();
    work->Clear();
    for (uint32_t k = 0; k < fixedRegInstrs->Count(); ++k) {
        IRInst* root = fixedRegInstrs->PtrAt<IRInst>(k);
        if (!root->IsLive() || root->visitMark == mark) continue;
        root->visitMark = mark;
        work->Push(reinterpret_cast<uintptr_t>(root));
    }
    while (!work->IsEmpty()) {
        IRInst* u = reinterpret_cast<IRInst*>(scArrayPop(work));
        for (int32_t s = 1; s <= RegularSourceCount(u); ++s) {
            IRInst* g = u->SourceDef(s);
            if (!g) continue;
            auto visit = [&](IRInst* i) {
                if (i->visitMark == mark) return;
                i->visitMark = mark;
                work->Push(reinterpret_cast<uintptr_t>(i));
            };
            if (!kinds.IsChannelTracked(g)) {
                visit(g);
                continue;
            }
            const ChannelFlags read = scSwizzleReadFlags(u->Swizzle(s));
            for (uint32_t c0 = 0; c0 < 4; ++c0) {
                if (!((read >> (8 * c0)) & 1)) continue;
                uint32_t c = c0;
                IRInst* from = nullptr;  // the partial write whose previous value st is
                for (IRInst* st = g; st && !scRegKindIsConstFile(st->DestKind());) {
                    visit(st);
                    if ((st->liveChannels >> (8 * c)) & 1) break;
                    if (st->Opcode() == OP_IR_PHI_NODE && from) {
                        // A split phi holds each channel in one member: the partial write that
                        // takes the channel through it reads that member, when the member holds
                        // every channel the operand selects.
                        IRInst* m = st->channelLink;
                        while (m && !((m->liveChannels >> (8 * c)) & 1)) m = m->channelLink;
                        bool holds = m != nullptr;
                        for (int32_t k = 0; k < 4 && holds; ++k) {
                            const uint32_t sel = from->SwizzleByte(from->srcCount, k);
                            holds = sel >= 4 || ((m->liveChannels >> (8 * sel)) & 1);
                        }
                        if (holds) {
                            DropUseOf(st, this);
                            AddUseOf(m, this);
                            from->StoreSourceDef(from->srcCount, m, compiler);
                            visit(m);
                        }
                        break;
                    }
                    if (!st->TestFlag(IRF_PREVIOUS_VALUE)) break;
                    const uint32_t sel = st->SwizzleByte(st->srcCount, static_cast<int32_t>(c));
                    if (sel >= 4) {
                        st->SetSwizzleByte(st->srcCount, static_cast<int32_t>(c), static_cast<uint8_t>(c));
                    } else {
                        c = sel;
                    }
                    from = st;
                    st = st->PreviousValueDef();
                }
            }
        }
    }
    // 8. In one walk: a previous value no channel is read through is dropped, and the user lists are
    // rebuilt whole: every live reader, dead ones included, is listed once per operand it keeps.
    // Each live instruction's list is made as the walk reaches it (or earlier, by a reader met
    // first), so that a definition's list is near in memory to those of the readers that follow it.
    for (Block* bb = FirstBlock(); bb; bb = NextBlock(bb)) {
        for (IRInst* u = bb->FirstInst(); u; u = u->NextInst()) {
            if (!u->IsLive()) continue;
            if (!u->users) u->users = new (arena) GrowArray(arena, 2);
            if (u->TestFlag(IRF_PREVIOUS_VALUE) && u->Swizzle(u->srcCount) == SC_SWIZZLE_NONE) DropPreviousValue(u, this);
            for (int32_t s = 1; s <= u->srcCount; ++s) {
                if (IRInst* d = u->SourceDef(s)) AddUser(d, u, arena);
            }
        }
    }
    KeepUserLists();
    flags |= CFG_CHANNELS_TRIMMED;
}
