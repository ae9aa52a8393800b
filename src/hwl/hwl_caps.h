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
    void setWord(uint32_t n, uint32_t w) { std::memcpy(reinterpret_cast<char*>(this) + n * 4, &w, 4); }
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

// The words the graphics-service layer reads by what they mean rather than by a named field: each role
// sits on one word of the surface group's tail (fields 103-127), which no filler gives a field name of
// its own, so that a limit such as the maximum width (field 0) is never read as an alignment.
enum HwlCapsRole : uint32_t {
    HWL_ROLE_STAGING_ALIGNMENT,  // bytes; the layer uses at least 64
    HWL_ROLE_DMA_ALIGNMENT,      // bytes both offsets of a DMA-engine copy are multiples of
    HWL_ROLE_DMA_GRANULE,        // bytes a DMA-engine copy moves in whole multiples of
    HWL_ROLE_DWORD_COPY_GRANULE, // bytes of the dword-count copy entry's granule
    HWL_ROLE_REFUSE_EMPTY,       // non-zero: an empty surface of non-zero extent is refused
    HWL_ROLE_TYPE0_CLASS,        // non-zero: type-0 buffers use allocation class 4
    HWL_ROLE_SAMPLES2,           // non-zero: 2, 4, 6, 8 samples are available
    HWL_ROLE_SAMPLES4,
    HWL_ROLE_SAMPLES6,
    HWL_ROLE_SAMPLES8,
    HWL_ROLE_TYPE19_A,           // type-19 surfaces need both words
    HWL_ROLE_TYPE19_B,
    HWL_ROLE_SHARED_LIMIT,       // most displays a type-12 shared buffer covers
    HWL_ROLE_REGION1,            // non-zero: wide masks may live in driver region 1
    HWL_ROLE_REGION2,            // non-zero: nibble masks may live in driver region 2
    HWL_ROLE_REGION3,            // non-zero: depth masks may live in driver region 3
    HWL_ROLE_DIRECT_CLEAR,       // non-zero: mask buffers are cleared in place, without staging
    HWL_ROLE_MASK_TYPE20,        // non-zero: type-20 masks are available
    HWL_ROLE_HIZ_OFF,            // non-zero: a hierarchical depth mask starts disabled
    HWL_ROLE_COUNT,
};

constexpr uint32_t HWL_CAPS_SURFACE_WORD = 54;
constexpr uint32_t hwlCapsRoleWords[HWL_ROLE_COUNT] = {
    HWL_CAPS_SURFACE_WORD + 109, HWL_CAPS_SURFACE_WORD + 105, HWL_CAPS_SURFACE_WORD + 111,
    HWL_CAPS_SURFACE_WORD + 110, HWL_CAPS_SURFACE_WORD + 107, HWL_CAPS_SURFACE_WORD + 113,
    HWL_CAPS_SURFACE_WORD + 114, HWL_CAPS_SURFACE_WORD + 115, HWL_CAPS_SURFACE_WORD + 117,
    HWL_CAPS_SURFACE_WORD + 116, HWL_CAPS_SURFACE_WORD + 120, HWL_CAPS_SURFACE_WORD + 121,
    HWL_CAPS_SURFACE_WORD + 108, HWL_CAPS_SURFACE_WORD + 103, HWL_CAPS_SURFACE_WORD + 106,
    HWL_CAPS_SURFACE_WORD + 125, HWL_CAPS_SURFACE_WORD + 119, HWL_CAPS_SURFACE_WORD + 118,
    HWL_CAPS_SURFACE_WORD + 127,
};
static_assert(HWL_CAPS_SURFACE_WORD * 4 == offsetof(HwlCaps, surface), "the surface group starts at word 54");

inline uint32_t hwlCapsRole(const HwlCaps& caps, HwlCapsRole role) { return caps.word(hwlCapsRoleWords[role]); }
inline void hwlSetCapsRole(HwlCaps& caps, HwlCapsRole role, uint32_t value) {
    caps.setWord(hwlCapsRoleWords[role], value);
}
