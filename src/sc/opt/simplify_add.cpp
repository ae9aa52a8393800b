/*
 * Rewrites an ADD in place into combined forms: a halved sum of compares, a multiply-add, a
 * three-channel dot product with or without an addend, or a move of a regrouped multiply-add
 * chain. scSimplifyAdd tries the rules in a fixed order, stops once one has fused the ADD, and
 * answers whether to simplify again. The rules test before they touch operands, copy the operands
 * they still need, and release an old definition after its reader is repointed. The two MUL
 * fusions share one rewriting step, which puts the opcode back if the target refuses a source.
 */
#include "sc/opt/simplify_add.h"

#include "sc/ir/channel_words.h"
#include "sc/ir/compare_kind.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/target/target.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/opt/pairing.h"
#include "sc/opt/peep_chains.h"
#include "sc/opt/simplify_chain.h"
#include "sc/opt/simplify_reassoc.h"
#include "sc/opt/simplify_support.h"

namespace {

constexpr uint32_t QUARTER_BITS = 0x3e800000u;  // 0.25
constexpr uint32_t IRF_NO_MULADD_SHARE = 17;    // a shared MUL that must not be fused

// A source of the halved compare sum: the ANDi or halved move read by the ADD, and its compare.
struct HalvedSource {
    IRInst* outer = nullptr;
    IRInst* cmp = nullptr;
    bool mask = false;  // ANDi of a mask compare
};

int32_t FloatCompareOf(int32_t kind) {
    switch (kind) {
    case CMP_EQ: return OP_SETE_V;
    case CMP_NE: return OP_SETNE_V;
    case CMP_GT: return OP_SETGT_V;
    case CMP_GE: return OP_SETGE_V;
    default: return -1;
    }
}

// Besides the rule's own tests: the outer instruction and its compare read plainly and write whole,
// so that reading the compare directly through the composed swizzle gives the same channels.
bool QualifiesHalved(const IRInst* inst, int32_t i, HalvedSource* out, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    int32_t epoch = scSimplifyEpoch(compiler);
    IRInst* def = inst->SourceDef(i);
    if (!def || def->TestFlag(IRF_PREVIOUS_VALUE)) return false;
    IRInst* cmp = def->SourceDef(1);
    if (!cmp || def->SourceHasModifier(1) || cmp->TestFlag(IRF_PREVIOUS_VALUE)) return false;
    if (def->Opcode() == OP_ANDi) {
        if (inst->SourceAbs(i) || def->HasOutputModifier()) return false;
        if (!cmp->desc->IsMaskCompare() || cmp->HasOutputModifier()) return false;
        if (scOpHasFlags(cmp->Opcode(), OPF_INTEGER, ctx->IrOpcodeTable())) return false;
        // This compare will be turned in place from a mask into a halved float, which a second
        // reader would not expect. The move branch leaves its compare untouched and needs no such
        // test.
        if (!cmp->HasOneUse(epoch) || FloatCompareOf(scCompareKind(cmp)) < 0) return false;
        // A mask of all ones ANDed with the bits of 0.25 gives 0.25 and a zero mask gives 0, so
        // the ANDi makes a true compare worth one quarter.
        if (!scSourceIsScalarLiteral(def, 2, QUARTER_BITS)) return false;
        out->mask = true;
    } else if (def->Opcode() == OP_MOV_V) {
        if (def->outputShift != -1 || def->saturate || !cmp->desc->IsFloatCompare()) return false;
        out->mask = false;
    } else {
        return false;
    }
    out->outer = def;
    out->cmp = cmp;
    return true;
}

}  // namespace

// One halving moves from the two sources to the sum. Two true mask compares gave 0.25 + 0.25 =
// 0.5; now each gives 0.5, and their sum 1.0 is halved to 0.5. Two halved moves gave 0.5 + 0.5 =
// 1.0; now 1.0 + 1.0 is halved to 1.0.
bool scFoldHalvedCompareSum(IRInst* inst, Compiler* compiler) {
    // An ADD with its own shift would be scaled twice.
    if (inst->outputShift != 0) return false;
    HalvedSource s[3];
    if (!QualifiesHalved(inst, 1, &s[1], compiler) || !QualifiesHalved(inst, 2, &s[2], compiler)) return false;
    // Each turn of the loop reworks its own pair. With one ANDi in both sources, the second turn
    // would find it already a move without operand 2.
    if (s[1].outer == s[2].outer || s[1].cmp == s[2].cmp) return false;
    for (int32_t i = 1; i <= 2; ++i) {
        HalvedSource& h = s[i];
        if (h.mask) {
            h.cmp->ChangeOpcode(FloatCompareOf(scCompareKind(h.cmp)), compiler);
            h.cmp->outputShift = -1;
            // The ANDi keeps its other readers' value: a halved move of the halved compare.
            IRInst* quarter = h.outer->SourceDef(2);
            scRepointSource(h.outer, 2, nullptr, compiler);
            h.outer->Operand(2).Clear();
            scReleaseIfUnused(quarter, compiler);
            h.outer->ChangeOpcode(OP_MOV_V, compiler);
            h.outer->outputShift = -1;
        }
        uint32_t swizzle = scComposeSwizzle(h.outer->Swizzle(1), inst->Swizzle(i));
        const IROperand from = h.outer->Operand(1);
        scTakeOperand(inst, i, from, inst->SourceNeg(i), inst->SourceAbs(i), swizzle, compiler);
        scReleaseIfUnused(h.outer, compiler);
    }
    inst->outputShift = -1;
    return true;
}

// Turns a * b + c into one MULADD. Source k must be defined by a MUL whose output modifiers the
// caller has ruled out, since the factors are read directly and such a modifier would be lost.
bool scRewriteAddAsMulAdd(IRInst* inst, int32_t k, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    IRInst* mul = inst->SourceDef(k);
    int32_t j = 3 - k;
    const IROperand fa = mul->Operand(1);
    const IROperand fb = mul->Operand(2);
    const IROperand addend = inst->Operand(j);
    uint32_t read = inst->Swizzle(k);
    bool readAbs = inst->SourceAbs(k), readNeg = inst->SourceNeg(k);
    bool absA, negA, absB, negB;
    // The absolute value of a product is the product of the absolute values, so the factors' own
    // signs drop out and an outer NEG goes to the first: with a = -2 and b = 3, -|a * b| = -|a| *
    // |b| = -6.
    if (readAbs) {
        absA = absB = true;
        negA = readNeg;
        negB = false;
    } else {
        absA = (fa.modifiers & MOD_ABS) != 0;
        negA = ((fa.modifiers & MOD_NEG) != 0) != readNeg;
        absB = (fb.modifiers & MOD_ABS) != 0;
        negB = (fb.modifiers & MOD_NEG) != 0;
    }
    bool absC = (addend.modifiers & MOD_ABS) != 0, negC = (addend.modifiers & MOD_NEG) != 0;

    int32_t oldOpcode = inst->Opcode();
    // The target is asked about inst as a MULADD, so the opcode changes first. No operand has
    // moved yet, and restoring the opcode is enough to undo the attempt.
    inst->ChangeOpcode(OP_MULADD_V, compiler);
    if (!ctx->IrTargetAcceptsSource(inst, 1, fa.def, absA, negA) ||
        !ctx->IrTargetAcceptsSource(inst, 2, fb.def, absB, negB) ||
        !ctx->IrTargetAcceptsSource(inst, 3, addend.def, absC, negC)) {
        inst->ChangeOpcode(oldOpcode, compiler);
        return false;
    }
    // Source 3 is filled first, so the addend still has a reader when its old slot is overwritten.
    scTakeOperand(inst, 3, addend, negC, absC, addend.select, compiler);
    scTakeOperand(inst, 2, fb, negB, absB, scComposeSwizzle(fb.select, read), compiler);
    scTakeOperand(inst, 1, fa, negA, absA, scComposeSwizzle(fa.select, read), compiler);
    scReleaseIfUnused(mul, compiler);
    return true;
}

bool scFuseMulAdd(IRInst* inst, Compiler* compiler) {
    int32_t epoch = scSimplifyEpoch(compiler);
    IRInst* d1 = inst->SourceDef(1);
    IRInst* d2 = inst->SourceDef(2);
    if (!d1 || !d2 || d1->ReadsOwnSR() || d2->ReadsOwnSR()) return false;
    bool m1 = d1->Opcode() == OP_MUL_V, m2 = d2->Opcode() == OP_MUL_V;
    int32_t k;
    // Of two products the less used one is fused, as it is likelier to vanish: with 3 uses and 1
    // use k is 2, with equal counts k is 1.
    if (m1 && m2 && d1->UseCount(epoch) > 1) {
        k = d2->UseCount(epoch) < d1->UseCount(epoch) ? 2 : 1;
    } else if (m1) {
        k = 1;
    } else if (m2) {
        k = 2;
    } else {
        return false;
    }
    IRInst* mul = inst->SourceDef(k);
    IRInst* addend = inst->SourceDef(3 - k);
    if (scSwizzleReadFlags(inst->Swizzle(k)) != scMaskToFlags(mul->ops[0].select)) return false;
    if (mul->HasOutputModifier()) return false;
    if (mul->UseCount(epoch) >= 2) {
        if (mul->TestFlag(IRF_NO_MULADD_SHARE)) return false;
        if (inst->HasOneUnmarkedUse(epoch) && addend->WritesGpr()) return false;
    }
    IRInst* fa = mul->SourceDef(1);
    IRInst* fb = mul->SourceDef(2);
    bool presubFactor = (fa && fa->IsPresub()) || (fb && fb->IsPresub());
    if (addend->IsPresub() && presubFactor) return false;
    if (!mul->HasOneUnmarkedUse(epoch) && !addend->HasOneUnmarkedUse(epoch)) return false;
    // Worked out before the rewrite, which may release the MUL. When both sources are the same
    // MUL, the addend goes on reading it after the fusion.
    bool mulStays = addend == mul || mul->UseCount(epoch) > 1;
    if (!scRewriteAddAsMulAdd(inst, k, compiler)) return false;
    // A MUL that stays alive keeps its presubtract factors; the new instruction reads copies.
    if (mulStays) {
        scOwnPresubSource(inst, 1, compiler);
        scOwnPresubSource(inst, 2, compiler);
    }
    return true;
}

bool scFuseMulAddSimple(IRInst* inst, Compiler* compiler) {
    int32_t epoch = scSimplifyEpoch(compiler);
    for (int32_t k = 1; k <= 2; ++k) {
        IRInst* mul = inst->SourceDef(k);
        if (!mul || mul->Opcode() != OP_MUL_V || inst->SourceAbs(k)) continue;
        if (!scSourceChannelsAllWritten(inst, k) || mul->ReadsOwnSR() || mul->HasOutputModifier()) continue;
        if (!mul->HasOneUnmarkedUse(epoch)) continue;
        // A refused attempt has left the ADD as it was, so source 2 can still be tried after
        // source 1.
        if (scRewriteAddAsMulAdd(inst, k, compiler)) return true;
    }
    return false;
}

// Regroups (a * b + c * d) + e as a * b + (c * d + e): with products 6 and 20 and e = 1 both give
// 27. The MUL becomes the inner multiply-add, the MULADD reads it as before, and the ADD is left
// as a move.
bool scReassocMulAddChain(IRInst* inst, Compiler* compiler) {
    int32_t epoch = scSimplifyEpoch(compiler);
    if (inst->saturate) return false;
    for (int32_t k = 1; k <= 2; ++k) {
        IRInst* muladd = inst->SourceDef(k);
        IRInst* e = inst->SourceDef(3 - k);
        if (!muladd || !e || muladd->Opcode() != OP_MULADD_V || inst->SourceHasModifier(k)) continue;
        // The MULADD's value will include e, so a second reader would see a changed result; the
        // same holds for the MUL below.
        if (!scSourceChannelsAllWritten(inst, k) || !muladd->HasOneUnmarkedUse(epoch)) continue;
        if (muladd->ReadsOwnSR() || muladd->HasOutputModifier()) continue;
        IRInst* mul = muladd->SourceDef(3);
        if (!mul || mul->Opcode() != OP_MUL_V || muladd->SourceAbs(3)) continue;
        if (!scSourceChannelsAllWritten(muladd, 3)) continue;
        if (!mul->HasOneUnmarkedUse(epoch) || mul->HasOutputModifier()) continue;
        // Every channel of the MULADD is read at most once, so each channel of the new sum adds one e.
        uint32_t seen = 0;
        bool twice = false;
        for (int32_t c = 0; c < 4; ++c) {
            uint32_t j = inst->SwizzleByte(k, c);
            if (j > 3) continue;
            twice |= (seen >> j) & 1u;
            seen |= 1u << j;
        }
        // The MUL will read e at its own place in the code, so e must be computed before it.
        if (twice || !e->Dominates(mul)) continue;

        const IROperand opE = inst->Operand(3 - k);
        const IROperand opM = inst->Operand(k);
        uint32_t sc = SC_SWIZZLE_NONE, sd = SC_SWIZZLE_NONE, se = SC_SWIZZLE_NONE, s3 = SC_SWIZZLE_NONE;
        for (int32_t c = 0; c < 4; ++c) {
            uint32_t sel = scByte(opE.select, static_cast<uint32_t>(c));
            uint32_t j = scByte(opM.select, static_cast<uint32_t>(c));
            if (sel > 3 || j > 3) continue;
            // Channels are renumbered to those of the MULADD. If ADD channel 0 reads MULADD
            // channel 2, whose source 3 reads MUL channel 0, then byte 2 of sc and sd takes the
            // MUL's byte 0, byte 2 of se takes e's selector, and byte 2 of s3 becomes 2.
            uint32_t t = muladd->SwizzleByte(3, static_cast<int32_t>(j));
            sc = scWithByte(sc, j, mul->SwizzleByte(1, static_cast<int32_t>(t)));
            sd = scWithByte(sd, j, mul->SwizzleByte(2, static_cast<int32_t>(t)));
            se = scWithByte(se, j, sel);
            s3 = scWithByte(s3, j, j);
        }
        // When the MULADD subtracts the MUL, e must enter with its sign turned: 6 - 20 + 1 equals
        // 6 - (20 - 1), both -13.
        bool negE = ((opE.modifiers & MOD_NEG) != 0) != muladd->SourceNeg(3);

        // The MUL becomes the inner sum c * d + e, in its own place.
        mul->ChangeOpcode(OP_MULADD_V, compiler);
        mul->ops[0].select = muladd->ops[0].select;
        mul->SetSwizzle(1, sc);
        mul->SetSwizzle(2, sd);
        scTakeOperand(mul, 3, opE, negE, (opE.modifiers & MOD_ABS) != 0, se, compiler);
        muladd->SetSwizzle(3, s3);

        // The ADD becomes a move of the MULADD.
        scRepointSource(inst, 3 - k, nullptr, compiler);
        inst->Operand(3 - k).Clear();
        // A move reads source 1, so a MULADD standing in source 2 is brought down. No modifiers
        // are passed because a modified read was refused above.
        if (k == 2) {
            scTakeOperand(inst, 1, opM, false, false, opM.select, compiler);
            scRepointSource(inst, 2, nullptr, compiler);
            inst->Operand(2).Clear();
        }
        inst->ChangeOpcode(OP_MOV_V, compiler);
        return true;
    }
    return false;
}

// Turns a sum of three channels of one value into its dot product with ones: channels holding 1, 2
// and 4 give 1 * 1 + 2 * 1 + 4 * 1 = 7. The three terms must share one sign, as the value is then
// read once.
bool scSumChannelsToDot3(IRInst* inst, Compiler* compiler) {
    int32_t epoch = scSimplifyEpoch(compiler);
    Target* target = scIRContext(compiler)->IrTarget();
    if (!target || !inst->WritesSingleChannel()) return false;
    int32_t out = scSingleWrittenChannel(inst->ops[0].select);
    for (int32_t k = 1; k <= 2; ++k) {
        IRInst* inner = inst->SourceDef(k);
        IRInst* x = inst->SourceDef(3 - k);
        if (!inner || !x || inner->Opcode() != inst->Opcode() || !inner->HasOneUnmarkedUse(epoch)) continue;
        if (inner->ReadsOwnSR() || !inner->WritesSingleChannel() || inner->HasOutputModifier()) continue;
        // The sum is read as it is, in the channel it writes.
        if (inst->SourceHasModifier(k) || !scSourceChannelsAllWritten(inst, k)) continue;
        if (inner->TestFlag(IRF_PREVIOUS_VALUE) || x->IsPresub()) continue;
        if (inner->SourceDef(1) != x || inner->SourceDef(2) != x) continue;
        if (inner->SourceAbs(1) || inner->SourceAbs(2) || inst->SourceAbs(3 - k)) continue;
        bool neg = inst->SourceNeg(3 - k);
        if (inner->SourceNeg(1) != neg || inner->SourceNeg(2) != neg) continue;
        int32_t in = scSingleWrittenChannel(inner->ops[0].select);
        uint32_t a = inner->SwizzleByte(1, in), b = inner->SwizzleByte(2, in), c = inst->SwizzleByte(3 - k, out);
        if (a > 3 || b > 3 || c > 3) continue;
        const uint32_t orders[6][3] = {{a, b, c}, {a, c, b}, {c, b, a}, {c, a, b}, {b, c, a}, {b, a, c}};
        uint32_t chosen = 0;
        bool found = false;
        // A sum does not depend on the order of its terms, so six swizzles are tried; channels 2,
        // 0, 1 give 0x04010002 first. The first pass wants one that PresubSwizzleEncodable
        // accepts, and the second settles for SwizzleEncodable.
        for (int32_t pass = 0; pass < 2 && !found; ++pass) {
            for (const auto& o : orders) {
                uint32_t sw = o[0] | o[1] << 8 | o[2] << 16 | 4u << 24;
                if (pass == 0 ? target->PresubSwizzleEncodable(sw) : target->SwizzleEncodable(sw)) {
                    chosen = sw;
                    found = true;
                    break;
                }
            }
        }
        if (!found) return false;
        IRInst* ones = scNewFloatLiteral(0x3f800000u, compiler);
        if (!ones) return false;
        const IROperand read = inst->Operand(3 - k);
        IROperand lit = {};
        lit.def = ones;
        lit.number = ones->ops[0].number;
        lit.kind = ones->ops[0].kind;
        inst->ChangeOpcode(OP_DOT3_V, compiler);
        scTakeOperand(inst, 1, read, neg, false, chosen, compiler);
        scTakeOperand(inst, 2, lit, false, false, SC_SWIZZLE_IDENTITY, compiler);
        scReleaseIfUnused(inner, compiler);
        return true;
    }
    return false;
}

// An output shift is a multiplication by a constant, so the move folds into a MULADD: 6 moved with
// shift -1, plus 1, becomes 6 * 0.5 + 1 = 4. A saturating move is passed over because no factor
// can express the clamp.
bool scFoldShiftedMove(IRInst* inst, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    if (inst->outputShift != 0) return false;
    for (int32_t k = 1; k <= 2; ++k) {
        IRInst* mov = inst->SourceDef(k);
        if (!mov || mov->Kind() != OPK_MOVE || mov->saturate || mov->outputShift == 0) continue;
        if (mov->TestFlag(IRF_PREVIOUS_VALUE) || mov->ReadsOwnSR() || !mov->SourceDef(1)) continue;
        IRInst* scale = scNewFloatLiteral(scShiftScale(mov->outputShift), compiler);
        if (!scale) return false;
        const IROperand moved = mov->Operand(1);
        const IROperand other = inst->Operand(3 - k);
        bool readAbs = inst->SourceAbs(k), readNeg = inst->SourceNeg(k);
        bool movedNeg = (moved.modifiers & MOD_NEG) != 0, movedAbs = (moved.modifiers & MOD_ABS) != 0;
        // Read under ABS the move's own NEG is gone: |-m| is |m|.
        bool neg = readAbs ? readNeg : movedNeg != readNeg;
        bool abs = readAbs || movedAbs;
        bool otherNeg = (other.modifiers & MOD_NEG) != 0, otherAbs = (other.modifiers & MOD_ABS) != 0;

        int32_t oldOpcode = inst->Opcode();
        inst->ChangeOpcode(OP_MULADD_V, compiler);
        if (!ctx->IrTargetAcceptsSource(inst, 1, moved.def, abs, neg) ||
            !ctx->IrTargetAcceptsSource(inst, 2, scale, false, false) ||
            !ctx->IrTargetAcceptsSource(inst, 3, other.def, otherAbs, otherNeg)) {
            inst->ChangeOpcode(oldOpcode, compiler);
            // The literal had to exist before the target could be asked about it, so a refusal
            // releases it again.
            scReleaseIfUnused(scale, compiler);
            return false;
        }
        uint32_t read = inst->Swizzle(k);
        IROperand lit = {};
        lit.def = scale;
        lit.number = scale->ops[0].number;
        lit.kind = scale->ops[0].kind;
        scTakeOperand(inst, 3, other, otherNeg, otherAbs, other.select, compiler);
        scTakeOperand(inst, 2, lit, false, false, read, compiler);
        scTakeOperand(inst, 1, moved, neg, abs, scComposeSwizzle(moved.select, read), compiler);
        scReleaseIfUnused(mov, compiler);
        scOwnPresubSource(inst, 1, compiler);
        return true;
    }
    return false;
}

bool scFuseDot3Add(IRInst* inst, Compiler* compiler) {
    IRInst* d1 = inst->SourceDef(1);
    IRInst* d2 = inst->SourceDef(2);
    if (!d1 || !d2 || d1->ReadsOwnSR() || d2->ReadsOwnSR()) return false;
    // The dot product is one value, so the fused form suits an ADD that spreads a single channel
    // from both sources.
    if (!scIsReplicateSwizzle(inst->Swizzle(1)) || !scIsReplicateSwizzle(inst->Swizzle(2))) return false;
    for (int32_t k = 1; k <= 2; ++k) {
        IRInst* dot = inst->SourceDef(k);
        if (dot->Opcode() != OP_DOT3_V || !scCanMergeSource(inst, k, dot, compiler)) continue;
        const IROperand a = dot->Operand(1);
        const IROperand b = dot->Operand(2);
        const IROperand c = inst->Operand(3 - k);
        inst->ChangeOpcode(OP_IR_DP3ADD, compiler);
        scTakeOperand(inst, 3, c, (c.modifiers & MOD_NEG) != 0, (c.modifiers & MOD_ABS) != 0,
                      scSwizzleReplicateFirst(c.select), compiler);
        scTakeOperand(inst, 2, b, (b.modifiers & MOD_NEG) != 0, (b.modifiers & MOD_ABS) != 0, b.select, compiler);
        scTakeOperand(inst, 1, a, (a.modifiers & MOD_NEG) != 0, (a.modifiers & MOD_ABS) != 0, a.select, compiler);
        scReleaseIfUnused(dot, compiler);
        return true;
    }
    return false;
}

uint32_t scSimplifyAdd(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    // Runs ahead of the option test, so it applies with option 35 off too. Asking for another pass
    // cannot repeat it on the same ADD: it leaves the shift at -1 and refuses a shift other than
    // 0.
    bool halved = scFoldHalvedCompareSum(inst, compiler);
    if (!ctx->IrIsOptionOn(35)) return halved ? SIMPLIFY_AGAIN : 0;
    if (!ctx->IrKeepSourceModifiers() && (!user || userSource <= inst->SourceCount())) {
        // A chain is balanced from its outermost ADD; one read by the same opcode is an inner link
        // and is left to that reader.
        if (!user || user->Opcode() != inst->Opcode()) scBalanceChain(user, userSource, inst, compiler);
        scReassocNested(inst, inst->Opcode(), false, true, compiler);
    }
    if (halved) return SIMPLIFY_AGAIN;
    // A fused instruction is a MULADD, which the rules below must not take for an ADD, so the
    // driver returns here.
    if (scFuseMulAdd(inst, compiler)) return 0;
    if (ctx->IrIsOptionOn(112) && scFuseMulAddSimple(inst, compiler)) return 0;
    if (ctx->IrIsOptionOn(111) && scSumChannelsToDot3(inst, compiler)) return 0;
    if (scFoldShiftedMove(inst, compiler)) return 0;
    if (ctx->IrIsOptionOn(113) && ctx->IrIsOptionOn(26) && scReassocMulAddChain(inst, compiler)) {
        // The instruction is now a move, and another pass lets it be simplified as one; with
        // IRF_PREVIOUS_VALUE set the change is reported without asking for more.
        return inst->TestFlag(IRF_PREVIOUS_VALUE) ? SIMPLIFY_CHANGED : SIMPLIFY_CHANGED | SIMPLIFY_AGAIN;
    }
    if (ctx->IrIsOptionOn(70)) scFuseDot3Add(inst, compiler);
    return 0;
}
