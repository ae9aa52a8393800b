/*
 * Allocates query records on the C heap and turns viewport rectangles into scale and offset pairs,
 * keeping no state between calls.
 */
#include "hwl/shared_routines.h"

#include <cstdlib>

void* hwlQueryCreate(const HwlMemRef* memory, void* cpuAddress) {
    if (!memory) return nullptr;
    // The zero fill is what gives spare a defined value, as nothing below sets it.
    auto* record = static_cast<HwlQueryRecord*>(std::calloc(1, sizeof(HwlQueryRecord)));
    if (!record) return nullptr;
    record->slot = 0;
    record->ended = 1;
    record->cpuAddress = cpuAddress;
    record->memory = *memory;
    return record;
}

// With x 10 and width 100, xScale is 50 and xOffset 60, so -1 to 1 maps to 10 to 110.
void hwlComputeViewportScaleOffset(const HwlViewportRect* rect, float* xScale, float* xOffset, float* yScale,
                                   float* yOffset, float* zScale, float* zOffset) {
    *xScale = rect->width / 2.0f;
    *xOffset = rect->x + rect->width / 2.0f;
    *yScale = rect->height / 2.0f;
    *yOffset = rect->y + rect->height / 2.0f;
    *zScale = (rect->farZ - rect->nearZ) / 2.0f;
    *zOffset = (rect->farZ + rect->nearZ) / 2.0f;
}
