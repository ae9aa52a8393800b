// Context state: the values a render state keeps for its setters, the extra validation state that the
// draw-time pass reads, and the records the slot and stream emission hands to the hardware layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gsl/capture_buffer.h"
#include "hwl/ixar/draw_fetch.h"
#include "hwl/texture_records.h"

namespace gsl {
class MemObject;
}

// gsStateId: the ids of gsCtx::SetState.
enum gsStateId : uint32_t {
    GSL_STATE_ALPHA_TEST = 0,
    GSL_STATE_BLEND = 1,
    GSL_STATE_LOGIC_OP = 2,
    GSL_STATE_CULL_FACE = 3,
    GSL_STATE_DEPTH_TEST = 4,
    GSL_STATE_RS13 = 5,
    GSL_STATE_WORD_6 = 6,
    GSL_STATE_RS17 = 7,
    GSL_STATE_PRIMITIVE_STIPPLE = 8,
    GSL_STATE_POLYGON_OFFSET_FILL = 9,
    GSL_STATE_POLYGON_OFFSET_LINE = 10,
    GSL_STATE_POLYGON_OFFSET_POINT = 11,
    GSL_STATE_SCISSOR_TEST = 12,
    GSL_STATE_STENCIL_TEST = 13,
    GSL_STATE_COORD_REPLACE_0 = 14,
    GSL_STATE_COORD_REPLACE_7 = 21,
    GSL_STATE_MULTISAMPLE = 22,
    GSL_STATE_ALPHA_TO_COVERAGE = 23,
    GSL_STATE_ALPHA_TO_ONE = 24,
    GSL_STATE_SAMPLE_COVERAGE = 25,
    GSL_STATE_RS14 = 26,
    GSL_STATE_STREAM_MASK = 27,
    GSL_STATE_VS12 = 28,
    GSL_STATE_LINE_STIPPLE = 30,
    GSL_STATE_PRIMITIVE_RESTART = 31,
    GSL_STATE_FORCE_LATE_DEPTH = 32,
    GSL_STATE_COLOR_CONTROL_BIT3 = 33,
    GSL_STATE_RESOURCE_SPLIT = 34,
    GSL_STATE_EXTRA_SYNC = 35,
};

// Dirty-word groups validation consumes.
enum : uint32_t {
    GSL_DIRTY_FETCH_PROGRAM = 0x1,
    GSL_DIRTY_COPY_SYNC = 0x2,
    GSL_DIRTY_FRAME_BUFFER = 0x4,
    GSL_DIRTY_DEPTH_SYNC = 0x8,
    GSL_DIRTY_DMA_PENDING = 0x10,
    GSL_DIRTY_FRAGMENT_TEXTURE_MASK = 0x20,
    GSL_DIRTY_VERTEX_PROGRAM = 0x40,
    GSL_DIRTY_FRAGMENT_PROGRAM = 0x80,
    GSL_DIRTY_VERTEX_STREAMS = 0x100,
    GSL_DIRTY_VERTEX_OUTPUT = 0x200,
    GSL_DIRTY_DEPTH_CONTROL = 0x400,
    GSL_DIRTY_HIZ = 0x800,
    GSL_DIRTY_RS55 = 0x1000,
    GSL_DIRTY_FRAME_BUFFER_STATE = 0x2000,
    GSL_DIRTY_VERTEX_CONSTANTS = 0x4000,
    GSL_DIRTY_FRAGMENT_CONSTANTS = 0x8000,
    GSL_DIRTY_VERTEX_TEXTURE_MASK = 0x10000,
    GSL_DIRTY_STATE_RELOAD = 0x20000,
    GSL_DIRTY_PRIMITIVE = 0x40000,
    GSL_DIRTY_COMPUTE_PROGRAM = 0x80000,
    GSL_DIRTY_COMPUTE_CONST_STORES = 0x200000,
    GSL_DIRTY_COMPUTE_CONSTANTS = 0x400000,
    GSL_DIRTY_COMPUTE_TEXTURES = 0x800000,
    GSL_DIRTY_COMPUTE_SAMPLERS = 0x1000000,
    GSL_DIRTY_VERTEX_TEXTURES = 0x4000000,
    GSL_DIRTY_VERTEX_SAMPLERS = 0x8000000,
    GSL_DIRTY_FRAGMENT_TEXTURES = 0x10000000,
    GSL_DIRTY_FRAGMENT_SAMPLERS = 0x20000000,
    GSL_DIRTY_DMA_COPY_SYNC = 0x40000000,
    GSL_DIRTY_DMA_LINEAR_SYNC = 0x80000000,
};

constexpr uint32_t GS_MARKER_REEMIT = 0x80000000u;
constexpr uint32_t GS_EXTRA_SYNC_FLAGS = 0x113;

struct HwlCaps;
class RenderStateObject;
// The front-face code for the render state's face on its primary surface (bottom-up surfaces swap it).
uint32_t gslFrontFaceCode(const RenderStateObject* r);
// The same with the surface's orientation already known: flipped is 1 for a bottom-up surface.
uint32_t gslFrontFaceCodeFor(const RenderStateObject* r, uint32_t flipped);
// Clips a scissor rectangle {x, y, w, h} to a surface of width x height.
void gslClipScissor(int32_t rect[4], uint32_t width, uint32_t height);
// The alpha function decided for a fragment alpha of 1.0: 7 when it passes, 0 when it fails; 0 and 7 kept.
uint32_t gslFoldAlphaFunc(uint32_t func, float reference);
// 1 when the draw group has no index-bounds capability: streams then bound the indices themselves.
uint32_t gslIndexBoundsFlag(const HwlCaps* caps);

// Per-stage dirty masks (stage 0, 1, 2, 3, 4).
extern const uint32_t gslTextureDirtyMask[5];
extern const uint32_t gslSamplerDirtyMask[5];
extern const uint32_t gslConstantBufferDirtyMask[5];

// The values setters store; defaults as a fresh render state holds them.
struct gsRenderValues {
    uint32_t depthTest = 0, depthWrite = 1, depthFunc = 1, frontFace = 0;
    uint32_t alphaTest = 0, alphaToCoverage = 0, alphaToOne = 0;
    uint32_t blendFactors[4] = {};
    float alphaRef = 0.0f;
    uint32_t alphaFunc = 0;
    float viewport[4] = {};
    uint32_t scissorTest = 0;
    int32_t scissor[4] = {};
    uint32_t stencilTest = 0;
    uint32_t stencilOps[6] = {};
    uint32_t stencilFunc = 7;
    uint32_t primitiveStipple = 0, lineStipple = 0, lateDepth = 0;
    float polygonOffset[2] = {};
    uint32_t coordReplace = 0;
    float blendColor[4] = {};
    uint32_t blendEquation[2] = {};
    uint32_t resourceSplit = 0;
    uint32_t cullFace = 0, cullEnable = 0;
    uint32_t logicOp = 0, logicOpEnable = 0;
    uint32_t polygonMode[2] = {2, 2};
    uint32_t polygonOffsetEnable[3] = {};  // by mode: point, line, fill
    float pointSizeMax = 1024.0f, pointSizeMin = 0.0f;
    float pointSize[2] = {1.0f, 1.0f};
    float pointRange[2][2] = {{0.0f, 1.0f}, {0.0f, 1.0f}};
    uint32_t shadeModel = 1;
    float texCoordSecond = 0.0f;
    uint32_t lineStippleRepeat = 1;
    uint32_t streamMask = 0;
    uint32_t extraSync = 0;
    uint32_t word6 = 0, word26 = 0;
    uint32_t primitiveRestart = 0;
};

// Validation state beyond what the state-block opening resets.
struct gsValidationExtra {
    uint32_t textureMarkers[5][160];
    uint32_t samplerMarkers[5][18];
    uint32_t textureSlotMask[5] = {};
    uint32_t constantBufferSlotMask[5] = {};
    uint32_t lastConstantBufferMask[5];
    uint32_t markersSet = 0;  // a change marker was raised since the last draw cleared them
    // Stages (bit per stage) of which every texture or sampler slot whose last-seen usage word is not
    // all ones counts as marked: the first compare after an opening, when every such slot differs.
    // Read with the markers, cleared with them.
    uint32_t reemitUsedTextures = 0;
    uint32_t reemitUsedSamplers = 0;
    uint32_t lastStippleMode = 0;
    uint32_t fragmentFlags = 0;  // A, B, C of the bound fragment program
    uint32_t sentGuard[2] = {};
    uint64_t streamBase = 0;
    uint32_t smallestCount = 0xFFFFFFFFu;
    uint32_t indexBoundsMask = 0;
    // Non-zero: the end of the next validation starts capturing the command words into `capture`.
    uint32_t captureRequest = 0;
    gslWordBuffer capture{};
    gsValidationExtra();
    ~gsValidationExtra() { gslWordBufferFree(&capture); }
    gsValidationExtra(const gsValidationExtra&) = delete;
    gsValidationExtra& operator=(const gsValidationExtra&) = delete;
};

// What the list path hands to hwlSetTextureResources and hwlSetSamplers, one per slot.
using gsSlotEntry = HwlTextureBinding;

// The vertex-stream set handed to the draw entries: the hardware layer's set pointing at its entries.
struct gsStreamSet {
    HwlVertexStreamSet set{0, entries};
    HwlVertexStream entries[16] = {};
};

// One scissor item per surface, as the hardware layer reads it (its rectangle at byte 40).
struct gsScissorItem {
    int32_t surface[4];    // the surface's placement and size
    uint32_t testOff;      // 1 when the scissor test is off
    uint32_t originFlag;
    uint32_t displayed[2]; // display surfaces: the displayed width and height
    uint32_t rotated, rotation;
    int32_t rect[4];       // the resulting x, y, width, height
    uint32_t reserved[6];
};
static_assert(sizeof(gsScissorItem) == 80 && offsetof(gsScissorItem, rect) == 40, "scissor item layout");

// One viewport item per surface (its rectangle at byte 24, the depth range at byte 40).
struct gsViewportItem {
    int32_t surface[4];
    uint32_t reserved[2];
    float viewport[4];
    float depthRange[2];
    uint32_t reserved2;
};
static_assert(sizeof(gsViewportItem) == 52 && offsetof(gsViewportItem, viewport) == 24 &&
                  offsetof(gsViewportItem, depthRange) == 40,
              "viewport item layout");
