/*
 * Keeps one program's set of hardware bindings (programs, textures, samplers, constant buffers,
 * outputs, streams, literal store) and turns changes to it into calls on the graphics context.
 * Open builds the render state and frame buffer and makes them current; the bind functions then
 * compare each request with what the block remembers and return early when nothing changed. The
 * stage they address follows from programKind, which rtLoadProgramObject sets, so loading comes
 * before binding. Before memory goes away, rtDetachMemory removes it from the context and
 * rtUnbindMemory then clears the block's records. Close undoes Open, unbinding objects before
 * destroying them.
 */
#include "rt/program_state_block.h"

#include <cstring>
#include <initializer_list>

#include "gsl/constant_buffer.h"
#include "gsl/frame_buffer_object.h"
#include "gsl/gs_ctx.h"
#include "gsl/mem_object.h"
#include "gsl/program_object.h"
#include "gsl/render_state.h"
#include "gsl/texture_object.h"
#include "rt/backend_resources.h"
#include "rt/image_info.h"
#include "rt/module_tables.h"

namespace {

constexpr uint32_t kAlphaCacheReferenceBits = 0xC125EB85;  // about -10.37: no caller passes it
constexpr float kMaxPointSize = 9182.0f;
constexpr uint32_t kClipPlanes = 6;
constexpr uint32_t kValueRenderSize = 0;
constexpr uint32_t kLiteralStoreType = 13;
constexpr uint32_t kLiteralStoreDomain = 2;
constexpr gslSurfaceFormat kLiteralFormat = 27;
// These three attach points go through the same FrameBufferObject::Attach as the ordinary outputs,
// which use their output index as the point.
constexpr uint32_t kGlobalBufferPoint = 30;
constexpr uint32_t kScratchBufferPoint = 31;
constexpr uint32_t kPersistentBufferPoint = 32;
constexpr uint32_t kLiteralUnset = 0xFFFFFFFFu;

// Hardware entries left null in the function table are skipped, so SetDefaults need not test each
// one.
template <class F, class... A>
void Call(F fn, A... args) {
    if (fn) fn(args...);
}

// Guards the indexing of the per-stage arrays. GS_STAGES itself is already out of range.
bool ValidStage(uint32_t stage) { return stage < GS_STAGES; }

// Besides storing the pointer, the slot's marker and the stage's dirty bits are raised, so the
// change is flagged per slot and per stage. Out-of-range stages or slots are ignored.
void BindSampler(RenderStateObject* r, uint32_t stage, uint32_t slot, TextureSamplerObject* s) {
    if (!ValidStage(stage) || slot >= GS_SAMPLER_SLOTS) return;
    r->samplers[stage][slot] = s;
    r->validation.samplerMarkers[stage][slot] = GS_MARKER_REEMIT;
    r->validation.markersSet = 1;
    r->dirty |= gslSamplerDirtyMask[stage];
}

// Clears every stage's slot that holds `object` in `table` and raises its changed marker.
template <class T, size_t N>
void ClearFromStages(RenderStateObject* r, T* (&table)[GS_STAGES][N], T* object, uint32_t (*markers)[N],
                     const uint32_t* dirtyMask) {
    // All stages are searched, not just the current one: the block's kind may have changed since
    // the object was bound, leaving it in slots of several stages.
    for (uint32_t stage = 0; stage < GS_STAGES; ++stage)
        for (size_t slot = 0; slot < N; ++slot) {
            if (table[stage][slot] != object) continue;
            table[stage][slot] = nullptr;
            // The comma keeps both assignments under the if. Tables without markers pass null and
            // rely on the dirty bits alone.
            if (markers) markers[stage][slot] = GS_MARKER_REEMIT, r->validation.markersSet = 1;
            r->dirty |= dirtyMask[stage];
        }
}

// Returns the address of the block's slot, not its content, and null when the kind maps to none of
// the four stages.
gsProgramBinding** BindingOfKind(ProgramStateBlock* b, uint32_t kind) {
    switch (rtStageOfKind(kind)) {
    case GS_PROGRAM_FRAGMENT: return &b->pixel;
    case GS_PROGRAM_VERTEX: return &b->vertex;
    case GS_PROGRAM_FETCH: return &b->fetch;
    case GS_PROGRAM_COMPUTE: return &b->compute;
    default: return nullptr;
    }
}

// Compute has a dirty bit of its own for constant stores; the other stages share the bits of their
// constant buffers, so a store change there flags the same state as a constant buffer change.
uint32_t ConstantStoreDirtyBit(uint32_t stage) {
    return stage == GS_PROGRAM_COMPUTE ? GSL_DIRTY_COMPUTE_CONST_STORES : gslConstantBufferDirtyMask[stage];
}

// Writes to the context's current render state, not to block->renderState, so the block's state
// has to be current for the store to land in it. A null store unbinds.
void SetStageStore(ProgramStateBlock* b, gsCtx* ctx, gsl::MemObject* store) {
    const uint32_t stage = b->Stage();
    RenderStateObject* r = ctx->renderState;
    if (!r || !ValidStage(stage)) return;
    r->constantStores[stage] = store;
    r->dirty |= ConstantStoreDirtyBit(stage);
}

// Leaves the render state's constantStores entry alone, so the callers deal with it: Close zeroes
// the table beforehand, rtPrepareLiteralStore overwrites the entry afterwards.
void DestroyLiteralStore(ProgramStateBlock* b, gsCtx* ctx) {
    // rtBindLiteralStore compares addresses only. A stale pointer kept here could equal a new
    // store allocated at the same address, and that bind would be skipped.
    if (b->boundLiteralStore == b->literalStore) b->boundLiteralStore = nullptr;
    ctx->DestroyMemObject(b->literalStore);
    b->literalStore = nullptr;
    b->literalCapacity = 0;
}

// The default render state of a block, in the order the hardware entries are called.
void SetDefaults(gsCtx* ctx, RenderStateObject* r) {
    const HwlRenderStateFuncs& rs = ctx->funcs.renderState;
    HwlContext* h = r->hwl;
    gsRenderValues& v = r->values;
    ctx->SetState(GSL_STATE_RS13, 0);
    ctx->SetState(GSL_STATE_CULL_FACE, 0);
    ctx->SetPolygonModeDefaults();
    Call(rs.hwlSetLineWidth, h, 1.0f);
    ctx->SetState(GSL_STATE_RS17, 0);
    ctx->SetState(GSL_STATE_BLEND, 0);
    Call(rs.hwlSetColorWriteMask, h, 1u, 1u, 1u, 1u);
    // The values are written first because UpdateAlphaFunc takes no arguments; the blend factors
    // below follow the same pattern.
    v.alphaFunc = 0;
    v.alphaRef = 0.0f;
    ctx->UpdateAlphaFunc();
    ctx->SetState(GSL_STATE_ALPHA_TEST, 0);
    ctx->SetBlendColor(0.0f, 0.0f, 0.0f, 0.0f);
    ctx->SetBlendEquationDefault();
    const uint32_t factors[4] = {1, 0, 1, 0};
    std::memcpy(v.blendFactors, factors, sizeof factors);
    ctx->UpdateBlendFunc();
    ctx->SetCullFaceDefault();
    v.depthFunc = 1;
    // The depth function goes straight into the values and the hardware entry, so the dependent
    // dirty bits are raised by hand.
    r->dirty |= GSL_DIRTY_HIZ | GSL_DIRTY_DEPTH_SYNC;
    Call(rs.hwlSetDepthFunc, h, 1u);
    ctx->SetDepthMask(1);
    ctx->SetState(GSL_STATE_DEPTH_TEST, 0);
    ctx->SetFrontFaceDefault();
    ctx->SetLineStippleDefault();
    ctx->SetLogicOpDefault();
    ctx->SetState(GSL_STATE_MULTISAMPLE, 0);
    ctx->SetPointSize(1.0f, 1.0f);
    ctx->SetPointSizeLimit(0.0f, 0);
    ctx->SetPointSizeMax(kMaxPointSize);
    ctx->SetPolygonOffset(1.0f, 0.0f);
    ctx->SetShadeModelDefault();
    ctx->SetStencilFuncDefault();
    Call(rs.hwlSetStencilWriteMask, h, 0u, 0u);
    ctx->SetStencilOpDefault();
    ctx->SetState(GSL_STATE_STENCIL_TEST, 0);
    // The word starts at 0 and bits are only cleared, so each of the six calls passes 0 and the
    // clip planes end up disabled.
    uint32_t clipEnable = 0;
    for (uint32_t plane = 0; plane < kClipPlanes; ++plane) {
        clipEnable &= ~(1u << plane);
        Call(rs.hwlSetClipPlaneEnable, h, static_cast<const uint32_t*>(&clipEnable));
    }
    const float unitRange[2] = {0.0f, 1.0f};
    ctx->SetTexCoordRange(unitRange, 0, 0);
    ctx->SetTexCoordRange(unitRange, 1, 0);
    ctx->SetTexCoordRange(unitRange, 0, 1);
    ctx->SetState(GSL_STATE_SAMPLE_COVERAGE, 0);
    // Overrides the depth mask of 1 set earlier: a block starts with depth writes and the depth
    // test both off.
    ctx->SetDepthMask(0);
    ctx->SetState(GSL_STATE_DEPTH_TEST, 0);
}

}  // namespace

// Computed from programKind on each call, so a change of kind redirects later binds to another
// stage without moving what is already bound.
uint32_t ProgramStateBlock::Stage() const { return rtStageOfKind(programKind); }

// Overwrites the pointers without releasing anything, so an opened block must go through Close
// first.
void ProgramStateBlock::Reset() {
    std::memset(this, 0, sizeof *this);
    std::memcpy(&alphaReference, &kAlphaCacheReferenceBits, sizeof alphaReference);
    // With plain zeros, a first rtSetVertexStreams call with a null buffer, count 0 and stride 0
    // would look like a repeat.
    streamCacheCount = streamCacheStride = kNoStreamCache;
}

// Returns false only when the render state or the frame buffer can't be created, and then leaves
// both pointers null so that Close does nothing.
bool ProgramStateBlock::Open(gsCtx* ctx) {
    renderState = RenderStateObject::Create(ctx);
    if (!renderState) return false;
    frameBuffer = FrameBufferObject::Create(ctx);
    if (!frameBuffer) {
        RenderStateObject::Destroy(renderState, ctx);
        renderState = nullptr;
        return false;
    }
    RenderStateObject* r = renderState;
    // Must come before SetDefaults, whose context setters take no render state argument and act on
    // the current one.
    ctx->SetRenderState(r);
    r->frameBuffer = frameBuffer;
    r->dirty |= GSL_DIRTY_FRAME_BUFFER;
    frameBuffer->SetDrawBuffers(drawBuffers);
    SetDefaults(ctx, r);

    // The two arrays are matched by index, so their order has to stay the same.
    gsProgramBinding** stages[4] = {&vertex, &fetch, &pixel, &compute};
    const uint32_t stageOf[4] = {GS_PROGRAM_VERTEX, GS_PROGRAM_FETCH, GS_PROGRAM_FRAGMENT, GS_PROGRAM_COMPUTE};
    for (uint32_t i = 0; i < 4; ++i) {
        *stages[i] = gsProgramBinding::Create(stageOf[i], ctx);
        ctx->SetProgram(stageOf[i], *stages[i]);
    }
    uint32_t size[2] = {};
    ctx->GetValue(kValueRenderSize, size);
    width = size[0];
    height = size[1];
    ctx->SetViewport(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
    ctx->SetScissor(0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height));
    ctx->SetState(GSL_STATE_SCISSOR_TEST, 0);
    programKind = 0;
    return true;
}

// A block without a render state returns at once, which makes a second Close harmless.
void ProgramStateBlock::Close(gsCtx* ctx) {
    RenderStateObject* r = renderState;
    if (!r) return;
    // The block's own state is made current so that the unbinding calls below reach it rather than
    // another block's state.
    ctx->SetRenderState(r);
    r->SetVertexStreams(nullptr, 0);
    for (uint32_t stage : {GS_PROGRAM_VERTEX, GS_PROGRAM_FETCH, GS_PROGRAM_FRAGMENT, GS_PROGRAM_COMPUTE})
        ctx->SetProgram(stage, nullptr);
    r->SetVertexStreams(nullptr, 0);
    for (gsProgramBinding** b : {&vertex, &fetch, &pixel, &compute}) {
        gsProgramBinding::Destroy(*b, ctx);
        *b = nullptr;
    }
    // It may point at one of the bindings just destroyed.
    current = nullptr;
    for (TextureSamplerObject*& s : samplers) {
        if (!s) continue;
        ClearFromStages(r, r->samplers, s, r->validation.samplerMarkers, gslSamplerDirtyMask);
        gslDeleteObject(s);
        s = nullptr;
    }
    for (TextureResourceObject*& t : textures) {
        if (!t) continue;
        ClearFromStages(r, r->textures, t, r->validation.textureMarkers, gslTextureDirtyMask);
        gslDeleteObject(t);
        t = nullptr;
    }
    for (ConstantBufferObject*& c : constantBufferObjects) {
        if (!c) continue;
        // The template arguments are spelled out because N can't be deduced from a null marker
        // pointer.
        ClearFromStages<ConstantBufferObject, GS_CONSTANT_BUFFERS>(r, r->constantBuffers, c, nullptr,
                                                                   gslConstantBufferDirtyMask);
        ConstantBufferObject::Destroy(c);
        c = nullptr;
    }
    // Runs before the literal store is destroyed, so no stage still refers to it.
    std::memset(r->constantStores, 0, sizeof r->constantStores);
    DestroyLiteralStore(this, ctx);
    r->frameBuffer = nullptr;
    r->dirty |= GSL_DIRTY_FRAME_BUFFER;
    // Closing the render state's block detaches its hardware context from the command buffers.
    ctx->SetRenderState(nullptr);
    frameBuffer->DetachAll(ctx);
    FrameBufferObject::Destroy(frameBuffer, ctx);
    frameBuffer = nullptr;
    RenderStateObject::Destroy(r, ctx);
    renderState = nullptr;
}

// The caller owns the result and hands it back through rtReleaseProgramBinding. Null for a kind
// without a valid stage.
gsProgramBinding* rtNewProgramBinding(uint32_t kind, gsCtx* ctx) {
    const uint32_t stage = rtStageOfKind(kind);
    if (!ValidStage(stage)) return nullptr;
    return gsProgramBinding::Create(stage, ctx);
}

// Binds whatever the block's slot for this kind holds; a null slot therefore unbinds the stage's
// program.
void rtBindStageProgram(ProgramStateBlock* block, uint32_t kind, gsCtx* ctx) {
    gsProgramBinding** b = BindingOfKind(block, kind);
    if (!b) return;
    ctx->SetProgram(rtStageOfKind(kind), *b);
}

void rtReleaseProgramBinding(gsProgramBinding* binding, gsCtx* ctx, ProgramStateBlock* block) {
    if (!binding) return;
    if (block->current == binding) block->current = nullptr;
    gsProgramBinding::Destroy(binding, ctx);
}

bool rtLoadProgramObject(uint32_t kind, ProgramStateBlock* block, gsCtx* ctx, gsProgramBinding* binding,
                         const void* image, uint32_t size) {
    // Recorded before loading and kept even if Load fails; from here on Stage() answers for the
    // new kind.
    block->programKind = kind;
    return gsProgramBinding::Load(binding, ctx, image, size, rtStageOfKind(kind)) == 1;
}

gsl::MemObject* rtNewLiteralStore(gsCtx* ctx, uint32_t count) {
    gsl::gsMemDesc d = rtInitMemDesc(kLiteralStoreType, kLiteralStoreDomain, 0);
    return gsl::MemObject::Create(d, ctx, kLiteralFormat, count, 1);
}

void rtBindLiteralStore(ProgramStateBlock* block, gsl::MemObject* store, gsCtx* ctx) {
    if (block->boundLiteralStore == store) return;
    block->boundLiteralStore = store;
    SetStageStore(block, ctx, store);
}

// The store only grows. With a capacity of 16, a program of 10 literals reuses it, while one of 20
// frees it and allocates 20. A count of 0 on a fresh block allocates nothing and returns at the
// null test.
void rtPrepareLiteralStore(ProgramStateBlock* block, const ImageInfo* info, gsCtx* ctx) {
    const uint32_t count = info->literalCount;
    if (block->literalCapacity < count) {
        DestroyLiteralStore(block, ctx);
        block->literalStore = rtNewLiteralStore(ctx, count);
        // After a failed allocation the capacity stays 0, so the next call with literals tries
        // again.
        if (block->literalStore) block->literalCapacity = count;
        block->boundLiteralStore = block->literalStore;
        SetStageStore(block, ctx, block->literalStore);
    }
    gsl::MemObject* store = block->literalStore;
    if (!store) return;
    auto* words = static_cast<uint32_t*>(ctx->MapMemory(store, gsl::GS_MAP_WRITE));
    if (!words) return;
    // Only the first count words are reset; in a larger reused store the words beyond them keep
    // their old content.
    for (uint32_t i = 0; i < count; ++i) words[i] = kLiteralUnset;
    ctx->UnmapMemory(store);
}

bool rtBindInput(uint32_t input, ProgramStateBlock* block, gsCtx* ctx, gsl::MemObject* view) {
    if (input >= kBlockInputs || block->inputs[input] == view) return true;
    block->inputs[input] = view;
    const uint32_t stage = block->Stage();
    TextureResourceObject*& t = block->textures[input];
    // The texture object is created on the first bind of an input and put in the stage's slot
    // then. Later binds only exchange its memory.
    if (!t) {
        t = TextureResourceObject::Create(ctx, input);
        if (!t) return true;
        if (ValidStage(stage)) ctx->SetTextureResource(stage, input, t);
        // One call creates the samplers for all slots, so testing the first is enough.
        if (!block->samplers[0]) rtCreateSamplers(ctx, block);
    }
    ctx->SetTextureMemory(t, view, stage);
    return true;
}

// Each ordinary bind saves the view it replaces, one level deep. Binding A, then B, saves A; a
// call with restore set ignores the view argument and brings A back. The saved entry is left as it
// is, so restoring twice changes nothing more.
bool rtBindConstantBuffer(ProgramStateBlock* block, gsCtx* ctx, uint32_t buffer, gsl::MemObject* view,
                          bool restore) {
    if (buffer >= kBlockConstantBuffers) return true;
    if (restore) view = block->savedConstantBuffers[buffer];
    if (block->constantBuffers[buffer] == view) return true;
    if (!restore) block->savedConstantBuffers[buffer] = block->constantBuffers[buffer];
    block->constantBuffers[buffer] = view;
    const uint32_t stage = block->Stage();
    ConstantBufferObject*& c = block->constantBufferObjects[buffer];
    if (!c) {
        c = ConstantBufferObject::Create(ctx, stage);
        if (!c) return false;
        if (ValidStage(stage)) ctx->SetConstantBuffer(stage, buffer, c);
    }
    return ctx->SetConstantBufferMemory(view, stage, c) != 0;
}

// A null view detaches the output, since the early return only applies when the recorded view is
// the same.
void rtBindOutput(ProgramStateBlock* block, gsCtx* ctx, uint32_t output, gsl::MemObject* view) {
    if (output >= kBlockOutputs || block->outputs[output] == view) return;
    block->outputs[output] = view;
    block->frameBuffer->Attach(output, view, ctx);
}

// Symbol kinds other than these three need no attachment and count as success.
bool rtBindGlobalBuffer(gsl::MemObject* view, gsCtx* ctx, ProgramStateBlock* block, uint32_t symbolKind) {
    gsl::MemObject** slot;
    uint32_t point;
    switch (symbolKind) {
    case SYMBOL_GLOBALBUFFER: slot = &block->globalBuffer, point = kGlobalBufferPoint; break;
    case SYMBOL_SCRATCHBUFFER: slot = &block->scratchBuffer, point = kScratchBufferPoint; break;
    case SYMBOL_PERSISTENTBUFFER: slot = &block->persistentBuffer, point = kPersistentBufferPoint; break;
    default: return true;
    }
    if (*slot == view) return true;
    *slot = view;
    block->frameBuffer->Attach(point, view, ctx);
    return true;
}

// Changes the context only and leaves the block's records as they are. It has to run before
// rtUnbindMemory, because outputs, the three special buffers and the literal store are found
// through those records.
void rtDetachMemory(ProgramStateBlock* block, gsCtx* ctx, const gsl::MemObject* view) {
    if (!view || !block->renderState) return;
    RenderStateObject* previous = ctx->renderState;
    // The setters below act on the current render state, so the block's is switched in and the
    // previous one put back at the end.
    if (previous != block->renderState) ctx->SetRenderState(block->renderState);
    const uint32_t stage = block->Stage();
    for (uint32_t i = 0; i < kBlockOutputs; ++i)
        if (block->outputs[i] == view) block->frameBuffer->Attach(i, nullptr, ctx);
    if (block->globalBuffer == view) block->frameBuffer->Attach(kGlobalBufferPoint, nullptr, ctx);
    if (block->scratchBuffer == view) block->frameBuffer->Attach(kScratchBufferPoint, nullptr, ctx);
    if (block->persistentBuffer == view) block->frameBuffer->Attach(kPersistentBufferPoint, nullptr, ctx);
    // Compares the memory the texture object holds, not the block's inputs entry.
    for (uint32_t i = 0; i < kBlockInputs; ++i)
        if (block->textures[i] && block->textures[i]->memory == view) ctx->SetTextureMemory(block->textures[i], nullptr, stage);
    for (uint32_t i = 0; i < kBlockConstantBuffers; ++i)
        if (block->constantBufferObjects[i] && block->constantBufferObjects[i]->memory == view)
            ctx->SetConstantBufferMemory(nullptr, stage, block->constantBufferObjects[i]);
    if (block->boundLiteralStore == view) SetStageStore(block, ctx, nullptr);
    if (previous != block->renderState) ctx->SetRenderState(previous);
}

// Touches only the block's records and makes no context calls. Clearing them lets a later bind of
// a new object at the same address go through instead of passing for a repeat.
void rtUnbindMemory(ProgramStateBlock* block, const gsl::MemObject* view) {
    auto drop = [view](gsl::MemObject*& slot) {
        if (slot == view) slot = nullptr;
    };
    for (gsl::MemObject*& m : block->outputs) drop(m);
    drop(block->scratchBuffer);
    drop(block->persistentBuffer);
    drop(block->globalBuffer);
    for (gsl::MemObject*& m : block->inputs) drop(m);
    for (gsl::MemObject*& m : block->constantBuffers) drop(m);
    // Otherwise a later restore would bring back the dropped memory.
    for (gsl::MemObject*& m : block->savedConstantBuffers) drop(m);
    drop(block->boundLiteralStore);
    // The stream and alpha caches are reset whichever view is passed, so the next calls to set
    // them are sent again.
    block->streamCacheBuffer = nullptr;
    block->streamCacheCount = block->streamCacheStride = kNoStreamCache;
    block->alphaFunction = 0;
    block->alphaOn = 0;
    std::memcpy(&block->alphaReference, &kAlphaCacheReferenceBits, sizeof block->alphaReference);
}

void rtCreateSamplers(gsCtx* ctx, ProgramStateBlock* block) {
    // {parameter, value} set one by one, the descriptor rebuilt after each.
    static const struct {
        uint32_t id;
        float value;
    } kDefaults[] = {{0, 1.0f}, {1, 0.0f}, {2, 2.0f},  {3, 2.0f},  {4, 2.0f},  {7, 0.0f},
                     {6, 0.0f}, {8, 0.0f}, {12, 0.0f}, {14, 0.0f}, {10, 1.0f}, {11, 1.0f}};
    static const float kZero4[4] = {};
    const uint32_t stage = block->Stage();
    for (uint32_t i = 0; i < kBlockSamplers; ++i) {
        // Existing samplers are kept but get the defaults again, which discards parameters set
        // since. A failed creation stops the loop and leaves the earlier samplers in place.
        TextureSamplerObject* s = block->samplers[i] ? block->samplers[i] : TextureSamplerObject::Create(ctx, i);
        if (!s) return;
        block->samplers[i] = s;
        if (ctx->renderState) BindSampler(ctx->renderState, stage, i, s);
        for (const auto& p : kDefaults) s->SetParameter(&p.value, p.id, ctx);
        ctx->SetSamplerParameter(s, stage, 16, kZero4);
        ctx->SetSamplerParameter(s, stage, 5, kZero4);
        ctx->SetSamplerParameter(s, stage, 17, kZero4);
    }
}

// Only parameter 0 is supported, as an on/off switch; a null value counts as off.
bool rtSetSamplerParameter(uint32_t sampler, uint32_t parameter, const uint32_t* value, ProgramStateBlock* block,
                           gsCtx* ctx) {
    if (sampler >= kBlockSamplers) return false;
    if (!block->samplers[sampler]) rtCreateSamplers(ctx, block);
    TextureSamplerObject* s = block->samplers[sampler];
    if (!s || parameter != 0) return false;
    const bool on = value && *value != 0;
    // Off writes 1 and 0 to ids 0 and 1, the same values rtCreateSamplers gives them.
    const float first = on ? 7.0f : 1.0f, second = on ? 4.0f : 0.0f;
    ctx->SetSamplerParameter(s, block->Stage(), 0, &first);
    ctx->SetSamplerParameter(s, block->Stage(), 1, &second);
    return true;
}

void rtSetAlphaParameter(ProgramStateBlock* block, uint32_t function, gsCtx* ctx, uint32_t on, float reference) {
    // The cache holds the arguments as passed, not the values written. Reset's odd reference makes
    // the first call differ even when it asks for function 0, reference 0 and off.
    if (block->alphaFunction == function && block->alphaReference == reference && block->alphaOn == on) return;
    block->alphaFunction = function;
    block->alphaReference = reference;
    block->alphaOn = on;
    RenderStateObject* r = ctx->renderState;
    if (!r) return;
    // While the test is off, function and reference are written as 0 whatever was passed.
    r->values.alphaRef = on ? reference : 0.0f;
    r->values.alphaFunc = on ? function : 0;
    ctx->UpdateAlphaFunc();
    ctx->SetState(GSL_STATE_ALPHA_TEST, on ? 1u : 0u);
}

void rtSetDrawBuffers(ProgramStateBlock* block, gsCtx* ctx, uint32_t outputMask) {
    // Mask 0 matches a freshly reset block, whose draw buffer list is already all zeros.
    if (block->lastOutputMask == outputMask) return;
    uint32_t n = 0;
    // Selected outputs are packed to the front as index plus one, and 0 fills the rest. Mask 5
    // (outputs 0 and 2) gives 1, 3, 0 and so on.
    for (uint32_t k = 0; k < kBlockOutputs; ++k)
        if (outputMask & (1u << k)) block->drawBuffers[n++] = k + 1;
    while (n < kBlockOutputs) block->drawBuffers[n++] = 0;
    block->frameBuffer->SetDrawBuffers(block->drawBuffers);
    if (ctx->renderState) ctx->renderState->dirty |= GSL_DIRTY_FRAME_BUFFER;
    block->lastOutputMask = outputMask;
}

void rtSetVertexStreams(ProgramStateBlock* block, uint32_t count, uint32_t stride, gsl::MemObject* buffer,
                        gsCtx* ctx) {
    if (block->streamCacheBuffer == buffer && block->streamCacheCount == count && block->streamCacheStride == stride)
        return;
    block->streamCacheBuffer = buffer;
    // The count is cached before it is clamped, so repeating a call with too large a count still
    // hits the cache.
    block->streamCacheCount = count;
    block->streamCacheStride = stride;
    // Both arrays filled below have kBlockStreams entries.
    if (count > kBlockStreams) count = kBlockStreams;
    gsVertexStreamSource sources[kBlockStreams];
    // All streams read the same buffer, each starting one stride after the last: with stride 16,
    // three streams start at 0, 16 and 32.
    for (uint32_t i = 0; i < count; ++i) {
        block->streams[i] = {buffer, i * stride};
        sources[i] = {buffer, static_cast<uint64_t>(i) * stride};
    }
    block->streamCount = count;
    if (!ctx->renderState) return;
    ctx->renderState->SetVertexStreams(sources, count);
    // Streams on: the enable word takes bit 0 of the mask the render state allows (its index-bounds
    // flag), so the stream emission bounds the indices by the smallest stream.
    ctx->SetState(GSL_STATE_STREAM_MASK, 1);
}
