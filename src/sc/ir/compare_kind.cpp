/*
 * Maps an opcode to the relation it tests, read from the payload for the compare opcodes and from
 * a fixed switch for the rest.
 */
#include "sc/ir/compare_kind.h"

#include "sc/ir/ir_inst.h"

namespace {

bool IsStoredKindOpcode(int32_t op) { return op >= OP_IR_CMP2 && op <= OP_IR_CMP1S; }

}  // namespace

int32_t scCompareKind(const IRInst* inst) {
    int32_t op = inst->Opcode();
    // Less, less-or-equal and the two integer kinds can only come from this word: the switch
    // yields none of them, so OP_KILLE_INT answers CMP_EQ.
    if (IsStoredKindOpcode(op)) return static_cast<int32_t>(inst->payload[PW_COMPARE_KIND]);
    switch (op) {
    case OP_KILLE_V:
    case OP_CNDE_V:
    case OP_SETE_V:
    case OP_SETE_DX10:
    case OP_SETEi:
    case OP_KILLE_INT: return CMP_EQ;
    case OP_KILLNE_V:
    case OP_SETNE_V:
    case OP_SETNE_DX10:
    case OP_SETNEi:
    case OP_KILLNE_INT: return CMP_NE;
    // Signed and unsigned forms share a kind; a caller that needs the difference must look at the
    // opcode.
    case OP_KILLGT_V:
    case OP_CNDGT_V:
    case OP_SETGT_V:
    case OP_SETGT_DX10:
    case OP_SETGTi:
    case OP_SETGTui:
    case OP_KILLGT_INT:
    case OP_KILLGT_UINT: return CMP_GT;
    case OP_KILLGE_V:
    case OP_CNDGE_V:
    case OP_SETGE_V:
    case OP_SETGE_DX10:
    case OP_SETGEi:
    case OP_SETGEui:
    case OP_KILLGE_INT:
    case OP_KILLGE_UINT: return CMP_GE;
    default: return CMP_NONE;
    }
}

void scSetCompareKind(IRInst* inst, int32_t kind) {
    if (IsStoredKindOpcode(inst->Opcode())) inst->payload[PW_COMPARE_KIND] = static_cast<uint32_t>(kind);
}
