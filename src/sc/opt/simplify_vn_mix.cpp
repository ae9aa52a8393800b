// Inline literal channels through a MIX: the channels of a source that hold a literal the hardware
// encodes inline are taken from a MIX placed in front of the source, whose later operands are those
// literals, so that the literal needs no constant register.
//
// Runs in value numbering, during SSA renaming or on SSA form; the MIX is numbered as it is made,
// and the instruction's key is refreshed by the caller.
#include "sc/core/block.h"
#include "sc/core/cfg.h"
#include "sc/core/channel_words.h"
#include "sc/core/ir_context.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_rewrite.h"
#include "sc/core/vreg.h"
#include "sc/opt/peep_mix.h"
#include "sc/opt/simplify_support.h"
#include "sc/opt/value_numbering.h"
#include "sc/opt/value_record.h"
#include "sc/target/target.h"

namespace {

constexpr int32_t MAX_MIX_LITERALS = 3;

// What the MIX of one source will hold.
struct MixPlan {
    WriteMask mask = SC_MASK_NONE;     // channels it writes
    uint32_t pass = SC_SWIZZLE_NONE;   // the channels it passes through from the source
    uint32_t value[MAX_MIX_LITERALS];  // its literal operands, in order
    uint32_t select[MAX_MIX_LITERALS];
    int32_t literals = 0;
};

// The literal operand (0-based) that holds bits: the one holding it already, else a new one; -1
// when three other values hold them all. Words compare exactly: -0.0 keeps an operand apart from
// 0.0, so that the channel keeps its sign of zero.
int32_t LiteralSlot(MixPlan* plan, uint32_t bits) {
    for (int32_t k = 0; k < plan->literals; ++k) {
        if (plan->value[k] == bits) return k;
    }
    if (plan->literals == MAX_MIX_LITERALS) return -1;
    plan->value[plan->literals] = bits;
    plan->select[plan->literals] = SC_SWIZZLE_NONE;
    return plan->literals++;
}

}  // namespace

bool ValueRecord::LiteralsToMix() {
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = ctx->IrCurrentCFG();
    Target* target = ctx->IrTarget();
    if (!cfg || !target || !ctx->IrIsOptionOn(14) || !ctx->IrIsOptionOn(69)) return false;
    // A MIX already is what this makes; a block standing for any block has no place before inst.
    if (!inst->IsChannelwiseKind() || inst->Kind() == OPK_MIX || inst->Opcode() == OP_IR_PHI_NODE || !inst->block ||
        inst->block->IsAny()) {
        return false;
    }
    ValueNumbers* numbers = Numbers();
    const int32_t n = inst->srcCount - (inst->TestFlag(IRF_PREVIOUS_VALUE) ? 1 : 0);
    bool made = false;
    for (int32_t i = 1; i <= n && i <= 3; ++i) {
        if (cfg->createdMixCount >= ctx->IrFoldLimit()) break;
        IRInst* def = inst->SourceDef(i);
        const int32_t kind = def ? def->DestKind() : inst->Operand(i).kind;
        if (!def || !D[i] || (scRegKindInfo(kind).flags & RKF_CONSTANT)) continue;
        MixPlan plan;
        bool any = false;
        for (int32_t c = 0; c < 4; ++c) {
            // Every select the source has: the MIX must hold whatever the instruction reads, and
            // holding a channel more costs nothing.
            const uint32_t s = inst->SwizzleByte(i, c);
            if (s > 3) continue;
            plan.mask = scWithByte(plan.mask, s, 0);
            // The word the definition holds there: this source's modifiers apply to the MIX's
            // channel as they applied to the definition's.
            const int32_t held = D[i]->results.number[s];
            const uint32_t bits = scIsLiteralNumber(held) ? numbers->LiteralBits(held) : VN_UNKNOWN_WORD;
            const int32_t slot = bits != VN_UNKNOWN_WORD && target->IsInlineLiteral(bits) ? LiteralSlot(&plan, bits) : -1;
            if (slot < 0) {
                plan.pass = scWithByte(plan.pass, s, s);
                continue;
            }
            // The literal load holds its value in x (the channels a replicated literal needs).
            plan.select[slot] = scWithByte(plan.select[slot], s, 0);
            plan.pass = scWithByte(plan.pass, s, 4);
            any = true;
        }
        if (!any) continue;

        IRInst* mix = IRInst::New(OP_MIX, compiler);
        mix->SetOperandRegNumber(0, mix->id, RK_MIX);
        mix->Operand(0).select = plan.mask;
        const bool passes = plan.pass != SC_SWIZZLE_NONE;
        const int32_t first = passes ? 2 : 1;
        for (int32_t j = 1; j < first + plan.literals; ++j) mix->Operand(j).Clear();
        mix->srcCount = first - 1;
        if (passes) scTakeOperand(mix, 1, inst->Operand(i), false, false, plan.pass, compiler);
        for (int32_t k = 0; k < plan.literals; ++k) {
            scSetLiteralOperand(mix, plan.value[k], first + k, compiler);
            mix->SetSwizzle(first + k, plan.select[k]);
        }
        mix->useCount = cfg->useEpoch;
        inst->block->InsertBefore(inst, mix);
        ++cfg->createdMixCount;
        IROperand read = {};
        read.def = mix;
        read.reg = mix->Operand(0).reg;
        read.number = mix->Operand(0).number;
        read.kind = mix->Operand(0).kind;
        scTakeOperand(inst, i, read, inst->SourceNeg(i), inst->SourceAbs(i), inst->Swizzle(i), compiler);
        scReleaseIfUnused(def, compiler);
        if (passes && def->Kind() == OPK_MIX && def->IsLive()) scPeepFoldMixSource(def, mix, compiler);

        for (int32_t j = 1; j <= mix->srcCount; ++j) {
            IRInst* d = mix->SourceDef(j);
            if (d && d->IsLiteralLoad()) scNumberLiteralDef(d, compiler);
        }
        auto* record = new (ctx->IrPassArena()) ValueRecord();
        record->Reset(mix, compiler);
        record->BuildKey();
        record->Evaluate();
        record->MergePreviousValue();
        record->StoreResults();
        D[i] = record;
        made = true;
    }
    return made;
}
