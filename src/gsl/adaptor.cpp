/*
 * Opens and closes adaptors and builds the DMA ring they may need. Open is a chain in which later
 * steps feed on earlier ones: the copied settings become the open records and the runtime
 * configuration, the kernel-mode open fills record.info, that yields the chip identity and
 * register values, and the identity goes into selecting the function table. A step that fails the
 * open undoes what came before and returns null. Close takes the same things down, starting with
 * the ring.
 */
#include "gsl/adaptor.h"

#include <cstdlib>
#include <cstring>

#include "gsl/counted_block.h"
#include "hwl/select.h"

gsAdaptor::gsAdaptor() {
    dmaRing.size = GS_DMA_RING_BYTES;
    dmaRing.alignment = GS_DMA_RING_ALIGNMENT;
}

// Leaves the ring, the kernel-mode adapter and the table slot alone; Close and the failure paths
// of Open release those before deleting the object.
gsAdaptor::~gsAdaptor() {
    // The counter-block list belongs to the capability record; its blocks keep no owned storage yet.
    // The list is a counted array with its names and event arrays; the counter layer frees it whole.
    gslCountedBlockFree(caps.counterBlocks);
    caps.counterBlocks = nullptr;
    caps.counterBlockCount = 0;
}

namespace {

// Fills the hardware layer's description of the adapter from what the kernel-mode adapter open reported.
void DescribeChip(gsAdapterRecord* r) {
    r->identity.chipRevision = r->info.asicRevision;
    r->identity.privateAdapterWord = r->info.privateCopies[0];
    r->identity.gpuCount = r->info.gpuCount;
    // Bit 0 of the engine flags decides whether Open will insist on a DMA ring.
    r->flags = (r->info.engineFlags & 1) ? GS_ADAPTER_DMA_RING : 0;
}

void ReadConfigRegisters(OsAdapter* os, gsAdapterRecord* r) {
    HwlConfigRegister list[HWL_CONFIG_REGISTER_LIST_MAX];
    uint32_t count = 0;
    hwlGetConfigRegisterList(r->info.chipType, list, &count);
    const OsFunctionTable* t = os->table;
    // An entry of another kind, or one whose reader the function table lacks, is skipped without
    // writing its slot.
    for (uint32_t i = 0; i < count && i < HWL_CONFIG_REGISTER_LIST_MAX; ++i) {
        const HwlConfigRegister& e = list[i];
        uint32_t value;
        if (e.kind == 0 && t->osReadRegister)
            value = t->osReadRegister(os->adapterContext, e.reg);
        else if (e.kind == 1 && t->osReadRegisterIndexed)
            value = t->osReadRegisterIndexed(os->adapterContext, e.object, e.index, e.reg);
        else
            continue;
        if (e.dest < HWL_CHIP_CONFIG_REGISTERS) r->identity.configRegisters[e.dest] = value;
    }
}

}  // namespace

// Works through a temporary context that is closed on success and failure alike; a finished ring
// outlives it and is freed later through another one. The ready word is set last, after the
// allocation, the mapping, a CPU address and the lock have all been obtained.
bool gsAdaptor::CreateDmaRing() {
    OsContextHandle* temp = osContextOpen(nullptr, osAdapter, nullptr, nullptr, nullptr);
    if (!temp) return false;
    const uint32_t domain = GS_DMA_RING_DOMAIN;
    bool ok = false;
    dmaRing.allocation = osAllocCreate(temp, 0, dmaRing.size, 0, dmaRing.alignment, 0, 0, &domain, 1, nullptr,
                                       GS_ALLOC_KIND_RING, GS_ALLOC_USAGE);
    if (dmaRing.allocation) {
        OsAllocInfo info{};
        osAllocGetInfo(temp, dmaRing.allocation, &info);
        dmaRing.descriptor = HwlMemRef{};
        dmaRing.descriptor.allocation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info.allocation));
        dmaRing.descriptor.base = info.gpuAddressWord;
        dmaRing.engineNode = osAdapter->word;
        dmaRing.view = osAllocMap(temp, dmaRing.allocation, 0, 0, dmaRing.size, 0);
        if (dmaRing.view) {
            OsAllocInfo viewInfo{};
            osAllocGetInfo(temp, dmaRing.view, &viewInfo);
            dmaRing.stampWord = reinterpret_cast<volatile uint32_t*>(viewInfo.cpuAddress);
        }
        // The pointer is tested apart from the mapping, as it stays null when no CPU address is
        // reported. The stamp starts at 0, like stampCounter.
        if (dmaRing.stampWord) {
            *dmaRing.stampWord = 0;
            dmaRing.lock = RecursiveLock::Create();
            ok = dmaRing.lock != nullptr;
        }
    }
    if (ok) {
        dmaRing.ready = 1;
    } else {
        // A ring that cannot be completed is not used at all: the adaptor opens without one.
        osAllocFree(temp, dmaRing.view);
        osAllocFree(temp, dmaRing.allocation);
        // The reset zeroes these two constructor-set fields as well, so they are carried across
        // it. The null allocation it leaves makes HasDmaRing false and ReleaseDmaRing return at
        // once.
        const uint32_t size = dmaRing.size, alignment = dmaRing.alignment;
        dmaRing = gsDmaRing{};
        dmaRing.size = size;
        dmaRing.alignment = alignment;
    }
    osContextClose(temp);
    return ok;
}

void gsAdaptor::ReleaseDmaRing() {
    if (!dmaRing.allocation) return;
    RecursiveLock::Destroy(dmaRing.lock);
    dmaRing.lock = nullptr;
    OsContextHandle* temp = osContextOpen(nullptr, osAdapter, nullptr, nullptr, nullptr);
    if (!temp) return;  // nothing to free them through; the kernel-mode adapter close reclaims them
    // The mapping is freed before the allocation it maps.
    osAllocFree(temp, dmaRing.view);
    osAllocFree(temp, dmaRing.allocation);
    dmaRing.view = nullptr;
    dmaRing.allocation = nullptr;
    dmaRing.stampWord = nullptr;
    dmaRing.ready = 0;
    osContextClose(temp);
}

gsAdaptor* gsAdaptor::Open(plat::HDC adapterKey, const gsOpenParams* params, const AdapterSettings* src) {
    gsAdaptor* a = gslNewObject<gsAdaptor>();
    if (!a) return nullptr;
    // A null source leaves the zeroes from construction in place. The steps below read these
    // copies, not the caller's records.
    AdapterSettings::CopyFrom(&a->openParams, &a->settings, params, src);

    uint32_t adapterConfig[GS_ADAPTER_CONFIG_WORDS] = {};
    uint32_t debugConfig[GS_DEBUG_CONFIG_WORDS] = {};
    // Scratch for this call: layer selection and the register patch test use it, and every return
    // after the null check frees it.
    auto* config = static_cast<gsRuntimeConfig*>(std::calloc(1, sizeof(gsRuntimeConfig)));
    if (!config) {
        gslDeleteObject(a);
        return nullptr;
    }
    ClearRuntimeConfig(config);
    MakeOpenRecords(adapterConfig, debugConfig, a->openParams, a->settings);
    BuildRuntimeConfig(config, a->settings, a->openParams);

    static_assert(sizeof(OsDebugConfig) == sizeof debugConfig && sizeof(OsAdapterConfig) == sizeof adapterConfig,
                  "the open records are the kernel-mode interface's configuration records");
    OsDebugConfig debug;
    OsAdapterConfig adapter;
    std::memcpy(&debug, debugConfig, sizeof debug);
    std::memcpy(&adapter, adapterConfig, sizeof adapter);
    a->osAdapter = osAdapterOpen(&a->record.info, &debug,
                                 adapterKey, &adapter);
    if (!a->osAdapter) {
        std::free(config);
        gslDeleteObject(a);
        return nullptr;
    }
    DescribeChip(&a->record);
    // Has to run before layer selection, which receives the identity holding these register
    // values.
    ReadConfigRegisters(a->osAdapter, &a->record);

    a->tableKey = hwlSelectLayer(a->ChipType(), &a->record.identity, a->record.info.keepOwnerState, &a->funcs,
                                 &a->caps, config);
    if (a->tableKey == 0) {
        std::free(config);
        osAdapterRelease(a->osAdapter);
        gslDeleteObject(a);
        return nullptr;
    }
    // The adapter asks for the ring; an adaptor opened without it would copy through paths the
    // adapter did not ask for, so a ring that cannot be made fails the open.
    if ((a->record.flags & GS_ADAPTER_DMA_RING) && !a->CreateDmaRing()) {
        std::free(config);
        osAdapterRelease(a->osAdapter);
        hwlFreeTableSlot(a->tableKey);
        gslDeleteObject(a);
        return nullptr;
    }

    const uint32_t chip = a->ChipType();
    const OsFunctionTable* t = a->osAdapter->table;
    if (config->words[GSRC_REGISTER_PATCH] != 0 && (chip == CHIP_IXAR_2A || chip == CHIP_IXAR_2B || chip == CHIP_IXAR_2C) &&
        t->osReadRegister && t->osWriteRegister) {
        const uint32_t v = t->osReadRegister(a->osAdapter->adapterContext, GS_PATCH_REGISTER);
        // Clears bits 8-12, 16-18 and 20-23, sets bit 19 and keeps the rest: 0x12345678 becomes
        // 0x12084078.
        t->osWriteRegister(a->osAdapter->adapterContext, GS_PATCH_REGISTER, (v & GS_PATCH_KEEP_MASK) | GS_PATCH_SET_BITS);
    }
    std::free(config);
    return a;
}

void gsAdaptor::Close(gsAdaptor* a) {
    if (!a) return;
    // The ring goes first because its release opens a context on osAdapter, which the next step
    // gives up.
    a->ReleaseDmaRing();
    osAdapterRelease(a->osAdapter);
    a->osAdapter = nullptr;
    hwlFreeTableSlot(a->tableKey);
    a->tableKey = 0;
    gslDeleteObject(a);
}
