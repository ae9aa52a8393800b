// The OBEL-class hardware context: creation with the decoded memory layout and the default sample
// words, destruction, and the device entries that have nothing to do on this generation.
#include "hwl/obel/context.h"

#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "hwl/chip_identity.h"
#include "hwl/func_table.h"
#include "hwl/obel/reg_shadow.h"
#include "hwl/obel/startup.h"

namespace {

// Builds and frees the context that the other OBEL-class entries work on. Creation fills the block
// with a marker value, then sets fields in an order that matters: the sample grid before the
// sample words, the chip type and shadow copy before the memory decoding, and the decoded channel
// count before the classes derived from it. Each context owns a private copy of the process-wide
// shadow stream, through which registers are changed and which the attach writes out. The pointer
// value 1 takes the copy's place when no stream exists.
constexpr uint32_t kDeadWord = 0xDEADBEEFu;
constexpr uint32_t kFloatOne = 0x3F800000u;
constexpr uint32_t kSampleGrid = 12;

// Built-in filter table until hwlObelSetFilterTable installs one.
const uint8_t kZeroFilterTable[OBEL_FILTER_TABLE_BYTES] = {};

// Has the signature of hwlObelScissorOffset, so the context's function pointer can be called
// without a chip test.
uint32_t returnZeroOffset(const ObelContext*) { return 0; }

bool isLater(uint32_t chipType) { return chipType >= 9 && chipType <= 12; }

// The derived default sample words: rows 1 and 2 (devices 1 and 2) at sample counts 2, 4 and 6.
struct SamplePattern {
    // Equals 7 times the row plus the sample count: row 1 with 4 samples is word 11.
    uint32_t word;     // index within each 21-word group
    uint32_t samples;  // n: the first 2n values are n sample positions (a, b)
    // Patterns with fewer than 6 samples repeat their last pair up to the end, because all 12
    // values are packed.
    uint8_t t[12];
};
constexpr SamplePattern kSamplePatterns[] = {
    {9, 2, {7, 1, 4, 10, 4, 10, 4, 10, 4, 10, 4, 10}},
    {11, 4, {3, 11, 0, 5, 9, 8, 11, 10, 11, 10, 11, 10}},
    {13, 6, {3, 10, 6, 4, 7, 11, 9, 6, 10, 9, 11, 3}},
    {16, 2, {1, 4, 10, 7, 10, 7, 10, 7, 10, 7, 10, 7}},
    {18, 4, {4, 7, 1, 1, 6, 4, 7, 0, 7, 0, 7, 0}},
    {20, 6, {0, 8, 1, 2, 2, 5, 4, 0, 5, 7, 8, 1}},
};

void setSampleWords(ObelContext* c) {
    std::memset(c->sampleWords1, 0, sizeof c->sampleWords1);
    std::memset(c->sampleWords2, 0, sizeof c->sampleWords2);
    // Row 0 is given as finished words for 1, 2, 4 and 6 samples; the loop below computes rows 1
    // and 2.
    c->sampleWords1[1] = 0x66666666;
    c->sampleWords1[2] = 0x33393993;
    c->sampleWords1[4] = 0x11A4417A;
    c->sampleWords1[6] = 0x11951153;
    c->sampleWords2[1] = 0x06666666;
    c->sampleWords2[2] = 0x03393939;
    c->sampleWords2[4] = 0x01171717;
    c->sampleWords2[6] = 0x017B37B9;
    const uint32_t grid = c->sampleGridSize;
    for (const SamplePattern& p : kSamplePatterns) {
        // The margin of the tightest sample to the grid's edges; unsigned, so a position past the grid
        // never gives the smallest value.
        uint32_t m = grid;
        // For word 9 the values 7, 1, 4, 10 on a grid of 12 have edge distances 5, 1, 4 and 2, so
        // m is 1. The padding is left out of this search.
        for (uint32_t k = 0; k < 2 * p.samples; ++k) {
            const uint32_t v = p.t[k];
            if (v < m) m = v;
            if (grid - v < m) m = grid - v;
        }
        const uint8_t* t = p.t;
        // Each value gets 4 bits, so positions must stay below 16. Word 9 becomes 0x11A4A417 here
        // and 0x01A4A4A4 in the second array.
        c->sampleWords1[p.word] = m << 28 | m << 24 | uint32_t{t[5]} << 20 | uint32_t{t[4]} << 16 |
                                  uint32_t{t[3]} << 12 | uint32_t{t[2]} << 8 | uint32_t{t[1]} << 4 | t[0];
        c->sampleWords2[p.word] = m << 24 | uint32_t{t[11]} << 20 | uint32_t{t[10]} << 16 | uint32_t{t[9]} << 12 |
                                  uint32_t{t[8]} << 8 | uint32_t{t[7]} << 4 | t[6];
    }
}

// Fails only when the allocation does; a missing stream counts as success.
bool copyShadow(ObelContext* c) {
    const ObelRegShadow& s = hwlObelRegShadow;
    if (s.words == 0) {
        c->shadowCopy = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(1));  // no stream to copy
        return true;
    }
    auto* copy = static_cast<uint32_t*>(std::malloc(s.words * 4));
    if (!copy) return false;
    std::memcpy(copy, s.stream, s.words * 4);
    c->shadowCopy = copy;
    return true;
}

// Decodes a general layout first, then lets chip types 9 and 10-12 replace parts of it. Each
// address bit position is a register field plus a fixed bias.
void decodeMemory(ObelContext* c, const uint32_t* desc, const uint32_t* value) {
    const uint32_t chipType = c->chipType;
    const uint32_t p = value[OBEL_CONFIG_MEMORY];
    const uint32_t q = value[OBEL_CONFIG_LAYOUT_Q];
    const uint32_t r = value[OBEL_CONFIG_LAYOUT_R];
    const uint32_t active = value[OBEL_CONFIG_CHANNELS];
    uint32_t* bits = c->addressBits;  // A-F
    for (uint32_t i = 0; i < 6; ++i) bits[i] = 0;

    c->channelCount = hwlObelChannelCount(p);
    // A zero mask means that no channel is switched off, so the full count is used; mask 0xB gives
    // 3.
    c->activeChannels = active != 0 ? static_cast<uint32_t>(std::popcount(active)) : c->channelCount;
    // A field value of 3 stands for address bit 8.
    bits[0] = (q >> 12 & 0xF) + 5;
    bits[1] = (q >> 16 & 0xF) + 5;
    bits[3] = (q & 0xF) + 5;
    bits[4] = (q >> 4 & 0xF) + 5;
    switch (desc[4]) {
        case 64: c->bankSelect = 1; break;
        case 128: c->bankSelect = 2; break;
        case 256: c->bankSelect = 4; break;
        default: c->bankSelect = 0; break;
    }
    c->rankSelect = c->interleave = 0;
    c->wideTile = value[OBEL_CONFIG_WIDE_TILE] >> 31;
    c->word31 = 0;

    // Changes only this context's copy, which therefore has to exist already; the check skips
    // contexts without one.
    if ((chipType == 14 || chipType == 15) && c->shadowCopy != reinterpret_cast<uint32_t*>(1))
        hwlObelShadowWord(c, 0x850) |= 0x100;

    if (chipType == 9) {
        // Values 2 and 3 match neither branch and keep the bank select and bank bits of the
        // general decoding.
        if ((q & 3) == 0) {
            c->bankSelect = 1;
            bits[3] = (r & 0xF) + 5;
        } else if ((q & 3) == 1) {
            c->bankSelect = 2;
            bits[4] = (r >> 4 & 0xF) + 5;
            bits[3] = (r & 0xF) + 5;
        }
        c->rankSelect = 1;
        bits[0] = (r >> 8 & 0xF) + 5;
        bits[1] = (r >> 12 & 0xF) + 5;
        if (q & 0x10) {
            bits[2] = (r >> 16 & 0xF) + 5;
            c->interleave = 8;
        } else {
            c->interleave = 4;
        }
    } else if (chipType >= 10 && chipType <= 12) {
        bits[3] = bits[4] = bits[5] = 0;
        // The field is the number of bank bits: 2 gives a bank select of 4 and sets bits[3] and
        // bits[4], while bits[5] stays 0. Fields are 5 bits wide here, with a bias of 7 instead of
        // 5.
        const uint32_t banks = q >> 24 & 3;
        c->bankSelect = 1u << banks;  // 1, 2, 4, 8
        if (banks >= 1) bits[3] = (q >> 8 & 0x1F) + 7;
        if (banks >= 2) bits[4] = (q >> 13 & 0x1F) + 7;
        if (banks >= 3) bits[5] = (q >> 18 & 0x1F) + 7;
        bits[0] = (r & 0x1F) + 7;
        bits[1] = (r >> 5 & 0x1F) + 7;
        c->rankSelect = 1;
        // Bit 15 is tested first, so bit 21 matters only when bit 15 is clear.
        if (r & 0x8000) {
            c->interleave = 8;
            bits[2] = (r >> 10 & 0x1F) + 7;
        } else {
            c->interleave = 4;
            if (r & 0x200000) {
                bits[2] = (r >> 16 & 0x1F) + 7;
                c->rankSelect = 2;
            } else {
                bits[2] = 0;
            }
        }
    }
}

}  // namespace

// Returns a reference into the context's copy, found through the register map. A change made here
// reaches the hardware with the next attach unless the caller also emits it.
uint32_t& hwlObelShadowWord(ObelContext* context, uint32_t reg) {
    assert(reg < OBEL_SHADOW_MAP_ENTRIES && "register numbers are dword indices below 8192");
    assert(hwlObelRegShadow.words != 0 && context->shadowCopy != reinterpret_cast<uint32_t*>(1) &&
           "shadow written before the register shadow was built");
    return context->shadowCopy[hwlObelRegShadow.map[reg]];
}

uint32_t hwlObelScissorOffset(const ObelContext* context) { return context->sampleGridSize == 12 ? 1440 : 1088; }

HwlContext* hwlObelCreateContext(uint32_t chipType, const void* chipIdentity, uint32_t, uint32_t) {
    auto* c = static_cast<ObelContext*>(std::malloc(sizeof(ObelContext)));
    if (!c) return nullptr;
    auto* words = reinterpret_cast<uint32_t*>(c);
    // Fields that the code below does not set for a chip type, such as leftMasks outside types
    // 9-12, keep this recognisable value.
    for (uint32_t i = 0; i < OBEL_CONTEXT_WORDS; ++i) words[i] = kDeadWord;

    // The chip description read by word position; a missing one reads as zeros.
    static const uint32_t kNoDescription[HWL_CHIP_IDENTITY_WORDS] = {};
    const auto* desc = chipIdentity ? static_cast<const uint32_t*>(chipIdentity) : kNoDescription;
    const uint32_t* value = reinterpret_cast<const HwlChipIdentity*>(desc)->configRegisters;

    c->sampleGridSize = kSampleGrid;
    setSampleWords(c);
    c->word1 = 0;
    c->chipWords[0] = desc[2];
    c->chipWords[1] = desc[3];
    c->word10 = 1;
    c->alphaTestEnable = 0;
    c->sampleCoverageEnable = 0;
    c->multisampleEnable = 1;
    c->targetSampleCount = 1;
    c->clearWordSelect = 0;
    c->alphaRefLater = 0;
    c->coverageValue = kFloatOne;
    c->coverageInvert = 0;
    c->renderState13Value = 0;
    c->floatTargetFlag = 0;
    for (uint32_t& code : c->colorFormatCodes) code = 0;
    c->firstTargetFormat = 0;
    // Points at static storage that the context does not own, so the destroy leaves it alone.
    c->filterTable = kZeroFilterTable;
    c->word45 = 0;
    c->blendState = 0;
    c->reg13CAValues[0] = c->reg13CAValues[1] = 0;
    c->chipType = chipType;
    c->formatTable = hwlObelFormatTable;
    c->memoryBase = value[OBEL_CONFIG_MEMORY_BASE];
    c->memoryValueB = value[OBEL_CONFIG_VALUE_B];
    c->savedRegs[0] = c->savedRegs[1] = 0;
    // The context is the only allocation made so far, so freeing it is the whole clean-up.
    if (!copyShadow(c)) {
        std::free(c);
        return nullptr;
    }
    c->cmdBuf = nullptr;
    decodeMemory(c, desc, value);

    c->deviceMask = 15;
    c->word94 = 0;
    // The description is 90 words, so the block from its second word has 89; the last stays 0.
    std::memcpy(c->chipBlock, desc + 1, (HWL_CHIP_IDENTITY_WORDS - 1) * 4);
    c->chipBlock[OBEL_CHIP_BLOCK_WORDS - 1] = 0;
    c->sampleDeviceMode = 0;
    c->words187[0] = c->words187[1] = 1;

    const bool later = isLater(chipType);
    c->vectorMemory[0] = later ? 1024 : 256;
    c->vectorMemory[1] = 0;
    c->vectorMemory[2] = 256;
    c->vertexConstants[0] = later ? 1024 : 512;
    c->vertexConstants[1] = 6;
    c->vertexConstants[2] = later ? 1536 : 1024;
    c->scissorOffset = later ? returnZeroOffset : hwlObelScissorOffset;

    // Uses the channel count from decodeMemory. A chip type that matches no branch keeps the fill
    // value.
    if (chipType == 0 || chipType == 1 || chipType == 15)
        c->channelClass = 2;
    else if ((chipType >= 4 && chipType <= 7) || later || chipType == 14)
        c->channelClass = c->channelCount == 4 ? 2 : 1;
    if (chipType == 0 || chipType == 1 || chipType == 15)
        c->pipeClass = 0;
    else if ((chipType >= 4 && chipType <= 7) || chipType == 14)
        c->pipeClass = 11;
    else if (later)
        c->pipeClass = 6;
    if (later) {
        // Entry i sets the upper i bits of a 7-bit mask: entry 2 is 0x60.
        constexpr uint32_t kLeftMasks[8] = {0, 0x40, 0x60, 0x70, 0x78, 0x7C, 0x7E, 0x7F};
        std::memcpy(c->leftMasks, kLeftMasks, sizeof kLeftMasks);
        std::memset(c->laterWords, 0, sizeof c->laterWords);
        c->reg118CWord = 0;
    }
    c->pixelControl = 0;
    c->colorChannelMask = 0;
    c->target0Count = 0;
    return hwlObelAsHwl(c);
}

// Accepts null. An attached buffer is not touched, so detach it first or it keeps its attached
// state and misses the last saved register values.
void hwlObelDestroyContext(HwlContext* context) {
    if (!context) return;
    ObelContext* c = hwlObelContext(context);
    hwlFreeBlock(c->shadowCopy);
    c->shadowCopy = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(kDeadWord));
    std::free(c);
}

// Size 0 asks for no memory, while alignment 1 stays valid in a caller's rounding arithmetic. Both
// pointers are written without a check.
void hwlObelGetContextMemorySize(HwlContext*, uint64_t* size, uint32_t* alignment) {
    *size = 0;
    *alignment = 1;
}
