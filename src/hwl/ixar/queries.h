// Occlusion queries of the IXAR-class layer (render-state entries 45-51) and variant Y's statistics query
// (entries 62-67, filled but never called). The GPU writes one 64-bit sample count per depth back end at
// the sample-count event; a query's result is the sum over the back ends of end minus begin.
#pragma once

#include <cstdint>

#include "hwl/ixar/hw_context.h"
#include "hwl/mem_ref.h"

struct HwlRenderStateFuncs;

constexpr uint32_t HWL_QUERY_SLOT_BYTES = 128;     // eight 16-byte {begin, end} pairs per slot
constexpr uint32_t HWL_QUERY_PAIR_BYTES = 16;
constexpr uint32_t HWL_EVENT_SAMPLE_COUNT = 0x115;
constexpr uint32_t HWL_EVENT_STATISTICS = 0x320;
constexpr uint32_t HWL_QUERY_RELOC_KIND = 0x3F;    // event writes with an address

// The targets a begin or end enables counting for: the frame buffer's depth records (HwlFbRecordB),
// whose 0x343 word gets bit 15 and is written back.
using HwlQueryTargets = void* const*;

uint32_t hwlQueryGetResultSize(HwlContext* context, uint32_t slots, uint32_t* size, uint32_t* alignment);
// Begin: the slot's pairs cleared in the processor copy, counting enabled, the begin counts written.
void hwlQueryBegin(HwlContext* context, void* query, uint32_t slot, uint32_t targetCount, const void* targets);
// End: the end counts written (at +8 of each pair), counting disabled.
void hwlQueryEnd(HwlContext* context, void* query, uint32_t targetCount, const void* targets);
// Sum over the context's back ends of (end - begin) of the slot, modulo 2^64; no wait.
uint64_t hwlQueryGetResult(HwlContext* context, void* query, uint32_t slot);
uint32_t hwlSyncGetBufferSize(HwlContext* context, uint32_t count, uint32_t* size, uint32_t* alignment,
                              uint32_t* a, uint32_t* b);

// The statistics query: a 40-byte record {1, the processor address of the memory, the memory}; begin and
// end write a 16-byte sample {draws, elements} into the first and second half of the memory.
struct HwlStatQuery {
    uint32_t one;
    void* cpuAddress;
    HwlMemRef memory;
};
static_assert(sizeof(HwlStatQuery) == 40, "the statistics-query record is 40 bytes");
void* hwlStatQueryCreate(HwlContext* context, const HwlMemRef* memory, void* cpuAddress);
uint32_t hwlStatQueryGetSize(HwlContext* context);
void hwlStatQueryBegin(HwlContext* context, void* query);
void hwlStatQueryEnd(HwlContext* context, void* query);
// From the processor copy of the two samples: result[0] = word 4 - word 0, result[1] = word 6 - word 2.
uint32_t hwlStatQueryGetResult(HwlContext* context, void* query, uint64_t* result);

// Entries 45-51 (both variants) and, with statQueries, 62-67.
void hwlIxarFillQueryFuncs(HwlRenderStateFuncs* funcs, bool statQueries);
