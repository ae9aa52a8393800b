// The Offset, Malloc, Client and Shadow memory objects and the Shadow object's range list.
#include "gsl/mem_variants.h"

#include <cstdlib>
#include <cstring>

#include "gsl/gs_ctx.h"

namespace gsl {

namespace {

constexpr uint32_t kHostClass = 6;
constexpr uint32_t kShadowWritten = 2;  // state of a range a GPU copy wrote

// Format 0 means plain bytes and skips the lookup. The result is at least 1, so it can be used as
// a divisor.
uint32_t ElementBytes(uint32_t format) {
    const SurfaceFormatInfo* info = format ? gslSurfaceFormatInfo(format) : nullptr;
    const uint32_t b = info ? gslBytesPerElement(*info) : 1;
    return b ? b : 1;
}

// Stands for a block of zero bytes: non-null, so it reads as allocated, but it must not be
// dereferenced or passed to free.
void* const kEmptyBlock = reinterpret_cast<void*>(uintptr_t{1});

}  // namespace

// --- OffsetMemoryObject ---

OffsetMemoryObject::OffsetMemoryObject(const gsMemDesc& d) : MemoryObject(d, 1) { kind = MEM_KIND_OFFSET; }

// Builds a view into the parent's allocation at a byte offset, with a format and layout of its
// own. Returns null without a parent, for an unknown format, for a tiling code out of range or
// when the object cannot be created.
OffsetMemoryObject* OffsetMemoryObject::Create(const gsMemDesc& desc, gsCtx* ctx, MemoryObject* parent,
                                               uint64_t offset, uint32_t, gslSurfaceFormat format, uint32_t width,
                                               uint32_t height) {
    const SurfaceFormatInfo* info = gslSurfaceFormatInfo(format);
    if (!parent || !info || desc.tiling >= GS_TILING_COUNT) return nullptr;
    auto* o = gslNewObject<OffsetMemoryObject>(desc);
    if (!o) return nullptr;
    MemSurfaceRecord& s = o->surface;
    const MemSurfaceRecord& p = parent->surface;
    // Tiling codes 1 and 2 take over the parent's level 0 tiling; the others are worked out from
    // the descriptor and format.
    uint32_t tiling = desc.tiling == 1 || desc.tiling == 2 ? p.levels[0].tiling : gslTilingWord(desc, *info);
    s.formatFlag = desc.forceFormatFlag == 1 ? 1 : info->flag;
    s.surfaceFlag = desc.surfaceFlag;
    // Type 17 has six faces. The number also becomes the surface depth, which makes slices 0 to 5
    // valid for Upload.
    const uint32_t faces = desc.type == 17 ? 6 : 1;
    const uint32_t mipCount = gslMipCount(desc, width, height);
    const uint32_t samples = desc.sampleMode < GS_SAMPLE_MODE_COUNT ? gslSampleCountTable[desc.sampleMode] : 1;
    const uint32_t surfaceKind = gslSurfaceKind(desc.type);
    uint32_t alignment = 0, extra = 0;
    o->size = ctx->funcs.surface.hwlComputeSurfaceLayout(
        ctx->CurrentHwl(), format, surfaceKind, gslAllocationClass(ctx, desc.type), desc.layoutMode != 0, width, height,
        &tiling, samples, 0, faces, mipCount, s.levels, &alignment, &extra, nullptr);

    o->SetAllocation(parent->GetAllocation());
    o->accessKind = parent->accessKind;
    s.memory.allocation = p.memory.allocation;
    s.memory.base = p.memory.base;
    s.memory.offset = static_cast<uint32_t>(p.memory.offset + offset);
    o->baseOffset = offset;
    // Set after the layout call, which is handed s.levels to fill. The modulo keeps the index
    // within six faces.
    s.levels[0].faceBase[0] = p.levels[0].faceBase[p.faceIndex % 6];
    s.format = format;
    s.sampleCount = samples;
    s.depth = faces;
    s.mipCount = mipCount;
    s.kind = surfaceKind;
    s.width = width;
    s.height = height;
    o->region = {0, 0, width, height};
    o->layoutFlag = desc.layoutMode != 0 ? 1 : 0;
    // Records the tiling the layout ended up with, which may differ from the code requested in the
    // descriptor.
    o->desc.tiling = gslTilingCode(s.levels[0].tiling);
    return o;
}

// --- MallocObject ---

MallocObject::MallocObject(const gsMemDesc& d) : MemoryObject(d, 1) {
    // Until Allocate sets a format, format 0 makes the element size one byte.
    kind = MEM_KIND_MALLOC;
    accessKind = 1;
    surface.format = 0;
}

MallocObject::~MallocObject() {
    if (block && block != kEmptyBlock) std::free(block);
}

// Here width is a length in bytes: it becomes blockSize, the limit that Upload and CopyFrom check
// against. Returns 1 for an unknown format or when the heap has no memory.
uint32_t MallocObject::Allocate(gsCtx* ctx, gslSurfaceFormat format, uint32_t width) {
    const SurfaceFormatInfo* info = gslSurfaceFormatInfo(format);
    if (!info) return 1;
    blockSize = width;
    surface.formatFlag = info->flag;
    uint32_t tiling = surface.levels[0].tiling, alignment = 0, extra = 0;
    const uint64_t layoutSize = ctx->funcs.surface.hwlComputeSurfaceLayout(
        ctx->CurrentHwl(), format, 0, kHostClass, 0, width, 1, &tiling, 1, 0, 1, 1, surface.levels, &alignment, &extra,
        nullptr);
    if (!block) {
        // The block backs blockSize bytes whatever the layout rounded to.
        const uint64_t bytes = layoutSize > blockSize ? layoutSize : blockSize;
        // Zero bytes get the marker because malloc(0) may return null, which would look like a
        // failure. A size that does not fit size_t fails instead of being cut short.
        block = bytes == 0 ? kEmptyBlock : (bytes <= SIZE_MAX ? std::malloc(static_cast<size_t>(bytes)) : nullptr);
        if (!block) return 1;
    }
    surface.format = format;
    surface.sampleCount = surface.depth = surface.mipCount = 1;
    region = {0, 0, width, 1};
    size = layoutSize;
    layoutFlag = 0;
    desc.tiling = gslTilingCode(surface.levels[0].tiling);
    return 0;
}

// The width argument serves as a byte count and x as a byte offset; the remaining layout arguments
// are ignored. A range past blockSize is refused whole: in a block of 100, offset 90 with count 20
// reaches 110 and returns 1.
uint32_t MallocObject::Upload(gsCtx*, uint32_t count, uint32_t, const void* data, uint32_t, uint32_t, uint32_t offset,
                              uint32_t, uint32_t, uint32_t) {
    if (count > blockSize || offset > blockSize || uint64_t{offset} + count > blockSize) return 1;
    if (count) std::memcpy(static_cast<uint8_t*>(block) + offset, data, count);
    return 0;
}

// Copies on the CPU at once, without recording GPU commands, so it needs a CPU address for the
// source and returns 1 if there is none.
uint32_t MallocObject::CopyFrom(gsCtx* ctx, MemObject* source, uint64_t sourceOffset, uint64_t destinationOffset,
                                uint64_t count, uint32_t) {
    const uint32_t b = ElementBytes(surface.format);
    const uint64_t n = count / b * b;
    const uint32_t to = static_cast<uint32_t>(destinationOffset);
    // The block ends at blockSize: a copy past it would write beyond the heap block.
    if (n > blockSize || uint64_t{to} + n > blockSize) return 1;
    // Leaves before any pointer is used, which also covers the marker for an empty block.
    if (n == 0) return 0;
    const auto* from = static_cast<const uint8_t*>(source->GetCpuAddress(ctx));
    if (!from) return 1;
    std::memcpy(static_cast<uint8_t*>(block) + to, from + static_cast<uint32_t>(sourceOffset), static_cast<size_t>(n));
    return 0;
}

// --- ClientMemObject ---

ClientMemObject::ClientMemObject(const gsMemDesc& d) : MemoryObject(d, 1) {
    kind = MEM_KIND_CLIENT;
    accessKind = 1;
    surface.format = 0;
}

// Copies nothing: the object adopts the caller's pointer, so that memory has to stay valid for as
// long as the object uses it. A later call simply replaces the pointer and size. An unknown format
// is accepted with a flag of 0.
uint32_t ClientMemObject::Upload(gsCtx*, uint32_t count, uint32_t, const void* data, uint32_t format, uint32_t,
                                 uint32_t, uint32_t, uint32_t, uint32_t) {
    const SurfaceFormatInfo* info = gslSurfaceFormatInfo(format);
    block = const_cast<void*>(data);
    blockSize = count;
    surface.formatFlag = info ? info->flag : 0;
    surface.format = format;
    surface.sampleCount = surface.depth = surface.mipCount = 1;
    region = {0, 0, count, 1};
    size = count;
    layoutFlag = 0;
    return 0;
}

// --- MemBlockList ---

MemBlockList::MemBlockList() {
    // The list starts as one node covering every 64-bit offset in state 0. If the heap fails, head
    // stays null and Mark answers false.
    head = static_cast<Node*>(std::malloc(sizeof(Node)));
    if (head) *head = {0, UINT64_MAX, 0, nullptr};
}

MemBlockList::~MemBlockList() {
    while (head) {
        Node* n = head->next;
        std::free(head);
        head = n;
    }
}

bool MemBlockList::Mark(uint64_t first, uint64_t last, uint32_t state) {
    if (!head || first > last) return false;
    // Both nodes are taken first, so that a heap failure leaves the list as it was.
    Node* fresh = static_cast<Node*>(std::malloc(sizeof(Node)));
    Node* spare = static_cast<Node*>(std::malloc(sizeof(Node)));
    if (!fresh || !spare) {
        std::free(fresh);
        std::free(spare);
        return false;
    }
    *fresh = {first, last, state, nullptr};
    // The cover has no gaps and ends at 2^64 - 1: some node holds `first`.
    Node** link = &head;
    while ((*link)->last < first) link = &(*link)->next;
    Node* a = *link;
    Node* above = nullptr;
    // The range ends inside the node that holds its start, so what lies above it is split off with
    // the old state. This has to happen before a is shortened or freed below.
    if (a->last >= last) {
        if (last < a->last) {
            above = spare;
            // The node now belongs to the list; clearing spare keeps the free at the end from
            // releasing it.
            spare = nullptr;
            *above = {last + 1, a->last, a->state, a->next};
        }
        fresh->next = above ? above : a->next;
    } else {
        Node* n = a->next;
        // Nodes the range covers completely are dropped. The one it ends in is kept and trimmed;
        // there is none when last is 2^64 - 1.
        while (n && n->last <= last) {
            Node* next = n->next;
            std::free(n);
            n = next;
        }
        if (n) n->first = last + 1;
        fresh->next = n;
    }
    // The part of a below the range survives. Since first is above a->first here, it is at least 1
    // and first - 1 cannot wrap.
    if (a->first < first) {
        a->last = first - 1;
        a->next = fresh;
    } else {
        *link = fresh;
        std::free(a);
    }
    std::free(spare);
    // Joins neighbours with equal state, so the list does not grow with adjacent marks: 200..299
    // marked after 100..199 in the same state becomes one node, 100..299. After a join p stays
    // put, since its new neighbour may match too.
    for (Node* p = head; p && p->next;) {
        if (p->state == p->next->state) {
            Node* q = p->next;
            p->last = q->last;
            p->next = q->next;
            std::free(q);
        } else {
            p = p->next;
        }
    }
    return true;
}

// --- ShadowMemoryObject ---

ShadowMemoryObject::ShadowMemoryObject(const gsMemDesc& d) : MemoryObject(d, 1) { kind = MEM_KIND_SHADOW; }

// A write-only map is turned into the waiting read mode; other modes pass unchanged. The mapped
// flag tells ReleaseAllocation that a view has to be undone first.
void* ShadowMemoryObject::Map(gsCtx* ctx, uint32_t mode) {
    mapped = 1;
    return MemoryObject::Map(ctx, mode == GS_MAP_WRITE ? GS_MAP_READ_WAIT : mode);
}

void ShadowMemoryObject::Unmap(gsCtx* ctx) {
    mapped = 0;
    MemoryObject::Unmap(ctx);
}

// Alias and system objects give their allocation up at once rather than behind the next submission.
static void FreeAtOnce(gsCtx* ctx, MemoryObject* m) {
    // Without an allocation or a queue there is nothing to do. Clearing the pointer afterwards
    // makes a second release harmless.
    if (!m->GetAllocation() || !ctx->queue) return;
    osAllocFree(ctx->queue, m->GetAllocation());
    m->SetAllocation(nullptr);
}

void SystemMemoryObject::ReleaseAllocation(gsCtx* ctx) { FreeAtOnce(ctx, this); }
void AliasMemoryObject::ReleaseAllocation(gsCtx* ctx) { FreeAtOnce(ctx, this); }

void ShadowMemoryObject::DumpRange(gsCtx* ctx, uint64_t offset, uint64_t length, const void* data) {
    written = 1;
    MemoryObject::DumpRange(ctx, offset, length, data);
}

// Does the base copy, then records the bytes written in the range list, provided the access kind
// is 2, 3 or 7 and range recording is enabled. The written flag is set even if the count rounds
// down to nothing.
uint32_t ShadowMemoryObject::CopyFrom(gsCtx* ctx, MemObject* source, uint64_t sourceOffset, uint64_t destinationOffset,
                                      uint64_t count, uint32_t flags) {
    written = 1;
    const uint32_t result = MemoryObject::CopyFrom(ctx, source, sourceOffset, destinationOffset, count, flags);
    const uint32_t b = ElementBytes(surface.format);
    const uint64_t n = count / b * b;
    // Nothing copied marks nothing (an empty range would wrap to cover everything).
    const bool recorded = accessKind == 2 || accessKind == 3 || accessKind == 7;
    // Ranges are inclusive, hence the - 1: a count of 10 with 4-byte elements at offset 16 marks
    // 16..23. The fence words change only if Mark succeeded, so they go with a range that is in
    // the list.
    if (n != 0 && recorded && (ctx->featureFlags & GS_FEATURE_RANGE_RECORDING) &&
        blocks.Mark(destinationOffset, destinationOffset + n - 1, kShadowWritten)) {
        rangeWords[0] = static_cast<uint32_t>(ctx->lastFence);
        rangeWords[1] = static_cast<uint32_t>(ctx->lastFence >> 32);
    }
    return result;
}

void ShadowMemoryObject::ReleaseAllocation(gsCtx* ctx) {
    // The view is undone while the allocation it refers to still exists.
    if (mapped) Unmap(ctx);
    MemObject::ReleaseAllocation(ctx);
}

}  // namespace gsl
