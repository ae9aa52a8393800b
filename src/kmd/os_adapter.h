// Adapter open and close: the kernel adapter and device, chip identification, the adapter's two
// registry values, the aperture and budgets, and the fence area.
#ifndef KIV_KMD_OS_ADAPTER_H
#define KIV_KMD_OS_ADAPTER_H

#include <cstdint>

#include "kmd/os_adapter_info.h"
#include "kmd/os_device.h"
#include "platform/display.h"

// Slot 2. dc may be null (the primary display is used). Writes the detected chip type, the
// graphics-service adapter information and the adapter description; info->configWord is kept.
// Returns the adapter context, or null with nothing left open.
OsContext* osOpenAdapter(plat::HDC dc, uint32_t* chipType, GslAdapterInfo* gsl, OsAdapterInfo* info);
// Slot 3. Every context and allocation made on the adapter must be gone.
void osCloseAdapter(OsContext* adapter);
// Slot 1: the adapter index the runtime tagged the device context with (brush colour 1-9), else 1.
uint32_t osGetAdapterKey(plat::HDC dc);
// Slot 35.
void osGetDeviceCaps(OsContext* adapter, OsDeviceCaps* caps);

// The aperture for a machine with this much physical memory: 64 MB up to 512 MB, then half of the
// rest on top, at most 2047 MB.
uint64_t osApertureBytes(uint64_t physicalBytes);

#endif
