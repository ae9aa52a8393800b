// Shared set-up of the register-allocation tests: a register file as the flow graph's build makes
// it, and values numbered densely as SSA destruction leaves them.
#pragma once

#include <cstdint>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_inst.h"

// Register file of `temps` temporaries (class 0); the file has at least CFG::MIN_REGISTER_FILE.
inline void scTestInitRegisterFile(CFG* cfg, Arena* arena, uint32_t temps) {
    const uint32_t n = temps < CFG::MIN_REGISTER_FILE ? CFG::MIN_REGISTER_FILE : temps;
    cfg->registerSets.Init(n, arena, &cfg->flags);
    for (uint32_t r = 0; r < n; ++r) cfg->registerSets.SetRegReserved(r);
    const uint32_t bounds[] = {0, temps, temps, temps, n};
    for (uint32_t k = 0; k < SC_REGISTER_CLASSES; ++k) cfg->registerSets.SetClassRange(k, bounds[k], bounds[k + 1]);
    // Scratch-array slots, where spill code keeps its memory.
    if (!cfg->arraySlots) cfg->arraySlots = scNewBitVector(static_cast<uint32_t>(cfg->arraySlotCapacity), arena);
}

// Values get numbers 0, 1, ... in program order; fixed physical registers keep theirs.
inline void scTestNumberValues(CFG* cfg) {
    int32_t next = 0;
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
            if (i->WritesGpr() && !i->TestFlag(IRF_PHYSICAL_DEST)) i->ops[0].number = next++;
        }
    }
    cfg->virtualRegCounter = next - 1;
}
