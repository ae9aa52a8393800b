/*
 * Opens a display adapter through the kernel thunks, builds the device state and context for it,
 * and takes both down again. Opening runs in dependent steps: kernel adapter, private data, kernel
 * device, device state, lock, context, then the locked fence memory. A failure along the way
 * undoes the steps already done and returns null. The context points to the device state, and
 * osCloseAdapter releases both, so neither may be used after it. The entry table must be loaded
 * before an open.
 */
#include "kmd/os_adapter.h"

#include <cstdlib>
#include <cstring>

#include "kmd/chip_type.h"
#include "kmd/kmt_entries.h"
#include "kmd/os_allocation.h"
#include "kmd/os_escape.h"
#include "platform/driver_private.h"
#include "platform/memory_status.h"
#include "platform/registry.h"

using namespace plat;

namespace {

namespace ap = adapter_private;

constexpr uint32_t kLockFlags = D3DKMT_LOCK_DONOTWAIT | D3DKMT_LOCK_IGNORESYNC;
constexpr uint32_t kDriverDescLimit = 261;
constexpr uint64_t kUsedAtStart[kOsChargedHeaps] = {0x1000000, 0x2F40000, 0x2F40000, 0x1000000, 0x1000000, 0x1000000};

NTSTATUS CallKmt(KmtEntryIndex entry, void* args) {
    KmtEntryPoint fn = kmtEntries.entries[entry];
    // The status for a missing entry is negative, so callers testing for a value below 0 treat it
    // like a refused call.
    return fn ? fn(args) : STATUS_NOT_IMPLEMENTED;
}

// The primary display's device context, or null.
HDC PrimaryDisplayDc() {
    DISPLAY_DEVICEA dd{};
    dd.cb = sizeof dd;
    for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &dd, 0); ++i) {
        // The context comes from CreateDCA, so the caller must delete it.
        if (dd.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) return CreateDCA(nullptr, dd.DeviceName, nullptr, nullptr);
        dd = DISPLAY_DEVICEA{};
        // EnumDisplayDevicesA needs the structure size set before each call, and the clearing
        // above has erased it.
        dd.cb = sizeof dd;
    }
    return nullptr;
}

void CloseKernelAdapter(D3DKMT_HANDLE adapter, D3DKMT_HANDLE device) {
    // Zero handles are skipped, which lets the failure path call this with an open adapter but no
    // device.
    if (adapter) {
        D3DKMT_CLOSEADAPTER c{adapter};
        CallKmt(KMT_CloseAdapter, &c);
    }
    if (device) {
        D3DKMT_DESTROYDEVICE d{device};
        CallKmt(KMT_DestroyDevice, &d);
    }
}

// A copy of `text` of at most `limit` bytes up to its first `stop` (or its end), plus `tail`.
char* CopyUpTo(const char* text, size_t limit, const char* stop, const char* tail) {
    // The length is bounded because the text may have no terminator within limit.
    size_t n = strnlen(text, limit);
    if (stop) {
        const char* at = static_cast<const char*>(memmem(text, n, stop, std::strlen(stop)));
        // A missing stop gives null, just as running out of memory does. With stop "\UMD" and tail
        // "\OpenGL", the text "A\UMD\B" becomes "A\OpenGL". The caller frees the result.
        if (!at) return nullptr;
        n = static_cast<size_t>(at - text);
    }
    const size_t t = tail ? std::strlen(tail) : 0;
    char* out = static_cast<char*>(std::malloc(n + t + 1));
    if (!out) return nullptr;
    std::memcpy(out, text, n);
    if (t) std::memcpy(out + n, tail, t);
    out[n + t] = '\0';
    return out;
}

bool ReadDword(const char* key, const char* name, uint32_t* value) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = sizeof(uint32_t);
    uint32_t v = 0;
    // A value longer than four bytes fails the query and a shorter one fails the size test; the
    // registry type itself is not compared. On failure *value keeps what it had.
    const bool ok = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<uint8_t*>(&v), &size) == ERROR_SUCCESS &&
                    size == sizeof v;
    RegCloseKey(k);
    if (ok) *value = v;
    return ok;
}

// UTF-16 text converted in place to single-byte characters; what has no single-byte form is '?'.
void NarrowUtf16(char* buf, uint32_t bytes) {
    uint32_t out = 0;
    // Two bytes are read for each one written, so the output never overtakes the input. The bytes
    // 41 00 42 00 become "AB", and an odd last byte is ignored.
    for (uint32_t i = 0; i + 1 < bytes; i += 2) {
        const uint32_t unit = static_cast<uint8_t>(buf[i]) | static_cast<uint32_t>(static_cast<uint8_t>(buf[i + 1])) << 8;
        if (unit == 0) break;
        buf[out++] = unit < 0x100 ? static_cast<char>(unit) : '?';
    }
    buf[out] = '\0';
}

// The adapter name from DriverDesc under the driver key (the path cut at "\UMD"); false when there
// is no such value.
bool ReadAdapterName(const char* path, char* name) {
    if (!path) return false;
    // A path without "\UMD" yields null here and so counts as having no name.
    char* key = CopyUpTo(path, std::strlen(path), "\\UMD", nullptr);
    if (!key) return false;
    HKEY k = nullptr;
    const bool opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) == ERROR_SUCCESS;
    std::free(key);
    if (!opened) return false;
    // The extra zero byte terminates the text even if the registry value fills the whole limit
    // without a NUL.
    char buf[kDriverDescLimit + 1] = {};
    DWORD type = 0, size = kDriverDescLimit;
    const bool ok = RegQueryValueExA(k, "DriverDesc", nullptr, &type, reinterpret_cast<uint8_t*>(buf), &size) == ERROR_SUCCESS;
    RegCloseKey(k);
    if (!ok) return false;
    // A NUL before the last byte marks the binary value as UTF-16. "AB" stored as 41 00 42 00 00
    // 00 has length 1, below 5, and is converted; 41 42 00 has length 2, equal to size - 1, and
    // stays as it is.
    if (type == REG_BINARY && size >= 1 && strnlen(buf, size) < size - 1) NarrowUtf16(buf, size);
    // The name field holds 127 characters and its NUL; a longer name is cut.
    const size_t n = strnlen(buf, kAdapterNameSize - 1);
    std::memcpy(name, buf, n);
    std::memset(name + n, 0, kAdapterNameSize - n);
    return true;
}

// Frees host memory and the lock. Kernel handles and the fence allocation are not touched, so they
// must be dealt with by the caller.
void DestroyDeviceState(OsDeviceState* d) {
    if (!d) return;
    std::free(d->registryPath);
    RecursiveLock::Destroy(d->lock);
    d->deferredFrees.Free();
    std::free(d);
}

}  // namespace

uint64_t osApertureBytes(uint64_t physicalBytes) {
    const uint64_t mb = physicalBytes >> 20;
    // Up to 512 MB of memory gives 64 MB; above that, half of the excess is added. 2048 MB gives
    // 64 + 768 = 832 MB, and from 4480 MB on the cap of 2047 MB applies.
    uint64_t aperture = mb <= 512 ? 64 : 64 + (mb - 512) / 2;
    if (aperture > 2047) aperture = 2047;
    return aperture << 20;
}

// Returns null on failure, though chipTypeOut, gsl and info may by then be partly filled. A jump
// to done skips the cleanup and suits the points where nothing has been opened; fail undoes the
// later steps.
OsContext* osOpenAdapter(HDC dcIn, uint32_t* chipTypeOut, GslAdapterInfo* gsl, OsAdapterInfo* info) {
    // Without every kernel thunk no entry point may be called.
    if (!kmtEntries.loaded || !chipTypeOut || !gsl || !info) return nullptr;
    HDC madeDc = dcIn ? nullptr : PrimaryDisplayDc();
    HDC dc = dcIn ? dcIn : madeDc;
    // The locals are declared ahead of the first goto because C++ does not allow a jump past an
    // initialised variable into its scope. Their zero values also tell the cleanup what was never
    // made.
    OsContext* result = nullptr;
    OsDeviceState* d = nullptr;
    OsContext* c = nullptr;
    D3DKMT_HANDLE adapter = 0, device = 0;
    uint8_t priv[ap::kSize] = {};
    D3DKMT_OPENADAPTERFROMHDC open{};
    D3DKMT_QUERYADAPTERINFO query{};
    D3DKMT_CREATEDEVICE create{};
    uint32_t privateGpus = 0, gpus = 0, maxVpu = 0, flags = 0, flags2 = 0;
    const char* privatePath = nullptr;
    const char* system = nullptr;
    MEMORYSTATUSEX mem{};
    uint64_t aperture = 0;
    // The caller's word is saved because info is cleared below and the word then put back.
    uint32_t configWord = info->configWord;

    if (!dc) goto done;
    open.hDc = dc;
    if (CallKmt(KMT_OpenAdapterFromHdc, &open) < 0) goto done;
    adapter = open.hAdapter;

    // The open needs the adapter's description and its device; when the kernel refuses either,
    // what was opened is closed again.
    query.hAdapter = adapter;
    query.Type = KMTQAITYPE_UMDRIVERPRIVATE;
    query.pPrivateDriverData = priv;
    query.PrivateDriverDataSize = ap::kSize;
    if (CallKmt(KMT_QueryAdapterInfo, &query) < 0) goto fail;
    for (uint32_t i = 0; i < 3; ++i) {
        gsl->privateCopies[i] = LoadU32(priv, ap::kCopied0 + 4 * i);
        gsl->privateCopies[3 + i] = LoadU32(priv, ap::kCopied1 + 4 * i);
    }
    create.hAdapter = adapter;
    if (CallKmt(KMT_CreateDevice, &create) < 0) goto fail;
    device = create.hDevice;

    *chipTypeOut = osChipTypeFromId(LoadU32(priv, ap::kFamily), LoadU32(priv, ap::kRevision));

    flags = LoadU32(priv, ap::kFlags);
    flags2 = LoadU32(priv, ap::kFlags2);
    privateGpus = LoadU32(priv, ap::kGpuCount);
    // A reported count of zero is treated as one GPU.
    gpus = privateGpus ? privateGpus : 1;
    std::memset(info, 0, sizeof *info);
    info->configWord = configWord;
    info->keepOwnerState = (flags2 >> 5) & 1;
    info->multiGpuKind1 = (flags & 0x40) ? 1 : 0;
    info->asicFamily = static_cast<int32_t>(LoadU32(priv, ap::kFamily));
    info->deviceId = LoadU16(priv, ap::kDeviceId);
    info->asicRevision = LoadU32(priv, ap::kRevision);
    info->visibleBytes = LoadU32(priv, ap::kVisibleBytes);
    info->word54 = LoadU32(priv, ap::kWord54);
    info->word58 = LoadU32(priv, ap::kWord58);
    info->half5C = LoadU16(priv, ap::kHalf5C);
    info->half5E = LoadU16(priv, ap::kHalf5E);
    info->localBytes = LoadU32(priv, ap::kLocalBytes);
    info->invisibleBytes = info->localBytes - info->visibleBytes;
    info->word70 = LoadU32(priv, ap::kWord70);
    info->engineFlags = LoadU32(priv, ap::kSecondEngine) != ap::kNoSecondEngine ? 1 : 0;
    info->word208 = LoadU32(priv, ap::kWord208);
    // The first matching test wins: flags 0x4040 give kind 1, while either bit of 0x2800 without
    // 0x40 gives 2.
    info->multiGpuKind = (flags & 0x40) ? 1 : (flags & 0x2800) ? 2 : (flags & 0x4000) ? 3 : 0;

    d = static_cast<OsDeviceState*>(std::calloc(1, sizeof(OsDeviceState)));
    if (!d) goto fail;
    privatePath = reinterpret_cast<const char*>(priv + ap::kPath);
    // The path may carry a prefix before "SYSTEM", which is cut off. When the word is absent,
    // registryPath stays null and the default adapter name is used later.
    system = static_cast<const char*>(memmem(privatePath, strnlen(privatePath, ap::kPathEnd - ap::kPath), "SYSTEM", 6));
    if (system) {
        const size_t room = ap::kPathEnd - ap::kPath - static_cast<size_t>(system - privatePath);
        d->registryPath = CopyUpTo(system, room, nullptr, nullptr);
        if (!d->registryPath) goto fail;
        char* vpuKey = CopyUpTo(d->registryPath, std::strlen(d->registryPath), "\\UMD", "\\OpenGL");
        // The registry value can lower the GPU count but not raise it above the reported one. With
        // 4 reported, a value of 2 is taken, and 0 or 8 is ignored.
        if (vpuKey && ReadDword(vpuKey, "MaxNumVPU", &maxVpu) && maxVpu > 0 && maxVpu <= privateGpus) gpus = maxVpu;
        std::free(vpuKey);
    }
    // The device keeps one fence slot and one per-GPU entry for at most four GPUs.
    if (gpus > kOsMaxGpus) gpus = kOsMaxGpus;
    info->gpuCount = gpus;

    mem.dwLength = sizeof mem;
    // If the memory query fails, 0 is passed in and the aperture is 64 MB.
    aperture = osApertureBytes(GlobalMemoryStatusEx(&mem) ? mem.ullTotalPhys : 0);

    d->adapter = adapter;
    d->adapterLuid = open.AdapterLuid;
    d->sourceId = open.VidPnSourceId;
    d->device = device;
    d->gpuCount = gpus;
    d->privateD8 = LoadU32(priv, ap::kMultiGpu);
    d->privateDC = LoadU32(priv, ap::kMultiGpu2);
    d->private20C = LoadU32(priv, ap::kWord20C);
    d->multiGpuCapable = d->privateD8 != 0xFFFFFFFFu ? 1 : 0;
    d->bit3Clear = (flags2 & 0x8) ? 0 : 1;
    d->keepOwnerState = (flags2 >> 5) & 1;
    // The limits are running totals. With an aperture of 832 MB, 256 MB visible and 1024 MB local,
    // they are 832, 1088 and 1856 MB; the local size already includes the visible part.
    d->limits[0] = aperture;
    d->limits[1] = aperture + info->visibleBytes;
    d->limits[2] = aperture + info->localBytes;
    d->heapSizes[0] = d->heapSizes[1] = d->heapSizes[2] = aperture;
    std::memcpy(d->used, kUsedAtStart, sizeof d->used);
    d->lastFence = kOsFenceStart;
    d->fenceWrapMask = kOsFenceWrapMask;
    d->secondEngineOrdinal = LoadU32(priv, ap::kSecondEngine);
    d->lock = RecursiveLock::Create();
    if (!d->lock) goto fail;

    c = static_cast<OsContext*>(std::calloc(1, sizeof(OsContext)));
    if (!c) goto fail;
    c->device = d;
    c->current = &c->gpus[0];
    c->gpuMask = 1;

    // The call receives just the context, so the device state reachable through it is filled in
    // first.
    d->fenceAllocation = osCreateFenceAllocation(c);
    if (!d->fenceAllocation) goto fail;
    d->fenceHandle = d->fenceAllocation->handle;
    {
        D3DKMT_LOCK lock{};
        lock.hDevice = device;
        lock.hAllocation = d->fenceHandle;
        lock.Flags = kLockFlags;
        // Without an address the fence slots cannot be written, so the device cannot be used.
        if (CallKmt(KMT_Lock, &lock) < 0 || !lock.pData) {
            // The fail path does not release the fence allocation, so it is done here while
            // context and device still exist.
            osReleaseAllocation(c, d->fenceAllocation, 0, 0);
            d->fenceAllocation = nullptr;
            goto fail;
        }
        d->fenceAllocation->cpuAddress = static_cast<uint8_t*>(lock.pData);
        d->fenceSlots = static_cast<volatile uint32_t*>(lock.pData);
        // Each GPU has two 32-bit words, so GPU 3 uses words 6 and 7. All kOsMaxGpus pairs are
        // set, whatever the GPU count, and the first word matches the starting lastFence.
        for (uint32_t i = 0; i < kOsMaxGpus; ++i) {
            d->fenceSlots[2 * i] = kOsFenceStart;
            d->fenceSlots[2 * i + 1] = 0;
        }
    }

    // A missing name does not fail the open; the default is used instead.
    if (!ReadAdapterName(d->registryPath, gsl->adapterName)) {
        std::memset(gsl->adapterName, 0, kAdapterNameSize);
        std::memcpy(gsl->adapterName, kDefaultAdapterName, sizeof kDefaultAdapterName);
    }

    // No step after this point jumps to fail, so that path never has to undo the owner state.
    if (d->keepOwnerState) osSetOwnerState(d, 1);
    gsl->bit11Flag = (flags2 >> 11) & 1;
    d->ownerFlags[0] = 1;
    d->ownerFlags[1] = d->ownerFlags[2] = 0;
    osNotifyDeviceFlags(d);
    result = c;
    goto done;

fail:
    std::free(c);
    DestroyDeviceState(d);
    // The handles come from locals because the device state has been freed above, or was never
    // made.
    CloseKernelAdapter(adapter, device);

done:
    // Reached on success and failure alike; a context passed in by the caller is left alone.
    if (madeDc) DeleteDC(madeDc);
    return result;
}

// The fence memory is unlocked and released first, while the kernel device is still open. The
// handles are then closed, and the device state holding them is freed last.
void osCloseAdapter(OsContext* c) {
    if (!c) return;
    OsDeviceState* d = c->device;
    D3DKMT_UNLOCK unlock{};
    unlock.hDevice = d->device;
    unlock.NumAllocations = 1;
    unlock.phAllocations = &d->fenceHandle;
    CallKmt(KMT_Unlock, &unlock);
    // The mapping ends with the unlock, so the pointer must not remain in use.
    d->fenceSlots = nullptr;
    osReleaseAllocation(c, d->fenceAllocation, 0, 0);
    d->fenceAllocation = nullptr;
    // Anything still waiting (an empty allocation adds no pending bytes) goes with the device.
    osProcessDeferredFrees(c);

    osSetOwnerState(d, 0);
    d->ownerFlags[0] = d->ownerFlags[1] = d->ownerFlags[2] = 0;
    osNotifyDeviceFlags(d);

    CloseKernelAdapter(d->adapter, d->device);
    std::free(c);
    DestroyDeviceState(d);
}

uint32_t osGetAdapterKey(HDC dc) {
    const COLORREF key = GetDCBrushColor(dc);
    // The key travels in the brush colour. Values 1 to 9 pass through, and anything else,
    // including 0 and the error value CLR_INVALID, becomes 1.
    return key >= 1 && key <= 9 ? key : 1;
}

void osGetDeviceCaps(OsContext* c, OsDeviceCaps* caps) {
    if (!c || !caps) return;
    const OsDeviceState* d = c->device;
    caps->multiGpuCapable = d->multiGpuCapable;
    caps->multiGpuWord = d->privateDC;
    // A zero word is reported as 1 on a multi-GPU capable device; otherwise the word passes
    // unchanged, including a zero on other devices.
    caps->deviceWord = d->private20C == 0 && d->multiGpuCapable ? 1 : d->private20C;
    caps->bit3Clear = d->bit3Clear;
    caps->fixed[0] = caps->fixed[1] = 1;
}
