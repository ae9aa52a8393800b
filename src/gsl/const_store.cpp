// Constant stores: creation by format, the host array, and the hand-over to the stage's entries.
#include "gsl/const_store.h"

#include <cstdlib>
#include <cstring>

#include "gsl/gs_ctx.h"

namespace gsl {

namespace {

// Marks a store without bytes. Being non-null, it keeps an empty store apart from a failed
// allocation, but it must never be read through or freed, and Map hands it out as it is.
void* const kEmptyArray = reinterpret_cast<void*>(uintptr_t{1});
constexpr uint32_t kShortFloatUpload = 5;  // fewer float constants go one element at a time

}  // namespace

ConstStoreObject::ConstStoreObject(const gsMemDesc& d) : MemObject(d, 1) {}

ConstStoreObject::~ConstStoreObject() {
    if (host && host != kEmptyArray) std::free(host);
}

FloatConstStoreObject::FloatConstStoreObject(const gsMemDesc& d) : ConstStoreObject(d) { kind = MEM_KIND_FLOAT_STORE; }
IntConstStoreObject::IntConstStoreObject(const gsMemDesc& d) : ConstStoreObject(d) { kind = MEM_KIND_INT_STORE; }
BoolConstStoreObject::BoolConstStoreObject(const gsMemDesc& d) : ConstStoreObject(d) { kind = MEM_KIND_BOOL_STORE; }

// A new store feeds the fragment stage by default; for another stage, `stage` has to be set before
// Unmap.
ConstStoreObject* ConstStoreObject::Create(const gsMemDesc& desc, gslSurfaceFormat format, uint32_t count,
                                           gsCtx* ctx) {
    ConstStoreObject* s = nullptr;
    switch (format) {
    case GS_CONST_FORMAT_FLOAT: s = gslNewObject<FloatConstStoreObject>(desc); break;
    case GS_CONST_FORMAT_INT: s = gslNewObject<IntConstStoreObject>(desc); break;
    case GS_CONST_FORMAT_BOOL: s = gslNewObject<BoolConstStoreObject>(desc); break;
    default: return nullptr;
    }
    if (!s) return nullptr;
    // Both steps need the finished object, so a failure in either deletes it again; the destructor
    // copes with a host that is still null.
    if (!s->AcceptsFormat(ctx, format) || !s->Initialise(format, count)) {
        gslDeleteObject(s);
        return nullptr;
    }
    return s;
}

bool ConstStoreObject::Initialise(gslSurfaceFormat f, uint32_t n) {
    const SurfaceFormatInfo* info = gslSurfaceFormatInfo(f);
    if (!info) return false;
    format = f;
    count = n;
    elementBytes = gslBytesPerElement(*info);
    surface.format = f;
    // Multiplied in 64 bits: 2^28 constants of 16 bytes make 2^32, which would wrap to 0 in 32
    // bits and pass for an empty store.
    const uint64_t bytes = uint64_t{n} * elementBytes;
    if (bytes == 0) {
        host = kEmptyArray;
        return true;
    }
    // calloc supplies the zeroed constants that Create promises; the size test matters where
    // size_t has 32 bits.
    host = bytes <= SIZE_MAX ? std::calloc(1, static_cast<size_t>(bytes)) : nullptr;
    return host != nullptr;
}

// The range test subtracts instead of adding, as first + n could wrap. In a store of 10, first 8
// with n 3 fails because 3 > 2, while first 10 with n 0 passes.
uint32_t ConstStoreObject::Upload(gsCtx*, uint32_t n, uint32_t, const void* data, uint32_t, uint32_t, uint32_t first,
                                  uint32_t, uint32_t, uint32_t) {
    // The array holds `count` constants: a range past it would write beyond the heap block.
    if (first > count || n > count - first) return 1;
    uint8_t* to = static_cast<uint8_t*>(host) + uint64_t{first} * elementBytes;
    // A caller that wrote straight into the mapped array passes that same address, and memcpy must
    // not be given overlapping blocks.
    if (n == 0 || to == data) return 0;
    if (format == GS_CONST_FORMAT_FLOAT && n < kShortFloatUpload) {
        for (uint32_t i = 0; i < n; ++i) std::memcpy(to + i * 16, static_cast<const uint8_t*>(data) + i * 16, 16);
    } else {
        std::memcpy(to, data, static_cast<size_t>(uint64_t{n} * elementBytes));
    }
    // The immediate upload of a store bound for the render state's stages 2 and 3 belongs to the render
    // state, which keeps the binding; without one the constants reach the hardware at Unmap.
    return 0;
}

// A stage outside these three is ignored without an error.
void ConstStoreObject::UploadByStage(gsCtx* ctx, uint32_t first, uint32_t n) {
    switch (stage) {
    case GS_STAGE_FRAGMENT: UploadFragment(ctx, first, n); break;
    case GS_STAGE_VERTEX: UploadVertex(ctx, first, n); break;
    case GS_STAGE_COMPUTE: UploadCompute(ctx, first, n); break;
    default: break;
    }
}

void ConstStoreObject::Unmap(gsCtx* ctx) {
    // Hands over the whole store, whatever part was changed. An empty one is skipped, since its
    // host is only the marker.
    if (count) UploadByStage(ctx, 0, count);
}

void ConstStoreObject::ReleaseAllocation(gsCtx*) {
    if (host && host != kEmptyArray) std::free(host);
    // Cleared so that neither the destructor nor a second release frees the block again.
    host = nullptr;
}

// `first` serves twice: as the index of the first hardware constant and, through At, as the
// position in the host array, so constant 3 of the store always lands in constant 3 of the stage.
void FloatConstStoreObject::UploadVertex(gsCtx* ctx, uint32_t first, uint32_t n) {
    ctx->funcs.vertexProgram.hwlVsSetAluConsts(ctx->CurrentHwl(), first, n, At(first));
}
void FloatConstStoreObject::UploadFragment(gsCtx* ctx, uint32_t first, uint32_t n) {
    ctx->funcs.pixelProgram.hwlPsSetAluConsts(ctx->CurrentHwl(), first, n, At(first));
}
void FloatConstStoreObject::UploadCompute(gsCtx* ctx, uint32_t first, uint32_t n) {
    ctx->funcs.computeProgram.hwlCsSetAluConsts(ctx->CurrentHwl(), first, n, At(first));
}
// Integer constants go to the loop constant entries, not to the ALU ones that float stores use.
void IntConstStoreObject::UploadVertex(gsCtx* ctx, uint32_t first, uint32_t n) {
    ctx->funcs.vertexProgram.hwlVsSetLoopConsts(ctx->CurrentHwl(), first, n, At(first));
}
void IntConstStoreObject::UploadFragment(gsCtx* ctx, uint32_t first, uint32_t n) {
    ctx->funcs.pixelProgram.hwlPsSetLoopConsts(ctx->CurrentHwl(), first, n, At(first));
}
void IntConstStoreObject::UploadCompute(gsCtx* ctx, uint32_t first, uint32_t n) {
    ctx->funcs.computeProgram.hwlCsSetLoopConsts(ctx->CurrentHwl(), first, n, At(first));
}

}  // namespace gsl
