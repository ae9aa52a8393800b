// The state setters of a context: each stores into the current render state and, where the hardware
// can take the value at once, calls its render-state entry; values that depend on bound objects only
// raise dirty groups for the next draw's validation.
#include <cstring>

#include "gsl/frame_buffer_object.h"
#include "gsl/gs_ctx.h"
#include "gsl/mem_object.h"
#include "gsl/render_state.h"
#include "gsl/texture_object.h"
#include "gsl/constant_buffer.h"

// Keeps the requested state in the current render state and derives hardware arguments from it, so
// an enable and the parameter it governs can arrive in either order. Binding setters store the
// object, record its slot in it where it has one, and mark that slot; later changes to a texture
// or sampler use the recorded slot to find the marker to raise. Without a current render state the
// setters do nothing, except that SetTextureMemory and SetSamplerParameter still update the object
// they are given.
const uint32_t gslTextureDirtyMask[5] = {0x10000000, 0x4000000, 0, 0, 0x800000};
const uint32_t gslSamplerDirtyMask[5] = {0x20000000, 0x8000000, 0, 0, 0x1000000};
// Stages 2 and 3 have no group in these three tables: binding there still records the object and
// its slot, but adds no dirty bit.
const uint32_t gslConstantBufferDirtyMask[5] = {0x8000, 0x4000, 0, 0, 0x400000};

gsValidationExtra::gsValidationExtra() {
    std::memset(textureMarkers, 0, sizeof textureMarkers);
    std::memset(samplerMarkers, 0, sizeof samplerMarkers);
    // Starts with every bit set, unlike the markers above, which start at zero.
    for (uint32_t& m : lastConstantBufferMask) m = 0xFFFFFFFFu;
}

namespace {

// Calls a render-state entry when the variant filled it.
template <class F, class... A>
void Call(F fn, A... args) {
    // A variant may leave entries null. The call is then dropped, while the value the setter
    // stored remains.
    if (fn) fn(args...);
}

// Both helpers answer false without a frame buffer, which makes SetState send 0 for the depth or
// stencil test while the requested value stays stored.
bool HasDepth(const RenderStateObject* r) { return r->frameBuffer && r->frameBuffer->depth; }
bool HasStencil(const RenderStateObject* r) { return r->frameBuffer && r->frameBuffer->hasStencil; }

}  // namespace

// Yields a one-bit mask: 1 when draw word 11 is 0, otherwise 0. SetState ANDs the stream mask with
// it.
uint32_t gslIndexBoundsFlag(const HwlCaps* caps) { return caps->draw[11] == 0 ? 1 : 0; }

// Front-face code by (face, bottom-up surface).
static const uint32_t kFrontFace[4] = {1, 0, 0, 1};

static uint32_t Flipped(const RenderStateObject* r) {
    // A render state without a frame buffer counts as not flipped.
    return r->frameBuffer && r->frameBuffer->GetPrimarySurface()->desc.layoutMode != 0 ? 1 : 0;
}

uint32_t gslFrontFaceCode(const RenderStateObject* r) { return gslFrontFaceCodeFor(r, Flipped(r)); }

uint32_t gslFrontFaceCodeFor(const RenderStateObject* r, uint32_t flipped) {
    // The code is 1 when face and flip are equal: face 1 with flipped 0 reads entry 2, which is 0,
    // and face 1 with flipped 1 reads entry 3, which is 1. The masks keep the index within the
    // four entries.
    return kFrontFace[(r->values.frontFace & 1) * 2 + (flipped & 1)];
}

void gsCtx::SetState(uint32_t id, uint32_t value) {
    RenderStateObject* r = renderState;
    // Rejects ids past the last one. Any id that passes and has no case of its own reaches the
    // default branch, so a new id needs a case.
    if (!r || id > GSL_STATE_EXTRA_SYNC) return;
    gsRenderValues& v = r->values;
    HwlContext* h = r->hwl;
    const HwlRenderStateFuncs& rs = funcs.renderState;
    switch (id) {
    case GSL_STATE_ALPHA_TEST:
        v.alphaTest = value;
        // Depth control depends on more than this value, so it is left to validation in addition
        // to the direct call.
        r->dirty |= GSL_DIRTY_DEPTH_CONTROL;
        Call(rs.hwlEnableAlphaTest, h, value);
        break;
    case GSL_STATE_BLEND: Call(rs.hwlEnableBlend, h, value); break;
    case GSL_STATE_LOGIC_OP:
        v.logicOpEnable = value;
        // Codes are shifted by one to leave 0 for disabled: stored logicOp 0 is sent as 1. Only a
        // value of exactly 1 enables it.
        Call(rs.hwlSetLogicOp, h, value == 1 ? v.logicOp + 1 : 0u);
        break;
    case GSL_STATE_CULL_FACE:
        v.cullEnable = value;
        // 3 is what the entry receives while culling is off. The chosen face stays in cullFace, so
        // enabling again restores it.
        Call(rs.hwlSetCullFace, h, value == 1 ? v.cullFace : 3u);
        break;
    case GSL_STATE_DEPTH_TEST:
        v.depthTest = value;
        r->dirty |= GSL_DIRTY_DEPTH_CONTROL | GSL_DIRTY_DEPTH_SYNC;
        // Without a depth surface the hardware gets 0, yet depthTest above keeps the request.
        Call(rs.hwlEnableDepthTest, h, HasDepth(r) ? value : 0u);
        break;
    case GSL_STATE_RS13: Call(rs.hwlRenderState13, h, value); break;
    case GSL_STATE_WORD_6: v.word6 = value; break;
    case GSL_STATE_RS17: Call(rs.hwlRenderState17, h, value != 0 ? 1u : 0u); break;
    case GSL_STATE_PRIMITIVE_STIPPLE: v.primitiveStipple = value; break;
    case GSL_STATE_POLYGON_OFFSET_FILL:
    case GSL_STATE_POLYGON_OFFSET_LINE:
    case GSL_STATE_POLYGON_OFFSET_POINT:
        // Ids 9, 10, 11 are the modes fill (2), line (1), point (0).
        v.polygonOffsetEnable[GSL_STATE_POLYGON_OFFSET_POINT - id] = value;
        // The entry takes one enable for each of the two polygon modes, so both are looked up
        // again. With modes 2 and 1, setting only the fill enable sends 1 and 0; the remainder
        // keeps the index within the three enables.
        Call(rs.hwlSetPolygonOffsetEnable, h, v.polygonOffsetEnable[v.polygonMode[0] % 3],
             v.polygonOffsetEnable[v.polygonMode[1] % 3]);
        UpdateGuardBand();
        break;
    case GSL_STATE_SCISSOR_TEST:
        v.scissorTest = value;
        UpdateScissor();
        break;
    case GSL_STATE_STENCIL_TEST:
        v.stencilTest = value;
        r->dirty |= GSL_DIRTY_HIZ;
        // Same pattern as the depth test: the request is stored, and 0 is sent while no stencil is
        // attached.
        Call(rs.hwlEnableStencilTest, h, HasStencil(r) ? value : 0u);
        break;
    case GSL_STATE_MULTISAMPLE: Call(rs.hwlSetMultisampleMode, h, value); break;
    case GSL_STATE_ALPHA_TO_COVERAGE:
        v.alphaToCoverage = value;
        r->dirty |= GSL_DIRTY_DEPTH_CONTROL;
        Call(rs.hwlSetAlphaToMask, h, value);
        // Both updates follow the store, so they run with the new alphaToCoverage in place.
        UpdateAlphaFunc();
        UpdateBlendFunc();
        break;
    case GSL_STATE_ALPHA_TO_ONE: v.alphaToOne = value; break;
    case GSL_STATE_SAMPLE_COVERAGE: Call(rs.hwlSetSampleMask, h, value); break;
    case GSL_STATE_RS14:
        v.word26 = value;
        r->dirty |= GSL_DIRTY_FRAME_BUFFER;
        Call(rs.hwlRenderState14, h, value);
        break;
    case GSL_STATE_STREAM_MASK:
        // At most bit 0 survives: value 3 is stored as 1 when draw word 11 is 0, and as 0
        // otherwise.
        v.streamMask = value & gslIndexBoundsFlag(caps);
        r->dirty |= GSL_DIRTY_VERTEX_STREAMS;
        break;
    case GSL_STATE_VS12: Call(funcs.vertexProgram.hwlVs12, h, value); break;
    // Accepted without effect. Without this case the id would reach the default branch and be
    // taken for a coordinate-replacement bit.
    case 29: break;
    case GSL_STATE_LINE_STIPPLE:
        v.lineStipple = value;
        Call(rs.hwlEnableLineStipple, h, value);
        break;
    case GSL_STATE_PRIMITIVE_RESTART:
        Call(funcs.draw.hwlEnablePrimitiveRestart, h, value);
        v.primitiveRestart = value;
        break;
    case GSL_STATE_FORCE_LATE_DEPTH:
        v.lateDepth = value;
        r->dirty |= GSL_DIRTY_DEPTH_CONTROL;
        break;
    case GSL_STATE_COLOR_CONTROL_BIT3: Call(rs.hwlSetColorControlBit3, h, value); break;
    case GSL_STATE_RESOURCE_SPLIT:
        v.resourceSplit = value;
        Call(rs.hwlSetShaderResourceSplit, h, value);
        break;
    case GSL_STATE_EXTRA_SYNC: v.extraSync = value; break;
    default: {  // coordinate replacement 0-7
        const uint32_t bit = 1u << (id - GSL_STATE_COORD_REPLACE_0);
        // Each id owns one bit, and the others are kept: id GSL_STATE_COORD_REPLACE_0 + 2 with a
        // non-zero value sets 0x4, and with 0 clears it.
        v.coordReplace = value ? (v.coordReplace | bit) : (v.coordReplace & ~bit);
        r->dirty |= GSL_DIRTY_VERTEX_OUTPUT;
        break;
    }
    }
}

void gsCtx::SetCullFaceDefault() {
    RenderStateObject* r = renderState;
    if (!r) return;
    r->values.cullFace = 1;
    // The default face is sent only while culling is enabled; otherwise 3 goes out, as in
    // SetState, so resetting the face does not turn culling on.
    Call(funcs.renderState.hwlSetCullFace, r->hwl, r->values.cullEnable == 1 ? 1u : 3u);
}

void gsCtx::SetFrontFaceDefault() {
    RenderStateObject* r = renderState;
    if (!r) return;
    r->values.frontFace = 1;
    // The code is computed after the store because it combines the new face with the orientation
    // of the bound surface.
    Call(funcs.renderState.hwlSetFrontFace, r->hwl, gslFrontFaceCode(r));
}

void gsCtx::SetLogicOpDefault() {
    RenderStateObject* r = renderState;
    if (!r) return;
    r->values.logicOp = 0;
    // 1 is the stored operation 0 plus the shift of one that SetState applies.
    Call(funcs.renderState.hwlSetLogicOp, r->hwl, r->values.logicOpEnable == 1 ? 1u : 0u);
}

void gsCtx::SetShadeModelDefault() {
    RenderStateObject* r = renderState;
    if (!r) return;
    r->values.shadeModel = 1;
    Call(funcs.renderState.hwlSetShadeModel, r->hwl, 1u);
}

void gsCtx::SetStencilFuncDefault() {
    RenderStateObject* r = renderState;
    if (!r) return;
    r->values.stencilFunc = 7;
    Call(funcs.renderState.hwlSetStencilFunc, r->hwl, 2u, 7u, 0u, 0u);
}

void gsCtx::SetStencilOpDefault() {
    RenderStateObject* r = renderState;
    if (!r) return;
    // Clears the whole array, so the stored operations match the zeros sent below.
    std::memset(r->values.stencilOps, 0, sizeof r->values.stencilOps);
    r->dirty |= GSL_DIRTY_HIZ;
    Call(funcs.renderState.hwlSetStencilOp, r->hwl, 2u, 0u, 0u, 0u);
}

void gsCtx::SetBlendEquationDefault() {
    RenderStateObject* r = renderState;
    if (!r) return;
    r->values.blendEquation[0] = r->values.blendEquation[1] = 0;
    Call(funcs.renderState.hwlSetBlendEquation, r->hwl, 0u, 0u);
}

void gsCtx::SetLineStippleDefault() {
    RenderStateObject* r = renderState;
    if (!r) return;
    r->values.lineStippleRepeat = 1;
    Call(funcs.renderState.hwlSetLineStipple, r->hwl, 0u, 0xFFFFu);
}

void gsCtx::SetPolygonModeDefaults() {
    RenderStateObject* r = renderState;
    if (!r) return;
    gsRenderValues& v = r->values;
    v.polygonMode[0] = v.polygonMode[1] = 2;
    Call(funcs.renderState.hwlSetPolygonMode, r->hwl, 2u, 2u);
    // Both modes are now 2, so both arguments come from the fill enable; sending them again is
    // needed because the previous modes may have selected other enables.
    Call(funcs.renderState.hwlSetPolygonOffsetEnable, r->hwl, v.polygonOffsetEnable[2], v.polygonOffsetEnable[2]);
    UpdateGuardBand();
}

void gsCtx::SetDepthMask(uint32_t enable) {
    RenderStateObject* r = renderState;
    if (!r) return;
    r->values.depthWrite = enable;
    // Depth writes feed three groups, one more than the depth test raises, as the hierarchical
    // state must be revalidated as well.
    r->dirty |= GSL_DIRTY_DEPTH_CONTROL | GSL_DIRTY_HIZ | GSL_DIRTY_DEPTH_SYNC;
    Call(funcs.renderState.hwlEnableDepthWrite, r->hwl, enable);
}

void gsCtx::SetPolygonOffset(float factor, float units) {
    RenderStateObject* r = renderState;
    if (!r) return;
    r->values.polygonOffset[0] = factor;
    r->values.polygonOffset[1] = units;
    Call(funcs.renderState.hwlSetPolygonOffset, r->hwl, factor, units);
}

void gsCtx::SetBlendColor(float red, float green, float blue, float alpha) {
    RenderStateObject* r = renderState;
    if (!r) return;
    float* c = r->values.blendColor;
    c[0] = red, c[1] = green, c[2] = blue, c[3] = alpha;
    Call(funcs.renderState.hwlSetBlendColor, r->hwl, red, green, blue, alpha);
}

void gsCtx::SetPointSizeLimit(float value, uint32_t index) {
    RenderStateObject* r = renderState;
    // Index 0 is the minimum and 1 the maximum; anything else is ignored without touching the
    // stored limits.
    if (!r || index > 1) return;
    if (index == 0) {
        r->values.pointSizeMin = value;
        Call(funcs.renderState.hwlSetPointSizeMin, r->hwl, value);
    } else {
        r->values.pointSizeMax = value;
        Call(funcs.renderState.hwlSetPointSizeMax, r->hwl, value);
    }
    // Runs after either limit changes, with the new limit already stored.
    UpdatePointSize();
}

void gsCtx::SetPointSizeMax(float value) { SetPointSizeLimit(value, 1); }

void gsCtx::SetPointSize(float width, float height) {
    RenderStateObject* r = renderState;
    if (!r) return;
    // A zero dimension is replaced by 1, so width 0 and height 4 are stored as 1 and 4. Other
    // values, negative ones included, are stored as given.
    r->values.pointSize[0] = width == 0.0f ? 1.0f : width;
    r->values.pointSize[1] = height == 0.0f ? 1.0f : height;
    UpdatePointSize();
}

void gsCtx::SetTexCoordRange(const float pair[2], uint32_t index, uint32_t kind) {
    RenderStateObject* r = renderState;
    if (!r) return;
    gsRenderValues& v = r->values;
    if (kind == 0 && index < 2) {
        v.pointRange[index][0] = pair[0];
        v.pointRange[index][1] = pair[1];
        // The entry takes both pairs at once, so the pair not being set is sent again from its
        // stored value.
        Call(funcs.renderState.hwlRenderState28, r->hwl, v.pointRange[0][0], v.pointRange[0][1], v.pointRange[1][0],
             v.pointRange[1][1]);
    } else if (kind == 1) {
        // Kind 1 ignores index and keeps only the second value, though both are sent. Other kinds,
        // and kind 0 with index 2 or above, change nothing.
        v.texCoordSecond = pair[1];
        Call(funcs.renderState.hwlRenderState21, r->hwl, pair[0], pair[1]);
    }
}

void gsCtx::SetViewport(float x, float y, float width, float height) {
    RenderStateObject* r = renderState;
    if (!r) return;
    float* vp = r->values.viewport;
    vp[0] = x, vp[1] = y, vp[2] = width, vp[3] = height;
    // Nothing is sent from here directly; UpdateViewport works from the stored rectangle, so the
    // store must come first.
    UpdateViewport();
}

void gsCtx::SetScissor(int32_t x, int32_t y, int32_t width, int32_t height) {
    RenderStateObject* r = renderState;
    if (!r) return;
    int32_t* s = r->values.scissor;
    s[0] = x, s[1] = y, s[2] = width, s[3] = height;
    UpdateScissor();
}

// --- bindings ---------------------------------------------------------------------------------------

void gsCtx::SetProgram(uint32_t stage, gsProgramBinding* binding) {
    RenderStateObject* r = renderState;
    if (!r || stage >= GS_STAGES) return;
    // The program pointer is taken at bind time, so a later change to binding->program has no
    // effect here until SetProgram is called again. A null binding clears the stage.
    r->programs[stage] = binding ? binding->program : nullptr;
    r->dirty |= gslProgramDirtyBit(stage);
}

void gsCtx::SetTextureResource(uint32_t stage, uint32_t slot, TextureResourceObject* resource) {
    RenderStateObject* r = renderState;
    if (!r || stage >= GS_STAGES || slot >= GS_TEXTURE_SLOTS) return;
    // SetTextureMemory later relies on this slot to find the marker. The resource holds one slot,
    // so the most recent binding wins.
    if (resource) resource->slot = slot;
    r->textures[stage][slot] = resource;
    r->dirty |= gslTextureDirtyMask[stage];
    // Set for a null resource too, so that clearing a slot is also seen by validation.
    r->validation.textureMarkers[stage][slot] = GS_MARKER_REEMIT;
    r->validation.markersSet = 1;
}

uint32_t gsCtx::SetTextureMemory(TextureResourceObject* resource, gsl::MemObject* memory, uint32_t stage) {
    RenderStateObject* r = renderState;
    if (!resource) return 1;
    resource->memory = memory;
    // The descriptor is rebuilt even without a render state, since it lives in the resource. Null
    // memory skips this and leaves the old descriptor block as it is.
    if (memory && funcs.texture.hwlBuildTextureDescriptor)
        funcs.texture.hwlBuildTextureDescriptor(CurrentHwl(), &memory->surface, &resource->params, resource->descriptorBlock);
    if (r && stage < GS_STAGES && resource->slot < GS_TEXTURE_SLOTS) {
        r->dirty |= gslTextureDirtyMask[stage];
        r->validation.textureMarkers[stage][resource->slot] = GS_MARKER_REEMIT;
        r->validation.markersSet = 1;
    }
    return 1;
}

void gsCtx::SetSamplerParameter(TextureSamplerObject* sampler, uint32_t stage, uint32_t parameter,
                                const float* values) {
    RenderStateObject* r = renderState;
    if (!sampler) return;
    sampler->SetParameter(values, parameter, this);
    // The parameter has already been applied by now, so a sampler can be set up without a render
    // state; only the request to emit it again needs one.
    if (r && stage < GS_STAGES && sampler->slot < GS_SAMPLER_SLOTS) {
        r->dirty |= gslSamplerDirtyMask[stage];
        r->validation.samplerMarkers[stage][sampler->slot] = GS_MARKER_REEMIT;
        r->validation.markersSet = 1;
    }
}

void gsCtx::SetConstantBuffer(uint32_t stage, uint32_t slot, ConstantBufferObject* buffer) {
    RenderStateObject* r = renderState;
    if (!r || stage >= GS_STAGES || slot >= GS_CONSTANT_BUFFERS) return;
    // SetConstantBufferMemory reads this slot to choose the mask bit, so it must be current before
    // memory is attached.
    if (buffer) buffer->slot = slot;
    r->constantBuffers[stage][slot] = buffer;
    r->dirty |= gslConstantBufferDirtyMask[stage];
    // One bit per slot, so slot 3 adds 0x8; bits already set for other slots stay. A null buffer
    // sets its bit as well, which reports the emptied slot.
    r->validation.constantBufferSlotMask[stage] |= 1u << slot;
}
