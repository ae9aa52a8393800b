// AssemblerDriver: the code-generation state of one shader while its Assembler runs.
//
// CFG::Assemble makes one on its stack after register allocation: it asks the target for the
// Assembler, walks the block list through it, adds the emitters' counters to the flow graph,
// checks the nesting and stack limits, settles the retry state and only then has the program
// written. The driver is also what the emission support (emission_support.h) and the block visits
// reach the shader's counters, spare register and emit arrays through.
#pragma once

#include <cstdint>

class Assembler;
class CFG;
class Compiler;
class GrowArray;

// Indices of AssemblerDriver::statistics.
enum DriverStatistic : int32_t {
    DRV_PARTIAL_WRITE_COPIES = 0,  // copies made so that a partial write finds its other channels
    DRV_SPARE_REGISTER_COPIES = 1,  // of which went through the spare register
};
constexpr int32_t DRIVER_STATISTICS = 7;

class AssemblerDriver {
public:
    // Creates the target's Assembler (slot 33) and starts the shader on it. The three arrays and
    // the Assembler come from the per-pass arena.
    AssemblerDriver(CFG* cfg, int32_t shaderIndex);
    // Deletes the Assembler and hands the arrays back to the per-pass arena.
    ~AssemblerDriver();
    AssemblerDriver(const AssemblerDriver&) = delete;
    AssemblerDriver& operator=(const AssemblerDriver&) = delete;

    // The physical register that breaks partial-write conflicts: taken once per shader (class 0
    // for a destination of kind R, class 1 otherwise); later calls give the same register.
    int32_t SpareRegister(int32_t destKind);

    Compiler* compiler;
    int32_t statistics[DRIVER_STATISTICS] = {};
    Assembler* assembler = nullptr;
    // The first receives the condition words of IF_HEADER_S blocks; the others are the Assembler's.
    GrowArray* arrays[3] = {};
    int32_t spareRegister = -1;
    CFG* cfg;
};
