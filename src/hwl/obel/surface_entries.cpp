// OBEL-class surface entries. The copies program the 2D engine: control word, source and destination
// address and pitch, tiling, then the 0x1B blit of (source x, y), (destination x, y), (height, width).
#include "hwl/obel/surface_entries.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "hwl/aux_block.h"
#include "hwl/obel/cmd_buf_entries.h"
#include "hwl/obel/emit.h"
#include "hwl/obel/fb_records.h"
#include "hwl/obel/format_table.h"
#include "hwl/surface_format_table.h"

namespace {

// Appends clear values, auxiliary-buffer fills and 2D copies to the command buffer attached to the
// context, and answers tile geometry queries, which emit nothing. The emitting code opens a group,
// writes through a cursor taken from buf->write, stores the cursor back and closes the group, even
// when there is nothing to emit. Clear values are also kept in the context, and a fill of a kind 1
// auxiliary buffer reads the depth code from there, so the clear values have to be set before it.
// An upload wraps its staging memory in a surface record and becomes a rectangle copy.
constexpr double kRound = 0.49998998641967773;
constexpr uint32_t kBlitHeader = 0xC0021B00;  // type 3, opcode 0x1B, three body dwords
// Equals the control word hwlObelCopyRect builds for one-byte elements, 0x52CC30F3 | 2 << 8, so a
// memory copy counts its x coordinates and widths in bytes.
constexpr uint32_t kLinearControl = 0x52CC32F3;

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
// The cast truncates, so kRound turns it into rounding to nearest, with exact halves going down:
// 0.5 at scale 255 gives 127.99999 and so 127. Nothing is clamped; x has to lie in 0 to 1 for the
// result to fit its bit field.
uint32_t unorm(float x, double scale) { return static_cast<uint32_t>(scale * x + kRound); }

// Answers 0 for a format without an entry, which tileShifts then rejects because 0 is not a power
// of two.
uint32_t bytesPerElement(uint32_t format) {
    const SurfaceFormatInfo* info = gslSurfaceFormatInfo(format);
    return info ? gslBytesPerElement(*info) : 0;
}

// `count` is the number of dwords after these two that the predicate covers. It must match what
// the caller emits next: 4 for one fill packet, 16 for a whole memory-copy chunk.
uint32_t* putPredicate(uint32_t* w, uint32_t mask, uint32_t count) {
    w[0] = OBEL_PRED_HEADER;
    w[1] = mask << 24 | count;
    return w + 2;
}

// Source and destination address registers with their relocations: 0x56B-0x56C and 0x501-0x502.
uint32_t* putAddressPair(HwlCmdBuf* buf, uint32_t* w, uint32_t reg, uint32_t address, uint32_t pitch,
                         uint32_t relocKind, uint32_t allocation) {
    w[0] = obelType0Header(reg, 2);
    w[1] = address;
    w[2] = pitch;
    // The relocation is tied to w + 1, the address word itself; the pitch beside it holds no
    // address and gets none.
    hwlCmdBufPutReloc(buf, relocKind, allocation, address, w + 1);
    return w + 3;
}

// The halves are not masked, so an x, y, height or width above 65535 would spill into its
// neighbour or be cut off. Note that height takes the low half and width the high one.
uint32_t* putBlit(uint32_t* w, uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy, uint32_t height, uint32_t width) {
    w[0] = kBlitHeader;
    w[1] = sx | sy << 16;
    w[2] = dx | dy << 16;
    w[3] = height | width << 16;
    return w + 4;
}

// Adds in 32 bits, which gives the low word of the full sum. Slice 2 of a level with slice size
// 0x1000 and offset 0x4000 lies 0x6000 past the start of the surface memory.
uint32_t levelAddress(const HwlSurfaceDescription& s, uint32_t slice, uint32_t level) {
    const MipLevelRecord& l = s.levels[level];
    return lo32(s.memory.offset + s.memory.base) + slice * l.sliceSize + lo32(l.offset);
}

// Keeps the macro flag in the low byte and the micro mode in the high byte, and drops the hardware
// code that the layout code stores from bit 16 up.
uint16_t tilingWord(const MipLevelRecord& l) { return static_cast<uint16_t>(l.tiling); }

// Depth clear code packed for the compressed depth buffer (see hwlObelSetClearValues).
uint32_t compressedDepthCode(const ObelContext* c, uint32_t depth24) {
    if (depth24 == 0xFFFFFF) return 0xFFFFFFFFu;
    if (depth24 == 0) return 0;
    const uint32_t f = (c->savedRegs[0] >> 12) & 7;
    // With no prefix bits the code is just the top byte of the depth, repeated: 0x7FFFFF gives
    // 0x7F7F7F7F.
    if (f == 0) return ((depth24 >> 16) & 0xFF) * 0x01010101u;
    const uint32_t n = (1u << f) - 1;
    uint32_t g = depth24 >> (24 - n);
    const uint32_t* table = c->leftMasks + 1;  // seven entries after the first mask word
    uint32_t h = 0;
    if (g & 0x8000) {
        g &= c->leftMasks[0];
        while (h < 7 && table[h] >= g) ++h;
    } else {
        g &= c->leftMasks[n & 7];
        while (h < 7 && g >= table[h]) ++h;
    }
    // The cap at n = 2^f - 1 keeps m within the f bits it gets at the top of the code byte.
    const uint32_t m = std::min(h, n);
    const uint32_t source = h < n ? 2 * depth24 : depth24;
    const uint32_t byte = ((source & ~(((1u << m) - 1) << (24 - m))) >> (f - m + 16)) | m << (8 - f);
    return (byte & 0xFF) * 0x01010101u;
}

// Shifts (A, B) of the tile table by wide-tile bit, tiling class and element size 1, 2, 4, 8, 16.
constexpr uint8_t kTileShifts[2][3][5][2] = {
    {{{5, 0}, {4, 0}, {3, 0}, {2, 0}, {1, 0}},
     {{3, 2}, {3, 1}, {2, 1}, {1, 1}, {1, 0}},
     {{3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 0}}},
    {{{6, 0}, {5, 0}, {4, 0}, {3, 0}, {2, 0}},
     {{4, 2}, {4, 1}, {3, 1}, {2, 1}, {2, 0}},
     {{4, 2}, {3, 2}, {3, 1}, {2, 1}, {2, 0}}},
};

// The (A, B) cell for a level, or false when the table has none.
bool tileShifts(const ObelContext* c, const HwlSurfaceDescription* s, uint32_t level, uint32_t* a, uint32_t* b) {
    // The level indexes a fixed array of records, so the range check has to come before tilingWord
    // reads one.
    if (level >= HWL_SURFACE_LEVELS) return false;
    const auto cls = static_cast<int8_t>(tilingWord(s->levels[level]) >> 8);
    const uint32_t bytes = bytesPerElement(s->format);
    // The signed class makes bytes of 128 and up negative, so they are refused too. The
    // power-of-two test also rejects size 0, and together the tests keep the three table indices
    // in range.
    if (cls < 0 || cls > 2 || !std::has_single_bit(bytes) || bytes > 16) return false;
    // 1 << A and 1 << B are the width and height in elements of the micro tile that kMicroTiles in
    // surface_layout.cpp lists for the same mode and size, for example (2, 1) for 4 x 2. The two
    // tables have to change together.
    const uint8_t* cell = kTileShifts[c->wideTile & 1][cls][std::countr_zero(bytes)];
    *a = cell[0];
    *b = cell[1];
    return true;
}

}  // namespace

uint32_t hwlObelHalfFloat(float x) {
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const uint32_t e = (bits >> 23) & 0xFF, sign = (bits >> 31) << 15;
    // An exponent below 112 is flushed to plain 0, so the sign is lost as well, and negative zero
    // becomes 0.
    if (bits == 0 || e < 112) return 0;
    // From 65536 up, infinities and NaNs included, the result is the sign with all other bits set.
    if (e > 142) return sign | 0x7FFF;
    // Moves the exponent bias from 127 to 15 and cuts the mantissa to ten bits without rounding:
    // 1.0 has e = 127 and gives 15 << 10 = 0x3C00.
    return sign | (e - 112) << 10 | ((bits >> 13) & 0x3FF);
}

void hwlObelSetClearColor(HwlContext* context, uint32_t format, void* colour) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = hwlObelAttached(c);
    hwlCmdBufOpenGroup(buf);
    const ObelSurfaceFormatInfo* f = format < OBEL_FORMAT_COUNT ? &c->formatTable[format] : nullptr;
    // Either capability bit is enough. A format number beyond the table leaves the group empty,
    // like one without the bits.
    if (f && (f->capabilities & (1u << 24 | 1u << 5))) {
        float x[4];
        // The swizzle works on a copy, so the caller's four floats stay as they were.
        std::memcpy(x, colour, sizeof x);
        hwlObelSwizzleColor(x, f);
        // Has to be tested before the 8-bit case below, which takes the remaining formats with
        // codeB 10.
        const bool halfPair = f->codeB == 10 && f->codeD >= 16 && f->codeD <= 18;
        uint32_t word = 0;
        bool single = true;
        if (f->codeB == 5) {
            // x[3] gets the two top bits and the others ten each: a swizzled (1, 0, 0, 1) packs to
            // 0xFFF00000.
            word = unorm(x[3], 3) << 30 | unorm(x[0], 1023) << 20 | unorm(x[1], 1023) << 10 | unorm(x[2], 1023);
        } else if (halfPair) {
            const uint32_t lo = hwlObelHalfFloat(x[3]) << 16 | hwlObelHalfFloat(x[0]);
            const uint32_t hi = hwlObelHalfFloat(x[1]) << 16 | hwlObelHalfFloat(x[2]);
            // The shadow words receive the same values as the stream, so the context's record of
            // the registers stays in step with what was emitted.
            hwlObelShadowWord(c, 0x11B0) = lo;
            hwlObelShadowWord(c, 0x11B1) = hi;
            uint32_t* w = buf->write;
            w[0] = obelType0Header(0x11B0, 2);
            w[1] = lo;
            w[2] = hi;
            buf->write = w + 3;
            single = false;
        } else if (f->codeB == 6 || f->codeB == 10) {
            // Same order with eight bits each: a swizzled (1, 0, 0, 1) packs to 0xFFFF0000.
            word = unorm(x[3], 255) << 24 | unorm(x[0], 255) << 16 | unorm(x[1], 255) << 8 | unorm(x[2], 255);
        } else {
            single = false;
        }
        // Skipped for the half-float pair, which has already written its own two registers, and
        // for a codeB not handled above.
        if (single) {
            c->reg13CAValues[1] = word;
            hwlObelShadowWord(c, 0x1385) = word;
            buf->write = hwlObelPutReg(buf->write, 0x1385, word);
        }
    }
    hwlCmdBufCloseGroup(buf);
}

void hwlObelSetClearValues(HwlContext* context, uint32_t depthFormat, float depth, uint32_t stencil) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = hwlObelAttached(c);
    hwlCmdBufOpenGroup(buf);
    // Truncates, so 1.0 gives exactly 0xFFFFFF and 0.5 gives 0x7FFFFF. The depth is expected in 0
    // to 1.
    const auto depth24 = static_cast<uint32_t>(depth * 16777215.0);
    // Stored for hwlObelClearAuxBuffer, which fills kind 1 buffers with it; it is updated whatever
    // the depth format.
    c->depthClearCode = compressedDepthCode(c, depth24);
    uint32_t word = 0;
    switch (depthFormat) {
        // The 16-bit depth fills both halves of the word: 0.5 becomes 0x7FFF7FFF.
        case 53: word = static_cast<uint32_t>(depth * 65535.0) * 0x10001u; break;
        case 55:
        // Depth in the upper 24 bits, stencil in the low byte: depth 1.0 with stencil 0x12 gives
        // 0xFFFFFF12.
        case 57: word = depth24 << 8 | (stencil & 0xFF); break;
        // A half float of the depth itself: the depth scaled to 24 bits first would clear to 0 for
        // every depth in [0, 1].
        case 54: word = hwlObelHalfFloat(depth) * 0x10001u; break;
        // Other formats still write the register, with 0.
        default: break;
    }
    c->reg13CAValues[0] = word;
    hwlObelShadowWord(c, 0x13CA) = word;
    buf->write = hwlObelPutReg(buf->write, 0x13CA, word);
    hwlCmdBufCloseGroup(buf);
}

void hwlObelClearAuxBuffer(HwlContext* context, const void* buffer, uint32_t valueSelector, uint32_t withMarker) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = hwlObelAttached(c);
    const auto* aux = static_cast<const HwlAuxBlock*>(buffer);
    hwlCmdBufOpenGroup(buf);
    const uint32_t kind = aux->kind;
    // Kinds above 2, and kind 1 with selector 0, emit nothing, not even the marked group.
    if (kind <= 2 && !(kind == 1 && valueSelector == 0)) {
        uint32_t* mark = withMarker ? hwlObelOpenMarkedGroup(buf, OBEL_AUX_MARK_TAG, 0) : nullptr;
        // Taken after the marked group is opened, so that the fill lands inside it; buf->write is
        // likewise advanced before the group is closed.
        uint32_t* w = buf->write;
        uint32_t n = 0, fill = valueSelector != 1 ? 0xFFFFFFFFu : 0, opcodeHeader = 0;
        if (kind == 0) {
            w = hwlObelPutReg(w, 0x13C6, 3);
            // The fill length is in dwords per channel: 0x4000 bytes over four channels give
            // 0x400. Kind 2 divides by channelCount instead of activeChannels. The divisor must
            // not be 0.
            n = aux->size / 4 / c->activeChannels;
            opcodeHeader = 0xC0023200;
        } else if (kind == 2) {
            w = hwlObelPutReg(w, 0x1393, 10);
            n = aux->size / 4 / c->channelCount;
            opcodeHeader = 0xC0023800;
        } else {
            w = hwlObelPutReg(w, 0x13C6, 3);
            w = hwlObelPutReg(w, 0x5C8, 0x20000);
            n = aux->size / 4 / c->activeChannels;
            // Replaces the fill chosen by the selector, so for this kind the selector only decides
            // whether anything is emitted.
            fill = c->depthClearCode;
            opcodeHeader = 0xC0023700;
        }
        w = putPredicate(w, c->deviceMask, 4);
        w[0] = opcodeHeader;
        w[1] = lo32(aux->gpuAddress);
        w[2] = n;
        w[3] = fill;
        buf->write = w + 4;
        if (mark) hwlObelCloseMarkedGroup(buf, mark);
    }
    hwlCmdBufCloseGroup(buf);
}

void hwlObelCopyRect(HwlContext* context, uint32_t width, uint32_t height, const HwlSurfaceDescription* source,
                     uint32_t sourceSlice, uint32_t sourceLevel, uint32_t sourceX, uint32_t sourceY,
                     const HwlSurfaceDescription* destination, uint32_t destSlice, uint32_t destLevel, uint32_t destX,
                     uint32_t destY) {
    HwlCmdBuf* buf = hwlObelAttached(hwlObelContext(context));
    hwlCmdBufOpenGroup(buf);
    if (sourceLevel >= HWL_SURFACE_LEVELS || destLevel >= HWL_SURFACE_LEVELS) {  // no such level record
        hwlCmdBufCloseGroup(buf);
        return;
    }
    // Elements of 1, 2 or 4 bytes are the engine's unit; wider ones count as several 4-byte units.
    const uint32_t B = bytesPerElement(source->format);
    // A 16-byte element gives K = 4 and scale = 4, so a pitch of 64 elements becomes 64 * 4 * 4 =
    // 1024 bytes and a width of 10 becomes 40 units. The source format sets the element size for
    // both sides, so the destination must have elements of the same size.
    const uint32_t K = std::min(B, 4u), scale = B >= 4 ? B / 4 : 1;
    const uint32_t t = K == 1 ? 2 : K == 2 ? 4 : 6;
    const MipLevelRecord& sl = source->levels[sourceLevel];
    const MipLevelRecord& dl = destination->levels[destLevel];
    const uint16_t st = tilingWord(sl);
    uint32_t dt = tilingWord(dl);
    // For these two destination formats only the macro byte reaches register 0x5C0.
    if (destination->format == 49 || destination->format == 50) dt &= 0xFF;
    uint32_t* w = hwlObelPutReg(buf->write, 0x51B, 0x52CC30F3u | t << 8);
    w = putAddressPair(buf, w, 0x56B, levelAddress(*source, sourceSlice, sourceLevel), sl.pitch * scale * K,
                       OBEL_RELOC_COPY_SOURCE, source->memory.allocation);
    // The macro byte goes to the bottom with the micro mode from bit 1 up: 0x0201 gives 1 | 2 << 1
    // = 5.
    w = hwlObelPutReg(w, 0x5C1, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(st & 0xFF))) |
                                    static_cast<uint32_t>(st >> 8) << 1);
    w = putAddressPair(buf, w, 0x501, levelAddress(*destination, destSlice, destLevel), dl.pitch * scale * K,
                       OBEL_RELOC_COPY_DEST, destination->memory.allocation);
    // The destination encodes the micro mode differently: bit 1 for a mode other than 0, and bit 2
    // as well for mode 2, so 0x0201 gives 7 where the source gives 5.
    w = hwlObelPutReg(w, 0x5C0, (dt & 0xFF) | (dt > 255 ? 2u : 0) | ((dt >> 8) == 2 ? 4u : 0));
    buf->write = putBlit(w, sourceX, sourceY, destX, destY, height, width * scale);
    hwlCmdBufCloseGroup(buf);
}

uint32_t hwlObelUploadRect(HwlContext* context, void* surface, uint32_t level, uint32_t slice, uint32_t x, uint32_t y,
                           uint32_t width, uint32_t height, const void* source, uint32_t sourcePitch, uint32_t format,
                           uint32_t, uint32_t) {
    // The staging rectangle is a linear one-level surface starting at its memory reference.
    HwlSurfaceDescription staging{};
    staging.memory = *static_cast<const HwlMemRef*>(source);
    staging.format = format;
    staging.sampleCount = 1;
    // The fields not set here stay zero from the initialiser, so the copy sees level offset 0 and
    // tiling word 0. The record is needed only during the call, since its values go into the
    // stream.
    staging.levels[0].pitch = sourcePitch;
    // The argument order changes here: this entry takes level before slice, the rectangle copy
    // slice before level.
    hwlObelCopyRect(context, width, height, &staging, 0, 0, 0, 0, static_cast<const HwlSurfaceDescription*>(surface),
                    slice, level, x, y);
    return 0;
}

void hwlObelCopyMemory(HwlContext* context, uint32_t sizeLow, uint32_t sizeHigh, const HwlMemRef* source,
                       const HwlMemRef* destination) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = hwlObelAttached(c);
    hwlCmdBufOpenGroup(buf);
    uint64_t remaining = uint64_t{sizeHigh} << 32 | sizeLow;
    uint32_t src = lo32(source->offset + source->base), dst = lo32(destination->offset + destination->base);
    // Size 0 leaves an empty group. Otherwise g is at least 1, so each pass makes progress and the
    // loop ends.
    while (remaining) {
        const auto g = static_cast<uint32_t>(std::min<uint64_t>(remaining, OBEL_COPY_CHUNK_BYTES));
        // Above 1024 bytes only whole rows are copied, and the rest is left to the next pass: 2500
        // bytes go as 2 rows of 1024, then one row of 452.
        const uint32_t rows = g > 1024 ? g >> 10 : 1, rowBytes = g > 1024 ? 1024 : g;
        // 18 dwords per chunk: a long copy would run through the overrun area, so each chunk asks.
        hwlCmdBufReserve(buf, 18 * 4);
        // Read again in each pass and after the reserve, so a write position that the reserve
        // changed is picked up. The 16 covers the rest of the chunk's 18 dwords.
        uint32_t* w = putPredicate(buf->write, c->deviceMask, 16);
        w = hwlObelPutReg(w, 0x51B, kLinearControl);
        // The address is rounded down to 1024 bytes: 0x12345 is emitted as 0x12000 with x = 0x345.
        // Only the rounded address gets a relocation; the low ten bits sit in the blit words.
        w = putAddressPair(buf, w, 0x56B, src & ~0x3FFu, 1024, OBEL_RELOC_COPY_SOURCE, source->allocation);
        w = hwlObelPutReg(w, 0x5C1, 0);
        w = putAddressPair(buf, w, 0x501, dst & ~0x3FFu, 1024, OBEL_RELOC_COPY_DEST, destination->allocation);
        w = hwlObelPutReg(w, 0x5C0, 0);
        // The part of each address below the 1024-byte row goes into the x coordinate.
        buf->write = putBlit(w, src & 0x3FF, 0, dst & 0x3FF, 0, rows, rowBytes);
        // Can be less than g, so the addresses and the remainder must advance by this amount and
        // not by the chunk size.
        const uint32_t copied = rows * rowBytes;
        src += copied;
        dst += copied;
        remaining -= copied;
    }
    hwlCmdBufCloseGroup(buf);
}

uint64_t hwlObelTileOffset(HwlContext* context, void* surface, uint32_t level, uint32_t x, uint32_t y) {
    const ObelContext* c = hwlObelContext(context);
    const auto* s = static_cast<const HwlSurfaceDescription*>(surface);
    uint32_t a, b;
    // A refused level answers 0, which is also the offset of (0, 0), so the result alone does not
    // show a failure.
    if (!tileShifts(c, s, level, &a, &b)) return 0;
    // Counts micro tiles, widened to 64 bits before multiplying. One tile row down adds pitch >>
    // a, one tile to the right adds 8, so the next macro tile, eight tiles across, starts 64
    // further on, or 32 with wide tiles, where it is four across.
    const uint64_t tiles = uint64_t{y >> b} * (s->levels[level].pitch >> a) + uint64_t{x >> a} * 8;
    return tiles * (c->wideTile & 1 ? 64 : 32) * bytesPerElement(s->format);
}

uint32_t hwlObelTileSizeB(HwlContext* context, void* surface, uint32_t level) {
    uint32_t a, b;
    if (!tileShifts(hwlObelContext(context), static_cast<const HwlSurfaceDescription*>(surface), level, &a, &b)) return 0;
    // The macro tile height in elements, eight micro tiles: 4-byte elements in class 1 have b = 1,
    // which gives 16.
    return 8u << b;
}

uint32_t hwlObelTileSizeA(HwlContext* context, void* surface, uint32_t level) {
    const ObelContext* c = hwlObelContext(context);
    uint32_t a, b;
    if (!tileShifts(c, static_cast<const HwlSurfaceDescription*>(surface), level, &a, &b)) return 0;
    // The macro tile width in elements. Wide micro tiles are twice as wide but only four make a
    // macro tile, so 4-byte class 1 gives 32 either way: 8 << 2 or 4 << 3.
    return (c->wideTile & 1 ? 4u : 8u) << a;
}
