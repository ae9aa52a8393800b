// Seeded random IL programs for whole compiles: pixel programs (one input per pixel, one colour)
// and compute programs (per-thread inputs read from global memory, results stored back), over the
// IL's arithmetic, integer, conversion, compare and select opcodes, every destination form (write
// masks and 0/1 write modes, clamp, result shift; on registers and on the stores of compute
// results) and source form (negate of all or some channels,
// absolute value, swizzles with 0/1 selects, invert, bias, times two, sign, divide by a component,
// source clamp), literals of the edge values (+-0.0, +-inf, NaN, denormals, the float values the
// unified units carry inline, integer edges), constant-buffer reads, structured control flow,
// loops, switches and subroutines.
//
// Values are chosen so that both the compiled code and the IL interpreter have a defined answer:
// conversions to integers read floats clamped to [-1000, 1000], loops count down from small
// constants, memory and constant-buffer indices are masked into range, sines and cosines take
// angles within about a turn of zero and are computed just ahead of the results they give (so
// that nothing exact scales their rounding before it is compared). Nothing here knows what the
// compiler does; each program comes with the forms it uses so that a run can list what it reached.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/il_interp.h"

// Constant buffers a program reads: cb0 to cb4.
constexpr uint32_t kIlRandomBuffers = 5;

struct IlRandomProgram {
    uint32_t seed = 0;
    bool compute = false;
    std::string text;             // the whole program, header to END
    std::vector<ILWord4> consts;  // c0, c1, ... as the client sets them
    std::vector<uint32_t> cb0;    // constant buffer 0, four words an element
    // Constant buffers 1 to 4 (cb[0] unused: buffer 0 is cb0), sixteen elements each.
    std::vector<uint32_t> cb[kIlRandomBuffers];
    // Pixel programs: the input t17:0 of each pixel, in quads of four (top left, top right,
    // bottom left, bottom right). Compute programs: unused.
    std::vector<ILWord4> pixelInputs;
    // Compute programs: threads of the one group, and the global buffer the program starts with
    // (float inputs at elements 0..threads-1, integer ones at threads..2 threads-1, each thread's
    // eight results at 2 threads + 8 tid + k).
    uint32_t threads = 0;
    std::vector<uint32_t> memory;
    // (opcode, destination form, source form) rows the program holds, as "op dest src".
    std::set<std::string> rows;
    // The results that sines and cosines wrote, to be compared within their rounding bound: (result
    // register k, channel mask) of a compute program, (0, colour channels) of a pixel program.
    std::vector<std::pair<uint32_t, uint32_t>> loose;
};

// The program of a seed; compute or pixel.
IlRandomProgram ilRandomProgram(uint32_t seed, bool compute);

// Opcodes left out of the generator, each with why: printed beside the gaps of a run.
struct IlRandomLeftOut {
    const char* name;  // short IL name
    const char* why;
};
const std::vector<IlRandomLeftOut>& ilRandomLeftOut();
