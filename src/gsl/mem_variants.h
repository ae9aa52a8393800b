// MemoryObject variants for special memory: a view into another object's allocation (Offset), a host
// heap block without GPU allocation (Malloc), caller memory used in place (Client), and a MemoryObject
// that records which byte ranges GPU copies wrote (Shadow, with its MemBlockList). Each keeps the
// MemoryObject operations it does not override.
#pragma once

#include <cstdint>

#include "gsl/mem_object.h"

namespace gsl {

// A view into `parent`'s allocation, which it shares and never frees.
class OffsetMemoryObject : public MemoryObject {
public:
    explicit OffsetMemoryObject(const gsMemDesc& d);
    // Null only when the heap fails; the parent must outlive the view's GPU use.
    static OffsetMemoryObject* Create(const gsMemDesc& desc, gsCtx* ctx, MemoryObject* parent, uint64_t offset,
                                      uint32_t unused, gslSurfaceFormat format, uint32_t width, uint32_t height);
    void ReleaseAllocation(gsCtx*) override { SetAllocation(nullptr); }
};

// A host heap block of `blockSize` bytes (the value 1 marks an empty block), owned by the object.
class MallocObject : public MemoryObject {
public:
    explicit MallocObject(const gsMemDesc& d);
    ~MallocObject() override;
    // 0 on success, 1 when the layout format is unknown or the heap fails.
    uint32_t Allocate(gsCtx* ctx, gslSurfaceFormat format, uint32_t width);
    // Upload (ctx, byte count, -, data, -, -, byte offset): 1 when the range leaves the block.
    uint32_t Upload(gsCtx* ctx, uint32_t width, uint32_t height, const void* data, uint32_t format, uint32_t hostPitch,
                    uint32_t x, uint32_t y, uint32_t slice, uint32_t level) override;
    // Copies from the source's CPU address: 1 when the range leaves the block or the source has no CPU view.
    uint32_t CopyFrom(gsCtx* ctx, MemObject* source, uint64_t sourceOffset, uint64_t destinationOffset, uint64_t count,
                      uint32_t flags) override;
    void DumpRange(gsCtx*, uint64_t, uint64_t, const void*) override {}
    void* Map(gsCtx*, uint32_t) override { return block; }
    void* GetCpuAddress(gsCtx*) override { return block; }
    void Unmap(gsCtx*) override {}

    void* block = nullptr;
    uint32_t blockSize = 0;
};

// An allocation made elsewhere and opened by its shared handle (domain 11, gsMemDesc::userPointer),
// with the layout byte gsMemDesc::aliasTilingByte; no Map path serves it.
class AliasMemoryObject : public MemoryObject {
public:
    explicit AliasMemoryObject(const gsMemDesc& d) : MemoryObject(d, 1u) {}
    // The opened allocation is closed at once: the other owner keeps its memory.
    void ReleaseAllocation(gsCtx* ctx) override;
};

// The caller's system memory registered with the OS layer (domain 1): the GPU reaches it through the
// registered pages, the CPU through the caller's pointer (gsMemDesc::userPointer).
class SystemMemoryObject : public MemoryObject {
public:
    explicit SystemMemoryObject(const gsMemDesc& d) : MemoryObject(d, 1u) { kind = MEM_KIND_SYSTEM; }
    void* Map(gsCtx*, uint32_t) override { return UserPointer(); }
    void* GetCpuAddress(gsCtx*) override { return UserPointer(); }
    void Unmap(gsCtx*) override {}
    // The registration goes at once: the caller's memory is the caller's to reuse.
    void ReleaseAllocation(gsCtx* ctx) override;

private:
    void* UserPointer() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(desc.userPointer)); }
};

// Caller memory used in place: empty until Upload attaches it; the caller keeps it alive.
class ClientMemObject : public MemoryObject {
public:
    explicit ClientMemObject(const gsMemDesc& d);
    // Upload (ctx, byte count, -, pointer, format): attaches, copies nothing; 0.
    uint32_t Upload(gsCtx* ctx, uint32_t width, uint32_t height, const void* data, uint32_t format, uint32_t hostPitch,
                    uint32_t x, uint32_t y, uint32_t slice, uint32_t level) override;
    uint32_t CopyFrom(gsCtx*, MemObject*, uint64_t, uint64_t, uint64_t, uint32_t) override { return 0; }
    void DumpRange(gsCtx*, uint64_t, uint64_t, const void*) override {}
    void* Map(gsCtx*, uint32_t) override { return block; }
    void* GetCpuAddress(gsCtx*) override { return block; }
    void Unmap(gsCtx*) override {}

    void* block = nullptr;
    uint32_t blockSize = 0;
};

// Sorted, gap-free cover of 0 .. 2^64 - 1 by ranges with a state; made as one range of state 0.
class MemBlockList {
public:
    struct Node {
        uint64_t first, last;
        uint32_t state;
        Node* next;
    };
    MemBlockList();
    virtual ~MemBlockList();
    MemBlockList(const MemBlockList&) = delete;
    MemBlockList& operator=(const MemBlockList&) = delete;

    // Gives [first, last] (first <= last) `state`, merging equal neighbours; false when the heap failed
    // (the list is then unchanged).
    bool Mark(uint64_t first, uint64_t last, uint32_t state);
    const Node* Head() const { return head; }

private:
    Node* head = nullptr;
};

class ShadowMemoryObject : public MemoryObject {
public:
    explicit ShadowMemoryObject(const gsMemDesc& d);
    // A write-only map reads the contents back all the same.
    void* Map(gsCtx* ctx, uint32_t mode) override;
    void Unmap(gsCtx* ctx) override;
    // The contents count as written by the CPU.
    void DumpRange(gsCtx* ctx, uint64_t offset, uint64_t length, const void* data) override;
    uint32_t CopyFrom(gsCtx* ctx, MemObject* source, uint64_t sourceOffset, uint64_t destinationOffset, uint64_t count,
                      uint32_t flags) override;
    void ReleaseAllocation(gsCtx* ctx) override;

    uint32_t written = 1;
    uint32_t mapped = 0;
    uint32_t rangeWords[2] = {};  // the context's fence when the last range was recorded
    MemBlockList blocks;
};

}  // namespace gsl
