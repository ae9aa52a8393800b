// OBEL-class textures: the per-texture descriptor of eight texture-unit register values and its
// bookkeeping words, its sampler half (filters, address modes, levels, anisotropy, border colour)
// and surface half, the masked upload into the texture unit, and the texture sub-table's fill.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hwl/func_table.h"
#include "hwl/mem_ref.h"
#include "hwl/target_desc.h"

struct HwlContext;

// Made by the service layer, initialised by hwlObelInitTextureDescriptor before the builders run.
struct ObelTextureDescriptor {
    uint32_t regs[8];        // values of 0x1100, 0x1110, ... 0x1170 (+ slot)
    uint8_t components[8];   // bytes 0-3 from the format, 4 and 5 the constants 4 and 5
    uint32_t laterReg;       // chip types 9-12: value of 0x1190 + slot
    uint32_t word11;
    HwlMemRef memory;
    uint32_t format;         // index into the context's format table
    uint32_t levels[4];      // lower and upper level, second lower and upper level
    uint32_t levelCount;
};
static_assert(sizeof(ObelTextureDescriptor) == 26 * 4 && offsetof(ObelTextureDescriptor, memory) == 12 * 4 &&
                  offsetof(ObelTextureDescriptor, format) == 20 * 4 && offsetof(ObelTextureDescriptor, levelCount) == 25 * 4,
              "ObelTextureDescriptor word positions");

// The surface description of hwlBuildTextureResource: a target description, then the surface kind 0-3
// (1 = volume), the width and the height.
struct ObelTextureSurface {
    HwlTargetDesc target;
    uint32_t kind;
    uint32_t width;
    uint32_t height;
};

constexpr uint32_t OBEL_RELOC_TEXTURE = 0x5000400;  // | slot << 14
constexpr uint32_t OBEL_TEXTURE_SLOTS = 16;

// Entry 0: words 0-3 and 5-7 to 0xDEADBEEF, word 4 to 0, format 41, levels 0 and 16, 16 levels.
void hwlObelInitTextureDescriptor(void* descriptor);
// Entry 2: the sampler half from a TextureSamplerRecord.
void hwlObelBuildTextureSampler(HwlContext* context, const void* params, void* descriptor);
// Entry 1: the surface half from an ObelTextureSurface; B (chip types 9-12) also builds word 10.
void hwlObelBuildTextureResource(HwlContext* context, const void* surface, void* descriptor);
void hwlObelBuildTextureResourceB(HwlContext* context, const void* surface, void* descriptor);
// Entry 3: for every set bit i of slotMask the descriptor of binding i (HwlTextureBinding records, its
// descriptor pointer an ObelTextureDescriptor) into slot i, between 0x1040 = 0 and 0x1041 = reg1041.
void hwlObelSetTextureResourcesMasked(HwlContext* context, uint32_t stage, uint32_t reg1041, uint32_t slotMask,
                                      const void* bindings);
void hwlObelSetTextureResourcesMaskedB(HwlContext* context, uint32_t stage, uint32_t reg1041, uint32_t slotMask,
                                       const void* bindings);
// Entry 10: the entry carries the address of the 256-byte filter table as its 32-bit argument.
void hwlObelSetFilterTable(HwlContext* context, uint32_t table);

// The border colour packed for a surface format of the service layer's numbering.
uint32_t hwlObelPackBorderColor(uint32_t format, float r, float g, float b, float a);

// The texture sub-table and its 19 capability words; chip types 9-12 get the B members and a no-op
// entry 10.
void hwlObelFillTextureFuncs(uint32_t* caps, HwlTextureFuncs* table, uint32_t chipType);
