// Shader-unit configuration setters of the IXAR-class variants: the general-purpose register split
// between two stages (configuration 0x301), bit 2 of the shader-unit configuration word (0x300) and the
// switch between the graphics and the compute configuration. Configuration registers are global to the
// GPU, so every change is preceded by the flush events (unless the caller says the unit is drained) and,
// where stated, the idle wait. All writes are shadowed.
#pragma once

#include <cstdint>

#include "hwl/ixar/hw_context.h"

// Flush-flag bits with which the caller says the shader unit is already drained.
constexpr uint32_t HWL_FLUSH_DRAINED_MASK = 0x8F;

// PM4_EVENT_WRITE 0x40F then 0x410, inside the caller's group.
void hwlIxarEmitFlushEvents(HwlContext* context);

void hwlSetConfigReg301(HwlContext* context, uint32_t indexOffset, uint32_t flushFlags);
void hwlSetConfigReg300Bit2(HwlContext* context, uint32_t flag, uint32_t flushFlags);
// Variant X form; variant Y's (chip types 19, 21, 22) takes the chip-dependent words of its chip type.
void hwlSetShaderResourceSplit(HwlContext* context, uint32_t enable);
void hwlIxar12SetShaderResourceSplit(HwlContext* context, uint32_t enable);
