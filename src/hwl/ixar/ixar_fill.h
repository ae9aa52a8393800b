// Master fills of the two IXAR-class variants: every sub-table of the adaptor's function table and every
// group of its capability record, in one fixed order, then the chip tweaks (variant X always; variant Y
// one for chip types 16-18 and 20, another for 19, 21 and 22; chip type 13 keeps the base fill).
// The fills read the process-wide layer switches that the start-up checks set just before them.
#pragma once

#include <cstdint>

#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"

// Variant X (chip types 24, 25). Answers 1, or 0 when the heap refuses the counter-block list.
uint32_t hwlIxar3FillTable(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType, const void* chipIdentity,
                           uint32_t adapterFlag);
// Variant Y (chip types 13, 16-22); answers as variant X's.
uint32_t hwlIxar12FillTable(HwlCaps* caps, uint32_t chipType, const void* chipIdentity, uint32_t adapterFlag,
                            HwlFuncTable* table);

// The tweaks, run at the end of the fills.
void hwlIxar3TweakTable(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType, const void* chipIdentity);
void hwlIxar1TweakTable(const void* chipIdentity, uint32_t chipType, HwlCaps* caps, HwlFuncTable* table);
void hwlIxar2TweakTable(uint32_t chipType, HwlCaps* caps, HwlFuncTable* table, const void* chipIdentity);

// Entries the variant must fill for every chip type that `table` leaves null; their table numbers go to
// `out` (up to `room`). variantX: which variant's list.
uint32_t hwlIxarMissingEntries(const HwlFuncTable* table, bool variantX, uint32_t* out, uint32_t room);

// Selection rows: the fill, answering 0 while an entry the variant must fill is still null, so that a
// table with gaps never reaches an adaptor.
uint32_t hwlIxar3SelectFill(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType, const void* chipIdentity,
                            uint32_t adapterFlag);
uint32_t hwlIxar12SelectFill(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType, const void* chipIdentity,
                             uint32_t adapterFlag);
