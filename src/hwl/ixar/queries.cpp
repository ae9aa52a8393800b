/*
 * Turns queries into GPU event packets that write counters to memory, and turns those counters
 * into results on the processor. For an occlusion query, begin stores the slot in the record,
 * switches counting on and requests the first counts; end reuses that slot, requests the second
 * counts and switches counting off. Statistics queries send just the two events. The result
 * functions read through the processor address, without sending packets or waiting.
 */
#include "hwl/ixar/queries.h"

#include <cstdlib>
#include <cstring>

#include "hwl/func_table.h"
#include "hwl/ixar/frame_buffer.h"
#include "hwl/ixar/pm4.h"
#include "hwl/ixar/relocs.h"
#include "hwl/reloc.h"
#include "hwl/shared_routines.h"
#include "kmd/chip_type.h"

namespace {

constexpr uint32_t kAccessRW = RELOC_READ | RELOC_WRITE;
constexpr uint32_t kCountEnableBit = 1u << 15;  // context register 0x343: the target counts samples
constexpr uint32_t kCount344Bit = 1u << 9;      // context register 0x344 on the chips without per-target enables
constexpr uint32_t kTargetMarker = 0x1337F00D;

HwlCmdBuf* attached(HwlContext* context) {
    assert(context->cmdBuf && "query packets need an attached buffer");
    return context->cmdBuf;
}

// Variant X and chip types 19, 21, 22 enable counting per target; the other variant Y chips through 0x344.
bool perTargetEnable(const HwlContext* context) {
    const uint32_t t = context->chipType;
    return t == CHIP_IXAR_3A || t == CHIP_IXAR_3B || t == CHIP_IXAR_2A || t == CHIP_IXAR_2B || t == CHIP_IXAR_2C;
}

// The predicated event write of `event` at `at`, one packet group.
void emitEventWithAddress(HwlContext* context, uint32_t event, const HwlMemRef& at) {
    HwlCmdBuf* buf = attached(context);
    const uint64_t address = hwlMemRefAddress(at);
    hwlCmdBufOpenGroup(buf);
    uint32_t* w = buf->write;
    w[0] = pm4Type3Header(PM4_PRED_EXEC, 1);
    // The 4 is the length in words of the event packet that follows (header and three body words),
    // so it must change if that packet grows. The packet runs on the devices in deviceMask.
    w[1] = context->deviceMask << 24 | 4;
    w[2] = pm4Type3Header(PM4_EVENT_WRITE, 3);
    w[3] = event;
    w[4] = static_cast<uint32_t>(address);
    w[5] = static_cast<uint32_t>(address >> 32);
    buf->write = w + 6;
    hwlCmdBufRelocate(buf, at, hwlRelocKindWord(HWL_QUERY_RELOC_KIND, 0, kAccessRW), w + 4, w + 5);
    hwlCmdBufCloseGroup(buf);
}

// Switches counting with one bit of 0x344, ignoring the targets, or with bit 15 in the 0x343 word
// of each non-null record. The records keep the new word, so the end call must be given the same
// targets as the begin, or some stay enabled.
void countEnable(HwlContext* context, uint32_t targetCount, const void* targets, bool on) {
    HwlCmdBuf* buf = attached(context);
    if (!perTargetEnable(context)) {
        const uint32_t old = hwlShadowContextReg(context, 0x344);
        hwlWriteShadowedContextReg(context, 0x344, on ? old | kCount344Bit : old & ~kCount344Bit);
        return;
    }
    const auto* records = static_cast<HwlQueryTargets>(targets);
    hwlCmdBufOpenGroup(buf);
    for (uint32_t i = 0; i < targetCount && records; ++i) {
        auto* r = static_cast<HwlFbRecordB*>(records[i]);
        if (!r) continue;
        r->word343 = on ? r->word343 | kCountEnableBit : r->word343 & ~kCountEnableBit;
        uint32_t* w = buf->write;
        // The command processor skips a NOP's body; this one labels the register write after it
        // with the target index.
        w[0] = pm4Type3Header(PM4_NOP, 3);
        w[1] = kTargetMarker;
        w[2] = 4;
        w[3] = i;
        buf->write = w + 4;
        hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, 0x343, r->word343);
    }
    hwlCmdBufCloseGroup(buf);
}

// Slot 3 with extra 8 lies 3 * 128 + 8 = 392 bytes into the query's memory. Widening before the
// multiplication keeps a large slot from wrapping at 32 bits.
HwlMemRef slotRef(const HwlQueryRecord* q, uint32_t slot, uint32_t extra) {
    HwlMemRef at = q->memory;
    at.offset += static_cast<uint64_t>(slot) * HWL_QUERY_SLOT_BYTES + extra;
    return at;
}

// The back ends whose pairs the result block holds: the context's result-pair count, at most eight.
uint32_t backEnds(const HwlContext* context) {
    return context->hwC < HWL_QUERY_SLOT_BYTES / HWL_QUERY_PAIR_BYTES ? context->hwC
                                                                      : HWL_QUERY_SLOT_BYTES / HWL_QUERY_PAIR_BYTES;
}

}  // namespace

uint32_t hwlQueryGetResultSize(HwlContext*, uint32_t slots, uint32_t* size, uint32_t* alignment) {
    *size = slots << 7;
    *alignment = 8;
    return *size;
}

void hwlQueryBegin(HwlContext* context, void* query, uint32_t slot, uint32_t targetCount, const void* targets) {
    auto* q = static_cast<HwlQueryRecord*>(query);
    q->slot = slot;
    q->ended = 0;
    // A pair the GPU does not write then counts as 0 - 0. The clear happens at once but the
    // packets run later, so the slot must not still be in use by earlier work.
    if (q->cpuAddress)
        std::memset(static_cast<char*>(q->cpuAddress) + slot * HWL_QUERY_SLOT_BYTES, 0,
                    backEnds(context) * HWL_QUERY_PAIR_BYTES);
    countEnable(context, targetCount, targets, true);
    emitEventWithAddress(context, HWL_EVENT_SAMPLE_COUNT, slotRef(q, slot, 0));
}

void hwlQueryEnd(HwlContext* context, void* query, uint32_t targetCount, const void* targets) {
    auto* q = static_cast<HwlQueryRecord*>(query);
    q->ended = 1;
    // Comes before the disable, so that the count is taken while counting is still on.
    emitEventWithAddress(context, HWL_EVENT_SAMPLE_COUNT, slotRef(q, q->slot, 8));
    countEnable(context, targetCount, targets, false);
}

// Pairs {100, 150} and {20, 25} sum to 55; without a processor address the result is 0. The caller
// must know that the end counts have arrived: begin 100 with end still 0 wraps to a huge value.
uint64_t hwlQueryGetResult(HwlContext* context, void* query, uint32_t slot) {
    const auto* q = static_cast<const HwlQueryRecord*>(query);
    if (!q->cpuAddress) return 0;
    const char* base = static_cast<const char*>(q->cpuAddress) + slot * HWL_QUERY_SLOT_BYTES;
    uint64_t sum = 0;
    for (uint32_t k = 0; k < backEnds(context); ++k) {
        uint64_t begin, end;
        std::memcpy(&begin, base + k * HWL_QUERY_PAIR_BYTES, 8);
        std::memcpy(&end, base + k * HWL_QUERY_PAIR_BYTES + 8, 8);
        sum += end - begin;
    }
    return sum;
}

uint32_t hwlSyncGetBufferSize(HwlContext*, uint32_t count, uint32_t* size, uint32_t* alignment, uint32_t* a,
                              uint32_t* b) {
    *size = count << 4;
    *alignment = 16;
    *a = 16;
    *b = 0;
    return *size;
}

// Copies the memory reference into the record, so the caller's struct may go away. A null
// cpuAddress is accepted and makes hwlStatQueryGetResult return 0.
void* hwlStatQueryCreate(HwlContext*, const HwlMemRef* memory, void* cpuAddress) {
    if (!memory) return nullptr;
    auto* q = static_cast<HwlStatQuery*>(std::calloc(1, sizeof(HwlStatQuery)));
    if (!q) return nullptr;
    q->one = 1;
    q->cpuAddress = cpuAddress;
    q->memory = *memory;
    return q;
}

uint32_t hwlStatQueryGetSize(HwlContext*) { return 16; }

void hwlStatQueryBegin(HwlContext* context, void* query) {
    emitEventWithAddress(context, HWL_EVENT_STATISTICS, static_cast<HwlStatQuery*>(query)->memory);
}

void hwlStatQueryEnd(HwlContext* context, void* query) {
    HwlMemRef second = static_cast<HwlStatQuery*>(query)->memory;
    second.offset += 16;
    emitEventWithAddress(context, HWL_EVENT_STATISTICS, second);
}

// Words 0-3 are the begin sample, words 4-7 the end. The subtraction is 32-bit, so a count going
// from 0xFFFFFFF0 to 0x10 still gives 0x20. Without a processor address result is left untouched.
uint32_t hwlStatQueryGetResult(HwlContext*, void* query, uint64_t* result) {
    const auto* q = static_cast<const HwlStatQuery*>(query);
    if (!q->cpuAddress) return 0;
    uint32_t w[8];
    std::memcpy(w, q->cpuAddress, sizeof w);
    result[0] = w[4] - w[0];
    result[1] = w[6] - w[2];
    return 1;
}

void hwlIxarFillQueryFuncs(HwlRenderStateFuncs* f, bool statQueries) {
    f->hwlQueryGetResultSize = hwlQueryGetResultSize;
    f->hwlQueryCreate = hwlQueryCreate;
    f->hwlQueryDestroy = hwlFreeBlock;
    f->hwlQueryBegin = hwlQueryBegin;
    f->hwlQueryEnd = hwlQueryEnd;
    f->hwlQueryGetResult = hwlQueryGetResult;
    f->hwlSyncGetBufferSize = hwlSyncGetBufferSize;
    // Without statQueries the six entries below keep what they held before.
    if (!statQueries) return;
    f->hwlStatQueryCreate = hwlStatQueryCreate;
    f->hwlStatQueryDestroy = hwlFreeBlock;
    f->hwlStatQueryGetSize = hwlStatQueryGetSize;
    f->hwlStatQueryBegin = hwlStatQueryBegin;
    f->hwlStatQueryEnd = hwlStatQueryEnd;
    f->hwlStatQueryGetResult = hwlStatQueryGetResult;
}
