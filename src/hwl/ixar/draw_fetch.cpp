// Vertex-fetch state of the IXAR-class variants and the draw sub-table fillers.
#include "hwl/ixar/draw_fetch.h"

#include <cstdlib>
#include <cstring>

#include "hwl/func_table.h"
#include "hwl/ixar/draw_ixar.h"
#include "hwl/ixar/pm4.h"
#include "hwl/ixar/relocs.h"

namespace {

constexpr uint32_t kFetchRelocKind = 0x25;
constexpr uint32_t kVertexRelocKind = 0x30;
constexpr uint32_t kVertexResourceFirst = 320;
constexpr uint32_t kStreamDataFormat = 35;
constexpr uint32_t kDrawCaps[18] = {16, 16, 8191, 0xFFFFFF, 0, 0xFFFFFF, 0xFFFFFF, 6, 4, 4, 4, 1, 1, 1, 1, 0, 1, 1};

HwlCmdBuf* attached(HwlContext* context) {
    assert(context->cmdBuf && "vertex-fetch entry on a context without an attached buffer");
    return context->cmdBuf;
}

const uint32_t* unit(const uint32_t* program, uint32_t index) { return program + HWL_FETCH_UNIT_WORDS * index; }

// One vertex-buffer resource, inside the caller's group.
void emitVertexBuffer(HwlContext* context, const HwlVertexStream& s, uint32_t slot) {
    assert(slot < HWL_FETCH_SLOTS && "vertex-buffer slots are 0-31");
    HwlCmdBuf* buf = context->cmdBuf;
    HwlMemRef at = s.memory;
    at.offset += s.offset;
    const uint64_t address = hwlMemRefAddress(at);
    const uint32_t word2 = (context->slotWords[slot] & ~0xFFu) | (static_cast<uint32_t>(address >> 32) & 0xFF);
    uint32_t* w = buf->write;
    w[0] = pm4Type3Header(PM4_SET_RESOURCE, 8);
    w[1] = 7 * (kVertexResourceFirst + slot);  // the fetch stage's resources start at 320
    w[2] = static_cast<uint32_t>(address);
    w[3] = s.size;
    w[4] = word2;
    w[5] = 1;
    w[6] = 0;
    w[7] = 0;
    w[8] = 0xC0000000u;
    buf->write = w + 9;
    hwlCmdBufRelocate(buf, at, hwlRelocKindWord(kVertexRelocKind, slot, RELOC_READ), w + 2, w + 4,
                      context->slotWords[slot] & ~0xFFu);
}

void fillCommon(HwlDrawFuncs* f, HwlCaps* caps) {
    f->hwlFetchCreate = hwlIxarFetchCreate;
    f->hwlFetchDestroy = hwlFreeBlock;
    f->hwlFetchGetType = hwlIxarFetchGetType;
    f->hwlDrawReserved3 = hwlNop2;
    f->hwlFetchBind = hwlIxarFetchBind;
    f->hwlSetIndexBounds = hwlIxarSetIndexBounds;
    f->hwlSetVertexBuffers = hwlIxarSetVertexBuffers;
    f->hwlSetVertexBuffer = hwlIxarSetVertexBuffer;
    f->hwlSetBaseVertex = hwlIxarSetBaseVertex;
    f->hwlSetCtxReg103 = hwlIxarSetCtxReg103;
    f->hwlEnablePrimitiveRestart = hwlIxarEnablePrimitiveRestart;
    std::memcpy(caps->draw, kDrawCaps, sizeof kDrawCaps);
}

}  // namespace

void* hwlIxarFetchCreate(const void* program, void* codeBuffer, uint32_t* slotCount) {
    const auto* p = static_cast<const uint32_t*>(program);
    HwlFetchProgramHeader h;
    std::memcpy(&h, p, sizeof h);
    if (h.slotCount > HWL_FETCH_SLOTS) return nullptr;
    auto* r = static_cast<HwlFetchRecord*>(std::calloc(1, sizeof(HwlFetchRecord)));
    if (!r) return nullptr;
    std::memcpy(r->regs, unit(p, h.registerUnit), sizeof r->regs);
    r->slotCount = h.slotCount;
    for (uint32_t i = 0; i < h.slotCount; ++i) r->stride[i] = unit(p, h.slotUnit + i)[1];
    if (codeBuffer && h.codeBytes) std::memcpy(codeBuffer, unit(p, h.codeUnit), h.codeBytes);
    if (slotCount) *slotCount = h.slotCount;
    return r;
}

uint32_t hwlIxarFetchGetType(const void* record, uint32_t* kind) {
    const uint32_t k = record ? *static_cast<const uint32_t*>(record) : 0;
    if (kind) *kind = k;
    return k;
}

void hwlIxarFetchBind(HwlContext* context, void* record, const HwlMemRef* code) {
    auto* r = static_cast<HwlFetchRecord*>(record);
    assert(r && code && "fetch bind names a record and its code");
    HwlCmdBuf* buf = attached(context);
    hwlCmdBufOpenGroup(buf);
    r->regs[0] = static_cast<uint32_t>(hwlMemRefAddress(*code) >> 8);
    hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, 0x237, 0);
    uint32_t* w = buf->write;
    w[0] = pm4Type3Header(PM4_SET_CONTEXT_REG, 6);
    w[1] = 0x225;
    w[2] = r->regs[0];
    w[3] = r->regs[1];
    w[4] = r->regs[2];
    w[5] = r->regs[3];
    w[6] = 0;
    buf->write = w + 7;
    hwlCmdBufPutReloc(buf, hwlRelocKindWord(kFetchRelocKind, 0, RELOC_READ) | (code->flags & 1) << 1,
                      code->allocation, static_cast<uint32_t>(code->offset), w + 2);
    // The fetch words take the element format from the resource (they have no format fields of
    // their own), so the template carries the data format of every stream the runtime binds: four
    // 32-bit floats a vertex (format 35). A template without one (format 0, no components) would
    // fetch nothing.
    for (uint32_t i = 0; i < r->slotCount && i < HWL_FETCH_SLOTS; ++i)
        context->slotWords[i] = (context->slotWords[i] & ~0x3F7FF00u) | (r->stride[i] & 0x7FF) << 8 | kStreamDataFormat << 20;
    hwlCmdBufCloseGroup(buf);
}

void hwlIxarSetIndexBounds(HwlContext* context, uint32_t minIndex, uint32_t maxIndex) {
    HwlCmdBuf* buf = attached(context);
    hwlCmdBufOpenGroup(buf);
    uint32_t* w = buf->write;
    w[0] = pm4Type3Header(PM4_SET_CONTEXT_REG, 3);
    w[1] = 0x100;
    w[2] = maxIndex;
    w[3] = minIndex;
    buf->write = w + 4;
    hwlCmdBufCloseGroup(buf);
}

void hwlIxarSetVertexBuffers(HwlContext* context, const void* streamSet) {
    const auto* set = static_cast<const HwlVertexStreamSet*>(streamSet);
    if (!set || set->count == 0) return;
    const uint32_t n = set->count < HWL_FETCH_SLOTS ? set->count : HWL_FETCH_SLOTS;
    HwlCmdBuf* buf = attached(context);
    hwlCmdBufOpenGroup(buf);
    for (uint32_t i = 0; i < n; ++i) emitVertexBuffer(context, set->streams[i], i);
    hwlCmdBufCloseGroup(buf);
}

void hwlIxarSetVertexBuffer(HwlContext* context, const void* stream, uint32_t slot) {
    if (!stream || slot >= HWL_FETCH_SLOTS) return;
    HwlCmdBuf* buf = attached(context);
    hwlCmdBufOpenGroup(buf);
    emitVertexBuffer(context, *static_cast<const HwlVertexStream*>(stream), slot);
    hwlCmdBufCloseGroup(buf);
}

void hwlIxarSetBaseVertex(HwlContext* context, uint32_t base) {
    HwlCmdBuf* buf = attached(context);
    hwlCmdBufOpenGroup(buf);
    hwlShadowWord(context, hwlRegCategoryTable[REG_CAT_CTL_CONST].base) = base;
    hwlEmitSetReg(buf, PM4_SET_CTL_CONST, 0, base);
    hwlCmdBufCloseGroup(buf);
}

void hwlIxarSetCtxReg103(HwlContext* context, uint32_t value) { hwlWriteShadowedContextReg(context, 0x103, value); }

void hwlIxarEnablePrimitiveRestart(HwlContext* context, uint32_t enable) {
    hwlWriteShadowedContextReg(context, 0x2A5, enable & 1);
}

void hwlIxar3FillDrawFuncs(HwlDrawFuncs* f, HwlCaps* caps, const void* chipIdentity) {
    fillCommon(f, caps);
    hwlIxarPickDrawForms(f, chipIdentity, false);
}

void hwlIxar12FillDrawFuncs(HwlDrawFuncs* f, HwlCaps* caps, const void* chipIdentity) {
    fillCommon(f, caps);
    hwlIxarPickDrawForms(f, chipIdentity, true);
}
