// OBEL-class frame-buffer records: the colour record (up to four colour targets), the depth record and
// the third-target record that a frame buffer keeps per attachment block, their colour and depth tables,
// the frame-buffer entries that make, free and patch them, and the constant-colour swizzle. Records are
// C-heap blocks freed with hwlFreeBlock (entries 11-13).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hwl/mem_ref.h"
#include "hwl/obel/format_table.h"
#include "hwl/target_desc.h"

struct HwlContext;

constexpr uint32_t OBEL_COLOR_TARGETS = 4;
constexpr uint32_t OBEL_TABLE_ROW_WORDS = 9;
constexpr uint32_t OBEL_COLOR_TABLE_ROWS = 20;  // (channels - 1) x 5 + sample class
constexpr uint32_t OBEL_DEPTH_TABLE_ROWS = 24;  // (channels - 1) x 6 + class (5: alternate class)

struct ObelColorRecord {
    uint32_t control;                          // 0: 0x1380
    uint32_t pitchWords[OBEL_COLOR_TARGETS];   // 1-4: 0x138E-0x1391
    uint32_t formatWords[OBEL_COLOR_TARGETS];  // 5-8: 0x11A9-0x11AC
    uint32_t addressWords[OBEL_COLOR_TARGETS]; // 9-12: 0x1395-0x1398
    uint32_t enableWords[OBEL_COLOR_TARGETS];  // 13-16: 0x1399-0x139C
    uint32_t sizeWord;                         // 17: 0x10FB
    uint32_t word18;                           // 18: 0x13BD
    uint32_t word19;
    HwlMemRef memory[OBEL_COLOR_TARGETS];      // 20-51
    uint32_t sampleCount;                      // 52
    uint32_t auxWords[HWL_AUX_WORDS];          // 53-65
    uint32_t mode;                             // 66: entry 25
    const uint32_t* tableRow;                  // 67: a colour-table row
    uint32_t floatTarget;                      // 68
    uint32_t firstFormat;                      // 69
    uint32_t targetCount;                      // 70
    uint32_t word71;
};
static_assert(sizeof(ObelColorRecord) == 72 * 4, "ObelColorRecord is 72 words");
static_assert(offsetof(ObelColorRecord, memory) == 20 * 4 && offsetof(ObelColorRecord, sampleCount) == 52 * 4 &&
                  offsetof(ObelColorRecord, mode) == 66 * 4 && offsetof(ObelColorRecord, targetCount) == 70 * 4,
              "ObelColorRecord word positions");

struct ObelDepthRecord {
    uint32_t control;       // 0: 0x100A; bit 0 the alternate-class flag
    uint32_t pitchWord;     // 1: 0x13C9
    uint32_t formatWord;    // 2: 0x13C4
    uint32_t formatWordB;   // 3: 0x11AD
    uint32_t depthControl;  // 4: 0x13C7
    uint32_t followMask;    // 5: bits of word 4 that follow the context's last written value
    uint32_t auxAddress;    // 6: 0x13CC
    uint32_t auxEnable;     // 7: 0x13CD
    uint32_t aux2Address;   // 8: 0x13D1
    uint32_t aux2Value;     // 9: 0x13D5
    uint32_t word10;        // 10: 0x13F4
    uint32_t word11;
    HwlMemRef memory;       // 12-19
    uint32_t secondFlag;    // 20
    uint32_t auxWords[HWL_AUX_WORDS];  // 21-33
    uint32_t sampleCount;   // 34
    const uint32_t* tableRow;  // 35: a depth-table row
};
static_assert(sizeof(ObelDepthRecord) == 36 * 4, "ObelDepthRecord is 36 words");
static_assert(offsetof(ObelDepthRecord, memory) == 12 * 4 && offsetof(ObelDepthRecord, auxWords) == 21 * 4 &&
                  offsetof(ObelDepthRecord, tableRow) == 35 * 4,
              "ObelDepthRecord word positions");

struct ObelThirdTargetRecord {
    uint32_t pitchWord;  // 0: bits 1-13
    uint32_t flags;      // 1: bit 0 holds memory, bits 1-2 the attachment flags
    HwlMemRef memory;    // 2-9
};
static_assert(sizeof(ObelThirdTargetRecord) == 10 * 4, "ObelThirdTargetRecord is 10 words");

// A target holds memory when its reference names an allocation or has a non-zero words 2-3 (the
// `base` field); words 4-5 alone do not count.
inline bool hwlObelHoldsMemory(const HwlMemRef& m) { return m.allocation != 0 || m.base != 0; }

extern const uint32_t hwlObelColorTable[OBEL_COLOR_TABLE_ROWS][OBEL_TABLE_ROW_WORDS];
extern const uint32_t (&hwlObelDepthTable)[OBEL_DEPTH_TABLE_ROWS][OBEL_TABLE_ROW_WORDS];

// Sample class of a sample count: 1 -> 1, 2 -> 2, 4 -> 3, 6 -> 4, any other -> 0.
uint32_t hwlObelSampleClass(uint32_t samples);

// Entries 0-2: zeroed records with their defaults, or null when the heap fails.
void* hwlObelFbCreateColor();
void* hwlObelFbCreateDepth();
void* hwlObelFbCreateThird();
// Entry 4: per target the address and enable bits from its binding record; bit 10 of word 0 says every
// listed target is valid.
void hwlObelFbSetColorAddresses(HwlContext* context, const void* targetSet, void* colorRecord);
// Entry 7: the first companion buffer's address and enable word.
void hwlObelFbSetDepthAux(HwlContext* context, const void* depthDesc, void* depthRecord);
// Entry 8: the second companion buffer's address (divided by the channel class) and value word.
void hwlObelFbSetDepthAux2(HwlContext* context, const void* depthDesc, void* depthRecord);
// Entry 9: the third attachment's pitch, flags and memory reference.
void hwlObelFbPrepareThird(HwlContext* context, const void* thirdDesc, void* thirdRecord);
// Entry 14: bits 5-6 of word 0 from the mode and the record's target count.
void hwlObelFbSetTargetMode(void* colorRecord, uint32_t mode);
// Entries 16 and 25: colour record words 20 and 66.
void hwlObelFbSetColorWord20(void* colorRecord, uint32_t value);
void hwlObelFbSetColorWord66(void* colorRecord, uint32_t value);

// The four floats clamped to [0, 1] and reordered by the format's channel selects (words 15-18).
void hwlObelSwizzleColor(float* x, const ObelSurfaceFormatInfo* format);
