#include "sc/opt/partial_write_merges.h"

#include "sc/ir/ir_rewrite.h"
#include "sc/ir/vreg.h"
#include "sc/opt/peep_mix.h"

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_table.h"
#include "sc/opt/simplify_support.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t SC_OPT_ISOLATE_W = 59;
constexpr uint32_t kFloatOne = 0x3f800000u;

bool Disjoint(uint32_t a, uint32_t b) { return (scMaskToFlags(a) & scMaskToFlags(b)) == 0; }

// The sources that are not the previous value, as the descriptor counts them.
int32_t ValueSources(const IRInst* i) {
    const int32_t n = i->SourceCount();
    const int32_t regular = i->RegularSourceCount();
    return n < regular ? n : regular;
}

// I's previous value is read in place: the merged instruction computes P's channels where I read
// them.
bool PreviousReadInPlace(const IRInst* i) {
    const uint32_t s = i->Swizzle(i->srcCount);
    for (uint32_t c = 0; c < 4; ++c) {
        if (!i->WritesChannel(static_cast<int32_t>(c)) && scByte(s, c) < 4 && scByte(s, c) != c) return false;
    }
    return true;
}

}  // namespace

bool scIsolateWAllows(uint32_t a, uint32_t b, Compiler* compiler) {
    if (!scIRContext(compiler)->IrIsOptionOn(SC_OPT_ISOLATE_W)) return true;
    // With the option on, x may join yzw because neither mask is w alone, but xyz may not join w.
    return (a == SC_MASK_W) == (b == SC_MASK_W);
}

void scDropPreviousValue(IRInst* inst, Compiler* compiler) {
    if (!inst->TestFlag(IRF_PREVIOUS_VALUE)) return;
    // The operand is found through srcCount, so it gives up its use and is cleared before the
    // count goes down.
    scRepointSource(inst, inst->srcCount, nullptr, compiler);
    inst->Operand(inst->srcCount).Clear();
    --inst->srcCount;
    inst->ClearFlag(IRF_PREVIOUS_VALUE);
}

void scReleaseDefinition(IRInst* def, Compiler* compiler) { scReleaseIfUnused(def, compiler); }

bool scPeepMergePartialMoves(IRInst* inst, CFG* cfg) {
    if (!inst->TestFlag(IRF_PREVIOUS_VALUE)) return false;
    IRInst* p = inst->PreviousValueDef();
    if (!p || !p->IsLive() || !PreviousReadInPlace(inst)) return false;
    Compiler* compiler = cfg->compiler;
    const uint32_t im = inst->ops[0].select, pm = p->ops[0].select;
    if (inst->HasOutputModifier() || p->HasOutputModifier()) return false;
    const bool iMove = inst->Kind() == OPK_MOVE, pMove = p->Kind() == OPK_MOVE;
    if (iMove && pMove && inst->SourceDef(1) == p->SourceDef(1)) return false;
    const bool iSingle = scIsSingleChannelMask(im);
    if ((!iSingle && !scIsSingleChannelMask(pm)) || im == SC_MASK_W || pm == SC_MASK_W) return false;
    // The select is built in I's storage: I must be the move. (With I the other one the select
    // would stand in P's storage and read I, which reads P: that case is refused.)
    if (!iMove || inst->srcCount < 2) return false;
    const bool pInterp = p->Kind() == OPK_LOAD_INTERP;
    if (!(pMove && p->HasOneUse(cfg->useEpoch)) && !(pInterp && !p->HasOneUse(cfg->useEpoch))) return false;
    if (pMove && p->srcCount < 1) return false;
    if (!Disjoint(im, pm)) return false;
    Target* target = scIRContext(compiler)->IrTarget();
    if (!target) return false;
    const uint32_t values[4] = {0, kFloatOne, 0, 0};
    IRInst* literal = target->MakeLiteral(values, SC_SWIZZLE_IDENTITY, compiler);
    if (!literal) return false;
    // The condition reads 1.0 (the literal's y) in channel k and 0.0 in the others.
    static const uint32_t kConditionSelect[4] = {0x03000201u, 0x03020100u, 0x03010002u, 0x01000000u};
    const int32_t k = scSingleWrittenChannel(iSingle ? im : pm);
    const uint32_t uni = scMaskUnion(im, pm);
    const uint32_t condition = scSwizzleClearUnflagged(kConditionSelect[k], scMaskToFlags(uni));

    // Selects of the new select instruction.
    const int32_t iFirst = scFirstWrittenChannel(im), pFirst = scFirstWrittenChannel(pm);
    uint32_t s2 = SC_SWIZZLE_NONE, s3 = SC_SWIZZLE_NONE;
    for (uint32_t c = 0; c < 4; ++c) {
        const int32_t ch = static_cast<int32_t>(c);
        if (inst->WritesChannel(ch)) {
            s3 = scWithByte(s3, c, inst->SwizzleByte(1, ch));
            s2 = scWithByte(s2, c, pMove ? p->SwizzleByte(1, pFirst) : static_cast<uint32_t>(pFirst));
        } else if (p->WritesChannel(ch)) {
            s2 = scWithByte(s2, c, pMove ? p->SwizzleByte(1, ch) : c);
            s3 = scWithByte(s3, c, inst->SwizzleByte(1, iFirst));
        }
    }
    // Both operands and P's previous value are copied now, because I's operands are overwritten
    // below and P may be removed.
    IROperand second = pMove ? p->Operand(1) : IROperand{};
    if (!pMove) {
        second.Clear();
        second.def = p;
        second.number = p->ops[0].number;
        second.kind = p->ops[0].kind;
        second.reg = p->ops[0].reg;
    }
    const IROperand third = inst->Operand(1);
    PreviousValue outer{nullptr, SC_SWIZZLE_NONE};
    if (p->TestFlag(IRF_PREVIOUS_VALUE)) {
        p->GetPreviousValue(&outer);
        // The value under P still supplies the channels that neither write covers, so only those
        // selects are kept.
        outer.swizzle = scSwizzleClearUnflagged(outer.swizzle, ~scMaskToFlags(uni) & scFlags(1, 1, 1, 1));
    }

    // I becomes the select: destination, fixed flag and use count stay.
    scRepointSource(inst, 1, nullptr, compiler);
    // The previous value must be dropped before srcCount becomes 3, or the count would no longer
    // point at it.
    scDropPreviousValue(inst, compiler);
    inst->ChangeOpcode(iSingle ? OP_CNDE_V : OP_CNDGT_V, compiler);
    inst->srcCount = 3;
    inst->ops[0].select = uni;
    auto take = [&](int32_t i, const IROperand& from, uint32_t swizzle) {
        inst->Operand(i).Assign(from);
        // The copied definition has no use counted for this operand yet. It is blanked first, so
        // that scRepointSource does not take away a use that was never added.
        inst->Operand(i).def = nullptr;
        scRepointSource(inst, i, from.def, compiler);
        inst->SetSwizzle(i, swizzle);
    };
    IROperand lit{};
    lit.Clear();
    lit.def = literal;
    lit.number = literal->ops[0].number;
    lit.kind = literal->ops[0].kind;
    take(1, lit, condition);
    take(2, second, s2);
    if (!pMove) inst->Operand(2).modifiers = 0;
    take(3, third, s3);
    if (outer.def) {
        // The operand is opened empty, so that srcCount indexes it when the definition and its use
        // are put in.
        inst->SetPreviousValue(nullptr, false, compiler);
        scRepointSource(inst, inst->srcCount, outer.def, compiler);
        inst->SetSwizzle(inst->srcCount, outer.swizzle);
    }
    if (pMove) {
        // P read only by I: it goes with its reads.
        scReleaseIfUnused(p, compiler);
    }
    scReleaseIfUnused(third.def, compiler);
    return true;
}

bool scPeepMergeEqualPartialWrites(IRInst* inst, bool skipWTest, CFG* cfg) {
    if (!inst->TestFlag(IRF_PREVIOUS_VALUE)) return false;
    IRInst* p = inst->PreviousValueDef();
    if (!p || !p->IsLive() || !PreviousReadInPlace(inst)) return false;
    Compiler* compiler = cfg->compiler;
    IRContext* ctx = scIRContext(compiler);
    const OpcodeTableView table = ctx->IrOpcodeTable();
    const int32_t op = inst->Opcode();
    if (!scOpIsComponentWise(op, table) || p->Opcode() != op) return false;
    const uint32_t im = inst->ops[0].select, pm = p->ops[0].select;
    if (!Disjoint(im, pm) || inst->saturate != p->saturate || inst->outputShift != p->outputShift) return false;
    if (!skipWTest && !scIsolateWAllows(im, pm, compiler)) return false;
    const int32_t n = ValueSources(inst);
    if (n < 1 || n > 3 || ValueSources(p) != n) return false;
    const int32_t kind = inst->Kind();
    const bool memory = kind == OPK_LOAD || kind == OPK_STORE;
    // I = a x b over P = b x a matches crosswise: j is 2 for i = 1 and 1 for i = 2, while a third
    // source keeps its own index. Loads and stores are never crossed.
    const bool cross = !memory && n >= 2 && scOpIsCommutative(op, table) && inst->SourceDef(1) == p->SourceDef(2) &&
                       inst->SourceDef(2) == p->SourceDef(1);
    Target* target = ctx->IrTarget();
    auto encodable = [target](uint32_t word) { return !target || target->SwizzleEncodable(word); };
    uint32_t merged[4] = {};
    for (int32_t i = 1; i <= n; ++i) {
        const int32_t j = cross && i <= 2 ? 3 - i : i;
        IRInst* def = inst->SourceDef(i);
        if (def != p->SourceDef(j) || inst->SourceNeg(i) != p->SourceNeg(j) || inst->SourceAbs(i) != p->SourceAbs(j)) {
            return false;
        }
        // A literal needs encodable selects in I's word, in P's word and in the two combined;
        // other sources answer only for the merged word below.
        if (def && def->IsLiteralLoad() &&
            (!encodable(inst->Swizzle(i)) || !encodable(p->Swizzle(j)) ||
             !encodable(scSwizzleFillFrom(p->Swizzle(j), inst->Swizzle(i))))) {
            return false;
        }
        uint32_t word = inst->Swizzle(i);
        for (uint32_t c = 0; c < 4; ++c) {
            if (p->WritesChannel(static_cast<int32_t>(c))) word = scWithByte(word, c, scByte(p->Swizzle(j), c));
        }
        if (!encodable(word)) return false;
        merged[i] = word;
    }
    const uint32_t uni = scMaskUnion(im, pm);
    inst->ops[0].select = uni;
    for (int32_t i = 1; i <= n; ++i) inst->SetSwizzle(i, merged[i]);
    if (!p->TestFlag(IRF_PREVIOUS_VALUE)) {
        scDropPreviousValue(inst, compiler);
    } else {
        PreviousValue outer;
        p->GetPreviousValue(&outer);
        scRepointSource(inst, inst->srcCount, outer.def, compiler);
        inst->SetSwizzle(inst->srcCount,
                         scSwizzleClearUnflagged(outer.swizzle, ~scMaskToFlags(uni) & scFlags(1, 1, 1, 1)));
    }
    return true;
}

bool scPeepTryMergeEqualWrites(IRInst* inst, CFG* cfg) {
    // P is fetched before the merge, since afterwards I's previous value is the one P had, or
    // none.
    IRInst* p = inst->TestFlag(IRF_PREVIOUS_VALUE) ? inst->PreviousValueDef() : nullptr;
    if (!p || !scPeepMergeEqualPartialWrites(inst, false, cfg)) return false;
    ++cfg->mergedPartialWriteCount;
    scReleaseIfUnused(p, cfg->compiler);
    return true;
}

uint32_t scMixLiteralSelect(const IRInst* mix, int32_t j, uint32_t c) {
    const IRInst* lit = mix->SourceDef(j);
    return lit && lit->LiteralChannelDefined(static_cast<int32_t>(c)) ? c : 0u;
}

IRInst* scNewPartialWriteMix(int32_t n, IRInst* def, uint32_t mask, IRInst* before, CFG* cfg, uint32_t value) {
    // With n = 3 the caller's value is ignored and 1.0 is passed.
    IRInst* mix = scCreateMix(n, mask, def, cfg, cfg->compiler, n == 3 ? 0x3f800000u : value);
    // Without user lists the new read of def has to be counted by hand.
    if (!cfg->KeepsUserLists() && def) def->AddUse(cfg->useEpoch);
    // Use counts are relative to the epoch, so a count equal to it stands for zero uses.
    mix->useCount = cfg->useEpoch;  // its reader adds the use
    before->block->InsertBefore(before, mix);
    return mix;
}

void scFoldNewMix(IRInst* mix, Compiler* compiler) {
    IRInst* inner = mix->SourceDef(1);
    if (inner && inner->Kind() == OPK_MIX) scPeepFoldMixSource(inner, mix, compiler);
}

PreviousValue scPreviousValueOf(const IRInst* p) {
    PreviousValue t{nullptr, SC_SWIZZLE_NONE};
    if (!p->TestFlag(IRF_PREVIOUS_VALUE)) return t;
    t.def = p->PreviousValueDef();
    t.swizzle = p->Swizzle(p->srcCount);
    return t;
}

namespace {
// The previous value t, read where inst does not write.
void TakePrevious(IRInst* inst, const PreviousValue& t, Compiler* compiler) {
    if (!t.def) return;
    // Nothing is attached when all of t's selects fall on channels inst writes: a mask of xyzw
    // leaves no select, and inst ends as a full write that does not depend on t.
    const uint32_t keep = scSwizzleClearUnflagged(t.swizzle, ~scMaskToFlags(inst->ops[0].select) & SC_FLAGS_ALL);
    if (keep == SC_SWIZZLE_NONE) return;
    inst->SetPreviousValue(nullptr, false, compiler);
    scRepointSource(inst, inst->srcCount, t.def, compiler);
    inst->SetSwizzle(inst->srcCount, keep);
}
}  // namespace

void scRebuildPartialWrite(IRInst* inst, int32_t opcode, uint32_t mask, const PartialWriteSource* sources, int32_t n,
                           const PreviousValue& outer, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRInst* old[IR_INLINE_OPERANDS] = {};
    const int32_t oldCount = inst->srcCount;
    // srcCount still includes the previous value here, so P is recorded in old[] with the other
    // sources.
    for (int32_t j = 1; j <= oldCount && j < IR_INLINE_OPERANDS; ++j) {
        old[j] = inst->SourceDef(j);
        scRepointSource(inst, j, nullptr, compiler);
        inst->Operand(j).Clear();
    }
    inst->ClearFlag(IRF_PREVIOUS_VALUE);
    inst->SetDescriptor(opcode, compiler);
    inst->srcCount = n;
    inst->SetOperandRegNumber(0, inst->id, RK_R);
    inst->ops[0].select = mask;
    for (int32_t j = 1; j <= n; ++j) {
        const PartialWriteSource& s = sources[j - 1];
        inst->Operand(j).Assign(s.model);
        inst->Operand(j).def = nullptr;
        scRepointSource(inst, j, s.def, compiler);
        inst->SetSwizzle(j, s.swizzle);
        inst->SetSourceNeg(j, s.neg);
        inst->SetSourceAbs(j, s.abs);
    }
    // The mask must already be in ops[0].select, because TakePrevious works out from it which
    // channels are still to be supplied.
    TakePrevious(inst, outer, compiler);
    for (int32_t j = 1; j <= oldCount && j < IR_INLINE_OPERANDS; ++j) scReleaseIfUnused(old[j], compiler);
}

