// Command-buffer protocol shared by every hardware-layer variant: submission at group close and in the
// reserve step, the flush with capture hand-off, and the record's life cycle.
#include "hwl/cmd_buf.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace {

// A submission needs somebody to take it: a bound but not yet attached buffer has no submit callback,
// and then stays as it is (the writer continues into the reserve, as with auto-flush off).
bool canSubmit(const HwlCmdBuf* buf) { return buf->autoFlush == 1 && buf->submitCallback != nullptr; }

uint32_t byteDistance(const void* from, const void* to) {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(to) - static_cast<const uint8_t*>(from));
}

bool pastLimit(const HwlCmdBuf* buf) { return buf->write >= buf->limit || buf->relocWrite > buf->relocLimit; }

void resetRecord(HwlCmdBuf* buf) {
    std::memset(buf, 0, sizeof *buf);
    buf->gpuMask = 0xFFFFFFFFu;
}

}  // namespace

void hwlCmdBufCloseOuter(HwlCmdBuf* buf) {
    // Only reached past a limit, so this is where a group that ran beyond the storage would show.
    assert(byteDistance(buf->begin, buf->write) <= buf->size && "packet group ran past the bound command storage");
    assert(static_cast<size_t>(buf->relocWrite - buf->relocBegin) <= buf->relocCapacity &&
           "relocation entries ran past the bound list");
    if (buf->write != buf->begin && canSubmit(buf)) hwlCmdBufFlush(buf);
}

void hwlCmdBufReserve(HwlCmdBuf* buf, uint32_t bytes) {
    const uint32_t used = byteDistance(buf->begin, buf->write);
    const uint32_t room = byteDistance(buf->begin, buf->limit);
    const uint32_t relocsUsed = static_cast<uint32_t>(buf->relocWrite - buf->relocBegin);
    if (used + bytes <= room && relocsUsed <= buf->relocUsable) return;
    if (buf->write == buf->begin || !canSubmit(buf)) return;
    // The callback's bind sets nesting to 0; the group that asked for room is still open.
    const int32_t nesting = buf->nesting;
    hwlCmdBufFlush(buf);
    buf->nesting = nesting;
}

void hwlCmdBufFlush(HwlCmdBuf* buf) {
    assert(buf->submitCallback && "flush without a submit callback");
    if (buf->captureCallback) {
        assert(buf->captureWordMark >= buf->begin && buf->captureWordMark <= buf->write &&
               "capture mark lies in the bound storage");
        if (buf->captureWordMark != buf->write)
            buf->captureCallback(buf->captureArg, buf->captureWordMark,
                                 static_cast<uint32_t>(buf->write - buf->captureWordMark), buf->captureRelocMark,
                                 static_cast<uint32_t>(buf->relocWrite - buf->captureRelocMark));
        buf->captureHanded = 1;
    }
    buf->submitCallback(buf->submitArg);
    if (buf->captureCallback) {
        // The callback bound fresh storage: capture goes on from where the writer is now.
        buf->captureWordMark = buf->write;
        buf->captureRelocMark = buf->relocWrite;
        buf->captureHanded = 0;
    }
}

int32_t hwlCmdBufRoom(HwlCmdBuf* buf) {
    return static_cast<int32_t>(byteDistance(buf->write, buf->limit));
}

void hwlCmdBufClearPending(HwlContext*, HwlCmdBuf* buf) { buf->finishCount = 0; }

HwlCmdBuf* hwlCmdBufCreate() {
    auto* buf = static_cast<HwlCmdBuf*>(std::malloc(sizeof(HwlCmdBuf)));
    if (!buf) return nullptr;
    resetRecord(buf);
    return buf;
}

void hwlCmdBufDestroy(HwlCmdBuf* buf) {
    if (buf) hwlCmdBufDelete(buf);
}

void hwlCmdBufDelete(HwlCmdBuf* buf) {
    resetRecord(buf);
    std::free(buf);
}

void hwlCmdBufSetAutoFlush(HwlCmdBuf* buf, uint32_t mode) {
    if (mode != 1) {
        buf->autoFlush = 0;
        return;
    }
    buf->autoFlush = 1;
    if (!pastLimit(buf) || !buf->submitCallback) return;
    buf->submitCallback(buf->submitArg);
    // No hand-off here, but the storage is fresh now: a running capture goes on from the new positions
    // rather than from marks in storage that has gone.
    if (buf->captureCallback) {
        buf->captureWordMark = buf->write;
        buf->captureRelocMark = buf->relocWrite;
    }
}

void hwlCmdBufFinish(HwlCmdBuf* buf, uint32_t* outBytes, uint32_t* outRelocCount) {
    *outBytes = byteDistance(buf->begin, buf->write);
    *outRelocCount = static_cast<uint32_t>(buf->relocWrite - buf->relocBegin);
    ++buf->finishCount;
    buf->state = HWL_CMDBUF_FINISHED;
}

void hwlCmdBufEnsureRoom(HwlContext* context, uint32_t dwordCount) {
    // Every variant's hardware context starts with its attached buffer.
    HwlCmdBuf* buf = *reinterpret_cast<HwlCmdBuf* const*>(context);
    assert(buf && "room asked on a context without an attached buffer");
    hwlCmdBufOpenGroup(buf);
    hwlCmdBufReserve(buf, dwordCount * 4);
    hwlCmdBufCloseGroup(buf);
}
