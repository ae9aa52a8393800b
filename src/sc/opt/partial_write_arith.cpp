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

bool scPeepMergePartialAdds(IRInst* inst, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRContext* ctx = scIRContext(compiler);
    if (!(ctx->IrTargetFlags() & TGF_PARTIAL_WRITE_MERGES) || !inst->TestFlag(IRF_PREVIOUS_VALUE)) return false;
    IRInst* p = inst->PreviousValueDef();
    if (!p || !p->IsLive() || inst->Opcode() != OP_ADD_V || p->Opcode() != OP_ADD_V) return false;
    if (inst->RegularSourceCount() != 2 || p->RegularSourceCount() != 2) return false;
    // The common source c: ic and pc its places in I and P, b and d the other two.
    int32_t ic = 0, pc = 0;
    if (p->SourceDef(2) == inst->SourceDef(1)) {
        ic = 1, pc = 2;
    } else if (inst->SourceDef(2) == p->SourceDef(1)) {
        ic = 2, pc = 1;
    } else if (p->SourceDef(2) == inst->SourceDef(2)) {
        ic = 2, pc = 2;
    } else if (p->SourceDef(1) == inst->SourceDef(1)) {
        ic = 1, pc = 1;
    } else {
        return false;
    }
    const int32_t ib = 3 - ic, pd = 3 - pc;
    IRInst* b = inst->SourceDef(ib);
    IRInst* d = p->SourceDef(pd);
    const uint32_t im = inst->ops[0].select, pm = p->ops[0].select;
    if (!b || !d || b == d || inst->saturate != p->saturate || inst->outputShift != p->outputShift || im == SC_MASK_W ||
        pm == SC_MASK_W || (scMaskToFlags(im) & scMaskToFlags(pm)) != 0) {
        return false;
    }
    if (inst->SourceNeg(ic) != p->SourceNeg(pc) || inst->SourceNeg(ib) != p->SourceNeg(pd) ||
        inst->SourceAbs(ic) != p->SourceAbs(pc)) {
        return false;
    }
    if (b->IsPresub() && d->IsPresub()) {
        bool differ = b->Opcode() != d->Opcode() || b->srcCount != d->srcCount;
        for (int32_t j = 1; j <= b->srcCount && !differ; ++j) differ = b->SourceDef(j) != d->SourceDef(j);
        if (differ) return false;
    }
    // P's channels are read where they stand.
    const uint32_t prev = inst->Swizzle(inst->srcCount);
    for (uint32_t c = 0; c < 4; ++c) {
        if (scByte(im, c) != 0 && scByte(prev, c) < 4 && scByte(prev, c) != c) return false;
    }
    ++cfg->mergedAddCount;
    const uint32_t u = scMaskUnion(im, pm);
    // A: b at I's channels, 1.0 at P's; B: d at P's channels, 1.0 at I's.
    auto build = [&](IRInst* def, const IRInst* owner, int32_t j, IRInst* before) {
        IRInst* mix = scCreateMix(2, u, def, cfg, compiler, kOne);
        if (!cfg->KeepsUserLists()) def->AddUse(cfg->useEpoch);
        mix->useCount = cfg->useEpoch;
        uint32_t own = SC_SWIZZLE_NONE, one = SC_SWIZZLE_NONE;
        for (uint32_t c = 0; c < 4; ++c) {
            if (scByte(u, c) != 0) continue;
            if (owner->WritesChannel(static_cast<int32_t>(c))) {
                own = scWithByte(own, c, owner->SwizzleByte(j, static_cast<int32_t>(c)));
            } else {
                one = scWithByte(one, c, scMixLiteralSelect(mix, 2, c));
            }
        }
        mix->SetSwizzle(1, own);
        mix->SetSwizzle(2, one);
        before->block->InsertBefore(before, mix);
        return mix;
    };
    IRInst* a = build(b, inst, ib, inst);
    IRInst* bb = build(d, p, pd, a);  // B stands before A
    uint32_t cSel = SC_SWIZZLE_NONE;
    for (uint32_t c = 0; c < 4; ++c) {
        if (inst->WritesChannel(static_cast<int32_t>(c))) {
            cSel = scWithByte(cSel, c, inst->SwizzleByte(ic, static_cast<int32_t>(c)));
        } else if (p->WritesChannel(static_cast<int32_t>(c))) {
            cSel = scWithByte(cSel, c, p->SwizzleByte(pc, static_cast<int32_t>(c)));
        }
    }
    const uint32_t over = scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, scMaskToFlags(u));
    const PartialWriteSource sources[3] = {
        {inst->Operand(ib), a, over, false, inst->SourceAbs(ib)},
        {p->Operand(pd), bb, over, p->SourceNeg(pd), p->SourceAbs(pd)},
        {inst->Operand(ic), inst->SourceDef(ic), cSel, inst->SourceNeg(ic), inst->SourceAbs(ic)},
    };
    const uint8_t sat = p->saturate;
    const int32_t shift = p->outputShift;
    scRebuildPartialWrite(inst, OP_MULADD_V, u, sources, 3, scPreviousValueOf(p), cfg);
    inst->saturate = sat;
    inst->outputShift = shift;
    if (p->IsLive()) {
        for (int32_t j = 1; j <= 2; ++j) scOwnPresubSource(p, j, compiler);
    }
    scFoldNewMix(bb, compiler);
    scFoldNewMix(a, compiler);
    return true;
}
