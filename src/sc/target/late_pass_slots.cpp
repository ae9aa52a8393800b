// The older units' last pass before code generation (target slot 37).
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/target/unit_targets.h"

namespace {

constexpr uint32_t kOptionPredicateDiamonds = 89;

}  // namespace

void VertexTargetGen1::PassHook37(CFG* cfg, Compiler*) { scSwapEmptyIfSides(cfg); }

void PixelTargetGen2::PassHook37(CFG* cfg, Compiler* compiler) {
    if (!scIRContext(compiler)->IrIsOptionOn(kOptionPredicateDiamonds)) return;
    for (Block* b = cfg->FirstBlock(); b;) {
        Block* next = CFG::NextBlock(b);
        // A predicated region gives way to one block; the walk goes on after it.
        if (b->IsIfHeader() && !b->IsSVariant()) next = CFG::NextBlock(cfg->IfConvertDiamond(static_cast<IfHeaderBlock*>(b)));
        b = next;
    }
}
