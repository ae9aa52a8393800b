// PixelAssembler: the Assembler of the older pixel unit. A pixel program becomes the records of the
// unit's output block: input records for the interpolated inputs, texture records, and ALU records
// in which one instruction drives a colour (x, y, z) half and an alpha (w) half reading up to three
// slots of each bank. PixelAssemblerGen1 is the first generation, which has no flow control.
// Assumes scheduled, register-allocated IR whose groups are runs joined by IRF_JOINED.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "sc/ir/ir_inst.h"
#include "sc/emit/assembler.h"
#include "sc/emit/pixel_records.h"
#include "sc/target/pixel_source_slots.h"

// How one argument of an instruction reaches one half of its ALU record.
struct PixelArgRead {
    enum Kind : uint8_t { NONE, SLOT, OTHER_BANK, LITERAL, PRESUB };
    uint8_t kind = NONE;
    uint8_t slot = 0;           // SLOT, OTHER_BANK: the slot (of the other bank for OTHER_BANK)
    uint32_t swizzle = 0;       // the read's swizzle
    const IRInst* literal = nullptr;  // LITERAL: the inline literal's load
};

// One instruction's record plan: the halves it drives and how each argument reaches them.
struct PixelAluPlan {
    bool use[2];           // colour, alpha
    int32_t rowOpcode[2];  // the row each half takes its form from
    int32_t hwOpcode[2];   // its hardware opcode (-1: the row's form)
    bool scalarAddend;     // the third argument is a scalar added to the dot product
    bool dp3Add;           // IR_DP3ADD: the alpha half's third argument reads 1.0
    int32_t arguments;     // sources read (at most 3)
    uint8_t modifier[3];   // bit 0 NEG, bit 1 ABS
    PixelArgRead read[2][3];
};

// What the assembler asks of the compile.
class PixelAsmHost {
public:
    virtual ~PixelAsmHost() = default;
    virtual uint32_t InstructionLimit() = 0;
    // The shader's output block of kPixelBlockBytes bytes.
    virtual uint8_t* AllocOutputBlock(int32_t shaderIndex) = 0;
    // A copy the register allocator coalesced away (Target::RaCanCoalesce).
    virtual bool CanCoalesce(IRInst* inst) = 0;
    // The texture dimension of a stage (1, 2 or 3; other: none).
    virtual uint32_t TextureDimension(uint32_t stage) = 0;
    // Free general registers (class 0) left after allocation.
    virtual uint32_t FreeTemporaries() = 0;
    // The word of the stage's shader record that the trailer carries.
    virtual uint32_t StageRecordWord() = 0;
    // Literal constants and constant reads go to the compile's result record (a compile has one).
    virtual bool CollectsConstants() { return false; }
    // The second generation's short float of a value (its 3-bit code and scale); false when it
    // has none.
    virtual bool EncodeShortFloat(uint32_t, int32_t*, int32_t*) { return false; }
};

class PixelAssembler : public Assembler {
public:
    PixelAssembler(Compiler* compiler, PixelAsmHost* host);

    bool CheckStackDepth() override;
    void BeginShader(AssemblerDriver* driver, int32_t shaderIndex, Compiler* compiler) override;
    void BeginAssembly() override {}
    void PrintStatistics() override {}
    uint32_t CodeSizeBytes() override { return 1; }
    void WriteProgram(uint32_t* outputSize, int32_t) override;

    bool VisitNode(Block* block) override;
    bool AssembleList(IRInstList* list, bool blockFlag) override;
    void VisitAlu(IRInst* inst, int32_t arg, Compiler* compiler) override;
    void VisitExport(IRInst* inst, int32_t arg, Compiler* compiler) override;
    void VisitMove(IRInst* inst, int32_t arg, Compiler* compiler) override { VisitAlu(inst, arg, compiler); }
    void VisitAddressLoad(IRInst*, int32_t, Compiler*) override {}
    void VisitScalarKill(IRInst*, int32_t, Compiler*) override {}
    void VisitKill(IRInst*, int32_t, Compiler*) override {}
    void VisitVertexFetch(IRInst*, int32_t, Compiler*) override {}

    const uint8_t* OutputBlock() const { return block_; }
    // The highest texture stage or texture coordinate used, + 1 (0: none).
    uint32_t TextureStages() const;
    uint32_t HighestConstant() const { return highestConstant_; }

protected:
    void Fail(int32_t code);
    // Error 14: the unit has no encoding for what is being visited.
    bool Unencodable();
    // The hardware opcode of an IR opcode's row (-1: none); a generation may replace some.
    virtual int32_t HardwareOpcode(int32_t op);
    // A fresh ALU record for the group's first ALU member.
    virtual void StartAlu();
    // 1 or 2.
    virtual int32_t Generation() const { return 1; }
    // The predicate an ALU member runs under, written into the current record (the first
    // generation has none).
    virtual void NotePredicate(IRInst*) {}
    // After an ALU member of an ANY block (the first generation marks nothing).
    virtual void AfterAnyBlockInstruction() {}
    // The record that closes a group (the first generation marks nothing).
    virtual void CloseGroup() {}
    // The slot value of a literal the group gives a slot (the second generation's short floats);
    // false when the literal takes none.
    virtual bool PlaceLiteral(const IRInst*, int32_t*) { return false; }
    // An output of kind MEM written by the halves the record uses; the first generation writes
    // it as any output of its number.
    virtual void MemoryOutput(IRInst* inst, uint8_t* record, bool colour, bool alpha, uint32_t written);
    bool inAnyBlock_ = false;
    // The argument selects, modifiers and opcode forms of the halves the plan uses; false after a
    // failure.
    virtual bool EncodeHalves(IRInst* inst, PixelAluPlan* plan) = 0;
    // An interpolant read through x y w w is a projected read: its bit in the trailer.
    void NoteProjectedRead(const IRInst* def);
    // A LOAD or STORE of an indexed temporary becomes a MOV_V from or into the temporary's
    // register. False when the compile has ended.
    bool PrepareIndexedTemp(IRInst* inst);
    // The first temporary of the array a LOAD or STORE accesses, counted from the first array's:
    // the arrays lie one after another in the order of their numbers, each taking as many
    // temporaries as it has rows. The array is the memory register the STORE writes or the LOAD
    // reads (source 1); a store already made a move is found in storeArrayFirst_.
    int32_t IndexedArrayFirstTemp(const CFG* cfg, const IRInst* access) const;
    std::unordered_map<const IRInst*, int32_t> storeArrayFirst_;
    // The register field of an indexed temporary read or written through the loop counter (a TRI
    // index): the register of the element the index names at counter 0, in the array whose first
    // temporary is arrayFirst temporaries past the first array's; -1 when there is none.
    int32_t LoopRelativeTempRegister(const IRInst* index, int32_t arrayFirst = 0);
    // The register field of an input read through the loop counter (a VLI index): the index's
    // input number past the range ahead of the inputs; -1 when the inputs of the indexed range do
    // not sit in consecutive registers from that field.
    int32_t LoopRelativeInputRegister(const IRInst* index);
    void NoteTextureStage(int32_t stage) { highestStage_ = stage > highestStage_ ? stage : highestStage_; }
    int32_t HighestStage() const { return highestStage_; }
    PixelAsmHost* Host() { return host_; }
    PixelRecordStream stream_;
    uint8_t* block_ = nullptr;

    // blockFlag: the block's flag 0x4000, cleared by the first record that takes the mark.
    bool AssembleGroup(IRInst* head, IRInst** last, bool* blockFlag = nullptr);
    int32_t ShaderOption(uint32_t n);

private:
    void VisitInput(IRInst* load);
    // A derivative or presubtract of m reads what the previous group computes, too late to be
    // forwarded.
    bool ReadsPreviousResult(IRInst* m) const;
    bool IsPreviousMember(const IRInst* def) const;
    // The slot of the half (bank 0 colour, 1 alpha) that holds value; -1 none.
    int32_t FindSlot(int32_t bank, const IRInst* value) const;
    // Source i of inst reads presubtract p: its inputs into slots 0 and 1, the half's presubtract
    // operation and the argument selects. neg: the source's negate, toggled when the inputs sit
    // the other way round for a subtract. False after a failure.
    bool ReadPresub(IRInst* inst, int32_t i, IRInst* p, PixelAluPlan* plan, uint32_t mask[2], int32_t values[2][3],
                    bool* neg);
    // The record's source value of a definition; false when it takes no slot (an inline literal).
    bool SourceValue(IRInst* def, int32_t* value);

    PixelAsmHost* host_;
    SourceSlotAssignment slots_{};
    uint32_t highestConstant_ = 0;
    int32_t highestStage_ = -1;
    int32_t highestTexcoord_ = -1;
    // The first two members of the previous group.
    IRInst* previous_[2] = {nullptr, nullptr};
    bool havePrevious_ = false;
};

class PixelAssemblerGen1 final : public PixelAssembler {
public:
    PixelAssemblerGen1(Compiler* compiler, PixelAsmHost* host) : PixelAssembler(compiler, host) {}

    void FinishProgram() override;
    void VisitTextureFetch(IRInst* inst, int32_t arg, Compiler* compiler) override;
    bool EncodeHalves(IRInst* inst, PixelAluPlan* plan) override;
    // Literal floats reach the constant table as the unit's 24-bit floats.
    uint32_t EncodeLiteralFloat(const uint32_t* pair) override {
        return pair[0] == SC_LIT_FLOAT ? scPixelFloatToFp24(pair[1]) : pair[1];
    }

    // No flow control on the first generation: a loop, branch, guarded jump or call still present
    // at assembly cannot be encoded, and emitting the blocks' code without it would run the wrong
    // work; each ends the compile with error 14. Footers follow a header that already failed.
    bool VisitLoopHeader(Block*, IRInstList*, Compiler*) override { return Unencodable(); }
    bool VisitIfHeader(Block*, IRInstList*, Compiler*) override { return Unencodable(); }
    bool VisitIfHeaderS(Block*, IRInstList*, Compiler*) override { return Unencodable(); }
    bool VisitGuardedJump(Block*, IRInstList*, bool*, AssemblerDriver*, Compiler*) override {
        Unencodable();
        return true;
    }
    bool VisitIfFooter(Block*, IRInstList*, Compiler*) override { return true; }
    bool VisitIfFooterS() override { return true; }
    bool VisitLoopFooter(Block*, IRInstList*, Compiler*) override { return true; }
    bool VisitPostLoopFooter(Block*, IRInstList*, Compiler*) override { return true; }
    bool VisitBreak(Block*, IRInstList*, Compiler*) override { return Unencodable(); }
    bool VisitContinue(Block*, IRInstList*, Compiler*) override { return Unencodable(); }
    bool VisitCallBlock(Block*, IRInstList*, Compiler*) override { return Unencodable(); }
    bool VisitElse(Block*, IRInstList*, Compiler*) override { return true; }
    void ReservedHook() override {}
    uintptr_t EmitIfJump(bool, int32_t, int32_t) override { return 0; }
    void EmitLoopStart(int32_t, bool) override {}
    void EmitLoopEnd(int32_t) override {}
    void EmitCall(int32_t) override {}
    void EmitReturn() override {}
};

// The second generation: free per-argument swizzles, predication, texture records and flow control
// records.
class PixelAssemblerGen2 final : public PixelAssembler {
public:
    PixelAssemblerGen2(Compiler* compiler, PixelAsmHost* host) : PixelAssembler(compiler, host) {}

    void BeginShader(AssemblerDriver* driver, int32_t shaderIndex, Compiler* compiler) override;
    void FinishProgram() override;
    // The second generation's texture record; gradient fetches are not laid out yet (error 14).
    void VisitTextureFetch(IRInst* inst, int32_t arg, Compiler* compiler) override;
    bool EncodeHalves(IRInst* inst, PixelAluPlan* plan) override;
    int32_t HardwareOpcode(int32_t op) override;
    int32_t Generation() const override { return 2; }
    void NotePredicate(IRInst* inst) override;
    void AfterAnyBlockInstruction() override { scPixelSet(stream_.Current(), PixelField::AluAny, 1); }
    // The mark bit is byte 4 of ALU, texture and flow records alike.
    void CloseGroup() override { scPixelSet(stream_.Current(), PixelField::AluMark, 1); }
    void MemoryOutput(IRInst* inst, uint8_t* record, bool colour, bool alpha, uint32_t written) override;
    bool PlaceLiteral(const IRInst* def, int32_t* value) override;

    // Static ifs on a boolean register, dynamic ifs on the predicate a compare sets, loops with
    // their BREAK and CONTINUE records, and subroutine calls and returns (pixel_assembler_gen2_flow.cpp).
    bool VisitIfHeader(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitIfHeaderS(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitElse(Block* ifHeader, IRInstList* list, Compiler* compiler) override;
    bool VisitIfFooter(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitIfFooterS() override;
    uintptr_t EmitIfJump(bool invert, int32_t conditionReg, int32_t) override;

    bool VisitLoopHeader(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitGuardedJump(Block* ifHeader, IRInstList* list, bool* isContinue, AssemblerDriver* driver,
                          Compiler* compiler) override;
    bool VisitLoopFooter(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitPostLoopFooter(Block*, IRInstList* list, Compiler*) override { return AssembleList(list, false); }
    bool VisitBreak(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitContinue(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitCallBlock(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitSubrEntry(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitSubrExit(Block* block, IRInstList* list, Compiler* compiler) override;
    void ReservedHook() override {}
    void EmitLoopStart(int32_t, bool) override {}
    void EmitLoopEnd(int32_t) override {}
    void EmitCall(int32_t target) override;
    void EmitReturn() override;

    static constexpr int32_t kMaxIfDepth = 1025;
    static constexpr int32_t kMaxCalls = 256;

private:
    // A flow-control record (kind 5) at the current index.
    uint8_t* FlowRecord();
    // The position of record index: counted from the first instruction record.
    int32_t Position(uint32_t index) const;
    void PushIf(uint32_t index);
    uint32_t PopIf();
    // The compare that sets the predicate for an if or guarded jump on condition c; mark: the
    // record gets the mark bit.
    void EmitCompare(IRInst* c, Block* block, bool mark);
    // A BREAK (opcode 5, 6 out of a REP loop) or CONTINUE (7) record of the innermost loop, on the
    // predicate when predicated; pushed on the loop stack.
    void EmitLoopExit(bool isContinue, bool predicated, const IRInst* condition, bool mark);
    void PushLoop(uint32_t index);

    uint32_t ifStack_[kMaxIfDepth] = {};
    int32_t ifTop_ = 0;
    uint32_t jumpAtDepth_[kMaxIfDepth] = {};  // the jump each dynamic-if depth closed last
    int32_t dynamicDepth_ = 0;
    int32_t mergedPops_ = 0;
    int32_t lastClosedJump_ = -1;  // the jump of the dynamic if that closed last
    int32_t staticFooterPosition_ = -1;
    // Open loops: their start, BREAK and CONTINUE records, and per loop the dynamic-if depth at
    // its start (a BREAK pops the levels opened since) and whether it is a REP loop.
    uint32_t loopStack_[kMaxIfDepth] = {};
    int32_t loopTop_ = 0;
    int32_t loopDepth_[kMaxIfDepth] = {};
    bool loopRep_[kMaxIfDepth] = {};
    int32_t loops_ = 0;
    // Calls written (their block and record) and subroutine entries met (their block and position).
    const Block* callBlock_[kMaxCalls] = {};
    uint32_t callRecord_[kMaxCalls] = {};
    int32_t calls_ = 0;
    const Block* entryBlock_[kMaxCalls] = {};
    int32_t entryPosition_[kMaxCalls] = {};
    int32_t entries_ = 0;
};

class Target;
class PixelTargetGen2;

// The host of a real compile: the compiler's pixel target, its flow graph and the shader's output
// block (from the per-pass arena, like the Assembler). shortFloats: the second-generation target
// whose short floats the host encodes (null: none).
PixelAsmHost* scNewCompilerPixelAsmHost(Compiler* compiler, Target* target, const PixelTargetGen2* shortFloats = nullptr);
// The first generation's Assembler over that host (per-pass arena).
Assembler* scCreatePixelAssemblerGen1(Compiler* compiler, Target* target);
// The second generation's Assembler over the compile's host (per-pass arena).
Assembler* scCreatePixelAssemblerGen2(Compiler* compiler, PixelTargetGen2* target);
