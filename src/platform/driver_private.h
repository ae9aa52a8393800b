// The private records exchanged with the GPU maker's kernel-mode driver: the adapter private
// information, the allocation private record and the escape requests. The kernel-mode interface
// writes and reads them and the simulated driver answers them, so their layout is kept here once.
#ifndef KIV_PLATFORM_DRIVER_PRIVATE_H
#define KIV_PLATFORM_DRIVER_PRIVATE_H

#include <cstdint>
#include <cstring>

namespace plat {

// Adapter private information (adapter query of type 0): byte offsets.
namespace adapter_private {
constexpr uint32_t kSize = 608;
constexpr uint32_t kFlags = 0x10;           // 0x40 kind 1, else 0x2800 kind 2, else 0x4000 kind 3
constexpr uint32_t kDeviceId = 0x2C;        // u16
constexpr uint32_t kFamily = 0x30;
constexpr uint32_t kRevision = 0x34;
constexpr uint32_t kLocalBytes = 0x4C;
constexpr uint32_t kVisibleBytes = 0x50;
constexpr uint32_t kWord54 = 0x54;
constexpr uint32_t kWord58 = 0x58;
constexpr uint32_t kHalf5C = 0x5C;          // u16
constexpr uint32_t kHalf5E = 0x5E;          // u16
constexpr uint32_t kWord70 = 0x70;
constexpr uint32_t kSecondEngine = 0xD0;    // node ordinal, 0xFFFFFFFF without a second engine
constexpr uint32_t kGpuCount = 0xD4;
constexpr uint32_t kMultiGpu = 0xD8;        // 0xFFFFFFFF: cannot drive several GPUs
constexpr uint32_t kMultiGpu2 = 0xDC;
constexpr uint32_t kPath = 0xE8;            // NUL-terminated driver-key path
constexpr uint32_t kPathEnd = 0x1F4;        // the path's room ends where the next field starts
constexpr uint32_t kFlags2 = 0x1F4;         // bit 3, bit 5, bit 11
constexpr uint32_t kCopied0 = 0x1FC;        // three words 0x1FC-0x204 ...
constexpr uint32_t kWord208 = 0x208;
constexpr uint32_t kWord20C = 0x20C;
constexpr uint32_t kCopied1 = 0x250;        // ... and three words 0x250-0x258
constexpr uint32_t kNoSecondEngine = 0xFFFFFFFFu;
}  // namespace adapter_private

// Allocation private record: 292 bytes handed over with each new kernel allocation and read back
// for opened resources. Byte offsets.
namespace alloc_private {
constexpr uint32_t kSize = 292;
constexpr uint32_t kRecordSize = 0;
constexpr uint32_t kWord8 = 8;              // 128
constexpr uint32_t kFlags = 0x10;
constexpr uint32_t kBytes = 0x14;           // size in bytes, low word
constexpr uint32_t kAlignment = 0x18;
constexpr uint32_t kWord1C = 0x1C;          // 5
constexpr uint32_t kPlacement = 0x20;       // five bytes
constexpr uint32_t kWord88 = 0x88;          // 1
constexpr uint32_t kWordC4 = 0xC4;          // 96
constexpr uint32_t kPrimary = 0xC8;         // bit 0: primary-sized surface
constexpr uint32_t kPixelFormat = 0xCC;
constexpr uint32_t kResourceType = 0xD0;    // 1 buffer, 2 surface, 3 surface with levels
constexpr uint32_t kD3dFormat = 0xD4;
constexpr uint32_t kWidth = 0xD8;
constexpr uint32_t kHeight = 0xDC;
constexpr uint32_t kPitchBytes = 0xE0;
constexpr uint32_t kRows = 0xE4;
constexpr uint32_t kLevels = 0xE8;
constexpr uint32_t kLevels2 = 0xEC;
constexpr uint32_t kSourceId = 0xF4;
constexpr uint32_t kUsageBytes = 0x10C;
}  // namespace alloc_private

// Private escape requests: a 128-byte header followed by a body; the driver answers in place.
namespace escape {
constexpr uint32_t kHeaderSize = 128;
constexpr uint32_t kVersion = 0x10000;
constexpr uint32_t kHeaderSizeAt = 0;
constexpr uint32_t kVersionAt = 4;
constexpr uint32_t kCodeAt = 8;
constexpr uint32_t kDriverStatusAt = 72;  // 0 = done
constexpr uint32_t kMarkerAt = 76;        // only in the clocks request
// The word the driver expects in the clocks request; the driver and the system agree on it.
constexpr uint32_t kClocksMarker = 0x434C4B53u;
}  // namespace escape

// Request codes, with the byte size of each request's record.
enum OsEscapeCode : uint32_t {
    OS_ESC_OWNER_FLAGS = 0x1001403,
    OS_ESC_OWNER_STATE = 0x3000803,
    OS_ESC_READ_REGISTER = 0x3000301,
    OS_ESC_READ_REGISTER_INDEXED = 0x3000401,
    OS_ESC_DRIVER_REGION = 0x1000101,
    OS_ESC_RELEASE_REGION = 0x1000201,
    OS_ESC_CAPABILITY = 0x1001003,
    OS_ESC_CLOCKS = 0x3000000,
    OS_ESC_MULTI_GPU_MODE = 0x3000703,
};

struct OsEscapeRequestRow {
    OsEscapeCode code;
    uint32_t recordSize;
};

inline constexpr OsEscapeRequestRow kOsEscapeRequests[] = {
    {OS_ESC_OWNER_FLAGS, 188},   {OS_ESC_OWNER_STATE, 140},   {OS_ESC_READ_REGISTER, 144},
    {OS_ESC_READ_REGISTER_INDEXED, 152}, {OS_ESC_DRIVER_REGION, 256}, {OS_ESC_RELEASE_REGION, 192},
    {OS_ESC_CAPABILITY, 256},    {OS_ESC_CLOCKS, 172},        {OS_ESC_MULTI_GPU_MODE, 256},
};

// The record size of a request code; 0 for a code that is not one of them.
inline constexpr uint32_t OsEscapeRecordSize(uint32_t code) {
    for (const OsEscapeRequestRow& r : kOsEscapeRequests)
        if (r.code == code) return r.recordSize;
    return 0;
}

inline uint32_t LoadU32(const void* base, uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, sizeof v);
    return v;
}
inline uint16_t LoadU16(const void* base, uint32_t offset) {
    uint16_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, sizeof v);
    return v;
}
inline void StoreU32(void* base, uint32_t offset, uint32_t v) {
    std::memcpy(static_cast<uint8_t*>(base) + offset, &v, sizeof v);
}
inline void StoreU16(void* base, uint32_t offset, uint16_t v) {
    std::memcpy(static_cast<uint8_t*>(base) + offset, &v, sizeof v);
}

}  // namespace plat

#endif
