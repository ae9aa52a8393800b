#include "sc/opt/partial_write_driver.h"

#include <initializer_list>

#include "sc/core/block.h"
#include "sc/core/cfg.h"
#include "sc/core/channel_words.h"
#include "sc/core/ir_context.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_rewrite.h"
#include "sc/core/vreg.h"
#include "sc/opt/ir_opcodes.h"
#include "sc/opt/partial_write_merges.h"
#include "sc/opt/peep_mix.h"
#include "sc/opt/simplify_support.h"

namespace {

constexpr uint32_t SC_OPT_ISOLATE_W = 59;
constexpr uint32_t TGF_PARTIAL_WRITE_MERGES = 0x100;

bool Disjoint(uint32_t a, uint32_t b) { return (scMaskToFlags(a) & scMaskToFlags(b)) == 0; }
bool WritesW(uint32_t mask) { return scByte(mask, 3) == 0; }
uint32_t Written(uint32_t mask) { return scMaskToFlags(mask); }

// a and b are presubtracts that compute different things.
bool PresubDiffers(const IRInst* a, const IRInst* b) {
    if (!a || !b || !a->IsPresub() || !b->IsPresub()) return false;
    if (a->Opcode() != b->Opcode() || a->srcCount != b->srcCount) return true;
    for (int32_t j = 1; j <= a->srcCount; ++j) {
        if (a->SourceDef(j) != b->SourceDef(j)) return true;
    }
    return false;
}

// NP and DS of a read x against a read y: not distinct presubtracts, not one definition.
bool Apart(const IRInst* x, const IRInst* y) { return x != y && !PresubDiffers(x, y); }

// W: with option 59 on, neither mask writes w.
bool IsolateW(uint32_t a, uint32_t b, Compiler* compiler) {
    return !scIRContext(compiler)->IrIsOptionOn(SC_OPT_ISOLATE_W) || (!WritesW(a) && !WritesW(b));
}

// I reads its previous value in place, so that the merged instruction gives P's channels where I
// read them.
bool PreviousInPlace(const IRInst* i) {
    const uint32_t s = i->Swizzle(i->srcCount);
    for (uint32_t c = 0; c < 4; ++c) {
        if (!i->WritesChannel(static_cast<int32_t>(c)) && scByte(s, c) < 4 && scByte(s, c) != c) return false;
    }
    return true;
}

// E-presub: a surviving P reads a presubtract of its own.
void OwnPresub(IRInst* p, Compiler* compiler) {
    if (p->IsLive() && p->srcCount >= 1) scOwnPresubSource(p, 1, compiler);
}

// The sources of I and P that matter to the move patterns.
bool MovePair(const IRInst* i, const IRInst* p) {
    return i->Kind() == OPK_MOVE && p->Kind() == OPK_MOVE && i->srcCount >= 2 && p->srcCount >= 1 && i->SourceDef(1) &&
           p->SourceDef(1);
}

bool SameOutputModifiers(const IRInst* a, const IRInst* b) {
    return a->saturate == b->saturate && a->outputShift == b->outputShift;
}

}  // namespace

bool scPeepMovesToAdd(IRInst* i, IRInst* p, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    if (!MovePair(i, p) || !Apart(i->SourceDef(1), p->SourceDef(1)) || !SameOutputModifiers(i, p) ||
        p->ReadsOwnSR() || !PreviousInPlace(i)) {
        return false;
    }
    const uint32_t im = i->ops[0].select;
    const ChannelFlags r = scSwizzleUsedFlags(i->Swizzle(i->srcCount)) & Written(p->ops[0].select);
    if (r == 0 || (r & Written(im)) != 0) return false;
    const uint32_t rMask = scFlagsToMask(r);
    if (!IsolateW(im, rMask, compiler)) return false;
    const uint32_t u = scMaskUnion(im, rMask);
    const PreviousValue outer = scPreviousValueOf(p);
    IRInst* a = scNewPartialWriteMix(2, i->SourceDef(1), u, i, cfg);
    IRInst* b = scNewPartialWriteMix(2, p->SourceDef(1), u, a, cfg);  // B stands before A
    uint32_t aSel = SC_SWIZZLE_NONE, aZero = SC_SWIZZLE_NONE, bSel = SC_SWIZZLE_NONE, bZero = SC_SWIZZLE_NONE;
    for (uint32_t c = 0; c < 4; ++c) {
        if (i->WritesChannel(static_cast<int32_t>(c))) {
            aSel = scWithByte(aSel, c, i->SwizzleByte(1, static_cast<int32_t>(c)));
            bZero = scWithByte(bZero, c, scMixLiteralSelect(b, 2, c));
        } else if (scByte(rMask, c) == 0) {
            bSel = scWithByte(bSel, c, p->SwizzleByte(1, static_cast<int32_t>(c)));
            aZero = scWithByte(aZero, c, scMixLiteralSelect(a, 2, c));
        }
    }
    a->SetSwizzle(1, aSel);
    a->SetSwizzle(2, aZero);
    b->SetSwizzle(1, bSel);
    b->SetSwizzle(2, bZero);
    const uint32_t over = scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, Written(u));
    const PartialWriteSource sources[2] = {
        {i->Operand(1), a, over, i->SourceNeg(1), i->SourceAbs(1)},
        {p->Operand(1), b, over, p->SourceNeg(1), p->SourceAbs(1)},
    };
    scRebuildPartialWrite(i, OP_ADD_V, u, sources, 2, outer, cfg);
    OwnPresub(p, compiler);
    scFoldNewMix(b, compiler);
    scFoldNewMix(a, compiler);
    return true;
}

bool scPeepMovesToMul(IRInst* i, IRInst* p, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    if (!MovePair(i, p) || !Apart(i->SourceDef(1), p->SourceDef(1)) || p->ReadsOwnSR() || !PreviousInPlace(i)) {
        return false;
    }
    const uint32_t im = i->ops[0].select, pm = p->ops[0].select;
    if (!Disjoint(im, pm) || WritesW(im) || WritesW(pm)) return false;
    if (i->SourceNeg(1) != p->SourceNeg(1) || i->SourceAbs(1) != p->SourceAbs(1) || !SameOutputModifiers(i, p)) {
        return false;
    }
    // Three single-channel moves over a move are the MULADD_V pattern's.
    if (const IRInst* q = p->TestFlag(IRF_PREVIOUS_VALUE) ? p->PreviousValueDef() : nullptr) {
        if (i->outputShift == 0 && (q->Kind() == OPK_MOVE || !q->HasOneUse(cfg->useEpoch)) && q->ops[0].select != SC_MASK_W &&
            scIsSingleChannelMask(im) && scIsSingleChannelMask(pm) && scIsSingleChannelMask(q->ops[0].select)) {
            return false;
        }
    }
    const uint32_t u = scMaskUnion(im, pm);
    const PreviousValue outer = scPreviousValueOf(p);
    // A MIX holding the channels a move selects where they stand, and 1.0 at the first free place.
    auto build = [&](const IRInst* move, IRInst* before, uint32_t* one) {
        IRInst* mix = scNewPartialWriteMix(3, move->SourceDef(1), u, before, cfg);
        ChannelFlags held = 0;
        uint32_t sel = SC_SWIZZLE_NONE;
        for (uint32_t c = 0; c < 4; ++c) {
            if (!move->WritesChannel(static_cast<int32_t>(c))) continue;
            const uint32_t s = move->SwizzleByte(1, static_cast<int32_t>(c));
            if (s > 3) continue;
            sel = scWithByte(sel, s, s);
            held |= 1u << (8 * s);
        }
        *one = 0;
        while (*one < 4 && (held & (1u << (8 * *one)))) ++*one;
        mix->SetSwizzle(1, sel);
        mix->SetSwizzle(2, scWithByte(SC_SWIZZLE_NONE, *one, scMixLiteralSelect(mix, 2, *one)));
        mix->ops[0].select = scFlagsToMask(held | 1u << (8 * *one));
        return mix;
    };
    uint32_t f1 = 0, c1 = 0;
    IRInst* f = build(i, i, &f1);
    IRInst* c = build(p, f, &c1);  // C stands before F
    uint32_t s1 = SC_SWIZZLE_NONE, s2 = SC_SWIZZLE_NONE;
    for (uint32_t ch = 0; ch < 4; ++ch) {
        if (i->WritesChannel(static_cast<int32_t>(ch))) {
            s1 = scWithByte(s1, ch, i->SwizzleByte(1, static_cast<int32_t>(ch)));
            s2 = scWithByte(s2, ch, c1);
        } else if (p->WritesChannel(static_cast<int32_t>(ch))) {
            s2 = scWithByte(s2, ch, p->SwizzleByte(1, static_cast<int32_t>(ch)));
            s1 = scWithByte(s1, ch, f1);
        }
    }
    const uint8_t sat = p->saturate;
    const int32_t shift = i->outputShift;
    const PartialWriteSource sources[2] = {
        {i->Operand(1), f, s1, p->SourceNeg(1), i->SourceAbs(1)},
        {p->Operand(1), c, s2, false, p->SourceAbs(1)},
    };
    scRebuildPartialWrite(i, OP_MUL_V, u, sources, 2, outer, cfg);
    i->saturate = sat;
    i->outputShift = shift;
    OwnPresub(p, compiler);
    scFoldNewMix(c, compiler);
    scFoldNewMix(f, compiler);
    return true;
}

bool scPeepMoveMulToMulAdd(IRInst* i, IRInst* p, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRInst* move = i->Kind() == OPK_MOVE ? i : p->Kind() == OPK_MOVE ? p : nullptr;
    IRInst* mul = i->Opcode() == OP_MUL_V ? i : p->Opcode() == OP_MUL_V ? p : nullptr;
    if (!move || !mul || move == mul || !move->SourceDef(1) || mul->RegularSourceCount() < 2) return false;
    if (!SameOutputModifiers(i, p) || p->ReadsOwnSR() || !PreviousInPlace(i)) return false;
    const uint32_t im = i->ops[0].select, pm = p->ops[0].select;
    if (!Disjoint(im, pm) || !IsolateW(im, pm, compiler)) return false;
    IRInst* v = move->SourceDef(1);
    if (v->IsLiteralLoad() && v->DestKind() == RK_ENC && v->EncLiteralsInlinable(compiler, move->Swizzle(1))) return false;
    if (!Apart(v, mul->SourceDef(1)) || !Apart(v, mul->SourceDef(2))) return false;
    if (!p->HasOneUnmarkedUse(cfg->useEpoch)) return false;
    const uint32_t u = scMaskUnion(im, pm);
    const PreviousValue outer = scPreviousValueOf(p);
    // A MIX holding what `owner` reads through source j at the channels it writes, and 0.0 at the
    // first free place; *zero names it.
    auto build = [&](const IRInst* owner, int32_t j, IRInst* before, uint32_t* zero) {
        IRInst* mix = scNewPartialWriteMix(2, owner->SourceDef(j), u, before, cfg);
        ChannelFlags held = 0;
        uint32_t sel = SC_SWIZZLE_NONE;
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t s = owner->SwizzleByte(j, static_cast<int32_t>(c));
            if (!owner->WritesChannel(static_cast<int32_t>(c)) || s > 3) continue;
            sel = scWithByte(sel, s, s);
            held |= 1u << (8 * s);
        }
        *zero = 0;
        while (*zero < 4 && (held & (1u << (8 * *zero)))) ++*zero;
        mix->SetSwizzle(1, sel);
        mix->SetSwizzle(2, scWithByte(SC_SWIZZLE_NONE, *zero, scMixLiteralSelect(mix, 2, *zero)));
        mix->ops[0].select = scFlagsToMask(held | 1u << (8 * *zero));
        return mix;
    };
    uint32_t za = 0, zb = 0, zd = 0;
    IRInst* a = build(mul, 1, i, &za);
    IRInst* b = build(mul, 2, i, &zb);
    IRInst* d = build(move, 1, i, &zd);
    // Each source reads its owner's selects at the owner's channels and its MIX's 0.0 elsewhere.
    auto selects = [&](const IRInst* owner, int32_t j, uint32_t zero) {
        uint32_t s = SC_SWIZZLE_NONE;
        for (uint32_t c = 0; c < 4; ++c) {
            if (scByte(u, c) != 0) continue;
            const bool own = owner->WritesChannel(static_cast<int32_t>(c));
            const uint32_t from = owner->SwizzleByte(j, static_cast<int32_t>(c));
            s = scWithByte(s, c, own && from < 4 ? from : zero);
        }
        return s;
    };
    const uint8_t sat = p->saturate;
    const int32_t shift = i->outputShift;
    const PartialWriteSource sources[3] = {
        {mul->Operand(1), a, selects(mul, 1, za), mul->SourceNeg(1), mul->SourceAbs(1)},
        {mul->Operand(2), b, selects(mul, 2, zb), mul->SourceNeg(2), mul->SourceAbs(2)},
        {move->Operand(1), d, selects(move, 1, zd), move->SourceNeg(1), move->SourceAbs(1)},
    };
    scRebuildPartialWrite(i, OP_MULADD_V, u, sources, 3, outer, cfg);
    i->saturate = sat;
    i->outputShift = shift;
    for (IRInst* m : {a, b, d}) scFoldNewMix(m, compiler);
    return true;
}

bool scPeepPartialWriteDriver(IRInst* inst, CFG* cfg) {
    IRContext* ctx = scIRContext(cfg->compiler);
    if ((inst->Kind() != OPK_MOVE && inst->Opcode() != OP_MUL_V) || !inst->TestFlag(IRF_PREVIOUS_VALUE) ||
        !(ctx->IrTargetFlags() & TGF_PARTIAL_WRITE_MERGES)) {
        return false;
    }
    IRInst* p = inst->PreviousValueDef();
    if (!p || !p->IsLive()) return false;
    // In this order; the merge of a move with an inlinable literal into a MIX move, the three-move
    // MULADD_V, the move with a selecting ADD_V and the move with a constant-file read are not part
    // of this build and are passed over.
    return scPeepMovesToMul(inst, p, cfg) || scPeepMovesToAdd(inst, p, cfg) || scPeepMoveMulToMulAdd(inst, p, cfg);
}
