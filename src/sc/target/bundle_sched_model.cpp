/*
 * Decides which instructions may share one ALU group of five positions (x, y, z, w and t) and
 * tracks how groups use up a clause. CanJoinGroup tries a candidate in the open group and takes it
 * out again, PlaceInGroup commits it, and ResetGroup closes the group, charges its slots to the
 * clause and can pass its instructions to the next group as forwarding sources. These steps share
 * the position array, the literal and constant tallies and the indexing state, so they must run in
 * that order. A second set of methods uses totals kept by Count to weigh vector against scalar
 * work, and picks register pressure rules from the shader stage, register count and request
 * settings.
 */
#include "sc/target/bundle_sched_model.h"

#include <cstring>

#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_table.h"
#include "sc/sc_client.h"
#include "sc/target/issue_groups.h"
#include "sc/target/sched_graph.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kTargetFlagMovaTakesX = 0x2000000;  // MOVA_GPR_INT also takes position x
// Unlike the mask above, which is tested with &, this and the next two are bit numbers handed to
// TestFlag.
constexpr uint32_t kFlagCrossBlock = 5;                 // 0x20: value live across blocks
constexpr uint32_t kFlagAssignedReg = 6;                // 0x40: register chosen already
constexpr uint32_t kFlagNoForwardChain = 13;            // 0x2000: not chained to its producer
constexpr uint32_t kOptionChainAdds = 85;

// The range test relies on the LDS kinds being consecutive enumerators, so a kind added between
// these two ends counts as LDS everywhere below.
bool IsLdsKind(int32_t k) { return k >= OPK_LDS_READ && k <= OPK_LDS_CMP_XCHG; }
// LDS operations whose result goes to the read queue.
bool PushesQueue(int32_t k) { return k == OPK_LDS_READ || k == OPK_LDS_READ_OP || k == OPK_LDS_CMP_XCHG; }

// Fetch, memory and derivative kinds: they leave the ALU group.
bool IsFetchKind(int32_t k) {
    return k == OPK_DERIVATIVE || (k >= OPK_FETCH_SPECIAL && k <= OPK_STORE) || k == OPK_LOAD || k == OPK_LOAD_C ||
           k == OPK_DS_LOAD || k == OPK_DS_STORE;
}

bool IsWhole64(int32_t op) { return op == OP_FREXP_64 || op == OP_MUL_64 || op == OP_MULADD_64; }

uint32_t SchedClass(IRInst* inst, Compiler* compiler) { return scOpIssueClass(inst->Opcode(), scOpcodeTable(compiler)); }

// General-register value: a destination of a general-register kind, not fixed, not IR_UNDEFINED.
bool WritesGprValue(const IRInst* inst) {
    return inst->DestKind() != RK_NONE && scRegKindIsGpr(inst->DestKind()) && !inst->TestFlag(IRF_FIXED_DEST) &&
           inst->Kind() != OPK_UNDEFINED;
}

// Weights of the pressure rule, indexed from 1 (entry 0 unused). The end rows are the unit's; the
// rows between are spread evenly between them.
constexpr float kW1[21] = {0.0f,    -3.3029f, -2.8697f, -2.4366f, -2.0034f, -1.5702f, -1.1371f,
                           -0.7039f, -0.2708f, 0.1624f,  0.5956f,  1.0287f,  1.4619f,  1.8951f,
                           2.3282f,  2.7614f,  3.1945f,  3.6277f,  4.0609f,  4.494f,   4.9272f};
constexpr float kW2[11] = {0.0f,    -2.3567f, -1.6516f, -0.9465f, -0.2415f, 0.4636f,
                           1.1687f, 1.8738f,  2.5788f,  3.2839f,  3.989f};
constexpr float kW3[26] = {0.0f,     -4.163f,  -3.8717f, -3.5805f, -3.2892f, -2.998f,  -2.7067f,
                           -2.4154f, -2.1242f, -1.8329f, -1.5416f, -1.2504f, -0.9591f, -0.6679f,
                           -0.3766f, -0.0853f, 0.2059f,  0.4972f,  0.7885f,  1.0797f,  1.371f,
                           1.6623f,  1.9535f,  2.2448f,  2.536f,   2.8273f};
constexpr float kW4[11] = {0.0f,    -0.9607f, -0.4204f, 0.1199f, 0.6602f, 1.2005f,
                           1.7408f, 2.2811f,  2.8214f,  3.3617f, 3.902f};

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Sums one weight per table and compares with a bias. Each row rises with its index, so a higher
// index pushes towards true. i2 is 2 * p3 / q rounded to nearest and i3 is p3 / 10 rounded. With
// p1 = 5, p2 = 8, p3 = 40, p4 = 2 the indices are 5, 10, 4 and 2, the weights sum to about -1.29,
// and subtracting the bias leaves about -3.53, so the answer is false.
bool TableRule(int32_t p1, int32_t p2, int32_t p3, int32_t p4) {
    // Keeps the divisor at one or more when p2 is zero or negative.
    int32_t q = p2 > 1 ? p2 : 1;
    int32_t i1 = Clamp(p1, 1, 20);
    int32_t i2 = Clamp((q + 4 * p3) / (2 * q), 1, 10);
    int32_t i3 = Clamp((p3 + 5) / 10, 1, 25);
    int32_t i4 = Clamp(p4, 1, 10);
    return kW3[i3] + kW2[i2] + kW1[i1] + kW4[i4] - 2.2422519f > 0.0f;
}

}  // namespace

BundleSchedModel::BundleSchedModel(Compiler* owner) : SchedModel(owner), target(scIRContext(owner)->IrTarget()) {
    Reset();
}

// Clears group and clause state only. The totals kept by Count and the forwarding switch are not
// touched here.
void BundleSchedModel::Reset() {
    groupCount = 0;
    std::memset(group, 0, sizeof group);
    std::memset(previous, 0, sizeof previous);
    constCount = 0;
    std::memset(constKnown, 0, sizeof constKnown);
    literalCount = 0;
    extraLiteralSlots = 0;
    hasAddressLoad = false;
    indexCode = 0;
    indexSource = nullptr;
    groupOpen = false;
    clauseGroups = 0;
    clauseSlots = 0;
    endClause = false;
    pendingQueueResults = 0;
}

// Returns 0 both when there are no settings and when the word itself is 0, so callers treat 0 as
// "use the default". The index is not range checked here and must be valid.
uint32_t BundleSchedModel::LimitsWord(uint32_t i) const {
    const CompileRequest* request = scIRContext(compiler)->IrClientRequest(true);
    return request && request->settings ? request->settings[i] : 0;
}

// The order of tests matters: the no-issue flag wins over everything, and a fixed destination
// claims the whole group even if the opcode could run on a single unit.
int32_t BundleSchedModel::IssueClass(IRInst* inst) {
    if (inst->TestFlag(IRF_NO_ISSUE)) return SCHED_NO_SLOT;
    const OpcodeTableView table = scOpcodeTable(compiler);
    if (inst->TestFlag(IRF_FIXED_DEST) || !scOpIsSingleUnit(inst->Opcode(), table)) return SCHED_BOTH;
    if (scOpHasFlags(inst->Opcode(), OPF_VECTOR, table)) return SCHED_VECTOR;
    if (scOpIsScalar(inst->Opcode(), table)) return SCHED_SCALAR;
    return SCHED_NO_SLOT;
}

// True only for vector opcodes that are not tied to particular positions; the address loads and
// issue classes 3, 9 and 10 are excluded even when they carry the vector flag.
bool BundleSchedModel::CanUseVectorPosition(IRInst* inst) {
    int32_t op = inst->Opcode();
    if (IsLdsKind(inst->Kind()) || !scOpHasFlags(op, OPF_VECTOR, compiler)) return false;
    if (op == OP_MOVA_RND_V || op == OP_MOVA_FLR_V || op == OP_MOVA_INT) return false;
    uint32_t cls = SchedClass(inst, compiler);
    return cls != 3 && cls != 9 && cls != 10;
}

// An instruction can move to t only if it writes at most one channel. With three or more sources,
// at least one must also come from outside the constant file.
bool BundleSchedModel::CanMoveToScalar(IRInst* inst) {
    if (!CanUseVectorPosition(inst) || inst->WrittenChannelCount() > 1) return false;
    if (inst->SourceCount() < 3) return true;
    for (int32_t i = 1, n = inst->SourceCount(); i <= n; ++i) {
        const IROperand& op = inst->Operand(i);
        // The defining instruction's register kind takes precedence; the operand's own kind counts
        // only when there is no definition.
        if (!scRegKindIsConstFile(op.def ? op.def->DestKind() : op.kind)) return true;
    }
    return false;
}

// Marks work that Count can treat as fitting vector or scalar positions. A full four-channel write
// is left out, as are values that cross blocks or already have a register.
bool BundleSchedModel::IsEitherHalf(IRInst* inst) {
    if (!WritesGprValue(inst) || inst->TestFlag(kFlagCrossBlock) || inst->TestFlag(kFlagAssignedReg)) return false;
    uint32_t n = inst->WrittenChannelCount();
    return n >= 1 && n < 4 && CanUseVectorPosition(inst);
}

// Tests literals, constants and register read ports for the group. In a trial the caller must
// already have put inst into the position array, because the read tables are built from it, and
// the three counts are put back afterwards. With trial false the updated counts stay.
bool BundleSchedModel::CheckGroup(IRInst* inst, bool trial) {
    const int32_t savedLiterals = literalCount, savedConsts = constCount, savedExtra = extraLiteralSlots;
    if (IsLdsKind(inst->Kind())) ++extraLiteralSlots;
    // An LDS operation takes one literal slot of its own, so it can overflow the group before any
    // constant is collected.
    if (literalCount + extraLiteralSlots > ALU_GROUP_LITERALS) {
        if (trial) extraLiteralSlots = savedExtra;
        return false;
    }
    bool ok = scCollectConstantReadsFor(inst, &literalCount, literals, &constCount, constKeys, constChannels,
                                        constKnown, constValues, extraLiteralSlots, compiler, target);
    if (trial) {
        literalCount = savedLiterals;
        constCount = savedConsts;
        extraLiteralSlots = savedExtra;
    }
    if (!ok) return false;
    // The register reads change no state: only a trial needs them.
    if (!trial) return true;
    GprReadTable table;
    if (!scCollectGprReads(compiler, group, group[POS_T], previous, previous[POS_T], &table)) return false;
    return scFindReadPortOrders(&table, nullptr);
}

// Keeps one indexing code per group. An address load and a variant 2 index exclude each other
// whichever comes first, and on revision B a second address load is refused too.
bool BundleSchedModel::CheckIndexing(IRInst* inst) {
    if (inst->Kind() == OPK_ADDRESS_LOAD) {
        if (scIndexVariantIs2(indexCode)) return false;
        if (hasAddressLoad && target->IsRevisionB()) return false;
    }
    // The loop includes operand 0 in the common code test, while only operands from 1 up are
    // compared with the index source.
    for (int32_t i = 0, n = inst->SourceCount(); i <= n; ++i) {
        uint32_t c = inst->OperandIndexingCode(i);
        if (c != 0 && indexCode != 0 && c != indexCode) return false;
        if (hasAddressLoad) {
            if (scIndexVariantIs2(c)) return false;
            continue;
        }
        if (scIndexVariantIs2(c) && i > 0 && indexSource) {
            // Both must index through the same value.
            IRInst* def = inst->Operand(i).def;
            if (!def || def->SourceDef(1) != indexSource->SourceDef(1) || def->Swizzle(1) != indexSource->Swizzle(1))
                return false;
        }
    }
    return true;
}

// Works in halves, xy and zw. A write to y alone gives x to y, z alone gives z to w, and x with w
// gives all four. With no channel written the result is z to y, an empty range that RangeFree
// accepts and FillRange skips.
void BundleSchedModel::WriteRange(IRInst* inst, int32_t* first, int32_t* last) {
    if (SchedClass(inst, compiler) == 3 || IsWhole64(inst->Opcode())) {
        *first = POS_X;
        *last = POS_W;
        return;
    }
    *first = !inst->WritesChannel(0) && !inst->WritesChannel(1) ? POS_Z : POS_X;
    *last = !inst->WritesChannel(2) && !inst->WritesChannel(3) ? POS_Y : POS_W;
}

bool BundleSchedModel::RangeFree(int32_t first, int32_t last) const {
    for (int32_t p = first; p <= last; ++p) {
        if (group[p]) return false;
    }
    return true;
}

void BundleSchedModel::FillRange(int32_t first, int32_t last, IRInst* inst) {
    for (int32_t p = first; p <= last; ++p) group[p] = inst;
}

// Leaves the position array as it found it, but may set IRF_IN_T on the instruction, which
// PlaceInGroup later reads to choose the position. A true result must therefore be followed by
// placement before the group changes.
bool BundleSchedModel::CanJoinGroup(IRInst* inst) {
    const int32_t kind = inst->Kind();
    // EndClause forgets outstanding queue results, so an operation that pushes one is accepted
    // only while five more groups and eight more slots, plus one slot per pending result, still
    // fit in the clause.
    if (PushesQueue(kind) && (clauseGroups + 5 > BUNDLE_CLAUSE_GROUPS ||
                              pendingQueueResults + clauseSlots + 8 > BUNDLE_CLAUSE_SLOTS)) {
        return false;
    }
    const int32_t cls = IssueClass(inst);
    if (cls == SCHED_NO_SLOT) return true;
    // Such an instruction fills all five positions, so nothing may be there already.
    if (cls == SCHED_BOTH) return IsGroupEmpty();
    if (cls == SCHED_SCALAR) {
        if (group[POS_T]) return false;
        if (inst->Opcode() == OP_MOVA_GPR_INT && (target->flags & kTargetFlagMovaTakesX) && group[POS_X]) return false;
        if (!CheckIndexing(inst)) return false;
        // Put in temporarily so that the read port check sees it; it is removed before returning,
        // whatever the outcome.
        group[POS_T] = inst;
        bool ok = CheckGroup(inst, true);
        group[POS_T] = nullptr;
        return ok;
    }
    const uint32_t schedClass = SchedClass(inst, compiler);
    if (schedClass == 3 || schedClass == 10 || IsLdsKind(kind)) {
        int32_t first, last;
        WriteRange(inst, &first, &last);
        if (!RangeFree(first, last) || !CheckIndexing(inst)) return false;
        FillRange(first, last, inst);
        bool ok = CheckGroup(inst, true);
        FillRange(first, last, nullptr);
        return ok;
    }
    if (!CheckIndexing(inst)) return false;
    bool free = true;
    // Channel number and position number coincide for x to w, so a write to channel 2 needs
    // position z.
    for (int32_t c = 0; c < 4; ++c) {
        if (inst->WritesChannel(c) && group[c]) free = false;
    }
    if (free) {
        for (int32_t c = 0; c < 4; ++c) {
            if (inst->WritesChannel(c)) group[c] = inst;
        }
        bool ok = CheckGroup(inst, true);
        // These positions were all free before the trial, so clearing every entry equal to inst
        // restores the earlier state.
        for (int32_t c = 0; c < 4; ++c) {
            if (group[c] == inst) group[c] = nullptr;
        }
        if (ok) return true;
    }
    // Reached when a wanted channel is taken or the vector trial failed its read checks. Trying t
    // can still succeed, since the position affects how the registers are read.
    if (group[POS_T] || !CanMoveToScalar(inst)) return false;
    group[POS_T] = inst;
    bool ok = CheckGroup(inst, true);
    group[POS_T] = nullptr;
    // Records the choice for PlaceInGroup and for the slot count in ResetGroup.
    if (ok) inst->SetFlag(IRF_IN_T);
    return ok;
}

// Performs no legality test of its own and overwrites the positions it fills, so it relies on an
// earlier successful CanJoinGroup. Instructions without a slot return early and change nothing.
void BundleSchedModel::PlaceInGroup(IRInst* inst) {
    // Must be read before the positions are filled, as it decides the group start flag at the end.
    const bool wasEmpty = IsGroupEmpty();
    const int32_t cls = IssueClass(inst);
    if (cls == SCHED_NO_SLOT) return;
    const int32_t kind = inst->Kind();
    const int32_t op = inst->Opcode();
    if (cls == SCHED_BOTH) {
        FillRange(POS_X, POS_T, inst);
    } else if (cls == SCHED_SCALAR) {
        group[POS_T] = inst;
        if (op == OP_MOVA_GPR_INT && (target->flags & kTargetFlagMovaTakesX)) group[POS_X] = inst;
    } else if (SchedClass(inst, compiler) == 3 || IsWhole64(op)) {
        FillRange(POS_X, POS_W, inst);
    } else if (SchedClass(inst, compiler) == 10) {
        int32_t first, last;
        WriteRange(inst, &first, &last);
        FillRange(first, last, inst);
    } else if (IsLdsKind(kind)) {
        group[POS_X] = inst;
    } else if (inst->TestFlag(IRF_IN_T)) {
        group[POS_T] = inst;
    } else {
        for (int32_t c = 0; c < 4; ++c) {
            if (inst->WritesChannel(c)) group[c] = inst;
        }
    }
    if (kind == OPK_ADDRESS_LOAD) hasAddressLoad = true;
    for (int32_t i = 0, n = inst->SourceCount(); i <= n; ++i) {
        uint32_t c = inst->OperandIndexingCode(i);
        // The first nonzero code seen becomes the group's code, and CheckIndexing holds later
        // instructions to it.
        if (indexCode == 0) indexCode = c;
        if (scIndexVariantIs2(c) && i > 0 && !indexSource) indexSource = inst->Operand(i).def;
    }
    if (PushesQueue(kind)) ++pendingQueueResults;
    if (op == OP_LDS_QPOP) --pendingQueueResults;
    // These kinds leave the group closed, so the next ResetGroup takes its other branch and ends
    // the clause.
    if (IsFetchKind(kind) || kind == OPK_EXPORT_RING || kind == OPK_EXPORT || op == OP_LOAD || op == OP_STORE) {
        groupOpen = false;
        return;
    }
    if (!inst->IsChannelwiseKind()) return;
    // Repeats the collection that the trial undid, this time keeping the literal and constant
    // counts for later candidates.
    if (cls != SCHED_BOTH) CheckGroup(inst, false);
    // clauseSlots grows only when a group is closed, so zero here means that no earlier group has
    // been charged to this clause.
    if (wasEmpty && clauseSlots == 0) inst->SetFlag(IRF_GROUP_START);
    groupOpen = true;
}

// Clearing the previous group stops results from being forwarded across a clause boundary.
void BundleSchedModel::EndClause() {
    pendingQueueResults = 0;
    clauseGroups = 0;
    clauseSlots = 0;
    std::memset(previous, 0, sizeof previous);
}

// Charges the closing group to the clause, then clears the per-group state. A group with five
// filled positions and three literals costs 5 + 2 = 7 slots.
void BundleSchedModel::ResetGroup() {
    if (groupOpen) {
        scCheckReadPorts(&literalCount, literals, constCount, constKeys, constChannels, constKnown, constValues,
                         extraLiteralSlots, target);
        // Counts positions, not instructions, so one that fills x to t costs five slots.
        for (IRInst* p : group) {
            if (p) ++clauseSlots;
        }
        IRInst* t = group[POS_T];
        if (t && t->TestFlag(IRF_IN_T)) {
            // A moved instruction whose own vector position stays empty costs one more slot.
            for (int32_t c = 0; c < 4; ++c) {
                if (t->WritesChannel(c) && !group[c]) {
                    ++clauseSlots;
                    break;
                }
            }
        }
        // Literals are charged in pairs: one or two cost one slot, three or more cost two.
        const int32_t literalSlots = literalCount + extraLiteralSlots;
        if (literalSlots > 0) ++clauseSlots;
        if (literalSlots > 2) ++clauseSlots;
        ++clauseGroups;
        // Pending queue results count against both limits, so the clause ends earlier while
        // results are still waiting to be read.
        if (clauseGroups + pendingQueueResults >= BUNDLE_CLAUSE_GROUPS ||
            clauseSlots + pendingQueueResults >= BUNDLE_CLAUSE_SLOT_END || endClause) {
            EndClause();
        } else if (forwarding) {
            for (int32_t p = 0; p < POS_COUNT; ++p) {
                IRInst* inst = group[p];
                bool keep = inst && inst->Kind() != OPK_ADDRESS_LOAD;
                // Of a whole-vector result only x reaches the next group (CUBE_V keeps all four).
                if (keep && p >= POS_Y && p <= POS_W && SchedClass(inst, compiler) == 3 && inst->Opcode() != OP_CUBE_V)
                    keep = false;
                previous[p] = keep ? inst : nullptr;
            }
        }
    } else {
        EndClause();
    }
    // A request to end the clause holds for one ResetGroup only.
    endClause = false;
    std::memset(group, 0, sizeof group);
    constCount = 0;
    std::memset(constKnown, 0, sizeof constKnown);
    literalCount = 0;
    std::memset(literals, 0, sizeof literals);
    extraLiteralSlots = 0;
    hasAddressLoad = false;
    indexCode = 0;
    indexSource = nullptr;
}

// Fills in the marker even when it returns false. Succeeds only if every collected constant has a
// known value, all of them would fit as literals, and at least one position is free.
bool BundleSchedModel::AcceptGroupMarker(GroupMarker* marker) {
    bool allMovable = true;
    for (int32_t p = 0; p < POS_COUNT; ++p) marker->freePosition[p] = group[p] ? 0 : 1;
    for (int32_t p = 0; p < 4; ++p) {
        if (group[p] && !CanMoveToScalar(group[p])) allMovable = false;
    }
    marker->allMovable = allMovable ? 1 : 0;
    // Starts from the literals in use and adds one for each constant whose value is not among
    // them. With two literals and three constants, one of which matches a literal, needed is 4.
    // Two constants with the same new value count twice.
    int32_t needed = literalCount;
    for (int32_t i = 0; i < constCount; ++i) {
        if (!constKnown[i]) return false;
        bool present = false;
        for (int32_t k = 0; k < literalCount; ++k) {
            if (literals[k].value == constValues[i] && !literals[k].placeholder) present = true;
        }
        if (!present) ++needed;
    }
    if (needed > ALU_GROUP_LITERALS) return false;
    for (int32_t p = 0; p < POS_COUNT; ++p) {
        if (!group[p]) return true;
    }
    return false;
}

bool BundleSchedModel::IsGroupFull() {
    for (IRInst* p : group) {
        if (!p) return false;
    }
    return true;
}

bool BundleSchedModel::IsGroupEmpty() {
    for (IRInst* p : group) {
        if (p) return false;
    }
    return true;
}

// Adds to or takes from the running totals according to sign, so removal must pass the same class
// and either value as the addition did. A whole-group instruction counts on both sides, and that
// test comes before either.
void BundleSchedModel::Count(IRInst* inst, int32_t issueClass, bool either, int32_t sign) {
    if (issueClass == SCHED_BOTH) {
        vectorCount += sign;
        scalarCount += sign;
    } else if (either) {
        // Flexible work is counted in channels, not instructions, because each channel could fill
        // one position.
        eitherCount += sign * static_cast<int32_t>(inst->WrittenChannelCount());
    } else if (issueClass == SCHED_VECTOR) {
        vectorCount += sign;
    } else if (issueClass == SCHED_SCALAR) {
        scalarCount += sign;
    }
    if (!WritesGprValue(inst) && inst->DestKind() != RK_SR) return;
    for (int32_t c = 0; c < 4; ++c) {
        if (inst->WritesChannel(c)) channelWrites[c] += sign;
    }
}

// Returns true only when it has set the latency; on false the output is untouched and the caller
// needs another source for it.
bool BundleSchedModel::DataLatency(IRInst* def, IRInst* user, int32_t operand, int32_t* latency) {
    const int32_t defKind = def->Kind();
    if (def->IsIndexProjection() || def->Opcode() == OP_LDS_READ ||
        ((defKind == OPK_LDS_READ_OP || defKind == OPK_LDS_CMP_XCHG) && user->Opcode() == OP_LDS_QPOP)) {
        *latency = 5;
        return true;
    }
    if (!scIRContext(compiler)->IrIsOptionOn(kOptionChainAdds) || user->TestFlag(kFlagNoForwardChain)) return false;
    // Only the addend of a multiply-add, or either input of an add, can take the zero latency, and
    // modifiers on the producer's output or on that source rule it out.
    const bool chained = (user->Opcode() == OP_MULADD_V && operand == 3) ||
                         (user->Opcode() == OP_ADD_V && (operand == 1 || operand == 2));
    if (chained && scOpHasFlags(def->Opcode(), OPF_VECTOR, compiler) && !def->HasOutputModifier() &&
        !user->SourceHasModifier(operand)) {
        *latency = 0;
        return true;
    }
    return false;
}

// Estimates the group count from the totals. If vector work exceeds scalar work by more than all
// flexible channels, vector work alone sets it: 10, 2 and 5 give 10. If scalar work leaves more
// vector positions open than those channels can fill, it does: 1, 8 and 4 give 8. Otherwise the
// work is spread over five positions: 6, 4 and 10 give 38 / 5 = 7.
int32_t BundleSchedModel::EstimatedCycles() {
    const int32_t a = vectorCount, b = scalarCount, c = eitherCount;
    const int32_t mixed = (c + 4 * a + b) / 5;
    if (a > b) return a - b > c ? a : mixed;
    return 4 * (b - a) > c ? b : mixed;
}

// Uses the same three cases as EstimatedCycles, but on the node's successors. When vector work
// dominates it counts the scalar and flexible successors, when scalar work dominates it counts the
// vector ones plus a quarter of the flexible ones, and otherwise it takes the five-position
// average.
int32_t BundleSchedModel::NodeCost(SchedNode* node) {
    const int32_t a = vectorCount, b = scalarCount, c = eitherCount;
    const int32_t n1 = node->eitherSuccessors, n2 = node->vectorSuccessors, n3 = node->scalarSuccessors;
    if (a - b > c) return n3 + n1;
    if (4 * (b - a) > c) return n1 / 4 + n2;
    return (n3 + 4 * n2 + n1) / 5;
}

// Gives a node the total of the side it would serve. When one side dominates, a node of that class
// gets the larger total, one that can fill the other side gets the smaller, and the rest get 0. In
// the balanced case every node gets the same value, so this does not tell them apart.
int32_t BundleSchedModel::BalanceChoice(SchedNode* node) {
    const int32_t a = vectorCount, b = scalarCount, c = eitherCount;
    const int32_t k = node->issueClass;
    const bool f = node->eitherHalf;
    if (a - b > c) {
        if (k == SCHED_VECTOR || k == SCHED_BOTH) return a;
        return f || k == SCHED_SCALAR ? b : 0;
    }
    if (4 * (b - a) > c) {
        if (k == SCHED_SCALAR || k == SCHED_BOTH) return b;
        return f || k == SCHED_VECTOR ? a : 0;
    }
    return (c + 4 * a + b) / 5;
}

// A forced setting overrides every heuristic. Without a current CFG the stage flags are 0, which
// leads to the final rule.
bool BundleSchedModel::PreferPressureOrder(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5) {
    bool forced;
    if (PressureOrderForced(&forced)) return forced;
    const CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    const uint32_t stage = cfg ? cfg->flags : 0;
    const int32_t temps = target->TempRegisterCount(compiler);
    // True when p1 reaches a seventh of the available registers, or when p2 is at least 16 and p3
    // exceeds six times p2. With 128 registers p1 = 19 passes, as 133 >= 128, while 18 gives only
    // 126.
    auto registerBound = [&] { return 7 * p1 >= temps || !(p2 < 16 || 6 * p2 >= p3); };
    if (stage & CFG_PIXEL) {
        if (p3 > 32 && 5 * p5 > p2 && 4 * p5 > p3) return true;
        // The weight tables are used only for pixel shaders with fewer than 90 registers.
        if (temps < 90) return TableRule(p1, p2, p3, p4);
        return registerBound();
    }
    if (stage & CFG_GEOMETRY) return registerBound();
    return p3 >= 85 || p1 + p4 >= 18;
}

int32_t BundleSchedModel::PressureFetchQuota() {
    uint32_t v = LimitsWord(SC_LIMITS_PRESSURE_LIMIT);
    return v ? static_cast<int32_t>(v) : 4;
}

int32_t BundleSchedModel::LookaheadLimit() {
    uint32_t v = LimitsWord(SC_LIMITS_SECOND_LIMIT);
    return v ? static_cast<int32_t>(v) : 60;
}

int32_t BundleSchedModel::MaxGroupLength() { return target->TempRegisterCount(compiler) / 6; }

bool BundleSchedModel::Query47() { return LimitsWord(SC_LIMITS_FLAGS) != 0; }

// Reads bit b of settings word i + 1, so i = 2 and b = 5 look at bit 5 of word 3. The range check
// also keeps the shift within 32 bits.
bool BundleSchedModel::SameConstantBuffer(int32_t i, int32_t b) {
    if (i < 0 || i >= static_cast<int32_t>(SC_LIMITS_FLAG_WORDS) || b < 0 || b > 31) return false;
    return (LimitsWord(static_cast<uint32_t>(i) + 1) >> b) & 1u;
}

// Records the node in a group record and returns its position, or POS_COUNT if it holds none. Such
// a node goes to the overflow list when the record has one. The flags set here stay on the
// instruction.
int32_t BundleSchedModel::AddToGroup(SchedNode* node, SchedGroup* record) {
    IRInst* inst = node->instruction;
    auto overflow = [&] {
        if (record->overflow) record->overflow->Push(reinterpret_cast<GrowArray::Word>(node));
        return static_cast<int32_t>(POS_COUNT);
    };
    auto put = [&](int32_t p) {
        record->entries[p] = node;
        return p;
    };
    if (node->issueClass == SCHED_NO_SLOT) return overflow();
    const int32_t kind = inst->Kind();
    if (IsFetchKind(kind) || node->issueClass == SCHED_BOTH) return put(POS_X);
    if (scOpIsScalar(inst->Opcode(), compiler) || inst->TestFlag(IRF_IN_T)) {
        inst->SetFlag(IRF_IN_T);
        return put(POS_T);
    }
    if (inst->WrittenChannelCount() == 0) {
        inst->SetFlag(IRF_NO_CHANNEL);
        return overflow();
    }
    if (IsLdsKind(kind)) return put(POS_X);
    // An entry sits only at the first channel its instruction writes, so occupied channels are
    // rebuilt from the instructions. One that writes y and z is stored at y but blocks both.
    uint32_t used = 0;
    for (int32_t p = 0; p < 4; ++p) {
        const SchedNode* e = record->entries[p];
        if (!e) continue;
        IRInst* other = e->instruction;
        if (SchedClass(other, compiler) == 3) {
            used |= 0xF;
        } else if (IsLdsKind(other->Kind())) {
            used |= 1;
        } else {
            for (int32_t c = 0; c < 4; ++c) {
                if (other->WritesChannel(c)) used |= 1u << c;
            }
        }
    }
    uint32_t mine = 0;
    for (int32_t c = 0; c < 4; ++c) {
        if (inst->WritesChannel(c)) mine |= 1u << c;
    }
    if ((mine & used) == 0) {
        for (int32_t c = 0; c < 4; ++c) {
            if (mine & (1u << c)) return put(c);
        }
    }
    // A channel clash sends the instruction to t and marks it as moved there.
    inst->SetFlag(IRF_IN_T);
    return put(POS_T);
}

// Reuses the given instruction without changing its opcode; the opcode choice applies only to a
// new one. There integer takes precedence over rounding, and alt matters only together with
// integer.
IRInst* BundleSchedModel::MakeAddressLoad(IRInst* existing, bool rounding, bool integer, bool alt) {
    if (!existing) {
        int32_t op = rounding ? OP_MOVA_RND_V : OP_MOVA_FLR_V;
        if (integer) op = alt ? target->AddressLoadOpcode() : OP_MOVA_INT;
        existing = IRInst::New(op, compiler);
    }
    // Only the low byte carries the rounding choice; the upper bits of the word are kept.
    existing->payload[0] = (existing->payload[0] & ~0xFFu) | (rounding ? 1u : 0u);
    return existing;
}
