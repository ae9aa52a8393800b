// The configuration extension: five process-wide settings set by name.
#include <cstdlib>
#include <cstring>

#include "rt/api_ext.h"
#include "rt/api_state.h"

namespace {

// Leading white space and a sign, then digits up to the first other character; no digits give 0.
int32_t DecimalValue(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // Collected unsigned so that long input wraps instead of overflowing a signed value:
    // "4294967297" gives 1. "-12" collects 12, and 0 - 12 wraps to 0xFFFFFFF4, which is -12.
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + static_cast<uint32_t>(*text - '0');
    return static_cast<int32_t>(negative ? 0u - value : value);
}

}  // namespace

uint32_t rtParseConfigKey(const char* name, const char* text) {
    const int32_t value = DecimalValue(text);
    ApiConfig& c = rtApiConfig;
    if (std::strcmp(name, "KIV_TILING_MODE") == 0) {
        // Other numbers leave the setting as it was. Text without digits reads as 0 and so turns
        // tiling on.
        if (value == 0 || value == 2) c.tilingEnabled = 1;
        else if (value == 1) c.tilingEnabled = 0;
    } else if (std::strcmp(name, "KIV_FORCE_TEXTURE_CACHE") == 0) {
        // Set on a difference and not cleared here, so changing the value and changing it back
        // still leaves a write for the next run.
        if (value != c.textureCacheValue) c.textureCacheDirty = 1;
        c.textureCacheValue = value;
    } else if (std::strcmp(name, "KIV_USE_RECT_PRIMITIVE") == 0) {
        c.useRectPrimitive = value;
    } else if (std::strcmp(name, "KIV_FORCE_REMOTE_MEMORY") == 0) {
        c.forceRemoteMemory = value != 0;
    } else if (std::strcmp(name, "KIV_DISABLE_ASYNC_DMA") == 0) {
        c.disableAsyncDma = value != 0;
    } else {
        return 3;
    }
    return 0;
}

KIVResultCode KIVAPI_CALL kivConfig(const char* name, const char* value) {
    if (!name || !value) return KIV_RESULT_BAD_PARAMETER;
    // The answer 3 for an unknown name is dropped: the caller gets no error and no setting
    // changes.
    rtParseConfigKey(name, value);
    return KIV_RESULT_NO_ERROR;
}

KIVResultCode KIVAPI_CALL kivClearConfig(void) {
    ApiConfig& c = rtApiConfig;
    // The next run then writes the default value once.
    const uint32_t dirty = c.textureCacheValue != 0 ? 1 : c.textureCacheDirty;
    // Overwrites both words `dirty` was worked out from, so that had to happen first.
    c = kApiConfigDefaults;
    c.textureCacheDirty = dirty;
    return KIV_RESULT_NO_ERROR;
}
