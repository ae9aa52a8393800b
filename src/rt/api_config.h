// The runtime settings a caller changes by name through the configuration extension: process-wide
// words read by allocations, runs and copies. They are static data with their defaults at load and
// survive shutdown; nothing guards them, so they are set while no other thread uses the runtime.
#ifndef KIV_RT_API_CONFIG_H
#define KIV_RT_API_CONFIG_H

#include <cstdint>

struct ApiConfig {
    int32_t textureCacheValue;   // KIV_FORCE_TEXTURE_CACHE
    uint32_t textureCacheDirty;  // set by a change of textureCacheValue; cleared by the run that applies it
    int32_t useRectPrimitive;    // KIV_USE_RECT_PRIMITIVE: pixel runs draw one rectangle primitive
    uint32_t forceRemoteMemory;  // KIV_FORCE_REMOTE_MEMORY
    uint32_t disableAsyncDma;    // KIV_DISABLE_ASYNC_DMA: copies never use the DMA engine
    uint32_t tilingEnabled;      // KIV_TILING_MODE
};

constexpr ApiConfig kApiConfigDefaults = {0, 0, 0, 0, 0, 1};

extern ApiConfig rtApiConfig;

#endif
