// Geometry emit analysis: how many emits can precede each emit node of the ring chain.
#include "sc/cfg/emit_analysis.h"

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_descriptor.h"

namespace {

// Payload words of an emit node that hold the least and greatest emit counts before it; valid when
// the node's walk stamp is the walk's stamp. EMIT, CUT and phi nodes use neither otherwise.
constexpr int32_t kPwLeastEmits = 9;
constexpr int32_t kPwMostEmits = 10;

bool IsEmit(const IRInst* i) { return i->Opcode() == OP_EMIT || i->Opcode() == OP_EMIT_CUT; }
// A plain CUT is not an emit node: the walks step over it, and scRemoveEmitChainTo removes it with
// the exports and kills around it. The liveness test makes the walks pass an emit or phi that has
// been removed.
bool IsEmitNode(const IRInst* i) { return i->IsLive() && (IsEmit(i) || i->Opcode() == OP_IR_PHI_NODE); }

// The chain goes on through the last source of ring exports and kills, source 1 elsewhere.
IRInst* ChainNext(const IRInst* i) {
    const int32_t op = i->Opcode();
    return i->SourceDef(op == OP_EXPORT_RING || op == OP_KILLGE_UINT ? i->srcCount : 1);
}

void RemoveInst(IRInst* i) {
    CFG* cfg = i->block->flowGraph;
    if (i->TestFlag(IRF_FIXED_DEST)) cfg->RemoveFixedRegInstr(i);
    i->Remove(cfg->KeepsUserLists(), cfg->compiler);
}

struct Pair {
    uint32_t lo, hi;
};

}  // namespace

IRInst* scNextEmitNode(const IRInst* inst, int32_t k) {
    IRInst* d = inst->SourceDef(k);
    while (d && !IsEmitNode(d) && d->srcCount > 0) d = ChainNext(d);
    return d;
}

// Source k of inst is not set here. A caller that keeps inst has to point it at the surviving
// node, as the phi code in AnalyzeGsEmits does; callers that remove inst right after need not.
void scRemoveEmitChainTo(IRInst* inst, int32_t k) {
    IRInst* d = inst->SourceDef(k);
    while (d && !IsEmitNode(d) && d->srcCount > 0) {
        IRInst* next = ChainNext(d);
        if (d->IsLive()) RemoveInst(d);
        d = next;
    }
}

void scFoldRingLiterals(IRInst* inst, int32_t k) {
    for (IRInst* d = inst->SourceDef(k); d && !IsEmitNode(d) && d->srcCount > 0; d = ChainNext(d)) {
        if (!d->IsLive() || d->Opcode() != OP_EXPORT_RING || d->srcCount != 3) continue;
        IRInst* move = d->SourceDef(2);
        if (!move || move->Kind() != OPK_MOVE || !scRegKindIsGpr(move->DestKind()) || move->TestFlag(IRF_FIXED_DEST))
            continue;
        IRInst* literal = move->SourceDef(1);
        if (!literal || literal->Kind() != OPK_LOAD_CONST || literal->DestKind() == RK_SMI) continue;
        // Only the literal's x can be taken over: the move's first swizzle byte must be 0 and bit
        // 0 of the present bits set. A move that reads .yxxx has 1 in that byte and keeps feeding
        // the export.
        if (move->SwizzleByte(1, 0) != 0 || !(literal->LiteralPresentBits() & 1u)) continue;
        CFG* cfg = d->block->flowGraph;
        d->SetSourceDef(2, literal, cfg->KeepsUserLists(), cfg->compiler);
        literal->AddUse(cfg->useEpoch);
        d->SetSwizzle(2, 0x00000000u);  // .xxxx
    }
}

IRInst* CFG::FinalRingExport() const {
    for (uint32_t n = fixedRegInstrs->Count(); n-- > 0;) {
        IRInst* i = fixedRegInstrs->PtrAt<IRInst>(n);
        if (i->IsLive() && i->DestKind() == RK_MEM && i->Kind() == OPK_EXPORT) return i;
    }
    return nullptr;
}

// Works in post-order with an explicit stack: a node is settled once the nodes the chain reaches
// before it have their pairs, and current hands the pair just settled to the emit above. Edits
// made before a loop header stops the walk stay in place, and the result still reports them.
bool CFG::AnalyzeGsEmits() {
    if (!(flags & CFG_GEOMETRY)) return false;
    IRInst* ring = FinalRingExport();
    if (!ring) return false;

    // A final CUT is implied by the end of the program.
    IRInst* q = ring->SourceDef(1);
    if (q && q->IsLive() && q->Opcode() == OP_CUT) {
        IRInst* before = q->SourceDef(1);
        RemoveInst(q);
        ring->SetSourceDef(1, before, KeepsUserLists(), compiler);
        ring->SetSourceDef(2, before, KeepsUserLists(), compiler);
        // An EMIT+CUT that now ends the chain carries the same implied cut, so only its emit half
        // is kept.
        if (before && before->Opcode() == OP_EMIT_CUT) before->ChangeOpcode(OP_EMIT, compiler);
    }

    Arena* arena = scIRContext(compiler)->IrPassArena();
    GrowArray* stack = new (arena) GrowArray(arena, 16);
    // The payload words may hold leftovers, so a pair counts only under this walk's fresh stamp. A
    // node without it, such as the chain's start, reads as {0, 0}.
    const int32_t stamp = NewVisitStamp();
    flags &= ~CFG_EMITS_VARY;
    bool changed = false;
    auto stamped = [&](const IRInst* i) { return i->visitMark == stamp; };
    auto pairOf = [&](const IRInst* i) {
        return stamped(i) ? Pair{i->payload[kPwLeastEmits], i->payload[kPwMostEmits]} : Pair{0, 0};
    };
    auto store = [&](IRInst* i, Pair p) {
        i->payload[kPwLeastEmits] = p.lo;
        i->payload[kPwMostEmits] = p.hi;
        i->visitMark = stamp;
    };
    Pair current{0, 0};
    // Pushes the unvisited nodes from x down; false when a loop was met.
    auto descend = [&](IRInst* x) {
        while (x) {
            if (stamped(x)) {
                current = pairOf(x);
                return true;
            }
            if (x->srcCount == 0) {
                current = Pair{0, 0};
                return true;
            }
            x->payload[kPwLeastEmits] = 0xFFFFFFFFu;
            x->payload[kPwMostEmits] = 0;
            stack->Push(reinterpret_cast<uintptr_t>(x));
            // The emits of a loop have no bound known here, so the counting gives up at the
            // header's phi and the flag says that paths may differ.
            if (x->Opcode() == OP_IR_PHI_NODE && x->block->IsLoopHeader()) {
                flags |= CFG_EMITS_VARY;
                return false;
            }
            x = scNextEmitNode(x, 1);
        }
        current = Pair{0, 0};
        return true;
    };

    stack->Push(reinterpret_cast<uintptr_t>(ring));
    if (!descend(scNextEmitNode(ring, 1))) return changed;
    const uint32_t threshold = static_cast<uint32_t>(emitThreshold);
    while (!stack->IsEmpty()) {
        IRInst* t = stack->PtrAt<IRInst>(stack->Count() - 1);
        if (IsEmit(t)) {
            scArrayPop(stack);
            // current holds the counts before t, and p includes t itself: after a phi with {1, 3}
            // this emit gets {2, 4}.
            const Pair p{current.lo + 1, current.hi + 1};
            store(t, p);
            // With a threshold of 4, {2, 4} stays within the limit on every path, so the kill that
            // guards the emit can go. {3, 5} meets neither test and keeps its kill, and {5, 6}
            // takes the removal branch.
            if (p.hi <= threshold) {
                IRInst* kill = t->SourceDef(1);
                if (kill && kill->IsLive() && kill->Opcode() == OP_KILLGE_UINT) {
                    IRInst* before = kill->SourceDef(kill->srcCount);
                    RemoveInst(kill);
                    t->SetSourceDef(1, before, KeepsUserLists(), compiler);
                    t->SetSourceDef(2, before, KeepsUserLists(), compiler);
                    changed = true;
                }
                if (p.lo == p.hi) {
                    scFoldRingLiterals(t, 1);
                    changed = true;
                } else if (p.lo == 0) {
                    flags |= CFG_EMITS_VARY;
                }
            } else if (p.lo > threshold) {
                // Every path has emitted enough already.
                scRemoveEmitChainTo(t, 1);
                RemoveInst(t);
                changed = true;
            }
            current = p;
        } else if (t->Opcode() == OP_IR_PHI_NODE) {
            bool restarted = false;
            for (int32_t k = 1; k <= t->srcCount; ++k) {
                IRInst* n = scNextEmitNode(t, k);
                // An unstamped node still has to be counted. The phi stays on the stack and its
                // sources are looked at afresh once that node is settled. A chain start is never
                // stamped, so its source count has to exclude it.
                if (n && n->srcCount > 0 && !stamped(n)) {
                    if (!descend(n)) return changed;
                    restarted = true;
                    break;
                }
            }
            if (restarted) continue;
            // lo starts at the largest value so that the first source replaces it. Sources with
            // {1, 1} and {3, 3} merge to {1, 3}.
            Pair p{0xFFFFFFFFu, 0};
            bool uniform = true;
            IRInst* common = nullptr;
            for (int32_t k = 1; k <= t->srcCount; ++k) {
                IRInst* n = scNextEmitNode(t, k);
                const Pair pk = n ? pairOf(n) : Pair{0, 0};
                if (k == 1) common = n;
                if (n != common) uniform = false;
                // Below the threshold the writes on this path still matter, so a stretch between
                // the phi and n keeps the phi from being dropped. From the threshold on, the
                // stretch is removed and source k reads n directly.
                if (pk.lo < threshold) {
                    if (t->SourceDef(k) != n) {
                        uniform = false;
                        if (pk.lo == pk.hi) {
                            scFoldRingLiterals(t, k);
                            changed = true;
                        }
                    }
                } else {
                    scRemoveEmitChainTo(t, k);
                    if (t->SourceDef(k) != n) t->SetSourceDef(k, n, KeepsUserLists(), compiler);
                    changed = true;
                }
                if (pk.lo < p.lo) p.lo = pk.lo;
                if (pk.hi > p.hi) p.hi = pk.hi;
            }
            store(t, p);
            scArrayPop(stack);
            if (uniform) {
                for (int32_t k = 1; k <= t->srcCount; ++k) scRemoveEmitChainTo(t, k);
                RemoveInst(t);
                changed = true;
            } else if (p.lo != p.hi && p.lo == 0) {
                flags |= CFG_EMITS_VARY;
            }
            current = p;
        } else {
            scArrayPop(stack);
            // Only the ring export gets here, last of all. Whatever lies between the last emit
            // node and the end of the program is bypassed by pointing both of its ring sources at
            // that node.
            IRInst* n = scNextEmitNode(t, 1);
            if (t->SourceDef(1) != n) {
                t->SetSourceDef(1, n, KeepsUserLists(), compiler);
                t->SetSourceDef(2, n, KeepsUserLists(), compiler);
            }
        }
    }
    return changed;
}
