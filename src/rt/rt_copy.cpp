/*
 * Copies one memory view to another, either as a byte copy on the DMA ring or as a draw on the
 * shader ring. The chosen ring's Begin and End enclose the work, and the id from End goes into the
 * caller's event. The draw works through the context's block 1, after which block 0's render state
 * is made current again.
 */
#include "rt/rt_copy.h"

#include <cstring>

#include "gsl/frame_buffer_object.h"
#include "gsl/gs_ctx.h"
#include "gsl/mem_object.h"
#include "gsl/mask_object.h"
#include "gsl/mem_variants.h"
#include "gsl/render_state.h"
#include "rt/api_config.h"
#include "rt/backend_resources.h"

namespace {

constexpr uint32_t kDmaMinBitsPerElement = 32;
constexpr uint32_t kCopyStreams = 2;
constexpr uint32_t kStreamBytes = 64;
constexpr uint32_t kPrimitiveTriangles = 11;

uint32_t AdapterCount() {
    uint32_t n = 0;
    for (const BackendAdapter* a : rtBackendAdapters) n += a != nullptr;
    return n;
}

// A mask object's format is that of its first surface record.
gslSurfaceFormat FormatOf(const gsl::MemObject* m) {
    if (m->kind == gsl::MEM_KIND_HIZ_MASK || m->kind == gsl::MEM_KIND_MASK)
        return m->GetSurfaceRecord(0)[gsl::GS_AUX_WORD_FORMAT];
    return m->surface.format;
}

uint32_t BitsPerElement(const gsl::MemObject* m) {
    const SurfaceFormatInfo* info = gslSurfaceFormatInfo(FormatOf(m));
    // An unknown format counts as 0 bits, which fails the DMA minimum and sends the copy to the
    // shader.
    return info ? info->bitsPerElement : 0;
}

bool Linear(const gsl::MemObject* m) { return m->desc.tiling == 0; }

// Every condition must hold. The DMA call takes only a byte count and cannot scale, so a 64x64
// source for a 32x32 destination goes to the shader, as does any format under 32 bits per element.
bool DmaCopyPossible(const BackendContext* c, const gsl::MemObject* s, const gsl::MemObject* d) {
    return AdapterCount() <= 1 && rtApiConfig.disableAsyncDma != 1 && c->dmaAllowed && c->hasDmaRing &&
           BitsPerElement(s) >= kDmaMinBitsPerElement && (Linear(s) || Linear(d)) &&
           s->surface.width <= d->surface.width && s->surface.height <= d->surface.height;
}

}  // namespace

bool rtCopyMemory(BackendContext* c, RtEventPair* event, gsl::MemObject* source, gsl::MemObject* destination) {
    gsCtx* ctx = c->ctx;
    if (DmaCopyPossible(c, source, destination)) {
        const int64_t s = static_cast<int64_t>(source->size), d = static_cast<int64_t>(destination->size);
        c->dmaRing.Begin(ctx);
        // The smaller size bounds the copy at both ends: 4096 bytes into 8192 copies 4096.
        ctx->CopyMemory(destination, source, static_cast<uint32_t>(s < d ? s : d));
        *event = {0, c->dmaRing.End(ctx)};
        return true;
    }
    c->shaderRing.Begin(ctx);
    rtShaderCopy(source, &c->vertexRing, destination, ctx, &c->blocks[1]);
    // rtShaderCopy leaves block 1's render state current, so block 0's is put back before the ring
    // is closed.
    ctx->SetRenderState(c->blocks[0].renderState);
    *event = {1, c->shaderRing.End(ctx)};
    return true;
}

void rtShaderCopy(gsl::MemObject* source, VertexRing* ring, gsl::MemObject* destination, gsCtx* ctx,
                  ProgramStateBlock* block) {
    ctx->SetRenderState(block->renderState);
    rtBindInput(0, block, ctx, source);
    rtBindOutput(block, ctx, 0, destination);
    // Mask 1 enables output 0 alone, the one just bound.
    rtSetDrawBuffers(block, ctx, 1);
    VertexSlot* slot = ring->Next(ctx);
    KIVRect rect = {0, 0, destination->surface.width, destination->surface.height};
    destination->GetPosition(0, &rect.x, &rect.y);
    // The slot holds two streams of four vertices with four floats each: 4 x 4 x 4 bytes is 64, so
    // stream 1 starts at byte 64, matching kStreamBytes.
    auto* streams = reinterpret_cast<float(*)[4][4]>(slot->cpu);
    rtRunCorners(&rect, block->width, block->height, streams[0]);
    // The draw uses three corners; the fourth entry is filled only so that the slot holds no stale
    // values.
    rtSetVertex(streams[0][3], 0.0f, 0.0f);
    // The whole source: texture coordinates 0 to 1 across the rectangle.
    rtSetVertex(streams[1][0], 0.0f, 0.0f);
    rtSetVertex(streams[1][1], 1.0f, 0.0f);
    rtSetVertex(streams[1][2], 0.0f, 1.0f);
    rtSetVertex(streams[1][3], 0.0f, 0.0f);
    rtDumpRingMemory(slot->view, kCopyStreams * kStreamBytes, slot->cpu);
    rtSetVertexStreams(block, kCopyStreams, kStreamBytes, slot->view, ctx);
    ctx->SetScissor(static_cast<int32_t>(rect.x), static_cast<int32_t>(rect.y), static_cast<int32_t>(rect.width),
                    static_cast<int32_t>(rect.height));
    ctx->Draw(kPrimitiveTriangles, 3, 1);
    // Unbinding keeps the block from holding references to views that the caller may free after
    // the copy.
    rtBindInput(0, block, ctx, nullptr);
    rtBindOutput(block, ctx, 0, nullptr);
}
