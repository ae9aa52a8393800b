// Element addressing of the IXAR-class layouts: linear, micro-tiled (colour and depth orders),
// macro-tiled with pipe/bank swizzles, bank swapping and sample splits, and the auxiliary block kinds.
#include "hwl/ixar/surface_addr.h"

#include <cstring>

namespace {

uint64_t U(int64_t v) { return static_cast<uint64_t>(v); }

uint64_t Morton(uint64_t x, uint64_t y) { return HWL_MORTON_8X8[(y & 7) * 8 + (x & 7)]; }

// Bit offset inside a colour micro tile: pairs of rows interleaved in 128-bit pieces.
uint64_t ColourOffset(const HwlSurfaceDesc* d, uint64_t x, uint64_t y, uint64_t s, uint64_t e) {
    const uint64_t bpe = U(d->bitsPerElement);
    // t is the bit position with only every second row counted; the low row bit then picks one of
    // two alternating 128-bit pieces. At 32 bits per element, x=5, y=3 gives t = 13 x 32 = 416,
    // and so 32 + 128 x (1 + 2 x 3) = 928. Each sample has its own run of 64 elements.
    const uint64_t t = ((x & 7) + 8 * ((y >> 1) & 3)) * bpe + e;
    return (t & 127) + 8 * U(d->preBytes) + 64 * bpe * s + 128 * ((y & 1) + 2 * (t >> 7));
}

// Depth order: Morton order with the samples of an element adjacent.
uint64_t DepthOffset(const HwlSurfaceDesc* d, uint64_t x, uint64_t y, uint64_t s) {
    return (Morton(x, y) * U(d->samples) + s) * U(d->bitsPerElement) + 8 * U(d->preBytes);
}

// Takes y before x, unlike MacroAddr. Tiles are counted from the surface start, pitch / 8 per row
// and sliceElements / 64 per slice; offset is in bits and already includes preBytes.
uint64_t MicroAddr(const HwlSurfaceDesc* d, uint64_t y, uint64_t x, uint64_t slice, uint64_t offset) {
    const uint64_t tile = (U(d->pitch) >> 3) * (y >> 3) + (U(d->sliceElements) >> 6) * slice + (x >> 3);
    return tile * U(d->microTileBits) + d->baseAddr * 8 + offset;
}

uint64_t MacroAddr(const HwlSurfaceDesc* d, uint64_t x, uint64_t y, uint64_t slice, uint64_t offset) {
    const uint64_t splitBits = U(d->splitTileBits);
    const uint64_t channels = U(d->channels);
    const uint64_t pipes = U(d->pipes);
    const uint64_t banks = U(d->banks);
    // Most of these are divisors below. The invalid result passes through hwlSurfaceAddrFromCoord,
    // and ElementBytes then refuses the element.
    if (splitBits == 0 || channels == 0 || d->macroWidth <= 0 || d->macroHeight <= 0 || d->samplesPerSplit <= 0)
        return HWL_ADDR_INVALID;
    const uint64_t split = offset / splitBits;
    const uint64_t within = offset % splitBits;
    // Each split of a tile lies in a macro-tile plane of its own. With 8 samples and 2 per split a
    // slice takes 4 planes, so slice 1, split 3 is plane 7.
    const uint64_t macroIndex =
        (slice * U(d->samples) / U(d->samplesPerSplit) + split) * U(d->macroTilesPerSlice) +
        (y / U(d->macroHeight)) * U(d->macroTilesPerRow) + x / U(d->macroWidth);
    const uint64_t groupBits = U(d->groupBytes) * 8;
    const uint64_t groupMask = groupBits - 1;
    const uint64_t baseBits = d->baseAddr * 8;
    const uint64_t baseShare = ((baseBits / channels) & ~groupMask) | (baseBits & groupMask);
    const uint64_t linear = macroIndex * splitBits + baseShare + within;

    const uint64_t pipe = hwlPipeOfTile(d, x >> 3, y >> 3);
    const uint64_t bank = hwlBankOfTile(d, x >> 3, y >> 3);
    // The XOR with the split number moves later splits to other banks but keeps the pipe: with 4
    // banks and 2 pipes, split 1 XORs in 6, which is 3 in the bank part and 0 in the pipe part.
    uint64_t chan = ((slice * U(d->bankRotation) + U(d->channel)) ^ ((banks / 2 + 1) * split * pipes) ^
                     (bank * pipes + pipe)) %
                    channels;
    if (d->bankSwapWidth > 0 && banks > 0) {
        // x is first rounded down to its macro tile, so a whole macro tile shares one swap.
        // Multiplying by pipes keeps the XOR off the pipe bits.
        const uint64_t column = U(d->macroWidth) * (x / U(d->macroWidth)) / U(d->bankSwapWidth);
        chan ^= pipes * HWL_BANK_SWAP_ORDER[(column % banks) & 7];
    }
    // Groups of one channel lie `channels` groups apart. With 2048-bit groups and 8 channels,
    // linear 5000 on channel 3 becomes 4096 x 8 + 904 + 3 x 2048 = 39816. The masks and ORs need
    // groupBits and channels to be powers of two.
    return ((linear & ~groupMask) * channels) | (linear & groupMask) | (chan * groupBits);
}

uint64_t AuxAddr(const HwlSurfaceDesc* d, uint64_t x, uint64_t y, uint64_t slice, uint64_t e, uint64_t f,
                 uint64_t n) {
    const uint64_t pipes = U(d->pipes);
    const uint64_t groupBytes = U(d->groupBytes);
    const uint64_t mw = U(d->macroWidth);
    const uint64_t mh = U(d->macroHeight);
    if (pipes == 0 || groupBytes == 0 || mw == 0 || mh == 0) return HWL_ADDR_INVALID;
    const uint64_t bpe = U(d->bitsPerElement);
    // One element stands for an 8x8 block. Each n neighbouring macro tiles are interleaved element
    // by element: for n = 2, t = 4 and t = 5 form a pair and t % n picks the slot.
    const uint64_t t = slice * U(d->macroTilesPerSlice) + (y / mh) * U(d->macroTilesPerRow) + x / mw;
    // Block rows are divided by pipes because the pipe tells them apart. With 64x64 macro tiles
    // and 2 pipes, x=24, y=40 gives 64 x (5 / 2) / 8 + 3 = 19; block row 4 gives 19 too, but on
    // the other pipe.
    const uint64_t inner = bpe * ((t % n) + n * (e + mw * ((y % mh) / 8 / pipes) / 8 + (x % mw) / 8));
    const uint64_t base = d->baseAddr;
    const uint64_t dd = (t / n) * (U(d->microTilesPerMacro) * bpe * n / pipes) + inner +
                        groupBytes * 8 * (base / groupBytes / pipes) + 8 * (base % groupBytes);
    const uint64_t g = groupBytes * 8;
    return f ^ ((((base / groupBytes) % pipes) + hwlPipeOfTile(d, x >> 3, y >> 3)) * g + pipes * g * (dd / g) +
                (dd % g));
}

bool IsPow2(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// Byte position of each of the element's bytes relative to the surface start; false when one falls
// outside the surface.
bool ElementBytes(const HwlSurfaceDesc* d, int32_t x, int32_t y, int32_t slice, int32_t sample, int32_t byteSwap,
                  int32_t len, uint64_t* pos) {
    const uint64_t size = d->sizeBytes;
    const bool linear = d->layoutKind == LAYOUT_LINEAR || d->layoutKind == LAYOUT_LINEAR_ALIGNED;
    if (!IsPow2(len) && !linear) {
        // 24-bit depth: each byte addressed on its own, as it may cross a 128-bit piece.
        for (int32_t i = 0; i < len; ++i) {
            // In the colour order at 24 bits, x=5 in an even row starts at bit 120: its first byte
            // ends that piece and its second lies at bit 256, beyond the odd row's piece. byteSwap
            // plays no part on this path.
            const uint64_t a = hwlSurfaceAddrFromCoord(d, y, x, slice, sample, 8 * static_cast<uint32_t>(i), 0);
            if (a == HWL_ADDR_INVALID) return false;
            // An address below baseAddr wraps to a huge number here and so fails the size test as
            // well.
            pos[i] = (a >> 12) - d->baseAddr;
            if (pos[i] >= size) return false;
        }
        return true;
    }
    const uint64_t a = hwlSurfaceAddrFromCoord(d, y, x, slice, sample, 0, 0);
    if (a == HWL_ADDR_INVALID) return false;
    const uint64_t p = (a >> 12) - d->baseAddr;
    for (int32_t i = 0; i < len; ++i) {
        // A byteSwap of 3 reverses a 4-byte element: at p = 8 its bytes take positions 11, 10, 9,
        // 8.
        pos[i] = (p + static_cast<uint64_t>(i)) ^ static_cast<uint64_t>(static_cast<uint32_t>(byteSwap));
        if (pos[i] >= size) return false;
    }
    return true;
}

}  // namespace

const uint8_t HWL_PIPE_SWIZZLE_4[4][4] = {
    {0, 1, 2, 3}, {2, 3, 0, 1}, {1, 0, 3, 2}, {3, 2, 1, 0},
};
const uint8_t HWL_PIPE_SWIZZLE_8[8][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {4, 5, 6, 7, 0, 1, 2, 3}, {2, 3, 0, 1, 6, 7, 4, 5}, {6, 7, 4, 5, 2, 3, 0, 1},
    {3, 2, 1, 0, 7, 6, 5, 4}, {7, 6, 5, 4, 3, 2, 1, 0}, {1, 0, 3, 2, 5, 4, 7, 6}, {5, 4, 7, 6, 1, 0, 3, 2},
};
const uint8_t HWL_BANK_SWAP_ORDER[8] = {0, 1, 3, 2, 6, 7, 5, 4};
const uint8_t HWL_MORTON_8X8[64] = {
    0, 1, 4, 5, 16, 17, 20, 21,
    2, 3, 6, 7, 18, 19, 22, 23,
    8, 9, 12, 13, 24, 25, 28, 29,
    10, 11, 14, 15, 26, 27, 30, 31,
    32, 33, 36, 37, 48, 49, 52, 53,
    34, 35, 38, 39, 50, 51, 54, 55,
    40, 41, 44, 45, 56, 57, 60, 61,
    42, 43, 46, 47, 58, 59, 62, 63,
};

uint32_t hwlPipeOfTile(const HwlSurfaceDesc* desc, uint64_t tileX, uint64_t tileY) {
    switch (desc->pipes) {
        case 2: return static_cast<uint32_t>((tileX + tileY) & 1);
        case 4: return HWL_PIPE_SWIZZLE_4[tileX & 3][tileY & 3];
        case 8: return HWL_PIPE_SWIZZLE_8[tileX & 7][tileY & 7];
        default: return 0;
    }
}

uint32_t hwlBankOfTile(const HwlSurfaceDesc* desc, uint64_t tileX, uint64_t tileY) {
    if (desc->pipes <= 0) return 0;
    // The bank row advances only after `pipes` rows of tiles, since tiles within such a band
    // already differ in pipe. With 2 pipes and 4 banks, tile (1, 6) reads row 3, column 1: bank 2.
    const uint64_t q = tileY / U(desc->pipes);
    switch (desc->banks) {
        case 4: return HWL_PIPE_SWIZZLE_4[q & 3][tileX & 3];
        case 8: return HWL_PIPE_SWIZZLE_8[q & 7][tileX & 7];
        default: return 0;
    }
}

uint64_t hwlSurfaceAddrFromCoord(const HwlSurfaceDesc* d, int32_t y, int64_t x, int32_t slice, int32_t sample,
                                 uint32_t bitOffset, uint64_t xorMask) {
    const uint64_t xx = U(x + d->originX);
    const uint64_t yy = U(static_cast<int64_t>(y) + d->originY);
    const uint64_t sl = U(static_cast<int64_t>(slice) + d->originSlice);
    const uint64_t sa = U(static_cast<int64_t>(sample) + d->originSample);
    // Thick tiles hold four slices: slice 5 is layer 1 of thick slice 1. The thick layouts pass
    // that layer where the thin ones pass the sample, so the sample plays no part in them.
    const uint64_t s4 = sl & 3;
    const uint64_t thickSlice = sl >> 2;
    const uint64_t e = bitOffset;
    const uint64_t f = xorMask;
    const uint64_t bpe = U(d->bitsPerElement);
    uint64_t bit;
    switch (d->layoutKind) {
        case LAYOUT_LINEAR:
        case LAYOUT_LINEAR_ALIGNED:
            bit = f ^ (((sl + sa * U(d->depth)) * U(d->sliceElements) + yy * U(d->pitch) + xx) * bpe +
                       d->baseAddr * 8 + e);
            break;
        case LAYOUT_MICRO_THIN: bit = MicroAddr(d, yy, xx, sl, f ^ ColourOffset(d, xx, yy, sa, e)); break;
        case LAYOUT_MICRO_THICK: bit = MicroAddr(d, yy, xx, thickSlice, f ^ ColourOffset(d, xx, yy, s4, e)); break;
        case LAYOUT_MACRO_THIN1:
        case LAYOUT_MACRO_THIN2:
        case LAYOUT_MACRO_THIN4: bit = MacroAddr(d, xx, yy, sl, f ^ ColourOffset(d, xx, yy, sa, e)); break;
        case LAYOUT_MACRO_THICK: bit = MacroAddr(d, xx, yy, thickSlice, f ^ ColourOffset(d, xx, yy, s4, e)); break;
        case LAYOUT_AUX_WIDE: bit = AuxAddr(d, xx, yy, sl, e, f, 1); break;
        case LAYOUT_AUX_NIBBLE: bit = AuxAddr(d, xx, yy, sl, e, f, 2); break;
        case LAYOUT_DEPTH_MICRO_THIN: bit = MicroAddr(d, yy, xx, sl, f ^ (e + DepthOffset(d, xx, yy, sa))); break;
        case LAYOUT_DEPTH_MACRO_THIN1:
        case LAYOUT_DEPTH_MACRO_THIN2:
        case LAYOUT_DEPTH_MACRO_THIN4: bit = MacroAddr(d, xx, yy, sl, f ^ (e + DepthOffset(d, xx, yy, sa))); break;
        case LAYOUT_DEPTH_MACRO_THICK:
            bit = MacroAddr(d, xx, yy, thickSlice, f ^ (e + (64 * s4 + Morton(xx, yy)) * bpe));
            break;
        default: return HWL_ADDR_INVALID;
    }
    // Packing would turn the all-ones marker into an ordinary-looking value, so it is passed on
    // first.
    if (bit == HWL_ADDR_INVALID) return HWL_ADDR_INVALID;
    // Bit address 8200 at 32 bits packs to 8200 x 512 + 31 = 4198431, and shifting that right by
    // 12 gives byte 1025.
    return bit * 512 + bpe - 1;
}

bool hwlSurfaceCoordFromAddr(int32_t* x, int32_t* y, int32_t* slice, int32_t* sample, uint64_t packed,
                             const HwlSurfaceDesc* d) {
    uint64_t ox = 0, oy = 0, osl = 0, osa = 0;
    const uint64_t bpe = U(d->bitsPerElement);
    const uint64_t bit = (packed >> 9) - d->baseAddr * 8;
    bool ok = false;
    if (d->layoutKind == LAYOUT_MICRO_THIN && d->microTileBits > 0 && bpe > 0 && d->pitch >= 8 &&
        d->sliceElements >= 64) {
        const uint64_t tileBits = U(d->microTileBits);
        const uint64_t offset = bit % tileBits;
        const uint64_t tile = ((packed >> 12) - offset / 8 - d->baseAddr) * 8 / tileBits;
        const uint64_t perSlice = U(d->sliceElements) / 64;
        const uint64_t tilesPerRow = U(d->pitch) / 8;
        osl = tile / perSlice;
        oy = ((tile % perSlice) / tilesPerRow) * 8;
        ox = ((tile % perSlice) % tilesPerRow) * 8;
        const uint64_t c = offset - 8 * U(d->preBytes);
        // Undoes ColourOffset by squeezing out bit 7, the low row bit. Offset 928 at 32 bits gives
        // 32 + 384 = 416, element 13: x=5 and row 2, plus bit 7 for y=3. Sample 1 would add 32
        // elements, which the & 7 below drops.
        const uint64_t dd = ((c & 127) + ((c >> 1) & ~uint64_t{127})) / bpe;
        ox += dd & 7;
        oy += (2 * (dd / 8) + ((offset >> 7) & 1)) & 7;
        osa = c / (64 * bpe);
        ok = true;
    } else if (d->layoutKind == LAYOUT_AUX_WIDE && d->pipes > 0 && d->groupBytes > 0 && bpe > 0 &&
               d->macroWidth >= 8 && d->macroTilesPerRow > 0 && d->macroTilesPerSlice > 0 &&
               d->microTilesPerMacro >= d->pipes) {
        const uint64_t pipes = U(d->pipes);
        const uint64_t g = U(d->groupBytes) * 8;
        // Undoes AuxAddr for n = 1: the group number yields the pipe, and taking the pipe out
        // leaves the address within it.
        const uint64_t q = bit / g;
        const uint64_t r = bit % g;
        const uint64_t pipe = q % pipes;
        const uint64_t t = (g * (q / pipes) + r) / bpe;
        const uint64_t k = U(d->microTilesPerMacro) / pipes;
        const uint64_t m = t / k;
        const uint64_t w = t % k;
        const uint64_t blocksPerRow = U(d->macroWidth) / 8;
        ox = (m % U(d->macroTilesPerRow)) * U(d->macroWidth) + (w % blocksPerRow) * 8;
        osl = m / U(d->macroTilesPerSlice);
        oy = ((m % U(d->macroTilesPerSlice)) / U(d->macroTilesPerRow)) * U(d->macroHeight) +
             8 * pipes * (w / blocksPerRow);
        osa = 0;
        // w gives only a band of `pipes` block rows; column and pipe select the row within it.
        // With 64-wide macro tiles and 2 pipes, w = 19 on pipe 0 is column 3, band 2, so oy = 32 +
        // 8 x ((3 + 0) & 1) = 40. The result is the block's first corner.
        const uint64_t bx = ox / 8;
        if (pipes == 2) oy += 8 * ((bx + pipe) & 1);
        else if (pipes == 4) oy += 8 * uint64_t{HWL_PIPE_SWIZZLE_4[bx & 3][pipe & 3]};
        else if (pipes == 8) oy += 8 * uint64_t{HWL_PIPE_SWIZZLE_8[bx & 7][pipe & 7]};
        ok = true;
    }
    if (!ok) {
        *x = *y = *slice = *sample = 0;
        return false;
    }
    *x = static_cast<int32_t>(static_cast<int64_t>(ox) - d->originX);
    *y = static_cast<int32_t>(static_cast<int64_t>(oy) - d->originY);
    *slice = static_cast<int32_t>(static_cast<int64_t>(osl) - d->originSlice);
    *sample = static_cast<int32_t>(static_cast<int64_t>(osa) - d->originSample);
    return true;
}

int32_t hwlWriteElement(void* surface, const HwlSurfaceDesc* desc, int32_t x, int32_t y, int32_t slice,
                        int32_t sample, int32_t byteSwap, const void* source) {
    const int32_t len = desc->bitsPerElement / 8;
    // Elements under 8 bits or over 16 bytes are left alone, as pos holds 16 entries. The size is
    // returned even when nothing was written, so it does not report success.
    if (len <= 0 || len > 16) return len > 0 ? len : 0;
    uint64_t pos[16];
    // Every position is checked before the first byte is stored, so an element is written whole or
    // not at all.
    if (!ElementBytes(desc, x, y, slice, sample, byteSwap, len, pos)) return len;
    auto* dst = static_cast<uint8_t*>(surface);
    const auto* src = static_cast<const uint8_t*>(source);
    // The four positions are consecutive here, because a power-of-two length without byteSwap
    // counts up from pos[0].
    if (len == 4 && byteSwap == 0) {
        std::memcpy(dst + pos[0], src, 4);
        return len;
    }
    for (int32_t i = 0; i < len; ++i) dst[pos[i]] = src[i];
    return len;
}

int32_t hwlReadElement(const void* surface, const HwlSurfaceDesc* desc, void* destination, int32_t x, int32_t y,
                       int32_t slice, int32_t sample, int32_t byteSwap) {
    const int32_t len = desc->bitsPerElement / 8;
    // This exit leaves the destination as it was; the zero fill below covers only elements of 1 to
    // 16 bytes.
    if (len <= 0 || len > 16) return len > 0 ? len : 0;
    uint64_t pos[16];
    auto* dst = static_cast<uint8_t*>(destination);
    if (!ElementBytes(desc, x, y, slice, sample, byteSwap, len, pos)) {
        std::memset(dst, 0, static_cast<size_t>(len));
        return len;
    }
    const auto* src = static_cast<const uint8_t*>(surface);
    if (len == 4 && byteSwap == 0) {
        std::memcpy(dst, src + pos[0], 4);
        return len;
    }
    for (int32_t i = 0; i < len; ++i) dst[i] = src[pos[i]];
    return len;
}

int32_t hwlElementWriteCallback(const void* linear, int32_t x, int32_t y, int32_t slice, int32_t sample,
                                const HwlSurfaceDesc* desc) {
    return hwlWriteElement(desc->cpuAddr, desc, x, y, slice, sample, desc->byteSwap, linear);
}

int32_t hwlElementReadCallback(void* linear, int32_t x, int32_t y, int32_t slice, int32_t sample,
                               const HwlSurfaceDesc* desc) {
    return hwlReadElement(desc->cpuAddr, desc, linear, x, y, slice, sample, desc->byteSwap);
}
