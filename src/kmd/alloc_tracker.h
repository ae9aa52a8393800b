// The allocation tracker: five lists, one per tracker kind, of the allocations the graphics-service
// layer made, each list under its own lock. It finds the allocation that holds a GPU address and
// re-reads every allocation's placement after a submission that asks for it.
//
// Removing a node only makes it the list's pending node; the next insert into that list reuses it in
// place, and the next removal, find or refresh retires it to the list's free nodes. Nodes keep the
// allocation's GPU placement (not its relative address word), so a find meets the right one.
#ifndef KIV_KMD_ALLOC_TRACKER_H
#define KIV_KMD_ALLOC_TRACKER_H

#include <cstdint>

#include "kmd/os_allocation.h"
#include "kmd/recursive_lock.h"

enum OsTrackerKind : uint32_t {
    OS_TRACK_LOCAL = 0,     // local kernel allocation
    OS_TRACK_REMOTE = 1,    // placed only in memory domain 2, or over caller memory
    OS_TRACK_REGION = 2,    // driver region
    OS_TRACK_VIEW = 3,      // mapped view
    OS_TRACK_OPENED = 4,    // opened allocation
};
constexpr uint32_t kOsTrackerLists = 5;

struct OsTrackerNode {
    OsAllocation* allocation;
    uint32_t kind;
    uint64_t size;
    uint64_t gpuAddress;   // where the GPU sees the allocation
    uint32_t codes[3];     // dump kind and two codes of the caller
    uint32_t unset;
    OsTrackerNode* prev;
    OsTrackerNode* next;
};

struct OsTrackerList {
    OsTrackerNode* freeNodes;  // singly linked through next
    OsTrackerNode* active;     // doubly linked, newest first
    OsTrackerNode* pending;    // removed, still linked in active
};

struct OsAllocationTracker {
    OsTrackerList lists[kOsTrackerLists];
    RecursiveLock* locks[kOsTrackerLists];
};

// Makes the five locks; false (with nothing left made) when one cannot be had.
bool osTrackerCreate(OsAllocationTracker* t);
// Frees every node and lock. The allocations are not the tracker's.
void osTrackerDestroy(OsAllocationTracker* t);

// The node now standing for `allocation` in list `kind`; null for a null allocation, a kind that
// is no list, or no memory.
OsTrackerNode* osTrackerInsert(OsAllocationTracker* t, uint32_t kind, OsAllocation* allocation, uint64_t size,
                               uint32_t code0, uint32_t code1, uint32_t code2);
void osTrackerRemove(OsAllocationTracker* t, OsTrackerNode* node);

// Finds the allocation holding *base + *offset, walking lists 0 to 4 from their heads. On success
// answers its GPU address word in *base and the offset into it in *offset, describes it into desc
// when given, and returns 1; otherwise 0 with nothing changed.
uint32_t osTrackerFindByAddress(OsAllocationTracker* t, OsContext* c, uint64_t* base, uint64_t* offset,
                                OsAllocationDesc* desc);
// Re-reads every tracked allocation's placement and asks slots 26 and 27 whether to refresh it.
void osTrackerRefresh(OsAllocationTracker* t, OsContext* c);

#endif
