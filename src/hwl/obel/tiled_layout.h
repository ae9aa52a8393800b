// OBEL-class swizzled layout of multisampled colour surfaces with a clear-auxiliary block: whether it
// applies, and the 13-word address-swizzle descriptor that maps element coordinates to address bits.
// Chip types 9-12 build the descriptor (form B) from built-in swizzle equations written as token
// lists; the other chip types compute it (form A), which the CPU tiled copy reads.
#pragma once

#include <cstdint>

struct HwlContext;
struct ObelContext;

constexpr uint32_t OBEL_SWIZZLE_DESC_WORDS = 13;
constexpr uint32_t OBEL_SWIZZLE_RECORDS = 32;
constexpr uint32_t OBEL_SWIZZLE_LOW_TOKENS = 12;
constexpr uint32_t OBEL_SWIZZLE_SET_TOKENS = 3;

// Form A: word 11 = 1; form B: word 12 = 1. Words 0-9 hold the form's fields.
struct ObelSwizzleDesc {
    uint32_t w[OBEL_SWIZZLE_DESC_WORDS];
};

// One swizzle-equation record: the low list and the first- and second-set lists (null: empty).
struct ObelSwizzleEquation {
    const char* low;
    const char* firstSet[3];
    const char* secondSet[3];
};
extern const ObelSwizzleEquation (&hwlObelSwizzleEquations)[OBEL_SWIZZLE_RECORDS];

// The code of one token ("0", "b1", "x3", "y11", "lo2", "ma16", ...), or -1 when it is none.
int32_t hwlObelSwizzleToken(const char* token, uint32_t length);
// Splits `text` (at most 63 characters) on space, comma, tab and newline and stores the codes; false on
// an unknown token or more than `maxTokens`. A null text is an empty list.
bool hwlObelParseSwizzleList(const char* text, uint32_t maxTokens, uint8_t* codes, uint32_t* count);

// Form B for `record` of the equation table; false when the record does not fit the inputs.
// s1 = positions A, B, C; s2 = D, E, F in descending order; e1, e2 the two set sizes.
bool hwlObelBuildSwizzleB(uint32_t record, uint32_t m, uint32_t e1, uint32_t e2, const uint32_t* s1, const uint32_t* s2,
                          uint32_t width, uint32_t height, ObelSwizzleDesc* desc, uint32_t* baseAlign, uint32_t* pitch,
                          uint64_t* size);
// Form A by the two-bank rule and by the general rule; false when no layout applies.
bool hwlObelBuildSwizzleA2(const ObelContext* c, uint32_t width, uint32_t height, ObelSwizzleDesc* desc,
                           uint32_t* baseAlign, uint64_t* size);
bool hwlObelBuildSwizzleA(const ObelContext* c, uint32_t samples, uint32_t m, uint32_t width, uint32_t height,
                          ObelSwizzleDesc* desc, uint32_t* baseAlign, uint64_t* size);

// The decision: fills the outputs; *size 0 means no special layout (descriptor zero, pitch = width).
void hwlObelChooseTiledLayout(HwlContext* context, uint32_t width, uint32_t height, uint32_t samples,
                              uint32_t bytesPerElement, uint32_t usage, ObelSwizzleDesc* desc, uint32_t* baseAlign,
                              uint32_t* pitch, uint64_t* size);
