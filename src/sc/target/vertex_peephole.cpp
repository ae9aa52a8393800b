// Lowering and the peephole step of the split generations' vertex units (target slots 35, 36).
//
// Lowering regroups chains and merges duplicate operations under option 26. The peephole step, for
// one definition read by a consumer through one source, runs the descriptor's simplifier and the
// library's move, partial-move, partial-write, equal-write and forwarding patterns under their
// options; after a rewrite the definition is taken again from the consumer's source, and a consumer
// that reads nothing there any more ends the step with a change.
#include <initializer_list>

#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/opt/chain_reassociation.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/opt/partial_write_arith.h"
#include "sc/opt/partial_write_driver.h"
#include "sc/opt/partial_write_merges.h"
#include "sc/opt/peep_mix.h"
#include "sc/opt/peep_moves.h"
#include "sc/opt/rewrite_walks.h"
#include "sc/target/unit_targets.h"

namespace {

constexpr uint32_t kOptionReassociate = 26;
constexpr uint32_t kOptionMovePatterns = 34;
constexpr uint32_t kOptionPartialWrites = 35;
constexpr uint32_t kOptionEqualWrites = 36;
constexpr uint32_t kOptionForwardPartialMoves = 69;

}  // namespace

bool VertexTargetGen1::LowerInstruction(IRInst* inst, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = ctx->IrCurrentCFG();
    if (!cfg || !inst->IsLive() || !ctx->IrIsOptionOn(kOptionReassociate)) return false;
    const bool changed = scPeepReassociate(inst, cfg);
    if (inst->IsLive()) scPeepMergeDuplicateOps(inst, cfg);
    return changed;
}

bool VertexTargetGen1::RunPeephole(IRInst* user, int32_t k, IRInst* p, CFG* cfg) {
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
    // 1.
    simplify();
    if (!refetch()) return true;
    const int32_t opcode = p->Opcode();
    // 2.
    if (ctx->IrIsOptionOn(kOptionMovePatterns) && (last & SIMPLIFY_NO_RULE) && p->Kind() == OPK_MOVE) {
        if (scPeepTryMergeEqualWrites(p, cfg)) changed = true;
        bool flag = false;
        if (p->IsLive() && p->Kind() == OPK_MOVE && scPeepMoveDriver(p, cfg, &flag)) {
            changed = true;
            if (!refetch()) return true;
        }
        bool dropped = false;
        if (user && p->Kind() == OPK_MOVE && scPeepDropRedundantMove(user, k, p, cfg, &dropped)) {
            changed = true;
            if (!refetch()) return true;
        }
    }
    // 3.
    if (ctx->IrIsOptionOn(kOptionPartialWrites) && HasConditionalMove() && scPeepMergePartialMoves(p, cfg)) {
        changed = true;
        if (!refetch()) return true;
    }
    if (ctx->IrIsOptionOn(kOptionPartialWrites) && scPeepPartialWriteDriver(p, cfg)) {
        changed = true;
        if (!refetch()) return true;
    }
    // 4.
    if (p->Opcode() != opcode || (last & SIMPLIFY_AGAIN)) {
        simplify();
        if (!refetch()) return true;
    }
    // 5. The merges into MULADD_V and ADD_V rewrite p in its storage; only the merge of two partial
    // adds answers that it did.
    if (ctx->IrIsOptionOn(kOptionPartialWrites)) {
        for (bool (*merge)(IRInst*, CFG*) : {scPeepMergePartialAdds, scPeepMergeAddWithMulAdd, scPeepMergeMovWithMulAdd,
                                             scPeepMergeArithPartialWrites}) {
            if (!p->IsLive() || !merge(p, cfg)) continue;
            changed = true;
            if (!refetch()) return true;
        }
    }
    // 6.
    if (ctx->IrIsOptionOn(kOptionEqualWrites) && scPeepTryMergeEqualWrites(p, cfg)) changed = true;
    // 7. The forwarding budget is unlimited: the client sets none.
    if (ctx->IrIsOptionOn(kOptionForwardPartialMoves) && p->IsLive()) {
        if (scPeepForwardPartialMove(user, k, p, cfg)) {
            changed = true;
            if (!refetch()) return true;
        }
        if (scPeepMergeThroughMix(user, k, p, cfg)) {
            refetch();
            return true;
        }
    }
    return changed;
}
