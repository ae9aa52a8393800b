/*
 * Turns the depth and stencil registers into a DepthTarget, then tests single pixels against it
 * and stores the depth of those that pass. Decoding has to succeed before the pixel tests run,
 * because they rely on what it refuses: a depth they use is 32 bits wide, and a stencil operation
 * a pixel can reach is keep, so the stencil plane is only read. In both steps false means the work
 * cannot be carried out, with the reason in *why; a pixel that merely fails a test gives true with
 * *passes false.
 */
#include "sim/gpu/depth_stencil.h"

#include <bit>
#include <cstdio>

#include "hwl/ixar/surface_addr.h"
#include "sim/engine.h"

namespace sim::gpu {

namespace {

std::string Hex(uint32_t v) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

std::string Pixel(uint32_t x, uint32_t y) { return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

// One face's stencil operations (stencil fail at bit `shift`, depth pass 3 bits above, depth fail
// 6 above) under its function: false with *why when one that a pixel can reach is not 0 (keep).
bool StencilKept(const DepthTarget& d, uint32_t control, uint32_t shift, uint32_t function, const char* face,
                 std::string* why) {
    const uint32_t fail = control >> shift & 7, pass = control >> (shift + 3) & 7, depthFail = control >> (shift + 6) & 7;
    const bool stencilCanPass = function != 0, stencilCanFail = function != 7;
    // A depth test that is switched off counts as passing, so the depth-pass operation still
    // matters then. With stencil function 7 and no depth test, it is the only one of the three
    // that has to be 0.
    const bool depthCanPass = !d.depthTest || d.depthFunction != 0, depthCanFail = d.depthTest && d.depthFunction != 7;
    const char* when = nullptr;
    uint32_t op = 0;
    if (stencilCanFail && fail != 0) op = fail, when = "a failing stencil test";
    else if (stencilCanPass && depthCanPass && pass != 0) op = pass, when = "a passing depth test";
    else if (stencilCanPass && depthCanFail && depthFail != 0) op = depthFail, when = "a failing depth test";
    if (!when) return true;
    *why = "the " + std::string(face) + " stencil operation " + std::to_string(op) + " on " + when +
           " can change the stencil: the simulated GPU carries out only operation 0 (keep)";
    return false;
}

}  // namespace

// A pitch field of 159 gives 160 * 8 = 1280, and a size field of 14399 gives 14400 * 64 = 921600
// elements, so 720 rows. The pitch is at least 8, so the division never meets zero; a partial last
// row is dropped.
void TargetSizeWord(uint32_t size, uint32_t* pitch, uint32_t* height) {
    *pitch = ((size & 0x3FF) + 1) * 8;
    const uint64_t elements = (uint64_t{size >> 10 & 0xFFFFF} + 1) * 64;
    *height = static_cast<uint32_t>(elements / *pitch);
}

bool DecodeDepthTarget(const DepthStencilRegisters& r, const HwlTilingConfig* tiling, DepthTarget* out, std::string* why) {
    const uint32_t format = r.info & 7;
    // *out is not touched here, so the caller must pass a DepthTarget whose format is still 0 for
    // the pixel tests to see no target.
    if (format == 0 || r.base == 0) return true;
    DepthTarget& d = *out;
    const uint32_t c = r.control;
    d.depthTest = c >> 1 & 1;
    d.depthFunction = c >> 4 & 7;
    d.writes = d.depthTest && (c >> 2 & 1);
    d.stencilTest = c & 1;
    d.stencilFunction = c >> 8 & 7;
    d.stencilReference = r.frontStencil & 0xFF;
    d.stencilMask = r.frontStencil >> 8 & 0xFF;
    uint32_t pitch = 0, height = 0;
    TargetSizeWord(r.size, &pitch, &height);
    const uint32_t tileMode = r.info >> 15 & 0xF;
    const int32_t w = static_cast<int32_t>(pitch), h = static_cast<int32_t>(height);
    const uint32_t mode = hwlSetupDepthPlane(format, &d.plane, w, h, 1, tileMode, tiling);
    if (d.plane.layoutKind == LAYOUT_NONE || mode != tileMode || d.plane.pitch != w) {
        *why = "the depth target of format " + std::to_string(format) + " has a pitch of " + std::to_string(pitch) +
               " that tile mode " + std::to_string(tileMode) + " does not lay out as a depth surface";
        return false;
    }
    hwlSurfaceSetBase(&d.plane, r.base);
    // Checked whole, so that a draw does not fail half-way with some pixels written.
    if ((d.UsesDepth() || d.stencilTest) && !GpuSpan(d.plane.baseAddr, d.plane.sizeBytes)) {
        *why = "the depth target at 0x" + Hex(r.base) + "00 of " + std::to_string(d.plane.sizeBytes) +
               " bytes lies outside GPU memory";
        return false;
    }
    d.format = format;
    d.depthBits = static_cast<uint32_t>(d.plane.bitsPerElement);
    d.width = pitch;
    d.height = height;
    // A narrower depth is accepted while nothing uses it, as with function 7 and writes off.
    if (d.UsesDepth() && d.depthBits != 32) {
        *why = "the depth test or depth writes of control word " + Hex(c) + " need the depth of depth format " +
               std::to_string(format) + ", " + std::to_string(d.depthBits) +
               "-bit, which the simulated GPU does not convert a float to";
        return false;
    }
    if (!d.stencilTest) return true;
    if (!StencilKept(d, c, 11, d.stencilFunction, "front", why)) return false;
    if (c >> 7 & 1) {
        const uint32_t back = c >> 20 & 7;
        // Reference and value mask, the low 16 bits, must match along with the function. The
        // operations may differ, as each face's set goes through StencilKept.
        if (back != d.stencilFunction || (r.backStencil & 0xFFFF) != (r.frontStencil & 0xFFFF)) {
            *why = "control word " + Hex(c) + " gives back faces a stencil test of their own: which face a primitive"
                   " shows is not something the simulated GPU knows";
            return false;
        }
        if (!StencilKept(d, c, 23, back, "back", why)) return false;
    }
    hwlSetupStencilPlane(format, &d.stencil, w, h, 1, tileMode, tiling);
    d.stencilBits = static_cast<uint32_t>(d.stencil.bitsPerElement);
    // The stencil plane gets its base only here. Without 8-bit stencil, decoding can still succeed
    // for functions 0 and 7, and the descriptor must then not be used for addressing.
    if (d.stencilBits == 8) {
        hwlSurfaceSetBase(&d.stencil, r.base);
        return true;
    }
    // A test that never or always passes, keeping what it finds, reads no stencil.
    if (!d.ReadsStencil()) return true;
    *why = "control word " + Hex(c) + " enables the stencil test, but depth format " + std::to_string(format) +
           " has no stencil";
    return false;
}

bool DepthStencilPixel(const DepthTarget& d, uint32_t x, uint32_t y, uint32_t depth, bool* passes, std::string* why) {
    *passes = true;
    if (d.format == 0) return true;
    const bool readsStencil = d.ReadsStencil(), readsDepth = d.ReadsDepth();
    const bool inside = x < d.width && y < d.height;
    if (!d.Reaches(x, y)) {
        *why = Pixel(x, y) + " lies outside the depth target its tests read";
        return false;
    }
    const int32_t row = static_cast<int32_t>(y);
    if (d.stencilTest) {
        // Stays 0 for functions 0 and 7, which ignore it. Otherwise both sides are masked:
        // reference 0x12 and stored 0xF2 under mask 0x0F are both 2, so function 2 passes.
        uint8_t stored = 0;
        if (readsStencil) {
            const uint64_t at = hwlPackedByteAddr(hwlSurfaceAddrFromCoord(&d.stencil, row, x, 0, 0, 0, 0));
            const uint8_t* p = GpuSpan(at, 1);
            if (!p) {
                *why = "the stencil of " + Pixel(x, y) + " lies outside GPU memory";
                return false;
            }
            stored = *p;
        }
        *passes = ComparePasses(d.stencilFunction, d.stencilReference & d.stencilMask, stored & d.stencilMask);
        // A failed stencil test ends the pixel before its depth is compared or written.
        if (!*passes) return true;
    }
    if (!d.depthTest) return true;
    // The 0 for a pixel outside is never used as an address: Reaches has already refused such a
    // pixel if depth is read, and the write below tests `inside`.
    const uint64_t at = inside ? hwlPackedByteAddr(hwlSurfaceAddrFromCoord(&d.plane, row, x, 0, 0, 0, 0)) : 0;
    // The comparison is between floats, so a NaN on either side passes only functions 5 and 7.
    uint32_t stored = 0;
    if (readsDepth && !GpuRead32(at, &stored)) {
        *why = "the depth of " + Pixel(x, y) + " lies outside GPU memory";
        return false;
    }
    *passes = ComparePasses(d.depthFunction, std::bit_cast<float>(depth), std::bit_cast<float>(stored));
    // The bits go out unconverted, which fits because decoding refuses depth writes on a plane
    // that is not 32-bit.
    if (*passes && d.writes && inside && !GpuWrite(at, &depth, 4)) {
        *why = "the depth of " + Pixel(x, y) + " lies outside GPU memory";
        return false;
    }
    return true;
}

}  // namespace sim::gpu
