// Command-buffer packet entries of the IXAR-class variants and the fillers of their sub-table.
#include "hwl/ixar/cmd_buf_entries.h"

#include <array>
#include <bit>
#include <cstring>

#include "hwl/chip_identity.h"
#include "hwl/ixar/dma_packet.h"
#include "hwl/ixar/ixar3_context.h"
#include "hwl/ixar/ixar_cmd_buf.h"
#include "hwl/ixar/pm4.h"
#include "hwl/ixar/relocs.h"
#include "hwl/ixar/replay.h"
#include "hwl/runtime_config.h"
#include "hwl/select.h"
#include "kmd/chip_type.h"

HwlAttachStateFuncs hwlIxar12AttachStateFuncs = {nullptr, nullptr};
void (*hwlIxarDetachSync)(HwlContext* context, uint32_t flags) = nullptr;

namespace {

constexpr uint32_t kKindWaitMemory = 0x42;
constexpr uint32_t kKindEndOfPipe = 0x3F;
constexpr uint32_t kKindResultBlock = 0x41;
constexpr uint32_t kKindDmaFence = 0x52;
constexpr uint32_t kKindDmaFenceHigh = 0x77;  // fixed: not the table's companion of 0x52
constexpr uint32_t kAccessRW = RELOC_READ | RELOC_WRITE;

constexpr uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
constexpr uint32_t hi32(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

HwlCmdBuf* attached(HwlContext* context) {
    assert(context->cmdBuf && "packet entry on a context without an attached buffer");
    return context->cmdBuf;
}

// PM4_PRED_EXEC covering the next `covered` dwords for the devices of `mask`.
void emitPredicate(HwlCmdBuf* buf, uint32_t mask, uint32_t covered) {
    buf->write[0] = pm4Type3Header(PM4_PRED_EXEC, 1);
    buf->write[1] = mask << 24 | covered;
    buf->write += 2;
}

void attachWith(HwlContext* context, HwlCmdBuf* buf, HwlSubmitCallback submit, void* arg,
                const HwlMemRef* resultBlock, const HwlAttachStateFuncs& state) {
    const HwlRegShadow* shadow = hwlContextRegShadow(context);
    assert(shadow && "the context's family has a register shadow");
    const uint32_t preamble = hwlRegShadowPreambleBytes(shadow);
    buf->submitCallback = submit;
    buf->submitArg = arg;
    buf->state = HWL_CMDBUF_ATTACHED;
    context->cmdBuf = buf;
    if (resultBlock)
        context->resultBlock = *resultBlock;
    else
        std::memset(&context->resultBlock, 0, sizeof context->resultBlock);
    context->attachDirtyA = context->attachDirtyB = 1;
    context->syncPending = 0;
    context->lastIndexBase = 0;

    hwlCmdBufOpenGroup(buf);
    // The stream is copied inside this group, so the room asked for covers it as well.
    hwlCmdBufReserve(buf, HWL_ATTACH_RESERVE_BYTES + preamble);
    bool copyStream = true;
    if (context->loadStateMode && context->stateMemorySet && state.attachState && state.shadowLoad) {
        if (context->stateLoadedOnce) {
            state.shadowLoad(context);
            copyStream = false;
        } else {
            state.attachState(context);
            context->stateLoadedOnce = 1;
        }
    }
    if (copyStream && preamble) {
        std::memcpy(buf->write, context->shadowCopy, preamble);
        buf->write += preamble / 4;
    }
    hwlCmdBufCloseGroup(buf);
}

constexpr HwlAttachStateFuncs kIxar3AttachState = {hwlIxar3EmitAttachState, hwlIxar3EmitShadowLoad};

void emitMemWrite(HwlCmdBuf* buf, const HwlMemRef& ref, uint32_t offset, uint32_t dataLo, uint32_t dataHi) {
    const uint64_t address = ref.base + offset;
    uint32_t* w = buf->write;
    w[0] = pm4Type3Header(PM4_MEM_WRITE, 4);
    w[1] = lo32(address);
    w[2] = hi32(address);
    w[3] = dataLo;
    w[4] = dataHi;
    buf->write = w + 5;
    hwlCmdBufRelocPair(buf, ref.allocation, hwlRelocKindWord(kKindResultBlock, 0, kAccessRW) | (ref.flags & 1) << 1,
                       offset, w + 1, 0, w + 2);
}

// Steps 1-3 of the clear: the 256 slots and the marker, at the reference's offset.
void clearSlotsAndMarker(HwlCmdBuf* buf, const HwlMemRef& r) {
    const uint32_t o = lo32(r.offset);
    for (uint32_t k = 0; k < 256; ++k) emitMemWrite(buf, r, o + 8 * k, 0, 0);
    emitMemWrite(buf, r, o + HWL_RESULT_MARKER, 0xFFFFFFFFu, 0xFFFFFFFFu);
}

// Values of the configuration word C of the capability group.
uint32_t chipWordC(const HwlChipIdentity* id, uint32_t chipType) {
    auto value = [id](uint32_t reg) -> uint32_t {
        for (uint32_t row = 0; row < HWL_IXAR_CONFIG_REGISTER_ROWS; ++row)
            if (hwlIxarConfigRegisterRows[row] == reg) return id ? id->configRegisters[row] : 0;
        return 0;
    };
    uint32_t c = (value(0x2255) & ~0xFFu) | value(0x2254);
    if ((c & 0xFF00) == 0) {
        if (chipType == CHIP_IXAR_2B || chipType == CHIP_IXAR_2C)
            c = (c & ~0x0300u) | 0xFC00;
        else
            c = (c & ~0x0F00u) | 0xF000;
    }
    if ((c >> 16) == 0) c = (c & 0xFFFF) + 0xF00000;
    return c;
}

uint32_t clearBits(uint32_t v, uint32_t width) { return width - static_cast<uint32_t>(std::popcount(v)); }

void fillCapsGroup(HwlCaps* caps, uint32_t chipType, const void* chipIdentity, const HwlRegShadow* shadow) {
    const bool x = chipType == CHIP_IXAR_3A || chipType == CHIP_IXAR_3B;
    const bool group1 = chipType == CHIP_IXAR_1A || chipType == CHIP_IXAR_1B || chipType == CHIP_IXAR_1C ||
                        chipType == CHIP_IXAR_1D;  // 13, 16, 17, 18
    const bool group2 = chipType == CHIP_IXAR_2A || chipType == CHIP_IXAR_2B || chipType == CHIP_IXAR_2C;
    const uint32_t c = chipWordC(static_cast<const HwlChipIdentity*>(chipIdentity), chipType);
    uint32_t* w = caps->cmdBuf;
    w[0] = hwlRegShadowPreambleBytes(shadow);
    w[1] = group1 ? 16 : 4;
    w[2] = 4096;
    w[3] = 256;
    w[4] = 1;
    w[5] = (chipType == CHIP_IXAR_2B || chipType == CHIP_IXAR_2C) ? 32 : 64;
    w[6] = (x || group2) ? clearBits(c >> 16, 16) : clearBits(c >> 16 & 0xFF, 8);
    if (chipType == CHIP_IXAR_2B) w[6] = 8;
    if (chipType == CHIP_IXAR_2C) w[6] = 2;
    w[7] = (x || chipType == CHIP_IXAR_1A || chipType == CHIP_IXAR_2A || chipType == CHIP_IXAR_1E ||
            chipType == CHIP_IXAR_2B)
               ? 2
               : 1;
    uint32_t unitMask = 0xF0;
    if (chipType == CHIP_IXAR_1B || chipType == CHIP_IXAR_1C || chipType == CHIP_IXAR_1D || chipType == CHIP_IXAR_2C)
        unitMask = 0xFE;
    if (chipType == CHIP_IXAR_2B) unitMask = 0xFC;
    w[8] = 8 - static_cast<uint32_t>(std::popcount(unitMask));
    w[9] = clearBits(c >> 8 & 0xFF, 8);
    w[10] = (x || chipType == CHIP_IXAR_1E || chipType == CHIP_IXAR_2A) ? 1 : 0;
    w[11] = (x || chipType == CHIP_IXAR_1E || group2) ? 1 : 0;
}

// The entries both IXAR-class variants share.
void fillShared(HwlCmdBufFuncs& f) {
    f.hwlCmdBufRoom = hwlCmdBufRoom;
    f.hwlCmdBufHasContent = hwlCmdBufHasContent;
    f.hwlCmdBufClearPending = hwlCmdBufClearPending;
    f.hwlCmdBufCreate = hwlCmdBufCreate;
    f.hwlCmdBufDestroy = hwlCmdBufDestroy;
    f.hwlCmdBufSetAutoFlush = hwlCmdBufSetAutoFlush;
    f.hwlCmdBufFinish = hwlCmdBufFinish;
    f.hwlCmdBufBeginCapture = hwlCmdBufBeginCapture;
    f.hwlCmdBufEndCapture = hwlCmdBufEndCapture;
    f.hwlDetachCmdBuf = hwlDetachCmdBuf;
    f.hwlCmdBufReserved13 = hwlNop3;
    f.hwlCmdBufEnsureRoom = hwlCmdBufEnsureRoom;
    f.hwlEmitPredicated = hwlEmitPredicated;
    f.hwlEmitWriteValue = hwlEmitWriteValue;
    f.hwlFillPadding = hwlFillPadding;
    f.hwlSetDeviceMask = hwlSetDeviceMask;
    f.hwlEmitWaitMemory = hwlEmitWaitMemory;
    f.hwlEmitEndOfPipeWrite = hwlEmitEndOfPipeWrite;
    f.hwlCmdBufReserved24 = hwlNop3;
    f.hwlSetContextWord704 = hwlSetContextWord704;
    f.hwlSetSampleCount = hwlSetSampleCount;
    f.hwlEmitReg821 = nullptr;
    f.hwlDmaBufFinish = hwlDmaBufFinish;
    f.hwlAttachDmaBuf = hwlAttachDmaBuf;
    f.hwlDetachDmaBuf = hwlDetachDmaBuf;
    f.hwlDmaEmitFence = hwlDmaEmitFence;
    f.hwlCmdBufReserved34 = hwlNop4;
    f.hwlCmdBufReserved35 = hwlNop3;
    f.hwlCmdBufReserved36 = hwlNop6;
}

}  // namespace

void hwlIxar3AttachCmdBuf(HwlContext* context, HwlCmdBuf* buf, HwlSubmitCallback submit, void* arg,
                          const HwlMemRef* resultBlock) {
    attachWith(context, buf, submit, arg, resultBlock, kIxar3AttachState);
}

void hwlIxar12AttachCmdBuf(HwlContext* context, HwlCmdBuf* buf, HwlSubmitCallback submit, void* arg,
                           const HwlMemRef* resultBlock) {
    attachWith(context, buf, submit, arg, resultBlock, hwlIxar12AttachStateFuncs);
}

void hwlDetachCmdBuf(HwlContext* context) {
    HwlCmdBuf* buf = attached(context);
    hwlCmdBufOpenGroup(buf);
    if (context->loadStateMode) {
        uint32_t* w = buf->write;
        w[0] = pm4Type3Header(PM4_CONTEXT_CONTROL, 2);
        w[1] = w[2] = 0x80000000u;
        buf->write = w + 3;
    }
    if (context->syncPending && hwlIxarDetachSync) hwlIxarDetachSync(context, HWL_SYNC_DETACH_FLAG);
    hwlCmdBufCloseGroup(buf);
    // A flush at the close attaches the buffer again; the unlink below is what the caller asked for.
    context->cmdBuf->state = HWL_CMDBUF_BOUND;
    context->cmdBuf = nullptr;
    context->resultBlock.allocation = 0;
    context->resultBlock.base = 0;
    context->resultBlock.offset = 0;
    context->resultBlock.word6 = 0;
}

void hwlEmitPredicated(HwlContext* context, const uint32_t* words, uint32_t count) {
    HwlCmdBuf* buf = attached(context);
    context->lastIndexBase = 0;
    hwlCmdBufOpenGroup(buf);
    emitPredicate(buf, context->deviceMask, count);
    const uint32_t n = count & 0x3FFFFFFF;
    if (n) std::memcpy(buf->write, words, n * 4);
    buf->write += n;
    hwlCmdBufCloseGroup(buf);
}

void hwlEmitWriteValue(HwlContext* context, const HwlMemRef* location, uint32_t value) {
    HwlCmdBuf* buf = attached(context);
    context->lastIndexBase = 0;
    const uint64_t address = hwlMemRefAddress(*location);
    hwlCmdBufOpenGroup(buf);
    emitPredicate(buf, context->deviceMask, 4);
    uint32_t* w = buf->write;
    w[0] = pm4Type3Header(PM4_MEM_WRITE_SHORT, 3);
    w[1] = lo32(address) & 0xFFFFFFFCu;
    w[2] = hi32(address);
    w[3] = value & 0xFFFFF;
    buf->write = w + 4;
    hwlCmdBufCloseGroup(buf);
}

uint32_t hwlSetDeviceMask(HwlContext* context, uint32_t mask) {
    const uint32_t previous = context->deviceMask;
    context->deviceMask = mask;
    return previous;
}

void hwlEmitWaitMemory(HwlContext* context, uint32_t deviceMask, const HwlMemRef* location) {
    if (gslActiveConfig.noGpuSync()) return;
    HwlCmdBuf* buf = attached(context);
    const uint64_t address = hwlMemRefAddress(*location);
    hwlCmdBufOpenGroup(buf);
    emitPredicate(buf, deviceMask, 7);
    uint32_t* w = buf->write;
    w[0] = pm4Type3Header(PM4_WAIT_REG_MEM, 6);
    w[1] = 0x115;  // memory space, function "equal"
    w[2] = lo32(address) & 0xFFFFFFF0u;
    w[3] = hi32(address);
    w[4] = 1;
    w[5] = 0xFFFFFFFFu;
    w[6] = 10;
    buf->write = w + 7;
    hwlCmdBufRelocate(buf, *location, hwlRelocKindWord(kKindWaitMemory, 0, kAccessRW), w + 2, w + 3);
    hwlCmdBufCloseGroup(buf);
}

void hwlEmitEndOfPipeWrite(HwlContext* context, uint32_t deviceMask, const HwlMemRef* location, uint32_t mode) {
    if (gslActiveConfig.noGpuSync()) return;
    HwlCmdBuf* buf = attached(context);
    const uint64_t address = hwlMemRefAddress(*location);
    hwlCmdBufOpenGroup(buf);
    emitPredicate(buf, deviceMask, 9);
    uint32_t* w = buf->write;
    w[0] = pm4Type3Header(PM4_EVENT_WRITE_EOP, 5);
    w[1] = 0x514;
    w[2] = lo32(address);
    w[3] = hi32(address) | 0x40000000u;
    w[4] = mode == 1 ? 0 : 1;
    w[5] = 0;
    buf->write = w + 6;
    hwlCmdBufRelocate(buf, *location, hwlRelocKindWord(kKindEndOfPipe, 0, kAccessRW), w + 2, w + 3, 0x40000000u);
    hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, 0x10, 0x8000);
    hwlCmdBufCloseGroup(buf);
}

void hwlSetContextWord704(HwlContext* context, uint32_t value) { context->word704 = value; }

void hwlSetSampleCount(HwlContext* context, uint32_t samples, uint32_t enable) {
    struct Row {
        uint8_t a, b, c;
    };
    static constexpr Row kT2[2] = {{0, 0, 0}, {0, 0, 1}};
    static constexpr Row kT8[8] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                   {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    static constexpr auto kT16 = [] {
        std::array<Row, 16> t{};
        for (uint8_t i = 0; i < 16; ++i) t[i] = {static_cast<uint8_t>(i & 3), static_cast<uint8_t>(i >> 2), 0};
        return t;
    }();
    const Row* table = nullptr;
    uint32_t mode = 0;
    switch (samples) {
        case 1: case 2: table = kT2; mode = 1; break;
        case 4: table = kT8; mode = 2; break;
        case 8: table = kT8; mode = 3; break;
        case 16: table = kT16.data(); mode = 4; break;
        default: break;
    }
    HwlCmdBuf* buf = attached(context);
    constexpr uint32_t kReg = 0x293;
    hwlCmdBufOpenGroup(buf);
    uint32_t p = hwlShadowContextReg(context, kReg);
    if (table && enable) {
        for (uint32_t i = 0; i < samples; ++i) {
            const Row& e = table[i];
            const uint32_t v = mode | (context->sampleSelect & 3) << 3 | (e.a & 7u) << 5 | (e.b & 7u) << 8 |
                               (e.c & 1u) << 11;
            emitPredicate(buf, 1u << i, 6);
            hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, 0x2C8, v);
            p = (p & ~(1u << 18)) | static_cast<uint32_t>(e.c) << 18 | 0x1008;
            hwlEmitShadowedContextReg(context, kReg, p);
            context->sampleEnable[i] = p >> 18 & 1;
        }
    } else {
        hwlEmitShadowedContextReg(context, kReg, p & ~0x1008u);
    }
    hwlCmdBufCloseGroup(buf);
}

void hwlIxar3ClearResultBlock(HwlContext* context) {
    HwlCmdBuf* buf = attached(context);
    const HwlMemRef& r = context->resultBlock;
    hwlCmdBufOpenGroup(buf);
    hwlCmdBufReserve(buf, (257 + 254) * 5 * 4);
    clearSlotsAndMarker(buf, r);
    // The DMA handshake area is cleared from the block's start, whatever slot the reference names.
    for (uint32_t off = HWL_RESULT_DMA_SEMAPHORE; off < HWL_RESULT_BLOCK_BYTES; off += 8) emitMemWrite(buf, r, off, 0, 0);
    hwlCmdBufCloseGroup(buf);
}

void hwlIxar12ClearResultBlock(HwlContext* context) {
    HwlCmdBuf* buf = attached(context);
    const HwlMemRef& r = context->resultBlock;
    hwlCmdBufOpenGroup(buf);
    hwlCmdBufReserve(buf, 258 * 5 * 4);
    clearSlotsAndMarker(buf, r);
    emitMemWrite(buf, r, HWL_RESULT_DMA_SEMAPHORE, 0, 0);
    if (context->dmaBuf) {
        HwlMemRef fence = r;
        fence.offset = HWL_RESULT_DMA_FENCE_A;
        hwlDmaEmitFence(context->dmaBuf, &fence, 0);
        fence.offset = HWL_RESULT_DMA_FENCE_B;
        hwlDmaEmitFence(context->dmaBuf, &fence, 0);
    }
    hwlCmdBufCloseGroup(buf);
}

void hwlAttachDmaBuf(HwlContext* context, HwlCmdBuf* buf, HwlSubmitCallback submit, void* arg, uint32_t* fenceWord) {
    buf->submitCallback = submit;
    buf->submitArg = arg;
    buf->state = HWL_CMDBUF_ATTACHED;
    context->dmaBuf = buf;
    context->dmaArg = fenceWord;
}

void hwlDetachDmaBuf(HwlContext* context) {
    if (context->dmaBuf) context->dmaBuf->state = HWL_CMDBUF_BOUND;
    context->dmaBuf = nullptr;
}

void hwlDmaEmitFence(HwlCmdBuf* buf, const HwlMemRef* location, uint32_t value) {
    const uint64_t address = hwlMemRefAddress(*location);
    hwlCmdBufOpenGroup(buf);
    hwlCmdBufReserve(buf, 4);
    uint32_t* w = buf->write;
    w[0] = DMA_PACKET_FENCE;
    w[1] = lo32(address);
    w[2] = hi32(address);
    w[3] = value;
    buf->write = w + 4;
    const uint32_t kind = hwlRelocKindWord(kKindDmaFence, 0, kAccessRW) | (location->flags & 1) << 1;
    if (buf->wideRelocs) {
        hwlCmdBufPutReloc(buf, kind | RELOC_HAS_HIGH, location->allocation, lo32(location->offset), w + 1);
        hwlCmdBufPutReloc(buf, hwlRelocKindWord(kKindDmaFenceHigh, 0, kAccessRW) | (location->flags & 1) << 1,
                          location->allocation, hi32(location->offset), w + 2);
    } else {
        hwlCmdBufPutReloc(buf, kind, location->allocation, lo32(location->offset), w + 1);
    }
    hwlCmdBufCloseGroup(buf);
}

void hwlIxar3FillCmdBufFuncs(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType, const void* chipIdentity) {
    HwlCmdBufFuncs& f = table->cmdBuf;
    fillShared(f);
    f.hwlCmdBufBind = hwlIxarBindWide;
    f.hwlAttachCmdBuf = hwlIxar3AttachCmdBuf;
    f.hwlAppendCmdStream = hwlIxar3AppendCmdStream;
    f.hwlClearResultBlock = hwlIxar3ClearResultBlock;
    f.hwlDmaBufBind = hwlDmaBufBindWide;
    f.hwlAppendCmdStream = hwlIxar3AppendCmdStream;
    hwlIxarDetachSync = f.hwlEmitSync;
    fillCapsGroup(caps, chipType, chipIdentity, hwlFindRegShadow(hwlIxar3ShadowList, chipType));
}

void hwlIxar12FillCmdBufFuncs(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType, const void* chipIdentity) {
    HwlCmdBufFuncs& f = table->cmdBuf;
    fillShared(f);
    const bool wide = chipType == CHIP_IXAR_2A || chipType == CHIP_IXAR_2B || chipType == CHIP_IXAR_2C;
    f.hwlCmdBufBind = wide ? hwlIxarBindWide : hwlCmdBufBind;
    f.hwlAttachCmdBuf = hwlIxar12AttachCmdBuf;
    f.hwlAppendCmdStream = hwlIxar12AppendCmdStream;  // chip types 19, 21, 22: their tweak's own walk
    f.hwlClearResultBlock = hwlIxar12ClearResultBlock;
    f.hwlDmaBufBind = wide ? hwlDmaBufBindWide : hwlDmaBufBind;
    f.hwlAppendCmdStream = wide ? hwlIxar2AppendCmdStream : hwlIxar12AppendCmdStream;
    hwlIxarDetachSync = f.hwlEmitSync;
    fillCapsGroup(caps, chipType, chipIdentity, hwlFindRegShadow(hwlIxar12ShadowList, chipType));
}
