/*
 * Builds request records on the stack, passes them to the kernel through the escape thunk and
 * reads the answers out of the same bytes. Each request function zeroes a record, stores its body
 * words at offset 128 and up and calls osSendEscape, which adds the header and picks the handles
 * by request code. Two results stay separate: the thunk's status, which osSendEscape returns, and
 * the driver's own status inside the record. The one thing remembered between calls is the owner
 * state last sent.
 */
#include "kmd/os_escape.h"

#include <cstring>

#include "kmd/kmt_entries.h"

using namespace plat;

namespace {

constexpr uint32_t kMaxRecord = 256;  // the largest request record
constexpr uint32_t kUnanswered = 0xBAD2BABEu;
constexpr uint32_t kSpecialRegister = 0x2542;
constexpr uint32_t kSpecialRegisterDefault = 0x7000003;

// Means something only after the escape itself succeeded: records start zeroed, so a request that
// never reached the driver would also read as status 0. Both callers test osSendEscape first.
bool DriverDone(const uint8_t* r) { return LoadU32(r, escape::kDriverStatusAt) == 0; }

plat::D3DKMT_HANDLE KernelContextOf(const OsContext* c) { return osCurrentKernelContext(c); }

}  // namespace

// The record must be at least as long as the size of its code; the callers here pass kMaxRecord
// bytes. Returns false before any kernel call when the code has no size, the size is over
// kMaxRecord or the entry point is not loaded.
bool osSendEscape(OsDeviceState* d, D3DKMT_HANDLE kernelContext, OsEscapeCode code, uint8_t* r) {
    const uint32_t size = OsEscapeRecordSize(code);
    if (size == 0 || size > kMaxRecord) return false;
    KmtEntryPoint escapeEntry = kmtEntries.entries[KMT_Escape];
    if (!escapeEntry) return false;
    StoreU32(r, escape::kHeaderSizeAt, escape::kHeaderSize);
    StoreU32(r, escape::kVersionAt, escape::kVersion);
    StoreU32(r, escape::kCodeAt, code);
    D3DKMT_ESCAPE args{};
    args.hAdapter = d->adapter;
    args.hDevice = code == OS_ESC_CLOCKS ? 0 : d->device;
    args.Type = D3DKMT_ESCAPE_DRIVERPRIVATE;
    args.Flags = code == OS_ESC_OWNER_STATE ? 1 : 0;
    args.pPrivateDriverData = r;
    args.PrivateDriverDataSize = size;
    // These three codes go out with context 0 whatever the caller passed.
    const bool contextFree = code == OS_ESC_OWNER_FLAGS || code == OS_ESC_OWNER_STATE || code == OS_ESC_CLOCKS;
    args.hContext = contextFree ? 0 : kernelContext;
    return escapeEntry(&args) >= 0;
}

uint32_t osNotifyDeviceFlags(OsDeviceState* d) {
    uint8_t r[kMaxRecord] = {};
    // Flag i becomes bit i: with the third flag clear, flags 1, 1 send 3 and flags 1, 0 send 1.
    StoreU32(r, 128, (d->ownerFlags[0] ? 1u : 0u) | (d->ownerFlags[1] ? 2u : 0u) | (d->ownerFlags[2] ? 4u : 0u));
    osSendEscape(d, 0, OS_ESC_OWNER_FLAGS, r);
    return 1;
}

uint32_t osSetOwnerState(OsDeviceState* d, uint32_t state) {
    if (state == d->ownerState) return 1;
    uint8_t r[kMaxRecord] = {};
    StoreU32(r, 132, state);
    if (!osSendEscape(d, 0, OS_ESC_OWNER_STATE, r)) return 0;
    // Stored only after a successful send, so a failed request is sent again on the next call with
    // the same state.
    d->ownerState = state;
    return 1;
}

uint32_t osReadRegister(OsContext* c, uint32_t reg) {
    uint8_t r[kMaxRecord] = {};
    StoreU32(r, 128, 8);
    StoreU32(r, 132, reg);
    StoreU32(r, 136, 8);
    // Marks the answer word. If the mark is still there after a successful escape, nothing was
    // written to it, and the fallback value is returned instead.
    StoreU32(r, 140, kUnanswered);
    if (!osSendEscape(c->device, KernelContextOf(c), OS_ESC_READ_REGISTER, r)) return 0;
    const uint32_t v = LoadU32(r, 140);
    if (v == kUnanswered) return reg == kSpecialRegister ? kSpecialRegisterDefault : 0;
    return v;
}

uint32_t osReadRegisterIndexed(OsContext* c, uint32_t word1, uint32_t word2, uint32_t word3) {
    uint8_t r[kMaxRecord] = {};
    StoreU32(r, 128, 16);
    StoreU32(r, 132, word1);
    // The last two arguments change places in the record: word3 comes before word2.
    StoreU32(r, 136, word3);
    StoreU32(r, 140, word2);
    StoreU32(r, 144, 8);
    if (!osSendEscape(c->device, KernelContextOf(c), OS_ESC_READ_REGISTER_INDEXED, r)) return 0;
    return LoadU32(r, 148);
}

uint32_t osTestCapabilityBit(uint32_t answer, uint32_t selector) {
    // Bits 16 to 23 of the selector name the answer bit: selector 0xA0000 gives n = 10, so an
    // answer of 0x400 returns 1. A number not listed below returns 0 even when that bit is set.
    const uint32_t n = (selector >> 16) & 0xFF;
    switch (n) {
    case 1: case 2: case 8: case 10: case 11: case 14: case 15: case 16:
        return (answer >> n) & 1;
    default:
        return 0;
    }
}

uint32_t osQueryCapabilityBit(OsContext* c, uint32_t word1, uint32_t word2, uint32_t word3, uint32_t selector,
                              uint32_t /*unused*/) {
    uint8_t r[kMaxRecord] = {};
    StoreU32(r, 128, 64);
    StoreU32(r, 132, c->device->sourceId);
    StoreU32(r, 136, word1);
    StoreU32(r, 140, word2);
    StoreU32(r, 144, word3);
    StoreU32(r, 192, 64);
    if (!osSendEscape(c->device, KernelContextOf(c), OS_ESC_CAPABILITY, r)) return 0;
    return osTestCapabilityBit(LoadU32(r, 196), selector);
}

uint32_t osQueryClocks(OsContext* c, uint32_t* rate1, uint32_t* rate2, uint32_t* rate3, uint32_t* rate3Again) {
    uint8_t r[kMaxRecord] = {};
    StoreU32(r, escape::kMarkerAt, escape::kClocksMarker);
    StoreU32(r, 128, 16);
    StoreU32(r, 132, 16);
    StoreU32(r, 136, 0xC00003);
    StoreU32(r, 148, 20);
    StoreU32(r, 152, 20);
    // The status is not looked at: an unanswered request reads as rates of 0.
    osSendEscape(c->device, 0, OS_ESC_CLOCKS, r);
    // Whole division drops the remainder: an answer of 12345 gives 123.
    const uint32_t a = LoadU32(r, 156) / 100, b = LoadU32(r, 160) / 100, k = LoadU32(r, 164) / 100;
    if (rate1) *rate1 = a;
    if (rate2) *rate2 = b;
    if (rate3) *rate3 = k;
    if (rate3Again) *rate3Again = k;
    return 1;
}

bool osRequestDriverRegion(OsContext* c, uint32_t kind, uint32_t words, OsRegionAnswer* out) {
    uint8_t r[kMaxRecord] = {};
    StoreU32(r, 128, 64);
    StoreU32(r, 136, kind == 3 ? 1 : 0);
    StoreU32(r, 140, kind);
    StoreU32(r, 144, words);
    StoreU32(r, 148, 4);
    StoreU32(r, 192, 64);
    // Both statuses must be good before the answer is copied, so on false the caller's structure
    // is unchanged.
    if (!osSendEscape(c->device, KernelContextOf(c), OS_ESC_DRIVER_REGION, r) || !DriverDone(r)) return false;
    *out = OsRegionAnswer{LoadU32(r, 196), LoadU32(r, 204), LoadU32(r, 208)};
    return true;
}

void osReleaseDriverRegion(OsContext* c, uint32_t regionId) {
    uint8_t r[kMaxRecord] = {};
    StoreU32(r, 128, 64);
    StoreU32(r, 132, regionId);
    osSendEscape(c->device, KernelContextOf(c), OS_ESC_RELEASE_REGION, r);
}

bool osSendMultiGpuMode(OsContext* c, uint32_t mode) {
    uint8_t r[kMaxRecord] = {};
    StoreU32(r, 128, 64);
    StoreU32(r, 132, mode);
    StoreU32(r, 192, 64);
    return osSendEscape(c->device, KernelContextOf(c), OS_ESC_MULTI_GPU_MODE, r) && DriverDone(r);
}
