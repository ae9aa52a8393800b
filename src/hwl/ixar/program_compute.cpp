// Compute programs of the IXAR-class variants: record creation, binds and the fillers.
#include "hwl/ixar/program_compute.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "hwl/ixar/program_consts.h"
#include "hwl/ixar/program_pixel.h"
#include "hwl/program_hw_info.h"
#include "kmd/chip_type.h"

namespace {

// Turns a compiled compute program into a record of ready register words, and later sends that
// record as packets. Creation does the arithmetic once, from the WaveLimits set of the chip, and
// leaves the start address unbound. The bind works out that address from the code memory and
// stores it, so it changes the record as well as the command buffer. The fillers at the end pick
// the create and bind forms for a chip and install them beside constant entries borrowed from the
// vertex and pixel stages.
constexpr uint32_t kCsStartRelocKind = 0x21;

// Wave limits of a chip: L for a wave field of the form 2^k - 1 and for any other, and the base B of the
// limit byte when all shared registers belong to the user.
struct WaveLimits {
    uint32_t powerOfTwoLimit;
    uint32_t otherLimit;
    uint32_t limitBase;
};
constexpr WaveLimits kLimitsX{244, 244, 248};
constexpr WaveLimits kLimitsY{244, 64, 248};
constexpr WaveLimits kLimitsY21{244, 64, 120};
constexpr WaveLimits kLimitsY22{189, 64, 248};

// The record is allocated before anything else is touched, so a failed allocation leaves
// codeBuffer and *handBack as they were. On success codeBuffer must have room for info->codeSize
// bytes.
void* csCreate(const WaveLimits& limits, const void* program, void* codeBuffer, uint32_t* handBack) {
    const auto* info = static_cast<const ProgramHwInfo*>(program);
    auto* r = static_cast<HwlComputeProgram*>(std::calloc(1, sizeof(HwlComputeProgram)));
    if (!r) return nullptr;
    if (info->codeSize) std::memcpy(codeBuffer, info->code, info->codeSize);

    const uint32_t w = info->waveField;
    r->start = HWL_PROGRAM_UNBOUND;
    std::memcpy(r->words, info->csWords, sizeof r->words);
    // Clears bits 24-26 and 30 of the program's word and sets bits 28 and 29. The low byte passes
    // through unchanged and is used again for the limit byte below.
    r->resource = (info->csResource & 0xB8FFFFFF) | 0x30000000;
    r->word236 = info->cs236;
    // Setup mode 0 gives 0x2C003; other modes give 0x24003.
    r->word290 = 0x24003 | (info->csSetupMode == 0 ? 0x8000u : 0u);
    r->config363 = (info->numSharedGprTotal & 0xFF) | 0x4000;

    // The test is zero when w is 0 or a run of low one bits: 15 & 16 is 0, but 5 & 6 is 4. With
    // kLimitsY a field of 15 therefore starts from 244 and a field of 5 from 64.
    const uint32_t l = (w & (w + 1)) == 0 ? limits.powerOfTwoLimit : limits.otherLimit;
    // Waves per group: the limit rounded down to a multiple of w + 1, taken wide so that no wave field
    // divides by zero.
    const uint64_t waves = uint64_t{w} + 1;
    // For w = 15 and limit 244 this is 15 * 16 = 240; for w = 5 and limit 64 it is 10 * 6 = 60. A
    // wave field at or above the limit gives 0.
    const uint32_t t = static_cast<uint32_t>((l / waves) * waves) & 0xFF;
    r->config303 = 0x10101 | t << 24;
    uint32_t limitByte;
    // The subtraction is modulo 256: 248 - 240 gives 8, while the base 120 of kLimitsY21 gives 120
    // - 240 = 136. When the two counts differ or isMaxNumWavePerSimd is set, the byte comes from
    // the wave field times the low byte of the resource word, such as 3 * 10 = 30.
    if (info->numSharedGprUser == info->numSharedGprTotal && info->isMaxNumWavePerSimd == 0)
        limitByte = (limits.limitBase - t) & 0xFF;
    else
        limitByte = ((w & 0xFF) * (r->resource & 0xFF)) & 0xFF;
    r->config302 = limitByte << 16;

    // Stored for both variants, though only the variant Y bind sends it.
    r->word1B2 = (w & 0x1F) << 24;
    r->further = info->csFurther;
    r->numSharedGprUser = info->numSharedGprUser;
    r->numSharedGprTotal = info->numSharedGprTotal;
    r->csSetupMode = info->csSetupMode;
    r->property3 = info->csProperty3;
    r->property4 = info->csProperty4;
    r->waveField = w;
    r->isMaxNumWavePerSimd = info->isMaxNumWavePerSimd;
    *handBack = info->handBack;
    return r;
}

// Everything from the drain event to the last register goes into one packet group. The local w is
// loaded from buf->write again after hwlEmitSetReg, because that call has moved the write
// position.
template <bool VariantY>
void csBind(HwlContext* c, void* record, const HwlMemRef* code) {
    HwlCmdBuf* buf = c->cmdBuf;
    assert(buf && record && code && "a compute bind needs an attached buffer, a record and its code memory");
    auto* r = static_cast<HwlComputeProgram*>(record);
    hwlCmdBufOpenGroup(buf);

    // The register counts in 256-byte units, so 0x12345600 becomes 0x123456. Code must start on a
    // 256-byte boundary, since the low eight bits are dropped here.
    r->start = static_cast<uint32_t>(hwlMemRefAddress(*code) >> 8);
    // Work of the previous program drains before its registers change.
    uint32_t* w = buf->write;
    w[0] = pm4Type3Header(PM4_EVENT_WRITE, 1);
    w[1] = 6;
    buf->write = w + 2;
    hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, 0x10, 0x8000);

    w = buf->write;
    // The count 6 covers the offset word and five values, which land in 0x220-0x224 in order. The
    // relocation that follows names w[2], the start address, and carries bit 0 of the memory flags
    // as bit 1 of its kind word.
    w[0] = pm4Type3Header(PM4_SET_CONTEXT_REG, 6);
    w[1] = 0x220;
    w[2] = r->start;
    w[3] = r->words[0];
    w[4] = r->words[1];
    w[5] = r->words[2];
    w[6] = r->resource;
    buf->write = w + 7;
    hwlCmdBufPutReloc(buf, hwlRelocKindWord(kCsStartRelocKind, 0, RELOC_READ) | (code->flags & 1) << 1,
                      code->allocation, r->start, &w[2]);

    hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, 0x236, r->word236);
    hwlEmitShadowedContextReg(c, 0x290, r->word290);
    hwlEmitShadowedConfigReg(c, 0x363, r->config363);
    hwlEmitShadowedConfigReg(c, 0x302, r->config302);
    hwlEmitShadowedConfigReg(c, 0x303, r->config303);
    if (VariantY) hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG_ALT, 0x1B2, r->word1B2);
    hwlCmdBufCloseGroup(buf);
}

constexpr uint32_t kComputeLimitsX[10] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint32_t kComputeLimitsY2[10] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 1};
// The fillers copy by the size of the constant array, so a different size in HwlCaps would leave
// words unset or write past the group.
static_assert(sizeof(kComputeLimitsX) == sizeof(HwlCaps::computeProgram), "one word per compute limit");

// Leaves hwlCsCreate and hwlCsBind unset, because they differ by variant; a caller has to set both
// afterwards.
void fillReal(HwlComputeProgramFuncs& f) {
    f.hwlCsReserved2 = hwlNop4;
    f.hwlCsReserved4 = hwlNop3;
    f.hwlCsDestroy = hwlFreeBlock;
    f.hwlCsSetAluConsts = hwlVsSetAluConsts;
    f.hwlCsSetLoopConsts = hwlVsSetLoopConsts;
    f.hwlCsSetBoolConsts = hwlVsSetBoolConsts;
    f.hwlCsReserved10 = hwlReturnZero1<uint32_t, HwlContext*>;
    f.hwlCsConstBufCreate = hwlPsConstBufCreate;
    f.hwlCsConstBufDestroy = hwlFreeBlock;
    f.hwlCsConstBufDescribe = hwlPsConstBufDescribe;
    f.hwlCsBindConstBufs = hwlCsBindConstBufs;
}

}  // namespace

void* hwlIxar3CsCreate(const void* program, void* codeBuffer, uint32_t* handBack) {
    return csCreate(kLimitsX, program, codeBuffer, handBack);
}
void* hwlIxar2CsCreate(const void* program, void* codeBuffer, uint32_t* handBack) {
    return csCreate(kLimitsY, program, codeBuffer, handBack);
}
void* hwlIxar2CsCreate21(const void* program, void* codeBuffer, uint32_t* handBack) {
    return csCreate(kLimitsY21, program, codeBuffer, handBack);
}
void* hwlIxar2CsCreate22(const void* program, void* codeBuffer, uint32_t* handBack) {
    return csCreate(kLimitsY22, program, codeBuffer, handBack);
}

void hwlIxar3CsBind(HwlContext* context, void* record, uint32_t, const HwlMemRef* code) {
    csBind<false>(context, record, code);
}
void hwlIxar2CsBind(HwlContext* context, void* record, uint32_t, const HwlMemRef* code) {
    csBind<true>(context, record, code);
}

void hwlIxar3FillComputeProgramFuncs(HwlFuncTable* table, HwlCaps* caps) {
    HwlComputeProgramFuncs& f = table->computeProgram;
    fillReal(f);
    f.hwlCsCreate = hwlIxar3CsCreate;
    f.hwlCsBind = hwlIxar3CsBind;
    std::memcpy(caps->computeProgram, kComputeLimitsX, sizeof kComputeLimitsX);
}

void hwlIxar2FillComputeProgramFuncs(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType) {
    HwlComputeProgramFuncs& f = table->computeProgram;
    fillReal(f);
    // Chip types other than the two named here get the general variant Y limits.
    f.hwlCsCreate = chipType == CHIP_IXAR_2B   ? hwlIxar2CsCreate21
                    : chipType == CHIP_IXAR_2C ? hwlIxar2CsCreate22
                                               : hwlIxar2CsCreate;
    f.hwlCsBind = hwlIxar2CsBind;
    std::memcpy(caps->computeProgram, kComputeLimitsY2, sizeof kComputeLimitsY2);
}

// Fills the same entries as the working tables, so callers can call through them without a null
// check. Create answers null and does not write *handBack.
void hwlIxar12FillComputeProgramFuncs(HwlFuncTable* table, HwlCaps* caps) {
    HwlComputeProgramFuncs& f = table->computeProgram;
    f.hwlCsCreate = hwlReturnZero3<void*, const void*, void*, uint32_t*>;
    f.hwlCsReserved2 = hwlNop4;
    f.hwlCsBind = hwlNop4;
    f.hwlCsReserved4 = hwlNop3;
    f.hwlCsDestroy = hwlNop1;
    f.hwlCsSetAluConsts = hwlNop4;
    f.hwlCsSetLoopConsts = hwlNop4;
    f.hwlCsSetBoolConsts = hwlNop2;
    f.hwlCsReserved10 = hwlReturnZero1<uint32_t, HwlContext*>;
    f.hwlCsConstBufCreate = hwlReturnZero<void*>;
    f.hwlCsConstBufDestroy = hwlNop1;
    f.hwlCsConstBufDescribe = hwlReturnZero3<uint32_t, HwlContext*, const void*, void*>;
    f.hwlCsBindConstBufs = hwlNop3;
    std::memcpy(caps->computeProgram, kComputeLimitsX, sizeof kComputeLimitsX);
}
