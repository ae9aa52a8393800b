#include "sc/emit/assembler_driver.h"

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/vreg.h"
#include "sc/emit/assembler.h"
#include "sc/target/target.h"

AssemblerDriver::AssemblerDriver(CFG* cfg_, int32_t shaderIndex) : compiler(cfg_->compiler), cfg(cfg_) {
    Arena* arena = scIRContext(compiler)->IrPassArena();
    for (GrowArray*& a : arrays) a = new (arena) GrowArray(arena, 2);
    assembler = static_cast<Assembler*>(scIRContext(compiler)->IrTarget()->CreateAssembler(compiler));
    // A target whose Assembler is not part of this build cannot give the shader its code.
    if (!assembler) scIRContext(compiler)->IrFail(SC_ERR_PIPELINE_INCOMPLETE);
    assembler->BeginShader(this, shaderIndex, compiler);
}

AssemblerDriver::~AssemblerDriver() {
    delete assembler;
    for (GrowArray* a : arrays) {
        a->ReleaseData();
        delete a;
    }
}

int32_t AssemblerDriver::SpareRegister(int32_t destKind) {
    if (spareRegister >= 0) return spareRegister;
    // The next register of the class in allocation order; none free there ends the attempt as an
    // allocation failure, which the retry state answers.
    RegisterSets& sets = cfg->registerSets;
    const uint32_t cls = destKind == RK_R ? 0 : 1;
    const uint32_t r = sets.ClassStart(cls) + sets.TakenRegCountInClass(cls);
    if (r >= sets.ClassEnd(cls) || !sets.IsRegFree(r)) scIRContext(compiler)->IrFail(SC_ERR_REGISTER_ALLOCATION);
    sets.TakeReg(r);
    spareRegister = static_cast<int32_t>(r);
    return spareRegister;
}

void CFG::RunTargetLatePass() { scIRContext(compiler)->IrTarget()->PassHook37(this, compiler); }

void CFG::Assemble(uint32_t* outputSize, int32_t shaderIndex) {
    AssemblerDriver driver(this, shaderIndex);
    Assembler* as = driver.assembler;
    as->BeginAssembly();
    for (Block* b = FirstBlock(); b;) {
        if (b->IsIfHeader()) {
            auto* h = static_cast<IfHeaderBlock*>(b);
            bool isContinue = false;
            if (h->GuardsBreakOrContinue(&isContinue) &&
                as->VisitGuardedJump(h, &h->insts, &isContinue, &driver, compiler)) {
                // The Assembler emitted the whole region.
                b = NextBlock(h->footer);
                continue;
            }
        }
        if (b->HasPredecessors() && b->Predecessor(0)->IsIfHeader()) {
            auto* p = static_cast<IfHeaderBlock*>(b->Predecessor(0));
            if (p->elseSide == b) as->VisitElse(p, &p->insts, compiler);
        }
        as->VisitNode(b);
        b = NextBlock(b);
    }
    as->FinishProgram();
    for (int32_t i = 0; i < DRIVER_STATISTICS; ++i) statistics[i] += driver.statistics[i];
    as->PrintStatistics();

    // A failure does not return: the driver's arrays and Assembler stay with the per-pass arena,
    // which the compile resets, and nothing reaches the output.
    IRContext* ctx = scIRContext(compiler);
    const int32_t nestingLimit = ctx->IrTarget()->nestingNumbers[2];
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        if (b->regionDepth > nestingLimit) ctx->IrFail(SC_ERR_LOOP_NESTING);
    }
    if (as->CheckStackDepth()) ctx->IrFail(SC_ERR_EMIT_LIMITS);
    if (ctx->IrRetryAfterSuccess()) ctx->IrFail(SC_ERR_RETRY_ATTEMPT);
    as->WriteProgram(outputSize, shaderIndex);
}

// ---- the barrier block ----

void CFG::InsertBarrierBlock() {
    if (!barrierInst) return;
    // Blocks that must run before the barrier make their enclosing control blocks do so too.
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        if (!(b->flags & BLK_BEFORE_BARRIER)) continue;
        for (Block* u = EnclosingControlBlock(b); u && !(u->flags & BLK_BEFORE_BARRIER); u = EnclosingControlBlock(u)) {
            u->flags |= BLK_BEFORE_BARRIER;
        }
    }
    // The place: walking back from the exit, the first block (or whole region) that must precede it.
    Block* place = nullptr;
    for (Block* b = exitBlock->Predecessor(0); b && !place;) {
        if (b->IsBarrier()) return;
        if (b->flags & BLK_BEFORE_BARRIER) {
            place = b;
        } else if (b->IsPostLoopFooter()) {
            LoopHeaderBlock* h = static_cast<PostLoopFooterBlock*>(b)->header;
            if (h->flags & BLK_BEFORE_BARRIER) place = b;
            else b = h->FirstSimpleOrEntryPred();
        } else if (b->IsIfFooter()) {
            IfHeaderBlock* h = static_cast<IfFooterBlock*>(b)->header;
            if (h->flags & BLK_BEFORE_BARRIER) place = b;
            else b = h->Predecessor(0);
        } else {
            b = b->Predecessor(0);
        }
    }
    if (!place) return;
    auto* barrier = scNewBlock<BarrierBlock>(compiler, barrierInst->Clone(compiler));
    InsertBlockAfter(place, barrier);
    InvalidateBlockOrders();
    scLinkBlocks(place, barrier);
}
