// Shader constants and constant buffers of the IXAR-class program stages.
#include "hwl/ixar/program_consts.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "hwl/ixar/relocs.h"
#include "hwl/mem_surface_record.h"

namespace {

// Writes shader constants and constant-buffer resources into the command buffer attached to the
// context. The public entries are thin: each passes its stage's base offsets to a shared routine
// that opens a packet group, emits SET packets and closes the group. Constant buffers go through
// three steps in order: create sets the fixed resource words, describe adds the address, size and
// memory reference of a surface, and bind sends the result with relocations. An attached buffer is
// a precondition of the packet-writing entries, checked by assertion.
HwlCmdBuf* attachedBuffer(HwlContext* context) {
    assert(context && context->cmdBuf && "program entries write to the context's attached buffer");
    return context->cmdBuf;
}

// One SET packet of `words` values from `values` at register offset `offset`, inside the caller's group.
void emitRun(HwlCmdBuf* buf, uint32_t opcode, uint32_t offset, const uint32_t* values, uint32_t words) {
    // The caller must have made room already, since this checks the space only by assertion.
    // buf->size is in bytes, hence the division by 4. The header counts the offset word along with
    // the values.
    uint32_t* w = buf->write;
    assert(w + 2 + words <= buf->begin + buf->size / 4 && "constant packet fits the bound storage");
    w[0] = pm4Type3Header(opcode, words + 1);
    w[1] = offset;
    std::memcpy(w + 2, values, words * 4u);
    buf->write = w + 2 + words;
}

// ALU constants of either stage: one packet per 256 constants, each after making room for it, so that
// no packet runs past the storage however many constants a caller passes.
void setAluConsts(HwlContext* context, uint32_t base, uint32_t first, uint32_t count, const uint32_t* values) {
    // A constant is four words, or 16 bytes, and offsets count words. For the vertex stage, 300
    // constants from first = 10 become 256 at offset 1024 + 40 = 1064 and 44 at offset 2088. A
    // count of zero opens and closes the group without a packet.
    HwlCmdBuf* buf = attachedBuffer(context);
    hwlCmdBufOpenGroup(buf);
    while (count > 0) {
        const uint32_t n = count < HWL_ALU_CONSTS_PER_PACKET ? count : HWL_ALU_CONSTS_PER_PACKET;
        hwlCmdBufReserve(buf, n * 16);
        emitRun(buf, PM4_SET_ALU_CONST, 4 * first + base, values, 4 * n);
        first += n;
        values += 4 * n;
        count -= n;
    }
    hwlCmdBufCloseGroup(buf);
}

void setLoopConsts(HwlContext* context, uint32_t base, uint32_t first, uint32_t count, const uint32_t* values) {
    HwlCmdBuf* buf = attachedBuffer(context);
    hwlCmdBufOpenGroup(buf);
    // A single packet fits the hold-back of a group opened before the limit; longer runs make room.
    const bool chunked = count > HWL_LOOP_CONSTS_PER_PACKET;
    while (count > 0) {
        const uint32_t n = count < HWL_LOOP_CONSTS_PER_PACKET ? count : HWL_LOOP_CONSTS_PER_PACKET;
        if (chunked) hwlCmdBufReserve(buf, n * 4);
        emitRun(buf, PM4_SET_LOOP_CONST, first + base, values, n);
        first += n;
        values += n;
        count -= n;
    }
    hwlCmdBufCloseGroup(buf);
}

// Replaces the stage's whole 32-bit word, so the caller passes the state of all its boolean
// constants, not just the changed ones.
void setBoolConsts(HwlContext* context, uint32_t word, uint32_t bits) {
    HwlCmdBuf* buf = attachedBuffer(context);
    hwlCmdBufOpenGroup(buf);
    hwlEmitSetReg(buf, PM4_SET_BOOL_CONST, word, bits);
    hwlCmdBufCloseGroup(buf);
}

// Bases to which the slot number is added. Compute slot 2 uses resource 290, cache register 0x262
// and size register 0x62.
struct ConstBufStage {
    uint32_t resourceBase;
    uint32_t cacheBase;
    uint32_t sizeBase;
    uint32_t cacheKind;  // relocation kind of the cache-base address
};
constexpr uint32_t kConstBufResourceKind = 0x30;
constexpr ConstBufStage kPsConstBufs{128, 0x250, 0x50, 0x2C};
constexpr ConstBufStage kCsConstBufs{288, 0x260, 0x60, 0x2A};

void bindConstBufs(HwlContext* context, const ConstBufStage& stage, uint32_t mask, void* const* records) {
    HwlCmdBuf* buf = attachedBuffer(context);
    hwlCmdBufOpenGroup(buf);
    // Only the named buffers are visited, lowest slot first.
    for (uint32_t bits = mask; bits != 0; bits &= bits - 1) {
        // The records array is indexed by slot, not by position among the set bits: mask 0b101
        // reads records[0] and records[2] and never looks at records[1]. The loop condition keeps
        // zero away from __builtin_ctz, whose result is undefined for it.
        const uint32_t i = static_cast<uint32_t>(__builtin_ctz(bits));
        const auto* b = static_cast<const HwlConstBufRecord*>(records[i]);
        assert(b && "every constant buffer named by the mask has a record");
        const uint32_t memFlag = (b->memory.flags & 1) << 1;
        const uint32_t* r = b->resource;

        uint32_t* w = buf->write;
        w[0] = pm4Type3Header(PM4_SET_RESOURCE, 8);
        // Resources are seven words apart, so pixel slot 0 starts at offset 7 * 128 = 896 and
        // compute slot 0 at 7 * 288 = 2016.
        w[1] = 7 * (stage.resourceBase + i);
        w[2] = r[0];
        w[3] = r[1];
        w[4] = r[2];
        w[5] = r[3];
        // Words 4 and 5 are sent as zero whatever the record holds.
        w[6] = 0;
        w[7] = 0;
        w[8] = r[6];
        buf->write = w + 9;
        if (buf->relocBegin && b->memory.allocation != 0) {
            const uint32_t kindWord = hwlRelocKindWord(kConstBufResourceKind, i, RELOC_READ) | memFlag;
            // With wide relocations the address is patched in two places: the low 32 bits in
            // resource word 0, at w[2], and the high bits in the low byte of resource word 2, at
            // w[4]. RELOC_HAS_HIGH marks the first entry, and its companion follows directly.
            if (!buf->wideRelocs) {
                hwlCmdBufPutReloc(buf, kindWord, b->memory.allocation, r[0], &w[2]);
            } else {
                // The companion keeps the index: the high address bits sit in the resource's third word.
                hwlCmdBufPutReloc(buf, kindWord | RELOC_HAS_HIGH, b->memory.allocation, r[0], &w[2]);
                const uint32_t high = hwlRelocCompanionKind(kConstBufResourceKind);
                hwlCmdBufPutReloc(buf, hwlRelocKindWord(high, i, RELOC_READ) | memFlag, b->memory.allocation,
                                  r[2] & 0xFF, &w[4]);
            }
        }

        const uint32_t cacheAddress = static_cast<uint32_t>(hwlMemRefAddress(b->memory) >> 8);
        hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, stage.cacheBase + i, cacheAddress);
        // The register value is the last word hwlEmitSetReg wrote, so buf->write - 1 is the word
        // to patch. Another packet emitted in between would make the relocation point at the wrong
        // word.
        hwlCmdBufPutReloc(buf, hwlRelocKindWord(stage.cacheKind, 0, RELOC_READ) | memFlag, b->memory.allocation,
                          r[0], buf->write - 1);
        // The size register counts 256-byte units: 4096 bytes give 16.
        hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, stage.sizeBase + i, r[1] >> 8);
    }
    hwlCmdBufCloseGroup(buf);
}

}  // namespace

void hwlPsSetAluConsts(HwlContext* context, uint32_t first, uint32_t count, const uint32_t* values) {
    setAluConsts(context, HWL_PS_ALU_CONST_BASE, first, count, values);
}
void hwlPsSetLoopConsts(HwlContext* context, uint32_t first, uint32_t count, const uint32_t* values) {
    setLoopConsts(context, HWL_PS_LOOP_CONST_BASE, first, count, values);
}
void hwlPsSetBoolConsts(HwlContext* context, uint32_t bits) { setBoolConsts(context, HWL_PS_BOOL_CONST_WORD, bits); }

void hwlVsSetAluConsts(HwlContext* context, uint32_t first, uint32_t count, const uint32_t* values) {
    setAluConsts(context, HWL_VS_ALU_CONST_BASE, first, count, values);
}
void hwlVsSetLoopConsts(HwlContext* context, uint32_t first, uint32_t count, const uint32_t* values) {
    setLoopConsts(context, HWL_VS_LOOP_CONST_BASE, first, count, values);
}
void hwlVsSetBoolConsts(HwlContext* context, uint32_t bits) { setBoolConsts(context, HWL_VS_BOOL_CONST_WORD, bits); }

// Address, size and memory reference stay zero until hwlPsConstBufDescribe fills them, so a new
// record has to be described before it is bound.
void* hwlPsConstBufCreate() {
    auto* b = static_cast<HwlConstBufRecord*>(std::calloc(1, sizeof(HwlConstBufRecord)));
    if (!b) return nullptr;
    b->resource[2] = (b->resource[2] & 0xFF) | HWL_CONST_BUF_WORD2;
    // Sets the low two bits to 01 and keeps the rest.
    b->resource[3] = (b->resource[3] & ~2u) | 1u;
    b->resource[6] |= HWL_CONST_BUF_WORD6;
    return b;
}

// Leaves resource words 2-6 alone, so a record can be described again for another surface without
// being created anew. Address and size are taken at this moment; a later change to the surface
// needs another describe.
uint32_t hwlPsConstBufDescribe(HwlContext*, const void* surface, void* record) {
    const auto* s = static_cast<const MemSurfaceRecord*>(surface);
    auto* b = static_cast<HwlConstBufRecord*>(record);
    b->resource[0] = static_cast<uint32_t>(hwlMemRefAddress(s->memory));
    b->resource[1] = hwlSurfaceByteSize(*s);
    b->memory = s->memory;
    return b->resource[0];
}

void hwlPsBindConstBufs(HwlContext* context, uint32_t mask, void* const* records) {
    bindConstBufs(context, kPsConstBufs, mask, records);
}
void hwlCsBindConstBufs(HwlContext* context, uint32_t mask, void* const* records) {
    bindConstBufs(context, kCsConstBufs, mask, records);
}
