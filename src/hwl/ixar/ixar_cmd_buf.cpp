// Binds, finish, content test, capture and padding of the IXAR-class command buffers.
#include "hwl/ixar/ixar_cmd_buf.h"

#include <cassert>

#include "hwl/ixar/pm4.h"

namespace {

// Storage smaller than its reserve leaves nothing usable: the limit stays at the start instead of
// falling before it.
uint32_t usableAfterReserve(uint32_t amount, uint32_t reserve) { return amount > reserve ? amount - reserve : 0; }

// Shared by the four binds, which differ in the relocation reserve, the wide flag and the start
// packet. Capture fields, gpuMask and finishCount are not touched, so they carry over from the
// previous binding.
void bindStorage(HwlCmdBuf* buf, void* storage, uint32_t size, HwlReloc* relocs, uint32_t relocCapacity,
                 uint32_t relocReserve, uint32_t wide) {
    assert(reinterpret_cast<uintptr_t>(storage) % 4 == 0 && "command storage is dword aligned");
    auto* s = static_cast<uint32_t*>(storage);
    buf->begin = buf->segmentStart = buf->write = s;
    buf->size = size;
    // The reserve stays free behind the limit. A size 4096 bytes above HWL_CMDBUF_RESERVE_BYTES
    // gives usable 4096; a size equal to the reserve or below gives 0, and the limit then equals
    // begin.
    buf->usable = usableAfterReserve(size, HWL_CMDBUF_RESERVE_BYTES);
    // usable counts bytes, so the sum is made on a byte pointer; added to the dword pointer it
    // would land four times too far.
    buf->limit = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(s) + buf->usable);
    buf->relocBegin = buf->relocWrite = relocs;
    buf->relocCapacity = relocCapacity;
    // Without a list the capacity is ignored and relocLimit equals relocBegin, so there is no room
    // for an entry.
    buf->relocUsable = relocs ? usableAfterReserve(relocCapacity, relocReserve) : 0;
    buf->relocLimit = relocs + buf->relocUsable;
    for (uint32_t& w : buf->obelWords) w = 0;
    buf->submitCallback = nullptr;
    buf->submitArg = nullptr;
    buf->state = HWL_CMDBUF_BOUND;
    buf->nesting = 0;
    buf->wideRelocs = wide;
}

}  // namespace

void hwlCmdBufBind(HwlCmdBuf* buf, void* storage, uint32_t size, HwlReloc* relocs, uint32_t relocCapacity) {
    bindStorage(buf, storage, size, relocs, relocCapacity, HWL_CMDBUF_RESERVE_RELOCS, 0);
    // The record is already bound at this point, with write at begin; only the packet is left out.
    // Header and one payload word take 2 x 4 = 8 bytes.
    if (size < 8) return;  // no room for the start packet: write nothing outside the storage
    hwlCmdBufOpenGroup(buf);
    buf->write[0] = pm4Type3Header(PM4_CMDBUF_START, 1);
    buf->write[1] = 0;
    buf->write += 2;
    hwlCmdBufCloseGroup(buf);
}

// Since no packet is written, write still equals begin afterwards, which hwlCmdBufHasContent
// depends on for its answer.
void hwlIxarBindWide(HwlCmdBuf* buf, void* storage, uint32_t size, HwlReloc* relocs, uint32_t relocCapacity) {
    bindStorage(buf, storage, size, relocs, relocCapacity, HWL_CMDBUF_RESERVE_RELOCS, 1);
}

void hwlDmaBufBind(HwlCmdBuf* buf, void* storage, uint32_t size, HwlReloc* relocs, uint32_t relocCapacity) {
    bindStorage(buf, storage, size, relocs, relocCapacity, HWL_DMABUF_RESERVE_RELOCS, 0);
}

void hwlDmaBufBindWide(HwlCmdBuf* buf, void* storage, uint32_t size, HwlReloc* relocs, uint32_t relocCapacity) {
    bindStorage(buf, storage, size, relocs, relocCapacity, HWL_DMABUF_RESERVE_RELOCS, 1);
}

// The first result is in bytes, the second in list entries. The write positions are left alone, so
// the storage can still be read from begin.
void hwlDmaBufFinish(HwlCmdBuf* buf, uint32_t* outBytes, uint32_t* outRelocCount, uint32_t* outMask) {
    *outBytes = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(buf->write) - reinterpret_cast<uint8_t*>(buf->begin));
    *outRelocCount = static_cast<uint32_t>(buf->relocWrite - buf->relocBegin);
    *outMask = buf->gpuMask;
    buf->state = HWL_CMDBUF_FINISHED;
}

// The comparison is for equality, not for more than empty. With a preamble of 400 bytes, empty is
// 408: 408 used bytes and no finish answer 0, 412 answer 1, and so do 400.
uint32_t hwlCmdBufHasContent(HwlContext* context, HwlCmdBuf* buf) {
    const HwlRegShadow* shadow = hwlContextRegShadow(context);
    assert(shadow && "the context's family has a register shadow");
    // The 8 bytes are the Y-form bind's PM4_CMDBUF_START; a wide-form buffer therefore always reports
    // content once attached.
    const uint32_t empty = hwlRegShadowPreambleBytes(shadow) + 8;
    const auto used =
        static_cast<uint32_t>(reinterpret_cast<uint8_t*>(buf->write) - reinterpret_cast<uint8_t*>(buf->begin));
    return used != empty || buf->finishCount != 0 ? 1 : 0;
}

// The marks are the current write positions, so words already in the buffer are not handed to the
// callback. A second begin replaces callback and marks without handing over what the first had
// gathered.
void hwlCmdBufBeginCapture(HwlContext* context, HwlCaptureCallback callback, void* arg) {
    HwlCmdBuf* buf = context->cmdBuf;
    assert(buf && "capture begins on a context with an attached buffer");
    context->lastIndexBase = 0;
    buf->captureCallback = callback;
    buf->captureArg = arg;
    buf->captureWordMark = buf->write;
    buf->captureRelocMark = buf->relocWrite;
}

void hwlCmdBufEndCapture(HwlContext* context) {
    HwlCmdBuf* buf = context->cmdBuf;
    assert(buf && "capture ends on a context with an attached buffer");
    if (!buf->captureCallback) return;
    // The binds do not move the marks, so rebinding to other storage during a capture leaves them
    // pointing into the old one; this assert is there to notice it.
    assert(buf->captureWordMark >= buf->begin && buf->captureWordMark <= buf->write &&
           "capture mark lies in the bound storage");
    // Only the words decide whether the callback runs. Its counts are in dwords and in relocation
    // entries, not bytes.
    if (buf->captureWordMark != buf->write)
        buf->captureCallback(buf->captureArg, buf->captureWordMark,
                             static_cast<uint32_t>(buf->write - buf->captureWordMark), buf->captureRelocMark,
                             static_cast<uint32_t>(buf->relocWrite - buf->captureRelocMark));
    // A null callback is what marks capture as off, so a second end returns early.
    buf->captureCallback = nullptr;
    buf->captureHanded = 0;
}

// A type 2 packet is a single dword, so any count can be filled exactly; 0 writes nothing. The
// caller must have made sure of the room at dest.
void hwlFillPadding(uint32_t* dest, uint32_t dwordCount) {
    for (uint32_t i = 0; i < dwordCount; ++i) dest[i] = PM4_TYPE2_FILLER;
}
