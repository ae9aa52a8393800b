// The inner optimisation sequence: one ordered list of steps, each under its option.
//
// Runs on SSA form after the early whole-program passes and before pairing and scheduling. Every
// step runs at most once; repetition lives inside the steps. The sequence leaves the user lists no
// longer kept (CFG_USER_LISTS clear), the use counts recounted and unreachable code removed.
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "sc/opt/inner_hints.h"
#include "sc/target/target.h"

namespace {

enum StepGroup : uint8_t {
    IN_INNER_GROUP,  // only while option 24 is on
    ALWAYS,
};

struct InnerStep {
    const char* name;
    StepGroup group;
    int32_t option;  // -1: no option of its own
    void (*run)(CFG* cfg);  // null: the step is not part of this build and is skipped
};

void TrivialPhis(CFG* cfg) { cfg->RemoveTrivialPhis(); }
void TargetAfterPeephole(CFG* cfg) {
    if (Target* t = scIRContext(cfg->compiler)->IrTarget()) t->AfterPeephole(cfg, cfg->compiler);
}
void DropUserLists(CFG* cfg) { cfg->flags &= ~CFG_USER_LISTS; }
void DeadCode(CFG* cfg) { cfg->RemoveDeadCode(); }
void MemoryChains(CFG* cfg) { cfg->OptimizeMemoryChains(); }
void Lower(CFG* cfg) { cfg->LowerInstructions(); }
void PeepholeRewrite(CFG* cfg) { cfg->Rewrite(); }

void ClassifyIfConditions(CFG* cfg) { cfg->ClassifyIfConditions(); }

// The next block is taken before the call: a conversion may leave the region empty.
void ConvertPhiDiamonds(CFG* cfg) {
    for (Block* b = cfg->FirstBlock(); b;) {
        Block* next = CFG::NextBlock(b);
        if (b->IsIfHeader()) cfg->ConvertPhiDiamond(b);
        b = next;
    }
}

constexpr uint32_t SC_OPT_PROPAGATE_CONSTANTS = 32;

// Open loops made counted may now unroll; the edges are normalised again either way. Only a
// conversion opens the group.
void LoopGroup(CFG* cfg) {
    if (!cfg->SimplifyUnboundedLoops()) return;
    if (cfg->UnrollLoops()) {
        if (scIRContext(cfg->compiler)->IrIsOptionOn(SC_OPT_PROPAGATE_CONSTANTS)) cfg->PropagateConstants();
        cfg->RemoveDeadCode();
    }
    cfg->InvalidateBlockOrders();
    cfg->SplitCriticalEdges(cfg->entryBlock, cfg->exitBlock);
}

void PackInterpolants(CFG* cfg) { cfg->PackInterpolatedInputs(); }

constexpr uint32_t SC_OPT_NO_FETCH_HOIST = 30;
constexpr uint32_t TARGET_NO_MIRROR_BLOCKS = 0x20000;

// Pixel programs only, outside compiler mode 3 and on targets that take MIRROR blocks.
void DerivativeFetchesAndMirrors(CFG* cfg) {
    IRContext* ctx = scIRContext(cfg->compiler);
    if (ctx->IrModeIs(3) || (ctx->IrTargetFlags() & TARGET_NO_MIRROR_BLOCKS) || !(cfg->flags & CFG_PIXEL)) return;
    if (!ctx->IrIsOptionOn(SC_OPT_NO_FETCH_HOIST)) cfg->HoistDerivativeFetches();
    cfg->InsertMirrorBlocks();
}

// clang-format off
const InnerStep INNER_STEPS[] = {
    {"phi clean-up",               IN_INNER_GROUP, 28,  TrivialPhis},
    {"memory chains",              IN_INNER_GROUP, 102, MemoryChains},
    {"lowering walk",              IN_INNER_GROUP, -1,  Lower},
    {"if-condition classification",IN_INNER_GROUP, -1,  ClassifyIfConditions},
    {"derivative fetches, mirrors",IN_INNER_GROUP, 29,  DerivativeFetchesAndMirrors},
    {"target after peephole",      ALWAYS,         -1,  TargetAfterPeephole},
    {"drop user lists",            ALWAYS,         -1,  DropUserLists},
    {"loop group",                 ALWAYS,         38,  LoopGroup},
    {"diamond if-conversion",      ALWAYS,         31,  ConvertPhiDiamonds},
    {"pack interpolants",          ALWAYS,         66,  PackInterpolants},
    {"peephole rewrite",           ALWAYS,         -1,  PeepholeRewrite},
    {"dead code",                  ALWAYS,         -1,  DeadCode},
};
// clang-format on

}  // namespace

void CFG::RunInnerOptimisations() {
    IRContext* ctx = scIRContext(compiler);
    const bool inner = ctx->IrIsOptionOn(24);
    // A hint holds from the step that leaves it to the next step that runs.
    flags &= ~CFG_NO_MEMORY_CHAINS;
    for (const InnerStep& step : INNER_STEPS) {
        if (step.group == IN_INNER_GROUP && !inner) continue;
        if (step.option >= 0 && !ctx->IrIsOptionOn(static_cast<uint32_t>(step.option))) continue;
        const uint32_t hints = flags & CFG_NO_MEMORY_CHAINS;
        if (step.run) step.run(this);
        // Cleared unless this very step left it.
        if (hints) flags &= ~CFG_NO_MEMORY_CHAINS;
    }
}
