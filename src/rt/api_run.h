// The per-context dummy buffer of runs, as context teardown sees it.
#ifndef KIV_RT_API_RUN_H
#define KIV_RT_API_RUN_H

#include <cstdint>

#include "rt/objects.h"

// Unbinds and gives up the context's dummy (its memory handle and resource); 1 when a step failed.
uint32_t rtReleaseContextDummy(KIVContextObject* ctx);
// Forgets the context's dummy without touching it (its device frees the resource itself).
void rtForgetContextDummy(KIVContextObject* ctx);
// The context's dummy resource handle and size; false when it has none.
bool rtContextDummy(KIVContextObject* ctx, uint32_t* resource, uint32_t* width, uint32_t* height);

#endif
