// OBEL-class performance counters: a request of up to four selects per counter block becomes an
// assignment of the seven counter units' registers; program writes the selects, sample copies the
// counter registers into 16-byte result slots, read hands the values back per request slot. Also
// the twelve counter blocks the capability record lists.
#pragma once

#include <cstdint>

#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"
#include "hwl/mem_ref.h"

struct HwlContext;

constexpr uint32_t OBEL_COUNTER_BLOCKS = 12;    // request records 0-11; block 11 (GPIN) has no counters
constexpr uint32_t OBEL_COUNTER_UNITS = 7;
constexpr uint32_t OBEL_COUNTER_RECORD_WORDS = 8;
constexpr uint32_t OBEL_COUNTER_SET_WORDS = 448;
constexpr uint32_t OBEL_COUNTER_MAX_RESULTS = 32;
constexpr uint32_t OBEL_COUNTER_UNUSED = 0xFFFFFFFF;
constexpr uint32_t OBEL_RELOC_COUNTER = 0x13000C00;

enum ObelCounterUnit : uint32_t {
    OBEL_UNIT_RBBM, OBEL_UNIT_VAP, OBEL_UNIT_GA, OBEL_UNIT_SU, OBEL_UNIT_SHARED, OBEL_UNIT_ZB, OBEL_UNIT_FG_RB3D,
};

struct ObelCounterUnitState {
    uint32_t selectWords[4];  // RBBM, GA, SU, ZB: word 0; VAP: one per counter; shared: SC, RS, TX, US;
                              // FG/RB3D: RB3D, FG
    uint32_t selectRegs[4];
    uint32_t counterRegs[4];  // in assignment order
    uint32_t counterBlock[4]; // the block each counter serves
    uint32_t count;
};

// The counter object (448 words, freed with hwlFreeBlock). The result list lives inside it, so the
// free releases everything.
struct ObelCounterSet {
    ObelCounterUnitState units[OBEL_COUNTER_UNITS];
    uint32_t request[OBEL_COUNTER_BLOCKS][OBEL_COUNTER_RECORD_WORDS];
    uint32_t resultCount;
    uint32_t results[OBEL_COUNTER_MAX_RESULTS][2];  // counter register, byte offset of its slot
    HwlMemRef memory;
    uint8_t* cpuAddress;
    uint32_t resultBytes;
    uint32_t chipType;
    uint32_t spare[OBEL_COUNTER_SET_WORDS - OBEL_COUNTER_UNITS * 17 - OBEL_COUNTER_BLOCKS * 8 - 1 -
                   OBEL_COUNTER_MAX_RESULTS * 2 - 8 - 3];
};
static_assert(sizeof(ObelCounterSet) == OBEL_COUNTER_SET_WORDS * 4, "the counter set is 448 words");

// Entries 0-4, 6 and 7 of the counter sub-table. A request is 46 records of eight words; records 0-11
// are read, words 0-3 of each: selects, or OBEL_COUNTER_UNUSED.
// Create answers null (and reports 0) when a select finds no counter or a unit is over its limit.
void* hwlObelCounterCreate(HwlContext* context, const void* request, uint32_t* resultCount, const HwlMemRef* memory,
                           void* cpuAddress);
void hwlObelCounterProgram(HwlContext* context, void* set);
void hwlObelCounterSample(HwlContext* context, void* set);
uint32_t hwlObelCounterLayout(HwlContext* context, void* set);  // answers 0
// values: 12 groups of four; empty slots and block 11 are left as they are. Answers 0.
uint32_t hwlObelCounterRead(HwlContext* context, void* set, uint64_t* values);
// Adds the request's new selects to the assignment; 0 (and the set unchanged) when they do not fit.
uint32_t hwlObelCounterReconfigure(HwlContext* context, void* set, const void* request, uint32_t* resultCount);
uint32_t hwlObelCounterGetInfo(HwlContext* context, uint32_t count, uint32_t* size, uint32_t* alignment);

void hwlObelFillCounterFuncs(HwlCounterFuncs* table);

// Builds the twelve blocks into caps->counterBlocks, reusing a list of exactly twelve. chipIdentity is
// the adaptor's HwlChipIdentity (null reads as zeros). On heap failure the list is left without the
// records (or the names) that could not be made.
void hwlObelBuildCounterBlocks(const void* chipIdentity, HwlCaps* caps, uint32_t chipType);
