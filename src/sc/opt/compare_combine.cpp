#include "sc/opt/compare_combine.h"

#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/compare_kind.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_descriptor.h"

namespace {

int32_t Epoch(Compiler* compiler) {
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    return cfg ? cfg->useEpoch : 0;
}

bool KeepsUserLists(Compiler* compiler) {
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    return cfg && cfg->KeepsUserLists();
}

void CountCombine(Compiler* compiler) {
    if (CFG* cfg = scIRContext(compiler)->IrCurrentCFG()) ++cfg->combineCount;
}

// Source i of inst reads def from now on; the old definition loses the use and def gains it, with
// user lists when the flow graph keeps them.
void Repoint(IRInst* inst, int32_t i, IRInst* def, Compiler* compiler) {
    bool track = KeepsUserLists(compiler);
    IRInst* old = inst->SourceDef(i);
    inst->SetSourceDef(i, def, track, compiler);
    if (!track) {
        if (old) --old->useCount;
        if (def) def->AddUse(Epoch(compiler));
    }
}

// Source i of inst becomes source j of p read through inst's old select (with p's modifiers).
void TakeSourceOf(IRInst* inst, int32_t i, const IRInst* p, int32_t j, uint32_t through, Compiler* compiler) {
    const IROperand& from = p->Operand(j);
    Repoint(inst, i, from.def, compiler);
    IROperand& to = inst->Operand(i);
    to.reg = from.reg;
    to.number = from.number;
    to.kind = from.kind;
    to.modifiers = from.modifiers & (MOD_NEG | MOD_ABS);
    // Channel c now reads what the removed value's channel through[c] read.
    to.select = scComposeSwizzle(from.select, through);
}

// The merged compare lost its reader's use when that reader was re-pointed; it goes when no use is
// left (its own sources lose their uses with it).
void Release(IRInst* p, Compiler* compiler) {
    if (p->IsLive() && p->IsUnused(Epoch(compiler))) p->DeleteIfUnused(compiler, KeepsUserLists(compiler));
}

// The 32 bits that source i gives in channel c, modifiers applied; false when it is not a literal.
bool LiteralBits(const IRInst* inst, int32_t i, int32_t c, uint32_t* bits) {
    const IRInst* def = inst->SourceDef(i);
    uint32_t s = inst->SwizzleByte(i, c);
    if (!def || s > 3 || !def->LiteralChannelDefined(static_cast<int32_t>(s))) return false;
    uint32_t v = def->LiteralValue(static_cast<int32_t>(s));
    if (inst->SourceAbs(i)) v &= 0x7fffffffu;
    if (inst->SourceNeg(i)) v ^= 0x80000000u;
    *bits = v;
    return true;
}

// Source i reads the literal `value` in every channel the instruction writes.
bool SourceIsScalarLiteral(const IRInst* inst, int32_t i, uint32_t value) {
    bool any = false;
    for (int32_t c = 0; c < 4; ++c) {
        if (((inst->ops[0].select >> (8 * c)) & 0xFF) == 1) continue;
        uint32_t bits;
        if (!LiteralBits(inst, i, c, &bits) || bits != value) return false;
        any = true;
    }
    return any;
}

bool SourcesFromProjectionsAreKc(const IRInst* p) {
    for (int32_t j = 1; j <= 2; ++j) {
        const IRInst* d = p->SourceDef(j);
        if (d && d->Kind() == OPK_PROJECTION && d->DestKind() != RK_KC) return false;
    }
    return true;
}

bool IsDx10Set(int32_t op) { return op >= OP_SETE_DX10 && op <= OP_SETNE_DX10; }
bool IsFloatSet(int32_t op) { return op >= OP_SETE_V && op <= OP_SETNE_V; }

// IR_CMP1D over a single-use SET: IR_CMP2 of the SET's sources.
bool CombineCmp1d(IRInst* inst, Compiler* compiler) {
    IRInst* p = inst->SourceDef(1);
    if (!p || !p->IsLive() || !p->HasOneUse(Epoch(compiler))) return false;
    int32_t relation = scCompareKind(inst);
    int32_t op = p->Opcode();
    bool ok = (IsDx10Set(op) && relation == CMP_INT_NE) ||
              (IsFloatSet(op) && (relation == CMP_EQ || relation == CMP_NE));
    // A SETGT_V or SETGE_V tested for 0 holds where its relation fails, a NaN operand included;
    // the exchanged relation (b >= a for not a > b) fails there, and no compare kind says "not
    // greater", so that test stays as it is.
    if (relation == CMP_EQ && (op == OP_SETGT_V || op == OP_SETGE_V)) ok = false;
    if (!ok || !SourcesFromProjectionsAreKc(p)) return false;
    int32_t kind = scCompareKind(p);
    // The condition holds where the SET gave 0: the negated equality. (a != b is true for a NaN,
    // as SETE_V == 0 is; a == b false, as SETNE_V == 0 is.)
    if (relation == CMP_EQ) kind = op == OP_SETE_V ? CMP_NE : CMP_EQ;
    uint32_t through = inst->Swizzle(1);
    inst->ChangeOpcode(OP_IR_CMP2, compiler);
    TakeSourceOf(inst, 1, p, 1, through, compiler);
    TakeSourceOf(inst, 2, p, 2, through, compiler);
    scSetCompareKind(inst, kind);
    Release(p, compiler);
    return true;
}

// ANDi(mask compare, bits of 1.0): the float compare itself.
bool CombineAnd(IRInst* inst, Compiler* compiler) {
    IRInst* p = inst->SourceDef(1);
    if (!p || !p->IsLive() || !SourceIsScalarLiteral(inst, 2, 0x3f800000u)) return false;
    if (!p->desc->IsMaskCompare() || !IsDx10Set(p->Opcode())) return false;
    if (inst->HasOutputModifier() || p->SourceHasModifier(1) || p->SourceHasModifier(2)) return false;
    static const int32_t FLOAT_SET[4] = {OP_SETE_V, OP_SETNE_V, OP_SETGT_V, OP_SETGE_V};
    int32_t kind = scCompareKind(p);
    if (kind < 0 || kind > 3) return false;
    uint32_t through = inst->Swizzle(1);
    inst->ChangeOpcode(FLOAT_SET[kind], compiler);
    TakeSourceOf(inst, 1, p, 1, through, compiler);
    TakeSourceOf(inst, 2, p, 2, through, compiler);
    CountCombine(compiler);
    Release(p, compiler);
    return true;
}

// SETEi(mask, all ones) is the mask itself.
bool CombineSetEq(IRInst* inst, Compiler* compiler) {
    for (int32_t lit = 1; lit <= 2; ++lit) {
        int32_t other = 3 - lit;
        IRInst* mask = inst->SourceDef(other);
        if (inst->SourceHasModifier(lit) || !SourceIsScalarLiteral(inst, lit, 0xffffffffu)) continue;
        if (!mask || !mask->desc->IsMaskCompare()) continue;
        IROperand keep = inst->Operand(other);
        Repoint(inst, lit, nullptr, compiler);
        Repoint(inst, other, nullptr, compiler);
        inst->ChangeOpcode(OP_MOV_V, compiler);
        Repoint(inst, 1, keep.def, compiler);
        IROperand& src = inst->Operand(1);
        src.reg = keep.reg;
        src.number = keep.number;
        src.kind = keep.kind;
        src.CopySwizzleAndModifiers(keep);
        CountCombine(compiler);
        return true;
    }
    return false;
}

int32_t KillFor(int32_t setOpcode) {
    switch (setOpcode) {
    case OP_SETE_DX10: return OP_KILLE_V;
    case OP_SETGT_DX10: return OP_KILLGT_V;
    case OP_SETGE_DX10: return OP_KILLGE_V;
    case OP_SETNE_DX10: return OP_KILLNE_V;
    case OP_SETEi: return OP_KILLE_INT;
    case OP_SETGTi: return OP_KILLGT_INT;
    case OP_SETGEi: return OP_KILLGE_INT;
    case OP_SETGTui: return OP_KILLGT_UINT;
    case OP_SETGEui: return OP_KILLGE_UINT;
    case OP_SETNEi: return OP_KILLNE_INT;
    default: return -1;
    }
}

// KILLNE_INT(SET(a, b), 0): the KILL of the SET's relation on a and b.
bool CombineKill(IRInst* inst, Compiler* compiler) {
    IRInst* p = inst->SourceDef(1);
    if (!p || !p->IsLive() || !SourceIsScalarLiteral(inst, 2, 0)) return false;
    int32_t kill = KillFor(p->Opcode());
    if (kill < 0) return false;
    // P must write every channel source 1 reads.
    for (int32_t c = 0; c < 4; ++c) {
        if (((inst->ops[0].select >> (8 * c)) & 0xFF) == 1) continue;
        uint32_t s = inst->SwizzleByte(1, c);
        if (s < 4 && ((p->ops[0].select >> (8 * s)) & 0xFF) != 0) return false;
    }
    uint32_t through = inst->Swizzle(1);
    inst->ChangeOpcode(kill, compiler);
    TakeSourceOf(inst, 1, p, 1, through, compiler);
    TakeSourceOf(inst, 2, p, 2, through, compiler);
    Release(p, compiler);
    return true;
}

}  // namespace

bool scCombineWithSource(const OpcodeDescriptor* desc, IRInst* inst, Compiler* compiler) {
    switch (desc->Opcode()) {
    case OP_IR_CMP1D: return CombineCmp1d(inst, compiler);
    case OP_ANDi: return CombineAnd(inst, compiler);
    case OP_SETEi: return CombineSetEq(inst, compiler);
    case OP_KILLNE_INT: return CombineKill(inst, compiler);
    default: return false;
    }
}

uint32_t scSimplifyByCombining(const OpcodeDescriptor* desc, IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    switch (desc->Opcode()) {
    case OP_IR_CMP1D:
        if (!ctx->IrIsOptionOn(118) || ctx->IrIsOptionOn(80)) return 0;
        return desc->CombineWithSource(inst, compiler) ? SIMPLIFY_AGAIN : 0;
    case OP_SETEi: return desc->CombineWithSource(inst, compiler) ? SIMPLIFY_AGAIN : 0;
    case OP_KILLNE_INT:
        if (!ctx->IrIsOptionOn(117)) return 0;
        return desc->CombineWithSource(inst, compiler) ? SIMPLIFY_AGAIN : 0;
    default: return SIMPLIFY_NO_RULE;
    }
}

bool scFindLogForChannel(IRInst** cursor, int32_t channel, Compiler* compiler) {
    bool allowIeee = !scIRContext(compiler)->IrKeepSourceModifiers();
    for (IRInst* i = *cursor; i; i = i->PreviousValueDef()) {
        int32_t op = i->Opcode();
        if (op != OP_LOG_CLAMP && !(op == OP_LOG_IEEE && allowIeee)) return false;
        if (i->SourceNeg(1) || i->saturate) return false;
        if (scSingleWrittenChannel(i->ops[0].select) == channel) {
            *cursor = i;
            return true;
        }
    }
    return false;
}
