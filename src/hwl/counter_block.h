// Performance-counter blocks that an IXAR-class adaptor describes in its capability record: one record
// per hardware block with its event names. The block list is a counted array (a u32 count in front of the
// records, one heap block); the graphics-service layer frees it with gslCountedBlockFree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kmd/growable.h"

struct HwlCaps;

struct HwlCounterEvent {
    SmallString name;  // "<block>_<nnn>"; owned when its capacity is non-zero
    uint32_t value;    // 0, except for the information block's values
};

struct HwlCounterBlock {
    uint32_t id;              // 1-46 in table order; the information block is 127
    SmallString name;         // owned when its capacity is non-zero
    uint32_t eventCount;      // events the block can count
    uint32_t countersAtOnce;  // events counted at the same time
    HwlCounterEvent* events;  // eventCount records, null when 0
    uint32_t eventsCount;     // records held in `events`
};

static_assert(sizeof(HwlCounterEvent) == 16, "counter event record is 16 bytes");
static_assert(sizeof(HwlCounterBlock) == 32, "counter block record is 32 bytes");
static_assert(offsetof(HwlCounterBlock, name) == 4 && offsetof(HwlCounterBlock, eventCount) == 16 &&
                  offsetof(HwlCounterBlock, events) == 24,
              "counter block fields sit at their word positions");

constexpr uint32_t HWL_COUNTER_BLOCKS = 47;
constexpr uint32_t HWL_COUNTER_INFO_BLOCK_ID = 127;

// The element count stored in front of a counted block array.
inline uint32_t hwlCountedArrayCount(const HwlCounterBlock* blocks) {
    return blocks ? reinterpret_cast<const uint32_t*>(blocks)[-1] : 0;
}

// Builds the 47 blocks into caps->counterBlocks (replacing a list already there). unitWord is the chip's
// unit word (register 0x2255 high half | 0x2254), dbCount the depth back-end count. False when the heap
// fails; the caps then hold no list.
bool hwlIxar3BuildCounterBlocks(HwlCaps* caps, uint32_t chipType, uint32_t unitWord, uint32_t dbCount);
bool hwlIxar12BuildCounterBlocks(HwlCaps* caps, uint32_t chipType, uint32_t unitWord, uint32_t dbCount);
// Frees the event names and arrays, the block names and the counted array. Null is ignored.
void hwlCounterBlocksFree(HwlCounterBlock* blocks);
