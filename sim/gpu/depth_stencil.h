// The depth target of a pixel draw and the depth and stencil tests its pixels go through.
//
// The depth target (base 0x3 in 256-byte units; size 0x0 laid out as a colour target's; info 0x4:
// depth format in bits 0-2, tile mode in bits 15-18) is laid out as the hardware layer lays out its
// depth plane and, for a format with stencil, its stencil plane. Both planes start at the base:
// the depth plane leaves the first bytes of every micro tile to the stencil plane.
//
// The depth and stencil control word 0x200: bit 0 stencil test, bit 1 depth test, bit 2 depth
// writes (carried out only with the depth test on), bits 4-6 the depth function, bit 7 a back-face
// stencil state of its own, bits 8-10 the stencil function, 11-13 the stencil operation on a
// failing stencil test, 14-16 on a passing depth test, 17-19 on a failing depth test; bits 20-31
// the same three operations and function for back faces. The stencil words 0x10C (front) and 0x10D
// (back) hold the reference in bits 0-7 and the value mask in bits 8-15.
//
// Compare functions: 0 never, 1 less, 2 equal, 3 less or equal, 4 greater, 5 not equal, 6 greater
// or equal, 7 always, the pixel's value on the left: its depth against the stored depth, the
// reference against the stored stencil value, both stencil values through the value mask. A pixel
// is written (its colours, and its depth when depth writes are on) only where both tests pass.
//
// What the simulated GPU does not know is refused when the draw starts: a depth test that reads
// the stored depth, or depth writes, on a depth narrower than 32 bits (its conversion from a float
// is not defined here); a stencil test that reads the stored value (a function neither 0 nor 7)
// on a format without stencil; a stencil operation other than 0 (keep) that a pixel can reach,
// since no other operation has a meaning here; a back-face state that differs from the front's,
// since which face a primitive shows is not known here.
#ifndef KIV_SIM_GPU_DEPTH_STENCIL_H
#define KIV_SIM_GPU_DEPTH_STENCIL_H

#include <cstdint>
#include <string>

#include "hwl/ixar/surface_layout.h"

namespace sim::gpu {

// Whether `pixel` passes compare function `function` (0-7) against `stored`.
template <typename T>
bool ComparePasses(uint32_t function, T pixel, T stored) {
    switch (function & 7) {
    case 0: return false;
    case 1: return pixel < stored;
    case 2: return pixel == stored;
    case 3: return pixel <= stored;
    case 4: return pixel > stored;
    case 5: return pixel != stored;
    case 6: return pixel >= stored;
    default: return true;
    }
}

// A target's size word (colour and depth alike): pitch / 8 - 1 in bits 0-9, pitch x height / 64 - 1
// in bits 10-29.
void TargetSizeWord(uint32_t size, uint32_t* pitch, uint32_t* height);

// The registers the depth target and the tests are read from.
struct DepthStencilRegisters {
    uint32_t size, base, info, control, frontStencil, backStencil;
};

struct DepthTarget {
    HwlSurfaceDesc plane{};    // the depth plane
    HwlSurfaceDesc stencil{};  // the stencil plane, when the format has one
    uint32_t format = 0;       // 0: not bound
    uint32_t depthBits = 0, stencilBits = 0;
    uint32_t width = 0, height = 0;
    bool depthTest = false;
    uint32_t depthFunction = 7;
    bool writes = false;       // depth test on with depth writes on
    bool stencilTest = false;
    uint32_t stencilFunction = 7;
    uint32_t stencilReference = 0, stencilMask = 0;

    // Whether a pixel's own depth decides anything: the test compares it or it is written.
    bool UsesDepth() const { return format != 0 && (writes || ReadsDepth()); }
    bool ReadsDepth() const { return format != 0 && depthTest && depthFunction != 0 && depthFunction != 7; }
    bool ReadsStencil() const { return format != 0 && stencilTest && stencilFunction != 0 && stencilFunction != 7; }
    // Whether the tests of pixel (x, y) find what they read inside the target.
    bool Reaches(uint32_t x, uint32_t y) const { return (x < width && y < height) || (!ReadsDepth() && !ReadsStencil()); }
};

// The depth target and its tests from the registers; format 0 when none is bound (the tests then
// decide nothing). False with *why when the target or the tests are not something the simulated
// GPU can carry out, or the tests or depth writes would reach outside GPU memory.
bool DecodeDepthTarget(const DepthStencilRegisters& r, const HwlTilingConfig* tiling, DepthTarget* out, std::string* why);

// Runs the tests of pixel (x, y) whose depth is the float of bits `depth`: *passes; writes those
// bits as the depth when the pixel passes with depth writes on. A pixel outside the target passes
// when the tests need nothing stored there (see Reaches), and its depth is not written. False
// with *why when a test reads outside the target or GPU memory.
bool DepthStencilPixel(const DepthTarget& d, uint32_t x, uint32_t y, uint32_t depth, bool* passes, std::string* why);

}  // namespace sim::gpu

#endif
