// Surface records and mip-level derivation.
#include "hwl/ixar/surface_record.h"

#include <cstring>

namespace {

// Rounds up for a >= 0 and b > 0: CeilDiv(10, 4) is 13 / 4 = 3. The sum a + b - 1 has to fit in an
// int32_t.
int32_t CeilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

// Doubles from 1, so 5 gives 8, 8 stays 8, and zero or less gives 1. v must not exceed 2^30, the
// largest power of two an int32_t holds.
int32_t RoundUpPow2(int32_t v) {
    int32_t r = 1;
    while (r < v) r <<= 1;
    return r;
}

bool IsBlockKind(int32_t kind) {
    return kind == HWL_ELEMENT_BITS_A || kind == HWL_ELEMENT_BITS_B ||
           (kind >= HWL_ELEMENT_BLOCK_FIRST && kind <= HWL_ELEMENT_BLOCK_LAST);
}

// Pixels to elements: split components multiply, everything else divides rounding up.
void ElementExtents(const HwlElementFormat& f, int32_t width, int32_t height, int32_t* w, int32_t* h) {
    // A block size of zero or less counts as 1, which keeps CeilDiv from dividing by zero.
    const int32_t bw = f.blockWidth > 0 ? f.blockWidth : 1;
    const int32_t bh = f.blockHeight > 0 ? f.blockHeight : 1;
    if (f.elementKind == HWL_ELEMENT_SPLIT_COMPONENTS) {
        *w = width * bw;
        *h = height * bh;
    } else {
        *w = CeilDiv(width, bw);
        *h = CeilDiv(height, bh);
    }
}

uint32_t WithoutBankSwap(uint32_t mode) {
    switch (mode) {
        case 8: return 4;
        case 9: return 5;
        case 10: return 6;
        case 11: return 7;
        case 14: return 12;
        case 15: return 13;
        default: return mode;
    }
}

}  // namespace

void hwlSurfaceRecordFinish(HwlSurfaceRecord* r) {
    r->planes[0] = r->base;
    r->planeWords[0] = r->base.bitsPerElement;
    const int32_t bw = r->format.blockWidth > 0 ? r->format.blockWidth : 1;
    const int32_t bh = r->format.blockHeight > 0 ? r->format.blockHeight : 1;
    r->width = r->base.usableWidth;
    r->height = r->base.usableHeight;
    // Reverses ElementExtents, but not exactly: 10 pixels in blocks of 4 make 3 elements, and
    // those come back as 12 pixels. Kinds that are neither split nor block keep the element
    // counts.
    if (r->format.elementKind == HWL_ELEMENT_SPLIT_COMPONENTS) {
        r->width /= bw;
        r->height /= bh;
    } else if (IsBlockKind(r->format.elementKind)) {
        r->width *= bw;
        r->height *= bh;
    }
    r->depth = r->base.usableDepth;
    r->samples = r->base.usableSamples;
}

uint32_t hwlSurfaceRecordInit(HwlSurfaceRecord* record, const HwlElementFormat* format, int32_t width,
                              int32_t height, int32_t depth, int32_t samples, uint32_t tileMode, bool depthFlag,
                              const HwlTilingConfig* config) {
    int32_t w = 0, h = 0;
    ElementExtents(*format, width, height, &w, &h);
    HwlSurfaceDesc desc;
    const uint32_t mode =
        hwlChooseTileMode(&desc, config, format->bitsPerElement, w, h, depth, samples, tileMode, depthFlag);
    // `format` is read once more after this clear, so it must not point into `record`.
    std::memset(record, 0, sizeof *record);
    record->base = desc;
    record->kind = 0;
    record->format = *format;
    hwlSurfaceRecordFinish(record);
    // Replaces the rounded extents just derived with the exact ones, because mip levels are
    // shifted from them: 10 >> 1 is 5, while 12 >> 1 would be 6.
    record->width = width;
    record->height = height;
    return mode;
}

// For level 1 and up only out->base is laid out anew; the format, planes and pixel extents stay
// those copied from `base`.
void hwlDeriveMipDesc(HwlSurfaceRecord* out, const HwlSurfaceRecord* base, int32_t level, int32_t count, int32_t n,
                      const HwlTilingConfig* config) {
    const uint32_t mode = hwlSurfaceTileMode(&base->base);
    if (out != base) *out = *base;
    if (level < 1) return;
    int32_t extents[3] = {base->width, base->height, base->depth};
    for (int32_t i = 0; i < count && i < 3; ++i) {
        // Shifting an int32_t by 32 or more is undefined, so levels from 31 on give 0 directly.
        // The clamp then keeps each extent at 1 or more: width 10 at level 4 is 0, then 1.
        const int32_t e = level < 31 ? extents[i] >> level : 0;
        extents[i] = e < 1 ? 1 : e;
    }
    int32_t sizes[3];
    ElementExtents(base->format, extents[0], extents[1], &sizes[0], &sizes[1]);
    sizes[2] = extents[2];
    int32_t pads[3] = {0, 0, 0};
    for (int32_t i = 0; i < n && i < 3; ++i) {
        // A size of 5 becomes 8 with a pad of 3; the pad later tells the descriptor how much of
        // the size is rounding.
        const int32_t rounded = sizes[i] <= 1 ? 1 : RoundUpPow2(sizes[i]);
        pads[i] = rounded - sizes[i];
        sizes[i] = rounded;
    }
    const HwlSurfaceRecord baseCopy = *base;  // `out` may alias `base`
    hwlMipChooseTileMode(&baseCopy, mode, sizes, pads, config, out);
}

uint32_t hwlMipChooseTileMode(const HwlSurfaceRecord* base, uint32_t tileMode, const int32_t sizes[3],
                              const int32_t pads[3], const HwlTilingConfig* config, HwlSurfaceRecord* out) {
    const int32_t w = sizes[0], h = sizes[1], d = sizes[2];  // copied: they may live in `out`
    const bool isDepth = base->base.layoutKind >= LAYOUT_DEPTH_MACRO_THIN1 &&
                         base->base.layoutKind <= LAYOUT_DEPTH_MACRO_THICK;
    HwlTilingConfig cfg = *config;
    cfg.configFlags &= ~1u;

    HwlSurfaceRecord unswapped;
    const HwlSurfaceRecord* b = base;
    // Each change of mode restarts the tests, since the new mode has its own limits; the loop ends
    // once a pass leaves the mode acceptable.
    for (;;) {
        const HwlSurfaceDesc& bd = b->base;
        if (bd.bankSwapWidth > 0) {
            // `base` is const, so the layout without bank swapping is computed in a local copy,
            // whose alignments the later passes then use.
            unswapped = *b;
            unswapped.base.bankSwapWidth = 0;
            hwlSurfaceComputeLayout(&unswapped.base);
            b = &unswapped;
            tileMode = WithoutBankSwap(tileMode);
            continue;
        }
        if (tileMode == 8 || tileMode == 9 || tileMode == 10 || tileMode == 14) {
            tileMode = WithoutBankSwap(tileMode);  // mip levels never keep bank swapping
            continue;
        }
        if (tileMode == 4 || tileMode == 5 || tileMode == 6 || tileMode == 12) {
            int32_t minWidth = bd.pitchAlign;
            if (bd.layoutKind == LAYOUT_MACRO_THICK && bd.bitsPerElement > 0) {
                // With 256 group bytes and 8 bits per element the factor is 256 / 8 / 8 = 4, so a
                // pitchAlign of 64 asks for 256 elements. At 64 bits it would be 0, hence the
                // floor of 1.
                const int32_t f = bd.groupBytes / 8 / bd.bitsPerElement;
                minWidth *= f > 1 ? f : 1;
            }
            if (w < minWidth || h < bd.heightAlign) {
                tileMode = 2;
                continue;
            }
        }
        if ((tileMode == 7 || tileMode == 11 || tileMode == 13 || tileMode == 15) &&
            (w < bd.pitchAlign || h < bd.heightAlign)) {
            tileMode = 3;
            continue;
        }
        if (tileMode == 3 && d < bd.depthAlign) tileMode = 2;
        // Too shallow for a thick mode: 15 becomes 14 here and 12 on the next pass, which then
        // tests width and height again.
        if ((tileMode == 7 || tileMode == 11 || tileMode == 13 || tileMode == 15) && d < bd.depthAlign) {
            tileMode = tileMode == 7 ? 4 : tileMode == 11 ? 8 : tileMode == 13 ? 12 : 14;
            continue;
        }
        break;
    }

    // Read before the layout: `out` may be `base`.
    const int32_t bitsPerElement = b->base.bitsPerElement;
    const int32_t samples = b->base.samples;
    const int32_t padSample = b->base.padSample;
    const int32_t padX = pads[0], padY = pads[1], padSlice = pads[2];
    // This global is raised for the one layout call only; an exit between the two assignments
    // would leave it set for later layouts.
    hwlMipDeriveSwitch = 1;
    const uint32_t mode = hwlChooseTileMode(&out->base, &cfg, bitsPerElement, w, h, d, samples, tileMode, isDepth);
    hwlMipDeriveSwitch = 0;
    // Comes after the layout call, which fills out->base. Note that the Y pad is passed before the
    // X pad.
    hwlSurfaceSetPadding(&out->base, padY, padX, padSlice, padSample);
    return mode;
}
