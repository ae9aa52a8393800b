// If-condition classification and the if-conversion of phi diamonds.
//
// ClassifyIfCondition marks an IF_HEADER by what its condition is computed from; ConvertPhiDiamond
// runs a diamond whose sides only move the footer phis' values in line: the moves and the footer go
// to the header's predecessor, each phi becomes a select on the condition. SSA form, use counts
// exact; the emptied region is left to the empty-region pass.
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/compare_kind.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/ir/vreg.h"

namespace {

constexpr uint32_t BLOCK_FLAG_KEEP_BRANCH = 0x400;

bool IsDerivativeOrFetch(int32_t kind) {
    return kind == OPK_DERIVATIVE || kind == OPK_FETCH_SPECIAL || kind == OPK_TEXTURE_FETCH;
}

bool SideFetches(const Block* side) {
    for (const IRInst* i = side ? side->FirstInst() : nullptr; i; i = i->NextInst()) {
        if (i->IsLive() && IsDerivativeOrFetch(i->Kind())) return true;
    }
    return false;
}

bool IsMarker(const IRInst* i) { return i->Opcode() == OP_IR_ENTRY || i->Opcode() == OP_IR_EXIT; }

bool IsPlainMove(const IRInst* i) {
    return i->Kind() == OPK_MOVE && !i->SourceHasModifier(1) && !i->HasOutputModifier() && !i->indexInstr &&
           !i->TestFlag(IRF_PREDICATED) && !i->TestFlag(IRF_FIXED_DEST) && !i->TestFlag(IRF_PREVIOUS_VALUE);
}

bool DefinedOutside(const IRInst* inst, const Block* h, const Block* t, const Block* e) {
    return inst->block != h && inst->block != t && inst->block != e;
}

int32_t LiveCount(const Block* b) {
    int32_t n = 0;
    for (IRListNode* p = b->insts.First(); !b->insts.IsEnd(p); p = p->next) n += static_cast<IRInst*>(p)->IsLive();
    return n;
}

}  // namespace

void CFG::ClassifyIfCondition(Block* header, GrowArray* work, int32_t key) {
    if (header->IsSVariant()) return;
    auto* h = static_cast<IfHeaderBlock*>(header);
    work->Clear();
    if (!h->condition) return;
    work->Push(reinterpret_cast<uintptr_t>(h->condition));
    bool interpolant = false, fetch = false;
    while (!work->IsEmpty()) {
        auto* inst = reinterpret_cast<IRInst*>(scArrayPop(work));
        const int32_t n = inst->SourceCount();
        for (int32_t i = 1; i <= n; ++i) {
            IRInst* d = inst->SourceDef(i);
            if (!d) continue;
            if (IsDerivativeOrFetch(d->Kind())) {
                fetch = true;
            } else if (d->Kind() == OPK_LOAD_INTERP) {
                interpolant = true;
            }
            if (interpolant && fetch) {
                const bool sideFetches = h->IsDiamond() && (SideFetches(h->thenSide) || SideFetches(h->elseSide));
                header->flags |= sideFetches ? BLOCK_FLAG_KEEP_BRANCH : BLK_FLATTEN_CANDIDATE;
                return;
            }
            if (d->visitMark != key) {
                d->visitMark = key;
                work->Push(reinterpret_cast<uintptr_t>(d));
            }
        }
    }
    header->flags |= BLOCK_FLAG_KEEP_BRANCH;
}

namespace {

// What a search of one condition's sources looks for: a fetch or derivative, and an interpolant.
uint32_t ConeKindBits(const IRInst* d) {
    return IsDerivativeOrFetch(d->Kind()) ? 1u : d->Kind() == OPK_LOAD_INTERP ? 2u : 0u;
}

}  // namespace

void CFG::ClassifyIfConditions() {
    Arena* arena = scIRContext(compiler)->IrPassArena();
    GrowArray* work = new (arena) GrowArray(arena, 2);
    // One search from every condition at once first: a header's sources are among those of all
    // headers, so when these lack a fetch or an interpolant every header keeps its branch, and the
    // search per header (whose cones overlap, one region's condition reading the values of all
    // regions before it) is needed only when they have both.
    const int32_t key = NewVisitStamp();
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        if (!b->IsIfHeader() || b->IsSVariant()) continue;
        IRInst* condition = static_cast<IfHeaderBlock*>(b)->condition;
        if (condition) work->Push(reinterpret_cast<uintptr_t>(condition));
    }
    uint32_t seen = 0;
    while (!work->IsEmpty() && seen != 3u) {
        auto* inst = reinterpret_cast<IRInst*>(scArrayPop(work));
        const int32_t n = inst->SourceCount();
        for (int32_t i = 1; i <= n; ++i) {
            IRInst* d = inst->SourceDef(i);
            if (!d) continue;
            seen |= ConeKindBits(d);
            if (d->visitMark != key) {
                d->visitMark = key;
                work->Push(reinterpret_cast<uintptr_t>(d));
            }
        }
    }
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        if (!b->IsIfHeader()) continue;
        if (seen == 3u) {
            ClassifyIfCondition(b, work, NewVisitStamp());
        } else if (!b->IsSVariant() && static_cast<IfHeaderBlock*>(b)->condition) {
            b->flags |= BLOCK_FLAG_KEEP_BRANCH;
        }
    }
    work->ReleaseData();
}

void CFG::ConvertPhiDiamond(Block* header) {
    IRContext* ctx = scIRContext(compiler);
    auto* h = static_cast<IfHeaderBlock*>(header);
    if (!header->IsIfHeader() || header->IsSVariant() || !h->IsDiamond() || (header->flags & BLOCK_FLAG_KEEP_BRANCH)) {
        return;
    }
    IRInst* cond = h->condition;
    if (!cond || (cond->Opcode() != OP_IR_CMP2 && cond->Opcode() != OP_IR_CMP1D)) return;
    Block* t = h->thenSide;
    Block* e = h->elseSide;
    Block* footer = h->footer;
    int32_t thenMoves = 0, elseMoves = 0, phis = 0;
    for (IRInst* i = footer->FirstInst(); i; i = i->NextInst()) {
        if (!i->IsLive() || i->Opcode() != OP_IR_PHI_NODE) continue;
        const Block* sides[2] = {t, e};
        int32_t* counts[2] = {&thenMoves, &elseMoves};
        for (int32_t s = 0; s < 2; ++s) {
            const IRInst* d = i->SourceDef(s + 1);
            if (!d) return;
            if (d->block == sides[s] && IsPlainMove(d) && d->HasOneUse(useEpoch)) {
                ++*counts[s];
            } else if (!DefinedOutside(d, header, t, e)) {
                return;
            }
        }
        ++phis;
    }
    if (phis == 0 || LiveCount(t) != thenMoves + 2 || LiveCount(e) != elseMoves + 2) return;
    // CNDE_V tests a float against zero: only the equality kinds of IR_CMP1D say that; the integer
    // ones need CNDE_INT (integer 0x80000000 would read as -0.0), where the target has it.
    int32_t selectOpcode = OP_CNDE_V;
    if (cond->Opcode() == OP_IR_CMP1D) {
        const auto kind = static_cast<int32_t>(cond->payload[PW_COMPARE_KIND]);
        if (kind == 6 || kind == 7) {
            if (!ctx->IrOpcodeTable().Row(OP_CNDE_INT)) return;
            selectOpcode = OP_CNDE_INT;
        } else if (kind != 0 && kind != 1) {
            return;
        }
    }
    Block* p = header->Predecessor(0);
    IRInst* value;
    uint32_t swizzle;
    bool swap;
    if (cond->Opcode() == OP_IR_CMP1D) {
        swizzle = cond->Swizzle(1);
        RemoveFixedRegInstr(cond);
        value = cond->SourceDef(1);
        const auto kind = static_cast<int32_t>(cond->payload[PW_COMPARE_KIND]);
        swap = kind != 1 && kind != 7;
    } else {
        scLowerCompareToSet(cond, compiler);
        cond->Unlink();
        p->Append(cond);
        cond->SetFlag(IRF_LIVE);
        value = cond;
        swizzle = 0;
        swap = false;
    }
    if (!value) return;
    for (IRInst* i = footer->FirstInst(); i;) {
        IRInst* next = i->NextInst();
        if (IsMarker(i) || !i->IsLive()) {
            i = next;
            continue;
        }
        if (i->Opcode() == OP_IR_PHI_NODE && i->WritesGpr()) {
            for (int32_t s = 1; s <= 2; ++s) {
                IRInst* d = i->SourceDef(s);
                if (d && !DefinedOutside(d, header, t, e)) {
                    d->Unlink();
                    p->Append(d);
                    d->SetFlag(IRF_LIVE);
                }
            }
            if (swap) i->SwapOperands(1, 2, compiler);
            i->Unlink();
            scLowerSelectToCndE(i, value, swizzle, compiler);
            if (i->Opcode() == OP_CNDE_V && selectOpcode != OP_CNDE_V) i->ChangeOpcode(selectOpcode, compiler);
        } else {
            i->Unlink();
        }
        p->Append(i);
        i->SetFlag(IRF_LIVE);
        i = next;
    }
}
