// Variant Y's own forms of the render-state entries (the forms shared with variant X are in
// render_state_setters.h, raster_setters.h, msaa_setters.h and shader_unit_setters.h) and the fill of
// HwlRenderStateFuncs for both IXAR-class variants. The query entries of the sub-table are filled by
// their own code.
#pragma once

#include <cstdint>

#include "hwl/ixar/hw_context.h"

struct HwlRenderStateFuncs;

// Entries 9 and 10, coupled forms (chip types 13, 16-18 while hwlSwitchPsPicker is set): after the
// depth commit the 0x203 image is re-emitted with the z-order remap of the new depth state.
void hwlIxar12SetDepthFuncCoupled(HwlContext* context, uint32_t func);
void hwlIxar12EnableDepthWriteCoupled(HwlContext* context, uint32_t enable);
// Entry 12: full form (every chip type but 19) with the kind rule; reduced form (19) without it.
void hwlIxar12SetShaderDepthControl(HwlContext* context, uint32_t permit, uint32_t kind);
void hwlIxar12SetShaderDepthControlReduced(HwlContext* context, uint32_t permit, uint32_t kind);
// Entry 7: with the pixel program's kill test (13, 16-18, 20) and without it (19, 21, 22).
void hwlIxar12SetColorWriteMaskKillTest(HwlContext* context, uint32_t red, uint32_t green, uint32_t blue,
                                        uint32_t alpha);
void hwlIxar12SetColorWriteMask(HwlContext* context, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha);
// Entry 53 for chip types 16-22 (chip type 13 has variant X's form): positions in context register
// 0x307 and, for eight samples, 0x308 in one run.
void hwlIxar12SetSamplePositions(HwlContext* context, uint32_t patternCode, const float* positions);
// The 0x203 write of variant Y (own packet group): on chip types 21 and 22 an order of 2 is preceded by
// event 0x16 and the idle wait, otherwise the idle wait precedes a changed order.
void hwlIxar12EmitShaderDepthControl(HwlContext* context, uint32_t v);

// Fills of the render-state entries (queries excepted). Variant X installs its final forms directly.
void hwlIxar3FillRenderStateFuncs(HwlRenderStateFuncs* funcs);
void hwlIxar12FillRenderStateFuncs(HwlRenderStateFuncs* funcs, uint32_t chipType);
// Chip types 19, 21 and 22, after the fill: plain depth entries, their colour-mask and shader-depth forms,
// the real entries 54 and 61.
void hwlIxar2TuneRenderStateFuncs(HwlRenderStateFuncs* funcs, uint32_t chipType);
