// Runs over a domain or a grid, events and flush at the C interface, with the checks every run makes
// of its symbols and the dummy buffers that functions without an output (or without a global buffer)
// are given.
#include <cstdio>
#include <cstring>

#include "rt/api_backend.h"
#include "rt/api_ext.h"
#include "rt/api_module.h"
#include "rt/api_run.h"
#include "rt/api_state.h"
#include "rt/program_image.h"
#include "rt/last_error.h"

namespace {

constexpr uint32_t kEngineDma = 9, kEngineShader = 10, kEngineDone = 12;
constexpr uint32_t kEventIdBits = 0x0FFFFFFFu;
constexpr uint32_t kBoundAsOutput = 1, kBoundAsGlobalBuffer = 2;
constexpr uint32_t kDummyFormat = 0;
constexpr uint32_t kDummyGlobalWidth = 256;
constexpr uint32_t kAlphaGreaterEqual = 4;
constexpr uint32_t kMaxContexts = 256;

// The dummy buffer of one context: a resource of the context's device with its memory handle in this
// context. One per context, so that no context binds a handle of another or loses its dummy when
// another context goes away.
struct ContextDummy {
    uint32_t resource;
    uint32_t mem;
    uint32_t width, height;
    uint32_t bindKind;
};
ContextDummy gDummies[kMaxContexts];

ContextDummy& DummyOf(KIVContextObject* ctx) { return gDummies[static_cast<uint32_t>(ctx->memTable.tag) & 0xFFu]; }

KIVEventHandle EventValue(RtEventPair pair) {
    return ((pair.engine ? kEngineShader : kEngineDma) << 28) | (pair.id & kEventIdBits);
}

const char* KindWord(uint32_t kind) {
    static const char* const kWords[] = {"INPUT", "OUTPUT", "GLOBALBUFFER", "CONSTBUFFER", "SCRATCHBUFFER",
                                         "PERSISTENTBUFFER"};
    return kind < 6 ? kWords[kind] : "UNKNOWN";
}

void Detail(const char* text) {
    rtLastError.length = 0;
    rtDetailAppend(&rtLastError, text);
    rtDetailAppend(&rtLastError, "\"");
    rtDetailTerminate(&rtLastError);
}

void SymbolProblem(const ModuleSymbol* s, const char* problem) {
    rtLastError.length = 0;
    rtDetailAppend(&rtLastError, "Symbol \"");
    rtDetailAppend(&rtLastError, s->name);
    rtDetailAppend(&rtLastError, "\" used as ");
    rtDetailAppend(&rtLastError, KindWord(s->kind));
    rtDetailAppend(&rtLastError, problem);
    rtDetailTerminate(&rtLastError);
}

bool HasSymbolOfKind(const ModuleFunction* f, uint32_t kind) {
    for (uint32_t i = 0; i < f->symbolCount; ++i)
        if (f->symbols[i]->kind == kind) return true;
    return false;
}

// Binds the dummy (or nothing) through an empty symbol record of the kind it is bound as.
uint32_t BindDummy(KIVContextObject* ctx, uint32_t bindKind, KIVMemObject* memory) {
    ModuleSymbol empty{};
    empty.kind = bindKind == kBoundAsGlobalBuffer ? SYMBOL_GLOBALBUFFER : SYMBOL_OUTPUT;
    return ctx->BindSymbol(&empty, memory);
}

// Unbinds the dummy, releases its memory handle and frees its resource; the record is cleared.
bool DropDummy(KIVContextObject* ctx, ContextDummy& d) {
    bool ok = true;
    if (d.mem) {
        if (BindDummy(ctx, d.bindKind, nullptr) != 0) ok = false;
        if (ctx->ReleaseMem(d.mem) != 0) ok = false;
    }
    if (d.resource) {
        auto* r = rtLookupOwnResource(d.resource);
        if (!r || rtDropResource(r->device, d.resource, r) != 0) ok = false;
    }
    d = ContextDummy{};
    return ok;
}

// A new dummy of the context's device with its memory handle in the context.
bool MakeDummy(KIVContextObject* ctx, ContextDummy& d, uint32_t width, uint32_t height, uint32_t flags) {
    if (rtNewLocal2D(ctx->device, width, height, kDummyFormat, flags, &d.resource) != 0) return false;
    KIVResourceObject* r = rtLookupOwnResource(d.resource);
    r->internal = true;
    d.width = width;
    d.height = height;
    if (ctx->NewMem(&d.mem, r) != 0) return false;
    rtLookupOwnMem(ctx, d.mem)->internal = true;
    return true;
}

// A pixel function that writes only global buffers gets the dummy as output 0, at least as large as
// the domain, with the alpha test on so that nothing the dummy receives matters.
bool EnsureDummyOutput(KIVContextObject* ctx, ModuleFunction* f, const KIVRect* domain) {
    if (HasSymbolOfKind(f, SYMBOL_OUTPUT)) return true;
    ContextDummy& d = DummyOf(ctx);
    if (!d.resource || d.width < domain->width || d.height < domain->height) {
        if (d.resource && !DropDummy(ctx, d)) return false;
        if (!MakeDummy(ctx, d, domain->width, domain->height, 0)) return false;
    }
    d.bindKind = kBoundAsOutput;
    if (BindDummy(ctx, kBoundAsOutput, rtLookupOwnMem(ctx, d.mem)) != 0) return false;
    ctx->SetFloatParameter(kAlphaGreaterEqual, 1.0f, 1);
    f->outputMask = 1;
    return true;
}

// A compute function on targets 4-7 must have a global buffer: the dummy serves as global buffer 0.
bool EnsureDummyGlobalBuffer(KIVContextObject* ctx, ModuleFunction* f) {
    const uint32_t target = rtCtxTarget(ctx);
    if (target < 4 || target > 7 || HasSymbolOfKind(f, SYMBOL_GLOBALBUFFER)) return true;
    ContextDummy& d = DummyOf(ctx);
    if (!d.resource && !MakeDummy(ctx, d, kDummyGlobalWidth, 1, KIV_ALLOC_UNTILED)) return false;
    if (d.bindKind == kBoundAsOutput && BindDummy(ctx, kBoundAsOutput, nullptr) != 0) return false;
    d.bindKind = kBoundAsGlobalBuffer;
    return BindDummy(ctx, kBoundAsGlobalBuffer, rtLookupOwnMem(ctx, d.mem)) == 0;
}

// Every symbol of the function must have unmapped memory, and is bound again from it.
bool CheckBindings(KIVContextObject* ctx, ModuleFunction* f, const KIVRect* domain) {
    for (uint32_t i = 0; i < f->symbolCount; ++i) {
        ModuleSymbol* s = f->symbols[i];
        auto* memory = static_cast<KIVMemObject*>(s->boundMemory);
        if (!memory) {
            SymbolProblem(s, " does not have a memory association.");
            return false;
        }
        if (memory->resource->mapped) {
            SymbolProblem(s, " is currently mapped.");
            return false;
        }
        if (ctx->BindSymbol(s, memory) != 0) return false;
        if (s->kind == SYMBOL_OUTPUT) ctx->SetFloatParameter(0, 0.0f, 0);
        if (s->kind == SYMBOL_GLOBALBUFFER && f->kind != PROGRAM_COMPUTE && !EnsureDummyOutput(ctx, f, domain))
            return false;
    }
    if (f->kind == PROGRAM_COMPUTE && !EnsureDummyGlobalBuffer(ctx, f)) return false;
    if (f->literalCount) ctx->BindLiteralConstants(f->literalStore);
    return true;
}

void NoteAliasedOutputs(KIVContextObject* ctx, const ModuleFunction* f) {
    for (uint32_t i = 0; i < f->symbolCount; ++i) {
        const ModuleSymbol* in = f->symbols[i];
        if (in->kind != SYMBOL_INPUT || !in->boundMemory) continue;
        for (uint32_t j = 0; j < f->symbolCount; ++j)
            if (f->symbols[j]->kind == SYMBOL_OUTPUT && f->symbols[j]->boundMemory == in->boundMemory) {
                ctx->FlagAliasedOutput();
                break;
            }
    }
}

KIVResultCode RunGrid(KIVEventHandle* event, KIVContextHandle ctx, const KIVGridRun* grid) {
    if (event) *event = 0;
    if (!rtApi.initialised) return KIV_RESULT_UNINITIALIZED;
    if (!event || !grid) return KIV_RESULT_BAD_PARAMETER;
    KIVContextObject* c = rtLookupContext(ctx);
    ModuleFunction* f = rtLookupFunc(c, grid->function);
    if (!f) return KIV_RESULT_INVALID_HANDLE;
    const KIVExtent3D& block = grid->gridBlock;
    const KIVExtent3D& size = grid->gridSize;
    RtEventPair pair{};
    if (f->kind == PROGRAM_COMPUTE) {
        // The table of texts is built only for a grid that is not one row of one-deep blocks.
        if ((block.height != 1) | (block.depth != 1) | (size.height != 1) | (size.depth != 1)) {
            const struct {
                bool bad;
                const char* text;
            } checks[] = {
                {block.height != 1, "kivCtxRunProgramGrid: gridBlock.height != 1 "},
                {block.depth != 1, "kivCtxRunProgramGrid: gridBlock.depth != 1 "},
                {size.height != 1, "kivCtxRunProgramGrid: gridSize.height != 1 "},
                {size.depth != 1, "kivCtxRunProgramGrid: gridSize.depth != 1 "},
            };
            for (const auto& check : checks)
                if (check.bad) {
                    Detail(check.text);
                    return KIV_RESULT_BAD_PARAMETER;
                }
        }
        // Inputs are bound in the texture form only: a function that reads one in the buffer form
        // would run reading the wrong form.
        char input[48];
        if (rtFuncBufferInput(c, f, input, sizeof input)) {
            char text[192];
            std::snprintf(text, sizeof text,
                          "kivCtxRunProgramGrid: %s is declared as a buffer, which the runtime does not bind "
                          "(inputs are bound as textures) ",
                          input);
            Detail(text);
            return KIV_RESULT_OPERATIONAL_ERROR;
        }
        if (c->GetFuncInfo(f, nullptr) != 0) return KIV_RESULT_OPERATIONAL_ERROR;
        // A function of 0 threads per group would divide the thread count by 0.
        const uint32_t threads = rtCtxThreadsPerGroup(c);
        if (threads == 0 || block.width != threads) {
            Detail("kivCtxRunProgramGrid: gridBlock.width != numThreadPerGroup from the kernel function ");
            return KIV_RESULT_BAD_PARAMETER;
        }
        const KIVRect whole = {0, 0, block.width * size.width, 1};
        if (!CheckBindings(c, f, &whole)) return KIV_RESULT_OPERATIONAL_ERROR;
        if (c->RunGrid(&pair, f, grid) != 0) return KIV_RESULT_OPERATIONAL_ERROR;
        NoteAliasedOutputs(c, f);
        *event = EventValue(pair);
        return KIV_RESULT_NO_ERROR;
    }
    if (f->kind != PROGRAM_PIXEL) {
        Detail("kivCtxRunProgramGrid: invalid function type. ");
        return KIV_RESULT_OPERATIONAL_ERROR;
    }
    if (block.depth != 1) {
        Detail("kivCtxRunProgramGrid: gridBlock.depth != 1 ");
        return KIV_RESULT_BAD_PARAMETER;
    }
    if (size.depth != 1) {
        Detail("kivCtxRunProgramGrid: gridSize.depth != 1 ");
        return KIV_RESULT_BAD_PARAMETER;
    }
    const KIVRect whole = {0, 0, block.width * size.width, block.height * size.height};
    if (!CheckBindings(c, f, &whole)) return KIV_RESULT_OPERATIONAL_ERROR;
    if (size.width == 0 || size.height == 0) {
        // Nothing runs: the event must read done, not name an id no work will ever complete.
        *event = kEngineDone << 28;
        return KIV_RESULT_NO_ERROR;
    }
    for (uint32_t j = 0; j < size.height; ++j)
        for (uint32_t i = 0; i < size.width; ++i) {
            const KIVRect tile = {i * block.width, j * block.height, block.width, block.height};
            if (c->Run(&pair, f, &tile) != 0) return KIV_RESULT_OPERATIONAL_ERROR;
        }
    NoteAliasedOutputs(c, f);
    *event = EventValue(pair);
    return KIV_RESULT_NO_ERROR;
}

}  // namespace

void rtForgetContextDummy(KIVContextObject* ctx) { DummyOf(ctx) = ContextDummy{}; }

uint32_t rtReleaseContextDummy(KIVContextObject* ctx) { return DropDummy(ctx, DummyOf(ctx)) ? 0 : 1; }

bool rtContextDummy(KIVContextObject* ctx, uint32_t* resource, uint32_t* width, uint32_t* height) {
    const ContextDummy& d = DummyOf(ctx);
    *resource = d.resource;
    *width = d.width;
    *height = d.height;
    return d.resource != 0;
}

KIVAPI KIVResultCode KIVAPI_CALL kivCtxRunProgram(KIVEventHandle* event, KIVContextHandle ctx, KIVFuncHandle func,
                                                  const KIVRect* domain) {
    rtCallBegin();
    if (event) *event = 0;
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    if (!event || !domain) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    KIVContextObject* c = rtLookupContext(ctx);
    ModuleFunction* f = rtLookupFunc(c, func);
    if (!f) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    if (!CheckBindings(c, f, domain)) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    // A run draws the function as the pixel program, so only a pixel function can run (as a grid
    // run refuses every other kind): a vertex program's constant buffers, made for its own stage,
    // have nothing the pixel stage could bind.
    if (f->kind != PROGRAM_PIXEL) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    RtEventPair pair{};
    if (c->Run(&pair, f, domain) != 0) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    NoteAliasedOutputs(c, f);
    *event = EventValue(pair);
    return rtCallEnd(KIV_RESULT_NO_ERROR);
}

KIVResultCode KIVAPI_CALL kivCtxRunProgramParams(KIVEventHandle* event, KIVContextHandle ctx, KIVFuncHandle func,
                                                 const KIVRect* domain, const void* parameters) {
    // The run reads every parameter: a null block is a null pointer argument like the others.
    if (!event || !domain || !parameters) return KIV_RESULT_BAD_PARAMETER;
    KIVContextObject* c = rtLookupContext(ctx);
    ModuleFunction* f = rtLookupFunc(c, func);
    if (!f) return KIV_RESULT_INVALID_HANDLE;
    if (!CheckBindings(c, f, domain)) return KIV_RESULT_OPERATIONAL_ERROR;
    // Drawn as the pixel program like kivCtxRunProgram's runs: vertex and fetch functions cannot run.
    if (f->kind != PROGRAM_PIXEL && f->kind != PROGRAM_COMPUTE) return KIV_RESULT_OPERATIONAL_ERROR;
    RtEventPair pair{};
    if (c->RunWithParams(&pair, f, domain, parameters) != 0) return KIV_RESULT_OPERATIONAL_ERROR;
    NoteAliasedOutputs(c, f);
    *event = EventValue(pair);
    return KIV_RESULT_NO_ERROR;
}

KIVAPI KIVResultCode KIVAPI_CALL kivCtxRunProgramGrid(KIVEventHandle* event, KIVContextHandle ctx,
                                                      const KIVGridRun* grid) {
    rtCallBegin();
    return rtCallEnd(RunGrid(event, ctx, grid));
}

KIVAPI KIVResultCode KIVAPI_CALL kivCtxRunProgramGridArray(KIVEventHandle* event, KIVContextHandle ctx,
                                                           const KIVGridRunArray* array) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    if (!array) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    if (array->num < 1 || array->num > 3) {
        Detail("kivCtxRunProgramGridArray: gridArray.num must be between 1 and 3. ");
        return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    }
    KIVContextObject* c = rtLookupContext(ctx);
    if (!c) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    if (c->Flush() != 0) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    for (uint32_t i = 0; i < array->num; ++i)
        if (RunGrid(event, ctx, &array->entries[i]) != KIV_RESULT_NO_ERROR) {
            Detail("kivCtxRunProgramGridArray: array failed. ");
            return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
        }
    return rtCallEnd(KIV_RESULT_NO_ERROR);
}

KIVAPI KIVResultCode KIVAPI_CALL kivCtxIsEventDone(KIVContextHandle ctx, KIVEventHandle event) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    KIVContextObject* c = rtLookupContext(ctx);
    if (!c) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    const uint32_t engine = event >> 28;
    if (engine == kEngineDone) return rtCallEnd(KIV_RESULT_NO_ERROR);
    if (engine != kEngineDma && engine != kEngineShader) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    const RtEventPair pair = {engine == kEngineShader ? 1u : 0u, event & kEventIdBits};
    switch (c->IsEventDone(pair)) {
    case 0: return rtCallEnd(KIV_RESULT_NO_ERROR);
    case 2: return rtCallEnd(KIV_RESULT_STILL_PENDING);
    default: return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    }
}

KIVAPI KIVResultCode KIVAPI_CALL kivCtxFlush(KIVContextHandle ctx) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    KIVContextObject* c = rtLookupContext(ctx);
    if (!c) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    return rtCallEnd(c->Flush() == 2 ? KIV_RESULT_OPERATIONAL_ERROR : KIV_RESULT_NO_ERROR);
}
