// Query objects: the factory, the fence-based base operations, the DMA-stamp sync query, the occlusion
// query's sub-counts and the performance query's counters. Results are read only after the fence of
// the submission that carried the query's commands; its stamp tells which one.
#include "gsl/query_object.h"

#include <cstring>

#include "gsl/frame_buffer_object.h"
#include "gsl/render_state.h"
#include "kmd/os_context.h"

namespace {

// Runs queries from creation to result on top of a shared stamp: End closes the commands, the
// stamp goes on the context's pending list, and a submission fills in the fence that readiness
// checks and waits use. The occlusion query splits its run into slots, each with a sync query of
// its own, and adds their counts up as they are gathered. The performance query reads its counters
// once per run, behind the same fence wait. Begin settles an earlier run before it clears the
// stamp, since that wait still needs the old fence.
const uint32_t kResultDomain = 2;
constexpr uint32_t kPollsPerFlush = 4;  // a flush on every sixth poll: after the counter passed 4
constexpr uint32_t kQueryTargetRoom = 8;  // frame-buffer blocks: one per GPU

// The GPU address comes from the allocation and the CPU address from its mapped view, so both
// nodes must exist: callers run MakeResultMemory first.
HwlMemRef LocationOf(gsCtx* ctx, OsTrackerNode* node, uint8_t** cpu, OsTrackerNode* view) {
    OsAllocInfo a{}, v{};
    osAllocGetInfo(ctx->queue, node, &a);
    osAllocGetInfo(ctx->queue, view, &v);
    *cpu = v.cpuAddress;
    HwlMemRef ref{};
    ref.allocation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a.allocation));
    ref.base = a.gpuAddressWord;
    return ref;
}

// Result memory of `size` bytes and its CPU view; false (nothing kept) when either cannot be had.
bool MakeResultMemory(gsCtx* ctx, uint32_t size, uint32_t alignment, OsTrackerNode** node, OsTrackerNode** view) {
    *node = ctx->AllocateWithRetry(size, 0, alignment, &kResultDomain);
    if (!*node) return false;
    *view = osAllocMap(ctx->queue, *node, 0, 0, size, 0);
    if (*view) return true;
    // Freed at once rather than deferred, because no command has been given this memory yet.
    osAllocFree(ctx->queue, *node);
    *node = nullptr;
    return false;
}

void FreeResultMemory(gsCtx* ctx, OsTrackerNode** node, OsTrackerNode** view) {
    if (*view) osAllocFree(ctx->queue, *view);
    // The GPU may still write it: freed behind the next submission.
    ctx->DeferFree(*node);
    *node = *view = nullptr;
}

}  // namespace

QueryObject::QueryObject(uint32_t t, QueryObjectTimeStamp* s) : type(t), stamp(s) { stamp->AddRef(); }

QueryObject::~QueryObject() {
    if (stamp) stamp->Release();
    stamp = nullptr;
}

QueryObject* QueryObject::Create(gsCtx* ctx, uint32_t type) {
    QueryObjectTimeStamp* s = QueryObjectTimeStamp::Create();
    if (!s) return nullptr;
    s->AddRef();  // the factory's own, dropped below
    QueryObject* q = nullptr;
    switch (type) {
    case GS_QUERY_SYNC: q = gslNewObject<SyncQueryObject>(s); break;
    case GS_QUERY_DRM_SYNC: q = gslNewObject<DRMSyncQueryObject>(s); break;
    case GS_QUERY_OCCLUSION: {
        auto* o = gslNewObject<OcclusionQueryObject>(s);
        // No ReleaseMemory is needed here: the result memory is made only in Begin, and the
        // destructor frees the sync queries already created.
        if (o && !o->MakeSlots(ctx)) {
            gslDeleteObject(o);
            o = nullptr;
        }
        q = o;
        break;
    }
    case GS_QUERY_PERFORMANCE: {
        auto* p = gslNewObject<PerformanceQueryObject>(s);
        if (p && !p->MakeCounter(ctx)) {
            // MakeCounter can fail after its memory was made, and the destructor does not free
            // that. The factory's stamp reference is still held, so deleting the query cannot take
            // the stamp away early.
            p->ReleaseMemory(ctx);
            gslDeleteObject(p);
            p = nullptr;
        }
        q = p;
        break;
    }
    case GS_QUERY_GPU_SYNC: q = gslNewObject<GPUSyncQueryObject>(s, ctx->adaptor->record.info.gpuCount); break;
    default: break;  // no other types exist
    }
    s->Release();
    return q;
}

uint32_t QueryObject::Begin(gsCtx* c) {
    uint32_t scratch = 0;
    // Must run before submitted is cleared, as it reads the old stamp. If the earlier run was
    // never ended, it returns without waiting.
    GetResult(c, &scratch);  // a previous run ends first
    stamp->active = 1;
    stamp->submitted = 0;
    ctx = c;
    return 0;
}

void QueryObject::End(gsCtx*) { stamp->active = 0; }

uint32_t QueryObject::IsResultReady(gsCtx* c) {
    if (!stamp->submitted) return 0;
    // Called directly, as the fault query is: every adapter's table holds this entry, and a poll then
    // reads neither the adapter record nor its table.
    return osIsFenceReached(c->queue->context, static_cast<uint32_t>(stamp->fence),
                            static_cast<uint32_t>(stamp->fence >> 32)) != 0;
}

uint32_t QueryObject::IsResultFaulted(gsCtx* c) {
    if (!stamp->submitted || stamp->fence == 0) return 0;
    return osIsFenceFaulted(c->queue->context, static_cast<uint32_t>(stamp->fence));
}

void QueryObject::GetResult(gsCtx* c, uint32_t* out) {
    *out = 0;
    if (!IsResultReady(c)) {
        if (stamp->active) return;
        // The fence is known only once a submission has taken the stamp, so the flush has to come
        // before the fence is read below.
        if (!stamp->submitted) c->FlushAny();
        c->mainStream.fillFraction = 1.0f;
        // A stamp no submission took has no fence to wait for (0 is never one).
        if (stamp->fence != 0)
            c->queue->adapter->table->osWaitFence(c->queue->context, static_cast<uint32_t>(stamp->fence),
                                                  static_cast<uint32_t>(stamp->fence >> 32));
    }
    *out = 1;
}

void QueryObject::GetResult64(gsCtx* c, uint64_t* out) {
    *out = 0;
    // Unlike GetResult, this does not wait: an unfinished query simply gives 0.
    if (IsResultReady(c)) *out = 1;
}

// --- DRM sync ---

uint32_t DRMSyncQueryObject::IsResultReady(gsCtx* c) {
    // Even a poll flushes here, so a caller that only polls still gets its commands submitted. A
    // stamp that is not yet pending stays unsubmitted and is reported as not ready.
    if (!stamp->submitted) c->FlushAny();
    if (!stamp->submitted) return 0;
    return c->IsDmaStampRetired(static_cast<uint32_t>(stamp->dmaStamp), static_cast<uint32_t>(stamp->dmaStamp >> 32));
}

void DRMSyncQueryObject::GetResult(gsCtx* c, uint32_t* out) {
    *out = 0;
    if (!IsResultReady(c)) {
        if (stamp->active) return;
        // No flush is needed at this point, since IsResultReady has already tried one.
        c->WaitDmaStamp(static_cast<uint32_t>(stamp->dmaStamp), static_cast<uint32_t>(stamp->dmaStamp >> 32));
    }
    *out = 1;
}

// --- Occlusion ---

bool OcclusionQueryObject::MakeSlots(gsCtx* c) {
    for (SubResult& s : slots) {
        s.sync = static_cast<SyncQueryObject*>(QueryObject::Create(c, GS_QUERY_SYNC));
        if (!s.sync) return false;
    }
    return true;
}

OcclusionQueryObject::~OcclusionQueryObject() {
    for (SubResult& s : slots) gslDeleteObject(s.sync);
}

void OcclusionQueryObject::Gather(gsCtx* c, uint32_t index) {
    uint32_t done = 0;
    // The count may be read only after the slot's fence has passed. The slot must have been
    // stopped: a sync query that is still running returns without waiting.
    slots[index].sync->GetResult(c, &done);
    total += static_cast<uint32_t>(c->funcs.renderState.hwlQueryGetResult(c->CurrentHwl(), hwQuery, index));
    // Clearing the flag keeps the same sub-count from being added to the total twice.
    slots[index].active = 0;
}

uint32_t OcclusionQueryObject::Begin(gsCtx* c) {
    for (SubResult& s : slots) {
        uint32_t done = 0;
        // Leftover sub-counts are waited for but not added, so the GPU is done with their slots
        // before they are reused.
        if (s.active) s.sync->GetResult(c, &done);
        s.active = 0;
    }
    total = 0;
    // StartSlot advances before use, so the first sub-count lands in slot 1, not 0.
    slot = 0;
    ctx = c;
    // The hardware query and its memory are kept across runs; only the first Begin, or one after
    // ReleaseMemory, makes them.
    if (!hwQuery) {
        uint32_t size = 0, alignment = 0;
        c->funcs.renderState.hwlQueryGetResultSize(c->CurrentHwl(), GS_OCCLUSION_SLOTS, &size, &alignment);
        if (!MakeResultMemory(c, size, alignment, &resultNode, &resultView)) return 2;
        uint8_t* cpu = nullptr;
        const HwlMemRef ref = LocationOf(c, resultNode, &cpu, resultView);
        hwQuery = c->funcs.renderState.hwlQueryCreate(&ref, cpu);
        if (!hwQuery) {
            // Undone completely, so that a later Begin can try again from the start.
            FreeResultMemory(c, &resultNode, &resultView);
            return 2;
        }
    }
    StartSlot(c);
    running = 1;
    return 0;
}

// The record B of each frame-buffer block of the current render state: the targets whose counting
// a sub-count turns on and off.
static uint32_t QueryTargets(const gsCtx* c, void** out, uint32_t room) {
    const FrameBufferObject* fb = c->renderState ? c->renderState->frameBuffer : nullptr;
    if (!fb || !fb->records) return 0;
    uint32_t n = 0;
    // Takes the first of each block's HWL_FB_ITEM_RECORDS consecutive records and stops at room,
    // which bounds the caller's array.
    for (uint32_t a = 0; a < fb->blockCount && n < room; ++a) out[n++] = fb->records[a * HWL_FB_ITEM_RECORDS];
    return n;
}

void OcclusionQueryObject::StartSlot(gsCtx* c) {
    // Slots go 1 to 7, then 0, then 1 again. A ninth sub-count thus meets slot 1 still active and
    // has its count moved into total first.
    slot = (slot + 1) % GS_OCCLUSION_SLOTS;
    // A slot still holding an earlier sub-count is gathered before it is reused.
    if (slots[slot].active) Gather(c, slot);
    slots[slot].active = 1;
    slots[slot].sync->Begin(c);
    void* targets[kQueryTargetRoom];
    const uint32_t n = QueryTargets(c, targets, kQueryTargetRoom);
    c->funcs.renderState.hwlQueryBegin(c->CurrentHwl(), hwQuery, slot, n, n ? targets : nullptr);
}

void OcclusionQueryObject::StopSlot(gsCtx* c) {
    void* targets[kQueryTargetRoom];
    const uint32_t n = QueryTargets(c, targets, kQueryTargetRoom);
    // The targets are looked up again, not remembered from StartSlot: a frame buffer swapped in
    // between would end counting on other targets than it began on.
    c->funcs.renderState.hwlQueryEnd(c->CurrentHwl(), hwQuery, n, n ? targets : nullptr);
    slots[slot].sync->End(c);
    // Added after the end commands, so the submission that fills in this stamp also carries them.
    c->AddPendingTimeStamp(slots[slot].sync->stamp);
    pollCount = 0;
}

void OcclusionQueryObject::End(gsCtx* c) {
    if (!running) return;
    StopSlot(c);
    running = 0;
}

void OcclusionQueryObject::Suspend(gsCtx* c) {
    if (!running) return;
    // While running is 0, a nested Suspend, Resume or End returns at once, so the slot cannot be
    // stopped twice. It is set back to 1 because the query itself goes on.
    running = 0;
    StopSlot(c);
    running = 1;
}

void OcclusionQueryObject::Resume(gsCtx* c) {
    if (!running) return;
    // StartSlot may gather an old slot and flush on the way; running at 0 makes any Suspend or
    // Resume reached from there do nothing.
    running = 0;
    StartSlot(c);
    running = 1;
}

uint32_t OcclusionQueryObject::IsResultReady(gsCtx* c) {
    // Polls one to five see 0 to 4 and pass; the sixth sees 5, flushes and starts over. Without
    // this, a caller that only polls could wait on commands never submitted.
    if (pollCount++ > kPollsPerFlush) {
        c->FlushAny();
        pollCount = 0;
    }
    bool any = false;
    for (SubResult& s : slots) {
        if (!s.active) continue;
        if (!s.sync->IsResultReady(c)) return 0;
        any = true;
    }
    // With no active slot the answer is 0, which is also the case once GetResult has gathered them
    // all.
    return any ? 1 : 0;
}

void OcclusionQueryObject::GetResult(gsCtx* c, uint32_t* out) {
    // Gathered slots become inactive while total stays, so a repeated call returns the same sum
    // until the next Begin.
    for (uint32_t i = 0; i < GS_OCCLUSION_SLOTS; ++i)
        if (slots[i].active) Gather(c, i);
    *out = total;
}

void OcclusionQueryObject::ReleaseMemory(gsCtx* c) {
    uint32_t scratch = 0;
    // Waits for outstanding sub-counts while the hardware query that reads them still exists.
    GetResult(c, &scratch);
    if (!hwQuery) return;
    c->funcs.renderState.hwlQueryDestroy(hwQuery);
    hwQuery = nullptr;
    FreeResultMemory(c, &resultNode, &resultView);
}

// --- Performance ---

PerformanceQueryObject::PerformanceQueryObject(QueryObjectTimeStamp* s) : QueryObject(GS_QUERY_PERFORMANCE, s) {
    // All bytes 0xFF make each 32-bit selector -1, so a new query requests no counters.
    std::memset(request, 0xFF, sizeof request);
    stamp->active = 0;
}

bool PerformanceQueryObject::MakeCounter(gsCtx* c) {
    const HwlCounterFuncs& f = c->funcs.counter;
    if (!f.hwlCounterGetInfo || !f.hwlCounterCreate) return false;
    uint32_t size = 0, alignment = 0;
    f.hwlCounterGetInfo(c->CurrentHwl(), GS_COUNTER_SELECTORS, &size, &alignment);
    // A failure from here on leaves cleanup to Create, which calls ReleaseMemory.
    if (!MakeResultMemory(c, size, alignment, &resultNode, &resultView)) return false;
    uint8_t* cpu = nullptr;
    const HwlMemRef ref = LocationOf(c, resultNode, &cpu, resultView);
    counter = f.hwlCounterCreate(c->CurrentHwl(), request, &layoutNeeded, &ref, cpu);
    return counter != nullptr;
}

uint32_t PerformanceQueryObject::Begin(gsCtx* c) {
    // Sized for the largest result, one word for every selector.
    uint32_t scratch[GS_COUNTER_SELECTORS];
    GetResult(c, scratch);
    stamp->active = 1;
    stamp->submitted = 0;
    ctx = c;
    if (hasResult) GetResult(c, scratch);
    if (!resultView || !counter) return 2;
    std::memset(accumulators, 0, sizeof accumulators);
    const HwlCounterFuncs& f = c->funcs.counter;
    // Rewrites layoutNeeded for the current selectors; End and Collect rely on that value to
    // decide whether to sample and read.
    if (!f.hwlCounterReconfigure(c->CurrentHwl(), counter, request, &layoutNeeded)) return 1;
    if (layoutNeeded) f.hwlCounterLayout(c->CurrentHwl(), counter);
    f.hwlCounterProgram(c->CurrentHwl(), counter);
    return 0;
}

void PerformanceQueryObject::End(gsCtx* c) {
    if (!counter) return;
    stamp->active = 0;
    if (layoutNeeded) c->funcs.counter.hwlCounterSample(c->CurrentHwl(), counter);
    // Set even when nothing was sampled; the accumulators then stay at the zeros Begin wrote.
    hasResult = 1;
}

uint32_t PerformanceQueryObject::IsResultReady(gsCtx* c) {
    if (!hasResult || !counter || !stamp->submitted) return 0;
    return QueryObject::IsResultReady(c);
}

bool PerformanceQueryObject::Collect(gsCtx* c) {
    if (!hasResult || !counter) return false;
    uint32_t done = 0;
    // The qualified call takes the base class's fence wait; the override would come straight back
    // into Collect.
    QueryObject::GetResult(c, &done);
    if (layoutNeeded) {
        uint64_t values[GS_COUNTER_SELECTORS] = {};
        c->funcs.counter.hwlCounterRead(c->CurrentHwl(), counter, values);
        for (uint32_t i = 0; i < GS_COUNTER_SELECTORS; ++i) accumulators[i] += values[i];
    }
    // A result can be taken once: a second GetResult or GetResult64 in the same run writes a
    // single 0.
    hasResult = 0;
    return true;
}

void PerformanceQueryObject::GetResult(gsCtx* c, uint32_t* out) {
    if (!Collect(c)) {
        out[0] = 0;
        return;
    }
    // Values are packed: requests {5, -1, 9} followed by -1s write accumulators[0] and
    // accumulators[2] to out[0] and out[1]. Only the low 32 bits survive here.
    for (uint32_t i = 0; i < GS_COUNTER_SELECTORS; ++i)
        if (request[i] != -1) *out++ = static_cast<uint32_t>(accumulators[i]);
}

void PerformanceQueryObject::GetResult64(gsCtx* c, uint64_t* out) {
    if (!Collect(c)) {
        out[0] = 0;
        return;
    }
    for (uint32_t i = 0; i < GS_COUNTER_SELECTORS; ++i)
        if (request[i] != -1) *out++ = accumulators[i];
}

void PerformanceQueryObject::ReleaseMemory(gsCtx* c) {
    // Also handles a query whose counter was never made. Begin does not rebuild either part, so it
    // returns 2 from here on.
    if (counter) c->funcs.counter.hwlCounterDestroy(counter);
    counter = nullptr;
    if (resultNode) FreeResultMemory(c, &resultNode, &resultView);
}

// --- The context's end of a query ---

void gsCtx::EndQuery(QueryObject* query) {
    if (!query) return;
    // An ended query is no longer the one that state blocks and submissions suspend and resume.
    if (query->type == GS_QUERY_PERFORMANCE) {
        if (perfQuery == query) perfQuery = nullptr;
    } else if (renderState && query->type < GS_QUERY_SLOTS && renderState->queries[query->type] == query) {
        renderState->queries[query->type] = nullptr;
    }
    // Runs before the stamp is made pending, so the submission that takes the stamp includes the
    // query's closing commands.
    query->End(this);
    // A GPU sync query orders GPUs; nothing waits for its submission.
    if (query->type != GS_QUERY_GPU_SYNC) AddPendingTimeStamp(query->stamp);
}
