/*
 * Translates between surface format numbers, pixel-format codes, format descriptors and Direct3D 9
 * codes by reading constant tables, and sorts usage types into priority words. The functions share
 * no mutable state, so they can be called in any order. Three lookups check their bound, index an
 * array and leave the output untouched when they return false; the reverse lookup searches its
 * rows instead and answers 0 when it finds nothing.
 */
#include "kmd/alloc_formats.h"

namespace {

// The first character lands in the lowest byte, so 'D','X','T','1' gives 0x31545844.
constexpr uint32_t FourCc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
           static_cast<uint32_t>(d) << 24;
}
constexpr uint32_t kDxt1 = FourCc('D', 'X', 'T', '1');
constexpr uint32_t kDxt2 = FourCc('D', 'X', 'T', '2');
constexpr uint32_t kDxt4 = FourCc('D', 'X', 'T', '4');

// Each value is below kOsFormatDescriptors, so a code read here is a valid index into
// kFormatDescriptor.
const uint32_t kPixelFormatCode[kOsPixelFormatCodes] = {9, 1, 3, 10, 11, 12, 13, 14, 4, 15, 16, 17, 18, 19, 20, 21, 2, 7, 8};

// Byte 2 of an entry leads back through kPixelFormatCode: code 4 holds 0x80101, byte 2 is 8, and
// entry 8 there is 4. The 0 at code 9 is a real entry by the same rule. Codes 0, 5 and 6 repeat
// other descriptors and come back as 1, 3 and 3.
const uint64_t kFormatDescriptor[kOsFormatDescriptors] = {
    0x10000, 0x10000, 0x100001, 0x20100, 0x80101, 0x20100, 0x20100, 0x110200, 0x120201, 0,       0x30100,
    0x40101, 0x50101, 0x60101,  0x70101, 0x90101, 0xA0101, 0xB0101, 0xC0101,  0xD0101,  0xE0101, 0xF0101,
};

// gslSurfaceFormat -> {Direct3D 9 format, bytes per element}.
const OsD3dFormat kSurfaceFormat[kOsSurfaceFormats] = {
    {50, 1},    {81, 2},     {111, 2},    {114, 4},  {50, 1},   {81, 2},   {111, 2},  {114, 4},  {28, 1},
    {81, 2},    {111, 2},    {114, 4},    {51, 2},   {34, 4},   {112, 4},  {115, 8},  {27, 1},   {23, 2},
    {30, 2},    {24, 2},     {22, 4},     {35, 4},   {36, 8},   {113, 8},  {116, 16}, {26, 2},   {25, 2},
    {32, 4},    {35, 4},     {36, 8},     {113, 8},  {116, 16}, {26, 2},   {25, 2},   {21, 4},   {35, 4},
    {36, 8},    {113, 8},    {116, 16},   {26, 2},   {25, 2},   {32, 4},   {35, 4},   {36, 8},   {113, 8},
    {116, 16},  {116, 16},   {60, 2},     {kDxt1, 8}, {kDxt2, 16}, {kDxt4, 16}, {32, 4}, {32, 4},  {80, 2},
    {80, 2},    {76, 4},     {76, 4},     {74, 4},   {74, 4},   {115, 8},  {71, 4},   {65, 4},   {81, 2},
    {64, 4},    {110, 8},    {34, 4},     {112, 4},  {115, 8},  {26, 2},   {25, 2},   {21, 4},   {35, 4},
    {36, 8},    {113, 8},    {116, 16},   {kDxt1, 8}, {35, 4},  {50, 1},   {51, 2},   {114, 4},  {115, 8},
    {116, 16},  {114, 4},    {115, 8},    {51, 2},   {32, 4},   {21, 4},   {21, 4},
};

// Direct3D 9 code -> bytes per element, for the codes the reverse table lists.
struct ReverseRow {
    // One byte is enough because the listed codes lie below kOsD3dFormatLimit; a four-character
    // code cannot be stored here.
    uint8_t d3dFormat;
    uint8_t bytesPerElement;
};
const ReverseRow kReverse[] = {
    {20, 4},  {21, 4},  {22, 4},  {23, 2},  {24, 2},  {25, 2},  {26, 2},  {27, 1},  {28, 1},  {30, 2},  {31, 4},
    {32, 4},  {33, 4},  {34, 4},  {35, 4},  {36, 8},  {50, 1},  {51, 2},  {60, 2},  {64, 4},  {70, 2},  {74, 4},
    {75, 4},  {76, 4},  {77, 4},  {80, 2},  {81, 2},  {110, 8}, {112, 4}, {113, 8}, {114, 4}, {115, 8}, {116, 16},
    {119, 2},
};

}  // namespace

bool osPixelFormatCode(uint32_t descriptorByte2, uint32_t* code) {
    if (descriptorByte2 >= kOsPixelFormatCodes) return false;
    *code = kPixelFormatCode[descriptorByte2];
    return true;
}

bool osFormatDescriptorOfCode(uint32_t code, uint64_t* descriptor) {
    if (code >= kOsFormatDescriptors) return false;
    *descriptor = kFormatDescriptor[code];
    return true;
}

bool osD3dFormatOf(uint32_t gslFormat, OsD3dFormat* out) {
    if (gslFormat >= kOsSurfaceFormats) return false;
    *out = kSurfaceFormat[gslFormat];
    return true;
}

uint32_t osBytesPerElementOfD3dFormat(uint32_t d3dFormat) {
    // The comparison uses all 32 bits of the argument, so a DXT code is not mistaken for a small
    // code and yields 0.
    for (const ReverseRow& r : kReverse)
        if (r.d3dFormat == d3dFormat) return r.bytesPerElement;
    return 0;
}

uint32_t osAllocationPriority(uint32_t t) {
    if (t <= 2) return 0xA0000080u;
    if ((t >= 7 && t <= 9) || t == 20 || (t >= 23 && t <= 26)) return 0xA0000100u;
    if ((t >= 13 && t <= 17) || t == 21) return 0xA0000000u;
    if (t == 18 || t == 19) return 0x78000100u;
    // What remains is 3 to 6, 10 to 12, 22 and everything from 27 up, so an unknown usage type
    // also gets this word.
    return 0x78000000u;
}
