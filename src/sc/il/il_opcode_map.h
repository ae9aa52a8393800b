// The IL opcode maps: per unit family, how each IL opcode is translated into IR.
//
// An entry says how many operands and literal words the opcode carries (the same counts the IL
// reader frames by) and its translation kind: one direct IR instruction, one per written channel,
// a macro program, a per-opcode case, or nothing. The four maps are generated tables
// (il_opcode_map_table.cpp); a target points at the map of its family.
#pragma once

#include <cstdint>

// Translation kinds of IlOpcodeMapEntry::kind.
enum IlMapKind : int32_t {
    IL_MAP_CASE = 0,            // per-opcode case
    IL_MAP_CASE_B = 1,          // per-opcode case
    IL_MAP_UNSUPPORTED = 2,     // skipped without a message
    IL_MAP_REFUSED = 3,         // ends the attempt with code 18
    IL_MAP_READER = 4,          // consumed by the IL reader; skipped
    IL_MAP_DIRECT = 5,          // one instruction of the entry's IR opcode
    IL_MAP_MACRO = 6,           // the entry's macro program
    IL_MAP_MATRIX = 7,          // renamed by the reader to a matrix shape; never translated
    IL_MAP_DIRECT_CHANNELS = 8, // one instruction of the entry's IR opcode per written channel
};

struct IlOpcodeMapEntry {
    int32_t irOpcode;      // direct kinds: the IR opcode; OP_NONE otherwise
    int32_t sourceCount;
    int32_t destCount;     // 0 or 1
    int32_t literalCount;  // literal words after the operands
    int32_t kind;          // IlMapKind
    const uint32_t* macroProgram;  // macro kind: first word of the program; null while none is built
    uint8_t repeat[4];     // further consecutive registers per operand, destination first
    int32_t ilOpcode;      // the opcode translated (the index, except unified entries 250-262)
};

// Every map covers opcodes 0-249 (the IL's and the reader's internal ones); the unified map adds
// 13 entries repeating the double-precision opcodes.
constexpr uint32_t IL_MAP_BASE_ENTRIES = 250;
constexpr uint32_t IL_MAP_UNIFIED_ENTRIES = 263;

extern const IlOpcodeMapEntry kIlOpcodeMapVertex[IL_MAP_BASE_ENTRIES];
extern const IlOpcodeMapEntry kIlOpcodeMapPixel1[IL_MAP_BASE_ENTRIES];
extern const IlOpcodeMapEntry kIlOpcodeMapPixel2[IL_MAP_BASE_ENTRIES];
extern const IlOpcodeMapEntry kIlOpcodeMapUnified[IL_MAP_UNIFIED_ENTRIES];

// The entry of an opcode; null for an opcode past the 250 entries every map has.
inline const IlOpcodeMapEntry* scIlMapEntry(uint32_t opcode, const IlOpcodeMapEntry* map) {
    return map && opcode < IL_MAP_BASE_ENTRIES ? &map[opcode] : nullptr;
}
// Field readers; 0 (kind: unsupported) for an opcode the map has no entry for.
inline int32_t scIlMapDestCount(uint32_t opcode, const IlOpcodeMapEntry* map) {
    const IlOpcodeMapEntry* e = scIlMapEntry(opcode, map);
    return e ? e->destCount : 0;
}
inline int32_t scIlMapSourceCount(uint32_t opcode, const IlOpcodeMapEntry* map) {
    const IlOpcodeMapEntry* e = scIlMapEntry(opcode, map);
    return e ? e->sourceCount : 0;
}
inline int32_t scIlMapLiteralCount(uint32_t opcode, const IlOpcodeMapEntry* map) {
    const IlOpcodeMapEntry* e = scIlMapEntry(opcode, map);
    return e ? e->literalCount : 0;
}
inline int32_t scIlMapKind(uint32_t opcode, const IlOpcodeMapEntry* map) {
    const IlOpcodeMapEntry* e = scIlMapEntry(opcode, map);
    return e ? e->kind : IL_MAP_UNSUPPORTED;
}
