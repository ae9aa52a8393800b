// IL-to-IR translation of one shader: the loop over the reader's instructions, the direct
// translations of the opcode map and the translation of their operands.
//
// ILTranslator holds the state of one CFG::TranslateIL call. Steps that this build does not
// contain (macro programs, declarations, structured control flow, memory and relative operands)
// end the translation with a false answer and the name of the missing step; nothing half-translated
// is passed on as complete. Every instruction placed is bound to its registers as it is appended.
#pragma once

#include <cstdint>

#include "sc/core/il_opcode_map.h"

// Compile errors of the translation.
constexpr int32_t kILUnmappedRegisterType = 13;  // an IL register type the target has no kind for
constexpr int32_t kILRefusedOpcode = 18;         // an opcode the target's map refuses

class Block;
class CFG;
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

    // ---- operands (il_operands.cpp) ----
    // A source or destination operand of the current instruction, ready to be named by the main
    // instruction; false when it needs a step not part of this build.
    bool TranslateSource(uint32_t* token, uint32_t ilOpcode);
    bool TranslateDest(uint32_t* token);
    // Operand i names the register of the (translated) token: number and the target's kind.
    void SetOperandFromToken(IRInst* inst, int32_t i, const uint32_t* token);
    // Write mask of operand 0 from the destination's channel modes (mode 0: not written).
    static void ApplyDestWriteMask(const uint32_t* token, IRInst* inst);

private:
    static constexpr uint32_t kListCapacity = 16;  // three sources of at most three moves each, and more
    struct InstList {
        IRInst* items[kListCapacity];
        uint32_t count = 0;
        void Push(IRInst* inst);
        void PushFront(IRInst* inst);
    };

    bool NotBuilt(const char* step) {
        if (!missing_) missing_ = step;
        return false;
    }
    bool TranslateCase(uint32_t opcode);
    void EndMain();
    void Append(IRInst* inst);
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
    const char* missing_ = nullptr;
};
