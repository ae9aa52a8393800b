// SSA destruction: the phis' incoming values become MOV_V copies at the ends of the edges.
//
// Input: SSA form after scheduling, each phi's result named by a register number. The copies of
// one edge are a parallel copy, ordered so that no register is overwritten while a pending copy
// still reads it; a cycle is broken through one new temporary. The phis stay as markers of their
// register. Output: CFG_PHIS cleared, CFG_PHIS_REPLACED set.
#include <cstdio>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/vreg.h"
#include "sc/opt/simplify_support.h"
#include "sc/target/issue_groups.h"
#include "sc/target/sched_model.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t IRF_PHI_COPY = 30;  // flag 0x40000000
constexpr uint32_t kMaxIndexedValues = 0x10000;  // pending entries hold 16-bit indices
constexpr uint32_t kTargetGroupsPartialCopies = 0x20000000;  // target flag: disjoint copies issue together

bool IsPhi(const IRInst* inst) { return inst->Opcode() == OP_IR_PHI_NODE; }

// The work of one edge: the values taking part by dense index, the copies still to emit and where
// each value can be read now.
class EdgeCopies {
public:
    EdgeCopies(CFG* cfg, Arena* arena)
        : cfg_(cfg),
          values_(new (arena) GrowArray(arena, 8)),
          location_(new (arena) GrowArray(arena, 8)),
          isSource_(new (arena) GrowArray(arena, 8)),
          pending_(new (arena) GrowArray(arena, 8)),
          ready_(new (arena) GrowArray(arena, 8)),
          released_(new (arena) GrowArray(arena, 8)) {}

    // Copies of the edge leaving s; false when the edge has more values than an index can hold.
    bool Run(Block* s);
    int32_t addedTemps = 0;

private:
    // The value's dense index, given on first sight; -1 when the table is full.
    int32_t IndexOf(IRInst* inst);
    IRInst* ValueAt(int32_t index) const { return values_->PtrAt<IRInst>(static_cast<uint32_t>(index)); }
    int32_t Location(int32_t index) const { return static_cast<int32_t>(location_->At(static_cast<uint32_t>(index))); }
    void SetLocation(int32_t index, int32_t at) { *location_->Slot(static_cast<uint32_t>(index)) = static_cast<uint32_t>(at); }
    // Emits one copy into the edge's block; answers the copy.
    IRInst* Emit(int32_t number, uint32_t mask, bool physical, IRInst* source);
    void Place(IRInst* copy, Block* block);
    // Some copy not emitted yet reads index s where it stands.
    bool ReadInPlace(int32_t s) const;
    static void Clear(GrowArray* a) {
        a->Clear();
    }

    CFG* cfg_;
    Block* source_ = nullptr;
    GrowArray* values_;
    GrowArray* location_;
    GrowArray* isSource_;
    GrowArray* pending_;
    GrowArray* ready_;
    GrowArray* released_;
};

int32_t EdgeCopies::IndexOf(IRInst* inst) {
    const int32_t epoch = cfg_->visitStamp;
    if (inst->visitMark > epoch && inst->visitMark <= epoch + static_cast<int32_t>(values_->Count())) {
        return inst->visitMark - epoch - 1;
    }
    if (values_->Count() >= kMaxIndexedValues) return -1;
    const auto index = static_cast<int32_t>(values_->Count());
    values_->Push(reinterpret_cast<uintptr_t>(inst));
    inst->visitMark = epoch + index + 1;
    SetLocation(index, index);
    *isSource_->Slot(static_cast<uint32_t>(index)) = 0;
    return index;
}

bool EdgeCopies::ReadInPlace(int32_t s) const {
    if (Location(s) != s) return false;  // its readers read the copy now
    const GrowArray* lists[3] = {pending_, ready_, released_};
    for (const GrowArray* list : lists) {
        for (uint32_t k = 0; k < list->Count(); ++k) {
            if (static_cast<int32_t>(list->At(k) >> 16) == s) return true;
        }
    }
    return false;
}

// Every live instruction of before's issue group is a phi copy of copy's source writing channels
// copy leaves alone.
bool GroupTakesCopy(IRInst* before, const IRInst* copy) {
    for (IRInst* i = scGroupHead(before); i; i = i->NextInst()) {
        if (i->IsLive()) {
            if (!i->TestFlag(IRF_PHI_COPY) || i->SourceDef(1) != copy->SourceDef(1)) return false;
            for (int32_t c = 0; c < 4; ++c) {
                if (i->WritesChannel(c) && copy->WritesChannel(c)) return false;
            }
        }
        if (i == before) return true;
    }
    return false;
}

void EdgeCopies::Place(IRInst* copy, Block* block) {
    IRInst* before = block->LastInst();
    IRContext* ctx = scIRContext(cfg_->compiler);
    const uint32_t mask = copy->Operand(0).select;
    if (before && mask != SC_MASK_ALL) {
        if (ctx->IrIsOptionOn(59)) {
            // A w-only copy issues with the copy before it when that one leaves w alone.
            if (mask == SC_MASK_W && before->TestFlag(IRF_PHI_COPY) && !before->WritesW()) before->SetFlag(IRF_JOINED);
        } else if ((ctx->IrTargetFlags() & kTargetGroupsPartialCopies) && GroupTakesCopy(before, copy)) {
            before->SetFlag(IRF_JOINED);
        }
    }
    block->Append(copy);
}

IRInst* EdgeCopies::Emit(int32_t number, uint32_t mask, bool physical, IRInst* source) {
    Compiler* compiler = cfg_->compiler;
    auto make = [&]() {
        IRInst* copy = IRInst::New(OP_MOV_V, compiler);
        copy->SetOperandRegNumber(0, number, RK_R);
        copy->destCount = 1;
        copy->SetSourceDef(1, nullptr, false, compiler);
        scRepointSource(copy, 1, source, compiler);
        copy->Operand(1).number = source->Operand(0).number;
        copy->Operand(1).kind = source->Operand(0).kind;
        copy->srcCount = 1;
        if (physical) copy->SetFlag(IRF_PHYSICAL_DEST);
        // A copy of a memory access starts a new issue group.
        Target* target = scIRContext(compiler)->IrTarget();
        if (target && target->schedPolicy && target->schedPolicy->IsMemoryAccess(source)) {
            copy->SetFlag(IRF_GROUP_START);
        }
        copy->SetFlag(IRF_PHI_COPY);
        copy->Operand(0).select = mask;
        if (mask != SC_MASK_ALL) {
            for (uint32_t c = 0; c < 4; ++c) {
                if (scByte(mask, c) != 0) copy->SetSwizzleByte(1, static_cast<int32_t>(c), 4);
            }
        }
        return copy;
    };
    Block* first = source_->Predecessor(0);
    Block* next = source_->Successor(0);
    IRInst* copy = make();
    if (first && first->IsLoopHeader() && next && next->IsPostLoopFooter()) {
        Place(copy, first->Predecessor(0));
        if (first->PredecessorCount() >= 2) Place(make(), first->Predecessor(1));
    } else if (source_->IsBreak() && first) {
        Place(copy, first);
    } else {
        Place(copy, source_);
    }
    return copy;
}

bool EdgeCopies::Run(Block* s) {
    Clear(values_);
    Clear(location_);
    Clear(isSource_);
    Clear(pending_);
    Clear(ready_);
    Clear(released_);
    source_ = s;
    if (s->IsExit() || s->IsSubrExit()) return true;
    Block* t = nullptr;
    int32_t p;
    if (s->IsCallBlock()) {
        auto* entry = static_cast<SubrEntryBlock*>(static_cast<CallBlock*>(s)->subroutine);
        t = entry;
        p = -1;
        for (uint32_t k = 0; entry && entry->callers && k < entry->callers->Count(); ++k) {
            if (entry->callers->PtrAt<Block>(k) == s) p = static_cast<int32_t>(k);
        }
        if (p < 0) return true;
    } else {
        // A join takes copies on each edge; so does a block left with one predecessor whose phis
        // were not folded away (a loop header whose back edge went with a dead branch).
        for (int32_t k = 0; k < s->SuccessorCount(); ++k) {
            Block* succ = s->Successor(k);
            const IRInst* head = succ->FirstInst();
            if (succ->PredecessorCount() > 1 || (head && IsPhi(head))) t = succ;
        }
        if (!t) return true;
        p = t->IndexOfPredecessor(s);
    }
    for (IRInst* phi = t->FirstInst(); phi && IsPhi(phi); phi = phi->NextInst()) {
        if (!phi->IsLive() || p + 1 > phi->srcCount) continue;
        IRInst* v = phi->SourceDef(p + 1);
        if (!v) continue;
        const bool definesRegister = v->destCount > 0 && scRegKindIsGpr(v->DestKind()) &&
                                     !v->TestFlag(IRF_FIXED_DEST) && v->Opcode() != OP_IR_UNDEFINED;
        if (definesRegister) {
            if (v == phi) continue;  // the value passes through unchanged
        } else if (v->DestKind() == RK_MEM || v->Kind() != OPK_MIX) {
            continue;
        }
        const int32_t d = IndexOf(phi), si = IndexOf(v);
        if (d < 0 || si < 0) return false;
        pending_->Push(static_cast<uint32_t>(d) | static_cast<uint32_t>(si) << 16);
        *isSource_->Slot(static_cast<uint32_t>(si)) = 1;
    }
    for (uint32_t k = pending_->Count(); k-- > 0;) {
        const uint32_t entry = pending_->At(k);
        if (isSource_->At(entry & 0xFFFF)) continue;
        ready_->Push(entry);
        pending_->RemoveAt(k);
    }
    while (!ready_->IsEmpty() || !pending_->IsEmpty()) {
        if (ready_->IsEmpty()) {
            // Only cycles remain: the last pending destination's value moves to a new temporary.
            const uint32_t entry = scArrayPop(pending_);
            const auto d = static_cast<int32_t>(entry & 0xFFFF);
            IRInst* temp = Emit(scIRContext(cfg_->compiler)->IrNextTempNumber(), SC_MASK_ALL, false, ValueAt(Location(d)));
            const int32_t ti = IndexOf(temp);
            if (ti < 0) return false;
            SetLocation(d, ti);
            ready_->Push(entry);
            ++addedTemps;
        }
        while (!ready_->IsEmpty()) {
            const uint32_t entry = scArrayPop(ready_);
            const auto d = static_cast<int32_t>(entry & 0xFFFF);
            const auto si = static_cast<int32_t>(entry >> 16);
            IRInst* phi = ValueAt(d);
            const uint32_t mask = phi->Operand(0).select;
            Emit(phi->Operand(0).number, mask, phi->TestFlag(IRF_PHYSICAL_DEST), ValueAt(Location(si)));
            if (mask == SC_MASK_ALL) SetLocation(si, d);
            // The copy that overwrites si may go once nothing still reads si where it stands.
            if (!ReadInPlace(si)) {
                for (uint32_t k = pending_->Count(); k-- > 0;) {
                    if (static_cast<int32_t>(pending_->At(k) & 0xFFFF) != si) continue;
                    released_->Push(pending_->At(k));
                    pending_->RemoveAt(k);
                    break;
                }
            }
            if (ready_->IsEmpty()) {
                for (uint32_t k = 0; k < released_->Count(); ++k) ready_->Push(released_->At(k));
                Clear(released_);
            }
        }
    }
    cfg_->visitStamp += static_cast<int32_t>(values_->Count());
    return true;
}

}  // namespace

bool CFG::PhiReplace() {
    IRContext* ctx = scIRContext(compiler);
    phiReplaceIdBase = ctx->IrInstructionCount();
    ComputeDominators();
    // Other passes keep numbers of their own in the visit marks (the scheduler its node indices),
    // so the edges number their values from above every mark there is.
    int32_t highest = visitStamp;
    for (Block* b = FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) highest = i->visitMark > highest ? i->visitMark : highest;
    }
    visitStamp = highest + 1;
    // Copies go on the edges into blocks that start with phis, and every such block is reached:
    // without one there is no copy to make, nor the walk's lists to make for it. The dominator
    // tree holds every reached block, so the walk would have counted them all (up to the list's
    // length).
    Block* const* reached = depthFirstOrder;  // published by ComputeDominators
    bool anyPhi = false;
    for (int32_t k = 1; k <= orderCount && !anyPhi; ++k) {
        const IRInst* head = reached[k]->FirstInst();
        anyPhi = head && IsPhi(head);
    }
    if (!anyPhi) {
        domTreeOrderCount = orderCount < BlockCount() ? orderCount : BlockCount();
        flags &= ~CFG_PHIS;
        flags |= CFG_PHIS_REPLACED;
        return true;
    }
    Block** order = DomTreeOrder();
    const int32_t count = domTreeOrderCount;
    EdgeCopies work(this, ctx->IrPassArena());
    for (int32_t i = 1; i <= count; ++i) {
        if (!work.Run(order[i])) return false;
    }
    phiReplaceTempCount += work.addedTemps;
    if (work.addedTemps > 0) {
        char text[80];
        std::snprintf(text, sizeof text, "SSA : Phi Replace -> %d added temps to break cycles\n", work.addedTemps);
        (void)text;  // the compiler's debug sink is empty
    }
    flags &= ~CFG_PHIS;
    flags |= CFG_PHIS_REPLACED;
    return true;
}
