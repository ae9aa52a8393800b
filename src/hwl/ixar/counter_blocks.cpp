// The 47 performance-counter blocks of the IXAR-class chips, their event counts per chip group and the
// values of the information block.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hwl/counter_block.h"
#include "hwl/hwl_caps.h"
#include "kmd/chip_type.h"

namespace {

// fill picks one event column for the whole table, so a block can have events on one chip group
// and none on the other, as CB0 does with 0 and 113.
struct BlockRow {
    const char* name;
    uint8_t countersAtOnce;
    uint16_t eventsA;  // chip types 13, 16, 17, 18, 20
    uint16_t eventsB;  // chip types 19, 21, 22 (variant X uses these too)
};

#define KIV_ROW4(prefix, at, a, b) \
    {prefix "0", at, a, b}, {prefix "1", at, a, b}, {prefix "2", at, a, b}, { prefix "3", at, a, b }

// Row order is part of the result: a block's id is its index plus one, except for the last row,
// and kFirstSq finds the SQ rows by position. Moving a row changes ids and may need that constant
// to follow.
constexpr BlockRow kBlocks[HWL_COUNTER_BLOCKS] = {
    {"CP", 1, 58, 62},     {"GRBM", 2, 35, 47},   {"PA", 4, 110, 112},   {"SC", 4, 235, 242},
    {"VGT", 4, 64, 95},    {"SQ", 8, 235, 247},   {"SQPS", 8, 235, 247}, {"SQVS", 8, 235, 247},
    {"SQGS", 8, 235, 247}, {"SQES", 8, 235, 247}, {"SPI", 4, 83, 103},   {"SX", 4, 76, 86},
    {"SMX", 4, 109, 53},   KIV_ROW4("TD", 1, 18, 25), KIV_ROW4("TA", 2, 64, 68),
    {"TCP0", 4, 92, 126},  {"TCC0", 4, 0, 147},   {"VC", 4, 80, 61},     KIV_ROW4("DB", 4, 143, 201),
    {"CB0", 4, 0, 113},    {"MC0", 8, 256, 16},   {"MC1", 8, 256, 16},   {"MC2", 8, 256, 16},
    {"MC3", 8, 256, 16},   {"MC4", 8, 256, 16},   {"MC5", 8, 256, 16},   {"MC6", 8, 256, 16},
    {"MC7", 8, 256, 16},   {"MC8", 8, 256, 16},   {"MC9", 8, 256, 16},   {"MC10", 8, 256, 16},
    {"MC11", 8, 256, 16},  {"MC12", 8, 256, 16},  {"MC13", 8, 256, 16},  {"MC14", 8, 256, 16},
    {"MC15", 8, 256, 16},  {"STATS", 0, 0, 0},    {"GPIN", 5, 5, 5},
};
#undef KIV_ROW4

constexpr uint32_t kFirstSq = 5, kSqBlocks = 5, kInfoBlock = HWL_COUNTER_BLOCKS - 1;
constexpr uint32_t kInfoEvents = 5;

// A counted array of n zeroed records of `size` bytes: the count word, then the records.
void* newCountedArray(uint32_t n, size_t size) {
    // The zeroing matters: a null events pointer or zero capacity tells hwlCounterBlocksFree that
    // a record was never filled, so a half-built array can be released. The caller's pointer lies
    // one word into the allocation, which must be freed from its count word.
    uint32_t* block = static_cast<uint32_t*>(std::calloc(1, sizeof(uint32_t) + n * size));
    if (!block) return nullptr;
    block[0] = n;
    return block + 1;
}

// The length includes the terminating NUL, so "CP" gives 3, and the non-zero capacity marks the
// copy as owned for freeText. The old text is overwritten without being freed, so the string must
// be empty.
bool setText(SmallString* s, const char* text) {
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (!copy) return false;
    std::memcpy(copy, text, n);
    s->text = copy;
    s->length = static_cast<uint32_t>(n);
    s->capacity = static_cast<uint32_t>(n);
    return true;
}

// Width must stay below 32 for the shift. With width 8, 0xF3 has six set bits, which gives 2.
uint32_t zeroBits(uint32_t value, uint32_t width) {
    return width - static_cast<uint32_t>(__builtin_popcount(value & ((1u << width) - 1)));
}

bool fill(HwlCounterBlock* blocks, uint32_t chipType, uint32_t unitWord, uint32_t dbCount, bool variantX);

// The old blocks are freed and caps emptied before the new ones exist, so a failure leaves caps
// with no blocks instead of the old ones. caps becomes the owner only once fill has succeeded.
bool build(HwlCaps* caps, uint32_t chipType, uint32_t unitWord, uint32_t dbCount, bool variantX) {
    hwlCounterBlocksFree(caps->counterBlocks);
    caps->counterBlocks = nullptr;
    caps->counterBlockCount = 0;
    auto* blocks = static_cast<HwlCounterBlock*>(newCountedArray(HWL_COUNTER_BLOCKS, sizeof(HwlCounterBlock)));
    if (!blocks) return false;
    if (!fill(blocks, chipType, unitWord, dbCount, variantX)) {
        hwlCounterBlocksFree(blocks);
        return false;
    }
    caps->counterBlocks = blocks;
    caps->counterBlockCount = HWL_COUNTER_BLOCKS;
    return true;
}


bool fill(HwlCounterBlock* blocks, uint32_t chipType, uint32_t unitWord, uint32_t dbCount, bool variantX) {
    const bool tableA = !variantX && chipType != CHIP_IXAR_2A && chipType != CHIP_IXAR_2B && chipType != CHIP_IXAR_2C;
    const bool fourSq = !variantX && (chipType == CHIP_IXAR_1B || chipType == CHIP_IXAR_1C ||
                                      chipType == CHIP_IXAR_1D || chipType == CHIP_IXAR_1E);
    for (uint32_t b = 0; b < HWL_COUNTER_BLOCKS; ++b) {
        const BlockRow& row = kBlocks[b];
        HwlCounterBlock& block = blocks[b];
        block.id = b == kInfoBlock ? HWL_COUNTER_INFO_BLOCK_ID : b + 1;
        block.eventCount = tableA ? row.eventsA : row.eventsB;
        block.countersAtOnce = row.countersAtOnce;
        // These chips run four counters at once, not the table's eight, in all five SQ rows
        // (indices 5 to 9).
        if (fourSq && b >= kFirstSq && b < kFirstSq + kSqBlocks) block.countersAtOnce = 4;
        if (!setText(&block.name, row.name)) return false;
        // STATS, and with column A also TCC0 and CB0, keep a null events pointer.
        if (block.eventCount == 0) continue;
        block.events = static_cast<HwlCounterEvent*>(newCountedArray(block.eventCount, sizeof(HwlCounterEvent)));
        if (!block.events) return false;
        // Set before the names are made, so that a later failure still frees the names already
        // there; the rest have capacity 0 and are skipped.
        block.eventsCount = block.eventCount;
        for (uint32_t e = 0; e < block.eventCount; ++e) {
            char text[24];  // longest block name (5) + "_" + three digits + NUL
            std::snprintf(text, sizeof text, "%s_%03u", row.name, e);
            if (!setText(&block.events[e].name, text)) return false;
        }
    }
    HwlCounterEvent* info = blocks[kInfoBlock].events;
    // In the order of the GPIN events. A unitWord of 0xFFF0FC00 gives 4 for the second value
    // (0xFFF0 has four zero bits) and 2 for the third (0xFC has two).
    const uint32_t values[kInfoEvents] = {
        chipType,
        zeroBits(unitWord >> 16, 16),
        zeroBits(unitWord >> 8, 8),
        dbCount,
        (variantX || (chipType == CHIP_IXAR_1A || chipType == CHIP_IXAR_2A || chipType == CHIP_IXAR_1E ||
                       chipType == CHIP_IXAR_2B))
            ? 2u
            : 1u,
    };
    for (uint32_t e = 0; e < kInfoEvents; ++e) info[e].value = values[e];
    return true;
}


void freeText(SmallString* s) {
    if (s->capacity == 0) return;  // borrowed or empty: not ours
    std::free(s->text);
    s->text = nullptr;
    s->length = 0;
    s->capacity = 0;
}

}  // namespace

// Accepts null and half-built arrays. Names are released before the array that holds them.
void hwlCounterBlocksFree(HwlCounterBlock* blocks) {
    if (!blocks) return;
    for (uint32_t b = hwlCountedArrayCount(blocks); b-- > 0;) {
        HwlCounterBlock& block = blocks[b];
        if (block.events) {
            for (uint32_t e = block.eventsCount; e-- > 0;) freeText(&block.events[e].name);
            std::free(reinterpret_cast<uint32_t*>(block.events) - 1);
            block.events = nullptr;
            block.eventsCount = 0;
        }
        freeText(&block.name);
    }
    std::free(reinterpret_cast<uint32_t*>(blocks) - 1);
}

// For variant X the chip type only supplies the first GPIN value: column B, eight SQ counters and
// a last GPIN value of 2 apply whatever the type.
bool hwlIxar3BuildCounterBlocks(HwlCaps* caps, uint32_t chipType, uint32_t unitWord, uint32_t dbCount) {
    return build(caps, chipType, unitWord, dbCount, true);
}
bool hwlIxar12BuildCounterBlocks(HwlCaps* caps, uint32_t chipType, uint32_t unitWord, uint32_t dbCount) {
    return build(caps, chipType, unitWord, dbCount, false);
}
