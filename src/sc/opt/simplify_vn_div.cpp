// Unsigned division and remainder by literals (multiply-high by an invariant, shifts and masks),
// and the additive facts of integer adds and subtracts, as value numbering finds them.
#include "sc/opt/simplify_vn_div.h"

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/literal_pool.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/opt/simplify_support.h"
#include "sc/opt/value_numbering.h"
#include "sc/opt/value_record.h"

// Rewrites unsigned divisions and remainders by literals as multiplies, shifts and masks, and
// records which literal an integer add or subtract applies to which value. scFoldReadiness is the
// entry: it sends a division marker to DivisionReadiness, which tries the whole-instruction rules,
// then splits off single channels, and at last turns the marker into a move of source 3. The
// longer rules take multiplier and shift from scDivisionMagic and build their instructions with
// SequenceBuilder, which appends behind the marker in execution order. A finished sequence takes
// over the marker's readers and register.
int32_t scCeilLog2(uint32_t d) {
    for (int32_t i = 0; i < 32; ++i) {
        if ((uint64_t{1} << i) >= d) return i;
    }
    return 32;
}

// For a divisor that is no power of two, x / d is (x * m) >> (32 + postShift) for x below
// 2^precision. d must not be 0, since both bounds are divided by it; the callers pass 2 or more.
DivisionMagic scDivisionMagic(uint32_t d, int32_t precision) {
    DivisionMagic out;
    out.l = scCeilLog2(d);
    // The test on l comes first because shifting a 32-bit one by 32, which a divisor above 2^31
    // would ask for, is undefined. m stays 0 for a power of two, so callers look at powerOfTwo
    // before they use m.
    if (out.l < 32 && (uint32_t{1} << out.l) == d) {
        out.powerOfTwo = true;
        return out;
    }
    // 2^(32+l) / d lies in [2^32, 2^33): 2^32 plus the quotient of what remains, in 64 bits.
    const uint64_t rest = (uint64_t{1} << 32) * ((uint64_t{1} << out.l) - d);
    uint64_t low = (uint64_t{1} << 32) + rest / d;
    // The added 2^(32+l-precision) is the error a multiplier may carry and still give exact
    // quotients for dividends of that many bits. A lower precision widens the gap between low and
    // high, so the loop can halve further.
    uint64_t high = (uint64_t{1} << 32) + (rest + (uint64_t{1} << (32 + out.l - precision))) / d;
    out.postShift = out.l;
    // Halving goes on while the bounds still differ afterwards. For d = 3 and 32 bits they start
    // at 5726623061 and 5726623062 with shift 2; one halving gives 2863311530 and 2863311531,
    // another would make both 1431655765, so m is 2863311531 and postShift 1.
    while (out.postShift > 0 && low / 2 < high / 2) {
        low /= 2;
        high /= 2;
        --out.postShift;
    }
    out.m = high;
    return out;
}

namespace {

constexpr int32_t OPTION_DIVIDE_BY_LITERAL = 18;

// The division and remainder rules ask this before they change anything; with the option off a
// marker ends as the move of source 3.
bool DivisionOn(Compiler* compiler) { return scIRContext(compiler)->IrIsOptionOn(OPTION_DIVIDE_BY_LITERAL); }

// A value read by the sequence: a definition through a swizzle, with modifiers.
struct Read {
    IRInst* def;
    uint32_t swizzle;
    uint32_t modifiers;
};

// The channels of mask in order, read through the identity.
uint32_t IdentityOver(uint32_t mask) {
    // A mask byte of 0 marks a written channel; the others get selector 4, which names no channel.
    // A mask writing x and z gives the selectors 0, 4, 2, 4.
    uint32_t s = SC_SWIZZLE_IDENTITY;
    for (uint32_t c = 0; c < 4; ++c) {
        if (scByte(mask, c) != 0) s = scWithByte(s, c, 4);
    }
    return s;
}

// Appends in the order of the calls, so a definition has to be emitted before the call that reads
// it. The builder leaves inst itself as it is; moving the readers over is the caller's step.
class SequenceBuilder {
public:
    SequenceBuilder(IRInst* inst, Compiler* compiler) : inst_(inst), compiler_(compiler), after_(inst) {
        cfg_ = scIRContext(compiler)->IrCurrentCFG();
    }
    int32_t Temp() { return scIRContext(compiler_)->IrNextTempNumber(); }

    // A new instruction after the last one, writing mask of register (kind, number).
    IRInst* Emit(int32_t opcode, int32_t kind, int32_t number, uint32_t mask) {
        IRInst* i = IRInst::New(opcode, compiler_);
        i->SetOperandRegNumber(0, number, kind);
        i->Operand(0).select = mask;
        after_->block->InsertAfter(after_, i);
        after_ = i;
        return i;
    }
    void Source(IRInst* i, int32_t s, const Read& r) {
        const bool track = cfg_->KeepsUserLists();
        i->SetSourceDef(s, r.def, track, compiler_);
        // Without user lists the graph counts uses per epoch, so the new use has to be added to
        // the definition by hand.
        if (!track) r.def->AddUse(cfg_->useEpoch);
        IROperand& op = i->Operand(s);
        // The operand repeats the register its definition writes, so that register must be set
        // before the definition is read here.
        op.reg = r.def->Operand(0).reg;
        op.number = r.def->Operand(0).number;
        op.kind = r.def->Operand(0).kind;
        op.select = r.swizzle;
        op.modifiers = r.modifiers;
    }
    void Previous(IRInst* i, IRInst* def, uint32_t swizzle) {
        const bool track = cfg_->KeepsUserLists();
        i->SetPreviousValue(def, track, compiler_);
        if (!track) def->AddUse(cfg_->useEpoch);
        // SetPreviousValue has to run first: the select goes to the operand at srcCount as it
        // stands after that call.
        i->Operand(i->srcCount).select = swizzle;
    }
    Read Literal(uint32_t v) {
        const uint32_t all[4] = {v, v, v, v};
        return {scNewLiteralDef(all, SC_LIT_INT, compiler_), SC_SWIZZLE_XXXX, 0};
    }
    // Per written channel one single-channel instruction: source through the replicated select of
    // that channel, literal second; each after the first keeps the channels before it.
    IRInst* MultiplyShift(int32_t opcode, int32_t kind, int32_t number, uint32_t mask, const Read& src,
                          uint32_t literal) {
        const Read lit = Literal(literal);
        IRInst* last = nullptr;
        for (uint32_t c = 0; c < 4; ++c) {
            if (scByte(mask, c) != 0) continue;
            IRInst* i = Emit(opcode, kind, number, scWithByte(SC_MASK_NONE, c, 0));
            // The multiplication copies the selector byte to all four channels: selector 2 becomes
            // 0x02020202.
            Source(i, 1, {src.def, scByte(src.swizzle, c) * 0x01010101u, src.modifiers});
            Source(i, 2, lit);
            // The link makes the last instruction stand for all channels written so far. It also
            // uses up the previous-value slot, which is why a marker with a previous value of its
            // own needs a separate move at the end.
            if (last) Previous(i, last, SC_SWIZZLE_IDENTITY);
            last = i;
        }
        return last;
    }
    IRInst* Binary(int32_t opcode, int32_t kind, int32_t number, uint32_t mask, const Read& a, const Read& b) {
        IRInst* i = Emit(opcode, kind, number, mask);
        Source(i, 1, a);
        Source(i, 2, b);
        return i;
    }
    IRInst* After() const { return after_; }

private:
    IRInst* inst_;
    Compiler* compiler_;
    CFG* cfg_;
    IRInst* after_;
};

Read SourceRead(const IRInst* inst, int32_t s) {
    return {inst->SourceDef(s), inst->Swizzle(s), inst->Operand(s).modifiers & (MOD_NEG | MOD_ABS)};
}

// p & (p - 1) clears the lowest set bit and leaves 0 when that was the only one; p = 0 would pass
// too without the first test.
bool IsPowerOfTwo(uint32_t p) { return p != 0 && (p & (p - 1)) == 0; }

// The sequence's last instruction writes the marker's register, so that renaming, which reaches it
// next, makes it the value readers after the marker find; they would read the marker otherwise.
void TakeOverRegister(IRInst* marker, IRInst* last) {
    VReg* reg = marker->Operand(0).reg;
    if (!reg) return;
    last->Operand(0).reg = reg;
    reg->AddDef(last);
}

}  // namespace

// ---- whole-instruction rules ----

bool ValueRecord::UdivByZeroOrOne() {
    if (!DivisionOn(compiler)) return false;
    const uint32_t d = SourceCommonLiteral(2);
    // An unsigned division by zero has a defined result in Direct3D 10, all bits set, so it folds
    // to a literal like any other.
    if (d == 0) {
        const uint32_t all[4] = {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu};
        ReplaceWithLiteral(all);
        return true;
    }
    if (d == 1) {
        ReplaceWithMove(1);
        return true;
    }
    return false;
}

bool ValueRecord::UmodByZeroOrOne() {
    if (!DivisionOn(compiler)) return false;
    const uint32_t d = SourceCommonLiteral(2);
    if (d != 0 && d != 1) return false;
    // A remainder by zero is all ones as well, and x % 1 is 0 for every x.
    const uint32_t v = d == 0 ? 0xffffffffu : 0u;
    const uint32_t all[4] = {v, v, v, v};
    ReplaceWithLiteral(all);
    return true;
}

bool ValueRecord::UmodByPowerOfTwo() {
    if (!DivisionOn(compiler)) return false;
    const uint32_t p = SourceCommonLiteral(2);
    // The remainder by p is the low bits of x: for p = 8 the mask is 7, and 29 % 8 = 29 & 7 = 5.
    if (p == VN_UNKNOWN_WORD || !IsPowerOfTwo(p)) return false;
    const uint32_t all[4] = {p - 1, p - 1, p - 1, p - 1};
    IRInst* lit = scNewLiteralDef(all, SC_LIT_INT, compiler);
    IRInst* old = inst->SourceDef(2);
    IROperand from = lit->Operand(0);
    from.def = lit;
    scTakeOperand(inst, 2, from, false, false, SC_SWIZZLE_IDENTITY, compiler);
    // The old divisor is released only once the operand no longer reads it. D[2] must then follow
    // the operand to the new literal's record before the rebuild.
    scReleaseIfUnused(old, compiler);
    D[2] = scInstValueRecord(lit);
    Rebuild(OP_ANDi, 2);
    return true;
}

bool ValueRecord::ReplaceWithMultiplySequence(uint32_t d) {
    DivisionMagic magic = scDivisionMagic(d, 32);
    int32_t preShift = 0;
    bool longForm = false;
    // A multiplier of 2^32 or more does not fit the 32-bit literal of a multiply-high. An even
    // divisor can shed its factors of two first; an odd one needs the long form.
    if (!magic.powerOfTwo && magic.m >= (uint64_t{1} << 32)) {
        if ((d & 1u) == 0) {
            while (((d >> preShift) & 1u) == 0) ++preShift;
            // The shifted dividend has preShift fewer bits, and the looser precision brings the
            // multiplier back under 2^32. For d = 14 the dividend is shifted by 1 and divided by 7
            // at 31 bits: m is 2454267027 and postShift 2.
            magic = scDivisionMagic(d >> preShift, 32 - preShift);
        } else {
            longForm = true;
        }
    }
    SequenceBuilder b(inst, compiler);
    const uint32_t mask = inst->Operand(0).select;
    const uint32_t I = IdentityOver(mask);
    const bool hasPrevious = inst->TestFlag(IRF_PREVIOUS_VALUE);
    // The per-channel chain cannot carry the marker's previous value, so in that case the quotient
    // is built in a temporary and merged by a move.
    const int32_t kind = hasPrevious ? RK_R : inst->DestKind();
    const int32_t number = hasPrevious ? b.Temp() : inst->Operand(0).number;
    const Read x = SourceRead(inst, 1);
    IRInst* last;
    if (magic.powerOfTwo) {
        last = b.MultiplyShift(OP_LSHR_INT, kind, number, mask, x, static_cast<uint32_t>(magic.l));
    } else if (longForm) {
        const int32_t t1n = b.Temp(), t2n = b.Temp(), t3n = b.Temp();
        IRInst* t1 = b.MultiplyShift(OP_MULHI_UINT, RK_R, t1n, mask, x, static_cast<uint32_t>(magic.m));
        // The cast dropped bit 32 of m, which stands for one more x, so the quotient is (x + t1)
        // >> postShift. That sum can overflow; ((x - t1) >> 1) + t1 is half of it and cannot. For
        // d = 7 and x = 21, t1 is 3, t2 is 18, t3 is 9 + 3 = 12, and 12 >> 2 = 3.
        IRInst* t2 = b.Binary(OP_SUBi, RK_R, t2n, mask, x, {t1, I, 0});
        IRInst* t3 = b.MultiplyShift(OP_LSHR_INT, RK_R, t3n, mask, {t2, I, 0}, 1);
        t3 = b.Binary(OP_ADDi, RK_R, t3n, mask, {t3, I, 0}, {t1, I, 0});
        last = b.MultiplyShift(OP_LSHR_INT, kind, number, mask, {t3, I, 0},
                               static_cast<uint32_t>(magic.postShift - 1));
    } else {
        Read xp = x;
        if (preShift > 0) {
            xp = {b.MultiplyShift(OP_LSHR_INT, RK_R, b.Temp(), mask, x, static_cast<uint32_t>(preShift)), I, 0};
        }
        if (magic.postShift > 0) {
            IRInst* t = b.MultiplyShift(OP_MULHI_UINT, RK_R, b.Temp(), mask, xp, static_cast<uint32_t>(magic.m));
            last = b.MultiplyShift(OP_LSHR_INT, kind, number, mask, {t, I, 0}, static_cast<uint32_t>(magic.postShift));
        } else {
            // With no shift left the high word is the quotient already, as for d = 641, where m is
            // 6700417.
            last = b.MultiplyShift(OP_MULHI_UINT, kind, number, mask, xp, static_cast<uint32_t>(magic.m));
        }
    }
    if (hasPrevious) {
        PreviousValue prev;
        inst->GetPreviousValue(&prev);
        IRInst* move = b.Emit(OP_MOV_V, inst->DestKind(), inst->Operand(0).number, mask);
        b.Source(move, 1, {last, I, 0});
        b.Previous(move, prev.def, prev.swizzle);
        last = move;
    }
    // Later readers take the sequence's result; the marker stays until nothing reads it.
    scRedirectReaders(inst, last, compiler);
    TakeOverRegister(inst, last);
    RefreshKey();
    return true;
}

bool ValueRecord::UdivByConstant() {
    if (!DivisionOn(compiler)) return false;
    const uint32_t d = SourceCommonLiteral(2);
    // 0 and 1 belong to UdivByZeroOrOne; a 0 must not reach the multiplier search.
    if (d == VN_UNKNOWN_WORD || d < 2) return false;
    return ReplaceWithMultiplySequence(d);
}

// Computes x - (x / d) * d: for 17 % 5 the quotient is 3, the product 15 and the rest 2. The
// product is at most x, so neither step wraps.
bool ValueRecord::ReplaceWithRemainderSequence(uint32_t d) {
    SequenceBuilder b(inst, compiler);
    const uint32_t mask = inst->Operand(0).select;
    const uint32_t I = IdentityOver(mask);
    // The quotient: a division marker of its own, simplified when numbering reaches it.
    IRInst* q = b.Emit(OP_UDIV_PREVN, RK_R, b.Temp(), mask);
    // A marker built without the general sequence (the thread ids') has no source 3 to pass on.
    for (int32_t s = 1; s <= 3; ++s) {
        if (inst->SourceDef(s)) b.Source(q, s, SourceRead(inst, s));
    }
    IRInst* product = b.MultiplyShift(OP_MULLO_UINT, RK_R, b.Temp(), mask, {q, I, 0}, d);
    IRInst* rest = b.Binary(OP_SUBi, inst->DestKind(), inst->Operand(0).number, mask, SourceRead(inst, 1),
                            {product, I, 0});
    // One subtract writes the whole mask, so it can hold the previous value itself without a
    // temporary and a move.
    if (inst->TestFlag(IRF_PREVIOUS_VALUE)) {
        PreviousValue prev;
        inst->GetPreviousValue(&prev);
        b.Previous(rest, prev.def, prev.swizzle);
    }
    scRedirectReaders(inst, rest, compiler);
    TakeOverRegister(inst, rest);
    RefreshKey();
    return true;
}

bool ValueRecord::UmodByConstant() {
    if (!DivisionOn(compiler)) return false;
    const uint32_t d = SourceCommonLiteral(2);
    if (d == VN_UNKNOWN_WORD || d < 2) return false;
    return ReplaceWithRemainderSequence(d);
}

// ---- per-channel rules: the channel alone, then the whole rule ----

bool ValueRecord::UdivChannelByZeroOrOne(int32_t c) {
    const uint32_t d = ChannelLiteral(2, c);
    if (!DivisionOn(compiler) || (d != 0 && d != 1)) return false;
    // The conditions are tested before the split because a split is not taken back. Afterwards
    // only channel c is written, so the whole-instruction rule sees one common divisor.
    SplitChannel(c);
    return UdivByZeroOrOne();
}

bool ValueRecord::UdivChannelByConstant(int32_t c) {
    if (!DivisionOn(compiler) || ChannelLiteral(2, c) == VN_UNKNOWN_WORD) return false;
    SplitChannel(c);
    // The divisor may still be 0 or 1 here, which UdivByConstant refuses, so that rule goes first.
    return UdivByZeroOrOne() || UdivByConstant();
}

bool ValueRecord::UmodChannelByZeroOrOne(int32_t c) {
    const uint32_t d = ChannelLiteral(2, c);
    if (!DivisionOn(compiler) || (d != 0 && d != 1)) return false;
    SplitChannel(c);
    return UmodByZeroOrOne();
}

bool ValueRecord::UmodChannelByPowerOfTwo(int32_t c) {
    const uint32_t p = ChannelLiteral(2, c);
    if (!DivisionOn(compiler) || p == VN_UNKNOWN_WORD || !IsPowerOfTwo(p)) return false;
    SplitChannel(c);
    return UmodByPowerOfTwo();
}

bool ValueRecord::UmodChannelByConstant(int32_t c) {
    if (!DivisionOn(compiler) || ChannelLiteral(2, c) == VN_UNKNOWN_WORD) return false;
    SplitChannel(c);
    // A divisor of 1 is also a power of two; the first rule turns it straight into the literal 0
    // instead of a mask with 0.
    return UmodByZeroOrOne() || UmodByPowerOfTwo() || UmodByConstant();
}

// ---- additive facts ----

void ValueRecord::RecordAddFacts() {
    for (int32_t j = 1; j <= 2; ++j) {
        bool literal = true;
        // Unwritten channels do not count. If both sources are literal, source 1 is taken as the
        // literal and source 2 as the other value.
        for (int32_t c = 0; c < 4; ++c) literal &= !inst->WritesChannel(c) || scIsLiteralNumber(V(j, c));
        if (!literal) continue;
        const int32_t k = 3 - j;
        for (int32_t c = 0; c < 4; ++c) {
            if (!inst->WritesChannel(c)) continue;
            if (!F[c]) F[c] = Numbers()->NewChannelValue(this, c);
            F[c]->factKind = 1;
            F[c]->factLiteral = V(j, c);
            F[c]->factOther = V(k, c);
            F[c]->factSource = k;
        }
        return;
    }
}

void ValueRecord::RecordSubFacts() {
    for (int32_t c = 0; c < 4; ++c) {
        // One written channel without a literal ends the rule before anything is recorded, so the
        // facts cover either all written channels or none.
        if (inst->WritesChannel(c) && !scIsLiteralNumber(V(2, c))) return;
    }
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        if (!F[c]) F[c] = Numbers()->NewChannelValue(this, c);
        // x - l = x + (-l): the literal added is the two's-complement negation.
        const uint32_t subtracted = ChannelLiteral(2, c);
        F[c]->factKind = 1;
        // Unsigned subtraction wraps as needed: x - 5 is recorded as x + 0xfffffffb.
        F[c]->factLiteral = LiteralNumber(0u - subtracted);
        F[c]->factOther = V(1, c);
        F[c]->factSource = 1;
    }
}

// ---- the readiness hooks ----

namespace {

int32_t DivisionReadiness(ValueRecord* r, const uint32_t* values, bool remainder) {
    if (remainder ? r->UmodByZeroOrOne() : r->UdivByZeroOrOne()) return 0;
    if (remainder ? (r->UmodByPowerOfTwo() || r->UmodByConstant()) : r->UdivByConstant()) return 1;
    ValueNumbers* numbers = r->Numbers();
    for (int32_t c = 0; c < 4 && numbers->BelowChangeLimit(); ++c) {
        // Channels whose value is already known need no rule. The first match ends the loop, since
        // the instruction then computes that channel alone.
        if (!r->inst->WritesChannel(c) || values[c] != VN_UNKNOWN_WORD) continue;
        const bool matched = remainder ? r->UmodChannelByZeroOrOne(c) || r->UmodChannelByPowerOfTwo(c) ||
                                             r->UmodChannelByConstant(c)
                                       : r->UdivChannelByZeroOrOne(c) || r->UdivChannelByConstant(c);
        if (matched) return 1;
    }
    // No divisor was usable, so the result is the one already computed in source 3.
    r->ReplaceWithMove(3);
    return 2;
}

// A fetch at a LOD of 0.0 (either sign), however the numbering found it literal, is the fetch at
// the base level where the target has one.
int32_t LodAtZeroReadiness(ValueRecord* r, Compiler* compiler) {
    IRInst* inst = r->inst;
    const int32_t zeroLod = inst->Opcode() == OP_Sample_l_ca ? OP_Sample_lz_ca : OP_SAMPLE_LZ;
    const uint32_t lod = r->ChannelLiteral(1, 3);
    // The LOD is read from the w channel of source 1, and the mask drops the sign bit, so
    // 0x80000000 counts as zero too.
    if (lod == VN_UNKNOWN_WORD || (lod & 0x7fffffffu) != 0) return 2;
    if (!scIRContext(compiler)->IrTargetHasHardwareOpcode(zeroLod)) return 2;
    inst->ChangeOpcode(zeroLod, compiler);
    // The base-level form takes no LOD. Clearing the selector lets fetches that differ only there
    // get the same key, and it must precede the refresh.
    inst->SetSwizzleByte(1, 3, SC_SELECT_UNUSED);
    r->RefreshKey();
    return 0;
}

}  // namespace

bool scIsSetOpcode(int32_t op) {
    // The tests rely on the set opcodes of each family being numbered without gaps.
    return (op >= OP_SETE_V && op <= OP_SETNE_V) || (op >= OP_SETE && op <= OP_SETNE) ||
           (op >= OP_SETE_DX10 && op <= OP_SETNE_DX10) || (op >= OP_SETEi && op <= OP_SETNEi);
}

int32_t scFoldReadiness(int32_t opcode, ValueRecord* record, const uint32_t* values, Compiler* compiler) {
    if (!record || !values) return 2;
    switch (opcode) {
    case OP_FETCHTEXTURELOD: case OP_SAMPLE_L: case OP_Sample_l_ca: return LodAtZeroReadiness(record, compiler);
    case OP_UDIV_PREVN: return DivisionReadiness(record, values, false);
    case OP_UMOD_PREVN: return DivisionReadiness(record, values, true);
    case OP_ADD_V: case OP_ADD: case OP_ADDi: case OP_ORi: return record->AddReadiness(values);
    // A subtract is not rewritten here; only its facts are kept, so the answer is the one for
    // nothing to report.
    case OP_SUBi: record->RecordSubFacts(); return 2;
    default:
        if (scIsSetOpcode(opcode)) return record->SetReadiness(values);
        return 2;
    }
}
