// Value functions of the ALU opcodes the shader core runs, on 32-bit words.
#ifndef KIV_SIM_GPU_ALU_EVAL_H
#define KIV_SIM_GPU_ALU_EVAL_H

#include <cstdint>

namespace sim::gpu {

struct AluResult {
    uint32_t value = 0;
    bool isFloat = false;  // output modifier and clamp apply
    bool setsPred = false; // a predicate-setting opcode: `pred` is its outcome
    bool pred = false;
    bool kills = false;  // a kill opcode: `kill` says whether the lane is killed
    bool kill = false;
};

// Two-source opcode on one lane; false when the opcode is not a per-slot operation the core
// evaluates here (the four-slot reductions are evaluated by the caller).
// `trigInTurns`: the unit's sine and cosine take their argument in turns (a full period is 1.0),
// as revision B of the first generation and the second generation do; otherwise in radians.
bool EvalOp2(uint32_t opcode, uint32_t a, uint32_t b, AluResult* r, bool trigInTurns = false);
bool EvalOp3(uint32_t opcode, uint32_t a, uint32_t b, uint32_t c, AluResult* r);

// Two-source opcodes only the scalar (trans) unit runs: a word of one goes to the trans slot
// whatever channel it writes. Exponential, logarithm, reciprocals and square roots, the
// conversions between floats and integers, shifts, and the integer multiplies and reciprocals.
bool IsTransOnly(uint32_t opcode);

// Four-slot reductions: DOT4 (80), DOT4_IEEE (81), MAX4 (83).
bool IsReduction(uint32_t opcode);
uint32_t EvalReduction(uint32_t opcode, const uint32_t a[4], const uint32_t b[4]);

// Output modifier (0 none, 1 x2, 2 x4, 3 /2) and clamp to [0, 1] of a float result.
uint32_t ApplyOutput(uint32_t value, uint32_t omod, bool clamp);

}  // namespace sim::gpu

#endif
