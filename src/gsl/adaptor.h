// The graphics-service adaptor: one per opened display adapter. It owns what every context of the
// adapter shares: the kernel-mode adapter and the adapter record filled at open, the copied open
// parameters and settings, the capability record and hardware function table of the selected
// hardware-layer variant, and (when the adapter has a second engine) the DMA ring whose stamp word the
// DMA engine overwrites with the stamp of the last DMA buffer it finished.
#pragma once

#include <cstdint>

#include "gsl/adapter_settings.h"
#include "gsl/gsl_object.h"
#include "hwl/chip_identity.h"
#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"
#include "hwl/mem_ref.h"
#include "hwl/runtime_config.h"
#include "kmd/os_adapter_record.h"

// The adapter record: what osAdapterOpen fills, the description handed to the hardware layer (with the
// configuration registers read at open) and the flag word.
struct gsAdapterRecord {
    GslAdapterInfo info;        // first word the chip type; gpuCount; keepOwnerState is the word after it
    HwlChipIdentity identity;   // the adapter data block handed to selection and context creation
    uint32_t flags;             // GS_ADAPTER_DMA_RING
};
constexpr uint32_t GS_ADAPTER_DMA_RING = 0x1;  // the adapter has a second engine: make the DMA ring

// Registers read and patched at open.
constexpr uint32_t GS_PATCH_REGISTER = 0x233C;
constexpr uint32_t GS_PATCH_KEEP_MASK = 0xFF08E0FFu;
constexpr uint32_t GS_PATCH_SET_BITS = 0x80000u;

constexpr uint32_t GS_DMA_RING_BYTES = 256;
constexpr uint32_t GS_DMA_RING_ALIGNMENT = 32;
constexpr uint32_t GS_DMA_RING_DOMAIN = 2;
constexpr uint32_t GS_ALLOC_USAGE = 4;
constexpr uint32_t GS_ALLOC_KIND_RING = 27;

struct gsDmaRing {
    OsTrackerNode* allocation;      // null without a ring
    HwlMemRef descriptor;           // where the DMA fence packet writes the stamp
    uint32_t ready;                 // 1 once the ring exists
    uint32_t engineNode;            // the OsAdapter's engine-node word
    volatile uint32_t* stampWord;   // first word of the mapped ring; written by the GPU
    OsTrackerNode* view;            // the ring's mapping
    RecursiveLock* lock;            // serialises stamping; destroyed with the ring
    uint32_t stampCounter;          // incremented only under the lock
    uint32_t zero;
    uint32_t size;                  // GS_DMA_RING_BYTES
    uint32_t alignment;             // GS_DMA_RING_ALIGNMENT
};

class gsAdaptor : public GSLObject {
public:
    gsAdaptor();
    // Frees the capability record's counter-block list and the settings' owned copies.
    ~gsAdaptor() override;
    gsAdaptor(const gsAdaptor&) = delete;
    gsAdaptor& operator=(const gsAdaptor&) = delete;

    // Opens the adaptor of the display adapter that `adapterKey` (the device context by which the
    // kernel-mode interface identifies it; null = the primary display) names. Either of params and settings may be null (defaults). Null when the kernel-mode
    // adapter does not open, no hardware-layer variant serves the chip, or the heap fails.
    static gsAdaptor* Open(plat::HDC adapterKey, const gsOpenParams* params, const AdapterSettings* settings);
    // Releases the ring, the kernel-mode adapter, the table slot and the object. Null is ignored.
    static void Close(gsAdaptor* adaptor);

    // adapterConfig = {open word 1, word 15 if word 14 else 0, word 21 if word 20 else 0, open word 3};
    // debugConfig = {dump value, domain value, chip-type value, chip-type present, debugWord value}.
    static void MakeOpenRecords(uint32_t adapterConfig[GS_ADAPTER_CONFIG_WORDS],
                                uint32_t debugConfig[GS_DEBUG_CONFIG_WORDS], const gsOpenParams& params,
                                const AdapterSettings& settings);
    // Clears words 0-13 of each scissor record and words 0-5 of each viewport record.
    static void ClearRuntimeConfig(gsRuntimeConfig* config);
    // Flattens the settings and open parameters into all 1377 words.
    static void BuildRuntimeConfig(gsRuntimeConfig* config, const AdapterSettings& settings,
                                   const gsOpenParams& params);

    uint32_t ChipType() const { return record.info.chipType; }
    bool HasDmaRing() const { return dmaRing.allocation != nullptr; }

    OsAdapter* osAdapter = nullptr;
    uint32_t tableKey = 0;          // 0: no table
    gsAdapterRecord record{};
    gsOpenParams openParams{};
    AdapterSettings settings;
    HwlCaps caps{};
    HwlFuncTable funcs{};
    gsDmaRing dmaRing{};

private:
    bool CreateDmaRing();
    void ReleaseDmaRing();
};
