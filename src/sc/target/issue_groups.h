// Issue groups and clauses of a scheduled block, as the emitters and late passes read them.
//
// After scheduling, consecutive instructions of a block form one ALU group while every member but
// the last carries IRF_JOINED; IRF_GROUP_START marks the first instruction of a clause. Fetch-like
// instructions form runs that start at an instruction carrying IRF_GROUP_START.
#pragma once

#include <cstdint>

class IRInst;

// Instruction flag bits the scheduler sets (bit numbers of the 64-bit set).
constexpr uint32_t IRF_GROUP_START = 10;   // 0x400: starts an issue group or clause
constexpr uint32_t IRF_MEM_LOAD_OWN = 38;  // flag word 2, 0x40: a memory load that is its own group

// Fetch-like for grouping: fetches, constant and data-share loads and stores, texture-unit
// instructions, CB_LOAD and allocation markers.
bool scIsGroupFetchLike(const IRInst* inst);
// The first instruction of inst's issue group (inst itself when it heads it).
IRInst* scGroupHead(IRInst* inst);
// The last instruction of inst's issue group.
IRInst* scGroupTail(IRInst* inst);
// Whether inst is one of the instructions head to tail (tail at or after head in its block).
bool scGroupHolds(const IRInst* head, const IRInst* tail, const IRInst* inst);
