// OBEL-class start-up: the configuration-register list, the process-wide register shadow and start-up
// stream, the blend optimisation table switch, and the start-up step that layer selection runs.
#include "hwl/obel/startup.h"

#include <cassert>
#include <cstring>

#include "hwl/chip_identity.h"
#include "hwl/obel/format_table.h"
#include "hwl/obel/reg_shadow.h"
#include "hwl/runtime_config.h"

// Builds the process-wide register images and picks the blend tables for a chip type.
// hwlObelStartUp builds the shadow stream with its register map, then the start-up stream, then
// the format capabilities, and last may switch the blend table pointers. Each image is built once:
// a non-zero words count makes its builder return at once, so a later call with another chip type
// changes nothing until a reset clears the images. The configuration list stands apart and names
// the registers whose values are kept by id; the start-up stream derives several of its words from
// the first of them.
ObelRegShadow hwlObelRegShadow;
ObelStartupStream hwlObelStartupStream;

namespace {

// Must differ from every real stream position, because the last pass of the map build sends each
// entry still equal to it to the dummy word.
constexpr uint32_t kUnmapped = 0x4817;  // map marker until the stream is complete
constexpr uint32_t kFloatOne = 0x3F800000u;

bool isLater(uint32_t chipType) { return chipType >= 9 && chipType <= 12; }  // chip types 9-12

constexpr ObelBlendOptTable makeBlendTable(bool alt) {
    // Columns 0-7 by source factor; columns 8-14 are 0.
    constexpr uint8_t kRows[OBEL_BLEND_FACTORS][8] = {
        {0, 3, 6, 3, 0, 0, 4, 1},  // 0
        {0, 3, 0, 3, 0, 0, 0, 3},  // 1
        {0, 3, 0, 3, 0, 0, 0, 3},  // 2
        {0, 3, 6, 3, 0, 0, 6, 3},  // 3
        {6, 3, 0, 3, 0, 0, 0, 3},  // 4
        {0, 3, 0, 3, 0, 0, 0, 3},  // 5
        {0, 1, 0, 3, 0, 0, 0, 1},  // 6
        {0, 4, 6, 3, 0, 0, 4, 3},  // 7
        {0, 3, 0, 3, 0, 0, 0, 3},  // 8
        {0, 3, 0, 3, 0, 0, 0, 3},  // 9
        {0, 0, 0, 0, 0, 0, 0, 0},  // 10
        {0, 3, 0, 3, 0, 0, 0, 3},  // 11
        {0, 3, 0, 3, 0, 0, 0, 3},  // 12
        {0, 3, 0, 3, 0, 0, 0, 3},  // 13
        {0, 3, 0, 3, 0, 0, 0, 3},  // 14
    };
    // Value initialisation gives columns 8-14 their zeros, since the loop below stops at column 7.
    ObelBlendOptTable t{};
    for (uint32_t s = 0; s < OBEL_BLEND_FACTORS; ++s)
        for (uint32_t d = 0; d < 8; ++d) {
            uint8_t v = kRows[s][d];
            if (alt && v == 3) v = 2;
            // Source 3 with destination 6 sits at 3 * 15 + 6 = 51 and holds 6 in the first table,
            // 5 in the alternative one.
            if (alt && v == 6) v = 5;
            t[s * OBEL_BLEND_FACTORS + d] = v;
        }
    return t;
}

// Chip type 11 takes the longest path through the stream build, 38 pairs or 76 words, so it has no
// room for another pair.
void appendPair(ObelStartupStream& s, uint32_t reg, uint32_t value) {
    assert(s.words + 2 <= OBEL_STARTUP_MAX_WORDS && "start-up stream holds at most 76 words");
    s.stream[s.words++] = reg;  // one-register type-0 header: count - 1 = 0
    s.stream[s.words++] = value;
}

void putWord(ObelRegShadow& s, uint32_t word) {
    assert(s.length < OBEL_SHADOW_MAX_LENGTH && "register shadow stream overflows its room");
    s.stream[s.length++] = word;
}

}  // namespace

const ObelBlendOptTable hwlObelBlendOptTable = makeBlendTable(false);
const ObelBlendOptTable hwlObelBlendOptTableAlt = makeBlendTable(true);
const ObelBlendOptTable hwlObelBlendOptZeros{};
const uint8_t* hwlObelBlendOptTables[OBEL_BLEND_FUNCTIONS] = {
    hwlObelBlendOptTable.data(), hwlObelBlendOptTable.data(), hwlObelBlendOptZeros.data(),
    hwlObelBlendOptZeros.data(), hwlObelBlendOptZeros.data(), hwlObelBlendOptZeros.data(),
    hwlObelBlendOptZeros.data(), hwlObelBlendOptZeros.data()};

void hwlObelSwitchBlendOptTable() {
    hwlObelBlendOptTables[0] = hwlObelBlendOptTables[1] = hwlObelBlendOptTableAlt.data();
}

uint32_t hwlObelChannelCount(uint32_t configValue0) {
    // The shift binds before the mask, so this tests bits 1-3: 0x2E gives 7 and so 4 channels,
    // while 0 gives 1.
    switch (configValue0 >> 1 & 7) {
        case 3: case 4: case 5: return 2;
        case 6: return 3;
        case 7: return 4;
        default: return 1;
    }
}

void hwlObelConfigRegisterList(HwlConfigRegister* list, uint32_t chipType, uint32_t* count) {
    uint32_t n = 0;
    list[n++] = {0, OBEL_CONFIG_MEMORY, 0, 0, 0x1006};
    if (chipType == 9) {
        list[n++] = {1, OBEL_CONFIG_LAYOUT_Q, 0x1C, 5, 0x1D};
        list[n++] = {1, OBEL_CONFIG_LAYOUT_R, 0x1C, 6, 0x1D};
    } else if (chipType >= 10 && chipType <= 12) {
        list[n++] = {1, OBEL_CONFIG_LAYOUT_Q, 0x1C, 0x200008, 0x1D};
        list[n++] = {1, OBEL_CONFIG_LAYOUT_R, 0x1C, 0x200009, 0x1D};
    } else {
        list[n++] = {1, OBEL_CONFIG_LAYOUT_Q, 0x7E, 0x75, 0x7F};
    }
    list[n++] = {0, OBEL_CONFIG_MEMORY_BASE, 0, 0, 0x8F};
    list[n++] = {0, OBEL_CONFIG_VALUE_B, 0, 0, 0xCF};
    // Type 11 reaches 1 + 2 + 2 + 1 = 6 entries, which fills the list completely.
    if (chipType == 11) list[n++] = {0, OBEL_CONFIG_CHANNELS, 0, 0, 0x1049};
    if (chipType == 14) list[n++] = {0, OBEL_CONFIG_WIDE_TILE, 0, 0, 0x103F};
    assert(n <= OBEL_CONFIG_REGISTER_MAX && "OBEL-class list has room for 6 entries");
    *count = n;
}

void hwlObelBuildShadowMap(uint32_t chipType) {
    ObelRegShadow& s = hwlObelRegShadow;
    if (s.words != 0) return;
    for (uint32_t& m : s.map) m = kUnmapped;
    s.length = 0;
    // A shift by 32 or more is undefined, so such chip types get no bit; every step is then
    // skipped and only the dummy word remains.
    const uint32_t chipBit = chipType < 32 ? 1u << chipType : 0;
    for (uint32_t i = 0; i < hwlObelShadowStepCount; ++i) {
        const ObelShadowStep& st = hwlObelShadowSteps[i];
        if (!(st.chipMask & chipBit)) continue;
        switch (st.op) {
            case OBEL_STEP_SINGLE:
                putWord(s, st.first);
                // Taken after the header was put, so the map points at the value word and not at
                // the header.
                s.map[st.first] = s.length;
                putWord(s, st.value);
                break;
            case OBEL_STEP_RANGE:
                // The upper half holds the register count minus 1: registers 0x766 to 0x769 give
                // 0x30766.
                putWord(s, st.first | (st.last - st.first) << 16);
                for (uint32_t r = st.first; r <= st.last; ++r) {
                    s.map[r] = s.length;
                    putWord(s, 0);
                }
                break;
            case OBEL_STEP_SET:
                // The step that carries the register must come earlier in the table, or the marker
                // itself would be used as a stream index.
                assert(s.map[st.first] != kUnmapped && "value set on a register the stream carries");
                s.stream[s.map[st.first]] = st.value;
                break;
            case OBEL_STEP_RAW: putWord(s, st.value); break;
            case OBEL_STEP_ZEROS:
                for (uint32_t k = 0; k < st.value; ++k) putWord(s, 0);
                break;
            // Emits nothing; it only records where the next word will go.
            case OBEL_STEP_BLOCK881: s.block881 = s.length; break;
        }
    }
    // Has to wait until all steps have run, because the dummy word's position is the final length.
    for (uint32_t& m : s.map)
        if (m == kUnmapped) m = s.length;
    s.stream[s.length] = 0;  // the dummy word: setters of unmapped registers land here, it is never emitted
    // Set last, and at least 1 even for an empty stream, so it also serves as the built flag.
    s.words = s.length + 1;
}

void hwlObelBuildStartupStream(const void* chipConfig, uint32_t chipType) {
    ObelStartupStream& s = hwlObelStartupStream;
    if (s.words != 0) return;
    const auto* id = static_cast<const HwlChipIdentity*>(chipConfig);
    // Without an identity the value is 0, which counts as one channel.
    const uint32_t c = id ? id->configRegisters[OBEL_CONFIG_MEMORY] : 0;
    const uint32_t n = hwlObelChannelCount(c);
    const bool mid = chipType >= 4 && chipType <= 12;  // chip types 4-12

    appendPair(s, 0x5C8, 0x8000);
    // Clears bits 5, 16 and 22, then sets bits 4 and 24; the channel code in bits 1-3 passes
    // through. 0x41002E becomes 0x100001E.
    appendPair(s, 0x1006, (c & ~(1u << 5 | 1u << 16 | 1u << 22)) | 0x1000010);
    appendPair(s, 0x1085, 0x50005);
    appendPair(s, 0x109D, 2);
    for (uint32_t reg : {0x1098u, 0x109Fu, 0x10A0u, 0x10A4u, 0x10A5u, 0x10A6u}) appendPair(s, reg, 0);
    appendPair(s, 0x8A2, 0xFFFF);
    appendPair(s, 0x886, 0);
    for (uint32_t reg = 0x12F0; reg <= 0x12F4; ++reg) appendPair(s, reg, 0);
    const bool twoChannels = mid && n == 2;
    appendPair(s, 0x13AA, twoChannels ? 0x111 : 0);
    appendPair(s, 0x13AB, twoChannels ? 0x1003FC : 0);
    appendPair(s, 0x13AC, 0);
    if (isLater(chipType)) {
        appendPair(s, 0x11AE, 0);
        appendPair(s, 0x11AF, 1);
    }
    appendPair(s, 0x10A8, 0);
    appendPair(s, 0x10AF, 0);
    appendPair(s, 0x10B0, 0x4B7FFFFF);  // 16777215.0f
    appendPair(s, 0x10B1, 0);
    appendPair(s, 0x13D8, 0);
    if (mid && n == 4) {
        // Reads the raw configuration value, not the word written to 0x1006, where bits 4 and 5
        // were forced. For 0x2E the select is 2, so v is 0x1FC and both registers get 0x101FC.
        const uint32_t sel = c >> 4 & 3;
        const uint32_t v = sel == 0 ? 0x1FF : sel == 2 ? 0x1FC : 0x1FE;
        appendPair(s, 0x13E6, 0x111);
        appendPair(s, 0x13E7, v | 0x10000);
        appendPair(s, 0x13E8, v | 0x10000);
    } else {
        for (uint32_t reg : {0x13E6u, 0x13E7u, 0x13E8u}) appendPair(s, reg, 0);
    }
    if (isLater(chipType)) {
        appendPair(s, 0x1046, 0);
        for (uint32_t reg = 0x1088; reg <= 0x108B; ++reg) appendPair(s, reg, 0x3F800);
        appendPair(s, 0x823, 0);
        if (chipType == 11) {
            appendPair(s, 0x10E6, 1);
            appendPair(s, 0x12FB, 1);
        }
    } else {
        appendPair(s, 0x10FB, 0);
        if (chipType == 14) appendPair(s, 0x823, 0);
    }
}

void hwlObelRegImagesReset() {
    // Zeroing words lets the builders run again. The map becomes zero as well, so the shadow must
    // be rebuilt before registers are looked up in it.
    std::memset(&hwlObelRegShadow, 0, sizeof hwlObelRegShadow);
    std::memset(&hwlObelStartupStream, 0, sizeof hwlObelStartupStream);
}

uint32_t hwlObelStartUp(uint32_t chipType, const void* chipIdentity) {
    hwlObelBuildShadowMap(chipType);
    hwlObelBuildStartupStream(chipIdentity, chipType);
    // A 0 here ends start-up before the blend switch; the two images stay built, and a repeated
    // call skips them.
    if (hwlObelBuildFormatCaps(chipType) == 0) return 0;
    if (gslActiveConfig.alphaDepthExtraChecks() != 0) hwlObelSwitchBlendOptTable();
    return 1;
}

void hwlObelStartupReset() {
    hwlObelRegImagesReset();
    // Undoes hwlObelSwitchBlendOptTable, which changes only these two pointers.
    hwlObelBlendOptTables[0] = hwlObelBlendOptTables[1] = hwlObelBlendOptTable.data();
    for (uint32_t f = 2; f < OBEL_BLEND_FUNCTIONS; ++f) hwlObelBlendOptTables[f] = hwlObelBlendOptZeros.data();
}
