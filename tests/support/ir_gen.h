// Building IR programs for interpreter tests, by hand (IrBuilder) or at random from a seed (scGenerate).
//
// IrBuilder appends to a current block of an IrTestCompiler's flow graph and builds the structured
// regions (if with else, counted and WHILE loops with break and continue) with their edges. In SSA
// form a source reads its definition (use counts and user lists kept); in register form sources and
// destinations name registers R0.. and nothing reads a definition.
//
// The generator makes small programs over the opcodes the interpreter evaluates: straight-line
// arithmetic of every class, swizzles, modifiers, output modifiers, partial writes and MIX, literals
// with special values, nested ifs and counted loops with break and continue (with phis in SSA form),
// stores and loads at literal and computed addresses, kills and exports.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "sc/ir/ir_inst.h"

class Block;
class CFG;
class IfHeaderBlock;
class IrTestCompiler;
class LoopHeaderBlock;
class SubrEntryBlock;

// Register kind of the program inputs (read by sources without a definition).
constexpr int32_t IR_GEN_INPUT_KIND = 29;
constexpr int32_t IR_GEN_INPUTS = 4;

class IrBuilder {
public:
    // Starts a shader in tc: SSA form with user lists, or register form. The body is one block after
    // the entry block; the exit block follows whatever is built.
    IrBuilder(IrTestCompiler& tc, bool ssa);

    // A move of input register n (every channel).
    IRInst* Input(int32_t n);
    // A literal load among the entry block's initial definitions (float or integer channels).
    IRInst* Literal(uint32_t x, uint32_t y, uint32_t z, uint32_t w, uint32_t type = SC_LIT_FLOAT);
    IRInst* Literal(uint32_t v, uint32_t type = SC_LIT_FLOAT) { return Literal(v, v, v, v, type); }
    // A load of constant register C number (no literal channels: each run gives its value) among
    // the entry block's initial definitions.
    IRInst* ConstantRegister(int32_t number);
    // A new instruction appended to the current block, reading the given sources in order (SSA form;
    // in register form, their destination registers). Destination: every channel of its own register.
    IRInst* Op(int32_t opcode, std::initializer_list<IRInst*> sources = {});
    // Source i reads def (its register in register form) with the swizzle and modifiers.
    void Source(IRInst* inst, int32_t i, IRInst* def, uint32_t swizzle, bool neg = false, bool abs = false);
    // Makes inst a partial write of mask whose other channels come from prev read through swizzle.
    void PartialWrite(IRInst* inst, uint32_t mask, IRInst* prev, uint32_t swizzle = 0x03020100u);
    // Register form: the destination becomes register R number (so later writes can overwrite it).
    void SetRegister(IRInst* inst, int32_t number);
    // An EXPORT_V of every channel of value to colour export `number`.
    IRInst* Export(IRInst* value, int32_t number);
    IRInst* Store(IRInst* value, IRInst* address, IRInst* memory);
    IRInst* Load(IRInst* memory, IRInst* address);
    // A phi at the top of block (the current block when null) reading first from predecessor 0 and
    // second from predecessor 1; a null second is set later with Source(phi, 2, ...).
    IRInst* Phi(IRInst* first, IRInst* second, Block* block = nullptr);

    // if (cond) { then } [else { else }]: the condition is an IR_CMP2 (kind 0-5) of a and b, or an
    // IR_CMP1D (kind 6, 7) of a when b is null. The current block becomes the then side.
    IfHeaderBlock* BeginIf(int32_t kind, IRInst* a, IRInst* b);
    void Else();   // the current block becomes the else side
    void EndIf();  // the current block becomes the footer
    // A counted loop (count read from an integer literal) or, with count < 0, a WHILE loop. The
    // current block becomes the body.
    LoopHeaderBlock* BeginLoop(int32_t count);
    void Break();     // ends the current block with a BREAK; what follows is unreachable until EndIf
    void Continue();  // likewise with a CONTINUE
    void EndLoop();   // the loop footer, then the post-loop footer becomes current
    // Links the current block to the exit block once the program is complete (again: nothing).
    void Finish();
    // A subroutine laid out after the exit block: the current block becomes its body until
    // EndSubroutine, which adds its SUBR_EXIT and returns to the main program where it stood.
    SubrEntryBlock* BeginSubroutine();
    void EndSubroutine();
    // A CALL_BLOCK of entry after the current block; the block after it becomes current.
    void Call(SubrEntryBlock* entry);

    CFG* cfg;
    Block* current;
    bool ssa;
    int32_t nextRegister = 1;

private:
    Block* NewBlock();
    void Place(Block* b);
    struct OpenIf {
        IfHeaderBlock* header;
        Block* thenEnd = nullptr;  // the then side's last block, once Else or EndIf closed it
        bool hasElse = false;
    };
    struct OpenLoop {
        LoopHeaderBlock* header;
    };
    IrTestCompiler& tc_;
    std::vector<OpenIf> ifs_;
    std::vector<OpenLoop> loops_;
    bool terminated_ = false;  // the current block ended with a break or continue
    SubrEntryBlock* subroutine_ = nullptr;  // the subroutine being built
    Block* mainCurrent_ = nullptr;          // where the main program goes on after it
    Block* lastSubrExit_ = nullptr;
    bool finished_ = false;
};

struct IrGenOptions {
    bool ssa = true;
    int32_t instructions = 24;  // roughly, outside the regions
    int32_t maxDepth = 2;       // nesting of ifs and loops
    bool loops = true;
    bool memory = true;
    bool kills = true;
    bool mix = true;  // MIX instructions (gone by the time registers are allocated)
    // Integer arithmetic and conversions; off, float results are never read as integer bits (which
    // turns a last-place or zero-sign difference into any value).
    bool integers = true;
    // Register form: a subroutine that reads and writes main-program registers, called unchanged,
    // after one of the registers it reads was overwritten, and once under an if; now and then it
    // calls a second subroutine that the main program calls too.
    bool subroutines = false;
    // Derivative-LOD texture fetches (FETCHTEXTUREMAP) among the instructions.
    bool fetches = false;
    // The denormal among the literal words; off for passes that round a sum step by step, whose
    // underflowing partial products differ from the product rounded once (and an exact compare
    // with zero then decides the other way).
    bool denormals = true;
    // Reads of the constant registers C0 and C1 (IR_GEN_CONSTANTS; each run gives their values) and
    // literals of 0.0, 1.0 and -1.0 among the values, for the passes that fold constant operands
    // into the instruction.
    bool constantRegisters = false;
};

constexpr int32_t IR_GEN_CONSTANTS = 2;

// A random program in tc from the seed; returns the flow graph.
CFG* scGenerate(IrTestCompiler& tc, uint32_t seed, const IrGenOptions& options = {});
// The same program built with b (in b's form; options.ssa is not read); finished.
void scGenerateInto(IrBuilder& b, uint32_t seed, const IrGenOptions& options = {});

// Register form as the flow graph's build leaves it: every operand of the kinds the generator names
// bound to its register object (numbers kept), the registers' definitions and uses listed, the
// global registers and the functions' entries found.
void scBindRegisters(CFG* cfg);
// After SSA destruction: every source names its definition's register and every phi source the
// phi's own register (where the edges' copies put the value), so that a register-mode run reads
// what the copies wrote.
void scNameSourcesByDefinition(CFG* cfg);

// The program's roots, as the build lists them: every instruction kept for what it does (flags
// 0x8, 0x10: exports, kills, conditions, loop instructions) and every store, in the fixed-register list.
void scListRoots(CFG* cfg);

// The table of special input values: +-0, +-1, 0.5, 2^+-20, +-FLT_MAX, a denormal, +-inf, NaN.
extern const uint32_t IR_GEN_SPECIAL_VALUES[13];
