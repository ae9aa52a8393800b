// The graphics-service context: the command streams the hardware layer writes into (the main stream and,
// when the adaptor has a DMA ring, the DMA-engine stream), its own copy of the adaptor's hardware function
// table through which every hardware entry is called, the hardware context block, and the lists of
// allocations and time stamps that wait for the next submission. Flushing, fence waits and submission
// are in flush.cpp and cmd_submit.cpp. A context is used by one thread at a time.
#pragma once

#include <cstdint>

#include "gsl/adaptor.h"
#include "gsl/ctx_state.h"
#include "gsl/gsl_object.h"
#include "gsl/program_object.h"
#include "hwl/cmd_buf.h"
#include "kmd/os_adapter_record.h"

class RenderStateObject;  // render_state.h
class QueryObject;        // the bound performance query
class TextureResourceObject;
class TextureSamplerObject;
class ConstantBufferObject;
namespace gsl {
class MemObject;
struct gsMemDesc;
}  // namespace gsl

// Storage that the kernel-mode interface handed out for the next buffer of a stream.
struct gsCmdStorage {
    void* buffer;
    uint32_t capacity;       // bytes
    HwlReloc* relocs;
    uint32_t relocCapacity;  // entries
};

class gsCmdBuffer : public GSLObject {
public:
    gsCmdStorage storage{};
    HwlCmdBuf* hwl = nullptr;
    float fillFraction = 1.0f;  // share of the capacity the next bind uses; grows back to 1.0
    // Main stream only: the current render target.
    uint8_t onScreen = 0;
    uint8_t targetKindA = 0;    // submit flag 0x08 on an on-screen target
    uint8_t targetKindB = 0;    // submit flag 0x20
    uint32_t targetWord = 0;
};

class QueryObjectTimeStamp;

// A stamp's place in its context's list of pending stamps. The node lives in the stamp, so that
// queuing a stamp (every run and copy does) allocates nothing; a stamp is queued at most once, the
// list holding one reference for it.
struct gsPendingStampNode {
    QueryObjectTimeStamp* next = nullptr;
    QueryObjectTimeStamp* prev = nullptr;
    bool queued = false;
};

// What a query learns of the submission that carried its commands. Shared by the query and the
// context's pending list, each holding a reference; the last Release destroys it.
class QueryObjectTimeStamp : public GSLObject {
public:
    // Null when the heap fails; the caller holds no reference yet.
    static QueryObjectTimeStamp* Create();
    void AddRef() { ++refCount; }
    void Release();

    uint32_t refCount = 0;
    uint32_t submitted = 0;  // 1 once the commands up to the query's end went out
    uint32_t active = 1;     // 1 between Begin and End
    uint64_t fence = 0;      // the OS-layer fence of that submission
    uint64_t dmaStamp = 0;   // the DMA-engine stamp of that submission
    gsPendingStampNode pending;
};

// Host-visible memory that uploads go through: a pool sub-allocated linearly and replaced when full, and
// a one-off allocation for a request larger than the pool. The context owns both.
struct gsStagingPool {
    OsTrackerNode* pool = nullptr;
    OsTrackerNode* poolView = nullptr;
    OsTrackerNode* oneOff = nullptr;
    OsTrackerNode* oneOffView = nullptr;
    OsAllocInfo poolInfo{};   // of `pool`, cached when it was made
    uint64_t used = 0x10000;  // full, so that the first request makes the pool
    uint64_t capacity = 0x10000;
    OsTrackerNode* requestNode = nullptr;  // the current request's allocation
    uint64_t requestOffset = 0;
    uint64_t requestLength = 0;
};

// A piece of staging memory: where the GPU finds it and where the CPU writes it (null: none was had).
struct gsStagingRequest {
    HwlMemRef location;
    uint8_t* cpu;
};

// Marks of copy synchronisation already issued (GSL_DIRTY_COPY_SYNC, GSL_DIRTY_DMA_PENDING,
// GSL_DIRTY_DMA_COPY_SYNC, GSL_DIRTY_DMA_LINEAR_SYNC) are bits of the current render state's dirty
// word (gsCtx::CopySyncMarks): a draw takes them as its syncs, a state-block opening clears all but
// the pending DMA work. Without a render state they live in gsCtx::copySync.

// Sync flags of the copy paths.
enum : uint32_t {
    GS_SYNC_COPY_FLUSH = 0x8000,
    GS_SYNC_DMA_BEFORE = 0x811F,
    GS_SYNC_DMA_DRAIN = 0x20000,
    GS_SYNC_DWORD_COPY = 0x40000,
};

// Status bits that submissions collect.
enum : uint8_t {
    GS_STATUS_WINDOW = 0x01,
    GS_STATUS_LOST = 0x02,      // the target is gone: later submissions hide their draws
    GS_STATUS_REMAP = 0x04,
    GS_STATUS_DISPLAYS = 0x08,
    GS_STATUS_MARK = 0x10,
};

// Re-patch reasons handed to the hardware layer's stream walker.
enum : uint32_t {
    GS_REPATCH_ADDRESSES = 0x01,
    GS_REPATCH_PLACEHOLDERS = 0x02,
    GS_REPATCH_NOP_DRAWS = 0x04,
    GS_REPATCH_RESIZE = 0x08,
    GS_REPATCH_MARK = 0x10,
    GS_REPATCH_DMA = 0x25,
};

// A refused submission is tried this many times in all before its buffer is given up.
constexpr uint32_t GS_SUBMIT_ATTEMPTS = 16;
constexpr uint32_t GS_MAX_DISPLAYS = 4;
constexpr uint32_t GS_STATE_SWITCH_LIMIT = 2000;
constexpr uint32_t GS_SYNC_BEFORE_DMA_RELEASE = 0x20000;
constexpr uint32_t GS_ALLOC_KIND_RESERVED = 27;
constexpr uint32_t GS_ALLOC_KIND_RETRY = 16;
constexpr uint32_t GS_MEMORY_OBJECT_ALLOCS = 4;

// n / d for the counts a draw is made of: they almost always fit 32 bits, where the division is one
// instruction instead of a call of the 64-bit routine.
inline uint64_t gsDivideCount(uint64_t n, uint32_t d) {
    return n >> 32 == 0 ? static_cast<uint32_t>(n) / d : n / d;
}

class gsCtx : public GSLObject {
public:
    explicit gsCtx(gsAdaptor* adaptor);
    // Destroys the hardware context block and frees what the deferred-free list still holds. Run
    // DestroyCommandStreams first.
    ~gsCtx() override;
    gsCtx(const gsCtx&) = delete;
    gsCtx& operator=(const gsCtx&) = delete;

    // A context with its streams open and its first buffer bound, or null (no kernel-mode queue, no
    // hardware context block or command-buffer record, or the heap failed).
    static gsCtx* Create(gsAdaptor* adaptor);
    // Final flushes and release of the streams; the caller deletes the context afterwards.
    void DestroyCommandStreams();
    // Deletes a context made by Create (DestroyCommandStreams, then the object). Null is ignored.
    static void Destroy(gsCtx* ctx);

    void StartCommandBuffer();
    void PrepareCommandBuffer();
    void SetRenderState(RenderStateObject* state);
    void FinishStateBlock();

    // --- Program caches (program_object.cpp) ---
    void InitProgramCaches();
    // The next code slot of `cache` for a program of sizes A and B; the cache starts over at slot 1
    // after slot 31 and when the offsets would pass its limits.
    uint32_t AllocProgramSlot(gsProgramCache* cache, uint32_t sizeA, uint32_t sizeB, ProgramObject* program);
    // The hardware context hardware entries are called with: the current render state's, else the
    // context's own block.
    HwlContext* CurrentHwl() const;
    // The word that holds the copy-sync marks: the current render state's dirty word, else copySync.
    uint32_t& CopySyncMarks();

    // --- State blocks (render_state.cpp); the current render state must be set ---
    // Attaches the current render state's hardware context to the command buffers and arms its dirty
    // word; 1 when the context's software-vertex flag changed.
    uint32_t OpenStateBlock(RenderStateObject* previous, HwlSubmitCallback flush);
    void ResetValidation(RenderStateObject* previous);
    // `countExceeded`: more than GS_STATE_SWITCH_LIMIT switches were counted.
    void CloseStateBlock(bool countExceeded);
    void AttachThirdStream(HwlCmdBuf* stream, HwlSubmitCallback flush);
    // Flushes when the frame buffer's primary surface differs in target kind from the one the main
    // stream was written for, and remembers the new kind.
    void CheckPrimarySurface();
    // Flushes, then hands the window to the kernel-mode interface: 1 when it took it.
    uint32_t SetWindow();
    // Takes a reference on `stamp` until the next submission stamps it.
    void AddPendingTimeStamp(QueryObjectTimeStamp* stamp);
    // Ends `query` and, but for a GPU sync query, waits for the next submission's stamp (query_object.cpp).
    void EndQuery(QueryObject* query);
    // Drops the list's references and frees its nodes; head and tail end cleared.
    void ReleaseTimeStampList(QueryObjectTimeStamp** head, QueryObjectTimeStamp** tail);
    // Copies `count` bytes from the start of `source` to the start of `destination` on the GPU.
    void CopyMemory(gsl::MemObject* destination, gsl::MemObject* source, uint32_t count);
    // Staging memory of `bytes` aligned to `alignment` (mem_staging.cpp); the request holds until
    // ReleaseStaging. A request without CPU address means none could be had.
    gsStagingRequest AcquireStaging(uint64_t bytes, uint32_t alignment);
    void ReleaseStaging();
    // Frees the views and allocations of `pool`; at context teardown.
    void ReleaseStagingPool(gsStagingPool* pool);
    // Queues an allocation to be released behind the next submission's fence; false when the heap
    // refused room (the context is then flushed and the allocation released behind that flush's fence).
    bool DeferFree(OsTrackerNode* allocation);
    // Memory objects (mem_object.cpp): a buffer of `width` elements, or null; destroying queues the
    // object's allocation behind the next submission, then deletes it. Null is ignored.
    gsl::MemObject* CreateMemObject(uint32_t format, uint32_t width, const gsl::gsMemDesc& desc);
    void DestroyMemObject(gsl::MemObject* obj);
    // Property queries (ctx_properties.cpp): writes the answer of `id` to `out` (room for
    // GS_VALUE_MAX_WORDS words) and returns the number of words written; unknown ids and ids without an
    // answer leave `out` as it was and return 0.
    uint32_t GetValue(uint32_t id, uint32_t* out);

    // --- Flushing and waits (flush.cpp) ---
    bool HasDmaRing() const { return dmaContext != nullptr; }
    void Flush();
    void FlushWithDma();
    // The context's flush routine, as every caller must choose it.
    void FlushAny() { HasDmaRing() ? FlushWithDma() : Flush(); }
    // Submit callback of the hardware layer: arg is the gsCtx.
    static void FlushCallback(void* arg);
    void FlushAndWait();
    void WaitDmaStamp(uint32_t low, uint32_t high);
    uint32_t IsDmaStampRetired(uint32_t low, uint32_t high) const;
    OsTrackerNode* AllocateWithRetry(uint32_t size, uint32_t flags, uint32_t alignment, const uint32_t* domain);

    // --- Submission (cmd_submit.cpp) ---
    // Submits the finished main buffer; `next` receives the storage for the next buffer (the current
    // storage again when the buffer had to be given up). False when the kernel refused it every time.
    bool SubmitMainBuffer(uint32_t display, uint32_t bytes, uint32_t relocs, gsCmdStorage* next, uint8_t* status,
                          bool withDeferred);
    void RepatchCommandBuffer(HwlCmdBuf* buf, uint32_t reasons, uint32_t display);
    void SubmitDmaBuffer();
    // Submits the DMA buffer and takes fresh DMA storage; false when the kernel refused it every time
    // (the last DMA stamp then goes back to previousStamp, as the refused buffer's stamp never comes).
    bool AcquireDmaBuffer(uint32_t bytes, uint32_t relocs, uint64_t previousStamp);

    // --- Context state and validated draws (ctx_state.cpp, derived_state.cpp, validation.cpp) ---
    void SetState(uint32_t id, uint32_t value);
    void SetCullFaceDefault();
    void SetFrontFaceDefault();
    void SetLogicOpDefault();
    void SetShadeModelDefault();
    void SetStencilFuncDefault();
    void SetStencilOpDefault();
    void SetBlendEquationDefault();
    void SetLineStippleDefault();
    void SetPolygonModeDefaults();
    void SetDepthMask(uint32_t enable);
    void SetPolygonOffset(float factor, float units);
    void SetBlendColor(float r, float g, float b, float a);
    void SetPointSizeLimit(float value, uint32_t index);
    void SetPointSizeMax(float value);
    void SetPointSize(float width, float height);
    void SetTexCoordRange(const float pair[2], uint32_t index, uint32_t kind);
    void SetViewport(float x, float y, float width, float height);
    void SetScissor(int32_t x, int32_t y, int32_t width, int32_t height);
    void SetProgram(uint32_t stage, gsProgramBinding* binding);
    void SetTextureResource(uint32_t stage, uint32_t slot, TextureResourceObject* resource);
    uint32_t SetTextureMemory(TextureResourceObject* resource, gsl::MemObject* memory, uint32_t stage);
    void SetSamplerParameter(TextureSamplerObject* sampler, uint32_t stage, uint32_t parameter, const float* values);
    void SetConstantBuffer(uint32_t stage, uint32_t slot, ConstantBufferObject* buffer);
    // Validates every dirty group, then draws: the draw entry's result (0 when it has none).
    uint64_t Draw(uint32_t primitive, uint32_t count, uint32_t instances);
    void Validate(uint32_t primitive);
    void UpdateScissor();
    void UpdateViewport();
    // The same for a frame buffer whose primary surface `p` the caller looked up (never null).
    void UpdateScissorOn(const gsl::MemObject* p);
    void UpdateViewportOn(const gsl::MemObject* p);
    void UpdateBlendFunc();
    void UpdateAlphaFunc();
    void UpdatePointSize();
    void UpdateGuardBand();
    void UpdateDepthControl(uint32_t primitive);
    void UpdateHiZ();
    // Returns the frame buffer's primary surface it worked on (null without a frame buffer), so
    // that the rest of the validation pass need not look it up again.
    const gsl::MemObject* UpdateFrameBufferState();
    void BuildTextureList(uint32_t stage);
    void BuildSamplerList(uint32_t stage);
    // The masked texture-unit path of stage 0 or 1: the changed units bound to the stage go to
    // hwlSetTextureResourcesMasked.
    void EmitTextureUnits(uint32_t stage);
    void BindConstantBuffers(uint32_t stage, uint32_t syncFlags);
    void EmitVertexStreams(uint32_t mask);
    void ResetVertexStreams(uint32_t mask);
    // Capture callback of the command buffer: arg is the gsCtx; the words go to the current render
    // state's capture buffer.
    static void CaptureCommandWords(void* arg, uint32_t* words, uint32_t n, HwlReloc* relocs, uint32_t relocCount);
    // 1 when `obj` (null unbinds) can serve as the binding's constant buffer and was bound, else 0.
    uint32_t SetConstantBufferMemory(gsl::MemObject* obj, uint32_t stage, ConstantBufferObject* binding);
    void* MapMemory(gsl::MemObject* memory, uint32_t mode);
    uint32_t UnmapMemory(gsl::MemObject* memory);
    void SetDeviceMask(uint32_t mask);
    uint32_t deviceMask = 0;

    RenderStateObject* renderState = nullptr;
    OsTrackerNode* reservedAlloc = nullptr;
    HwlMemRef reservedDesc{};
    uint32_t reservedEngineNode = 0;
    const HwlCaps* caps;
    gsAdaptor* adaptor;
    const gsOpenParams* openParams;
    const AdapterSettings* settings;
    gsCmdBuffer mainStream;
    gsCmdBuffer dmaStream;
    int32_t dmaStartRoom = 0;
    uint32_t window = 0;                   // always 0
    OsContextHandle* queue = nullptr;
    OsContextHandleEx* dmaContext = nullptr;
    uint32_t engineNode = 0;
    uint64_t lastFence = 0;
    uint64_t lastDmaStamp = 0;
    uint64_t lastWaitedDmaStamp = 0;
    uint32_t descriptorByte = 0;
    uint32_t displayCount = 0;
    uint32_t displayMasks[2] = {};
    uint32_t stateSwitchCounter = 0;
    uint8_t statusByte = 0;
    int32_t clientRect[4] = {};
    uint32_t featureFlags = 0;             // bits read by memory objects and context state
    uint32_t displayWords[2] = {};         // from a status-6 submission
    HwlFuncTable funcs;
    OsTrackerNode** deferredItems = nullptr;
    uint32_t deferredCapacity = 0;
    uint32_t deferredCount = 0;
    QueryObjectTimeStamp* pendingHead = nullptr;
    QueryObjectTimeStamp* pendingTail = nullptr;
    QueryObject* perfQuery = nullptr;
    HwlContext* hwlContext = nullptr;
    uint32_t prepared = 0;
    gsProgramCache programCaches[5] = {};
    uint32_t resultBlockCleared = 0;       // the result block is cleared once per context
    OsTrackerNode* memoryObjectAllocs[GS_MEMORY_OBJECT_ALLOCS] = {};
    uint32_t lostSubmissions = 0;          // buffers the kernel refused on every attempt
    // Submissions (main and DMA buffers) finished, accepted or refused, and which of the last 64 were
    // refused (bit 0 the latest): tells a caller whether the buffer carrying its work got through.
    uint32_t finishedSubmissions = 0;
    uint64_t refusedHistory = 0;
    void NoteSubmission(bool refused) {
        ++finishedSubmissions;
        refusedHistory = (refusedHistory << 1) | (refused ? 1u : 0u);
    }
    // Whether one of the `span` submissions that finished first after `finishedBefore` was refused
    // (false when they are not all finished yet, or too long ago to tell).
    bool RefusedAfter(uint32_t finishedBefore, uint32_t span) const {
        const uint32_t since = finishedSubmissions - finishedBefore;
        for (uint32_t k = 1; k <= span && k <= since; ++k)
            if (since - k < 64 && (refusedHistory >> (since - k) & 1)) return true;
        return false;
    }
    gsStagingPool stagingPool;
    uint32_t copySync = 0;                 // copy-sync marks while no render state is current

private:
    bool CreateCommandStreams();
    void ComputeFeatureFlags();
    void ReattachRenderState(RenderStateObject* previous);
    const HwlMemRef* ResultBlock() const;
    void ClearResultBlockOnce(RenderStateObject* r);
    void ReleaseDeferred();
    // Marks the displays (of the first n) that the primary surface of a shared target lies wholly
    // outside of.
    void MarkOffScreenDisplays(uint32_t n, bool* offScreen);
    void SubmitStep(uint32_t bytes, uint32_t relocs, gsCmdStorage* next);
    void WaitMainFence();
};
