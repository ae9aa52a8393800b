// The OBEL-class render-state sub-table fill, its chip types 9-12 tweak, and the shared pieces of the
// register-write protocol: register runs, predicated singles and patch placeholders.
#include "hwl/obel/render_state.h"

#include <cstring>

#include "hwl/obel/cmd_buf_entries.h"
#include "hwl/obel/render_setters.h"
#include "hwl/shared_routines.h"

namespace {

// Fills the render-state entries of the function table with their 26 capability words, and holds
// the shared code that setters use to append register writes to a command buffer. The tweak
// overwrites some entries and words of the fill, so it must run after it: the fill clears the
// capability words first. The write helpers store at buf->write and move it on without testing for
// room. A placeholder takes two calls: one writes it with a provisional header and records
// positions, the other sets its final size once the guarded word count is known.
constexpr uint32_t kFloat8191 = 0x45FFF800;
constexpr uint32_t kFloat8192 = 0x46000000;
// The capability words are integers, so floats are stored as their IEEE bit patterns: 0x44B40000
// has exponent 137 - 127 = 10 and mantissa 1.40625, which gives 1440.
constexpr uint32_t kFloat1440 = 0x44B40000;
constexpr uint32_t kFloat4021 = 0x457B5000;
constexpr uint32_t kFloat3000 = 0x453B8000;
constexpr uint32_t kFloat6000 = 0x45BB8000;

bool isLater(uint32_t t) { return t >= 9 && t <= 12; }

// Stores a dword index from buf->begin, with obelWords[1] as the list's capacity and obelWords[2]
// as its count. When the list is full the position is dropped and the count stays at the capacity,
// which the stream walk reads as a list that may be incomplete.
void appendPatchPosition(HwlCmdBuf* buf, const uint32_t* at) {
    uint32_t* list = hwlObelMarkerList(buf);
    if (list && buf->obelWords[2] < buf->obelWords[1]) list[buf->obelWords[2]++] = static_cast<uint32_t>(at - buf->begin);
}

}  // namespace

void hwlObelFillRenderStateFuncs(uint32_t* caps, HwlRenderStateFuncs* t, uint32_t chipType) {
    const bool later = isLater(chipType);
    // Words not stored below, such as 2, 4 and 10, have to read as 0.
    std::memset(caps, 0, 26 * 4);
    caps[0] = 15;
    caps[1] = 4;
    caps[3] = 6;
    caps[5] = 1;
    caps[11] = 8;
    caps[12] = 12;
    caps[15] = 1;
    caps[16] = kFloat8191;
    caps[17] = kFloat8192;
    caps[18] = caps[19] = 2048;
    caps[20] = 1;
    caps[21] = later ? kFloat3000 : kFloat1440;
    caps[22] = later ? kFloat6000 : kFloat4021;
    caps[25] = 1;

    // Entries 0, 1, 5, 6, 7 and 13 (alpha function, blend and colour-mask setters) are installed by the
    // master fill from the blend setters.
    t->hwlEnableAlphaTest = hwlObelEnableAlphaTest;
    t->hwlSetBlendColor = hwlObelSetBlendColor;
    t->hwlEnableBlend = hwlObelEnableBlend;
    t->hwlSetCullFace = hwlObelSetCullFace;
    t->hwlSetDepthFunc = hwlObelSetDepthFunc;
    t->hwlEnableDepthWrite = hwlObelEnableDepthWrite;
    t->hwlEnableDepthTest = hwlObelEnableDepthTest;
    t->hwlSetShaderDepthControl = hwlObelSetShaderDepthControl;
    t->hwlRenderState14 = hwlObelSelectClearWord;
    t->hwlSetFrontFace = hwlObelSetFrontFace;
    t->hwlRenderState16 = hwlObelSetReg13C7Mode;
    t->hwlRenderState17 = hwlObelSetLineMode;
    t->hwlEnableLineStipple = hwlNop2;
    t->hwlSetLineStipple = hwlObelSetLineStipple;
    t->hwlSetLineStippleMode = hwlObelSetLineStippleMode;
    t->hwlRenderState21 = hwlObelSetTexCoordRange;
    t->hwlSetLineWidth = hwlObelSetLineWidth;
    t->hwlSetLogicOp = hwlObelSetLogicOp;
    t->hwlSetMultisampleMode = hwlObelSetMultisampleMode;
    t->hwlSetPointSize = hwlObelSetPointSize;
    t->hwlSetPointSizeMax = hwlObelSetPointSizeMax;
    t->hwlSetPointSizeMin = hwlObelSetPointSizeMin;
    t->hwlRenderState28 = hwlObelSetPointCoordRanges;
    t->hwlSetPolygonMode = hwlObelSetPolygonMode;
    t->hwlSetPolygonOffset = hwlObelSetPolygonOffset;
    t->hwlSetPolygonOffsetEnable = hwlObelSetPolygonOffsetEnable;
    t->hwlSetAlphaToMask = hwlObelSetAlphaToMask;
    t->hwlSetSampleCoverage = hwlObelSetSampleCoverage;
    t->hwlSetSampleMask = hwlObelSetSampleMask;
    t->hwlSetScissors = hwlObelSetScissors;
    t->hwlSetShadeModel = hwlObelSetShadeModel;
    t->hwlSetStencilFunc = hwlObelSetStencilFunc;
    t->hwlSetStencilWriteMask = hwlObelSetStencilWriteMask;
    t->hwlSetStencilOp = hwlObelSetStencilOp;
    t->hwlEnableStencilTest = hwlObelEnableStencilTest;
    t->hwlSetClipPlane = hwlObelSetClipPlane;
    t->hwlSetClipPlaneEnable = hwlObelSetClipPlaneEnable;
    t->hwlSetViewports = hwlObelSetViewports;
    t->hwlRenderState44 = hwlObelLoadReg1044Table;
    t->hwlQueryGetResultSize = hwlObelQueryGetResultSize;
    t->hwlQueryCreate = hwlQueryCreate;
    t->hwlQueryDestroy = hwlFreeBlock;
    t->hwlQueryBegin = hwlObelQueryBegin;
    t->hwlQueryEnd = hwlObelQueryEnd;
    t->hwlQueryGetResult = hwlObelQueryGetResult;
    t->hwlSyncGetBufferSize = hwlObelSyncGetBufferSize;
    t->hwlRenderState52 = hwlObelSetContextParam0;
    t->hwlSetSamplePositions = hwlObelSetSamplePositions;
    t->hwlSetCtxReg8C = hwlObelSetCtxReg8C;
    // Does nothing in the base fill; the tweak for chip types 9-12 puts a real function here.
    t->hwlRenderState55 = hwlNop1;
    t->hwlSetCtxReg302 = hwlObelSetCtxReg302;
    t->hwlSetConfigReg301 = hwlNop3;
    // Null, not a no-op like its neighbours, so this entry cannot be called without a test while
    // it holds this value.
    t->hwlSetConfigReg300Bit2 = nullptr;
    t->hwlSetColorControlBit3 = hwlNop2;
    t->hwlSetCtxRegs285 = hwlNop4;
    t->hwlSetShaderResourceSplit = hwlNop2;
}

void hwlObelTweakRenderStateFuncs(HwlRenderStateFuncs* t, uint32_t* caps) {
    caps[10] = 1;
    caps[11] = 10;
    caps[18] = caps[19] = 4096;
    t->hwlSetBlendColor = hwlObelSetBlendColorB;
    t->hwlSetShadeModel = hwlObelSetShadeModelB;
    t->hwlRenderState55 = hwlObelRefreshPixelControl;
}

// Takes 1 + n dwords. n must be at least 1, because the type-0 header stores the count minus 1.
void hwlObelPutRegs(HwlCmdBuf* buf, uint32_t reg, const uint32_t* values, uint32_t n, bool oneReg) {
    buf->write[0] = obelType0Header(reg, n, oneReg);
    std::memcpy(buf->write + 1, values, n * 4);
    buf->write += 1 + n;
}

void hwlObelPutPredicatedReg(HwlCmdBuf* buf, uint32_t mask, uint32_t reg, uint32_t value) {
    uint32_t* w = buf->write;
    w[0] = OBEL_PRED_HEADER;
    // The shift keeps only the low 8 bits of the mask: mask 3 gives 0x03000002.
    w[1] = mask << 24 | 2;
    w[2] = reg;
    w[3] = value;
    buf->write = w + 4;
}

void hwlObelWriteShadowedField(ObelContext* c, uint32_t reg, uint32_t mask, uint32_t bits) {
    HwlCmdBuf* buf = hwlObelOpen(c);
    // The stream gets the whole register, so the shadow must be updated first to keep the other
    // fields. With shadow 0xF0, mask 0x0F and bits 0x35, both shadow and stream get 0xF5.
    hwlObelPutReg(buf, reg, hwlObelUpdateShadow(c, reg, mask, bits));
    hwlObelClose(buf);
}

uint32_t* hwlObelPutPlaceholder(HwlCmdBuf* buf, uint32_t marker, uint32_t index, const uint32_t* item,
                                uint32_t itemWords) {
    uint32_t* p = buf->write;
    // The provisional count covers marker, size, index and item, so the stream can be parsed
    // before the placeholder is finished.
    p[0] = pm4Type3Header(OBEL_PM4_NOP, 3 + itemWords);
    p[1] = marker;
    p[2] = 0;
    p[3] = index;
    std::memcpy(p + 4, item, itemWords * 4);
    buf->write = p + 4 + itemWords;
    appendPatchPosition(buf, p);
    // buf->write has already moved on, so this records where the guarded write will start.
    appendPatchPosition(buf, buf->write);
    return p;
}

void hwlObelFinishPlaceholder(uint32_t* placeholder, uint32_t bodyWords, uint32_t guardedWords, uint32_t index) {
    // The size counts the whole group with its header word. With a body of 23 and 3 guarded words
    // it is 27; the NOP then covers 23 words for item 0 and 26 for later items.
    placeholder[2] = 1 + bodyWords + guardedWords;
    placeholder[0] = pm4Type3Header(OBEL_PM4_NOP, bodyWords + (index == 0 ? 0 : guardedWords));
}
