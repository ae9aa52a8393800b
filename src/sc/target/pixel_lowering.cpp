// Lowering for the older pixel unit (target slot 35 of both pixel generations): compares become a
// subtraction feeding CNDGE_V, a multiply by a 1.0/0.0 select becomes the select of the other
// factor, and a move that only scales its source hands its output shift to the definition.
//
// Works on the SSA form; use counts stay exact, user lists are kept when the flow graph keeps them
// (the select fold needs them to find the multiplies).
#include "sc/target/pixel_lowering.h"

#include <algorithm>
#include <utility>
#include <cmath>
#include <cstring>

#include "sc/cfg/if_conversion.h"
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/compare_kind.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/ir/vreg.h"
#include "sc/opt/chain_reassociation.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/opt/pairing.h"
#include "sc/opt/simplify_add.h"
#include "sc/opt/simplify_compare.h"
#include "sc/opt/simplify_support.h"
#include "sc/target/split_literals.h"
#include "sc/target/unit_targets.h"

namespace {

constexpr uint32_t kOptionFoldShiftedMove = 25;
constexpr uint32_t kOptionReassociate = 26;
constexpr uint32_t kOptionFuseMulIntoUsers = 65;
constexpr uint32_t kSignBit = 0x80000000u;

bool Track(const CFG* cfg) { return cfg->KeepsUserLists(); }

// Source i reads def, with the use counted (and the reader listed when lists are kept).
void ReadDef(IRInst* inst, int32_t i, IRInst* def, CFG* cfg) {
    inst->SetSourceDef(i, def, Track(cfg), cfg->compiler);
    if (!Track(cfg) && def) def->AddUse(cfg->useEpoch);
}

// Source i no longer reads its definition.
void DropRead(IRInst* inst, int32_t i, CFG* cfg) {
    IRInst* old = inst->SourceDef(i);
    if (!old) return;
    if (Track(cfg)) {
        inst->SetSourceDef(i, nullptr, true, cfg->compiler);
    } else {
        --old->useCount;
        inst->StoreSourceDef(i, nullptr, cfg->compiler);
    }
}

uint32_t UnusedOutside(uint32_t swizzle, uint32_t mask) {
    for (uint32_t c = 0; c < 4; ++c) {
        if (scByte(mask, c) != 0) swizzle = scWithByte(swizzle, c, SC_SELECT_UNUSED);
    }
    return swizzle;
}

float AsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t AsBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

bool IsGprOrFloatConst(int32_t kind) { return scRegKindIsGpr(kind) || kind == RK_C; }

// The readers of inst as they are now: the rewrites below change the list while they walk it.
GrowArray* SnapshotUsers(const IRInst* inst, Compiler* compiler) {
    Arena* arena = scIRContext(compiler)->IrPassArena();
    auto* copy = new (arena) GrowArray(arena, inst->users->Count() + 1);
    for (uint32_t u = 0; u < inst->users->Count(); ++u) copy->Push(inst->users->At(u));
    return copy;
}

bool IsSelect(int32_t op) { return op == OP_CNDE_V || op == OP_CNDGE_V || op == OP_CNDGT_V; }


bool OutputShiftOk(int32_t shift, IRInst* inst, Compiler* compiler) {
    return scIRContext(compiler)->IrTarget()->OutputShiftInRange(shift, inst);
}

bool AcceptsReplicated(uint32_t v, Compiler* compiler) {
    uint32_t values[4] = {v, v, v, v};
    uint32_t code = 0, selects = SC_SWIZZLE_IDENTITY;
    return scIRContext(compiler)->IrTarget()->AcceptLiteral(values, &code, &selects, compiler) >= 0;
}

// Source k of add is a MUL_V that can be folded in: every channel read is written, no saturate or
// shift and, when asked, no other reader.
bool FusibleMul(const IRInst* add, int32_t k, bool oneUse, int32_t epoch) {
    const IRInst* m = add->SourceDef(k);
    return m && m->Opcode() == OP_MUL_V && scSourceChannelsAllWritten(add, k) && !m->HasOutputModifier() &&
           (!oneUse || m->HasOneUnmarkedUse(epoch));
}

bool CanFuseMulAdd(const IRInst* add, bool oneUse, int32_t epoch) {
    return add->IsLive() && add->Opcode() == OP_ADD_V &&
           (FusibleMul(add, 1, oneUse, epoch) || FusibleMul(add, 2, oneUse, epoch));
}

// A new ADD_V of inst's two sources (their swizzles and modifiers) writing inst's channels, placed
// before inst, source `negated` (1 or 2; 0 none) read negated.
IRInst* NewSumOfSources(IRInst* inst, int32_t negated, CFG* cfg) {
    IRInst* t = IRInst::New(OP_ADD_V, cfg->compiler);
    t->SetOperandRegNumber(0, t->id, RK_R);
    t->Operand(0).select = inst->Operand(0).select;
    for (int32_t i = 1; i <= 2; ++i) {
        ReadDef(t, i, inst->SourceDef(i), cfg);
        t->Operand(i).CopySwizzleAndModifiers(inst->Operand(i));
    }
    if (negated != 0) t->SetSourceNeg(negated, !t->SourceNeg(negated));
    inst->block->InsertBefore(inst, t);
    t->useCount = cfg->useEpoch;
    return t;
}

}  // namespace

IRInst* scPixelLowerCompare(IRInst* inst, CFG* cfg) {
    const int32_t op = inst->Opcode();
    if (op == OP_CNDGT_V && inst->block) {
        // CNDGT_V(c, b, d) is CNDGE_V(-c, d, b) for a number c; a NaN c gives d, which the guard's
        // select on c (a strict relation, b its failing answer once swapped) restores.
        const bool number = scSelectConditionIsNumber(inst);
        inst->SetSourceNeg(1, !inst->SourceNeg(1));
        inst->SwapOperands(2, 3, cfg->compiler);
        inst->ChangeOpcode(OP_CNDGE_V, cfg->compiler);
        if (number) return inst;
        IRInst* guards[3];
        const int32_t count = scGuardSelectAgainstNan(inst, true, nullptr, cfg, guards);
        for (int32_t g = 0; g < count; ++g) inst->block->InsertBefore(inst, guards[g]);
        return inst;
    }
    const bool ge = op == OP_SETGE_V || op == OP_SETGE;
    const bool gt = op == OP_SETGT_V || op == OP_SETGT;
    const bool eq = op == OP_SETE_V || op == OP_SETE;
    const bool ne = op == OP_SETNE_V || op == OP_SETNE;
    if (!(ge || gt || eq || ne) || !inst->block) return inst;
    Compiler* compiler = cfg->compiler;
    const uint32_t mask = inst->Operand(0).select;
    // t = a - b (b - a for greater).
    IRInst* t = NewSumOfSources(inst, gt ? 1 : 2, cfg);
    // Equal infinities make t a NaN as an operand's NaN does; where the relation holds for equal
    // operands, a + b tells the two apart (a NaN only for a NaN operand).
    IRInst* sum = gt ? nullptr : NewSumOfSources(inst, 0, cfg);

    IRInstState state;
    inst->SaveState(&state, 3);
    DropRead(inst, 2, cfg);
    inst->ChangeOpcode(OP_CNDGE_V, compiler);
    DropRead(inst, 1, cfg);
    ReadDef(inst, 1, t, cfg);
    inst->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    inst->Operand(1).modifiers = (eq || ne) ? (MOD_NEG | MOD_ABS) : 0;
    // CNDGE_V takes source 2 when source 1 >= 0.
    const bool oneFirst = ge || eq;
    const uint32_t two = oneFirst ? SC_FLOAT_ONE : SC_FLOAT_ZERO;
    const uint32_t three = oneFirst ? SC_FLOAT_ZERO : SC_FLOAT_ONE;
    inst->Operand(3).Clear();
    inst->SetSourceFloatLiteral(cfg, 2, two, two, two, two);
    inst->SetSourceFloatLiteral(cfg, 3, three, three, three, three);
    for (int32_t i = 2; i <= 3; ++i) {
        inst->SetSwizzle(i, SC_SWIZZLE_IDENTITY);
        inst->Operand(i).modifiers = 0;
    }
    inst->RestoreState(&state);
    inst->SetOperandRegNumber(0, inst->id, RK_R);
    inst->Operand(0).select = mask;
    for (int32_t i = 1; i <= 3; ++i) inst->SetSwizzle(i, UnusedOutside(inst->Swizzle(i), mask));
    // No test against 0 passes a NaN t: the select's else side then takes what a NaN t stands for,
    // a failing greater, or for the others what a + b decides.
    IRInst* guards[3];
    const int32_t count = scGuardSelectAgainstNan(inst, gt, sum, cfg, guards);
    for (int32_t g = 0; g < count; ++g) inst->block->InsertBefore(inst, guards[g]);
    return inst;
}

void scPixelGuardKeptCompares(CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        if (!b->IsIfHeader() || b->IsSVariant()) continue;
        IRInst* c = static_cast<IfHeaderBlock*>(b)->condition;
        if (!c || !c->IsLive() || c->Opcode() != OP_IR_CMP2 || !c->SourceDef(1) || !c->SourceDef(2)) continue;
        const int32_t kind = scCompareKind(c);
        if (kind != CMP_EQ && kind != CMP_NE && kind != CMP_GE && kind != CMP_LE) continue;
        // A finite literal on either side leaves no equal infinities to tell apart.
        if (c->SourceIsFiniteLiteral(1) || c->SourceIsFiniteLiteral(2)) continue;
        // The relation as a set instruction into x (less or equal as greater or equal of the
        // operands swapped), lowered to its guarded 1.0/0.0 select.
        const int32_t op = kind == CMP_EQ ? OP_SETE_V : kind == CMP_NE ? OP_SETNE_V : OP_SETGE_V;
        IRInst* set = IRInst::New(op, compiler);
        set->SetOperandRegNumber(0, set->id, RK_R);
        set->Operand(0).select = SC_MASK_X;
        for (int32_t i = 1; i <= 2; ++i) {
            const int32_t from = kind == CMP_LE ? 3 - i : i;
            ReadDef(set, i, c->SourceDef(from), cfg);
            set->Operand(i).CopySwizzleAndModifiers(c->Operand(from));
        }
        // Beside the block's other predicate setters: at the end of the one block before the
        // header, where the compare of the select with 0.0 can become the select's own.
        // An operand computed in the header itself keeps the select there, after it.
        Block* before = b->PredecessorCount() == 1 ? b->Predecessor(0) : nullptr;
        if (before && (set->SourceDef(1)->block == b || set->SourceDef(2)->block == b)) before = nullptr;
        if (before) {
            before->Append(set);
        } else {
            b->InsertBefore(c, set);
        }
        set->useCount = cfg->useEpoch;
        IRInst* s = scPixelLowerCompare(set, cfg);
        // The branch is taken where the select is not 0.0.
        DropRead(c, 1, cfg);
        ReadDef(c, 1, s, cfg);
        c->SetSwizzle(1, SC_SWIZZLE_XXXX);
        c->Operand(1).modifiers = 0;
        DropRead(c, 2, cfg);
        c->Operand(2).Clear();
        c->SetSourceFloatLiteral(cfg, 2, 0, 0, 0, 0);
        c->SetSwizzle(2, SC_SWIZZLE_XXXX);
        c->Operand(2).modifiers = 0;
        scSetCompareKind(c, CMP_NE);
    }
}

void scPixelFoldSelectMul(IRInst* inst, CFG* cfg) {
    IRInst* q = scPixelLowerCompare(inst, cfg);
    if (!IsSelect(q->Opcode()) || q->TestFlag(IRF_PREVIOUS_VALUE) || !q->users) return;
    int32_t w;
    if (scOperandIsLiteral(q, 2, 0.0f) && scOperandIsLiteral(q, 3, 1.0f)) {
        w = 3;
    } else if (scOperandIsLiteral(q, 3, 0.0f) && scOperandIsLiteral(q, 2, 1.0f)) {
        w = 2;
    } else {
        return;
    }
    Compiler* compiler = cfg->compiler;
    for (uint32_t u = q->users->Count(); u-- > 0;) {
        IRInst* m = q->users->PtrAt<IRInst>(u);
        if (m->Opcode() != OP_MUL_V || !m->IsLive() || m->TestFlag(IRF_PREVIOUS_VALUE)) continue;
        const int32_t c = m->SourceDef(1) == q ? 1 : m->SourceDef(2) == q ? 2 : 0;
        if (c == 0) continue;
        const int32_t o = 3 - c;
        if (m->SourceDef(o) == q) continue;
        ++cfg->selectConversionCount;
        // m no longer reads q.
        q->users->RemoveAt(u);
        --q->useCount;
        const IROperand dest = m->Operand(0);
        IROperand e = m->Operand(o);
        // (-q) * e = q * (-e): a negated read of the select moves onto the multiplier.
        if (m->SourceNeg(c)) e.modifiers ^= MOD_NEG;
        const uint32_t s = m->Swizzle(c);
        const uint8_t saturate = m->saturate;
        const int32_t shift = m->outputShift;
        GrowArray* users = m->users;
        IRListNode* prev = m->prev;
        IRListNode* next = m->next;
        m->CopyFrom(*q, compiler);
        m->prev = prev;
        m->next = next;
        m->users = users;
        m->Operand(0) = dest;
        m->saturate = saturate;
        m->outputShift = shift;
        m->Operand(w) = e;
        // The new reads of the condition and the other literal count; e was read before.
        for (int32_t k = 1; k <= 3; ++k) {
            if (k == w) continue;
            if (IRInst* d = m->SourceDef(k)) {
                d->AddUse(cfg->useEpoch);
                if (Track(cfg)) {
                    if (!d->users) d->users = new (scIRContext(compiler)->IrPassArena()) GrowArray(scIRContext(compiler)->IrPassArena(), 2);
                    d->users->Push(reinterpret_cast<uintptr_t>(m));
                }
            }
        }
        for (int32_t k = 1; k <= 3; ++k) {
            if (k == w) {
                m->SetSwizzle(k, UnusedOutside(e.select, dest.select));
                continue;
            }
            uint32_t sel = SC_SWIZZLE_NONE;
            for (uint32_t j = 0; j < 4; ++j) {
                if (scByte(dest.select, j) != 0) continue;
                const uint32_t sj = scByte(s, j);
                sel = scWithByte(sel, j, sj >= 4 ? SC_SELECT_UNUSED : q->SwizzleByte(k, static_cast<int32_t>(sj)));
            }
            m->SetSwizzle(k, sel);
        }
    }
    if (q->IsUnused(cfg->useEpoch)) q->Remove(Track(cfg), compiler);
}

bool scUsersAreChannelwise(IRInst* inst) {
    if (!inst->users) return false;
    for (uint32_t u = 0; u < inst->users->Count(); ++u) {
        IRInst* user = inst->users->PtrAt<IRInst>(u);
        if (!user->IsChannelwiseKind()) return false;
        if (user->TestFlag(IRF_PREVIOUS_VALUE) && user->SourceDef(user->srcCount) == inst) return false;
    }
    return true;
}

bool scPixelMoveShiftToDef(IRInst* d, int32_t a, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    if (!d->IsChannelwiseKind() || !OutputShiftOk(d->outputShift + a, d, compiler)) return false;
    if (d->TestFlag(IRF_PREVIOUS_VALUE) || d->saturate || d->IsPresub() || !d->users) return false;
    GrowArray* users = d->users;
    // Repeated entries of one reader side by side.
    std::sort(users->Data(), users->Data() + users->Count());
    const float r = std::ldexp(1.0f, -a);
    auto readsTwice = [&](const IRInst* u) { return u->SourceDef(1) == d && u->SourceDef(2) == d; };
    for (uint32_t k = 0; k < users->Count(); ++k) {
        IRInst* u = users->PtrAt<IRInst>(k);
        if (u->TestFlag(IRF_PREVIOUS_VALUE) || u->IsMemoryOrDerivative() || u->IsPresub()) return false;
        switch (u->Opcode()) {
        case OP_ADD_V:
        case OP_ADD:
            if (readsTwice(u)) {
                if (!OutputShiftOk(u->outputShift - a, u, compiler)) return false;
            } else if (!AcceptsReplicated(AsBits(r), compiler)) {
                return false;
            }
            break;
        case OP_MUL_V:
        case OP_MOV_V:
        case OP_scalar_MUL:
        case OP_MOV:
            if (!OutputShiftOk(u->outputShift - (readsTwice(u) ? 2 * a : a), u, compiler)) return false;
            break;
        case OP_MULADD_V: {
            uint32_t type = 0, v = 0;
            // Only the factor can take the compensation: an addend reading d would read it scaled.
            if (u->SourceDef(1) != d || u->SourceDef(2) == d || u->SourceDef(3) == d ||
                !u->SourceScalarLiteral(2, u->Operand(0).select, &type, &v) || type != SC_LIT_FLOAT)
                return false;
            if (u->SourceNeg(2)) v ^= kSignBit;
            if (u->SourceAbs(2)) v &= ~kSignBit;
            if (std::isnan(AsFloat(v)) || !AcceptsReplicated(AsBits(AsFloat(v) * r), compiler)) return false;
            break;
        }
        default: return false;
        }
    }
    for (uint32_t k = users->Count(); k-- > 0;) {
        IRInst* u = users->PtrAt<IRInst>(k);
        if (k + 1 < users->Count() && users->PtrAt<IRInst>(k + 1) == u) continue;  // once per reader
        switch (u->Opcode()) {
        case OP_ADD_V:
        case OP_ADD:
            if (readsTwice(u)) {
                u->outputShift -= a;
            } else {
                // u = d + z becomes d * r + z.
                const int32_t di = u->SourceDef(1) == d ? 1 : 2;
                const IROperand fromD = u->Operand(di);
                const IROperand other = u->Operand(3 - di);
                u->ChangeOpcode(OP_MULADD_V, compiler);
                u->Operand(1) = fromD;
                u->Operand(3) = other;
                u->Operand(2).Clear();
                const uint32_t rb = AsBits(r);
                u->SetSourceFloatLiteral(cfg, 2, rb, rb, rb, rb);
                u->SetSwizzle(2, UnusedOutside(SC_SWIZZLE_IDENTITY, u->Operand(0).select));
                u->Operand(2).modifiers = 0;
            }
            break;
        case OP_MULADD_V: {
            uint32_t type = 0, v = 0;
            u->SourceScalarLiteral(2, u->Operand(0).select, &type, &v);
            if (u->SourceNeg(2)) v ^= kSignBit;
            if (u->SourceAbs(2)) v &= ~kSignBit;
            const uint32_t scaled = AsBits(AsFloat(v) * r);
            if (!Track(cfg)) --u->SourceDef(2)->useCount;
            u->SetSourceFloatLiteral(cfg, 2, scaled, scaled, scaled, scaled);
            u->SetSwizzle(2, UnusedOutside(SC_SWIZZLE_IDENTITY, u->Operand(0).select));
            u->Operand(2).modifiers = 0;
            break;
        }
        default: u->outputShift -= readsTwice(u) ? 2 * a : a; break;
        }
    }
    d->outputShift += a;
    return true;
}

bool scPixelFoldShiftedMove(IRInst* q, CFG* cfg) {
    if (q->Opcode() != OP_MOV_V || !q->users) return false;
    IRInst* d = q->SourceDef(1);
    if (!d || !IsGprOrFloatConst(d->DestKind()) || d->IsPresub() || d->IsLiteralLoad()) return false;
    if (q->TestFlag(IRF_PREVIOUS_VALUE) || q->saturate || q->outputShift == 0) return false;
    const bool plain = !q->SourceHasModifier(1) && q->SourceIsIdentity(1);
    if (!plain && !scUsersAreChannelwise(q)) return false;
    if (!scPixelMoveShiftToDef(d, q->outputShift, cfg)) return false;
    Compiler* compiler = cfg->compiler;
    const IROperand src = q->Operand(1);
    GrowArray* readers = SnapshotUsers(q, compiler);
    for (uint32_t u = readers->Count(); u-- > 0;) {
        IRInst* user = readers->PtrAt<IRInst>(u);
        if (u + 1 < readers->Count() && readers->PtrAt<IRInst>(u + 1) == user) continue;
        for (int32_t i = 1; i <= user->RegularSourceCount(); ++i) {
            if (user->SourceDef(i) != q) continue;
            const uint32_t h = scComposeSwizzle(src.select, user->Swizzle(i));
            if (user->Opcode() == OP_IR_PHI_NODE && (!scIsIdentitySwizzle(h) || (src.modifiers & (MOD_NEG | MOD_ABS))))
                continue;
            // ABS applies first: a reader's |q| drops q's NEG.
            const bool abs = user->SourceAbs(i) || (src.modifiers & MOD_ABS);
            const bool neg = user->SourceNeg(i) != (!user->SourceAbs(i) && (src.modifiers & MOD_NEG));
            ReadDef(user, i, d, cfg);
            if (!Track(cfg)) --q->useCount;
            user->SetSwizzle(i, h);
            user->SetSourceNeg(i, neg);
            user->SetSourceAbs(i, abs);
        }
        if (user->TestFlag(IRF_PREVIOUS_VALUE) && user->SourceDef(user->srcCount) == q && scIsIdentitySwizzle(src.select)) {
            const uint32_t keep = user->Swizzle(user->srcCount);
            ReadDef(user, user->srcCount, d, cfg);
            if (!Track(cfg)) --q->useCount;
            user->SetSwizzle(user->srcCount, keep);
        }
    }
    ++cfg->selectConversionCount;
    if (q->IsUnused(cfg->useEpoch)) q->Remove(Track(cfg), compiler);
    return true;
}

bool scPixelExportConstScale(IRInst* e, CFG* cfg) {
    const int32_t op = e->Opcode();
    if (op != OP_EXPORT_V && op != OP_EXPORT && op != OP_EXPORT_RING) return false;
    IRInst* lit = e->SourceDef(1);
    if (!lit || lit->Kind() != OPK_LOAD_CONST || lit->DestKind() == RK_SMI) return false;
    bool found = false;
    uint32_t v = 0;
    for (int32_t c = 0; c < 4; ++c) {
        if (!e->WritesChannel(c)) continue;
        const uint32_t sel = e->SwizzleByte(1, c);
        if (sel >= 4 || !lit->LiteralChannelDefined(static_cast<int32_t>(sel)) ||
            lit->LiteralType(static_cast<int32_t>(sel)) != SC_LIT_FLOAT)
            return false;
        const uint32_t x = lit->LiteralValue(static_cast<int32_t>(sel));
        if (found && x != v) return false;
        v = x;
        found = true;
    }
    if (!found || !scIsScaleFactor(v)) return false;
    // The export already scales by its own shift: v * 2^t = 1.0 * 2^(t + log2 v).
    const int32_t s = e->outputShift + scScaleShift(v);
    if (!OutputShiftOk(s, e, cfg->compiler)) return false;
    // The export writes 1.0 scaled by 2^s.
    if (!Track(cfg)) --lit->useCount;
    e->SetSourceFloatLiteral(cfg, 1, SC_FLOAT_ONE, SC_FLOAT_ONE, SC_FLOAT_ONE, SC_FLOAT_ONE);
    e->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    e->outputShift = s;
    return true;
}

bool scPixelSplitSinCosReader(IRInst* inst, CFG* cfg) {
    if (inst->TestFlag(IRF_PREVIOUS_VALUE) || !inst->block) return false;
    Compiler* compiler = cfg->compiler;
    const int32_t n = inst->RegularSourceCount();
    int32_t i = 0;
    IRInst* q = nullptr;
    IRInst* c = nullptr;
    for (int32_t k = 1; k <= n && !q; ++k) {
        IRInst* d = inst->SourceDef(k);
        if (!d || d->Opcode() != OP_SIN || !d->HasOneUnmarkedUse(cfg->useEpoch)) continue;
        IRInst* p = d->PreviousValueDef();
        if (!p || p->Opcode() != OP_COS || !p->HasOneUnmarkedUse(cfg->useEpoch) || p->TestFlag(IRF_PREVIOUS_VALUE))
            continue;
        i = k;
        q = d;
        c = p;
    }
    if (!q) return false;
    // A presubtract source would need a copy of its own for the clone: left as it is.
    for (int32_t k = 1; k <= n; ++k) {
        if (inst->SourceDef(k) && inst->SourceDef(k)->IsPresub()) return false;
    }
    IRInst* r = inst->Clone(compiler);
    r->users = nullptr;
    r->valueRecords = nullptr;
    // Channels whose value the cosine holds (it wrote them and the sine did not) go to r.
    uint32_t mask = inst->Operand(0).select, rmask = r->Operand(0).select;
    for (uint32_t j = 0; j < 4; ++j) {
        if (scByte(mask, j) != 0) continue;
        const uint32_t a = inst->SwizzleByte(i, static_cast<int32_t>(j));
        if (a > 3) continue;
        const bool fromCos = c->WritesChannel(static_cast<int32_t>(a)) && !q->WritesChannel(static_cast<int32_t>(a));
        if (fromCos) {
            mask = scWithByte(mask, j, 1);
        } else {
            rmask = scWithByte(rmask, j, 1);
        }
    }
    inst->Operand(0).select = mask;
    r->Operand(0).select = rmask;
    inst->block->InsertBefore(inst, r);
    // r reads every source the instruction reads, the cosine in place of the sine.
    for (int32_t k = 1; k <= n; ++k) {
        IRInst* d = k == i ? c : r->SourceDef(k);
        r->StoreSourceDef(k, nullptr, compiler);
        ReadDef(r, k, d, cfg);
    }
    inst->SetPreviousValue(r, Track(cfg), compiler);
    if (!Track(cfg)) r->AddUse(cfg->useEpoch);
    inst->SetSwizzle(inst->srcCount, SC_SWIZZLE_IDENTITY);
    r->useCount = cfg->useEpoch + 1;
    // The sine no longer writes over the cosine.
    if (Track(cfg)) {
        q->SetSourceDef(q->srcCount, nullptr, true, compiler);
    } else {
        --c->useCount;
    }
    q->Operand(q->srcCount).Clear();
    --q->srcCount;
    q->ClearFlag(IRF_PREVIOUS_VALUE);
    scClearSelectsOfMaskedChannels(inst);
    scClearSelectsOfMaskedChannels(r);
    return true;
}

bool scPixelFuseMulIntoAdd(IRInst* add, CFG* cfg, bool requireOneUse) {
    const int32_t epoch = cfg->useEpoch;
    if (!CanFuseMulAdd(add, requireOneUse, epoch)) return false;
    int32_t k = 0;
    for (int32_t i = 1; i <= 2 && k == 0; ++i) {
        if (FusibleMul(add, i, requireOneUse, epoch) && !add->SourceAbs(i)) k = i;
    }
    if (k == 0) return false;
    // In place: the add keeps its id, destination, modifiers, readers and previous value; the
    // factors read through the add's swizzle, source 1 taking the add's NEG of the product.
    Compiler* compiler = cfg->compiler;
    if (!scRewriteAddAsMulAdd(add, k, compiler)) return false;
    // A presubtract factor that the multiply (or another reader) still reads is copied: each
    // presubtract sits beside its one reader.
    scOwnPresubSource(add, 1, compiler);
    scOwnPresubSource(add, 2, compiler);
    return true;
}

bool scPixelFuseMulIntoUsers(IRInst* inst, CFG* cfg) {
    if (inst->Opcode() != OP_MUL_V || !inst->users || inst->users->Count() == 0) return false;
    for (uint32_t u = 0; u < inst->users->Count(); ++u) {
        if (!CanFuseMulAdd(inst->users->PtrAt<IRInst>(u), false, cfg->useEpoch)) return false;
    }
    GrowArray* users = SnapshotUsers(inst, cfg->compiler);
    bool fused = false;
    // A reader listed twice (it reads the multiply in both sources) is fused once.
    for (uint32_t u = 0; u < users->Count(); ++u) fused |= scPixelFuseMulIntoAdd(users->PtrAt<IRInst>(u), cfg, false);
    return fused;
}

bool PixelTargetGen1::LowerInstruction(IRInst* inst, Compiler* compiler) {
    if (!inst->IsLive()) return false;
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = ctx->IrCurrentCFG();
    if (!cfg) return false;
    scPixelFoldSelectMul(inst, cfg);
    if (inst->IsLive() && ctx->IrIsOptionOn(kOptionFuseMulIntoUsers)) scPixelFuseMulIntoUsers(inst, cfg);
    if (!inst->IsLive()) return false;
    if (ctx->IrIsOptionOn(kOptionReassociate)) {
        scPeepReassociate(inst, cfg);
        if (inst->IsLive()) scPeepMergeDuplicateOps(inst, cfg);
    }
    // The library's multiply-add split (option 27) is not part of this build.
    if (inst->IsLive() && ctx->IrIsOptionOn(kOptionFoldShiftedMove)) scPixelFoldShiftedMove(inst, cfg);
    return false;
}
