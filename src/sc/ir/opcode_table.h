// Per-unit IR opcode tables and their property queries.
//
// One row per IR opcode, indexed by opcode number: what the unit can do with the opcode (flags), a
// related opcode (link), its hardware encoding and its scheduling class. The rows are generated from
// tools/ir_opcodes.txt (ir_opcode_tables.cpp). The tables are constant; a target hands out its table
// and row count, and every query reads through that pair, answering a fixed past-the-end value for
// an opcode the unit's table does not reach. The compiler forms ask the current target for the pair
// at every call (its slots 127 and 20), so one pass answers for whichever unit it compiles for.
#pragma once

#include <cstdint>

#include "sc/ir/ir_opcodes.h"

class Compiler;

struct OpcodeTableEntry {
    uint32_t flags;       // OpcodeFlag bits
    int32_t link;         // row of a related opcode (vector <-> scalar form), 0 = none
    int32_t id;           // the row's own opcode number
    int32_t hwOpcode;     // opcode in the unit's machine encoding, -1 = none
    char name[32];
    uint32_t issueClass;  // scheduling class, 0 = ordinary
};
static_assert(sizeof(OpcodeTableEntry) == 52, "opcode table row is 52 bytes");

extern const OpcodeTableEntry VERTEX_OPCODE_TABLE[OLDER_OPCODE_COUNT];   // older vertex unit
extern const OpcodeTableEntry PIXEL_OPCODE_TABLE[OLDER_OPCODE_COUNT];    // older pixel unit
extern const OpcodeTableEntry UNIFIED_OPCODE_TABLE[IR_OPCODE_COUNT];     // unified units

// A unit's table as its target hands it out (the table and its row count).
struct OpcodeTableView {
    const OpcodeTableEntry* rows;
    int32_t count;

    // The row of an opcode; null past the table's end.
    const OpcodeTableEntry* Row(int32_t opcode) const {
        return opcode >= 0 && opcode < count ? &rows[opcode] : nullptr;
    }
};

enum class OpcodeUnit { Vertex, Pixel, Unified };
inline OpcodeTableView scOpcodeTable(OpcodeUnit unit) {
    switch (unit) {
    case OpcodeUnit::Vertex: return {VERTEX_OPCODE_TABLE, OLDER_OPCODE_COUNT};
    case OpcodeUnit::Pixel: return {PIXEL_OPCODE_TABLE, OLDER_OPCODE_COUNT};
    case OpcodeUnit::Unified: break;
    }
    return {UNIFIED_OPCODE_TABLE, IR_OPCODE_COUNT};
}

// Property queries of one opcode on the unit whose table is given; past the end they answer false,
// 0 (link, issue class) or -1 (hardware opcode).
inline bool scOpHasFlags(int32_t opcode, uint32_t mask, OpcodeTableView table) {
    const OpcodeTableEntry* row = table.Row(opcode);
    return row && (row->flags & mask) != 0;
}
inline bool scOpIsCommutative(int32_t op, OpcodeTableView t) { return scOpHasFlags(op, OPF_COMMUTATIVE, t); }
inline bool scOpIsScalar(int32_t op, OpcodeTableView t) { return scOpHasFlags(op, OPF_SCALAR, t); }
inline bool scOpIsSingleUnit(int32_t op, OpcodeTableView t) { return scOpHasFlags(op, OPF_SINGLE_UNIT, t); }
inline bool scOpIsDot(int32_t op, OpcodeTableView t) { return scOpHasFlags(op, OPF_DOT, t); }
inline bool scOpIsCrossChannel(int32_t op, OpcodeTableView t) { return scOpHasFlags(op, OPF_CROSS_CHANNEL, t); }
inline bool scOpReplicatesResult(int32_t op, OpcodeTableView t) { return scOpHasFlags(op, OPF_REPLICATE, t); }
inline bool scOpHasMixedChannels(int32_t op, OpcodeTableView t) { return scOpHasFlags(op, OPF_MIXED_CHANNELS, t); }
inline bool scOpHasBit10(int32_t op, OpcodeTableView t) { return scOpHasFlags(op, OPF_BIT10, t); }
inline bool scOpIsTexture(int32_t op, OpcodeTableView t) { return scOpHasFlags(op, OPF_TEXTURE, t); }
inline bool scOpSelectsInput(int32_t op, OpcodeTableView t) { return scOpHasFlags(op, OPF_SELECT, t); }
int32_t scOpLink(int32_t opcode, OpcodeTableView table);
int32_t scOpHardwareOpcode(int32_t opcode, OpcodeTableView table);
uint32_t scOpIssueClass(int32_t opcode, OpcodeTableView table);
// OPF_VECTOR without OPF_CROSS_CHANNEL: the four result channels may be treated independently.
bool scOpIsComponentWise(int32_t opcode, OpcodeTableView table);

// The current target's table and row count, fetched afresh; the compiler must have a target.
OpcodeTableView scOpcodeTable(Compiler* compiler);

// The same queries on the current target of the compiler.
inline bool scOpHasFlags(int32_t op, uint32_t mask, Compiler* c) { return scOpHasFlags(op, mask, scOpcodeTable(c)); }
inline bool scOpIsCommutative(int32_t op, Compiler* c) { return scOpIsCommutative(op, scOpcodeTable(c)); }
inline bool scOpIsScalar(int32_t op, Compiler* c) { return scOpIsScalar(op, scOpcodeTable(c)); }
inline bool scOpIsSingleUnit(int32_t op, Compiler* c) { return scOpIsSingleUnit(op, scOpcodeTable(c)); }
inline bool scOpIsDot(int32_t op, Compiler* c) { return scOpIsDot(op, scOpcodeTable(c)); }
inline bool scOpIsCrossChannel(int32_t op, Compiler* c) { return scOpIsCrossChannel(op, scOpcodeTable(c)); }
inline bool scOpReplicatesResult(int32_t op, Compiler* c) { return scOpReplicatesResult(op, scOpcodeTable(c)); }
inline bool scOpHasMixedChannels(int32_t op, Compiler* c) { return scOpHasMixedChannels(op, scOpcodeTable(c)); }
inline bool scOpHasBit10(int32_t op, Compiler* c) { return scOpHasBit10(op, scOpcodeTable(c)); }
inline bool scOpIsTexture(int32_t op, Compiler* c) { return scOpIsTexture(op, scOpcodeTable(c)); }
inline bool scOpSelectsInput(int32_t op, Compiler* c) { return scOpSelectsInput(op, scOpcodeTable(c)); }
inline int32_t scOpLink(int32_t op, Compiler* c) { return scOpLink(op, scOpcodeTable(c)); }
inline int32_t scOpHardwareOpcode(int32_t op, Compiler* c) { return scOpHardwareOpcode(op, scOpcodeTable(c)); }
inline uint32_t scOpIssueClass(int32_t op, Compiler* c) { return scOpIssueClass(op, scOpcodeTable(c)); }
inline bool scOpIsComponentWise(int32_t op, Compiler* c) { return scOpIsComponentWise(op, scOpcodeTable(c)); }
