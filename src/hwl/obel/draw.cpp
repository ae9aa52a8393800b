// OBEL-class draw packet emitters. Every draw runs under the context's device mask; the index address
// of an indexed draw is the 32-byte-aligned fetch address, with the dwords to skip in the fetch control.
#include "hwl/obel/draw.h"

#include <algorithm>

#include "hwl/obel/cmd_buf_entries.h"
#include "hwl/obel/render_state.h"

namespace {

// Writes draw packets into the context's command buffer and installs the draw function pair for a
// chip. The public functions only pass a Pair to drawAuto or drawIndexed, which open the buffer,
// write the registers that pair needs, emit one predicated run and close the buffer. Registers
// rewritten from the context's shadow words need those words to be current before the draw.
// drawIndexed may write fewer draws than asked and returns how many, leaving the rest to its
// caller.
constexpr uint8_t kPrimitiveCode[OBEL_PRIMITIVE_TYPES] = {1, 2, 12, 3, 4, 6, 5, 13, 14, 15, 7};

constexpr uint32_t kRegPrimitiveRestore = 0x10A2;  // rewritten before draws of primitive type 0
constexpr uint32_t kRegEarlyRevision = 0x82C;      // rewritten before every draw by the B pair
constexpr uint32_t kRegPixelGate = 0x1185;         // the C pair's 0 before and 3 after the draws
constexpr uint32_t kPixelGateBit = 1u << 7;        // of the context's pixel-program word

enum class Pair { kBase, kB, kC };

// Tested both before and after the draws, so pixelControl must not change in between, or the 0
// would lose its closing 3.
bool gated(const ObelContext* c, Pair pair) { return pair == Pair::kC && (c->pixelControl & kPixelGateBit); }

void putShadowed(HwlCmdBuf* buf, ObelContext* c, uint32_t reg) { hwlObelPutReg(buf, reg, hwlObelShadowWord(c, reg)); }

void drawAuto(HwlContext* context, uint32_t primitive, uint32_t count, Pair pair) {
    // Refusing before hwlObelOpen leaves the buffer untouched and keeps the index inside
    // kPrimitiveCode.
    if (primitive >= OBEL_PRIMITIVE_TYPES) return;
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = hwlObelOpen(c);
    if (pair == Pair::kB) putShadowed(buf, c, kRegEarlyRevision);
    if (primitive == 0) putShadowed(buf, c, kRegPrimitiveRestore);
    if (gated(c, pair)) hwlObelPutReg(buf, kRegPixelGate, 0);
    uint32_t* w = buf->write;
    w[0] = OBEL_PRED_HEADER;
    // The 2 counts just the two draw dwords; the register writes above stay outside the predicated
    // run.
    w[1] = c->deviceMask << 24 | 2;
    w[2] = pm4Type3Header(OBEL_PM4_DRAW_AUTO, 1);
    // Primitive type 4 with 3 vertices gives 3 << 16 | 0x20 | 4 = 0x00030024.
    w[3] = (count & 0xFFFF) << 16 | 1u << 5 | kPrimitiveCode[primitive];
    buf->write = w + 4;
    if (gated(c, pair)) hwlObelPutReg(buf, kRegPixelGate, 3);
    hwlObelClose(buf);
}

uint32_t drawIndexed(HwlContext* context, const HwlMemRef* ib, uint64_t indexOffset, uint32_t primitive,
                     uint32_t indexSize, uint32_t n, const uint32_t* counts, const uint32_t* offsets, Pair pair) {
    if (primitive >= OBEL_PRIMITIVE_TYPES || n == 0) return 0;
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = hwlObelOpen(c);
    if (gated(c, pair)) hwlObelPutReg(buf, kRegPixelGate, 0);
    if (primitive == 0) putShadowed(buf, c, kRegPrimitiveRestore);
    const uint32_t perDraw = pair == Pair::kB ? 8 : 6;
    if (n > 1) {
        const ptrdiff_t left = buf->limit - buf->write;
        // With 20 dwords left and 6 per draw, 20 / 6 + 1 allows 4 draws. A buffer at or past its
        // limit still allows 1, so a caller looping on the returned count keeps advancing.
        n = std::min(n, left > 0 ? static_cast<uint32_t>(left) / perDraw + 1 : 1u);
        if (buf->relocBegin) {
            const ptrdiff_t relocsLeft = buf->relocLimit - buf->relocWrite;
            // Each draw adds one relocation. The clamp to 0 comes before the cast because a
            // negative remainder would turn into a huge unsigned count.
            n = std::min(n, static_cast<uint32_t>(std::max<ptrdiff_t>(relocsLeft, 0)) + 1);
        }
    }
    buf->write[0] = OBEL_PRED_HEADER;
    // Must equal what the loop writes, so it uses the clamped n. B's 8 dwords are the 6 packet
    // dwords plus a two-dword register write inside the run.
    buf->write[1] = c->deviceMask << 24 | perDraw * n;
    buf->write += 2;
    const bool wide = indexSize == 2;
    const uint32_t initiator = (wide ? 1u << 11 : 0) | 1u << 4 | kPrimitiveCode[primitive];
    for (uint32_t i = 0; i < n; ++i) {
        if (pair == Pair::kB) putShadowed(buf, c, kRegEarlyRevision);
        const uint32_t e = static_cast<uint32_t>(ib->base) + static_cast<uint32_t>(indexOffset) + offsets[i];
        // Bits 2-4 of the byte position become the dword skip; bit 1 stays in the address for a
        // 16-bit start in mid-dword. For e = 0x106 and six 16-bit indices, skip is 1, the address
        // part is 0x102 and dwords is 3 + 1 + 1 = 5. ib->offset does not enter skip, so the split
        // assumes it is a multiple of 32.
        const uint32_t skip = e >> 2 & 7;
        const uint32_t address = static_cast<uint32_t>(ib->offset) + (e & ~0x1Cu);
        const uint32_t dwords = (wide ? counts[i] : (counts[i] + 1) >> 1) + (e >> 1 & 1) + skip;
        uint32_t* w = buf->write;
        w[0] = pm4Type3Header(OBEL_PM4_DRAW_INDEXED, 1);
        w[1] = (counts[i] & 0xFFFF) << 16 | initiator;
        w[2] = pm4Type3Header(OBEL_PM4_INDEX_BUFFER, 3);
        w[3] = 0x80000810u | skip << 16;
        w[4] = address;
        w[5] = dwords;
        buf->write = w + 6;
        // The relocation points at w + 4, the address dword, through w because buf->write has
        // already moved on.
        hwlCmdBufPutReloc(buf, OBEL_RELOC_INDEX_BUFFER, ib->allocation, address, w + 4);
    }
    if (gated(c, pair)) hwlObelPutReg(buf, kRegPixelGate, 3);
    hwlObelClose(buf);
    return n;
}

}  // namespace

void hwlObelDrawAuto(HwlContext* context, uint32_t primitive, uint32_t count, uint32_t, uint32_t) {
    drawAuto(context, primitive, count, Pair::kBase);
}
void hwlObelDrawAutoB(HwlContext* context, uint32_t primitive, uint32_t count, uint32_t, uint32_t) {
    drawAuto(context, primitive, count, Pair::kB);
}
void hwlObelDrawAutoC(HwlContext* context, uint32_t primitive, uint32_t count, uint32_t, uint32_t) {
    drawAuto(context, primitive, count, Pair::kC);
}

uint32_t hwlObelDrawIndexed(HwlContext* context, const HwlMemRef* ib, uint64_t indexOffset, uint32_t primitive,
                            uint32_t indexSize, uint32_t n, const uint32_t* counts, const uint32_t* offsets, uint32_t,
                            uint32_t) {
    return drawIndexed(context, ib, indexOffset, primitive, indexSize, n, counts, offsets, Pair::kBase);
}
uint32_t hwlObelDrawIndexedB(HwlContext* context, const HwlMemRef* ib, uint64_t indexOffset, uint32_t primitive,
                             uint32_t indexSize, uint32_t n, const uint32_t* counts, const uint32_t* offsets, uint32_t,
                             uint32_t) {
    return drawIndexed(context, ib, indexOffset, primitive, indexSize, n, counts, offsets, Pair::kB);
}
uint32_t hwlObelDrawIndexedC(HwlContext* context, const HwlMemRef* ib, uint64_t indexOffset, uint32_t primitive,
                             uint32_t indexSize, uint32_t n, const uint32_t* counts, const uint32_t* offsets, uint32_t,
                             uint32_t) {
    return drawIndexed(context, ib, indexOffset, primitive, indexSize, n, counts, offsets, Pair::kC);
}

void hwlObelFillDrawPair(HwlDrawFuncs* t, uint32_t chipType, uint32_t revision) {
    // Chip type 9 gets the B pair at revision 11 and the base pair at 12. Both table entries come
    // from the same pair.
    const bool early = (chipType == 9 && revision < 12) || (chipType == 10 && revision < 4) ||
                       (chipType == 11 && revision < 7);
    if (early) {
        t->hwlDrawAuto = hwlObelDrawAutoB;
        t->hwlDrawIndexed = hwlObelDrawIndexedB;
    } else if (chipType == 12) {
        t->hwlDrawAuto = hwlObelDrawAutoC;
        t->hwlDrawIndexed = hwlObelDrawIndexedC;
    } else {
        t->hwlDrawAuto = hwlObelDrawAuto;
        t->hwlDrawIndexed = hwlObelDrawIndexed;
    }
}
