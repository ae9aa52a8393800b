// The IXAR-class command-buffer packet entries on a variant X context: attach and detach, predicated
// packets, memory writes, waits and fences, the sample setting, the result-block clear, the DMA-engine
// buffer entries, and the fillers of the command-buffer sub-table with its capability group.
#include <gtest/gtest.h>

#include "ixar3_fixture.h"
#include "support/dma_decoder.h"

namespace {

class CmdBufEntries : public Ixar3Test {
protected:
    void SetUp() override {
        Ixar3Test::SetUp();
        ASSERT_NE(startAndCreate(), nullptr);
        hwlIxar3AttachCmdBuf(context, tb.buf, nullptr, nullptr, &resultBlock);
        mark = tb.used();
    }
    std::vector<std::string> written() const { return tb.decodeFrom(mark).lines(); }

    HwlMemRef resultBlock{9, 0, 0x40000000ull, 0, 0, 0};
    TestBuffer tb;
    size_t mark = 0;
};

TEST_F(CmdBufEntries, AttachLinksTheBufferAndCopiesTheStreamDetachUnlinks) {
    EXPECT_EQ(context->cmdBuf, tb.buf);
    EXPECT_EQ(tb.buf->state, uint32_t{HWL_CMDBUF_ATTACHED});
    EXPECT_EQ(context->attachDirtyA, 1u);
    EXPECT_EQ(context->attachDirtyB, 1u);
    EXPECT_EQ(context->resultBlock.allocation, 9u);
    EXPECT_EQ(mark, context->shadowImage->streamLength - 1);
    EXPECT_EQ(std::vector<uint32_t>(tb.buf->begin, tb.buf->write),
              std::vector<uint32_t>(context->shadowCopy, context->shadowCopy + mark));

    context->syncPending = 0;
    hwlDetachCmdBuf(context);
    EXPECT_EQ(written(), (std::vector<std::string>{"PM4_CONTEXT_CONTROL 0x80000000 0x80000000"}));
    EXPECT_EQ(context->cmdBuf, nullptr);
    EXPECT_EQ(tb.buf->state, uint32_t{HWL_CMDBUF_BOUND});
    EXPECT_EQ(context->resultBlock.allocation, 0u);
    EXPECT_EQ(context->resultBlock.base, 0u);
}

// Stands in for the synchronisation entry: records its flags and writes one marker packet.
std::vector<uint32_t> syncFlags;
void recordSync(HwlContext* context, uint32_t flags) {
    syncFlags.push_back(flags);
    hwlEmitSetReg(context->cmdBuf, PM4_SET_CONFIG_REG, 0x10, 0x8000);
}

TEST_F(CmdBufEntries, DetachRunsThePendingSynchronisationInsideTheBuffer) {
    syncFlags.clear();
    hwlIxarDetachSync = recordSync;
    context->syncPending = 1;
    hwlDetachCmdBuf(context);
    hwlIxarDetachSync = nullptr;
    EXPECT_EQ(syncFlags, (std::vector<uint32_t>{0x400}));
    EXPECT_EQ(written(), (std::vector<std::string>{"PM4_CONTEXT_CONTROL 0x80000000 0x80000000",
                                                   "PM4_SET_CONFIG_REG 0x2010=0x8000"}));
    EXPECT_EQ(tb.buf->nesting, 0);
}

TEST_F(CmdBufEntries, VariantYAttachWithoutItsStateSequencesCopiesTheStream) {
    hwlDetachCmdBuf(context);
    HwlMemRef memory{5, 0, 0x1000, 0, 0, 0};
    hwlIxar3SetContextMemory(context, &memory);
    ASSERT_EQ(hwlIxar12AttachStateFuncs.attachState, nullptr);
    TestBuffer fresh(false);
    const size_t start = fresh.used();  // the narrow bind's PM4_CMDBUF_START
    hwlIxar12AttachCmdBuf(context, fresh.buf, nullptr, nullptr, &resultBlock);
    EXPECT_EQ(fresh.used() - start, context->shadowImage->streamLength - 1);
    EXPECT_EQ(hwlIxar3GetContextFlag(context), 0u);
}

TEST_F(CmdBufEntries, PredicatedPacketsAndShortWrites) {
    context->lastIndexBase = 5;
    hwlEmitPredicated(context, nullptr, 0);
    EXPECT_EQ(context->lastIndexBase, 0u);
    const uint32_t words[3] = {0xC0016900, 0x203, 0x10};
    hwlSetDeviceMask(context, 3);
    hwlEmitPredicated(context, words, 3);
    EXPECT_EQ(hwlSetDeviceMask(context, 15), 3u);
    HwlMemRef where{0, 0, 0x1000, 0x27, 0, 0};
    hwlEmitWriteValue(context, &where, 0xABCDEF12);
    EXPECT_EQ(written(), (std::vector<std::string>{
                             "PM4_PRED_EXEC 0xF000000",
                             "PM4_PRED_EXEC 0x3000003",
                             "PM4_SET_CONTEXT_REG 0xA203=0x10",
                             "PM4_PRED_EXEC 0xF000004",
                             "PM4_MEM_WRITE_SHORT 0x1024 0x0 0xDEF12",
                         }));
    EXPECT_EQ(tb.buf->relocWrite, tb.buf->relocBegin);
}

TEST_F(CmdBufEntries, WaitsAndEndOfPipeWritesCarryTheirRelocations) {
    HwlMemRef fence{7, 0, 0x100000000ull, 0x18, 0, 1};
    hwlEmitWaitMemory(context, 2, &fence);
    hwlEmitEndOfPipeWrite(context, 4, &fence, 1);
    hwlEmitEndOfPipeWrite(context, 4, &fence, 2);
    EXPECT_EQ(written(), (std::vector<std::string>{
                             "PM4_PRED_EXEC 0x2000007",
                             "PM4_WAIT_REG_MEM 0x115 0x10[0x42 RW H M a=0x7 o=0x18] 0x1[0x6A RW M a=0x7 o=0x0] 0x1 "
                             "0xFFFFFFFF 0xA",
                             "PM4_PRED_EXEC 0x4000009",
                             "PM4_EVENT_WRITE_EOP 0x514 0x18[0x3F RW H M a=0x7 o=0x18] 0x40000001[0x67 RW M a=0x7 "
                             "o=0x40000000] 0x0 0x0",
                             "PM4_SET_CONFIG_REG 0x2010=0x8000",
                             "PM4_PRED_EXEC 0x4000009",
                             "PM4_EVENT_WRITE_EOP 0x514 0x18[0x3F RW H M a=0x7 o=0x18] 0x40000001[0x67 RW M a=0x7 "
                             "o=0x40000000] 0x1 0x0",
                             "PM4_SET_CONFIG_REG 0x2010=0x8000",
                         }));
    // noGpuSync turns both into nothing.
    gslActiveConfig.words[GSRC_NO_GPU_SYNC] = 1;
    const size_t before = tb.used();
    hwlEmitWaitMemory(context, 2, &fence);
    hwlEmitEndOfPipeWrite(context, 4, &fence, 1);
    EXPECT_EQ(tb.used(), before);
}

TEST_F(CmdBufEntries, SampleCountSettingPerDevice) {
    context->sampleSelect = 2;
    // Count 4: four predicated triples, T8 rows 0-3, mode 2.
    hwlSetSampleCount(context, 4, 1);
    const Pm4Stream s = tb.decodeFrom(mark);
    ASSERT_EQ(s.packets.size(), 12u);
    const uint32_t expectedV[4] = {0x12, 0x32, 0x112, 0x132};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.packets[3 * i].body[0], (1u << i) << 24 | 6) << i;
        EXPECT_EQ(s.packets[3 * i + 1].text(), "PM4_SET_CONFIG_REG 0x22C8=0x" + [&] {
            char b[16];
            snprintf(b, sizeof b, "%X", expectedV[i]);
            return std::string(b);
        }()) << i;
        EXPECT_EQ(s.packets[3 * i + 2].valueAt(0), 0x4000u | 0x1008u) << i;  // 0x293 starts at 0x4000
        EXPECT_EQ(context->sampleEnable[i], 0u);
    }
    // Count 8 takes T8 rows with c = 1 from row 4: bit 18 of 0x293 follows c.
    hwlSetSampleCount(context, 8, 1);
    EXPECT_EQ(context->sampleEnable[4], 1u);
    EXPECT_EQ(hwlShadowContextReg(context, 0x293), 0x4000u | 0x1008u | 1u << 18);

    // Count 3, or enable 0: one unpredicated write with bits 3 and 12 cleared.
    for (const auto& c : {std::pair<uint32_t, uint32_t>{3, 1}, {4, 0}}) {
        const size_t at = tb.used();
        hwlSetSampleCount(context, c.first, c.second);
        EXPECT_EQ(tb.decodeFrom(at).lines(), (std::vector<std::string>{"PM4_SET_CONTEXT_REG 0xA293=0x44000"}));
    }
}

TEST_F(CmdBufEntries, ResultBlockClearVariantX) {
    resultBlock.offset = 0;
    hwlIxar3ClearResultBlock(context);
    const Pm4Stream s = tb.decodeFrom(mark);
    ASSERT_EQ(s.packets.size(), 256u + 1 + 254);
    EXPECT_EQ(s.packets[0].text(), "PM4_MEM_WRITE 0x40000000[0x41 RW H a=0x9 o=0x0] 0x0[0x69 RW a=0x9 o=0x0] 0x0 0x0");
    EXPECT_EQ(s.packets[255].body[0], 0x40000000u + 8 * 255);
    EXPECT_EQ(s.packets[256].text(),
              "PM4_MEM_WRITE 0x40000800[0x41 RW H a=0x9 o=0x800] 0x0[0x69 RW a=0x9 o=0x0] 0xFFFFFFFF 0xFFFFFFFF");
    EXPECT_EQ(s.packets[257].body[0], 0x40000000u + 2064);
    EXPECT_EQ(s.packets.back().body[0], 0x40000000u + 4088);
    EXPECT_EQ(s.packets.back().relocs[0].entry.allocOffset, 4088u);
    EXPECT_EQ(tb.buf->nesting, 0);
}

TEST_F(CmdBufEntries, ResultBlockClearVariantYWithAndWithoutDmaBuffer) {
    hwlIxar12ClearResultBlock(context);
    EXPECT_EQ(tb.decodeFrom(mark).packets.size(), 258u);

    TestBuffer dma;
    hwlDmaBufBindWide(dma.buf, dma.words.get(), TestBuffer::kWords * 4, dma.relocs.get(), TestBuffer::kRelocs);
    uint32_t fenceCounter = 0;
    hwlAttachDmaBuf(context, dma.buf, nullptr, nullptr, &fenceCounter);
    EXPECT_EQ(context->dmaBuf, dma.buf);
    EXPECT_EQ(context->dmaArg, &fenceCounter);
    EXPECT_EQ(dma.buf->state, uint32_t{HWL_CMDBUF_ATTACHED});
    const size_t at = tb.used();
    hwlIxar12ClearResultBlock(context);
    EXPECT_EQ(tb.decodeFrom(at).packets.size(), 258u);
    EXPECT_EQ(dmaDecodeBuffer(*dma.buf).lines(),
              (std::vector<std::string>{
                  "DMA_PACKET_FENCE 0x40000900[0x52 RW H a=0x9 o=0x900] 0x0[0x77 RW a=0x9 o=0x0] 0x0",
                  "DMA_PACKET_FENCE 0x40000904[0x52 RW H a=0x9 o=0x904] 0x0[0x77 RW a=0x9 o=0x0] 0x0",
              }));
    hwlDetachDmaBuf(context);
    EXPECT_EQ(context->dmaBuf, nullptr);
    EXPECT_EQ(dma.buf->state, uint32_t{HWL_CMDBUF_BOUND});
}

TEST_F(CmdBufEntries, NarrowDmaFenceHasOneRelocation) {
    TestBuffer dma;
    hwlDmaBufBind(dma.buf, dma.words.get(), TestBuffer::kWords * 4, dma.relocs.get(), TestBuffer::kRelocs);
    HwlMemRef where{3, 0, 0x2000, 0x10, 0, 0};
    hwlDmaEmitFence(dma.buf, &where, 5);
    EXPECT_EQ(dmaDecodeBuffer(*dma.buf).lines(),
              (std::vector<std::string>{"DMA_PACKET_FENCE 0x2010[0x52 RW a=0x3 o=0x10] 0x0 0x5"}));
}

TEST(CmdBufFill, VariantXEntriesAndCapabilityGroup) {
    ixarProcessReset();
    HwlChipIdentity id{};
    setConfigValue(&id, 0x2254, 0x0000F000);
    setConfigValue(&id, 0x2255, 0xFFFC0000);
    ASSERT_EQ(hwlIxar3Check(CHIP_IXAR_3A, &id), 1u);
    HwlFuncTable table{};
    HwlCaps caps{};
    hwlIxar3FillCmdBufFuncs(&table, &caps, CHIP_IXAR_3A, &id);
    EXPECT_EQ(table.cmdBuf.hwlCmdBufBind, &hwlIxarBindWide);
    EXPECT_EQ(table.cmdBuf.hwlDmaBufBind, &hwlDmaBufBindWide);
    EXPECT_EQ(table.cmdBuf.hwlAttachCmdBuf, &hwlIxar3AttachCmdBuf);
    EXPECT_EQ(table.cmdBuf.hwlClearResultBlock, &hwlIxar3ClearResultBlock);
    EXPECT_EQ(table.cmdBuf.hwlEmitReg821, nullptr);
    EXPECT_NE(table.cmdBuf.hwlCmdBufReserved36, nullptr);
    const uint32_t preamble = (hwlIxar3ShadowList->streamLength - 1) * 4;
    const std::vector<uint32_t> expected = {preamble, 4, 4096, 256, 1, 64, 2, 2, 4, 4, 1, 1};
    EXPECT_EQ(std::vector<uint32_t>(caps.cmdBuf, caps.cmdBuf + 12), expected);
    ixarProcessReset();
}

TEST(CmdBufFill, VariantYCapabilityWordsByChipType) {
    ixarProcessReset();
    HwlChipIdentity id{};  // all configuration words 0: C = 0xF0F000
    const struct {
        uint32_t chip;
        bool wide;
        std::vector<uint32_t> words;  // words 1-11
    } cases[] = {
        {CHIP_IXAR_1A, false, {16, 4096, 256, 1, 64, 4, 2, 4, 4, 0, 0}},
        {CHIP_IXAR_1B, false, {16, 4096, 256, 1, 64, 4, 1, 1, 4, 0, 0}},
        {CHIP_IXAR_1E, false, {4, 4096, 256, 1, 64, 4, 2, 4, 4, 1, 1}},
        {CHIP_IXAR_2A, true, {4, 4096, 256, 1, 64, 12, 2, 4, 4, 1, 1}},
        {CHIP_IXAR_2B, true, {4, 4096, 256, 1, 32, 8, 2, 2, 2, 0, 1}},
        {CHIP_IXAR_2C, true, {4, 4096, 256, 1, 32, 2, 1, 1, 2, 0, 1}},
    };
    for (const auto& c : cases) {
        HwlFuncTable table{};
        HwlCaps caps{};
        hwlIxar12FillCmdBufFuncs(&table, &caps, c.chip, &id);
        EXPECT_EQ(std::vector<uint32_t>(caps.cmdBuf + 1, caps.cmdBuf + 12), c.words) << c.chip;
        EXPECT_EQ(caps.cmdBuf[0], 0u) << c.chip;  // no variant Y image here
        EXPECT_EQ(table.cmdBuf.hwlCmdBufBind, c.wide ? &hwlIxarBindWide : &hwlCmdBufBind) << c.chip;
        EXPECT_EQ(table.cmdBuf.hwlDmaBufBind, c.wide ? &hwlDmaBufBindWide : &hwlDmaBufBind) << c.chip;
        EXPECT_EQ(table.cmdBuf.hwlClearResultBlock, &hwlIxar12ClearResultBlock) << c.chip;
    }
}

}  // namespace
