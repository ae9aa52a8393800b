// Constant buffers, the memory-descriptor conversion, and the small context operations through which
// the runtime reaches memory objects and the device mask.
#include "gsl/constant_buffer.h"

#include <cstdlib>

#include "gsl/gs_ctx.h"
#include "gsl/mem_object.h"
#include "gsl/render_state.h"
#include "hwl/hwl_caps.h"
#include "kmd/os_adapter_record.h"
#include "kmd/os_table.h"

// Pairs a constant buffer with the record its stage's hardware entries read, and vets memory
// before attaching it. Create makes the object and its record; SetConstantBufferMemory checks a
// surface, stores it, has DescribeMemory pass it to the record and marks the slot for validation;
// Destroy frees what Create made. The object owns its record but only borrows the memory. The
// remaining functions turn a flag record into descriptor words and forward position, mapping and
// device-mask requests.
ConstantBufferObject* ConstantBufferObject::Create(gsCtx* ctx, uint32_t stage) {
    ConstantBufferObject* cb = gslNewObject<ConstantBufferObject>();
    if (!cb) return nullptr;
    // Stays true when the stage has no create entry, so a null hwRecord is then a valid result,
    // not a failure.
    bool made = true;
    if (stage == 0 && ctx->funcs.pixelProgram.hwlPsConstBufCreate) {
        cb->hwRecord = ctx->funcs.pixelProgram.hwlPsConstBufCreate();
        made = cb->hwRecord != nullptr;
    } else if (stage == 4 && ctx->funcs.computeProgram.hwlCsConstBufCreate) {
        cb->hwRecord = ctx->funcs.computeProgram.hwlCsConstBufCreate();
        made = cb->hwRecord != nullptr;
    }
    if (!made) {
        // The stage's binder reads the record: an object without it would be described through null.
        gslDeleteObject(cb);
        return nullptr;
    }
    return cb;
}

void ConstantBufferObject::Destroy(ConstantBufferObject* cb) {
    if (!cb || reinterpret_cast<uintptr_t>(cb) == 1) return;
    hwlFreeBlock(cb->hwRecord);
    gslDeleteObject(cb);
}

void ConstantBufferObject::DescribeMemory(gsCtx* ctx, ConstantBufferObject* cb, uint32_t stage) {
    // With no memory nothing is described, so after an unbind the record keeps its previous
    // description.
    if (!cb || !cb->memory) return;
    if (stage == 0 && ctx->funcs.pixelProgram.hwlPsConstBufDescribe)
        ctx->funcs.pixelProgram.hwlPsConstBufDescribe(ctx->CurrentHwl(), &cb->memory->surface, cb->hwRecord);
    else if (stage == 4 && ctx->funcs.computeProgram.hwlCsConstBufDescribe)
        ctx->funcs.computeProgram.hwlCsConstBufDescribe(ctx->CurrentHwl(), &cb->memory->surface, cb->hwRecord);
}

uint32_t gsCtx::SetConstantBufferMemory(gsl::MemObject* obj, uint32_t stage, ConstantBufferObject* binding) {
    if (!binding) return 0;
    // The pixel and compute stages describe and bind the buffer through its record; an object made
    // for another stage (which gets none) cannot serve them.
    if (obj && (stage == 0 || stage == 4) && !binding->hwRecord) return 0;
    if (obj) {
        const MemSurfaceRecord& s = obj->surface;
        const uint32_t fmt = s.format;
        // An out-of-range format gets a zero word, which fails both bit tests below and so refuses
        // the surface.
        const uint32_t capsWord =
            fmt < GSL_SURFACE_FORMAT_COUNT ? caps->surface[HWL_CAPS_SURFACE_FORMAT_FIELD + fmt] : 0;
        // Only allocation-backed objects can carry an auxiliary surface.
        const bool aux = obj->kind == gsl::MEM_KIND_MEMORY && static_cast<gsl::MemoryObject*>(obj)->GetAuxObject();
        const uint32_t tiling10 = obj->tilingInfo ? obj->tilingInfo[10] : 0;
        const bool usable = s.sampleCount <= 1 && (capsWord & 0x40000) && (capsWord & 0x8000000) && s.width != 0 &&
                            s.height != 0 && tiling10 == 0 && !aux;
        // Refusal comes before any store, so the previous memory and the dirty state stay as they
        // were.
        if (!usable) return 0;
    }
    binding->memory = obj;
    ConstantBufferObject::DescribeMemory(this, binding, stage);
    if (renderState && stage < GS_STAGES && binding->slot < GS_CONSTANT_BUFFERS) {
        // Must match gslConstantBufferDirtyMask, which SetConstantBuffer uses to raise the same
        // groups.
        static const uint32_t kBits[GS_STAGES] = {0x8000, 0x4000, 0, 0, 0x400000};
        renderState->dirty |= kBits[stage];
        renderState->validation.constantBufferSlotMask[stage] |= 1u << binding->slot;
    }
    return 1;
}

void gsl::MemObject::GetPositionInfo(uint32_t out[4], const MemObject* memory) {
    memory->GetPosition(0, &out[0], &out[1]);
    out[3] = memory->surface.height;
    out[2] = memory->surface.width;
}

void* gsCtx::MapMemory(gsl::MemObject* memory, uint32_t mode) { return memory ? memory->Map(this, mode) : nullptr; }

uint32_t gsCtx::UnmapMemory(gsl::MemObject* memory) {
    if (memory) memory->Unmap(this);
    return 1;
}

void gsCtx::SetDeviceMask(uint32_t mask) {
    deviceMask = mask;
    // The mask is already stored, so the context keeps it even when the kernel-mode side is not
    // told.
    if (osAdapterConfig.forceTwoGpus || !queue || !queue->adapter->table->osSetDeviceMask) return;
    queue->adapter->table->osSetDeviceMask(queue->context, mask);
}

void gslMemFlagsInit(uint32_t f[GS_MEM_FLAG_WORDS], uint32_t size) {
    // Converted unchanged, these defaults give w[1] = 4, w[3] = 0, w[4] = 0 and w[5] = 1, and
    // leave w[0] and w[8] untouched.
    for (uint32_t i = 0; i < GS_MEM_FLAG_WORDS; ++i) f[i] = 0;
    f[19] = 1, f[20] = 1, f[21] = 4, f[22] = size, f[23] = 1, f[25] = 1, f[27] = 1;
}

void gslMemDescFromFlags(const uint32_t f[GS_MEM_FLAG_WORDS], gsl::gsMemDesc* d) {
    // w[0] is written only when a type flag is set and w[7] not at all, so such words keep what
    // the caller put there.
    uint32_t* w = reinterpret_cast<uint32_t*>(d);
    if (f[5]) w[0] = f[15] ? 3 : f[16] ? 6 : f[17] ? 5 : 4;
    // Type flags in their order; the last one set wins.
    static const uint8_t kSecond[5][2] = {{10, 0}, {9, 1}, {8, 7}, {7, 20}, {6, 8}};
    // With f[10] and f[8] both set, w[0] becomes 0 and then 7.
    for (const auto& t : kSecond)
        if (f[t[0]]) w[0] = t[1];
    if (f[25] == 0) w[8] = 1;
    static const uint8_t kFourth[6][2] = {{0, 23}, {1, 9}, {2, 10}, {3, 11}, {4, 12}, {14, 13}};
    for (const auto& t : kFourth)
        if (f[t[0]]) w[0] = t[1];
    if (f[11]) w[0] = f[28] == 2 ? 17 : f[28] == 1 ? 14 : 15;
    if (f[12]) w[0] = 18;
    w[4] = f[20] > 1 ? 1 : 0;
    w[5] = f[27];
    if (f[21] <= 4) w[1] = f[21];
    // Has to follow the f[21] rule, because it replaces that result too: f[21] = 4 with f[13] set
    // ends as w[1] = 7.
    if (f[13]) w[0] = 19, w[1] = 7;
    w[6] = f[26];
    w[2] = f[29];
    if (f[18] <= 2) w[3] = f[18];
}
