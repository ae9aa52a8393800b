// The frame buffer: the memory objects a draw writes (eight colour targets with two mask surfaces each,
// a depth group, an auxiliary group and two single attachments), turned by validation into target
// descriptions and the hardware frame-buffer records, one block of them per surface of the primary
// surface (multi-GPU surfaces have several). The frame buffer owns its blocks and records; attachments
// are references.
#pragma once

#include <cstdint>

#include "gsl/gsl_object.h"
#include "hwl/ixar/frame_buffer.h"
#include "hwl/mem_surface_record.h"

class gsCtx;
namespace gsl {
class MemObject;
}

constexpr uint32_t GS_FB_TARGETS = 8;
constexpr uint32_t GS_FB_POINTS = 33;

// Dirty groups of the frame buffer.
enum : uint32_t {
    GS_FB_DIRTY_COLOR = 0x1,
    GS_FB_DIRTY_DEPTH = 0x2,
    GS_FB_DIRTY_AUX = 0x4,
    GS_FB_DIRTY_AUX_SINGLE = 0x8,
    GS_FB_DIRTY_SCRATCH = 0x10,
    GS_FB_DIRTY_SPARE = 0x20,
};

// One block of descriptions, for one surface of the attached memory objects.
struct gsFbBlock {
    HwlFbAttachment depth;   // the depth description, its mask in depthAux, the hierarchical mask in
                             // depth.second
    uint32_t depthAreaFlag;  // selects the auxiliary member as the primary surface
    HwlFbTargetSet colors;   // colour-target descriptions and their two mask surfaces each
    uint32_t displayFlag;    // a display surface is among the colour targets
    uint32_t flags[2];
    HwlFbTarget aux;         // member 3, with members 1 and 2 as its second and third surfaces
};

class FrameBufferObject : public GSLTypedObject {
public:
    // `ctx` may be null (no engine-node word, no hardware records).
    explicit FrameBufferObject(gsCtx* ctx);
    ~FrameBufferObject() override;
    FrameBufferObject(const FrameBufferObject&) = delete;
    FrameBufferObject& operator=(const FrameBufferObject&) = delete;

    // A frame buffer with one block and its records, or null.
    static FrameBufferObject* Create(gsCtx* ctx);
    // Frees the hardware records through the table and deletes the object. Null is ignored.
    static void Destroy(FrameBufferObject* fb, gsCtx* ctx);

    // 1 when the point takes the memory object (null detaches), 0 for the mask points of targets 4-7
    // and points above 32.
    uint32_t Attach(uint32_t point, gsl::MemObject* memory, gsCtx* ctx);
    gsl::MemObject* GetAttachment(uint32_t point) const;
    // b[i]: 0 off, else target number + 1. Returns the block count.
    uint32_t SetDrawBuffers(const uint32_t b[GS_FB_TARGETS]);
    void DetachAll(gsCtx* ctx);
    void ReleaseSurfaces(gsCtx* ctx);
    // Never null: with nothing attached, a process-wide placeholder without an allocation. Inline:
    // validation asks for it several times a draw.
    gsl::MemObject* GetPrimarySurface() const {
        if (static_cast<uint32_t>(firstDrawTarget) < GS_FB_TARGETS && colors[firstDrawTarget].surface)
            return colors[firstDrawTarget].surface;
        if (blocks && blocks[0].depthAreaFlag && aux[0]) return aux[0];
        if (depth) return depth;
        return PlaceholderSurface();
    }
    // The placeholder, made on first use; never freed.
    static gsl::MemObject* PlaceholderSurface();
    void Validate(gsCtx* ctx);
    // Grows the blocks to the primary surface's surface count; false when the heap refused.
    bool ExtendSurfaceBlocks(gsCtx* ctx);

    struct ColorTarget {
        gsl::MemObject *surface, *maskA, *maskB;
    };
    ColorTarget colors[GS_FB_TARGETS] = {};
    gsl::MemObject *depth = nullptr, *depthMask = nullptr, *hizMask = nullptr;
    gsl::MemObject* aux[3] = {};
    gsl::MemObject* auxSingle = nullptr;
    gsl::MemObject* scratch = nullptr;
    gsl::MemObject* further = nullptr;  // point 32 reads it; nothing sets it
    int32_t firstDrawTarget = -1;
    uint32_t outputMap[GS_FB_TARGETS + 1] = {};
    uint32_t activeCount = 0, lastActive = 0;
    uint32_t blockCount = 0;
    uint32_t engineNode = 0;
    uint32_t hasStencil = 0;
    uint32_t fragmentFlagC = 0;
    uint32_t dirty = 7;
    uint32_t drawBuffers[GS_FB_TARGETS] = {};
    gsFbBlock* blocks = nullptr;  // blockCount blocks, owned
    void** records = nullptr;     // HWL_FB_ITEM_RECORDS per block {B, A, C, D, E}, owned
    MemSurfaceRecord auxSingleDesc{};
    MemSurfaceRecord scratchDesc{};
    uint32_t scratchBuffer = 0;

private:
    void SetColorTarget(uint32_t t, gsl::MemObject* surface, gsl::MemObject* maskA, gsl::MemObject* maskB,
                        gsCtx* ctx);
    void SetDepthTarget(gsl::MemObject* d, gsl::MemObject* mask, gsl::MemObject* hiz, gsCtx* ctx);
    void DescribeBlock(uint32_t a, gsCtx* ctx);
};

// The frame-buffer step of validation: re-describes everything when the fragment program's flag C
// changed, then validates the render state's frame buffer.
void gslValidateFrameBuffer(gsCtx* ctx, FrameBufferObject* fb, uint32_t fragmentFlagC);
