// The OBEL-class master fill of the adaptor's hardware function table and capability record, and the
// variant's row entries for layer selection.
#pragma once

#include <cstdint>

#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"

// Fills `table` and `caps` (both zeroed by the adaptor) for `chipType`; chipConfig is the adaptor's
// HwlChipIdentity. Answers 1 only when every entry that the variant installs for all chip types is
// filled, so that selection fails rather than hand out a table with holes.
uint32_t hwlObelFillTable(HwlFuncTable* table, uint32_t chipType, HwlCaps* caps, const void* chipConfig);

// Table entries (0-243) that the variant installs for every chip type but that are still null in
// `table`; writes up to `room` entry numbers to `out` and answers how many there are in all.
uint32_t hwlObelMissingEntries(const HwlFuncTable* table, uint32_t* out, uint32_t room);

// The selection row's fill (the adapter flag is not read by this variant).
uint32_t hwlObelSelectFill(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType, const void* chipIdentity,
                           uint32_t adapterFlag);

// Whether the fill installs every entry the variant fills for all chip types (checked on a scratch
// table).
bool hwlObelFillComplete();
