// OBEL-class surface layout (tiling word, padded size and offset of every mip level, total size and
// base alignment) and auxiliary-buffer sizes. Members by chip group: layout A for chip types 0-3 and
// 15, B (asks the swizzled layout first) for 4-8 and 14, C (B without the large-surface rule, with the
// odd-size rule) for 9-12; auxiliary buffer A for 0-12, B (kinds 1 and 2 give 0) for 14 and 15.
#pragma once

#include <cstdint>

struct HwlContext;

// Entry 0: `levels` is an array of `levelCount` MipLevelRecord, `auxBlock` the 13-word auxiliary block.
// The tiling word is read and written back per level (byte 2 recomputed). Returns the total size; 0
// (and nothing written) for a cube of slices, 8 samples, an unknown format or micro-tile mode.
uint64_t hwlObelComputeSurfaceLayout(HwlContext* context, uint32_t format, uint32_t surfaceKind, uint32_t usage,
                                     uint32_t display, uint32_t width, uint32_t height, uint32_t* tiling,
                                     uint32_t samples, uint32_t clearAux, uint32_t slices, uint32_t levelCount,
                                     void* levels, uint32_t* baseAlign, uint32_t* startOffset, void* auxBlock);
uint64_t hwlObelComputeSurfaceLayoutB(HwlContext* context, uint32_t format, uint32_t surfaceKind, uint32_t usage,
                                      uint32_t display, uint32_t width, uint32_t height, uint32_t* tiling,
                                      uint32_t samples, uint32_t clearAux, uint32_t slices, uint32_t levelCount,
                                      void* levels, uint32_t* baseAlign, uint32_t* startOffset, void* auxBlock);
uint64_t hwlObelComputeSurfaceLayoutC(HwlContext* context, uint32_t format, uint32_t surfaceKind, uint32_t usage,
                                      uint32_t display, uint32_t width, uint32_t height, uint32_t* tiling,
                                      uint32_t samples, uint32_t clearAux, uint32_t slices, uint32_t levelCount,
                                      void* levels, uint32_t* baseAlign, uint32_t* startOffset, void* auxBlock);
// Entry 1: `target` points at the target's width and height; `selector` and `index` (0 or 1) pick the
// granule factor. Reports the granule and the padded width and height, clears the two-word pair and
// returns the size in bytes; kinds above 2 and other indices have no rows and give 0.
uint32_t hwlObelComputeAuxBuffer(HwlContext* context, uint32_t kind, const void* target, uint32_t unused,
                                 uint32_t selector, uint32_t index, uint32_t* granule, uint32_t* paddedWidth,
                                 uint32_t* paddedHeight, void* unusedOut, uint32_t* pair);
uint32_t hwlObelComputeAuxBufferB(HwlContext* context, uint32_t kind, const void* target, uint32_t unused,
                                  uint32_t selector, uint32_t index, uint32_t* granule, uint32_t* paddedWidth,
                                  uint32_t* paddedHeight, void* unusedOut, uint32_t* pair);
