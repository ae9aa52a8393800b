// Surface entries: layout with mip levels and face swizzles, auxiliary buffers, clear values, the mask
// remap table, the auxiliary CPU clear and the tiled CPU copy. Layout work is delegated to the
// surface layout, record and addressing code; this file decides modes, sizes and register words.
#include "hwl/ixar/surface_entries.h"

#include <cassert>
#include <cstring>

#include "hwl/ixar/element_format.h"
#include "hwl/ixar/format_info.h"
#include "hwl/ixar/pm4.h"
#include "hwl/ixar/surface_addr.h"
#include "kmd/chip_type.h"

// Turns a surface's size, format and packed tile code into a fitted tile mode, per-level offsets
// and per-face swizzle words, and derives the companion mask buffers from the result. The layout
// writes the accepted tile code back through the caller's pointer, and the auxiliary sizing takes
// such a code as input. The tiling configuration is picked from the context's chip type, so
// layout, masks, remap table and CPU copy agree on pipes and banks. Layout also advances a swizzle
// counter in the context, while the register setters work on its shadow copies, so the order of
// calls on one context matters.
const uint8_t HWL_TILE_MODE_FALLBACK[16] = {0, 0, 1, 1, 2, 4, 4, 3, 4, 5, 6, 7, 8, 11, 12, 13};
// Used when a surface has fewer slices than its mode's depth alignment. Modes 3, 7, 11, 13 and 15
// go to 2, 4, 8, 12 and 14, mode 1 goes to 0, and the others map to themselves.
const uint8_t HWL_THIN_TILE_MODE[16] = {0, 0, 2, 2, 4, 5, 6, 4, 8, 9, 10, 8, 12, 12, 14, 14};

namespace {

constexpr uint32_t kPieceWidth = 0x8000000;
constexpr uint32_t kDepthFallbackCode = 0x80101;  // mode 8
constexpr uint32_t kWideMaskLimit = 7680;
constexpr uint32_t kAuxUnitBytes = 16384;

bool isVariantX(const HwlContext* c) { return c->chipType == CHIP_IXAR_3A || c->chipType == CHIP_IXAR_3B; }
bool isGroup2(const HwlContext* c) {
    return c->chipType == CHIP_IXAR_2A || c->chipType == CHIP_IXAR_2B || c->chipType == CHIP_IXAR_2C;
}
// Replaces byte 2 only, so bytes 0 and 1 may not match the new mode until fitTileMode rebuilds the
// whole code. Setting mode 15 in 0x80101 gives 0xF0101.
uint32_t setMode(uint32_t code, uint32_t mode) { return (code & ~0xFF0000u) | (mode & 0xFF) << 16; }
uint32_t atLeast1(uint32_t v) { return v ? v : 1; }

const HwlFormatInfo& formatRecord(const HwlContext* context, uint32_t format) {
    assert(context->formatTable && format < HWL_FORMAT_COUNT && "format number of a surface entry");
    return context->formatTable[format];
}

// Lays the base level out with the code's mode and falls back until the rounded extents fit the
// alignment. Returns the tile mode used; `record` holds the accepted layout.
uint32_t fitTileMode(uint32_t* code, uint32_t width, uint32_t height, uint32_t depth, uint32_t samples,
                     bool depthFlag, const HwlFormatInfo& f, bool smallModes, const HwlTilingConfig* config,
                     HwlSurfaceRecord* record) {
    // Set once the depth test has changed the mode. From then on modes 2 to 4 are no longer
    // accepted as a last resort and the fallback may go down to mode 1.
    bool retried = false;
    uint32_t mode = hwlTileModeOfCode(*code) & 0xF;
    for (int guard = 0; guard < 64; ++guard) {
        HwlElementFormat ef;
        hwlElementFormatInit(&ef, f.dataFormat, static_cast<int32_t>(samples));
        // The record init returns the mode it really used, which need not be the one asked for, so
        // the code and all tests below follow `used` and not `mode`.
        const uint32_t used = hwlSurfaceRecordInit(record, &ef, static_cast<int32_t>(width),
                                                   static_cast<int32_t>(height), static_cast<int32_t>(depth),
                                                   static_cast<int32_t>(samples), mode, depthFlag, config) & 0xF;
        *code = hwlTileCodeOfMode(used);
        // The depth test comes before the extent test, because changing the mode changes the
        // alignments that the extents are compared with.
        if (static_cast<int32_t>(depth) < record->base.depthAlign) {
            mode = HWL_THIN_TILE_MODE[used];
            *code = hwlTileCodeOfMode(mode);
            retried = true;
            continue;
        }
        // Converts pixels to format elements in 64 bits, so adding the rounding term cannot wrap.
        // With an add of 3 and a shift of 2, a width of 10 becomes 3 elements.
        const int64_t rw = (static_cast<int64_t>(width) + f.roundWidthAdd) >> f.roundWidthShift;
        const int64_t rh = (static_cast<int64_t>(height) + f.roundHeightAdd) >> f.roundHeightShift;
        // Both extents must cover at least one alignment unit. With smallModes set, modes 0 to 3
        // are taken whatever the extents are.
        if ((rw >= record->base.pitchAlign && rh >= record->base.heightAlign) || (smallModes && used <= 3))
            return used;
        // Modes up to 3, or up to 4 with several samples, are accepted here even though the
        // surface is smaller than the alignment. If each requested mode is used as it is, a small
        // single-sampled surface in mode 8 goes 8, 4, 2 and stops at 2; after a depth retry it
        // goes on from 2 to 1.
        if (!(retried && used > 1) && used <= (samples > 1 ? 4u : 3u)) return used;
        // Every entry of the table above 0 is lower than its index, so each of these steps moves
        // towards mode 0.
        mode = HWL_TILE_MODE_FALLBACK[used];
        *code = hwlTileCodeOfMode(mode);
    }
    assert(false && "tile-mode fallback ends at a linear mode");
    return mode;
}

// Face swizzle word: the descriptor's channel in bytes, rounded down to 256.
uint32_t swizzleWord(const HwlSurfaceDesc& d) {
    return static_cast<uint32_t>(d.channel) * static_cast<uint32_t>(d.groupBytes) & ~0xFFu;
}

// Normalises the tile code, fits the base level, then derives every level from that base record
// and returns the summed byte size of the levels. `levels` must have room for levelCount records;
// the caller's tile code is overwritten with the accepted one.
uint64_t layoutPiece(HwlContext* context, uint32_t format, uint32_t dimension, uint32_t usage, uint32_t flagE,
                     uint32_t width, uint32_t height, uint32_t* tileCode, uint32_t samples, uint32_t depth,
                     uint32_t levelCount, HwlLevelInfo* levels, uint32_t* baseAlign) {
    const HwlTilingConfig* config = hwlContextTilingConfig(context);
    const HwlFormatInfo& f = formatRecord(context, format);
    const bool keepsMode = (f.caps & HWL_FORMAT_CAP_KEEPS_TILE_MODE) != 0;
    const bool variantX = isVariantX(context);
    uint32_t code = *tileCode;
    uint32_t mode = hwlTileModeOfCode(code);
    // Modes 16 to 18 lie outside the 16-entry mode tables and would be cut to 0 to 2 by the 4-bit
    // mask in fitTileMode, so they become mode 8 first.
    if (mode >= 16 && mode <= 18) code = setMode(code, mode = 8);
    if ((code >> 8 & 0xFF) == 2) code = (code & ~0xFF00u) | 0x100;
    // Applies only when the context reports 4 pipes while the configuration is laid out for 8;
    // modes 6 and 10 then step down to 5 and 9.
    if (context->tilePipes == 4 && config->pipes == 8 && (config->banks == 8 || config->banks == 4)) {
        if (mode == 6) code = setMode(code, mode = 5);
        if (mode == 10) code = setMode(code, mode = 9);
    }
    uint32_t c = usage;
    // Usage 5 on a 3D surface is settled by the format: one that keeps its tile mode is treated as
    // depth, another gets mode 15.
    if (c == HWL_USAGE_MAYBE_DEPTH && dimension == HWL_DIM_3D) {
        if (keepsMode)
            c = HWL_USAGE_DEPTH;
        else
            code = setMode(code, 15);
    }
    if (c == HWL_USAGE_DEPTH) {
        const bool macro = mode == 4 || mode == 5 || mode == 6 || mode == 8 || mode == 9 || mode == 10 ||
                           mode == 12 || mode == 14;
        // Depth accepts a code whose byte 1 is 1 and whose mode is 2, or a listed macro mode with
        // byte 0 also 1. Anything else is replaced: a linear 0x10000 becomes 0x80101, and so does
        // mode 3 (0x30100).
        const bool allowed = (code >> 8 & 0xFF) == 1 && mode <= 18 && (mode == 2 || (macro && (code & 0xFF) == 1));
        if (!allowed) code = kDepthFallbackCode;
    } else if (dimension == HWL_DIM_3D) {
        // The caller's mode is ignored for a 3D surface that is not depth. Fitting starts from 15
        // and drops to 14 if there are too few slices.
        code = setMode(code, 15);
    }
    // Comes after the usage rules, so it overrides the mode they chose. The width is rounded up to
    // a multiple of 256, for example 300 to 512, and the level widths below are derived from the
    // rounded value.
    if (flagE == 1 && !keepsMode) {
        code = kDepthFallbackCode;
        width = (width + 255) & ~255u;
    }
    // One zero extent resets both, so 640 x 0 is laid out as 1 x 1.
    if (width == 0 || height == 0) width = height = 1;
    depth = atLeast1(depth);
    samples = atLeast1(samples);
    const bool depthFlag = c == HWL_USAGE_DEPTH;
    const bool smallFormat = (format >= 48 && format <= 52) || format == 75;
    const bool smallModes = depthFlag || (smallFormat && (variantX || isGroup2(context)));
    HwlSurfaceRecord base;
    fitTileMode(&code, width, height, depth, samples, depthFlag, f, smallModes, config, &base);
    *tileCode = code;
    *baseAlign = static_cast<uint32_t>(base.base.baseAlign);

    const int32_t count = dimension == HWL_DIM_3D ? 3 : 2;
    const bool swizzleCounted = flagE == 0 && (dimension == 0 || dimension == HWL_DIM_ARRAY) &&
                                usage == HWL_USAGE_MAYBE_DEPTH;
    uint64_t offset = 0;
    uint32_t face0Level0 = 0, face0Level1 = 0;
    for (uint32_t r = 0; r < levelCount; ++r) {
        int32_t n = count;
        // Levels above the base of an array surface pass 3 instead of 2 on these chips; the base
        // level keeps `count`.
        if (r > 0 && dimension == HWL_DIM_ARRAY && (variantX || isGroup2(context))) n = 3;
        HwlSurfaceRecord lv;
        hwlDeriveMipDesc(&lv, &base, static_cast<int32_t>(r), count, n, config);
        HwlLevelInfo& out = levels[r];
        out.pitch = static_cast<uint32_t>(lv.base.pitch);
        out.height = static_cast<uint32_t>(lv.base.height);
        // Recorded before this level's size is added, so level 0 starts at 0 and each later level
        // starts where the previous one ends.
        out.offsetLow = static_cast<uint32_t>(offset);
        out.offsetHigh = static_cast<uint32_t>(offset >> 32);
        out.sliceBytes = static_cast<uint32_t>(lv.base.sliceBytes) * samples;
        const uint32_t levelMode = hwlSurfaceTileMode(&lv.base);
        out.tileCode = hwlTileCodeOfMode(levelMode);
        // Shifting a 32-bit value by 32 or more is undefined in C++, hence the test on r. A width
        // of 640 gives 320 at level 1 and stays at 1 from level 9 on.
        out.width = atLeast1(r < 32 ? width >> r : 0);
        out.levelHeight = atLeast1(r < 32 ? height >> r : 0);
        offset += lv.base.sizeBytes;
        // All six words are filled for every dimension kind. Face 0 must come first: on levels 0
        // and 1 it sets the word that the other faces start from, and levels from 2 on start all
        // their faces, including face 0, from level 1's word.
        for (uint32_t face = 0; face < 6; ++face) {
            HwlSurfaceDesc d = lv.base;
            if (face == 0 && r <= 1) {
                if (r == 0 && swizzleCounted && levelMode >= 4) {
                    // The counter cycles through 0 to 7 and lives in the context, so successive
                    // surfaces get different bank and pipe rotations. The masks need power-of-two
                    // counts. With s = 5, 8 banks and 4 pipes, the bank is 15 & 7 = 7 and the pipe
                    // is 5 & 3 = 1.
                    const uint32_t s = (context->swizzleCounter + 1) & 7;
                    context->swizzleCounter = s;
                    hwlSurfaceSetSwizzle(&d, (3 * s) & (config->banks - 1), s & (atLeast1(context->tilePipes) - 1));
                } else {
                    hwlSurfaceSetSwizzle(&d, 0, 0);
                }
            } else {
                // The saved words are bytes and the base is in 256-byte units. swizzleWord has
                // already cleared the low 8 bits, so the division loses nothing.
                hwlSurfaceSetBase(&d, (r == 0 ? face0Level0 : face0Level1) / 256);
                if (dimension == HWL_DIM_ARRAY) hwlSurfaceStepOffset(&d, static_cast<int32_t>(face));
            }
            out.swizzle[face] = swizzleWord(d);
            if (face == 0 && r == 0) face0Level0 = out.swizzle[0];
            if (face == 0 && r == 1) face0Level1 = out.swizzle[0];
        }
    }
    return offset;
}

// Sizes one auxiliary buffer for a laid-out target and returns its byte size. A return of 0 means
// no buffer: alignment, pitch and height are then 0 and `record` is left untouched, so callers
// must test the size before using the record.
uint32_t auxBuffer(HwlContext* context, uint32_t kind, const HwlSurfaceRecord* target, uint32_t tileCode,
                   uint32_t samples, bool limited, uint32_t* baseAlign, uint32_t* pitch, uint32_t* height,
                   HwlAuxSurfaceRecord* record, uint32_t registerWords[2]) {
    const HwlTilingConfig* config = hwlContextTilingConfig(context);
    const uint32_t w = static_cast<uint32_t>(target->width), h = static_cast<uint32_t>(target->height);
    *baseAlign = *pitch = *height = 0;
    // The product is formed in 64 bits so that large extents cannot wrap to 0. Refusing kinds
    // above 5 also keeps the per-kind table lookups below in range.
    if (static_cast<int64_t>(target->base.pitch) * target->base.height == 0 || kind > 5) return 0;
    registerWords[0] = 0;
    registerWords[1] = 1;
    const uint32_t mode = hwlTileModeOfCode(tileCode);
    HwlSurfaceDesc desc;
    hwlSurfaceDescInit(&desc);
    if (kind == 2 || kind == 4) {
        if (mode <= 1) return 0;
        if (kind == 2) {
            hwlSetupNibbleMaskDesc(&desc, config, static_cast<int32_t>(w), static_cast<int32_t>(h));
            // The register holds the number of 16384-element blocks minus one: a 512 x 512 mask
            // gives 262144 / 16384 - 1 = 15.
            registerWords[0] = static_cast<uint32_t>(desc.pitch * desc.height / 16384 - 1);
        } else {
            hwlSetupSampleMaskDesc(&desc, config, static_cast<int32_t>(atLeast1(samples)), mode < 4 ? 4 : mode,
                                   static_cast<int32_t>(w), static_cast<int32_t>(h));
            // Same minus-one form in units of 64 elements: 512 x 512 gives 4095.
            registerWords[0] = static_cast<uint32_t>(desc.pitch * desc.height / 64 - 1);
        }
    } else {
        if (limited && (w >= kWideMaskLimit || h >= kWideMaskLimit)) return 0;
        // Pixels per pipe drive the choice of flags; a pipe count of 0 is taken as 1 to avoid
        // dividing by zero.
        const uint64_t q = static_cast<uint64_t>(w) * h / atLeast1(context->tilePipes);
        // For 1920 x 1080 on 4 pipes q is 518400, which gives 0x20, then 7, then 8, so 0x2F. For
        // 2560 x 1440 q is 921600 and the width is above 1024, so the result is 0x42B.
        uint32_t flags = q <= 0x80000 ? 0x20 : w <= 512 ? 0x4420 : w <= 1024 ? 0x2420 : 0x420;
        flags |= q > 0x80000 ? 3 : 7;
        if (q > 0x10000) flags |= 8;
        if (kind == 5) flags = (flags & ~4u) | 8;
        // The layout takes its three switches from the same low bits that go into the register
        // word, so memory layout and register cannot disagree.
        hwlSetupWideMaskDesc(&desc, config, static_cast<int32_t>(w), static_cast<int32_t>(h), (flags & 4) != 0,
                             (flags & 1) != 0, (flags & 2) != 0);
        registerWords[0] = flags;
        // Both extents are stored in 32-pixel units minus one, width in bits 16 to 23 and height
        // from bit 24. 1920 x 1080 gives 59 and 33, so 0x213B0000.
        registerWords[1] = ((((h - 1) >> 5) << 13) | ((w - 1) & 0x1FE0)) << 11;
    }
    uint32_t size = static_cast<uint32_t>(desc.sizeBytes);
    *baseAlign = static_cast<uint32_t>(desc.baseAlign);
    *pitch = static_cast<uint32_t>(desc.pitch);
    *height = static_cast<uint32_t>(desc.height);
    // These kinds are described as rows of 512 four-byte elements, with 8 rows per 16384-byte
    // unit. A size of 20000 is rounded up to 32768 and gets height 16, and 512 x 16 x 4 is again
    // 32768.
    if (kind == 0 || kind == 3 || kind == 5) {
        size = (size + kAuxUnitBytes - 1) & ~(kAuxUnitBytes - 1);
        *pitch = 512;
        *height = size / kAuxUnitBytes * 8;
    }
    static constexpr uint32_t kFormats[6] = {7, 7, 5, 7, 4, 7};
    static constexpr uint32_t kBits[6] = {32, 32, 16, 32, 8, 32};
    std::memset(record, 0, sizeof *record);
    record->format = kFormats[kind];
    record->depth = record->count1 = record->count2 = 1;
    record->height = *height >> (kind == 2 ? 4 : 0);
    const uint32_t rowBytes = record->height * ((kBits[kind] + 7) / 8);
    // The pitch is worked back from the size so that pitch x height x element bytes fits in it:
    // 32768 / (16 x 4) = 512. A record height of 0 yields pitch 0 instead of a division by zero.
    record->pitch = rowBytes ? size / rowBytes : 0;
    record->size = size;
    // Together with the zeroed byte 0 this spells 0x20100, the tile code of mode 2.
    record->tileCode[1] = 1;
    record->tileCode[2] = 2;
    return size;
}

}  // namespace

const HwlTilingConfig* hwlContextTilingConfig(const HwlContext* context) {
    return isVariantX(context) ? &hwlIxar3TilingConfig : &hwlIxar12TilingConfig;
}

uint64_t hwlComputeSurfaceLayout(HwlContext* context, uint32_t format, uint32_t dimension, uint32_t usage,
                                 uint32_t flagE, uint32_t width, uint32_t height, uint32_t* tileCode,
                                 uint32_t samples, uint32_t, uint32_t depth, uint32_t levelCount,
                                 HwlLevelInfo* levels, uint32_t* baseAlign, uint32_t* outWord, uint32_t) {
    *outWord = 0;
    if (width <= kPieceWidth)
        return layoutPiece(context, format, dimension, usage, flagE, width, height, tileCode, samples, depth,
                           levelCount, levels, baseAlign);
    // Very wide surfaces are laid out piece by piece with the caller's code; the records keep the last piece.
    const uint32_t code = *tileCode;
    uint64_t total = 0;
    for (uint32_t left = width; left != 0;) {
        // A width of 0x9000000 is split into 0x8000000 and 0x1000000. The tile code is restored
        // for each piece because laying out the previous one overwrote it.
        const uint32_t piece = left < kPieceWidth ? left : kPieceWidth;
        *tileCode = code;
        total += layoutPiece(context, format, dimension, usage, flagE, piece, height, tileCode, samples, depth,
                             levelCount, levels, baseAlign);
        left -= piece;
    }
    return total;
}

uint32_t hwlAuxBufferLimited(HwlContext* context, uint32_t kind, const HwlSurfaceRecord* target, uint32_t tileCode,
                             uint32_t samples, uint32_t, uint32_t* baseAlign, uint32_t* pitch, uint32_t* height,
                             HwlAuxSurfaceRecord* record, uint32_t registerWords[2]) {
    return auxBuffer(context, kind, target, tileCode, samples, true, baseAlign, pitch, height, record, registerWords);
}

uint32_t hwlAuxBufferUnlimited(HwlContext* context, uint32_t kind, const HwlSurfaceRecord* target, uint32_t tileCode,
                               uint32_t samples, uint32_t, uint32_t* baseAlign, uint32_t* pitch, uint32_t* height,
                               HwlAuxSurfaceRecord* record, uint32_t registerWords[2]) {
    return auxBuffer(context, kind, target, tileCode, samples, false, baseAlign, pitch, height, record, registerWords);
}

void hwlSetClearValues(HwlContext* context, uint32_t, float depth, uint32_t stencil) {
    HwlCmdBuf* buf = context->cmdBuf;
    assert(buf && "clear values on a context without an attached buffer");
    uint32_t depthBits = 0;
    // Copies the bit pattern and does not convert the number: 1.0f becomes 0x3F800000.
    std::memcpy(&depthBits, &depth, 4);
    const uint32_t s = stencil & 0xFF;
    hwlCmdBufOpenGroup(buf);
    // The shadow words are updated together with the packet below, so later code that starts from
    // the shadow sees the values just sent.
    hwlShadowWord(context, hwlRegCategoryTable[REG_CAT_CONTEXT].base + 0x0A) = s;
    hwlShadowWord(context, hwlRegCategoryTable[REG_CAT_CONTEXT].base + 0x0B) = depthBits;
    uint32_t* w = buf->write;
    // The 3 counts the payload: the register offset and two values. The values go to consecutive
    // registers, 0x0A and then 0x0B.
    w[0] = pm4Type3Header(PM4_SET_CONTEXT_REG, 3);
    w[1] = 0x0A;
    w[2] = s;
    w[3] = depthBits;
    buf->write = w + 4;
    // Puts the stencil value into bits 4 to 11 of 0x34A as well and keeps the rest from the
    // shadow; 0x80 becomes 0x800. hwlSetCtxReg34A writes the same bits as its middle field for
    // kind 0, so the later of the two calls decides them.
    hwlEmitShadowedContextReg(context, 0x34A, (hwlShadowContextReg(context, 0x34A) & ~0xFF0u) | s << 4);
    hwlCmdBufCloseGroup(buf);
}

namespace {

struct RemapSurfaces {
    HwlSurfaceDesc w32, l32, n4, l16;
    uint32_t units;
};

// Shared by the size query and the table builder, so both derive the same unit count from the same
// width and height.
void remapSurfaces(HwlContext* context, uint32_t width, uint32_t height, RemapSurfaces* s) {
    const HwlTilingConfig* config = hwlContextTilingConfig(context);
    int32_t mw = 0, mh = 0;
    hwlSplitSizeByPipes(16384, config, &mw, &mh, 32);
    hwlAuxSurfaceDescInit(1, config, &s->w32, 32, static_cast<int32_t>(width), static_cast<int32_t>(height), mw, mh);
    // Rounds the wide surface up to 16384-byte pieces and counts 8 units for each. 40000 bytes
    // give 3 pieces and 24 units, hence a table of 12288 words.
    s->units = static_cast<uint32_t>(((s->w32.sizeBytes + 0x3FFF) >> 14) * 8);
    hwlChooseTileMode(&s->l32, config, 32, 512, static_cast<int32_t>(s->units), 1, 1, 2, false);
    // Reuses mw and mh, so the wide surface must already have been set up with its own split.
    hwlSplitSizeByPipes(1024, config, &mw, &mh, 4);
    hwlAuxSurfaceDescInit(2, config, &s->n4, 4, static_cast<int32_t>(width), static_cast<int32_t>(height), mw, mh);
    hwlChooseTileMode(&s->l16, config, 16, atLeast1(static_cast<uint32_t>(s->n4.pitch / 16)),
                      atLeast1(static_cast<uint32_t>(s->n4.height / 16)), 1, 1, 2, false);
}

}  // namespace

// Call this with the same width and height as the build to size request->table; the builder writes
// exactly this many words and does not check the room.
uint32_t hwlMaskRemapTableWords(HwlContext* context, uint32_t width, uint32_t height) {
    RemapSurfaces s;
    remapSurfaces(context, width, height, &s);
    return 512 * s.units;
}

uint32_t hwlBuildMaskRemapTable(HwlContext* context, const HwlMaskRemapRequest* request) {
    RemapSurfaces s;
    remapSurfaces(context, request->width, request->height, &s);
    uint32_t last = 0;
    for (uint32_t i = 0; i < 512 * s.units; ++i) {
        int32_t x = 0, y = 0, slice = 0, sample = 0;
        // The index is widened before it is multiplied, because i x 16384 leaves 32 bits from i =
        // 262144 on.
        hwlSurfaceCoordFromAddr(&x, &y, &slice, &sample, (static_cast<uint64_t>(i) * 32) * 512 + 31, &s.w32);
        const uint64_t a = hwlSurfaceAddrFromCoord(&s.n4, y, x, 0, 0, 0, 0);
        int32_t xs = 0, ys = 0;
        // Rounds down to a group of 16, which is located in the 16-bit surface. Bits 2 and 3 of
        // the dropped remainder are kept in the table word: a = 0x3A00 gives 29, the group starts
        // at 16, and a >> 11 & 3 is 3.
        const uint64_t word = (a >> 9) / 16 * 16;
        hwlSurfaceCoordFromAddr(&xs, &ys, &slice, &sample, word * 512 + 15, &s.l16);
        // Packs x in bits 0 to 15, the two remainder bits in 16 and 17, and y from bit 18. x = 5,
        // remainder bits 3 and y = 2 give 0xB0005.
        last = (static_cast<uint32_t>(xs) & 0xFFFF) | static_cast<uint32_t>(a >> 11 & 3) << 16 |
               static_cast<uint32_t>(ys) << 18;
        request->table[i] = last;
    }
    return last;
}

void hwlClearAuxBuffer(HwlContext*, const HwlAuxBufferRecord* buffer, uint32_t skip, uint32_t) {
    // A set skip, an unknown kind or a buffer without a CPU mapping leaves the memory as it is,
    // and the caller is not told.
    if (skip || buffer->kind > 5 || !buffer->cpuAddress) return;
    std::memset(buffer->cpuAddress, buffer->kind == 2 ? 0xCC : 0, buffer->size);
}

void hwlCopyTiledCpu(HwlContext* context, uint32_t direction, uint32_t kind, const HwlCpuCopySurface* surface,
                     const void*, void* cpuAddress, void* linear, const HwlCopyRect* rect) {
    const HwlTilingConfig* config = hwlContextTilingConfig(context);
    const HwlFormatInfo& f = formatRecord(context, surface->format);
    const bool read = direction == HWL_COPY_FROM_SURFACE;
    // Zero extents count as 1 for the layout only; the rectangle is not clipped to the surface, so
    // the caller must keep it inside.
    const int32_t w = static_cast<int32_t>(atLeast1(surface->width));
    const int32_t h = static_cast<int32_t>(atLeast1(surface->height));
    const int32_t samples = static_cast<int32_t>(atLeast1(surface->samples));
    HwlSurfaceDesc plane, stencil;
    hwlSurfaceDescInit(&plane);
    hwlSurfaceDescInit(&stencil);
    const bool depthKind = kind == HWL_COPY_KIND_DEPTH;
    const uint32_t depthFormat = f.depthFormat;
    // Only depth formats 3 and 5 have a stencil plane to transfer. The stencil descriptor is set
    // up for every depth copy but used only when this is true.
    const bool hasStencil = depthKind && (depthFormat == 3 || depthFormat == 5);
    if (depthKind) {
        hwlSetupDepthPlane(depthFormat, &plane, w, h, samples, surface->tileMode, config);
        hwlSetupStencilPlane(depthFormat, &stencil, w, h, samples, surface->tileMode, config);
        // Both planes go through the same CPU mapping and differ in their base address, so a
        // surface with a separate stencil needs its own stencilAddress.
        hwlSurfaceSetBase(&stencil, surface->stencilAddress);
        stencil.cpuAddr = cpuAddress;
    } else {
        hwlChooseTileMode(&plane, config, hwlFormatBitsPerElement(f.colorFormat), w, h, 1, samples, surface->tileMode,
                          false);
    }
    hwlSurfaceSetBase(&plane, surface->address);
    plane.cpuAddr = cpuAddress;
    uint8_t* slot = static_cast<uint8_t*>(linear);
    // Rows start at 0 since the rectangle has no y, while x starts at rect->x. The linear side has
    // no gaps: with width 10, the fourth element of row 2 is at byte (2 x 10 + 3) x 4 = 92.
    for (uint32_t y = 0; y < rect->rows; ++y) {
        for (uint32_t x = rect->x; x < rect->x + rect->width; ++x, slot += 4) {
            // Elements go through a wide scratch value so that no element size writes past its slot.
            uint8_t value[16] = {};
            const int32_t xi = static_cast<int32_t>(x), yi = static_cast<int32_t>(y);
            if (!depthKind) {
                if (read) {
                    hwlElementReadCallback(value, xi, yi, 0, 0, &plane);
                    std::memcpy(slot, value, 4);
                } else {
                    std::memcpy(value, slot, 4);
                    hwlElementWriteCallback(value, xi, yi, 0, 0, &plane);
                }
                // The loop header still advances `slot` here, so colour and depth elements step
                // through linear memory alike.
                continue;
            }
            uint32_t packed = 0;
            if (read) {
                uint32_t d = 0, s = 0;
                hwlElementReadCallback(value, xi, yi, 0, 0, &plane);
                std::memcpy(&d, value, 4);
                if (hasStencil) {
                    // Clears the depth bytes left in the scratch value, so they cannot be mistaken
                    // for stencil.
                    std::memset(value, 0, sizeof value);
                    hwlElementReadCallback(value, xi, yi, 0, 0, &stencil);
                    s = value[0];
                }
                // Depth takes bits 8 to 31 and stencil the low byte: 0xFFFFFF and 0x80 pack to
                // 0xFFFFFF80. Without a stencil plane the low byte is 0.
                packed = d << 8 | s;
                std::memcpy(slot, &packed, 4);
            } else {
                std::memcpy(&packed, slot, 4);
                // Undoes the packing of the read path; without a stencil plane the low byte of the
                // slot is ignored.
                const uint32_t d = packed >> 8;
                std::memcpy(value, &d, 4);
                hwlElementWriteCallback(value, xi, yi, 0, 0, &plane);
                if (hasStencil) {
                    std::memset(value, 0, sizeof value);
                    value[0] = static_cast<uint8_t>(packed);
                    hwlElementWriteCallback(value, xi, yi, 0, 0, &stencil);
                }
            }
        }
    }
}

void hwlSetCtxReg34A(HwlContext* context, uint32_t kind, uint32_t enable, uint32_t low, uint32_t middle,
                     uint32_t high) {
    if (kind > 1) return;
    const uint32_t reg = kind == 0 ? 0x34A : 0x34B;
    // The kept bits exclude all four fields: a mask that kept bits 12-19 would OR the old high field into
    // the new one.
    constexpr uint32_t kKeep = 0xFEF00008;
    // Each field is masked to its width before it is shifted, so an oversized argument cannot
    // spill into its neighbour. From a zero shadow, low 3, middle 0x80, high 0x10 and enable give
    // 0x01010803.
    const uint32_t v = (hwlShadowContextReg(context, reg) & kKeep) | (low & 7) | (middle & 0xFF) << 4 |
                       (high & 0xFF) << 12 | (enable ? 1u << 24 : 0);
    hwlWriteShadowedContextReg(context, reg, v);
}
