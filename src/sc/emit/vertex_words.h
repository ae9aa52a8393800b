// Instruction words of the older vertex unit: four 32-bit words per instruction, word 0 the
// operation and destination, words 1-3 the sources A, B and C; word 3 may instead hold a paired
// math-unit operation in its compact form.
//
// Every field is declared once, in kVertexWordFields; the encoders and the test disassembler
// read and write through it. The value helpers below are the unit's fixed code tables (register
// kind to type code, swizzle code to select, inline literal to select).
#pragma once

#include <cstdint>

// Which 32-bit word layout a field belongs to.
enum class VertexWordLayout : uint8_t {
    Operation,    // word 0
    Source,       // words 1-3
    PairedScalar, // word 3 when word 0's Paired bit is set
};

enum class VertexField : uint8_t {
    // word 0
    Opcode,
    MathUnit,
    ThreeTemp,
    DstType,
    DstRelative,
    DstReg,
    WriteMask,     // bit 0 x ... bit 3 w; 1 = written
    SatVector,
    SatMath,
    Predicate,     // 1: condition 2, 3: condition 3
    Paired,
    // source words
    SrcType,
    SrcRelative,   // relative to the address register (kind CBI)
    SrcReg,
    SrcSelX,
    SrcSelY,
    SrcSelZ,
    SrcSelW,
    SrcNegate,     // bit 0 x ... bit 3 w
    SrcAddrComp,   // address-register component of SrcRelative: 0 x ... 3 w
    SrcLoopRelative,
    // paired scalar word
    PsType,
    PsOpcodeHigh,  // opcode bit 4
    PsAbs,
    PsReg,
    PsSel0,        // first source: its w channel
    PsSel1,        // second source: its x channel
    PsDstReg,      // Rt register number
    PsOpcodeLow,   // opcode bits 0-3
    PsNeg0,
    PsNeg1,
    PsDstChannel,  // 0 x ... 3 w
    Count,
};

struct VertexFieldPos {
    const char* name;
    VertexWordLayout layout;
    uint8_t shift;
    uint8_t width;
};

extern const VertexFieldPos kVertexWordFields[static_cast<uint32_t>(VertexField::Count)];

inline const VertexFieldPos& scVertexFieldPos(VertexField f) { return kVertexWordFields[static_cast<uint32_t>(f)]; }

inline uint32_t scVertexFieldMask(VertexField f) {
    const VertexFieldPos& p = scVertexFieldPos(f);
    return (p.width >= 32 ? ~0u : ((1u << p.width) - 1)) << p.shift;
}

// The field of one 32-bit word; bits of the value beyond the field's width are dropped.
inline void scVertexSet(VertexField f, uint32_t* word, uint32_t value) {
    const uint32_t m = scVertexFieldMask(f);
    *word ^= (*word ^ (value << scVertexFieldPos(f).shift)) & m;
}
inline uint32_t scVertexGet(VertexField f, uint32_t word) {
    return (word & scVertexFieldMask(f)) >> scVertexFieldPos(f).shift;
}

// The select field of channel c (0 x ... 3 w) of a source word.
inline VertexField scVertexSelField(uint32_t c) { return static_cast<VertexField>(static_cast<uint32_t>(VertexField::SrcSelX) + (c & 3)); }

// Select codes: 0-3 read channel x, y, z, w; these two read a constant.
inline constexpr uint32_t kVertexSelZero = 4;
inline constexpr uint32_t kVertexSelOne = 5;

// Source and destination type codes of a register kind; -1 for a kind the unit cannot name.
int32_t scVertexSourceType(int32_t kind);
int32_t scVertexDestType(int32_t kind);

// The select of an IR swizzle code (0-7).
uint32_t scVertexSelectOfSwizzle(uint32_t code);

// The select of one channel of an inline literal: code is the channel's swizzle code and
// channelBits the literal's four channel values as float bits. -1 when the channel names a value
// the selects cannot give (anything but 0.0, 1.0 and -1.0); *negate is set for -1.0.
int32_t scVertexLiteralSelect(uint32_t code, const uint32_t channelBits[4], bool* negate);

// The opcode substitutions of the destination encoder, on an instruction word whose sources are
// encoded: irOpcode is the instruction's IR opcode and hwOpcode its row's hardware opcode (-1 for
// none). Writes the opcode field (and bit 6 where the substitution sets it) and rearranges the
// source words as the substitute needs. Returns true when bit 6 must stay clear whatever the row
// says (the moves).
bool scVertexSubstituteOpcode(int32_t irOpcode, int32_t hwOpcode, uint32_t words[4]);

// The three-temporary form: for an instruction of three sources that all read distinct R
// registers, opcode 4 becomes 0 and 11 becomes 1, and bit 7 is set.
void scVertexThreeTempForm(uint32_t words[4]);
