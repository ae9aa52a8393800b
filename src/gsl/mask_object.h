// Mask objects: the auxiliary buffers (tile and compression masks, the hierarchical depth buffer) of an
// owner surface, one mask record per GPU, programmed by Bind and cleared by Fill. The owner is given at
// creation. Types 7 and 9 hold their records without memory of their own.
#pragma once

#include <cstdint>

#include "gsl/mem_object.h"
#include "hwl/aux_block.h"

namespace gsl {

constexpr uint32_t GS_AUX_BLOCK_WORDS = 16;

// One GPU's mask: its buffer and the auxiliary block the hardware entries read.
struct MaskRecord {
    OsTrackerNode* node;
    uint32_t word1;
    union {
        uint32_t aux[GS_AUX_BLOCK_WORDS];  // word 0 the aux kind, 1 the format, 2 the handle, 4-5 the GPU address
        HwlAuxBlock block;
    };
    uint32_t ownerTiling;              // the owner's level-0 packed tiling word
    uint32_t maskPitch, maskHeight;    // kind 5: the owner's level-0 pitch and height
    uint32_t maskTable;                // kind 5: the CPU address its table is written through, 0 for none
};
static_assert(sizeof(HwlAuxBlock) == GS_AUX_BLOCK_WORDS * 4, "the mask record's block is the hardware's");

enum : uint32_t {
    GS_AUX_WORD_KIND = 0,
    GS_AUX_WORD_FORMAT = 1,
    GS_AUX_KIND_HIZ_TABLE = 5,
};

// The aux kind of a gsMemType.
uint32_t gslMaskAuxKind(uint32_t type);

class MaskObject : public MemObject {
public:
    MaskObject(const gsMemDesc& d, uint32_t records);
    ~MaskObject() override;
    // The mask of `owner` for `desc`, or null: a type without a maker here or the heap failed.
    static MaskObject* Create(const gsMemDesc& desc, gslSurfaceFormat format, gsCtx* ctx, uint32_t width,
                              MemObject* owner);

    uint32_t CopyFrom(gsCtx*, MemObject*, uint64_t, uint64_t, uint64_t, uint32_t) override { return 0; }
    uint32_t Upload(gsCtx*, uint32_t, uint32_t, const void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                    uint32_t) override {
        return 1;
    }
    // The auxiliary block of record `index`, or a shared zero block past the last record.
    const uint32_t* GetSurfaceRecord(uint32_t index) const override;
    OsTrackerNode* GetAllocation(uint32_t index) const { return index < count ? masks[index].node : nullptr; }
    void ReleaseAllocation(gsCtx* ctx) override;
    void UpdateGpuAddress(gsCtx* ctx) override;
    virtual void Bind(gsCtx* ctx, uint32_t index);
    // Clears mask `index` to `value`; a hierarchical-depth table is written only through a mapped view.
    virtual void Fill(gsCtx* ctx, uint32_t value, uint32_t index);

    uint32_t samples = 1;
    float clearValues[4] = {};
    uint32_t clearWord = 0;
    uint8_t clearByte = 0;
    MemObject* owner = nullptr;  // not owned
    MaskRecord* masks = nullptr;  // owned
    uint32_t count = 0;
    uint32_t format = 0;
    uint32_t maskType = 0;

protected:
    // Sizes, places and clears the buffer of every record; false leaves what was placed to the caller's
    // release.
    bool Allocate(gsCtx* ctx);

private:
    enum class Placed { None, Failed, Done };
    bool AllocateRecord(gsCtx* ctx, uint32_t i);
    Placed PlaceBuffer(gsCtx* ctx, uint32_t i, uint32_t size, uint32_t alignment, uint32_t pitch, uint32_t height,
                       OsTrackerNode** staging);
    bool ClearThroughStaging(gsCtx* ctx, uint32_t i, OsTrackerNode* staging);
    OsTrackerNode* OpenOwnerMatch(gsCtx* ctx, uint32_t i, uint32_t size);
    MemSurfaceRecord& OwnRecord(uint32_t i) { return i == 0 ? surface : moreSurfaces[i - 1]; }
    const MemSurfaceRecord& OwnerRecord(uint32_t i) const {
        return i == 0 || i > owner->moreSurfaceCount ? owner->surface : owner->moreSurfaces[i - 1];
    }
};

// The hierarchical depth mask (type 8).
class HizMaskObject : public MaskObject {
public:
    HizMaskObject(const gsMemDesc& d, uint32_t records) : MaskObject(d, records) { kind = MEM_KIND_HIZ_MASK; }
    uint32_t hizEnabled = 1;
    uint32_t reserved = 0;

    friend class MaskObject;
};

}  // namespace gsl
