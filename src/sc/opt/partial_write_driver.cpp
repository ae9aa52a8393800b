#include "sc/opt/partial_write_driver.h"

#include <initializer_list>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/opt/pairing.h"
#include "sc/opt/partial_write_merges.h"
#include "sc/opt/peep_mix.h"
#include "sc/opt/simplify_support.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t SC_OPT_ISOLATE_W = 59;
// Tested once, in the driver; the patterns do not look at it themselves.
constexpr uint32_t TGF_PARTIAL_WRITE_MERGES = 0x100;

// Masks hold 0 in the byte of a written channel, so ANDing them directly would not show an
// overlap. As flags a written channel is a set bit in its own byte, and masks writing x and y give
// 0.
bool Disjoint(uint32_t a, uint32_t b) { return (scMaskToFlags(a) & scMaskToFlags(b)) == 0; }
bool WritesW(uint32_t mask) { return scByte(mask, 3) == 0; }
uint32_t Written(uint32_t mask) { return scMaskToFlags(mask); }

// a and b are presubtracts that compute different things.
bool PresubDiffers(const IRInst* a, const IRInst* b) {
    // A null, or a read that is not a presubtract, gives false, so Apart then rests on comparing
    // the two pointers.
    if (!a || !b || !a->IsPresub() || !b->IsPresub()) return false;
    if (a->Opcode() != b->Opcode() || a->srcCount != b->srcCount) return true;
    for (int32_t j = 1; j <= a->srcCount; ++j) {
        // Sources are compared in order by definition, so a presubtract of the same two values
        // swapped counts as different.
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
    // Called after the rebuild, which may have taken P's last use; a dead P has no source left to
    // keep apart.
    if (p->IsLive() && p->srcCount >= 1) scOwnPresubSource(p, 1, compiler);
}

// The sources of I and P that matter to the move patterns.
bool MovePair(const IRInst* i, const IRInst* p) {
    return i->Kind() == OPK_MOVE && p->Kind() == OPK_MOVE && i->srcCount >= 2 && p->srcCount >= 1 && i->SourceDef(1) &&
           p->SourceDef(1);
}

// A merged instruction has one saturate and one output shift for its whole mask, so the channels
// of both sides must agree on them.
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
    // Read while P is still intact, since the rebuild may drop P. It supplies the channels outside
    // u.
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
    // Both MIXes already hold their values at the channels they are for, so the ADD_V reads them
    // straight through; channels outside u stay unselected.
    const uint32_t over = scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, Written(u));
    // Negate and absolute value go on the ADD_V's operands, over the MIXes. The 0.0 channels
    // remain zero under them, so one side's modifiers do not disturb the other side's value.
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

namespace {

// The move reads an encoded literal the target takes inline in every channel it selects.
bool ReadsInlineLiteral(const IRInst* move, Compiler* compiler) {
    const IRInst* d = move->SourceDef(1);
    return d && d->IsLiteralLoad() && d->DestKind() == RK_ENC && d->EncLiteralsInlinable(compiler, move->Swizzle(1));
}

// Every channel the move writes reads a present literal channel holding +0.0 (or -0.0).
bool ReadsZeroLiteral(const IRInst* move) {
    const IRInst* d = move->SourceDef(1);
    if (!d || !d->IsLiteralLoad() || d->DestKind() == RK_SMI) return false;
    for (int32_t c = 0; c < 4; ++c) {
        if (!move->WritesChannel(c)) continue;
        const uint32_t s = move->SwizzleByte(1, c);
        // Masking off the sign bit lets 0x80000000 (-0.0) pass as zero; a select above 3 or an
        // undefined channel fails.
        if (s > 3 || !d->LiteralChannelDefined(static_cast<int32_t>(s)) || (d->LiteralValue(static_cast<int32_t>(s)) & 0x7fffffffu) != 0) {
            return false;
        }
    }
    return true;
}

bool SameModifiers(const IRInst* a, const IRInst* b) {
    return a->SourceNeg(1) == b->SourceNeg(1) && a->SourceAbs(1) == b->SourceAbs(1) && SameOutputModifiers(a, b);
}

}  // namespace

// The merged move reads one MIX, K. The register side's channels keep the places they have in the
// register, the literal side's channels fill the places left over, and the move's swizzle puts
// them back in order.
bool scPeepMovesToMixMove(IRInst* i, IRInst* p, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    if (!MovePair(i, p) || !Apart(i->SourceDef(1), p->SourceDef(1)) || p->ReadsOwnSR() || !PreviousInPlace(i)) {
        return false;
    }
    const bool fI = ReadsInlineLiteral(i, compiler), fP = ReadsInlineLiteral(p, compiler);
    if (!fI && !fP) return false;
    const uint32_t im = i->ops[0].select, pm = p->ops[0].select;
    if (!Disjoint(im, pm) || !IsolateW(im, pm, compiler)) return false;
    // The register side R keeps its source; the literal side L is placed beside it in one MIX. The
    // merged move carries one set of modifiers: they may differ only where the side that loses its
    // own reads zeros (which every modifier leaves zero, up to its sign).
    IRInst* r = fP ? i : p;
    IRInst* l = r == i ? p : i;
    const IRInst* kept = r;
    if (!SameModifiers(i, p)) {
        if (ReadsZeroLiteral(l)) {
            kept = r;
        } else if (ReadsZeroLiteral(r)) {
            kept = l;
        } else {
            return false;
        }
    }
    const PreviousValue outer = scPreviousValueOf(p);
    const uint32_t u = scMaskUnion(im, pm);
    IRInst* k = scNewPartialWriteMix(2, r->SourceDef(1), u, i, cfg);
    // The literal read by K's source 2 is L's own literal load, not the 0.0 the MIX came with.
    IRInst* lit = l->SourceDef(1);
    scRepointSource(k, 2, lit, compiler);
    // Number and kind must name the same register as the definition just linked, or the operand
    // and its definition would disagree.
    k->Operand(2).number = lit->ops[0].number;
    k->Operand(2).kind = lit->ops[0].kind;
    uint32_t kr = SC_SWIZZLE_NONE, kl = SC_SWIZZLE_NONE, read = SC_SWIZZLE_NONE;
    ChannelFlags held = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        if (!r->WritesChannel(static_cast<int32_t>(c))) continue;
        const uint32_t s = r->SwizzleByte(1, static_cast<int32_t>(c));
        if (s > 3) continue;
        kr = scWithByte(kr, s, s);
        held |= 1u << (8 * s);
        read = scWithByte(read, c, s);
    }
    for (uint32_t c = 0; c < 4; ++c) {
        if (!l->WritesChannel(static_cast<int32_t>(c))) continue;
        const uint32_t s = l->SwizzleByte(1, static_cast<int32_t>(c));
        if (s > 3) continue;
        // A free place is certain to exist: the two masks are disjoint, so at most four channels
        // are placed in all. If R writes x and y from channels 0 and 2, and L writes z and w from
        // literal channels 0 and 1, the literals land at places 1 and 3 and the move reads 0, 2,
        // 1, 3.
        uint32_t at = 0;
        while (held & (1u << (8 * at))) ++at;
        held |= 1u << (8 * at);
        kl = scWithByte(kl, at, s);
        read = scWithByte(read, c, at);
    }
    k->SetSwizzle(1, kr);
    k->SetSwizzle(2, kl);
    // K was created with mask u, but its values stand where they were packed, which need not be
    // the channels of u.
    k->ops[0].select = scFlagsToMask(held);
    // I's first operand serves as the template, renamed to K's register.
    IROperand model = i->Operand(1);
    model.number = k->ops[0].number;
    model.kind = k->ops[0].kind;
    const PartialWriteSource source = {model, k, read, kept->SourceNeg(1), kept->SourceAbs(1)};
    const uint8_t sat = kept->saturate;
    const int32_t shift = kept->outputShift;
    const int32_t kind = i->DestKind(), number = i->ops[0].number;
    scRebuildPartialWrite(i, OP_MOV_V, u, &source, 1, outer, cfg);
    i->SetOperandRegNumber(0, number, kind);
    i->saturate = sat;
    i->outputShift = shift;
    OwnPresub(p, compiler);
    // A surviving P may still read the presubtract that K took over, so K gets one of its own.
    if (p->IsLive() && k->SourceDef(1) && k->SourceDef(1)->IsPresub()) scOwnPresubSource(k, 1, compiler);
    scFoldNewMix(k, compiler);
    return true;
}

// I, P and P's previous value Q supply one channel each of a single MULADD_V, X x Y + Z. X carries
// I's value, Y carries P's, and Z carries Q's, with 0.0 in the other two channels.
bool scPeepThreeMovesToMulAdd(IRInst* i, IRInst* p, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    if (!MovePair(i, p) || !Apart(i->SourceDef(1), p->SourceDef(1)) || p->ReadsOwnSR() || !PreviousInPlace(i)) {
        return false;
    }
    const uint32_t im = i->ops[0].select, pm = p->ops[0].select;
    if (!Disjoint(im, pm) || !IsolateW(im, pm, compiler) || !p->TestFlag(IRF_PREVIOUS_VALUE) || i->outputShift != 0) {
        return false;
    }
    IRInst* q = p->PreviousValueDef();
    // Q must be a move or else not be down to a single use. It must also have no previous value of
    // its own, because the rebuild passes none on and a further layer would be lost.
    if (!q || !q->IsLive() || (q->Kind() != OPK_MOVE && q->HasOneUse(cfg->useEpoch)) || q->ops[0].select == SC_MASK_W ||
        q->TestFlag(IRF_PREVIOUS_VALUE)) {
        return false;
    }
    const uint32_t qm = q->ops[0].select;
    if (!scIsSingleChannelMask(im) || !scIsSingleChannelMask(pm) || !scIsSingleChannelMask(qm)) return false;
    // Q's value is added in its own channel only, and a saturate would clamp it there.
    if (!Disjoint(qm, scMaskUnion(im, pm)) || i->saturate || p->saturate) return false;
    if (i->SourceNeg(1) != p->SourceNeg(1) || i->SourceAbs(1) != p->SourceAbs(1) || !SameOutputModifiers(i, p)) {
        return false;
    }
    // P reads Q in place at Q's channel.
    const uint32_t cI = static_cast<uint32_t>(scSingleWrittenChannel(im));
    const uint32_t cP = static_cast<uint32_t>(scSingleWrittenChannel(pm));
    const uint32_t cQ = static_cast<uint32_t>(scSingleWrittenChannel(qm));
    if (scByte(p->Swizzle(p->srcCount), cQ) != cQ || scByte(i->Swizzle(i->srcCount), cQ) != cQ) return false;
    const uint32_t sI = i->SwizzleByte(1, static_cast<int32_t>(cI)), sP = p->SwizzleByte(1, static_cast<int32_t>(cP));
    // A select above 3 names no register channel, so there would be no place in the MIX at which
    // to hold the value.
    if (sI > 3 || sP > 3) return false;
    const uint32_t u = scMaskUnion(scMaskUnion(im, pm), qm);
    // A MIX holding the moved channel s at s, 1.0 at the first other place but cQ and 0.0 at the
    // next; *one and *zero name them.
    auto build = [&](IRInst* def, uint32_t held, IRInst* before, uint32_t* one, uint32_t* zero) {
        // Both searches stay within the four places. Only held and cQ are skipped, so the 1.0
        // lands at 2 at the latest: held 0 with cQ 1 gives places 2 and 3, held 0 with cQ 2 gives
        // 1 and 2.
        IRInst* mix = scNewPartialWriteMix(3, def, u, before, cfg);
        *one = 0;
        while (*one == held || *one == cQ) ++*one;
        *zero = *one + 1;
        while (*zero == held) ++*zero;
        mix->SetSwizzle(1, scWithByte(SC_SWIZZLE_NONE, held, held));
        mix->SetSwizzle(2, scWithByte(SC_SWIZZLE_NONE, *one, scMixLiteralSelect(mix, 2, *one)));
        mix->SetSwizzle(3, scWithByte(SC_SWIZZLE_NONE, *zero, scMixLiteralSelect(mix, 3, *zero)));
        mix->ops[0].select = scFlagsToMask(1u << (8 * held) | 1u << (8 * *one) | 1u << (8 * *zero));
        return mix;
    };
    uint32_t a1 = 0, a0 = 0, b1 = 0, b0 = 0;
    IRInst* x = build(i->SourceDef(1), sI, i, &a1, &a0);
    IRInst* y = build(p->SourceDef(1), sP, x, &b1, &b0);  // Y stands before X
    // Z keeps its values at their final channels and is read straight through, unlike X and Y,
    // whose values are picked by s1 and s2.
    IRInst* z = scNewPartialWriteMix(2, q, u, i, cfg);
    z->SetSwizzle(1, scWithByte(SC_SWIZZLE_NONE, cQ, cQ));
    z->SetSwizzle(2, scWithByte(scWithByte(SC_SWIZZLE_NONE, cI, scMixLiteralSelect(z, 2, cI)), cP,
                                scMixLiteralSelect(z, 2, cP)));
    // I x 1.0 + 0.0 at cI, 1.0 x P + 0.0 at cP, 0.0 x 1.0 + Q at cQ.
    uint32_t s1 = SC_SWIZZLE_NONE, s2 = SC_SWIZZLE_NONE;
    s1 = scWithByte(scWithByte(scWithByte(s1, cI, sI), cP, a1), cQ, a0);
    s2 = scWithByte(scWithByte(scWithByte(s2, cP, sP), cI, b1), cQ, b1);
    // The negate both moves share sits on X alone: it gives -I x 1.0 at cI and -1.0 x P at cP. Put
    // on both factors it would cancel out.
    const PartialWriteSource sources[3] = {
        {i->Operand(1), x, s1, p->SourceNeg(1), i->SourceAbs(1)},
        {p->Operand(1), y, s2, false, p->SourceAbs(1)},
        {IROperand{}, z, scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, scMaskToFlags(u)), false, false},
    };
    // Q has no previous value and u covers the channels of all three moves, so there is nothing
    // left to pass through.
    const PreviousValue none{nullptr, SC_SWIZZLE_NONE};
    scRebuildPartialWrite(i, OP_MULADD_V, u, sources, 3, none, cfg);
    // Source 3 was handed over with a blank operand, so its register is filled in here from Z.
    i->Operand(3).number = z->ops[0].number;
    i->Operand(3).kind = z->ops[0].kind;
    OwnPresub(p, compiler);
    for (IRInst* m : {y, x}) scFoldNewMix(m, compiler);
    return true;
}

// Multiplies F by C: I's value times 1.0 in I's channels, 1.0 times P's value in P's.
bool scPeepMovesToMul(IRInst* i, IRInst* p, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    if (!MovePair(i, p) || !Apart(i->SourceDef(1), p->SourceDef(1)) || p->ReadsOwnSR() || !PreviousInPlace(i)) {
        return false;
    }
    const uint32_t im = i->ops[0].select, pm = p->ops[0].select;
    // With w left out, two disjoint moves that both write something have at most two channels
    // each, so every MIX has a free place for its 1.0.
    if (!Disjoint(im, pm) || WritesW(im) || WritesW(pm)) return false;
    // A product has a single sign and shares one set of output modifiers, so the two moves must
    // agree on all of these.
    if (i->SourceNeg(1) != p->SourceNeg(1) || i->SourceAbs(1) != p->SourceAbs(1) || !SameOutputModifiers(i, p)) {
        return false;
    }
    // Three single-channel moves over a move are the MULADD_V pattern's.
    if (const IRInst* q = p->TestFlag(IRF_PREVIOUS_VALUE) ? p->PreviousValueDef() : nullptr) {
        // The driver has already tried scPeepThreeMovesToMulAdd by this point, so a triple it
        // refused goes on to the later patterns instead of becoming a MUL_V here.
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
            // Values stay at their register places: a move writing x and z from channels 0 and 1
            // fills places 0 and 1, and the 1.0 goes to place 2.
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
    // As with three moves, the common negate is applied to the first factor only, so that it acts
    // once on the product.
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

// Either instruction may be the move. With a MUL_V on x and y and a move on z, the MULADD_V
// computes a x b + 0.0 in x and y, and 0.0 x 0.0 + the moved value in z.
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
    // The patterns on two moves do not ask this: P must be down to one unmarked use, so the
    // multiplication is not merged while others still need P.
    if (!p->HasOneUnmarkedUse(cfg->useEpoch)) return false;
    const uint32_t u = scMaskUnion(im, pm);
    const PreviousValue outer = scPreviousValueOf(p);
    // A MIX holding what `owner` reads through source j at the channels it writes, and 0.0 at the
    // first free place; *zero names it.
    auto build = [&](const IRInst* owner, int32_t j, IRInst* before, uint32_t* zero) {
        IRInst* mix = scNewPartialWriteMix(2, owner->SourceDef(j), u, before, cfg);
        ChannelFlags held = 0;
        uint32_t sel = SC_SWIZZLE_NONE;
        // The other instruction's channels are disjoint from the owner's, so an owner facing a
        // non-empty mask fills at most three places and one remains for the 0.0.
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
            // Channels neither instruction writes get no select; they come from outer.
            if (scByte(u, c) != 0) continue;
            const bool own = owner->WritesChannel(static_cast<int32_t>(c));
            const uint32_t from = owner->SwizzleByte(j, static_cast<int32_t>(c));
            s = scWithByte(s, c, own && from < 4 ? from : zero);
        }
        return s;
    };
    const uint8_t sat = p->saturate;
    const int32_t shift = i->outputShift;
    // Every source keeps its own modifiers here, since the product and the added term come from
    // different instructions and their neutral value is 0.0.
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

// Extends an ADD_V that merely picks one of its terms per channel, the shape scPeepMovesToAdd
// produces, by one more move. The addition becomes a product, which frees the third source for the
// moved value.
bool scPeepMoveAddToMulAdd(IRInst* i, IRInst* p, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    if (i->Kind() != OPK_MOVE || p->Opcode() != OP_ADD_V || i->srcCount < 2 || !i->SourceDef(1) ||
        p->RegularSourceCount() != 2 || !SameOutputModifiers(i, p) || p->ReadsOwnSR() || !PreviousInPlace(i)) {
        return false;
    }
    if (ReadsInlineLiteral(i, compiler)) return false;
    const uint32_t im = i->ops[0].select;
    const ChannelFlags r = scSwizzleUsedFlags(i->Swizzle(i->srcCount)) & Written(p->ops[0].select);
    if (r == 0 || (r & Written(im)) != 0) return false;
    const uint32_t rMask = scFlagsToMask(r);
    // The two terms become factors of one product, which carries a single negate; terms of
    // different sign could not share it.
    if (!IsolateW(im, rMask, compiler) || !scAddIsChannelSelect(p) || p->SourceNeg(1) != p->SourceNeg(2)) return false;
    IRInst* v = i->SourceDef(1);
    if (!Apart(v, p->SourceDef(1)) || !Apart(v, p->SourceDef(2)) || !p->HasOneUnmarkedUse(cfg->useEpoch)) return false;
    const uint32_t u = scMaskUnion(im, rMask);
    const PreviousValue outer = scPreviousValueOf(p);
    // Every MIX holds its value at the channel it is for: r x s gives the ADD_V's non-zero side in
    // its channels (the zero side reads 1.0), 0.0 x 0.0 in the move's; m adds 0.0, or the move.
    IRInst* mr = scNewPartialWriteMix(3, p->SourceDef(1), u, i, cfg);
    IRInst* ms = scNewPartialWriteMix(3, p->SourceDef(2), u, i, cfg);
    IRInst* mm = scNewPartialWriteMix(2, v, u, i, cfg);
    uint32_t sel[3][3];  // per MIX: its value source, the 1.0 (or 0.0 for mm) source, the 0.0 source
    for (auto& row : sel) row[0] = row[1] = row[2] = SC_SWIZZLE_NONE;
    for (uint32_t c = 0; c < 4; ++c) {
        const int32_t ch = static_cast<int32_t>(c);
        if (scByte(rMask, c) == 0) {
            // If both terms are zero in this channel, source 2 counts as the value and 1.0 x 0.0
            // still gives zero.
            const bool firstZero = scSourceChannelIsZero(p, 1, ch);
            if (firstZero) {
                sel[0][1] = scWithByte(sel[0][1], c, scMixLiteralSelect(mr, 2, c));
                sel[1][0] = scWithByte(sel[1][0], c, p->SwizzleByte(2, ch));
            } else {
                sel[0][0] = scWithByte(sel[0][0], c, p->SwizzleByte(1, ch));
                sel[1][1] = scWithByte(sel[1][1], c, scMixLiteralSelect(ms, 2, c));
            }
            sel[2][1] = scWithByte(sel[2][1], c, scMixLiteralSelect(mm, 2, c));
        } else if (i->WritesChannel(ch)) {
            sel[0][2] = scWithByte(sel[0][2], c, scMixLiteralSelect(mr, 3, c));
            sel[1][2] = scWithByte(sel[1][2], c, scMixLiteralSelect(ms, 3, c));
            sel[2][0] = scWithByte(sel[2][0], c, i->SwizzleByte(1, ch));
        }
    }
    IRInst* mixes[3] = {mr, ms, mm};
    for (int32_t k = 0; k < 3; ++k) {
        // The loop stops at the MIX's own source count, because mm has two sources where mr and ms
        // have three.
        for (int32_t j = 1; j <= mixes[k]->srcCount; ++j) mixes[k]->SetSwizzle(j, sel[k][j - 1]);
    }
    const uint32_t over = scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, Written(u));
    const uint8_t sat = p->saturate;
    const int32_t shift = i->outputShift;
    // The shared negate goes on the first factor and the second gets none, so the product is
    // negated once.
    const PartialWriteSource sources[3] = {
        {p->Operand(1), mr, over, p->SourceNeg(1), p->SourceAbs(1)},
        {p->Operand(2), ms, over, false, p->SourceAbs(2)},
        {i->Operand(1), mm, over, i->SourceNeg(1), i->SourceAbs(1)},
    };
    scRebuildPartialWrite(i, OP_MULADD_V, u, sources, 3, outer, cfg);
    i->saturate = sat;
    i->outputShift = shift;
    for (IRInst* m : mixes) scFoldNewMix(m, compiler);
    return true;
}

bool scPeepMoveLiteralToMulAdd(IRInst* i, IRInst* p, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    if (!MovePair(i, p) || p->saturate || p->ReadsOwnSR() || !PreviousInPlace(i)) return false;
    // The definition's kind decides when there is one; an operand without a definition is judged
    // by its own kind.
    const IROperand& ps = p->Operand(1);
    if (!scRegKindIsConstFile(ps.def ? ps.def->DestKind() : ps.kind)) return false;
    const uint32_t im = i->ops[0].select, pm = p->ops[0].select;
    if (!Disjoint(im, pm) || !IsolateW(im, pm, compiler)) return false;
    const uint32_t u = scMaskUnion(im, pm);
    // One register read in both: I reads P's channels too. (A saturate of I would clamp them.)
    if (i->SourceDef(1) == p->SourceDef(1) && i->SourceNeg(1) == p->SourceNeg(1) && i->SourceAbs(1) == p->SourceAbs(1) &&
        i->OperandIndexInstr(1) == p->OperandIndexInstr(1) && i->outputShift == p->outputShift && !i->saturate) {
        const PreviousValue outer = scPreviousValueOf(p);
        uint32_t sel = scSwizzleClearUnflagged(i->Swizzle(1), scMaskToFlags(im));
        for (uint32_t c = 0; c < 4; ++c) {
            if (p->WritesChannel(static_cast<int32_t>(c))) sel = scWithByte(sel, c, p->SwizzleByte(1, static_cast<int32_t>(c)));
        }
        i->ops[0].select = u;
        i->SetSwizzle(1, sel);
        scDropPreviousValue(i, compiler);
        if (outer.def) {
            const uint32_t keep = scSwizzleClearUnflagged(outer.swizzle, ~scMaskToFlags(u) & SC_FLAGS_ALL);
            if (keep != SC_SWIZZLE_NONE) {
                // Set first without a definition, so that srcCount indexes the previous value when
                // the next line points it at outer.
                i->SetPreviousValue(nullptr, false, compiler);
                scRepointSource(i, i->srcCount, outer.def, compiler);
                i->SetSwizzle(i->srcCount, keep);
            }
        }
        scReleaseIfUnused(p, compiler);
        return true;
    }
    if (!i->SourceHasModifier(1) && !i->HasOutputModifier() && u == SC_MASK_ALL &&
        (i->CanInlineLiteralSource(1, i, cfg) || (!p->TestFlag(IRF_PREVIOUS_VALUE) && p->CanInlineLiteralSource(1, p, cfg)))) {
        return false;
    }
    // H keeps its register; L's channels come from a literal of its values.
    const bool pShift = p->outputShift != 0, iShift = i->outputShift != 0;
    // H is P only when P alone has a shift; in the other cases it is I. L is thus left with a
    // shift only when both have one, and that shift is worked into the literal values below.
    IRInst* h = pShift && !iShift ? p : i;
    IRInst* l = h == i ? p : i;
    // H's saturate is the result's: L's channels must not be clamped where L is not.
    if (h->saturate != l->saturate) return false;
    const IRInst* lit = l->SourceDef(1);
    if (!lit || !lit->IsLiteralLoad()) return false;
    // The zeros are the neutral values: L's channels keep scale 0.0 and give H x 0.0 + value, H's
    // channels keep value 0.0 and give H x scale + 0.0.
    uint32_t values[4] = {0, 0, 0, 0}, scale[4] = {0, 0, 0, 0};
    for (uint32_t c = 0; c < 4; ++c) {
        if (l->WritesChannel(static_cast<int32_t>(c))) {
            const uint32_t s = l->SwizzleByte(1, static_cast<int32_t>(c));
            if (s > 3 || !lit->LiteralChannelDefined(static_cast<int32_t>(s))) return false;
            uint32_t v = lit->LiteralValue(static_cast<int32_t>(s));
            // All exponent bits set with a non-zero mantissa is a NaN, which is refused; an
            // infinity has a zero mantissa and passes.
            if ((v & 0x7f800000u) == 0x7f800000u && (v & 0x007fffffu) != 0) return false;
            // The value is the last term of a sum with a zero product, so -0.0 is entered as plain
            // 0.0.
            if (v == 0x80000000u) v = 0;
            if (pShift && iShift) v = scApplyOutputShift(l, v);
            values[c] = v;
        }
        if (h->WritesChannel(static_cast<int32_t>(c))) scale[c] = scShiftScale(h->outputShift);
    }
    Target* target = scIRContext(compiler)->IrTarget();
    const uint32_t over = scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, scMaskToFlags(u));
    IRInst* scaleLoad = target ? target->MakeLiteral(scale, over, compiler) : nullptr;
    IRInst* valueLoad = scaleLoad ? target->MakeLiteral(values, over, compiler) : nullptr;
    if (!scaleLoad || !valueLoad) return true;  // the literals are refused: nothing more changes
    // H's selects; a channel outside H reads H's first channel (times 0.0).
    const int32_t hFirst = scFirstWrittenChannel(h->ops[0].select);
    uint32_t hSel = SC_SWIZZLE_NONE;
    for (uint32_t c = 0; c < 4; ++c) {
        if (scByte(u, c) != 0) continue;
        const uint32_t s = h->WritesChannel(static_cast<int32_t>(c)) ? h->SwizzleByte(1, static_cast<int32_t>(c))
                                                                     : h->SwizzleByte(1, hFirst);
        hSel = scWithByte(hSel, c, s < 4 ? s : c);
    }
    // The two literals replace no existing operand, so blank ones are cleared and given the
    // registers of the new loads.
    IROperand scaleOp{}, valueOp{};
    scaleOp.Clear();
    valueOp.Clear();
    scaleOp.number = scaleLoad->ops[0].number, scaleOp.kind = scaleLoad->ops[0].kind;
    valueOp.number = valueLoad->ops[0].number, valueOp.kind = valueLoad->ops[0].kind;
    const int32_t kind = i->DestKind(), number = i->ops[0].number;
    const uint8_t sat = h->saturate;
    const PartialWriteSource sources[3] = {
        {h->Operand(1), h->SourceDef(1), hSel, h->SourceNeg(1), h->SourceAbs(1)},
        {scaleOp, scaleLoad, over, false, false},
        {valueOp, valueLoad, over, l->SourceNeg(1), l->SourceAbs(1)},
    };
    scRebuildPartialWrite(i, OP_MULADD_V, u, sources, 3, scPreviousValueOf(p), cfg);
    i->SetOperandRegNumber(0, number, kind);
    i->saturate = sat;
    i->outputShift = 0;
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
    // In this order.
    return scPeepMovesToMixMove(inst, p, cfg) || scPeepThreeMovesToMulAdd(inst, p, cfg) ||
           scPeepMovesToMul(inst, p, cfg) || scPeepMovesToAdd(inst, p, cfg) ||
           scPeepMoveMulToMulAdd(inst, p, cfg) || scPeepMoveAddToMulAdd(inst, p, cfg) ||
           scPeepMoveLiteralToMulAdd(inst, p, cfg);
}
