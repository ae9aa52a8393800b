// Synchronisation forms and display updates on a variant X context: cache flushes by form, the
// result-block barrier and its slots, the dummy draw, the cross-engine waits, the trailers, the lock
// and address writes of the display updates, and the choice of forms by chip type.
#include <gtest/gtest.h>

#include "hwl/ixar/sync_emit.h"
#include "ixar3_fixture.h"
#include "support/dma_decoder.h"

namespace {

// Runs entries of the form table against a live context and compares the packets they write,
// decoded to text, with expected lines. The fixture must create the context before it attaches the
// command buffer and result block, and each check decodes only from a mark taken just before the
// call. Pending work, the result-block offset and the fence word are state that one call leaves
// for the next, so tests set them explicitly. The last two tests cover which form a chip gets and
// how the chosen functions land in the function table.
class SyncEmit : public Ixar3Test {
protected:
    void SetUp() override {
        Ixar3Test::SetUp();
        // The fatal check ends the setup before the context is used below.
        ASSERT_NE(startAndCreate(), nullptr);
        hwlIxar3AttachCmdBuf(context, tb.buf, nullptr, nullptr, &resultBlock);
        context->cpDmaCopies = 1;
        // With pending work set, a form emits a barrier even for flags of 0; clearing it leaves
        // the packets to the flags alone.
        context->syncPending = 0;
        mark = tb.used();
    }
    // Moves the mark to the current end of the buffer first, so repeated calls in one test each
    // return only their own packets.
    std::vector<std::string> run(HwlSyncFormId form, uint32_t flags) {
        mark = tb.used();
        hwlSyncForms[form].sync(context, flags);
        return tb.decodeFrom(mark).lines();
    }

    // The 9 appears as a=0x9 in the decoded lines, and the third field is the address that all
    // result-block offsets are added to.
    HwlMemRef resultBlock{9, 0, 0x40000000ull, 0, 0, 0};
    TestBuffer tb;
    TestBuffer dma;
    uint32_t fenceWord = 0;
    size_t mark = 0;
};

const std::string kEvent = "PM4_EVENT_WRITE 0x16";
const std::string kWaitIdle = "PM4_SET_CONFIG_REG 0x2010=0x8000";
// Expected right after each write of registers 0x217C to 0x217E: it polls the next register,
// 0x217F, until the flush is done.
const std::string kCoherencyWait = "PM4_WAIT_REG_MEM 0x3 0x217F 0x0 0x0 0x80000000 0xA";

TEST_F(SyncEmit, FlagsGiveTheFormsFlushesAndTrailers) {
    // The same flag gives different packets by form: 0x1 is an event and idle wait on Y1 but a
    // coherency flush on Y2. Flags combine into one register write: 0x1 gives 0x2003FC0 and 0x1000
    // gives 0x1100000, so 0x1001 gives 0x3103FC0. Y4 adds 0x800000 to the 0x1000 case, giving
    // 0x1900000.
    struct Case {
        HwlSyncFormId form;
        uint32_t flags;
        std::vector<std::string> lines;
    } cases[] = {
        {SYNC_FORM_Y1, 0, {}},
        {SYNC_FORM_Y1, 0x1, {kEvent, kWaitIdle}},
        {SYNC_FORM_Y2, 0x1, {"PM4_SET_CONFIG_REG 0x217C=0x2003FC0 0x217D=0xFFFFFFFF 0x217E=0x0", kCoherencyWait}},
        {SYNC_FORM_Y2, 0x4, {kEvent, kWaitIdle}},
        {SYNC_FORM_Y2, 0x1001,
         {"PM4_SET_CONFIG_REG 0x217C=0x3103FC0 0x217D=0xFFFFFFFF 0x217E=0x0", kCoherencyWait}},
        {SYNC_FORM_Y2, 0x1000,
         {"PM4_SET_CONFIG_REG 0x217C=0x1100000 0x217D=0xFFFFFFFF 0x217E=0x0", kCoherencyWait}},
        {SYNC_FORM_Y4, 0x1000,
         {"PM4_SET_CONFIG_REG 0x217C=0x1900000 0x217D=0xFFFFFFFF 0x217E=0x0", kCoherencyWait}},
        {SYNC_FORM_Y8, 0x2000,
         {"PM4_SET_CONFIG_REG 0x217C=0x10000000 0x217D=0xFFFFFFFF 0x217E=0x0", kCoherencyWait}},
        {SYNC_FORM_Y8, 0x10000,
         {"PM4_SET_CONFIG_REG 0x2010=0x0", "PM4_TYPE0 0x2012=0x4", "PM4_TYPE0 0x2013=0x4", "PM4_TYPE0 0x2011=0x31851"}},
        {SYNC_FORM_Y1, 0x80,
         {kWaitIdle, "PM4_SET_CONFIG_REG 0x2012=0x1", "PM4_SET_CONFIG_REG 0x2013=0x1",
          "PM4_SET_CONFIG_REG 0x2011=0x194D", "PM4_TYPE0 0x194D=0x10"}},
        {SYNC_FORM_Y7, 0x4001, {kEvent, kWaitIdle}},
        {SYNC_FORM_Y1, 0x4000, {}},
    };
    // All cases write to the same command buffer and context, so they rely on no case leaving work
    // pending.
    for (const Case& c : cases) EXPECT_EQ(run(c.form, c.flags), c.lines) << c.form << " " << std::hex << c.flags;
}

TEST_F(SyncEmit, PendingWorkGetsTheBarrierAfterTheCoherencyFlush) {
    // The flags passed below are 0, so this field alone causes the flush and the barrier.
    context->syncPending = 1;
    context->deviceMask = 3;
    resultBlock.offset = 0;
    const std::vector<std::string> lines = run(SYNC_FORM_Y2, 0);
    // After the flush, the barrier copies 4 bytes from offset 0x800 into the current slot, waits
    // until the slot reads 0xFFFFFFFF, writes 0 back and waits for that 0. A slot left at
    // 0xFFFFFFFF would satisfy the wait at once when it is used again. The predicate's low bits,
    // 6, are the words of the copy packet: a header and five more.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "PM4_SET_CONFIG_REG 0x217C=0x9900000 0x217D=0xFFFFFFFF 0x217E=0x0",
                         kCoherencyWait,
                         "PM4_PRED_EXEC 0xF000006",
                         "PM4_CP_DMA 0x40000800[0x4 R H i=4 a=0x9 o=0x800] 0x80000000[0x61 R i=4 a=0x9 o=0x0] "
                         "0x40000000[0x4 RW H i=5 a=0x9 o=0x0] 0x0[0x61 RW i=5 a=0x9 o=0x0] 0xC0200004",
                         "PM4_WAIT_REG_MEM 0x115 0x40000000[0x42 RW H a=0x9 o=0x0] 0x0[0x6A RW a=0x9 o=0x0] "
                         "0xFFFFFFFF 0xFFFFFFFF 0xA",
                         "PM4_MEM_WRITE 0x40000000[0x41 RW H a=0x9 o=0x0] 0x0[0x69 RW a=0x9 o=0x0] 0x0 0x0",
                         "PM4_WAIT_REG_MEM 0x13 0x40000000[0x42 RW H a=0x9 o=0x0] 0x0[0x6A RW a=0x9 o=0x0] 0x0 "
                         "0xFFFFFFFF 0xA"}));
    // The barrier uses up the pending mark, so the next sync does not repeat it.
    EXPECT_EQ(context->syncPending, 0u);
    EXPECT_EQ(context->deviceMask, 3u);
    EXPECT_EQ(context->resultBlock.offset, 0x100u);
    // Option M adds bit 23 to bit 24, which the barrier already sets: the same word.
    context->syncPending = 1;
    // Only the first line is compared, because the slot has moved on and the addresses in the
    // later lines differ from the list above.
    EXPECT_EQ(run(SYNC_FORM_Y4, 0)[0], "PM4_SET_CONFIG_REG 0x217C=0x9900000 0x217D=0xFFFFFFFF 0x217E=0x0");
}

TEST_F(SyncEmit, BarrierSlotsAdvanceAndWrapAfterEight) {
    std::vector<uint64_t> slots;
    for (int i = 0; i < 9; ++i) {
        // The offset is read before the call, since the call uses this slot and then advances it.
        slots.push_back(context->resultBlock.offset);
        run(SYNC_FORM_Y1, HWL_SYNC_FORCE_BARRIER);
    }
    // Eight slots of 256 bytes end at 0x800, just where the barrier reads its source word.
    // Wrapping to 0 after 1792 keeps the slots from running over it.
    EXPECT_EQ(slots, (std::vector<uint64_t>{0, 256, 512, 768, 1024, 1280, 1536, 1792, 0}));
}

TEST_F(SyncEmit, DummyDrawClearsAndRestoresTheZOrderBits) {
    // Bit 0x20 is the one cleared for the draw: 0x23 becomes 0x3 and returns to 0x23 afterwards.
    context->shaderDepthCtl = 0x23;
    context->zOrderWritten = 0x20;
    // The register changes sit outside the pair of idle waits: it is cleared after the first wait,
    // and restored only after the second, once the draw has finished.
    EXPECT_EQ(run(SYNC_FORM_Y7, 0x4000),
              (std::vector<std::string>{kWaitIdle, "PM4_SET_CONTEXT_REG 0xA203=0x3", "PM4_SET_CONFIG_REG 0x2256=0x4",
                                        "PM4_INDEX_TYPE 0x1", "PM4_NUM_INSTANCES 0x1",
                                        "PM4_DRAW_INDEX_IMMD 0x3 0x1 0x0 0x0 0x0", kWaitIdle,
                                        "PM4_SET_CONTEXT_REG 0xA203=0x23"}));
    // The shadow is indexed from the start of the context registers, so 0x203 is the 0xA203 in the
    // packets. It must match the restored value, or later state tracking would start from the
    // cleared one.
    EXPECT_EQ(hwlShadowContextReg(context, 0x203), 0x23u);
    EXPECT_EQ(context->zOrderWritten, 0x20u);
}

TEST_F(SyncEmit, ShaderAndDmaEnginesWaitForEachOther) {
    hwlDmaBufBindWide(dma.buf, dma.words.get(), TestBuffer::kWords * 4, dma.relocs.get(), TestBuffer::kRelocs);
    hwlAttachDmaBuf(context, dma.buf, nullptr, nullptr, &fenceWord);
    // This mask becomes the top byte of the predicate 0x2000007 below; the low 7 counts the words
    // of the wait packet it guards.
    dma.buf->gpuMask = 2;
    // The fence value is raised before use, so 6 here makes both engines use 7.
    fenceWord = 6;
    // The wait goes into the command buffer and the matching fence write into the DMA buffer. Both
    // name offset 0x900 and the value 7, and the shader side would wait for good if they differed.
    EXPECT_EQ(run(SYNC_FORM_Y8, HWL_SYNC_SHADER_WAITS_DMA),
              (std::vector<std::string>{"PM4_PRED_EXEC 0x2000007",
                                        "PM4_WAIT_REG_MEM 0x115 0x40000900[0x42 RW H a=0x9 o=0x900] 0x0[0x6A RW a=0x9 "
                                        "o=0x0] 0x7 0xFFFFFFFF 0xA"}));
    EXPECT_EQ(fenceWord, 7u);
    EXPECT_EQ(context->resultBlock.offset, 0u) << "the offset is restored";
    EXPECT_EQ(dmaDecodeBuffer(*dma.buf).lines(),
              (std::vector<std::string>{"DMA_PACKET_FENCE 0x40000900[0x52 RW H a=0x9 o=0x900] 0x0[0x77 RW a=0x9 o=0x0] 0x7"}));

    // Binding again starts the DMA buffer afresh; otherwise the fence packet from the first half
    // would be decoded along with the semaphores.
    hwlDmaBufBindWide(dma.buf, dma.words.get(), TestBuffer::kWords * 4, dma.relocs.get(), TestBuffer::kRelocs);
    // 0xE0000000 marks a semaphore wait and 0xC0000000 a signal. The shader side waits at 0x900
    // and then signals at 0x810.
    EXPECT_EQ(run(SYNC_FORM_X, HWL_SYNC_SHADER_WAITS_DMA | HWL_SYNC_DMA_WAITS_SHADER),
              (std::vector<std::string>{
                  "PM4_MEM_SEMAPHORE 0x40000900[0x40 RW H a=0x9 o=0x900] 0xE0000000[0x68 RW a=0x9 o=0xE0000000]",
                  "PM4_MEM_SEMAPHORE 0x40000810[0x40 RW H a=0x9 o=0x810] 0xC0000000[0x68 RW a=0x9 o=0xC0000000]"}));
    EXPECT_EQ(fenceWord, 7u) << "the semaphore way takes no fence";
    // The DMA side works in the opposite order, signalling 0x900 before it waits on 0x810. If both
    // engines waited first, neither would reach its signal.
    EXPECT_EQ(dmaDecodeBuffer(*dma.buf).lines(),
              (std::vector<std::string>{
                  "DMA_PACKET_SEMAPHORE_SIGNAL 0x40000900[0x52 RW H a=0x9 o=0x900] 0x0[0x76 RW a=0x9 o=0x0]",
                  "DMA_PACKET_SEMAPHORE_WAIT 0x40000810[0x52 RW H a=0x9 o=0x810] 0x0[0x76 RW a=0x9 o=0x0]"}));
}

TEST_F(SyncEmit, DisplayUpdatesWriteLocksAndAddresses) {
    mark = tb.used();
    // The 3 is a mask of displays, so both locks are written, with their registers 0x200 apart.
    // The flush comes first, in the manner of form Y1.
    hwlSyncForms[SYNC_FORM_Y1].displayUpdateA(context, nullptr, 0, 3, 0);
    EXPECT_EQ(tb.decodeFrom(mark).lines(),
              (std::vector<std::string>{kEvent, kWaitIdle, "PM4_PRED_EXEC 0xF000002", "PM4_TYPE0 0x1852=0x1",
                                        "PM4_TYPE0 0x1A52=0x1"}));

    const HwlMemRef surface{4, 0, 0x1'2000'0000ull, 0x340, 0, 0};
    mark = tb.used();
    hwlSyncForms[SYNC_FORM_Y2].displayUpdateB(context, &surface, 0, 2, 0);
    // Mask 2 picks the second display only. Its address 0x120000000 plus offset 0x340 is split
    // over two registers, high word 0x1 first and then 0x20000340. The predicate's low 4 covers
    // both two-word writes.
    EXPECT_EQ(tb.decodeFrom(mark).lines(),
              (std::vector<std::string>{"PM4_SET_CONFIG_REG 0x217C=0x2003FC0 0x217D=0xFFFFFFFF 0x217E=0x0",
                                        kCoherencyWait, "PM4_NOP 0x1337F44D 0xA 0x0", "PM4_PRED_EXEC 0xF000004",
                                        "PM4_TYPE0 0x1A65=0x1[0x61 R M a=0x4 o=0x1]",
                                        "PM4_TYPE0 0x1A64=0x20000340[0x4 R H M a=0x4 o=0x20000340]"}));
}

TEST_F(SyncEmit, FormsByChipType) {
    // The chooser gives two forms, and they differ only for chip 1A at revision 2. The revision
    // also matters for 1B, where 21 gives Y7 and 22 gives Y8, and the dummy flag moves 1E from Y2
    // to Y8.
    struct Case {
        uint32_t chip, revision;
        bool dummy;
        HwlSyncFormId entry18, companions;
    } cases[] = {
        {CHIP_IXAR_1A, 1, false, SYNC_FORM_Y1, SYNC_FORM_Y1}, {CHIP_IXAR_1A, 2, false, SYNC_FORM_Y2, SYNC_FORM_Y1},
        {CHIP_IXAR_1B, 21, true, SYNC_FORM_Y7, SYNC_FORM_Y7}, {CHIP_IXAR_1B, 22, true, SYNC_FORM_Y8, SYNC_FORM_Y8},
        {CHIP_IXAR_1C, 0, true, SYNC_FORM_Y3, SYNC_FORM_Y3},  {CHIP_IXAR_1D, 0, true, SYNC_FORM_Y3, SYNC_FORM_Y3},
        {CHIP_IXAR_1E, 0, true, SYNC_FORM_Y8, SYNC_FORM_Y8},  {CHIP_IXAR_1E, 0, false, SYNC_FORM_Y2, SYNC_FORM_Y2},
        {CHIP_IXAR_2A, 0, false, SYNC_FORM_Y8, SYNC_FORM_Y8}, {CHIP_IXAR_2B, 0, false, SYNC_FORM_Y8, SYNC_FORM_Y8},
        {CHIP_IXAR_2C, 0, false, SYNC_FORM_Y4, SYNC_FORM_Y4}, {CHIP_IXAR_3A, 0, false, SYNC_FORM_X, SYNC_FORM_X},
        {CHIP_IXAR_3B, 0, false, SYNC_FORM_X, SYNC_FORM_X},
    };
    for (const Case& c : cases) {
        // Left unset on purpose of the check: both outputs have to be written for each chip in the
        // table.
        HwlSyncFormId a, b;
        hwlIxarSyncForms(c.chip, c.revision, c.dummy, &a, &b);
        EXPECT_EQ(a, c.entry18) << c.chip << " " << c.revision;
        EXPECT_EQ(b, c.companions) << c.chip << " " << c.revision;
    }
}

TEST_F(SyncEmit, ChipType13MixesFormsAfterRevisionTwo) {
    HwlFuncTable table{};
    // Installing also replaces this global function pointer, so it is saved here and put back
    // below, before another test can see the change. The check in between is non-fatal, so a
    // mismatch does not skip the restore.
    void (*detach)(HwlContext*, uint32_t) = hwlIxarDetachSync;
    hwlIxarInstallSyncFuncs(&table, CHIP_IXAR_1A, 2, false);
    EXPECT_EQ(hwlIxarDetachSync, hwlSyncForms[SYNC_FORM_Y1].sync);
    hwlIxarDetachSync = detach;
    mark = tb.used();
    // The coherency flush in the result shows that the sync entry runs form Y2.
    table.cmdBuf.hwlEmitSync(context, 0x101);
    EXPECT_EQ(tb.decodeFrom(mark).lines(),
              (std::vector<std::string>{"PM4_SET_CONFIG_REG 0x217C=0x2003FC0 0x217D=0xFFFFFFFF 0x217E=0x0",
                                        kCoherencyWait}));
    mark = tb.used();
    // The event and idle wait are those of form Y1, so this entry comes from the companion form.
    // With no surface given, no address writes follow the flush.
    table.cmdBuf.hwlEmitDisplayUpdateB(context, nullptr, 0, 1, 0);
    EXPECT_EQ(tb.decodeFrom(mark).lines(), (std::vector<std::string>{kEvent, kWaitIdle}));
}

}  // namespace
