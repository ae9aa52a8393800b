// Second-generation element addressing and its inverse. A macro tile of MTW x MTH elements holds
// one share of bw x bh micro tiles for every pipe and bank; the pipe comes from a hash of x and y,
// the bank from a hash of the bank column and row, both rotated per slice, and the address
// interleaves pipe, bank-interleave and bank bits above the group offset. Every request is checked
// in full before an output word is written; the checks keep every divisor nonzero.
#include <algorithm>

#include "addrlib/addr_tile_mode.h"
#include "addrlib/umex_addr_lib.h"

namespace {

inline uint32_t bit(uint64_t v, uint32_t n) { return uint32_t(v >> n) & 1; }
inline bool mulFits(uint64_t a, uint64_t b, uint64_t* r) { return !__builtin_mul_overflow(a, b, r); }

// pipes / 2 - 1 taken as signed: one and two pipes step by 1.
uint32_t pipeStep(uint32_t pipes) { return uint32_t(std::max(1, int32_t(pipes / 2) - 1)); }

// Amount added to the pipe swizzle for a slice, not yet reduced to the pipe count; callers mask
// it. With 8 pipes the step is 3, so slice 2 in mode 12 adds 6. Mode 13 moves once per four
// slices, keeping a thick tile on one rotation.
uint32_t pipeRotation(uint32_t mode, uint32_t slice, uint32_t pipes) {
    switch (mode) {
    case 12: return slice * pipeStep(pipes);
    case 13: return (slice / 4) * pipeStep(pipes);
    default: return 0;
    }
}

// Modes 4 and 7 step by banks / 2 - 1, 3 for eight banks. Modes 12 and 13 carry the overflow of
// the pipe rotation into the bank: with 8 pipes, slice 3 in mode 12 rotates by 9, hence one bank.
uint32_t bankRotation(uint32_t mode, uint32_t slice, uint32_t pipes, uint32_t banks) {
    switch (mode) {
    case 4: return slice * (banks / 2 - 1);
    case 7: return (slice / 4) * (banks / 2 - 1);
    case 12: return slice * pipeStep(pipes) / pipes;
    case 13: return (slice / 4) * pipeStep(pipes) / pipes;
    default: return 0;
    }
}

// Hashes the micro-tile bits (3 to 5) of element coordinates into a pipe number. For a fixed y,
// each form with x bits gives consecutive micro-tile columns of a pipe-wide run different pipes;
// coordOf depends on that, so a changed hash must keep it. With 4 pipes, x = 8 and y = 0 give pipe
// 2.
uint32_t pipeHash(const AddrLib& lib, uint32_t x, uint32_t y, bool hashMode1) {
    switch (lib.pipes) {
    case 2: return bit(x, 3) ^ bit(y, 3);
    case 4: return (bit(x, 4) ^ bit(y, 3)) | (bit(x, 3) ^ bit(y, 4)) << 1;
    case 8:
        // The request can force this form whatever the library's own pipeHashMode says.
        if (hashMode1 || lib.pipeHashMode == 1) {
            return (bit(x, 4) ^ bit(x, 5) ^ bit(y, 4)) | (bit(x, 3) ^ bit(y, 5)) << 1 |
                   (bit(x, 4) ^ bit(y, 3) ^ bit(y, 5)) << 2;
        }
        if (lib.pipeHashMode != 2) return 0;
        if (lib.pipeHashTile == 16) {
            return (bit(x, 4) ^ bit(x, 5) ^ bit(y, 3)) | (bit(x, 3) ^ bit(y, 5)) << 1 | (bit(x, 4) ^ bit(y, 4)) << 2;
        }
        if (lib.pipeHashTile == 32) {
            return (bit(x, 4) ^ bit(x, 5) ^ bit(y, 3)) | (bit(x, 3) ^ bit(y, 4)) << 1 | (bit(x, 5) ^ bit(y, 5)) << 2;
        }
        return 0;
    default: return 0;
    }
}

uint32_t bankHash(const AddrLib& lib, const AddrTileInfo& t, uint32_t x, uint32_t y) {
    // One bank column is a bank width of micro tiles on every pipe, one bank row a bank height of
    // them. With 8 pipes and bank width 1 a column spans 64 elements, so x = 130 lies in column 2.
    const uint32_t tx = x / (8 * lib.pipes * t.bankWidth), ty = y / (8 * t.bankHeight);
    switch (t.banks) {
    case 2: return bit(tx, 0) ^ bit(ty, 0);
    // The row bits enter in reverse order, low bit on top: column 1 of row 0 is bank 1, column 0
    // of row 1 is bank 2, so a 2 x 2 block touches all four banks.
    case 4: return (bit(tx, 0) ^ bit(ty, 1)) | (bit(tx, 1) ^ bit(ty, 0)) << 1;
    case 8:
        return (bit(tx, 0) ^ bit(ty, 2)) | (bit(tx, 1) ^ bit(ty, 1) ^ bit(ty, 2)) << 1 | (bit(tx, 2) ^ bit(ty, 0)) << 2;
    case 16:
        return (bit(tx, 0) ^ bit(ty, 3)) | (bit(tx, 1) ^ bit(ty, 2) ^ bit(ty, 3)) << 1 |
               (bit(tx, 2) ^ bit(ty, 1)) << 2 | (bit(tx, 3) ^ bit(ty, 0)) << 3;
    default: return 0;
    }
}

// Element (x, y, z, sample) at a bit offset inside a micro tile. Without interleaving each sample has
// its own plane of T layers: the layer count above the element gives both z and the sample.
void elementCoord(uint32_t off, uint32_t b, uint32_t samples, uint32_t mode, uint32_t elemBitOffset,
                  uint32_t elemBits, bool elementOrder, bool interleaved, uint32_t* x, uint32_t* y, uint32_t* z,
                  uint32_t* sample) {
    *x = *y = *z = *sample = 0;
    if (b == 0 || samples == 0) return;
    const uint32_t thickness = addrThickness(mode);
    // Bits in one layer: 64 elements, with all their samples when interleaved. At 32 bits and 4
    // samples that is 8192 interleaved, else 2048 for each sample's layer.
    const uint64_t layer = uint64_t(b) * 64 * (interleaved ? samples : 1);
    const uint32_t layers = uint32_t(off / layer);
    off = uint32_t(off % layer);
    if (interleaved) {
        *z = layers;
    } else {
        *z = layers % thickness;
        *sample = layers / thickness;
    }
    // An interleaved caller can decode with a part size instead of the element size; the offset is
    // then taken from where that part starts.
    uint32_t e = b;
    if (elemBits != 0 && elemBits != b && interleaved) {
        e = elemBits;
        off -= elemBitOffset;
    }
    uint32_t g;
    if (interleaved) {
        *sample = uint32_t((off % (uint64_t(samples) * e)) / e);
        g = uint32_t(off / (uint64_t(samples) * e));
    } else {
        g = off / e;
    }
    if (!elementOrder) {
        addrMicroTilePosition(g, e, true, x, y);
    } else {
        switch (e) {
        // Element order has positions for these sizes only; for others x and y stay 0.
        case 8: case 16: case 32: case 64: case 128: addrMicroTilePosition(g, e, false, x, y); break;
        default: break;
        }
    }
    // With e equal to b, g stays below 64 and adds nothing here; only a smaller part size can
    // carry it into further layers.
    if (addrIsThick(mode)) *z += (g >> 6) & 3;
}

// What the checks establish about one request.
struct Surface {
    uint32_t mode, bits, pitch, height, samples, thickness;
    // Macro-tiled modes only.
    uint32_t mtw, mth;
    // Together with splits this covers the micro tile exactly: K x n is its size in bytes. An
    // unsplit tile has n = 1 and K the whole tile.
    uint32_t splitBytes;  // K: bytes of one split piece
    uint32_t splits;      // n
};

// Validates the shared part of a request and derives the macro-tile size and the split. The caller
// must pass samples of at least 1 and use *s only when the answer is true.
bool checkSurface(const AddrLib& lib, uint32_t mode, uint32_t bits, uint32_t pitch, uint32_t height, uint32_t samples,
                  const AddrTileInfo& t, Surface* s) {
    // The mode has to be accepted before its thickness is looked up.
    if (!addrUmexModeOffered(mode) || lib.pipes == 0 || lib.groupBytes == 0 || addrUmexInterleave(lib) == 0)
        return false;
    if (bits == 0 || uint64_t(bits) * samples > 0xFFFF || pitch == 0 || height == 0) return false;
    const uint32_t T = addrThickness(mode);
    uint64_t span;
    // span is at least 64 times the bits of one slab of T slices, so the slab sizes computed later
    // in bits and bytes fit 64 bits.
    if (!mulFits(uint64_t(T) * bits * samples * 64, pitch, &span) || !mulFits(span, std::max(height, 256u), &span))
        return false;
    *s = Surface{mode, bits, pitch, height, samples, T, 0, 0, 0, 1};
    // Micro tiling needs one whole tile across, since the inverse divides by a row of pitch / 8
    // tiles; linear modes take any nonzero pitch.
    if (!addrIsMacroTiled(mode)) return mode > 1 ? pitch >= 8 : true;

    // The bank hash and the inverse need A bank columns and B / A bank rows in every macro tile.
    const bool bankCount = t.banks == 2 || t.banks == 4 || t.banks == 8 || t.banks == 16;
    const bool widthOk = t.bankWidth == 1 || t.bankWidth == 2 || t.bankWidth == 4 || t.bankWidth == 8;
    // An aspect no larger than the bank count keeps at least one bank row in the macro tile;
    // coordOf searches exactly B / A rows.
    if (!bankCount || !widthOk || t.bankHeight == 0 || t.bankHeight > 4096 || !addrIsPow2(t.macroAspect) ||
        t.macroAspect > t.banks || t.tileSplitBytes == 0 || t.tileSplitBytes > lib.rowBytes)
        return false;
    // Example: 8 pipes, 8 banks, bank width and height 1 and aspect 2 give 128 x 32 elements, or
    // 16 x 4 = 64 micro tiles, one for each pipe and bank pair.
    s->mtw = 8 * lib.pipes * t.bankWidth * t.macroAspect;
    s->mth = 8 * t.banks * t.bankHeight / t.macroAspect;
    // At least one whole macro tile each way; otherwise the counts of macro columns and rows would
    // be zero, and the inverse divides by them.
    if (pitch < s->mtw || height < s->mth) return false;
    // At 32 bits and 8 samples this is 2048 bytes, so a 1024-byte tile split gives K = 1024 and n
    // = 2. Thick tiles are not split.
    const uint32_t microBytes = T * bits * samples * 8;
    s->splitBytes = microBytes;
    if (T == 1 && microBytes > t.tileSplitBytes) {
        // Pieces of a split micro tile must fill it exactly.
        if (microBytes % t.tileSplitBytes != 0) return false;
        s->splitBytes = t.tileSplitBytes;
        s->splits = microBytes / t.tileSplitBytes;
    }
    return true;
}

void partitionCoord(const AddrLib& lib, uint32_t* x, uint32_t* y) {
    // Closes up the tiles of other partitions while keeping the offset inside a tile: with width
    // 64 and two columns, x = 200 becomes 1 x 64 + 8 = 72.
    const uint32_t w = lib.partitionTileWidth, h = lib.partitionTileHeight;
    *x = (*x / (w * lib.partitionColumns)) * w + *x % w;
    *y = (*y / (h * lib.partitionRows)) * h + *y % h;
}

void partitionUncoord(const AddrLib& lib, uint32_t* x, uint32_t* y) {
    // Opens the gaps again, but the partition itself is lost in the forward step: 72 comes back as
    // 136, the same element of the first column, not as 200.
    const uint32_t w = lib.partitionTileWidth, h = lib.partitionTileHeight;
    *x = (*x / w) * lib.partitionColumns * w + *x % w;
    *y = (*y / h) * lib.partitionRows * h + *y % h;
}

uint64_t elementBitOffset(const Surface& s, uint32_t i, uint32_t sample, bool interleaved) {
    // For 32-bit elements, 4 samples, i = 5 and sample 2, interleaving gives 5 x 128 + 64 = 704;
    // separate planes give 160 + 2 x 2048 = 4256.
    return interleaved ? uint64_t(i) * s.bits * s.samples + uint64_t(sample) * s.bits
                       : uint64_t(i) * s.bits + uint64_t(sample) * (s.thickness * s.bits * 64);
}

// One element of a checked surface and how it is addressed.
struct Element {
    uint32_t x, y, slice, sample;
    // Callers have already checked these to be below the pipe and bank counts.
    uint32_t pipeSwizzle, bankSwizzle;
    bool interleaved, elementOrder, hashMode1, partitioned;
    uint32_t elemBitOffset, elemBits;  // read by the inverse only
};

// Turns a coordinate into a byte address and bit position. Linear and micro tiling give the offset
// directly. Macro tiling first finds the offset o inside one pipe-and-bank channel, then inserts
// the pipe and bank numbers between its bits. coordOf undoes each step, so the two must change
// together.
void addressOf(const AddrLib& lib, const Surface& s, const AddrTileInfo& t, const Element& el, uint64_t* address,
               uint32_t* bitPosition) {
    uint32_t x = el.x, y = el.y;
    // Comes first because tile indexes and hashes both work on coordinates within the partition.
    if (el.partitioned) partitionCoord(lib, &x, &y);
    const uint32_t slice = el.slice, T = s.thickness, bits = s.bits, samples = s.samples;
    if (s.mode <= 1) {
        addrLinearAddressFromCoord(x, y, slice, bits, s.pitch, s.height, address, bitPosition);
        return;
    }
    const uint32_t i = addrMicroTileIndex(x, y, slice, bits, T == 4, !el.elementOrder);
    // Everything added to this later is whole bytes, so its low three bits are already the final
    // bit position.
    const uint64_t e = elementBitOffset(s, i, el.sample, el.interleaved);
    *bitPosition = uint32_t(e % 8);
    if (!addrIsMacroTiled(s.mode)) {
        const uint64_t m = uint64_t(T) * bits * samples * 8;
        const uint64_t slabBytes = (uint64_t(T) * bits * s.pitch * s.height * samples + 7) / 8;
        // Micro tiles lie row by row: with 32-bit elements, one sample and a pitch of 64, x = 20
        // and y = 9 fall in tile 1 x 8 + 2 = 10, at byte 2560.
        const uint64_t tileOffset = (uint64_t(y / 8) * (s.pitch / 8) + x / 8) * m;
        *address = tileOffset + slabBytes * (slice / T) + e / 8;
        return;
    }

    const uint32_t P = lib.pipes, B = t.banks, G = lib.groupBytes, I = addrUmexInterleave(lib);
    // These place the address fields. With 256-byte groups, 8 pipes, an interleave of 2 and 8
    // banks, the pipe sits at bits 8 to 10, one bit of o at 11, the bank at 12 to 14, and the rest
    // of o from 15 up.
    const uint32_t lg = addrLog2(G), lp = addrLog2(P), li = addrLog2(I), lb = addrLog2(B);
    uint64_t eb = e / 8;
    const uint32_t K = s.splitBytes, n = s.splits;
    uint64_t q = 0;
    if (n > 1) {
        // Byte 1500 of a tile with 1024-byte pieces lies in piece 1 at byte 476.
        q = eb / K;
        eb %= K;
    }
    const uint64_t R = s.pitch / s.mtw, C = s.height / s.mth;
    // Each piece of a split tile gets a slab of its own, so a slab of slices takes n of them in a
    // row.
    const uint64_t slab = uint64_t(slice / T) * n + q;
    const uint64_t index = slab * C * R + uint64_t(y / s.mth) * R + x / s.mtw;
    // Bytes of one macro tile that belong to a single pipe and bank. It works out to bankWidth x
    // bankHeight x K, since a macro tile holds that many micro tiles for each pair.
    const uint64_t share = uint64_t(s.mtw / 8) * (s.mth / 8) * K / (B * P);
    // Neighbouring micro-tile columns go to different pipes, so within a channel the next column
    // is P micro tiles away; hence the division by P before the bank width.
    const uint64_t inShare = ((x / 8) / P) % t.bankWidth + ((y / 8) % t.bankHeight) * t.bankWidth;
    const uint64_t o = index * share + inShare * K + eb;
    // The swizzle and slice rotation are added and masked first, then combined by exclusive or.
    // The inverse gets the hash back by applying the same term again.
    const uint32_t pipe =
        pipeHash(lib, x, y, el.hashMode1) ^ ((el.pipeSwizzle + pipeRotation(s.mode, slice, P)) & (P - 1));
    // Moves later pieces of a split tile to other banks: with 8 banks, piece 1 has its bank number
    // changed by 5.
    const uint64_t qTerm = (s.mode == 4 || s.mode == 12) ? q * (B / 2 + 1) : 0;
    const uint32_t bank =
        uint32_t(((el.bankSwizzle + bankRotation(s.mode, slice, P, B)) ^ qTerm ^ bankHash(lib, t, x, y)) & (B - 1));
    *address = (o & (G - 1)) | (uint64_t(pipe) << lg) | (((o >> lg) & (I - 1)) << (lg + lp)) |
               (uint64_t(bank) << (lg + lp + li)) | ((o >> (lg + li)) << (lg + lp + li + lb));
}

// Rebuilds the coordinate from coarse to fine: macro tile, piece and slab, then the element in its
// micro tile, then the tile within its share. What remains, the bank column and row and the pipe
// column, is found by trying candidates against the hashes.
void coordOf(const AddrLib& lib, const Surface& s, const AddrTileInfo& t, uint64_t address, uint32_t bitPosition,
             const Element& el, AddrCoordFromAddressOut* out) {
    const uint32_t T = s.thickness, bits = s.bits, samples = s.samples;
    uint32_t x = 0, y = 0, slice = 0, sample = 0;
    const uint64_t b = address * 8 + bitPosition;
    if (s.mode <= 1) {
        addrLinearCoordFromAddress(address, bitPosition, bits, s.pitch, s.height, &x, &y, &slice);
    } else if (!addrIsMacroTiled(s.mode)) {
        const uint64_t slabBits = uint64_t(T) * bits * s.pitch * s.height * samples;
        const uint64_t r = b % slabBits;
        // Counted in bits here, where addressOf counts the same tile in bytes.
        const uint64_t m = uint64_t(T) * bits * samples * 64;
        const uint64_t rowBits = uint64_t(s.pitch / 8) * m;
        const uint64_t g = r % rowBits;
        uint32_t zi;
        // The remainder is the offset inside one micro tile; the tile's own column and row are
        // added to the result afterwards.
        elementCoord(uint32_t(g % m), bits, samples, s.mode, el.elemBitOffset, el.elemBits, el.elementOrder,
                     el.interleaved, &x, &y, &zi, &sample);
        x += uint32_t(g / m) * 8;
        y += uint32_t(r / rowBits) * 8;
        slice = uint32_t(T * (b / slabBits)) + zi;
    } else {
        const uint32_t P = lib.pipes, B = t.banks, G = lib.groupBytes, I = addrUmexInterleave(lib);
        const uint32_t lg = addrLog2(G), lp = addrLog2(P), li = addrLog2(I);
        const uint32_t bw = t.bankWidth, bh = t.bankHeight, A = t.macroAspect;
        // Strip the pipe and bank bits: o counts bits within the pipe-and-bank channel.
        const uint64_t groupBits = uint64_t(G) * 8;
        const uint64_t h = b / groupBits / P;
        // Drops the bank digits from h and joins what lay on either side. With an interleave of 2
        // and 8 banks, h = 37 has 2 above the bank and 1 below it, giving 2 x 2 + 1 = 5.
        const uint64_t o = ((h / I / B) * I + h % I) * groupBits + b % groupBits;
        // K, like o and share below, is in bits in this function.
        const uint64_t K = uint64_t(s.splitBytes) * 8, n = s.splits;
        const uint64_t R = (s.pitch / 8) / (P * A * bw);
        const uint64_t share = uint64_t(P * A * bw) * (B * bh / A) * K / (B * P);
        // k numbers the share within the channel and r is the bit inside it. k is then taken apart
        // into macro tile j, piece q and the slab.
        const uint64_t k = o / share, r = o % share;
        const uint64_t L = uint64_t(s.pitch / s.mtw) * s.height / s.mth;
        const uint64_t j = k % L, q = (k / L) % n;
        slice = uint32_t((k / L / n) * T);
        uint32_t xi, yi, zi;
        // Adding q pieces of K restores the offset in the unsplit micro tile, from which the
        // element and sample follow.
        elementCoord(uint32_t(o % K + K * q), bits, samples, s.mode, el.elemBitOffset, el.elemBits, el.elementOrder,
                     el.interleaved, &xi, &yi, &zi, &sample);
        x = xi + uint32_t(j % R) * s.mtw;
        y = yi + uint32_t(j / R) * s.mth;
        slice += zi;
        // Micro tile within the share: its column steps over P tiles at a time, as in addressOf,
        // and its row over one.
        const uint64_t u = r / K;
        x += uint32_t(u % bw) * P * 8;
        y += uint32_t((u / bw) % bh) * 8;

        const uint32_t bank = uint32_t(address >> (lg + lp + li)) & (B - 1);
        const uint32_t pipe = uint32_t(address >> lg) & (P - 1);
        // The rotations depend on the slab only, which the recovered slice gives.
        const uint64_t qTerm = q * (B / 2 + 1);
        // Exclusive or is its own inverse, so the same terms used for the address leave the bare
        // bank hash, and on the next line the bare pipe hash.
        const uint32_t w = uint32_t((bank ^ qTerm ^ (el.bankSwizzle + bankRotation(s.mode, slice, P, B))) % B);
        const uint32_t c = (pipe ^ (el.pipeSwizzle + pipeRotation(s.mode, slice, P))) & (P - 1);
        // Bank column and row of the share inside its macro tile: the hash maps them one-to-one.
        bool found = false;
        // The bank search can run before the pipe column is known, because up to P - 1 more micro
        // tiles stay inside the same bank column. The reverse order would fail: the bank row
        // changes y bits that the pipe hash reads.
        for (uint32_t cy = 0; cy < B / A && !found; ++cy) {
            for (uint32_t cx = 0; cx < A && !found; ++cx) {
                const uint32_t bx = x + cx * 8 * P * bw, by = y + cy * 8 * bh;
                if (bankHash(lib, t, bx, by) == w) {
                    x = bx;
                    y = by;
                    found = true;
                }
            }
        }
        // Micro-tile column among the pipes: the x bits above the element map one-to-one to pipes.
        for (uint32_t p = 0; p < P; ++p) {
            // Uses the x and y settled by the bank search; the first column whose hash matches is
            // taken.
            if (pipeHash(lib, x + 8 * p, y, el.hashMode1) == c) {
                x += 8 * p;
                break;
            }
        }
    }
    // Last, since all steps above work on coordinates within the partition.
    if (el.partitioned) partitionUncoord(lib, &x, &y);
    out->x = x;
    out->y = y;
    out->slice = slice;
    out->sample = sample;
}

}  // namespace

uint32_t UMEXAddrLib::PipeFromCoord(uint32_t x, uint32_t y, uint32_t slice, uint32_t tileMode, uint32_t basePipe,
                                    uint32_t pipeHashMode1) {
    const uint32_t rotated = (basePipe + pipeRotation(tileMode, slice, pipes)) & (pipes - 1);
    // Same combination as in addressOf, with basePipe in the place of the pipe swizzle.
    return pipeHash(*this, x, y, pipeHashMode1 != 0) ^ rotated;
}

// Takes tile coordinates and picks its formula by the pipe hash settings, not by the bank count;
// addressOf goes through bankHash instead. With pipeHashMode 1, tx = 1 and ty = 0 give bank 2, and
// results stay within 0 to 7.
uint32_t UMEXAddrLib::BankFromCoord(uint32_t tx, uint32_t ty) {
    if (pipeHashMode == 1) {
        return (bit(tx, 1) ^ bit(tx, 2) ^ bit(ty, 0) ^ bit(ty, 1)) | (bit(tx, 0) ^ bit(ty, 1) ^ bit(ty, 2)) << 1 |
               (bit(tx, 1) ^ bit(ty, 0)) << 2;
    }
    if (pipeHashMode == 2 && pipeHashTile == 16) {
        return (bit(tx, 0) ^ bit(ty, 1) ^ bit(ty, 2)) | (bit(tx, 2) ^ bit(ty, 1)) << 1 | (bit(tx, 1) ^ bit(ty, 0)) << 2;
    }
    if (pipeHashMode == 2 && pipeHashTile == 32) {
        return (bit(tx, 0) ^ bit(ty, 1) ^ bit(ty, 2)) | (bit(tx, 1) ^ bit(ty, 0)) << 1 | (bit(tx, 2) ^ bit(ty, 2)) << 2;
    }
    return 0;
}

void UMEXAddrLib::ElementCoordFromOffset(uint32_t bitOffset, uint32_t bits, uint32_t samples, uint32_t tileMode,
                                         uint32_t elemBitOffset, uint32_t elemBits, uint32_t* x, uint32_t* y,
                                         uint32_t* z, uint32_t* sample, uint32_t elementOrder, uint32_t interleaved) {
    // Decoding into locals lets the caller pass null for any coordinate it does not want.
    uint32_t xv, yv, zv, sv;
    elementCoord(bitOffset, bits, samples ? samples : 1, tileMode, elemBitOffset, elemBits, elementOrder != 0,
                 interleaved != 0, &xv, &yv, &zv, &sv);
    if (x) *x = xv;
    if (y) *y = yv;
    if (z) *z = zv;
    if (sample) *sample = sv;
}

AddrResult UMEXAddrLib::AddressFromCoord(const AddrAddressFromCoordIn* in, AddrAddressFromCoordOut* out) {
    if (!in || !out || !in->tileInfo) return ADDR_RESULT_BAD_INPUT;
    const AddrTileInfo& t = *in->tileInfo;
    // Applies to every mode, so a tileInfo with zero banks is refused even for a linear surface,
    // as is a library whose pipe count is still zero.
    if (in->pipeSwizzle >= pipes || in->bankSwizzle >= t.banks) return ADDR_RESULT_BAD_INPUT;
    // The last column and row are pitch - 1 and height - 1.
    if (in->x >= in->pitch || in->y >= in->height) return ADDR_RESULT_BAD_INPUT;
    const uint32_t samples = in->samples ? in->samples : 1;
    if (samples > 8 || in->sample >= samples) return ADDR_RESULT_BAD_INPUT;
    Surface s;
    if (!checkSurface(*this, in->tileMode, in->bitsPerElement, in->pitch, in->height, samples, t, &s))
        return ADDR_RESULT_BAD_INPUT;
    const Element el = {in->x, in->y, in->slice, in->sample, in->pipeSwizzle, in->bankSwizzle, in->interleaved != 0,
                        in->elementOrder != 0, in->pipeHashMode1 != 0, in->partitioned != 0, 0, 0};
    addressOf(*this, s, t, el, &out->address, &out->bitPosition);
    return ADDR_RESULT_SUCCESS;
}

AddrResult UMEXAddrLib::CoordFromAddress(const AddrCoordFromAddressIn* in, AddrCoordFromAddressOut* out) {
    if (!in || !out || !in->tileInfo) return ADDR_RESULT_BAD_INPUT;
    const AddrTileInfo& t = *in->tileInfo;
    // A bit position of 8 or more would belong to the next byte, giving one bit two spellings.
    if (in->pipeSwizzle >= pipes || in->bankSwizzle >= t.banks || in->bitPosition >= 8) return ADDR_RESULT_BAD_INPUT;
    const uint32_t samples = in->samples ? in->samples : 1;
    if (samples > 8) return ADDR_RESULT_BAD_INPUT;
    Surface s;
    if (!checkSurface(*this, in->tileMode, in->bitsPerElement, in->pitch, in->height, samples, t, &s))
        return ADDR_RESULT_BAD_INPUT;
    // The coordinates are fillers: coordOf reads only the swizzles, flags and part fields of the
    // element.
    const Element el = {0, 0, 0, 0, in->pipeSwizzle, in->bankSwizzle, in->interleaved != 0, in->elementOrder != 0,
                        in->pipeHashMode1 != 0, in->partitioned != 0, in->elemBitOffset, in->elemBits};
    coordOf(*this, s, t, in->address, in->bitPosition, el, out);
    return ADDR_RESULT_SUCCESS;
}

// Sample masks: whole elements are addressed as a one-sample surface of 8- or 32-bit elements; bit
// planes as a surface of 2- or 4-bit entries whose micro tile holds, per plane, every pixel's bits
// of all samples.
namespace {

struct MaskSurface {
    Surface surface;
    uint32_t entryBits;  // e
    uint32_t samples;    // s: two samples are kept as four
    bool whole;
};

bool checkMask(const AddrLib& lib, uint32_t mode, uint32_t pitch, uint32_t height, uint32_t samples, bool whole,
               const AddrTileInfo& t, MaskSurface* m) {
    // Masks exist for thin modes only, which is why thickness plays no part in the bit-plane
    // arithmetic below.
    if (samples > 8 || (mode != 2 && mode != 4 && mode != 12)) return false;
    m->entryBits = addrUmexSampleMaskBits(samples, whole);
    // Because of this, a two-sample mask accepts sample numbers up to 3.
    m->samples = samples == 2 ? 4 : samples;
    m->whole = whole;
    // Sample counts without an entry size have no mask.
    if (m->entryBits == 0) return false;
    // A bit-plane mask passes its sample count on so that the micro tile has room for all planes:
    // 4 samples of 2 bits take 512 bits.
    return checkSurface(lib, mode, m->entryBits, pitch, height, whole ? 1 : m->samples, t, &m->surface);
}

Element maskElement(uint32_t x, uint32_t y, uint32_t slice, uint32_t sample, uint32_t pipeSwizzle,
                    uint32_t bankSwizzle) {
    // Interleaved, with element order, the forced pipe hash and partitions off. Both directions
    // build their element here, which keeps them consistent.
    return Element{x, y, slice, sample, pipeSwizzle, bankSwizzle, true, false, false, false, 0, 0};
}

}  // namespace

AddrResult UMEXAddrLib::SampleMaskAddressFromCoord(const AddrSampleMaskAddressIn* in, AddrAddressFromCoordOut* out) {
    if (!in || !out || !in->tileInfo) return ADDR_RESULT_BAD_INPUT;
    const AddrTileInfo& t = *in->tileInfo;
    if (in->pipeSwizzle >= pipes || in->bankSwizzle >= t.banks) return ADDR_RESULT_BAD_INPUT;
    if (in->x >= in->pitch || in->y >= in->height) return ADDR_RESULT_BAD_INPUT;
    MaskSurface m;
    if (!checkMask(*this, in->tileMode, in->pitch, in->height, in->samples, in->wholeElements != 0, t, &m))
        return ADDR_RESULT_BAD_INPUT;
    // A sample or plane beyond the mask's would land on a neighbour's bits.
    if (in->sample >= m.samples || (!m.whole && in->plane >= m.entryBits)) return ADDR_RESULT_BAD_INPUT;

    if (m.whole) {
        const Element el = maskElement(in->x, in->y, in->slice, in->sample, in->pipeSwizzle, in->bankSwizzle);
        addressOf(*this, m.surface, t, el, &out->address, &out->bitPosition);
        return ADDR_RESULT_SUCCESS;
    }
    uint64_t tileAddress;
    uint32_t tileBit;
    // Rounding x and y down to the micro tile and taking sample 0 yields the tile's first bit; the
    // position inside is worked out separately because planes are ordered differently from
    // interleaved elements.
    const Element tileStart = maskElement(in->x & ~7u, in->y & ~7u, in->slice, 0, in->pipeSwizzle, in->bankSwizzle);
    addressOf(*this, m.surface, t, tileStart, &tileAddress, &tileBit);
    const uint32_t i = addrMicroTileIndex(in->x & 7, in->y & 7, in->slice, m.entryBits, false, true);
    // Each plane holds 64 pixels times the sample count. For 4 samples, i = 5, plane 1 and sample
    // 2 the offset is (5 + 64) x 4 + 2 = 278 bits. Adding it directly requires the micro tile to
    // be contiguous from tileAddress.
    const uint64_t b = tileAddress * 8 + tileBit + (uint64_t(i) + uint64_t(in->plane) * 64) * m.samples + in->sample;
    out->address = b / 8;
    out->bitPosition = uint32_t(b % 8);
    return ADDR_RESULT_SUCCESS;
}

AddrResult UMEXAddrLib::SampleMaskCoordFromAddress(const AddrSampleMaskCoordIn* in, AddrSampleMaskCoordOut* out) {
    if (!in || !out || !in->tileInfo) return ADDR_RESULT_BAD_INPUT;
    const AddrTileInfo& t = *in->tileInfo;
    if (in->pipeSwizzle >= pipes || in->bankSwizzle >= t.banks || in->bitPosition >= 8) return ADDR_RESULT_BAD_INPUT;
    MaskSurface m;
    if (!checkMask(*this, in->tileMode, in->pitch, in->height, in->samples, in->wholeElements != 0, t, &m))
        return ADDR_RESULT_BAD_INPUT;

    AddrCoordFromAddressOut c;
    const Element el = maskElement(0, 0, 0, 0, in->pipeSwizzle, in->bankSwizzle);
    // For bit planes only the slice and the micro tile of this answer count; the position inside
    // the tile is decoded again below.
    coordOf(*this, m.surface, t, in->address, in->bitPosition, el, &c);
    out->slice = c.slice;
    if (m.whole) {
        out->x = c.x;
        out->y = c.y;
        out->sample = c.sample;  // the plane is not written
        return ADDR_RESULT_SUCCESS;
    }
    const uint64_t tileBits = uint64_t(m.samples) * m.entryBits * 64;
    // The remainder equals the offset in the tile only because micro tiles start at multiples of
    // their own size.
    const uint32_t inTile = uint32_t((in->address * 8 + in->bitPosition) % tileBits);
    const uint32_t r = inTile % (m.samples * 64);
    uint32_t gx, gy;
    addrMicroTilePosition(r / m.samples, m.entryBits, true, &gx, &gy);
    // Undoes the forward example: 278 / 256 is plane 1, leaving 22, which is sample 2 of pixel
    // index 5.
    out->plane = inTile / (m.samples * 64);
    out->sample = r % m.samples;
    // The low three bits from coordOf follow the interleaved order, so they are replaced by the
    // position found in the plane.
    out->x = (c.x & ~7u) + gx;
    out->y = (c.y & ~7u) + gy;
    return ADDR_RESULT_SUCCESS;
}
