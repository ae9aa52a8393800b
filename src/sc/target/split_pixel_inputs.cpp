// Input assignment of the split generations' pixel units (target slot 123). The first generation
// numbers its interpolated inputs in program order, each in the temporary of its number, and keeps
// one input record per group of channels that interpolate the same input the same way; the second
// generation places them as the unified unit does.
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/il/register_binding.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/unit_targets.h"

namespace {

constexpr uint8_t kUnusedSelect = 8;

// The declaration's interpolation flags (input-mode bits 0x1, 0x40, 0x20, 0x10) as bits 0 to 3.
int32_t InterpolationFlags(const IRInst* load) {
    const uint32_t mode = load->payload[PW_INPUT_MODE];
    const uint32_t bits[4] = {0x1, 0x40, 0x20, 0x10};
    int32_t out = 0;
    for (int32_t b = 0; b < 4; ++b) {
        if (mode & bits[b]) out |= 1 << b;
    }
    return out;
}

}  // namespace

int32_t PixelTargetGen1::AssignPixelInputs(uint32_t, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    int32_t next = 0;
    for (IRInst* i = cfg->entryBlock->FirstInst(); i; i = i->NextInst()) {
        if (!i->IsLive() || i->Opcode() != OP_IR_LOAD_INTERP) continue;
        const int32_t input = next++;
        const int32_t declared = i->ops[0].number;
        i->SetOperandRegNumber(0, input, RK_R);
        i->SetFlag(IRF_PHYSICAL_DEST);
        if (input < static_cast<int32_t>(cfg->registerSets.Count())) cfg->registerSets.TakeReg(static_cast<uint32_t>(input));
        // Channels of one source register and usage form one record.
        uint32_t done = 0;
        for (int32_t c = 0; c < 4; ++c) {
            if (!i->WritesChannel(c) || (done & (1u << c))) continue;
            TargetIoRecord r{};
            r.kind = scInputUsageCode(i->InputChannelUsage(c), compiler);
            r.value = input;
            r.value2 = declared;
            r.extra = InterpolationFlags(i);
            for (int32_t d = 0; d < 4; ++d) r.selects[d] = kUnusedSelect;
            for (int32_t d = c; d < 4; ++d) {
                if (!i->WritesChannel(d) || i->InputChannelIndex(d) != i->InputChannelIndex(c) ||
                    i->InputChannelUsage(d) != i->InputChannelUsage(c))
                    continue;
                done |= 1u << d;
                r.mask |= 1u << d;
                r.semantic[d] = static_cast<uint8_t>(i->InputChannelIndex(d));
                r.selects[d] = static_cast<uint8_t>(d);
            }
            AddIoRecord(r, compiler);
        }
    }
    return next;
}

int32_t PixelTargetGen2::AssignPixelInputs(uint32_t, CFG* cfg) { return cfg->AssignInputRegisters(); }
