// OBEL-class pixel-program create entries. The packers' outputs are placed as the register records
// expect them: node and configuration words as w0-w6 (the node extension word as v), the input block's
// header as the 0x10C1 value and its routing words as the output words.
#include "hwl/obel/ps_create.h"

#include <cstdlib>
#include <cstring>

#include "hwl/obel/context.h"
#include "hwl/obel/pixel_program.h"
#include "hwl/obel/ps_pack.h"
#include "hwl/program_code.h"

namespace {

constexpr uint32_t kSixWordMargin = 84;  // bytes past the counted instructions: the appended end instruction

uint32_t* zeroedWords(uint32_t n) { return static_cast<uint32_t*>(std::calloc(n ? n : 1, 4)); }

void* createB(HwlContext*, const void* program, void* codeRecord, uint32_t* count, uint32_t constant) {
    const auto* code = static_cast<const HwlPixelProgramCode*>(program);
    auto* p = static_cast<ObelPixelProgram*>(const_cast<void*>(code->code));
    const uint32_t n = static_cast<uint32_t>(code->textureCount) + code->aluCount + code->thirdCount;
    uint32_t* record = hwlObelNewPsRegRecord();
    if (!record) return nullptr;
    // The packer writes one slot per record after the input run and may append one more: the work area
    // always has the margin, and room for every record even when the counts say fewer.
    const uint32_t records = p->recordCount >= hwlObelPsInputRun(p) ? p->recordCount - hwlObelPsInputRun(p) + 1 : 0;
    const uint32_t slots = records + 1 > n ? records + 1 : n;
    auto* work = static_cast<uint32_t*>(std::calloc(1, slots * 24 + kSixWordMargin));
    if (!work) {
        hwlObelPsDestroy(record);
        return nullptr;
    }
    uint32_t inputBlock[1 + OBEL_PACK_MAX_INPUTS] = {};
    ObelSixWordProgram out{};
    out.code = work;
    if (hwlObelPackPixelProgramB(p, inputBlock, &out) != OBEL_PACK_OK) {
        std::free(work);
        hwlObelPsDestroy(record);
        return nullptr;
    }
    ObelPackedPixelProgram packed{};
    packed.textureCount = code->textureCount;
    packed.aluCount = code->aluCount;
    packed.thirdCount = code->thirdCount;
    packed.codeB = work;
    packed.w[0] = out.depthOutput;
    packed.flag = out.control;
    packed.w[2] = out.highestTemp;
    packed.w[3] = out.fullFlow;
    packed.w[4] = out.codeRange;
    packed.w[5] = out.countWord;
    packed.reg10C1 = inputBlock[0];
    packed.outputs = inputBlock + 1;
    packed.outputCount = (inputBlock[0] & 0xF) + 1;
    if (n > 0 && codeRecord) hwlObelBuildPsCodeImageB(static_cast<uint32_t*>(codeRecord), packed, 0);
    const bool built = hwlObelBuildPsRegImageB(record, packed, constant);
    std::free(work);
    if (!built) {
        hwlObelPsDestroy(record);
        return nullptr;
    }
    *count = n;
    return record;
}

}  // namespace

void* hwlObelPsCreate(HwlContext* context, const void* program, void* codeRecord, uint32_t* counts) {
    const ObelContext* c = hwlObelContext(context);
    const bool extended = c->chipType >= 4 && c->chipType <= 8;
    const auto* code = static_cast<const HwlPixelProgramCode*>(program);
    auto* p = static_cast<ObelPixelProgram*>(const_cast<void*>(code->code));
    hwlObelCountPixelProgram(p);
    const uint32_t A = code->aluCount, T = code->textureCount;
    // The code buffer was sized for the program's own counts; packed arrays longer than them do not fit.
    if (p->aluSlotCount > A || p->textureCount > T) return nullptr;
    uint32_t* arrays[6] = {};
    bool ok = true;
    for (uint32_t k = 0; k < 6; ++k) {
        if (k == 4 && !extended) continue;
        arrays[k] = zeroedWords(k == 5 ? T : A);
        ok = ok && arrays[k];
    }
    void* record = nullptr;
    uint32_t inputBlock[1 + OBEL_PACK_MAX_INPUTS] = {};
    ObelPackedProgram out{};
    out.colorAddr = arrays[0];
    out.alphaAddr = arrays[1];
    out.colorInstr = arrays[2];
    out.alphaInstr = arrays[3];
    out.ext = arrays[4];
    out.texture = arrays[5];
    if (ok && (extended ? hwlObelPackPixelProgramExt : hwlObelPackPixelProgram)(p, inputBlock, &out) == OBEL_PACK_OK) {
        ObelPackedPixelProgram packed{};
        packed.aluCount = A;
        packed.textureCount = T;
        for (uint32_t k = 0; k < 5; ++k) packed.alu[k] = arrays[k];
        packed.texture = arrays[5];
        packed.w[0] = out.flags;
        packed.w[1] = out.config;
        packed.w[2] = out.highestTemp;
        for (uint32_t k = 0; k < OBEL_PACK_NODES; ++k) packed.w[3 + k] = out.nodes[k];
        packed.v = out.nodeExt;
        packed.reg10C1 = inputBlock[0];
        packed.outputs = inputBlock + 1;
        packed.outputCount = (inputBlock[0] & 0xF) + 1;
        record = hwlObelBuildPsRegImage(packed, extended);
        if (record && codeRecord) hwlObelBuildPsCodeImage(static_cast<uint32_t*>(codeRecord), packed, extended);
        if (record) {
            counts[0] = A;
            counts[1] = T;
        }
    }
    for (uint32_t* a : arrays) std::free(a);
    return record;
}

void* hwlObelPsCreateB(HwlContext* context, const void* program, void* codeRecord, uint32_t* count) {
    return createB(context, program, codeRecord, count, 0);
}

void* hwlObelPsCreateC(HwlContext* context, const void* program, void* codeRecord, uint32_t* count) {
    return createB(context, program, codeRecord, count, 7);
}
