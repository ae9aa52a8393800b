// Element formats of the IXAR-class surface layout: the record decoded from a hardware colour format
// code (component bits and offsets, block size, bits per element) and the table it comes from.
#pragma once

#include <cstdint>

// Kinds of element (elementKind).
constexpr int32_t HWL_ELEMENT_PLAIN = 3;
constexpr int32_t HWL_ELEMENT_SPLIT_COMPONENTS = 4;  // each of blockWidth components stored as an element
constexpr int32_t HWL_ELEMENT_BITS_A = 5;             // one bit per pixel, 8 pixels per element
constexpr int32_t HWL_ELEMENT_BITS_B = 6;
constexpr int32_t HWL_ELEMENT_PAIR_A = 7;  // two pixels in one 32-bit word
constexpr int32_t HWL_ELEMENT_PAIR_B = 8;
constexpr int32_t HWL_ELEMENT_BLOCK_FIRST = 9;  // 9 to 13: compressed 4x4 blocks
constexpr int32_t HWL_ELEMENT_BLOCK_LAST = 13;

constexpr int32_t HWL_COMPONENT_TYPED = 25;
constexpr uint32_t HWL_ELEMENT_BYTE_ALIGNED = 1u << 0;  // every component's bits and offset are whole bytes
constexpr uint32_t HWL_ELEMENT_UNTYPED = 1u << 1;       // no typed component

struct HwlElementFormat {
    int32_t elementKind;
    int32_t blockWidth, blockHeight;  // pixels per element
    int32_t samples;                  // as the caller gave it; the layout does not read it
    int32_t word4[10];
    int32_t componentType[4];
    int32_t componentBits[4];
    int32_t componentOffset[4];
    int32_t word26;
    int32_t padBits;  // bits beyond the components
    int32_t word28;
    int32_t totalBits;  // largest offset + bits
    int32_t bitsPerElement;
    int32_t nonZeroComponents;
    int32_t componentCount;  // index of the last typed component + 1
    int32_t word33;
    uint32_t flags;
};
static_assert(sizeof(HwlElementFormat) == 35 * 4, "the element format record is 35 words");

// One row of the format table.
struct HwlFormatComponents {
    uint8_t bits[4];
    uint8_t elementKind;
    uint8_t blockWidth, blockHeight;
    uint8_t padBits;
};
constexpr uint32_t HWL_FORMAT_CODES = 64;
// By hardware colour format code; codes without components have kind 3, block 1x1 and no bits.
extern const HwlFormatComponents hwlFormatComponents[HWL_FORMAT_CODES];

void hwlElementFormatInit(HwlElementFormat* format, uint32_t formatCode, int32_t samples);
// Stores the bits, offsets, types and counts of the four components and the element kind.
void hwlSetComponents(HwlElementFormat* format, int32_t bits0, int32_t bits1, int32_t bits2, int32_t bits3,
                      int32_t elementKind);
