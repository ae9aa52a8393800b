// Remapping of w results into free channels: a partial-write chain whose w is read together with
// other channels, while one of x, y, z is free along the whole chain, computes w in that channel
// and every read of w through the chain reads it there.
//
// Runs after channel liveness, on its user lists and live channels.
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/vreg.h"
#include "sc/opt/channel_kinds.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kW = 3;
constexpr uint32_t CFG_CHANNELS_TRIMMED = 0x40000;

// Byte c of a record: bit 0 set, bits 2-7 the channel c goes to.
uint32_t Entry(uint32_t to) { return 1u | (to << 2); }
bool EntrySet(uint32_t rec, uint32_t c) { return scByte(rec, c) & 1u; }
uint32_t EntryTarget(uint32_t rec, uint32_t c) { return scByte(rec, c) >> 2; }
constexpr uint32_t kIdentity = 0x0D090501u;  // every entry set, to its own channel

bool Eligible(const IRInst* i, Compiler* compiler) {
    return scIsChannelSplitKind(i->Kind()) && !scOpIsScalar(i->Opcode(), scOpcodeTable(compiler)) && !i->TestFlag(IRF_PREVIOUS_VALUE_SOURCE);
}

// Four-bit channel sets, x in bit 0.
uint32_t WrittenSet(const IRInst* i) {
    uint32_t r = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        if (i->WritesChannel(static_cast<int32_t>(c))) r |= 1u << c;
    }
    return r;
}

}  // namespace

// set less every channel some reader selects from an operand that inst defines.
uint32_t scClearReadChannels(IRInst* inst, uint32_t set, CFG*) {
    if (!inst->users) return set;
    for (uint32_t k = 0; k < inst->users->Count() && set; ++k) {
        const IRInst* u = inst->users->PtrAt<IRInst>(k);
        for (int32_t s = 1; s <= u->srcCount && set; ++s) {
            if (u->SourceDef(s) != inst) continue;
            for (int32_t c = 0; c < 4; ++c) {
                const uint32_t sel = u->SwizzleByte(s, c);
                if (sel < 4) set &= ~(1u << sel);
            }
        }
    }
    return set;
}

void CFG::RemapChannels() {
    // The readers' selects are known only from the lists channel liveness builds.
    if (!(flags & CFG_CHANNELS_TRIMMED) || !KeepsUserLists()) return;
    IRContext* ctx = scIRContext(compiler);
    Arena* arena = ctx->IrPassArena();
    Compiler* comp = compiler;
    const int32_t n = ctx->IrInstructionCount() + 1;
    auto* rec = static_cast<uint32_t*>(arena->AllocZeroed(sizeof(uint32_t), static_cast<uint32_t>(n)));
    auto has = [&](const IRInst* i) { return i->id >= 0 && i->id < n; };
    // Phase 1: records.
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        for (IRInst* u = b->FirstInst(); u; u = u->NextInst()) {
            if (!u->IsLive()) continue;
            for (int32_t a = 1; a <= u->srcCount; ++a) {
                IRInst* o = u->SourceDef(a);
                if (!o || !has(o)) continue;
                if (u->Opcode() == OP_IR_PHI_NODE || !Eligible(o, comp)) {
                    rec[o->id] = kIdentity;
                    continue;
                }
                uint32_t r = rec[o->id];
                uint32_t t = ~WrittenSet(o) & 0xF;
                uint32_t chosen = 0;
                bool readsW = false, readsOther = false;
                for (int32_t i = 0; i < 4; ++i) {
                    const uint32_t s = u->SwizzleByte(a, i);
                    if (s >= 4) continue;
                    if (s == kW) {
                        readsW = true;
                        if (EntrySet(r, kW) && EntryTarget(r, kW) != kW) {
                            chosen |= 1u << EntryTarget(r, kW);
                        } else {
                            r = scWithByte(r, kW, Entry(kW));
                        }
                    } else {
                        if (EntrySet(r, kW) && EntryTarget(r, kW) == s) {
                            r = scWithByte(r, kW, Entry(kW));
                            t = 0;
                        } else {
                            r = scWithByte(r, s, Entry(s));
                        }
                        readsOther = true;
                    }
                    r = scWithByte(r, s, scByte(r, s) | 1u);
                    t &= ~(1u << s);
                }
                if (!t || !readsW || !readsOther) continue;
                if (chosen) {
                    if (!(t & chosen)) continue;
                    t = chosen;
                }
                uint32_t f = scClearReadChannels(o, t, this);
                if (!f) continue;
                bool ok = true;
                if (!o->WritesW()) {
                    // Every member up to the one computing w leaves the channel free and unread.
                    // The chain is one register only while each previous value is read in place.
                    for (IRInst* m = o; m && ok; m = m->PreviousValueDef()) {
                        if (!m->TestFlag(IRF_PREVIOUS_VALUE)) {
                            ok = m->WritesW();
                            break;
                        }
                        if (!scIsIdentitySwizzle(m->Swizzle(m->srcCount))) {
                            ok = false;
                            break;
                        }
                        IRInst* next = m->PreviousValueDef();
                        if (!next || !has(next)) {
                            ok = false;
                            break;
                        }
                        f = scClearReadChannels(next, f & ~WrittenSet(next), this);
                        if (!f) ok = false;
                        if (next->WritesW()) {
                            ok = ok && Eligible(next, comp);
                            break;
                        }
                    }
                }
                const uint32_t to = (f & 1) ? 0 : (f & 2) ? 1 : (f & 4) ? 2 : 4;
                if (!ok || to == 4) continue;
                if (!o->WritesW()) {
                    for (IRInst* m = o->PreviousValueDef(); m; m = m->PreviousValueDef()) {
                        rec[m->id] = scWithByte(scWithByte(rec[m->id], kW, Entry(to)), to, scByte(rec[m->id], to) | 1u);
                        if (m->WritesW()) break;
                    }
                }
                r = scWithByte(r, kW, Entry(to));
                rec[o->id] = r;
            }
        }
    }
    // Phase 2: moves.
    Target* target = ctx->IrTarget();
    const OpcodeTableView table = scOpcodeTable(comp);
    auto mapsW = [&](const IRInst* d, uint32_t* to) {
        if (!d || !has(d) || !Eligible(d, comp) || !EntrySet(rec[d->id], kW)) return false;
        *to = EntryTarget(rec[d->id], kW);
        return *to != kW;
    };
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        for (IRInst* c = b->FirstInst(); c; c = c->NextInst()) {
            if (!c->IsLive()) continue;
            uint32_t f = kW;
            const bool moves = mapsW(c, &f);
            // Whether c wrote w before its own move: after it, a previous value c reads is still
            // read where it was, and its selects of a moved definition follow that definition.
            const bool wroteW = c->WritesW();
            if (moves && wroteW && ((c->liveChannels >> 24) & 1)) {
                c->liveChannels = (c->liveChannels & ~scFlags(0, 0, 0, 1)) | (1u << (8 * f));
                WriteMask m = scMaskFromFlags(c->ops[0].select, c->liveChannels | scFlags(0, 0, 0, 1));
                m = scWithByte(scWithByte(m, kW, 1), f, 0);
                if (!scOpIsCrossChannel(c->Opcode(), table)) {
                    for (int32_t s = 1; s <= c->srcCount; ++s) {
                        IRInst* d = c->SourceDef(s);
                        if (d && d->IsLiteralLoad() && d->DestKind() == RK_ENC) {
                            c->SetSwizzleByte(s, static_cast<int32_t>(f), static_cast<uint8_t>(f));
                            d->liveChannels |= 1u << (8 * f);
                            d->ops[0].select = scWithByte(d->ops[0].select, f, 0);
                        } else {
                            c->SetSwizzleByte(s, static_cast<int32_t>(f), c->SwizzleByte(s, kW));
                        }
                        c->SetSwizzleByte(s, kW, SC_SELECT_UNUSED);
                    }
                }
                if (!target || target->AllowsChannelRemap(c)) c->ops[0].select = m;
            } else if (moves && !wroteW && c->TestFlag(IRF_PREVIOUS_VALUE)) {
                // A member passing w through passes it through f now.
                const int32_t p = c->srcCount;
                const uint32_t sel = c->SwizzleByte(p, kW);
                c->SetSwizzleByte(p, static_cast<int32_t>(f), static_cast<uint8_t>(sel == kW ? f : sel));
                c->SetSwizzleByte(p, kW, SC_SELECT_UNUSED);
            }
            for (int32_t s = 1; s <= c->srcCount; ++s) {
                uint32_t to = kW;
                if (moves && !wroteW && s == c->srcCount && c->TestFlag(IRF_PREVIOUS_VALUE)) continue;
                if (!mapsW(c->SourceDef(s), &to)) continue;
                for (int32_t i = 0; i < 4; ++i) {
                    if (c->SwizzleByte(s, i) == kW) c->SetSwizzleByte(s, i, static_cast<uint8_t>(to));
                }
            }
        }
    }
}
