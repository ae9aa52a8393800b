// Set-up steps of the unified unit at the flow-graph build's phases (target slot 7): fetch grouping
// of vertex shaders, the merge of a pixel shader's depth-like exports, and in every phase the scan of
// global-memory accesses that orders a shader's stores before its end on the chips that can reorder
// them.
//
// Runs on the translated program before SSA: instructions name registers, and the steps place new
// instructions with their registers attached.
#include <cassert>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/cfg_append.h"
#include "sc/cfg/cleanup_regions.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/sc_client.h"
#include "sc/target/unit_targets.h"

namespace {

constexpr int32_t kKindG = 79, kKindF_T = 85;
constexpr uint32_t kOptionGroupVertexFetches = 57;
constexpr uint32_t kOptionOrderKills = 138;
constexpr uint32_t kFlagEmitInIf = 0x200000, kFlagEmitInLoop = 0x400000;  // flow-graph flags of the IL translation
// Flow-graph flags of the client's stage flags: one request numbering the stages' inputs and
// constants, outputs listed per emit, output trees copied per vertex.
constexpr uint32_t kFlowOneRequestNumbering = 0x100000, kFlowOutputsPerEmit = 0x800000,
                   kFlowOutputsPerVertex = 0x1000000;

// A FENCE that waits for global memory: it reads G 0 and writes the fence token F_T 0.
IRInst* GlobalFence(CFG* cfg) {
    IRInst* fence = scBuildInstr1(OP_FENCE, {0, kKindF_T}, SC_MASK_ALL, {0, kKindG}, SC_SWIZZLE_IDENTITY, cfg);
    fence->srcCount = 1;
    return fence;
}

// A kill that takes its pixel away takes its global-memory accesses with it: the kill waits on a
// fence after the accesses before it, and those after it read global memory through it.
void OrderAroundKill(IRInst* kill, CFG* cfg) {
    Block* b = kill->block;
    IRInst* fence = GlobalFence(cfg);
    b->InsertBefore(kill, fence);
    cfg->AttachRegisters(fence);
    const int32_t extra = (kill->srcCount > kill->SourceCount() ? kill->srcCount : kill->SourceCount()) + 1;
    kill->srcCount = extra;
    kill->SetOperandReg(extra, fence->Operand(0).reg);
    kill->SetSwizzle(extra, SC_SWIZZLE_IDENTITY);
    IRInst* projection = IRInst::New(OP_IR_PROJECTION, cfg->compiler);
    projection->SetOperandRegNumber(0, 0, kKindG);
    projection->Operand(0).select = SC_MASK_ALL;
    projection->SetOperandReg(1, kill->Operand(0).reg);
    projection->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    projection->srcCount = 1;
    b->InsertAfter(kill, projection);
    cfg->AttachRegisters(projection);
}

}  // namespace

void UnifiedTargetGen1::OrderGlobalMemory(CFG* cfg) {
    const bool orderKills = scIRContext(cfg->compiler)->IrIsOptionOn(kOptionOrderKills);
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            const int32_t kind = i->Kind();
            if ((kind == OPK_STORE || kind == OPK_STORE_B) && i->DestKind() == kKindG) writesGlobalMemory = true;
            if (kind == OPK_LOAD_C && i->srcCount >= 1 && i->Operand(1).kind == kKindG) readsGlobalMemory = true;
            if (orderKills && (kind == OPK_SCALAR_KILL || kind == OPK_KILL) && i->DestKind() == RK_KN) {
                OrderAroundKill(i, cfg);
                i = i->NextInst();  // past the projection
            }
        }
    }
    // What the shader read from global memory may be what it wrote: the chips that reorder memory
    // accesses finish its writes before it ends.
    if (writesGlobalMemory && readsGlobalMemory && IsRevisionB()) {
        IRInst* fence = GlobalFence(cfg);
        cfg->exitBlock->Prepend(fence);
        cfg->AttachRegisters(fence);
    }
}

bool UnifiedTargetGen1::ExportsToRing() const {
    if (!owner || Target::SettingsWord(SC_SETTINGS_RING, owner) == 0) return false;
    const CFG* cfg = scIRContext(owner)->IrCurrentCFG();
    return cfg && (cfg->flags & CFG_VERTEX);
}

void UnifiedTargetGen1::ApplyClientStageFlags(CFG* cfg) {
    const uint32_t f = owner ? SettingsWord(SC_SETTINGS_STAGE_FLAGS, owner) : 0;
    if (f & SC_SETTINGS_STAGE_FLAG_PER_EMIT) {
        cfg->flags |= kFlowOutputsPerEmit;
    } else if (f & SC_SETTINGS_STAGE_FLAG_PER_VERTEX) {
        cfg->flags |= kFlowOutputsPerVertex;
    } else if (f & SC_SETTINGS_STAGE_FLAG_PER_SOURCE) {
        cfg->flags |= kFlowOneRequestNumbering;
    }
}

int32_t UnifiedTargetGen1::ClientStageValueA() {
    return owner ? static_cast<int32_t>(VertexSettingsWord(SC_SETTINGS_STAGE_VALUE_A, owner)) : 0;
}

int32_t UnifiedTargetGen1::ClientStageValueB() {
    return owner ? static_cast<int32_t>(VertexSettingsWord(SC_SETTINGS_STAGE_VALUE_B, owner)) : 0;
}

int32_t UnifiedTargetGen1::ClientStageValueC() {
    return owner ? static_cast<int32_t>(VertexSettingsWord(SC_SETTINGS_STAGE_VALUE_C, owner)) - 128 : -128;
}

void UnifiedTargetGen1::FinishSsa(CFG* cfg, Compiler*) {
    if (cfg->flags & kFlowOutputsPerVertex) cfg->CloneVertexTrees();
}

namespace {

// The vertex of the primitive each emit after the first writes its outputs for: the invocation's
// vertex number (channel y of SI 0) against 2, 0 and 3.
constexpr uint32_t kEmitVertex[3] = {2, 0, 3};
constexpr uint32_t kMaxExpandedEmits = 4;
constexpr int32_t PW_EMIT_SLOT = 0;  // an emit's output list, kept through loop unrolling
constexpr uint32_t kOutputListCount = 5;

bool IsEmit(const IRInst* i) { return i->IsLive() && (i->Opcode() == OP_EMIT || i->Opcode() == OP_EMIT_CUT); }

// Appends clones of the listed output moves to `block`.
void AppendOutputs(const GrowArray* list, Block* block, CFG* cfg) {
    for (uint32_t k = 0; list && k < list->Count(); ++k) {
        IRInst* clone = list->PtrAt<IRInst>(k)->Clone(cfg->compiler);
        clone->block = nullptr;
        clone->prev = clone->next = nullptr;
        cfg->AppendToBlock(clone, block);
    }
}

// The emits of the loop h: those of the blocks between its header and its footer in the list,
// nested loops included.
uint32_t EmitsInLoop(LoopHeaderBlock* h) {
    uint32_t k = 0;
    for (Block* b = CFG::NextBlock(h); b && b != h->loopFooter; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) k += IsEmit(i) ? 1 : 0;
    }
    return k;
}

// The innermost loop holding an emit: the last such header in the list, an inner loop's header
// standing after its outer one's.
LoopHeaderBlock* LastLoopWithEmits(CFG* cfg, uint32_t* k) {
    LoopHeaderBlock* found = nullptr;
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        if (!b->IsLoopHeader()) continue;
        auto* h = static_cast<LoopHeaderBlock*>(b);
        if (const uint32_t n = EmitsInLoop(h)) {
            found = h;
            *k = n;
        }
    }
    return found;
}

// A BREAK or CONTINUE block of the loop h.
bool IsJumpOf(const Block* b, const LoopHeaderBlock* h) {
    if (b->IsBreak()) return static_cast<const BreakBlock*>(b)->loopBlockA == h;
    return b->IsContinue() && static_cast<const ContinueBlock*>(b)->loopBlockA == h;
}

// The block after b on the top level of a loop body: past an if region to its footer's successor,
// past a nested loop to its post-loop footer's; null after a jump, or where a footer has no single
// way on (both sides of the region jumped).
Block* TopLevelNext(Block* b) {
    if (b->IsBreak() || b->IsContinue()) return nullptr;
    if (b->IsIfHeader()) {
        b = static_cast<IfHeaderBlock*>(b)->footer;
    } else if (b->IsLoopHeader()) {
        b = static_cast<LoopHeaderBlock*>(b)->postLoopFooter;
    }
    return b && b->SuccessorCount() == 1 ? b->Successor(0) : nullptr;
}

// The jump block j gives way to an empty block in its place that continues to `to`; a side of
// `region` that began with j begins with the new block.
Block* ReplaceJump(Block* j, Block* to, IfHeaderBlock* region, CFG* cfg) {
    Block* plain = scNewBlock<Block>(cfg->compiler);
    plain->regionDepth = j->regionDepth;
    cfg->InsertBlockAfter(j, plain);
    while (j->HasPredecessors()) j->Predecessor(0)->ReplaceSuccessor(j, plain);
    while (j->HasSuccessors()) scUnlinkBlocks(j, j->Successor(0));
    if (region && region->thenSide == j) region->thenSide = plain;
    if (region && region->elseSide == j) region->elseSide = plain;
    j->Remove();
    scLinkBlocks(plain, to);
    return plain;
}

// The if region of the loop h's body (any, or only one on the body's top level) one of whose sides
// ends with the jump b; null when there is none.
IfHeaderBlock* RegionEndedBy(Block* b, LoopHeaderBlock* h, bool topLevelOnly) {
    auto endsSide = [b](IfHeaderBlock* r) { return r->ThenSideEnd() == b || (r->elseSide && r->ElseSideEnd() == b); };
    if (topLevelOnly) {
        for (Block* r = h->Successor(0); r && r != h->loopFooter; r = TopLevelNext(r)) {
            if (r->IsIfHeader() && endsSide(static_cast<IfHeaderBlock*>(r))) return static_cast<IfHeaderBlock*>(r);
        }
        return nullptr;
    }
    for (Block* r = CFG::NextBlock(h); r && r != h->loopFooter; r = CFG::NextBlock(r)) {
        if (r->IsIfHeader() && endsSide(static_cast<IfHeaderBlock*>(r))) return static_cast<IfHeaderBlock*>(r);
    }
    return nullptr;
}

// The break block b of the loop h gives way to an empty block that continues to the footer of the
// if region whose side it ends: the loop no longer leaves early. A break that ends no if side, or
// whose region's footer has no way on, is not removed: false.
bool RemoveBreak(Block* b, LoopHeaderBlock* h, CFG* cfg) {
    if (b->FirstInst() || b->SuccessorCount() != 1 || b->Successor(0) != h->postLoopFooter) return false;
    IfHeaderBlock* region = RegionEndedBy(b, h, false);
    // A footer that both sides left has nothing after it to continue to.
    if (!region || !region->footer || region->footer->SuccessorCount() != 1) return false;
    ReplaceJump(b, region->footer, region, cfg);
    --h->breakCount;
    return true;
}

// The if region of the loop h's body one of whose sides holds x on its top level; *inThen tells
// which side. Null when x stands on the body's top level.
IfHeaderBlock* RegionHolding(Block* x, LoopHeaderBlock* h, bool* inThen) {
    for (Block* r = CFG::NextBlock(h); r && r != h->loopFooter; r = CFG::NextBlock(r)) {
        if (!r->IsIfHeader()) continue;
        auto* region = static_cast<IfHeaderBlock*>(r);
        for (Block* side : {region->thenSide, region->elseSide}) {
            for (Block* b = side; b && b != region->footer; b = TopLevelNext(b)) {
                if (b != x) continue;
                *inThen = side == region->thenSide;
                return region;
            }
        }
    }
    return nullptr;
}

// The blocks first..last of the list (whole regions) move after `at`.
void MoveRunAfter(Block* first, Block* last, Block* at, CFG* cfg) {
    for (Block* b = first;;) {
        Block* next = CFG::NextBlock(b);
        const bool end = b == last;
        b->prev->next = b->next;
        b->next->prev = b->prev;
        cfg->InsertBlockAfter(at, b);
        at = b;
        if (end) return;
        b = next;
    }
}

// Copies of the blocks first..last of the list (whole regions, before SSA form), put after `at`
// in the list and linked among themselves as the originals are; a jump among them keeps its
// target, and a copied break of h is one more break of h. The edges into the run and out of its
// last block are left to the caller. Returns the copy of first; *copyLast is the copy of last.
Block* CopyRun(Block* first, Block* last, Block* at, LoopHeaderBlock* h, CFG* cfg, Block** copyLast) {
    Compiler* compiler = cfg->compiler;
    Arena* arena = scIRContext(compiler)->IrPassArena();
    auto* originals = new (arena) GrowArray(arena, 8);
    auto* copies = new (arena) GrowArray(arena, 8);
    for (Block* b = first;; b = CFG::NextBlock(b)) {
        originals->Push(reinterpret_cast<uintptr_t>(b));
        if (b == last) break;
    }
    auto copyOf = [&](Block* b) -> Block* {
        for (uint32_t k = 0; k < originals->Count(); ++k) {
            if (originals->PtrAt<Block>(k) == b) return copies->PtrAt<Block>(k);
        }
        return b;
    };
    for (uint32_t n = 0; n < originals->Count(); ++n) {
        Block* b = originals->PtrAt<Block>(n);
        Block* a = scCloneBlockForCopy(b, compiler);
        copies->Push(reinterpret_cast<uintptr_t>(a));
        if (a->IsBreak() && IsJumpOf(a, h)) ++h->breakCount;
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
            if (!i->IsLive()) continue;
            IRInst* c = i->Clone(compiler);
            // Writes through an output index stay one chain: the copy follows the original.
            if (c->IsOutputIndexProjection()) c->SetPreviousValue(i, false, compiler);
            if (c->TestFlag(IRF_KEPT)) cfg->AddFixedRegInstr(c);
            if (b->IsIfHeader() && static_cast<IfHeaderBlock*>(b)->condition == i)
                static_cast<IfHeaderBlock*>(a)->condition = c;
            if (b->IsLoopHeader() && static_cast<LoopHeaderBlock*>(b)->loopInst == i)
                static_cast<LoopHeaderBlock*>(a)->loopInst = c;
            cfg->AppendToBlock(c, a);
        }
        cfg->InsertBlockAfter(at, a);
        at = a;
    }
    for (uint32_t n = 0; n < originals->Count(); ++n) {
        Block* b = originals->PtrAt<Block>(n);
        Block* a = copies->PtrAt<Block>(n);
        for (int32_t k = 0, m = b->SuccessorCount(); k < m; ++k) {
            Block* s = b->Successor(k);
            if (copyOf(s) != s || b->IsBreak() || b->IsContinue()) scLinkBlocks(a, copyOf(s));
        }
        scCopyRegionLinks(a, b, copyOf);
        if (a->IsBreak()) {
            static_cast<BreakBlock*>(a)->loopBlockA = copyOf(static_cast<BreakBlock*>(a)->loopBlockA);
        } else if (a->IsContinue()) {
            static_cast<ContinueBlock*>(a)->loopBlockA = copyOf(static_cast<ContinueBlock*>(a)->loopBlockA);
        }
    }
    *copyLast = copies->PtrAt<Block>(copies->Count() - 1);
    return copies->PtrAt<Block>(0);
}

// A continue of the loop h, written out: the rest of its pass is skipped. One on the body's top
// level ends the pass (nothing follows it in the body). One that ends a side of an if region takes
// the rest of the pass into the paths that do not continue, level by level out to the body's top
// level: the rest of the sequence after each enclosing region's footer moves to the end of that
// region's other side, and a copy of it goes to the end of each path that left a region nested
// inside without continuing; each footer then ends its sequence. False where another side jumps
// too, and where the rest of a sequence does not stand in one run of the list.
bool RemoveContinue(Block* c, LoopHeaderBlock* h, CFG* cfg) {
    Block* f = h->loopFooter;
    if (c->FirstInst() || c->SuccessorCount() != 1 || c->Successor(0) != f) return false;
    for (Block* b = h->Successor(0); b && b != f; b = TopLevelNext(b)) {
        if (b != c) continue;
        if (CFG::NextBlock(c) != f) return false;
        ReplaceJump(c, f, nullptr, cfg);
        return true;
    }
    bool inThen = false;
    IfHeaderBlock* region = RegionHolding(c, h, &inThen);
    if (!region) return false;
    IfHeaderBlock* innermost = region;
    Arena* arena = scIRContext(cfg->compiler)->IrPassArena();
    // The last blocks of the paths inside the current region that neither continued nor left.
    auto* open = new (arena) GrowArray(arena, 4);
    auto* nextOpen = new (arena) GrowArray(arena, 4);
    while (region) {
        Block* footer = region->footer;
        if (!region->elseSide) return false;
        Block* other = inThen ? region->ElseSideEnd() : region->ThenSideEnd();
        if (other == region || other->IsBreak() || other->IsContinue() || !scHasEdge(other, footer) ||
            footer->SuccessorCount() != 1)
            return false;
        bool outerThen = false;
        IfHeaderBlock* outer = RegionHolding(region, h, &outerThen);
        Block* end = outer ? outer->footer : f;
        Block* first = footer->Successor(0);
        nextOpen->ReleaseData();
        if (first == end) {
            nextOpen->Push(reinterpret_cast<uintptr_t>(other));
        } else {
            // The rest of the sequence: the top-level blocks from the footer's successor to the one
            // that continues to the sequence's end, or to a jump.
            Block* last = nullptr;
            for (Block* b = first; b;) {
                Block* next = TopLevelNext(b);
                if (b->IsBreak() || b->IsContinue() || next == end) {
                    // A region that ends the sequence ends with its footer (one moved by an earlier
                    // continue).
                    if (b->IsIfHeader()) last = static_cast<IfHeaderBlock*>(b)->footer;
                    else if (b->IsLoopHeader()) last = static_cast<LoopHeaderBlock*>(b)->postLoopFooter;
                    else last = b;
                    break;
                }
                b = next;
            }
            if (!last) return false;
            for (Block* b = first; b != last; b = CFG::NextBlock(b)) {
                if (!b || b == end || b == footer) return false;
            }
            const bool leaves = last->IsBreak() || last->IsContinue();
            // A copy at each open path, between it and the footer it continues to.
            for (uint32_t k = 0; k < open->Count(); ++k) {
                Block* at = open->PtrAt<Block>(k);
                if (at->SuccessorCount() != 1) return false;
                Block* to = at->Successor(0);
                Block* copyLast = nullptr;
                Block* copy = CopyRun(first, last, at, h, cfg, &copyLast);
                at->ReplaceSuccessor(to, copy);
                if (!leaves) {
                    scLinkBlocks(copyLast, to);
                    nextOpen->Push(reinterpret_cast<uintptr_t>(copyLast));
                }
            }
            // The rest itself ends the other side.
            scUnlinkBlocks(footer, first);
            other->ReplaceSuccessor(footer, first);
            if (!leaves) {
                last->ReplaceSuccessor(end, footer);
                nextOpen->Push(reinterpret_cast<uintptr_t>(last));
            }
            MoveRunAfter(first, last, other, cfg);
            scLinkBlocks(footer, end);
        }
        for (uint32_t k = 0; k < open->Count() && first == end; ++k) nextOpen->Push(open->At(k));
        GrowArray* swap = open;
        open = nextOpen;
        nextOpen = swap;
        region = outer;
        inThen = outerThen;
    }
    ReplaceJump(c, innermost->footer, innermost, cfg);
    return true;
}

// A block of the loop h's body that no path reaches: its code, its edges and the block go (a break
// of h among them is one break fewer).
void DropUnreachedBlock(Block* d, LoopHeaderBlock* h, CFG* cfg) {
    while (IRInst* i = d->FirstInst()) scDeleteInstruction(i, cfg);
    while (d->HasSuccessors()) scUnlinkBlocks(d, d->Successor(0));
    while (d->HasPredecessors()) scUnlinkBlocks(d->Predecessor(0), d);
    if (d->IsBreak() && IsJumpOf(d, h)) --h->breakCount;
    d->Remove();
}

// The two sides of region, both jumps of the loop h (ends), continue to its footer, which ends in
// one jump of its own after it: a break of h where both sides break, else a continue.
void EndRegionWithOneJump(IfHeaderBlock* region, Block* const ends[2], LoopHeaderBlock* h, CFG* cfg) {
    Block* f = h->loopFooter;
    Block* footer = region->footer;
    while (footer->HasSuccessors()) scUnlinkBlocks(footer, footer->Successor(0));
    const bool breaks = ends[0]->IsBreak() && ends[1]->IsBreak();
    for (int32_t k = 0; k < 2; ++k) {
        if (ends[k]->IsBreak()) --h->breakCount;
        ReplaceJump(ends[k], footer, region, cfg);
    }
    Block* jump = breaks ? static_cast<Block*>(scNewBlock<BreakBlock>(cfg->compiler, h, h->postLoopFooter))
                         : static_cast<Block*>(scNewBlock<ContinueBlock>(cfg->compiler, h, f));
    jump->regionDepth = footer->regionDepth;
    cfg->InsertBlockAfter(footer, jump);
    scLinkBlocks(footer, jump);
    scLinkBlocks(jump, breaks ? static_cast<Block*>(h->postLoopFooter) : f);
    if (breaks) {
        ++h->breakCount;
    } else {
        h->hasContinue = 1;
    }
}

// An if region on the top level of the loop h's body both of whose sides leave the pass by a
// continue or a break of h: what follows it in the body never runs and goes. The sides continue to
// the region's footer, which ends in a jump of its own: a break where both sides break (the loop
// is then left on the first pass, as by a break on the top level), else a continue (a break taken
// on one side only depends on a value the copies cannot count, and goes as a break in an if does).
// False where there is no such region; the compile ends where its sides are not both jumps of h.
bool EndPassAtLeavingRegion(LoopHeaderBlock* h, CFG* cfg, IRContext* ctx) {
    Block* f = h->loopFooter;
    Block* b = h->Successor(0);
    while (b && b != f) {
        Block* next = TopLevelNext(b);
        if (!next) break;
        b = next;
    }
    if (!b || !b->IsIfHeader()) return false;
    auto* region = static_cast<IfHeaderBlock*>(b);
    Block* footer = region->footer;
    if (!footer || footer->PredecessorCount() != 0) return false;
    Block* ends[2] = {region->ThenSideEnd(), region->elseSide ? region->ElseSideEnd() : nullptr};
    for (Block* j : ends) {
        if (!j || !IsJumpOf(j, h) || j->FirstInst() || j->SuccessorCount() != 1) ctx->IrFail(SC_ERR_PIPELINE_INCOMPLETE);
    }
    // The rest of the body after the footer: blocks no path reaches.
    for (Block* d = CFG::NextBlock(footer); d && d != f;) {
        Block* next = CFG::NextBlock(d);
        DropUnreachedBlock(d, h, cfg);
        d = next;
    }
    EndRegionWithOneJump(region, ends, h, cfg);
    return true;
}

// An if region nested in a side of another region of the loop h's body, both of whose sides leave
// the pass by a continue or a break of h: the rest of the enclosing side after it never runs and
// goes, and the region ends that side with one jump of its own after its footer (a break where
// both sides break, else a continue, as on the body's top level). That side then ends in a jump as
// a side with a continue or a break in it does. An enclosing region whose other side leaves too
// then leaves on both: its footer gets no way on. False where there is no such region.
bool EndSideAtLeavingRegion(LoopHeaderBlock* h, CFG* cfg) {
    Block* f = h->loopFooter;
    auto leaves = [h](Block* j) { return j && IsJumpOf(j, h) && !j->FirstInst() && j->SuccessorCount() == 1; };
    for (Block* r = CFG::NextBlock(h); r && r != f; r = CFG::NextBlock(r)) {
        if (!r->IsIfHeader()) continue;
        auto* region = static_cast<IfHeaderBlock*>(r);
        Block* footer = region->footer;
        if (!footer || footer->PredecessorCount() != 0 || !region->elseSide) continue;
        Block* ends[2] = {region->ThenSideEnd(), region->ElseSideEnd()};
        if (!leaves(ends[0]) || !leaves(ends[1])) continue;
        bool inThen = false;
        IfHeaderBlock* outer = RegionHolding(region, h, &inThen);
        if (!outer || !outer->footer) continue;
        // The enclosing side's rest: the blocks after the footer up to the other side or the
        // enclosing footer.
        Block* stop = inThen && outer->elseSide ? outer->elseSide : outer->footer;
        for (Block* d = CFG::NextBlock(footer); d && d != stop && d != f && d != outer->footer;) {
            Block* next = CFG::NextBlock(d);
            DropUnreachedBlock(d, h, cfg);
            d = next;
        }
        EndRegionWithOneJump(region, ends, h, cfg);
        Block* outerFooter = outer->footer;
        if (outerFooter->PredecessorCount() == 0) {
            while (outerFooter->HasSuccessors()) scUnlinkBlocks(outerFooter, outerFooter->Successor(0));
        }
        return true;
    }
    return false;
}

// A loop whose body emits k vertices runs 4 / k times (the unit writes four vertices), as
// straight copies of its body, whatever its count and breaks: each copy's emits keep the output
// lists of the body's emits, which is the body's lists copied into the slots of the emits that
// follow. A continue skips the rest of its copy; a break on the body's top level, or an if on it
// both of whose sides break, is reached on the first pass and leaves the loop there: the body runs
// once, up to it.
void UnrollEmittingLoops(CFG* cfg, IRContext* ctx) {
    uint32_t k = 0;
    while (LoopHeaderBlock* h = LastLoopWithEmits(cfg, &k)) {
        Block* f = h->loopFooter;
        // The emits of a body that runs to an if both of whose sides leave are those up to it.
        bool cut = false;
        while (EndSideAtLeavingRegion(h, cfg)) cut = true;
        if ((EndPassAtLeavingRegion(h, cfg, ctx) || cut) && (k = EmitsInLoop(h)) == 0) continue;
        // The copies stand for the count alone: the breaks inside if regions go.
        auto removeBreaksInIfs = [&] {
            for (Block* b = CFG::NextBlock(h); b && b != f && h->breakCount > 0;) {
                Block* next = CFG::NextBlock(b);
                if (b->IsBreak() && IsJumpOf(b, h) && RegionEndedBy(b, h, false) && !RemoveBreak(b, h, cfg))
                    ctx->IrFail(SC_ERR_PIPELINE_INCOMPLETE);
                b = next;
            }
        };
        removeBreaksInIfs();
        // Then the continues, as the rest of a pass they skip may hold a break on the top level; the
        // last first, so that one in an if after another's does not end up nested in that one's
        // other side.
        while (h->hasContinue) {
            Block* c = nullptr;
            for (Block* b = CFG::NextBlock(h); b && b != f; b = CFG::NextBlock(b)) {
                if (b->IsContinue() && IsJumpOf(b, h)) c = b;
            }
            if (!c) {
                h->hasContinue = 0;
            } else if (!RemoveContinue(c, h, cfg)) {
                ctx->IrFail(SC_ERR_PIPELINE_INCOMPLETE);
            }
        }
        // Breaks on the top level that a continue took into an if.
        removeBreaksInIfs();
        // A break left on the top level ends the first pass; nothing after it in the body runs.
        uint32_t m = kMaxExpandedEmits / k;
        if (h->breakCount > 0) {
            Block* b = h->Successor(0);
            while (b && b != f && !b->IsBreak()) b = TopLevelNext(b);
            if (!b || b == f || !IsJumpOf(b, h) || b->FirstInst() || b->SuccessorCount() != 1 || CFG::NextBlock(b) != f)
                ctx->IrFail(SC_ERR_PIPELINE_INCOMPLETE);
            ReplaceJump(b, f, nullptr, cfg);
            if (!f->HasSuccessors()) scLinkBlocks(f, h);
            --h->breakCount;
            m = 1;
        }
        // A body that ended in a jump everywhere gets its back edge once the jumps have gone.
        if (f->HasPredecessors() && !f->HasSuccessors()) scLinkBlocks(f, h);
        if (h->breakCount > 0 || h->hasContinue || !h->loopInst || f->PredecessorCount() != 1)
            ctx->IrFail(SC_ERR_PIPELINE_INCOMPLETE);
        IRInst* count = h->loopInst;
        if (count->Opcode() != OP_IR_LOOP_START) count->ChangeOpcode(OP_IR_LOOP_START, cfg->compiler);
        h->whileFlag = 0;
        h->countFromConstant = 0;
        // The count alone: the copies take the loop's own start and step.
        count->SetSwizzle(1, SC_SWIZZLE_XXXX);
        count->SetSourceIntLiteral(cfg, 1, m, m, m, m);
        count->srcCount = 1;
        if (!cfg->UnrollLoop(h)) ctx->IrFail(SC_ERR_PIPELINE_INCOMPLETE);
    }
}

}  // namespace

void UnifiedTargetGen1::FinishTranslation(Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = ctx->IrCurrentCFG();
    if (!cfg) return;
    // Each emit's output list is the one of its place in the program as translated.
    uint32_t slot = 0;
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            if (IsEmit(i)) i->payload[PW_EMIT_SLOT] = slot++;
        }
    }
    if (slot == 0) return;
    if (cfg->flags & kFlagEmitInLoop) UnrollEmittingLoops(cfg, ctx);
    IRInst* emits[kMaxExpandedEmits] = {};
    uint32_t n = 0;
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i;) {
            IRInst* next = i->NextInst();
            if (IsEmit(i)) {
                if (n < kMaxExpandedEmits) {
                    emits[n++] = i;
                } else {
                    // The unit writes four vertices: an emit past the fourth has none to write.
                    i->RemoveFromList();
                }
            }
            i = next;
        }
    }
    for (uint32_t v = 0; v < n; ++v) {
        IRInst* emit = emits[v];
        Block* at = emit->block;
        emit->RemoveFromList();
        // The translation lists the outputs of every emit past the fifth with the fifth's.
        const uint32_t listed = emit->payload[PW_EMIT_SLOT];
        if (listed + 1 >= kOutputListCount && slot > kOutputListCount) ctx->IrFail(SC_ERR_PIPELINE_INCOMPLETE);
        const GrowArray* list = cfg->outputLists[listed];
        if (v == 0) {
            AppendOutputs(list, at, cfg);
            continue;
        }
        // Each emit ends its block, whose one successor continues the program.
        Block* next = at->SuccessorCount() == 1 ? at->Successor(0) : nullptr;
        assert(next && "an emit ends a block of one successor");
        IRInst* a = scBuildInstr1(OP_MOV_V, {0, RK_R}, SC_MASK_ALL, {0, RK_SI}, SC_SWIZZLE_YYYY, cfg);
        IRInst* b = IRInst::New(OP_MOV_V, compiler);
        b->SetOperandRegNumber(0, 0, RK_R);
        b->Operand(0).select = SC_MASK_ALL;
        const uint32_t vertex = kEmitVertex[v - 1];
        b->SetSourceIntLiteral(cfg, 1, vertex, vertex, vertex, vertex);
        IRInst* cmp = MakeIntCompare(0, a, b, compiler);
        IRInst* setup = cmp->Operand(1).def;
        if (setup && !setup->block) {
            cmp->Operand(1).def = nullptr;
            cfg->AppendToBlock(setup, at);
        }
        IfHeaderBlock* region = IfHeaderBlock::MakeRegion(cmp, 0, nullptr, compiler);
        region->SetRegionDepth(at->regionDepth);
        cfg->AttachRegisters(cmp);
        scUnlinkBlocks(at, next);
        cfg->InsertBlockAfter(at, region);
        scLinkBlocks(at, region);
        cfg->InsertBlockAfter(region, region->thenSide);
        AppendOutputs(list, region->thenSide, cfg);
        Block* otherSide = scNewBlock<Block>(compiler);
        otherSide->regionDepth = at->regionDepth;
        region->elseSide = otherSide;
        cfg->InsertBlockAfter(region->thenSide, otherSide);
        scLinkBlocks(region, otherSide);
        cfg->InsertBlockAfter(otherSide, region->footer);
        scLinkBlocks(region->thenSide, region->footer);
        scLinkBlocks(otherSide, region->footer);
        scLinkBlocks(region->footer, next);
    }
}

void UnifiedTargetGen1::SetupHookA(Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = ctx->IrCurrentCFG();
    if (cfg && (cfg->flags & CFG_VERTEX) && SettingsWord(SC_SETTINGS_PRIMITIVE_MODE, compiler) == 2) {
        scAddPrimitiveIdOutput(cfg);
        return;
    }
    if (!cfg || !(cfg->flags & CFG_PIXEL)) return;
    const CompileRequest* request = ctx->IrClientRequest(false);
    if (request && request->settings && request->settings[SC_SETTINGS_MODE_WORD] == 1) scSplitUsage16Input(cfg);
}

int32_t UnifiedTargetGen1::PhaseHook(int32_t phase, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = ctx->IrCurrentCFG();
    if (!cfg) return 0;
    if (phase == CFG::STAGE_VERTEX_CODE && ctx->IrIsOptionOn(kOptionGroupVertexFetches)) {
        cfg->GroupVertexFetches();
        SetupHookA(compiler);
    }
    // Emits in an if or a loop: which vertex a ring write belongs to is known only as the shader runs.
    // The vertex size comes from the outputs declared in the translation; a shader declaring none
    // has no ring rows to count.
    if (phase == CFG::STAGE_GEOMETRY_CODE && (cfg->flags & (kFlagEmitInIf | kFlagEmitInLoop)) && ExportCount() > 0)
        SetupEmitCounter(ExportCount(), cfg);
    if (phase == CFG::STAGE_PIXEL_CODE) {
        BuildInputSetup(cfg, compiler);
        SetupHookA(compiler);
        scMergeDepthExports(cfg);
        scSplitUsage18Input(cfg);
    }
    OrderGlobalMemory(cfg);
    return 0;
}

int32_t UnifiedTargetGen2::PhaseHook(int32_t phase, Compiler* compiler) {
    if (CFG* cfg = scIRContext(compiler)->IrCurrentCFG()) OrderGlobalMemory(cfg);
    return phase - 1;
}
