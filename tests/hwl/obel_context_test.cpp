// OBEL-class hardware context: the words set at creation by chip type, the memory-layout decode, the
// default sample words, the private shadow copy, and destruction.
#include <gtest/gtest.h>

#include <cstring>

#include "hwl/chip_identity.h"
#include "hwl/obel/context.h"
#include "hwl/obel/format_table.h"
#include "hwl/obel/reg_shadow.h"
#include "hwl/obel/startup.h"

namespace {

class ObelContextTest : public ::testing::Test {
protected:
    void SetUp() override { hwlObelStartupReset(); }
    void TearDown() override {
        hwlObelDestroyContext(context_);
        hwlObelStartupReset();
    }
    // Builds the process images for `chip` (as selection does) and creates a context on `id`.
    ObelContext* Create(uint32_t chip, const HwlChipIdentity& id) {
        hwlObelDestroyContext(context_);
        hwlObelStartUp(chip, &id);
        context_ = hwlObelCreateContext(chip, &id, 1, 0);
        EXPECT_NE(context_, nullptr);
        return hwlObelContext(context_);
    }
    HwlContext* context_ = nullptr;
};

uint32_t Word(const ObelContext* c, uint32_t n) { return reinterpret_cast<const uint32_t*>(c)[n]; }

TEST_F(ObelContextTest, CreationWordsOfAnEarlyChipType) {
    HwlChipIdentity id{};
    uint32_t* desc = reinterpret_cast<uint32_t*>(&id);
    for (uint32_t i = 0; i < HWL_CHIP_IDENTITY_WORDS; ++i) desc[i] = 0x100 + i;
    id.configRegisters[OBEL_CONFIG_MEMORY] = 7u << 1;     // four channels
    id.configRegisters[OBEL_CONFIG_MEMORY_BASE] = 0x4000000;
    id.configRegisters[OBEL_CONFIG_VALUE_B] = 0xCF0;
    id.configRegisters[OBEL_CONFIG_CHANNELS] = 0;
    id.configRegisters[OBEL_CONFIG_WIDE_TILE] = 0x80000000;
    const ObelContext* c = Create(0, id);

    EXPECT_EQ(c->cmdBuf, nullptr);
    EXPECT_EQ(c->channelCount, 4u);
    EXPECT_EQ(c->activeChannels, 4u) << "no active-channel bits: the channel count";
    EXPECT_EQ(c->channelClass, 2u);
    EXPECT_EQ(c->memoryBase, 0x4000000u);
    EXPECT_EQ(c->memoryValueB, 0xCF0u);
    EXPECT_EQ(c->chipWords[0], 0x102u);
    EXPECT_EQ(c->chipWords[1], id.configRegisters[0]);
    EXPECT_EQ(c->wideTile, 1u);
    EXPECT_EQ(c->deviceMask, 15u);
    EXPECT_EQ(c->multisampleEnable, 1u);
    EXPECT_EQ(c->targetSampleCount, 1u);
    EXPECT_EQ(c->coverageValue, 0x3F800000u);
    EXPECT_EQ(c->chipType, 0u);
    EXPECT_EQ(c->formatTable, hwlObelFormatTable);
    EXPECT_EQ(c->vectorMemory[0], 256u);
    EXPECT_EQ(c->vertexConstants[0], 512u);
    EXPECT_EQ(c->vertexConstants[2], 1024u);
    EXPECT_EQ(c->pipeClass, 0u);
    EXPECT_EQ(c->scissorOffset(c), 1440u);
    EXPECT_EQ(c->words187[0], 1u);
    EXPECT_EQ(c->savedRegs[0], 0u);
    EXPECT_EQ(c->savedRegs[1], 0u);
    ASSERT_NE(c->filterTable, nullptr);
    EXPECT_EQ(c->filterTable[OBEL_FILTER_TABLE_BYTES - 1], 0);
    // The block from the description's second word; the description ends one word short of 90.
    EXPECT_EQ(c->chipBlock[0], 0x101u);
    EXPECT_EQ(c->chipBlock[88], desc[89]);
    EXPECT_EQ(c->chipBlock[89], 0u);
    // Words no entry has written yet, and the words of chip types 9-12 only.
    for (uint32_t n : {7u, 28u, 34u, 60u, 91u, 189u, 232u, 239u})
        EXPECT_EQ(Word(c, n), 0xDEADBEEFu) << "word " << n;
    EXPECT_EQ(c->blendState, 0u) << "no blend setter has run on this context";
}

TEST_F(ObelContextTest, LaterChipTypeLimitsAndHooks) {
    HwlChipIdentity id{};
    const ObelContext* c = Create(10, id);
    EXPECT_EQ(c->vectorMemory[0], 1024u);
    EXPECT_EQ(c->vectorMemory[2], 256u);
    EXPECT_EQ(c->vertexConstants[0], 1024u);
    EXPECT_EQ(c->vertexConstants[1], 6u);
    EXPECT_EQ(c->vertexConstants[2], 1536u);
    EXPECT_EQ(c->scissorOffset(c), 0u);
    EXPECT_EQ(c->pipeClass, 6u);
    EXPECT_EQ(c->channelClass, 1u);
    EXPECT_EQ(c->leftMasks[1], 0x40u);
    EXPECT_EQ(c->leftMasks[7], 0x7Fu);
    EXPECT_EQ(c->laterWords[23], 0u);
    EXPECT_EQ(c->reg118CWord, 0u);
    // The copy matches the process image.
    EXPECT_EQ(std::memcmp(c->shadowCopy, hwlObelRegShadow.stream, hwlObelRegShadow.words * 4), 0);
}

TEST_F(ObelContextTest, ChipTypes14And15SetBit8Of0x850InTheirOwnCopyOnly) {
    HwlChipIdentity id{};
    for (uint32_t chip : {14u, 15u, 4u}) {
        hwlObelStartupReset();
        ObelContext* c = Create(chip, id);
        EXPECT_EQ(hwlObelShadowWord(c, 0x850), chip == 4 ? 0u : 0x100u) << chip;
        EXPECT_EQ(hwlObelRegShadow.stream[hwlObelRegShadow.map[0x850]], 0u) << "process image unchanged";
    }
}

TEST_F(ObelContextTest, ActiveChannelsCountTheBitsOfValue5) {
    HwlChipIdentity id{};
    id.configRegisters[OBEL_CONFIG_MEMORY] = 3u << 1;
    id.configRegisters[OBEL_CONFIG_CHANNELS] = 0b1011;
    const ObelContext* c = Create(11, id);
    EXPECT_EQ(c->channelCount, 2u);
    EXPECT_EQ(c->activeChannels, 3u);
}

TEST_F(ObelContextTest, MemoryDecodeByChipType) {
    // Q and R are configuration values 1 and 2. The bank selector of chip types outside 9-12 comes from
    // word 4 of the description, which in this layout is value 1 (Q) itself.
    const struct {
        uint32_t chip, q, r;
        uint32_t bits[6], bank, rank, interleave;
    } cases[] = {
        {0, 128, 0, {5, 5, 0, 5, 5 + 8, 0}, 2, 0, 0},
        {4, 0x43021, 0, {5 + 3, 5 + 4, 0, 5 + 1, 5 + 2, 0}, 0, 0, 0},
        // Chip type 9: Q & 3 = 1, bit 4 of Q set.
        {9, 0x11, 0x54321, {5 + 3, 5 + 4, 5 + 5, 5 + 1, 5 + 2, 0}, 2, 1, 8},
        // Chip type 9: Q & 3 = 2 keeps the bank and the Q-derived positions D, E.
        {9, 0x12, 0x54321, {5 + 3, 5 + 4, 5 + 5, 5 + 2, 5 + 1, 0}, 0, 1, 8},
        // Chip types 10-12: four banks; R bit 15 set.
        {10, 3u << 24 | 1u << 8 | 2u << 13 | 3u << 18, 4 | 5u << 5 | 6u << 10 | 0x8000,
         {7 + 4, 7 + 5, 7 + 6, 7 + 1, 7 + 2, 7 + 3}, 8, 1, 8},
        // R bit 21 instead: rank 2.
        {11, 1u << 24 | 9u << 8, 1 | 7u << 16 | 0x200000, {8, 7, 14, 16, 0, 0}, 2, 2, 4},
        {12, 0, 0, {7, 7, 0, 0, 0, 0}, 1, 1, 4},
    };
    for (const auto& k : cases) {
        hwlObelStartupReset();
        HwlChipIdentity id{};
        id.configRegisters[OBEL_CONFIG_LAYOUT_Q] = k.q;
        id.configRegisters[OBEL_CONFIG_LAYOUT_R] = k.r;
        const ObelContext* c = Create(k.chip, id);
        for (uint32_t b = 0; b < 6; ++b) EXPECT_EQ(c->addressBits[b], k.bits[b]) << "chip " << k.chip << " bit " << b;
        EXPECT_EQ(c->bankSelect, k.bank) << k.chip;
        EXPECT_EQ(c->rankSelect, k.rank) << k.chip;
        EXPECT_EQ(c->interleave, k.interleave) << k.chip;
        EXPECT_EQ(c->word31, 0u);
    }
}

TEST_F(ObelContextTest, DefaultSampleWords) {
    HwlChipIdentity id{};
    const ObelContext* c = Create(0, id);
    EXPECT_EQ(c->sampleGridSize, 12u);
    EXPECT_EQ(c->sampleWords1[1], 0x66666666u);
    EXPECT_EQ(c->sampleWords1[6], 0x11951153u);
    EXPECT_EQ(c->sampleWords2[2], 0x03393939u);
    EXPECT_EQ(c->sampleWords2[6], 0x017B37B9u);
    EXPECT_EQ(c->sampleWords1[9], 0x11A4A417u);
    EXPECT_EQ(c->sampleWords2[9], 0x01A4A4A4u);
    // The edge margin m of each derived pair sits in the top nibbles.
    const struct {
        uint32_t word, m;
    } margins[] = {{9, 1}, {11, 0}, {13, 1}, {16, 1}, {18, 0}, {20, 0}};
    for (const auto& k : margins) {
        EXPECT_EQ(c->sampleWords1[k.word] >> 28, k.m) << k.word;
        EXPECT_EQ(c->sampleWords1[k.word] >> 24 & 0xF, k.m) << k.word;
        EXPECT_EQ(c->sampleWords2[k.word] >> 24, k.m) << k.word;
    }
    for (uint32_t w : {0u, 3u, 5u, 7u, 8u, 10u, 12u, 14u, 15u, 17u, 19u}) {
        EXPECT_EQ(c->sampleWords1[w], 0u) << w;
        EXPECT_EQ(c->sampleWords2[w], 0u) << w;
    }
}

TEST_F(ObelContextTest, DestroyAndMemorySize) {
    hwlObelDestroyContext(nullptr);  // ignored
    HwlChipIdentity id{};
    Create(0, id);
    uint64_t size = 99;
    uint32_t alignment = 99;
    hwlObelGetContextMemorySize(context_, &size, &alignment);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(alignment, 1u);
    // Before any shadow is built the context keeps the placeholder 1, which destroy does not free.
    hwlObelStartupReset();
    HwlContext* bare = hwlObelCreateContext(0, &id, 1, 0);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(hwlObelContext(bare)->shadowCopy, reinterpret_cast<uint32_t*>(1));
    hwlObelDestroyContext(bare);
}

}  // namespace
