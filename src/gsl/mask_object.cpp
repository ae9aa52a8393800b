// Mask objects: creation of the record-only types, the auxiliary blocks, Bind and Fill through the
// surface entries, and the release of the mask buffers behind the next submission.
#include "gsl/mask_object.h"

#include <cstdlib>
#include <cstring>

#include "gsl/gs_ctx.h"

namespace gsl {

namespace {

const uint32_t kZeroBlock[GS_AUX_BLOCK_WORDS] = {};
constexpr uint32_t kDefaultAuxKind = 2;
// Aux kinds of types 7 .. 24.
constexpr uint8_t kAuxKinds[18] = {2, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4, 2, 2, 5, 0};

struct MaskTableRequest {  // what the mask-table entry reads
    uint32_t width, height;
    void* table;
};

}  // namespace

uint32_t gslMaskAuxKind(uint32_t type) { return type >= 7 && type <= 24 ? kAuxKinds[type - 7] : kDefaultAuxKind; }

MaskObject::MaskObject(const gsMemDesc& d, uint32_t records) : MemObject(d, records) {
    kind = MEM_KIND_MASK;
    samples = d.sampleMode < GS_SAMPLE_MODE_COUNT ? gslSampleCountTable[d.sampleMode] : 1;
    masks = static_cast<MaskRecord*>(std::calloc(records, sizeof(MaskRecord)));
    if (masks) count = records;
    for (uint32_t i = 0; i < count; ++i) masks[i].aux[GS_AUX_WORD_KIND] = kDefaultAuxKind;
    surface.surfaceFlag = d.surfaceFlag;
    for (uint32_t i = 0; i < moreSurfaceCount; ++i) moreSurfaces[i].surfaceFlag = d.surfaceFlag;
}

MaskObject::~MaskObject() { std::free(masks); }

MaskObject* MaskObject::Create(const gsMemDesc& desc, gslSurfaceFormat format, gsCtx*, uint32_t, MemObject* owner) {
    switch (desc.type) {
    case 7:
    case 9: {
        auto* m = gslNewObject<MaskObject>(desc, 1u);
        if (!m) return nullptr;
        if (!m->masks) {
            gslDeleteObject(m);
            return nullptr;
        }
        m->owner = owner;
        m->format = format;
        m->maskType = desc.type;
        m->masks[0].aux[GS_AUX_WORD_KIND] = gslMaskAuxKind(desc.type);
        m->masks[0].aux[GS_AUX_WORD_FORMAT] = format;
        return m;
    }
    default:
        // Types 8, 20, 23 and 24 size and place buffers for their owner; they are not made here yet.
        return nullptr;
    }
}

const uint32_t* MaskObject::GetSurfaceRecord(uint32_t index) const {
    return index < count ? masks[index].aux : kZeroBlock;
}

void MaskObject::ReleaseAllocation(gsCtx* ctx) {
    for (uint32_t i = 0; i < count; ++i) {
        if (!masks[i].node) continue;
        ctx->DeferFree(masks[i].node);
        masks[i].node = nullptr;
    }
}

void MaskObject::UpdateGpuAddress(gsCtx* ctx) {
    for (uint32_t i = 0; i < count; ++i) {
        if (!masks[i].node) continue;
        OsAllocInfo a{};
        osAllocGetInfo(ctx->queue, masks[i].node, &a);
        MemSurfaceRecord& r = i == 0 ? surface : moreSurfaces[i - 1];
        r.memory.allocation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a.allocation));
        r.memory.base = a.gpuAddressWord;
        r.memory.offset = 0;
        masks[i].aux[2] = r.memory.allocation;
        std::memcpy(&masks[i].aux[4], &a.gpuAddressWord, 8);
    }
}

void MaskObject::Bind(gsCtx* ctx, uint32_t index) {
    if (index >= count) return;
    const uint32_t auxKind = masks[index].aux[GS_AUX_WORD_KIND];
    const HwlSurfaceFuncs& f = ctx->funcs.surface;
    if (auxKind == 2) {
        f.hwlSurface2(ctx->CurrentHwl(), format, clearValues);
    } else if (auxKind == 0 || auxKind == 1 || auxKind == 3 || auxKind == 5) {
        float depth;
        std::memcpy(&depth, &clearWord, 4);
        f.hwlSetClearValues(ctx->CurrentHwl(), format, depth, clearByte);
    }
}

void MaskObject::Fill(gsCtx* ctx, uint32_t value, uint32_t index) {
    if (index >= count) return;
    MaskRecord& m = masks[index];
    const HwlSurfaceFuncs& f = ctx->funcs.surface;
    if (m.aux[GS_AUX_WORD_KIND] == GS_AUX_KIND_HIZ_TABLE) {
        // The entry writes its table through the address it is given: only a mapped view is one; the
        // fill value is no address.
        if (!m.maskTable) return;
        MaskTableRequest request{m.maskPitch, m.maskHeight, reinterpret_cast<void*>(uintptr_t{m.maskTable})};
        f.hwlComputeMaskSize(ctx->CurrentHwl(), &request);
        return;
    }
    uint32_t block[GS_AUX_BLOCK_WORDS];
    std::memcpy(block, m.aux, sizeof block);
    block[3] = value;  // the block's free word after the handle carries the fill value
    f.hwlClearAuxBuffer(ctx->CurrentHwl(), block, 0, owner ? owner->originFlag : originFlag);
}

}  // namespace gsl
