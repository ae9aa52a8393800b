// GPU memory copies: CP_DMA packets or their register form on the main buffer, linear and tiled copy
// packets on the DMA engine's buffer. Each chunk or packet asks for room first, so that a long copy
// never runs past the reserve that a packet group may use beyond the buffer's limit.
#include "hwl/ixar/mem_copy.h"

#include <cassert>

#include "hwl/cmd_buf.h"
#include "hwl/ixar/dma_packet.h"
#include "hwl/ixar/pm4.h"
#include "hwl/reloc.h"

namespace {

constexpr uint32_t kCpDmaSourceKind = 0x4010400;       // kind 0x04, index 4, read
constexpr uint32_t kCpDmaDestinationKind = 0x4014C00;  // kind 0x04, index 5, read and write
constexpr uint32_t kCpDmaCommand = 0xC0200000;
constexpr uint32_t kCpDmaSourceHigh = 0x80000000;
constexpr uint32_t kCpDmaDwordsSourceHigh = 0x81000000;
constexpr uint32_t kCountBits = 0x1FFFFF;
constexpr uint32_t kPredCpDma = 6, kPredRegisterCopy = 5;
constexpr uint32_t kRegCopyClear = 0x18B, kRegCopyFirst = 0x180;
constexpr uint32_t kDmaAccess = 0xC00;
constexpr uint32_t kChunkBytes = 8 * 4;  // the predicate and the CP_DMA packet, or the register form

constexpr uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
constexpr uint32_t hi32(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
constexpr uint64_t size64(uint32_t low, uint32_t high) { return static_cast<uint64_t>(high) << 32 | low; }
constexpr uint32_t flagBit(const HwlMemRef& r) { return (r.flags & 1) << 1; }

// The low entry (with RELOC_HAS_HIGH in wide mode) and, in wide mode, the companion of the high dword.
void relocWithHigh(HwlCmdBuf* buf, const HwlMemRef& ref, uint32_t lowKind, uint32_t highKind, const uint32_t* lo,
                   const uint32_t* hi) {
    if (!buf->wideRelocs) {
        hwlCmdBufPutReloc(buf, lowKind, ref.allocation, lo32(ref.offset), lo);
        return;
    }
    hwlCmdBufPutReloc(buf, lowKind | RELOC_HAS_HIGH, ref.allocation, lo32(ref.offset), lo);
    hwlCmdBufPutReloc(buf, highKind, ref.allocation, hi32(ref.offset), hi);
}

HwlCmdBuf* mainBuffer(HwlContext* context) {
    assert(context->cmdBuf && "memory copy on a context without an attached buffer");
    return context->cmdBuf;
}

HwlCmdBuf* dmaBuffer(HwlContext* context) {
    assert(context->dmaBuf && "DMA-engine copy on a context without an attached DMA buffer");
    return context->dmaBuf;
}

// CP_DMA chunks in groups of at most 256; `maxChunk` bytes each, `dwordCount` selects the count form.
void cpDmaCopy(HwlContext* context, uint64_t size, HwlMemRef src, HwlMemRef dst, uint32_t maxChunk,
               bool dwordCount) {
    HwlCmdBuf* buf = mainBuffer(context);
    const uint32_t f = flagBit(src), g = flagBit(dst);
    uint32_t command = dwordCount ? 0 : kCpDmaCommand;
    while (size != 0) {
        hwlCmdBufOpenGroup(buf);
        for (uint32_t n = 0; n < HWL_COPY_PACKETS_PER_GROUP && size != 0; ++n) {
            const uint32_t chunk = size < maxChunk + 1ull ? static_cast<uint32_t>(size) : maxChunk;
            hwlCmdBufReserve(buf, kChunkBytes);
            const uint64_t from = hwlMemRefAddress(src), to = hwlMemRefAddress(dst);
            command = (command & ~kCountBits) | ((dwordCount ? chunk / 4 : chunk) & kCountBits);
            uint32_t* w = buf->write;
            w[0] = pm4Type3Header(PM4_PRED_EXEC, 1);
            w[1] = context->deviceMask << 24 | kPredCpDma;
            w[2] = pm4Type3Header(PM4_CP_DMA, 5);
            w[3] = lo32(from);
            w[4] = hi32(from) | (dwordCount ? kCpDmaDwordsSourceHigh : kCpDmaSourceHigh);
            w[5] = lo32(to);
            w[6] = hi32(to);
            w[7] = command;
            buf->write = w + 8;
            relocWithHigh(buf, src, kCpDmaSourceKind | f, HWL_RELOC_HIGH_CP_DMA << 24 | f | 0x10400, w + 3, w + 4);
            relocWithHigh(buf, dst, kCpDmaDestinationKind | g, HWL_RELOC_HIGH_CP_DMA << 24 | g | 0x14C00, w + 5,
                          w + 6);
            src.offset += chunk;
            dst.offset += chunk;
            size -= chunk;
        }
        hwlCmdBufCloseGroup(buf);
    }
    context->copyPending = 1;
}

// Chips without the CP_DMA packet program the copy through config registers 0x180-0x182.
void registerCopy(HwlContext* context, uint64_t size, HwlMemRef src, HwlMemRef dst) {
    HwlCmdBuf* buf = mainBuffer(context);
    hwlCmdBufOpenGroup(buf);
    hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, kRegCopyClear, 0);
    uint32_t command = kCpDmaCommand;
    while (size != 0) {
        const uint32_t chunk = size < HWL_CP_DMA_MAX_CHUNK + 1ull ? static_cast<uint32_t>(size) : HWL_CP_DMA_MAX_CHUNK;
        hwlCmdBufReserve(buf, kChunkBytes);
        command = (command & ~kCountBits) | chunk;
        uint32_t* w = buf->write;
        w[0] = pm4Type3Header(PM4_PRED_EXEC, 1);
        w[1] = context->deviceMask << 24 | kPredRegisterCopy;
        w[2] = pm4Type3Header(PM4_SET_CONFIG_REG, 4);
        w[3] = kRegCopyFirst;
        w[4] = lo32(hwlMemRefAddress(src));
        w[5] = lo32(hwlMemRefAddress(dst));
        w[6] = command;
        buf->write = w + 7;
        // The registers take no high address dword, so no companion entries either.
        hwlCmdBufPutReloc(buf, kCpDmaSourceKind | flagBit(src), src.allocation, lo32(src.offset), w + 4);
        hwlCmdBufPutReloc(buf, kCpDmaDestinationKind | flagBit(dst), dst.allocation, lo32(dst.offset), w + 5);
        src.offset += chunk;
        dst.offset += chunk;
        size -= chunk;
    }
    hwlCmdBufCloseGroup(buf);
    context->copyPending = 1;
}

// A DMA buffer last used under another device mask is submitted before this context writes into it.
void claimDmaBuffer(HwlContext* context, HwlCmdBuf* buf) {
    hwlCmdBufOpenGroup(buf);
    if (buf->gpuMask != context->deviceMask && buf->write != buf->begin && buf->submitCallback) {
        const int32_t nesting = buf->nesting;
        hwlCmdBufFlush(buf);
        buf->nesting = nesting;
    }
    buf->gpuMask = context->deviceMask;
    hwlCmdBufCloseGroup(buf);
}

enum class LinearForm { Narrow, Wide, VariantX };

void dmaLinearCopy(HwlContext* context, uint64_t size, HwlMemRef src, HwlMemRef dst, LinearForm form) {
    HwlCmdBuf* buf = dmaBuffer(context);
    if (form != LinearForm::VariantX) claimDmaBuffer(context, buf);
    const uint32_t f = flagBit(src), g = flagBit(dst);
    const uint32_t dstKind = (g >> 1 | 0x2A800600) << 1, srcKind = (f >> 1 | 0x2A000600) << 1;
    const uint32_t dstHigh = form == LinearForm::Wide ? HWL_RELOC_HIGH_DMA_DESTINATION << 24 | g | kDmaAccess
                                                      : (g >> 1 | 0x3A000600) << 1;
    const uint32_t srcHigh = form == LinearForm::Wide ? HWL_RELOC_HIGH_DMA_SOURCE << 24 | f | kDmaAccess
                                                      : (f >> 1 | 0x39800600) << 1;
    const uint32_t words = form == LinearForm::Narrow ? DMA_COPY_NARROW_DWORDS : DMA_COPY_WIDE_DWORDS;
    uint64_t count = size / 4;
    while (count != 0) {
        hwlCmdBufOpenGroup(buf);
        for (uint32_t p = 0; p < HWL_COPY_PACKETS_PER_GROUP && count != 0; ++p) {
            const uint32_t n = count < DMA_COPY_MAX_DWORDS ? static_cast<uint32_t>(count) : DMA_COPY_MAX_DWORDS;
            hwlCmdBufReserve(buf, words * 4);
            const uint64_t from = hwlMemRefAddress(src), to = hwlMemRefAddress(dst);
            uint32_t* w = buf->write;
            w[0] = DMA_PACKET_COPY | n;
            w[1] = lo32(to);
            w[2] = lo32(from);
            if (form == LinearForm::Narrow) {
                w[3] = 0;
                // The packet has no high dwords: wide mode only marks the entries.
                const uint32_t wide = buf->wideRelocs ? RELOC_HAS_HIGH : 0;
                hwlCmdBufPutReloc(buf, dstKind | wide, dst.allocation, lo32(dst.offset), w + 1);
                hwlCmdBufPutReloc(buf, srcKind | wide, src.allocation, lo32(src.offset), w + 2);
            } else {
                w[3] = hi32(to);
                w[4] = hi32(from);
                relocWithHigh(buf, dst, dstKind, dstHigh, w + 1, w + 3);
                relocWithHigh(buf, src, srcKind, srcHigh, w + 2, w + 4);
            }
            buf->write = w + words;
            src.offset += 4ull * n;
            dst.offset += 4ull * n;
            count -= n;
        }
        hwlCmdBufCloseGroup(buf);
    }
}

// Submits the DMA buffer before a tiled packet when fewer than 7 dwords or 3 relocation entries
// remain below its limits.
void tiledPacketRoom(HwlCmdBuf* buf) {
    const bool commandsShort = buf->limit - buf->write < static_cast<ptrdiff_t>(DMA_COPY_TILED_DWORDS);
    const bool relocsShort = buf->relocBegin && buf->relocLimit - buf->relocWrite < 3;
    if (!(commandsShort || relocsShort) || buf->write == buf->begin || !buf->autoFlush || !buf->submitCallback)
        return;
    const int32_t nesting = buf->nesting;
    hwlCmdBufFlush(buf);
    buf->nesting = nesting;
}

void dmaTiledCopy(HwlContext* context, const HwlDmaSurface& tiled, const HwlDmaSurface& linear, bool fromTiled) {
    HwlCmdBuf* buf = dmaBuffer(context);
    assert(tiled.format < HWL_FORMAT_COUNT && context->formatTable && "format number of a tiled copy");
    const uint32_t bits = context->formatTable[tiled.format].bytesPerElement * 8;
    const uint32_t code = bits == 32 ? 2 : bits == 64 ? 3 : bits == 128 ? 4 : 0;
    // The engine moves only 32-, 64- and 128-bit elements; other sizes would give rows of no dwords.
    if (code == 0 || tiled.pitchElements == 0) return;
    const uint32_t perElement = 1u << (code - 2);
    const uint32_t rowDwords = tiled.pitchElements * perElement;
    const uint32_t linearRowBytes = linear.pitch * 4 * perElement;
    const uint64_t total = static_cast<uint64_t>(tiled.rows) * rowDwords;
    const bool samePitch = linear.pitch == linear.pitchElements && linear.pitch == tiled.pitch;
    const uint32_t rowsPerPacket = samePitch && rowDwords <= DMA_COPY_MAX_DWORDS ? DMA_COPY_MAX_DWORDS / rowDwords : 1;
    const uint64_t tiledAddress = hwlMemRefAddress(tiled.memory);
    const uint32_t tf = flagBit(tiled.memory), lf = flagBit(linear.memory);
    const uint32_t word1 = lo32(tiledAddress >> 8) | tiled.swizzle >> 8;
    const uint32_t word1Reloc = lo32(tiled.memory.offset >> 8) | tiled.swizzle >> 8;
    const uint32_t word2 = ((tiled.pitch / 8 - 1) & 0x3FF) | ((tiled.height - 1) & 0x1FFF) << 10 | code << 24 |
                           (tiled.tileMode & 0xF) << 27 | (fromTiled ? 1u : 0u) << 31;
    const uint32_t word3 = (tiled.pitch * tiled.height / 64 - 1) << 12;
    HwlMemRef lin = linear.memory;
    hwlCmdBufOpenGroup(buf);
    uint32_t row = 0;
    for (uint64_t remaining = total; remaining != 0;) {
        const uint64_t packetMax = static_cast<uint64_t>(rowsPerPacket) * rowDwords;
        const uint32_t dwords = static_cast<uint32_t>(remaining < packetMax ? remaining : packetMax);
        tiledPacketRoom(buf);
        const uint64_t linearAddress = hwlMemRefAddress(lin);
        uint32_t* w = buf->write;
        w[0] = DMA_PACKET_COPY_TILED | dwords;
        w[1] = word1;
        w[2] = word2;
        w[3] = word3;
        w[4] = (row & 0x1FFF) << 17;
        w[5] = lo32(linearAddress);
        w[6] = hi32(linearAddress);
        buf->write = w + DMA_COPY_TILED_DWORDS;
        hwlCmdBufPutReloc(buf, (tf >> 1 | 0x2B000600) << 1, tiled.memory.allocation, word1Reloc, w + 1);
        relocWithHigh(buf, lin, (lf >> 1 | 0x2B800600) << 1, HWL_RELOC_HIGH_DMA_LINEAR << 24 | lf | kDmaAccess, w + 5,
                      w + 6);
        lin.offset += static_cast<uint64_t>(rowsPerPacket) * linearRowBytes;
        row += rowsPerPacket;
        remaining -= dwords;
    }
    hwlCmdBufCloseGroup(buf);
}

}  // namespace

void hwlCopyMemory(HwlContext* context, uint32_t sizeLow, uint32_t sizeHigh, const HwlMemRef* source,
                   const HwlMemRef* destination) {
    if (context->cpDmaCopies)
        cpDmaCopy(context, size64(sizeLow, sizeHigh), *source, *destination, HWL_CP_DMA_MAX_CHUNK, false);
    else
        registerCopy(context, size64(sizeLow, sizeHigh), *source, *destination);
}

void hwlCopyMemoryDwords(HwlContext* context, uint32_t sizeLow, uint32_t sizeHigh, const HwlMemRef* source,
                         const HwlMemRef* destination) {
    cpDmaCopy(context, size64(sizeLow, sizeHigh), *source, *destination, HWL_CP_DMA_DWORDS_MAX_CHUNK, true);
}

void hwlDmaCopyLinear(HwlContext* context, uint32_t sizeLow, uint32_t sizeHigh, const HwlMemRef* source,
                      const HwlMemRef* destination) {
    dmaLinearCopy(context, size64(sizeLow, sizeHigh), *source, *destination, LinearForm::Narrow);
}

void hwlDmaCopyLinearWide(HwlContext* context, uint32_t sizeLow, uint32_t sizeHigh, const HwlMemRef* source,
                          const HwlMemRef* destination) {
    dmaLinearCopy(context, size64(sizeLow, sizeHigh), *source, *destination, LinearForm::Wide);
}

void hwlIxar3DmaCopyLinear(HwlContext* context, uint32_t sizeLow, uint32_t sizeHigh, const HwlMemRef* source,
                           const HwlMemRef* destination) {
    dmaLinearCopy(context, size64(sizeLow, sizeHigh), *source, *destination, LinearForm::VariantX);
}

void hwlDmaCopyToTiled(HwlContext* context, uint32_t, uint32_t, const HwlDmaSurface* source,
                       const HwlDmaSurface* destination) {
    dmaTiledCopy(context, *destination, *source, false);
}

void hwlDmaCopyFromTiled(HwlContext* context, uint32_t, uint32_t, const HwlDmaSurface* source,
                         const HwlDmaSurface* destination) {
    dmaTiledCopy(context, *source, *destination, true);
}
