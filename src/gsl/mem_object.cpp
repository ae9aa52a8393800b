// The memory-object base: the factory that picks the class from the descriptor's type, the capability
// tests of creation, the default slot answers and the deferred release of allocations.
#include "gsl/mem_object.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "gsl/const_store.h"
#include "gsl/gs_ctx.h"
#include "gsl/mask_object.h"
#include "gsl/shared_buffer.h"

namespace gsl {

// Indexed by type. The plain entries are exactly the types IsFormatSupported has a case for; a new
// plain type needs a case there too, or creation refuses it.
const uint8_t gslMemMakerTable[GS_MEM_TYPE_COUNT] = {
    MEM_MAKER_PLAIN,  MEM_MAKER_PLAIN,  MEM_MAKER_PLAIN,       MEM_MAKER_SHARED,  // 0-3
    MEM_MAKER_SHARED, MEM_MAKER_SHARED, MEM_MAKER_SHARED,      MEM_MAKER_MASK,    // 4-7
    MEM_MAKER_MASK,   MEM_MAKER_MASK,   MEM_MAKER_SHARED,      MEM_MAKER_SHARED,  // 8-11
    MEM_MAKER_SHARED, MEM_MAKER_CONST_STORE, MEM_MAKER_PLAIN,  MEM_MAKER_PLAIN,   // 12-15
    MEM_MAKER_PLAIN,  MEM_MAKER_PLAIN,  MEM_MAKER_PLAIN,       MEM_MAKER_PLAIN,   // 16-19
    MEM_MAKER_MASK,   MEM_MAKER_PLAIN,  MEM_MAKER_PRESENT,     MEM_MAKER_MASK,    // 20-23
    MEM_MAKER_MASK,                                                               // 24
};

// Modes 3, 5 and 7 have counts here but IsSampleModeSupported refuses them, so Allocate never
// reads those entries.
const uint32_t gslSampleCountTable[GS_SAMPLE_MODE_COUNT] = {1, 1, 2, 4, 4, 6, 6, 8, 8};

// Packed tiling words: byte 0 tile split, byte 1 element-size class (1 = the 16-bit variant exists),
// byte 2 layout code.
const uint32_t gslTilingWordTable[GS_TILING_COUNT] = {
    0x010000, 0x020100, 0x040100, 0x040000, 0x050100, 0x060100, 0x070000, 0x080100, 0x090100,
};
const uint32_t gslTilingCodeTable[GS_TILING_CODE_COUNT] = {
    0, 0, 1, 3, 2, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0,
};

// Only byte 2 matters: 0x080100 has layout 8 and gives code 7. Different words can share a code,
// as 0x040100 and 0x040000 both give 2.
uint32_t gslTilingCode(uint32_t packedTiling) {
    // The signed cast turns layout bytes from 0x80 up into negative values, which the range test
    // then sends to code 0.
    const int8_t layout = static_cast<int8_t>(packedTiling >> 16);
    // A layout byte that no row knows is a linear surface.
    if (layout < 0 || static_cast<uint32_t>(layout) >= GS_TILING_CODE_COUNT) return 0;
    return gslTilingCodeTable[layout];
}

namespace {
const MemRegion kZeroOffset{};
const MemRegion kZeroExtent{};

uint32_t SurfaceCaps(const gsCtx* ctx, uint32_t field) { return ctx->caps->surface[field]; }
uint32_t Role(const gsCtx* ctx, HwlCapsRole r) { return hwlCapsRole(*ctx->caps, r); }
}  // namespace

// Record 0 lives in the object and the rest on the heap, so three GPUs need two further records
// and GPU i is found at moreSurfaces[i - 1].
MemObject::MemObject(const gsMemDesc& d, uint32_t gpuRecords) : desc(d) {
    assert(gpuRecords >= 1 && "a memory object has a SurfaceRecord per GPU");
    std::memset(&surface, 0, sizeof surface);
    if (gpuRecords > 1) {
        moreSurfaces = static_cast<MemSurfaceRecord*>(std::calloc(gpuRecords - 1, sizeof(MemSurfaceRecord)));
        // The count stays 0 when the heap fails, so code has to go by moreSurfaceCount and not by
        // the number of records asked for.
        if (moreSurfaces) moreSurfaceCount = gpuRecords - 1;
    }
}

// No context is at hand here to queue a deferred free, hence the rule that the allocation is gone
// beforehand.
MemObject::~MemObject() {
    assert(!allocation && "the allocation is given up through ReleaseAllocation before destruction");
    std::free(tilingInfo);
    std::free(moreSurfaces);
}

const MemRegion* MemObject::GetOffset(uint32_t) const { return &kZeroOffset; }
const MemRegion* MemObject::GetExtent(uint32_t) const { return &kZeroExtent; }

void MemObject::ReleaseAllocation(gsCtx* ctx) {
    if (!allocation) return;
    // Freed behind the next submission because recorded commands may still refer to it. Clearing
    // the pointer makes a second call do nothing.
    ctx->DeferFree(allocation);
    allocation = nullptr;
}

bool MemObject::IsFormatSupported(const gsCtx* ctx, gslSurfaceFormat format, const gsMemDesc& d) {
    if (format >= GSL_SURFACE_FORMAT_COUNT) return false;
    const uint32_t caps = SurfaceCaps(ctx, HWL_CAPS_SURFACE_FORMAT_FIELD + format);
    uint32_t bit;
    switch (d.type) {
    case 0: bit = GS_CAP_TYPE0; break;
    case 1:
    case 2: bit = GS_CAP_TYPE1_2; break;
    case 14:
    case 15:
    case 16:
    case 17:
    case 21: bit = GS_CAP_SURFACE; break;
    // Type 18 depends on its own bit alone; the sample mode is not looked at.
    case 18: return (caps & GS_CAP_TYPE18) != 0;
    case 19:
        return Role(ctx, HWL_ROLE_TYPE19_A) && Role(ctx, HWL_ROLE_TYPE19_B) && (caps & GS_CAP_TYPE19);
    default: return false;
    }
    // Sample mode 1 is the only one that passes without the multisample bit; mode 0 needs it like
    // the higher modes.
    return (caps & bit) && (d.sampleMode == 1 || (caps & GS_CAP_MULTISAMPLE));
}

bool MemObject::IsSampleModeSupported(uint32_t sampleMode, const gsCtx* ctx) {
    switch (sampleMode) {
    case 2: return Role(ctx, HWL_ROLE_SAMPLES2) != 0;
    case 4: return Role(ctx, HWL_ROLE_SAMPLES4) != 0;
    case 6: return Role(ctx, HWL_ROLE_SAMPLES6) != 0;
    case 8: return Role(ctx, HWL_ROLE_SAMPLES8) != 0;
    case 3:
    case 5:
    case 7: return false;
    // Covers modes 0 and 1 and also those above 8, which Allocate then counts as one sample.
    default: return true;
    }
}

MemObject* MemObject::Create(const gsMemDesc& d, gsCtx* ctx, gslSurfaceFormat format, uint32_t width,
                             uint32_t height) {
    // Has to come before the maker table is indexed with the type.
    if (d.type >= GS_MEM_TYPE_COUNT) return nullptr;
    switch (gslMemMakerTable[d.type]) {
    case MEM_MAKER_PLAIN:
        // The format test is made here for plain types only; the other makers receive the
        // descriptor without it.
        if (!IsFormatSupported(ctx, format, d)) return nullptr;
        return MemoryObject::Create(d, ctx, format, width, height);
    case MEM_MAKER_CONST_STORE: return ConstStoreObject::Create(d, format, width, ctx);
    case MEM_MAKER_SHARED: return SharedBufferObject::Create(d, format, ctx);
    case MEM_MAKER_PRESENT: return PresentBufferObject::Create(d, ctx);
    case MEM_MAKER_MASK: return MaskObject::Create(d, format, ctx, width, nullptr);
    default: return nullptr;
    }
}

}  // namespace gsl

gsl::MemObject* gsCtx::CreateMemObject(gslSurfaceFormat format, uint32_t width, const gsl::gsMemDesc& desc) {
    // The height is fixed at 1, so an object made this way is a single row of `width` elements.
    return gsl::MemObject::Create(desc, this, format, width, 1);
}

void gsCtx::DestroyMemObject(gsl::MemObject* obj) {
    if (!obj) return;
    // A mapping still open is ended first: its view and staging allocation would be lost otherwise.
    obj->Unmap(this);
    // Comes after Unmap, whose copy back still needs the allocation, and before the delete, whose
    // destructor asserts that it is gone.
    obj->ReleaseAllocation(this);
    gslDeleteObject(obj);
}
