// Selection of the hardware-layer variant for an adapter's chip type, and the process-wide copies of
// the filled table. No lock: adaptors are opened and closed by one thread at a time.
//
// A variant takes part in selection through its row of hwlVariants: its configuration-register list,
// its start-up and its master fill. A variant whose start-up and fill have not been built yet has null
// there, so selecting it fails (key 0) and the adaptor open fails; no entry is filled with a stand-in.
#pragma once

#include <cstdint>

#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"
#include "hwl/runtime_config.h"
#include "kmd/chip_type.h"

// One register the adaptor open reads before selection.
struct HwlConfigRegister {
    uint32_t kind;       // 0: osReadRegister; 1: osReadRegisterIndexed with object and index
    uint32_t dest;       // index in the adapter's configuration-register array
    uint32_t object;     // kind 1 only, else 0
    uint32_t index;      // kind 1 only, else 0
    uint32_t reg;        // register (dword number) that is read
};

constexpr uint32_t HWL_CONFIG_REGISTER_LIST_MAX = 24;  // room a caller's list must have
constexpr uint32_t HWL_TABLE_SLOTS = 8;

enum HwlVariantId : uint32_t {
    HWL_VARIANT_IXAR3,   // variant X: chip types 24, 25
    HWL_VARIANT_IXAR12,  // variant Y: chip types 13, 16-22
    HWL_VARIANT_OBEL,    // OBEL-class: chip types 0-12, 14, 15
    HWL_VARIANT_COUNT,
    HWL_VARIANT_NONE = HWL_VARIANT_COUNT,  // 23 (unsupported), 26 (unknown) and every other value
};

struct HwlVariant {
    const char* name;
    // Fills `list` (room for HWL_CONFIG_REGISTER_LIST_MAX) and `count`.
    void (*configRegisters)(HwlConfigRegister* list, uint32_t chipType, uint32_t* count);
    // The start-up checks, in order; 1 lets the fill go on.
    uint32_t (*startUp)(uint32_t chipType, const void* chipIdentity);
    // The master fill with the chip tweaks; non-zero on success.
    uint32_t (*fill)(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType, const void* chipIdentity,
                     uint32_t adapterFlag);
};

// A plain global so that tests can stand in a variant of their own.
extern HwlVariant hwlVariants[HWL_VARIANT_COUNT];

// Chip types are ChipType values; any other value selects nothing.
HwlVariantId hwlVariantOfChip(uint32_t chipType);

// The registers the adaptor open reads for `chipType` (count 0 when none).
void hwlGetConfigRegisterList(uint32_t chipType, HwlConfigRegister* list, uint32_t* count);
// Rows of the IXAR-class configuration-register list: the value of row r sits at index r of the
// adapter's configuration-register array.
constexpr uint32_t HWL_IXAR_CONFIG_REGISTER_ROWS = 12;
inline constexpr uint32_t hwlIxarConfigRegisterRows[HWL_IXAR_CONFIG_REGISTER_ROWS] = {
    0x263C, 0x902, 0x901, 0x801, 0x2254, 0x263D, 0x260C, 0x260E, 0x2255, 0x260F, 0x22F4, 0x22C8};
// The IXAR-class list: 12 registers, each twice in a row (kind 0, destination = row).
void hwlIxarConfigRegisterList(HwlConfigRegister* list, uint32_t chipType, uint32_t* count);

// Selects and fills `table` and `caps` (both zeroed by the caller) and copies `config` into
// gslActiveConfig. Chip identity is the adapter data block of the graphics-service adapter record (first
// word the chip revision). Returns the key, or 0 when nothing was selected; every call takes a key.
uint32_t hwlSelectLayer(uint32_t chipType, const void* chipIdentity, uint32_t adapterFlag, HwlFuncTable* table,
                        HwlCaps* caps, const gsRuntimeConfig* config);
// Frees the slot copy of `key`; nothing for 0 or a key without a slot.
void hwlFreeTableSlot(uint32_t key);

// --- Process-wide records ---
struct HwlTableSlot {
    uint32_t key;           // 0: free
    HwlFuncTable* copy;     // the filled table before overrides; owned
};
extern HwlTableSlot hwlTableSlots[HWL_TABLE_SLOTS];
// The filled table of the adaptor selected last, before overrides.
extern HwlFuncTable hwlSavedEntries;
// The same per variant: the filled table of the variant's adaptor selected last. A wrapper installed in a
// variant's table calls through that variant's copy, never another variant's entries.
extern HwlFuncTable hwlSavedEntriesOf[HWL_VARIANT_COUNT];
// The next key; starts at 1 and never goes back.
extern uint32_t hwlSelectionKeyCounter;
// Four words of the OBEL-class variant that every selection resets to 1, 0, 1, 0.
extern uint32_t hwlObelSelectionWords[4];

// Frees every slot and clears the saved entries and gslActiveConfig; the key counter is kept so that
// keys stay unique for the process.
void hwlSelectionReset();
