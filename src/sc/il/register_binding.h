// Register binding of translated instructions and the build-time placement steps.
//
// IL translation names operands by register kind and number; CFG::AttachRegisters (declared in
// cfg.h with the other flow-graph steps, defined in register_binding.cpp) binds them to the register
// objects of the flow graph's table and records definitions and uses. After translation the build
// binds special destinations and previous values, expands writes through an output index, places
// the indexed input, output and temporary ranges in physical registers, splits exports and marks
// the registers that live across blocks. This header holds the fixed usage-code maps.
#pragma once

#include <cstdint>

class Compiler;

// Compile error for IL fields the maps do not cover.
constexpr int32_t SC_ERR_USAGE_CODE = 13;

// The compiler's usage code of an IL declaration usage (0-21), an export index (0-29), an input
// usage (0-18); an index past the table ends the compile with error 13.
int32_t scDeclUsageCode(uint32_t i, Compiler* compiler);
int32_t scExportUsageCode(uint32_t i, Compiler* compiler);
int32_t scInputUsageCode(uint32_t i, Compiler* compiler);
// The export usage code of a register kind's index; 0 for kinds without one.
int32_t scRegKindUsageCode(int32_t kind);

// Payload of the rewritten instructions.
constexpr uint32_t PW_PROJECTION_INDEX = 0;  // IR_PROJECTION of an indexed write: the register number
constexpr uint32_t PW_REG_DEFINE_INDEX = 0;  // IR_REG_DEFINE: the indexed temporary
// Exports written through an output index carry 1 in this byte of their payload word.
constexpr uint32_t PW_EXPORT_INDEXED = 6;
constexpr uint32_t EXPORT_INDEXED_SHIFT = 8;
