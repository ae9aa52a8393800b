// OBEL-class finish, attach, synchronisation and the later chips' display-address updates. All
// register writes are one-register type-0 packets straight in the buffer, bracketed as one group.
#include "hwl/obel/cmd_buf_finish.h"

#include <cstring>

#include "hwl/obel/cmd_buf_entries.h"
#include "hwl/obel/context.h"
#include "hwl/obel/emit.h"
#include "hwl/obel/reg_shadow.h"

namespace {

// The finish sequence; `b` replaces 0xD0B = 1 by 0x5C5 = 0.
void finish(HwlCmdBuf* buf, uint32_t* outBytes, uint32_t* outRelocCount, bool b) {
    // The nine writes form one group, and the buffer is finished only after that group is closed,
    // so the reported sizes include them.
    hwlCmdBufOpenGroup(buf);
    uint32_t* w = buf->write;
    w = hwlObelPutReg(w, 0x13C6, 1);
    w = hwlObelPutReg(w, 0x1393, 2);
    w = hwlObelPutReg(w, 0x13A2, 0);
    w = hwlObelPutReg(w, 0x5C8, 0x20000);
    w = b ? hwlObelPutReg(w, 0x5C5, 0) : hwlObelPutReg(w, 0xD0B, 1);
    w = hwlObelPutReg(w, 0x5C8, 0x10000);
    w = hwlObelPutReg(w, 0x1180, 0);
    w = hwlObelPutReg(w, 0x12F9, 0);
    buf->write = hwlObelPutReg(w, 0x1380, 0);
    hwlCmdBufCloseGroup(buf);
    hwlCmdBufFinish(buf, outBytes, outRelocCount);
}

// Turns flag bits into register writes in a fixed order, whatever combination is asked for. It
// opens its own group, so callers may nest it in theirs; with no flag set the group stays empty.
void sync(ObelContext* c, uint32_t flags, bool b) {
    HwlCmdBuf* buf = hwlObelAttached(c);
    hwlCmdBufOpenGroup(buf);
    uint32_t* w = buf->write;
    auto bit = [flags](uint32_t n) { return (flags >> n & 1) != 0; };
    // Bits 1 and 3 only choose a value; they have no effect unless bits 0 and 2 respectively
    // request the write.
    if (bit(0)) w = hwlObelPutReg(w, 0x1393, bit(1) ? 10 : 2);
    if (bit(2)) w = hwlObelPutReg(w, 0x13C6, bit(3) ? 3 : 1);
    if (bit(4)) w = hwlObelPutReg(w, 0x1040, 0);
    if (bit(5)) w = b ? hwlObelPutReg(w, 0x5C5, 0) : hwlObelPutReg(w, 0xD0B, 5);
    // Bits 7, 10 and 16 are looked at only under bit 8; without it they cause no write here.
    if (bit(8)) {
        // Flags 0x580 (bits 7, 8 and 10) give 0x30200: bit 7 alone sets both bit 17 and bit 16,
        // and bit 10 adds 0x200.
        const uint32_t value = (bit(0) || bit(2) || bit(7) ? 1u << 17 : 0) | (bit(5) || bit(7) ? 1u << 16 : 0) |
                               (bit(10) ? 1u << 9 : 0);
        w = hwlObelPutReg(w, 0x5C8, value);
        if (bit(7)) {
            const uint32_t s = c->storedWords[0], n = c->storedWords[1];
            const bool first = (c->storedWords[2] & 1) != 0;
            const uint32_t wait = b ? (((s + n) << 16) & 0x3FFF0000u) | (s & 0x3FFF) | 0x80000000u
                                    : (((s + n) << 16) & 0x0FFF0000u) | (s & 0xFFF) | 0x8000u;
            const uint32_t reg = b ? (first ? 0x194E : 0x1B4E) : (first ? 0x86 : 0xC6);
            w = hwlObelPutReg(w, reg, wait);
            // The line range has to be in its register before this write starts the wait on it.
            // Bit 31 picks the second display.
            w = hwlObelPutReg(w, 0x5C8, first ? 2 : 0x80000002u);
        }
        if (bit(16)) w = hwlObelPutReg(w, 0x5C8, 1);
    }
    // Takes 73 words. Without bit 15 the values would spread over registers 0x5C0 to 0x607.
    if (bit(6)) {
        // One packet of 72 values, all to register 0x5C0 (bit 15 of the header).
        *w++ = pm4Type0Header(0x5C0, 72) | 1u << 15;
        std::memset(w, 0, 72 * 4);
        w += 72;
    }
    buf->write = w;
    hwlCmdBufCloseGroup(buf);
}

constexpr uint32_t kDisplaySyncFlags = 0x121;  // 0x1393 = 2, 0x5C5 = 0 and 0x5C8 = 0x30000

}  // namespace

void hwlObelCmdBufFinish(HwlCmdBuf* buf, uint32_t* outBytes, uint32_t* outRelocCount) {
    finish(buf, outBytes, outRelocCount, false);
}

void hwlObelCmdBufFinishB(HwlCmdBuf* buf, uint32_t* outBytes, uint32_t* outRelocCount) {
    finish(buf, outBytes, outRelocCount, true);
}

void hwlObelAttachCmdBuf(HwlContext* context, HwlCmdBuf* buf, HwlSubmitCallback submit, void* arg,
                         const HwlMemRef*) {
    ObelContext* c = hwlObelContext(context);
    // Callback, state and context link are all set before the first group, because the reserve or
    // the close below may already submit.
    buf->submitCallback = submit;
    buf->submitArg = arg;
    buf->state = HWL_CMDBUF_ATTACHED;
    c->cmdBuf = buf;
    c->savedRegs[0] = buf->obelSaved[0];
    c->savedRegs[1] = buf->obelSaved[1];

    hwlCmdBufOpenGroup(buf);
    // Making room first keeps the shadow copy in one piece: a submission happens before the copy
    // starts, not in the middle of it.
    hwlCmdBufReserve(buf, OBEL_ATTACH_ROOM_BYTES);
    // The context's copy of the shadow stream without its dummy word.
    const uint32_t words = hwlObelRegShadow.length;
    // The pointer value 1 marks a context created while there was no shadow stream; it must not be
    // read through.
    if (words && c->shadowCopy != reinterpret_cast<uint32_t*>(1)) {
        // The copy holds the changes made through hwlObelShadowWord, so the buffer starts from
        // this context's present register state, not from the defaults.
        std::memcpy(buf->write, c->shadowCopy, words * 4);
        buf->write += words;
    }
    hwlCmdBufCloseGroup(buf);
}

void hwlObelEmitSync(HwlContext* context, uint32_t flags) { sync(hwlObelContext(context), flags, false); }

void hwlObelEmitSyncB(HwlContext* context, uint32_t flags) { sync(hwlObelContext(context), flags, true); }

void hwlObelEmitDisplayUpdateA2(HwlContext* context, const HwlMemRef* surface, uint32_t, uint32_t heads,
                                uint32_t mode) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = hwlObelAttached(c);
    // The outer group keeps the synchronisation and the address writes together: the close inside
    // sync is nested and does not end the group.
    hwlCmdBufOpenGroup(buf);
    sync(c, kDisplaySyncFlags, true);
    const uint32_t mask = c->deviceMask;
    // Modes 0 and 2 both give 1; only mode 1 gives 0. This is written even when the surface is
    // null.
    const uint32_t immediate = mode != 1 ? 1 : 0;
    if (heads & 1) buf->write = hwlObelPutPredicatedReg(buf->write, mask, 0x1852, immediate);
    if (heads & 2) buf->write = hwlObelPutPredicatedReg(buf->write, mask, 0x1A52, immediate);
    if (surface) {
        const uint32_t address = static_cast<uint32_t>(hwlMemRefAddress(*surface)) - c->memoryBase;
        if (heads & 1) hwlObelPutMarkedAddress(buf, mask, 0x1844, address, surface->allocation);
        if (heads & 2) hwlObelPutMarkedAddress(buf, mask, 0x1A44, address, surface->allocation);
    }
    hwlCmdBufCloseGroup(buf);
}

void hwlObelEmitDisplayUpdateB2(HwlContext* context, const HwlMemRef* surface, uint32_t unused, uint32_t heads,
                                uint32_t unused2) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = hwlObelAttached(c);
    hwlCmdBufOpenGroup(buf);
    sync(c, kDisplaySyncFlags, true);
    // Opens a further nested group on the same buffer. A null surface leaves just the
    // synchronisation writes.
    hwlObelEmitDisplayUpdateB(context, surface, unused, heads, unused2);
    hwlCmdBufCloseGroup(buf);
}
