// Pinning of the index-register accesses before allocation: every index register that a group
// writes (kind ORI) or that an instruction reads through (kind TBI) stands for a hardware
// register that must keep its place. Each index register number gets one placeholder, an
// IR_LOAD_TEMP of a fixed register taken from the free set, placed after the phis of the first
// block that needs it; its readers carry it as an extra source, so the allocator sees the
// register live up to them and never coalesces those moves.
//
// Runs on a scheduled program (issue groups joined by IRF_JOINED), before the node tables are
// sized; every placeholder is a fixed register, so it adds precoloured nodes only.
#include <cstring>

#include "sc/compiler.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/support/grow_array.h"
#include "sc/target/reg_alloc.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kFlagSkipped = 16;  // 0x10000: the instruction writes nothing

// An index register: its kind and number, and the placeholder made for it.
struct Pin {
    int32_t kind;
    int32_t number;
    IRInst* placeholder;
};

// The kinds whose reads and writes are pinned: arithmetic, move, compare, kill, address-load and
// local-memory instructions.
bool IsPinnedKind(const IRInst* inst) {
    const int32_t k = inst->Kind();
    return k == OPK_ADDRESS_LOAD || k == OPK_SCALAR_KILL || k == OPK_CMP1D || k == OPK_KILL ||
           (k >= OPK_UNARY && k <= OPK_BINARY) || k == OPK_MOVE || k == OPK_PRED_CLEAR ||
           (k >= OPK_LDS_READ && k <= OPK_LDS_CMP_XCHG);
}

// The index register an operand reads through: a TBI register, named by its projection or by
// the operand itself; -1 for anything else.
int32_t TbiNumber(const IRInst* inst, int32_t i) {
    const IROperand& op = inst->Operand(i);
    const IRInst* def = op.def;
    if (def && def->DestKind() == RK_TBI) return def->ops[0].number;
    if (!def && op.kind == RK_TBI) return op.number;
    return -1;
}

}  // namespace

void CFG::PinIndexRegisterAccesses() {
    IRContext* ctx = scIRContext(compiler);
    Arena* arena = ctx->IrPassArena();
    GrowArray* pins = new (arena) GrowArray(arena, 4);
    // The placeholder of an index register, made on first need in `b`.
    auto placeholderOf = [&](int32_t kind, int32_t number, Block* b) {
        for (uint32_t k = 0; k < pins->Count(); ++k) {
            Pin* p = pins->PtrAt<Pin>(k);
            if (p->kind == kind && p->number == number) return p->placeholder;
        }
        // A register of the temporaries nothing has taken: the index register's own from now on.
        const uint32_t start = registerSets.ClassStart(0), end = registerSets.ClassEnd(0);
        uint32_t r = start;
        while (r < end && !registerSets.IsRegFree(r)) ++r;
        if (r >= end) ctx->IrFail(SC_ERR_REGISTER_ALLOCATION);
        registerSets.TakeReg(r);
        IRInst* load = IRInst::New(OP_IR_LOAD_TEMP, compiler);
        load->SetOperandRegNumber(0, static_cast<int32_t>(r), RK_R);
        load->Operand(0).select = SC_MASK_ALL;
        load->SetFlag(IRF_PHYSICAL_DEST);
        // After the block's phis, in their run of instructions that issue with no group.
        IRInst* lastPhi = nullptr;
        for (IRInst* i = b->FirstInst(); i && (i->Kind() == OPK_ENTRY || i->Opcode() == OP_IR_PHI_NODE); i = i->NextInst()) {
            if (i->Opcode() == OP_IR_PHI_NODE) lastPhi = i;
        }
        if (lastPhi) {
            b->InsertAfter(lastPhi, load);
            if (!lastPhi->TestFlag(IRF_JOINED)) {
                lastPhi->SetFlag(IRF_JOINED);
            } else {
                load->SetFlag(IRF_JOINED);
            }
        } else {
            b->InsertAfter(b->FirstInst(), load);
        }
        Pin* p = static_cast<Pin*>(arena->AllocZeroed(1, sizeof(Pin)));
        *p = Pin{kind, number, load};
        pins->Push(reinterpret_cast<GrowArray::Word>(p));
        return load;
    };
    auto clear = [](GrowArray* a) {
        while (!a->IsEmpty()) a->RemoveAt(a->Count() - 1);
    };
    GrowArray* written = new (arena) GrowArray(arena, 4);  // ORI numbers written in this group
    GrowArray* pending = new (arena) GrowArray(arena, 4);  // those of the previous group
    for (Block* b = FirstBlock(); b; b = CFG::NextBlock(b)) {
        clear(written);
        clear(pending);
        bool groupDoesWork = false;
        for (IRInst* inst = b->FirstInst(); inst;) {
            IRInst* next = inst->NextInst();
            const bool groupEnds = !inst->TestFlag(IRF_JOINED);
            if (inst->IsLive()) {
                if (inst->WritesGpr() || inst->destCount > 0) {
                    if (inst->DestKind() == RK_ORI && !inst->TestFlag(kFlagSkipped)) {
                        const GrowArray::Word n = static_cast<GrowArray::Word>(static_cast<uint32_t>(inst->ops[0].number));
                        bool seen = false;
                        for (uint32_t k = 0; k < written->Count() && !seen; ++k) seen = written->At(k) == n;
                        if (!seen) written->Push(n);
                    }
                }
                bool pinnedMove = false;
                if (IsPinnedKind(inst)) {
                    bool extra = false;
                    const int32_t own = inst->srcCount;
                    for (int32_t i = 1; i <= own; ++i) {
                        const int32_t n = TbiNumber(inst, i);
                        if (n < 0) continue;
                        inst->AppendSource(placeholderOf(RK_TBI, n, b), compiler);
                        extra = true;
                    }
                    bool allFixed = inst->srcCount > 0;
                    for (int32_t i = 1; i <= inst->srcCount && allFixed; ++i) {
                        const IRInst* d = inst->SourceDef(i);
                        allFixed = d && d->TestFlag(IRF_PHYSICAL_DEST);
                    }
                    if (inst->WritesGpr() && !inst->TestFlag(IRF_FIXED_DEST) && inst->Kind() != OPK_UNDEFINED &&
                        !allFixed && !pending->IsEmpty()) {
                        // The lowest index register still pending from the previous group.
                        uint32_t lowest = 0;
                        for (uint32_t k = 1; k < pending->Count(); ++k) {
                            if (static_cast<int32_t>(pending->At(k)) < static_cast<int32_t>(pending->At(lowest))) lowest = k;
                        }
                        const int32_t n = static_cast<int32_t>(pending->At(lowest));
                        pending->RemoveAt(lowest);
                        inst->AppendSource(placeholderOf(RK_ORI, n, b), compiler);
                        extra = true;
                    }
                    if (extra && inst->Kind() == OPK_MOVE) {
                        inst->SetFlag(IRF_NO_COALESCE);
                        pinnedMove = true;
                    }
                }
                if (pinnedMove || (inst->Opcode() != OP_IR_PHI_NODE && !scIsPlainMove(inst) &&
                                   inst->Kind() != OPK_ENTRY && inst->Kind() != OPK_EXIT)) {
                    groupDoesWork = true;
                }
            }
            if (groupEnds && groupDoesWork) {
                clear(pending);
                for (uint32_t k = 0; k < written->Count(); ++k) pending->Push(written->At(k));
                clear(written);
                groupDoesWork = false;
            }
            inst = next;
        }
    }
}
