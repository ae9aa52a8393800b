// The IXAR-class hardware context that every entry takes first: one per render state, holding the
// attached command buffers, its own copy of the family's register-shadow stream (the register state
// between buffers), chip words and the words the setters keep. Created and freed by the variant's
// hwlCreateContext / hwlDestroyContext; one thread uses a context at a time.
//
// Every state setter is a shadowed write: it changes the register's word in the stream copy and appends
// the same one-register write, so the next attach reproduces the state.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "hwl/cmd_buf.h"
#include "hwl/ixar/format_info.h"
#include "hwl/ixar/pm4.h"
#include "hwl/ixar/reg_shadow.h"
#include "hwl/mem_ref.h"

constexpr uint32_t HWL_ADAPTER_DESC_WORDS = 90;
constexpr uint32_t HWL_MAX_SAMPLE_DEVICES = 16;  // entry 26 walks up to 16 table rows, one per device bit

// The context's shadow-memory layout: per register category an offset and a size, then the total.
struct HwlShadowLayout {
    uint32_t offset[REG_CAT_COUNT];
    uint32_t size[REG_CAT_COUNT];
    uint32_t total;
};

struct HwlContext {
    HwlCmdBuf* cmdBuf;                // attached main buffer, null until attach; must stay the first word
    HwlRegShadow* const* shadowList;  // head of the variant's list of register shadows
    uint32_t familyKey;               // finds the family's record in that list
    uint32_t lastIndexBase;           // allocation whose index base was last written; 0 = none

    uint32_t word4096;
    uint32_t slotWords[32];
    uint32_t* shadowCopy;             // the context's stream copy (L words, dummy word included); or 1
    const HwlRegShadow* shadowImage;  // image of the chip type: slot map and length
    uint32_t chipType;
    HwlFormatInfo* formatTable;       // the 88 per-format records
    // Counts from the configuration registers: hwA = zero bits among bits 16-31 of the chip word w,
    // hwB = zero bits among bits 8-15, hwC = result-pair count (4), hwD = 2.
    uint32_t hwA, hwB, hwC, hwD;
    uint32_t privateAdapterWord;
    uint8_t borderSelect[18][4];      // {0, 1, 2, 3} each
    uint32_t deviceMask;              // 15 at creation; bits 24-27 of every PM4_PRED_EXEC body
    uint32_t adapterDesc[HWL_ADAPTER_DESC_WORDS];
    uint32_t alphaFunc, alphaEnable, alphaRef;  // alphaRef holds float bits (1.0 at creation)
    uint32_t lastAlphaA, lastAlphaB;            // last resolved alpha-test pair
    uint32_t gpuCount;
    uint32_t quantizeBorder;
    uint32_t adapterFlag;             // as given at creation; the frame buffer's depth flag needs it
    // Chip words from the configuration registers.
    uint32_t tilePipes;               // 1 << bits 1-3 of 0x263C
    uint32_t tileBanks;               // 1 << bits 12-13 of 0x902
    uint32_t word901A;                // 8 or 4 by bit 0 of 0x901
    uint32_t word901B;                // 2 or 1 by bit 1 of 0x901
    uint32_t value263C, value902, value22F4A, value22F4B;
    uint32_t bits22C8;                // bits 3-4 of 0x22C8
    uint32_t sum2301;                 // bits 0-7 plus bits 16-23 of the stream word of 0x2301
    uint32_t sel302;                  // bits 3-5 of the stream word of 0xA302
    uint32_t tilingCodes[6];          // bits 1-3, 4-5, 6-7, 8-10, 11-13, 14-15 of 0x263C

    uint32_t reloadFlags;             // register categories reloaded from shadow memory
    HwlShadowLayout shadowLayout;
    HwlMemRef shadowMemory;           // the context's state memory, when stateMemorySet
    uint32_t loadStateMode;           // the context reloads its state from shadow memory
    uint32_t stateMemorySet;
    uint32_t stateLoadedOnce;
    uint32_t flagShadow344;
    uint32_t reg200Default;           // 0x497F6

    // Command-buffer entries.
    HwlMemRef resultBlock;            // given at every attach
    uint32_t syncPending;
    uint32_t attachDirtyA, attachDirtyB;
    HwlCmdBuf* dmaBuf;
    uint32_t* dmaArg;
    uint32_t word704;
    uint32_t sampleSelect;
    uint32_t sampleEnable[HWL_MAX_SAMPLE_DEVICES];

    // Words that the surface, copy, counter, program and render-state code keeps in the context; all 0
    // at creation, written only by their owners.
    uint32_t swizzleCounter;          // 0-7, advanced by the surface layout
    uint32_t cpDmaCopies;             // 1: memory copies use the CP_DMA packet
    uint32_t copyPending;             // set by every CP_DMA copy
    uint32_t counterControl;          // 1: configuration 0x24C writes around counter programming
    uint32_t fbSpecialOpPending, maskedKillFlag, psKillsPixels;
    uint32_t depthRequested, depthForceOn, depthAllowMask, depthStateBits;
    uint32_t shaderDepthCtl;          // the requested value of context register 0x203
    uint32_t zOrderRequest, zOrderWritten;
    uint32_t blendDstColor, blendDstAlpha;
    uint32_t msaaMode;
    uint32_t psShaderMask, targetShaderMask, psShaderControl, dbControlSource, sampleWord;
    uint32_t config2F4Wanted, config2F4Written;
    uint32_t psGprCount, vsGprCount, psColorFlag, clipPlaneEnables, vsClipDistances;

    // Variant Y chip words, set at creation (variant X leaves them 0).
    uint32_t isChip1A;                // 1 for chip type 13
    uint32_t isChipGroup1;            // 1 for chip types 13, 16, 17, 18, 20
    uint32_t defaultTileCode;         // 13: 0, 16: 2, 17-18: 3, 19/21/22: 5, 20: 1
    uint32_t chipWordY;               // 0 for chip types 13 and 19, else 1
    // Render-state, rasteriser, multisample and shader-unit setters; set by hwlRenderStateInitContext.
    // maskedKillFlag is the empty-mask switch, psKillsPixels the pixel program's colour-output word,
    // depthStateBits the pixel flags, shaderDepthCtl the image of 0x203 (not in the shadow).
    // The frame-buffer binder's extra-target word is fbSpecialOpPending (the colour-operation draws read and
    // clear it), its extra-target output mask targetShaderMask (the pixel-program bind ORs it into 0x8F).
    uint32_t stencilRequested, stencilForceOn, stencilAllowMask;  // front stencil word 0x10C
    uint32_t noStencil;               // 1: the depth target has no stencil; stencil enable does nothing
    uint32_t sampleCount;             // samples per pixel of the bound targets
    uint32_t blendRegSwitch;          // 1: blend factors and functions live in 0x201, else 0x1E0
    uint32_t depthFormatCode;         // depth-format code of the bound depth target (low 3 bits)
    uint32_t depthClearWord;          // 1: viewports write a zero depth range
    uint32_t colorTargetWord;         // selector 1 of hwlSetCtxReg302
    uint32_t stippleDeviceWords[4];   // per-device line-stipple bit (bit 0)
    uint32_t lastSampleCount;         // count whose sample locations were written last; -1 forces a write
    uint32_t quadMask, coverageMask, coverageValue, coverageInvert, coverageEnable;
    uint32_t alphaToMaskDither, ditherActive;
    struct {
        uint32_t managed, total, minimum, baseIndex, force;
        const float* fractions;       // 15 floats: indexes 0-13 and the default for larger ones
    } gprSplit;
    uint32_t computeSplitActive;
};

static_assert(offsetof(HwlContext, cmdBuf) == 0, "the attached buffer is the context's first word");

inline const HwlRegShadow* hwlContextRegShadow(const HwlContext* context) {
    return context->shadowList ? hwlFindRegShadow(*context->shadowList, context->familyKey) : nullptr;
}

// --- Shadowed register writes (inline: every state setter runs them) ---

// The word of register `reg` (dword number) in the context's stream copy.
inline uint32_t& hwlShadowWord(HwlContext* context, uint32_t reg) {
    const HwlRegShadow* image = context->shadowImage;
    assert(image && reg < image->mapSize && "register number inside the shadow map");
    return context->shadowCopy[image->slotMap[reg]];
}
// Shadow value of context register `reg` (number within its category, e.g. 0x202).
inline uint32_t hwlShadowContextReg(HwlContext* context, uint32_t reg) {
    return hwlShadowWord(context, hwlRegCategoryTable[REG_CAT_CONTEXT].base + reg);
}
inline uint32_t hwlShadowConfigReg(HwlContext* context, uint32_t reg) {
    return hwlShadowWord(context, hwlRegCategoryTable[REG_CAT_CONFIG].base + reg);
}

// Writes a one-register SET packet (three words) at w; returns the word after it.
inline uint32_t* hwlWriteSetRegPacket(uint32_t* w, uint32_t opcode, uint32_t offset, uint32_t value) {
    w[0] = pm4Type3Header(opcode, 2);
    w[1] = offset;
    w[2] = value;
    return w + 3;
}

// Appends one-register SET packets (three words) inside the caller's packet group.
inline void hwlEmitSetReg(HwlCmdBuf* buf, uint32_t opcode, uint32_t offset, uint32_t value) {
    buf->write = hwlWriteSetRegPacket(buf->write, opcode, offset, value);
}

// Stores `value` as the shadow of context register `reg` and appends its write, inside the caller's group.
inline void hwlEmitShadowedContextReg(HwlContext* context, uint32_t reg, uint32_t value) {
    hwlShadowWord(context, hwlRegCategoryTable[REG_CAT_CONTEXT].base + reg) = value;
    hwlEmitSetReg(context->cmdBuf, PM4_SET_CONTEXT_REG, reg, value);
}
inline void hwlEmitShadowedConfigReg(HwlContext* context, uint32_t reg, uint32_t value) {
    hwlShadowWord(context, hwlRegCategoryTable[REG_CAT_CONFIG].base + reg) = value;
    hwlEmitSetReg(context->cmdBuf, PM4_SET_CONFIG_REG, reg, value);
}

// Consecutive shadowed context-register writes inside the caller's packet group, each one a
// one-register SET packet as hwlEmitShadowedContextReg writes it: the write position and the shadow
// pointers are read once for the whole series and the position is stored back by Finish. Nothing else
// may write into the buffer between construction and Finish.
struct HwlShadowedWrites {
    HwlCmdBuf* buf;
    uint32_t* w;
    uint32_t* copy;
    const uint32_t* slotMap;
    uint32_t mapSize;

    explicit HwlShadowedWrites(HwlContext* context)
        : buf(context->cmdBuf), w(context->cmdBuf->write), copy(context->shadowCopy),
          slotMap(context->shadowImage->slotMap), mapSize(context->shadowImage->mapSize) {}
    void Context(uint32_t reg, uint32_t value) {
        const uint32_t number = hwlRegCategoryTable[REG_CAT_CONTEXT].base + reg;
        assert(number < mapSize && "register number inside the shadow map");
        copy[slotMap[number]] = value;
        w = hwlWriteSetRegPacket(w, PM4_SET_CONTEXT_REG, reg, value);
    }
    void Finish() { buf->write = w; }
};

// The one-register shadowed write as one packet group on the attached buffer.
inline void hwlWriteShadowedContextReg(HwlContext* context, uint32_t reg, uint32_t value) {
    HwlCmdBuf* buf = context->cmdBuf;
    assert(buf && "shadowed write on a context without an attached buffer");
    hwlCmdBufOpenGroup(buf);
    hwlEmitShadowedContextReg(context, reg, value);
    hwlCmdBufCloseGroup(buf);
}
// The same with one field replaced: (old AND NOT mask) OR (value AND mask).
inline void hwlWriteShadowedContextField(HwlContext* context, uint32_t reg, uint32_t mask, uint32_t value) {
    const uint32_t old = hwlShadowContextReg(context, reg);
    hwlWriteShadowedContextReg(context, reg, (old & ~mask) | (value & mask));
}
