// The adapter description that the graphics-service adaptor hands to layer selection and to the hardware
// context creation. The hardware layer reads only the words declared here; the adaptor fills them at open
// (the configuration-register array through hwlGetConfigRegisterList, destination index = list row).
#pragma once

#include <cstdint>

constexpr uint32_t HWL_CHIP_IDENTITY_WORDS = 90;
constexpr uint32_t HWL_CHIP_CONFIG_REGISTERS = 24;

struct HwlChipIdentity {
    uint32_t chipRevision;
    uint32_t privateAdapterWord;  // a word of the kernel's adapter information; some entries compare it with 3, 4, 6
    uint32_t gpuCount;
    uint32_t configRegisters[HWL_CHIP_CONFIG_REGISTERS];  // values read at open, by destination index
    uint32_t rest[HWL_CHIP_IDENTITY_WORDS - 3 - HWL_CHIP_CONFIG_REGISTERS];
};

static_assert(sizeof(HwlChipIdentity) == HWL_CHIP_IDENTITY_WORDS * 4, "the adapter description is 90 words");
