// A reference run of the second pixel generation's output block for one pixel: the ALU records
// (colour and alpha halves, their source slots, argument swizzles and modifiers, the predicate a
// record sets) and the flow-control records (dynamic ifs on the predicate, their else jumps and
// pops, counted loops, BREAK and CONTINUE, unconditional jumps), read at their byte offsets from
// what each field means, not through the compiler's field table.
//
// Only the forms the differential tests reach are evaluated; any other opcode, record kind or
// field value ends the run with a message naming the record and the field, never a guess.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace kivtest {

struct PixelEvalInput {
    std::map<uint32_t, std::array<uint32_t, 4>> constants;  // constant register n (slot value 0x8000 + n)
    std::map<uint32_t, uint32_t> loopTrips;                 // loop counter register -> trip count
};

struct PixelEvalOutput {
    std::array<uint32_t, 4> bits{};
    uint32_t written = 0;  // bit c: channel c written
};

// Runs the block; answers "" and fills outputs (by colour output index) when every record reached
// was evaluated, else the reason it stopped.
std::string EvalPixelBlockGen2(const uint8_t* block, const PixelEvalInput& in,
                               std::map<uint32_t, PixelEvalOutput>* outputs);

}  // namespace kivtest
