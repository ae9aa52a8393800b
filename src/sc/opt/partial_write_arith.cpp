#include "sc/opt/partial_write_arith.h"

#include "sc/core/block.h"
#include "sc/core/cfg.h"
#include "sc/core/channel_words.h"
#include "sc/core/ir_context.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_rewrite.h"
#include "sc/opt/ir_opcodes.h"
#include "sc/opt/partial_write_merges.h"
#include "sc/opt/peep_mix.h"
#include "sc/opt/simplify_support.h"

namespace {

constexpr uint32_t SC_OPT_ISOLATE_W = 59;
constexpr uint32_t TGF_PARTIAL_WRITE_MERGES = 0x100;
constexpr uint32_t kZero = 0, kOne = 0x3f800000u;

// Operand j of inst reads value at the new channels (selects `fresh`) and what it read before at
// the channels inst wrote (selects `old`), through a new MIX before inst.
void GiveNeutralValue(IRInst* inst, int32_t j, uint32_t value, uint32_t oldMask, uint32_t newMask, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRInst* def = inst->SourceDef(j);
    IRInst* mix = scCreateMix(2, newMask, def, cfg, compiler, value);
    if (!cfg->KeepsUserLists() && def) def->AddUse(cfg->useEpoch);
    mix->useCount = cfg->useEpoch;
    const IRInst* lit = mix->SourceDef(2);
    uint32_t kept = SC_SWIZZLE_NONE, filled = SC_SWIZZLE_NONE;
    for (uint32_t c = 0; c < 4; ++c) {
        if (scByte(oldMask, c) == 0) {
            kept = scWithByte(kept, c, inst->SwizzleByte(j, static_cast<int32_t>(c)));
        } else if (scByte(newMask, c) == 0) {
            filled = scWithByte(filled, c, lit && lit->LiteralChannelDefined(static_cast<int32_t>(c)) ? c : 0u);
        }
    }
    mix->SetSwizzle(1, kept);
    mix->SetSwizzle(2, filled);
    inst->block->InsertBefore(inst, mix);
    scRepointSource(inst, j, mix, compiler);
    inst->SetSwizzle(j, scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, scMaskToFlags(newMask)));
    scReleaseIfUnused(def, compiler);
    if (def && def->Kind() == OPK_MIX && def->IsLive()) scPeepFoldMixSource(def, mix, compiler);
}

}  // namespace

bool scPeepMergeArithPartialWrites(IRInst* inst, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRContext* ctx = scIRContext(compiler);
    if (!(ctx->IrTargetFlags() & TGF_PARTIAL_WRITE_MERGES) || !inst->TestFlag(IRF_PREVIOUS_VALUE)) return false;
    IRInst* p = inst->PreviousValueDef();
    const int32_t op = inst->Opcode();
    if (!p || (op != OP_ADD_V && op != OP_MUL_V && op != OP_MULADD_V) || inst->HasOutputModifier()) return false;
    const int32_t n = op == OP_MULADD_V ? 3 : 2;
    if (inst->RegularSourceCount() != n) return false;
    // The source that reads P, and the value each other operand takes where P's channels go.
    int32_t at = 0;
    uint32_t neutral[4] = {};
    bool takes[4] = {};
    for (int32_t i = 1; i <= n && !at; ++i) {
        if (inst->SourceDef(i) != p || inst->SourceAbs(i)) continue;
        const bool sameNeg = inst->SourceNeg(1) == inst->SourceNeg(2);
        if (op == OP_ADD_V && !inst->SourceNeg(i)) {
            takes[3 - i] = true, neutral[3 - i] = kZero;
        } else if (op == OP_MUL_V && sameNeg) {
            takes[3 - i] = true, neutral[3 - i] = kOne;
        } else if (op == OP_MULADD_V && i == 3 && !inst->SourceNeg(3)) {
            takes[1] = takes[2] = true, neutral[1] = neutral[2] = kZero;
        } else if (op == OP_MULADD_V && i < 3 && sameNeg) {
            takes[3] = true, neutral[3] = kZero;
            takes[3 - i] = true, neutral[3 - i] = kOne;
        } else {
            continue;
        }
        at = i;
    }
    if (!at) return false;
    const uint32_t oldMask = inst->ops[0].select;
    const uint32_t prev = inst->Swizzle(inst->srcCount);
    ChannelFlags fromPrev = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        if (scByte(prev, c) > 3) continue;
        if (scByte(oldMask, c) == 0) return false;  // written and read from the previous value
        fromPrev |= 1u << (8 * c);
    }
    if (!fromPrev) return false;
    const uint32_t newMask = scMaskUnion(oldMask, scFlagsToMask(fromPrev));
    if (ctx->IrIsOptionOn(SC_OPT_ISOLATE_W) && (scByte(oldMask, 3) == 0 || (fromPrev >> 24) != 0)) return false;
    // Source `at` reads P where the previous value gave it.
    uint32_t s = inst->Swizzle(at);
    for (uint32_t c = 0; c < 4; ++c) {
        if (fromPrev & (1u << (8 * c))) s = scWithByte(s, c, scByte(prev, c));
    }
    inst->SetSwizzle(at, s);
    scDropPreviousValue(inst, compiler);
    for (int32_t j = 1; j <= n; ++j) {
        if (takes[j]) GiveNeutralValue(inst, j, neutral[j], oldMask, newMask, cfg);
    }
    inst->ops[0].select = newMask;
    scReleaseIfUnused(p, compiler);
    return false;
}
