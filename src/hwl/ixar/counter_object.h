// IXAR-class performance-counter objects: a request names up to eight event ids per counter block; the
// object keeps the chosen events with their select and result registers, programs and samples them in the
// command stream and reads the 64-bit values back from the result memory.
#pragma once

#include <cstdint>

#include "hwl/func_table.h"
#include "hwl/mem_ref.h"

struct HwlContext;

constexpr uint32_t HWL_COUNTER_ROWS = 46;  // every block but the information block
constexpr uint32_t HWL_COUNTER_SLOTS = 8;
constexpr int32_t HWL_COUNTER_EMPTY = -1;

struct HwlCounterRequest {
    int32_t ids[HWL_COUNTER_ROWS][HWL_COUNTER_SLOTS];  // -1: empty slot
};
static_assert(sizeof(HwlCounterRequest) == 1472, "a counter request is 46 rows of 8 ids");

// Request rows with a meaning of their own.
constexpr uint32_t HWL_COUNTER_ROW_SQ = 5;      // rows 5-9: the five SQ rows
constexpr uint32_t HWL_COUNTER_ROW_CB0 = 28;
constexpr uint32_t HWL_COUNTER_ROW_MC0 = 29;    // rows 29-44
constexpr uint32_t HWL_COUNTER_ROW_STATS = 45;

// Null (count 0) when a block is asked for more distinct ids than it counts at once, a STATS id is outside
// 0-7, or the heap fails. Variant X takes stage mask 0 for SQ row 5.
void* hwlCounterCreate(HwlContext* context, const void* request, uint32_t* resultWords, const HwlMemRef* memory,
                       void* cpuAddress);
void* hwlIxar3CounterCreate(HwlContext* context, const void* request, uint32_t* resultWords,
                            const HwlMemRef* memory, void* cpuAddress);
void hwlCounterProgram(HwlContext* context, void* counter);
void hwlCounterSample(HwlContext* context, void* counter);
// Byte size of the result memory; assigns the result offsets.
uint32_t hwlCounterLayout(HwlContext* context, void* counter);
uint32_t hwlCounterRead(HwlContext* context, void* counter, uint64_t* values);
void hwlCounterDestroy(void* counter);
// Adds the request's events to those already chosen. On failure (0, count 0) the object is unchanged.
uint32_t hwlCounterReconfigure(HwlContext* context, void* counter, const void* request, uint32_t* resultWords);
uint32_t hwlCounterGetInfo(HwlContext* context, uint32_t count, uint32_t* size, uint32_t* alignment);

// The start step: config 0x24C = 0 when the context's counter-control flag is set, 0x1FF = 1, event 23.
void hwlCounterEmitControl(HwlContext* context);
// The STATS sample: with `begin` event 25 first, then an event write into the begin or end sample area.
void hwlCounterEmitSampleEvent(HwlContext* context, void* counter, bool begin);

// The counter sub-table of an IXAR-class variant; variant X has its own create (stage mask 0 for SQ row 5),
// read and reconfigure follow the object.
void hwlIxarFillCounterFuncs(HwlCounterFuncs* funcs, bool variantX);
