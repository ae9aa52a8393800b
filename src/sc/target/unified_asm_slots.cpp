// The unified targets' emitter slots: slot 33 makes the UnifiedAssembler with the host that links it
// to the compile (result record, output block, loop constant, the input and output records), and
// slot 37 swaps empty then sides.
#include <cstring>

#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/cfg/cleanup_regions.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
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
    bool VertexOutputsToMemory() override { return target_->ExportsToRing(); }
    uint32_t ExportMapCount() override {
        return Target::ExportMapEnabled(compiler_) ? Target::ExportMapCount(compiler_) : 0;
    }
    const uint32_t* ExportMapEntry(uint32_t i) override {
        for (uint32_t w = 0; w < 4; ++w) entry_[w] = Target::ExportMapWord(i, w, compiler_);
        return entry_;
    }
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
    void RecordVertexInput(int32_t number, int32_t semantic, uint32_t selects) override {
        target_->AddFetchRecord(number, semantic, selects);
    }
    void RecordOutput(uint32_t key, uint32_t usage, uint32_t mask) override {
        TargetIoRecord r;
        std::memset(&r, 0, sizeof r);
        r.kind = static_cast<int32_t>(usage);
        r.value = r.value2 = static_cast<int32_t>(key);
        r.mask = mask;
        r.semantic[0] = static_cast<uint8_t>(key);
        target_->AddIoRecord(r, compiler_);
    }

private:
    Compiler* compiler_;
    UnifiedTargetGen1* target_;
    uint32_t entry_[4] = {};  // the export-map entry last asked for
};

}  // namespace

void* UnifiedTargetGen1::CreateAssembler(Compiler* compiler) {
    // A vertex shader the client marks as writing its outputs to the ring would need ring slots for
    // its outputs, which this build does not lay out: the compile ends rather than have every
    // output write the same ring row.
    if (ExportsToRing()) compiler->Fail(SC_ERR_PIPELINE_INCOMPLETE);
    Arena* arena = compiler->PassArena();
    auto* host = new (arena) CompilerAsmHost(compiler, this);
    programWords = UnifiedProgramWords{};
    return new (arena) UnifiedAssembler(compiler, host);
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
