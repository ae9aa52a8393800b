// IRContext: what the internal representation needs of the compiler that owns it.
//
// Instructions, blocks and the flow graph take the Compiler as their spec'd argument but reach it
// only through this interface: arenas, id counters, the current flow graph, the opcode descriptors,
// options and the few target answers that instruction set-up depends on. The Compiler implements it
// (as its first base class, so that a Compiler pointer is an IRContext pointer); tests implement it
// with a fake compiler. scIRContext is the one place that turns the one into the other.
#pragma once

#include <cstdint>

#include "sc/ir/opcode_table.h"

class Arena;
class CFG;
class Compiler;
class IRInst;
struct CompileRequest;
class OpcodeDescriptor;
class Target;

// The compiler's per-shader counters that register objects number themselves from.
enum IrCounter : int32_t {
    IRC_TEMP_REG,     // hardware numbers of temporaries; restarts at 1
    IRC_CONSTANT,     // constant registers made
    IRC_REGISTER_ID,  // register ids
    IRC_CLI,          // index registers, one counter per family
    IRC_VLI,
    IRC_OLI,
    IRC_TRI,
    IRC_BUFFER_INDEX,  // buffer-index registers (CBI, TBI, SBI) of the IL translation
    IRC_COUNT,
};

struct RetryState;
struct ProgramUsageInfo;

class IRContext {
public:
    // The per-shader arena (instructions, blocks, registers) and the per-pass arena (user lists,
    // value records, scratch).
    virtual Arena* IrShaderArena() = 0;
    virtual Arena* IrPassArena() = 0;
    // The next instruction id (the counter rises by one); ids start at 0 per shader.
    virtual int32_t IrNextInstructionId() = 0;
    // The next block id (the counter rises by one).
    virtual int32_t IrNextBlockId() = 0;
    // The flow graph of the shader being compiled; null before one exists. A plain read, as it is
    // asked for on every operand change.
    CFG* IrCurrentCFG() const { return currentCfg_; }
    // The compiler's descriptor of an IR opcode.
    virtual OpcodeDescriptor* IrDescriptor(int32_t opcode) = 0;
    // The current target's opcode table and row count (its slots 127 and 20). Asked for nearly
    // every instruction, so it is a plain read of a view the implementation keeps current.
    OpcodeTableView IrOpcodeTable() const { return opcodeRows_; }
    // The option is set and the current target allows it.
    virtual bool IrIsOptionOn(uint32_t n) = 0;
    virtual bool IrKeepSourceModifiers() = 0;

    // Target answers read while instructions are set up.
    // The unit feature word of the current target.
    virtual uint32_t IrTargetFlags() = 0;
    // Target operation 74: LIT_V is a one-source opcode on this unit.
    virtual bool IrTargetLitIsUnary() = 0;
    // Target operation 141: LOAD reads through the constant cache.
    virtual bool IrTargetLoadUsesConstCache() = 0;
    // Target operation 65: a fetch of no declared resource reads w of its coordinates too.
    virtual bool IrTargetFetchReadsW() = 0;
    // Target operation 100: source i of inst may read def with those modifiers.
    virtual bool IrTargetAcceptsSource(IRInst* inst, int32_t i, IRInst* def, bool abs, bool neg) = 0;
    // The KI register number kept for WHILE loops; taken from the target (its operation 122 with
    // kind 14, type 3, -1, 0) on first use and kept by the compiler.
    virtual int32_t IrWhileLoopConstNumber() = 0;
    // Target operation 78: the argument of SIN and COS as the unit's trig operations read it.
    virtual float IrTargetScaleTrigArgument(float x) { return x; }
    // Target operations 44 and 47: the unit has a saturate output modifier / an ABS source modifier.
    virtual bool IrTargetHasSaturate() { return true; }
    virtual bool IrTargetHasAbs() { return true; }
    // Target operation 45: the unit has a hardware instruction for the IR opcode.
    virtual bool IrTargetHasHardwareOpcode(int32_t) { return false; }
    // Target operation 86: the output shift v can be encoded on inst.
    virtual bool IrTargetOutputShiftInRange(int32_t v, IRInst*) { return v >= -3 && v <= 3; }
    // A definition folds into its reader while its source count plus the MIX instructions made so
    // far stays below this.
    virtual int32_t IrFoldLimit() { return 0x7fffffff; }
    // Raises the merge count of the shader record of the vertex side or the other side.
    virtual void IrCountMerge(bool vertexSide) { (void)vertexSide; }
    // A same-opcode chain at least this deep is balanced (the compiler's chain balance depth).
    virtual int32_t IrChainBalanceDepth() { return 4; }

    // What register objects and the flow graph's build read of their compiler.
    // The target of the current stage; never null while a flow graph is built.
    virtual Target* IrTarget() = 0;
    // Ends the compile attempt with an internal error code; never returns.
    [[noreturn]] virtual void IrFail(int32_t code) = 0;
    // The counter's value, then raises it by one.
    virtual int32_t IrTakeCounter(IrCounter counter) = 0;
    // Clears the register-id and constant counters and restarts the temporary counter at 1.
    virtual void IrResetRegisterCounters() = 0;
    // The next number of the downward temporary counter (-1, -2, ...).
    virtual int32_t IrNextTempNumber() = 0;
    // Instructions made so far in this shader.
    virtual int32_t IrInstructionCount() = 0;
    // The client's request for the vertex side (vertex and geometry) or the other side; null outside
    // a compile.
    virtual const CompileRequest* IrClientRequest(bool vertexSide) {
        (void)vertexSide;
        return nullptr;
    }
    // The attempt spills inputs to scratch memory (retry mode E): placements may pass the
    // temporary register file.
    virtual bool IrSpillsInputs() { return false; }
    // Exports beyond which the export marker stays at the top of the exit block (a target word).
    virtual int32_t IrExportHoistLimit() { return 0x7fffffff; }
    // Rows one merged store may write at most (the compiler's 35th limit word).
    virtual int32_t IrStoreRowLimit() { return 4; }
    // The attempt may place indexed temporary arrays in registers (retry mode G).
    virtual bool IrPromotesArrays() { return false; }
    // The compile handle holds different requests for the vertex and the geometry stage.
    virtual bool IrSeparateStageRequests() { return false; }
    // Constant propagation makes a folded instruction a move of a new literal (true), or records the
    // results in the instruction's folded-constant fields.
    virtual bool IrFoldsToLiterals() { return true; }
    // The usage record the targets' recording slots fill for the client (the compiler's, while it
    // compiles for a client handle); null where there is none, as in tests of single passes.
    virtual ProgramUsageInfo* IrRecordedUsage() { return nullptr; }
    // The compiler's retry state (attempt count, unrolling budget, largest unrolled size); null
    // where there is none (tests of single passes).
    virtual RetryState* IrRetryState() { return nullptr; }
    // Updates the retry state for an attempt whose code was generated; true when it asks for
    // another attempt all the same.
    virtual bool IrRetryAfterSuccess() { return false; }
    // The compiler's mode word is m.
    virtual bool IrModeIs(int32_t m) {
        (void)m;
        return false;
    }
    // A step this build does not contain was met (an emitter reached something it cannot encode):
    // the attempt counts as not run instead of reporting its code.
    virtual void IrNoteMissingStep(const char* step) { (void)step; }

protected:
    ~IRContext() = default;

    // The implementation sets it whenever its current target changes.
    OpcodeTableView opcodeRows_{nullptr, 0};
    // The implementation's current flow graph.
    CFG* currentCfg_ = nullptr;
};

inline IRContext* scIRContext(Compiler* compiler) { return reinterpret_cast<IRContext*>(compiler); }
inline Compiler* scAsCompiler(IRContext* context) { return reinterpret_cast<Compiler*>(context); }
