// VertexAssemblerGen1: the Assembler of the first-generation older vertex unit.
//
// Lays the program out as a linear array of 128-bit instructions (VertexProgramLayout: filler words
// around flow points, loop and static-if records), encodes each issue group into one instruction
// (VertexInstructionEncoder; a math-unit operation may share the instruction of a vector one) and
// fills the shader's 40-byte output block. Only static flow exists on the unit: loops and the S
// variants of if regions; any other if region, and BREAK or CONTINUE, ends the compile with error 14.
// Assumes scheduled, register-allocated IR whose groups are runs joined by IRF_JOINED.
#pragma once

#include <cstdint>

#include "sc/emit/assembler.h"
#include "sc/emit/vertex_encoder.h"
#include "sc/emit/vertex_program_layout.h"

class GrowArray;
class Target;

// What the assembler asks of the compile: the vertex target's figures and the shader's output.
class VertexAsmHost {
public:
    virtual ~VertexAsmHost() = default;
    virtual uint32_t InstructionLimit() = 0;
    virtual int32_t TempRegisterCount() = 0;
    // The shader's output block of kVertexOutputBlockWords words (Compiler::AllocShaderOutput).
    virtual uint32_t* AllocOutputBlock(int32_t shaderIndex) = 0;
    // A copy the register allocator coalesced away (Target::RaCanCoalesce).
    virtual bool CanCoalesce(IRInst* inst) = 0;
    // Constant definitions go to the client's constant table (a real compile; not in unit tests).
    virtual bool CollectsConstants() = 0;
    // A register of class 0 taken for the assembler's own use (CFG::AllocRegInClass).
    virtual int32_t AllocTempRegister() = 0;
};

class VertexAssemblerGen1 : public Assembler {
public:
    // Made from the per-pass arena; the host outlives it.
    VertexAssemblerGen1(Compiler* compiler, VertexAsmHost* host);

    bool CheckStackDepth() override;
    void FinishProgram() override;
    void BeginShader(AssemblerDriver* driver, int32_t shaderIndex, Compiler* compiler) override;
    void BeginAssembly() override {}
    // The debug print is an empty routine: nothing is reported.
    void PrintStatistics() override {}
    uint32_t CodeSizeBytes() override { return layout_.Index() * 16; }
    void WriteProgram(uint32_t* outputSize, int32_t shaderIndex) override;

    bool VisitNode(Block* block) override;
    bool AssembleList(IRInstList* list, bool blockFlag) override;

    void VisitAlu(IRInst* inst, int32_t arg, Compiler* compiler) override;
    void VisitExport(IRInst* inst, int32_t arg, Compiler* compiler) override;
    void VisitMove(IRInst* inst, int32_t arg, Compiler* compiler) override { VisitAlu(inst, arg, compiler); }
    void VisitAddressLoad(IRInst* inst, int32_t arg, Compiler* compiler) override { VisitAlu(inst, arg, compiler); }
    // The unit has no kills or fetches of its own: nothing is emitted.
    void VisitScalarKill(IRInst*, int32_t, Compiler*) override {}
    void VisitKill(IRInst*, int32_t, Compiler*) override {}
    void VisitVertexFetch(IRInst*, int32_t, Compiler*) override {}
    void VisitTextureFetch(IRInst*, int32_t, Compiler*) override {}

    bool VisitLoopHeader(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitIfHeader(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitIfHeaderS(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitGuardedJump(Block* ifHeader, IRInstList* list, bool* continueFlag, AssemblerDriver* driver,
                          Compiler* compiler) override;
    bool VisitIfFooter(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitIfFooterS() override;
    bool VisitLoopFooter(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitPostLoopFooter(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitBreak(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitContinue(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitElse(Block* ifHeader, IRInstList* list, Compiler* compiler) override;
    void ReservedHook() override {}
    uintptr_t EmitIfJump(bool invert, int32_t conditionReg, int32_t zero) override;
    void EmitLoopStart(int32_t counterReg, bool repeat) override;
    void EmitLoopEnd(int32_t zero) override;
    void EmitCall(int32_t) override {}
    void EmitReturn() override {}

    // The program so far (for the driver's checks and for tests).
    const VertexProgramLayout& Layout() const { return layout_; }
    const uint32_t* Code() const { return code_; }
    const uint32_t* FlowTable() const { return flowTable_; }
    const uint32_t* OutputBlock() const { return output_; }

protected:
    VertexAsmHost* Host() { return host_; }
    // Ends the compile with the code (through the compiler's failure jump).
    void Fail(int32_t code);

private:
    // The group head to encode, with the pair flag set when a math-unit member shares the
    // instruction of a vector one; a member that cannot share leaves the group.
    IRInst* CheckPair(IRInst* head);
    // False when an optional export with no value ends the list.
    bool AssembleGroup(IRInstList* list, IRInst* head, IRInst** last);
    uint32_t* CurrentWords() { return code_ + layout_.Index() * 4; }

    VertexAsmHost* host_;
    VertexProgramLayout layout_;
    VertexInstructionEncoder encoder_{nullptr, nullptr, OpcodeTableView{nullptr, 0}, 0};
    uint32_t* code_ = nullptr;
    uint32_t codeCapacity_ = 0;
    VertexFlowRecord* records_ = nullptr;
    uint32_t* flowTable_ = nullptr;
    uint32_t* output_ = nullptr;
    GrowArray* ifStack_ = nullptr;
    GrowArray* loopStack_ = nullptr;
    bool paired_ = false;
};

// The vertex target's Assembler for a real compile (Target::CreateAssembler, slot 33): made from the
// per-pass arena with a host that reads the target and the compiler.
Assembler* scCreateVertexAssemblerGen1(Compiler* compiler, Target* target);
// The host both constructors give their assembler (per-pass arena).
VertexAsmHost* scNewCompilerVertexAsmHost(Compiler* compiler, Target* target);

// VertexAssemblerGen2: the second generation runs plain if regions and BREAK by predication. Each
// region's condition becomes a predicate-setting instruction in its header (the pushing form inside
// another region), its else side inverts the predicate and its footer pops it; every instruction
// carries the predicate condition of its nesting level. A loop with BREAK or CONTINUE sets the
// predicate (or saves it, inside a region) before its start, a BREAK clears it, a CONTINUE parks
// its lanes until the loop footer pops them back, and the post-loop footer restores the predicate.
// The if levels a CONTINUE leaves are counted on the assembler's own mode stack. Static ifs and
// loops keep the first generation's flow records; a region that only guards a BREAK is visited
// block by block.
class VertexAssemblerGen2 final : public VertexAssemblerGen1 {
public:
    VertexAssemblerGen2(Compiler* compiler, VertexAsmHost* host) : VertexAssemblerGen1(compiler, host) {}

    void BeginShader(AssemblerDriver* driver, int32_t shaderIndex, Compiler* compiler) override;
    void BeginAssembly() override;
    bool VisitNode(Block* block) override;
    bool VisitIfHeader(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitGuardedJump(Block*, IRInstList*, bool*, AssemblerDriver*, Compiler*) override { return false; }
    bool VisitIfFooter(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitElse(Block* ifHeader, IRInstList* list, Compiler* compiler) override;
    bool VisitLoopHeader(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitLoopFooter(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitPostLoopFooter(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitBreak(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitContinue(Block* block, IRInstList* list, Compiler* compiler) override;

    // The predicate condition instructions of the current level take (0 none, 3, 2 inverted).
    int32_t PredicateMode() const;

private:
    IRInst* PredicateRegister();
    // A new instruction writing the predicate register's w, reading it through wwww as source 1.
    IRInst* PredicateUpdate(int32_t opcode);
    // A new instruction with a fixed destination register (no channel written for mask none).
    IRInst* NewFixed(int32_t opcode, int32_t reg, uint32_t mask);
    // An inline literal of one value in every channel.
    IRInst* InlineLiteral(uint32_t bits);

    GrowArray* modes_ = nullptr;
    GrowArray* saved_ = nullptr;  // the moves that saved the predicate at loop starts
    GrowArray* loopDepths_ = nullptr;  // the mode stack's depth inside each open loop with CONTINUE
    IRInst* predicate_ = nullptr;
    int32_t scratch_ = -1;
    int32_t saveRegister_ = -1;   // the fourth to seventh saved predicates' register
};

Assembler* scCreateVertexAssemblerGen2(Compiler* compiler, Target* target);
