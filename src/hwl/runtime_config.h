// The runtime configuration: the adapter settings flattened into 1377 words, mostly (present, value)
// pairs; a setting is in effect when its present word is non-zero. The graphics-service layer builds it
// at adaptor open; the hardware-layer selection copies it into gslActiveConfig, which the hardware layer
// reads for the rest of the process. It lives here, below both layers, because both read it.
#pragma once

#include <cstdint>

// Word numbers of the configuration. Override groups (words 13-1370) are addressed by their numbers
// where they are read.
enum gsRuntimeConfigWord : uint32_t {
    GSRC_BASE_FIRST = 0,               // words 0-12: the 13 base values
    GSRC_REGISTER_PATCH = 0,           // enables the register patch of adaptor open
    GSRC_PS_CREATE_VARIANT = 8,
    GSRC_CMD_SYNC_FLAGS = 10,
    GSRC_ALPHA_DEPTH_EXTRA_CHECKS = 11,
    GSRC_SAMPLER_LEVEL_RAISE = 12,
    GSRC_BASE_COUNT = 13,
    GSRC_OVERRIDE_FIRST = 13,          // first override pair
    GSRC_OVERRIDE_LAST = 1370,
    GSRC_SAMPLE_POSITION_CODE = 340,
    GSRC_SAMPLE_POSITIONS = 341,       // 16 float pairs (x, y)
    GSRC_SCISSOR_RECORDS = 381,        // 16 records of 20 words; rectangle at words 10-13
    GSRC_CLIP_PLANES = 737,            // 16 planes of 4 floats
    GSRC_CLIP_PLANE_ENABLES = 803,     // bits 0-5
    GSRC_VIEWPORT_COUNT = 822,
    GSRC_VIEWPORT_RECORDS = 823,       // 16 records of 13 words; the 6 floats at words 6-11
    GSRC_FORMAT_TABLE = 1183,          // 88 words, one per surface format
    GSRC_NO_GPU_SYNC = 1371,
    GSRC_PLAIN_TABLE_FILL = 1372,
    GSRC_ITEM3_FIRST_VALUE = 1373,     // carried, not read
    GSRC_CHIP20_CMDBUF_TUNE = 1374,    // read by the variant Y start-up for chip type 20
    GSRC_REG2363_BYTE_OVERRIDE = 1375, // pair 1375-1376; nothing fills it
    GSRC_WORD_COUNT = 1377,
};

constexpr uint32_t GSRC_RECORDS = 16;  // scissors, clip planes, viewports, sample positions
constexpr uint32_t GSRC_SCISSOR_RECORD_WORDS = 20;
constexpr uint32_t GSRC_SCISSOR_RECT_WORD = 10;
constexpr uint32_t GSRC_VIEWPORT_RECORD_WORDS = 13;
constexpr uint32_t GSRC_VIEWPORT_FLOATS_WORD = 6;
constexpr uint32_t GSRC_FORMAT_TABLE_WORDS = 88;

struct gsRuntimeConfig {
    uint32_t words[GSRC_WORD_COUNT];

    uint32_t psCreateVariant() const { return words[GSRC_PS_CREATE_VARIANT]; }
    uint32_t cmdSyncFlags() const { return words[GSRC_CMD_SYNC_FLAGS]; }
    uint32_t alphaDepthExtraChecks() const { return words[GSRC_ALPHA_DEPTH_EXTRA_CHECKS]; }
    uint32_t samplerLevelRaise() const { return words[GSRC_SAMPLER_LEVEL_RAISE]; }
    uint32_t noGpuSync() const { return words[GSRC_NO_GPU_SYNC]; }
    uint32_t plainTableFill() const { return words[GSRC_PLAIN_TABLE_FILL]; }
};

static_assert(sizeof(gsRuntimeConfig) == 5508, "gsRuntimeConfig is 1377 words");

// The configuration of the adaptor selected last, in force for all adaptors (written by hwlSelectLayer).
extern gsRuntimeConfig gslActiveConfig;
