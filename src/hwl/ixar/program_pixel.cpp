// Pixel programs of the IXAR-class variants: record creation, the eight binds and the fillers.
#include "hwl/ixar/program_pixel.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "hwl/chip_identity.h"
#include "hwl/ixar/program_consts.h"
#include "hwl/program_hw_info.h"
#include "kmd/chip_type.h"

// Builds pixel-program records and binds them, keeping the context's view of colour, depth and
// Z-order state in step with the registers. One template holds the whole bind, and its three
// switches give eight forms, from which the fillers choose one per chip. Two shared flags steer
// this: hwlPsZOrderFlag is read when a table is filled, so it must be set before then, while
// hwlIxarChip2122Flag is read during variant Y binds. Creation prepares the register words from
// the program and the chip's unit counts; the bind adds the code address and adjusts words to the
// current shadowed registers.
void hwlProgramFlagsReset() {
    hwlPsZOrderFlag = 1;
    hwlIxarChip2122Flag = 0;
}

namespace {

constexpr uint32_t kPsStartRelocKind = 0x24;
constexpr uint32_t kInputSemanticNone = 0xFE;

bool isVariantX(uint32_t chipType) { return chipType == CHIP_IXAR_3A || chipType == CHIP_IXAR_3B; }
bool isChip192122(uint32_t chipType) {
    return chipType == CHIP_IXAR_2A || chipType == CHIP_IXAR_2B || chipType == CHIP_IXAR_2C;
}

// Reduces four mask bits per target to one: 0x00F0000F has nibbles 0 and 5 set and gives 0x21. A
// partly set nibble counts as well.
uint32_t targetBitmap(uint32_t shaderMask) {
    uint32_t bits = 0;
    for (uint32_t k = 0; k < 8; ++k)
        if (shaderMask >> (4 * k) & 0xF) bits |= 1u << k;
    return bits;
}

// Leaves colorFlag at zero; the two public create functions set it by different rules. A failed
// allocation returns before codeBuffer and *handBack are written.
HwlPixelProgram* createRecord(HwlContext* context, const ProgramHwInfo* info, void* codeBuffer, uint32_t* handBack) {
    auto* p = static_cast<HwlPixelProgram*>(std::calloc(1, sizeof(HwlPixelProgram)));
    if (!p) return nullptr;
    if (info->codeSize) std::memcpy(codeBuffer, info->code, info->codeSize);

    p->start = HWL_PROGRAM_UNBOUND;
    p->resource = info->psResource | 0x70000000;
    p->exportWord = info->psExport;
    p->word233 = info->ps233;
    p->shaderMask = info->psShaderMask;
    p->depthControl = info->psDepthControl;
    p->targetBitmap = targetBitmap(p->shaderMask);

    // The early Z order stays when the chip's units cover what the program needs.
    uint32_t q = 1;
    // q is a quarter of hwA, rounded down, on the listed chips once hwA reaches 4, and 1
    // otherwise: hwA = 8 gives 2. The two comparisons are the same test for integers.
    if (isVariantX(context->chipType) ? context->hwA >= 4 : isChip192122(context->chipType) && context->hwA > 3)
        q = context->hwA / 4;
    // Products are taken in 64 bits so that large counts can't wrap and pass by accident. If one
    // of the three conditions fails, bits 4-5 keep the order the program asked for.
    if (uint64_t{context->hwA} * context->hwB >= uint64_t{context->hwC} * info->needA && q >= info->needB &&
        context->hwD >= info->inputCount)
        p->depthControl &= ~0x30u;
    p->depthControl |= 1u << 9;

    p->inputSetup[0] = info->psInputSetup[0];
    p->inputSetup[1] = info->psInputSetup[1];
    p->word1B6 = info->ps1B6;
    // Raised to at least 1, so a record made here has at least one input control to send in the
    // bind.
    p->inputCount = info->inputCount ? info->inputCount : 1;

    // The low six bits can count up to 63, so the cap keeps the loop inside inputControl. These
    // controls start with the none semantic, and the inputs below then replace it in the slots
    // they use.
    uint32_t defaults = p->inputSetup[0] & 0x3F;
    if (defaults > HWL_PS_INPUT_CONTROLS) defaults = HWL_PS_INPUT_CONTROLS;
    for (uint32_t i = 0; i < defaults; ++i) p->inputControl[i] = (p->inputControl[i] & ~0xFFu) | kInputSemanticNone;

    // Any input outside its own slot makes the bind write every input control: a bind of only the first
    // n controls would leave that input unset.
    for (uint32_t j = 0; j < info->inputCount; ++j) {
        const ProgramHwInput& in = info->inputs[j];
        if (in.slot >= HWL_PS_INPUT_CONTROLS) continue;  // no such control register
        // Program input 0 in slot 1 is enough to set this. Inputs skipped above for lack of a
        // register do not affect it.
        if (j != in.slot) p->inputsOutOfOrder = 1;
        uint32_t& c = p->inputControl[in.slot];
        // High 2 and low 3 give semantic 0x23. If two inputs name the same slot, the later one
        // wins.
        c = (c & ~0xFFu) | ((in.semanticHigh << 4 | in.semanticLow) & 0xFF);
        const uint32_t flags = (uint32_t{in.flags} << 8) & 0x1C00;  // bits 10-12 of bytes 6-7
        // Bit 8 marks the control as used by an input, and bits 9-12 are cleared before the flags
        // go in. Semantic 0x23 with flags 0x04 gives 0x523.
        c = (c & ~0x1E00u) | 0x100u | flags;
    }
    *handBack = info->handBack;
    return p;
}

// The three switches are compile-time constants, so each installed form carries only its own
// steps. The order inside matters: the Z order is settled before register 0x203 is written, and
// config 0x2F4 depends on the order just written.
template <bool VariantY, bool ZOrderAdjust, bool Config2F4>
void psBind(HwlContext* c, void* record, uint32_t, uint32_t, const HwlMemRef* code, uint32_t coordReplace) {
    HwlCmdBuf* buf = c->cmdBuf;
    assert(buf && record && code && "a pixel bind needs an attached buffer, a record and its code memory");
    auto* p = static_cast<HwlPixelProgram*>(record);
    hwlCmdBufOpenGroup(buf);

    p->start = static_cast<uint32_t>(hwlMemRefAddress(*code) >> 8);
    uint32_t* w = buf->write;
    // Fills 0x210-0x215: the start address, three zeros, the resource word and the export word.
    // The relocation names w[2], where the start address sits.
    w[0] = pm4Type3Header(PM4_SET_CONTEXT_REG, 7);
    w[1] = 0x210;
    w[2] = p->start;
    w[3] = w[4] = w[5] = 0;
    w[6] = p->resource;
    w[7] = p->exportWord;
    buf->write = w + 8;
    hwlCmdBufPutReloc(buf, hwlRelocKindWord(kPsStartRelocKind, 0, RELOC_READ) | (code->flags & 1) << 1,
                      code->allocation, p->start, &w[2]);

    hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, 0x233, p->word233);
    w = buf->write;
    w[0] = pm4Type3Header(PM4_SET_CONTEXT_REG, 3);
    w[1] = 0x1B3;
    w[2] = p->inputSetup[0];
    w[3] = p->inputSetup[1];
    buf->write = w + 4;

    // Bit 17 of control 1 follows the current coordReplace argument. It is cleared first because
    // the record keeps the value of the previous bind.
    p->inputControl[1] = (p->inputControl[1] & ~(1u << 17)) | (coordReplace != 0) << 17;
    // A record read from a program image without an input count has none: a register write of no
    // values is no packet the engine takes, so nothing is written.
    const uint32_t inputs = p->inputCount < HWL_PS_INPUT_CONTROLS ? p->inputCount : HWL_PS_INPUT_CONTROLS;
    if (inputs == 0) {
    } else if (!p->inputsOutOfOrder) {
        // With inputs in order, the first n controls cover them: three inputs write 0x191-0x193.
        const uint32_t n = inputs;
        w = buf->write;
        w[0] = pm4Type3Header(PM4_SET_CONTEXT_REG, n + 1);
        w[1] = 0x191;
        std::memcpy(w + 2, p->inputControl, n * 4);
        buf->write = w + 2 + n;
    } else {
        // Sends the full set in packets of at most ten registers; the last packet takes what
        // remains.
        for (uint32_t first = 0; first < HWL_PS_INPUT_CONTROLS; first += 10) {
            const uint32_t n = first + 10 <= HWL_PS_INPUT_CONTROLS ? 10 : HWL_PS_INPUT_CONTROLS - first;
            w = buf->write;
            w[0] = pm4Type3Header(PM4_SET_CONTEXT_REG, n + 1);
            w[1] = 0x191 + first;
            std::memcpy(w + 2, p->inputControl + first, n * 4);
            buf->write = w + 2 + n;
        }
    }

    c->psShaderMask = p->shaderMask;
    c->psShaderControl = p->targetBitmap;
    // Combines the mask the context holds for its targets with the program's own, so bits from
    // either side reach the register.
    hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, 0x8F, c->targetShaderMask | p->shaderMask);
    hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, 0x1E8, p->targetBitmap);

    // The context copy takes bit 9 from dbControlSource, while the value for register 0x203 starts
    // below from the record, where creation set bit 9. zOrderRequest likewise keeps the order as
    // requested, before the late-order adjustment.
    c->shaderDepthCtl = (p->depthControl & ~(1u << 9)) | (c->dbControlSource == 0) << 9;
    c->zOrderRequest = p->depthControl >> 4 & 3;
    c->psColorFlag = p->colorFlag;

    // Colour control: the two variants keep opposite defaults for programs without colour output.
    const bool t = p->colorFlag != 0 && hwlShadowContextReg(c, 0x8E) != 0;
    // Starts from the shadowed value so that bits outside 4-6 survive. With colour output, variant
    // X turns field 0 into 1 and variant Y turns 1 into 0; other values, such as 3, are left and
    // nothing is written. Without it, X writes 0 and Y writes 1.
    uint32_t s = hwlShadowContextReg(c, 0x202);
    const uint32_t field = s >> 4 & 7;
    bool write = true;
    if (!VariantY) {
        if (t && field == 0)
            s = (s & ~0x60u) | 0x10u;
        else if (t)
            write = false;
        else
            s &= ~0x70u;
    } else {
        if (t && field == 1)
            s &= ~0x70u;
        else if (t)
            write = false;
        else
            s = (s & ~0x60u) | 0x10u;
    }
    if (write) hwlEmitShadowedContextReg(c, 0x202, s);

    uint32_t v = p->depthControl;
    if (ZOrderAdjust) {
        const uint32_t depth = hwlShadowContextReg(c, 0x200);
        if ((depth & 4) && (depth >> 4 & 7) == 5) {
            static constexpr uint32_t kLateOrder[4] = {0, 1, 0, 1};
            // The table drops the upper bit of the order: 2 becomes 0 and 3 becomes 1, while 0 and
            // 1 stay.
            v = (v & ~0x30u) | kLateOrder[v >> 4 & 3] << 4;
        }
    }

    // This group nests inside the one opened at the start of the bind, which stays open until the
    // end.
    hwlCmdBufOpenGroup(buf);
    const uint32_t z = v >> 4 & 3;
    // With the chip flag set, order 2 on variant Y sends the event and the 0x10 write at every
    // bind, even if the order is unchanged. Otherwise the 0x10 write is sent only when the order
    // differs from the last one written. Both come before 0x203 changes.
    if (VariantY && hwlIxarChip2122Flag && z == 2) {
        w = buf->write;
        w[0] = pm4Type3Header(PM4_EVENT_WRITE, 1);
        w[1] = 0x16;
        buf->write = w + 2;
        hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, 0x10, 0x8000);
    } else if (z != c->zOrderWritten) {
        hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, 0x10, 0x8000);
    }
    hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, 0x203, v);
    // Remembered for the comparison in the next bind and for the 0x2F4 test below, so it has to be
    // updated before that test.
    c->zOrderWritten = z;
    hwlCmdBufCloseGroup(buf);

    hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, 0x1B6, p->word1B6);

    if (Config2F4) {
        uint32_t wanted = c->config2F4Wanted;
        // Bits 20-28 form the field compared below. The mask and the added bit set that field to
        // 32 and leave the other bits of the wanted word alone.
        if ((p->word1B6 & 1) && c->zOrderWritten == 0 && c->sampleWord == 8)
            wanted = (wanted & 0xE20FFFFF) | 0x2000000;
        // A difference outside bits 20-28 causes no packet, yet the whole wanted word is still
        // recorded as written.
        if ((wanted ^ c->config2F4Written) & 0x1FF00000) hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, 0x2F4, wanted);
        c->config2F4Written = wanted;
    }
    c->psGprCount = p->resource & 0xFF;
    hwlCmdBufCloseGroup(buf);
}

// Limits group: code in its own memory, three unbounded sizes, constant and input counts.
constexpr uint32_t kPixelLimits[20] = {1,   0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 128, 256, 128, 0, 4, 1,
                                       1,   1,          1,          16,         0,   1,   4,   2, 0, 16};
static_assert(sizeof(kPixelLimits) == sizeof(HwlCaps::pixelProgram), "one word per pixel-program limit");

// Does not set hwlPsBind; the caller picks it afterwards. The upload entry does nothing because
// creation has already copied the code into the caller's buffer.
void fillCommon(HwlPixelProgramFuncs& f, HwlCaps* caps) {
    f.hwlPsCreate = hwlIxarPsCreate;
    f.hwlPsGetCodeSize = hwlPsGetCodeSize;
    f.hwlPsUploadCode = hwlNop5;
    f.hwlPsReserved4 = hwlNop3;
    f.hwlPsDestroy = hwlFreeBlock;
    f.hwlPsSetAluConsts = hwlPsSetAluConsts;
    f.hwlPsSetLoopConsts = hwlPsSetLoopConsts;
    f.hwlPsSetBoolConsts = hwlPsSetBoolConsts;
    f.hwlPsReserved9 = hwlReturnZero1<uint32_t, HwlContext*>;
    f.hwlPsConstBufCreate = hwlPsConstBufCreate;
    f.hwlPsConstBufDestroy = hwlFreeBlock;
    f.hwlPsConstBufDescribe = hwlPsConstBufDescribe;
    f.hwlPsBindConstBufs = hwlPsBindConstBufs;
    std::memcpy(caps->pixelProgram, kPixelLimits, sizeof kPixelLimits);
}

// A missing identity counts as revision 0, which never selects a bind that handles config 0x2F4.
uint32_t chipRevision(const void* chipIdentity) {
    return chipIdentity ? static_cast<const HwlChipIdentity*>(chipIdentity)->chipRevision : 0;
}

}  // namespace

void* hwlIxarPsCreate(HwlContext* context, const void* program, void* codeBuffer, uint32_t* handBack) {
    HwlPixelProgram* p = createRecord(context, static_cast<const ProgramHwInfo*>(program), codeBuffer, handBack);
    if (p) p->colorFlag = 1;
    return p;
}

// A program that writes no target gets flag 0, and its bind then takes the path without colour
// output. hwlIxarPsCreate sets the flag to 1 for every program.
void* hwlIxarPsCreateMaskedFlag(HwlContext* context, const void* program, void* codeBuffer, uint32_t* handBack) {
    HwlPixelProgram* p = createRecord(context, static_cast<const ProgramHwInfo*>(program), codeBuffer, handBack);
    if (p) p->colorFlag = (p->targetBitmap != 0 || p->shaderMask != 0) ? 1 : 0;
    return p;
}

// Gives the number of bytes that creation copies, so a caller can size codeBuffer beforehand.
void hwlPsGetCodeSize(const void* program, uint32_t* size) {
    *size = static_cast<const ProgramHwInfo*>(program)->codeSize;
}

void hwlIxar3PsBind(HwlContext* c, void* r, uint32_t a, uint32_t b, const HwlMemRef* m, uint32_t f) {
    psBind<false, false, false>(c, r, a, b, m, f);
}
void hwlIxar3PsBindZ(HwlContext* c, void* r, uint32_t a, uint32_t b, const HwlMemRef* m, uint32_t f) {
    psBind<false, true, false>(c, r, a, b, m, f);
}
void hwlIxar3PsBindC(HwlContext* c, void* r, uint32_t a, uint32_t b, const HwlMemRef* m, uint32_t f) {
    psBind<false, false, true>(c, r, a, b, m, f);
}
void hwlIxar3PsBindZC(HwlContext* c, void* r, uint32_t a, uint32_t b, const HwlMemRef* m, uint32_t f) {
    psBind<false, true, true>(c, r, a, b, m, f);
}
void hwlIxar12PsBind(HwlContext* c, void* r, uint32_t a, uint32_t b, const HwlMemRef* m, uint32_t f) {
    psBind<true, false, false>(c, r, a, b, m, f);
}
void hwlIxar12PsBindZ(HwlContext* c, void* r, uint32_t a, uint32_t b, const HwlMemRef* m, uint32_t f) {
    psBind<true, true, false>(c, r, a, b, m, f);
}
void hwlIxar12PsBindC(HwlContext* c, void* r, uint32_t a, uint32_t b, const HwlMemRef* m, uint32_t f) {
    psBind<true, false, true>(c, r, a, b, m, f);
}
void hwlIxar12PsBindZC(HwlContext* c, void* r, uint32_t a, uint32_t b, const HwlMemRef* m, uint32_t f) {
    psBind<true, true, true>(c, r, a, b, m, f);
}

// The two conditions index the table directly, row for the Z-order adjustment and column for
// config 0x2F4. The choice is fixed in the table, so a later change of hwlPsZOrderFlag has no
// effect until the table is filled again.
void hwlIxar3FillPixelProgramFuncs(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType, const void* chipIdentity) {
    HwlPixelProgramFuncs& f = table->pixelProgram;
    fillCommon(f, caps);
    const bool zOrder = hwlPsZOrderFlag == 1;
    const bool config2F4 = isChip192122(chipType) && chipRevision(chipIdentity) == 1;
    static constexpr HwlPsBindFn kX[2][2] = {{hwlIxar3PsBind, hwlIxar3PsBindC}, {hwlIxar3PsBindZ, hwlIxar3PsBindZC}};
    f.hwlPsBind = kX[zOrder][config2F4];
}

void hwlIxar12FillPixelProgramFuncs(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType, const void* chipIdentity) {
    HwlPixelProgramFuncs& f = table->pixelProgram;
    fillCommon(f, caps);
    const bool zOrder = hwlPsZOrderFlag == 1;
    // Here only CHIP_IXAR_2A at revision 1 gets the 0x2F4 forms. With the flag values set by
    // hwlProgramFlagsReset, such a chip binds through hwlIxar12PsBindZC and other chips through
    // hwlIxar12PsBindZ.
    const bool config2F4 = chipType == CHIP_IXAR_2A && chipRevision(chipIdentity) == 1;
    static constexpr HwlPsBindFn kY[2][2] = {{hwlIxar12PsBind, hwlIxar12PsBindC},
                                             {hwlIxar12PsBindZ, hwlIxar12PsBindZC}};
    f.hwlPsBind = kY[zOrder][config2F4];
}
