// The OBEL-class process-wide register images: the register shadow (a pre-assembled stream of type-0
// register writes that every hardware context copies and the state setters update in place, plus the
// map from register number to the stream word holding its value) and the start-up stream that every
// command buffer receives first when it is bound. Both are built by the first OBEL-class adaptor open of
// the process, from that adaptor's chip type and configuration, and are not rebuilt afterwards.
#pragma once

#include <cstdint>

constexpr uint32_t OBEL_SHADOW_MAP_ENTRIES = 8192;   // register numbers 0-8191
constexpr uint32_t OBEL_SHADOW_MAX_LENGTH = 118;     // chip types 9-12; 111 for the others
constexpr uint32_t OBEL_SHADOW_BLOCK881_WORDS = 24;
constexpr uint32_t OBEL_STARTUP_MAX_WORDS = 76;

struct ObelRegShadow {
    uint32_t map[OBEL_SHADOW_MAP_ENTRIES];  // stream index of each register's value; length for the rest
    uint32_t stream[OBEL_SHADOW_MAX_LENGTH + 1];  // the packets, then the dummy word (never emitted)
    uint32_t length;     // stream words; the dummy word sits at index length
    uint32_t words;      // length + 1; 0 = not built
    uint32_t block881;   // index of the first of the 24 value words of the 0x881 block
};

// (register, value) pairs, each a complete one-register type-0 packet.
struct ObelStartupStream {
    uint32_t stream[OBEL_STARTUP_MAX_WORDS];
    uint32_t words;      // 0 = not built
};

extern ObelRegShadow hwlObelRegShadow;
extern ObelStartupStream hwlObelStartupStream;

// One step of the shadow's assembly (generated from tools/obel_reg_shadow.txt).
enum ObelShadowOp : uint32_t {
    OBEL_STEP_SINGLE,    // header first, one value word; mapped
    OBEL_STEP_RANGE,     // header first | (last - first) << 16, zero values; mapped
    OBEL_STEP_SET,       // value of the already mapped register first
    OBEL_STEP_RAW,       // the word value, unmapped
    OBEL_STEP_ZEROS,     // value zero words, unmapped
    OBEL_STEP_BLOCK881,  // block881 = the next word's index
};
struct ObelShadowStep {
    ObelShadowOp op;
    uint32_t first, last, value;
    uint32_t chipMask;   // bit n: the step applies to chip type n
};
extern const ObelShadowStep hwlObelShadowSteps[];
extern const uint32_t hwlObelShadowStepCount;

// Builds hwlObelRegShadow for `chipType` unless it is already built.
void hwlObelBuildShadowMap(uint32_t chipType);
// Builds hwlObelStartupStream unless it is already built. chipConfig is a HwlChipIdentity (its
// configuration value 0 decides the memory-channel dependent pairs); null reads as all-zero values.
void hwlObelBuildStartupStream(const void* chipConfig, uint32_t chipType);
// Memory channels from bits 1-3 of configuration value 0: 3-5 -> 2, 6 -> 3, 7 -> 4, else 1.
uint32_t hwlObelChannelCount(uint32_t configValue0);

// Clears both images so that the next OBEL-class open builds them again (tests; the runtime never does).
void hwlObelRegImagesReset();
