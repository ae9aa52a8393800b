#include "sc/opt/copy_propagation.h"

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/cfg/cleanup_regions.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_table.h"
#include "sc/opt/inner_hints.h"
#include "sc/opt/simplify_support.h"
#include "sc/opt/value_record.h"
#include "sc/target/target.h"

namespace {

constexpr int32_t RK_PSB = 54;
constexpr uint32_t IRF_HOIST_BLOCKED = 3;   // flag 0x8
constexpr uint32_t IRF_PROPAGATED_MARK = 13;  // flag 0x2000, carried to the propagated value

bool IsPhi(const IRInst* inst) { return inst->Opcode() == OP_IR_PHI_NODE; }

bool IsUnmodifiedMove(const IRInst* inst) {
    return !inst->SourceHasModifier(1) && inst->SourceIsIdentity(1) && !inst->HasOutputModifier() &&
           !inst->indexInstr;
}

// Source j of user reads value from now on (register fields follow the value's destination).
void Repoint(IRInst* user, int32_t j, IRInst* value, Compiler* compiler) {
    scRepointSource(user, j, value, compiler);
    IROperand& op = user->Operand(j);
    op.number = value->Operand(0).number;
    op.kind = value->Operand(0).kind;
}

}  // namespace

bool CFG::PropagateCopy(IRInst* inst, Block* block) {
    IRContext* ctx = scIRContext(compiler);
    if (!ctx->IrIsOptionOn(7) || inst->Kind() != OPK_MOVE || !IsUnmodifiedMove(inst)) return false;
    if (inst->TestFlag(IRF_FIXED_DEST) || inst->TestFlag(IRF_PREVIOUS_VALUE) || inst->TestFlag(IRF_KEPT)) return false;
    const int32_t destKind = inst->DestKind();
    VReg* dest = inst->Operand(0).reg;
    if (!dest || destKind == RK_SR || !scRegKindIsGpr(destKind)) return false;
    VReg* source = inst->Operand(1).reg;
    if (!source) return false;
    ValueRecord* value = source->ReachingValue(block, compiler);
    if (!value || !value->inst) return false;
    // A value of another function may be computed anew by a call before the copy is read: the copy
    // keeps it.
    const Block* from = value->inst->block;
    if (from && from->enclosingEntry && block->enclosingEntry && from->enclosingEntry != block->enclosingEntry &&
        (from->enclosingEntry->IsSubrEntry() || block->enclosingEntry->IsSubrEntry())) {
        return false;
    }
    const int32_t sourceKind = value->inst->DestKind();
    if ((scRegKindInfo(sourceKind).flags & RKF_CONSTANT) || sourceKind == RK_PSB) return false;
    if (DefinesReservedReg(inst) || copyPropagationCount >= copyPropagationLimit) return false;
    // Held for the readers still to be renamed, as the renaming holds every value it hands out.
    value->inst->AddUse(useEpoch);
    block->AddDefinition(dest, value);
    if (inst->TestFlag(IRF_PROPAGATED_MARK)) {
        value->inst->SetFlag(IRF_PROPAGATED_MARK);
        Arena* arena = ctx->IrShaderArena();
        if (!tempCopyFlagged) tempCopyFlagged = new (arena) GrowArray(arena, 4);
        tempCopyFlagged->Push(reinterpret_cast<uintptr_t>(value->inst));
    }
    inst->Remove(KeepsUserLists(), compiler);
    ++copyPropagationCount;
    return true;
}

void FoldSourceMoves(IRInst* inst, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRContext* ctx = scIRContext(compiler);
    if (!ctx->IrIsOptionOn(8)) return;
    Target* target = ctx->IrTarget();
    const int32_t n = inst->SourceCount();
    const bool scalar = scOpIsScalar(inst->Opcode(), ctx->IrOpcodeTable());
    for (int32_t i = 1; i <= n; ++i) {
        IRInst* m = inst->SourceDef(i);
        if (!m || m->Kind() != OPK_MOVE || !scRegKindIsGpr(m->DestKind())) continue;
        if (m->TestFlag(IRF_PHYSICAL_DEST) && cfg->DefinesReservedReg(m)) continue;
        if (m->HasOutputModifier() || m->indexInstr) continue;
        const IROperand& from = m->Operand(1);
        const int32_t fromKind = from.def ? from.def->DestKind() : from.kind;
        const uint32_t kindFlags = scRegKindInfo(fromKind).flags;
        if (!(kindFlags & (RKF_CONST_FILE | RKF_EXPORT_INPUT))) continue;
        if (m->OperandIndexInstr(1) && (!scIndexVariantIs1(m->OperandIndexingCode(1)) || m->block != inst->block)) {
            continue;
        }
        // ABS applies first: |±x| drops the move's NEG.
        bool abs, neg;
        if (inst->SourceAbs(i)) {
            abs = true;
            neg = inst->SourceNeg(i);
        } else {
            abs = m->SourceAbs(1);
            neg = inst->SourceNeg(i) != m->SourceNeg(1);
        }
        if (!ctx->IrTargetAcceptsSource(inst, i, from.def, abs, neg) || !scSourceReadsOnlyWritten(inst, i, m, cfg)) {
            return;
        }
        const uint32_t old = inst->Swizzle(i);
        uint32_t swizzle = old;
        // A kill writes no channel and reads every select it has; a dot or other cross-channel
        // operation reads every select whatever channels it writes.
        const bool perChannel = !scOpIsDot(inst->Opcode(), ctx->IrOpcodeTable()) &&
                                !scOpIsCrossChannel(inst->Opcode(), ctx->IrOpcodeTable());
        if (!scalar && perChannel && inst->IsChannelwiseKind() && inst->WrittenChannelCount() > 0) {
            ChannelFlags used = 0;
            for (int32_t c = 0; c < 4; ++c) {
                if (inst->WritesChannel(c)) used |= 1u << (8 * c);
            }
            swizzle = scSwizzleClearUnflagged(swizzle, used);
        }
        uint32_t composed = SC_SWIZZLE_NONE;
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t at = scByte(swizzle, c);
            if (at < 4) composed = scWithByte(composed, c, scByte(m->Swizzle(1), at));
        }
        inst->SetSwizzle(i, composed);
        if (target && !target->CheckSourceSwizzle(inst, i)) {
            inst->SetSwizzle(i, old);
            return;
        }
        ++cfg->sourceMoveFoldCount;
        inst->SetSourceAbs(i, abs);
        inst->SetSourceNeg(i, neg);
        IRInst* def = from.def;
        if (from.reg) {
            inst->SetOperandReg(i, from.reg);
            from.reg->AddUse(i, inst);
        } else {
            // A literal numbering made has no register. The operand must not keep naming the one it
            // read: a split clone renamed later would find that register's next value there.
            IROperand& op = inst->Operand(i);
            op.reg = nullptr;
            op.number = from.number;
            op.kind = from.kind;
        }
        // The move stays while renaming: readers not renamed yet still find it through its register.
        scRepointSource(inst, i, def, compiler);
    }
}

void CFG::RemoveTrivialPhis() {
    Arena* arena = scIRContext(compiler)->IrPassArena();
    GrowArray* stack = new (arena) GrowArray(arena, 16);
    const int32_t mark = NewVisitStamp();
    // The walk also counts the memory operations, live or not: removing phis makes and drops none.
    uint32_t loads = 0, stores = 0;
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        for (IRInst* inst = b->FirstInst(); inst; inst = inst->NextInst()) {
            const int32_t kind = inst->Kind();
            if (kind == OPK_LOAD || kind == OPK_LOAD_B || kind == OPK_LOAD_C) {
                ++loads;
            } else if (kind == OPK_STORE || kind == OPK_STORE_B) {
                stores += inst->SourceDef(3) == inst ? 2 : 1;
            }
            if (!inst->IsLive() || !IsPhi(inst)) continue;
            stack->Push(reinterpret_cast<uintptr_t>(inst));
            inst->visitMark = mark;
        }
    }
    if (loads == 0 && stores <= 1) {
        flags |= CFG_NO_MEMORY_CHAINS;
    } else {
        flags &= ~CFG_NO_MEMORY_CHAINS;
    }
    while (!stack->IsEmpty() && trivialPhiCount < trivialPhiLimit) {
        auto* p = reinterpret_cast<IRInst*>(scArrayPop(stack));
        p->visitMark = mark - 1;
        IRInst* v = p->IsLive() ? p->TrivialPhiValue() : nullptr;
        if (!v) continue;
        for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
            for (IRInst* user = b->FirstInst(); user; user = user->NextInst()) {
                if (!user->IsLive() || user == p) continue;
                bool read = false;
                for (int32_t j = 1; j <= user->srcCount; ++j) {
                    if (user->SourceDef(j) != p) continue;
                    read = true;
                    if (!IsPhi(user) && j == user->srcCount && user->TestFlag(IRF_PREVIOUS_VALUE)) {
                        const uint32_t swizzle = user->Swizzle(j);
                        user->SetPreviousValue(v, KeepsUserLists(), compiler);
                        if (!KeepsUserLists()) {
                            --p->useCount;
                            v->AddUse(useEpoch);
                        }
                        user->SetSwizzle(j, swizzle);
                    } else {
                        Repoint(user, j, v, compiler);
                    }
                }
                if (read && IsPhi(user) && user->visitMark != mark) {
                    user->visitMark = mark;
                    stack->Push(reinterpret_cast<uintptr_t>(user));
                }
            }
        }
        p->Remove(KeepsUserLists(), compiler);
        ++trivialPhiCount;
    }
}

namespace {

// Comparison kind on the else side, and the kill that fires when the kind holds (0: none).
constexpr int32_t kInverseKind[8] = {1, 0, 5, 4, 3, 2, 7, 6};
constexpr int32_t kKillOpcode[8] = {OP_KILLE_V, OP_KILLNE_V, OP_KILLGT_V, OP_KILLGE_V, 0, 0, OP_KILLE_INT,
                                    OP_KILLNE_INT};

// A KILLNE_INT of two literals that differ in a channel both read: it always fires.
bool KillAlwaysFires(const IRInst* kill) {
    if (kill->Opcode() != OP_KILLNE_INT || kill->DestKind() != RK_KN) return false;
    const IRInst* a = kill->SourceDef(1);
    const IRInst* b = kill->SourceDef(2);
    if (!a || !b || !a->IsLiteralLoad() || !b->IsLiteralLoad()) return false;
    for (int32_t c = 0; c < 4; ++c) {
        const int32_t sa = kill->SwizzleByte(1, c), sb = kill->SwizzleByte(2, c);
        if (sa > 3 || sb > 3 || !a->LiteralChannelDefined(sa) || !b->LiteralChannelDefined(sb)) continue;
        if (a->LiteralValue(sa) != b->LiteralValue(sb)) return true;
    }
    return false;
}

}  // namespace

void CFG::HoistByFrequency() {
    Arena* arena = scIRContext(compiler)->IrPassArena();
    GrowArray* stack = new (arena) GrowArray(arena, 16);
    GrowArray* loops = new (arena) GrowArray(arena, 4);
    // Each block goes on the stack with the one it was reached from and the lowest frequency level
    // of the blocks above it on that path. An instruction only moves to a block above its own that
    // runs less often, so where none of them does (the path being the block's dominator chain) the
    // block's instructions are not looked at for moving.
    constexpr int32_t kNoneAbove = INT32_MAX, kUnknown = INT32_MIN;
    auto push = [&](Block* child, Block* from, int32_t lowest) {
        stack->Push(reinterpret_cast<uintptr_t>(child));
        stack->Push(reinterpret_cast<uintptr_t>(from));
        stack->Push(static_cast<uintptr_t>(static_cast<uint32_t>(lowest)));
    };
    push(entryBlock, nullptr, kNoneAbove);
    while (!stack->IsEmpty()) {
        int32_t lowest = static_cast<int32_t>(static_cast<uint32_t>(scArrayPop(stack)));
        auto* from = reinterpret_cast<Block*>(scArrayPop(stack));
        auto* b = reinterpret_cast<Block*>(scArrayPop(stack));
        // The bound holds only while the path is the chain the moves follow.
        if (from ? b->idom != from : (b->idom && b->idom != b)) lowest = kUnknown;
        const bool staysPut = lowest != kUnknown && b->frequencyLevel <= lowest;
        const int32_t below =
            lowest == kUnknown ? kUnknown : (b->frequencyLevel < lowest ? b->frequencyLevel : lowest);
        for (uint32_t k = b->domChildren ? b->domChildren->Count() : 0; k-- > 0;) {
            push(b->domChildren->PtrAt<Block>(k), b, below);
        }
        for (IRInst* inst = b->FirstInst(); inst;) {
            IRInst* next = inst->NextInst();
            if (!inst->IsLive()) {
                inst = next;
                continue;
            }
            if (inst->Kind() == OPK_SCALAR_KILL || inst->Kind() == OPK_KILL) {
                if (KillAlwaysFires(inst)) {
                    bool thenSide = false;
                    Block* h = scEnclosingIfHeader(b, &thenSide);
                    // A kill in a loop nested in the side runs only when that loop does.
                    bool nestedLoop = false;
                    for (Block* d = b; h && d && d != h; d = d->idom) nestedLoop |= d->IsLoopHeader();
                    IRInst* cond = h ? static_cast<IfHeaderBlock*>(h)->condition : nullptr;
                    Block* pred = h && h->PredecessorCount() == 1 ? h->Predecessor(0) : nullptr;
                    if (cond && pred && !nestedLoop && pred->IsSimple() && cond->Kind() == OPK_CMP1D) {
                        int32_t kind = static_cast<int32_t>(cond->payload[PW_COMPARE_KIND]);
                        if (kind >= 0 && kind < 8 && !thenSide) kind = kInverseKind[kind];
                        const int32_t op = kind >= 0 && kind < 8 ? kKillOpcode[kind] : 0;
                        if (op) {
                            inst->ChangeOpcode(op, compiler);
                            IRInst* old = inst->SourceDef(1);
                            scTakeOperand(inst, 1, cond->Operand(1), cond->SourceNeg(1), cond->SourceAbs(1),
                                          cond->Swizzle(1), compiler);
                            if (old && old->IsUnused(useEpoch)) scReleaseIfUnused(old, compiler);
                            old = inst->SourceDef(2);
                            inst->SetSourceFloatLiteral(this, 2, 0, 0, 0, 0);
                            if (old && old->IsUnused(useEpoch)) scReleaseIfUnused(old, compiler);
                            inst->Unlink();
                            pred->Append(inst);
                            inst->SetFlag(IRF_LIVE);
                        }
                    }
                }
                inst = next;
                continue;
            }
            const bool movable = !staysPut && inst->destCount > 0 && scRegKindIsGpr(inst->DestKind()) &&
                                 inst->srcCount > 0 && !inst->TestFlag(IRF_FIXED_DEST) &&
                                 inst->Opcode() != OP_IR_UNDEFINED && !IsPhi(inst) && !inst->IsIndexProjection() &&
                                 !inst->TestFlag(IRF_HOIST_BLOCKED) && !inst->indexInstr;
            if (!movable) {
                inst = next;
                continue;
            }
            // Up the dominator chain to the first block that defines a source.
            loops->Clear();
            Block* target = nullptr;
            Block* before = b;
            for (Block* d = b; d;) {
                if (d->IsCallBlock()) {
                    target = before;
                    break;
                }
                bool holds = false;
                for (int32_t i = 1; i <= inst->srcCount && !holds; ++i) {
                    IRInst* def = inst->SourceDef(i);
                    holds = def && def->block == d;
                }
                if (holds) {
                    target = d->IsLoopHeader() ? before : d;
                    break;
                }
                if (d->IsLoopHeader()) loops->Push(reinterpret_cast<uintptr_t>(d));
                before = d;
                d = d == d->idom ? nullptr : d->idom;
                if (!d) target = before->IsLoopHeader() ? nullptr : before;
            }
            bool refused = !target || target == b;
            // A value feeding a loop's phis stays in the loop.
            for (uint32_t k = 0; k < loops->Count() && !refused; ++k) {
                auto* h = loops->PtrAt<LoopHeaderBlock>(k);
                Block* blocks[2] = {h, h->postLoopFooter};
                for (Block* pb : blocks) {
                    for (IRInst* phi = pb ? pb->FirstInst() : nullptr; phi && IsPhi(phi); phi = phi->NextInst()) {
                        for (int32_t i = 1; i <= phi->srcCount; ++i) refused |= phi->SourceDef(i) == inst;
                    }
                }
            }
            if (!refused && target->frequencyLevel < b->frequencyLevel) {
                inst->Unlink();
                target->Append(inst);
                inst->SetFlag(IRF_LIVE);
                ++hoistCount;
            }
            inst = next;
        }
    }
}
