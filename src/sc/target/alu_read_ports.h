// Read-port, constant-file and literal limits of one ALU group of the unified units.
//
// A group (vector positions x, y, z, w and the scalar position t) is encodable only when its
// general-register reads can be spread over three read cycles per register channel, it makes at
// most four constant-file reads (on some units from at most two channel pairs) and it needs at most
// four literal words. The scheduling model asks these checks for every trial placement and the
// assembler asks them again for the finished group. All are pure checks over caller-owned arrays:
// nothing is allocated and no state is kept; a false result leaves the outputs partly written.
#pragma once

#include <cstdint>

class Compiler;
class IRInst;
class Target;

// Read cycle of source operands 0, 1 and 2 for each read-order index the encoder writes.
constexpr int32_t ALU_VECTOR_ORDER_COUNT = 6;
constexpr int32_t ALU_SCALAR_ORDER_COUNT = 4;
extern const int32_t VECTOR_READ_ORDERS[ALU_VECTOR_ORDER_COUNT][3];
extern const int32_t SCALAR_READ_ORDERS[ALU_SCALAR_ORDER_COUNT][3];

// The register-read table of one group. A read id is 3 * channel + n, n the index of the value in
// that register channel's list of (at most three) distinct values; -1 = the slot reads no register.
struct GprReadTable {
    int32_t vector[12];     // source slot k of vector position p at 3p + k
    int32_t scalar[3];      // sources 1 to 3 of the t instruction
    int32_t constCycles;    // t sources read from the constant file (they take the first cycles)
    uint8_t forwarded[3];   // per t source: 1 when it is a result of the previous group
};

// One literal word of a group; placeholder 1 marks the flow graph's run-time literal (value 0).
struct GroupLiteral {
    uint32_t value;
    uint32_t placeholder;
};

constexpr int32_t ALU_GROUP_LITERALS = 4;
constexpr int32_t ALU_GROUP_CONST_READS = 15;
constexpr int32_t ALU_GROUP_HW_CONST_READS = 4;

// Fills the read table of the group (positions x to w, then t; null = empty). The previous group's
// instructions (null allowed) name the results that reach this group without a register read.
// False when a register channel would need a fourth distinct value.
bool scCollectGprReads(Compiler* compiler, IRInst* const vector[4], IRInst* scalar, IRInst* const prevVector[4],
                       IRInst* prevScalar, GprReadTable* table);

// Whether one combination of read orders gives every read its own (channel, cycle) cell.
bool scReadPortOrderFits(int32_t scalarOrder, const GprReadTable* table, const int32_t vectorOrders[4]);

// Searches the combinations (scalar order outermost, then x, y, z, w); on success writes the vector
// orders of x to w and then the scalar order into out (when given). False: out untouched.
bool scFindReadPortOrders(const GprReadTable* table, int32_t out[5]);

// Whether the unit allows constant-file reads from at most two channel pairs per group.
bool scTargetHasConstantPairRule(Target* target);

// Checks the constant state of a group: at most four hardware constant reads (two channel pairs
// under the pair rule); a read whose value is known becomes a literal when it cannot be a read.
// Appends such literals to the list (count raised); false when the group does not fit.
// Arrays: literals[4], keys/channels/knownValues[constCount], known[constCount] bytes.
bool scCheckReadPortsWithRule(int32_t* literalCount, GroupLiteral* literals, int32_t constCount, const int32_t* keys,
                              const int32_t* channels, const uint8_t* known, const uint32_t* knownValues,
                              int32_t extraLiteralSlots, bool pairRule);
bool scCheckReadPorts(int32_t* literalCount, GroupLiteral* literals, int32_t constCount, const int32_t* keys,
                      const int32_t* channels, const uint8_t* known, const uint32_t* knownValues,
                      int32_t extraLiteralSlots, Target* target);

// Adds the constant-file reads and literals of one instruction to the group's constant state
// (arrays of ALU_GROUP_LITERALS and ALU_GROUP_CONST_READS entries), then checks the whole state.
// The caller restores the counts when the placement is only tried. The second form takes the unit
// in place of the compiler's current target.
bool scCollectConstantReads(IRInst* inst, int32_t* literalCount, GroupLiteral* literals, int32_t* constCount,
                            int32_t* keys, int32_t* channels, uint8_t* known, uint32_t* knownValues,
                            int32_t extraLiteralSlots, Compiler* compiler);
bool scCollectConstantReadsFor(IRInst* inst, int32_t* literalCount, GroupLiteral* literals, int32_t* constCount,
                               int32_t* keys, int32_t* channels, uint8_t* known, uint32_t* knownValues,
                               int32_t extraLiteralSlots, Compiler* compiler, Target* target);

// A literal word the unit encodes without a literal slot (0, +-0.5, +-1.0; as integers 0, 1, -1).
bool scIsInlineLiteral(uint32_t value, bool integer);
