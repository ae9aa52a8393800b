// IL text assembler and disassembler for tests.
//
// Text form, one item a line; ';' starts a comment. Blank lines are ignored.
//
//   shader vertex|pixel|geometry|compute   the two header words: 0 and the version word (type << 16)
//   header W0 W1                           the two header words as given
//   word W ...                             raw words, as given (for malformed streams)
//   NAME[ATTRS] ITEM, ITEM, ...            one instruction
//
// NAME is an opcode of the shared IL table: its full name (IL_OP_MOV, IL_DCL_INPUT) or the name
// without the IL_OP_ / IL_ prefix, in any case (mov, dcl_input, internal_mmul_4x4). The
// disassembler prints the short lower-case name.
//
// Instruction attributes, in brackets after the name, separated by spaces:
//   ctrl=N       control field (bits 16-29; bits 16-28 for the fetch opcodes, whose bit 29 is fetch=)
//   mod=W        first modifier token (sets bit 30; for IL_OP_RESINFO the token only, 0 when omitted)
//   mod2=W       second modifier token (sets bit 31)
//   fetch=W      the fetch opcodes' extra token (sets bit 29)
//   data=A:B:..  IL_DCL_CONST_BUFFER inline data: sets bit 31, then the count word and the words
//   words=A:B:.. IL_OP_COMMENT: the comment words after the literal (the literal defaults to their count)
//   bits=W       raw bits ORed into the opcode token (bits that add no token)
//
// ITEMs are operands and literals in stream order; the first operand is the destination when the
// opcode has one. A literal is hex (0x3f800000), a float (1.0, -2.5e3) or a decimal integer (-7).
//
// Operand:  ['-'] REG ['.' CHANNELS] ['[' OPERAND-ATTRS ']']
//   REG       r<n> (type 4), c<n> (1), i<n> (2), b<n> (0), cb<n> (31), l<n> (32), or t<type>:<n>
//   CHANNELS  destination: four write modes, positional: the channel letter (written), '_' (not
//             written), '0' or '1' (write that constant); or the written letters in order (.xz).
//             source: four selects x y z w, '0' '1' (constants), '6' '7' (refused selects), each
//             optionally preceded by '-' (negate that channel); one select stands for four.
//   A leading '-' negates all four channels. Any of CHANNELS, '-' or a modifier flag makes a
//   modifier token; without them the operand has none.
//   OPERAND-ATTRS, separated by spaces:
//     source flags  inv bias x2 sign abs clamp divy divz divw div4 div5 div6 div7
//     dest flags    sat x2 x4 x8 d2 d4 d8 shift=N
//     modbits=W     further modifier bits
//     hi=W          the high-number word (bit 31)
//     addr=W        relative address token (relative mode 1)
//     idx=OPERAND   index operand (relative mode 2); the index operand takes extra=W and imm=W
//     rel3          relative mode 3 (no token)
//     dim=OPERAND   second address part of a source (bit 25)
//     extra=W       the one token of bit 25 (destinations of type 33, index operands, address parts)
//     imm=W         immediate (bit 26)
//     bits=W        raw bits ORed into the operand token
//   Nested operands may carry their own bracketed attributes.
//
// The assembler writes what the text says, whether or not it makes a valid stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Assembles text into words; false with "line N: why" in *error.
bool ilAssemble(const std::string& text, std::vector<uint32_t>* words, std::string* error);
// Assembles text known to be valid; aborts the test program on an error.
std::vector<uint32_t> ilAsm(const std::string& text);

// One instruction (tokens as a reader frames them) as a text line without newline.
std::string ilDisassembleInstruction(const uint32_t* tokens, uint32_t count);
// A whole program: header line, then one line per instruction, each ending in a newline. Words that
// do not frame as an instruction come out as "word" lines.
std::string ilDisassemble(const uint32_t* words, uint32_t count);
inline std::string ilDisassemble(const std::vector<uint32_t>& words) {
    return ilDisassemble(words.data(), static_cast<uint32_t>(words.size()));
}

// The short name of an opcode ("mov"); null for a number the table does not know.
const char* ilShortName(uint32_t opcode);
// The opcode of a full or short name; -1 when unknown.
int32_t ilOpcodeByName(const std::string& name);
