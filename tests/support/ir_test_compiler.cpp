#include "support/ir_test_compiler.h"

#include <cstdlib>

#include "sc/core/vreg.h"
#include "sc/opt/opcode_table.h"

IrTestCompiler::IrTestCompiler() : shaderArena_(this), passArena_(this) {
    descriptors_.Build();
    options.set(117);
    options.set(118);
}

IrTestCompiler::~IrTestCompiler() {
    passArena_.Reset();
    shaderArena_.Reset();
}

void* IrTestCompiler::AllocChunk(uint32_t bytes) {
    ++liveChunks;
    return std::calloc(1, bytes);
}

void IrTestCompiler::FreeChunk(void* block) {
    --liveChunks;
    std::free(block);
}

CFG* IrTestCompiler::BeginShader(uint32_t cfgFlags) {
    cfg_ = new (&shaderArena_) CFG(compiler());
    cfg_->flags = cfgFlags;
    Block* entry = scNewBlock<EntryBlock>(compiler());
    cfg_->AppendBlock(entry);
    cfg_->entryBlock = entry;
    Block* exit = scNewBlock<ExitBlock>(compiler());
    cfg_->AppendBlock(exit);
    cfg_->exitBlock = exit;
    return cfg_;
}

Block* IrTestCompiler::NewBlock() {
    Block* b = scNewBlock<Block>(compiler());
    cfg_->InsertBlockBefore(cfg_->exitBlock, b);
    return b;
}

IRInst* IrTestCompiler::IntLiteral(uint32_t x, uint32_t y, uint32_t z, uint32_t w, int32_t kind, int32_t number) {
    IRInst* load = NewInst(OP_IR_LOAD_CONST);
    load->SetOperandRegNumber(0, number, kind);
    const uint32_t v[4] = {x, y, z, w};
    for (int32_t c = 0; c < 4; ++c) load->SetLiteralChannel(c, SC_LIT_INT, v[c]);
    cfg_->entryBlock->AddInitialDef(load);
    return load;
}
