// The PM4 and DMA-engine decoders that every hardware-layer test reads streams with, checked both ways
// against the packet tables: words built from the tables decode to the expected text, and the text's
// words are the ones the packet forms give. Streams they cannot frame are errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hwl/ixar/dma_packet.h"
#include "hwl/ixar/pm4.h"
#include "hwl/obel/obel_pm4.h"
#include "support/dma_decoder.h"
#include "support/pm4_decoder.h"

namespace {

// Feeds hand-built word streams to three decoders, for IXAR-class PM4, OBEL-class PM4 and the DMA
// engine, and compares the packets, register writes and relocations with expected results. In the
// two both-ways tables a stream is decoded to text and then joined again from headers and bodies,
// which must give the input back. Bad streams go to the decode calls that return false and leave a
// message, part of which is looked for. A relocation entry names a byte position, which the
// decoder ties to a word of a packet. kRW joins the read and write flags for the kind words.
constexpr uint32_t kRW = RELOC_READ | RELOC_WRITE;

// The later expectations lean on these rows and headers: if a category base were off, the register
// numbers in the decoded text would be off too.
TEST(Pm4Tables, RowsThatMatter) {
    EXPECT_EQ(hwlRegCategoryTable[REG_CAT_CONFIG].base, 0x2000u);
    EXPECT_EQ(hwlRegCategoryTable[REG_CAT_CONFIG].highFlag, 0x80000000u);
    EXPECT_EQ(hwlRegCategoryTable[REG_CAT_CONTEXT].base, 0xA000u);
    EXPECT_EQ(hwlRegCategoryTable[REG_CAT_CONTEXT].loadOpcode, PM4_LOAD_CONTEXT_REG);
    EXPECT_EQ(hwlRegCategoryTable[REG_CAT_BOOL_CONST].base, 0xF8E0u);
    EXPECT_EQ(hwlRegCategoryTable[REG_CAT_RESOURCE].regCount * hwlRegCategoryTable[REG_CAT_RESOURCE].regBytes,
              0x3640u);
    EXPECT_EQ(hwlRegCategoryTable[REG_CAT_CTL_CONST].base, 0xF3FCu);
    ASSERT_NE(pm4FindOpcode(0x47), nullptr);
    EXPECT_STREQ(pm4FindOpcode(0x47)->name, "PM4_EVENT_WRITE_EOP");
    EXPECT_EQ(pm4FindOpcode(PM4_SET_SAMPLER)->setCategory, REG_CAT_SAMPLER);
    EXPECT_EQ(pm4FindOpcode(PM4_SET_CONTEXT_REG_ALT)->setCategory, REG_CAT_CONTEXT);
    // The OBEL-class decoder does frame this number, as PM4_OBEL_PRED_EXEC, so the two opcode sets
    // have to stay apart.
    EXPECT_EQ(pm4FindOpcode(0x20), nullptr);  // not an IXAR-class opcode
    // Header forms as the emitters' fixed headers give them.
    EXPECT_EQ(pm4Type3Header(PM4_SET_CONTEXT_REG, 2), 0xC0016900u);
    // A type-3 header is 0xC0000000 plus the body length less one from bit 16 and the opcode from
    // bit 8: 6 body dwords and opcode 0x3C give 0xC0053C00.
    EXPECT_EQ(pm4Type3Header(PM4_WAIT_REG_MEM, 6), 0xC0053C00u);
    EXPECT_EQ(pm4Type3Header(PM4_CMDBUF_START, 1), 0xC0002400u);
    // With one register the count field is 1 - 1 = 0, which leaves the bare register number.
    EXPECT_EQ(pm4Type0Header(0x194D, 1), 0x194Du);
}

// The name labels a failing row through SCOPED_TRACE, and the text is the whole expected listing,
// one line per packet.
struct TextCase {
    const char* name;
    std::vector<uint32_t> words;
    const char* text;
};

TEST(Pm4Decoder, PacketsBothWays) {
    // A SET packet has an offset, and the text shows the category base plus that offset: 0xA000 +
    // 0x203 = 0xA203. The offset takes one body dword, so a run of three registers has a body of
    // 4. The predicate's low bits count the dwords it covers, 4 for the two type-0 packets behind
    // it, which are still listed as packets of their own.
    const TextCase cases[] = {
        {"one context register is three words", {0xC0016900, 0x203, 0x10}, "PM4_SET_CONTEXT_REG 0xA203=0x10\n"},
        {"a run of k registers counts k",
         {pm4Type3Header(PM4_SET_CONTEXT_REG, 4), 0x37E, 0, 0, 0},
         "PM4_SET_CONTEXT_REG 0xA37E=0x0 0xA37F=0x0 0xA380=0x0\n"},
        {"config register", {0xC0016800, 0x10, 0x8000}, "PM4_SET_CONFIG_REG 0x2010=0x8000\n"},
        {"control constant pair", {0xC0026F00, 0, 0, 0}, "PM4_SET_CTL_CONST 0xF3FC=0x0 0xF3FD=0x0\n"},
        {"resource", {pm4Type3Header(PM4_SET_RESOURCE, 2), 7, 9}, "PM4_SET_RESOURCE 0xE007=0x9\n"},
        {"alternate context write", {0xC0017400, 0x1B2, 5}, "PM4_SET_CONTEXT_REG_ALT 0xA1B2=0x5\n"},
        {"type 0", {pm4Type0Header(0x2012, 2), 4, 5}, "PM4_TYPE0 0x2012=0x4 0x2013=0x5\n"},
        {"type 0 one-register form", {0x8000 | pm4Type0Header(0x1000, 2), 1, 2}, "PM4_TYPE0 0x1000=0x1 0x1000=0x2\n"},
        {"events and filler",
         {0xC0004600, 0x40F, PM4_TYPE2_FILLER, 0xC0004600, 0x410},
         "PM4_EVENT_WRITE 0x40F\nPM4_TYPE2_FILLER\nPM4_EVENT_WRITE 0x410\n"},
        {"context control", {0xC0012800, 0x80000000, 0x80000000}, "PM4_CONTEXT_CONTROL 0x80000000 0x80000000\n"},
        {"draw", {0xC0042E00, 3, 1, 0, 0, 0}, "PM4_DRAW_INDEX_IMMD 0x3 0x1 0x0 0x0 0x0\n"},
        {"predicate over two packets",
         {0xC0002300, 0x01000004, 0x1845, 0x2, 0x1844, 0x1000},
         "PM4_PRED_EXEC 0x1000004\nPM4_TYPE0 0x1845=0x2\nPM4_TYPE0 0x1844=0x1000\n"},
        {"empty stream", {}, ""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Pm4Stream s = pm4DecodeWords(c.words);
        EXPECT_EQ(s.text(), c.text);
        // And back: the decoded packets give the same words.
        std::vector<uint32_t> again;
        for (const Pm4Packet& p : s.packets) {
            again.push_back(p.header);
            again.insert(again.end(), p.body.begin(), p.body.end());
        }
        // Comparing the words as well catches what the text could hide, such as a header bit that
        // is not printed.
        EXPECT_EQ(again, c.words);
    }
}

TEST(Pm4Decoder, RegisterWritesResolveToRegisterNumbers) {
    const Pm4Stream s = pm4DecodeWords({0xC0016800, 0x10, 0x8000, 0xC0016900, 0x104, 7, 0xC0016900, 0x104, 8});
    const std::vector<Pm4RegWrite> w = s.regWrites();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].reg, 0x2010u);
    EXPECT_EQ(w[1].reg, 0xA104u);
    // This is the index of the packet in the stream, so the third write belongs to the third
    // packet.
    EXPECT_EQ(w[2].packet, 2u);
    uint32_t v = 0;
    ASSERT_TRUE(s.lastValue(0xA104, &v));
    // 0xA104 is written twice, 7 and then 8, and the later write in stream order counts.
    EXPECT_EQ(v, 8u);
    // A register without a write gives false, which keeps it apart from one that was written with
    // 0.
    EXPECT_FALSE(s.lastValue(0xA105, &v));
    ASSERT_NE(s.find(PM4_SET_CONTEXT_REG, 1), nullptr);
    // Matches are counted from zero, so 1 asks for the second context write. Two packets of three
    // dwords stand before it, hence an offset of 6 dwords.
    EXPECT_EQ(s.find(PM4_SET_CONTEXT_REG, 1)->offset, 6u);
    EXPECT_EQ(s.find(PM4_MEM_WRITE), nullptr);
}

TEST(Pm4Decoder, RelocationsAttachToTheDwordTheyPatch) {
    // PM4_WAIT_REG_MEM at dword 2 of a stream that starts 16 bytes after the segment start.
    const std::vector<uint32_t> words = {0xC0002300, 0x0F000007, 0xC0053C00, 0x115, 0x1230, 0x2, 1, 0xFFFFFFFF, 10};
    // Positions are bytes from the segment start, so the 16 bytes ahead of the stream are added:
    // 16 + 4 * 4 is dword 4 of the stream. The first entry has the high flag, so its companion
    // follows directly in the list, with the same allocation 9 and the next dword.
    const std::vector<HwlReloc> relocs = {
        {hwlRelocKindWord(0x42, 0, kRW) | RELOC_HAS_HIGH | RELOC_MEM_FLAG, 9, 0x230, 16 + 4 * 4},
        {hwlRelocKindWord(0x6A, 0, kRW) | RELOC_MEM_FLAG, 9, 0, 16 + 5 * 4},
    };
    // The decoder is given the same 16 so that it can take it off again when it looks for the
    // patched dword.
    const Pm4Stream s = pm4DecodeWords(words, relocs, 16);
    EXPECT_EQ(s.text(),
              "PM4_PRED_EXEC 0xF000007\n"
              "PM4_WAIT_REG_MEM 0x115 0x1230[0x42 RW H M a=0x9 o=0x230] 0x2[0x6A RW M a=0x9 o=0x0] 0x1 0xFFFFFFFF "
              "0xA\n");
    ASSERT_EQ(s.packets[1].relocs.size(), 2u);
    // Body dwords are counted from zero without the header: the body starts at stream dword 3, so
    // dword 4 is word 1. The listIndex below leads back to the entry in the relocation list.
    EXPECT_EQ(s.packets[1].relocs[0].word, 1u);
    EXPECT_EQ(s.packets[1].relocs[1].listIndex, 1u);

    // A relocated register value prints after its value; index and device bits show.
    const Pm4Stream r = pm4DecodeWords({pm4Type3Header(PM4_SET_RESOURCE, 2), 7, 0x40},
                                       {{hwlRelocKindWord(0x30, 3, RELOC_READ) | 1u << 2, 5, 0x40, 8}});
    // Byte 8 is dword 2, the register value. In the kind word, index 3 prints as i=3 and the added
    // 1u << 2 as d=1.
    EXPECT_EQ(r.text(), "PM4_SET_RESOURCE 0xE007=0x40[0x30 R i=3 d=1 a=0x5 o=0x40]\n");
}

// Shared by the error tables of all three decoders. A row with empty relocs must be refused for
// its words alone.
struct ErrorCase {
    const char* name;
    std::vector<uint32_t> words;
    std::vector<HwlReloc> relocs;
    const char* message;  // a part of the error text
};

TEST(Pm4Decoder, WhatCannotBeFramedIsAnError) {
    // One complete PM4_MEM_WRITE, a header and four body dwords, so the rows that use it fail by
    // their relocation. It is 20 bytes long: byte 0 hits the header, 6 is not a multiple of 4, and
    // 20 is the first position outside.
    const uint32_t memWrite[] = {0xC0033D00, 0x1000, 0, 0, 0};
    const std::vector<uint32_t> mw(memWrite, memWrite + 5);
    // The two short predicates cover 2 and 4 dwords where the packet behind them has 3. The
    // context run starts at 0x3FF, so its second value would need 0x400. Kind word 0x41001C00 is
    // 0x41000C00 plus the high flag 0x1000, which demands a companion; an entry for allocation 8
    // does not serve one for allocation 7.
    const ErrorCase cases[] = {
        {"type-1 header", {0x40000000}, {}, "type-1 header 0x40000000 at dword 0"},
        {"type-2 other than filler", {0x80000001}, {}, "type-2 word"},
        {"unknown opcode", {PM4_TYPE2_FILLER, 0xC0002000, 0}, {}, "unknown type-3 opcode 0x20 at dword 1"},
        {"low header bits", {0xC0002401, 0}, {}, "low bits set"},
        {"body past the end", {0xC0033D00, 0x1000, 0}, {}, "runs past the end"},
        {"type 0 past the end", {pm4Type0Header(0x2012, 3), 1}, {}, "PM4_TYPE0 runs past the end"},
        {"predicate ending inside a packet", {0xC0002300, 0x0F000002, 0xC0016900, 0x104, 0}, {}, "end inside a packet"},
        {"predicate past the stream", {0xC0002300, 0x0F000004, 0xC0016900, 0x104, 0}, {}, "PM4_PRED_EXEC covers 4"},
        {"register run past its category", {pm4Type3Header(PM4_SET_CONTEXT_REG, 3), 0x3FF, 0, 0}, {}, "beyond its"},
        {"relocation on a header", mw, {{0x41000C00, 7, 0, 0}}, "patches the header of PM4_MEM_WRITE"},
        {"relocation on a register offset", {0xC0016900, 0x203, 0}, {{0x41000C00, 7, 0, 4}}, "register offset"},
        {"relocation outside the stream", mw, {{0x41000C00, 7, 0, 20}}, "outside the stream"},
        {"unaligned relocation", mw, {{0x41000C00, 7, 0, 6}}, "unaligned"},
        {"unknown kind bits", mw, {{0x41000C00 | 1u << 13, 7, 0, 4}}, "unknown kind bits 0x2000"},
        {"companion missing", mw, {{0x41001C00, 7, 0, 4}}, "companion entry that does not follow"},
        {"companion of another allocation",
         mw,
         {{0x41001C00, 7, 0, 4}, {0x69000C00, 8, 0, 8}},
         "companion entry that does not follow"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pm4Stream s;
        std::string error;
        EXPECT_FALSE(pm4Decode(c.words.data(), c.words.size(), c.relocs.data(), c.relocs.size(), 0, &s, &error));
        // A part of the message is enough, so the wording around it may change, but a stream
        // refused for some other reason still fails here.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// --- OBEL-class form ---

TEST(Pm4DecoderObel, PacketsRegistersAndRelocations) {
    // 0x10F8 run, 0x881 one-register, a predicated counter store with its relocation at dword 9,
    // the copy and an indexed draw with its index buffer.
    const std::vector<uint32_t> words = {0x110F8,    0xB405A0,   0xB8E5F9,   0x38881,    1, 2, 3, 4,
                                         0xC0002000, 0x01000002, 0x13D7,     0x10000,    0xC0021B00,
                                         0,          0x10000,    0x400001,   0xC0003600, 0x50014,
                                         0xC0023300, 0x80010810, 0x20,       4};
    // Byte 11 * 4 = 44 is dword 11, the value written to 0x13D7. The predicate's count of 2 covers
    // just that packet, its header and its value.
    const Pm4Stream s = pm4DecodeObelWords(words, {{0x10000C00, 3, 0x10000, 11 * 4}});
    EXPECT_EQ(s.text(),
              "PM4_TYPE0 0x10F8=0xB405A0 0x10F9=0xB8E5F9\n"
              "PM4_TYPE0 0x881=0x1 0x881=0x2 0x881=0x3 0x881=0x4\n"
              "PM4_OBEL_PRED_EXEC 0x1000002\n"
              "PM4_TYPE0 0x13D7=0x10000[0x10 RW a=0x3 o=0x10000]\n"
              "PM4_OBEL_BLT 0x0 0x10000 0x400001\n"
              "PM4_OBEL_DRAW_INDEXED 0x50014\n"
              "PM4_OBEL_INDEX_BUFFER 0x80010810 0x20 0x4\n");
    uint32_t v = 0;
    ASSERT_TRUE(s.lastValue(0x881, &v));
    // The one-register form sent all four values to 0x881, so the last of them stands.
    EXPECT_EQ(v, 4u);
    ASSERT_NE(s.find(OBEL_PM4_DRAW_INDEXED), nullptr);
    // The IXAR-class form does not read these words as the OBEL-class form does.
    Pm4Stream ixar;
    std::string error;
    // No relocations are passed, so the refusal must come from the words. Opcode 0x20, used by the
    // predicate, has no row among the IXAR-class opcodes.
    EXPECT_FALSE(pm4Decode(words.data(), words.size(), nullptr, 0, 0, &ixar, &error));
}

TEST(Pm4DecoderObel, WhatCannotBeFramedIsAnError) {
    // A run of 2 from 0x1FFF would need register 0x2000. Header 0xC0013400 declares 2 body dwords,
    // and the decoder holds that opcode to a length of its own. A predicate over 1 dword ends
    // between the header and the value of the write to 0x13D6.
    const ErrorCase cases[] = {
        {"an IXAR-class opcode", {0xC0016900, 0x203, 0}, {}, "unknown OBEL-class type-3 opcode 0x69"},
        {"type-0 bit 13", {0x2000, 0}, {}, "bits 13-14"},
        {"type-0 run past the last register", {obelType0Header(0x1FFF, 2), 0, 0}, {}, "past register 0x1FFF"},
        {"wrong body length", {0xC0013400, 0, 0}, {}, "PM4_OBEL_DRAW_AUTO with 2 body dwords"},
        {"predicate ending inside a packet", {0xC0002000, 0x01000001, 0x13D6, 0}, {}, "PM4_OBEL_PRED_EXEC covers"},
        {"relocation on a header", {0x13D7, 0}, {{0x10000C00, 3, 0, 0}}, "patches the header"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pm4Stream s;
        std::string error;
        EXPECT_FALSE(pm4DecodeObel(c.words.data(), c.words.size(), c.relocs.data(), c.relocs.size(), 0, &s, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // A one-register run at the last register is fine.
    Pm4Stream s;
    std::string error;
    // The third argument asks for the one-register form: both values go to 0x1FFF and no higher
    // register is reached, unlike in the run refused above.
    const uint32_t last[] = {obelType0Header(0x1FFF, 2, true), 1, 2};
    EXPECT_TRUE(pm4DecodeObel(last, 3, nullptr, 0, 0, &s, &error)) << error;
}

// --- DMA engine ---

TEST(DmaDecoder, PacketsBothWays) {
    // The layout goes with the words because it decides how many of them a copy packet takes.
    struct DmaCase {
        const char* name;
        DmaLayout layout;
        std::vector<uint32_t> words;
        const char* text;
    };
    // A narrow linear copy is a header and three words, a wide one a header and four. The count n
    // sits in the low bits of the header; in the write row it is the number of data dwords, 2,
    // which come after two other words.
    const DmaCase cases[] = {
        {"fence", DmaLayout::kWide, {DMA_PACKET_FENCE, 0x900, 0x1, 5}, "DMA_PACKET_FENCE 0x900 0x1 0x5\n"},
        {"semaphores",
         DmaLayout::kNarrow,
         {DMA_PACKET_SEMAPHORE_SIGNAL, 0x810, 0, DMA_PACKET_SEMAPHORE_WAIT, 0x810, 0},
         "DMA_PACKET_SEMAPHORE_SIGNAL 0x810 0x0\nDMA_PACKET_SEMAPHORE_WAIT 0x810 0x0\n"},
        {"narrow linear copy", DmaLayout::kNarrow, {DMA_PACKET_COPY | 16, 0x2000, 0x1000, 0},
         "DMA_PACKET_COPY n=16 0x2000 0x1000 0x0\n"},
        {"wide linear copy", DmaLayout::kWide, {DMA_PACKET_COPY | DMA_COPY_MAX_DWORDS, 0x2000, 0x1000, 1, 2},
         "DMA_PACKET_COPY n=65520 0x2000 0x1000 0x1 0x2\n"},
        {"tiled copy", DmaLayout::kNarrow, {DMA_PACKET_COPY_TILED | 256, 0x10, 0x1F, 0x3F000, 0, 0x4000, 0},
         "DMA_PACKET_COPY_TILED n=256 0x10 0x1F 0x3F000 0x0 0x4000 0x0\n"},
        {"write", DmaLayout::kNarrow, {DMA_PACKET_WRITE | 2, 0x100, 0, 7, 8}, "DMA_PACKET_WRITE n=2 0x100 0x0 0x7 0x8\n"},
    };
    for (const DmaCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DmaStream s = dmaDecodeWords(c.words, c.layout);
        EXPECT_EQ(s.text(), c.text);
        std::vector<uint32_t> again;
        for (const DmaPacket& p : s.packets) {
            again.push_back(p.header);
            again.insert(again.end(), p.words.begin(), p.words.end());
        }
        // The semaphore row puts two packets in one stream, so a wrong length for the first would
        // shift the header of the second.
        EXPECT_EQ(again, c.words);
    }
}

TEST(DmaDecoder, RelocatedFenceOfAWideBuffer) {
    // The fence form with wide relocations: kind 0x52 with its high flag, then the fixed kind 0x77.
    const DmaStream s = dmaDecodeWords({DMA_PACKET_FENCE, 0x900, 0x1, 5}, DmaLayout::kWide,
                                       {{hwlRelocKindWord(0x52, 0, kRW) | RELOC_HAS_HIGH, 4, 0x900, 4},
                                        {hwlRelocKindWord(0x77, 0, kRW), 4, 0, 8}});
    // Bytes 4 and 8 are the first two words after the fence header. The 5 has no bracket because
    // no entry points at it. Both entries name allocation 4, as the high flag needs its companion
    // to do.
    EXPECT_EQ(s.text(), "DMA_PACKET_FENCE 0x900[0x52 RW H a=0x4 o=0x900] 0x1[0x77 RW a=0x4 o=0x0] 0x5\n");
}

TEST(DmaDecoder, WhatCannotBeFramedIsAnError) {
    // Fence and semaphore headers have no count field, so an added bit makes them unknown instead
    // of being ignored. The fence past the end has 3 of its 4 dwords.
    const ErrorCase cases[] = {
        {"unknown command", {0x10000000}, {}, "cannot be framed"},
        {"fence with stray bits", {DMA_PACKET_FENCE | 1, 0, 0, 0}, {}, "cannot be framed"},
        {"semaphore with stray bits", {DMA_PACKET_SEMAPHORE_WAIT | 0x100, 0, 0}, {}, "cannot be framed"},
        {"fence past the end", {DMA_PACKET_FENCE, 0, 0}, {}, "runs past the end"},
        {"relocation on a header", {DMA_PACKET_FENCE, 0, 0, 0}, {{0x52000C00, 4, 0, 0}}, "patches the header"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        DmaStream s;
        std::string error;
        EXPECT_FALSE(dmaDecode(c.words.data(), c.words.size(), c.relocs.data(), c.relocs.size(), 0,
                               DmaLayout::kNarrow, &s, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // The layout decides the copy's length: five wide words read narrow leave a word that is no packet.
    DmaStream s;
    std::string error;
    const uint32_t wide[] = {DMA_PACKET_COPY | 4, 0x2000, 0x1000, 1, 2};
    // Read as narrow, the copy ends after four words and the fifth, 2, is taken for the next
    // header, which it cannot be. Here the wrong layout therefore shows up as an error and not as
    // a different copy.
    EXPECT_FALSE(dmaDecode(wide, 5, nullptr, 0, 0, DmaLayout::kNarrow, &s, &error));
}

}  // namespace
