// OBEL-class surface layout and auxiliary-buffer sizes: micro tiles of 32 bytes (64 with wide tiles),
// macro tiles of 8 x 8 micro tiles (4 x 8 wide), dropped to micro tiling where a level is too small.
#include "hwl/obel/surface_layout.h"

#include <cstring>

#include "hwl/obel/context.h"
#include "hwl/obel/render_state.h"
#include "hwl/obel/tiled_layout.h"
#include "hwl/surface_desc.h"

namespace {

// Computes sizes, pitches and tiling words for surfaces with their mip levels, and sizes for
// auxiliary buffers. The three layout entries share one routine and pass a form: A never asks for
// the tiled layout with auxiliary data, and C keeps the micro mode of large surfaces but refuses
// some odd sizes. That routine checks its input, adjusts the tiling, then either takes the tiled
// layout or walks the levels and adds up their slices. The two auxiliary entries share a second
// routine, whose B form serves kind 0 only. A result of 0 means refused.
enum class Layout { A, B, C };

struct Tile {
    uint32_t width, height;  // elements
};

// By micro mode (then the same three wide), bytes per element 1, 2, 4, 8, 16.
constexpr Tile kMicroTiles[6][5] = {
    {{32, 1}, {16, 1}, {8, 1}, {4, 1}, {2, 1}},  {{8, 4}, {8, 2}, {4, 2}, {2, 2}, {2, 1}},
    {{8, 4}, {4, 4}, {4, 2}, {2, 2}, {2, 1}},    {{64, 1}, {32, 1}, {16, 1}, {8, 1}, {4, 1}},
    {{16, 4}, {16, 2}, {8, 2}, {4, 2}, {4, 1}},  {{16, 4}, {8, 4}, {8, 2}, {4, 2}, {4, 1}},
};
// By (macro flag, micro mode): hardware code, row alignment in bytes, height alignment in rows.
constexpr uint32_t kCode[2][3] = {{0x1, 0x2, 0x11}, {0x10, 0x8, 0x12}};
constexpr uint32_t kRowAlign[2][3] = {{32, 16, 8}, {256, 128, 64}};
// In both alignment tables the macro row is eight times the micro row.
constexpr uint32_t kHeightAlign[2][3] = {{1, 2, 4}, {8, 16, 32}};

struct UsageRow {
    uint32_t align, start, extraWidth;
};
// Indexed by usage, so only 0 to 4 may reach it. Multisampled surfaces take kUsageMulti whatever
// their usage.
constexpr UsageRow kUsageSingle[5] = {{0x2000, 0, 0}, {0x2000, 0x800, 0}, {0x2000, 0x1000, 0}, {0x2000, 0x1800, 0}, {0x800, 0, 0}};
constexpr UsageRow kUsageMulti = {0x2000, 0x100, 24};

// Divides instead of masking, so the alignment need not be a power of two, but it must not be 0.
uint32_t roundUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }
// Exact only for powers of two, which the tile sizes are; 0 has no defined result.
uint32_t log2u(uint32_t v) { return static_cast<uint32_t>(__builtin_ctz(v)); }

int elementIndex(uint32_t m) {
    switch (m) {
        case 1: return 0;
        case 2: return 1;
        case 4: return 2;
        case 8: return 3;
        case 16: return 4;
        default: return -1;
    }
}

// Byte 0 is the macro flag, byte 1 the micro mode, byte 2 the hardware code derived from them.
// recode() has to follow a change of either, with macro at most 1 and micro at most 2: macro 1 and
// micro 1 give code 8, so the word ends in 0x080101.
struct Tiling {
    uint32_t word;
    uint32_t macro() const { return word & 0xFF; }
    uint32_t micro() const { return word >> 8 & 0xFF; }
    void setMacro(uint32_t v) { word = (word & ~0xFFu) | v; }
    void setMicro(uint32_t v) { word = (word & ~0xFF00u) | v << 8; }
    void recode() { word = (word & ~0xFF0000u) | kCode[macro()][micro()] << 16; }
};

// The refusals come before the first write to an output, so a refused call leaves the caller's
// values untouched.
uint64_t layout(Layout form, HwlContext* context, uint32_t format, uint32_t kind, uint32_t usage, uint32_t display,
                uint32_t width, uint32_t height, uint32_t* tilingWord, uint32_t samples, uint32_t clearAux,
                uint32_t slices, uint32_t levelCount, void* levelArray, uint32_t* baseAlign, uint32_t* startOffset,
                void* auxBlock) {
    ObelContext* c = hwlObelContext(context);
    if ((kind == 3 && slices > 1) || samples == 8) return 0;
    if (kind == 3) kind = 0;
    if (form == Layout::C && usage == 5 && ((width > 2048 && (width & 1)) || (height > 2048 && (height & 1)))) return 0;
    if (format >= OBEL_FORMAT_COUNT) return 0;
    const ObelSurfaceFormatInfo& f = c->formatTable[format];
    const uint32_t m = f.bytesPerElement;
    const int mi = elementIndex(m);
    Tiling t{*tilingWord};
    if (mi < 0 || t.macro() > 1 || t.micro() > 2) return 0;  // outside the tables
    const uint32_t n = samples ? samples : 1;

    // Forms A and B fall back to micro mode 0 when a usage 0 surface exceeds 2048 in either
    // direction.
    if (form != Layout::C && (width > 2048 || height > 2048) && usage == 0) t.setMicro(0);
    // An empty surface is laid out as 1 x 1.
    if (width == 0 || height == 0) width = height = 1;
    const bool wide = c->wideTile != 0;
    const uint32_t microBytes = wide ? 64 : 32, minMacro = wide ? 4 : 8;
    if (m == 16) t.setMicro(0);
    auto tileOf = [&](const Tiling& x) { return kMicroTiles[x.micro() + (wide ? 3 : 0)][mi]; };
    if (usage == 0 || usage == 4) {
        const Tile tile = tileOf(t);
        // Fewer than eight micro-tile rows cannot fill a macro tile. With tiles two rows high,
        // height 14 gives 7 rows and drops the flag, while 15 gives 8 and keeps it.
        if (((height + tile.height - 1) >> log2u(tile.height)) < 8) t.setMacro(0);
    }
    // Pads the row to 256 bytes: 650 elements of 4 bytes are 2600 bytes, rounded to 2816, so the
    // width becomes 704.
    if (display && n == 1 && usage == 0 && width >= 640) width = roundUp(width * m, 256) / m;

    auto* levels = static_cast<MipLevelRecord*>(levelArray);
    *startOffset = 0;
    if (form != Layout::A && (usage == 0 || usage == 4) && clearAux) {
        ObelSwizzleDesc desc{};
        uint32_t align = 0, pitch = 0;
        uint64_t size = 0;
        hwlObelChooseTiledLayout(context, width, height, n, m, usage, &desc, &align, &pitch, &size);
        std::memcpy(auxBlock, &desc, sizeof desc);
        // Size 0 means no tiled layout was chosen; the code falls through to the ordinary one,
        // which zeroes the block just copied.
        if (size != 0) {
            *baseAlign = align;
            // Forces macro 1 and micro 1 and keeps the top byte of the caller's word.
            t.word = (t.word & 0xFF080101u) | 0x80101u;
            t.recode();
            // Only the first level record is filled on this path, whatever levelCount is.
            MipLevelRecord& l = levels[0];
            l.pitch = roundUp(pitch * m, 128) / m;
            l.height = roundUp(height, 16);
            l.offset = size;
            l.sliceSize = 0;
            l.tiling = t.word;
            l.width = width;
            l.levelHeight = height;
            *tilingWord = t.word;
            return size;
        }
    }
    t.recode();
    // A usage above 4 gets a zero row: no start offset, no padding, and a base alignment derived
    // from the tiling.
    const UsageRow row = usage <= 4 ? (n > 1 ? kUsageMulti : kUsageSingle[usage]) : UsageRow{0, 0, 0};
    *startOffset = row.start;
    if (clearAux) std::memset(auxBlock, 0, OBEL_SWIZZLE_DESC_WORDS * 4);
    if (usage <= 4) {
        height = roundUp(height, kHeightAlign[t.macro()][t.micro()]);
        // The row is aligned in bytes over all samples, then turned back into elements. With
        // 4-byte elements, one sample, no extra width, macro 1 and micro 1, 100 x 100 becomes 128
        // x 112.
        width = roundUp((width + row.extraWidth) * m * n, kRowAlign[t.macro()][t.micro()]) / (m * n);
    }
    // From here sizes are in format blocks: an add of 3 with a shift of 2 would turn width 10 into
    // 3.
    uint32_t cw = (width + f.block[0]) >> f.block[1], dh = (height + f.block[2]) >> f.block[3];
    uint32_t s = slices;
    // Decides how s changes per level. For kind 2, (slices + s) >> 1 leaves the count as it is;
    // otherwise it halves rounding up, so 5 goes to 3, 2, 1 and stays 1.
    const uint32_t e = kind == 2 ? slices : 1;
    uint64_t offset = 0;
    uint32_t firstMacro = t.macro();
    for (uint32_t i = 0; i < levelCount; ++i) {
        const Tile tile = tileOf(t);
        uint32_t fx = (cw + tile.width - 1) >> log2u(tile.width), gy = (dh + tile.height - 1) >> log2u(tile.height);
        // A level smaller than one macro tile drops to micro tiling. The flag is not set again, so
        // the smaller levels after it stay micro tiled.
        if (fx < minMacro || gy < 8) {
            t.setMacro(0);
            t.recode();
        }
        // Remembered because the base alignment depends on the first level, while t may change
        // further down the chain.
        if (i == 0) firstMacro = t.macro();
        if (t.macro() == 1 && n == 1) {
            fx = roundUp(fx, minMacro);
            gy = roundUp(gy, 8);
        }
        MipLevelRecord& l = levels[i];
        l.pitch = fx * tile.width;
        l.height = gy * tile.height;
        l.offset = offset;
        // Continuing with 128 x 112 at 4 bytes: 32 x 56 tiles of 32 bytes make 57344, the same as
        // 128 * 112 * 4.
        l.sliceSize = fx * gy * microBytes * n;
        l.tiling = t.word;
        l.width = cw;
        l.levelHeight = dh;
        offset += static_cast<uint64_t>(l.sliceSize) * s;
        // Rounding up keeps the size from reaching 0, so levels past the smallest repeat 1 x 1.
        cw = (cw + 1) >> 1;
        dh = (dh + 1) >> 1;
        s = (e + s) >> 1;
    }
    *tilingWord = t.word;
    *baseAlign = row.align ? row.align : firstMacro == 1 ? 2048 : microBytes;
    // The start offset is not included. The caller's tiling word is that of the last level, so a
    // level's own word must be read from its record.
    return offset;
}

// Each side becomes mask & (add2 + ((add + side) >> shift)): units of 4 or 8 rounded up, then a
// multiple of 4. The product over the divisor is the size, so 640 x 480 with row {3, 2, 3, ~3, 4}
// gives 160 * 120 / 4 = 4800.
struct AuxRow {
    uint32_t add, shift, add2, mask, divisor;
};
// By granule factor g (1, 2) and kind 0-2.
constexpr AuxRow kAuxRows[2][3] = {
    {{3, 2, 3, ~3u, 4}, {3, 2, 3, ~3u, 1}, {3, 2, 3, ~3u, 4}},
    {{7, 3, 3, ~3u, 4}, {3, 2, 3, ~3u, 1}, {3, 2, 3, ~3u, 4}},
};

uint32_t auxBuffer(bool b, HwlContext* context, uint32_t kind, const void* target, uint32_t selector, uint32_t index,
                   uint32_t* granule, uint32_t* paddedWidth, uint32_t* paddedHeight, uint32_t* pair) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = hwlObelOpen(c);
    uint32_t size = 0;
    // The target is the owner's surface record: its width and height in elements.
    const auto* r = static_cast<const MemSurfaceRecord*>(target);
    const uint32_t wh[2] = {r->width, r->height};
    // A one-pass loop: a refusal breaks out with size 0 and still reaches the close that matches
    // the open above.
    do {
        if (b && (kind == 1 || kind == 2)) break;
        if (c->wideTile) {
            if (selector != 1) break;
            // With wide tiles only selector 1 is served and the caller's index is overridden;
            // otherwise the selector has no effect.
            index = 1;
        }
        pair[0] = pair[1] = 0;
        // Keeps g and kind inside kAuxRows. On a refusal here the pair has been zeroed, but
        // granule and padded sizes are not written.
        if (wh[0] * wh[1] == 0 || kind > 2 || index > 1) break;
        constexpr uint32_t kGranule[4] = {8, 16, 32, 1};
        const uint32_t e = kGranule[c->word10 & 3];
        const uint32_t g = kind == 0 ? index + 1 : 1;
        const uint32_t p = kind == 2 ? c->channelCount : c->activeChannels;
        // Four channels pad to a square, others to a strip p granules wide: e = 16, g = 1 and p =
        // 2 give 32 x 16.
        const uint32_t cw = p == 4 ? 2 * e * g : e * g * p, rh = p == 4 ? 2 * e * g : e * g;
        // A channel count of 0 would make roundUp divide by zero.
        if (cw == 0) break;
        const uint32_t w = roundUp(wh[0], cw), h = roundUp(wh[1], rh);
        *granule = e;
        *paddedWidth = w;
        *paddedHeight = h;
        // This r hides the surface record of the same name; the record's size was copied to wh
        // beforehand.
        const AuxRow& r = kAuxRows[g - 1][kind];
        size = (r.mask & (r.add2 + ((r.add + h) >> r.shift))) * (r.mask & (r.add2 + ((r.add + w) >> r.shift))) / r.divisor;
    } while (false);
    hwlObelClose(buf);
    return size;
}

}  // namespace

// Keeps the three signatures identical, so the entries differ only in the form they pass.
#define OBEL_LAYOUT_MEMBER(name, form)                                                                            \
    uint64_t name(HwlContext* context, uint32_t format, uint32_t kind, uint32_t usage, uint32_t display,          \
                  uint32_t width, uint32_t height, uint32_t* tiling, uint32_t samples, uint32_t clearAux,         \
                  uint32_t slices, uint32_t levelCount, void* levels, uint32_t* baseAlign, uint32_t* startOffset, \
                  void* auxBlock) {                                                                               \
        return layout(form, context, format, kind, usage, display, width, height, tiling, samples, clearAux,     \
                      slices, levelCount, levels, baseAlign, startOffset, auxBlock);                              \
    }
OBEL_LAYOUT_MEMBER(hwlObelComputeSurfaceLayout, Layout::A)
OBEL_LAYOUT_MEMBER(hwlObelComputeSurfaceLayoutB, Layout::B)
OBEL_LAYOUT_MEMBER(hwlObelComputeSurfaceLayoutC, Layout::C)
#undef OBEL_LAYOUT_MEMBER

uint32_t hwlObelComputeAuxBuffer(HwlContext* context, uint32_t kind, const void* target, uint32_t, uint32_t selector,
                                 uint32_t index, uint32_t* granule, uint32_t* paddedWidth, uint32_t* paddedHeight,
                                 void*, uint32_t* pair) {
    return auxBuffer(false, context, kind, target, selector, index, granule, paddedWidth, paddedHeight, pair);
}

uint32_t hwlObelComputeAuxBufferB(HwlContext* context, uint32_t kind, const void* target, uint32_t, uint32_t selector,
                                  uint32_t index, uint32_t* granule, uint32_t* paddedWidth, uint32_t* paddedHeight,
                                  void*, uint32_t* pair) {
    return auxBuffer(true, context, kind, target, selector, index, granule, paddedWidth, paddedHeight, pair);
}
