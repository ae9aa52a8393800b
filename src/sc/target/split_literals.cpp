#include "sc/target/split_literals.h"

#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/opt/value_numbering.h"
#include "sc/target/target.h"

bool scSplitIsPlainAlu(const IRInst* inst) {
    // Index definitions name a register range to read through, not a value: an export written
    // by one would lose the read (a loop-counter index is no projection, but the same).
    if (inst->Opcode() == OP_IR_PROJECTION || inst->Opcode() == OP_IR_LOOP_INDEX) return false;
    switch (inst->Kind()) {
    case OPK_DERIVATIVE:
    case OPK_MIX:
    case OPK_PRESUB_UNARY:
    case OPK_PRESUB_BINARY:
    case OPK_LOAD:
    case OPK_LOAD_C:
    case OPK_MEM_INIT:
    case OPK_DS_LOAD:
    case OPK_DS_STORE: return false;
    default: break;
    }
    const int32_t k = inst->Kind();
    if (k >= OPK_UNDEFINED && k <= OPK_LOAD_VERTEX) return false;
    if (k >= OPK_FETCH_SPECIAL && k <= OPK_STORE) return false;
    return true;
}

bool scLiteralHasOwnDefinition(const LiteralValue* lit) {
    return lit->kind != 0 && (lit->flags & (LITERAL_FLAG_NEGATED | LITERAL_FLAG_SHIFTED)) == 0;
}

void scShareNegatedLiteral(LiteralValue* v, Compiler* compiler) {
    if (!scValueNumbers(compiler)) return;
    if (!scLiteralHasOwnDefinition(v) || v->negate != 0 || v->shift != 0) return;
    LiteralValue* neg = scValueNumbers(compiler)->Literal(v->bits ^ 0x80000000u);
    if (neg == v || scLiteralHasOwnDefinition(neg) || (neg->flags & LITERAL_FLAG_NEGATED)) return;
    neg->ShareNegated(*v);
    neg->flags = LITERAL_FLAG_NEGATED;
    neg->shift = 0;
}

void scRegisterBuiltinLiterals(const uint32_t* bits, int32_t n, Target* target, Compiler* compiler) {
    ValueNumbers* numbers = scValueNumbers(compiler);
    if (!numbers) return;
    // All records hold their own value before any is offered, so that no built-in value is taken
    // for a shifted form of another.
    for (int32_t i = 0; i < n; ++i) {
        LiteralValue* lit = numbers->Literal(bits[i]);
        lit->kind = 1;
        lit->flags = 0;
        lit->negate = 0;
        lit->shift = 0;
        lit->baseBits = bits[i];
    }
    for (int32_t i = 0; i < n; ++i) target->ShareNegatedLiteral(numbers->Literal(bits[i]), compiler);
}

IRInst* scSplitMakeLiteral(const uint32_t* values, uint32_t select, Compiler* compiler) {
    if (select == SC_SWIZZLE_NONE) return nullptr;
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    if (!cfg) return nullptr;
    // One value in every used channel is looked up replicated, so that any load holding it serves.
    uint32_t common = 0;
    bool uniform = true, found = false;
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t d = scByte(select, c);
        if (d == SC_SELECT_UNUSED) continue;
        if (found && values[c] != common) uniform = false;
        common = values[c];
        found = true;
    }
    uint32_t wanted[4] = {values[0], values[1], values[2], values[3]};
    uint32_t selects = select;
    if (uniform) {
        wanted[0] = wanted[1] = wanted[2] = wanted[3] = common;
        selects = SC_SWIZZLE_IDENTITY;
    }
    if (IRInst* load = cfg->GetFloatLiteralLoad(wanted, selects)) return load;
    // A load in another channel order would need the caller to read it through another swizzle,
    // which this slot cannot hand back; only exact loads are offered.
    return cfg->registerTable->FindLiteralLoadExact(wanted, selects);
}

bool scFoldLiteralSourceInline(IRInst* inst, int32_t i, uint32_t skip, bool (*accept)(uint32_t), Compiler* compiler) {
    const IRInst* def = inst->SourceDef(i);
    if (!def || def->Kind() != OPK_LOAD_CONST || def->DestKind() == RK_SMI) return false;
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    if (!cfg) return false;
    uint32_t values[4] = {SC_FLOAT_ZERO, SC_FLOAT_ZERO, SC_FLOAT_ZERO, SC_FLOAT_ZERO};
    uint32_t swizzle = SC_SWIZZLE_NONE;
    bool any = false;
    for (int32_t c = 0; c < 4; ++c) {
        if (scByte(skip, static_cast<uint32_t>(c)) != 0) continue;
        const uint32_t d = inst->SwizzleByte(i, c);
        if (d == SC_SELECT_UNUSED) continue;
        any = true;
        if (d > 3 || !def->LiteralChannelDefined(static_cast<int32_t>(d)) ||
            def->LiteralType(static_cast<int32_t>(d)) != SC_LIT_FLOAT)
            return false;
        const uint32_t v = def->LiteralValue(static_cast<int32_t>(d));
        if (!accept(v)) return false;
        values[c] = v;
        swizzle = scWithByte(swizzle, static_cast<uint32_t>(c), static_cast<uint32_t>(c));
    }
    if (!any) return false;
    const uint32_t modifiers = inst->Operand(i).modifiers;
    inst->SetSourceFloatLiteral(cfg, i, values[0], values[1], values[2], values[3]);
    inst->SetSwizzle(i, swizzle);
    inst->Operand(i).modifiers = modifiers;
    return true;
}
