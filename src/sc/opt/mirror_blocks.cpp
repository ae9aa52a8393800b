// Gradient-sensitive instructions of pixel programs, placed where every pixel of a group runs them.
//
// HoistDerivativeFetches moves those of conditional code, with what they need of their own block,
// to the end of the program's first block. InsertMirrorBlocks sinks those of unconditional code that
// only one if side reads into that side, heads the side with an ANY block holding their address
// computation, and closes the other side of that region and of every enclosing one with a MIRROR
// block naming the ANY block. Both assume SSA form with dominators and BLK_DOMINATES_EXIT set;
// the mirror pass also the user lists. What they move stays live and keeps its uses.
#include "sc/opt/mirror_blocks.h"

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/cfg/cleanup_regions.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"

namespace {

constexpr uint32_t IRF_STAYS_PUT = 3;  // flag 0x8: kept where it stands
// Explicit-LOD fetches count as gradient-sensitive for sinking on targets with this flag.
constexpr uint32_t TARGET_LOD_FETCHES_IN_MIRRORS = 0x800000;

bool IsExplicitLodFetch(const IRInst* inst) {
    const int32_t op = inst->Opcode();
    return op == OP_FETCHTEXTURELOD || op == OP_SAMPLE_L || op == OP_Sample_l_ca;
}

bool IsGradientSensitive(const IRInst* inst) {
    return (inst->desc->Flags() & OPD_GRADIENT_SENSITIVE) != 0 && !IsExplicitLodFetch(inst);
}

bool InSubroutine(const Block* b) { return b->enclosingEntry && b->enclosingEntry->IsSubrEntry(); }

void Push(GrowArray* list, const void* p) { list->Push(reinterpret_cast<uintptr_t>(p)); }

// mid comes between parent and child in the dominator tree.
void InsertDomChild(Block* parent, Block* child, Block* mid) {
    for (uint32_t k = 0; k < parent->domChildren->Count(); ++k) {
        if (parent->domChildren->PtrAt<Block>(k) == child) *parent->domChildren->Slot(k) = reinterpret_cast<uintptr_t>(mid);
    }
    mid->AddDomChild(child);
}

// The block through which reader receives def: a phi's predecessor of the source, else its block.
template <class Visit>
void ForEachReadingBlock(IRInst* def, Visit visit) {
    if (!def->users) return;
    for (uint32_t k = 0; k < def->users->Count(); ++k) {
        IRInst* u = def->users->PtrAt<IRInst>(k);
        if (!u || !u->IsLive() || !u->block) continue;
        if (u->Opcode() != OP_IR_PHI_NODE) {
            if (!visit(u->block)) return;
            continue;
        }
        for (int32_t j = 1; j <= u->srcCount; ++j) {
            if (u->SourceDef(j) != def) continue;
            Block* p = u->block->Predecessor(j - 1);
            if (p && !visit(p)) return;
        }
    }
}

// A header's successor other than side, or null.
Block* OtherSide(IfHeaderBlock* h, Block* side) {
    for (int32_t i = 0; i < h->SuccessorCount(); ++i) {
        if (h->Successor(i) != side) return h->Successor(i);
    }
    return nullptr;
}

// The ANY block heading the side of h that starts with s, made when s is not one already.
AnyBlock* HeadSide(CFG* cfg, IfHeaderBlock* h, Block* s) {
    if (s->IsAny()) return static_cast<AnyBlock*>(s);
    AnyBlock* a = scNewBlock<AnyBlock>(cfg->compiler);
    a->regionDepth = s->regionDepth;
    a->enclosingEntry = s->enclosingEntry;
    a->idom = s->idom;
    if (a->idom) InsertDomChild(a->idom, s, a);
    s->idom = a;
    if (h->thenSide == s) h->thenSide = a;
    if (h->elseSide == s) h->elseSide = a;
    cfg->InsertBlockBefore(s, a);
    h->SplitEdgeWith(s, a);
    return a;
}

// Closes the side of h other than the one a heads with a MIRROR block of a, unless it has one.
void MirrorOtherSide(CFG* cfg, IfHeaderBlock* h, Block* side, AnyBlock* a) {
    Block* other = OtherSide(h, side);
    Block* footer = h->footer;
    if (!other || !footer) return;
    Block* u = h;  // an empty side: the edge from the header itself
    if (other != footer) {
        bool jump = false;
        u = scRegionExit(other, &jump);
        // A side leaving through a break or continue does not reach this footer.
        if (jump || !scHasEdge(u, footer)) return;
    }
    if (u->IsMirror() && static_cast<MirrorBlock*>(u)->any == a) return;
    MirrorBlock* m = scNewBlock<MirrorBlock>(cfg->compiler, a);
    m->regionDepth = u->regionDepth;
    m->enclosingEntry = u->enclosingEntry;
    m->idom = u;
    u->AddDomChild(m);
    cfg->InsertBlockAfter(u, m);
    u->SplitEdgeWith(footer, m);
    if (u == h) {
        if (h->thenSide == footer) h->thenSide = m;
        else if (h->elseSide == footer || !h->elseSide) h->elseSide = m;
    }
}

// The IF_HEADER of the nearest if region whose side holds b, found up the dominator tree (a
// region that closed before b is passed over at its footer), and in *side the header's successor
// that starts that side. Null outside if regions and at a loop.
IfHeaderBlock* EnclosingSide(Block* b, Block** side) {
    for (Block *child = b, *d = b->idom; d && d != child; child = d, d = d->idom) {
        if (d->IsLoopHeader()) return nullptr;
        if (!d->IsIfHeader()) continue;
        auto* h = static_cast<IfHeaderBlock*>(d);
        if (child != h->footer && h->IndexOfSuccessor(child) >= 0) {
            *side = child;
            return h;
        }
    }
    return nullptr;
}

// A store stays too: moved into the side it would write memory only when that side runs.
bool StaysOutside(const IRInst* d, const Block* entry) {
    return d->TestFlag(IRF_STAYS_PUT) || d->Opcode() == OP_IR_PHI_NODE || d->block == entry ||
           d->Opcode() == OP_IR_UNDEFINED || d->IsStoreKind();
}

void MoveAddressComputation(CFG* cfg, IRInst* e, AnyBlock* a, GrowArray* work) {
    work->Clear();
    if (e->srcCount < 1 || !e->SourceDef(1)) return;
    Push(work, e->SourceDef(1));
    for (uint32_t k = 0; k < work->Count(); ++k) {
        IRInst* d = work->PtrAt<IRInst>(k);
        if (!d || d->block == a) continue;
        bool stays = StaysOutside(d, cfg->entryBlock);
        bool readInFetchBlock = false;
        if (!stays && d->users) {
            for (uint32_t u = 0; u < d->users->Count(); ++u) {
                IRInst* r = d->users->PtrAt<IRInst>(u);
                if (!r || !r->IsLive()) continue;
                if (r->block == e->block) readInFetchBlock = true;
                else if (r->block != a) stays = true;
            }
        }
        if (stays) {
            if (d->WritesGpr()) a->AddToFirstList(d);
            continue;
        }
        // Every reader in the ANY block is there already: the start of the block comes before them.
        d->Unlink();
        a->Prepend(d);
        for (int32_t i = 1; i <= d->srcCount; ++i) {
            IRInst* s = d->SourceDef(i);
            if (!s) continue;
            Push(work, s);
            if (s->WritesGpr()) a->AddToFirstList(s);
        }
        a->RemoveFromFirstList(d);
        if (readInFetchBlock && d->WritesGpr()) a->AddToSecondList(d);
    }
}

// The start of A comes before every reader a move puts there, but not after what an earlier
// fetch's move placed: an instruction moved now may read those (a fetch whose coordinate an
// earlier fetch's address computation made). Puts each instruction of A after the definitions in
// A it reads, keeping the order where it already holds.
void OrderDefinitionsFirst(CFG* cfg, AnyBlock* a, GrowArray* list, GrowArray* stack) {
    const int32_t seen = cfg->NewVisitStamp();
    bool ordered = true;
    list->Clear();
    for (IRInst* i = a->FirstInst(); i; i = i == a->LastInst() ? nullptr : i->NextInst()) {
        for (int32_t k = 1; k <= i->srcCount; ++k) {
            const IRInst* s = i->SourceDef(k);
            if (s && s->block == a && s->visitMark != seen) ordered = false;
        }
        i->visitMark = seen;
        Push(list, i);
    }
    if (ordered) return;
    // Depth first over the sources in A: each instruction goes to the end once its sources have.
    const int32_t placed = cfg->NewVisitStamp();
    for (uint32_t n = 0; n < list->Count(); ++n) {
        stack->Clear();
        Push(stack, list->PtrAt<IRInst>(n));
        while (!stack->IsEmpty()) {
            IRInst* u = stack->PtrAt<IRInst>(stack->Count() - 1);
            if (u->visitMark == placed) {
                scArrayPop(stack);
                continue;
            }
            IRInst* pending = nullptr;
            for (int32_t k = 1; k <= u->srcCount && !pending; ++k) {
                IRInst* s = u->SourceDef(k);
                if (s && s->block == a && s->visitMark != placed) pending = s;
            }
            if (pending) {
                Push(stack, pending);
                continue;
            }
            scArrayPop(stack);
            u->visitMark = placed;
            u->Unlink();
            a->Append(u);
        }
    }
}

}  // namespace

bool scInsideIfRegion(Block* b, Block* stop) {
    if (b->regionDepth > 0) return false;
    for (Block* d = b->idom; d && d != stop;) {
        if (d->regionDepth > 0) return false;
        if (d->IsIfHeader()) return true;
        if (d->IsIfFooter()) {
            // The closed region is stepped over from its header's predecessor on.
            IfHeaderBlock* h = static_cast<IfFooterBlock*>(d)->header;
            d = h ? h->Predecessor(0) : nullptr;
            continue;
        }
        if (d == d->idom) break;
        d = d->idom;
    }
    return false;
}

Block* scFetchSinkBlock(IRInst* inst, CFG* cfg) {
    Block* sink = nullptr;
    bool unconditional = false;
    ForEachReadingBlock(inst, [&](Block* b) {
        if (b->flags & BLK_DOMINATES_EXIT) {
            unconditional = true;
            return false;
        }
        if (b->IsIfHeader()) b = b->Predecessor(0);
        if (!b) return true;
        sink = sink ? scCommonDominator(sink, b) : b;
        return true;
    });
    if (unconditional || !sink) return nullptr;
    if (sink->HasManySuccessors()) {
        sink = sink->Predecessor(0);
        if (!sink || sink == inst->block) return nullptr;
    }
    return scInsideIfRegion(sink, cfg->entryBlock) ? sink : nullptr;
}

void CFG::HoistDerivativeFetches() {
    const int32_t base = visitStamp;
    const int32_t moved = NewVisitStamp();
    Block* top = entryBlock->Successor(0);
    if (!top) return;
    Arena* arena = scIRContext(compiler)->IrPassArena();
    GrowArray* list = new (arena) GrowArray(arena, 2);
    GrowArray* stack = new (arena) GrowArray(arena, 2);
    GrowArray* progress = new (arena) GrowArray(arena, 2);
    // A source defined where the top block is reached from is there already.
    auto available = [&](const Block* b) { return b == entryBlock || b == top; };
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        if ((b->flags & BLK_DOMINATES_EXIT) || InSubroutine(b) || b == top) continue;
        for (IRInst* f = b->FirstInst(); f && f != b->exitMarker;) {
            IRInst* next = f->NextInst();
            if (!f->IsLive() || !IsGradientSensitive(f)) {
                f = next;
                continue;
            }
            bool keepF = false;
            if (b->regionDepth > 0 && f->users) {
                for (uint32_t k = 0; k < f->users->Count() && !keepF; ++k) {
                    keepF = f->users->PtrAt<IRInst>(k)->Opcode() == OP_IR_PHI_NODE;
                }
            }
            list->Clear();
            Push(stack, f);
            progress->Push(0);
            bool aborted = false;
            while (!stack->IsEmpty() && !aborted) {
                IRInst* u = stack->PtrAt<IRInst>(stack->Count() - 1);
                uint32_t& at = *scArrayBack(progress);
                const int32_t n = u->srcCount;  // the previous value, when there is one, among them
                IRInst* pushed = nullptr;
                while (static_cast<int32_t>(at) < n && !pushed && !aborted) {
                    const int32_t i = static_cast<int32_t>(++at);
                    IRInst* s = u->SourceDef(i);
                    if (!s || available(s->block)) continue;
                    // A phi or a store cannot leave its block: the chain stays where it is.
                    if (s->block != b || s->Opcode() == OP_IR_PHI_NODE || s->IsStoreKind()) aborted = true;
                    else if (s->visitMark != moved) pushed = s;
                }
                if (aborted) break;
                if (pushed) {
                    Push(stack, pushed);
                    progress->Push(0);
                    continue;
                }
                if (!(u == f && keepF)) {
                    u->visitMark = moved;
                    Push(list, u);
                }
                scArrayPop(stack);
                scArrayPop(progress);
            }
            stack->Clear();
            progress->Clear();
            if (aborted) {
                for (uint32_t k = 0; k < list->Count(); ++k) list->PtrAt<IRInst>(k)->visitMark = base;
                list->Clear();
            }
            for (uint32_t k = 0; k < list->Count(); ++k) {
                IRInst* m = list->PtrAt<IRInst>(k);
                if (m == next) next = m->NextInst();
                m->Unlink();
                top->Append(m);
            }
            f = next;
        }
    }
    for (GrowArray* a : {list, stack, progress}) a->ReleaseData();
}

void CFG::InsertMirrorBlocks() {
    if (!KeepsUserLists()) return;
    Arena* arena = scIRContext(compiler)->IrPassArena();
    GrowArray* fetches = new (arena) GrowArray(arena, 2);
    const bool lodFetches = (scIRContext(compiler)->IrTargetFlags() & TARGET_LOD_FETCHES_IN_MIRRORS) != 0;
    auto sensitive = [&](const IRInst* e) {
        return (e->desc->Flags() & OPD_GRADIENT_SENSITIVE) != 0 || (lodFetches && IsExplicitLodFetch(e));
    };
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        if (b == entryBlock || !scInsideIfRegion(b, entryBlock)) continue;
        for (IRInst* inst = b->FirstInst(); inst && inst != b->exitMarker; inst = inst->NextInst()) {
            if (!inst->IsLive()) continue;
            for (int32_t i = 1; i <= inst->srcCount; ++i) {
                IRInst* e = inst->SourceDef(i);
                if (!e || !e->block || !sensitive(e)) continue;
                Block* home = e->block;
                if (home->regionDepth > 0 || !(home->flags & BLK_DOMINATES_EXIT)) continue;
                Block* h = scFetchSinkBlock(e, this);
                if (!h || h == home) continue;
                Block* up = h->idom;
                while (up && !up->IsIfHeader() && !(up->flags & BLK_DOMINATES_EXIT)) up = up->idom;
                if (up && (up->flags & BLK_FLATTEN_CANDIDATE)) continue;
                e->Unlink();
                h->InsertAfterPhis(e);
                Push(fetches, e);
            }
        }
    }
    // The ANY block of each fetch, index for index.
    GrowArray* heads = new (arena) GrowArray(arena, fetches->Count() + 1);
    for (uint32_t k = 0; k < fetches->Count(); ++k) {
        IRInst* e = fetches->PtrAt<IRInst>(k);
        Block* side = nullptr;
        IfHeaderBlock* h = EnclosingSide(e->block, &side);
        AnyBlock* a = nullptr;
        if (h) {
            a = HeadSide(this, h, side);
            for (side = a; h; h = EnclosingSide(h, &side)) MirrorOtherSide(this, h, side, a);
        }
        Push(heads, a);
    }
    GrowArray* work = new (arena) GrowArray(arena, 2);
    GrowArray* order = new (arena) GrowArray(arena, 2);
    for (uint32_t k = 0; k < fetches->Count(); ++k) {
        if (AnyBlock* a = heads->PtrAt<AnyBlock>(k)) {
            MoveAddressComputation(this, fetches->PtrAt<IRInst>(k), a, work);
            OrderDefinitionsFirst(this, a, work, order);
        }
    }
    for (GrowArray* a : {fetches, heads, work, order}) a->ReleaseData();
    InvalidateBlockOrders();
}
