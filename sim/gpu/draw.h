// Runs a pixel draw that the command processor records, from the context's registers and GPU
// memory, as the hardware would find it.
//
// The vertex program (start register 0x216, its fetch subroutine at 0x225, vertex buffers at fetch
// resources 320 + n) runs once per vertex of the draw, its thread starting with the vertex's number
// in channel x of register 0: the base vertex (control constant 0, the first at 0xF3FC) plus the
// vertex's place in the draw, or plus its index in an indexed draw. Its position export (index 60),
// divided by w, goes through the viewport (0x10F-0x114: x scale, x offset, y scale, y offset, z
// scale, z offset) to window coordinates and depth. A rectangle list (primitive code 0x11) of
// three vertices gives the rectangle's first corner, the one along x and the one along y; it
// covers each pixel whose centre lies inside it, the left and top edges included and the right and
// bottom ones not, and inside the scissor (0x90 top left, 0x91 bottom right, exclusive: x in bits
// 0-14, y in 16-30). A single point (primitive code 0x1 of one vertex) covers the square of the
// point size (0x280: two equal sizes in eighths, bits 16-31 and 0-15) around its vertex the same
// way, every pixel taking the vertex's parameters. A triangle list (primitive code 0x4) covers
// pixels as CoverTriangle says, one triangle after the other, its inputs weighted as below with
// its barycentric weights.
//
// The pixel program (start 0x210) runs once per covered pixel, the pixels packed into 2 x 2 quads
// of consecutive lanes (top left, top right, bottom left, bottom right), each quad's uncovered
// places run as helpers whose inputs are the primitive's there and whose exports are dropped, so
// that derivatives exist across every quad. Its input i (for each
// input control 0x191 + i with bit 8 set) is the vertex program's parameter export whose output
// semantic (bytes of 0x185 onward, one per parameter) equals the control's semantic (bits 0-7),
// taken at the pixel's centre across the rectangle: a0 + fx (a1 - a0) + fy (a2 - a0) with fx and fy
// the centre's distance from the first corner over the rectangle's width and height. An input no
// parameter feeds (a program without inputs still has one control) keeps what the thread starts
// with.
//
// A colour export of index t writes colour target t (base 0x10 + t in 256-byte units; size 0x18 +
// t: pitch / 8 - 1 in bits 0-9, pitch x height / 64 - 1 in 10-29; info 0x28 + t: colour format in
// bits 2-7, tile mode in bits 8-11), laid out as the hardware layer lays out surfaces, channel c
// only where bit 4t + c of the target output mask 0x8F is set. Only colour formats whose
// components are all 32 bits wide are written, the exported words as they are: what a conversion
// to narrower components does is not something the simulated GPU knows.
//
// A pixel export of index 61 carries the pixel's depth in x (a stencil value in y and a sample mask
// in z, which are refused); it needs a depth target. A pixel that exports no depth has the
// primitive's depth at its centre, weighted like the inputs from the vertices' window depths (a
// point's is its vertex's); such a primitive must lie inside the depth range of the clip volume
// (0 < w, -w <= z <= w) when its depth is tested or written, since the simulated GPU clips nothing.
// The pixels go through the depth and stencil tests of the bound depth target (depth_stencil.h)
// once the program has run for all of them, in order; only those that pass write their colours
// and, with depth writes on, their depth. Other exports are refused.
//
// Indexed draws read their indices as DrawIndices says; primitive restart (0x2A5 bit 0) is refused
// with them, since its restart index is not known here.
//
// Refused as well, since the simulated GPU does not keep or carry them out: more than 65536
// vertices; more than one instance; culling of one face of triangles (0x205 bits 0-1 = 1 or 2:
// which winding is the front is not known here, while 3 culls every triangle); depth offset (0x205
// bits 11-12) on an interpolated depth that is tested or written; an alpha test that can fail
// (0x104 bit 3 with a function other than 7); blending of a bound target (0x202 bit 8 + t).
#ifndef KIV_SIM_GPU_DRAW_H
#define KIV_SIM_GPU_DRAW_H

#include <cstdint>
#include <string>
#include <vector>

#include "sim/driver_state.h"

namespace sim::gpu {

// The scissor rectangle, exclusive at x1 and y1.
struct Scissor {
    uint32_t x0, y0, x1, y1;
};

// Pixels a primitive covers, row by row, with the weights of its second and third vertex at each
// pixel's centre.
struct Coverage {
    std::vector<uint32_t> x, y;
    std::vector<float> l1, l2;
};

// A triangle list's triangle (primitive code 0x4, three vertices each) in window coordinates, of
// either winding, covers the pixels inside the scissor whose centres lie inside it. A centre on an
// edge belongs to it only on a top edge (level, the inside below) or a left edge, so triangles that
// share an edge never both cover a centre. The weights are the barycentric ones, not corrected for
// perspective. A degenerate triangle covers nothing.
void CoverTriangle(const Scissor& s, const float* x, const float* y, Coverage* out);

// Where an indexed draw's indices are: 16-bit (index type 0) or 32-bit (index type 1) ones at GPU
// address `address`, or in the draw packet's own words (`immediate`), laid out as in memory.
struct DrawIndices {
    bool indexed = false;
    uint32_t type = 0;
    uint64_t address = 0;
    const uint32_t* immediate = nullptr;
    uint32_t immediateWords = 0;
};

// False with *why when the draw cannot be carried out; a draw without a pixel program is only
// recorded.
bool RunRecordedDraw(SimContext& c, uint32_t primitiveType, uint32_t count, uint32_t instances, const DrawIndices& indices,
                     std::string* why);

}  // namespace sim::gpu

#endif
