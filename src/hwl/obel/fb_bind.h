// OBEL-class frame-buffer entries that fill the colour and depth records from the service layer's
// target descriptions (entries 3 and 6, with the chip-type-14 twins), turn block 0's records into the
// per-draw multisample and depth-control state (entry 26, with the chip-type-9-12 twin), and write
// every block's registers into the buffer (entry 10, five members by chip group).
#pragma once

#include <cstdint>

#include "hwl/obel/fb_records.h"

struct HwlContext;
struct HwlCmdBuf;

// One attachment block of the record list: five record pointers, the last two not read here.
struct ObelFbBlock {
    ObelDepthRecord* depth;
    ObelColorRecord* color;
    ObelThirdTargetRecord* third;
    void* unused[2];
};
static_assert(sizeof(ObelFbBlock) == 5 * 4, "a block is five record pointers");

constexpr uint32_t OBEL_BLOCK_TAG = 0x1337F00D;
constexpr uint32_t OBEL_BLOCK_LIVE_HEADER = 0xC0021000;  // a four-dword NOP: the block's registers apply

// Size code of a target size: 64 -> 1 ... 4096 -> 7, anything else 0.
uint32_t hwlObelSizeCode(uint32_t size);

// Entry 3: `targetSet` is a HwlColorTargetSet; the record takes at most four targets, the rest are
// ignored. The twin (chip type 14) uses sample class 0 when the context's wide-tile flag is set.
void hwlObelFbPrepareColor(HwlContext* context, const void* targetSet, void* colorRecord);
void hwlObelFbPrepareColorB(HwlContext* context, const void* targetSet, void* colorRecord);
// Entry 6: `depthDesc` is a HwlDepthTargetDesc. One packet group, nothing written into the buffer.
void hwlObelFbPrepareDepth(HwlContext* context, const void* depthDesc, void* depthRecord);
void hwlObelFbPrepareDepthB(HwlContext* context, const void* depthDesc, void* depthRecord);
// Entry 26: `blocks` is `blockCount` ObelFbBlock; block 0 decides. The twin (chip types 9-12) also
// keeps the 0x1394 shadow value.
void hwlObelFbUpdateSampleState(HwlContext* context, uint32_t blockCount, const void* blocks);
void hwlObelFbUpdateSampleStateB(HwlContext* context, uint32_t blockCount, const void* blocks);
// Entry 10: each block behind its placeholder (block 0 live, later blocks skipped by a covering NOP).
// Members: chip types 0, 2, 3; B 1, 15; C 4-8, 14; D 9, 10, 12; E 11.
void hwlObelFbBind(HwlContext* context, uint32_t blockCount, const void* blocks, uint32_t unused);
void hwlObelFbBindB(HwlContext* context, uint32_t blockCount, const void* blocks, uint32_t unused);
void hwlObelFbBindC(HwlContext* context, uint32_t blockCount, const void* blocks, uint32_t unused);
void hwlObelFbBindD(HwlContext* context, uint32_t blockCount, const void* blocks, uint32_t unused);
void hwlObelFbBindE(HwlContext* context, uint32_t blockCount, const void* blocks, uint32_t unused);
