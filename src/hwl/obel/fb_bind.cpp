// OBEL-class frame-buffer binders. Every attachment block is written whole behind a four-dword
// placeholder; only block 0's placeholder is a plain NOP, later blocks hide behind a NOP that covers
// them, so a later header patch can switch the live block without rewriting registers.
#include <cstring>

#include "hwl/obel/cmd_buf_entries.h"
#include "hwl/obel/context.h"
#include "hwl/obel/fb_bind.h"
#include "hwl/obel/render_state.h"
#include "hwl/obel/surface_entries.h"

namespace {

// Writes the registers of every attachment block into the command buffer from the colour, depth
// and third-target records. For each block, bind reserves a placeholder, lets prefix add what the
// Member calls for, lets commonSet write the registers all members share, then patches the
// placeholder with the finished length. Along the way it updates the context's shadow words and,
// for some members, the auxiliary words in the records themselves. The records must be filled
// first, and the context's targetSampleCount must already match them.
enum class Member { A, B, C, D, E };

constexpr uint32_t kRelocColor = 1, kRelocThird = 2, kRelocDepth = 3;
constexpr uint32_t kRelocShifted = 21;  // added to the kind when the record's address is shifted
constexpr uint32_t kAuxShift = 10, kAuxEnable = 11, kAuxAltEnable = 12;  // auxiliary-word indices

uint32_t lowAddress(const HwlMemRef& m) { return static_cast<uint32_t>(m.offset + m.base); }

// Index of the lowest set bit: mask 6 gives 1. Zero is handled apart because __builtin_ctz(0) is
// undefined.
uint32_t deviceIndex(uint32_t mask) { return mask ? static_cast<uint32_t>(__builtin_ctz(mask)) & 0xF : 0; }

// The two shifts put kind at bit 24, usage and device from bit 2 and flag in bit 1. Kind 1, usage
// 0x300, device 0 and flag 1 give 0x01000C02. The low four bits of usage must be clear, as device
// is ORed into them.
uint32_t relocWord(uint32_t kind, uint32_t usage, uint32_t device, uint32_t flag) {
    return ((kind << 22 | usage | device) << 1 | (flag & 1)) << 1;
}

// Appends a dword position (from begin) to the buffer's patch-position list while it has room.
void recordPosition(HwlCmdBuf* buf, const uint32_t* at) {
    uint32_t* list = hwlObelMarkerList(buf);
    // obelWords[1] is the capacity and obelWords[2] the count; once the list is full, further
    // positions are dropped silently.
    if (list && buf->obelWords[2] < buf->obelWords[1]) list[buf->obelWords[2]++] = static_cast<uint32_t>(at - buf->begin);
}

uint32_t multisampleCode(uint32_t samples) {
    switch (samples) {
        case 3: return 1;
        case 4: return 2;
        case 6: return 3;
        default: return 0;
    }
}

// n may be at most 10, the size of the zero array.
void putZeros(HwlCmdBuf* buf, uint32_t reg, uint32_t n) {
    uint32_t zeros[10] = {};
    hwlObelPutRegs(buf, reg, zeros, n);
}

// Colour word 53 when the auxiliary is on: bit 0 set, bit 1 only without a third target.
void colourAuxStep(ObelColorRecord* col, bool thirdMemory) {
    if (col->auxWords[kAuxEnable] == 0) return;
    // Changes the record itself, so the bits stay for later binds until the record is prepared
    // again. A word of 2 becomes 1 with a third target and 3 without.
    col->auxWords[0] = thirdMemory ? (col->auxWords[0] | 1) & ~2u : col->auxWords[0] | 3;
}

// Each path writes the same two register runs in the same order, zeroing the unused one. The
// layout after the recorded position is thus the same in each case, and no values from an earlier
// block survive in the unused run.
void colourGroup(HwlCmdBuf* buf, ObelColorRecord* col, bool thirdMemory) {
    recordPosition(buf, buf->write);
    if (col->auxWords[kAuxEnable] != 0) {
        colourAuxStep(col, thirdMemory);
        hwlObelPutRegs(buf, 0x13B6, col->auxWords, 7);
        putZeros(buf, 0x11B2, 10);
    } else if (col->auxWords[kAuxAltEnable] != 0) {
        uint32_t v[10];
        // Works on a copy, so bit 0 reaches the buffer without changing the record, unlike
        // colourAuxStep.
        std::memcpy(v, col->auxWords, sizeof v);
        v[0] |= 1;
        putZeros(buf, 0x13B6, 7);
        hwlObelPutRegs(buf, 0x11B2, v, 10);
    } else {
        putZeros(buf, 0x13B6, 7);
        putZeros(buf, 0x11B2, 10);
    }
}

void depthGroup(HwlCmdBuf* buf, const ObelDepthRecord* d) {
    recordPosition(buf, buf->write);
    uint32_t v[7];
    std::memcpy(v, d->auxWords, sizeof v);
    v[0] |= 1;
    // kAuxEnable wins when both enables are set. As in colourGroup, each path writes all three
    // runs, 7, 7 and 3 registers long.
    if (d->auxWords[kAuxEnable] != 0) {
        hwlObelPutRegs(buf, 0x13ED, v, 7);
        putZeros(buf, 0x13F6, 7);
        putZeros(buf, 0x11EE, 3);
    } else if (d->auxWords[kAuxAltEnable] != 0) {
        putZeros(buf, 0x13ED, 7);
        hwlObelPutRegs(buf, 0x13F6, v, 7);
        hwlObelPutRegs(buf, 0x11EE, d->auxWords + 7, 3);
    } else {
        putZeros(buf, 0x13ED, 7);
        putZeros(buf, 0x13F6, 7);
        putZeros(buf, 0x11EE, 3);
    }
}

void alphaReference(ObelContext* c, HwlCmdBuf* buf, const ObelColorRecord* col) {
    c->floatTargetFlag = col->floatTarget;
    float ref;
    // The context keeps the reference as raw float bits, hence the copy instead of a numeric
    // conversion.
    std::memcpy(&ref, &c->alphaRefLater, 4);
    uint32_t& control = hwlObelShadowWord(c, 0x12F5);
    uint32_t value;
    if (col->floatTarget != 0) {
        value = hwlObelHalfFloat(ref);
        control |= 1u << 28;
    } else {
        // Rounds to a 10-bit scale: 0.5 becomes 512 and 1.0 becomes 1023. Bit 28 of 0x12F5 has to
        // switch together with this encoding.
        value = static_cast<uint32_t>(ref * 1023.0f + 0.5f) & 0xFFFF;
        control &= ~(1u << 28);
    }
    hwlObelShadowWord(c, 0x12F8) = value;
    hwlObelPutReg(buf, 0x12F8, value);
    hwlObelPutReg(buf, 0x12F5, control);
}

void prefix(Member m, ObelContext* c, HwlCmdBuf* buf, const ObelFbBlock& b) {
    if (m == Member::A) return;
    const uint32_t* depthRow = b.depth->tableRow;
    hwlObelPutRegs(buf, 0x13DE, depthRow, 5);
    if (m == Member::B) return;
    const bool thirdMemory = hwlObelHoldsMemory(b.third->memory);
    if (m == Member::C) {
        hwlObelPutRegs(buf, 0x13E9, depthRow + 5, 4);
        hwlObelPutRegs(buf, 0x13AD, b.color->tableRow, 8);
        hwlObelPutReg(buf, 0x13B5, b.color->tableRow[8]);
        colourAuxStep(b.color, thirdMemory);
        // Bit 0 of the record's first word follows the enable word in both directions, because C
        // writes these words even when the auxiliary is off.
        b.depth->auxWords[0] = (b.depth->auxWords[0] & ~1u) | (b.depth->auxWords[kAuxEnable] != 0 ? 1 : 0);
        recordPosition(buf, buf->write);
        hwlObelPutRegs(buf, 0x13B6, b.color->auxWords, 7);
        recordPosition(buf, buf->write);
        hwlObelPutRegs(buf, 0x13ED, b.depth->auxWords, 7);
        return;
    }
    // Only D and E get this far. Colour is recorded before depth, the same order C uses.
    colourGroup(buf, b.color, thirdMemory);
    depthGroup(buf, b.depth);
    hwlObelPutReg(buf, 0x10FB, b.color->mode == 1 ? b.color->sizeWord : 0);
    alphaReference(c, buf, b.color);
    hwlObelPutReg(buf, 0x13BD, b.color->word18);
    hwlObelPutReg(buf, 0x13F4, b.depth->word10);
}

void commonSet(Member m, ObelContext* c, HwlCmdBuf* buf, const ObelFbBlock& b, uint32_t device, bool first) {
    const ObelColorRecord* col = b.color;
    const ObelDepthRecord* d = b.depth;
    const ObelThirdTargetRecord* third = b.third;
    hwlObelPutReg(buf, 0x100A, d->control);
    const uint32_t n = c->targetSampleCount;
    // Bit 0 marks more than one sample, with the code above it: 4 samples give 2 << 1 | 1 = 5,
    // while 2 samples have code 0 and give 1.
    hwlObelPutReg(buf, 0x1008, multisampleCode(n) << 1 | (n > 1 ? 1 : 0));
    hwlObelPutReg(buf, 0x1380, col->control);

    const uint32_t colourShift = col->auxWords[kAuxShift] & 31;
    uint32_t* w = buf->write;
    w[0] = obelType0Header(0x138A, OBEL_COLOR_TARGETS);
    // All four slots are written, bound or not, because the header announces OBEL_COLOR_TARGETS
    // registers. A shifted address needs the other relocation kind, 1 + 21 = 22, so that the kind
    // matches the stored form.
    for (uint32_t k = 0; k < OBEL_COLOR_TARGETS; ++k) {
        const HwlMemRef& ref = col->memory[k];
        w[1 + k] = lowAddress(ref) >> colourShift;
        const uint32_t kind = kRelocColor + (colourShift ? kRelocShifted : 0);
        hwlCmdBufPutReloc(buf, relocWord(kind, 0x300 | k << 12, device, ref.flags), ref.allocation, w[1 + k], w + 1 + k);
    }
    buf->write = w + 1 + OBEL_COLOR_TARGETS;
    hwlObelPutRegs(buf, 0x138E, col->pitchWords, 4);
    hwlObelPutRegs(buf, 0x1395, col->addressWords, 4);
    hwlObelPutRegs(buf, 0x1399, col->enableWords, 4);

    w = buf->write;
    w[0] = obelType0Header(0x13A0, 3);
    w[1] = lowAddress(third->memory);
    w[2] = third->pitchWord;
    w[3] = third->flags;
    hwlCmdBufPutReloc(buf, relocWord(kRelocThird, 0x300, device, 0), third->memory.allocation, w[1], w + 1);
    buf->write = w + 4;
    hwlObelPutRegs(buf, 0x11A9, col->formatWords, 4);

    const uint32_t depthShift = d->auxWords[kAuxShift] & 31;
    w = buf->write;
    // The bare register number serves as the header of a single-register write, as in
    // hwlObelPutReg.
    w[0] = 0x13C8;
    w[1] = lowAddress(d->memory) >> depthShift;
    hwlCmdBufPutReloc(buf, relocWord(kRelocDepth + (depthShift ? kRelocShifted : 0), 0x300, device, d->memory.flags),
                      d->memory.allocation, w[1], w + 1);
    buf->write = w + 2;

    // With no colour targets the mask is 0, whatever the context's channel mask says; the shadow
    // gets the same value.
    const uint32_t writeMask = col->targetCount > 0 ? c->colorChannelMask : 0;
    hwlObelShadowWord(c, 0x1383) = writeMask;
    hwlObelPutReg(buf, 0x1383, writeMask);
    if (first) c->target0Count = col->targetCount;
    if (m == Member::E) {
        uint32_t& v = hwlObelShadowWord(c, 0x13C1);
        // Bit 27 is set exactly when no colour channel is written.
        v = writeMask != 0 ? v & ~(1u << 27) : v | 1u << 27;
        hwlObelPutReg(buf, 0x13C1, v);
    }
    hwlObelPutReg(buf, 0x13C9, d->pitchWord);
    hwlObelPutReg(buf, 0x13D1, d->aux2Address);
    hwlObelPutReg(buf, 0x13D5, d->aux2Value);
    hwlObelPutReg(buf, 0x13CC, d->auxAddress);
    hwlObelPutReg(buf, 0x13CD, d->auxEnable);
    hwlObelPutReg(buf, 0x11AD, d->formatWordB);
}

void bind(Member m, HwlContext* context, uint32_t blockCount, const void* list) {
    ObelContext* c = hwlObelContext(context);
    const auto* blocks = static_cast<const ObelFbBlock*>(list);
    HwlCmdBuf* buf = hwlObelOpen(c);
    const uint32_t device = deviceIndex(c->deviceMask);
    for (uint32_t i = 0; i < blockCount; ++i) {
        const ObelFbBlock& b = blocks[i];
        c->firstTargetFormat = b.color->firstFormat;
        uint32_t* start = buf->write;
        // The header and length are provisional, since the block's size is known only after prefix
        // and commonSet have run.
        start[0] = 0;
        start[1] = OBEL_BLOCK_TAG;
        start[2] = 0xDEADBEEFu;
        start[3] = i;
        buf->write = start + 4;
        recordPosition(buf, start);
        prefix(m, c, buf, b);
        commonSet(m, c, buf, b, device, i == 0);
        const auto length = static_cast<uint32_t>(buf->write - start);
        start[2] = length;
        // A type-3 packet spans its count field plus 2 dwords, so length - 2 covers the whole
        // block: 100 dwords give 0xC0621000. The live header spans only the placeholder, so
        // parsing goes on into the registers. The length kept in start[2] lets a patch rebuild the
        // covering header.
        start[0] = i == 0 ? OBEL_BLOCK_LIVE_HEADER : ((length - 2) << 16) | 0xC0001000u;
    }
    hwlObelClose(buf);
}

}  // namespace

// blocks must point to n ObelFbBlock entries, as bind casts the pointer unchecked; n = 0 writes no
// block.
void hwlObelFbBind(HwlContext* context, uint32_t n, const void* blocks, uint32_t) { bind(Member::A, context, n, blocks); }
void hwlObelFbBindB(HwlContext* context, uint32_t n, const void* blocks, uint32_t) { bind(Member::B, context, n, blocks); }
void hwlObelFbBindC(HwlContext* context, uint32_t n, const void* blocks, uint32_t) { bind(Member::C, context, n, blocks); }
void hwlObelFbBindD(HwlContext* context, uint32_t n, const void* blocks, uint32_t) { bind(Member::D, context, n, blocks); }
void hwlObelFbBindE(HwlContext* context, uint32_t n, const void* blocks, uint32_t) { bind(Member::E, context, n, blocks); }
