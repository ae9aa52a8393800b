/*
 * Opens a hardware context with its two program state blocks, its rings and its built-in programs,
 * then draws runs on it and answers event, flush and function queries. Pixel, parameter and
 * compute runs share the run block, and runMode together with the block's current program records
 * what the context has set, so that a run can skip state that is already in place. A run brackets
 * its draws with Begin and End of the shader ring, and the id from End becomes the event that
 * rtIsEventDone resolves later. rtGetFuncInfo has to be called for a compute function before
 * rtRunCompute, which takes the group size and the init-run state from what it stored.
 */
#include "rt/backend_context.h"

#include <cstring>

#include "gsl/frame_buffer_object.h"
#include "gsl/gs_ctx.h"
#include "gsl/mem_object.h"
#include "gsl/program_object.h"
#include "gsl/query_object.h"
#include "gsl/render_state.h"
#include "gsl/mem_variants.h"
#include "kmd/chip_type.h"
#include "rt/api_config.h"
#include "rt/backend_resources.h"
#include "rt/builtin_images.h"
#include "rt/image_info.h"

ApiConfig rtApiConfig = kApiConfigDefaults;

namespace {

// Built-in image slots.
enum : uint32_t {
    // The vertex and fetch programs go in pairs: the run block loads ONE, the copy block TWO, and
    // parameter runs use NINE, which matches the nine vertex streams they bind.
    KERNEL_VERTEX_ONE = 0,
    KERNEL_VERTEX_TWO = 1,
    KERNEL_VERTEX_NINE = 2,
    KERNEL_FETCH_ONE = 3,
    KERNEL_FETCH_TWO = 4,
    KERNEL_FETCH_NINE = 5,
    KERNEL_PIXEL_COPY = 6,
    KERNEL_SHARED_INIT = 7,
};

constexpr uint32_t kRunBlock = 0;
constexpr uint32_t kCopyBlock = 1;
constexpr float kRunPointSize = 8192.0f;
constexpr uint32_t kPrimitiveRect = 0;  // also the primitive of dispatches
constexpr uint32_t kPrimitiveTriangles = 11;
constexpr uint32_t kTextureCacheRegister = 0x2582;
constexpr int32_t kTextureCacheBase = 512;
constexpr uint32_t kValueInitCount = 174;
// The results of these two GetValue ids are multiplied to give the group size of the init run.
constexpr uint32_t kValueInitThreads = 173;
constexpr uint32_t kValueWords = 16;
constexpr uint32_t kStreamBytes = 64;  // four float4 vertices
// One position stream and eight parameter streams. At 64 bytes a stream, a parameter run fills 9 x
// 64 = 576 bytes, so a vertex slot must hold at least that much.
constexpr uint32_t kParamsStreams = 9;
constexpr uint32_t kInitStoreElements = 16;
constexpr gslSurfaceFormat kInitStoreFormat = 46;  // four 32-bit floats
constexpr uint32_t kTypeBuffer1D = 16;
constexpr uint32_t kDomainRemote = 0;
constexpr uint32_t kAllBits = 0xFFFFFFFFu;

// False when the target has no image in that slot or the binding was not created; the block is
// then left untouched.
bool LoadBuiltin(gsCtx* ctx, uint32_t target, ProgramStateBlock* block, gsProgramBinding* binding, uint32_t kind,
                 uint32_t slot) {
    const void* image = rtBuiltinImage(target, slot);
    if (!image || !binding) return false;
    return rtLoadProgramObject(kind, block, ctx, binding, image, rtBuiltinImageValue(target, slot));
}

bool LoadBuiltin(BackendContext* c, ProgramStateBlock* block, gsProgramBinding* binding, uint32_t kind,
                 uint32_t slot) {
    return LoadBuiltin(c->ctx, c->target, block, binding, kind, slot);
}

// A texture-cache setting changed since the last pixel or compute run goes to the hardware layer once.
void ApplyPendingConfig(BackendContext* c) {
    if (!rtApiConfig.textureCacheDirty) return;
    gsCtx* ctx = c->ctx;
    // The register receives the setting plus the base: a value of 3 is sent as 515.
    ctx->funcs.cmdBuf.hwlCmdBufReserved34(ctx->CurrentHwl(), kTextureCacheRegister,
                                          static_cast<uint32_t>(rtApiConfig.textureCacheValue + kTextureCacheBase), 1);
    rtApiConfig.textureCacheDirty = 0;
}

// Undoes what rtRunCompute switched on. It leaves runMode as it is, because rtRunPixel still has
// to see the old mode to know that its vertex and fetch programs must be set again; the caller
// then records the new mode.
void LeaveComputeMode(BackendContext* c) {
    if (c->runMode != RUN_MODE_COMPUTE) return;
    c->blocks[kRunBlock].computeFlag = 0;
    c->ctx->SetState(GSL_STATE_RESOURCE_SPLIT, 0);
}

// Fragment and compute programs share the one `current` field, so a compute run between two runs
// of the same pixel function causes that function to be set again.
void MakeCurrent(BackendContext* c, gsProgramBinding* program, uint32_t stage) {
    ProgramStateBlock& b = c->blocks[kRunBlock];
    if (b.current == program) return;
    b.current = program;
    c->ctx->SetProgram(stage, program);
}

void SetScissor(gsCtx* ctx, const KIVRect* r) {
    ctx->SetScissor(static_cast<int32_t>(r->x), static_cast<int32_t>(r->y), static_cast<int32_t>(r->width),
                    static_cast<int32_t>(r->height));
}

// Leaves both blocks open or neither, so that on failure the caller has just the context to
// destroy.
bool OpenBlocks(BackendContext* c) {
    if (!c->blocks[kCopyBlock].Open(c->ctx)) return false;
    if (c->blocks[kRunBlock].Open(c->ctx)) return true;
    c->blocks[kCopyBlock].Close(c->ctx);
    return false;
}

void LoadCopyBlock(BackendContext* c) { rtLoadCopyPrograms(&c->blocks[kCopyBlock], c->ctx, c->target); }

void LoadRunBlock(BackendContext* c) {
    gsCtx* ctx = c->ctx;
    ProgramStateBlock& b = c->blocks[kRunBlock];
    ctx->SetRenderState(b.renderState);
    LoadBuiltin(c, &b, b.fetch, PROGRAM_FETCH, KERNEL_FETCH_ONE);
    LoadBuiltin(c, &b, b.vertex, PROGRAM_VERTEX, KERNEL_VERTEX_ONE);
    // The parameter pair is loaded here but not set on the context; rtRunWithParams does that when
    // it needs it.
    c->paramsVertex = gsProgramBinding::Create(GS_PROGRAM_VERTEX, ctx);
    c->paramsFetch = gsProgramBinding::Create(GS_PROGRAM_FETCH, ctx);
    LoadBuiltin(c, &b, c->paramsVertex, PROGRAM_VERTEX, KERNEL_VERTEX_NINE);
    LoadBuiltin(c, &b, c->paramsFetch, PROGRAM_FETCH, KERNEL_FETCH_NINE);
    // This is the pair that pixel mode expects. rtOpenContext records RUN_MODE_PIXEL afterwards,
    // so the first pixel run does not set it again.
    ctx->SetProgram(GS_PROGRAM_FETCH, b.fetch);
    ctx->SetProgram(GS_PROGRAM_VERTEX, b.vertex);
    b.renderState->runFlag = 1;
    ctx->UpdateScissor();
    ctx->SetPointSize(kRunPointSize, kRunPointSize);
    // Written once and then shared by rectangle-primitive and compute runs, which take no slot
    // from the ring. (0, 0) is the centre of the target in normalised device coordinates.
    float* v = c->vertexRing.singleCpu;
    rtSetVertex(v, 0.0f, 0.0f);
    rtDumpRingMemory(c->vertexRing.single, 4 * sizeof(float), v);
}

// Targets 4-7 carry the shared-register initialisation program.
void MakeInitRun(BackendContext* c) {
    // On other targets the binding and the store stay null, which is how rtGetFuncInfo knows not
    // to arm the init run.
    if (c->target < 4 || c->target > 7) return;
    gsCtx* ctx = c->ctx;
    c->initBinding = gsProgramBinding::Create(GS_PROGRAM_COMPUTE, ctx);
    LoadBuiltin(c, &c->blocks[kRunBlock], c->initBinding, PROGRAM_COMPUTE, KERNEL_SHARED_INIT);
    c->initStore = ctx->CreateMemObject(kInitStoreFormat, kInitStoreElements, rtInitMemDesc(kTypeBuffer1D, kDomainRemote, 0));
}

// Everything here is released through the context, so the context goes last. It also serves an
// open that failed at the rings, when the parameter and init bindings are still null from the
// constructor.
void ReleaseAll(BackendContext* c) {
    gsCtx* ctx = c->ctx;
    c->shaderRing.Destroy(ctx);
    c->dmaRing.Destroy(ctx);
    c->vertexRing.Destroy(ctx);
    c->blocks[kRunBlock].Close(ctx);
    c->blocks[kCopyBlock].Close(ctx);
    gsProgramBinding::Destroy(c->paramsVertex, ctx);
    gsProgramBinding::Destroy(c->paramsFetch, ctx);
    gsProgramBinding::Destroy(c->initBinding, ctx);
    ctx->DestroyMemObject(c->initStore);
    c->paramsVertex = c->paramsFetch = c->initBinding = nullptr;
    c->initStore = nullptr;
    gsCtx::Destroy(ctx);
    // A null context marks the record as closed, which makes a second rtCloseContext do nothing.
    c->ctx = nullptr;
}

// Engine 1 is the shader ring, the number that the runs here put in their events; any other number
// selects the DMA ring.
EventRing& RingOf(BackendContext* c, uint32_t engine) { return engine == 1 ? c->shaderRing : c->dmaRing; }

// Functions are loaded against the run block, since that is the block that later draws them.
bool BackendLoad(void* context, void* binding, uint32_t kind, const void* image, uint32_t size) {
    auto* c = static_cast<BackendContext*>(context);
    return rtLoadProgramObject(kind, &c->blocks[kRunBlock], c->ctx, static_cast<gsProgramBinding*>(binding), image,
                               size);
}

bool BackendLiterals(void* context, void*, const ImageInfo* info) {
    auto* c = static_cast<BackendContext*>(context);
    rtPrepareLiteralStore(&c->blocks[kRunBlock], info, c->ctx);
    return true;
}

}  // namespace

// With w = 1 the position is taken as given, without scaling.
void rtSetVertex(float* at, float x, float y) {
    at[0] = x;
    at[1] = y;
    at[2] = 0.0f;
    at[3] = 1.0f;
}

// Corners (x0, y0), (x1, y0), (x0, y1) of the rectangle at pixel centres, in normalised device
// coordinates of a render size of width x height.
void rtRunCorners(const KIVRect* r, uint32_t width, uint32_t height, float out[3][4]) {
    // Example: a 4 x 4 rectangle at (0, 0) on an 8 x 8 target has x0 = 0.5 and x1 = 4.5, which map
    // to 0.5 * 2 / 8 - 1 = -0.875 and 0.125. Width and height are divisors and must not be 0.
    const float x0 = static_cast<float>(r->x) + 0.5f, y0 = static_cast<float>(r->y) + 0.5f;
    const float x1 = x0 + static_cast<float>(r->width), y1 = y0 + static_cast<float>(r->height);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    auto nx = [w](float x) { return x * 2.0f / w - 1.0f; };
    auto ny = [h](float y) { return y * 2.0f / h - 1.0f; };
    rtSetVertex(out[0], nx(x0), ny(y0));
    rtSetVertex(out[1], nx(x1), ny(y0));
    rtSetVertex(out[2], nx(x0), ny(y1));
}

void rtLoadCopyPrograms(ProgramStateBlock* b, gsCtx* ctx, uint32_t target) {
    ctx->SetRenderState(b->renderState);
    LoadBuiltin(ctx, target, b, b->fetch, PROGRAM_FETCH, KERNEL_FETCH_TWO);
    ctx->SetProgram(GS_PROGRAM_FETCH, b->fetch);
    LoadBuiltin(ctx, target, b, b->vertex, PROGRAM_VERTEX, KERNEL_VERTEX_TWO);
    ctx->SetProgram(GS_PROGRAM_VERTEX, b->vertex);
    ctx->SetProgram(GS_PROGRAM_FRAGMENT, b->pixel);
    LoadBuiltin(ctx, target, b, b->pixel, PROGRAM_PIXEL, KERNEL_PIXEL_COPY);
    ctx->SetPointSize(kRunPointSize, kRunPointSize);
}

// Both hooks cast their first argument without a check, so it must be a BackendContext whose
// context is open.
const RtProgramLoader kRtBackendProgramLoader = {BackendLoad, BackendLiterals};

BackendContext::BackendContext() {
    // Must come before the Reset and Init calls, whose results it would wipe. The zeroed context
    // pointer also lets rtCloseContext accept a record that was never opened.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    blocks[0].Reset();
    blocks[1].Reset();
    vertexRing.Init();
    shaderRing.Init();
    dmaRing.Init();
}

// Targets 4 and 5 share one machine number; a target not listed keeps its own, so 8 gives 8.
uint32_t rtMachineOfTarget(uint32_t target) {
    switch (target) {
    case 4:
    case 5: return 4;
    case 6: return 11;
    case 7: return 12;
    default: return target;
    }
}

bool rtOpenContext(gsAdaptor* adapter, BackendContext* c, uint32_t target, uint32_t deviceMask) {
    c->target = target;
    c->machine = rtMachineOfTarget(target);
    const uint32_t chip = adapter->ChipType();
    // DMA needs a ring on the adapter, a chip other than these three, and a single GPU.
    c->dmaAllowed = adapter->HasDmaRing() && chip != CHIP_IXAR_1D && chip != CHIP_IXAR_2B && chip != CHIP_IXAR_2C &&
                    adapter->record.info.gpuCount < 2;
    gsCtx* ctx = gsCtx::Create(adapter);
    if (!ctx) return false;
    c->ctx = ctx;
    c->hasDmaRing = ctx->HasDmaRing();
    ctx->SetWindow();
    if (!OpenBlocks(c)) {
        // No ring or binding exists yet and OpenBlocks has closed its blocks, so destroying the
        // context is enough.
        gsCtx::Destroy(ctx);
        c->ctx = nullptr;
        return false;
    }
    ctx->SetDeviceMask(deviceMask);
    // Creation stops at the first ring that fails, and ReleaseAll then gives back the rings
    // already made, the blocks and the context.
    if (!c->vertexRing.Create(ctx) || !c->shaderRing.CreateQueries(ctx, GS_QUERY_SYNC) ||
        !c->dmaRing.CreateQueries(ctx, GS_QUERY_DRM_SYNC)) {
        ReleaseAll(c);
        return false;
    }
    // The run block is loaded second because both loads set their render state and programs on the
    // same context: the last one stays, and runs need the run block's.
    LoadCopyBlock(c);
    LoadRunBlock(c);
    MakeInitRun(c);
    c->runMode = RUN_MODE_PIXEL;
    c->blocks[kRunBlock].programKind = PROGRAM_PIXEL;
    return true;
}

void rtCloseContext(BackendContext* c) {
    if (c->ctx) ReleaseAll(c);
}

bool rtRunPixel(BackendContext* c, RtEventPair* event, gsProgramBinding* program, const KIVRect* rect,
                uint32_t outputMask) {
    gsCtx* ctx = c->ctx;
    ProgramStateBlock& b = c->blocks[kRunBlock];
    ApplyPendingConfig(c);
    // Has to precede the mode test below, which overwrites the runMode it reads.
    LeaveComputeMode(c);
    // After a parameter run the nine-stream programs are still set, and a pixel run supplies one
    // stream.
    if (c->runMode != RUN_MODE_PIXEL) {
        ctx->SetProgram(GS_PROGRAM_VERTEX, b.vertex);
        ctx->SetProgram(GS_PROGRAM_FETCH, b.fetch);
        c->runMode = RUN_MODE_PIXEL;
    }
    rtSetDrawBuffers(&b, ctx, outputMask);
    MakeCurrent(c, program, GS_PROGRAM_FRAGMENT);
    if (rtApiConfig.useRectPrimitive != 0) {
        rtSetVertexStreams(&b, 1, 0, c->vertexRing.single, ctx);
        c->shaderRing.Begin(ctx);
        // The single vertex is a point of the run point size, which covers the whole target: only the
        // scissor keeps the run inside its rectangle, so the test is on for this draw.
        ctx->SetState(GSL_STATE_SCISSOR_TEST, 1);
        SetScissor(ctx, rect);
        ctx->Draw(kPrimitiveRect, 1, 1);
        ctx->SetState(GSL_STATE_SCISSOR_TEST, 0);
    } else {
        // The corners differ from run to run, so they go into a ring slot instead of the shared
        // single vertex.
        VertexSlot* slot = c->vertexRing.Next(ctx);
        rtRunCorners(rect, b.width, b.height, reinterpret_cast<float(*)[4]>(slot->cpu));
        rtDumpRingMemory(slot->view, 3 * 4 * sizeof(float), slot->cpu);
        rtSetVertexStreams(&b, 1, 0, slot->view, ctx);
        c->shaderRing.Begin(ctx);
        SetScissor(ctx, rect);
        ctx->Draw(kPrimitiveTriangles, 3, 1);
    }
    *event = {1, c->shaderRing.End(ctx)};
    return true;
}

bool rtRunWithParams(const RunParams* params, BackendContext* c, RtEventPair* event, gsProgramBinding* program,
                     const KIVRect* rect, uint32_t outputMask) {
    gsCtx* ctx = c->ctx;
    ProgramStateBlock& b = c->blocks[kRunBlock];
    LeaveComputeMode(c);
    // Set on every parameter run without a mode test; recording RUN_MODE_PARAMS makes the next
    // pixel run put its own pair back.
    ctx->SetProgram(GS_PROGRAM_VERTEX, c->paramsVertex);
    ctx->SetProgram(GS_PROGRAM_FETCH, c->paramsFetch);
    c->runMode = RUN_MODE_PARAMS;
    rtSetDrawBuffers(&b, ctx, outputMask);
    MakeCurrent(c, program, GS_PROGRAM_FRAGMENT);
    ctx->SetPointSize(kRunPointSize, kRunPointSize);
    VertexSlot* slot = c->vertexRing.Next(ctx);
    // The slot is indexed by stream, vertex and component. Stream 0 holds the positions and stream
    // k holds parameter k - 1.
    auto* streams = reinterpret_cast<float(*)[4][4]>(slot->cpu);
    rtRunCorners(rect, b.width, b.height, streams[0]);
    // The draw reads three vertices; the fourth pads the stream to its 64 bytes.
    rtSetVertex(streams[0][3], 0.0f, 0.0f);
    for (uint32_t k = 1; k < kParamsStreams; ++k) {
        const float(*p)[4] = params->values[k - 1];  // A, B, C
        // The values are rotated to match the corner order of rtRunCorners: B belongs to (x0, y0),
        // C to (x1, y0) and A to (x0, y1).
        std::memcpy(streams[k][0], p[1], sizeof streams[k][0]);
        std::memcpy(streams[k][1], p[2], sizeof streams[k][1]);
        std::memcpy(streams[k][2], p[0], sizeof streams[k][2]);
        rtSetVertex(streams[k][3], 0.0f, 0.0f);
    }
    rtDumpRingMemory(slot->view, kVertexSlotBytes, slot->cpu);
    // Stream k starts 64 * k bytes into the slot, so stream 3 starts at byte 192.
    rtSetVertexStreams(&b, kParamsStreams, kStreamBytes, slot->view, ctx);
    c->shaderRing.Begin(ctx);
    SetScissor(ctx, rect);
    ctx->Draw(kPrimitiveTriangles, 3, 1);
    *event = {1, c->shaderRing.End(ctx)};
    return true;
}

bool rtRunCompute(BackendContext* c, RtEventPair* event, gsProgramBinding* program, const KIVGridRun* grid) {
    gsCtx* ctx = c->ctx;
    ProgramStateBlock& b = c->blocks[kRunBlock];
    ApplyPendingConfig(c);
    rtSetVertexStreams(&b, 1, 0, c->vertexRing.single, ctx);
    // The compute flag and the resource split stay on across consecutive compute runs, until a
    // pixel or parameter run calls LeaveComputeMode.
    if (c->runMode != RUN_MODE_COMPUTE) {
        b.computeFlag = 1;
        ctx->SetState(GSL_STATE_RESOURCE_SPLIT, 1);
        c->runMode = RUN_MODE_COMPUTE;
    }
    // Begins ahead of the init run, so the event covers both dispatches.
    c->shaderRing.Begin(ctx);
    if (c->initArmed) {
        rtBindConstantBuffer(&b, ctx, 0, c->initStore, false);
        MakeCurrent(c, c->initBinding, GS_PROGRAM_COMPUTE);
        // One group of initValue174 * initValue173 threads, ahead of the function's own dispatch.
        // It reads the store that rtGetFuncInfo filled, bound as constant buffer 0.
        ctx->Draw(kPrimitiveRect, c->initValue174 * c->initValue173, 1);
        rtBindConstantBuffer(&b, ctx, 0, nullptr, true);
    }
    // The thread count in 64 bits: 32 bits wrap at 2^32 threads (64 x 2^26 would give no group). A
    // grid of one row of one-deep blocks (every compute grid the C interface accepts) needs one of
    // the six 64-bit products.
    const KIVExtent3D& k = grid->gridBlock;
    const KIVExtent3D& s = grid->gridSize;
    // An extent XORed with 1 is 0 just when the extent is 1 (2 gives 3, 0 gives 1), so the OR
    // tests all four extents with one comparison.
    const bool row = ((k.height ^ 1) | (k.depth ^ 1) | (s.height ^ 1) | (s.depth ^ 1)) == 0;
    const uint64_t threads = row ? static_cast<uint64_t>(k.width) * s.width
                                 : static_cast<uint64_t>(k.width) * k.height * k.depth * s.width * s.height * s.depth;
    const uint32_t perGroup = c->funcInfo[FUNC_INFO_THREADS_PER_GROUP];
    // After an init run the init program is current, so this sets the function's program again
    // even when the same function runs twice in a row.
    MakeCurrent(c, program, GS_PROGRAM_COMPUTE);
    // The caller queries the function first, so a group size of 0 means no function information: no
    // dispatch rather than a division by zero.
    if (perGroup != 0) {
        // Rounds up to whole groups: 100 threads at 64 per group give (100 + 63) / 64 = 2. An
        // empty grid gives 0 groups.
        const uint64_t groups = gsDivideCount(threads + perGroup - 1, perGroup);
        // The count is passed in 32 bits, so a larger one is capped instead of wrapping to a small
        // number.
        ctx->Draw(kPrimitiveRect, perGroup, groups > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(groups));
    }
    *event = {1, c->shaderRing.End(ctx)};
    return true;
}

uint32_t rtIsEventDone(BackendContext* c, const RtEventPair* event) {
    return RingOf(c, event->engine).IsDone(event->id, c->ctx);
}

bool rtFlushContext(BackendContext* c) {
    gsCtx* ctx = c->ctx;
    // Taken before the flushes, so that submissions lost earlier do not make this flush fail.
    const uint32_t lost = ctx->lostSubmissions;
    ctx->FlushAny();
    // Each ring is marked after a flush, never before one, so its events do not count as flushed
    // ahead of their commands.
    c->dmaRing.MarkAllFlushed();
    ctx->FlushAny();
    c->shaderRing.MarkAllFlushed();
    // A buffer the kernel refused on every attempt is work that will never run: not a flush.
    return ctx->lostSubmissions == lost;
}

bool rtGetFuncInfo(KIVFunctionInfo* info, gsProgramBinding* program, BackendContext* c) {
    // A binding without a program still answers true, and leaves `info`, the stored words and the
    // init state as they were.
    if (!program || !program->program) return true;
    // The program load keeps the compute words of the program information at word 17 onwards.
    std::memcpy(c->funcInfo, program->program->info + 17, sizeof c->funcInfo);
    const uint32_t* w = c->funcInfo;
    if (info) {
        info->maxScratchRegsNeeded = w[0];
        info->numSharedGprUser = w[1];
        info->numSharedGprTotal = w[2];
        // Words 3 and 7 are cut to their low byte; the others are copied whole.
        info->csSetupMode = w[3] & 0xFF;
        info->numThreadPerGroup = w[4];
        info->totalNumThreadGroup = w[5];
        info->numWavefrontPerSIMD = w[6];
        info->isMaxNumWavePerSIMD = w[7] & 0xFF;
    }
    const uint32_t user = w[1], total = w[2];
    // The init run is armed when the total exceeds the user count: 2 of 6 arms it, 6 of 6 does
    // not. Disarming matters because the flag would otherwise carry over from the function queried
    // before.
    if (!c->initBinding || !c->initStore || user >= total) {
        c->initArmed = 0;
        return true;
    }
    gsCtx* ctx = c->ctx;
    uint32_t v174[kValueWords] = {}, v173[kValueWords] = {};
    ctx->GetValue(kValueInitCount, v174);
    ctx->GetValue(kValueInitThreads, v173);
    c->initValue174 = v174[0];
    c->initValue173 = v173[0];
    auto* entry = static_cast<uint32_t*>(ctx->MapMemory(c->initStore, gsl::GS_MAP_DEFAULT));
    if (entry) {
        // Adding 0.99 before the cast rounds up all but a tiny fraction: 60 threads over 16 give
        // 3.75 + 0.99 = 4.74, stored as 4, while 64 over 16 give 4.99, also 4. A zero divisor
        // gives 0.
        const double perUnit =
            c->initValue173 == 0 ? 0.0 : static_cast<double>(w[FUNC_INFO_THREADS_PER_GROUP]) / c->initValue173 + 0.99;
        entry[0] = kAllBits;
        entry[1] = static_cast<uint32_t>(perUnit);
        entry[2] = user;
        entry[3] = total;
        ctx->UnmapMemory(c->initStore);
    }
    // Stays armed until the next query, so the function queried last should be the one that runs
    // next.
    c->initArmed = 1;
    return true;
}
