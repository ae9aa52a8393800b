// Element format records decoded from the hardware colour format code.
#include "hwl/ixar/element_format.h"

#include <cstring>

namespace {

// Turns a hardware colour format code into a full layout record. hwlElementFormatInit zeroes the
// record, looks up the code's row, has hwlSetComponents lay the components out one after another,
// and then derives totals, flags and bits per element. That order matters, because the derived
// values read the stored components and the block size copied from the row. Row shortens the table
// by defaulting to a plain 1x1 element without padding.
constexpr HwlFormatComponents Row(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t kind = 3, uint8_t bw = 1,
                                  uint8_t bh = 1, uint8_t pad = 0) {
    return HwlFormatComponents{{b0, b1, b2, b3}, kind, bw, bh, pad};
}

constexpr HwlFormatComponents kNone = Row(0, 0, 0, 0);

}  // namespace

const HwlFormatComponents hwlFormatComponents[HWL_FORMAT_CODES] = {
    /* 0 */ kNone,
    /* 1 */ Row(8, 0, 0, 0),
    /* 2 */ Row(4, 4, 0, 0),
    /* 3 */ Row(2, 3, 3, 0),
    /* 4 */ kNone,
    /* 5 */ Row(16, 0, 0, 0),
    /* 6 */ Row(16, 0, 0, 0),
    /* 7 */ Row(8, 8, 0, 0),
    /* 8 */ Row(5, 6, 5, 0),
    /* 9 */ Row(5, 5, 6, 0),
    /* 10 */ Row(5, 5, 5, 1),
    /* 11 */ Row(4, 4, 4, 4),
    /* 12 */ Row(1, 5, 5, 5),
    /* 13 */ Row(32, 0, 0, 0),
    /* 14 */ Row(32, 0, 0, 0),
    /* 15 */ Row(16, 16, 0, 0),
    /* 16 */ Row(16, 16, 0, 0),
    /* 17 */ Row(24, 8, 0, 0),
    /* 18 */ Row(24, 8, 0, 0),
    /* 19 */ Row(8, 24, 0, 0),
    /* 20 */ Row(8, 24, 0, 0),
    /* 21 */ Row(11, 11, 10, 0),
    /* 22 */ Row(11, 11, 10, 0),
    /* 23 */ Row(10, 11, 11, 0),
    /* 24 */ Row(10, 11, 11, 0),
    /* 25 */ Row(10, 10, 10, 2),
    /* 26 */ Row(8, 8, 8, 8),
    /* 27 */ Row(2, 10, 10, 10),
    /* 28 */ Row(32, 8, 0, 0, 3, 1, 1, 24),
    /* 29 */ Row(32, 32, 0, 0),
    /* 30 */ Row(32, 32, 0, 0),
    /* 31 */ Row(16, 16, 16, 16),
    /* 32 */ Row(16, 16, 16, 16),
    /* 33 */ kNone,
    /* 34 */ Row(32, 32, 32, 32),
    /* 35 */ Row(32, 32, 32, 32),
    /* 36 */ kNone,
    /* 37 */ Row(1, 0, 0, 0, 5, 8, 1),
    /* 38 */ Row(1, 0, 0, 0, 6, 8, 1),
    /* 39 */ Row(8, 8, 8, 8, 7, 2, 1),
    /* 40 */ Row(8, 8, 8, 8, 8, 2, 1),
    /* 41 */ kNone,
    /* 42 */ kNone,
    /* 43 */ Row(9, 9, 9, 5),
    /* 44 */ Row(8, 8, 8, 0, 4, 3, 1),
    /* 45 */ Row(16, 16, 16, 0, 4, 3, 1),
    /* 46 */ Row(16, 16, 16, 0, 4, 3, 1),
    /* 47 */ Row(32, 32, 32, 0, 4, 3, 1),
    /* 48 */ Row(32, 32, 32, 0, 4, 3, 1),
    /* 49 */ Row(8, 8, 8, 8, 9, 4, 4),
    /* 50 */ Row(8, 8, 8, 8, 10, 4, 4),
    /* 51 */ Row(8, 8, 8, 8, 11, 4, 4),
    /* 52 */ Row(8, 0, 0, 0, 12, 4, 4),
    /* 53 */ Row(8, 8, 0, 0, 13, 4, 4),
    /* 54 */ kNone,
    /* 55 */ kNone,
    /* 56 */ kNone,
    /* 57 */ kNone,
    /* 58 */ kNone,
    /* 59 */ kNone,
    /* 60 */ kNone,
    /* 61 */ kNone,
    /* 62 */ Row(32, 32, 0, 0),
    /* 63 */ kNone,
};

// Packs the components from bit 0 upwards: 5, 6, 5, 0 gives offsets 0, 5, 11, 0 and a count of 3.
// Totals, flags and bits per element are left alone, so calling this by itself does not refresh
// them.
void hwlSetComponents(HwlElementFormat* format, int32_t bits0, int32_t bits1, int32_t bits2, int32_t bits3,
                      int32_t elementKind) {
    const int32_t bits[4] = {bits0, bits1, bits2, bits3};
    int32_t offset = 0;
    format->componentCount = 0;
    for (int32_t i = 0; i < 4; ++i) {
        format->componentBits[i] = bits[i];
        format->componentOffset[i] = bits[i] != 0 ? offset : 0;
        format->componentType[i] = 0;
        offset += bits[i];
        if (bits[i] != 0) format->componentCount = i + 1;
    }
    format->elementKind = elementKind;
}

void hwlElementFormatInit(HwlElementFormat* format, uint32_t formatCode, int32_t samples) {
    std::memset(format, 0, sizeof *format);
    format->elementKind = HWL_ELEMENT_PLAIN;
    format->blockWidth = 1;
    format->blockHeight = 1;
    format->samples = samples;
    // Codes of 64 and above take the empty row, which ends as a 1x1 element of 0 bits.
    const HwlFormatComponents& row = formatCode < HWL_FORMAT_CODES ? hwlFormatComponents[formatCode] : kNone;
    hwlSetComponents(format, row.bits[0], row.bits[1], row.bits[2], row.bits[3], row.elementKind);
    format->blockWidth = row.blockWidth;
    format->blockHeight = row.blockHeight;
    format->padBits = row.padBits;

    int32_t sum = 0;
    bool byteAligned = true;
    bool typed = false;
    for (int32_t i = 0; i < 4; ++i) {
        const int32_t bits = format->componentBits[i];
        const int32_t offset = format->componentOffset[i];
        if (i < format->componentCount && bits != 0) {
            format->componentType[i] = HWL_COMPONENT_TYPED;
            typed = true;
        }
        if (bits != 0) ++format->nonZeroComponents;
        // Both width and position must be whole bytes. Unused components count as 0 bits at offset
        // 0 and so never clear the flag.
        if (bits % 8 != 0 || offset % 8 != 0) byteAligned = false;
        if (offset + bits > format->totalBits) format->totalBits = offset + bits;
        sum += bits;
    }
    // A row without components ends up with both flags set.
    format->flags = (byteAligned ? HWL_ELEMENT_BYTE_ALIGNED : 0) | (typed ? 0 : HWL_ELEMENT_UNTYPED);

    switch (format->elementKind) {
        case HWL_ELEMENT_SPLIT_COMPONENTS:
            // Each component is an element of its own: 8, 8, 8 with block width 3 gives 24 / 3 / 1
            // = 8 bits.
            format->bitsPerElement = sum / format->blockWidth / format->blockHeight;
            break;
        case HWL_ELEMENT_BITS_A:
        // The sum is per pixel here, so one bit over an 8x1 block gives 8 bits.
        case HWL_ELEMENT_BITS_B: format->bitsPerElement = format->blockWidth * format->blockHeight * sum; break;
        // Compressed blocks have fixed sizes; the component sum is not used. Code 49 sums to 32
        // bits, yet its element is 64.
        case 9:
        case 12: format->bitsPerElement = 64; break;
        case 10:
        case 11:
        case 13: format->bitsPerElement = 128; break;
        // Padding enters here but not totalBits: code 28 has 32 + 8 component bits and 24 of
        // padding, giving 64 bits per element and totalBits 40.
        default: format->bitsPerElement = sum + format->padBits; break;  // 3, 7, 8
    }
}
