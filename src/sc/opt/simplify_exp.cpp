#include "sc/opt/simplify_exp.h"

#include <cstring>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/vreg.h"
#include "sc/opt/pairing.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/opt/compare_combine.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/opt/simplify_support.h"

namespace {

constexpr uint32_t ONE_BITS = 0x3f800000u;

// The operand that stands for the scale's logarithm, and the channel of it that is read.
struct ScaledLog {
    IRInst* operand = nullptr;
    int32_t channel = 0;
    float scale = 1.0f;
};

// Reads s and the operand from the EXP's definition q (channel: the select the EXP reads).
bool ReadScale(IRInst* q, int32_t channel, ScaledLog* out) {
    int32_t op = q->Opcode();
    bool log = op == OP_LOG_CLAMP || op == OP_LOG_IEEE;
    if (!log) {
        for (int32_t i = 1; i <= q->SourceCount(); ++i) {
            if (q->SourceHasModifier(i)) return false;
        }
    }
    int32_t from = 0;  // the source of q that the operand is, 0 for q itself
    if ((op == OP_ADD_V || op == OP_IR_PRESUB_ADD) && q->SourceDef(1) &&
        q->SourceDef(1) == q->SourceDef(2) && q->Swizzle(1) == q->Swizzle(2)) {
        out->scale = 2.0f;
        from = 1;
    } else if (op == OP_MUL_V) {
        for (int32_t i = 1; i <= 2 && from == 0; ++i) {
            uint32_t v;
            if (!scSourceScalarLiteral(q, i, &v)) continue;
            float f;
            std::memcpy(&f, &v, sizeof f);
            out->scale = f;
            from = 3 - i;
        }
        if (from == 0) return false;
    } else if (q->Kind() == OPK_MOVE) {
        out->scale = 1.0f;
        from = 1;
    }
    if (from == 0) {
        out->operand = q;
        out->channel = channel;
    } else {
        out->operand = q->SourceDef(from);
        out->channel = q->SwizzleByte(from, channel);
    }
    return out->operand && out->channel <= 3;
}

}  // namespace

bool scPowerThroughExpLog(IRInst* inst, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    int32_t epoch = scSimplifyEpoch(compiler);
    if (!inst->WritesSingleChannel() || inst->SourceHasModifier(1) || !inst->block) return false;
    IRInst* q = inst->SourceDef(1);
    if (!q || q->saturate) return false;
    // A scalar opcode reads its source at the w select.
    int32_t channel = inst->SwizzleByte(1, 3);
    if (channel > 3) return false;
    ScaledLog s;
    if (!ReadScale(q, channel, &s)) return false;
    IRInst* log = s.operand;
    if (!scFindLogForChannel(&log, s.channel, compiler)) return false;
    int32_t shift = q->outputShift + (log != q ? log->outputShift : 0);
    float scale = s.scale;
    for (; shift > 0; --shift) scale *= 2.0f;
    for (; shift < 0; ++shift) scale *= 0.5f;
    bool sqrt = scale == 0.5f && ctx->IrTargetHasHardwareOpcode(OP_SQRT);
    if (!(scale == 0.0f || scale == 1.0f || scale == 2.0f || scale == 4.0f || sqrt)) return false;

    // x as the logarithm read it. For a negative x the logarithm is that of |x|, so a power that
    // keeps the sign of its base (s = 1, 0.5) reads |x|.
    const IROperand& logSource = log->Operand(1);
    uint32_t xSelect = static_cast<uint32_t>(log->SwizzleByte(1, 3)) * 0x01010101u;
    bool xAbs = scale == 1.0f || sqrt || (logSource.modifiers & MOD_ABS) != 0;
    IROperand x = logSource;
    if (scale == 0.0f) {
        IRInst* lit = scNewFloatLiteral(ONE_BITS, compiler);
        if (!lit) return false;
        x = {};
        x.def = lit;
        x.number = lit->ops[0].number;
        x.kind = lit->ops[0].kind;
        xSelect = SC_SWIZZLE_IDENTITY;
        xAbs = false;
    }

    if (scale == 4.0f) {
        // The square, in the EXP's channel, is squared again.
        IRInst* square = IRInst::New(OP_MUL_V, compiler);
        square->SetOperandRegNumber(0, -1, inst->ops[0].kind);
        square->ops[0].select = inst->ops[0].select;
        inst->block->InsertBefore(inst, square);
        scTakeOperand(square, 1, x, false, xAbs, xSelect, compiler);
        scTakeOperand(square, 2, x, false, xAbs, xSelect, compiler);
        scOwnPresubSource(square, 1, compiler);
        scOwnPresubSource(square, 2, compiler);
        square->useCount = epoch;
        x = {};
        x.def = square;
        x.number = -1;
        x.kind = square->ops[0].kind;
        xSelect = static_cast<uint32_t>(scSingleWrittenChannel(inst->ops[0].select)) * 0x01010101u;
        xAbs = false;
    }
    bool square = scale >= 2.0f;
    inst->ChangeOpcode(square ? OP_MUL_V : sqrt ? OP_SQRT : OP_MOV_V, compiler);
    scTakeOperand(inst, 1, x, false, xAbs, xSelect, compiler);
    if (square) scTakeOperand(inst, 2, x, false, xAbs, xSelect, compiler);
    for (int32_t i = 1; i <= (square ? 2 : 1); ++i) scOwnPresubSource(inst, i, compiler);
    bool logBelow = log != q;
    scReleaseIfUnused(q, compiler);
    // The logarithm read only through q goes with it.
    if (logBelow) scReleaseIfUnused(log, compiler);
    return true;
}

namespace {

constexpr uint32_t IRF_NO_EXP_PAIRING = 22;

// e = EXP(MUL_V(literal vector, LOG(x))) read in one channel: the literal load and the logarithm's
// source x; false when e is not of that form.
bool PowerOfVector(const IRInst* e, const IRInst** literal, const IRInst** x, Compiler* compiler) {
    if (!e->WritesSingleChannel() || e->SourceHasModifier(1) || !scIsReplicateSwizzle(e->Swizzle(1))) return false;
    const IRInst* m = e->SourceDef(1);
    if (!m || m->Opcode() != OP_MUL_V || m->SourceHasModifier(1) || m->SourceHasModifier(2)) return false;
    if (m->HasOutputModifier() || m->HasSpecialDestChannel() || m->indexInstr) return false;
    const int32_t c = scReplicatedSelect(e->Swizzle(1));
    for (int32_t j = 1; j <= 2; ++j) {
        const IRInst* l = m->SourceDef(j);
        if (!l || l->Kind() != OPK_LOAD_CONST || l->DestKind() == RK_SMI) continue;
        // The first literal source decides: one value in the channel read is no vector power.
        uint32_t v;
        if (scSourceScalarLiteral(m, j, &v)) return false;
        IRInst* log = m->SourceDef(3 - j);
        const uint32_t at = m->SwizzleByte(3 - j, c);
        if (!log || at > 3 || !scFindLogForChannel(&log, static_cast<int32_t>(at), compiler)) return false;
        *literal = l;
        *x = log->SourceDef(1);
        return *x != nullptr;
    }
    return false;
}

}  // namespace

bool scPairedExponentials(IRInst* inst, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    IRInst* prev = inst->PreviousValueDef();
    if (!prev || !prev->HasOneUnmarkedUse(scSimplifyEpoch(compiler)) || inst->TestFlag(IRF_NO_EXP_PAIRING)) return false;
    if (prev->saturate != inst->saturate || prev->outputShift != inst->outputShift) return false;
    const IRInst *l1, *x1, *l2, *x2;
    if (!PowerOfVector(inst, &l1, &x1, compiler) || !PowerOfVector(prev, &l2, &x2, compiler)) return false;
    if (l1 != l2 || !scSameValue(x1, x2)) return false;
    CFG* cfg = ctx->IrCurrentCFG();
    ctx->IrCountMerge(cfg && (cfg->flags & (CFG_VERTEX | CFG_GEOMETRY)) != 0);
    return true;
}

uint32_t scSimplifyExp(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
    if (!scIRContext(compiler)->IrIsOptionOn(37)) return 0;
    if (scPowerThroughExpLog(inst, compiler)) return SIMPLIFY_AGAIN;
    // Two powers of one value by a literal vector are counted only; nothing changes.
    scPairedExponentials(inst, compiler);
    return 0;
}
