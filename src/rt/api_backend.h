// What the C interface reads of a context's back end besides its operations (the GPU context's
// operations are defined with these in api_backend.cpp).
#ifndef KIV_RT_API_BACKEND_H
#define KIV_RT_API_BACKEND_H

#include <cstdint>

#include "kiv/kiv.h"
#include "rt/module_tables.h"
#include "rt/objects.h"

// NumThreadPerGroup of the function information the last GetFuncInfo cached.
uint32_t rtCtxThreadsPerGroup(KIVContextObject* ctx);
// Device target of the context's device.
uint32_t rtCtxTarget(KIVContextObject* ctx);

#endif
