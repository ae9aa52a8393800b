// Shader-unit configuration setters shared by the IXAR-class variants.
#include "hwl/ixar/shader_unit_setters.h"

#include "hwl/ixar/render_state_setters.h"
#include "kmd/chip_type.h"

namespace {

// Chip-dependent words of the compute switch.
struct SplitWords {
    uint32_t on305;
    uint32_t off300, off301, off303;
    // For word 0x304, the shadowed bits in keep304 stay and or304 is added, leaving 0x100 (256) or
    // 0x080 (128) in the low twelve bits of each half.
    uint32_t keep304, or304;
};
constexpr SplitWords kSplit19 = {0x2000000, 0x1B000001, 0x402D00CB, 0x040434B4, 0xF100F100, 0x01000100};
constexpr SplitWords kSplit21 = {0x1000000, 0x1B000001, 0x40240054, 0x04043CB4, 0xF080F080, 0x00800080};
constexpr SplitWords kSplit22 = {0x1000000, 0x1B000000, 0x402D00CB, 0x04043088, 0xF080F080, 0x00800080};

// Event 6 and the idle wait go out ahead of the register writes in both directions.
// computeSplitActive records which side is programmed; while it is 1, hwlSetConfigReg301 leaves
// 0x301 alone.
void resourceSplit(HwlContext* c, uint32_t enable, const SplitWords& k) {
    hwlRsOpen(c);
    hwlEmitEvent(c, 6);
    hwlEmitIdleWait(c);
    if (enable != 0) {
        const uint32_t threads[2] = {256, 256};
        hwlEmitShadowedRun(c, REG_CAT_CONFIG, 0x232, 2, threads);
        hwlEmitShadowedConfigReg(c, 0x23A, 4);
        hwlEmitShadowedContextReg(c, 0x2AE, 1);
        const uint32_t ones[2] = {1, 1};
        hwlEmitShadowedRun(c, REG_CAT_CONTEXT, 0x22A, 2, ones);
        const uint32_t masks[4] = {0, 0xFFFFFF, 0, 0xFFFFFF};
        hwlEmitShadowedRun(c, REG_CAT_CONFIG, 0x310, 4, masks);
        // Registers are written whole, so the kept fields come from the shadow. 0x300 loses its
        // top byte and bits 2 and 10; 0x301 loses bytes 0 and 2, the two counts hwlSetConfigReg301
        // writes.
        const uint32_t unit[2] = {(hwlShadowConfigReg(c, 0x300) & 0xFFFBFB) | 0xE4000000,
                                  hwlShadowConfigReg(c, 0x301) & 0xFF00FF00};
        hwlEmitShadowedRun(c, REG_CAT_CONFIG, 0x300, 2, unit);
        const uint32_t stack[2] = {0, k.on305};
        hwlEmitShadowedRun(c, REG_CAT_CONFIG, 0x304, 2, stack);
        c->computeSplitActive = 1;
    } else {
        hwlEmitShadowedContextReg(c, 0x290, hwlShadowContextReg(c, 0x290) & ~(7u | 1u << 14));
        hwlEmitShadowedConfigReg(c, 0x363, 0x4000);
        // With managed set this run is skipped; computeSplitActive is 0 again after this call, so
        // the next hwlSetConfigReg301 works out 0x301 afresh.
        if (c->gprSplit.managed == 0) {
            const uint32_t words[6] = {(hwlShadowConfigReg(c, 0x300) & 0xFFFFFE) | k.off300,
                                       (hwlShadowConfigReg(c, 0x301) & 0x0F00FF00) | k.off301,
                                       0,
                                       k.off303,
                                       (hwlShadowConfigReg(c, 0x304) & k.keep304) | k.or304,
                                       0};
            hwlEmitShadowedRun(c, REG_CAT_CONFIG, 0x300, 6, words);
        }
        c->computeSplitActive = 0;
    }
    hwlRsClose(c);
}

}  // namespace

void hwlIxarEmitFlushEvents(HwlContext* c) {
    hwlEmitEvent(c, 0x40F);
    hwlEmitEvent(c, 0x410);
}

void hwlSetConfigReg301(HwlContext* c, uint32_t indexOffset, uint32_t flushFlags) {
    hwlRsOpen(c);
    auto& s = c->gprSplit;
    if (s.managed != 0 && c->computeSplitActive == 0) {
        const uint32_t index = s.baseIndex + indexOffset;
        // A sum of 14 or more, or one that wraps below baseIndex, takes entry 14, so the index
        // stays inside the table.
        const float x = s.fractions[index < 14 && index >= s.baseIndex ? index : 14];
        uint32_t v = static_cast<uint32_t>(x * static_cast<float>(s.total));
        // Rounds up to a multiple of 4 before the minimum applies. With total 248 and fraction
        // 0.3, 74 becomes 76: bits 16-23 get 76 and bits 0-7 the remaining 172.
        v = (v + 3) & ~3u;
        if (v < s.minimum) v = s.minimum;
        const uint32_t current = hwlShadowConfigReg(c, 0x301);
        const uint32_t value = (v & 0xFF) << 16 | ((s.total - v) & 0xFF) | (current & 0xFF00FF00);
        // An unchanged value costs no flush or wait unless force is set. The drained flags drop
        // the flush events but not the idle wait.
        if (s.force || value != current) {
            if (!(flushFlags & HWL_FLUSH_DRAINED_MASK)) hwlIxarEmitFlushEvents(c);
            hwlEmitIdleWait(c);
            hwlEmitShadowedConfigReg(c, 0x301, value);
            s.force = 0;
        }
    }
    hwlRsClose(c);
}

void hwlSetConfigReg300Bit2(HwlContext* c, uint32_t flag, uint32_t flushFlags) {
    hwlRsOpen(c);
    const uint32_t current = hwlShadowConfigReg(c, 0x300);
    // The flag is inverted: 0 asks for the bit to be set.
    const uint32_t value = hwlSetBits(current, 2, 1, flag == 0);
    if (value != current) {
        if (!(flushFlags & HWL_FLUSH_DRAINED_MASK)) hwlIxarEmitFlushEvents(c);
        hwlEmitShadowedConfigReg(c, 0x300, value);
    }
    hwlRsClose(c);
}

void hwlSetShaderResourceSplit(HwlContext* c, uint32_t enable) { resourceSplit(c, enable, kSplit19); }

void hwlIxar12SetShaderResourceSplit(HwlContext* c, uint32_t enable) {
    const uint32_t chip = c->chipType;
    // A chip type other than these two takes kSplit19, the words variant X uses.
    resourceSplit(c, enable, chip == CHIP_IXAR_2B ? kSplit21 : chip == CHIP_IXAR_2C ? kSplit22 : kSplit19);
}
