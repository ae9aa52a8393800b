// RecordingAssembler: an Assembler that writes down the driver's calls instead of emitting code.
//
// VisitIfHeaderS is the base form, so its jump shows as "EmitIfJump <invert> r<register>".
// Each call adds one line to the shared log ("VisitNode b3", "VisitIfHeader b2", "WriteProgram 0");
// blocks are named by the test (names) or by their kind. VisitNode dispatches through
// Block::EmitTo, so the block visits show as well. The answers of CheckStackDepth and
// VisitGuardedJump and the size WriteProgram stores are the test's. Made in the per-pass arena
// (the driver deletes it), with a log the test owns.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sc/emit/assembler.h"

struct RecordingLog {
    std::vector<std::string> lines;
    std::map<const Block*, std::string> names;
    bool stackOverflow = false;
    bool acceptsGuardedJumps = false;
    uint32_t programSize = 0;
    // Added to the driver's counters when the program is finished, as an emitter's would be.
    int32_t counters[7] = {};
    // Set while a call runs, so a test can raise the driver's counters from a visit.
    AssemblerDriver* driver = nullptr;
    // Lines of the log that start with prefix.
    std::vector<std::string> Matching(const std::string& prefix) const;
};

class RecordingAssembler final : public Assembler {
public:
    explicit RecordingAssembler(RecordingLog* log) : log_(log) {}
    // A new one in the compiler's per-pass arena.
    static RecordingAssembler* New(Compiler* compiler, RecordingLog* log);

    bool CheckStackDepth() override;
    void FinishProgram() override;
    void BeginShader(AssemblerDriver* driver, int32_t shaderIndex, Compiler* compiler) override;
    void BeginAssembly() override { Note("BeginAssembly"); }
    void PrintStatistics() override { Note("PrintStatistics"); }
    uint32_t CodeSizeBytes() override { return log_->programSize * 4; }
    void WriteProgram(uint32_t* outputSize, int32_t shaderIndex) override;

    bool VisitNode(Block* block) override;
    bool AssembleList(IRInstList* list, bool blockFlag) override;

    void VisitAlu(IRInst*, int32_t, Compiler*) override {}
    void VisitExport(IRInst*, int32_t, Compiler*) override {}
    void VisitMove(IRInst*, int32_t, Compiler*) override {}
    void VisitAddressLoad(IRInst*, int32_t, Compiler*) override {}
    void VisitScalarKill(IRInst*, int32_t, Compiler*) override {}
    void VisitKill(IRInst*, int32_t, Compiler*) override {}
    void VisitVertexFetch(IRInst*, int32_t, Compiler*) override {}
    void VisitTextureFetch(IRInst*, int32_t, Compiler*) override {}

    bool VisitLoopHeader(Block* b, IRInstList*, Compiler*) override { return NoteBlock("VisitLoopHeader", b); }
    bool VisitIfHeader(Block* b, IRInstList*, Compiler*) override { return NoteBlock("VisitIfHeader", b); }
    bool VisitGuardedJump(Block* ifHeader, IRInstList* list, bool* continueFlag, AssemblerDriver* driver,
                          Compiler* compiler) override;
    bool VisitIfFooter(Block* b, IRInstList*, Compiler*) override { return NoteBlock("VisitIfFooter", b); }
    bool VisitIfFooterS() override {
        Note("VisitIfFooterS");
        return true;
    }
    bool VisitLoopFooter(Block* b, IRInstList*, Compiler*) override { return NoteBlock("VisitLoopFooter", b); }
    bool VisitPostLoopFooter(Block* b, IRInstList*, Compiler*) override { return NoteBlock("VisitPostLoopFooter", b); }
    bool VisitBreak(Block* b, IRInstList*, Compiler*) override { return NoteBlock("VisitBreak", b); }
    bool VisitContinue(Block* b, IRInstList*, Compiler*) override { return NoteBlock("VisitContinue", b); }
    bool VisitBarrier(Block* b, IRInstList*, Compiler*) override { return NoteBlock("VisitBarrier", b); }
    bool VisitElse(Block* ifHeader, IRInstList*, Compiler*) override { return NoteBlock("VisitElse", ifHeader); }
    void ReservedHook() override {}
    uintptr_t EmitIfJump(bool invert, int32_t conditionReg, int32_t) override;
    void EmitLoopStart(int32_t, bool) override {}
    void EmitLoopEnd(int32_t) override {}
    void EmitCall(int32_t) override {}
    void EmitReturn() override {}

private:
    void Note(const std::string& line) { log_->lines.push_back(line); }
    bool NoteBlock(const char* what, const Block* b);
    std::string Name(const Block* b) const;

    RecordingLog* log_;
};
