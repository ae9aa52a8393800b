#include "sc/ir/vreg_classes.h"

#include <cassert>

#include "il/il_tokens.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/ir/ir_inst.h"
#include "sc/opt/value_record.h"
#include "sc/target/target.h"

namespace {

CFG* CurrentCfg(Compiler* compiler) { return scIRContext(compiler)->IrCurrentCFG(); }
Target* CurrentTarget(Compiler* compiler) {
    Target* t = scIRContext(compiler)->IrTarget();
    assert(t && "registers are made with a current target");
    return t;
}

template <class T, class... Args>
VReg* Make(Compiler* compiler, Args... args) {
    return new (scIRContext(compiler)->IrShaderArena()) T(args..., compiler);
}

// The register's existing initial definition, when it already has one. A definition removed from
// its block no longer counts (its block may be gone too).
ValueRecord* ExistingInitialDef(const VReg* reg, Compiler* compiler) {
    IRInst* def = reg->FirstDef();
    if (!def || !def->IsLive() || !def->block || !def->block->IsEntry()) return nullptr;
    return def->EnsureValueRecords(compiler)->PtrAt<ValueRecord>(0);
}

VReg* NewTemp(Compiler* compiler) {
    CFG* cfg = CurrentCfg(compiler);
    return cfg->registerTable->Get(RK_R, scIRContext(compiler)->IrNextTempNumber());
}

void BindSource(IRInst* inst, int32_t i, VReg* reg) {
    inst->SetOperandReg(i, reg);
    if (inst->srcCount < i) inst->srcCount = i;
    reg->AddUse(i, inst);
}

}  // namespace

// ---- ConstReg ----

ConstReg::ConstReg(int32_t number_, int32_t kind_, int32_t extra_, Compiler* compiler)
    : VReg(number_, kind_, extra_, compiler), visibleNumber(number_) {
    IRContext* ctx = scIRContext(compiler);
    ctx->IrTakeCounter(IRC_CONSTANT);
    Target* target = CurrentTarget(compiler);
    switch (kind) {
    case RK_B:
        if (number >= target->boolConstCount) ctx->IrFail(SC_ERR_BOOL_CONST_RANGE);
        break;
    case RK_C:
        if (number >= target->floatConstCount) ctx->IrFail(SC_ERR_FLOAT_CONST_RANGE);
        break;
    case RK_I:
        if (ctx->IrIsOptionOn(SC_OPT_INT_CONST_AS_LITERAL)) {
            visibleNumber = target->AllocateConstantRegister(RK_KI, 3, -1, false, compiler);
            remapped = 1;
        } else if (number >= target->intConstCount) {
            ctx->IrFail(SC_ERR_INT_CONST_RANGE);
        }
        break;
    case RK_KI:
        if (number >= target->intConstCount) ctx->IrFail(SC_ERR_INT_CONST_RANGE);
        break;
    default: break;
    }
    IRInst* load = IRInst::New(OP_IR_LOAD_CONST, compiler);
    load->SetOperandReg(0, this);
    CFG* cfg = CurrentCfg(compiler);
    assert(cfg && cfg->entryBlock && "constant registers are made once the entry block exists");
    cfg->entryBlock->AddInitialDef(load);
    AddDef(load);
    target->UnreserveConstant(kind, number);
}

ValueRecord* ConstReg::MakeInitialDef(Compiler* compiler) {
    if (ValueRecord* v = ExistingInitialDef(this, compiler)) return v;
    return InstallInitialDef(IRInst::New(OP_IR_LOAD_CONST, compiler), compiler);
}

// ---- the classes whose initial definition is one instruction ----

ValueRecord* VertexFetchReg::MakeInitialDef(Compiler* compiler) {
    if (ValueRecord* v = ExistingInitialDef(this, compiler)) return v;
    IRInst* load = IRInst::New(OP_IR_LOAD_VERTEX, compiler);
    ValueRecord* v = InstallInitialDef(load, compiler);
    load->Operand(0).number = number;
    return v;
}

ValueRecord* SrReg::MakeInitialDef(Compiler* compiler) {
    if (ValueRecord* v = ExistingInitialDef(this, compiler)) return v;
    return InstallInitialDef(IRInst::New(OP_MEM_INIT, compiler), compiler);
}

ValueRecord* SpecialReg::MakeInitialDef(Compiler* compiler) {
    if (ValueRecord* v = ExistingInitialDef(this, compiler)) return v;
    return InstallInitialDef(IRInst::New(OP_IR_LOAD_TEMP, compiler), compiler);
}

ValueRecord* ImmConstBufferReg::MakeInitialDef(Compiler* compiler) {
    if (ValueRecord* v = ExistingInitialDef(this, compiler)) return v;
    // Row `number` of the declared buffer, whose words stay in the IL stream. A row the declaration
    // does not hold (or a buffer never declared) is an IL field naming nothing.
    const CFG* cfg = CurrentCfg(compiler);
    const uint32_t row = static_cast<uint32_t>(number);
    if (number < 0 || !cfg->immConstData || row >= cfg->immConstWords / 4) {
        scIRContext(compiler)->IrFail(SC_ERR_BAD_INPUT_SLOT);
    }
    IRInst* load = IRInst::New(OP_IR_LOAD_CONST, compiler);
    for (uint32_t c = 0; c < 4; ++c) {
        load->SetLiteralChannel(static_cast<int32_t>(c), SC_LIT_INT,
                                ilTokenAt(cfg->immConstData, cfg->immConstOffset + 4 * row + c));
    }
    return InstallInitialDef(load, compiler);
}

ValueRecord* MemoryReg::MakeInitialDef(Compiler* compiler) {
    if (ValueRecord* v = ExistingInitialDef(this, compiler)) return v;
    IRInst* init = IRInst::New(OP_MEM_INIT, compiler);
    init->ClearFlag(15);
    return InstallInitialDef(init, compiler);
}

// ---- TempReg ----

TempReg::TempReg(int32_t number_, int32_t kind_, int32_t extra_, Compiler* compiler)
    : VReg(number_, kind_, extra_, compiler) {
    hwNumber = secondNumber = scIRContext(compiler)->IrTakeCounter(IRC_TEMP_REG);
}

ValueRecord* TempReg::MakeInitialDef(Compiler* compiler) {
    if (kind != RK_V) return CurrentCfg(compiler)->UndefinedTempValue();
    if (ValueRecord* v = ExistingInitialDef(this, compiler)) return v;
    IRInst* input = CurrentTarget(compiler)->MakeVertexInputInstr(number, compiler);
    input->Operand(0).select = SC_MASK_ALL;
    return InstallInitialDef(input, compiler);
}

// ---- ExportReg ----

ExportReg::ExportReg(int32_t number_, int32_t kind_, int32_t extra_, Compiler* compiler)
    : VReg(number_, kind_, extra_, compiler) {
    CFG* cfg = CurrentCfg(compiler);
    assert(cfg && cfg->exitBlock && "export registers are made once the exit block exists");
    Target* target = CurrentTarget(compiler);
    exportInst = IRInst::New(target->ExportOpcode(), compiler);
    exportInst->SetOperandReg(0, this);
    cfg->exitBlock->Prepend(exportInst);
    AddDef(exportInst);
    sourceTemp = NewTemp(compiler);
    BindSource(exportInst, 1, sourceTemp);
    switch (kind) {
    case RK_EP: cfg->positionExport = exportInst; break;
    case RK_ES:
        cfg->pointSizeExport = exportInst;
        cfg->exportsPointSize = 1;
        break;
    case RK_EZ:
        exportInst->SetSwizzle(1, target->ExportWriteMask());
        cfg->depthExport = exportInst;
        break;
    case RK_EZS:
        exportInst->SetSwizzle(1, target->ExportWriteMask3());
        cfg->ezsExport = exportInst;
        break;
    case RK_OMSK:
        exportInst->SetSwizzle(1, target->ExportWriteMask2());
        cfg->sampleMaskExport = exportInst;
        break;
    case RK_EC:
        target->RecordExport(exportInst);
        if (number == 0) cfg->colorExport = exportInst;
        break;
    case RK_EPSFOG:
        target->NoteExportRegister(number);
        exportInst->SetSwizzle(0, 0);
        exportInst->SetSwizzle(1, 0);
        break;
    default: break;
    }
}

VReg* ExportReg::NoteWrite(uint32_t mask, Compiler*) {
    if (kind != RK_EZ && kind != RK_EZS && kind != RK_OMSK) {
        for (int32_t c = 0; c < 4; ++c) {
            if (((mask >> (8 * c)) & 0xFF) != 1) exportInst->SetSwizzleByte(0, c, 0);
        }
    }
    return sourceTemp;
}

// ---- InputReg ----

InputReg::InputReg(int32_t number_, int32_t kind_, int32_t extra_, Compiler* compiler)
    : VReg(number_, kind_, extra_, compiler) {
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = CurrentCfg(compiler);
    assert(cfg && cfg->entryBlock && "input registers are made once the entry block exists");
    if (cfg->flags & CFG_PIXEL) {
        if (scRegKindInfo(kind).flags & RKF_GPR) hwNumber = ctx->IrTakeCounter(IRC_TEMP_REG);
        definition = IRInst::New(OP_IR_LOAD_INTERP, compiler);
        definition->SetOperandReg(0, this);
        for (int32_t c = 0; c < 4; ++c) {
            definition->SetInputChannel(c, static_cast<uint32_t>(kind), static_cast<uint32_t>(number) & 0xFFFF);
        }
        cfg->entryBlock->AddInitialDef(definition);
        AddDef(definition);
    } else if (cfg->flags & CFG_VERTEX) {
        // A vertex program writes these registers as outputs: like an export register, the export
        // in the exit block writes the register from a temporary that every write and read of the
        // register is redirected to, so it exports the last value written.
        Target* target = CurrentTarget(compiler);
        sourceTemp = NewTemp(compiler);
        definition = IRInst::New(target->ExportOpcode(), compiler);
        definition->SetOperandReg(0, this);
        uint32_t select = SC_SWIZZLE_IDENTITY;
        uint32_t mask = SC_MASK_NONE;
        if (kind == RK_INFOG) select = mask = target->InputWriteMask(&mask);
        definition->SetSwizzle(0, mask);
        BindSource(definition, 1, sourceTemp);
        definition->SetSwizzle(1, select);
        assert(cfg->exitBlock && "vertex outputs are made once the exit block exists");
        cfg->exitBlock->Prepend(definition);
        AddDef(definition);
    }
}

VReg* InputReg::NoteWrite(uint32_t mask, Compiler* compiler) {
    CFG* cfg = CurrentCfg(compiler);
    if (cfg && (cfg->flags & CFG_GEOMETRY)) {
        // A geometry program writes its outputs to the ring: each write goes to a new temporary
        // that an EXPORT_RING copies to ring register MEM 0 (placed after the write by the binding).
        if (mask == SC_MASK_NONE) return nullptr;
        VReg* temp = NewTemp(compiler);
        VReg* ring = cfg->registerTable->Get(RK_MEM, 0);
        IRInst* copy = IRInst::New(OP_EXPORT_RING, compiler);
        copy->SetOperandReg(0, ring);
        copy->Operand(0).select = mask;
        BindSource(copy, 1, temp);
        copy->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        ring->AddDef(copy);
        definition = copy;
        return temp;
    }
    if (!definition) return nullptr;
    if (kind != RK_INFOG) {
        for (int32_t c = 0; c < 4; ++c) {
            if (((mask >> (8 * c)) & 0xFF) == 0) definition->SetSwizzleByte(0, c, 0);
        }
    }
    return sourceTemp;
}

IRInst* InputReg::SystemValueInstr(Compiler* compiler) {
    if (!VRegTable::IsSystemValueKind(systemValueKind)) return nullptr;
    Target* target = CurrentTarget(compiler);
    if (!target->AllowsSystemValue(systemValueKind)) return nullptr;
    Arena* arena = scIRContext(compiler)->IrShaderArena();
    if (!systemValues) systemValues = new (arena) GrowArray(arena, 2);
    for (uint32_t i = 0; i < systemValues->Count(); ++i) {
        IRInst* known = systemValues->PtrAt<IRInst>(i);
        if (known->DestKind() == systemValueKind && known->Operand(0).reg->number == systemValueNumber) return known;
    }
    CFG* cfg = CurrentCfg(compiler);
    VReg* reg = cfg->registerTable->Get(systemValueKind, systemValueNumber);
    IRInst* inst = IRInst::New(target->ExportOpcode(), compiler);
    inst->SetOperandReg(0, reg);
    inst->Operand(0).select = SC_MASK_NONE;
    inst->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    reg->AddDef(inst);
    // It writes beside the register's own linked instruction.
    if (definition && definition->block) definition->block->InsertAfter(definition, inst);
    systemValues->Push(reinterpret_cast<uintptr_t>(inst));
    if (systemValueKind == RK_RTA) cfg->renderTargetArrayInstr = inst;
    if (systemValueKind == RK_VPA) cfg->viewportArrayInstr = inst;
    return inst;
}

// ---- SpecialReg, MemoryReg, IndexReg ----

SpecialReg::SpecialReg(int32_t number_, int32_t kind_, int32_t extra_, Compiler* compiler)
    : VReg(number_, kind_, extra_, compiler) {
    hwNumber = number + static_cast<int32_t>(static_cast<uint32_t>(extra) << 16);
}

MemoryReg::MemoryReg(int32_t number_, int32_t kind_, int32_t extra_, Compiler* compiler)
    : VReg(number_, kind_, extra_, compiler) {
    flags |= VRF_FIXED;
    CFG* cfg = CurrentCfg(compiler);
    if (cfg && (cfg->flags & CFG_GEOMETRY)) {
        // In a geometry program the register has a writer of the unit's export opcode; it writes
        // no channel until an output reaches it.
        writer = IRInst::New(CurrentTarget(compiler)->ExportOpcode(), compiler);
        writer->SetOperandReg(0, this);
        writer->Operand(0).select = SC_MASK_NONE;
        AddDef(writer);
    }
}

IndexReg::IndexReg(int32_t number_, int32_t kind_, int32_t extra_, IrCounter family, Compiler* compiler)
    : VReg(number_, kind_, extra_, compiler) {
    hwNumber = scIRContext(compiler)->IrTakeCounter(family);
}

// ---- factories ----

VReg* scMakeConstReg(int32_t n, int32_t k, int32_t e, Compiler* c) { return Make<ConstReg>(c, n, k, e); }
VReg* scMakeVertexFetchReg(int32_t n, int32_t k, int32_t e, Compiler* c) { return Make<VertexFetchReg>(c, n, k, e); }
VReg* scMakeSrReg(int32_t n, int32_t k, int32_t e, Compiler* c) { return Make<SrReg>(c, n, k, e); }
VReg* scMakeTempReg(int32_t n, int32_t k, int32_t e, Compiler* c) { return Make<TempReg>(c, n, k, e); }
VReg* scMakeExportReg(int32_t n, int32_t k, int32_t e, Compiler* c) { return Make<ExportReg>(c, n, k, e); }
VReg* scMakeInputReg(int32_t n, int32_t k, int32_t e, Compiler* c) { return Make<InputReg>(c, n, k, e); }
VReg* scMakeSpecialReg(int32_t n, int32_t k, int32_t e, Compiler* c) { return Make<SpecialReg>(c, n, k, e); }
VReg* scMakeBufferIndexReg(int32_t n, int32_t k, int32_t e, Compiler* c) { return Make<BufferIndexReg>(c, n, k, e); }
VReg* scMakeImmConstBufferReg(int32_t n, int32_t k, int32_t e, Compiler* c) {
    return Make<ImmConstBufferReg>(c, n, k, e);
}
VReg* scMakeMemoryReg(int32_t n, int32_t k, int32_t e, Compiler* c) { return Make<MemoryReg>(c, n, k, e); }


namespace {

// inst's source i reads def's result, in either form of the flow graph.
void ReadResult(IRInst* inst, int32_t i, IRInst* def, CFG* cfg, Compiler* compiler) {
    if (cfg->IsSsa()) {
        const bool track = cfg->KeepsUserLists();
        inst->SetSourceDef(i, def, track, compiler);
        if (!track) def->AddUse(cfg->useEpoch);
        return;
    }
    IROperand& op = inst->Operand(i);
    const IROperand& dest = def->Operand(0);
    op.reg = dest.reg;
    op.number = dest.number;
    op.kind = dest.kind;
    if (dest.reg) dest.reg->AddUse(i, inst);
}

// The IR_LOAD_TEMP of a physical input slot, made once per slot (thread ids, barycentrics, primitive id).
IRInst* SlotLoad(int32_t slot, CFG* cfg, Compiler* compiler) {
    // The IL names the slot of a barycentric or system input by its register number: one outside
    // the register file names no input.
    if (slot < 0 || static_cast<uint32_t>(slot) >= cfg->registerSets.Count()) {
        scIRContext(compiler)->IrFail(SC_ERR_BAD_INPUT_SLOT);
    }
    Arena* arena = scIRContext(compiler)->IrShaderArena();
    if (!cfg->threadIdSlotLoads) cfg->threadIdSlotLoads = new (arena) GrowArray(arena, 2);
    uintptr_t* entry = cfg->threadIdSlotLoads->Slot(static_cast<uint32_t>(slot));
    if (*entry) return reinterpret_cast<IRInst*>(*entry);
    IRInst* load = IRInst::New(OP_IR_LOAD_TEMP, compiler);
    VReg* physical = cfg->registerTable->Get(RK_PHYSICAL, slot);
    load->SetOperandReg(0, physical);
    physical->AddDef(load);
    physical->AssignDestination(load);
    cfg->entryBlock->AddInitialDef(load);
    *entry = reinterpret_cast<uintptr_t>(load);
    return load;
}

IRInst* NewResult(int32_t opcode, Compiler* compiler) {
    IRInst* inst = IRInst::New(opcode, compiler);
    inst->Operand(0).select = SC_MASK_ALL;
    return inst;
}

// def, placed in the entry block when not yet placed, becomes reg's definition.
void DefineSlotTemp(VReg* reg, IRInst* def, CFG* cfg) {
    if (!def->block) cfg->entryBlock->Append(def);
    def->SetOperandReg(0, reg);
    reg->AddDef(def);
    reg->AssignDestination(def);
}

// A temporary that copies the input slot's value, read through `swizzle`.
VReg* MakeSlotTemp(int32_t n, int32_t k, int32_t e, int32_t slot, Compiler* c, uint32_t swizzle = SC_SWIZZLE_IDENTITY) {
    CFG* cfg = CurrentCfg(c);
    assert(cfg && cfg->entryBlock && "input-slot registers are made once the entry block exists");
    VReg* reg = Make<TempReg>(c, n, k, e);
    IRInst* def = NewResult(OP_MOV_V, c);
    ReadResult(def, 1, SlotLoad(slot, cfg, c), cfg, c);
    def->SetSwizzle(1, swizzle);
    DefineSlotTemp(reg, def, cfg);
    return reg;
}

}  // namespace

// BARY_HOS, QUAD and SI read the input slot of their number; PRIM the slot the target names. The
// unified units name instead the channel of input slot 0 that holds the id, as a broadcast select
// (a word of four equal channel bytes, above any slot number).
VReg* scMakeTempRegForBary(int32_t n, int32_t k, int32_t e, Compiler* c) { return MakeSlotTemp(n, k, e, n, c); }
VReg* scMakeTempRegForPrim(int32_t n, int32_t k, int32_t e, Compiler* c) {
    const uint32_t answer = CurrentTarget(c)->PrimitiveIdSwizzle();
    if (answer > 0xFF) return MakeSlotTemp(n, k, e, 0, c, answer);
    return MakeSlotTemp(n, k, e, static_cast<int32_t>(answer), c);
}

VReg* scMakeTempRegForThreadId(int32_t n, int32_t k, int32_t e, Compiler* c) {
    IRContext* ctx = scIRContext(c);
    CFG* cfg = CurrentCfg(c);
    assert(cfg && cfg->entryBlock && "thread-id registers are made once the entry block exists");
    uint32_t select = SC_SWIZZLE_IDENTITY;
    const int32_t slot = CurrentTarget(c)->ThreadIdSwizzle(&select, k);
    if (slot < 0) ctx->IrFail(SC_ERR_THREAD_ID_REGISTER);
    VReg* reg = Make<TempReg>(c, n, k, e);
    IRInst* slotLoad = SlotLoad(slot, cfg, c);
    if (cfg->threadIdMode == 0) {
        cfg->threadIdMode = ctx->IrInstructionCount() < 600 ? 1 : 2;
        if (ctx->IrIsOptionOn(136)) cfg->threadIdMode = 2;
        if (ctx->IrIsOptionOn(135)) cfg->threadIdMode = 1;
        // Taking the packed ids apart needs the division rules (option 18): without them the
        // division markers would become moves of a result nothing computes.
        // So does the group size, which the packed ids are divided by; without a declared one the
        // set-up is asked for the ids themselves.
        constexpr uint32_t kOptionDivideByLiteral = 18;
        if (!ctx->IrIsOptionOn(kOptionDivideByLiteral) || cfg->threadGroupSize <= 0) cfg->threadIdMode = 2;
    }
    // Threads per group rounded up to whole wavefronts of 64.
    const uint32_t group = cfg->threadGroupSize > 0 ? static_cast<uint32_t>(cfg->threadGroupSize) : 0;
    const uint32_t s = (group + 63) & ~63u;
    IRInst* def;
    if (cfg->threadIdMode == 2 || (k == 83 && group == s)) {
        def = NewResult(OP_MOV_V, c);
        ReadResult(def, 1, slotLoad, cfg, c);
        def->SetSwizzle(1, select);
    } else if (k == 82 || k == 84) {
        def = NewResult(k == 82 ? OP_UMOD_PREVN : OP_UDIV_PREVN, c);
        ReadResult(def, 1, slotLoad, cfg, c);
        def->SetSwizzle(1, select);
        cfg->entryBlock->Append(def);
        def->SetSwizzle(2, SC_SWIZZLE_IDENTITY);
        def->SetSourceIntLiteral(cfg, 2, s, s, s, s);
    } else {
        // The absolute id: group id times the group size, plus the index in the group.
        IRInst* groupId = cfg->registerTable->Get(84, n, e)->FirstDef();
        IRInst* local = cfg->registerTable->Get(82, n, e)->FirstDef();
        IRInst* mul = NewResult(OP_MULLO_UINT, c);
        ReadResult(mul, 1, groupId, cfg, c);
        mul->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        cfg->entryBlock->Append(mul);
        mul->SetSwizzle(2, SC_SWIZZLE_IDENTITY);
        mul->SetSourceIntLiteral(cfg, 2, group, group, group, group);
        // The product lives in a temporary of its own: the add reads it through that register.
        DefineSlotTemp(NewTemp(c), mul, cfg);
        def = NewResult(OP_ADDi, c);
        ReadResult(def, 1, mul, cfg, c);
        ReadResult(def, 2, local, cfg, c);
        def->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        def->SetSwizzle(2, SC_SWIZZLE_IDENTITY);
    }
    // Computed after the initial definitions it reads, which stay ahead at the declaration cursor.
    DefineSlotTemp(reg, def, cfg);
    return reg;
}

VReg* scMakePhysicalReg(int32_t n, int32_t k, int32_t e, Compiler* c) {
    VReg* reg = Make<VReg>(c, n, k, e);
    reg->flags |= VReg::VRF_FIXED;
    CFG* cfg = CurrentCfg(c);
    if (cfg && n >= 0 && static_cast<uint32_t>(n) < cfg->registerSets.Count()) cfg->ReserveReg(static_cast<uint32_t>(n));
    return reg;
}

VReg* scMakeLoopReg(int32_t n, int32_t k, int32_t e, Compiler* c) { return Make<VReg>(c, n, k, e); }

VReg* scMakeAddrReg(int32_t n, int32_t k, int32_t e, Compiler* c) {
    VReg* reg = Make<VReg>(c, n, k, e);
    reg->flags |= VReg::VRF_FIXED;
    reg->hwNumber = 32;
    return reg;
}

VReg* scMakeIndexRegCLI(int32_t n, int32_t k, int32_t e, Compiler* c) { return Make<IndexReg>(c, n, k, e, IRC_CLI); }
VReg* scMakeIndexRegVLI(int32_t n, int32_t k, int32_t e, Compiler* c) { return Make<IndexReg>(c, n, k, e, IRC_VLI); }
VReg* scMakeIndexRegOLI(int32_t n, int32_t k, int32_t e, Compiler* c) { return Make<IndexReg>(c, n, k, e, IRC_OLI); }
VReg* scMakeIndexRegTRI(int32_t n, int32_t k, int32_t e, Compiler* c) { return Make<IndexReg>(c, n, k, e, IRC_TRI); }
