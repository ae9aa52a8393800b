/*
 * Walks an IL token stream one instruction at a time, using the opcode table to work out where
 * each instruction ends. InstructionEnd turns a layout class into a number of operands and literal
 * words, and rtILSkipOperands with rtILOperandLength measures the operands, whose length depends
 * on their own bits. rtCheckILOpcodes and rtILBufferResource share this walk: one looks for
 * opcodes and registers to refuse, the other for a buffer declaration. Positions are clamped to
 * the token count, so a truncated last instruction ends the walk.
 */
#include "rt/il_check.h"

#include "il/il_opcode_table.h"
#include "il/il_tokens.h"

const char* const kILMsgUnknownOpcode = "Unknown opcode in IL Binary";
const char* const kILMsgWrongArchitecture = "Unsupported opcode for architecture";
const char* const kILMsgUnsupportedOpcode = "Unsupported opcode";
const char* const kILMsgConstantFile = "Fatal Error: Non constant buffer constant detected\n";

uint32_t rtILArchBit(uint32_t machine) {
    switch (machine) {
    case 0: case 1: case 2: return IL_ARCH_GEN_A;
    case 3: return IL_ARCH_GEN_B;
    case 4: return IL_ARCH_GEN_C;
    case 11: case 12: return IL_ARCH_GEN_D;
    // No architecture mask matches a zero bit, so on such a machine rtCheckILOpcodes refuses a
    // stream at its first instruction.
    default: return 0;
    }
}

static bool isConstFileType(uint32_t token) {
    const uint32_t type = ILOperandToken::kType.Get(token);
    return type == ILOperandToken::kTypeConstFloat || type == ILOperandToken::kTypeConstInt;
}

uint32_t rtILOperandLength(const void* tokens, uint32_t count, uint32_t index, bool* constFile) {
    if (index >= count) {
        return 0;
    }
    // An index operand (relative mode 2) nests a whole operand right after the modifier token;
    // the outer operand's immediate token follows the nested one. Walked as a loop so that a
    // long chain of nested operands cannot exhaust the stack.
    uint64_t pos = index;
    // Immediates wait here until the nesting ends. An outer token with one modifier and one
    // immediate around a plain one-token index operand takes 1 + 1 + 1 + 1 = 4 tokens.
    uint64_t trailing = 0;
    // Each round moves pos by at least one, so the loop ends; 64 bits keep the additions from
    // wrapping before the clamp.
    while (pos < count) {
        const uint32_t t = ilTokenAt(tokens, static_cast<uint32_t>(pos));
        if (isConstFileType(t) && constFile) {
            *constFile = true;
        }
        const uint32_t rel = ILOperandToken::kRelative.Get(t);
        pos += 1 + ILOperandToken::kModifier.Get(t);
        trailing += ILOperandToken::kImmediate.Get(t);
        if (rel == ILOperandToken::kRelativeAddress) {
            pos += 1;
        }
        if (rel != ILOperandToken::kRelativeIndexOperand) {
            break;
        }
    }
    pos += trailing;
    if (pos > count) {
        pos = count;
    }
    return static_cast<uint32_t>(pos - index);
}

uint32_t rtILSkipOperands(const void* tokens, uint32_t count, uint32_t index, uint32_t n, bool* constFile) {
    for (uint32_t k = 0; k < n && index < count; ++k) {
        index += rtILOperandLength(tokens, count, index, constFile);
    }
    return index < count ? index : count;
}

namespace {

// Index after the instruction at `i` (first token `token`), at most `count`; false for a layout
// the scan refuses.
bool InstructionEnd(const void* tokens, uint32_t count, uint32_t i, uint32_t token, const ILOpcodeInfo& info,
                    bool* constFile, uint32_t* end) {
    // Words after the instruction token that are not operands (literals, counted data).
    uint64_t words = 0;
    uint32_t operands = 0;
    uint64_t next = i + 1;
    switch (info.layoutClass) {
    case IL_LAYOUT_DST_SRC: case IL_LAYOUT_2SRC: operands = 2; break;
    case IL_LAYOUT_DST_2SRC: operands = 3; break;
    case IL_LAYOUT_DST_3SRC: operands = 4; break;
    case IL_LAYOUT_ONE_OPERAND: operands = 1; break;
    case IL_LAYOUT_NONE: break;
    case IL_LAYOUT_FLOW_LITERAL: case IL_LAYOUT_DCL_LITERAL:
        words = 1;
        // The thread-group declaration carries as many literals as its control field says.
        if (info.flags & IL_FLAG_CONTROL_LITERAL_COUNT) {
            const uint32_t n = ILInstrToken::kControl.Get(token);
            // A control field of 0 still counts one literal, and 3 counts three.
            if (n > words) {
                words = n;
            }
        }
        break;
    case IL_LAYOUT_SAMPLE_1: case IL_LAYOUT_SAMPLE_2: case IL_LAYOUT_SAMPLE_3:
        // The arithmetic needs the three sample classes numbered in sequence: the second one gives
        // 1 + 2 = 3 operands, plus what the extra-token field adds.
        operands = info.layoutClass - IL_LAYOUT_SAMPLE_1 + 2 + ILInstrToken::kExtraToken.Get(token);
        break;
    case IL_LAYOUT_CONST_BUFFER:
        if (ILInstrToken::kSecondModifier.Get(token)) {
            // The next token holds a count and is itself one word, so a count of 8 skips 9 words.
            // In 32 bits a count of 0xffffffff would wrap to 0, and the data would be read as
            // instructions.
            words = next < count ? 1 + static_cast<uint64_t>(ilTokenAt(tokens, static_cast<uint32_t>(next))) : 1;
        } else {
            operands = 1;
        }
        break;
    case IL_LAYOUT_OPERAND_4LIT: operands = 1; words = 4; break;
    case IL_LAYOUT_COUNTED:
        words = next < count ? 1 + static_cast<uint64_t>(ilTokenAt(tokens, static_cast<uint32_t>(next))) : 1;
        break;
    case IL_LAYOUT_OPERAND_LIT: operands = 1; words = 1; break;
    default:
        return false;
    }
    // Operands come before the literal words, so the literals are added to wherever the last
    // operand ended.
    if (next < count) {
        next = rtILSkipOperands(tokens, count, static_cast<uint32_t>(next), operands, constFile);
    }
    next += words;
    *end = next < count ? static_cast<uint32_t>(next) : count;
    return true;
}

// The resource declaration's dimension field; 7 declares a buffer.
constexpr ILField kResourceDimension{24, 4};
constexpr uint32_t kResourceDimensionBuffer = 7;

}  // namespace

uint32_t rtCheckILOpcodes(uint32_t machine, uint32_t sizeBytes, const void* tokens, const char** message) {
    // Too short to hold an instruction after the two header tokens.
    if (sizeBytes < 12) {
        return RT_IL_ACCEPTED;
    }
    // A tail of fewer than four bytes is dropped.
    const uint32_t count = sizeBytes / 4;
    const uint32_t archBit = rtILArchBit(machine);
    uint32_t result = RT_IL_ACCEPTED;
    bool constFile = false;
    const char* text = nullptr;

    uint32_t i = kILHeaderWords;
    while (i < count) {
        const uint32_t token = ilTokenAt(tokens, i);
        const uint32_t opcode = ILInstrToken::kOpcodeByte.Get(token);
        if (opcode >= kILOpcodeCount) {
            text = kILMsgUnknownOpcode;
            result = RT_IL_REFUSED;
            break;
        }
        const ILOpcodeInfo& info = kILOpcodeTable[opcode];
        if ((info.archMask & archBit) == 0) {
            text = kILMsgWrongArchitecture;
            result = RT_IL_REFUSED;
            break;
        }
        // Scanning goes on, since a later opcode can still turn the result into a refusal with its
        // own message.
        if (!info.supported) {
            text = kILMsgUnsupportedOpcode;
            result = RT_IL_UNSUPPORTED;
        }
        // i goes in by value and comes back as the next instruction's index, which is at least one
        // higher.
        if (!InstructionEnd(tokens, count, i, token, info, &constFile, &i)) {
            // Refused layout: the message that was set before stands.
            if (message && text) {
                *message = text;
            }
            return RT_IL_REFUSED;
        }
    }
    // An opcode refusal keeps its own text, while an unsupported opcode is overridden by the
    // constant-file refusal.
    if (result != RT_IL_REFUSED && constFile) {
        text = kILMsgConstantFile;
        result = RT_IL_REFUSED;
    }
    if (message && text) {
        *message = text;
    }
    return result;
}

bool rtILBufferResource(uint32_t sizeBytes, const void* tokens, uint32_t* resource) {
    const uint32_t count = sizeBytes / 4;
    uint32_t i = kILHeaderWords;
    while (i < count) {
        const uint32_t token = ilTokenAt(tokens, i);
        const uint32_t opcode = ILInstrToken::kOpcodeByte.Get(token);
        // The bound has to be checked before the opcode indexes kILOpcodeTable.
        if (opcode >= kILOpcodeCount) {
            return false;
        }
        if (opcode == IL_DCL_RESOURCE && kResourceDimension.Get(token) == kResourceDimensionBuffer) {
            *resource = ILInstrToken::kControlByte.Get(token);
            return true;
        }
        // InstructionEnd wants the flag, but constant-file use does not matter to this search.
        bool constFile = false;
        if (!InstructionEnd(tokens, count, i, token, kILOpcodeTable[opcode], &constFile, &i)) {
            return false;
        }
    }
    return false;
}
