// A stand-in compiler for IR tests: arenas over the C heap, the id counters, a flow graph with its
// ENTRY and EXIT blocks, the compiler's descriptor table, an option set and the few target answers
// that instruction set-up reads, all settable by the test.
#pragma once

#include <bitset>
#include <cstdint>

#include "sc/core/arena.h"
#include "sc/core/block_kinds.h"
#include "sc/core/cfg.h"
#include "sc/core/ir_context.h"
#include "sc/core/ir_inst.h"
#include "sc/opt/opcode_descriptor.h"

class IrTestCompiler : public IRContext, public ArenaOwner {
public:
    // Options on as the compiler's defaults have them for the rules under test (117 and 118 on,
    // 74 and 80 off); no flow graph yet.
    IrTestCompiler();
    ~IrTestCompiler();
    IrTestCompiler(const IrTestCompiler&) = delete;
    IrTestCompiler& operator=(const IrTestCompiler&) = delete;

    Compiler* compiler() { return scAsCompiler(this); }
    // A new flow graph with the given flags, its ENTRY and EXIT blocks in the block list; current.
    CFG* BeginShader(uint32_t cfgFlags = 0);
    CFG* cfg() const { return cfg_; }
    // A new SIMPLE block placed before the EXIT block.
    Block* NewBlock();
    IRInst* NewInst(int32_t opcode) { return IRInst::New(opcode, compiler()); }
    // An IR_LOAD_CONST of register (kind, number) with the given channels as integer literals
    // (every channel present), placed as an initial definition of the entry block.
    IRInst* IntLiteral(uint32_t x, uint32_t y, uint32_t z, uint32_t w, int32_t kind = 13, int32_t number = 0);
    IRInst* IntLiteral(uint32_t v) { return IntLiteral(v, v, v, v); }

    // IRContext.
    Arena* IrShaderArena() override { return &shaderArena_; }
    Arena* IrPassArena() override { return &passArena_; }
    int32_t IrNextInstructionId() override { return instructionCounter_++; }
    int32_t IrNextBlockId() override { return blockCounter_++; }
    CFG* IrCurrentCFG() override { return cfg_; }
    OpcodeDescriptor* IrDescriptor(int32_t opcode) override { return descriptors_.Get(opcode); }
    OpcodeTableView IrOpcodeTable() override { return opcodeTable; }
    bool IrIsOptionOn(uint32_t n) override { return n < options.size() && options.test(n); }
    bool IrKeepSourceModifiers() override { return keepSourceModifiers; }
    uint32_t IrTargetFlags() override { return targetFlags; }
    bool IrTargetLitIsUnary() override { return litIsUnary; }
    bool IrTargetLoadUsesConstCache() override { return loadUsesConstCache; }
    bool IrTargetFetchReadsW() override { return fetchReadsW; }
    bool IrTargetAcceptsSource(IRInst*, int32_t, IRInst*, bool, bool) override { return acceptsSources; }
    int32_t IrWhileLoopConstNumber() override { return whileConstNumber; }

    // ArenaOwner.
    void* AllocChunk(uint32_t bytes) override;
    void FreeChunk(void* block) override;

    int32_t InstructionCounter() const { return instructionCounter_; }
    OpcodeDescriptorTable& Descriptors() { return descriptors_; }

    std::bitset<144> options;
    bool keepSourceModifiers = true;
    uint32_t targetFlags = 0;
    bool litIsUnary = false;
    bool loadUsesConstCache = false;
    bool fetchReadsW = false;
    OpcodeTableView opcodeTable = scOpcodeTable(OpcodeUnit::Unified);
    bool acceptsSources = true;
    int32_t whileConstNumber = 7;
    uint32_t liveChunks = 0;

private:
    Arena shaderArena_;
    Arena passArena_;
    OpcodeDescriptorTable descriptors_;
    int32_t instructionCounter_ = 0;
    int32_t blockCounter_ = 0;
    CFG* cfg_ = nullptr;
};
