// OBEL-class start-up: the configuration-register list, the process-wide register shadow (structure,
// initial values, chip-type dependent steps, built once), the start-up stream and the blend table switch.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hwl/chip_identity.h"
#include "hwl/counter_block.h"
#include "hwl/obel/reg_shadow.h"
#include "hwl/obel/startup.h"
#include "hwl/select.h"

namespace {

// The builders write process-wide objects and keep the first image they make, so a test that found
// an earlier test's image would check the wrong chip type. Resetting on both sides keeps the tests
// independent of their order.
class ObelStartup : public ::testing::Test {
protected:
    void SetUp() override { hwlObelStartupReset(); }
    void TearDown() override { hwlObelStartupReset(); }
};

// Two lookups: the map turns a register number into a word index, and the stream holds the value
// there. For a register the stream does not carry, the index equals the stream length, so this
// reads the dummy word and not a register's value.
uint32_t ShadowValue(uint32_t reg) { return hwlObelRegShadow.stream[hwlObelRegShadow.map[reg]]; }

// Walks the stream as type-0 packets and checks that each carried register maps to its value word;
// answers the registers carried (one-register blocks excluded).
std::vector<uint32_t> WalkShadow() {
    const ObelRegShadow& s = hwlObelRegShadow;
    std::vector<uint32_t> regs;
    for (uint32_t i = 0; i < s.length;) {
        const uint32_t header = s.stream[i];
        // Header layout: bits 0-14 hold the first register, bit 15 says that all values go to that
        // one register, and bits 16-29 hold the count minus one. A packet therefore has at least
        // one value, and each step of the walk moves on by two words or more.
        const uint32_t first = header & 0x7FFF;
        const uint32_t count = (header >> 16 & 0x3FFF) + 1;
        const bool oneRegister = header & 0x8000;
        EXPECT_LE(i + 1 + count, s.length) << "packet at " << i << " runs past the stream";
        for (uint32_t k = 0; k < count && !oneRegister; ++k) {
            const uint32_t reg = first + k;
            // 0x880 and 0x1045 are carried without a map entry.
            if (reg != 0x880 && reg != 0x1045) {
                // The header sits at i, so the value of the k-th register of the packet is word i
                // + 1 + k.
                EXPECT_EQ(s.map[reg], i + 1 + k) << std::hex << "register 0x" << reg;
                regs.push_back(reg);
            }
        }
        i += 1 + count;
    }
    return regs;
}

TEST_F(ObelStartup, ConfigurationRegisterListByChipType) {
    const struct {
        uint32_t chip;
        uint32_t count;
        HwlConfigRegister second;
        HwlConfigRegister last;
    } cases[] = {
        {0, 4, {1, 1, 0x7E, 0x75, 0x7F}, {0, 4, 0, 0, 0xCF}},
        {1, 4, {1, 1, 0x7E, 0x75, 0x7F}, {0, 4, 0, 0, 0xCF}},
        {15, 4, {1, 1, 0x7E, 0x75, 0x7F}, {0, 4, 0, 0, 0xCF}},
        {9, 5, {1, 1, 0x1C, 5, 0x1D}, {0, 4, 0, 0, 0xCF}},
        {10, 5, {1, 1, 0x1C, 0x200008, 0x1D}, {0, 4, 0, 0, 0xCF}},
        {11, 6, {1, 1, 0x1C, 0x200008, 0x1D}, {0, 5, 0, 0, 0x1049}},
        {14, 5, {1, 1, 0x7E, 0x75, 0x7F}, {0, 6, 0, 0, 0x103F}},
    };
    for (const auto& c : cases) {
        HwlConfigRegister list[HWL_CONFIG_REGISTER_LIST_MAX] = {};
        // The start value 99 matches no row, so a call that left the count unwritten would fail
        // below.
        uint32_t count = 99;
        hwlGetConfigRegisterList(c.chip, list, &count);  // reaches the variant's list through selection's row
        // This has to stop the test on a mismatch, because count is used as an index into the list
        // further down.
        ASSERT_EQ(count, c.count) << "chip type " << c.chip;
        auto same = [](const HwlConfigRegister& a, const HwlConfigRegister& b) {
            return a.kind == b.kind && a.dest == b.dest && a.object == b.object && a.index == b.index && a.reg == b.reg;
        };
        EXPECT_TRUE(same(list[0], {0, 0, 0, 0, 0x1006})) << c.chip;
        EXPECT_TRUE(same(list[1], c.second)) << c.chip;
        EXPECT_TRUE(same(list[count - 1], c.last)) << c.chip;
        if (c.chip >= 9 && c.chip <= 12) {
            EXPECT_EQ(list[2].dest, 2u);
            // The third entry's index is one above the second's: 5 and 6 on chip type 9, 0x200008
            // and 0x200009 on the others.
            EXPECT_EQ(list[2].index, c.chip == 9 ? 6u : 0x200009u);
        }
    }
}

TEST_F(ObelStartup, ShadowOfEarlierChipTypes) {
    hwlObelBuildShadowMap(0);
    const ObelRegShadow& s = hwlObelRegShadow;
    EXPECT_EQ(s.length, 111u);
    // One word more than the length: the dummy at index 111, which lies behind the last packet and
    // is not part of the walk.
    EXPECT_EQ(s.words, 112u);
    const std::vector<uint32_t> regs = WalkShadow();
    EXPECT_EQ(regs.size(), 52u);
    // Every register the stream does not carry points at the dummy word.
    uint32_t dummy = 0;
    for (uint32_t m : s.map) dummy += m == s.length;
    // The sum only works out if the registers the walk leaves out, 0x880 among them, point at the
    // dummy as well.
    EXPECT_EQ(dummy, OBEL_SHADOW_MAP_ENTRIES - regs.size());
    EXPECT_EQ(s.map[0], 111u);
    EXPECT_EQ(s.map[0x11B0], 111u) << "0x11B0 is carried on chip types 9-12 only";

    EXPECT_EQ(s.stream[0], 0x10F4u);
    EXPECT_EQ(ShadowValue(0x10F4), 0xFFFFu);
    EXPECT_EQ(ShadowValue(0x5BA), 0x1FFF1FFFu);
    EXPECT_EQ(ShadowValue(0x1002), 7u);
    // The word before a packet's first value is its header. A count field of 3 means four values,
    // for 0x1080 to 0x1083.
    EXPECT_EQ(s.stream[s.map[0x1080] - 1], 0x1080u | 3u << 16);
    EXPECT_EQ(ShadowValue(0x10A3), 0xC1u);
    EXPECT_EQ(ShadowValue(0x109A), 0x3F800000u);
    EXPECT_EQ(ShadowValue(0x1082), 0x3F800000u);
    EXPECT_EQ(ShadowValue(0x1083), 0x3F800000u);
    EXPECT_EQ(ShadowValue(0x1080), 0u);
    EXPECT_EQ(ShadowValue(0x82C), 0x43Fu);
    EXPECT_EQ(ShadowValue(0x8B5), 0xFF0000u);
    EXPECT_EQ(ShadowValue(0x1381), 0x20200000u);
    EXPECT_EQ(ShadowValue(0x1382), 0x20200000u);
    EXPECT_EQ(ShadowValue(0x13C0), 0x10u);
    EXPECT_EQ(ShadowValue(0x850), 0u);

    // 0x880, then the 24-value block of 0x881, ending the stream.
    EXPECT_EQ(s.block881 + OBEL_SHADOW_BLOCK881_WORDS, s.length);
    // 0x178881 splits into count field 0x17, so 24 values, bit 15 set for one register, and
    // register 0x881.
    EXPECT_EQ(s.stream[s.block881 - 1], 0x178881u);
    EXPECT_EQ(s.stream[s.block881 - 2], 0x400u);
    EXPECT_EQ(s.stream[s.block881 - 3], 0x880u);
}

TEST_F(ObelStartup, ShadowOfChipTypes9To12AndBuiltOnce) {
    hwlObelBuildShadowMap(10);
    const ObelRegShadow& s = hwlObelRegShadow;
    // The 7 words over chip type 0's 111 fit one header with two values for 0x11B0 and 0x11B1,
    // plus the four-word tail checked below.
    EXPECT_EQ(s.length, 118u);
    EXPECT_EQ(s.words, 119u);
    EXPECT_EQ(WalkShadow().size(), 54u);
    EXPECT_NE(s.map[0x11B0], s.length);
    EXPECT_NE(s.map[0x11B1], s.length);
    EXPECT_EQ(s.stream[s.block881 - 2], 0x600u);
    // Two packets of one value each: a header with count field 0 is just the register number.
    const uint32_t tail[4] = {0x1045, 0, 0x1045, 0};
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(s.stream[s.length - 4 + k], tail[k]) << k;
    EXPECT_EQ(s.block881 + OBEL_SHADOW_BLOCK881_WORDS + 4, s.length);

    // A later adaptor of another chip type keeps the first image.
    hwlObelBuildShadowMap(0);
    // There is no reset between the two builds; a rebuild for chip type 0 would have given 111.
    EXPECT_EQ(hwlObelRegShadow.length, 118u);
}

// The start-up stream is a row of (register, value) pairs. With a count field of 0 the header
// equals the register number, so it can be compared directly. The first match wins, and a missing
// register fails the test but still returns a value, so the remaining checks run.
uint32_t StartupValue(uint32_t reg) {
    const ObelStartupStream& s = hwlObelStartupStream;
    for (uint32_t i = 0; i + 1 < s.words; i += 2)
        if (s.stream[i] == reg) return s.stream[i + 1];
    ADD_FAILURE() << std::hex << "register 0x" << reg << " not in the start-up stream";
    return 0xBADu;
}

// Same walk as StartupValue, but absence is a valid answer here and records no failure.
bool StartupHas(uint32_t reg) {
    const ObelStartupStream& s = hwlObelStartupStream;
    for (uint32_t i = 0; i + 1 < s.words; i += 2)
        if (s.stream[i] == reg) return true;
    return false;
}

TEST_F(ObelStartup, StartupStreamLengthsAndChipTypePairs) {
    // Lengths count words, two per register: 58 is 29 pairs, chip type 14 has one pair more, and
    // chip type 11 has two more than 9, 10 and 12.
    const struct {
        uint32_t chip;
        uint32_t words;
    } lengths[] = {{0, 58}, {1, 58}, {4, 58}, {15, 58}, {14, 60}, {9, 72}, {10, 72}, {12, 72}, {11, 76}};
    for (const auto& c : lengths) {
        // Needed for each row, since without it every later row would see the 58 words built for
        // chip type 0.
        hwlObelStartupReset();
        HwlChipIdentity id{};
        hwlObelBuildStartupStream(&id, c.chip);
        EXPECT_EQ(hwlObelStartupStream.words, c.words) << "chip type " << c.chip;
        EXPECT_EQ(hwlObelStartupStream.stream[0], 0x5C8u);
        EXPECT_EQ(StartupValue(0x10B0), 0x4B7FFFFFu);
        EXPECT_EQ(StartupHas(0x11AF), c.chip >= 9 && c.chip <= 12) << c.chip;
        EXPECT_EQ(StartupHas(0x10FB), c.chip < 9 || c.chip > 12) << c.chip;
        EXPECT_EQ(StartupHas(0x823), (c.chip >= 9 && c.chip <= 12) || c.chip == 14) << c.chip;
        EXPECT_EQ(StartupHas(0x12FB), c.chip == 11) << c.chip;
    }
}

TEST_F(ObelStartup, StartupStreamFollowsTheMemoryConfiguration) {
    // A 0 in the table means the pair is present with value 0, because StartupValue fails on a
    // register that is not in the stream.
    const struct {
        uint32_t chip;
        uint32_t value0;
        uint32_t r13AA, r13AB, r13E6, r13E7;
    } cases[] = {
        {4, 3u << 1, 0x111, 0x1003FC, 0, 0},            // two channels
        {0, 3u << 1, 0, 0, 0, 0},                       // two channels, but not chip types 4-12
        {9, 7u << 1, 0, 0, 0x111, 0x101FF},             // four channels, bits 4-5 = 0
        {10, 7u << 1 | 2u << 4, 0, 0, 0x111, 0x101FC},  // bits 4-5 = 2
        {4, 7u << 1 | 3u << 4, 0, 0, 0x111, 0x101FE},
        {14, 7u << 1, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        hwlObelStartupReset();
        HwlChipIdentity id{};
        // Bits 1-3 carry the channel code and bits 4-5 pick the last digit of 0x13E7. For example
        // 7 << 1 | 2 << 4 is 0x2E: four channels, giving 0x101FC.
        id.configRegisters[OBEL_CONFIG_MEMORY] = c.value0;
        hwlObelBuildStartupStream(&id, c.chip);
        EXPECT_EQ(StartupValue(0x13AA), c.r13AA) << c.chip << " " << c.value0;
        EXPECT_EQ(StartupValue(0x13AB), c.r13AB) << c.chip << " " << c.value0;
        EXPECT_EQ(StartupValue(0x13E6), c.r13E6) << c.chip << " " << c.value0;
        EXPECT_EQ(StartupValue(0x13E7), c.r13E7) << c.chip << " " << c.value0;
        // 0x13E8 must carry the same value as 0x13E7, so the table has no column for it.
        EXPECT_EQ(StartupValue(0x13E8), c.r13E7) << c.chip << " " << c.value0;
    }
    hwlObelStartupReset();
    HwlChipIdentity id{};
    id.configRegisters[OBEL_CONFIG_MEMORY] = 0xFFFFFFFF;
    hwlObelBuildStartupStream(&id, 0);
    EXPECT_EQ(StartupValue(0x1006), 0xFFBEFFDFu) << "bits 5, 16, 22 cleared; 4 and 24 set";
    id.configRegisters[OBEL_CONFIG_MEMORY] = 0;
    // Both the memory word and the chip type differ from the first build, so a rebuild would show
    // in the length (72) and in 0x1006.
    hwlObelBuildStartupStream(&id, 9);
    EXPECT_EQ(hwlObelStartupStream.words, 58u) << "built once";
    EXPECT_EQ(StartupValue(0x1006), 0xFFBEFFDFu);
}

TEST_F(ObelStartup, ChannelCountDecode) {
    const uint32_t want[8] = {1, 1, 1, 2, 2, 2, 3, 4};
    // Only bits 1-3 may matter; 0xF0 sets bits 4-7 to prove they are masked off. Code 6 is passed
    // as 0xFC and must give 3.
    for (uint32_t code = 0; code < 8; ++code)
        EXPECT_EQ(hwlObelChannelCount(code << 1 | 0xF0), want[code]) << code;
}

TEST_F(ObelStartup, BlendTableSwitchAtSelection) {
    EXPECT_EQ(hwlObelBlendOptTables[0], hwlObelBlendOptTable.data());
    // Entries are found at row * 15 + column, so row 7, column 1 is entry 106.
    EXPECT_EQ(hwlObelBlendOptTable[0 * 15 + 2], 6);
    EXPECT_EQ(hwlObelBlendOptTable[7 * 15 + 1], 4);
    EXPECT_EQ(hwlObelBlendOptTable[3 * 15 + 9], 0) << "columns 8-14 are 0";
    for (uint32_t i = 0; i < OBEL_BLEND_FACTORS * OBEL_BLEND_FACTORS; ++i) {
        const uint8_t a = hwlObelBlendOptTable[i];
        // The alternative table differs only where the normal one holds 3 or 6, which become 2 and
        // 5. Entry 2, checked above as 6, is 5 there.
        EXPECT_EQ(hwlObelBlendOptTableAlt[i], a == 3 ? 2 : a == 6 ? 5 : a) << i;
    }

    auto config = std::make_unique<gsRuntimeConfig>();
    auto table = std::make_unique<HwlFuncTable>();
    auto caps = std::make_unique<HwlCaps>();
    HwlChipIdentity id{};
    hwlSelectLayer(CHIP_OBEL_A, &id, 0, table.get(), caps.get(), config.get());
    EXPECT_EQ(hwlObelBlendOptTables[1], hwlObelBlendOptTable.data()) << "setting off: no switch";
    // The same caps record goes into the second selection, so its blocks are released first and
    // the pointer is cleared.
    hwlCounterBlocksFree(caps->counterBlocks);  // the adaptor's record would free it at close
    caps->counterBlocks = nullptr;
    config->words[GSRC_ALPHA_DEPTH_EXTRA_CHECKS] = 1;
    hwlSelectLayer(CHIP_OBEL_A, &id, 0, table.get(), caps.get(), config.get());
    EXPECT_EQ(hwlObelBlendOptTables[0], hwlObelBlendOptTableAlt.data());
    EXPECT_EQ(hwlObelBlendOptTables[1], hwlObelBlendOptTableAlt.data());
    // Only slots 0 and 1 get the alternative table; the slots from 2 up all point at one shared
    // table.
    for (uint32_t f = 2; f < OBEL_BLEND_FUNCTIONS; ++f) EXPECT_EQ(hwlObelBlendOptTables[f], hwlObelBlendOptZeros.data());
    hwlCounterBlocksFree(caps->counterBlocks);  // the adaptor's record would free it at close
    hwlSelectionReset();
}

}  // namespace
