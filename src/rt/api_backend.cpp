// The GPU context's operations, worked through the context's back end: its run block (block 0)
// takes every binding, program and literal store.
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

// Null for a null context and for one without a back end; each operation turns that into its own
// answer.
BackendContext* Back(KIVContextObject* ctx) { return ctx ? ctx->backend : nullptr; }
ProgramStateBlock* Block(BackendContext* b) { return &b->blocks[kRunBlock]; }
// No memory gives a null view, which the bind operations pass on as it is.
gsl::MemObject* ViewOf(KIVMemObject* memory) { return memory ? memory->view : nullptr; }
gsProgramBinding* Program(const ModuleFunction* f) { return static_cast<gsProgramBinding*>(f->program); }

}  // namespace

// The rt calls answer nonzero for success while these operations answer 0, so the result is turned
// round here and in the methods below.
uint32_t KIVGPUContextObject::SelectEncoding(uint32_t* machine, uint32_t* kind, const void* image, uint32_t size) {
    BackendContext* b = Back(this);
    return b && rtSelectEncoding(image, size, b->machine, machine, kind) ? 0 : 1;
}

// Must run before LoadProgram, which loads the image into the binding stored here. On failure
// function->program is left null, and ReleaseProgram accepts that.
uint32_t KIVGPUContextObject::NewProgram(ModuleFunction* function) {
    BackendContext* b = Back(this);
    if (!b) return 1;
    function->program = rtNewProgramBinding(function->kind, b->ctx);
    return function->program ? 0 : 1;
}

uint32_t KIVGPUContextObject::LoadProgram(ModuleFunction* function, const void* image, uint32_t size) {
    BackendContext* b = Back(this);
    return b && rtLoadProgram(&kRtBackendProgramLoader, b, b->machine, function->program, image, size,
                              function->kind)
               ? 0
               : 1;
}

// A null program or a missing back end counts as released, so an unload can go through functions
// that never got a program. The stage call names just the kind, no program, and comes first, while
// the binding still exists.
uint32_t KIVGPUContextObject::ReleaseProgram(void* program, uint32_t kind) {
    BackendContext* b = Back(this);
    if (!b || !program) return 0;
    rtBindStageProgram(Block(b), kind, b->ctx);
    rtReleaseProgramBinding(static_cast<gsProgramBinding*>(program), b->ctx, Block(b));
    return 0;
}

uint32_t KIVGPUContextObject::NewLiteralConstants(uint32_t count, void** store) {
    BackendContext* b = Back(this);
    *store = b ? rtNewLiteralStore(b->ctx, count) : nullptr;
    // `*store` has been written on either path, so a failed call leaves the caller with null and
    // not an old pointer.
    return *store ? 0 : 1;
}

// Maps and unmaps the store for a single word. `index` must be below the count given to
// NewLiteralConstants, as it is not compared with the store's size here. A null mapping returns
// before the write and needs no Unmap.
uint32_t KIVGPUContextObject::WriteLiteralConstant(uint32_t index, uint32_t value, void* store) {
    BackendContext* b = Back(this);
    if (!b) return 1;
    auto* m = static_cast<gsl::MemObject*>(store);
    auto* words = static_cast<uint32_t*>(m->Map(b->ctx, gsl::GS_MAP_DEFAULT));
    if (!words) return 1;
    words[index] = value;
    m->Unmap(b->ctx);
    return 0;
}

uint32_t KIVGPUContextObject::BindLiteralConstants(void* store) {
    BackendContext* b = Back(this);
    if (!b) return 1;
    rtBindLiteralStore(Block(b), static_cast<gsl::MemObject*>(store), b->ctx);
    return 0;
}

uint32_t KIVGPUContextObject::ReleaseLiteralConstants(void* store) {
    BackendContext* b = Back(this);
    if (!b) return 1;
    // Unbound before it is destroyed, or the run block would keep a pointer to a memory object
    // that is gone.
    rtBindLiteralStore(Block(b), nullptr, b->ctx);
    b->ctx->DestroyMemObject(static_cast<gsl::MemObject*>(store));
    return 0;
}

uint32_t KIVGPUContextObject::BindInput(const ModuleSymbol* symbol, KIVMemObject* memory) {
    BackendContext* b = Back(this);
    if (!b) return 1;
    rtBindInput(symbol->value, Block(b), b->ctx, ViewOf(memory));
    return 0;
}

uint32_t KIVGPUContextObject::BindConstantBuffer(const ModuleSymbol* symbol, KIVMemObject* memory) {
    BackendContext* b = Back(this);
    if (!b) return 1;
    // A 2D resource is refused before the block is touched, so the earlier binding stays. Null
    // memory skips the test and goes on as a null view.
    if (memory && memory->resource->is2D) return 1;
    return rtBindConstantBuffer(Block(b), b->ctx, symbol->value, ViewOf(memory), false) ? 0 : 1;
}

uint32_t KIVGPUContextObject::BindOutput(const ModuleSymbol* symbol, KIVMemObject* memory) {
    BackendContext* b = Back(this);
    if (!b) return 1;
    rtBindOutput(Block(b), b->ctx, symbol->value, ViewOf(memory));
    return 0;
}

uint32_t KIVGPUContextObject::BindGlobalBuffer(const ModuleSymbol* symbol, KIVMemObject* memory) {
    BackendContext* b = Back(this);
    if (!b) return 1;
    // A global buffer is addressed linearly; a tiled surface cannot serve as one.
    if (memory && memory->resource->memory && memory->resource->memory->desc.tiling != 0) return 1;
    // Passes symbol->kind, where the other three binds pass symbol->value.
    rtBindGlobalBuffer(ViewOf(memory), b->ctx, Block(b), symbol->kind);
    return 0;
}

uint32_t KIVGPUContextObject::GetFuncInfo(ModuleFunction* function, KIVFunctionInfo* info) {
    BackendContext* b = Back(this);
    return b && rtGetFuncInfo(info, Program(function), b) ? 0 : 1;
}

// Reads the cached words, so GetFuncInfo must have run last for the function the caller means. 0
// also stands for a context without a back end.
uint32_t rtCtxThreadsPerGroup(KIVContextObject* ctx) {
    BackendContext* b = Back(ctx);
    return b ? b->funcInfo[FUNC_INFO_THREADS_PER_GROUP] : 0;
}

// `function` is a plain number here, not a ModuleFunction, and the order of the arguments changes
// on the way down.
uint32_t KIVGPUContextObject::SetFloatParameter(uint32_t function, float reference, uint32_t on) {
    BackendContext* b = Back(this);
    if (!b) return 1;
    rtSetAlphaParameter(Block(b), function, b->ctx, on, reference);
    return 0;
}

uint32_t KIVGPUContextObject::Run(RtEventPair* event, ModuleFunction* function, const KIVRect* domain) {
    BackendContext* b = Back(this);
    return b && rtRunPixel(b, event, Program(function), domain, function->outputMask) ? 0 : 1;
}

uint32_t KIVGPUContextObject::RunGrid(RtEventPair* event, ModuleFunction* function, const KIVGridRun* grid) {
    BackendContext* b = Back(this);
    return b && rtRunCompute(b, event, Program(function), grid) ? 0 : 1;
}

// `parameters` must point to a RunParams: the interface carries it untyped and the cast checks
// nothing.
uint32_t KIVGPUContextObject::RunWithParams(RtEventPair* event, ModuleFunction* function, const KIVRect* domain,
                                            const void* parameters) {
    BackendContext* b = Back(this);
    return b && rtRunWithParams(static_cast<const RunParams*>(parameters), b, event, Program(function), domain,
                                function->outputMask)
               ? 0
               : 1;
}

// The pair comes by value, so whatever rtIsEventDone changes in it is lost to the caller. 1 is
// kept for a context without a back end, apart from the three answers below.
uint32_t KIVGPUContextObject::IsEventDone(RtEventPair event) {
    BackendContext* b = Back(this);
    if (!b) return 1;
    // An event whose work met an engine error, or whose work the kernel refused, is over but did not
    // do what the run asked: neither done (0) nor pending (2), which the C interface reports as failure.
    switch (rtIsEventDone(b, &event)) {
    case 0: return 2;
    case 1: return 0;
    default: return 3;
    }
}

// Refusal is 2 here, not the 1 the other operations give.
uint32_t KIVGPUContextObject::Flush() {
    BackendContext* b = Back(this);
    return b && rtFlushContext(b) ? 0 : 2;
}

uint32_t KIVGPUContextObject::FlagAliasedOutput() {
    BackendContext* b = Back(this);
    // Each pointer on the way is tested, and a missing one drops the flag silently: the answer is
    // 0 either way.
    if (b && b->ctx && b->ctx->renderState) b->ctx->renderState->aliasedOutput = 1;
    return 0;
}

// A missing device or adapter gives 0xFFFFFFFF. Unlike in rtCtxThreadsPerGroup, `ctx` itself must
// not be null.
uint32_t rtCtxTarget(KIVContextObject* ctx) {
    return ctx->device && ctx->device->adapter ? ctx->device->adapter->target : 0xFFFFFFFFu;
}

// The order matters: a running counter is ended while its query exists, the query gives back its
// memory before it is deleted, and the handle leaves the table before the record is freed. The
// record must come from malloc's family, and the caller's pointer to it is dead afterwards.
// Without a back end or a query nothing is released and the handle stays.
uint32_t KIVGPUContextObject::DestroyCounter(uint32_t handle, CounterRecord* record) {
    BackendContext* b = Back(this);
    if (!b || !record->query) return 1;
    QueryObject* query = record->query;
    if (record->active) rtEndCounter(query, b);
    query->ReleaseMemory(b->ctx);
    gslDeleteObject(query);
    counterTable.Remove(handle);
    std::free(record);
    return 0;
}

uint32_t KIVGPUContextObject::BeginCounter(CounterRecord* record) {
    BackendContext* b = Back(this);
    if (!b || !record->query) return 1;
    rtBeginCounter(record->query, b);
    // Tells DestroyCounter that the query is running and must be ended first; EndCounter clears
    // it.
    record->active = 1;
    return 0;
}

uint32_t KIVGPUContextObject::EndCounter(CounterRecord* record) {
    BackendContext* b = Back(this);
    if (!b || !record->query) return 1;
    rtEndCounter(record->query, b);
    record->active = 0;
    return 0;
}

uint32_t KIVGPUContextObject::GetCounter(float* value, CounterRecord* record) {
    BackendContext* b = Back(this);
    if (!b || !record->query) return 1;
    return rtGetCounterValue(record->query, b, value, record->type) ? 0 : 1;
}

uint32_t KIVGPUContextObject::ConfigPrivateCounter(CounterRecord* record, uint32_t index, uint32_t subIndex,
                                                   uint32_t value) {
    BackendContext* b = Back(this);
    if (!b || !record->query) return 1;
    // Both counter kinds are performance queries; positions outside the selector array are ignored.
    rtConfigCounterSelector(static_cast<PerformanceQueryObject*>(record->query)->request, index, subIndex,
                            static_cast<int32_t>(value));
    return 0;
}

// `result` must have room for a 64-bit value. GetCounter instead hands the record's type down and
// delivers a float.
uint32_t KIVGPUContextObject::GetPrivateCounter(void* result, CounterRecord* record) {
    BackendContext* b = Back(this);
    if (!b || !record->query) return 1;
    record->query->GetResult64(b->ctx, static_cast<uint64_t*>(result));
    return 0;
}

uint32_t KIVGPUContextObject::SetSamplerParameter(uint32_t sampler, uint32_t parameter, const void* value) {
    BackendContext* b = Back(this);
    return b && rtSetSamplerParameter(sampler, parameter, static_cast<const uint32_t*>(value), Block(b), b->ctx) ? 0
                                                                                                                : 1;
}
