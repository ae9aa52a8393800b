#include "sc/target/vertex_sched_model.h"

#include <new>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/sched_graph.h"
#include "sc/target/target.h"
#include "sc/target/unit_targets.h"

namespace {

constexpr int32_t kRegSlot = 5, kRegCli = 45, kRegVli = 46, kRegVx = 60;
constexpr uint32_t kFlagCrossBlock = 5;   // 0x20
constexpr uint32_t kFlagAssigned = 6;     // 0x40
constexpr uint32_t kFlagNoIssue = 15;     // 0x8000
constexpr uint32_t kOptionVirtualRegs = 45;
constexpr uint32_t kFloatOne = 0x3F800000u;

// The definition whose register a source reads, looking through a MIX to its second source.
const IRInst* ReadDefinition(const IRInst* inst, int32_t i) {
    const IRInst* def = inst->SourceDef(i);
    if (def && def->Kind() == OPK_MIX && def->SourceDef(2)) def = def->SourceDef(2);
    return def;
}

bool WritesGprValue(const IRInst* def) {
    return def && def->DestKind() != RK_NONE && scRegKindIsGpr(def->DestKind()) && !def->TestFlag(IRF_FIXED_DEST);
}

// MUL_V gives +0.0 whenever a factor is zero (0 x infinity included) where the math unit's MUL is
// an IEEE product. The two agree on a square: one channel of one value, read with the same
// modifiers, as both factors ((-0.0)^2 is +0.0 either way). Only such a multiply changes unit.
bool SquaresOneValue(const IRInst* inst) {
    const IRInst* a = inst->SourceDef(1);
    if (!a || a != inst->SourceDef(2) || inst->SourceNeg(1) != inst->SourceNeg(2) ||
        inst->SourceAbs(1) != inst->SourceAbs(2))
        return false;
    // The math unit reads w of the first source and x of the second: its form needs equal selects.
    if (inst->Opcode() == OP_scalar_MUL) return inst->Swizzle(1) == inst->Swizzle(2);
    const int32_t c = scFirstWrittenChannel(inst->ops[0].select);
    return inst->SwizzleByte(1, c) == inst->SwizzleByte(2, c);
}

}  // namespace

VertexSchedModel::VertexSchedModel(Compiler* owner) : SchedModel(owner) {
    Reset();
    ClearCounters();
}

void VertexSchedModel::Reset() {
    groupCount = 0;
    vectorOp = scalarOp = -1;
    for (int32_t p = 0; p < VERTEX_READ_PORTS; ++p) {
        portKind[p] = PORT_IDLE;
        portAddress[p] = -1;
    }
}

bool VertexSchedModel::IsSpecialDest(IRInst* inst) { return inst->DestKind() == kRegSlot && inst->ops[0].number == 0; }

int32_t VertexSchedModel::IssueClass(IRInst* inst) {
    if (inst->TestFlag(kFlagNoIssue)) return SCHED_NO_SLOT;
    const OpcodeTableView table = scOpcodeTable(compiler);
    const int32_t op = inst->Opcode();
    const int32_t sources = inst->SourceCount();
    if (!scOpIsScalar(op, table)) return sources < 3 && op != OP_LIT_V ? SCHED_VECTOR : SCHED_BOTH;
    const bool cheapTrig = (scIRContext(compiler)->IrTargetFlags() & TGF_VERTEX_ISSUE_CLASSES) != 0;
    if (inst->WrittenChannelCount() > 1 || op == OP_POW || ((op == OP_SIN || op == OP_COS) && !cheapTrig))
        return SCHED_BOTH;
    for (int32_t i = 1; i <= sources; ++i) {
        if (inst->OperandIndexingCode(i) != 0) return SCHED_BOTH;  // relatively addressed
    }
    if (sources <= 1) return SCHED_SCALAR;
    if (sources >= 3 && !(inst->SourceDef(2) == inst->SourceDef(3) && inst->Swizzle(2) == inst->Swizzle(3) &&
                          inst->SourceNeg(2) == inst->SourceNeg(3))) {
        return SCHED_BOTH;
    }
    const IRInst* a = inst->SourceDef(1);
    const IRInst* b = inst->SourceDef(2);
    if (a == b) return SCHED_SCALAR;
    if (WritesGprValue(a) && WritesGprValue(b) && a->DestKind() == b->DestKind()) {
        const bool aPlaced = a->TestFlag(kFlagAssigned), bPlaced = b->TestFlag(kFlagAssigned);
        if (aPlaced && bPlaced) return a->ops[0].number == b->ops[0].number ? SCHED_SCALAR : SCHED_BOTH;
        if (!aPlaced && !bPlaced && scIRContext(compiler)->IrIsOptionOn(kOptionVirtualRegs) &&
            !a->TestFlag(kFlagCrossBlock) && !b->TestFlag(kFlagCrossBlock)) {
            return SCHED_SCALAR;
        }
    }
    return SCHED_BOTH;
}

bool VertexSchedModel::IsEitherHalf(IRInst* inst) {
    if (inst->TestFlag(IRF_FIXED_DEST)) return false;
    const int32_t kind = inst->DestKind();
    if (kind != RK_R && kind != RK_RT) return false;
    const int32_t op = inst->Opcode();
    if (op == OP_MOV) return true;
    if (op == OP_scalar_MUL) return SquaresOneValue(inst);
    if (!inst->WritesSingleChannel()) return false;
    return op == OP_MOV_V || (op == OP_MUL_V && SquaresOneValue(inst));
}

// Without pairing partners every either-half instruction may take its other form.
bool VertexSchedModel::CanUseOtherForm(SchedNode* node) { return IsEitherHalf(node->instruction); }

void VertexSchedModel::SourcePort(IRInst* inst, int32_t i, int32_t* kind, int32_t* address) const {
    *kind = PORT_IDLE;
    *address = -1;
    const IRInst* def = ReadDefinition(inst, i);
    const IROperand& op = inst->Operand(i);
    const int32_t regKind = def ? def->DestKind() : op.kind;
    const int32_t number = def ? def->ops[0].number : op.number;
    const bool placed = def && def->TestFlag(kFlagAssigned);
    switch (regKind) {
    case RK_R:
    case RK_RT:
        *kind = regKind == RK_R ? PORT_TEMP : PORT_SCALAR_RESULT;
        *address = placed ? number : number + 128;
        return;
    case RK_C: *kind = PORT_CONSTANT, *address = number; return;
    case RK_K: *kind = PORT_CONSTANT, *address = number + 1792; return;
    case kRegCli: *kind = PORT_CONSTANT, *address = number + 1280; return;
    case RK_CBI: {
        // One broadcast channel of an indexed constant: its own address per channel.
        const uint32_t sw = op.select;
        const int32_t base = sw == SC_SWIZZLE_XXXX ? 256 : sw == SC_SWIZZLE_YYYY ? 512 : sw == SC_SWIZZLE_ZZZZ ? 768
                             : sw == SC_SWIZZLE_WWWW                              ? 1024
                                                                                  : 0;
        const IRInst* index = inst->OperandIndexInstr(i);
        *kind = PORT_CONSTANT;
        *address = ((index ? index->ops[0].number : 0) << 10) + number + base;
        return;
    }
    case kRegVli: *kind = PORT_INPUT, *address = number + 1536; return;
    case kRegVx: *kind = PORT_INPUT, *address = number; return;
    default: return;
    }
}

bool VertexSchedModel::PortsCompatible(const int32_t kinds[3], const int32_t addresses[3], bool muladd) {
    for (int32_t p = 0; p < VERTEX_READ_PORTS; ++p) {
        for (int32_t q = p + 1; q < VERTEX_READ_PORTS; ++q) {
            if (kinds[p] == kinds[q] && kinds[p] != PORT_TEMP && kinds[p] != PORT_IDLE && addresses[p] != addresses[q])
                return false;
        }
    }
    if (kinds[0] != PORT_TEMP || kinds[1] != PORT_TEMP || kinds[2] != PORT_TEMP || muladd) return true;
    const bool allDistinct =
        addresses[0] != addresses[1] && addresses[0] != addresses[2] && addresses[1] != addresses[2];
    return !allDistinct;
}

void VertexSchedModel::FillPorts(IRInst* inst, int32_t firstPort, int32_t sources, int32_t* kinds,
                                 int32_t* addresses) const {
    const int32_t n = inst->SourceCount();
    for (int32_t k = 0; k < sources && k + 1 <= n; ++k) SourcePort(inst, k + 1, &kinds[firstPort + k], &addresses[firstPort + k]);
}

bool VertexSchedModel::CanJoinGroup(IRInst* inst) {
    const int32_t cls = IssueClass(inst);
    if (cls == SCHED_NO_SLOT) return true;
    int32_t kinds[3] = {portKind[0], portKind[1], portKind[2]};
    int32_t addresses[3] = {portAddress[0], portAddress[1], portAddress[2]};
    const bool writesRt = inst->DestKind() == RK_RT;
    switch (cls) {
    case SCHED_BOTH:
        if (!IsGroupEmpty()) return false;
        FillPorts(inst, 0, 3, kinds, addresses);
        break;
    case SCHED_SCALAR:
        if (scalarOp >= 0 || (vectorOp >= 0 && !writesRt)) return false;
        FillPorts(inst, 2, 1, kinds, addresses);
        break;
    default:
        if (vectorOp >= 0 || (scalarOp >= 0 && writesRt)) return false;
        FillPorts(inst, 0, 2, kinds, addresses);
        break;
    }
    return PortsCompatible(kinds, addresses, inst->Opcode() == OP_MULADD_V);
}

void VertexSchedModel::PlaceInGroup(IRInst* inst) {
    const int32_t cls = IssueClass(inst);
    if (cls == SCHED_NO_SLOT) return;
    ++groupCount;
    const int32_t op = inst->Opcode();
    const bool writesRt = inst->DestKind() == RK_RT;
    if (cls == SCHED_BOTH) {
        vectorOp = scalarOp = op;
        FillPorts(inst, 0, 3, portKind, portAddress);
    } else if (cls == SCHED_SCALAR) {
        scalarOp = op;
        if (!writesRt) vectorOp = op;
        FillPorts(inst, 2, 1, portKind, portAddress);
    } else {
        vectorOp = op;
        if (writesRt) scalarOp = op;
        FillPorts(inst, 0, 2, portKind, portAddress);
    }
}

namespace {

CFG* FlowGraphOf(IRInst* inst, Compiler* compiler) {
    return inst->block->flowGraph ? inst->block->flowGraph : scIRContext(compiler)->IrCurrentCFG();
}

// A new instruction before inst writing the channels of mask of a new temporary; no sources yet.
IRInst* NewBefore(IRInst* inst, int32_t opcode, uint32_t mask, Compiler* compiler) {
    IRInst* n = IRInst::New(opcode, compiler);
    n->SetOperandRegNumber(0, scIRContext(compiler)->IrNextTempNumber(), RK_R);
    n->ops[0].select = mask;
    n->destCount = 1;
    inst->block->InsertBefore(inst, n);
    return n;
}

// Source k of n reads def through swizzle with the modifiers. User upkeep as the scheduler's.
void ReadValue(IRInst* n, int32_t k, IRInst* def, uint32_t swizzle, uint32_t modifiers, Compiler* compiler) {
    IROperand from = n->Operand(0);
    from.reg = nullptr;
    from.def = nullptr;
    from.kind = def->DestKind();
    from.number = def->ops[0].number;
    from.select = swizzle;
    from.modifiers = modifiers;
    n->SetOperand(k, from, compiler);
    scRepointSource(n, k, def, FlowGraphOf(n, compiler), compiler);
}

// A MOV_V (or the given opcode) before inst of def's four channels into a new temporary; with
// `negated`, a second source reads def negated.
IRInst* CopyBefore(IRInst* inst, IRInst* def, int32_t opcode, bool negated, Compiler* compiler) {
    IRInst* copy = NewBefore(inst, opcode, SC_MASK_ALL, compiler);
    ReadValue(copy, 1, def, SC_SWIZZLE_IDENTITY, 0, compiler);
    if (negated) ReadValue(copy, 2, def, SC_SWIZZLE_IDENTITY, MOD_NEG, compiler);
    return copy;
}

void ReadCopy(IRInst* inst, int32_t i, IRInst* copy, Compiler* compiler) {
    scRepointSource(inst, i, copy, FlowGraphOf(inst, compiler), compiler);
    IROperand& reads = inst->Operand(i);
    reads.reg = nullptr;
    reads.number = copy->ops[0].number;
    reads.kind = RK_R;
}

}  // namespace

void VertexSchedModel::LowerSelect(IRInst* inst) {
    CFG* cfg = FlowGraphOf(inst, compiler);
    const uint32_t mask = inst->ops[0].select;
    IRInst* cond = inst->SourceDef(1);
    IRInst* a = inst->SourceDef(2);
    IRInst* b = inst->SourceDef(3);
    const IROperand condOp = inst->Operand(1), aOp = inst->Operand(2), bOp = inst->Operand(3);
    IRInst* d = NewBefore(inst, OP_SETGE_V, mask, compiler);
    ReadValue(d, 1, cond, condOp.select, condOp.modifiers, compiler);
    d->SetSourceFloatLiteral(cfg, 2, 0, 0, 0, 0);
    IRInst* e = NewBefore(inst, OP_ADD_V, mask, compiler);
    e->SetSourceFloatLiteral(cfg, 1, kFloatOne, kFloatOne, kFloatOne, kFloatOne);
    ReadValue(e, 2, d, SC_SWIZZLE_IDENTITY, MOD_NEG, compiler);
    IRInst* f = NewBefore(inst, OP_MUL_V, mask, compiler);
    ReadValue(f, 1, d, SC_SWIZZLE_IDENTITY, 0, compiler);
    ReadValue(f, 2, a, aOp.select, aOp.modifiers, compiler);
    // The select itself becomes e * b + f; its destination and readers stay.
    for (int32_t k = 1; k <= 3; ++k) scRepointSource(inst, k, nullptr, cfg, compiler);
    inst->ChangeOpcode(OP_MULADD_V, compiler);
    IRInst* sources[3] = {e, b, f};
    const uint32_t swizzles[3] = {SC_SWIZZLE_IDENTITY, bOp.select, SC_SWIZZLE_IDENTITY};
    const uint32_t modifiers[3] = {0, bOp.modifiers, 0};
    for (int32_t k = 0; k < 3; ++k) {
        ReadValue(inst, k + 1, sources[k], swizzles[k], modifiers[k], compiler);
    }
}

bool VertexSchedModel::PrepareInstruction(IRInst* inst) {
    if (!inst->block) return false;
    bool changed = false;
    Target* target = scIRContext(compiler)->IrTarget();
    const int32_t n = inst->RegularSourceCount();
    // 1. |x| as MAX_V(x, -x); the source keeps its NEG.
    if (target && !target->HasAbsModifier()) {
        for (int32_t i = 1; i <= n; ++i) {
            IRInst* def = inst->SourceDef(i);
            if (!def || !inst->SourceAbs(i)) continue;
            IRInst* abs = CopyBefore(inst, def, OP_MAX_V, true, compiler);
            ReadCopy(inst, i, abs, compiler);
            inst->SetSourceAbs(i, false);
            changed = true;
        }
    }
    // 2. Without a conditional move, cnd >= 0 ? a : b is d = (cnd >= 0.0), then (1.0 - d) * b + d * a.
    if (target && !target->HasConditionalMove() && inst->Opcode() == OP_CNDGE_V) {
        LowerSelect(inst);
        changed = true;
    }
    // 3. The first constant and the first input address keep their port; every other address of
    // either file is read through one copy of its own.
    int32_t first[PORT_IDLE] = {-1, -1, -1, -1};
    struct Moved {
        int32_t kind, address;
        IRInst* copy;
    } moved[3] = {};
    int32_t movedCount = 0;
    for (int32_t i = 1; i <= n; ++i) {
        int32_t kind, address;
        SourcePort(inst, i, &kind, &address);
        if (kind != PORT_INPUT && kind != PORT_CONSTANT) continue;
        if (first[kind] < 0 || first[kind] == address) {
            first[kind] = address;
            continue;
        }
        IRInst* copy = nullptr;
        for (int32_t m = 0; m < movedCount && !copy; ++m) {
            if (moved[m].kind == kind && moved[m].address == address) copy = moved[m].copy;
        }
        if (!copy) {
            copy = CopyBefore(inst, inst->SourceDef(i), OP_MOV_V, false, compiler);
            if (movedCount < 3) moved[movedCount++] = {kind, address, copy};
        }
        ReadCopy(inst, i, copy, compiler);
        changed = true;
    }
    return changed;
}

bool VertexSchedModel::ToggleForm(IRInst* inst) {
    const int32_t op = inst->Opcode();
    const bool toScalar = op == OP_MUL_V || op == OP_MOV_V;
    if (!toScalar && op != OP_scalar_MUL && op != OP_MOV) return false;
    if (toScalar && !inst->WritesSingleChannel()) return false;
    if (op != OP_MOV_V && op != OP_MOV && !SquaresOneValue(inst)) return false;
    if (toScalar) {
        // The math unit reads one channel of each source (w of the first, x of the second): every
        // select names the channel the written one read.
        const int32_t c = scFirstWrittenChannel(inst->ops[0].select);
        for (int32_t i = 1; i <= inst->SourceCount(); ++i) inst->SetSwizzle(i, inst->SwizzleByte(i, c) * 0x01010101u);
    }
    inst->ChangeOpcode(scOpLink(op, scOpcodeTable(compiler)), compiler);
    inst->ops[0].kind = toScalar ? RK_RT : RK_R;
    return true;
}

void VertexSchedModel::ToggleUnitForm(SchedNode* node) {
    if (ToggleForm(node->instruction)) node->issueClass = IssueClass(node->instruction);
}

bool VertexSchedModel::TryOtherForm(SchedNode* node) {
    if (node->issueClass != SCHED_SCALAR) return false;
    UncountInstruction(node);
    if (!ToggleForm(node->instruction)) {
        CountInstruction(node);
        return false;
    }
    node->issueClass = IssueClass(node->instruction);
    if (CanJoinGroup(node->instruction)) {
        CountInstruction(node);
        return true;
    }
    ToggleUnitForm(node);
    CountInstruction(node);
    return false;
}

namespace {

// Per instruction id, whether the instruction's register is shared with another value: a partial
// write, the previous value of one, or a phi's source (the phi's copies move temporaries only).
// Such a value stays in R. Made from the per-pass arena.
const uint8_t* SharedRegisterValues(CFG* cfg, Compiler* compiler, int32_t* count) {
    int32_t n = 0;
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b))
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst())
            if (i->id >= n) n = i->id + 1;
    auto* shared = static_cast<uint8_t*>(scIRContext(compiler)->IrPassArena()->AllocZeroed(static_cast<uint32_t>(n), 1));
    auto mark = [&](const IRInst* d) {
        if (d && d->id >= 0 && d->id < n) shared[d->id] = 1;
    };
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            if (!i->IsLive()) continue;
            if (i->TestFlag(IRF_PREVIOUS_VALUE)) {
                mark(i);
                mark(i->PreviousValueDef());
            }
            if (i->Opcode() == OP_IR_PHI_NODE)
                for (int32_t k = 1; k <= i->srcCount; ++k) mark(i->SourceDef(k));
        }
    }
    *count = n;
    return shared;
}

}  // namespace

void VertexSchedModel::PrepareProgram(CFG* cfg) {
    const OpcodeTableView table = scOpcodeTable(compiler);
    int32_t ids = 0;
    const uint8_t* shared = nullptr;
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            if (!i->IsLive() || i->Opcode() == OP_IR_PHI_NODE) continue;
            PrepareInstruction(i);
            const int32_t op = i->Opcode();
            const IRInst* value = i->srcCount >= 1 ? i->SourceDef(1) : nullptr;
            if ((op == OP_MOV_V || op == OP_EXPORT_V) && value && value->Opcode() == OP_IR_UNDEFINED)
                i->ops[0].select = SC_MASK_NONE;
        }
        // One-channel moves and multiplies go to the math unit, and every math-unit result to the
        // scalar result file, so that each can share an instruction with a vector operation.
        if (!shared) shared = SharedRegisterValues(cfg, compiler, &ids);
        for (IRInst* i = b->LastInst(); i; i = i->PrevInst()) {
            if (!i->IsLive() || i->id < 0 || i->id >= ids || shared[i->id]) continue;
            const int32_t op = i->Opcode();
            if ((op == OP_MOV_V || op == OP_MUL_V) && IsEitherHalf(i)) ToggleForm(i);
            if (scOpIsScalar(i->Opcode(), table) && i->DestKind() == RK_R && !i->TestFlag(IRF_FIXED_DEST))
                i->ops[0].kind = RK_RT;
        }
    }
}

void VertexTargetGen1::CreateSchedModel(Compiler* compiler) {
    // Makes only what is missing: a compile that ran out of memory may have left the model alone.
    if (!schedModel) schedModel = new (compiler->Alloc(sizeof(VertexSchedModel))) VertexSchedModel(compiler);
    if (schedPolicy) return;
    SchedPolicy* policy = new (compiler->Alloc(sizeof(SchedPolicy))) SchedPolicy();
    policy->Reset();
    schedPolicy = policy;
}
