// What adapter open reports upward: the kernel-mode adapter description kept in the shared adapter
// record, and the graphics-service adapter information with its device caps.
#ifndef KIV_KMD_OS_ADAPTER_INFO_H
#define KIV_KMD_OS_ADAPTER_INFO_H

#include <cstdint>

// Filled by osOpenAdapter from the adapter's private information.
struct OsAdapterInfo {
    uint32_t gpuCount;          // at least 1, at most 4; lowered by MaxNumVPU
    uint32_t keepOwnerState;    // bit 5 of the second flag word
    uint32_t zero0;
    uint8_t multiGpuKind1;      // the flag word has 0x40
    int32_t asicFamily;
    uint32_t deviceId;
    uint32_t asicRevision;
    uint32_t visibleBytes;      // CPU-visible local memory
    uint32_t zero1;
    uint32_t word54;
    uint32_t word58;
    uint16_t half5C;
    uint16_t half5E;
    uint32_t zero2[2];
    uint32_t localBytes;
    uint32_t zero3[5];
    uint32_t invisibleBytes;    // local minus visible
    uint32_t zero4;
    uint32_t word70;
    uint32_t engineFlags;       // bit 0: a second engine node exists
    uint32_t word208;
    uint32_t configWord;        // stored by the graphics-service adapter open before the call
    uint32_t multiGpuKind;      // 1, 2, 3 or 0
};

// Device facts for the graphics-service layer (osGetDeviceCaps).
struct OsDeviceCaps {
    uint32_t multiGpuCapable;
    uint32_t multiGpuWord;      // private word 0xDC
    uint32_t deviceWord;        // private word 0x20C; 1 when it is 0 on a multi-GPU capable adapter
    uint32_t bit3Clear;         // bit 3 of the second flag word is clear
    uint32_t fixed[2];          // always 1
};

constexpr uint32_t kAdapterNameSize = 128;
constexpr char kDefaultAdapterName[] = "YOZ Mirvex";

// The part of the graphics-service adapter information that adapter open fills. The adapter
// record above it adds the chip type and the copies it takes from OsAdapterInfo.
struct GslAdapterInfo {
    uint32_t chipType;
    uint32_t privateCopies[6];      // private words 0x1FC-0x204 and 0x250-0x258
    char adapterName[kAdapterNameSize];  // always NUL-terminated
    uint32_t bit11Flag;             // bit 11 of the second flag word
    OsDeviceCaps caps;
    // Copied from OsAdapterInfo by the graphics-service adapter open.
    uint32_t gpuCount;
    uint32_t keepOwnerState;        // OsAdapterInfo word 1, or 0 when adapter configuration word 3 is 1
    uint32_t zero0;                 // OsAdapterInfo word 2
    uint32_t multiGpuKind;
    uint32_t asicRevision;
    uint32_t localBytes;
    uint32_t zeroAfterLocal;
    uint32_t word58;
    uint16_t half5C;
    uint16_t half5E;
    uint32_t engineFlags;           // bit 0: a second engine node exists
    uint32_t word208;
};

#endif
