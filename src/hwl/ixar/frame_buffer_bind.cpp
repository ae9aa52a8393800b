// Frame-buffer binding of the IXAR-class variants and the per-bind sample state (entry 26).
//
// Every attachment block is written in full inside a marked PM4_NOP placeholder; block 0's placeholder
// covers only its own marker words, every later block's covers the whole block, so only block 0 runs as
// written. A re-patching walk later makes the block of another display live. The forms differ in the
// sample-count configuration bits, the target-base-update packets, the auxiliary record and the 0x349
// rule; each installed form is one instance of the template below.
#include <cstring>

#include "hwl/ixar/dummy_draws.h"
#include "hwl/ixar/frame_buffer.h"
#include "hwl/ixar/layer_switches.h"
#include "hwl/ixar/msaa_setters.h"
#include "hwl/ixar/raster_setters.h"
#include "hwl/ixar/render_state_setters.h"

namespace {

// Selects which configuration register carries the sample-count bits: none, the fields of 0x60E,
// or a single bit (27 or 22) of 0x60C.
enum SampleBits : uint32_t { SAMPLE_BITS_NONE, SAMPLE_BITS_60E, SAMPLE_BITS_60C_27, SAMPLE_BITS_60C_22 };

// Passed as a template argument, so each installed form is compiled with its own fixed choices and
// `if constexpr` leaves no trace of the steps it lacks.
struct FbForm {
    bool variantX;          // colour-mode codes of variant X (0 off, 1 normal), else variant Y (1 off, 0 normal)
    SampleBits sampleBits;
    bool targetBaseUpdate;  // PM4_TARGET_BASE_UPDATE after each target (when the adapter word is set)
    bool recordD;           // configuration 0x404, 0x405 from HwlFbRecordD
    bool rule349;           // bit 5 of the 0x349 word cleared while any of bits 6-17 is set
};

constexpr uint32_t kNopShort = 0xC0021000u;  // covers the three marker words only
// The count field holds the body length minus one, so a block of n words needs n - 2 there: n =
// 100 gives 0xC0621000. For n = 4 the result equals kNopShort.
constexpr uint32_t kNopLong = 0xC0001000u;   // with the count field: covers the whole block
constexpr uint32_t kRelocBase = 0x01, kRelocDepth = 0x03, kRelocMemory = 0x27, kRelocDepthAux = 0x33,
                   kRelocSurfaceC = 0x36, kRelocSurfaceB = 0x37;
// Quad mask by (sample count x extra-target path).
constexpr uint32_t kQuadMask[9] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0x03030303u, 0x0F0F0F0Fu, 0x0F0F0F0Fu,
                                   0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
// Multisample word fields by sample count 0-8: log2 in bits 0-1, a level in bits 13-16.
constexpr uint32_t kLog2Samples[9] = {0, 0, 1, 2, 2, 3, 3, 3, 3};
constexpr uint32_t kSampleLevel[9] = {0, 0, 4, 6, 6, 8, 8, 8, 8};

uint32_t lowestDevice(uint32_t mask) {
    for (uint32_t i = 0; i < 32; ++i)
        if (mask >> i & 1) return i;
    return 0;  // an empty mask is outside the contract; device 0 keeps the entries well-formed
}

// Emission helpers for one bind. `buf` is refreshed per block, while `device` is chosen once from
// the context's device mask.
struct Binder {
    HwlContext* c;
    HwlCmdBuf* buf;
    uint32_t device;

    // One relocation entry for the dword just written at `at`, when the buffer keeps them and the
    // descriptor names an allocation.
    void reloc(uint32_t* at, uint32_t code, const HwlMemRef& desc, bool withDevice) {
        if (!buf->relocBegin || desc.allocation == 0) return;
        HwlReloc* r = buf->relocWrite;
        // For code 0x01, device 1 and a descriptor with flag bit 0 set, this gives 0x01000000 |
        // 0xC00 | 4 | 2 = 0x01000C06. Without the device, bits 2-5 stay 0.
        r->kindWord = code << 24 | 0xC00 | (withDevice ? (device & 0xF) << 2 : 0) | (desc.flags & 1) << 1;
        r->allocation = desc.allocation;
        // Reads back the dword in the buffer, so the register value has to be written before its
        // relocation is recorded.
        r->allocOffset = *at;
        r->patchOffset = hwlCmdBufPatchOffset(buf, at);
        buf->relocWrite = r + 1;
    }
    void reg(uint32_t r, uint32_t v) { hwlEmitDirectContextReg(c, r, v); }
    // Relies on the register value being the last dword written, which is why the relocation
    // points at write - 1.
    void addressReg(uint32_t r, uint32_t v, uint32_t code, const HwlMemRef& desc) {
        reg(r, v);
        reloc(buf->write - 1, code, desc, true);
    }
    // Writes n consecutive context registers with one packet of n + 2 words: header, first
    // register, values. The register shadow is not updated here.
    void run(uint32_t first, uint32_t n, const uint32_t* values) {
        uint32_t* w = buf->write;
        w[0] = pm4Type3Header(PM4_SET_CONTEXT_REG, n + 1);
        w[1] = first;
        std::memcpy(w + 2, values, n * 4);
        buf->write = w + 2 + n;
    }
    // The body is t + 1 for colour or extra target t and 0 after the depth registers, so the two
    // never share a value. With the adapter word at 0 nothing is written.
    void targetBaseUpdate(uint32_t body) {
        if (!c->privateAdapterWord) return;
        buf->write[0] = pm4Type3Header(PM4_TARGET_BASE_UPDATE, 1);
        buf->write[1] = body;
        buf->write += 2;
    }
    // The registers of one colour target t.
    template <bool TBU>
    void target(uint32_t t, uint32_t base, uint32_t surfB, uint32_t surfC, uint32_t size, uint32_t view,
                uint32_t mask, const HwlMemRef& baseDesc, const HwlMemRef& bDesc, const HwlMemRef& cDesc) {
        addressReg(0x10 + t, base, kRelocBase, baseDesc);
        addressReg(0x30 + t, surfB, kRelocSurfaceB, bDesc);
        addressReg(0x38 + t, surfC, kRelocSurfaceC, cDesc);
        reg(0x18 + t, size);
        reg(0x20 + t, view);
        reg(0x40 + t, mask);
        if constexpr (TBU) targetBaseUpdate(t + 1);
    }
};

// Emits one attachment block from its five records, given in the order B, A, C, D, E. B, A and C
// must be present, since they are read unconditionally; D and E may be null. The bind also changes
// record B (word344, and word349 in some forms) and several context words that later state setters
// read.
template <FbForm F>
void bindBlock(Binder& b, uint32_t index, void* const* items, uint32_t w) {
    HwlContext* c = b.c;
    HwlCmdBuf* buf = b.buf;
    auto* B = static_cast<HwlFbRecordB*>(items[0]);
    auto* A = static_cast<HwlFbRecordA*>(items[1]);
    auto* C = static_cast<HwlFbRecordC*>(items[2]);
    auto* D = static_cast<HwlFbRecordD*>(items[3]);
    auto* E = static_cast<HwlFbRecordE*>(items[4]);
    // Index 0 means no extra target; the mask keeps k inside the eight-entry arrays.
    const uint32_t k = A->extraTargetIndex & (HWL_FB_MAX_TARGETS - 1);
    const uint32_t off = F.variantX ? 0 : 1;

    hwlCmdBufOpenGroup(buf);
    // `block` and `p293` are raw pointers into the buffer and are patched later, so everything up
    // to the length patch has to stay in the group opened above.
    uint32_t* block = buf->write;
    block[0] = kNopShort;
    block[1] = HWL_MARKER_FB_BLOCK;
    block[2] = HWL_BLOCK_LENGTH_PENDING;
    block[3] = index;
    buf->write += 4;

    uint32_t cc = hwlShadowContextReg(c, 0x202);
    if ((A->info[k] & 0xFC) != 0x68) cc &= ~0x8u;
    c->fbSpecialOpPending = k != 0;

    // A colour mode that is already off in the shadow stays off across the bind. Otherwise the
    // mode comes from record A, with 0 turned into variant X's normal code 1, and hwlFlagRev1
    // forces it off while an extra target is bound.
    uint32_t mode = hwlBits(cc, 4, 3);
    if (mode != off) {
        mode = A->colorModeWord;
        if (F.variantX && mode == 0) mode = 1;
        if (hwlFlagRev1 && k != 0) mode = off;
        cc = hwlSetBits(cc, 4, 3, mode);
        c->depthStateBits |= 1u << 3;
    }

    const uint32_t s = C->blendSwitch;
    const bool extra = k != 0 || B->specialTarget != 0;
    uint32_t arr[HWL_FB_MAX_TARGETS];
    // Works on a copy, so the extra target's info word can replace slot k without changing record
    // A.
    std::memcpy(arr, A->info, sizeof arr);
    if (extra) {
        arr[k] = C->info;
        cc = hwlSetBits(cc, 8, 8, s == 1 ? 0xFF : 0);
        // With the blend switch set this is the low bit of k: k = 1 gives 1 and an output mask of
        // 0xFF, k = 2 gives 0 and 0xF. With the switch clear it is 0.
        const uint32_t bit1 = (s ? k : 0) & 1;
        cc = hwlSetBits(cc, 1, 1, bit1);
        c->targetShaderMask = bit1 ? 0xFF : 0xF;
        b.target<F.targetBaseUpdate>(k, C->base, C->surface2, C->surface3, C->size, C->view, C->mask, C->mainDesc,
                                     C->surface2Desc, C->surface3Desc);
    } else {
        // The two modes entries 18 and 20 select (variant X 3 and 5, variant Y 7 and 6).
        const bool extraMode = F.variantX ? (mode == 3 || mode == 5) : (mode == 7 || mode == 6);
        cc = hwlSetBits(cc, 1, 1, s == 0 && extraMode ? 0 : A->setWord2 & 1);
        c->targetShaderMask = 0;
    }

    // A depth-only block has no colour targets, so its sample count comes from the depth record.
    const uint32_t S = A->targetCount ? A->sampleCount : B->sampleCount;
    const uint32_t m = c->msaaMode == 1 && S >= 2;
    hwlEmitShadowedContextReg(c, 0x300, hwlSetBits(hwlShadowContextReg(c, 0x300), 9, 1, m));

    uint32_t* p293 = buf->write;
    p293[0] = kNopShort;
    p293[1] = HWL_MARKER_FB_293;
    p293[2] = HWL_FB_293_LENGTH_PENDING;
    p293[3] = 0;
    buf->write += 4;
    uint32_t v = hwlSetBits(hwlShadowContextReg(c, 0x293), 0, 1, m);
    v = hwlSetBits(v, 1, 1, A->depthFlag != 0 && (w & 0xFF) != 0);
    hwlEmitCtxReg293(c, v);
    // Taken after the register write so that the length covers the four marker words plus
    // everything hwlEmitCtxReg293 emitted.
    p293[2] = static_cast<uint32_t>(buf->write - p293);

    // Clamped because kQuadMask has nine entries, 0-8.
    const uint32_t samples = c->sampleCount <= 8 ? c->sampleCount : 8;
    // An enabled coverage mask takes precedence. Otherwise an extra target at 4 samples gives
    // 0x0F0F0F0F, and without one index 0 selects all ones.
    c->quadMask = c->coverageEnable ? c->coverageMask : kQuadMask[extra ? samples : 0];
    b.reg(0x312, c->quadMask);

    b.reg(0x301, A->multisampleWord);
    c->depthStateBits = hwlSetBits(c->depthStateBits, 1, 1, (A->multisampleWord & 3) != 0);

    if constexpr (F.sampleBits == SAMPLE_BITS_60E) {
        // Bits 11-14 and 25-27 of the shadowed word are kept. Both constants are zero in those
        // bits, so the OR cannot disturb them.
        const uint32_t bits = S > 4 ? 0x11FF801Fu : 0x01020204u;
        hwlEmitShadowedConfigReg(c, 0x60E, (hwlShadowConfigReg(c, 0x60E) & 0x0E007800u) | bits);
    } else if constexpr (F.sampleBits == SAMPLE_BITS_60C_27 || F.sampleBits == SAMPLE_BITS_60C_22) {
        const uint32_t bit = F.sampleBits == SAMPLE_BITS_60C_27 ? 27 : 22;
        hwlEmitShadowedConfigReg(c, 0x60C, hwlSetBits(hwlShadowConfigReg(c, 0x60C), bit, 1, S > 4));
    }

    b.reg(0x8F, c->targetShaderMask | c->psShaderMask);
    b.reg(0x1E8, c->psShaderControl);

    for (uint32_t t = 0; t < A->targetCount && t < HWL_FB_MAX_TARGETS; ++t)
        b.target<F.targetBaseUpdate>(t, A->base[t], A->surfaceB[t], A->surfaceC[t], A->size[t], A->view[t],
                                     A->mask[t], A->colorDesc[t], A->surfaceBDesc[t], A->surfaceCDesc[t]);

    // Bits 0-5 come from the record alone; the higher bits are the shadow's, ORed with those the
    // record holds. Bit 7 is then set only if the kill flag is on and bits 0-3 of 0x8E are all
    // zero.
    uint32_t x = (hwlShadowContextReg(c, 0x344) & ~0x3Fu) | B->word344;
    x = hwlSetBits(x, 7, 1, c->maskedKillFlag != 0 && (hwlShadowContextReg(c, 0x8E) & 0xF) == 0);
    B->word344 = x;
    hwlEmitShadowedContextReg(c, 0x344, x);

    // Writes all eight info words whatever the target count, with the extra target's word already
    // in slot k.
    b.run(0x28, HWL_FB_MAX_TARGETS, arr);
    hwlEmitShadowedContextReg(c, 0x202, cc);

    const uint32_t sizeView[2] = {B->size, B->view};
    b.run(0x0, 2, sizeView);
    const uint32_t depth[3] = {B->base, B->info, B->auxBase};
    b.run(0x3, 3, depth);
    // After the three-word run, write - 3 is the depth base and write - 1 the auxiliary base; the
    // info word between them needs no relocation.
    b.reloc(buf->write - 3, kRelocDepth, B->depthDesc, true);
    b.reloc(buf->write - 1, kRelocDepthAux, B->auxDesc, true);

    b.reg(0x343, B->word343);
    // The bit is cleared in the record itself, so later binds of the same record also start with
    // it clear.
    if constexpr (F.rule349)
        if (B->word349 & 0x3FFC0u) B->word349 &= ~0x20u;
    b.reg(0x349, B->word349);
    b.reg(0x34D, B->word34D);
    b.reg(0x34C, B->word34C);
    c->depthFormatCode = B->info;

    if constexpr (F.recordD) {
        if (D) {
            hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, 0x404, D->address);
            b.reloc(buf->write - 1, kRelocBase, D->desc, false);
            hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, 0x405, D->size);
        }
    }
    // With a null or empty record the three registers are not written and keep their earlier
    // values.
    if (E && !hwlFbEmpty(E->desc)) {
        hwlEmitShadowedConfigReg(c, 0x31A, E->address);
        b.reloc(buf->write - 1, kRelocMemory, E->desc, false);
        hwlEmitShadowedConfigReg(c, 0x31B, E->size);
        hwlEmitShadowedContextReg(c, 0x22F, E->lastWord);
    }

    if constexpr (F.targetBaseUpdate) b.targetBaseUpdate(0);
    const uint32_t n = static_cast<uint32_t>(buf->write - block);
    block[2] = n;
    block[0] = index == 0 ? kNopShort : ((n - 2) << 16 | kNopLong);

    // Emitted after the length is fixed, so the block's NOP does not cover these draws.
    if (k != 0 && hwlFlagFbA) hwlIxarEmitDummyDraws(buf, c, arr[0]);
    hwlUpdateCtxReg344Bit8(c);
    hwlCmdBufCloseGroup(buf);
}

// Binds the blocks in order, stepping five record pointers per block. Of `flags` only the low byte
// is read, as a zero test for bit 1 of register 0x293.
template <FbForm F>
void fbBind(HwlContext* context, uint32_t blockCount, const void* items, uint32_t flags) {
    assert(context->cmdBuf && "frame-buffer bind on a context without an attached buffer");
    Binder b{context, context->cmdBuf, lowestDevice(context->deviceMask)};
    auto* list = static_cast<void* const*>(items);
    for (uint32_t i = 0; i < blockCount; ++i) {
        b.buf = context->cmdBuf;  // a group close between blocks may have submitted and rebound it
        bindBlock<F>(b, i, list + HWL_FB_ITEM_RECORDS * i, flags);
    }
}

}  // namespace

// Prepares state that the binder reads: the context's sample count and kill flag, each record A's
// multisample word and, for variant Y, its info words. It therefore has to run before the bind of
// the same items.
void hwlFbSetTargetIndices(HwlContext* c, uint32_t blockCount, const void* items) {
    hwlRsOpen(c);
    auto* list = static_cast<void* const*>(items);
    const bool variantY = !hwlFbVariantX(c);
    const uint32_t before = c->sampleCount;
    for (uint32_t i = 0; i < blockCount; ++i) {
        auto* B = static_cast<const HwlFbRecordB*>(list[HWL_FB_ITEM_RECORDS * i]);
        auto* A = static_cast<HwlFbRecordA*>(list[HWL_FB_ITEM_RECORDS * i + 1]);
        if (variantY)
            for (uint32_t t = 0; t < A->targetCount && t < HWL_FB_MAX_TARGETS; ++t) {
                // Counts the bound B and C surfaces, 0-2, for bits 18-19 of the info word.
                const uint32_t used = !hwlFbEmpty(A->surfaceBDesc[t]) + !hwlFbEmpty(A->surfaceCDesc[t]);
                A->info[t] = hwlSetBits(A->info[t], 18, 2, used);
            }
        const uint32_t S = A->targetCount ? A->sampleCount : B->sampleCount;
        // Block 0 alone decides the context's sample count, while each block's multisample word
        // follows its own.
        if (i == 0) c->sampleCount = S;
        const uint32_t s = S <= 8 ? S : 8;
        // For 4 samples the fields are 2 and 6, which gives 2 | 6 << 13 = 0xC002 in those bits.
        // Counts above 8 are treated as 8.
        A->multisampleWord = hwlSetBits(hwlSetBits(A->multisampleWord, 0, 2, kLog2Samples[s]), 13, 4, kSampleLevel[s]);
        c->maskedKillFlag = B->flagWord == 0 && hwlFlagShadow344 ? 1 : 0;
    }
    // The alpha test and sample coverage are redone only when the count changed; coverage is set
    // again from the value and inversion already stored in the context.
    if (c->sampleCount != before) {
        hwlResolveAlphaTest(c);
        hwlSetSampleCoverage(c, hwlBitsFloat(c->coverageValue), c->coverageInvert);
    }
    hwlEmitSampleLocations(c, variantY && c->chipType == 13 ? HWL_SAMPLE_REGS_CONFIG : HWL_SAMPLE_REGS_CONTEXT);
    hwlRsClose(c);
}

void hwlIxar3FbBind(HwlContext* c, uint32_t n, const void* items, uint32_t flags) {
    fbBind<FbForm{true, SAMPLE_BITS_NONE, false, true, true}>(c, n, items, flags);
}
void hwlIxar3FbBindBase(HwlContext* c, uint32_t n, const void* items, uint32_t flags) {
    fbBind<FbForm{true, SAMPLE_BITS_60E, false, false, false}>(c, n, items, flags);
}
void hwlIxar12FbBind(HwlContext* c, uint32_t n, const void* items, uint32_t flags) {
    fbBind<FbForm{false, SAMPLE_BITS_60E, false, false, false}>(c, n, items, flags);
}
void hwlIxar1FbBind(HwlContext* c, uint32_t n, const void* items, uint32_t flags) {
    fbBind<FbForm{false, SAMPLE_BITS_NONE, true, false, false}>(c, n, items, flags);
}
void hwlIxar1FbBind60CBit27(HwlContext* c, uint32_t n, const void* items, uint32_t flags) {
    fbBind<FbForm{false, SAMPLE_BITS_60C_27, true, false, false}>(c, n, items, flags);
}
void hwlIxar1FbBind60CBit22(HwlContext* c, uint32_t n, const void* items, uint32_t flags) {
    fbBind<FbForm{false, SAMPLE_BITS_60C_22, true, false, false}>(c, n, items, flags);
}
void hwlIxar1FbBindAux(HwlContext* c, uint32_t n, const void* items, uint32_t flags) {
    fbBind<FbForm{false, SAMPLE_BITS_NONE, true, true, false}>(c, n, items, flags);
}
// The one variant Y form that applies the 0x349 rule; otherwise it matches hwlIxar1FbBindAux.
void hwlIxar2FbBind(HwlContext* c, uint32_t n, const void* items, uint32_t flags) {
    fbBind<FbForm{false, SAMPLE_BITS_NONE, true, true, true}>(c, n, items, flags);
}
