// Assembler: the emitter interface of one shader unit.
//
// An Assembler turns a finished flow graph into machine words without walking it itself: the
// code-generation driver visits it block by block (Block::EmitTo calls the block visits) and
// instruction by instruction (OpcodeDescriptor::Accept calls the instruction visits by descriptor
// kind). The virtual operations keep this order in every subclass. One Assembler is made per shader
// and attempt, as an arena object of the per-pass arena; deleting it hands its block back there.
#pragma once

#include <cstdint>

#include "sc/support/arena.h"

class AssemblerDriver;
class Block;
class Compiler;
class IRInst;
class IRInstList;

class Assembler : public ArenaObject {
public:
    virtual ~Assembler() = default;

    // True when the emitted program exceeds the unit's limits; changes no state.
    virtual bool CheckStackDepth() = 0;
    // Completes the program and its totals in the shader's output block; once, after the last block.
    virtual void FinishProgram() = 0;
    virtual void BeginShader(AssemblerDriver* driver, int32_t shaderIndex, Compiler* compiler) = 0;
    virtual void BeginAssembly() = 0;
    virtual void PrintStatistics() = 0;
    virtual uint32_t CodeSizeBytes() = 0;
    // Runs only after every check passed; an Assembler that knows its size only at the end stores it,
    // in 32-bit words, through outputSize.
    virtual void WriteProgram(uint32_t* outputSize, int32_t shaderIndex) = 0;

    // Instruction visits: (instruction, the argument AssembleList gave Accept, compiler).
    virtual void VisitLoad(IRInst*, int32_t, Compiler*) {}     // kind 41
    virtual void VisitLoadC(IRInst*, int32_t, Compiler*) {}    // kind 43
    virtual void VisitFence(IRInst*, int32_t, Compiler*) {}    // kind 50
    virtual void VisitDsLoad(IRInst*, int32_t, Compiler*) {}   // kind 48
    virtual void VisitDsStore(IRInst*, int32_t, Compiler*) {}  // kind 49
    virtual void VisitStore(IRInst*, int32_t, Compiler*) {}    // kind 39
    virtual void VisitStoreB(IRInst*, int32_t, Compiler*) {}   // kind 40
    virtual void VisitLoadB(IRInst*, int32_t, Compiler*) {}    // kind 42
    // Kinds 51-54, the local-memory reads, writes and atomics: no unit encodes them, so a program
    // holding one ends its compile rather than run without the access.
    virtual void VisitLocalMemoryAccess(IRInst* inst, int32_t arg, Compiler* compiler);

    // Emits one block; implementations call Block::EmitTo with the driver.
    virtual bool VisitNode(Block* block) = 0;
    // Assembles a block's instructions (blockFlag: block flag 0x4000).
    virtual bool AssembleList(IRInstList* list, bool blockFlag) = 0;

    virtual void VisitAlu(IRInst* inst, int32_t arg, Compiler* compiler) = 0;  // kinds 9, 13, 15-17, 19, 22
    virtual void VisitExport(IRInst* inst, int32_t arg, Compiler* compiler) = 0;    // kind 18
    virtual void VisitExportRing(IRInst*, int32_t, Compiler*) {}                     // kind 14
    virtual void VisitMove(IRInst* inst, int32_t arg, Compiler* compiler) = 0;      // kind 21
    virtual void VisitAddressLoad(IRInst* inst, int32_t arg, Compiler* compiler) = 0;  // kind 6
    virtual void VisitScalarKill(IRInst* inst, int32_t arg, Compiler* compiler) = 0;   // kind 7
    virtual void VisitKill(IRInst* inst, int32_t arg, Compiler* compiler) = 0;         // kind 11
    virtual void VisitVertexFetch(IRInst* inst, int32_t arg, Compiler* compiler) = 0;  // kind 38
    virtual void VisitTextureFetch(IRInst* inst, int32_t arg, Compiler* compiler) = 0; // kinds 20, 36, 37

    // Block visits: (block, the block's instruction list, compiler); they emit the structured flow
    // control of the block kind and the block's own instructions.
    virtual bool VisitLoopHeader(Block* block, IRInstList* list, Compiler* compiler) = 0;
    virtual bool VisitIfHeader(Block* block, IRInstList* list, Compiler* compiler) = 0;
    // Base form: assembles the list, then emits the if jump on the register assigned to the
    // condition's source 1 (inverted unless the condition is a not-equal test) and pushes its
    // handle on the driver's if stack.
    virtual bool VisitIfHeaderS(Block* block, IRInstList* list, Compiler* compiler);
    // True when it emitted the whole if region that guards a BREAK or CONTINUE.
    virtual bool VisitGuardedJump(Block* ifHeader, IRInstList* list, bool* continueFlag, AssemblerDriver* driver,
                                  Compiler* compiler) = 0;
    virtual bool VisitIfFooter(Block* block, IRInstList* list, Compiler* compiler) = 0;
    // Called before AssembleList for an IF_FOOTER_S block.
    virtual bool VisitIfFooterS() = 0;
    virtual bool VisitLoopFooter(Block* block, IRInstList* list, Compiler* compiler) = 0;
    virtual bool VisitPostLoopFooter(Block* block, IRInstList* list, Compiler* compiler) = 0;
    virtual bool VisitBreak(Block* block, IRInstList* list, Compiler* compiler) = 0;
    virtual bool VisitContinue(Block* block, IRInstList* list, Compiler* compiler) = 0;
    virtual bool VisitBarrier(Block*, IRInstList*, Compiler*) { return false; }
    virtual bool VisitCallBlock(Block*, IRInstList*, Compiler*) { return false; }
    virtual bool VisitSubrEntry(Block*, IRInstList*, Compiler*) { return false; }
    virtual bool VisitSubrExit(Block*, IRInstList*, Compiler*) { return false; }

    // Records the constant registers the instruction writes in the current stage's constant-usage
    // sets: float for kinds C and K, integer for I and KI, boolean for B; other kinds nothing.
    virtual void RecordConstWrites(IRInst* inst);
    // The 32-bit value stored in the client's constant table for a literal channel pair
    // {kind word, value word}; the base keeps the float as it is.
    virtual uint32_t EncodeLiteralFloat(const uint32_t* pair) { return pair[1]; }
    virtual bool VisitElse(Block* ifHeader, IRInstList* list, Compiler* compiler) = 0;
    virtual void ReservedHook() = 0;
    // Returns a handle of the emitted jump, pushed on the driver's if stack.
    virtual uintptr_t EmitIfJump(bool invert, int32_t conditionReg, int32_t zero) = 0;
    virtual void EmitLoopStart(int32_t counterReg, bool repeat) = 0;
    virtual void EmitLoopEnd(int32_t zero) = 0;
    // target: the position the CALL_BLOCK holds for its subroutine.
    virtual void EmitCall(int32_t target) = 0;
    virtual void EmitReturn() = 0;

protected:
    // Set by BeginShader; the base forms of VisitIfHeaderS and RecordConstWrites read them.
    Compiler* compiler_ = nullptr;
    AssemblerDriver* driver_ = nullptr;
};
