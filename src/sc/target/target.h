// Target: what the compiler asks of one shader unit.
//
// Limits, the options the unit permits, its IR opcode table, its register files and literal
// encodings, and the hooks that translation, optimisation, scheduling, register allocation and code
// generation call at fixed points: all are virtual operations of Target, in slot order (the slot
// number is given with each). Slots without a base body are pure; every unit class supplies them.
// A target is made through Compiler::Alloc, lives as long as the compiler handle and is released by
// its TargetSet.
#pragma once

#include <cstdint>

#include "sc/ir/vreg.h"
#include "sc/ir/opcode_table.h"

class Block;
class CFG;
class Compiler;
class GrowArray;
class IRInst;
class InterferenceGraph;
class SchedModel;
class SchedPolicy;
struct IlOpcodeMapEntry;

// One pair of an IL register-type map: the compiler's register kind of an IL register type
// (-1: not accepted by the unit or stage).
struct IlRegTypeMapEntry {
    int32_t ilType;
    int32_t kind;
};

// Per-shader input/output record of a target (56 bytes).
struct TargetIoRecord {
    int32_t kind;
    int32_t value;
    int32_t value2;
    int32_t word3;
    uint32_t mask;  // 15 = all four channels
    int32_t valid;  // 1 for a filled record
    int32_t extra;
    int32_t notFlag;
    int32_t extra2;
    int32_t pairCode;
    int32_t extra3;
    int32_t extra4;
    uint8_t semantic[4];
    uint8_t selects[4];  // source channel per destination channel; 8 = not used
};
static_assert(sizeof(TargetIoRecord) == 56, "target input/output record is 56 bytes");
// The record the flow graph's input assignment hands to slot 27 for one channel group of an
// interpolated input: kind the input usage code, value the register, value2 the input index, mask
// the group's channels, semantic the usage index, selects the channel-flag bytes
// (IRInst::InputFlagsSwizzle), notFlag the negation of interpolation mode bit 0 and extra, extra2,
// extra3 mode bits 3, 2 and 1; word3 holds the load's source swizzle.

constexpr uint32_t TARGET_INPUT_RECORDS = 64;
constexpr uint32_t TARGET_OUTPUT_RECORDS = 48;
constexpr uint32_t SC_OPTION_COUNT = 144;
constexpr uint32_t SC_OPTION_BYTES = SC_OPTION_COUNT / 8;

// Unit feature bits of Target::flags read outside the units.
enum TargetFlag : uint32_t {
    TGF_SCALAR_OPCODES = 0x10,
    TGF_COMPONENT_WISE_READS = 0x1000,  // channel-use code 8 reads component-wise
    TGF_RETRY_MODES = 0x8000,           // the retry state may set modes E and F
    TGF_VERTEX_ISSUE_CLASSES = 0x10000,
    TGF_KIND_A = 0x1000000,
    TGF_KIND_B = 0x2000000,
    TGF_KIND_C = 0x8000000,
};

// Shader stages as the target set numbers its stage switches.
enum ShaderStage : int32_t { STAGE_PIXEL = 0, STAGE_VERTEX = 1, STAGE_GEOMETRY = 2, STAGE_COMPUTE = 3 };

// Payload word of a kc projection that holds the constant's element in its buffer.
constexpr uint32_t PW_KC_INDEX = 2;
// Payload words of a kc projection with the constant window the scheduler placed it in: the bank
// (0 or 1), the constants the window locks (a multiple of 16; 0 when no window was placed) and the
// window's first constant.
constexpr uint32_t PW_KC_BANK = 3;
constexpr uint32_t PW_KC_LINES = 4;
constexpr uint32_t PW_KC_FIRST = 5;
// Payload words of a constant window (a MEM_INIT of register kind CK, its register number the window
// slot): the buffer it reads, its first constant (a multiple of 16) and the constants it holds.
constexpr uint32_t PW_WINDOW_BANK = 0;
constexpr uint32_t PW_WINDOW_START = 1;
constexpr uint32_t PW_WINDOW_SIZE = 2;

// The constant buffer a CB_LOAD or kc projection reads: the register number of its first source,
// which the flow graph keeps on that source's definition (the one writing the buffer) and a bare
// operand keeps on itself; -1 when it names none.
int32_t scConstantBufferOf(const IRInst* read);

class Target {
public:
    // Sets the base fields to their defaults; the record lists, the free-constant sets and the option
    // mask are left as they are (zero in the zero-filled allocation). Does not keep the compiler.
    explicit Target(Compiler* compiler);
    virtual ~Target() = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    // Options 0 to 55 allowed, 56 to 143 refused.
    void ResetOptionMask();
    void AllowOption(uint32_t n);
    void DisallowOption(uint32_t n);
    bool IsOptionAllowed(uint32_t n) const {
        return n < SC_OPTION_COUNT && ((optionMask[n >> 3] >> (n & 7)) & 1u);
    }
    // Constant kinds are register kinds (RK_B, RK_C, RK_I, RK_K, RK_KI, RK_KB).
    // The program itself uses constant register `number` of kind C, B or I: it is no longer free for
    // literals. Kind I only while compiler option 4 is off. Numbers outside 0 to 255 and other kinds
    // change nothing.
    void ReserveConstant(int32_t kind, int32_t number, Compiler* compiler);
    // The program declares constant register `number` of kind B, C or I (I also for KI): a number at
    // or above the unit's count for the kind ends the compile (7 boolean, 8 float, 9 integer);
    // otherwise the register is reserved. With option 4 on, an integer register takes a free
    // literal register instead (-1 when none). Returns the register number to use.
    int32_t DeclareConstant(int32_t kind, int32_t number, Compiler* compiler);
    // The program's constant register `number` is free again for literals.
    void UnreserveConstant(int32_t kind, int32_t number);
    // First r = start, start + step, ... with 0 <= r < 256 whose bit is set in the 256-bit set; -1 if none.
    static int32_t FindFreeConstant(const uint32_t* set, int32_t start, int32_t step);
    SchedModel* GetSchedModelOf(Compiler* compiler);
    SchedPolicy* GetSchedPolicyOf(Compiler* compiler);

    // The client's settings block (client_settings.cpp): word i of the first request's block, or of
    // the vertex side's (vertex and geometry) request; 0 without a block.
    static uint32_t SettingsWord(uint32_t i, Compiler* compiler);
    static uint32_t VertexSettingsWord(uint32_t i, Compiler* compiler);
    // The stream-out export map of the vertex side's request: present when its entry count is not
    // 0; entry i holds {output key, start, type, channel mask}, read as 0 past the count.
    static bool ExportMapEnabled(Compiler* compiler);
    static uint32_t ExportMapCount(Compiler* compiler);
    static uint32_t ExportMapWord(uint32_t i, uint32_t word, Compiler* compiler);
    static uint32_t ExportMapKey(uint32_t i, Compiler* compiler) { return ExportMapWord(i, 0, compiler); }
    static uint32_t ExportMapStart(uint32_t i, Compiler* compiler) { return ExportMapWord(i, 1, compiler); }
    static uint32_t ExportMapType(uint32_t i, Compiler* compiler) { return ExportMapWord(i, 2, compiler); }
    static uint32_t ExportMapMask(uint32_t i, Compiler* compiler) { return ExportMapWord(i, 3, compiler); }
    // Some entry's key is `key`.
    static bool ExportMapHasKey(uint32_t key, Compiler* compiler);
    // Two option words and the export base of the first request.
    static int32_t ClientOptionA(Compiler* compiler);
    static int32_t ClientOptionB(Compiler* compiler);
    static int32_t ClientExportBase(Compiler* compiler);

    // Program-information recording into the compiler's usage record of the current shader.
    // Indices outside a set are ignored: they come from the IL program.
    static void MarkTextureStageUsed(uint32_t i, Compiler* compiler);
    static void MarkResourceUsedAlt(uint32_t i, Compiler* compiler);
    static bool IsResourceUsedAlt(uint32_t i, Compiler* compiler);
    static void MarkSamplerUsed(uint32_t i, Compiler* compiler);
    static void MarkConstBufferUsed(uint32_t i, Compiler* compiler);
    static void NoteFetchResource(uint32_t a, uint32_t i, Compiler* compiler);
    static void CountFetch(uint32_t i, Compiler* compiler);
    static void NoteFetchChannel(uint32_t c, uint32_t i, Compiler* compiler);
    static void NoteFetchIndex(uint32_t i, Compiler* compiler);

    // ---- IL translation's resource queries ----
    // The client forces the resource to read zero: its fetch becomes a literal 0.0.
    virtual bool ResourceReadsZero(int32_t resource);
    // A texture stage or sampler the shader uses (base: the usage record's sets).
    virtual void NoteStageUsed(uint32_t stage, Compiler* compiler) { MarkTextureStageUsed(stage, compiler); }
    virtual void NoteSamplerUsed(uint32_t sampler, Compiler* compiler) { MarkSamplerUsed(sampler, compiler); }
    virtual void NoteResourceAltUsed(uint32_t resource, Compiler* compiler) { MarkResourceUsedAlt(resource, compiler); }
    virtual void NoteConstBufferUsed(uint32_t buffer, Compiler* compiler) { MarkConstBufferUsed(buffer, compiler); }

    // ---- virtual operations, in slot order ----
    virtual int32_t BufferResourceWithLimit(int32_t* out, Compiler* compiler);            // 0
    // 1, 2: the buffer resources holding the sample positions and the samplers' parameters (bias,
    // minimum and maximum level); -1 on the base target.
    virtual int32_t SamplePositionBuffer(Compiler* compiler);                            // 1
    virtual int32_t SamplerInfoBuffer(Compiler* compiler);                               // 2
    virtual bool ReservedQuery3();                                                       // 3
    virtual void ReservedHook4();                                                        // 4
    // Told of every operand token before it is translated; a unit refuses a register type by
    // ending the compile.
    virtual void CheckOperandType(uint32_t token, CFG* cfg);                             // 5
    virtual void AdjustIlOpcodeMap(Compiler* compiler);                                  // 6
    virtual int32_t PhaseHook(int32_t phase, Compiler* compiler);                        // 7
    virtual void FinishTranslation(Compiler* compiler);                                  // 8
    virtual void ExpandInterpolant(IRInst* inst, Compiler* compiler);                    // 9
    // 10: the pixel input assignment hands over the BARY_COORD loads of the entry block (a list of
    // IRInst*, in block order); the base does nothing with them.
    virtual void AssignBarycentricInputs(GrowArray* inputs, CFG* cfg);                   // 10
    virtual void CreateSchedModel(Compiler* compiler) = 0;                               // 11
    virtual uint32_t InputWriteMask(uint32_t* out);                                      // 12
    // 13, 14: the condition of an if or case region over the operands that the unplaced moves a and b
    // read (their source 1). An instruction the condition reads may be left unplaced as the
    // definition of the compare's source 1; the translation places it before the region.
    virtual IRInst* MakeCompare(int32_t cond, IRInst* a, IRInst* b, Compiler* compiler);  // 13
    virtual IRInst* MakeIntCompare(int32_t cond, IRInst* a, IRInst* b, Compiler* compiler);  // 14
    virtual bool SupportsCondition(int32_t cond);                                        // 15
    virtual int32_t MapCondition(int32_t a, int32_t cond);                               // 16
    virtual bool OpReplicatesResult(IRInst* inst);                                       // 17
    virtual void FinishEntry(int32_t shaderIndex, Compiler* compiler);                   // 18
    virtual void ReservedHook19();                                                       // 19
    virtual int32_t OpcodeCount() = 0;                                                   // 20
    virtual bool IsPlainAluInstruction(IRInst* inst) = 0;                                // 21
    virtual bool TakeInputFlag();                                                        // 22
    virtual bool LoopTooLargeToUnroll(Block* loop);                                      // 23
    // 24: the load of a declared vertex input (destination token of IL register type `type`,
    // channel selects), appended to block; flags, source and count come from the declaration.
    virtual void TranslateVertexInput(CFG* cfg, uint32_t type, const uint32_t* dest, uint32_t selects, Block* block,
                                      int32_t flags, const uint32_t* source, int32_t count);  // 24
    virtual IRInst* MakeVertexInputInstr(int32_t kind, Compiler* compiler);              // 25
    virtual void AddChannelOutputRecord(const TargetIoRecord& record, Compiler* compiler);  // 26
    virtual void AddIoRecord(const TargetIoRecord& record, Compiler* compiler);          // 27
    virtual uint32_t IlOperandField(int32_t a, uint32_t token);                          // 28
    virtual uint32_t IlOperandFieldAlt(int32_t flag, uint32_t token);                    // 29
    virtual void MarkSlotUsed(uint32_t n);                                               // 30
    virtual void ResetShaderResources(Compiler* compiler);                               // 31
    virtual void AnalyseStreamOutput(CFG* cfg, Compiler* compiler);                      // 32
    virtual void* CreateAssembler(Compiler* compiler) = 0;                               // 33
    virtual SchedModel* GetSchedModel();                                                 // 34
    virtual bool LowerInstruction(IRInst* inst, Compiler* compiler) = 0;                 // 35
    // 36: the peephole step of the rewrite walk on inst, which user (null at a root) reads through
    // its source k. True when something changed.
    virtual bool RunPeephole(IRInst* user, int32_t k, IRInst* inst, CFG* cfg) = 0;
    virtual void PassHook37(CFG* cfg, Compiler* compiler) = 0;                           // 37
    virtual void ClassifyMemoryOps(CFG* cfg, Compiler* compiler);                        // 38
    virtual void RenumberExports(CFG* cfg, Compiler* compiler);                          // 39
    virtual void RecordExport(IRInst* inst);                                             // 40
    // Whether a loop's exit test (an IR_CMP1D on the unified units) can take its condition
    // directly; the unit may rewrite the test to read the compare itself.
    virtual bool AcceptsLoopExitTest(IRInst* test, CFG* cfg);                            // 41
    virtual bool CanClampKind(int32_t kind) = 0;                                         // 42
    virtual bool AllowsChannelRemap(IRInst* inst) = 0;                                   // 43
    virtual bool HasSaturateModifier() = 0;                                              // 44
    virtual bool HasHardwareOpcode(int32_t opcode);                                      // 45
    virtual bool HasConditionalMove();                                                   // 46
    virtual bool HasAbsModifier();                                                       // 47
    virtual void FillProgramInfo(void* record, void* outputBlock, Compiler* compiler) = 0;  // 48
    virtual void ReservedHook49() = 0;                                                   // 49
    virtual void ReservedHook50() = 0;                                                   // 50
    virtual bool EncodeSmallFloat(uint32_t bits) = 0;                                    // 51
    virtual bool Query52();                                                              // 52
    virtual int32_t IsExtendedInputKind(int32_t i);                                      // 53
    virtual void FinishSsa(CFG* cfg, Compiler* compiler);                                // 54
    virtual void SystemValueSwizzle(uint32_t* out, int32_t i);                           // 55
    virtual uint32_t PrimitiveIdSwizzle();                                               // 56
    virtual int32_t ThreadIdSwizzle(uint32_t* out, int32_t kind);                        // 57
    virtual uint32_t SystemValueSwizzleW();                                              // 58
    virtual void PrepareOutputs(IRInst* inst, CFG* cfg, Compiler* compiler);             // 59
    virtual bool HasAllocInstructions();                                                 // 60
    virtual void NoteExportRegister(int32_t reg);                                        // 61
    virtual void ReservedHook62();                                                       // 62
    virtual void BeginCompile(Compiler* compiler);                                       // 63
    virtual bool PreservesSourceModifiers();                                             // 64
    // 65 to 77: yes/no questions of individual passes.
    virtual bool Query65();
    virtual bool Query66();
    virtual bool Query67();
    virtual bool Query68();
    virtual bool Query69();
    virtual bool Query70();
    virtual bool Query71();
    virtual bool Query72();
    virtual bool Query73();
    virtual bool Query74();
    virtual bool Query75();
    virtual bool Query76();
    virtual bool Query77();
    virtual float ScaleTrigArgument(float x);                                            // 78
    virtual int32_t MinIndexedRange();                                                   // 79
    virtual int32_t MinIndexedRangeAlt();                                                // 80
    virtual int32_t AcceptLiteral(uint32_t* values, uint32_t* out, uint32_t* selects, Compiler* compiler) = 0;  // 81
    // 82: source i of inst reads its literal inline where the unit can; skip has a non-zero byte
    // for each channel position the instruction does not read.
    virtual bool FoldLiteralSource(IRInst* inst, int32_t i, uint32_t skip, Compiler* compiler);
    virtual bool IsInlineLiteral(uint32_t bits) = 0;                                     // 83
    virtual bool Query84();                                                              // 84
    virtual const char* BuiltinLiteralName(int32_t i) = 0;                               // 85
    virtual bool OutputShiftInRange(int32_t v, IRInst* inst);                            // 86
    virtual bool AllowsSaturate(IRInst* inst);                                           // 87
    virtual bool ClampFlagOnIntegerOps();                                                // 88
    virtual bool SwizzleEncodable(uint32_t swizzle) = 0;                                 // 89
    virtual bool CheckSourceSwizzle(IRInst* inst, int32_t i) = 0;                        // 90
    virtual bool PresubSwizzleEncodable(uint32_t swizzle) = 0;                           // 91
    virtual bool Query92(IRInst* a, IRInst* b) = 0;                                      // 92
    virtual void AfterPeephole(CFG* cfg, Compiler* compiler);                            // 93
    virtual bool AcceptsIfRestructure(Block* region, Compiler* compiler);                // 94
    virtual int32_t LoopBodyCost(Block* loop);                                           // 95
    virtual void BlockHook96(Block* block);                                              // 96
    virtual uint32_t ExportWriteMask();                                                  // 97
    virtual uint32_t ExportWriteMask2();                                                 // 98
    virtual uint32_t ExportWriteMask3();                                                 // 99
    virtual bool AllowsSourceReplacement(IRInst* inst, int32_t i, IRInst* def, Compiler* compiler) = 0;  // 100
    virtual bool AllowsSystemValue(int32_t value);                                       // 101
    virtual void RegisterLiteralConstants(CFG* cfg, Compiler* compiler) = 0;             // 102
    virtual void RegisterBuiltinLiterals(CFG* cfg, Compiler* compiler) = 0;              // 103
    virtual void ShareNegatedLiteral(void* literal, Compiler* compiler) = 0;             // 104
    virtual void RegisterClassSizes(int32_t* out, Compiler* compiler) = 0;               // 105
    virtual void RegisterClassStarts(int32_t* out, Compiler* compiler);                  // 106
    virtual int32_t ExportCount();                                                       // 107
    virtual int32_t TempRegisterCount(Compiler* compiler);                               // 108
    virtual int32_t ExtraTempCount();                                                    // 109
    virtual int32_t ClientRegisterCount();                                               // 110
    virtual int32_t ExtraRegisterCount();                                                // 111
    virtual int32_t ReservedRegisterCount();                                             // 112
    // The temporary, client, extra and reserved counts added.
    int32_t SumRegisterFileSizes(Compiler* compiler);
    // 113 to 120: register allocation (CFG::AllocateRegisters calls them once per attempt).
    virtual bool RaLocalDefQuery(int32_t sourceIndex, IRInst* inst);
    // Per-block channel liveness over graph nodes; true when a subroutine call was met.
    virtual bool RaComputeLiveness(InterferenceGraph* graph, CFG* cfg, bool useFind, Compiler* compiler);
    // The interference edges of the whole program; useFind maps live nodes to their roots.
    virtual void RaBuildInterference(InterferenceGraph* graph, CFG* cfg, bool useFind, Compiler* compiler);
    // Builds the interference and coalesces copies; careful asks for conservative merges. Coalesced
    // moves are taken out of the program through scRaRemoveMove (the two lists are the driver's).
    virtual void RaAddInterference(InterferenceGraph* graph, CFG* cfg, bool careful, GrowArray* removedA,
                                   GrowArray* removedB, Block** order, int32_t orderLength, Compiler* compiler);
    // Clause repair after copies were inserted; the number of virtual registers it made.
    virtual int32_t RaPrepareColouring(CFG* cfg, InterferenceGraph* graph);
    // Spill code after a failed colouring; true when reloads or clones were inserted.
    virtual bool RaAssign(CFG* cfg, InterferenceGraph* graph);
    // A copy placed after inst must start a new clause.
    virtual bool RaCheckGroup(IRInst* inst);
    // Told of the group that follows a change; marks sources that need forwarding copies.
    virtual void RaSpillHook(IRInst* inst, Compiler* compiler);
    // 121: a literal definition holding values[c] in every channel c the select word selects (4: the
    // channel is not needed); null when the unit cannot hold them.
    virtual IRInst* MakeLiteral(const uint32_t* values, uint32_t select, Compiler* compiler) = 0;
    // 122: a register of the kind's free set for a literal; other kinds keep `number`.
    virtual int32_t AllocateConstantRegister(int32_t kind, int32_t a, int32_t number, bool mayFail, Compiler* compiler);
    // 123, 124: the export allocation's input and output assignment; each answers the number of
    // inputs or outputs it handled.
    virtual int32_t AssignPixelInputs(uint32_t flags, CFG* cfg) = 0;                     // 123
    virtual int32_t AssignVertexOutputs(CFG* cfg) = 0;                                   // 124
    virtual void AssignVertexInputs(CFG* cfg) = 0;                                       // 125
    virtual bool CoordinateScale(IRInst* inst) = 0;                                      // 126
    virtual const OpcodeTableEntry* OpcodeTable() = 0;                                   // 127
    virtual void SetupHookA(Compiler* compiler);                                         // 128
    virtual void SetupHookB(Compiler* compiler);                                         // 129
    virtual void* AllocOutput(uint32_t size, int32_t shaderIndex, Compiler* compiler);   // 130
    virtual int32_t ExportOpcode();                                                      // 131
    virtual void ApplyClientStageFlags(CFG* cfg);                                        // 132
    virtual int32_t ClientStageValueA();                                                 // 133
    virtual int32_t ClientStageValueB();                                                 // 134
    virtual int32_t ClientStageValueC();                                                 // 135
    virtual int32_t ConstantWindowCount();                                               // 136
    virtual int32_t ConstantLineSize();                                                  // 137
    // After allocation: the move needs no code (its source sits in its destination register).
    virtual bool RaCanCoalesce(IRInst* inst, CFG* cfg);                                  // 138
    virtual bool Query139();                                                             // 139
    virtual bool Query140();                                                             // 140
    virtual bool Query141();                                                             // 141
    virtual int32_t ExtraCodeSize();                                                     // 142
    virtual int32_t AddressLoadOpcode();                                                 // 143
    virtual void InstallHardwareInfo() = 0;                                              // 144
    virtual void ReservedHook145();                                                      // 145
    virtual void ReservedHook146();                                                      // 146
    // Operations only the unified units answer (their slots 147 to 155); the base says no.
    // 154: constant-file reads of one ALU group come from at most two channel pairs.
    virtual bool HasConstantPairRule() { return false; }
    // A client block of `size` bytes for the current stage's program, through the client's
    // output-block callback with the stage record's place word; a refusal (or no callback) ends the
    // attempt with SC_ERR_OUT_OF_MEMORY.
    static void* CallClientHook(uint32_t size, int32_t shaderIndex, bool copyProgram, Compiler* compiler);
    // The unified assembler marks a pair of interfering constant buffers (indices 0 to 15).
    virtual void MarkConflict(int32_t, int32_t) {}
    // A constant-buffer load `load` (read by `user`) whose element is a literal becomes a read of a
    // constant window (a kc projection, its element in payload word PW_KC_INDEX); the units without
    // windows leave it.
    virtual void FoldConstantBufferLoad(IRInst*, IRInst*, CFG*) {}
    // 152: revision B of the first unified generation, and the second generation.
    virtual bool IsRevisionB() const { return false; }

    // The unit's opcode table with its row count, for the opcode-property queries. A unit's table
    // is fixed for the object's life: it is read through the virtual functions once, on the first
    // question (the object belongs to one compiler, used by one thread at a time).
    OpcodeTableView OpcodeTableRows() {
        if (!opcodeRows_.rows) opcodeRows_ = OpcodeTableView{OpcodeTable(), OpcodeCount()};
        return opcodeRows_;
    }

    // ---- fields ----
    const IlRegTypeMapEntry* ilRegTypeMap = nullptr;
    uint32_t flags = 0;
    const IlOpcodeMapEntry* ilOpcodeMap = nullptr;
    int32_t unitNumbers[3] = {};       // second: read by the register allocator
    int32_t schedExportA = 0;
    int32_t exportMarkerLimit = 0;     // export markers move to the exit block above this count
    int32_t boolConstCount = 0;
    int32_t intConstCount = 0;
    int32_t floatConstCount = 0;
    int32_t zeroFields[2] = {};
    int32_t unitLimits[2] = {};
    uint32_t maxInstructions = 0;      // program length in instruction slots
    int32_t budget = 0;                // the retry state's budget; loop unrolling's code-size bound
    int32_t nestingNumbers[3] = {};    // third: deepest loop nesting the assembler accepts
    int32_t registerBanks = 0;
    int32_t schedNumber = 0;
    int32_t outputShiftMin = 0;
    int32_t outputShiftMax = 0;
    SchedModel* schedModel = nullptr;
    SchedPolicy* schedPolicy = nullptr;
    TargetIoRecord inputs[TARGET_INPUT_RECORDS];
    TargetIoRecord outputs[TARGET_OUTPUT_RECORDS];
    uint32_t inputCount = 0;
    uint32_t outputCount = 0;
    uint32_t perShaderWord = 0;
    uint32_t freeFloatConsts[8];
    uint32_t freeIntConsts[8];
    uint32_t freeBoolConsts[8];
    int32_t nextFloatConst = 0;
    int32_t nextIntConst = 0;
    int32_t nextBoolConst = 0;
    uint8_t optionMask[SC_OPTION_BYTES];

private:
    OpcodeTableView opcodeRows_{nullptr, 0};
};
