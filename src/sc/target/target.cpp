/*
 * Supplies the behaviour a shader unit inherits unless it overrides it, and the per-shader state
 * behind it. ResetShaderResources clears the input and output records and loads the free-register
 * sets from the request. DeclareConstant and ReserveConstant then take the program's own registers
 * out, and AllocateConstantRegister hands out the rest through cursors that only move forward.
 * Reservations therefore belong before literal allocation: a register already handed out is not
 * taken back. The recording functions are static and write to the usage record reached through the
 * compiler's context, not to the target.
 */
#include "sc/target/target.h"

#include "sc/cfg/liveness.h"

#include <cassert>
#include <cstring>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/cfg/liveness.h"
#include "sc/target/sched_model.h"

Target::Target(Compiler*) {
    unitNumbers[0] = 1;
    unitNumbers[1] = 1;
    unitNumbers[2] = 0;
    budget = 512;
}

void Target::ResetOptionMask() {
    std::memset(optionMask, 0, sizeof optionMask);
    // Seven full bytes cover options 0 to 55. The clearing above has to come first, or it would
    // wipe them.
    std::memset(optionMask, 0xFF, 7);
}

void Target::AllowOption(uint32_t n) {
    // Option 59 is bit 3 of byte 7. Numbers past the mask are dropped, which keeps the write
    // inside the array.
    if (n < SC_OPTION_COUNT) optionMask[n >> 3] = static_cast<uint8_t>(optionMask[n >> 3] | (1u << (n & 7)));
}

void Target::DisallowOption(uint32_t n) {
    if (n < SC_OPTION_COUNT) optionMask[n >> 3] = static_cast<uint8_t>(optionMask[n >> 3] & ~(1u << (n & 7)));
}

namespace {

// Only the program's own kinds have a set here. Literal kinds such as RK_KI get null, so callers
// must translate them first or their request has no effect.
uint32_t* FreeSetOf(Target* t, int32_t kind) {
    switch (kind) {
    case RK_C: return t->freeFloatConsts;
    case RK_B: return t->freeBoolConsts;
    case RK_I: return t->freeIntConsts;
    default: return nullptr;
    }
}

}  // namespace

void Target::ReserveConstant(int32_t kind, int32_t number, Compiler* compiler) {
    if (number < 0 || number > 255) return;
    // With this option on, integer registers come from the literal set through DeclareConstant, so
    // the declared number does not block a register.
    if (kind == RK_I && compiler->IsOptionOn(SC_OPT_INT_CONST_AS_LITERAL)) return;
    uint32_t* set = FreeSetOf(this, kind);
    // A set bit means free. Register 70 is bit 6 of word 2, and clearing it twice is harmless.
    if (set) set[number >> 5] &= ~(1u << (number & 31));
}

int32_t Target::DeclareConstant(int32_t kind, int32_t number, Compiler* compiler) {
    switch (kind) {
    case RK_B:
        // The unit's own count is the limit here, not the 256 bits of the set, so a unit whose
        // count is left at 0 refuses every number.
        if (number < 0 || number >= boolConstCount) compiler->Fail(SC_ERR_BOOL_CONST_RANGE);
        break;
    case RK_C:
        if (number < 0 || number >= floatConstCount) compiler->Fail(SC_ERR_FLOAT_CONST_RANGE);
        break;
    case RK_I:
    case RK_KI:
        if (number < 0 || number >= intConstCount) compiler->Fail(SC_ERR_INT_CONST_RANGE);
        // The range check above applies in this mode too. The register returned is the next free
        // one and usually differs from the declared number, so the caller has to use the result
        // and be ready for -1.
        if (compiler->IsOptionOn(SC_OPT_INT_CONST_AS_LITERAL)) {
            return AllocateConstantRegister(RK_KI, 0, number, true, compiler);
        }
        // RK_KI has no entry in FreeSetOf; without this change the reservation below would do
        // nothing for it.
        kind = RK_I;
        break;
    default: return number;
    }
    ReserveConstant(kind, number, compiler);
    return number;
}

// A register the program defines itself is taken out of the literal set: a literal placed there
// would overwrite the program's own constant.
void Target::UnreserveConstant(int32_t kind, int32_t number) {
    if (number < 0 || number > 255) return;
    uint32_t* set = FreeSetOf(this, kind);
    if (set) set[number >> 5] &= ~(1u << (number & 31));
}

int32_t Target::FindFreeConstant(const uint32_t* set, int32_t start, int32_t step) {
    assert(step > 0 && "constant search steps forward");
    // AllocateConstantRegister leaves its cursor at -1 once a set is used up, and that value
    // arrives here as the start.
    if (start < 0) return -1;
    // A word at a time: the literal sets are mostly empty below a run of free registers at the top.
    for (int32_t r = start; r < 256;) {
        // Bit 0 of the shifted word stands for register r itself, and higher bits for the
        // registers after it in the same word.
        const uint32_t above = set[r >> 5] >> (r & 31);
        if (above == 0) {
            // No set bit from r to the end of its word: on to the first candidate past it.
            const int32_t next = (r | 31) + 1;
            // Rounds the distance up to a multiple of step so that the search stays on its stride.
            // From r = 5 with step 4, next is 32, the distance 27 becomes 28, and the search goes
            // on at 33.
            r += (next - r + step - 1) / step * step;
            continue;
        }
        // With step 1 any set bit is a candidate, so the lowest one is the answer. The word is
        // known to be non-zero here, which __builtin_ctz requires.
        if (step == 1) return r + __builtin_ctz(above);
        // With a larger step the other set bits may lie between candidates, so only r itself is
        // tested.
        if (above & 1u) return r;
        r += step;
    }
    return -1;
}

void* Target::CallClientHook(uint32_t size, int32_t, bool, Compiler* compiler) {
    CompilerHandle* handle = compiler->Handle();
    const CFG* cfg = compiler->CurrentCfg();
    // Without a current flow graph the flags are 0, which selects the geometry slot below.
    const uint32_t stage = cfg ? cfg->flags : 0;
    // The stage's record by the flow graph's stage flags; anything else is the geometry stage.
    const uint32_t slot = (stage & CFG_VERTEX)    ? SLOT_VERTEX
                          : (stage & CFG_PIXEL)   ? SLOT_PIXEL
                          : (stage & CFG_COMPUTE) ? SLOT_COMPUTE
                                                  : SLOT_GEOMETRY;
    ShaderRecord* record = handle ? handle->result[slot] : nullptr;
    void* block = nullptr;
    if (record && handle->allocOutputBlock) {
        block = handle->allocOutputBlock(handle->userData, size, static_cast<void**>(record->codeBlockPlace));
    }
    // A missing handle, record or callback and a null answer from the client all end here, so
    // callers need no null check of their own.
    if (!block) compiler->Fail(SC_ERR_OUT_OF_MEMORY);
    return block;
}

// Both getters answer for the compiler's current target, which need not be the object they are
// called on. The model goes through the virtual GetSchedModel, while the policy is read straight
// from the field.
SchedModel* Target::GetSchedModelOf(Compiler* compiler) { return compiler->CurrentTarget()->GetSchedModel(); }
SchedPolicy* Target::GetSchedPolicyOf(Compiler* compiler) { return compiler->CurrentTarget()->schedPolicy; }

// ---- program-information recording ----

namespace {

// The recording operations that are not marked otherwise only count when the vertex and geometry
// request slots hold the same request (scCompile always stores one request in all four). Asked of
// the context, so that passes run on a test context record nothing.
ProgramUsageInfo* Recorded(Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    ProgramUsageInfo* usage = ctx->IrRecordedUsage();
    // Null turns the calling operation into a no-op, so each caller tests the result before
    // writing.
    return usage && !ctx->IrSeparateStageRequests() ? usage : nullptr;
}

void SetBit128(uint32_t* set, uint32_t i) {
    // The set is four 32-bit words; index 70 is bit 6 of word 2. Larger indices are dropped before
    // they can reach memory past it.
    if (i < 128) set[i >> 5] |= 1u << (i & 31);
}

}  // namespace

void Target::MarkTextureStageUsed(uint32_t i, Compiler* compiler) {
    if (ProgramUsageInfo* u = Recorded(compiler)) SetBit128(u->textureStages, i);
}

void Target::MarkResourceUsedAlt(uint32_t i, Compiler* compiler) {
    if (ProgramUsageInfo* u = Recorded(compiler)) SetBit128(u->resourcesAlt, i);
}

bool Target::IsResourceUsedAlt(uint32_t i, Compiler* compiler) {
    // Reads the usage record directly instead of through Recorded, so bits already set can be seen
    // even when the stage requests differ.
    const ProgramUsageInfo* u = scIRContext(compiler)->IrRecordedUsage();
    return u && i < 128 && ((u->resourcesAlt[i >> 5] >> (i & 31)) & 1u);
}

void Target::MarkSamplerUsed(uint32_t i, Compiler* compiler) {
    // Samplers share one 32-bit word and the index is taken modulo 32, so sampler 35 sets bit 3.
    if (ProgramUsageInfo* u = Recorded(compiler)) u->samplers |= 1u << (i % 32);
}

void Target::MarkConstBufferUsed(uint32_t i, Compiler* compiler) {
    if (ProgramUsageInfo* u = Recorded(compiler)) u->constBuffers |= 1u << (i % 32);
}

void Target::NoteFetchResource(uint32_t a, uint32_t i, Compiler* compiler) {
    // The first index chooses one of 16 sets and is checked here; the second is the bit in that
    // set and is checked by SetBit128.
    if (ProgramUsageInfo* u = Recorded(compiler); u && a < 16) SetBit128(u->fetchResources[a], i);
}

void Target::CountFetch(uint32_t i, Compiler* compiler) {
    // This is a count and not a mark, so calling it twice for one fetch counts it twice.
    if (ProgramUsageInfo* u = Recorded(compiler); u && i < 128) ++u->fetchCounts[i];
}

void Target::NoteFetchChannel(uint32_t c, uint32_t i, Compiler* compiler) {
    if (ProgramUsageInfo* u = Recorded(compiler); u && c < 4) SetBit128(u->fetchChannels[c], i);
}

void Target::NoteFetchIndex(uint32_t i, Compiler* compiler) {
    // Skips the stage-request test in Recorded: fetch indices are noted even when the requests are
    // separate.
    if (ProgramUsageInfo* u = scIRContext(compiler)->IrRecordedUsage()) SetBit128(u->fetchIndices, i);
}

// ---- base bodies of the virtual operations ----

int32_t Target::BufferResourceWithLimit(int32_t* out, Compiler*) {
    *out = -1;
    return -1;
}
int32_t Target::SamplePositionBuffer(Compiler*) { return -1; }
int32_t Target::SamplerInfoBuffer(Compiler*) { return -1; }
bool Target::ReservedQuery3() { return false; }
void Target::ReservedHook4() {}
void Target::CheckOperandType(uint32_t, CFG*) {}
void Target::AdjustIlOpcodeMap(Compiler*) {}
int32_t Target::PhaseHook(int32_t, Compiler*) { return 0; }
void Target::FinishTranslation(Compiler*) {}
void Target::ExpandInterpolant(IRInst*, Compiler*) {}
void Target::AssignBarycentricInputs(GrowArray*, CFG*) {}

uint32_t Target::InputWriteMask(uint32_t* out) {
    *out = SC_MASK_W;
    // The mask goes out both ways, through the pointer and as the result, so out must not be null.
    return *out;
}

IRInst* Target::MakeCompare(int32_t, IRInst*, IRInst*, Compiler* compiler) {
    // With a flow graph present, a unit that has no compare of its own ends the compile here.
    // Without one the caller gets null.
    if (compiler->CurrentCfg()) compiler->Fail(SC_ERR_COMPARE_UNSUPPORTED);
    return nullptr;
}
IRInst* Target::MakeIntCompare(int32_t cond, IRInst* a, IRInst* b, Compiler* compiler) {
    // The qualified name bypasses virtual dispatch: a unit that overrides only MakeCompare still
    // gets the base behaviour for integer compares.
    return Target::MakeCompare(cond, a, b, compiler);
}
bool Target::SupportsCondition(int32_t) { return true; }
int32_t Target::MapCondition(int32_t, int32_t cond) { return cond; }
bool Target::OpReplicatesResult(IRInst*) { return false; }
void Target::FinishEntry(int32_t, Compiler*) {}
void Target::ReservedHook19() {}
bool Target::TakeInputFlag() { return false; }
bool Target::LoopTooLargeToUnroll(Block*) { return false; }
void Target::TranslateVertexInput(CFG* cfg, uint32_t, const uint32_t*, uint32_t, Block*, int32_t, const uint32_t*,
                                  int32_t) {
    scIRContext(cfg->compiler)->IrFail(SC_ERR_BAD_INPUT_SLOT);
}

IRInst* Target::MakeVertexInputInstr(int32_t, Compiler* compiler) {
    // The vertex-input load is an IR instruction; until instructions can be made, no input can be
    // defined and the compile cannot produce code.
    compiler->Fail(SC_ERR_PIPELINE_INCOMPLETE);
}

void Target::AddChannelOutputRecord(const TargetIoRecord&, Compiler*) {}
// The base drops the record and leaves inputCount and outputCount alone; a unit that needs records
// has to override this.
void Target::AddIoRecord(const TargetIoRecord&, Compiler*) {}
uint32_t Target::IlOperandField(int32_t, uint32_t token) { return (token >> 16) & 0xFF; }
// Goes through the virtual IlOperandField, so a unit that overrides that one changes both fields.
uint32_t Target::IlOperandFieldAlt(int32_t flag, uint32_t token) { return IlOperandField(flag, token); }
void Target::MarkSlotUsed(uint32_t) {}

void Target::ResetShaderResources(Compiler* compiler) {
    // Records are only appended (the target comes zero-filled): those past the counts are zero still.
    const uint32_t usedInputs = inputCount < TARGET_INPUT_RECORDS ? inputCount : TARGET_INPUT_RECORDS;
    // The count is capped at the array size, so the clearing below cannot run past the records.
    const uint32_t usedOutputs = outputCount < TARGET_OUTPUT_RECORDS ? outputCount : TARGET_OUTPUT_RECORDS;
    std::memset(inputs, 0, usedInputs * sizeof inputs[0]);
    std::memset(outputs, 0, usedOutputs * sizeof outputs[0]);
    // The counts are reset only after the clearing, which needs them to know how many records were
    // filled.
    inputCount = 0;
    outputCount = 0;
    perShaderWord = 0;
    const CompileRequest* request = compiler->Request();
    if (request) {
        // The request names the registers literals may use, one set bit for each. The sets are
        // copied afresh for each shader because reservations clear bits in them.
        std::memcpy(freeFloatConsts, request->floatLiteralRegs, sizeof freeFloatConsts);
        std::memcpy(freeIntConsts, request->intLiteralRegs, sizeof freeIntConsts);
        std::memcpy(freeBoolConsts, request->boolLiteralRegs, sizeof freeBoolConsts);
    } else {
        // With no request the sets are empty, so each literal allocation fails or, where the
        // caller allows it, answers -1.
        std::memset(freeFloatConsts, 0, sizeof freeFloatConsts);
        std::memset(freeIntConsts, 0, sizeof freeIntConsts);
        std::memset(freeBoolConsts, 0, sizeof freeBoolConsts);
    }
    // Starts the searches at register 0 again. A cursor left at -1 by the previous shader would
    // make its set look used up.
    nextIntConst = 0;
    nextFloatConst = 0;
    nextBoolConst = 0;
}

void Target::AnalyseStreamOutput(CFG*, Compiler*) {}
SchedModel* Target::GetSchedModel() { return schedModel; }
void Target::ClassifyMemoryOps(CFG*, Compiler*) {}
void Target::RenumberExports(CFG*, Compiler*) {}
void Target::RecordExport(IRInst*) {}
bool Target::AcceptsLoopExitTest(IRInst*, CFG*) { return false; }
// A table answer of -1 means the unit has no encoding for the opcode.
bool Target::HasHardwareOpcode(int32_t opcode) { return scOpHardwareOpcode(opcode, OpcodeTableRows()) != -1; }
bool Target::HasConditionalMove() { return true; }
bool Target::HasAbsModifier() { return true; }
bool Target::Query52() { return true; }
int32_t Target::IsExtendedInputKind(int32_t) { return 0; }
void Target::FinishSsa(CFG*, Compiler*) {}
void Target::SystemValueSwizzle(uint32_t* out, int32_t) { *out = 0; }
uint32_t Target::PrimitiveIdSwizzle() { return 0; }
int32_t Target::ThreadIdSwizzle(uint32_t*, int32_t) { return -1; }
uint32_t Target::SystemValueSwizzleW() { return 0; }

void Target::PrepareOutputs(IRInst* inst, CFG* cfg, Compiler* compiler) {
    // Stops before the flow graph is handed a null instruction.
    if (!inst) compiler->Fail(SC_ERR_MISSING_SLOT_INSTR);
    cfg->CompletePositionExport(inst);
}

bool Target::HasAllocInstructions() { return false; }
void Target::NoteExportRegister(int32_t) {}
void Target::ReservedHook62() {}
void Target::BeginCompile(Compiler*) {}
bool Target::PreservesSourceModifiers() { return false; }
bool Target::Query65() { return false; }
bool Target::Query66() { return false; }
bool Target::Query67() { return true; }
bool Target::Query68() { return false; }
bool Target::Query69() { return false; }
bool Target::Query70() { return false; }
bool Target::Query71() { return false; }
bool Target::Query72() { return false; }
bool Target::Query73() { return false; }
bool Target::Query74() { return false; }
bool Target::Query75() { return false; }
bool Target::Query76() { return true; }
bool Target::Query77() { return true; }
float Target::ScaleTrigArgument(float x) { return x; }
int32_t Target::MinIndexedRange() { return 0; }
int32_t Target::MinIndexedRangeAlt() { return 0; }
bool Target::FoldLiteralSource(IRInst*, int32_t, uint32_t, Compiler*) { return false; }
bool Target::Query84() { return true; }
// Both ends are included. With the default limits of 0 and 0, only a shift of 0 passes.
bool Target::OutputShiftInRange(int32_t v, IRInst*) { return outputShiftMin <= v && v <= outputShiftMax; }
bool Target::AllowsSaturate(IRInst*) { return true; }
bool Target::ClampFlagOnIntegerOps() { return false; }
bool Target::ResourceReadsZero(int32_t) { return false; }
void Target::AfterPeephole(CFG*, Compiler*) {}
bool Target::AcceptsIfRestructure(Block*, Compiler*) { return false; }

// The cost is a plain instruction count in which every instruction weighs the same.
int32_t Target::LoopBodyCost(Block* block) { return block->CountInstructions(); }

void Target::BlockHook96(Block*) {}
uint32_t Target::ExportWriteMask() { return SC_MASK_W; }
uint32_t Target::ExportWriteMask2() { return SC_MASK_W; }
uint32_t Target::ExportWriteMask3() { return SC_MASK_ALL; }
bool Target::AllowsSystemValue(int32_t) { return false; }

void Target::RegisterClassStarts(int32_t* out, Compiler*) {
    out[0] = 0;
    out[1] = -1;
}

int32_t Target::ExportCount() { return 0; }
int32_t Target::TempRegisterCount(Compiler*) { return 0; }
int32_t Target::ExtraTempCount() { return 0; }
int32_t Target::ClientRegisterCount() { return 0; }
int32_t Target::ExtraRegisterCount() { return 0; }
int32_t Target::ReservedRegisterCount() { return 0; }

int32_t Target::SumRegisterFileSizes(Compiler* compiler) {
    // Each term is a virtual call, so a unit changes the sum by overriding the single counts.
    // ExportCount and ExtraTempCount are not part of it.
    return TempRegisterCount(compiler) + ClientRegisterCount() + ExtraRegisterCount() + ReservedRegisterCount();
}

bool Target::RaLocalDefQuery(int32_t sourceIndex, IRInst* inst) { return scLocalDefQuery(sourceIndex, inst); }
bool Target::RaComputeLiveness(InterferenceGraph*, CFG* cfg, bool, Compiler* compiler) {
    // The graph and the useFind flag are not used by this default; liveness is computed from the
    // flow graph alone.
    return scComputeLiveness(cfg, compiler);
}
int32_t Target::RaPrepareColouring(CFG*, InterferenceGraph*) { return 0; }
// False tells the allocator that no reloads or clones were inserted.
bool Target::RaAssign(CFG*, InterferenceGraph*) { return false; }
bool Target::RaCheckGroup(IRInst*) { return false; }
void Target::RaSpillHook(IRInst*, Compiler*) {}

int32_t Target::AllocateConstantRegister(int32_t kind, int32_t, int32_t number, bool mayFail, Compiler* compiler) {
    const uint32_t* set;
    int32_t* position;
    // Each literal kind has its own set and cursor, so using up one kind leaves the others
    // untouched. Any other kind returns its number unchanged.
    switch (kind) {
    case RK_K: set = freeFloatConsts, position = &nextFloatConst; break;
    case RK_KI: set = freeIntConsts, position = &nextIntConst; break;
    case RK_KB: set = freeBoolConsts, position = &nextBoolConst; break;
    default: return number;
    }
    // The set's bit stays set; moving the cursor past the register is what prevents a second use.
    // If only 254 and 255 are free, three calls give 254, 255 and -1, and the cursor then stays at
    // -1 until ResetShaderResources.
    int32_t found = FindFreeConstant(set, *position, 1);
    *position = found >= 0 ? found + 1 : -1;
    // A caller that passes mayFail must handle -1 itself; for the others running out of registers
    // ends the compile.
    if (found < 0 && !mayFail) compiler->Fail(SC_ERR_NO_LITERAL_REGISTER);
    return found;
}

void Target::SetupHookA(Compiler*) {}
void Target::SetupHookB(Compiler*) {}
// This memory belongs to the shader arena and not to the client, so what has to outlive the
// arena's reset must be copied out first, as the FillProgramInfo methods do.
void* Target::AllocOutput(uint32_t size, int32_t, Compiler* compiler) { return compiler->ShaderArena()->Alloc(size); }
int32_t Target::ExportOpcode() { return OP_EXPORT_V; }
void Target::ApplyClientStageFlags(CFG*) {}
int32_t Target::ClientStageValueA() { return 0; }
int32_t Target::ClientStageValueB() { return 0; }
int32_t Target::ClientStageValueC() { return 0; }
int32_t Target::ConstantWindowCount() { return 0; }
int32_t Target::ConstantLineSize() { return 0; }


bool Target::Query139() { return false; }
bool Target::Query140() { return false; }
bool Target::Query141() { return false; }
int32_t Target::ExtraCodeSize() { return 0; }
int32_t Target::AddressLoadOpcode() { return OP_MOVA_GPR_INT; }
void Target::ReservedHook145() {}
void Target::ReservedHook146() {}
