// Variant Y's hardware context: creation with the chip-dependent set-up of chip types 13 and 16-22, and
// the shadow-memory load that reads variant Y's range lists. The entries that do not depend on the
// variant (destroy, memory size and memory, the context flag, the reload and the first attach state)
// are variant X's, whose packets are the same.
#pragma once

#include <cstdint>

#include "hwl/ixar/hw_context.h"

// Device entry 0 of variant Y: needs the image of the chip type (hwlIxar12Check builds it); null when
// there is none or the heap fails. Freed by hwlIxar3DestroyContext.
HwlContext* hwlIxar12CreateContext(uint32_t chipType, const void* chipIdentity, uint32_t gpuCount,
                                   uint32_t adapterFlag);
// Copies the image of the context's chip type into it; false without an image or when the heap fails.
bool hwlIxar12CopyShadow(HwlContext* context);
// The chip words and the stream-copy values that depend on the chip's configuration registers.
void hwlIxar12InitContextChip(HwlContext* context, const void* chipIdentity);

// Attach sequences (variant X's packets; the shadow load reads variant Y's range lists).
void hwlIxar12EmitStateReload(HwlContext* context);
void hwlIxar12EmitAttachState(HwlContext* context);
void hwlIxar12EmitShadowLoad(HwlContext* context);
void hwlIxar12EmitLoadRanges(HwlContext* context, uint32_t category, uint32_t highFlag, const uint32_t* pairs,
                             uint32_t pairCount);

struct HwlDeviceFuncs;
void hwlIxar12FillDeviceFuncs(HwlDeviceFuncs* funcs);
