// Literal loads and constant sources.
//
// A source reads literal constants through an IR_LOAD_CONST among the entry block's initial
// definitions: K loads (numbered down from -1, or placed by the target) and ENC loads of four floats
// the target can encode. Every distinct set of values is loaded once and read through a swizzle:
// the register table's four pools find a load from any subset of its values in any order. The
// pools live with the register table of one flow graph; the IRInst operations of this family are
// defined with them (literal_pool.cpp).
#pragma once

#include <cstdint>

class CFG;
class Compiler;
class IRInst;

// One channel of a literal request: a (type, value) pair (LiteralType of ir_inst.h).
struct LiteralChannel {
    uint32_t type;
    uint32_t value;
};

// Four float channels.
void scFloatLiteral4(LiteralChannel out[4], float x, float y, float z, float w);
// Float values match when their bits are equal or both are zeros of either sign.
bool scFloatBitsMatch(uint32_t a, uint32_t b);

// Hashes of the register table's tables.
uint32_t scHashWord(uint32_t v);
uint32_t scHashLiteral1(const void* load);
uint32_t scHashLiteral2(const void* load);
uint32_t scHashLiteral3(const void* load);
uint32_t scHashLiteral4(const void* load);
