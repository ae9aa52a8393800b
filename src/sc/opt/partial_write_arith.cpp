/*
 * Folds an instruction that writes some channels over the result of an earlier one, P, into a
 * single ADD_V, MUL_V or MULADD_V that yields both channel sets. Each entry point takes P from
 * scPartialWritePartner and finishes its tests before it changes anything. Where one operation
 * lacks an operand the other needs, a new MIX supplies 0.0 or 1.0 in those channels, so the
 * arithmetic passes the value through. scPeepMergeArithPartialWrites keeps P as an operand and
 * drops the previous value; the other merges rebuild inst in place from both operand lists and
 * hand it P's own previous value.
 */
#include "sc/opt/partial_write_arith.h"

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/opt/partial_write_merges.h"
#include "sc/opt/peep_mix.h"
#include "sc/opt/simplify_support.h"

namespace {

// With this option on, the arithmetic merge and the MOV_V with MULADD_V merge refuse whenever w is
// involved. The merges of two adds, or of an add and a move, refuse a mask of exactly w whatever
// the option says.
constexpr uint32_t SC_OPT_ISOLATE_W = 59;
// Without this target flag scPartialWritePartner finds no partner, so none of the rewrites below
// takes place.
constexpr uint32_t TGF_PARTIAL_WRITE_MERGES = 0x100;
// Bit patterns of the floats 0.0 and 1.0, the neutral values of a sum and of a product.
constexpr uint32_t kZero = 0, kOne = 0x3f800000u;

// Operand j of inst reads value at the new channels (selects `fresh`) and what it read before at
// the channels inst wrote (selects `old`), through a new MIX before inst.
void GiveNeutralValue(IRInst* inst, int32_t j, uint32_t value, uint32_t oldMask, uint32_t newMask, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRInst* def = inst->SourceDef(j);
    IRInst* mix = scNewPartialWriteMix(2, def, newMask, inst, cfg, value);
    const IRInst* lit = mix->SourceDef(2);
    uint32_t kept = SC_SWIZZLE_NONE, filled = SC_SWIZZLE_NONE;
    for (uint32_t c = 0; c < 4; ++c) {
        if (scByte(oldMask, c) == 0) {
            // inst's own selects move into the MIX, so they must be read before inst's swizzle is
            // replaced by the identity below.
            kept = scWithByte(kept, c, inst->SwizzleByte(j, static_cast<int32_t>(c)));
        } else if (scByte(newMask, c) == 0) {
            // The literal may be defined in x alone; the select then falls back to x for a channel
            // it does not define.
            filled = scWithByte(filled, c, lit && lit->LiteralChannelDefined(static_cast<int32_t>(c)) ? c : 0u);
        }
    }
    mix->SetSwizzle(1, kept);
    mix->SetSwizzle(2, filled);
    scRepointSource(inst, j, mix, compiler);
    // The MIX already puts each value in the channel that uses it, so inst reads it straight: for
    // a new mask of x and z the selects are x at x, z at z, and unused elsewhere.
    inst->SetSwizzle(j, scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, scMaskToFlags(newMask)));
    scReleaseIfUnused(def, compiler);
    // A def that is itself a MIX now feeds another MIX, so the pair is offered for folding.
    if (def && def->Kind() == OPK_MIX && def->IsLive()) scPeepFoldMixSource(def, mix, compiler);
}


// One ADD_V and one move of one of its sources, one written over the other: one ADD_V, its other
// source 0.0 in the move's channels. Counted as a merged add; answers false.
bool MergeAddAndMove(IRInst* inst, IRInst* p, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRInst* add = inst->Opcode() == OP_ADD_V ? inst : p;
    IRInst* move = add == inst ? p : inst;
    if (move->Opcode() != OP_MOV_V || move->RegularSourceCount() != 1 || add->RegularSourceCount() != 2) return false;
    int32_t s = 0;
    // The first match wins: an add that reads the moved value in both places gets s = 1, and its
    // source 2 is the one that receives 0.0.
    for (int32_t j = 1; j <= 2 && !s; ++j) {
        if (add->SourceDef(j) && add->SourceDef(j) == move->SourceDef(1)) s = j;
    }
    const uint32_t im = inst->ops[0].select, pm = p->ops[0].select;
    // One instruction has a single saturate and output shift, and one negation and absolute value
    // per operand, for all its channels, so both sides must agree on them. Overlapping masks would
    // need two values in one channel.
    if (!s || inst->saturate != p->saturate || inst->outputShift != p->outputShift ||
        add->SourceNeg(s) != move->SourceNeg(1) || add->SourceAbs(s) != move->SourceAbs(1) ||
        (scMaskToFlags(im) & scMaskToFlags(pm)) != 0 || im == SC_MASK_W || pm == SC_MASK_W) {
        return false;
    }
    const uint32_t prev = inst->Swizzle(inst->srcCount);
    for (uint32_t c = 0; c < 4; ++c) {
        // The merged instruction computes P's channel c in c. Had inst passed P's x on in y, its
        // readers would find P's y there instead, so only in-place selects are accepted.
        if (scByte(im, c) != 0 && scByte(prev, c) < 4 && scByte(prev, c) != c) return false;
    }
    ++cfg->mergedAddCount;
    const int32_t o = 3 - s;
    const uint32_t u = scMaskUnion(im, pm);
    const uint32_t am = add->ops[0].select;
    IRInst* other = add->SourceDef(o);
    IRInst* mix = scNewPartialWriteMix(2, other, u, inst, cfg, kZero);
    uint32_t fromAdd = SC_SWIZZLE_NONE, zero = SC_SWIZZLE_NONE, shared = SC_SWIZZLE_NONE;
    for (uint32_t c = 0; c < 4; ++c) {
        if (scByte(am, c) == 0) {
            fromAdd = scWithByte(fromAdd, c, add->SwizzleByte(o, static_cast<int32_t>(c)));
            shared = scWithByte(shared, c, add->SwizzleByte(s, static_cast<int32_t>(c)));
        } else if (move->WritesChannel(static_cast<int32_t>(c))) {
            // In the move's channels the shared source is read at the move's selects and the other
            // one is 0.0. For an add of a and b in xy and a move of a.z in z, the result is a.xyz
            // plus (b.x, b.y, 0.0).
            zero = scWithByte(zero, c, scMixLiteralSelect(mix, 2, c));
            shared = scWithByte(shared, c, move->SwizzleByte(1, static_cast<int32_t>(c)));
        }
    }
    mix->SetSwizzle(1, fromAdd);
    mix->SetSwizzle(2, zero);
    PartialWriteSource sources[2];
    // The operands keep the places they had in the add, whichever of the two instructions that
    // was.
    sources[s - 1] = {add->Operand(s), add->SourceDef(s), shared, add->SourceNeg(s), add->SourceAbs(s)};
    sources[o - 1] = {add->Operand(o), mix, scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, scMaskToFlags(u)),
                      add->SourceNeg(o), add->SourceAbs(o)};
    // Taken before the rebuild and written back after it, together with inst's own id as
    // destination register, so that the result keeps inst's destination kind and output modifiers.
    const int32_t kind = inst->DestKind();
    const uint8_t sat = inst->saturate;
    const int32_t shift = inst->outputShift;
    scRebuildPartialWrite(inst, OP_ADD_V, u, sources, 2, scPreviousValueOf(p), cfg);
    inst->SetOperandRegNumber(0, inst->id, kind);
    inst->saturate = sat;
    inst->outputShift = shift;
    scFoldNewMix(mix, compiler);
    return false;
}

}  // namespace

// The common gate of the merges: P is the definition of inst's previous value, and null is
// returned when the target flag is off, inst is no partial write, or P is missing or no longer
// live.
IRInst* scPartialWritePartner(IRInst* inst, CFG* cfg) {
    if (!(scIRContext(cfg->compiler)->IrTargetFlags() & TGF_PARTIAL_WRITE_MERGES) || !inst->TestFlag(IRF_PREVIOUS_VALUE)) {
        return nullptr;
    }
    IRInst* p = inst->PreviousValueDef();
    return p && p->IsLive() ? p : nullptr;
}

bool scPeepMergeArithPartialWrites(IRInst* inst, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRContext* ctx = scIRContext(compiler);
    IRInst* p = scPartialWritePartner(inst, cfg);
    const int32_t op = inst->Opcode();
    // An output modifier would also act on the channels that so far came from P untouched.
    if (!p || (op != OP_ADD_V && op != OP_MUL_V && op != OP_MULADD_V) || inst->HasOutputModifier()) return false;
    const int32_t n = op == OP_MULADD_V ? 3 : 2;
    if (inst->RegularSourceCount() != n) return false;
    // The source that reads P, and the value each other operand takes where P's channels go.
    int32_t at = 0;
    // Both arrays are indexed by operand number, 1 to 3; entry 0 stays unused.
    uint32_t neutral[4] = {};
    bool takes[4] = {};
    for (int32_t i = 1; i <= n && !at; ++i) {
        // An absolute value on this operand would strip the sign of P's passed channels.
        if (inst->SourceDef(i) != p || inst->SourceAbs(i)) continue;
        const bool sameNeg = inst->SourceNeg(1) == inst->SourceNeg(2);
        if (op == OP_ADD_V && !inst->SourceNeg(i)) {
            takes[3 - i] = true, neutral[3 - i] = kZero;
        } else if (op == OP_MUL_V && sameNeg) {
            // Equal negations cancel in the product: P * 1.0 and (-P) * (-1.0) both give P.
            takes[3 - i] = true, neutral[3 - i] = kOne;
        } else if (op == OP_MULADD_V && i == 3 && !inst->SourceNeg(3)) {
            // P is the addend here, so both factors become 0.0 and the product adds nothing.
            takes[1] = takes[2] = true, neutral[1] = neutral[2] = kZero;
        } else if (op == OP_MULADD_V && i < 3 && sameNeg) {
            // P is a factor here: the other factor becomes 1.0 and the addend 0.0.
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
        // One flag byte per channel: a previous value that supplies y and w gives 0x01000100.
        fromPrev |= 1u << (8 * c);
    }
    if (!fromPrev) return false;
    const uint32_t newMask = scMaskUnion(oldMask, scFlagsToMask(fromPrev));
    if (ctx->IrIsOptionOn(SC_OPT_ISOLATE_W) && (scByte(oldMask, 3) == 0 || (fromPrev >> 24) != 0)) return false;
    // Source `at` reads P where the previous value gave it.
    uint32_t s = inst->Swizzle(at);
    for (uint32_t c = 0; c < 4; ++c) {
        // Unlike the other merges, this one accepts a moved channel, since P is still read through
        // a swizzle: if y came from P.x, operand `at` selects x at y.
        if (fromPrev & (1u << (8 * c))) s = scWithByte(s, c, scByte(prev, c));
    }
    inst->SetSwizzle(at, s);
    // prev was copied above, because the previous value's swizzle is needed until the selects of
    // operand `at` are set.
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
    IRInst* p = scPartialWritePartner(inst, cfg);
    if (!p) return false;
    // Exactly one of the two is an ADD_V here; MergeAddAndMove then checks that the other is a
    // plain move.
    if ((inst->Opcode() == OP_ADD_V) != (p->Opcode() == OP_ADD_V)) return MergeAddAndMove(inst, p, cfg);
    if (inst->Opcode() != OP_ADD_V || inst->RegularSourceCount() != 2 || p->RegularSourceCount() != 2) return false;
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
    // b and d end up as factors of one product, whose sign is common to all channels, so their
    // negations must agree. Their absolute values may differ, because each stays on its own factor
    // and leaves 1.0 unchanged.
    if (inst->SourceNeg(ic) != p->SourceNeg(pc) || inst->SourceNeg(ib) != p->SourceNeg(pd) ||
        inst->SourceAbs(ic) != p->SourceAbs(pc)) {
        return false;
    }
    // Two presubtracts are accepted only if they have the same opcode and the same source
    // definitions in the same order.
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
        IRInst* mix = scNewPartialWriteMix(2, def, u, before, cfg, kOne);
        uint32_t own = SC_SWIZZLE_NONE, one = SC_SWIZZLE_NONE;
        for (uint32_t c = 0; c < 4; ++c) {
            if (scByte(u, c) != 0) continue;
            // The masks are disjoint, so a channel of the union that owner does not write belongs
            // to the other instruction and gets 1.0.
            if (owner->WritesChannel(static_cast<int32_t>(c))) {
                own = scWithByte(own, c, owner->SwizzleByte(j, static_cast<int32_t>(c)));
            } else {
                one = scWithByte(one, c, scMixLiteralSelect(mix, 2, c));
            }
        }
        mix->SetSwizzle(1, own);
        mix->SetSwizzle(2, one);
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
    // The negation common to b and d is applied once, on the second factor. Setting it on both
    // would cancel it: at I's channels b * (-1.0) already gives -b.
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
    // P stays live if something besides inst reads it, and only then are its sources still of
    // interest.
    if (p->IsLive()) {
        for (int32_t j = 1; j <= 2; ++j) scOwnPresubSource(p, j, compiler);
    }
    scFoldNewMix(bb, compiler);
    scFoldNewMix(a, compiler);
    return true;
}

bool scPeepMergeAddWithMulAdd(IRInst* inst, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRInst* p = scPartialWritePartner(inst, cfg);
    if (!p) return false;
    // The rewrite is made for an ADD_V over a MULADD_V; the other order is left as it is.
    if (inst->Opcode() != OP_ADD_V || p->Opcode() != OP_MULADD_V) return false;
    if (inst->RegularSourceCount() != 2 || p->RegularSourceCount() != 3 || inst->saturate != p->saturate ||
        inst->outputShift != p->outputShift) {
        return false;
    }
    const uint32_t im = inst->ops[0].select, pm = p->ops[0].select;
    if ((scMaskToFlags(im) & scMaskToFlags(pm)) != 0) return false;
    for (int32_t j = 1; j <= 2; ++j) {
        if (!inst->SourceDef(j) || inst->SourceDef(j)->Kind() == OPK_MIX) return false;
    }
    // P's channels are read where they stand.
    const uint32_t prev = inst->Swizzle(inst->srcCount);
    for (uint32_t c = 0; c < 4; ++c) {
        if (scByte(im, c) != 0 && scByte(prev, c) < 4 && scByte(prev, c) != c) return false;
    }
    // Which MULADD_V operand takes a (I's source 1), which b, which gives 1.0 at I's channels.
    struct Case {
        // Operand numbers of the MULADD_V; the three of a case are always 1, 2 and 3 in some
        // order.
        int32_t a, b, one;
    };
    static const Case kCases[] = {{1, 3, 2}, {2, 3, 1}, {3, 1, 2}, {3, 2, 1}};
    const Case* found = nullptr;
    for (const Case& k : kCases) {
        // The operand that takes the addend read through the product must keep its sign through it.
        const int32_t product = k.a < 3 ? k.a : k.b;
        const int32_t addendSide = k.a < 3 ? 1 : 2;  // I's source multiplied by 1.0
        const int32_t other = 3 - addendSide;
        if (p->SourceDef(product) != inst->SourceDef(addendSide) || p->SourceDef(3) != inst->SourceDef(other)) continue;
        if (p->SourceAbs(product) != inst->SourceAbs(addendSide) || p->SourceAbs(3) != inst->SourceAbs(other)) continue;
        if (p->SourceNeg(3) != inst->SourceNeg(other)) continue;
        if ((p->SourceNeg(product) != p->SourceNeg(k.one)) != inst->SourceNeg(addendSide)) continue;
        found = &k;
        break;
    }
    if (!found) return false;
    const uint32_t u = scMaskUnion(im, pm);
    // Operand `one` reads a MIX: P's operand at P's channels, 1.0 at I's.
    IRInst* oneDef = p->SourceDef(found->one);
    IRInst* mix = scNewPartialWriteMix(2, oneDef, u, inst, cfg, kOne);
    uint32_t fromP = SC_SWIZZLE_NONE, one = SC_SWIZZLE_NONE;
    for (uint32_t c = 0; c < 4; ++c) {
        if (p->WritesChannel(static_cast<int32_t>(c))) {
            fromP = scWithByte(fromP, c, p->SwizzleByte(found->one, static_cast<int32_t>(c)));
        } else if (inst->WritesChannel(static_cast<int32_t>(c))) {
            one = scWithByte(one, c, scMixLiteralSelect(mix, 2, c));
        }
    }
    mix->SetSwizzle(1, fromP);
    mix->SetSwizzle(2, one);
    // Every operand reads P's selects at P's channels; at I's channels a and b read I's selects.
    PartialWriteSource sources[3];
    for (int32_t j = 1; j <= 3; ++j) {
        uint32_t sel = scSwizzleClearUnflagged(p->Swizzle(j), scMaskToFlags(pm));
        const int32_t from = j == found->a ? 1 : j == found->b ? 2 : 0;
        for (uint32_t c = 0; c < 4; ++c) {
            if (!inst->WritesChannel(static_cast<int32_t>(c))) continue;
            // For operand `one` the select c is only a placeholder, replaced by the identity over
            // the MIX just below.
            sel = scWithByte(sel, c, from ? inst->SwizzleByte(from, static_cast<int32_t>(c)) : c);
        }
        if (j == found->one) sel = scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, scMaskToFlags(u));
        sources[j - 1] = {p->Operand(j), j == found->one ? mix : p->SourceDef(j), sel, p->SourceNeg(j), p->SourceAbs(j)};
    }
    scRebuildPartialWrite(inst, OP_MULADD_V, u, sources, 3, scPreviousValueOf(p), cfg);
    scFoldNewMix(mix, compiler);
    return false;
}

// Either order is handled: a move over a MULADD_V or a MULADD_V over a move. The moved value must
// already be an operand of the MULADD_V, which then reproduces it as v * 1.0 + 0.0 or 1.0 * 0.0 +
// v. A rewrite also ends in false.
bool scPeepMergeMovWithMulAdd(IRInst* inst, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRContext* ctx = scIRContext(compiler);
    IRInst* p = scPartialWritePartner(inst, cfg);
    if (!p) return false;
    IRInst* move = nullptr;
    IRInst* mad = nullptr;
    // With further readers the MULADD_V would have to stay beside the merged one, so a move over
    // it needs that use to be the only one. A move below has no such condition.
    if (inst->Opcode() == OP_MOV_V && p->Opcode() == OP_MULADD_V && p->HasOneUnmarkedUse(cfg->useEpoch)) {
        move = inst, mad = p;
    } else if (inst->Opcode() == OP_MULADD_V && p->Opcode() == OP_MOV_V) {
        mad = inst, move = p;
    } else {
        return false;
    }
    if (move->RegularSourceCount() != 1 || mad->RegularSourceCount() != 3 || !move->SourceDef(1) ||
        move->SourceDef(1)->Kind() == OPK_MIX || inst->saturate != p->saturate || inst->outputShift != p->outputShift) {
        return false;
    }
    const uint32_t im = inst->ops[0].select, pm = p->ops[0].select;
    if ((scMaskToFlags(im) & scMaskToFlags(pm)) != 0 ||
        (ctx->IrIsOptionOn(SC_OPT_ISOLATE_W) && (scByte(im, 3) == 0 || scByte(pm, 3) == 0))) {
        return false;
    }
    const uint32_t prev = inst->Swizzle(inst->srcCount);
    ChannelFlags moved = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t s = scByte(prev, c);
        if (inst->WritesChannel(static_cast<int32_t>(c))) {
            if (s < 4) return false;
        } else if (s < 4 && s != c) {
            return false;  // P's channels are read where they stand
        }
        // A move on top counts in all channels it writes; one underneath only where inst passes
        // its value on. If P moves xy and inst keeps just y, only y is taken over.
        const bool moves = move == inst ? inst->WritesChannel(static_cast<int32_t>(c))
                                        : s < 4 && p->WritesChannel(static_cast<int32_t>(c));
        if (moves) moved |= 1u << (8 * c);
    }
    if (!moved) return false;
    // The MULADD_V operand that equals the moved value, and the ones that give 1.0 and 0.0 there.
    IRInst* v = move->SourceDef(1);
    const bool n = move->SourceNeg(1), a = move->SourceAbs(1);
    int32_t takes = 0, one = 0;  // the third operand gives 0.0
    // v is multiplied by 1.0 under the other factor's negation, so the signs of both factors
    // combined must match the move's sign.
    if (mad->SourceDef(1) == v && mad->SourceAbs(1) == a && (mad->SourceNeg(1) != mad->SourceNeg(2)) == n) {
        takes = 1, one = 2;
    } else if (mad->SourceDef(2) == v && mad->SourceAbs(2) == a && (mad->SourceNeg(1) != mad->SourceNeg(2)) == n) {
        takes = 2, one = 1;
    } else if (mad->SourceDef(3) == v && mad->SourceAbs(3) == a && mad->SourceNeg(3) == n) {
        // v is the addend, so its own sign decides; operand 1 gives 1.0 and operand 2 gives 0.0,
        // making the product zero.
        takes = 3, one = 1;
    } else {
        return false;
    }
    const uint32_t madMask = mad->ops[0].select;
    const uint32_t u = scMaskUnion(madMask, scFlagsToMask(moved));
    PartialWriteSource sources[3];
    for (int32_t j = 1; j <= 3; ++j) {
        uint32_t sel = scSwizzleClearUnflagged(mad->Swizzle(j), scMaskToFlags(madMask));
        IRInst* def = mad->SourceDef(j);
        if (j == takes) {
            for (uint32_t c = 0; c < 4; ++c) {
                if (moved & (1u << (8 * c))) sel = scWithByte(sel, c, move->SwizzleByte(1, static_cast<int32_t>(c)));
            }
        } else {
            IRInst* mix = scNewPartialWriteMix(2, def, u, inst, cfg, j == one ? kOne : kZero);
            uint32_t lit = SC_SWIZZLE_NONE;
            for (uint32_t c = 0; c < 4; ++c) {
                if (moved & (1u << (8 * c))) lit = scWithByte(lit, c, scMixLiteralSelect(mix, 2, c));
            }
            // sel still holds the MULADD_V's original selects here; they go into the MIX before
            // sel becomes the identity for the operand that reads it.
            mix->SetSwizzle(1, sel);
            mix->SetSwizzle(2, lit);
            def = mix;
            sel = scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, scMaskToFlags(u));
        }
        sources[j - 1] = {mad->Operand(j), def, sel, mad->SourceNeg(j), mad->SourceAbs(j)};
    }
    const uint8_t sat = mad->saturate;
    const int32_t shift = mad->outputShift;
    scRebuildPartialWrite(inst, OP_MULADD_V, u, sources, 3, scPreviousValueOf(p), cfg);
    inst->saturate = sat;
    inst->outputShift = shift;
    // The operand that takes v got no MIX and is left out of the folding.
    for (int32_t j = 1; j <= 3; ++j) {
        if (j != takes) scFoldNewMix(inst->SourceDef(j), compiler);
    }
    return false;
}
