// Target descriptions that the graphics-service layer fills for the frame-buffer entries: one colour,
// depth or texture surface, the set of colour targets of an attachment block, and the third single
// attachment. The hardware layer copies memory references out of them and reads the other words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hwl/mem_ref.h"

constexpr uint32_t HWL_MAX_COLOR_TARGETS = 8;
constexpr uint32_t HWL_AUX_WORDS = 13;  // the 52-byte auxiliary block of a surface

struct HwlTargetDesc {
    HwlMemRef memory;
    uint32_t formatIndex;    // into hwlObelFormatTable
    uint32_t componentMode;
    uint32_t sampleCount;
    uint32_t depth;          // textures
    uint32_t mipLevelCount;  // textures
    uint32_t sizeCode;       // 64 to 4096
    uint32_t pitch;          // pixels
    uint8_t tiling;          // 1 = tiled
    uint8_t swap;
    uint8_t pad[2];
};
static_assert(sizeof(HwlTargetDesc) == 16 * 4, "HwlTargetDesc is 16 words");

// A depth target: the description, then its companion buffers.
struct HwlDepthTargetDesc {
    HwlTargetDesc target;
    uint32_t alternateClass;      // the companion-buffer flag: picks the alternate depth-table class
    const uint32_t* auxWords;     // HWL_AUX_WORDS words
    uint32_t secondFlag;
    HwlMemRef companionA;
    uint32_t companionAWord;
    uint32_t companionAEnable;    // non-zero enables the first companion buffer
    HwlMemRef companionB;
    uint32_t companionBValue;
};

// Per colour target, the 16-word record of its binding; words 0, 2 and 8 are read.
struct HwlTargetBinding {
    uint32_t word0;
    uint32_t word1;
    uint32_t word2;
    uint32_t words3[5];
    uint32_t enable;    // word 8: 0 = the target is not valid
    uint32_t words9[7];
};
static_assert(sizeof(HwlTargetBinding) == 16 * 4 && offsetof(HwlTargetBinding, enable) == 8 * 4,
              "HwlTargetBinding is 16 words, its enable word the ninth");

struct HwlColorTargetSet {
    uint32_t count;  // up to HWL_MAX_COLOR_TARGETS
    uint32_t mode;
    uint32_t flags;  // bit 0 is used
    HwlTargetDesc targets[HWL_MAX_COLOR_TARGETS];
    uint32_t auxWords[HWL_AUX_WORDS];
    HwlTargetBinding bindings[HWL_MAX_COLOR_TARGETS];
};

// The third single attachment of a frame buffer.
struct HwlThirdTargetDesc {
    HwlMemRef memory;
    uint32_t pitch;
    uint32_t flagA;
    uint32_t flagB;
};
