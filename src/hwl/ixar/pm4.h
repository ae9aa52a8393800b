// PM4 packets of the IXAR-class command processor: header forms, the type-3 opcodes the emitters use, and
// the register categories (address spaces) that the SET and LOAD packets address. Emitters, the register
// shadow and the test decoder all read these tables; nothing else spells an opcode or a register base.
#pragma once

#include <cstdint>

// --- Headers ---

// Type 3: header, then n >= 1 body words; the count field (bits 16-29) holds n - 1.
constexpr uint32_t PM4_TYPE3 = 0xC0000000u;
constexpr uint32_t PM4_COUNT_MASK = 0x3FFF;
// Type 0 (`PM4_TYPE0`): (n - 1) << 16 | dword register number, then n values for consecutive registers.
constexpr uint32_t PM4_TYPE0 = 0x00000000u;
// Type 2: a single filler word.
constexpr uint32_t PM4_TYPE2_FILLER = 0x80000000u;

constexpr uint32_t pm4Type3Header(uint32_t opcode, uint32_t bodyDwords) {
    return PM4_TYPE3 | ((bodyDwords - 1) & PM4_COUNT_MASK) << 16 | (opcode & 0xFF) << 8;
}
constexpr uint32_t pm4Type0Header(uint32_t reg, uint32_t values) {
    return ((values - 1) & PM4_COUNT_MASK) << 16 | (reg & 0xFFFF);
}
constexpr uint32_t pm4PacketType(uint32_t header) { return header >> 30; }
constexpr uint32_t pm4Opcode(uint32_t header) { return header >> 8 & 0xFF; }
constexpr uint32_t pm4BodyDwords(uint32_t header) { return (header >> 16 & PM4_COUNT_MASK) + 1; }

// --- Register categories ---

enum HwlRegCategoryId : uint8_t {
    REG_CAT_CONFIG = 0,
    REG_CAT_CONTEXT = 1,
    REG_CAT_ALU_CONST = 2,
    REG_CAT_BOOL_CONST = 3,
    REG_CAT_LOOP_CONST = 4,
    REG_CAT_RESOURCE = 5,
    REG_CAT_SAMPLER = 6,
    REG_CAT_CTL_CONST = 7,
    REG_CAT_COUNT = 8,
    REG_CAT_NONE = 0xFF,
};

// One row per category: the register numbers base .. base + regCount - 1; a SET packet's offset word is
// the register number minus base. regBytes is 4 in every row (a category's shadow area is regCount x 4).
struct HwlRegCategory {
    uint32_t loadOpcode;
    uint32_t base;
    uint32_t highFlag;  // ORed into the address-high word of the category's load packet
    uint32_t regCount;
    uint32_t regBytes;
};

inline constexpr HwlRegCategory hwlRegCategoryTable[REG_CAT_COUNT] = {
    {0x60, 0x2000, 0x80000000u, 0xB00, 4},  // REG_CAT_CONFIG
    {0x61, 0xA000, 0, 0x400, 4},            // REG_CAT_CONTEXT
    {0x62, 0xC000, 0, 0x800, 4},            // REG_CAT_ALU_CONST
    {0x63, 0xF8E0, 0, 2, 4},                // REG_CAT_BOOL_CONST
    {0x64, 0xF880, 0, 0x60, 4},             // REG_CAT_LOOP_CONST
    {0x65, 0xE000, 0, 0xD90, 4},            // REG_CAT_RESOURCE
    {0x66, 0xF000, 0, 0xA2, 4},             // REG_CAT_SAMPLER
    {0x67, 0xF3FC, 0, 0x362, 4},            // REG_CAT_CTL_CONST
};

// --- Type-3 opcodes ---

constexpr uint32_t PM4_NOP = 0x10;
constexpr uint32_t PM4_PRED_EXEC = 0x23;
constexpr uint32_t PM4_CMDBUF_START = 0x24;
constexpr uint32_t PM4_INDEX_BASE = 0x26;
constexpr uint32_t PM4_CONTEXT_CONTROL = 0x28;
constexpr uint32_t PM4_DRAW_INDEX_FROM_BASE = 0x29;
constexpr uint32_t PM4_INDEX_TYPE = 0x2A;
constexpr uint32_t PM4_DRAW_INDEX = 0x2B;
constexpr uint32_t PM4_DRAW_INDEX_AUTO = 0x2D;
constexpr uint32_t PM4_DRAW_INDEX_IMMD = 0x2E;
constexpr uint32_t PM4_NUM_INSTANCES = 0x2F;
constexpr uint32_t PM4_MEM_SEMAPHORE = 0x39;
constexpr uint32_t PM4_COPY_DW = 0x3B;
constexpr uint32_t PM4_WAIT_REG_MEM = 0x3C;
constexpr uint32_t PM4_MEM_WRITE = 0x3D;
constexpr uint32_t PM4_MEM_WRITE_SHORT = 0x3F;
constexpr uint32_t PM4_CP_DMA = 0x41;
constexpr uint32_t PM4_EVENT_WRITE = 0x46;
constexpr uint32_t PM4_EVENT_WRITE_EOP = 0x47;
constexpr uint32_t PM4_LOAD_CONFIG_REG = 0x60;
constexpr uint32_t PM4_LOAD_CONTEXT_REG = 0x61;
constexpr uint32_t PM4_LOAD_ALU_CONST = 0x62;
constexpr uint32_t PM4_LOAD_BOOL_CONST = 0x63;
constexpr uint32_t PM4_LOAD_LOOP_CONST = 0x64;
constexpr uint32_t PM4_LOAD_RESOURCE = 0x65;
constexpr uint32_t PM4_LOAD_SAMPLER = 0x66;
constexpr uint32_t PM4_LOAD_CTL_CONST = 0x67;
constexpr uint32_t PM4_SET_CONFIG_REG = 0x68;
constexpr uint32_t PM4_SET_CONTEXT_REG = 0x69;
constexpr uint32_t PM4_SET_ALU_CONST = 0x6A;
constexpr uint32_t PM4_SET_BOOL_CONST = 0x6B;
constexpr uint32_t PM4_SET_LOOP_CONST = 0x6C;
constexpr uint32_t PM4_SET_RESOURCE = 0x6D;
constexpr uint32_t PM4_SET_SAMPLER = 0x6E;
constexpr uint32_t PM4_SET_CTL_CONST = 0x6F;
constexpr uint32_t PM4_TARGET_BASE_UPDATE = 0x73;
constexpr uint32_t PM4_SET_CONTEXT_REG_ALT = 0x74;  // writes context registers like PM4_SET_CONTEXT_REG

// `setCategory`: for packets whose first body word is a register offset followed by values, the
// category that offset is relative to; REG_CAT_NONE otherwise.
struct Pm4OpcodeInfo {
    uint32_t opcode;
    const char* name;
    HwlRegCategoryId setCategory;
};

inline constexpr Pm4OpcodeInfo pm4OpcodeTable[] = {
    {PM4_NOP, "PM4_NOP", REG_CAT_NONE},
    {PM4_PRED_EXEC, "PM4_PRED_EXEC", REG_CAT_NONE},
    {PM4_CMDBUF_START, "PM4_CMDBUF_START", REG_CAT_NONE},
    {PM4_INDEX_BASE, "PM4_INDEX_BASE", REG_CAT_NONE},
    {PM4_CONTEXT_CONTROL, "PM4_CONTEXT_CONTROL", REG_CAT_NONE},
    {PM4_DRAW_INDEX_FROM_BASE, "PM4_DRAW_INDEX_FROM_BASE", REG_CAT_NONE},
    {PM4_INDEX_TYPE, "PM4_INDEX_TYPE", REG_CAT_NONE},
    {PM4_DRAW_INDEX, "PM4_DRAW_INDEX", REG_CAT_NONE},
    {PM4_DRAW_INDEX_AUTO, "PM4_DRAW_INDEX_AUTO", REG_CAT_NONE},
    {PM4_DRAW_INDEX_IMMD, "PM4_DRAW_INDEX_IMMD", REG_CAT_NONE},
    {PM4_NUM_INSTANCES, "PM4_NUM_INSTANCES", REG_CAT_NONE},
    {PM4_MEM_SEMAPHORE, "PM4_MEM_SEMAPHORE", REG_CAT_NONE},
    {PM4_COPY_DW, "PM4_COPY_DW", REG_CAT_NONE},
    {PM4_WAIT_REG_MEM, "PM4_WAIT_REG_MEM", REG_CAT_NONE},
    {PM4_MEM_WRITE, "PM4_MEM_WRITE", REG_CAT_NONE},
    {PM4_MEM_WRITE_SHORT, "PM4_MEM_WRITE_SHORT", REG_CAT_NONE},
    {PM4_CP_DMA, "PM4_CP_DMA", REG_CAT_NONE},
    {PM4_EVENT_WRITE, "PM4_EVENT_WRITE", REG_CAT_NONE},
    {PM4_EVENT_WRITE_EOP, "PM4_EVENT_WRITE_EOP", REG_CAT_NONE},
    {PM4_LOAD_CONFIG_REG, "PM4_LOAD_CONFIG_REG", REG_CAT_NONE},
    {PM4_LOAD_CONTEXT_REG, "PM4_LOAD_CONTEXT_REG", REG_CAT_NONE},
    {PM4_LOAD_ALU_CONST, "PM4_LOAD_ALU_CONST", REG_CAT_NONE},
    {PM4_LOAD_BOOL_CONST, "PM4_LOAD_BOOL_CONST", REG_CAT_NONE},
    {PM4_LOAD_LOOP_CONST, "PM4_LOAD_LOOP_CONST", REG_CAT_NONE},
    {PM4_LOAD_RESOURCE, "PM4_LOAD_RESOURCE", REG_CAT_NONE},
    {PM4_LOAD_SAMPLER, "PM4_LOAD_SAMPLER", REG_CAT_NONE},
    {PM4_LOAD_CTL_CONST, "PM4_LOAD_CTL_CONST", REG_CAT_NONE},
    {PM4_SET_CONFIG_REG, "PM4_SET_CONFIG_REG", REG_CAT_CONFIG},
    {PM4_SET_CONTEXT_REG, "PM4_SET_CONTEXT_REG", REG_CAT_CONTEXT},
    {PM4_SET_ALU_CONST, "PM4_SET_ALU_CONST", REG_CAT_ALU_CONST},
    {PM4_SET_BOOL_CONST, "PM4_SET_BOOL_CONST", REG_CAT_BOOL_CONST},
    {PM4_SET_LOOP_CONST, "PM4_SET_LOOP_CONST", REG_CAT_LOOP_CONST},
    {PM4_SET_RESOURCE, "PM4_SET_RESOURCE", REG_CAT_RESOURCE},
    {PM4_SET_SAMPLER, "PM4_SET_SAMPLER", REG_CAT_SAMPLER},
    {PM4_SET_CTL_CONST, "PM4_SET_CTL_CONST", REG_CAT_CTL_CONST},
    {PM4_TARGET_BASE_UPDATE, "PM4_TARGET_BASE_UPDATE", REG_CAT_NONE},
    {PM4_SET_CONTEXT_REG_ALT, "PM4_SET_CONTEXT_REG_ALT", REG_CAT_CONTEXT},
};

// The row of an opcode, or null for one the IXAR-class command processor is not sent.
constexpr const Pm4OpcodeInfo* pm4FindOpcode(uint32_t opcode) {
    for (const Pm4OpcodeInfo& row : pm4OpcodeTable)
        if (row.opcode == opcode) return &row;
    return nullptr;
}

// The SET and LOAD opcodes of a category follow the category order.
static_assert(PM4_SET_CONFIG_REG + REG_CAT_CTL_CONST == PM4_SET_CTL_CONST, "SET opcodes in category order");
static_assert(hwlRegCategoryTable[REG_CAT_CTL_CONST].loadOpcode == PM4_LOAD_CTL_CONST,
              "LOAD opcodes in category order");
