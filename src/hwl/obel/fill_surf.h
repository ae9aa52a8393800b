// Installs the OBEL-class entries of the pixel-program, draw, surface and frame-buffer sub-tables, the
// tiled CPU copy, the first display-address update and the prepared-stream append.
#pragma once

#include <cstdint>

#include "hwl/func_table.h"

void hwlObelFillSurfaceEntries(HwlFuncTable* table, uint32_t chipType);
