// Disassembler for the unified shader units' machine code, for tests.
//
// Reads every field through an IsaFieldTable and the declared word layouts, so a program is
// decoded exactly as the assembler's field table encodes it, for each variant. The text form:
//
//   cf<i> <CODE> <field>...          a control-flow word; clause bodies follow, indented
//     a<i> <slot>: OP2 <opcode> <dst>, <src0>, <src1> <field>...
//     a<i> <slot>: OP3 <opcode> <dst>, <src0>, <src1>, <src2> <field>...
//     a<i> lit: 0x<lo> 0x<hi>        a literal word after its group
//     f<i> <KIND> <field>...         a 128-bit fetch word
//
// <field> is Name=value for every nonzero field of the word's layout (form) not shown
// otherwise, Name alone for a one-bit field that is set; names drop the layout prefix (CfAddr
// prints as Addr). Select families print as one token, e.g. DstSel=xyz_ (x y z w channels, 0 and
// 1 constants, _ not written). ALU operands: R<n> register, KC0[n] and KC1[n] constant cache
// banks, C<n> constant file, PV previous vector result, PS previous scalar result, L<slot>
// literal, 0.0 1.0 1i -1i 0.5 inline constants, S<n> any other code; a leading - negates, |..|
// takes the absolute value, [rel] marks relative addressing. Destination __ means the result is
// not written. A word is classified by its own bits: the clause-of-ALU bits of a control-flow
// word, the three-source bits of an ALU word, the instruction and type bits of a fetch word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sc/emit/isa_fields.h"

namespace kivtest {

// One word each; w points to w0.
std::string DisasmCfWord(const IsaFieldTable& t, const uint32_t* w);
std::string DisasmAluWord(const IsaFieldTable& t, const uint32_t* w);
std::string DisasmFetchWord(const IsaFieldTable& t, const uint32_t* w);

// The code buffers as the assembler builds them, before layout: clause addresses count ALU
// words and fetch words from the start of their buffer. Counts are in machine words (64-bit
// control-flow and ALU words, 128-bit fetch words).
struct IsaSections {
  const uint32_t* cf = nullptr;
  size_t cfWords = 0;
  const uint32_t* alu = nullptr;
  size_t aluWords = 0;
  const uint32_t* fetch = nullptr;
  size_t fetchWords = 0;
};
std::string DisasmSections(const IsaFieldTable& t, const IsaSections& s);

// A laid-out program image of `dwords` 32-bit words: control-flow words from offset 0 up to the
// word that ends the program, clause addresses in 8-byte units from the image start.
std::string DisasmImage(const IsaFieldTable& t, const uint32_t* image, size_t dwords);

}  // namespace kivtest
