#include "sc/compile_pipeline.h"

#include <cstring>

#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/il/il_reader.h"
#include "sc/target/reg_alloc.h"
#include "sc/target/scheduler.h"

namespace {

// ---- bodies of the rows that this build has ----

// The compile input; the result record gets the program's shader type. A program shorter than its
// header, or whose size the request does not give, ends the attempt as malformed IL.
void ReadIlInput(Compiler* c) {
    const CompileRequest* request = c->Request();
    ILInput* in = scBuildILInput(c, c->IlProgram(), request ? request->ilSize : 0);
    c->SetIlInput(in);
    if (ShaderRecord* record = c->ResultRecord(0)) {
        record->shaderType = in->typeFlags == 4 ? 1 : in->typeFlags == 16 ? 2 : in->typeFlags == 64 ? 3 : 0;
    }
}

// The shader's flow graph lives in the shader arena and is current until the shader ends.
void CreateFlowGraph(Compiler* c) { c->SetCurrentCfg(new (c->ShaderArena()) CFG(c)); }

void CreateIlReader(Compiler* c) {
    c->SetIlReader(scCreateILReader(c, c->IlInput(), static_cast<uint32_t>(c->ShaderIndex())));
}

void ArenaReclaim(Compiler* c) {
    // Tested without the target's mask.
    const bool on = c->OptionBit(SC_OPT_ARENA_RECLAIM);
    c->AttemptArena()->SetReclaim(on);
    c->ShaderArena()->SetReclaim(on);
    c->PassArena()->SetReclaim(on);
}

void BuildDescriptors(Compiler* c) { scBuildOpcodeDescriptors(&c->Descriptors()); }

void ResetPerShader(Compiler* c) { c->ResetPerShader(); }

void BeginFirstAttempt(Compiler* c) {
    c->Retry().Init();
    c->CurrentTarget()->BeginCompile(c);
}

void ResetShaderResources(Compiler* c) { c->CurrentTarget()->ResetShaderResources(c); }

void ForwardInterpolants(Compiler* c) { c->CurrentCfg()->ForwardInterpolants(); }

// A flow graph that never reached SSA form means an earlier required row did not run: the attempt
// ends incomplete without it.
void Schedule(Compiler* c) {
    if (c->CurrentCfg()->IsSsa()) scScheduleCfg(c, c->CurrentCfg());
}

void FinishEntry(Compiler* c) {
    const int32_t i = c->ShaderIndex();
    Target* t = c->CurrentTarget();
    t->FinishEntry(i, c);
    t->FillProgramInfo(c->ResultRecord(i), c->ShaderOutputBlock(i), c);
}

// The shader's IL becomes its flow graph; a step this build lacks leaves the row incomplete.
void BuildFromIl(Compiler* c) {
    CFG* cfg = c->CurrentCfg();
    if (!c->IlReader()) return c->NoteMissingStep("the IL reader");
    if (!cfg->BuildFromIL(c->IlReader())) c->NoteMissingStep(cfg->missingStep ? cfg->missingStep : "flow-graph set-up");
}

void RemoveEmptyRegions(Compiler* c) { c->CurrentCfg()->RemoveEmptyRegions(); }

// The values are numbered densely first: allocation sizes its graph by the highest number.
void AllocateRegisters(Compiler* c) {
    scRaNumberValues(c->CurrentCfg(), c);
    c->CurrentCfg()->AllocateRegisters();
}

void KeepUserLists(Compiler* c) { c->CurrentCfg()->KeepUserLists(); }

void DropUserLists(Compiler* c) { c->CurrentCfg()->flags &= ~CFG_USER_LISTS; }

void TraceColorAlphaFetches(Compiler* c) { c->CurrentCfg()->TraceColorAlphaFetches(); }

// Removed emits and joins leave blocks that the clean-up merges again. Emits with no final ring
// export to hang from write no vertex (this build makes none for geometry shaders): the shader
// cannot be compiled.
void GeometryEmits(Compiler* c) {
    CFG* cfg = c->CurrentCfg();
    if ((cfg->flags & CFG_GEOMETRY) && cfg->ilEmits > 0 && !cfg->FinalRingExport()) {
        c->Fail(SC_ERR_PIPELINE_INCOMPLETE);
        return;
    }
    if (!cfg->AnalyzeGsEmits()) return;
    cfg->InvalidateBlockOrders();
    cfg->SplitCriticalEdges(cfg->entryBlock, cfg->exitBlock);
}

void AllocateExports(Compiler* c) { c->CurrentCfg()->AllocateExports(); }

void TargetLatePasses(Compiler* c) {
    CFG* cfg = c->CurrentCfg();
    cfg->RunTargetLatePass();
    cfg->RunTargetFinalPass();
}

void InsertBarrierBlock(Compiler* c) { c->CurrentCfg()->InsertBarrierBlock(); }

void Assemble(Compiler* c) {
    const int32_t i = c->ShaderIndex();
    c->CurrentCfg()->Assemble(c->ShaderOutputWord(i), i);
}

// After allocation the literal loads take the unit's constant registers, and new ones from then on.
void AssignConstantRegisters(Compiler* c) {
    CFG* cfg = c->CurrentCfg();
    cfg->AssignConstRegisters(c);
    cfg->flags |= CFG_TARGET_CONST_NUMBERS;
}

// Unless the lists are kept, the end of renaming leaves no instruction a user list, and the target's
// finishing step attaches its copies without lists: the phase end has only the blocks' records of
// branch facts to forget.
void BuildSsa(Compiler* c) {
    CFG* cfg = c->CurrentCfg();
    cfg->BuildSsa();
    if (!cfg->KeepsUserLists()) cfg->userListsMade = false;
}

// The order is recomputed from the roots: dead code goes and the use counts are taken again.
void RecomputeOrder(Compiler* c) { c->CurrentCfg()->RemoveDeadCode(); }

void PairInstructions(Compiler* c) {
    CFG* cfg = c->CurrentCfg();
    cfg->ReprocessExports();
    if (c->IsOptionOn(SC_OPT_RECOMPUTE_ORDER)) cfg->RemoveDeadCode();
    cfg->RunPairing();
    // The lists live in the pass arena, which the next rows reset.
    cfg->ForgetUserLists();
}

void MarkPositionExportCone(Compiler* c) { c->CurrentCfg()->MarkPositionExportCone(); }

void InnerOptimisations(Compiler* c) { c->CurrentCfg()->RunInnerOptimisations(); }

void MergePartialAdds(Compiler* c) { c->CurrentCfg()->MergePartialAdds(); }

// The split leaves readers of split phis to be re-pointed: channel liveness always follows it.
void SplitVectorValues(Compiler* c) {
    CFG* cfg = c->CurrentCfg();
    cfg->SplitVectorValues();
    cfg->TrimDeadChannels();
}

void RemapChannels(Compiler* c) { c->CurrentCfg()->RemapChannels(); }

// An edge with more values than the copy lists can index cannot be given its copies.
void ReplacePhis(Compiler* c) {
    if (!c->CurrentCfg()->PhiReplace()) c->Fail(SC_ERR_REGISTER_ALLOCATION);
}

void EndShader(Compiler* c) {
    // Destroying the flow graph gives it back to the shader arena; the resets after this row take
    // the rest.
    if (CFG* cfg = c->CurrentCfg()) cfg->Destroy();
}

constexpr uint8_t P = AFTER_RESET_PASS_ARENA;
constexpr uint8_t S = AFTER_RESET_SHADER_ARENA;
constexpr uint8_t BUILT = NEEDS_CFG | NEEDS_EARLIER_ROWS;

}  // namespace

// clang-format off
const PipelinePhase SC_PIPELINE[] = {
    // name                         scope          gate                     option needs           after  required body
    {"read IL input",               PHASE_ATTEMPT, GATE_ALWAYS,             -1, NEEDS_NOTHING,  0,     true,  ReadIlInput},
    {"arena reclaim",               PHASE_ATTEMPT, GATE_ALWAYS,             -1, NEEDS_NOTHING,  0,     false, ArenaReclaim},
    {"build opcode descriptors",    PHASE_ATTEMPT, GATE_ALWAYS,             -1, NEEDS_NOTHING,  0,     true,  BuildDescriptors},
    {"reset per shader",            PHASE_SHADER,  GATE_ALWAYS,             -1, NEEDS_NOTHING,  0,     false, ResetPerShader},
    {"create flow graph",           PHASE_SHADER,  GATE_ALWAYS,             -1, NEEDS_NOTHING,  0,     true,  CreateFlowGraph},
    {"create IL reader",            PHASE_SHADER,  GATE_ALWAYS,             -1, NEEDS_IL_INPUT, 0,     true,  CreateIlReader},
    {"begin first attempt",         PHASE_SHADER,  GATE_FIRST_ATTEMPT,      -1, NEEDS_NOTHING,  0,     false, BeginFirstAttempt},
    {"reset shader resources",      PHASE_SHADER,  GATE_ALWAYS,             -1, NEEDS_NOTHING,  0,     false, ResetShaderResources},
    {"build from IL",               PHASE_SHADER,  GATE_ALWAYS,             -1, NEEDS_CFG | NEEDS_IL_INPUT, P, true, BuildFromIl},
    {"build SSA",                   PHASE_SHADER,  GATE_ALWAYS,             -1, BUILT,          P,     true,  BuildSsa},
    {"split vector values",         PHASE_SHADER,  GATE_OPTION,             20, BUILT,          0,     false, SplitVectorValues},
    {"remap channels",              PHASE_SHADER,  GATE_OPTION,             63, BUILT,          0,     false, RemapChannels},
    {"merge partial adds",          PHASE_SHADER,  GATE_OPTION,             64, BUILT,          0,     false, MergePartialAdds},
    {"forward interpolants",        PHASE_SHADER,  GATE_OPTION,             21, NEEDS_CFG,      0,     false, ForwardInterpolants},
    {"keep user lists",             PHASE_SHADER,  GATE_ALWAYS,             -1, BUILT,          0,     false, KeepUserLists},
    {"recompute order",             PHASE_SHADER,  GATE_OPTION,             22, BUILT,          0,     false, RecomputeOrder},
    {"mark position export cone",   PHASE_SHADER,  GATE_VERTEX_OR_GEOMETRY, -1, BUILT,          0,     false, MarkPositionExportCone},
    {"trace colour alpha fetches",  PHASE_SHADER,  GATE_ALWAYS,             -1, BUILT,          0,     false, TraceColorAlphaFetches},
    {"inner optimisations",         PHASE_SHADER,  GATE_OPTION,             33, BUILT,          0,     false, InnerOptimisations},
    {"drop user lists",             PHASE_SHADER,  GATE_OPTION_OFF,         33, BUILT,          0,     false, DropUserLists},
    {"geometry emits",              PHASE_SHADER,  GATE_ALWAYS,             -1, BUILT,          0,     false, GeometryEmits},
    {"remove empty regions",        PHASE_SHADER,  GATE_OPTION,             41, BUILT,          0,     false, RemoveEmptyRegions},
    {"pair instructions",           PHASE_SHADER,  GATE_OPTION,             23, BUILT,          0,     false, PairInstructions},
    {"allocate exports",            PHASE_SHADER,  GATE_ALWAYS,             -1, BUILT,          P,     true,  AllocateExports},
    {"schedule",                    PHASE_SHADER,  GATE_ALWAYS,             -1, BUILT,          P,     true,  Schedule},
    {"replace phis",                PHASE_SHADER,  GATE_ALWAYS,             -1, BUILT,          P,     true,  ReplacePhis},
    {"allocate registers",          PHASE_SHADER,  GATE_ALWAYS,             -1, BUILT,          P,     true,  AllocateRegisters},
    {"assign constant registers",   PHASE_SHADER,  GATE_ALWAYS,             -1, BUILT,          0,     true,  AssignConstantRegisters},
    {"target late passes",          PHASE_SHADER,  GATE_ALWAYS,             -1, BUILT,          0,     false, TargetLatePasses},
    {"insert barrier block",        PHASE_SHADER,  GATE_ALWAYS,             -1, BUILT,          0,     false, InsertBarrierBlock},
    {"assemble",                    PHASE_SHADER,  GATE_ALWAYS,             -1, BUILT,          P,     true,  Assemble},
    {"finish entry",                PHASE_SHADER,  GATE_ALWAYS,             -1, NEEDS_NOTHING,  0,     false, FinishEntry},
    {"end shader",                  PHASE_SHADER,  GATE_ALWAYS,             -1, NEEDS_NOTHING,  S | P, false, EndShader},
};
// clang-format on

const uint32_t SC_PIPELINE_LENGTH = sizeof(SC_PIPELINE) / sizeof(SC_PIPELINE[0]);

const PipelinePhase* scFindPhase(const char* name) {
    for (const PipelinePhase& phase : SC_PIPELINE) {
        if (std::strcmp(phase.name, name) == 0) return &phase;
    }
    return nullptr;
}

namespace {

bool GatePasses(Compiler* c, const PipelinePhase& phase) {
    switch (phase.gate) {
    case GATE_ALWAYS: return true;
    case GATE_OPTION: return c->IsOptionOn(static_cast<uint32_t>(phase.option));
    case GATE_OPTION_OFF: return !c->IsOptionOn(static_cast<uint32_t>(phase.option));
    case GATE_FIRST_ATTEMPT: return c->Retry().attemptCount <= 0;
    case GATE_VERTEX_OR_GEOMETRY: return c->CurrentCfg() && (c->CurrentCfg()->flags & (CFG_VERTEX | CFG_GEOMETRY));
    }
    return false;
}

bool NeedsMet(Compiler* c, const PipelinePhase& phase, bool earlierRan) {
    if ((phase.needs & NEEDS_EARLIER_ROWS) && !earlierRan) return false;
    if ((phase.needs & NEEDS_CFG) && !c->CurrentCfg()) return false;
    if ((phase.needs & NEEDS_IL_INPUT) && !c->IlInput()) return false;
    return true;
}

// Runs one row; answers false when the row was needed and could not run. earlierRan: every
// required row of this scope before it has run.
bool RunPhase(Compiler* c, const PipelinePhase& phase, bool earlierRan) {
    if (!GatePasses(c, phase)) return true;
    c->NotifyPhase(phase);
    const bool runs = phase.body && NeedsMet(c, phase, earlierRan);
    if (runs) phase.body(c);
    const bool incomplete = c->TakeRowIncomplete();
    // User lists live in the pass arena; a flow graph that outlives the reset must forget them (its
    // instructions are walked only when a list may have been made since they were last forgotten).
    if ((phase.after & AFTER_RESET_PASS_ARENA) && !(phase.after & AFTER_RESET_SHADER_ARENA)) {
        if (CFG* cfg = c->CurrentCfg()) cfg->ForgetUserListsIfMade();
    }
    if (phase.after & AFTER_RESET_SHADER_ARENA) c->ShaderArena()->Reset();
    if (phase.after & AFTER_RESET_PASS_ARENA) {
        c->PassArena()->Reset();
        c->SetIlReader(nullptr);  // it lived in the pass arena
    }
    return (runs && !incomplete) || !phase.required;
}

}  // namespace

void Compiler::RunPipeline() {
    bool complete = true;
    missingStep_ = nullptr;
    rowIncomplete_ = false;
    for (const PipelinePhase& phase : SC_PIPELINE) {
        if (phase.scope == PHASE_ATTEMPT) complete &= RunPhase(this, phase, complete);
    }
    // Last shader first; the input's phase has run (or the attempt has ended).
    const int32_t shaders = ilInput_ ? static_cast<int32_t>(ilInput_->shaderCount) : 1;
    for (int32_t i = shaders - 1; i >= 0; --i) {
        shaderIndex_ = i;
        bool shaderComplete = complete;
        for (const PipelinePhase& phase : SC_PIPELINE) {
            if (phase.scope == PHASE_SHADER) shaderComplete &= RunPhase(this, phase, shaderComplete);
        }
        complete &= shaderComplete;
        currentCfg_ = nullptr;
    }
    if (!complete) Fail(SC_ERR_PIPELINE_INCOMPLETE);
}
