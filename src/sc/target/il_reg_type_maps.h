// IL register-type maps: for each IL register type (the operand token's 6-bit type field) the
// register kind a unit gives it, -1 where the unit or stage refuses the type.
//
// The pixel, vertex and geometry maps agree except for the stage-specific input and output types.
// The split pixel unit uses the pixel map and the split vertex unit the vertex map; the unified unit
// switches between all three per stage (compute reads the vertex map).
#pragma once

#include <cstdint>

#include "sc/target/target.h"

constexpr uint32_t IL_REG_TYPE_COUNT = 64;

// Each points at IL_REG_TYPE_COUNT entries indexed by the IL register type.
extern const IlRegTypeMapEntry* const kIlRegTypeMapPixel;
extern const IlRegTypeMapEntry* const kIlRegTypeMapVertex;
extern const IlRegTypeMapEntry* const kIlRegTypeMapGeometry;
