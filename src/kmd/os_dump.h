// The command dump: a debugging aid that writes everything the GPU is given to three series of
// binary files ("pm4_is": adapter and presents, "pm4_ms": memory, "pm4_cs": command buffers), at
// most 4 MB each. One 64-bit sequence number runs through all records of all streams, so the
// streams can be merged in order. Every hook does nothing while the dump flag is 0.
#ifndef KIV_KMD_OS_DUMP_H
#define KIV_KMD_OS_DUMP_H

#include <cstdint>

#include "platform/types.h"

struct OsAdapter;
struct OsAdapterInfo;
struct OsAllocation;
struct OsContextHandle;

constexpr uint32_t kOsDumpFileCapacity = 0x400000;
constexpr uint32_t kOsDumpHeaderBytes = 16;
constexpr uint32_t kOsDumpNameSize = 128;

enum OsDumpStreamCode : uint32_t {
    OS_DUMP_IS = 2,
    OS_DUMP_MS = 3,
    OS_DUMP_CS = 4,
    OS_DUMP_END = 5,  // end of stream, no body
};

// Stream states; a file is open only in state 1 (or 2).
constexpr uint32_t kOsDumpOpen = 1, kOsDumpClosed = 3;

struct OsDumpStream {
    plat::HANDLE file;
    uint32_t capacity;
    uint32_t written;                 // bytes in the current file
    uint32_t state;
    uint32_t opened;
    char directory[kOsDumpNameSize];
    char prefix[kOsDumpNameSize];
    uint32_t hexId;                   // always 0
    uint32_t fileSequence;
};

// Streams in the order pm4_is, pm4_cs, pm4_ms.
struct OsDumpState {
    OsDumpStream streams[3];
};

extern OsDumpState osDumpState;
// Raised before every record, which carries the new value; 1 at load.
extern uint64_t osDumpSequence;

// Closes every open dump file and starts the sequence at 1 again (tests, and unload).
void osDumpReset();

// Beginning and end of the dump.
void osDumpStart(const OsAdapterInfo& info);
void osDumpClose();
// At adapter open: starts the dump and describes the adapter and its shared primary.
void osDumpOpen(OsAdapter* adapter);

// Hooks of the allocation wrappers and the graphics-service layer.
void osDumpAllocCreated(OsAdapter* adapter, OsAllocation* allocation, uint64_t size, uint32_t alignment,
                        uint32_t dumpKind);
// An allocation made over caller memory (placement code 3, alignment 0).
void osDumpUserAllocCreated(OsAllocation* allocation, uint64_t gpuAddressWord, uint64_t size);
void osDumpAllocOpened(OsAllocation* allocation, OsContextHandle* handle);
// Describes a view and its parent; writes nothing.
void osDumpMapHook(OsAllocation* view, OsAllocation* parent);
void osDumpAllocFreed(OsAllocation* allocation);
void osDumpAllocReleased(uint32_t dumpKind, OsAllocation* allocation);
// The release records of a node's dump kind: 0-2 released then freed, 4-6 freed, others none.
void osDumpRelease(uint32_t dumpKind, OsAllocation* allocation);
void osDumpMemoryRange(OsAllocation* allocation, uint64_t offset, uint64_t bytes, const void* data);
void osDumpPresent(OsAllocation* allocation, OsAdapter* adapter, OsContextHandle* handle);
void osDumpCommandBuffer(uint32_t sequence, uint32_t commandLength, const void* commandBuffer);

// Placement code of a dump kind: 0 -> 0; 1, 4 -> 1; 2, 5 -> 2; 6 -> 3; others 0.
uint32_t osDumpPlacementCode(uint32_t dumpKind);

#endif
