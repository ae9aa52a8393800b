#include "sim/gpu/draw.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "hwl/ixar/pm4.h"
#include "hwl/ixar/surface_addr.h"
#include "sim/engine.h"
#include "sim/gpu/buffer_fetch.h"
#include "sim/gpu/depth_stencil.h"
#include "sim/gpu/dispatch.h"
#include "sim/gpu/shader_core.h"
#include "sim/gpu/texture_fetch.h"

namespace sim::gpu {

namespace {

constexpr uint32_t kUnboundProgram = 0xDEADBEEF;
constexpr uint32_t kRegPixelProgramStart = 0x210;
constexpr uint32_t kRegVertexProgramStart = 0x216;
constexpr uint32_t kRegFetchProgramStart = 0x225;
constexpr uint32_t kRegViewport = 0x10F;
constexpr uint32_t kRegScissorTopLeft = 0x90;
constexpr uint32_t kRegScissorBottomRight = 0x91;
constexpr uint32_t kRegInputControl = 0x191;
constexpr uint32_t kRegOutputSemantics = 0x185;
constexpr uint32_t kRegTargetBase = 0x10;
constexpr uint32_t kRegTargetSize = 0x18;
constexpr uint32_t kRegTargetInfo = 0x28;
constexpr uint32_t kRegTargetMask = 0x8F;
constexpr uint32_t kColourFormatUnorm8 = 1;  // one 8-bit component
constexpr uint32_t kRegGlobalBufferBase = 0x404, kRegGlobalBufferSize = 0x405;  // configuration registers
constexpr uint32_t kRegDepthSize = 0x0, kRegDepthBase = 0x3, kRegDepthInfo = 0x4, kRegDepthControl = 0x200;
constexpr uint32_t kRegFrontStencil = 0x10C, kRegBackStencil = 0x10D;
constexpr uint32_t kRegPrimitiveRestart = 0x2A5;
constexpr uint32_t kRegRasteriser = 0x205, kRegAlphaTest = 0x104, kRegColourControl = 0x202;
constexpr uint32_t kRegAlphaReference = 0x10E;
constexpr uint32_t kDepthIndex = 61;  // the pixel export of depth (x), stencil (y) and sample mask (z)
constexpr uint32_t kPrimitiveRectList = 0x11;
constexpr uint32_t kPrimitivePoints = 0x1;
constexpr uint32_t kPrimitiveTriList = 0x4;
constexpr uint32_t kRegPointSize = 0x280;
constexpr uint32_t kExportPixel = 0, kExportPosition = 1, kExportParameter = 2;
constexpr uint32_t kPositionIndex = 60;
constexpr uint32_t kInputs = 32, kParameters = 32, kTargets = 8;
constexpr uint32_t kMaxVertices = 1u << 16;
constexpr uint32_t kResourceWords = 7, kSamplerWords = 3;
// Fetch resources: the pixel stage's from 0, the vertex stage's from 160, the vertex buffers of the
// fetch subroutine from 320; samplers: the pixel stage's from 0, the vertex stage's from 18.
constexpr uint32_t kPixelResourceFirst = 0, kVertexResourceFirst = 160, kVertexBufferFirst = 320;
constexpr uint32_t kPixelSamplerFirst = 0, kVertexSamplerFirst = 18;
// The pixel stage reads the first half of the constant file, the vertex stage the second.
constexpr uint32_t kStageConstEntries = 256;
// Constant buffers of the pixel stage as the constant cache reads them: context register 0x250 +
// slot holds a buffer's base and 0x50 + slot its size, both in 256-byte units. The vertex stage has
// none.
constexpr uint32_t kPixelConstBufferBase = 0x250, kPixelConstBufferSize = 0x50, kConstBufferSlots = 16;

float AsFloat(uint32_t bits) { return std::bit_cast<float>(bits); }

// A value across a primitive from its three vertices' values and the weights of the second and third.
float Weighted(float a0, float a1, float a2, float l1, float l2) { return a0 + l1 * (a1 - a0) + l2 * (a2 - a0); }

std::string ToHex(uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(v));
    return text;
}

struct Registers {
    SimContext* c;
    uint32_t resourceFirst;
    uint32_t samplerFirst;
    uint32_t constBufferBase = 0;  // 0: the stage reads no constant buffers through the cache
    uint32_t constBufferSize = 0;
    const uint32_t* Ctx(uint32_t reg) const { return c->regs.Find(hwlRegCategoryTable[REG_CAT_CONTEXT].base + reg); }
};

// Element `index` of the stage's constant buffer `buffer`; false when the buffer is not bound or
// the element lies past its size.
bool StageConstBuffer(void* user, uint32_t buffer, uint32_t index, uint32_t* out) {
    const Registers& r = *static_cast<Registers*>(user);
    if (r.constBufferBase == 0 || buffer >= kConstBufferSlots) return false;
    const uint32_t* base = r.Ctx(r.constBufferBase + buffer);
    const uint32_t* size = r.Ctx(r.constBufferSize + buffer);
    if (!base || !size || *base == 0 || (uint64_t{index} + 1) * 16 > uint64_t{*size} << 8) return false;
    const void* data = GpuSpan((uint64_t{*base} << 8) + 16ull * index, 16);
    if (!data) return false;
    std::memcpy(out, data, 16);
    return true;
}

const uint32_t* StageResource(void* user, uint32_t n) {
    const Registers& r = *static_cast<Registers*>(user);
    return ContextRegisters(*r.c, hwlRegCategoryTable[REG_CAT_RESOURCE].base + kResourceWords * (r.resourceFirst + n), kResourceWords);
}

const uint32_t* VertexBuffer(void* user, uint32_t n) {
    const Registers& r = *static_cast<Registers*>(user);
    return ContextRegisters(*r.c, hwlRegCategoryTable[REG_CAT_RESOURCE].base + kResourceWords * (kVertexBufferFirst + n), kResourceWords);
}

const uint32_t* StageSampler(void* user, uint32_t n) {
    const Registers& r = *static_cast<Registers*>(user);
    return ContextRegisters(*r.c, hwlRegCategoryTable[REG_CAT_SAMPLER].base + kSamplerWords * (r.samplerFirst + n), kSamplerWords);
}

// What the vertex program exported, per vertex.
struct Vertices {
    struct One {
        uint32_t position[4];
        bool positioned;
        uint32_t parameter[kParameters][4];
        uint32_t parameters;  // bit k: parameter k exported
    };
    std::vector<One> v;
    std::vector<uint32_t> number;  // each vertex's number, which its thread starts with in channel x of register 0
    std::string error;
};

void TakeVertexExport(void* user, uint32_t type, uint32_t index, uint32_t, uint32_t thread, const uint32_t* value,
                      uint32_t written) {
    Vertices& vs = *static_cast<Vertices*>(user);
    if (thread >= vs.v.size() || !vs.error.empty()) return;
    Vertices::One& one = vs.v[thread];
    if (type == kExportPosition && index == kPositionIndex && written == 0xF) {
        std::memcpy(one.position, value, sizeof one.position);
        one.positioned = true;
    } else if (type == kExportParameter && index < kParameters) {
        std::memcpy(one.parameter[index], value, sizeof one.parameter[index]);
        one.parameters |= 1u << index;
    } else {
        vs.error = "the vertex program exports type " + std::to_string(type) + " index " + std::to_string(index) +
                   ", which the simulated GPU does not place";
    }
}

struct Target {
    HwlSurfaceDesc layout;
    uint32_t components = 0;  // 0: not bound
    bool unorm8 = false;      // each component is an 8-bit unsigned normalised value, else a 32-bit word
    uint32_t width = 0, height = 0;
    uint32_t mask = 0;
};

// What the pixel program reads and writes, per pixel. Exports are kept until the program ends:
// only then do the depth and stencil tests say which pixels are written.
struct Pixels : Coverage {
    std::vector<uint8_t> helper;   // per pixel: 1 for a helper of its quad
    std::vector<uint8_t> killed;   // per pixel: 1 when the pixel program killed it
    std::vector<uint32_t> inputs;  // kInputs x 4 words a pixel
    uint32_t inputCount = 0;
    Target target[kTargets];
    DepthTarget depth;
    // Exports wait in one slot per bound target: slot[t] is target t's, of `slots` a pixel.
    uint32_t slot[kTargets] = {};
    uint32_t slots = 0;
    std::vector<uint32_t> colour;  // 4 words a slot, as exported
    std::vector<uint8_t> written;  // a slot: bit c where channel c was exported
    std::vector<uint32_t> depthValue;
    std::vector<uint8_t> depthExported;
    // The alpha test (0x104 bit 3 on, bits 0-2 the compare function): colour export 0's alpha against
    // the float reference of 0x10E; a pixel that fails is neither tested further nor written.
    bool alphaTest = false;
    uint32_t alphaFunction = 7;
    float alphaReference = 0.0f;
    std::string error;
};

void SetPixelInputs(void* user, uint32_t, uint32_t thread, uint32_t* gpr) {
    const Pixels& p = *static_cast<Pixels*>(user);
    std::memcpy(gpr, &p.inputs[thread * kInputs * 4], 4 * 4 * p.inputCount);
}

// The exported word is the pixel's depth as it is: a 32-bit depth is the float itself (narrower
// depth is refused before the draw starts).
void TakeDepthExport(Pixels& p, uint32_t thread, const uint32_t* value, uint32_t written) {
    if (written & 0xE) {
        p.error = "the pixel program's depth export writes channels 0x" + ToHex(written) +
                  ": the simulated GPU writes only the depth (x), not a stencil value (y), a sample mask (z) or w";
        return;
    }
    if (p.depth.format == 0) {
        p.error = "the pixel program exports depth, but no depth target is bound";
        return;
    }
    if (!(written & 1)) return;
    p.depthValue[thread] = value[0];
    p.depthExported[thread] = 1;
}

void TakePixelExport(void* user, uint32_t type, uint32_t index, uint32_t, uint32_t thread, const uint32_t* value,
                     uint32_t written) {
    Pixels& p = *static_cast<Pixels*>(user);
    if (!p.error.empty()) return;
    if (type == kExportPixel && index == kDepthIndex) return TakeDepthExport(p, thread, value, written);
    if (type != kExportPixel || index >= kTargets) {
        p.error = "the pixel program exports type " + std::to_string(type) + " index " + std::to_string(index) +
                  ", which the simulated GPU does not write";
        return;
    }
    if (p.target[index].components == 0) {
        p.error = "the pixel program exports to colour target " + std::to_string(index) + ", which is not bound";
        return;
    }
    const size_t at = size_t{thread} * p.slots + p.slot[index];
    for (uint32_t c = 0; c < 4; ++c)
        if (written >> c & 1) p.colour[at * 4 + c] = value[c];
    p.written[at] |= static_cast<uint8_t>(written);
}

// The exported float as an 8-bit unsigned normalised component. This is the simulated GPU's own
// conversion: clamped to [0, 1] (NaN as 0), scaled by 255 and rounded to nearest.
uint8_t Unorm8(float x) {
    if (!(x > 0.0f)) return 0;
    if (x >= 1.0f) return 255;
    return static_cast<uint8_t>(x * 255.0f + 0.5f);
}

// Writes what pixel `n` exported into the colour targets, channel by channel as the masks allow.
bool WriteColours(const Pixels& p, size_t n, std::string* why) {
    const uint32_t x = p.x[n], y = p.y[n];
    for (uint32_t index = 0; index < kTargets; ++index) {
        const Target& t = p.target[index];
        if (t.components == 0) continue;
        const size_t at = n * p.slots + p.slot[index];
        const uint32_t written = p.written[at] & t.mask;
        if (written == 0 || x >= t.width || y >= t.height) continue;  // outside the target: nothing to write
        const uint64_t address = hwlPackedByteAddr(hwlSurfaceAddrFromCoord(&t.layout, static_cast<int32_t>(y), x, 0, 0, 0, 0));
        for (uint32_t c = 0; c < t.components; ++c) {
            if (!(written >> c & 1)) continue;
            const uint8_t narrow = t.unorm8 ? Unorm8(AsFloat(p.colour[at * 4 + c])) : 0;
            const bool placed = t.unorm8 ? GpuWrite(address + c, &narrow, 1) : GpuWrite(address + 4 * c, &p.colour[at * 4 + c], 4);
            if (!placed) {
                *why = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") of colour target " +
                       std::to_string(index) + " lies outside GPU memory";
                return false;
            }
        }
    }
    return true;
}

// Colour target t from its registers; components 0 when its info word names no format.
bool DecodeTarget(const Registers& r, uint32_t t, Target* out, std::string* why) {
    const uint32_t* base = r.Ctx(kRegTargetBase + t);
    const uint32_t* size = r.Ctx(kRegTargetSize + t);
    const uint32_t* info = r.Ctx(kRegTargetInfo + t);
    const uint32_t* mask = r.Ctx(kRegTargetMask);
    if (!base || !size || !info || !mask) {
        *why = "the context has no colour-target registers";
        return false;
    }
    const uint32_t format = *info >> 2 & 0x3F;
    if (format == 0 || *base == 0) return true;
    // Besides the formats of 32-bit components, one 8-bit unsigned normalised component: the format
    // the runtime's own output for runs without one (a pixel function writing only a global buffer)
    // is made in.
    const bool unorm8 = format == kColourFormatUnorm8;
    const uint32_t components = unorm8 ? 1 : Format32Components(format);
    if (components == 0) {
        *why = "colour target " + std::to_string(t) + " has colour format " + std::to_string(format) +
               ", whose components are neither all 32 bits nor one of 8 bits: the simulated GPU does not convert exports to it";
        return false;
    }
    uint32_t pitch = 0, height = 0;
    TargetSizeWord(*size, &pitch, &height);
    const uint32_t tileMode = *info >> 8 & 0xF;
    if (!PlaceSurface((unorm8 ? 8 : 32) * components, pitch, height, 1, tileMode, *base, *LayerTilingConfig(), &out->layout, why)) {
        *why = "colour target " + std::to_string(t) + " " + *why;
        return false;
    }
    out->components = components;
    out->unorm8 = unorm8;
    out->width = pitch;
    out->height = height;
    out->mask = *mask >> (4 * t) & 0xF;
    return true;
}

// The pixels inside the scissor whose centres lie in [left, right) x [top, bottom).
void CoverRectangle(const Scissor& s, float left, float right, float top, float bottom, Coverage* px) {
    for (uint32_t y = s.y0; y < s.y1; ++y) {
        const float cy = static_cast<float>(y) + 0.5f;
        if (cy < top || cy >= bottom) continue;
        for (uint32_t x = s.x0; x < s.x1; ++x) {
            const float cx = static_cast<float>(x) + 0.5f;
            if (cx < left || cx >= right) continue;
            px->x.push_back(x);
            px->y.push_back(y);
        }
    }
}

// A primitive's vertices in window coordinates, for the weights of its second and third vertex at
// any pixel centre.
struct Primitive {
    bool point, triangle;  // else a rectangle of three corners
    const float* x;
    const float* y;
};

// The weights at centre (cx, cy): a point has none; a rectangle's are the centre's distance from the
// first corner over its width and height; a triangle's are the barycentric ones, outside it too.
void WeightsAt(const Primitive& p, float cx, float cy, float* l1, float* l2) {
    const float* x = p.x;
    const float* y = p.y;
    if (p.point) {
        *l1 = *l2 = 0.0f;
    } else if (!p.triangle) {
        *l1 = (cx - x[0]) / (x[1] - x[0]);
        *l2 = (cy - y[0]) / (y[2] - y[0]);
    } else {
        // Not degenerate: it covered a pixel.
        const double ax = x[1] - x[0], ay = y[1] - y[0], bx = x[2] - x[0], by = y[2] - y[0];
        const double qx = cx - x[0], qy = cy - y[0], area = ax * by - bx * ay;
        *l1 = static_cast<float>((qx * by - bx * qy) / area);
        *l2 = static_cast<float>((ax * qy - qx * ay) / area);
    }
}

// Reorders the covered pixels into 2 x 2 quads of consecutive threads (top left, top right, bottom
// left, bottom right: the order the shader core takes derivatives in), quads in the order of their
// first covered pixel. A place of a quad the primitive does not cover becomes a helper there, with
// the primitive's weights at its centre.
void PackQuads(const Primitive& prim, Pixels* px) {
    const bool weighted = px->l1.size() == px->x.size();
    std::unordered_map<uint64_t, uint32_t> quadOf;  // (x / 2, y / 2) -> quad
    std::vector<int32_t> placed;                     // per lane: covered pixel, or -1
    for (size_t p = 0; p < px->x.size(); ++p) {
        const uint64_t key = uint64_t{px->y[p] >> 1} << 32 | px->x[p] >> 1;
        const auto [at, added] = quadOf.emplace(key, static_cast<uint32_t>(quadOf.size()));
        if (added) placed.resize(placed.size() + 4, -1);
        placed[at->second * 4 + (px->y[p] & 1) * 2 + (px->x[p] & 1)] = static_cast<int32_t>(p);
    }
    Coverage packed;
    std::vector<uint8_t> helper(placed.size(), 0);
    for (size_t lane = 0; lane < placed.size(); ++lane) {
        const int32_t p = placed[lane];
        // A lane's pixel follows from any covered pixel of its quad.
        const size_t quad = lane & ~size_t{3};
        int32_t any = p;
        for (size_t k = quad; any < 0; ++k) any = placed[k];
        const uint32_t x = (px->x[any] & ~1u) + (lane & 1), y = (px->y[any] & ~1u) + (lane >> 1 & 1);
        packed.x.push_back(x);
        packed.y.push_back(y);
        helper[lane] = p < 0;
        if (!weighted) continue;
        float l1 = 0.0f, l2 = 0.0f;
        if (p >= 0) l1 = px->l1[p], l2 = px->l2[p];
        else WeightsAt(prim, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, &l1, &l2);
        packed.l1.push_back(l1);
        packed.l2.push_back(l2);
    }
    static_cast<Coverage&>(*px) = std::move(packed);
    px->helper = std::move(helper);
}

// The pixel program's inputs at each pixel from the primitive's vertices: input i takes the vertex
// parameter whose output semantic matches its control, at the centre as a0 + l1 (a1 - a0) + l2 (a2 - a0);
// every pixel of a point takes its vertex's.
void TakeInputs(const Registers& r, const Vertices::One* v, bool point, Pixels* px) {
    uint32_t semantic[kInputs];
    px->inputCount = 0;
    for (uint32_t i = 0; i < kInputs; ++i) {
        const uint32_t* control = r.Ctx(kRegInputControl + i);
        if (!control || !(*control >> 8 & 1)) break;
        semantic[i] = *control & 0xFF;
        px->inputCount = i + 1;
    }
    const uint32_t vertices = point ? 1 : 3;
    px->inputs.assign(px->x.size() * kInputs * 4, 0);
    for (uint32_t i = 0; i < px->inputCount; ++i) {
        uint32_t k = 0;
        for (; k < kParameters; ++k) {
            const uint32_t* ids = r.Ctx(kRegOutputSemantics + k / 4);
            if (ids && (*ids >> (8 * (k % 4)) & 0xFF) == semantic[i]) break;
        }
        // A program without inputs still has one input control; an input that no parameter feeds
        // keeps the registers the thread starts with.
        uint32_t all = ~0u;
        for (uint32_t n = 0; n < vertices; ++n) all &= v[n].parameters;
        if (k == kParameters || !(all >> k & 1)) {
            if (i + 1 == px->inputCount) --px->inputCount;
            continue;
        }
        for (size_t p = 0; p < px->x.size(); ++p) {
            if (point) {
                std::memcpy(&px->inputs[(p * kInputs + i) * 4], v[0].parameter[k], 16);
                continue;
            }
            for (uint32_t ch = 0; ch < 4; ++ch) {
                const float a0 = AsFloat(v[0].parameter[k][ch]), a1 = AsFloat(v[1].parameter[k][ch]),
                            a2 = AsFloat(v[2].parameter[k][ch]);
                px->inputs[(p * kInputs + i) * 4 + ch] = std::bit_cast<uint32_t>(Weighted(a0, a1, a2, px->l1[p], px->l2[p]));
            }
        }
    }
}

// The dispatch common to both stages' programs.
ComputeDispatch StageDispatch(const IsaFieldTable* fields, const GpuCode* code, Registers* regs, const uint32_t* consts) {
    ComputeDispatch d;
    d.proceed = GpuYield;
    d.fields = fields;
    d.code = ReadGpuCode;
    d.codeUser = const_cast<GpuCode*>(code);
    d.groups = 1;
    d.constFile = consts;
    d.constEntries = kStageConstEntries;
    d.resource = StageResource;
    d.resourceUser = regs;
    if (regs->constBufferBase != 0) {
        d.constBuffer = StageConstBuffer;
        d.constBufferUser = regs;
    }
    d.sampler = StageSampler;
    d.samplerUser = regs;
    d.tiling = LayerTilingConfig();
    d.read = ReadGpu;
    // A draw's programs store into the global buffer of configuration 0x404 (base) and 0x405 (size),
    // both in 256-byte units, as a dispatch's do: the frame-buffer bind writes them for either.
    const uint32_t config = hwlRegCategoryTable[REG_CAT_CONFIG].base;
    const uint32_t* globalBase = regs->c->regs.Find(config + kRegGlobalBufferBase);
    const uint32_t* globalSize = regs->c->regs.Find(config + kRegGlobalBufferSize);
    if (globalBase && globalSize && *globalSize != 0) {
        d.globalBase = static_cast<uint64_t>(*globalBase) << 8;
        d.globalBytes = static_cast<uint64_t>(*globalSize) << 8;
        d.write = WriteGpu;
    }
    return d;
}

}  // namespace

void CoverTriangle(const Scissor& s, const float* x, const float* y, Coverage* px) {
    double ax = x[0], ay = y[0], bx = x[1], by = y[1], cx = x[2], cy = y[2];
    // Twice the signed area; the edge values below are positive inside when it is positive.
    auto edge = [](double x0, double y0, double x1, double y1, double qx, double qy) {
        return (x1 - x0) * (qy - y0) - (y1 - y0) * (qx - x0);
    };
    double area = edge(ax, ay, bx, by, cx, cy);
    bool swapped = false;
    if (area < 0) {
        std::swap(bx, cx), std::swap(by, cy);
        area = -area;
        swapped = true;
    }
    if (!(area > 0) || !std::isfinite(area)) return;  // degenerate or not finite: covers nothing
    // With y growing downward and this winding, a top edge runs level to the right and a left
    // edge runs upward.
    auto owns = [](double x0, double y0, double x1, double y1) { return (y1 == y0 && x1 > x0) || y1 < y0; };
    const bool ownAB = owns(ax, ay, bx, by), ownBC = owns(bx, by, cx, cy), ownCA = owns(cx, cy, ax, ay);
    const double top = std::min({ay, by, cy}), bottom = std::max({ay, by, cy});
    const double left = std::min({ax, bx, cx}), right = std::max({ax, bx, cx});
    for (uint32_t py = s.y0; py < s.y1; ++py) {
        const double qy = py + 0.5;
        if (qy < top || qy > bottom) continue;
        for (uint32_t pxx = s.x0; pxx < s.x1; ++pxx) {
            const double qx = pxx + 0.5;
            if (qx < left || qx > right) continue;
            const double wa = edge(bx, by, cx, cy, qx, qy), wb = edge(cx, cy, ax, ay, qx, qy),
                         wc = edge(ax, ay, bx, by, qx, qy);
            if (wa < 0 || wb < 0 || wc < 0 || (wa == 0 && !ownBC) || (wb == 0 && !ownCA) || (wc == 0 && !ownAB))
                continue;
            px->x.push_back(pxx);
            px->y.push_back(py);
            // wb weighs the (possibly swapped) second vertex, wc the third.
            const float l1 = static_cast<float>((swapped ? wc : wb) / area), l2 = static_cast<float>((swapped ? wb : wc) / area);
            px->l1.push_back(l1);
            px->l2.push_back(l2);
        }
    }
}

namespace {

// Vertex place i of the draw is numbered base vertex (control constant 0) + i, or base vertex +
// index i of an indexed draw, modulo 2^32.
bool NumberVertices(SimContext& c, uint32_t count, const DrawIndices& ix, std::vector<uint32_t>* number, std::string* why) {
    const uint32_t* baseVertex = c.regs.Find(hwlRegCategoryTable[REG_CAT_CTL_CONST].base);
    const uint32_t* restart = c.regs.Find(hwlRegCategoryTable[REG_CAT_CONTEXT].base + kRegPrimitiveRestart);
    if (!baseVertex || !restart) {
        *why = "the context has no base-vertex or primitive-restart register";
        return false;
    }
    number->resize(count);
    if (!ix.indexed) {
        for (uint32_t i = 0; i < count; ++i) (*number)[i] = *baseVertex + i;
        return true;
    }
    if (ix.type > 1) {
        *why = "index type " + std::to_string(ix.type) + " names no index size (0: 16-bit, 1: 32-bit)";
        return false;
    }
    // Which index restarts a primitive is not something the simulated GPU knows.
    if (*restart & 1) {
        *why = "an indexed draw with primitive restart on: the simulated GPU does not know the restart index";
        return false;
    }
    const uint32_t size = ix.type == 1 ? 4 : 2;
    const uint64_t bytes = uint64_t{count} * size;
    const uint8_t* indices = nullptr;
    if (ix.immediate) {
        if (bytes > 4ull * ix.immediateWords) {
            *why = "the draw packet holds " + std::to_string(ix.immediateWords) + " words, too few for its " +
                   std::to_string(count) + " indices";
            return false;
        }
        indices = reinterpret_cast<const uint8_t*>(ix.immediate);
    } else {
        indices = GpuSpan(ix.address, bytes);
        if (!indices) {
            *why = "the draw's " + std::to_string(count) + " indices at 0x" + ToHex(ix.address) + " lie outside GPU memory";
            return false;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t index = 0;
        if (size == 4) {
            std::memcpy(&index, indices + 4 * i, 4);
        } else {
            uint16_t half = 0;
            std::memcpy(&half, indices + 2 * i, 2);
            index = half;
        }
        (*number)[i] = *baseVertex + index;
    }
    return true;
}

void SetVertexNumber(void* user, uint32_t, uint32_t thread, uint32_t* gpr) {
    gpr[0] = static_cast<Vertices*>(user)->number[thread];
}

// A primitive whose depth is interpolated must lie inside the clip volume's depth range
// (0 < w, -w <= z <= w), a rectangle's implied fourth corner too: clipping it is not something the
// simulated GPU does.
bool InsideDepthRange(const Vertices::One* v, uint32_t vertices, bool rectangle, uint32_t first, std::string* why) {
    float ndc[3] = {};
    for (uint32_t n = 0; n < vertices; ++n) {
        const float z = AsFloat(v[n].position[2]), w = AsFloat(v[n].position[3]);
        ndc[n] = z / w;
        if (w > 0 && z >= -w && z <= w && std::isfinite(w)) continue;
        *why = "vertex " + std::to_string(first + n) + " has z " + std::to_string(z) + " and w " + std::to_string(w) +
               ", outside the depth range its primitive's interpolated depth would be clipped to: the simulated GPU does"
               " not clip primitives";
        return false;
    }
    const float corner = ndc[1] + ndc[2] - ndc[0];
    if (!rectangle || (corner >= -1 && corner <= 1)) return true;
    *why = "the fourth corner of the rectangle from vertex " + std::to_string(first) + " has z / w " +
           std::to_string(corner) + ", outside the depth range its interpolated depth would be clipped to: the"
           " simulated GPU does not clip primitives";
    return false;
}

// Whether pixel `n` passes the alpha test; false with *why when the test needs an alpha the pixel
// program did not export.
bool AlphaTestPixel(const Pixels& px, size_t n, bool* passes, std::string* why) {
    *passes = true;
    if (!px.alphaTest || px.alphaFunction == 7) return true;
    if (px.alphaFunction == 0) {
        *passes = false;
        return true;
    }
    const size_t at = n * px.slots + px.slot[0];
    if (px.target[0].components == 0 || !(px.written[at] & 8)) {
        // A pixel that exported no colour, with no depth target, has nothing to write whatever the
        // test says (the runtime's own output for a function that writes only a global buffer is
        // drawn so): it is not written, and its missing alpha changes nothing.
        bool exported = false;
        for (uint32_t t = 0; t < kTargets; ++t)
            if (px.target[t].components != 0 && px.written[n * px.slots + px.slot[t]] != 0) exported = true;
        if (!exported && px.depth.format == 0) {
            *passes = false;
            return true;
        }
        *why = "the alpha test reads colour export 0's alpha, which pixel (" + std::to_string(px.x[n]) + ", " +
               std::to_string(px.y[n]) + ") did not export";
        return false;
    }
    *passes = ComparePasses(px.alphaFunction, AsFloat(px.colour[at * 4 + 3]), px.alphaReference);
    return true;
}

// After the pixel program: the tests of every pixel but the helpers, at its exported depth or else
// the primitive's depth at its centre (window depths z of the vertices), and the writes of the
// pixels that pass.
bool ResolvePixels(Pixels& px, const float* z, bool point, std::string* why) {
    // Helpers run only for their quad's derivatives, and killed pixels end as helpers: they are
    // neither tested nor written.
    for (size_t p = 0; p < px.x.size(); ++p) {
        if (px.helper[p] || px.killed[p] || px.depth.Reaches(px.x[p], px.y[p])) continue;
        *why = "pixel (" + std::to_string(px.x[p]) + ", " + std::to_string(px.y[p]) +
               ") lies outside the depth target its tests read";
        return false;
    }
    for (size_t p = 0; p < px.x.size(); ++p) {
        if (px.helper[p] || px.killed[p]) continue;
        bool alphaPasses = true;
        if (!AlphaTestPixel(px, p, &alphaPasses, why)) return false;
        if (!alphaPasses) continue;
        uint32_t depth = px.depthValue[p];
        if (!px.depthExported[p])
            depth = std::bit_cast<uint32_t>(point ? z[0] : Weighted(z[0], z[1], z[2], px.l1[p], px.l2[p]));
        bool passes = true;
        if (!DepthStencilPixel(px.depth, px.x[p], px.y[p], depth, &passes, why)) return false;
        if (passes && !WriteColours(px, p, why)) return false;
    }
    return true;
}

// What would change which pixels are written, or with what, and is not carried out here: false with
// *why when the draw has any of it.
bool PixelStateCarriedOut(const Registers& r, const Pixels& px, bool triangles, uint32_t instances, std::string* why) {
    const uint32_t* rasteriser = r.Ctx(kRegRasteriser);
    const uint32_t* colour = r.Ctx(kRegColourControl);
    if (!rasteriser || !colour) {
        *why = "the context has no rasteriser or colour-control register";
        return false;
    }
    if (instances > 1) {
        *why = "a pixel draw of " + std::to_string(instances) + " instances: the simulated GPU draws only one";
        return false;
    }
    // Which winding is the front face is not given, so only a cull of both faces (0x205 bits 0-1 = 3)
    // can be carried out.
    if (triangles && (*rasteriser & 3) != 0 && (*rasteriser & 3) != 3) {
        *why = "triangles with culling on (0x205 = 0x" + ToHex(*rasteriser) + "): the simulated GPU does not cull";
        return false;
    }
    for (uint32_t t = 0; t < kTargets; ++t) {
        if (px.target[t].components == 0 || !(*colour >> (8 + t) & 1)) continue;
        *why = "colour target " + std::to_string(t) + " has blending on (0x202 = 0x" + ToHex(*colour) +
               "): the simulated GPU does not blend";
        return false;
    }
    return true;
}

}  // namespace

bool RunRecordedDraw(SimContext& c, uint32_t primitiveType, uint32_t count, uint32_t instances, const DrawIndices& indices,
                     std::string* why) {
    Registers pixelRegs{&c, kPixelResourceFirst, kPixelSamplerFirst, kPixelConstBufferBase, kPixelConstBufferSize},
        vertexRegs{&c, kVertexResourceFirst, kVertexSamplerFirst};
    const uint32_t* psStart = pixelRegs.Ctx(kRegPixelProgramStart);
    const uint32_t* vsStart = pixelRegs.Ctx(kRegVertexProgramStart);
    const uint32_t* fsStart = pixelRegs.Ctx(kRegFetchProgramStart);
    if (!psStart || !vsStart || !fsStart) {
        *why = "the context has no program registers";
        return false;
    }
    // A context that never bound a pixel program holds 0 there: the draw is only recorded.
    if (*psStart == 0) return true;
    if (*psStart == kUnboundProgram || *vsStart == kUnboundProgram || *vsStart == 0) {
        *why = "the draw's programs were never placed in GPU memory";
        return false;
    }
    const IsaFieldTable* fields = FieldsForContext(c);
    if (!fields) {
        *why = "the adapter has no unified shader units to run a pixel draw";
        return false;
    }
    const bool point = primitiveType == kPrimitivePoints && count == 1;
    const bool triangles = primitiveType == kPrimitiveTriList && count % 3 == 0 && count > 0;
    if (!point && !triangles && (primitiveType != kPrimitiveRectList || count != 3)) {
        *why = "primitive code " + std::to_string(primitiveType) + " of " + std::to_string(count) +
               " vertices is not rasterised by the simulated GPU (only triangle lists, a rectangle list of three and a"
               " single point)";
        return false;
    }
    // Every vertex keeps all its exports until the draw ends; a count from a broken stream must not
    // exhaust the host. The limit is the stand-in's, not the draw packet's.
    if (count > kMaxVertices) {
        *why = "a draw of " + std::to_string(count) + " vertices: a guard of the simulated GPU, which keeps at most " +
               std::to_string(kMaxVertices) + " vertices' exports at once; the draw's count itself is a 32-bit word";
        return false;
    }
    const uint32_t aluBase = hwlRegCategoryTable[REG_CAT_ALU_CONST].base;
    const uint32_t* pixelConsts = ContextRegisters(c, aluBase, kStageConstEntries * 4);
    const uint32_t* vertexConsts = ContextRegisters(c, aluBase + kStageConstEntries * 4, kStageConstEntries * 4);
    const uint32_t* viewport = ContextRegisters(c, hwlRegCategoryTable[REG_CAT_CONTEXT].base + kRegViewport, 6);
    const uint32_t* tl = pixelRegs.Ctx(kRegScissorTopLeft);
    const uint32_t* br = pixelRegs.Ctx(kRegScissorBottomRight);
    if (!pixelConsts || !vertexConsts || !viewport || !tl || !br) {
        *why = "the context has no constant file, viewport or scissor";
        return false;
    }

    // The vertices.
    GpuCode vsCode{uint64_t{*vsStart} << 8}, fsCode{uint64_t{*fsStart} << 8};
    Vertices vs;
    if (!NumberVertices(c, count, indices, &vs.number, why)) return false;
    vs.v.assign(count, Vertices::One{});
    ComputeDispatch d = StageDispatch(fields, &vsCode, &vertexRegs, vertexConsts);
    if (*fsStart != 0 && *fsStart != kUnboundProgram) {
        d.fetchCode = ReadGpuCode;
        d.fetchCodeUser = &fsCode;
        d.fetchResource = VertexBuffer;
    }
    d.threadsPerGroup = count;
    d.onThreadStart = SetVertexNumber;
    d.onExport = TakeVertexExport;
    d.hookUser = &vs;
    if (!RunCompute(d, why)) {
        *why = "the vertex program fails: " + *why;
        return false;
    }
    if (!vs.error.empty()) {
        *why = vs.error;
        return false;
    }
    // Window coordinates: x and y through the viewport's scale and offset after the division by w,
    // z likewise into the depth range (0x113 scale, 0x114 offset).
    std::vector<float> wx(count), wy(count), wz(count);
    for (uint32_t i = 0; i < count; ++i) {
        const Vertices::One& one = vs.v[i];
        if (!one.positioned) {
            *why = "vertex " + std::to_string(i) + " exports no position";
            return false;
        }
        const float w = AsFloat(one.position[3]);
        wx[i] = AsFloat(one.position[0]) / w * AsFloat(viewport[0]) + AsFloat(viewport[1]);
        wy[i] = AsFloat(one.position[1]) / w * AsFloat(viewport[2]) + AsFloat(viewport[3]);
        wz[i] = AsFloat(one.position[2]) / w * AsFloat(viewport[4]) + AsFloat(viewport[5]);
    }
    Pixels px;
    for (uint32_t t = 0; t < kTargets; ++t) {
        if (!DecodeTarget(pixelRegs, t, &px.target[t], why)) return false;
        if (px.target[t].components != 0) px.slot[t] = px.slots++;
    }
    const uint32_t* depthRegs[] = {pixelRegs.Ctx(kRegDepthSize),    pixelRegs.Ctx(kRegDepthBase),
                                   pixelRegs.Ctx(kRegDepthInfo),    pixelRegs.Ctx(kRegDepthControl),
                                   pixelRegs.Ctx(kRegFrontStencil), pixelRegs.Ctx(kRegBackStencil)};
    for (const uint32_t* r : depthRegs) {
        if (!r) {
            *why = "the context has no depth-target registers";
            return false;
        }
    }
    const DepthStencilRegisters depthWords{*depthRegs[0], *depthRegs[1], *depthRegs[2],
                                           *depthRegs[3], *depthRegs[4], *depthRegs[5]};
    if (!DecodeDepthTarget(depthWords, LayerTilingConfig(), &px.depth, why)) return false;
    if (!PixelStateCarriedOut(pixelRegs, px, triangles, instances, why)) return false;
    const uint32_t* alpha = pixelRegs.Ctx(kRegAlphaTest);
    const uint32_t* alphaReference = pixelRegs.Ctx(kRegAlphaReference);
    if (!alpha || !alphaReference) {
        *why = "the context has no alpha-test registers";
        return false;
    }
    px.alphaTest = (*alpha >> 3 & 1) != 0;
    px.alphaFunction = *alpha & 7;
    px.alphaReference = AsFloat(*alphaReference);
    const uint32_t* rasteriser = pixelRegs.Ctx(kRegRasteriser);
    const Scissor scissor{*tl & 0x7FFF, *tl >> 16 & 0x7FFF, *br & 0x7FFF, *br >> 16 & 0x7FFF};
    GpuCode psCode{uint64_t{*psStart} << 8};
    ComputeDispatch ps = StageDispatch(fields, &psCode, &pixelRegs, pixelConsts);
    ps.onThreadStart = SetPixelInputs;
    ps.onExport = TakePixelExport;
    ps.hookUser = &px;
    // Each primitive's pixels are shaded, tested and written before the next one's, so a later
    // primitive overwrites and is tested against what the earlier ones wrote.
    for (uint32_t first = 0; first < count; first += point ? 1 : 3) {
        px.x.clear(), px.y.clear(), px.l1.clear(), px.l2.clear();
        const float* x = &wx[first];
        const float* y = &wy[first];
        const Primitive prim{point, triangles, x, y};
        if (point) {
            // A square of the point size around the vertex; both sizes in eighths (size x 0.5 x 16).
            const uint32_t* size = pixelRegs.Ctx(kRegPointSize);
            if (!size || (*size >> 16) != (*size & 0xFFFF) || !std::isfinite(x[0]) || !std::isfinite(y[0])) {
                *why = "the point's two sizes differ or its position is not finite";
                return false;
            }
            const float half = static_cast<float>(*size & 0xFFFF) / 16.0f;
            CoverRectangle(scissor, x[0] - half, x[0] + half, y[0] - half, y[0] + half, &px);
        } else if (triangles) {
            if ((*rasteriser & 3) != 3) CoverTriangle(scissor, x, y, &px);  // else both faces are culled
        } else {
            // The first corner, the one along x and the one along y.
            if (y[1] != y[0] || x[2] != x[0] || x[1] == x[0] || y[2] == y[0] || !std::isfinite(x[1] - x[0]) ||
                !std::isfinite(y[2] - y[0])) {
                *why = "the rectangle's corners do not make a rectangle along the axes";
                return false;
            }
            CoverRectangle(scissor, std::min(x[0], x[1]), std::max(x[0], x[1]), std::min(y[0], y[2]),
                           std::max(y[0], y[2]), &px);
            for (size_t p = 0; p < px.x.size(); ++p) {
                px.l1.push_back(0.0f), px.l2.push_back(0.0f);
                WeightsAt(prim, static_cast<float>(px.x[p]) + 0.5f, static_cast<float>(px.y[p]) + 0.5f, &px.l1[p], &px.l2[p]);
            }
        }
        if (px.x.empty()) continue;
        PackQuads(prim, &px);
        TakeInputs(pixelRegs, &vs.v[first], point, &px);
        const size_t pixels = px.x.size();
        px.colour.assign(pixels * px.slots * 4, 0);
        px.written.assign(pixels * px.slots, 0);
        px.depthValue.assign(pixels, 0);
        px.depthExported.assign(pixels, 0);
        ps.threadsPerGroup = static_cast<uint32_t>(pixels);
        ps.quads = true;
        ps.helper = px.helper.data();
        px.killed.assign(pixels, 0);
        ps.killed = px.killed.data();
        if (!RunCompute(ps, why)) {
            *why = "the pixel program fails: " + *why;
            return false;
        }
        if (!px.error.empty()) {
            *why = px.error;
            return false;
        }
        bool interpolated = false;
        for (size_t p = 0; p < pixels; ++p) interpolated |= !px.helper[p] && !px.killed[p] && !px.depthExported[p];
        if (px.depth.UsesDepth() && interpolated) {
            if (!InsideDepthRange(&vs.v[first], point ? 1 : 3, !point && !triangles, first, why)) return false;
            // How the offset's scale and units move a depth is not given by the registers alone.
            if (*rasteriser >> 11 & 3) {
                *why = "depth offset is on (0x205 = 0x" + ToHex(*rasteriser) + ") for an interpolated depth: the simulated"
                       " GPU does not offset depth";
                return false;
            }
        }
        if (!ResolvePixels(px, &wz[first], point, why)) return false;
    }
    return true;
}

}  // namespace sim::gpu
