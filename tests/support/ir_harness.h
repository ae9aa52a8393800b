// Validation of a pass or a single rewrite rule by what the program computes.
//
// For each seed the harness builds a program, runs it with the reference interpreter on every input
// lane (the table of special values and seeded values), runs the transformation alone, runs the IR
// verifier, runs the program again and compares the runs lane by lane under the tolerance named for
// the transformation. The first failure names the seed, the lane and the first differing channel,
// so the case can be rebuilt and shrunk by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/ir_gen.h"
#include "support/ir_interp.h"
#include "support/ir_test_compiler.h"

class CFG;
class Compiler;
class IRInst;

// The stand-in compiler of the harness: the rules' options on and the target answers set so that
// every rule can fire (saturate and ABS modifiers, SAMPLE_LZ and its row-279 form in hardware).
class HarnessCompiler : public IrTestCompiler {
public:
    HarnessCompiler();
    bool IrTargetHasSaturate() override { return true; }
    bool IrTargetHasAbs() override { return true; }
    bool IrTargetHasHardwareOpcode(int32_t opcode) override;
};

// Builds the program of one case into b from rng; returns the instruction the transformation gets
// (null: the transformation gets none and works on the flow graph).
using HarnessBuild = std::function<IRInst*(IrBuilder& b, std::mt19937& rng)>;
// Applies the transformation; true when it changed the program.
using HarnessTransform = std::function<bool(IRInst* target, CFG* cfg, Compiler* compiler)>;

struct HarnessCase {
    const char* name;
    HarnessBuild build;
    HarnessTransform transform;
    InterpTolerance tolerance = InterpTolerance::Exact;
    bool ssa = true;
    int32_t seeds = 200;  // how many seeds a table run gives the case
    // The form the program has after the transformation, when it changes it (SSA construction and
    // destruction); the after-run reads it in that form.
    enum class After : uint8_t { SameForm, Value, Register } after = After::SameForm;
    // An export channel the reference run computed must be computed afterwards too (a value lost on
    // the way reads as undefined, which otherwise matches anything).
    bool keepsDefined = false;
    // Lanes with a denormal input channel are skipped: a rewrite that rounds a sum step by step
    // differs from one rounding in the last place of a denormal, which a reciprocal root makes large.
    bool normalInputs = false;
    // Every lane also gives the constant registers C0.. (IR_GEN_CONSTANTS) values: those of its
    // inputs 1.., so that special values, NaN among them, reach the constant file too.
    bool constantInputs = false;
    // The bounds of InterpTolerance::Ulps.
    InterpUlps ulps = {};
    // Both runs evaluate dot products in the steps of their pieces (InterpOptions::dotSteps): for
    // transformations that split or expand them.
    bool dotSteps = false;
    // Instructions and blocks one run may execute before it counts as a loop that does not end (0:
    // the interpreter's own bound). A case whose programs often never leave their loops takes a bound
    // a few times its longest ending run: each runaway lane otherwise runs to the interpreter's bound.
    int64_t stepLimit = 0;
};

struct HarnessReport {
    std::string failure;  // empty when every seed passed
    int32_t seeds = 0;
    int32_t fired = 0;    // seeds on which the transformation changed the program
    int32_t lanesCompared = 0;
};

// Empty when every export channel the expected run computed is computed in the actual run.
std::string scLostChannels(const InterpRun& expected, const InterpRun& actual);

// Runs seeds first .. first + count - 1.
HarnessReport scRunHarness(const HarnessCase& c, uint32_t firstSeed, int32_t count);

// The input lanes of a seed: every input channel one special value (one lane per value), the special
// values mixed across channels, and seeded moderate values.
std::vector<InterpRegisters> scHarnessLanes(uint32_t seed);
// Under InterpTolerance::Finite and Ulps a lane is compared only when every input channel is finite with a
// magnitude of at most 2^20.
bool scLaneIsModerate(const InterpRegisters& lane);
// No input channel is a denormal.
bool scLaneIsNormal(const InterpRegisters& lane);
std::string scDescribeLane(const InterpRegisters& lane);
