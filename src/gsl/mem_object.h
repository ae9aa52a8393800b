// Memory objects: every buffer or surface this layer hands out, made only by MemObject::Create from a
// gsMemDesc. MemObject is the base with the default slot operations and the deferred release of the
// allocation; MemoryObject (mem_alloc.cpp) is the member backed by an allocation of the OS layer, with
// its layout, allocation and CPU mapping. An object belongs to the context it was made with; every
// operation is passed that context and runs on the thread that drives it.
#pragma once

#include <cstdint>

#include "gsl/gsl_object.h"
#include "hwl/mem_surface_record.h"
#include "hwl/surface_desc.h"
#include "hwl/surface_format_table.h"
#include "kmd/alloc_tracker.h"

class gsCtx;

namespace gsl {

// What a memory object is made from: 13 words, defaults as a fresh descriptor holds them.
struct gsMemDesc {
    uint32_t type = 16;           // gsMemType 0..24
    uint32_t domain = 0;          // gsMemDomain
    uint32_t tiling = 0;          // index into gslTilingWordTable; after allocation the tiling code
    uint32_t layoutMode = 0;      // 0, 1 or 2
    uint32_t mipmapped = 0;       // non-zero: a full mip chain
    uint32_t sampleMode = 0;      // index into gslSampleCountTable
    uint32_t userPointer = 0;     // caller memory (domain 1) or shared handle (domain 11)
    uint32_t forceFormatFlag = 0; // 1: formatFlag is 1 whatever the format
    uint32_t surfaceFlag = 0;
    uint32_t allocHintA = 4;      // allocation code word kept by the tracker
    uint32_t allocHintB = 1;      // multi-GPU flag of the allocation
    uint32_t word11 = 0;
    uint32_t aliasTilingByte = 0;
};
static_assert(sizeof(gsMemDesc) == 13 * 4, "gsMemDesc is 13 words");

constexpr uint32_t GS_MEM_TYPE_COUNT = 25;

enum MemObjectKind : uint32_t {
    MEM_KIND_BASE = 0,
    MEM_KIND_FLOAT_STORE = 2,
    MEM_KIND_INT_STORE = 3,
    MEM_KIND_BOOL_STORE = 4,
    MEM_KIND_HIZ_MASK = 5,
    MEM_KIND_MASK = 6,
    MEM_KIND_MEMORY = 7,
    MEM_KIND_OFFSET = 8,
    MEM_KIND_SHARED = 9,
    MEM_KIND_SYSTEM = 11,
    MEM_KIND_MALLOC = 12,
    MEM_KIND_CLIENT = 13,
    MEM_KIND_SHADOW = 14,
};

// Makers of the factory, per gsMemType.
enum MemMaker : uint8_t {
    MEM_MAKER_PLAIN = 0,
    MEM_MAKER_SHARED = 1,
    MEM_MAKER_MASK = 2,
    MEM_MAKER_CONST_STORE = 3,
    MEM_MAKER_PRESENT = 4,
};
extern const uint8_t gslMemMakerTable[GS_MEM_TYPE_COUNT];

constexpr uint32_t GS_SAMPLE_MODE_COUNT = 9;
extern const uint32_t gslSampleCountTable[GS_SAMPLE_MODE_COUNT];
constexpr uint32_t GS_TILING_COUNT = 9;
extern const uint32_t gslTilingWordTable[GS_TILING_COUNT];
// Tiling code of the descriptor, indexed by the layout byte (byte 2) of a packed tiling word.
constexpr uint32_t GS_TILING_CODE_COUNT = 16;
extern const uint32_t gslTilingCodeTable[GS_TILING_CODE_COUNT];
uint32_t gslTilingCode(uint32_t packedTiling);

// Capability bits of the per-format HwlCaps word that creation tests.
enum : uint32_t {
    GS_CAP_MULTISAMPLE = 0x8,
    GS_CAP_TYPE0 = 0x200,
    GS_CAP_TYPE1_2 = 0x2000,
    GS_CAP_SURFACE = 0x40000,
    GS_CAP_TYPE18 = 0x400000,
    GS_CAP_TYPE19 = 0x800000,
};

// Surface-group HwlCaps fields (numbered within the group) that memory objects read.
enum : uint32_t {
    GS_CAPS_STAGING_ALIGNMENT = 0,
    GS_CAPS_SAMPLES2 = 1,  // one word each for 2, 4, 6 and 8 samples
    GS_CAPS_SAMPLES4 = 2,
    GS_CAPS_SAMPLES6 = 3,
    GS_CAPS_SAMPLES8 = 4,
    GS_CAPS_REFUSE_EMPTY = 5,
    GS_CAPS_TYPE0_CLASS = 6,   // set: type-0 buffers use allocation class 4
    GS_CAPS_TYPE19_A = 7,      // type 19 needs both words
    GS_CAPS_TYPE19_B = 8,
};

// The level record is shared with the hardware layer that reads it (hwl/surface_desc.h).
using ::MipLevelRecord;
constexpr uint32_t GS_MIP_LEVELS = HWL_SURFACE_LEVELS;
constexpr uint32_t GS_PRESET_TILING = 0x10000;

struct MemRegion {
    uint32_t x, y, width, height;
};

// The base of every memory object. Slot operations default as below; members override them.
class MemObject : public GSLObject {
public:
    // `gpuRecords` >= 1: one SurfaceRecord per GPU.
    MemObject(const gsMemDesc& desc, uint32_t gpuRecords);
    // Frees the TilingInfo and the further SurfaceRecords; the allocation must have been given up
    // through ReleaseAllocation first.
    ~MemObject() override;
    MemObject(const MemObject&) = delete;
    MemObject& operator=(const MemObject&) = delete;

    // The object for `desc`, or null (type out of range, capability missing, heap or allocation failed).
    static MemObject* Create(const gsMemDesc& desc, gsCtx* ctx, gslSurfaceFormat format, uint32_t width,
                             uint32_t height);
    static bool IsFormatSupported(const gsCtx* ctx, gslSurfaceFormat format, const gsMemDesc& desc);
    static bool IsSampleModeSupported(uint32_t sampleMode, const gsCtx* ctx);

    virtual void CopyRect(gsCtx*) {}
    virtual void* Map(gsCtx*, uint32_t) { return nullptr; }
    virtual void* GetCpuAddress(gsCtx*) { return nullptr; }
    virtual void Unmap(gsCtx*) {}
    virtual MemSurfaceRecord* GetSurfaceRecord() { return nullptr; }
    virtual const MemRegion* GetOffset() const;
    virtual const MemRegion* GetExtent() const;
    virtual uint32_t GetAuxWord() const { return 0; }
    // Queues the allocation to be freed behind the context's next submission and clears it.
    virtual void ReleaseAllocation(gsCtx* ctx);
    virtual OsTrackerNode* GetAllocation() const { return allocation; }
    virtual void SetAllocation(OsTrackerNode* node) { allocation = node; }
    // Rereads the allocation's GPU address into the SurfaceRecord (allocations may move).
    virtual void UpdateGpuAddress(gsCtx* ctx) = 0;

    uint32_t* tilingInfo = nullptr;  // owned, 13 words; null when the layout needs none
    uint64_t size = 0;
    MemSurfaceRecord surface;        // GPU 0
    uint32_t originFlag = 0;
    uint32_t kind = MEM_KIND_BASE;
    gsMemDesc desc;
    MemSurfaceRecord* moreSurfaces = nullptr;  // GPUs 1..n-1, owned
    uint32_t moreSurfaceCount = 0;
    OsTrackerNode* allocation = nullptr;
    // What the hardware layer's view of the SurfaceRecord has no field for.
    uint32_t formatFlag = 0;
    uint32_t surfaceFlag = 0;
    MipLevelRecord levels[GS_MIP_LEVELS];
};

constexpr uint32_t GS_TILING_INFO_WORDS = 13;

// The member backed by an allocation of the OS layer (mem_alloc.cpp).
class MemoryObject : public MemObject {
public:
    enum AccessKind : uint32_t { ACCESS_DEFAULT = 4 };

    MemoryObject(const gsMemDesc& desc, uint32_t gpuRecords);

    // The kind-0 maker, after the capability check: null on heap or allocation failure.
    static MemObject* Create(const gsMemDesc& desc, gsCtx* ctx, gslSurfaceFormat format, uint32_t width,
                             uint32_t height);
    // 0 on success, 1 on failure, 3 when an empty surface is refused.
    uint32_t Allocate(gsCtx* ctx, gslSurfaceFormat format, uint32_t width, uint32_t height);

    void* Map(gsCtx* ctx, uint32_t mode) override;
    void* GetCpuAddress(gsCtx* ctx) override;
    void Unmap(gsCtx* ctx) override;
    const MemRegion* GetOffset() const override { return &region; }
    uint32_t GetAuxWord() const override { return layoutFlag; }
    void UpdateGpuAddress(gsCtx* ctx) override;
    virtual void AdoptAttributes(const MemObject& other);
    virtual void RestoreAttributes();
    virtual MemObject* GetAuxObject() { return nullptr; }

    uint32_t accessKind = ACCESS_DEFAULT;
    uint64_t baseOffset = 0;
    MemRegion region{};
    uint32_t mapMode = 3;
    uint32_t layoutFlag = 0;
    OsTrackerNode* view = nullptr;
    OsTrackerNode* staging = nullptr;
    uint32_t savedTiling = 0;

private:
    bool CopyToStaging(gsCtx* ctx);
};

// Map modes.
enum : uint32_t {
    GS_MAP_READ_WAIT = 0,  // waits for the GPU
    GS_MAP_READ = 1,       // waits; no copy back at Unmap
    GS_MAP_WRITE = 2,      // no copy into staging
    GS_MAP_DEFAULT = 3,
};

// Sync flags handed to the hardware layer around copies and maps.
enum : uint32_t {
    GS_SYNC_BEFORE_COPY = 0x11F,
    GS_SYNC_AFTER_COPY = 0x57F,
    GS_SYNC_AFTER_WRITEBACK = 0x560,
};

}  // namespace gsl
