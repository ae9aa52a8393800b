// Input and output assignment of the split generations' vertex unit. The unit reads its inputs
// straight from the vertex-input registers (kind Vx) and writes its outputs to output slots (kind
// SLOT): inputs are numbered in declaration order, the position takes slot 0 and the point size
// slot 1, and the parameter exports follow. Both run at export allocation, before scheduling, on
// SSA form whose export records SSA renaming collected.
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/cfg/output_packing.h"
#include "sc/ir/vreg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/sched_model.h"
#include "sc/target/unit_targets.h"

namespace {

constexpr int32_t kKindSlot = 5;
constexpr int32_t kKindVx = 60;
constexpr uint32_t kOptionKeepInputSlots = 74;
// The position and point-size slots come first; parameters follow them.
constexpr int32_t kFirstParameterSlot = 2;
constexpr uint8_t kUnusedSelect = 8;

bool IsExportKind(const IRInst* i) { return i->Kind() == OPK_EXPORT || i->Kind() == OPK_EXPORT_RING; }

// The record of a fixed output slot: every channel, read in place.
TargetIoRecord FixedOutputRecord(int32_t kind, int32_t slot) {
    TargetIoRecord r{};
    r.kind = kind;
    r.value = slot;
    r.value2 = slot;
    r.mask = 15;
    for (uint8_t c = 0; c < 4; ++c) r.selects[c] = c;
    return r;
}

// Phi nodes join values in temporaries, and the phis' copies move only temporaries: a phi that
// reads an input register reads a copy of it in a temporary, made right after the load.
void CopyInputsReadByPhis(IRInst* load, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRInst* copy = nullptr;
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* phi = b->FirstInst(); phi; phi = phi->NextInst()) {
            if (phi->Opcode() != OP_IR_PHI_NODE || !phi->IsLive()) continue;
            for (int32_t k = 1; k <= phi->srcCount; ++k) {
                if (phi->SourceDef(k) != load) continue;
                if (!copy) {
                    copy = IRInst::New(OP_MOV_V, compiler);
                    copy->SetOperandRegNumber(0, scIRContext(compiler)->IrNextTempNumber(), RK_R);
                    copy->ops[0].select = SC_MASK_ALL;
                    copy->destCount = 1;
                    copy->SetOperandRegNumber(1, load->ops[0].number, load->DestKind());
                    copy->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
                    scRepointSource(copy, 1, load, cfg, compiler);
                    load->block->InsertAfter(load, copy);
                }
                scRepointSource(phi, k, copy, cfg, compiler);
            }
        }
    }
}

}  // namespace

void VertexTargetGen1::AssignVertexInputs(CFG* cfg) {
    IRContext* ctx = scIRContext(cfg->compiler);
    const bool keepSlots = ctx->IrIsOptionOn(kOptionKeepInputSlots);
    // Indexed input declarations fix the layout: every input keeps its declared number.
    const bool fixedLayout = (cfg->rangeFlags & (CFG::RANGE_VERTEX_INDEXED_A | CFG::RANGE_VERTEX_INDEXED_B)) != 0;
    int32_t next = 0;
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            if (!i->IsLive() || i->Opcode() != OP_IR_LOAD_VERTEX) continue;
            const int32_t declared = static_cast<int32_t>(i->payload[0]);
            if (!fixedLayout && keepSlots && !KeepsInputSlot(declared, cfg->compiler)) continue;
            const int32_t number = fixedLayout ? declared : next++;
            AddFetchRecord(number, declared);
            // The unit reads the input register itself: the load names it and takes no temporary.
            i->ops[0].kind = kKindVx;
            i->ops[0].number = number;
            i->SetFlag(IRF_PHYSICAL_DEST);
            CopyInputsReadByPhis(i, cfg);
        }
    }
}

int32_t VertexTargetGen1::AssignVertexOutputs(CFG* cfg) {
    // 1. Position and point size.
    for (IRInst* e = cfg->exitBlock->FirstInst(); e; e = e->NextInst()) {
        if (!e->IsLive() || !IsExportKind(e)) continue;
        const int32_t kind = e->DestKind();
        if (kind != RK_EP && kind != RK_ES) continue;
        const int32_t slot = kind == RK_EP ? 0 : 1;
        e->SetOperandRegNumber(0, slot, kKindSlot);
        AddIoRecord(FixedOutputRecord(slot, slot), cfg->compiler);
    }
    // 2. The parameter exports: colour pairs, fog, then the others highest index first; indexed
    // output declarations fix the layout, each export at the slot of its own number.
    int32_t slot = kFirstParameterSlot;
    if (cfg->rangeFlags & (CFG::RANGE_PIXEL_INDEXED_A | CFG::RANGE_PIXEL_INDEXED_B)) {
        const struct {
            GrowArray* list;
            int32_t key;
        } lists[] = {{cfg->incExports, 2}, {cfg->infogExports, 3}, {cfg->ordinaryExports, 1}};
        for (const auto& l : lists) {
            if (!l.list) continue;
            scPlaceIndexedOutputs(cfg, l.key, l.list);
            for (uint32_t k = 0; k < l.list->Count(); ++k) {
                const int32_t taken = l.list->PtrAt<ExportRecord>(k)->exportInst->ops[0].number;
                if (taken >= slot) slot = taken + 1;
            }
        }
    } else {
        if (GrowArray* inc = cfg->incExports) {
            scSortExportsByKey(inc);
            if (!scExportsConsecutive(inc)) {
                scAssignExportSlots(cfg, 2, inc, &slot);
            } else {
                // Option 75 or not, consecutive pairs take the same running slots; the one
                // placement also keeps their channel records on the slots.
                scPlaceOutputs(cfg, inc, &slot);
            }
        }
        if (cfg->infogExports) scAssignExportSlots(cfg, 3, cfg->infogExports, &slot);
        if (GrowArray* ordinary = cfg->ordinaryExports) {
            scSortExportsByIndexDesc(ordinary);
            scAssignExportSlots(cfg, 1, ordinary, &slot);
        }
    }
    // 3.
    cfg->outputSlotCount = slot + 1;
    // 4. One record per output register: its channels' semantics and the channel each came from.
    GrowArray* channels = cfg->exportChannels;
    const uint32_t n = channels ? channels->Count() : 0;
    for (uint32_t k = 0; k < n; ++k) {
        const auto* first = channels->PtrAt<ExportChannelRecord>(k);
        bool seen = false;
        for (uint32_t j = 0; j < k && !seen; ++j) {
            const auto* o = channels->PtrAt<ExportChannelRecord>(j);
            seen = o->kindClass == first->kindClass && o->currentReg == first->currentReg;
        }
        if (seen) continue;
        TargetIoRecord r{};
        r.kind = static_cast<int32_t>(first->usage);
        r.value = first->currentReg;
        r.value2 = first->currentReg;
        r.word3 = first->kindClass;
        for (uint32_t c = 0; c < 4; ++c) r.selects[c] = kUnusedSelect;
        for (uint32_t j = k; j < n; ++j) {
            const auto* ch = channels->PtrAt<ExportChannelRecord>(j);
            if (ch->kindClass != first->kindClass || ch->currentReg != first->currentReg) continue;
            if (ch->currentChannel < 0 || ch->currentChannel > 3) continue;
            const uint32_t c = static_cast<uint32_t>(ch->currentChannel);
            r.mask |= 1u << c;
            r.semantic[c] = static_cast<uint8_t>(ch->inputIndex);
            r.selects[c] = static_cast<uint8_t>(ch->channel);
        }
        AddChannelOutputRecord(r, cfg->compiler);
    }
    return cfg->outputSlotCount;
}
