// Compiler: the object behind a compiler handle.
//
// It owns the client's callbacks, the recovery point that every failure returns to, the three arenas
// of a compile (per attempt, per shader, per pass), the targets, the option set, the retry state and
// the flow graph of the shader being compiled. Compile runs attempts until the retry state stops
// asking for one; each attempt runs the phases of the pipeline (compile_pipeline.h).
//
// Failure model: Fail and an allocation failure never return; they long-jump to the recovery point
// armed by Compile (or, during creation, by the constructor and CompilerHandle::Init). Nothing between
// the recovery point and a failure may own memory outside the arenas or hold an object with a
// destructor: the arenas are released wholesale at the end of every attempt.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "sc/support/arena.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/sc_client.h"
#include "sc/target/target.h"

class CFG;
class ILReader;
struct ILInput;
class TargetSet;
struct CompilerHandle;
struct PipelinePhase;

// Internal error codes (CompilerHandle::ResultCode maps them to client results).
enum ScError : int32_t {
    SC_ERR_NONE = 0,
    SC_ERR_OUT_OF_MEMORY = 2,
    SC_ERR_REGISTER_ALLOCATION = 3,
    SC_ERR_EMIT_LIMITS = 4,
    SC_ERR_TRANSLATION = 5,
    SC_ERR_LOOP_NESTING = 6,
    SC_ERR_BOOL_CONST_RANGE = 7,
    SC_ERR_FLOAT_CONST_RANGE = 8,
    SC_ERR_INT_CONST_RANGE = 9,
    SC_ERR_NO_LITERAL_REGISTER = 10,
    SC_ERR_SCHEDULER = 11,
    SC_ERR_BAD_TARGET = 12,
    SC_ERR_BAD_INPUT_SLOT = 13,
    SC_ERR_COMPARE_UNSUPPORTED = 14,
    SC_ERR_MISSING_SLOT_INSTR = 16,
    SC_ERR_THREAD_ID_REGISTER = 17,
    SC_ERR_IL_OPCODE_UNSUPPORTED = 18,
    // Ends an attempt that compiled so that the next one starts; leaves the retry state alone.
    SC_ERR_RETRY_ATTEMPT = 21,
    // A phase that the shader's code needs is not part of this build: nothing usable was produced.
    SC_ERR_PIPELINE_INCOMPLETE = 22,
};

// Option numbers the core tests itself.
enum ScOption : uint32_t {
    SC_OPT_NO_SOURCE_MODIFIERS = 2,
    SC_OPT_UNROLL_LOOPS = 3,
    SC_OPT_INT_CONST_AS_LITERAL = 4,
    SC_OPT_RETRY_C = 5,
    SC_OPT_FLATTEN_SINGLE_TRIP_LOOPS = 6,
    SC_OPT_SPLIT_VECTOR_VALUES = 20,
    SC_OPT_FORWARD_INTERPOLANTS = 21,
    SC_OPT_RECOMPUTE_ORDER = 22,
    SC_OPT_PAIR_INSTRUCTIONS = 23,
    SC_OPT_OPTIMIZE = 33,
    SC_OPT_REMOVE_EMPTY_REGIONS = 41,
    SC_OPT_SWAP_EMPTY_THEN_SIDE = 42,
    SC_OPT_UNROLL_LOOPS_IN_SSA = 40,
    SC_OPT_RETRY_A = 50,
    SC_OPT_RETRY_B = 51,
    SC_OPT_RETRY_F = 52,
    SC_OPT_ARENA_RECLAIM = 53,
    SC_OPT_REMAP_CHANNELS = 63,
    SC_OPT_MERGE_PARTIAL_ADDS = 64,
    SC_OPT_RETRY_E = 105,
    SC_OPT_RETRY_G = 106,
};

// 144 option bits: option n is bit n % 8 of byte n / 8.
struct CompilerOptions {
    uint8_t bits[SC_OPTION_BYTES];

    bool Test(uint32_t n) const { return n < SC_OPTION_COUNT && ((bits[n >> 3] >> (n & 7)) & 1u); }
    void Set(uint32_t n) {
        if (n < SC_OPTION_COUNT) bits[n >> 3] = static_cast<uint8_t>(bits[n >> 3] | (1u << (n & 7)));
    }
    void Clear(uint32_t n) {
        if (n < SC_OPTION_COUNT) bits[n >> 3] = static_cast<uint8_t>(bits[n >> 3] & ~(1u << (n & 7)));
    }
};

// The option bytes after Compiler::SetDefaultOptions (option 56 and 139 to 143 kept as they were).
extern const uint8_t SC_DEFAULT_OPTION_BYTES[SC_OPTION_BYTES];

constexpr uint32_t SC_LIMIT_COUNT = 35;
constexpr uint32_t SC_LIMIT_RETRY = 30;  // index of the retry limit (the 31st word)
constexpr uint32_t SC_SHADER_SLOTS = 20;

// Decides whether a failed or finished attempt is followed by another.
struct RetryState {
    Compiler* compiler;
    int32_t attemptCount;
    uint8_t retryFlag;
    uint8_t a, b, c, d, e, f, g;  // modes read by the allocator, the scheduler and the targets
    int32_t h;                    // raised by those phases during an attempt
    int32_t budget;               // I
    int32_t j;                    // raised by those phases during an attempt

    void Reset(Compiler* owner);
    // First attempt only (attemptCount not above 0).
    void Init();
    // Sets the retry flag when the code asks for another attempt; counts the attempt then.
    void Update(int32_t code);
};

// What the current shader's program-information recording (Target::Mark*, Note*) collects.
struct ProgramUsageInfo {
    uint32_t textureStages[4];        // 128 bits
    uint32_t resourcesAlt[4];         // 128 bits
    uint32_t samplers;
    uint32_t constBuffers;
    uint32_t fetchResources[16][4];   // one 128-bit row per texture index
    uint16_t fetchCounts[128];
    uint32_t fetchChannels[4][4];     // x, y, z, w: 128 bits each
    uint32_t fetchIndices[4];
};

// Observer of the pipeline, set by tests: called before every phase that its gate lets run,
// built or not. It may stand in for a phase, allocate from the arenas or call Fail.
using PipelineObserver = void (*)(Compiler* compiler, const PipelinePhase& phase, void* context);

// IRContext comes first, so that a Compiler pointer is also the IRContext pointer the IR reaches it by.
class Compiler final : public IRContext, public ArenaOwner {
public:
    // Stores the callbacks and builds the first target; on allocation failure records
    // SC_ERR_OUT_OF_MEMORY and returns (ErrorCode tells).
    Compiler(void* user, ScAllocFn alloc, ScFreeFn free, uint32_t reserved1, uint32_t reserved2, ScNotifyFn notify,
             ScFileOpenFn fileOpen, ScFileCloseFn fileClose, ScFileWriteFn fileWrite, ScFileReadFn fileRead,
             ScQueryHookFn queryHook);
    Compiler(const Compiler&) = delete;
    Compiler& operator=(const Compiler&) = delete;

    // Runs attempts until the retry state asks for no more; the last attempt's internal error code.
    int32_t Compile(ShaderRecord* record, const uint32_t* ilProgram, const uint32_t* clientFlags,
                    CompilerHandle* handle);

    // Option n set here and allowed by the current target.
    bool IsOptionOn(uint32_t n) const;
    void SetOption(uint32_t n) { options_.Set(n); }
    void ClearOption(uint32_t n) { options_.Clear(n); }
    bool OptionBit(uint32_t n) const { return options_.Test(n); }
    const CompilerOptions& Options() const { return options_; }
    bool ModeIs(int32_t zero, int32_t m) const { return zero == 0 && mode_ == m; }
    int32_t Mode() const { return mode_; }
    uint32_t Limit(uint32_t i) const { return limits_[i]; }
    bool KeepSourceModifiers();

    // The instruction's opcode on the current target's opcode table: scalar (OPF_SCALAR); component-
    // wise (OPF_VECTOR without OPF_CROSS_CHANNEL, its four channels may be treated apart); scalar on
    // a unit that tells scalar opcodes apart (target flag TGF_SCALAR_OPCODES). False past the table.
    bool InstIsScalar(const IRInst* inst);
    bool InstIsComponentWise(const IRInst* inst);
    bool InstIsScalarOnTarget(const IRInst* inst);

    // Ends the attempt with an internal error code; never returns.
    [[noreturn]] void Fail(int32_t code);
    // n bytes from the client's alloc; out of memory ends the attempt with SC_ERR_OUT_OF_MEMORY.
    void* Alloc(uint32_t n);
    // Gives a block from Alloc back through the client's free.
    void Free(void* block);

    // ArenaOwner.
    void* AllocChunk(uint32_t bytes) override { return Alloc(bytes); }
    void FreeChunk(void* block) override { Free(block); }

    // IRContext: what instructions, blocks and the flow graph read of their compiler.
    Arena* IrShaderArena() override { return shaderArena_; }
    Arena* IrPassArena() override { return passArena_; }
    int32_t IrNextInstructionId() override { return static_cast<int32_t>(NextInstructionId()); }
    int32_t IrNextBlockId() override { return blockCounter_++; }
    OpcodeDescriptor* IrDescriptor(int32_t opcode) override { return descriptors_.Get(opcode); }
    bool IrIsOptionOn(uint32_t n) override { return IsOptionOn(n); }
    bool IrKeepSourceModifiers() override { return KeepSourceModifiers(); }
    uint32_t IrTargetFlags() override;
    bool IrTargetLitIsUnary() override;
    bool IrTargetLoadUsesConstCache() override;
    bool IrTargetFetchReadsW() override;
    bool IrTargetAcceptsSource(IRInst* inst, int32_t i, IRInst* def, bool abs, bool neg) override;
    float IrTargetScaleTrigArgument(float x) override;
    bool IrTargetHasSaturate() override;
    bool IrTargetHasAbs() override;
    bool IrTargetHasHardwareOpcode(int32_t opcode) override;
    bool IrTargetOutputShiftInRange(int32_t v, IRInst* inst) override;
    int32_t IrWhileLoopConstNumber() override;
    Target* IrTarget() override { return target_; }
    bool IrModeIs(int32_t m) override { return ModeIs(0, m); }
    void IrNoteMissingStep(const char* step) override { NoteMissingStep(step); }
    [[noreturn]] void IrFail(int32_t code) override { Fail(code); }
    int32_t IrTakeCounter(IrCounter counter) override {
        int32_t* c = counter == IRC_TEMP_REG      ? &tempRegCounter_
                     : counter == IRC_CONSTANT    ? &constantCounter_
                     : counter == IRC_REGISTER_ID ? &registerIdCounter_
                                                  : &indexCounters_[counter - IRC_CLI];
        return (*c)++;
    }
    void IrResetRegisterCounters() override {
        registerIdCounter_ = constantCounter_ = 0;
        tempRegCounter_ = 1;
    }
    int32_t IrNextTempNumber() override { return NextTempNumber(); }
    int32_t IrInstructionCount() override { return static_cast<int32_t>(instructionCounter_); }
    const CompileRequest* IrClientRequest(bool vertexSide) override;
    bool IrSpillsInputs() override { return retry_.e != 0; }
    bool IrPromotesArrays() override { return retry_.g != 0; }
    int32_t IrStoreRowLimit() override { return static_cast<int32_t>(limits_[34]); }
    bool IrSeparateStageRequests() override;
    ProgramUsageInfo* IrRecordedUsage() override { return handle_ ? &usage_ : nullptr; }
    void IrCountMerge(bool vertexSide) override;
    RetryState* IrRetryState() override { return &retry_; }
    bool IrRetryAfterSuccess() override {
        retry_.Update(SC_ERR_NONE);
        return retry_.retryFlag != 0;
    }
    // The flow graph of the shader being built; the pipeline's build step sets it.
    void SetCurrentCfg(CFG* cfg) { currentCfg_ = cfg; }

    // Frees the current targets and builds the target set of a factory type (1 to 11; others
    // build nothing).
    void CreateTargets(int32_t type);
    // Sets the stage's flag on the current flow graph (when there is one), makes the stage's target
    // of the set current and hands the set the stage's IL header (its first word; null without one).
    void SelectShaderStage(int32_t stage, const uint32_t* header = nullptr);
    // Releases the target set (when asked) and the three arenas.
    void ReleaseAll(bool withTargets);

    // The result record of a stage given by flow-graph stage flags (0x4000 pixel, else bit 0 vertex,
    // else 0x8000 geometry, else bit 31 compute); null when none is set or the slot is empty.
    ShaderRecord* StageOutput(uint32_t stageFlags) const;
    // Bit n (0 to 255) of the stage record's constant-usage sets.
    void MarkFloatConstUsed(uint32_t stageFlags, uint32_t n);
    void MarkBoolConstUsed(uint32_t stageFlags, uint32_t n);
    void MarkIntConstUsed(uint32_t stageFlags, uint32_t n);
    // n bytes for shader i from the target (shader arena), kept in the shader output blocks.
    void* AllocShaderOutput(uint32_t n, int32_t i);

    void ResetForAttempt();
    void ResetPerShader();
    void SetDefaultOptions();
    void ApplyClientFlags(const uint32_t* clientFlags);

    // Recovery point: Arm returns the jump buffer to setjmp on; Disarm when the arming frame returns.
    jmp_buf* ArmRecovery() {
        recoveryArmed_ = true;
        return recoveryPoint_;
    }
    void DisarmRecovery() { recoveryArmed_ = false; }

    int32_t ErrorCode() const { return errorCode_; }
    void SetErrorCode(int32_t code) { errorCode_ = code; }
    RetryState& Retry() { return retry_; }
    Target* CurrentTarget() const { return target_; }
    void SetCurrentTarget(Target* target);
    TargetSet* GetTargetSet() const { return targetSet_; }
    // TargetSet::Init* hand their set over before they allocate its targets.
    void AdoptTargetSet(TargetSet* set) { targetSet_ = set; }
    ShaderRecord* ResultRecord(int32_t i) const { return i >= 0 && i < 2 ? results_[i] : nullptr; }
    CompilerHandle* Handle() const { return handle_; }
    void SetHandle(CompilerHandle* handle) { handle_ = handle; }
    // The compile request of the compile in progress (null outside a compile).
    const CompileRequest* Request() const;
    CFG* CurrentCfg() const { return currentCfg_; }
    // The IL program of the compile in progress; its compile input (attempt arena) and the current
    // shader's reader (pass arena, gone when that arena is next reset). Null when there is none.
    const uint32_t* IlProgram() const { return ilProgram_; }
    ILInput* IlInput() const { return ilInput_; }
    void SetIlInput(ILInput* input) { ilInput_ = input; }
    ILReader* IlReader() const { return ilReader_; }
    void SetIlReader(ILReader* reader) { ilReader_ = reader; }
    Arena* AttemptArena() const { return attemptArena_; }
    Arena* ShaderArena() const { return shaderArena_; }
    Arena* PassArena() const { return passArena_; }
    int32_t ShaderIndex() const { return shaderIndex_; }
    OpcodeDescriptorTable& Descriptors() { return descriptors_; }
    ProgramUsageInfo& Usage() { return usage_; }
    // The output-size word of shader i, which CFG::Assemble has the Assembler fill.
    uint32_t* ShaderOutputWord(int32_t i) { return &shaderOutputs_[i]; }
    void* ShaderOutputBlock(int32_t i) const { return shaderOutputBlocks_[i]; }
    int32_t NextTempNumber() { return --tempCounter_; }
    int32_t TempRegCounter() const { return tempRegCounter_; }
    uint32_t NextInstructionId() { return ++instructionCounter_; }
    ScFreeFn FreeCallback() const { return free_; }
    void* UserData() const { return user_; }

    void SetPipelineObserver(PipelineObserver observer, void* context) {
        observer_ = observer;
        observerContext_ = context;
    }
    // The pipeline's own calls.
    void RunPipeline();
    void NotifyPhase(const PipelinePhase& phase) {
        if (observer_) observer_(this, phase, observerContext_);
    }
    // A row's body that met a step this build does not contain names it; the row then counts as not
    // run. The first name of the last attempt stays readable after the compile.
    void NoteMissingStep(const char* step) {
        if (!missingStep_) missingStep_ = step;
        rowIncomplete_ = true;
    }
    const char* MissingStep() const { return missingStep_; }
    bool TakeRowIncomplete() {
        const bool was = rowIncomplete_;
        rowIncomplete_ = false;
        return was;
    }

private:
    void EndAttempt();
    Arena* MakeArena();
    void FreeArena(Arena** arena);
    void ReleaseTargets();

    uint32_t reserved0_ = 0;
    jmp_buf* recoveryPoint_;
    jmp_buf jumpBuffer_;
    bool recoveryArmed_ = false;
    int32_t errorCode_ = 0;
    RetryState retry_{};
    Target* target_ = nullptr;
    TargetSet* targetSet_ = nullptr;
    uint8_t byteOne_ = 1;
    uint32_t instructionCounter_ = 0;
    uint32_t reserved1_ = 0;
    int32_t literalCounter_ = 0;
    int32_t tempCounter_ = 0;     // counts down from -1
    int32_t tempRegCounter_ = 1;
    int32_t indexCounters_[4] = {};  // CLI, VLI, OLI/ORI, TRI
    int32_t registerIdCounter_ = 0;  // cleared with the register table of each shader
    int32_t constantCounter_ = 0;
    ScFreeFn free_;
    ScAllocFn alloc_;
    void* user_;
    ScNotifyFn notify_;
    ScFileOpenFn fileOpen_;
    ScFileCloseFn fileClose_;
    ScFileWriteFn fileWrite_;
    ScFileReadFn fileRead_;
    ScQueryHookFn queryHook_;
    Arena* attemptArena_ = nullptr;
    Arena* shaderArena_ = nullptr;
    Arena* passArena_ = nullptr;
    CompilerHandle* handle_ = nullptr;
    int32_t markers_[2] = {-1, -1};
    uint32_t perShaderWords_[6] = {};
    int32_t nextValueNumber_ = 4;
    int32_t nextLiteralNumber_ = -2;
    uint32_t shaderOutputs_[SC_SHADER_SLOTS] = {};
    void* shaderOutputBlocks_[SC_SHADER_SLOTS] = {};
    ShaderRecord* results_[2] = {};
    int32_t shaderIndex_ = 0;
    uint32_t flags_ = 0x2;
    void* thirdTable_[SC_SHADER_SLOTS] = {};
    uint32_t attemptWord_ = 0;
    uint32_t wordBeforeOptions_ = 0;
    CompilerOptions options_{};
    int32_t mode_ = 1;
    uint32_t limits_[SC_LIMIT_COUNT] = {};
    uint32_t attemptWord2_ = 0;
    const uint32_t* ilProgram_ = nullptr;
    ILInput* ilInput_ = nullptr;
    ILReader* ilReader_ = nullptr;
    int32_t blockCounter_ = 0;
    int32_t whileConstNumber_ = -1;  // the KI register WHILE loops read; taken on first use per shader
    // Rebuilt at the start of every compile; one per compiler, so compilers on two threads never
    // write a shared table.
    OpcodeDescriptorTable descriptors_;
    ProgramUsageInfo usage_{};
    PipelineObserver observer_ = nullptr;
    const char* missingStep_ = nullptr;
    bool rowIncomplete_ = false;
    void* observerContext_ = nullptr;
};
