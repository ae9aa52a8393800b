// ValueRecord: the working record of one instruction while values are numbered.
//
// This holds the head of the record that the IR creates and moves around (the instruction's own
// record, value stacks of SSA renaming): the result, computed and previous channel values, the
// instruction, the swizzle through which the record views its result, and the compiler. Value
// numbering extends it. Arena object of the per-pass arena.
#pragma once

#include <cstdint>

#include "sc/core/arena.h"

class Compiler;
class IRInst;

// Per channel: value number, sign class, range class and one further word.
struct ChannelValues {
    int32_t number[4];
    int32_t sign[4];
    int32_t range[4];
    int32_t word[4];
};

class ValueRecord : public ArenaObject {
public:
    // Owner, view swizzle and compiler; the three channel-value sets cleared.
    void SetOwner(IRInst* inst, uint32_t swizzle, Compiler* compiler);

    ChannelValues results = {};
    ChannelValues computed = {};
    ChannelValues previous = {};
    IRInst* inst = nullptr;
    uint32_t swizzle = 0x03020100;
    Compiler* compiler = nullptr;
};
