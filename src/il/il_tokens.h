// Bit layout of the IL token stream: the program header, the instruction token, the operand token
// and the source-modifier token. Every reader of IL tokens extracts fields through these, so the
// layout is written once. Depends only on the standard library.
#ifndef KIV_IL_IL_TOKENS_H
#define KIV_IL_IL_TOKENS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// A field of a 32-bit token: `width` bits starting at bit `shift`.
struct ILField {
    uint32_t shift;
    uint32_t width;
    constexpr uint32_t Get(uint32_t token) const {
        return (token >> shift) & (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u));
    }
    constexpr uint32_t Set(uint32_t token, uint32_t value) const {
        const uint32_t mask = (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u)) << shift;
        return (token & ~mask) | ((value << shift) & mask);
    }
};

// Program header: word 0 is not interpreted; word 1 is the version word.
constexpr uint32_t kILHeaderWords = 2;
namespace ILVersionToken {
constexpr ILField kShaderType{16, 8};  // 0 vertex, 1 pixel, 2 geometry, 3 compute
}

// ILInstrToken: the first token of every instruction.
namespace ILInstrToken {
constexpr ILField kOpcode{0, 16};        // the compiler's reader: 0-240, 241 and above read as 0
constexpr ILField kOpcodeByte{0, 8};     // the runtime's opcode scan reads only the low byte
constexpr ILField kControl{16, 14};      // opcode-specific control field (bits 16-29)
constexpr ILField kControlByte{16, 8};
constexpr ILField kCompare{16, 3};       // comparison code of IL_OP_IFC
constexpr ILField kExtraToken{29, 1};    // fetch opcodes: one more instruction token
constexpr ILField kModifier{30, 1};      // one more instruction token
constexpr ILField kSecondModifier{31, 1};// one more instruction token; inline data of a const buffer
}

// ILOperandToken: a destination or source operand.
namespace ILOperandToken {
constexpr ILField kRegister{0, 16};      // register number (signed where the reader reads it)
constexpr ILField kType{16, 6};          // register type
constexpr ILField kModifier{22, 1};      // an ILModifierToken follows
constexpr ILField kRelative{23, 2};      // 0 none, 1 address token, 2 index operand, 3 none
constexpr ILField kDimension{25, 1};     // a second address part (sources)
constexpr ILField kImmediate{26, 1};     // one more token follows
// Main operands only: one more word, right after the operand token, holds the high 16 bits of the
// register number (constant buffers and indexed-array declarations).
constexpr ILField kHighNumber{31, 1};
constexpr uint32_t kRelativeAddress = 1;
constexpr uint32_t kRelativeIndexOperand = 2;
// Register types 1 and 2 are the float and integer constant files that IL_OP_DEF defines.
constexpr uint32_t kTypeConstFloat = 1;
constexpr uint32_t kTypeConstInt = 2;
// A compute thread's ids, read-only, the same value in every channel: its number within the thread
// group, its absolute number (group x threads per group + number within the group), its group's.
constexpr uint32_t kTypeThreadIdInGroup = 40;
constexpr uint32_t kTypeAbsoluteThreadId = 41;
constexpr uint32_t kTypeThreadGroupId = 42;
}

// Address token of relative mode 1: the address register and its component, or the loop counter.
namespace ILAddressToken {
constexpr ILField kRegister{0, 16};
constexpr ILField kLoopCounter{16, 1};
constexpr ILField kComponent{17, 2};
}

// Modifier token of a destination: per channel c a 2-bit write mode at 2c (0 not written, 1 written,
// 2 write 0.0, 3 write 1.0), the clamp bit and the result shift.
namespace ILDestModifierToken {
constexpr ILField Mode(uint32_t c) { return ILField{2 * c, 2}; }
constexpr ILField kClamp{8, 1};
constexpr ILField kShift{9, 4};          // 1-3 x2, x4, x8; 4-6 x0.5, x0.25, x0.125
}

// ILModifierToken: per component c (0-3) a 3-bit select at 4c and a negate bit at 4c + 3.
namespace ILModifierToken {
constexpr ILField Select(uint32_t c) { return ILField{4 * c, 3}; }
constexpr ILField Negate(uint32_t c) { return ILField{4 * c + 3, 1}; }
constexpr ILField kInvert{16, 1};        // 1 - v
constexpr ILField kBias{17, 1};          // v - 0.5
constexpr ILField kTimesTwo{18, 1};
constexpr ILField kSign{19, 1};
constexpr ILField kAbsolute{20, 1};
constexpr ILField kDivide{21, 3};        // 1-3 divide by y, z, w; 4 refused; others none
constexpr ILField kClamp{24, 1};         // source clamp
}

// Reads token i of a stream that may sit at any byte address (image sections are not aligned).
inline uint32_t ilTokenAt(const void* tokens, uint32_t i) {
    uint32_t t;
    memcpy(&t, static_cast<const uint8_t*>(tokens) + static_cast<size_t>(i) * 4u, sizeof t);
    return t;
}

#endif
