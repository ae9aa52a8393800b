// Program preparation of the unified units' scheduling model: the eight-source dot product form
// and the write masks of moves of undefined values.
#include "sc/core/block.h"
#include "sc/core/cfg.h"
#include "sc/core/ir_context.h"
#include "sc/core/ir_inst.h"
#include "sc/core/vreg.h"
#include "sc/target/bundle_sched_model.h"

namespace {

constexpr uint32_t kFloatOne = 0x3F800000, kFloatNegZero = 0x80000000;
constexpr uint32_t kFlagNoForwardChain = 13;  // 0x2000
constexpr uint32_t kBlockUsesLds = 0x20000;

// The swizzle that reads `select` through byte c only.
uint32_t OnlyByte(int32_t c, uint32_t select) {
    return (SC_SWIZZLE_NONE & ~(0xFFu << (8 * c))) | (select & 0xFF) << (8 * c);
}

uint32_t ByteOf(uint32_t word, int32_t c) { return (word >> (8 * c)) & 0xFF; }

// Source i reads channel c of the old operand through byte c, with its NEG and ABS. A MIX is
// looked through to the source that feeds that channel.
void ReadDef(IRInst* inst, int32_t i, IRInst* def, CFG* cfg, Compiler* compiler) {
    const bool track = cfg->KeepsUserLists();
    inst->SetSourceDef(i, def, track, compiler);
    if (!track) def->AddUse(cfg->useEpoch);
}

void ReadChannel(IRInst* inst, CFG* cfg, int32_t i, IROperand old, int32_t c, Compiler* compiler) {
    uint32_t select = ByteOf(old.select, c);
    const uint32_t modifiers = old.modifiers;
    if (old.def && old.def->Kind() == OPK_MIX && select < 4) {
        const int32_t j = old.def->FirstSourceReadingChannel(static_cast<int32_t>(select));
        if (j > 0) {
            const uint32_t inner = old.def->SwizzleByte(j, static_cast<int32_t>(select));
            old = old.def->Operand(j);
            select = inner;
        }
    }
    old.select = OnlyByte(c, select);
    old.modifiers = modifiers;
    IRInst* def = old.def;
    old.def = nullptr;
    inst->SetOperand(i, old, compiler);
    if (def) ReadDef(inst, i, def, cfg, compiler);
}

// Source i reads the float literal through byte c.
void ReadLiteral(IRInst* inst, CFG* cfg, int32_t i, uint32_t value, int32_t c) {
    IROperand empty{};
    empty.number = -1;
    empty.kind = RK_NONE;
    empty.select = SC_SWIZZLE_IDENTITY;
    inst->SetOperand(i, empty, cfg->compiler);  // makes the operand exist
    inst->SetSourceFloatLiteral(cfg, i, value, value, value, value);
    inst->SetSwizzle(i, OnlyByte(c, ByteOf(inst->Swizzle(i), c)));
    inst->Operand(i).modifiers = 0;
}

}  // namespace

bool BundleSchedModel::ConvertDotToEightSource(IRInst* inst) {
    int32_t products;
    bool addend = false, ieee = false;
    switch (inst->Opcode()) {
    case OP_DOT3_V: products = 3; break;
    case OP_DOT4_V: products = 4; break;
    case OP_DOT2ADD_V: products = 2, addend = true; break;
    case OP_DOT3_IEEE: products = 3, ieee = true; break;
    case OP_DOT4_ieee: products = 4, ieee = true; break;
    case OP_DOT2ADD_IEEE: products = 2, addend = ieee = true; break;
    default: return false;
    }
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = inst->block && inst->block->flowGraph ? inst->block->flowGraph : ctx->IrCurrentCFG();
    const IROperand dest = inst->Operand(0);
    const IROperand a = inst->Operand(1), b = inst->Operand(2);
    const IROperand add = addend ? inst->Operand(3) : IROperand{};
    const bool hasPrevious = inst->TestFlag(IRF_PREVIOUS_VALUE);
    PreviousValue previous{};
    if (hasPrevious) inst->GetPreviousValue(&previous);
    const uint8_t saturate = inst->saturate;
    const int32_t shift = inst->outputShift;
    const bool fixed = inst->TestFlag(IRF_FIXED_DEST), physical = inst->TestFlag(IRF_PHYSICAL_DEST);
    const bool noChain = inst->TestFlag(kFlagNoForwardChain);

    // Rebuilt in place: the old sources' uses go, the new opcode's eight sources come.
    for (int32_t i = 1; i <= inst->srcCount; ++i) {
        if (!inst->SourceDef(i)) continue;
        if (cfg->KeepsUserLists()) {
            inst->SetSourceDef(i, nullptr, true, compiler);
        } else {
            inst->ReleaseSource(i, cfg);
            inst->StoreSourceDef(i, nullptr, compiler);
        }
    }
    inst->ClearFlag(IRF_PREVIOUS_VALUE);
    inst->SetDescriptor(ieee ? OP_DOT4IEEE_8S : OP_DOT4_8S, compiler);
    inst->id = ctx->IrNextInstructionId();
    inst->srcCount = 8;
    for (int32_t c = 0; c < products; ++c) {
        ReadChannel(inst, cfg, 2 * c + 1, a, c, compiler);
        ReadChannel(inst, cfg, 2 * c + 2, b, c, compiler);
    }
    if (addend) {
        ReadChannel(inst, cfg, 5, add, 2, compiler);
        ReadLiteral(inst, cfg, 6, kFloatOne, 2);
    }
    if (products == 3 || addend) {
        // The unused product adds -0.0 * 0.0, which leaves every sum as it was.
        ReadLiteral(inst, cfg, 7, kFloatNegZero, 3);
        ReadLiteral(inst, cfg, 8, 0, 3);
    }
    inst->Operand(0) = dest;
    inst->saturate = saturate;
    inst->outputShift = shift;
    if (fixed) inst->SetFlag(IRF_FIXED_DEST);
    if (physical) inst->SetFlag(IRF_PHYSICAL_DEST);
    if (noChain) inst->SetFlag(kFlagNoForwardChain);
    if (hasPrevious) inst->SetPreviousValueFrom(previous, true, compiler);
    return true;
}

void BundleSchedModel::PrepareProgram(CFG* cfg) {
    for (IRListNode* n = cfg->blocks.First(); !cfg->blocks.IsEnd(n); n = n->next) {
        Block* block = static_cast<Block*>(n);
        for (IRInst* inst = block->FirstInst(); inst; inst = inst->NextInst()) {
            if (!inst->IsLive() || inst->Kind() == OPK_ENTRY || inst->Kind() == OPK_EXIT) continue;
            const int32_t op = inst->Opcode();
            const IRInst* src1 = inst->srcCount > 0 ? inst->SourceDef(1) : nullptr;
            if ((op == OP_DS_LOAD && src1 && src1->DestKind() == RK_LDS) ||
                ((op == OP_DS_STORE || op == OP_IR_PHI_NODE) && inst->DestKind() == RK_LDS)) {
                block->flags |= kBlockUsesLds;
            }
            ConvertDotToEightSource(inst);
            if (op != OP_IR_PHI_NODE) PrepareInstruction(inst);
            if ((op == OP_MOV_V || op == OP_EXPORT_V) && src1 && src1->Kind() == OPK_UNDEFINED) {
                inst->ops[0].select = SC_MASK_NONE;
            }
        }
    }
}
