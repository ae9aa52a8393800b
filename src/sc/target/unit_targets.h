// The six unit targets: vertex and pixel units of the split generations and the unified unit.
//
// Each unit has its constructor (limits, register files, option mask, flags, IL register-type
// maps), its opcode table and its hardware-information block. The unit rules built so far (literals,
// compares, lowering and peephole steps, input and output assignment, scheduling models, assemblers
// and program information) override the pure slots; UnitTargetCommon answers the slots no unit
// overrides yet with the neutral value.
#pragma once

#include <cstdint>

#include "sc/ir/channel_words.h"
#include "sc/emit/unified_program_words.h"
#include "sc/target/target.h"

// Texture, vertex and memory fetches, derivatives, loads and stores, and the data-share loads and
// stores: the instructions the unified unit issues outside its ALU clauses.
bool scUnifiedFetchLikeKind(int32_t kind);

// Slot 94 of the second pixel generation and the unified units: whether the if region may run
// both sides in line and select its results. It must be a diamond whose sides hold no texture
// kill and no write to memory, export or kill (run on the path not taken, those would change
// memory or pixels). Under the compiler's mode 3 it is accepted; otherwise a header not marked as
// a flattening candidate (block flag 0x800) refuses sides with memory or derivative work; then
// it is accepted when neither side counts (Block::CountFilteredInstructions) more than 5 + 2.
bool scAcceptsFlatDiamond(Block* region, int32_t mode);

class UnitTargetCommon : public Target {
public:
    using Target::Target;

    void CreateSchedModel(Compiler*) override {}
    bool IsPlainAluInstruction(IRInst*) override { return false; }
    void* CreateAssembler(Compiler*) override { return nullptr; }
    bool LowerInstruction(IRInst*, Compiler*) override { return false; }
    bool RunPeephole(IRInst*, int32_t, IRInst*, CFG*) override { return false; }
    void PassHook37(CFG*, Compiler*) override {}
    bool CanClampKind(int32_t) override { return true; }
    bool AllowsChannelRemap(IRInst*) override { return true; }
    bool HasSaturateModifier() override { return true; }
    void FillProgramInfo(void*, void*, Compiler*) override {}
    void ReservedHook49() override {}
    void ReservedHook50() override {}
    bool EncodeSmallFloat(uint32_t) override { return false; }
    int32_t AcceptLiteral(uint32_t*, uint32_t*, uint32_t*, Compiler*) override { return -1; }
    bool IsInlineLiteral(uint32_t) override { return false; }
    const char* BuiltinLiteralName(int32_t) override { return nullptr; }
    bool SwizzleEncodable(uint32_t) override { return true; }
    bool CheckSourceSwizzle(IRInst*, int32_t) override { return true; }
    bool PresubSwizzleEncodable(uint32_t) override { return true; }
    bool Query92(IRInst*, IRInst*) override { return false; }
    bool AllowsSourceReplacement(IRInst*, int32_t, IRInst*, Compiler*) override { return false; }
    void RegisterLiteralConstants(CFG*, Compiler*) override {}
    void RegisterBuiltinLiterals(CFG*, Compiler*) override {}
    void ShareNegatedLiteral(void*, Compiler*) override {}
    void RegisterClassSizes(int32_t* out, Compiler*) override { out[0] = out[1] = out[2] = out[3] = 0; }
    IRInst* MakeLiteral(const uint32_t*, uint32_t, Compiler*) override { return nullptr; }
    int32_t AssignPixelInputs(uint32_t, CFG*) override { return 0; }
    int32_t AssignVertexOutputs(CFG*) override { return 0; }
    void AssignVertexInputs(CFG*) override {}
    bool CoordinateScale(IRInst*) override { return false; }
    void InstallHardwareInfo() override {}  // each unit family installs its own block
};

class VertexTargetGen1 : public UnitTargetCommon {
public:
    explicit VertexTargetGen1(Compiler* compiler);
    // Slot 11: a VertexSchedModel and the base policy.
    void CreateSchedModel(Compiler* compiler) override;
    int32_t OpcodeCount() override;
    const OpcodeTableEntry* OpcodeTable() override;
    void InstallHardwareInfo() override;
    // Slot 76: the vertex units leave export and output placement to the flow graph.
    bool Query76() override { return false; }
    // Slot 24: an IR_LOAD_VERTEX defines the declared input.
    void TranslateVertexInput(CFG* cfg, uint32_t type, const uint32_t* dest, uint32_t selects, Block* block,
                              int32_t flags, const uint32_t* source, int32_t count) override;
    // Kind 2 reads the IL sine and cosine as single SIN and COS instructions.
    void AdjustForKind2();
    // Slot 37: ifs whose then side is empty swap sides (late_pass_slots.cpp).
    void PassHook37(CFG* cfg, Compiler* compiler) override;

    // Slot 35 (vertex_peephole.cpp): under option 26, chain regrouping and duplicate merging.
    bool LowerInstruction(IRInst* inst, Compiler* compiler) override;
    // Slot 36 (vertex_peephole.cpp): the simplifier and the library's move, partial-move (slot 46),
    // equal-write and forwarding patterns for p, read by user through source k.
    bool RunPeephole(IRInst* user, int32_t k, IRInst* p, CFG* cfg) override;

    // ---- slot bodies (vertex_slots.cpp) ----
    // 33: the generation's vertex assembler, in the per-pass arena.
    void* CreateAssembler(Compiler* compiler) override;
    // 13: SETE_V, SETNE_V, SETGT_V or SETGE_V (codes 2 and 3 with the operands swapped) into w of a
    // new temporary, tested by an IR_CMP1D; the set is left unplaced for the caller.
    IRInst* MakeCompare(int32_t cond, IRInst* a, IRInst* b, Compiler* compiler) override;
    bool IsPlainAluInstruction(IRInst* inst) override;                                   // 21
    // 23: the constant iteration count times the static ifs of the body exceeds 13.
    bool LoopTooLargeToUnroll(Block* loop) override;
    // 26: an output record of the channels in the record's mask.
    void AddChannelOutputRecord(const TargetIoRecord& record, Compiler* compiler) override;
    // 27: an output record, its first semantic in every channel (kind 4 reads w in every channel).
    void AddIoRecord(const TargetIoRecord& record, Compiler* compiler) override;
    bool AcceptsLoopExitTest(IRInst* test, CFG* cfg) override;                           // 41
    bool CanClampKind(int32_t kind) override;                                            // 42
    bool HasSaturateModifier() override { return false; }                                // 44
    bool HasConditionalMove() override { return false; }                                 // 46
    bool HasAbsModifier() override { return false; }                                     // 47
    bool Query69() override { return true; }
    bool Query73() override { return true; }
    // 81: used channels hold 0, 1 or -1; the code 27x + 9y + 3z + 40w tells the vectors apart.
    int32_t AcceptLiteral(uint32_t* values, uint32_t* code, uint32_t* selects, Compiler* compiler) override;
    bool FoldLiteralSource(IRInst* inst, int32_t i, uint32_t skip, Compiler* compiler) override;  // 82
    bool IsInlineLiteral(uint32_t bits) override;                                        // 83
    bool PresubSwizzleEncodable(uint32_t) override { return false; }                     // 91
    void AfterPeephole(CFG* cfg, Compiler* compiler) override;                           // 93
    bool AcceptsIfRestructure(Block* region, Compiler* compiler) override;               // 94
    // 100: one constant register and one input register per instruction.
    bool AllowsSourceReplacement(IRInst* inst, int32_t i, IRInst* def, Compiler* compiler) override;
    void RegisterBuiltinLiterals(CFG* cfg, Compiler* compiler) override;                 // 103
    void ShareNegatedLiteral(void* literal, Compiler* compiler) override;                // 104
    void RegisterClassSizes(int32_t* out, Compiler* compiler) override;                  // 105
    void RegisterClassStarts(int32_t* out, Compiler* compiler) override;                 // 106
    int32_t TempRegisterCount(Compiler*) override { return 32; }                         // 108
    int32_t ExtraRegisterCount() override { return 20; }                                 // 111
    IRInst* MakeLiteral(const uint32_t* values, uint32_t select, Compiler* compiler) override;  // 121
    // 124 (vertex_io_slots.cpp): position to slot 0, point size to slot 1, then the parameter
    // exports; one output record per output register. Answers the slot count it stored.
    int32_t AssignVertexOutputs(CFG* cfg) override;
    // 125: every vertex-input load (or, under option 74, those slot 147 keeps) reads input register
    // 0, 1, 2, ... in program order and gets an input record.
    void AssignVertexInputs(CFG* cfg) override;
    // 48 (split_program_info.cpp): the code and the flow table into the client's output block,
    // output words 3 to 9 into the stage words; each input record takes its kind and number from
    // the client's input table, then the input and output records are packed over that table.
    void FillProgramInfo(void* record, void* outputBlock, Compiler* compiler) override;
    // 147 (split_program_info.cpp): entry i of the client's input table (the current shader
    // record's input entries) has i as its second number.
    bool KeepsInputSlot(int32_t i, Compiler* compiler) const;
    // 148: an input record of kind 6 for input i with semantic n in every channel.
    void AddFetchRecord(int32_t i, int32_t n);
};

class VertexTargetGen2 final : public VertexTargetGen1 {
public:
    explicit VertexTargetGen2(Compiler* compiler);
    void InstallHardwareInfo() override;
    void* CreateAssembler(Compiler* compiler) override;
    bool HasSaturateModifier() override { return true; }
    bool HasConditionalMove() override { return true; }
    void AfterPeephole(CFG*, Compiler*) override {}
    bool AcceptsIfRestructure(Block*, Compiler*) override { return false; }
};

class PixelTargetGen1 : public UnitTargetCommon {
public:
    explicit PixelTargetGen1(Compiler* compiler);
    int32_t OpcodeCount() override;
    const OpcodeTableEntry* OpcodeTable() override;
    SchedModel* GetSchedModel() override;
    void InstallHardwareInfo() override;

    // ---- slot bodies (pixel_slots.cpp) ----
    // 13: an IR_CMP2 of the two operands; x against -x compares x with 0.0.
    IRInst* MakeCompare(int32_t cond, IRInst* a, IRInst* b, Compiler* compiler) override;
    bool IsPlainAluInstruction(IRInst* inst) override;                                   // 21
    // 7: phase 1 reads the facing input through a temporary holding +-1 (pixel_setup.cpp);
    // other phases answer phase - 1.
    int32_t PhaseHook(int32_t phase, Compiler* compiler) override;
    // 11: a PixelSchedModel and the base policy (pixel_sched_model.cpp).
    void CreateSchedModel(Compiler* compiler) override;
    // 33: a PixelAssemblerGen1 over the compile (pixel_slots.cpp).
    void* CreateAssembler(Compiler* compiler) override;
    // 27: an input record with the given selects.
    void AddIoRecord(const TargetIoRecord& record, Compiler* compiler) override;
    // 35: compares to CNDGE_V, multiplies by selects, shifted moves (pixel_lowering.cpp).
    bool LowerInstruction(IRInst* inst, Compiler* compiler) override;
    // 36: the simplifier, the library's patterns and the unit's own rewrites (pixel_peephole.cpp).
    bool RunPeephole(IRInst* user, int32_t k, IRInst* inst, CFG* cfg) override;
    bool AllowsChannelRemap(IRInst* inst) override;                                      // 43
    bool Query65() override { return true; }
    bool Query77() override { return false; }
    float ScaleTrigArgument(float x) override;                                           // 78
    // 81: one used value, 0.0 (code 0), 1.0 (1) or 0.5 (2), in all four channels.
    int32_t AcceptLiteral(uint32_t* values, uint32_t* code, uint32_t* selects, Compiler* compiler) override;
    bool FoldLiteralSource(IRInst* inst, int32_t i, uint32_t skip, Compiler* compiler) override;  // 82
    bool Query84() override { return false; }
    const char* BuiltinLiteralName(int32_t i) override;                                  // 85
    bool SwizzleEncodable(uint32_t swizzle) override;                                    // 89
    bool CheckSourceSwizzle(IRInst* inst, int32_t i) override;                           // 90
    bool PresubSwizzleEncodable(uint32_t swizzle) override;                              // 91
    void AfterPeephole(CFG* cfg, Compiler* compiler) override;                           // 93
    bool AcceptsIfRestructure(Block* region, Compiler* compiler) override;               // 94
    bool AllowsSourceReplacement(IRInst* inst, int32_t i, IRInst* def, Compiler* compiler) override;  // 100
    void RegisterLiteralConstants(CFG* cfg, Compiler* compiler) override;                // 102
    void RegisterBuiltinLiterals(CFG* cfg, Compiler* compiler) override;                 // 103
    // 104: -v, 2^s v and -(2^s v) for s = -3 to 3 read as moves of v.
    void ShareNegatedLiteral(void* literal, Compiler* compiler) override;
    void RegisterClassSizes(int32_t* out, Compiler* compiler) override;                  // 105
    int32_t TempRegisterCount(Compiler* compiler) override;                              // 108
    IRInst* MakeLiteral(const uint32_t* values, uint32_t select, Compiler* compiler) override;  // 121

    // 92: the definition u's operand i reads becomes a presubtract source (pixel_presubtract.cpp).
    bool FormPresubtract(IRInst* consumer, int32_t i, IRInst* def, CFG* cfg, bool insert, bool checkSlots,
                         IRInst** out);

    // 48 (split_program_info.cpp): the program block into the client's output block, the packed
    // input and output records into the stage words.
    void FillProgramInfo(void* record, void* outputBlock, Compiler* compiler) override;
    // 123 (split_pixel_inputs.cpp): interpolated input n in temporary n, one input record per
    // channel group of one source register and usage. Answers the number of inputs.
    int32_t AssignPixelInputs(uint32_t flags, CFG* cfg) override;

    int32_t recordedKind = 0;  // 2 for target kind 2, else 0
};

class PixelTargetGen2 final : public PixelTargetGen1 {
public:
    explicit PixelTargetGen2(Compiler* compiler);
    void InstallHardwareInfo() override;
    // Slot 37: under option 89 every if diamond is predicated (late_pass_slots.cpp).
    void PassHook37(CFG* cfg, Compiler* compiler) override;
    // Slot 123 (split_pixel_inputs.cpp): the inputs take registers as on the unified unit.
    int32_t AssignPixelInputs(uint32_t flags, CFG* cfg) override;

    // ---- slot bodies (pixel_slots.cpp) ----
    // 7: the window position first, then the facing input (pixel_setup.cpp).
    int32_t PhaseHook(int32_t phase, Compiler* compiler) override;
    void CreateSchedModel(Compiler* compiler) override;                                  // 11
    // 36: the first generation's steps and the second's own (pixel_peephole.cpp).
    bool RunPeephole(IRInst* user, int32_t k, IRInst* inst, CFG* cfg) override;
    // 33: a PixelAssemblerGen2 over the compile (pixel_slots.cpp).
    void* CreateAssembler(Compiler* compiler) override;
    bool SupportsCondition(int32_t cond) override;                                       // 15
    // 41: an IR_CMP2 is simplified and kept as the branch condition.
    bool AcceptsLoopExitTest(IRInst* test, CFG* cfg) override;
    int32_t MapCondition(int32_t a, int32_t cond) override;                              // 16
    bool EncodeSmallFloat(uint32_t bits) override;                                       // 51
    bool Query77() override { return true; }
    // 81: used channels of 0.0, 0.5 and 1.0 as they are (code -1); under option 58 one used value
    // the short-float form holds, in all four channels (code 3).
    int32_t AcceptLiteral(uint32_t* values, uint32_t* code, uint32_t* selects, Compiler* compiler) override;
    bool FoldLiteralSource(IRInst* inst, int32_t i, uint32_t skip, Compiler* compiler) override;  // 82
    bool IsInlineLiteral(uint32_t bits) override;                                        // 83
    bool Query84() override { return true; }
    bool SwizzleEncodable(uint32_t) override { return true; }                            // 89
    bool CheckSourceSwizzle(IRInst* inst, int32_t i) override;                           // 90
    bool PresubSwizzleEncodable(uint32_t) override { return true; }                      // 91
    void AfterPeephole(CFG* cfg, Compiler* compiler) override;                           // 93
    bool AcceptsIfRestructure(Block* region, Compiler* compiler) override;               // 94
    int32_t TempRegisterCount(Compiler*) override { return 128; }                        // 108
    // The short-float form of a positive value: a row-0 value (exponent field 120 or 0; code its
    // index, scale 0), or exponent 121 to 135 with only the top three mantissa bits (code those
    // bits, scale the exponent - 120).
    bool EncodeShortFloat(uint32_t bits, int32_t* code, int32_t* scale) const;

    float shortFloats[16][8] = {};

private:
    void FillShortFloats();
};

class UnifiedTargetGen1 : public UnitTargetCommon {
public:
    // Also makes itself the compiler's current target.
    explicit UnifiedTargetGen1(Compiler* compiler);
    int32_t OpcodeCount() override;
    const OpcodeTableEntry* OpcodeTable() override;
    // Kind 10 of the first generation and the second generation (kind 11).
    bool HasConstantPairRule() override { return targetKind == 10 || targetKind == 11; }
    void InstallHardwareInfo() override;
    // Slot 79: the vertex interface range starts at register 1.
    int32_t MinIndexedRange() override { return 1; }
    // With option 131, register type 38 is refused (error 18) except on kind 7 and revision B.
    void CheckOperandType(uint32_t token, CFG* cfg) override;
    // Slot 24: nothing on the geometry stage; types 10 and 11 copy x or w of physical register 0 into
    // the declared input, any other type is an IR_LOAD_VERTEX (flag 15 cleared).
    void TranslateVertexInput(CFG* cfg, uint32_t type, const uint32_t* dest, uint32_t selects, Block* block,
                              int32_t flags, const uint32_t* source, int32_t count) override;
    // Slots 13 and 14: a SET of the two operands (the second first for codes 2 and 3) into w (float)
    // or x (integer) of a new temporary, tested by an IR_CMP1D of compare type 6 (zero). The SET is
    // left unplaced as the definition of the compare's source 1; the caller places it first.
    IRInst* MakeCompare(int32_t cond, IRInst* a, IRInst* b, Compiler* compiler) override;
    IRInst* MakeIntCompare(int32_t cond, IRInst* a, IRInst* b, Compiler* compiler) override;
    // Slot 57: the thread ids arrive in input slot 0, the id within the group (A_TID) in y, the group
    // id (T_BID) in w and the flat id (TID) in x.
    int32_t ThreadIdSwizzle(uint32_t* out, int32_t kind) override;
    // Revision B of the first generation (kinds 8 and 10) and the second generation.
    bool IsRevisionB() const override { return targetKind == 8 || targetKind == 10 || targetKind == 11; }

    // ---- slot bodies of the unified unit (unified_slots.cpp) ----
    void CreateSchedModel(Compiler* compiler) override;                                  // 11
    uint32_t InputWriteMask(uint32_t* out) override;                                     // 12
    bool OpReplicatesResult(IRInst* inst) override;                                      // 17
    bool TakeInputFlag() override;                                                       // 22
    uint32_t IlOperandField(int32_t a, uint32_t token) override;                         // 28
    uint32_t IlOperandFieldAlt(int32_t flag, uint32_t token) override;                   // 29
    void MarkSlotUsed(uint32_t n) override;                                              // 30
    void ResetShaderResources(Compiler* compiler) override;                              // 31
    // 41: reading a NOTi of an integer or mask compare, the test reads the complemented compare.
    bool AcceptsLoopExitTest(IRInst* test, CFG* cfg) override;
    bool AllowsChannelRemap(IRInst* inst) override;                                      // 43
    bool Query52() override { return false; }                                            // 52
    int32_t IsExtendedInputKind(int32_t i) override { return i >= 3 && i <= 5 ? 1 : 0; }  // 53
    void SystemValueSwizzle(uint32_t* out, int32_t i) override;                          // 55
    uint32_t PrimitiveIdSwizzle() override;                                              // 56
    uint32_t SystemValueSwizzleW() override;                                             // 58
    // Slot 59: a vertex shader that exports no position gets the default (0, 0, 0, 1) in EP 0.
    void PrepareOutputs(IRInst* positionExport, CFG* cfg, Compiler* compiler) override;
    void BeginCompile(Compiler*) override { compileCounter = 0; }                        // 63
    bool PreservesSourceModifiers() override { return true; }                            // 64
    bool Query66() override { return true; }
    bool Query67() override { return false; }
    bool Query72() override { return true; }
    bool Query75() override { return true; }
    float ScaleTrigArgument(float x) override;                                           // 78
    int32_t AcceptLiteral(uint32_t* values, uint32_t* code, uint32_t* selects, Compiler* compiler) override;  // 81
    bool Query84() override { return false; }
    bool OutputShiftInRange(int32_t v, IRInst* inst) override;                           // 86
    bool AllowsSaturate(IRInst* inst) override;                                          // 87
    uint32_t ExportWriteMask() override { return SC_MASK_X; }                            // 97
    uint32_t ExportWriteMask2() override { return SC_MASK_Z; }                           // 98
    uint32_t ExportWriteMask3() override { return SC_MASK_Y; }                           // 99
    void RegisterClassSizes(int32_t* out, Compiler* compiler) override;                  // 105
    void RegisterClassStarts(int32_t* out, Compiler* compiler) override;                 // 106
    int32_t ExportCount() override { return highestExport + 1; }                         // 107
    int32_t TempRegisterCount(Compiler* compiler) override;                              // 108
    int32_t ExtraTempCount() override { return IsRevisionB() ? 128 : 0; }                // 109
    int32_t ClientRegisterCount() override { return clientRegisterCount; }               // 110
    int32_t ReservedRegisterCount() override { return 2; }                               // 112
    int32_t ConstantWindowCount() override { return constantWindowCount; }               // 136
    int32_t ConstantLineSize() override { return constantLineSize; }                     // 137
    bool Query139() override { return true; }
    bool Query140() override { return true; }
    bool Query141() override { return IsRevisionB(); }
    int32_t ExtraCodeSize() override { return IsRevisionB() ? 4096 : 0; }                 // 142
    int32_t AddressLoadOpcode() override;                                                // 143
    void MarkConflict(int32_t a, int32_t b) override;
    void FoldConstantBufferLoad(IRInst* user, IRInst* load, CFG* cfg) override;
    // Slot 125: each live vertex-input load not yet placed takes the next free register from
    // MinIndexedRange, in program order (register 0 holds the vertex index).
    void AssignVertexInputs(CFG* cfg) override;
    // Slot 123: the flow graph's input assignment, which declares each input through slot 27.
    int32_t AssignPixelInputs(uint32_t flags, CFG* cfg) override;
    // Slot 124: an export of a channel with usage 1, 12 or 13 marks specialExportUsed; exports other
    // than EP and ES are counted and, under the output-layout flags 0x10 and 0x20, write SLOT of
    // their own export number.
    int32_t AssignVertexOutputs(CFG* cfg) override;
    // Slot 40: a colour export is kept under its export number (0 to 7) for the stage's program
    // information.
    void RecordExport(IRInst* inst) override;
    // Slot 101: system-value inputs and outputs, and outputs that write only their used channels,
    // on the vertex stage of a shader that does not export to the ring.
    bool AllowsSystemValue(int32_t value) override;
    // Slot 151: the first request's settings block marks the vertex shader as writing its outputs
    // to the ring (SC_SETTINGS_RING), and the current stage is vertex.
    bool ExportsToRing() const;
    // Slot 132, when the translation reaches the end of the main program: the settings block's stage
    // flags: 8 lists the outputs per emit (flow-graph flag 0x800000); otherwise 4 copies the output
    // trees per vertex (0x1000000), otherwise 2 numbers for one request (0x100000).
    void ApplyClientStageFlags(CFG* cfg) override;
    // Slots 133 to 135: the vertex side's stage values (the third less 128).
    int32_t ClientStageValueA() override;
    int32_t ClientStageValueB() override;
    int32_t ClientStageValueC() override;
    // Slot 54: a flow graph flagged for per-vertex copies gets them (CFG::CloneVertexTrees).
    void FinishSsa(CFG* cfg, Compiler* compiler) override;
    // Slot 8, on flow graphs whose outputs the translation listed per emit: each emit (at most four,
    // none in a loop; others end the compile with error 22) is replaced by the moves of its list,
    // the first emit's unconditionally, the others' inside an if region taken when the invocation's
    // vertex number (SI 0, channel y) is 2, 0 or 3.
    void FinishTranslation(Compiler* compiler) override;
    // Slot 131: a vertex shader writing the ring exports through ring writes.
    int32_t ExportOpcode() override { return ExportsToRing() ? OP_EXPORT_RING : OP_EXPORT_V; }
    // Slot 153.
    bool IsGeneration2() const { return targetKind == 11; }
    // Slot 100: source 2 (the address) of stores and loads may read any definition; another source
    // of a fetch-like instruction only when the instruction writes a general register; exports
    // never (the slot is not told the modifiers, which would refuse one); everything else may.
    bool AllowsSourceReplacement(IRInst* inst, int32_t i, IRInst* def, Compiler* compiler) override;
    // Slot 93: if regions become selects (CFG::RestructureIfRegions) unless the compiler's mode is 0.
    void AfterPeephole(CFG* cfg, Compiler* compiler) override;
    // Slot 94: scAcceptsFlatDiamond.
    bool AcceptsIfRestructure(Block* region, Compiler* compiler) override;
    // Slot 90: the memory words read their sources without selects of their own: a ring write reads
    // its source in place (the identity, unused channels allowed), a scratch store reads data and
    // address through exactly x, y, z, w, and a memory read takes its address from one channel.
    bool CheckSourceSwizzle(IRInst* inst, int32_t i) override;
    // Slot 150 (unified_input_setup.cpp), at phase 1 on the register form: PRIMC and PRIMT read
    // through temporaries computed from input 3, the window position through a copy adjusted as
    // its definition's flags ask, and FACE arrives in w of input 3.
    void BuildInputSetup(CFG* cfg, Compiler* compiler);
    // Slots 102 and 103: value records for -1.0, -0.5, 0.5, 0.0, 1.0, 2.0 and 4.0; the built-in
    // literals 0.0 and 1.0 hold their own values (slot 104 shares no negation with them).
    void RegisterLiteralConstants(CFG* cfg, Compiler* compiler) override;
    void RegisterBuiltinLiterals(CFG* cfg, Compiler* compiler) override;
    // Slot 121: the flow graph's float literal load of the values (one value in every channel the
    // selects read, as slot 81 accepts); none when no channel is read.
    IRInst* MakeLiteral(const uint32_t* values, uint32_t select, Compiler* compiler) override;
    // Slot 95: the block's fetch-like instructions plus a quarter of the channels its ALU
    // instructions write.
    int32_t LoopBodyCost(Block* block) override;
    // Slot 7 (unified_phases.cpp): fetch grouping and hook A in the vertex phase under option 57; the pixel
    // phase merges the depth-like exports (scMergeDepthExports); in every
    // phase, a shader that writes and reads global memory gets a FENCE on it at the start of the
    // exit block on revision B.
    int32_t PhaseHook(int32_t phase, Compiler* compiler) override;
    // Notes the shader's global-memory stores and reads; a shader with both gets the FENCE. Under
    // option 138 each kill writing KN is fenced: it reads a FENCE on G 0 and G 0 is projected
    // from it.
    void OrderGlobalMemory(CFG* cfg);
    // Slot 128: under the client's mode 1 (the settings block's mode word) a pixel shader's first
    // input of usage 16 is split off (scSplitUsage16Input); under its primitive mode 2 a vertex
    // shader outputs the primitive id (scAddPrimitiveIdOutput).
    void SetupHookA(Compiler* compiler) override;
    // Slot 147 (unified_stage_hooks.cpp): a counter of the ring rows emitted, from 0, raised by the
    // vertex size after each emit, which it guards against the ring's end (vertex size x the emit
    // limit); every ring write addresses its vertex's item through it.
    void SetupEmitCounter(int32_t vertexSize, CFG* cfg);
    // Slot 35: a mask compare whose every use is (AND 1) then a conversion to float becomes the
    // float compare (1.0 or 0.0), and the conversions' readers read it directly. The AND and the
    // conversions are left for dead-code removal. True when the compare was rewritten.
    bool LowerInstruction(IRInst* inst, Compiler* compiler) override;
    // Slot 36 (unified_peephole.cpp): the descriptor's constant fold and simplifier, then the move,
    // chain, equal-write, forwarding and MIX patterns under their options, constant-buffer loads at
    // a literal element folded into constant reads, and kc projections placed beside their readers.
    bool RunPeephole(IRInst* user, int32_t k, IRInst* inst, CFG* cfg) override;
    // Stack entries reported for a control-flow stack depth: (depth + 5) / 4, 0 for no stack.
    static int32_t StackSizeFor(int32_t depth) { return depth > 0 ? (depth + 5) / 4 : 0; }
    // Register allocation over issue groups (unified_ra_slots.cpp).
    bool RaComputeLiveness(InterferenceGraph* graph, CFG* cfg, bool useFind, Compiler* compiler) override;
    void RaBuildInterference(InterferenceGraph* graph, CFG* cfg, bool useFind, Compiler* compiler) override;
    void RaAddInterference(InterferenceGraph* graph, CFG* cfg, bool careful, GrowArray* removedA, GrowArray* removedB,
                           Block** order, int32_t orderLength, Compiler* compiler) override;
    bool RaCheckGroup(IRInst* inst) override;
    bool RaCanCoalesce(IRInst* inst, CFG* cfg) override;
    bool RaAssign(CFG* cfg, InterferenceGraph* graph) override;
    int32_t RaPrepareColouring(CFG* cfg, InterferenceGraph* graph) override;
    void RaSpillHook(IRInst* inst, Compiler* compiler) override;
    // Slot 33: the unified emitter of the current shader, in the per-pass arena; a vertex shader
    // marked as writing the ring ends its compile here (error 22).
    void* CreateAssembler(Compiler* compiler) override;
    // Slot 48 (unified_program_info.cpp): the record's code length (the main program's image size)
    // and the stage words the client reads: registers, stack, scratch rows, inputs and outputs.
    void FillProgramInfo(void* record, void* outputBlock, Compiler* compiler) override;
    // Slot 18: a pixel shader's mask, mode and input words of its record.
    void FinishEntry(int32_t shaderIndex, Compiler* compiler) override;
    void FinishPixelRecord(struct ShaderRecord* record, CFG* cfg);
    // Slot 27: a vertex shader's output becomes an export record; a pixel shader's is an input
    // (slot 148); other stages' both, raising the highest export.
    void AddIoRecord(const TargetIoRecord& record, Compiler* compiler) override;
    // Slot 148: an input record of the usage `kind`, number `value`, semantic in every channel, the
    // mask's channels selected in place, and the pair code of the four default-select bytes.
    void AddPixelInputRecord(int32_t kind, int32_t value, uint8_t semantic, uint32_t mask, int32_t negated,
                             int32_t extra, int32_t extra2, int32_t extra3, int32_t value2, const uint8_t types[4]);
    // Slot 149: an input record of kind 6 for register `number`, declared input `semantic`, with the
    // fetch's channel selects (a byte each, low byte x).
    void AddFetchRecord(int32_t number, int32_t semantic, uint32_t selects);
    // Slot 38 (revision B): a scratch, reduction or ring read after a memory store waits for the
    // store, which asks for the acknowledgement the wait needs.
    void ClassifyMemoryOps(CFG* cfg, Compiler* compiler) override;
    // Slot 37: if regions whose then side is empty and leads to the footer swap their sides.
    void PassHook37(CFG* cfg, Compiler* compiler) override;
    bool HasHardwareBarrier() const { return IsGeneration2(); }
    int32_t LocalMemorySize() const { return IsRevisionB() ? 4096 : 0; }

    // What the emitter leaves for the program-information fill.
    UnifiedProgramWords programWords;

    int32_t targetKind = 5;  // the ScTargetKind, stored by the factory
    Compiler* owner = nullptr;  // the compiler whose set holds this target (it outlives the target)
    // Per-shader state, cleared by slot 31.
    int32_t firstInputIndex = -1;
    int32_t highestExport = -1;
    int32_t outputMode = 0;
    uint32_t usedInterpolators = 0;
    uint32_t inputFlags = 0;  // consumed one bit at a time by slot 22
    bool usesPrimitiveId = false;
    bool usesSystemValueW = false;
    bool specialExportUsed = false;
    bool writesGlobalMemory = false;  // a store to G (slot 7's scan)
    bool readsGlobalMemory = false;   // a LOAD_C from G
    int32_t pixelExportValue = -1;
    int32_t constantWindowCount = 2;
    int32_t constantLineSize = 32;
    int32_t unitNumber16 = 16;
    uint32_t conflictMatrix[16] = {};
    IRInst* exportInstr[8] = {};
    int32_t compileCounter = 0;
    // The client's register figures; 0x7fffffff: not given.
    int32_t clientTempLimit = 0x7fffffff;
    int32_t requestTempLimit = 0x7fffffff;
    int32_t clientRegisterCount = 0;
    // IL register-type maps per stage (compute uses the vertex map); the stage switch installs them.
    const IlRegTypeMapEntry* pixelRegTypeMap = nullptr;
    const IlRegTypeMapEntry* vertexRegTypeMap = nullptr;
    const IlRegTypeMapEntry* geometryRegTypeMap = nullptr;
};

class UnifiedTargetGen2 final : public UnifiedTargetGen1 {
public:
    explicit UnifiedTargetGen2(Compiler* compiler) : UnifiedTargetGen1(compiler) {}
    // Slot 7: the second generation orders global memory as the first; its pixel phase has only
    // the barycentric interpolation rewrite, which is not part of this build. Answers phase - 1.
    int32_t PhaseHook(int32_t phase, Compiler* compiler) override;
    bool HasConstantPairRule() override { return true; }
    // Slot 80: the pixel interface range starts at register 3.
    int32_t MinIndexedRangeAlt() override { return 3; }
    // Slot 10: the barycentric modes the loads use, in ascending order, share registers two by two
    // from the first free one: the first mode of a register reads its x and y, the second its z and
    // w. Every load of a mode is placed at its register with those selects.
    void AssignBarycentricInputs(GrowArray* inputs, CFG* cfg) override;
};

class VReg;
// Every reader of register `from` (other than `except`) reads register `to` instead (register form).
void scRebindRegisterReaders(VReg* from, VReg* to, const IRInst* except, CFG* cfg);

// The pixel units' phase-1 set-up on the register form (pixel_setup.cpp): readers of FACE 0 read a
// temporary of +-1 appended to the entry block; readers of WP 0 read an adjusted copy.
void scPixelSetUpFacing(CFG* cfg);
void scPixelSetUpWindowPosition(CFG* cfg);

// The pixel stage's depth, stencil and sample-mask exports, when at least two are present, become
// one export of a fresh temporary holding them in x, y and z (unified_stage_hooks.cpp).
void scMergeDepthExports(CFG* cfg);
// The pixel stage's first input channel of usage 18 comes from channel w of a new input load into a
// temporary; the channel becomes usage 6 and is moved from that w (unified_stage_hooks.cpp).
void scSplitUsage18Input(CFG* cfg);
// The same for usage 16, from channel x of an input loaded with interpolation flags 5.
void scSplitUsage16Input(CFG* cfg);
// The vertex stage's output of the primitive id: channel x of a new PIVO output, numbered one past
// the declared registers' count, copies PRIM 0 and is recorded with channel usage 16.
void scAddPrimitiveIdOutput(CFG* cfg);
// Slot 147's body: the emit counter of a geometry shader with `vertexSize` ring rows per vertex.
void scSetupEmitCounter(CFG* cfg, int32_t vertexSize);

// Every if header of the block list whose then side holds nothing and leads straight to the footer
// (and that guards no break or continue) exchanges its sides, inverting its comparison.
void scSwapEmptyIfSides(CFG* cfg);
