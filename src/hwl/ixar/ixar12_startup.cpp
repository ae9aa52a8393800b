// Start-up of variant Y: layer switches by chip type and revision, the relocation kind codes, the
// surface address library, the register-shadow image and the per-format records.
#include "hwl/ixar/ixar12_startup.h"

#include <cstring>

#include "addrlib/addr_lib.h"
#include "hwl/chip_identity.h"
#include "hwl/ixar/cmd_buf_entries.h"
#include "hwl/ixar/format_table_gen.h"
#include "hwl/ixar/ixar12_context.h"
#include "hwl/ixar/ixar3_startup.h"
#include "hwl/ixar/layer_switches.h"
#include "hwl/ixar/relocs.h"
#include "hwl/runtime_config.h"
#include "hwl/select.h"
#include "kmd/chip_type.h"

HwlFormatInfo hwlIxar12FormatTable[HWL_FORMAT_COUNT];
uint32_t (*hwlIxar12AddrInit)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) = addrInitLibrary;

namespace {

constexpr uint32_t kFamilyGroup1 = 70;
constexpr uint32_t kFamilyGroup2 = 81;

uint32_t tilingConfig(const HwlChipIdentity* id) {
    for (uint32_t row = 0; row < HWL_IXAR_CONFIG_REGISTER_ROWS; ++row)
        if (hwlIxarConfigRegisterRows[row] == 0x263C) return id ? id->configRegisters[row] : 0;
    assert(false && "0x263C is a row of the configuration-register list");
    return 0;
}

// Switches and flags by chip type and revision, after the image is built.
void applyChipRules(uint32_t chip, uint32_t revision) {
    const bool plain = gslActiveConfig.plainTableFill() != 0;
    switch (chip) {
    case CHIP_IXAR_1B:
        hwlSwitchCmdBufTune = 1;
        if (revision == 24 || revision == 25) {
            hwlFlagShadow344 = 1;
            hwlFlagCtxB = 0;
        } else if (revision >= 26) {
            hwlFlagShadow344 = 0;
            hwlFlagCtxB = 1;
        }
        hwlFlagFbA = 1;
        break;
    case CHIP_IXAR_1C:
        hwlSwitchCmdBufTune = 1;
        if (revision >= 3) {
            hwlFlagShadow344 = 1;
            hwlFlagCtxB = 0;
        }
        break;
    case CHIP_IXAR_1D:
        hwlFlagShadow344 = 1;
        hwlFlagCtxB = 0;
        hwlSwitchCmdBufTune = 1;
        break;
    case CHIP_IXAR_1E:
        hwlFlagFbA = 1;
        hwlSwitchPsPicker = 0;
        if (gslActiveConfig.words[GSRC_CHIP20_CMDBUF_TUNE] != 0) hwlSwitchCmdBufTune = 1;
        break;
    case CHIP_IXAR_2A:
    case CHIP_IXAR_2B:
    case CHIP_IXAR_2C:
        hwlFlagRenderStateC = 1;
        if (chip != CHIP_IXAR_2A) hwlFlagProgramsD = 1;
        if (chip == CHIP_IXAR_2A && revision == 1) hwlFlagRev1 = 1;
        return;
    default:
        return;  // chip type 13 keeps what the common steps set
    }
    if (plain) {
        hwlFlagShadow344 = 0;
        hwlFlagCtxB = 0;
        hwlSwitchDrawPicker = 0;
    }
}

}  // namespace

uint32_t hwlIxar12ChipByte(uint32_t chipType) {
    switch (chipType) {
    case CHIP_IXAR_1B:
    case CHIP_IXAR_1C:
    case CHIP_IXAR_1D:
    case CHIP_IXAR_2C: return 0xFE;
    case CHIP_IXAR_2B: return 0xFC;
    default: return 0xF0;  // 13, 19, 20
    }
}

uint32_t hwlIxar12CreateAddrLib(const void* chipIdentity, uint32_t chipType) {
    const auto* id = static_cast<const HwlChipIdentity*>(chipIdentity);
    const uint32_t family = hwlIxar12IsGroup2(chipType) ? kFamilyGroup2 : kFamilyGroup1;
    return hwlIxar12AddrInit(family, 0, tilingConfig(id), hwlIxar12ChipByte(chipType), 0, 0);
}

uint32_t hwlIxar12BuildFormatTable(uint32_t chipType) {
    hwlAssembleFormatTable(hwlIxar12FormatTable);
    // Variant Y's rows differ from variant X's in two formats. Format 59 has no rows on variant X; it
    // takes the selectors of its neighbour 58 (same capability word) with its own size and code.
    HwlFormatInfo& f59 = hwlIxar12FormatTable[59];
    f59 = hwlIxar12FormatTable[58];
    f59.format = 59;
    f59.caps = 0x3C1B98;
    f59.bytesPerElement = 8;
    f59.dataFormat = f59.colorFormat = 28;
    HwlFormatInfo& f71 = hwlIxar12FormatTable[71];
    f71.dataFormat = f71.colorFormat = 27;
    f71.extra[0] = 2;

    const bool g2 = hwlIxar12IsGroup2(chipType);
    for (HwlFormatInfo& f : hwlIxar12FormatTable) {
        if (g2) {
            for (uint32_t k = 0; k < 4; ++k) f.dstSelect2[k] = k;
            if (f.format == 16 || f.format == 56 || f.format == 58 || f.format == 61) {
                const uint32_t keep = f.format;
                std::memset(&f, 0, sizeof f);
                f.format = keep;
            }
        }
        if ((g2 || chipType == CHIP_IXAR_1A) && (f.caps >> 17 & 1)) f.caps |= 1u << 25;
    }
    return 1;
}

uint32_t hwlIxar12Check(uint32_t chipType, const void* chipIdentity) {
    const auto* id = static_cast<const HwlChipIdentity*>(chipIdentity);
    const uint32_t revision = id ? id->chipRevision : 0;
    if (chipType == CHIP_IXAR_1A) hwlFlagShadow344 = 1;
    if (gslActiveConfig.plainTableFill() != 0) {
        hwlFlagShadow344 = 0;
        hwlFlagCtxB = 1;
        hwlSwitchDrawPicker = 0;
        hwlSwitchCmdBufTune = 0;
    }
    hwlRelocHighKindInit(true);
    // Without the address library the chip's register image and format records are never built (the
    // format table would keep the previous chip's), so the selection must not go on to fill a table.
    if (hwlIxar12CreateAddrLib(chipIdentity, chipType) == 0) return 0;
    hwlIxar12InitRangeLists();
    if (!hwlIxar12BuildShadow(chipType, chipIdentity)) return 0;
    hwlReloadFlags = HWL_RELOAD_FLAGS_IXAR;
    hwlIxar12BuildFormatTable(chipType);
    hwlIxar12AttachStateFuncs = {hwlIxar12EmitAttachState, hwlIxar12EmitShadowLoad};
    applyChipRules(chipType, revision);
    return 1;
}
