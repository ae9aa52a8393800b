/*
 * Turns the driver's calls into lines of text in a log the test owns, and answers them with values
 * the test has put there. BeginShader has to run before VisitNode and FinishProgram, because it
 * stores the compiler and driver pointers those two use.
 */
#include "support/recording_assembler.h"

#include "sc/emit/assembler_driver.h"
#include "sc/ir/block.h"
#include "sc/ir/ir_context.h"

std::vector<std::string> RecordingLog::Matching(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    }
    return out;
}

RecordingAssembler* RecordingAssembler::New(Compiler* compiler, RecordingLog* log) {
    return new (scIRContext(compiler)->IrPassArena()) RecordingAssembler(log);
}

bool RecordingAssembler::CheckStackDepth() {
    Note("CheckStackDepth");
    return log_->stackOverflow;
}

// Adds to the driver's counters instead of setting them, so counts raised during the visits are
// kept: 2 already there and 3 in the log give 5.
void RecordingAssembler::FinishProgram() {
    for (int32_t i = 0; i < DRIVER_STATISTICS; ++i) driver_->statistics[i] += log_->counters[i];
    Note("FinishProgram");
}

void RecordingAssembler::BeginShader(AssemblerDriver* driver, int32_t shaderIndex, Compiler* compiler) {
    driver_ = driver;
    compiler_ = compiler;
    log_->driver = driver;
    Note("BeginShader " + std::to_string(shaderIndex));
}

void RecordingAssembler::WriteProgram(uint32_t* outputSize, int32_t shaderIndex) {
    *outputSize = log_->programSize;
    Note("WriteProgram " + std::to_string(shaderIndex));
}

// The line is logged before the dispatch, so whatever the block's own visit logs comes after it.
bool RecordingAssembler::VisitNode(Block* block) {
    Note("VisitNode " + Name(block));
    return block->EmitTo(this, compiler_);
}

bool RecordingAssembler::AssembleList(IRInstList*, bool) {
    Note("AssembleList");
    return true;
}

bool RecordingAssembler::VisitGuardedJump(Block* ifHeader, IRInstList*, bool* continueFlag, AssemblerDriver*,
                                          Compiler*) {
    Note(std::string("VisitGuardedJump ") + Name(ifHeader) + (*continueFlag ? " continue" : " break"));
    return log_->acceptsGuardedJumps;
}

// The result is the log's length with this line included, so it is never zero.
uintptr_t RecordingAssembler::EmitIfJump(bool invert, int32_t conditionReg, int32_t) {
    Note("EmitIfJump " + std::to_string(invert) + " r" + std::to_string(conditionReg));
    return log_->lines.size();
}

bool RecordingAssembler::NoteBlock(const char* what, const Block* b) {
    Note(std::string(what) + " " + Name(b));
    return true;
}

// Uses find because [] would add an empty name for an unnamed block.
std::string RecordingAssembler::Name(const Block* b) const {
    auto it = log_->names.find(b);
    return it != log_->names.end() ? it->second : b->KindName();
}
