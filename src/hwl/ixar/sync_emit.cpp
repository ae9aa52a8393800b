// The synchronisation forms and the display updates. One routine carries every form's steps; the
// entries are its instances with the form's decisions fixed, so the hot path tests constants.
#include "hwl/ixar/sync_emit.h"

#include <cassert>

#include "hwl/cmd_buf.h"
#include "hwl/ixar/cmd_buf_entries.h"
#include "hwl/ixar/dma_packet.h"
#include "hwl/ixar/dummy_draws.h"
#include "hwl/ixar/mem_copy.h"
#include "hwl/ixar/pm4.h"
#include "hwl/ixar/relocs.h"
#include "hwl/reloc.h"
#include "hwl/runtime_config.h"
#include "kmd/chip_type.h"

void (*hwlIxar3DummyTriangle)(HwlContext* context) = hwlIxar3EmitDummyTriangle;

namespace {

// Used as a template argument, so it has to remain a structural type: public, non-mutable members
// of simple types.
struct SyncForm {
    bool eventFlush;     // bits 0x3 write the cache-flush event (form F); else coherency bits (form C)
    bool optionM;        // coherency bit 24 sets bit 23 too
    bool optionT;        // bit 0x4000 alone draws the dummy triangle
    bool semaphoreOnly;  // the shader engine always waits for the DMA engine on a semaphore
    bool variantX;       // the dummy triangle is variant X's
};

// Indexed by HwlSyncFormId, so the rows must keep the order of that enum.
constexpr SyncForm kForms[SYNC_FORM_COUNT] = {
    {true, false, false, false, false},   // Y1
    {false, false, false, false, false},  // Y2
    {true, true, true, false, false},     // Y3
    {false, true, true, false, false},    // Y4
    {true, false, true, false, false},    // Y7
    {false, false, true, false, false},   // Y8
    {false, false, true, true, true},     // X
};

constexpr uint32_t kEventCacheFlush = 0x16;
constexpr uint32_t kCoherencyOfFlush = 0x2003FC0;
constexpr uint32_t kCoherencyBit20 = 0x100000, kCoherencyBit23 = 0x800000, kCoherencyBit24 = 0x1000000,
                   kCoherencyBit27 = 0x8000000, kCoherencyBit28 = 0x10000000;
// The exact complement of kCoherencyOfFlush; the two have to change together.
constexpr uint32_t kCoherencyAfterEvent = 0xFDFFC03F;  // bits 6-13 and 25 are the event's work
constexpr uint32_t kRegCoherency = 0x17C, kRegWaitIdle = 0x10;
constexpr uint32_t kWaitIdle = 0x8000;
// Slots lie at offsets 0 to 0x700. Stepping from 0x700 gives 0x800, and clearing that bit returns
// to 0.
constexpr uint32_t kSlotStep = 0x100, kSlotWrap = 0x800;
constexpr uint32_t kKindSemaphore = 0x40, kKindMemWrite = 0x41, kKindWait = 0x42, kKindDmaSemaphore = 0x52,
                   kKindDmaSemaphoreHigh = 0x76;
constexpr uint32_t kAccessRW = RELOC_READ | RELOC_WRITE;
constexpr uint32_t kWaitMemEqual = 0x115, kWaitMemEqualAfterWrite = 0x13, kWaitInterval = 10;
constexpr uint32_t kSemaphoreSignal = 0xE0000000, kSemaphoreWait = 0xC0000000;

constexpr uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
constexpr uint32_t hi32(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

// Stores the words and moves the write pointer once at the end. It does not check for room, so the
// space must be there beforehand.
void put(HwlCmdBuf* buf, std::initializer_list<uint32_t> words) {
    uint32_t* w = buf->write;
    for (uint32_t v : words) *w++ = v;
    buf->write = w;
}

void putType0(HwlCmdBuf* buf, uint32_t reg, uint32_t value) { put(buf, {pm4Type0Header(reg, 1), value}); }

// PM4_WAIT_REG_MEM on the dword at `ref` (address rounded down to 16 bytes).
void emitWaitMemory(HwlCmdBuf* buf, const HwlMemRef& ref, uint32_t function, uint32_t reference, uint32_t mask) {
    const uint64_t a = hwlMemRefAddress(ref);
    // Taken before the packet is written, so that w is its header and w + 2 and w + 3 are the low
    // and high address words to relocate.
    uint32_t* w = buf->write;
    put(buf, {pm4Type3Header(PM4_WAIT_REG_MEM, 6), function, lo32(a) & ~0xFu, hi32(a), reference, mask,
              kWaitInterval});
    hwlCmdBufRelocate(buf, ref, hwlRelocKindWord(kKindWait, 0, kAccessRW), w + 2, w + 3);
}

void emitMemSemaphore(HwlCmdBuf* buf, const HwlMemRef& ref, uint32_t select) {
    const uint64_t a = hwlMemRefAddress(ref);
    uint32_t* w = buf->write;
    // The last word holds address bits 32 to 39 next to `select`: address 0x1234567890 with select
    // 0xE0000000 gives 0xE0000012. The relocation is handed `select` too, because it covers the
    // same word.
    put(buf, {pm4Type3Header(PM4_MEM_SEMAPHORE, 2), lo32(a), (hi32(a) & 0xFF) | select});
    hwlCmdBufRelocate(buf, ref, hwlRelocKindWord(kKindSemaphore, 0, kAccessRW), w + 1, w + 2, select);
}

// A DMA semaphore packet (signal or wait) on the DMA buffer, inside the caller's group there.
void emitDmaSemaphore(HwlCmdBuf* dma, const HwlMemRef& ref, uint32_t header) {
    hwlCmdBufReserve(dma, 3);
    const uint64_t a = hwlMemRefAddress(ref);
    uint32_t* w = dma->write;
    put(dma, {header, lo32(a), hi32(a)});
    // Bit 0 of the reference's flags moves to bit 1 of the relocation word.
    const uint32_t f = (ref.flags & 1) << 1;
    // With wide relocations each address half gets its own entry, and the low one is marked as
    // having a high partner. Otherwise only the low word is relocated, and the high word keeps the
    // value written above.
    if (dma->wideRelocs) {
        hwlCmdBufPutReloc(dma, hwlRelocKindWord(kKindDmaSemaphore, 0, kAccessRW) | f | RELOC_HAS_HIGH, ref.allocation,
                          lo32(ref.offset), w + 1);
        hwlCmdBufPutReloc(dma, hwlRelocKindWord(kKindDmaSemaphoreHigh, 0, kAccessRW) | f, ref.allocation,
                          hi32(ref.offset), w + 2);
    } else {
        hwlCmdBufPutReloc(dma, hwlRelocKindWord(kKindDmaSemaphore, 0, kAccessRW) | f, ref.allocation,
                          lo32(ref.offset), w + 1);
    }
}

// One instance per form, so that its decisions are constants.
template <SyncForm form>
void cacheFlush(HwlCmdBuf* buf, uint32_t flags) {
    // Collects the coherency bits for one register write. A barrier alone (0x400) sets bits 23, 24
    // and 27, which pull in bit 20, so k is 0x9900000.
    uint32_t k = 0;
    if (!form.eventFlush && (flags & HWL_SYNC_FLUSH)) k |= kCoherencyOfFlush;
    if (flags & (0x10 | HWL_SYNC_BARRIER)) k |= kCoherencyBit23;
    if (flags & (HWL_SYNC_BARRIER | 0x1000)) k |= kCoherencyBit24;
    if (flags & (HWL_SYNC_BARRIER | 0x800)) k |= kCoherencyBit27;
    if (flags & 0x2000) k |= kCoherencyBit28;
    if (form.optionM && (k & kCoherencyBit24)) k |= kCoherencyBit23;
    if (k & (kCoherencyBit23 | kCoherencyBit24 | kCoherencyBit27)) k |= kCoherencyBit20;
    // The event takes over the flush bits, so they leave k. With flags 0x7 in form Y2, k starts as
    // 0x2003FC0, the event is written, k becomes 0 and no coherency write follows.
    if ((form.eventFlush && (flags & HWL_SYNC_FLUSH)) || (flags & HWL_SYNC_FLUSH_EVENT)) {
        put(buf, {pm4Type3Header(PM4_EVENT_WRITE, 1), kEventCacheFlush});
        k &= kCoherencyAfterEvent;
    }
    if (k == 0) return;
    // One packet sets three consecutive registers from 0x17C: the collected bits, then 0xFFFFFFFF
    // and 0. The wait after it compares bit 31 of register 0x217F with zero, so it has to follow
    // this write.
    put(buf, {pm4Type3Header(PM4_SET_CONFIG_REG, 4), kRegCoherency, k, 0xFFFFFFFFu, 0});
    put(buf, {pm4Type3Header(PM4_WAIT_REG_MEM, 6), 3, 0x217F, 0, 0, 0x80000000u, kWaitInterval});
}

// The slot of the result block is copied from the marker, waited for, cleared and waited for again,
// so that everything before the barrier has landed; then the slot moves on (eight slots).
void resultBarrier(HwlContext* context, HwlCmdBuf* buf) {
    const uint32_t mask = context->deviceMask;
    // The mask is widened to 15 while the barrier is emitted and put back at the end; an early
    // return added in between would have to restore it.
    context->deviceMask = 15;
    HwlMemRef marker = context->resultBlock;
    marker.offset = HWL_RESULT_MARKER;
    // A copy by value, so the copy, both waits and the clear address the same slot even though the
    // context's offset moves on below.
    const HwlMemRef slot = context->resultBlock;
    hwlCopyMemory(context, 4, 0, &marker, &slot);
    // Waits for all ones, so the dword at the marker has to hold 0xFFFFFFFF.
    emitWaitMemory(buf, slot, kWaitMemEqual, 0xFFFFFFFFu, 0xFFFFFFFFu);
    const uint64_t a = hwlMemRefAddress(slot);
    uint32_t* w = buf->write;
    // Clearing the slot matters for its reuse eight barriers later: a leftover 0xFFFFFFFF would
    // satisfy that wait before the new copy has arrived.
    put(buf, {pm4Type3Header(PM4_MEM_WRITE, 4), lo32(a), hi32(a), 0, 0});
    hwlCmdBufRelocate(buf, slot, hwlRelocKindWord(kKindMemWrite, 0, kAccessRW), w + 1, w + 2);
    emitWaitMemory(buf, slot, kWaitMemEqualAfterWrite, 0, 0xFFFFFFFFu);
    context->resultBlock.offset = (static_cast<uint32_t>(context->resultBlock.offset) + kSlotStep) & ~kSlotWrap;
    // The pending work is now covered, so the next emitSync adds no barrier unless this is set
    // again or the force bit is passed.
    context->syncPending = 0;
    context->deviceMask = mask;
}

void shaderWaitsForDma(const SyncForm& form, HwlContext* context, HwlCmdBuf* buf) {
    HwlCmdBuf* dma = context->dmaBuf;
    assert(dma && "the shader engine waits for the DMA engine only with an attached DMA buffer");
    HwlMemRef ref = context->resultBlock;
    ref.offset = HWL_RESULT_DMA_FENCE_A;
    hwlCmdBufOpenGroup(dma);
    // The fence path is taken only if neither the form nor the runtime configuration asks for
    // semaphores.
    if (!form.semaphoreOnly && !(gslActiveConfig.cmdSyncFlags() & HWL_SYNC_CONFIG_SEMAPHORE)) {
        assert(context->dmaArg && "the DMA fence counter is attached with the DMA buffer");
        // Incremented before use, so each wait compares with a value that the previous fence did
        // not write. The DMA buffer writes v and the shader engine's buffer waits until the dword
        // equals it.
        const uint32_t v = ++*context->dmaArg;
        hwlDmaEmitFence(dma, &ref, v);
        // Predicates the wait on the DMA buffer's GPUs. The 7 is the size of the wait packet in
        // dwords, a header and six words, and must follow any change to emitWaitMemory.
        put(buf, {pm4Type3Header(PM4_PRED_EXEC, 1), (dma->gpuMask & 0xF) << 24 | 7});
        emitWaitMemory(buf, ref, kWaitMemEqual, v, 0xFFFFFFFFu);
    } else {
        emitDmaSemaphore(dma, ref, DMA_PACKET_SEMAPHORE_SIGNAL);
        emitMemSemaphore(buf, ref, kSemaphoreSignal);
    }
    hwlCmdBufCloseGroup(dma);
}

void dmaWaitsForShader(HwlContext* context, HwlCmdBuf* buf) {
    HwlCmdBuf* dma = context->dmaBuf;
    assert(dma && "the DMA engine waits for the shader engine only with an attached DMA buffer");
    HwlMemRef ref = context->resultBlock;
    ref.offset = HWL_RESULT_DMA_SEMAPHORE;
    emitMemSemaphore(buf, ref, kSemaphoreWait);
    hwlCmdBufOpenGroup(dma);
    emitDmaSemaphore(dma, ref, DMA_PACKET_SEMAPHORE_WAIT);
    hwlCmdBufCloseGroup(dma);
}

template <SyncForm form>
void trailer(HwlCmdBuf* buf, uint32_t flags) {
    // Event-flush forms also react to bits 0x3. For flags 0x3 they write the idle wait here, while
    // the coherency forms return at once.
    const uint32_t waitBits = form.eventFlush ? 0x8F : 0x8C;
    const uint32_t trailerBits = form.eventFlush ? 0x1000F : 0x1000C;
    if (!(flags & waitBits) && !(flags & trailerBits)) return;
    // Flag 0x10000 alone passes the test above without matching waitBits, so the register is then
    // written as 0 before the trailer B writes.
    hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, kRegWaitIdle, (flags & waitBits) ? kWaitIdle : 0);
    if (flags & HWL_SYNC_TRAILER_A) {
        hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, 0x12, 1);
        hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, 0x13, 1);
        hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, 0x11, 0x194D);
        putType0(buf, 0x194D, 0x10);
    }
    if (flags & HWL_SYNC_TRAILER_B) {
        putType0(buf, 0x2012, 4);
        putType0(buf, 0x2013, 4);
        putType0(buf, 0x2011, 0x31851);
    }
}

template <HwlSyncFormId F>
void emitSync(HwlContext* context, uint32_t flags) {
    constexpr SyncForm form = kForms[F];
    HwlCmdBuf* buf = context->cmdBuf;
    assert(buf && "synchronisation on a context without an attached buffer");
    hwlCmdBufOpenGroup(buf);
    // A caller's barrier bit is dropped: the barrier depends only on syncPending and the force
    // bit, and 0x400 then carries that decision through the steps below.
    flags &= ~HWL_SYNC_BARRIER;
    if (context->syncPending || (flags & HWL_SYNC_FORCE_BARRIER)) flags |= HWL_SYNC_BARRIER;
    // 0x3C1F is the union of the bits cacheFlush tests: 0 to 4 and 10 to 13. A new flag tested
    // there has to be added here as well.
    if (flags & 0x3C1F) cacheFlush<form>(buf, flags);
    const uint32_t lowBits = form.eventFlush ? 0xF : 0xC;
    // The triangle is drawn only if no flush or barrier goes with it. Flags 0x4001 draw in form
    // Y4, whose lowBits are 0xC, but not in Y3, where bit 0 counts as a flush.
    if (form.optionT && (flags & (HWL_SYNC_DUMMY_DRAW | lowBits | HWL_SYNC_BARRIER)) == HWL_SYNC_DUMMY_DRAW) {
        if (form.variantX) {
            if (hwlIxar3DummyTriangle) hwlIxar3DummyTriangle(context);
        } else {
            hwlIxar12EmitDummyTriangle(context);
        }
    }
    // The barrier follows the flush so that its copy and waits are queued behind it; the
    // cross-engine waits come after both.
    if (flags & HWL_SYNC_BARRIER) resultBarrier(context, buf);
    if (flags & HWL_SYNC_SHADER_WAITS_DMA) shaderWaitsForDma(form, context, buf);
    if (flags & HWL_SYNC_DMA_WAITS_SHADER) dmaWaitsForShader(context, buf);
    trailer<form>(buf, flags);
    hwlCmdBufCloseGroup(buf);
}

constexpr uint32_t kHeadRegisterStep = 0x200;
constexpr uint32_t kPlaceholder = 0x1337F44D;
// The placeholder takes 4 dwords, the predicate 2 and the two register writes 4. The sum is stored
// in the stream, so it has to match the packets emitted per head.
constexpr uint32_t kHeadBlockDwords = 10;  // placeholder, predicate, two type-0 writes

// Entries 19 and 20: the lock writes (entry 19 only) and the display address of each selected head.
template <HwlSyncFormId F, bool A>
void displayUpdate(HwlContext* context, const HwlMemRef* surface, uint32_t heads, uint32_t mode) {
    HwlCmdBuf* buf = context->cmdBuf;
    assert(buf && "display update on a context without an attached buffer");
    hwlCmdBufOpenGroup(buf);
    // emitSync opens a group of its own inside this one, so groups have to nest. Bit 0 of 0x101
    // requests the flush, done by event or coherency bits depending on the form.
    emitSync<F>(context, 0x101);
    if (A) {
        put(buf, {pm4Type3Header(PM4_PRED_EXEC, 1), context->deviceMask << 24 | 2});
        // Mode 1 writes 0 and any other mode writes 1.
        if (heads & 1) putType0(buf, 0x1852, mode != 1);
        if (heads & 2) putType0(buf, 0x1852 + kHeadRegisterStep, mode != 1);
    }
    // A null surface skips the address writes, leaving the synchronisation and, for entry 19, the
    // lock writes.
    if (surface) {
        const uint64_t a = hwlMemRefAddress(*surface);
        const uint32_t highReg = A ? 0x1845 : 0x1865, lowReg = A ? 0x1844 : 0x1864;
        for (uint32_t head = 0; head < 2; ++head) {
            if (!(heads & (1u << head))) continue;
            const uint32_t step = head * kHeadRegisterStep;
            put(buf, {pm4Type3Header(PM4_NOP, 3), kPlaceholder, kHeadBlockDwords, 0});
            // The count of 4 covers the two register writes that follow, at two dwords each.
            put(buf, {pm4Type3Header(PM4_PRED_EXEC, 1), context->deviceMask << 24 | 4});
            // Taken after the predicate, so w + 1 is the high address value and w + 3 the low one,
            // the two words the relocation pair refers to.
            uint32_t* w = buf->write;
            putType0(buf, highReg + step, hi32(a) & 0xFF);
            putType0(buf, lowReg + step, lo32(a));
            hwlCmdBufRelocPair(buf, surface->allocation, hwlRelocKindWord(0x04, 0, RELOC_READ) | RELOC_MEM_FLAG,
                               lo32(a), w + 3, hi32(a) & 0xFF, w + 1);
        }
    }
    hwlCmdBufCloseGroup(buf);
}

template <HwlSyncFormId F>
void displayUpdateA(HwlContext* context, const HwlMemRef* surface, uint32_t, uint32_t heads, uint32_t mode) {
    displayUpdate<F, true>(context, surface, heads, mode);
}
// The last parameter is there only to match the HwlSyncFuncs signature; the false instance does
// not read a mode, so 0 is passed.
template <HwlSyncFormId F>
void displayUpdateB(HwlContext* context, const HwlMemRef* surface, uint32_t, uint32_t heads, uint32_t) {
    displayUpdate<F, false>(context, surface, heads, 0);
}

template <HwlSyncFormId F>
constexpr HwlSyncFuncs formFuncs() {
    return {emitSync<F>, displayUpdateA<F>, displayUpdateB<F>};
}

// Writes 0x203 with the given z-order bits, waiting for idle first when they change.
void writeZOrder(HwlContext* context, HwlCmdBuf* buf, uint32_t value) {
    hwlCmdBufOpenGroup(buf);
    // Only bits 0x30 are tracked, so a change in other bits of `value` is written without waiting
    // for idle.
    if (context->zOrderWritten != (value & 0x30)) hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, kRegWaitIdle, kWaitIdle);
    hwlEmitShadowedContextReg(context, 0x203, value);
    context->zOrderWritten = value & 0x30;
    hwlCmdBufCloseGroup(buf);
}

}  // namespace

// Indexed by HwlSyncFormId like kForms, so the entries must follow the enum's order.
const HwlSyncFuncs hwlSyncForms[SYNC_FORM_COUNT] = {
    formFuncs<SYNC_FORM_Y1>(), formFuncs<SYNC_FORM_Y2>(), formFuncs<SYNC_FORM_Y3>(), formFuncs<SYNC_FORM_Y4>(),
    formFuncs<SYNC_FORM_Y7>(), formFuncs<SYNC_FORM_Y8>(), formFuncs<SYNC_FORM_X>(),
};

void hwlIxar12EmitDummyTriangle(HwlContext* context) {
    constexpr uint32_t kIndexType = 1, kDrawWord = 1, kInstances = 1;
    HwlCmdBuf* buf = context->cmdBuf;
    // With z-order bits 0x10 in shaderDepthCtl, this write and the restoring one at the end each
    // change the bits and wait for idle; with the bits already clear, neither waits.
    writeZOrder(context, buf, context->shaderDepthCtl & ~0x30u);
    hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, 0x256, 4);
    put(buf, {pm4Type3Header(PM4_INDEX_TYPE, 1), kIndexType});
    put(buf, {pm4Type3Header(PM4_NUM_INSTANCES, 1), kInstances});
    // Five words: the index count, the draw word and three indices. All indices are 0, so the
    // corners coincide and the triangle covers no area.
    put(buf, {pm4Type3Header(PM4_DRAW_INDEX_IMMD, 5), 3, kDrawWord, 0, 0, 0});
    // Only 0x203 is put back. Register 0x256, the index type and the instance count keep the
    // values set here, so later draws have to set their own.
    writeZOrder(context, buf, context->shaderDepthCtl);
}

// The revision matters only for 1A and 1B, and dummyDrawFlag only for 1E. On 1B, revision 21 gives
// Y7 and revision 22 gives Y8.
void hwlIxarSyncForms(uint32_t chipType, uint32_t revision, bool dummyDrawFlag, HwlSyncFormId* entry18,
                      HwlSyncFormId* companions) {
    HwlSyncFormId f = SYNC_FORM_Y1;
    switch (chipType) {
    case CHIP_IXAR_1A: f = revision < 2 ? SYNC_FORM_Y1 : SYNC_FORM_Y2; break;
    case CHIP_IXAR_1B: f = revision < 22 ? SYNC_FORM_Y7 : SYNC_FORM_Y8; break;
    case CHIP_IXAR_1C:
    case CHIP_IXAR_1D: f = SYNC_FORM_Y3; break;
    case CHIP_IXAR_1E: f = dummyDrawFlag ? SYNC_FORM_Y8 : SYNC_FORM_Y2; break;
    case CHIP_IXAR_2A:
    case CHIP_IXAR_2B: f = SYNC_FORM_Y8; break;
    case CHIP_IXAR_2C: f = SYNC_FORM_Y4; break;
    case CHIP_IXAR_3A:
    case CHIP_IXAR_3B: f = SYNC_FORM_X; break;
    // Where asserts are compiled out, an unlisted chip type ends up with the initial form, Y1.
    default: assert(false && "synchronisation form of an IXAR-class chip type"); break;
    }
    *entry18 = f;
    // Chip type 13 has no tune, so its companions keep the first form.
    *companions = chipType == CHIP_IXAR_1A ? SYNC_FORM_Y1 : f;
}

void hwlIxarInstallSyncFuncs(HwlFuncTable* table, uint32_t chipType, uint32_t revision, bool dummyDrawFlag) {
    HwlSyncFormId entry18 = SYNC_FORM_Y1, companions = SYNC_FORM_Y1;
    hwlIxarSyncForms(chipType, revision, dummyDrawFlag, &entry18, &companions);
    table->cmdBuf.hwlEmitSync = hwlSyncForms[entry18].sync;
    table->cmdBuf.hwlEmitDisplayUpdateA = hwlSyncForms[companions].displayUpdateA;
    table->cmdBuf.hwlEmitDisplayUpdateB = hwlSyncForms[companions].displayUpdateB;
    // The detach takes the companions' form, which can differ from entry 18: on 1A with revision
    // 2, entry 18 is Y2 while the detach and the display updates use Y1.
    hwlIxarDetachSync = hwlSyncForms[companions].sync;
}
