// First-generation element addressing: byte address and bit position of an element in any tile mode,
// the inverse for the element-size micro-tile order, and the pipe and bank hashes behind both.
// Every request is checked in full before an output word is written. The checks also keep every
// divisor nonzero: a surface whose bit size cannot be held in 64 bits, or that is narrower than one
// tile column, is refused rather than divided by a wrapped or zero product.
#include <algorithm>

#include "addrlib/addr_tile_mode.h"
#include "addrlib/ixar_addr_lib.h"

namespace {

inline uint32_t bit(uint64_t v, uint32_t n) { return uint32_t(v >> n) & 1; }

// a * b, false when the product does not fit in 64 bits.
inline bool mulFits(uint64_t a, uint64_t b, uint64_t* r) { return !__builtin_mul_overflow(a, b, r); }

// What the checks establish about one request; the workers read only this and the library.
struct Surface {
    uint32_t mode;
    uint32_t bits;
    uint32_t pitch;
    uint32_t height;
    uint32_t samples;  // 1-8
    uint32_t thickness;
    // Macro-tiled modes only.
    uint32_t mtw, mth;
    uint32_t perSplit;  // samples kept together (k)
    uint32_t splits;    // n
    uint32_t swapWidth;  // bank-swapped modes; else 0
};

// Checks shared by both directions past the swizzle and sample-count checks. The surface's largest
// stride (pitch x max(height, 256) rows of micro tiles with all samples, in bits) must fit in 64 bits;
// every product divided by below is a factor of it.
bool checkSurface(const AddrLib& lib, uint32_t mode, uint32_t bits, uint32_t pitch, uint32_t height,
                  uint32_t samples, Surface* s) {
    if (mode >= ADDR_TILE_MODE_COUNT || !addrIxarConfigured(lib)) return false;
    if (bits == 0 || uint64_t(bits) * samples > 0xFFFF || pitch == 0 || height == 0) return false;
    const AddrTileModeInfo& info = addrTileModeInfo(mode);
    uint64_t span;
    if (!mulFits(uint64_t(info.thickness) * bits * samples * 64, pitch, &span) ||
        !mulFits(span, std::max(height, 256u), &span))
        return false;

    *s = Surface{mode, bits, pitch, height, samples, info.thickness, 0, 0, samples, 1, 0};
    if (info.group == ADDR_TILE_MICRO && pitch < 8) return false;
    if (info.group != ADDR_TILE_MACRO) return true;

    s->mtw = 8 * lib.banks / info.aspect;
    s->mth = 8 * lib.pipes * info.aspect;
    if (s->mtw == 0 || s->mth == 0 || pitch < s->mtw) return false;
    // A micro tile with all samples beyond the split size is kept as several pieces; a split that
    // holds no sample, or does not divide the samples evenly, has no address.
    const uint32_t sampleBytes = info.thickness * bits * 8;
    if (samples > 1 && uint64_t(sampleBytes) * samples > lib.splitBytes) {
        s->perSplit = lib.splitBytes / sampleBytes;
        if (s->perSplit == 0 || samples % s->perSplit != 0) return false;
        s->splits = samples / s->perSplit;
    }
    if (info.bankSwap) {
        uint32_t rowWidth = lib.rowBytes * 8 / (bits * s->perSplit);
        if (mode == 9) rowWidth /= 2;
        if (mode == 10) rowWidth /= 4;
        const uint32_t f = lib.swapBytes * 8 / (16 * bits);
        s->swapWidth = std::min(8 * lib.banks * std::max(1u, f), rowWidth);
        // A DRAM row narrower than one element has no swap pattern.
        if (s->swapWidth == 0) return false;
    }
    return true;
}

uint32_t bankSwapValue(const AddrLib& lib, const Surface& s, uint64_t macroX) {
    if (s.swapWidth == 0) return 0;
    return addrGray(uint32_t((macroX * s.mtw / s.swapWidth) % lib.banks));
}

// Reads (x, y) back from a micro-tile position p by the element-size order; sizes without an order
// of their own read as (0, 0).
void coordFromPosition(uint32_t p, uint32_t bits, uint32_t* x, uint32_t* y) {
    *x = 0;
    *y = 0;
    switch (bits) {
    case 8: case 16: case 32: case 64: case 96: case 128: break;
    default: return;
    }
    addrMicroTilePosition(p, bits, false, x, y);
}

// Element (x, y, z) at a bit offset inside a micro tile of the element-size order.
void elementCoord(uint32_t bitOffset, uint32_t bits, uint32_t* x, uint32_t* y, uint32_t* z) {
    *x = *y = *z = 0;
    if (bits == 0) return;
    const uint64_t tileBits = uint64_t(bits) * 64;
    *z = uint32_t(bitOffset / tileBits);
    coordFromPosition(uint32_t((bitOffset % tileBits) / bits), bits, x, y);
}

// Micro tile (cx, cy) of macro tile (macroX, macroY) whose hashed channel is c. Within a macro tile the
// channels are one-to-one with the micro tiles, so the search over them finds exactly one.
void solveChannel(const AddrLib& lib, const Surface& s, uint32_t macroX, uint32_t macroY, uint32_t c,
                  uint32_t* cx, uint32_t* cy) {
    *cx = 0;
    *cy = 0;
    for (uint32_t ty = 0; ty < s.mth / 8; ++ty) {
        for (uint32_t tx = 0; tx < s.mtw / 8; ++tx) {
            const uint32_t x = macroX * s.mtw + 8 * tx, y = macroY * s.mth + 8 * ty;
            if (addrIxarBankHash(lib, x, y) * lib.pipes + addrIxarPipeHash(lib, x, y) == c) {
                *cx = tx;
                *cy = ty;
                return;
            }
        }
    }
}

void microAddress(const Surface& s, const AddrAddressFromCoordIn& in, AddrAddressFromCoordOut* out) {
    const uint32_t t = s.thickness;
    const uint64_t tile = uint64_t(in.y / 8) * (s.pitch / 8) + in.x / 8;
    const uint64_t tileOffset = tile * ((uint64_t(s.bits) * 64 + 7) / 8) * t;
    const uint64_t slabBytes = (uint64_t(s.pitch) * s.height * s.bits * t + 7) / 8;
    const uint64_t sliceOffset = slabBytes * (in.slice / t);
    const uint32_t i = addrMicroTileIndex(in.x, in.y, in.slice, s.bits, t == 4, in.interleaved != 0);
    const uint64_t e = (in.interleaved != 0 && in.elemBits != 0 && in.elemBits != s.bits)
                           ? uint64_t(i) * in.elemBits + in.elemBitOffset
                           : uint64_t(i) * s.bits;
    out->bitPosition = uint32_t(e % 8);
    out->address = tileOffset + sliceOffset + e / 8;
}

void macroAddress(const AddrLib& lib, const Surface& s, const AddrAddressFromCoordIn& in,
                  AddrAddressFromCoordOut* out) {
    const uint32_t P = lib.pipes, B = lib.banks, G = lib.groupBytes, T = s.thickness, bits = s.bits;
    const uint32_t logPB = addrLog2(P) + addrLog2(B), logG = addrLog2(G);
    const uint32_t k = s.perSplit, n = s.splits;

    const uint32_t i = addrMicroTileIndex(in.x, in.y, in.slice, bits, T == 4, in.interleaved != 0);
    uint64_t e;
    if (in.interleaved == 0) {
        e = uint64_t(i) * bits + uint64_t(in.sample) * (T * bits * 64);
    } else if (in.elemBits != 0 && in.elemBits != bits) {
        e = uint64_t(i) * s.samples * in.elemBits + uint64_t(in.sample) * in.elemBits + in.elemBitOffset;
    } else {
        e = uint64_t(i) * bits * s.samples + uint64_t(in.sample) * bits;
    }
    out->bitPosition = uint32_t(e % 8);
    uint64_t q = 0;
    if (n > 1) {
        const uint64_t piece = uint64_t(T) * bits * s.samples * 64 / n;
        q = e / piece;
        e %= piece;
    }

    const uint32_t c = addrIxarBankHash(lib, in.x, in.y) * P + addrIxarPipeHash(lib, in.x, in.y);
    const uint32_t slab = T == 4 ? in.slice / 4 : in.slice;
    const uint64_t swizzle =
        uint64_t(P) * in.bankSwizzle + in.pipeSwizzle + uint64_t(slab) * addrRotation(s.mode, P, B);
    const uint64_t v = (c ^ swizzle ^ (q * (B / 2 + 1) * P)) % (uint64_t(B) * P);
    uint32_t bank = uint32_t(v / P);
    const uint32_t pipe = uint32_t(v % P);

    const uint64_t sliceOffset =
        ((uint64_t(T) * bits * s.pitch * s.height * k + 7) / 8) * ((uint64_t(in.slice) * n + q) / T);
    const uint32_t macroX = in.x / s.mtw, macroY = in.y / s.mth;
    const uint64_t macroBytes = (uint64_t(T) * s.mth * s.mtw * bits * k + 7) / 8;
    const uint64_t macroOffset = (uint64_t(macroY) * (s.pitch / s.mtw) + macroX) * macroBytes;
    bank ^= bankSwapValue(lib, s, macroX);

    const uint64_t o = ((macroOffset + sliceOffset) >> logPB) + e / 8;
    out->address = ((o & ~uint64_t(G - 1)) << logPB) | (uint64_t(bank) << (addrLog2(P) + logG)) |
                   (uint64_t(pipe) << logG) | (o & (G - 1));
}

void microCoord(const Surface& s, const AddrCoordFromAddressIn& in,
                AddrCoordFromAddressOut* out) {
    const uint32_t T = s.thickness;
    const uint64_t b = in.address * 8 + in.bitPosition;
    const uint64_t slabBits = uint64_t(T) * s.bits * s.pitch * s.height * s.samples;
    const uint64_t slab = b / slabBits, r = b % slabBits;
    const uint64_t m = uint64_t(T) * s.bits * s.samples * 64;
    const uint64_t rowBits = uint64_t(s.pitch / 8) * m;
    const uint64_t g = r % rowBits;
    uint32_t xi, yi, zi;
    elementCoord(uint32_t(g % m), s.bits, &xi, &yi, &zi);
    out->x = uint32_t(g / m) * 8 + xi;
    out->y = uint32_t(r / rowBits) * 8 + yi;
    out->slice = uint32_t(T * slab) + zi;
    out->sample = 0;
}

void macroCoord(const AddrLib& lib, const Surface& s, const AddrCoordFromAddressIn& in,
                AddrCoordFromAddressOut* out) {
    const uint32_t P = lib.pipes, B = lib.banks, G = lib.groupBytes, T = s.thickness, bits = s.bits;
    const uint32_t logP = addrLog2(P), logPB = logP + addrLog2(B), logG = addrLog2(G);
    const uint32_t k = s.perSplit, n = s.splits;

    const uint32_t pipe = uint32_t(in.address >> logG) & (P - 1);
    const uint32_t bank = uint32_t(in.address >> (logG + logP)) & (B - 1);
    const uint64_t t = uint64_t(T) * bits * 64;
    const uint64_t a = in.address & ~(uint64_t(B * P - 1) << logG);
    const uint64_t o = ((a & ~uint64_t(G - 1)) >> logPB) | (a & (G - 1));
    // Micro tiles of k samples are C bytes per channel; C need not be a power of two (96-bit elements).
    const uint64_t C = (t * k + 7) / 8;
    const uint64_t b = (((o / C * C) << logPB) + o % C) * 8 + in.bitPosition;

    const uint64_t K = uint64_t(T) * bits * s.pitch * s.height * k;
    const uint64_t slab = b / (n * K);
    uint64_t r = b - slab * n * K;
    uint64_t q = 0;
    if (n >= 2) {
        q = r / K;
        r -= q * K;
    }
    const uint64_t u = uint64_t(s.mtw) * s.mth * T * bits * k;
    const uint64_t macroRow = u * (s.pitch / s.mtw);
    const uint64_t macroY = r / macroRow;
    r -= macroY * macroRow;
    const uint64_t macroX = r / u;
    const uint64_t V = r - macroX * u;

    uint32_t xi, yi, zi;
    elementCoord(uint32_t(V % t), bits, &xi, &yi, &zi);
    const uint32_t g = bankSwapValue(lib, s, macroX);
    const uint64_t swizzle = slab * addrRotation(s.mode, P, B) + ((uint64_t(in.bankSwizzle) << logP) | in.pipeSwizzle);
    const uint32_t c = uint32_t((B * P - 1) & (swizzle ^ ((bank << logP) | pipe) ^ (uint64_t(P) * (B / 2 + 1) * q) ^
                                               (uint64_t(g) << logP)));
    uint32_t cx, cy;
    solveChannel(lib, s, uint32_t(macroX), uint32_t(macroY), c, &cx, &cy);
    out->x = uint32_t(macroX) * s.mtw + 8 * cx + xi;
    out->y = uint32_t(macroY) * s.mth + 8 * cy + yi;
    out->slice = uint32_t(slab) * T + zi;
    out->sample = uint32_t(V / t + q * k);
}

}  // namespace

uint32_t addrIxarPipeHash(const AddrLib& lib, uint32_t x, uint32_t y) {
    switch (lib.pipes) {
    case 2: return bit(x, 3) ^ bit(y, 3);
    case 4: return (bit(x, 4) ^ bit(y, 3)) | (bit(x, 3) ^ bit(y, 4)) << 1;
    case 8:
        return (bit(x, 5) ^ bit(y, 3)) | (bit(x, 4) ^ bit(x, 5) ^ bit(y, 4)) << 1 | (bit(x, 3) ^ bit(y, 5)) << 2;
    default: return 0;
    }
}

uint32_t addrIxarBankHash(const AddrLib& lib, uint32_t x, uint32_t y) {
    if (lib.pipes == 0) return 0;
    const uint32_t t = y / (8 * lib.pipes);
    switch (lib.banks) {
    case 4: return (bit(t, 1) ^ bit(x, 3)) | (bit(t, 0) ^ bit(x, 4)) << 1;
    case 8: {
        uint32_t b0 = bit(t, 2) ^ bit(x, 3);
        if ((lib.flags & ADDR_LIB_BANK_X6) && lib.pipes == 8) b0 ^= bit(x, 6);
        return b0 | (bit(t, 1) ^ bit(t, 2) ^ bit(x, 4)) << 1 | (bit(t, 0) ^ bit(x, 5)) << 2;
    }
    default: return 0;
    }
}

AddrResult IXARAddrLib::AddressFromCoord(const AddrAddressFromCoordIn* in, AddrAddressFromCoordOut* out) {
    if (!in || !out) return ADDR_RESULT_BAD_INPUT;
    if (in->pipeSwizzle >= pipes || in->bankSwizzle >= banks) return ADDR_RESULT_BAD_INPUT;
    // The last column and row are pitch - 1 and height - 1: an element at the pitch lies in the next row.
    if (in->x >= in->pitch || in->y >= in->height) return ADDR_RESULT_BAD_INPUT;
    const uint32_t samples = in->samples ? in->samples : 1;
    if (samples > 8 || in->sample >= samples) return ADDR_RESULT_BAD_INPUT;
    Surface s;
    if (!checkSurface(*this, in->tileMode, in->bitsPerElement, in->pitch, in->height, samples, &s))
        return ADDR_RESULT_BAD_INPUT;

    switch (addrTileModeInfo(s.mode).group) {
    case ADDR_TILE_LINEAR_UNALIGNED:
    case ADDR_TILE_LINEAR_ALIGNED:
        addrLinearAddressFromCoord(in->x, in->y, in->slice, s.bits, s.pitch, s.height, &out->address,
                                   &out->bitPosition);
        break;
    case ADDR_TILE_MICRO:
        microAddress(s, *in, out);
        break;
    default:
        macroAddress(*this, s, *in, out);
        break;
    }
    return ADDR_RESULT_SUCCESS;
}

AddrResult IXARAddrLib::CoordFromAddress(const AddrCoordFromAddressIn* in, AddrCoordFromAddressOut* out) {
    if (!in || !out) return ADDR_RESULT_BAD_INPUT;
    if (in->pipeSwizzle >= pipes || in->bankSwizzle >= banks || in->bitPosition >= 8) return ADDR_RESULT_BAD_INPUT;
    const uint32_t samples = in->samples ? in->samples : 1;
    if (samples > 8) return ADDR_RESULT_BAD_INPUT;
    Surface s;
    if (!checkSurface(*this, in->tileMode, in->bitsPerElement, in->pitch, in->height, samples, &s))
        return ADDR_RESULT_BAD_INPUT;

    // The element-size order and the non-interleaved layout are always decoded.
    switch (addrTileModeInfo(s.mode).group) {
    case ADDR_TILE_LINEAR_UNALIGNED:
    case ADDR_TILE_LINEAR_ALIGNED:
        addrLinearCoordFromAddress(in->address, in->bitPosition, s.bits, s.pitch, s.height, &out->x, &out->y,
                                   &out->slice);
        out->sample = 0;
        break;
    case ADDR_TILE_MICRO:
        microCoord(s, *in, out);
        break;
    default:
        macroCoord(*this, s, *in, out);
        break;
    }
    return ADDR_RESULT_SUCCESS;
}

void IXARAddrLib::ElementCoordFromOffset(uint32_t bitOffset, uint32_t bits, uint32_t, uint32_t, uint32_t, uint32_t,
                                         uint32_t* x, uint32_t* y, uint32_t* z, uint32_t*, uint32_t, uint32_t) {
    // The sample output is not written; a zero element size reads as (0, 0, 0).
    uint32_t xv, yv, zv;
    elementCoord(bitOffset, bits, &xv, &yv, &zv);
    if (x) *x = xv;
    if (y) *y = yv;
    if (z) *z = zv;
}

uint32_t IXARAddrLib::PipeFromCoord(uint32_t x, uint32_t y, uint32_t slice, uint32_t tileMode, uint32_t basePipe,
                                    uint32_t) {
    // pipes / 2 - 1 is taken as signed: one and two pipes rotate by 1.
    const uint32_t step = std::max(1, int32_t(pipes / 2) - 1);
    uint32_t r = 0;
    switch (tileMode) {
    case 12: case 14: r = slice * step; break;
    case 13: case 15: r = (slice / 4) * step; break;
    default: break;
    }
    return addrIxarPipeHash(*this, x, y) ^ ((basePipe + r) & (pipes - 1));
}

uint32_t IXARAddrLib::BankFromCoord(uint32_t tx, uint32_t ty) {
    return (bit(tx, 0) ^ bit(ty, 2)) | (bit(tx, 1) ^ bit(ty, 1) ^ bit(ty, 2)) << 1 | (bit(tx, 2) ^ bit(ty, 0)) << 2;
}
