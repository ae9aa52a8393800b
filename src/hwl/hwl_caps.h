// The adaptor's capability and limits record, filled beside the hardware function table: one group of
// 32-bit words per sub-table. Other code names a field by its word number in the record (first word of
// its group plus the field number), e.g. word 209 is texture field 1. Float fields hold the float's bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct HwlCounterBlock;  // one performance-counter block, built by the variant's counter-block builder

struct HwlCaps {
    uint32_t header[2];          // word 0: 1, 1 on IXAR-class, 0, 0 on OBEL-class
    uint32_t cmdBuf[12];         // word 2: shadow-stream bytes, ..., 4096 bytes held back, ...
    uint32_t frameBuffer[2];     // word 14: colour targets, ...
    uint32_t pixelProgram[20];   // word 16
    uint32_t draw[18];           // word 36
    uint32_t surface[128];       // word 54: fields 15-102 are the per-format capability words
    uint32_t renderState[26];    // word 182
    uint32_t texture[19];        // word 208
    uint32_t unfilled[2];        // words 227-228: no variant fills them
    uint32_t vertexProgram[15];  // word 229
    uint32_t flag;               // word 244
    HwlCounterBlock* counterBlocks;  // word 245; owned by the record, freed with the adaptor
    uint32_t counterBlockCount;      // word 246
    uint32_t computeProgram[10];     // word 247

    uint32_t word(uint32_t n) const {
        uint32_t w;
        std::memcpy(&w, reinterpret_cast<const char*>(this) + n * 4, 4);
        return w;
    }
};

constexpr uint32_t HWL_CAPS_WORDS = 257;
constexpr uint32_t HWL_CAPS_SURFACE_FORMAT_FIELD = 15;  // first of the 88 per-format words in the surface group

static_assert(sizeof(HwlCaps) == HWL_CAPS_WORDS * 4, "HwlCaps is 257 words");
static_assert(offsetof(HwlCaps, cmdBuf) == 2 * 4 && offsetof(HwlCaps, frameBuffer) == 14 * 4 &&
                  offsetof(HwlCaps, pixelProgram) == 16 * 4 && offsetof(HwlCaps, draw) == 36 * 4 &&
                  offsetof(HwlCaps, surface) == 54 * 4 && offsetof(HwlCaps, renderState) == 182 * 4 &&
                  offsetof(HwlCaps, texture) == 208 * 4 && offsetof(HwlCaps, vertexProgram) == 229 * 4 &&
                  offsetof(HwlCaps, flag) == 244 * 4 && offsetof(HwlCaps, counterBlocks) == 245 * 4 &&
                  offsetof(HwlCaps, computeProgram) == 247 * 4,
              "HwlCaps groups start at their word numbers");
