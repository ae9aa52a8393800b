// The twelve OBEL-class performance-counter blocks of the capability record: names, counter counts
// and slots by chip-type group, "<block>_<nnn>" counter names, and the values of the GPIN block.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hwl/chip_identity.h"
#include "hwl/counter_block.h"
#include "hwl/obel/counters.h"
#include "hwl/obel/reg_shadow.h"
#include "hwl/obel/startup.h"

namespace {

constexpr const char* kNames[OBEL_COUNTER_BLOCKS] = {"RBBM", "VAP", "GA", "SU", "SC",   "RS",
                                                     "TX",   "US",  "ZB", "FG", "RB3D", "GPIN"};
// GPIN breaks the pattern of id = index + 1: its index is 11, but its record carries id 127.
constexpr uint32_t kGpin = 11, kGpinId = 127;

// The first number becomes the length of the block's event list, the second its countersAtOnce.
struct Counts {
    uint8_t counters, slots;
};
// Columns: chip types 0-3, 14, 15; 4-8; 9-12.
constexpr Counts kCounts[OBEL_COUNTER_BLOCKS][3] = {
    {{12, 2}, {12, 2}, {12, 2}}, {{16, 3}, {48, 3}, {48, 3}}, {{24, 4}, {24, 3}, {24, 3}},
    {{14, 4}, {14, 4}, {14, 3}}, {{33, 4}, {33, 4}, {33, 3}}, {{9, 4}, {9, 4}, {9, 3}},
    {{23, 4}, {67, 4}, {67, 3}}, {{30, 4}, {30, 4}, {39, 3}}, {{9, 4}, {15, 4}, {25, 4}},
    {{26, 4}, {26, 4}, {32, 4}}, {{41, 4}, {46, 4}, {64, 4}}, {{3, 3}, {3, 3}, {3, 3}},
};

// A chip type outside 4-12 takes column 0, so the lookup stays within the table for whatever type
// is passed.
uint32_t column(uint32_t chipType) { return chipType >= 9 && chipType <= 12 ? 2 : chipType >= 4 && chipType <= 8 ? 1 : 0; }

// A zeroed array of n records behind its count word, as the block list and the name arrays are kept.
void* newCounted(uint32_t n, size_t size) {
    // The pointer handed out lies one word past the allocation, so a free has to step back by one
    // uint32_t, as clearRecord does. The zero fill matters too: setText calls Free on a name
    // before its first use.
    auto* block = static_cast<uint32_t*>(std::calloc(1, sizeof(uint32_t) + n * size));
    if (!block) return nullptr;
    block[0] = n;
    return block + 1;
}

bool setText(SmallString* s, const char* text) {
    s->Free();
    return s->Append(text);
}

// Frees what a record owns and clears it.
void clearRecord(HwlCounterBlock& b) {
    if (b.events) {
        for (uint32_t e = 0; e < b.eventsCount; ++e) b.events[e].name.Free();
        std::free(reinterpret_cast<uint32_t*>(b.events) - 1);
    }
    b.name.Free();
    // With the pointer null and the counts 0, clearing a record twice frees nothing twice, and a
    // record that is not refilled reads as empty.
    std::memset(&b, 0, sizeof b);
}

}  // namespace

void hwlObelBuildCounterBlocks(const void* chipIdentity, HwlCaps* caps, uint32_t chipType) {
    if (caps->counterBlockCount != OBEL_COUNTER_BLOCKS || !caps->counterBlocks) {
        hwlCounterBlocksFree(caps->counterBlocks);
        caps->counterBlocks = static_cast<HwlCounterBlock*>(newCounted(OBEL_COUNTER_BLOCKS, sizeof(HwlCounterBlock)));
        caps->counterBlockCount = caps->counterBlocks ? OBEL_COUNTER_BLOCKS : 0;
        if (!caps->counterBlocks) return;
    }
    HwlCounterBlock* blocks = caps->counterBlocks;
    // A reused list still owns the names and events of the previous build, so all twelve records
    // are released before one is refilled.
    for (uint32_t i = 0; i < OBEL_COUNTER_BLOCKS; ++i) clearRecord(blocks[i]);

    const HwlChipIdentity none{};
    const auto* id = chipIdentity ? static_cast<const HwlChipIdentity*>(chipIdentity) : &none;
    const uint32_t channels = hwlObelChannelCount(id->configRegisters[OBEL_CONFIG_MEMORY]);
    const uint32_t activeBits = id->configRegisters[OBEL_CONFIG_CHANNELS];
    // An activity mask of zero means that all channels count as active; otherwise each set bit is
    // one channel, so 0b0101 gives 2.
    const uint32_t active = activeBits ? static_cast<uint32_t>(std::popcount(activeBits)) : channels;

    for (uint32_t i = 0; i < OBEL_COUNTER_BLOCKS; ++i) {
        HwlCounterBlock& b = blocks[i];
        b.id = i == kGpin ? kGpinId : i + 1;
        Counts n = kCounts[i][column(chipType)];
        // On chip type 10 the US block keeps its id and name but lists no counters.
        if (i == 7 && chipType == 10) n = {0, 0};
        b.eventCount = n.counters;
        b.countersAtOnce = n.slots;
        // eventsCount is set only once the event array exists. A record that stops here, or at the
        // failed allocation below, therefore has a null list with length 0, which clearRecord can
        // handle.
        if (!setText(&b.name, kNames[i]) || n.counters == 0) continue;
        b.events = static_cast<HwlCounterEvent*>(newCounted(n.counters, sizeof(HwlCounterEvent)));
        if (!b.events) continue;
        b.eventsCount = n.counters;
        for (uint32_t j = 0; j < n.counters; ++j) {
            char text[16];  // longest name "RB3D_nnn"
            std::snprintf(text, sizeof text, "%s_%03u", kNames[i], j);
            setText(&b.events[j].name, text);
        }
    }
    // The three GPIN events carry fixed facts in their value fields instead of naming something to
    // count. The list is null when its allocation failed.
    if (HwlCounterEvent* info = blocks[kGpin].events) {
        info[0].value = chipType;
        info[1].value = channels;
        info[2].value = active;
    }
}
