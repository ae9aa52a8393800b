#include "sim/gpu/draw.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "hwl/ixar/pm4.h"
#include "hwl/ixar/surface_addr.h"
#include "sim/engine.h"
#include "sim/gpu/buffer_fetch.h"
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
constexpr uint32_t kPrimitiveRectList = 0x11;
constexpr uint32_t kPrimitivePoints = 0x1;
constexpr uint32_t kRegPointSize = 0x280;
constexpr uint32_t kExportPixel = 0, kExportPosition = 1, kExportParameter = 2;
constexpr uint32_t kPositionIndex = 60;
constexpr uint32_t kInputs = 32, kParameters = 32, kTargets = 8;
constexpr uint32_t kResourceWords = 7, kSamplerWords = 3;
// Fetch resources: the pixel stage's from 0, the vertex stage's from 160, the vertex buffers of the
// fetch subroutine from 320; samplers: the pixel stage's from 0, the vertex stage's from 18.
constexpr uint32_t kPixelResourceFirst = 0, kVertexResourceFirst = 160, kVertexBufferFirst = 320;
constexpr uint32_t kPixelSamplerFirst = 0, kVertexSamplerFirst = 18;
// The pixel stage reads the first half of the constant file, the vertex stage the second.
constexpr uint32_t kStageConstEntries = 256;

float AsFloat(uint32_t bits) { return std::bit_cast<float>(bits); }

struct Registers {
    SimContext* c;
    uint32_t resourceFirst;
    uint32_t samplerFirst;
    const uint32_t* Ctx(uint32_t reg) const { return c->regs.Find(hwlRegCategoryTable[REG_CAT_CONTEXT].base + reg); }
};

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
    uint32_t width = 0, height = 0;
    uint32_t mask = 0;
};

// What the pixel program reads and writes, per pixel.
struct Pixels {
    std::vector<uint32_t> x, y;
    std::vector<uint32_t> inputs;  // kInputs x 4 words a pixel
    uint32_t inputCount = 0;
    Target target[kTargets];
    std::string error;
};

void SetPixelInputs(void* user, uint32_t, uint32_t thread, uint32_t* gpr) {
    const Pixels& p = *static_cast<Pixels*>(user);
    std::memcpy(gpr, &p.inputs[thread * kInputs * 4], 4 * 4 * p.inputCount);
}

void TakePixelExport(void* user, uint32_t type, uint32_t index, uint32_t, uint32_t thread, const uint32_t* value,
                     uint32_t written) {
    Pixels& p = *static_cast<Pixels*>(user);
    if (!p.error.empty()) return;
    if (type != kExportPixel || index >= kTargets) {
        p.error = "the pixel program exports type " + std::to_string(type) + " index " + std::to_string(index) +
                  ", which the simulated GPU does not write (depth exports included)";
        return;
    }
    const Target& t = p.target[index];
    if (t.components == 0) {
        p.error = "the pixel program exports to colour target " + std::to_string(index) + ", which is not bound";
        return;
    }
    const uint32_t x = p.x[thread], y = p.y[thread];
    if (x >= t.width || y >= t.height) return;  // outside the target: nothing to write
    const uint64_t at = hwlPackedByteAddr(hwlSurfaceAddrFromCoord(&t.layout, static_cast<int32_t>(y), x, 0, 0, 0, 0));
    for (uint32_t c = 0; c < t.components; ++c) {
        if (!(written >> c & 1) || !(t.mask >> c & 1)) continue;
        if (!GpuWrite(at + 4 * c, &value[c], 4)) {
            p.error = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") of colour target " + std::to_string(index) +
                      " lies outside GPU memory";
            return;
        }
    }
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
    const uint32_t components = Format32Components(format);
    if (components == 0) {
        *why = "colour target " + std::to_string(t) + " has colour format " + std::to_string(format) +
               ", whose components are not all 32 bits: the simulated GPU does not convert exports to it";
        return false;
    }
    const uint32_t pitch = ((*size & 0x3FF) + 1) * 8;
    const uint64_t elements = (uint64_t{*size >> 10 & 0xFFFFF} + 1) * 64;
    const uint32_t height = static_cast<uint32_t>(elements / pitch);
    const uint32_t tileMode = *info >> 8 & 0xF;
    if (!PlaceSurface(32 * components, pitch, height, 1, tileMode, *base, *LayerTilingConfig(), &out->layout, why)) {
        *why = "colour target " + std::to_string(t) + " " + *why;
        return false;
    }
    out->components = components;
    out->width = pitch;
    out->height = height;
    out->mask = *mask >> (4 * t) & 0xF;
    return true;
}

// The dispatch common to both stages' programs.
ComputeDispatch StageDispatch(const IsaFieldTable* fields, const GpuCode* code, Registers* regs, const uint32_t* consts) {
    ComputeDispatch d;
    d.fields = fields;
    d.code = ReadGpuCode;
    d.codeUser = const_cast<GpuCode*>(code);
    d.groups = 1;
    d.constFile = consts;
    d.constEntries = kStageConstEntries;
    d.resource = StageResource;
    d.resourceUser = regs;
    d.sampler = StageSampler;
    d.samplerUser = regs;
    d.tiling = LayerTilingConfig();
    d.read = ReadGpu;
    return d;
}

}  // namespace

bool RunRecordedDraw(SimContext& c, uint32_t primitiveType, uint32_t count, std::string* why) {
    Registers pixelRegs{&c, kPixelResourceFirst, kPixelSamplerFirst}, vertexRegs{&c, kVertexResourceFirst, kVertexSamplerFirst};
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
    if (!point && (primitiveType != kPrimitiveRectList || count != 3)) {
        *why = "primitive code " + std::to_string(primitiveType) + " of " + std::to_string(count) +
               " vertices is not rasterised by the simulated GPU (only a rectangle list of three and a single point)";
        return false;
    }
    const uint32_t aluBase = hwlRegCategoryTable[REG_CAT_ALU_CONST].base;
    const uint32_t* pixelConsts = ContextRegisters(c, aluBase, kStageConstEntries * 4);
    const uint32_t* vertexConsts = ContextRegisters(c, aluBase + kStageConstEntries * 4, kStageConstEntries * 4);
    const uint32_t* viewport = ContextRegisters(c, hwlRegCategoryTable[REG_CAT_CONTEXT].base + kRegViewport, 4);
    const uint32_t* tl = pixelRegs.Ctx(kRegScissorTopLeft);
    const uint32_t* br = pixelRegs.Ctx(kRegScissorBottomRight);
    if (!pixelConsts || !vertexConsts || !viewport || !tl || !br) {
        *why = "the context has no constant file, viewport or scissor";
        return false;
    }

    // The vertices.
    GpuCode vsCode{uint64_t{*vsStart} << 8}, fsCode{uint64_t{*fsStart} << 8};
    Vertices vs;
    vs.v.assign(count, Vertices::One{});
    ComputeDispatch d = StageDispatch(fields, &vsCode, &vertexRegs, vertexConsts);
    if (*fsStart != 0 && *fsStart != kUnboundProgram) {
        d.fetchCode = ReadGpuCode;
        d.fetchCodeUser = &fsCode;
        d.fetchResource = VertexBuffer;
    }
    d.threadsPerGroup = count;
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
    float wx[3] = {}, wy[3] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const Vertices::One& one = vs.v[i];
        if (!one.positioned) {
            *why = "vertex " + std::to_string(i) + " exports no position";
            return false;
        }
        const float w = AsFloat(one.position[3]);
        wx[i] = AsFloat(one.position[0]) / w * AsFloat(viewport[0]) + AsFloat(viewport[1]);
        wy[i] = AsFloat(one.position[1]) / w * AsFloat(viewport[2]) + AsFloat(viewport[3]);
    }
    float left, right, top, bottom;
    if (point) {
        // A square of the point size around the vertex; both sizes in eighths (size x 0.5 x 16).
        const uint32_t* size = pixelRegs.Ctx(kRegPointSize);
        if (!size || (*size >> 16) != (*size & 0xFFFF) || !std::isfinite(wx[0]) || !std::isfinite(wy[0])) {
            *why = "the point's two sizes differ or its position is not finite";
            return false;
        }
        const float half = static_cast<float>(*size & 0xFFFF) / 16.0f;
        left = wx[0] - half, right = wx[0] + half, top = wy[0] - half, bottom = wy[0] + half;
    } else {
        // The first corner, the one along x and the one along y.
        if (wy[1] != wy[0] || wx[2] != wx[0] || wx[1] == wx[0] || wy[2] == wy[0] || !std::isfinite(wx[1] - wx[0]) ||
            !std::isfinite(wy[2] - wy[0])) {
            *why = "the rectangle's corners do not make a rectangle along the axes";
            return false;
        }
        left = std::min(wx[0], wx[1]), right = std::max(wx[0], wx[1]);
        top = std::min(wy[0], wy[2]), bottom = std::max(wy[0], wy[2]);
    }

    // The pixels it covers, inside the scissor.
    Pixels px;
    const uint32_t sx0 = *tl & 0x7FFF, sy0 = *tl >> 16 & 0x7FFF, sx1 = *br & 0x7FFF, sy1 = *br >> 16 & 0x7FFF;
    for (uint32_t y = sy0; y < sy1; ++y) {
        const float cy = static_cast<float>(y) + 0.5f;
        if (cy < top || cy >= bottom) continue;
        for (uint32_t x = sx0; x < sx1; ++x) {
            const float cx = static_cast<float>(x) + 0.5f;
            if (cx < left || cx >= right) continue;
            px.x.push_back(x);
            px.y.push_back(y);
        }
    }
    // The inputs at each pixel's centre.
    uint32_t semantic[kInputs];
    for (uint32_t i = 0; i < kInputs; ++i) {
        const uint32_t* control = pixelRegs.Ctx(kRegInputControl + i);
        if (!control || !(*control >> 8 & 1)) break;
        semantic[i] = *control & 0xFF;
        px.inputCount = i + 1;
    }
    px.inputs.assign(px.x.size() * kInputs * 4, 0);
    for (uint32_t i = 0; i < px.inputCount; ++i) {
        uint32_t k = 0;
        for (; k < kParameters; ++k) {
            const uint32_t* ids = pixelRegs.Ctx(kRegOutputSemantics + k / 4);
            if (ids && (*ids >> (8 * (k % 4)) & 0xFF) == semantic[i]) break;
        }
        // A program without inputs still has one input control; an input that no parameter feeds
        // keeps the registers the thread starts with.
        uint32_t all = ~0u;
        for (const Vertices::One& one : vs.v) all &= one.parameters;
        if (k == kParameters || !(all >> k & 1)) {
            if (i + 1 == px.inputCount) --px.inputCount;
            continue;
        }
        for (size_t p = 0; p < px.x.size(); ++p) {
            if (point) {  // every pixel of a point takes its vertex's parameters
                std::memcpy(&px.inputs[(p * kInputs + i) * 4], vs.v[0].parameter[k], 16);
                continue;
            }
            const float fx = (static_cast<float>(px.x[p]) + 0.5f - wx[0]) / (wx[1] - wx[0]);
            const float fy = (static_cast<float>(px.y[p]) + 0.5f - wy[0]) / (wy[2] - wy[0]);
            for (uint32_t ch = 0; ch < 4; ++ch) {
                const float a0 = AsFloat(vs.v[0].parameter[k][ch]), a1 = AsFloat(vs.v[1].parameter[k][ch]),
                            a2 = AsFloat(vs.v[2].parameter[k][ch]);
                px.inputs[(p * kInputs + i) * 4 + ch] = std::bit_cast<uint32_t>(a0 + fx * (a1 - a0) + fy * (a2 - a0));
            }
        }
    }
    for (uint32_t t = 0; t < kTargets; ++t)
        if (!DecodeTarget(pixelRegs, t, &px.target[t], why)) return false;
    if (px.x.empty()) return true;

    GpuCode psCode{uint64_t{*psStart} << 8};
    ComputeDispatch ps = StageDispatch(fields, &psCode, &pixelRegs, pixelConsts);
    ps.threadsPerGroup = static_cast<uint32_t>(px.x.size());
    ps.onThreadStart = SetPixelInputs;
    ps.onExport = TakePixelExport;
    ps.hookUser = &px;
    if (!RunCompute(ps, why)) {
        *why = "the pixel program fails: " + *why;
        return false;
    }
    if (!px.error.empty()) {
        *why = px.error;
        return false;
    }
    return true;
}

}  // namespace sim::gpu
