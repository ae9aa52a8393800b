// Vertex programs of the IXAR-class variants: record creation, semantic map, 0x1B5, binds and fillers.
#include "hwl/ixar/program_vertex.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "hwl/ixar/program_consts.h"
#include "hwl/ixar/program_pixel.h"
#include "hwl/program_hw_info.h"

namespace {

constexpr uint32_t kVsStartRelocKind = 0x23;
constexpr uint8_t kOutputEmpty = 0, kOutputPointSize = 1, kOutputFog = 4;

// Record differs between the variants only in the length of outputIds, whose size sets how many
// output positions are accepted (48 or 80). The code goes straight into codeBuffer, which must
// hold codeSize bytes; the record keeps register words. A failed allocation returns before
// codeBuffer or *handBack is touched.
template <class Record>
void* vsCreate(const void* program, void* codeBuffer, uint32_t* handBack) {
    const auto* info = static_cast<const ProgramHwInfo*>(program);
    auto* r = static_cast<Record*>(std::calloc(1, sizeof(Record)));
    if (!r) return nullptr;
    if (info->codeSize) std::memcpy(codeBuffer, info->code, info->codeSize);

    r->start = HWL_PROGRAM_UNBOUND;
    r->resources = info->vsResource | 0x60000000;
    r->word234 = info->vs234;
    // Bits 1-5 take exportCount - 1 and bit 0 the per-component flag: 3 exports give 2 * 3 - 2 =
    // 4, or 5 with the flag. The compiled word's own low six bits are dropped first.
    r->outConfig = (info->vsExportConfig & ~0x3Fu) | ((2 * info->exportCount - 2) & 0x3E) |
                   (info->perComponent == 1 ? 1u : 0u);
    r->outControl = info->vsOutputControl;
    r->semanticCount = info->semanticCount;
    r->outputCount = info->outputCount;
    std::memset(r->outputIds, 0xFF, sizeof r->outputIds);

    constexpr uint32_t kPositions = sizeof r->outputIds;  // one byte per output position
    for (uint32_t i = 0; i < info->outputCount; ++i) {
        const ProgramHwOutput& out = info->outputs[i];
        if (out.kind == kOutputEmpty) continue;
        if (out.kind == kOutputPointSize) {
            r->outControl |= 0x210000;
        } else if (out.kind == kOutputFog) {
            // Fog gets no identifier byte: its position goes to bits 9-13 with bit 8 set, so
            // position 3 gives 0x700.
            r->outConfig = (r->outConfig & ~0x3F00u) | (out.position & 0x1Fu) << 9 | 1u << 8;
        } else if (out.position < kPositions) {
            // Any output outside its own register makes the bind write every identifier register; a
            // bind of the first (count + 3) / 4 would leave that output unnamed.
            if ((i >> 2) != (uint32_t{out.position} >> 2)) r->outputFlag = 1;
            // Position 6 lands in word 1, byte 2.
            auto* bytes = reinterpret_cast<uint8_t*>(&r->outputIds[out.position >> 2]);
            bytes[out.position & 3] = static_cast<uint8_t>(out.semanticHigh << 4 | out.kind);
        }
    }
    *handBack = info->handBack;
    return r;
}

// Starts from an empty map: low bytes go to 0xFF and mask bits to 1, then slots below count get
// their semantic and lose their mask bit, so count 3 leaves 0xFFFFFFF8. The upper 24 bits of a
// semantics word are kept. Nothing reaches the GPU until the record is bound.
template <class Record>
void setSemanticMap(void* record, const uint32_t* semantics, uint32_t count) {
    auto* r = static_cast<Record*>(record);
    if (count > HWL_VS_SEMANTICS) count = HWL_VS_SEMANTICS;
    r->semanticClearMask = 0xFFFFFFFF;
    for (uint32_t& s : r->semantics) s |= 0xFF;
    for (uint32_t i = 0; i < count; ++i) {
        r->semanticClearMask &= ~(1u << i);
        r->semantics[i] = (r->semantics[i] & ~0xFFu) | (semantics[i] & 0xFF);
        r->semanticFlag = i != semantics[i];
    }
}

// A run of n >= 1 context registers from `reg`, inside the caller's group.
void emitContextRun(HwlCmdBuf* buf, uint32_t reg, const uint32_t* values, uint32_t n) {
    uint32_t* w = buf->write;
    w[0] = pm4Type3Header(PM4_SET_CONTEXT_REG, n + 1);
    w[1] = reg;
    std::memcpy(w + 2, values, n * 4);
    buf->write = w + 2 + n;
}

template <bool VariantY, class Record>
void vsBind(HwlContext* c, void* record, const HwlMemRef* code) {
    HwlCmdBuf* buf = c->cmdBuf;
    assert(buf && record && code && "a vertex bind needs an attached buffer, a record and its code memory");
    auto* r = static_cast<Record*>(record);
    hwlCmdBufOpenGroup(buf);

    // Worked out anew at each bind, so the record follows its code memory. Dropping the low 8 bits
    // means the code must start on a 256-byte boundary: 0x12300 gives 0x123.
    r->start = static_cast<uint32_t>(hwlMemRefAddress(*code) >> 8);
    uint32_t* w = buf->write;
    w[0] = pm4Type3Header(PM4_SET_CONTEXT_REG, 6);
    // One run covers 0x216-0x21A, so the three registers between start and resources are zeroed on
    // the way. The relocation below names w[2], the word that holds the start address.
    w[1] = 0x216;
    w[2] = r->start;
    w[3] = w[4] = w[5] = 0;
    w[6] = r->resources;
    buf->write = w + 7;
    hwlCmdBufPutReloc(buf, hwlRelocKindWord(kVsStartRelocKind, 0, RELOC_READ) | (code->flags & 1) << 1,
                      code->allocation, r->start, &w[2]);

    hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, 0x1B1, r->outConfig);
    if (!VariantY) {
        hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, 0x207, r->outControl);
    } else {
        // A program that writes clip distances takes the place of the user clip planes.
        c->vsClipDistances = (r->outControl & 0xC00000) != 0;
        // Both registers go through the shadow because hwlIxar12SetClipPlaneEnable later edits
        // their low six bits from it. Without clip distances the context's saved enables go to
        // 0x204 and the low bits of 0x207 are cleared; with them 0x204 gets no planes and 0x207
        // keeps the record's bits.
        uint32_t planes = hwlShadowContextReg(c, 0x204) & ~0x3Fu;
        uint32_t control = r->outControl;
        if (!c->vsClipDistances) {
            planes |= c->clipPlaneEnables & 0x3F;
            control &= ~0x3Fu;
        }
        hwlEmitShadowedContextReg(c, 0x207, control);
        hwlEmitShadowedContextReg(c, 0x204, planes);
    }
    hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, 0x238, r->semanticClearMask);

    if (r->semanticFlag) {
        // Runs of 10, 10, 10 and 2 values, starting at 0xE0, 0xEA, 0xF4 and 0xFE.
        for (uint32_t first = 0; first < HWL_VS_SEMANTICS; first += 10) {
            const uint32_t n = first + 10 <= HWL_VS_SEMANTICS ? 10 : HWL_VS_SEMANTICS - first;
            emitContextRun(buf, 0xE0 + first, r->semantics + first, n);
        }
    } else {
        // A program that fetches nothing writes no semantics (a SET packet needs a value).
        const uint32_t n = r->semanticCount < HWL_VS_SEMANTICS ? r->semanticCount : HWL_VS_SEMANTICS;
        if (n) emitContextRun(buf, 0xE0, r->semantics, n);
    }

    if (r->outputFlag) {
        emitContextRun(buf, 0x185, r->outputIds, HWL_VS_OUTPUT_ID_REGS);
    } else {
        // Four identifiers fit in a register, so 5 outputs need (5 + 3) / 4 = 2 registers; with no
        // outputs nothing is sent.
        uint32_t k = (r->outputCount + 3) / 4;
        if (k > HWL_VS_OUTPUT_ID_REGS) k = HWL_VS_OUTPUT_ID_REGS;  // 0x185-0x18E are the identifier registers
        if (k) emitContextRun(buf, 0x185, r->outputIds, k);
    }

    hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, 0x234, r->word234);
    // The low byte of resources rounded up to a multiple of 4: 5 becomes 8, and 8 stays 8.
    c->vsGprCount = ((r->resources & 0xFF) + 3) & ~3u;
    hwlCmdBufCloseGroup(buf);
}

constexpr uint32_t kVertexLimits[15] = {1, 8, 0x7FFFFFFF, 128, 256, 0, 1, 0, 4, 1, 1, 0, 16, 1, 1};
static_assert(sizeof(kVertexLimits) == sizeof(HwlCaps::vertexProgram), "one word per vertex-program limit");

// Create, bind and semantic map are left to the callers, since they depend on the record type. The
// upload entry can be a no-op because vsCreate has already copied the code.
void fillCommon(HwlVertexProgramFuncs& f, HwlCaps* caps) {
    f.hwlVsGetCodeSize = hwlVsGetCodeSize;
    f.hwlVsSetAluConsts = hwlVsSetAluConsts;
    f.hwlVsUploadCode = hwlNop4;
    f.hwlVsSetReg1B5 = hwlVsSetReg1B5;
    f.hwlVs6 = hwlNop3;
    f.hwlVsDestroy = hwlFreeBlock;
    f.hwlVsReserved8 = hwlReturnZero1<uint32_t, HwlContext*>;
    f.hwlVsSetLoopConsts = hwlVsSetLoopConsts;
    f.hwlVsSetBoolConsts = hwlVsSetBoolConsts;
    f.hwlVs12 = hwlNop2;
    f.hwlVs13 = hwlNop2;
    std::memcpy(caps->vertexProgram, kVertexLimits, sizeof kVertexLimits);
}

}  // namespace

uint32_t hwlVsGetCodeSize(const void* program) { return static_cast<const ProgramHwInfo*>(program)->codeSize; }

void* hwlIxar3VsCreate(HwlContext*, const void* program, uint32_t, void* codeBuffer, uint32_t* handBack) {
    return vsCreate<HwlVertexProgramX>(program, codeBuffer, handBack);
}
void* hwlIxar12VsCreate(HwlContext*, const void* program, uint32_t, void* codeBuffer, uint32_t* handBack) {
    return vsCreate<HwlVertexProgramY>(program, codeBuffer, handBack);
}

// Bit 24 of value moves to bit 14, and bit 1 is set when the low 16 bits are not zero and bit 16
// is clear: 0x01000001 gives 0x4002, 0x00010001 gives 0. The other bits come from the shadow,
// which keeps bit 0 as hwlSetShadeModel left it.
void hwlVsSetReg1B5(HwlContext* context, const void*, uint32_t value) {
    uint32_t s = hwlShadowContextReg(context, 0x1B5);
    s = (s & ~0x4002u) | ((value >> 10) & 0x4000) | ((value & 0xFFFF) && !(value & 0x10000) ? 2u : 0u);
    hwlWriteShadowedContextReg(context, 0x1B5, s);
}

void hwlIxar3VsBind(HwlContext* context, void* record, uint32_t, const HwlMemRef* code) {
    vsBind<false, HwlVertexProgramX>(context, record, code);
}
void hwlIxar12VsBind(HwlContext* context, void* record, uint32_t, const HwlMemRef* code) {
    vsBind<true, HwlVertexProgramY>(context, record, code);
}

void hwlIxar3VsSetSemanticMap(void* record, const uint32_t* semantics, uint32_t count) {
    setSemanticMap<HwlVertexProgramX>(record, semantics, count);
}
void hwlIxar12VsSetSemanticMap(void* record, const uint32_t* semantics, uint32_t count) {
    setSemanticMap<HwlVertexProgramY>(record, semantics, count);
}

void hwlIxar3FillVertexProgramFuncs(HwlFuncTable* table, HwlCaps* caps) {
    HwlVertexProgramFuncs& f = table->vertexProgram;
    fillCommon(f, caps);
    f.hwlVsCreate = hwlIxar3VsCreate;
    f.hwlVsBind = hwlIxar3VsBind;
    f.hwlVsSetSemanticMap = hwlIxar3VsSetSemanticMap;
}

void hwlIxar12FillVertexProgramFuncs(HwlFuncTable* table, HwlCaps* caps) {
    HwlVertexProgramFuncs& f = table->vertexProgram;
    fillCommon(f, caps);
    f.hwlVsCreate = hwlIxar12VsCreate;
    f.hwlVsBind = hwlIxar12VsBind;
    f.hwlVsSetSemanticMap = hwlIxar12VsSetSemanticMap;
    // Must follow fillCommon, whose copy of the limit table would put this back to 8.
    caps->vertexProgram[1] = 16;
}
