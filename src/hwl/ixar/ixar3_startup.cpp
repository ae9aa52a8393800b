// Start-up of variant X: the process-wide layer switches, the relocation kind codes, the register-shadow
// image of the chip type and the per-format records.
#include "hwl/ixar/ixar3_startup.h"

#include <cstring>

#include "hwl/chip_identity.h"
#include "hwl/ixar/format_info.h"
#include "hwl/ixar/format_table_gen.h"
#include "hwl/ixar/layer_switches.h"
#include "hwl/ixar/reg_shadow.h"
#include "hwl/ixar/relocs.h"
#include "hwl/runtime_config.h"
#include "kmd/chip_type.h"

// The three switches start at 1 and the other words at 0. hwlLayerSwitchesReset repeats these
// values, so a default changed here has to be changed there as well.
uint32_t hwlSwitchCmdBufTune = 1;
uint32_t hwlSwitchDrawPicker = 1;
uint32_t hwlSwitchPsPicker = 1;
uint32_t hwlFlagFbA = 0;
uint32_t hwlFlagShadow344 = 0;
uint32_t hwlFlagCtxB = 0;
uint32_t hwlFlagRenderStateC = 0;
uint32_t hwlFlagRev1 = 0;
uint32_t hwlFlagProgramsD = 0;
uint32_t hwlReloadFlags = 0;

HwlFormatInfo hwlIxarFormatTable[HWL_FORMAT_COUNT];

// Needed between two selections in one process, since hwlIxar3Check writes hwlFlagRev1 and the
// switches only under its conditions and otherwise leaves what an earlier run stored.
void hwlLayerSwitchesReset() {
    hwlSwitchCmdBufTune = hwlSwitchDrawPicker = hwlSwitchPsPicker = 1;
    hwlFlagFbA = hwlFlagShadow344 = hwlFlagCtxB = hwlFlagRenderStateC = hwlFlagRev1 = hwlFlagProgramsD = 0;
    hwlReloadFlags = 0;
}

void hwlIxar3ResetRegisterSlots() {
    // Kind code of address-kind id n is the companion kind of low kind n - 9: one table for both views.
    hwlRelocHighKindInit(false);
}

// Treats a record as 32-bit words: word 0 is the format, word 1 the caps value, words 2-6 come
// from Rows6, 7-17 from Rows12, 18-23 from Rows7 and word 24 from the depth table. The fields of
// HwlFormatInfo must keep that order and size.
void hwlAssembleFormatTable(HwlFormatInfo* table) {
    // Formats that no row names stay all zero, and a rebuild starts from the same state as the
    // first build.
    std::memset(table, 0, sizeof(HwlFormatInfo) * HWL_FORMAT_COUNT);
    auto rec = [table](uint32_t format) -> uint32_t* {
        assert(format < HWL_FORMAT_COUNT && "format rows name formats 0-87");
        return reinterpret_cast<uint32_t*>(&table[format]);
    };
    for (uint32_t i = 0; i < hwlIxar3FormatRowCount; ++i) {
        // Column 0 of each table names the format its row belongs to, so row i of one table may
        // describe another format than row i of the next; every store looks up its own record.
        uint32_t* r = rec(hwlIxar3FormatRows6[i][0]);
        r[0] = hwlIxar3FormatRows6[i][0];
        for (uint32_t k = 1; k < 6; ++k) r[1 + k] = hwlIxar3FormatRows6[i][k];
        rec(hwlIxar3FormatCaps[i][0])[1] = hwlIxar3FormatCaps[i][1];
        rec(hwlIxar3FormatDepth[i][0])[24] = hwlIxar3FormatDepth[i][1];
        uint32_t* r12 = rec(hwlIxar3FormatRows12[i][0]);
        for (uint32_t k = 1; k < 12; ++k) r12[6 + k] = hwlIxar3FormatRows12[i][k];
        uint32_t* r7 = rec(hwlIxar3FormatRows7[i][0]);
        for (uint32_t k = 1; k < 7; ++k) r7[17 + k] = hwlIxar3FormatRows7[i][k];
    }
}

void hwlIxar3BuildCapsTable() { hwlAssembleFormatTable(hwlIxarFormatTable); }

uint32_t hwlIxar3Check(uint32_t chipType, const void* chipIdentity) {
    // Runs before the fill because hwlIxar3FillTable reads these switches later. Nothing here
    // turns them back to 1 when the setting is 0.
    if (gslActiveConfig.plainTableFill() != 0) {
        hwlFlagShadow344 = 0;
        hwlFlagCtxB = 1;
        hwlSwitchDrawPicker = 0;
        hwlSwitchCmdBufTune = 0;
    }
    hwlIxar3ResetRegisterSlots();
    hwlIxar3InitRangeLists();
    hwlIxar3BuildShadow(chipType);
    hwlReloadFlags = HWL_RELOAD_FLAGS_IXAR;
    hwlIxar3BuildCapsTable();
    hwlFlagRenderStateC = 1;
    const auto* identity = static_cast<const HwlChipIdentity*>(chipIdentity);
    if (chipType == CHIP_IXAR_2A && identity && identity->chipRevision == 1) hwlFlagRev1 = 1;
    return 1;
}
