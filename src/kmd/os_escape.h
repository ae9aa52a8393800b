// Private requests to the GPU maker's kernel-mode driver, sent with the escape thunk: owner flags
// and state, register reads, driver memory regions, a capability bit, clock rates and the
// multi-GPU mode. The wire format is in platform/driver_private.h.
#ifndef KIV_KMD_OS_ESCAPE_H
#define KIV_KMD_OS_ESCAPE_H

#include <cstdint>

#include "kmd/os_device.h"
#include "platform/driver_private.h"

using plat::OsEscapeCode;

// Sends one request of `code` on the device. `record` holds the whole request (its header is
// written here, the body by the caller) and receives the answer. True when the escape succeeded;
// the driver status is then at offset 72.
bool osSendEscape(OsDeviceState* d, plat::D3DKMT_HANDLE kernelContext, OsEscapeCode code, uint8_t* record);

// Sends the three owner flags. Always reports success.
uint32_t osNotifyDeviceFlags(OsDeviceState* d);
// Sends the owner state when it differs from the one last sent. 1 when unchanged or sent.
uint32_t osSetOwnerState(OsDeviceState* d, uint32_t state);

// Slot 31.
uint32_t osReadRegister(OsContext* c, uint32_t reg);
// Slot 33. 0 when the escape fails.
uint32_t osReadRegisterIndexed(OsContext* c, uint32_t word1, uint32_t word2, uint32_t word3);
// Slot 54.
uint32_t osQueryCapabilityBit(OsContext* c, uint32_t word1, uint32_t word2, uint32_t word3, uint32_t selector,
                              uint32_t unused);
uint32_t osTestCapabilityBit(uint32_t answer, uint32_t selector);
// Slot 55: rate 1, rate 2, rate 3, rate 3 again, each answer / 100. Returns 1.
uint32_t osQueryClocks(OsContext* c, uint32_t* rate1, uint32_t* rate2, uint32_t* rate3, uint32_t* rate3Again);

// A driver memory region of kind 1, 2 or 3; false unless the driver made one of the right size.
struct OsRegionAnswer {
    uint32_t id;
    uint32_t gpuAddress;
    uint32_t units;  // 16-byte units
};
bool osRequestDriverRegion(OsContext* c, uint32_t kind, uint32_t words, OsRegionAnswer* out);
void osReleaseDriverRegion(OsContext* c, uint32_t regionId);
// Sends the multi-GPU mode; true when the driver took it (driver status 0).
bool osSendMultiGpuMode(OsContext* c, uint32_t mode);

#endif
