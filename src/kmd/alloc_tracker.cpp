/*
 * Keeps nodes for allocations in per-kind lists and answers address lookups by walking them. A
 * node moves from active to pending on removal, and from there either back into use or onto the
 * free list. The node's own kind selects both its list and its lock. The locks are taken one at a
 * time, and each list is read or changed under its own lock, except during creation and
 * destruction. Nodes belong to the tracker, while the allocations they point to must outlive their
 * active use.
 */
#include "kmd/alloc_tracker.h"

#include <cstdlib>
#include <cstring>

#include "kmd/os_table.h"

namespace {

// A node without a predecessor is taken to be the head, so n must really be linked in l; otherwise
// the head would be overwritten.
void Unlink(OsTrackerList& l, OsTrackerNode* n) {
    if (n->prev) n->prev->next = n->next;
    else l.active = n->next;
    if (n->next) n->next->prev = n->prev;
    n->prev = n->next = nullptr;
}

void PushFree(OsTrackerList& l, OsTrackerNode* n) {
    n->next = l.freeNodes;
    l.freeNodes = n;
}

void RetirePending(OsTrackerList& l) {
    if (!l.pending) return;
    // Unlinking comes first because PushFree overwrites next, which the neighbours' repair still
    // needs.
    Unlink(l, l.pending);
    PushFree(l, l.pending);
    l.pending = nullptr;
}

void FreeChain(OsTrackerNode* n) {
    while (n) {
        // The link is read before the node holding it is freed.
        OsTrackerNode* next = n->next;
        std::free(n);
        n = next;
    }
}

// Where the GPU sees the allocation: its kernel placement, or a region's address.
uint64_t GpuAddressOf(const OsAllocation* a) { return a->gpuVirtualAddress; }

}  // namespace

bool osTrackerCreate(OsAllocationTracker* t) {
    // Zeroing first lets a failed creation go through osTrackerDestroy, which then sees null lists
    // and null for the locks not yet made.
    std::memset(t, 0, sizeof *t);
    for (uint32_t k = 0; k < kOsTrackerLists; ++k) {
        t->locks[k] = RecursiveLock::Create();
        if (!t->locks[k]) {
            osTrackerDestroy(t);
            return false;
        }
    }
    return true;
}

void osTrackerDestroy(OsAllocationTracker* t) {
    for (uint32_t k = 0; k < kOsTrackerLists; ++k) {
        RecursiveLock::Destroy(t->locks[k]);
        t->locks[k] = nullptr;
        FreeChain(t->lists[k].freeNodes);
        // A pending node is still linked in active and is freed with that chain; freeing it
        // separately would free it twice.
        FreeChain(t->lists[k].active);
        t->lists[k] = OsTrackerList{};
    }
}

OsTrackerNode* osTrackerInsert(OsAllocationTracker* t, uint32_t kind, OsAllocation* allocation, uint64_t size,
                               uint32_t code0, uint32_t code1, uint32_t code2) {
    if (!allocation || kind >= kOsTrackerLists) return nullptr;
    OsTrackerList& l = t->lists[kind];
    RecursiveLock::Acquire(t->locks[kind]);
    // Nodes are taken from pending first, then from the free list, then from the heap. A reused
    // pending node keeps its old place in the active list, whereas the other two are linked in at
    // the head.
    OsTrackerNode* n = l.pending;
    if (n) {
        l.pending = nullptr;  // still linked: overwritten in place
    } else {
        n = l.freeNodes;
        if (n) {
            l.freeNodes = n->next;
        } else {
            n = static_cast<OsTrackerNode*>(std::calloc(1, sizeof(OsTrackerNode)));
            if (!n) {
                RecursiveLock::Release(t->locks[kind]);
                return nullptr;
            }
            n->kind = OS_TRACK_OPENED;
            n->codes[0] = 9, n->codes[1] = 6, n->codes[2] = 27;
        }
        n->prev = nullptr;
        n->next = l.active;
        if (l.active) l.active->prev = n;
        l.active = n;
    }
    n->allocation = allocation;
    n->kind = kind;
    n->size = size;
    // The real placement, so that a find by GPU address meets the allocation that holds it.
    n->gpuAddress = GpuAddressOf(allocation);
    n->codes[0] = code0, n->codes[1] = code1, n->codes[2] = code2;
    RecursiveLock::Release(t->locks[kind]);
    return n;
}

void osTrackerRemove(OsAllocationTracker* t, OsTrackerNode* node) {
    // The kind is read before locking because it decides which lock to take.
    if (!node || node->kind >= kOsTrackerLists) return;
    const uint32_t k = node->kind;
    OsTrackerList& l = t->lists[k];
    RecursiveLock::Acquire(t->locks[k]);
    // Removing the node that is already pending changes nothing. Removing a different one first
    // retires the earlier node, so a list has at most one pending node.
    if (l.pending != node) {
        RetirePending(l);
        l.pending = node;
    }
    RecursiveLock::Release(t->locks[k]);
}

uint32_t osTrackerFindByAddress(OsAllocationTracker* t, OsContext* c, uint64_t* base, uint64_t* offset,
                                OsAllocationDesc* desc) {
    if (!base || !offset) return 0;
    const uint64_t target = *base + *offset;
    for (uint32_t k = 0; k < kOsTrackerLists; ++k) {
        OsTrackerList& l = t->lists[k];
        RecursiveLock::Acquire(t->locks[k]);
        // Without this the walk would still reach the removed node and use its allocation.
        RetirePending(l);
        for (OsTrackerNode* n = l.active; n; n = n->next) {
            // A size of zero, or one with the top bit set, counts as one byte, so such a node
            // matches just its exact start address.
            const uint64_t size = static_cast<int64_t>(n->size) <= 0 ? 1 : n->size;
            // Testing the lower bound first keeps the subtraction from wrapping, and no end
            // address that could overflow is computed. With start 0x1000 and size 0x100, target
            // 0x10FF matches at offset 0xFF and 0x1100 does not.
            if (target < n->gpuAddress || target - n->gpuAddress >= size) continue;
            // The description is needed even when desc is null, because *base is taken from it.
            OsAllocationDesc found{};
            osGetAllocationInfo(c, n->allocation, &found);
            if (desc) *desc = found;
            *base = found.gpuAddressWord;
            *offset = target - n->gpuAddress;
            RecursiveLock::Release(t->locks[k]);
            return 1;
        }
        RecursiveLock::Release(t->locks[k]);
    }
    return 0;
}

void osTrackerRefresh(OsAllocationTracker* t, OsContext* c) {
    for (uint32_t k = 0; k < kOsTrackerLists; ++k) {
        OsTrackerList& l = t->lists[k];
        RecursiveLock::Acquire(t->locks[k]);
        RetirePending(l);
        for (OsTrackerNode* n = l.active; n; n = n->next) {
            // The placement, not the description's address word: that is relative for kernel
            // allocations and would put every node at 0.
            n->gpuAddress = GpuAddressOf(n->allocation);
            // Both slots must be filled and the check must answer nonzero before a refresh is
            // requested. The calls run with the list's lock held.
            if (osFunctions.osCheckAllocation && osFunctions.osCheckAllocation(c, n->allocation) != 0 &&
                osFunctions.osRefreshAllocation)
                osFunctions.osRefreshAllocation(c, n->allocation);
        }
        RecursiveLock::Release(t->locks[k]);
    }
}
