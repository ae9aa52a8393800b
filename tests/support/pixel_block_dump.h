// Text of the older pixel unit's output block, read through the block's one field table: one line
// per record from the header to the header's last record, "r<i> <kind> name=value ...", listing
// the non-zero fields that the record's kind has on the given generation, then a line "trailer
// name=value ..." (a per-stage word as name[s]=value).
#pragma once

#include <cstdint>
#include <string>

namespace kivtest {

std::string DumpPixelBlock(const uint8_t* block, uint32_t generation);

}  // namespace kivtest
