/*
 * Runs one queued DMA stream against simulated GPU memory, packet by packet. RunDmaEngine sizes
 * each packet from its header, checks that it fits in the stream, then does writes, fences and
 * semaphores itself and hands copies to Copy, which passes tiled ones on to TiledCopy. DmaWalk
 * carries the context, the queue item and the current header's index through these helpers, so an
 * error names the right dword. The item's position is what lasts between runs: an unmet wait
 * leaves it on the wait packet, while an error or the end of the stream moves it past the last
 * dword.
 */
#include "sim/dma_engine.h"

#include "hwl/ixar/dma_packet.h"
#include "hwl/ixar/surface_addr.h"

namespace sim {

namespace {

struct DmaWalk {
    SimContext& c;
    QueueItem& item;
    uint32_t header = 0;

    // The result is false in every case, so callers can return it directly or chain it after a
    // failed access with ||. The message uses `header`, which the walk must set before it handles
    // a packet.
    bool Fail(const std::string& what) {
        ReportError(item.submission, c.gpu, header, what + " at dword " + std::to_string(header));
        return false;
    }
    bool NoMemory(const char* packet, uint64_t address, uint64_t bytes) {
        return Fail(std::string(packet) + " reaches " + std::to_string(bytes) + " bytes at " + HexText(address) +
                    ", which is no GPU memory");
    }
};

// Dwords after the header of a packet with header h; 0 for a command the engine does not know.
uint32_t PacketDwords(uint32_t h, bool wide) {
    switch (dmaCommand(h)) {
    case DMA_CMD_WRITE: return 2 + (h & DMA_COUNT_MASK);
    case DMA_CMD_COPY:
        if (h & DMA_COPY_TILED_BIT) return DMA_COPY_TILED_DWORDS - 1;
        return (wide ? DMA_COPY_WIDE_DWORDS : DMA_COPY_NARROW_DWORDS) - 1;
    case DMA_CMD_SEMAPHORE: return 2;
    case DMA_CMD_FENCE: return 3;
    default: return 0;
    }
}

// The tiling configuration the layer laid its surfaces out with: the device's own pipes and banks.
const HwlTilingConfig* TilingConfig() {
    // A nonzero pipe count in the first configuration selects it; otherwise the second one
    // applies.
    return hwlIxar12TilingConfig.pipes ? &hwlIxar12TilingConfig : &hwlIxar3TilingConfig;
}

// A tiled copy packet: whole rows of the tiled surface, element by element between its tiled
// addresses (by the layer's own surface addressing) and the packed rows of the linear side.
bool TiledCopy(DmaWalk& w, uint32_t h, const uint32_t* b) {
    const uint32_t code = b[1] >> 24 & 7;
    if (code < 2 || code > 4) return w.Fail("tiled DMA copy with element size code " + std::to_string(code));
    // Codes 2, 3 and 4 give elements of 4, 8 and 16 bytes: code 3 is 4 << 1 = 8.
    const uint32_t bytes = 4u << (code - 2);
    // The field holds the pitch in groups of 8 elements, less one: 31 means 256 elements.
    const uint32_t pitch = ((b[1] & 0x3FF) + 1) * 8;
    const uint32_t height = (b[1] >> 10 & 0x1FFF) + 1;
    const uint32_t tileMode = b[1] >> 27 & 0xF;
    const bool fromTiled = (b[1] >> 31) != 0;
    const uint32_t firstRow = b[3] >> 17 & 0x1FFF;
    const uint64_t tiledAddress = uint64_t{b[0]} << 8;
    const uint64_t linear = PacketAddress(b[4], b[5]);
    // The header counts dwords, not elements: 64 dwords of 8-byte elements are 32 elements.
    const uint64_t elements = uint64_t{h & DMA_COUNT_MASK} * 4 / bytes;
    HwlSurfaceDesc desc;
    hwlSurfaceDescInit(&desc);
    hwlChooseTileMode(&desc, TilingConfig(), static_cast<int32_t>(bytes * 8), static_cast<int32_t>(pitch),
                      static_cast<int32_t>(height), 1, 1, tileMode, false);
    hwlSurfaceSetBase(&desc, static_cast<uint32_t>(tiledAddress >> 8));
    for (uint64_t i = 0; i < elements; ++i) {
        // With a pitch of 256, element 300 is x 44 in the row after firstRow. The linear side has
        // no gaps between rows, so its offset is just i * bytes.
        const uint32_t row = firstRow + static_cast<uint32_t>(i / pitch);
        const uint32_t x = static_cast<uint32_t>(i % pitch);
        const uint64_t packed = hwlSurfaceAddrFromCoord(&desc, static_cast<int32_t>(row), x, 0, 0, 0, 0);
        if (packed == HWL_ADDR_INVALID) return w.Fail("tiled DMA copy of a layout without addressing");
        const uint64_t tiled = hwlPackedByteAddr(packed);
        const uint64_t lin = linear + i * bytes;
        const bool ok = fromTiled ? GpuCopy(lin, tiled, bytes) : GpuCopy(tiled, lin, bytes);
        // Elements copied before the failing one stay written.
        if (!ok)
            return w.Fail("tiled DMA copy element (" + std::to_string(x) + ", " + std::to_string(row) + ") at " +
                          HexText(tiled) + " or " + HexText(lin) + " leaves GPU memory");
    }
    return true;
}

bool Copy(DmaWalk& w, uint32_t h, const uint32_t* b) {
    if (h & DMA_COPY_TILED_BIT) return TiledCopy(w, h, b);
    const uint32_t bytes = (h & DMA_COUNT_MASK) * 4;
    uint64_t destination = 0, source = 0;
    if (w.c.dmaWide) {
        destination = PacketAddress(b[0], b[2]);
        source = PacketAddress(b[1], b[3]);
    } else {
        // Here one dword serves both addresses: the source's high part sits 16 bits above the
        // destination's.
        destination = PacketAddress(b[0], b[2]);
        source = PacketAddress(b[1], b[2] >> 16);
    }
    if (GpuCopy(destination, source, bytes)) return true;
    return w.Fail("DMA copy of " + std::to_string(bytes) + " bytes from " + HexText(source) + " to " +
                  HexText(destination) + " leaves GPU memory");
}

}  // namespace

EngineRun RunDmaEngine(SimContext& c, QueueItem& item) {
    const std::vector<uint32_t>& words = WorkOf(item.submission).patched;
    const uint32_t count = static_cast<uint32_t>(words.size());
    DmaWalk w{c, item};
    uint32_t pos = item.position;
    while (pos < count) {
        if (!GpuYield()) return EngineRun::kBlocked;  // abandoned: nothing more of it runs
        w.header = pos;
        const uint32_t h = words[pos];
        const uint32_t n = PacketDwords(h, c.dmaWide);
        bool ok = true, blocked = false;
        // A packet of unknown length cannot be stepped over, so the walk has to end here.
        if (n == 0) {
            ok = w.Fail("unknown DMA command " + std::to_string(dmaCommand(h)) + " in header " + HexText(h));
        } else if (n > count - pos - 1) {
            ok = w.Fail("DMA packet " + HexText(h) + " runs past the end of the stream");
        } else {
            const uint32_t* b = &words[pos + 1];
            const uint64_t address = PacketAddress(b[0], b[1]);
            switch (dmaCommand(h)) {
            case DMA_CMD_WRITE:
                // The low two address bits are dropped, so the write starts on a dword boundary.
                ok = GpuWrite(address & ~3ull, b + 2, 4 * (h & DMA_COUNT_MASK)) ||
                     w.NoMemory("DMA write", address, 4ull * (h & DMA_COUNT_MASK));
                break;
            case DMA_CMD_COPY:
                ok = Copy(w, h, b);
                break;
            case DMA_CMD_FENCE:
                ok = GpuWrite(address & ~3ull, &b[2], 4) || w.NoMemory("DMA fence", address, 4);
                break;
            case DMA_CMD_SEMAPHORE:
                if (h & DMA_SEMAPHORE_SIGNAL_BIT) {
                    ok = SemaphoreSignal(address & ~3ull) || w.NoMemory("DMA semaphore", address, 4);
                } else {
                    bool taken = false;
                    // A wait that is not met is no error: `ok` stays true and only `taken` is
                    // false.
                    ok = SemaphoreTryWait(address & ~3ull, &taken) || w.NoMemory("DMA semaphore", address, 4);
                    blocked = !taken;
                }
                break;
            }
        }
        if (!ok) {
            // Moving to the end drops the rest of the stream, so the item counts as finished and
            // is not retried.
            item.position = count;
            return EngineRun::kDone;
        }
        // With passWait set, an unmet wait is stepped over once; the flag is cleared below, so the
        // next unmet wait blocks again.
        if (blocked && !item.passWait) {
            item.position = pos;
            return EngineRun::kBlocked;
        }
        item.passWait = false;
        pos += 1 + n;
    }
    item.position = count;
    return EngineRun::kDone;
}

}  // namespace sim
