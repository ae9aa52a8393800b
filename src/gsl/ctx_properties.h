// Property ids that gsCtx::GetValue answers, and the answer kinds its table maps them to.
#pragma once

#include <array>
#include <cstdint>

// Ids 0 .. GS_VALUE_ID_COUNT - 1; every other id is answered with nothing written and 0.
constexpr uint32_t GS_VALUE_ID_COUNT = 197;
// The longest answer (the sample-mode list of id 40).
constexpr uint32_t GS_VALUE_MAX_WORDS = 4;

enum gsValueKind : uint8_t {
    GS_VALUE_NONE,            // nothing written
    GS_VALUE_CONST,           // arg
    GS_VALUE_CAPS,            // capability word arg
    GS_VALUE_CAPS_PAIR,       // capability words arg and arg + 1
    GS_VALUE_CAPS_MAX,        // the larger of capability words arg and arg + 1
    GS_VALUE_CAPS_MASKED,     // capability word 110 AND arg
    GS_VALUE_GPU_COUNT,
    GS_VALUE_KEEP_OWNER,      // 1 when the adapter record's word after the GPU count is 1
    GS_VALUE_SAMPLES_ANY,     // 1 when capability word 38 has a bit of arg
    GS_VALUE_SAMPLES_COUNT,   // number of the bits of arg set in capability word 38
    GS_VALUE_SAMPLES_LIST,    // list: arg indexes gsSampleLists
    GS_VALUE_BOTH_NONZERO,    // capability words 229 and 16 both non-zero
    GS_VALUE_RESERVED_ALLOC,  // capability word 57 and (reserved allocation or capability word 4 is 0)
    GS_VALUE_CHIP_NOT_IN,     // 0 for the chip types of set arg, else 1
    GS_VALUE_CHIP_IN,         // 1 for the chip types of set arg, else 0
    GS_VALUE_DISPLAYS,        // the kernel-mode display count
    GS_VALUE_CLOCKS,          // word arg of the kernel-mode clock answer
    GS_VALUE_DMA_RING,
    GS_VALUE_UNMAPPED,        // an adapter-record word this record does not hold: nothing written
};

struct gsValueAnswer {
    gsValueKind kind;
    uint32_t arg;
};

// The answer of every id, transcribed once.
extern const std::array<gsValueAnswer, GS_VALUE_ID_COUNT> gsValueTable;
