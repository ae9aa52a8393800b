/*
 * Drives a shader compile as a loop of attempts over state kept in one object. Compile arms the
 * jump buffer, rebuilds arenas, options and output tables, applies the client flags and runs the
 * pipeline; Fail and a failed Alloc jump back into that loop, which frees the arenas either way.
 * Between attempts RetryState changes the modes that the next attempt runs with, and they carry
 * over because Init fills them only on the first. Options and instruction questions are answered
 * through the current target, so one must be set before they are asked.
 */
#include "sc/compiler.h"

#include <cassert>
#include <cstring>
#include <new>

#include "sc/ir/cfg.h"
#include "sc/compiler_handle.h"
#include "sc/ir/ir_inst.h"
#include "sc/target/target_set.h"
#include "sc/target/unit_targets.h"

const uint8_t SC_DEFAULT_OPTION_BYTES[SC_OPTION_BYTES] = {0xEA, 0xBB, 0x5D, 0xBF, 0xFF, 0xFF, 0x63, 0x5E, 0xF9,
                                                          0xEB, 0xD6, 0x1F, 0x40, 0xDC, 0xFF, 0xFF, 0x01, 0x00};

namespace {

// What one client flag does to the options, applied in increasing flag order. Flags without a row
// have no effect.
struct ClientFlagRow {
    uint8_t flag;
    int8_t mode;           // -1: mode unchanged
    bool set;              // set the options (else clear them)
    // A row may use all nine entries, as flag 25 does, and then has no ending 0; the array bound
    // ends the loop in ApplyClientFlags.
    uint8_t options[9];    // 0 ends the list (option 0 is never named)
};

// Row order matters where rows name the same options. With flags 16 and 18 both set, options 89
// and 31 are first cleared and then set again, and the mode ends as 1; with 17 and 19 the mode
// ends as 2.
constexpr ClientFlagRow kClientFlags[] = {
    {5, -1, true, {96}},
    {6, -1, true, {97}},
    {7, -1, true, {98}},
    {8, -1, true, {99}},
    {9, -1, false, {75}},
    {11, -1, false, {66}},
    {12, -1, true, {74}},
    {13, -1, true, {100}},
    {14, -1, true, {101}},
    {15, -1, true, {87}},
    {16, 0, false, {89, 31}},
    {17, 0, true, {89, 31}},
    {18, 1, true, {89, 31}},
    {19, 2, true, {89, 31}},
    {20, 3, true, {89, 31}},
    {22, -1, false, {82}},
    {23, -1, false, {54}},
    {24, -1, false, {47, 26}},
    {25, -1, false, {11, 25, 35, 36, 68, 70, 78, 47, 85}},
    {28, -1, true, {95}},
    {29, -1, true, {93}},
    {30, -1, true, {94}},
    {31, -1, true, {4}},
    {32, -1, true, {103}},
    {33, -1, true, {104}},
    {34, -1, true, {50}},
    {35, -1, true, {51}},
    {36, -1, false, {44}},
    {37, -1, false, {45}},
    {38, -1, true, {61}},
    {39, -1, false, {84}},
    {40, -1, true, {79}},
    {41, -1, true, {106}},
    {42, -1, true, {17}},
    {43, -1, false, {5}},
    {44, -1, true, {129}},
    {45, -1, true, {130}},
    {46, -1, true, {131}},
    {47, -1, true, {132}},
    {48, -1, true, {133}},
    {49, -1, true, {2}},
    {50, -1, true, {30}},
    {51, -1, true, {135}},
    {52, -1, true, {136}},
    {53, -1, true, {137}},
    {54, -1, true, {138}},
};

// Checked by the assert in ApplyClientFlags, so it has to rise together with a row for a higher
// flag.
constexpr uint32_t kLastClientFlag = 54;

}  // namespace

// Calls the client's alloc directly for the first target, because no recovery point is armed yet
// and Alloc would long-jump on failure. The arenas are made afterwards under an armed point; if
// one cannot be allocated, control returns to the setjmp and the error code stays set for the
// creator to read.
Compiler::Compiler(void* user, ScAllocFn alloc, ScFreeFn free, uint32_t, uint32_t, ScNotifyFn notify,
                   ScFileOpenFn fileOpen, ScFileCloseFn fileClose, ScFileWriteFn fileWrite, ScFileReadFn fileRead,
                   ScQueryHookFn queryHook)
    : recoveryPoint_(&jumpBuffer_),
      free_(free),
      alloc_(alloc),
      user_(user),
      notify_(notify),
      fileOpen_(fileOpen),
      fileClose_(fileClose),
      fileWrite_(fileWrite),
      fileRead_(fileRead),
      queryHook_(queryHook) {
    retry_.Reset(this);
    // The first target is the older pixel unit; CreateTargets replaces it by the kind's set.
    void* block = alloc_(user_, sizeof(PixelTargetGen1));
    if (!block) {
        errorCode_ = SC_ERR_OUT_OF_MEMORY;
        return;
    }
    SetCurrentTarget(new (block) PixelTargetGen1(this));
    if (setjmp(*ArmRecovery()) == 0) {
        ResetForAttempt();
        ResetPerShader();
    }
    DisarmRecovery();
}

// Compares the request pointers, not their contents: two empty slots count as shared, and without
// a handle the answer is false.
bool Compiler::IrSeparateStageRequests() {
    return handle_ && handle_->request[SLOT_VERTEX] != handle_->request[SLOT_GEOMETRY];
}

// The target can veto an option that is set here, so the same option may read differently after
// the current target changes. OptionBit gives the bit without the veto.
bool Compiler::IsOptionOn(uint32_t n) const {
    assert(target_ && "options are tested against the current target");
    return options_.Test(n) && target_->IsOptionAllowed(n);
}

bool Compiler::InstIsScalar(const IRInst* inst) { return scOpIsScalar(inst->Opcode(), this); }

bool Compiler::InstIsComponentWise(const IRInst* inst) { return scOpIsComponentWise(inst->Opcode(), this); }

bool Compiler::InstIsScalarOnTarget(const IRInst* inst) {
    assert(target_ && "instruction classified with no current target");
    return (target_->flags & TGF_SCALAR_OPCODES) && InstIsScalar(inst);
}

// The option overrules the target; only when it is off does the target's own answer count.
bool Compiler::KeepSourceModifiers() {
    if (IsOptionOn(SC_OPT_NO_SOURCE_MODIFIERS)) return false;
    return target_->PreservesSourceModifiers();
}

void Compiler::Fail(int32_t code) {
    assert(recoveryArmed_ && "compiler failure outside a recovery point");
    // SC_ERR_RETRY_ATTEMPT follows a retry that was already granted. Update starts by clearing the
    // retry flag and has no case for this code, so calling it here would cancel that retry.
    if (code != SC_ERR_RETRY_ATTEMPT) retry_.Update(code);
    errorCode_ = code;
    longjmp(*recoveryPoint_, 1);
}

void* Compiler::Alloc(uint32_t n) {
    void* block = alloc_(user_, n);
    if (!block) {
        // The flag may still be 1 from the retry that started this attempt. Left set, it would
        // make Compile loop again after running out of memory.
        retry_.retryFlag = 0;
        errorCode_ = SC_ERR_OUT_OF_MEMORY;
        assert(recoveryArmed_ && "allocation failure outside a recovery point");
        longjmp(*recoveryPoint_, 1);
    }
    return block;
}

void Compiler::Free(void* block) {
    if (block) free_(user_, block);
}

const CompileRequest* Compiler::Request() const { return handle_ ? handle_->request[SLOT_PIXEL] : nullptr; }

void Compiler::IrCountMerge(bool vertexSide) {
    if (handle_) handle_->CountMerge(vertexSide);
}

const CompileRequest* Compiler::IrClientRequest(bool vertexSide) {
    return handle_ ? handle_->request[vertexSide ? SLOT_VERTEX : SLOT_PIXEL] : nullptr;
}

// ---- targets ----

void Compiler::ReleaseTargets() {
    // When a set exists, the current target belongs to it and must not be freed on its own. The
    // other branch covers a lone target such as the constructor's, which was built by placement
    // new and so needs an explicit destructor call before its block is freed.
    if (targetSet_) {
        targetSet_->Release(this);
        Free(targetSet_);
        targetSet_ = nullptr;
    } else if (target_) {
        target_->~Target();
        Free(target_);
    }
    SetCurrentTarget(nullptr);
}

// Needs an armed recovery point, since Alloc may long-jump. The old targets go first, even for a
// type out of range, which therefore leaves no current target and makes option tests assert.
void Compiler::CreateTargets(int32_t type) {
    ReleaseTargets();
    if (type < 1 || type > 11) return;
    // The set adopts itself before its targets are allocated, so a failure part way is released too.
    void* holder = Alloc(TargetSet::HolderSize());
    switch (type) {
    case 1:
    case 2:
    case 3:
        TargetSet::InitGen1Split(holder, this);
        if (type == 2) {
            static_cast<VertexTargetGen1*>(targetSet_->vertex)->AdjustForKind2();
            static_cast<PixelTargetGen1*>(targetSet_->pixel)->recordedKind = 2;
        }
        break;
    case 4: TargetSet::InitGen2Split(holder, this); break;
    case 11: TargetSet::InitUnifiedGen2(holder, this); break;
    // Types 5 to 10 share this set and are told apart below by targetKind and flags: type 9 gets
    // TGF_KIND_B, type 10 gets TGF_KIND_A and TGF_KIND_C, and type 5 gets none of them.
    default: TargetSet::InitUnifiedGen1(holder, this); break;
    }
    if (type >= 5) {
        auto* unified = static_cast<UnifiedTargetGen1*>(targetSet_->pixel);
        unified->targetKind = type;
        SetCurrentTarget(unified);
        if (type == 6 || type == 9) unified->flags |= TGF_KIND_B;
        if (type == 7 || type == 8 || type == 10 || type == 11) unified->flags |= TGF_KIND_A | TGF_KIND_C;
    } else {
        // A split set has no current target until a stage is selected; the pixel unit answers the
        // option tests in between, as the first target did.
        SetCurrentTarget(targetSet_->pixel);
    }
}

// Change the target only through this method; writing the member directly would leave the cached
// opcode rows describing the previous target. A null target gets an empty table.
void Compiler::SetCurrentTarget(Target* target) {
    target_ = target;
    // The opcode rows are fixed per target: the view is taken once here, not on every question.
    opcodeRows_ = target ? target->OpcodeTableRows() : OpcodeTableView{nullptr, 0};
}

void Compiler::SelectShaderStage(int32_t stage, const uint32_t* header) {
    assert(targetSet_ && "stage selection needs a target set");
    static constexpr uint32_t kStageFlag[] = {CFG_PIXEL, CFG_VERTEX, CFG_GEOMETRY, CFG_COMPUTE};  // by ShaderStage
    // The flag is added to those already on the graph, not put in their place. The range check
    // also guards the table index.
    if (currentCfg_ && stage >= STAGE_PIXEL && stage <= STAGE_COMPUTE) currentCfg_->flags |= kStageFlag[stage];
    // If the set has no target for the stage, the previous one stays current. EnterStage runs
    // last, so it sees the new target already in place.
    Target* t = targetSet_->StageTarget(stage);
    if (t) SetCurrentTarget(t);
    targetSet_->EnterStage(stage, header, this);
}

// ---- arenas and attempts ----

Arena* Compiler::MakeArena() {
    void* block = Alloc(sizeof(Arena));
    return new (block) Arena(this);
}

// Accepts an empty slot, so it also works after a failure that left only some arenas made. Reset
// has to run while the Arena object still exists, since Free gives back the block that holds it.
// Clearing the pointer is what makes ResetForAttempt build a new arena.
void Compiler::FreeArena(Arena** arena) {
    if (!*arena) return;
    (*arena)->Reset();
    Free(*arena);
    *arena = nullptr;
}

void Compiler::ReleaseAll(bool withTargets) {
    if (withTargets) ReleaseTargets();
    FreeArena(&attemptArena_);
    FreeArena(&shaderArena_);
    FreeArena(&passArena_);
}

// Starts every attempt from the same options, so client flags have to be applied after it.
void Compiler::SetDefaultOptions() {
    uint8_t* b = options_.bits;
    std::memcpy(b, SC_DEFAULT_OPTION_BYTES, 7);
    // Bit 0 of byte 7 is option 56 (7 * 8). It is merged by OR, so the table's own bit 0 must stay
    // 0 or the option would be forced on.
    b[7] = static_cast<uint8_t>((b[7] & 0x01) | SC_DEFAULT_OPTION_BYTES[7]);  // option 56 kept
    std::memcpy(b + 8, SC_DEFAULT_OPTION_BYTES + 8, 9);
    b[17] = static_cast<uint8_t>(b[17] & ~0x07);  // 136 to 138 off, 139 to 143 kept
    mode_ = 1;
    // The largest value that stays positive when a limit is cast to int32_t, as Update and
    // IrStoreRowLimit do.
    for (uint32_t& limit : limits_) limit = 0x7fffffff;
    limits_[13] = 32;
    limits_[SC_LIMIT_RETRY] = 32;
    limits_[31] = 4;
    limits_[34] = 4;
}

// Leaves the retry state alone, so modes chosen after a failed attempt reach this one. The error
// code is cleared before the arenas are made, so an allocation failure there is not overwritten.
void Compiler::ResetForAttempt() {
    currentCfg_ = nullptr;
    errorCode_ = SC_ERR_NONE;
    wordBeforeOptions_ = 0;
    attemptWord_ = 0;
    attemptWord2_ = 0;
    std::memset(shaderOutputs_, 0, sizeof shaderOutputs_);
    std::memset(shaderOutputBlocks_, 0, sizeof shaderOutputBlocks_);
    std::memset(thirdTable_, 0, sizeof thirdTable_);
    if (!attemptArena_) attemptArena_ = MakeArena();
    if (!shaderArena_) shaderArena_ = MakeArena();
    if (!passArena_) passArena_ = MakeArena();
    SetDefaultOptions();
}

// Restarts numbering for a shader. Instruction ids are incremented before use and begin at 1,
// block ids begin at 0, and temp numbers count down from -1. The register id and constant counters
// are not touched here; IrResetRegisterCounters clears those.
void Compiler::ResetPerShader() {
    instructionCounter_ = 0;
    blockCounter_ = 0;
    whileConstNumber_ = -1;
    literalCounter_ = 0;
    tempCounter_ = 0;
    std::memset(indexCounters_, 0, sizeof indexCounters_);
    tempRegCounter_ = 1;
    markers_[0] = markers_[1] = -1;
    std::memset(perShaderWords_, 0, sizeof perShaderWords_);
    nextValueNumber_ = 4;
    nextLiteralNumber_ = -2;
    std::memset(&usage_, 0, sizeof usage_);
}

void Compiler::ApplyClientFlags(const uint32_t* clientFlags) {
    for (const ClientFlagRow& row : kClientFlags) {
        assert(row.flag <= kLastClientFlag && "client flag row past the last flag");
        if (!scTestFlag(clientFlags, row.flag)) continue;
        for (uint8_t n : row.options) {
            if (n == 0) break;
            if (row.set) {
                options_.Set(n);
            } else {
                options_.Clear(n);
            }
        }
        if (row.mode >= 0) mode_ = row.mode;
    }
}

// Drops pointers to arena memory before the arenas go. Whatever a caller keeps must have been
// copied out of the arenas by now. The error code is left for Compile to return or the next
// attempt to clear.
void Compiler::EndAttempt() {
    shaderOutputs_[0] = shaderOutputs_[1] = 0;
    shaderOutputBlocks_[0] = shaderOutputBlocks_[1] = nullptr;
    currentCfg_ = nullptr;
    ilInput_ = nullptr;
    ilReader_ = nullptr;
    FreeArena(&attemptArena_);
    FreeArena(&shaderArena_);
    FreeArena(&passArena_);
}

// Both record and handle must be non-null. The parameters are never changed after setjmp, so they
// keep their values when a failure jumps back.
int32_t Compiler::Compile(ShaderRecord* record, const uint32_t* ilProgram, const uint32_t* clientFlags,
                          CompilerHandle* handle) {
    ilProgram_ = ilProgram;  // read by the IL input phase
    handle_ = handle;
    retry_.Reset(this);
    do {
        // Armed again on each pass because the previous one disarmed it. A failure returns here
        // with 1, skips the body and joins the same cleanup as a finished attempt.
        if (setjmp(*ArmRecovery()) == 0) {
            ResetForAttempt();
            ApplyClientFlags(clientFlags);
            results_[0] = record;
            results_[1] = nullptr;
            // The IL input's phase writes the shader type.
            record->targetKind = handle->targetKind;
            RunPipeline();
        }
        DisarmRecovery();
        EndAttempt();
    } while (retry_.retryFlag);
    ilProgram_ = nullptr;
    return errorCode_;
}

// ---- stage records ----

ShaderRecord* Compiler::StageOutput(uint32_t stageFlags) const {
    if (!handle_) return nullptr;
    if (stageFlags & 0x4000) return handle_->result[SLOT_PIXEL];
    if (stageFlags & 0x1) return handle_->result[SLOT_VERTEX];
    if (stageFlags & 0x8000) return handle_->result[SLOT_GEOMETRY];
    if (stageFlags & 0x80000000u) return handle_->result[SLOT_COMPUTE];
    return nullptr;
}

namespace {

// Numbers of 256 and above are ignored instead of writing past the eight words. For example, n =
// 37 sets bit 5 of word 1.
void SetBit256(uint32_t* set, uint32_t n) {
    if (n < 256) set[n >> 5] |= 1u << (n & 31);
}

}  // namespace

void Compiler::MarkFloatConstUsed(uint32_t stageFlags, uint32_t n) {
    if (ShaderRecord* r = StageOutput(stageFlags)) SetBit256(r->floatConstUsed, n);
}

void Compiler::MarkBoolConstUsed(uint32_t stageFlags, uint32_t n) {
    if (ShaderRecord* r = StageOutput(stageFlags)) SetBit256(r->boolConstUsed, n);
}

void Compiler::MarkIntConstUsed(uint32_t stageFlags, uint32_t n) {
    if (ShaderRecord* r = StageOutput(stageFlags)) SetBit256(r->intConstUsed, n);
}

// The target does the allocation and this keeps the pointer. A second call for the same shader
// replaces it.
void* Compiler::AllocShaderOutput(uint32_t n, int32_t i) {
    assert(i >= 0 && i < static_cast<int32_t>(SC_SHADER_SLOTS) && "shader index past the output table");
    void* block = target_->AllocOutput(n, i, this);
    shaderOutputBlocks_[i] = block;
    return block;
}

// ---- retry state ----

void RetryState::Reset(Compiler* owner) {
    compiler = owner;
    attemptCount = 0;
    retryFlag = 0;
}

// Needs a current target and the client flags already applied, since it reads both. On later
// attempts it returns at once, because refilling the modes would undo what Update changed.
void RetryState::Init() {
    if (attemptCount > 0) return;
    Compiler* c = compiler;
    a = c->IsOptionOn(SC_OPT_RETRY_A);
    b = c->IsOptionOn(SC_OPT_RETRY_B);
    this->c = c->IsOptionOn(SC_OPT_RETRY_C);
    d = 1;
    e = c->IsOptionOn(SC_OPT_RETRY_E);
    // Inverted: with the option on, f starts at 0, which leaves Update a step to take by raising
    // it to 1.
    f = !c->IsOptionOn(SC_OPT_RETRY_F);
    g = c->IsOptionOn(SC_OPT_RETRY_G);
    h = 0;
    j = 0;
    budget = c->CurrentTarget()->budget;
}

// Changes one step of the modes per failure, taking the first that still applies, so repeated
// failures move down the list until none is left.
void RetryState::Update(int32_t code) {
    retryFlag = 0;
    // With the default limit of 32, up to 32 retries can be granted, which makes 33 attempts at
    // most.
    if (attemptCount >= static_cast<int32_t>(compiler->Limit(SC_LIMIT_RETRY))) return;
    const bool retryModes = compiler->CurrentTarget() && (compiler->CurrentTarget()->flags & TGF_RETRY_MODES);
    bool retry = false;
    switch (code) {
    case SC_ERR_NONE:
        // A successful attempt is repeated only if j was raised and some mode can still change.
        // Afterwards a is 1 while g and c are 0, so another repeat after success needs h raised
        // again.
        if (j > 0 && (a == 0 || g == 1 || c == 1 || h > 0)) {
            a = 1, b = 0, g = 0, budget = 0, c = 0;
            retry = true;
        }
        break;
    // With a = 0, c = 1 and h staying 0, the first failure sets a to 1 and b to 0, the second sets
    // c to 0, and later ones raise e and then f if the target has TGF_RETRY_MODES. If h is 5 once
    // a is 1, the budget becomes 4 instead.
    case SC_ERR_REGISTER_ALLOCATION:
        if (a == 0) {
            a = 1, b = 0, retry = true;
        } else if (h > 0) {
            budget = h - 1, retry = true;
        } else if (c == 1) {
            c = 0, retry = true;
        } else if (e == 0 && retryModes) {
            e = 1, retry = true;
        } else if (f == 0 && retryModes) {
            f = 1, retry = true;
        }
        break;
    case SC_ERR_EMIT_LIMITS:
        if (h > 0) {
            budget = h - 1, retry = true;
        } else if (c == 1) {
            c = 0, retry = true;
        }
        break;
    case SC_ERR_NO_LITERAL_REGISTER:
        // Can help only once, since d is then 0 and a second failure of this kind ends the
        // compile.
        if (d == 1) d = 0, retry = true;
        break;
    default: break;
    }
    if (retry) {
        retryFlag = 1;
        ++attemptCount;
        // Cleared only after the cases above have read them, so the next attempt's phases raise
        // them from zero.
        h = 0;
        j = 0;
    }
}

// --- IRContext -------------------------------------------------------------------------------

uint32_t Compiler::IrTargetFlags() {
    assert(target_ && "target flags read with no current target");
    return target_->flags;
}

bool Compiler::IrTargetLitIsUnary() {
    assert(target_ && "target query with no current target");
    return target_->Query74();
}

bool Compiler::IrTargetLoadUsesConstCache() {
    assert(target_ && "target query with no current target");
    return target_->Query141();
}

bool Compiler::IrTargetFetchReadsW() {
    assert(target_ && "target query with no current target");
    return target_->Query65();
}

// The target judges the source by the instructions alone; the modifiers are the caller's to keep.
bool Compiler::IrTargetAcceptsSource(IRInst* inst, int32_t i, IRInst* def, bool, bool) {
    assert(target_ && "target query with no current target");
    return target_->AllowsSourceReplacement(inst, i, def, this);
}

float Compiler::IrTargetScaleTrigArgument(float x) {
    assert(target_ && "target query with no current target");
    return target_->ScaleTrigArgument(x);
}

bool Compiler::IrTargetHasSaturate() {
    assert(target_ && "target query with no current target");
    return target_->HasSaturateModifier();
}

bool Compiler::IrTargetHasAbs() {
    assert(target_ && "target query with no current target");
    return target_->HasAbsModifier();
}

bool Compiler::IrTargetHasHardwareOpcode(int32_t opcode) {
    assert(target_ && "target query with no current target");
    return target_->HasHardwareOpcode(opcode);
}

bool Compiler::IrTargetOutputShiftInRange(int32_t v, IRInst* inst) {
    assert(target_ && "target query with no current target");
    return target_->OutputShiftInRange(v, inst);
}

// Takes the register on the first call and returns the same number until ResetPerShader sets it
// back to -1, so shaders without such loops use none. A negative result is not remembered, and the
// next call asks the target again.
int32_t Compiler::IrWhileLoopConstNumber() {
    if (whileConstNumber_ < 0) {
        assert(target_ && "constant register taken with no current target");
        whileConstNumber_ = target_->AllocateConstantRegister(RK_KI, 3, -1, false, this);
    }
    return whileConstNumber_;
}
