// OBEL-class occlusion queries and sync-buffer sizes. The pass counter is kept per memory channel:
// the end of a query makes each active channel store its count into its own 16-byte entry of the
// result block, and the result is the sum of the entries.
#include <cstring>

#include "hwl/obel/cmd_buf_entries.h"
#include "hwl/obel/render_setters.h"
#include "hwl/obel/render_state.h"

namespace {

constexpr uint32_t kRegCountReset = 0x13D6;
constexpr uint32_t kRegChannelSelect = 0x10B2;
constexpr uint32_t kRegChannelSelectAlt = 0x12FA;
constexpr uint32_t kRegCountStore = 0x13D7;
constexpr uint32_t kRegShaderDepth = 0x13C5;
constexpr uint32_t kEntryBytes = 16;

HwlQueryRecord* record(void* query) { return static_cast<HwlQueryRecord*>(query); }

uint32_t* entryWord(const HwlQueryRecord* q, uint32_t slot, uint32_t channels, uint32_t p) {
    return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(q->cpuAddress) + (slot * channels + p) * kEntryBytes);
}

// The predicated run of (select = 1 << p, store address a + 16p) per channel, then select all.
void putCounterStores(ObelContext* c, HwlCmdBuf* buf, const HwlQueryRecord* q, uint32_t selectReg) {
    const uint32_t n = c->activeChannels;
    const uint32_t a = static_cast<uint32_t>(hwlMemRefAddress(q->memory)) + q->slot * n * kEntryBytes;
    uint32_t* w = buf->write;
    w[0] = OBEL_PRED_HEADER;
    w[1] = c->deviceMask << 24 | 4 * n;
    buf->write = w + 2;
    for (uint32_t p = 0; p < n; ++p) {
        hwlObelPutReg(buf, selectReg, 1u << p);
        const uint32_t address = a + kEntryBytes * p;
        hwlObelPutReg(buf, kRegCountStore, address);
        hwlCmdBufPutReloc(buf, OBEL_RELOC_QUERY, q->memory.allocation, address, buf->write - 1);
    }
    hwlObelPutReg(buf, selectReg, (1u << n) - 1);
}

}  // namespace

uint32_t hwlObelQueryGetResultSize(HwlContext* context, uint32_t count, uint32_t* size, uint32_t* alignment) {
    *size = count * hwlObelContext(context)->activeChannels * kEntryBytes;
    *alignment = kEntryBytes;
    return 0;
}

void hwlObelQueryBegin(HwlContext* context, void* query, uint32_t slot, uint32_t, const void*) {
    ObelContext* c = hwlObelContext(context);
    record(query)->slot = slot;
    record(query)->ended = 0;
    HwlCmdBuf* buf = hwlObelOpen(c);
    hwlObelPutReg(buf, kRegCountReset, 0);
    hwlObelClose(buf);
}

void hwlObelQueryEnd(HwlContext* context, void* query, uint32_t, const void*) {
    ObelContext* c = hwlObelContext(context);
    HwlQueryRecord* q = record(query);
    const uint32_t n = c->activeChannels;
    q->ended = 1;
    // Unwritten entries read as all ones until the GPU stores the counts.
    for (uint32_t p = 0; p < n; ++p) *entryWord(q, q->slot, n, p) = 0xFFFFFFFF;
    HwlCmdBuf* buf = hwlObelOpen(c);
    if (n == c->channelCount) {
        putCounterStores(c, buf, q, kRegChannelSelect);
    } else {
        // With channels switched off the alternative select is used, with shader depth control off.
        uint32_t& shadow = hwlObelShadowWord(c, kRegShaderDepth);
        const uint32_t saved = shadow;
        shadow = 0;
        hwlObelPutReg(buf, kRegShaderDepth, 0);
        hwlObelPutReg(buf, kRegShaderDepth, 0);
        putCounterStores(c, buf, q, kRegChannelSelectAlt);
        shadow = saved;
        hwlObelPutReg(buf, kRegShaderDepth, saved);
        hwlObelPutReg(buf, kRegShaderDepth, saved);
    }
    hwlObelClose(buf);
}

uint64_t hwlObelQueryGetResult(HwlContext* context, void* query, uint32_t slot) {
    const HwlQueryRecord* q = record(query);
    const uint32_t n = hwlObelContext(context)->activeChannels;
    uint32_t sum = 0;
    for (uint32_t p = 0; p < n; ++p) sum += *entryWord(q, slot, n, p);
    return sum;
}

uint32_t hwlObelSyncGetBufferSize(HwlContext*, uint32_t count, uint32_t* size, uint32_t* alignment, uint32_t* word3,
                                  uint32_t* word4) {
    *size = count * 16;
    *alignment = 16;
    *word3 = 16;
    *word4 = 2;
    return 0;
}
