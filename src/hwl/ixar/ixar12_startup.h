// Start-up of variant Y (chip types 13 and 16-22), run by layer selection before the table fill: the
// layer switches, the relocation kind codes, the surface address library, the register-shadow image of
// the chip type with variant Y's own range lists, and variant Y's per-format records.
#pragma once

#include <cstdint>

#include "hwl/ixar/format_info.h"
#include "hwl/ixar/pm4.h"
#include "hwl/ixar/reg_shadow.h"

// Chip groups of variant Y.
constexpr bool hwlIxar12IsGroup2(uint32_t chipType) { return chipType == 19 || chipType == 21 || chipType == 22; }
// The unit mask byte of the chip: 0xF0 for 13, 19, 20; 0xFE for 16, 17, 18, 22; 0xFC for 21.
uint32_t hwlIxar12ChipByte(uint32_t chipType);

// Answers 1, or 0 when the address library cannot be created (or the heap refuses the register image):
// then the image, the reload flags, the format table and the chip rules are left as they were and the
// selection fails. chipIdentity is a HwlChipIdentity (or null).
uint32_t hwlIxar12Check(uint32_t chipType, const void* chipIdentity);
// addrInitLibrary for the chip: family 81 for 19, 21, 22 and 70 otherwise, the tiling configuration read
// from 0x263C at open and the chip byte. 1 on success, 0 on failure.
uint32_t hwlIxar12CreateAddrLib(const void* chipIdentity, uint32_t chipType);
// The library's creation routine (addrInitLibrary); a test may stand in one that fails.
extern uint32_t (*hwlIxar12AddrInit)(uint32_t chipFamily, uint32_t createFlags, uint32_t config0, uint32_t config1,
                                     uint32_t config2, uint32_t config3);
// Assembles the 88 records of hwlIxar12FormatTable; answers 1.
uint32_t hwlIxar12BuildFormatTable(uint32_t chipType);
extern HwlFormatInfo hwlIxar12FormatTable[HWL_FORMAT_COUNT];

// --- Register shadow of variant Y (reg_shadow.h holds the list head hwlIxar12ShadowList) ---

extern HwlRangeList hwlIxar12RangeLists[REG_CAT_COUNT];
// Clears variant Y's range lists once per process (later calls do nothing).
void hwlIxar12InitRangeLists();
void hwlIxar12AddRegisterRange(uint32_t category, uint32_t firstOffset, uint32_t count);
// The image of `chipType`, built on first use and never freed; null when the heap fails. The range
// lists must have been cleared first.
HwlRegShadow* hwlIxar12BuildShadow(uint32_t chipType, const void* chipIdentity);
// Frees variant Y's images and clears its range lists (tests only).
void hwlIxar12RegShadowReset();
