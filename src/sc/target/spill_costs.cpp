// Spill costs of the interference graph's nodes: 128 per definition and 1 per use, each weighted
// by its block's frequency level, divided by the node's neighbour count; fixed and marked nodes
// are never spilled.
#include <climits>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/interference_graph.h"
#include "sc/target/reg_alloc.h"

namespace {

// An undefined value costs nothing, neither where it is defined nor where it is read, since both
// sides of the count use this test.
bool Counts(const IRInst* i) { return i->WritesGpr() && i->Kind() != OPK_UNDEFINED; }

bool IsInitialDefKind(int32_t k) { return (k >= OPK_UNDEFINED && k <= OPK_LOAD_VERTEX) || k == OPK_MEM_INIT; }

// Costs saturate at INT_MAX, the never-spill mark.
void AddCost(IgNode* n, int32_t w) {
    if (n->spillCost == INT_MAX) return;
    // Testing against INT_MAX - w before adding keeps the signed sum from overflowing.
    n->spillCost = n->spillCost > INT_MAX - w ? INT_MAX : n->spillCost + w;
}

}  // namespace

void InterferenceGraph::ComputeSpillCosts(CFG* flowGraph, Compiler*) {
    for (int32_t i = 0; i < nodeCount; ++i) Node(i)->spillCost = Node(i)->noSpill ? INT_MAX : 0;
    for (Block* b = flowGraph->FirstBlock(); b; b = CFG::NextBlock(b)) {
        // Levels of zero or below weigh 1, so code in such blocks still adds cost.
        const int32_t w = b->frequencyLevel > 0 ? b->frequencyLevel : 1;
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
            if (!i->IsLive()) continue;
            if (Counts(i)) {
                // Costs gather on the representative. The lookup is a single step, so parent must
                // already point straight at it.
                IgNode* r = Node(static_cast<int32_t>(parent[i->ops[0].number]));
                const bool constantOnly = i->TestFlag(IRF2_CONSTANT_ONLY);
                // A constant-only definition adds no cost, but its uses still do.
                if (constantOnly) r->spillDefFlag = 1;
                if (r->spillCost != INT_MAX) {
                    if (r->noSpill) {
                        r->spillCost = INT_MAX;
                    } else if (!constantOnly) {
                        // A physical destination rules out spilling, except for the initial
                        // definition kinds, which pay the usual 128 * w.
                        if (i->TestFlag(IRF_PHYSICAL_DEST) && !IsInitialDefKind(i->Kind())) r->spillCost = INT_MAX;
                        else AddCost(r, 128 * w);
                    }
                }
            }
            const int32_t n = i->SourceCount();
            for (int32_t j = 1; j <= n; ++j) {
                const IRInst* d = i->SourceDef(j);
                if (!d || !Counts(d) || d->ops[0].number < 0 || d->ops[0].number >= nodeCount) continue;
                IgNode* r = Node(static_cast<int32_t>(parent[d->ops[0].number]));
                if (!r->noSpill) AddCost(r, w);
            }
        }
    }
    for (int32_t i = 0; i < nodeCount; ++i) {
        IgNode* n = Node(i);
        // Only representatives are divided, and INT_MAX must stay whole or the node would become
        // spillable. At level 2, one definition and three uses give 256 + 6 = 262; four neighbours
        // make that 65.
        if (parent[i] == static_cast<uint32_t>(i) && n->neighbourCount > 1 && n->spillCost != INT_MAX) {
            n->spillCost /= n->neighbourCount;
        }
    }
}
