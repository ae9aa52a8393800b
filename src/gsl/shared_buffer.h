// Shared and present buffers: memory objects over allocations the kernel-mode driver owns for the
// desktop, opened by the OS layer instead of allocated. A shared buffer has one SurfaceRecord and one
// display record per display, a present buffer one of each; both carry the display's position and the
// context window's placement. Kind 9, which the flush path checks.
#pragma once

#include <cstdint>

#include "gsl/mem_object.h"

namespace gsl {

constexpr uint32_t GS_SHARED_TILING_PRESET = 0x080101;

struct SharedDisplayRecord {
    OsTrackerNode* node;   // the opened allocation
    uint32_t position[2];  // the display's x, y on the desktop
    MemRegion windowRect;  // the window's client rectangle, x and y relative to the display
    MemRegion clientRect;  // the rectangle as the OS layer reported it
    uint32_t displayRotation;
};

class SharedBufferObject : public MemoryObject {
public:
    SharedBufferObject(const gsMemDesc& d, uint32_t displays);
    ~SharedBufferObject() override;
    // One record per display (type 12: at most the capability limit); null when a display's
    // allocation cannot be opened or the heap fails.
    static SharedBufferObject* Create(const gsMemDesc& desc, gslSurfaceFormat format, gsCtx* ctx);

    void* Map(gsCtx* ctx, uint32_t flag) override;
    void Unmap(gsCtx* ctx) override;
    const MemRegion* GetOffset(uint32_t display = 0) const override;
    const MemRegion* GetExtent(uint32_t display = 0) const override;
    uint32_t QueryKindA() const override { return sharedKind == 0 || sharedKind == 1 || sharedKind == 7; }
    uint32_t QueryKindB() const override { return sharedKind == 3; }
    uint32_t GetSubWord(uint32_t display) const override;
    void GetPosition(uint32_t display, uint32_t* x, uint32_t* y) const override;
    void ReleaseAllocation(gsCtx* ctx) override;
    OsTrackerNode* GetAllocation() const override { return GetFirstAllocation(); }
    void UpdateGpuAddress(gsCtx*) override {}
    void AdoptAttributes(const MemObject& other) override;
    void RestoreAttributes() override;
    virtual OsTrackerNode* GetFirstAllocation() const { return displayCount ? displays[0].node : nullptr; }
    OsTrackerNode* GetAllocation(uint32_t display) const {
        return display < displayCount ? displays[display].node : nullptr;
    }
    // The SurfaceRecord of display i (0: `surface`).
    MemSurfaceRecord& Record(uint32_t i) { return i == 0 ? surface : moreSurfaces[i - 1]; }

    uint32_t sharedKind = 0;
    SharedDisplayRecord* displays = nullptr;  // owned
    uint32_t displayCount = 0;
    uint32_t openedTiling = GS_SHARED_TILING_PRESET;  // record 0's packed tiling as the allocation gave it

protected:
    // Opens display i's allocation and fills its records; false when it cannot be opened. A record
    // opened before is given up first.
    bool SetUpDisplay(gsCtx* ctx, uint32_t i, bool present);
};

class PresentBufferObject : public SharedBufferObject {
public:
    explicit PresentBufferObject(const gsMemDesc& d);
    static PresentBufferObject* Create(const gsMemDesc& desc, gsCtx* ctx);
    uint32_t QueryKindA() const override { return 0; }
    uint32_t QueryKindB() const override { return 0; }
    uint32_t GetSubWord(uint32_t) const override { return 0; }
};

}  // namespace gsl
