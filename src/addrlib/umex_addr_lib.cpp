// Second-generation address library: configuration decode, tile information and surface layout.
// All arithmetic is unsigned 32-bit with truncating division, sizes 64-bit. The layout works on
// local records and hands them over only on success, so a refusal leaves the caller's as they were.
#include "addrlib/umex_addr_lib.h"

#include <algorithm>

#include "addrlib/addr_tile_mode.h"

namespace {

// Gate for addrUmexSurfaceLayout: the alignment code divides by pipes and derives sizes from the
// other values. A zero banks is let through because addrUmexChooseBanks replaces it with 8.
bool configured(const AddrLib& lib) {
    return lib.pipes != 0 && lib.groupBytes != 0 && lib.rowBytes != 0 && addrUmexInterleave(lib) != 0 &&
           addrUmexPartitions(lib) != 0;
}

// Zero fails as well, which matters because addrUmexMacroAlignments divides by bankWidth and
// macroAspect.
bool isPow2UpTo8(uint32_t v) { return v == 1 || v == 2 || v == 4 || v == 8; }

// Largest power of two not above v (0 for 0).
uint32_t floorPow2(uint32_t v) {
    // Comparing with v / 2 keeps the shift from overflowing. For v = 6 the limit is 3, so p goes
    // 1, 2, 4 and stops.
    uint32_t p = 1;
    // Without this exit, zero would come back as 1.
    if (v == 0) return 0;
    while (p <= v / 2) p <<= 1;
    return p;
}

// Dimensions as every worker takes them: unchanged at mip level 0, powers of two above it.
struct Dims {
    uint32_t pitch, height, slices, count;
};

// Shared by the linear and micro paths; macroLayout rounds for itself because its mode choice
// depends on the rounded sizes. With fixed slices the slice count stays as given and only count
// changes; otherwise 5 slices become 8.
Dims mipDims(uint32_t width, uint32_t height, uint32_t slices, uint32_t mipLevel, bool fixedSlices,
             uint32_t hint) {
    if (mipLevel == 0) return {width, height, slices, hint};
    Dims d = {addrNextPow2(width), addrNextPow2(height), slices, hint};
    if (fixedSlices) {
        d.count = slices == 1 ? 2 : 3;
    } else {
        d.slices = addrNextPow2(slices);
    }
    return d;
}

// What stays constant for one layout call. Mode and dimensions travel as separate arguments
// because a fallback can change them midway.
struct Request {
    uint32_t bits, samples, mipLevel, flags, hint;
    bool partitioned;
    bool fixedSlices() const { return (flags & ADDR_SURF_FIXED_SLICES) != 0; }
};

// Common last step of the three layout paths. The Dims arrive by value, so padding changes a local
// copy, and mode must be the one finally chosen because it sets both thickness and the reported
// mode.
void finish(const AddrLib& lib, uint32_t mode, const Request& r, Dims d, const AddrUmexAlign& a,
            uint32_t pitchFactor, AddrSurfaceLayoutOut* out) {
    const uint32_t thickness = addrThickness(mode);
    addrPadDimensions(mode, a.pitchAlign, &d.pitch, &d.slices, d.count, r.fixedSlices(),
                      (r.flags & ADDR_SURF_FORCE_SLICE_PAD) != 0, &d.height, a.heightAlign, thickness,
                      (lib.flags & ADDR_LIB_RELAX_SLICE_PAD) != 0);
    // Applied after padding, so a tripled pitch is three times an aligned pitch.
    d.pitch *= pitchFactor;
    out->pitch = d.pitch;
    out->paddedHeight = d.height;
    out->paddedSlices = d.slices;
    // Counted in bits and rounded up to bytes; the cast on the first factor makes the whole
    // product 64-bit. 64 x 64 x 1 at 32 bits and one sample is 131072 bits, or 16384 bytes.
    out->sizeBytes = (uint64_t(d.pitch) * d.height * d.slices * r.bits * r.samples + 7) / 8;
    out->tileModeUsed = mode;
    out->baseAlign = a.baseAlign;
    out->pitchAlign = a.pitchAlign;
    out->heightAlign = a.heightAlign;
    out->sliceAlign = thickness;
}

void linearLayout(const AddrLib& lib, uint32_t mode, const Request& r, uint32_t width, uint32_t height,
                  uint32_t slices, AddrSurfaceLayoutOut* out) {
    AddrUmexAlign a;
    addrUmexLinearAlignments(lib, mode, r.bits, r.samples, r.partitioned, &a);
    Dims d = mipDims(width, height, slices, r.mipLevel, r.fixedSlices(), r.hint);
    // A third of the width is rounded and padded, then finish multiplies it back. Width 5760 gives
    // 1920, raised to 2048, and ends at 6144 if 2048 already meets the pitch alignment.
    const bool triple = (r.flags & ADDR_SURF_TRIPLE_PITCH) != 0 && r.mipLevel == 0;
    if (triple) d.pitch = addrNextPow2(width / 3);
    finish(lib, mode, r, d, a, triple ? 3 : 1, out);
}

void microLayout(const AddrLib& lib, uint32_t mode, const Request& r, uint32_t width, uint32_t height,
                 uint32_t slices, AddrSurfaceLayoutOut* out) {
    Dims d = mipDims(width, height, slices, r.mipLevel, r.fixedSlices(), r.hint);
    // Has to come before the alignments, since thickness enters the pitch alignment. The test sees
    // the rounded count, so 3 slices above mip level 0 count as 4 and keep mode 3 unless slices
    // are fixed.
    if (mode == 3 && d.slices < 4) mode = 2;
    AddrUmexAlign a;
    addrUmexMicroAlignments(lib, mode, r.bits, r.samples, r.partitioned, &a);
    finish(lib, mode, r, d, a, 1, out);
}

// Returns 0 when the tile information is refused. The loop runs at most twice: the only switch
// that leads to another pass is from a thick mode, 7 or 13, to 4 or 12, and those either stay or
// drop to mode 2.
uint32_t macroLayout(const AddrLib& lib, uint32_t mode, const Request& r, uint32_t width, uint32_t height,
                     uint32_t slices, AddrTileInfo* info, AddrSurfaceLayoutOut* out) {
    Dims d = {width, height, slices, r.hint};
    AddrUmexAlign a;
    for (;;) {
        if (!addrUmexMacroAlignments(lib, mode, r.bits, r.samples, info, r.partitioned, &a)) return 0;
        // The base level keeps the requested mode and unrounded dimensions; only mip levels above
        // it can fall back.
        if (r.mipLevel == 0) break;
        d.pitch = addrNextPow2(width);
        d.height = addrNextPow2(height);
        if (r.fixedSlices()) {
            d.count = slices < 2 ? 2 : 0;
        } else {
            d.slices = addrNextPow2(slices);
        }
        const uint32_t next =
            addrUmexMipTileMode(lib, mode, r.bits, *info, d.pitch, d.height, d.slices, r.samples, a.pitchAlign,
                                a.heightAlign);
        // The level no longer suits macro tiling. Pitch and height are already powers of two, so
        // rounding them again changes nothing; slices go in as given because mipDims does its own
        // slice handling.
        if (next < 4) {
            microLayout(lib, next, r, d.pitch, d.height, slices, out);
            return 1;
        }
        if (addrThickness(next) == addrThickness(mode)) break;
        // A new thickness makes the current alignments stale, so they are computed again. Note
        // that info carries the adjustments of the first pass into the second.
        mode = next;
        width = d.pitch;
        height = d.height;
    }
    finish(lib, mode, r, d, a, 1, out);
    return 1;
}

}  // namespace

bool addrUmexModeOffered(uint32_t mode) {
    switch (mode) {
    case 0: case 1: case 2: case 3: case 4: case 7: case 12: case 13: return true;
    default: return false;
    }
}

// A nonzero first word is decoded field by field, and a code out of range leaves that field at its
// previous value. If that is zero for a required field, configured() later refuses the layout.
// config[3] is read only in this branch.
uint32_t UMEXAddrLib::InitConfig(const uint32_t config[4]) {
    const uint32_t w = config[0];
    if (w == 0) {
        pipes = 8;
        banks = 8;
        groupBytes = 256;
        rowBytes = 1024;
        swapBytes = 1;   // bank interleave
        splitBytes = 1;  // partitions
        pipeHashMode = 2;
        pipeHashTile = 16;
        partitionTileSize = 16;
    } else {
        static const uint32_t kOneTo8[4] = {1, 2, 4, 8};
        if ((w & 7) < 4) pipes = kOneTo8[w & 7];
        if (((w >> 4) & 7) < 2) groupBytes = 256u << ((w >> 4) & 7);
        if (((w >> 8) & 7) < 4) swapBytes = kOneTo8[(w >> 8) & 7];
        if (((w >> 12) & 3) < 2) pipeHashMode = 1 + ((w >> 12) & 3);
        if (((w >> 16) & 7) < 2) pipeHashTile = 16u << ((w >> 16) & 7);
        if (((w >> 20) & 7) < 3) splitBytes = kOneTo8[(w >> 20) & 7];
        // All four codes are valid here, giving 16 to 128, so no range check is needed.
        partitionTileSize = 16u << ((w >> 24) & 3);
        if (((w >> 28) & 3) < 3) rowBytes = 1024u << ((w >> 28) & 3);
        if (config[3] < 3) banks = 4u << config[3];
    }
    // Must follow the decoding above, because the partition count is taken from lib. With several
    // partitions, a partitionTileSize of 16 gives edges of 128.
    const uint32_t parts = addrUmexPartitions(*this);
    partitionTileWidth = partitionTileHeight = parts > 1 ? 8 * partitionTileSize : 8;
    switch (parts) {
    case 2: partitionColumns = 2; partitionRows = 1; break;
    case 4: partitionColumns = 2; partitionRows = 2; break;
    case 8: partitionColumns = 4; partitionRows = 2; break;
    default: partitionColumns = 1; partitionRows = 1; break;
    }
    return 1;
}

void addrUmexPartitionAlign(const AddrLib& lib, uint32_t* pitchAlign, uint32_t* heightAlign) {
    // Both tile edges are powers of two, so doubling reaches a multiple from any nonzero alignment.
    const uint32_t across = lib.partitionTileWidth * lib.partitionColumns;
    const uint32_t down = lib.partitionTileHeight * lib.partitionRows;
    // The zero test avoids a remainder by zero when the partition fields are unset. With edges of
    // 128 and two columns, a pitch alignment of 64 doubles to 128 and then 256.
    if (across != 0) while (*pitchAlign != 0 && *pitchAlign % across != 0) *pitchAlign *= 2;
    if (down != 0) while (*heightAlign != 0 && *heightAlign % down != 0) *heightAlign *= 2;
}

void addrUmexLinearAlignments(const AddrLib& lib, uint32_t mode, uint32_t bits, uint32_t samples, bool partitioned,
                              AddrUmexAlign* a) {
    const uint32_t b = addrNextPow2(bits);
    if (mode == 1) {
        a->baseAlign = lib.groupBytes;
        // At least 64 elements, or as many as fill one group. With 256-byte groups, 32-bit
        // elements give 64 and 8-bit elements give 256.
        a->pitchAlign = std::max(64u, lib.groupBytes / ((samples * b + 7) / 8));
    } else {
        a->baseAlign = 1;
        // Eight 1-bit elements make a whole byte; wider elements need no pitch alignment here.
        a->pitchAlign = b == 1 ? 8 : 1;
    }
    a->heightAlign = 1;
    if (partitioned) addrUmexPartitionAlign(lib, &a->pitchAlign, &a->heightAlign);
}

void addrUmexMicroAlignments(const AddrLib& lib, uint32_t mode, uint32_t bits, uint32_t samples, bool partitioned,
                             AddrUmexAlign* a) {
    const uint32_t b = addrNextPow2(bits);
    a->baseAlign = lib.groupBytes;
    // Elements per group, divided by the elements in a micro tile, gives tiles per group, each 8
    // wide. 256-byte groups with 8-bit thin elements hold 256 elements, so 4 tiles and a pitch
    // alignment of 32.
    a->pitchAlign = 8 * ((lib.groupBytes * 8 / (samples * b)) / (64 * addrThickness(mode)));
    // Large elements truncate to zero tiles: at 128 bits a 256-byte group holds 16 elements, less
    // than one tile. One tile is then the minimum.
    if (a->pitchAlign == 0) a->pitchAlign = 8;
    a->heightAlign = 8;
    if (partitioned) addrUmexPartitionAlign(lib, &a->pitchAlign, &a->heightAlign);
}

uint32_t addrUmexValidTileInfo(const AddrLib& lib, uint32_t bits, uint32_t mode, const AddrTileInfo& t) {
    const uint32_t b = addrNextPow2(bits);
    if (t.banks != 2 && t.banks != 4 && t.banks != 8 && t.banks != 16) return 0;
    // Hash mode 2 is accepted only with exactly 8 pipes.
    if (lib.pipeHashMode == 2 && lib.pipes != 8) return 0;
    if (!isPow2UpTo8(t.bankWidth) || !isPow2UpTo8(t.bankHeight) || !isPow2UpTo8(t.macroAspect)) return 0;
    if (t.macroAspect > t.banks || lib.rowBytes < t.tileSplitBytes) return 0;
    // A thick micro tile has 64 elements in each of 4 layers, b * 32 bytes in all, and must fit in
    // one split: 1024 bytes for 32-bit elements.
    if (addrIsThick(mode) && t.tileSplitBytes < uint64_t(b) * 32) return 0;
    return 1;
}

// Adjusts *t in place, so callers see the bank height, bank width and aspect that the alignments
// are based on. An early refusal leaves *a untouched, which addrUmexChooseBanks relies on.
uint32_t addrUmexMacroAlignments(const AddrLib& lib, uint32_t mode, uint32_t bits, uint32_t samples,
                                 AddrTileInfo* t, bool partitioned, AddrUmexAlign* a) {
    if (!addrUmexValidTileInfo(lib, bits, mode, *t)) return 0;
    const uint32_t b = addrNextPow2(bits), T = addrThickness(mode), P = lib.pipes;
    const uint32_t GI = lib.groupBytes * addrUmexInterleave(lib);
    // Bytes of one micro tile, capped by the split size. A thin 32-bit tile with one sample takes
    // 256 bytes.
    const uint32_t s = uint32_t(std::min<uint64_t>(t->tileSplitBytes, (uint64_t(b) * T * samples * 64 + 7) / 8));
    // Smallest bank height that makes a bank's tiles cover GI bytes. With GI = 512, s = 256 and
    // bank width 1, g is 2, so a height of 1 becomes 2. The shrinking below does not go under it.
    const uint32_t g = std::max(1u, GI / (s * t->bankWidth));
    t->bankHeight = addrRoundUp(t->bankHeight, g);
    const uint32_t l = std::max(1u, GI / (s * t->bankWidth * P));
    t->macroAspect = addrRoundUp(t->macroAspect, l);

    // Shrink a bank's share of the macro tile to one DRAM row: bank height first, then bank width.
    auto share = [&] { return uint64_t(t->bankWidth) * t->bankHeight * s; };
    while (share() > lib.rowBytes && t->bankHeight / 2 >= g) t->bankHeight /= 2;
    while (share() > lib.rowBytes && t->bankWidth > 1) t->bankWidth /= 2;
    const bool fits = share() <= lib.rowBytes;

    // With aspect 1, 8 pipes and bank width 1 the pitch alignment is 64; bank height 2 and 8 banks
    // give a height alignment of 128. The aspect trades height for width, so it drops out of
    // baseAlign: 2 * 8 * 8 * 1 * 256 = 32768 bytes.
    a->pitchAlign = t->macroAspect * P * t->bankWidth * 8;
    a->heightAlign = t->bankHeight * t->banks * 8 / t->macroAspect;
    if (partitioned) addrUmexPartitionAlign(lib, &a->pitchAlign, &a->heightAlign);
    a->baseAlign = t->bankHeight * t->banks * P * t->bankWidth * s;
    // An aspect raised beyond the bank rows would leave a macro tile without rows.
    return fits && a->heightAlign != 0 && a->pitchAlign != 0 ? 1 : 0;
}

// Picks the mode a mip level can still use, given the alignments of the current mode. macroLayout
// acts on the answer.
uint32_t addrUmexMipTileMode(const AddrLib& lib, uint32_t mode, uint32_t bits, const AddrTileInfo& info,
                             uint32_t width, uint32_t height, uint32_t slices, uint32_t samples, uint32_t pitchAlign,
                             uint32_t heightAlign) {
    uint64_t t = (uint64_t(addrThickness(mode)) * addrNextPow2(bits) * samples * 64 + 7) / 8;
    if (slices < addrThickness(mode)) {
        if (mode == 3) {
            mode = 2;
        } else if (mode == 7 || mode == 13) {
            // Too few slices for a thick tile, so the thin counterpart is used, and its tile holds
            // a quarter of the bytes. The thin mode then goes through its own size tests below.
            mode = mode == 7 ? 4 : 12;
            t /= 4;
        }
    }
    t = std::min<uint64_t>(t, info.tileSplitBytes);
    const uint64_t IG = uint64_t(addrUmexInterleave(lib)) * lib.groupBytes;
    switch (mode) {
    case 4:
    case 12:
        if (width < pitchAlign || height < heightAlign) return 2;
        // Both a tile row across the pipes and a bank's tiles must cover at least IG bytes;
        // otherwise the level becomes micro tiled.
        if (uint64_t(info.macroAspect) * lib.pipes * info.bankWidth * t >= IG &&
            uint64_t(info.bankWidth) * info.bankHeight * t >= IG)
            return mode;
        return 2;
    case 7:
    case 13:
        // Mode 3 is still provisional: microLayout lowers it to 2 if fewer than 4 slices remain.
        if (width < pitchAlign || height < heightAlign) return 3;
        return mode;
    default:
        return mode;
    }
}

uint32_t addrUmexChooseBanks(AddrLib& lib, uint32_t mode, uint32_t width, uint32_t height, uint32_t bits,
                             uint32_t samples, uint32_t tileSplit, bool partitioned) {
    // Written back to the library object, so the default persists for later calls; this is why lib
    // is not const here.
    if (lib.banks == 0) lib.banks = 8;
    // Only surfaces under 64 in some dimension are worth the search; the rest take the full bank
    // count.
    if (width > 63 && height > 63) return lib.banks;
    if (lib.flags & ADDR_LIB_FORCE_LINEAR) mode = 1;

    // One candidate record: what the alignments raise carries into the next bank count.
    AddrTileInfo candidate = {2, 1, 1, 1, tileSplit};
    uint32_t best = 0;
    uint64_t bestWaste = 0;
    for (uint32_t n = 2; n <= lib.banks; n *= 2) {
        candidate.banks = n;
        AddrUmexAlign a = {};
        switch (addrTileModeInfo(mode).group) {
        case ADDR_TILE_LINEAR_UNALIGNED:
        case ADDR_TILE_LINEAR_ALIGNED:
            addrUmexLinearAlignments(lib, mode, bits, samples, partitioned, &a);
            break;
        case ADDR_TILE_MICRO:
            addrUmexMicroAlignments(lib, mode, bits, samples, partitioned, &a);
            break;
        default:
            addrUmexMacroAlignments(lib, mode, bits, samples, &candidate, partitioned, &a);
            break;
        }
        // Invalid information leaves the alignments unset; the layout refuses it whatever is chosen.
        if (a.pitchAlign == 0 || a.heightAlign == 0) continue;
        // Padding elements the alignments would add. A 40 x 40 surface under 64 x 128 alignments
        // wastes 8192 - 1600 = 6592.
        const uint64_t waste = uint64_t(addrRoundUp(width, a.pitchAlign)) * addrRoundUp(height, a.heightAlign) -
                               uint64_t(width) * height;
        // The <= lets ties go to the larger count. Linear and micro alignments do not depend on n,
        // so they end at the largest count tried.
        if (best == 0 || waste <= bestWaste) {
            best = n;
            bestWaste = waste;
        }
    }
    return best != 0 ? best : lib.banks;
}

// Fills only the fields left at zero. The order matters: the bank search needs the split size, and
// the aspect needs banks and both bank dimensions.
bool addrUmexFillTileInfo(AddrLib& lib, const AddrTileInfo* in, uint32_t bits, uint32_t samples, AddrTileInfo* out,
                          uint32_t mode, uint32_t flags, uint32_t width, uint32_t height, bool partitioned) {
    *out = in ? *in : AddrTileInfo{};
    const bool thinOnly = (flags & ADDR_SURF_THIN_ONLY) != 0;
    const uint32_t sampleFactor = addrNextPow2(addrLog2(samples));
    if (out->tileSplitBytes == 0) {
        out->tileSplitBytes = thinOnly ? 64 * sampleFactor : std::max(256u, sampleFactor * ((bits + 7) / 8) * 64);
    }
    if (out->banks == 0) {
        out->banks = addrUmexChooseBanks(lib, mode, width, height, bits, samples, out->tileSplitBytes, partitioned);
    }
    if (out->bankWidth == 0 && out->bankHeight == 0) {
        uint32_t bw = thinOnly ? 2 : 1, bh = bw;
        const uint64_t split = out->tileSplitBytes;
        // Grows the sides in turn, width first, until they cover 256 bytes. A 64-byte split
        // starting from 1 x 1 ends at 2 x 2.
        for (bool widthTurn = true; bw * bh * split < 256; widthTurn = !widthTurn) {
            if (widthTurn) bw *= 2; else bh *= 2;
        }
        // Shrinks in turn, height first, until the tiles fit a row. A 1024-byte split at 2 x 2
        // with 1024-byte rows goes to 2 x 1 and then 1 x 1.
        for (bool heightTurn = true; bw * bh * split > lib.rowBytes && (bw > 1 || bh > 1); heightTurn = !heightTurn) {
            // A side already at 1 gives its turn to the other.
            if ((heightTurn && bh > 1) || bw == 1) bh /= 2; else bw /= 2;
        }
        out->bankWidth = bw;
        out->bankHeight = bh;
    } else if (out->bankWidth == 0 || out->bankHeight == 0) {
        // One bank dimension without the other is refused rather than guessed, even for linear and
        // micro modes.
        return false;
    }
    if (out->macroAspect == 0) {
        // Taller than wide banks get an aspect that widens the macro tile; floorPow2 keeps it a
        // power of two not above the bank count.
        out->macroAspect = out->bankWidth >= out->bankHeight ? 1 : floorPow2(out->banks);
    }
    return true;
}

uint32_t addrUmexSurfaceLayout(AddrLib& lib, uint32_t mode, uint32_t bits, uint32_t samples, uint32_t width,
                               uint32_t height, uint32_t slices, uint32_t mipLevel, uint32_t flags,
                               const AddrTileInfo* tileInfoIn, bool partitioned, AddrSurfaceLayoutOut* out,
                               AddrTileInfo* tileInfoOut) {
    // The 64-bit product cannot wrap, and the limit keeps samples times the rounded element size
    // within 32 bits in the alignment code.
    if (!configured(lib) || bits == 0 || samples == 0 || uint64_t(bits) * samples > 0xFFFF) return 0;
    // Comes before the mode check, so with this flag set even a mode that is not offered is laid
    // out as mode 1.
    if (lib.flags & ADDR_LIB_FORCE_LINEAR) mode = 1;
    if (!addrUmexModeOffered(mode)) return 0;
    AddrTileInfo info;
    if (!addrUmexFillTileInfo(lib, tileInfoIn, bits, samples, &info, mode, flags, width, height, partitioned))
        return 0;

    Request r = {bits, samples, mipLevel, flags, 0, partitioned};
    // Set before the flag is cleared below, so a single fixed slice at level 0 still carries the
    // hint.
    if (r.fixedSlices() && mipLevel == 0) r.hint = 2;
    if (r.fixedSlices() && slices == 1) r.flags &= ~ADDR_SURF_FIXED_SLICES;

    AddrSurfaceLayoutOut layout = {};
    switch (addrTileModeInfo(mode).group) {
    case ADDR_TILE_LINEAR_UNALIGNED:
    case ADDR_TILE_LINEAR_ALIGNED:
        linearLayout(lib, mode, r, width, height, slices, &layout);
        break;
    case ADDR_TILE_MICRO:
        microLayout(lib, mode, r, width, height, slices, &layout);
        break;
    default:
        if (!macroLayout(lib, mode, r, width, height, slices, &info, &layout)) return 0;
        break;
    }
    // Copied field by field because out also holds the caller's tileInfoOut pointer, which
    // assigning the whole record would overwrite.
    out->pitch = layout.pitch;
    out->paddedHeight = layout.paddedHeight;
    out->paddedSlices = layout.paddedSlices;
    out->sizeBytes = layout.sizeBytes;
    out->tileModeUsed = layout.tileModeUsed;
    out->baseAlign = layout.baseAlign;
    out->pitchAlign = layout.pitchAlign;
    out->heightAlign = layout.heightAlign;
    out->sliceAlign = layout.sliceAlign;
    *tileInfoOut = info;
    return 1;
}

// A sample count of 0 is taken as 1, and a null tileInfo means all tile fields are derived.
// tileInfoOut is required for every mode, since it is written on each success.
AddrResult UMEXAddrLib::GetSurfaceLayout(const AddrSurfaceLayoutIn* in, AddrSurfaceLayoutOut* out) {
    if (!in || !out || !out->tileInfoOut) return ADDR_RESULT_BAD_INPUT;
    const uint32_t ok = addrUmexSurfaceLayout(*this, in->tileMode, in->bitsPerElement, in->samples ? in->samples : 1,
                                              in->width, in->height, in->slices, in->mipLevel, in->surfaceFlags,
                                              in->tileInfo, in->partitioned != 0, out, out->tileInfoOut);
    return ok ? ADDR_RESULT_SUCCESS : ADDR_RESULT_BAD_INPUT;
}
