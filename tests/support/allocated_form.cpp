/*
 * Rewrites the operands of an allocated program to name hardware registers, and can put the former
 * names back. The rewrite goes over the blocks twice: first it collects the register of each
 * definition that writes one, then it renames destinations and the sources reading them from that
 * table. To undo this, a ScOperandNamesKept is built before the rewrite and destroyed after the
 * run that needs it.
 */
#include "support/allocated_form.h"

#include <map>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_inst.h"

namespace {

// A literal load with a literal (or a reference word) of its own, not a constant register's load.
bool HoldsOwnLiteral(const IRInst* i) {
    if (!i->IsLiteralLoad()) return false;
    for (int32_t c = 0; c < 4; ++c) {
        if (i->LiteralChannelDefined(c) || i->LiteralType(c) == SC_LIT_REF) return true;
    }
    return false;
}

}  // namespace

void scApplyAssignedRegisters(CFG* cfg) {
    std::map<const IRInst*, int32_t> reg;
    auto note = [&](const IRInst* d) {
        if (d && d->WritesGpr() && !reg.count(d)) reg[d] = cfg->AssignedRegister(d);
    };
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
            note(i);
            for (int32_t j = 1; j <= i->srcCount; ++j) note(i->SourceDef(j));
        }
    }
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
            for (int32_t j = 1; j <= i->srcCount; ++j) {
                const IRInst* d = i->SourceDef(j);
                if (!d) continue;
                // A definition without a register keeps its own number, except a load of its own
                // literals, which gets -(id + 1): id 0 becomes -1, so the name stays negative.
                i->Operand(j).number = reg.count(d) ? reg[d] : HoldsOwnLiteral(d) ? -(d->id + 1) : d->ops[0].number;
                i->Operand(j).kind = d->DestKind();
            }
            if (reg.count(i)) i->ops[0].number = reg[i];
            if (HoldsOwnLiteral(i)) i->ops[0].number = -(i->id + 1);
            if (i->TestFlag(IRF_PREVIOUS_VALUE)) {
                i->ClearFlag(IRF_PREVIOUS_VALUE);
                // The previous value is the last source, so a smaller count drops it. Its slot is
                // left as it is, and restoring the count brings it back.
                --i->srcCount;
            }
        }
    }
}

ScOperandNamesKept::ScOperandNamesKept(CFG* cfg) {
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
            Saved s{i, i->srcCount, i->TestFlag(IRF_PREVIOUS_VALUE), {}};
            for (int32_t j = 0; j <= i->srcCount; ++j) s.ops.push_back({i->Operand(j).kind, i->Operand(j).number});
            saved_.push_back(std::move(s));
        }
    }
}

// The saved entries point at the instructions, so none of them may be freed before this runs.
ScOperandNamesKept::~ScOperandNamesKept() {
    for (const Saved& s : saved_) {
        s.inst->srcCount = s.srcCount;
        if (s.previous) s.inst->SetFlag(IRF_PREVIOUS_VALUE);
        for (int32_t j = 0; j <= s.srcCount; ++j) {
            s.inst->Operand(j).kind = s.ops[j].first;
            s.inst->Operand(j).number = s.ops[j].second;
        }
    }
}
