// The context operations the C interface calls, worked through the context's back end: its run
// block (block 0) takes every binding, program and literal store.
#include "rt/api_backend.h"

#include <cstdlib>

#include "gsl/gs_ctx.h"
#include "gsl/query_object.h"
#include "gsl/render_state.h"
#include "gsl/mem_object.h"
#include "rt/api_ext.h"
#include "rt/backend_context.h"
#include "rt/image_info.h"

namespace {

constexpr uint32_t kRunBlock = 0;

BackendContext* Back(KIVContextObject* ctx) { return ctx ? ctx->backend : nullptr; }
ProgramStateBlock* Block(BackendContext* b) { return &b->blocks[kRunBlock]; }
gsl::MemObject* ViewOf(KIVMemObject* memory) { return memory ? memory->view : nullptr; }
gsProgramBinding* Program(const ModuleFunction* f) { return static_cast<gsProgramBinding*>(f->program); }

}  // namespace

uint32_t rtCtxSelectEncoding(KIVContextObject* ctx, const void* image, uint32_t size, uint32_t* machine,
                             uint32_t* kind) {
    BackendContext* b = Back(ctx);
    return b && rtSelectEncoding(image, size, b->machine, machine, kind) ? 0 : 1;
}

uint32_t rtCtxNewProgram(KIVContextObject* ctx, ModuleFunction* function) {
    BackendContext* b = Back(ctx);
    if (!b) return 1;
    function->program = rtNewProgramBinding(function->kind, b->ctx);
    return function->program ? 0 : 1;
}

uint32_t rtCtxLoadProgram(KIVContextObject* ctx, ModuleFunction* function, const void* image, uint32_t size) {
    BackendContext* b = Back(ctx);
    return b && rtLoadProgram(&kRtBackendProgramLoader, b, b->machine, function->program, image, size,
                              function->kind)
               ? 0
               : 1;
}

uint32_t rtCtxReleaseProgram(KIVContextObject* ctx, void* program, uint32_t kind) {
    BackendContext* b = Back(ctx);
    if (!b || !program) return 0;
    rtBindStageProgram(Block(b), kind, b->ctx);
    rtReleaseProgramBinding(static_cast<gsProgramBinding*>(program), b->ctx, Block(b));
    return 0;
}

uint32_t rtCtxNewLiteralConstants(KIVContextObject* ctx, uint32_t count, void** store) {
    BackendContext* b = Back(ctx);
    *store = b ? rtNewLiteralStore(b->ctx, count) : nullptr;
    return *store ? 0 : 1;
}

uint32_t rtCtxWriteLiteralConstant(KIVContextObject* ctx, uint32_t index, uint32_t value, void* store) {
    BackendContext* b = Back(ctx);
    if (!b) return 1;
    auto* m = static_cast<gsl::MemObject*>(store);
    auto* words = static_cast<uint32_t*>(m->Map(b->ctx, gsl::GS_MAP_DEFAULT));
    if (!words) return 1;
    words[index] = value;
    m->Unmap(b->ctx);
    return 0;
}

uint32_t rtCtxBindLiteralConstants(KIVContextObject* ctx, void* store) {
    BackendContext* b = Back(ctx);
    if (!b) return 1;
    rtBindLiteralStore(Block(b), static_cast<gsl::MemObject*>(store), b->ctx);
    return 0;
}

uint32_t rtCtxReleaseLiteralConstants(KIVContextObject* ctx, void* store) {
    BackendContext* b = Back(ctx);
    if (!b) return 1;
    rtBindLiteralStore(Block(b), nullptr, b->ctx);
    b->ctx->DestroyMemObject(static_cast<gsl::MemObject*>(store));
    return 0;
}

uint32_t rtCtxBindSymbol(KIVContextObject* ctx, const ModuleSymbol* symbol, KIVMemObject* memory) {
    BackendContext* b = Back(ctx);
    if (!b) return 1;
    gsl::MemObject* view = ViewOf(memory);
    switch (symbol->kind) {
    case SYMBOL_INPUT:
        rtBindInput(symbol->value, Block(b), b->ctx, view);
        return 0;
    case SYMBOL_CONSTBUFFER:
        if (memory && memory->resource->is2D) return 1;
        return rtBindConstantBuffer(Block(b), b->ctx, symbol->value, view, false) ? 0 : 1;
    case SYMBOL_OUTPUT:
        rtBindOutput(Block(b), b->ctx, symbol->value, view);
        return 0;
    case SYMBOL_GLOBALBUFFER:
    case SYMBOL_SCRATCHBUFFER:
    case SYMBOL_PERSISTENTBUFFER:
        // A global buffer is addressed linearly; a tiled surface cannot serve as one.
        if (memory && memory->resource->memory && memory->resource->memory->desc.tiling != 0) return 1;
        rtBindGlobalBuffer(view, b->ctx, Block(b), symbol->kind);
        return 0;
    default:
        return 0;
    }
}

uint32_t rtCtxGetFuncInfo(KIVContextObject* ctx, ModuleFunction* function, KIVFunctionInfo* info) {
    BackendContext* b = Back(ctx);
    return b && rtGetFuncInfo(info, Program(function), b) ? 0 : 1;
}

uint32_t rtCtxThreadsPerGroup(KIVContextObject* ctx) {
    BackendContext* b = Back(ctx);
    return b ? b->funcInfo[FUNC_INFO_THREADS_PER_GROUP] : 0;
}

uint32_t rtCtxSetFloatParameter(KIVContextObject* ctx, uint32_t function, float reference, uint32_t on) {
    BackendContext* b = Back(ctx);
    if (!b) return 1;
    rtSetAlphaParameter(Block(b), function, b->ctx, on, reference);
    return 0;
}

uint32_t rtCtxRun(KIVContextObject* ctx, RtEventPair* event, ModuleFunction* function, const KIVRect* domain) {
    BackendContext* b = Back(ctx);
    return b && rtRunPixel(b, event, Program(function), domain, function->outputMask) ? 0 : 1;
}

uint32_t rtCtxRunGrid(KIVContextObject* ctx, RtEventPair* event, ModuleFunction* function, const KIVGridRun* grid) {
    BackendContext* b = Back(ctx);
    return b && rtRunCompute(b, event, Program(function), grid) ? 0 : 1;
}

uint32_t rtCtxRunWithParams(KIVContextObject* ctx, RtEventPair* event, ModuleFunction* function,
                            const KIVRect* domain, const void* parameters) {
    BackendContext* b = Back(ctx);
    return b && rtRunWithParams(static_cast<const RunParams*>(parameters), b, event, Program(function), domain,
                                function->outputMask)
               ? 0
               : 1;
}

uint32_t rtCtxIsEventDone(KIVContextObject* ctx, RtEventPair event) {
    BackendContext* b = Back(ctx);
    if (!b) return 1;
    const uint32_t done = rtIsEventDone(b, &event);
    return done == 1 ? 0 : done == 0 ? 2 : 1;  // anything else: the run never completes
}

uint32_t rtCtxFlush(KIVContextObject* ctx) {
    BackendContext* b = Back(ctx);
    return b && rtFlushContext(b) ? 0 : 2;
}

uint32_t rtCtxFlagAliasedOutput(KIVContextObject* ctx) {
    BackendContext* b = Back(ctx);
    if (b && b->ctx && b->ctx->renderState) b->ctx->renderState->aliasedOutput = 1;
    return 0;
}

uint32_t rtCtxTarget(KIVContextObject* ctx) {
    return ctx->device && ctx->device->adapter ? ctx->device->adapter->target : 0xFFFFFFFFu;
}

uint32_t rtCounterOp(KIVContextObject* ctx, CounterOp op, uint32_t handle, CounterRecord* record, void* data) {
    BackendContext* b = Back(ctx);
    if (!b || !record->query) return 1;
    QueryObject* query = record->query;
    switch (op) {
    case CounterOpDestroy:
        if (record->active) rtEndCounter(query, b);
        query->ReleaseMemory(b->ctx);
        gslDeleteObject(query);
        ctx->counterTable.Remove(handle);
        std::free(record);
        return 0;
    case CounterOpBegin:
        rtBeginCounter(query, b);
        record->active = 1;
        return 0;
    case CounterOpEnd:
        rtEndCounter(query, b);
        record->active = 0;
        return 0;
    case CounterOpGet:
        return rtGetCounterValue(query, b, static_cast<float*>(data), record->type) ? 0 : 1;
    case CounterOpConfig: {
        // Both counter kinds are performance queries; positions outside the selector array are ignored.
        const auto* words = static_cast<const uint32_t*>(data);
        rtConfigCounterSelector(static_cast<PerformanceQueryObject*>(query)->request, words[0], words[1],
                                static_cast<int32_t>(words[2]));
        return 0;
    }
    case CounterOpGetPrivate:
        query->GetResult64(b->ctx, static_cast<uint64_t*>(data));
        return 0;
    }
    return 1;
}

uint32_t rtSetSampler(KIVContextObject* ctx, uint32_t sampler, uint32_t parameter, const void* value) {
    BackendContext* b = Back(ctx);
    return b && rtSetSamplerParameter(sampler, parameter, static_cast<const uint32_t*>(value), Block(b), b->ctx) ? 0
                                                                                                                : 1;
}
