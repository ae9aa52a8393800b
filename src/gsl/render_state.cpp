// The render state's construction and teardown, and the state blocks of a context: the opening that
// attaches the current render state's hardware context to the command buffers and arms the dirty word,
// and the closing that detaches it.
#include "gsl/render_state.h"

#include <cstring>
#include <initializer_list>

#include "gsl/frame_buffer_object.h"
#include "gsl/gs_ctx.h"
#include "gsl/mem_object.h"
#include "gsl/query_object.h"

namespace {

float GuardBandLimit(const HwlCaps* caps) {
    float a, b;
    std::memcpy(&a, &caps->renderState[21], sizeof a);
    std::memcpy(&b, &caps->renderState[22], sizeof b);
    const float m = a < b - 1.0f ? a : b - 1.0f;
    return (m + 0.5f) * 2.0f;
}

}  // namespace

RenderStateObject::RenderStateObject(gsCtx* ctx) : caps(ctx->caps), funcs_(&ctx->funcs) {
    for (auto& cls : samplePositions)
        for (auto& pair : cls) pair[0] = pair[1] = -1.0f;
    // Every last-seen word differs from anything a program holds, so the first validation sees a change.
    for (uint32_t& m : lastSeenMask) m = GS_LAST_SEEN_MASK_RESET;
    std::memset(lastSeenUsage, 0xFF, sizeof lastSeenUsage);
    // The object lives in a malloc'd block: the entry lists and unit records start cleared, each
    // with the identity selects.
    const auto clear = [](gsSlotEntry& e) {
        e = gsSlotEntry{};
        for (int8_t k = 0; k < 4; ++k) e.select[k] = k;
    };
    for (gsSlotEntry& e : textureEntries) clear(e);
    for (gsSlotEntry& e : samplerEntries) clear(e);
    for (auto& stage : unitRecords)
        for (gsSlotEntry& e : stage) clear(e);
    softwareVertex = ctx->featureFlags & 0x1;
    const gsAdapterRecord& r = ctx->adaptor->record;
    if (funcs_->device.hwlCreateContext)
        hwl = funcs_->device.hwlCreateContext(r.info.chipType, &r.identity, r.info.gpuCount, r.info.keepOwnerState);
    guardBand[0] = guardBand[1] = GuardBandLimit(caps);
    if (caps->renderState[5] != 0) capabilityWord |= GS_VALIDATION_DEPTH_CONTROL;
}

RenderStateObject::~RenderStateObject() { ClearBindings(); }

RenderStateObject* RenderStateObject::Create(gsCtx* ctx) {
    if (!ctx) return nullptr;
    RenderStateObject* s = gslNewObject<RenderStateObject>(ctx);
    if (s && !s->hwl) {
        gslDeleteObject(s);
        return nullptr;
    }
    return s;
}

void RenderStateObject::Destroy(RenderStateObject* s, gsCtx* ctx) {
    if (!s || reinterpret_cast<uintptr_t>(s) == 1) return;
    // A current render state closes its block first: its hardware context must not stay attached.
    if (ctx && ctx->renderState == s) ctx->SetRenderState(nullptr);
    s->ClearBindings();
    if (s->contextMemory) {
        s->contextMemory->ReleaseAllocation(ctx);
        gslDeleteObject(s->contextMemory);
        s->contextMemory = nullptr;
    }
    if (s->hwl && s->funcs_->device.hwlDestroyContext) s->funcs_->device.hwlDestroyContext(s->hwl);
    s->hwl = nullptr;
    gslDeleteObject(s);
}

void RenderStateObject::ClearBindings() {
    frameBuffer = nullptr;
    std::memset(programs, 0, sizeof programs);
    std::memset(queries, 0, sizeof queries);
    std::memset(units, 0, sizeof units);
    std::memset(textures, 0, sizeof textures);
    std::memset(samplers, 0, sizeof samplers);
    std::memset(constantBuffers, 0, sizeof constantBuffers);
    std::memset(constantStores, 0, sizeof constantStores);
}

void RenderStateObject::SetVertexStreams(const gsVertexStreamSource* records, uint32_t n) {
    if (n > GS_VERTEX_STREAMS) n = GS_VERTEX_STREAMS;
    for (uint32_t i = 0; i < n; ++i) streams[i] = {records[i].memory, 0, records[i].offset};
    streamCount = n;
    dirty |= 0x100;
}

// --- state blocks -----------------------------------------------------------------------------------

const HwlMemRef* gsCtx::ResultBlock() const { return reservedAlloc ? &reservedDesc : nullptr; }

void gsCtx::ClearResultBlockOnce(RenderStateObject* r) {
    if (resultBlockCleared || !reservedAlloc) return;
    if (funcs.cmdBuf.hwlClearResultBlock) funcs.cmdBuf.hwlClearResultBlock(r->hwl);
    resultBlockCleared = 1;
}

uint32_t gsCtx::OpenStateBlock(RenderStateObject* previous, HwlSubmitCallback flush) {
    RenderStateObject* r = renderState;
    funcs.cmdBuf.hwlAttachCmdBuf(r->hwl, mainStream.hwl, flush, this, ResultBlock());
    if (HasDmaRing()) funcs.cmdBuf.hwlAttachDmaBuf(r->hwl, dmaStream.hwl, flush, this, &adaptor->dmaRing.zero);
    ClearResultBlockOnce(r);
    ResetValidation(previous);
    const uint32_t before = featureFlags & 0x1;
    featureFlags = (featureFlags & ~0x1u) | ((featureFlags >> 1) & 0x1);
    r->softwareVertex = featureFlags & 0x1;
    return (featureFlags & 0x1) != before ? 1 : 0;
}

void gsCtx::ResetValidation(RenderStateObject* previous) {
    RenderStateObject* r = renderState;
    r->lastPrimitiveClass = 0;
    uint32_t m;
    if (!prepared && previous && previous->frameBuffer == r->frameBuffer)
        m = GS_OPEN_MASK_SAME_FRAME_BUFFER | (previous->dirty & GS_DIRTY_FRAME_BUFFER);
    else
        m = GS_OPEN_MASK_FULL;
    if (previous) m |= previous->dirty & GS_DIRTY_SHARED_FRAME_BUFFER;
    for (uint32_t& w : r->lastSeenMask) w = GS_LAST_SEEN_MASK_RESET;
    // The last-seen usage words of stages 0, 1 and 4 read as all ones from now on. Slots marked
    // through them are written out first: their tables are about to stop counting. Validation
    // clears both masks at its end, so an opening between runs rarely finds a stage marked.
    if (r->validation.reemitUsedTextures | r->validation.reemitUsedSamplers) gslMaterializeUsageMarkers(r);
    r->usageUnseen |= 1u << 0 | 1u << 1 | 1u << 4;
    if (r->contextImageWord != 0 && !(m & GS_DIRTY_FRAME_BUFFER)) {
        r->contextImageWord &= GS_SAVED_IMAGE_GROUPS;
        // Groups the saved image holds are restored by a state reload instead of being re-emitted.
        if (r->contextImageWord & ~r->dirty) m = (m & ~r->contextImageWord) | GS_DIRTY_STATE_RELOAD;
    }
    r->dirty = (((r->dirty & 0x3FFFFFFCu) | m) & ~static_cast<uint32_t>(GS_DIRTY_SOFTWARE_VERTEX)) |
               GS_DIRTY_FETCH_PROGRAM;
    // The bound occlusion query counts each state block in a sub-count of its own.
    if (QueryObject* q = r->queries[GS_QUERY_OCCLUSION]) q->Resume(this);
    prepared = 0;
    r->softwareVertex = featureFlags & 0x1;
    r->streamMemory = nullptr;
}

void gsCtx::CloseStateBlock(bool countExceeded) {
    RenderStateObject* r = renderState;
    if (QueryObject* q = r->queries[GS_QUERY_OCCLUSION]) q->Suspend(this);
    // The IXAR-class variants leave this entry empty.
    if (countExceeded && funcs.cmdBuf.hwlEmitReg821) funcs.cmdBuf.hwlEmitReg821(r->hwl);
    funcs.cmdBuf.hwlDetachCmdBuf(r->hwl);
    if (HasDmaRing() && funcs.cmdBuf.hwlDetachDmaBuf) funcs.cmdBuf.hwlDetachDmaBuf(r->hwl);
}

void gsCtx::AttachThirdStream(HwlCmdBuf* stream, HwlSubmitCallback flush) {
    RenderStateObject* r = renderState;
    if (!r || !stream) return;
    funcs.cmdBuf.hwlAttachDmaBuf(r->hwl, stream, flush, this, &adaptor->dmaRing.zero);
    ClearResultBlockOnce(r);
}

void gsCtx::CheckPrimarySurface() {
    RenderStateObject* r = renderState;
    if (!r || !r->frameBuffer) return;
    const gsl::MemObject* p = r->frameBuffer->GetPrimarySurface();
    const uint8_t onScreen = p->originFlag == 1;
    // Only shared and rotated display surfaces answer 1 to either kind query.
    const uint8_t kindA = p->QueryKindA() == 1;
    const uint8_t kindB = p->QueryKindB() == 1;
    const uint32_t faces = p->desc.type == GS_MEM_TYPE_CUBE ? 6 : 1;
    gsCmdBuffer& m = mainStream;
    if (m.onScreen == onScreen && m.targetKindA == kindA && m.targetKindB == kindB && m.targetWord == faces) return;
    FlushAny();
    m.onScreen = onScreen;
    m.targetKindA = kindA;
    m.targetKindB = kindB;
    m.targetWord = faces;
}
