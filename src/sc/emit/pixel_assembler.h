// PixelAssembler: the Assembler of the older pixel unit. A pixel program becomes the records of the
// unit's output block: input records for the interpolated inputs, texture records, and ALU records
// in which one instruction drives a colour (x, y, z) half and an alpha (w) half reading up to three
// slots of each bank. PixelAssemblerGen1 is the first generation, which has no flow control.
// Assumes scheduled, register-allocated IR whose groups are runs joined by IRF_JOINED.
#pragma once

#include <cstdint>

#include "sc/emit/assembler.h"
#include "sc/emit/pixel_records.h"
#include "sc/target/pixel_source_slots.h"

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
    // An interpolant read through x y w w is a projected read: its bit in the trailer.
    void NoteProjectedRead(const IRInst* def);
    void NoteTextureStage(int32_t stage) { highestStage_ = stage > highestStage_ ? stage : highestStage_; }
    PixelAsmHost* Host() { return host_; }
    PixelRecordStream stream_;
    uint8_t* block_ = nullptr;

private:
    bool AssembleGroup(IRInst* head, IRInst** last);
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
    bool ReadPresub(IRInst* inst, int32_t i, IRInst* p, const bool halves[2], PixelHalf half[2], uint32_t mask[2],
                    int32_t values[2][3], bool* neg);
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

class Target;

// The host of a real compile: the compiler's pixel target, its flow graph and the shader's output
// block (from the per-pass arena, like the Assembler).
PixelAsmHost* scNewCompilerPixelAsmHost(Compiler* compiler, Target* target);
// The first generation's Assembler over that host (per-pass arena).
Assembler* scCreatePixelAssemblerGen1(Compiler* compiler, Target* target);
