/*
 * Replaces counted loops that have literal bounds with straight-line code. The walk over the block
 * list applies the option, flag and budget gates, then hands loop headers to the per-loop step.
 * That step measures the body, has the limits checked, and either gets the body copied in line or,
 * for a count below one, deletes it after redirecting reads of the loop's phis. Both paths then
 * dissolve the header, the footers and the block behind the loop footer into the block that
 * follows the loop. Every refusal comes before the first change to the graph, so a refused loop
 * stays intact.
 */
#include "sc/cfg/loop_unroll.h"

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/cfg/cleanup_regions.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kCfgNoUnrollBit = 0x40000000;  // bit 30: unrolling is off unless option 5
constexpr int32_t kMaxBodyInSsa = 256;
constexpr int32_t kMaxBodyBeforeSsa = 4096;

// Body blocks: after H in the list up to and including the LOOP_FOOTER's predecessor 0.
Block* LastBodyBlock(const LoopHeaderBlock* h) { return h->loopFooter ? h->loopFooter->Predecessor(0) : nullptr; }

bool IsLoopPhi(const IRInst* i, const LoopHeaderBlock* h) {
    return i && i->Opcode() == OP_IR_PHI_NODE && (i->block == h || i->block == h->postLoopFooter);
}

// A source defined by a phi node of h or of its POST_LOOP_FOOTER reads the value entering the loop.
void ResolveLoopPhis(CFG* cfg, LoopHeaderBlock* h) {
    const bool track = cfg->KeepsUserLists();
    // The whole graph is walked, not just the body, because code after the loop can read its phis
    // too.
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
            for (int32_t k = 1; k <= i->srcCount; ++k) {
                IRInst* def = i->SourceDef(k);
                if (!IsLoopPhi(def, h)) continue;
                // A phi of the exit may read one of the head: follow to the value from outside.
                IRInst* entering = def->SourceDef(1);
                // Source 1 of a phi is the entering value. After 8 further steps that still end on
                // a phi of this loop, the source is left as it was.
                for (int32_t guard = 0; IsLoopPhi(entering, h) && guard < 8; ++guard) entering = entering->SourceDef(1);
                if (!entering || IsLoopPhi(entering, h)) continue;
                if (track) {
                    i->SetSourceDef(k, entering, true, cfg->compiler);
                } else {
                    // Without user lists the use counts are moved by hand: the phi loses one, the
                    // entering value gains one.
                    --def->useCount;
                    i->StoreSourceDef(k, entering, cfg->compiler);
                    entering->AddUse(cfg->useEpoch);
                }
            }
        }
    }
}

}  // namespace

bool scUnrollWithinLimits(const LoopHeaderBlock* h, int32_t unrolledSize, int32_t programSize, int32_t bodySize,
                          Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    Target* target = ctx->IrTarget();
    CFG* cfg = ctx->IrCurrentCFG();
    const bool ssa = cfg && cfg->IsSsa();
    if (h->countFromConstant && h->FinalValue() > target->floatConstCount) return true;
    if (target->LoopTooLargeToUnroll(const_cast<LoopHeaderBlock*>(h))) return true;
    if (RetryState* retry = ctx->IrRetryState()) {
        if (retry->attemptCount > 0 && unrolledSize > retry->budget) return true;
    }
    // 64 bits keep the doubling from overflowing. With maxInstructions 512 the limit is 1024
    // before SSA and 512 in SSA form.
    const int64_t limit = static_cast<int64_t>(target->maxInstructions) * (ssa ? 1 : 2);
    if (programSize > limit) return true;
    return bodySize > (ssa ? kMaxBodyInSsa : kMaxBodyBeforeSsa);
}

bool CFG::UnrollLoop(LoopHeaderBlock* h) {
    // A break or continue could cut a pass short, which copies in line cannot express.
    if (!h->HasLiteralBounds() || h->breakCount > 0 || h->hasContinue) return false;
    Block* last = LastBodyBlock(h);
    Block* first = h->Successor(0);
    Block* p = h->postLoopFooter;
    Block* f = h->loopFooter;
    if (!last || !first || !p || !f || first == f) return false;
    const int32_t n = h->LoopCountValue();
    Target* target = scIRContext(compiler)->IrTarget();
    int32_t body = 0, program = 0;
    for (Block* b = first;; b = NextBlock(b)) {
        if (!b) return false;  // the body does not stand in one run of the list
        body += target->LoopBodyCost(b);
        if (b == last) break;
    }
    // The program's cost already holds the body once, hence n - 1 below: n = 4, body 10 and
    // program 100 give an unrolled size of 40 and a program size of 130.
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) program += target->LoopBodyCost(b);
    if (n >= 1) {
        if (scUnrollWithinLimits(h, n * body, program + body * (n - 1), body, compiler)) return false;
        if (RetryState* retry = scIRContext(compiler)->IrRetryState()) {
            // Keeps the largest unrolled size that has passed the limits.
            if (n * body > retry->h) retry->h = n * body;
        }
    }
    Block* w = NextBlock(f);
    Block* e = h->FirstSimpleOrEntryPred();
    Block* x = p->Successor(0);
    // W is emptied and removed below, so it must not be the header of another loop.
    if (!e || !x || !w || w->IsLoopHeader()) return false;

    if (n >= 1) {
        // Needed for n = 1 as well, since the single pass also has its counter reads rewritten.
        if (!scBodyCanBeCopied(first, last)) return false;
        scCopyLoopBody(this, h, n, e, x);
    } else {
        // Count 0: the loop and its body go; E -> X.
        if (IsSsa()) ResolveLoopPhis(this, h);
        for (Block* b = first;;) {
            // Fetched before b leaves the list.
            Block* next = NextBlock(b);
            while (IRInst* i = b->FirstInst()) scDeleteInstruction(i, this);
            while (b->HasSuccessors()) scUnlinkBlocks(b, b->Successor(0));
            while (b->HasPredecessors()) scUnlinkBlocks(b->Predecessor(0), b);
            const bool wasLast = b == last;
            b->Remove();
            if (wasLast) break;
            b = next;
        }
        scUnlinkBlocks(e, h);
        scUnlinkBlocks(p, x);
        scLinkBlocks(e, x);
        x->idom = e;
    }
    // The header's own instructions.
    while (IRInst* i = h->FirstInst()) {
        // Such an index outlives h: it moves to the enclosing loop's header and reads that loop's
        // loopInst. Unlinking it also lets this loop advance.
        if (i->Opcode() == OP_IR_LOOP_INDEX && h->repFlag && h->object) {
            auto* outer = static_cast<LoopHeaderBlock*>(h->object);
            i->Unlink();
            outer->Append(i);
            if (outer->loopInst) i->SetSourceDef(1, outer->loopInst, KeepsUserLists(), compiler);
            continue;
        }
        scDeleteInstruction(i, this);
    }
    // What W and P hold runs where the loop stood; P's phis are resolved already.
    IRInst* at = x->FirstNonPhi();
    // Inserting W's instructions before P's at one fixed point keeps their order. If W is P, the
    // second round finds it empty.
    for (Block* b : {w, static_cast<Block*>(p)}) {
        while (IRInst* i = b->FirstInst()) {
            if (i->Opcode() == OP_IR_PHI_NODE) {
                scDeleteInstruction(i, this);
                continue;
            }
            i->Unlink();
            x->InsertBefore(at, i);
        }
    }
    // W may be P itself.
    Block* gone[] = {f, p, w != p ? w : nullptr, h};
    for (Block* b : gone) {
        if (!b) continue;
        while (b->HasSuccessors()) scUnlinkBlocks(b, b->Successor(0));
        while (b->HasPredecessors()) scUnlinkBlocks(b->Predecessor(0), b);
        b->Remove();
    }
    InvalidateBlockOrders();
    return true;
}

bool CFG::UnrollLoops() {
    IRContext* ctx = scIRContext(compiler);
    if (RetryState* retry = ctx->IrRetryState()) {
        if (retry->budget < 1) return false;
    }
    if (!ctx->IrIsOptionOn(SC_OPT_RETRY_C) && (flags & kCfgNoUnrollBit)) return false;
    if (!ctx->IrIsOptionOn(IsSsa() ? SC_OPT_UNROLL_LOOPS_IN_SSA : SC_OPT_UNROLL_LOOPS)) return false;
    // Fixed before the walk, because the first increment would otherwise end the counting.
    const bool firstCall = loopsSeenCount == 0;
    bool unrolled = false;
    for (Block* b = FirstBlock(); b;) {
        Block* next = NextBlock(b);
        if (b->IsLoopHeader()) {
            if (firstCall) ++loopsSeenCount;
            if (IsSsa() && unrolledInSsaCount >= unrollInSsaLimit) {
                b = next;
                continue;
            }
            auto* h = static_cast<LoopHeaderBlock*>(b);
            // Read now, as unrolling removes the footer. Resuming there also passes over the
            // copies, so inner loops inside them wait for a later call.
            Block* after = h->postLoopFooter ? h->postLoopFooter->Successor(0) : next;
            if (UnrollLoop(h)) {
                ++(IsSsa() ? unrolledInSsaCount : unrolledBeforeSsaCount);
                unrolled = true;
                next = after;
            }
        }
        b = next;
    }
    return unrolled;
}
