// The older vertex unit's instruction encoder: one IR instruction into the unit's four words, in
// the full form (a vector or math-unit operation with sources A, B, C) or as the paired math-unit
// operation of word 3. Both vertex assemblers encode through it.
//
// It assumes allocated registers (CFG::AssignedRegisterOf, or an unplaced instruction's own number)
// and updates the program totals the output block reports. What the unit cannot name ends the
// compile with error 14: a register kind without a type code, an inline literal channel other than
// 0.0, 1.0 and -1.0, a MIX channel taken from a later source that is not an inline literal, a
// read relative to the loop counter outside every loop (the counter has no value there), and a
// relatively addressed destination or MIX source.
#pragma once

#include <cstdint>

#include "sc/emit/vertex_program_layout.h"
#include "sc/ir/opcode_table.h"

class Compiler;
class IRInst;

// The register kind source i reads: its definition's destination kind (the operand's own kind when
// it has no definition).
int32_t scVertexReadKind(const IRInst* inst, int32_t source);

class VertexInstructionEncoder {
public:
    // totals: the program's, kept by the caller's layout; tempRegisters: Target::TempRegisterCount.
    VertexInstructionEncoder(Compiler* compiler, VertexEncoderTotals* totals, OpcodeTableView table,
                             int32_t tempRegisters)
        : compiler_(compiler), totals_(totals), table_(table), tempRegisters_(tempRegisters) {}

    // Encodes inst into words (cleared by the caller) as instruction `index` of the program; paired:
    // the group's pair flag (a math-unit row then goes into word 3).
    void EncodeAlu(IRInst* inst, uint32_t words[4], bool paired, uint32_t index);
    // Whether the instructions encoded next lie inside a loop (the loop counter has a value).
    void SetInsideLoop(bool inside) { insideLoop_ = inside; }

private:
    void EncodeSource(IRInst* inst, uint32_t* words, int32_t source, int32_t word, uint32_t index);
    // A source defined by a MIX: the MIX's first source's register, each channel's select from the
    // MIX source that gives it (a later source only as an inline literal).
    void EncodeMixSource(IRInst* inst, IRInst* mix, const uint32_t codes[4], bool neg, uint32_t* w, uint32_t index);
    void EncodeDestination(IRInst* inst, uint32_t* words, uint32_t index);
    void EncodePairedScalar(IRInst* inst, uint32_t* words, uint32_t index);
    // The source's register number as the field holds it, with the totals it raises (the paired
    // form also counts its source among the registers written).
    uint32_t SourceRegister(IRInst* def, int32_t kind, uint32_t index, bool raisesWritten);
    // The register fields of a constant read relative to the address register (index: the CBI
    // projection the source reads). False when the compile has ended.
    bool EncodeRelativeConstant(const IRInst* index, uint32_t* w);
    // The register fields of a constant (CLI) or vertex-input (VLI) read relative to the loop
    // counter. False when the compile has ended.
    bool EncodeLoopRelative(const IRInst* index, uint32_t* w);
    int32_t LiteralSelect(uint32_t code, const IRInst* literal, bool* negate);
    // Ends the compile with error 14 (through the compiler's failure jump).
    void Unencodable();

    Compiler* compiler_;
    VertexEncoderTotals* totals_;
    OpcodeTableView table_;
    int32_t tempRegisters_;
    bool inlineLiteral_ = false;  // source A of the current instruction was an inline literal
    bool insideLoop_ = false;
};
