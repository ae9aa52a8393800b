// The unified targets' emitter slots: slot 33 makes the UnifiedAssembler with the host that links it
// to the compile (result record, output block, loop constant), slot 37 swaps empty then sides, and
// slot 48 reports the code length the emitter laid out.
#include "sc/core/block_kinds.h"
#include "sc/core/cfg.h"
#include "sc/core/cleanup_regions.h"
#include "sc/core/compiler.h"
#include "sc/core/compiler_handle.h"
#include "sc/emit/unified_assembler.h"
#include "sc/target/unit_targets.h"

namespace {

// The unified units' general-register file: the pool a thread group's wavefronts share.
constexpr uint32_t kUnifiedRegisterPool = 128;

class CompilerAsmHost final : public UnifiedAsmHost, public ArenaObject {
public:
    CompilerAsmHost(Compiler* compiler, UnifiedTargetGen1* target) : compiler_(compiler), target_(target) {}

    const IsaFieldTable* Fields() override {
        const IsaFieldTable* t = scIsaFieldsForTargetKind(static_cast<uint32_t>(target_->targetKind));
        return t ? t : scIsaFieldsGen1A();
    }
    ShaderRecord* StageRecord() override {
        CFG* cfg = compiler_->CurrentCfg();
        return cfg ? compiler_->StageOutput(cfg->flags) : nullptr;
    }
    // The client's block through the output-block request (it ends the attempt with error 2 when
    // the client gives none).
    void* RequestOutputBlock(uint32_t bytes, bool copy) override {
        return Target::CallClientHook(bytes, compiler_->ShaderIndex(), copy, compiler_);
    }
    // The client's output-block callback; the record keeps no word for this block.
    void* RequestConstantBlock(uint32_t bytes) override {
        CompilerHandle* handle = compiler_->Handle();
        if (!handle || !handle->allocOutputBlock) return nullptr;
        return handle->allocOutputBlock(handle->userData, bytes, nullptr);
    }
    uint32_t RegisterPoolSize() override { return kUnifiedRegisterPool; }
    int32_t DefaultLoopConstant() override { return compiler_->IrWhileLoopConstNumber(); }
    int32_t LocalMemorySize() override { return target_->LocalMemorySize(); }
    bool IsRevisionB() override { return target_->IsRevisionB(); }
    bool HasHardwareBarrier() override { return target_->HasHardwareBarrier(); }
    bool VertexOutputsToMemory() override { return false; }
    // The allocator's taken registers of the class, or what the code names when that is more.
    int32_t RegistersInUse(int32_t cls, int32_t named) override {
        CFG* cfg = compiler_->CurrentCfg();
        int32_t taken = cfg && cfg->registerSets.Count() ? cfg->registerSets.HighestTakenRegInClass(cls) + 1 : 0;
        int32_t own = cls == 0 ? named : 0;
        return taken > own ? taken : own;
    }
    // The first free register of class 0, taken; error 3 when the class has none.
    int32_t AllocTempRegister() override {
        CFG* cfg = compiler_->CurrentCfg();
        RegisterSets& sets = cfg->registerSets;
        for (uint32_t r = sets.ClassStart(0); r < sets.ClassEnd(0) && r < sets.Count(); ++r) {
            if (!sets.IsRegFree(r)) continue;
            sets.TakeReg(r);
            return static_cast<int32_t>(r - sets.ClassStart(0));
        }
        compiler_->Fail(SC_ERR_REGISTER_ALLOCATION);
    }
    UnifiedProgramWords* Words() override { return &target_->programWords; }

private:
    Compiler* compiler_;
    UnifiedTargetGen1* target_;
};

}  // namespace

void* UnifiedTargetGen1::CreateAssembler(Compiler* compiler) {
    Arena* arena = compiler->PassArena();
    auto* host = new (arena) CompilerAsmHost(compiler, this);
    programWords = UnifiedProgramWords{};
    return new (arena) UnifiedAssembler(compiler, host);
}

namespace {

constexpr uint32_t kOptionThreadIdMoved = 136;  // the thread id is moved from its slot, not computed

// A stage's resource word: registers per thread in bits 0-7, stack entries in bits 8-15.
uint32_t ResourceWord(const ShaderRecord* record, const UnifiedProgramWords& w) {
    const uint32_t* info = record->statistics;
    const uint32_t regs = info[SCI_GPRS] > info[SCI_CLASS2_REGS] ? info[SCI_GPRS] : info[SCI_CLASS2_REGS];
    const uint32_t stack = static_cast<uint32_t>(UnifiedTargetGen1::StackSizeFor(static_cast<int32_t>(w.stackSize)));
    return (regs & 0xFFu) | (stack & 0xFFu) << 8;
}

// Compute words of the client's record: the resource word and what the thread-group declarations
// and the emitter's launch figure settle.
void FillComputeStage(ShaderRecord* record, const UnifiedProgramWords& w, CFG* cfg, Compiler* compiler) {
    ScComputeStage* c = scStageWords<ScComputeStage>(record);
    c->r[4] = ResourceWord(record, w);
    c->r[5] = w.scratchTotal;  // MaxScratchRegsNeeded: the client sizes the scratch memory by it
    // The client divides by this figure; a program the emitter gave none runs one wavefront.
    const uint32_t waves = w.wavefronts > 0 ? w.wavefronts : 1;
    const uint32_t threads = cfg->threadGroupSize > 0 ? static_cast<uint32_t>(cfg->threadGroupSize) : 0;
    const uint32_t user = cfg->sharedTempCount > 0 ? static_cast<uint32_t>(cfg->sharedTempCount) : 0;
    c->NumSharedGprUser = user;
    // A barrier keeps one shared register for every thread group resident on a SIMD.
    const uint32_t groupWaves = (threads + 63) / 64;
    const bool barrier = cfg->hasBarrier || cfg->barrierInst;
    c->NumSharedGprTotal = barrier && groupWaves ? user + waves / groupWaves : user;
    c->NumThreadPerGroup = threads;
    c->TotalNumThreadGroup = cfg->totalGroupCount > 0 ? static_cast<uint32_t>(cfg->totalGroupCount) : 0;
    c->NumWavefrontPerSIMD = waves;
    c->CsSetupMode = cfg->threadIdMode == 2   ? 1u
                     : cfg->threadIdMode == 1 ? 0u
                                              : static_cast<uint32_t>(compiler->IsOptionOn(kOptionThreadIdMoved));
    c->IsMaxNumWavePerSIMD = cfg->localMemoryPerThread != 0 || cfg->localMemorySharing != 0;
}

}  // namespace

void UnifiedTargetGen1::FillProgramInfo(void* record, void*, Compiler* compiler) {
    auto* r = static_cast<ShaderRecord*>(record);
    if (!r) return;
    const UnifiedProgramWords& w = programWords;
    uint32_t size = w.cfEnd[0] > w.aluEnd[0] ? w.cfEnd[0] : w.aluEnd[0];
    r->codeSize = size > w.fetchEnd[0] ? size : w.fetchEnd[0];
    CFG* cfg = compiler ? compiler->CurrentCfg() : nullptr;
    if (!cfg) return;
    if ((cfg->flags & CFG_COMPUTE) && r->size >= SC_RECORD_SIZE_COMPUTE) FillComputeStage(r, w, cfg, compiler);
    else if ((cfg->flags & CFG_PIXEL) && r->size >= SC_RECORD_SIZE_PIXEL) {
        ScPixelStage* p = scStageWords<ScPixelStage>(r);
        p->r[3] = ResourceWord(r, w);
        p->r[9] = w.scratchTotal;
    }
    else if ((cfg->flags & CFG_VERTEX) && r->size >= SC_RECORD_SIZE_VERTEX) scStageWords<ScVertexStage>(r)->r[4] = ResourceWord(r, w);
}

void scSwapEmptyIfSides(CFG* cfg) {
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        if (!b->IsIfHeader()) continue;
        auto* h = static_cast<IfHeaderBlock*>(b);
        Block* then = h->thenSide;
        bool isContinue = false;
        if (then && !then->HasInstructions() && then->SuccessorCount() == 1 && then->Successor(0) == h->footer &&
            !h->GuardsBreakOrContinue(&isContinue))
            b = scSwapIfSides(cfg, h);
    }
}

void UnifiedTargetGen1::PassHook37(CFG* cfg, Compiler*) { scSwapEmptyIfSides(cfg); }
