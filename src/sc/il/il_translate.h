// IL-to-IR translation of one shader: the loop over the reader's instructions, the direct
// translations of the opcode map and the translation of their operands.
//
// ILTranslator holds the state of one CFG::TranslateIL call: the current block and insertion point,
// the open loop, if and switch regions, the nesting depth and the current subroutine. Macro programs
// and the region words run in il_macro.cpp, the program-structure cases and the epilogue in
// il_control_flow.cpp, declarations in il_declarations.cpp, texture, memory and compute cases in
// il_texture_memory.cpp. Steps that this build does not contain end the translation with a false
// answer and the name of the missing step; nothing half-translated is passed on as complete. Every
// instruction placed is bound to its registers as it is appended.
#pragma once

#include <cstdint>

#include "sc/ir/cfg_append.h"
#include "sc/il/il_opcode_map.h"
#include "sc/ir/ir_context.h"

// Compile errors of the translation.
constexpr int32_t kILUnmappedRegisterType = 13;  // an IL register type the target has no kind for
constexpr int32_t kILRefusedOpcode = 18;         // an opcode the target's map refuses
constexpr int32_t kILBadField = 13;              // an IL field naming no table entry; a refusing program
constexpr int32_t kILStageOutOfRange = 5;        // a texture stage or resource past the target's count
constexpr int32_t kILAddressedNonConstant = 15;  // an address register indexing anything but the constant file

class Arena;
struct BitVector;
class Block;
class CFG;
struct FetchState;
class GrowArray;
class IfHeaderBlock;
class LoopHeaderBlock;
class SubrEntryBlock;
class Compiler;
class ILReader;
class IRContext;
class IRInst;
class Target;

class ILTranslator {
public:
    ILTranslator(CFG* cfg, ILReader* reader);
    ILTranslator(const ILTranslator&) = delete;
    ILTranslator& operator=(const ILTranslator&) = delete;

    // Translates the whole stream; false when a step it needed is not part of this build
    // (MissingStep names the first). Compile errors end the attempt through the compiler.
    bool Run();
    const char* MissingStep() const { return missing_; }
    Block* CurrentBlock() const { return current_; }

    // ---- one instruction (il_translate.cpp) ----
    // Map kinds 5 and 8: the reader's current instruction as IR in the current block.
    bool TranslateDirect(const IlOpcodeMapEntry& entry);

    // ---- macro programs and regions (il_macro.cpp) ----
    // Map kind 6: runs the entry's program over the reader's current instruction.
    bool RunIlMacro(const IlOpcodeMapEntry& entry);

    // ---- program structure (il_control_flow.cpp) ----
    // The per-opcode cases of calls, functions, returns, switches and dynamic returns; false for an
    // opcode this build has no case for.
    bool TranslateStructureCase(uint32_t opcode, bool* handled);
    // Replaces the main program's exports by placeholders in the export table.
    void EndOfMainExports();
    bool Epilogue();

    // ---- operands (il_operands.cpp) ----
    // A source or destination operand of the current instruction, ready to be named by the main
    // instruction; false when it needs a step not part of this build.
    bool TranslateSource(uint32_t* token, uint32_t ilOpcode);
    bool TranslateDest(uint32_t* token);
    // Operand i names the register of the (translated) token: number and the target's kind.
    void SetOperandFromToken(IRInst* inst, int32_t i, const uint32_t* token);
    // Write mask of operand 0 from the destination's channel modes (mode 0: not written).
    static void ApplyDestWriteMask(const uint32_t* token, IRInst* inst);

    // ---- declarations (il_declarations.cpp) ----
    // The declaration cases; *handled false for an opcode that is no declaration.
    bool TranslateDeclaration(uint32_t opcode, bool* handled);
    // A texture stage or resource declared; one past the declared vector reads as undeclared.
    bool IsStageDeclared(int32_t stage) const;

    // The declarations of inputs and outputs (il_io_declarations.cpp).
    bool TranslateIoDeclaration(uint32_t opcode);

    // ---- texture, memory and compute (il_texture_memory.cpp) ----
    // The per-opcode cases of texture queries, memory, streams and fences; *handled as above.
    bool TranslateResourceCase(uint32_t opcode, bool* handled);
    // Macro word 45: the texture sampling of the current instruction.
    bool TranslateTextureSample();
    // Macro words 46 and 47 (biased fetches of the older units) and 48 (gradient fetches).
    bool TranslateOlderTexture(uint32_t word);
    // The compute thread-id set-up in the entry block, once per shader.
    IRInst* BuildThreadIdSetup();

private:
    void DeclareStage(int32_t stage, int32_t type, int32_t dimension, int32_t flag);
    void AppendToEntry(IRInst* inst);
    IRInst* NewMemInit(int32_t number, int32_t kind, uint32_t payload);
    IRInst* BuildBarrier(IRInst* setupMove);
    bool InsideControlFlow() const;
    bool TranslateResInfo();
    // A vertex-program destination written through an address register.
    bool IsOutputIndexWrite(uint32_t token) const;
    // Only channel writes: no result scale, clamp or constant channels.
    static bool IsPlainDestModifier(uint32_t modifier);
    // A sampler-state record of the defaults with the token's enables (or both set).
    FetchState* NewSamplerState(int32_t sampler, uint32_t token, bool enablesSet);
    // A MOV_V of IL source index (translated) into a new temporary, in the pre list; kind -1 when a
    // step of the source is not part of this build.
    ScRegRef MoveSourceToTemp(uint32_t index);
    bool TranslateMemExport();
    bool TranslateSampleInfo();
    // il_sample_ops.cpp: sample positions, memory imports and scatters.
    bool TranslateSamplePos();
    bool TranslateMemImport();
    bool TranslateScatter();
    // The IL destination (translated) written from value by a MOV_V with the IL mask; post list after.
    void MoveToDest(uint32_t* dst, ScRegRef value);
    // One more source operand after those inst has, reading (kind, number).
    void AddExtraSource(IRInst* inst, int32_t number, int32_t kind, uint32_t swizzle);
    bool memExported_ = false;  // an earlier export wrote the address register
    // Cube coordinates in C become face coordinates (x, y) and the face index (z); pre list.
    // With gradients (g1, g2 not kind -1) the face's gradient transform follows (il_texture_helpers.cpp).
    void ExpandCubeCoords(ScRegRef coord, ScRegRef g1 = {0, -1}, ScRegRef g2 = {0, -1});
    // t the cube result (face index in w, 1 / major in z), s the face coordinates' pre-scale copy, m
    // half the major axis: the gradients are rewritten in place for the face; pre list.
    void CubeGradients(ScRegRef t, ScRegRef s, ScRegRef m, ScRegRef g1, ScRegRef g2);
    // After a slice load: a slice past the resource's count gives 0.0 (result returned).
    ScRegRef ClampArrayIndex(ScRegRef result, ScRegRef coord, int32_t resource, int32_t dimension);
    // After GETLOD: level.x becomes the clamped level the sampler would use.
    ScRegRef ComputeLod(ScRegRef level, int32_t sampler, int32_t resource);
    int32_t emitCount_ = 0;  // IL_OP_CUT and IL_OP_EMIT seen

    // The extra instructions of one IL instruction. Hostile IL can pile up moves on every operand,
    // so the list grows in the pass arena past its inline room.
    static constexpr uint32_t kListCapacity = 16;
    struct InstList {
        explicit InstList(Arena* arena_) : arena(arena_) {}
        InstList(const InstList&) = delete;
        InstList& operator=(const InstList&) = delete;
        IRInst* inline_[kListCapacity];
        IRInst** items = inline_;
        uint32_t count = 0;
        uint32_t capacity = kListCapacity;
        Arena* arena;
        void Push(IRInst* inst);
        void PushFront(IRInst* inst);
        void Grow();
    };

    bool NotBuilt(const char* step) {
        if (!missing_) missing_ = step;
        return false;
    }
    bool TranslateCase(uint32_t opcode);
    // The token names temporary `number` (type 4); a number too wide for its field ends the compile.
    uint32_t RewriteAsTemp(uint32_t* token, int32_t number);
    // A constant-buffer source at an immediate index: rewritten as a constant-file operand, or
    // (targets that load buffers) a CB_LOAD into a temporary given in *loaded.
    bool TranslateConstBufferSource(uint32_t* token, ScRegRef* loaded);
    // MAX_V reg = from, 0.0 and MIN_V reg = reg, 1.0 into the post list.
    void EmitSaturate(ScRegRef reg, ScRegRef from, uint32_t mask);
    // Result scale, constant channels and clamp of a destination that writes real: when any of them
    // needs its own instruction, the main instruction is redirected into a new temporary (returned,
    // *redirected set) and the post list writes real from it. The modifier word is left with plain
    // write modes (when redirected) and the clamp bit only when the main instruction clamps itself.
    ScRegRef TranslateResultModifiers(uint32_t* modifier, ScRegRef real, bool* redirected);
    void EndMain();

    // The declaration's extra word (instruction token bit 31), after its modifier token.
    uint32_t ExtraDeclarationWord() const;
    // The load or output instruction of the register a declaration's destination names.
    IRInst* DeclaredRegisterInstr(const uint32_t* dest);

    // ---- addressed operands (il_addressing.cpp) ----
    ScRegRef NewTempRef();
    // Operand i of inst reads the nested index operand with its modifiers on identity selects.
    void ReadIndexOperand(IRInst* inst, int32_t i, const uint32_t* index);
    // Type 38 indices count words: times 4; a non-zero offset (times 4 for 38) is added. Each step
    // moves the index into a new temporary (read .x from then on).
    ScRegRef ScaleMemoryIndex(uint32_t type, ScRegRef index, uint32_t* swizzle, uint32_t offset);
    ScRegRef MemoryIndex(uint32_t type, const uint32_t* index, const uint32_t* immediate, uint32_t* swizzle);
    // IR_LOOP_INDEX of a new index register of kind (returned) from the LOOP register; in the
    // innermost loop's header, or (outside loops) in the pre list.
    ScRegRef NewLoopIndex(int32_t kind, IrCounter family, int32_t base);
    // IR_PROJECTION (flag byte set) of from into a new buffer-index register of kind; pre list.
    IRInst* NewIndexProjection(int32_t kind, ScRegRef from, uint32_t swizzle, int32_t base);
    // Relative, nested and memory sources: the value in a new temporary (*loaded).
    bool TranslateAddressedSource(uint32_t* token, uint32_t ilOpcode, ScRegRef* loaded);
    // Memory, ring and stream destinations: the main instruction writes a temporary that the post list
    // stores.
    ScRegRef MemoryRegister(uint32_t type, int32_t number) const;
    bool IsDeclaredArray(uint32_t type, int32_t number) const;
    uint32_t LiteralMemoryAddress(uint32_t type, int32_t number, uint32_t imm) const;
    bool TranslateMemoryDest(uint32_t* token);
    // A source with a second address part: attribute a of input vertex v.
    bool TranslateVertexRead(uint32_t* token, ScRegRef* loaded);
    // The system input holding the ring offset of input vertex v, with its select.
    ScRegRef VertexOffsetInput(int32_t vertex, uint32_t* select);
    // Once per shader: the vertices' ring offsets in physical registers 2, 3, ... merged into BLK.
    void BuildVertexOffsetMerge();
    // The ring offset of the vertex that the index operand names (plus vertexOffset) into x of dest.
    void TranslateBufferIndex(const uint32_t* vertexIndex, uint32_t vertexOffset, ScRegRef dest);
    static constexpr int32_t kVertexLoadRows = 6, kVertexLoadColumns = 32;
    IRInst* vertexLoads_[kVertexLoadRows][kVertexLoadColumns] = {};  // shared per-vertex loads

    // Macro interpreter state of one IL instruction.
    struct MacroState;
    struct SwitchRecord {
        int32_t selector;       // temporary holding the selector
        int32_t pendingExits;   // case regions the end of the switch still closes
        IfHeaderBlock* caseRegion;
    };
    // Fills the next operand of the current macro instruction from operand reference `ref`
    // (word less 2); an extra instruction, if any, is returned.
    IRInst* MacroOperand(uint32_t ref, MacroState& m);
    // Literal and fixed-register operands of the macro language.
    void MacroLiteral(MacroState& m, const uint32_t values[4], bool integer);
    void MacroRegister(MacroState& m, int32_t number, int32_t kind, bool asTemp);
    bool StepMacroWord(MacroState& m, bool* stop);
    bool MacroCall(MacroState& m, const uint32_t* program, bool saveBlock);
    void CompleteMacroInst(MacroState& m);
    // After the select form of set (relational code `relation`): the select on the difference
    // decides NaN operands and equal infinities as the relation does.
    void GuardSetSelect(MacroState& m, uint32_t relation);

    // Region steps, shared with the per-opcode cases.
    void LinkNew(Block* block);  // linked after the insertion point with an edge from it
    Block* NewPlainBlock();
    void OpenIfRegion(uint32_t selector, const MacroState& m);
    void PushIfRegion(IfHeaderBlock* region, bool attach);
    void ElseSide();
    void EndIf();
    void OpenLoop();
    void EndLoop();
    void BreakOrContinue(bool isContinue);
    LoopHeaderBlock* InnermostLoop() const;
    IfHeaderBlock* InnermostIf() const;
    SwitchRecord* InnermostSwitch() const;
    void LoseLeafFlag();
    // The compare of an IFC or a CASE region built by the target from register numbers and types,
    // each operand read through its own select and with its own NEG and ABS (IR modifier bits).
    IRInst* RegionCompare(bool integer, int32_t code, int32_t n0, int32_t k0, int32_t n1, int32_t k1,
                          uint32_t select0, uint32_t select1, uint32_t modifiers0 = 0, uint32_t modifiers1 = 0);
    SubrEntryBlock* FindOrAddSubroutine(int32_t number);
    void DynamicReturn(int32_t opcode, int32_t payload);
    void Append(IRInst* inst);
    void ScaleTrigSourceToTurns(IRInst* inst);
    // MOV_V (destNumber, destKind).mask = (srcNumber, srcKind).swizzle
    IRInst* NewMove(int32_t destNumber, int32_t destKind, uint32_t mask, int32_t srcNumber, int32_t srcKind,
                    uint32_t swizzle);

    CFG* cfg_;
    ILReader* reader_;
    Compiler* compiler_;
    IRContext* ctx_;
    Target* target_;
    const IlOpcodeMapEntry* map_;
    Block* current_ = nullptr;
    Block* insertion_ = nullptr;
    InstList pre_;
    InstList post_;
    // Channels (bit c) of one macro's destination: those its program writes, and those the IL
    // destination sets to a constant; the moves of a result modifier write no other channel.
    uint32_t macroDestWritten_ = 0;
    uint32_t destConstChannels_ = 0;
    // The IL destination register a result modifier redirected into the temporary `redirectTemp_`
    // (kind -1: none); a macro that reads its destination before writing it reads this register.
    ScRegRef redirectedDest_{0, -1};
    int32_t redirectTemp_ = 0;
    const char* missing_ = nullptr;
    GrowArray* loops_ = nullptr;     // LoopHeaderBlock, innermost last
    GrowArray* ifs_ = nullptr;       // IfHeaderBlock, innermost last
    GrowArray* switches_ = nullptr;  // SwitchRecord, innermost last
    int32_t depth_ = 0;
    SubrEntryBlock* subroutine_ = nullptr;
    BitVector* declaredStages_ = nullptr;
    uint32_t declaredStagesCount_ = 0;
    bool barrierNeeded_ = false;
};
