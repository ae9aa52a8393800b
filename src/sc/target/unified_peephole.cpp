// The peephole step of the unified units (target slot 36): for one definition, read by a user
// through one source, the descriptor's constant fold and algebraic simplifier, then the move,
// chain, equal-write, forwarding and MIX patterns under their options; constant-buffer loads at a
// literal element become constant reads, and those reads are kept beside their readers.
//
// After a rewrite the definition is looked at again through the user's source (a rewrite may have
// replaced it); when the user then reads nothing there the step ends, reporting a change.
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/opt/partial_write_merges.h"
#include "sc/opt/peep_chains.h"
#include "sc/opt/peep_mix.h"
#include "sc/opt/peep_moves.h"
#include "sc/opt/rewrite_walks.h"
#include "sc/opt/simplify_support.h"
#include "sc/target/sched_model.h"
#include "sc/target/unit_targets.h"

namespace {

constexpr uint32_t SC_OPT_MOVE_PATTERNS = 34;
constexpr uint32_t SC_OPT_ARITH_CHAINS = 35;
constexpr uint32_t SC_OPT_EQUAL_WRITES = 36;
constexpr uint32_t SC_OPT_SPLIT_VECTOR_PHIS = 61;
constexpr uint32_t SC_OPT_PUSH_SWIZZLES = 67;
constexpr uint32_t SC_OPT_FORWARD_PARTIAL_MOVES = 69;
constexpr uint32_t SC_OPT_FOLD_CB_LOADS = 82;
// The constant buffers a constant window can name.
constexpr int32_t kWindowedConstantBuffers = 16;

}  // namespace

void scCopyKcProjectionBeside(IRInst* user, int32_t k, IRInst* p, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRInst* copy = p->Clone(compiler);
    copy->users = nullptr;
    copy->valueRecords = nullptr;
    copy->useCount = cfg->useEpoch;
    copy->SetOperandRegNumber(0, copy->id, RK_KC);
    for (int32_t j = 1; j <= copy->srcCount; ++j) {
        IRInst* def = copy->SourceDef(j);
        copy->StoreSourceDef(j, nullptr, compiler);
        scRepointSource(copy, j, def, compiler);
    }
    user->block->InsertBefore(user, copy);
    scRepointSource(user, k, copy, compiler);
}

// A value some phi reads: the list scheduler places constant reads only for readers in their
// own block, so such a load stays a fetch.
bool ReadByPhi(const IRInst* p) {
    if (!p->users) return false;
    for (uint32_t k = 0; k < p->users->Count(); ++k)
        if (p->users->PtrAt<IRInst>(k)->Opcode() == OP_IR_PHI_NODE) return true;
    return false;
}

bool UnifiedTargetGen1::RunPeephole(IRInst* user, int32_t k, IRInst* p, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRContext* ctx = scIRContext(compiler);
    bool changed = false;
    auto refresh = [&]() {
        p = scSourceDefOr(user, k, p);
        return p != nullptr && p->IsLive();
    };
    if (p->desc->FoldConstantSources(p, compiler)) {
        changed = true;
        if (!refresh()) return true;
    }
    uint32_t last = 0;
    auto simplify = [&]() {
        last = scPeepSimplifyRepeated(user, k, p, compiler, &changed);
    };
    simplify();
    if (!refresh()) return true;
    if (ctx->IrIsOptionOn(SC_OPT_PUSH_SWIZZLES) && user && user->Kind() != OPK_MOVE) {
        changed |= scPeepPushSwizzleIntoDef(user, k, cfg);
        if (!refresh()) return true;
    }
    if (ctx->IrIsOptionOn(SC_OPT_MOVE_PATTERNS) && (last & SIMPLIFY_NO_RULE) && p->Kind() == OPK_MOVE) {
        if (scPeepTryMergeEqualWrites(p, cfg)) changed = true;
        bool flag = false;
        if (p->IsLive() && p->Kind() == OPK_MOVE && scPeepMoveDriver(p, cfg, &flag)) {
            changed = true;
            if (!refresh()) return true;
            simplify();
            if (!refresh()) return true;
        }
        bool dropped = false;
        if (user && p->Kind() == OPK_MOVE && scPeepDropRedundantMove(user, k, p, cfg, &dropped)) {
            changed = true;
            if (!refresh()) return true;
        }
    }
    if (ctx->IrIsOptionOn(SC_OPT_ARITH_CHAINS) && scPeepSimplifyArithChain(p, compiler)) {
        changed = true;
        if (!refresh()) return true;
    }
    if (ctx->IrIsOptionOn(SC_OPT_EQUAL_WRITES) && !ctx->IrIsOptionOn(SC_OPT_SPLIT_VECTOR_PHIS) &&
        scPeepTryMergeEqualWrites(p, cfg)) {
        changed = true;
    }
    if (ctx->IrIsOptionOn(SC_OPT_FORWARD_PARTIAL_MOVES)) {
        // The forwarding budgets are unlimited: the client sets none.
        if (scPeepForwardPartialMove(user, k, p, cfg)) {
            changed = true;
            if (!refresh()) return true;
        }
        if (scPeepMergeThroughMix(user, k, p, cfg)) {
            changed = true;
            if (!refresh()) return true;
        }
    }
    if (ctx->IrIsOptionOn(SC_OPT_FOLD_CB_LOADS) && user && p->Opcode() == OP_CB_LOAD && p->srcCount >= 2 &&
        scConstantBufferOf(p) >= 0 && scConstantBufferOf(p) < kWindowedConstantBuffers && !ReadByPhi(p)) {
        const IRInst* element = p->SourceDef(2);
        if (element && element->IsLiteralLoad() && (element->DestKind() == RK_K || element->DestKind() == RK_ENC)) {
            FoldConstantBufferLoad(user, p, cfg);
            changed = true;
        }
    }
    if (p->IsKcProjection()) {
        if (user && user->Opcode() == OP_IR_PHI_NODE) {
            scPeepInsertCopy(user, k, p, cfg);
        } else if (user && user->block != p->block) {
            scCopyKcProjectionBeside(user, k, p, cfg);
        }
        changed = true;
    }
    return changed;
}
