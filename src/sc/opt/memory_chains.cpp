// Memory chain shortening: loads read past stores that cannot change what their reader reads, and
// stores whose channels later stores to the same address overwrite are cut out of the chain.
//
// Works on SSA form: a store's source 3 and a load's source 1 are the memory state they follow,
// source 2 of both the address. Use counts stay exact.
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "sc/opt/inner_hints.h"
#include "sc/opt/simplify_support.h"

namespace {

bool IsLoad(const IRInst* i) { return i && (i->Kind() == OPK_LOAD || i->Kind() == OPK_LOAD_B || i->Kind() == OPK_LOAD_C); }
bool IsStore(const IRInst* i) { return i && (i->Kind() == OPK_STORE || i->Kind() == OPK_STORE_B); }

// Channels (bit c) a swizzle selects.
uint32_t SelectedChannels(uint32_t swizzle) {
    uint32_t bits = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t sel = (swizzle >> (8 * c)) & 0xFF;
        if (sel < 4) bits |= 1u << sel;
    }
    return bits;
}

uint32_t WrittenChannels(const IRInst* i) {
    uint32_t bits = 0;
    for (int32_t c = 0; c < 4; ++c) {
        if (i->WritesChannel(c)) bits |= 1u << c;
    }
    return bits;
}

// The address is the channel of source 2 that its swizzle selects first: two reads of one value
// through different channels (or modifiers) are different addresses.
bool SameAddress(const IRInst* a, const IRInst* b) {
    return a->SourceDef(2) && a->SourceDef(2) == b->SourceDef(2) && a->SwizzleByte(2, 0) == b->SwizzleByte(2, 0) &&
           !a->SourceHasModifier(2) && !b->SourceHasModifier(2);
}

// The address word a memory operation reads, when its address is a literal.
bool LiteralAddress(const IRInst* m, uint32_t* word) {
    const IRInst* def = m->SourceDef(2);
    const uint32_t sel = m->SwizzleByte(2, 0);
    if (!def || !def->IsLiteralLoad() || sel > 3 || !def->LiteralChannelDefined(static_cast<int32_t>(sel))) return false;
    *word = def->LiteralValue(static_cast<int32_t>(sel));
    return !m->SourceHasModifier(2);
}

// Two operations that provably touch different places: both addresses literals that differ.
bool ProvablyApart(const IRInst* a, const IRInst* b) {
    uint32_t x, y;
    return LiteralAddress(a, &x) && LiteralAddress(b, &y) && x != y;
}

}  // namespace

void CFG::OptimizeMemoryChains() {
    // No load to read past a store and no second store to overwrite one: nothing to shorten.
    if (flags & CFG_NO_MEMORY_CHAINS) return;
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        for (IRInst* s = b->LastInst(); s;) {
            IRInst* prev = s->PrevInst();
            if (!s->IsLive() || s->Opcode() == OP_IR_ENTRY || s->Opcode() == OP_IR_EXIT) {
                s = prev;
                continue;
            }
            const int32_t n = s->SourceCount();
            for (int32_t i = 1; i <= n; ++i) {
                IRInst* load = s->SourceDef(i);
                if (!IsLoad(load) || !load->HasOneUse(useEpoch)) continue;
                const uint32_t read = SelectedChannels(s->Swizzle(i));
                // Past stores that cannot change the channels read; an address that may be the same
                // stops the walk there.
                IRInst* target = nullptr;
                for (IRInst* m = load->SourceDef(1); IsStore(m); m = m->SourceDef(3)) {
                    const uint32_t touched = SelectedChannels(m->Swizzle(1)) | WrittenChannels(m);
                    if (SameAddress(m, load) ? (touched & read) != 0 : !ProvablyApart(m, load)) {
                        target = m;
                        break;
                    }
                }
                if (target && target != load->SourceDef(1)) scRepointSource(load, 1, target, compiler);
            }
            if (IsStore(s)) {
                uint32_t w = WrittenChannels(s);
                IRInst* holder = s;
                IRInst* reader = s;  // the store whose source 3 is m
                // The stores whose channels make up w: each adds one at least.
                IRInst* covering[5] = {s};
                int32_t coveringCount = 1;
                // m is overwritten only where every covering store runs whenever m does: in m's
                // block, or in a block every complete run passes (m's one reader being the chain,
                // a dropped memory phi leaves no other trace of the paths around them).
                auto alwaysAfter = [&](const IRInst* m) {
                    for (int32_t k = 0; k < coveringCount; ++k) {
                        const Block* cb = covering[k]->block;
                        if (cb != m->block && !(cb->flags & BLK_DOMINATES_EXIT)) return false;
                    }
                    return true;
                };
                for (IRInst* m = s->SourceDef(3); IsStore(m) && m->HasOneUse(useEpoch);) {
                    IRInst* d = m->SourceDef(3);
                    if (SameAddress(m, holder)) {
                        if (WrittenChannels(m) & ~w) {
                            w |= WrittenChannels(m);
                            holder = m;
                            reader = m;
                            if (coveringCount < 5) covering[coveringCount++] = m;
                        } else if (!alwaysAfter(m)) {
                            reader = m;
                        } else {
                            // Cut out where it is read, so a store between stays on the chain.
                            ++removedStoreCount;
                            if (m == prev) prev = m->PrevInst();
                            scRepointSource(reader, 3, d, compiler);
                            // Without user lists the removal leaves m's reads counted.
                            if (!KeepsUserLists()) {
                                for (int32_t k = 1; k <= m->srcCount; ++k) {
                                    if (IRInst* src = m->SourceDef(k)) --src->useCount;
                                }
                            }
                            m->Remove(KeepsUserLists(), compiler);
                        }
                    } else {
                        reader = m;
                    }
                    m = d;
                }
            }
            s = prev;
        }
    }
}
