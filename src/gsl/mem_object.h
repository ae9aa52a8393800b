// Memory objects: every buffer or surface this layer hands out, made only by MemObject::Create from a
// gsMemDesc. MemObject is the base with the default slot operations and the deferred release of the
// allocation; MemoryObject (mem_alloc.cpp) is the member backed by an allocation of the OS layer, with
// its layout, allocation and CPU mapping. An object belongs to the context it was made with; every
// operation is passed that context and runs on the thread that drives it.
#pragma once

#include <cstdint>

#include "gsl/gsl_object.h"
#include "hwl/hwl_caps.h"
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

// The level record is part of the surface record the hardware layer reads (hwl/mem_surface_record.h).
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

    // Byte range [sourceOffset, +count) of `source` to destinationOffset, whole elements of this
    // object's format; `flags` GS_COPY_*. Answers the last copy entry's result (0).
    virtual uint32_t CopyFrom(gsCtx* ctx, MemObject* source, uint64_t sourceOffset, uint64_t destinationOffset,
                              uint64_t count, uint32_t flags) = 0;
    // A host rectangle of width x height elements (`hostPitch` elements apart) into (x, y) of `slice` and
    // `level`: 0 done, 1 out of range, 2 no staging memory, 3 empty layout refused.
    virtual uint32_t Upload(gsCtx* ctx, uint32_t width, uint32_t height, const void* data, uint32_t format,
                            uint32_t hostPitch, uint32_t x, uint32_t y, uint32_t slice, uint32_t level) = 0;
    virtual void CopyRect(gsCtx*, MemObject*, uint32_t, uint32_t, uint32_t) {}
    // Bytes the CPU wrote at `offset` into the object, as memory of its allocation in the command
    // dump when the dump is on; nothing for objects without one.
    virtual void DumpRange(gsCtx*, uint64_t, uint64_t, const void*) {}
    virtual void* Map(gsCtx*, uint32_t) { return nullptr; }
    virtual void* GetCpuAddress(gsCtx*) { return nullptr; }
    virtual void Unmap(gsCtx*) {}
    // Element-wise CPU access to a mapped tiled surface: direction 1 reads into `host`, else writes it.
    virtual uint32_t TransferTiled(gsCtx*, uint32_t, const MemRegion&, void*) { return 0; }
    virtual uint32_t ReadTiled(gsCtx*, const MemRegion&, void*) { return 0; }
    // A mask's auxiliary block `index` (16 words); null for every other object.
    virtual const uint32_t* GetSurfaceRecord(uint32_t) const { return nullptr; }
    // Per display for shared and present buffers; others have one answer.
    virtual const MemRegion* GetOffset(uint32_t display = 0) const;
    virtual const MemRegion* GetExtent(uint32_t display = 0) const;
    virtual uint32_t QueryKindA() const { return 0; }
    virtual uint32_t QueryKindB() const { return 0; }
    virtual uint32_t GetSubWord(uint32_t) const { return 0; }
    virtual void GetPosition(uint32_t, uint32_t* x, uint32_t* y) const { *x = *y = 0; }
    // out[0-1]: the position of surface 0 (GetPosition); out[2] the SurfaceRecord's width, out[3] its height.
    static void GetPositionInfo(uint32_t out[4], const MemObject* memory);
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
    // Byte 2 of level 0's packed tiling word: GS_LAYOUT_LINEAR for a linear layout.
    uint32_t LayoutByte() const { return (surface.levels[0].tiling >> 16) & 0xFF; }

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
    // 0 on success, 1 on failure (2 for caller memory that cannot be registered), 3 when an empty
    // surface is refused.
    uint32_t Allocate(gsCtx* ctx, gslSurfaceFormat format, uint32_t width, uint32_t height);

    uint32_t CopyFrom(gsCtx* ctx, MemObject* source, uint64_t sourceOffset, uint64_t destinationOffset, uint64_t count,
                      uint32_t flags) override;
    uint32_t Upload(gsCtx* ctx, uint32_t width, uint32_t height, const void* data, uint32_t format, uint32_t hostPitch,
                    uint32_t x, uint32_t y, uint32_t slice, uint32_t level) override;
    void CopyRect(gsCtx* ctx, MemObject* source, uint32_t sourceOffset, uint32_t destinationOffset,
                  uint32_t count) override;
    // Dumped as memory of the staging allocation when there is one, else of the allocation, at
    // baseOffset + offset.
    void DumpRange(gsCtx* ctx, uint64_t offset, uint64_t length, const void* data) override;
    uint32_t TransferTiled(gsCtx* ctx, uint32_t direction, const MemRegion& rect, void* host) override;
    uint32_t ReadTiled(gsCtx* ctx, const MemRegion& rect, void* host) override;
    // The next band height ReadTiled probes after `rows` rows failed to map: 80 % rounded up to the
    // granularity `g`, and always at least `g` rows fewer, so that the search ends.
    static uint32_t NextBand(uint32_t rows, uint32_t g);
    static uint32_t StagingAlignment(const gsCtx* ctx);
    // A linear surface of one row: uploads go by a plain memory copy.
    bool IsLinearRow() const;
    void* Map(gsCtx* ctx, uint32_t mode) override;
    void* GetCpuAddress(gsCtx* ctx) override;
    void Unmap(gsCtx* ctx) override;
    const MemRegion* GetOffset(uint32_t = 0) const override { return &region; }
    uint32_t GetAuxWord() const override { return layoutFlag; }
    void UpdateGpuAddress(gsCtx* ctx) override;
    virtual void AdoptAttributes(const MemObject& other);
    virtual void RestoreAttributes();
    virtual MemObject* GetAuxObject() { return nullptr; }

    uint32_t accessKind = ACCESS_DEFAULT;
    uint64_t baseOffset = 0;

protected:
    // The allocation steps of Allocate: a new allocation of the domain's pools (with one retry after
    // a flush), or the caller's memory (domain 1) registered with the OS layer.
    bool PlaceInAllocation(gsCtx* ctx, gslSurfaceFormat format, uint32_t width, uint32_t height, uint32_t faces,
                           uint64_t layoutSize, uint32_t alignment, uint32_t extra);
    bool PlaceOnCallerMemory(gsCtx* ctx, uint32_t sizeLow, uint32_t sizeHigh);
    // Domain 11: the allocation behind the shared handle gsMemDesc::userPointer, opened and tracked.
    bool OpenShared(gsCtx* ctx, uint64_t layoutSize);

public:
    MemRegion region{};
    uint32_t mapMode = 3;
    uint32_t layoutFlag = 0;
    OsTrackerNode* view = nullptr;
    OsTrackerNode* staging = nullptr;
    uint32_t savedTiling = 0;

private:
    bool CopyToStaging(gsCtx* ctx);
};

// Layout helpers shared by the MemoryObject classes (mem_alloc.cpp).
uint32_t gslMipCount(const gsMemDesc& d, uint32_t width, uint32_t height);
uint32_t gslSurfaceKind(uint32_t type);
uint32_t gslAllocationClass(const gsCtx* ctx, uint32_t type);
// The packed tiling word of the descriptor's tiling index, with the 16-bit element adjustment.
uint32_t gslTilingWord(const gsMemDesc& d, const SurfaceFormatInfo& info);

// Bits of gsCtx::featureFlags that memory objects read.
enum : uint32_t {
    GS_FEATURE_RANGE_RECORDING = 0x08,  // shadow objects record the ranges copies wrote
    GS_FEATURE_HOST_COPIES = 0x20,      // type-18 objects are host heap blocks
};

// Map modes.
enum : uint32_t {
    GS_MAP_READ_WAIT = 0,  // waits for the GPU
    GS_MAP_READ = 1,       // waits; no copy back at Unmap
    GS_MAP_WRITE = 2,      // no copy into staging
    GS_MAP_DEFAULT = 3,
};

// CopyFrom flags.
enum : uint32_t {
    GS_COPY_DMA = 0x1,       // the aligned bulk may go to the DMA engine
    GS_COPY_DMA_SYNC = 0x2,  // sync the DMA engine with the command processor first
    GS_COPY_DMA_MARK = 0x4,  // mark DMA work pending
    GS_COPY_DWORDS = 0x8,    // granule-sized copies may use the dword-count entry
};

constexpr uint32_t GS_LAYOUT_LINEAR = 1;
constexpr uint32_t GS_TILED_COPY_PACKED = 4;  // copy kind of formats with capability bit 0x200

// Sync flags handed to the hardware layer around copies and maps.
enum : uint32_t {
    GS_SYNC_BEFORE_COPY = 0x11F,
    GS_SYNC_AFTER_COPY = 0x57F,
    GS_SYNC_AFTER_WRITEBACK = 0x560,
};

}  // namespace gsl
