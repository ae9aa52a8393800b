/*
 * Turns one IR instruction into the four 32-bit words of a vertex instruction: word 0 takes the
 * destination side, words 1 to 3 the sources. EncodeAlu is the entry; it encodes the sources in
 * order and then the destination, or packs a math-unit operation into word 3 of an instruction
 * whose vector half is already there. Along the way the largest registers, constants and slot uses
 * are gathered in totals_, which outlives the single instruction, while inlineLiteral_ carries a
 * fact from source 1 to source 2 of the same instruction. Whatever has no encoding goes through
 * Unencodable, and the routine that finds it returns at once.
 */
#include "sc/emit/vertex_encoder.h"

#include <initializer_list>

#include "sc/ir/channel_words.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/emit/emission_support.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/emit/vertex_words.h"
#include "sc/ir/ir_opcodes.h"

namespace {

constexpr int32_t kKindSlot = 5;
constexpr int32_t kKindVx = 60;
constexpr int32_t kKindCli = 45, kKindVli = 46;  // constant file and vertex inputs relative to the loop counter
// Instructions that set the predicate take no predicate condition of their own.
constexpr uint32_t kFlagSetsPredicate = 19;
constexpr uint32_t kFlagSetsPredicateB = 25;
// The part of an operand's indexing code that is non-zero when the operand is read or written
// relative to an index.
constexpr uint32_t kIndexingBits = 0xF;
// For these two destination types the register field is the operand's own number; the others use
// the allocated register.
constexpr int32_t kDestTypeSlot = 2;
constexpr int32_t kDestTypeIndexed = 3;
// The paired form has no move: MOV is a multiply by 1.0.
constexpr uint32_t kPairedMul = 10;
// Error 14: the unit has no encoding for what the instruction asks.
constexpr int32_t kErrUnencodable = SC_ERR_COMPARE_UNSUPPORTED;

// A swizzle packs one byte per channel. Codes 0 to 3 name the channel to read; 4 names none and is
// treated apart where a MIX is resolved.
uint32_t SwizzleCode(const IRInst* inst, int32_t source, uint32_t channel) {
    return scByte(inst->Swizzle(source), channel);
}

// The kind is tested first, so a PHI counts as not negated without its source modifiers being
// asked for.
bool Negated(const IRInst* inst, int32_t source) { return inst->Kind() != OPK_PHI && inst->SourceNeg(source); }

}  // namespace

int32_t scVertexReadKind(const IRInst* inst, int32_t source) {
    // In SSA form a source names its definition, not a register: the kind is what the definition
    // writes.
    const IRInst* def = inst->SourceDef(source);
    return def ? def->DestKind() : inst->Operand(source).kind;
}

namespace {

}  // namespace

void VertexInstructionEncoder::Unencodable() { scIRContext(compiler_)->IrFail(kErrUnencodable); }

// Finds the select that yields a literal's channel as a built-in value. The flag reports that the
// sign must be flipped as well; callers preset it to false and combine it with the operand's own
// negation by exclusive or, so two negations cancel.
int32_t VertexInstructionEncoder::LiteralSelect(uint32_t code, const IRInst* literal, bool* negate) {
    uint32_t bits[4];
    for (int32_t c = 0; c < 4; ++c) bits[c] = literal->LiteralValue(c);
    const int32_t sel = scVertexLiteralSelect(code, bits, negate);
    if (sel < 0) {
        Unencodable();
        return 0;
    }
    return sel;
}

// Gives the number for a register field and updates the totals. RK_RT registers are numbered after
// the temporaries: with 32 temporaries, assigned register 35 is encoded as 3. Only the paired form
// passes raisesWritten as true; for other sources an R or RT read leaves the totals alone.
uint32_t VertexInstructionEncoder::SourceRegister(IRInst* def, int32_t kind, uint32_t index, bool raisesWritten) {
    int32_t r = scAssignedRegister(def);
    if (kind == RK_RT) {
        r -= tempRegisters_;
        if (raisesWritten && r > totals_->largestRt) totals_->largestRt = r;
    } else if (kind == RK_R) {
        if (raisesWritten && r > totals_->largestR) totals_->largestR = r;
    } else if (kind == kKindVx) {
        // This keeps the index of the instruction, not the register, and by plain assignment: the
        // latest call wins, so instructions have to be encoded in program order.
        totals_->lastInputRead = static_cast<int32_t>(index);
    } else if (scRegKindIsConstFile(kind) && r > totals_->largestConst) {
        totals_->largestConst = r;
    }
    return static_cast<uint32_t>(r);
}

// A read of constant 12 plus the index's y component gives register field 12, the relative bit and
// component 1. Returns false after a failure, so that the caller stops filling the word.
bool VertexInstructionEncoder::EncodeRelativeConstant(const IRInst* index, uint32_t* w) {
    // The unit reads constant (register field + the address register's component): the field is
    // the first constant the read is relative to, the component the one the index reads.
    static constexpr uint32_t kComponents[4] = {SC_SWIZZLE_XXXX, SC_SWIZZLE_YYYY, SC_SWIZZLE_ZZZZ, SC_SWIZZLE_WWWW};
    int32_t component = -1;
    // The index must read one component in all channels; the first replicated pattern that fits is
    // taken, and none leaves -1, which fails below.
    for (int32_t c = 0; c < 4 && component < 0; ++c) {
        if (scSwizzlesCompatible(index->Swizzle(1), kComponents[c])) component = c;
    }
    const int32_t base = index->indexBase < 0 ? 0 : index->indexBase;
    if (component < 0 || base > 0xFF) {
        Unencodable();
        return false;
    }
    totals_->usesRelative = true;
    // Which constant is read is known only when the program runs, so the total is raised to the
    // top of the file.
    totals_->largestConst = 255;
    scVertexSet(VertexField::SrcReg, w, static_cast<uint32_t>(base));
    scVertexSet(VertexField::SrcRelative, w, 1);
    scVertexSet(VertexField::SrcAddrComp, w, static_cast<uint32_t>(component));
    return true;
}

bool VertexInstructionEncoder::EncodeLoopRelative(const IRInst* index, uint32_t* w) {
    // The unit reads register (field + loop counter): the field is the first register the read is
    // relative to.
    const int32_t base = index->indexBase < 0 ? 0 : index->indexBase;
    // The loop counter has a value only within a loop, so such a read outside one is refused, as
    // is a base above 255.
    if (!insideLoop_ || base > 0xFF) {
        Unencodable();
        return false;
    }
    totals_->usesRelative = true;
    // Only the constant form raises the constant total; a relative vertex input uses no constants.
    if (index->DestKind() == kKindCli) totals_->largestConst = 255;
    scVertexSet(VertexField::SrcReg, w, static_cast<uint32_t>(base));
    scVertexSet(VertexField::SrcLoopRelative, w, 1);
    scVertexSet(VertexField::SrcAddrComp, w, 0);
    return true;
}

// Sends each channel through two swizzles: the instruction's code picks a channel of the MIX, and
// the MIX's own byte there says what to read. If the MIX takes its x from z of source 1, an
// instruction code 0 becomes a select of z.
void VertexInstructionEncoder::EncodeMixSource(IRInst* inst, IRInst* mix, const uint32_t codes[4], bool neg,
                                               uint32_t* w, uint32_t index) {
    // The register is the MIX's first source; a channel the MIX takes from a later source must be an
    // inline literal, which the selects can give.
    IRInst* reg = mix->SourceDef(1);
    const int32_t kind = scVertexReadKind(mix, 1);
    const int32_t type = scVertexSourceType(kind);
    // The word has a single register field, so the first source has to be a plain register: a
    // literal or a relative read could not fill it.
    if (!reg || type < 0 || kind == RK_ENC || (mix->OperandIndexingCode(1) & kIndexingBits)) {
        Unencodable();
        return;
    }
    (void)inst;
    scVertexSet(VertexField::SrcType, w, static_cast<uint32_t>(type));
    scVertexSet(VertexField::SrcReg, w, SourceRegister(reg, kind, index, false));
    uint32_t negBits = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t k = codes[c];
        uint32_t sel = k == 4 ? 0 : scVertexSelectOfSwizzle(k);
        bool flip = false;
        if (k <= 3) {
            // The first source whose byte names a real channel supplies it; 0 means that no source
            // does.
            int32_t from = 0;
            for (int32_t i = 1; i <= mix->srcCount && !from; ++i)
                if (mix->SwizzleByte(i, static_cast<int32_t>(k)) <= 3) from = i;
            if (from == 0) {
                sel = 0;  // a channel no source gives: nothing to read
            } else if (from == 1) {
                sel = scVertexSelectOfSwizzle(mix->SwizzleByte(1, static_cast<int32_t>(k)));
            } else if (scVertexReadKind(mix, from) == RK_ENC && mix->SourceDef(from)) {
                sel = static_cast<uint32_t>(LiteralSelect(mix->SwizzleByte(from, static_cast<int32_t>(k)),
                                                          mix->SourceDef(from), &flip));
            } else {
                Unencodable();
                return;
            }
        }
        scVertexSet(scVertexSelField(c), w, sel);
        // Signs are kept per channel, since a literal may need a flip where its neighbour from the
        // register needs none.
        if (neg != flip) negBits |= 1u << c;
    }
    scVertexSet(VertexField::SrcNegate, w, negBits);
}

// Fills one source word. Source 1 must be encoded before source 2, because a literal in either
// borrows the register fields of the other's word.
void VertexInstructionEncoder::EncodeSource(IRInst* inst, uint32_t* words, int32_t source, int32_t word,
                                            uint32_t index) {
    uint32_t& w = words[word];
    IRInst* def = inst->SourceDef(source);
    const bool relative = (inst->OperandIndexingCode(source) & kIndexingBits) != 0;
    // Relative reads go through the address register (CBI) or the loop counter (CLI, VLI).
    const int32_t indexKind = def ? def->DestKind() : -1;
    // A relative operand's definition is the index computation itself, so its kind tells which of
    // the two relative forms applies.
    if (!def || (relative && indexKind != RK_CBI && indexKind != kKindCli && indexKind != kKindVli)) {
        Unencodable();
        return;
    }
    const int32_t kind = scVertexReadKind(inst, source);
    const bool scalar = scOpIsScalar(inst->Opcode(), table_);
    // The channels the word's four selects read: the math unit reads one, replicated.
    uint32_t codes[4];
    // A math operation takes source 1 from the swizzle's last byte and later sources from the
    // first: an identity swizzle gives 3,3,3,3 for source 1 and 0,0,0,0 for source 2.
    for (uint32_t c = 0; c < 4; ++c) codes[c] = SwizzleCode(inst, source, scalar ? (source == 1 ? 3 : 0) : c);
    const bool neg = Negated(inst, source);
    if (def->Kind() == OPK_MIX) {
        EncodeMixSource(inst, def, codes, neg, &w, index);
        return;
    }

    if (kind == RK_ENC) {
        if (source == 1) {
            // Word 1 has no register to name yet; encoding source 2 supplies one when it reads a
            // plain or relative register.
            inlineLiteral_ = true;
        } else {
            // No register is read: the word repeats source A's register fields.
            for (VertexField f : {VertexField::SrcType, VertexField::SrcRelative, VertexField::SrcReg,
                                  VertexField::SrcAddrComp, VertexField::SrcLoopRelative})
                scVertexSet(f, &w, scVertexGet(f, words[1]));
        }
        uint32_t negBits = 0;
        for (uint32_t c = 0; c < 4; ++c) {
            bool litNeg = false;
            scVertexSet(scVertexSelField(c), &w, static_cast<uint32_t>(LiteralSelect(codes[c], def, &litNeg)));
            if (neg != litNeg) negBits |= 1u << c;
        }
        scVertexSet(VertexField::SrcNegate, &w, negBits);
        return;
    }

    const int32_t type = scVertexSourceType(kind);
    if (type < 0) {
        Unencodable();
        return;
    }
    scVertexSet(VertexField::SrcType, &w, static_cast<uint32_t>(type));
    if (relative) {
        if (indexKind == RK_CBI ? !EncodeRelativeConstant(def, &w) : !EncodeLoopRelative(def, &w)) return;
    } else {
        scVertexSet(VertexField::SrcReg, &w, SourceRegister(def, kind, index, false));
    }
    for (uint32_t c = 0; c < 4; ++c) scVertexSet(scVertexSelField(c), &w, scVertexSelectOfSwizzle(codes[c]));
    scVertexSet(VertexField::SrcNegate, &w, neg ? 0xF : 0);
    // Only the register fields are copied. The selects and sign bits of word 1 stay, and they are
    // what hold the literal.
    if (source == 2 && inlineLiteral_) {
        // Source A was a literal in the selects: it reads B's register.
        for (VertexField f : {VertexField::SrcType, VertexField::SrcRelative, VertexField::SrcReg,
                              VertexField::SrcAddrComp, VertexField::SrcLoopRelative})
            scVertexSet(f, &words[1], scVertexGet(f, w));
    }
}

// Fills word 0 and may change the instruction's form, so it runs after the source words are
// complete.
void VertexInstructionEncoder::EncodeDestination(IRInst* inst, uint32_t* words, uint32_t index) {
    const int32_t op = inst->Opcode();
    // A true result keeps the instruction on the vector unit even where the table calls it scalar,
    // which also decides the saturate bit used at the end.
    const bool movePinned = scVertexSubstituteOpcode(op, scOpHardwareOpcode(op, table_), words);
    if (inst->SourceCount() == 3) {
        int32_t regs[3];
        bool allR = true;
        for (int32_t s = 1; s <= 3; ++s) {
            // Through a MIX: the register it reads.
            const IRInst* d = inst->SourceDef(s);
            int32_t kind = scVertexReadKind(inst, s);
            if (d && d->Kind() == OPK_MIX) {
                kind = scVertexReadKind(d, 1);
                d = d->SourceDef(1);
            }
            allR = allR && kind == RK_R;
            regs[s - 1] = scAssignedRegister(d);
        }
        // The special form is for three different temporaries: r1, r2, r3 takes it, while r1, r2,
        // r1 keeps the ordinary encoding.
        if (allR && regs[0] != regs[1] && regs[0] != regs[2] && regs[1] != regs[2]) scVertexThreeTempForm(words);
    }
    const bool scalar = scOpIsScalar(op, table_) && !movePinned;
    if (scalar) scVertexSet(VertexField::MathUnit, &words[0], 1);
    const int32_t kind = inst->DestKind();
    if (kind == kKindSlot && inst->ops[0].number == 0) totals_->lastSlot0Write = static_cast<int32_t>(index);
    const int32_t type = scVertexDestType(kind);
    // There is no relative destination: an indexed operand 0 is refused along with kinds that have
    // no destination type.
    if (type < 0 || (inst->OperandIndexingCode(0) & kIndexingBits)) {
        Unencodable();
        return;
    }
    scVertexSet(VertexField::DstType, &words[0], static_cast<uint32_t>(type));
    int32_t r;
    if (type == kDestTypeSlot || type == kDestTypeIndexed) {
        r = inst->ops[0].number;
    } else {
        r = scAssignedRegister(inst);
        if (kind == RK_RT) {
            r -= tempRegisters_;
            if (r > totals_->largestRt) totals_->largestRt = r;
        } else if (kind == RK_R && r > totals_->largestR) {
            totals_->largestR = r;
        }
    }
    scVertexSet(VertexField::DstReg, &words[0], static_cast<uint32_t>(r));
    // A zero byte in the select means the channel is written: zero bytes for x and w give mask 1 +
    // 8 = 9.
    uint32_t mask = 0;
    for (uint32_t c = 0; c < 4; ++c)
        if (scByte(inst->ops[0].select, c) == 0) mask |= 1u << c;
    scVertexSet(VertexField::WriteMask, &words[0], mask);
    if (inst->saturate) scVertexSet(scalar ? VertexField::SatMath : VertexField::SatVector, &words[0], 1);
}

// Packs a math operation into word 3 beside a vector one. The vector half must be encoded first,
// as a literal here borrows a register from words 1 and 2, and word 3 is cleared before use.
void VertexInstructionEncoder::EncodePairedScalar(IRInst* inst, uint32_t* words, uint32_t index) {
    uint32_t& w = words[3];
    w = 0;
    scVertexSet(VertexField::Paired, &words[0], 1);
    IRInst* def = inst->SourceDef(1);
    if (!def || def->Kind() == OPK_MIX || (inst->OperandIndexingCode(1) & kIndexingBits)) {
        Unencodable();
        return;
    }
    const int32_t kind = scVertexReadKind(inst, 1);
    // The packed form has one register field and two selects. Source 2 adds only its select and
    // sign, so it has to read the same register as source 1.
    const bool twoSources = inst->SourceCount() >= 2;
    const uint32_t code0 = SwizzleCode(inst, 1, 3);
    const uint32_t code1 = twoSources ? SwizzleCode(inst, 2, 0) : code0;
    if (inst->Kind() != OPK_PHI) {
        scVertexSet(VertexField::PsAbs, &w, inst->SourceAbs(1) ? 1 : 0);
        scVertexSet(VertexField::PsNeg0, &w, inst->SourceNeg(1) ? 1 : 0);
        scVertexSet(VertexField::PsNeg1, &w, twoSources && inst->SourceNeg(2) ? 1 : 0);
    }
    if (kind == RK_ENC) {
        // No register of its own: the register of a word that reads one plainly.
        const auto plain = [](uint32_t v) {
            return !scVertexGet(VertexField::SrcRelative, v) && !scVertexGet(VertexField::SrcLoopRelative, v);
        };
        uint32_t type = 0, reg = 0;
        // Word 1 is preferred over word 2. When both are relative the register stays 0, and the
        // type is 0 too unless both words already have type 0, in which case it is 2.
        if (plain(words[1]) || plain(words[2])) {
            const uint32_t from = plain(words[1]) ? words[1] : words[2];
            type = scVertexGet(VertexField::SrcType, from);
            reg = scVertexGet(VertexField::SrcReg, from);
        } else if (scVertexGet(VertexField::SrcType, words[1]) == 0 && scVertexGet(VertexField::SrcType, words[2]) == 0) {
            type = 2;
        }
        scVertexSet(VertexField::PsType, &w, type);
        scVertexSet(VertexField::PsReg, &w, reg);
        bool n0 = false, n1 = false;
        scVertexSet(VertexField::PsSel0, &w, static_cast<uint32_t>(LiteralSelect(code0, def, &n0)));
        scVertexSet(VertexField::PsSel1, &w, static_cast<uint32_t>(LiteralSelect(code1, def, &n1)));
        // The sign bit is toggled rather than set: an operand already negated whose literal also
        // needs a flip ends with 0.
        if (n0) scVertexSet(VertexField::PsNeg0, &w, scVertexGet(VertexField::PsNeg0, w) ^ 1);
        if (n1) scVertexSet(VertexField::PsNeg1, &w, scVertexGet(VertexField::PsNeg1, w) ^ 1);
    } else {
        const int32_t type = scVertexSourceType(kind);
        if (type < 0) {
            Unencodable();
            return;
        }
        scVertexSet(VertexField::PsType, &w, static_cast<uint32_t>(type));
        scVertexSet(VertexField::PsReg, &w, SourceRegister(def, kind, index, true));
        scVertexSet(VertexField::PsSel0, &w, scVertexSelectOfSwizzle(code0));
        scVertexSet(VertexField::PsSel1, &w, scVertexSelectOfSwizzle(code1));
    }
    int32_t hw = scOpHardwareOpcode(inst->Opcode(), table_);
    if (hw < 0 && inst->Opcode() == OP_MOV) {
        hw = static_cast<int32_t>(kPairedMul);
        // This replaces the select written for the second operand above, so it has to come after
        // both branches.
        scVertexSet(VertexField::PsSel1, &w, kVertexSelOne);
    }
    if (hw < 0) {
        Unencodable();
        return;
    }
    // The opcode is split over two fields, four low bits and one high: 10 gives 10 and 0, 18 would
    // give 2 and 1.
    scVertexSet(VertexField::PsOpcodeLow, &w, static_cast<uint32_t>(hw) & 0xF);
    scVertexSet(VertexField::PsOpcodeHigh, &w, (static_cast<uint32_t>(hw) >> 4) & 1);
    uint32_t channel = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        // The packed destination is a channel number, not a mask: an instruction writing z alone
        // gives 2.
        const bool only = inst->WritesChannel(static_cast<int32_t>(c)) && inst->WrittenChannelCount() == 1;
        if (only) channel = c;
    }
    scVertexSet(VertexField::PsDstChannel, &w, channel);
    // The destination field counts from the first register after the temporaries, so the result
    // must have been allocated there.
    scVertexSet(VertexField::PsDstReg, &w, static_cast<uint32_t>(scAssignedRegister(inst) - tempRegisters_));
    if (inst->saturate) scVertexSet(VertexField::SatMath, &words[0], 1);
}

// Encodes one member of an issue group. For a pair this is called twice on the same words, the
// vector member first; the paired flag makes that call leave word 3 free unless it has three
// sources.
void VertexInstructionEncoder::EncodeAlu(IRInst* inst, uint32_t words[4], bool paired, uint32_t index) {
    if (scOpIsScalar(inst->Opcode(), table_) && paired) {
        EncodePairedScalar(inst, words, index);
    } else {
        // Without the reset, a literal in an earlier instruction would make source 2 overwrite the
        // register fields of word 1.
        inlineLiteral_ = false;
        int32_t n = inst->SourceCount();
        // The unit's compares read one value against zero: a source the instruction was not given
        // repeats the one before it.
        if (n < 0 || n > inst->srcCount) n = inst->srcCount;
        // Unused source words repeat the one before: with a single source, words 1, 2 and, outside
        // a pair, 3 are equal.
        if (n >= 1) EncodeSource(inst, words, 1, 1, index);
        if (n >= 2) EncodeSource(inst, words, 2, 2, index);
        else words[2] = words[1];
        if (n >= 3) EncodeSource(inst, words, 3, 3, index);
        else if (!paired) words[3] = words[2];
        EncodeDestination(inst, words, index);
    }
    if (inst->TestFlag(kFlagSetsPredicate) || inst->TestFlag(kFlagSetsPredicateB)) return;
    // The field does not hold the condition's own number throughout: 2 is encoded as 1, 3 as 3,
    // and other values leave the field untouched.
    if (inst->predicateCondition == 2) scVertexSet(VertexField::Predicate, &words[0], 1);
    else if (inst->predicateCondition == 3) scVertexSet(VertexField::Predicate, &words[0], 3);
}
