// The OBEL-class master fill: device entries, the shared command-buffer entries, and the capability
// words of every group in their end state for the chip type (the values the chip-type tweaks leave).
#include "hwl/obel/fill.h"

#include <cstring>

#include "hwl/chip_identity.h"
#include "hwl/cmd_buf.h"
#include "hwl/ixar/ixar_cmd_buf.h"
#include "hwl/obel/blend_setters.h"
#include "hwl/obel/cmd_buf_entries.h"
#include "hwl/obel/cmd_buf_finish.h"
#include "hwl/obel/context.h"
#include "hwl/obel/counters.h"
#include "hwl/obel/draw.h"
#include "hwl/obel/fill_entries_gen.h"
#include "hwl/obel/fill_surf.h"
#include "hwl/obel/format_table.h"
#include "hwl/obel/reg_shadow.h"
#include "hwl/obel/render_state.h"
#include "hwl/obel/texture.h"
#include "hwl/obel/vertex_program.h"
#include "hwl/runtime_config.h"
#include "kmd/chip_type.h"

namespace {

// The bit pattern of the float 1.96875: exponent 0 and fraction 0x7C0000 / 0x800000 = 0.96875.
// Keeping it as an integer lets it go into a capability word bit for bit, with no numeric
// conversion.
constexpr uint32_t kFloat1_96875 = 0x3FFC0000u;

// Both ends are included.
bool inRange(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }
bool isLater(uint32_t t) { return inRange(t, 9, 12); }          // chip types 9-12
bool isMid(uint32_t t) { return inRange(t, 4, 12); }            // chip types 4-12
// Type 13 falls outside all three groups, and type 14 belongs to this one alone. Code that tests
// isMid or isLater therefore treats 14 like the oldest types unless it names it.
bool isMidOr14(uint32_t t) { return isMid(t) || t == 14; }      // chip types 4-12, 14

void fillDeviceFuncs(HwlDeviceFuncs& f) {
    f.hwlCreateContext = hwlObelCreateContext;
    f.hwlDestroyContext = hwlObelDestroyContext;
    f.hwlGetContextMemorySize = hwlObelGetContextMemorySize;
    f.hwlSetContextMemory = hwlNop2;
    f.hwlEmitStateReload = hwlNop1;
    f.hwlGetContextFlag = hwlReturnZero1<uint32_t, HwlContext*>;
}

void fillCmdBufFuncs(HwlCmdBufFuncs& f, uint32_t* group, uint32_t chipType) {
    // Decided once, so that create, finish, sync and both display updates change to their second
    // forms together for types 9-12 and 14.
    const bool laterOr14 = isLater(chipType) || chipType == 14;
    f.hwlCmdBufRoom = hwlCmdBufRoom;
    f.hwlCmdBufHasContent = hwlObelCmdBufHasContent;
    f.hwlCmdBufClearPending = hwlCmdBufClearPending;
    f.hwlCmdBufCreate = laterOr14 ? hwlObelCmdBufCreate : hwlCmdBufCreate;
    f.hwlCmdBufDestroy = hwlCmdBufDestroy;
    f.hwlCmdBufSetAutoFlush = hwlCmdBufSetAutoFlush;
    f.hwlCmdBufBind = hwlObelCmdBufBind;
    f.hwlCmdBufBeginCapture = hwlObelCmdBufBeginCapture;
    f.hwlCmdBufEndCapture = hwlCmdBufEndCapture;
    f.hwlDetachCmdBuf = hwlObelDetachCmdBuf;
    f.hwlCmdBufReserved13 = hwlNop3;
    f.hwlCmdBufEnsureRoom = hwlCmdBufEnsureRoom;
    f.hwlEmitPredicated = hwlObelEmitPredicated;
    f.hwlEmitWriteValue = hwlObelEmitWriteValue;
    f.hwlFillPadding = hwlFillPadding;
    f.hwlCmdBufFinish = laterOr14 ? hwlObelCmdBufFinishB : hwlObelCmdBufFinish;
    f.hwlAttachCmdBuf = hwlObelAttachCmdBuf;
    f.hwlEmitSync = laterOr14 ? hwlObelEmitSyncB : hwlObelEmitSync;
    f.hwlEmitDisplayUpdateB = laterOr14 ? hwlObelEmitDisplayUpdateB2 : hwlObelEmitDisplayUpdateB;
    // For other chip types this function leaves the entry as it found it.
    if (laterOr14) f.hwlEmitDisplayUpdateA = hwlObelEmitDisplayUpdateA2;
    f.hwlSetDeviceMask = hwlObelSetDeviceMask;
    f.hwlEmitWaitMemory = hwlObelEmitWaitMemory;
    f.hwlEmitEndOfPipeWrite = hwlObelEmitEndOfPipeWrite;
    f.hwlCmdBufReserved24 = hwlNop3;
    f.hwlSetContextWord704 = hwlObelSetContextWord704;
    f.hwlEmitReg821 = hwlObelEmitReg821;
    f.hwlClearResultBlock = hwlNop1;
    f.hwlCmdBufReserved34 = hwlNop4;
    f.hwlCmdBufReserved36 = hwlObelStoreContextWords;
    group[0] = hwlObelRegShadow.length * 4;  // bytes of the shadow stream an attach copies
    group[1] = 4;
}

// All twenty words are assigned one by one with no clearing first, so a word added to the group
// needs its own line here. Type 14 is not in the mid range: it gets the small limits 64, 32 and 96
// in words 1-3, yet has 2 in word 8 and 1 in word 11.
void fillPixelProgramCaps(uint32_t* g, uint32_t t) {
    const bool mid = isMid(t), later = isLater(t);
    g[0] = 0;
    g[1] = mid ? 512 : 64;
    g[2] = mid ? 512 : 32;
    g[3] = mid ? 1024 : 96;
    g[4] = inRange(t, 4, 8) ? 64 : later ? 128 : 32;
    // Three steps: 64 for types 4-8, 128 for 9-12, and 32 for the rest, type 14 included.
    g[5] = inRange(t, 4, 8) ? 64 : later ? 256 : 32;
    g[6] = later ? 128 : 4;
    g[7] = 0;
    g[8] = later ? 3 : (inRange(t, 4, 8) || t == 14) ? 2 : 1;
    g[9] = 1;
    g[10] = 0;
    g[11] = isMidOr14(t) ? 1 : 0;
    // Type 11 is left out although it belongs to the 9-12 range.
    g[12] = (t == 9 || t == 10 || t == 12) ? 1 : 0;
    g[13] = 8;
    g[14] = 2;
    g[15] = 0;
    g[16] = (t == 11 || t == 12) ? 3 : 1;
    g[17] = 1;
    g[18] = 1;
    g[19] = 0;
}

void fillDrawCaps(uint32_t* g, uint32_t t) {
    // Clearing comes first because words 4, 8, 9 and 11-17 are not assigned below and have to read
    // as zero.
    std::memset(g, 0, 18 * 4);
    g[0] = 16;
    g[1] = 16;
    g[2] = isMidOr14(t) ? 8191 : 2047;
    g[3] = 0xFFFF;
    // Type 14 gets 0x8000 here although it shares the larger value of word 2 with types 4-12.
    g[5] = isLater(t) ? 0xFFFF : 0x8000;
    g[6] = 0x4000;
    g[7] = 6;
    g[10] = 4;
}

void fillSurfaceCaps(uint32_t* g, uint32_t t) {
    // Has to precede the assignments, which set only part of the 128 words.
    std::memset(g, 0, 128 * 4);
    g[0] = g[1] = 2048;
    g[2] = g[3] = 1;
    g[4] = (t == 14 || t == 15) ? 0 : 1;
    g[6] = 1;
    g[7] = (t == 1 || t == 14 || t == 15) ? 0 : 1;
    g[10] = g[11] = g[12] = 1;
    // Per-format capabilities are copied from the format table, so a change to a format's
    // abilities is made there and not here.
    for (uint32_t i = 0; i < OBEL_FORMAT_COUNT; ++i)
        g[HWL_CAPS_SURFACE_FORMAT_FIELD + i] = hwlObelFormatTable[i].capabilities;
    constexpr uint32_t kTail[] = {0, 32, 16, 1, 0, 32, 1, 32};  // fields 103-110
    // Eight words fill fields 103-110 exactly. A ninth would land in field 111, which the next
    // line overwrites.
    std::memcpy(g + 103, kTail, sizeof kTail);
    g[111] = g[112] = 2048;
    for (uint32_t i = 114; i <= 117; ++i) g[i] = 1;
    g[119] = 1;
    // The last three words exclude different types: type 14 gets 0, 1, 1, types 1 and 15 get 1, 0,
    // 1, and type 5 gets 1, 1, 0.
    g[125] = t == 14 ? 0 : 1;
    g[126] = (t == 1 || t == 15) ? 0 : 1;
    g[127] = inRange(t, 4, 8) ? 0 : 1;
}

// The words of the render-state, texture and vertex-program groups that the set-up itself decides; the
// groups' own fillers write the rest.
void fillLaterCaps(HwlCaps* caps, uint32_t t) {
    // This runs after the groups' own fillers, and a word whose condition fails keeps what they
    // stored. Called before them, its values could be overwritten.
    const bool later = isLater(t);
    if (t == 1 || isMidOr14(t)) caps->renderState[4] = 255;
    if (isMidOr14(t)) caps->renderState[7] = 1;
    // Type 14 gets 1 and type 15 gets 0; other types keep the filler's value.
    if (t == 14 || t == 15) caps->renderState[15] = t == 14 ? 1 : 0;
    if (t == 14) caps->renderState[18] = caps->renderState[19] = 4096;

    if (later) {
        caps->texture[1] = caps->texture[2] = 4096;
        caps->texture[4] = 0x20000;
        caps->texture[6] = 0;
        caps->texture[14] = 1;
    }
    if (t == 1 || isMidOr14(t)) caps->texture[10] = 3;
    // The same test as for word 10 with type 15 added, so type 15 gets words 11 and 12 but keeps
    // the filler's word 10.
    if (t == 1 || isMidOr14(t) || t == 15) {
        caps->texture[11] = 7;
        caps->texture[12] = kFloat1_96875;
    }
    if (isMidOr14(t)) caps->texture[13] = 1;

    if (later) caps->vertexProgram[2] = 1024;
    if (t == 14 || t == 15) {
        caps->vertexProgram[7] = t == 15 ? 1 : 0;
        caps->vertexProgram[10] = 0;
    }
    // Types 9-12 get 3, while 4-8, 14 and 15 get 2. Type 1 is not covered and keeps the filler's
    // value.
    if (isMidOr14(t) || t == 15) caps->vertexProgram[8] = later ? 3 : 2;
}

// --- Draws, blend and alpha setters, textures, vertex and compute programs, counters ---

void fillBlendEntries(HwlRenderStateFuncs& t, uint32_t chipType) {
    const bool later = isLater(chipType);
    t.hwlSetAlphaFunc = later ? hwlObelSetAlphaFuncB : hwlObelSetAlphaFunc;
    t.hwlSetAaMask = hwlObelSetAaMask;
    t.hwlSetBlendEquation = later ? hwlObelSetBlendEquationB : hwlObelSetBlendEquation;
    t.hwlSetBlendFunc = later ? hwlObelSetBlendFuncB : hwlObelSetBlendFunc;
    // The second form belongs to type 11 alone, unlike the other setters here, which change for
    // the whole 9-12 range.
    t.hwlSetColorWriteMask = chipType == 11 ? hwlObelSetColorWriteMaskB : hwlObelSetColorWriteMask;
    t.hwlRenderState13 = later ? hwlObelSetReg1394EnableB : hwlObelSetReg1394Enable;
    // The choice of blend table comes from the active configuration and is not written through
    // `t`. Each fill makes this call, including the scratch one in hwlObelFillComplete, so the
    // configuration has to be readable by then.
    hwlObelSelectBlendTable(gslActiveConfig.alphaDepthExtraChecks() != 0);
}

void fillProgramsAndCounters(HwlFuncTable* table, uint32_t chipType, HwlCaps* caps, const void* chipConfig) {
    // The counter-block list is built by the selection's fill (hwlObelSelectFill) into the adaptor's
    // record, which frees it at close, not on every scratch fill.
    hwlObelFillCounterFuncs(&table->counter);
    // A null identity counts as revision 0, which lets hwlObelFillComplete run without a chip.
    // Otherwise the pointer has to be a HwlChipIdentity.
    const uint32_t revision = chipConfig ? static_cast<const HwlChipIdentity*>(chipConfig)->chipRevision : 0;
    hwlObelFillDrawPair(&table->draw, chipType, revision);
    fillBlendEntries(table->renderState, chipType);
    hwlObelFillTextureFuncs(caps->texture, &table->texture, chipType);
    hwlObelFillVertexProgramFuncs(caps->vertexProgram, &table->vertexProgram, chipType);
    hwlObelFillComputeProgramFuncs(caps->computeProgram, &table->computeProgram);
}

}  // namespace

uint32_t hwlObelMissingEntries(const HwlFuncTable* table, uint32_t* out, uint32_t room) {
    return hwlMissingEntries(table, kObelFilledEntries, out, room);
}

// The table and the capability words are filled together, because several group fillers write
// both. The result is 1 only if no expected entry is missing. That check comes last, so on 0 both
// structures have already been written to.
uint32_t hwlObelFillTable(HwlFuncTable* table, uint32_t chipType, HwlCaps* caps, const void* chipConfig) {
    fillDeviceFuncs(table->device);
    caps->header[0] = caps->header[1] = 0;
    fillCmdBufFuncs(table->cmdBuf, caps->cmdBuf, chipType);
    hwlObelFillSurfaceEntries(table, chipType);
    caps->frameBuffer[0] = 4;
    // Splits at type 8 with no upper limit, so types 13-15 also get 2, unlike the tests built on
    // isLater.
    caps->frameBuffer[1] = chipType <= 8 ? 1 : 2;
    fillPixelProgramCaps(caps->pixelProgram, chipType);
    fillDrawCaps(caps->draw, chipType);
    fillSurfaceCaps(caps->surface, chipType);
    // Render state: the base sub-table, then the second forms of chip types 9-12.
    hwlObelFillRenderStateFuncs(caps->renderState, &table->renderState, chipType);
    if (isLater(chipType)) hwlObelTweakRenderStateFuncs(&table->renderState, caps->renderState);
    fillProgramsAndCounters(table, chipType, caps, chipConfig);
    // Has to follow the render-state, texture and vertex-program fillers, whose words it adjusts.
    fillLaterCaps(caps, chipType);
    caps->flag = 0;
    // A null list with room 0 asks for the number of missing entries alone.
    return hwlObelMissingEntries(table, nullptr, 0) == 0 ? 1 : 0;
}

uint32_t hwlObelSelectFill(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType, const void* chipIdentity,
                           uint32_t) {
    // A table with missing entries stops here, before a counter-block list is built that someone
    // would have to free.
    if (hwlObelFillTable(table, chipType, caps, chipIdentity) != 1) return 0;
    // The adaptor's own record takes the counter-block list (freed at its close); scratch fills of the
    // table alone make none.
    hwlObelBuildCounterBlocks(chipIdentity, caps, chipType);
    // Success is read from the list itself: a null pointer after the build makes the whole
    // selection fail.
    return caps->counterBlocks ? 1 : 0;
}

// Fills a zeroed scratch table and capability record, so an entry the fill skips stays null and is
// not hidden by old contents. It covers the one chip type CHIP_OBEL_A, so forms chosen for other
// types are not exercised.
bool hwlObelFillComplete() {
    HwlFuncTable table{};
    HwlCaps caps{};
    return hwlObelFillTable(&table, CHIP_OBEL_A, &caps, nullptr) == 1;
}
