// Kernel contexts, command submission and fences. A context has one kernel context per GPU of the
// device, each with the command buffer, allocation list and patch-location list the graphics kernel
// hands out; a submission turns the hardware layer's relocation entries into those lists, orders
// itself behind the previous submitter, adds a fence and renders. Contexts of the second engine
// node submit without fences.
#ifndef KIV_KMD_OS_CONTEXT_H
#define KIV_KMD_OS_CONTEXT_H

#include <cstdint>

#include "hwl/reloc.h"
#include "kmd/os_device.h"

// Answered by osSubmit. The caller's record may be longer; osSubmit writes no further words.
struct OsSubmitResult {
    uint64_t fence;        // left as the caller set it when nothing was submitted
    uint32_t status;       // not changed by osSubmit
    void* commandBuffer;   // storage of the next buffer
    uint32_t commandBufferSize;
    HwlReloc* firstReloc;  // first relocation entry the caller may fill
    uint32_t relocRoom;    // entries the caller may fill
};

static_assert(sizeof(OsSubmitResult) == 28, "seven words: the graphics-service record reads them by position");

struct OsSubmitExRequest {
    uint32_t commandLength;  // bytes
    uint32_t relocCount;     // caller relocations
};

struct OsSubmitExResult {
    uint32_t status;  // 0 on success
    void* commandBuffer;
    uint32_t commandBufferSize;
    HwlReloc* firstReloc;
    uint32_t relocRoom;
};

// The kernel's answer to a context creation that is retried: out of memory, for this many
// attempts in all, each answer followed by a sleep of this many milliseconds.
constexpr uint32_t kOsContextCreateAttempts = 16;
constexpr uint32_t kOsContextRetrySleepMs = 1000;
// Reserved relocation entry 0 of every submission.
constexpr uint32_t kOsRelocMarkerWord = 0x1D00CC00u;

// Slot 4. Makes one kernel context per GPU of the adapter context's device. Each output pair
// (buffer and size, first relocation and room) is written only when both pointers are given.
// Null when any kernel call fails; nothing made is left behind then.
OsContext* osCreateContext(OsContext* adapter, void** commandBuffer, uint32_t* size, HwlReloc** firstReloc,
                           uint32_t* room, uint32_t unused);
// Slot 5. The context must not be used afterwards.
void osDestroyContext(OsContext* c);
// Slot 8: the GPUs the context addresses, limited to the device's. Returns 1.
uint32_t osSetDeviceMask(OsContext* c, uint32_t mask);
// Slot 28. commandLength bytes and relocCount caller relocations (behind the reserved entries).
// On success fills `result` and resets the lists; on failure `result` is unchanged and no
// allocation keeps an index into the lists (the caller may free it before it submits again).
void osSubmit(OsContext* c, uint32_t commandLength, uint32_t relocCount, uint32_t submitFlags, uint32_t, uint32_t,
              uint32_t, OsSubmitResult* result);
// Slot 29. Polls until the fence is reached, running the deferred frees and yielding. Returns 1.
uint32_t osWaitFence(OsContext* c, uint32_t fenceLow, uint32_t fenceHigh);
// Slot 30. 1 when the fence is reached (wrap-around order); only the low word is used.
uint32_t osIsFenceReached(OsContext* c, uint32_t fence, uint32_t fenceHigh);
// 1 when the kernel reports that an engine met an error in the work of the submission that went
// out with `fence` (its execution state for that fence); 0 otherwise, also when the kernel cannot
// answer. The runtime's only way to learn that work it ran did not complete as written.
uint32_t osIsFenceFaulted(OsContext* c, uint32_t fence);
// Slot 47: the GPUs of mask a wait for the GPUs of mask b. Returns 1.
uint32_t osSyncContexts(OsContext* c, uint32_t a, uint32_t b);
// Slot 34. 1 when the mode is in effect (or the hold word is set), else 0.
uint32_t osSetMultiGpuMode(OsContext* c, uint32_t requestedMode, uint32_t hold);
// Slot 48: a context on the second engine node; kind must be 1.
OsContext* osCreateContextEx(OsContext* adapter, uint32_t kind, void** commandBuffer, uint32_t* size,
                             HwlReloc** firstReloc, uint32_t* room);
// Slot 49.
void osDestroyContextEx(OsContext* c);
// Slot 50. 1 when the kernel took the buffer; 0 when it refused it (the result is then unchanged
// and the caller submits again).
uint32_t osSubmitEx(OsContext* c, const OsSubmitExRequest* request, OsSubmitExResult* result);

// a is at or after b in the wrap-around order of fences.
inline bool osFenceAtOrAfter(uint32_t a, uint32_t b, uint32_t wrapMask) { return ((a - b) & wrapMask) == 0; }
// The fence after `fence`; 0 is never a fence.
inline uint32_t osNextFence(uint32_t fence) { return fence + 1 == 0 ? 1 : fence + 1; }

#endif
