// Draw entries of the IXAR-class variants: the non-indexed draw (through which every compute run reaches
// the GPU), the indexed draws with an index base or with the address in every draw, and the fillers that
// pick one form per entry. Every entry is one packet group on the context's attached buffer.
//
// Forms: "L" forms first bring bits 13-14 of context register 0x344 in line with the primitive's line
// flag; variant Y's non-indexed draws lead with three events, and its "S" form brackets the draw with
// the special colour operation the frame-buffer binder asks for.
#pragma once

#include <cstdint>

#include "hwl/ixar/hw_context.h"

constexpr uint32_t HWL_PRIM_TYPES = 12;
constexpr uint32_t HWL_PRIM_GS_KINDS = 3;  // 0 unused, 1 16-bit indices, 2 32-bit indices and non-indexed
constexpr uint32_t HWL_PRIM_GS_WORDS = 5;  // values of context registers 0x289, 0x28A, 0x28B, 0x28C, 0x28E

// Graphics-service primitive type -> code of configuration register 0x256.
inline constexpr uint32_t hwlIxarPrimTypeCodes[HWL_PRIM_TYPES] = {0x1,  0x2,  0x12, 0x3,  0x4,  0x6,
                                                                  0x5,  0x13, 0x14, 0x15, 0x10, 0x11};
// Primitive type -> bits 13-14 of context register 0x344.
inline constexpr uint32_t hwlIxarPrimLineFlags[HWL_PRIM_TYPES] = {0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
// Geometry-block rows by primitive type and index kind; rows not listed are all ones.
extern const uint32_t hwlIxarPrimGsTable[HWL_PRIM_TYPES][HWL_PRIM_GS_KINDS][HWL_PRIM_GS_WORDS];

// --- hwlDrawAuto forms (context, primitive type, vertex count, geometry flag, instance count) ---
// A primitive type above 11 writes nothing.
void hwlIxarDrawAuto(HwlContext* context, uint32_t primitive, uint32_t count, uint32_t geometryFlag,
                     uint32_t instances);
void hwlIxarDrawAutoLine(HwlContext* context, uint32_t primitive, uint32_t count, uint32_t geometryFlag,
                         uint32_t instances);
void hwlIxar12DrawAuto(HwlContext* context, uint32_t primitive, uint32_t count, uint32_t geometryFlag,
                       uint32_t instances);
void hwlIxar12DrawAutoLine(HwlContext* context, uint32_t primitive, uint32_t count, uint32_t geometryFlag,
                           uint32_t instances);
void hwlIxar12DrawAutoColorOp(HwlContext* context, uint32_t primitive, uint32_t count, uint32_t geometryFlag,
                              uint32_t instances);
// Variant X's colour-operation form: the plain draw bracketed by hwlIxar3EmitColorOpDraw (modes 1, 0).
void hwlIxar3DrawAutoColorOp(HwlContext* context, uint32_t primitive, uint32_t count, uint32_t geometryFlag,
                             uint32_t instances);
// The special colour operation on context register 0x202 (phase 1 before the draw, 0 after it); nothing
// unless the context's fbSpecialOpPending is set, which phase 0 clears. Inside the caller's group.
void hwlIxar12EmitColorOpDraw(HwlContext* context, uint32_t phase);

// --- hwlDrawIndexed forms: answer the number of draws written; the caller draws the rest later ---
// indexBuffer: the buffer's reference; indexOffset: a further byte offset into it. indexSize 1: 16-bit
// indices, 2: 32-bit. A primitive type above 11, an index size other than 1 or 2, no draws or missing
// arrays write nothing and answer 0.
uint32_t hwlIxarDrawIndexedBase(HwlContext* context, const HwlMemRef* indexBuffer, uint64_t indexOffset,
                                uint32_t primitive, uint32_t indexSize, uint32_t drawCount,
                                const uint32_t* indexCounts, const uint32_t* byteOffsets, uint32_t geometryFlag,
                                uint32_t instances);
uint32_t hwlIxarDrawIndexedBaseLine(HwlContext* context, const HwlMemRef* indexBuffer, uint64_t indexOffset,
                                    uint32_t primitive, uint32_t indexSize, uint32_t drawCount,
                                    const uint32_t* indexCounts, const uint32_t* byteOffsets,
                                    uint32_t geometryFlag, uint32_t instances);
uint32_t hwlIxarDrawIndexedAddress(HwlContext* context, const HwlMemRef* indexBuffer, uint64_t indexOffset,
                                   uint32_t primitive, uint32_t indexSize, uint32_t drawCount,
                                   const uint32_t* indexCounts, const uint32_t* byteOffsets,
                                   uint32_t geometryFlag, uint32_t instances);
uint32_t hwlIxarDrawIndexedAddressLine(HwlContext* context, const HwlMemRef* indexBuffer, uint64_t indexOffset,
                                       uint32_t primitive, uint32_t indexSize, uint32_t drawCount,
                                       const uint32_t* indexCounts, const uint32_t* byteOffsets,
                                       uint32_t geometryFlag, uint32_t instances);

// --- Form choice ---
struct HwlDrawFuncs;
// The draw filler's choice (both variants): the L forms while hwlSwitchDrawPicker is 1, the index-base
// forms from adapter draw level 4 (the chip identity's private adapter word). variantY picks the forms
// with the leading events.
void hwlIxarPickDrawForms(HwlDrawFuncs* funcs, const void* chipIdentity, bool variantY);
// Variant X's tweak: the plain non-indexed form (the colour-operation form while hwlFlagRev1 is set) and
// the address form.
void hwlIxar3TuneDrawFuncs(HwlDrawFuncs* funcs);
// Variant Y's tweak for chip types 19, 21, 22: the S form when hwlFlagRev1 is set, else the plain one;
// the index-base form from adapter draw level 6, else the address form.
void hwlIxar2TuneDrawFuncs(HwlDrawFuncs* funcs, const void* chipIdentity);
