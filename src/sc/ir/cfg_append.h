// Small instruction builders of the IL translation's expansions.
//
// A register is named by its number and register kind, as the translation names operands before
// they are bound. Builders make instructions without placing them; CFG::AppendToBlock places them.
#pragma once

#include <cstdint>

class Block;
class CFG;
class IRInst;

struct ScRegRef {
    int32_t number;
    int32_t kind;
};

// opcode dest.mask = (src, swizzle)...; not placed.
IRInst* scBuildInstr1(int32_t opcode, ScRegRef dest, uint32_t mask, ScRegRef a, uint32_t swizzleA, CFG* cfg);
IRInst* scBuildInstr2(int32_t opcode, ScRegRef dest, uint32_t mask, ScRegRef a, uint32_t swizzleA, ScRegRef b,
                      uint32_t swizzleB, CFG* cfg);
IRInst* scBuildInstr3(int32_t opcode, ScRegRef dest, uint32_t mask, ScRegRef a, uint32_t swizzleA, ScRegRef b,
                      uint32_t swizzleB, ScRegRef c, uint32_t swizzleC, CFG* cfg);
// Appends to block an LD_BUFFER that reads reg's address from the buffer resource into reg itself,
// with the auxiliary select word.
IRInst* scBuildLdBuffer(ScRegRef reg, int32_t resource, uint32_t selects, Block* block, CFG* cfg);
