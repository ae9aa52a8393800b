// Start-up of the OBEL-class variant as layer selection runs it, and the configuration registers the
// adaptor open reads for an OBEL-class chip before selection. Chip configuration values sit in
// HwlChipIdentity::configRegisters by id (0-6).
#pragma once

#include <array>
#include <cstdint>

#include "hwl/select.h"

constexpr uint32_t OBEL_CONFIG_REGISTER_MAX = 6;

// Configuration value ids (HwlChipIdentity::configRegisters index) the variant reads.
enum ObelConfigId : uint32_t {
    OBEL_CONFIG_MEMORY = 0,    // 0x1006: channel code in bits 1-3, start-up select in bits 4-5
    OBEL_CONFIG_LAYOUT_Q = 1,  // memory address layout
    OBEL_CONFIG_LAYOUT_R = 2,  // memory address layout, chip types 9-12
    OBEL_CONFIG_MEMORY_BASE = 3,  // 0x8F
    OBEL_CONFIG_VALUE_B = 4,   // 0xCF
    OBEL_CONFIG_CHANNELS = 5,  // 0x1049, chip type 11: active-channel bits
    OBEL_CONFIG_WIDE_TILE = 6, // 0x103F, chip type 14: bit 31
};

// Fills `list` (room for 6) and `count`: 4 entries, 5 for chip types 9, 10, 12 and 14, 6 for 11.
void hwlObelConfigRegisterList(HwlConfigRegister* list, uint32_t chipType, uint32_t* count);

// The blend optimisation tables that the blend setters look up per combine function (0-7): 15 x 15
// bytes indexed by source factor x 15 + destination factor.
constexpr uint32_t OBEL_BLEND_FACTORS = 15;
constexpr uint32_t OBEL_BLEND_FUNCTIONS = 8;
extern const uint8_t* hwlObelBlendOptTables[OBEL_BLEND_FUNCTIONS];
using ObelBlendOptTable = std::array<uint8_t, OBEL_BLEND_FACTORS * OBEL_BLEND_FACTORS>;
extern const ObelBlendOptTable hwlObelBlendOptTable;     // functions 0 and 1
extern const ObelBlendOptTable hwlObelBlendOptTableAlt;  // the same with 3 -> 2 and 6 -> 5
extern const ObelBlendOptTable hwlObelBlendOptZeros;     // functions 2-7
// Points functions 0 and 1 at the alternative table (alphaDepthExtraChecks); not undone by the runtime.
void hwlObelSwitchBlendOptTable();

// Selection's start-up of the variant: the register shadow, the start-up stream, the format capability
// table and, when gsRuntimeConfig::alphaDepthExtraChecks is set in gslActiveConfig, the blend table
// switch. Answers 1 (nothing here fails).
uint32_t hwlObelStartUp(uint32_t chipType, const void* chipIdentity);

// Process-wide state back to its load-time values: images unbuilt, blend tables on the first table.
void hwlObelStartupReset();
