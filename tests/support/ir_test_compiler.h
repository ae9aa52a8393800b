// A stand-in compiler for IR tests: arenas over the C heap, the id counters, a flow graph with its
// ENTRY and EXIT blocks, the compiler's descriptor table, an option set and the few target answers
// that instruction set-up reads, all settable by the test.
#pragma once

#include <bitset>
#include <csetjmp>
#include <functional>
#include <cstdint>
#include <vector>

#include "sc/support/arena.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/target/unified_ra.h"
#include "sc/target/unit_targets.h"

// Payload word of the test target's input load (IR_LOAD_VERTEX) that holds the input register's
// number, so the interpreter reads the lane's input there once SSA form named the load by its id.
constexpr uint32_t IR_TEST_INPUT_NUMBER_WORD = 0;

// A unit target whose answers the flow-graph and register tests set: register-file counts, constant
// limits, the resource-slot count and the export opcode. Slots it answers never touch the compiler.
class IrTestTarget final : public UnitTargetCommon {
public:
    bool allowsChannelRemap = true;
    explicit IrTestTarget(Compiler* compiler);
    int32_t OpcodeCount() override;
    const OpcodeTableEntry* OpcodeTable() override;
    int32_t TempRegisterCount(Compiler*) override { return tempRegs; }
    int32_t ExtraRegisterCount() override { return extraRegs; }
    int32_t ClientRegisterCount() override { return clientRegs; }
    int32_t ReservedRegisterCount() override { return reservedRegs; }
    int32_t PhaseHook(int32_t phase, Compiler*) override {
        phaseSeen = phase;
        return 0;
    }
    void AdjustIlOpcodeMap(Compiler*) override { ++setupCalls; }
    void PrepareOutputs(IRInst* inst, CFG*, Compiler*) override { preparedExport = inst; }
    // The walks' per-instruction hooks: each call is recorded; a peephole answers what onPeephole
    // says (no change when unset).
    bool LowerInstruction(IRInst* inst, Compiler*) override {
        lowered.push_back(inst);
        return false;
    }
    bool RunPeephole(IRInst*, int32_t, IRInst* inst, CFG*) override {
        peepholed.push_back(inst);
        return onPeephole && onPeephole(inst);
    }
    IRInst* MakeVertexInputInstr(int32_t number, Compiler* compiler) override;
    int32_t AllocateConstantRegister(int32_t kind, int32_t, int32_t number, bool, Compiler*) override {
        return kind == RK_KI ? remappedIntConst : kind == RK_K ? literalConstBase + number : number;
    }
    // Accepts four floats (giving acceptKey) when acceptsLiterals is set.
    int32_t AcceptLiteral(uint32_t*, uint32_t* key, uint32_t*, Compiler*) override {
        *key = acceptKey;
        return acceptsLiterals ? 0 : -1;
    }
    // A K literal load of the selected channels (the others 0) among the entry block's initial
    // definitions, unless makesLiterals is off.
    IRInst* MakeLiteral(const uint32_t* values, uint32_t select, Compiler* compiler) override;
    bool IsInlineLiteral(uint32_t bits) override { return bits == 0 || bits == 0x3f800000u; }
    bool SwizzleEncodable(uint32_t swizzle) override { return swizzle != refusedSwizzle; }
    // The compare kind the unit cannot test, and the kind it answers for every (kind, class).
    bool SupportsCondition(int32_t cond) override { return cond != refusedCondition; }
    int32_t MapCondition(int32_t a, int32_t) override { return mappedCondition < 0 ? a : mappedCondition; }
    bool AllowsChannelRemap(IRInst*) override { return allowsChannelRemap; }
    // The thread-id slot; A_TID reads y, T_BID w, the others x.
    int32_t ThreadIdSwizzle(uint32_t* out, int32_t kind) override {
        *out = kind == 83 ? 0x01010101u : kind == 84 ? 0x03030303u : 0;
        return threadIdSlot;
    }

    bool CoordinateScale(IRInst*) override { return scalesCoordinates; }
    bool CanClampKind(int32_t kind) override { return kind != unclampableKind; }
    bool HasSaturateModifier() override { return clampsByFlag; }
    bool ClampFlagOnIntegerOps() override { return clampFlagOnIntegerOps; }
    bool Query65() override { return projectedFetch; }
    bool ResourceReadsZero(int32_t resource) override { return resource == zeroResource; }
    // Slot 0: the per-resource information buffer and the entry it starts at.
    int32_t BufferResourceWithLimit(int32_t* entry, Compiler*) override {
        *entry = infoBufferEntry;
        return infoBuffer;
    }
    int32_t SamplePositionBuffer(Compiler*) override { return samplePositionBuffer; }  // 1
    int32_t SamplerInfoBuffer(Compiler*) override { return samplerInfoBuffer; }        // 2
    int32_t samplePositionBuffer = 171, samplerInfoBuffer = 172;
    void NoteStageUsed(uint32_t stage, Compiler*) override { usedStages.set(stage); }
    void NoteSamplerUsed(uint32_t sampler, Compiler*) override { usedSamplers.set(sampler & 127); }
    void NoteResourceAltUsed(uint32_t resource, Compiler*) override { usedResourcesAlt.set(resource & 127); }
    void NoteConstBufferUsed(uint32_t buffer, Compiler*) override { usedConstBuffers.set(buffer & 127); }
    // An IR_CMP2 of the relational code reading the two operands (each given as source 1 of an
    // unplaced move); the integer form adds 100 to the code, so tests tell the two apart.
    IRInst* MakeCompare(int32_t cond, IRInst* a, IRInst* b, Compiler* compiler) override;
    IRInst* MakeIntCompare(int32_t cond, IRInst* a, IRInst* b, Compiler* compiler) override;

    int32_t tempRegs = 64, extraRegs = 0, clientRegs = 0, reservedRegs = 0;
    bool scalesCoordinates = false;
    int32_t unclampableKind = -1;
    bool clampsByFlag = true;
    bool clampFlagOnIntegerOps = true;
    bool projectedFetch = false;
    int32_t zeroResource = -1;
    int32_t infoBuffer = 170, infoBufferEntry = 128;
    std::bitset<128> usedStages, usedSamplers, usedResourcesAlt, usedConstBuffers;
    // Slots 79 and 80 (lowest vertex and pixel interface registers), 76 (outputs placed by the
    // unit) and 9 (told of each placed pixel input definition).
    int32_t MinIndexedRange() override { return vertexRangeBase; }
    int32_t MinIndexedRangeAlt() override { return pixelRangeBase; }
    bool Query76() override { return placesOutputs; }
    bool IsPlainAluInstruction(IRInst*) override { return plainAlu; }
    bool Query66() override { return countsMarkers; }
    uint32_t PrimitiveIdSwizzle() override { return static_cast<uint32_t>(primitiveSlot); }  // 56
    bool AllowsSystemValue(int32_t) override { return allowsSystemValues; }                 // 101
    // Slot 5: counts the operands it is told of and refuses refusedType with refusedCode.
    void CheckOperandType(uint32_t token, CFG* cfg) override;
    void ExpandInterpolant(IRInst* inst, Compiler*) override { ++placedInputDefs; lastPlacedInput = inst; }
    // Slots 27 and 10: the records and the barycentric loads handed over are kept.
    void AddIoRecord(const TargetIoRecord& record, Compiler*) override { ioRecords.push_back(record); }
    void AssignBarycentricInputs(GrowArray* inputs, CFG*) override {
        for (uint32_t k = 0; k < inputs->Count(); ++k) barycentricInputs.push_back(inputs->PtrAt<IRInst>(k));
    }
    // Slots 123 to 125: the calls in order ('P' with the flags passed, 'O', 'I'); 123 and 124 answer
    // stageAnswer.
    int32_t AssignPixelInputs(uint32_t flags, CFG*) override {
        stageCalls.push_back('P');
        pixelInputFlags = flags;
        return stageAnswer;
    }
    int32_t AssignVertexOutputs(CFG*) override {
        stageCalls.push_back('O');
        return stageAnswer;
    }
    void AssignVertexInputs(CFG*) override { stageCalls.push_back('I'); }
    std::vector<char> stageCalls;
    uint32_t pixelInputFlags = 0;
    int32_t stageAnswer = 0;
    std::vector<TargetIoRecord> ioRecords;
    std::vector<IRInst*> barycentricInputs;
    bool AcceptsIfRestructure(Block*, Compiler*) override { return acceptsIfRestructure; }  // 94
    int32_t LoopBodyCost(Block* b) override { return b->CountInstructions() * costPerInstruction; }  // 95
    bool LoopTooLargeToUnroll(Block*) override { return vetoesUnroll; }                            // 23
    // Slot 24: an IR_LOAD_VERTEX of the declared register into the block; the call is recorded.
    void TranslateVertexInput(CFG* cfg, uint32_t type, const uint32_t* dest, uint32_t selects, Block* block,
                              int32_t flags, const uint32_t* source, int32_t count) override;
    int32_t vertexInputCalls = 0;
    uint32_t vertexInputSelects = 0;
    int32_t vertexInputFlags = -1;

    int32_t vertexRangeBase = 0, pixelRangeBase = 0;
    bool placesOutputs = false;
    bool plainAlu = false;  // every instruction may write an export register directly
    bool countsMarkers = false;
    int32_t primitiveSlot = 0;
    bool allowsSystemValues = false;
    int32_t operandsChecked = 0;
    uint32_t refusedType = 0xFFFFFFFFu;
    int32_t refusedCode = 18;
    int32_t placedInputDefs = 0;
    IRInst* lastPlacedInput = nullptr;
    int32_t phaseSeen = -1;
    int32_t setupCalls = 0;
    IRInst* preparedExport = nullptr;
    std::vector<IRInst*> lowered, peepholed;
    std::function<bool(IRInst*)> onPeephole;
    int32_t remappedIntConst = 200;
    int32_t literalConstBase = 100;
    bool acceptsLiterals = false;
    bool makesLiterals = true;
    uint32_t acceptKey = 7;
    uint32_t refusedSwizzle = 0xFFFFFFFFu;
    int32_t refusedCondition = -1;
    int32_t mappedCondition = -1;
    int32_t threadIdSlot = 1;
    bool Query52() override { return query52; }
    // Register allocation through the unified units' slots when unifiedRa is set.
    bool RaComputeLiveness(InterferenceGraph* g, CFG* cfg, bool find, Compiler* c) override {
        return unifiedRa ? scUnifiedRaComputeLiveness(g, cfg, find, c) : Target::RaComputeLiveness(g, cfg, find, c);
    }
    void RaBuildInterference(InterferenceGraph* g, CFG* cfg, bool find, Compiler* c) override {
        if (unifiedRa) scUnifiedRaBuildInterference(g, cfg, find, c); else Target::RaBuildInterference(g, cfg, find, c);
    }
    void RaAddInterference(InterferenceGraph* g, CFG* cfg, bool careful, GrowArray* a, GrowArray* b, Block** order,
                           int32_t n, Compiler* c) override {
        if (unifiedRa) scUnifiedRaCoalesce(this, g, cfg, careful, order, n, c);
        else Target::RaAddInterference(g, cfg, careful, a, b, order, n, c);
    }
    bool RaCanCoalesce(IRInst* i, CFG* cfg) override {
        return unifiedRa ? scUnifiedRaCanCoalesce(i, cfg) : Target::RaCanCoalesce(i, cfg);
    }
    bool RaCheckGroup(IRInst* i) override { return unifiedRa ? scUnifiedRaCheckGroup(i) : Target::RaCheckGroup(i); }
    bool RaAssign(CFG* cfg, InterferenceGraph* g) override;
    int32_t RaPrepareColouring(CFG* cfg, InterferenceGraph* g) override;
    void RaSpillHook(IRInst* i, Compiler* c) override {
        if (unifiedRa) scUnifiedRaSpillHook(i, scIRContext(c)->IrCurrentCFG());
    }
    bool unifiedRa = false;
    bool acceptsIfRestructure = false;
    int32_t costPerInstruction = 1;
    bool vetoesUnroll = false;
    bool query52 = true;  // products by a power of two fold into the output shift
    // Slot 33: the test's factory; the caller deletes what it makes (per-pass arena).
    void* CreateAssembler(Compiler* compiler) override { return makeAssembler ? makeAssembler(compiler) : nullptr; }
    std::function<void*(Compiler*)> makeAssembler;
};

class IrTestCompiler : public IRContext, public ArenaOwner {
public:
    // Options on as the compiler's defaults have them for the rules under test (117 and 118 on,
    // 74 and 80 off); no flow graph yet.
    IrTestCompiler();
    ~IrTestCompiler();
    IrTestCompiler(const IrTestCompiler&) = delete;
    IrTestCompiler& operator=(const IrTestCompiler&) = delete;

    Compiler* compiler() { return scAsCompiler(this); }
    // A new flow graph with the given flags, its ENTRY and EXIT blocks in the block list; current.
    CFG* BeginShader(uint32_t cfgFlags = 0);
    // A new flow graph with the given flags and nothing in it, current (for CFG::BuildFromIL).
    CFG* BeginEmptyShader(uint32_t cfgFlags = 0);
    CFG* cfg() const { return cfg_; }
    // A new SIMPLE block placed before the EXIT block.
    Block* NewBlock();
    IRInst* NewInst(int32_t opcode) { return IRInst::New(opcode, compiler()); }
    // An IR_LOAD_CONST of register (kind, number) with the given channels as integer literals
    // (every channel present), placed as an initial definition of the entry block.
    IRInst* IntLiteral(uint32_t x, uint32_t y, uint32_t z, uint32_t w, int32_t kind = 13, int32_t number = 0);
    IRInst* IntLiteral(uint32_t v) { return IntLiteral(v, v, v, v); }

    // Whether an emitter noted a step it cannot encode since the last call; clears the note.
    bool TakeRowIncomplete() {
        const bool was = rowIncomplete_;
        rowIncomplete_ = false;
        return was;
    }

    // IRContext.
    Arena* IrShaderArena() override { return &shaderArena_; }
    void IrNoteMissingStep(const char*) override { rowIncomplete_ = true; }
    Arena* IrPassArena() override { return &passArena_; }
    int32_t IrNextInstructionId() override { return instructionCounter_++; }
    int32_t IrNextBlockId() override { return blockCounter_++; }
    OpcodeDescriptor* IrDescriptor(int32_t opcode) override { return descriptors_.Get(opcode); }
    bool IrIsOptionOn(uint32_t n) override { return n < options.size() && options.test(n); }
    bool IrKeepSourceModifiers() override { return keepSourceModifiers; }
    uint32_t IrTargetFlags() override { return targetFlags; }
    bool IrTargetLitIsUnary() override { return litIsUnary; }
    bool IrTargetLoadUsesConstCache() override { return loadUsesConstCache; }
    bool IrTargetFetchReadsW() override { return fetchReadsW; }
    bool IrTargetAcceptsSource(IRInst*, int32_t, IRInst*, bool, bool) override { return acceptsSources; }
    int32_t IrWhileLoopConstNumber() override { return whileConstNumber; }
    Target* IrTarget() override { return target; }
    // Records the code and jumps back into the innermost UnderRecovery.
    [[noreturn]] void IrFail(int32_t code) override;
    int32_t IrTakeCounter(IrCounter counter) override { return counters[counter]++; }
    void IrResetRegisterCounters() override {
        counters[IRC_REGISTER_ID] = counters[IRC_CONSTANT] = 0;
        counters[IRC_TEMP_REG] = 1;
    }
    int32_t IrNextTempNumber() override { return --tempCounter; }
    int32_t IrInstructionCount() override { return instructionCounter_; }
    const CompileRequest* IrClientRequest(bool) override { return clientRequest; }
    int32_t IrFoldLimit() override { return foldLimit; }
    bool IrSpillsInputs() override { return spillsInputs; }
    bool IrPromotesArrays() override { return promotesArrays; }
    int32_t IrStoreRowLimit() override { return storeRowLimit; }
    int32_t IrExportHoistLimit() override { return exportHoistLimit; }
    bool IrSeparateStageRequests() override { return separateStageRequests; }
    bool IrFoldsToLiterals() override { return foldsToLiterals; }
    bool IrRetryAfterSuccess() override {
        ++retryUpdates;
        return retryAfterSuccess;
    }

    // Runs f; the internal error code IrFail gave, or 0 when f returned.
    template <class F>
    int32_t UnderRecovery(F f) {
        jmp_buf buffer;
        jmp_buf* saved = recovery_;
        recovery_ = &buffer;
        failCode = 0;
        if (setjmp(buffer) == 0) f();
        recovery_ = saved;
        return failCode;
    }

    // ArenaOwner.
    void* AllocChunk(uint32_t bytes) override;
    void FreeChunk(void* block) override;

    int32_t InstructionCounter() const { return instructionCounter_; }
    OpcodeDescriptorTable& Descriptors() { return descriptors_; }

    std::bitset<144> options;
    bool keepSourceModifiers = true;
    uint32_t targetFlags = 0;
    bool litIsUnary = false;
    bool loadUsesConstCache = false;
    bool fetchReadsW = false;
    // The view IrOpcodeTable answers; tests point it at another unit's table.
    OpcodeTableView& opcodeTable = opcodeRows_;
    bool acceptsSources = true;
    const CompileRequest* clientRequest = nullptr;
    int32_t whileConstNumber = 7;
    int32_t foldLimit = 0x7fffffff;
    bool spillsInputs = false;
    bool promotesArrays = false;
    int32_t storeRowLimit = 4;
    int32_t exportHoistLimit = 0x7fffffff;
    bool separateStageRequests = false;
    bool foldsToLiterals = true;
    bool retryAfterSuccess = false;  // the retry state's answer to a generated attempt
    int32_t retryUpdates = 0;
    uint32_t liveChunks = 0;
    uint64_t chunkBytes = 0;  // every chunk handed to the arenas, never lowered
    int32_t counters[IRC_COUNT] = {1, 0, 0, 0, 0, 0, 0};
    int32_t tempCounter = 0;
    int32_t failCode = 0;
    IrTestTarget ownTarget;
    Target* target = &ownTarget;

private:
    bool rowIncomplete_ = false;
    Arena shaderArena_;
    Arena passArena_;
    OpcodeDescriptorTable descriptors_;
    int32_t instructionCounter_ = 0;
    int32_t blockCounter_ = 0;
    CFG*& cfg_ = currentCfg_;  // the flow graph IrCurrentCFG answers
    jmp_buf* recovery_ = nullptr;
};
