// The OBEL-class render-state entries: depth, stencil, alpha test and colour output; rasteriser,
// primitive and clip state; multisampling, coverage, scissors, viewports and the guard band; occlusion
// queries and sync buffers. Each takes the hardware context first and follows the register-write
// protocol of render_state.h; register numbers are dword indices.
#pragma once

#include <cstdint>

#include "hwl/cmd_buf.h"
#include "hwl/obel/context.h"
#include "hwl/shared_routines.h"

struct HwlContext;

// --- Depth, stencil, alpha test, colour output ---
// Compare functions 0 never .. 7 always are written through the hardware's own order.
void hwlObelEnableAlphaTest(HwlContext* context, uint32_t enable);
void hwlObelEnableBlend(HwlContext* context, uint32_t enable);
// 0x1384: 8 bits per channel in the bound target's channel order; B (chip types 9-12): 0x13BE and
// 0x13BF, half floats for floating-point targets, else 10 bits per channel.
void hwlObelSetBlendColor(HwlContext* context, float red, float green, float blue, float alpha);
void hwlObelSetBlendColorB(HwlContext* context, float red, float green, float blue, float alpha);
void hwlObelSetDepthFunc(HwlContext* context, uint32_t func);
void hwlObelEnableDepthWrite(HwlContext* context, uint32_t enable);
void hwlObelEnableDepthTest(HwlContext* context, uint32_t enable);
// 0x13C5 = bit 0 of `value` and the selection's switch, written twice; `kind` is not read.
void hwlObelSetShaderDepthControl(HwlContext* context, uint32_t value, uint32_t kind);
void hwlObelSetAlphaToMask(HwlContext* context, uint32_t enable);
void hwlObelSetShadeModel(HwlContext* context, uint32_t model);
void hwlObelSetShadeModelB(HwlContext* context, uint32_t model);  // chip types 9-12
// face 0 front, 1 back, 2 both; another face leaves the compare fields and still writes.
void hwlObelSetStencilFunc(HwlContext* context, uint32_t face, uint32_t func, uint32_t reference, uint32_t mask);
void hwlObelSetStencilWriteMask(HwlContext* context, uint32_t mask, uint32_t unused);
void hwlObelSetStencilOp(HwlContext* context, uint32_t face, uint32_t stencilFail, uint32_t depthFail,
                         uint32_t depthPass);
void hwlObelEnableStencilTest(HwlContext* context, uint32_t enable);
void hwlObelSetCtxReg8C(HwlContext* context, uint32_t flag);
void hwlObelRefreshPixelControl(HwlContext* context);  // chip types 9-12

// --- Rasteriser, primitives, clip planes ---
void hwlObelSetCullFace(HwlContext* context, uint32_t mode);
void hwlObelSelectClearWord(HwlContext* context, uint32_t flag);
void hwlObelSetFrontFace(HwlContext* context, uint32_t winding);
void hwlObelSetReg13C7Mode(HwlContext* context, uint32_t a, uint32_t b, uint32_t c);
void hwlObelSetLineMode(HwlContext* context, uint32_t mode);
void hwlObelSetLineStipple(HwlContext* context, uint32_t repeat, uint32_t pattern);
void hwlObelSetLineStippleMode(HwlContext* context, uint32_t mode);
void hwlObelSetTexCoordRange(HwlContext* context, float first, float second);
void hwlObelSetLineWidth(HwlContext* context, float width);
void hwlObelSetLogicOp(HwlContext* context, uint32_t index);
void hwlObelSetPointSize(HwlContext* context, float first, float second);
void hwlObelSetPointSizeMax(HwlContext* context, float size);
void hwlObelSetPointSizeMin(HwlContext* context, float size);
void hwlObelSetPointCoordRanges(HwlContext* context, float s0, float t0, float s1, float t1);
void hwlObelSetPolygonMode(HwlContext* context, uint32_t face, uint32_t mode);
void hwlObelSetPolygonOffset(HwlContext* context, float scale, float units);
void hwlObelSetPolygonOffsetEnable(HwlContext* context, uint32_t front, uint32_t back);
// Planes 0-5; a plane number past them writes nothing (the shadow keeps six planes).
void hwlObelSetClipPlane(HwlContext* context, uint32_t plane, const float* coefficients);
void hwlObelSetClipPlaneEnable(HwlContext* context, const uint32_t* mask);
void hwlObelLoadReg1044Table(HwlContext* context, const float* values);
void hwlObelSetContextParam0(HwlContext* context, uint32_t value);
void hwlObelSetCtxReg302(HwlContext* context, uint32_t selector, uint32_t index);

// Picks the prepared 0x13CA value by the context's clear-word select flag and writes 0x13C7 (bit 5 =
// the flag) and 0x13CA when they change; no packet group of its own. `reg13C7` is the caller's copy
// (also stored into the context's), `shadow13CA` the shadow word of 0x13CA.
void hwlObelApplyClearWordSelect(ObelContext* c, uint32_t* reg13C7, HwlCmdBuf* buf, uint32_t* shadow13CA);

// --- Multisampling, coverage, scissors, viewports ---
void hwlObelSetMultisampleMode(HwlContext* context, uint32_t enable);
void hwlObelSetSampleCoverage(HwlContext* context, float coverage, uint32_t invert);
void hwlObelSetSampleMask(HwlContext* context, uint32_t enable);
// items: `count` 20-word scissor items (words 10-13: x, y, width, height).
void hwlObelSetScissors(HwlContext* context, uint32_t count, const void* items);
// items: `count` 13-word viewport items (word 6: the rectangle; words 10, 11: near, far); guardBand
// word 0 non-zero lets the guard band be used.
void hwlObelSetViewports(HwlContext* context, uint32_t count, const void* items, uint32_t* guardBand);
void hwlObelSetSamplePositions(HwlContext* context, uint32_t mode, const float* positions);

// Writes 0x10FA (the coverage mask, or the default mask) without a packet group of its own.
void hwlObelEmitSampleMask(ObelContext* c, uint32_t suppressDefault);
// Four predicated writes of each GPU's own 0x1004/0x1005 for the sample count; no packet group.
void hwlObelEmitDeviceSamplePositions(ObelContext* c);
// rect: x, y, width, height. An empty rectangle gives 0x3FC1FE0 / 0x20010.
void hwlObelPackScissorRect(const int32_t* rect, const ObelContext* c, uint32_t* topLeft, uint32_t* bottomRight);
// rect: x, y, width, height (floats); out: horizontal scale, 1.0, vertical scale, 1.0.
void hwlObelGuardBandScale(const float* rect, float* out, const ObelContext* c);

// --- Occlusion queries and sync buffers ---
uint32_t hwlObelQueryGetResultSize(HwlContext* context, uint32_t count, uint32_t* size, uint32_t* alignment);
void hwlObelQueryBegin(HwlContext* context, void* query, uint32_t slot, uint32_t, const void*);
void hwlObelQueryEnd(HwlContext* context, void* query, uint32_t, const void*);
// The sum of what the channels have stored so far for the slot; does not wait.
uint64_t hwlObelQueryGetResult(HwlContext* context, void* query, uint32_t slot);
uint32_t hwlObelSyncGetBufferSize(HwlContext* context, uint32_t count, uint32_t* size, uint32_t* alignment,
                                  uint32_t* word3, uint32_t* word4);

constexpr uint32_t OBEL_RELOC_QUERY = 0x10000C00;
