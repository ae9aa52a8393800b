#include "sc/emit/assembler.h"

#include <cassert>

#include "sc/emit/assembler_driver.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/compare_kind.h"
#include "sc/emit/emission_support.h"
#include "sc/compiler.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"

namespace {

// The register a constant-file destination names. Register allocation never renumbers the constant
// files, so it is the operand's own number; an undefined value stands for register 0.
int32_t ConstRegisterOf(const IRInst* inst) { return inst->Kind() == OPK_UNDEFINED ? 0 : inst->ops[0].number; }

}  // namespace

void Assembler::RecordConstWrites(IRInst* inst) {
    assert(compiler_ && "constant writes recorded before BeginShader");
    void (Compiler::*mark)(uint32_t, uint32_t);
    switch (inst->DestKind()) {
    case RK_C:
    case RK_K: mark = &Compiler::MarkFloatConstUsed; break;
    case RK_I:
    case RK_KI: mark = &Compiler::MarkIntConstUsed; break;
    case RK_B: mark = &Compiler::MarkBoolConstUsed; break;
    default: return;
    }
    CFG* cfg = compiler_->CurrentCfg();
    assert(cfg && "constant writes recorded with no flow graph");
    // Every written channel marks the register; numbers outside 0 to 255 are ignored by the sets.
    if (inst->WrittenChannelCount() == 0) return;
    (compiler_->*mark)(cfg->flags, static_cast<uint32_t>(ConstRegisterOf(inst)));
}

void Assembler::VisitLocalMemoryAccess(IRInst*, int32_t, Compiler* compiler) {
    if (compiler) scIRContext(compiler)->IrNoteMissingStep("the local-memory access");
}

bool Assembler::VisitIfHeaderS(Block* block, IRInstList* list, Compiler*) {
    assert(driver_ && "if header visited before BeginShader");
    AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
    const IRInst* condition = static_cast<IfHeaderBlock*>(block)->condition;
    assert(condition && "IF_HEADER_S without its condition");
    const bool invert = scCompareKind(condition) != 1;
    const uintptr_t jump = EmitIfJump(invert, scAssignedRegister(condition->SourceDef(1)), 0);
    driver_->arrays[0]->Push(jump);
    return true;
}
