// Records of the re-patching walk: what the graphics-service layer hands the hardware layer's stream
// walker, and the four callbacks the walker calls back with (in table order) to resolve a GPU address,
// re-map a scissor rectangle and a viewport to the window as it now stands, and read a record's type.
#pragma once

#include <cstdint>

struct OsContextHandle;

struct gsWalkerRecord {
    OsContextHandle* queue;
    uint32_t descriptorByte;
    int32_t clientRect[4];  // the first two 0 when the target is not on-screen
    uint32_t display;
};

struct gsAddressRecord {
    uint64_t base;    // base + offset is the address to resolve; 0 is left alone
    uint64_t offset;
};

struct gsWindowRecord {
    uint32_t flip;
    int32_t x, y, width, height;
};

struct gsRectRecord {
    int32_t originX, originY;
    int32_t lastDx, lastDy, lastWidth, lastHeight;
    int32_t x, y, width, height;
    int32_t outX, outY, outWidth, outHeight;
    int32_t active;
    int32_t clamp;
    int32_t surfaceWidth, surfaceHeight;
    int32_t rotate;
    int32_t angle;
};

struct gsViewportRecord {
    int32_t originX, originY;
    int32_t lastDx, lastDy, lastWidth, lastHeight;
    float x, y, width, height;
};

// Callback table handed to hwlAppendCmdStream, in this order.
enum : uint32_t {
    GS_REPATCH_CB_RESOLVE_ADDRESS,
    GS_REPATCH_CB_REMAP_RECT,
    GS_REPATCH_CB_REMAP_VIEWPORT,
    GS_REPATCH_CB_RECORD_TYPE,
    GS_REPATCH_CB_COUNT,
};
extern void* const gsRepatchCallbacks[GS_REPATCH_CB_COUNT];

// 1 when the address is 0 or an allocation of the queue's adapter holds it (its base and offset are
// then stored); 0 with the record unchanged otherwise.
uint32_t gsResolveAddress(const gsWalkerRecord* walker, gsAddressRecord* address);
void gsRemapRect(const gsWindowRecord* window, gsRectRecord* rect);
void gsRemapViewport(const gsWindowRecord* window, gsViewportRecord* viewport);
uint32_t gsRecordType(const uint32_t* record);
