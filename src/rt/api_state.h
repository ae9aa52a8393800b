// Process-wide state of the C interface: the initialised flag, the adapters found at kivInit, the
// device list and the process-wide handle tables, and the configuration words of kivConfig. All of it
// is unguarded: the interface is called from one thread at a time (kivInit and kivShutdown alone).
#ifndef KIV_RT_API_STATE_H
#define KIV_RT_API_STATE_H

#include <cstdint>

#include "kiv/kiv.h"
#include "platform/display.h"
#include "rt/api_config.h"
#include "rt/objects.h"

class RenderStateObject;

// One distinct display adapter: its back-end record (what resources and contexts use) and what only
// adapter open and close need.
struct RtAdapter {
    BackendAdapter backend;
    RenderStateObject* renderState;  // the internal context's first render state
    uint32_t adapterIndex;
    plat::HDC dc;  // the display's device context, the adapter key of the adaptor open
};

constexpr uint32_t kMaxAdapters = 16;
constexpr uint32_t kNoTarget = 0xFFFFFFFFu;

struct DeviceListEntry {
    KIVDeviceObject* device;  // null while closed
    uint32_t isCpu;           // 0 for every adapter
    uint32_t adapterIndex;
};

struct ApiState {
    uint32_t initialised;
    RtAdapter* adapters[kMaxAdapters];
    uint32_t adapterCount;
    uint32_t deviceCount;
    DeviceListEntry* devices;  // deviceCount entries, by ordinal
    HandleTable deviceTable;
    HandleTable contextTable;
    HandleTable resourceTable;
};

extern ApiState rtApi;


// 0 for a known key, 3 for any other name; the value is read as a decimal integer.
uint32_t rtParseConfigKey(const char* name, const char* value);

// The objects named by process-wide handles, or null (also while not initialised).
KIVDeviceObject* rtLookupDevice(uint32_t handle);
// The adapter's device information; its memory status into `status->size` bytes of the record
// (false when the figures cannot be read).
void rtFillDeviceInfo(BackendAdapter* adapter, KIVDeviceInfo* info);
bool rtFillDeviceStatus(BackendAdapter* adapter, KIVDeviceStatusInfo* status);
KIVContextObject* rtLookupContext(uint32_t handle);
// Handles as a caller gives them: the runtime's own objects (marked internal) are not found.
KIVResourceObject* rtLookupResource(uint32_t handle);
// A memory handle of `ctx`, or null; as rtLookupResource for the runtime's own objects.
KIVMemObject* rtLookupMem(KIVContextObject* ctx, uint32_t handle);
// The same lookups for the runtime's own handles, internal objects included.
KIVResourceObject* rtLookupOwnResource(uint32_t handle);
KIVMemObject* rtLookupOwnMem(KIVContextObject* ctx, uint32_t handle);

// Element bytes of a runtime format; 0 outside 0-22.
uint32_t rtFormatElementBytes(uint32_t format);

// Copies the configuration and the 2D flags into the adapter's allocation settings before an
// allocation reads them.
void rtPrepareAllocation(BackendAdapter* adapter, uint32_t flags);

// Extension registry (process-wide list, newest first).
bool rtRegisterExtension(const char* name, void* function, uint32_t id);
bool rtRegisterExtensions();
void rtFreeExtensions();

// Deletes a resource the device owns: Free, its handle out of the table and the device's list.
// 1 when Free or the removal fails (the object is then left alone).
uint32_t rtDropResource(KIVDeviceObject* device, uint32_t handle, KIVResourceObject* resource);
// A new resource object of the device with the memory `allocate` gives it (0 = made), entered in the
// resource table and the device's list and written to *res. 1 when any step fails; nothing is left.
KIVResultCode rtEnterNewResource(KIVResourceHandle* res, KIVDeviceObject* device,
                                 uint32_t (*allocate)(KIVResourceObject*, void*), void* user);
// A new local 2D resource of the device entered in the table and its list; 0 and the handle, or 1.
uint32_t rtNewLocal2D(KIVDeviceObject* device, uint32_t width, uint32_t height, uint32_t format, uint32_t flags,
                      uint32_t* handle);

#endif
