// Tables that turn a surface description into the fields of the allocation private record and
// back: pixel-format codes, Direct3D 9 format codes with bytes per element, and allocation
// priorities by usage type. Every lookup says when its index has no entry.
#ifndef KIV_KMD_ALLOC_FORMATS_H
#define KIV_KMD_ALLOC_FORMATS_H

#include <cstdint>

constexpr uint32_t kOsPixelFormatCodes = 19;   // indexed by byte 2 of a format descriptor
constexpr uint32_t kOsFormatDescriptors = 22;  // indexed by pixel-format code
constexpr uint32_t kOsSurfaceFormats = 88;     // indexed by gslSurfaceFormat
constexpr uint32_t kOsD3dFormatLimit = 120;    // Direct3D 9 codes of the reverse table lie below

struct OsD3dFormat {
    uint32_t d3dFormat;
    uint32_t bytesPerElement;
};

// False when the index lies outside the table.
bool osPixelFormatCode(uint32_t descriptorByte2, uint32_t* code);
bool osFormatDescriptorOfCode(uint32_t code, uint64_t* descriptor);
bool osD3dFormatOf(uint32_t gslFormat, OsD3dFormat* out);
// Bytes per element of a Direct3D 9 code; 0 for a code the table does not know.
uint32_t osBytesPerElementOfD3dFormat(uint32_t d3dFormat);

uint32_t osAllocationPriority(uint32_t usageType);

#endif
