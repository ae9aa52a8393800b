/*
 * Keeps a process-wide list of open adapters, one reference-counted record per key, and wraps the
 * kernel-mode function table for contexts, allocations and submission. Opening an adapter builds
 * the record that context handles point back to, and through it they reach the table and the
 * allocation tracker. The allocation wrappers call a table slot, report the result to the dump
 * code and return a tracker node, which callers later hand to the free, map, query or submit
 * functions. A submission that yields a fence releases the request's nodes behind that fence.
 * Contexts and allocations must be gone before the last reference to their adapter is dropped.
 */
#include "kmd/os_adapter_record.h"

#include <cstdlib>
#include <cstring>

#include "kmd/chip_type.h"
#include "kmd/os_dump.h"

// These settings are shared by the whole process and overwritten by each osAdapterOpen call, so
// the latest opener's values also apply to adapters that are already open.
OsDebugConfig osDebugConfig;
OsAdapterConfig osAdapterConfig;
OsDumpConfig osDumpConfig;
uint32_t osDumpFlag;
OsAdapterListEntry* osAdapterListHead;

namespace {

// Last list entry, kept so that a new adapter is appended without a walk; null exactly when the
// list is empty.
OsAdapterListEntry* gListTail;

constexpr char kDumpDirectory[] = "c:\\PM4_LOG\\";
constexpr char kDumpPrefix[] = "Test";
// Smallest alignment osAllocCreate asks for while dumping: a request for 256 becomes 2048, one for
// 4096 stays.
constexpr uint32_t kDumpAlignment = 2048;
constexpr uint32_t kDomainRemote = 2;

// Dump kinds of the allocations, kept in the tracker node's first code.
constexpr uint32_t kDumpRegion1 = 0, kDumpRegion3 = 1, kDumpRegion2 = 2, kDumpLocal = 5, kDumpRemote = 6,
                   kDumpView = 9;

// Takes an entry out of the list and frees it, moving the head or tail when the entry was at that
// end; removing the sole entry leaves both null. The adapter it points to is not touched, so its
// owner must still close it.
void Unlink(OsAdapterListEntry* e) {
    if (e->prev) e->prev->next = e->next;
    else osAdapterListHead = e->next;
    if (e->next) e->next->prev = e->prev;
    else gListTail = e->prev;
    std::free(e);
}

OsAdapterListEntry* FindKey(uint32_t key) {
    for (OsAdapterListEntry* e = osAdapterListHead; e; e = e->next)
        if (e->key == key) return e;
    return nullptr;
}

// Runs after the kernel open has filled info and before the two-GPU override, which then replaces
// the copied gpuCount. A configuration word3 of 1 hides keepOwnerState from the graphics-service
// side only; the adapter's own info keeps the real value.
void CopyFromAdapterInfo(GslAdapterInfo* gsl, const OsAdapterInfo& info, const OsAdapterConfig& config) {
    gsl->gpuCount = info.gpuCount;
    gsl->keepOwnerState = config.word3 == 1 ? 0 : info.keepOwnerState;
    gsl->zero0 = info.zero0;
    gsl->multiGpuKind = info.multiGpuKind;
    gsl->asicRevision = info.asicRevision;
    gsl->localBytes = info.localBytes;
    gsl->zeroAfterLocal = info.zero3[0];
    gsl->word58 = info.word58;
    gsl->half5C = info.half5C;
    gsl->half5E = info.half5E;
    gsl->engineFlags = info.engineFlags;
    gsl->word208 = info.word208;
}

// Enters a made allocation in the tracker; without a node the allocation is released again, so
// nothing is made that nobody tracks.
OsTrackerNode* Track(OsContextHandle* h, uint32_t kind, OsAllocation* a, uint64_t size, uint32_t c0, uint32_t c1,
                     uint32_t c2) {
    // A null allocation passes straight through as a null node, so the wrappers can hand over a
    // slot's result unchecked.
    if (!a) return nullptr;
    OsTrackerNode* node = osTrackerInsert(&h->adapter->tracker, kind, a, size, c0, c1, c2);
    if (!node) h->adapter->table->osFreeAllocation(h->context, a);
    return node;
}

// Shared body of the three driver region wrappers, which differ in the table slot and dump kind
// they pass. A null handle or an empty slot gives null, as does a region that can't be acquired.
OsTrackerNode* DriverRegion(OsContextHandle* h, OsAllocation* (*slot)(OsContext*, uint32_t, uint32_t), uint32_t bytes,
                            uint32_t word, uint32_t dumpKind, uint32_t a, uint32_t b) {
    if (!h || !slot) return nullptr;
    OsAllocation* region = slot(h->context, bytes, word);
    if (!region) return nullptr;
    uint64_t size = bytes;
    // For this kind the size recorded is the one the allocation itself reports, not the requested
    // byte count that the other two kinds use.
    if (dumpKind == kDumpRegion3) {
        OsAllocationDesc desc{};
        h->adapter->table->osGetAllocationInfo(h->context, region, &desc);
        size = desc.size;
    }
    osDumpAllocCreated(h->adapter, region, size, word, dumpKind);
    return Track(h, OS_TRACK_REGION, region, size, dumpKind, a, b);
}

}  // namespace

// Opens the kernel adapter first and looks for an existing record only afterwards, so gsl is
// filled from a live open for a sharing caller too. Each successful call must be matched by one
// osAdapterRelease. Null gsl, missing open or close slots, a failed open and lack of memory all
// return null.
OsAdapter* osAdapterOpen(GslAdapterInfo* gsl, const OsDebugConfig* debug, plat::HDC dc, const OsAdapterConfig* config) {
    if (!gsl) return nullptr;
    osInit();
    osAdapterConfig = config ? *config : OsAdapterConfig{};
    osDebugConfig = debug ? *debug : OsDebugConfig{};
    osDumpConfig = OsDumpConfig{};
    osDumpConfig.switchWord = osDebugConfig.dumpCommands;
    std::memcpy(osDumpConfig.directory, kDumpDirectory, sizeof kDumpDirectory);
    std::memcpy(osDumpConfig.prefix, kDumpPrefix, sizeof kDumpPrefix);
    osDumpFlag = osDebugConfig.dumpCommands ? 1 : 0;
    OsFunctionTable& t = osFunctions;
    if (!t.osOpenAdapter || !t.osCloseAdapter) return nullptr;

    // Without a device context, or without the key slot, the adapter gets key 1 and shares a
    // record with any other opener of that key.
    const uint32_t key = t.osGetAdapterKey && dc ? t.osGetAdapterKey(dc) : 1;
    auto* a = static_cast<OsAdapter*>(std::calloc(1, sizeof(OsAdapter)));
    if (!a) return nullptr;
    a->refCount = 1;
    a->dc = dc;
    // Must be stored before the table's open call, which fills the rest of info but keeps this
    // word.
    a->info.configWord = osAdapterConfig.word2;
    uint32_t chipType = CHIP_UNKNOWN;
    a->adapterContext = t.osOpenAdapter(dc, &chipType, gsl, &a->info);
    // A failed open leaves nothing open below, so only the record has to be freed.
    if (!a->adapterContext) {
        std::free(a);
        return nullptr;
    }
    // The override replaces the detected type before the fold, so a forced type is folded just
    // like a real one.
    if (osDebugConfig.chipTypeOverrideSet) chipType = osDebugConfig.chipTypeOverride;
    // Without a positive second copied word the copied private words mean nothing.
    if (static_cast<int32_t>(gsl->privateCopies[1]) <= 0) std::memset(gsl->privateCopies, 0, sizeof gsl->privateCopies);
    a->chipType = osFoldChipType(chipType);
    gsl->chipType = a->chipType;
    CopyFromAdapterInfo(gsl, a->info, osAdapterConfig);
    if (t.osGetDeviceCaps) t.osGetDeviceCaps(a->adapterContext, &gsl->caps);
    a->table = &osFunctions;
    osDumpOpen(a);
    a->submissionCounter = 0;
    // Comes after the info copy and the caps query because both would overwrite these values. The
    // count is patched in the adapter's info and in gsl so that the two agree.
    if (osAdapterConfig.forceTwoGpus) {
        a->info.gpuCount = 2;
        gsl->gpuCount = 2;
        gsl->caps.multiGpuCapable = 1;
        gsl->caps.multiGpuWord = 31;
        gsl->caps.bit3Clear = 1;
    }

    // The key is already open: the existing record gains a reference, and the kernel adapter and
    // record just made are discarded. The shared record keeps the info and chip type of its first
    // open, while gsl holds the values of this one.
    if (OsAdapterListEntry* found = FindKey(key)) {
        ++found->adapter->refCount;
        t.osCloseAdapter(a->adapterContext);
        std::free(a);
        return found->adapter;
    }
    auto* e = static_cast<OsAdapterListEntry*>(std::calloc(1, sizeof(OsAdapterListEntry)));
    // The tracker is created only if the entry was allocated, and freeing a null entry is
    // harmless, so one cleanup path serves both failures.
    if (!e || !osTrackerCreate(&a->tracker)) {
        std::free(e);
        t.osCloseAdapter(a->adapterContext);
        std::free(a);
        return nullptr;
    }
    e->key = key;
    e->adapter = a;
    e->prev = gListTail;
    if (gListTail) gListTail->next = e;
    else osAdapterListHead = e;
    gListTail = e;
    return a;
}

void osAdapterRelease(OsAdapter* a) {
    if (!a) return;
    // With other holders left only the count drops, for example from 3 to 2; a count of 1 falls
    // through to the teardown.
    if (a->refCount > 1) {
        --a->refCount;
        return;
    }
    // The entry leaves the list before the record is freed, otherwise a later open with the same
    // key would find a dangling adapter.
    for (OsAdapterListEntry* e = osAdapterListHead; e; e = e->next) {
        if (e->adapter == a) {
            Unlink(e);
            break;
        }
    }
    a->table->osCloseAdapter(a->adapterContext);
    if (osDumpFlag) osDumpClose();
    osTrackerDestroy(&a->tracker);
    std::free(a);
}

// Frees the list entries only; the adapters they point to are neither closed nor freed here.
void osAdapterListFree() {
    while (osAdapterListHead) Unlink(osAdapterListHead);
}

OsContextHandle* osContextOpen(void** commandBuffer, OsAdapter* adapter, uint32_t* size, HwlReloc** firstReloc,
                               uint32_t* room) {
    if (!adapter || !adapter->table->osCreateContext) return nullptr;
    auto* h = static_cast<OsContextHandle*>(std::calloc(1, sizeof(OsContextHandle)));
    if (!h) return nullptr;
    void* buffer = nullptr;
    uint32_t bytes = 0;
    h->adapter = adapter;
    h->one = 1;
    h->context = adapter->table->osCreateContext(adapter->adapterContext, &buffer, &bytes, firstReloc, room, 0);
    if (!h->context) {
        std::free(h);
        return nullptr;
    }
    h->commandBuffer = buffer;
    // The buffer and its size are handed out only when both pointers are given; the handle keeps
    // the buffer either way, since osSubmitCommands needs it for the dump.
    if (commandBuffer && size) {
        *commandBuffer = buffer;
        *size = bytes;
    }
    return h;
}

// Counterpart of osContextOpen for the second engine node. Its handle has its own type and must be
// closed with osContextCloseEx, which uses the matching destroy slot.
OsContextHandleEx* osContextOpenEx(void** commandBuffer, uint32_t* size, HwlReloc** firstReloc, uint32_t* room,
                                   OsAdapter* adapter) {
    if (!adapter || !adapter->table->osCreateContextEx) return nullptr;
    auto* h = static_cast<OsContextHandleEx*>(std::calloc(1, sizeof(OsContextHandleEx)));
    if (!h) return nullptr;
    void* buffer = nullptr;
    uint32_t bytes = 0;
    h->adapter = adapter;
    h->context = adapter->table->osCreateContextEx(adapter->adapterContext, 1, &buffer, &bytes, firstReloc, room);
    if (!h->context) {
        std::free(h);
        return nullptr;
    }
    h->commandBuffer = buffer;
    if (commandBuffer && size) {
        *commandBuffer = buffer;
        *size = bytes;
    }
    return h;
}

void osContextClose(OsContextHandle* h) {
    if (!h) return;
    h->adapter->table->osDestroyContext(h->context);
    std::free(h);
}

void osContextCloseEx(OsContextHandleEx* h) {
    if (!h) return;
    h->adapter->table->osDestroyContextEx(h->context);
    std::free(h);
}

uint32_t osQueryDisplays(OsContextHandle* h, uint32_t* mask) {
    const OsFunctionTable* t = h->adapter->table;
    const uint32_t count = t->osCountDisplays ? t->osCountDisplays(h->context) : 0;
    // At most two masks are written, 1 and 2, but the returned count isn't limited to two, so a
    // caller must not use it as the number of valid entries.
    for (uint32_t i = 0; i < count && i < 2; ++i) mask[i] = 1u << i;
    return count;
}

OsTrackerNode* osAllocCreate(OsContextHandle* h, uint32_t multiGpu, uint32_t sizeLow, uint32_t sizeHigh,
                             uint32_t alignment, uint32_t word0, uint32_t word1, const uint32_t* domains,
                             uint32_t domainCount, const OsSurfaceDesc* surface, uint32_t code, uint32_t usageType) {
    if (!h) return nullptr;
    static const uint32_t kRemoteOnly[1] = {kDomainRemote};
    // Replaces the caller's domain list before the call, so the allocation is also classed as
    // remote below.
    if (osDebugConfig.forceDomain2 == 1) {
        domains = kRemoteOnly;
        domainCount = 1;
    }
    if (osDumpFlag && alignment < kDumpAlignment) alignment = kDumpAlignment;
    OsAllocation* a = h->adapter->table->osCreateAllocation(h->context, domains, domainCount, sizeLow, sizeHigh,
                                                            alignment, word0, word1, surface, usageType, multiGpu);
    // Remote means that no domain other than 2 is listed: {2} is remote, {1, 2} is local. The
    // class selects both the tracker kind and the dump kind, and the latter is what osAllocFree
    // later passes to the dump.
    bool remote = true;
    for (uint32_t i = 0; i < domainCount; ++i) remote = remote && domains[i] == kDomainRemote;
    const uint64_t size = static_cast<uint64_t>(sizeHigh) << 32 | sizeLow;
    osDumpAllocCreated(h->adapter, a, size, alignment, remote ? kDumpRemote : kDumpLocal);
    return Track(h, remote ? OS_TRACK_REMOTE : OS_TRACK_LOCAL, a, size, remote ? kDumpRemote : kDumpLocal, code,
                 usageType);
}

OsTrackerNode* osAllocUserMemory(OsContextHandle* h, void* address, uint32_t sizeLow, uint32_t sizeHigh,
                                 uint32_t* share, uint32_t* sizeOut) {
    if (!h || !share || !sizeOut) return nullptr;
    OsAllocation* a = h->adapter->table->osCreateUserAllocation(h->context, address, sizeLow, sizeHigh, share, sizeOut);
    // The size tracked is the one reported back in sizeOut, low word first, not the size
    // requested; sizeOut must therefore have room for two words.
    const uint64_t rounded = static_cast<uint64_t>(sizeOut[1]) << 32 | sizeOut[0];
    if (osDumpFlag && a) {
        OsAllocationDesc desc{};
        h->adapter->table->osGetAllocationInfo(h->context, a, &desc);
        osDumpUserAllocCreated(a, desc.gpuAddressWord, rounded);
    }
    return Track(h, OS_TRACK_REMOTE, a, rounded, kDumpRemote, 6, 27);
}

OsTrackerNode* osAllocDriverRegion1(OsContextHandle* h, uint32_t bytes, uint32_t word, uint32_t a, uint32_t b) {
    return DriverRegion(h, h ? h->adapter->table->osAcquireDriverRegion1 : nullptr, bytes, word, kDumpRegion1, a, b);
}
OsTrackerNode* osAllocDriverRegion2(OsContextHandle* h, uint32_t bytes, uint32_t word, uint32_t a, uint32_t b) {
    return DriverRegion(h, h ? h->adapter->table->osAcquireDriverRegion2 : nullptr, bytes, word, kDumpRegion2, a, b);
}
OsTrackerNode* osAllocDriverRegion3(OsContextHandle* h, uint32_t bytes, uint32_t word, uint32_t a, uint32_t b) {
    return DriverRegion(h, h ? h->adapter->table->osAcquireDriverRegion3 : nullptr, bytes, word, kDumpRegion3, a, b);
}

// The view gets a tracker node of its own, separate from the parent's, and is freed through that
// node. Its size is the 64-bit length: high 1 and low 0x1000 give 0x100001000.
OsTrackerNode* osAllocMap(OsContextHandle* h, OsTrackerNode* parent, uint32_t offsetLow, uint32_t offsetHigh,
                          uint32_t lengthLow, uint32_t lengthHigh) {
    if (!h || !parent) return nullptr;
    OsAllocation* v = h->adapter->table->osMapAllocation(h->context, parent->allocation, offsetLow, offsetHigh,
                                                         lengthLow, lengthHigh);
    if (v) osDumpMapHook(v, parent->allocation);
    return Track(h, OS_TRACK_VIEW, v, static_cast<uint64_t>(lengthHigh) << 32 | lengthLow, kDumpView, 6, 27);
}

void osAllocFree(OsContextHandle* h, OsTrackerNode* node) {
    if (!h || !node) return;
    // The dump and the free both read the node, so it is removed from the tracker last.
    osDumpRelease(node->codes[0], node->allocation);
    h->adapter->table->osFreeAllocation(h->context, node->allocation);
    osTrackerRemove(&h->adapter->tracker, node);
}

// Like osAllocFree, but the allocation is released against a 64-bit fence passed as two halves.
// The node goes at once, so the caller must not use it again even if the fence is still pending.
void osAllocFreeDeferred(OsContextHandle* h, OsTrackerNode* node, uint32_t fenceLow, uint32_t fenceHigh) {
    if (!h || !node) return;
    osDumpRelease(node->codes[0], node->allocation);
    h->adapter->table->osReleaseAllocation(h->context, node->allocation, fenceLow, fenceHigh);
    osTrackerRemove(&h->adapter->tracker, node);
}

void osFillAllocInfo(const OsAllocationDesc& d, const OsTrackerNode* node, OsAllocInfo* out) {
    *out = OsAllocInfo{};
    out->allocation = d.allocation;
    out->cpuAddress = d.cpuAddress;
    out->gpuAddressWord = d.gpuAddressWord;
    out->zeroWord = d.zeroWord;
    out->pitch = d.pitch;
    out->height = d.height;
    out->rows = d.rows;
    // Without a node the heap class stays 0 from the clearing above, the same value a local
    // allocation or driver region gets.
    if (node) out->heapClass = node->kind == OS_TRACK_REMOTE || node->kind == OS_TRACK_VIEW ? 2
                               : node->kind == OS_TRACK_OPENED                              ? 1
                                                                                            : 0;
    out->constant34 = d.constant34;
    out->formatDescriptor = d.formatDescriptor;
    std::memcpy(out->afterDescriptor, d.afterDescriptor, sizeof out->afterDescriptor);
    out->sizeLow = d.sizeLow;
}

void osAllocGetInfo(OsContextHandle* h, OsTrackerNode* node, OsAllocInfo* out) {
    if (!h || !node || !out) return;
    OsAllocationDesc desc{};
    h->adapter->table->osGetAllocationInfo(h->context, node->allocation, &desc);
    osFillAllocInfo(desc, node, out);
}

void osSubmitCommands(OsContextHandle* h, const OsSubmitRequest* request, OsSubmitResult* result) {
    if (!h || !request || !result) return;
    OsAdapter* a = h->adapter;
    result->status = 0;
    uint32_t floatBits = 0;
    // The table takes this float as its raw bit pattern, so it is copied rather than converted:
    // 1.0f is passed as 0x3F800000, not as 1.
    std::memcpy(&floatBits, &request->word6, sizeof floatBits);
    a->table->osSubmit(h->context, request->commandLength, request->relocCount, request->submitFlags,
                       request->displayIndex, floatBits, request->word7, result);
    const uint32_t fence = static_cast<uint32_t>(result->fence);
    // A non-zero low fence word marks an accepted submission; otherwise the release items stay
    // tracked and still belong to the caller.
    if (fence != 0) {
        ++h->submissionCounter;
        // The dump must see the buffer just submitted, so it runs before the handle switches to
        // the next buffer from the result.
        osDumpCommandBuffer(h->submissionCounter, request->commandLength, h->commandBuffer);
        h->commandBuffer = result->commandBuffer;
        for (uint32_t i = 0; i < request->releaseCount && request->releaseItems; ++i) {
            OsTrackerNode* node = request->releaseItems[i];
            if (!node) continue;
            osDumpRelease(node->codes[0], node->allocation);
            // The release carries both fence halves: fence 0x100000005 is passed as 5 and 1. Null
            // items are skipped, and a null item array releases nothing.
            a->table->osReleaseAllocation(h->context, node->allocation, fence, static_cast<uint32_t>(result->fence >> 32));
            osTrackerRemove(&a->tracker, node);
        }
    } else if (result->status == 2 || result->status == 3) {
        // The adapter's counter advances on these two statuses, unlike the handle's, which counts
        // accepted submissions. The tracker is then refreshed through this context.
        ++a->submissionCounter;
        osTrackerRefresh(&a->tracker, h->context);
    }
}
