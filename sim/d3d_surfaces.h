// What the stand-in Direct3D objects share: their count and the shared surfaces they live in.
#ifndef KIV_SIM_D3D_SURFACES_H
#define KIV_SIM_D3D_SURFACES_H

#include <cstdint>

#include "platform/d3dkmt_args.h"

namespace sim {

extern uint32_t gD3DLiveObjects;

// A linear shared surface of width x height elements of `bytesPerElement` that reports Direct3D 9
// format `d3dFormat` in its private record; answers the share handle (0 on failure) and the row
// pitch in bytes.
plat::D3DKMT_HANDLE NewSharedSurface(uint32_t width, uint32_t height, uint32_t d3dFormat, uint32_t bytesPerElement,
                                     uint32_t* pitchBytes);

}  // namespace sim

#endif
