/*
 * Runs two rings over graphics-service queries: one hands out event ids and answers whether their
 * work is done, the other hands out slots of mapped vertex memory. In both, beginning a slot's
 * query again waits for its earlier end, which paces reuse. Init must come before creation, and
 * Destroy also serves rings whose creation stopped halfway.
 */
#include "rt/event_ring.h"

#include <cstring>

#include "gsl/gs_ctx.h"
#include "gsl/mem_variants.h"
#include "gsl/query_object.h"
#include "gsl/render_state.h"
#include "kmd/os_dump.h"
#include "rt/backend_resources.h"

namespace {

constexpr uint32_t kEndedLimit = 1u << kEventIdBits;
constexpr uint32_t kTypeVertexBlock = 18;
constexpr uint32_t kDomainRemote = 0;
constexpr gslSurfaceFormat kByteFormat = 4;
constexpr uint32_t kSingleVertexBytes = 16;

// The active query of its type: the performance query lives in the context, the others in the render
// state.
void SetActive(gsCtx* ctx, uint32_t type, QueryObject* q) {
    if (type == GS_QUERY_PERFORMANCE)
        ctx->perfQuery = q;
    else if (ctx->renderState && type < GS_QUERY_SLOTS)
        ctx->renderState->queries[type] = q;
}

// Takes the pointer by reference and nulls it, so a second Destroy passes over it.
void DeleteQuery(gsCtx* ctx, QueryObject*& q) {
    if (!q) return;
    q->ReleaseMemory(ctx);
    gslDeleteObject(q);
    q = nullptr;
}

}  // namespace

void rtDumpRingMemory(const gsl::MemObject* memory, uint32_t bytes, const void* data) {
    const auto* m = static_cast<const gsl::MemoryObject*>(memory);
    if (!m || !m->allocation) return;
    osDumpMemoryRange(m->allocation->allocation, m->baseOffset, bytes, data);
}

// Clearing the raw bytes is valid only while the ring's members stay plain data.
void EventRing::Init() { std::memset(this, 0, sizeof *this); }

bool EventRing::CreateQueries(gsCtx* ctx, uint32_t queryType) {
    next = 0;
    ended = 0;
    type = queryType;
    for (EventSlot& s : slots) {
        s.query = QueryObject::Create(ctx, queryType);
        // Queries made so far stay in their slots for Destroy to free.
        if (!s.query) return false;
    }
    return true;
}

void EventRing::Begin(gsCtx* ctx) {
    EventSlot& s = slots[next % kEventRingSlots];
    if (s.query->Begin(ctx) == 0) SetActive(ctx, type, s.query);
    s.flushMark = flushEpoch;
}

uint32_t EventRing::End(gsCtx* ctx) {
    const uint32_t id = next;
    EventSlot& s = slots[id % kEventRingSlots];
    SetActive(ctx, type, nullptr);
    s.query->End(ctx);
    if (type != GS_QUERY_GPU_SYNC) ctx->AddPendingTimeStamp(s.query->stamp);
    // Remembered so that IsDone can ask about refusals from this point on.
    s.finishedAtEnd = ctx->finishedSubmissions;
    next = (next + 1) & kEventIdMask;
    // Stops at the size of the id range: back is always smaller than that, so from then on each id
    // except next counts as ended.
    if (ended < kEndedLimit) ++ended;
    return id;
}

// A flush hands over at most a DMA buffer and the main buffer.
constexpr uint32_t kBuffersPerFlush = 2;

// With next at 600, id 590 is 10 back and slot 78 is asked; id 50 is 550 back and counts as done;
// id 600 has not ended and answers 0. The mask keeps the distance right after next wraps to 0.
uint32_t EventRing::IsDone(uint32_t id, gsCtx* ctx) {
    id &= kEventIdMask;
    // How many ids back from the next one: 1 is the last id ended.
    const uint32_t back = (next - id) & kEventIdMask;
    if (back == 0 || back > ended) return 0;
    // The run of id + 512 took the slot, and taking it waited for this id's query.
    if (back > kEventRingSlots) return 1;
    const uint32_t slot = id % kEventRingSlots;
    EventSlot& s = slots[slot];
    const uint32_t ready = s.query->IsResultReady(ctx);
    // Work still sitting in a buffer would never finish however often the caller polled, so it is
    // flushed here.
    if (!Flushed(slot)) {
        ctx->FlushAny();
        s.flushMark = flushEpoch - 1;
    }
    // Tested before ready, so that a refused submission is reported as lost and not as still
    // running or done.
    if (ctx->RefusedAfter(s.finishedAtEnd, kBuffersPerFlush)) return kEventLost;
    if (!ready) return 0;
    return s.query->IsResultFaulted(ctx) ? kEventFaulted : 1;
}

void EventRing::Destroy(gsCtx* ctx) {
    for (EventSlot& s : slots) DeleteQuery(ctx, s.query);
}

void VertexRing::Init() { std::memset(this, 0, sizeof *this); }

bool VertexRing::Create(gsCtx* ctx) {
    const uint32_t alignment = gsl::MemoryObject::StagingAlignment(ctx);
    // Rounds up to a multiple of the alignment: 100 bytes at alignment 64 would give 128.
    stride = (kVertexSlotBytes + alignment - 1) / alignment * alignment;
    const gsl::gsMemDesc d = rtInitMemDesc(kTypeVertexBlock, kDomainRemote, 0);
    block = gsl::MemObject::Create(d, ctx, kByteFormat, kVertexRingSlots * stride, 1);
    if (!block) return false;
    // Mapped once and kept mapped until Destroy, because the slots hold pointers into it.
    auto* base = static_cast<uint8_t*>(block->Map(ctx, gsl::GS_MAP_WRITE));
    if (!base) return false;
    single = gsl::MemObject::Create(d, ctx, kByteFormat, kSingleVertexBytes, 1);
    if (!single) return false;
    singleCpu = static_cast<float*>(single->Map(ctx, gsl::GS_MAP_WRITE));
    if (!singleCpu) return false;
    auto* parent = static_cast<gsl::MemoryObject*>(block);
    for (uint32_t i = 0; i < kVertexRingSlots; ++i) {
        VertexSlot& s = slots[i];
        // The view and the CPU pointer below use the same offset, i * stride, so both sides see
        // the same bytes.
        s.view = gsl::OffsetMemoryObject::Create(d, ctx, parent, static_cast<uint64_t>(i) * stride, 0, kByteFormat,
                                                 kVertexSlotBytes, 1);
        if (!s.view) return false;
        s.cpu = reinterpret_cast<float*>(base + static_cast<size_t>(i) * stride);
    }
    for (QueryObject*& q : syncQueries) {
        q = QueryObject::Create(ctx, GS_QUERY_SYNC);
        if (!q) return false;
    }
    return true;
}

VertexSlot* VertexRing::Next(gsCtx* ctx) {
    const uint32_t slot = counter % kVertexRingSlots;
    ++counter;
    // Beginning the slot's query waits for its previous end, which came before the draw that last read
    // the slot: only then may the CPU write it again.
    QueryObject* q = syncQueries[slot];
    if (q->Begin(ctx) == 0) SetActive(ctx, GS_QUERY_SYNC, q);
    // The query encloses no work; it is ended at once and only its end matters.
    SetActive(ctx, GS_QUERY_SYNC, nullptr);
    q->End(ctx);
    ctx->AddPendingTimeStamp(q->stamp);
    return &slots[slot];
}

// Mappings end first, then the views, which lie inside the block, and the block itself after them.
void VertexRing::Destroy(gsCtx* ctx) {
    if (block) block->Unmap(ctx);
    if (single) single->Unmap(ctx);
    for (VertexSlot& s : slots) {
        if (!s.view) continue;
        s.view->ReleaseAllocation(ctx);
        gslDeleteObject(s.view);
        s = {};
    }
    for (QueryObject*& q : syncQueries) DeleteQuery(ctx, q);
    ctx->DestroyMemObject(block);
    ctx->DestroyMemObject(single);
    block = single = nullptr;
    singleCpu = nullptr;
}
