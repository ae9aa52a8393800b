// Unrolling of loops that run: the body stands n times in line, each copy after the one before.
//
// In SSA form each copy reads the previous copy's values (through the loop's phi nodes) and the
// first pass reads the values entering the loop; before SSA the copies only bind their registers.
// Reads of the loop counter take each copy's counter value; bodies with other counter-relative
// operands are not copied. The caller has checked the limits and removes the loop's header and
// footers afterwards.
#include "sc/cfg/loop_unroll.h"

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/support/grow_array.h"
#include "sc/support/hash_table.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"

namespace {

int CompareAddress(const void* a, const void* b) { return a < b ? -1 : a > b ? 1 : 0; }
uint32_t HashAddress(const void* a) {
    return static_cast<uint32_t>(static_cast<int32_t>(reinterpret_cast<uintptr_t>(a)) % 100019);
}

constexpr int32_t kKindTRI = 76;  // the loop-counted store index

bool IsPhiOf(const IRInst* i, const Block* b) { return i && i->Opcode() == OP_IR_PHI_NODE && i->block == b; }

bool CounterRelative(const IRInst* i, int32_t k) { return scIndexVariantIs1(i->OperandIndexingCode(k)); }

// Some operand is addressed relative to the loop counter.
bool AnyOperandFlagged(const IRInst* i) {
    if (i->Opcode() == OP_IR_LOOP_START) return false;
    for (int32_t k = 0; k <= i->srcCount; ++k) {
        if (CounterRelative(i, k)) return true;
    }
    return false;
}

// Only reads of the counter itself (LOOP, TRI) take the counter value; other counter-relative
// forms keep their loop.
bool RewritableCounterUse(const IRInst* i) {
    for (int32_t k = 0; k <= i->srcCount; ++k) {
        if (!CounterRelative(i, k)) continue;
        if (k == 0) return false;
        const IRInst* d = i->SourceDef(k);
        const int32_t kind = d ? d->DestKind() : i->Operand(k).kind;
        if (kind != RK_LOOP && kind != kKindTRI) return false;
    }
    return true;
}

// Each read of the counter becomes the integer literal of its offset plus the counter value a.
// counted: the read's use of the counter was counted and is given back.
void RewriteCounterRelative(IRInst* i, int32_t a, CFG* cfg, bool counted) {
    for (int32_t k = 1; k <= i->srcCount; ++k) {
        if (!CounterRelative(i, k)) continue;
        IRInst* d = i->SourceDef(k);
        const uint32_t b = static_cast<uint32_t>((d ? d->indexBase : 0) + a);
        if (counted && d && cfg->IsSsa() && !cfg->KeepsUserLists()) --d->useCount;
        i->SetSourceIntLiteral(cfg, k, b, b, b, b);
    }
}

}  // namespace

void scRepointSource(IRInst* i, int32_t k, IRInst* def, CFG* cfg) {
    if (cfg->KeepsUserLists()) {
        // The tracked setters release the old use themselves.
        if (i->TestFlag(IRF_PREVIOUS_VALUE) && k == i->srcCount) i->SetPreviousValue(def, true, cfg->compiler);
        else i->SetSourceDef(k, def, true, cfg->compiler);
        return;
    }
    if (IRInst* old = i->SourceDef(k)) --old->useCount;
    i->StoreSourceDef(k, def, cfg->compiler);
    if (def) def->AddUse(cfg->useEpoch);
}

void scAttachCopySource(IRInst* i, int32_t k, IRInst* def, CFG* cfg) {
    const bool previous = i->TestFlag(IRF_PREVIOUS_VALUE) && k == i->srcCount;
    i->StoreSourceDef(k, nullptr, cfg->compiler);
    if (cfg->KeepsUserLists()) {
        if (previous) i->SetPreviousValue(def, true, cfg->compiler);
        else i->SetSourceDef(k, def, true, cfg->compiler);
        return;
    }
    i->StoreSourceDef(k, def, cfg->compiler);
    if (def) def->AddUse(cfg->useEpoch);
}

bool scBodyCanBeCopied(const Block* first, const Block* last) {
    for (const Block* b = first;; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
            if (i->IsLive() && AnyOperandFlagged(i) && !RewritableCounterUse(i)) return false;
        }
        if (b == last) return true;
    }
}

Block* scCopyLoopBody(CFG* cfg, LoopHeaderBlock* h, int32_t n, Block* e, Block* x) {
    Compiler* compiler = cfg->compiler;
    Arena* arena = scIRContext(compiler)->IrPassArena();
    const bool ssa = cfg->IsSsa();
    Block* first = h->Successor(0);
    Block* last = h->loopFooter->Predecessor(0);
    auto* enclosing = static_cast<LoopHeaderBlock*>(h->object);

    // Number the body and count its instructions.
    int32_t blocks = 0, size = 0;
    for (Block* b = first;; b = CFG::NextBlock(b)) {
        b->passWordA = blocks++;
        --b->regionDepth;
        if (b->IsLoopHeader() && static_cast<LoopHeaderBlock*>(b)->object == h) static_cast<LoopHeaderBlock*>(b)->object = enclosing;
        size += b->CountInstructions();
        if (b == last) break;
    }
    auto* previous = new (arena) HashTable(arena, CompareAddress, HashAddress, static_cast<uint32_t>(size));
    auto* current = new (arena) HashTable(arena, CompareAddress, HashAddress, static_cast<uint32_t>(size));
    auto* copies = new (arena) GrowArray(arena, static_cast<uint32_t>(blocks));
    for (Block* b = first;; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
            if (i->IsLive()) previous->InsertPair(i, i);
        }
        if (b == last) break;
    }
    auto copyOf = [&](Block* b) -> Block* {
        if (!b || b->passWordA < 0 || b->passWordA >= blocks) return b;
        return copies->PtrAt<Block>(static_cast<uint32_t>(b->passWordA));
    };
    auto inBody = [&](const Block* b) {
        for (const Block* c = first;; c = CFG::NextBlock(c)) {
            if (c == b) return true;
            if (c == last) return false;
        }
    };

    Block* u = last;
    int32_t v = h->InitValue();
    for (int32_t pass = 1; pass < n; ++pass) {
        v += h->StepValue();
        copies->ReleaseData();
        Block* at = u;
        for (Block* b = first;; b = CFG::NextBlock(b)) {
            Block* a = scCloneBlockForCopy(b, compiler);
            copies->Push(reinterpret_cast<uintptr_t>(a));
            for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
                if (!i->IsLive()) continue;
                IRInst* c = i->Clone(compiler);
                current->InsertPair(i, c);
                if (c->IsOutputIndexProjection()) {
                    auto* before = static_cast<IRInst*>(previous->FindValue(i));
                    c->SetPreviousValue(before ? before : i, false, compiler);
                }
                if (ssa && !c->TestFlag(IRF_FIXED_DEST) && c->Kind() != OPK_UNDEFINED &&
                    !c->TestFlag(IRF_PHYSICAL_DEST) && c->destCount)
                    c->SetOperandRegNumber(0, c->id, c->DestKind());
                if (!ssa && !h->repFlag && AnyOperandFlagged(c)) RewriteCounterRelative(c, v, cfg, false);
                if (c->TestFlag(IRF_KEPT)) cfg->AddFixedRegInstr(c);
                if (b->IsIfHeader() && static_cast<IfHeaderBlock*>(b)->condition == i)
                    static_cast<IfHeaderBlock*>(a)->condition = c;
                if (b->IsLoopHeader() && static_cast<LoopHeaderBlock*>(b)->loopInst == i)
                    static_cast<LoopHeaderBlock*>(a)->loopInst = c;
                if (ssa) a->Append(c);
                else cfg->AppendToBlock(c, a);
            }
            cfg->InsertBlockAfter(at, a);
            at = a;
            if (b == last) break;
        }
        // Edges inside the copy, and from the previous pass into it.
        for (Block* b = first; b != last;) {
            b = CFG::NextBlock(b);
            for (int32_t k = 0, m = b->PredecessorCount(); k < m; ++k) {
                Block* pred = b->Predecessor(k);
                if (inBody(pred)) scLinkBlocks(copyOf(pred), copyOf(b));
            }
        }
        Block* a0 = copyOf(first);
        scLinkBlocks(u, a0);
        for (Block* b = first;; b = CFG::NextBlock(b)) {
            Block* a = copyOf(b);
            if (ssa) a->idom = b == first ? u : (b->idom == h ? u : copyOf(b->idom));
            scCopyRegionLinks(a, b, copyOf);
            if (b == last) break;
        }
        // SSA: each copy reads this pass's copies, or through the head's phis the previous pass's.
        if (ssa) {
            for (Block* b = first;; b = CFG::NextBlock(b)) {
                Block* a = copyOf(b);
                for (IRInst* c = a->FirstInst(); c && c != a->exitMarker; c = c->NextInst()) {
                    const bool keepsProjectionChain = c->Opcode() == OP_IR_PROJECTION && c->TestFlag(IRF_PREVIOUS_VALUE);
                    for (int32_t k = 1; k <= c->srcCount; ++k) {
                        if (keepsProjectionChain && k == c->srcCount) continue;
                        IRInst* d = c->SourceDef(k);
                        IRInst* to = d ? static_cast<IRInst*>(current->FindValue(d)) : nullptr;
                        if (!to && IsPhiOf(d, h)) {
                            IRInst* back = d->SourceDef(2);
                            for (int32_t guard = 0; IsPhiOf(back, h) && guard < 64; ++guard) back = back->SourceDef(2);
                            to = back ? static_cast<IRInst*>(previous->FindValue(back)) : nullptr;
                            if (!to) to = back;
                        }
                        scAttachCopySource(c, k, to ? to : d, cfg);
                    }
                    if (!h->repFlag && AnyOperandFlagged(c)) RewriteCounterRelative(c, v, cfg, true);
                }
                if (b == last) break;
            }
        }
        previous->ClearPairs();
        HashTable* swap = previous;
        previous = current;
        current = swap;
        u = at;
    }

    // The first pass reads what enters the loop and the initial counter value.
    first->idom = e;
    for (Block* b = first;; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
            if (!i->IsLive()) continue;
            if (ssa) {
                for (int32_t k = 1; k <= i->srcCount; ++k) {
                    IRInst* d = i->SourceDef(k);
                    if (IsPhiOf(d, h)) scRepointSource(i, k, d->SourceDef(1), cfg);
                }
            }
            if (!h->repFlag && AnyOperandFlagged(i)) {
                RewriteCounterRelative(i, h->InitValue(), cfg, true);
                if (!ssa) cfg->AttachRegisters(i);
            }
        }
        if (b == last) break;
    }
    // E -> B0 ... U -> X; X follows U in the list.
    Block* f = h->loopFooter;
    Block* p = h->postLoopFooter;
    e->ReplaceSuccessorEntry(h, first);
    first->ReplacePredecessorEntry(h, e);
    scUnlinkBlocks(last, f);
    scUnlinkBlocks(p, x);
    scLinkBlocks(u, x);
    if (CFG::NextBlock(u) != x) {
        x->prev->next = x->next;
        x->next->prev = x->prev;
        cfg->InsertBlockAfter(u, x);
    }
    x->idom = u;

    // Writes through an output index keep their order: each reads the one before.
    IRInst* lastOri = nullptr;
    for (Block* b = first; b && b != x; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
            if (!i->IsLive() || i->DestKind() != RK_ORI) continue;
            if (lastOri) {
                const int32_t at = i->AppendSource(lastOri, compiler);
                if (at > 0) lastOri->AddUse(cfg->useEpoch);
            }
            lastOri = i;
        }
    }

    // Values of the loop read after it: the head's phis give the last pass's back-edge value, the
    // exit's phis what reaches them.
    if (ssa) {
        for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
            for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
                if (IsPhiOf(i, h) || IsPhiOf(i, p)) continue;
                for (int32_t k = 1; k <= i->srcCount; ++k) {
                    IRInst* d = i->SourceDef(k);
                    IRInst* to = d;
                    for (int32_t guard = 0; guard < 64 && (IsPhiOf(to, h) || IsPhiOf(to, p)); ++guard) {
                        if (IsPhiOf(to, p)) {
                            to = to->SourceDef(1);
                            continue;
                        }
                        IRInst* back = to->SourceDef(2);
                        auto* copy = back ? static_cast<IRInst*>(previous->FindValue(back)) : nullptr;
                        to = copy ? copy : back;
                        break;
                    }
                    if (to != d) scRepointSource(i, k, to, cfg);
                }
            }
        }
    }
    for (Block* b = first;; b = CFG::NextBlock(b)) {
        b->passWordA = -1;
        if (b == u) break;
    }
    return u;
}
