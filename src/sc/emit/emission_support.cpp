#include "sc/emit/emission_support.h"

#include <initializer_list>

#include "sc/emit/assembler_driver.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/emit/assembler.h"
#include "sc/ir/ir_opcodes.h"

namespace {

constexpr uint32_t IRF_COPIED_A = 5;          // flag 0x20, carried to replacements
constexpr uint32_t IRF_PARTIAL_HANDLED = 23;  // flag 0x800000: the partial write has its copy

// Channels a write mask writes, as four bits (x = bit 0).
uint32_t WrittenBits(uint32_t mask) {
    uint32_t bits = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        if (scByte(mask, c) != 1) bits |= 1u << c;
    }
    return bits;
}

uint32_t MaskOfBits(uint32_t bits) {
    uint32_t mask = SC_MASK_NONE;
    for (uint32_t c = 0; c < 4; ++c) {
        if (bits & (1u << c)) mask = scWithByte(mask, c, 0);
    }
    return mask;
}

bool KeepsNoPredicate(const IRInst* i) {
    return i->Kind() == OPK_PHI || (i->Kind() >= OPK_MIX && i->Kind() <= OPK_PRESUB_BINARY);
}

// The copy takes i's predicate and the predicate instructions i reads as extra sources.
void CopyPredication(IRInst* copy, const IRInst* i, Compiler* compiler) {
    if (!i->TestFlag(IRF_MARKED_EXTRA) && !i->TestFlag(IRF_PREDICATED)) copy->SetPredicate(i->predicateCondition);
    const int32_t last = i->TestFlag(IRF_PREVIOUS_VALUE) ? i->srcCount - 1 : i->srcCount;
    for (int32_t k = i->SourceCount() + 1; k <= last; ++k) {
        IRInst* def = i->SourceDef(k);
        if (!def || !def->TestFlag(IRF_MARKED_EXTRA)) continue;
        const int32_t at = copy->AppendSource(def, compiler);
        if (at > 0) copy->SetSwizzle(at, i->Swizzle(k));
    }
}

// A MOV_V of v's value (identity swizzle) writing (reg, kind) through the given channels.
IRInst* NewCopy(const IRInst* i, int32_t reg, int32_t kind, uint32_t bits, IRInst* v, Compiler* compiler) {
    IRInst* copy = IRInst::New(OP_MOV_V, compiler);
    copy->SetOperandRegNumber(0, reg, kind);
    copy->Operand(0).select = MaskOfBits(bits);
    for (uint32_t f : {static_cast<uint32_t>(IRF_PHYSICAL_DEST), IRF_COPIED_A}) {
        if (i->TestFlag(f)) copy->SetFlag(f);
    }
    copy->StoreSourceDef(1, v, compiler);
    copy->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    CopyPredication(copy, i, compiler);
    return copy;
}

// The channels v holds: its own and those along its chain of previous values.
uint32_t ChainBits(const IRInst* v) {
    uint32_t bits = 0;
    for (int32_t guard = 0; v && guard < 64; ++guard, v = v->PreviousValueDef()) bits |= WrittenBits(v->Operand(0).select);
    return bits;
}

void DropPreviousValue(IRInst* i) {
    i->Operand(i->srcCount).def = nullptr;
    i->Operand(i->srcCount).reg = nullptr;
    --i->srcCount;
    i->ClearFlag(IRF_PREVIOUS_VALUE);
}

// One issue group and what the resolution has placed so far.
struct Group {
    IRInst* first;
    IRInst* last;
    IRInst* lastPlaced;  // the latest copy after the group (null: none yet)
    AssemblerDriver* driver;
    Compiler* compiler;
    bool changed;

    template <class F>
    void ForEach(F f) const {
        for (IRInst* m = first;; m = m->NextInst()) {
            f(m);
            if (m == last) break;
        }
    }
    void PlaceAfter(IRInst* copy) {
        IRInst* at = lastPlaced ? lastPlaced : last;
        at->block->InsertAfter(at, copy);
        lastPlaced = copy;
    }
    void PlaceBefore(IRInst* copy) { first->block->InsertBefore(first, copy); }
    // A copy for q from v after the group, leaving out the channels in `excluded` too.
    IRInst* CopyAfter(IRInst* q, IRInst* v, uint32_t excluded) {
        IRInst* copy = scCopyUntouchedChannels(q, v, compiler);
        copy->Operand(0).select = MaskOfBits(WrittenBits(copy->Operand(0).select) & ~excluded);
        PlaceAfter(copy);
        ++driver->statistics[DRV_PARTIAL_WRITE_COPIES];
        return copy;
    }
};

// q writes a spare register, filled first from its previous value. With the clone step q's
// computation moves into a clone and q, in place, copies the completed value back into its own
// register. `other` (the second of a crossed pair) gets its copy after the group.
IRInst* SparePath(Group& g, IRInst* q, IRInst* other, bool cloneStep) {
    ++g.driver->statistics[DRV_SPARE_REGISTER_COPIES];
    const int32_t kind = q->DestKind();
    const int32_t oldReg = scAssignedRegister(q);
    const uint32_t qBits = WrittenBits(q->Operand(0).select);
    IRInst* v = q->PreviousValueDef();
    const int32_t spare = g.driver->SpareRegister(kind);
    IRInst* fill = scCopyToRegister(q, spare, kind, v, g.compiler);
    g.PlaceBefore(fill);
    if (other) {
        g.CopyAfter(other, other->PreviousValueDef(), 0);
        DropPreviousValue(other);
    }
    if (cloneStep) {
        IRInst* clone = q->Clone(g.compiler);
        if (clone->TestFlag(IRF_PREVIOUS_VALUE)) DropPreviousValue(clone);
        q->block->InsertBefore(q, clone);
        if (g.last == q) g.last = clone;
        // q leaves the group and becomes the move back; it writes the spare's filled channels too,
        // or those channels of its register would not hold the previous value.
        const bool keepA = q->TestFlag(IRF_PHYSICAL_DEST), keepB = q->TestFlag(IRF_COPIED_A);
        q->Unlink();
        q->ClearAllFlags();
        q->SetFlag(IRF_LIVE);
        if (keepA) q->SetFlag(IRF_PHYSICAL_DEST);
        if (keepB) q->SetFlag(IRF_COPIED_A);
        GrowArray* users = q->users;
        q->SetDescriptor(OP_MOV_V, g.compiler);
        q->Reset(g.compiler);
        q->desc->InitInstruction(q, g.compiler);
        q->users = users;
        q->SetOperandRegNumber(0, oldReg, kind);
        q->Operand(0).select = MaskOfBits(qBits | WrittenBits(fill->Operand(0).select));
        q->StoreSourceDef(1, clone, g.compiler);
        q->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        g.PlaceAfter(q);
    }
    g.changed = true;
    return fill;
}

IRInst* SingleCase(Group& g, IRInst* q, bool cloneStep) {
    const int32_t rQ = scAssignedRegister(q);
    IRInst* v = q->PreviousValueDef();
    const int32_t rV = scAssignedRegister(v);
    uint32_t m = 0;
    bool rVTaken = false, rQRead = false, prevInRQ = false;
    g.ForEach([&](IRInst* o) {
        if (o != q && scAssignedRegister(o) == rQ) m |= WrittenBits(o->Operand(0).select);
        if (o != v && o->IsLive() && scAssignedRegister(o) == rV) rVTaken = true;
        if (o->ReadsAssignedRegister(rQ)) rQRead = true;
        if (o->PrevValueInSameRegister(rQ)) prevInRQ = true;
    });
    if (!rVTaken) return g.CopyAfter(q, v, m);
    if (rQRead || prevInRQ) return SparePath(g, q, nullptr, cloneStep);
    // Nothing in the group reads q's register: fill it before the group.
    IRInst* copy = scCopyUntouchedChannels(q, v, g.compiler);
    g.PlaceBefore(copy);
    ++g.driver->statistics[DRV_PARTIAL_WRITE_COPIES];
    q->Operand(q->srcCount).def = copy;
    g.changed = true;
    return copy;
}

}  // namespace

int32_t scAssignedRegister(const IRInst* inst) {
    if (!inst) return 0;
    const CFG* cfg = inst->block ? inst->block->flowGraph : nullptr;
    // An instruction not placed in a flow graph was never allocated: its number is its register.
    return cfg ? cfg->AssignedRegisterOf(inst) : inst->Operand(0).number;
}

void IRInst::SetPredicate(int32_t condition) {
    if (!KeepsNoPredicate(this)) predicateCondition = condition;
}

bool IRInst::PrevValueInSameRegister(int32_t r) const {
    IRInst* v = PreviousValueDef();
    return v && scAssignedRegister(v) == r;
}

bool IRInst::ReadsAssignedRegister(int32_t r) const {
    for (int32_t k = 1; k <= SourceCount(); ++k) {
        const IRInst* d = SourceDef(k);
        if (d && !scRegKindIsConstFile(d->DestKind()) && scAssignedRegister(d) == r) return true;
    }
    return false;
}

IRInst* scCopyUntouchedChannels(IRInst* i, IRInst* v, Compiler* compiler) {
    const uint32_t bits = ChainBits(v) & ~WrittenBits(i->Operand(0).select);
    return NewCopy(i, scAssignedRegister(i), i->DestKind(), bits, v, compiler);
}

IRInst* scCopyToRegister(IRInst* i, int32_t reg, int32_t kind, IRInst* v, Compiler* compiler) {
    IRInst* copy = NewCopy(i, reg, kind, ChainBits(v) & ~WrittenBits(i->Operand(0).select), v, compiler);
    i->Operand(0).number = reg;
    i->Operand(0).kind = kind;
    return copy;
}

void scPredicateAll(IRInstList* list, int32_t condition) {
    for (IRListNode* n = list->First(); !list->IsEnd(n); n = n->next) {
        auto* i = static_cast<IRInst*>(n);
        if (i->IsLive() && i->Opcode() != OP_PRED_SET_INV) i->SetPredicate(condition);
    }
}

IRInst* scResolvePartialWrites(IRInstList* list, IRInst* g, bool* changed, AssemblerDriver* driver) {
    *changed = false;
    IRInst* before = g->PrevInst();
    if (before && static_cast<IRListNode*>(g) != list->First() && before->TestFlag(IRF_JOINED)) return nullptr;

    Group group{g, g, nullptr, driver, driver->compiler, false};
    while (group.last->TestFlag(IRF_JOINED) && group.last->NextInst()) group.last = group.last->NextInst();
    IRInst* collected[3] = {};
    int32_t count = 0;
    Arena* arena = scIRContext(driver->compiler)->IrPassArena();
    auto* flagged = new (arena) GrowArray(arena, 4);
    group.ForEach([&](IRInst* m) {
        if (!m->IsLive() || !m->TestFlag(IRF_PREVIOUS_VALUE)) return;
        if (m->TestFlag(IRF_FIXED_DEST)) {
            DropPreviousValue(m);
            return;
        }
        IRInst* v = m->PreviousValueDef();
        if (!v || v->Kind() == OPK_UNDEFINED || m->TestFlag(IRF_PARTIAL_HANDLED)) return;
        if (m->PrevValueInSameRegister(scAssignedRegister(m))) return;
        m->SetFlag(IRF_PARTIAL_HANDLED);
        flagged->Push(reinterpret_cast<uintptr_t>(m));
        if (count < 3) collected[count] = m;
        ++count;
    });

    IRInst* result = nullptr;
    if (count == 0) return nullptr;
    if (count >= 3) {
        // Only the first gets its copy in this call; the others stay unmarked, so that the call
        // on the group that results still gives them theirs.
        for (uint32_t k = 1; k < flagged->Count(); ++k) flagged->PtrAt<IRInst>(k)->ClearFlag(IRF_PARTIAL_HANDLED);
        result = SparePath(group, collected[0], nullptr, true);
    } else if (count == 1) {
        result = SingleCase(group, collected[0], true);
    } else {
        IRInst* q = collected[0];
        IRInst* r = collected[1];
        IRInst* vq = q->PreviousValueDef();
        IRInst* vr = r->PreviousValueDef();
        const int32_t rQ = scAssignedRegister(q), rR = scAssignedRegister(r);
        if (rQ == rR && vq == vr) {
            *changed = false;
            return group.CopyAfter(q, vq, WrittenBits(r->Operand(0).select));
        }
        const bool vqInR = scAssignedRegister(vq) == rR;
        if (vqInR && scAssignedRegister(vr) == rQ) {
            // The two exchange registers.
            if (r == vq) {
                group.CopyAfter(q, r, 0);
                result = SingleCase(group, r, false);
            } else if (q == vr) {
                group.CopyAfter(r, q, 0);
                result = SingleCase(group, q, false);
            } else {
                result = SparePath(group, q, r, true);
            }
        } else if (vqInR) {
            group.CopyAfter(r, vr, 0);
            result = SingleCase(group, q, true);
        } else {
            group.CopyAfter(q, vq, 0);
            result = SingleCase(group, r, true);
        }
    }
    *changed = group.changed;
    return result;
}

void scCollectConstOperands(IRInst* inst, Assembler* assembler, Compiler* compiler) {
    CompilerHandle* handle = compiler->Handle();
    CFG* cfg = compiler->CurrentCfg();
    if (!handle || !cfg) return;
    scHandConstOperands(inst, assembler, handle, (cfg->flags & (CFG_VERTEX | CFG_GEOMETRY)) != 0);
}

void scHandConstOperands(IRInst* inst, Assembler* assembler, CompilerHandle* handle, bool vertexSide) {
    const uint32_t reg = static_cast<uint32_t>(scAssignedRegister(inst));
    const int32_t kind = inst->DestKind();
    const bool literalLoad = inst->Kind() == OPK_LOAD_CONST && kind != RK_SMI;
    // A full table refuses the channel; the compile goes on without it.
    for (uint32_t c = 0; c < 4; ++c) {
        const bool present = literalLoad && (inst->LiteralPresentBits() & (1u << c));
        const uint32_t type = inst->LiteralType(static_cast<int32_t>(c));
        const uint32_t value = inst->LiteralValue(static_cast<int32_t>(c));
        switch (kind) {
        case RK_C:
        case RK_K:
            if (type == SC_LIT_REF) {
                handle->AddConstRef(reg, static_cast<int16_t>(value & 0xFFFF), static_cast<int16_t>(value >> 16), c,
                                    vertexSide);
            } else if (present) {
                const uint32_t pair[2] = {type, value};
                handle->AddFloatConst(reg, assembler->EncodeLiteralFloat(pair), c, vertexSide, kind == RK_K);
            }
            break;
        case RK_B:
            if (present) handle->AddBoolConst(reg, value == 1, c, vertexSide, false);
            break;
        case RK_I:
        case RK_KI:
            if (!present) break;
            if (type == SC_LIT_INT) {
                handle->AddIntConst(reg, value, c, vertexSide, kind == RK_KI);
            } else {
                handle->AddIntConstFromResource(static_cast<uint32_t>(inst->Operand(0).number), c,
                                                reinterpret_cast<const int32_t*>(inst->payload[PW_LIT_INDEX]),
                                                vertexSide);
            }
            break;
        default: break;
        }
    }
}
