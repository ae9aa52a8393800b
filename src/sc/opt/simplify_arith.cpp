/*
 * Rewrites clamp, product, multiply-add and dot instructions in place, so that readers of the
 * instruction keep their definition while its opcode and sources change. The scSimplify functions
 * near the end are the entry points: they check the option switches, run chain balancing where it
 * applies, then try the rules one after another and return as soon as one fires, because the
 * instruction may then have a different opcode. A rule typically matches a source's defining
 * instruction, copies the operands it needs, attaches them to the instruction, and finally
 * releases the old definition if nothing reads it any more. The order matters: operand copies must
 * be taken before sources are dropped, and new instructions go in directly ahead of the one that
 * reads them.
 */
#include "sc/opt/simplify_arith.h"

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/opt/pairing.h"
#include "sc/opt/peep_chains.h"
#include "sc/opt/simplify_dot.h"
#include "sc/opt/simplify_reassoc.h"
#include "sc/opt/simplify_chain.h"
#include "sc/opt/simplify_support.h"

namespace {

// Single-precision bit patterns of 1.0, -1.0, 0.5 and 2.0. Literals are compared as words, not as
// floating-point values.
constexpr uint32_t ONE = 0x3f800000u;
constexpr uint32_t MINUS_ONE = 0xbf800000u;
constexpr uint32_t HALF = 0x3f000000u;
constexpr uint32_t TWO = 0x40000000u;

// Asks for the same word in all four channels, so a literal that matches only in the channels
// actually read is refused. ScalarOverRead is the looser test.
bool Matches4(const IRInst* inst, int32_t i, uint32_t v) {
    const uint32_t values[4] = {v, v, v, v};
    return scSourceMatchesLiterals(inst, i, values);
}

// Source j of def is the one word *value in every channel that inst reads of def through source i.
bool ScalarOverRead(const IRInst* inst, int32_t i, const IRInst* def, int32_t j, uint32_t* value) {
    // Stays false until a channel has really been compared, so that *value is never tested before
    // it is set.
    bool any = false;
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        uint32_t ch = inst->SwizzleByte(i, c);
        // A swizzle byte above 3 selects no channel of def, so it puts no demand on the literal.
        if (ch > 3) continue;
        uint32_t bits;
        if (!scSourceLiteralBits(def, j, static_cast<int32_t>(ch), &bits)) return false;
        if (any && bits != *value) return false;
        *value = bits;
        any = true;
    }
    // When inst reads no channel of def the answer is false and *value is unset, so callers must
    // test the result first.
    return any;
}

}  // namespace

// ---- MAX_V / MIN_V ----

bool scClampToSaturate(IRInst* inst, Compiler* compiler) {
    // Both nestings are handled: max(min(x, 1), 0) and min(max(x, 0), 1). For x = 1.5 the first
    // gives max(1, 0) = 1, for x = -2 it gives max(-2, 0) = 0, which is what saturate yields. The
    // bounds must stand on source 2 of each instruction.
    int32_t op = inst->Opcode();
    int32_t innerOp = op == OP_MAX_V ? OP_MIN_V : OP_MAX_V;
    uint32_t innerBound = op == OP_MAX_V ? ONE : 0u;
    uint32_t outerBound = op == OP_MAX_V ? 0u : ONE;
    IRInst* inner = inst->SourceDef(1);
    // An output modifier on either instruction would change the value between or after the two
    // bounds, and the single MOV_V could not reproduce that.
    if (!inner || inner->Opcode() != innerOp || inst->HasOutputModifier() || inner->HasOutputModifier()) return false;
    if (inst->SourceHasModifier(1) || inst->SourceHasModifier(2)) return false;
    if (inner->SourceHasModifier(1) || inner->SourceHasModifier(2)) return false;
    if (!Matches4(inst, 2, outerBound) || !Matches4(inner, 2, innerBound)) return false;
    IRInst* x = inner->SourceDef(1);
    if (!x || inner->TestFlag(IRF_PREVIOUS_VALUE) || x->TestFlag(IRF_PREVIOUS_VALUE)) return false;
    if (!scIRContext(compiler)->IrTargetHasSaturate()) return false;

    // inst reads x through two swizzles, its own on top of inner's, so both are folded into one
    // before source 1 is replaced.
    uint32_t swizzle = scComposeSwizzle(inner->Swizzle(1), inst->Swizzle(1));
    const IROperand from = inner->Operand(1);
    scDropSource(inst, 2, compiler);
    scTakeOperand(inst, 1, from, false, false, swizzle, compiler);
    // inner may have other readers; it goes only when inst was the last one.
    scReleaseIfUnused(inner, compiler);
    inst->ChangeOpcode(OP_MOV_V, compiler);
    inst->saturate = 1;
    return true;
}

// Both sources the same definition is the part of "the same value" that needs no value numbers.
bool scMinMaxOfNegation(IRInst* inst, Compiler* compiler) {
    IRInst* x = inst->SourceDef(1);
    if (!x || x != inst->SourceDef(2) || inst->TestFlag(IRF_PREVIOUS_VALUE) || inst->HasOutputModifier()) return false;
    // The two reads must differ in NEG alone. With ABS on both the pair is |x| and -|x|, and the
    // results below still hold.
    if (inst->SourceAbs(1) != inst->SourceAbs(2) || inst->SourceNeg(1) == inst->SourceNeg(2)) return false;
    if (inst->Swizzle(1) != inst->Swizzle(2) || !scIRContext(compiler)->IrTargetHasAbs()) return false;
    // max(x, -x) is |x| and min(x, -x) is -|x|: x = -3 gives 3 and -3. NEG applies outside ABS.
    // The opcode has to be read here, before it becomes MOV_V.
    bool neg = inst->Opcode() == OP_MIN_V;
    scDropSource(inst, 2, compiler);
    inst->SetSourceAbs(1, true);
    inst->SetSourceNeg(1, neg);
    inst->ChangeOpcode(OP_MOV_V, compiler);
    return true;
}

// ---- MUL_V ----

bool scDistributeMulOverAddOne(IRInst* inst, Compiler* compiler) {
    // Turns (x + 1) * y into x * y + y, and (x - 1) * y into x * y - y. Either source of the MUL_V
    // may be the sum, and either source of the sum may be the literal.
    IRContext* ctx = scIRContext(compiler);
    for (int32_t i = 1; i <= 2; ++i) {
        IRInst* add = inst->SourceDef(i);
        if (!add || add->Opcode() != OP_ADD_V || add->HasOutputModifier()) continue;
        if (add->TestFlag(IRF_PREVIOUS_VALUE)) continue;
        // |x + 1| * y does not distribute over the sum, whereas a NEG on the sum can be pushed
        // into both terms.
        if (inst->SourceAbs(i)) continue;
        for (int32_t j = 1; j <= 2; ++j) {
            uint32_t lit;
            if (!ScalarOverRead(inst, i, add, j, &lit) || (lit != ONE && lit != MINUS_ONE)) continue;
            const IROperand x = add->Operand(3 - j);
            const IROperand y = inst->Operand(3 - i);
            // A presubtract read by a second instruction would need a copy of its own.
            if (!x.def || !y.def || x.def->IsPresub() || y.def->IsPresub()) continue;
            // n is the sign on the whole sum. It flips x and the added y, and a literal of -1.0
            // flips the added y once more. For -(x - 1) * y, n is set and the literal is -1.0, so
            // the result is -x * y + y, with the two flips of y cancelling.
            bool n = inst->SourceNeg(i);
            bool absX = (x.modifiers & MOD_ABS) != 0, negX = ((x.modifiers & MOD_NEG) != 0) != n;
            bool absY = (y.modifiers & MOD_ABS) != 0;
            bool negY = (((y.modifiers & MOD_NEG) != 0) != n) != (lit == MINUS_ONE);
            uint32_t swizzleX = scComposeSwizzle(x.select, inst->Swizzle(i));
            // The target judges a source for the opcode the instruction has at that moment, so the
            // opcode is switched before asking and put back on refusal. A refusal ends the search,
            // without trying another pairing.
            inst->ChangeOpcode(OP_MULADD_V, compiler);
            if (!ctx->IrTargetAcceptsSource(inst, i, x.def, absX, negX) ||
                !ctx->IrTargetAcceptsSource(inst, 3, y.def, absY, negY)) {
                inst->ChangeOpcode(OP_MUL_V, compiler);
                return false;
            }
            // y stays where it is as a factor and gains a second read as source 3. The read of the
            // sum is replaced afterwards, and only then can the sum be released.
            scTakeOperand(inst, 3, y, negY, absY, y.select, compiler);
            scTakeOperand(inst, i, x, negX, absX, swizzleX, compiler);
            scReleaseIfUnused(add, compiler);
            return true;
        }
    }
    return false;
}

namespace {

// A new instruction of the opcode writing w only, placed before pos.
IRInst* NewWOnly(int32_t opcode, IRInst* pos, Compiler* compiler) {
    IRInst* inst = IRInst::New(opcode, compiler);
    inst->SetOperandRegNumber(0, -1, pos->ops[0].kind);
    // Readers of the new value must select w, since no other channel is written.
    inst->ops[0].select = SC_MASK_W;
    pos->block->InsertBefore(pos, inst);
    return inst;
}

}  // namespace

// Uses exp(x) * exp(y) = exp(x + y): one ADD_V of the exponents is placed before inst, and inst
// itself becomes the EXP. An ABS on either source of inst needs no handling, because an
// exponential is never negative.
bool scProductOfExponentials(IRInst* inst, Compiler* compiler) {
    int32_t epoch = scSimplifyEpoch(compiler);
    IRInst* e[3] = {nullptr, inst->SourceDef(1), inst->SourceDef(2)};
    if (!inst->block) return false;
    for (int32_t i = 1; i <= 2; ++i) {
        // Each exponential must have inst as its single reader; otherwise it would have to stay
        // and the rewrite would only add instructions.
        if (!e[i] || e[i]->Opcode() != OP_EXP || !e[i]->HasOneUnmarkedUse(epoch)) return false;
        if (e[i]->TestFlag(IRF_PREVIOUS_VALUE) || e[i]->HasOutputModifier()) return false;
        // Every channel read is the one exponential value.
        if (!scSourceChannelsAllWritten(inst, i)) return false;
    }
    IRInst* sum = NewWOnly(OP_ADD_V, inst, compiler);
    for (int32_t i = 1; i <= 2; ++i) {
        const IROperand& x = e[i]->Operand(1);
        scTakeOperand(sum, i, x, (x.modifiers & MOD_NEG) != 0, (x.modifiers & MOD_ABS) != 0, x.select, compiler);
    }
    // A hand-built operand that reads the new sum; its def is redirected to the new EXP when the
    // product is negative.
    IROperand read = {};
    read.number = -1;
    read.kind = 90;
    read.def = sum;
    // Two negated factors cancel, so only differing signs leave a minus on the product.
    bool negative = inst->SourceNeg(1) != inst->SourceNeg(2);
    if (negative) {
        // -exp(s) needs an instruction after the EXP to carry the NEG. The EXP is therefore made
        // separately and inst becomes a MOV_V that reads it negated.
        IRInst* exp = NewWOnly(OP_EXP, inst, compiler);
        scTakeOperand(exp, 1, read, false, false, SC_SWIZZLE_WWWW, compiler);
        read.def = exp;
    }
    scDropSource(inst, 2, compiler);
    // The value exists in w alone, so every channel inst writes reads w.
    scTakeOperand(inst, 1, read, negative, false, SC_SWIZZLE_WWWW, compiler);
    scReleaseIfUnused(e[1], compiler);
    inst->ChangeOpcode(negative ? OP_MOV_V : OP_EXP, compiler);
    return true;
}

// ---- MULADD_V ----

bool scMulAddOfPowerOfTwo(IRInst* inst, Compiler* compiler) {
    uint32_t v;
    int32_t shift;
    // The sign bit is masked off so that -4.0 is treated as 4.0 with k = 2, the sign being applied
    // at the end. A shift of 0 is refused, which leaves a factor of 1.0 to scMulAddOfUnit.
    if (!scSourceScalarLiteral(inst, 2, &v) || !scScaleToShift(v & 0x7fffffffu, &shift) || shift == 0) return false;
    IRInst* a = inst->SourceDef(1);
    uint32_t flags = scSwizzleReadFlags(inst->Swizzle(1));
    if (!a || !scShiftAbsorbable(a, shift, flags, compiler)) return false;
    // From here on a's producers are changed, so the rule must run to completion: returning false
    // would leave the scale applied twice.
    scAbsorbShift(a, shift, flags, compiler);
    scPeepSimplifyArithChain(a, compiler);
    // a * 2^k + c with the scale now in a.
    const IROperand addend = inst->Operand(3);
    // ADD_V has two sources, so the addend moves from slot 3 to slot 2. Slot 3 is dropped only
    // after slot 2 holds the addend, which keeps its definition in use throughout.
    scDropSource(inst, 2, compiler);
    scTakeOperand(inst, 2, addend, (addend.modifiers & MOD_NEG) != 0, (addend.modifiers & MOD_ABS) != 0, addend.select,
                  compiler);
    scDropSource(inst, 3, compiler);
    // a * -4.0 + c ends as ADD_V(-a, c) with the 4 absorbed in a. The flip toggles, so an already
    // negated a becomes positive.
    if (v & 0x80000000u) inst->SetSourceNeg(1, !inst->SourceNeg(1));
    inst->ChangeOpcode(OP_ADD_V, compiler);
    return true;
}

bool scMulAddOfUnit(IRInst* inst, Compiler* compiler) {
    if (!Matches4(inst, 2, ONE)) return false;
    // The form (a * 1.0 + 0.5) with a doubled output, equal to 2a + 1, is deliberately left as a
    // MULADD_V.
    if (inst->outputShift == 1 && Matches4(inst, 3, HALF)) return false;
    // The sign of the unit must be saved before slot 2 is overwritten by the addend; it then moves
    // to source 1, since a * -1 + c = -a + c.
    bool negOne = inst->SourceNeg(2);
    const IROperand addend = inst->Operand(3);
    scDropSource(inst, 2, compiler);
    scTakeOperand(inst, 2, addend, (addend.modifiers & MOD_NEG) != 0, (addend.modifiers & MOD_ABS) != 0,
                  addend.select, compiler);
    scDropSource(inst, 3, compiler);
    inst->SetSourceNeg(1, inst->SourceNeg(1) != negOne);
    inst->ChangeOpcode(OP_ADD_V, compiler);
    return true;
}

namespace {

// Entries 0-31 of the halved-sum decisions (entries 32-63, the factor 2.0, never apply). Index bits
// from the top: factor is 2.0, a subtracted, b subtracted, source 3 negated, sum negated, factor
// negated. Entry bits: 1 apply, 2 a before b, 4 NEG of new source 1, 8 NEG of new source 2.
// With p the sign of sum times factor, p(+-a +-b)/2 +-b is a halved sum when p times b's sign is
// minus source 3's sign, and then equals (p * a's sign * a + source 3's sign * b)/2. Entries 13, 14,
// 27, 29 and 30 are set by that: as first written they dropped or misplaced a negation.
constexpr uint8_t HALVED_SUM_TABLE[32] = {0, 9, 9, 0, 11, 0, 0, 11, 3, 0, 0, 3, 0, 13, 13, 0,
                                          0, 3, 3, 0, 15, 0, 0, 15, 9, 0, 0, 7, 0, 11, 11, 0};

}  // namespace

bool scMulAddHalvesSum(IRInst* inst, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    int32_t epoch = scSimplifyEpoch(compiler);
    // The addend has to cancel against part of b inside the sum, which |b| cannot do in general.
    if (inst->SourceAbs(3)) return false;
    for (int32_t k = 1; k <= 2; ++k) {
        IRInst* sum = inst->SourceDef(k);
        if (!sum) continue;
        int32_t op = sum->Opcode();
        if (op != OP_ADD_V && op != OP_IR_PRESUB_ADD && op != OP_IR_PRESUB_SUB) continue;
        if (inst->SourceAbs(k) || inst->OperandIndexInstr(k)) continue;
        // Each channel of the sum must be read in its own place, and by the test below exactly the
        // channels it writes, so inst can take over the addition channel by channel.
        if (!scSwizzlesCompatible(inst->Swizzle(k), SC_SWIZZLE_IDENTITY)) continue;
        if (!sum->HasOneUse(epoch) || sum->TestFlag(IRF_PREVIOUS_VALUE) || sum->HasOutputModifier()) continue;
        if (sum->SourceAbs(1) || sum->SourceAbs(2)) continue;
        if (scSwizzleReadFlags(inst->Swizzle(k)) != scMaskToFlags(sum->ops[0].select)) continue;
        int32_t f = 3 - k;
        bool two;
        if (Matches4(inst, f, HALF)) {
            two = false;
        } else if (Matches4(inst, f, TWO)) {
            two = true;
        } else {
            continue;
        }
        // The factor moves into the shift already on the output: 0.5 lowers it by one, so a shift
        // of 1 becomes 0. The target has to allow the resulting shift.
        int32_t shift = inst->outputShift + (two ? 1 : -1);
        if (!ctx->IrTargetOutputShiftInRange(shift, inst)) continue;
        for (int32_t bi = 2; bi >= 1; --bi) {
            // Either source of the sum may be the addend's value b; source 2 is tried first.
            if (sum->SourceDef(bi) != inst->SourceDef(3) || !inst->SourceDef(3)) continue;
            if (sum->OperandIndexInstr(bi) != inst->OperandIndexInstr(3)) continue;
            // The same definition is not enough: b must also reach inst in the same channels
            // through the sum as it does directly through source 3.
            uint32_t throughSum = scComposeSwizzle(sum->Swizzle(bi), inst->Swizzle(k));
            if (!scSwizzlesCompatible(throughSum, inst->Swizzle(3))) continue;
            int32_t ai = 3 - bi;
            bool subA = sum->SourceNeg(ai) || (op == OP_IR_PRESUB_SUB && ai == 2);
            bool subB = sum->SourceNeg(bi) || (op == OP_IR_PRESUB_SUB && bi == 2);
            // For (a + b) * 0.5 - b only the source 3 bit is set, so the index is 4. Entry 11 is 1
            // + 2 + 8: apply, a first, NEG on the second source, giving (a - b) / 2.
            uint32_t index = (two ? 32u : 0u) | (subA ? 16u : 0u) | (subB ? 8u : 0u) |
                             (inst->SourceNeg(3) ? 4u : 0u) | (inst->SourceNeg(k) ? 2u : 0u) |
                             (inst->SourceNeg(f) ? 1u : 0u);
            uint8_t entry = index < 32 ? HALVED_SUM_TABLE[index] : 0;
            // (a + b) * 0.5 + b has index 0 and entry 0: it equals a/2 + 3b/2, which is no halved
            // sum. A sign mismatch ends the rule at once.
            if (!(entry & 1)) return false;
            // Copies, because the slots of inst are about to be rewritten and the sum may go away.
            const IROperand a = sum->Operand(ai);
            const IROperand b = sum->Operand(bi);
            const IROperand& first = (entry & 2) ? a : b;
            const IROperand& second = (entry & 2) ? b : a;
            uint32_t read = inst->Swizzle(k);
            scDropSource(inst, 3, compiler);
            scDropSource(inst, f, compiler);
            // The new sources first, then the sum loses its reader and goes.
            IRInst* keepSum = sum;
            // An extra use holds the sum while its read in inst is overwritten. It is taken back
            // by hand below, so that the release then sees the true count.
            keepSum->AddUse(epoch);
            scTakeOperand(inst, 2, second, (entry & 8) != 0, (second.modifiers & MOD_ABS) != 0,
                          scComposeSwizzle(second.select, read), compiler);
            scTakeOperand(inst, 1, first, (entry & 4) != 0, (first.modifiers & MOD_ABS) != 0,
                          scComposeSwizzle(first.select, read), compiler);
            --keepSum->useCount;
            scReleaseIfUnused(keepSum, compiler);
            inst->ChangeOpcode(OP_ADD_V, compiler);
            inst->outputShift = shift;
            return true;
        }
    }
    return false;
}

// ---- DOT3_V / DOT4_V ----

bool scScaleOutOfDot(IRInst* inst, Compiler* compiler) {
    // Uses dot(x * s, y) = s * dot(x, y) for a scalar s. No instruction is added: the old MUL_V is
    // reused as the dot and the old dot as the multiply, so the result still comes from inst.
    int32_t epoch = scSimplifyEpoch(compiler);
    if (!inst->WritesSingleChannel() || !inst->block) return false;
    for (int32_t c = 1; c <= 2; ++c) {
        IRInst* mul = inst->SourceDef(c);
        if (!mul || mul->Opcode() != OP_MUL_V || !mul->HasOneUnmarkedUse(epoch)) continue;
        if (mul->HasOutputModifier() || mul->TestFlag(IRF_PREVIOUS_VALUE)) continue;
        int32_t xi = 0;
        for (int32_t f = 1; f <= 2 && !xi; ++f) {
            // Exactly one factor must be replicated, and that one is s. If both or neither are,
            // this source is skipped.
            if (scReplicatedSelect(mul->Swizzle(f)) < 0 && scReplicatedSelect(mul->Swizzle(3 - f)) >= 0) xi = f;
        }
        if (!xi) continue;
        int32_t si = 3 - xi, yi = 3 - c;
        // All three operands are copied first, since the two instructions exchange sources below
        // and each slot is overwritten before its old content is used again.
        const IROperand opX = mul->Operand(xi);
        const IROperand opS = mul->Operand(si);
        const IROperand opY = inst->Operand(yi);
        uint32_t read = inst->Swizzle(c);
        bool readAbs = inst->SourceAbs(c), readNeg = inst->SourceNeg(c);
        WriteMask mask = inst->ops[0].select;
        ChannelFlags written = scMaskToFlags(mask);
        uint32_t cw = static_cast<uint32_t>(scFirstWrittenChannel(mask));
        uint32_t sigma = static_cast<uint32_t>(scReplicatedSelect(opS.select));

        // The modifiers on the read of the product are split: |x * s| is |x| * |s|, which also
        // cancels any inner NEG. An outer NEG goes to y, as -(x * s) dotted with y equals s *
        // dot(x, -y).
        bool absX = readAbs || (opX.modifiers & MOD_ABS) != 0;
        bool negX = !readAbs && (opX.modifiers & MOD_NEG) != 0;
        bool absS = readAbs || (opS.modifiers & MOD_ABS) != 0;
        bool negS = !readAbs && (opS.modifiers & MOD_NEG) != 0;
        bool absY = (opY.modifiers & MOD_ABS) != 0;
        bool negY = ((opY.modifiers & MOD_NEG) != 0) != readNeg;

        // The MUL becomes dot(x, y), writing the dot's channel, just before the old dot.
        mul->ChangeOpcode(inst->Opcode(), compiler);
        mul->ops[0].select = mask;
        mul->SetSwizzle(xi, scComposeSwizzle(opX.select, read));
        mul->Operand(xi).modifiers = (negX ? MOD_NEG : 0) | (absX ? MOD_ABS : 0);
        // y takes the slot that held s. inst still reads y at this point and gives up that read
        // only when s replaces it.
        scTakeOperand(mul, si, opY, negY, absY, opY.select, compiler);
        // y may be defined after the old MUL_V, so the new dot has to move down to just before
        // inst, where both x and y are available.
        mul->Unlink();
        inst->block->InsertBefore(inst, mul);

        // The dot becomes s * dot(x, y) in its one channel.
        inst->ChangeOpcode(OP_MUL_V, compiler);
        // Multiplying by 0x01010101 copies the channel number into all four bytes: sigma = 2 gives
        // 0x02020202. Bytes of channels inst does not write are then cleared.
        scTakeOperand(inst, yi, opS, negS, absS, scSwizzleClearUnflagged(sigma * 0x01010101u, written), compiler);
        // The ABS and NEG of this read have already been moved into x, s and y; leaving them would
        // apply them twice.
        inst->Operand(c).modifiers = 0;
        inst->SetSwizzle(c, scSwizzleClearUnflagged(cw * 0x01010101u, written));
        return true;
    }
    return false;
}

// ---- the overrides ----

namespace {

// Chain balancing runs at the top of a chain: the user, when there is one, is of another opcode.
bool AtChainTop(const IRInst* user, int32_t userSource, const IRInst* inst) {
    return (!user || user->Opcode() != inst->Opcode()) && userSource <= inst->SourceCount();
}

}  // namespace

uint32_t scSimplifyAndi(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler) {
    // A successful combine skips balancing for this visit, as inst may no longer be the chain it
    // was.
    if (inst->desc->CombineWithSource(inst, compiler)) return SIMPLIFY_AGAIN;
    if (AtChainTop(user, userSource, inst)) scBalanceChain(user, userSource, inst, compiler);
    return 0;
}

uint32_t scSimplifyChainOnly(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler) {
    // Balancing is not reported: the answer is 0 whether or not the chain was rearranged.
    if (AtChainTop(user, userSource, inst)) scBalanceChain(user, userSource, inst, compiler);
    return 0;
}

uint32_t scSimplifyMinMax(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    if (!ctx->IrKeepSourceModifiers()) scBalanceChain(user, userSource, inst, compiler);
    // Both rules turn inst into a MOV_V, so the function must return as soon as one fires; the
    // second would otherwise misread the opcode.
    if (ctx->IrIsOptionOn(120) && scClampToSaturate(inst, compiler)) return SIMPLIFY_AGAIN;
    // The negation rule is tried only when inst is visited on behalf of a user.
    if (ctx->IrIsOptionOn(123) && user && userSource <= user->SourceCount() && scMinMaxOfNegation(inst, compiler)) {
        return SIMPLIFY_AGAIN;
    }
    return 0;
}

namespace {

// m a MULADD_V writing one channel whose source 3, read there without modifiers from a written
// channel, is p: the channel p is read in, or -1 when the pattern does not hold.
int32_t ProductAddendChannel(const IRInst* m, const IRInst* p) {
    if (m->Opcode() != OP_MULADD_V || !p || !m->WritesSingleChannel() || m->SourceHasModifier(3)) return -1;
    // A previous-value operand counts as one source beyond the opcode's own and is tolerated; any
    // further source makes the pattern fail.
    const int32_t extra = m->TestFlag(IRF_PREVIOUS_VALUE) ? 1 : 0;
    if (m->srcCount > m->SourceCount() + extra || !scSourceChannelsAllWritten(m, 3)) return -1;
    const uint32_t c = m->SwizzleByte(3, scSingleWrittenChannel(m->ops[0].select));
    return c > 3 ? -1 : static_cast<int32_t>(c);
}

// m becomes `op` over its two paired factors; source 3, when the opcode has one, the literal 0.0.
bool RewriteAsPairedDot(IRInst* m, IRInst* p, int32_t pChannel, int32_t op, Compiler* compiler) {
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    // Tested before pairing, so that nothing has been edited when the zero literal cannot be
    // created.
    if (op == OP_DOT2ADD_V && (!cfg || !cfg->entryBlock)) return false;  // no place for the literal
    uint32_t w1, w2;
    bool straight;
    if (!scPairProducts(m, p, pChannel, &w1, &w2, &straight, compiler)) return false;
    if (op == OP_DOT2ADD_V) {
        IRInst* zero = scNewFloatLiteral(0u, compiler);
        IROperand z = {};
        z.def = zero;
        z.number = zero->ops[0].number;
        z.kind = zero->ops[0].kind;
        scTakeOperand(m, 3, z, false, false, SC_SWIZZLE_IDENTITY, compiler);
    } else {
        // DOT3_V has two sources, so the read of p disappears instead of being replaced by a
        // literal.
        scDropSource(m, 3, compiler);
    }
    m->SetSwizzle(1, w1);
    m->SetSwizzle(2, w2);
    m->ChangeOpcode(op, compiler);
    // p may have had other readers, in which case it stays and only inst stops using it.
    scReleaseIfUnused(p, compiler);
    return true;
}

}  // namespace

// MULADD_V(a, b, MUL(c, d)), one channel each, with a, c and b, d read from one value: DOT2ADD_V
// of (a, c) and (b, d) plus 0.0.
bool scMulAddOfTwoProducts(IRInst* m, Compiler* compiler) {
    IRInst* p = m->SourceDef(3);
    const int32_t c = ProductAddendChannel(m, p);
    // A negative channel also covers a missing p, so this test must come first, before p is
    // dereferenced. An output modifier on p would act on the product before the addition, which
    // the dot cannot express.
    if (c < 0 || (p->Opcode() != OP_MUL_V && p->Opcode() != OP_scalar_MUL) || p->HasOutputModifier()) return false;
    return RewriteAsPairedDot(m, p, c, OP_DOT2ADD_V, compiler);
}

// MULADD_V(a, b, DOT2ADD_V(c, d, 0.0)), one channel each: DOT3_V of (a, c.xy) and (b, d.xy).
bool scMulAddOfProductAndDot2(IRInst* m, Compiler* compiler) {
    IRInst* p = m->SourceDef(3);
    uint32_t bits;
    if (ProductAddendChannel(m, p) < 0 || p->Opcode() != OP_DOT2ADD_V || p->HasOutputModifier()) return false;
    // The sign bit is masked off, so an addend of -0.0 is accepted as well as 0.0.
    if (!scSourceLiteralBits(p, 3, 2, &bits) || (bits & 0x7fffffffu) != 0) return false;
    return RewriteAsPairedDot(m, p, -1, OP_DOT3_V, compiler);
}

uint32_t scSimplifyMul(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    if (!ctx->IrIsOptionOn(35)) return 0;
    if (!ctx->IrKeepSourceModifiers() && (!user || userSource <= inst->SourceCount())) {
        const int32_t userOp = user ? user->Opcode() : 0;
        // Under a MUL_V user inst is an inner link, and under a MULADD_V user it may belong to
        // that product, which is balanced as a MUL_V chain from the MULADD_V. In both cases
        // balancing is left to the user.
        if (userOp != OP_MUL_V && userOp != OP_MULADD_V) scBalanceChain(user, userSource, inst, compiler);
        scReassocNested(inst, OP_MUL_V, true, false, compiler);
    }
    if (ctx->IrIsOptionOn(54) && scDistributeMulOverAddOne(inst, compiler)) return SIMPLIFY_AGAIN;
    if (ctx->IrIsOptionOn(114) && scDotOfOnes(inst, compiler)) return SIMPLIFY_AGAIN;
    if (ctx->IrIsOptionOn(115) && scProductOfExponentials(inst, compiler)) return SIMPLIFY_AGAIN;
    return 0;
}

uint32_t scSimplifyMulAdd(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    if (!ctx->IrIsOptionOn(35)) return 0;
    if (!ctx->IrKeepSourceModifiers() && (!user || userSource <= inst->SourceCount())) {
        // This answer carries SIMPLIFY_CHANGED too, since the rule edits the producers of a and
        // not just inst.
        if (scMulAddOfPowerOfTwo(inst, compiler)) return SIMPLIFY_AGAIN | SIMPLIFY_CHANGED;
        uint32_t factor;
        // With a scalar literal as source 2, the product is not balanced.
        if (!scSourceScalarLiteral(inst, 2, &factor)) scBalanceChainThroughMulAdd(user, userSource, inst, compiler);
    }
    if (!ctx->IrKeepSourceModifiers() && (!user || userSource <= inst->SourceCount())) {
        scReassocNested(inst, OP_MUL_V, true, false, compiler);
    }
    // Either rule leaves an ADD_V, so the multiply-add rules below must not run after it.
    if (scMulAddHalvesSum(inst, compiler) || scMulAddOfUnit(inst, compiler)) return SIMPLIFY_AGAIN;
    // These stand outside the source-modifier test: the dot reads each value as the products did.
    if (ctx->IrIsOptionOn(116) && (scMulAddOfTwoProducts(inst, compiler) || scMulAddOfProductAndDot2(inst, compiler))) {
        return SIMPLIFY_AGAIN;
    }
    return 0;
}

uint32_t scSimplifyDot(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    bool fired = ctx->IrIsOptionOn(71) && scScaleOutOfDot(inst, compiler);
    // Once the scale has been taken out, inst is a MUL_V and the dot sits in the instruction
    // before it, so the second rule is tried only if the first did nothing.
    if (!fired && inst->Opcode() == OP_DOT3_V && ctx->IrIsOptionOn(121)) fired = scNormalisedDot(inst, compiler);
    return fired ? SIMPLIFY_AGAIN : 0;
}
