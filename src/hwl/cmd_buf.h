// The command-buffer record through which every hardware-layer emitter writes packets, and the protocol
// shared by all variants: packet groups, the reserve step, the flush with capture hand-off, and the
// entries that only manage the record. The graphics-service layer owns the storage and lends it with a
// bind (the variant's own); emitters write packet words straight into it and close their group, which
// submits the buffer through the graphics-service layer's callback once a limit has been passed.
//
// The record has no lock: a context's buffers are used by one thread at a time under the
// graphics-service layer's lock, and the callbacks run on the writing thread.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "hwl/reloc.h"

static_assert(sizeof(void*) == 4, "the command-buffer record keeps 32-bit addresses in its words");

struct HwlContext;  // a variant's hardware context; its first word is the attached HwlCmdBuf

// Submits the full buffer. The graphics-service layer's callback finishes it, submits it, binds fresh
// storage and attaches the buffer again before it returns (auto-flush off from the bind to the attach).
using HwlSubmitCallback = void (*)(void* arg);
// Receives the words and relocation entries written since the last hand-off; must not write into the buffer.
using HwlCaptureCallback = void (*)(void* arg, uint32_t* firstWord, uint32_t wordCount, HwlReloc* firstReloc,
                                    uint32_t relocCount);

enum HwlCmdBufState : uint32_t {
    HWL_CMDBUF_FINISHED = 0,
    HWL_CMDBUF_BOUND = 1,
    HWL_CMDBUF_ATTACHED = 2,
};

// Bytes between limit and the end of the storage, and relocation entries after relocLimit, that a packet
// group started before the limit may always use.
constexpr uint32_t HWL_CMDBUF_RESERVE_BYTES = 4096;
constexpr uint32_t HWL_CMDBUF_RESERVE_RELOCS = 448;
constexpr uint32_t HWL_DMABUF_RESERVE_RELOCS = 64;

// Fields in this order, each one 32-bit word.
struct HwlCmdBuf {
    uint32_t* begin;         // first dword of the bound storage
    uint32_t* segmentStart;  // relocation patch offsets count from here; set to begin by every bind
    uint32_t* write;         // next free dword
    uint32_t size;           // bytes of bound storage
    uint32_t usable;         // size - reserve
    uint32_t* limit;         // begin + usable bytes: a write position at or past it asks for a submission
    HwlReloc* relocBegin;    // null when the buffer keeps no relocations
    uint32_t relocCapacity;
    HwlReloc* relocWrite;    // next free entry
    uint32_t relocUsable;    // capacity - reserve; 0 without a list
    HwlReloc* relocLimit;    // relocBegin + relocUsable: a write position beyond it asks for a submission
    uint32_t obelWords[3];   // the OBEL-class bind's; IXAR-class binds clear them
    HwlSubmitCallback submitCallback;  // set by attach, cleared by every bind
    void* submitArg;
    int32_t nesting;         // packet-group nesting
    uint32_t autoFlush;      // 1 = a full buffer is submitted when the outermost group closes
    uint32_t state;          // HwlCmdBufState
    HwlCaptureCallback captureCallback;
    void* captureArg;
    uint32_t* captureWordMark;   // first dword not yet handed to the capture callback
    HwlReloc* captureRelocMark;  // first relocation entry not yet handed
    uint32_t captureHanded;      // 1 from a hand-off until the marks move after the submission
    uint32_t obelSaved[2];   // two register values the OBEL-class detach saves; 0 at creation
    uint32_t wideRelocs;     // 1 = every relocated address also gets a companion entry for its high bits
    uint32_t finishCount;    // finishes since the last hwlCmdBufClearPending
    uint32_t gpuMask;        // 0xFFFFFFFF from creation; on a DMA buffer its low 4 bits are a device mask
};

static_assert(sizeof(HwlCmdBuf) == 29 * 4, "HwlCmdBuf is 29 words");
static_assert(offsetof(HwlCmdBuf, relocBegin) == 24 && offsetof(HwlCmdBuf, submitCallback) == 56 &&
                  offsetof(HwlCmdBuf, captureCallback) == 76 && offsetof(HwlCmdBuf, wideRelocs) == 104 &&
                  offsetof(HwlCmdBuf, gpuMask) == 112,
              "HwlCmdBuf field order");

// --- Packet-group protocol (inline: it runs around every packet) ---

// Runs the flush rule after the outermost group closed past a limit.
void hwlCmdBufCloseOuter(HwlCmdBuf* buf);

inline void hwlCmdBufOpenGroup(HwlCmdBuf* buf) { ++buf->nesting; }

// Closes a group; when the outermost group closes past a limit (the command limit at or beyond it, the
// relocation limit only beyond it), a non-empty buffer with auto-flush on is submitted.
inline void hwlCmdBufCloseGroup(HwlCmdBuf* buf) {
    assert(buf->nesting > 0 && "packet group closed that was not open");
    if (--buf->nesting == 0 && (buf->write >= buf->limit || buf->relocWrite > buf->relocLimit))
        hwlCmdBufCloseOuter(buf);
}

// Before a group of varying size: submits first when n more bytes would pass the command limit or the
// relocation limit is already passed (non-empty buffer, auto-flush on); the group's nesting is kept.
void hwlCmdBufReserve(HwlCmdBuf* buf, uint32_t bytes);

// Hands captured words to the capture callback, submits through the submit callback, and moves the
// capture marks into the fresh storage. Callers have checked that a submit callback is set.
void hwlCmdBufFlush(HwlCmdBuf* buf);

// Byte offset of a dword of the bound storage from the segment start, as relocation entries carry it.
inline uint32_t hwlCmdBufPatchOffset(const HwlCmdBuf* buf, const uint32_t* dword) {
    return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(dword) -
                                 reinterpret_cast<const uint8_t*>(buf->segmentStart));
}

// Appends one relocation entry for the dword at `patched`, when the buffer keeps relocations and the
// allocation handle is not 0.
inline void hwlCmdBufPutReloc(HwlCmdBuf* buf, uint32_t kindWord, uint32_t allocation, uint32_t allocOffset,
                              const uint32_t* patched) {
    if (!buf->relocBegin || allocation == 0) return;
    HwlReloc* r = buf->relocWrite;
    assert(r < buf->relocBegin + buf->relocCapacity && "relocation list overflows its bound capacity");
    r->kindWord = kindWord;
    r->allocation = allocation;
    r->allocOffset = allocOffset;
    r->patchOffset = hwlCmdBufPatchOffset(buf, patched);
    buf->relocWrite = r + 1;
}

// --- Shared command-buffer entries (all variants install these) ---

// Entry 0: signed bytes from the write position to the limit.
int32_t hwlCmdBufRoom(HwlCmdBuf* buf);
// Entry 2: finishCount = 0. The context is not read.
void hwlCmdBufClearPending(HwlContext* context, HwlCmdBuf* buf);
// Entry 3: a zeroed record with gpuMask 0xFFFFFFFF, or null when the heap fails. Freed by hwlCmdBufDestroy.
HwlCmdBuf* hwlCmdBufCreate();
// Entry 4: nothing for null; else the delete step.
void hwlCmdBufDestroy(HwlCmdBuf* buf);
// The delete step: every field cleared as at creation (gpuMask 0xFFFFFFFF), then the record freed.
void hwlCmdBufDelete(HwlCmdBuf* buf);
// Entry 5: mode 1 turns auto-flush on and submits at once when a limit is already passed (no emptiness
// test, no capture hand-off); any other mode turns it off.
void hwlCmdBufSetAutoFlush(HwlCmdBuf* buf, uint32_t mode);
// Entry 7: used bytes and relocation entries; counts the finish; state FINISHED.
void hwlCmdBufFinish(HwlCmdBuf* buf, uint32_t* outBytes, uint32_t* outRelocCount);
// Entry 14: one packet group around the reserve step for n dwords on the context's buffer.
void hwlCmdBufEnsureRoom(HwlContext* context, uint32_t dwordCount);
