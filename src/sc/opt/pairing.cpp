/*
 * Tests whether the products of two instructions can share one pair of operands, and builds the
 * combined swizzles for them. scPairProducts drives this: it matches operands through
 * scPeepOperandsCompatible without changing anything, packs the used selects, asks the target
 * whether it can encode them, and only then has the matcher repoint sources. The other functions
 * are read-only queries on literals, presubs and additions. The only change to the IR is that
 * repointing, made when apply is set.
 */
#include "sc/opt/pairing.h"

#include <cstring>

#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/opt/simplify_support.h"
#include "sc/target/target.h"

namespace {

// The definition and select that feed channel c of source i, looked through a MIX.
const IRInst* ChannelSource(const IRInst* inst, int32_t i, int32_t c, uint32_t* select) {
    const IRInst* def = inst->SourceDef(i);
    uint32_t s = inst->SwizzleByte(i, c);
    if (!def || s > 3 || def->Kind() != OPK_MIX) {
        *select = s;
        return def;
    }
    // The first source with a select of 3 or less for the channel supplies it: for s = 2, source 1
    // holding 4 there and source 2 holding 1, the answer is source 2's definition with select 1.
    for (int32_t j = 1; j <= def->SourceCount(); ++j) {
        uint32_t t = def->SwizzleByte(j, static_cast<int32_t>(s));
        if (t <= 3) {
            *select = t;
            return def->SourceDef(j);
        }
    }
    *select = 4;
    return nullptr;
}

bool ChannelIsZero(const IRInst* inst, int32_t i, int32_t c) {
    uint32_t s;
    const IRInst* def = ChannelSource(inst, i, c, &s);
    if (!def || s > 3 || !def->IsLiteralLoad() || def->DestKind() == RK_SMI) return false;
    if (!def->LiteralChannelDefined(static_cast<int32_t>(s))) return false;
    // The mask drops the sign bit, so -0.0 (0x80000000) counts as zero and a negated operand needs
    // no check of its own.
    return (def->LiteralValue(static_cast<int32_t>(s)) & 0x7fffffffu) == 0;
}

}  // namespace

bool scSamePresub(const IRInst* a, const IRInst* b) {
    if (!a->IsPresub() || !b->IsPresub() || a->Opcode() != b->Opcode()) return false;
    if (a->SourceCount() != b->SourceCount() || a->SourceDef(1) != b->SourceDef(1)) return false;
    return a->Kind() != OPK_PRESUB_BINARY || a->SourceDef(2) == b->SourceDef(2);
}

bool scSameValue(const IRInst* a, const IRInst* b) { return a && b && (a == b || scSamePresub(a, b)); }

bool scOperandIsLiteral(const IRInst* inst, int32_t i, float x) {
    uint32_t bits;
    if (!scSourceScalarLiteral(inst, i, &bits)) return false;
    for (int32_t c = 0; c < 4; ++c) {
        uint32_t s = inst->SwizzleByte(i, c);
        // Equal bits are not enough: an integer 0x3f800000 would compare equal to 1.0f.
        if (s <= 3 && inst->WritesChannel(c) && inst->SourceDef(i)->LiteralType(static_cast<int32_t>(s)) != SC_LIT_FLOAT) {
            return false;
        }
    }
    float v;
    std::memcpy(&v, &bits, sizeof v);
    // Compared as floats, so x = 0 also matches -0.0, and a NaN matches nothing.
    return v == x;
}

IRInst* scSourceDefThroughMix(const IRInst* inst, int32_t i) {
    IRInst* def = inst->SourceDef(i);
    return def && def->Kind() == OPK_MIX ? def->SourceDef(1) : def;
}

bool scSourceChannelIsZero(const IRInst* inst, int32_t i, int32_t c) { return ChannelIsZero(inst, i, c); }

// True when each written channel has a zero on at least one side, so the sum merely passes the
// other side on: (a, 0) + (0, b) gives (a, b).
bool scAddIsChannelSelect(const IRInst* inst) {
    if (inst->Opcode() != OP_ADD_V) return false;
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        if (!ChannelIsZero(inst, 1, c) && !ChannelIsZero(inst, 2, c)) return false;
    }
    return true;
}

bool scIsSimpleValueOp(const IRInst* inst) {
    switch (inst->Opcode()) {
    case OP_MUL_V: case OP_CNDE_V: case OP_CNDGE_V: case OP_CNDGT_V: case OP_MOV_V:
    case OP_RECIP_CLAMP: case OP_RECIP_FF: case OP_RECIP_IEEE: return true;
    default: return scAddIsChannelSelect(inst);
    }
}

namespace {

// Channels of the dot width a dot-kind reader uses; 0 for a channel-wise instruction.
int32_t DotWidth(const IRInst* inst) {
    switch (inst->Opcode()) {
    case OP_DOT2ADD_V: return 2;
    case OP_DOT3_V: return 3;
    case OP_DOT4_V: return 4;
    default: return 0;
    }
}

// Walks the previous values of partial write x looking for y.
bool PrevChainReaches(const IRInst* x, const IRInst* y) {
    // A chain longer than 64 steps answers false, which only loses a match.
    for (int32_t guard = 0; x && x->TestFlag(IRF_PREVIOUS_VALUE) && guard < 64; ++guard) {
        x = x->PreviousValueDef();
        if (x == y) return true;
    }
    return false;
}

}  // namespace

bool scPeepOperandsCompatible(IRInst* a, int32_t i, IRInst* b, int32_t j, bool apply, Compiler* compiler) {
    IRInst* x = a->SourceDef(i);
    IRInst* y = b->SourceDef(j);
    if (!x || !y) return false;
    if (x != y) {
        if (x->IsPresub() || y->IsPresub()) return false;
        // A partial write passes its unwritten channels on from its previous value, so an operand
        // reading only those can take the older definition instead. On a's side that may lie
        // several writes back, on b's just one.
        if (PrevChainReaches(x, y) && scSourceChannelsUnwritten(a, i)) {
            if (apply) scRepointSource(a, i, y, compiler);
            x = y;
        } else if (y->TestFlag(IRF_PREVIOUS_VALUE) && y->PreviousValueDef() == x && scSourceChannelsUnwritten(b, j)) {
            if (apply) scRepointSource(b, j, x, compiler);
        } else {
            return false;
        }
    }
    // This test follows the repointing, so set apply only after the same call without it has
    // answered true.
    return a->SourceNeg(i) == b->SourceNeg(j) && a->SourceAbs(i) == b->SourceAbs(j) &&
           a->OperandIndexingCode(i) == b->OperandIndexingCode(j) && a->OperandIndexInstr(i) == b->OperandIndexInstr(j);
}

namespace {

// The selects operand k of inst uses, in channel order: a dot's width, the one channel `only` when
// not negative, else the channels inst writes. Answers how many went into out from position n.
int32_t AppendUsedSelects(const IRInst* inst, int32_t k, int32_t only, uint32_t* out, int32_t n) {
    const int32_t width = DotWidth(inst);
    int32_t added = 0;
    for (int32_t c = 0; c < 4 && n + added < 4; ++c) {
        // A dot reads its leading channels whatever it writes, so its width takes precedence over
        // `only` and the write mask.
        bool used = width ? c < width : only >= 0 ? c == only : inst->WritesChannel(c);
        uint32_t sel = inst->SwizzleByte(k, c);
        if (!used || sel > 3) continue;
        *out = scWithByte(*out, static_cast<uint32_t>(n + added++), sel);
    }
    return added;
}

}  // namespace

// If a is a DOT2ADD_V with selects 0, 1 and b is a channel-wise instruction read in channel 3 with
// select 2 there, the bytes become 0, 1, 2 and the fourth stays as in SC_SWIZZLE_NONE.
uint32_t scConcatUsedSelects(const IRInst* a, int32_t i, const IRInst* b, int32_t j, int32_t readChannel) {
    uint32_t out = SC_SWIZZLE_NONE;
    int32_t n = AppendUsedSelects(a, i, -1, &out, 0);
    AppendUsedSelects(b, j, readChannel, &out, n);
    return out;
}

bool scSwizzleEncodable(uint32_t swizzle, const IRInst* def, bool forced, Compiler* compiler) {
    Target* target = scIRContext(compiler)->IrTarget();
    if (!target) return true;
    return (forced || (def && def->IsPresub())) ? target->PresubSwizzleEncodable(swizzle)
                                                : target->SwizzleEncodable(swizzle);
}

bool scPairProducts(IRInst* m, IRInst* p, int32_t pChannel, uint32_t* swizzle1, uint32_t* swizzle2, bool* straight,
                    Compiler* compiler) {
    const bool s = scPeepOperandsCompatible(m, 1, p, 1, false, compiler) &&
                   scPeepOperandsCompatible(m, 2, p, 2, false, compiler);
    // Multiplication commutes, so p's operands may also match crosswise.
    if (!s && !(scPeepOperandsCompatible(m, 1, p, 2, false, compiler) &&
                scPeepOperandsCompatible(m, 2, p, 1, false, compiler))) {
        return false;
    }
    const int32_t j1 = s ? 1 : 2, j2 = s ? 2 : 1;
    // Both words list the channels in the same order, since byte k of one is multiplied by byte k
    // of the other.
    uint32_t w1 = scConcatUsedSelects(m, 1, p, j1, pChannel);
    uint32_t w2 = scConcatUsedSelects(m, 2, p, j2, pChannel);
    if (!scSwizzleEncodable(w1, m->SourceDef(1), false, compiler) ||
        !scSwizzleEncodable(w2, m->SourceDef(2), false, compiler)) {
        // p's products first: the sum is the same.
        w1 = w2 = SC_SWIZZLE_NONE;
        // Both words must be reordered together to keep the factors paired; selects 0, 1 from m
        // and 2 from p now give 2, 0, 1.
        AppendUsedSelects(m, 1, -1, &w1, AppendUsedSelects(p, j1, pChannel, &w1, 0));
        AppendUsedSelects(m, 2, -1, &w2, AppendUsedSelects(p, j2, pChannel, &w2, 0));
        if (!scSwizzleEncodable(w1, m->SourceDef(1), false, compiler) ||
            !scSwizzleEncodable(w2, m->SourceDef(2), false, compiler)) {
            return false;
        }
    }
    // Nothing can fail from here on, so a false answer leaves both instructions and the outputs
    // untouched. Definitions that differ are never presubs, so the encodability answers still hold
    // after repointing.
    scPeepOperandsCompatible(m, 1, p, j1, true, compiler);
    scPeepOperandsCompatible(m, 2, p, j2, true, compiler);
    *swizzle1 = w1;
    *swizzle2 = w2;
    *straight = s;
    return true;
}
