// Base bodies of the scheduling model and policy: the balance counters and estimates, the group
// record, constant-cache lines and the vertex policy's fetch-group starts.
#include <cassert>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/target/issue_groups.h"
#include "sc/target/sched_graph.h"
#include "sc/target/sched_model.h"
#include "sc/target/target.h"

bool scRegKindIsPositionExport(int32_t kind) {
    return kind == RK_EP || kind == RK_ES || kind == RK_CLD || kind == RK_CUD;
}

// Changes only the definition link and its use bookkeeping. The operand's number, kind and selects
// stay as they were, so a caller that moves a source to another register must set those itself. A
// null def just detaches the source, and an unchanged def returns early with no use counted twice.
void scRepointSource(IRInst* user, int32_t i, IRInst* def, CFG* cfg, Compiler* compiler) {
    IRInst* old = user->SourceDef(i);
    if (old == def) return;
    if (cfg->KeepsUserLists()) {
        user->SetSourceDef(i, def, true, compiler);
        return;
    }
    // The old definition is released while the operand still points at it, so this has to come
    // before the store. Releasing happens only in SSA form, while the new use is added in either
    // form.
    if (old && cfg->IsSsa()) user->ReleaseSource(i, cfg);
    user->StoreSourceDef(i, def, compiler);
    if (def) def->AddUse(cfg->useEpoch);
}

bool SchedModel::IsSpecialDest(IRInst* inst) { return scRegKindIsPositionExport(inst->DestKind()); }

// The base model offers no split: it returns null, and both outputs are zeroed so that a caller
// never reads them unset.
IRInst* SchedModel::MakeSplitPiece(SchedNode*, int32_t* product, int32_t* channel) {
    *product = 0;
    *channel = 0;
    return nullptr;
}

// Returns whether a retry switch decides the matter, and writes *answer only in that case. With a
// set and b zero the answer is true; with b set it is false whatever a holds.
bool SchedModel::PressureOrderForced(bool* answer) {
    const RetryState* retry = scIRContext(compiler)->IrRetryState();
    if (!retry || (!retry->a && !retry->b)) return false;
    *answer = retry->b == 0;  // the no-limit switch wins over the force switch
    return true;
}

bool SchedModel::PreferPressureOrder(int32_t a, int32_t b, int32_t c, int32_t, int32_t) {
    bool forced;
    if (PressureOrderForced(&forced)) return forced;
    // With no forced answer, a of 16 or more is enough alone. Otherwise b must be at least 16 and
    // under a quarter of c: b = 16 needs c of 65 or more. The last two parameters play no part
    // here.
    return a > 15 || (b > 15 && 4 * b < c);
}

void SchedModel::ClearCounters() {
    vectorCount = scalarCount = eitherCount = 0;
    for (int32_t& n : channelWrites) n = 0;
}

namespace {

// A destination the balance counters track per channel: a general register the scheduler gives out.
bool CountsChannels(const IRInst* inst) {
    return inst->DestKind() != RK_NONE && scRegKindIsGpr(inst->DestKind()) && !inst->TestFlag(IRF_FIXED_DEST) &&
           inst->Kind() != OPK_UNDEFINED;
}

}  // namespace

// Shared by counting and uncounting through sign, +1 or -1. SCHED_BOTH is tested first, so such an
// instruction takes a place in both halves even if either is set. A class that matches no branch
// moves no half's counter but can still count its channel writes below.
void SchedModel::Count(IRInst* inst, int32_t issueClass, bool either, int32_t sign) {
    if (issueClass == SCHED_BOTH) {
        vectorCount += sign;
        scalarCount += sign;
    } else if (either) {
        eitherCount += sign;
    } else if (issueClass == SCHED_VECTOR) {
        vectorCount += sign;
    } else if (issueClass == SCHED_SCALAR) {
        scalarCount += sign;
    }
    if (!CountsChannels(inst)) return;
    for (int32_t c = 0; c < 4; ++c) {
        if (inst->WritesChannel(c)) channelWrites[c] += sign;
    }
}

void SchedModel::CountInstruction(SchedNode* node) { Count(node->instruction, node->issueClass, node->eitherHalf, 1); }
// Undoes CountInstruction exactly only while the node's instruction, issueClass and eitherHalf are
// what they were when counted. Code that swaps a node's instruction must refresh all three before
// counting again, as Scheduler::NextPresub does.
void SchedModel::UncountInstruction(SchedNode* node) {
    Count(node->instruction, node->issueClass, node->eitherHalf, -1);
}
void SchedModel::CountInstructionOf(IRInst* inst) { Count(inst, IssueClass(inst), IsEitherHalf(inst), 1); }

// Instructions that fit either half first fill the shorter one. With 6 vector, 2 scalar and 3
// either, the gap of 4 is not filled and the result is 6. With 7 either the halves level out and
// 15 / 2 gives 7, rounded down.
int32_t SchedModel::EstimatedCycles() {
    int32_t a = vectorCount, b = scalarCount, c = eitherCount;
    if (b >= a && c < b - a) return b;
    if (b < a && c < a - b) return a;
    return (a + b + c) / 2;
}

int32_t SchedModel::NodeCost(SchedNode* node) {
    int32_t a = vectorCount, b = scalarCount, c = eitherCount;
    // If the vector half stays longer even with every either-half instruction on the scalar side,
    // only the node's vector part matters; the next test mirrors this. When neither half
    // dominates, both parts count.
    if (c + b < a) return node->vectorPart + node->baseCost;
    if (c + a < b) return node->scalarPart + node->baseCost;
    return node->vectorPart + node->scalarPart + node->baseCost;
}

int32_t SchedModel::BalanceChoice(SchedNode* node) {
    int32_t a = vectorCount, b = scalarCount, c = eitherCount;
    int32_t hi = a > b ? a : b;
    int32_t lo = a > b ? b : a;
    // Needs two more either-half instructions than the gap before the halves are treated as level,
    // and rounds up, unlike EstimatedCycles. With 6 vector and 2 scalar, 6 either gives (14 + 1) /
    // 2 = 7. With 5 the node decides: 6 for a both or vector node, 2 for an either-half or scalar
    // one.
    if (c >= hi - lo + 2) return (a + b + c + 1) / 2;
    if (node->issueClass == SCHED_BOTH) return hi;
    // Tested before the plain classes because such a node can go to the less loaded half, whatever
    // its issueClass says.
    if (node->eitherHalf) return lo;
    if (node->issueClass == SCHED_VECTOR) return a;
    if (node->issueClass == SCHED_SCALAR) return b;
    return 0;
}

// Returns the entry index taken. SCHED_GROUP_ENTRIES means that no entry was taken: the node needs
// no slot and went to the overflow list if the group has one, or the group was full and the node
// was not recorded.
int32_t SchedModel::AddToGroup(SchedNode* node, SchedGroup* group) {
    if (node->issueClass == SCHED_NO_SLOT) {
        if (group->overflow) group->overflow->Push(reinterpret_cast<GrowArray::Word>(node));
        return SCHED_GROUP_ENTRIES;
    }
    for (int32_t i = 0; i < SCHED_GROUP_ENTRIES; ++i) {
        if (!group->entries[i]) {
            group->entries[i] = node;
            return i;
        }
    }
    return SCHED_GROUP_ENTRIES;
}

IRInst* SchedModel::MakeAddressLoad(IRInst* existing, bool rounding, bool, bool) {
    IRInst* load = existing ? existing : IRInst::New(rounding ? OP_MOVA_RND_V : OP_MOVA_FLR_V, compiler);
    // The low byte holds the rounding choice; the mask keeps the upper 24 bits, which matters when
    // an existing load is reused.
    load->payload[0] = (load->payload[0] & ~0xFFu) | (rounding ? 1u : 0u);
    return load;
}

// Finds a line that covers index, or makes one, by growing a line of the same buffer before taking
// a free one. A negative entry in buffers marks a free line. Rely on *which only when the result
// is true, since the search also writes it for lines it then rejects.
bool SchedModel::AllocConstantLine(int32_t buffer, int32_t index, int32_t n, int32_t* buffers, int32_t* starts,
                                   int32_t* sizes, int32_t* which) {
    int32_t unused;
    if (!which) which = &unused;
    const int32_t lineSize = scIRContext(compiler)->IrTarget()->ConstantLineSize();
    for (int32_t k = 0; k < n; ++k) {
        if (buffers[k] < 0) continue;
        bool same = buffers[k] == buffer;
        if (!same && !SameConstantBuffer(buffers[k], buffer)) continue;
        bool allowed = same || Query47();
        *which = k;
        // A line of an equivalent but differently numbered buffer counts only if Query47 allows
        // it. If it is not allowed and covers the index, the search ends here with false.
        if (index >= starts[k] && index < starts[k] + sizes[k]) return allowed;
        if (!allowed || sizes[k] != 16 || lineSize != 32) continue;
        if (index >= starts[k] && index < starts[k] + 32) {
            sizes[k] = 32;
            return true;
        }
        // Only the 16 indices below the line get this far, since those from its start upward were
        // handled above. A line at 32 of size 16 grows down to 16..47 for index 20, and up to
        // 32..63 for index 50.
        if (index >= starts[k] - 16 && index < starts[k] + 16) {
            starts[k] -= 16;
            sizes[k] = 32;
            return true;
        }
    }
    for (int32_t k = 0; k < n; ++k) {
        if (buffers[k] >= 0) continue;
        *which = k;
        buffers[k] = buffer;
        // Rounds down to a multiple of 16: index 37 opens a line covering 32..47.
        starts[k] = index / 16 * 16;
        sizes[k] = 16;
        return true;
    }
    return false;
}

// Moves one source into a fresh temporary just before inst. The copy writes the channels that the
// source reads, each in its own place, so inst keeps its selects: a .yyyw read makes a copy of y
// and w and still selects yyyw.
IRInst* SchedModel::InsertSourceCopy(IRInst* inst, int32_t i) {
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = inst->block->flowGraph ? inst->block->flowGraph : ctx->IrCurrentCFG();
    // Taken by value, because the operand itself is overwritten below.
    const IROperand source = inst->Operand(i);
    const WriteMask read = scSwizzleReadMask(source.select);
    IRInst* copy = IRInst::New(OP_MOV_V, compiler);
    copy->SetOperandRegNumber(0, ctx->IrNextTempNumber(), RK_R);
    copy->ops[0].select = read;
    IROperand from = source;
    // Cleared so that scRepointSource further down sees a change from null and records the copy's
    // use; with the definition already in place it would return early.
    from.def = nullptr;
    from.select = SC_SWIZZLE_NONE;
    for (int32_t c = 0; c < 4; ++c) {
        if (((read >> (8 * c)) & 0xFF) == 0) from.select = (from.select & ~(0xFFu << (8 * c))) | uint32_t(c) << (8 * c);
    }
    copy->SetOperand(1, from, compiler);
    inst->block->InsertBefore(inst, copy);
    // The copy starts reading the definition before inst lets go of it, so the definition has a
    // reader throughout.
    scRepointSource(copy, 1, source.def, cfg, compiler);
    // The source now reads the copy; the definition loses this reader.
    scRepointSource(inst, i, copy, cfg, compiler);
    IROperand& reads = inst->Operand(i);
    reads.reg = nullptr;
    reads.number = copy->ops[0].number;
    reads.kind = RK_R;
    // The modifiers went into the copy with the rest of the operand; left here too, they would
    // apply twice.
    reads.modifiers = 0;
    return copy;
}

void scExtendPrevious(IRInst* inst, IRInst* def, CFG* cfg, Compiler* compiler) {
    // Has to come first: the code below takes the operand at srcCount to be the previous value,
    // which holds only once the instruction has one. def must not be null, as its number and kind
    // are read.
    if (!inst->TestFlag(IRF_PREVIOUS_VALUE)) inst->SetPreviousValue(nullptr, false, compiler);
    scRepointSource(inst, inst->srcCount, def, cfg, compiler);
    IROperand& prev = inst->Operand(inst->srcCount);
    prev.number = def->ops[0].number;
    prev.kind = def->DestKind();
    prev.select = SC_SWIZZLE_IDENTITY;
    prev.modifiers = 0;
}

namespace {

void ClearRegularSelects(IRInst* inst) {
    for (int32_t i = 1; i <= inst->RegularSourceCount(); ++i) {
        inst->SetSwizzle(i, scClearSelectsOfMasked(inst->Swizzle(i), inst->ops[0].select));
    }
}

}  // namespace

// Turns inst into a chain of at most n instructions, each extending the one before through its
// previous-value operand, and returns the first. Writing xyzw with n = 3 gives a piece for x, a
// piece for y, and inst itself for zw. Readers of inst need no change, since it stays last.
IRInst* SchedModel::SplitByChannel(IRInst* inst, int32_t n) {
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = inst->block && inst->block->flowGraph ? inst->block->flowGraph : ctx->IrCurrentCFG();
    int32_t written[4], count = 0;
    for (int32_t c = 0; c < 4; ++c) {
        if (inst->WritesChannel(c)) written[count++] = c;
    }
    if (count == 0) return inst;
    if (n > count) n = count;
    auto only = [](int32_t c) { return SC_MASK_NONE & ~(0xFFu << (8 * c)); };
    if (n < 2) {
        inst->ops[0].select = only(written[0]);
        ClearRegularSelects(inst);
        return inst;
    }
    Arena* arena = ctx->IrPassArena();
    const bool hadPrevious = inst->TestFlag(IRF_PREVIOUS_VALUE);
    // Saved now because scExtendPrevious resets this select to identity in the loop below.
    const uint32_t previousSelect = hadPrevious ? inst->Swizzle(inst->srcCount) : SC_SWIZZLE_NONE;
    IRInst* chain[4];
    for (int32_t k = 0; k + 1 < n; ++k) {
        // Cloned from inst as it stands: the clone extends what inst extends by now.
        IRInst* piece = inst->Clone(compiler);
        piece->users = cfg->KeepsUserLists() ? new (arena) GrowArray(arena, 2) : nullptr;
        piece->valueRecords = nullptr;
        for (int32_t i = 1; i <= piece->srcCount; ++i) {
            IRInst* def = piece->SourceDef(i);
            // Nulling the link first makes scRepointSource count the clone's own use instead of
            // returning early on an equal definition.
            piece->StoreSourceDef(i, nullptr, compiler);
            if (def) scRepointSource(piece, i, def, cfg, compiler);
        }
        piece->SetOperandRegNumber(0, ctx->IrNextTempNumber(), inst->DestKind());
        piece->ops[0].select = only(written[k]);
        ClearRegularSelects(piece);
        inst->block->InsertBefore(inst, piece);
        scExtendPrevious(inst, piece, cfg, compiler);
        chain[k] = piece;
    }
    chain[n - 1] = inst;
    uint32_t rest = SC_MASK_NONE;
    // A zero byte in the mask marks a written channel, so ANDing these masks collects all the
    // channels left to inst.
    for (int32_t k = n - 1; k < count; ++k) rest &= only(written[k]);
    inst->ops[0].select = rest;
    ClearRegularSelects(inst);
    // Each link reads of the one before only what a later reader sees: the channels the pieces
    // before it wrote and those the instruction never wrote. A channel a later piece writes holds
    // nothing yet, so no value has to wait in it.
    uint32_t writtenBits = 0, before = 0;  // channels the instruction wrote; those the pieces so far wrote
    for (int32_t k = 0; k < count; ++k) writtenBits |= 1u << written[k];
    // For an instruction that writes x, y and z over a previous value holding w, with n = 3, the
    // first link reads w, the second x and w, and the last x, y and w.
    for (int32_t k = 0; k < n; ++k) {
        IRInst* link = chain[k];
        if (k > 0 || hadPrevious) {
            uint32_t select = 0;
            for (int32_t c = 0; c < 4; ++c) {
                const uint32_t passed = scByte(previousSelect, static_cast<uint32_t>(c));
                uint32_t byte = SC_SELECT_UNUSED;
                if (before & (1u << c)) {
                    byte = static_cast<uint32_t>(c);
                } else if (!(writtenBits & (1u << c)) && passed != SC_SELECT_UNUSED) {
                    // Only the first link reads the original previous value, through its original
                    // select. That puts the channel in place, so later links read it straight.
                    byte = k == 0 ? passed : static_cast<uint32_t>(c);
                }
                select |= byte << (8 * c);
            }
            link->SetSwizzle(link->srcCount, select);
        }
        if (k + 1 < n) before |= 1u << written[k];
    }
    return chain[0];
}

// ---- policy ----

bool SchedPolicy::IsMemoryAccess(IRInst* inst) {
    switch (inst->Kind()) {
    case OPK_VERTEX_FETCH:
    case OPK_DERIVATIVE:
    case OPK_FETCH_SPECIAL:
    case OPK_TEXTURE_FETCH:
    case OPK_STORE:
    case OPK_LOAD:
    case OPK_LOAD_C:
    case OPK_DS_LOAD:
    case OPK_DS_STORE: return true;
    default: return false;
    }
}

// rememberedCycle is the cycle at which the current fetch group began, negative before the first
// access. With a group begun at 4, an access at 9 that reads a result from cycle 6 is flagged and
// moves the start to 9; a result from cycle 3 changes nothing. The producer may be of any kind,
// since only its cycle is compared.
void SchedPolicy::NoteReadyNode(SchedNode* node) {
    IRInst* inst = node->instruction;
    if (!inst || !IsMemoryAccess(inst)) return;
    if (rememberedCycle < 0) rememberedCycle = node->scheduledCycle;
    if (!node->predecessors) return;
    for (uint32_t i = 0; i < node->predecessors->Count(); ++i) {
        const SchedEdge* e = node->predecessors->PtrAt<SchedEdge>(i);
        if (e->kind != SCHED_EDGE_DATA || e->from->scheduledCycle < rememberedCycle) continue;
        // The access reads a result of the current fetch group: it starts the next one.
        inst->SetFlag(IRF_GROUP_START);
        rememberedCycle = node->scheduledCycle;
        break;
    }
}

// ---- the unified units' policy ----

bool UnifiedSchedPolicy::IsMemoryAccess(IRInst* inst) {
    const int32_t k = inst->Kind();
    return k == OPK_VERTEX_FETCH || k == OPK_LOAD_C || k == OPK_DS_LOAD || k == OPK_DS_STORE || inst->IsTexUnitOp() ||
           inst->Opcode() == OP_CB_LOAD;
}

bool UnifiedSchedPolicy::IsOrderedAccess(IRInst* inst) {
    const int32_t k = inst->Kind();
    const int32_t op = inst->Opcode();
    if (k == OPK_EXPORT || k == OPK_EXPORT_RING || op == OP_STORE) return true;
    if (op == OP_LOAD) return k != OPK_LOAD_C;
    if (op == OP_EMIT || op == OP_CUT || op == OP_EMIT_CUT) return true;
    return k == OPK_FENCE && inst->payload[3] != 0;
}

// state holds the cycle at which the open clause began and clauseState its kind. An ordered access
// stands alone: it sets NO_CLAUSE, so the next fetch or channelwise instruction opens a new
// clause. Kinds handled by none of the branches leave the open clause as it is.
void UnifiedSchedPolicy::NoteReadyNode(SchedNode* node) {
    IRInst* inst = node->instruction;
    const int32_t cycle = node->scheduledCycle;
    if (IsOrderedAccess(inst)) {
        inst->SetFlag(IRF_GROUP_START);
        state = cycle;
        clauseState = NO_CLAUSE;
        return;
    }
    if (IsMemoryAccess(inst)) lastMemory = cycle;
    const int32_t k = inst->Kind();
    // The range test relies on the order of the OPK values, so a kind added between
    // OPK_FETCH_SPECIAL and OPK_STORE becomes a fetch here.
    const bool fetchKind = k == OPK_DERIVATIVE || (k >= OPK_FETCH_SPECIAL && k <= OPK_STORE) || k == OPK_LOAD ||
                           k == OPK_LOAD_C || k == OPK_DS_LOAD || k == OPK_DS_STORE;
    auto startClause = [&] {
        inst->SetFlag(IRF_GROUP_START);
        state = cycle;
    };
    if (fetchKind) {
        if (clauseState != FETCH_CLAUSE) {
            startClause();
            clauseState = FETCH_CLAUSE;
            return;
        }
        // A fetch that reads a result of the open clause (or one of unknown cycle) starts the next.
        GrowArray* edges = usePredecessors ? node->predecessors : node->successors;
        for (uint32_t i = 0; edges && i < edges->Count(); ++i) {
            const SchedEdge* e = edges->PtrAt<SchedEdge>(i);
            // Edges that NextPresub redirects to an ADD_V have fromMemory cleared and so never
            // split a clause.
            if (e->kind != SCHED_EDGE_DATA || !e->fromMemory) continue;
            const SchedNode* other = usePredecessors ? e->from : e->to;
            if (other->scheduledCycle <= 0 || other->scheduledCycle >= state) {
                startClause();
                return;
            }
        }
        // Caps the span of a fetch clause: one begun at cycle 20 still takes a fetch at 27, while
        // one at 28 starts the next.
        if (cycle >= state + 8) startClause();
        return;
    }
    if (inst->IsChannelwiseKind()) {
        if (clauseState != ALU_CLAUSE) {
            // Unlike a fetch clause, this one opens without setting IRF_GROUP_START; a flag
            // already on a later instruction only moves the start cycle.
            state = cycle;
            clauseState = ALU_CLAUSE;
        } else if (inst->TestFlag(IRF_GROUP_START)) {
            state = cycle;
        }
    }
}
