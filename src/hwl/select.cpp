#include "hwl/select.h"

#include <cassert>
#include <cstring>
#include <new>

#include "hwl/ixar/ixar12_startup.h"
#include "hwl/ixar/ixar3_startup.h"
#include "hwl/ixar/ixar_fill.h"
#include "hwl/obel/fill.h"
#include "hwl/obel/startup.h"
#include "hwl/overrides.h"

gsRuntimeConfig gslActiveConfig;
HwlTableSlot hwlTableSlots[HWL_TABLE_SLOTS];
HwlFuncTable hwlSavedEntries;
HwlFuncTable hwlSavedEntriesOf[HWL_VARIANT_COUNT];
uint32_t hwlSelectionKeyCounter = 1;
uint32_t hwlObelSelectionWords[4] = {1, 0, 1, 0};

// Variant X: hwlIxar3Check, then hwlIxar3FillTable with hwlIxar3TweakTable. Variant Y: hwlIxar12Check,
// then hwlIxar12FillTable with the chip tweaks. Both fills answer 0 while an entry they must fill is
// null, so a table with gaps never reaches an adaptor. OBEL-class: the start-up builds the register-shadow map,
// the start-up stream, the chip tables and the format capability table (a zero answer fails the
// selection) and, when gsRuntimeConfig::alphaDepthExtraChecks is set in gslActiveConfig, switches the
// blend optimisation table; the fill is hwlObelFillTable; its list is hwlObelConfigRegisterList.
HwlVariant hwlVariants[HWL_VARIANT_COUNT] = {
    {"HwlIxar3", hwlIxarConfigRegisterList, hwlIxar3Check, hwlIxar3SelectFill},
    {"HwlIxar12", hwlIxarConfigRegisterList, hwlIxar12Check, hwlIxar12SelectFill},
    {"HwlObel", hwlObelConfigRegisterList, hwlObelStartUp, hwlObelSelectFill},
};

HwlVariantId hwlVariantOfChip(uint32_t chipType) {
    if (chipType <= CHIP_OBEL_G || chipType == CHIP_OBEL_H || chipType == CHIP_OBEL_I) return HWL_VARIANT_OBEL;
    if (chipType == CHIP_IXAR_1A || (chipType >= CHIP_IXAR_1B && chipType <= CHIP_IXAR_2C))
        return HWL_VARIANT_IXAR12;
    if (chipType == CHIP_IXAR_3A || chipType == CHIP_IXAR_3B) return HWL_VARIANT_IXAR3;
    return HWL_VARIANT_NONE;  // CHIP_UNSUPPORTED, CHIP_UNKNOWN and every other value
}

namespace {

// Takes the first free slot for `key` with a fresh 244-entry block; false when none is free or the heap
// refuses the block.
bool AllocTableSlot(uint32_t key) {
    for (HwlTableSlot& slot : hwlTableSlots) {
        if (slot.key != 0) continue;
        slot.copy = new (std::nothrow) HwlFuncTable{};
        if (!slot.copy) return false;
        slot.key = key;
        return true;
    }
    return false;
}

HwlTableSlot* FindSlot(uint32_t key) {
    if (key == 0) return nullptr;
    for (HwlTableSlot& slot : hwlTableSlots)
        if (slot.key == key) return &slot;
    return nullptr;
}

// Keeps the filled table before the setting-driven overrides change the adaptor's table and caps.
void SaveTable(HwlVariantId variant, HwlFuncTable* table, HwlCaps* caps, uint32_t key) {
    hwlSavedEntries = *table;
    hwlSavedEntriesOf[variant] = *table;
    HwlTableSlot* slot = FindSlot(key);
    assert(slot && "selection saves into the slot it took");
    *slot->copy = *table;
    hwlApplyOverrides(variant, table, caps);
}

}  // namespace

void hwlIxarConfigRegisterList(HwlConfigRegister* list, uint32_t, uint32_t* count) {
    for (uint32_t row = 0; row < HWL_IXAR_CONFIG_REGISTER_ROWS; ++row)
        list[2 * row] = list[2 * row + 1] = {0, row, 0, 0, hwlIxarConfigRegisterRows[row]};
    *count = 24;
}

void hwlGetConfigRegisterList(uint32_t chipType, HwlConfigRegister* list, uint32_t* count) {
    *count = 0;
    const HwlVariantId v = hwlVariantOfChip(chipType);
    if (v != HWL_VARIANT_NONE && hwlVariants[v].configRegisters)
        hwlVariants[v].configRegisters(list, chipType, count);
}

uint32_t hwlSelectLayer(uint32_t chipType, const void* chipIdentity, uint32_t adapterFlag, HwlFuncTable* table,
                        HwlCaps* caps, const gsRuntimeConfig* config) {
    assert(table && caps && config && "the adaptor passes its own records");
    const uint32_t key = hwlSelectionKeyCounter++;
    gslActiveConfig = *config;
    hwlObelSelectionWords[0] = 1;
    hwlObelSelectionWords[1] = 0;
    hwlObelSelectionWords[2] = 1;
    hwlObelSelectionWords[3] = 0;
    if (!AllocTableSlot(key)) return 0;  // all 8 slots taken (or no memory): nothing selected

    const HwlVariantId v = hwlVariantOfChip(chipType);
    const HwlVariant* variant = v == HWL_VARIANT_NONE ? nullptr : &hwlVariants[v];
    if (variant && variant->startUp && variant->fill && variant->startUp(chipType, chipIdentity) == 1 &&
        variant->fill(table, caps, chipType, chipIdentity, adapterFlag) != 0) {
        SaveTable(v, table, caps, key);
        return key;
    }
    hwlFreeTableSlot(key);
    return 0;
}

void hwlFreeTableSlot(uint32_t key) {
    HwlTableSlot* slot = FindSlot(key);
    if (!slot) return;
    delete slot->copy;
    slot->copy = nullptr;
    slot->key = 0;
}

void hwlSelectionReset() {
    for (HwlTableSlot& slot : hwlTableSlots) {
        delete slot.copy;
        slot = HwlTableSlot{};
    }
    hwlSavedEntries = HwlFuncTable{};
    for (HwlFuncTable& t : hwlSavedEntriesOf) t = HwlFuncTable{};
    std::memset(&gslActiveConfig, 0, sizeof(gslActiveConfig));
}
