// Alpha trace: from channel w of each colour export back to the fetches it depends on.
#include "sc/cfg/alpha_trace.h"

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/cfg/liveness.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kDescriptorFetch = 0x1;
// Selects 0 to 3 name a channel; this value marks a swizzle byte as reading none.
constexpr uint32_t kNoSelect = 4;

// Tells whether the walk goes on into an instruction's sources. A fetch that is not followed is
// still reported, because the caller notes it before asking.
bool Followed(const IRInst* i) {
    if (i->Opcode() == OP_IR_PHI_NODE) return true;
    const int32_t k = i->Kind();
    return (k >= 6 && k <= 8) || k == 11 || (k >= 15 && k <= 19) || k == 21 || k == 22 || (k >= 39 && k <= 43) ||
           (k >= 51 && k <= 54);
}

bool IsExportKind(int32_t k) { return k == OPK_EXPORT || k == OPK_EXPORT_RING; }

// State of one walk. Work items take two words each, so pushes and pops must stay paired.
struct Trace {
    CFG* cfg;
    int32_t stamp;
    GrowArray* channelMarks;  // by instruction id: channels traced in this walk
    GrowArray* work;          // (instruction, channel) pairs

    // The channel is newly marked on t in this walk; a mark of an earlier walk counts as none.
    bool Mark(IRInst* t, int32_t c) {
        uintptr_t* bits = channelMarks->Slot(static_cast<uint32_t>(t->id));
        if (t->visitMark != stamp) {
            t->visitMark = stamp;
            *bits = 0;
        }
        // Refusing a marked pair ends the walk on loops through phi nodes. Marking channel 3 sets
        // 0x8; asking for 3 again returns false, while channel 1 makes it 0xA and returns true.
        if (*bits & (1u << c)) return false;
        *bits |= 1u << c;
        return true;
    }
    // The instruction goes in first, so the channel comes out first.
    void Push(IRInst* t, int32_t c) {
        work->Push(reinterpret_cast<uintptr_t>(t));
        work->Push(static_cast<uintptr_t>(c));
    }
};

// The channels of source j that channel c of d depends on (bit per channel).
uint32_t ChannelsRead(const IRInst* d, int32_t j, int32_t c, OpcodeTableView table) {
    const uint32_t swz = d->Swizzle(j);
    const int32_t use = d->desc->ChannelUse(table);
    auto readFlags = [](uint32_t s) {
        const uint32_t f = scSwizzleReadFlags(s);
        uint32_t bits = 0;
        for (uint32_t k = 0; k < 4; ++k) bits |= scByte(f, k) ? 1u << k : 0u;
        return bits;
    };
    // For these uses every channel the swizzle reads counts, whichever result channel c is wanted.
    if (use == 3 || use == 4 || use == 5 || d->Opcode() == OP_FREXP_64) return readFlags(swz);
    if (use == 16) {
        // Only the first one or two selects matter here, so the others are overwritten. With keep
        // 2, swizzle 0x03020100 becomes 0x04040100 and only channels 0 and 1 are read.
        const int32_t keep = d->Opcode() == OP_FLT32_TO_FLT64 ? 2 : 1;
        uint32_t s = swz;
        for (int32_t k = keep; k < 4; ++k) s = (s & ~(0xFFu << (8 * k))) | (kNoSelect << (8 * k));
        return readFlags(s);
    }
    if (scOpIsScalar(d->Opcode(), table)) {
        // A scalar operation feeds all its results from one select; without a valid one, nothing
        // is read.
        const int32_t sel = scReplicatedSelect(swz);
        return sel >= 0 && sel < 4 ? 1u << sel : 0u;
    }
    // Otherwise channels work independently: result c depends only on select c, so a select of 1
    // gives mask 0x2.
    const uint32_t sel = d->SwizzleByte(j, c);
    return sel < 4 ? 1u << sel : 0u;
}

}  // namespace

// Seeds a work list with the colour exports, then follows sources backwards until it is empty,
// passing the resource index of each fetch it meets to the callback.
void scTraceAlphaFetches(CFG* cfg, AlphaFetchNote note, void* context) {
    IRContext* ctx = scIRContext(cfg->compiler);
    Arena* arena = ctx->IrPassArena();
    const OpcodeTableView table = ctx->IrOpcodeTable();
    const int32_t stamp = cfg->NewVisitStamp();
    // The sweep of dead code just before saw every instruction that stays: no walk for the seeds
    // when it kept none.
    if (cfg->flags & CFG_NO_ALPHA_EXPORT) {
        // The flag is used up here, so it spares only this one trace.
        cfg->flags &= ~CFG_NO_ALPHA_EXPORT;
        return;
    }
    Trace tr{cfg, stamp, new (arena) GrowArray(arena, 64), new (arena) GrowArray(arena, 16)};
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i && i->Kind() != OPK_EXIT; i = i->NextInst()) {
            // Channel 3 is w; exports that are dead or do not write it start no trace.
            if (i->IsLive() && IsExportKind(i->Kind()) && i->DestKind() == RK_EC && i->WritesW()) tr.Push(i, 3);
        }
    }
    while (!tr.work->IsEmpty()) {
        const int32_t c = static_cast<int32_t>(scArrayPop(tr.work));
        auto* d = reinterpret_cast<IRInst*>(scArrayPop(tr.work));
        // An instruction reached through several channels is noted once for each, so the callback
        // must accept repeated indices.
        if (d->desc->Flags() & kDescriptorFetch) note(d->payload[PW_RESOURCE_INDEX], context);
        if (!Followed(d)) continue;
        const int32_t k = d->Kind();
        int32_t first = 1, last = d->SourceCount();
        if (k >= OPK_STORE && k <= OPK_LOAD_C) {
            // From the store kinds to OPK_LOAD_C, only source 1 is followed.
            last = 1;
        } else if (d->IsCndSelect()) {
            // A conditional select skips source 1 and follows only the operands after it.
            first = 2;
        }
        for (int32_t j = first; j <= last; ++j) {
            IRInst* def = d->SourceDef(j);
            if (!def) continue;
            const uint32_t reads = ChannelsRead(d, j, c, table);
            for (int32_t ch = 0; ch < 4; ++ch) {
                if (!(reads & (1u << ch))) continue;
                int32_t from = ch;
                // The trace may end at a different instruction and channel than it began with, so
                // the resulting pair is what gets marked and pushed.
                IRInst* t = scTraceChannelDef(def, ch, &from);
                if (t && tr.Mark(t, from)) tr.Push(t, from);
            }
        }
    }
}

// The lambda captures nothing; the compiler reaches it through the context pointer.
void CFG::TraceColorAlphaFetches() {
    scTraceAlphaFetches(
        this, [](uint32_t index, void* c) { Target::NoteFetchIndex(index, static_cast<Compiler*>(c)); }, compiler);
}
