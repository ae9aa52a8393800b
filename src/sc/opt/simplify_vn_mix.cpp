// Inline literal channels through a MIX: the channels of a source that hold a literal the hardware
// encodes inline are taken from a MIX placed in front of the source, whose later operands are those
// literals, so that the literal needs no constant register.
//
// Runs in value numbering, during SSA renaming or on SSA form; the MIX is numbered as it is made,
// and the instruction's key is refreshed by the caller.
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/ir/vreg.h"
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

// Source i of inst reads, through `swizzle`, a new MIX made by plan, put just before inst and
// numbered; the MIX's record is returned.
ValueRecord* ReadThroughMix(IRInst* inst, int32_t i, const MixPlan& plan, uint32_t swizzle, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = ctx->IrCurrentCFG();
    IRInst* def = inst->SourceDef(i);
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
    scTakeOperand(inst, i, read, inst->SourceNeg(i), inst->SourceAbs(i), swizzle, compiler);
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
    return record;
}

// Opcodes whose unmodified sources can be given values that make the result a chosen literal.
bool FillsFromSources(const IRInst* inst) {
    switch (inst->Opcode()) {
    case OP_ADD_V: case OP_MUL_V: case OP_MULADD_V: case OP_MAX_V: case OP_MIN_V: case OP_MOV_V: break;
    default: return false;
    }
    for (int32_t i = 1; i <= inst->SourceCount(); ++i) {
        if (inst->SourceHasModifier(i)) return false;
    }
    return true;
}

// Channels the previous value gives as inline literals are computed by the instruction itself: each
// source reads, through its MIX, the value that makes the result that literal there. A source with
// no MIX planned yet gets one passing the written channels through in place; in every MIX the filled
// channels take channels left free. False (the plans unchanged) when some source cannot.
bool PlanPreviousLiterals(ValueRecord* r, MixPlan* plans, uint32_t* reads, bool* planned, uint32_t* fill) {
    IRInst* inst = r->inst;
    IRContext* ctx = scIRContext(r->compiler);
    Target* target = ctx->IrTarget();
    if (!inst->TestFlag(IRF_PREVIOUS_VALUE) || inst->saturate || inst->outputShift != 0 || !FillsFromSources(inst)) {
        return false;
    }
    const int32_t op = inst->Opcode();
    const int32_t n = inst->SourceCount();
    if (n < 1 || n > 3 || inst->srcCount != n + 1) return false;
    ValueNumbers* numbers = r->Numbers();
    bool any = false;
    for (int32_t c = 0; c < 4; ++c) {
        fill[c] = VN_UNKNOWN_WORD;
        if (inst->WritesChannel(c) || !scIsLiteralNumber(r->previousNumbers[c])) continue;
        const uint32_t bits = numbers->LiteralBits(r->previousNumbers[c]);
        if (!target->IsInlineLiteral(bits)) continue;
        // A sum with a zero operand is +0.0: -0.0 cannot come out of ADD_V or MULADD_V that way.
        if (bits == 0x80000000u && (op == OP_ADD_V || op == OP_MULADD_V)) continue;
        fill[c] = bits;
        any = true;
    }
    if (!any) return false;
    MixPlan next[3];
    uint32_t nextReads[3];
    for (int32_t j = 1; j <= n; ++j) {
        IRInst* def = inst->SourceDef(j);
        if (!def || def->Kind() == OPK_MIX) return false;
        MixPlan& plan = next[j - 1];
        uint32_t& read = nextReads[j - 1];
        if (planned[j - 1]) {
            plan = plans[j - 1];
            read = reads[j - 1];
        } else {
            read = SC_SWIZZLE_NONE;
            for (int32_t k = 0; k < 4; ++k) {
                const uint32_t s = inst->SwizzleByte(j, k);
                if (!inst->WritesChannel(k) || s > 3) continue;
                plan.mask = scWithByte(plan.mask, static_cast<uint32_t>(k), 0);
                plan.pass = scWithByte(plan.pass, static_cast<uint32_t>(k), s);
                read = scWithByte(read, static_cast<uint32_t>(k), static_cast<uint32_t>(k));
            }
        }
        for (int32_t c = 0; c < 4; ++c) {
            if (fill[c] == VN_UNKNOWN_WORD) continue;
            const uint32_t u = scKnownOperandValue(inst, j, fill[c]);
            const int32_t slot = u == SC_VALUE_UNKNOWN ? -1 : LiteralSlot(&plan, u);
            int32_t free = 0;
            while (free < 4 && scByte(plan.mask, static_cast<uint32_t>(free)) == 0) ++free;
            if (slot < 0 || free == 4) return false;
            plan.mask = scWithByte(plan.mask, static_cast<uint32_t>(free), 0);
            plan.select[slot] = scWithByte(plan.select[slot], static_cast<uint32_t>(free), 0);
            read = scWithByte(read, static_cast<uint32_t>(c), static_cast<uint32_t>(free));
        }
    }
    for (int32_t j = 0; j < n; ++j) {
        plans[j] = next[j];
        reads[j] = nextReads[j];
        planned[j] = true;
    }
    return true;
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
    // Every MIX is planned before any is made: the previous-value channels either go into all of
    // them or into none.
    MixPlan plans[3];
    uint32_t reads[3];
    bool planned[3] = {};
    int32_t count = 0;
    for (int32_t i = 1; i <= n && i <= 3; ++i) {
        reads[i - 1] = inst->Swizzle(i);
        IRInst* def = inst->SourceDef(i);
        const int32_t kind = def ? def->DestKind() : inst->Operand(i).kind;
        if (!def || !D[i] || (scRegKindInfo(kind).flags & RKF_CONSTANT)) continue;
        MixPlan& plan = plans[i - 1];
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
        if (!any) {
            plan = MixPlan();
            continue;
        }
        planned[i - 1] = true;
        ++count;
    }
    uint32_t fill[4];
    const bool fills = PlanPreviousLiterals(this, plans, reads, planned, fill);
    if (fills) count = inst->SourceCount();
    if (count == 0 || cfg->createdMixCount + count > ctx->IrFoldLimit()) return false;
    for (int32_t i = 1; i <= n && i <= 3; ++i) {
        if (planned[i - 1]) D[i] = ReadThroughMix(inst, i, plans[i - 1], reads[i - 1], compiler);
    }
    for (int32_t c = 0; fills && c < 4; ++c) {
        if (fill[c] == VN_UNKNOWN_WORD) continue;
        inst->Operand(0).select = scWithByte(inst->Operand(0).select, static_cast<uint32_t>(c), 0);
        R[c] = numbers->Literal(fill[c]);
    }
    return true;
}
