// GPU memory copies on a variant X context: CP_DMA chunking and its register form, the dword-count
// form, the DMA engine's linear copies in their three layouts and the tiled copies.
#include <gtest/gtest.h>

#include "hwl/ixar/mem_copy.h"
#include "ixar3_fixture.h"
#include "support/dma_decoder.h"

namespace {

// The tests share one context and one command buffer, and read back only what was added after
// `mark`. `tb` is the command buffer and `dma` a second one for the DMA engine, which a test
// attaches itself when it needs it.
class MemCopy : public Ixar3Test {
protected:
    // The mark is taken last, after the attach, so that written() leaves out the words the set-up
    // put in the buffer.
    void SetUp() override {
        Ixar3Test::SetUp();
        ASSERT_NE(startAndCreate(), nullptr);
        hwlIxar3AttachCmdBuf(context, tb.buf, nullptr, nullptr, &resultBlock);
        mark = tb.used();
    }
    Pm4Stream written() const { return tb.decodeFrom(mark); }
    // A DMA buffer attached to the context, narrow or wide.
    void attachDma(bool wide) {
        // The storage size goes in as bytes and the relocation size as entries. Both forms bind
        // the same arrays again, so a second attachDma() in a test starts the buffer over and a
        // decode shows just the copy that followed it.
        if (wide)
            hwlDmaBufBindWide(dma.buf, dma.words.get(), TestBuffer::kWords * 4, dma.relocs.get(), TestBuffer::kRelocs);
        else
            hwlDmaBufBind(dma.buf, dma.words.get(), TestBuffer::kWords * 4, dma.relocs.get(), TestBuffer::kRelocs);
        hwlAttachDmaBuf(context, dma.buf, nullptr, nullptr, &fenceWord);
    }

    HwlMemRef resultBlock{9, 0, 0x40000000ull, 0, 0, 0};
    // The source lies above 4 GiB and the destination below, so their high address words differ (1
    // and 0) and a swap of the two would show.
    HwlMemRef src{5, 0, 0x1'0000'0000ull, 0x100, 0, 1};
    HwlMemRef dst{6, 0, 0x2000'0000ull, 0x40, 0, 0};
    TestBuffer tb;
    TestBuffer dma;
    uint32_t fenceWord = 0;
    size_t mark = 0;
};

TEST_F(MemCopy, CpDmaSplitsIntoPredicatedChunksWithWideRelocations) {
    context->cpDmaCopies = 1;
    // The mask reaches the packets as the top byte of the predicate, 3 << 24.
    context->deviceMask = 3;
    const HwlMemRef keep = src;
    hwlCopyMemory(context, 5u << 20, 0, &src, &dst);
    EXPECT_EQ(src.offset, keep.offset) << "the caller's reference is not moved";
    EXPECT_EQ(context->copyPending, 1u);
    const Pm4Stream s = written();
    ASSERT_EQ(s.packets.size(), 6u);
    // 5 MiB is 5,242,880 bytes; two chunks of 2,097,151 leave 1,048,578 for the third.
    const uint32_t chunks[3] = {0x1FFFFF, 0x1FFFFF, (5u << 20) - 2 * 0x1FFFFF};
    uint64_t moved = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        const Pm4Packet& pred = s.packets[2 * i];
        const Pm4Packet& dmaPacket = s.packets[2 * i + 1];
        EXPECT_EQ(pred.header, 0xC0002300u);
        // The low part is the number of words the predicate covers: the DMA header and its five
        // body words make 6. A wrong count would make a skipping device resume in the middle of a
        // packet.
        EXPECT_EQ(pred.body, (std::vector<uint32_t>{3u << 24 | 6}));
        EXPECT_EQ(dmaPacket.header, 0xC0044100u);
        const uint64_t from = 0x1'0000'0100ull + moved, to = 0x2000'0040ull + moved;
        // The byte count shares its word with the flags 0xC0200000 and has the low 21 bits.
        // 0x1FFFFF is the largest count that fits, which is why a chunk is one byte short of 2
        // MiB.
        EXPECT_EQ(dmaPacket.body, (std::vector<uint32_t>{static_cast<uint32_t>(from), 0x80000001u,
                                                         static_cast<uint32_t>(to), 0, 0xC0200000u | chunks[i]}));
        // Two entries for the source, then two for the destination: the low address word, marked
        // RELOC_HAS_HIGH, followed by its high word.
        ASSERT_EQ(dmaPacket.relocs.size(), 4u);
        EXPECT_EQ(dmaPacket.relocs[0].entry.kindWord, 0x4010400u | 2 | RELOC_HAS_HIGH);
        // The offset is relative to the allocation, not to the base address, and moves on with the
        // chunks: 0x100, then 0x100 + 0x1FFFFF = 0x2000FF.
        EXPECT_EQ(dmaPacket.relocs[0].entry.allocOffset, static_cast<uint32_t>(0x100 + moved));
        EXPECT_EQ(dmaPacket.relocs[1].entry.kindWord, 0x61u << 24 | 2 | 0x10400);
        EXPECT_EQ(dmaPacket.relocs[1].word, 1u);
        EXPECT_EQ(dmaPacket.relocs[2].entry.kindWord, 0x4014C00u | RELOC_HAS_HIGH);
        EXPECT_EQ(dmaPacket.relocs[3].entry.kindWord, 0x61u << 24 | 0x14C00);
        moved += chunks[i];
    }
}

TEST_F(MemCopy, CpDmaChunkBoundaries) {
    context->cpDmaCopies = 1;
    // 0x200000 is one byte more than a chunk holds, so a second packet moves a single byte. A size
    // of 0 must give no packet at all, not one with count 0.
    struct Case {
        uint32_t size;
        std::vector<uint32_t> counts;
    } cases[] = {{0x1FFFFF, {0x1FFFFF}}, {0x200000, {0x1FFFFF, 1}}, {4, {4}}, {0, {}}};
    for (const Case& c : cases) {
        // Taken anew for each case, so that packets of the earlier cases are not counted again.
        const size_t at = tb.used();
        hwlCopyMemory(context, c.size, 0, &src, &dst);
        std::vector<uint32_t> counts;
        for (const Pm4Packet& p : tb.decodeFrom(at).packets)
            if (p.opcode == PM4_CP_DMA) counts.push_back(p.body[4] & 0x1FFFFF);
        EXPECT_EQ(counts, c.counts) << c.size;
    }
}

TEST_F(MemCopy, RegisterPathProgramsTheCopyRegisters) {
    context->cpDmaCopies = 0;
    hwlCopyMemory(context, 0x200000, 0, &src, &dst);
    // 0x218B is written once ahead of the chunks; a chunk is then a predicate and one run of three
    // registers. The predicate covers 5 words: header, register offset and three values. The last
    // register packs flags and count as the packet form does: 0xC0200000 | 0x1FFFFF = 0xC03FFFFF.
    EXPECT_EQ(written().lines(),
              (std::vector<std::string>{
                  "PM4_SET_CONFIG_REG 0x218B=0x0",
                  "PM4_PRED_EXEC 0xF000005",
                  "PM4_SET_CONFIG_REG 0x2180=0x100[0x4 R M i=4 a=0x5 o=0x100] 0x2181=0x20000040[0x4 RW i=5 a=0x6 o=0x40] "
                  "0x2182=0xC03FFFFF",
                  "PM4_PRED_EXEC 0xF000005",
                  "PM4_SET_CONFIG_REG 0x2180=0x2000FF[0x4 R M i=4 a=0x5 o=0x2000FF] 0x2181=0x2020003F[0x4 RW i=5 a=0x6 "
                  "o=0x20003F] 0x2182=0xC0200001"}));
    EXPECT_EQ(context->copyPending, 1u);
}

TEST_F(MemCopy, DwordFormCountsDwordsInSixtyFourKilobyteChunks) {
    hwlCopyMemoryDwords(context, 0x10000 + 8, 0, &src, &dst);
    const Pm4Stream s = written();
    const Pm4Packet* a = s.find(PM4_CP_DMA, 0);
    const Pm4Packet* b = s.find(PM4_CP_DMA, 1);
    ASSERT_TRUE(a && b);
    // The high source word is 1 as in the byte form, but bit 24 is set as well.
    EXPECT_EQ(a->body[1], 0x81000001u);
    // Counts are in dwords here and carry no flags: the first 0x10000 bytes are 0x4000 dwords and
    // the 8 bytes left over are 2. The addresses still advance in bytes.
    EXPECT_EQ(a->body[4], 0x4000u);
    EXPECT_EQ(b->body[4], 2u);
    EXPECT_EQ(b->body[0], 0x100u + 0x10000);
}

// The chunks of a long copy ask for room one by one: a copy of more chunks than one group can hold
// submits the buffer and never writes past its storage.
std::vector<uint32_t> submittedWords;
constexpr uint32_t kSmallBytes = 4096 + 2048;  // usable 2 KiB before the reserve
constexpr uint32_t kSmallRelocs = 448 + 64;
// Stands in for the submission: notes how full the buffer was and binds the same storage again, so
// the copy under way continues at its start.
void resubmit(void* arg) {
    auto* pair = static_cast<std::pair<TestBuffer*, HwlContext*>*>(arg);
    HwlCmdBuf* buf = pair->first->buf;
    // Read before the bind, which starts the buffer over and would lose the fill level.
    submittedWords.push_back(static_cast<uint32_t>(buf->write - buf->begin));
    hwlIxarBindWide(buf, pair->first->words.get(), kSmallBytes, pair->first->relocs.get(), kSmallRelocs);
    // Set again after the bind, so that the buffer submits through this function the next time it
    // fills up as well.
    buf->submitCallback = resubmit;
    buf->submitArg = arg;
    buf->state = HWL_CMDBUF_ATTACHED;
    buf->autoFlush = 1;
}

TEST_F(MemCopy, LongCopyStaysInsideItsStorage) {
    context->cpDmaCopies = 1;
    TestBuffer small;
    constexpr uint32_t kBytes = kSmallBytes;
    hwlIxarBindWide(small.buf, small.words.get(), kBytes, small.relocs.get(), kSmallRelocs);
    std::pair<TestBuffer*, HwlContext*> arg{&small, context};
    submittedWords.clear();
    small.buf->submitCallback = resubmit;
    small.buf->submitArg = &arg;
    small.buf->autoFlush = 1;
    context->cmdBuf = small.buf;
    // The 300 six-word DMA packets alone need 7200 bytes and 1200 relocations, more than the 6144
    // bytes and 512 entries there are, so the copy cannot finish without a submission on the way.
    hwlCopyMemory(context, 300u * 0x1FFFFF, 0, &src, &dst);
    EXPECT_FALSE(submittedWords.empty());
    // The words are compared with the whole storage, reserve included, and not with the 2 KiB
    // before it.
    for (uint32_t w : submittedWords) EXPECT_LE(w * 4, kBytes);
    EXPECT_LE(static_cast<uint32_t>(small.buf->write - small.buf->begin) * 4, kBytes);
    // `small` ends with this test while the context lives on in the fixture, so the context must
    // not keep its buffer.
    context->cmdBuf = tb.buf;
}

TEST_F(MemCopy, DmaLinearCopyLayouts) {
    attachDma(true);
    // One dword more than the 65520 a packet takes, so a second packet with n=1 follows. Its
    // addresses are 65520 * 4 = 0x3FFC0 bytes further on: 0x20000040 becomes 0x20040000.
    hwlDmaCopyLinearWide(context, 65521 * 4, 0, &src, &dst);
    // The destination comes before the source, first both low words and then both high words, with
    // a relocation of its own for each of the four.
    EXPECT_EQ(dmaDecodeBuffer(*dma.buf).lines(),
              (std::vector<std::string>{
                  "DMA_PACKET_COPY n=65520 0x20000040[0x55 RW H a=0x6 o=0x40] 0x100[0x54 RW H M a=0x5 o=0x100] "
                  "0x0[0x74 RW a=0x6 o=0x0] 0x1[0x73 RW M a=0x5 o=0x0]",
                  "DMA_PACKET_COPY n=1 0x20040000[0x55 RW H a=0x6 o=0x40000] 0x400C0[0x54 RW H M a=0x5 o=0x400C0] "
                  "0x0[0x74 RW a=0x6 o=0x0] 0x1[0x73 RW M a=0x5 o=0x0]"}));
    EXPECT_EQ(dma.buf->gpuMask, context->deviceMask);

    attachDma(true);
    hwlIxar3DmaCopyLinear(context, 8, 0, &src, &dst);
    EXPECT_EQ(dmaDecodeBuffer(*dma.buf).lines(),
              (std::vector<std::string>{"DMA_PACKET_COPY n=2 0x20000040[0x55 RW H a=0x6 o=0x40] 0x100[0x54 RW H M a=0x5 "
                                        "o=0x100] 0x0[0x74 RW a=0x6 o=0x0] 0x1[0x73 RW M a=0x5 o=0x0]"}));

    attachDma(false);
    // On a narrowly bound buffer the same copy has three words and two relocations; the entries
    // 0x74 and 0x73 for the high words are absent.
    hwlDmaCopyLinear(context, 8, 0, &src, &dst);
    EXPECT_EQ(dmaDecodeBuffer(*dma.buf).lines(),
              (std::vector<std::string>{
                  "DMA_PACKET_COPY n=2 0x20000040[0x55 RW a=0x6 o=0x40] 0x100[0x54 RW M a=0x5 o=0x100] 0x0"}));
}

void countSubmit(void* arg) { ++*static_cast<int*>(arg); }

TEST_F(MemCopy, DmaBufferOfAnotherDeviceMaskIsSubmittedFirst) {
    attachDma(false);
    int submits = 0;
    dma.buf->submitCallback = countSubmit;
    dma.buf->submitArg = &submits;
    // Buffer and context agree on mask 15, so the first copy has no reason to submit.
    dma.buf->gpuMask = 15;
    context->deviceMask = 15;
    hwlDmaCopyLinear(context, 4, 0, &src, &dst);
    EXPECT_EQ(submits, 0);
    // The words already in the buffer were written for mask 15. They have to go out before the
    // buffer takes mask 2, or they would run on the wrong devices.
    context->deviceMask = 2;
    hwlDmaCopyLinear(context, 4, 0, &src, &dst);
    EXPECT_EQ(submits, 1);
    EXPECT_EQ(dma.buf->gpuMask, 2u);
}

// Gives the lowest format code with this element size. The search starts at 1 so that 0 can mean
// "none", which the callers rule out before use.
uint32_t formatOfBytes(uint32_t bytes) {
    for (uint32_t f = 1; f < HWL_FORMAT_COUNT; ++f)
        if (hwlIxarFormatTable[f].bytesPerElement == bytes) return f;
    return 0;
}

TEST_F(MemCopy, TiledCopyRowsPerPacketFollowTheLinearPitch) {
    attachDma(true);
    const uint32_t format = formatOfBytes(4);
    ASSERT_NE(format, 0u);
    HwlDmaSurface tiled{{7, 0, 0x3000'0000ull, 0x1000, 0, 0}, format, 256, 64, 4, 256, 256, 0x300};
    HwlDmaSurface linear{{8, 0, 0x4000'0000ull, 0, 0, 0}, format, 256, 64, 0, 256, 256, 0};
    hwlDmaCopyToTiled(context, 0, 0, &linear, &tiled);
    DmaStream s = dmaDecodeBuffer(*dma.buf);
    ASSERT_EQ(s.packets.size(), 2u);
    // The 256 rows of 256 elements are 65536 dwords. The first packet takes 255 rows and the
    // second the one that is left.
    EXPECT_EQ(s.packets[0].header, 0x30800000u | 255 * 256);
    EXPECT_EQ(s.packets[1].header, 0x30800000u | 256);
    // The tiled address is in units of 256 bytes: 0x30001000 >> 8 = 0x300010. The 3 in its low
    // bits is the surface's 0x300 in the same units, and the relocation offset below carries it
    // too.
    EXPECT_EQ(s.packets[0].words[0], (0x3000'1000u >> 8) | 3);
    // Sizes are stored less one: 256 elements are 32 tiles of 8, stored as 31. Bit 31 stays 0 in
    // this direction and is 1 when copying from the tiled surface.
    EXPECT_EQ(s.packets[0].words[1], (256u / 8 - 1) | 63u << 10 | 2u << 24 | 4u << 27);
    EXPECT_EQ(s.packets[0].words[2], (256u * 64 / 64 - 1) << 12);
    // The second packet starts at row 255, held from bit 17 up, and its linear address has moved
    // on by 255 rows of 256 * 4 = 1024 bytes.
    EXPECT_EQ(s.packets[1].words[3], 255u << 17);
    EXPECT_EQ(s.packets[1].words[4], 0x4000'0000u + 255 * 1024);
    EXPECT_EQ(s.packets[0].relocs[0].entry.kindWord, 0x56000C00u);
    EXPECT_EQ(s.packets[0].relocs[0].entry.allocOffset, 0x10u | 3);
    EXPECT_EQ(s.packets[0].relocs[1].entry.kindWord, 0x57000C00u | RELOC_HAS_HIGH);
    EXPECT_EQ(s.packets[0].relocs[2].entry.kindWord, 0x75000C00u);

    attachDma(true);
    // With a linear pitch of 300 against 256 copied elements the rows go out singly, 64 packets
    // for 64 rows. The linear address steps by the full pitch, 300 * 4 = 1200 bytes, though a
    // packet moves 256 dwords.
    linear.pitch = linear.pitchElements = 300;
    tiled.rows = 64;
    hwlDmaCopyFromTiled(context, 0, 0, &tiled, &linear);
    s = dmaDecodeBuffer(*dma.buf);
    ASSERT_EQ(s.packets.size(), 64u);
    EXPECT_EQ(s.packets[0].header, 0x30800000u | 256);
    EXPECT_EQ(s.packets[0].words[1] >> 31, 1u);
    EXPECT_EQ(s.packets[1].words[4], 0x4000'0000u + 300 * 4);
    EXPECT_EQ(s.packets[63].words[3], 63u << 17);
}

TEST_F(MemCopy, TiledCopyOfAnElementSizeTheEngineLacksWritesNothing) {
    attachDma(true);
    const uint32_t format = formatOfBytes(2);
    ASSERT_NE(format, 0u);
    HwlDmaSurface tiled{{7, 0, 0x3000'0000ull, 0, 0, 0}, format, 256, 64, 4, 256, 64, 0};
    HwlDmaSurface linear{{8, 0, 0x4000'0000ull, 0, 0, 0}, format, 256, 64, 0, 256, 64, 0};
    hwlDmaCopyToTiled(context, 0, 0, &linear, &tiled);
    // The element size is turned down before the first word is written, so no partial packet is
    // left behind.
    EXPECT_EQ(dma.buf->write, dma.buf->begin);
}

}  // namespace
