// Array slots, scratch memory and input spilling.
//
// Indexed temporary arrays and the scratch memory that stands in for registers share the slot
// numbering of the flow graph (CFG::ClaimArraySlot and its relatives, declared in cfg.h). This
// header holds the free-standing helpers and the queries on the instructions involved.
#pragma once

#include <cstdint>

class CFG;
class Compiler;
class IRInst;

// CFG flag: the inputs were written to scratch memory and are read back from it.
constexpr uint32_t CFG_INPUTS_SPILLED = 0x4000000;

// Internal error code of input spilling when the inputs do not fit the scratch array.
constexpr int32_t SC_ERROR_INPUTS_TOO_LARGE = 20;

// A new MEM_INIT naming slot (SMB register), its rows starting at offset, appended to the entry
// block of the compiler's current flow graph; the size words are left 0.
IRInst* scNewScratchArrayInit(int32_t slot, int32_t offset, Compiler* compiler);
// A new IR_MEM_INDEX addressing index of slot, first in the entry block; its use count reads 0.
IRInst* scNewSpillIndex(int32_t slot, int32_t index, CFG* cfg, Compiler* compiler);

bool scIsScratchArrayInit(const IRInst* inst);
bool scIsMemIndexInstr(const IRInst* inst);
bool scIsMemoryLoad(const IRInst* inst);
// Two spilled-input loads read the same row of the same memory state.
bool scSameSpillLoad(const IRInst* a, const IRInst* b);
