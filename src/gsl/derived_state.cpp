// Hardware state computed from several render-state values and the frame buffer's primary surface:
// scissor and viewport rectangles per surface, blend and alpha folding when alpha is forced to one,
// the clamped point size, the early-depth decision, hierarchical depth, and what a new frame buffer
// must re-send.
#include <cstring>

#include "gsl/frame_buffer_object.h"
#include "gsl/gs_ctx.h"
#include "gsl/mem_object.h"
#include "gsl/render_state.h"

namespace {

// Surface s of the primary surface: its placement {X, Y} and size {W, H}.
struct SurfaceRect {
    int32_t x, y;
    uint32_t w, h;
};

// A null surface counts as 0, so the loops below fill no items and the hardware entry is still
// called, with a count of 0. Otherwise the first record counts as one on top of moreSurfaceCount.
uint32_t SurfaceCount(const gsl::MemObject* p) { return p ? 1 + p->moreSurfaceCount : 0; }

// Index 0 is the record held in the object itself and index s is moreSurfaces[s - 1], so the
// caller must keep s below SurfaceCount. All surfaces share the one placement GetOffset returns;
// only the size differs from record to record.
SurfaceRect RectOf(const gsl::MemObject* p, uint32_t s) {
    const MemSurfaceRecord& rec = s == 0 ? p->surface : p->moreSurfaces[s - 1];
    const gsl::MemRegion* o = p->GetOffset();
    return {static_cast<int32_t>(o->x), static_cast<int32_t>(o->y), rec.width, rec.height};
}

// A negative origin shortens the extent by what lies left of 0.
void ClampOrigin(int32_t& x, int32_t& w) {
    if (x < 0) {
        // The width is worked out while x is still negative, so x may be zeroed only afterwards.
        // With x = -10 a width of 50 becomes 40, and a width of 10 or less becomes 0.
        w = -x < w ? w + x : 0;
        x = 0;
    }
}

// An extent past the surface end ends at it; an origin at or past the end collapses to (W - 1, 0).
void ClampEnd(int32_t& x, int32_t& w, uint32_t limit) {
    // The unsigned casts rely on x being at least 0, which ClampOrigin has ensured. With a limit
    // of 100, x = 80 and w = 50 give w = 20, while x = 120 and w = 5 give x = 99 and w = 0.
    if (static_cast<uint32_t>(x) + static_cast<uint32_t>(w) > limit) {
        if (static_cast<uint32_t>(x) < limit) {
            w = static_cast<int32_t>(limit) - x;
        } else {
            x = static_cast<int32_t>(limit) - 1;
            w = 0;
        }
    }
}

}  // namespace

// Works in place, one axis at a time, origins before ends because ClampEnd needs origins that are
// not negative. On a 100 x 100 surface {-10, 5, 50, 200} becomes {0, 5, 40, 95}.
void gslClipScissor(int32_t rect[4], uint32_t width, uint32_t height) {
    ClampOrigin(rect[0], rect[2]);
    ClampOrigin(rect[1], rect[3]);
    ClampEnd(rect[0], rect[2], width);
    ClampEnd(rect[1], rect[3], height);
}

void gsCtx::UpdateScissor() {
    RenderStateObject* r = renderState;
    if (!r || !r->frameBuffer || !funcs.renderState.hwlSetScissors) return;
    UpdateScissorOn(r->frameBuffer->GetPrimarySurface());
}

// Needs a current render state, which the callers have checked. It takes the surface as a
// parameter so that a caller that has already looked it up doesn't do so again.
void gsCtx::UpdateScissorOn(const gsl::MemObject* p) {
    RenderStateObject* r = renderState;
    if (!funcs.renderState.hwlSetScissors) return;
    const gsRenderValues& v = r->values;
    const uint32_t n = SurfaceCount(p);
    gsScissorItem items[8];  // only the first n are handed on, so only they are filled
    for (uint32_t s = 0; s < n && s < 8; ++s) {
        const SurfaceRect sr = RectOf(p, s);
        gsScissorItem& it = items[s];
        it = {};
        it.surface[0] = sr.x, it.surface[1] = sr.y;
        it.surface[2] = static_cast<int32_t>(sr.w), it.surface[3] = static_cast<int32_t>(sr.h);
        int32_t q[4] = {v.scissor[0], v.scissor[1], v.scissor[2], v.scissor[3]};
        // The rectangle is always filled: with the test off it covers the whole surface. It works
        // on a copy, so the application's stored scissor comes back unchanged when the test is
        // turned on.
        if (!v.scissorTest) q[0] = q[1] = 0, q[2] = it.surface[2], q[3] = it.surface[3];
        gslClipScissor(q, sr.w, sr.h);
        // With softwareVertex set, the scissor is also cut to the viewport. Each far edge is
        // truncated from the float sum, not from its parts: x = 0.5 and width 10.5 end at 11, not
        // 10. Both far edges are taken before q[0] and q[1] move, since they still need the old
        // origin.
        if (r->softwareVertex) {
            const int32_t vx = static_cast<int32_t>(v.viewport[0]), vy = static_cast<int32_t>(v.viewport[1]);
            const int32_t vr = static_cast<int32_t>(v.viewport[0] + v.viewport[2]);
            const int32_t vb = static_cast<int32_t>(v.viewport[1] + v.viewport[3]);
            const int32_t right = vr < q[0] + q[2] ? vr : q[0] + q[2];
            const int32_t bottom = vb < q[1] + q[3] ? vb : q[1] + q[3];
            q[0] = vx > q[0] ? vx : q[0];
            q[1] = vy > q[1] ? vy : q[1];
            q[2] = right - q[0];
            q[3] = bottom - q[1];
        }
        // Mirrors y within a surface that has a layoutMode: at height 100, y = 10 with height 20
        // becomes 70. This must follow the clipping and precede the placement offset, because both
        // use coordinates local to the surface.
        if (p->desc.layoutMode != 0) q[1] = static_cast<int32_t>(sr.h) - q[3] - q[1];
        q[0] += sr.x;
        q[1] += sr.y;
        std::memcpy(it.rect, q, sizeof q);
        it.testOff = v.scissorTest ? 0 : 1;
        it.originFlag = p->originFlag;
    }
    funcs.renderState.hwlSetScissors(r->hwl, n < 8 ? n : 8, items);
}

void gsCtx::UpdateViewport() {
    RenderStateObject* r = renderState;
    if (!r || !r->frameBuffer || !funcs.renderState.hwlSetViewports) return;
    UpdateViewportOn(r->frameBuffer->GetPrimarySurface());
}

void gsCtx::UpdateViewportOn(const gsl::MemObject* p) {
    RenderStateObject* r = renderState;
    if (!funcs.renderState.hwlSetViewports) return;
    const gsRenderValues& v = r->values;
    const uint32_t n = SurfaceCount(p);
    gsViewportItem items[8];  // only the first n are handed on, so only they are filled
    for (uint32_t s = 0; s < n && s < 8; ++s) {
        const SurfaceRect sr = RectOf(p, s);
        gsViewportItem& it = items[s];
        it = {};
        it.surface[0] = sr.x, it.surface[1] = sr.y;
        it.surface[2] = static_cast<int32_t>(sr.w), it.surface[3] = static_cast<int32_t>(sr.h);
        it.viewport[0] = v.viewport[0] + static_cast<float>(sr.x);
        it.viewport[2] = v.viewport[2];
        if (p->desc.layoutMode != 0) {
            // The mirrored viewport starts at its far edge and runs backwards. On a surface of
            // height 100 placed at 0, y = 10 with height 50 gives y = 90 and height -50, which
            // covers 90 down to 40.
            it.viewport[1] = static_cast<float>(sr.h) + static_cast<float>(sr.y) - v.viewport[1];
            it.viewport[3] = -v.viewport[3];
        } else {
            it.viewport[1] = v.viewport[1] + static_cast<float>(sr.y);
            it.viewport[3] = v.viewport[3];
        }
        it.depthRange[0] = r->depthRange[0];
        it.depthRange[1] = r->depthRange[1];
    }
    uint32_t guard[3] = {0, 0, 0};  // full-surface flag, guard x, guard y
    // The guard values travel as raw float bits in an integer array, so they are copied and not
    // converted; an assignment would turn 1.5f into the integer 1.
    std::memcpy(&guard[1], &r->guardBand[0], sizeof(float));
    std::memcpy(&guard[2], &r->guardBand[1], sizeof(float));
    funcs.renderState.hwlSetViewports(r->hwl, n < 8 ? n : 8, items, guard);
    // In this mode the scissor is cut to the viewport, so a viewport change makes the last scissor
    // stale. UpdateScissorOn doesn't call back here, so this can't recurse.
    if (r->softwareVertex) UpdateScissorOn(p);
}

void gsCtx::UpdateBlendFunc() {
    RenderStateObject* r = renderState;
    if (!r) return;
    // With alpha forced to one, factors that read source alpha become constants.
    static const uint32_t kFold[16] = {0, 1, 2, 3, 4, 5, 1, 0, 8, 9, 9, 11, 12, 13, 14, 1};
    const gsRenderValues& v = r->values;
    uint32_t f[4];
    const bool fold = v.alphaToCoverage && v.alphaToOne;
    // Folding needs both alpha settings on. Codes 6 and 15 then become 1, 7 becomes 0 and 10
    // becomes 9; the others map to themselves. Codes of 16 and above bypass the table, which has
    // 16 entries.
    for (uint32_t i = 0; i < 4; ++i) f[i] = fold && v.blendFactors[i] < 16 ? kFold[v.blendFactors[i]] : v.blendFactors[i];
    if (funcs.renderState.hwlSetBlendFunc) funcs.renderState.hwlSetBlendFunc(r->hwl, f[0], f[1], f[2], f[3]);
}

// Compares the constant 1.0 with the reference once, instead of per fragment. With a reference of
// 0.5, function 4 gives 7 and function 1 gives 0. Codes outside 1 to 6 are returned as they came.
uint32_t gslFoldAlphaFunc(uint32_t func, float ref) {
    const float a = 1.0f;  // the alpha every fragment has once alpha is forced to one
    bool pass;
    switch (func) {
    case 1: pass = a < ref; break;
    case 2: pass = a == ref; break;
    case 3: pass = a <= ref; break;
    case 4: pass = a > ref; break;
    case 5: pass = a != ref; break;
    case 6: pass = a >= ref; break;
    default: return func;
    }
    return pass ? 7 : 0;
}

void gsCtx::UpdateAlphaFunc() {
    RenderStateObject* r = renderState;
    if (!r) return;
    const gsRenderValues& v = r->values;
    uint32_t a = v.alphaFunc;
    // Uses the same condition as UpdateBlendFunc, so a setter that changes either alpha setting
    // has to run both. The stored function isn't overwritten, so it applies again once the folding
    // ends.
    if (v.alphaToCoverage && v.alphaToOne) a = gslFoldAlphaFunc(a, v.alphaRef);
    if (funcs.renderState.hwlSetAlphaFunc) funcs.renderState.hwlSetAlphaFunc(r->hwl, a, v.alphaRef);
}

void gsCtx::UpdatePointSize() {
    RenderStateObject* r = renderState;
    if (!r) return;
    const gsRenderValues& v = r->values;
    float s[2];
    for (uint32_t i = 0; i < 2; ++i) {
        s[i] = v.pointSize[i] < v.pointSizeMin ? v.pointSizeMin : v.pointSize[i];
        // The maximum is applied last and therefore wins if the limits cross. With the default
        // limits of 0 and 1024, a size of 2000 becomes 1024 and -1 becomes 0.
        if (s[i] > v.pointSizeMax) s[i] = v.pointSizeMax;
    }
    if (funcs.renderState.hwlSetPointSize) funcs.renderState.hwlSetPointSize(r->hwl, s[0], s[1]);
}

void gsCtx::UpdateGuardBand() {
    RenderStateObject* r = renderState;
    if (!r) return;
    uint32_t g[2];
    std::memcpy(g, r->guardBand, sizeof g);
    // Compares bits, not float values, so a NaN equals itself and isn't sent again on every call.
    // The guard band has no hardware call of its own here: it goes out with the viewports.
    if (g[0] == r->validation.sentGuard[0] && g[1] == r->validation.sentGuard[1]) return;
    r->validation.sentGuard[0] = g[0];
    r->validation.sentGuard[1] = g[1];
    UpdateViewport();
}

// Tells whether the stencil test can change the buffer; an operation of 0 counts as no change.
// Each pair of operations counts only if its outcome can occur: with depthFunc and stencilFunc
// both 7, a non-zero op[0] or op[2] is ignored and only op[4] and op[5] matter.
static bool StencilWrites(const RenderStateObject* r) {
    const gsRenderValues& v = r->values;
    if (!v.stencilTest || !r->frameBuffer || !r->frameBuffer->hasStencil) return false;
    const uint32_t* op = v.stencilOps;
    return (v.depthFunc != 7 && (op[2] || op[3])) || (v.stencilFunc != 7 && (op[0] || op[1])) ||
           (v.depthFunc != 0 && (op[4] || op[5]));
}

void gsCtx::UpdateDepthControl(uint32_t primitive) {
    RenderStateObject* r = renderState;
    if (!r) return;
    const gsRenderValues& v = r->values;
    const uint32_t flags = r->validation.fragmentFlags;
    // Flag A or a stencil write forces the late test on its own; the other causes matter only
    // while depth is written. With alpha test on and depthWrite 0, the hardware still gets 1, the
    // early setting.
    const bool late = (flags & GS_PS_FLAG_A) || StencilWrites(r) ||
                      (v.depthWrite && ((flags & GS_PS_FLAG_B) || v.lateDepth || v.alphaToCoverage || v.alphaTest));
    if (funcs.renderState.hwlSetShaderDepthControl)
        funcs.renderState.hwlSetShaderDepthControl(r->hwl, late ? 0 : 1, primitive);
}

void gsCtx::UpdateHiZ() {
    RenderStateObject* r = renderState;
    if (!r || r->caps->renderState[8] != 0 || !funcs.renderState.hwlRenderState16) return;
    // The attachment's remembered direction lives with the depth surface, which keeps none in this
    // system: the direction stays 1 (toward greater depth).
    if (!r->frameBuffer || !r->frameBuffer->depth) {
        funcs.renderState.hwlRenderState16(r->hwl, 0, 0, 1);
        return;
    }
    const gsRenderValues& v = r->values;
    uint32_t e = v.depthFunc == 1 || v.depthFunc == 3 ? 1 : 0;
    // Only depth functions 1 and 3 can turn this on, and each condition here turns it off again.
    // The next argument of the call is 1 because a depth surface is attached; the branch above
    // passes 0.
    if (!v.depthTest || (r->validation.fragmentFlags & GS_PS_FLAG_A) || StencilWrites(r)) e = 0;
    funcs.renderState.hwlRenderState16(r->hwl, e, 1, 1);
}

// Sends the state that depends on the attachments and returns the primary surface, so the caller
// needn't look it up again. The result is null without a render state or frame buffer.
const gsl::MemObject* gsCtx::UpdateFrameBufferState() {
    RenderStateObject* r = renderState;
    if (!r) return nullptr;
    const HwlRenderStateFuncs& rs = funcs.renderState;
    HwlContext* h = r->hwl;
    const gsRenderValues& v = r->values;
    FrameBufferObject* fb = r->frameBuffer;
    // Looked up once: nothing below changes the frame buffer's attachments.
    const gsl::MemObject* p = fb ? fb->GetPrimarySurface() : nullptr;
    if (p) {
        UpdateViewportOn(p);
        UpdateScissorOn(p);
    }
    // A test without its buffer is sent as off, while the stored value stays, so the test returns
    // with the next frame buffer that has one. Early depth and hierarchical depth also depend on
    // the attachments and are only marked dirty here.
    if (rs.hwlEnableStencilTest) rs.hwlEnableStencilTest(h, fb && fb->hasStencil ? v.stencilTest : 0);
    r->dirty |= GSL_DIRTY_HIZ;
    if (rs.hwlEnableDepthTest) rs.hwlEnableDepthTest(h, fb && fb->depth ? v.depthTest : 0);
    r->dirty |= GSL_DIRTY_DEPTH_CONTROL | GSL_DIRTY_DEPTH_SYNC;
    const uint32_t flipped = p && p->desc.layoutMode != 0 ? 1 : 0;
    if (rs.hwlSetFrontFace) rs.hwlSetFrontFace(h, gslFrontFaceCodeFor(r, flipped));
    if (rs.hwlSetCtxReg8C) rs.hwlSetCtxReg8C(h, flipped);
    if (p && rs.hwlSetSamplePositions) {
        static const uint32_t kCounts[5] = {1, 2, 4, 6, 8};
        // A sample mode outside the table gives 0, which matches no entry of kCounts, so no
        // positions are sent.
        const uint32_t samples = p->desc.sampleMode < gsl::GS_SAMPLE_MODE_COUNT
                                     ? gsl::gslSampleCountTable[p->desc.sampleMode] : 0;
        // The index c starts at 1 for samplePositions but at 0 for kCounts: 4 samples select c =
        // 3. A first coordinate of -1.0 marks a set that was never given and is skipped.
        for (uint32_t c = 1; c <= 5; ++c)
            if (kCounts[c - 1] == samples && r->samplePositions[c][0][0] != -1.0f)
                rs.hwlSetSamplePositions(h, c, &r->samplePositions[c][0][0]);
    }
    if (rs.hwlSetPolygonOffset) rs.hwlSetPolygonOffset(h, v.polygonOffset[0], v.polygonOffset[1]);
    if (rs.hwlSetBlendColor) rs.hwlSetBlendColor(h, v.blendColor[0], v.blendColor[1], v.blendColor[2], v.blendColor[3]);
    if (rs.hwlSetBlendEquation) rs.hwlSetBlendEquation(h, v.blendEquation[0], v.blendEquation[1]);
    UpdateBlendFunc();
    // Line and point parameters are fixed at construction: a = b = c = 1.0, m = 0, e = 14.0.
    if (rs.hwlSetCtxRegs285) {
        const float a = 1.0f, b = 1.0f, c = 1.0f, e = 14.0f;
        const float mid = b < e ? b : e;
        // With these constants mid is 1.0, so both words carry the bits of 1.0f, 0x3F800000.
        const float second = a > mid ? a : mid, third = a > c ? a : c;
        uint32_t w2, w3;
        std::memcpy(&w2, &second, 4);
        std::memcpy(&w3, &third, 4);
        rs.hwlSetCtxRegs285(h, 0, w2, w3);
    }
    return p;
}
