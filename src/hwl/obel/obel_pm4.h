// PM4 packets of the OBEL-class command processor. Headers have the IXAR-class forms (hwl/ixar/pm4.h),
// but type-0 writes address the 8192 registers of this generation (number in bits 0-12, bit 15 the
// one-register form) and the type-3 opcodes are this generation's own: some collide with IXAR-class
// ones of another meaning (0x23 is the IXAR-class predicate and the OBEL-class wait). Emitters, the
// simulated command processor and the test decoder read these names; nothing else spells them.
#pragma once

#include <cstdint>

#include "hwl/ixar/pm4.h"

constexpr uint32_t OBEL_REGISTER_COUNT = 8192;
constexpr uint32_t OBEL_TYPE0_REG_MASK = 0x1FFF;
constexpr uint32_t OBEL_TYPE0_ONE_REG = 1u << 15;

constexpr uint32_t OBEL_PM4_NOP = PM4_NOP;  // 0x10
constexpr uint32_t OBEL_PM4_BLT = 0x1B;     // 2D-engine copy: source x | y << 16, destination x | y << 16, height | width << 16
constexpr uint32_t OBEL_PM4_PRED_EXEC = 0x20;
constexpr uint32_t OBEL_PM4_WAIT_MEM = 0x23;
constexpr uint32_t OBEL_PM4_FILL_AUX0 = 0x32;  // auxiliary-buffer fills: address, dword count, value
constexpr uint32_t OBEL_PM4_INDEX_BUFFER = 0x33;
constexpr uint32_t OBEL_PM4_DRAW_AUTO = 0x34;
constexpr uint32_t OBEL_PM4_DRAW_INDEXED = 0x36;
constexpr uint32_t OBEL_PM4_FILL_AUX1 = 0x37;
constexpr uint32_t OBEL_PM4_FILL_AUX2 = 0x38;

// bodyDwords 0: any length.
struct ObelPm4OpcodeInfo {
    uint32_t opcode;
    const char* name;
    uint32_t bodyDwords;
};

inline constexpr ObelPm4OpcodeInfo obelPm4OpcodeTable[] = {
    {OBEL_PM4_NOP, "PM4_NOP", 0},
    {OBEL_PM4_BLT, "PM4_OBEL_BLT", 3},
    {OBEL_PM4_PRED_EXEC, "PM4_OBEL_PRED_EXEC", 1},
    {OBEL_PM4_WAIT_MEM, "PM4_OBEL_WAIT_MEM", 2},
    {OBEL_PM4_FILL_AUX0, "PM4_OBEL_FILL_AUX0", 3},
    {OBEL_PM4_INDEX_BUFFER, "PM4_OBEL_INDEX_BUFFER", 3},
    {OBEL_PM4_DRAW_AUTO, "PM4_OBEL_DRAW_AUTO", 1},
    {OBEL_PM4_DRAW_INDEXED, "PM4_OBEL_DRAW_INDEXED", 1},
    {OBEL_PM4_FILL_AUX1, "PM4_OBEL_FILL_AUX1", 3},
    {OBEL_PM4_FILL_AUX2, "PM4_OBEL_FILL_AUX2", 3},
};

constexpr const ObelPm4OpcodeInfo* obelPm4FindOpcode(uint32_t opcode) {
    for (const ObelPm4OpcodeInfo& row : obelPm4OpcodeTable)
        if (row.opcode == opcode) return &row;
    return nullptr;
}

// Type-0 header of n consecutive registers from `reg` (or n values into `reg` alone with oneReg).
constexpr uint32_t obelType0Header(uint32_t reg, uint32_t values, bool oneReg = false) {
    return ((values - 1) & PM4_COUNT_MASK) << 16 | (oneReg ? OBEL_TYPE0_ONE_REG : 0) | (reg & OBEL_TYPE0_REG_MASK);
}
