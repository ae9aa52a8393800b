// What the surface entries take besides the surface record (hwl/mem_surface_record.h, with the mip
// level record the layout entry fills).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hwl/mem_ref.h"
#include "hwl/mem_surface_record.h"

// The surface description the OBEL-class entries take is the memory object's surface record.
using HwlSurfaceDescription = MemSurfaceRecord;

// The description whose memory reference `memory` is (the display entries take the reference).
inline const MemSurfaceRecord* hwlSurfaceOf(const HwlMemRef* memory) {
    return reinterpret_cast<const MemSurfaceRecord*>(memory);
}

