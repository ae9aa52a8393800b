// OBEL-class command-buffer entries. Packet groups use the shared open/close of cmd_buf.h, so a group
// that ends past a limit submits the buffer through the graphics-service layer's callback.
#include "hwl/obel/cmd_buf_entries.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "hwl/obel/context.h"
#include "hwl/obel/reg_shadow.h"
#include "hwl/runtime_config.h"
#include "hwl/surface_desc.h"

namespace {

// Packet-writing entries for a command buffer, plus the calls that bind, test and detach it. An
// emit entry takes the buffer attached to the context, opens a group, writes words at the write
// position, moves that position past them and closes the group. Room is judged at the close, so
// the reserve set aside by the bind is what absorbs a group that runs over the limit. Marked
// groups are written inside such a group and also leave their position in a list at the end of the
// storage. Two saved register values travel with the buffer from one context to the next.
HwlCmdBuf* attached(ObelContext* c) {
    assert(c->cmdBuf && "packets need an attached buffer");
    return c->cmdBuf;
}

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }

uint32_t* putPredicatedReg(uint32_t* w, uint32_t mask, uint32_t reg, uint32_t value) {
    return hwlObelPutPredicatedReg(w, mask, reg, value);
}

// A bare register index is a complete type-0 header: the type and count bits are zero, which means
// one data word follows.
uint32_t* putReg(uint32_t* w, uint32_t reg, uint32_t value) {
    w[0] = reg;
    w[1] = value;
    return w + 2;
}

void putMarkedAddress(HwlCmdBuf* buf, uint32_t mask, uint32_t reg, uint32_t address, uint32_t allocation) {
    hwlObelPutMarkedAddress(buf, mask, reg, address, allocation);
}

}  // namespace

// The count of 2 covers the register header and its value, so a device outside the mask skips
// both. Mask 15 gives 0x0F000002 as the second word.
uint32_t* hwlObelPutPredicatedReg(uint32_t* w, uint32_t mask, uint32_t reg, uint32_t value) {
    w[0] = OBEL_PRED_HEADER;
    w[1] = mask << 24 | 2;
    w[2] = reg;
    w[3] = value;
    return w + 4;
}

// Needs a group already open, since it makes no room check of its own. The finished marked group
// is 8 words: 4 of placeholder and 4 of predicated write. The relocation points at w - 1, the word
// holding the address.
void hwlObelPutMarkedAddress(HwlCmdBuf* buf, uint32_t mask, uint32_t reg, uint32_t address, uint32_t allocation) {
    uint32_t* start = hwlObelOpenMarkedGroup(buf, OBEL_MARK_TAG, 0);
    uint32_t* w = putPredicatedReg(buf->write, mask, reg, address);
    hwlCmdBufPutReloc(buf, OBEL_RELOC_DISPLAY, allocation, address, w - 1);
    buf->write = w;
    hwlObelCloseMarkedGroup(buf, start);
}

// Word 0 stays unwritten until the close, so each open needs its close with the returned pointer
// before the buffer is submitted.
uint32_t* hwlObelOpenMarkedGroup(HwlCmdBuf* buf, uint32_t tag, uint32_t index) {
    uint32_t* start = buf->write;
    start[1] = tag;
    start[2] = 0xDEADBEEFu;
    start[3] = index;
    buf->write = start + 4;
    return start;
}

void hwlObelCloseMarkedGroup(HwlCmdBuf* buf, uint32_t* start) {
    // The length first and the header last, as the hardware reads them.
    start[2] = static_cast<uint32_t>(buf->write - start);
    // This NOP spans just the tag, length and index; the packets behind them still execute,
    // although the stored length counts them too.
    start[0] = OBEL_MARK_HEADER;
    // Once the list is full the group stays in the stream but its position is not recorded.
    uint32_t* markers = hwlObelMarkerList(buf);
    if (markers && buf->obelWords[2] < buf->obelWords[1])
        markers[buf->obelWords[2]++] = static_cast<uint32_t>(start - buf->begin);
}

uint32_t hwlObelCmdBufHasContent(HwlContext*, HwlCmdBuf* buf) {
    // Empty: the start-up stream and three singles of the bind, then the shadow stream of the attach.
    const uint32_t emptyBytes = 4 * hwlObelRegShadow.words + 4 * hwlObelStartupStream.words + 20;
    // The bind's singles take 24 bytes and the attach leaves out the 4-byte dummy word that the
    // shadow's word count includes, hence the 20 above.
    const auto used =
        static_cast<uint32_t>(reinterpret_cast<uint8_t*>(buf->write) - reinterpret_cast<uint8_t*>(buf->begin));
    return used != emptyBytes || buf->finishCount != 0 ? 1 : 0;
}

HwlCmdBuf* hwlObelCmdBufCreate() {
    HwlCmdBuf* buf = hwlCmdBufCreate();
    // The bind writes this value into the stream, so it has to be in place before the first bind.
    if (buf) buf->obelSaved[0] = 0xC3800;
    return buf;
}

void hwlObelCmdBufBind(HwlCmdBuf* buf, void* storage, uint32_t size, HwlReloc* relocs, uint32_t relocCapacity) {
    auto* begin = static_cast<uint32_t*>(storage);
    buf->begin = buf->segmentStart = buf->write = begin;
    buf->size = size;
    // Storage smaller than the reserve has no usable room (and no room for the marker list).
    const bool holdsReserve = storage && size >= OBEL_CMDBUF_RESERVE_BYTES;
    buf->usable = holdsReserve ? size - OBEL_CMDBUF_RESERVE_BYTES : 0;
    // With 65536 bytes, usable is 60896 and the limit lies 15224 words in. The marker list starts
    // 4128 bytes past the limit and its 128 words end exactly at the reserve's 4640 bytes, so a
    // group begun at the limit has 1032 words before it would reach the list.
    buf->limit = begin ? begin + buf->usable / 4 : nullptr;
    buf->relocBegin = buf->relocWrite = relocs;
    buf->relocCapacity = relocCapacity;
    // The comparison keeps the unsigned subtraction from wrapping: 1024 entries leave 960 usable,
    // 64 or fewer leave none.
    buf->relocUsable = relocs && relocCapacity > OBEL_CMDBUF_RESERVE_RELOCS ? relocCapacity - OBEL_CMDBUF_RESERVE_RELOCS : 0;
    buf->relocLimit = relocs ? relocs + buf->relocUsable : nullptr;
    buf->obelWords[0] = holdsReserve ? reinterpret_cast<uint32_t>(buf->limit + OBEL_MARKER_OFFSET_BYTES / 4) : 0;
    buf->obelWords[1] = holdsReserve ? OBEL_MARKER_CAPACITY : 0;
    buf->obelWords[2] = 0;
    buf->submitCallback = nullptr;
    buf->submitArg = nullptr;
    buf->state = HWL_CMDBUF_BOUND;
    // Starting at 1 makes the writes below an already open group; the close at the end is its
    // partner, which is why no open appears here.
    buf->nesting = 1;

    // The bind's content: start-up stream and three singles. Storage that cannot hold it gets none.
    const uint32_t contentWords = hwlObelStartupStream.words + 6;
    // The 6 extra words are three singles of two words each.
    if (begin && size >= contentWords * 4) {
        uint32_t* w = buf->write;
        std::memcpy(w, hwlObelStartupStream.stream, hwlObelStartupStream.words * 4);
        w += hwlObelStartupStream.words;
        w = putReg(w, 0x13C6, 3);
        w = putReg(w, 0x13C7, buf->obelSaved[0]);
        w = putReg(w, 0x13C4, buf->obelSaved[1]);
        buf->write = w;
    }
    hwlCmdBufCloseGroup(buf);
}

void hwlObelCmdBufBeginCapture(HwlContext* context, HwlCaptureCallback callback, void* arg) {
    HwlCmdBuf* buf = attached(hwlObelContext(context));
    buf->captureCallback = callback;
    buf->captureArg = arg;
    // Both marks start at the current positions, so content written before this call is not part
    // of the first hand-over.
    buf->captureWordMark = buf->write;
    buf->captureRelocMark = buf->relocWrite;
}

void hwlObelDetachCmdBuf(HwlContext* context) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = attached(c);
    // The attach made the opposite copy, so the next bind or attach of this buffer continues with
    // the values this context last used.
    buf->obelSaved[0] = c->savedRegs[0];
    buf->obelSaved[1] = c->savedRegs[1];
    buf->state = HWL_CMDBUF_BOUND;
    c->cmdBuf = nullptr;
}

// The count shares its word with the mask in bits 24-31 and is not trimmed, so it must stay below
// 1 << 24. The whole group also has to fit in the room behind the limit, as nothing is checked
// before the copy.
void hwlObelEmitPredicated(HwlContext* context, const uint32_t* words, uint32_t count) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = attached(c);
    hwlCmdBufOpenGroup(buf);
    uint32_t* w = buf->write;
    w[0] = OBEL_PRED_HEADER;
    w[1] = count | c->deviceMask << 24;
    std::memcpy(w + 2, words, count * 4);
    buf->write = w + 2 + count;
    hwlCmdBufCloseGroup(buf);
}

void hwlObelEmitWriteValue(HwlContext* context, const HwlMemRef* location, uint32_t value) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = attached(c);
    hwlCmdBufOpenGroup(buf);
    uint32_t* w = buf->write;
    w[0] = OBEL_PRED_HEADER;
    // Three words are predicated: the type-0 header and its two data words, which land in 0x1CC
    // and 0x1CD.
    w[1] = c->deviceMask << 24 | 3;
    w[2] = pm4Type0Header(0x1CC, 2);
    w[3] = lo32(hwlMemRefAddress(*location));
    w[4] = value;
    buf->write = w + 5;
    hwlCmdBufCloseGroup(buf);
}

void hwlObelEmitDisplayUpdateA(HwlContext* context, const HwlMemRef* surface, uint32_t, uint32_t heads, uint32_t mode) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = attached(c);
    const uint32_t mask = c->deviceMask;
    hwlCmdBufOpenGroup(buf);
    uint32_t* w = buf->write;
    w = putPredicatedReg(w, mask, 0x13C6, 1);
    w = putPredicatedReg(w, mask, 0x1393, 2);
    buf->write = putPredicatedReg(w, mask, 0x5C8, 0x20000 | (heads & 2 ? 1u << 31 : 0));
    if (surface) {
        // The offset from the memory base is cut to 28 bits and bit 31 is set: base 0xD0000000
        // with a surface at 0xD0100000 gives 0x80100000.
        const uint32_t address = ((lo32(hwlMemRefAddress(*surface)) - c->memoryBase) & 0x0FFFFFFF) | 0x80000000u;
        if (heads & 1) putMarkedAddress(buf, mask, 0x89, address, surface->allocation);
        if (heads & 2) putMarkedAddress(buf, mask, 0xC9, address, surface->allocation);
        // Reads fields beyond the reference itself, so the reference must be the one embedded in a
        // surface description, not a separate copy.
        const HwlSurfaceDescription* desc = hwlSurfaceOf(surface);
        // With neither description flag set, mode 0 gives 0x10200, mode 1 gives 0x10000200 and
        // mode 2 gives 0x200.
        const uint32_t control = 0x200 | (desc->immediateFlip ? 1u << 13 : 0) | (desc->secondAddressPair ? 1u << 15 : 0) |
                                 (mode == 0 ? 1u << 16 : 0) | (mode & 1) << 28;
        if (heads & 1) buf->write = putPredicatedReg(buf->write, mask, 0x8A, control);
        if (heads & 2) buf->write = putPredicatedReg(buf->write, mask, 0xCA, control);
    }
    hwlCmdBufCloseGroup(buf);
}

void hwlObelEmitDisplayUpdateB(HwlContext* context, const HwlMemRef* surface, uint32_t, uint32_t heads, uint32_t) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = attached(c);
    hwlCmdBufOpenGroup(buf);
    if (surface) {
        // Here the full 32-bit offset is written, without the trimming and bit 31 of the first
        // display update.
        const uint32_t address = lo32(hwlMemRefAddress(*surface)) - c->memoryBase;
        if (heads & 1) putMarkedAddress(buf, c->deviceMask, 0x1864, address, surface->allocation);
        if (heads & 2) putMarkedAddress(buf, c->deviceMask, 0x1A64, address, surface->allocation);
    }
    hwlCmdBufCloseGroup(buf);
}

// Returning the old mask lets a caller narrow the devices for a few packets and then restore it.
// The memory wait and the end-of-pipe write take their own mask and ignore this one.
uint32_t hwlObelSetDeviceMask(HwlContext* context, uint32_t mask) {
    ObelContext* c = hwlObelContext(context);
    const uint32_t old = c->deviceMask;
    c->deviceMask = mask;
    return old;
}

void hwlObelEmitWaitMemory(HwlContext* context, uint32_t deviceMask, const HwlMemRef* location) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = attached(c);
    hwlCmdBufOpenGroup(buf);
    if (gslActiveConfig.noGpuSync() == 0) {
        uint32_t* w = buf->write;
        w[0] = OBEL_PRED_HEADER;
        w[1] = deviceMask << 24 | 3;
        w[2] = OBEL_WAIT_HEADER;
        w[3] = lo32(hwlMemRefAddress(*location));
        w[4] = 2;
        // The relocation gets the allocation's base while the word it points at holds the full
        // address, offset included.
        hwlCmdBufPutReloc(buf, OBEL_RELOC_WAIT, location->allocation, lo32(location->base), w + 3);
        buf->write = w + 5;
    }
    hwlCmdBufCloseGroup(buf);
}

void hwlObelEmitEndOfPipeWrite(HwlContext* context, uint32_t deviceMask, const HwlMemRef* location, uint32_t value) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = attached(c);
    hwlCmdBufOpenGroup(buf);
    if (gslActiveConfig.noGpuSync() == 0) {
        uint32_t* w = buf->write;
        // These single writes carry no predicate and so reach all devices; only the address and
        // value writes below are limited to the mask. The sequence is 38 words long.
        for (int i = 0; i < 3; ++i) w = putReg(w, 0x1393, 10);
        w = putReg(w, 0x51B, 0x53CC36F2);
        w = putReg(w, 0x502, 16);
        w = putReg(w, 0x5C0, 0);
        const uint64_t address = hwlMemRefAddress(*location);
        w = putPredicatedReg(w, deviceMask, 0x501, lo32(address) & ~0xFu);
        hwlCmdBufPutReloc(buf, OBEL_RELOC_END_OF_PIPE, location->allocation, lo32(location->base), w - 1);
        w = putPredicatedReg(w, deviceMask, 0x50E, lo32(location->base) & 0xC);
        w = putPredicatedReg(w, deviceMask, 0x50F, 0x10002);
        // Any value other than 1 is written as 0, so a value of 5 cannot be signalled through this
        // entry.
        w = putPredicatedReg(w, deviceMask, 0x5F0, value == 1 ? 1 : 0);
        w = putPredicatedReg(w, deviceMask, 0x5F0, 2);
        w = putReg(w, 0x5C8, 0x4000);
        w = putReg(w, 0xD0B, 5);
        w = putReg(w, 0x5C5, 0);
        buf->write = w;
    }
    hwlCmdBufCloseGroup(buf);
}

void hwlObelSetContextWord704(HwlContext* context, uint32_t value) { hwlObelContext(context)->sampleDeviceMode = value; }

void hwlObelEmitReg821(HwlContext* context) {
    HwlCmdBuf* buf = attached(hwlObelContext(context));
    hwlCmdBufOpenGroup(buf);
    buf->write = putReg(buf->write, 0x821, 4);
    hwlCmdBufCloseGroup(buf);
}

// Words 0-2 have to be stored before a synchronisation that asks for the scanline wait, because
// context creation gives them no value.
void hwlObelStoreContextWords(void* context, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
    uint32_t* words = static_cast<ObelContext*>(context)->storedWords;
    words[0] = a;
    words[1] = b;
    words[2] = c;
    words[3] = d;
    words[4] = e;
}
