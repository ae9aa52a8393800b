/*
 * Fills the function table and capability record of an adaptor for one chip type. A select entry
 * runs its variant's fill, which calls the group fillers in a fixed order and ends with the chip
 * tweaks; the select entry then turns a required entry that is still null into the answer 0. The
 * order matters because tweaks store into groups that fillers were handed earlier. chipIdentity
 * may be null here, and the helpers that read it then give 0. The layer switches are shared state:
 * they must be set before a fill, and a fill may itself turn hwlSwitchDrawPicker off.
 */
#include "hwl/ixar/ixar_fill.h"

#include <bit>
#include <cstring>

#include "hwl/chip_identity.h"
#include "hwl/counter_block.h"
#include "hwl/ixar/cmd_buf_entries.h"
#include "hwl/ixar/counter_object.h"
#include "hwl/ixar/draw_fetch.h"
#include "hwl/ixar/draw_ixar.h"
#include "hwl/ixar/fill_gen.h"
#include "hwl/ixar/format_info.h"
#include "hwl/ixar/frame_buffer.h"
#include "hwl/ixar/ixar12_context.h"
#include "hwl/ixar/ixar12_startup.h"
#include "hwl/ixar/ixar3_context.h"
#include "hwl/ixar/layer_switches.h"
#include "hwl/ixar/program_compute.h"
#include "hwl/ixar/program_pixel.h"
#include "hwl/ixar/program_vertex.h"
#include "hwl/ixar/queries.h"
#include "hwl/ixar/render_state_ixar12.h"
#include "hwl/ixar/replay.h"
#include "hwl/ixar/sampler_desc.h"
#include "hwl/ixar/surface_entries.h"
#include "hwl/ixar/sync_emit.h"
#include "hwl/ixar/texture_desc.h"
#include "hwl/runtime_config.h"
#include "hwl/select.h"
#include "kmd/chip_type.h"

extern HwlFormatInfo hwlIxarFormatTable[HWL_FORMAT_COUNT];

namespace {

const HwlChipIdentity* identityOf(const void* chipIdentity) { return static_cast<const HwlChipIdentity*>(chipIdentity); }
// A null identity counts as revision 0, so the choices by revision downstream cannot tell the two
// apart.
uint32_t revisionOf(const void* chipIdentity) { return chipIdentity ? identityOf(chipIdentity)->chipRevision : 0; }
uint32_t privateWordOf(const void* chipIdentity) {
    return chipIdentity ? identityOf(chipIdentity)->privateAdapterWord : 0;
}

// The chip's unit word from registers 0x2254 and 0x2255 as the context set-up normalises it; the counter
// information block reports its zero bits.
uint32_t unitWord(const void* chipIdentity, uint32_t chipType) {
    // Finds the register's row in the configuration list and takes the identity's value at the
    // same index, so both arrays must keep the same order. A register not in the list gives 0, as
    // does a null identity.
    auto value = [chipIdentity](uint32_t reg) -> uint32_t {
        for (uint32_t row = 0; row < HWL_IXAR_CONFIG_REGISTER_ROWS; ++row)
            if (hwlIxarConfigRegisterRows[row] == reg) return chipIdentity ? identityOf(chipIdentity)->configRegisters[row] : 0;
        return 0;
    };
    // The low byte of 0x2255 is dropped to make room for 0x2254, which is ORed in unmasked: any
    // higher bits it has are merged too.
    uint32_t w = (value(0x2255) & ~0xFFu) | value(0x2254);
    // An empty second byte becomes 0xF0: with 0x2255 = 0x30000 and 0x2254 = 0x0F, w goes from
    // 0x3000F to 0x3F00F.
    if ((w & 0xFF00) == 0) w = (w & ~0xFF00u) | 0xF000;
    // For these two chip types the second byte is 0xFC whatever the registers said, so this has to
    // follow the default above.
    if (chipType == CHIP_IXAR_2B || chipType == CHIP_IXAR_2C) w = (w & ~0xFF00u) | 0x3Fu << 10;
    // True when no bit above 15 is set. A null identity therefore ends as 0xF0F000, or as 0xF0FC00
    // on the two chip types above.
    if (w < 0x10000) w |= 0xF00000;
    return w;
}

// The render-state group is the same on both variants.
void fillRenderStateCaps(HwlCaps* caps) {
    // The record holds plain 32-bit words, so float limits go in as bit patterns: 8192.0f is
    // stored as 0x46000000, while the integer 8192 in the same list is 0x2000.
    const uint32_t f8191 = std::bit_cast<uint32_t>(8191.0f);
    const uint32_t f8192 = std::bit_cast<uint32_t>(8192.0f);
    const uint32_t words[26] = {23, 8, 0, 8, 0,     1,     1,    0,    1, 1,     0,     32, 256,
                                1,  1, 1, f8191, f8192, 8192, 8192, 0, f8192, f8192, 1,  0,   1};
    // The copy is positional, so a field added to or removed from renderState needs its word at
    // the same place in the list; this check catches a differing size but not a differing order.
    static_assert(sizeof words == sizeof caps->renderState, "one word per render-state field");
    std::memcpy(caps->renderState, words, sizeof words);
}

bool isTweak1Chip(uint32_t t) {
    return t == CHIP_IXAR_1B || t == CHIP_IXAR_1C || t == CHIP_IXAR_1D || t == CHIP_IXAR_1E;
}

// Only the count of missing entries matters here, hence no output array and room 0.
uint32_t selectFill(HwlFuncTable* table, bool variantX) {
    return hwlIxarMissingEntries(table, variantX, nullptr, 0) == 0 ? 1 : 0;
}

}  // namespace

uint32_t hwlIxar3FillTable(HwlFuncTable* t, HwlCaps* caps, uint32_t chipType, const void* chipIdentity,
                           uint32_t adapterFlag) {
    // Comes before the fillers, which read the layer switches. The switch is process-wide and is
    // not raised again here, so later fills see it off too.
    if (adapterFlag) hwlSwitchDrawPicker = 0;
    hwlIxar3FillDeviceFuncs(&t->device);
    caps->header[0] = caps->header[1] = 1;
    hwlIxar3FillCmdBufFuncs(t, caps, chipType, chipIdentity);
    hwlIxar3FillFrameBufferFuncs(&t->frameBuffer, caps);
    hwlIxar3FillPixelProgramFuncs(t, caps, chipType, chipIdentity);
    hwlIxar3FillDrawFuncs(&t->draw, caps, chipIdentity);
    hwlIxar3FillSurfaceFuncs(t, caps, privateWordOf(chipIdentity), hwlIxarFormatTable);  // and hwlCopyTiledCpu
    hwlIxarFillCounterFuncs(&t->counter, true);
    // On failure the function leaves at once: the groups below are not filled and the tweaks do
    // not run, so a table answered with 0 is incomplete. cmdBuf[8] is read from the record, so
    // this stays below the command-buffer filler.
    if (!hwlIxar3BuildCounterBlocks(caps, chipType, unitWord(chipIdentity, chipType), caps->cmdBuf[8])) return 0;
    hwlIxar3FillRenderStateFuncs(&t->renderState);
    hwlIxarFillQueryFuncs(&t->renderState, false);
    fillRenderStateCaps(caps);
    hwlIxar3FillTextureFuncs(&t->texture, caps);
    hwlIxar3FillVertexProgramFuncs(t, caps);
    hwlIxar3FillComputeProgramFuncs(t, caps);
    caps->flag = 0;
    hwlIxar3TweakTable(t, caps, chipType, chipIdentity);
    return 1;
}

// Works on a table the fill has otherwise completed. The settings are read at this moment, so a
// later change of hwlSwitchCmdBufTune or psCreateVariant has no effect on a table already filled.
void hwlIxar3TweakTable(HwlFuncTable* t, HwlCaps* caps, uint32_t chipType, const void* chipIdentity) {
    hwlIxar3TweakEntries(t, caps, {gslActiveConfig.psCreateVariant() != 0});
    hwlIxarInstallSyncFuncs(t, chipType, revisionOf(chipIdentity), hwlSwitchCmdBufTune != 0);
    hwlIxar3TuneDrawFuncs(&t->draw);
    hwlIxar3TuneFrameBufferFuncs(&t->frameBuffer);
}

// Takes the record first and the table last, unlike hwlIxar3FillTable; hwlIxar12SelectFill
// reorders the arguments to the common selection form.
uint32_t hwlIxar12FillTable(HwlCaps* caps, uint32_t chipType, const void* chipIdentity, uint32_t adapterFlag,
                            HwlFuncTable* t) {
    if (adapterFlag) hwlSwitchDrawPicker = 0;
    hwlIxar12FillDeviceFuncs(&t->device);
    caps->header[0] = caps->header[1] = 1;
    hwlIxar12FillCmdBufFuncs(t, caps, chipType, chipIdentity);
    // Chip type 13 keeps the base forms by revision; the tuned chips get theirs here too, since the
    // forms follow from the chip type, the revision and the dummy-draw switch alone.
    hwlIxarInstallSyncFuncs(t, chipType, revisionOf(chipIdentity), hwlSwitchCmdBufTune != 0);
    hwlIxar12FillFrameBufferFuncs(&t->frameBuffer, caps, chipType);
    hwlIxar12FillPixelProgramFuncs(t, caps, chipType, chipIdentity);
    hwlIxar12FillDrawFuncs(&t->draw, caps, chipIdentity);
    hwlIxar12FillSurfaceFuncs(t, caps, chipType, privateWordOf(chipIdentity), hwlIxar12FormatTable);
    hwlIxarFillCounterFuncs(&t->counter, false);
    if (!hwlIxar12BuildCounterBlocks(caps, chipType, unitWord(chipIdentity, chipType), caps->cmdBuf[8])) return 0;
    hwlIxar12FillRenderStateFuncs(&t->renderState, chipType);
    hwlIxarFillQueryFuncs(&t->renderState, true);
    fillRenderStateCaps(caps);
    hwlIxar12FillTextureFuncs(&t->texture, caps, chipType);
    hwlIxar12FillVertexProgramFuncs(t, caps);
    hwlIxar12FillComputeProgramFuncs(t, caps);
    caps->flag = chipType == CHIP_IXAR_1A ? 1 : 0;
    // The tweaks store into words such as pixelProgram[8] after the fillers were given the same
    // groups; a filler moved below them could undo the chip's values.
    if (isTweak1Chip(chipType)) hwlIxar1TweakTable(chipIdentity, chipType, caps, t);
    if (hwlIxar12IsGroup2(chipType)) hwlIxar2TweakTable(chipType, caps, t, chipIdentity);
    return 1;
}

void hwlIxar1TweakTable(const void* chipIdentity, uint32_t chipType, HwlCaps* caps, HwlFuncTable* t) {
    // The command-buffer forms of these chips (and chip type 20's capability words 10 and 11) come with
    // the command-buffer filler and the synchronisation forms; the blend, sample-position and
    // multisample entries of the render-state filler are already those of these chips.
    hwlIxar1TuneFrameBufferFuncs(&t->frameBuffer, chipType, revisionOf(chipIdentity));
    const bool c1718 = chipType == CHIP_IXAR_1C || chipType == CHIP_IXAR_1D;
    const uint32_t limit = chipType == CHIP_IXAR_1E ? 7 : 6;
    if (c1718) {
        caps->pixelProgram[17] = 1;
        caps->pixelProgram[18] = 0;
        caps->surface[118] = caps->surface[14] = caps->surface[9] = 0;
        caps->vertexProgram[13] = 0;
    }
    // Both program groups get the same number: 7 on CHIP_IXAR_1E, 6 on the other chips sent here.
    caps->pixelProgram[8] = limit;
    caps->vertexProgram[8] = limit;
}

void hwlIxar2TweakTable(uint32_t chipType, HwlCaps* caps, HwlFuncTable* t, const void* chipIdentity) {
    // The wide binds, the unlimited auxiliary buffer and the five-word DMA copy come with the
    // command-buffer and surface fillers already.
    t->cmdBuf.hwlAppendCmdStream = hwlIxar2AppendCmdStream;
    hwlIxar2TuneFrameBufferFuncs(&t->frameBuffer, chipType);
    // The setting picks the create form: nonzero installs hwlIxarPsCreate, zero the masked-flag
    // form.
    t->pixelProgram.hwlPsCreate =
        gslActiveConfig.psCreateVariant() != 0 ? hwlIxarPsCreate : hwlIxarPsCreateMaskedFlag;
    // CHIP_IXAR_2A gets 5 and the rest 8, again the same in the pixel and vertex groups.
    const uint32_t limit = chipType == CHIP_IXAR_2A ? 5 : 8;
    caps->pixelProgram[8] = limit;
    // CHIP_IXAR_2B keeps what the filler stored; the vertex word below follows the same condition.
    if (chipType != CHIP_IXAR_2B) caps->pixelProgram[4] = 256;
    if (chipType == CHIP_IXAR_2C) caps->pixelProgram[17] = 1;
    hwlIxar2TuneDrawFuncs(&t->draw, chipIdentity);
    caps->draw[15] = 1;
    caps->surface[14] = 0;
    // Left null on purpose for the other chips. The gap check in selectFill runs after the tweaks,
    // so this entry must stay out of the variant's required list or the fill would answer 0.
    if (chipType != CHIP_IXAR_2A) t->surface.hwlSurface15 = nullptr;
    if (chipType == CHIP_IXAR_2C) caps->surface[118] = 0;
    hwlIxar2TuneRenderStateFuncs(&t->renderState, chipType);
    t->texture.hwlSetTextureResourcesMasked = hwlIxar3SetTextureResourcesMasked;
    caps->vertexProgram[8] = limit;
    if (chipType != CHIP_IXAR_2B) caps->vertexProgram[3] = 256;
    // Runs after hwlIxar12FillComputeProgramFuncs has already handled the same table and record,
    // so what it stores replaces the general values.
    hwlIxar2FillComputeProgramFuncs(t, caps, chipType);
}

// List 0 belongs to variant X and list 1 to variant Y; the order of kIxarFilledEntries must match.
uint32_t hwlIxarMissingEntries(const HwlFuncTable* table, bool variantX, uint32_t* out, uint32_t room) {
    return hwlMissingEntries(table, kIxarFilledEntries[variantX ? 0 : 1], out, room);
}

// The gap check runs only after a successful fill; a failed one answers 0 directly.
uint32_t hwlIxar3SelectFill(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType, const void* chipIdentity,
                            uint32_t adapterFlag) {
    return hwlIxar3FillTable(table, caps, chipType, chipIdentity, adapterFlag) == 1 ? selectFill(table, true) : 0;
}

uint32_t hwlIxar12SelectFill(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType, const void* chipIdentity,
                             uint32_t adapterFlag) {
    return hwlIxar12FillTable(caps, chipType, chipIdentity, adapterFlag, table) == 1 ? selectFill(table, false) : 0;
}
