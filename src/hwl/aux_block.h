// The auxiliary block of one mask buffer (16 words): the graphics-service layer's mask records hold it
// and the hardware layer's auxiliary-buffer entries read it as passed.
#pragma once

#include <cstddef>
#include <cstdint>

struct HwlAuxBlock {
    uint32_t kind;        // auxiliary kind 0-5
    uint32_t format;
    uint32_t allocation;  // allocation handle
    uint32_t cpuAddress;  // a mapped view of the buffer, 0 when none: the CPU clear writes only through one
    uint64_t gpuAddress;
    uint32_t zero[2];
    uint32_t pitch;
    uint32_t fillValue;   // the value a Fill asks for
    uint32_t sampleFlag;
    uint32_t size;        // bytes
    uint32_t pitchAgain;
    uint32_t hwWords[3];  // register words 0 and 1, then the base alignment
};

static_assert(sizeof(HwlAuxBlock) == 16 * 4 && offsetof(HwlAuxBlock, gpuAddress) == 4 * 4 &&
                  offsetof(HwlAuxBlock, size) == 11 * 4 && offsetof(HwlAuxBlock, hwWords) == 13 * 4,
              "the auxiliary block's words sit where both layers take them");
