// Dummy draws of the IXAR-class layers.
#include "hwl/ixar/dummy_draws.h"

#include "hwl/ixar/pm4.h"
#include "hwl/ixar/render_state_setters.h"
#include "hwl/ixar/sync_emit.h"

namespace {

// Writes tiny draws into a command buffer to carry a register change down the pipeline. Both runs
// open with a predicate stating how many dwords follow, set register 0x256 to 0, then repeat a
// one-vertex draw paired with a register write.
constexpr uint32_t kInitiatorAuto = 2;

void put2(HwlCmdBuf* buf, uint32_t a, uint32_t b) {
    buf->write[0] = a;
    buf->write[1] = b;
    buf->write += 2;
}

void oneVertexDraw(HwlCmdBuf* buf) {
    put2(buf, pm4Type3Header(PM4_INDEX_TYPE, 1), 1);
    put2(buf, pm4Type3Header(PM4_DRAW_INDEX_AUTO, 2), 1);
    *buf->write++ = kInitiatorAuto;
}

}  // namespace

// The packets are those of variant Y's triangle: one routine serves both.
void hwlIxar3EmitDummyTriangle(HwlContext* context) { hwlIxar12EmitDummyTriangle(context); }

void hwlIxarEmitDummyDraws(HwlCmdBuf* buf, HwlContext* context, uint32_t value) {
    // The count leaves out the predicate's own two dwords: 3 for the register write plus 6 x (5 +
    // 3) for the loop gives 51. Changing a packet below means changing the constant.
    put2(buf, pm4Type3Header(PM4_PRED_EXEC, 1), context->deviceMask << 24 | (HWL_DUMMY_DRAWS_DWORDS - 2));
    hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, 0x256, 0);
    for (uint32_t i = 0; i < 6; ++i) {
        oneVertexDraw(buf);
        hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, 0x28, value);
    }
}

void hwlIxar3EmitColorOpDraw(HwlContext* context, uint32_t mode) {
    // Mode 1 leaves this word set, so the mode 0 call after the draw still runs.
    if (!context->fbSpecialOpPending) return;
    HwlCmdBuf* buf = context->cmdBuf;
    if (mode == 1) {
        hwlEmitIdleWait(context);
        hwlEmitShadowedContextReg(context, 0x202, (hwlShadowContextReg(context, 0x202) & ~0x40u) | 0x30);
        return;
    }
    put2(buf, pm4Type3Header(PM4_PRED_EXEC, 1), context->deviceMask << 24 | (HWL_COLOR_OP_DRAWS_DWORDS - 2));
    hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, 0x256, 0);
    for (uint32_t i = 0; i < 9; ++i) {
        hwlEmitShadowedContextReg(context, 0x202, hwlShadowContextReg(context, 0x202) & ~0x70u);
        oneVertexDraw(buf);
    }
    context->fbSpecialOpPending = 0;
}
