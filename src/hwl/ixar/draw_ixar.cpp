// Draw packets of the IXAR-class variants. The forms share one body each; the options (leading
// events, line flags, colour operation) are template arguments so that each installed entry carries no
// run-time tests of its own.
#include "hwl/ixar/draw_ixar.h"

#include <algorithm>
#include <initializer_list>

#include "hwl/chip_identity.h"
#include "hwl/func_table.h"
#include "hwl/ixar/dummy_draws.h"
#include "hwl/ixar/layer_switches.h"
#include "hwl/ixar/pm4.h"
#include "hwl/ixar/relocs.h"

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr uint32_t kIndexRelocKind = 0x12;
constexpr uint32_t kInitiatorAuto = 2, kInitiatorAutoGs = 6;
constexpr uint32_t kInitiatorIndexed = 0, kInitiatorIndexedGs = 4;
constexpr uint32_t kEventsBeforeAuto[3] = {0xD, 0x21, 0xE};
constexpr uint32_t kDrawLevelBase = 4, kDrawLevelBaseGroup2 = 6;

constexpr uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
constexpr uint32_t hi32(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

HwlCmdBuf* attached(HwlContext* context) {
    assert(context->cmdBuf && "draw on a context without an attached buffer");
    return context->cmdBuf;
}

void put(HwlCmdBuf* buf, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) *buf->write++ = w;
}

void emitPredicate(HwlCmdBuf* buf, uint32_t mask, uint32_t covered) {
    put(buf, {pm4Type3Header(PM4_PRED_EXEC, 1), mask << 24 | covered});
}

// Geometry-block registers of a draw with the geometry option (one-register writes, not shadowed).
void emitGsRegisters(HwlCmdBuf* buf, uint32_t primitive, uint32_t kind) {
    const uint32_t* row = hwlIxarPrimGsTable[primitive][kind];
    hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, 0x284, 1);
    hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, 0x288, 16);
    for (uint32_t k = 0; k < 4; ++k) hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, 0x289 + k, row[k]);
    hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, 0x28E, row[4]);
    hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, 0x28D, 0);
    hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, 0x28F, 0);
}

// Bits 13-14 of 0x344 follow the primitive's line flag; written only when they change.
void emitLineFlags(HwlContext* context, uint32_t primitive) {
    const uint32_t old = hwlShadowContextReg(context, 0x344);
    const uint32_t want = hwlIxarPrimLineFlags[primitive] << 13;
    if ((old & 0x6000) != want) hwlEmitShadowedContextReg(context, 0x344, (old & ~0x6000u) | want);
}

struct AutoForm {
    bool events, lineFlags, colorOp, colorOpX;
};

template <AutoForm F>
void drawAuto(HwlContext* context, uint32_t primitive, uint32_t count, uint32_t geometryFlag, uint32_t instances) {
    if (primitive >= HWL_PRIM_TYPES) return;
    HwlCmdBuf* buf = attached(context);
    hwlCmdBufOpenGroup(buf);
    if constexpr (F.events)
        for (uint32_t e : kEventsBeforeAuto) put(buf, {pm4Type3Header(PM4_EVENT_WRITE, 1), e});
    const uint32_t initiator = geometryFlag ? kInitiatorAutoGs : kInitiatorAuto;
    if (geometryFlag) emitGsRegisters(buf, primitive, 2);
    if constexpr (F.lineFlags) emitLineFlags(context, primitive);
    if constexpr (F.colorOp) hwlIxar12EmitColorOpDraw(context, 1);
    if constexpr (F.colorOpX) hwlIxar3EmitColorOpDraw(context, 1);
    emitPredicate(buf, context->deviceMask, 10);
    hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, 0x256, hwlIxarPrimTypeCodes[primitive]);
    put(buf, {pm4Type3Header(PM4_INDEX_TYPE, 1), 1});
    put(buf, {pm4Type3Header(PM4_NUM_INSTANCES, 1), instances});
    put(buf, {pm4Type3Header(PM4_DRAW_INDEX_AUTO, 2), count, initiator});
    if constexpr (F.colorOp) hwlIxar12EmitColorOpDraw(context, 0);
    if constexpr (F.colorOpX) hwlIxar3EmitColorOpDraw(context, 0);
    hwlCmdBufCloseGroup(buf);
}

bool indexedArgsValid(const HwlMemRef* indexBuffer, uint32_t primitive, uint32_t indexSize, uint32_t drawCount,
                      const uint32_t* indexCounts, const uint32_t* byteOffsets) {
    return indexBuffer && primitive < HWL_PRIM_TYPES && (indexSize == 1 || indexSize == 2) && drawCount != 0 &&
           indexCounts && byteOffsets;
}

uint32_t dwordsLeft(const HwlCmdBuf* buf) {
    return buf->write < buf->limit ? static_cast<uint32_t>(buf->limit - buf->write) : 0;
}

// The state every indexed form writes before its draws.
template <bool Line>
void emitIndexedState(HwlContext* context, uint32_t primitive, uint32_t indexSize, uint32_t geometryFlag,
                      uint32_t instances) {
    HwlCmdBuf* buf = context->cmdBuf;
    if (geometryFlag) emitGsRegisters(buf, primitive, indexSize);
    if constexpr (Line) emitLineFlags(context, primitive);
    hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, 0x256, hwlIxarPrimTypeCodes[primitive]);
    put(buf, {pm4Type3Header(PM4_INDEX_TYPE, 1), indexSize == 2 ? 1u : 0u});
    put(buf, {pm4Type3Header(PM4_NUM_INSTANCES, 1), instances});
}

template <bool Line>
uint32_t drawIndexedAddress(HwlContext* context, const HwlMemRef* ib, uint64_t indexOffset, uint32_t primitive,
                            uint32_t indexSize, uint32_t n, const uint32_t* counts, const uint32_t* offsets,
                            uint32_t geometryFlag, uint32_t instances) {
    if (!indexedArgsValid(ib, primitive, indexSize, n, counts, offsets)) return 0;
    HwlCmdBuf* buf = attached(context);
    hwlCmdBufOpenGroup(buf);
    if (n > 1) {
        const uint32_t byDwords = dwordsLeft(buf) / 5 + 1;
        uint32_t byRelocs = 0x3FFFFFFF + 1;
        if (buf->relocBegin) {
            const uint32_t left =
                buf->relocWrite < buf->relocLimit ? static_cast<uint32_t>(buf->relocLimit - buf->relocWrite) : 0;
            byRelocs = left / (buf->wideRelocs ? 2 : 1) + 1;
        }
        n = std::min({n, byDwords, byRelocs});
    }
    emitIndexedState<Line>(context, primitive, indexSize, geometryFlag, instances);
    const uint32_t initiator = geometryFlag ? kInitiatorIndexedGs : kInitiatorIndexed;
    emitPredicate(buf, context->deviceMask, 5 * n);
    const uint32_t kindWord = hwlRelocKindWord(kIndexRelocKind, 0, RELOC_READ);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t a = ib->base + ib->offset + indexOffset + offsets[i];
        uint32_t* w = buf->write;
        put(buf, {pm4Type3Header(PM4_DRAW_INDEX, 4), lo32(a), hi32(a), counts[i], initiator});
        hwlCmdBufRelocPair(buf, ib->allocation, kindWord, lo32(a), w + 1, hi32(a), w + 2);
    }
    hwlCmdBufCloseGroup(buf);
    return n;
}

template <bool Line>
uint32_t drawIndexedBase(HwlContext* context, const HwlMemRef* ib, uint64_t indexOffset, uint32_t primitive,
                         uint32_t indexSize, uint32_t drawCount, const uint32_t* counts, const uint32_t* offsets,
                         uint32_t geometryFlag, uint32_t instances) {
    if (!indexedArgsValid(ib, primitive, indexSize, drawCount, counts, offsets)) return 0;
    HwlCmdBuf* buf = attached(context);
    uint32_t n = drawCount;
    if (n > 1) n = std::min(n, dwordsLeft(buf) / 4 + 1);
    const uint64_t alignMask = indexSize == 2 ? 3 : 1;
    const uint32_t shift = indexSize == 2 ? 2 : 1;
    for (uint32_t i = 0; i < n; ++i)
        if (((ib->offset + indexOffset + offsets[i]) & alignMask) != 0)
            return drawIndexedAddress<Line>(context, ib, indexOffset, primitive, indexSize, drawCount, counts,
                                            offsets, geometryFlag, instances);
    hwlCmdBufOpenGroup(buf);
    emitIndexedState<Line>(context, primitive, indexSize, geometryFlag, instances);
    // An index buffer without an allocation handle cannot be told from another one: its base is always
    // written.
    if (ib->allocation == 0 || ib->allocation != context->lastIndexBase) {
        uint32_t* w = buf->write;
        put(buf, {pm4Type3Header(PM4_INDEX_BASE, 2), lo32(ib->base), hi32(ib->base)});
        hwlCmdBufRelocPair(buf, ib->allocation, hwlRelocKindWord(kIndexRelocKind, 0, RELOC_READ), lo32(ib->base),
                           w + 1, hi32(ib->base), w + 2);
        context->lastIndexBase = ib->allocation;
    }
    const uint32_t initiator = geometryFlag ? kInitiatorIndexedGs : kInitiatorIndexed;
    emitPredicate(buf, context->deviceMask, 4 * n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t start = (ib->offset + indexOffset + offsets[i]) >> shift;
        put(buf, {pm4Type3Header(PM4_DRAW_INDEX_FROM_BASE, 3), lo32(start), counts[i], initiator});
    }
    hwlCmdBufCloseGroup(buf);
    return n;
}

}  // namespace

// Rows of kinds 1 and 2 of the primitive types that have them; every other row is all ones.
const uint32_t hwlIxarPrimGsTable[HWL_PRIM_TYPES][HWL_PRIM_GS_KINDS][HWL_PRIM_GS_WORDS] = {
#define ONES {kAllOnes, kAllOnes, kAllOnes, kAllOnes, kAllOnes}
    /* 0 */ {ONES, ONES, ONES},
    /* 1 */ {ONES, {0x1, 0x2, 0x2, 0x20203, 0x1000}, {0x1, 0x2, 0x2, 0x40403, 0x2101}},
    /* 2 */ {ONES, ONES, ONES},
    /* 3 */ {ONES, {0x1, 0x2, 0x1, 0x10203, 0x1000}, {0x1, 0x2, 0x1, 0x20403, 0x2101}},
    /* 4 */ {ONES, {0x2, 0x3, 0x3, 0x30307, 0x201000}, {0x2, 0x3, 0x3, 0x60607, 0x412101}},
    /* 5 */ {ONES, {0x2, 0x3, 0x1, 0x10307, 0x201000}, {0x2, 0x3, 0x1, 0x20607, 0x412101}},
    /* 6 */ {ONES, ONES, ONES},
    /* 7 */ {ONES, {0x8004, 0x4, 0x4, 0x4040F, 0x30201000}, {0x8004, 0x4, 0x4, 0x8080F, 0x61412101}},
    /* 8 */ {ONES, {0x18004, 0x4, 0x2, 0x2040F, 0x30201000}, {0x18004, 0x4, 0x2, 0x4080F, 0x61412101}},
    /* 9 */ {ONES, ONES, ONES},
    /* 10 */ {ONES, ONES, ONES},
    /* 11 */ {ONES, ONES, ONES},
#undef ONES
};

void hwlIxar12EmitColorOpDraw(HwlContext* context, uint32_t phase) {
    if (!context->fbSpecialOpPending) return;
    HwlCmdBuf* buf = context->cmdBuf;
    if (phase == 1) {
        hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, 0x10, 0x8000);
        hwlEmitShadowedContextReg(context, 0x202, hwlShadowContextReg(context, 0x202) | 0x70);
        return;
    }
    // Nine single-vertex draws with the colour operation 001, covered by one predicate.
    emitPredicate(buf, context->deviceMask, 75);
    hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, 0x256, 0);
    for (uint32_t i = 0; i < 9; ++i) {
        hwlEmitShadowedContextReg(context, 0x202, (hwlShadowContextReg(context, 0x202) & ~0x70u) | 0x10);
        put(buf, {pm4Type3Header(PM4_INDEX_TYPE, 1), 1});
        put(buf, {pm4Type3Header(PM4_DRAW_INDEX_AUTO, 2), 1, kInitiatorAuto});
    }
    context->fbSpecialOpPending = 0;
}

void hwlIxarDrawAuto(HwlContext* c, uint32_t p, uint32_t n, uint32_t g, uint32_t i) {
    drawAuto<AutoForm{false, false, false, false}>(c, p, n, g, i);
}
void hwlIxarDrawAutoLine(HwlContext* c, uint32_t p, uint32_t n, uint32_t g, uint32_t i) {
    drawAuto<AutoForm{false, true, false, false}>(c, p, n, g, i);
}
void hwlIxar12DrawAuto(HwlContext* c, uint32_t p, uint32_t n, uint32_t g, uint32_t i) {
    drawAuto<AutoForm{true, false, false, false}>(c, p, n, g, i);
}
void hwlIxar12DrawAutoLine(HwlContext* c, uint32_t p, uint32_t n, uint32_t g, uint32_t i) {
    drawAuto<AutoForm{true, true, false, false}>(c, p, n, g, i);
}
void hwlIxar12DrawAutoColorOp(HwlContext* c, uint32_t p, uint32_t n, uint32_t g, uint32_t i) {
    drawAuto<AutoForm{true, false, true, false}>(c, p, n, g, i);
}
void hwlIxar3DrawAutoColorOp(HwlContext* c, uint32_t p, uint32_t n, uint32_t g, uint32_t i) {
    drawAuto<AutoForm{false, false, false, true}>(c, p, n, g, i);
}

uint32_t hwlIxarDrawIndexedBase(HwlContext* c, const HwlMemRef* ib, uint64_t b, uint32_t p, uint32_t s, uint32_t n,
                                const uint32_t* counts, const uint32_t* offsets, uint32_t g, uint32_t i) {
    return drawIndexedBase<false>(c, ib, b, p, s, n, counts, offsets, g, i);
}
uint32_t hwlIxarDrawIndexedBaseLine(HwlContext* c, const HwlMemRef* ib, uint64_t b, uint32_t p, uint32_t s,
                                    uint32_t n, const uint32_t* counts, const uint32_t* offsets, uint32_t g,
                                    uint32_t i) {
    return drawIndexedBase<true>(c, ib, b, p, s, n, counts, offsets, g, i);
}
uint32_t hwlIxarDrawIndexedAddress(HwlContext* c, const HwlMemRef* ib, uint64_t b, uint32_t p, uint32_t s,
                                   uint32_t n, const uint32_t* counts, const uint32_t* offsets, uint32_t g,
                                   uint32_t i) {
    return drawIndexedAddress<false>(c, ib, b, p, s, n, counts, offsets, g, i);
}
uint32_t hwlIxarDrawIndexedAddressLine(HwlContext* c, const HwlMemRef* ib, uint64_t b, uint32_t p, uint32_t s,
                                       uint32_t n, const uint32_t* counts, const uint32_t* offsets, uint32_t g,
                                       uint32_t i) {
    return drawIndexedAddress<true>(c, ib, b, p, s, n, counts, offsets, g, i);
}

void hwlIxarPickDrawForms(HwlDrawFuncs* f, const void* chipIdentity, bool variantY) {
    const auto* id = static_cast<const HwlChipIdentity*>(chipIdentity);
    const uint32_t level = id ? id->privateAdapterWord : 0;
    const bool line = hwlSwitchDrawPicker == 1;
    if (variantY)
        f->hwlDrawAuto = line ? hwlIxar12DrawAutoLine : hwlIxar12DrawAuto;
    else
        f->hwlDrawAuto = line ? hwlIxarDrawAutoLine : hwlIxarDrawAuto;
    if (level >= kDrawLevelBase)
        f->hwlDrawIndexed = line ? hwlIxarDrawIndexedBaseLine : hwlIxarDrawIndexedBase;
    else
        f->hwlDrawIndexed = line ? hwlIxarDrawIndexedAddressLine : hwlIxarDrawIndexedAddress;
}

void hwlIxar3TuneDrawFuncs(HwlDrawFuncs* f) {
    f->hwlDrawAuto = hwlFlagRev1 ? hwlIxar3DrawAutoColorOp : hwlIxarDrawAuto;
    f->hwlDrawIndexed = hwlIxarDrawIndexedAddress;
}

void hwlIxar2TuneDrawFuncs(HwlDrawFuncs* f, const void* chipIdentity) {
    const auto* id = static_cast<const HwlChipIdentity*>(chipIdentity);
    const uint32_t level = id ? id->privateAdapterWord : 0;
    f->hwlDrawAuto = hwlFlagRev1 ? hwlIxar12DrawAutoColorOp : hwlIxar12DrawAuto;
    f->hwlDrawIndexed = level >= kDrawLevelBaseGroup2 ? hwlIxarDrawIndexedBase : hwlIxarDrawIndexedAddress;
}
