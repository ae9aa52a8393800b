/*
 * Builds just enough of a compiler for a test to create IR, run passes over it and catch failures.
 * The compiler object owns the arenas, counters and current flow graph, and its built-in target
 * answers passes from fields the test sets. A test starts a shader first, then adds blocks and
 * instructions to it. Code that may fail runs under UnderRecovery, since IrFail leaves by a long
 * jump and does not return.
 */
#include "support/ir_test_compiler.h"

#include "sc/target/interference_graph.h"

#include "il/il_tokens.h"

#include <cstdio>
#include <cstdlib>

#include "sc/il/il_operands.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_table.h"

IrTestTarget::IrTestTarget(Compiler* compiler) : UnitTargetCommon(compiler) {
    boolConstCount = 16;
    intConstCount = 16;
    floatConstCount = 256;
    registerBanks = 160;
    flags |= 0x200;  // issues dependent work together, as the unified units do
}

int32_t IrTestTarget::OpcodeCount() { return scOpcodeTable(OpcodeUnit::Unified).count; }
const OpcodeTableEntry* IrTestTarget::OpcodeTable() { return scOpcodeTable(OpcodeUnit::Unified).rows; }

namespace {

// Only source 1 of a and of b is read, so both must carry their value there. The relation sits in
// the payload, and the result is not placed in a block.
IRInst* TestCompare(int32_t code, IRInst* a, IRInst* b, Compiler* compiler) {
    IRInst* cmp = IRInst::New(OP_IR_CMP2, compiler);
    cmp->payload[PW_COMPARE_KIND] = static_cast<uint32_t>(code);
    cmp->SetOperandRegNumber(0, 0, RK_R);
    cmp->CopyOperandFrom(1, *a, 1);
    cmp->CopyOperandFrom(2, *b, 1);
    return cmp;
}

}  // namespace

IRInst* IrTestTarget::MakeCompare(int32_t cond, IRInst* a, IRInst* b, Compiler* compiler) {
    return TestCompare(cond, a, b, compiler);
}

IRInst* IrTestTarget::MakeIntCompare(int32_t cond, IRInst* a, IRInst* b, Compiler* compiler) {
    return TestCompare(100 + cond, a, b, compiler);
}

void IrTestTarget::CheckOperandType(uint32_t token, CFG* cfg) {
    ++operandsChecked;
    // The count is raised before this test, so a refused operand is counted too.
    if (ILOperandToken::kType.Get(token) == refusedType) scIRContext(cfg->compiler)->IrFail(refusedCode);
}

void IrTestTarget::TranslateVertexInput(CFG* cfg, uint32_t type, const uint32_t* dest, uint32_t selects, Block* block,
                                        int32_t flags, const uint32_t*, int32_t) {
    ++vertexInputCalls;
    vertexInputSelects = selects;
    vertexInputFlags = flags;
    const int32_t kind = scIlRegisterKind(this, type);
    // A negative kind must stop here, before it is used as a register kind below; IrFail does not
    // return.
    if (kind < 0) scIRContext(cfg->compiler)->IrFail(13);
    IRInst* load = IRInst::New(OP_IR_LOAD_VERTEX, cfg->compiler);
    load->SetOperandRegNumber(0, static_cast<int32_t>(ILOperandToken::kRegister.Get(dest[0])), kind);
    load->Operand(0).select = SC_MASK_ALL;
    cfg->AppendToBlock(load, block);
}

IRInst* IrTestTarget::MakeVertexInputInstr(int32_t number, Compiler* compiler) {
    IRInst* load = IRInst::New(OP_IR_LOAD_VERTEX, compiler);
    load->payload[IR_TEST_INPUT_NUMBER_WORD] = static_cast<uint32_t>(number);
    return load;
}

// The number -(id + 1) is below zero for every id from 0 up, so id 0 gives -1, and loads with
// different ids never share a register. Returns null when literals are off or there is no entry
// block to hold the load.
IRInst* IrTestTarget::MakeLiteral(const uint32_t* values, uint32_t select, Compiler* compiler) {
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    if (!makesLiterals || !cfg || !cfg->entryBlock) return nullptr;
    IRInst* load = IRInst::New(OP_IR_LOAD_CONST, compiler);
    load->SetOperandRegNumber(0, -(load->id + 1), RK_K);
    for (uint32_t c = 0; c < 4; ++c) {
        // Byte c of select decides whether channel c is kept, not which value it takes: 0x04020100
        // keeps x, y and z and writes 0 to w.
        const bool needed = ((select >> (8 * c)) & 0xFF) < 4;
        load->SetLiteralChannel(static_cast<int32_t>(c), SC_LIT_FLOAT, needed ? values[c] : 0);
    }
    cfg->entryBlock->AddInitialDef(load);
    return load;
}

IrTestCompiler::IrTestCompiler() : ownTarget(compiler()), shaderArena_(this), passArena_(this) {
    opcodeTable = scOpcodeTable(OpcodeUnit::Unified);
    descriptors_.Build();
    options.set(117);
    options.set(118);
}

IrTestCompiler::~IrTestCompiler() {
    passArena_.Reset();
    shaderArena_.Reset();
}

// The code is stored before the jump because UnderRecovery returns failCode, where 0 means
// success, so callers need a nonzero code. The jump runs no destructors in the frames it skips.
void IrTestCompiler::IrFail(int32_t code) {
    failCode = code;
    if (!recovery_) {
        std::fprintf(stderr, "IR test compiler: failure %d outside UnderRecovery\n", code);
        std::abort();
    }
    longjmp(*recovery_, 1);
}

void* IrTestCompiler::AllocChunk(uint32_t bytes) {
    ++liveChunks;
    chunkBytes += bytes;
    // Chunks start zeroed.
    return std::calloc(1, bytes);
}

void IrTestCompiler::FreeChunk(void* block) {
    --liveChunks;
    std::free(block);
}

// EXIT is appended last and recorded, because NewBlock inserts before it; IntLiteral likewise
// relies on entryBlock.
CFG* IrTestCompiler::BeginShader(uint32_t cfgFlags) {
    cfg_ = new (&shaderArena_) CFG(compiler());
    cfg_->flags = cfgFlags;
    Block* entry = scNewBlock<EntryBlock>(compiler());
    cfg_->AppendBlock(entry);
    cfg_->entryBlock = entry;
    Block* exit = scNewBlock<ExitBlock>(compiler());
    cfg_->AppendBlock(exit);
    cfg_->exitBlock = exit;
    cfg_->registerTable->Init((cfgFlags & CFG_VERTEX) != 0);
    return cfg_;
}

CFG* IrTestCompiler::BeginEmptyShader(uint32_t cfgFlags) {
    cfg_ = new (&shaderArena_) CFG(compiler());
    cfg_->flags = cfgFlags;
    return cfg_;
}

Block* IrTestCompiler::NewBlock() {
    Block* b = scNewBlock<Block>(compiler());
    cfg_->InsertBlockBefore(cfg_->exitBlock, b);
    return b;
}

// Calls that keep the default kind and number all define the same register, so pass distinct
// numbers for literals that must coexist.
IRInst* IrTestCompiler::IntLiteral(uint32_t x, uint32_t y, uint32_t z, uint32_t w, int32_t kind, int32_t number) {
    IRInst* load = NewInst(OP_IR_LOAD_CONST);
    load->SetOperandRegNumber(0, number, kind);
    const uint32_t v[4] = {x, y, z, w};
    for (int32_t c = 0; c < 4; ++c) load->SetLiteralChannel(c, SC_LIT_INT, v[c]);
    cfg_->entryBlock->AddInitialDef(load);
    return load;
}

// Each allocation slot tests unifiedRa afresh, so set it before allocation starts and leave it
// alone until the end; otherwise steps of the two allocators mix.
bool IrTestTarget::RaAssign(CFG* cfg, InterferenceGraph* g) {
    return unifiedRa ? scUnifiedRaInsertSpillCode(cfg, g, g->compiler) : Target::RaAssign(cfg, g);
}

int32_t IrTestTarget::RaPrepareColouring(CFG* cfg, InterferenceGraph* g) {
    return unifiedRa ? scUnifiedRaPrepareColouring(this, cfg, g->compiler) : Target::RaPrepareColouring(cfg, g);
}
