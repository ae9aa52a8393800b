// The peephole step of the older pixel unit (target slot 36 of both generations): for one
// definition, read by a user through one source, the descriptor's simplifier and the library's
// move, partial-write, chain, equal-write and forwarding patterns under their options, then the
// unit's own rewrites (constant exports as output shifts, presubtract sources). The second
// generation adds the constant fold, MIX folding, swizzle pushing, the kill-fetch rewrite and the
// sine/cosine reader split.
//
// After a rewrite the definition is looked at again through the user's source; when the user then
// reads nothing there (or the definition is gone) the step ends, reporting a change.
#include <initializer_list>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/ir/opcode_table.h"
#include "sc/opt/partial_adds.h"
#include "sc/opt/partial_write_arith.h"
#include "sc/opt/partial_write_driver.h"
#include "sc/opt/partial_write_merges.h"
#include "sc/opt/peep_chains.h"
#include "sc/opt/peep_mix.h"
#include "sc/opt/peep_moves.h"
#include "sc/opt/rewrite_walks.h"
#include "sc/target/pixel_lowering.h"
#include "sc/target/pixel_presubtract.h"
#include "sc/target/unit_targets.h"

namespace {

constexpr uint32_t kOptMovePatterns = 34;
constexpr uint32_t kOptPartialWrites = 35;
constexpr uint32_t kOptEqualWrites = 36;
constexpr uint32_t kOptPushSwizzles = 67;
constexpr uint32_t kOptPixelRewrites = 68;
constexpr uint32_t kOptForwardPartialMoves = 69;

bool RunPixelPeephole(IRInst* user, int32_t k, IRInst* p, CFG* cfg, bool gen2) {
    Compiler* compiler = cfg->compiler;
    IRContext* ctx = scIRContext(compiler);
    bool changed = false;
    auto refetch = [&]() {
        p = scSourceDefOr(user, k, p);
        return p != nullptr && p->IsLive();
    };
    uint32_t last = 0;
    auto simplify = [&]() {
        last = scPeepSimplifyRepeated(user, k, p, compiler, &changed);
    };

    if (gen2) {
        const RetryState* retry = ctx->IrRetryState();
        if (retry && retry->d && p->desc->FoldConstantSources(p, compiler)) {
            changed = true;
            if (!refetch()) return true;
        }
        if (p->Opcode() == OP_MIX) {
            IRInst* inner = p->SourceDef(1);
            if (inner && inner->Opcode() == OP_MIX && scPeepFoldMixSource(inner, p, compiler)) changed = true;
        }
        if (ctx->IrIsOptionOn(kOptPushSwizzles) && user && user->Kind() != OPK_MOVE) {
            changed |= scPeepPushSwizzleIntoDef(user, k, cfg);
            if (!refetch()) return true;
        }
    }

    simplify();
    if (!refetch()) return true;
    const int32_t opcode = p->Opcode();
    bool retry = (last & SIMPLIFY_AGAIN) != 0;

    if (ctx->IrIsOptionOn(kOptMovePatterns) && (last & SIMPLIFY_NO_RULE)) {
        if (p->Kind() == OPK_MOVE && scPeepTryMergeEqualWrites(p, cfg)) changed = true;
        bool flag = false;
        if (p->IsLive() && scPeepMoveDriver(p, cfg, &flag)) {
            changed = true;
            retry = true;
            if (!refetch()) return true;
        }
        bool dropped = false;
        if (user && p->Kind() == OPK_MOVE && scPeepDropRedundantMove(user, k, p, cfg, &dropped)) {
            changed = true;
            if (!refetch()) return true;
        }
    }
    if (ctx->IrIsOptionOn(kOptPartialWrites)) {
        if (!gen2 && scPeepMergePartialMoves(p, cfg)) {
            changed = true;
            if (!refetch()) return true;
        }
        if (scPeepPartialWriteDriver(p, cfg)) {
            changed = true;
            // The second generation also drops the rebuilt instruction when it is now a plain move.
            bool dropped = false;
            if (gen2 && user && p->IsLive() && p->Kind() == OPK_MOVE && !p->TestFlag(IRF_PREVIOUS_VALUE))
                scPeepDropRedundantMove(user, k, p, cfg, &dropped);
            if (!refetch()) return true;
        }
    }
    if (p->Opcode() != opcode || retry) {
        simplify();
        if (!refetch()) return true;
    }
    if (gen2 && ctx->IrIsOptionOn(kOptPartialWrites)) {
        // The merges that answer false leave their rewrite in the definition's own storage.
        for (bool (*merge)(IRInst*, CFG*) : {scPeepMergePartialAdds, scPeepMergeAddWithMulAdd, scPeepMergeMovWithMulAdd,
                                             scPeepMergeArithPartialWrites}) {
            if (merge(p, cfg)) {
                changed = true;
                if (!refetch()) return true;
            }
        }
    }
    if (ctx->IrIsOptionOn(kOptPartialWrites) && scPeepSimplifyArithChain(p, compiler)) {
        changed = true;
        if (!refetch()) return true;
    }
    if (ctx->IrIsOptionOn(kOptEqualWrites) && scPeepTryMergeEqualWrites(p, cfg)) {
        changed = true;
        if (!refetch()) return true;
    }

    if (gen2) {
        // Option 72 would have a kill of (x.o >= 0 and x.t < 0) - 0.5, built of a select and a
        // difference, test x.o and -x.t directly; that kills differently where x.t is 0 or a channel
        // is NaN, so such a kill stays as it is.
        if (!p->TestFlag(IRF_PREVIOUS_VALUE) && scOpIsComponentWise(p->Opcode(), compiler) &&
            scPixelSplitSinCosReader(p, cfg)) {
            changed = true;
        }
        if (ctx->IrIsOptionOn(kOptForwardPartialMoves)) {
            // The forwarding budgets are unlimited: the client sets none.
            if (scPeepForwardPartialMove(user, k, p, cfg)) {
                changed = true;
                if (!refetch()) return true;
            }
            if (scPeepMergeThroughMix(user, k, p, cfg)) {
                changed = true;
                if (!refetch()) return true;
            }
        }
    }

    if (!ctx->IrIsOptionOn(kOptPixelRewrites)) return changed;
    if (scPixelExportConstScale(p, cfg)) changed = true;
    // A MIX read in one of the user's own sources first tries the swap on each of its sources.
    if (gen2 && p->Opcode() == OP_MIX && !(user && k > user->SourceCount())) {
        for (int32_t j = 1; j <= p->RegularSourceCount(); ++j) {
            if (IRInst* d = p->SourceDef(j)) scPixelAddLiteralSwap(p, j, d, cfg, true, true);
        }
    }
    if (user && scPixelAddLiteralSwap(user, k, p, cfg, true, true)) {
        refetch();
        return true;
    }
    return changed;
}

}  // namespace

bool PixelTargetGen1::RunPeephole(IRInst* user, int32_t k, IRInst* inst, CFG* cfg) {
    return RunPixelPeephole(user, k, inst, cfg, false);
}

bool PixelTargetGen2::RunPeephole(IRInst* user, int32_t k, IRInst* inst, CFG* cfg) {
    return RunPixelPeephole(user, k, inst, cfg, true);
}
