// Frame-buffer attachments, draw buffers, the blocks of descriptions per surface and their validation
// through the frame-buffer entries of the hardware table.
#include "gsl/frame_buffer_object.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "gsl/gs_ctx.h"
#include "gsl/mask_object.h"
#include "gsl/mem_object.h"
#include "gsl/render_state.h"

namespace {

constexpr uint32_t kEmptyFormat = 41;
constexpr uint32_t kDepthPresetFormat = 57;
constexpr uint32_t kStencilCapability = 0x100;

// The sample count stays 1 even with nothing attached; everything but the format and that count is
// zero.
void EmptyTarget(HwlFbTarget* t, uint32_t format) {
    std::memset(t, 0, sizeof *t);
    t->format = format;
    t->sampleCount = 1;
}

void ResetColors(HwlFbTargetSet* s) {
    for (uint32_t i = 0; i < GS_FB_TARGETS; ++i) {
        EmptyTarget(&s->targets[i], kEmptyFormat);
        std::memset(s->aux[i], 0, sizeof s->aux[i]);
    }
}

// The clearing comes first, since the presets after it would otherwise be lost. ResetColors leaves
// the two switch words alone, so they survive later calls to SetDrawBuffers.
void InitBlock(gsFbBlock* b) {
    std::memset(b, 0, sizeof *b);
    EmptyTarget(&b->depth.depth, kDepthPresetFormat);
    ResetColors(&b->colors);
    // The binder expects these two words preset.
    b->colors.switch1 = 1;
    b->colors.switch2 = 2;
    EmptyTarget(&b->aux, kEmptyFormat);
}

// An attachment with fewer surfaces than there are blocks repeats its first one. With one extra
// surface, block 1 gets moreSurfaces[0] and block 2 gets the first record again. Null means
// nothing is attached.
const MemSurfaceRecord* SurfaceOf(gsl::MemObject* m, uint32_t a) {
    if (!m) return nullptr;
    if (a == 0 || a > m->moreSurfaceCount || !m->moreSurfaces) return &m->surface;
    return &m->moreSurfaces[a - 1];
}

// Clears the whole target, including the second and third surfaces nested in it, so callers must
// fill those after this call. A null record gives an empty target in the caller's format.
void Describe(HwlFbTarget* t, const MemSurfaceRecord* r, uint32_t emptyFormat) {
    if (!r) {
        EmptyTarget(t, emptyFormat);
        return;
    }
    std::memset(t, 0, sizeof *t);
    t->desc = r->memory;
    t->format = r->format;
    t->pitch = r->levels[0].pitch;
    t->height = r->height;
    t->sliceSize = hwlSurfaceByteSize(*r);
    // The byte the info word's bits 8-11 take through the tile-index table: the surface's tile
    // index, so that the target is written in the layout it was laid out in.
    t->numberFormat = static_cast<uint8_t>(hwlSurfaceTileIndex(*r));
    t->sampleCount = r->sampleCount;
}

void DescribeSurface(HwlFbSurface* s, const MemSurfaceRecord* r) {
    std::memset(s, 0, sizeof *s);
    if (r) s->desc = r->memory;
}

// The placeholder primary surface: one surface record, no allocation, made once for the process.
alignas(gsl::MemoryObject) unsigned char placeholderStorage[sizeof(gsl::MemoryObject)];
gsl::MemObject* placeholder = nullptr;

// Built in static storage by placement new on first use and shared by all frame buffers, so it
// must never be deleted or freed.
gsl::MemObject* Placeholder() {
    if (!placeholder) {
        gsl::gsMemDesc d;
        const uint32_t words[13] = {15, 0, 0, 0, 0, 1, 0, 0, 0, 4, 1, 0, 0};
        std::memcpy(&d, words, sizeof words);
        placeholder = new (placeholderStorage) gsl::MemoryObject(d, 1);
    }
    return placeholder;
}

}  // namespace

FrameBufferObject::FrameBufferObject(gsCtx* ctx) {
    if (ctx) engineNode = ctx->engineNode;
}

// Frees only the two arrays. The hardware records they point to need the context's free functions,
// so ReleaseSurfaces has to run first, as Destroy does.
FrameBufferObject::~FrameBufferObject() {
    std::free(blocks);
    std::free(records);
}

FrameBufferObject* FrameBufferObject::Create(gsCtx* ctx) {
    FrameBufferObject* fb = gslNewObject<FrameBufferObject>(ctx);
    // A frame buffer is handed out only with its blocks in place. If extending fails it has
    // already freed the records it made, so deleting the object is enough.
    if (fb && !fb->ExtendSurfaceBlocks(ctx)) {
        gslDeleteObject(fb);
        return nullptr;
    }
    return fb;
}

void FrameBufferObject::Destroy(FrameBufferObject* fb, gsCtx* ctx) {
    // The pointer value 1 is accepted as a handle that owns nothing and is ignored like null.
    if (!fb || reinterpret_cast<uintptr_t>(fb) == 1) return;
    fb->ReleaseSurfaces(ctx);
    gslDeleteObject(fb);
}

// Grows the blocks to one per surface of the primary surface and never shrinks them. New arrays
// are built aside and swapped in only when complete, so on false the old blocks are still usable.
bool FrameBufferObject::ExtendSurfaceBlocks(gsCtx* ctx) {
    gsl::MemObject* p = GetPrimarySurface();
    const uint32_t n = 1 + p->moreSurfaceCount;
    if (blockCount >= n) return true;
    auto* nb = static_cast<gsFbBlock*>(std::calloc(n, sizeof(gsFbBlock)));
    auto* nr = static_cast<void**>(std::calloc(n * HWL_FB_ITEM_RECORDS, sizeof(void*)));
    if (!nb || !nr) {
        std::free(nb);
        std::free(nr);
        return false;
    }
    dirty |= 7;
    if (blockCount) {
        std::memcpy(nb, blocks, blockCount * sizeof(gsFbBlock));
        // Copies the record pointers, not the records: ownership moves to the new array, and the
        // old array is later freed without freeing what it points to.
        std::memcpy(nr, records, blockCount * HWL_FB_ITEM_RECORDS * sizeof(void*));
    }
    for (uint32_t a = blockCount; a < n; ++a) {
        InitBlock(&nb[a]);
        if (!ctx) continue;
        const HwlFrameBufferFuncs& f = ctx->funcs.frameBuffer;
        void** r = nr + a * HWL_FB_ITEM_RECORDS;
        // The order B, A, C, D, E is shared by the create and free tables, DescribeBlock and
        // Validate. A change here must be made in all of them, or a record reaches the wrong
        // hardware function.
        r[0] = f.hwlFbCreateRecordB ? f.hwlFbCreateRecordB() : nullptr;
        r[1] = f.hwlFbCreate ? f.hwlFbCreate() : nullptr;
        r[2] = f.hwlFbCreateRecordC ? f.hwlFbCreateRecordC() : nullptr;
        r[3] = f.hwlFbCreateRecordD ? f.hwlFbCreateRecordD() : nullptr;
        r[4] = f.hwlFbCreateRecordE ? f.hwlFbCreateRecordE() : nullptr;
        void* (*const creates[HWL_FB_ITEM_RECORDS])() = {f.hwlFbCreateRecordB, f.hwlFbCreate, f.hwlFbCreateRecordC,
                                                         f.hwlFbCreateRecordD, f.hwlFbCreateRecordE};
        bool complete = true;
        // A missing create function is no failure and leaves its record null; only a function that
        // exists and returned null counts.
        for (uint32_t k = 0; k < HWL_FB_ITEM_RECORDS; ++k)
            if (creates[k] && !r[k]) complete = false;
        if (!complete) {
            // Every record a block names is described and bound later: a block missing one cannot
            // be used, so the new blocks go and the old ones stay as they were.
            void (*const frees[HWL_FB_ITEM_RECORDS])(void*) = {f.hwlFbFreeRecordB, f.hwlFbFreeRecordA,
                                                               f.hwlFbFreeRecordC, f.hwlFbFreeRecordD,
                                                               f.hwlFbFreeRecordE};
            // Starts at the old block count because earlier records still belong to the old array.
            // Growing from 1 to 3 blocks with a failure in block 2 frees the records of blocks 1
            // and 2, not of block 0.
            for (uint32_t made = blockCount; made <= a; ++made)
                for (uint32_t k = 0; k < HWL_FB_ITEM_RECORDS; ++k) {
                    void* record = nr[made * HWL_FB_ITEM_RECORDS + k];
                    if (record && frees[k]) frees[k](record);
                }
            std::free(nb);
            std::free(nr);
            return false;
        }
    }
    std::free(blocks);
    std::free(records);
    blocks = nb;
    records = nr;
    blockCount = n;
    return true;
}

void FrameBufferObject::ReleaseSurfaces(gsCtx* ctx) {
    if (!ctx || !records) return;
    const HwlFrameBufferFuncs& f = ctx->funcs.frameBuffer;
    void (*const frees[HWL_FB_ITEM_RECORDS])(void*) = {f.hwlFbFreeRecordB, f.hwlFbFreeRecordA, f.hwlFbFreeRecordC,
                                                        f.hwlFbFreeRecordD, f.hwlFbFreeRecordE};
    for (uint32_t a = 0; a < blockCount; ++a)
        for (uint32_t k = 0; k < HWL_FB_ITEM_RECORDS; ++k) {
            void*& r = records[a * HWL_FB_ITEM_RECORDS + k];
            if (r && frees[k]) frees[k](r);
            // Nulling the pointer makes a second call harmless; the arrays themselves stay until
            // the destructor.
            r = nullptr;
        }
}

void FrameBufferObject::SetColorTarget(uint32_t t, gsl::MemObject* s, gsl::MemObject* a, gsl::MemObject* b,
                                       gsCtx* ctx) {
    ColorTarget& c = colors[t];
    c.surface = s;
    c.maskA = a;
    c.maskB = b;
    // The result can be ignored here because Validate extends again and stops if that fails. The
    // index t isn't checked, so the caller keeps it in range.
    if (s || a || b) ExtendSurfaceBlocks(ctx);
    dirty |= GS_FB_DIRTY_COLOR;
}

void FrameBufferObject::SetDepthTarget(gsl::MemObject* d, gsl::MemObject* mask, gsl::MemObject* hiz, gsCtx* ctx) {
    ExtendSurfaceBlocks(ctx);
    // The stencil flag is looked up only when the depth surface changes. It is 0 without a surface
    // or context, or for formats of 88 and above, which keeps the capability lookup within its
    // range. The masks are stored on every call.
    if (d != depth) {
        depth = d;
        const uint32_t format = d ? d->surface.format : 0;
        hasStencil = d && ctx && format < 88 &&
                     (ctx->caps->word(54 + HWL_CAPS_SURFACE_FORMAT_FIELD + format) & kStencilCapability) != 0;
    }
    depthMask = mask;
    hizMask = hiz;
    dirty |= GS_FB_DIRTY_DEPTH;
}

// Each point replaces one attachment and passes the current values of its neighbours back in.
// Point 12 sets maskA of target 1 and point 22 sets its maskB, while its surface stays.
uint32_t FrameBufferObject::Attach(uint32_t point, gsl::MemObject* m, gsCtx* ctx) {
    if (point < 8) {
        SetColorTarget(point, m, colors[point].maskA, colors[point].maskB, ctx);
    } else if (point >= 11 && point <= 14) {
        const uint32_t t = point - 11;
        SetColorTarget(t, colors[t].surface, m, colors[t].maskB, ctx);
    } else if (point >= 21 && point <= 24) {
        const uint32_t t = point - 21;
        SetColorTarget(t, colors[t].surface, colors[t].maskA, m, ctx);
    } else if (point == 8) {
        SetDepthTarget(m, depthMask, hizMask, ctx);
    } else if (point == 9) {
        SetDepthTarget(depth, m, hizMask, ctx);
    } else if (point == 10) {
        SetDepthTarget(depth, depthMask, m, ctx);
    } else if (point == 19 || point == 20 || point == 29) {
        aux[point == 19 ? 0 : point == 20 ? 1 : 2] = m;
        dirty |= GS_FB_DIRTY_AUX;
    } else if (point == 30) {
        auxSingle = m;
        dirty |= GS_FB_DIRTY_AUX_SINGLE;
    } else if (point == 31 || point == 32) {
        scratch = m;
        dirty |= GS_FB_DIRTY_SCRATCH;
    } else {
        return 0;  // the mask points of targets 4-7, and points past the last
    }
    // Reached only for accepted points; a rejected one returns 0 and marks nothing dirty.
    if (ctx && ctx->renderState) ctx->renderState->dirty |= GS_DIRTY_FRAME_BUFFER;
    return 1;
}

// Null stands both for an empty point and for one past the last. The mask points of targets 4-7
// can be read here although Attach refuses them.
gsl::MemObject* FrameBufferObject::GetAttachment(uint32_t point) const {
    if (point < 8) return colors[point].surface;
    if (point == 8) return depth;
    if (point == 9) return depthMask;
    if (point == 10) return hizMask;
    if (point >= 11 && point <= 18) return colors[point - 11].maskA;
    if (point == 19 || point == 20) return aux[point - 19];
    if (point >= 21 && point <= 28) return colors[point - 21].maskB;
    if (point == 29) return aux[2];
    if (point == 30) return auxSingle;
    if (point == 31) return scratch;
    if (point == 32) return further;
    return nullptr;
}

// Entries are target numbers starting at 1, with 0 for none. {2, 0, 1} followed by zeros gives
// activeCount 2, lastActive 2, outputMap[2] = 0, outputMap[1] = 1 and firstDrawTarget 1. If a
// target is named twice, its later output wins in outputMap.
uint32_t FrameBufferObject::SetDrawBuffers(const uint32_t b[GS_FB_TARGETS]) {
    std::memcpy(drawBuffers, b, sizeof drawBuffers);
    activeCount = 0;
    int32_t first = -1;
    for (uint32_t i = 0; i < GS_FB_TARGETS; ++i) {
        if (b[i] == 0) continue;
        if (first < 0) first = static_cast<int32_t>(i);
        lastActive = i;
        if (b[i] <= GS_FB_TARGETS) outputMap[b[i]] = activeCount;
        ++activeCount;
    }
    firstDrawTarget = first >= 0 ? static_cast<int32_t>(b[first]) - 1 : -1;
    // The blocks are emptied at once, and the colour bit set below makes the next Validate fill
    // them from the new list.
    for (uint32_t a = 0; a < blockCount; ++a) {
        blocks[a].colors.count = 0;
        blocks[a].displayFlag = 0;
        ResetColors(&blocks[a].colors);
    }
    dirty |= GS_FB_DIRTY_COLOR;
    return blockCount;
}

void FrameBufferObject::DetachAll(gsCtx* ctx) {
    ExtendSurfaceBlocks(ctx);
    depth = depthMask = hizMask = nullptr;
    hasStencil = 0;
    dirty |= 6;
    aux[0] = aux[1] = aux[2] = nullptr;
    for (ColorTarget& c : colors) c = {};
    dirty |= GS_FB_DIRTY_COLOR;
}

gsl::MemObject* FrameBufferObject::PlaceholderSurface() { return Placeholder(); }

// Rewrites only the groups whose dirty bits are set. It leaves the bits alone, since Validate
// calls it for one block after another and each has to see the same set.
void FrameBufferObject::DescribeBlock(uint32_t a, gsCtx* ctx) {
    gsFbBlock& b = blocks[a];
    void** r = records + a * HWL_FB_ITEM_RECORDS;  // {B, A, C, D, E}
    const HwlFrameBufferFuncs& f = ctx->funcs.frameBuffer;
    HwlContext* hwl = ctx->CurrentHwl();
    if (dirty & GS_FB_DIRTY_COLOR) {
        b.colors.count = 0;
        b.flags[0] = fragmentFlagC;
        b.flags[1] = 0;
        for (uint32_t i = 0; i < GS_FB_TARGETS; ++i) {
            if (drawBuffers[i] == 0) continue;
            const uint32_t t = drawBuffers[i] - 1;
            if (t >= GS_FB_TARGETS || !colors[t].surface) {
                // A draw buffer naming a target without a surface ends the list.
                for (uint32_t k = b.colors.count; k < GS_FB_TARGETS; ++k) {
                    EmptyTarget(&b.colors.targets[k], kEmptyFormat);
                    std::memset(b.colors.aux[k], 0, sizeof b.colors.aux[k]);
                }
                break;
            }
            // Outputs are packed without gaps: draw buffers {1, 0, 3} put target 0 in slot 0 and
            // target 2 in slot 1.
            const uint32_t k = b.colors.count++;
            Describe(&b.colors.targets[k], SurfaceOf(colors[t].surface, a), kEmptyFormat);
            DescribeSurface(&b.colors.aux[k][0], SurfaceOf(colors[t].maskA, a));
            DescribeSurface(&b.colors.aux[k][1], SurfaceOf(colors[t].maskB, a));
            if (colors[t].surface->originFlag) b.displayFlag = 1;
        }
        if (f.hwlFbDescribeColorTargets) f.hwlFbDescribeColorTargets(hwl, &b.colors, r[1]);
        if (f.hwlFbDescribeTargetMemoryA) f.hwlFbDescribeTargetMemoryA(hwl, &b.colors, r[1]);
        if (f.hwlFbDescribeTargetMemoryB) f.hwlFbDescribeTargetMemoryB(hwl, &b.colors, r[1]);
    }
    if (dirty & GS_FB_DIRTY_AUX) {
        Describe(&b.aux, SurfaceOf(aux[2], a), kEmptyFormat);
        DescribeSurface(&b.aux.second, SurfaceOf(aux[0], a));
        DescribeSurface(&b.aux.third, SurfaceOf(aux[1], a));
        if (f.hwlFbPrepareTarget) f.hwlFbPrepareTarget(hwl, &b.aux, r[2]);
    }
    if (dirty & GS_FB_DIRTY_DEPTH) {
        Describe(&b.depth.depth, SurfaceOf(depth, a), kDepthPresetFormat);
        DescribeSurface(&b.depth.depthAux, SurfaceOf(depthMask, a));
        // This surface lies inside the target that Describe has just cleared, so it has to be
        // written after that call. The auxiliary group above follows the same order.
        DescribeSurface(&b.depth.depth.second, SurfaceOf(hizMask, a));
        if (f.hwlFbReserved8) f.hwlFbReserved8(hwl, &b.depth, r[0]);
        if (f.hwlFbDescribeDepthMemory) f.hwlFbDescribeDepthMemory(hwl, &b.depth, r[0]);
        if (f.hwlFbDescribeDepthTarget) f.hwlFbDescribeDepthTarget(hwl, &b.depth, r[0]);
    }
}

void FrameBufferObject::Validate(gsCtx* ctx) {
    if (ctx->engineNode != engineNode) {
        dirty |= 7;
        engineNode = ctx->engineNode;
    }
    // Returning here leaves the dirty bits set, so the next validation tries again.
    if (!ExtendSurfaceBlocks(ctx)) return;
    const HwlFrameBufferFuncs& f = ctx->funcs.frameBuffer;
    HwlContext* hwl = ctx->CurrentHwl();
    // This group and the scratch group exist once per frame buffer and use the records of block 0.
    // Their bits are cleared before the general test below, so a change to one of them alone
    // doesn't describe all blocks again.
    if (dirty & GS_FB_DIRTY_AUX_SINGLE) {
        if (auxSingle) {
            auxSingleDesc = auxSingle->surface;
            if (f.hwlFbDescribeAux) f.hwlFbDescribeAux(hwl, &auxSingleDesc, records[3]);
        }
        dirty &= ~GS_FB_DIRTY_AUX_SINGLE;
    }
    if (dirty & GS_FB_DIRTY_SCRATCH) {
        if (scratch) {
            ProgramObject* ps = ctx->renderState ? ctx->renderState->programs[GS_PROGRAM_FRAGMENT] : nullptr;
            scratchBuffer = ps ? ps->scratchBuffer : 0;
            scratchDesc = scratch->surface;
            if (f.hwlFbDescribeMemory) f.hwlFbDescribeMemory(hwl, &scratchDesc, records[4]);
        }
        dirty &= ~GS_FB_DIRTY_SCRATCH;
    }
    dirty &= ~GS_FB_DIRTY_SPARE;
    if (dirty) {
        for (uint32_t a = 0; a < blockCount; ++a) DescribeBlock(a, ctx);
        dirty = 0;
    }
    // Indices and binding are sent on every call, even when nothing was dirty; only the
    // descriptions are cached.
    if (f.hwlFbSetTargetIndices) f.hwlFbSetTargetIndices(hwl, blockCount, records);
    // The display word the surface's kind selects is the first one until shared surfaces answer kinds.
    const uint32_t w = ctx->displayWords[0] != 1 ? 1 : 0;
    if (f.hwlFbBind) f.hwlFbBind(hwl, blockCount, records, w);
    // The clear values of the first draw target's masks and of the depth mask.
    auto bindMask = [&](gsl::MemObject* m) {
        // The kind check protects the cast: a mask point accepts any memory object, and one that
        // isn't a MaskObject is skipped.
        if (m && (m->kind == gsl::MEM_KIND_MASK || m->kind == gsl::MEM_KIND_HIZ_MASK))
            static_cast<gsl::MaskObject*>(m)->Bind(ctx, 0);
    };
    // The index is -1 with no draw buffer set, and SetDrawBuffers stores it without an upper
    // check, so both ends are tested before it is used.
    if (firstDrawTarget >= 0 && firstDrawTarget < static_cast<int32_t>(GS_FB_TARGETS)) {
        bindMask(colors[firstDrawTarget].maskA);
        bindMask(colors[firstDrawTarget].maskB);
    }
    bindMask(depthMask);
}

void gslValidateFrameBuffer(gsCtx* ctx, FrameBufferObject* fb, uint32_t fragmentFlagC) {
    if (!fb) return;
    // DescribeBlock copies this flag into each block along with the colours, so a change has to
    // mark the blocks dirty before Validate runs.
    if (fragmentFlagC != fb->fragmentFlagC) {
        fb->dirty |= 7;
        fb->fragmentFlagC = fragmentFlagC;
    }
    fb->Validate(ctx);
}
