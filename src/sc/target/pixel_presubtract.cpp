// Presubtract sources of the older pixel unit: a definition of the shape 1 - 2x, x - y, x + y or
// 1 - x that one instruction reads becomes a presubtract the instruction reads instead.
//
// Works on the SSA form. A formed presubtract is linked just before its consumer with one use;
// the consumer's former read of the definition is released. A definition that carries a previous
// value is judged by a stand-in with its previous write merged in (one write of all the channels);
// ENC inputs and swizzles that would have to be pushed into a definition are refused.
#include "sc/target/pixel_presubtract.h"

#include <cstring>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/opt/partial_write_merges.h"
#include "sc/target/pixel_source_slots.h"
#include "sc/target/split_literals.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kFlagPredicateSet = 25;   // 0x2000000
constexpr uint32_t kFlagPresubSource = 18;   // 0x40000: replaced by a presubtract source
constexpr uint32_t kFlagNoPresub = 8;        // 0x100
constexpr int32_t kRkPsb = 54;
constexpr uint32_t kFloatMinusHalf = 0xBF000000u;
constexpr uint32_t kEncodedForm = 3;


bool Track(const CFG* cfg) { return cfg->KeepsUserLists(); }

// A general register or a float constant register (C).
bool IsGprOrFloatConst(const IRInst* def) {
    if (!def) return false;
    const int32_t k = def->DestKind();
    return scRegKindIsGpr(k) || k == RK_C;
}

// An operand that can feed a presubtract: a register or float constant, not itself a presubtract.
bool PresubInput(const IRInst* inst, int32_t i) {
    const IRInst* def = inst->SourceDef(i);
    return IsGprOrFloatConst(def) && !def->IsPresub() && !inst->SourceAbs(i);
}

bool ScalarLiteral(const IRInst* d, int32_t i, uint32_t* value) {
    uint32_t type = 0;
    if (!d->SourceScalarLiteral(i, d->Operand(0).select, &type, value) || type != SC_LIT_FLOAT) return false;
    if (d->SourceNeg(i)) *value ^= 0x80000000u;
    if (d->SourceAbs(i)) *value &= 0x7FFFFFFFu;
    return true;
}

bool IsPlainMove(const IRInst* inst) { return inst->Kind() == OPK_MOVE && inst->HasNoModifiers(); }

// Both sources of a two-source form read with one swizzle on the channels d writes.
bool SwizzlesAgree(const IRInst* d) {
    static constexpr uint32_t kNative[5] = {SC_SWIZZLE_IDENTITY, SC_SWIZZLE_XXXX, SC_SWIZZLE_YYYY, SC_SWIZZLE_ZZZZ,
                                            SC_SWIZZLE_WWWW};
    auto onWritten = [&](uint32_t s) {
        for (uint32_t c = 0; c < 4; ++c) {
            if (!d->WritesChannel(static_cast<int32_t>(c))) s = scWithByte(s, c, SC_SELECT_UNUSED);
        }
        return s;
    };
    const uint32_t a = onWritten(d->Swizzle(1)), b = onWritten(d->Swizzle(2));
    if (a == b) return true;
    for (uint32_t n : kNative) {
        if (a == onWritten(n) && b == onWritten(n)) return true;
    }
    // Pushing one swizzle into its definition is left to a later step.
    return false;
}

IRInst* NewPresub(int32_t opcode, IRInst* x, IRInst* y, Compiler* compiler) {
    IRInst* p = IRInst::New(opcode, compiler);
    p->SetOperandRegNumber(0, p->id, kRkPsb);
    p->StoreSourceDef(1, x, compiler);
    if (y) p->StoreSourceDef(2, y, compiler);
    return p;
}

// Unlinks a stand-in made by MergedStandIn, giving back its reads.
void DiscardStandIn(IRInst* c, CFG* cfg) {
    for (int32_t k = 1; k <= c->srcCount; ++k) {
        IRInst* in = c->SourceDef(k);
        if (!in) continue;
        if (Track(cfg)) {
            c->SetSourceDef(k, nullptr, true, cfg->compiler);
        } else {
            --in->useCount;
            c->StoreSourceDef(k, nullptr, cfg->compiler);
        }
    }
    c->Delete();
}

// A stand-in for d, placed just before it and reading what it reads, with d's previous write merged
// in; none when the two writes do not merge or the merged write still keeps a previous value. The
// stand-in only describes the value: it is discarded once the presubtract is formed or refused.
IRInst* MergedStandIn(IRInst* d, CFG* cfg) {
    // Only a previous write of the same opcode can merge: nothing is made for the others.
    const IRInst* prev = d->PreviousValueDef();
    if (!prev || prev->Opcode() != d->Opcode()) return nullptr;
    Compiler* compiler = cfg->compiler;
    IRInst* c = d->Clone(compiler, true);
    c->id = d->id;
    c->users = nullptr;
    c->useCount = cfg->useEpoch;
    for (int32_t k = 1; k <= c->srcCount; ++k) {
        IRInst* in = c->SourceDef(k);
        if (!in) continue;
        c->StoreSourceDef(k, nullptr, compiler);
        c->SetSourceDef(k, in, Track(cfg), compiler);
        if (!Track(cfg)) in->AddUse(cfg->useEpoch);
    }
    d->block->InsertBefore(d, c);
    if (scPeepMergeEqualPartialWrites(c, false, cfg) && !c->TestFlag(IRF_PREVIOUS_VALUE)) return c;
    DiscardStandIn(c, cfg);
    return nullptr;
}

// The shape analysis of a definition without a previous value (replaced: what u reads).
bool FormFrom(IRInst* u, int32_t i, IRInst* d, IRInst* replaced, CFG* cfg, bool insert, bool checkSlots,
              IRInst** out);

}  // namespace

bool scUserAcceptsHalfScale(IRInst* u, CFG* cfg) {
    const int32_t op = u->Opcode();
    if (!u->IsChannelwiseKind() || (op != OP_MUL_V && op != OP_DOT3_V && op != OP_DOT4_V)) return false;
    return scIRContext(cfg->compiler)->IrTarget()->OutputShiftInRange(u->outputShift - 1, u);
}

bool scPixelApplyPresubtract(int32_t i, bool negate, IRInst* u, IRInst* p, IRInst* d, CFG* cfg, bool insert,
                             bool checkSlots, IRInst** out, IRInst* replaced) {
    Compiler* compiler = cfg->compiler;
    if (!replaced) replaced = d;
    Target* target = scIRContext(compiler)->IrTarget();
    const uint32_t s = scComposeSwizzle(d->Swizzle(1), u->Swizzle(i));
    if (!target->PresubSwizzleEncodable(s)) return false;
    bool flipNeg = false;
    if (negate && !u->SourceAbs(i)) {
        if (p->Opcode() == OP_IR_PRESUB_SUB && p->SourceDef(1)->DestKind() == p->SourceDef(2)->DestKind()) {
            IRInst* first = p->SourceDef(1);
            p->StoreSourceDef(1, p->SourceDef(2), compiler);
            p->StoreSourceDef(2, first, compiler);
        } else {
            if (insert && u->Kind() == OPK_MIX) return false;
            flipNeg = true;
        }
    }
    p->Operand(0).select = scSwizzleReadMask(s);
    // The slots are judged with u reading p.
    const IROperand before = u->Operand(i);
    u->StoreSourceDef(i, p, compiler);
    u->SetSwizzle(i, s);
    if (flipNeg) u->SetSourceNeg(i, !u->SourceNeg(i));
    if (checkSlots && !scPixelSourcesFit(u, compiler)) {
        u->Operand(i) = before;
        replaced->visitMark = cfg->useEpoch - 1;
        return false;
    }
    uint32_t identity = SC_SWIZZLE_NONE;
    for (uint32_t c = 0; c < 4; ++c) {
        if (scByte(p->Operand(0).select, c) == 0) identity = scWithByte(identity, c, c);
    }
    const int32_t n = p->Kind() == OPK_PRESUB_BINARY ? 2 : 1;
    for (int32_t k = 1; k <= n; ++k) p->SetSwizzle(k, identity);
    if (!insert) {
        u->Operand(i) = before;
        if (out) *out = p;
        return true;
    }
    // u's read of d goes to p; p reads its inputs.
    u->Operand(i) = before;
    const uint32_t mods = before.modifiers ^ (flipNeg ? MOD_NEG : 0);
    u->SetSourceDef(i, p, Track(cfg), compiler);
    if (!Track(cfg)) p->AddUse(cfg->useEpoch);
    u->SetSwizzle(i, s);
    u->Operand(i).modifiers = mods;
    u->block->InsertBefore(u, p);
    p->useCount = cfg->useEpoch + 1;
    for (int32_t k = 1; k <= n; ++k) {
        IRInst* in = p->SourceDef(k);
        p->StoreSourceDef(k, nullptr, compiler);
        p->SetSourceDef(k, in, Track(cfg), compiler);
        if (!Track(cfg)) in->AddUse(cfg->useEpoch);
    }
    replaced->SetFlag(kFlagPresubSource);
    // u's read of the definition is gone: without user lists the use is released here, and a
    // definition left unused gives back its own reads as it goes.
    if (!Track(cfg)) {
        replaced->ReleaseUse(compiler);
    } else if (replaced->IsUnused(cfg->useEpoch)) {
        replaced->Remove(true, compiler);
    }
    if (out) *out = p;
    return true;
}

bool scPixelFormPresubtract(IRInst* u, int32_t i, IRInst* d, CFG* cfg, bool insert, bool checkSlots, IRInst** out) {
    if (!u || !d || i < 1 || i > u->RegularSourceCount() || d->TestFlag(kFlagPredicateSet)) return false;
    if (u->IsPresub() || u->IsMemoryOrDerivative() || u->TestFlag(IRF_FIXED_DEST) || IsPlainMove(u) ||
        u->Opcode() == OP_IR_PHI_NODE)
        return false;
    if (d->IsPresub() || d->saturate) return false;
    if (d->DestKind() == RK_ENC && d->payload[PW_LIT_KEY] != kEncodedForm) return false;
    // A partial write is judged with the write its previous value comes from merged in: the stand-in
    // computes every channel the consumer can read from these sources.
    IRInst* replaced = d;
    IRInst* standIn = nullptr;
    if (d->TestFlag(IRF_PREVIOUS_VALUE)) {
        standIn = MergedStandIn(d, cfg);
        if (!standIn) return false;
        d = standIn;
    }
    const bool formed = FormFrom(u, i, d, replaced, cfg, insert, checkSlots, out);
    if (standIn) DiscardStandIn(standIn, cfg);
    return formed;
}

namespace {

bool FormFrom(IRInst* u, int32_t i, IRInst* d, IRInst* replaced, CFG* cfg, bool insert, bool checkSlots,
              IRInst** out) {
    for (int32_t k = 1; k <= d->RegularSourceCount(); ++k) {
        if (d->SourceDef(k) && d->SourceDef(k)->Kind() == OPK_MIX) return false;
    }
    Compiler* compiler = cfg->compiler;
    IRInst* x = d->SourceDef(1);
    const bool nx = d->SourceNeg(1);
    IRInst* p = nullptr;
    bool negate = false;
    bool halfScale = false;
    switch (d->Opcode()) {
    case OP_ADD_V: {
        if (d->outputShift != 0 || !PresubInput(d, 1)) return false;
        uint32_t m = 0;
        const bool literal = ScalarLiteral(d, 2, &m);
        if (literal && (m == SC_FLOAT_HALF || m == kFloatMinusHalf) && scUserAcceptsHalfScale(u, cfg) &&
            nx == (m == SC_FLOAT_HALF)) {
            // 0.5 - x = (1 - 2x) / 2; x - 0.5 = -(1 - 2x) / 2.
            p = NewPresub(OP_IR_PRESUB_BX2NEG, x, nullptr, compiler);
            negate = m == kFloatMinusHalf;
            halfScale = true;
        } else if (literal && (m == SC_FLOAT_ONE || m == SC_FLOAT_MINUS_ONE)) {
            // 1 - x; x - 1 = -(1 - x).
            if (nx == (m == SC_FLOAT_MINUS_ONE)) return false;
            p = NewPresub(OP_IR_PRESUB_INVERT, x, nullptr, compiler);
            negate = m == SC_FLOAT_MINUS_ONE;
        } else {
            if (!PresubInput(d, 2) || !SwizzlesAgree(d)) return false;
            const bool same = nx == d->SourceNeg(2);
            p = NewPresub(same ? OP_IR_PRESUB_ADD : OP_IR_PRESUB_SUB, x, d->SourceDef(2), compiler);
            negate = nx;
        }
        break;
    }
    case OP_MOV_V:
        // 2x = x + x.
        if (d->outputShift != 1 || !PresubInput(d, 1)) return false;
        p = NewPresub(OP_IR_PRESUB_ADD, x, x, compiler);
        negate = nx;
        break;
    case OP_MULADD_V: {
        if (d->outputShift != 1 || !PresubInput(d, 1)) return false;
        const uint32_t mask = d->Operand(0).select;
        const uint32_t ones[4] = {SC_FLOAT_ONE, SC_FLOAT_ONE, SC_FLOAT_ONE, SC_FLOAT_ONE};
        const uint32_t halves[4] = {SC_FLOAT_HALF, SC_FLOAT_HALF, SC_FLOAT_HALF, SC_FLOAT_HALF};
        if (d->SourceAbs(2) || d->SourceAbs(3) || !d->SourceMatchesLiterals(2, mask, ones) ||
            !d->SourceMatchesLiterals(3, mask, halves))
            return false;
        // (0.5 - x) * 2 = 1 - 2x; (x - 0.5) * 2 = -(1 - 2x).
        const bool product = nx != d->SourceNeg(2);
        if (d->SourceNeg(3) == product) return false;
        p = NewPresub(OP_IR_PRESUB_BX2NEG, x, nullptr, compiler);
        negate = d->SourceNeg(3);
        break;
    }
    default: return false;
    }
    if (!scPixelApplyPresubtract(i, negate, u, p, d, cfg, insert, checkSlots, out, replaced)) {
        p->Delete();
        return false;
    }
    if (halfScale && insert) --u->outputShift;
    return true;
}

}  // namespace

bool scPixelAddLiteralSwap(IRInst* u, int32_t i, IRInst* d, CFG* cfg, bool insert, bool checkSlots) {
    if (!u || !d || u->Opcode() != OP_ADD_V || d->Opcode() != OP_ADD_V || i < 1 || i > u->RegularSourceCount())
        return scPixelFormPresubtract(u, i, d, cfg, insert, checkSlots, nullptr);
    const bool eligible = d->HasOneUse(cfg->useEpoch) && !d->HasOutputModifier() && !u->HasOutputModifier() &&
                          !u->TestFlag(IRF_PREVIOUS_VALUE) && !d->TestFlag(kFlagNoPresub) &&
                          !d->TestFlag(kFlagPresubSource) &&
                          (d->Operand(0).select == u->Operand(0).select || d->WritesSingleChannel());
    if (!eligible || !u->SourceIsIdentity(i)) return scPixelFormPresubtract(u, i, d, cfg, insert, checkSlots, nullptr);
    // u = (y1 + y2) + z with z a literal: d = y1 + z makes the presubtract.
    const int32_t zi = 3 - i;
    IRInst* z = u->SourceDef(zi);
    IRInst* y1 = d->SourceDef(1);
    IRInst* y2 = d->SourceDef(2);
    const bool swap = z && y1 && y2 && z->IsLiteralLoad() && !y1->IsLiteralLoad() && !y2->IsLiteralLoad() &&
                      !z->IsPresub() && !y1->IsPresub() && !y2->IsPresub() && !u->SourceAbs(i);
    if (!swap) return scPixelFormPresubtract(u, i, d, cfg, insert, checkSlots, nullptr);
    const IROperand savedY2 = d->Operand(2);
    const IROperand savedZ = u->Operand(zi);
    auto exchange = [&](const IROperand& toD, const IROperand& toU) {
        d->Operand(2) = toD;
        u->Operand(zi) = toU;
        if (u->SourceNeg(i)) {
            d->SetSourceNeg(2, !d->SourceNeg(2));
            u->SetSourceNeg(zi, !u->SourceNeg(zi));
        }
    };
    exchange(savedZ, savedY2);
    // The user lists follow the exchange: d now reads z, u reads y2.
    auto relist = [&](IRInst* def, IRInst* from, IRInst* to) {
        if (!Track(cfg) || !def->users) return;
        if (def->users->RemoveValue(reinterpret_cast<uintptr_t>(from))) def->users->Push(reinterpret_cast<uintptr_t>(to));
    };
    relist(z, u, d);
    relist(y2, d, u);
    if (scPixelFormPresubtract(u, i, d, cfg, insert, checkSlots, nullptr)) return true;
    relist(z, d, u);
    relist(y2, u, d);
    d->Operand(2) = savedY2;
    u->Operand(zi) = savedZ;
    return false;
}
