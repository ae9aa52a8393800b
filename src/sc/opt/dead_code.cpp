// Position-export cone marking, use recount from the roots and dead-code removal.
//
// Works on SSA form: roots are the flow graph's fixed-register list; a source is reached through
// its definition. Removal keeps the use counts the recount gave the instructions that stay, and
// never removes an instruction flagged 0x8 or 0x10.
#include "sc/cfg/alpha_trace.h"
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/vreg.h"

namespace {

// The same bit number as IRF_PROPAGATED_MARK in copy_propagation.cpp: when PropagateCopy drops a
// marked copy, the forwarded value inherits this mark, so the two constants have to change
// together.
constexpr uint32_t IRF_POSITION_CONE = 13;  // flag 0x2000
// HoistByFrequency tests this bit too, as IRF_HOIST_BLOCKED; an instruction carrying it is neither
// moved there nor swept here.
constexpr uint32_t IRF_NEVER_DEAD_A = 3;    // flag 0x8
// A mask applied straight to Block::flags, while the two constants above are bit numbers for
// TestFlag.
constexpr uint32_t BLOCK_FLAG_POSITION_CONE = 0x10000;

bool IsPositionExportKind(int32_t kind) { return kind == RK_EP || kind == RK_ES || kind == RK_CLD || kind == RK_CUD; }

// A colour export writing w: where the alpha trace starts.
bool IsAlphaExport(const IRInst* inst) {
    const int32_t k = inst->Kind();
    return (k == OPK_EXPORT || k == OPK_EXPORT_RING) && inst->DestKind() == RK_EC && inst->WritesW();
}

void Push(GrowArray* list, const void* p) { list->Push(reinterpret_cast<uintptr_t>(p)); }

// Sets the flag; true when it was clear.
bool Flag(IRInst* inst, uint32_t bit) {
    // True comes back once per instruction, so a caller that pushes on true queues it once and a
    // walk round a phi cycle ends.
    if (!inst || inst->TestFlag(bit)) return false;
    inst->SetFlag(bit);
    return true;
}

}  // namespace

// Seeds the worklist from the fixed-register roots and coneRootInstrs, then lets
// PropagateFlagThroughUses close over sources and control. Marks are not cleared first, and a
// fixed-register root that already has one is not queued again.
void CFG::MarkPositionExportCone() {
    Arena* arena = scIRContext(compiler)->IrPassArena();
    GrowArray* work = new (arena) GrowArray(arena, 16);
    for (uint32_t k = 0; k < fixedRegInstrs->Count(); ++k) {
        IRInst* root = fixedRegInstrs->PtrAt<IRInst>(k);
        if (!root->IsLive()) continue;
        if (IsPositionExportKind(root->DestKind())) {
            if (Flag(root, IRF_POSITION_CONE)) Push(work, root);
            continue;
        }
        if (root->DestKind() != RK_MEM) continue;
        // A chain of memory writes: each ring export's first source joins the cone.
        for (IRInst* cur = root; cur;) {
            if (cur->Opcode() == OP_EXPORT_RING && cur->InputChannelUsage(0) == 0) {
                IRInst* value = cur->SourceDef(1);
                if (Flag(value, IRF_POSITION_CONE)) Push(work, value);
            }
            IRInst* next = nullptr;
            // The link to the preceding memory write sits among the operands past the fixed
            // sources, hence the start at SourceCount() + 1.
            for (int32_t i = cur->SourceCount() + 1; i <= cur->srcCount && !next; ++i) {
                IRInst* def = cur->SourceDef(i);
                if (def && def->DestKind() == RK_MEM) next = def;
            }
            // A write whose chain operand is itself ends the walk.
            cur = next != cur ? next : nullptr;
        }
    }
    for (uint32_t k = 0; k < coneRootInstrs->Count(); ++k) {
        IRInst* inst = coneRootInstrs->PtrAt<IRInst>(k);
        if (!inst->IsLive()) continue;
        inst->SetFlag(IRF_POSITION_CONE);
        Push(work, inst);
    }
    GrowArray* blocks = new (arena) GrowArray(arena, 8);
    PropagateFlagThroughUses(work, IRF_POSITION_CONE, blocks, BLOCK_FLAG_POSITION_CONE);
}

// Alternates two worklists until both are empty: a block yields the instructions that control
// whether it runs, an instruction yields its sources and its block. Blocks are drained first. The
// result is always 0.
int32_t CFG::PropagateFlagThroughUses(GrowArray* insts, uint32_t flagBit, GrowArray* blocks, uint32_t blockFlag) {
    auto markBlock = [&](Block* b) {
        if (b->flags & blockFlag) return;
        b->flags |= blockFlag;
        Push(blocks, b);
    };
    for (;;) {
        while (insts->IsEmpty() || !blocks->IsEmpty()) {
            if (blocks->IsEmpty()) return 0;
            auto* q = reinterpret_cast<Block*>(scArrayPop(blocks));
            Block* h = q->EnclosingRegionHeader();
            if (!h) {
                Block* entry = q->enclosingEntry;
                const GrowArray* callers = entry && entry->IsSubrEntry() ? static_cast<SubrEntryBlock*>(entry)->callers : nullptr;
                for (uint32_t k = 0; callers && k < callers->Count(); ++k) markBlock(callers->PtrAt<Block>(k));
            } else if (h->IsIfHeader()) {
                // Outer regions need no loop here: once the condition is popped, its own block is
                // followed, which leads to the next enclosing header.
                IRInst* cond = static_cast<IfHeaderBlock*>(h)->condition;
                if (Flag(cond, flagBit)) Push(insts, cond);
            } else {
                auto* loop = static_cast<LoopHeaderBlock*>(h);
                if (Flag(loop->loopInst, flagBit)) Push(insts, loop->loopInst);
                // The exits decide how long the loop runs.
                if (Block* post = loop->postLoopFooter) {
                    for (int32_t k = 0; k < post->PredecessorCount(); ++k) {
                        if (post->Predecessor(k)->IsBreak()) markBlock(post->Predecessor(k));
                    }
                }
                if (Block* footer = loop->loopFooter) {
                    for (int32_t k = 0; k < footer->PredecessorCount(); ++k) {
                        if (footer->Predecessor(k)->IsContinue()) markBlock(footer->Predecessor(k));
                    }
                }
            }
        }
        auto* c = reinterpret_cast<IRInst*>(scArrayPop(insts));
        // Only the fixed sources are followed; operands beyond them, such as memory chain links,
        // do not spread the flag here.
        const int32_t n = c->SourceCount();
        for (int32_t i = 1; i <= n; ++i) {
            IRInst* def = c->SourceDef(i);
            if (Flag(def, flagBit)) Push(insts, def);
        }
        if (n < 1 || !c->block) continue;
        auto follow = [&](Block* b) {
            if (!b->IsAny() && !(b->flags & BLK_DOMINATES_EXIT)) markBlock(b);
        };
        if (c->Opcode() != OP_IR_PHI_NODE) {
            follow(c->block);
        } else {
            // Which value a phi takes depends on the edge control arrived by, so the predecessors
            // are followed instead of the phi's own block.
            for (int32_t k = 0; k < c->block->PredecessorCount(); ++k) follow(c->block->Predecessor(k));
        }
    }
}

bool CFG::RemoveDeadCode() {
    IRContext* ctx = scIRContext(compiler);
    const int32_t call = deadCodeCalls++;
    // Flagged roots first, in their order.
    const uint32_t roots = fixedRegInstrs->Count();
    GrowArray::Word* slot = fixedRegInstrs->Data();
    // Flagged roots must be walked first: a definition is expanded only on its first visit, so one
    // reached earlier from an unflagged root would get the mark without handing it to its sources.
    // With F and G flagged, a F b G becomes F a b G, then F G b a; unflagged roots may change
    // order.
    for (uint32_t i = 0; i < roots; ++i) {
        if (reinterpret_cast<IRInst*>(slot[i])->TestFlag(IRF_POSITION_CONE)) continue;
        uint32_t j = i + 1;
        while (j < roots && !reinterpret_cast<IRInst*>(slot[j])->TestFlag(IRF_POSITION_CONE)) ++j;
        if (j == roots) break;
        const GrowArray::Word t = slot[i];
        slot[i] = slot[j];
        slot[j] = t;
    }
    const int32_t mark = NewVisitStamp();
    // Old counts are not reset one by one; the uses below are added under the new epoch value.
    useEpoch += 5 * ctx->IrInstructionCount();
    Arena* arena = ctx->IrPassArena();
    GrowArray* stack = new (arena) GrowArray(arena, 32);
    for (uint32_t i = 0; i < roots; ++i) {
        auto* root = reinterpret_cast<IRInst*>(slot[i]);
        // A root that writes no channel keeps nothing alive. One already visited, as a source of
        // an earlier root, is skipped so that its operands are not counted twice.
        if (!root->IsLive() || root->Operand(0).select == SC_MASK_NONE || root->visitMark == mark) continue;
        root->visitMark = mark;
        Push(stack, root);
        while (!stack->IsEmpty()) {
            auto* user = reinterpret_cast<IRInst*>(scArrayPop(stack));
            // Runs to srcCount, not SourceCount(), so previous values and memory chain links stay
            // alive as well.
            for (int32_t s = 1; s <= user->srcCount; ++s) {
                IRInst* def = user->SourceDef(s);
                if (!def) continue;
                if (user->TestFlag(IRF_POSITION_CONE)) def->SetFlag(IRF_POSITION_CONE);
                // Counted before the visit test: a value read by both operands of one instruction
                // gets two uses but is expanded once.
                def->AddUse(useEpoch);
                if (def->visitMark == mark) continue;
                def->visitMark = mark;
                Push(stack, def);
            }
        }
    }
    // The sweep also notes whether a live colour export writing w stays, for the alpha trace.
    bool alphaExport = false;
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        for (IRInst* inst = b->FirstInst(); inst;) {
            IRInst* next = inst->NextInst();
            const bool marker = inst->Opcode() == OP_IR_ENTRY || inst->Opcode() == OP_IR_EXIT;
            // Liveness is reachability from the roots, not a use count, so phis that only read
            // each other are removed too.
            if (!marker && inst->IsLive() && inst->visitMark != mark && !inst->TestFlag(IRF_NEVER_DEAD_A) &&
                !inst->TestFlag(IRF_KEPT)) {
                const int32_t kind = inst->DestKind();
                // The recount never added the uses made by an unreached instruction, so taking
                // them off now would leave the surviving definitions short.
                inst->RemoveKeepUseCounts(compiler);
                // Removed RK_C and RK_ENC definitions are left out of the statistic; calls from
                // index 31 on share the last slot.
                if (kind != RK_C && kind != RK_ENC) ++deadCodeRemoved[call < 31 ? call : 31];
            } else if (inst->IsLive() && IsAlphaExport(inst)) {
                alphaExport = true;
            }
            inst = next;
        }
    }
    // Written both ways, so the flag describes this sweep and not an earlier one.
    if (alphaExport) {
        flags &= ~CFG_NO_ALPHA_EXPORT;
    } else {
        flags |= CFG_NO_ALPHA_EXPORT;
    }
    // True even when nothing was removed.
    return true;
}
