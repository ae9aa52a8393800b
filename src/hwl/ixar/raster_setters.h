// Rasteriser, clip, viewport and scissor setters of the IXAR-class variants. Viewports and scissors are
// multi-item: each item is written inside a marked placeholder block (a PM4_NOP whose count either ends
// before the item's register packet, making it live, or covers it, hiding it), so that a recorded stream
// can be replayed later with another item made live. Their registers are not shadowed: the values live
// only in the stream.
#pragma once

#include <cstdint>

#include "hwl/ixar/hw_context.h"

constexpr uint32_t HWL_MARKER_SCISSOR = 0x1337F11Du;
constexpr uint32_t HWL_MARKER_VIEWPORT = 0x1337F22Du;
constexpr uint32_t HWL_MARKER_GUARD_BAND = 0x1337F33Du;
constexpr uint32_t HWL_BLOCK_LENGTH_PENDING = 0xDEADBEEFu;  // length word until the block is complete

// Item records as the graphics-service layer hands them over.
constexpr uint32_t HWL_SCISSOR_ITEM_BYTES = 80;   // rectangle {left, top, width, height} (int32) at byte 40
constexpr uint32_t HWL_VIEWPORT_ITEM_BYTES = 52;  // {x, y, width, height} at byte 24, {near, far} at 40 (floats)
// Guard-band record: {enable, horizontal maximum (float), vertical maximum (float)}.

// Block lengths in dwords, register packet included.
constexpr uint32_t HWL_SCISSOR_BLOCK_DWORDS = 28;
constexpr uint32_t HWL_VIEWPORT_BLOCK_DWORDS = 25;
constexpr uint32_t HWL_GUARD_BAND_BLOCK_DWORDS = 11;

// Point, line and width conversion: x x 8 truncated; negative or not below 8192 gives 0xFFFF.
uint32_t hwlFixedPointSize(float x);
// Clamps left, top, right, bottom to 0-8192 and packs the two scissor words of 0x90 and 0x91.
void hwlPackScissorRect(int32_t left, int32_t top, int32_t width, int32_t height, uint32_t* topLeft,
                        uint32_t* bottomRight);

void hwlSetCullFace(HwlContext* context, uint32_t face);
void hwlSetFrontFace(HwlContext* context, uint32_t face);
void hwlEnableLineStipple(HwlContext* context, uint32_t enable);
// Shadowed 0x293 := value, once, or per device (bit 18 from each device's stipple word) when the value
// has bit 12 set; inside the caller's packet group.
void hwlEmitCtxReg293(HwlContext* context, uint32_t value);
void hwlSetLineStipple(HwlContext* context, uint32_t repeat, uint32_t pattern);
void hwlSetLineStippleMode(HwlContext* context, uint32_t mode);
void hwlSetLineWidth(HwlContext* context, float width);
void hwlSetPointSize(HwlContext* context, float first, float second);
void hwlSetPointSizeMax(HwlContext* context, float size);
void hwlSetPointSizeMin(HwlContext* context, float size);
void hwlSetPolygonMode(HwlContext* context, uint32_t face, uint32_t mode);
void hwlSetPolygonOffset(HwlContext* context, float factor, float units);
void hwlSetPolygonOffsetEnable(HwlContext* context, uint32_t front, uint32_t back);
void hwlSetScissors(HwlContext* context, uint32_t count, const void* items);
void hwlSetShadeModel(HwlContext* context, uint32_t model);
void hwlSetClipPlane(HwlContext* context, uint32_t plane, const float* coefficients);
// Variant X: 0x204 bits 0-5. Variant Y (hwlIxar12SetClipPlaneEnable): 0x204 or, while the vertex program
// supplies clip distances, 0x207.
void hwlSetClipPlaneEnable(HwlContext* context, const uint32_t* mask);
void hwlIxar12SetClipPlaneEnable(HwlContext* context, const uint32_t* mask);
void hwlSetViewports(HwlContext* context, uint32_t count, const void* items, uint32_t* guardBand);
void hwlSetCtxReg8C(HwlContext* context, uint32_t flipped);
void hwlSetCtxReg302(HwlContext* context, uint32_t selector, uint32_t index);
void hwlSetCtxRegs285(HwlContext* context, uint32_t a, uint32_t b, uint32_t c);
