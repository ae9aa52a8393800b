// OBEL-class draw packets: one predicated run per call holding the auto draw (0x34) or, per indexed
// draw, the indexed draw (0x36) followed by its index-buffer packet (0x33). Three pairs by chip group:
// the base pair, B (early revisions of chip types 9-11: register 0x82C rewritten before every draw)
// and C (chip type 12: register 0x1185 cleared around the draws when the bound pixel program asks).
#pragma once

#include <cstdint>

#include "hwl/func_table.h"
#include "hwl/mem_ref.h"

struct HwlContext;

constexpr uint32_t OBEL_RELOC_INDEX_BUFFER = 0x12000400;
constexpr uint32_t OBEL_PRIMITIVE_TYPES = 11;  // primitive types 0-10; others are refused

// Primitive type 0-10, vertex count; the last two arguments are not read. An unknown primitive type
// writes nothing.
void hwlObelDrawAuto(HwlContext* context, uint32_t primitive, uint32_t count, uint32_t, uint32_t);
void hwlObelDrawAutoB(HwlContext* context, uint32_t primitive, uint32_t count, uint32_t, uint32_t);
void hwlObelDrawAutoC(HwlContext* context, uint32_t primitive, uint32_t count, uint32_t, uint32_t);

// indexOffset is added to the index buffer's base; indexSize 2 means 32-bit indices, else 16-bit.
// Answers the draws written: fewer than drawCount when the buffer or its relocation list is nearly
// full, 0 (and nothing written) for no draws or an unknown primitive type.
uint32_t hwlObelDrawIndexed(HwlContext* context, const HwlMemRef* indexBuffer, uint64_t indexOffset,
                            uint32_t primitive, uint32_t indexSize, uint32_t drawCount, const uint32_t* indexCounts,
                            const uint32_t* byteOffsets, uint32_t, uint32_t);
uint32_t hwlObelDrawIndexedB(HwlContext* context, const HwlMemRef* indexBuffer, uint64_t indexOffset,
                             uint32_t primitive, uint32_t indexSize, uint32_t drawCount, const uint32_t* indexCounts,
                             const uint32_t* byteOffsets, uint32_t, uint32_t);
uint32_t hwlObelDrawIndexedC(HwlContext* context, const HwlMemRef* indexBuffer, uint64_t indexOffset,
                             uint32_t primitive, uint32_t indexSize, uint32_t drawCount, const uint32_t* indexCounts,
                             const uint32_t* byteOffsets, uint32_t, uint32_t);

// Installs the pair of the chip type and revision into entries 6 and 7.
void hwlObelFillDrawPair(HwlDrawFuncs* table, uint32_t chipType, uint32_t revision);
